#!/usr/bin/env python3
"""Writes the seeds of grsv_env_request_fuzz: every accepted text of each domain
setting, a refused one of each, every code-level name and number, the migration
requests, the controller's requests with the data of their tests, and number and locale
texts. Run from anywhere; writes corpus/env_request/ beside this script."""
import os

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "corpus", "env_request")
os.makedirs(out, exist_ok=True)
for f in os.listdir(out):
    os.remove(os.path.join(out, f))

seeds = []
# Selector 0: mask, then the values of the variables set, in order.
for t in ["QESA", "MIRVA", "CLUSTER", "CLUSTERS", "WOLQ", "TEST", "cluster"]:
    seeds.append(b"\x00\x01" + t.encode())
switches = {
    1: ["yes", "no", "maybe"],          # QGSD_OMNISCIENT_OVERSEER
    2: ["yes", "no", "Yes"],            # QGSD_MIXEDLEVEL
    3: ["yes", "no", ""],               # QGSD_ALLOW_MIXING
    4: ["safe", "unsafe", "Safe"],      # QGSD_NEW_FUNCTION
    5: ["yes", "1", "no", "0", "maybe"],  # QGSD_ALLOW_SIMULATE_DEATH
}
for bit, texts in switches.items():
    for t in texts:
        seeds.append(b"\x00" + bytes([1 | (1 << bit)]) + b"CLUSTER\n" + t.encode())
seeds.append(b"\x00\x3fQESA\nno\nno\nno\nunsafe\n0")
seeds.append(b"\x00\x00")  # nothing set
# Selector 1: code-level texts.
for t in ["WOLQ-2.2", "WOLQ-2.3", "WOLQ-2.4", "WOLQ-3.1", "KESTIV-1.1", "KESTIV-1.0", "KESTIV-1.2",
          "WOLQ-3.2", "KESTIV-1.2.1", "KESTIV-2.2", "WOLQ-3.3", "8", "10", "11", "0", "8abc", "WOLQ-9.9", ""]:
    seeds.append(b"\x01" + t.encode())
# Selector 2: migration requests.
for t in [b"begin", b"done", b"done\x00", b"start", b"x", b""]:
    seeds.append(b"\x02" + t)

# Selector 3: a request (index into kRequests), its first parameter, its data.
codes = [776, 777, 778, 779, 780, 781, 782, 783, 784, 785, 786, 787, 998, 999, 1000, 256]
for code, parm, data in [(787, 0, b"0x1000\x00"), (787, 0, b"16"), (787, 0, b"\x00"), (787, 0, b""),
                         (786, 0, b"100\x00"), (786, 0, b"0x7530"), (786, 0, b"-3"), (998, 1, b"en_US\x00"),
                         (998, 1, b"../../x\x00"), (998, 1, b"en_US.UTF-8"), (998, 1, b"C"), (998, 1, b"POSIX"),
                         (999, 1, b""), (1000, 0, b""), (780, 2, b"group1\x00"), (781, 1, b"g"),
                         (783, 0, b"begin"), (783, 0, b"bogus\x00"), (776, 0, b""), (777, 0, b""),
                         # The registry's displays: the group every daemon has, by its
                         # bytes alone and with its NUL, each form; no name; one byte.
                         (780, 0, b"HostMembership"), (780, 1, b"HostMembership\x00"), (780, 2, b""),
                         (781, 0, b"HostMembership"), (781, 1, b""), (785, 1, b"HostMembership\x00"),
                         (785, 0, b"H"), (779, 1, b""), (782, 0, b"")]:
    seeds.append(b"\x03" + bytes([codes.index(code), parm]) + data)
# Selector 4: numbers and locale names.
for t in [b"0x1000", b" \t0X1f", b"16", b"-5", b"0x", b"99999999999999999999", b"en_US", b"de@euro",
          b"123456789", b"1234567890", b"../../x", b"C", b"POSIX", b""]:
    seeds.append(b"\x04" + t)

for i, s in enumerate(seeds):
    with open(os.path.join(out, "seed-%03d" % i), "wb") as f:
        f.write(s)
print("%d seeds in %s" % (len(seeds), out))
