// The managed-node agent's texts: the catalog "QOR.MgmtClientRM.cat" (set 1,
// NYLAgentRM_set) with the built-in default texts generated from msg/QOR.MgmtClientRM.msg,
// and the binding of rm_pkgerr to them.
#ifndef NYLAGENTRM_MESSAGES_H
#define NYLAGENTRM_MESSAGES_H

#include <rm_skeleton.h>

extern "C" {
// Index = message number 0..34; entry 0 is reserved.
extern const char *const cu_mesgtbl_NYLAgentRM_set[35];
extern const char cu_badid_NYLAgentRM_set[];
}

namespace nylagent {

constexpr const char kCatalogName[] = "QOR.MgmtClientRM.cat";
constexpr int kMessageCount = 34;

// The catalog's description for the skeleton's error objects.
const rmsk::Catalog &catalog();
// Binds rm_pkgerr to the catalog, the table, the trace component "_CSD" and the
// management server class's source name; main does it first.
void bindErrors();

} // namespace nylagent

#endif
