// The node table, its node entries and node maps. The maps are plain word arrays that
// grow in steps of at least 128 nodes; the node array grows to 128 entries past the node
// asked for; an entry's member slots grow by 8. Node numbers come from peers (the ids of
// providers in broadcasts), so none at or past kMAX_NODES is taken anywhere here.
#include <grsv_node_table.h>

#include <string.h>

#include <grsv_group.h>
#include <grsv_mg_tables.h>
#include <grsv_provider.h>

namespace {

// Keeps, for one group, which nodes take part, which members sit on each node, and which nodes
// still owe a vote. SNodeTable owns an array of SNodeEntry indexed by node number, and SNodeMap
// bit sets beside it: nodeMap for current nodes, inserteeMap for nodes held back until a merge,
// voteMap for votes owed, votedMap for votes received. Entries hold pointers to members they do
// not own. A failed node leaves the maps at once, but its entry stays until its last member is
// removed. Array, maps and counters change together, so the order of steps matters.
constexpr uint32_t kLastNode = kMAX_NODES - 1;

// A node number no table takes: traced, and the caller answers null or -1.
bool refused(uint32_t nn, const char *where)
{
    if (nn <= kLastNode)
        return false;
    _traceStream << TRACE_ERROR << GRSV_HERE << where << ": node [" << nn << "] refused, node numbers stop at "
                 << static_cast<int>(kLastNode) << "." << endl;
    return true;
}

int popcount(const uint32_t *bits, uint32_t words)
{
    int n = 0;
    for (uint32_t i = 0; i < words; ++i)
        n += __builtin_popcount(bits[i]);
    return n;
}

} // namespace

// ---- SNodeMap

SNodeMap::SNodeMap(uint32_t highnode) : highestAllowed(0), validNodes(0), bits(nullptr), size(0), words(0), expandedMask(0)
{
    // highnode is a count of bits, not the highest node number: SNodeTable passes its array
    // length. With 32-bit words, 40 gives 2 words, so nodes 0 to 63 fit.
    sizeFor(highnode, "Rounding highest node in map value to [");
    bits = new uint32_t[words == 0 ? 1 : words]();
}

// Dereferences the pointer at once, so other must not be null.
SNodeMap::SNodeMap(const SNodeMap *other) : SNodeMap(*other) {}

// A deep copy: StartVote and UpdateVoteMap clear bits in their copy of nodeMap, which must leave
// nodeMap itself as it was.
SNodeMap::SNodeMap(const SNodeMap &o)
    : highestAllowed(o.highestAllowed), validNodes(o.validNodes), bits(new uint32_t[o.words == 0 ? 1 : o.words]()),
      size(o.size), words(o.words), expandedMask(o.expandedMask)
{
    if (words > 0)
        memcpy(bits, o.bits, words * sizeof *bits);
}

SNodeMap::~SNodeMap()
{
    delete[] bits;
}

// Rounds the bound up to whole words and raises highestAllowed to match, so that highestAllowed
// and size stay equal. It sets only the numbers; the caller must allocate the array of the new
// length.
void SNodeMap::sizeFor(uint32_t bound, const char *what)
{
    words = (bound + BitsPerMask - 1) / BitsPerMask;
    size = words * BitsPerMask;
    highestAllowed = bound;
    if (highestAllowed < size) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << what << size << "] from [" << bound << "]." << endl;
        highestAllowed = size;
    }
}

Boolean SNodeMap::beyond(uint32_t nn, const char *what) const
{
    _traceStream << TRACE_ERROR << GRSV_HERE << "SNodeMap::" << what << ": node [" << nn << "] beyond the map's ["
                 << size << "] bits; nothing changed, not set." << endl;
    return gkFALSE;
}

void SNodeMap::ExpandBitMask(uint32_t max)
{
    if (refused(max, "SNodeMap::ExpandBitMask"))
        return;
    // Grows by 128 bits, or to 32 past max when that is not enough. From 128 bits, max 200 gives
    // 256; max 300 gives 332, rounded up to 352 with 32-bit words. The result is larger than the
    // old size in both cases, so the old words fit in the new array.
    const uint32_t bound = size + 128 > max ? size + 128 : max + 32;
    const uint32_t oldWords = words;
    uint32_t *old = bits;
    sizeFor(bound, "Rounding highest node in expanded map value to [");
    bits = new uint32_t[words]();
    // The new array starts zeroed, so the words past the copied ones hold no nodes. The old length
    // had to be saved first, because sizeFor overwrites words.
    memcpy(bits, old, oldWords * sizeof *bits);
    delete[] old;
    ++expandedMask;
}

// Returns the number of nodes in the map after the call, or -1 for a refused number. Adding a node
// twice leaves the count as it was.
int SNodeMap::AddNode(uint32_t nn)
{
    if (refused(nn, "SNodeMap::AddNode"))
        return -1;
    // The first node that does not fit is highestAllowed itself: a 128-bit map holds 0 to 127, and
    // adding 128 makes it grow.
    if (nn >= highestAllowed)
        ExpandBitMask(nn);
    if (!IsSet(nn)) {
        SetBit(nn);
        ++validNodes;
    }
    return static_cast<int>(validNodes);
}

// Removing a node that is out of range or not set is only traced; the count comes back unchanged.
// RegisterVote relies on this for repeated votes.
int SNodeMap::RemoveNode(uint32_t nodeNum)
{
    if (nodeNum >= size) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Trying to clear bit for non-defined node [" << nodeNum << "] ";
        WriteDataSummary(_traceStream);
        _traceStream << endl;
    } else if (!IsSet(nodeNum)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Trying to remove node [" << nodeNum
                     << "] from map, but it isn't here!" << endl;
    } else {
        ClearBit(nodeNum);
        --validNodes;
    }
    return static_cast<int>(validNodes);
}

int SNodeMap::NumberNodes() const
{
    // highestAllowed equals size after every construction and growth: every word counts.
    const int count = popcount(bits, words);
    // validNodes is kept by hand wherever bits change, and this recount checks it. Code that sets
    // or clears a bit without adjusting validNodes ends in the assert at the next count.
    if (count != static_cast<int>(validNodes)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Validnodes [" << validNodes << "] but count [" << count << "] ";
        WriteDataSummary(_traceStream);
        _traceStream << endl;
        ha_assert("count == validNodes", __FILE__, __LINE__, __DATE__);
    }
    return count;
}

// Union of two maps. A null, empty or identical operand changes nothing.
SNodeMap &SNodeMap::operator+=(const SNodeMap *other)
{
    if (other == nullptr || other == this || other->NumberNodes() == 0)
        return *this;
    // The other map's size is rounded up to whole words and may reach past the last legal node.
    // The cap keeps ExpandBitMask from refusing the number and leaving this map too short.
    if (highestAllowed < other->highestAllowed)
        ExpandBitMask(other->highestAllowed - 1 > kLastNode ? kLastNode : other->highestAllowed - 1);
    const uint32_t n = other->words < words ? other->words : words;
    for (uint32_t i = 0; i < n; ++i)
        bits[i] |= other->bits[i];
    // Counted again rather than summed: exact even if the two maps were to share a node.
    validNodes = static_cast<uint32_t>(popcount(bits, words));
    return *this;
}

void SNodeMap::WriteDataSummary(TraceStream &ts) const
{
    ts << "Highest allowable:" << highestAllowed << " number valid:" << validNodes
       << "\nNumber array expansions: " << expandedMask << " words: " << words << " total bits:" << size;
}

void SNodeMap::WriteSetNodes(TraceStream &ts) const
{
    ts << "[";
    for (uint32_t n = 0; n < size; ++n)
        if (IsSet(n))
            ts << n << " ";
    ts << "]";
}

void SNodeMap::WriteData(TraceStream &ts) const
{
    WriteDataSummary(ts);
    ts << " Bits set";
    WriteSetNodes(ts);
}

void SNodeMap::WriteDataLevel(TraceStream &ts, const TraceLevel &level) const
{
    // The stream's current trace level is read first and put back at the end, so the caller's
    // later output keeps its own level.
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteData(ts);
    ts << before;
}

void SNodeMap::WriteDataSummaryLevel(TraceStream &ts, const TraceLevel &level) const
{
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteDataSummary(ts);
    ts << before;
}

// Called on the map of votes still owed, with nodeMap holding the full set: a node counts as voted
// when it is in nodeMap but not here. With nodeMap {1,2,5} and {2} still owed, it writes 1 and 5.
void SNodeMap::WriteNodesThatHaveVoted(TraceStream &ts, const SNodeMap *nodeMap) const
{
    ts << "[";
    if (nodeMap != nullptr)
        for (uint32_t n = 0; n < nodeMap->size; ++n)
            if (nodeMap->IsSet(n) && (n >= size || !IsSet(n)))
                ts << n << " ";
    ts << "]";
}

// The set bits of a vote map are the votes still owed, so the whole map is the answer.
void SNodeMap::WriteNodesThatHaveNotVoted(TraceStream &ts) const
{
    WriteSetNodes(ts);
}

TraceStream &operator<<(TraceStream &ts, const SNodeMap &map)
{
    map.WriteData(ts);
    return ts;
}

// ---- SNodeEntry

SNodeEntry::SNodeEntry(SVSuppIndex initial)
    : nodeStatus(kSNodeStatInserted), numberProviders(0), numberMembers(0), memberSlots(initial > 0 ? initial : 1),
      lastOpenSlot(0), members(new SVSuppMember *[static_cast<size_t>(memberSlots)]()), expandedArray(0)
{
}

SNodeEntry::~SNodeEntry()
{
    // An entry must be empty before it is deleted, since its members would still hold a position
    // in it. Only the table's own destructor gets round this, by calling forgetMembers first.
    if (numberMembers != 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Destructing SNodeEntry which has members! ";
        WriteData(_traceStream);
        _traceStream << endl;
        ha_assert("0 == numberMembers", __FILE__, __LINE__, __DATE__);
    }
    delete[] members;
}

// Returns a free slot without filling it. A full entry grows first: 4 used slots become 12, slot 4
// is returned and lastOpenSlot moves to 5. Existing members keep their slots, which matters
// because each was told its position.
SVSuppIndex SNodeEntry::FindOpenSlot()
{
    if (numberMembers == memberSlots) {
        const SVSuppIndex old = memberSlots;
        auto **grown = new SVSuppMember *[static_cast<size_t>(old + kMemberChunkSlots)]();
        memcpy(grown, members, static_cast<size_t>(old) * sizeof *members);
        delete[] members;
        members = grown;
        memberSlots = old + kMemberChunkSlots;
        lastOpenSlot = old;
        ++expandedArray;
    }
    if (lastOpenSlot >= 0 && lastOpenSlot < memberSlots && members[lastOpenSlot] == nullptr) {
        const SVSuppIndex slot = lastOpenSlot;
        lastOpenSlot = (lastOpenSlot + 1) % memberSlots;
        return slot;
    }
    // The hint can point at a used slot while another is free. In a full entry of 4, remove slots
    // 1 and 2: the next add takes 2 and moves the hint to 3, which is used, so the add after that
    // finds 1 by this scan.
    for (SVSuppIndex slot = 0; slot < memberSlots; ++slot)
        if (members[slot] == nullptr)
            return slot;
    return -1;
}

// svp must not be null. The slot returned is also given to the member through SetNodeListPosition,
// and is the index RemoveMember takes later.
SVSuppIndex SNodeEntry::AddMember(SVSuppMember *svp)
{
    const SVSuppIndex slot = FindOpenSlot();
    if (slot < 0) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Could not add member to SNodeEntry! ";
        WriteData(_traceStream);
        _traceStream << endl;
        ha_assert("Could not add member to SNodeEntry!", __FILE__, __LINE__, __DATE__);
    }
    members[slot] = svp;
    ++numberMembers;
    if (svp->KindOfMember() == gkProviderMember)
        ++numberProviders;
    svp->SetNodeListPosition(slot);
    return slot;
}

// Returns the member taken out, or null when the index is out of range or the slot is empty. The
// member is not deleted, so it remains the caller's concern.
SVSuppMember *SNodeEntry::RemoveMember(SVSuppIndex svi, int *mleft)
{
    SVSuppMember *m = nullptr;
    if (svi >= 0 && svi < memberSlots) {
        m = members[svi];
        if (m != nullptr) {
            --numberMembers;
            // The slot is emptied before the member is told, so the entry no longer refers to it
            // while RemoveFromNode runs.
            members[svi] = nullptr;
            m->RemoveFromNode();
            if (m->KindOfMember() == gkProviderMember)
                --numberProviders;
        }
        // An emptied slot is taken first.
        lastOpenSlot = svi;
    }
    // Written even when nothing was removed, so the caller gets the current count either way.
    if (mleft != nullptr)
        *mleft = numberMembers;
    return m;
}

int SNodeEntry::NodeFailed(Boolean needVote)
{
    int told = 0;
    // The slots are read again at each step: a member told may change the entry.
    for (SVSuppIndex slot = 0; slot < memberSlots; ++slot) {
        SVSuppMember *m = members[slot];
        if (m == nullptr)
            continue;
        // True when no later slot is filled. With members in slots 0, 2 and 5, only the one in
        // slot 5 is told it is the last.
        Boolean last = gkTRUE;
        for (SVSuppIndex later = slot + 1; later < memberSlots && last; ++later)
            last = members[later] == nullptr ? gkTRUE : gkFALSE;
        ++told;
        // The member that casts the node's vote covers the others.
        if (m->NodeFailed(needVote, last))
            needVote = gkFALSE;
    }
    // Set only after the loop. SNodeTable::RemoveMember deletes an entry that is empty and marked
    // deleted, so marking it earlier could free this entry while its slots are still being walked.
    nodeStatus = kSNodeStatDeleted;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "SNodeEntry::NodeFailed informed[" << told << "] members." << endl;
    return told;
}

// True only on the change from deleted to inserted. FindNodeEntry uses that answer to put the node
// back in a map, since the failure had taken it out.
Boolean SNodeEntry::NodeReInserted(NodeNum nodeNum)
{
    if (nodeStatus != kSNodeStatDeleted)
        return gkFALSE;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Node [" << nodeNum << "] being reinserted from delete state." << endl;
    nodeStatus = kSNodeStatInserted;
    return gkTRUE;
}

int SNodeEntry::SourceProvidersGone()
{
    int answered = 0;
    for (SVSuppIndex slot = 0; slot < memberSlots; ++slot)
        if (SVSuppMember *m = members[slot]; m != nullptr && m->SourceProvidersGone())
            ++answered;
    return answered;
}

// Compares provider ids by value, not by pointer, and returns the first match in slot order.
SVSuppMember *SNodeEntry::FindMember(const SProviderId *pId) const
{
    if (numberMembers == 0 || pId == nullptr)
        return nullptr;
    for (SVSuppIndex slot = 0; slot < memberSlots; ++slot)
        if (members[slot] != nullptr && *members[slot]->GetProviderId() == *pId)
            return members[slot];
    return nullptr;
}

// Drops the pointers without calling the members, and zeroes the counts so that the destructor's
// check passes.
void SNodeEntry::forgetMembers()
{
    for (SVSuppIndex slot = 0; slot < memberSlots; ++slot)
        members[slot] = nullptr;
    numberMembers = 0;
    numberProviders = 0;
}

void SNodeEntry::WriteDataSummary(TraceStream &ts) const
{
    ts << "# members[" << numberMembers << "] # providers[" << numberProviders << "] # slots[" << memberSlots
       << "]\nNumber array expansions[" << expandedArray << "]\nnode status["
       << (nodeStatus == kSNodeStatDeleted ? "Deleted" : "Inserted") << "]";
}

void SNodeEntry::WriteData(TraceStream &ts) const
{
    WriteDataSummary(ts);
    ts << " Members:[";
    for (SVSuppIndex slot = 0; slot < memberSlots; ++slot)
        if (members[slot] != nullptr) {
            members[slot]->WriteId(ts);
            ts << "\n";
        }
    ts << "]";
}

// ---- SNodeTable

SNodeTable::SNodeTable(uint32_t highest, SGroup *group)
    : myGroup(group), existingNodes(0), highestNode(highest + 1),
      nodeArray(new SNodeEntry *[highestNode]()), nodeMap(new SNodeMap(highestNode)), inserteeMap(nullptr),
      voteMap(nullptr), votedMap(nullptr), expandedArray(0), numberMembers(0)
{
    // Tested first because WriteData walks the whole node array, work that is wasted when the
    // level is off.
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed the SNodeTable object: ";
        WriteData(_traceStream);
        _traceStream << endl;
    }
}

SNodeTable::~SNodeTable()
{
    // The members are the group's, and may be gone already with it: the table is traced
    // without them, and an entry's slots are forgotten, never followed.
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destroying the SNodeTable object:";
        WriteDataSummary(_traceStream);
        _traceStream << endl;
    }
    for (uint32_t n = 0; n < highestNode; ++n)
        if (nodeArray[n] != nullptr) {
            // Must come before the delete: the entry's destructor asserts on a nonzero member
            // count and would write out the members.
            nodeArray[n]->forgetMembers();
            delete nodeArray[n];
        }
    delete[] nodeArray;
    delete nodeMap;
    delete inserteeMap;
    delete voteMap;
    delete votedMap;
}

// newsize is a node number, not a length. Node 200 in a table of 128 gives 328 entries, so 200 is
// a valid index. Entries are moved as pointers, so an SNodeEntry pointer held elsewhere stays
// valid.
void SNodeTable::ExpandNodeArray(uint32_t newsize)
{
    const uint32_t length = newsize + 128;
    if (length <= highestNode)
        return;
    auto **grown = new SNodeEntry *[length]();
    memcpy(grown, nodeArray, highestNode * sizeof *nodeArray);
    delete[] nodeArray;
    nodeArray = grown;
    highestNode = length;
    ++expandedArray;
}

// With create set, a missing entry is made and a deleted one revived, and either way the node
// enters a map. Without create the table is left unchanged, and null means that the node has no
// entry.
SNodeEntry *SNodeTable::FindNodeEntry(uint32_t nodeNum, Boolean create)
{
    if (create && refused(nodeNum, "SNodeTable::FindNodeEntry"))
        return nullptr;
    if (nodeNum >= highestNode) {
        if (!create) {
            _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Given node[" << nodeNum << "] too high and not creating!"
                         << endl;
            return nullptr;
        }
        ExpandNodeArray(nodeNum);
    }
    SNodeEntry *e = nodeArray[nodeNum];
    if (e == nullptr) {
        if (!create)
            return nullptr;
        e = nodeArray[nodeNum] = new SNodeEntry(initialMembers);
        ++existingNodes;
        AddNodeToNodeMap(nodeNum);
    } else if (create && e->NodeReInserted(static_cast<NodeNum>(nodeNum))) {
        AddNodeToNodeMap(nodeNum);
    }
    return e;
}

// While the group uses the insertee map, a new node is held there and not in nodeMap. StartVote
// copies nodeMap alone, so such a node owes no vote until MergeInserteeNodes has run.
void SNodeTable::AddNodeToNodeMap(uint32_t nodeNum)
{
    if (myGroup == nullptr || !myGroup->UseInserteeMap()) {
        nodeMap->AddNode(nodeNum);
        return;
    }
    if (inserteeMap == nullptr)
        inserteeMap = new SNodeMap(highestNode);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Adding node [" << nodeNum << "] to insertee map." << endl;
    inserteeMap->AddNode(nodeNum);
}

void SNodeTable::RemoveNodeFromNodeMaps(uint32_t nodeNum)
{
    if (nodeMap->IsSet(nodeNum)) {
        nodeMap->RemoveNode(nodeNum);
    } else if (inserteeMap != nullptr && inserteeMap->IsSet(nodeNum)) {
        inserteeMap->RemoveNode(nodeNum);
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Removed node [" << nodeNum << "] from insertee map." << endl;
    }
}

// Moves the held-back nodes into nodeMap and drops the insertee map; the next held-back node
// creates a new one. Returns the size of nodeMap, whether or not there was anything to merge.
int SNodeTable::MergeInserteeNodes()
{
    if (inserteeMap != nullptr) {
        const int count = inserteeMap->NumberNodes();
        if (count > 0)
            *nodeMap += inserteeMap;
        delete inserteeMap;
        inserteeMap = nullptr;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Merged inserteeMap with [" << count << "] nodes into nodeMap."
                     << endl;
    }
    return nodeMap->NumberNodes();
}

int SNodeTable::AddNode(uint32_t nn)
{
    return FindNodeEntry(nn, gkTRUE) != nullptr ? static_cast<int>(existingNodes) : -1;
}

// Deletes the entry only. The node's bit in the maps stays, so callers pair this with
// RemoveNodeFromNodeMaps. The entry must have no members left.
int SNodeTable::RemoveNode(uint32_t nn)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Removing node[" << nn << "] from node table." << endl;
    if (nn < highestNode && nodeArray[nn] != nullptr) {
        delete nodeArray[nn];
        nodeArray[nn] = nullptr;
        --existingNodes;
    }
    return static_cast<int>(existingNodes);
}

SVSuppIndex SNodeTable::AddMember(uint32_t nn, SVSuppMember *svp)
{
    SNodeEntry *e = FindNodeEntry(nn, gkTRUE);
    if (e == nullptr)
        return -1;
    const SVSuppIndex slot = e->AddMember(svp);
    ++numberMembers;
    return slot;
}

// The node must have an entry, or the assert is reached. Null means that the slot held no member,
// and then no count changes.
SVSuppMember *SNodeTable::RemoveMember(uint32_t nn, SVSuppIndex svi)
{
    SNodeEntry *e = FindNodeEntry(nn, gkFALSE);
    if (e == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "SNodeTable::RemoveMember, no entry for given node[" << nn
                     << "]!" << endl;
        ha_assert("NULL != sne", __FILE__, __LINE__, __DATE__);
    }
    int left = 0;
    SVSuppMember *m = e->RemoveMember(svi, &left);
    if (m != nullptr) {
        --numberMembers;
        // Both conditions are needed: a live node that loses its last member keeps its entry and
        // its map bit, while a failed node goes with its last member. After RemoveNode, e points
        // to freed memory and must not be used.
        if (left == 0 && e->IsNodeDeleted()) {
            RemoveNode(nn);
            RemoveNodeFromNodeMaps(nn);
            _traceStream << TRACE_FYI << GRSV_HERE << "Removed failed node[" << nn << "] from group." << endl;
        }
    }
    return m;
}

SVSuppMember *SNodeTable::FindMember(const SProviderId *pId, int *entry) const
{
    const SNodeEntry *e = pId != nullptr ? Entry(pId->GetNode()) : nullptr;
    // Lets the caller tell an unknown node from a known node without this provider; the return
    // value is null in both cases.
    if (entry != nullptr)
        *entry = e != nullptr ? gkTRUE : gkFALSE;
    return e != nullptr ? e->FindMember(pId) : nullptr;
}

SVSuppIndex SNodeTable::NumberProviders(uint32_t node) const
{
    // -1 means no entry for the node, 0 an entry without providers. SourceTargetJoinCheck asks for
    // at least 1, so both refuse the joiner.
    const SNodeEntry *e = Entry(node);
    return e != nullptr ? e->NumberProviders() : -1;
}

SVSuppIndex SNodeTable::NumberMembers(uint32_t node) const
{
    const SNodeEntry *e = Entry(node);
    return e != nullptr ? e->NumberMembers() : -1;
}

int SNodeTable::NodeFailed(uint32_t nn, Boolean areWeGL, int *failureNeedsVote)
{
    *failureNeedsVote = gkFALSE;
    const Boolean needVote = areWeGL && voteMap != nullptr && voteMap->IsSet(nn) ? gkTRUE : gkFALSE;
    SNodeEntry *e = FindNodeEntry(nn, gkFALSE);
    if (e == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "SNodeTable::NodeFailed, no entry for given node[" << nn << "]."
                     << endl;
        if (needVote)
            _traceStream << TRACE_FYI << GRSV_HERE << "SNodeTable::NodeFailed: no entry for node, and need a vote!"
                         << endl;
        return 0;
    }
    // Returns how many members were told. Zero means that the entry was empty, and RemoveNode then
    // frees it, so e is not touched after this point.
    const int gone = e->NodeFailed(needVote);
    if (gone == 0)
        RemoveNode(nn);
    _traceStream << TRACE_FYI << GRSV_HERE << "SNodeTable::NodeFailed, informed[" << gone << "] members." << endl;
    RemoveNodeFromNodeMaps(nn);
    // A node with members is cleared by their votes; one without is cleared here, and
    // when it was the last owed the caller votes for it.
    if (voteMap != nullptr && voteMap->IsSet(nn) && gone == 0) {
        // If node 4 alone still owed a vote and had no members, this empties the map and
        // failureNeedsVote becomes true. The empty map is kept, so a following RegisterVote still
        // finds a vote in progress and returns 0.
        voteMap->RemoveNode(nn);
        if (needVote && voteMap->NumberNodes() == 0)
            *failureNeedsVote = gkTRUE;
    }
    return gone;
}

int SNodeTable::SourceProvidersGone(uint32_t node)
{
    SNodeEntry *e = FindNodeEntry(node, gkFALSE);
    if (e == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Source providers failed, but we have no providers on node[" << node
                     << "]" << endl;
        return 0;
    }
    const int told = e->SourceProvidersGone();
    _traceStream << TRACE_FYI << GRSV_HERE << "Source providers on node[" << node << "] failed, told[" << told
                 << "] members." << endl;
    return told;
}

// Takes a snapshot of nodeMap as the votes owed and starts an empty record of votes received,
// dropping what an earlier phase left. The count can be below existingNodes, because a failed node
// keeps its entry while members remain.
int SNodeTable::StartVote()
{
    delete voteMap;
    voteMap = new SNodeMap(nodeMap);
    delete votedMap;
    votedMap = new SNodeMap(highestNode);
    const int count = voteMap->NumberNodes();
    if (count != static_cast<int>(existingNodes))
        _traceStream << TRACE_FYI << GRSV_HERE << "\nNodetable has " << existingNodes << " nodes vote map has " << count
                     << " nodes!  Assume we're handling failure!" << endl;
    return count;
}

// Returns the number of votes still owed. With {1,2,5} owed, votes from 2, 1 and 5 return 2, 1 and
// 0; the last deletes the map, and a further vote returns -1.
int SNodeTable::RegisterVote(uint32_t nn)
{
    if (voteMap == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Attempting to vote, but no vote map! ";
        WriteData(_traceStream);
        _traceStream << endl;
        return -1;
    }
    // A second vote of a node, or one of a node never asked, changes nothing.
    if (voteMap->IsSet(nn) && votedMap != nullptr)
        votedMap->AddNode(nn);
    // Comes after the votedMap step, which tests the same bit to see whether the node owed a vote.
    voteMap->RemoveNode(nn);
    const int left = voteMap->NumberNodes();
    if (left == 0) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Voting completed!" << endl;
        delete voteMap;
        voteMap = nullptr;
    }
    return left;
}

// Returns the number of nodes in nodeMap, not the votes still owed, or 0 when no vote is running.
int SNodeTable::UpdateVoteMap()
{
    if (voteMap == nullptr) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "In UpdateVoteMap(), but no voting map." << endl;
        return 0;
    }
    const int v = voteMap->NumberNodes(), m = nodeMap->NumberNodes();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Vote map has [" << v << "] node map has [" << m << "]" << endl;
    // Suppose 1, 2 and 3 were owed, 2 has voted and 4 has joined nodeMap: 2 owed is less than 4
    // nodes, so the map is rebuilt as {1,2,3,4} and then loses 2, leaving {1,3,4}.
    if (v < m) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Vote map small [" << v << " < " << m << "] replace it." << endl;
        delete voteMap;
        voteMap = new SNodeMap(nodeMap);
        // A node whose vote came before the layer said the broadcast was sent has voted:
        // owing it again would hold the phase for good.
        if (votedMap != nullptr)
            for (uint32_t n = 0; n < votedMap->Size(); ++n)
                if (votedMap->IsSet(n))
                    voteMap->RemoveNode(n);
    }
    return m;
}

void SNodeTable::WriteNodesThatHaveVoted(TraceStream &ts) const
{
    // Writes nothing when no vote is running, which includes the time after the last vote, since
    // RegisterVote deletes the map then.
    if (voteMap != nullptr)
        voteMap->WriteNodesThatHaveVoted(ts, nodeMap);
}

void SNodeTable::WriteNodesThatHaveNotVoted(TraceStream &ts) const
{
    if (voteMap != nullptr)
        voteMap->WriteNodesThatHaveNotVoted(ts);
}

void SNodeTable::WriteDataSummary(TraceStream &ts) const
{
    ts << "Highest node:" << highestNode << " valid nodes:" << existingNodes << "number members:" << numberMembers
       << "\nNumber array expansions: " << expandedArray;
}

void SNodeTable::WriteData(TraceStream &ts) const
{
    WriteDataSummary(ts);
    ts << "Nodes:[";
    for (uint32_t n = 0; n < highestNode; ++n)
        if (nodeArray[n] != nullptr) {
            ts << "\nnode[" << n << "] ";
            nodeArray[n]->WriteData(ts);
        }
    ts << "]";
}
