#!/usr/bin/env python3
"""Writes the seed inputs of the daemon's fuzz targets. Run from this directory.
tpsv_catalog_text_fuzz: the texts of the catalog source that have conversions (as gencat
reads them, escapes resolved; one of each signature) and a few hostile conversions.
tpsv_connectivity_fuzz: node and group connectivity bodies built by the Python reading of
their layout (tpsvwire), valid ones and ones at the edges of their counts, behind the
target's two bytes (kind, network, relayed; sending node).
"""
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '../../tests'))
from tpsvwire.bodies import GcEntry, GroupConnectivity, NodeConnectivity  # noqa: E402
from tpsvwire.packet import Id  # noqa: E402

ESC = {'n': '\n', 't': '\t', '\\': '\\', '"': '"'}


def unescape(t):
    return re.sub(r'\\(.)', lambda m: ESC.get(m.group(1), m.group(1)), t)


def addr(node, net):
    return struct.unpack('<I', bytes([10, net, node >> 8, node & 255]))[0]


def gid(leader, net):
    return Id(addr(leader, net), 0x28000140 + net)


def connectivity():
    """Seeds of tpsv_connectivity_fuzz, as its fixture names the nodes and groups: this
    node 2 leads {1, 2, 3} on network 0 and is in {2, 4, 5} led by 4 on network 1."""
    out = 'corpus/connectivity'
    os.makedirs(out, exist_ok=True)
    unknown, disabled = Id(0xFFFFFFFE, 0), Id(0xFFFFFFFF, 0x28000141)
    seeds = [
        (0, 1, NodeConnectivity(0, [gid(2, 0), disabled] + [unknown] * 14).encode()),
        (0, 3, NodeConnectivity(9, [gid(2, 0), gid(4, 1)] + [unknown] * 14).encode()),
        (0, 3, NodeConnectivity(9, [gid(6, 0), unknown]).encode()),
        (1, 1, GroupConnectivity(5, Id(addr(2, 0), 0x28000102), gid(2, 0),
                                 [GcEntry(gid(2, 0), 0, frozenset({1, 2, 3})),
                                  GcEntry(disabled, 1, frozenset({3}))]).encode()),
        (3, 4, GroupConnectivity(6, Id(addr(4, 1), 0x28000104), gid(4, 1),
                                 [GcEntry(gid(4, 1), 1, frozenset({2, 4, 5, 6})),
                                  GcEntry(gid(7, 0), 0, frozenset(range(0, 2049, 9)))]).encode()),
        (7, 6, GroupConnectivity(7, Id(addr(7, 0), 0x28000107), gid(7, 0),
                                 [GcEntry(gid(7, 0), 0, frozenset({6, 7, 2048}))]).encode()),
        (1, 1, GroupConnectivity(8, Id(addr(2, 0), 0x28000102), gid(2, 0),
                                 [GcEntry(gid(2, 0), 0, frozenset(range(0, 8 * 118, 8)))]).encode()),
    ]
    for i, (flags, node, body) in enumerate(seeds):
        with open(os.path.join(out, f'seed{i:04d}'), 'wb') as f:
            f.write(bytes([flags, node]) + body)


def main():
    connectivity()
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
