// For the tests, fuzz targets and benchmarks that run the daemon's layers without its
// start: the layers' handlers registered before main, as pm_main registers them first.
#include <tpsv_startup.h>

namespace {

[[maybe_unused]] const bool registered = (tpsv_register_layers(), true);

} // namespace
