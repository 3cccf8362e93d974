// The protocol queue's rings, saving, scheduling order, queries, counters and summary.
// Each queue is an array used as a ring (Entries held from Ptr, the next one written at
// Free) that grows at once, by the fixed step, when an append fills it, so Entries stays
// below Slots and an append never refuses. A walk takes Entries protocols one after the
// other and appends again the ones it keeps, which keeps their order.
#include <grsv_protocol_mgr.h>

#include <limits>

#include <grsv_announcement_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_trace.h>

namespace {

// The manager can be built with a null group, so a null g writes nothing.
void traceGroupName(TraceStream &ts, SGroup *g)
{
    if (g != nullptr)
        g->WriteName(ts);
}

} // namespace

// The slots argument is both the first capacity of each of the six rings and the step by which
// ExpandProtocolQueue later grows them. Zero or a negative value falls back to
// fDefaultProtocolArraySlots, so the step is at least one and growth always makes room.
SProtocolMgr::SProtocolMgr(SGroup *group, SProtIndex slots)
    : myGroup(group), beenReincarnated(gkFALSE), protocolArraySlots(slots > 0 ? slots : fDefaultProtocolArraySlots),
      sourceReflectionProtocol(nullptr), executingProtocol(nullptr), transientProtocol(nullptr)
{
    // The lambda takes references, so it sets the members of the queue it is given. The trailing
    // parentheses on the new zero the slots, which lets later walks test a slot against null.
    auto init = [this](SProtIndex &entries, SProtIndex &ptr, SProtIndex &free, SProtIndex &cap, SVProtocol **&array) {
        entries = ptr = free = 0;
        cap = protocolArraySlots;
        array = new SVProtocol *[static_cast<size_t>(cap)]();
    };
    init(unsentEntries, unsentPtr, unsentFree, unsentSlots, unsentProtocols);
    init(sentEntries, sentPtr, sentFree, sentSlots, sentProtocols);
    init(failureEntries, failurePtr, failureFree, failureSlots, failureProtocols);
    init(joinEntries, joinPtr, joinFree, joinSlots, joinProtocols);
    init(subscribeEntries, subscribePtr, subscribeFree, subscribeSlots, subscribeProtocols);
    init(announceEntries, announcePtr, announceFree, announceSlots, announceProtocols);
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed Protocol Manager for group:";
        traceGroupName(_traceStream, myGroup);
        _traceStream << endl;
    }
}

// The manager owns what it still holds at this point: the queued protocols, the two single slots
// and the executing protocol. Each is disowned before it is deleted. A non-null myGroup must still
// exist here, because clearing the executing protocol also resets the group's pointer to it.
SProtocolMgr::~SProtocolMgr()
{
    // A row holds copies of a queue's array pointer and indexes, so the loop below frees the
    // arrays without changing the members themselves.
    struct Queue {
        SVProtocol **array;
        SProtIndex ptr, free, entries, slots;
        const char *line;
    };
    const Queue queues[] = {
        {unsentProtocols, unsentPtr, unsentFree, unsentEntries, unsentSlots,
         " unsent protocols from the protocol manager."},
        {sentProtocols, sentPtr, sentFree, sentEntries, sentSlots, " sent protocols from the protocol manager."},
        {failureProtocols, failurePtr, failureFree, failureEntries, failureSlots,
         " failure protocols from the protocol manager."},
        {joinProtocols, joinPtr, joinFree, joinEntries, joinSlots, " join protocols from the protocol manager."},
        {subscribeProtocols, subscribePtr, subscribeFree, subscribeEntries, subscribeSlots,
         " subscribe protocols from the protocol manager."},
        {announceProtocols, announcePtr, announceFree, announceEntries, announceSlots,
         " announce protocols from the protocol manager."},
    };
    for (const Queue &q : queues) {
        const int deleted = DeleteProtocols(q.array, q.ptr, q.free, q.entries, q.slots);
        delete[] q.array;
        _traceStream << TRACE_FYI << GRSV_HERE << "Deleted " << deleted << q.line << endl;
    }
    // The arrays are already freed. With the counts at zero, a summary written during the
    // remaining deletions prints "[No entries]" instead of walking them.
    unsentEntries = sentEntries = failureEntries = joinEntries = subscribeEntries = announceEntries = 0;
    if (transientProtocol != nullptr) {
        transientProtocol->DisownProtocol();
        delete transientProtocol;
        transientProtocol = nullptr;
    }
    if (sourceReflectionProtocol != nullptr) {
        sourceReflectionProtocol->DisownProtocol();
        delete sourceReflectionProtocol;
        sourceReflectionProtocol = nullptr;
    }
    // Tested first because ClearExecutingProtocol reports a null executing protocol in the trace.
    if (executingProtocol != nullptr)
        ClearExecutingProtocol();
}

// ---- the rings

SProtIndex SProtocolMgr::AddProtocol(SVProtocol *protocol, const char *queueName, SVProtocol ***array,
                                     SProtIndex *ptr, SProtIndex *freeSlot, SProtIndex *entries, SProtIndex *slots)
{
    (*array)[*freeSlot] = protocol;
    ++*freeSlot;
    ++*entries;
    // The free index wraps before it is compared with Ptr; otherwise a full ring whose Ptr is 0
    // would go unnoticed.
    if (*freeSlot == *slots)
        *freeSlot = 0;
    // After an append, Free meeting Ptr can only mean a full ring. With 4 slots, Ptr 1 and slots 1
    // to 3 held, the append writes slot 0, Free becomes 1 and the queue expands. Without this step
    // the same index pair would also describe an empty queue, and the next append would overwrite
    // the oldest entry.
    if (*freeSlot == *ptr)
        ExpandProtocolQueue(queueName, array, ptr, freeSlot, entries, slots);
    return *entries;
}

// Takes the oldest protocol out of the queue and hands it to the caller, who must then queue it
// again, pass it on or delete it. An empty queue gives null and stays as it was. Free is not
// needed, since taking moves only Ptr and the count.
SVProtocol *SProtocolMgr::NextProtocol(SVProtocol **array, SProtIndex *ptr, SProtIndex *, SProtIndex *entries,
                                       SProtIndex *slots)
{
    if (*entries < 1)
        return nullptr;
    SVProtocol *p = array[*ptr];
    // The emptied slot is nulled so that the array keeps no second pointer to a protocol the
    // caller may delete.
    array[*ptr] = nullptr;
    if (++*ptr == *slots)
        *ptr = 0;
    --*entries;
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "In NextProtocol, now have [" << *entries << "] protocols in queue."
                 << endl;
    return p;
}

// The overload that only looks: it gets the array and indexes by value, returns the oldest entry
// and leaves it queued, so the caller must not delete it. Passing values or addresses of the
// indexes is what picks between the two overloads.
SVProtocol *SProtocolMgr::NextProtocol(SVProtocol **array, SProtIndex ptr, SProtIndex, SProtIndex entries,
                                       SProtIndex) const
{
    if (entries < 1)
        return nullptr;
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "In QueryProtocol, have [" << entries << "] protocols in queue."
                 << endl;
    return array[ptr];
}

// Moves a full ring into a larger array, oldest entry first. AddProtocol has already counted the
// new entry, so Entries equals the old capacity here. With step 4, 4 slots and Ptr 2, old slots 2,
// 3, 0, 1 become 0, 1, 2, 3; then Ptr is 0, Free is 4 and Slots is 8.
void SProtocolMgr::ExpandProtocolQueue(const char *queueName, SVProtocol ***array, SProtIndex *ptr,
                                       SProtIndex *freeSlot, SProtIndex *entries, SProtIndex *slots)
{
    const SProtIndex old = *slots;
    // A capacity past the signed 32-bit range would wrap the indexes: no queue of a
    // daemon comes near it, so reaching it is an internal inconsistency.
    if (old > std::numeric_limits<SProtIndex>::max() - protocolArraySlots) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot expand [" << queueName << "] queue past [" << old
                     << "] slots." << endl;
        ha_assert("slots <= INT32_MAX - protocolArraySlots", __FILE__, __LINE__, __DATE__);
    }
    const SProtIndex grown = old + protocolArraySlots;
    auto **fresh = new SVProtocol *[static_cast<size_t>(grown)]();
    // The copy starts at the oldest entry and wraps at the old capacity. A plain copy by index
    // would leave the wrapped part in front of older entries and change the order.
    SProtIndex from = *ptr;
    for (SProtIndex i = 0; i < *entries; ++i) {
        fresh[i] = (*array)[from];
        if (++from == old)
            from = 0;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Expanding [" << queueName << "] queue from [" << old << "] to ["
                 << grown << "] slots." << endl;
    // Only the array of pointers is freed; the protocols live on through the new array.
    delete[] *array;
    *array = fresh;
    *ptr = 0;
    *freeSlot = *entries;
    *slots = grown;
    // The summary walks the queues, this one included, so it has to wait until the array and its
    // indexes agree again.
    if (TRACEABLE(TRACE_DEBUG3))
        WriteDataLevel(_traceStream, TRACE_DEBUG3.level);
}

// Deletes the queued protocols but frees neither the array nor changes the caller's indexes, which
// come in by value. The caller has to reset its own count.
int SProtocolMgr::DeleteProtocols(SVProtocol **array, SProtIndex ptr, SProtIndex freeSlot, SProtIndex entries,
                                  SProtIndex slots)
{
    (void)freeSlot; // Entries stays below Slots: the count alone bounds the walk
    int deleted = 0;
    for (SProtIndex i = ptr; deleted < entries;) {
        if (SVProtocol *p = array[i]; p != nullptr) {
            array[i] = nullptr;
            p->DisownProtocol();
            delete p;
        }
        // A null slot counts too, because this number also bounds the loop. Left uncounted, it
        // would send the walk on past the last entry.
        ++deleted;
        if (++i == slots)
            i = 0;
    }
    return deleted;
}

// ---- saving

void SProtocolMgr::SaveUnsentProtocol(SVProtocol *protocol)
{
    AddProtocol(protocol, "unsent", &unsentProtocols, &unsentPtr, &unsentFree, &unsentEntries, &unsentSlots);
    stored(protocol, kPrStatUnsubmitted, "Stored unsent protocol, now have [", unsentEntries, "] unsent.");
}

// Also puts back protocols that a walk over the sent queue took out, so it has to be harmless for
// one that is already in submitted state.
void SProtocolMgr::SaveSentProtocol(SVProtocol *protocol)
{
    AddProtocol(protocol, "sent", &sentProtocols, &sentPtr, &sentFree, &sentEntries, &sentSlots);
    stored(protocol, kPrStatSubmitted, "Stored sent protocol, now have [", sentEntries, "] sent.");
}

// Shared end of both saves: it sets the state that shipOut later checks against the queue the
// protocol came from. The count is the one after the append.
void SProtocolMgr::stored(SVProtocol *protocol, uint32_t state, const char *text, SProtIndex count, const char *tail)
{
    protocol->SetState(state);
    _traceStream << TRACE_DEBUG << GRSV_HERE << text << count << tail << endl;
    if (TRACEABLE(TRACE_DEBUG3))
        protocol->WriteDataLevel(_traceStream, TRACE_DEBUG3.level);
}

void SProtocolMgr::SaveProtocol(SSubscribeProtocol *subscription)
{
    AddProtocol(reinterpret_cast<SVProtocol *>(subscription), "subscribe", &subscribeProtocols, &subscribePtr,
                &subscribeFree, &subscribeEntries, &subscribeSlots);
}

// Queues without touching the protocol's state. GetNextProtocol serves this queue before the
// others.
void SProtocolMgr::SaveProtocol(SAnnouncementProtocol *announcement)
{
    AddProtocol(announcement, "announce", &announceProtocols, &announcePtr, &announceFree, &announceEntries,
                &announceSlots);
}

void SProtocolMgr::SaveProtocol(SReflectionProtocol *reflection)
{
    // The reflection class derives from SVProtocol alone.
    SaveReflection(reinterpret_cast<SVProtocol *>(reflection));
}

// There is one slot, not a queue, so a newer reflection replaces and deletes a waiting one. The
// argument must not be the protocol already in the slot, since that one is deleted first. Null
// just empties the slot.
void SProtocolMgr::SaveReflection(SVProtocol *reflection)
{
    ClearReflectionProtocol();
    sourceReflectionProtocol = reflection;
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Saved a source reflection protocol:" << endl;
        if (sourceReflectionProtocol != nullptr)
            sourceReflectionProtocol->WriteDataLevel(_traceStream, TRACE_DEBUG.level);
    }
}

void SProtocolMgr::ClearReflectionProtocol()
{
    if (sourceReflectionProtocol == nullptr)
        return;
    sourceReflectionProtocol->DisownProtocol();
    delete sourceReflectionProtocol;
    sourceReflectionProtocol = nullptr;
}

// ---- scheduling

void SProtocolMgr::refuse(SVProtocol *protocol, ESVProtocolErrors error)
{
    // The error has to be set before ProtocolIsInvalid, which is what reports it.
    protocol->SetErrorCondition(error);
    protocol->ProtocolIsInvalid(); // tells the proposer; counts the group's numberDroppedProtocols
    if (myGroup != nullptr)
        ++myGroup->numberSProtMgrDropped;
    // The pointer is dead after this, so a caller has to empty or overwrite whatever still held
    // it.
    delete protocol;
}

// Picks what the leader starts next and gives it to the caller: announcements, then a transient
// protocol if nothing competes with it, then failures, the source reflection and joins. Null means
// nothing is waiting. Subscriptions are not served from here.
SVProtocol *SProtocolMgr::GetNextProtocol()
{
    // While announcements remain, the transient protocol is neither started nor refused; it stays
    // in its slot.
    if (announceEntries > 0)
        return NextProtocol(announceProtocols, &announcePtr, &announceFree, &announceEntries, &announceSlots);
    if (transientProtocol != nullptr) {
        // The slot is emptied first, as the protocol is either returned to the caller or deleted
        // by refuse. With one join waiting, for example, the transient protocol is refused and the
        // same call goes on to return the join.
        SVProtocol *p = transientProtocol;
        transientProtocol = nullptr;
        if (failureEntries <= 0 && joinEntries <= 0 && sourceReflectionProtocol == nullptr)
            return p;
        // A transient protocol never waits behind others: its proposer asks again.
        refuse(p, kProtErrHasPendingProtocol);
    }
    if (failureEntries > 0)
        return NextProtocol(failureProtocols, &failurePtr, &failureFree, &failureEntries, &failureSlots);
    if (sourceReflectionProtocol != nullptr) {
        SVProtocol *p = sourceReflectionProtocol;
        sourceReflectionProtocol = nullptr;
        return p;
    }
    if (joinEntries > 0)
        return NextProtocol(joinProtocols, &joinPtr, &joinFree, &joinEntries, &joinSlots);
    return nullptr;
}

// ---- queries

Boolean SProtocolMgr::JoinIsReady()
{
    // Failures go ahead of joins in GetNextProtocol, so a join is not ready while a failure is
    // queued.
    return joinEntries > 0 && failureEntries == 0 ? gkTRUE : gkFALSE;
}

// On the leader the answer is the length of the join queue, where joins batched into one protocol
// count once. Elsewhere it counts the join protocols among those sent to the leader.
int SProtocolMgr::NumberOfPendingJoins(Boolean gl)
{
    if (gl)
        return joinEntries;
    int joins = 0;
    // The round count is fixed at the start because each round takes one entry and appends it
    // again. For a sent queue of join, leave, join the result is 2 and the order afterwards is the
    // same.
    for (SProtIndex n = sentEntries; n > 0; --n) {
        SVProtocol *p = NextProtocol(sentProtocols, &sentPtr, &sentFree, &sentEntries, &sentSlots);
        if (p == nullptr)
            break;
        if (p->GetType() == kProtJoin)
            ++joins;
        SaveSentProtocol(p);
    }
    return joins;
}

Boolean SProtocolMgr::ExecutingProtocolIsThisType(int protType)
{
    return executingProtocol != nullptr && executingProtocol->GetType() == protType ? gkTRUE : gkFALSE;
}

// Looks only at the oldest queued failure and answers true while its source group is not done.
// This is more than a query: any other outcome for a target group, an empty queue included, clears
// kWaitingForSourceGroup.
Boolean SProtocolMgr::HaveUnreadyFailures()
{
    if (myGroup == nullptr || !myGroup->MeBeTargetGroup())
        return gkFALSE;
    SVProtocol *next = NextProtocol(failureProtocols, failurePtr, failureFree, failureEntries, failureSlots);
    // The cast gives null both for an empty queue and for a protocol of another class, and neither
    // holds the group back.
    auto *failure = dynamic_cast<SFailureProtocol *>(next);
    if (failure != nullptr && !failure->SourceGroupDone())
        return gkTRUE;
    myGroup->groupState &= ~static_cast<uint32_t>(SGroup::kWaitingForSourceGroup);
    return gkFALSE;
}

// The static cast relies on the join queue being filled with SJoinProtocol objects alone, as both
// the shipping and the batching code do.
SJoinProtocol *SProtocolMgr::QueuedJoin(int i) const
{
    return static_cast<SJoinProtocol *>(at(joinProtocols, joinPtr, joinSlots, i));
}

SVProtocol *SProtocolMgr::SourceReflection() const
{
    return sourceReflectionProtocol;
}

// ---- trace output

void SProtocolMgr::WriteCounters(TraceStream &ts)
{
    // The three numbers stand in the order of the printed heading: executed, approved, rejected.
    struct Line {
        const char *title;
        int e, a, r;
    };
    ts << "total count: executed/approved/rejected[" << executedProtocols << "/" << approvedProtocols << "/"
       << rejectedProtocols << "]\n";
    // Failures have a line of their own because their rejections are split further into explicit
    // and implicit ones.
    ts << "failure count: executed/approved/rejected(explicit/implicit)[" << executedFailures << "/"
       << approvedFailures << "/" << rejectedFailures << "(" << explicitlyRejectedFailures << "/"
       << implicitlyRejectedFailures << ")]\n";
    const Line lines[] = {
        {"join", executedJoins, approvedJoins, rejectedJoins},
        {"expel", executedExpels, approvedExpels, rejectedExpels},
        {"attribute change", executedAttributeChange, approvedAttributeChange, rejectedAttributeChange},
        {"leave", executedLeaves, approvedLeaves, rejectedLeaves},
        {"state change", executedStateChange, approvedStateChange, rejectedStateChange},
        {"PBM", executedPBM, approvedPBM, rejectedPBM},
        {"source reflection", executedSourceReflection, approvedSourceReflection, rejectedSourceReflection},
        {"subscription", executedSubscribes, approvedSubscribes, rejectedSubscribes},
        {"announcement", executedAnnounces, approvedAnnounces, rejectedAnnounces},
    };
    for (const Line &l : lines)
        ts << l.title << " count: executed/approved/rejected[" << l.e << "/" << l.a << "/" << l.r << "]\n";
}

void SProtocolMgr::WriteQueueEntries(TraceStream &ts, const char *title, SVProtocol **array, SProtIndex ptr,
                                     SProtIndex, SProtIndex entries, SProtIndex slots)
{
    ts << title;
    if (entries <= 0) {
        ts << "[No entries]";
        return;
    }
    ts << "[Entries: [slots: " << slots << "]\n";
    // Walks by count from the oldest entry and takes nothing out, so it can run in the middle of
    // other work as long as the array and indexes agree.
    for (SProtIndex i = 0, at = ptr; i < entries; ++i) {
        if (array[at] != nullptr)
            array[at]->WriteData(ts);
        ts << "----------\n";
        if (++at == slots)
            at = 0;
    }
    ts << "]";
}

void SProtocolMgr::WriteData(TraceStream &ts)
{
    static const char kRule[] = "--------------------\n";
    ts << "Protocol Manager summary information:\n";
    WriteCounters(ts);
    ts << kRule;
    if (transientProtocol != nullptr) {
        ts << "Transient protocol: ";
        transientProtocol->WriteData(ts);
    } else
        ts << "No transient protocol\n";
    ts << kRule;
    if (executingProtocol != nullptr) {
        ts << "Currently executing protocol: ";
        executingProtocol->WriteData(ts);
    } else
        ts << "No currently executing protocol\n";
    ts << kRule;
    WriteQueueEntries(ts, "Unsent queue:", unsentProtocols, unsentPtr, unsentFree, unsentEntries, unsentSlots);
    ts << kRule;
    WriteQueueEntries(ts, "Sent queue:", sentProtocols, sentPtr, sentFree, sentEntries, sentSlots);
    ts << kRule;
    WriteQueueEntries(ts, "Failure queue:", failureProtocols, failurePtr, failureFree, failureEntries, failureSlots);
    ts << kRule;
    WriteQueueEntries(ts, "Join queue:", joinProtocols, joinPtr, joinFree, joinEntries, joinSlots);
    ts << kRule;
    WriteQueueEntries(ts, "Subscribe queue:", subscribeProtocols, subscribePtr, subscribeFree, subscribeEntries,
                      subscribeSlots);
    ts << kRule;
    WriteQueueEntries(ts, "Announcement queue:", announceProtocols, announcePtr, announceFree, announceEntries,
                      announceSlots);
}

// Writes the summary at the given level and then restores the stream's former level, so that the
// caller's later output is not filtered differently.
void SProtocolMgr::WriteDataLevel(TraceStream &ts, int level)
{
    TraceLevel before;
    ts >> before;
    ts << TraceLevel{static_cast<uint32_t>(level)};
    WriteData(ts);
    ts << endl;
    ts << before;
}

TraceStream &operator<<(TraceStream &ts, SProtocolMgr &mgr)
{
    mgr.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, SProtocolMgr &mgr)
{
    mgr.WriteData(_traceStream);
    return os;
}
