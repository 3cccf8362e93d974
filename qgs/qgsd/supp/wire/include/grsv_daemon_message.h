// One group message between the daemons of a group, and the element of its group's
// incoming and future message queues. One class serves four uses:
//  - outgoing: a protocol, a vote or the group makes it; one create operation lays the
//    payload out, once, in place, in a new broadcast-layer container of exactly its
//    length (grsv_daemon_wire.h); the group sends it; its builder deletes it;
//  - incoming: the group makes one for every container the broadcast layer hands it and
//    it joins the group's incoming queue (a payload without the whole header, or whose
//    mLength is not the payload's length, is traced, counted and never queued);
//  - a local callback message (leadership, a node's meta-group insert or delete), queued
//    like the others so that it is handled in order with them;
//  - a future message: a copy of a request for a protocol the group has not come to yet,
//    sharing the received container (it takes over the received message's reference).
// The group reads a queue when it chooses (ReadQueuedMessages): each message is taken off
// the queue, handed to the handler of its type, and deleted.
//
// What a peer sends never stops this daemon: a type it does not know, a request read off
// the leader, a non-request read on the leader, a callback type on the wire, are traced,
// counted in the group's numberSDaemonMsgDropped and dropped. What this daemon builds
// itself keeps its stops (an invalid broadcast type, a protocol type without a request
// type, an illegal combination of broadcast sections).
//
// A received message's sender is the node the broadcast layer received it from
// (PBContainer::SourceNode): a request counts only when that node serves the group and
// is the header's own; a broadcast, a priming or a refusal only when it leads the meta
// group.
//
// The leader's request handlers are grsv_leader_requests.cpp's, the refusal and priming
// handlers grsv_group_priming.cpp's, the broadcast handlers grsv_apply_bcasts.cpp's.
#ifndef GRSV_DAEMON_MESSAGE_H
#define GRSV_DAEMON_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <ostream>

#include <grsv_daemon_wire.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>

class PBContainer;
class SGroup;
class SVProtocol;

class SDaemonMessage {
public:
    enum ESDaemonMsgType : int {
        kJoinRequestMsg = 0,
        kLeaveRequestMsg = 1,
        kExpelRequestMsg = 2,
        kFailingProviderMsg = 3,
        kFailingNodeMsg = 4,
        kStateRequestMsg = 5,
        kPBMRequestMsg = 6,
        kSourceReflectionMsg = 7,
        kMergeRequestMsg = 8,
        kPrimeRequestMsg = 9,
        kVoteSubmissionMsg = 10,
        kAnnouncementRequestMsg = 11,
        kJoinRefusalMsg = 12,
        kPrimeGroupInfoMsg = 13,
        kFirstPhaseBcastMsg = 14,
        kNPhaseBcastMsg = 15,
        kApprovedBcastMsg = 16,
        kRejectedBcastMsg = 17,
        kOnePhaseBcastMsg = 18,
        kWeAreGroupLeaderMsg = 19,
        kMetaGroupInsertMsg = 20,
        kMetaGroupDeleteMsg = 21,
        kChangeAttrRequestMsg = 22,
        kVeryFirstDaemonMessage = 0,
        kFirstRequestMsg = 0,
        kLastRequestMsg = 11,
        kFirstResponseMsg = 12,
        kLastResponseMsg = 13,
        kFirstBcastMsg = 14,
        kLastProtocolBcastMsg = 18,
        kLastBcastMsg = 18,
        kLastCallbackMsg = 21,
        kLastOriginalMsgs = 21,
        kFirstDallowinMsgs = 22,
        kLastDallowinMsgs = 22,
        kVeryLastDaemonMessage = 22,
    };
    using ESuppMGinfo = ::ESuppMGinfo;
    using EVoteMsgContents = ::EVoteMsgContents;
    using ESuppBcastContents = ::ESuppBcastContents;
    using enum ::ESuppMGinfo;
    using enum ::EVoteMsgContents;
    using enum ::ESuppBcastContents;

    // An empty outgoing message, for the priming and the refusals the leader makes on
    // its own: both headers zero but for the level, no container; PrimeGroupInfo gives it
    // its type.
    explicit SDaemonMessage(SGroup *group);
    // An outgoing message of the type for the protocol: level 10, this daemon's node, the
    // token and the member's id (null: zero) in the header.
    SDaemonMessage(ESDaemonMsgType type, SGroup *group, SVProtocol *protocol, const SProtocolToken &token,
                   SVSuppMember *member);
    // A received container (a reference taken), with the protocol the group executes;
    // queued on the group's incoming queue unless its payload does not read as a message
    // (then IsRejected, and the caller deletes it).
    SDaemonMessage(SGroup *group, PBContainer *container, SVProtocol *protocol);
    // A local callback message (kWeAreGroupLeaderMsg, kMetaGroupInsertMsg,
    // kMetaGroupDeleteMsg) about node, queued on the group's incoming queue.
    SDaemonMessage(SGroup *group, ESDaemonMsgType type, unsigned short node);
    // A future copy of a received message, sharing its container (the caller then sets
    // the original's deleteContents FALSE), queued on the group's future queue.
    explicit SDaemonMessage(SDaemonMessage *original);
    SDaemonMessage(const SDaemonMessage &) = delete;
    SDaemonMessage &operator=(const SDaemonMessage &) = delete;

    // ---- the virtual operations, in slot order
    // With deleteContents, gives up the reference on the container.
    virtual ~SDaemonMessage();
    // Each create operation computes the length, makes the container, copies the header
    // into it with mLength (and mRequest) set, writes the body and returns the length; 0
    // (traced, nothing made) when the message would pass kMaxDaemonMessageBytes or its
    // arguments cannot make one.
    virtual int CreateJoinRequest(const SGroupAttributes *attributes);
    virtual int CreateExpelRequest(int count, unsigned short phases, unsigned short timeLimit, unsigned int reason,
                                   const SProviderId *targets, unsigned short deactPhase, const STSuppNames *deactFlag);
    virtual int CreateLeaveRequest(unsigned int leaveCode, unsigned short phases, unsigned short timeLimit);
    virtual int CreateFailureRequest(int count, const int *reasons, const SProviderId *failed);
    // Also kSourceReflectionMsg, with the source group's state value.
    virtual int CreateStateRequest(const SStateValue *state, unsigned short phases, unsigned short timeLimit);
    virtual int CreatePBMRequest(const SStateValue *message, unsigned short phases, unsigned short timeLimit);
    virtual int CreateChangeAttrRequest(const SGroupAttributes *attributes, unsigned short phases,
                                        unsigned short timeLimit);
    virtual int CreatePrimeRequest();
    virtual int CreateAnnouncementRequest(int result);
    // The received join request itself becomes its refusal (kProtErrBadAttributes),
    // carrying the request's token and proposer in the new layout.
    virtual int RefuseJoinRequest();
    // On an empty message: the refusal of the joiner's join with the error.
    virtual int RefuseJoinRequest(const SProviderId *joiner, const SProtocolToken *token, int error);
    // The group's information as a refusal, or as prime group information sent here:
    // broadcast without nodes, else to each node from the last to the first.
    virtual int PrimeGroupInfo(const NodeNum *nodes, int numNodes, Boolean refusal, int error);
    // Laid out, then sent to the leader, not sticky.
    virtual int CreateVoteSubmission(SVote::ESuppVoteValue vote, SVote::ESuppVoteValue defaultVote, int numVoters,
                                     const SStateValue *state, const SStateValue *message, int numFailures,
                                     const SVote::ESuppVoteValue *failureVotes, const SProviderId *failed);
    // The dummy vote (52 bytes), sent the same way.
    virtual int CreateVoteSubmission();
    // A protocol broadcast (types 14 to 18) for the protocol type, from the group and the
    // protocol: its sections in the order of their bits.
    virtual int CreateProtocolBcast(int protocolType, int contents, int protocolState, int memberCount,
                                    int announceCount, int expelFlagLength);
    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, const TraceLevel &level);
    virtual void WriteMessageType(TraceStream &ts);
    virtual void WriteContentFlag(TraceStream &ts, int contents);
    virtual void WriteMessageRequest(TraceStream &ts);
    virtual void WriteRejectSummaryCode(TraceStream &ts, int summaryCode);
    // Takes the message off the head of its queue, hands it to its handler, and returns
    // the message that followed it; the caller deletes this one.
    virtual SDaemonMessage *ReadMessage(Boolean meGL, Boolean future);
    virtual SVProtocol *FindAndClearUnsentProtocol(const SProviderId *id, int type, int handling);

    // ---- routing
    // Sets or clears kSuppMsgGoingToGL in the header and in the payload.
    void MessageToGL(Boolean toGL);
    // Marks the message a broadcast of type 2, 3 or 4 (the three type bits cleared
    // first); any other type stops the daemon.
    void MessageBcastType(int bcastType);
    static Boolean IsMessageToGL(const PBContainer *container);
    // The container's payload length (0 without one), and the container.
    unsigned MessageLength() const;
    PBContainer *MessageContainer() const { return container; }
    // The request type a protocol broadcast carries for the protocol type; any other
    // type stops the daemon.
    static unsigned short SetRequest(int protocolType);

    // ---- queues
    // Reads the queue whose head is message (the future queue with future); the number
    // read. Each message is routed by whether the group leads it when it is taken off.
    static int ReadQueuedMessages(SDaemonMessage *message, Boolean meBeGL, Boolean future);
    void AppendIncomingMessage();
    SDaemonMessage *RemoveIncomingMessage();
    void AppendIncomingFutureMessage();
    SDaemonMessage *RemoveIncomingFutureMessage();
    void AppendMessage(SDaemonMessage *next) { nextQueued = next; }
    // The leader's handling of a prime request: one more outstanding, nothing sent.
    void HandlePrimeGroupRequest();
    // This daemon cannot vote on the received broadcast: a dummy vote for its protocol.
    void SubmitDummyVote();
    SVSuppMember *FindLocalProtocol(const SProviderId *id, int type, int inError, int errCode);
    SVSuppMember *FindLocalFailureProtocol(const SProviderId *id, int reason, int type);

    // ---- trace
    static const char *GetMessageTypeStr(int type);

    // ---- the handlers
    // The checks the five proposal requests share: TRUE to go on, with the request's
    // token and proposer's id (new objects, the caller's whatever the result), the
    // proposer and the phases and time limit; FALSE when it was held in the future queue
    // or dropped.
    Boolean HandleTransientData(SProviderId **provId, SProvider **provider, SProtocolToken **protTok,
                                unsigned short *phases, unsigned short *timeLimit);
    void HandleJoinRequest();
    void HandleLeaveRequest();
    void HandleExpelRequest();
    void HandleFailureRequest();
    void HandleChangeStateRequest();
    void HandlePBMRequest();
    void HandleSourceReflRequest();
    void HandleMergeRequest();
    void HandleVoteSubmission();
    void HandleAnnouncementRequest();
    void HandleChangeAttrRequest();
    // The leader's refusal of this daemon's join: its sent join ends with the reason.
    void HandleOurJoinWasRefusedHowRude();
    // The leader's group information (with refusal, the part of a refusal that primes).
    void HandlePrimeTheGroup(Boolean refusal);
    // ---- the protocol broadcasts off the leader (grsv_apply_bcasts.cpp)
    // Types 14 to 18: counted only from the meta group's leader, read whole first; a
    // broadcast applied runs the group's executing protocol.
    void HandleProtocolBroadcasts();
    // Each TRUE when applied (the queue then executes); FALSE when the group waits for
    // priming or the broadcast was dropped and counted (a copy it made is ended).
    Boolean HandleFirstPhaseBroadcast(Boolean nPhase);
    Boolean HandleNPhaseBroadcast();
    Boolean HandleApprovalBroadcast();
    Boolean HandleRejectionBroadcast();
    Boolean HandleOnePhaseBroadcast();
    // The fixed part into the message's protocol, made first with create (by the
    // broadcast's mRequest): the offset of the first section, *contents the sections,
    // *proposerId the proposer's id; 0 when no protocol is made for the mRequest.
    size_t UpdateProtocol(Boolean create, uint32_t *contents, SProviderId *proposerId);
    // Each section into the message's protocol (and the group): read at its offset at,
    // the offset of the next section returned; 0 when it does not read.
    size_t UpdateProtocolMembership(size_t at, const SProviderId *proposerId, Boolean *proposerFound);
    size_t UpdateProtocolStateValue(size_t at);
    size_t UpdateProtocolPBM(size_t at);
    size_t UpdateProtocolSourceState(size_t at);
    size_t UpdateProtocolExpel(size_t at);
    size_t UpdateProtocolLeave(size_t at);
    size_t UpdateProtocolFailures(size_t at);
    size_t UpdateProtocolResponsiveness(size_t at);
    size_t UpdateProtocolTimeOut(size_t at);
    size_t UpdateProtocolAttributes(size_t at);

    // ---- what the handlers and tests read
    ESDaemonMsgType GetType() const { return type; }
    SGroup *GetGroup() const { return myGroup; }
    SVProtocol *GetProtocol() const { return protocol; }
    // The payload and its length (null and 0 without a container).
    const uint8_t *Payload() const;
    // A received payload that did not read as a message: never queued.
    Boolean IsRejected() const { return rejected; }
    // Traces why (when given) at level 2 with the message (label 9), counts the drop in
    // the group.
    void Drop(const char *why);
    // The node the broadcast layer received the message from; kNoSourceNode for one
    // made here.
    NodeNum SourceNode() const;
    // The sending node the header names, of either layout.
    NodeNum HeaderNode() const { return msgLevel == kSuppOldLayoutLevel ? msgHdr1.mNode : msgHdr2.mNode; }
    // A request the leader may read: its sender serves the group and is the node the
    // header names; otherwise dropped and counted (FALSE).
    Boolean RequestFromItsSender();
    // A broadcast, priming or refusal counts only from the meta group's leader, and never
    // at the leader itself.
    bool FromTheMetaGroupLeader() const;
    // The most requests a group holds for the protocol after the running one.
    static constexpr int kMaxFutureMessages = 1024;

    static long numberOfSDaemonMessagesConstructed;
    static long numberOfSDaemonMessagesDestructed;

    // ---- the fields, in declared order
    ESDaemonMsgType type;
    SGroup *myGroup;           // not owned
    SDaemonMessage *nextQueued; // in the queue that holds this one
    SVProtocol *protocol;      // not owned
    uint16_t msgLevel;         // 10 for this daemon's; a received header's, 0 taken as 1
    SRequestHeader1 msgHdr1;   // a received old-layout header
    SRequestHeader2 msgHdr2;   // an outgoing header, or a received new-layout one
    PBContainer *container;
    // The payload, seen as an old-layout and as a new-layout header (read and written
    // through the wire layer, field by field); requestHeader2 null for an old-layout one.
    uint8_t *requestHeader1;
    uint8_t *requestHeader2;
    NodeNum affectedNode;
    Boolean deleteContents;

private:
    // A new zero-filled container of length payload bytes, the header copied in with
    // that mLength and the request type.
    uint8_t *makeContainer(size_t length, uint16_t request);
    // The header as the wire layer's record.
    SWireHeader wireHeader() const;
    int traceTooLong(const char *what, size_t wanted);
    Boolean rejected = gkFALSE;
};

TraceStream &operator<<(TraceStream &ts, SDaemonMessage &message);
std::ostream &operator<<(std::ostream &os, SDaemonMessage &message);

#endif
