"""Trace files written by a real traced program, read back by the independent reader of
trfile.py and printed by traceview, inside the test-host harness."""

import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testhost"))
import zt_harness  # noqa: E402

zt_harness.require_harness("/usr/sbin/kestiv/trctmplts")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import trfile  # noqa: E402

TRACEVIEW = "/usr/sbin/kestiv/bin/traceview"
WRITER = os.path.join(os.environ["ZT_BINARY_DIR"], "trace", "tests", "trace_writer")
FLICKER = os.path.join(os.environ["ZT_BINARY_DIR"], "trace", "tests", "trace_flicker")
ID = re.compile(r" TEST (?:.*?)id=0x([0-9a-f]{8})")


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="trace-")
        self.env = dict(os.environ, TZ="UTC", LC_ALL="C")
        for k in ("ZT_TR_FILENAME", "ZT_TR_SIZE", "ZT_TR_TRACE_LEVELS", "ZT_TR_TEMPLATE_PATH"):
            self.env.pop(k, None)

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, trace, *args, levels="TEST:.*=1", size=None):
        env = dict(self.env, ZT_TR_FILENAME=trace, ZT_TR_TRACE_LEVELS=levels)
        if size:
            env["ZT_TR_SIZE"] = str(size)
        subprocess.run([WRITER] + [str(a) for a in args], env=env, check=True)

    def view(self, *args, check_status=True):
        p = subprocess.run([TRACEVIEW] + list(args), env=self.env, cwd=self.dir,
                           capture_output=True, text=True)
        if check_status:
            self.assertEqual(p.returncode, 0, p.stderr)
        return p


class Basics(Base):
    def test_thousand_records_with_description_in_order(self):
        trace = self.path("basic.trc")
        self.write(trace, "count", 1000)
        out = self.view(trace).stdout.splitlines()
        header = trfile.Header(trfile.read(trace))
        self.assertEqual(out[:8], [
            "Filename: " + trace,
            "\tProgram Name: " + WRITER[:31],
            "\tProperties: Little Endian, 64-bit mode",
            "\tPlatform: Linux/Intel",
            "\tFileVersion: 1",
            "\tNode Number: 0",
            "\tProcess Id: %d" % header.pid,
            "\tMachine Id: 0x00000000",
        ])
        self.assertRegex(out[8], r"Trace Started - Pid = %d " % header.pid)
        texts = [re.sub(r"^ \S+ T\(\s*\d+\) TEST ", "", line) for line in out[9:]]
        self.assertEqual(texts, ["id=0x%08x record %d" % (i, i) for i in range(1000)])

    def test_no_level_no_file(self):
        trace = self.path("off.trc")
        self.write(trace, "count", 10, levels="OTHER:.*=1")
        self.assertFalse(os.path.exists(trace))

    def test_ring_keeps_newest_and_follow_sees_each_record_once(self):
        trace = self.path("ring.trc")
        self.write(trace, "count", 1, size=16384)
        follow, reader, lines = self.follower(trace, "-f")
        # Attached, and past the record already there, before the second process writes:
        # a follower still starting would find the ring wrapped and no start of either process.
        self.wait_for(lines, "id=0x00000000 record 0")
        self.write(trace, "random", 100000, 7, size=16384)
        followed = self.follow_to(follow, reader, lines, "id=0x0001869f")
        # Every record printed whole: one copied while a writer put another over it would
        # show bytes of neither.
        self.assertNotIn("\ufffd", followed)

        raw = trfile.read(trace)
        header, ring = trfile.ring(raw)  # raises unless the chain is unbroken
        self.assertEqual(len(raw), 16384)
        self.assertEqual(header.reader_claim, 0xFFFFFFFF)  # the follower detached
        kept = [r for r in ring if r.component == "TEST"]
        ids = [r.trace_id for r in kept]
        self.assertEqual(ids[-1], 99999)
        self.assertEqual(ids, list(range(ids[0], 100000)))
        seqs = [r.sequence for r in ring]
        self.assertTrue(all(s % 2 == 0 for s in seqs))
        self.assertTrue(all(b - a in (2, 4) for a, b in zip(seqs, seqs[1:])), seqs)
        for r in kept:  # each record carries its index in its body too
            if r.type == trfile.VALUES32:
                self.assertEqual(r.values32(), [r.trace_id, 7, 8])
            elif r.type == trfile.DATA:
                self.assertEqual(int.from_bytes(r.blocks()[0][:4], "little"), r.trace_id)
            elif r.type == trfile.STRINGS:
                self.assertEqual(r.strings()[0].split()[0], str(r.trace_id))

        printed = [int(m.group(1), 16) for m in map(ID.search, self.view(trace).stdout.splitlines())
                   if m]
        self.assertEqual(printed, ids)

        # The follower starts at the record already there, then sees the second process:
        # every record once, in order, and a gap only where it says records were dropped.
        followed = followed[followed.rindex("Trace Started"):].splitlines()
        seen, previous, dropped = [], -1, False
        for line in followed:
            if "2625-152 Unable to keep up" in line:
                dropped = True
            m = ID.search(line)
            if not m:
                continue
            i = int(m.group(1), 16)
            self.assertGreater(i, previous, "a record twice or out of order")
            if i != previous + 1:
                self.assertTrue(dropped, "records %d to %d missing without a marker" % (previous + 1, i - 1))
            seen.append(i)
            previous, dropped = i, False
        self.assertGreater(len(seen), 1000)

    def follower(self, trace, *options):
        # Decoded leniently: undecodable output fails an assertion, and the thread reading
        # it keeps draining the pipe, so that the follower never blocks on it.
        p = subprocess.Popen([TRACEVIEW] + list(options or ("-f", "-o", "")) + [trace],
                             env=self.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, errors="replace")
        lines = []
        t = threading.Thread(target=lambda: lines.extend(p.stdout))
        t.start()
        return p, t, lines

    def follow_to(self, follow, reader, lines, last):
        # Until the follower shows the last record, or has printed nothing new for a
        # few seconds (it may have had to drop records, the last ones among them); then
        # it is stopped as a user stops it, and what it printed is the result.
        quiet, seen_count = 0, -1
        while quiet < 30 and not (lines and last in lines[-1]):
            quiet = quiet + 1 if len(lines) == seen_count else 0
            seen_count = len(lines)
            time.sleep(0.1)
        follow.send_signal(signal.SIGINT)
        reader.join(timeout=60)
        errors = follow.stderr.read()
        follow.wait(timeout=30)
        follow.stdout.close()
        follow.stderr.close()
        self.assertEqual(follow.returncode, 0, errors)
        return "".join(lines)

    def wait_for(self, lines, text):
        for _ in range(300):
            if any(text in l for l in lines[-3:]):
                return
            time.sleep(0.1)
        self.fail("the follower never printed %r" % text)

    def test_follower_finds_its_place_again(self):
        trace = self.path("resync.trc")
        self.write(trace, "count", 5, size=16384)
        p, t, lines = self.follower(trace)
        self.wait_for(lines, "record 4")
        # A stopped reader holds the writer for two seconds, then loses its claim.
        p.send_signal(signal.SIGSTOP)
        self.write(trace, "count", 1000, size=16384)
        p.send_signal(signal.SIGCONT)
        self.wait_for(lines, "record 999")
        # Another program starts the file afresh: the follower reads the new ring.
        other = self.path("other_writer")
        shutil.copy(WRITER, other)
        env = dict(self.env, ZT_TR_FILENAME=trace, ZT_TR_TRACE_LEVELS="TEST:.*=1", ZT_TR_SIZE="16384")
        subprocess.run([other, "count", "3"], env=env, check=True)
        self.wait_for(lines, "record 2")
        p.send_signal(signal.SIGINT)
        t.join(timeout=60)
        errors = p.stderr.read()
        p.stdout.close()
        p.stderr.close()
        self.assertEqual(p.wait(timeout=30), 0, errors)

        out = [l.rstrip("\n") for l in lines if l.strip()]
        numbers = [int(m.group(1)) for m in map(re.compile(r"record (\d+)$").search, out) if m]
        first_run, second_run = numbers[:numbers.index(999) + 1], numbers[numbers.index(999) + 1:]
        self.assertEqual(first_run[0], 4)
        self.assertEqual(first_run, sorted(set(first_run)))
        self.assertGreater(first_run[1], 5)  # the records overwritten while it was stopped are gone
        gap = out.index([l for l in out if l.endswith("record %d" % first_run[1])][0])
        self.assertIn("2625-152 Unable to keep up", out[gap - 1])
        self.assertEqual(second_run, [0, 1, 2])
        self.assertIn("Trace Started", out[-4])

    def test_follower_reads_each_record_a_writer_gives_back(self):
        # A writer that comes round the ring to the follower marks the record claimed
        # taken, sees the claim and gives the record back; the double does that without
        # end at whatever record the follower claims, over a file at rest. Nothing is
        # consumed, so the follower must show every record and no gap.
        trace = self.path("flicker.trc")
        self.write(trace, "random", 8000, 3, size=4 << 20)
        ids = [r.trace_id for r in trfile.ring(trfile.read(trace))[1] if r.component == "TEST"]
        self.assertEqual(ids, list(range(8000)))
        flicker = subprocess.Popen([FLICKER, trace], stdout=subprocess.PIPE, text=True)
        follow, reader, lines = self.follower(trace, "-f", "-s", "+0r")  # from the oldest
        followed = self.follow_to(follow, reader, lines, "id=0x00001f3f")
        flicker.terminate()
        given_back = int(flicker.communicate(timeout=30)[0])
        self.assertNotIn("2625-152", followed)
        printed = [int(m.group(1), 16) for m in map(ID.search, followed.splitlines()) if m]
        missing = sorted(set(ids) - set(printed))
        self.assertEqual(missing, [], "%d records missing without a marker" % len(missing))
        self.assertEqual(printed, ids)
        self.assertGreater(given_back, 1000, "the double hardly ran")

    def test_second_reader_is_kept_out(self):
        trace = self.path("busy.trc")
        self.write(trace, "count", 3)
        follow = subprocess.Popen([TRACEVIEW, "-f", trace], env=self.env, stdout=subprocess.PIPE,
                                  text=True)
        try:
            self.assertTrue(follow.stdout.readline().startswith("Filename: "))
            second = self.view(trace, check_status=False)
            self.assertIn('2625-161 Trace file "%s" is already in use.' % trace, second.stdout)
            self.assertNotEqual(second.returncode, 0)
        finally:
            follow.send_signal(signal.SIGTERM)
            follow.communicate(timeout=30)
        self.assertEqual(follow.returncode, 0)
        self.assertEqual(trfile.Header(trfile.read(trace)).reader_claim, 0xFFFFFFFF)

    def test_two_files_merge_by_time(self):
        a, b = self.path("a.trc"), self.path("b.trc")
        self.write(a, "count", 2)
        self.write(b, "count", 2)
        self.write(a, "count", 2)  # the same program continues its file
        out = self.view(a, b).stdout.splitlines()
        lines = [l for l in out if " TEST " in l or "Trace Started" in l]
        tags = [l[:4] for l in lines]
        self.assertEqual(tags, ["[00]"] * 3 + ["[01]"] * 3 + ["[00]"] * 3)
        stamps = [l.split()[1] for l in lines]
        self.assertEqual(stamps, sorted(stamps))


class Formatting(Base):
    TEMPLATE = r'''
# formats of component TEST
0x20 "values %d and %x"
0x21 "wide %llx"
0x30 "first=%s "
     "second=%s"
0x40 "block zero is %s"
0x40:1 "bytes %c%c"
0x50 "%2$s failed at %4$s:%3$d with %1$d: %5$s [%6$s]"
0x10 "an id-only record"
0x22 "only %d"
0x60:0 "%2$s is %1$d"
'''

    def setUp(self):
        super().setUp()
        self.trace = self.path("fmt.trc")
        self.write(self.trace, "sample")
        with open(self.path("TEST.tpl"), "w") as f:
            f.write(self.TEMPLATE)

    def body(self, *args):
        """The lines after the sample writer's start record, without record headers."""
        lines = self.view(*args).stdout.splitlines()
        start = max(i for i, l in enumerate(lines) if " ____ " in l)
        return [re.sub(r"^ \S+ T\(\s*\d+\) TEST ", "", l) for l in lines[start + 1:]]

    def test_template_formats_each_kind(self):
        body = self.body("-t", self.dir, self.trace)
        self.assertEqual(body[0], "an id-only record")
        self.assertEqual(body[1], "values 7 and deadbeef")
        self.assertEqual(body[2], "wide 100000002")
        self.assertEqual(body[3], "first=first second=second")
        self.assertEqual(body[4], " just one")
        self.assertEqual(body[5], "block zero is block zero")
        self.assertEqual(body[6].strip(), "bytes \\x01\\x02")  # control characters escaped
        self.assertTrue(body[7].strip().startswith("0x00000000: 030405"), body[7])
        self.assertEqual(body[8], 'open_thing failed at thing.c:42 with 17: '
                                  '2625-016 Trace filename "no/such/name" is invalid.')
        self.assertEqual(body[9].strip(), "[FFDCID-EXAMPLE]")
        self.assertEqual(body[10], "only 5")  # the value the format does not take is dumped
        self.assertTrue(body[11].strip().startswith("0x00000000: 06000000 "), body[11])
        self.assertEqual(body[12], "id=0x00000060")
        self.assertEqual(body[13].strip(), "seven is 7")  # positional: by number, not order

    def test_template_search_order(self):
        system = "/usr/sbin/kestiv/trctmplts"  # the harness's private copy
        places = {"option": self.path("opt"), "environment": self.path("env"),
                  "system": system, "current": self.dir}
        for where, directory in places.items():
            os.makedirs(directory, exist_ok=True)
            with open(os.path.join(directory, "TEST.tpl"), "w") as f:
                f.write('0x20 "%s %%d"\n' % where)
        try:
            self.assertEqual(self.body("-t", places["option"], self.trace)[1], "option 7")
            self.env["ZT_TR_TEMPLATE_PATH"] = places["environment"]
            self.assertEqual(self.body("-t", places["option"], self.trace)[1], "option 7")
            self.assertEqual(self.body(self.trace)[1], "environment 7")
            del self.env["ZT_TR_TEMPLATE_PATH"]
            self.assertEqual(self.body(self.trace)[1], "system 7")
        finally:
            os.remove(os.path.join(system, "TEST.tpl"))
        self.assertEqual(self.body(self.trace)[1], "current 7")  # "." comes last

    def test_raw_forms(self):
        body = [l.strip() for l in self.body("-r", "-t", self.dir, self.trace)]
        self.assertEqual(body[:3], ["id=0x00000010", "id=0x00000020 [0]=0x00000007 [1]=0xdeadbeef",
                                    "id=0x00000021 [0]=0x0000000100000002"])
        self.assertIn("----------------- Data Block 1 ----------------", body)
        self.assertIn("0x00000000: 01020304 05                         |.....           |", body)
        error = body.index('id=0x00000050 Error 17 was returned from "open_thing" on line 42 '
                           'in file "thing.c".')
        self.assertEqual(body[error + 1:error + 3], [
            'Message=2625-016 Trace filename "no/such/name" is invalid.',
            'FFDCID="FFDCID-EXAMPLE"'])

    def test_brief_leaves_unused_blocks_out(self):
        body = self.body("-b", "-t", self.dir, self.trace)
        self.assertEqual(body[5], "block zero is block zero")
        self.assertTrue(body[6].startswith("open_thing failed"), body[6])

    def test_template_errors_are_reported(self):
        with open(self.path("TEST.tpl"), "w") as f:
            f.write('0x20 "%d %q"\n0x21\n0x22 "a" ! \n0x23 "%1$d %3$d"\n0x24 "unterminated\n')
        p = self.view("-t", self.dir, self.trace)
        errors = p.stderr
        # Lines count from 0, and a format is parsed when the next trace id begins.
        self.assertIn("2625-120 Format error on line 1. Invalid data type q specified.", errors)
        self.assertIn('2625-123 Syntax error on line 2 of "%s", two trace ids' % self.path("TEST.tpl"),
                      errors)
        self.assertIn("2625-124 Unrecognized character ! found on line 2", errors)
        self.assertIn("2625-122 Format error on line 4. Argument 2 is not referenced", errors)
        self.assertIn("2625-129 End of file", errors)
        self.assertIn("id=0x00000020 [0]=0x00000007 [1]=0xdeadbeef", p.stdout)


class Options(Base):
    def setUp(self):
        super().setUp()
        self.trace = self.path("opt.trc")
        self.write(self.trace, "count", 6)

    def records(self, *args):
        out = self.view(*args, self.trace).stdout
        return re.findall(r"record (\d+)", out)

    def test_start_points(self):
        # The file holds 7 records: the start record, then records 0 to 5.
        cases = [  # option value, records shown, why
            ("+3r", ["1", "2", "3", "4", "5"], "the third record counts the start record"),
            ("+0r", ["0", "1", "2", "3", "4", "5"], "0 starts at the oldest"),
            ("+1r", ["0", "1", "2", "3", "4", "5"], "1 starts at the oldest too"),
            ("-2r", ["3", "4", "5"], "the newest and the two before it"),
            ("-100r", ["5"], "more than there are: the newest only"),
            ("+100r", [], "past the newest: nothing"),
            ("-0s", [], "strictly later than the newest: nothing"),
            ("+0s", ["0", "1", "2", "3", "4", "5"], "strictly later than the oldest"),
            ("01/01/70 00:00:00", ["0", "1", "2", "3", "4", "5"], "an absolute time long ago"),
            ("12/31/37 23:59:59.5", [], "an absolute time to come"),
        ]
        for value, expected, why in cases:
            with self.subTest(value=value, why=why):
                self.assertEqual(self.records("-s", value), expected)

    def test_bad_values_print_usage(self):
        # (arguments, message on standard error, status): help asked for ends with 0, a
        # usage error with 1 (a failure must not read as success to a script).
        cases = [(["-s", "+3x"], "2625-153", 1), (["-s", "yesterday"], "2625-154", 1),
                 (["-o", "dq"], None, 1), (["-h"], None, 0), ([], None, 1),
                 (["-Z"], "invalid option", 1), (["--help"], None, 1)]
        for args, message, status in cases:
            with self.subTest(args=args):
                p = self.view(*args, *( [self.trace] if args else []), check_status=False)
                self.assertEqual(p.returncode, status, p.stderr)
                self.assertTrue(p.stdout.startswith("Usage: \n\n       traceview [-fhbr]"), p.stdout)
                self.assertNotIn("Filename:", p.stdout)
                if message:
                    self.assertIn(message, p.stderr)
                else:
                    self.assertEqual(p.stderr, "")

    def test_header_fields(self):
        out = self.view("-o", "dd", self.trace).stdout.splitlines()
        self.assertRegex(out[-1], r"^ \d\d/\d\d/\d\d id=0x00000005 record 5$")
        out = self.view("-o", "", self.trace).stdout.splitlines()
        self.assertEqual(out[-1], " id=0x00000005 record 5")
        out = self.view("-o", "ci", self.trace).stdout.splitlines()
        self.assertRegex(out[-1], r"^ TEST T\(\s*\d+\) id=0x00000005 record 5$")

    def test_unreadable_file_fails(self):
        p = self.view("missing.trc", check_status=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("2625-101 Filename", p.stderr)
        self.assertIn("No such file or directory", p.stderr)
        junk = self.path("junk")
        with open(junk, "wb") as f:
            f.write(b"\0" * 4096)
        p = self.view(junk, check_status=False)
        self.assertNotEqual(p.returncode, 0)
        self.assertIn("2625-107 File", p.stderr)

    def test_nesting_indents_per_thread(self):
        trace = self.path("nest.trc")
        self.write(trace, "nested")
        with open(self.path("TEST.tpl"), "w") as f:
            f.write('1 ">>enter %s"\n2 "inside %s"\n3 "<<leave %s"\n')
        out = self.view("-o", "", "-t", self.dir, trace).stdout.splitlines()
        start = [i for i, l in enumerate(out) if "Trace Started" in l][0]
        self.assertEqual(out[start + 1:], [
            " leave early",
            " enter one", "   inside one", " leave one", "",
            " enter two", "   inside two", " leave two", "",
        ])


class Crafted(Base):
    """Files made here byte by byte: of either width, damaged, or with templates that try
    to make the formatter read or write what the record does not have."""

    def view_crafted(self, records, template=None, **kw):
        trace = self.path("crafted.trc")
        with open(trace, "wb") as f:
            f.write(trfile.build(records, **kw))
        if template is not None:
            with open(self.path("TEST.tpl"), "w") as f:
                f.write(template)
        p = self.view("-o", "", "-t", self.dir, trace)
        lines = p.stdout.splitlines()
        return lines[8:], p.stderr

    def test_width_flag_decides_long_values(self):
        values = struct.pack("<IIII", 3, 1, 2, 3)
        long_arg = -4  # stored in 4 bytes by a 32-bit writer, 8 by a 64-bit one
        cases = [  # flags, the values line, the error message line
            (0xC0, [" %d %d" % (1 + (2 << 32), 3)], " Message=long %d" % long_arg),
            (0x80, [" 1 2", " 0x00000000: 03000000" + " " * 28 + "|....            |"],
             " Message=long %d" % long_arg),
        ]
        for flags, expected, message in cases:
            with self.subTest(flags=flags):
                err = trfile.error_body(9, 1, "f", "s.c", "long %ld",
                                        [(1, long_arg)], 8 if flags & 0x40 else 4)
                lines, _ = self.view_crafted(
                    [(12, b"TEST", 0x70, values), (14, b"TEST", 0x71, err)],
                    '0x70 "%ld %d"\n', flags=flags)
                self.assertEqual(lines[:len(expected)], expected)
                self.assertIn(message, [l.strip() and " " + l.strip() for l in lines])

    def test_damaged_records_are_read_no_further_than_they_go(self):
        bad_error = struct.pack("<IIIIIIIIII", 5, 1, 4000, 9999, 0, 0, 0, 0, 0, 99)
        lines, errors = self.view_crafted([
            (2, b"TEST", 0, b"a string record\n\0"),
            (14, b"TEST", 0x72, bad_error),
            (3, b"TEST", 0x73, struct.pack("<iI", 3, 4000) + b"abcd"),
            (15, b"TEST", 0x74, struct.pack("<II", 7, 5) + b"only\0"),
        ], template="")
        self.assertEqual(lines[0], "  a string record")
        self.assertEqual(lines[1], ' id=0x00000072 Error 5 was returned from "" on line 1 in file "".')
        self.assertEqual(lines[2], " id=0x00000073")
        self.assertEqual(lines[3], " id=0x00000074 only")
        self.assertEqual(errors, "")

    def test_unfinished_record_with_newer_ones_after_it_is_passed_over(self):
        # Writers fill records side by side: a process that died while one thread filled
        # record 2 left it being written in front of record 3, which another thread had
        # finished. Record 3 is shown after a mark; record 4, the newest, being written
        # with nothing after it, ends the report.
        lines, errors = self.view_crafted([
            (1, b"TEST", 1, b""), (-1, b"TEST", 2, b""), (1, b"TEST", 3, b""),
            (-1, b"TEST", 4, b""),
        ], template="")
        self.assertEqual(len(lines), 3, lines)
        self.assertEqual(lines[0], " id=0x00000001")
        self.assertIn("2625-152", lines[1])
        self.assertEqual(lines[2], " id=0x00000003")
        self.assertEqual(errors, "")
        # Many of them (a hostile file holds as many as it likes): waited for once, each
        # later one passed over at once, every finished record shown.
        records = []
        for i in range(200):
            records += [(-1, b"TEST", 2 * i, b""), (1, b"TEST", 2 * i + 1, b"")]
        lines, errors = self.view_crafted(records, template="", length=16384)
        shown = [l for l in lines if "id=0x" in l]
        self.assertEqual(shown, [" id=0x%08x" % (2 * i + 1) for i in range(200)])

    def test_broken_chain_is_reported(self):
        trace = self.path("broken.trc")
        raw = bytearray(trfile.build([(1, b"TEST", 1, b""), (1, b"TEST", 2, b"")]))
        struct.pack_into("<I", raw, 84 + 32, 100000)  # the second record runs past the end
        with open(trace, "wb") as f:
            f.write(raw)
        p = self.view(trace)
        self.assertIn("id=0x00000001", p.stdout)
        self.assertNotIn("id=0x00000002", p.stdout)
        self.assertIn('2625-107 File "%s" is not a valid trace file.' % trace, p.stderr)

    def test_templates_cannot_reach_past_the_record(self):
        values = struct.pack("<II", 1, 0x41424344)  # the data is the 4 bytes "DCBA"
        template = "\n".join([
            '0x80 "%n"',                    # refused: not a conversion of templates
            '0x81 "%s%s%s%s%s%s%s%s"',      # strings past the data are missing
            '0x82 "%99999999d|"',           # width bounded
            '0x83 "%1$d %200$d"',           # refused: too many parameters
            '0x84 "%*.*s|%r|%lld"',         # star arguments and fixed sizes past the data
            '0x85 "%hd %hhd"',              # refused: hh is no modifier of templates
        ]) + "\n"
        records = [(12, b"TEST", i, values) for i in range(0x80, 0x86)]
        lines, errors = self.view_crafted(records, template)
        self.assertEqual(lines[0], " id=0x00000080 [0]=0x41424344")
        self.assertEqual(lines[1], " DCBA%s%s%s%s%s%s%s")  # no NUL: the string ends with the data
        self.assertEqual(lines[2], " " + " " * (4095 - 10) + "1094861636|")
        self.assertEqual(lines[3], " id=0x00000083 [0]=0x41424344")
        self.assertEqual(lines[4], " %*.*s|%r|%lld")
        self.assertEqual(lines[5], " id=0x00000085 [0]=0x41424344")
        self.assertIn("2625-120 Format error on line 1. Invalid data type n specified.", errors)
        self.assertIn("2625-119 Format error on line 4. Too many parameters.", errors)
        self.assertIn("2625-120 Format error on line 6. Invalid data type h specified.", errors)


if __name__ == "__main__":
    unittest.main(verbosity=2)
