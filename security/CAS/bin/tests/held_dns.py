#!/usr/bin/env python3
# A name server for the daemon's tests on a harnessed host's loopback: while the file
# named by its argument exists it holds every query unanswered (a slow name service, which
# keeps the workers that look up the host's name busy); otherwise it answers each one,
# held ones first, with "no such name".
import os
import select
import socket
import sys

hold_file = sys.argv[1]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
held = []
print("ready", flush=True)


def answer(query, peer):
    if len(query) < 12:
        return
    # The query's id and question, flagged as a response with "no such name".
    s.sendto(query[:2] + b"\x81\x83" + query[4:6] + b"\x00" * 6 + query[12:], peer)


while True:
    if not os.path.exists(hold_file):
        for q, p in held:
            answer(q, p)
        held = []
    r, _, _ = select.select([s], [], [], 0.01)
    if r:
        q, p = s.recvfrom(4096)
        if os.path.exists(hold_file):
            held.append((q, p))
        else:
            answer(q, p)
