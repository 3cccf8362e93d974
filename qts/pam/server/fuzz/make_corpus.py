#!/usr/bin/env python3
"""Writes the seed inputs of tpsv_catalog_text_fuzz: the texts of the catalog source that
have conversions (as gencat reads them, escapes resolved; one of each signature) and a few
hostile conversions. Run from this directory.
"""
import os
import re

ESC = {'n': '\n', 't': '\t', '\\': '\\', '"': '"'}


def unescape(t):
    return re.sub(r'\\(.)', lambda m: ESC.get(m.group(1), m.group(1)), t)


def main():
    out = 'corpus/catalog_text'
    os.makedirs(out, exist_ok=True)
    seeds, seen = [], set()
    with open('../msg/tpsv.msg', encoding='utf-8') as f:
        for line in f:
            line = line.rstrip('\n')
            if line and not line.startswith('$'):
                text = unescape(line.partition(' ')[2])
                shape = tuple(re.findall(r'%\d+\$[-0-9.]*[a-z]+', text))
                if shape and shape not in seen:
                    seen.add(shape)
                    seeds.append(text)
    seeds += ['%n%n%n', '%1$s %d', '%*1$s', '%4097d', '%1$*2$.*3$ld', '%65$s', '%hhhd', '%', '%%%',
              '%2$s %2$d', '%m %lc %Lf %ls']
    for i, s in enumerate(sorted(set(seeds))):
        with open(os.path.join(out, f'seed{i:04d}'), 'wb') as f:
            f.write(s.encode('utf-8'))


if __name__ == '__main__':
    main()
