#!/usr/bin/env python3
"""Writes the seed inputs of tpsv_client_request_fuzz with the Python reading of the
formats (qts/pam/tests/tpsvwire): one well-formed frame of each request kind 131-152, a
subscription of each type (with the fixture's adapters and nodes), a client that is not
root, and a series that subscribes, replaces and unsubscribes. Run from this directory.

A seed: byte 0 (clients - 1 in bits 0-1, bit 2 + i: client i not root), then frames
{u8 client, u16 length, the request record}.
"""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../tests"))
from tpsvwire import client as c  # noqa: E402
from tpsvwire.client import Request, Subscription, SubscriptionType as T  # noqa: E402

ALL = int(c.ALL_EVENTS)


def frame(record, who=0):
    return struct.pack("<BH", who, len(record)) + record


def seed(frames, head=0):
    return bytes([head]) + b"".join(frames)


def requests():
    r = Request
    yield c.get_config()
    yield c.get_adapter_group("10.0.0.2")
    yield c.node_report(r.HB_NODE_MAY_BE_DOWN, 2)
    yield c.node_report(r.HB_NODE_IS_DOWN, 3)
    yield c.adapter_report(r.HB_ADAPTER_MAY_BE_DOWN, 33)
    yield c.adapter_report(r.HB_ADAPTER_IS_DOWN, 48)
    for kind in (r.HB_ENABLE_ADAPTER, r.HB_DISABLE_ADAPTER, r.HB_IFCONFIG_DOWN, r.HB_IFCONFIG_UP,
                 r.HB_UNCONFIGURE_ADAPTER):
        yield c.offset_request(kind, 1)
        yield c.offset_request(kind, 0)
    yield c.subscribe(Subscription(T.Hb_All_Adapters_Subscription, ALL, "all"))
    yield c.unsubscribe("all")
    yield c.get_route(1)
    yield c.get_route(2048)
    yield c.configure_adapter(1, "10.0.1.77")
    yield c.configure_adapter(1, "10.0.1.3", r.HB_SWAP_ADAPTERS)
    yield c.grace_request(0, 30)
    yield c.simulate_death(20)
    yield c.request(r.HB_DISCARD_STALE_MESSAGES)
    yield c.request(r.HB_DONT_DISCARD_STALE_MESSAGES)
    yield c.routing_request(5999, [2, 3], b"payload")
    cfg = c.Configuration(1, [c.Adapter(0x0100000a, 0, "eth0", 16), c.Adapter(0xffffffff, 16, "", 17)])
    yield c.send_config(cfg)


def subscriptions():
    yield Subscription(T.Hb_Node_Subscription, ALL, "nodes", frozenset({1, 2, 3, 7}))
    yield Subscription(T.Hb_All_Nodes_Subscription, ALL, "allnodes")
    yield Subscription(T.Hb_Adapter_Subscription, ALL, "adapters", frozenset({16, 33, 48}))
    yield Subscription(T.Hb_All_Adapters_Subscription, ALL, "alladapters")
    yield Subscription(T.Hb_Empty_Subscription, ALL, "empty")
    yield Subscription(T.Hb_Network_Subscription, ALL, "net0", frozenset({16}))
    yield Subscription(T.Hb_Network_Subscription, ALL, "net1", frozenset({17}))


def main():
    out = "corpus/client_request"
    os.makedirs(out, exist_ok=True)
    seeds = [seed([frame(r)]) for r in requests()]
    seeds += [seed([frame(c.subscribe(s))]) for s in subscriptions()]
    # Two clients, the second not root, each subscribing and asking for changes.
    seeds.append(seed([frame(c.subscribe(s), who) for who, s in enumerate(subscriptions()) if who < 2]
                      + [frame(c.offset_request(Request.HB_DISABLE_ADAPTER, 0), 1),
                         frame(c.offset_request(Request.HB_DISABLE_ADAPTER, 0), 0)], head=1 | 8))
    # One client: every subscription type, one replaced, one removed, the reserved name.
    subs = list(subscriptions())
    seeds.append(seed([frame(c.subscribe(s)) for s in subs]
                      + [frame(c.subscribe(Subscription(T.Hb_Adapter_Subscription, 1, "nodes", frozenset({49})))),
                         frame(c.unsubscribe("adapters")),
                         frame(c.subscribe(Subscription(T.Hb_All_Adapters_Subscription, ALL, c.CONFIG_SUBSCRIPTION)))]))
    # A request naming another process than the client.
    seeds.append(seed([frame(c.get_config(pid=12345), 0x80)]))
    for name in os.listdir(out):
        os.unlink(os.path.join(out, name))
    for i, s in enumerate(seeds):
        with open(os.path.join(out, f"seed{i:04d}"), "wb") as f:
            f.write(s)


if __name__ == "__main__":
    main()
