// Two timer jobs that finish a vote outside the code that decided it. SDelayedVote
// registers a vote cast for a provider (or for another node) on a later dispatch pass,
// or, without a vote, re-runs a protocol's tally for a node. STimeLimitVote guards a
// provider's vote, or its deactivate script's run, with a time limit: due, it casts the
// provider's time-limit failure vote; the provider deletes it when its answer comes first.
#ifndef GRSV_DELAYED_VOTE_H
#define GRSV_DELAYED_VOTE_H

#include <grsv_jobs.h>
#include <grsv_values.h>

class SProvider;
class SVProtocol;
class SVote;
class TraceStream;

class SDelayedVote : public DelayedJob {
public:
    // Takes the vote over (vote is set null). A remote vote registers as node's; without a
    // provider and vote, tally's tally runs for node. Due after wait seconds.
    SDelayedVote(SProvider *provider, SVote *&vote, int remote, unsigned short node, unsigned int wait,
                 SVProtocol *tally);
    ~SDelayedVote() override;
    void main() override;

private:
    SProvider *myProvider; // not owned
    SVote *myVote;         // owned
    SVProtocol *callTallyUp;
    unsigned int waitTime;
    Boolean remoteVote;
    NodeNum nodeNum; // 0xFFFF for a local vote
};

class STimeLimitVote : public DelayedJob {
public:
    STimeLimitVote(SProvider *provider, SVProtocol *protocol, unsigned int timeLimit, int deactScript);
    ~STimeLimitVote() override;
    void main() override;

    SProvider *Provider() const { return myProvider; }
    unsigned int TimeLimit() const { return timeLimit; }

private:
    SProvider *myProvider;    // not owned
    SVProtocol *theProtocol;  // not owned
    unsigned int timeLimit;   // seconds
    Boolean popped;
    Boolean deactScript;
};

// "Delayed vote associated with provider[" id "] delay[" limit "]".
TraceStream &operator<<(TraceStream &ts, STimeLimitVote &job);

#endif
