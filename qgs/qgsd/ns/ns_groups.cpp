// The name server's group-id table and group records (grsv_ns_groups.h). A slot keeps
// its incarnation when its record dies, so a reused number never repeats the identifier
// of its previous holder; names are found through a hash index kept beside the slots,
// so a lookup costs the same however many groups the domain holds.
#include <grsv_ns_groups.h>

#include <string.h>

#include <grsv_catalog.h>
#include <grsv_ns.h>
#include <grsv_meta_group.h>
#include <grsv_trace.h>
#include <pbs.h>

#include "ns_requests_internal.h"

// Keeps which node leads each group and hands out the identifiers that groups are known by.
// fLookup, fUpdate and fDelete find a record through gNsAnchor and leave the work to it; the
// record keeps the nodes holding the group in theIPS and the requests waiting for a leader in
// lookupQ. The first provider is told to lead, later askers queue, and the leader's Update
// releases them. Records enter and leave the table in their own constructors and destructor.
// Delete can destroy its own record, so a caller must not touch the record afterwards.
const int NsIPS::kIPSChunkSize = 16;
const GroupNum NsAnchor::kNsAChunkSize = 16;

// The NsGroup constructors and destructor name this table directly, so every record registers
// here.
NsAnchor gNsAnchor;

// ---- NsIPS --------------------------------------------------------------------------------

namespace {

// The caller owns the new array and still has to free the old one. capacity must be at least n;
// entries from n on are not set here.
NodeNum *resized(const NodeNum *from, int n, int capacity)
{
    auto *to = new NodeNum[capacity];
    for (int i = 0; i < n; ++i)
        to[i] = from[i];
    return to;
}

} // namespace

// node is sized from max, so max must be declared ahead of it in the class: members are
// initialised in declaration order, not in the order written here. A capacity of zero or less
// gives one chunk.
NsIPS::NsIPS(int capacity) : max(capacity > 0 ? capacity : kIPSChunkSize), node(new NodeNum[max]) {}

NsIPS::~NsIPS()
{
    delete[] node;
}

// Appends without looking for a duplicate, so callers test In first or know that the set is empty.
// A node held twice would survive one Remove and keep its group alive.
int NsIPS::Insert(NodeNum member)
{
    if (n >= max) {
        NodeNum *grown = resized(node, n, max + kIPSChunkSize);
        delete[] node;
        node = grown;
        max += kIPSChunkSize;
    }
    node[n++] = member;
    return 0;
}

// A node that is not in the set changes no member and still gives 0; -1 means only that the set
// was empty.
int NsIPS::Remove(NodeNum member)
{
    if (n <= 0) {
        _traceStream << TRACE_WARNING << GRSV_HERE << " NsIPS:remove: empty: n <= 0 " << endl;
        return -1;
    }
    for (int i = 0; i < n; ++i)
        if (node[i] == member) {
            // The last member fills the gap, so order is not kept: removing 3 from 3, 7, 9 leaves
            // 9, 7.
            node[i] = node[--n];
            break;
        }
    // Shrinking only past a whole chunk of slack keeps a set that hovers at a chunk
    // boundary from reallocating on every change.
    if (max - n > kIPSChunkSize) {
        // With max 48 and n 31 the slack is 17, so one chunk goes and 32 places remain, still more
        // than n.
        NodeNum *shrunk = resized(node, n, max - kIPSChunkSize);
        delete[] node;
        node = shrunk;
        max -= kIPSChunkSize;
    }
    return 0;
}

int NsIPS::In(NodeNum member) const
{
    for (int i = 0; i < n; ++i)
        if (node[i] == member)
            return 1;
    return 0;
}

void NsIPS::Display() const
{
    for (int i = 0; i < n; ++i)
        _traceStream << " " << node[i];
}

// ---- NsLookupQ ----------------------------------------------------------------------------

namespace {

// The ring has no null links, so the first and last elements need no case of their own. Pointing e
// at itself keeps its destructor from walking, and freeing, the queue it came from.
void unlink(NsLookupQ *e)
{
    e->prev->next = e->next;
    e->next->prev = e->prev;
    e->next = e->prev = e;
}

// Just before the head is the tail of the ring, so head->next stays the oldest request. e must be
// in no ring, because its links are overwritten.
void linkBefore(NsLookupQ *head, NsLookupQ *e)
{
    e->next = head;
    e->prev = head->prev;
    head->prev->next = e;
    head->prev = e;
}

} // namespace

// One type serves as head and as element. A head that points at itself is an empty queue, and the
// walks stop at the head without reading its node or lookupType.
NsLookupQ::NsLookupQ() : next(this), prev(this) {}

NsLookupQ::NsLookupQ(NodeNum n, ELookup type) : next(this), prev(this), node(n), lookupType(type) {}

NsLookupQ::~NsLookupQ()
{
    // A head frees its elements; an element is unlinked before it is destroyed, so it
    // finds itself alone here.
    while (next != this) {
        NsLookupQ *e = next;
        unlink(e);
        delete e;
    }
}

// A node can hold two places, one for each lookup type, but not two of the same type.
int NsLookupQ::Enqueue(NodeNum n, ELookup type)
{
    for (NsLookupQ *e = next; e != this; e = e->next) {
        if (e->node != n || e->lookupType != type)
            continue;
        _traceStream << TRACE_FYI << GRSV_HERE << "lookup of node " << n << " " << type << " already in the queue"
                     << endl;
        // A subscriber asking again goes behind the providers that came since.
        if (type == kSubscriber) {
            // With 4s, 6P waiting, a new subscriber request from node 4 gives 6P, 4s.
            // ProcessLookupQ refuses a subscriber while theIPS is empty, so standing behind a
            // provider gives it a better chance of an answer. A provider asking again keeps its
            // place.
            unlink(e);
            linkBefore(this, e);
        }
        return 0;
    }
    linkBefore(this, new NsLookupQ(n, type));
    return 0;
}

// Takes the oldest request. On an empty queue n and type keep the caller's values.
int NsLookupQ::Dequeue(NodeNum &n, ELookup &type)
{
    if (Empty()) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << " NsLookupQ::Dequeue called on empty queue" << endl;
        return -1;
    }
    NsLookupQ *e = next;
    unlink(e);
    n = e->node;
    type = e->lookupType;
    delete e;
    return 0;
}

// Takes out the node's requests of both types, so the walk goes on after a match; the successor is
// saved first because e may be freed.
int NsLookupQ::DeleteNode(NodeNum n)
{
    for (NsLookupQ *e = next; e != this;) {
        NsLookupQ *after = e->next;
        if (e->node == n) {
            unlink(e);
            delete e;
        }
        e = after;
    }
    return 0;
}

void NsLookupQ::Display() const
{
    for (const NsLookupQ *e = next; e != this; e = e->next)
        _traceStream << " " << e->node
                     << (e->lookupType == kProvider ? "P" : e->lookupType == kSubscriber ? "s" : "?");
}

// ---- NsAnchor -----------------------------------------------------------------------------

NsAnchor::NsAnchor(GroupNum slots)
{
    if (slots > 0)
        Grow(slots);
}

NsAnchor::~NsAnchor()
{
    // The records go first: each gives its slot and name back to this table, which must
    // still be whole for it. A daemon that ends as a name server with groups otherwise
    // left them unreachable.
    for (unsigned i = 0; i < max; ++i)
        delete nsa[i].nsGroup;
    delete[] nsa;
}

// Raises max, and moves the array only when capacity is too small. Pointers or references to slots
// taken before the call may therefore be stale after it.
int NsAnchor::Grow(unsigned slots)
{
    HA_ASSERT(slots > max && slots <= kMaxSlots);
    if (slots > capacity || nsa == nullptr) {
        // The slots past max are new ones (incarnation 0, no record), as growth makes them;
        // no array (a table emptied by its owner) holds none.
        const unsigned half = capacity + capacity / 2;
        // Half as much again, within kMaxSlots, spares a copy for each chunk: from capacity 64 a
        // call for 80 slots allocates 96, and the next step to 96 copies nothing.
        const unsigned allocated = half > slots ? (half < kMaxSlots ? half : kMaxSlots) : slots;
        auto *grown = new NsAnchorElement[allocated];
        for (unsigned i = 0; i < max; ++i)
            grown[i] = nsa[i];
        delete[] nsa;
        nsa = grown;
        capacity = allocated;
    }
    max = static_cast<GroupNum>(slots);
    return 0;
}

// Gives the record the lowest free slot, growing the table when none is left. On failure the token
// is unset and the table is unchanged.
int NsAnchor::AllocateNewGroupId(NsGroup *group, GroupId &token)
{
    // firstFree is a lower bound: no slot below it is free, but the one it names may be taken,
    // since AllocateGroupId does not move it.
    unsigned i = firstFree < max ? firstFree : max;
    while (i < max && nsa[i].nsGroup != nullptr)
        ++i;
    firstFree = i;
    if (i == max) {
        if (max >= kMaxSlots) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "all " << kMaxSlots << " group numbers are in use: no id for "
                         << Escaped(group->GetName()) << endl;
            token = GroupId();
            return -1;
        }
        // The old max, which i equals here, becomes the first slot of the new chunk. The slot
        // reference is taken only after this call because growth can move the array.
        Grow(max + kNsAChunkSize);
    }
    NsAnchorElement &slot = nsa[i];
    // Raised before it is handed out, so a new slot's first holder gets incarnation 1, and a slot
    // last held under 4 gives 5.
    ++slot.incarnationNumber;
    slot.nsGroup = group;
    // Numbers run one ahead of indexes: slot 0 is group number 1. Locate and ReleaseGroupId take
    // the same 1 off again.
    token.groupNum = static_cast<GroupNum>(i + 1);
    token.groupIncarnation = slot.incarnationNumber;
    return 0;
}

// Seats a record under an identifier that was chosen elsewhere, as LoadState needs. The
// incarnation is set as stated, not raised, and the slot must be free.
int NsAnchor::AllocateGroupId(NsGroup *group, GroupId groupId)
{
    HA_ASSERT(!groupId.IsNotSet() && groupId.groupNum != kNsGroupNum);
    if (groupId.groupNum > kMaxSlots) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "group number of " << groupId << " beyond the table's "
                     << kMaxSlots << endl;
        return -1;
    }
    const unsigned index = groupId.groupNum - 1u;
    // The table grows to the end of the chunk that holds the number: group number 20 is index 19,
    // and 19 / 16 + 1 chunks make 32 slots.
    if (index >= max) {
        // In 32 bits: for the top chunk the product is 65520, never a wrapped 0.
        const unsigned slots = (index / kNsAChunkSize + 1u) * kNsAChunkSize;
        _traceStream << TRACE_FYI << GRSV_HERE << "expanding NsAnchor from " << max << " to " << slots
                     << " for groupId " << groupId << endl;
        Grow(slots);
    }
    HA_ASSERT(nsa[index].nsGroup == nullptr);
    nsa[index].incarnationNumber = groupId.groupIncarnation;
    nsa[index].nsGroup = group;
    return 0;
}

// The whole identifier must match the slot, so a record's groupId has to change in step with its
// slot's incarnation or the slot could not be given back. The incarnation stays for the next
// holder to count on from.
int NsAnchor::ReleaseGroupId(GroupId token)
{
    const GroupNum index = static_cast<GroupNum>(token.groupNum - 1);
    if (index >= max || nsa[index].incarnationNumber != token.groupIncarnation || nsa[index].nsGroup == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "bad token " << token << endl;
        return -1;
    }
    nsa[index].nsGroup = nullptr;
    // Keeps the lower bound true: freeing index 3 while firstFree is 9 brings it back to 3.
    if (index < firstFree)
        firstFree = index;
    return 0;
}

NsGroup *NsAnchor::Locate(const char *name)
{
    if (name == nullptr)
        return nullptr;
    const auto it = byName.find(name);
    return it == byName.end() ? nullptr : it->second;
}

namespace {

const char *flagName(NsAnchor::ELocateErrorFlag flag, char (&buf)[24])
{
    switch (flag) {
    case NsAnchor::kReportAllErrors:
        return "kReportAllErrors";
    case NsAnchor::kHighGroupIdOK:
        return "kHighGroupIdOK";
    }
    snprintf(buf, sizeof buf, "Unknown(%d)", static_cast<int>(flag));
    return buf;
}

} // namespace

// Finds a record only if number and incarnation both fit, so an identifier from before a
// re-incarnation misses although its slot is in use.
NsGroup *NsAnchor::Locate(GroupId token, ELocateErrorFlag flag)
{
    const unsigned index = token.groupNum - 1u; // group number 0 gives a huge index
    if (!token.IsNotSet() && index < max && nsa[index].incarnationNumber == token.groupIncarnation &&
        nsa[index].nsGroup != nullptr)
        return nsa[index].nsGroup;
    // This flag silences each miss of a set, nonzero identifier, a stale incarnation as well as a
    // number past max.
    if (flag == kHighGroupIdOK && !token.IsNotSet() && token.groupNum != 0)
        return nullptr;
    char buf[24];
    _traceStream << TRACE_WARNING << GRSV_HERE << "invalid token: " << token << " max = " << max << " gid = "
                 << static_cast<int>(token.groupNum) - 1 << " flag = " << flagName(flag, buf);
    if (index < max)
        _traceStream << " nsa[gid].incarnationNumber = " << nsa[index].incarnationNumber
                     << " nsa[gid].nsGroup = " << (nsa[index].nsGroup != nullptr ? nsa[index].nsGroup->GetName() : "0");
    _traceStream << endl;
    return nullptr;
}

// Changes slot and token together, since Locate and ReleaseGroupId compare them. Pass the record's
// own groupId: with a copy, the record would fall behind its slot.
void NsAnchor::IncrementGroupIncarnationNumber(GroupId &token)
{
    HA_ASSERT(token.groupNum >= 1 && token.groupNum <= max);
    token.groupIncarnation = ++nsa[token.groupNum - 1].incarnationNumber;
}

// Takes back an increment whose identifier no node was given. Used at any other time it would let
// the slot repeat an identifier.
void NsAnchor::DecrementGroupIncarnationNumber(GroupId &token)
{
    HA_ASSERT(token.groupNum >= 1 && token.groupNum <= max);
    token.groupIncarnation = --nsa[token.groupNum - 1].incarnationNumber;
}

// Takes a node out of every group, its waiting lookups included. Destroying a record clears its
// slot but moves no other, so the walk passes over none.
int NsAnchor::Delete(NodeNum node)
{
    // A record's Delete may destroy it (its slot becomes free), so the slot is read again
    // each turn.
    for (unsigned i = 0; i < max; ++i)
        if (nsa[i].nsGroup != nullptr)
            nsa[i].nsGroup->Delete(node, NsGroup::kDeleteQueuedRequests);
    return 0;
}

void NsAnchor::Display()
{
    unsigned records = 0;
    for (unsigned i = 0; i < max; ++i)
        records += nsa[i].nsGroup != nullptr;
    if (records == 0) {
        _traceStream << TRACE_FYI << getmsg_gr_sv_grsvd(55) << endl;
        return;
    }
    _traceStream << TRACE_FYI << getmsg_gr_sv_grsvd(56) << endl;
    for (unsigned i = 0; i < max; ++i)
        if (nsa[i].nsGroup != nullptr)
            nsa[i].nsGroup->Display();
}

void NsAnchor::IndexName(const std::string &name, NsGroup *group)
{
    byName[name] = group;
}

// Erases the entry only while it points to this record; a later record indexed under the same name
// keeps its entry.
void NsAnchor::UnindexName(const std::string &name, NsGroup *group)
{
    const auto it = byName.find(name);
    if (it != byName.end() && it->second == group)
        byName.erase(it);
}

// ---- NsGroup ------------------------------------------------------------------------------

NsGroup::NsGroup(const char *groupName) : name(groupName), noGL(1), seqNum(SequenceNum::NaN)
{
    // If no number is free, groupId stays unset and the record is in neither the table nor the
    // index. fLookup and the destructor both go by that.
    if (gNsAnchor.AllocateNewGroupId(this, groupId) == 0)
        gNsAnchor.IndexName(name, this);
}

// The identifier must be set, must not carry kNsGroupNum and must name a free slot, or
// AllocateGroupId asserts. LoadState rules these cases out before it comes here.
NsGroup::NsGroup(const char *groupName, GroupId id) : name(groupName), noGL(1), seqNum(SequenceNum::NaN)
{
    if (gNsAnchor.AllocateGroupId(this, id) == 0) {
        groupId = id;
        gNsAnchor.IndexName(name, this);
    }
}

// A record that never got an identifier has no slot to release, and its unset token would be
// reported as a bad one.
NsGroup::~NsGroup()
{
    if (!groupId.IsNotSet()) {
        gNsAnchor.UnindexName(name, this);
        gNsAnchor.ReleaseGroupId(groupId);
    }
}

// With a leader known, the node joins theIPS and is answered at once; with no holders it is told
// to lead; otherwise it waits. gl and gid are written only with kOKReturnNow. A queued request is
// answered later by ProcessLookupQ through NsAnswerLookup.
ELookupResult NsGroup::Lookup(NodeNum node, ELookup lookupType, NodeNum &gl, GroupId &gid)
{
    if (!noGL) {
        if (theIPS.In(node))
            _traceStream << TRACE_FYI << GRSV_HERE << " node " << node << " already in IPS for group " << GetName()
                         << " with GL " << theGL << endl;
        else
            theIPS.Insert(node);
        gl = theGL;
        gid = groupId;
        return kOKReturnNow;
    }
    if (theIPS.Empty()) {
        // The node is told that it leads; it becomes the leader when its claim arrives.
        theIPS.Insert(node);
        // noGL stays 1, so whoever asks before this node's Update arrives is queued.
        gl = node;
        gid = groupId;
        return kOKReturnNow;
    }
    // The request must be queued before Delete runs, because Delete destroys a record with neither
    // holders nor waiters. Say node 5 is the only holder and asks again as a provider with nobody
    // else waiting: Delete empties theIPS, raises the incarnation, and ProcessLookupQ answers node
    // 5 under the new identifier. The caller still gets kQueued, since the answer has gone out
    // already.
    lookupQ.Enqueue(node, lookupType);
    // A member asking again gives up its place and waits like the others (which can
    // re-incarnate, even destroy, this record: nothing of it is read after).
    if (theIPS.In(node))
        Delete(node, kDoNotDeleteQueuedRequests);
    return kQueued;
}

// Makes a holder the leader. The result is -1 only when the node is not in theIPS; a claim refused
// for its sequence number still returns 0.
int NsGroup::Update(NodeNum newGL, SequenceNum seq)
{
    if (!theIPS.In(newGL)) {
        _traceStream << TRACE_WARNING << GRSV_HERE << " node " << newGL << " not in IPS for group " << GetName()
                     << endl;
        return -1;
    }
    // With 7 saved, a claim carrying 7 or 8 is taken and one carrying 6 is refused. An absent
    // number accepts any claim.
    if (seqNum.isAbsent() || seq >= seqNum) {
        theGL = newGL;
        seqNum = seq;
        if (noGL) {
            // Must be cleared before the queue is processed: Lookup then answers each request with
            // theGL, where it would otherwise queue it again.
            noGL = 0;
            ProcessLookupQ(kProcessAllRequests);
        }
    } else {
        _traceStream << TRACE_WARNING << GRSV_HERE << " Rejected due to bad seqnums. saved: " << seqNum
                     << " new: " << seq << " from node: " << newGL << " group " << GetName() << endl;
    }
    return 0;
}

// Takes the node out of theIPS and then settles the record's fate: with holders left it stays,
// with neither holders nor waiters it is destroyed, and with waiters alone it is offered to them.
// The record must have come from new.
int NsGroup::Delete(NodeNum node, EDeleteQFlag flag)
{
    if (flag == kDeleteQueuedRequests)
        lookupQ.DeleteNode(node);
    if (theIPS.Empty())
        return 0;
    theIPS.Remove(node);
    // seqNum is kept while other holders remain, so the next leader's claim must not be older than
    // the last one accepted.
    if (!noGL && node == theGL)
        noGL = 1;
    if (!theIPS.Empty())
        return 0;
    if (lookupQ.Empty()) {
        delete this;
        return 0;
    }
    // Nodes wait for a group that has just lost its last holder: it lives on for them
    // under its next incarnation, so stale identifiers of the old one are refused.
    seqNum = SequenceNum(SequenceNum::NaN);
    gNsAnchor.IncrementGroupIncarnationNumber(groupId);
    // One provider is enough. It is told to lead, and the requests behind it stay queued until its
    // Update.
    ProcessLookupQ(kProcessToFirstOKRequest);
    if (theIPS.Empty()) {
        // No waiter took the group, for example because only subscribers were queued, so the new
        // incarnation was never handed out. From 4 the slot went to 5 and returns to 4, and its
        // next holder gets 5.
        gNsAnchor.DecrementGroupIncarnationNumber(groupId);
        delete this;
    }
    return 0;
}

// Each turn removes one request. Update calls this with a leader set and Delete with theIPS empty,
// so Lookup answers at once and does not queue the request again.
void NsGroup::ProcessLookupQ(EProcessQFlag flag)
{
    while (!lookupQ.Empty()) {
        NodeNum node = 0;
        ELookup type = kNoLookup;
        lookupQ.Dequeue(node, type);
        if (node == gMyNodeId.nodeNum && MGGroup::lookup(GetName()) == nullptr) {
            // This daemon gave up the group while its lookup waited (a group without an
            // id has no delete to take the lookup out): nobody to answer, nothing to hold.
            _traceStream << TRACE_WARNING << GRSV_HERE << "no local meta group of " << GetName()
                         << " for its queued lookup: dropped" << endl;
            continue;
        }
        NodeNum gl = 0;
        GroupId gid;
        ELookupResult result = kBadLookup;
        if (type == kSubscriber && theIPS.Empty())
            gl = 0; // a subscriber cannot create a group
        else
            result = Lookup(node, type, gl, gid);
        // A refused subscriber gets its answer here too: result is still kBadLookup, so the last
        // argument is false.
        NsAnswerLookup(node, GetName(), type, gl, gid, result == kOKReturnNow);
        if (flag == kProcessToFirstOKRequest && result == kOKReturnNow)
            return;
    }
}

// Merges one node's report of one group into the table. The first report creates the record; later
// ones add holders, raise the incarnation and settle which node leads.
void NsGroup::LoadState(NodeNum node, const char *groupName, GroupId groupId, Boolean isGL, SequenceNum seq)
{
    if (groupId.IsNotSet() || groupId.groupNum == kNsGroupNum || groupId.groupNum > NsAnchor::kMaxSlots) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Ignoring a dumped group " << Escaped(groupName) << " of node " << node
                     << ": its id " << groupId << " lies outside the table" << endl;
        return;
    }
    // Looked up by number alone, so a report with another incarnation still finds the slot's
    // record and can be reconciled below.
    NsGroup *bySlot = gNsAnchor.Locate(groupId.groupNum);
    NsGroup *byName = gNsAnchor.Locate(groupName);
    // Equal pointers mean either that both are null, a group not known yet, or that one record
    // answers to both the number and the name.
    if (bySlot != byName) {
        _traceStream << TRACE_WARNING << GRSV_HERE
                     << "Ignoring DumpState message due to conflict with exsiting information." << endl;
        _traceStream << TRACE_WARNING << GRSV_HERE << " bad message from node: " << node << " " << Escaped(groupName) << " "
                     << groupId << endl;
        for (NsGroup *g : {bySlot, byName}) {
            if (g == nullptr)
                continue;
            g->Display();
            _traceStream << TRACE_WARNING << GRSV_HERE << " gid " << g->groupId << " is name: " << g->GetName();
            if (g->noGL)
                _traceStream << " GL " << " none";
            else
                _traceStream << " GL " << g->theGL;
            _traceStream << endl;
        }
        return;
    }
    NsGroup *g = bySlot;
    if (g == nullptr) {
        g = new NsGroup(groupName, groupId);
        g->theIPS.Insert(node);
        if (isGL) {
            g->noGL = 0;
            g->theGL = node;
            g->seqNum = seq;
        }
        return;
    }
    if (groupId.groupIncarnation != g->groupId.groupIncarnation) {
        g->Display();
        _traceStream << TRACE_WARNING << GRSV_HERE << "group " << Escaped(groupName) << " gid mis-match:"
                     << " taking most current." << endl;
        // Slot and record climb together, from 3 to 6 in three turns. A report with a lower
        // incarnation changes nothing here, and its node is still added as a holder.
        while (groupId.groupIncarnation > g->groupId.groupIncarnation)
            gNsAnchor.IncrementGroupIncarnationNumber(g->groupId);
    }
    if (!g->theIPS.In(node))
        g->theIPS.Insert(node);
    if (!isGL)
        return;
    if (g->noGL) {
        g->noGL = 0;
        g->theGL = node;
        g->seqNum = seq;
        return;
    }
    _traceStream << TRACE_WARNING << GRSV_HERE << " node " << node << " is GL for group " << Escaped(groupName) << " seqNum "
                 << seq << "; node " << g->theGL << " installed as GL with seqNum " << g->seqNum
                 << ".  Highest seqNum wins!" << endl;
    // Strictly greater, unlike Update: on equal numbers the leader already installed stays. An
    // installed leader without a number gives way.
    if (g->seqNum.isAbsent() || seq > g->seqNum) {
        g->theGL = node;
        g->seqNum = seq;
    }
}

void NsGroup::Display() const
{
    _traceStream << TRACE_FYI << groupId.groupNum << "." << groupId.groupIncarnation << " " << GetName() << ": ";
    if (noGL)
        _traceStream << "noGL ";
    else
        _traceStream << "GL: " << theGL;
    _traceStream << " seqNum: " << seqNum << " theIPS:";
    theIPS.Display();
    _traceStream << " lookupQ:";
    lookupQ.Display();
    _traceStream << endl;
}

// ---- the entry points ---------------------------------------------------------------------

ELookupResult fLookup(const char *name, NodeNum node, ELookup lookupType, NodeNum &gl, GroupId &gid)
{
    HA_ASSERT(lookupType == kProvider || lookupType == kSubscriber);
    _traceStream << TRACE_FYI << GRSV_HERE << "fLookup: group " << Escaped(name) << " node " << node << " " << lookupType
                 << endl;
    NsGroup *g = gNsAnchor.Locate(name);
    if (g == nullptr) {
        if (lookupType == kSubscriber) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Subscriber lookup failed" << endl;
            return kBadLookup;
        }
        // The new record has no holders, so the Lookup below tells this provider at once that it
        // leads.
        g = new NsGroup(name);
        if (g->GetGroupId().IsNotSet()) {
            // Every number is held: the lookup fails like a refused one.
            delete g;
            gl = 0;
            gid = GroupId();
            return kBadLookup;
        }
    }
    return g->Lookup(node, lookupType, gl, gid);
}

namespace {

// The record that name and identifier both name, or null after the mismatch's trace.
NsGroup *matching(const char *name, GroupId gid)
{
    NsGroup *g = gNsAnchor.Locate(gid, NsAnchor::kReportAllErrors);
    if (g != nullptr && strcmp(g->GetName(), name) == 0)
        return g;
    _traceStream << TRACE_WARNING << GRSV_HERE << "group named " << Escaped(name) << " with gid " << gid << " not found!";
    if (g != nullptr)
        _traceStream << " group gid " << gid << " is named " << g->GetName() << ".";
    else if (NsGroup *inSlot = gNsAnchor.Locate(gid.groupNum))
        _traceStream << " group name " << inSlot->GetName() << " is gid " << inSlot->GetGroupId();
    else
        _traceStream << " group number " << gid.groupNum << " not known.";
    if (NsGroup *named = gNsAnchor.Locate(name))
        _traceStream << " group name " << Escaped(name) << " is gid " << named->GetGroupId();
    else
        _traceStream << " group name " << Escaped(name) << " not known.";
    _traceStream << endl;
    return nullptr;
}

} // namespace

// Gives 1 when name and identifier do not name one record, -1 when the node is not a holder, and
// otherwise 0, even if the claim was too old to be taken.
int fUpdate(const char *name, GroupId gid, NodeNum newGL, SequenceNum seq)
{
    NsGroup *g = matching(name, gid);
    return g == nullptr ? 1 : g->Update(newGL, seq);
}

int fDelete(const char *name, GroupId gid, NodeNum node)
{
    NsGroup *g = matching(name, gid);
    if (g == nullptr)
        return 1;
    // Only traced, not refused: a node outside theIPS may still have a lookup queued, which Delete
    // takes out.
    if (!g->theIPS.In(node))
        _traceStream << TRACE_WARNING << GRSV_HERE << "group: " << Escaped(name) << " token: " << gid << " node " << node
                     << " not in IPS!" << endl;
    g->Delete(node, NsGroup::kDeleteQueuedRequests);
    return 0;
}
