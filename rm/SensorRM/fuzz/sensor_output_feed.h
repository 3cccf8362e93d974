// A sensor command's output for rm_sysfiles_fuzz: the item syntax, the update of the
// values and the capture buffer fed one input, their invariants checked (abort on a
// broken one). Fuzz builds only.
#pragma once

#include <stddef.h>

namespace sensorrm {

void feedSensorOutput(const char *text, size_t length);

} // namespace sensorrm
