// One daemon's vote on the leader's protocol, as the group protocols use it (a stand-in:
// the vote layer replaces it with the same name): the local providers' votes merged into
// one, with the providers whose vote was a failure. The leader keeps one per voting
// daemon. Reject wins over continue, continue over approve: one objection is enough to
// stop a change.
#ifndef GRSV_VOTE_H
#define GRSV_VOTE_H

#include <stdint.h>

#include <vector>

#include <grsv_protocol_token.h>
#include <grsv_values.h>

class SAnnouncementProtocol;
class SGroup;
class SProviderId;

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

    // Folds one provider's vote into this one: a failure is kept (with its provider, when
    // given) and counts as the default vote; then reject wins over continue, continue over
    // approve, and any given vote over none.
    void Merge(ESuppVoteValue vote, ESuppVoteValue defaultVote, const SProviderId *provider = nullptr);
    // Folds a daemon's merged vote into this one.
    void Merge(const SVote &other);
    // The decision of the merged vote: approve, continue or reject (none given counts as
    // default).
    ESuppVoteValue Decision(ESuppVoteValue defaultVote) const;
    Boolean HasTimeLimitFailures() const;
    // Moves every provider whose vote failed by time limit (kSuppVoteTimeLimit) from this
    // vote's failures into the announcement, with reason kSuppFailureTimeLimit.
    void ReportTimeLimits(SAnnouncementProtocol *announcement);
    // The failures this vote carries reach the group through their own failure paths
    // here: the tally of this vote never marks a phase as one with failures.
    void RegisterFailures(SGroup *) {}
    // The vote a daemon's submission carries: the strongest vote its voters gave, the
    // default it fell back on for those that gave none (or failed), its voters and its
    // failures (a value that is no failure vote counts as kSuppVoteFailures).
    static SVote FromSubmission(int submitted, int defaultProposed, int numVoters, int numFailures,
                                const int *failureVotes, const SProviderId *failed);
    void SetProtocolToken(const SProtocolToken &token) { protocolToken = token; }
    const SProtocolToken &GetProtocolToken() const { return protocolToken; }

    struct Failure {
        ESuppVoteValue vote;
        NodeNum node;
        uint16_t instance;
    };
    ESuppVoteValue value = kSuppVoteNoneGiven;         // the decision so far, defaults included
    ESuppVoteValue explicitValue = kSuppVoteNoneGiven; // the strongest vote actually given
    Boolean defaulted = 0; // some voter took the default (silent, failed, timed out)
    int voters = 0;        // the provider votes merged in
    std::vector<Failure> failures;
    SProtocolToken protocolToken;
};

#endif
