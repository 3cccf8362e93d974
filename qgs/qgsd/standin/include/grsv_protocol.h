// The protocol base, the protocol token and the vote of grsvd's group protocols, as the
// join, attribute-change, announcement, failure and expel protocols use them (stand-ins:
// the protocol layer replaces them with the same names). A protocol runs at the group
// leader one at a time per group; every daemon merges its local votes into one vote that
// the leader tallies, and a time limit that runs out votes the protocol's default.
#ifndef GRSV_PROTOCOL_H
#define GRSV_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include <grsv_protocol_token.h>
#include <grsv_values.h>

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

enum ESVProtocolType : int {
    kProtFailureLeave = 0,
    kProtCastOut = 1,
    kProtMerge = 3,
    kProtSourceStateReflection = 5,
    kProtJoin = 7,
    kProtExpel = 9,
    kProtLeave = 10,
    kProtGroupAttributesChange = 12,
    kProtStateValueChange = 14,
    kProtProviderMessage = 15,
    kProtInternalOnly = 17,
    kProtSubscribe = 18,
    kProtGroupInfoRequest = 19,
    kProtVotingTimeLimit = 20,
    kProtResponsiveness = 21,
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
};

// The number of phases of a client request that leaves them to the group's attributes.
constexpr unsigned short kSuppNoPhases = 0xFFFF;

// The step by which a protocol's array of changing members grows.
constexpr int kChangingMembersBaseSlots = 32;

// An index into, or a count of, a protocol's changing members.
typedef int32_t SVSuppIndex;

// One daemon's vote on the leader's protocol: the local providers' votes merged into one,
// with the providers whose vote was a failure. The leader keeps one per voting daemon.
class SVote : public GSTopObject {
public:
    enum ESuppVoteValue : int {
        kSuppVoteFailureHandled = -15,
        kSuppVoteAlreadySaidGoodbye = -13,
        kSuppVoteAlreadyFailed = -12,
        kSuppVoteDeactTimeLimit = -10,
        kSuppVoteTimeLimit = -8,
        kSuppVoteDeactBadExit = -7,
        kSuppVoteLiveness = -6,
        kSuppVoteSaidGoodbye = -5,
        kSuppVoteSourceGone = -4,
        kSuppVoteProcessGone = -3,
        kSuppVoteNodeGone = -2,
        kSuppVoteFailures = -1,
        kSuppVoteNoneGiven = 0,
        kSuppVoteApprove = 1,
        kSuppVoteContinue = 2,
        kSuppVoteReject = 3,
    };

    SVote() : GSTopObject("SVote") {}

    // Folds one vote into this one: a failure is kept (with its provider, when given) and
    // counts as the default vote; then reject wins over continue, continue over approve,
    // and any given vote over none.
    void Merge(ESuppVoteValue vote, ESuppVoteValue defaultVote, const SProviderId *provider = nullptr);
    void Merge(const SVote &other);
    // The decision of the merged vote: approve, continue or reject (none given counts as
    // default).
    ESuppVoteValue Decision(ESuppVoteValue defaultVote) const;
    Boolean HasTimeLimitFailures() const;
    // The wire form of a merged vote: i32 value, i32 strongest given, i32 defaulted, i32
    // failure count, then per failure i32 vote and the 8-byte daemon id (sender's byte
    // order).
    size_t FlattenSize() const;
    uint8_t *Flatten(uint8_t *out) const;
    // False when the bytes do not hold a whole vote.
    static bool Read(const uint8_t *in, size_t length, SVote *out);

    struct Failure {
        ESuppVoteValue vote;
        NodeNum node;
        uint16_t instance;
    };
    ESuppVoteValue value = kSuppVoteNoneGiven;         // the decision so far, defaults included
    ESuppVoteValue explicitValue = kSuppVoteNoneGiven; // the strongest vote actually given
    Boolean defaulted = 0; // some voter took the default (silent, failed, timed out)
    std::vector<Failure> failures;

    // Moves every provider whose vote failed by time limit (kSuppVoteTimeLimit) from this
    // vote's failures into the announcement, with reason kSuppFailureTimeLimit.
    void ReportTimeLimits(SAnnouncementProtocol *announcement);
};

// The base of every group protocol. The leader drives it (Execute, the tally, Approved,
// Rejected, Continuing and their broadcasts); every daemon runs ExecutePostBroadcast on
// each broadcast of it. Derived protocols override the steps named virtual below, in this
// slot order. Not copyable; owns its daemon message, notification, sticky container, state
// values, client request and time-out announcement.
class SVProtocol : public GSTopObject {
public:
    // type, and each of group, proposer and client request may be null.
    SVProtocol(ESVProtocolType type, SGroup *group, SVSuppMember *proposer, SSuppContainer *request);
    SVProtocol(const SVProtocol &) = delete;
    SVProtocol &operator=(const SVProtocol &) = delete;

    // A still-held sticky container has the group cancel its sticky submit; a failed
    // cancel is fatal ("0 == _stickyRC").
    virtual ~SVProtocol();
    virtual void Execute();
    virtual void ExecutePostBroadcast();
    virtual void SendToGL(Boolean sticky);
    // A local provider's vote (with the state value and provider message it proposes),
    // and a daemon's merged vote arriving at the leader.
    virtual void RegisterVoteValue(SVSuppMember *voter, SVote::ESuppVoteValue vote, SStateValue *proposedState,
                                   SStateValue *providerMessage);
    virtual void RegisterVoteValue(NodeNum node, const SVote &merged);
    virtual void TallyUpVotes();
    virtual void SetGroup(SGroup *group);
    virtual void SetState(uint32_t newState);
    virtual void OrState(uint32_t bits);
    virtual void AndState(uint32_t bits);
    virtual Boolean IsProtocolValid();
    virtual ESVProtocolErrors GetErrorCondition() const;
    virtual void SetErrorCondition(ESVProtocolErrors error);
    virtual void ProtocolIsInvalid();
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
    // Sets the proposer (a join also its requester).
    virtual void SetProposer(SVSuppMember *proposer);
    virtual void SetProtocolToken(const SProtocolToken &token);
    virtual void StepProtocolToken();
    virtual void CommitProtocolToken();
    virtual void CommitGroupProtocolToken();
    virtual void SetDefaultVote(SVote::ESuppVoteValue vote);
    virtual void SetSummaryCode(uint32_t code);
    virtual void SetTimeLimit(uint16_t seconds);
    virtual void SetNumPhases(uint16_t phases);
    virtual void SetThisPhase(uint16_t phase);
    // The new number of changing members; the failed-provider form's return is
    // protocol-specific (a join's is 0).
    virtual int AppendChangingMember(SProvider *provider);
    virtual int AppendChangingMember(SProvider *provider, ESuppFailureReasons reason);
    virtual int NumChangingMembers() const;
    virtual int NumDeconfiguredMembers() const;
    virtual int NumDiedMembers() const;
    virtual SGroup *GetGroup() const;
    virtual SVSuppMember *GetProposer() const;
    virtual const SProviderId *GetProposerId() const;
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
    // Whether a notification carries the lowest group levels although its fields do not
    // ask for them; the levels themselves (16-bit slots).
    virtual Boolean SendLowestGroupInfo() const;
    virtual void StoreClientAndSuppLevels(uint16_t *clientLevel, uint16_t *suppLevel);
    virtual int GetLowestClientLevel();
    virtual int GetLowestSuppLevel();
    virtual void SetExpelFlag(STSuppNames *flag);
    virtual STSuppNames *GetExpelFlag() const;
    virtual void SetExpelPhase(uint16_t phase);
    virtual uint16_t GetExpelPhase() const;
    virtual void SetProposedGroupAttributes(SGroupAttributes *attributes);
    virtual SGroupAttributes *GetProposedGroupAttributes() const;

    // The fill operations write one block of a message or notification at position and
    // return the position after it. The builder sized the buffer for the counts it passes
    // (see FlattenSize and the create operations), so a fill never writes past it; a
    // count that differs from the protocol's own is traced and the protocol's used.
    // countWidth is 1, 2 or 4 (StoreIntegerCount); external picks the client id form
    // (4 bytes) over the daemon form (8).
    virtual uint8_t *FillCurrProviders(int count, int countWidth, uint8_t *position, Boolean external);
    virtual uint8_t *FillCurrStateInfo(uint8_t *position);
    virtual uint8_t *FillChangingProviders(int count, int countWidth, uint8_t *position, Boolean external);
    virtual uint8_t *FillAnnouncementInfo(int count, int countWidth, uint8_t *position, Boolean external);
    // Daemon-message form: the count, then per entry reason, leave code and id.
    virtual uint8_t *FillLeaveInfo(int count, int countWidth, int reasonWidth, int codeWidth, int idWidth,
                                   uint8_t *position);
    // Notification form.
    virtual uint8_t *FillLeaveInfo(int count, uint8_t *position);
    virtual uint8_t *FillExpelInfo(int phaseWidth, int flagLengthWidth, int countWidth, uint8_t *position,
                                   Boolean external);
    virtual uint8_t *FillPropStateInfo(uint8_t *position);
    virtual uint8_t *FillSourceStateInfo(uint8_t *position);
    virtual uint8_t *FillPBMInfo(uint8_t *position);
    // count entries of entryLength bytes each, entry i at position + i * entryLength.
    virtual void FillAliasInfo(uint8_t *position, int count, int entryLength);
    virtual int FlattenSize() const;
    virtual uint8_t *FillAttributeInfo(uint8_t *position);

    virtual int NumberLocalVoters();
    virtual int NumberLocalProviders();
    virtual int NumberLocalsToBeNotified();
    virtual Boolean MyFailureProtocol(const SProviderId *provider);
    virtual void SendVoteToGL();

    virtual void WriteData(TraceStream &ts);
    virtual void WriteDataLevel(TraceStream &ts, int level);
    virtual void WriteProtocolType(TraceStream &ts);
    virtual void WriteProtocolState(TraceStream &ts);
    virtual void WriteProtocolError(TraceStream &ts);
    virtual void WriteChangingIDs(TraceStream &ts, int level);
    virtual void WriteCanonicalLocalVotingData(TraceStream &ts);
    virtual void WriteCanonicalGlobalVotingData(TraceStream &ts);
    virtual void WriteCanonicalLocalProviderVotingData(TraceStream &ts);
    virtual void WriteLocalVotingData(TraceStream &ts);
    virtual void WriteGlobalVotingData(TraceStream &ts);
    virtual void WriteLocalProviderVotingData(TraceStream &ts);

    // Leader only: set the outcome, commit the token, broadcast (or, alone, run the
    // post-broadcast step at once).
    virtual void Approved();
    virtual void Rejected();
    virtual void Continuing();
    virtual void ApprovedPostBroadcast();
    virtual void RejectedPostBroadcast();
    virtual void ContinuingPostBroadcast();
    virtual void SendProtocolBroadcast();
    virtual void SendLocalNotification();
    // The builders return the built message's or notification's length in bytes (0: none).
    virtual int BuildBroadcast();
    virtual int BuildNotification();
    virtual int BuildMessage();
    virtual int ProtocolNotificationType() const;
    virtual uint32_t OnePhaseSummaryCode() const;

    // The token of a protocol built without a group, and of a dummy vote.
    static const SProtocolToken fkWildCardProtocolToken;
    // The client error code of a protocol error (an unknown one is traced and gives 1).
    static int SetDelayedError(ESVProtocolErrors error);
    // The client's leave reason for a failure reason.
    static int GetUserLeaveReason(ESuppFailureReasons reason);
    // The display name of a protocol type.
    static const char *GetProtocolTypeStr(int type);
    void SetTimeOutProtocol(SAnnouncementProtocol *announcement);
    SAnnouncementProtocol *GetTimeOutProtocol() const { return timeOutProtocol; }

protected:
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

    ESVProtocolType type;
    uint32_t state = kPrStatUnsubmitted;
    ESVProtocolErrors errorCondition = kProtErrNoError;
    SProtocolToken protocolToken;
    SGroup *myGroup;           // not owned
    SVSuppMember *proposer;    // not owned
    uint16_t numPhases = 1;    // 1 one-phase, 2 N-phase
    uint16_t thisPhase = 1;
    uint32_t summaryCode = 0;  // gr_sv_summary_code_t bits
    uint16_t timeLimit = 0;    // seconds
    SVote::ESuppVoteValue currentDefaultVote = SVote::kSuppVoteNoneGiven;
    Boolean newStateValue = 0;  // a new state value is proposed
    Boolean haveStateValue = 0; // the group's current state value is carried
    SStateValue *proposedStateValue = nullptr;
    Boolean haveSourceStateValue = 0;
    SStateValue *sourceStateValue = nullptr;
    Boolean havePBM = 0;
    SStateValue *providerMessage = nullptr;
    SSuppContainer *clientRequest;
    int daemonMessageSize = 0;
    SDaemonMessage *daemonMessage = nullptr;
    PBContainer *stickyContainer = nullptr; // holds a reference
    SSuppNotice *suppNotice = nullptr;
    SAnnouncementProtocol *timeOutProtocol = nullptr;

public:
    // ---- the vote of the running phase (stand-in bookkeeping)
    // Leader: a new phase owes one vote from each of these nodes; arms the time limit.
    void StartVote(const std::vector<NodeNum> &nodes);
    // Leader: the time limit ran out: every daemon still silent votes the default, with
    // its failure recorded as kSuppVoteTimeLimit; then the tally.
    void VoteTimeLimitExpired();
    // Leader: the nodes that still owe a vote.
    int NumNodesNeedingToVote() const { return static_cast<int>(votesOwed.size()); }
    const SVote &GetGlobalVote() const { return globalVote; }
    int localVotesNeeded = 0;

protected:
    void cancelVoteTimer();
    std::vector<NodeNum> votesOwed; // leader: nodes yet to vote in this phase
    SVote globalVote;               // leader: the merged votes of this phase
    SVote localVote;                // this daemon's merged local votes
    class VoteTimeLimit *voteTimer = nullptr; // owned, leader only
};

#endif
