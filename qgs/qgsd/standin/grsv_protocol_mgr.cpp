// A group's protocol queues. Off the leader a proposal goes unsent -> sent (to the
// leader); at the leader it lands in the queue of its kind and GetNextProtocol picks:
// announcements, a transient protocol only when nothing else waits, failures, the source
// reflection, joins. One protocol executes at a time; the next starts only when it is
// completed. A join is checked before it is offered for batching, so every joiner of a
// batch has passed the group's checks.
#include <grsv_protocol_mgr.h>

#include <iterator>

#include <grsv_announcement_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

SProtocolMgr::SProtocolMgr(SGroup *g) : GSTopObject("SProtocolMgr"), group(g) {}

SProtocolMgr::~SProtocolMgr()
{
    if (group != nullptr && group->executingProtocol == executing)
        group->executingProtocol = nullptr;
    for (auto *q : {&unsent, &sent, &failures, &announcements})
        for (SVProtocol *p : *q)
            delete p;
    for (SJoinProtocol *j : joins)
        delete j;
    delete sourceReflection;
    delete transient;
    delete executing;
}

void SProtocolMgr::SaveUnsentProtocol(SVProtocol *protocol)
{
    unsent.push_back(protocol);
    protocol->SetState(kPrStatUnsubmitted);
    _traceStream << TRACE_FYI << GRSV_HERE << "Stored unsent protocol, now have [" << NumUnsent() << "] unsent."
                 << endl;
}

void SProtocolMgr::SaveSentProtocol(SVProtocol *protocol)
{
    sent.push_back(protocol);
    protocol->SetState(kPrStatSubmitted);
    _traceStream << TRACE_FYI << GRSV_HERE << "Stored sent protocol, now have [" << NumSent() << "] sent." << endl;
}

void SProtocolMgr::QueueByKind(SVProtocol *protocol)
{
    switch (protocol->GetType()) {
    case kProtJoin:
        AddProtocol(static_cast<SJoinProtocol *>(protocol));
        return;
    case kProtFailureLeave:
    case kProtCastOut:
        // Another class of that type (a test's) queues without merging.
        if (auto *failure = dynamic_cast<SFailureProtocol *>(protocol))
            AddProtocol(failure);
        else
            failures.push_back(protocol);
        return;
    case kProtResponsiveness:
        // What SaveProtocol does, without asking the protocol's class.
        announcements.push_back(protocol);
        return;
    case kProtSourceStateReflection:
        ClearReflectionProtocol();
        sourceReflection = protocol;
        return;
    default:
        break;
    }
    if (transient == nullptr) {
        transient = protocol;
        return;
    }
    dropTransient(protocol, kProtErrHasPendingProtocol);
}

void SProtocolMgr::dropTransient(SVProtocol *protocol, ESVProtocolErrors error)
{
    protocol->SetErrorCondition(error);
    protocol->ProtocolIsInvalid(); // counts it in the group's dropped protocols
    ++numberSProtMgrDropped;
    delete protocol;
}

void SProtocolMgr::ShipTheProtocol(SVProtocol *protocol)
{
    protocol->SetState(kPrStatSubmitted);
    if (group->groupLeader) {
        // The leader takes a proposal against the group's state as it stands: a daemon
        // that joins the group new has no token of the group's yet.
        protocol->SetProtocolToken(group->protocolToken);
        QueueByKind(protocol);
        return;
    }
    protocol->SendToGL(1);
    SaveSentProtocol(protocol);
}

int SProtocolMgr::AddProtocol(SJoinProtocol *join)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Adding a join protocol, now have [" << NumJoins() << "] joins." << endl;
    // A join that fails the checks is not merged: it runs, and fails, in its own turn,
    // with its own delayed error.
    const bool batch = !joins.empty() && group->attributes != nullptr && group->attributes->BatchJoinsAllowed() &&
                       join->IsProtocolValid();
    if (batch)
        for (SJoinProtocol *queued : joins)
            if (queued->BatchTogether(join)) {
                join->DisownProtocol();
                delete join;
                return NumJoins();
            }
    joins.push_back(join);
    return NumJoins();
}

SVProtocol *SProtocolMgr::GetNextProtocol()
{
    if (!announcements.empty()) {
        SVProtocol *p = announcements.front();
        announcements.pop_front();
        return p;
    }
    if (transient != nullptr) {
        SVProtocol *p = transient;
        transient = nullptr;
        if (failures.empty() && joins.empty() && sourceReflection == nullptr)
            return p;
        // A transient protocol never waits behind others: its proposer asks again.
        dropTransient(p, kProtErrHasPendingProtocol);
    }
    if (!failures.empty() && !HaveUnreadyFailures()) {
        SVProtocol *p = failures.front();
        failures.pop_front();
        return p;
    }
    if (sourceReflection != nullptr) {
        SVProtocol *p = sourceReflection;
        sourceReflection = nullptr;
        return p;
    }
    if (!joins.empty()) {
        SJoinProtocol *p = joins.front();
        joins.pop_front();
        return p;
    }
    return nullptr;
}

SJoinProtocol *SProtocolMgr::CancelJoinProtocol(const SProviderId *provider, int handling)
{
    for (auto it = joins.begin(); it != joins.end(); ++it) {
        SJoinProtocol *join = *it;
        int left = -1;
        SProvider *gone = join->CancelJoiner(provider, &left);
        if (left < 0)
            continue;
        if (left > 0)
            return (handling & kCancelReturn) != 0 && gone != nullptr ? new SJoinProtocol(gone, group, 0) : nullptr;
        // Its only joiner: the join leaves the queue, and only this caller disposes of it.
        joins.erase(it);
        if ((handling & kCancelReturn) != 0)
            return join;
        join->DisownProtocol();
        delete join;
        return nullptr;
    }
    return nullptr;
}

Boolean SProtocolMgr::CancelNodeJoins(NodeNum node, Boolean weAreGroupLeader, Boolean *needToVote, Boolean coverAll,
                                      ESuppFailureReasons reason)
{
    if (reason == kSuppFailureNone)
        reason = kSuppFailureNodeGone;
    Boolean found = 0;
    if (executing != nullptr && executing->GetType() == kProtJoin) {
        int left = 0;
        if (static_cast<SJoinProtocol *>(executing)->CancelJoiner(node, &left, 0, 1, needToVote, reason) != nullptr) {
            *needToVote = 0;
            found = 1;
        }
    }
    if (!weAreGroupLeader || !coverAll)
        return found;
    bool anyJoin = !joins.empty();
    for (SVProtocol *p : unsent)
        anyJoin = anyJoin || p->GetType() == kProtJoin;
    if (!anyJoin) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Node failed, but no join protocols pending to worry about." << endl;
        return found;
    }
    // Each queue walked once in its order; an emptied join is deleted here, once.
    auto sweep = [&](auto &queue) {
        for (auto it = queue.begin(); it != queue.end();) {
            if ((*it)->GetType() != kProtJoin) {
                ++it;
                continue;
            }
            auto *join = static_cast<SJoinProtocol *>(*it);
            int left = -1;
            Boolean vote = 0;
            if (join->CancelJoiner(node, &left, 1, 0, &vote, reason) != nullptr)
                found = 1;
            if (left == 0) {
                it = queue.erase(it);
                join->DisownProtocol();
                delete join;
            } else
                ++it;
        }
    };
    sweep(joins);
    sweep(unsent);
    return found;
}


void SProtocolMgr::SendToGL()
{
    std::deque<SVProtocol *> pending;
    pending.swap(unsent);
    for (SVProtocol *p : pending) {
        if (group->groupLeader)
            p->SetProtocolToken(group->protocolToken); // as in ShipTheProtocol
        if (!p->IsProtocolValid()) {
            p->ProtocolIsInvalid();
            delete p;
            continue;
        }
        ShipTheProtocol(p);
    }
}

void SProtocolMgr::SaveProtocol(SAnnouncementProtocol *announcement)
{
    announcements.push_back(announcement);
}

void SProtocolMgr::ClearAnsweredProposal(ESVProtocolType protocolType, const SProviderId *proposerId)
{
    // A daemon's requests reach the leader in order: the oldest is the one answered.
    for (auto it = sent.begin(); it != sent.end(); ++it) {
        SVProtocol *p = *it;
        const SProviderId *requester = p->GetProposerId();
        if (p->GetType() != protocolType || requester == nullptr || proposerId == nullptr || *requester != *proposerId)
            continue;
        sent.erase(it);
        p->DisownProtocol();
        delete p;
        return;
    }
}

void SProtocolMgr::SetExecutingProtocol(SVProtocol *protocol)
{
    executing = protocol;
    group->executingProtocol = protocol;
}

SVProtocol *SProtocolMgr::GetExecutingProtocol() const
{
    return executing;
}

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

Boolean SProtocolMgr::TransientProtocolCollisions(const SProtocolToken &)
{
    return gkFALSE;
}

Boolean SProtocolMgr::FailedProvidersJoinIsRunning(const SProviderId *)
{
    return gkFALSE;
}

void SProtocolMgr::ClearReflectionProtocol()
{
    delete sourceReflection;
    sourceReflection = nullptr;
}

void SProtocolMgr::ClearAnsweredJoins(SJoinProtocol *answer)
{
    for (auto it = sent.begin(); it != sent.end();) {
        SVProtocol *p = *it;
        const SProviderId *requester = p->GetType() == kProtJoin ? p->GetProposerId() : nullptr;
        if (p == answer || requester == nullptr || answer->FindJoiner(requester) == nullptr) {
            ++it;
            continue;
        }
        it = sent.erase(it);
        p->DisownProtocol();
        delete p;
    }
}

Boolean SProtocolMgr::RefuseSentJoin(const SProviderId *joiner, ESVProtocolErrors error)
{
    // The newest first: of two requests with the same node and instance the leader
    // refuses the later one (a daemon's requests reach it in order).
    for (auto *queue : {&sent, &unsent})
        for (auto rit = queue->rbegin(); rit != queue->rend(); ++rit) {
            if ((*rit)->GetType() != kProtJoin || static_cast<SJoinProtocol *>(*rit)->FindJoiner(joiner) == nullptr)
                continue;
            SVProtocol *join = *rit;
            queue->erase(std::next(rit).base());
            // The reason is the leader's: one outside the known errors is reported as the
            // client's generic failure (SetDelayedError traces it).
            join->SetErrorCondition(error);
            join->ProtocolIsInvalid();
            delete join;
            group->DiscardOldAttributes(0);
            return 1;
        }
    return 0;
}

void SProtocolMgr::ClearExecutingProtocol()
{
    SVProtocol *p = executing;
    if (p == nullptr)
        return;
    const bool join = p->GetType() == kProtJoin;
    // These count themselves in their post-broadcast steps (a failure: IncrApprovedFailures
    // and the rejections).
    const bool counted = p->GetType() == kProtGroupAttributesChange || p->GetType() == kProtResponsiveness ||
                         dynamic_cast<SFailureProtocol *>(p) != nullptr;
    if (counted) {
    } else if (p->IsProtocolApproved())
        join ? IncrApprovedJoin() : (void)(++executedProtocols, ++approvedProtocols);
    else if (p->IsProtocolRejected())
        join ? IncrRejectedJoin() : (void)(++executedProtocols, ++rejectedProtocols);
    SetExecutingProtocol(nullptr);
    delete p;
}

void SProtocolMgr::RunNext()
{
    if (running) {
        runAgain = true;
        return;
    }
    running = true;
    do {
        runAgain = false;
        if (executing != nullptr && !executing->IsProtocolCompleted()) {
            // The leader applies its own decision right after sending it (the broadcast
            // layer delivers in order to the others); else the protocol waits for votes.
            if (!group->groupLeader || (executing->GetState() & kPrStatExecutingPostBroadcast) == 0 ||
                (executing->GetState() & kPrStatExecutingNeedsVotes) != 0)
                break;
            executing->Execute();
            runAgain = true;
            continue;
        }
        if (executing != nullptr)
            ClearExecutingProtocol();
        if (!group->groupLeader)
            break;
        SVProtocol *p = GetNextProtocol();
        if (p == nullptr)
            break;
        // Queued protocols were accepted against the group's state when they arrived; the
        // leader runs them one after another, each against the state the last one left.
        p->SetProtocolToken(group->protocolToken);
        if (!p->IsProtocolValid()) {
            p->ProtocolIsInvalid();
            delete p;
            runAgain = true;
            continue;
        }
        SetExecutingProtocol(p);
        p->OrState(kPrStatExecuting);
        p->Execute();
        runAgain = true;
    } while (runAgain);
    running = false;
}

void SProtocolMgr::IncrApprovedJoin() { ++executedProtocols, ++approvedProtocols, ++approvedJoins; }
void SProtocolMgr::IncrRejectedJoin() { ++executedProtocols, ++rejectedProtocols, ++rejectedJoins; }
void SProtocolMgr::IncrApprovedAttributeChange() { ++executedProtocols, ++approvedProtocols, ++approvedAttributeChanges; }
void SProtocolMgr::IncrRejectedAttributeChange() { ++executedProtocols, ++rejectedProtocols, ++rejectedAttributeChanges; }
void SProtocolMgr::IncrApprovedAnnouncement() { ++executedProtocols, ++approvedProtocols, ++approvedAnnouncements; }
void SProtocolMgr::IncrApprovedFailures() { ++executedProtocols, ++approvedProtocols, ++approvedFailures; }
void SProtocolMgr::IncrExplicitlyRejectedFailures() { ++executedProtocols, ++rejectedProtocols, ++explicitlyRejectedFailures; }
void SProtocolMgr::IncrImplicitlyRejectedFailures() { ++executedProtocols, ++rejectedProtocols, ++implicitlyRejectedFailures; }
void SProtocolMgr::IncrApprovedExpels() { ++executedProtocols, ++approvedProtocols, ++approvedExpels; }
void SProtocolMgr::IncrRejectedExpels() { ++executedProtocols, ++rejectedProtocols, ++rejectedExpels; }
