"""Response groups for the feeder of the command-group tests, built by dizwire.

Arguments: the group id, then one response each as code:cmd_id:flags:rsrc_id1[:errnum]
(numbers in any base Python reads). Every response is 80 bytes: the header, the error
data and a resource handle at 56 whose id1 word is rsrc_id1. Prints the group as hex."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dizwire.group import ResponseGroup  # noqa: E402
from dizwire.response import Response  # noqa: E402


def main() -> None:
    group_id = int(sys.argv[1], 0)
    out = []
    for spec in sys.argv[2:]:
        f = [int(x, 0) for x in spec.split(":")]
        r = Response(code=f[0], cmd_id=f[1], flags=f[2], fixed=80)
        r.put(56, "5I", 0x0001, f[3], 0, 0, 0)
        if len(f) > 4:
            r.put(32, "I", f[4])
        out.append(r.encode())
    print(ResponseGroup(16, 0, group_id, out).encode("little").hex())


main()
