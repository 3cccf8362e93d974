#!/usr/bin/env python3
"""Writes the seed corpora of the daemon's fuzz targets from the independent encoder
(../tests/cas_ref.py): run it from this folder after a change of the formats."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import cas_ref as r  # noqa: E402

ERR = r.errblock(10, "FID", "ztcas.cat", 1, 7, "2651-006 Error on socket operation (%1$s: errno = %2$d).",
                 [("str", "connect()"), ("int", 111), ("longlong", 5), ("double", 0), ("ptr", 0), ("long", 3)])
REQ = r.request(1, "root", "hostb", None)
REP = r.reply(23, ERR, 0x00010202, b"\x01\x02\x04\x07\x08\x0b\x0d\x0e", b"CREDS", b"ann@hosta\0")
CRED = r.creds(0, "hosta", b"\x00" * 64)
ENC = r.encdata(1234567890, "hosta", "ann", "root@hostb", None, 0x00010202, b"K" * 64, None)

slot = struct.pack("<IIii8I8I8I", 5, 5, 0, 0, 112, 128, 0, 0, 0, 0, 0, 0,
                   4, 80, 0, 0, 0, 0, 0, 0, 4, 80, 0, 0, 0, 0, 0, 0)
area = slot + struct.pack("<i", 80) + b"\0" * 12 + bytes(range(80))

corpora = {
    "frame": {
        "acqc": r.frame(r.envelope(r.code("hbas"), r.code("acqc"), REQ)),
        "empty": r.frame(b""),
        "short_envelope": r.frame(b"x" * 35),
        "huge": struct.pack(">I", 0xFFFFFFFF),
        "cut": r.frame(r.envelope(1, 2, b"abc"))[:-2],
    },
    "listen": {
        "acqc_whole": b"\x03" + r.frame(r.envelope(r.code("hbas"), r.code("acqc"), REQ)),
        "byte_by_byte": b"\x00" + r.frame(r.envelope(r.code("cais"), r.code("setu"))),
        "empty": b"\x07" + r.frame(b""),
        "huge": b"\x01" + struct.pack(">I", 0xFFFFFFFF),
        "bound": b"\xff" + struct.pack(">I", 65536) + b"z" * 300,
        "trailing": b"\x10" + r.frame(b"abc") + b"more",
    },
    "xdata": {
        "request": r.envelope(r.code("hbas"), r.code("acqc"), REQ),
        "reply_busy": r.envelope(0, 0, b"", rcode=109),
        "head_only": r.envelope(r.code("cais"), r.code("setu")),
        "body_longer": r.envelope(1, 2, b"abc")[:-1],
    },
    "block": {
        "u32": b"\x00" + r.u32(0xB0A1, 7)[2:],
        "u64": b"\x01" + r.u64(0xCEBA, 1 << 40)[2:],
        "string": b"\x02" + r.text(0xB0A4, "root")[2:],
        "bytes": b"\x03" + r.raw(0xB0A6, b"creds")[2:],
        "errblock": b"\x04" + r.raw(0xB0B5, ERR)[2:],
        "errblock_repeat": b"\x04" + r.raw(0xB0B5, r.u32(0xCEB4, 1) + r.u32(0xCEB4, 2))[2:],
        "errblock_count": b"\x04" + r.raw(0xB0B5, r.u32(0xCEB7, 1) + r.u32(0xCEB8, 1) + r.u32(0xCEB8, 2))[2:],
        "seckey": b"\x05" + r.raw(0xB0B6, r.seckey(0x00010202, b"12345678"))[2:],
    },
    "body": {
        "request": b"\x00" + REQ,
        "request_reordered": b"\x00" + r.text(0xB0A5, "hostb") + r.u32(0xB0A1, 0x6C706172) + r.raw(0xB0A9, b"?"),
        "reply": b"\x01" + REP,
        "reply_empty": b"\x01" + r.reply(0, None, 0, None, None, None),
        "creds": b"\x02" + CRED,
        "encdata": b"\x03" + ENC,
    },
    "config": {
        "defaults": b"TRACE = FALSE\nRQUEUESIZE = 64\nMINTHREADS = 1\nMAXTHREADS = 10\n"
                    b"HBA_KEYGEN_METHOD = RSA1024\nSERVICES = HBA CAS\n",
        "all_keys": b"# all\ntracefile = /tmp/a.tr\nTRACELEVELS = _SEC:Info=4\nTRACESIZE = 100\n"
                    b"TRACE = true\nHBA_USING_SSH_KEYS = false\nHBA_PRVKEYFILE = /k.qkf\n"
                    b"HBA_PUBKEYFILE = /k.pkf\nHBA_THLFILE = /k.thl\nSERVICES = cas\n",
        "bad": b"TRACE = maybe\n",
    },
    "ia64compat": {
        "consistent": area,
        "updating": struct.pack("<II", 6, 5) + area[8:],
        "outside": slot[:20] + struct.pack("<I", 60000) + slot[24:] + area[112:],
    },
}

here = os.path.dirname(os.path.abspath(__file__))
for name, seeds in corpora.items():
    folder = os.path.join(here, "corpus", name)
    os.makedirs(folder, exist_ok=True)
    for seed, data in seeds.items():
        with open(os.path.join(folder, seed), "wb") as f:
            f.write(data)
