#!/usr/bin/python3
"""Stand-in, for tests only, for the command that prints this node's number (the topology
daemon runs it at start-up when it was given no -n). It prints the first line of
/var/zt-test/node_number, where a test puts the number it wants, and exits 0; without
that file it prints nothing and exits 1."""
import sys

NUMBER_FILE = "/var/zt-test/node_number"


def main():
    try:
        with open(NUMBER_FILE, encoding="utf-8", errors="replace") as f:
            line = f.readline()
    except OSError as e:
        print(f"node_number: {NUMBER_FILE}: {e.strerror}", file=sys.stderr)
        return 1
    sys.stdout.write(line if line.endswith("\n") else line + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
