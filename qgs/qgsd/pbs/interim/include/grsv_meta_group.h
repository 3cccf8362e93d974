// Interim: the meta groups as the broadcast layer uses them (a group record with the
// layer's per-group fields, its node list whose first node leads, the walks and the
// per-node lookup) and recorders of the layer's news, until the daemon's own stand-ins
// of the meta groups are in the tree; this folder then goes.
#ifndef GRSV_META_GROUP_H
#define GRSV_META_GROUP_H

#include <string>
#include <vector>

#include <grsv_containers.h>
#include <grsv_values.h>

#include <pbs_caches.h>
#include <pbs_container.h>

// The group holds only pointers to these classes, so their names are enough here; code that
// deletes or calls through one needs the full class.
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

extern NodeId gMyNodeId;

enum ENsNodeStatus : int { kUp = 0, kPresumedDown = 1, kUnDown = 2, kPotatoe = 3 };
enum EMGLookupType : int { kOmitFailedNodes = 0, kIncludeFailedNodes = 1 };

class MGNodeInfo : public NodeId {
public:
    MGNodeInfo(NodeNum n, NodeIncarnation inc) : NodeId(n, inc) {}
    SequenceNum highWaterMark = SequenceNum::NaN;
    SequenceNum lastType1 = SequenceNum::NaN;
    Boolean pendingAck = gkFALSE;
    Boolean pendingRecover = gkFALSE;
    Boolean lookingForOrvendal = gkFALSE;
    // A default value on a bit-field needs C++20.
    unsigned removeOnAbort : 1 = 0;
    ENsNodeStatus nodeStatus = kUp;
};

TraceStream &operator<<(TraceStream &ts, const MGNodeInfo *n);

class MGGroup {
public:
    MGGroup(const char *name, GroupNum number);
    virtual ~MGGroup();
    // A copy would share the tracking objects, which each point back to one group only.
    MGGroup(const MGGroup &) = delete;
    MGGroup &operator=(const MGGroup &) = delete;

    // Order of calls matters, since the first entry leads: after adding nodes 5, 3 and 7,
    // groupGL() gives 5, not the lowest number. Check the result, as a refused append deletes the
    // entry and returns null.
    MGNodeInfo *AddNode(NodeNum n, NodeIncarnation inc);
    virtual MGNodeInfo *groupGL();
    virtual MGNodeInfo *initIterationMGNodeInfoList();
    virtual MGNodeInfo *iterateNextMGNodeInfoList();
    virtual void endIterationMGNodeInfoList() {}
    unsigned short numberOfMGNodeInfoElements() const
    {
        return static_cast<unsigned short>(nodeInfoList.numberOfElements());
    }
    // Group number 0 marks the name server's group; ~MGGroup skips the per-node table of inserted
    // groups for it.
    int isNSGroup() const { return currentGroupToken.groupNum == 0; }
    String getName() const { return name; }

    static MGGroup *initIteration();
    static MGGroup *iterateNext();
    // Callers must still end each walk, even one they leave early: MGGroupList asserts when a walk
    // starts while another is open.
    static void endIteration() {}

    DomainId currentDomainId;
    GroupId currentGroupToken;
    // Elements are cast to MGNodeInfo without a check, so nothing else may be put in.
    EqualitySequence nodeInfoList;
    Boolean weAreTheGL = gkFALSE;
    Boolean groupIsInRecovery = gkFALSE;
    Boolean callMGSent = gkFALSE;
    PBContainer *pendingBroadcast = nullptr;
    int pendingAckCount = 0;
    Boolean blackBalled = gkFALSE;
    PBRebroadcastTimer *rebroadcastTimer = nullptr;
    // The tracking object, whereas pendingBroadcast is a container. It destroys itself once the
    // outcome is known, so read this field afresh after a dispatcher pass, and build a new one
    // only while it is null.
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
    // ~MGGroup clears this before it deletes the job, through the DelayedJob base.
    PBLazyAck *pbLazyAck = nullptr;
    SequenceNum highWaterMark = SequenceNum::NaN;
    SequenceNum lowWaterMark = SequenceNum::NaN;
    PBMessageCache recoveryCache;
    PBMessageCache futureMessages;
    int ring_head_node_number = 0;
    int total_num_nodes_to_be_sent = 0;
    int num_nodes_already_sent = 0;

private:
    MGNodeInfo *walkFrom(bool first);

    // The group list finds and removes groups by this text, so it must not change while the group
    // is listed.
    String name;
    EqualitySequence::Cursor walk;
};

class MGGroupsInNode {
public:
    static MGNodeInfo *lookup(GroupNum group, NodeNum node, EMGLookupType type);
};

void MGIncoming(MGGroup *group, unsigned short sender, PBContainer *message);
// Follows a failed multicast as well as a successful one, so it does not prove delivery.
void MGSent(MGGroup *group);
void MGAck(MGGroup *group);
void MGNack(MGGroup *group);
void MGRecovered(MGGroup *group);

// What the recorders were told, in order: "MGSent(<group name>)", ...
std::vector<std::string> &grsv_standin_calls();

#endif
