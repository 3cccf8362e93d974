// Linked into every hosted test program: it checks for the harness before main (and
// before any static fixture) runs, so no hosted test can write the machine's own paths
// when started by hand.
#include "zt_harness.h"

namespace {
[[gnu::constructor]] void guard()
{
    zt::require_harness("the system's own paths (/etc, /var, /usr)");
}
} // namespace
