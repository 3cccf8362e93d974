#!/usr/bin/env python3
"""The daemon's travelling containers read by the independent Python reading of the wire
formats (qts/pam/tests/tpsvwire): random id lists, node sets and adapter configurations
are built by containers_dump through the daemon's own operations, and what it writes must
decode to exactly what was put in.

    containers_wire_test.py CONTAINERS_DUMP
"""
import os
import random
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.environ.get('ZT_SOURCE_DIR', '.'), 'qts/pam/tests'))
from tpsvwire.bodies import NodeBitmap, decode_config, decode_ids  # noqa: E402


def main():
    dump = sys.argv[1]
    rng = random.Random(2049)
    faults = []
    with tempfile.TemporaryDirectory() as d:
        out = os.path.join(d, 'bytes')
        for case in range(40):
            ids = [(rng.getrandbits(32), rng.getrandbits(32)) for _ in range(rng.choice([0, 1, 7, 300, 1025]))]
            nodes = sorted(rng.sample(range(2049), rng.choice([0, 1, 13, 500])))
            config = [(''.join(rng.choice('abcdefgh0123') for _ in range(rng.randint(1, 8))), rng.getrandbits(16),
                       rng.randint(-32768, 32767), rng.getrandbits(32), rng.getrandbits(32))
                      for _ in range(rng.choice([0, 1, 64]))]
            args = [dump, out, ','.join(f'{a:x}:{i:x}' for a, i in ids), ','.join(map(str, nodes)),
                    ';'.join(f'{t}:{ad}:{n}:{de:x}:{ad2:x}' for t, ad, n, de, ad2 in config)]
            subprocess.run(args, check=True)
            raw = open(out, 'rb').read()
            got_ids, off = decode_ids(raw, 0)
            if [(i.addr, i.inst) for i in got_ids] != ids:
                faults.append(f'case {case}: ids differ')
            bitmap = NodeBitmap.decode(raw, off)
            off += NodeBitmap.SIZE
            want_first = nodes[0] if nodes else 2049
            want_last = nodes[-1] if nodes else -1
            if (sorted(bitmap.nodes), bitmap.first_set, bitmap.last_set, bitmap.num_set) != \
                    (nodes, want_first, want_last, len(nodes)):
                faults.append(f'case {case}: node set differs')
            entries, off = decode_config(raw, off)
            if [(e.type, e.adapter, e.network, e.defined, e.address) for e in entries] != config:
                faults.append(f'case {case}: configuration differs')
            if off != len(raw):
                faults.append(f'case {case}: {len(raw) - off} bytes too many')
    for f in faults:
        print(f)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
