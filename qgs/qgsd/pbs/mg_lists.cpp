// A meta group's node entries and its node-id lists. The node list and the per-node index
// hold each entry together: whichever side is called with beingCalledInternally false
// updates the other, which is then called with true. The list's one cursor is shared by
// the iteration and the searches of append and remove, so a change during an iteration
// ends it (the next step says so) instead of walking a freed cell.
#include <grsv_meta_group.h>

#include <new>

#include <pbs.h>

#include <grsv_trace.h>

// ---- MGNodeInfo ----------------------------------------------------------------------------

MGNodeInfo::MGNodeInfo(const NodeId &id) : NodeId(id), removeOnAbort(1), needDumpStateMessageFrom(0), newDomainNode(0)
{
}

// Takes the entry out of the per-node index on deletion, but only when the index holds this very
// object. Another entry for the same group and node may sit there, and removal goes by group
// number, so without the comparison that other entry would be dropped instead.
MGNodeInfo::~MGNodeInfo()
{
    if (groupBackPointer == nullptr || nodeNum >= kMAX_NODES)
        return;
    // kDontOmitFailedNodes matters here: with kOmitFailedNodes an entry that is kPresumedDown or
    // kPotatoe would look absent, and the index would keep a pointer to freed memory.
    if (MGGroupsInNode::lookup(groupBackPointer->getGroupNum(), nodeNum, kDontOmitFailedNodes) == this)
        MGGroupsInNode::remove(this, gkTRUE);
}

TraceStream &operator<<(TraceStream &ts, ENsNodeStatus s)
{
    switch (s) {
    case kUp:
        return ts << " kUp";
    case kPresumedDown:
        return ts << " kPresumedDown";
    case kUnDown:
        return ts << " kUnDown";
    case kPotatoe:
        return ts << " kPotatoe";
    }
    // Reached by a value outside the four cases, which is then printed as its number.
    return ts << " " << "Unknown ENsNodeStatus(" << static_cast<int>(s) << ")"
              << " Undefined MGNodeInfo::ENsNodeStatus";
}

TraceStream &operator<<(TraceStream &ts, const MGNodeInfo *n)
{
    if (n == nullptr)
        return ts << "nil";
    // Status and flags are printed for a name-server group alone; an entry of another group, or of
    // none, shows as its bare node number.
    if (n->groupBackPointer == nullptr || !n->groupBackPointer->isNSGroup())
        return ts << n->nodeNum;
    ts << static_cast<const NodeId &>(*n) << n->nodeStatus;
    if (n->needDumpStateMessageFrom)
        ts << " needDSM";
    if (n->newDomainNode)
        ts << " newNode";
    return ts;
}

// ---- MGNodeInfoList ------------------------------------------------------------------------

MGNodeInfoList::~MGNodeInfoList()
{
    // Each entry is unlinked before it is deleted. Its destructor asks the group for its number,
    // so the group behind groupBackPointer must still be usable while this loop runs.
    while (!nodeInfoList.isEmpty()) {
        auto *entry = static_cast<MGNodeInfo *>(nodeInfoList.firstElement());
        nodeInfoList.removeFirst();
        delete entry; // leaves the per-node index
    }
}

const char *MGNodeInfoList::traceName() const
{
    // The list has no pointer to its group and borrows the name from its first entry, so an empty
    // list cannot name its group in a trace.
    if (nodeInfoList.isEmpty())
        return "EmptyGroup";
    const MGGroup *g = static_cast<MGNodeInfo *>(nodeInfoList.firstElement())->groupBackPointer;
    return g != nullptr ? g->name.getText() : "EmptyGroup";
}

// A duplicate is traced and not linked a second time. With beingCalledInternally false the index
// is updated as well, and gkTRUE in that call keeps the index from calling back here.
void MGNodeInfoList::append(MGNodeInfo *entry, Boolean beingCalledInternally)
{
    const char *group = entry->groupBackPointer != nullptr ? entry->groupBackPointer->name.getText() : "nil";
    if (nodeInfoList.locate(entry, nodeInfoListCursor))
        _traceStream << TRACE_WARNING << GRSV_HERE << "Tried to insert the same group twice for one element."
                     << " nodeInfo " << entry << " already exists in group " << Escaped(group) << endl;
    else
        nodeInfoList.addAsLast(entry);
    if (!beingCalledInternally && !MGGroupsInNode::append(entry, gkTRUE))
        _traceStream << TRACE_WARNING << GRSV_HERE << "Tried to insert the same group twice for one element."
                     << " nodeInfo " << entry << " already exists in group " << Escaped(group) << endl;
}

// The broadcast layer hears of a node leaving once: not when the group's state there is
// being torn down, nor for a name-server node already declared down or a potato.
void MGNodeInfoList::tellBroadcastLayer(MGNodeInfo *entry) const
{
    MGGroup *group = entry->groupBackPointer;
    if (group == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "nodeInfo " << entry << " not in group " << endl;
        return;
    }
    if (group->MGData.awaitingDeleteDone) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "deleting node " << entry << " after a pbs_delete_group for group "
                     << group->name << endl;
        return;
    }
    // For an ordinary group the status plays no part. In a name-server group an entry that is kUp
    // or kUnDown is reported, while one that is kPresumedDown or kPotatoe is passed over.
    if (group->nodeInfoList.pbsKnowsAboutThisList &&
        (!group->isNSGroup() || (entry->nodeStatus != kPresumedDown && entry->nodeStatus != kPotatoe)))
        pbs_node_down(group, entry);
}

// On gkTRUE the entry has been deleted, whichever side started the removal, so the caller must not
// use the pointer again. On gkFALSE it was not in the list and is not freed. The broadcast layer
// is told first, while the entry is still linked and readable.
Boolean MGNodeInfoList::remove(MGNodeInfo *entry, Boolean beingCalledInternally)
{
    tellBroadcastLayer(entry);
    const char *group = entry->groupBackPointer != nullptr ? entry->groupBackPointer->name.getText() : "nil";
    if (!nodeInfoList.locate(entry, nodeInfoListCursor)) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Could not find nodeInfo " << entry << " in group "
                     << Escaped(group) << endl;
        return gkFALSE;
    }
    nodeInfoList.removeAt(nodeInfoListCursor);
    if (!beingCalledInternally && !MGGroupsInNode::remove(entry, gkTRUE))
        _traceStream << TRACE_WARNING << GRSV_HERE << " nodeInfo " << entry
                     << " Could not be removed from MGGroupsInNode from group " << Escaped(group) << endl;
    // By now the index has let go of the entry too, so the lookup in its destructor does not find
    // it and nothing is removed twice.
    delete entry;
    return gkTRUE;
}

// Deletes each entry the property picks and returns how many went: with A, B and C in the list and
// a property true for A and C, B stays and the result is 2. It walks with a cursor of its own, not
// the shared one.
int MGNodeInfoList::removeMultiple(Property property)
{
    int removed = 0;
    EqualitySequence::Cursor c;
    Boolean on = nodeInfoList.setToFirst(c);
    while (on) {
        auto *entry = static_cast<MGNodeInfo *>(nodeInfoList.elementAt(c));
        if (!property(entry)) {
            on = nodeInfoList.setToNext(c);
            continue;
        }
        // Step off the entry before its cell goes.
        EqualitySequence::Cursor gone = c;
        on = nodeInfoList.setToNext(c);
        tellBroadcastLayer(entry);
        // gkTRUE keeps the index from calling remove on this list, which would delete the entry
        // while this loop still needs it. A failure here is only traced; the entry still goes.
        if (!MGGroupsInNode::remove(entry, gkTRUE))
            _traceStream << TRACE_WARNING << GRSV_HERE << "Could not remove nodeInfo " << entry << " from group "
                         << Escaped(entry->groupBackPointer != nullptr ? entry->groupBackPointer->name.getText() : "nil")
                         << endl;
        nodeInfoList.removeAt(gone);
        delete entry;
        ++removed;
    }
    return removed;
}

// Searches with a local cursor, so it can be called during an iteration without moving that
// iteration's place. An empty list and a list without a match both give nullptr.
MGNodeInfo *MGNodeInfoList::firstElementWithProperty(Property property) const
{
    EqualitySequence::Cursor c;
    for (Boolean on = nodeInfoList.setToFirst(c); on; on = nodeInfoList.setToNext(c)) {
        auto *entry = static_cast<MGNodeInfo *>(nodeInfoList.elementAt(c));
        if (property(entry))
            return entry;
    }
    return nullptr;
}

MGNodeInfo *MGNodeInfoList::initIteration()
{
    if (iterationInProgress) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Multiple iteration attempt in group " << Escaped(traceName()) << endl;
        ha_assert("!iterationInProgress", __FILE__, __LINE__, __DATE__);
    }
    // Set before the list is known to have an element, so an iteration over an empty list is open
    // too and must be closed with endIteration even though nullptr came back.
    iterationInProgress = gkTRUE;
    if (!nodeInfoList.setToFirst(nodeInfoListCursor))
        return nullptr;
    return static_cast<MGNodeInfo *>(nodeInfoList.elementAt(nodeInfoListCursor));
}

MGNodeInfo *MGNodeInfoList::iterateNext()
{
    if (!iterationInProgress) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempt to iterate without initialization in group "
                     << Escaped(traceName()) << endl;
        ha_assert("iterationInProgress", __FILE__, __LINE__, __DATE__);
    }
    // A change to the list since the last step can leave the cursor invalid. The caller gets the
    // same nullptr as at the normal end; only the trace tells the two apart.
    if (!nodeInfoListCursor.isValid()) {
        _traceStream << TRACE_WEIRD << GRSV_HERE << "Invalid cursor in group " << Escaped(traceName()) << endl;
        return nullptr;
    }
    if (!nodeInfoList.setToNext(nodeInfoListCursor))
        return nullptr;
    return static_cast<MGNodeInfo *>(nodeInfoList.elementAt(nodeInfoListCursor));
}

void MGNodeInfoList::endIteration()
{
    if (!iterationInProgress) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempt to end iteration before iteration started in group "
                     << Escaped(traceName()) << endl;
        ha_assert("iterationInProgress", __FILE__, __LINE__, __DATE__);
    }
    iterationInProgress = gkFALSE;
}

// Unlinks the entry from list and index but does not delete it, so it is left to the caller.
// Unlike remove, it tells the broadcast layer nothing.
void MGNodeInfoList::removeAt(EqualitySequence::Cursor &c)
{
    auto *entry = static_cast<MGNodeInfo *>(nodeInfoList.elementAt(c));
    nodeInfoList.removeAt(c);
    // The same identity check as in the destructor: the index is touched only if it holds this
    // entry and not another for the same group and node.
    if (entry->groupBackPointer != nullptr && entry->nodeNum < kMAX_NODES &&
        MGGroupsInNode::lookup(entry->groupBackPointer->getGroupNum(), entry->nodeNum, kDontOmitFailedNodes) == entry)
        MGGroupsInNode::remove(entry, gkTRUE);
}

// Handed to removeMultiple, it empties the list.
int MGNodeInfoList::alwaysTrueProperty(MGNodeInfo *)
{
    return 1;
}

// The constructor sets removeOnAbort to 1, so a new entry does not match until the flag is
// cleared. removeAbort is the exact opposite.
int MGNodeInfoList::removeOnAbortClear(MGNodeInfo *entry)
{
    return entry->removeOnAbort == 0;
}

// Accepts the same two statuses that MGGroupsInNode::lookup lets through under kOmitFailedNodes; a
// change to one calls for a look at the other.
int MGNodeInfoList::UpOrUnDownNode(MGNodeInfo *entry)
{
    return entry->nodeStatus == kUp || entry->nodeStatus == kUnDown;
}

TraceStream &operator<<(TraceStream &ts, const MGNodeInfoList &l)
{
    if (l.nodeInfoList.isEmpty())
        return ts << "Nil";
    EqualitySequence::Cursor c;
    for (Boolean on = l.nodeInfoList.setToFirst(c); on; on = l.nodeInfoList.setToNext(c)) {
        auto *entry = static_cast<MGNodeInfo *>(l.nodeInfoList.elementAt(c));
        ts << " " << entry->nodeNum << "[removeOnAbort:" << static_cast<int>(entry->removeOnAbort) << "]";
    }
    return ts;
}

// ---- MGNodeIdList --------------------------------------------------------------------------

namespace {

// The key is the element; keys compare by their first 16-bit word, the node number.
int compare_node_numbers(void *a, void *b)
{
    // The subtraction is done on ints, so a smaller first number gives a negative result: 3
    // against 7 gives -4. Incarnations are not compared, so two ids of one node count as equal.
    return static_cast<int>(static_cast<NodeId *>(a)->nodeNum) - static_cast<int>(static_cast<NodeId *>(b)->nodeNum);
}

void *node_id_itself(void *element)
{
    return element;
}

} // namespace

MGNodeIdList::MGNodeIdList() : nodeIdList(compare_node_numbers, node_id_itself) {}

// The list owns its elements, which are the copies made by append.
MGNodeIdList::~MGNodeIdList()
{
    while (!nodeIdList.isEmpty()) {
        auto *id = static_cast<NodeId *>(nodeIdList.firstElement());
        nodeIdList.removeFirst();
        delete id;
    }
}

// Leaves the shared cursor on the element found, which remove relies on. The pointer returned
// still belongs to the list.
NodeId *MGNodeIdList::locate(NodeNum node)
{
    NodeId key(node);
    if (!nodeIdList.locateElementWithKey(&key, nodeIdListCursor))
        return nullptr;
    return static_cast<NodeId *>(nodeIdList.elementAt(nodeIdListCursor));
}

// Stores a copy, so the caller keeps its own id. There is one element per node, and a repeated
// node is merged into it.
Boolean MGNodeIdList::append(const NodeId &id)
{
    NodeId *present = locate(id.nodeNum);
    if (present == nullptr) {
        auto *copy = new NodeId(id);
        if (!nodeIdList.add(copy)) {
            delete copy;
            _traceStream << TRACE_ERROR << GRSV_HERE << "collection class problem" << endl;
            ha_assert("nodeIdList.add(copy)", __FILE__, __LINE__, __DATE__);
        }
        return gkTRUE;
    }
    // The greater incarnation wins: with node 5 held at 8, appending 5 at 9 raises it to 9, while
    // appending 5 at 7 changes nothing. Both return gkTRUE.
    if (id.nodeIncarnation > present->nodeIncarnation) {
        if (present->nodeIncarnation.isAbsent())
            _traceStream << TRACE_WEIRD << GRSV_HERE << "Being asked to replace a node with no incarnation."
                         << " nodeId = " << id << endl;
        present->nodeIncarnation = id.nodeIncarnation;
        if (!(*present == id))
            ha_assert("presentNodeId == nodeId", __FILE__, __LINE__, __DATE__);
    }
    return gkTRUE;
}

// The delete type travels in the incarnation field, so a list filled this way must be read back
// with the extract that returns a type. A repeated node follows the same greater-wins rule.
Boolean MGNodeIdList::append(NodeNum node, EDeleteType type)
{
    return append(NodeId(node, static_cast<unsigned short>(type)));
}

Boolean MGNodeIdList::remove(NodeNum node)
{
    NodeId *present = locate(node);
    if (present == nullptr)
        return gkFALSE;
    // The cursor is where locate left it; no other search of this list may come in between.
    nodeIdList.removeAt(nodeIdListCursor);
    delete present;
    return gkTRUE;
}

Boolean MGNodeIdList::extract(NodeId &id)
{
    if (nodeIdList.isEmpty())
        return gkFALSE;
    auto *first = static_cast<NodeId *>(nodeIdList.firstElement());
    nodeIdList.removeFirst();
    // The shared cursor may stand on the cell just removed, so it is not left usable.
    nodeIdListCursor.invalidate();
    id = *first;
    delete first;
    return gkTRUE;
}

// On an empty list both outputs keep their old values.
Boolean MGNodeIdList::extract(NodeNum &node, EDeleteType &type)
{
    NodeId id;
    if (!extract(id))
        return gkFALSE;
    node = id.nodeNum;
    type = static_cast<EDeleteType>(id.nodeIncarnation.GetValue());
    return gkTRUE;
}

// Copies the incarnation out, and leaves the output alone when the node is absent. It moves the
// shared cursor, as each use of locate does.
Boolean MGNodeIdList::lookup(NodeNum node, SequenceNum &incarnation)
{
    NodeId *present = locate(node);
    if (present == nullptr)
        return gkFALSE;
    incarnation = present->nodeIncarnation;
    return gkTRUE;
}

TraceStream &operator<<(TraceStream &ts, const MGNodeIdList &l)
{
    if (l.nodeIdList.isEmpty())
        return ts << "Nil";
    EqualitySequence::Cursor c;
    for (Boolean on = l.nodeIdList.setToFirst(c); on; on = l.nodeIdList.setToNext(c))
        ts << " " << *static_cast<NodeId *>(l.nodeIdList.elementAt(c));
    return ts;
}

// ---- entries made by the insert protocol ---------------------------------------------------

MGNodeInfo *MGCreateMGNodeInfo(MGGroup *group, const NodeId &id)
{
    auto *entry = new (std::nothrow) MGNodeInfo(id);
    if (entry == nullptr) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "MGCreateMGNodeInfo: new failed to get an mgNodeInfo" << endl;
        return nullptr;
    }
    // Must come before the append, which takes both the group number and the node list from this
    // pointer.
    entry->groupBackPointer = group;
    // Through the index, which appends to the node list: a refused entry is in neither.
    if (!MGGroupsInNode::append(entry, gkFALSE)) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "MGCreateMGNodeInfo: no entry for " << id << " in "
                     << group->name << endl;
        // If the group already has an entry for this node, the destructor finds that older entry
        // in the index, sees that it is not this one, and leaves it in place.
        delete entry;
        return nullptr;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Adding " << id << " to " << group->name << endl;
    // Called once the entry is in both the list and the index.
    pbs_new_node(group, entry);
    return entry;
}

int removeAbort(MGNodeInfo *entry)
{
    return entry->removeOnAbort ? 1 : 0;
}
