#!/usr/bin/env python3
"""Reference encoder of protocol values, written from the field list of the protocol
form with struct, independent of the library. It prints one line per case of its table:

    value <TAB> name <TAB> description <TAB> size at multiplier 1 <TAB> size at 3
          <TAB> slot (hex) <TAB> variable data (hex)

and a last line with every case as one record array built into one message:

    all <TAB> slots (hex) <TAB> variable data (hex)

The description is the tiny language that values_test.cpp parses to build the same
client value: none, i32:N, u32:N, i64:N, u64:N, f32:BITS, f64:BITS, str:HEX, bin:HEX,
rh:A.B.C.D.E, sbs:HEX (the fields), sd(v,...), aNN(v,...) with NN the array type.
Integers are in host byte order, as the library writes them.
"""
import struct

NONE, INT32, UINT32, INT64, UINT64, FLOAT32, FLOAT64 = 1, 2, 3, 4, 5, 6, 7
CHAR, BINARY, HANDLE, SD, SBS = 8, 9, 10, 11, 12
ARRAY_BASE = {13: INT32, 14: UINT32, 15: INT64, 16: UINT64, 17: FLOAT32, 18: FLOAT64,
              19: CHAR, 20: BINARY, 21: HANDLE, 22: SD}
SCALAR_FORMAT = {INT32: '=i4x', UINT32: '=I4x', INT64: '=q', UINT64: '=Q',
                 FLOAT32: '=I4x', FLOAT64: '=Q'}  # floats given as their bits
SCALAR_NAME = {INT32: 'i32', UINT32: 'u32', INT64: 'i64', UINT64: 'u64',
               FLOAT32: 'f32', FLOAT64: 'f64'}


def pad8(b):
    return bytes(b) + bytes(-len(b) % 8)


def describe(v):
    t = v[0]
    if t == NONE:
        return 'none'
    if t in SCALAR_NAME:
        return '%s:%d' % (SCALAR_NAME[t], v[1])
    if t == CHAR:
        return 'str:' + v[1].hex()
    if t == BINARY:
        return 'bin:' + v[1].hex()
    if t == SBS:
        return 'sbs:' + v[1].hex()
    if t == HANDLE:
        return 'rh:' + '.'.join(str(x) for x in v[1])
    inner = ','.join(describe(e) for e in v[1])
    return ('sd(%s)' if t == SD else 'a%d(%%s)' % t) % inner


def size(v, mult):
    """The variable data that a value needs, strings at `mult` bytes a character."""
    t = v[0]
    if t == CHAR:
        return (len(v[1]) * mult + 8) & ~7
    if t in (BINARY, SBS):
        return (len(v[1]) + 11) & ~7
    if t == HANDLE:
        return 24
    if t == SD:
        return 8 + 16 * len(v[1]) + sum(size(e, mult) for e in v[1])
    if t in ARRAY_BASE:
        return 8 + 8 * len(v[1]) + sum(size(e, mult) for e in v[1])
    return 0


def put(v, area):
    """Appends the value's variable data to `area` (offsets count from its start) and
    returns its 8-byte slot."""
    t = v[0]
    if t == NONE:
        return bytes(8)
    if t in SCALAR_FORMAT:
        return struct.pack(SCALAR_FORMAT[t], v[1])
    if t == CHAR:
        data = v[1] + b'\0'
    elif t == BINARY:
        data = struct.pack('=I', len(v[1])) + v[1]
    elif t == SBS:
        data = struct.pack('=i', len(v[1])) + v[1]
    elif t == HANDLE:
        data = struct.pack('=5I', *v[1])
    else:
        elements = v[1]
        width = 16 if t == SD else 8
        sub = bytearray(struct.pack('=II', len(elements), 0) + bytes(width * len(elements)))
        for i, e in enumerate(elements):
            slot = put(e, sub)
            at = 8 + width * i
            if t == SD:
                sub[at:at + 16] = struct.pack('=II', e[0], 0) + slot
            else:
                assert e[0] == ARRAY_BASE[t]
                sub[at:at + 8] = slot
        data = sub
    start = len(area)
    area += pad8(data)
    return struct.pack('=II', start, len(area) - start)


def i32(n): return (INT32, n)
def u32(n): return (UINT32, n)
def i64(n): return (INT64, n)
def u64(n): return (UINT64, n)
def f32(x): return (FLOAT32, struct.unpack('=I', struct.pack('=f', x))[0])
def f64(x): return (FLOAT64, struct.unpack('=Q', struct.pack('=d', x))[0])
def s(b): return (CHAR, b if isinstance(b, bytes) else b.encode())
def b(x): return (BINARY, x)
def h(*w): return (HANDLE, w)
def sbs(fields): return (SBS, fields)
def sd(*e): return (SD, list(e))
def arr(t, *e): return (t, list(e))


def sbs_field(dtype, sn, data):
    return struct.pack('=hbb', len(data), dtype, sn) + data


CASES = [
    ('none', (NONE,)),
    ('int32 negative', i32(-5)),
    ('int32 smallest', i32(-2**31)),
    ('uint32 5: no variable data', u32(5)),
    ('uint32 largest', u32(2**32 - 1)),
    ('int64', i64(-(1 << 40) - 3)),
    ('uint64 largest', u64(2**64 - 1)),
    ('float32', f32(1.5)),
    ('float64', f64(-2.25)),
    ('string abc: 8 bytes, 16 at multiplier 3', s('abc')),
    ('empty string: the NUL and padding', s('')),
    ('string of 7: exactly 8', s('abcdefg')),
    ('string of 8: 16', s('abcdefgh')),
    ('UTF-8 string', s('gr\u00fc\u00dfe \u4e2d')),
    ('binary of 5: 16', b(b'\x01\x02\x03\x04\x05')),
    ('binary of 4: 8', b(b'\xff\x00\xfe\x01')),
    ('empty binary', b(b'')),
    ('resource handle: 20 bytes and 4 zero', h(0x12345678, 1, 2, 0xdeadbeef, 0xffffffff)),
    ('structured byte string', sbs(sbs_field(0, 1, struct.pack('=i', -7)) +
                                   sbs_field(2, 2, b'text\0'))),
    ('empty structured byte string', sbs(b'')),
    ('sd of two int32: 40 bytes', sd(i32(1), i32(2))),
    ('empty sd', sd()),
    ('sd of every element kind', sd(i32(-1), u32(7), i64(1 << 50), u64(9), f32(0.5), f64(3.0),
                                    s('name'), b(b'\x00\x01\x02'), h(1, 2, 3, 4, 5),
                                    arr(13, i32(4), i32(5)), arr(19, s('x'), s('yz')),
                                    arr(21, h(6, 7, 8, 9, 10)))),
    ('int32 array', arr(13, i32(1), i32(-2), i32(3))),
    ('uint32 array', arr(14, u32(0), u32(2**32 - 1))),
    ('int64 array', arr(15, i64(-1), i64(2**62))),
    ('uint64 array', arr(16, u64(2**64 - 1))),
    ('float32 array', arr(17, f32(0.25), f32(-8.0))),
    ('float64 array', arr(18, f64(1e300))),
    ('string array', arr(19, s('a'), s('bb'), s(''), s('abcdefgh'))),
    ('binary array', arr(20, b(b'\x09'), b(b''), b(b'12345678'))),
    ('handle array', arr(21, h(1, 2, 3, 4, 5), h(6, 7, 8, 9, 10))),
    ('sd array whose sds hold strings', arr(22, sd(s('first'), i32(1)), sd(), sd(s('a'), s('b')))),
    ('empty int32 array', arr(13)),
    ('empty string array', arr(19)),
    ('empty sd array', arr(22)),
]


def main():
    everything = bytearray()
    slots = b''
    for name, v in CASES:
        area = bytearray()
        slot = put(v, area)
        assert len(area) == size(v, 1)
        print('\t'.join(['value', name, describe(v), str(size(v, 1)), str(size(v, 3)),
                         slot.hex(), area.hex()]))
        slots += put(v, everything)
    print('\t'.join(['all', slots.hex(), everything.hex()]))


if __name__ == '__main__':
    main()
