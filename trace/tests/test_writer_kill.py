"""Writers killed at random moments: eight threads write records and note after each one
how many they have written; the process is killed (SIGKILL) at a random point, and
traceview, reading the file the dead process left, must show every record a thread had
noted, in sequence. Run inside the test-host harness. KILLS sets the number of kills
(a few for the test suite; the soak runs hundreds)."""

import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest

TRACEVIEW = "/usr/sbin/kestiv/bin/traceview"
WRITER = os.path.join(os.environ["ZT_BINARY_DIR"], "trace", "tests", "trace_writer")
ID = re.compile(r" TEST id=0x([0-9a-f]{8}) ")
THREADS, RECORDS = 8, 10000  # 80,000 records of 44 bytes: the 4 MiB ring never wraps
KILLS = int(os.environ.get("KILLS", "20"))


def counts(path):
    with open(path, "rb") as f:
        return list(struct.unpack("<%dI" % THREADS, f.read(4 * THREADS)))


class KilledWriter(unittest.TestCase):
    def test_every_record_noted_survives_a_kill(self):
        rng = random.Random(int(os.environ.get("SEED", "0")) or None)
        d = tempfile.mkdtemp(prefix="trace-kill-")
        env = dict(os.environ, TZ="UTC", LC_ALL="C", ZT_TR_TRACE_LEVELS="TEST:.*=1",
                   ZT_TR_SIZE=str(4 << 20))
        for k in range(KILLS):
            trace, noted = os.path.join(d, "k%d.trc" % k), os.path.join(d, "n%d" % k)
            with open(noted, "wb") as f:
                f.write(bytes(4 * THREADS))
            # Killed once the threads have written some share of their records between
            # none and nearly all of them.
            target = rng.randrange(1, THREADS * RECORDS - 1000)
            p = subprocess.Popen([WRITER, "threads", str(THREADS), str(RECORDS), noted],
                                 env=dict(env, ZT_TR_FILENAME=trace))
            while sum(counts(noted)) < target and p.poll() is None:
                time.sleep(0.0002)
            p.send_signal(signal.SIGKILL)
            p.wait()
            written = counts(noted)
            out = subprocess.run([TRACEVIEW, trace], env=env, capture_output=True, text=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            seen = [set() for _ in range(THREADS)]
            for m in ID.finditer(out.stdout):
                v = int(m.group(1), 16)
                seen[v >> 24].add(v & 0xFFFFFF)
            for t in range(THREADS):
                missing = [i for i in range(written[t]) if i not in seen[t]]
                self.assertEqual(missing[:5], [], "kill %d: thread %d noted %d records, "
                                 "%d of them not shown" % (k, t, written[t], len(missing)))
            os.unlink(trace)
            os.unlink(noted)
        shutil.rmtree(d)


if __name__ == "__main__":
    unittest.main()
