// The meta groups' node events a test tells: the list changes the meta-group protocols make,
// then the broadcast layer's call. A dead node's entry leaves the list before the layer
// hears of a return, so the crown prince is the list's head when it takes over.
#include <grsv_mg_events.h>

#include <grsv_mg_tables.h>
#include <pbs.h>

namespace {

MGNodeInfo *find(MGGroup *g, NodeNum n, EqualitySequence::Cursor &c)
{
    for (Boolean on = g->nodeInfoList.setToFirst(c); on; on = g->nodeInfoList.setToNext(c)) {
        auto *e = static_cast<MGNodeInfo *>(g->nodeInfoList.elementAt(c));
        if (e->nodeNum == n)
            return e;
    }
    return nullptr;
}

} // namespace

MGNodeInfo *grsv_mg_new_node(MGGroup *group, NodeNum node, NodeIncarnation incarnation)
{
    EqualitySequence::Cursor c;
    if (find(group, node, c) != nullptr)
        return nullptr;
    MGNodeInfo *e = group->AddNode(node, incarnation);
    pbs_new_node(group, e);
    return e;
}

int grsv_mg_node_down(MGGroup *group, NodeNum node)
{
    EqualitySequence::Cursor c;
    MGNodeInfo *e = find(group, node, c);
    if (e == nullptr)
        return -1;
    // The list tells the layer itself once the layer owns the group's state; until the
    // insert protocol would set that, this does.
    if (!group->nodeInfoList.pbsKnowsAboutThisList)
        pbs_node_down(group, e);
    PBPendingMessage::removeAll(node);
    group->nodeInfoList.remove(e, gkFALSE);
    return 0;
}

int grsv_mg_node_undown(MGGroup *group, NodeNum node, NodeIncarnation incarnation, bool first)
{
    EqualitySequence::Cursor c;
    if (find(group, node, c) != nullptr)
        return -1;
    auto *e = new MGNodeInfo(node, incarnation);
    e->groupBackPointer = group;
    e->removeOnAbort = 0;
    // Into the node's index first: a refusal leaves the list untouched.
    if (!MGGroupsInNode::append(e, first ? gkTRUE : gkFALSE)) {
        delete e;
        return -1;
    }
    if (first)
        group->nodeInfoList.addAsFirst(e);
    pbs_node_undown(group, e);
    return 0;
}

int grsv_mg_recovered(MGGroup *group)
{
    return pbs_recovered(group);
}
