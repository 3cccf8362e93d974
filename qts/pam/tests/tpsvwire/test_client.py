"""Client socket records against bytes laid out by hand: requests, the reply header with
its body at offset 103, the bodies, the subscription record and its bit order."""

import socket
import unittest

from tpsvwire import client as c
from tpsvwire.packet import Id, WireError, ip_word
from tpsvwire.test_hex import h

ZERO8 = "00000000 00000000"


def request_hex(kind, length, pid, body=""):
    return (f"{ZERO8} {kind} {length}" + " 00" * 48 + f" {pid} 00000000 00000000 {body}")


class Requests(unittest.TestCase):
    def test_table(self):
        # (what, record, hand bytes): kind at 8, len at 12, pid at 64, the body at 76.
        table = [
            ("route to node 2048: the node in len, no body", c.get_route(2048, pid=4242),
             request_hex("8d000000", "00080000", "92100000")),
            ("configuration", c.get_config(pid=1), request_hex("83000000", "00000000", "01000000")),
            ("adapter group by its address word", c.get_adapter_group("10.0.0.2", pid=1),
             request_hex("84000000", "04000000", "01000000", "0a000002")),
            ("adapter report: the adapter number in len",
             c.adapter_report(c.Request.HB_ADAPTER_IS_DOWN, 33, pid=1),
             request_hex("88000000", "21000000", "01000000")),
            ("disable offset 3", c.offset_request(c.Request.HB_DISABLE_ADAPTER, 3, pid=1),
             request_hex("8a000000", "02000000", "01000000", "0300")),
            ("configure offset 1", c.configure_adapter(1, "10.0.0.9", pid=1),
             request_hex("90000000", "08000000", "01000000", "0100 0000 0a000009")),
            ("swap at offset 2", c.configure_adapter(2, "10.0.0.7", c.Request.HB_SWAP_ADAPTERS, pid=1),
             request_hex("94000000", "08000000", "01000000", "0200 0000 0a000007")),
            ("grace of 30 s on offset 2", c.grace_request(2, 30, pid=1),
             request_hex("92000000", "08000000", "01000000", "0200 0000 1e000000")),
            ("simulated death of 10 s", c.simulate_death(10, pid=1),
             request_hex("93000000", "04000000", "01000000", "0a000000")),
            ("unsubscribe", c.unsubscribe("abc", pid=1),
             request_hex("8c000000", "04000000", "01000000", "61626300")),
        ]
        for what, record, text in table:
            with self.subTest(what):
                self.assertEqual(record, h(text))

    def test_daemon_reading_of_requests(self):
        # An argument in len: the header alone counts, whatever follows it.
        for tail in (b"", bytes(2048)):
            with self.subTest(len(tail)):
                p = c.decode_request(c.get_route(2048, pid=7) + tail)
                self.assertEqual((p.kind, p.length, p.body, p.pid), (141, 2048, b"", 7))
        self.assertEqual(c.decode_request(c.simulate_death(5, pid=7)).body, h("05000000"))
        for what, raw in [("75 bytes", bytes(75)), ("9565 bytes", c.get_config() + bytes(9489)),
                          ("len past the body", c.simulate_death(5)[:-1])]:
            with self.subTest(what), self.assertRaises(WireError):
                c.decode_request(raw)

    def test_frame_length_counts_only_what_follows(self):
        self.assertEqual(c.frame(b"abc"), h("03000000 616263"))

    def test_routing_request_is_the_routing_body(self):
        raw = c.routing_request(5999, [3, 4], b"payload", pid=1)
        self.assertEqual(len(raw), 76 + 60 + 8 + 7)
        self.assertEqual(raw[76:88], h("6f170000 14000000 01000000"))  # port, ttl 20, version 1


class Subscriptions(unittest.TestCase):
    def test_layout_and_bit_order(self):
        raw = c.Subscription(c.SubscriptionType.Hb_Adapter_Subscription, 7, "a" * 31,
                             frozenset({0, 9})).encode()
        self.assertEqual(len(raw), 4148)
        self.assertEqual(raw[:12], h("02000000 00000000 07000000"))  # type, cursor, events
        self.assertEqual(raw[12:44], b"a" * 31 + b"\0")               # terminator in the last byte
        self.assertEqual(raw[44:48], h("02000000"))                   # the count of set bits
        self.assertEqual(raw[48:50], h("80 40"))                      # adapter 0: top bit; 9: bit 6 of byte 1
        self.assertEqual(set(raw[50:]), {0})
        back = c.Subscription.decode(raw)
        self.assertEqual((back.name, back.members), ("a" * 31, frozenset({0, 9})))

    def test_node_list_uses_the_same_bits(self):
        raw = c.Subscription(c.SubscriptionType.Hb_Node_Subscription, 1, "n", frozenset({2048})).encode()
        self.assertEqual(raw[48 + 256], 0x80)

    def test_long_name_refused(self):
        with self.assertRaises(ValueError):
            c.Subscription(0, 1, "a" * 32).encode()


def record_hex(kind, value, body="", name="", leader="00000000 00000000", status="00000000"):
    return (f"{kind} {leader} {ZERO8} {status} " + name.encode().hex().ljust(64, "0")
            + f" {value}" + " 00" * 43 + f" {body} 00")


class Records(unittest.TestCase):
    def test_empty_reply_is_104_bytes(self):
        raw = h(record_hex("08000000", "00000000"))
        self.assertEqual(len(raw), 104)
        self.assertEqual(c.Record(c.Reply.HB_ROUTE).encode(), raw)
        rec = c.Record.decode(raw)
        self.assertEqual((rec.kind, rec.value, rec.body, rec.decoded()), (8, 0, b"", []))

    def test_route_reply_body_starts_at_103(self):
        body = "0a000002 0a000103" + " 00000000" * 9
        raw = h(record_hex("08000000", "02000000", body))
        self.assertEqual((len(raw), raw[103:107]), (148, h("0a000002")))
        self.assertEqual(c.Record.decode(raw).decoded(), [ip_word("10.0.0.2"), ip_word("10.0.1.3")])

    def test_event_header_fields(self):
        raw = h(record_hex("04000000", "0c200000", "ffffffff" + " 00" * 8200, name="sub1",
                           leader="0a000003 02000040", status="01000000"))
        rec = c.Record.decode(raw)
        self.assertEqual((rec.kind_name, rec.name, rec.value, rec.group_status),
                         ("HB_ADAPTER_NEW_GROUP", "sub1", 8204, 1))
        self.assertEqual(rec.leader_id, Id.of("10.0.0.3", 0x40000002))
        self.assertEqual(rec.decoded(), [])

    def test_adapter_event_with_removed_mark(self):
        ids = "01000000 0a000001 01000040 0a000002 02000048" + " 00" * (8204 - 20)
        rec = c.Record.decode(h(record_hex("02000000", "0c200000", ids)))
        got = rec.decoded()
        self.assertEqual([i.ip for i in got], ["10.0.0.1", "10.0.0.2"])
        self.assertEqual([c.removed(i.inst) for i in got], [(False, 0x40000001), (True, 0x40000002)])

    def test_node_event(self):
        flags = ["00000000"] * 2049
        flags[2], flags[2048] = "01000000", "01000000"
        rec = c.Record.decode(h(record_hex("05000000", "04200000", " ".join(flags))))
        self.assertEqual(rec.decoded(), frozenset({2, 2048}))
        self.assertEqual(c.encode_node_flags({2, 2048}), h(" ".join(flags)))

    def test_wrong_lengths_refused(self):
        cases = [
            ("103 bytes", h(record_hex("08000000", "00000000"))[:103]),
            ("route body of 40", h(record_hex("08000000", "01000000", " 00000000" * 10))),
            ("adapter event without its array", h(record_hex("02000000", "0c200000"))),
            ("node event cut", h(record_hex("05000000", "04200000", " 00" * 8192))),
            ("configuration update whose value is not its length",
             h(record_hex("09000000", "00000000", " 00" * 1044))),
        ]
        for what, raw in cases:
            with self.subTest(what), self.assertRaises(WireError):
                c.Record.decode(raw)


class Configurations(unittest.TestCase):
    def test_no_adapters(self):
        raw = c.Configuration(-1, []).encode()
        self.assertEqual((len(raw), raw[:20]), (1044, h("ffff 0000 01080000 10000000 00000000 10000000")))

    def test_one_adapter_and_a_network(self):
        nets = [c.Network("ring_a", "ip")] + [c.Network()] * 15
        cfg = c.Configuration(1, [c.Adapter(ip_word("10.0.0.1"), 0, "eth0", 16)], nets)
        raw = cfg.encode()
        self.assertEqual(len(raw), 1060)
        self.assertEqual(raw[20:36], h("0a000001 0000 6574683000000000 1000"))  # address, offset, type, number
        self.assertEqual(raw[36:100], b"ring_a".ljust(48, b"\0") + b"ip".ljust(16, b"\0"))
        back = c.Configuration.decode(raw)
        self.assertEqual((back.local_node, back.adapters[0].node, back.adapters[0].offset,
                          back.adapters[0].ip, back.networks[0].name), (1, 1, 0, "10.0.0.1", "ring_a"))

    def test_unknown_local_node_reads_as_minus_one(self):
        raw = h("ffff abcd 01080000 10000000 00000000 10000000") + bytes(1024)  # padding not set
        self.assertEqual(c.Configuration.decode(raw).local_node, -1)

    def test_length_must_match_the_count(self):
        raw = c.Configuration(1, [c.Adapter(1, 0, "eth0", 16)]).encode()
        for what, data in [("cut", raw[:-1]), ("count 2", raw[:12] + h("02000000") + raw[16:])]:
            with self.subTest(what), self.assertRaises(WireError):
                c.Configuration.decode(data)


class Connections(unittest.TestCase):
    def test_socket_path(self):
        d = c.DEFAULT_SOCKET
        table = [({}, d), ({"HB_SERVER_SOCKET": "/x/s"}, "/x/s"), ({"HA_DOMAIN_NAME": "D"}, d + ".D"),
                 ({"HA_SYSPAR_NAME": "S"}, d + ".S"), ({"HA_DOMAIN_NAME": "D", "HA_SYSPAR_NAME": "S"}, d + ".D"),
                 ({"HA_DOMAIN_NAME": "", "HA_SYSPAR_NAME": "S"}, d + ".S")]
        for env, path in table:
            with self.subTest(env):
                self.assertEqual(c.socket_path(env), path)

    def test_oversized_frame_refused_before_reading(self):
        a, b = socket.socketpair()
        with a, b:
            a.sendall(h("00000040"))  # announces 1 GiB
            with self.assertRaises(WireError):
                c.recv_frame(b)


if __name__ == "__main__":
    unittest.main()
