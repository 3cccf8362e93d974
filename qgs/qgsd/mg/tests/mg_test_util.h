// Helpers the meta-group tests share.
#ifndef MG_TEST_UTIL_H
#define MG_TEST_UTIL_H

#include <string>

#include <grsv_meta_group.h>

// The group's node list in order, "*" after an entry whose insert is not committed.
inline std::string nodes(MGGroup *g)
{
    std::string s;
    for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList())
        s += (s.empty() ? "" : " ") + std::to_string(n->nodeNum) + (n->removeOnAbort ? "*" : "");
    g->endIterationMGNodeInfoList();
    return s;
}

#endif
