// The layer's own state besides the meta groups' records: the domain list (the current
// domain first, the wildcard record last, each with a slot per group number), a group's
// broadcast state set up and torn down, the common header builder, the leader's
// low-water mark and the acknowledgement information every message carries, the status
// report, and the start-up.
#include <pbs.h>

#include <stdlib.h>

#include <algorithm>

#include <grsv_codelevel.h>
#include <grsv_trace.h>

#include "pbs_internal.h"

// The domain list, the in-a-domain flag, the spare receive container and the read socket all hang
// off this one object. pbs_init must have put the wildcard record in the list before a group is
// created, since pbs_create_group insists on a list that is not empty.
PBStatic PBstatic;

// A function-local static is built on the first call, so it can be used from other files'
// initialisers whatever order those run in. Its hooks may be unset, so test each for null before
// calling it.
PBListener &pbs_listener()
{
    static PBListener listener;
    return listener;
}

void pbs_forget_drive_mg_sent(MGGroup *group);

// The trailing parentheses zero the slots, and a null group marks a free slot. numGroupEntries
// bounds the lookups while groupCapacity is what was allocated; they start equal and part once
// pbs_create_group grows the table by more than it needs.
PBDomainInfo::PBDomainInfo(const DomainId &id, int n)
    : next(nullptr), domainID(id), numGroupEntries(n), groupTable(new PBGroupTable[static_cast<size_t>(n)]()),
      groupCapacity(n)
{
}

// Only the table belongs to the record. The groups are not owned, which lets two records name the
// same groups after pbs_new_domain_ID.
PBDomainInfo::~PBDomainInfo()
{
    delete[] groupTable;
}

namespace {

// Its destructor clears the group's pointer (and some require that it still points
// to them).
template <class T> void destroy(T *&p)
{
    delete p;
    // With a null p neither step does anything, so pbs_delete_group can pass timers that were
    // never started.
    p = nullptr;
}

void release(PBContainer *&c)
{
    if (c != nullptr) {
        // The field is nulled before the count drops, the reverse of destroy: should the drop free
        // the container, nothing that runs from there can reach it through the field.
        PBContainer *old = c;
        c = nullptr;
        old->DecrementReferenceCount();
    }
}

// Null counts as another node, so the leader of a group can be passed without a check.
bool is_me(const MGNodeInfo *n)
{
    return n != nullptr && n->nodeNum == gMyNodeId.nodeNum;
}

// No broadcast, submission, recovery, job or mark: a group's broadcast state to begin with.
void reset_fields(MGGroup *g)
{
    // The fields are overwritten without freeing what they pointed to. Use this only on a group
    // that has no live timers or held containers, one that is new or has been through
    // pbs_delete_group.
    g->weAreTheGL = gkFALSE;
    g->groupIsInRecovery = gkFALSE;
    g->callMGSent = gkFALSE;
    g->blackBalled = gkFALSE;
    g->pendingBroadcast = nullptr;
    g->pendingAckCount = 0;
    g->rebroadcastTimer = nullptr;
    g->pbPendingBroadcast = nullptr;
    g->ackReason = kNotExpectingAcks;
    g->inactivityTimer = nullptr;
    g->pendingMessage = nullptr;
    g->retransmissionTimer = nullptr;
    g->pbPendingType1 = nullptr;
    g->pendingRecoverCount = 0;
    g->solicitRecoverTimer = nullptr;
    g->driveMGRecovered = nullptr;
    g->reRecoverTimer = nullptr;
    g->rePingTimer = nullptr;
    g->pbLazyAck = nullptr;
    // Absent marks mean that no broadcast has been seen: input_broadcast then takes its starting
    // point from the first one that arrives.
    g->highWaterMark.makeAbsent();
    g->lowWaterMark.makeAbsent();
}

} // namespace

// Registers the group under its number in the current domain's record, the head of the list. The
// group's token, leader and member list must be filled in beforehand, as all three are read here.
// The return is always 0; a broken condition goes to PBS_REQUIRE instead.
int pbs_create_group(MGGroup *group)
{
    PBS_REQUIRE(PBstatic.domainInfoList != 0, "PBstatic.domainInfoList != 0");
    PBDomainInfo *head = PBstatic.domainInfoList;
    group->currentDomainId = head->domainID;
    reset_fields(group);
    if (is_me(group->groupGL())) {
        // The leader numbers the broadcasts, so it needs a first mark at once. Any other member
        // keeps absent marks until a broadcast or pbs_join_domain supplies them.
        group->weAreTheGL = gkTRUE;
        group->highWaterMark.init();
        group->lowWaterMark.init();
    }
    for (MGNodeInfo *n = group->initIterationMGNodeInfoList(); n != nullptr; n = group->iterateNextMGNodeInfoList()) {
        n->highWaterMark = group->highWaterMark;
        // While this is absent, input_message accepts the node's first type-1 message whatever
        // number it carries.
        n->lastType1.makeAbsent();
        n->pendingAck = gkFALSE;
        n->pendingRecover = gkFALSE;
        n->lookingForOrvendal = gkFALSE;
    }
    group->endIterationMGNodeInfoList();

    const int g = group->currentGroupToken.groupNum;
    if (g >= head->groupCapacity) {
        // Growth is by half, or to exactly what g needs if that is more. With a capacity of 8,
        // group 8 gives max(9, 12) = 12 and group 40 gives max(41, 12) = 41. Growing by half keeps
        // a run of single additions from copying the table each time.
        const int capacity = std::max(g + 1, head->groupCapacity + head->groupCapacity / 2);
        auto *table = new PBGroupTable[static_cast<size_t>(capacity)]();
        for (int i = 0; i < head->numGroupEntries; ++i)
            table[i] = head->groupTable[i];
        delete[] head->groupTable;
        head->groupTable = table;
        head->groupCapacity = capacity;
    }
    // Lookups compare a group number with this count before indexing, so it must cover g. With 3
    // entries and group 6 it becomes 7, and slots 3 to 5 read as free because the table was
    // zeroed.
    if (g >= head->numGroupEntries)
        head->numGroupEntries = g + 1;
    // A number can be taken again only after pbs_delete_group has cleared its slot.
    PBS_REQUIRE(head->groupTable[g].group == 0, "pdi->groupTable[i].group == 0");
    head->groupTable[g].group = group;
    return 0;
}

// Ends everything the group has under way and unlinks it from the domain records; the MGGroup
// itself is not freed here. Idle fields are null and are passed over, so the group may be in any
// stage of its work.
int pbs_delete_group(MGGroup *group)
{
    release(group->pendingBroadcast);
    destroy(group->rebroadcastTimer);
    group->callMGSent = gkFALSE;
    destroy(group->pbPendingBroadcast);
    destroy(group->inactivityTimer);
    release(group->pendingMessage);
    destroy(group->retransmissionTimer);
    destroy(group->pbPendingType1);
    group->stickyMessages.deleteAll();
    destroy(group->solicitRecoverTimer);
    destroy(group->driveMGRecovered);
    destroy(group->reRecoverTimer);
    destroy(group->rePingTimer);
    destroy(group->pbLazyAck);
    // A queued notification would outlive the record the meta-group layer frees next.
    pbs_forget_drive_mg_sent(group);
    group->recoveryCache.removeMultiple(pbs_blow_em_all_away);
    group->futureMessages.removeMultiple(pbs_blow_em_all_away);
    const int g = group->currentGroupToken.groupNum;
    // During a change of domain several records can name the same group, so each is cleared. The
    // pointer is compared as well as the number, which leaves alone a different group in that
    // slot. The walk stops short of the last record, the wildcard one, whose slot was filled by
    // pbs_init.
    for (PBDomainInfo *d = PBstatic.domainInfoList; d != nullptr && d->next != nullptr; d = d->next)
        if (g < d->numGroupEntries && d->groupTable[g].group == group)
            d->groupTable[g].group = nullptr;
    return 0;
}

namespace {

// A new record of the id at the head of the list.
PBDomainInfo *push_domain(const DomainId &id, int slots)
{
    // The new record becomes the current domain, as that is simply the head of the list. Adding
    // only at the front also keeps the wildcard record last.
    auto *record = new PBDomainInfo(id, slots);
    record->next = PBstatic.domainInfoList;
    PBstatic.domainInfoList = record;
    return record;
}

// The received broadcast as the newest one held, acknowledged at once.
void hold_and_ack(MGGroup *g, PBContainer *c)
{
    // The cache needs a reference of its own. It is taken before the append, so the container
    // cannot go away in between, and given back if the cache refuses the entry. The caller's
    // reference is untouched.
    c->IncrementReferenceCount();
    if (!g->recoveryCache.append(c->header().sequenceNumber(), c))
        c->DecrementReferenceCount();
    PBS_REQUIRE(pbs_lazy_ack(g, c, 0) == 0, "rc == 0");
}

} // namespace

int pbs_form_domain(MGGroup *nsGroup, const DomainId &domain)
{
    // The record must be pushed first: pbs_create_group registers in the head record, which would
    // otherwise still be the wildcard one.
    push_domain(domain, kPBInitialGroupTableSize);
    PBstatic.weAreInADomain = gkTRUE;
    const int rc = pbs_create_group(nsGroup);
    if (rc != 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "pbs_create_group() failed with rc = " << rc << endl;
        return rc;
    }
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "Successfully initialized the Name server Meta Group."
                 << endl;
    // pbs_create_group does this only when the group already names this node as its leader.
    // Whoever forms a domain leads it, so it is repeated here without that condition.
    nsGroup->weAreTheGL = gkTRUE;
    nsGroup->lowWaterMark.init();
    nsGroup->highWaterMark.init();
    return 0;
}

// Goes back to the list pbs_init left, with only the wildcard record in it. Outside a domain it
// does nothing, so a second call is harmless.
int pbs_reinit()
{
    TraceBlock block(TRACE_BLOCK, "pbs_reinit");
    if (!PBstatic.weAreInADomain)
        return 0;
    PBDomainInfo *head = PBstatic.domainInfoList;
    // This comes before the records are deleted, because pbs_delete_group finds the slots to clear
    // by walking the list.
    if (head != nullptr && head->numGroupEntries > 0 && head->groupTable[0].group != nullptr)
        pbs_delete_group(head->groupTable[0].group);
    // Stopping at the record without a successor spares the wildcard one, through which messages
    // from outside a domain are still looked up.
    while (PBstatic.domainInfoList != nullptr && PBstatic.domainInfoList->next != nullptr) {
        PBDomainInfo *old = PBstatic.domainInfoList;
        PBstatic.domainInfoList = old->next;
        delete old;
    }
    PBstatic.weAreInADomain = gkFALSE;
    return 0;
}

// The container c is the broadcast that admits this daemon, and the domain id is taken from its
// header. The caller keeps its own reference, since hold_and_ack takes another.
int pbs_join_domain(MGGroup *nsGroup, PBContainer *c)
{
    TraceBlock block(TRACE_BLOCK, "pbs_join_domain");
    const PBMessageHeader &h = c->header();
    push_domain(h.domain(), kPBInitialGroupTableSize);
    PBstatic.weAreInADomain = gkTRUE;
    const int rc = pbs_create_group(nsGroup);
    if (rc != 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "pbs_create_group() failed with rc = " << rc << endl;
        PBS_REQUIRE(false, "rc == 0");
    }
    // The marks must be set after pbs_create_group, which resets them. They say that c alone is
    // received and still held: for number 41 the high mark is 41 and the low mark 40. When the
    // leader's low-water mark reaches 41, pbs_grok_sequence_numbers releases it from the cache.
    nsGroup->highWaterMark = h.sequenceNumber();
    nsGroup->lowWaterMark = h.sequenceNumber() - 1;
    hold_and_ack(nsGroup, c);
    return 0;
}

// Gives the domain a new id while its groups carry on. The old record stays in the list, so
// messages still under the old id find their groups until pbs_cleanup_domain_IDs runs. With c null
// only the list changes; otherwise c must be the next broadcast of the group in slot 0.
int pbs_new_domain_ID(const NodeId &oldId, const NodeId &newId, PBContainer *c)
{
    TraceBlock block(TRACE_BLOCK, "pbs_new_domain_ID");
    PBDomainInfo *old_pdi = PBstatic.domainInfoList;
    while (old_pdi != nullptr && old_pdi->domainID != oldId)
        old_pdi = old_pdi->next;
    PBS_REQUIRE(old_pdi != 0, "old_pdi != 0");
    PBDomainInfo *record = push_domain(newId, old_pdi->numGroupEntries);
    for (int i = 0; i < old_pdi->numGroupEntries; ++i)
        record->groupTable[i] = old_pdi->groupTable[i];
    if (c == nullptr)
        return 0;
    MGGroup *nsmg = record->numGroupEntries > 0 ? record->groupTable[0].group : nullptr;
    PBS_REQUIRE(nsmg != nullptr && c->header().sequenceNumber() == nsmg->highWaterMark + 1,
                "mh->sequenceNumber == nsmg->highWaterMark+1");
    // The mark goes up before the acknowledgement, because pbBuildMessageHeader writes the current
    // high-water mark into what is sent.
    ++nsmg->highWaterMark;
    hold_and_ack(nsmg, c);
    return 0;
}

// Leaves exactly two records, the one to keep and the wildcard one. From C, B, A, wildcard with B
// to keep, the first loop drops C and the second drops A.
int pbs_cleanup_domain_IDs(const DomainId &keep)
{
    while (PBstatic.domainInfoList != nullptr && PBstatic.domainInfoList->domainID != keep) {
        PBDomainInfo *old = PBstatic.domainInfoList;
        PBstatic.domainInfoList = old->next;
        delete old;
    }
    PBDomainInfo *pdi = PBstatic.domainInfoList;
    // An id that is not in the list empties it in the loop above and leaves pdi null; keeping the
    // wildcard record itself leaves no successor. Both end here.
    PBS_REQUIRE(pdi != 0 && pdi->next != 0, "pdi != 0 && pdi->next != 0");
    // Looking two records ahead makes the loop stop while the last one is still linked.
    while (pdi->next->next != nullptr) {
        PBDomainInfo *old = pdi->next;
        pdi->next = old->next;
        delete old;
    }
    PBDomainInfo *next_pdi = pdi->next;
    PBS_REQUIRE(next_pdi->domainID.nodeNum == kWildCardDomainId, "next_pdi->domainID.nodeNum == kWildCardDomainId");
    return 0;
}

int pbs_cancel_sticky_submit(MGGroup *group, PBContainer *container)
{
    // What remove finds is not reported; the caller gets 0 in either case.
    group->stickyMessages.remove(container);
    return 0;
}

// ---- headers and marks ------------------------------------------------------------------------

PBMessageHeader *pbBuildMessageHeader(MGGroup *group, PBContainer *container, int keep)
{
    // Writes the parts of a header that depend on the moment of sending, so a container sent again
    // carries the group's present low-water mark. The message type is left as the caller set it.
    TraceBlock block(TRACE_BLOCK, "pbBuildMessageHeader");
    PBS_REQUIRE(NULL != group && NULL != container && NULL != container->message,
                "NULL != group && NULL != container && NULL != container->message");
    PBMessageHeader &h = container->header();
    // The number is read in the order of the mark it was written under, before the mark
    // becomes ours.
    const SequenceNum kept = h.sequenceNumber();
    h.ackFlag.setEndianType(PB_LITTLE_ENDIAN);
    h.setDomain(group->currentDomainId);
    h.setGroup(group->currentGroupToken);
    // With keep zero the number is the sender's own high-water mark. That makes any such message
    // an acknowledgement too: the leader reads it as the member's progress in
    // pbs_grok_sequence_numbers.
    h.setSequenceNumber(keep != 0 ? kept : group->highWaterMark);
    h.setLowWaterMark(group->lowWaterMark);
    container->endianType = PB_LITTLE_ENDIAN;
    container->codeLevel = gCodeLevel;
    // The receiver takes our level from this byte, and refuses the message with a NACK if it names
    // no valid level.
    container->message->daemonReleaseLevel = static_cast<uint8_t>(gCodeLevel.GetCodeLevel());
    return &h;
}

void pbs_release_acknowledged(MGGroup *group, SequenceNum n)
{
    // A missing entry is only traced, since the low-water mark passes this number in any case.
    if (!group->recoveryCache.release(n))
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Message " << n
                     << " missing from recovery cache, but we were going to throw it away anyway" << endl;
}

// The new low-water mark is the lowest high-water mark in the group, since what everyone holds
// need not be kept for resending. With the leader at 20, members at 18 and 17 and a low mark of
// 15, m ends at 17, and 16 and 17 are released.
void pbs_recalc_group_LWM(MGGroup *mg)
{
    TraceBlock block(TRACE_BLOCK, "pbs_recalc_group_LWM");
    PBS_REQUIRE(mg->weAreTheGL, "mg->weAreTheGL");
    SequenceNum m = mg->highWaterMark;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "My HWM is " << m << endl;
    mg->initIterationMGNodeInfoList(); // the leader, this daemon
    // The walk ends as soon as one member is found at the present low-water mark, for then nothing
    // can be released.
    for (MGNodeInfo *n = mg->iterateNextMGNodeInfoList(); n != nullptr && m > mg->lowWaterMark;
         n = mg->iterateNextMGNodeInfoList()) {
        if (is_me(n)) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Skipped our own entry" << endl;
            continue;
        }
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Node " << n->nodeNum << "'s HWM is " << n->highWaterMark << endl;
        if (n->highWaterMark < m)
            m = n->highWaterMark;
    }
    mg->endIterationMGNodeInfoList();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "minHWM = " << m << endl;
    PBS_REQUIRE(!mg->lowWaterMark.isAbsent(), "! mg->lowWaterMark.isAbsent()");
    // The mark climbs one number at a time because each broadcast has its own cache entry to
    // release.
    while (m > mg->lowWaterMark) {
        ++mg->lowWaterMark;
        pbs_release_acknowledged(mg, mg->lowWaterMark);
    }
}

// What the numbers mean depends on who receives them. A leader learns how far the member has got,
// a member learns from its leader what may be released, and between two ordinary members they say
// nothing. A sender without an entry is passed over.
void pbs_grok_sequence_numbers(MGGroup *mg, MGNodeInfo *entry, PBContainer *container, int senderIsLeader)
{
    TraceBlock block(TRACE_BLOCK, "pbs_grok_sequence_numbers");
    if (entry == nullptr)
        return;
    const PBMessageHeader &h = container->header();
    if (mg->weAreTheGL) {
        const SequenceNum s = h.sequenceNumber(); // the sender's high-water mark
        if (s > mg->highWaterMark) {
            // A member can be ahead of a leader that is still recovering, so this is an error only
            // outside recovery. The number is dropped either way.
            if (!mg->groupIsInRecovery)
                _traceStream << TRACE_ERROR << GRSV_HERE << "Message's HWM (" << s << ") greater than group's ("
                             << mg->highWaterMark << ") -- ignoring it" << endl;
            return;
        }
        // During recovery the member's progress is noted, but the low-water mark is not
        // recalculated from here, so this path releases nothing from the cache.
        if (mg->groupIsInRecovery) {
            if (s > entry->highWaterMark)
                entry->highWaterMark = s;
            return;
        }
        if (s > entry->highWaterMark) {
            // Only a member at the low-water mark can be holding it back, so the full scan is
            // skipped for the others. With members at 10 and 12 and a low mark of 10, a step from
            // 12 to 13 changes nothing, while a step from 10 to 13 raises the low mark to 12. It
            // must be worked out before the entry is overwritten.
            const bool heldTheLWM = entry->highWaterMark == mg->lowWaterMark || entry->highWaterMark.isAbsent();
            entry->highWaterMark = s;
            if (heldTheLWM)
                pbs_recalc_group_LWM(mg);
        } else if (s < entry->highWaterMark) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Message sequence number (" << s
                         << ") less than node's last known HWM (" << entry->highWaterMark << ")" << endl;
        }
        return;
    }
    if (senderIsLeader) {
        const SequenceNum lwm = h.lowWaterMark();
        if (mg->lowWaterMark.isAbsent()) {
            _traceStream << TRACE_ERROR << GRSV_HERE << container << " encountered an MGGroup with an undefined LWM"
                         << endl;
            return;
        }
        if (lwm < mg->lowWaterMark) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Message's LWM (" << lwm << ") less than last known LWM ("
                         << mg->lowWaterMark << ")" << endl;
            return;
        }
        // Every member holds the leader's low-water mark; one beyond what we hold is not
        // ours to follow (it would release broadcasts we never had).
        if (lwm > mg->highWaterMark) {
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Message's LWM (" << lwm << ") greater than our HWM ("
                         << mg->highWaterMark << ") -- ignoring it" << endl;
            return;
        }
        // From a low mark of 5, a message carrying 8 releases 6, 7 and 8 in turn.
        while (lwm > mg->lowWaterMark) {
            ++mg->lowWaterMark;
            PBS_REQUIRE(mg->lowWaterMark <= mg->highWaterMark, "mg->lowWaterMark <= mg->highWaterMark");
            pbs_release_acknowledged(mg, mg->lowWaterMark);
        }
        return;
    }
    if (h.domain().nodeNum != kWildCardDomainId)
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Ignoring sequence numbers on message from node " << entry->nodeNum
                     << " as he is not GL" << endl;
}

// ---- status -----------------------------------------------------------------------------------------

void pbs_status()
{
    // This only traces. A flag that is not set prints as a blank, so each line names just the
    // conditions that hold. Both walks are closed with their end calls, so do not return from
    // inside them.
    for (MGGroup *g = MGGroup::initIteration(); g != nullptr; g = MGGroup::iterateNext()) {
        _traceStream << TRACE_FYI << GRSV_HERE << g->currentGroupToken << " " << g->getName() << ":"
                     << " HWM " << g->highWaterMark << " LWM " << g->lowWaterMark
                     << (g->weAreTheGL ? " weAreTheGL " : " ") << (g->groupIsInRecovery ? " groupIsInRecovery " : " ")
                     << endl;
        _traceStream << TRACE_FYI << GRSV_HERE << (g->pendingBroadcast != nullptr ? " pendingBroadcast " : " ")
                     << " pendingAckCount=" << g->pendingAckCount << " " << g->ackReason
                     << (g->blackBalled ? " blackBalled " : " ") << " pendingRecoverCount=" << g->pendingRecoverCount
                     << endl;
        for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList())
            _traceStream << TRACE_FYI << GRSV_HERE << "\t" << n << ": HWM=" << n->highWaterMark
                         << ": lastType1=" << n->lastType1 << (n->pendingAck ? " pendingAck " : " ")
                         << (n->pendingRecover ? " pendingRecover " : " ")
                         << (n->lookingForOrvendal ? " lookingForOrvendal " : " ") << endl;
        g->endIterationMGNodeInfoList();
    }
    MGGroup::endIteration();
}

// ---- start-up ---------------------------------------------------------------------------------------

int pbs_init(MGGroup *g)
{
    // The receive container, the wildcard record and the group's fields are set up before the
    // library is opened, so they are in place when pbs_prm_callback is handed over.
    TraceBlock block(TRACE_BLOCK, "pbs_init");
    PBstatic.weAreInADomain = gkFALSE;
    const int trailer = PrmMaxTrailerSize();
    // This is class-wide and is set ahead of the first container made below. A size of zero or
    // less leaves the default.
    if (trailer > 0)
        PBContainer::trailerRoom = static_cast<unsigned>(trailer);
    PBstatic.nextContainer = new PBContainer(kPBPayloadLength);
    PBPendingMessage::initialize();
    pbs_hold_acks();
    PBstatic.grovelGroup = g;
    g->currentDomainId = DomainId(kWildCardDomainId, SequenceNum(SequenceNum::NaN));
    reset_fields(g);
    // One slot is enough, as only group number 0 is used here. Messages under the wildcard id are
    // thus resolved by the same lookup as those of a real domain.
    auto *wildcard = new PBDomainInfo(g->currentDomainId, 1);
    wildcard->groupTable[0].group = g;
    PBstatic.domainInfoList = wildcard;

    const char *service = getenv("QGSD_PRM_SOCK");
    if (service == nullptr)
        ha_assert("!\"QGSD_PRM_SOCK not specified.\"", __FILE__, __LINE__, __DATE__);
    int readSock = -1;
    int rc = PBPrmInit(service, pbs_prm_callback, &readSock, nullptr);
    // The captures are by reference, so a second call after the wait for the port reports the
    // newer rc.
    auto traceFailure = [&] {
        _traceStream << TRACE_ERROR << GRSV_HERE << "PrmInit(" << service << ") failed with rc = " << rc
                     << ", PrmErrno = " << PrmErrno << "(" << PrmStrerror(PrmErrno) << ")" << endl;
    };
    // A port held by another socket is no fault of the daemon's: it waits for the port
    // (and at worst exits, to be started again) rather than assert.
    if (rc != PRM_SUCCESS && PrmErrno == PRM_E_UDP_SOCKET) {
        traceFailure();
        rc = pbs_prm_init_waiting_for_port(service, pbs_prm_callback, &readSock);
    }
    if (rc != PRM_SUCCESS) {
        traceFailure();
        PBS_REQUIRE(false, "rc == PRM_SUCCESS");
    }
    // The library retries practically without end; a send's tracking ends only with its
    // outcome or its withdrawal.
    rc = PBPrmSet(1, 2147483647, 2049840000, 1);
    if (rc != PRM_SUCCESS) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "PrmSet() failed with rc = " << rc << ", PrmErrno = " << PrmErrno
                     << "(" << PrmStrerror(PrmErrno) << ")" << endl;
        PBS_REQUIRE(false, "rc == PRM_SUCCESS");
    }
    // The library returns its descriptor through readSock, so the socket object can be built only
    // after a successful start.
    PBstatic.readSock = new PBSocket(readSock, kReadSock);
    PBstatic.pbRedrivePrmTimer = new PBRedrivePrmTimer;
    return 0;
}
