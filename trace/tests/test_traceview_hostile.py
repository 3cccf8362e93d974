"""traceview as root against trace files that another user controls, inside the test-host
harness: catalogs named by records, chains that loop, records as long as the file,
files cut short while followed, escape sequences, and a reading thread that reports a
damaged file while the main thread prints another."""

import os
import resource
import signal
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testhost"))
import zt_harness  # noqa: E402

zt_harness.require_harness("a user into /etc/passwd and /etc/group")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trfile  # noqa: E402
from test_traceview import TRACEVIEW, WRITER, Base  # noqa: E402

USER = "trmallory"


def as_user(*argv):
    """Runs a command as the unprivileged user; raises when it fails."""
    subprocess.run(["setpriv", "--reuid", USER, "--regid", USER, "--clear-groups"] + list(argv),
                   check=True)


class Lines:
    """A stream's lines as a thread reads them, and a wait for the first that holds a text
    (or the stream's end): a loaded machine prints late, never sooner than it can."""

    def __init__(self, stream, lines):
        self.lines, self.wanted, self.seen, self.ended = lines, None, False, False
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,))
        self.thread.start()

    def _read(self, stream):
        for line in stream:
            with self.cond:
                self.lines.append(line)
                if self.wanted is not None and self.wanted in line:
                    self.seen = True
                    self.cond.notify_all()
        with self.cond:
            self.ended = True
            self.cond.notify_all()

    def wait_for(self, text, timeout):
        """True once a line holds text; False when the stream ended, or after timeout s
        (a guard against a hang, not a bound on speed)."""
        with self.cond:
            self.wanted, self.seen = text, any(text in l for l in self.lines)
            self.cond.wait_for(lambda: self.seen or self.ended, timeout)
            return self.seen

    def join(self, timeout):
        self.thread.join(timeout)


class Hostile(Base):
    @classmethod
    def setUpClass(cls):
        subprocess.run(["useradd", "-M", USER], stderr=subprocess.DEVNULL)

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o1777)  # a shared directory, as /tmp is

    def crafted(self, filename, records, **kw):
        path = self.path(filename)
        with open(path, "wb") as f:
            f.write(trfile.build(records, **kw))
        return path

    def view_timed(self, *args, timeout=60):
        """traceview with a deadline: a command that does not end fails the test."""
        try:
            return subprocess.run([TRACEVIEW] + list(args), env=self.env, cwd=self.dir,
                                  capture_output=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            self.fail("traceview %s did not end" % " ".join(args))

    def test_catalog_named_by_a_record_is_taken_by_name_only(self):
        # Her catalog would say EVIL; her FIFO would stall the reader for ever.
        msg = self.path("evil.msg")
        with open(msg, "w") as f:
            f.write("$set 1\n17 EVIL %s\n")
        as_user("gencat", self.path("evil.cat"), msg)
        as_user("mkfifo", self.path("fifo.cat"))
        os.chmod(self.dir, 0o755)
        cases = [  # catalog named in the record, message expected, why
            (self.path("evil.cat"), "DEFAULT no/such", "a path: never opened"),
            (self.path("fifo.cat"), "DEFAULT no/such", "a FIFO by path: never opened, no hang"),
            ("../../.." + self.path("fifo.cat"), "DEFAULT no/such", "climbing out by name"),
            ("evil.cat", "DEFAULT no/such", "a plain name is looked up in the system's directories"),
            ("..", "DEFAULT no/such", "a name that is a directory"),
            ("zt_tr.cat", '2625-016 Trace filename "no/such" is invalid.',
             "the system's catalog by name"),
        ]
        for catalog, message, why in cases:
            with self.subTest(why=why):
                err = trfile.error_body(17, 1, "f", "s.c", "DEFAULT %s\n", [(5, "no/such")], 8,
                                        catalog=catalog, msg_set=1, msg_num=17)
                trace = self.crafted("cat.trc", [(14, b"TEST", 0x50, err)])
                p = self.view_timed("-r", "-o", "", trace)
                out = p.stdout.decode()
                self.assertEqual(p.returncode, 0, p.stderr)
                self.assertIn("   Message=" + message + "\n", out)
                self.assertNotIn("EVIL", out)

    def test_unknown_argument_kind_is_no_kind(self):
        # A kind word no writer makes: the conversion that would take it is shown as it
        # stands, and nothing reads the word as an argument kind (no sanitizer report).
        err = trfile.error_body(3, 1, "f", "s.c", "kind %d then %s\n", [(99, 7), (5, "text")], 8)
        p = self.view_timed("-r", "-o", "", self.crafted("kind.trc", [(14, b"TEST", 1, err)]))
        self.assertEqual(p.returncode, 0, p.stderr)
        self.assertIn("   Message=kind %d then %s\n", p.stdout.decode())
        self.assertNotIn(b"runtime error", p.stderr)

    def chain_file(self, name, first_record, write_offset, more):
        """A 64 KiB file whose data area is one record (first_record: type, sequence,
        body) with the write offset inside it, at a record of its body (more)."""
        length, raw = 65536, bytearray(65536)
        type_, seq, body = first_record
        trfile.HEAD.pack_into(raw, 84, length - 84, type_, 0, seq, b"TEST", 1, 0, 0, 1)
        raw[116:116 + len(body)] = body
        mtype, mseq, mbody = more
        trfile.HEAD.pack_into(raw, write_offset, length - write_offset, mtype, 0, mseq, b"TEST", 1,
                              0, 0, 2)
        raw[write_offset + 32:write_offset + 32 + len(mbody)] = mbody
        time_info = struct.pack("<IId", 1000000000, 0, 1e9)
        trfile.HEADER.pack_into(raw, 0, 0xC0, 2, 1, 0, 0, 84, 0xFFFFFFFF, 0, length, time_info, 0,
                                write_offset, 1, b"crafted")
        path = self.path(name)
        with open(path, "wb") as f:
            f.write(raw)
        return path

    def test_a_file_at_rest_is_read_once(self):
        strings = lambda text: struct.pack("<II", 1, len(text) + 1) + text + b"\0"
        cases = [  # the first record, the one at the write offset, why
            ((15, 2, strings(b"spanning")), (15, 100, strings(b"inner")),
             "the chain leads back to the first record, never to the write offset"),
            ((0, 0xFFF, b""), (0, 0xFFF, b""), "only split remainders, which take no sequence"),
        ]
        for first, inner, why in cases:
            with self.subTest(why=why):
                trace = self.chain_file("loop.trc", first, 84 + 1024, inner)
                p = self.view_timed("-o", "", trace, timeout=60)
                self.assertEqual(p.returncode, 0, p.stderr)
                lines = p.stdout.decode().splitlines()[8:]
                self.assertLessEqual(len(lines), 2, lines[:5])
                self.assertEqual(len(set(lines)), len(lines))

    def measured(self, argv, timeout):
        """Runs a command to its end; its status, output and largest resident size (KiB)."""
        out, err = self.path("out"), self.path("err")
        with open(out, "wb") as o, open(err, "wb") as e:
            p = subprocess.Popen(argv, env=self.env, cwd=self.dir, stdout=o, stderr=e)
        deadline = time.time() + timeout
        while True:
            pid, status, usage = os.wait4(p.pid, os.WNOHANG)
            if pid:
                p.returncode = os.waitstatus_to_exitcode(status)
                break
            if time.time() > deadline:
                p.kill()
                p.wait()
                self.fail("%s did not end" % argv)
            time.sleep(0.05)
        with open(out, "rb") as o, open(err, "rb") as e:
            return os.waitstatus_to_exitcode(status), o.read(), e.read(), usage.ru_maxrss

    def test_record_as_long_as_half_the_file_is_not_copied(self):
        # A sparse 1 GiB file with a 512 MiB record: the queue holds at most 64 MiB, so
        # the record is dropped (and said to be) instead of being copied and dumped.
        length = 1 << 30
        big = (length - 84) // 2 // 4 * 4
        trace = self.path("huge.trc")
        header = bytearray(84)
        trfile.HEADER.pack_into(header, 0, 0xC0, 2, 1, 0, 0, 84, 0xFFFFFFFF, 0, length,
                                struct.pack("<IId", 1000000000, 0, 1e9), 0, 84 + big, 1, b"big")
        head = bytearray(trfile.HEAD.size)
        trfile.HEAD.pack_into(head, 0, big, 3, 0, 2, b"TEST", 1, 0, 0, 9)
        with open(trace, "wb") as f:
            f.write(bytes(header) + bytes(head) + struct.pack("<iI", 1, big - 40))
            f.seek(84 + big)
            f.write(struct.pack("<IhHI", length - 84 - big, 0, 0, 0xFFF))
            f.truncate(length)
        status, out, err, rss = self.measured([TRACEVIEW, "-o", "", trace], timeout=60)
        self.assertEqual(status, 0, err[-2000:])
        self.assertTrue(b"2625-152 Unable to keep up" in out, "no marker for the dropped record")
        self.assertFalse(b"id=0x00000009" in out, "the record was printed")
        self.assertLess(rss, 200 * 1024, "KiB at most")

    def test_truncated_while_followed(self):
        # Her file, her right to cut it: root's follower reports it and lives on.
        trace = self.path("hers.trc")
        env = dict(self.env, ZT_TR_FILENAME=trace, ZT_TR_TRACE_LEVELS="TEST:.*=1")
        subprocess.run(["setpriv", "--reuid", USER, "--regid", USER, "--clear-groups",
                        WRITER, "count", "2000"], env=env, check=True)
        for size in (0, 4096, 40000):
            with self.subTest(size=size):
                follow = subprocess.Popen([TRACEVIEW, "-f", "-s", "+0r", trace], env=self.env,
                                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                try:
                    reader = Lines(follow.stdout, [])
                    self.assertTrue(reader.wait_for(b"record 1999", 120), "record 1999 never printed")
                    as_user("truncate", "-s", str(size), trace)
                    time.sleep(1)
                    self.assertIsNone(follow.poll(), "traceview died")
                    follow.send_signal(signal.SIGINT)
                    follow.wait(timeout=30)
                    reader.join(timeout=30)
                    self.assertEqual(follow.returncode, 0, follow.stderr.read())
                finally:
                    if follow.poll() is None:
                        follow.kill()
                        follow.wait()
                    follow.stdout.close()
                    follow.stderr.close()
                subprocess.run(["setpriv", "--reuid", USER, "--regid", USER, "--clear-groups",
                                WRITER, "count", "2000"], env=env, check=True)

    def test_control_characters_are_escaped(self):
        text = b"\x1b]0;owned\x07\x1b[2J\rover \xc2\x9b31m \xc3\xa9t\xc3\xa9 \x7f\tend\n"
        body = struct.pack("<II", 1, len(text) + 1) + text + b"\0"
        trace = self.crafted("esc.trc", [(15, b"T\x1bST", 1, body)], name=b"prog\x1b[31m")
        p = self.view_timed("-r", trace)
        out = p.stdout
        self.assertEqual(p.returncode, 0, p.stderr)
        for byte in out:
            self.assertFalse(byte < 0x20 and byte not in (9, 10) or byte == 0x7F, repr(out))
        self.assertNotIn(b"\xc2\x9b", out)
        self.assertIn(b"Program Name: prog\\x1b[31m", out)
        self.assertIn(b"\\x1b]0;owned\\x07\\x1b[2J\\x0dover \\xc2\\x9b31m \xc3\xa9t\xc3\xa9 \\x7f\tend",
                      out)
        self.assertIn(b" T\\x1bST ", out)  # the component in the record header too

    def test_damaged_file_reported_while_another_is_printed(self):
        # The reading thread of the second file reports its damage (flushing standard
        # output) while the main thread is printing the first one's records.
        big, small = self.path("big.trc"), self.path("small.trc")
        self.write(big, "count", 30000, size=4 << 20)
        for attempt in range(8):
            self.write(small, "count", 3)
            p = subprocess.Popen([TRACEVIEW, "-f", "-s", "+0r", "-o", "", big, small],
                                 env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            try:
                out = []
                while len(out) < 300:  # the main thread is printing by now
                    line = p.stdout.readline()
                    self.assertTrue(line, "traceview ended early")
                    out.append(line)
                # Damage the record the small file's reader waits at: the sequence it
                # claims, and a length that is no record's. On a loaded machine its
                # reader may still be short of the end: the damage waits until it claims
                # the sequence after the newest record.
                for _ in range(600):
                    header, kept = trfile.ring(trfile.read(small))
                    if header.reader_claim == kept[-1].sequence + 2:
                        break
                    time.sleep(0.1)
                self.assertEqual(header.reader_claim, kept[-1].sequence + 2, "the reader never reached the end")
                with open(small, "r+b") as f:
                    claim, wo = header.reader_claim, header.write_offset
                    f.seek(wo)
                    f.write(struct.pack("<IhHI", 6, 15, 0, claim))
                reader, complaints = Lines(p.stdout, out), Lines(p.stderr, [])
                # The small file's records may come last, and its reader may see the
                # damage after the big file's last record: both are waited for.
                self.assertTrue(reader.wait_for(b"record 29999", 120), "record 29999 never printed")
                complaints.wait_for(b"2625-107", 120)
                p.send_signal(signal.SIGINT)
                p.wait(timeout=60)
                reader.join(timeout=60)
                complaints.join(timeout=60)
                errors = b"".join(complaints.lines)
            finally:
                if p.poll() is None:
                    p.kill()
                    p.wait()
                p.stdout.close()
                p.stderr.close()
            self.assertEqual(p.returncode, 0, errors[-3000:])
            self.assertNotIn(b"AddressSanitizer", errors)
            self.assertIn(b'2625-107 File "%s" is not a valid trace file.' % small.encode(), errors)
            records = [l for l in out if l.startswith(b"[00]") and b"record " in l]
            numbers = [int(l.rsplit(b" ", 1)[1]) for l in records]
            self.assertEqual(numbers, list(range(30000)), "attempt %d" % attempt)


if __name__ == "__main__":
    unittest.main(verbosity=2)
