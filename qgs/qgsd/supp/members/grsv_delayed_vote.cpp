// The delayed and time-limit vote jobs, and the provider's side of them: how a vote cast
// for a provider, or its time-limit failure, reaches the provider's voting protocol.
#include <grsv_delayed_vote.h>

#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_trace.h>
#include <grsv_vote.h>

SDelayedVote::SDelayedVote(SProvider *provider, SVote *&vote, int remote, unsigned short node, unsigned int wait,
                           SVProtocol *tally)
    : DelayedJob("SDelayedVote", wait, 0, 0), myProvider(provider), myVote(vote), callTallyUp(tally),
      waitTime(wait), remoteVote(remote != 0 ? gkTRUE : gkFALSE), nodeNum(node)
{
    vote = nullptr;
    // The provider deletes a job still pending when it goes, so that none reaches it after.
    if (myProvider != nullptr)
        myProvider->KeepPendingVote(this);
}

SDelayedVote::~SDelayedVote() { delete myVote; }

void SDelayedVote::main()
{
    if (myProvider != nullptr)
        myProvider->ForgetPendingVote(this);
    if (callTallyUp != nullptr)
        callTallyUp->TallyUpVotes(nodeNum);
    else if (myProvider == nullptr || myVote == nullptr)
        return;
    else if (remoteVote)
        myProvider->RegisterRemoteVote(myVote, nodeNum);
    else
        myProvider->RegisterDelayedVote(myVote);
}

STimeLimitVote::STimeLimitVote(SProvider *provider, SVProtocol *protocol, unsigned int limit, int deact)
    : DelayedJob("STimeLimitVote", limit, 0, 0), myProvider(provider), theProtocol(protocol), timeLimit(limit),
      popped(gkFALSE), deactScript(deact != 0 ? gkTRUE : gkFALSE)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructing STimeLimitVote." << " this = " << static_cast<void *>(this)
                 << " provider = " << *provider->GetProviderId() << " protocol = " << static_cast<void *>(protocol)
                 << " timeLimit = " << timeLimit << " deactScript = " << deactScript << endl;
}

STimeLimitVote::~STimeLimitVote()
{
    if (popped)
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing popped STimeLimitVote." << " this = "
                     << static_cast<void *>(this) << " timeLimit = " << timeLimit << endl;
    else
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing STimeLimitVote." << " this = "
                     << static_cast<void *>(this) << " provider = " << *myProvider->GetProviderId()
                     << " protocol = " << static_cast<void *>(theProtocol) << " timeLimit = " << timeLimit
                     << " deactScript = " << deactScript << endl;
}

void STimeLimitVote::main()
{
    popped = gkTRUE;
    // A provider that has moved on to another protocol owes this one nothing; the
    // protocol may be gone.
    if (myProvider->GetVotingProtocol() != theProtocol) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Time limit of " << *myProvider->GetProviderId()
                     << " passed after its vote was over." << endl;
        myProvider->ForgetVoteTimeLimit(this);
        return;
    }
    SVote::ESuppVoteValue value = deactScript ? SVote::kSuppVoteDeactTimeLimit : SVote::kSuppVoteTimeLimit;
    // FALSE: the dispatcher deletes this job after main; the provider only forgets it.
    SVote *vote = new SVote(theProtocol->GetProtocolToken(), myProvider->GetProviderId(), &value, 1);
    myProvider->RegisterVote(vote, gkFALSE);
}

TraceStream &operator<<(TraceStream &ts, STimeLimitVote &job)
{
    ts << "Delayed vote associated with provider[" << *job.Provider()->GetProviderId() << "] delay["
       << job.TimeLimit() << "]";
    return ts;
}

// ---- the provider's side

void SProvider::StartVoteTimeLimit(SVProtocol *protocol)
{
    if (protocol == nullptr || protocol->GetTimeLimit() == 0)
        return;
    // A deactivate script's own limit stays: the script's end votes for the provider.
    if (timeLimitExceededCallBack != nullptr && dynamic_cast<STimeLimitVote *>(timeLimitExceededCallBack) == nullptr)
        return;
    delete timeLimitExceededCallBack;
    timeLimitExceededCallBack = new STimeLimitVote(this, protocol, protocol->GetTimeLimit(), gkFALSE);
}

void SProvider::EndVoteTimeLimit()
{
    if (dynamic_cast<STimeLimitVote *>(timeLimitExceededCallBack) == nullptr)
        return;
    DelayedJob *job = timeLimitExceededCallBack;
    timeLimitExceededCallBack = nullptr;
    delete job;
}

void SProvider::ForgetVoteTimeLimit(DelayedJob *job)
{
    if (timeLimitExceededCallBack == job)
        timeLimitExceededCallBack = nullptr;
}

void SProvider::KeepPendingVote(DelayedJob *job) { pendingVotes.push_back(job); }
void SProvider::ForgetPendingVote(DelayedJob *job) { std::erase(pendingVotes, job); }
