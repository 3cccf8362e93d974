"""Daemon-module messages against bytes laid out by hand, the refusals of the reader,
and whole messages read from a real stream socket."""

import socket
import unittest

from tpsvwire import nim
from tpsvwire.nim import Addr, Message, MsgType as T, NimError, Stat
from tpsvwire.test_hex import h

HEADER_ALIVE = h("00000000 08000000 0100 0100 000000000000000000000000")
IP_10_0_0_1 = "0100 1000  0200 131a 0a000001 0000000000000000"  # type 1, len 16, sockaddr_in


def msg(mtype, **fields):
    return Message(mtype, fields)


class Encodings(unittest.TestCase):
    def test_empty_body_is_the_header_alone(self):
        self.assertEqual(msg(T.HA_NIM_ARE_YOU_ALIVE).encode(), HEADER_ALIVE)
        self.assertEqual(Message.decode(HEADER_ALIVE), msg(T.HA_NIM_ARE_YOU_ALIVE))

    def test_addresses(self):
        table = [
            ("IPv4 with the daemon port", Addr.ipv4("10.0.0.1", 4890), IP_10_0_0_1),
            ("empty device", Addr.device(""), "0300 0200 0000"),
            ("three characters: NUL makes 4", Addr.device("tty"), "0300 0400 747479 00"),
            ("four characters: NUL and one zero", Addr.device("tty0"), "0300 0600 74747930 00 00"),
            ("95 characters: length 96", Addr.device("a" * 95), "0300 6000" + " 61" * 95 + " 00"),
            ("cut to 95 characters", Addr.device("a" * 120), "0300 6000" + " 61" * 95 + " 00"),
        ]
        for what, addr, text in table:
            with self.subTest(what):
                self.assertEqual(addr.encode(), h(text))

    def test_open_command(self):
        m = msg(T.HA_NIM_OPEN, addr=Addr.ipv4("10.0.0.1", 4890), local=[],
                remote=[Addr.ipv4("10.0.0.2", 4890)], open_data=nim.OpenData())
        want = h(f"""
            64000000 01000000 0100 0100 000000000000000000000000   # size 100, HA_NIM_OPEN
            {IP_10_0_0_1}                                          # own address
            00000000                                               # no local addresses
            01000000 0100 1000 0200 131a 0a000002 0000000000000000 # one remote address
            4c000000 5c250000 04000000                             # 76, 9564, 4 retries
        """ + "00000000" * 10)
        self.assertEqual(m.encode(), want)
        back = Message.decode(want)
        self.assertEqual((back.addr.ip, back.addr.port, back.remote[0].ip), ("10.0.0.1", 4890, "10.0.0.2"))
        self.assertEqual((back.open_data.min_packet_size, back.open_data.max_packet_size,
                          back.open_data.num_send_retries), (76, 9564, 4))

    def test_records(self):
        table = [
            ("monitor info", nim.HbMonitorInfo((0x0300000A, 0x40000002), 2000, 4),
             "0a000003 02000040 d0070000 04000000"),
            ("send info", nim.HbSendInfo(1000), "e8030000"),
            ("adapter status", nim.AdapterStatus(3, 104, "recvfrom", 9),
             "03000000 68000000" + b"recvfrom".hex() + " 00" * 56 + " 09000000"),
            ("open response", nim.OpenResponse(0, 0, 0, "", 1, "eth0"),
             "00000000 00000000 00000000" + " 00" * 64 + " 01000000" + b"eth0".hex() + " 00" * 12),
            ("error", nim.ErrorData(1, 50, -1, 2, "x"),
             "01000000 32000000 ffffffff 02000000 78" + " 00" * 255),
            ("vendor", nim.VendorInfo("v", "1", "d"),
             "76" + " 00" * 63 + " 31" + " 00" * 63 + " 64" + " 00" * 63),
        ]
        for what, rec, text in table:
            with self.subTest(what):
                self.assertEqual(rec.encode(), h(text))
                self.assertEqual(type(rec).decode(h(text)), rec)

    def test_statistics_offsets(self):
        s = nim.Statistics(packets_sent=1, dropped=7, missed_hbs_total=9, data=(0,) * 7 + (5,))
        raw = s.encode()
        self.assertEqual(len(raw), 136)
        self.assertEqual((raw[0:8], raw[48:56], raw[64:72], raw[128:136]),
                         (h("0100000000000000"), h("0700000000000000"), h("0900000000000000"),
                          h("0500000000000000")))

    def test_packet_records(self):
        m = msg(T.HA_NIM_INCOMING_MSG, packet=(Addr.ipv4("10.0.0.2", 4890), b"\x01\x02\x03"))
        raw = m.encode()
        self.assertEqual(raw[24:], h("0100 1000 0200 131a 0a000002 0000000000000000 03000000 010203"))
        self.assertEqual(Message.decode(raw).packet[1], b"\x01\x02\x03")
        hb = msg(T.HA_NIM_START_HB, packet=(Addr.device(""), b"\x0a"), send_info=nim.HbSendInfo(1000))
        self.assertEqual(hb.encode()[24:], h("0300 0200 0000  01000000 0a  e8030000"))
        r = msg(T.HA_NIM_REMOTE_ADAPTER_STAT, addr=Addr.device("tty0"), status=nim.AdapterStatus(3))
        self.assertEqual(r.encode()[24:34], h("0300 0600 74747930 0000"))
        self.assertEqual(Message.decode(r.encode()).status.state, nim.AdapterState.HA_NIM_ADAPTER_IS_DOWN)

    def test_sockname(self):
        self.assertEqual(nim.sockname("", "/usr/sbin/kestiv/bin/ifmod_ip", 123), "/tmp/ifmod_ip.123")
        self.assertEqual(nim.sockname("/var/ha/run/nim", "ifmod_serial", 7), "/var/ha/run/nim/ifmod_serial.7")


class Refused(unittest.TestCase):
    def test_reader_statuses(self):
        bad_addr = lambda head: nim.raw_message(T.HA_NIM_CLOSE, h(head))  # noqa: E731
        cases = [
            ("addrtype 2", bad_addr("0200 1000" + " 00" * 16), Stat.NIM_MESSAGE_UNPACK_INV_ADDR),
            ("IPv4 of 15 bytes", bad_addr("0100 0f00" + " 00" * 15), Stat.NIM_MESSAGE_UNPACK_INV_ADDR),
            ("device of 97 bytes", bad_addr("0300 6100" + " 61" * 97), Stat.NIM_MESSAGE_UNPACK_INV_ADDR),
            ("address cut", bad_addr("0100 1000 0200"), Stat.NIM_MESSAGE_UNPACK_NO_MORE_DATA),
            ("negative address count", nim.raw_message(T.HA_NIM_OPEN, h(IP_10_0_0_1 + " ffffffff")),
             Stat.NIM_MESSAGE_PACK_INV_DATA),
            ("packet longer than the body", nim.raw_message(T.HA_NIM_SEND_MSG, h(IP_10_0_0_1 + " 05000000 0102")),
             Stat.NIM_MESSAGE_UNPACK_NO_MORE_DATA),
            ("status record cut", nim.raw_message(T.HA_NIM_ADAPTER_STATUS, bytes(75)),
             Stat.NIM_MESSAGE_UNPACK_NO_MORE_DATA),
            ("type 12", nim.raw_message(12), Stat.NIM_MESSAGE_INV_MESSAGE),
            ("type 29", nim.raw_message(29), Stat.NIM_MESSAGE_INV_MESSAGE),
            ("type 36, defined but unknown", nim.raw_message(T.HA_NIM_INFO), Stat.NIM_MESSAGE_INV_MESSAGE),
            ("size 19953", nim.raw_message(T.HA_NIM_SEND_MSG, bytes(19953)), Stat.NIM_MESSAGE_MESSAGE_TOO_BIG),
            ("negative size", nim.raw_message(T.HA_NIM_EXIT, size=0xFFFFFFFF), Stat.NIM_MESSAGE_RECEIVE_INV_DATA),
        ]
        for what, raw, stat in cases:
            with self.subTest(what):
                with self.assertRaises(NimError) as cm:
                    Message.decode(raw)
                self.assertEqual(cm.exception.stat, stat)

    def test_size_limits(self):
        nim.check_size(19952)  # the largest body the reader takes
        body = lambda n: msg(T.HA_NIM_SEND_MSG, packet=(Addr.ipv4("10.0.0.2"), bytes(n)))  # noqa: E731
        # Packing stops once header and body would reach 19976 bytes: 24 + 20 + 4 + n.
        self.assertEqual(len(body(19927).encode()), 19975)
        with self.assertRaises(NimError) as cm:
            body(19928).encode()
        self.assertEqual(cm.exception.stat, Stat.NIM_MESSAGE_MESSAGE_TOO_BIG)


class Stream(unittest.TestCase):
    def test_messages_read_whole_from_a_socket(self):
        a, b = socket.socketpair()
        with a, b:
            alive = msg(T.HA_NIM_I_AM_ALIVE, statistics=nim.Statistics(packets_sent=3),
                        vendor=nim.VendorInfo("zt", "1", "today"))
            a.sendall(HEADER_ALIVE + alive.encode() + HEADER_ALIVE[:10])
            a.shutdown(socket.SHUT_WR)
            self.assertEqual(nim.read_message(b).type, T.HA_NIM_ARE_YOU_ALIVE)
            self.assertEqual(nim.read_message(b).statistics.packets_sent, 3)
            with self.assertRaises(NimError) as cm:
                nim.read_message(b)  # the peer closed in the middle of a header
            self.assertEqual(cm.exception.stat, Stat.NIM_MESSAGE_EOF)

    def test_oversized_header_refused_before_the_body(self):
        a, b = socket.socketpair()
        with a, b:
            a.sendall(nim.raw_message(T.HA_NIM_SEND_MSG, size=19953))  # no body follows
            with self.assertRaises(NimError) as cm:
                nim.read_message(b)
            self.assertEqual(cm.exception.stat, Stat.NIM_MESSAGE_MESSAGE_TOO_BIG)


if __name__ == "__main__":
    unittest.main()
