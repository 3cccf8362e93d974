#!/usr/bin/env python3
"""The JOIN_REQUEST body and the adapter record of a proclaim in both readings: what the
daemon builds decodes in the independent Python reading (qts/pam/tests/tpsvwire) to what
was put in, byte for byte what Python encodes; what Python encodes reads back in the
daemon; a table of malformed JOIN_REQUEST bodies the reader must refuse; and the texts of
a peer's record cut to the receiver's fields.

    membership_wire_test.py MEMBERSHIP_WIRE_TOOL
"""
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.join(os.environ.get('ZT_SOURCE_DIR', '.'), 'qts/pam/tests'))
from tpsvwire.bodies import AdapterRecord, ConfigEntry, JoinRequest, decode_body  # noqa: E402
from tpsvwire.packet import Id, Kind  # noqa: E402

FAULTS = []


def tool(*args):
    return subprocess.run(list(args), check=True, capture_output=True, text=True).stdout.split('\n')


def ids_arg(ids):
    return ','.join(f'{i.addr:x}:{i.inst:x}' for i in ids)


def config_arg(entries):
    return ';'.join(f'{e.type}:{e.adapter:x}:{e.network & 0xffff:x}:{e.defined:x}:{e.address:x}'
                    for e in entries) or '-'


def read(path, body):
    """(ids, entries) as the daemon reads them, or None when it refuses the body."""
    out = tool(path, 'read', body.hex())
    if out[0] == 'invalid':
        return None
    _, n, _, c = out[0].split()
    ids = [Id(*(int(w, 16) for w in line.split(':'))) for line in out[1:1 + int(n)]]
    entries = []
    for line in out[1 + int(n):1 + int(n) + int(c) + 1]:
        t, adapter, network, defined, address = line.split(':')
        net = int(network, 16)
        entries.append(ConfigEntry(t, int(adapter, 16), net - 0x10000 if net >= 0x8000 else net,
                                   int(defined, 16), int(address, 16)))
    return ids, entries


def random_case(rng, n_ids, n_config):
    ids = [Id(rng.getrandbits(32), rng.getrandbits(32)) for _ in range(n_ids)]
    config = None
    if n_config is not None:
        config = [ConfigEntry(''.join(rng.choice('abcdefgh0123') for _ in range(rng.randint(1, 8))),
                              rng.getrandbits(16), rng.randint(-32768, 32767), rng.getrandbits(32),
                              rng.getrandbits(32)) for _ in range(n_config)]
    return ids, config


def check(cond, what):
    if not cond:
        FAULTS.append(what)
        print('FAULT:', what)


def main():
    path = sys.argv[1]
    rng = random.Random(1025)
    shapes = [(1, None), (2, 0), (3, 1), (1025, 64), (1025, None), (7, 64), (300, 5)]
    for case, (n_ids, n_config) in enumerate(shapes):
        ids, config = random_case(rng, n_ids, n_config)
        # The daemon's body, read by Python.
        args = [path, 'build', ids_arg(ids)] + ([config_arg(config)] if config is not None else [])
        built = bytes.fromhex(tool(*args)[0])
        want = JoinRequest(ids, config).encode()
        check(built == want, f'case {case}: the daemon builds other bytes than Python encodes')
        got = decode_body(Kind.JOIN_REQUEST, built)
        check(got.group == ids and (got.config or []) == (config or []), f'case {case}: Python reads other values')
        check(len(built) <= 9488, f'case {case}: {len(built)} bytes, over a packet body')
        # Python's body, read by the daemon.
        back = read(path, want)
        check(back is not None and back[0] == ids and back[1] == (config or []),
              f'case {case}: the daemon reads other values')

    ids, config = random_case(rng, 3, 2)
    good = JoinRequest(ids, config).encode()
    no_config = JoinRequest(ids).encode()
    many_ids = struct.pack('<i', 1025) + b'\x01' * 8 * 1026
    many_entries = no_config + struct.pack('<i', 64) + b'\x02' * 20 * 65
    # (why, body): each must be refused.
    malformed = [
        ('nothing at all', b''),
        ('a cut index word', good[:3]),
        ('1026 ids', many_ids),
        ('no member', struct.pack('<i', -1)),
        ('a last_id far out of range', struct.pack('<i', 0x7fffffff) + good[4:]),
        ('ids past the body', good[:4 + 8 * 2]),
        ('three bytes after the ids', no_config + b'\0\0\0'),
        ('65 entries', many_entries),
        ('a last_node below -1', no_config + struct.pack('<i', -2)),
        ('an entry past the body', good[:-1]),
    ]
    for why, body in malformed:
        check(read(path, body) is None, f'accepted: {why}')
    # What may follow the configuration is not looked at, and an empty one is no configuration.
    back = read(path, good + b'\xff' * 7)
    check(back is not None and back[1] == config, 'bytes after the configuration')
    back = read(path, no_config + struct.pack('<i', -1))
    check(back is not None and back[0] == ids and back[1] == [], 'an empty configuration')
    records(path)
    return 1 if FAULTS else 0


def records(path):
    # (number, type, name, defined, address, devName) within the daemon's own fields.
    for number, typ, name, dev in ((7, 'en0', '10.0.0.17', ''), (2048, 'e' * 15, 'n' * 17, 'd' * 14),
                                   (-1, '', '', 'tty0')):
        defined, address = 0x1100000a, 0x2200000a
        built = bytes.fromhex(tool(path, 'record-out', str(number), typ, name, f'{defined:x}', f'{address:x}',
                                   dev)[0])
        want = AdapterRecord(number, typ, name, defined, address, dev, 0)
        check(built == want.encode(), f'record {number}: the daemon builds other bytes than Python encodes')
        check(AdapterRecord.decode(built) == want, f'record {number}: Python reads other values')
    # A peer's record whose texts fill their fields: the receiver keeps what fits its own.
    raw = bytearray(AdapterRecord(5, '', '', 0x0500000a, 0x0600000a, '', 0x12345678).encode())
    raw[4:20] = b'T' * 16
    raw[20:84] = b'N' * 64
    raw[92:107] = b'D' * 15
    out = tool(path, 'record-in', bytes(raw).hex())[0]
    check(out == f"5|{'T' * 15}|{'N' * 17}|500000a|600000a|{'D' * 14}", f'a full record reads {out}')


if __name__ == '__main__':
    sys.exit(main())
