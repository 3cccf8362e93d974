#!/usr/bin/env python3
"""A group services client's connection set-up, for the socket tests: binds its own
socket to "<dir>/u<number>" with the given mode before it connects to the daemon's
socket, as the client library does, and reports what it then receives.

  grsv_client.py LISTENER DIR NUMBER MODE [link|many N]

  link    the bound file is swapped for a symbolic link to /etc/passwd before connecting
  many N  N connections, from NUMBER on; prints how many got data and how many got EOF
Prints "connected" once connected, then "data K eof L" when every connection has
received a byte or been closed."""
import os
import socket
import sys

listener, directory, number, mode = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4], 8)
action = sys.argv[5] if len(sys.argv) > 5 else ""
count = int(sys.argv[6]) if action == "many" else 1

conns = []
for i in range(count):
    path = "%s/u%05d" % (directory, number + i)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.bind(path)
    os.chmod(path, mode)
    if action == "link":
        os.unlink(path)
        os.symlink("/etc/passwd", path)
    s.connect(listener)
    conns.append(s)
print("connected", flush=True)
data = eof = 0
for s in conns:
    got = s.recv(1)
    if got:
        data += 1
    else:
        eof += 1
print("data %d eof %d" % (data, eof), flush=True)
