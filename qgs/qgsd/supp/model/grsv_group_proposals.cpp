// The proposals that arise on this daemon enter the group's protocol queue here, and a
// pass of the driver is asked for, which ships them to the leader or, on the leader, runs
// them in turn. A proposal the group cannot take (not connected to its meta group) is
// still queued, with an error, so that its proposer hears through the normal path of an
// invalid protocol.
#include <grsv_group.h>

#include <grsv_group_attributes.h>
#include <grsv_group_jobs.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_names.h>
#include <grsv_trace.h>

void SGroup::JoinTheGroup(SJoinProtocol *join)
{
    EstablishProtocolManager()->SaveUnsentProtocol(join);
    // A group whose meta group went (the interim layers keep the object) asks again too.
    if ((groupState & kGroupNotInserted) == 0 && metaGroup != nullptr) {
        // While a protocol runs the driver takes the join up after it.
        if ((groupState & kGroupRunningProtocol) == 0)
            EstablishDelayedProtocol(0);
        return;
    }
    // The join restarts the group as a provider group, under its attributes.
    groupLeader = gkFALSE;
    creationType = kProvider;
    groupState = kGroupInsertPending;
    DiscardOldAttributes(gkFALSE);
    if (join->GetAttributes() != nullptr) {
        // Attributes kept for a pending join give way to the new joiner's.
        delete attributes;
        attributes = new SGroupAttributes(*join->GetAttributes());
    }
    SetupSourceGroup();
    EstablishMetaGroup();
}

void SGroup::SubmitProtocolProposal(SVProtocol *protocol)
{
    if ((groupState & (kGroupNotInserted | kGroupInsertPending | kGroupDeletePending)) != 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str()
                     << ": Group cannot handle protocols, not connected to meta group!" << endl;
        if (TRACEABLE(TRACE_FYI))
            WriteData(_traceStream, TRACE_FYI);
        protocol->SetErrorCondition(kProtErrHasPendingProtocol);
    }
    EstablishProtocolManager()->SaveUnsentProtocol(protocol);
    EstablishDelayedProtocol(0);
}

void SGroup::SubmitReflectionProtocol(SReflectionProtocol *reflection)
{
    EstablishProtocolManager()->SaveProtocol(reflection);
    if ((groupState & kGroupIdle) != 0)
        EstablishDelayedProtocol(0);
}

Boolean SGroup::SubscribeToTheGroup(SSubscribeProtocol *subscription)
{
    if ((groupState & kGroupNotInserted) != 0) {
        // The subscription restarts the group as a subscriber group; the queue runs it
        // once the group is primed or cannot be set up.
        groupLeader = gkFALSE;
        creationType = kSubscriber;
        EstablishMetaGroup();
        EstablishProtocolManager()->SaveUnsentProtocol(subscription);
        return gkFALSE;
    }
    if ((groupState & (kGroupInsertPending | kGroupNeedsPriming)) != 0) {
        EstablishProtocolManager()->SaveProtocol(subscription);
        return gkFALSE;
    }
    // Inserted and primed: the group exists for a subscriber only with providers.
    if (numberProviders == 0) {
        subscription->SetErrorCondition(kProtErrNoGroup);
        return gkFALSE;
    }
    return gkTRUE;
}

void SGroup::EstablishDelayedJoin(SJoinProtocol *join)
{
    SVSuppMember *proposer = join->GetProposer();
    if (proposer != nullptr && proposer->IsMemberFailed()) {
        _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << ": Deleting delayed join, since proposer is dead."
                     << endl;
        join->ProtocolIsInvalid();
        delete join;
        return;
    }
    new SDelayedJoinProtocol(this, join, 0); // the dispatcher deletes it once it ran
    ++delayedJoins;
    _traceStream << TRACE_FYI << GRSV_HERE << "Queued delayed join, now have [" << delayedJoins << "]." << endl;
}

Boolean SGroup::AcceptFutureRequests(const SProtocolToken *token)
{
    SVProtocol *running = GetCurrentProtocol();
    return (groupState & kGroupRunningProtocol) != 0 && running != nullptr && token != nullptr &&
                   running->IsProtocolApprovedOrRejected() && running->GetProtocolToken() == *token
               ? gkTRUE
               : gkFALSE;
}

String SGroup::GetNameStr() const
{
    return groupName != nullptr ? groupName->GetStrValue() : String();
}
