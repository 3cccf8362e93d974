// The node-indexed view of the meta groups: MGGroupsInNode, per node the entries it has in
// every meta group (a node's entry in a group is found in constant time, and a crashed
// node's entries are all at hand), and MGInsertedGroups, per node the meta groups whose
// insertion list it stands in. Both tables, and the meta-group list, are built of three
// thin wrappers over the runtime's HashKeySet with 30 buckets: GroupSet (meta groups by
// name), GroupsInNode (one node's entries by group number), InsertedGroups (meta groups
// by group number). The sets never own their elements. Each keeps the HashKeySet's index
// by key beside its buckets: names that begin alike share a bucket, and a node's entries
// in thousands of groups fill every chain, yet a search, an insertion and a removal cost
// the same at any size (iteration still walks the buckets in order).
//
// Node numbers index the tables from 0 to kMAX_NODES - 1. A larger one (a node number
// is 16 bits on the wire) is refused in every operation with false or null and a trace,
// never used as an index. One thread; each set has one cursor, which its searches,
// deletions and iteration all move.
#ifndef GRSV_MG_TABLES_H
#define GRSV_MG_TABLES_H

#include <grsv_containers.h>
#include <grsv_values.h>

class MGGroup;
class MGNodeInfo;
class TraceStream;

constexpr int kMAX_NODES = 4096;

// What the three sets share: the hash set, its one cursor, the bucket count, and the
// walk over the elements (buckets in index order, each chain front to back).
template <typename T>
class MGHashSet {
public:
    virtual ~MGHashSet() = default;
    MGHashSet(const MGHashSet &) = delete;
    MGHashSet &operator=(const MGHashSet &) = delete;

    // The first element, or null for an empty set.
    T *initIteration() { return hashKeySetCursor.setToFirst() ? current() : nullptr; }
    // The next one, or null at the end (and after a deletion moved the cursor).
    T *iterateNext() { return hashKeySetCursor.isValid() && hashKeySetCursor.setToNext() ? current() : nullptr; }
    void endIteration() {}
    int numberOfElements() const { return hashKeySetContainer.numberOfElements(); }

protected:
    MGHashSet(CompareElements compare, HashingFunction hash, GetKey key, CompareKeys compareKeys, int buckets,
              IndexHashingFunction index)
        : hashKeySetContainer(compare, hash, key, compareKeys, buckets, index), hashKeySetCursor(hashKeySetContainer),
          hashValue(buckets)
    {
    }
    // The element of that key, with the cursor on it; null (the cursor invalid) for none.
    T *locate(void *key)
    {
        return hashKeySetContainer.locateElement(key, hashKeySetCursor) ? current() : nullptr;
    }
    // Takes out the element of that key: false for none.
    Boolean remove(void *key)
    {
        return locate(key) != nullptr ? hashKeySetContainer.deleteElementAt(hashKeySetCursor) : gkFALSE;
    }
    // Every element the predicate returns 1 for (it must not change the set itself).
    void removeMultiple(HashDeleteProperty predicate)
    {
        hashKeySetContainer.deleteMultiple(predicate);
        hashKeySetCursor = HashKeySet::Cursor(hashKeySetContainer);
    }

    HashKeySet hashKeySetContainer;
    HashKeySet::Cursor hashKeySetCursor;
    int hashValue;

private:
    T *current() { return static_cast<T *>(hashKeySetContainer.elementAt(hashKeySetCursor)); }
};

// Meta groups by name: the key is the name's text, hashed by its first two bytes.
class GroupSet : public MGHashSet<MGGroup> {
public:
    explicit GroupSet(int buckets);

    // False when a group of that name is in the set.
    Boolean add(MGGroup *group);
    // False, traced, when the name is not in the set.
    Boolean deleteGroup(MGGroup *group);
    Boolean deleteGroup(const char *name);
    void deleteMultipleGroups(HashDeleteProperty predicate) { removeMultiple(predicate); }
    MGGroup *locateGroup(const char *name) { return locate(const_cast<char *>(name)); }

    // (first byte + second byte) mod buckets, unsigned; "" hashes to 0.
    static unsigned hash(const char *name, unsigned buckets);
};

// One node's entries by the group number of their meta group.
class GroupsInNode : public MGHashSet<MGNodeInfo> {
public:
    explicit GroupsInNode(int buckets);

    // False when the set has an entry of that group number.
    Boolean add(MGNodeInfo *entry);
    // Removes the set's entry of the entry's group number, whichever it is; false for none.
    Boolean deleteNodeInfo(MGNodeInfo *entry);
    MGNodeInfo *locateNodeInfo(GroupNum group);
};

// Meta groups by group number.
class InsertedGroups : public MGHashSet<MGGroup> {
public:
    explicit InsertedGroups(int buckets);

    // False for a group number already present.
    Boolean add(MGGroup *group);
    // By its group number; false when absent.
    Boolean deleteGroup(MGGroup *group);
    void deleteMultipleGroups(HashDeleteProperty predicate) { removeMultiple(predicate); }
    MGGroup *locateElement(GroupNum group);
};

class MGGroupsInNode {
public:
    enum EMGLookupType : int { kOmitFailedNodes = 0, kDontOmitFailedNodes = 1 };

    // Every node without a set and without an open iteration, as at program start (the
    // sets are freed).
    static void initialize();
    // The entry into its node's set, refused (false) when the node has one for that group;
    // unless beingCalledInternally (the node list calling) also onto the group's node list.
    static Boolean append(MGNodeInfo *entry, Boolean beingCalledInternally);
    // The node's entry of that group number out of its set, and unless
    // beingCalledInternally off the group's node list (which deletes it); false, traced,
    // when there is none.
    static Boolean remove(MGNodeInfo *entry, Boolean beingCalledInternally);
    // The node's entry in the meta group of that number, or null; kOmitFailedNodes leaves
    // out one that is presumed down or a potato.
    static MGNodeInfo *lookup(GroupNum group, NodeNum node, EMGLookupType type);
    // One iteration per node over its entries: a second initIteration is traced and gives
    // null (the first stays open), as does iterateNext without one.
    static MGNodeInfo *initIteration(NodeNum node);
    static MGNodeInfo *iterateNext(NodeNum node);
    static void endIteration(NodeNum node);

private:
    static GroupsInNode *tableOfGroupsInNode[kMAX_NODES];
    static Boolean iterationInProgress[kMAX_NODES];
};

// The lookup types under the names the broadcast layer uses.
using EMGLookupType = MGGroupsInNode::EMGLookupType;
constexpr EMGLookupType kOmitFailedNodes = MGGroupsInNode::kOmitFailedNodes;
constexpr EMGLookupType kDontOmitFailedNodes = MGGroupsInNode::kDontOmitFailedNodes;
constexpr EMGLookupType kIncludeFailedNodes = MGGroupsInNode::kDontOmitFailedNodes;

class MGInsertedGroups {
public:
    static void initialize();
    // The node asks to be inserted into the group; false, traced, for a duplicate.
    static Boolean append(MGGroup *group, NodeNum node);
    // The node's request is settled; false, traced, when there was none.
    static Boolean remove(MGGroup *group, NodeNum node);
    // The node crashed: it leaves every group's insertion list and its set ends empty.
    static void remove(NodeNum node);
    // "Node N:" and "name," per group, one line per node that has a set.
    static void dumpState(TraceStream &ts);

private:
    static InsertedGroups *tableOfInsertedGroups[kMAX_NODES];
};

#endif
