// The meta groups' records, which the broadcast layer keeps its per-group state in: for
// every group this daemon serves, the daemons (nodes) that serve it, the first of them
// its leader. MGGroup is one group's record (the broadcast layer's fields, the meta-group
// protocols' MGLayer, the group it serves as an MGOwner), MGLayer its meta-group
// protocol state, MGNodeInfo one node's entry, MGNodeInfoList the entries in membership
// order, MGNodeIdList the sorted lists of nodes waiting to be inserted or deleted, and
// MGGroupList the set of all meta groups by name, of which MGBuriedGroupList is the one
// instance. A node list and the per-node index (grsv_mg_tables.h) are kept in step.
//
// One thread. Every list allows one open iteration, through a cursor its own searches
// also move; misuse of an iteration, a failed insertion into a node-id list and a
// reference count already at 0 end the daemon through ha_assert (they guard this
// daemon's own logic, never outside input). Other inconsistencies are traced and refused.
#ifndef GRSV_META_GROUP_H
#define GRSV_META_GROUP_H

#include <iosfwd>
#include <vector>

#include <grsv_containers.h>
#include <grsv_values.h>

#include <pbs_caches.h>
#include <pbs_container.h>

class DelayedJob;
class MGGroup;
class PBRebroadcastTimer;
class PBPendingBroadcast;
class PBInactivityTimer;
class PBRetransmissionTimer;
class PBPendingType1;
class PBSolicitRecoverTimer;
class PBDriveMGRecovered;
class PBReRecoverTimer;
class PBRePingTimer;
class PBLazyAck;

typedef NodeId DomainId;

// The name server's own meta group is group 0.
inline constexpr GroupNum kNsGroupNum = 0;

// The status of a node in the name server's meta group (its nodeStatus).
enum ENsNodeStatus : int { kUp = 0, kPresumedDown = 1, kUnDown = 2, kPotatoe = 3 };

// The group a meta group serves (the group layer's SGroup), as the meta-group protocols
// tell it what happened and the name server's status asks of it. The meta group holds
// it, never owns it. One thread, the dispatcher's.
class MGOwner {
public:
    // A group message arrived for it.
    virtual void IncomingMessage(PBContainer *container) = 0;
    // This daemon's insertion into the meta group ended (goodness: it is a member), as
    // the group's leader or not.
    virtual void SelfInsertedCallback(Boolean goodness, Boolean groupLeader) = 0;
    // The meta group let this daemon go: the owner may delete itself.
    virtual void SelfDeletedCallback() = 0;
    virtual void WeAreGroupLeader() = 0;
    virtual void MetaGroupInsertDone(NodeNum node) = 0;
    virtual void MetaGroupDeleteDone(NodeNum node) = 0;
    // The meta group's last broadcast went out: it takes the next.
    virtual void BroadcastSent() = 0;
    // The meta group goes: the owner forgets it.
    virtual void DetachMetaGroup() = 0;
    virtual int NumProviders() const = 0;
    virtual int NumLocalProviders() const = 0;
    virtual int NumLocalSubscribers() const = 0;
    // The protocol the group runs, or null.
    virtual const char *CurrentProtocolName() const = 0;

protected:
    ~MGOwner() = default;
};

// In a deletion list the incarnation slot of a node id holds why the node goes.
enum EDeleteType : unsigned short { kDeleteOnFailure = 0, kVoluntaryDelete = 1 };

// ---- one node's entry ---------------------------------------------------------------------

class MGNodeInfo : public NodeId {
public:
    typedef ::ENsNodeStatus ENsNodeStatus;

    // An entry still being inserted (removeOnAbort set), marks absent, status kUp, no
    // group yet (its creator sets groupBackPointer before indexing it).
    explicit MGNodeInfo(const NodeId &id);
    MGNodeInfo(NodeNum n, NodeIncarnation inc) : MGNodeInfo(NodeId(n, inc)) {}
    // An entry deleted while still in the per-node index leaves it, so the index never
    // holds a freed entry.
    virtual ~MGNodeInfo();
    MGNodeInfo(const MGNodeInfo &) = delete;
    MGNodeInfo &operator=(const MGNodeInfo &) = delete;

    unsigned removeOnAbort : 1;
    MGGroup *groupBackPointer = nullptr;
    // The broadcast layer's marks of the node.
    SequenceNum highWaterMark = SequenceNum::NaN;
    SequenceNum lastType1 = SequenceNum::NaN;
    Boolean pendingAck = gkFALSE;
    Boolean pendingRecover = gkFALSE;
    Boolean lookingForOrvendal = gkFALSE;
    // In the name server's meta group only.
    ENsNodeStatus nodeStatus = kUp;
    unsigned needDumpStateMessageFrom : 1;
    unsigned newDomainNode : 1;
};

// "nil" for null; in the name server's meta group the node id, its status and " needDSM"
// / " newNode" when flagged; elsewhere the node number.
TraceStream &operator<<(TraceStream &ts, const MGNodeInfo *n);
// " kUp" ... " kPotatoe"; another value names itself as unknown.
TraceStream &operator<<(TraceStream &ts, ENsNodeStatus s);

// ---- a group's node list -------------------------------------------------------------------

class MGNodeInfoList {
public:
    // A predicate on an entry: non-zero selects it.
    typedef int (*Property)(MGNodeInfo *entry);

    MGNodeInfoList() = default;
    // Deletes every entry (each leaves the per-node index on its way).
    virtual ~MGNodeInfoList();
    MGNodeInfoList(const MGNodeInfoList &) = delete;
    MGNodeInfoList &operator=(const MGNodeInfoList &) = delete;

    // At the end, unless this very entry is listed (traced); unless beingCalledInternally
    // (the per-node index calling), the entry also enters the node's index (a refusal is
    // traced). The list owns the entry from here on. Moves the iteration's cursor.
    void append(MGNodeInfo *entry, Boolean beingCalledInternally);
    // Tells the broadcast layer the node left (when its state of the group exists and the
    // node was not already reported down), unlinks the entry, takes it out of the index
    // (unless beingCalledInternally) and deletes it: true. An entry not in the list is
    // traced and left alone: false. Moves the iteration's cursor.
    Boolean remove(MGNodeInfo *entry, Boolean beingCalledInternally);
    // remove for every entry the predicate selects, in list order, with a cursor of its
    // own; returns how many. Must not take the entry an open iteration stands on.
    int removeMultiple(Property property);
    // The first entry the predicate selects, or null; a cursor of its own.
    MGNodeInfo *firstElementWithProperty(Property property) const;

    // One iteration at a time: a second initIteration, iterateNext or endIteration
    // outside one end the daemon. initIteration gives the first entry (null for none, the
    // iteration then open all the same). iterateNext gives null at the end and, traced,
    // once an append or remove has moved the cursor.
    MGNodeInfo *initIteration();
    MGNodeInfo *iterateNext();
    void endIteration();
    int numberOfElements() const { return nodeInfoList.numberOfElements(); }

    static int alwaysTrueProperty(MGNodeInfo *entry);
    // The entry's insert has committed.
    static int removeOnAbortClear(MGNodeInfo *entry);
    // The entry counts in the name server's meta group (up or un-down).
    static int UpOrUnDownNode(MGNodeInfo *entry);

    // The raw list, for the broadcast layer's tests, which lay a group's nodes out by
    // hand (a node back at the head after a takeover); daemon code uses the operations
    // above. removeAt takes the entry out of the per-node index too.
    Boolean setToFirst(EqualitySequence::Cursor &c) const { return nodeInfoList.setToFirst(c); }
    Boolean setToNext(EqualitySequence::Cursor &c) const { return nodeInfoList.setToNext(c); }
    void *elementAt(const EqualitySequence::Cursor &c) const { return nodeInfoList.elementAt(c); }
    void addAsFirst(MGNodeInfo *entry) { nodeInfoList.addAsFirst(entry); }
    void removeAt(EqualitySequence::Cursor &c);

    // The broadcast layer holds the group's state (set and cleared around its creation).
    Boolean pbsKnowsAboutThisList = gkFALSE;

private:
    friend TraceStream &operator<<(TraceStream &ts, const MGNodeInfoList &l);
    // The group of the first entry, or "EmptyGroup", for the iteration's traces.
    const char *traceName() const;
    void tellBroadcastLayer(MGNodeInfo *entry) const;

    EqualitySequence nodeInfoList;
    EqualitySequence::Cursor nodeInfoListCursor;
    Boolean iterationInProgress = gkFALSE;
};

// "Nil", or " N[removeOnAbort:F]" per entry.
TraceStream &operator<<(TraceStream &ts, const MGNodeInfoList &l);

// ---- sorted node-id lists ------------------------------------------------------------------

class MGNodeIdList {
public:
    MGNodeIdList();
    ~MGNodeIdList();
    MGNodeIdList(const MGNodeIdList &) = delete;
    MGNodeIdList &operator=(const MGNodeIdList &) = delete;

    // A node not listed enters in node order; a listed one takes the new incarnation only
    // when its own is behind it (an absent one, traced, is behind every present one).
    // Always true.
    Boolean append(const NodeId &id);
    // The node with the delete type in its incarnation slot: kVoluntaryDelete replaces
    // kDeleteOnFailure, never the other way round.
    Boolean append(NodeNum node, EDeleteType type);
    // False when the node is not listed.
    Boolean remove(NodeNum node);
    // Takes out the lowest-numbered element; false for an empty list.
    Boolean extract(NodeId &id);
    Boolean extract(NodeNum &node, EDeleteType &type);
    // The node's listed incarnation; false when not listed.
    Boolean lookup(NodeNum node, SequenceNum &incarnation);
    int numberOfElements() const { return nodeIdList.numberOfElements(); }

private:
    friend TraceStream &operator<<(TraceStream &ts, const MGNodeIdList &l);
    NodeId *locate(NodeNum node);

    KeySortedSet nodeIdList;
    EqualitySequence::Cursor nodeIdListCursor;
};

// "Nil", or " " and the node id per element, in node order.
TraceStream &operator<<(TraceStream &ts, const MGNodeIdList &l);

// ---- the meta-group protocol state ---------------------------------------------------------

// A group-level broadcast held while a meta-group protocol runs: one reference on the
// message, given back when the holder is deleted.
class DelayedSupplicantBroadcast {
public:
    DelayedSupplicantBroadcast(PBContainer *message, EPBAckFlag ackFlag);
    ~DelayedSupplicantBroadcast();
    DelayedSupplicantBroadcast(const DelayedSupplicantBroadcast &) = delete;
    DelayedSupplicantBroadcast &operator=(const DelayedSupplicantBroadcast &) = delete;

    PBContainer *message;
    EPBAckFlag ackFlag;
};

class MGLayer {
public:
    // Byte 14 of a meta-group message (grsv_mg_messages.h).
    enum EMGMessageType : uint8_t {
        kInsertRequest = 0,
        kInsertBcastP1 = 1,
        kInsertCommit = 2,
        kInsertAbortMG = 3,
        kDeleteBcast = 4,
        kDeleteRequest = 5,
        kDeleteDone = 6,
        kGroupDumpMessage = 7,
        kIAmNotGL = 8,
        kTakeOverBcastP2 = 9
    };

    MGLayer();
    ~MGLayer();
    MGLayer(const MGLayer &) = delete;
    MGLayer &operator=(const MGLayer &) = delete;

    // Back to a group this daemon is not yet a member of: justCreated and
    // resendLookupOnGLFailure set, the other bits clear, a held broadcast released, the
    // pending jobs (registered and listed) deleted.
    void initialize();

    unsigned justCreated : 1;
    unsigned inRecovery : 1;
    unsigned deleteSubmitted : 1;
    unsigned awaitingDeleteDone : 1;
    unsigned outstandingLookup : 1;
    unsigned resendLookupOnGLFailure : 1;
    unsigned performLookupAfterDelete : 1;
    ELookup lastLookup = kNoLookup;
    DelayedSupplicantBroadcast *delayedSupplicantBroadcast = nullptr; // owned
    uint16_t state = 0;
    DelayedJob *delayedDelete = nullptr;       // owned
    DelayedJob *restartJoinProtocol = nullptr; // owned
    SequenceNum lastUpdateSequenceNum = SequenceNum::NaN;
    // The group's unregistered jobs still queued (grsv_mg_protocols.h), owned: deleted
    // here so that none runs on a freed or reset meta group.
    std::vector<DelayedJob *> pendingJobs;
};

TraceStream &operator<<(TraceStream &ts, const MGLayer &l);
std::ostream &operator<<(std::ostream &os, const MGLayer &l);

// ---- a meta group --------------------------------------------------------------------------

class MGGroup {
public:
    enum EProtocolType : int {
        noProtocol = 0,
        supplicantProtocol = 1,
        metagroupProtocol = 2,
        insertP1 = 3,
        kAckedDelete = 4,
        supplicantAckedProtocol = 5
    };

    // A group this daemon is not yet a member of: no id, no entries, no broadcast state,
    // one reference; it enters MGBuriedGroupList (a duplicate name is traced and the
    // group stays out of the list).
    explicit MGGroup(const char *name);
    // The same with the group number of its id already set, as the broadcast layer's
    // tests and harness make their groups without the insert protocol.
    MGGroup(const char *name, GroupNum number);
    // Leaves MGBuriedGroupList, detaches the group object, deletes the entries and the
    // pending jobs.
    virtual ~MGGroup();
    MGGroup(const MGGroup &) = delete;
    MGGroup &operator=(const MGGroup &) = delete;

    // A committed member's entry for the node, appended through the list and the index
    // (as the insert protocol leaves it); null when the index refuses it.
    MGNodeInfo *AddNode(NodeNum n, NodeIncarnation inc);

    void incrementRefCount();
    // At 0 the group deletes itself; below 1 already ends the daemon.
    void decrementRefCount();

    // The leader's entry: the first one; null for none.
    virtual MGNodeInfo *groupGL();
    // The node list's one iteration (the broadcast layer walks a group through these).
    virtual MGNodeInfo *initIterationMGNodeInfoList();
    virtual MGNodeInfo *iterateNextMGNodeInfoList();
    virtual void endIterationMGNodeInfoList();

    // The leader's entry has this daemon's node number (any incarnation).
    Boolean amIGL();
    Boolean isNSGroup() const { return currentGroupToken.groupNum == 0 ? gkTRUE : gkFALSE; }
    // A set id other than the name server's group: it goes into the state dump.
    Boolean NS_GroupIsDumpable() const;
    unsigned short numberOfMGNodeInfoElements() const
    {
        return static_cast<unsigned short>(nodeInfoList.numberOfElements());
    }
    String getName() const { return name; }
    GroupNum getGroupNum() const { return currentGroupToken.groupNum; }

    // Over MGBuriedGroupList: deletes every meta group; the one iteration; by name.
    static void initialize();
    static MGGroup *initIteration();
    static MGGroup *iterateNext();
    static void endIteration();
    static MGGroup *lookup(const char *name);
    static int numberOfGroups();
    // One line per meta group at level 16 (id, name, an outstanding lookup, the nodes),
    // in a level-32 block.
    static void DisplayAll();
    // Fills the runtime's report slot of the meta groups (grsv_reports.h): DisplayAll.
    static void RegisterReports();

    String name;
    MGOwner *supData = nullptr; // not owned
    MGLayer MGData;
    DomainId currentDomainId;
    GroupId currentGroupToken;
    MGNodeInfoList nodeInfoList;
    uint32_t refCount = 1;

    // The broadcast layer's fields (their meaning is that layer's).
    Boolean weAreTheGL = gkFALSE;
    Boolean groupIsInRecovery = gkFALSE;
    Boolean callMGSent = gkFALSE;
    PBContainer *pendingBroadcast = nullptr;
    int pendingAckCount = 0;
    Boolean blackBalled = gkFALSE;
    PBRebroadcastTimer *rebroadcastTimer = nullptr;
    PBPendingBroadcast *pbPendingBroadcast = nullptr;
    EPBAckReason ackReason = kNotExpectingAcks;
    PBInactivityTimer *inactivityTimer = nullptr;
    PBContainer *pendingMessage = nullptr;
    PBRetransmissionTimer *retransmissionTimer = nullptr;
    PBPendingType1 *pbPendingType1 = nullptr;
    PBStickyCache stickyMessages;
    int pendingRecoverCount = 0;
    PBSolicitRecoverTimer *solicitRecoverTimer = nullptr;
    PBDriveMGRecovered *driveMGRecovered = nullptr;
    PBReRecoverTimer *reRecoverTimer = nullptr;
    PBRePingTimer *rePingTimer = nullptr;
    PBLazyAck *pbLazyAck = nullptr; // owned
    SequenceNum highWaterMark = SequenceNum::NaN;
    SequenceNum lowWaterMark = SequenceNum::NaN;
    PBMessageCache recoveryCache;
    PBMessageCache futureMessages;

    MGNodeIdList insertionList;
    MGNodeIdList deletionList;
    EProtocolType protocolInProgress = noProtocol;
    int ring_head_node_number = 0;
    int total_num_nodes_to_be_sent = 0;
    int num_nodes_already_sent = 0;
};

// "noProtocol" ... "ackedDelete"; "unknown(n)" for any other value.
TraceStream &operator<<(TraceStream &ts, MGGroup::EProtocolType t);

// ---- all meta groups -----------------------------------------------------------------------

class GroupSet;

class MGGroupList {
public:
    MGGroupList();
    // Frees the set, never the meta groups.
    virtual ~MGGroupList();
    MGGroupList(const MGGroupList &) = delete;
    MGGroupList &operator=(const MGGroupList &) = delete;

    // False (traced) for a name already present.
    Boolean insert(MGGroup *group);
    // A new meta group of that name, or null (traced) when the name is present.
    MGGroup *insert(const char *name);
    // False (traced) when the name is absent.
    Boolean remove(MGGroup *group);
    Boolean remove(const char *name);
    MGGroup *lookup(const char *name);
    int numberOfGroups() const;
    // One iteration at a time (misuse ends the daemon); an empty list gives null with the
    // iteration open.
    MGGroup *initIteration();
    MGGroup *iterateNext();
    void endIteration();
    // Deletes every meta group of the list.
    void initialize();

private:
    GroupSet *groupList;
    Boolean iterationInProgress = gkFALSE;
};

// Every meta group that exists, by name.
extern MGGroupList MGBuriedGroupList;

// A new entry for the node at the end of the group's node list (removeOnAbort set, in the
// per-node index, made known to the broadcast layer through pbs_new_node); null, traced,
// when it cannot be made or the index refuses it (a node number past the tables, a node
// already in the group). The group owns the entry.
MGNodeInfo *MGCreateMGNodeInfo(MGGroup *group, const NodeId &id);
// A node-list predicate: non-zero for an entry whose insert is still pending (removeOnAbort
// set), the entries an aborted insert drops.
int removeAbort(MGNodeInfo *entry);

// The per-node tables; included here since the broadcast layer finds entries through them.
#include <grsv_mg_tables.h>

#endif
