// Stand-ins of the meta groups' delete and recovery handlers, which the transport and the
// insert already call: each call is traced ("MGApplyDeleteToGroup(g1) not built yet") and
// recorded (grsv_standin_calls, "MGApplyDeleteToGroup(g1)"); none changes the group.
#include <grsv_mg_protocols.h>

#include <string>

#include <grsv_standin_calls.h>
#include <grsv_trace.h>

namespace {

void later(const char *what, MGGroup *group, const std::string &more = "")
{
    const std::string text = std::string(what) + "(" + (group != nullptr ? group->getName().getText() : "") + more + ")";
    grsv_standin_calls().push_back(text);
    _traceStream << TRACE_WARNING << GRSV_HERE << text.c_str() << " not built yet" << endl;
}

} // namespace

void MGApplyDeleteToGroup(MGGroup *group, PBContainer *)
{
    later("MGApplyDeleteToGroup", group);
}

void MGIncomingkDeleteRequest(MGGroup *group, NodeNum source, PBContainer *)
{
    later("MGIncomingkDeleteRequest", group, ",node=" + std::to_string(source));
}

void MGIncomingkDeleteDone(MGGroup *group, NodeNum source, PBContainer *)
{
    later("MGIncomingkDeleteDone", group, ",node=" + std::to_string(source));
}

void MGDeleteProtocol(MGGroup *group)
{
    later("MGDeleteProtocol", group);
}

void MGExecuteVoluntaryDelete(MGGroup *group)
{
    later("MGExecuteVoluntaryDelete", group);
}

int MGRemoveVoluntaryDeleteNodes(MGGroup *group)
{
    later("MGRemoveVoluntaryDeleteNodes", group);
    return 0;
}

void reinitializeGroup(MGGroup *group, int lookup)
{
    later("reinitializeGroup", group, ",lookup=" + std::to_string(lookup));
}

void MGEraseGroup(MGGroup *group, int reinsert)
{
    later("MGEraseGroup", group, ",reinsert=" + std::to_string(reinsert));
}
