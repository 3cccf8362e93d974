#!/usr/bin/env python3
"""The shared library exports exactly what its public headers declare.

Each header names its area on its first line ("// rmf-area: tree"). Names are parsed
out of the headers: exported classes ("class ZT_EXPORT Name", the exception lists'
"X(Name" entries), ZT_EXPORT functions and variables of namespace kestiv_rmf, and the
ZT_EXPORT functions inside extern "C" blocks (the stubs, exported under their plain
names). They are compared with nm -D --defined-only -C of the library:

- every name of a built area is exported, with type information for each class that
  has a virtual table;
- every exported name is declared, and nothing is exported outside kestiv_rmf but the
  declared C stubs;
- no name of an area still listed as not built is exported (take the area off the
  list in SDK/rmf/CMakeLists.txt when it is built).

    rmf_exports_test.py LIBRESMGR_SO INCLUDE_DIR [AREA_NOT_YET_BUILT ...]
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
    raw = open(path).read()
    m = re.match(r'// rmf-area: (\w+)\n', raw)
    area = m.group(1) if m else None
    classes, polymorphic = set(), set()
    classes.update(re.findall(r'^\s*X\((\w+)', raw, re.M))
    polymorphic.update(classes)  # the listed exceptions derive from the toolkit's
    text = re.sub(r'/\*.*?\*/', ' ', raw, flags=re.S)
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'^\s*#(?:[^\n]*\\\n)*[^\n]*', '', text, flags=re.M)  # directives
    c_spans = []
    for m in re.finditer(r'extern\s+"C"\s*\{', text):
        c_spans.append((m.end() - 1, matching_brace(text, m.end() - 1)))
    for m in re.finditer(r'\bclass\s+ZT_EXPORT\s+(\w+)\b([^;{]*)\{', text):
        name, head = m.group(1), m.group(2)
        body = text[m.end() - 1:matching_brace(text, m.end() - 1)]
        classes.add(name)
        if ':' in head or re.search(r'\bvirtual\b|\boverride\b', body):
            polymorphic.add(name)
    cpp, c = set(), set()
    for m in re.finditer(r'\bZT_EXPORT\s+extern\s+[^;]*?(\w+)\s*(?:\[[^\]]*\])?\s*;', text):
        cpp.add(m.group(1))
    for m in re.finditer(r'\bZT_EXPORT\s+(?!extern\b|class\b)[^;{}()]*?(\w+)\s*\(', text):
        inside_c = any(a < m.start() < b for a, b in c_spans)
        (c if inside_c else cpp).add(m.group(1))
    return area, classes, polymorphic, cpp | classes, c


def main():
    lib, include, later = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    built_cpp, built_c, all_cpp, all_c, built_poly = set(), set(), set(), set(), set()
    areas = set()
    for path in sorted(glob.glob(os.path.join(include, '*.h'))):
        area, classes, poly, cpp, c = parse(path)
        if (cpp or c) and area is None:
            raise SystemExit('%s declares names but names no area' % path)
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
           (exported & (all_cpp - built_cpp)) | (exported_c & (all_c - built_c)))
    report('classes without exported type information', built_poly - typeinfo)
    report('exported outside kestiv_rmf', outside)
    return status


sys.exit(main())
