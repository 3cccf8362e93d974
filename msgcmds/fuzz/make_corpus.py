#!/usr/bin/env python3
"""Writes the seeds of msgcmds_fuzz into corpus/: byte 0 the mode (0 to 3 showmsg's text
interpreter, bit 0 escapes and bit 1 message identifiers kept; 4 a map line), then the
text and its arguments separated by NUL bytes, or the line.

    make_corpus.py [DIR]"""
import os
import sys

SEEDS = [
    (1, ["%1$s: 2612-001 Not a recognized flag: %2$s.", "prog", "-x"]),
    (3, ["%1$s: 2612-001 Not a recognized flag: %2$s.", "prog", "-x"]),
    (1, ["a\\tb\\x41\\101\\x4142\\400\\q\\"]),
    (1, ["%12$s"] + [str(i) for i in range(1, 10)]),
    (0, ["%s %1$s", "a"]),
    (0, ["%2$s", "a"]),
    (0, ["%1s %d %% %ld", "a"]),
    (1, ["\u00e9t\u00e9 %s \xff", "x"]),
    (4, ['hello 3 1 "Hello %1$s"']),
    (4, ["bye\t4\t1\t'it''s' \"a \\\"b\\\" \\$c\" \\x"]),
    (4, ["short 1"]),
]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
    os.makedirs(out, exist_ok=True)
    for i, (mode, parts) in enumerate(SEEDS):
        with open(os.path.join(out, f"seed{i:02}"), "wb") as f:
            f.write(bytes([mode]) + b"\0".join(p.encode("utf-8", "surrogateescape") for p in parts))


if __name__ == "__main__":
    main()
