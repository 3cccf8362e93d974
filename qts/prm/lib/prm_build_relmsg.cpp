// The signing build, librelmsg: numbered nodes, signed when the cluster's security is on.
#include "prm_internal.h"

namespace prm {
extern const SecOps kSigning;
const Build kBuild = {false, &kSigning, kMaxTrailer};
} // namespace prm
