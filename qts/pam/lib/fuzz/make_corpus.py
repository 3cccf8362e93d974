#!/usr/bin/python3
"""Writes the seeds of topoapi_reply_fuzz from what the daemon's client service sends:
runs tpsv_client_harness, asks it as a client does (tpsvwire), keeps every frame it
answers with, and writes each seed as the awaited kind (one byte) and the frames (length
word and record) as they came; a few seeds put an event in front of a reply. Run it in
the test-host harness, which keeps the service's socket and logs off this machine:

    testhost/zt-testhost --stage build/default/stage -- /usr/bin/python3 \\
        qts/pam/lib/fuzz/make_corpus.py build/default/qts/pam/server/tests/tpsv_client_harness \\
        qts/pam/lib/fuzz/corpus/reply
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.realpath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../tests"))
from tpsvwire import client as c  # noqa: E402

EVENTS = 0xFF  # a first byte that awaits no reply


def main():
    harness, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    work = tempfile.mkdtemp(prefix="topoapi-corpus.")
    sock = os.path.join(work, "server_socket")
    env = dict(os.environ, HB_SERVER_SOCKET=sock, HB_LOGDIR=work)
    daemon = subprocess.Popen([harness], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)
    assert daemon.stdout.readline().strip() == "ready"

    def cmd(line):
        daemon.stdin.write(line + "\n")
        daemon.stdin.flush()
        assert daemon.stdout.readline().startswith("ok"), line

    conn = c.Connection(sock)

    def frames(count):
        return [struct.pack("<I", len(r)) + r for r in (c.recv_frame(conn.sock) for _ in range(count))]

    seeds = {}
    conn.send(c.get_config())
    config, = frames(1)
    seeds["config_info"] = bytes([c.Reply.HB_CONFIGURATION_INFO]) + config
    conn.send(c.subscribe(c.Subscription(c.SubscriptionType.Hb_All_Adapters_Subscription, 7, "adapters")))
    update, adapter_group = frames(2)
    seeds["config_update"] = bytes([EVENTS]) + update
    seeds["adapter_new_group"] = bytes([EVENTS]) + adapter_group
    cmd("death 10.0.0.2")
    death, = frames(1)
    seeds["adapter_death"] = bytes([EVENTS]) + death
    cmd("join 10.0.0.2 10.0.0.3")
    join, = frames(1)
    seeds["adapter_join"] = bytes([EVENTS]) + join
    conn.send(c.subscribe(c.Subscription(c.SubscriptionType.Hb_All_Nodes_Subscription, 7, "nodes")))
    node_group, = frames(1)
    seeds["node_new_group"] = bytes([EVENTS]) + node_group
    cmd("nodes 1 3")
    node_death, = frames(1)
    seeds["node_death"] = bytes([EVENTS]) + node_death
    cmd("ffdc FUZZSEED0123456789")
    ffdc, = frames(1)
    seeds["ffdc"] = bytes([EVENTS]) + ffdc
    conn.send(c.get_route(1))
    route, = frames(1)
    seeds["route"] = bytes([c.Reply.HB_ROUTE]) + route
    conn.send(c.configure_adapter(0, "10.0.0.77"))
    configured, = frames(1)
    seeds["config_adapter"] = bytes([c.Reply.HB_CONFIG_ADAPTER]) + configured
    seeds["event_before_reply"] = bytes([c.Reply.HB_CONFIG_ADAPTER]) + node_death + configured
    # The grace answer carries the same header: the configure answer under its kind.
    grace = bytearray(configured)
    grace[4:8] = struct.pack("<i", c.Reply.HB_ADAPTER_GRACE)
    seeds["grace"] = bytes([c.Reply.HB_ADAPTER_GRACE]) + bytes(grace)
    seeds["all_events"] = bytes([EVENTS]) + update + adapter_group + death + node_death + ffdc

    conn.close()
    daemon.stdin.write("quit\n")
    daemon.stdin.flush()
    daemon.wait(10)
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)
    print(f"{len(seeds)} seeds in {out}")


if __name__ == "__main__":
    main()
