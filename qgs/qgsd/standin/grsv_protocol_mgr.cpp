// The interim find and cancel operations of the protocol queue, on its rings, until the
// layer that builds them lands. Each walks a queue once in its order (Walk), taking
// out what it removes and appending again what it keeps.
#include <grsv_protocol_mgr.h>

#include <functional>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

SJoinProtocol *SProtocolMgr::CancelJoinProtocol(const SProviderId *provider, int handling)
{
    SJoinProtocol *result = nullptr;
    bool done = false;
    WalkQueue(*this, kJoinQueue, [&](SVProtocol *p) {
        if (done)
            return true;
        auto *join = static_cast<SJoinProtocol *>(p);
        int left = -1;
        SProvider *gone = join->CancelJoiner(provider, &left);
        if (left < 0)
            return true;
        done = true;
        if (left > 0) {
            if ((handling & kCancelReturn) != 0 && gone != nullptr)
                result = new SJoinProtocol(gone, myGroup, 0);
            return true;
        }
        // Its only joiner: the join leaves the queue, and only this caller disposes of it.
        if ((handling & kCancelReturn) != 0)
            result = join;
        else {
            join->DisownProtocol();
            delete join;
        }
        return false;
    });
    return result;
}

Boolean SProtocolMgr::CancelNodeJoins(NodeNum node, Boolean weAreGroupLeader, Boolean *needToVote, Boolean coverAll,
                                      ESuppFailureReasons reason)
{
    if (reason == kSuppFailureNone)
        reason = kSuppFailureNodeGone;
    Boolean found = 0;
    if (executingProtocol != nullptr && executingProtocol->GetType() == kProtJoin) {
        int left = 0;
        if (static_cast<SJoinProtocol *>(executingProtocol)->CancelJoiner(node, &left, 0, 1, needToVote, reason) !=
            nullptr) {
            *needToVote = 0;
            found = 1;
        }
    }
    if (!weAreGroupLeader || !coverAll)
        return found;
    bool anyJoin = joinEntries > 0;
    for (int i = 0; i < unsentEntries; ++i)
        anyJoin = anyJoin || Unsent(i)->GetType() == kProtJoin;
    if (!anyJoin) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Node failed, but no join protocols pending to worry about." << endl;
        return found;
    }
    // Each queue walked once in its order; an emptied join is deleted here, once.
    auto sweep = [&](SVProtocol *p) {
        if (p->GetType() != kProtJoin)
            return true;
        auto *join = static_cast<SJoinProtocol *>(p);
        int left = -1;
        Boolean vote = 0;
        if (join->CancelJoiner(node, &left, 1, 0, &vote, reason) != nullptr)
            found = 1;
        if (left != 0)
            return true;
        join->DisownProtocol();
        delete join;
        return false;
    };
    WalkQueue(*this, kJoinQueue, sweep);
    WalkQueue(*this, kUnsentQueue, sweep);
    return found;
}

// What the group forwards of the real queue's look-ups: here they find nothing, as the
// interim queue found nothing.
SVProtocol *SProtocolMgr::FindAndClearUnsentProtocol(const SProviderId *, int, int)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "FindAndClearUnsentProtocol: not kept by this queue." << endl;
    return nullptr;
}

SVProtocol *SProtocolMgr::FindLocalProtocol(const SProviderId *, int, int, int)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "FindLocalProtocol: not kept by this queue." << endl;
    return nullptr;
}

SVProtocol *SProtocolMgr::FindLocalFailureProtocol(const SProviderId *, int, int)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "FindLocalFailureProtocol: not kept by this queue." << endl;
    return nullptr;
}

SVProtocol *SProtocolMgr::ClearSentProtocol(const SProviderId *, int)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "ClearSentProtocol: not kept by this queue." << endl;
    return nullptr;
}

SVProtocol *SProtocolMgr::FindSentProtocol(const SProviderId *, int)
{
    return nullptr;
}

Boolean SProtocolMgr::FailedProvidersJoinIsRunning(const SProviderId *)
{
    return gkFALSE;
}

void SProtocolMgr::ClearAnsweredJoins(SJoinProtocol *answer)
{
    WalkQueue(*this, kSentQueue, [&](SVProtocol *p) {
        const SProviderId *requester = p->GetType() == kProtJoin ? p->GetProposerId() : nullptr;
        if (p == answer || requester == nullptr || answer->FindJoiner(requester) == nullptr)
            return true;
        p->DisownProtocol();
        delete p;
        return false;
    });
}

void SProtocolMgr::ClearAnsweredProposal(ESVProtocolType protocolType, const SProviderId *proposerId)
{
    // A daemon's requests reach the leader in order: the oldest is the one answered.
    bool done = false;
    WalkQueue(*this, kSentQueue, [&](SVProtocol *p) {
        const SProviderId *requester = p->GetProposerId();
        if (done || p->GetType() != protocolType || requester == nullptr || proposerId == nullptr ||
            *requester != *proposerId)
            return true;
        done = true;
        p->DisownProtocol();
        delete p;
        return false;
    });
}

Boolean SProtocolMgr::RefuseSentJoin(const SProviderId *joiner, ESVProtocolErrors error)
{
    // The newest first: of two requests with the same node and instance the leader
    // refuses the later one (a daemon's requests reach it in order).
    for (EQueue q : {kSentQueue, kUnsentQueue}) {
        int newest = -1;
        const int n = q == kSentQueue ? sentEntries : unsentEntries;
        for (int i = 0; i < n; ++i) {
            SVProtocol *p = q == kSentQueue ? Sent(i) : Unsent(i);
            if (p->GetType() == kProtJoin && static_cast<SJoinProtocol *>(p)->FindJoiner(joiner) != nullptr)
                newest = i;
        }
        if (newest < 0)
            continue;
        SVProtocol *join = nullptr;
        int i = 0;
        WalkQueue(*this, q, [&](SVProtocol *p) {
            if (i++ != newest)
                return true;
            join = p;
            return false;
        });
        // The reason is the leader's: one outside the known errors is reported as the
        // client's generic failure (SetDelayedError traces it).
        join->SetErrorCondition(error);
        join->ProtocolIsInvalid();
        delete join;
        // Attributes taken from the refused join go only while nobody is a provider.
        if (myGroup->NumProviders() == 0)
            myGroup->DiscardOldAttributes(0);
        return 1;
    }
    return 0;
}
