// grsvd_probe: the daemon's start (grsvd_main) over the tests' settable clock, for the
// waits a test cannot sit through. GRSV_PROBE_CLOCK (seconds since the epoch) sets the
// clock there: from then on a wait with nothing to do passes at once. Without it the
// probe runs on the system's clocks.
#include <stdlib.h>

#include <tpsv_test_clock.h>

#include "grsvd_main.h"

int main(int argc, char **argv)
{
    if (const char *at = getenv("GRSV_PROBE_CLOCK"))
        tpsv_test_clock::set(strtoll(at, nullptr, 10), 0);
    return grsvd_main(argc, argv);
}
