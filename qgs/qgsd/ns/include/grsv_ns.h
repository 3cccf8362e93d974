// The name server of grsvd: every daemon holds one NS, the global gNS, with its view of
// the domain (which daemon is the name server, the domain's identity), the domain
// state machine, the name server's meta group and the grovel group, and the timers of
// the machine. At most one NsTimer of each kind exists: a timer registers itself in its
// kind's field of gNS when built and clears it when destroyed, so deleting a timer
// through its field always leaves the field null. One thread (the dispatcher's).
//
// The state machine itself is in ns_state.cpp, the membership events in ns_events.cpp,
// the messages in ns_messages.cpp (grsv_ns_messages.h), node down and the takeover in
// ns_takeover.cpp, the recovery states in ns_recovery.cpp. The layers below tell it
// through the slots it fills (ListenToTopology, ListenToBroadcasts, ListenToMetaGroups);
// it tells the client registry through ns_listener.
#ifndef GRSV_NS_H
#define GRSV_NS_H

#include <vector>

#include <grsv_codelevel.h>
#include <grsv_jobs.h>
#include <grsv_trace.h>
#include <grsv_values.h>

#include <grsv_meta_group.h>
#include <pm_node_list.h>

class MGGroup;
class MGNodeInfo;
class PBContainer;
class PMNodeList;
class NsTimer;
class NsDieTimer;
class NsRequestQ; // grsv_ns_groups.h
struct NsProclaimMsgWithFFDC; // grsv_ns_messages.h
struct NsGrovelMsg;
struct NsMyLeaderIsMsg;
struct NsLookupMsg;
struct NsUpdateMsg;
struct NsDeleteMsg;
struct NsAbortMsg;
struct NsTakeOverPhase1Msg;
struct NsTakeOverCommitMsg;
struct NsDieDomainDieMsgWithFFDC;
struct NsDumpStateV1Msg;
struct NsDumpStateMsg;

typedef NodeId DomainId;

// kNsGroupNum and ENsNodeStatus, a node's status in the name server's meta group:
// grsv_meta_group.h.

// The name server's constants, in seconds unless stated.
inline constexpr unsigned long kProclaimTime = 5;
inline constexpr unsigned long kNSDieTime = 30;
inline constexpr unsigned long kNSInsertingTime = 300;
inline constexpr unsigned long kPeonInsertingTime = 450;
inline constexpr unsigned long kTakeOverTime = 1000000;
inline constexpr unsigned long kUncertainTime = 300;
inline constexpr unsigned long kPendingInsertTime = 305;
inline constexpr unsigned long kGrovelTime = 5;
inline constexpr unsigned long kGrovelTimes[] = {5, 5, 5, 10, 20, 40};
inline constexpr unsigned long kMaxGrovelTime = 60;
// (kMAX_NODES, the capacity of a node list, is the meta-group tables'.)

// The coronation settings: read by NS::Init from QGSD_CORONATION_INCREMENT, _INITIAL and
// _NODES (a negative delay reads as 0, a node count below 1 as 1); theCoronationTime is
// the delay last computed.
extern int kCoronationInitial;     // 20
extern int kCoronationIncrement;   // 20
extern int kCoronationNumOfNodes;  // 32
extern const int kCoronationNodesInterval; // 64
extern const int kCoronationMax;           // 160
extern const int kRecoverCoronationMax;    // 60
extern int theCoronationTime;

// When the variable is set: *value = its text as a number (a text that is not one reads
// as 0, one beyond the int range as the nearest bound) and 1; unset: 0, *value left.
int get_env_int_value(const char *name, int *value);

// The coronation delay for this many configured nodes, capped at cap (kCoronationMax, or
// kRecoverCoronationMax while recovering): 0 up to kCoronationNumOfNodes nodes.
int NsCoronationDelay(int configuredNodes, int cap);

class NS {
public:
    enum ENsState : int {
        kUncertain = 0,
        kGrovel = 1,
        kAscend = 2,
        kPendingInsert = 3,
        kInserting = 4,
        kAscending = 5,
        kCertain = 6,
        kBecomeNS = 7,
        kRecoverUncertain = 8,
        kKowtow = 9,
        kTakeOver = 10,
        kRecoverAscend = 11,
        kRecoverAscending = 12
    };
    enum ENsStateChange : int { kEnter = 0, kLeave = 1 };
    enum ENsProtocol : int {
        kNoProtocol = 0,
        kInsertProtocol = 1,
        kDeleteProtocol = 2,
        kDieProtocol = 3,
        kTakeOverProtocol = 4
    };
    enum ENsBroadcast : int {
        kNoBcast = 0,
        kInsertPhase1Bcast = 1,
        kCommitBcast = 2,
        kAbortBcast = 3,
        kDeleteBcast = 4,
        kDieBcast = 5,
        kTakeOverPhase1Bcast = 6,
        kTakeOverPhase2Bcast = 7,
        kTakeOverCommitBcast = 8
    };
    enum ENsDeclareNodeDownFlag : int { kDeleteTheNodeNow = 0, kDoNotDeleteTheNodeNow = 1 };

    // gNS is built during static initialisation: no domain (node 0, incarnation absent),
    // noNS set, kUncertain (not entered), no groups, no timers, this node not yet listed.
    NS();
    virtual ~NS();
    NS(const NS &) = delete;
    NS &operator=(const NS &) = delete;

    // Starts the name server, once, after the topology client and before the client
    // socket: the meta-group layer, the name server's meta group "ZtheNameServerXY" and
    // the grovel group " theGROVELgroup" (both group 0), the coronation settings, the
    // broadcast layer (with the grovel group), this node in thePMNodeList, the uncertain
    // timer (300 s). The state machine starts at the first membership event.
    void Init();

    // Membership input from the topology client. Before Init only recorded.
    void PMEvents(PMNodeList &listOfNodes, EPMEvents eventType);
    // Stored as a node count, at most kMAX_NODES (a larger or negative n saturates).
    void NewNumberOfConfiguredNodes(int n);
    int GetNumberOfConfiguredNodes() const { return theNumberOfConfiguredNodes; }

    // Input from the broadcast and meta-group layers.
    void Incoming(unsigned short source, PBContainer *message);
    void Sent(MGGroup *group);
    void Ack(MGGroup *group);
    void Nack(MGGroup *group);
    void Recovered();
    // A pinged node of nsGroup answered; a node of nsGroup refused as belonging to no
    // domain or to another one (a potato).
    void NodeIsQuelm(MGGroup *group, MGNodeInfo *nodeInfo);
    void NodeIsaPotatoe(MGGroup *group, MGNodeInfo *nodeInfo);

    // The work of a due timer (NsTimer::main).
    void Timer(NsTimer &timer);

    // The status reports (ns_status.cpp). NS_Status: the status block as trace lines at
    // level 16 (the controller's name-server requests, the top of each log file).
    // LongStatus and CanonicalLongStatus: the name server's part of the long status,
    // from the catalog in use or in fixed English, through dae_inform_printf.
    void NS_Status();
    void LongStatus();
    void CanonicalLongStatus();
    // Fills the runtime's report slots of the name server (grsv_reports.h) with gNS's
    // NS_Status, LongStatus, CanonicalLongStatus and GetNumberOfConfiguredNodes.
    static void RegisterReports();
    // Fills the topology client's slots the name server hears (pm_listener): the node
    // events (PMEvents) and the number of configured nodes.
    static void ListenToTopology();
    // Fills the meta groups' slots the name server hears (mg_name_server): its own meta
    // group's messages and outcomes, the lookups, updates and deletes of the others.
    static void ListenToMetaGroups();
    // Fills the broadcast layer's slots the name server hears (pbs_listener): the nodes
    // it must judge, the number of configured nodes.
    static void ListenToBroadcasts();

    // noNS clear, kBecomeNS and domainId is this node.
    Boolean NSrUs() const;
    NodeNum GetNS() const { return domainId.nodeNum; }
    MGGroup *GetNSGroup() const { return nsGroup; }
    int GetMyDomainSize();

    ENsState GetState() const { return nsState; }

    static bool CertainNsState(ENsState s) { return s == kCertain || s == kBecomeNS; }
    static bool RecoveringNsState(ENsState s) { return s >= kRecoverUncertain && s <= kRecoverAscending; }
    static bool ProclaimingNsState(ENsState s) { return !CertainNsState(s) && !RecoveringNsState(s); }

    // ---- the state machine (ns_state.cpp) ----
    // One transition: old must be nsState; the leave actions of old, then the enter
    // actions of new (which may transit again before returning).
    void ChangeState(ENsState oldState, ENsState newState);
    // The leave actions of old or the enter actions of new; (kEnter, kUncertain,
    // kUncertain) starts the machine.
    void ChangeState(ENsStateChange change, ENsState oldState, ENsState newState);
    // In kAscend: once the coronation timer fired and every up node grovelled, ascend.
    void AscendIfReady();

    // ---- the membership checks (ns_events.cpp) ----
    void RecoveryNodeDown(MGNodeInfo *nodeInfo);
    void RecoveryNodeUnDown(MGNodeInfo *nodeInfo);
    void SelectNewCP();
    NodeNum LowestNumberedNode();
    NodeNum LowestNumberedDomainNode();
    void CheckLowestNumberedDomainNode();

    // ---- proclaim, grovel and my-leader-is (ns_proclaim.cpp) ----
    void SendGrovel();         // the grovel timer's action
    void SendProclaim();       // the proclaim timer's action
    // One my-leader-is to destination naming leader with seq.
    void SendMLIMessage(NodeNum destination, const NodeId &leader, SequenceNum seq);
    // Puts a groveller on nsGroup's insertion list after the check of its daemon's code
    // level (byte 15 of its grovel), which may refuse it or move theNextCodeLevel.
    void AppendGrovelerToInsertionList(const NodeId &groveler, const PBContainer *grovel);
    // The handlers of a checked proclaim, grovel, my-leader-is from an up node.
    void NsIncoming(NodeNum source, const NsProclaimMsgWithFFDC &msg, const PBContainer *c);
    void NsIncoming(NodeNum source, const NsGrovelMsg &msg, const PBContainer *c);
    void NsIncoming(NodeNum source, const NsMyLeaderIsMsg &msg, const PBContainer *c);

    // ---- protocol driving (ns_protocol.cpp) ----
    // Starts the next protocol when none runs: die, else delete, else insert.
    void DriveNextProtocol();
    // Sends (or applies here) the updates and deletes queued while noNS was set, in order.
    void ProcessRequestQ();
    // insertP1Container: the running insert's phase 1 (one reference), so that an abort
    // knows whom it was inserting.
    PBContainer *insertP1Container = nullptr;

    // ---- requests: lookup, update, delete (ns_requests.cpp) ----
    // Looks a group (not nsGroup; kProvider or kSubscriber) up at the name server; the
    // answer comes later through MGLookupCallback. kQueued while no name server is known
    // (nothing is sent: the meta groups look again once one is), else kOKReturnNow.
    int Lookup(MGGroup *group, ELookup lookup);
    // The group's sequence number (its highWaterMark) to the name server; queued in
    // requestQ while no name server is known. 0, or at the name server fUpdate's result.
    int Update(MGGroup *group);
    int Update(const char *name, GroupId id, SequenceNum seq); // noNS clear
    // The group ends on this node; queued like an update. 0, or fDelete's result.
    int Delete(MGGroup *group);
    int Delete(const char *name, GroupId id); // noNS clear
    // The request messages: kLookup and kLookupResponse share a body.
    void NsIncoming(NodeNum source, const NsLookupMsg &msg, PBContainer *container);
    void NsIncoming(NodeNum source, const NsUpdateMsg &msg, PBContainer *container);
    void NsIncoming(NodeNum source, const NsDeleteMsg &msg, PBContainer *container);

    // ---- status reports (ns_status.cpp) ----
    // The "waiting for" line of a forming or recovering domain, from the catalog, at that
    // trace level; nothing in the other states.
    void NS_State_Detail(unsigned long level);
    // The same in fixed English, each line at that level with that trace label.
    void NS_State_Detail_For_Log(unsigned long level, unsigned long label);

    // ---- node down and the takeover (ns_takeover.cpp) ----
    // Lists a failed or refusing node of nsGroup for deletion and drops it from every
    // group record; kDeleteTheNodeNow also takes its entry out of the node list.
    void DeclareNodeDown(MGNodeInfo *nodeInfo, ENsDeclareNodeDownFlag flag);
    // A member leaves an accepted takeover (nodeDown: the node whose failure ends it, or null).
    void AbortTakeOver(MGNodeInfo *nodeInfo);
    // which: the phase 1 cancelled, kInsertPhase1Bcast or kTakeOverPhase1Bcast.
    void BroadcastAbortMessage(ENsBroadcast which);
    void BroadcastTakeOverPhase1Message();
    void BroadcastTakeOverPhase2Message();
    void BroadcastTakeOverCommitMessage();
    // The handlers of a checked takeover phase 1, commit and abort; phase 2 is nsGroup's
    // meta-group delete with header byte 9, read from the payload's start.
    void NsIncoming(NodeNum source, const NsTakeOverPhase1Msg &msg, PBContainer *c);
    void NsIncomingTakeOverPhase2(NodeNum source, PBContainer *c);
    void NsIncoming(NodeNum source, const NsTakeOverCommitMsg &msg, PBContainer *c);
    void NsIncoming(NodeNum source, const NsAbortMsg &msg, PBContainer *c);

    // ---- the recovery states (ns_recovery.cpp) ----
    // The enter or leave actions of the five recovery states, reached through ChangeState.
    void RecoveryStateChange(ENsStateChange change, ENsState oldState, ENsState newState);
    void RecoverAscendIfReady();
    void CommitTakeOverIfReady();

    // ---- dump and die (ns_dump.cpp; the new name server's dump handlers ns_dump_merge.cpp) ----
    // This daemon's meta groups to the new name server, once, after an accepted phase 2.
    void SendDumpStateMessage();
    // The handlers of a checked dump, older (V1) and current format, at the new name server.
    void NsIncoming(NodeNum source, const NsDumpStateV1Msg &msg, PBContainer *c);
    void NsIncoming(NodeNum source, const NsDumpStateMsg &msg, PBContainer *c);
    void BroadcastDieMessage();
    // The handler of a checked die-domain-die at a member.
    void NsIncoming(NodeNum source, const NsDieDomainDieMsgWithFFDC &msg, PBContainer *c);

    // ---- the fields ----
    DomainId domainId;
    unsigned noNS : 1;
    TimeClass *processStartTime = nullptr;
    ENsState nsState = kUncertain;
    unsigned coronationTimerPopped : 1;
    unsigned gotProclaimWhileAscending : 1;
    unsigned pendingInsertTimerPopped : 1;
    unsigned grovelRescheduled : 1;
    unsigned insertingTimerPopped : 1;
    NsRequestQ *requestQ = nullptr;
    MGGroup *nsGroup = nullptr;
    MGGroup *grovelGroup = nullptr;
    DomainId pendingNS;
    int32_t pendingNSdomainSize = 0;
    int32_t numberOfGrovelsSent = 0;
    SequenceNum pendingNSseqNum;
    NsTimer *grovelCallBack = nullptr;
    NsTimer *proclaimCallBack = nullptr;
    NsTimer *insertingTimer = nullptr;
    NsTimer *coronationTimer = nullptr;
    NsDieTimer *dieTimer = nullptr;
    NsTimer *uncertainTimer = nullptr;
    NsTimer *pendingInsertTimer = nullptr;
    PMNodeList *theGrovelQ = nullptr;
    PMNodeList *thePMNodeList = nullptr;
    NodeNum lowestNumberedNode = 0;
    NodeNum lowestNumberedDomainNode = 0;
    NodeNum theNumberOfConfiguredNodes = 0;
    CodeLevel theNextCodeLevel;
    ENsProtocol protocolInProgress = kNoProtocol;
    ENsBroadcast outstandingBroadcast = kNoBcast;
    FFDCID queuedDieFFDCID;
    char *queuedDieBetterInfoMsg = nullptr;
    char *queuedDieMyInfoMsg = nullptr;
    unsigned queuedDieProtocol : 1;
    unsigned inRecovery : 1;
    unsigned pbsHasRecovered : 1;
    unsigned gotTakeOverPhase2Ack : 1;
    unsigned insertProtocolInProgress : 1;
    unsigned unsure : 1;
    unsigned initialSingleton : 1;
    int32_t neededDumpStateMessages = 0;
    int32_t gottenDumpStateMessages = 0;
    int32_t unDownNodeCount = 0;
    // The node that is to take over and the old name server, as node numbers (0: none):
    // their entries are looked up in nsGroup at each use, because a delete of nsGroup may
    // take an entry away while the recovery still names it.
    NodeNum theCP = 0;
    NodeNum theOldNS = 0;
    // Their entries in nsGroup (down ones too), or null when none is listed.
    MGNodeInfo *CPEntry() const;
    MGNodeInfo *OldNSEntry() const;
    DomainId theOldDomainId;
    TimeClass *nsInitTime = nullptr;
    TimeClass *firstCertainStateTime = nullptr;
    TimeClass *stateTransitionTime = nullptr;

private:
    void EnterCommon(ENsState oldState, ENsState newState);
    void CoronationTimerPopped(NsTimer &timer);
    void InsertingTimerPopped();
    void PendingInsertTimerPopped();
    void UncertainTimerPopped(NsTimer &timer);
    void DieTimerPopped(NsDieTimer &timer);
    bool BetterNodeWalk(PMNodeList &listOfNodes, MGNodeInfo *&better);
    void DeclareListedDown(const std::vector<NodeNum> &listed);
};

extern NS gNS;

// What the name server tells the layers above it, filled at start-up by the layer that
// hears it: the client registry opens its socket once a cluster domain is established.
// An empty slot is not told. One thread, the dispatcher's.
struct NsListener {
    void (*domainEstablished)() = nullptr;
};
NsListener &ns_listener();

// The inserting timer's predicate over nsGroup's entries: an entry still owing its
// acknowledgement of an insert phase 1 and up (kUp or kUnDown).
int RemoveSlackers(MGNodeInfo *nodeInfo);
// Clears newDomainNode in every entry of the name server's meta group.
void ClearNewDomainNodeBits();
// Proclaims dropped since the start: the sender was not the node of the domain named, or
// the size was outside 1 to the configured nodes.
unsigned long NsRefusedProclaimCount();
// nsGroup's predicate for the entries to remove: kPresumedDown or kPotatoe.
int RemoveDownNodes(MGNodeInfo *nodeInfo);
// Sends again every meta-group lookup still outstanding (the meta groups' layer).
void MGReissueNSLookup();
// The meta groups take the name server's new domain identity (the meta groups' layer).
void MGChangeDomainId(const DomainId &oldId, const DomainId &newId);

// A timer of the name server: a job of the dispatcher's high-priority queue named
// "NsTimer", registered in gNS's field of its kind (which must be free: a second one
// ends the daemon with "NULL == gNS.<field>"). Its main runs gNS.Timer.
class NsTimer : public DelayedJob {
public:
    enum ENsTimer : int {
        kGrovel = 0,
        kInserting = 1,
        kCoronation = 2,
        kProclaim = 3,
        kDie = 4,
        kUncertain = 5,
        kPendingInsert = 6
    };
    NsTimer(ENsTimer type, unsigned long seconds, unsigned long microseconds);
    ~NsTimer() override;
    void main() override;
    void trace() override;

    ENsTimer type;
};

// The die timer: the failure identifier and the two domains' printable identities (own
// copies; none for a null text) that explain a dissolution.
class NsDieTimer : public NsTimer {
public:
    NsDieTimer(ENsTimer type, unsigned long seconds, unsigned long microseconds, const FFDCID *reason,
               const char *betterDomain, const char *myDomain);
    ~NsDieTimer() override;

    FFDCID reason_fcid;
    char *better_dom_info = nullptr;
    char *my_dom_info = nullptr;
};

// The trace names: "NS::ENsState(2):kAscend" and the like.
const char *ENsShortName(NS::ENsState s);
const char *ENsShortName(NS::ENsProtocol p);
const char *ENsShortName(NS::ENsBroadcast b);
const char *ENsShortName(NsTimer::ENsTimer t);
TraceStream &operator<<(TraceStream &ts, NS::ENsState s);
TraceStream &operator<<(TraceStream &ts, NS::ENsProtocol p);
TraceStream &operator<<(TraceStream &ts, NS::ENsBroadcast b);
TraceStream &operator<<(TraceStream &ts, NS::ENsStateChange c);
TraceStream &operator<<(TraceStream &ts, NsTimer::ENsTimer t);

#endif
