#!/usr/bin/env python3
"""Checks the catalog source of tpsvd against what the daemon relies on: numbers 1-896 once
each, error texts (1-500) carrying 2523-(N-1) right after their prefix and informational ones
carrying no code, printf conversions that are all positional, gap-free and typed alike where a
position repeats; and, built with gencat and read back with catgets, every text equal to the
built-in default that security/msgtable.py generates from the same file.

    check_tpsv_msg.py [SOURCE] [--msgtable PATH]

Exit status 0 when every check holds; each fault is printed on its own line.
"""
import ctypes
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
COUNT = 896
PREFIXES = ('%1$s[%2$ld]: ', '%1$s: ')
CONV = re.compile(r"%(?:(%)|(\d+)\$([-+ #0']*)(\d+)?(?:\.(\d+))?(hh|h|ll|l|L|j|z|t)?([diouxXeEfFgGaAcsp])|(.?))")
ESCAPES = {'n': '\n', 't': '\t', 'v': '\v', 'b': '\b', 'r': '\r', 'f': '\f', '\\': '\\', '"': '"'}


def read_source(path, faults):
    texts = {}
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if not line or line.startswith('$'):
                continue
            number, _, text = line.partition(' ')
            if not number.isdigit():
                faults.append(f'{path}:{lineno}: not a message line')
                continue
            n = int(number)
            if n in texts or not 1 <= n <= COUNT:
                faults.append(f'{path}:{lineno}: message {n} repeated or out of range')
            texts[n] = text
    for n in range(1, COUNT + 1):
        if n not in texts:
            faults.append(f'message {n} missing')
    return texts


def unescape(text):
    """The C escapes that both gencat and the compiler read in these texts."""
    out, i = [], 0
    while i < len(text):
        c = text[i]
        if c == '\\' and i + 1 < len(text):
            nxt = text[i + 1]
            if nxt in ESCAPES:
                out.append(ESCAPES[nxt])
                i += 2
                continue
            if nxt in '01234567':
                m = re.match(r'[0-7]{1,3}', text[i + 1:])
                out.append(chr(int(m.group(0), 8)))
                i += 1 + len(m.group(0))
                continue
        out.append(c)
        i += 1
    return ''.join(out)


def conversions(n, text, faults):
    """Positional conversions of one text: position -> conversion (flags stripped)."""
    seen = {}
    for m in CONV.finditer(unescape(text)):
        percent, pos, _flags, _width, _prec, length, kind, bad = m.groups()
        if percent:
            continue
        if bad is not None:
            faults.append(f'{n}: conversion without a position or not understood: %{bad}')
            continue
        typ = (length or '') + kind
        pos = int(pos)
        if pos in seen and seen[pos] != typ:
            faults.append(f'{n}: position {pos} used as %{seen[pos]} and as %{typ}')
        seen[pos] = typ
    if seen and sorted(seen) != list(range(1, max(seen) + 1)):
        faults.append(f'{n}: positions {sorted(seen)} leave a gap')
    return seen


def check_codes(texts, faults):
    for n, text in texts.items():
        if n <= 500:
            code = f'2523-{n - 1:03d} '
            if not any(text.startswith(p + code) for p in PREFIXES):
                faults.append(f'{n}: does not start with a prefix and {code.strip()}')
        elif '2523-' in text:
            faults.append(f'{n}: informational text carries a 2523- code')


def run_tool(name, argv, faults):
    """Runs a build tool; its failure is one fault carrying what it printed."""
    try:
        r = subprocess.run(argv, capture_output=True, text=True)
    except OSError as e:
        faults.append(f'{name}: {e}')
        return False
    if r.returncode != 0:
        faults.append(f'{name} failed: {(r.stderr or r.stdout).strip()}')
        return False
    return True


def defaults_from_msgtable(msgtable, source, workdir, faults):
    out = os.path.join(workdir, 'table.cpp')
    if not run_tool('msgtable', [sys.executable, msgtable, source, out, 'mesgtbl_tpsv', 'badid_tpsv',
                                 str(COUNT + 1)], faults):
        return None
    table = {}
    with open(out, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'\s*/\*\s*(\d+) \*/ "(.*)",$', line)
            if m:
                table[int(m.group(1))] = unescape(m.group(2))
    if len(table) != COUNT + 1:
        faults.append(f'msgtable: {len(table)} entries, expected {COUNT + 1}')
    return table


def texts_from_catalog(source, workdir, faults):
    cat = os.path.join(workdir, 'tpsv.cat')
    if not run_tool('gencat', ['gencat', cat, source], faults):
        return None
    libc = ctypes.CDLL(None)
    libc.catopen.restype = ctypes.c_void_p
    libc.catopen.argtypes = [ctypes.c_char_p, ctypes.c_int]
    libc.catgets.restype = ctypes.c_char_p
    libc.catgets.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_char_p]
    libc.catclose.argtypes = [ctypes.c_void_p]
    cd = libc.catopen(cat.encode(), 0)
    if cd in (None, ctypes.c_void_p(-1).value):
        faults.append(f'catopen {cat} failed')
        return None
    absent = b'\x01absent'
    got = {}
    for n in range(0, COUNT + 2):
        t = libc.catgets(cd, 1, n, absent)
        got[n] = None if t == absent else t.decode('utf-8')
    libc.catclose(cd)
    return got


def main():
    args = sys.argv[1:]
    msgtable = os.path.normpath(os.path.join(HERE, '../../../../security/msgtable.py'))
    if '--msgtable' in args:
        i = args.index('--msgtable')
        msgtable = args[i + 1]
        del args[i:i + 2]
    source = args[0] if args else os.path.join(HERE, 'tpsv.msg')
    faults = []
    texts = read_source(source, faults)
    check_codes(texts, faults)
    for n, text in sorted(texts.items()):
        conversions(n, text, faults)
    with tempfile.TemporaryDirectory() as workdir:
        table = defaults_from_msgtable(msgtable, source, workdir, faults)
        catalog = texts_from_catalog(source, workdir, faults)
    for f in faults:
        print(f)
    if table is None or catalog is None:
        return 1
    faults = []
    for n in (0, COUNT + 1):
        if catalog[n] is not None:
            faults.append(f'catalog holds a message {n}')
    for n in range(1, COUNT + 1):
        if catalog[n] is None:
            faults.append(f'{n}: not in the built catalog')
        elif catalog[n] != table.get(n):
            faults.append(f'{n}: catalog text {catalog[n]!r} differs from the default {table.get(n)!r}')
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
