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
