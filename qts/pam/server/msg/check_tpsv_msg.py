#!/usr/bin/env python3
"""Checks the catalog source of tpsvd against what the daemon relies on: in set 1 numbers
1-896 once each, error texts (1-500) carrying 2523-(N-1) right after their prefix and
informational ones carrying no code; in set 6 (tpsvoptions) numbers 1-22 once each; printf
conversions that are all positional, gap-free and typed alike where a position repeats; and,
built with gencat and read back with catgets, every text of both sets equal to the built-in
default that security/msgtable.py generates from the same file.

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
SETS = {1: COUNT, 6: 22}  # set: its highest number
PREFIXES = ('%1$s[%2$ld]: ', '%1$s: ')
CONV = re.compile(r"%(?:(%)|(\d+)\$([-+ #0']*)(\d+)?(?:\.(\d+))?(hh|h|ll|l|L|j|z|t)?([diouxXeEfFgGaAcsp])|(.?))")
ESCAPES = {'n': '\n', 't': '\t', 'v': '\v', 'b': '\b', 'r': '\r', 'f': '\f', '\\': '\\', '"': '"'}


def read_source(path, faults, wanted=1):
    texts = {}
    current = None
    with open(path, encoding='utf-8') as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip('\n')
            if line.startswith('$set'):
                current = int(line.split()[1])
                continue
            if not line or line.startswith('$') or current != wanted:
                continue
            number, _, text = line.partition(' ')
            if not number.isdigit():
                faults.append(f'{path}:{lineno}: not a message line')
                continue
            n = int(number)
            if n in texts or not 1 <= n <= SETS[wanted]:
                faults.append(f'{path}:{lineno}: message {n} repeated or out of range')
            texts[n] = text
    for n in range(1, SETS[wanted] + 1):
        if n not in texts:
            faults.append(f'set {wanted}: message {n} missing')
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


def defaults_from_msgtable(msgtable, source, workdir, faults, wanted=1):
    out = os.path.join(workdir, f'table{wanted}.cpp')
    count = SETS[wanted]
    if not run_tool('msgtable', [sys.executable, msgtable, source, out, 'mesgtbl_tpsv', 'badid_tpsv',
                                 str(count + 1), '--set', str(wanted)], faults):
        return None
    table = {}
    with open(out, encoding='utf-8') as f:
        for line in f:
            m = re.match(r'\s*/\*\s*(\d+) \*/ "(.*)",$', line)
            if m:
                table[int(m.group(1))] = unescape(m.group(2))
    if len(table) != count + 1:
        faults.append(f'msgtable: {len(table)} entries in set {wanted}, expected {count + 1}')
    return table


def texts_from_catalog(source, workdir, faults):
    """set -> number -> the built catalog's text (None where it has none)."""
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
    for wanted, count in SETS.items():
        got[wanted] = {}
        for n in range(0, count + 2):
            t = libc.catgets(cd, wanted, n, absent)
            got[wanted][n] = None if t == absent else t.decode('utf-8')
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
    tables = {}
    with tempfile.TemporaryDirectory() as workdir:
        for wanted in SETS:
            texts = read_source(source, faults, wanted)
            if wanted == 1:
                check_codes(texts, faults)
            for n, text in sorted(texts.items()):
                conversions(n, text, faults)
            tables[wanted] = defaults_from_msgtable(msgtable, source, workdir, faults, wanted)
        catalog = texts_from_catalog(source, workdir, faults)
    for f in faults:
        print(f)
    if None in tables.values() or catalog is None:
        return 1
    faults = []
    for wanted, count in SETS.items():
        got, table = catalog[wanted], tables[wanted]
        for n in (0, count + 1):
            if got[n] is not None:
                faults.append(f'set {wanted}: catalog holds a message {n}')
        for n in range(1, count + 1):
            if got[n] is None:
                faults.append(f'set {wanted}, {n}: not in the built catalog')
            elif got[n] != table.get(n):
                faults.append(f'set {wanted}, {n}: catalog text {got[n]!r} differs from the default {table.get(n)!r}')
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
