// The built-in group "HostMembership": its membership is the name server's meta group,
// each daemon its own group leader, its joins and failures run by this daemon alone.
#include <grsv_group_host_mbr.h>

#include <stdio.h>
#include <string.h>

#include <grsv_daemon_wire.h>
#include <grsv_failure_protocol.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr_host.h>
#include <grsv_protocol_walk.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

Boolean SGroupHostMbr::fkHostMbrGroupInstanceExists = gkFALSE;
const char *const SGroupHostMbr::fkHostMbrGroupNSName = "ZtheNameServerXY";
char SGroupHostMbr::fkHostMbrGroupExternalName[32 + 1] = "";

namespace {

const char *trueFalse(Boolean b)
{
    return b ? "True" : "False";
}

} // namespace

const char *SGroupHostMbr::hostExternal()
{
    if (fkHostMbrGroupExternalName[0] == '\0')
        snprintf(fkHostMbrGroupExternalName, sizeof fkHostMbrGroupExternalName, "%s", "HostMembership");
    return fkHostMbrGroupExternalName;
}

const SGroupName &SGroupHostMbr::fkHostMbrGroupName()
{
    static const SGroupName *name = new SGroupName(hostExternal());
    return *name;
}

const SGroupAttributes &SGroupHostMbr::fkHostMbrGroupAttributes()
{
    // Joins and leaves batched, one phase, approve by default, dissolved on a merge, no
    // time limits, no source group, made by no client.
    static const SGroupAttributes *attributes =
        new SGroupAttributes(GR_SV_BATCH_BOTH, 1, 1, 1, 0, 0, 0, hostExternal(), nullptr, 1, 0, 0);
    return *attributes;
}

SGroupHostMbr::SGroupHostMbr() : SGroup(&fkHostMbrGroupAttributes(), &fkHostMbrGroupName(), gkTRUE)
{
    if (fkHostMbrGroupInstanceExists) {
        _traceStream << TRACE_FYI << GRSV_HERE << "HostMembership SGroup already exists!  Cannot create another!"
                     << endl;
        WriteData(_traceStream);
        _traceStream << endl;
        ha_assert("!fkHostMbrGroupInstanceExists", __FILE__, __LINE__, __DATE__);
    }
    fkHostMbrGroupInstanceExists = gkTRUE;
    groupState = kGroupNotInserted;
    EstablishProtocolManager();
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed the HostMembership SGroup!" << endl;
}

SGroupHostMbr::~SGroupHostMbr()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing the HostMembership SGroup!" << endl;
}

void SGroupHostMbr::BadRoutineCall(const char *_routine)
{
    RefusedRoutine("SGroupHostMbr", _routine);
}

// ---- what the meta-group layer calls

void SGroupHostMbr::IncomingMessage(PBContainer *)
{
    // A peer's supplicant message names a group no daemon sends for: a fault or a hostile
    // peer, never a reason to end this daemon.
    ++numberSDaemonMsgDropped;
    _traceStream << TRACE_ERROR << GRSV_HERE << "Message for the HostMembership group dropped (["
                 << numberSDaemonMsgDropped << "] so far)." << endl;
}

void SGroupHostMbr::SelfInsertedCallback(Boolean goodness, Boolean _groupLeader)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\n SelfInsertedCallback: [goodness: " << trueFalse(goodness)
                 << "] [groupLeader: " << trueFalse(_groupLeader) << "]" << endl;
    if (!goodness) {
        // The layer has let the group go: nothing to detach from later.
        metaGroup = nullptr;
        groupState |= kGroupNotInserted;
        RejectUnsentSubscriptions();
        return;
    }
    if (metaGroup != nullptr) {
        for (MGNodeInfo *n = metaGroup->initIterationMGNodeInfoList(); n != nullptr;
             n = metaGroup->iterateNextMGNodeInfoList()) {
            if (n->removeOnAbort)
                break; // its own insertion is not complete: it comes by a join
            const NodeNum node = n->getNodeNum();
            // It enters the group's lists as it is made.
            auto *p = new SProvider(node, 0, 0, this, gkFALSE, gkFALSE, ourSuppVersion, ourSuppVersion);
            p->SetAsAMHMProvider(nullptr);
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Added node number[" << node << "] to HostMembership group."
                         << endl;
        }
        metaGroup->endIterationMGNodeInfoList();
    }
    groupState &= ~static_cast<uint32_t>(kGroupInsertPending | kGroupNeedsPriming);
    groupState |= kGroupIdle;
    EstablishDelayedProtocol(0);
}

void SGroupHostMbr::SelfDeletedCallback()
{
    // Queued joins and failures name providers about to go: they go first, a join's
    // joiners (built here, never listed) with it.
    for (EQueue q : {kUnsentQueue, kSentQueue})
        WalkQueue(*protocolManager, q, [](SVProtocol *p) {
            if (auto *join = dynamic_cast<SJoinProtocol *>(p))
                join->RemoveRejectedJoiners();
            p->DisownProtocol();
            delete p;
            return false;
        });
    if (numberProviders > 0)
        _traceStream << TRACE_DEBUG << GRSV_HERE
                     << "\nNumber of remote host membership providers in group being destructed: " << numberProviders
                     << endl;
    // Each leaves the local list and the node table too: a provider freed from the
    // provider list alone would stay there.
    for (SProvider *p : ProvidersInOrder()) {
        RemoveRealProvider(p, numberProviders == 1 ? gkTRUE : gkFALSE);
        delete p;
    }
    groupState &= ~static_cast<uint32_t>(kGroupDeletePending);
    groupState |= kGroupNotInserted;
}

void SGroupHostMbr::WeAreGroupLeader()
{
    _traceStream << TRACE_DEBUG << GRSV_HERE
                 << "Host membership group is now the group leader - has become NS, I assume." << endl;
}

void SGroupHostMbr::MetaGroupInsertDone(NodeNum _node)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Node number[" << _node << "] inserted into host membership group."
                 << endl;
    // Conditional: it becomes a provider when its join is approved.
    auto *p = new SProvider(_node, 0, 0, this, gkTRUE, gkFALSE, ourSuppVersion, ourSuppVersion);
    p->SetAsAMHMProvider(nullptr);
    protocolManager->SaveUnsentProtocol(new SJoinProtocol(this, qgsProvider, p));
    EstablishDelayedProtocol(0);
}

void SGroupHostMbr::MetaGroupDeleteDone(NodeNum _node)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Node number[" << _node << "] deleted from host membership group."
                 << endl;
    SProvider *provider = FindInstance(_node, 0);
    int unused = gkFALSE;
    const int told = nodeTable->NodeFailed(_node, groupLeader, &unused);
    // The node table told the provider, which queues its failure with this group.
    if (told != 1 || provider == nullptr)
        _traceStream << TRACE_FYI << GRSV_HERE << "Deleted node [" << _node
                     << "]not found in host membership nodeTable!" << endl;
}

void SGroupHostMbr::ProviderNodeFailed(SProvider *provider)
{
    // The base failure path, not the refused client one: the same failure protocol,
    // kSuppFailureNodeGone, queued unsent, the pass armed.
    SGroup::ProviderSupplicantFailed(provider, gkFALSE, gkFALSE, kSuppFailureNodeGone);
}

// ---- subscriptions, joins and the driver

void SGroupHostMbr::EstablishMetaGroup()
{
    groupState &= ~static_cast<uint32_t>(kGroupNotInserted);
    groupState |= kGroupInsertPending | kGroupNeedsPriming;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\nReady to call MGInsertSelf for group name [" << fkHostMbrGroupNSName
                 << "] and insertion type [" << creationType << "]" << endl;
    metaGroup = MGInsertSelf(fkHostMbrGroupNSName, creationType, this);
    if (metaGroup == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Called MGInsertSelf, but got NULL metagroup back!" << endl;
        WriteData(_traceStream);
        _traceStream << endl;
        grsv_send_ffdc_and_wait(1, 3);
        ha_assert("NULL != metaGroup", __FILE__, __LINE__, __DATE__);
    }
}

Boolean SGroupHostMbr::SubscribeToTheGroup(SSubscribeProtocol *_protPtr)
{
    if ((groupState & kGroupNotInserted) != 0) {
        creationType = kSubscriber;
        groupState = kGroupInsertPending;
        EstablishMetaGroup();
        protocolManager->SaveProtocol(_protPtr);
        return gkFALSE;
    }
    if ((groupState & (kGroupInsertPending | kGroupNeedsPriming)) != 0) {
        protocolManager->SaveProtocol(_protPtr);
        return gkFALSE;
    }
    return gkTRUE;
}

void SGroupHostMbr::JoinTheGroup(SJoinProtocol *_protPtr)
{
    _protPtr->SetErrorCondition(kProtErrInvalidGroup);
    protocolManager->SaveUnsentProtocol(_protPtr);
    EstablishDelayedProtocol(0);
}

void SGroupHostMbr::ExecutePendingProtocols()
{
    if (!groupLeader) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "In ExecutePendingProtocols of Host Membership group, but not GL!"
                     << endl;
        WriteData(_traceStream);
        _traceStream << endl;
        grsv_send_ffdc_and_wait(1, 3);
        ha_assert("groupLeader", __FILE__, __LINE__, __DATE__);
    }
    // A subscriber is served the membership only once the insertion gave it: a pass run
    // earlier (a refused join arms one) leaves the subscriptions waiting.
    if ((groupState & (kGroupNotInserted | kGroupInsertPending | kGroupNeedsPriming)) == 0)
        FulfillWaitingSubscribers(gkTRUE);
    if (protocolManager->SendToGL() <= 0)
        return;
    while (SVProtocol *p = protocolManager->GetNextProtocol())
        protocolManager->ExecuteThisProtocol(p);
}

void SGroupHostMbr::RejectUnsentSubscriptions()
{
    protocolManager->RejectUnsentSubscriptions();
}

SProtocolMgr *SGroupHostMbr::EstablishProtocolManager()
{
    protocolManager = new SProtocolMgrHostMbr(this, 128);
    return protocolManager;
}

// ---- refused

void SGroupHostMbr::BroadcastSent()
{
    BadRoutineCall("BroadcastSent");
}

void SGroupHostMbr::SendToGL(SDaemonMessage *, Boolean)
{
    BadRoutineCall("SendToGL");
}

int SGroupHostMbr::CancelStickyContainer(PBContainer *)
{
    BadRoutineCall("CancelStickyContainer");
}

void SGroupHostMbr::SendMessage(SDaemonMessage *, NodeNum)
{
    BadRoutineCall("SendMessage");
}

void SGroupHostMbr::SendBroadcast(SDaemonMessage *, Boolean)
{
    BadRoutineCall("SendBroadcast");
}

SVProtocol *SGroupHostMbr::FindAndClearUnsentProtocol(const SProviderId *, int, int)
{
    BadRoutineCall("FindAndClearUnsentProtocol");
}

void SGroupHostMbr::InsertTargetGroup(SGroup *)
{
    BadRoutineCall("InsertTargetGroup");
}

void SGroupHostMbr::InsertSourceGroup(SGroup *)
{
    BadRoutineCall("InsertSourceGroup");
}

int SGroupHostMbr::RemoveTargetGroup(SGroup *)
{
    BadRoutineCall("RemoveTargetGroup");
}

void SGroupHostMbr::RemoveSourceGroup()
{
    BadRoutineCall("RemoveSourceGroup");
}

Boolean SGroupHostMbr::SourceTargetJoinCheck(const SProviderId *)
{
    BadRoutineCall("SourceTargetJoinCheck");
}

void SGroupHostMbr::SourceGroupCompleted()
{
    BadRoutineCall("SourceGroupCompleted");
}

void SGroupHostMbr::SourceProvidersGone(NodeNum, SVSuppIndex)
{
    BadRoutineCall("SourceProvidersGone");
}

void SGroupHostMbr::ChangedResponsivenessResult(SProvider *, const SProviderId *, int)
{
    BadRoutineCall("ChangedResponsivenessResult");
}

Boolean SGroupHostMbr::CompareAttributes(const SGroupAttributes *, String &)
{
    BadRoutineCall("CompareAttributes");
}

Boolean SGroupHostMbr::CompareAttributes(const void *, String &, unsigned short)
{
    BadRoutineCall("CompareAttributes");
}

Boolean SGroupHostMbr::AssignAttributesIfNeeded(const void *, unsigned short)
{
    BadRoutineCall("AssignAttributesIfNeeded");
}

void SGroupHostMbr::SubmitProtocolProposal(SVProtocol *)
{
    BadRoutineCall("SubmitProtocolProposal");
}

void SGroupHostMbr::SubmitReflectionProtocol(SReflectionProtocol *)
{
    BadRoutineCall("SubmitReflectionProtocol");
}

Boolean SGroupHostMbr::ProviderSupplicantFailed(SProvider *, Boolean, Boolean, int)
{
    BadRoutineCall("ProviderSupplicantFailed");
    return gkFALSE;
}

void SGroupHostMbr::ProvidersFailed(int, int *, SProviderId *)
{
    BadRoutineCall("ProvidersFailed");
}

TraceStream &operator<<(TraceStream &ts, SGroupHostMbr &group)
{
    return group.WriteData(ts);
}

std::ostream &operator<<(std::ostream &os, SGroupHostMbr &group)
{
    group.WriteData(_traceStream);
    return os;
}
