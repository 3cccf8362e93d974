#!/usr/bin/env python3
"""Seeds of resmond_peer_fuzz: byte 0 (domain and sender), then fragments, each a u16
length and its bytes. The blocks the target knows, each with its send message block to
node 3: the command by handles (block 0 of sequence 1002, its message 0/1003), the stop
(1/1004, 1/1005), the registration (2/1006, 2/1007) and the globalized command of a
client (3/1008, 3/1009); the seeds name a few of them so that the receivers are reached. The
seeds of byte 0 bit 6 are commands of node 3 run through the command paths: each kind's
daemon record (or command group) for TestClass, alone and in the sequences that carry
state from one message to the next (a registration, then its query event and its
unregistration; a match set started, then stopped)."""
import os
import struct
import sys


def header(kind, index, seq, no, count, data_len, handle_at=0, handles=0, marker=0):
    return struct.pack('<BBBBIQIHHIHHH14x', 1, 2, 1, kind, seq, 77, index, no, count, data_len, handle_at,
                       handles, marker)


def frags(*fs):
    return b''.join(struct.pack('<H', len(f)) + f for f in fs)


def record(size, target, index, seq, last, node=0):
    """A response record whose trailer names the block; with a node, redirected there."""
    at = size - 24
    r = bytearray(b'\x5a' * size)
    struct.pack_into('<IIII', r, 0, size, 0x8800001E, target, 1)
    struct.pack_into('<I', r, 32, 0)
    struct.pack_into('<I', r, 52, at)
    flags = (1 if last else 0) | (2 if node else 0)
    struct.pack_into('<IIIHHQ', r, at, index, seq, 0, flags, 0, node)
    return bytes(r)


def responses(records):
    data = b''.join(struct.pack('<II', len(r), 0) + r for r in records)
    pieces = [data[i:i + 4024] for i in range(0, len(data), 4024)] or [b'']
    return [header(2, 9, 9, i + 1, len(pieces), len(p)) + p for i, p in enumerate(pieces)]


# A peer command of node 3: header, the locale ("C" for LC_MESSAGES), the identity
# root@node3 (the target's access lists let every identity do everything), one target of
# command row `row` (0 for the daemon's own records of kinds 6 to 10), the record; handles of class 1 go after the data in its one fragment.
LOCALE = struct.pack('<I4x7I', 40, 0, 0, 36, 0, 0, 0, 0) + b'C\0' + bytes(2)
IDENTITY = struct.pack('<5I', 32, 1, 5, 0, 11) + b'root@node3\0' + bytes(1)
SUBDIVIDED_SR = 0x2000 | (0x4 << 8)  # TRK_SUBDIVIDED, and the peer domain's scope bit 30
REG_ID = 77  # the registering block on node 3


def command(kind, row, record, handles=0, index=20, seq=900, identity=True, flags=SUBDIVIDED_SR):
    ident = IDENTITY if identity else b''
    head = struct.pack('<HHBBHIIIIII', 1, flags, kind, 17, 32, 1, 4, len(LOCALE), len(ident), 8, len(record))
    data = head + LOCALE + ident + struct.pack('<H6x', row) + record
    area = b''.join(struct.pack('<5IHH', 1 | 0x4000, 0, 0x1002, i, 0, 0, 0) for i in range(handles))
    at = 48 + len(data) if handles else 0
    return header(1, index, seq, 1, 1, len(data), at, handles) + data + area


def pad8(b):
    return b + bytes(-len(b) % 8)


def registration(code=0x40000004, expr=b'Status > 0'):
    body = struct.pack('<7IB3xIIII', 0, code, 1, REG_ID, REG_ID, 555, 0, ord('d'), 0, 48, 0xFFFFFFFF, 0) + expr + b'\0'
    body = pad8(body)
    return struct.pack('<I', len(body)) + body[4:]


def dynamic_query(ids=(0,), count_dattrs=4):
    at = 24 + 4 * len(ids)
    bitmap = 0
    for i in ids:
        bitmap |= 1 << i
    r = struct.pack('<IIIB3xII', 0, 0xD, 1, ord('d'), at, len(ids)) + b''.join(struct.pack('<I', i) for i in ids)
    r = pad8(r + struct.pack('<I', bitmap) * ((count_dattrs + 31) // 32))
    return struct.pack('<I', len(r)) + r[4:]


def get_values_group():
    record = struct.pack('<IHHII', 16, 0x4013, 0, 1, 0)
    group = struct.pack('<IIIB3xIIIIIIIIII', 0x2000000 | (104 + len(record)), 0, 0, 0, 0, 1, 0, len(LOCALE),
                        0xFFFFFFFF, 0, 64, 0, 0, 0) + struct.pack('<II', 104, 0) + LOCALE
    return group + record


def match_set(selection=b'Name == "R1"'):
    r = pad8(struct.pack('<IIIIH', 0, REG_ID, 555, 1, len(selection) + 1) + selection + b'\0')
    return struct.pack('<I', len(r)) + r[4:]


def small(*words):
    return struct.pack('<6I', 24, *words) if len(words) == 5 else struct.pack('<8I', 32, *words)


def main(out):
    os.makedirs(out, exist_ok=True)
    seeds = {
        'responses': bytes([0]) + frags(*responses([record(200, t, 0, 1003, t == 1) for t in (0, 1)])),
        'responses_long': bytes([0]) + frags(*responses([record(3000, 0, 0, 1003, i == 2) for i in range(3)])),
        'sami_ack': bytes([0]) + frags(header(3, 3, 3, 1, 1, 24) + struct.pack('<IIIIQ', 0, 1, 1005, 7, 0)),
        'sami_handles': bytes([0]) + frags(header(3, 3, 3, 1, 1, 24, 72, 1) + struct.pack('<IIIIQ', 0, 2, 1006, 2, 0)
                                           + struct.pack('<5I', 0x6001, 1, 2, 3, 4)),
        # Node 3 says node 4 serves the client's resource (sent on), or this node (refused).
        'redirect': bytes([0]) + frags(*responses([record(120, 0, 3, 1009, True, 0x1004)])),
        'redirect_here': bytes([0]) + frags(*responses([record(120, 0, 3, 1009, True, 0x1002),
                                                        record(120, 1, 3, 1009, True)])),
        'reject': bytes([0]) + frags(header(4, 4, 4, 1, 1, 16) + struct.pack('<IIIHBB', 1, 0, 1003, 1, 4, 0)),
        'unknown_kind': bytes([4]) + frags(header(9, 5, 5, 1, 1, 8) + b'12345678'),
        'interrupted': bytes([0]) + frags(header(2, 6, 6, 1, 3, 8) + struct.pack('<II', 100, 0),
                                          header(2, 6, 6, 3, 3, 0)),
        'management_domain': bytes([1]) + frags(*responses([record(120, 0, 0, 1003, True)])),
        'node_down': bytes([0x20]) + frags(*responses([record(120, 0, 0, 1003, True)])),
        # Commands of node 3 through the command paths (byte 0 bit 6).
        'cmd_dynamic_query': bytes([0x40]) + frags(command(2, 0xD, dynamic_query(), handles=2)),
        'cmd_dynamic_query_bitmap_short': bytes([0x40]) + frags(command(2, 0xD, dynamic_query()[:24], handles=1)),
        'cmd_dynamic_query_no_handles': bytes([0x40]) + frags(command(2, 0xD, dynamic_query())),
        'cmd_register_qevent_unreg': bytes([0x40]) + frags(
            command(1, 0x4, registration(), handles=1, index=21, seq=901),
            command(11, 0x32, small(0x2000032, 1, REG_ID, REG_ID, ord('d'), 0, 0), handles=1, index=22, seq=902),
            command(10, 0, small(0, 0, REG_ID, 1, 555), handles=1, index=23, seq=903),
            command(8, 0, small(0x10000008, 1, REG_ID, 0, 0), index=24, seq=904)),
        'cmd_register_twice': bytes([0x40]) + frags(
            command(1, 0x4, registration(), handles=1, index=21, seq=901),
            command(1, 0x4, registration(), handles=2, index=22, seq=902)),
        'cmd_register_bad_expr': bytes([0x40]) + frags(command(1, 0x4, registration(expr=b'Nope >'), handles=1)),
        'cmd_match_set': bytes([0x40]) + frags(command(6, 0, match_set(), index=25, seq=905),
                                                command(7, 0, small(REG_ID, 555, 0, 0, 0), index=26, seq=906)),
        'cmd_match_set_no_identity': bytes([0x40]) + frags(command(6, 0, match_set(), identity=False)),
        'cmd_get_values': bytes([0x40]) + frags(command(4, 0xC, get_values_group(), handles=1)),
        'cmd_class_command': bytes([0x40]) + frags(command(4, 0xE, get_values_group(), flags=SUBDIVIDED_SR | 0x8)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'peer'))
