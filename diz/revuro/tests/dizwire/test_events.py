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
