// Stand-ins of the domain server's classes that are not built yet: "QOR.PreManagedNode",
// over its real attribute tables (so that the rows a
// later daemon finds are its own), served by the family's operations only: define is the
// framework's answer (0x1000C), every class and resource action 0x1000E.
#ifndef DMSRM_DMS_LATER_H
#define DMSRM_DMS_LATER_H

#include "dmsrm_class.h"

namespace dmsrm {

// The stand-in class of className (the one above); throws what the family's
// construction throws. Null for any other name.
rmsk::Rccp *makeLaterClass(const char *className, rmsk::Rmcp *rmcp);

// The stand-ins' attribute tables, by class name (null for another name).
const rmsk::ClassValues *laterValues(const char *className);

} // namespace dmsrm

#endif
