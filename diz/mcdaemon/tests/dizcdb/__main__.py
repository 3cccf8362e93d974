"""dizcdb's command line; run `dizcdb help` for the JSON forms."""
import json
import os
import sys

if __package__ in (None, ""):
    # Started as `python3 .../dizcdb`: the package is the folder this file is in.
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "dizcdb"

from dizcdb import cdb, tables  # noqa: E402
from dizcdb.layout import CdbError  # noqa: E402

USAGE = """usage: dizcdb mkcdb DESC OUT       write the class database OUT from the JSON description DESC
       dizcdb mkcdef DESC DIR MAP    write DESC as the class assembler's inputs: DIR/NNNN-<class>.cdef, one per
                                     class with a map entry (the others are named on standard error), and
                                     the class id map MAP
       dizcdb readcdb CDB            print CDB as a JSON description (with its header and sections)
       dizcdb version CDB            print the version line resmond writes into mc.cdb_vers
       dizcdb mktable DESC OUT       write a node table file OUT from the JSON description DESC
       dizcdb readtable FILE         print a node table file as JSON
       dizcdb help                   the JSON forms
DESC may be "-" for standard input. Exit status: 0, 1 for a description or file that breaks the
layout (the reason on standard error), 2 for a bad command line."""

HELP = """Class database description (mkcdb), one JSON object; every key but the names is optional:

{"header": {"word2": 0, "word3": 1, "time": [sec, usec],
            "max_rm_id": N, "max_class_id": N,      (default: the highest id given)
            "checksum": N,                          (default: computed; give one to write it wrong)
            "override": {...}},
 "managers": [{"id": 1, "name": "TestRM", "cbid": 0, "override": {...}}],
 "classes": [{"id": 1, "name": "TestClass", "second_name": null,
              "properties": ["MC_RSRC_CLASS_HAS_RSRC_INSTS", 8192],   (names or numbers)
              "descr_msg": 1, "display_msg": 2,
              "locator": "NodeIDs",                 (a resource persistent attribute; null: none)
              "class_pattrs": [PATTR], "class_dattrs": [DATTR], "pattrs": [PATTR], "dattrs": [DATTR],
              "class_actions": [ACTION], "actions": [ACTION], "errors": [ERROR],
              "args": {"define": SD, "undefine": SD, "online": SD, "offline": SD, "reset": SD},
              "entries8": ["0011223344556677"], "further": "hex bytes",
              "override": {...}}],                  (offsets from the class section's start)
 "var_classes": [{"name": "TestObs", "compat": null, "observe": 1, "report": 3,
                  "attrs": [{"class": "TestClass", "attr": "Count", "level": "resource"}]}],
                                                    (level "class" for a class attribute; or raw words)
 "maps": [{"class": "TestClass", "manager": "TestRM", "catalog": "x.cat", "set": 1,
           "first_key": 1, "last_key": 1}],         (class and manager by name or id)
 "extra_sections": [{"type": 7, "hex": "..."}]}

PATTR: {"name", "type": "ZT_CHAR_PTR" (or its number), "properties": ["MC_RSRC_PATTR_SELECTABLE"],
        "descr_msg", "display_msg", "group_msg", "group_id", "default": VALUE, "id" (default: its index),
        "varieties": [[first, last]], "valid_values": [VALUE or {"value": VALUE, "override": {...}}],
        "sd": SD, "override": {...}}
DATTR: {"name", "type", "var_type": "DIZ_COUNTER" | "DIZ_QUANTITY" | "DIZ_STATE" | "DIZ_QUANTUM",
        "value": VALUE, "varieties", "valid_values", "sd", "expression", "rearm",
        "index" (default: its index), "override": {...}}
ACTION: {"name", "permissions": N, "varieties", "input": SD, "response": SD, "override": {...}}
ERROR: {"name", "varieties", "input": SD, "override": {...}}
SD (a structured data definition): [{"name", "type", "valid_values": [VALUE], "override": {...}}]
VALUE, by the data type: a number; a text or null (a string); {"hex": "..."} (binary, structured
        byte string); [header, id1, id2, id3, id4] (resource handle); [{"type", "value"}]
        (structured data); a list of element values (arrays); null: no value.
"override": {"u32@8": 99999, "u16@172": 5000, "u8@3": 1, "u64@24": 1, "i32@0": -1}: written over
        the record after layout, at byte offsets from its start (the header: from the file's).

Layout written (the class assembler's): the header, the section table, then the managers (those the
maps name first, in the order the classes name them; a manager without "id" is numbered by that order
from 0), then per class its class section, its observation classes (those whose first reference names
it) and its map, then what belongs to no class and the extra sections, back to back without padding
(the checksum leaves out a last word the file does not fill). mkcdef writes the same sections as one
input per class (its manager's section first, header word 2 'fmt1', the assembler's input checksum),
and the class id map. A class section: its 224-byte fixed
part, the definition arrays (class and resource persistent and dynamic attributes, class and
resource actions, errors, 8-byte entries), then the variety, further data, structured data and
valid value areas (empty ones get no offset) and the string area, last, running to the end.

Node table description (mktable):
{"type": 1 | 2 | 3 | 4, "seq": N, "word4": 0, "checksum": N (default: computed),
 "entries": [...]}
  type 1 (managed nodes):   {"node_id": "0x0123456789abcdef", "node_number": 0, "key_token": "...",
                             "names": ["node2"], "ips": ["10.250.0.2"], "seq": 1, "flags": 0}
  type 2 (node groups):     {"name": "grp", "members": ["node2"], "seq": 1}
  type 3 (control points):  {"node_id", "node_number", "key_token", "mn_name": "...", "ips", "seq"}
  type 4 (peer domain):     {"node_id", "node_number", "names", "seq"}
  (also "word8", "w18", "w20", "flags": the words the daemon does not read or overwrites)"""


def load(path: str) -> dict:
    with (sys.stdin if path == "-" else open(path)) as f:
        return json.load(f)


def write(path: str, data: bytes) -> None:
    tmp = path + ".new"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def read_bytes(path: str) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def main(argv) -> int:
    if len(argv) < 1 or argv[0] in ("-h", "--help"):
        print(USAGE, file=sys.stderr if not argv else sys.stdout)
        return 2 if not argv else 0
    cmd, args = argv[0], argv[1:]
    shapes = {"mkcdb": 2, "mkcdef": 3, "readcdb": 1, "version": 1, "mktable": 2, "readtable": 1, "help": 0}
    if cmd not in shapes or len(args) != shapes[cmd]:
        print(USAGE, file=sys.stderr)
        return 2
    try:
        if cmd == "help":
            print(HELP)
        elif cmd == "mkcdb":
            write(args[1], cdb.build(load(args[0])))
        elif cmd == "mkcdef":
            files, classmap, left = cdb.build_inputs(load(args[0]))
            os.makedirs(args[1], exist_ok=True)
            for name, data in files:
                write(os.path.join(args[1], name), data)
            with open(args[2], "w") as f:
                f.write(classmap)
            for name in left:
                print(f"dizcdb: mkcdef: {name}: no map entry, no input written", file=sys.stderr)
        elif cmd == "readcdb":
            print(json.dumps(cdb.read(read_bytes(args[0])), indent=1))
        elif cmd == "version":
            print(cdb.version(read_bytes(args[0])))
        elif cmd == "mktable":
            write(args[1], tables.build(load(args[0])))
        else:
            print(json.dumps(tables.read(read_bytes(args[0])), indent=1))
    except (CdbError, KeyError, ValueError, OSError, json.JSONDecodeError) as e:
        print(f"dizcdb: {cmd}: {type(e).__name__}: {e}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
