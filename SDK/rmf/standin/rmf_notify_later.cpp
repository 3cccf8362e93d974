// Stand-in for the framework's handling of its own changes (resources defined,
// undefined and changed, class attributes changed) until it is built: each kind and
// phase does nothing and succeeds, so such a change is applied and committed without
// notifications, as for a class without a control point. It keeps nothing within a
// cycle, so there is nothing to drop at a cycle's end.
#include "rmf_verupd_internal.h"

namespace rmfi {

void frameworkChange(kestiv_rmf::RMVerUpd *, kestiv_rmf::RMVerData *, VuPhase, const VuChange &) {}

void frameworkCycleEnd(kestiv_rmf::RMVerData *, bool) {}

} // namespace rmfi
