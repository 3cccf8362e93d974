// The name server's records of the domain's groups and the requests that reach them.
//
// The daemon that is the name server keeps, for every group name, one NsGroup: its
// identifier, its leader with the sequence number of the leader's last claim, the nodes
// that hold it (NsIPS) and the lookups waiting for a leader (NsLookupQ). The group-id
// table gNsAnchor maps group numbers (1 up; 0 is the name server's own meta group) to
// records; a slot keeps its incarnation when freed, so a number handed out again carries
// the next incarnation and stale identifiers are refused. fLookup, fUpdate and fDelete
// are the name server's entry points, for its own node's requests and for other nodes'
// request messages alike (ns_requests.cpp).
//
// A daemon that knows no name server queues its updates and deletes in NsRequestQ
// (gNS.requestQ) until NS::ProcessRequestQ sends them in order. NsMGGroup is the name
// server's own meta group, whose leader and iteration take only up or un-down nodes.
// One thread (the dispatcher's).
#ifndef GRSV_NS_GROUPS_H
#define GRSV_NS_GROUPS_H

#include <string>
#include <unordered_map>

#include <grsv_containers.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_values.h>

class NsGroup;

// The answer of a lookup.
enum ELookupResult : int { kOKReturnNow = 0, kQueued = 1, kBadLookup = 2 };

// An unordered set of node numbers without duplicates (callers test In before Insert);
// the capacity grows by 16 when full and shrinks by 16 when a removal leaves it more than
// 16 above the member count.
class NsIPS {
public:
    static const int kIPSChunkSize; // 16

    explicit NsIPS(int capacity = kIPSChunkSize);
    virtual ~NsIPS();
    NsIPS(const NsIPS &) = delete;
    NsIPS &operator=(const NsIPS &) = delete;

    int Insert(NodeNum node);  // 0
    int Remove(NodeNum node);  // 0; -1 on an empty set (traced)
    int In(NodeNum node) const; // 1 when a member
    int Empty() const { return n == 0; }
    void Display() const;       // " N" per member, in index order

    int n = 0;
    int max = 0;
    NodeNum *node = nullptr;
};

// The lookups waiting in one group record, first in first out: a circular doubly linked
// list whose head is the record's own NsLookupQ (its node and type carry nothing). A node
// is never queued twice with the same type.
class NsLookupQ {
public:
    NsLookupQ(); // a head: next and prev point to itself
    NsLookupQ(NodeNum node, ELookup lookupType);
    virtual ~NsLookupQ(); // a head frees its elements
    NsLookupQ(const NsLookupQ &) = delete;
    NsLookupQ &operator=(const NsLookupQ &) = delete;

    // Appends; a duplicate is traced, a duplicate subscriber lookup moved to the back. 0.
    int Enqueue(NodeNum node, ELookup lookupType);
    // The front element's node and type: 0; -1 when empty (traced at level 2).
    int Dequeue(NodeNum &node, ELookup &lookupType);
    // Removes every element of that node. 0.
    int DeleteNode(NodeNum node);
    int Empty() const { return next == this; }
    // " N" and "P" (provider), "s" (subscriber) or "?" per element.
    void Display() const;

    NsLookupQ *next;
    NsLookupQ *prev;
    NodeNum node = 0;
    ELookup lookupType = kNoLookup;
};

// One slot of the group-id table: a plain value, copied field by field when it grows.
struct NsAnchorElement {
    SequenceNum incarnationNumber = SequenceNum(0);
    NsGroup *nsGroup = nullptr; // not owned: the record frees its slot
};

// The group-id table: slot i holds group number i + 1; grows by 16 slots, at most 65520.
class NsAnchor {
public:
    enum ELocateErrorFlag : int { kReportAllErrors = 0, kHighGroupIdOK = 1 };
    static const GroupNum kNsAChunkSize; // 16
    static constexpr unsigned kMaxSlots = 65520;

    explicit NsAnchor(GroupNum slots = 0);
    virtual ~NsAnchor(); // deletes the records, then the slots
    NsAnchor(const NsAnchor &) = delete;
    NsAnchor &operator=(const NsAnchor &) = delete;

    // The lowest free number with its slot's next incarnation: 0; -1 when all 65520 slots
    // are held (traced, token left unset).
    int AllocateNewGroupId(NsGroup *group, GroupId &token);
    // Installs the record at that (set, non-zero) identifier: 0; -1 for a number above
    // 65520 (traced).
    int AllocateGroupId(NsGroup *group, GroupId groupId);
    int ReleaseGroupId(GroupId token); // 0; -1 for no live record (traced "bad token ")
    NsGroup *Locate(const char *name);  // through the name index
    NsGroup *Locate(GroupId token, ELocateErrorFlag flag);
    NsGroup *Locate(GroupNum number) const
    {
        return number == 0 || number > max ? nullptr : nsa[number - 1].nsGroup;
    }
    void IncrementGroupIncarnationNumber(GroupId &token);
    void DecrementGroupIncarnationNumber(GroupId &token);
    int Delete(NodeNum node); // removes the node from every record: 0
    void Display();           // message 55, or 56 and each record

    // The name index beside the slots (kept by NsGroup's constructors and destructor).
    void IndexName(const std::string &name, NsGroup *group);
    void UnindexName(const std::string &name, NsGroup *group);

    GroupNum max = 0;
    NsAnchorElement *nsa = nullptr;

private:
    int Grow(unsigned slots); // to that many slots (a multiple of 16, at most 65520)
    std::unordered_map<std::string, NsGroup *> byName;
    // Every slot below it is held: the search for the lowest free one starts there, so a
    // new number costs the same however full the table is.
    unsigned firstFree = 0;
    // Slots allocated: the table grows 16 at a time, the array by half its size, so that
    // thousands of new groups do not copy the whole table every 16th one.
    unsigned capacity = 0;
};

extern NsAnchor gNsAnchor;

// One group record of the name server.
class NsGroup {
public:
    enum EDeleteQFlag : int { kDeleteQueuedRequests = 0, kDoNotDeleteQueuedRequests = 1 };
    enum EProcessQFlag : int { kProcessAllRequests = 0, kProcessToFirstOKRequest = 1 };

    // A new record under a new group id (groupId left unset when the table is full: the
    // caller checks GetGroupId().IsNotSet() and destroys it).
    explicit NsGroup(const char *name);
    // A record under the identifier a state dump names.
    NsGroup(const char *name, GroupId groupId);
    virtual ~NsGroup(); // releases the identifier
    NsGroup(const NsGroup &) = delete;
    NsGroup &operator=(const NsGroup &) = delete;

    ELookupResult Lookup(NodeNum node, ELookup lookupType, NodeNum &gl, GroupId &gid);
    int Update(NodeNum newGL, SequenceNum seq); // 0 when the node holds the group, else -1
    int Delete(NodeNum node, EDeleteQFlag flag); // 0; may destroy the record
    void ProcessLookupQ(EProcessQFlag flag);
    static void LoadState(NodeNum node, const char *name, GroupId groupId, Boolean isGL, SequenceNum seq);
    void Display() const;
    const char *GetName() const { return name.c_str(); }
    GroupId GetGroupId() const { return groupId; }

    std::string name;
    GroupId groupId;
    NodeNum theGL = 0;
    unsigned noGL : 1;
    SequenceNum seqNum; // absent: no accepted claim
    NsIPS theIPS;
    NsLookupQ lookupQ;
};

// The name server's entry points (the caller passes kProvider or kSubscriber).
ELookupResult fLookup(const char *name, NodeNum node, ELookup lookupType, NodeNum &gl, GroupId &gid);
int fUpdate(const char *name, GroupId gid, NodeNum newGL, SequenceNum seq); // 1: no such record
int fDelete(const char *name, GroupId gid, NodeNum node);                   // 1: no such record
// The requests the name server's handlers dropped since the start: from another domain,
// to a daemon that is not the name server (or not the requester, for a lookup response),
// of a kind no sender uses.
int NsDroppedRequests();

// The name server's own meta group: its leader and node iteration take only entries whose
// nodeStatus is kUp or kUnDown.
class NsMGGroup : public MGGroup {
public:
    explicit NsMGGroup(const char *name);
    ~NsMGGroup() override;
    MGNodeInfo *groupGL() override;
    MGNodeInfo *initIterationMGNodeInfoList() override;
    MGNodeInfo *iterateNextMGNodeInfoList() override;
    void endIterationMGNodeInfoList() override;
};

// A delete made while no name server was known.
class NsDeleteRQE {
public:
    NsDeleteRQE(const char *groupName, GroupId groupId);
    virtual ~NsDeleteRQE();
    NsDeleteRQE(const NsDeleteRQE &) = delete;
    NsDeleteRQE &operator=(const NsDeleteRQE &) = delete;
    // Sends (or at the name server applies) the request through gNS, then destroys this.
    virtual void Process();
    virtual void Trace();

    String groupName;
    GroupId groupId;
};

// An update made while no name server was known.
class NsUpdateRQE : public NsDeleteRQE {
public:
    NsUpdateRQE(const char *groupName, GroupId groupId, SequenceNum sequenceNumber);
    ~NsUpdateRQE() override;
    void Process() override;
    void Trace() override;

    SequenceNum sequenceNumber;
};

// gNS.requestQ: the updates and deletes made while noNS is set, first in first out. The
// queue owns its elements until they are taken out.
class NsRequestQ {
public:
    NsRequestQ();
    virtual ~NsRequestQ(); // the sequence, not elements left in it
    NsRequestQ(const NsRequestQ &) = delete;
    NsRequestQ &operator=(const NsRequestQ &) = delete;

    void Enqueue(NsDeleteRQE *element);
    NsDeleteRQE *Dequeue(); // the first element (null when empty)
    int Empty() const;
    int numberOfElements() const;

    EqualitySequence nsRequestQueue;
};

// Hands a lookup answer to the meta groups at the dispatcher's next pass (high priority,
// due at once), never inside the caller. The creator sets group, theGL and rc.
class NsLookupResponseCallBack : public DelayedJob {
public:
    explicit NsLookupResponseCallBack(ELookup lookupType);
    ~NsLookupResponseCallBack() override;
    void main() override;  // MGLookupCallback(group, theGL, rc)
    void trace() override; // "NsLookupResponseCallBack"

    MGGroup *group = nullptr; // not owned
    std::string groupName;    // its name when the answer was made, to find it again
    NodeNum theGL = 0;
    Boolean rc = 0;
    ELookup lookupType;
};

#endif
