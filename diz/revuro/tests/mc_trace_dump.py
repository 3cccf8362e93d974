"""Prints the records of a trace file, oldest first, one a line, for the DIZ client
library's tests: component, identifier and type; then for a data record each block in
hex ("-" for an empty one), for an error record its error number, line, function text
and source file name (the texts in hex). The file is read with the trace facility's
independent reader, trfile.py.

    mc_trace_dump.py TRACE_FILE
"""
import os
import sys

sys.path.insert(0, os.path.join(os.environ["ZT_SOURCE_DIR"], "trace", "tests"))
import trfile  # noqa: E402


def text_at(record, offset):
    start = record.u32(offset)
    if start == 0:
        return b""
    return record.raw[start:record.raw.index(b"\0", start)]


def main():
    _, records = trfile.ring(trfile.read(sys.argv[1]))
    for r in records:
        fields = [r.component or "-", str(r.trace_id), str(r.type)]
        if r.type == trfile.DATA:
            fields += [b.hex() or "-" for b in r.blocks()]
        elif r.type == trfile.ERROR:
            fields += [str(r.u32(32)), str(r.u32(36)), text_at(r, 40).hex() or "-",
                       text_at(r, 44).hex() or "-"]
        print(" ".join(fields))


if __name__ == "__main__":
    main()
