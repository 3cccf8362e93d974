"""A Python reading of the DIZ client protocol, written apart from the client library so
that tests compare two independent readings: the command-group message and its command
headers (group), the response group, the response header, the error data with its
arguments and the sub-records of responses (response), and the protocol forms of values
(values); each built and read in either byte order. Standard library only."""
