"""The daemon's node table files (ztdiz.mntbl type 1, ztdiz.ngntbl 2, ztdiz.mcptbl 3,
ztdiz.srcntbl 4), little-endian u32 words. Header (80 bytes): 0 file size; 4 checksum,
the exclusive-or of word 0 and of every word from word 2 to the end; 8 table sequence
number; 12 table type; 16 not read; 20 entries offset (80); 24 entries size; 28 entry
count; 32, 36, 40 string-pointer area offset, size (4 per element), element count;
44, 48, 52 IP area offset, size (4 per address), count; 56 string area offset; 60 its
size rounded up to 4; 64-79 zero. Then the entries, the string-pointer area (u32
offsets into the string area), the IP area (IPv4 addresses in network order) and the
string area. Offsets inside entries count from the start of the area they point into;
an empty list or a missing string is 0xFFFFFFFF.

Entries (JSON keys in brackets):
  type 1, 48 bytes: 0 u64 node id [node_id], 8 u32 [word8], 12 u32 table type,
    16 u16 node number [node_number], 18 u16 [w18], 20 u16 [w20], 24 key token [key_token],
    28 node name list [names], 32 IP list [ips], 36 sequence number [seq], 40 u16 name
    count, 42 u16 IP count, 44 u16 flags [flags]
  type 2, 16 bytes: 0 group name [name], 4 member name list [members], 8 sequence number
    [seq], 12 u16 member count, 14 u16 flags [flags]
  type 3, 44 bytes: as type 1 to 27, 28 this node's name at the server [mn_name],
    32 IP list [ips], 36 [seq], 40 u16 IP count, 42 u16 [flags]
  type 4, 36 bytes: as type 1 to 23, 24 node name list [names], 28 [seq], 32 u16 name
    count, 34 u16 [flags]"""
import ipaddress
import struct

from .layout import NONE32, CdbError, cstring, need, u16, u32

SIZES = {1: 48, 2: 16, 3: 44, 4: 36}


def checksum(b) -> int:
    x = u32(b, 0)
    for at in range(8, len(b) // 4 * 4, 4):
        x ^= u32(b, at)
    return x


def node_id(v) -> int:
    return int(v, 0) if isinstance(v, str) else int(v)


def build(desc: dict) -> bytes:
    t = int(desc["type"])
    if t not in SIZES:
        raise CdbError(f"table type {t}")
    strings, texts, pointers, ips = bytearray(), {}, [], []

    def text(s):
        if s is None:
            return NONE32
        if s not in texts:
            texts[s] = len(strings)
            strings.extend(s.encode() + b"\0")
        return texts[s]

    def name_list(names):
        if not names:
            return NONE32
        at = 4 * len(pointers)
        pointers.extend(text(n) for n in names)
        return at

    def ip_list(addrs):
        if not addrs:
            return NONE32
        at = 4 * len(ips)
        ips.extend(int(ipaddress.IPv4Address(a)) for a in addrs)
        return at

    entries = bytearray()
    for e in desc.get("entries", []):
        if t == 2:
            members = e.get("members", [])
            rec = struct.pack("<IIIHH", text(e["name"]), name_list(members), e.get("seq", 0), len(members),
                              e.get("flags", 0))
        else:
            head = struct.pack("<QIIHHH2x", node_id(e["node_id"]), e.get("word8", 0), t, e.get("node_number", 0),
                               e.get("w18", 0), e.get("w20", 0))
            names, addrs = e.get("names", []), e.get("ips", [])
            if t == 1:
                rec = head + struct.pack("<IIIIHHH2x", text(e.get("key_token")), name_list(names), ip_list(addrs),
                                         e.get("seq", 0), len(names), len(addrs), e.get("flags", 0))
            elif t == 3:
                rec = head + struct.pack("<IIIIHH", text(e.get("key_token")), text(e.get("mn_name")), ip_list(addrs),
                                         e.get("seq", 0), len(addrs), e.get("flags", 0))
            else:
                rec = head + struct.pack("<IIHH", name_list(names), e.get("seq", 0), len(names), e.get("flags", 0))
        assert len(rec) == SIZES[t]
        entries += rec
    strings += bytes(-len(strings) % 4)
    ptr_area = b"".join(struct.pack("<I", p) for p in pointers)
    ip_area = b"".join(struct.pack(">I", a) for a in ips)
    at_ptr = 80 + len(entries)
    at_ip = at_ptr + len(ptr_area)
    at_str = at_ip + len(ip_area)
    out = bytearray(80) + entries + ptr_area + ip_area + strings
    struct.pack_into("<16I", out, 0, len(out), 0, desc.get("seq", 0), t, desc.get("word4", 0), 80, len(entries),
                     len(desc.get("entries", [])), at_ptr, len(ptr_area), len(pointers), at_ip, len(ip_area), len(ips),
                     at_str, len(strings))
    struct.pack_into("<I", out, 4, desc["checksum"] if "checksum" in desc else checksum(out))
    return bytes(out)


def read(b: bytes) -> dict:
    need(b, 0, 80)
    w = struct.unpack_from("<16I", b, 0)
    if w[0] != len(b):
        raise CdbError(f"size word {w[0]} for {len(b)} bytes")
    t = w[3]
    if t not in SIZES:
        raise CdbError(f"table type {t}")
    size = SIZES[t]
    need(b, w[5], size * w[7])
    need(b, w[8], 4 * w[10])
    need(b, w[11], 4 * w[13])
    need(b, w[14], w[15])
    strings = b[w[14]:w[14] + w[15]]

    def text(off):
        return None if off == NONE32 else cstring(strings, off)

    def name_list(off, n):
        if off == NONE32 or n == 0:
            return []
        need(b, w[8] + off, 4 * n)
        if off + 4 * n > 4 * w[10]:
            raise CdbError("name list outside the string-pointer area")
        return [text(u32(b, w[8] + off + 4 * i)) for i in range(n)]

    def ip_list(off, n):
        if off == NONE32 or n == 0:
            return []
        if off + 4 * n > 4 * w[13]:
            raise CdbError("address list outside the IP area")
        return [str(ipaddress.IPv4Address(b[w[11] + off + 4 * i:w[11] + off + 4 * i + 4])) for i in range(n)]

    entries = []
    for i in range(w[7]):
        e = b[w[5] + size * i:w[5] + size * (i + 1)]
        if t == 2:
            entries.append({"name": text(u32(e, 0)), "members": name_list(u32(e, 4), u16(e, 12)), "seq": u32(e, 8),
                            "flags": u16(e, 14)})
            continue
        out = {"node_id": f"0x{struct.unpack_from('<Q', e)[0]:016x}", "word8": u32(e, 8), "table_type": u32(e, 12),
               "node_number": u16(e, 16), "w18": u16(e, 18), "w20": u16(e, 20)}
        if t == 1:
            out.update(key_token=text(u32(e, 24)), names=name_list(u32(e, 28), u16(e, 40)),
                       ips=ip_list(u32(e, 32), u16(e, 42)), seq=u32(e, 36), flags=u16(e, 44))
        elif t == 3:
            out.update(key_token=text(u32(e, 24)), mn_name=text(u32(e, 28)), ips=ip_list(u32(e, 32), u16(e, 40)),
                       seq=u32(e, 36), flags=u16(e, 42))
        else:
            out.update(names=name_list(u32(e, 24), u16(e, 32)), seq=u32(e, 28), flags=u16(e, 34))
        entries.append(out)
    return {"type": t, "seq": w[2], "word4": w[4], "checksum": w[1], "checksum_ok": checksum(b) == w[1],
            "entries": entries}
