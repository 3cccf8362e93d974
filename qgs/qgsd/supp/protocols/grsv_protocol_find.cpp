// Finding and cancelling queued protocols: this daemon's own proposal found again when
// the leader's broadcast or refusal answers it, a failing or leaving member's requests
// taken out of the queues (moved to sent, trimmed out of a batch, handed back or
// deleted), a failed node's joiners cancelled, and the subscriptions that waited for the
// group run or rejected. Every walk visits the entries present at its start once, oldest
// first; what it keeps goes back in order, and once the one sought is found the rest go
// back unchanged.
#include <grsv_protocol_mgr.h>

#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

bool proposedBy(const SVProtocol *p, const SProviderId *id, int type)
{
    const SProviderId *by = p->GetProposerId();
    return p->GetType() == type && by != nullptr && id != nullptr && *by == *id;
}

void destroy(SVProtocol *p, const SProviderId *id, const char *text)
{
    p->DisownProtocol();
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << text << *id << "]" << endl;
    delete p;
}

bool isOwnProvider(const SGroup *g, const SProviderId *id)
{
    return g != nullptr && g->qgsProvider != nullptr && *g->qgsProvider->GetProviderId() == *id;
}

bool implicitFailureMode(const SGroup *g)
{
    return g != nullptr && (g->groupState & SGroup::kImplicitFailureRejected) != 0;
}

// The daemon's own provider proposes without a sent copy outside the implicit failure mode.
void traceOwnProvider(const SGroup *g, bool found)
{
    if (!implicitFailureMode(g))
        _traceStream << TRACE_WEIRD << GRSV_HERE
                     << "Finding local protocol for qgsProvider, not in implicit failure mode." << endl;
    else if (!found)
        _traceStream << TRACE_WEIRD << GRSV_HERE
                     << "Find local protocol for qgsProvider-proposed protocol, didn't find it." << endl;
}

} // namespace

// ---- the answered proposals in sent

SVProtocol *SProtocolMgr::FindSentProtocol(const SProviderId *id, int type)
{
    if (sentEntries <= 0) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Trying to find sent protocol, but none are here." << endl;
        return nullptr;
    }
    SVProtocol *found = nullptr;
    WalkQueue(*this, kSentQueue, [&](SVProtocol *p) {
        if (found != nullptr || !proposedBy(p, id, type))
            return true;
        found = p;
        return false;
    });
    return found;
}

SVSuppMember *SProtocolMgr::ClearSentProtocol(const SProviderId *id, int type)
{
    SVProtocol *p = FindSentProtocol(id, type);
    if (p == nullptr)
        return nullptr;
    SVSuppMember *proposer = p->GetProposer();
    destroy(p, id, "Destroying a sent protocol, proposed by[");
    return proposer;
}

SVSuppMember *SProtocolMgr::FindLocalProtocol(const SProviderId *id, int type, int inError, int errCode)
{
    if (id == nullptr)
        return nullptr;
    if (inError) {
        SVProtocol *p = FindSentProtocol(id, type);
        if (p == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Cannot find local sent protocol that is in error!\n"
                         << "pId[" << *id << "] type[" << type << "] errCode[" << errCode << "]" << endl;
            return nullptr;
        }
        SVSuppMember *proposer = p->GetProposer();
        p->SetErrorCondition(static_cast<ESVProtocolErrors>(errCode));
        p->ProtocolIsInvalid(); // tells the proposer why
        delete p;
        return proposer;
    }
    SVSuppMember *found = ClearSentProtocol(id, type);
    if (isOwnProvider(myGroup, id)) {
        traceOwnProvider(myGroup, found != nullptr);
        return found;
    }
    if (found == nullptr && implicitFailureMode(myGroup))
        found = myGroup->FindProvider(id);
    if (found != nullptr)
        return found;
    if (type == kProtJoin) {
        beenReincarnated = gkTRUE;
        _traceStream << TRACE_FYI << GRSV_HERE << "Have reincarnated provider id " << *id
                     << " in bcast, no local protocol found." << endl;
        return nullptr;
    }
    // The broadcast is a peer's word: its caller drops it, the daemon runs on.
    _traceStream << TRACE_ERROR << GRSV_HERE << "Local provider id " << *id << "in bcast, but no local protocol found."
                 << endl;
    if (TRACEABLE(TRACE_FYI))
        WriteDataLevel(_traceStream, TRACE_FYI.level);
    return nullptr;
}

SVSuppMember *SProtocolMgr::FindLocalFailureProtocol(const SProviderId *id, int reason, int type)
{
    if (type != kProtFailureLeave) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Looking for failure protocol, but given type [" << type << "]"
                     << endl;
        inconsistent("Failure look-up of another type.", nullptr,
                     "SVProtocol::kProtFailureLeave == (SVProtocol::ESVProtocolType)_protType");
    }
    if (id == nullptr)
        return nullptr;
    SVSuppMember *found = ClearSentProtocol(id, type);
    if (isOwnProvider(myGroup, id)) {
        traceOwnProvider(myGroup, found != nullptr);
        return found;
    }
    if (found != nullptr)
        return found;
    if (!implicitFailureMode(myGroup))
        _traceStream << TRACE_FYI << GRSV_HERE << "Running failure protocol for pId [" << *id << "] reason[" << reason
                     << "]-no local protocol found." << endl;
    SProvider *provider = myGroup->FindProvider(id);
    if (provider == nullptr) {
        // The broadcast is a peer's word: its caller drops it, the daemon runs on.
        _traceStream << TRACE_ERROR << GRSV_HERE << "Failed provider " << *id << " not found in group!" << endl;
        if (TRACEABLE(TRACE_FYI))
            WriteDataLevel(_traceStream, TRACE_FYI.level);
        return nullptr;
    }
    if (provider->IsItAReincarnatedProvider()) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Running failure for reincarnated provider " << *id << endl;
        beenReincarnated = gkFALSE;
    }
    return provider;
}

// ---- a member's requests withdrawn

SVProtocol *SProtocolMgr::FindAndClearUnsentProtocol(const SProviderId *id, int type, int handling)
{
    if (unsentEntries <= 0) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Trying to find unsent protocol, but none are here." << endl;
        return nullptr;
    }
    SVProtocol *result = nullptr;
    bool found = false;
    WalkQueue(*this, kUnsentQueue, [&](SVProtocol *p) {
        if (found || !proposedBy(p, id, type))
            return true;
        found = true;
        if ((handling & SGroup::kGroupDeleteProtocol) != 0) {
            destroy(p, id, "Destroying an unsent protocol, proposed by[");
            return false;
        }
        if ((handling & SGroup::kGroupReturnProtocol) != 0)
            result = p;
        // One queue holds it: moved to sent, it never also goes back.
        if ((handling & SGroup::kGroupMakeProtocolSent) != 0) {
            SaveSentProtocol(p);
            return false;
        }
        return (handling & SGroup::kGroupRemoveProtocol) == 0;
    });
    return result;
}

// The member leaves the first protocol of the queue that holds it. ask answers the member
// and how many remain (-1: not held); alone makes the protocol returned for a member cut
// out of a batch. Only protocols usable answers for are asked.
namespace {

template <typename P, typename Usable, typename Ask, typename Alone>
P *cancelMember(SProtocolMgr &m, EQueue queue, const SProviderId *id, int handling, bool *found, Usable usable,
                Ask ask, Alone alone)
{
    P *result = nullptr;
    WalkQueue(m, queue, [&](SVProtocol *p) {
        P *q = *found ? nullptr : usable(p);
        if (q == nullptr)
            return true;
        int left = -1;
        SProvider *member = ask(q, &left);
        if (left < 0)
            return true;
        *found = true;
        if (left > 0) { // trimmed out of a batch: the batch stays queued
            if ((handling & SGroup::kGroupDeleteProtocol) == 0 && (handling & SGroup::kGroupReturnProtocol) != 0 &&
                member != nullptr)
                result = alone(member);
            return true;
        }
        if ((handling & SGroup::kGroupDeleteProtocol) != 0) {
            destroy(q, id, "Destroying an unsent protocol, proposed by[");
            return false;
        }
        if ((handling & SGroup::kGroupReturnProtocol) != 0) {
            result = q;
            return false;
        }
        return true; // neither deleted nor handed back: it stays the queue's
    });
    return result;
}

} // namespace

SJoinProtocol *SProtocolMgr::CancelJoinProtocol(const SProviderId *id, int handling)
{
    bool found = false;
    return cancelMember<SJoinProtocol>(
        *this, kJoinQueue, id, handling, &found, [](SVProtocol *p) { return static_cast<SJoinProtocol *>(p); },
        [&](SJoinProtocol *q, int *left) { return q->CancelJoiner(id, left); },
        [&](SProvider *joiner) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Created a new join to cancel a joiner from a batched join."
                         << endl;
            return new SJoinProtocol(joiner, myGroup, gkFALSE);
        });
}

SFailureProtocol *SProtocolMgr::CancelFailureProtocol(const SProviderId *id, int handling, Boolean searchBoth,
                                                      ESuppFailureReasons reason)
{
    auto ask = [&](SFailureProtocol *f, int *left) { return f->CancelFailure(id, left); };
    auto alone = [&](SProvider *member) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Created a new failure to cancel a failure from a batched failure."
                     << endl;
        // A member cut out with no reason given keeps the process failure it most likely had.
        return new SFailureProtocol(reason != kSuppFailureNone ? reason : kSuppFailureProcess, member, myGroup);
    };
    bool found = false;
    SFailureProtocol *result = cancelMember<SFailureProtocol>(
        *this, kUnsentQueue, id, handling, &found,
        [](SVProtocol *p) {
            return p->GetType() == kProtFailureLeave ? dynamic_cast<SFailureProtocol *>(p) : nullptr;
        },
        ask, alone);
    if (!found && searchBoth)
        result = cancelMember<SFailureProtocol>(
            *this, kFailureQueue, id, handling, &found,
            [](SVProtocol *p) { return dynamic_cast<SFailureProtocol *>(p); }, ask, alone);
    return result;
}

// ---- a failed node's joiners

Boolean SProtocolMgr::CancelNodeJoins(NodeNum node, Boolean amIGL, Boolean *needToVote, Boolean ckAllQueues,
                                      ESuppFailureReasons reason)
{
    if (reason == kSuppFailureNone)
        reason = kSuppFailureNodeGone;
    if (executingProtocol == nullptr && joinEntries <= 0 && unsentEntries <= 0) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Node failed, but no join protocols pending to worry about."
                     << endl;
        return gkFALSE;
    }
    Boolean result = gkFALSE;
    if (executingProtocol != nullptr && executingProtocol->GetType() == kProtJoin) {
        int left = -1;
        Boolean vote = needToVote != nullptr ? *needToVote : gkFALSE;
        if (static_cast<SJoinProtocol *>(executingProtocol)->CancelJoiner(node, &left, gkFALSE, gkTRUE, &vote,
                                                                           reason) != nullptr) {
            if (needToVote != nullptr)
                *needToVote = gkFALSE;
            result = gkTRUE;
            _traceStream << TRACE_FYI << GRSV_HERE << "Joining provider's node failed during it's join!  Batched? ["
                         << (left > 0 ? "Yes" : "No") << "]" << endl;
        }
    }
    if (!amIGL || !ckAllQueues)
        return result;
    // The node's joiners leave each queued join; one left without joiners goes.
    auto emptied = [&](SJoinProtocol *join) {
        int left = -1;
        Boolean vote = gkFALSE;
        join->CancelJoiner(node, &left, gkTRUE, gkFALSE, &vote, reason);
        if (left != 0)
            return false;
        join->DisownProtocol();
        delete join;
        return true;
    };
    WalkQueue(*this, kJoinQueue, [&](SVProtocol *p) {
        auto *join = static_cast<SJoinProtocol *>(p);
        if (!emptied(join))
            AddProtocol(join); // back through the batching append
        return false;
    });
    WalkQueue(*this, kUnsentQueue, [&](SVProtocol *p) {
        return p->GetType() != kProtJoin || !emptied(static_cast<SJoinProtocol *>(p));
    });
    return result;
}

SProvider *SProtocolMgr::FailedProvidersJoinIsRunning(const SProviderId *id)
{
    if (executingProtocol == nullptr || executingProtocol->GetType() != kProtJoin || id == nullptr)
        return nullptr;
    return static_cast<SJoinProtocol *>(executingProtocol)->FindJoiner(id);
}

// ---- subscriptions that waited for the group

namespace {

void runOnce(SVProtocol *p, bool run)
{
    if (run)
        p->Execute(); // approves itself if still valid, else rejects itself: its subscriber hears
    p->DisownProtocol();
    delete p;
}

} // namespace

void SProtocolMgr::RejectUnsentSubscriptions()
{
    WalkQueue(*this, kUnsentQueue, [&](SVProtocol *p) {
        if (p->GetType() == kProtSubscribe) {
            runOnce(p, true);
            return false;
        }
        if (p->GetType() == kProtJoin) {
            myGroup->EstablishDelayedJoin(static_cast<SJoinProtocol *>(p)); // retried later
            return false;
        }
        inconsistent("Rejecting unsent subscriptions, should be nothing but subscribe and join protocols here!", p,
                     "SVProtocol::kProtSubscribe == _protPtr->GetType()");
    });
}

void SProtocolMgr::FulfillWaitingSubscribers(int sendData)
{
    WalkQueue(*this, kUnsentQueue, [&](SVProtocol *p) {
        if (p->GetType() != kProtSubscribe)
            return true;
        _traceStream << TRACE_FYI << GRSV_HERE << "An unsent protcol will be started. " << endl;
        runOnce(p, sendData != 0);
        return false;
    });
    for (SProtIndex n = subscribeEntries; n > 0; --n) {
        SVProtocol *p = NextProtocol(subscribeProtocols, &subscribePtr, &subscribeFree, &subscribeEntries,
                                     &subscribeSlots);
        if (p == nullptr)
            break;
        runOnce(p, sendData != 0);
    }
}
