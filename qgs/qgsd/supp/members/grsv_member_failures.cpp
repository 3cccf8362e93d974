// A group's members leaving against their will: a client that ended, a node gone, source
// providers gone, failures another daemon or a vote reported, a changed responsiveness.
// None changes the member lists here: each becomes a failure (or announcement) protocol
// in the group's queue that the leader runs like any other, or cancels a join that has
// not taken effect.
#include <grsv_group.h>

#include <grsv_announcement_protocol.h>
#include <grsv_failure_protocol.h>
#include <grsv_group_attributes.h>
#include <grsv_join_protocol.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

namespace {

bool traceFlow()
{
    return TRACEABLE(TRACE_DEBUG) || TRACEABLE(TRACE_DEBUG3);
}

// A failure found on this daemon waits unsent. Where the group batches leaves it joins
// the failure already waiting unsent that goes the same way (to the leader, or kept for
// the leader's own view), so failures found before this daemon ships go as one request
// and the leader runs one protocol for them, in the order they were found.
void saveUnsentFailure(SGroup *g, SFailureProtocol *failure)
{
    SProtocolMgr *mgr = g->protocolManager;
    SFailureProtocol *waiting = nullptr;
    if (g->BatchingFailures() && failure->GetBatchingAllowed() != 0)
        for (int i = 0; i < mgr->NumUnsent() && waiting == nullptr; ++i) {
            auto *f = dynamic_cast<SFailureProtocol *>(mgr->Unsent(i));
            if (f != nullptr && f->GetType() == kProtFailureLeave && f->GetBatchingAllowed() != 0 &&
                f->GetSendToGL() == failure->GetSendToGL())
                waiting = f;
        }
    if (waiting != nullptr) {
        waiting->BatchTogether(failure);
        failure->DisownProtocol();
        delete failure;
    } else {
        mgr->SaveUnsentProtocol(failure);
    }
    g->EstablishDelayedProtocol(0);
}

// A provider that a queued or executing failure already names fails no second time:
// the second protocol would outlive the record the first one deletes.
bool alreadyFailing(SGroup *g, SProvider *provider)
{
    if (!g->protocolManager->HasFailureFor(provider->GetProviderId()))
        return false;
    _traceStream << TRACE_FYI << GRSV_HERE << "Provider " << *provider->GetProviderId() << " of "
                 << g->Name().c_str() << " is already failing." << endl;
    return true;
}

const char *responsivenessText(int result)
{
    return result == 1 ? "OK" : "Not OK";
}

} // namespace

Boolean SGroup::ProviderSupplicantFailed(SProvider *provider, Boolean toldGLbyVote, Boolean conditional, int howFailed)
{
    if (provider == nullptr || protocolManager == nullptr)
        return gkFALSE;
    if (traceFlow()) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "In group, provider's supplicant failed! Told GL by vote["
                     << toldGLbyVote << "]" << endl;
        if (TRACEABLE(TRACE_DEBUG3)) {
            WriteData(_traceStream, TRACE_DEBUG3);
            _traceStream << TRACE_DEBUG3 << *provider->GetProviderId() << endl;
        }
    }
    if (toldGLbyVote && groupLeader)
        return gkFALSE;
    const SProviderId *id = provider->GetProviderId();
    // A joiner is one the group has not made a provider yet, whatever the caller knew.
    const bool joiner = conditional || !HoldsProvider(provider);
    if (joiner) {
        // A joiner of the executing join goes with that join's outcome.
        if (groupLeader && FailedProvidersJoinIsRunning(id) != nullptr)
            return gkFALSE;
        SVProtocol *join = groupLeader ? CancelJoinProtocol(id, kGroupReturnProtocol) : nullptr;
        // A join still waiting here unsent is withdrawn (on any daemon: shipped, it would
        // only come back refused). Off the leader a joiner is named in no failure, which
        // would outlive the record its join's answer deletes; a join already sent goes
        // on at the leader.
        if (join == nullptr)
            join = FindAndClearUnsentProtocol(id, kProtJoin, kGroupRemoveProtocol | kGroupReturnProtocol);
        if (join == nullptr)
            return gkFALSE;
        join->DisownProtocol();
        delete join;
        return gkTRUE;
    }
    if (alreadyFailing(this, provider))
        return gkFALSE;
    const auto reason = static_cast<ESuppFailureReasons>(howFailed);
    provider->MarkMemberFailed(reason);
    auto *failure = new SFailureProtocol(reason, provider, this);
    if (toldGLbyVote)
        protocolManager->SaveSentProtocol(failure);
    else
        saveUnsentFailure(this, failure);
    return gkFALSE;
}

void SGroup::ProviderNodeFailed(SProvider *provider)
{
    if (provider == nullptr || protocolManager == nullptr)
        return;
    if (traceFlow()) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Provider failed due to its node failing!" << endl;
        if (TRACEABLE(TRACE_DEBUG3))
            _traceStream << TRACE_DEBUG3 << *provider->GetProviderId() << endl;
    }
    if (alreadyFailing(this, provider))
        return;
    provider->MarkMemberFailed(kSuppFailureNodeGone);
    auto *failure = new SFailureProtocol(kSuppFailureNodeGone, provider, this);
    // Every daemon sees the node go: the leader runs the failure, the others wait for
    // its broadcast.
    if (groupLeader)
        protocolManager->SaveUnsentProtocol(failure);
    else
        protocolManager->SaveSentProtocol(failure);
    if (sourceGroupSpecified)
        groupState |= kWaitingForSourceGroup;
    EstablishDelayedProtocol(0);
}

void SGroup::ProvidersFailed(int numFailed, int *why, SProviderId *fProviders)
{
    if (numFailed <= 0 || why == nullptr || fProviders == nullptr || protocolManager == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "In SGroup::FailedProviders(), but failure count 0!" << endl;
        return;
    }
    SFailureProtocol *inHand = nullptr;
    for (int i = 0; i < numFailed; ++i) {
        const auto reason = static_cast<ESuppFailureReasons>(why[i]);
        const SProviderId *id = &fProviders[i];
        if (SProvider *provider = FindProvider(id); provider != nullptr) {
            if (provider->IsMemberBeingCastOut() || provider->IsMemberNodeFailed())
                continue;
            if ((inHand != nullptr && inHand->MyFailureProtocol(id)) || alreadyFailing(this, provider))
                continue;
            HA_ASSERT(attributes != nullptr);
            const bool batching = BatchingFailures() != 0;
            provider->MarkMemberFailed(reason);
            if (i == 0 || !batching || inHand == nullptr) {
                if (inHand != nullptr)
                    saveUnsentFailure(this, inHand);
                inHand = new SFailureProtocol(reason, provider, this);
            } else {
                inHand->AppendChangingMember(provider, reason);
            }
            continue;
        }
        _traceStream << TRACE_FYI << GRSV_HERE << "Cannot find provider in our group to match provider id[" << *id
                     << "] for failure!" << endl;
        if (SProvider *joiner = FailedProvidersJoinIsRunning(id); joiner != nullptr) {
            joiner->MarkMemberFailed(reason);
            saveUnsentFailure(this, new SFailureProtocol(reason, joiner, this));
            _traceStream << TRACE_FYI << GRSV_HERE << "Found failed provider " << *id
                         << " in currently executing join.  Saved failure protocol." << endl;
            continue;
        }
        SVProtocol *join = FindAndClearUnsentProtocol(id, kProtJoin, kGroupRemoveProtocol | kGroupReturnProtocol);
        if (join != nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Canceling failed provider's join protocol from unsent queue."
                         << endl;
        } else if ((join = CancelJoinProtocol(id, kGroupRemoveProtocol | kGroupReturnProtocol)) != nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Canceling failed provider's join protocol from join queue."
                         << endl;
        }
        if (join == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Failed provider already removed (via rejected join, we assume)."
                         << endl;
            continue;
        }
        join->SetErrorCondition(kProtErrJoinerDied);
        join->ProtocolIsInvalid();
        delete join;
    }
    if (inHand != nullptr)
        saveUnsentFailure(this, inHand);
}

void SGroup::CastMeOut(SProvider *failProv)
{
    if (failProv == nullptr || protocolManager == nullptr)
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Group has a provider being cast out!" << endl;
    if (TRACEABLE(TRACE_DEBUG3))
        WriteData(_traceStream, TRACE_DEBUG3);
    if (alreadyFailing(this, failProv))
        return;
    failProv->MarkMemberFailed(kSuppFailureSourceProcess);
    saveUnsentFailure(this, new SFailureProtocol(kSuppFailureSourceProcess, failProv, this));
}

void SGroup::SourceProvidersGone(NodeNum node, SVSuppIndex)
{
    groupState |= kWaitingForSourceGroup;
    const int told = nodeTable != nullptr ? nodeTable->SourceProvidersGone(node) : 0;
    if ((groupState & kGroupRunningProtocol) != 0) {
        Boolean needToVote = gkFALSE;
        if (protocolManager != nullptr &&
            protocolManager->CancelNodeJoins(node, groupLeader, &needToVote, gkFALSE, kSuppFailureSourceProcess))
            _traceStream << TRACE_DEBUG3 << GRSV_HERE << "Notified joining provider it is to be cast out!" << endl;
    } else if (told > 0) {
        EstablishDelayedProtocol(0);
        _traceStream << TRACE_FYI << GRSV_HERE << "Source providers on node[" << node << "] failed, told[" << told
                     << "] members." << endl;
    }
}

void SGroup::SourceGroupCompleted()
{
    if ((groupState & kWaitingForSourceGroup) != 0) {
        groupState &= ~static_cast<uint32_t>(kWaitingForSourceGroup);
        EstablishDelayedProtocol(0);
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Source-group completed failure handling, our turn now.\n" << endl;
    } else {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Source-group completed failure handling, we don't care.\n"
                     << endl;
    }
    if (TRACEABLE(TRACE_DEBUG3))
        WriteData(_traceStream, TRACE_DEBUG3);
}

void SGroup::ChangedResponsivenessResult(SProvider *changer, const SProviderId *, int rc)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Given responsiveness status is [" << responsivenessText(rc) << "]";
    if (changer != nullptr)
        _traceStream << " " << *changer->GetProviderId();
    _traceStream << endl;
    if (protocolManager == nullptr)
        return;
    protocolManager->SaveUnsentProtocol(new SAnnouncementProtocol(rc, this, changer));
    EstablishDelayedProtocol(0);
}
