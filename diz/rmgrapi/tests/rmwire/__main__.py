"""rmwire's command line for other languages' tests: every line of standard input is a
Python expression over rmwire's functions (identification(rm_id=1, class_key=1)); each
answer line is the hex of the bytes it gives, or "error: ..." for an expression that
fails."""
import os
import sys

if __package__ in (None, ""):
    sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    __package__ = "rmwire"

import rmwire  # noqa: E402


def main() -> int:
    names = {k: getattr(rmwire, k) for k in dir(rmwire) if not k.startswith("_")}
    for line in sys.stdin:
        line = line.strip()
        if not line:
            continue
        try:
            print(bytes(eval(line, {"__builtins__": {"bytes": bytes, "range": range}}, names)).hex(), flush=True)
        except Exception as e:  # noqa: BLE001 - the caller reads the reason
            print(f"error: {type(e).__name__}: {e}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
