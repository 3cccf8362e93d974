// A group's node table: which of its members live on which node, which nodes take part
// in the group, and, while the group leader collects the votes of a phase, which nodes
// still owe theirs. A node here is one group services daemon, named by its node number.
//
// SNodeMap is a growable bit map of node numbers; SNodeEntry holds the member slots of
// one node; SNodeTable holds the entries, indexed by node number, and three maps: the
// node map (the nodes of the group), the insertee map (nodes inserted while the group
// keeps newcomers apart) and the vote map (nodes still to vote).
//
// Sizes are 32-bit and no node number of kMAX_NODES (4096, the meta groups' tables'
// bound) or more is taken: such a node is refused with a trace line, nothing grows, and
// the caller gets null or -1. Node numbers reach the table from peers.
#ifndef GRSV_NODE_TABLE_H
#define GRSV_NODE_TABLE_H

#include <stdint.h>

#include <grsv_protocol.h>
#include <grsv_trace.h>
#include <grsv_values.h>

class SGroup;
class SProviderId;
class SVSuppMember;

class SNodeMap {
public:
    static constexpr int BitsPerByte = 8;
    static constexpr int BytesPerMask = 4;
    static constexpr int BitsPerMask = 32;
    typedef uint32_t *BitVector;

    // At least highnode bits (a multiple of 32), all clear.
    explicit SNodeMap(uint32_t highnode);
    explicit SNodeMap(const SNodeMap *other);
    SNodeMap(const SNodeMap &other);
    SNodeMap &operator=(const SNodeMap &) = delete;
    ~SNodeMap();

    // Sets the node, growing the map when it lies beyond; counts it once. validNodes, or
    // -1 for a node number the tables never take.
    int AddNode(uint32_t nn);
    // Clears the node if set; validNodes.
    int RemoveNode(uint32_t nodeNum);
    // The set bits below highestAllowed, checked against validNodes (a mismatch ends the
    // daemon: the map's own bookkeeping broke).
    int NumberNodes() const;
    // ORs the other map's nodes into this one, growing to its bound.
    SNodeMap &operator+=(const SNodeMap *other);
    // Grows so that node max fits: to size + 128, or max + 32 when that is not past it.
    void ExpandBitMask(uint32_t max);

    // Node n is bit n mod 32 of word n / 32. A node beyond the map's words is never set:
    // setting or clearing it changes nothing, and each of the three traces it (the
    // owner grows the map first, so such a call is a fault of its caller).
    Boolean IsSet(uint32_t nn) const
    {
        if (nn >= size)
            return beyond(nn, "IsSet");
        return (bits[nn / BitsPerMask] & (1u << (nn % BitsPerMask))) != 0 ? gkTRUE : gkFALSE;
    }
    Boolean NodeSet(uint32_t nn) const { return IsSet(nn); }
    void SetBit(uint32_t nn)
    {
        if (nn >= size)
            beyond(nn, "SetBit");
        else
            bits[nn / BitsPerMask] |= 1u << (nn % BitsPerMask);
    }
    void ClearBit(uint32_t nn)
    {
        if (nn >= size)
            beyond(nn, "ClearBit");
        else
            bits[nn / BitsPerMask] &= ~(1u << (nn % BitsPerMask));
    }
    // The word holding node n's bit, 0 beyond the map (what the tests read).
    uint32_t Word(uint32_t n) const { return n < words ? bits[n] : 0; }

    void WriteDataSummary(TraceStream &ts) const;
    void WriteData(TraceStream &ts) const;
    void WriteDataLevel(TraceStream &ts, const TraceLevel &level) const;
    void WriteDataSummaryLevel(TraceStream &ts, const TraceLevel &level) const;
    // "[" each set node and " ", "]".
    void WriteSetNodes(TraceStream &ts) const;
    // On a vote map: the nodes set in nodeMap and clear here.
    void WriteNodesThatHaveVoted(TraceStream &ts, const SNodeMap *nodeMap) const;
    void WriteNodesThatHaveNotVoted(TraceStream &ts) const;

    uint32_t HighestAllowed() const { return highestAllowed; }
    uint32_t Size() const { return size; }
    uint32_t Words() const { return words; }
    int Expansions() const { return expandedMask; }

private:
    void sizeFor(uint32_t bound, const char *what);
    // Traces the node beyond the map; FALSE.
    Boolean beyond(uint32_t nn, const char *what) const;

    uint32_t highestAllowed;
    uint32_t validNodes;
    BitVector bits;
    uint32_t size;
    uint32_t words;
    int expandedMask;
};

enum ESNodeEntryStatus : int { kSNodeStatInserted = 1, kSNodeStatDeleted = 2 };

class SNodeEntry {
public:
    static constexpr SVSuppIndex kMemberChunkSlots = 8;

    explicit SNodeEntry(SVSuppIndex initial);
    SNodeEntry(const SNodeEntry &) = delete;
    SNodeEntry &operator=(const SNodeEntry &) = delete;
    // An entry that still holds members ends the daemon: its members would keep a slot
    // in a freed array.
    ~SNodeEntry();

    // The slot the member took (it is told so).
    SVSuppIndex AddMember(SVSuppMember *svp);
    // The member in slot svi, or null; *mleft the members left.
    SVSuppMember *RemoveMember(SVSuppIndex svi, int *mleft);
    // Tells each member in slot order that its node failed; the one that casts the
    // node's vote turns needVote off for the rest. The status becomes deleted; the
    // number of members told.
    int NodeFailed(Boolean needVote);
    // TRUE when the entry came back from deleted (its status is then inserted).
    Boolean NodeReInserted(NodeNum nodeNum);
    // Tells each member; the number that answered TRUE.
    int SourceProvidersGone();
    SVSuppMember *FindMember(const SProviderId *pId) const;
    // A free slot, the array grown by 8 when full.
    SVSuppIndex FindOpenSlot();

    SVSuppIndex NumberProviders() const { return numberProviders; }
    SVSuppIndex NumberMembers() const { return numberMembers; }
    Boolean IsNodeDeleted() const { return nodeStatus == kSNodeStatDeleted ? gkTRUE : gkFALSE; }
    SVSuppIndex MemberSlots() const { return memberSlots; }
    SVSuppMember *Member(SVSuppIndex slot) const { return slot >= 0 && slot < memberSlots ? members[slot] : nullptr; }

    void WriteDataSummary(TraceStream &ts) const;
    void WriteData(TraceStream &ts) const;

private:
    friend class SNodeTable;
    // The table going with its group: the slots are emptied without a word to members
    // that may be gone already.
    void forgetMembers();

    ESNodeEntryStatus nodeStatus;
    SVSuppIndex numberProviders;
    SVSuppIndex numberMembers;
    SVSuppIndex memberSlots;
    SVSuppIndex lastOpenSlot;
    SVSuppMember **members;
    int expandedArray;
};

class SNodeTable {
public:
    static constexpr SVSuppIndex initialMembers = 8;

    // Entries for nodes 0 to highest, and a node map for them.
    SNodeTable(uint32_t highest, SGroup *group);
    SNodeTable(const SNodeTable &) = delete;
    SNodeTable &operator=(const SNodeTable &) = delete;
    virtual ~SNodeTable();
    virtual void WriteNodesThatHaveVoted(TraceStream &ts) const;
    virtual void WriteNodesThatHaveNotVoted(TraceStream &ts) const;

    // The slot of the member on node nn, whose entry is made when needed; -1 for a node
    // number the tables never take.
    SVSuppIndex AddMember(uint32_t nn, SVSuppMember *svp);
    // The member in slot svi of node nn, or null.
    SVSuppMember *RemoveMember(uint32_t nn, SVSuppIndex svi);
    // The member with the id on its node; *entry, when given, whether that node has an
    // entry.
    SVSuppMember *FindMember(const SProviderId *pId, int *entry) const;
    // The providers (members) of the node's entry, -1 without one.
    SVSuppIndex NumberProviders(uint32_t node) const;
    SVSuppIndex NumberMembers(uint32_t node) const;
    // The node has an entry (made when needed); existingNodes, or -1 for a node number
    // the tables never take.
    int AddNode(uint32_t nn);
    // Deletes the node's entry (the maps are the caller's); existingNodes.
    int RemoveNode(uint32_t nn);
    // The node failed: its members are told (the first to cast the node's vote turns the
    // need off for the rest) and it leaves the maps; its entry goes when it had no
    // member, else stays deleted until the last one is removed. *failureNeedsVote: the
    // caller must vote for the dead node, the last one owed. The members told.
    int NodeFailed(uint32_t nn, Boolean areWeGL, int *failureNeedsVote);
    // Tells the node's members that their source providers are gone; those that answer.
    int SourceProvidersGone(uint32_t node);
    // A new vote map, a copy of the node map; the nodes to vote.
    int StartVote();
    // Clears the node from the vote map; the nodes still to vote (0 completes the phase
    // and releases the map), -1 without a vote map.
    int RegisterVote(uint32_t nn);
    // After a broadcast: a vote map smaller than the node map is replaced by a copy; the
    // node map's count (0 without a vote map).
    int UpdateVoteMap();
    // The node's entry; with create made (or brought back from deleted) when needed.
    SNodeEntry *FindNodeEntry(uint32_t nodeNum, Boolean create);
    // nodeArray grows to newsize + 128 entries.
    void ExpandNodeArray(uint32_t newsize);
    void AddNodeToNodeMap(uint32_t nodeNum);
    void RemoveNodeFromNodeMaps(uint32_t nodeNum);
    // The insertee map's nodes into the node map, which is then the only one; its count.
    int MergeInserteeNodes();

    uint32_t NumNodesInGroup() const { return existingNodes; }
    int NumValidNodesInGroup() const { return nodeMap->NumberNodes(); }
    int NumNodesNeedingToVote() const { return voteMap != nullptr ? voteMap->NumberNodes() : 0; }
    Boolean NodeInTable(uint32_t nn) const
    {
        return nn < highestNode && nodeArray[nn] != nullptr ? gkTRUE : gkFALSE;
    }

    void WriteDataSummary(TraceStream &ts) const;
    void WriteData(TraceStream &ts) const;

    // What the tests and the fuzzer read.
    uint32_t HighestNode() const { return highestNode; }
    int NumberOfMembers() const { return numberMembers; }
    const SNodeMap *NodeMap() const { return nodeMap; }
    const SNodeMap *InserteeMap() const { return inserteeMap; }
    const SNodeMap *VoteMap() const { return voteMap; }
    const SNodeEntry *Entry(uint32_t nn) const { return nn < highestNode ? nodeArray[nn] : nullptr; }
    int Expansions() const { return expandedArray; }

private:
    SGroup *myGroup;
    uint32_t existingNodes;
    uint32_t highestNode;
    SNodeEntry **nodeArray;
    SNodeMap *nodeMap;
    SNodeMap *inserteeMap;
    SNodeMap *voteMap;
    SNodeMap *votedMap; // the nodes whose votes the running vote has registered
    int expandedArray;
    int numberMembers;
};

TraceStream &operator<<(TraceStream &ts, const SNodeMap &map);

#endif
