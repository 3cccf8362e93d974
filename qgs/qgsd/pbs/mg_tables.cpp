// The three hash sets over HashKeySet and the two node tables built of them. Each table
// is an array of 4096 lazily made sets; a node number past it is refused before it can
// index anything, since node numbers reach these tables from peers' messages.
#include <grsv_mg_tables.h>

#include <string.h>

#include <functional>
#include <string_view>

#include <grsv_meta_group.h>
#include <grsv_trace.h>

namespace {

constexpr int kBuckets = 30;

// Compares instead of subtracting, because an unsigned difference wraps: 1 - 2 would come out as a
// huge positive number, where this gives -1.
int by_number(unsigned a, unsigned b)
{
    return a == b ? 0 : (a < b ? -1 : 1);
}

// GroupSet: the name's text is the key.
void *group_name(void *element)
{
    // The key is the group's own text, so a group must not be renamed while it is in the set, or a
    // search by the new name would look in the wrong bucket.
    return const_cast<char *>(static_cast<MGGroup *>(element)->name.getText());
}
int compare_names(void *a, void *b)
{
    return strcmp(static_cast<const char *>(a), static_cast<const char *>(b));
}
// Elements are compared through their keys, so comparing two groups and comparing two names cannot
// disagree.
int compare_groups_by_name(void *a, void *b)
{
    return compare_names(group_name(a), group_name(b));
}
unsigned hash_name(void *key, unsigned buckets)
{
    return GroupSet::hash(static_cast<const char *>(key), buckets);
}
// Hashes the whole text, where hash_name uses at most the first two characters. Names that strcmp
// calls equal get equal values from both.
size_t index_name(void *key)
{
    return std::hash<std::string_view>{}(static_cast<const char *>(key));
}

// GroupsInNode and InsertedGroups: the group number, carried in the key pointer itself.
void *as_key(GroupNum n)
{
    // The pointer is only a carrier for the number and must never be dereferenced. It spares a
    // search from building an object to hold the key.
    return reinterpret_cast<void *>(static_cast<uintptr_t>(n));
}
unsigned key_number(void *key)
{
    return static_cast<unsigned>(reinterpret_cast<uintptr_t>(key));
}
// The key is read from the group at each call, so groupBackPointer must stay set for as long as
// the entry is in a set. An entry without a group would get the NaN key; MGGroupsInNode::append
// refuses such an entry.
void *entry_group_number(void *element)
{
    const MGGroup *g = static_cast<MGNodeInfo *>(element)->groupBackPointer;
    return as_key(g != nullptr ? g->getGroupNum() : GroupId::NaN);
}
void *group_number(void *element)
{
    return as_key(static_cast<MGGroup *>(element)->getGroupNum());
}
int compare_keys(void *a, void *b)
{
    return by_number(key_number(a), key_number(b));
}
// Looks at the group number alone. That is enough because each set in tableOfGroupsInNode belongs
// to one node.
int compare_entries(void *a, void *b)
{
    return compare_keys(entry_group_number(a), entry_group_number(b));
}
int compare_groups_by_number(void *a, void *b)
{
    return compare_keys(group_number(a), group_number(b));
}
unsigned hash_number(void *key, unsigned buckets)
{
    // Group 65 in 30 buckets lands in bucket 5, together with groups 5 and 35.
    return key_number(key) % buckets;
}
size_t index_number(void *key)
{
    return key_number(key);
}

// Every operation of the node tables asks this first.
bool in_range(NodeNum node, const char *operation)
{
    // kMAX_NODES is itself refused: the last usable index is one below it.
    if (node < kMAX_NODES)
        return true;
    // Not a failure record: the number may come from a peer, which must not fill the log.
    _traceStream << TRACE_WEIRD << GRSV_HERE << operation << ": node number " << node
                 << " is outside the node tables (kMAX_NODES " << kMAX_NODES << ")" << endl;
    return false;
}

const char *group_name_of(const MGNodeInfo *entry)
{
    return entry->groupBackPointer != nullptr ? entry->groupBackPointer->name.getText() : "nil";
}

} // namespace

// ---- the three sets ------------------------------------------------------------------------

GroupSet::GroupSet(int buckets)
    : MGHashSet(compare_groups_by_name, hash_name, group_name, compare_names, buckets, index_name)
{
}

unsigned GroupSet::hash(const char *name, unsigned buckets)
{
    // An empty name must return here, since name[1] would lie past its terminator. A one-letter
    // name is fine, as name[1] is then the terminator and adds 0.
    if (name[0] == '\0')
        return 0;
    // "ab" gives 97 + 98 = 195, which is bucket 15 of 30, and "ba" gives the same. The casts keep
    // bytes above 127 from counting as negative where char is signed.
    return (static_cast<unsigned char>(name[0]) + static_cast<unsigned char>(name[1])) % buckets;
}

Boolean GroupSet::add(MGGroup *group)
{
    // The set's insert refuses a group whose name is in the set already.
    return hashKeySetContainer.insert(group);
}

// Removal goes by name, so the group that leaves the set is the one filed under that name, not
// necessarily the object passed in.
Boolean GroupSet::deleteGroup(MGGroup *group)
{
    return deleteGroup(group->name.getText());
}

Boolean GroupSet::deleteGroup(const char *name)
{
    if (remove(const_cast<char *>(name)))
        return gkTRUE;
    _traceStream << TRACE_FYI << GRSV_HERE << "Group " << Escaped(name) << " Not found" << endl;
    return gkFALSE;
}

GroupsInNode::GroupsInNode(int buckets)
    : MGHashSet(compare_entries, hash_number, entry_group_number, compare_keys, buckets, index_number)
{
}

Boolean GroupsInNode::add(MGNodeInfo *entry)
{
    return hashKeySetContainer.insert(entry);
}

// Removes whatever entry is filed under this entry's group number, even if it is a different
// object. That is why ~MGNodeInfo and MGNodeInfoList::removeAt first compare the result of lookup
// with their own entry.
Boolean GroupsInNode::deleteNodeInfo(MGNodeInfo *entry)
{
    return remove(entry_group_number(entry));
}

MGNodeInfo *GroupsInNode::locateNodeInfo(GroupNum group)
{
    return locate(as_key(group));
}

InsertedGroups::InsertedGroups(int buckets)
    : MGHashSet(compare_groups_by_number, hash_number, group_number, compare_keys, buckets, index_number)
{
}

Boolean InsertedGroups::add(MGGroup *group)
{
    return hashKeySetContainer.insert(group);
}

Boolean InsertedGroups::deleteGroup(MGGroup *group)
{
    return remove(group_number(group));
}

MGGroup *InsertedGroups::locateElement(GroupNum group)
{
    return locate(as_key(group));
}

// ---- MGGroupsInNode ------------------------------------------------------------------------

GroupsInNode *MGGroupsInNode::tableOfGroupsInNode[kMAX_NODES];
// One iteration at a time for each node; iterations over different nodes do not get in each
// other's way.
Boolean MGGroupsInNode::iterationInProgress[kMAX_NODES];

void MGGroupsInNode::initialize()
{
    // Static storage starts out null, so the first call has nothing to delete. A later call drops
    // the sets and any open iterations, and append makes new sets as needed.
    for (int n = 0; n < kMAX_NODES; ++n) {
        delete tableOfGroupsInNode[n];
        tableOfGroupsInNode[n] = nullptr;
        iterationInProgress[n] = gkFALSE;
    }
}

// Returns gkFALSE for a node out of range, an entry without a group, or a group that already has
// an entry for this node. These checks come before the node list is touched, so such a refusal
// changes neither side.
Boolean MGGroupsInNode::append(MGNodeInfo *entry, Boolean beingCalledInternally)
{
    const NodeNum node = entry->nodeNum;
    if (!in_range(node, "MGGroupsInNode::append"))
        return gkFALSE;
    if (entry->groupBackPointer == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "MGGroupsInNode::append: nodeInfo " << node
                     << " has no group" << endl;
        return gkFALSE;
    }
    // A reference to the table slot, so a set made on first use is stored in the table itself.
    GroupsInNode *&set = tableOfGroupsInNode[node];
    if (set == nullptr)
        set = new GroupsInNode(kBuckets);
    if (set->locateNodeInfo(entry->groupBackPointer->getGroupNum()) != nullptr)
        return gkFALSE;
    // gkTRUE tells the list not to call back into the index, which would otherwise insert the
    // entry itself before the add below.
    if (!beingCalledInternally)
        entry->groupBackPointer->nodeInfoList.append(entry, gkTRUE);
    return set->add(entry);
}

// With beingCalledInternally false, a successful call also removes the entry from its group's
// list, which deletes it; the caller must not use it afterwards. With true the entry survives and
// the caller still has to deal with it.
Boolean MGGroupsInNode::remove(MGNodeInfo *entry, Boolean beingCalledInternally)
{
    if (!in_range(entry->nodeNum, "MGGroupsInNode::remove"))
        return gkFALSE;
    GroupsInNode *set = tableOfGroupsInNode[entry->nodeNum];
    if (set != nullptr && set->deleteNodeInfo(entry)) {
        // The index has already dropped the entry here, so when the list deletes it the
        // destructor's lookup comes back empty.
        if (!beingCalledInternally && entry->groupBackPointer != nullptr)
            entry->groupBackPointer->nodeInfoList.remove(entry, gkTRUE);
        return gkTRUE;
    }
    _traceStream << TRACE_WARNING << GRSV_HERE << "Attempt to remove non-existent element " << entry->nodeNum
                 << " from group " << Escaped(group_name_of(entry)) << endl;
    return gkFALSE;
}

// An entry that is kPresumedDown is returned under kDontOmitFailedNodes but reads as nullptr under
// kOmitFailedNodes, so nullptr from the latter does not prove that there is no entry.
MGNodeInfo *MGGroupsInNode::lookup(GroupNum group, NodeNum node, EMGLookupType type)
{
    if (!in_range(node, "MGGroupsInNode::lookup"))
        return nullptr;
    GroupsInNode *set = tableOfGroupsInNode[node];
    if (set == nullptr)
        return nullptr;
    MGNodeInfo *entry = set->locateNodeInfo(group);
    if (entry != nullptr && type == kOmitFailedNodes && entry->nodeStatus != kUp && entry->nodeStatus != kUnDown)
        return nullptr;
    return entry;
}

MGNodeInfo *MGGroupsInNode::initIteration(NodeNum node)
{
    if (!in_range(node, "MGGroupsInNode::initIteration"))
        return nullptr;
    GroupsInNode *set = tableOfGroupsInNode[node];
    if (set == nullptr)
        return nullptr;
    // The running iteration keeps its flag and its place. A caller given nullptr must not call
    // endIteration, as that would clear the flag of the iteration already open.
    if (iterationInProgress[node]) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Multiple iterations detected. node = " << node << endl;
        return nullptr;
    }
    MGNodeInfo *entry = set->initIteration();
    if (entry == nullptr) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "No Groups in node= " << node << endl;
        return nullptr;
    }
    // Set only once there is a first entry, so an empty set leaves nothing to close, unlike
    // MGNodeInfoList::initIteration.
    iterationInProgress[node] = gkTRUE;
    return entry;
}

MGNodeInfo *MGGroupsInNode::iterateNext(NodeNum node)
{
    if (!in_range(node, "MGGroupsInNode::iterateNext"))
        return nullptr;
    if (!iterationInProgress[node]) {
        _traceStream << TRACE_WARNING << GRSV_HERE << "Iteration not initialized. node = " << node << endl;
        return nullptr;
    }
    // The slot needs no null check: the flag is set only when a set exists, and initialize clears
    // both together.
    return tableOfGroupsInNode[node]->iterateNext();
}

// Needed even after iterateNext has returned nullptr, which does not clear the flag; without it
// the next initIteration for this node is refused.
void MGGroupsInNode::endIteration(NodeNum node)
{
    if (in_range(node, "MGGroupsInNode::endIteration"))
        iterationInProgress[node] = gkFALSE;
}

// ---- MGInsertedGroups ----------------------------------------------------------------------

InsertedGroups *MGInsertedGroups::tableOfInsertedGroups[kMAX_NODES];

namespace {

// The node whose crash the removal predicate works on.
NodeNum nodeNumToBeDeleted;

// The predicate receives only the element, so the node comes from nodeNumToBeDeleted. It does its
// work as a side effect, taking the node out of the group's insertionList, and returns 1 for every
// group.
int drop_from_insertion_list(void *element)
{
    static_cast<MGGroup *>(element)->insertionList.remove(nodeNumToBeDeleted);
    return 1;
}

} // namespace

void MGInsertedGroups::initialize()
{
    for (InsertedGroups *&set : tableOfInsertedGroups) {
        delete set;
        set = nullptr;
    }
}

// Records the group under the node and leaves the group's own insertionList alone, which the
// caller has to keep in step.
Boolean MGInsertedGroups::append(MGGroup *group, NodeNum node)
{
    if (group->isNSGroup())
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":Do not append inserted nodes in NS group"
                     << endl;
    if (!in_range(node, "MGInsertedGroups::append"))
        return gkFALSE;
    InsertedGroups *&set = tableOfInsertedGroups[node];
    if (set == nullptr)
        set = new InsertedGroups(kBuckets);
    // Looked up before the add, so that a duplicate and a failed insert are traced as different
    // errors.
    if (set->locateElement(group->getGroupNum()) != nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Datastructure problem - attempting to append a duplicate copy"
                     << endl;
        return gkFALSE;
    }
    if (!set->add(group)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Collection class problem" << endl;
        return gkFALSE;
    }
    return gkTRUE;
}

// Removes one group from one node's set. Unlike remove(NodeNum), it does not touch the group's
// insertionList.
Boolean MGInsertedGroups::remove(MGGroup *group, NodeNum node)
{
    if (group->isNSGroup())
        _traceStream << TRACE_ERROR << GRSV_HERE << group->name << ":Do not remove inserted nodes in NS group"
                     << endl;
    if (!in_range(node, "MGInsertedGroups::remove"))
        return gkFALSE;
    InsertedGroups *set = tableOfInsertedGroups[node];
    if (set == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Datastructure problem - Node " << node
                     << " isn't in any insertion list" << endl;
        return gkFALSE;
    }
    if (!set->deleteGroup(group)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempt to remove a non-existent element" << endl;
        return gkFALSE;
    }
    return gkTRUE;
}

// Clears the node from both sides: each group in its set loses the node from its insertionList,
// and the set loses the group. The set object itself stays in the table for later appends.
void MGInsertedGroups::remove(NodeNum node)
{
    if (!in_range(node, "MGInsertedGroups::remove") || tableOfInsertedGroups[node] == nullptr)
        return;
    // Must be set before the call below, since the predicate reads it for each group.
    nodeNumToBeDeleted = node;
    tableOfInsertedGroups[node]->deleteMultipleGroups(drop_from_insertion_list);
}

void MGInsertedGroups::dumpState(TraceStream &ts)
{
    for (int n = 0; n < kMAX_NODES; ++n) {
        InsertedGroups *set = tableOfInsertedGroups[n];
        // Nodes that never had a set are skipped. A set that has been emptied still prints its
        // "Node n:" line, with no names after it.
        if (set == nullptr)
            continue;
        ts << TRACE_FYI << "Node " << n << ":";
        for (MGGroup *g = set->initIteration(); g != nullptr; g = set->iterateNext())
            ts << g->name << ",";
        ts << endl;
    }
}
