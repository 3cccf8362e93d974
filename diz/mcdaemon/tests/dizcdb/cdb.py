"""mc.cdb: little-endian 32-bit words. Header (80 bytes): 0 the bytes after word 0;
4 the checksum, the exclusive-or of words 0, 2 and 3 and of the (word 0 - 20) / 4 words
from byte 24; 8 and 12 words 2 and 3; 16, 20 time of assembly (s, us); 24 section count;
28 u16 highest manager id; 30 u16 highest class id; 32-79 not read. Section table: from
byte 80, 16-byte entries {type, offset from the file start, length, 0}. Section types:
3 manager, 4 observation class, 5 class, 6 class-to-manager map, 7 class hash (not read
by the daemon). Offsets inside a section count from its start; 0xFFFFFFFF is none.

build(desc) lays a description out as the class assembler does (the managers, then per
class its class, observation class and map sections, back to back); build_inputs(desc)
writes the assembler's inputs for it; read(bytes) gives one back.
The version of a database is "%d,%d,%d" of header words 0, 1 and 3 (signed)."""
import struct

from .layout import NONE32, TYPE_NAMES, Area, CdbError, apply_overrides, cstring, data_type, flags, need, u16, u32
from .values import read_slot, slot, text

RSRC_MGR, VAR_CLASS, CLASS, CMMAP, CLASS_HASH = 3, 4, 5, 6, 7

CLASS_PROPS = {
    "MC_RSRC_CLASS_RESERVED": 1, "MC_RSRC_CLASS_HAS_RSRC_INSTS": 2, "MC_RSRC_CLASS_HAS_CTRL_INTERFACE": 4,
    "MC_RSRC_CLASS_CAN_DEFINE_UNDEFINE": 8, "MC_RSRC_CLASS_INVOKE_PHASE0": 16, "MC_RSRC_CLASS_INVOKE_PHASE1": 32,
    "MC_RSRC_CLASS_PERFMON_SUPPORTED": 64, "MC_RSRC_CLASS_HAS_CONSTRAINTS": 128,
    "MC_RSRC_CLASS_DIZ_ELECTS_COORD": 256, "MC_RSRC_CLASS_MTYPE_SUBDIVIDED": 8192,
    "MC_RSRC_CLASS_MTYPE_CENTRALIZED": 16384, "MC_RSRC_CLASS_MTYPE_GLOBALIZED": 32768,
}
PATTR_PROPS = {
    "MC_RSRC_PATTR_READ_ONLY": 1, "MC_RSRC_PATTR_REQD_FOR_DEFINE": 2, "MC_RSRC_PATTR_INVAL_FOR_DEFINE": 4,
    "MC_RSRC_PATTR_OPTION_FOR_DEFINE": 8, "MC_RSRC_PATTR_SELECTABLE": 16, "MC_RSRC_PATTR_PUBLIC": 32,
}
VAR_TYPES = {"DIZ_COUNTER": 0, "DIZ_QUANTITY": 1, "DIZ_STATE": 2, "DIZ_QUANTUM": 3}
VAR_TYPE_NAMES = {v: k for k, v in VAR_TYPES.items()}
ARGS = ("define", "undefine", "online", "offline", "reset")  # usages 9 to 13
LEVELS = (("class_pattrs", 24, 168, 72), ("class_dattrs", 32, 170, 136), ("pattrs", 40, 172, 72),
          ("dattrs", 48, 174, 136))
PATTR, DATTR, ACTION, ERROR, SD_ELEMENT, VV_ENTRY, CLASS_FIXED = 72, 136, 56, 48, 32, 24, 224


def version(b: bytes) -> str:
    """What resmond writes into mc.cdb_vers, before its newline (at most 31 characters)."""
    w0, w1, _, w3 = struct.unpack_from("<iiii", b, 0)
    return f"{w0},{w1},{w3}"[:31]


def checksum(b) -> int:
    size = u32(b, 0)
    x = size ^ u32(b, 8) ^ u32(b, 12)
    for i in range((size - 20) // 4):
        x ^= u32(b, 24 + 4 * i)
    return x


# ---- writing ---------------------------------------------------------------------------

class ClassWriter:
    """One class section: the 224-byte fixed part, the definition arrays, then the
    variety, further data, structured data and valid value areas and the string area,
    which runs to the end."""

    def __init__(self, c: dict):
        self.c = c
        self.strings, self.texts = Area(), {}
        self.varieties, self.sd, self.vv = Area(), Area(), Area()

    def text(self, s):
        return NONE32 if s is None else text(s, self.strings, self.texts)

    def slot(self, t, v):
        return slot(t, v, self.strings, self.texts)

    def variety_list(self, v):
        if not v:
            return NONE32
        return self.varieties.add(struct.pack("<II", 0, len(v)) + b"".join(struct.pack("<II", a, b) for a, b in v))

    def valid_values(self, values, t):
        """{u32 0, u32 count, 24-byte entries: a value of the base type, 16 bytes more}."""
        if values is None:
            return NONE32
        bt = t - 11 if 13 <= t <= 22 else t
        body = bytearray(struct.pack("<II", 0, len(values)))
        for e in values:
            e = e if isinstance(e, dict) and "value" in e else {"value": e}
            rest = bytearray(16)
            apply_overrides(rest, e.get("override"), -8)
            body += self.slot(bt, e["value"]) + rest
        return self.vv.add(bytes(body))

    def sd_def(self, elements):
        """{u32 0, u32 count, 32-byte elements: 0 name, 8 type, 16 valid values, 28 flag}."""
        if elements is None:
            return NONE32
        body = bytearray(struct.pack("<II", 0, len(elements)))
        for e in elements:
            t = data_type(e["type"])
            has = e.get("valid_values") is not None
            rec = bytearray(struct.pack("<II II II II", self.text(e["name"]), 0, t, 0,
                                        self.valid_values(e.get("valid_values"), t) if has else NONE32, 0, 0,
                                        1 if has else 0))
            apply_overrides(rec, e.get("override"))
            body += rec
        return self.sd.add(bytes(body))

    def pattr(self, a, i):
        t = data_type(a["type"])
        rec = bytearray(PATTR)
        struct.pack_into("<II II HHHH", rec, 0, 0, flags(a.get("properties"), PATTR_PROPS), self.text(a["name"]), 0,
                         a.get("descr_msg", 0), a.get("display_msg", 0), a.get("group_msg", 0), a.get("group_id", 0))
        rec[24:32] = self.slot(t, a.get("default"))
        struct.pack_into("<II II II II", rec, 32, a.get("id", i), t, self.variety_list(a.get("varieties")), 0,
                         self.valid_values(a.get("valid_values"), t), 0, self.sd_def(a.get("sd")), 0)
        apply_overrides(rec, a.get("override"))
        return rec

    def dattr(self, a, i):
        t = data_type(a["type"])
        vt = a.get("var_type", 2)
        vt = VAR_TYPES[vt] if isinstance(vt, str) else int(vt)
        rec = bytearray(DATTR)
        struct.pack_into("<II", rec, 8, self.text(a["name"]), 0)
        rec[32:40] = self.slot(t, a.get("value"))
        for at, v in ((56, self.variety_list(a.get("varieties"))), (64, self.valid_values(a.get("valid_values"), t)),
                      (72, self.sd_def(a.get("sd"))), (80, self.text(a.get("expression"))),
                      (88, self.text(a.get("rearm")))):
            struct.pack_into("<II", rec, at, v, 0)
        struct.pack_into("<II", rec, 104, t, vt)
        struct.pack_into("<I", rec, 120, a.get("index", i))
        apply_overrides(rec, a.get("override"))
        return rec

    def action(self, a, _):
        rec = bytearray(ACTION)
        struct.pack_into("<I", rec, 20, a.get("permissions", 0))
        for at, v in ((24, self.text(a["name"])), (32, self.variety_list(a.get("varieties"))),
                      (40, self.sd_def(a.get("input"))), (48, self.sd_def(a.get("response")))):
            struct.pack_into("<II", rec, at, v, 0)
        apply_overrides(rec, a.get("override"))
        return rec

    def error(self, a, _):
        rec = bytearray(ERROR)
        for at, v in ((16, self.text(a["name"])), (24, self.variety_list(a.get("varieties"))),
                      (32, self.sd_def(a.get("input")))):
            struct.pack_into("<II", rec, at, v, 0)
        apply_overrides(rec, a.get("override"))
        return rec

    def build(self, class_ids: dict) -> bytes:
        c = self.c
        fixed = bytearray(CLASS_FIXED)
        arrays = Area()
        arrays.b += bytes(CLASS_FIXED)

        def put_array(name, records, slot_at, count_at):
            struct.pack_into("<II", fixed, slot_at, arrays.add(b"".join(records)) if records else NONE32, 0)
            if count_at is not None:
                struct.pack_into("<H", fixed, count_at, len(records))

        def put(at, v):
            struct.pack_into("<II", fixed, at, v, 0)

        struct.pack_into("<I", fixed, 4, flags(c.get("properties"), CLASS_PROPS))
        put(8, self.text(c["name"]))
        put(16, self.text(c.get("second_name")))
        for i, use in enumerate(ARGS):
            put(56 + 8 * i, self.sd_def((c.get("args") or {}).get(use)))
        for name, slot_at, count_at, _size in LEVELS:
            make = self.pattr if name.endswith("pattrs") else self.dattr
            put_array(name, [make(a, i) for i, a in enumerate(c.get(name, []))], slot_at, count_at)
        put_array("class_actions", [self.action(a, i) for i, a in enumerate(c.get("class_actions", []))], 96, 176)
        put_array("actions", [self.action(a, i) for i, a in enumerate(c.get("actions", []))], 104, 178)
        put_array("errors", [self.error(a, i) for i, a in enumerate(c.get("errors", []))], 112, 180)
        put_array("entries8", [bytes.fromhex(e) for e in c.get("entries8", [])], 120, 182)
        further = bytes.fromhex(c.get("further", ""))
        # The areas behind the arrays, each on 8 bytes; an empty one has no offset.
        for slot_at, size_at, area in ((128, 184, self.varieties.b), (136, 188, further), (144, 192, self.sd.b),
                                       (152, 196, self.vv.b)):
            put(slot_at, arrays.add(bytes(area)) if area else NONE32)
            struct.pack_into("<I", fixed, size_at, len(area))
        put(160, arrays.add(bytes(self.strings.b)))
        locator = c.get("locator")
        if isinstance(locator, str):
            names = [a["name"] for a in c.get("pattrs", [])]
            if locator not in names:
                raise CdbError(f"class {c['name']}: no resource attribute {locator} for the locator")
            locator = names.index(locator)
        struct.pack_into("<HHHH", fixed, 208, class_ids[c["name"]], c.get("descr_msg", 0), c.get("display_msg", 0),
                         0xFFFF if locator is None else locator)
        out = bytearray(arrays.b)
        out[:CLASS_FIXED] = fixed
        apply_overrides(out, c.get("override"))
        return bytes(out)


def manager_section(m: dict) -> bytes:
    """0 the control block's first word, 4 u16 id, 8 name offset from byte 24, 24 the name."""
    b = bytearray(struct.pack("<IHHI12x", m.get("cbid", 0), m["id"], 0, 0)) + m["name"].encode() + b"\0"
    apply_overrides(b, m.get("override"))
    return bytes(b)


def var_class_section(v: dict, classes: dict) -> bytes:
    """4 u16 observation and 6 u16 reporting interval (s), 8 name and 16 compatibility name
    (offsets from byte 40), 24 reference count, 28 string size; 40 the strings, then the
    references {u16 index, bit 15 a class attribute; u16 class id}."""
    strings, texts = Area(), {}
    name = text(v["name"], strings, texts)
    compat = NONE32 if v.get("compat") is None else text(v["compat"], strings, texts)
    strings.b += bytes(len(strings.b) % 4 and 4 - len(strings.b) % 4)
    refs = []
    for r in v.get("attrs", []):
        if isinstance(r, int):
            refs.append(r)
            continue
        c = classes[r["class"]]
        level = r.get("level", "resource")
        attrs = [a["name"] for a in c.get("class_dattrs" if level == "class" else "dattrs", [])]
        if r["attr"] not in attrs:
            raise CdbError(f"observation class {v['name']}: no dynamic attribute {r['attr']}")
        refs.append(c["id"] << 16 | attrs.index(r["attr"]) | (0x8000 if level == "class" else 0))
    head = bytearray(struct.pack("<IHH II II II 8x", 0, v.get("observe", 0), v.get("report", 0), name, 0, compat, 0,
                                 len(refs), len(strings.b)))
    out = head + strings.b + b"".join(struct.pack("<I", r) for r in refs)
    apply_overrides(out, v.get("override"))
    return bytes(out)


def map_section(m: dict, class_ids: dict, rm_ids: dict) -> bytes:
    """4 u16 class id, 6 u16 manager id, 8 string area offset, 16 catalog name offset in
    it, 24 u16 message set, 26 u16 first and 28 u16 last class key; the strings from 32."""
    cls = class_ids[m["class"]] if isinstance(m["class"], str) else m["class"]
    rm = rm_ids[m["manager"]] if isinstance(m["manager"], str) else m["manager"]
    catalog = m.get("catalog")
    b = bytearray(struct.pack("<I HH II II HHH 2x", 0, cls, rm, 32, 0, 0 if catalog is not None else NONE32, 0,
                              m.get("set", 1), m.get("first_key", 0), m.get("last_key", 0)))
    if catalog is not None:
        b += catalog.encode() + b"\0"
    apply_overrides(b, m.get("override"))
    return bytes(b)


def manager_order(desc: dict) -> list:
    """The managers in the assembler's order: first those the maps name, as the classes
    first name them, then the rest; each without an "id" is numbered by that order."""
    managers = desc.get("managers", [])
    named = []
    for c in desc.get("classes", []):
        for m in desc.get("maps", []):
            if m["class"] in (c["name"], c.get("id")) and isinstance(m["manager"], str):
                named += [r for r in managers if r["name"] == m["manager"] and r not in named]
    ordered = named + [m for m in managers if m not in named]
    return [dict(m, id=m.get("id", i)) for i, m in enumerate(ordered)]


def owner(desc: dict, item: dict, key: str):
    """The class (its name) a map or an observation class belongs to, or None."""
    classes = desc.get("classes", [])
    if key == "map":
        ref = item["class"]
    else:
        refs = item.get("attrs", [])
        if not refs:
            return None
        ref = refs[0]["class"] if isinstance(refs[0], dict) else refs[0] >> 16
    for c in classes:
        if ref in (c["name"], c.get("id")):
            return c["name"]
    return None


def class_groups(desc: dict):
    """The sections in the assembler's order: the managers, then per class its class
    section, its observation classes and its map; what belongs to no class last. Yields
    (class name or None, [(type, bytes)]) after the managers' group (None)."""
    managers = manager_order(desc)
    classes = desc.get("classes", [])
    rm_ids = {m["name"]: m["id"] for m in managers}
    class_ids = {c["name"]: c["id"] for c in classes}
    by_name = {c["name"]: c for c in classes}
    groups = [(None, [(RSRC_MGR, manager_section(m)) for m in managers])]
    rest_v = list(desc.get("var_classes", []))
    rest_m = list(desc.get("maps", []))
    for c in classes:
        g = [(CLASS, ClassWriter(c).build(class_ids))]
        for v in [v for v in rest_v if owner(desc, v, "var") == c["name"]]:
            g.append((VAR_CLASS, var_class_section(v, by_name)))
            rest_v.remove(v)
        mine = [m for m in rest_m if owner(desc, m, "map") == c["name"]][:1]
        for m in mine:
            g.append((CMMAP, map_section(m, class_ids, rm_ids)))
            rest_m.remove(m)
        groups.append((c["name"], g, mine[0] if mine else None))
    tail = [(VAR_CLASS, var_class_section(v, by_name)) for v in rest_v]
    tail += [(CMMAP, map_section(m, class_ids, rm_ids)) for m in rest_m]
    tail += [(s["type"], bytes.fromhex(s.get("hex", ""))) for s in desc.get("extra_sections", [])]
    return managers, groups, tail


def lay_out(sections, h: dict, max_rm: int, max_class: int, word0_rule: str = "output") -> bytes:
    body = Area()
    body.b += bytes(80 + 16 * len(sections))
    table = []
    for t, data in sections:
        table.append((t, body.add(data, 1), len(data)))
    out = body.b
    for i, (t, at, n) in enumerate(table):
        struct.pack_into("<IIII", out, 80 + 16 * i, t, at, n, 0)
    sec, usec = h.get("time", [0, 0])
    struct.pack_into("<IIIIIIIHH", out, 0, len(out) - 4, 0, h.get("word2", 0), h.get("word3", 0), sec, usec,
                     len(sections), max_rm, max_class)
    apply_overrides(out, h.get("override"))
    rule = checksum if word0_rule == "output" else input_checksum
    struct.pack_into("<I", out, 4, h["checksum"] if "checksum" in h else rule(out))
    return bytes(out)


def build(desc: dict) -> bytes:
    """The database in the assembler's layout: managers, then per class its class,
    observation class and map sections, back to back."""
    managers, groups, tail = class_groups(desc)
    sections = list(groups[0][1])
    for _name, g, _m in groups[1:]:
        sections += g
    sections += tail
    h = desc.get("header", {})
    max_rm = h.get("max_rm_id", max((m["id"] for m in managers), default=0))
    max_class = h.get("max_class_id", max((c["id"] for c in desc.get("classes", [])), default=0))
    return lay_out(sections, h, max_rm, max_class)


FMT1 = 0x666D7431


def input_checksum(b) -> int:
    """The rule an assembler input is checked by: word 0 and the (word 0 - 4) / 4 words from
    byte 8, every word but the checksum."""
    size = u32(b, 0)
    x = size
    for i in range((size - 4) // 4):
        x ^= u32(b, 8 + 4 * i)
    return x


def build_inputs(desc: dict):
    """The class assembler's inputs for the description: one per class that has a map,
    holding its manager's, class, observation class and map sections (the identifiers
    are the assembler's to write), and the class id map. Returns ([(file name, bytes)],
    map text, [names of the classes left out: no map])."""
    managers, groups, _tail = class_groups(desc)
    by_rm = {m["name"]: m for m in managers}
    by_rm_id = {m["id"]: m for m in managers}
    files, lines, left = [], ["# class id map written by dizcdb mkcdef"], []
    h = desc.get("header", {})
    for i, (name, g, m) in enumerate(groups[1:]):
        if m is None:
            left.append(name)
            continue
        rm = by_rm[m["manager"]] if isinstance(m["manager"], str) else by_rm_id[m["manager"]]
        sections = [(RSRC_MGR, manager_section(dict(rm, id=0)))] + g
        ih = {"word2": FMT1, "word3": 0, "time": h.get("time", [0, 0])}
        files.append((f"{i:04d}-{name}.cdef", lay_out(sections, ih, 0, 0, "input")))
        cid = next(c["id"] for c in desc["classes"] if c["name"] == name)
        lines.append(f"{name}\t{cid}")
    return files, "\n".join(lines) + "\n", left


# ---- reading ---------------------------------------------------------------------------

def sub(b: bytes, at: int, n: int) -> bytes:
    need(b, at, n)
    return b[at:at + n]


class ClassReader:
    def __init__(self, s: bytes):
        self.s = s
        off = u32(s, 160)
        self.strings = b"" if off == NONE32 else sub(s, off, len(s) - off) if off <= len(s) else sub(s, off, 0)
        self.varieties = self.area(128, 184)
        self.sd = self.area(144, 192)
        self.vv = self.area(152, 196)

    def area(self, slot_at, size_at):
        off = u32(self.s, slot_at)
        return b"" if off == NONE32 else sub(self.s, off, u32(self.s, size_at))

    def text(self, off):
        return None if off == NONE32 else cstring(self.strings, off)

    def variety_list(self, off):
        if off == NONE32:
            return None
        n = u32(self.varieties, off + 4)
        return [list(struct.unpack_from("<II", sub(self.varieties, off + 8 + 8 * i, 8))) for i in range(n)]

    def valid_values(self, off, t):
        if off == NONE32:
            return None
        bt = t - 11 if 13 <= t <= 22 else t
        n = u32(self.vv, off + 4)
        return [read_slot(bt, sub(self.vv, off + 8 + 24 * i, 8), self.strings) for i in range(n)]

    def sd_def(self, off):
        if off == NONE32:
            return None
        n = u32(self.sd, off + 4)
        out = []
        for i in range(n):
            e = sub(self.sd, off + 8 + 32 * i, 32)
            t = u32(e, 8)
            item = {"name": self.text(u32(e, 0)), "type": TYPE_NAMES.get(t, t)}
            if u32(e, 28) == 1:
                item["valid_values"] = self.valid_values(u32(e, 16), t)
            out.append(item)
        return out

    def records(self, slot_at, count_at, size):
        n = u16(self.s, count_at)
        if n == 0:
            return []
        off = u32(self.s, slot_at)
        return [sub(self.s, off + size * i, size) for i in range(n)]

    def read(self) -> dict:
        s = self.s
        c = {"id": u16(s, 208), "name": self.text(u32(s, 8)), "properties": u32(s, 4),
             "descr_msg": u16(s, 210), "display_msg": u16(s, 212)}
        second = self.text(u32(s, 16))
        if second is not None:
            c["second_name"] = second
        for name, slot_at, count_at, size in LEVELS:
            c[name] = [self.pattr(r) if size == PATTR else self.dattr(r) for r in self.records(slot_at, count_at, size)]
        c["class_actions"] = [self.action(r) for r in self.records(96, 176, ACTION)]
        c["actions"] = [self.action(r) for r in self.records(104, 178, ACTION)]
        c["errors"] = [self.error(r) for r in self.records(112, 180, ERROR)]
        args = {use: self.sd_def(u32(s, 56 + 8 * i)) for i, use in enumerate(ARGS)}
        c["args"] = {k: v for k, v in args.items() if v is not None}
        loc = u16(s, 214)
        c["locator"] = None if loc == 0xFFFF else c["pattrs"][loc]["name"] if loc < len(c["pattrs"]) else loc
        c["entries8"] = [r.hex() for r in self.records(120, 182, 8)]
        further = self.area(136, 188)
        if further:
            c["further"] = further.hex()
        return c

    def pattr(self, r):
        t = u32(r, 36)
        return {"name": self.text(u32(r, 8)), "type": TYPE_NAMES.get(t, t), "properties": u32(r, 4),
                "descr_msg": u16(r, 16), "display_msg": u16(r, 18), "group_msg": u16(r, 20), "group_id": u16(r, 22),
                "default": read_slot(t, r[24:32], self.strings), "id": u32(r, 32),
                "varieties": self.variety_list(u32(r, 40)), "valid_values": self.valid_values(u32(r, 48), t),
                "sd": self.sd_def(u32(r, 56))}

    def dattr(self, r):
        t = u32(r, 104)
        vt = u32(r, 108)
        return {"name": self.text(u32(r, 8)), "type": TYPE_NAMES.get(t, t), "var_type": VAR_TYPE_NAMES.get(vt, vt),
                "value": read_slot(t, r[32:40], self.strings), "varieties": self.variety_list(u32(r, 56)),
                "valid_values": self.valid_values(u32(r, 64), t), "sd": self.sd_def(u32(r, 72)),
                "expression": self.text(u32(r, 80)), "rearm": self.text(u32(r, 88)), "index": u32(r, 120)}

    def action(self, r):
        return {"name": self.text(u32(r, 24)), "permissions": u32(r, 20), "varieties": self.variety_list(u32(r, 32)),
                "input": self.sd_def(u32(r, 40)), "response": self.sd_def(u32(r, 48))}

    def error(self, r):
        return {"name": self.text(u32(r, 16)), "varieties": self.variety_list(u32(r, 24)),
                "input": self.sd_def(u32(r, 32))}


def read(b: bytes) -> dict:
    need(b, 0, 80)
    size = u32(b, 0)
    if size + 4 < 80 or size + 4 > len(b):
        raise CdbError(f"size word {size} for {len(b)} bytes")
    f = b[:size + 4]
    words = struct.unpack_from("<7I", f, 0)
    out = {"header": {"size": words[0], "checksum": words[1], "checksum_ok": checksum(f) == words[1],
                      "word2": words[2], "word3": words[3], "time": [words[4], words[5]],
                      "max_rm_id": u16(f, 28), "max_class_id": u16(f, 30)},
           "version": version(f), "sections": [], "managers": [], "classes": [], "var_classes": [], "maps": []}
    names = {}
    for i in range(words[6]):
        t, at, n, _ = struct.unpack_from("<IIII", sub(f, 80 + 16 * i, 16))
        out["sections"].append({"type": t, "offset": at, "length": n})
        s = sub(f, at, n)
        if t == RSRC_MGR:
            out["managers"].append({"id": u16(s, 4), "cbid": u32(s, 0), "name": cstring(sub(s, 24, len(s) - 24),
                                                                                          u32(s, 8))})
        elif t == CLASS:
            c = ClassReader(s).read()
            names[c["id"]] = c
            out["classes"].append(c)
    for sec in out["sections"]:
        s = sub(f, sec["offset"], sec["length"])
        if sec["type"] == VAR_CLASS:
            out["var_classes"].append(read_var_class(s, names))
        elif sec["type"] == CMMAP:
            out["maps"].append(read_map(s))
    return out


def read_var_class(s: bytes, classes: dict) -> dict:
    n, size = u32(s, 24), u32(s, 28)
    strings = sub(s, 40, size)
    compat = u32(s, 16)
    refs = []
    for i in range(n):
        r = u32(s, 40 + size + 4 * i)
        c = classes.get(r >> 16)
        level = "class" if r & 0x8000 else "resource"
        attrs = (c or {}).get("class_dattrs" if level == "class" else "dattrs", [])
        idx = r & 0x7FFF
        refs.append({"class": c["name"], "attr": attrs[idx]["name"], "level": level} if idx < len(attrs) else r)
    return {"name": cstring(strings, u32(s, 8)), "compat": None if compat == NONE32 else cstring(strings, compat),
            "observe": u16(s, 4), "report": u16(s, 6), "attrs": refs}


def read_map(s: bytes) -> dict:
    area, cat = u32(s, 8), u32(s, 16)
    catalog = None
    if area != NONE32 and cat != NONE32:
        catalog = cstring(sub(s, area, len(s) - area), cat)
    return {"class": u16(s, 4), "manager": u16(s, 6), "catalog": catalog, "set": u16(s, 24),
            "first_key": u16(s, 26), "last_key": u16(s, 28)}
