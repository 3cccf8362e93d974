// The meta groups of grsvd as the controller link, the log files and the broadcast layer
// use them (a stand-in until the meta-group layer lands): a group record with the
// broadcast layer's per-group fields, its node list of MGNodeInfo entries (the first is
// the leader), the walks over a group's nodes and over all groups, the per-node lookup
// and the display. The transport callbacks (MGIncoming ... MGRecovered) are only
// recorded (grsv_standin_calls).
#ifndef GRSV_META_GROUP_H
#define GRSV_META_GROUP_H

#include <grsv_containers.h>
#include <grsv_name_server.h>
#include <grsv_values.h>

class PBContainer;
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

enum EMGLookupType : int { kOmitFailedNodes = 0, kIncludeFailedNodes = 1 };

// One node's entry in a meta group.
class MGNodeInfo : public NodeId {
public:
    MGNodeInfo(NodeNum n, NodeIncarnation inc) : NodeId(n, inc) {}

    // The broadcast layer's fields.
    SequenceNum highWaterMark = SequenceNum::NaN;
    SequenceNum lastType1 = SequenceNum::NaN;
    Boolean pendingAck = gkFALSE;
    Boolean pendingRecover = gkFALSE;
    Boolean lookingForOrvendal = gkFALSE;
    unsigned removeOnAbort : 1 = 0;
    // In the name server's meta group.
    ENsNodeStatus nodeStatus = kUp;
};

// "nil", the node id and, in the name server's meta group, its status name.
TraceStream &operator<<(TraceStream &ts, const MGNodeInfo *n);

class MGGroup {
public:
    // Kept in the list of every group until destroyed; the nodes are the group's.
    MGGroup(const char *name, GroupNum number);
    virtual ~MGGroup();
    MGGroup(const MGGroup &) = delete;
    MGGroup &operator=(const MGGroup &) = delete;

    // Appends a node (owned by the group).
    MGNodeInfo *AddNode(NodeNum n, NodeIncarnation inc);

    // The first node, or in the name server's group the first up or un-down one; null
    // for none.
    virtual MGNodeInfo *groupGL();
    // One walk at a time; the name server's group skips presumed-down and potatoe nodes.
    virtual MGNodeInfo *initIterationMGNodeInfoList();
    virtual MGNodeInfo *iterateNextMGNodeInfoList();
    virtual void endIterationMGNodeInfoList() {}
    unsigned short numberOfMGNodeInfoElements() const
    {
        return static_cast<unsigned short>(nodeInfoList.numberOfElements());
    }
    int isNSGroup() const { return currentGroupToken.groupNum == 0; }
    String getName() const { return name; }

    // Every group of the daemon, in creation order.
    static MGGroup *initIteration();
    static MGGroup *iterateNext();
    static void endIteration() {}
    // Every group with its lookup type and node list, into the trace stream.
    static void DisplayAll();

    // The broadcast layer's fields (their meaning is that layer's; its caches join them
    // when their types exist).
    DomainId currentDomainId;
    GroupId currentGroupToken;
    EqualitySequence nodeInfoList;
    Boolean weAreTheGL = gkFALSE;
    Boolean groupIsInRecovery = gkFALSE;
    Boolean callMGSent = gkFALSE;
    PBContainer *pendingBroadcast = nullptr;
    int pendingAckCount = 0;
    Boolean blackBalled = gkFALSE;
    PBRebroadcastTimer *rebroadcastTimer = nullptr;
    PBPendingBroadcast *pbPendingBroadcast = nullptr;
    int ackReason = 0;
    PBInactivityTimer *inactivityTimer = nullptr;
    PBContainer *pendingMessage = nullptr;
    PBRetransmissionTimer *retransmissionTimer = nullptr;
    PBPendingType1 *pbPendingType1 = nullptr;
    int pendingRecoverCount = 0;
    PBSolicitRecoverTimer *solicitRecoverTimer = nullptr;
    PBDriveMGRecovered *driveMGRecovered = nullptr;
    PBReRecoverTimer *reRecoverTimer = nullptr;
    PBRePingTimer *rePingTimer = nullptr;
    PBLazyAck *pbLazyAck = nullptr;
    SequenceNum highWaterMark = SequenceNum::NaN;
    SequenceNum lowWaterMark = SequenceNum::NaN;
    int ring_head_node_number = 0;
    int total_num_nodes_to_be_sent = 0;
    int num_nodes_already_sent = 0;

    EMGLookupType lookupType = kOmitFailedNodes;

private:
    MGNodeInfo *walkFrom(bool first);

    String name;
    EqualitySequence::Cursor walk;
};

class MGGroupsInNode {
public:
    // The node's entry in the meta group of that number (node numbers below 4096); with
    // kOmitFailedNodes none for a node neither up nor un-down.
    static MGNodeInfo *lookup(GroupNum group, NodeNum node, EMGLookupType type);
};

// The broadcast layer's news of a meta group (recorded).
void MGIncoming(MGGroup *group, unsigned short sender, PBContainer *message);
void MGSent(MGGroup *group);
void MGAck(MGGroup *group);
void MGNack(MGGroup *group);
void MGRecovered(MGGroup *group);

#endif
