#!/usr/bin/env python3
"""ifmod_serial on pseudo-terminal pairs (socat pty,raw,echo=0), driven by nimdrv: two
modules joined by one pair, or one module whose far end is this test writing and reading
frames with an encoder of its own (below, from the line's format: a start byte 0xA5, the
length and the checksum as little-endian 32-bit words, the payload, every later 0xA5
doubled). What is checked is what the daemon, an administrator (stty) or the far end
sees. It asserts the liveness bounds of the line (a time-bound test); where the build's
tests assert no time (ZT_TIME_BOUNDS=off: the sanitizers') it waits three times as long
for each report and takes a count of misses that a late frame can raise as a floor."""

import os
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "testhost"))
import zt_harness  # noqa: E402

sys.path.insert(0, "/usr/lib/zt-test")
import nimdrv  # noqa: E402
from tpsvwire import nim  # noqa: E402
from tpsvwire.nim import MsgType as T  # noqa: E402
from tpsvwire.packet import Kind, Packet  # noqa: E402

START = 0xA5
UP, DOWN = nim.AdapterState.HA_NIM_ADAPTER_IS_UP, nim.AdapterState.HA_NIM_ADAPTER_IS_DOWN
BOUNDS = zt_harness.time_bounds()


def within(seconds):
    """The time-out of a wait for what the line's bounds say comes within seconds."""
    return seconds if BOUNDS else 3 * seconds


def escaped(data):
    return bytes(data).replace(b"\xa5", b"\xa5\xa5")


def frame(payload, length=None, checksum=None):
    """A frame of payload; length and checksum as given, else the right ones."""
    length = len(payload) if length is None else length
    checksum = sum(payload) & 0xFFFFFFFF if checksum is None else checksum
    return bytes([START]) + escaped(struct.pack("<II", length, checksum) + bytes(payload))


def frames(stream):
    """The payloads of the frames in bytes read off a line (a frame cut short is left)."""
    out, i = [], stream.find(b"\xa5")
    while 0 <= i < len(stream):
        body, j = bytearray(), i + 1
        while j < len(stream):
            if stream[j] == START:
                if j + 1 < len(stream) and stream[j + 1] == START:
                    body.append(START)
                    j += 2
                    continue
                break  # a single 0xA5: the next frame's start
            body.append(stream[j])
            j += 1
        if len(body) >= 8:
            length, checksum = struct.unpack_from("<II", body)
            payload = bytes(body[8:8 + length])
            if len(payload) == length and sum(payload) & 0xFFFFFFFF == checksum:
                out.append(payload)
        i = j
    return out


class Line:
    """A pty pair: ends A and B (symbolic links to the two slave devices)."""

    def __init__(self, case):
        self.dir = tempfile.mkdtemp(prefix="ptys.")
        self.a, self.b = os.path.join(self.dir, "A"), os.path.join(self.dir, "B")
        self.socat = subprocess.Popen(["socat", f"pty,raw,echo=0,link={self.a}", f"pty,raw,echo=0,link={self.b}"],
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        case.addCleanup(lambda: (self.socat.kill(), self.socat.wait()))
        end = time.monotonic() + 10
        while not (os.path.exists(self.a) and os.path.exists(self.b)):
            if time.monotonic() > end:
                raise TimeoutError("socat made no pty pair")
            time.sleep(0.05)


def speed(device):
    out = subprocess.run(["stty", "-F", device], capture_output=True, text=True, check=True).stdout
    return int(re.search(r"speed (\d+) baud", out).group(1))


class SerialCase(unittest.TestCase):
    def module(self, device, parameter="19200"):
        logdir = tempfile.mkdtemp(prefix="serlog.")
        m = nimdrv.Module(nimdrv.IFMOD_SERIAL, ("-l", "4", parameter),
                          {"HB_LOGDIR": logdir, "HA_NIM_LOGFILENAME": "nim.log"})
        self.addCleanup(m.stop)
        m.accept()
        m.logdir = logdir
        r = m.open_device(device)
        self.assertIsNotNone(r, "no OPEN_RESPONSE")
        self.assertEqual((0, 0, nim.ADDR_DEVICE, ""), (r.response.status, r.response.bcast_flag, r.addr.addrtype,
                                                       r.addr.device_name))
        return m

    def log(self, m):
        with open(os.path.join(m.logdir, "nim.log"), errors="replace") as f:
            return f.read()

    def wait_log(self, m, text, seconds):
        end = time.monotonic() + within(seconds)
        while time.monotonic() < end:
            if text in self.log(m):
                return True
            m.recv(0.2)
        return False

    def statuses(self, m, seconds, after_first):
        """(seconds from now, state) of every ADAPTER_STATUS m reports within seconds;
        where no time is asserted, within three times as long but no longer than
        after_first seconds after the first."""
        t0, end, out = time.monotonic(), time.monotonic() + within(seconds), []
        while time.monotonic() < end:
            msg = m.recv(max(0.05, end - time.monotonic()))
            if msg is not None and msg.type == T.HA_NIM_ADAPTER_STATUS:
                out.append((time.monotonic() - t0, msg.status.state))
                if not BOUNDS and len(out) == 1:
                    end = min(end, time.monotonic() + after_first)
        return out


class TwoModules(SerialCase):
    def test_up_speed_death_silence_and_back_to_38400(self):
        line = Line(self)
        a, b = self.module(line.a), self.module(line.b)
        self.assertEqual([38400, 38400], [speed(line.a), speed(line.b)])
        # Up at the first frame: the other end's first ping comes within 5 s.
        for m in (a, b):
            got = m.wait_for(T.HA_NIM_ADAPTER_STATUS, within(8))
            self.assertIsNotNone(got, "no report of the line up")
            self.assertEqual(UP, got.status.state)
        for m in (a, b):
            m.start_hb(nimdrv.address("-"), ms=1000)
            m.monitor(nimdrv.address("-"), ms=1000, sensitivity=4)
        # The speed moves 5 s after START HB, at the next write.
        for m, device in ((a, line.a), (b, line.b)):
            self.assertTrue(self.wait_log(m, "changed to 19200.", 10), "no speed change logged")
            self.assertEqual(19200, speed(device))
        # Heartbeats keep both watches quiet; pings are passed up like any packet.
        time.sleep(2)
        self.assertIsNone(a.wait_for(T.HA_NIM_REMOTE_ADAPTER_STAT, 0.1))
        self.assertTrue(any(x.type == T.HA_NIM_INCOMING_MSG and Packet.decode(x.packet[1]).kind == Kind.PING
                            for x in a.seen), "no ping passed up")
        missed = a.alive().missed_hbs_current

        os.kill(b.proc.pid, signal.SIGKILL)
        dead = a.wait_for(T.HA_NIM_REMOTE_ADAPTER_STAT, within(10))
        self.assertIsNotNone(dead, "no report of the far end's death")
        self.assertEqual(DOWN, dead.status.state)
        # A frame late under load before the kill would be one miss more.
        misses = a.alive().missed_hbs_current - missed
        self.assertGreaterEqual(misses, 4, "the death after 4 intervals")
        self.assertTrue(zt_harness.bound_held(misses == 4, f"{misses} misses at the report (bound: 4)"),
                        "the death after 4 intervals")
        # Then the line: one down report once 8 s passed without a frame, and the next
        # write (a ping within 5 s) at 38400 again.
        down = self.statuses(a, 14, 6)
        self.assertEqual([DOWN], [s for _, s in down], down)
        self.assertTrue(self.wait_log(a, "changed to 38400.", 8), "the speed did not fall back")
        self.assertEqual(38400, speed(line.a))


class FarEnd(SerialCase):
    """The module's far end is this test: frames built by hand go in, the module's
    frames come out."""

    def test_escapes_oversize_cut_frames_checksums_and_a_stopped_module(self):
        line = Line(self)
        m = self.module(line.a, parameter="abc")
        fd = os.open(line.b, os.O_RDWR | os.O_NOCTTY)
        self.addCleanup(os.close, fd)
        # The module's ping, read and decoded here: a HA_NIM_PING of 76 bytes.
        data, end = b"", time.monotonic() + within(8)
        while not frames(data) and time.monotonic() < end:
            if select_readable(fd, 0.2):
                data += os.read(fd, 4096)
        self.assertTrue(frames(data), f"nothing framed read: {data[:64].hex()}")
        ping = frames(data)[0]
        self.assertEqual((76, Kind.PING), (len(ping), Packet.decode(ping).kind))

        def incoming(count, seconds=3):
            """The packets passed up within seconds; where no time is asserted, within three
            times as long but no longer than seconds after the count expected came."""
            end, out = time.monotonic() + within(seconds), []
            while time.monotonic() < end:
                x = m.recv(max(0.05, end - time.monotonic()))
                if x is not None and x.type == T.HA_NIM_INCOMING_MSG:
                    out.append(x.packet[1])
                    if not BOUNDS and len(out) == count:
                        end = min(end, time.monotonic() + seconds)
            return out

        # Doubled start bytes in the payload arrive intact, also after a lone one.
        payload = Packet(Kind.HEART_BEAT + 1, b"\xa5\xa5" + bytes(range(20)) + b"\xa5").encode()
        os.write(fd, frame(payload))
        self.assertEqual([payload], incoming(1))
        self.assertEqual([UP], [x.status.state for x in m.seen if x.type == T.HA_NIM_ADAPTER_STATUS],
                         "the line is up at its first frame")
        dropped = m.alive().dropped

        # A header length of 10242: dropped and counted, the next frame taken.
        good = Packet(Kind.HEART_BEAT + 1, bytes(100)).encode()
        os.write(fd, frame(bytes(16), length=10242) + frame(good))
        self.assertEqual([good], incoming(1))
        self.assertEqual(dropped + 1, m.alive().dropped)
        # A header length beyond the frame (the next frame starts inside its payload):
        # dropped and counted, the next two frames intact.
        second = Packet(Kind.HEART_BEAT + 2, bytes(range(50))).encode()
        os.write(fd, frame(bytes(30), length=300) + frame(good) + frame(second))
        self.assertEqual([good, second], incoming(2))
        self.assertEqual(dropped + 2, m.alive().dropped)

        # Five bad checksums: one READ report with the count.
        for i in range(5):
            os.write(fd, frame(good, checksum=i))
        err = m.wait_for(T.HA_NIM_ERROR, within(5))
        self.assertIsNotNone(err, "no report of the checksum errors")
        self.assertEqual((nim.ErrorCode.HA_NIM_ERROR_CODE_READ, 5, "checksum error    value1: count"),
                         (err.error.error_code, err.error.value1, err.error.error_string))
        self.assertIsNone(m.wait_for(T.HA_NIM_ERROR, 1))
        self.assertEqual(dropped + 7, m.alive().dropped)
        # "abc" is no speed: the line stays at 38400 once heartbeats run.
        m.start_hb(nimdrv.address("-"), ms=1000)

        # Stopped for 7 s: the main thread reports itself stuck when it runs again.
        os.kill(m.proc.pid, signal.SIGSTOP)
        time.sleep(7)
        os.kill(m.proc.pid, signal.SIGCONT)
        stuck = m.wait_for(T.HA_NIM_ERROR, within(10), lambda x: x.error.error_string == "main thread")
        self.assertIsNotNone(stuck, "no STUCK report of the main thread")
        self.assertEqual(nim.ErrorCode.HA_NIM_ERROR_CODE_STUCK, stuck.error.error_code)
        self.assertGreaterEqual(stuck.error.value1, 6)
        self.assertFalse(self.wait_log(m, "changed to", 1))
        self.assertEqual(38400, speed(line.a))


def select_readable(fd, seconds):
    return bool(select.select([fd], [], [], seconds)[0])


if __name__ == "__main__":
    unittest.main()
