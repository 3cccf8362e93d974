#!/usr/bin/python3
"""Stand-in, for tests only, for the topology daemon's control command, which the daemon
runs as "tpsvctrl -r" when a peer's packet carries another configuration instance. It
appends one line to /var/zt-test/tpsvctrl.log: its arguments, separated by blanks, and
exits 0. The daemon closes its standard output and error first, so the file is all a
test can read."""
import os
import sys

LOG = "/var/zt-test/tpsvctrl.log"


def main():
    os.makedirs(os.path.dirname(LOG), exist_ok=True)
    with open(LOG, "a", encoding="utf-8") as f:
        f.write(" ".join(sys.argv[1:]) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
