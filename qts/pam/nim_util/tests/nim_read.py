#!/usr/bin/env python3
"""Reads a file of daemon-module messages with tpsvwire (the Python reading of the
protocol) and prints one line per message, for nim_message_test to compare:
  TYPE major.minor 24+SIZE field=value ..."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests"))
from tpsvwire import nim  # noqa: E402


def addr(a):
    if a.addrtype == nim.ADDR_IPV4:
        return f"{a.ip}:{a.port}"
    return f"dev:{a.device_name}/{len(a.data)}"


def value(name, v):
    if isinstance(v, nim.Addr):
        return addr(v)
    if isinstance(v, list):
        return "[" + ",".join(addr(a) for a in v) + "]"
    if isinstance(v, tuple):
        return addr(v[0]) + "," + v[1].decode("latin-1")
    if isinstance(v, nim.OpenData):
        return f"{v.min_packet_size},{v.max_packet_size},{v.num_send_retries}"
    if isinstance(v, nim.HbSendInfo):
        return str(v.how_often_msec)
    if isinstance(v, nim.HbMonitorInfo):
        return f"{v.group[0]:08x}.{v.group[1]},{v.how_often_msec},{v.sensitivity}"
    if isinstance(v, nim.OpenResponse):
        return f"{v.status},{v.errno_val},{v.error_code},{v.fct_name},{v.bcast_flag},{v.ifname}"
    if isinstance(v, nim.AdapterStatus):
        return f"{v.state},{v.errno_val},{v.fct_name},{v.error_code}"
    if isinstance(v, nim.Statistics):
        return f"{v.packets_sent},{v.dropped},{v.data[7]}"
    if isinstance(v, nim.VendorInfo):
        return f"{v.vendor},{v.version},{v.date}"
    if isinstance(v, nim.ErrorData):
        return f"{v.error_level},{v.error_code},{v.value1},{v.value2},{v.error_string}"
    raise SystemExit(f"no format for {name}")


def main():
    data = open(sys.argv[1], "rb").read()
    pos = 0
    while pos < len(data):
        size = struct.unpack_from("<I", data, pos)[0]
        m = nim.Message.decode(data[pos:pos + nim.HEADER_SIZE + size])
        parts = [nim.MsgType(m.type).name, f"{m.version[0]}.{m.version[1]}", f"24+{size}"]
        parts += [f"{k}={value(k, v)}" for k, v in m.fields.items()]
        print(" ".join(parts))
        pos += nim.HEADER_SIZE + size


if __name__ == "__main__":
    main()
