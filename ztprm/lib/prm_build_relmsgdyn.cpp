// The dynamic-node build, librelmsgdyn: numbered and dynamic nodes, no signing (a
// received signature is refused with 1026).
#include "prm_internal.h"

namespace prm {
const Build kBuild = {true, nullptr, static_cast<int>(sizeof(DrcTrailer))};
} // namespace prm
