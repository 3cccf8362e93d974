// The sensor resource manager's texts: the catalog "QOR.ProbeRM.cat" (set 1,
// SensorRM_set) with the built-in default texts generated from msg/QOR.ProbeRM.msg, and
// the binding of rm_pkgerr to them.
#ifndef SENSORRM_MESSAGES_H
#define SENSORRM_MESSAGES_H

#include <rm_skeleton.h>

extern "C" {
// Index = message number 0..21; entry 0 is reserved.
extern const char *const cu_mesgtbl_SensorRM_set[22];
extern const char cu_badid_SensorRM_set[];
}

namespace sensorrm {

constexpr const char kCatalogName[] = "QOR.ProbeRM.cat";
constexpr int kMessageCount = 21;

// The catalog's description for the skeleton's error objects.
const rmsk::Catalog &catalog();
// Binds rm_pkgerr to the catalog, the table, the daemon's trace component (the
// skeleton's, "_SSD") and the source name "SensorRM"; main does it first, a test too.
void bindErrors();

} // namespace sensorrm

#endif
