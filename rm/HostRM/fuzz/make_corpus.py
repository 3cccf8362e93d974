#!/usr/bin/env python3
"""Writes rm_sysfiles_fuzz's seeds into corpus/: a selector byte (0 /proc/stat, 1
/proc/vmstat, 2 /proc/net/dev, 3 /proc/loadavg, 4 utmp, 5 a release file, 6 a command
line; 0x40 /proc/partitions, 0x41 a superblock, 0x42 a file system table, 0x43 a device,
mtab and /proc/mounts apart by NULs, 0x44 a superblock, a device and the three tables, 0xC0 a sensor command's output),
then the
file's text as a current kernel writes it, and a few crafted ones (an old kernel's
paging lines, counters beyond 32 bits, a malformed device line, names one digit apart)."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

NETDEV_HEADER = ("Inter-|   Receive                                                |  Transmit\n"
                 " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop "
                 "fifo colls carrier compressed\n")


def dev(name, *counters):
    return "%6s: %s\n" % (name, " ".join(str(c) for c in counters))


def utmp(records):
    out = b""
    for kind, user, seconds in records:
        r = bytearray(384)
        struct.pack_into("<h", r, 0, kind)
        r[44:44 + len(user)] = user.encode()
        struct.pack_into("<i", r, 340, seconds)
        out += bytes(r)
    return out


def superblock(magic, compat, incompat):
    """The 1024 bytes of an ext2 superblock with the fields the harvest reads."""
    r = bytearray(1024)
    struct.pack_into("<I", r, 8, 1234)
    struct.pack_into("<HhHHH", r, 52, 3, -1, magic, 1, 1)
    struct.pack_into("<I", r, 92, compat)
    struct.pack_into("<I", r, 96, incompat)
    return bytes(r)


SEEDS = {
    "stat": b"\x00" + b"cpu  373158 3376555 655630 7619123 4633 0 15046 1655 0 0\n"
            b"cpu0 32394 217902 45895 502701 571 0 3885 98 0 0\nintr 51906824 0 9 0\nctxt 68930972\n"
            b"btime 1798884412\nprocesses 1329853\n",
    "stat-old": b"\x00cpu  100 20 30 400\npage 5000000000 6\nswap 7 8\n",
    "vmstat": b"\x01nr_free_pages 604767\npgpgin 30070369\npgpgout 211283560\npswpin 0\npswpout 0\n",
    "netdev": b"\x02" + (NETDEV_HEADER + dev("lo", 4367, 51, *[0] * 6, 4367, 51, *[0] * 6)
                         + dev("eth10", 1099511627776, 2, 0, 0, 0, 0, 0, 0, 9, 10, 11, 12, 13, 0, 0, 0)
                         + dev("eth1", 18446744073709551615, 3, *[0] * 14)).encode(),
    "netdev-bad": b"\x02" + (NETDEV_HEADER + dev("eth0", *[1] * 16) + "  eth1 no colon\n").encode(),
    "loadavg": b"\x03" + b"13.00 10.54 6.84 13/419 5878\n",
    "utmp": b"\x04" + utmp([(2, "reboot", 1000), (7, "ann", 2000), (6, "LOGIN", 2001), (7, "", 2002),
                           (8, "bob", 2003), (7, "bob", 2004)]) + b"x" * 100,
    "release-redhat": b"\x05Red Hat Linux release 7.2 (Enigma)\n",
    "release-suse": b"\x05SuSE Linux 8.0 (i386)\nVERSION = 8.0\n",
    "release-debian": b"\x0512.11\n",
    "cmdline": b"\x06sleep\x00600\x00",
    "cmdline-empty-args": b"\x06sh\x00\x00-c\x00exec cat\x00\x00",
    "partitions": b"\x40major minor  #blocks  name\n\n   8        0  488386584 sda\n   8        1     524288 sda1\n"
                  b"   7        3      16384 loop3\n",
    "superblock": b"\x41" + superblock(0xEF53, 4, 2),
    "fstab": b"\x42# /etc/fstab\n/dev/loop1 /mnt/e2 ext2 nosuid,nodev 0 2\n/dev/loop2 /mnt/e3 ext3 defaults 0 0\n"
             b"proc /proc proc defaults 0 0\n",
    "mounts": b"\x43/dev/loop1\0/dev/sda1 / ext3 rw 0 0\n\0/dev/loop1 /mnt/e2 ext2 rw,nosuid,nodev,relatime 0 0\n",
    "sensor-output": b"\xc0Int32=0x10 Float64=2.5 String='a b\\' c' Quantum\nUint64=010\x00Int32=9",
    "partition": b"\x44" + superblock(0xEF53, 0, 2) + b"/dev/loop1\0/dev/loop1 /mnt/e2 ext2 defaults 0 2\n\0"
                 b"/dev/sda1 / ext3 rw 0 0\n\0/dev/loop1 /mnt/e2 ext2 rw,nosuid 0 0\n",
}


def main():
    out = os.path.join(HERE, "corpus")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
