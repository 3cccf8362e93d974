#!/usr/bin/python3
# Error-report stand-in: lists and shows the entries of a plain-text error log,
# /var/adm/errview.log, one entry a line with tab-separated fields (see FIELDS), so a
# test or a writer only appends a line. A listing shows each entry as a block whose
# "Sequence Number:", "LABEL:", "ERROR ID" and "REFERENCE CODE" lines a reader can scan.
#
#   errview [-a] [-j TEMPLATE_ID] [-s MMDDhhmmYY] [-e MMDDhhmmYY]   list entries
#   errview -l SEQUENCE_NUMBER [-a]                                  show one entry
import getopt
import sys
import time

LOG = "/var/adm/errview.log"
FIELDS = ("sequence", "time", "template", "label", "resource", "error_id", "reference_id",
          "description")
ID_LEN = 42
USAGE = ("usage: errview [-a] [-j TEMPLATE_ID] [-s MMDDhhmmYY] [-e MMDDhhmmYY]\n"
         "       errview -l SEQUENCE_NUMBER [-a]\n")
DASHES = "-" * 75


class Usage(Exception):
    pass


def parse_entry(line):
    """The entry of one log line as a dict, or None when the line is no entry."""
    parts = line.rstrip("\n").split("\t", len(FIELDS) - 1)
    if len(parts) != len(FIELDS):
        return None
    entry = dict(zip(FIELDS, parts))
    try:
        entry["sequence"] = int(entry["sequence"], 10)
        entry["time"] = int(entry["time"], 10)
        entry["template"] = int(entry["template"], 16)
    except ValueError:
        return None
    return entry


def read_log():
    """Every entry of the log in file order; a missing log holds none."""
    try:
        f = open(LOG, encoding="utf-8", errors="surrogateescape")
    except FileNotFoundError:
        return []
    entries = []
    with f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            entry = parse_entry(line)
            if entry is None:
                sys.stderr.write(f"errview: {LOG}:{number}: not an entry, passed over\n")
            else:
                entries.append(entry)
    return entries


def parse_time(text, option):
    """Seconds since the epoch of the start of the local minute MMDDhhmmYY."""
    if len(text) != 10 or not text.isdigit():
        raise Usage(f"errview: {option} takes MMDDhhmmYY, not {text!r}")
    month, day, hour, minute, year = (int(text[i:i + 2]) for i in range(0, 10, 2))
    year += 1900 if year >= 69 else 2000
    if not (1 <= month <= 12 and 1 <= day <= 31 and hour <= 23 and minute <= 59):
        raise Usage(f"errview: {option} takes MMDDhhmmYY, not {text!r}")
    return int(time.mktime((year, month, day, hour, minute, 0, 0, 0, -1)))


def brief(entries):
    out = ["IDENTIFIER TIMESTAMP  RESOURCE_NAME    DESCRIPTION"]
    for e in entries:
        stamp = time.strftime("%m%d%H%M%y", time.localtime(e["time"]))
        out.append(f"{e['template']:08X}   {stamp} {e['resource']:<16.16} {e['description']}")
    return out


def detailed(entries):
    out = []
    for e in entries:
        out += [DASHES,
                f"LABEL:          {e['label']}",
                f"IDENTIFIER:     {e['template']:08X}",
                "",
                f"Date/Time:       {time.strftime('%a %b %d %H:%M:%S %Y', time.localtime(e['time']))}",
                f"Sequence Number: {e['sequence']}",
                f"Resource Name:   {e['resource']}",
                "",
                "Description",
                e["description"],
                "",
                "Detail Data",
                "ERROR ID",
                e["error_id"].ljust(ID_LEN),
                "REFERENCE CODE",
                e["reference_id"].ljust(ID_LEN),
                ""]
    return out


def main(args):
    if args == ["--help"]:
        sys.stdout.write(USAGE)
        return 0
    opts, rest = getopt.getopt(args, "aj:s:e:l:")
    if rest:
        raise Usage(f"errview: unexpected argument {rest[0]!r}")
    given = dict(opts)
    if len(given) != len(opts):
        raise Usage("errview: an option is given twice")
    entries = read_log()
    if "-l" in given:
        if given.keys() - {"-l", "-a"}:
            raise Usage("errview: -l takes only -a beside it")
        if not given["-l"].isdigit():
            raise Usage(f"errview: -l takes a sequence number, not {given['-l']!r}")
        entries = [e for e in entries if e["sequence"] == int(given["-l"])]
        if not entries:
            sys.stderr.write(f"errview: no entry with sequence number {given['-l']}\n")
            return 1
        entries = entries[:1]
    else:
        if "-j" in given:
            try:
                template = int(given["-j"], 16)
            except ValueError:
                raise Usage(f"errview: -j takes a hexadecimal template id, not {given['-j']!r}")
            entries = [e for e in entries if e["template"] == template]
        if "-s" in given:
            start = parse_time(given["-s"], "-s")
            entries = [e for e in entries if e["time"] >= start]
        if "-e" in given:
            end = parse_time(given["-e"], "-e") + 60  # the whole end minute belongs to it
            entries = [e for e in entries if e["time"] < end]
    lines = detailed(entries) if "-a" in given else brief(entries)
    sys.stdout.write("".join(line + "\n" for line in lines))
    return 0


if __name__ == "__main__":
    sys.stdout.reconfigure(encoding="utf-8", errors="surrogateescape")
    try:
        sys.exit(main(sys.argv[1:]))
    except Usage as e:
        sys.stderr.write(f"{e}\n{USAGE}")
        sys.exit(2)
    except getopt.GetoptError as e:
        sys.stderr.write(f"errview: {e}\n{USAGE}")
        sys.exit(2)
