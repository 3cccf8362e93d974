// Voting on a protocol's phase. Each daemon folds its local providers' votes into one
// SVote and sends it to the leader (the leader registers its own directly); the leader
// folds one vote per daemon and tallies once none is owed. A time limit on the settable
// dispatcher clock votes the default for the daemons still silent. Reject wins over
// continue, continue over approve: one objection is enough to stop a change.
#include <grsv_protocol.h>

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
constexpr size_t kHead = 16;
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
    failures.insert(failures.end(), other.failures.begin(), other.failures.end());
}

SVote::ESuppVoteValue SVote::Decision(ESuppVoteValue defaultVote) const
{
    if (rank(value) > 0)
        return value;
    return rank(defaultVote) > 0 ? defaultVote : kSuppVoteApprove;
}

Boolean SVote::HasTimeLimitFailures() const
{
    return std::any_of(failures.begin(), failures.end(), [](const Failure &f) { return f.vote == kSuppVoteTimeLimit; });
}

size_t SVote::FlattenSize() const
{
    return kHead + failures.size() * 12;
}

uint8_t *SVote::Flatten(uint8_t *out) const
{
    const int32_t head[4] = {value, explicitValue, defaulted ? 1 : 0, static_cast<int32_t>(failures.size())};
    memcpy(out, head, sizeof head);
    out += sizeof head;
    for (const Failure &f : failures) {
        const int32_t v = f.vote;
        memcpy(out, &v, 4);
        SProviderId(f.node, f.instance).FlattenDaemon(out + 4);
        out += 12;
    }
    return out;
}

bool SVote::Read(const uint8_t *in, size_t length, SVote *out)
{
    int32_t head[4];
    if (length < sizeof head)
        return false;
    memcpy(head, in, sizeof head);
    // The count against the bytes there, never the product against the length.
    if (head[3] < 0 || static_cast<size_t>(head[3]) > (length - sizeof head) / 12)
        return false;
    SVote v;
    v.value = rank(static_cast<ESuppVoteValue>(head[0])) > 0 ? static_cast<ESuppVoteValue>(head[0]) : kSuppVoteNoneGiven;
    v.explicitValue =
        rank(static_cast<ESuppVoteValue>(head[1])) > 0 ? static_cast<ESuppVoteValue>(head[1]) : kSuppVoteNoneGiven;
    v.defaulted = head[2] != 0;
    const uint8_t *p = in + sizeof head;
    for (int32_t i = 0; i < head[3]; ++i, p += 12) {
        int32_t vote;
        memcpy(&vote, p, 4);
        SProviderId id;
        SProviderId::ReadDaemon(p + 4, 8, &id);
        // Only failure values belong in the list.
        v.failures.push_back({vote < 0 ? static_cast<ESuppVoteValue>(vote) : kSuppVoteFailures, id.node, id.instance});
    }
    *out = v;
    return true;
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
    localVote.Merge(vote, currentDefaultVote, voter != nullptr ? voter->GetProviderId() : nullptr);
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
        RegisterVoteValue(gMyNodeId.getNodeNum(), localVote);
        return;
    }
    SDaemonMessage message(SDaemonMessage::kVoteSubmissionMsg, myGroup, this, protocolToken, proposer);
    if (message.CreateVoteSubmission(localVote) > 0)
        myGroup->SendMessage(&message, myGroup->leaderNode);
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
    AndState(~kPrStatExecutingNeedsVotes);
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
