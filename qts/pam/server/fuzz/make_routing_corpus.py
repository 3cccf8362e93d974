#!/usr/bin/env python3
"""Writes the seed inputs of tpsv_routing_fuzz with the Python reading of the formats
(qts/pam/tests/tpsvwire): a state byte (bits 0-1 the kind: 0 DAEMON_ROUTING_MESSAGE,
1 DAEMON_ROUTING_PRM_MESSAGE, 2 ADAPTER_CONFIGURATION, 3 ADAPTER_CONFIGURATION_BROADCAST;
bit 2 a second network 10.0.1.0/24 with nodes 2 and 4), then the body. The daemon is
node 1 at 10.0.0.1 in a group with 10.0.0.2 and 10.0.0.3; routes lead to nodes 1 to 6.
Run from this directory.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'tests'))
from tpsvwire.bodies import AdapterConfiguration, ConfigEntry, DaemonRouting  # noqa: E402
from tpsvwire.packet import Id, ip_word  # noqa: E402

OUT = "corpus/routing"


def entry(defined, address, adapter):
    return ConfigEntry("eth0", adapter, 0, ip_word(defined), ip_word(address))


def main():
    os.makedirs(OUT, exist_ok=True)
    relay = DaemonRouting(5999, [3, 4, 5], b"p" * 100, ttl=3).encode()
    gid = Id.of("10.0.0.9", 0x40000321)
    seeds = {
        "route_relay": bytes([0]) + relay,
        "route_self_and_one_hop": bytes([0]) + DaemonRouting(5999, [1, 2], b"hello", ttl=1).encode(),
        "route_ttl_0": bytes([0]) + DaemonRouting(5999, [3], b"x", ttl=0).encode(),
        "route_daemon_port": bytes([0]) + DaemonRouting(4890, [3], b"x").encode(),
        "route_version_2": bytes([0]) + DaemonRouting(5999, [3], b"x", version=2).encode(),
        "route_no_route": bytes([0]) + DaemonRouting(5999, [7, 2048], b"x").encode(),
        "route_count_past_len": bytes([0]) + relay[:52] + struct.pack("<i", 40) + relay[56:80],
        "route_size_past_len": bytes([0]) + relay[:-1],
        "route_2048": bytes([0]) + DaemonRouting(5999, list(range(2048)), b"x").encode(),
        "prm": bytes([1]) + b"payload",
        "config_none": bytes([2]) + AdapterConfiguration(gid, 1, []).encode(),
        "config_moved": bytes([2 | 4]) + AdapterConfiguration(
            gid, 2, [entry("10.0.0.2", "10.0.0.22", 32), entry("10.0.0.3", "10.0.0.3", 48)]).encode(),
        "config_unknown": bytes([2]) + AdapterConfiguration(gid, 3, [entry("10.9.9.9", "10.9.9.8", 16)]).encode(),
        "config_64": bytes([2 | 4]) + AdapterConfiguration(
            gid, 4, [entry("10.0.0.2", "10.0.0.%d" % (100 + i), 32) for i in range(64)]).encode(),
        "config_last_64": bytes([2]) + AdapterConfiguration(gid, 5, []).encode()[:12] + struct.pack("<i", 64),
        "config_broadcast": bytes([3 | 4]) + AdapterConfiguration(
            gid, 6, [entry("10.0.0.3", "10.0.0.33", 48)]).encode(),
    }
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
