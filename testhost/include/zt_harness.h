// The one check that a test writing the system's own paths (/etc, /var, /usr, /dev/log)
// runs inside the test-host harness, whose mount namespace lays private trees over them.
// Run outside it, such a test would write the machine itself: it stops first.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zt {

// True inside zt-testhost or a node of zt-cluster (the harness exports ZT_TESTHOST=1).
inline bool in_harness()
{
    const char *h = getenv("ZT_TESTHOST");
    return h != nullptr && strcmp(h, "1") == 0;
}

// Ends the program with a message naming what it would have written, and how to run
// it, unless it runs inside the harness.
inline void require_harness(const char *what)
{
    if (in_harness())
        return;
    fprintf(stderr,
            "refusing to run outside the test-host harness: this test writes %s.\n"
            "Run it through ctest, or as testhost/zt-testhost --stage BUILD/stage -- PROGRAM.\n",
            what);
    exit(77);
}

} // namespace zt
