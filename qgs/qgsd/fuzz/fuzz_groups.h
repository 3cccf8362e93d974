// What the group-layer fuzz targets share: every trace writer run with its lines going
// nowhere, a group's meta group laid out established, and a group of theirs ended as a
// daemon ends one.
#ifndef FUZZ_GROUPS_H
#define FUZZ_GROUPS_H

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_leave_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

// Every trace writer runs (a writer that follows a stale pointer is a fault too); the
// lines themselves (standard output, the trace log) go nowhere.
inline void traceEverythingToNowhere()
{
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFF));
}
#include <grsv_provider_id.h>

// A meta group of the name and number, its entries the nodes in order (the first leads),
// established (past its insertion) and bound to the group.
inline MGGroup *attachFuzzMeta(SGroup *group, const char *name, GroupNum number, const std::vector<NodeNum> &nodes)
{
    auto *meta = new MGGroup(name, number);
    meta->currentGroupToken.groupIncarnation = 1;
    for (NodeNum n : nodes)
        meta->AddNode(n, 1);
    meta->MGData.justCreated = 0;
    meta->MGData.resendLookupOnGLFailure = 0;
    meta->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    meta->supData = group;
    group->AttachMetaGroup(meta);
    return meta;
}

// The group goes: its protocols, which name its members, with the joiners of its joins (a
// daemon deletes a group only once they are gone; here they go with it), its providers
// and subscribers, its meta group and the group.
inline void endFuzzGroup(SGroup *group)
{
    MGGroup *meta = group->metaGroup;
    std::vector<SProvider *> joiners;
    if (SProtocolMgr *q = group->protocolManager) {
        std::vector<SJoinProtocol *> joins;
        for (int i = 0; i < q->NumJoins(); ++i)
            joins.push_back(q->QueuedJoin(i));
        for (int i = 0; i < q->NumUnsent(); ++i)
            if (q->Unsent(i)->GetType() == kProtJoin)
                joins.push_back(static_cast<SJoinProtocol *>(q->Unsent(i)));
        if (SVProtocol *running = q->GetExecutingProtocol(); running != nullptr && running->GetType() == kProtJoin)
            joins.push_back(static_cast<SJoinProtocol *>(running));
        for (SJoinProtocol *j : joins) {
            const int n = j->NumChangingMembers();
            std::vector<uint8_t> ids(4 + SProviderId::kDaemonSize * static_cast<size_t>(n > 0 ? n : 0));
            j->FillChangingProviders(n, 4, ids.data(), gkFALSE);
            for (int i = 0; i < n; ++i) {
                SProviderId id;
                SProviderId::ReadDaemon(ids.data() + 4 + SProviderId::kDaemonSize * static_cast<size_t>(i),
                                        SProviderId::kDaemonSize, &id);
                SProvider *p = j->FindJoiner(&id);
                if (p != nullptr && group->FindProvider(&id) != p &&
                    std::find(joiners.begin(), joiners.end(), p) == joiners.end())
                    joiners.push_back(p);
            }
        }
    }
    // A leave cut short (its leaver's votes owed for ever): the leaver, out of the group
    // already, would have gone at its end.
    if (SProtocolMgr *q = group->protocolManager)
        if (SVProtocol *running = q->GetExecutingProtocol(); running != nullptr && running->GetType() == kProtLeave) {
            auto *leave = static_cast<SLeaveProtocol *>(running);
            if (leave->ProposerRemoved() && !leave->ProposerDeleted())
                leave->DeleteFailedMembers();
        }
    delete group->protocolManager;
    group->protocolManager = nullptr;
    for (SProvider *p : joiners)
        delete p;
    for (SProvider *p : group->ProvidersInOrder()) {
        group->RemoveRealProvider(p, group->NumProviders() == 1 ? gkTRUE : gkFALSE);
        delete p;
    }
    for (SVSuppIndex i = 0; i < group->subscriberLocalListSlots; ++i)
        if (SSubscriber *s = group->subscriberLocalList[i])
            delete group->RemoveSubscriber(i, s->GetNodeListPosition());
    delete meta;
    delete group;
}

#endif
