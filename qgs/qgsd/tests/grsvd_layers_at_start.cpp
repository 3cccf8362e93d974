// For the unit tests, fuzz targets and benchmarks that run the daemon's layers without
// its start: the layers' handlers registered before main, as grsvd_main registers them.
#include <grsvd_main.h>

namespace {

[[maybe_unused]] const bool registered = (grsvd_register_layers(), true);

} // namespace
