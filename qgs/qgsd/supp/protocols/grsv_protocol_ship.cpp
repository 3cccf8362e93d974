// Shipping and executing protocols. Off the leader, SendToGL sends each unsent protocol
// to the leader as a sticky daemon message and keeps it in sent until the leader's
// broadcast answers it; on the leader it sorts each into the queue or slot of its kind
// (joins and failures batched, transient protocols kept one at a time). The leader
// starts what GetNextProtocol gives; every daemon drives its executing protocol on with
// ExecuteCurrent and deletes it once completed.
#include <grsv_protocol_mgr.h>

#include <grsv_announcement_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_group.h>
#include <grsv_join_protocol.h>
#include <grsv_trace.h>

// For states that should be impossible. The manager's summary and the protocol, if there is one,
// are written out before the assertion, so the trace already holds them should the assertion end
// the process.
void SProtocolMgr::inconsistent(const char *what, SVProtocol *protocol, const char *condition)
{
    _traceStream << TRACE_FYI << GRSV_HERE << what << endl;
    WriteDataLevel(_traceStream, TRACE_FYI.level);
    if (protocol != nullptr)
        protocol->WriteDataLevel(_traceStream, TRACE_FYI.level);
    _traceStream << endl;
    grsv_send_ffdc_and_wait(1, 3);
    ha_assert(condition, __FILE__, __LINE__, __DATE__);
}

// Takes each protocol that was in the queue at the start, checks its state and validity and ships
// it. Returns how many were shipped; invalid ones are not counted.
int SProtocolMgr::shipOut(SVProtocol **array, SProtIndex *ptr, SProtIndex *freeSlot, SProtIndex *entries,
                          SProtIndex *slots, Boolean sentOnes)
{
    int shipped = 0;
    // The count is read once because, off the leader, ShipTheProtocol appends to the sent queue
    // again. Resending that queue until it was empty would never end.
    const SProtIndex n = *entries;
    for (SProtIndex i = 0; i < n; ++i) {
        SVProtocol *p = NextProtocol(array, ptr, freeSlot, entries, slots);
        if (p == nullptr)
            break;
        const uint32_t state = p->GetState();
        if (sentOnes && (state & kPrStatSubmitted) == 0)
            inconsistent("Sent protocol is not in sent state!", p, "SVProtocol::kPrStatSubmitted & pState");
        // An entry of the unsent queue that is already marked submitted is traced and still
        // shipped. Only one with neither mark is treated as inconsistent.
        if (!sentOnes && (state & kPrStatUnsubmitted) == 0) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Unsent protocol is not in unsent state!" << endl;
            if (TRACEABLE(TRACE_FYI)) {
                WriteDataLevel(_traceStream, TRACE_FYI.level);
                p->WriteDataLevel(_traceStream, TRACE_FYI.level);
            }
            if ((state & kPrStatSubmitted) == 0)
                inconsistent("Unsent protocol is neither unsent nor sent!", p, "SVProtocol::kPrStatSubmitted & pState");
        }
        // An invalid protocol goes no further: its proposer is told and it is deleted here, since
        // no queue holds it any more.
        if (!p->IsProtocolValid()) {
            p->ProtocolIsInvalid();
            delete p;
            continue;
        }
        // Ownership passes on here. On the leader the protocol may be merged into another or
        // refused, and so deleted, before this returns; it must not be used afterwards.
        ShipTheProtocol(p);
        ++shipped;
    }
    return shipped;
}

// Ships the unsent protocols and, when the group asks for a resend, first those already sent. With
// two sent, one unsent and all valid, a resend returns 3. If this daemon now leads the group, the
// same pass moves the sent ones into the leader's queues.
int SProtocolMgr::SendToGL()
{
    int shipped = 0;
    SProtIndex pending = unsentEntries;
    const bool resend = (myGroup->groupState & SGroup::kGroupResendRequests) != 0;
    if (resend) {
        pending += sentEntries;
        // A vote already submitted went to the former leader, so it is sent again to the new one.
        // That can complete the protocol, which is then cleared and ended here as after a normal
        // execution.
        if ((myGroup->groupState & SGroup::kGroupRunningProtocol) != 0 && executingProtocol != nullptr &&
            executingProtocol->WasVoteSubmitted()) {
            executingProtocol->SendVoteToGL();
            if (executingProtocol->IsProtocolCompleted()) {
                ClearExecutingProtocol();
                myGroup->EndedProtocol();
            }
        }
    }
    if (pending == 0) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "In ProtocolMgr::SendToGL - no protocols to be sent." << endl;
        return 0;
    }
    if (resend) {
        const SProtIndex n = sentEntries;
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Resending [" << n << "] sent protocols due to GL failure!\n"
                     << endl;
        if (TRACEABLE(TRACE_DEBUG3))
            WriteDataLevel(_traceStream, TRACE_DEBUG3.level);
        // Sent protocols go before unsent ones, which keeps the older proposals ahead of the
        // newer.
        shipped += shipOut(sentProtocols, &sentPtr, &sentFree, &sentEntries, &sentSlots, gkTRUE);
        myGroup->groupState &= ~static_cast<uint32_t>(SGroup::kGroupResendRequests);
    }
    shipped += shipOut(unsentProtocols, &unsentPtr, &unsentFree, &unsentEntries, &unsentSlots, gkFALSE);
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Sent [" << shipped << "] protocols to the GL!" << endl;
    return shipped;
}

// Takes over the protocol: afterwards it sits in a queue or slot, is merged into another protocol,
// or has been refused and deleted.
void SProtocolMgr::ShipTheProtocol(SVProtocol *protocol)
{
    protocol->SetState(kPrStatSubmitted);
    if (!myGroup->groupLeader) {
        protocol->SendToGL(gkTRUE);
        // A subscription waits in its own queue instead of the sent one, so resending and the
        // walks over sent protocols do not touch it.
        if (protocol->GetType() == kProtSubscribe)
            AddProtocol(protocol, "subscribe", &subscribeProtocols, &subscribePtr, &subscribeFree, &subscribeEntries,
                        &subscribeSlots);
        else
            SaveSentProtocol(protocol);
        return;
    }
    // Reached only on the leader, so proposals are counted where they are sorted and not where
    // they are sent off.
    ++myGroup->numberProtocolProposals;
    switch (protocol->GetType()) {
    case kProtFailureLeave:
    case kProtCastOut:
        if (auto *failure = dynamic_cast<SFailureProtocol *>(protocol))
            AddProtocol(failure);
        else // another class of the type (a test's) queues without merging
            AddProtocol(protocol, "failure", &failureProtocols, &failurePtr, &failureFree, &failureEntries,
                        &failureSlots);
        return;
    case kProtSourceStateReflection:
        SaveReflection(protocol);
        return;
    case kProtJoin:
        AddProtocol(static_cast<SJoinProtocol *>(protocol));
        return;
    // These five kinds share the single transient slot, so at most one of them waits at a time.
    case kProtExpel:
    case kProtLeave:
    case kProtGroupAttributesChange:
    case kProtStateValueChange:
    case kProtProviderMessage:
        SaveTransientProtocol(protocol);
        return;
    case kProtSubscribe:
        AddProtocol(protocol, "subscribe", &subscribeProtocols, &subscribePtr, &subscribeFree, &subscribeEntries,
                    &subscribeSlots);
        return;
    case kProtVotingTimeLimit:
    case kProtResponsiveness:
        AddProtocol(protocol, "announce", &announceProtocols, &announcePtr, &announceFree, &announceEntries,
                    &announceSlots);
        return;
    case kProtFirstProtocolType:
        // Should the assertion return, control falls into the default case and the protocol is
        // refused as unsupported.
        inconsistent("Protocol of no type shipped.", protocol,
                     "SVProtocol::kProtFirstProtocolType != _protocol->GetType()");
    default:
        break;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Usupported (at this time) protocol type [" << protocol->GetType()
                 << "]." << endl;
    if (TRACEABLE(TRACE_FYI)) {
        WriteDataLevel(_traceStream, TRACE_FYI.level);
        protocol->WriteDataLevel(_traceStream, TRACE_FYI.level);
    }
    // Kept by no queue: its proposer hears that it is not supported, and it goes.
    protocol->SetErrorCondition(kProtErrNotSupported);
    protocol->ProtocolIsInvalid();
    delete protocol;
}

// Decides by protocol token whether a proposal gets the one transient slot. It either keeps the
// protocol or refuses and deletes it.
void SProtocolMgr::SaveTransientProtocol(SVProtocol *protocol)
{
    const Boolean current = myGroup->CompareProtocolTokens(protocol->GetProtocolToken());
    if (executingProtocol != nullptr) {
        // While a protocol runs, a proposal carrying the group's current token or the running
        // protocol's token is refused as old. One with another token goes on to the slot test
        // below.
        if (current || protocol->GetProtocolToken() == executingProtocol->GetProtocolToken()) {
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "Group has already  another protcol running. Drop the new protocol." << endl;
            refuse(protocol, kProtErrOldSequence);
            return;
        }
    } else if (transientProtocol != nullptr) {
        // Replacement needs both halves: the waiting token no longer matches the group's and the
        // new one does. If both match, the waiting protocol stays and the new one is refused with
        // kProtErrHasPendingProtocol.
        if (!myGroup->CompareProtocolTokens(transientProtocol->GetProtocolToken()) && current) {
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "The current transient protocol is old. Replace it with the new one." << endl;
            refuse(transientProtocol, kProtErrOldSequence);
            // The slot must be overwritten straight after the refusal, which has deleted the
            // protocol it pointed to.
            transientProtocol = protocol;
            return;
        }
    }
    if (transientProtocol == nullptr) {
        transientProtocol = protocol;
        return;
    }
    refuse(protocol, kProtErrHasPendingProtocol);
}

// Offers the new join to the queued ones for batching and queues it alone if none takes it. The
// join may be deleted on return, so the caller must not use it. The result is the length of the
// queue.
int SProtocolMgr::AddProtocol(SJoinProtocol *join)
{
    const SProtIndex n = joinEntries;
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Adding a join protocol, now have [" << n << "] joins." << endl;
    // A join that fails the group's checks is offered to none: merged, its joiner would
    // enter with the batch unchecked; alone it runs, and fails, in its own turn.
    if (n == 0 || !myGroup->BatchingJoins() || !join->IsProtocolValid()) {
        AddProtocol(join, "join", &joinProtocols, &joinPtr, &joinFree, &joinEntries, &joinSlots);
        return joinEntries;
    }
    bool taken = false;
    // The walk goes full circle even after a merge, because stopping early would leave the queue
    // rotated. With J1 and J2 queued and J3 taken by J2, the queue is still J1, J2 and the result
    // is 2; if neither takes J3, the result is 3.
    for (SProtIndex i = 0; i < n; ++i) {
        auto *queued = static_cast<SJoinProtocol *>(
            NextProtocol(joinProtocols, &joinPtr, &joinFree, &joinEntries, &joinSlots));
        if (queued == nullptr)
            break;
        if (!taken && queued->BatchTogether(join)) {
            // The queued join now stands for this one as well, so the separate protocol is
            // dropped.
            join->DisownProtocol();
            delete join;
            taken = true;
        }
        AddProtocol(queued, "join", &joinProtocols, &joinPtr, &joinFree, &joinEntries, &joinSlots);
    }
    if (!taken)
        AddProtocol(join, "join", &joinProtocols, &joinPtr, &joinFree, &joinEntries, &joinSlots);
    return joinEntries;
}

// Queues the failure by itself, or merges it and all queued failures into a single protocol. As
// with joins, the argument may be deleted on return.
int SProtocolMgr::AddProtocol(SFailureProtocol *failure)
{
    const SProtIndex n = failureEntries;
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Adding a failure protocol, now have [" << n << "] failures."
                 << endl;
    // A protocol built before an attribute change that forbids batching does not merge,
    // and nor does another class of the type: then none merge.
    bool batch = n > 0 && myGroup->BatchingFailures() && failure->GetBatchingAllowed();
    // This check only looks at the entries, so the queue is untouched if one forbids batching. It
    // also makes the static cast in the merge loop valid, since every entry has passed the dynamic
    // cast.
    for (SProtIndex i = 0; batch && i < n; ++i) {
        auto *queued = dynamic_cast<SFailureProtocol *>(QueuedFailure(i));
        batch = queued != nullptr && queued->GetBatchingAllowed();
    }
    if (!batch) {
        AddProtocol(failure, "failure", &failureProtocols, &failurePtr, &failureFree, &failureEntries,
                    &failureSlots);
        return failureEntries;
    }
    // The protocol with more changing members absorbs the other, and on a tie the queued one
    // stays. Say a new failure has 1 member and the queue holds A with 2 and B with 1: A absorbs
    // the new one, then, having more members than B, absorbs B too.
    SFailureProtocol *keeper = failure;
    for (SProtIndex i = 0; i < n; ++i) {
        auto *queued = static_cast<SFailureProtocol *>(
            NextProtocol(failureProtocols, &failurePtr, &failureFree, &failureEntries, &failureSlots));
        if (queued == nullptr)
            break;
        SFailureProtocol *absorbed;
        if (keeper->NumChangingMembers() > queued->NumChangingMembers()) {
            keeper->BatchTogether(queued);
            absorbed = queued;
        } else {
            queued->BatchTogether(keeper);
            absorbed = keeper;
            keeper = queued;
        }
        // The absorbed protocol was taken out of the queue, or is the new one, so nothing here
        // refers to it once the keeper is settled.
        absorbed->DisownProtocol();
        delete absorbed;
    }
    // The loop has emptied the queue, so the keeper goes back as its only entry.
    AddProtocol(keeper, "failure", &failureProtocols, &failurePtr, &failureFree, &failureEntries, &failureSlots);
    myGroup->groupState &= ~static_cast<uint32_t>(SGroup::kImplicitFailureRejected);
    return failureEntries;
}

// Starts a protocol on the leader and owns it from here on. StartingProtocol and EndedProtocol are
// paired on each path that finishes here; a protocol that needs more rounds stays in
// executingProtocol for ExecuteCurrent.
void SProtocolMgr::ExecuteThisProtocol(SVProtocol *protocol)
{
    myGroup->StartingProtocol();
    // The check in shipOut was made before the protocol waited in its queue, so validity is tested
    // again just before the start.
    if (!protocol->IsProtocolValid()) {
        protocol->ProtocolIsInvalid();
        delete protocol;
        myGroup->EndedProtocol();
        return;
    }
    protocol->SetProtocolToken(myGroup->protocolToken);
    // The manager's and the group's pointers are set together and before Execute, so code reached
    // from it finds the running protocol.
    executingProtocol = protocol;
    myGroup->executingProtocol = protocol;
    protocol->OrState(kPrStatExecuting);
    protocol->Execute();
    // Execute may already have cleared and deleted the protocol. The pointers are compared first
    // so that IsProtocolCompleted is not called on a deleted object.
    if (executingProtocol == protocol && protocol->IsProtocolCompleted()) {
        ClearExecutingProtocol();
        myGroup->EndedProtocol();
    }
}

// Installs a protocol without running it; ExecuteCurrent does that later. Null only drops the
// pointers and deletes nothing.
void SProtocolMgr::SetExecutingProtocol(SVProtocol *protocol)
{
    if (protocol == nullptr) {
        ForgetExecutingProtocol();
        return;
    }
    if (executingProtocol != nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "GL sent us a protocol to execute, but there is a protocol here."
                     << endl;
        inconsistent("A second executing protocol.", protocol, "NULL == executingProtocol");
    }
    myGroup->StartingProtocol();
    executingProtocol = protocol;
    myGroup->executingProtocol = protocol;
}

// Resets the manager's and the group's pointers but does not delete the protocol, so a caller who
// is to free it must keep its own pointer.
void SProtocolMgr::ForgetExecutingProtocol()
{
    executingProtocol = nullptr;
    if (myGroup != nullptr)
        myGroup->executingProtocol = nullptr;
}

// Runs one more step of the executing protocol and, once it is completed, deletes it and ends it
// for the group. One that was already completed skips the step and is only cleaned up.
void SProtocolMgr::ExecuteCurrent()
{
    if (executingProtocol == nullptr) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "No protocol to execute in ExecuteCurrent." << endl;
        return;
    }
    if (!executingProtocol->IsProtocolCompleted()) {
        SVProtocol *p = executingProtocol;
        p->Execute();
        // A changed pointer means Execute has already cleared or replaced the protocol, so
        // cleaning up here would hit the wrong one.
        if (executingProtocol != p || !p->IsProtocolCompleted())
            return;
    }
    ClearExecutingProtocol();
    myGroup->EndedProtocol();
}

void SProtocolMgr::ClearExecutingProtocol()
{
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Clearing the now-completed executing protocol." << endl;
    SVProtocol *p = executingProtocol;
    if (p == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "SProtocolMgr::ClearExecutingProtocol(), but executingProtocol == NULL."
                     << endl;
        if (TRACEABLE(TRACE_DEBUG))
            WriteDataLevel(_traceStream, TRACE_DEBUG.level);
        return;
    }
    // The pointers are dropped before the delete so that nothing run by the destructor can reach
    // the dying protocol through the manager or the group.
    ForgetExecutingProtocol();
    p->DisownProtocol();
    delete p;
}

// Refuses the sent transient protocols whose token differs from the given one and returns their
// number. With token 7 and a sent queue of a transient with 6, a join that is not transient and a
// transient with 7, the result is 1 and the last two stay in order.
int SProtocolMgr::TransientProtocolCollisions(const SProtocolToken &token)
{
    if (sentEntries == 0) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "No sent protocols to refuse as collisions." << endl;
        return 0;
    }
    int collisions = 0;
    for (SProtIndex n = sentEntries; n > 0; --n) {
        SVProtocol *p = NextProtocol(sentProtocols, &sentPtr, &sentFree, &sentEntries, &sentSlots);
        if (p == nullptr)
            break;
        if (!p->IsProtocolTransient() || p->GetProtocolToken() == token) {
            // Protocols to keep are appended again, and the fixed round count stops the loop from
            // meeting them twice.
            SaveSentProtocol(p);
            continue;
        }
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Colliding a protocol proposal, current " << token << endl;
        if (TRACEABLE(TRACE_DEBUG3))
            p->WriteDataLevel(_traceStream, TRACE_DEBUG3.level);
        ++collisions;
        refuse(p, kProtErrOldSequence); // ProtocolIsInvalid disowns it
    }
    return collisions;
}
