"""Event notifications: the fixed offsets read by hand and by Perl's unpack."""
import shutil
import struct
import subprocess
import unittest

from dizwire.events import RSRC_EVENT_2, event_notification, read_event, spread


class EventTest(unittest.TestCase):
    def test_layout_both_orders(self):
        for order, f in (("little", "<"), ("big", ">")):
            b = event_notification(RSRC_EVENT_2, 0x00010002, 0x240, (1, 9, 0, 0, 0), (1 << 32) + 5, 3,
                                   node=b"n1", order=order)
            self.assertEqual(len(b) % 8, 0)
            self.assertEqual(struct.unpack_from(f + "I", b, 0)[0], len(b))
            self.assertEqual(read_event(b, order), (RSRC_EVENT_2, 0x00010002, 0x240, 9, (1 << 32) + 5, 3, 0))
            node_at = struct.unpack_from(f + "I", b, 84)[0]
            self.assertGreaterEqual(node_at, 104)
            self.assertEqual(b[node_at:node_at + 3], b"n1\0")

    @unittest.skipIf(shutil.which("perl") is None, "no perl")
    def test_perl_reads_the_same(self):
        b = event_notification(RSRC_EVENT_2, 7, 0x200, (1, 4, 0, 0, 0), 11, 12)
        out = subprocess.run(["perl", "-e", "local $/; my $b = <STDIN>; "
                              "print join(',', unpack('x4 V x8 V x36 V x4 V x20 Q< V V', $b))"],
                             input=b, capture_output=True, check=True).stdout.decode()
        self.assertEqual(out, f"{RSRC_EVENT_2},7,{0x200},4,11,12,0")

    def test_spread(self):
        self.assertEqual(spread("1*3,2*2"), [1, 1, 1, 2, 2])
        self.assertEqual(spread("5"), [5])


if __name__ == "__main__":
    unittest.main()


class RegistrationLinesTest(unittest.TestCase):
    """dizpeer's registration lines answer the group in hand: what goes out on the socket."""

    class Conn:
        def __init__(self):
            self.groups = []

        def sendall(self, b):
            from dizwire.group import ResponseGroup
            self.groups.append(ResponseGroup.decode(b))

    def answer(self, lines, command, order="little"):
        from dizwire.events import Registrations
        regs, conn, logged = Registrations(lambda *a: logged.append(a)), self.Conn(), []
        grp = type("G", (), {"msg_id": 5, "commands": [command]})
        answered = [regs.answer(conn, grp, line.split(), order) for line in lines]
        return answered, [r for g, _ in conn.groups for r in g.responses], logged

    def test_register_then_events(self):
        from dizwire.group import Command
        answered, rs, logged = self.answer(["register", "events 1*2,2", "done"],
                                           Command(0x48000003, cmd_id=0x10000, reg_id=0x00030001))
        self.assertEqual(answered, [False, False, True])
        self.assertEqual(len(rs), 4)
        code, cmd, flags, reg_id = struct.unpack_from("<4xIIII", rs[0], 0)
        self.assertEqual((code, cmd, flags & 1, reg_id), (0x48000003, 0x10000, 1, 0x00030001))
        self.assertEqual([read_event(r)[1:6] for r in rs[1:]],
                         [(0x00030001, 0, 1, 7, 0), (0x00030001, 0, 1, 7, 1), (0x00030001, 0, 2, 7, 0)])
        self.assertEqual(logged, [("events-sent", 3)])

    def test_query_event_counts(self):
        from dizwire.group import Command
        regs_cmd = Command(0x48000003, cmd_id=0x10000, reg_id=0x0)
        from dizwire.events import Registrations
        regs, conn = Registrations(lambda *a: None), self.Conn()
        for cmd, line in ((regs_cmd, "register"), (Command(0x02000032, cmd_id=0x20000, reg_id=0x0), "qevent 2 1,0,1")):
            regs.answer(conn, type("G", (), {"msg_id": 1, "commands": [cmd]}), line.split(), "little")
        rs = [r for g, _ in conn.groups for r in g.responses][1:]
        self.assertEqual([read_event(r)[2] for r in rs[:2]], [0x200, 0x200])
        tail = [struct.unpack_from("<4xI4xI", r, 0) + struct.unpack_from("<I", r, 56) for r in rs[2:]]
        self.assertEqual(tail, [(0x02000032, 0, 1), (0x02000032, 0, 0), (0x02000032, 1, 1)])
