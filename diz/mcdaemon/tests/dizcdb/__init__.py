"""dizcdb: the class database mc.cdb and the DIZ daemon's four node table files, written
from a JSON description and read back into one, from their file layouts alone (the
daemon's loader is not consulted). Run it as a command (python3 -m dizcdb, or the
dizcdb script of the test stage); `dizcdb help` tells the JSON forms."""
