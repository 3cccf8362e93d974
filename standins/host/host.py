#!/usr/bin/python3
# Address-check stand-in for the name lookup command: "host ADDRESS" succeeds when the
# text is a numeric IPv4 or IPv6 address. It asks no name server, so it never waits.
import socket
import sys


def main(args):
    if len(args) != 1 or args[0].startswith("-"):
        sys.stderr.write("usage: host ADDRESS\n")
        return 2
    addr = args[0]
    for family, kind in ((socket.AF_INET, "address"), (socket.AF_INET6, "IPv6 address")):
        try:
            socket.inet_pton(family, addr)
        except OSError:
            continue
        print(f"{addr} has {kind} {addr}")
        return 0
    sys.stderr.write(f"Host {addr} not found: not a numeric address\n")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
