#!/usr/bin/env python3
"""Turns one message set of a gencat source into the C++ table of built-in default texts,
so that the catalog and the defaults come from one file.

    msgtable.py SOURCE OUTPUT TABLE BADID COUNT [export] [--set N] [--sparse]

The set is N, else the file's first one (or the whole file when it names none). Every
number from 1 to COUNT - 1 must be present exactly once in it (with --sparse at most
once, a missing one a null entry); entry 0 is reserved. A text is what follows the
number and one blank, as gencat reads it; its escapes are C's.
"""
import sys


def main():
    args = sys.argv[1:]
    wanted = None
    sparse = "--sparse" in args
    if sparse:
        args.remove("--sparse")
    if "--set" in args:
        i = args.index("--set")
        wanted = int(args[i + 1])
        del args[i:i + 2]
    source, output, table, badid, count = args[:5]
    export = len(args) > 5 and args[5] == "export"
    count = int(count)
    texts = {}
    current = None  # the set the lines belong to
    with open(source, encoding="utf-8") as f:
        for lineno, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if line.startswith("$set"):
                current = int(line.split()[1])
                if wanted is None:
                    wanted = current
                continue
            if not line or line.startswith("$") or current != wanted:
                continue
            number, _, text = line.partition(" ")
            if not number.isdigit():
                sys.exit(f"{source}:{lineno}: not a message line")
            n = int(number)
            if n in texts or not 1 <= n < count:
                sys.exit(f"{source}:{lineno}: message {n} repeated or out of range")
            if text.endswith("\\") and not text.endswith("\\\\"):
                sys.exit(f"{source}:{lineno}: continuation lines are not supported")
            texts[n] = text
    missing = [n for n in range(1, count) if n not in texts]
    if missing and not sparse:
        sys.exit(f"{source}: messages missing: {missing}")
    mark = "ZT_EXPORT " if export else ""
    out = [f"// Generated from {source.split('/')[-1]} by security/msgtable.py; edit the catalog source.",
           "#include <zt.h>", "", 'extern "C" {', "",
           f"{mark}extern const char *const {table}[{count}];",
           f"{mark}extern const char {badid}[];", "",
           f"const char *const {table}[{count}] = {{",
           '    /*  0 */ "Reserved: DO NOT USE!",']
    for n in range(1, count):
        if n not in texts:
            out.append(f"    /* {n:2} */ nullptr,")
            continue
        text = texts[n].replace('"', '\\"')
        out.append(f'    /* {n:2} */ "{text}",')
    out += ["};", "", f'const char {badid}[] = "Bad message id for message set {table.split("mesgtbl_")[-1]}";',
            "", '} // extern "C"', ""]
    with open(output, "w", encoding="utf-8") as f:
        f.write("\n".join(out))


if __name__ == "__main__":
    main()
