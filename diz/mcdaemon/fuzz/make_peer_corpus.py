#!/usr/bin/env python3
"""Seeds of resmond_peer_fuzz: byte 0 (domain and sender), then fragments, each a u16
length and its bytes. The blocks the target knows, each with its send message block to
node 3: the command by handles (block 0 of sequence 1002, its message 0/1003), the stop
(1/1004, 1/1005), the registration (2/1006, 2/1007) and the globalized command of a
client (3/1008, 3/1009); the seeds name a few of them so that the receivers are reached."""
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
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), 'corpus', 'peer'))
