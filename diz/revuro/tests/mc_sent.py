"""Reads a command-group message (hex on stdin) with dizwire, as the daemon would, and
prints its group flags, then per command: length, code, command id, the first two body
words, and the body after them as hex. A message dizwire refuses exits non-zero."""
import os
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dizwire.group import CommandGroup  # noqa: E402

group, order = CommandGroup.decode(bytes.fromhex(sys.stdin.read().strip()))
print(f"flags {group.flags}")
for c in group.commands:
    body = c.body(order)
    w = struct.unpack_from("<2I", body + bytes(8), 0)
    print(f"{c.length()} {c.code:#x} {c.cmd_id:#x} {w[0]:#x} {w[1]:#x} {body[8:].hex()}")
