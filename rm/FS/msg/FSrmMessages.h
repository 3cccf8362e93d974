// The file system resource manager's texts: the catalog "QOR.FileSysRM.cat" (set 1,
// FSrm_set) with the built-in default texts generated from msg/QOR.FileSysRM.msg, and the
// binding of rm_pkgerr to them.
#ifndef FSRM_MESSAGES_H
#define FSRM_MESSAGES_H

#include <rm_skeleton.h>

extern "C" {
// Index = message number 0..23; entry 0 is reserved.
extern const char *const cu_mesgtbl_FSrm_set[24];
extern const char cu_badid_FSrm_set[];
}

namespace fsrm {

constexpr const char kCatalogName[] = "QOR.FileSysRM.cat";
constexpr int kMessageCount = 23;

// The catalog's description for the skeleton's error objects.
const rmsk::Catalog &catalog();
// Binds rm_pkgerr to the catalog, the table, the daemon's trace component (the
// skeleton's, "_FSD") and the source name "FSrm"; main does it first, a test too.
void bindErrors();

// Deletes an object of exactly the framework's type (a monitor, a scheduler, whose
// destructors are not virtual).
template <class T>
void deleteExact(T *object)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdelete-non-virtual-dtor"
    delete object;
#pragma GCC diagnostic pop
}

} // namespace fsrm

#endif
