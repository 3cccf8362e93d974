// The base of every group protocol of grsvd. A protocol is one proposed change of one
// group. A daemon builds it (from a client's request or by itself), its group's protocol
// queue keeps it, ships it to the group leader (SendToGL) and, on the leader, executes it
// in turn: Execute approves a one-phase protocol at once and starts the first phase of an
// N-phase one (Continuing); each decided step is broadcast to every daemon of the group,
// which runs it in ExecutePostBroadcast (with at most one valid node the leader runs it at
// once). An approval or a rejection completes the protocol everywhere and gives the group
// the protocol's token.
//
// The leader alone decides: Approved off the leader is an internal error; Rejected and
// Continuing there only trace. A protocol owns its daemon message, notification, client
// request, state values, provider message and time-out announcement; it refers to its
// group, its proposer and the container of its sticky submission (on which it keeps a
// reference, so that cancelling it never follows a freed container).
//
// Broadcasts and notifications are built in grsv_protocol_broadcast.cpp.
#ifndef GRSV_PROTOCOL_H
#define GRSV_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include <ostream>
#include <vector>

#include <grsv_protocol_token.h>
#include <grsv_values.h>
#include <grsv_vote.h>

class PBContainer;
class SAnnouncementProtocol;
class SDaemonMessage;
class SGroup;
class SGroupAttributes;
class SProvider;
class SProviderId;
class SStateValue;
class SSuppContainer;
class SSuppNotice;
class STSuppNames;
class SVSuppMember;

// Why a provider failed (a bit set).
enum ESuppFailureReasons : int {
    kSuppFailureNone = 0,
    kSuppFailureVoluntary = 1,
    kSuppFailureExpulsion = 2,
    kSuppFailureTimeLimit = 4,
    kSuppFailureResponsiveness = 8,
    kSuppFailureProcess = 16,
    kSuppFailureSourceProcess = 32,
    kSuppFailureNodeGone = 64,
    kSuppFailureAdapterGone = 128,
    kSuppFailureDeactBadExit = 256,
    kSuppFailureDeactTimeLimit = 512,
    kSuppFailureProviderGoodbye = 1024,
    kSuppFailureAdapterRemoved = 2048,
};

// The kinds of protocol; the ...Cases values and the two bounds only mark ranges.
enum ESVProtocolType : int {
    kProtFirstProtocolType = -1,
    kProtFailureLeave = 0,
    kProtCastOut = 1,
    kProtFailureCases = 2,
    kProtMerge = 3,
    kProtMergeCases = 4,
    kProtSourceStateReflection = 5,
    kProtReflectionCases = 6,
    kProtJoin = 7,
    kProtJoinCases = 8,
    kProtExpel = 9,
    kProtLeave = 10,
    kProtLeaveCases = 11,
    kProtGroupAttributesChange = 12,
    kProtAttributesCases = 13,
    kProtStateValueChange = 14,
    kProtProviderMessage = 15,
    kProtStateCases = 16,
    kProtInternalOnly = 17,
    kProtSubscribe = 18,
    kProtGroupInfoRequest = 19,
    kProtVotingTimeLimit = 20,
    kProtResponsiveness = 21,
    kProtLastProtocolType = 22,
};

// Why a protocol cannot run; the client sees it as a delayed error (SetDelayedError).
enum ESVProtocolErrors : int {
    kProtErrNoError = 0,
    kProtErrNoGroup = 1,
    kProtErrBadAttributes = 2,
    kProtErrDuplicateInstance = 3,
    kProtErrOldSequence = 4,
    kProtErrNoSourceProvider = 5,
    kProtErrHasPendingProtocol = 6,
    kProtErrMismatchedIDs = 7,
    kProtErrInvalidGroup = 8,
    kProtErrJoinerDied = 9,
    kProtErrNoProvider = 10,
    kProtErrNotSupported = 11,
    kProtErrNameTooLong = 12,
    kProtErrBackLevelProviders = 13,
};

// A protocol's state word (a bit set).
enum ESVProtocolState : uint32_t {
    kPrStatFirstProtocolState = 0,
    kPrStatUnsubmitted = 0x1,
    kPrStatSubmitted = 0x2,
    kPrStatExecuting = 0x10,
    kPrStatContinuing = 0x100,
    kPrStatExecutingPostBroadcast = 0x200,
    kPrStatExecutingNeedsVotes = 0x400,
    kPrStatExecutingVoteSubmitted = 0x800,
    kPrStatProvidersLost = 0x1000,
    kPrStatApproved = 0x10000,
    kPrStatRejected = 0x20000,
    kPrStatCompleted = 0x40000,
    kPrStatInError = 0x80000,
    kPrStatLastProtocolState = 0x80000,
};

// The number of phases of a protocol that has none yet (a client request leaves them to
// the group's attributes).
constexpr unsigned short kSuppNoPhases = 0xFFFF;

// The step by which a protocol's array of changing members grows.
constexpr int kChangingMembersBaseSlots = 32;

// The lowest client level of every provider, and the lowest code level, at which a
// rejection's broadcast carries the proposed state value and provider message.
constexpr unsigned short ourSuppPBMOnRejectLevel = 5;

// An index into, or a count of, a protocol's changing members.
typedef int32_t SVSuppIndex;

class SVProtocol : public GSTopObject {
public:
    using ESVProtocolType = ::ESVProtocolType;
    using ESVProtocolErrors = ::ESVProtocolErrors;
    using ESuppFailureReasons = ::ESuppFailureReasons;
    using enum ::ESVProtocolState;
    static constexpr unsigned short kSuppNoPhases = ::kSuppNoPhases;

    // Type, group (may be null), proposer (may be null) and the client request that
    // proposed the protocol (may be null; taken over). The token is the group's current
    // one, the wild card without a group.
    SVProtocol(ESVProtocolType type, SGroup *group, SVSuppMember *proposer, SSuppContainer *request);
    SVProtocol(const SVProtocol &) = delete;
    SVProtocol &operator=(const SVProtocol &) = delete;

    // ---- the virtual operations, in slot order
    // Frees what it owns; a sticky submission still held leaves the broadcast layer's
    // resend cache first.
    virtual ~SVProtocol();
    virtual void Execute();
    virtual void ExecutePostBroadcast();
    virtual void SendToGL(Boolean sticky);
    // (The vote: grsv_vote_tally.cpp.) A local provider's vote; a daemon's vote at the
    // leader (a node's second vote, or one of a node not asked, is dropped); the leader's
    // tally once the node's vote is in.
    virtual void RegisterVoteValue(const SVote &vote);
    virtual void RegisterVoteValue(NodeNum node, const SVote &vote);
    virtual void TallyUpVotes(NodeNum votingNode);
    // A local provider's vote value (a failure value: its failure), with the state value
    // and provider message it proposes (taken over), as one provider's vote.
    virtual void RegisterVoteValue(SVSuppMember *voter, SVote::ESuppVoteValue vote, SStateValue *proposedState,
                                   SStateValue *providerMessage);
    virtual void SetGroup(SGroup *group);
    virtual void SetState(uint32_t newState);
    // Both return the new state.
    virtual uint32_t OrState(uint32_t bits);
    virtual uint32_t AndState(uint32_t mask);
    virtual Boolean IsProtocolValid();
    virtual ESVProtocolErrors GetErrorCondition() const;
    // Also marks the protocol in error.
    virtual void SetErrorCondition(ESVProtocolErrors error);
    virtual void ProtocolIsInvalid();
    // The client's return code in ProtocolIsInvalid's delayed error: SetDelayedError of the
    // error condition, unless the protocol knows a closer one.
    virtual int DelayedErrorCode() const;
    virtual void DisownProtocol();
    virtual ESVProtocolType GetType() const;
    virtual uint32_t GetState() const;
    virtual Boolean IsProtocolCompleted() const;
    virtual Boolean IsProtocolApprovedOrRejected() const;
    virtual Boolean IsProtocolApproved() const;
    virtual Boolean IsProtocolRejected() const;
    virtual Boolean IsProtocolTransient() const;
    virtual Boolean WasVoteSubmitted() const;
    virtual void NodeFailedProvidersLost(NodeNum node);
    // The Set... of values take them over.
    virtual void SetPropStateValue(SStateValue *value);
    virtual void SetSourceStateValue(SStateValue *value);
    virtual void SetPBM(SStateValue *message);
    virtual void SetProposer(SVSuppMember *proposer);
    // The token, and the collected vote's copy of it.
    virtual void SetProtocolToken(const SProtocolToken &token);
    // The level grows by levelStep (the collected vote's copy too).
    virtual void StepProtocolToken(int levelStep);
    // Sequence + sequenceStep, level + levelStep; the collected vote keeps its copy.
    virtual void CommitProtocolToken(int levelStep, unsigned short sequenceStep);
    // The group's token becomes the given one.
    virtual void CommitGroupProtocolToken(const SProtocolToken &token);
    virtual void SetDefaultVote(SVote::ESuppVoteValue vote);
    virtual void SetSummaryCode(uint32_t code);
    virtual void SetTimeLimit(uint16_t seconds);
    virtual void SetNumPhases(uint16_t phases);
    virtual void SetThisPhase(uint16_t phase);
    // Guards: every protocol with changing members overrides them. The new number of
    // changing members.
    virtual int AppendChangingMember(SProvider *provider);
    virtual int AppendChangingMember(SProvider *provider, ESuppFailureReasons reason);
    virtual int NumChangingMembers() const;
    virtual int NumDeconfiguredMembers() const;
    virtual int NumDiedMembers() const;
    virtual SGroup *GetGroup() const;
    virtual SVSuppMember *GetProposer() const;
    // The caller makes sure there is a proposer (null without one).
    virtual const SProviderId *GetProposerId() const;
    // The value proposed in this step (null and 0 when none).
    virtual SStateValue *GetStateValue() const;
    virtual int GetStateLength() const;
    virtual SStateValue *GetSourceStateValue() const;
    virtual int GetSourceStateLength() const;
    virtual SStateValue *GetPBM() const;
    virtual int GetPBMLength() const;
    virtual SVote::ESuppVoteValue GetDefaultVote() const;
    virtual uint32_t GetSummaryCode() const;
    virtual uint16_t GetTimeLimit() const;
    virtual const SProtocolToken &GetProtocolToken() const;
    virtual uint16_t GetNumPhases() const;
    virtual uint16_t GetThisPhase() const;
    // Whether a notification carries the group's lowest levels unasked; the levels (16-bit
    // slots).
    virtual Boolean SendLowestGroupInfo() const;
    virtual void StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel);
    virtual int GetLowestClientLevel();
    virtual int GetLowestSuppLevel();
    // Trace only in the base (an expel overrides them).
    virtual void SetExpelFlag(STSuppNames *flag);
    virtual STSuppNames *GetExpelFlag() const;
    virtual void SetExpelPhase(uint16_t phase);
    virtual uint16_t GetExpelPhase() const;
    // Guards (an attribute change overrides them).
    virtual void SetProposedGroupAttributes(SGroupAttributes *attributes);
    virtual SGroupAttributes *GetProposedGroupAttributes() const;

    // (The broadcast and notification sections: grsv_protocol_broadcast.cpp.) Each writes
    // one block at position and returns the position after it; the builder sized the
    // buffer for the counts it passes. countWidth is 0, 1, 2 or 4 (StoreIntegerCount);
    // external picks the client id form (4 bytes) over the daemon form (8). The base
    // writes the group's current providers and state value, the values it holds, and
    // stops the daemon for a section it never asks for.
    virtual uint8_t *FillCurrProviders(int count, int countWidth, uint8_t *position, Boolean external);
    virtual uint8_t *FillCurrStateInfo(int countWidth, uint8_t *position);
    virtual uint8_t *FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external);
    virtual uint8_t *FillAnnouncementInfo(int count, int countWidth, uint8_t *position, Boolean external);
    // Daemon-message form: the count, then per entry reason, leave code and id.
    virtual uint8_t *FillLeaveInfo(int count, int countWidth, int reasonWidth, int codeWidth, int idWidth,
                                   uint8_t *position);
    // Notification form.
    virtual uint8_t *FillLeaveInfo(int count, uint8_t *position);
    virtual uint8_t *FillExpelInfo(int phaseWidth, int flagLengthWidth, int countWidth, uint8_t *position,
                                   Boolean external);
    // The value (its length in countWidth bytes, then its bytes) when held; else nothing.
    virtual uint8_t *FillPropStateInfo(int countWidth, uint8_t *position);
    virtual uint8_t *FillSourceStateInfo(int countWidth, uint8_t *position);
    virtual uint8_t *FillPBMInfo(int countWidth, uint8_t *position);
    // count entries of entryLength bytes each, entry i at position + i * entryLength.
    virtual void FillAliasInfo(uint8_t *position, int count, int entryLength);
    virtual int FlattenSize() const;
    virtual uint8_t *FillAttributeInfo(uint8_t *position);

    // The group's local providers, providers and members.
    virtual int NumberLocalVoters();
    virtual int NumberLocalProviders();
    virtual int NumberLocalsToBeNotified();
    virtual Boolean MyFailureProtocol(const SProviderId *provider);
    // (grsv_vote_tally.cpp.)
    virtual void SendVoteToGL();
    // The vote submitted went to a leader that left: it goes once more, to the new one.
    void ResubmitVoteToGL();

    virtual void WriteData(TraceStream &ts);
    // WriteData at the level; the stream's level is restored afterwards.
    virtual void WriteDataLevel(TraceStream &ts, int level);
    virtual void WriteProtocolType(TraceStream &ts);
    virtual void WriteProtocolState(TraceStream &ts);
    virtual void WriteProtocolError(TraceStream &ts);
    virtual void WriteChangingIDs(TraceStream &ts, int level);
    // (The voting-data displays: grsv_vote_tally.cpp.) _long not 0 adds the details; the
    // global ones write only on the leader.
    virtual void WriteCanonicalLocalVotingData(int _long, TraceStream &ts);
    virtual void WriteCanonicalGlobalVotingData(int _long, TraceStream &ts);
    virtual void WriteCanonicalLocalProviderVotingData(TraceStream &ts);
    virtual void WriteLocalVotingData(int _long, TraceStream &ts);
    virtual void WriteGlobalVotingData(int _long, TraceStream &ts);
    virtual void WriteLocalProviderVotingData(TraceStream &ts);

    // Leader only: the outcome set, the token committed, the step broadcast (or, with at
    // most one valid node, run at once).
    virtual void Approved();
    virtual void Rejected();
    virtual void Continuing();
    virtual void ApprovedPostBroadcast();
    virtual void RejectedPostBroadcast();
    virtual void ContinuingPostBroadcast();
    // (grsv_protocol_broadcast.cpp.) The builders return the built message's or
    // notification's length in bytes (0: none).
    virtual void SendProtocolBroadcast();
    virtual void SendLocalNotification();
    virtual int BuildBroadcast();
    virtual int BuildNotification();
    // Guard: every protocol that is shipped builds its own request.
    virtual int BuildMessage();
    // The request type its notifications carry.
    virtual int ProtocolNotificationType() const;
    virtual uint32_t OnePhaseSummaryCode() const;

    // ---- class operations and the rest
    // The token of a protocol built without a group, and of a dummy vote.
    static const SProtocolToken fkWildCardProtocolToken;
    static long numberOfSVProtocolsConstructed;
    static long numberOfSVProtocolsDestructed;
    // "FailureLeave", ... ("Unknown protocol type!" for the markers and anything else).
    static const char *GetProtocolTypeStr(int type);
    // "No error", ... ("Unknown error code!" for anything else).
    static const char *GetProtocolErrorStr(int error);
    // The client return code of a protocol error (an unknown one is traced and gives
    // GR_SV_NOT_OK).
    static int SetDelayedError(ESVProtocolErrors error);
    // The client's leave reason for a failure reason.
    static int GetUserLeaveReason(ESuppFailureReasons reason);
    // "Protocol type", the type, "not yet supported.  Please try again later.".
    static void NotHereYet(int type);
    void SetTimeOutProtocol(SAnnouncementProtocol *announcement);
    SAnnouncementProtocol *GetTimeOutProtocol() const { return timeOutProtocol; }

protected:
    // Stops the daemon: a base operation reached that the class must override.
    [[noreturn]] void guard(const char *text, const char *condition);
    // The step goes out: broadcast, or, with at most one valid node, run at once.
    void stepGoesOut();

    // ---- the fields, in declared order
    ESVProtocolType type;
    uint32_t state;
    ESVProtocolErrors errorCondition;
    SProtocolToken protocolToken;
    SGroup *myGroup;        // not owned
    SVSuppMember *proposer; // not owned
    uint16_t numPhases;     // 1 one-phase, 2 N-phase, kSuppNoPhases until set
    uint16_t thisPhase;
    uint32_t summaryCode; // gr_sv_summary_code_t bits
    uint16_t timeLimit;   // seconds
    SVote::ESuppVoteValue currentDefaultVote;
    Boolean failuresDuringProtocol;

public:
    int localVotesNeeded;

protected:
    SVote votingResults; // this daemon's collected vote of the phase
    Boolean failuresVoted;
    Boolean newStateValue;  // a state value was proposed in this step
    Boolean haveStateValue; // proposedStateValue is held
    SStateValue *proposedStateValue;
    Boolean haveSourceStateValue;
    SStateValue *sourceStateValue;
    Boolean havePBM;
    SStateValue *providerMessage;
    SSuppContainer *originalSuppMessage; // owned; null when the daemon proposed it
    int daemonMessageSize;
    SDaemonMessage *daemonMessage;
    PBContainer *stickyContainer; // one reference held while the submission is sticky
    SSuppNotice *suppNotice;
    SAnnouncementProtocol *timeOutProtocol;

    // ---- the interim layers' own, until the vote and the broadcasts land
    // The notification fields and what-changed bits of the state value and provider
    // message an N-phase phase carries; and, at approval, the proposed or ongoing state
    // value turned the updated one.
    void AddPhaseValueFields(uint32_t *fields, uint32_t *changed) const;
    void AddApprovedValueFields(uint32_t *fields, uint32_t *changed) const;
    // An approved membership protocol's: the membership updated, not proposed, with the
    // current providers, and the state value as AddApprovedValueFields has it.
    void AddApprovedMembershipFields(uint32_t *fields, uint32_t *changed) const;
    // The source group's state value reflected, when the protocol holds one.
    void AddSourceStateFields(uint32_t *fields, uint32_t *changed) const;
    // A membership protocol's notice type (ESSuppNoticeTypes) by its state, with what the
    // outcome adds: approved as AddApprovedMembershipFields; rejected, the membership
    // updated with the current providers when the rejection was explicit, else rejected;
    // running, ongoing. False in any other state.
    bool AddMembershipOutcomeFields(uint32_t *fields, uint32_t *changed, int *noticeType) const;

public:
    // Leader: the nodes that still owe a vote.
    int NumNodesNeedingToVote() const;
};

// WriteData, to the trace stream (the ostream form writes to the daemon's trace stream).
TraceStream &operator<<(TraceStream &ts, SVProtocol &protocol);
std::ostream &operator<<(std::ostream &os, SVProtocol &protocol);
// The type's trace name.
TraceStream &operator<<(TraceStream &ts, ESVProtocolType type);
// "reason[0x" the bits in hexadecimal "]".
TraceStream &operator<<(TraceStream &ts, ESuppFailureReasons reason);

#endif
