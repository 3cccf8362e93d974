#!/usr/bin/env python3
"""The command-group messages of mc_message_test, laid out by dizwire from the same
description the test builds its groups from. One line per message sent:

    session <TAB> protocol version <TAB> first message id <TAB> group options
            <TAB> group id <TAB> commands <TAB> little-endian (hex) <TAB> big-endian (hex)

Messages of one session label are sent one after the other on one session, whose next
message id starts at the first line's value. Commands are `code:words:tail` joined by
`;`, code and words in hex, the words comma-separated, the tail (string bytes) in hex;
every command is built with the header a command function writes, and dizwire fills in
what the library must: the command id (group id << 16 | position) and, at protocol 17,
0xFFFFFFFF in word 7."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dizwire import group  # noqa: E402
from dizwire.group import Command, CommandGroup  # noqa: E402
from dizwire.wire import BIG, LITTLE  # noqa: E402

NONE = 0xFFFFFFFF
# Enumerate commands (code 9): class and select string offsets, then the strings.
E40 = (9, (NONE, NONE), b"")
E48 = (9, (NONE, 40), b"abcd\0")
E64 = (9, (54, 40), b"NodeName=\"n1\"\0" + b"Host\0" + b"\0" * 5)
E56 = (9, (40, NONE), b"QOR.Resource\0")

# label, version, first message id, options, preceding groups, messages (each a list of
# commands); a session's groups stay linked once sent, so each takes the next id.
SESSIONS = [
    ("one 40-byte command", 16, 0, 0, 0, [[E40]]),
    ("48 and 64 bytes", 16, 0, 0, 0, [[E48, E64]]),
    ("three commands, group 5", 16, 9, 0, 5, [[E40, E56, E48]]),
    ("four commands", 16, 0, 0, 0, [[E40, E40, E48, E64]]),
    ("stop on error alone", 16, 0, group.STOP_ON_ERROR, 0, [[E40]]),
    ("no interleave alone", 16, 0, group.NO_INTERLEAVE, 0, [[E40]]),
    ("ordered", 16, 0, group.ORDERED, 0, [[E40]]),
    ("all three options", 16, 0, 7, 0, [[E40]]),
    ("protocol 17", 17, 0, 0, 0, [[E40, E56, E64]]),
    ("two groups in a row", 16, 0, 0, 2, [[E40], [E48, E40]]),
    ("the message id wraps", 17, 0xFFFFFFFF, 0, 0, [[E40], [E64]]),
]


def flags(options: int) -> int:
    """What the library writes: the options, ordered with either of the other two."""
    return options | group.ORDERED if options & 7 else 0


def describe(cmds) -> str:
    return ";".join(f"{code:x}:{','.join(f'{w:x}' for w in words)}:{tail.hex()}" for code, words, tail in cmds)


def main() -> None:
    for label, version, first_id, options, preceding, messages in SESSIONS:
        for n, cmds in enumerate(messages):
            gid = preceding + n
            commands = [Command(code, words, tail, cmd_id=gid << 16 | i, word7=NONE if version == 17 else 0)
                        for i, (code, words, tail) in enumerate(cmds)]
            g = CommandGroup(version, flags(options), (first_id + n) & 0xFFFFFFFF, commands)
            print("\t".join([label, str(version), str(first_id), str(options), str(gid), describe(cmds),
                             g.encode(LITTLE).hex(), g.encode(BIG).hex()]))


if __name__ == "__main__":
    main()
