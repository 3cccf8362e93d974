#!/usr/bin/env python3
"""One table over the built catalog tpsv.cat, read through the C library's catgets: every
number 1 to 896 present exactly once in set 1 (none at 0 or 897), every text's printf
conversions parse (all positional, one kind per position), and numbers 1 to 500 carry
"2523-NNN" with NNN = number - 1. A transcription fault anywhere in the 896 texts shows.

    catalog_table_test.py BUILT_CATALOG
"""
import ctypes
import re
import sys

CONV = re.compile(r"%(%|(\d+)\$[-+ #0']*(\d+|\*\d+\$)?(\.(\d+|\*\d+\$))?(hh|h|ll|l|z|j|t)?([diouxXeEfgGcsp])|.)")


def conversions(text):
    """position -> conversion, or None when a conversion does not parse."""
    seen = {}
    for m in CONV.finditer(text):
        whole, pos, kind = m.group(1), m.group(2), m.group(7)
        if whole == '%':
            continue
        if pos is None or kind is None:
            return None
        typ = (m.group(6) or '') + kind
        if seen.setdefault(int(pos), typ) != typ:
            return None
    return seen


def main():
    path = sys.argv[1].encode()
    libc = ctypes.CDLL(None)
    libc.catopen.restype = ctypes.c_void_p
    libc.catopen.argtypes = [ctypes.c_char_p, ctypes.c_int]
    libc.catgets.restype = ctypes.c_char_p
    libc.catgets.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p]
    cd = libc.catopen(path, 0)
    if cd in (None, ctypes.c_void_p(-1).value):
        print(f'cannot open {path.decode()}')
        return 1
    absent = b'\x01absent'
    faults = []
    for n in (0, 897):
        if libc.catgets(cd, 1, n, absent) != absent:
            faults.append(f'{n}: present, but outside 1-896')
    for n in range(1, 897):
        raw = libc.catgets(cd, 1, n, absent)
        if raw == absent:
            faults.append(f'{n}: missing')
            continue
        text = raw.decode('utf-8')
        if conversions(text) is None:
            faults.append(f'{n}: conversions do not parse: {text!r}')
        code = re.search(r'2523-(\d{3})', text)
        if n <= 500 and (code is None or int(code.group(1)) != n - 1):
            faults.append(f'{n}: carries {code.group(0) if code else "no code"}, not 2523-{n - 1:03d}')
        if n > 500 and code is not None:
            faults.append(f'{n}: informational text carries {code.group(0)}')
    libc.catclose(ctypes.c_void_p(cd))
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
