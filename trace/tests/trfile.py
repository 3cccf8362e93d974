"""An independent reader of trace files for the tests, written from the file layout alone:
the 84-byte header, then a chain of records that covers the data area exactly. It shares
no code with the library or traceview."""

import struct

HEADER = struct.Struct("<BBHHHIIII16sIII32s")  # 84 bytes, little-endian writer
HEAD = struct.Struct("<IhHI4sIIII")  # 32-byte record head
assert HEADER.size == 84 and HEAD.size == 32

FREE, BEING_WRITTEN, ID_ONLY, DATA, VALUES32, VALUES64, ERROR, STRINGS, START = (
    0, -1, 1, 3, 12, 13, 14, 15, 16)


class Header:
    def __init__(self, raw):
        (self.flags, self.platform, self.version, self.writer_flags, self.node_number,
         self.first_record, self.reader_claim, self.reader_hold, self.file_length,
         self.time_info, self.machine_id, self.write_offset, self.pid,
         name) = HEADER.unpack_from(raw, 0)
        self.program_name = name.split(b"\0", 1)[0].decode("latin-1")


class Record:
    def __init__(self, raw, offset):
        # A free record may be as short as 28 bytes: its head is read padded.
        head = raw[offset:offset + 32].ljust(32, b"\0")
        (self.length, self.type, _, self.sequence, comp, self.thread, high, low,
         self.trace_id) = HEAD.unpack(head)
        self.offset = offset
        self.component = comp.rstrip(b"\0").decode("latin-1")
        self.stamp = (high << 32) | low
        self.raw = raw[offset:offset + self.length]

    def u32(self, off):
        return struct.unpack_from("<I", self.raw, off)[0]

    def strings(self):
        """The strings of a strings record (type 15)."""
        count, total = self.u32(32), self.u32(36)
        parts = self.raw[40:40 + total].split(b"\0")
        return [p.decode("latin-1") for p in parts[:count]]

    def values32(self):
        count = self.u32(32)
        return list(struct.unpack_from("<%dI" % count, self.raw, 36))

    def values64(self):
        count = self.u32(32)
        return list(struct.unpack_from("<%dQ" % count, self.raw, 36))

    def blocks(self):
        """The data blocks of a data-block record (type 3)."""
        count, off, out = struct.unpack_from("<i", self.raw, 32)[0], 36, []
        for _ in range(max(count, 0)):
            n = self.u32(off)
            out.append(self.raw[off + 4:off + 4 + n])
            off += 4 + (n + 3) // 4 * 4
        return out


class ChainError(Exception):
    pass


def read(path):
    with open(path, "rb") as f:
        return f.read()


def chain(raw):
    """All records from offset 84 to the end of the file; raises ChainError unless the
    lengths lead exactly to the end."""
    header = Header(raw)
    if header.file_length != len(raw):
        raise ChainError("file_length %d, file has %d bytes" % (header.file_length, len(raw)))
    records, off = [], 84
    while off < len(raw):
        rec = Record(raw, off)
        if rec.length < 28 or rec.length % 4 or off + rec.length > len(raw):
            raise ChainError("record at %d has length %d" % (off, rec.length))
        records.append(rec)
        off += rec.length
    if off != len(raw):
        raise ChainError("chain ends at %d" % off)
    return header, records


def ring(raw):
    """The records in ring order, oldest first: from the write offset round to it again,
    leaving out free records."""
    header, records = chain(raw)
    at = [i for i, r in enumerate(records) if r.offset == header.write_offset]
    if not at:
        raise ChainError("write offset %d is not a record" % header.write_offset)
    i = at[0]
    ordered = records[i:] + records[:i]
    return header, [r for r in ordered if r.type != FREE]


def build(records, flags=0xC0, length=4096, pid=1234, name=b"crafted"):
    """A trace file as a writer of the given width would leave it: the records back to
    back from offset 84 (each a (type, component, trace id, body) with its body from
    offset 32, or from 28 for type 2), then one free record up to the end, where the
    write offset points. Every record is stamped at counter 0 of a basis of 1e9 ticks
    per second starting at 1 000 000 000 s."""
    data = bytearray(length)
    off, seq = 84, 0
    for type_, comp, trace_id, body in records:
        seq += 2
        start = 28 if type_ == 2 else 32
        size = (start + len(body) + 3) // 4 * 4
        HEAD.pack_into(data, off, size, type_, 0, seq, comp, 1, 0, 0, trace_id if start == 32 else 0)
        data[off + start:off + start + len(body)] = body
        off += size
    struct.pack_into("<IhHI", data, off, length - off, FREE, 0, 0xFFF)
    time_info = struct.pack("<IId", 1000000000, 0, 1e9)
    HEADER.pack_into(data, 0, flags, 2, 1, 0, 0, 84, 0xFFFFFFFF, 0, length, time_info, 0, off,
                     pid, name)
    return bytes(data)


def error_body(number, line, function, source, default, args, long_width, catalog=None,
               msg_set=0, msg_num=0):
    """The body of an error record (type 14) from offset 32: args is a list of
    (kind, value) with kind 5 taking a string and kind 1 a long of long_width bytes (any
    other kind takes 8 raw value bytes); catalog, msg_set and msg_num name a message."""
    fixed = 72 + 12 * len(args)
    strings, offsets = bytearray(), {}

    def place(text):
        offsets[text] = fixed + len(strings)
        strings.extend(text.encode() + b"\0")
        return offsets[text]

    f_off, s_off = place(function), place(source)
    c_off = place(catalog) if catalog is not None else 0
    d_off = place(default)
    slots = bytearray()
    for kind, value in args:
        if kind == 5:
            slots += struct.pack("<II", kind, place(value)) + b"\xAA" * 4
        else:
            raw = value.to_bytes(long_width, "little", signed=True).ljust(8, b"\xEE")
            slots += struct.pack("<I", kind) + raw
    body = struct.pack("<IIIIIIIIII", number, line, f_off, s_off, 0, msg_set, msg_num, c_off, d_off,
                       len(args))
    return body + bytes(slots) + bytes(strings)
