"""A Python reading of the group services wire formats, written apart from the daemons and
libraries so that tests compare two independent readings: the reliable messaging header
and trailers (prm). Standard library only."""
