// How a group follows its meta group: the answer to its own insertion, other daemons
// entering and leaving, this daemon taking the lead, and the end of the group object.
// The three changes that may come in the middle of a protocol only queue a callback
// message and ask for a driver pass; the pass handles them in arrival order, between
// the daemon messages around them. Each callback is also one trace line
// ("SGroup(g1)::MetaGroupInsertDone(4)", level 16) that callbackObserver sees.
#include <grsv_group.h>

#include <string>

#include <grsv_daemon_message.h>
#include <grsv_delayed_vote.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_trace.h>
#include <grsv_values.h>

void (*SGroup::callbackObserver)(const SGroup *group, const std::string &what) = nullptr;

void SGroup::recordCallback(const std::string &what) const
{
    _traceStream << TRACE_FYI << GRSV_HERE << "SGroup(" << Name().c_str() << ")::" << what.c_str() << endl;
    if (callbackObserver != nullptr)
        callbackObserver(this, what);
}

namespace {

const char *truth(Boolean b) { return b ? "True" : "False"; }

void traceGroupData(SGroup *g)
{
    g->WriteData(_traceStream, TRACE_FYI);
    _traceStream << endl;
}

// Another node's insertion before this daemon's own was answered: the meta group works
// with this daemon, so the insertion is taken as done (the group idle unless a copy of a
// protocol runs, this daemon's node in the table).
void insertedMeanwhile(SGroup *g)
{
    if ((g->groupState & SGroup::kGroupInsertPending) == 0)
        return;
    g->groupState &= ~static_cast<uint32_t>(SGroup::kGroupInsertPending);
    if ((g->groupState & SGroup::kGroupRunningProtocol) == 0)
        g->groupState |= SGroup::kGroupIdle;
    if (g->nodeTable != nullptr)
        g->nodeTable->AddNode(gMyNodeId.getNodeNum());
}

// A copy whose last step was dropped here still waits for that step, undone: the
// leader's state named no step, or the step found nothing to run on (a join without
// joiners). A copy whose step ran waits for the votes of its phase, or completed and went.
bool lastStepDropped(const SVProtocol *p)
{
    const uint32_t s = p->GetState();
    return (s & kPrStatExecutingPostBroadcast) != 0 && (s & (kPrStatExecutingNeedsVotes | kPrStatCompleted)) == 0;
}

// Run again at this new leader, such a step would be taken for the leader's own (and one
// no step can run ends the daemon, or passes for ever). The copy ends as a protocol this
// leader cannot run: its local proposer hears a delayed error (a collision, so that it may
// propose again), a join's joiners go as a rejected join's do, it is counted dropped, and
// the group is idle for its next protocol.
void endDroppedCopy(SGroup *g, SVProtocol *p)
{
    _traceStream << TRACE_WARNING << GRSV_HERE << g->Name().c_str()
                 << ": GL with a running protocol whose last step was dropped here: it ends, not run." << endl;
    if (TRACEABLE(TRACE_FYI)) {
        _traceStream << TRACE_FYI;
        p->WriteData(_traceStream);
        _traceStream << endl;
    }
    p->SetErrorCondition(kProtErrOldSequence);
    // The base's report: a join's own asks for a requester a copy may lack.
    p->SVProtocol::ProtocolIsInvalid();
    if (auto *join = dynamic_cast<SJoinProtocol *>(p))
        join->RemoveRejectedJoiners();
    g->protocolManager->ClearExecutingProtocol(); // deletes it
    g->EndedProtocol();
}

} // namespace

void SGroup::SelfInsertedCallback(Boolean goodness, Boolean _groupLeader)
{
    recordCallback("SelfInsertedCallback(" + std::to_string(goodness != 0) + "," +
                   std::to_string(_groupLeader != 0) + ")");
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\nSelf-insertion callback, insert type was: "
                 << (creationType == kProvider ? "Provider" : "Subscriber")
                 << "\n SelfInsertedCallback: [goodness: " << truth(goodness) << "] [groupLeader: "
                 << truth(_groupLeader) << "]" << endl;
    groupState &= ~static_cast<uint32_t>(kGroupInsertPending);
    if (!goodness) {
        groupState |= kGroupNotInserted;
        groupLeader = gkFALSE;
        if (creationType == kProvider) {
            _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str()
                         << ": Bad goodness for provider insertion?  MG layer is corrupted!" << endl;
            traceGroupData(this);
            return;
        }
        // Nothing serves the name: the waiting subscriptions are refused, the joins wait.
        if (protocolManager != nullptr)
            RejectUnsentSubscriptions();
        return;
    }
    groupState |= kGroupInserted;
    if (nodeTable != nullptr)
        nodeTable->AddNode(gMyNodeId.getNodeNum());
    if (_groupLeader) {
        groupLeader = gkTRUE;
        groupLeaderByFailure = gkFALSE;
        // The group's state is this daemon's.
        groupState &= ~static_cast<uint32_t>(kGroupNeedsPriming);
    }
    // A copy of a protocol that came before the answer keeps the group running.
    if ((groupState & kGroupRunningProtocol) == 0)
        groupState |= kGroupIdle;
    EstablishDelayedProtocol(0);
}

void SGroup::SelfDeletedCallback()
{
    recordCallback("SelfDeletedCallback()");
    _traceStream << TRACE_DEBUG << GRSV_HERE << "\n SelfDeletedCallback." << endl;
    // The group goes when it asked to leave and nothing local is left. One erased
    // otherwise (a domain reset) would end the daemon with its local members or take
    // an owner's object away: it stays, not inserted, until a join or subscription asks
    // again.
    if ((groupState & kGroupDeletePending) == 0 || numberLocalProviders != 0 || numberLocalSubscribers != 0 ||
        delayedJoins != 0) {
        _traceStream << TRACE_WARNING << GRSV_HERE << Name().c_str()
                     << ": meta group erased while the group did not ask to go or has local members: kept." << endl;
        groupState = (groupState & ~static_cast<uint32_t>(kGroupInserted | kGroupInsertPending)) | kGroupNotInserted;
        groupLeader = gkFALSE;
        return;
    }
    delete this;
}

void SGroup::WeAreGroupLeader()
{
    recordCallback("WeAreGroupLeader()");
    _traceStream << TraceLevel{0x0810} << GRSV_HERE << Name().c_str() << " GroupLeaderNode=" << GetGLNodeNumber()
                 << " Our worst nightmare - we are become GroupLeader." << endl;
    new SDaemonMessage(this, SDaemonMessage::kWeAreGroupLeaderMsg, 0);
    EstablishDelayedProtocol(0);
}

void SGroup::MetaGroupInsertDone(NodeNum _node)
{
    recordCallback("MetaGroupInsertDone(" + std::to_string(_node) + ")");
    _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << " Node number [" << _node
                 << "] inserted into meta-group." << endl;
    // The meta group works with this daemon before its own insertion was answered: the
    // driver, which reads nothing while the insertion waits, is let go at once.
    insertedMeanwhile(this);
    new SDaemonMessage(this, SDaemonMessage::kMetaGroupInsertMsg, _node);
    EstablishDelayedProtocol(0);
}

void SGroup::MetaGroupDeleteDone(NodeNum _node)
{
    recordCallback("MetaGroupDeleteDone(" + std::to_string(_node) + ")");
    _traceStream << TRACE_DEBUG3 << GRSV_HERE << Name().c_str() << " node number [" << _node
                 << "] deleted from the meta-group." << endl;
    new SDaemonMessage(this, SDaemonMessage::kMetaGroupDeleteMsg, _node);
    EstablishDelayedProtocol(0);
}

void SGroup::HandleGroupLeadership()
{
    _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str()
                 << " Handling our worst nightmare - we are become GroupLeader." << endl;
    groupLeader = gkTRUE;
    groupLeaderByFailure = gkTRUE;
    if ((groupState & kGroupNeedsPriming) != 0 || numberProviders == 0) {
        // No group state worth keeping here: the group starts again from this daemon's.
        DiscardOldAttributes(gkTRUE);
        delete stateValue;
        stateValue = new SStateValue();
        groupState &= ~static_cast<uint32_t>(kGroupNeedsPriming);
    }
    if (!SourceGroupReadyForGL(kGroupCheckInserted | kGroupCheckPrimed)) {
        _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str()
                     << " I have become GL, but, but source-group is not ready on this node." << endl;
        traceGroupData(this);
        if (!SourceGroupReadyForGL(kGroupCheckInserted | kGroupCheckPrimed)) {
            // The lead is taken all the same; the failures wait for the source group.
            _traceStream << TRACE_WARNING << GRSV_HERE << Name().c_str()
                         << ": GL with its source group not ready: failures wait for it." << endl;
            groupState |= kWaitingForSourceGroup;
        }
    }
    // The next SendToGL ships to this daemon what went to the old leader, and its vote.
    groupState |= kGroupResendRequests;
    if ((groupState & kGroupIdle) != 0) {
        EstablishDelayedProtocol(0);
    } else if ((groupState & kGroupRunningProtocol) != 0) {
        if (SVProtocol *running = protocolManager != nullptr ? protocolManager->GetExecutingProtocol() : nullptr;
            running != nullptr && lastStepDropped(running)) {
            endDroppedCopy(this, running);
            EstablishDelayedProtocol(0);
            return;
        }
        // The running phase's votes are collected anew here, from the nodes that were
        // sent it; the nodes inserted meanwhile join the node map after.
        if (nodeTable != nullptr) {
            nodeTable->StartVote();
            MergeInserteeNodes();
        }
        EstablishDelayedProtocol(0);
    } else {
        _traceStream << TRACE_ERROR << GRSV_HERE << Name().c_str()
                     << " I've become GL, but am neither idle nor running a protocol?!?" << endl;
        traceGroupData(this);
        ha_assert("I've become GL, but am neither idle nor running a protocol?!?", __FILE__, __LINE__, __DATE__);
    }
}

void SGroup::HandleMetaGroupInsert(NodeNum _node)
{
    _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << " Handling node [" << _node
                 << "] inserted into meta-group." << endl;
    insertedMeanwhile(this);
    if (nodeTable != nullptr)
        nodeTable->AddNode(_node);
    EstablishDelayedProtocol(0);
}

void SGroup::HandleMetaGroupDelete(NodeNum _node)
{
    _traceStream << TRACE_FYI << GRSV_HERE << Name().c_str() << " Handling node number [" << _node
                 << "] deleted from the meta-group." << endl;
    int needVote = gkFALSE;
    const int told = nodeTable != nullptr ? nodeTable->NodeFailed(_node, groupLeader, &needVote) : 0;
    Boolean joinerThere = gkFALSE;
    if (protocolManager != nullptr)
        joinerThere = protocolManager->CancelNodeJoins(_node, groupLeader, &needVote, gkTRUE, kSuppFailureNodeGone);
    SVProtocol *running = (groupState & kGroupRunningProtocol) != 0 ? GetCurrentProtocol() : nullptr;
    if (!groupLeader && running != nullptr && (told > 0 || joinerThere))
        running->NodeFailedProvidersLost(_node);
    if (running != nullptr && needVote) {
        // The dead node owed the last vote: its count completes on the next dispatch.
        SVote *none = nullptr;
        new SDelayedVote(nullptr, none, gkFALSE, _node, 0, running);
    }
    // This daemon's vote went to the leader that left: the broadcast layer carries on only
    // a submission still pending, so one that leader took and never tallied goes again
    // to the new leader (which counts a node's vote once). The new leader's own is
    // re-submitted by its next SendToGL.
    if (running != nullptr && !groupLeader && voteSentTo == static_cast<int>(_node) && metaGroup != nullptr &&
        !metaGroup->amIGL() && running->WasVoteSubmitted())
        running->ResubmitVoteToGL();
    EstablishDelayedProtocol(0);
}

Boolean SGroup::UseInserteeMap()
{
    if (groupLeader || (groupState & kGroupRunningProtocol) == 0 || !AreWePrimed())
        return gkFALSE;
    const SVProtocol *running = GetCurrentProtocol();
    return running != nullptr && running->GetNumPhases() != 1 ? gkTRUE : gkFALSE;
}
