#!/usr/bin/env python3
"""The shared library exports exactly what its public headers declare.

Each header names its area on its first line ("// rmf-area: tree"); a later line of the
same form gives the declarations after it (up to the next such line) another area, so a
header may hold what two areas build. Names are parsed
out of the headers: exported classes ("class ZT_EXPORT Name", the exception lists'
"X(Name" entries), ZT_EXPORT functions and variables of namespace kestiv_rmf, and the
ZT_EXPORT functions inside extern "C" blocks (the stubs, exported under their plain
names). They are compared with nm -D --defined-only -C of the library:

- every name of a built area is exported, with type information for each class that
  has a virtual table;
- every exported name is declared, and nothing is exported outside kestiv_rmf but the
  declared C stubs;
- no name of an area still listed as not built is exported (take the area off the
  list in SDK/rmf/CMakeLists.txt when it is built), but the names a stand-in exports
  (--standin=NAME), each of which must be exported.

    rmf_exports_test.py LIBRESMGR_SO INCLUDE_DIR [--standin=NAME ...] [AREA_NOT_YET_BUILT ...]
"""
import glob
import os
import re
import subprocess
import sys


def matching_brace(text, open_at):
    depth = 0
    for i in range(open_at, len(text)):
        if text[i] == '{':
            depth += 1
        elif text[i] == '}':
            depth -= 1
            if depth == 0:
                return i
    raise SystemExit('unbalanced braces')


def parse(path):
    """{area: (classes, polymorphic, C++ names, C names)} of one header."""
    raw = open(path).read()
    m = re.match(r'// rmf-area: (\w+)\n', raw)
    first = m.group(1) if m else None
    # Section markers survive the comment stripping as tokens of their own.
    marked = re.sub(r'^// rmf-area: (\w+)$', r'@@area:\1@@', raw, flags=re.M)
    text = re.sub(r'/\*.*?\*/', ' ', marked, flags=re.S)
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'^\s*#(?:[^\n]*\\\n)*[^\n]*', '', text, flags=re.M)  # directives
    marks = [(mk.start(), mk.group(1)) for mk in re.finditer(r'@@area:(\w+)@@', text)]

    def area_at(pos):
        area = first
        for at, name in marks:
            if at < pos:
                area = name
        return area

    out = {}

    def entry(area):
        return out.setdefault(area, (set(), set(), set(), set()))
    # The exception lists are macros, which the directive stripping removed: their
    # entries are read from the header itself.
    raw_marks = [(mk.start(), mk.group(1)) for mk in re.finditer(r'@@area:(\w+)@@', marked)]
    for mx in re.finditer(r'^\s*X\((\w+)', marked, re.M):
        area = first
        for at, name in raw_marks:
            if at < mx.start():
                area = name
        e = entry(area)
        e[0].add(mx.group(1))
        e[1].add(mx.group(1))
        e[2].add(mx.group(1))  # the listed exceptions derive from the toolkit's
    c_spans = []
    for mc in re.finditer(r'extern\s+"C"\s*\{', text):
        c_spans.append((mc.end() - 1, matching_brace(text, mc.end() - 1)))
    for mc in re.finditer(r'\bclass\s+ZT_EXPORT\s+(\w+)\b([^;{]*)\{', text):
        name, head = mc.group(1), mc.group(2)
        body = text[mc.end() - 1:matching_brace(text, mc.end() - 1)]
        e = entry(area_at(mc.start()))
        e[0].add(name)
        e[2].add(name)
        if ':' in head or re.search(r'\bvirtual\b|\boverride\b', body):
            e[1].add(name)
    for mv in re.finditer(r'\bZT_EXPORT\s+extern\s+[^;]*?(\w+)\s*(?:\[[^\]]*\])?\s*;', text):
        entry(area_at(mv.start()))[2].add(mv.group(1))
    for mf in re.finditer(r'\bZT_EXPORT\s+(?!extern\b|class\b)[^;{}()]*?(\w+)\s*\(', text):
        inside_c = any(a < mf.start() < b for a, b in c_spans)
        e = entry(area_at(mf.start()))
        (e[3] if inside_c else e[2]).add(mf.group(1))
    return first, out


def main():
    lib, include = sys.argv[1], sys.argv[2]
    standins = {a.split('=', 1)[1] for a in sys.argv[3:] if a.startswith('--standin=')}
    later = {a for a in sys.argv[3:] if not a.startswith('--standin=')}
    built_cpp, built_c, all_cpp, all_c, built_poly = set(), set(), set(), set(), set()
    areas = set()
    for path in sorted(glob.glob(os.path.join(include, '*.h'))):
        first, sections = parse(path)
        areas.add(first)
        if any(cpp or c for _, _, cpp, c in sections.values()) and first is None:
            raise SystemExit('%s declares names but names no area' % path)
        for area, (classes, poly, cpp, c) in sections.items():
            areas.add(area)
            all_cpp |= cpp
            all_c |= c
            if area not in later:
                built_cpp |= cpp
                built_c |= c
                built_poly |= poly
    unknown = later - areas
    nm = subprocess.run(['nm', '-D', '--defined-only', '-C', lib], check=True,
                        capture_output=True, text=True).stdout
    exported, exported_c, typeinfo, outside = set(), set(), set(), []
    for line in nm.splitlines():
        parts = line.split(None, 2)
        if len(parts) < 3 or parts[1] not in 'TDBVWRui':
            continue
        symbol = parts[2]
        m = re.match(r'^(?:(?:typeinfo|typeinfo name|vtable) for )?kestiv_rmf::(\w+)', symbol)
        if m:
            exported.add(m.group(1))
            t = re.match(r'^typeinfo for kestiv_rmf::(\w+)$', symbol)
            if t:
                typeinfo.add(t.group(1))
        elif symbol in ('_init', '_fini'):
            continue
        elif re.match(r'^\w+$', symbol):
            exported_c.add(symbol)
        else:
            outside.append(symbol)
    status = 0

    def report(what, names):
        nonlocal status
        if names:
            print('%s: %s' % (what, ' '.join(sorted(names))))
            status = 1

    print('declared %d names (%d built), exported %d; areas not yet built: %s' %
          (len(all_cpp | all_c), len(built_cpp | built_c), len(exported | exported_c),
           ' '.join(sorted(later)) or 'none'))
    report('unknown areas listed as not yet built', unknown)
    report('declared, not exported', (built_cpp - exported) | (built_c - exported_c))
    report('exported, not declared', (exported - all_cpp) | (exported_c - all_c))
    report('exported by an area listed as not yet built',
           ((exported & (all_cpp - built_cpp)) | (exported_c & (all_c - built_c))) - standins)
    report('stand-ins not exported', standins - exported - exported_c)
    report('stand-ins not declared', standins - all_cpp - all_c)
    report('classes without exported type information', built_poly - typeinfo)
    report('exported outside kestiv_rmf', outside)
    return status


sys.exit(main())
