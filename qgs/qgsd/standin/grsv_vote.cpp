// Voting on a protocol's phase. Each daemon folds its local providers' votes into one
// SVote and sends it to the leader (the leader registers its own directly); the leader
// folds one vote per daemon and tallies once none is owed. A time limit on the settable
// dispatcher clock votes the default for the daemons still silent. Reject wins over
// continue, continue over approve: one objection is enough to stop a change.
#include <grsv_protocol.h>
#include <grsv_vote.h>

#include <string.h>

#include <algorithm>

#include <grsv_announcement_protocol.h>
#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {
// The decision order of the three real votes; anything else counts as none.
int rank(SVote::ESuppVoteValue v)
{
    switch (v) {
    case SVote::kSuppVoteApprove: return 1;
    case SVote::kSuppVoteContinue: return 2;
    case SVote::kSuppVoteReject: return 3;
    default: return 0;
    }
}
SVote::ESuppVoteValue stronger(SVote::ESuppVoteValue a, SVote::ESuppVoteValue b)
{
    return rank(b) > rank(a) ? b : a;
}
} // namespace

void SVote::Merge(ESuppVoteValue vote, ESuppVoteValue defaultVote, const SProviderId *provider)
{
    ++voters;
    if (vote < kSuppVoteNoneGiven)
        failures.push_back({vote, provider != nullptr ? provider->node : NodeNum(0),
                            provider != nullptr ? provider->instance : uint16_t(0)});
    if (rank(vote) > 0) {
        value = stronger(value, vote);
        explicitValue = stronger(explicitValue, vote);
    } else {
        // A failed or silent voter takes the default: it cannot object on its own.
        defaulted = 1;
        if (rank(defaultVote) > 0)
            value = stronger(value, defaultVote);
    }
}

void SVote::Merge(const SVote &other)
{
    value = stronger(value, other.value);
    explicitValue = stronger(explicitValue, other.explicitValue);
    defaulted = defaulted || other.defaulted;
    voters += other.voters;
    failures.insert(failures.end(), other.failures.begin(), other.failures.end());
}

SVote::ESuppVoteValue SVote::Decision(ESuppVoteValue defaultVote) const
{
    if (rank(value) > 0)
        return value;
    return rank(defaultVote) > 0 ? defaultVote : kSuppVoteApprove;
}

SVote SVote::FromSubmission(int submitted, int defaultProposed, int numVoters, int numFailures,
                            const int *failureVotes, const SProviderId *failed)
{
    SVote v;
    const auto given = static_cast<ESuppVoteValue>(submitted);
    const auto fallback = static_cast<ESuppVoteValue>(defaultProposed);
    if (rank(given) > 0)
        v.value = v.explicitValue = given;
    for (int i = 0; i < numFailures; ++i) {
        const int vote = failureVotes[i];
        v.failures.push_back({vote < 0 ? static_cast<ESuppVoteValue>(vote) : kSuppVoteFailures, failed[i].node,
                              failed[i].instance});
    }
    v.defaulted = rank(fallback) > 0 || numFailures > 0 ? gkTRUE : gkFALSE;
    if (rank(fallback) > 0)
        v.value = stronger(v.value, fallback);
    v.voters = numVoters;
    return v;
}

Boolean SVote::HasTimeLimitFailures() const
{
    return std::any_of(failures.begin(), failures.end(), [](const Failure &f) { return f.vote == kSuppVoteTimeLimit; });
}

void SVote::ReportTimeLimits(SAnnouncementProtocol *announcement)
{
    // Moved, not copied: a provider is reported once.
    if (announcement != nullptr)
        for (const Failure &f : failures)
            if (f.vote == kSuppVoteTimeLimit) {
                const SProviderId id(f.node, f.instance);
                announcement->AppendChangingMember(&id, kSuppFailureTimeLimit);
            }
    failures.erase(std::remove_if(failures.begin(), failures.end(),
                                  [](const Failure &f) { return f.vote == kSuppVoteTimeLimit; }),
                   failures.end());
}

// The leader's time limit on one phase.
class VoteTimeLimit : public DelayedJob {
public:
    VoteTimeLimit(SVProtocol *p, unsigned long seconds) : DelayedJob("VoteTimeLimit", seconds, 0, 0), protocol(p) {}
    void main() override { protocol->VoteTimeLimitExpired(); }
    SVProtocol *protocol;
};

void SVProtocol::cancelVoteTimer()
{
    if (voteTimer != nullptr) {
        VoteTimeLimit *t = voteTimer;
        voteTimer = nullptr;
        delete t;
    }
}

void SVProtocol::StartVote(const std::vector<NodeNum> &nodes)
{
    votesOwed = nodes;
    if (votesOwed.empty())
        votesOwed.push_back(gMyNodeId.getNodeNum());
    globalVote = SVote();
    cancelVoteTimer();
    if (timeLimit > 0)
        voteTimer = new VoteTimeLimit(this, timeLimit);
}

void SVProtocol::VoteTimeLimitExpired()
{
    // The dispatcher deletes the job after this call: forget it first.
    voteTimer = nullptr;
    if ((state & kPrStatExecutingNeedsVotes) == 0 && votesOwed.empty())
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << "Voting time limit of " << timeLimit << " seconds exceeded, "
                 << static_cast<int>(votesOwed.size()) << " daemons did not vote:";
    for (NodeNum node : votesOwed)
        _traceStream << " " << static_cast<int>(node);
    _traceStream << endl;
    for (NodeNum node : votesOwed) {
        // The silent daemon's providers missed the time limit: they are the ones
        // announced. A daemon with none known here stands for itself (instance 0).
        std::vector<SProviderId> silent;
        if (myGroup != nullptr)
            for (const SProvider *p : myGroup->ProvidersInOrder())
                if (p->GetProviderId()->node == node)
                    silent.push_back(*p->GetProviderId());
        if (silent.empty())
            silent.push_back(SProviderId(node, 0));
        for (const SProviderId &id : silent)
            globalVote.Merge(SVote::kSuppVoteTimeLimit, currentDefaultVote, &id);
    }
    votesOwed.clear();
    TallyUpVotes();
}

void SVProtocol::RegisterVoteValue(SVSuppMember *voter, SVote::ESuppVoteValue vote, SStateValue *proposedState,
                                   SStateValue *message)
{
    if ((state & kPrStatExecutingNeedsVotes) == 0 || (state & kPrStatExecutingVoteSubmitted) != 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Vote given while none is asked for: dropped." << endl;
        delete proposedState;
        delete message;
        return;
    }
    votingResults.Merge(vote, currentDefaultVote, voter != nullptr ? voter->GetProviderId() : nullptr);
    if (proposedState != nullptr)
        SetPropStateValue(proposedState);
    if (message != nullptr)
        SetPBM(message);
    if (--localVotesNeeded <= 0)
        SendVoteToGL();
}

void SVProtocol::SendVoteToGL()
{
    OrState(kPrStatExecutingVoteSubmitted);
    if (myGroup == nullptr || myGroup->groupLeader) {
        RegisterVoteValue(gMyNodeId.getNodeNum(), votingResults);
        return;
    }
    // The collected vote in the submission's fields: the strongest vote given, the default
    // it fell back on for a voter that gave none, and the failures.
    std::vector<SVote::ESuppVoteValue> failureVotes;
    std::vector<SProviderId> failed;
    for (const SVote::Failure &f : votingResults.failures) {
        failureVotes.push_back(f.vote);
        failed.emplace_back(f.node, f.instance);
    }
    SDaemonMessage message(SDaemonMessage::kVoteSubmissionMsg, myGroup, this, protocolToken, proposer);
    message.CreateVoteSubmission(votingResults.explicitValue,
                                 votingResults.defaulted ? currentDefaultVote : SVote::kSuppVoteNoneGiven,
                                 votingResults.voters, nullptr, nullptr, static_cast<int>(failed.size()),
                                 failureVotes.data(), failed.data());
}

void SVProtocol::RegisterVoteValue(NodeNum node, const SVote &merged)
{
    const auto it = std::find(votesOwed.begin(), votesOwed.end(), node);
    if ((state & kPrStatExecutingNeedsVotes) == 0 || it == votesOwed.end()) {
        // A second vote of a daemon, or a vote after the tally: the first one counted.
        _traceStream << TRACE_FYI << GRSV_HERE << "Vote of node " << node << " not expected: dropped." << endl;
        return;
    }
    votesOwed.erase(it);
    globalVote.Merge(merged);
    if (votesOwed.empty()) {
        cancelVoteTimer();
        TallyUpVotes();
    }
}

void SVProtocol::TallyUpVotes()
{
    if (globalVote.HasTimeLimitFailures()) {
        summaryCode |= GR_SV_TIME_LIMIT_EXCEEDED;
        if (timeOutProtocol == nullptr)
            timeOutProtocol = new SAnnouncementProtocol(myGroup, nullptr);
        globalVote.ReportTimeLimits(timeOutProtocol);
    }
    AndState(~(kPrStatExecutingPostBroadcast | kPrStatExecutingNeedsVotes | kPrStatExecutingVoteSubmitted));
    const SVote::ESuppVoteValue decision = globalVote.Decision(currentDefaultVote);
    // A reject is explicit when someone gave it; an approval only when nobody was left to
    // the default.
    const bool byDefault = decision == SVote::kSuppVoteReject ? globalVote.explicitValue != SVote::kSuppVoteReject
                                                              : globalVote.defaulted || globalVote.explicitValue == SVote::kSuppVoteNoneGiven;
    switch (decision) {
    case SVote::kSuppVoteReject:
        summaryCode |= byDefault ? GR_SV_DEFAULT_REJECT : GR_SV_EXPLICIT_REJECT;
        Rejected();
        break;
    case SVote::kSuppVoteContinue:
        ++thisPhase;
        Continuing();
        break;
    default:
        summaryCode |= byDefault ? GR_SV_DEFAULT_APPROVE : GR_SV_EXPLICIT_APPROVE;
        Approved();
        break;
    }
    // The leader applies the decision it broadcast in its group's next driver pass. The
    // last vote may have come from a local client, a script's end or the time limit, none
    // of which runs the driver itself.
    if (myGroup != nullptr)
        myGroup->EstablishDelayedProtocol(0);
}

// ---- the voting-data displays

void SVProtocol::WriteCanonicalLocalVotingData(TraceStream &ts)
{
    ts << "Number of providers not yet voted: " << localVotesNeeded << "\n";
}
void SVProtocol::WriteCanonicalGlobalVotingData(TraceStream &ts)
{
    ts << "Number of providers not yet voted: " << NumNodesNeedingToVote() << "\n";
}
void SVProtocol::WriteCanonicalLocalProviderVotingData(TraceStream &) {}
void SVProtocol::WriteLocalVotingData(TraceStream &ts) { WriteCanonicalLocalVotingData(ts); }
void SVProtocol::WriteGlobalVotingData(TraceStream &ts) { WriteCanonicalGlobalVotingData(ts); }
void SVProtocol::WriteLocalProviderVotingData(TraceStream &ts) { WriteCanonicalLocalProviderVotingData(ts); }
