// Linked into every hosted test program: it checks for the harness before main (and
// before any static fixture) runs, so no hosted test can write the machine's own paths
// when started by hand. Its priority runs it before the static initializers of the
// program's own objects, whatever their order on the link line (a linked object library,
// the test doubles say, comes before it there).
#include "zt_harness.h"

namespace {
[[gnu::constructor(101)]] void guard()
{
    zt::require_harness("the system's own paths (/etc, /var, /usr)");
}
} // namespace
