#!/usr/bin/env python3
"""Writes the seeds of resmond_files_fuzz into corpus/files: byte 0 the file kind (0 a
class database written by dizcdb, 1 a definition file, 2 an access control file, 3 a
key file line, 4 a node table written by dizcdb after its type byte), then the file."""
import json
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "tests"))
from dizcdb import cdb, tables  # noqa: E402

out = os.path.join(here, "corpus", "files")
os.makedirs(out, exist_ok=True)

with open(os.path.join(here, "..", "tests", "cdb", "test.json")) as f:
    test = json.load(f)
rich = json.loads(json.dumps(test))
rich["classes"][1]["pattrs"] += [
    {"name": "Bin", "type": "ZT_BINARY_PTR", "default": {"hex": "00ff10"}},
    {"name": "Hdl", "type": "ZT_RSRC_HANDLE_PTR", "default": [0xFFFF2002, 1, 2, 3, 4]},
    {"name": "Sd", "type": "ZT_SD_PTR", "default": [{"type": "ZT_CHAR_PTR", "value": "x"},
                                                    {"type": "ZT_INT64_ARRAY", "value": [1, 2]}]},
    {"name": "Strs", "type": "ZT_CHAR_PTR_ARRAY", "default": ["a", None], "valid_values": ["a", "b"],
     "varieties": [[1, 3]]},
    {"name": "Sds", "type": "ZT_SD_PTR_ARRAY", "default": [[{"type": "ZT_UINT32", "value": 7}]]},
    {"name": "Sbs", "type": "ZT_SBS_PTR", "default": {"hex": "0102"}},
]
rich["classes"][1]["class_dattrs"] = [{"name": "C", "type": "ZT_INT32", "var_type": "DIZ_QUANTITY",
                                       "expression": "C > 1", "rearm": "C < 1"}]
rich["classes"][1]["errors"] = [{"name": "E", "input": [{"name": "f", "type": "ZT_CHAR_PTR",
                                                         "valid_values": ["v"]}]}]
rich["classes"][1]["args"] = {"define": [{"name": "o", "type": "ZT_INT32"}]}
rich["classes"][1]["entries8"] = ["0001020304050607"]
rich["classes"][1]["further"] = "abcdef"
rich["var_classes"].append({"name": "ClassObs", "compat": "old", "observe": 5, "report": 10,
                            "attrs": [{"class": "OrphanClass", "attr": "C", "level": "class"}]})
rich["extra_sections"] = [{"type": 7, "hex": "00" * 16}]

seeds = {
    "cdb_test": b"\0" + cdb.build(test),
    "cdb_rich": b"\0" + cdb.build(rich),
    "cdb_empty": b"\0" + cdb.build({}),
    "def_testrm": b"\1ResourceManager\n\tClassKey=1\n\tStartCommand=/usr/lib/zt-test/testrm\n"
                  b"\tStopCommand=/bin/true\n\tStartTime=30\n",
    "def_everything": b"\1# comment\nResourceManager // stanza\n    ClassKey=0x10\n"
                      b"\tStartCommand=\"/bin/a b \\\"c\\\" //d\"\n\tStopCommand=a//b\n\tStartTime=010\n"
                      b"\tProperties=MkDirs,AutoStart,ReqClCfgStat\n\tUserName=ro\\\\ot\n\tStartCondition=/x\n",
    "def_errors": b"\1ResourceManager\n ClassKey =1\n",
    "acl_rows": b"\2# the lists\nTestClass // its own\n user1@host1 * r\n * R q\n none:bob C s\n"
                b"OTHER\n host:h1 * l\nDEFAULT\n \"root@LOCALHOST\" * rw\n LOCALHOST * r\nElsewhere\n x R a\n",
    "acl_errors": b"\2DEFAULT\r\n root * rr\r\nDEFAULT\n",
    "key_segment": b"\3" + b"32769 131072\n",
    "key_size_only": b"\3" + b"-1 65536\n",
}

def table(t, entries):
    return b"\4" + bytes([t]) + tables.build({"type": t, "seq": 2, "entries": entries})


nodes = [{"node_id": "0x0123456789abcdef", "node_number": 0, "key_token": "k1", "names": ["n1", "n1.x"],
          "ips": ["10.0.0.1", "10.0.0.2"], "seq": 1},
         {"node_id": "0x00000000000000b2", "node_number": 5, "key_token": "k2", "names": ["n2", "n1"],
          "ips": ["10.0.0.3"], "seq": 3}]
seeds.update({
    "table_managed": table(1, nodes),
    "table_groups": table(2, [{"name": "g1", "members": ["n1", "n2"], "seq": 1}, {"name": "g2", "members": []}]),
    "table_mcp": table(3, [{"node_id": "0x0123456789abcdef", "node_number": 2, "key_token": "k", "mn_name": "me",
                            "ips": ["10.0.0.9"], "seq": 1}]),
    "table_peer": table(4, [{"node_id": n["node_id"], "node_number": n["node_number"], "names": n["names"],
                             "seq": n["seq"]} for n in nodes]),
    "table_empty": table(1, []),
})
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
