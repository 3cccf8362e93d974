// The fuzz target's build: the dynamic nodes and the signing routines both reachable,
// so that one target reads every trailer.
#include "prm_internal.h"

namespace prm {
extern const SecOps kSigning;
const Build kBuild = {true, &kSigning, kMaxTrailer};
} // namespace prm
