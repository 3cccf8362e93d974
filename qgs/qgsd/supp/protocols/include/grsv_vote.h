// A vote on one phase of one group protocol: one provider's, or the merger of many. Each
// daemon merges its local providers' votes into the protocol's collected vote and sends
// that to the group leader, which merges every daemon's vote into its own and tallies.
// A vote carries the strongest value merged (reject over continue over approve over
// none), the last default vote given, the number of provider votes it stands for, the
// first proposed state value and provider message, and the failing providers with a
// failure vote value each.
#ifndef GRSV_VOTE_H
#define GRSV_VOTE_H

#include <stdint.h>

#include <ostream>

#include <grsv_protocol_token.h>
#include <grsv_values.h>

class SAnnouncementProtocol;
class SGroup;
class SProviderId;
class SStateValue;
class SVProtocol;
class TraceStream;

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
    // The smallest capacity of the failure arrays.
    static constexpr int fBaseFailureSlots = 8;

    // Empty: no vote, default or voters.
    SVote();
    // A normal vote; the state value and provider message are copied when both length and
    // bytes are given.
    SVote(const SProtocolToken &token, ESuppVoteValue vote, ESuppVoteValue defaultVote, int numVoters,
          unsigned int stateLength, const char *state, unsigned int pbmLength, const char *pbm);
    // A failure vote: count providers with a failure vote value each, count voters.
    SVote(const SProtocolToken &token, const SProviderId *failed, const ESuppVoteValue *failureVotes, int count);
    // A normal vote with a failure part (none when failureCount is 0).
    SVote(const SProtocolToken &token, const SProviderId *failed, ESuppVoteValue vote, ESuppVoteValue defaultVote,
          const ESuppVoteValue *failureVotes, int numVoters, int failureCount, unsigned int stateLength,
          const char *state, unsigned int pbmLength, const char *pbm);
    // A deep copy.
    SVote(const SVote &other);
    SVote &operator=(const SVote &) = delete;

    // ---- the virtual operations, in slot order
    virtual ~SVote();
    virtual void WriteData(TraceStream &ts);
    // WriteData at the level; the stream's level is restored afterwards.
    virtual void WriteDataLevel(TraceStream &ts, int level);
    virtual void WriteVoteSummary(TraceStream &ts);
    virtual void WriteCanonicalVoteSummary(TraceStream &ts);

    // A client's vote value: 0 to 3 as they are, anything else (traced) no vote.
    static ESuppVoteValue GetVoteValue(int value);
    // A failure vote value's ESuppFailureReasons bit; -1 for a value a failure vote may
    // not carry. Lets a reader of a peer's vote check it before building one.
    static int FailureReasonOf(ESuppVoteValue value);
    // The label, "[", the value's trace name, "]".
    static void WriteVoteValue(TraceStream &ts, ESuppVoteValue value, const char *label);

    void InitNormalVote(ESuppVoteValue theVote, ESuppVoteValue defaultVote, unsigned int stateLength,
                        const char *state, unsigned int pbmLength, const char *pbm);
    // A value a failure vote may not carry stops the daemon.
    void InitFailureVote(const SProviderId *failed, const ESuppVoteValue *failureVotes, int count);
    // Merges other into this vote; FALSE (nothing changed) for another protocol's vote.
    Boolean ApplyVote(const SVote &other);
    // Readies a collected vote for the next phase: keeps the token, the default vote and
    // the failures other than time limits.
    void ClearResults();
    // This daemon's collected vote to the leader (the leader registers it directly).
    void SendToGL(SGroup *group, SVProtocol *protocol);
    // The process failures and goodbyes to the group.
    void RegisterFailures(SGroup *group);
    // Takes the time-limit failures out, each handed to the announcement when one is given.
    void ReportTimeLimits(SAnnouncementProtocol *announcement);
    // Hand the value over (null when none).
    SStateValue *GrabStateValue();
    SStateValue *GrabPBM();

    void SetProtocolToken(const SProtocolToken &token) { protocolToken = token; }
    const SProtocolToken *GetProtocolToken() const { return &protocolToken; }
    int NumberOfVoters() const { return numberOfVoters; }
    ESuppVoteValue GetVoteResult() const { return voteValue; }
    ESuppVoteValue GetDefaultVote() const { return defaultVoteValue; }
    Boolean DefaultGivenThisPhase() const { return defaultGivenThisPhase; }
    int GetFailures() const { return failureSummary; }
    Boolean FailuresIncluded() const { return numberFailingProviders > 0 ? gkTRUE : gkFALSE; }
    int NumberFailingProviders() const { return numberFailingProviders; }
    int FailureSlots() const { return failureSlots; }
    const ESuppVoteValue *FailingReasons() const { return failingReasons; }
    const SProviderId *FailingProviders() const { return failingProviders; }
    Boolean HaveStateValue() const { return haveStateValue; }
    SStateValue *GetStateValue() const { return proposedStateValue; }
    Boolean HavePBM() const { return havePBM; }
    SStateValue *GetPBM() const { return proposedPBM; }

    static long numberOfSVotesConstructed;
    static long numberOfSVotesDestructed;

private:
    void freeFailures();
    void traceBuilt(const char *kind);

    // ---- the fields, in declared order
    SProtocolToken protocolToken;
    ESuppVoteValue voteValue;
    ESuppVoteValue defaultVoteValue;
    Boolean defaultGivenThisPhase;
    int numberOfVoters;
    int numberFailingProviders;
    int failureSummary; // ESuppFailureReasons bits of the entries
    int failureSlots;
    ESuppVoteValue *failingReasons; // owned, failureSlots entries
    SProviderId *failingProviders;  // owned, failureSlots entries
    Boolean haveStateValue;
    SStateValue *proposedStateValue; // owned
    Boolean havePBM;
    SStateValue *proposedPBM; // owned
};

TraceStream &operator<<(TraceStream &ts, SVote &vote);
std::ostream &operator<<(std::ostream &os, SVote &vote);
TraceStream &operator<<(TraceStream &ts, SVote::ESuppVoteValue value);

#endif
