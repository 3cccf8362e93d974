#!/usr/bin/python3
# Finds the failure-data record of one identifier in a system-log file and prints it a
# field a line: "fdlogscan IDENTIFIER LOGFILE". The record's text is the line's message
# from "(Recorded using libfaildata.a cv N)" on; its ":::" separators split it into the
# seven lines printed. The first line leads with the time stamp as "Mmm DD hh:mm:ss"
# (always two blanks in it), the host and the syslog tag, so the resource is the text
# after the line's fourth blank; lines 2 to 6 are the labelled fields, indented by a
# tab ("\tReference ID: ..."); the seventh is the record's message text as it stands.
import re
import sys

ID_LEN = 42
MARK = re.compile(r"\(Recorded using libfaildata\.a cv \d+\)")
FIELDS = 7  # head, error id, reference id, template id, details file, location, message
# "Mmm dd hh:mm:ss host rest" as traditional syslog files write it (day padded by a blank).
TRADITIONAL = re.compile(r"^([A-Z][a-z]{2}) ([ \d]\d) (\d\d:\d\d:\d\d) (\S+) (.*)$")
# "YYYY-MM-DDThh:mm:ss[.frac]zone host rest" as in the high-precision file format.
RFC3339 = re.compile(r"^(\d{4})-(\d\d)-(\d\d)T(\d\d:\d\d:\d\d)(?:\.\d+)?(?:Z|[+-]\d\d:\d\d) "
                     r"(\S+) (.*)$")
MONTHS = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()


def header(prefix):
    """The leading text of the first line: time stamp, host and tag."""
    m = TRADITIONAL.match(prefix)
    if m:
        month, day, clock, host, tag = m.groups()
        stamp = f"{month} {int(day):02d} {clock}"
    else:
        m = RFC3339.match(prefix)
        if not m:
            return prefix.rstrip()  # an unknown layout is passed on unchanged
        _, month, day, clock, host, tag = m.groups()
        if not 1 <= int(month) <= 12:
            return prefix.rstrip()
        stamp = f"{MONTHS[int(month) - 1]} {day} {clock}"
    return f"{stamp} {host} {tag.rstrip()}"


def record_lines(line, fid):
    """The printed lines of the record in one log line, or None when it holds none."""
    mark = MARK.search(line)
    if not mark or f":::Error ID: {fid}:::" not in line[mark.start():]:
        return None
    fields = line[mark.start():].split(":::", FIELDS - 1)
    fields += [""] * (FIELDS - len(fields))
    head = header(line[:mark.start()])
    return [f"{head} {fields[0]}".lstrip()] + [f"\t{f}" for f in fields[1:-1]] + [fields[-1]]


def main(args):
    if len(args) != 2:
        sys.stderr.write("usage: fdlogscan IDENTIFIER LOGFILE\n")
        return 2
    fid, path = args
    if len(fid) != ID_LEN or ":" in fid:
        sys.stderr.write(f"fdlogscan: {fid!r} is not a failure identifier\n")
        return 2
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            for line in f:
                lines = record_lines(line.rstrip("\n"), fid)
                if lines:
                    sys.stdout.write("".join(l + "\n" for l in lines))
                    return 0
    except OSError as e:
        sys.stderr.write(f"fdlogscan: {path}: {e.strerror}\n")
        return 2
    sys.stderr.write(f"fdlogscan: no record of {fid} in {path}\n")
    return 1


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
    sys.exit(main(sys.argv[1:]))
