#!/usr/bin/env python3
"""Writes the seed corpora of the protocol library's fuzz targets from the test
references: every reference value (type, options, slot, message) and every reference
message in big-endian order (commands, responses), plus a locale block. Run from this
folder; the seeds are kept in the repository."""
import os
import struct
import subprocess

here = os.path.dirname(os.path.abspath(__file__))
tests = os.path.join(here, '..', 'tests')


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), 'wb') as f:
        f.write(data)


values = os.path.join(here, 'corpus', 'value')
out = subprocess.run(['python3', os.path.join(tests, 'pmsg_values_ref.py')], check=True,
                     capture_output=True, text=True).stdout
for i, line in enumerate(out.splitlines()):
    f = line.split('\t')
    if f[0] != 'value':
        continue
    types = {'none': 1, 'i32': 2, 'u32': 3, 'i64': 4, 'u64': 5, 'f32': 6, 'f64': 7, 'str': 8,
             'bin': 9, 'rh': 10, 'sd': 11, 'sbs': 12}
    d = f[2]
    t = int(d[1:d.index('(')]) if d.startswith('a') else types[d.split(':')[0].split('(')[0]]
    write(values, 'v%02d' % i, bytes([t, 0]) + bytes.fromhex(f[5]) + bytes.fromhex(f[6]))
    write(values, 'v%02dc' % i, bytes([t, 2]) + bytes.fromhex(f[5]) + bytes.fromhex(f[6]))

convert = os.path.join(here, 'corpus', 'convert')
out = subprocess.run(['perl', os.path.join(tests, 'dizcp_messages.pl')], check=True,
                     capture_output=True, text=True).stdout
for line in out.splitlines():
    name, be, _ = line.split('\t')
    if name in ('commands', 'responses'):
        continue  # the groups of one cover the same ground in smaller seeds
    kind = 0 if name.startswith('command ') else 1
    write(convert, name.replace(' ', '_'), bytes([kind]) + bytes.fromhex(be))
strings = b'C\0en_US.UTF-8\0C\0C\0C\0C\0.\0'
block = struct.pack('=I4x7I', 36 + len(strings), 36, 38, 50, 52, 54, 56, 58) + strings
write(convert, 'locale_block', bytes([2]) + block)
