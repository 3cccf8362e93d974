// Stand-ins of what the name server calls in its layers still to land: node-down handling,
// the abort and takeover broadcasts, the recovery states and the meta groups'
// reissued lookups and domain change. Each records its call in grsv_standin_calls
// ("BroadcastAbortMessage(kInsertPhase1Bcast)", "RecoveryState(kEnter,kRecoverUncertain)") and traces it.
#include <grsv_ns.h>
#include <grsv_ns_messages.h>

#include <string>

#include <grsv_meta_group.h>
#include <grsv_standin_calls.h>

namespace {

void record(const std::string &what)
{
    grsv_standin_calls().push_back(what);
    _traceStream << TRACE_FYI << GRSV_HERE << "Name server stand-in: " << what.c_str() << endl;
}

} // namespace

void NS::DeclareNodeDown(MGNodeInfo *nodeInfo, ENsDeclareNodeDownFlag flag)
{
    record("DeclareNodeDown(" + std::to_string(nodeInfo->nodeNum) + "," + std::to_string(static_cast<int>(flag)) +
           ")");
}

void NS::AbortTakeOver(MGNodeInfo *nodeInfo)
{
    record("AbortTakeOver(" + (nodeInfo != nullptr ? std::to_string(nodeInfo->nodeNum) : std::string("null")) + ")");
}

void NS::BroadcastAbortMessage(ENsBroadcast which)
{
    record(std::string("BroadcastAbortMessage(") + ENsShortName(which) + ")");
    // The abort's outcome drives the protocol on, as the real one's does.
    outstandingBroadcast = kAbortBcast;
}

void NS::BroadcastTakeOverPhase2Message()
{
    record("BroadcastTakeOverPhase2Message");
}

void NS::CommitTakeOverIfReady()
{
    record("CommitTakeOverIfReady");
}

void NS::BroadcastTakeOverPhase1Message()
{
    record("BroadcastTakeOverPhase1Message");
}

void NS::BroadcastTakeOverCommitMessage()
{
    record("BroadcastTakeOverCommitMessage");
}

void NS::NsIncoming(NodeNum source, const NsTakeOverPhase1Msg &, PBContainer *)
{
    record("NsIncoming(NsTakeOverPhase1Msg,node=" + std::to_string(source) + ")");
}

void NS::NsIncomingTakeOverPhase2(NodeNum source, PBContainer *)
{
    record("NsIncoming(NsTakeOverPhase2Msg,node=" + std::to_string(source) + ")");
}

void NS::NsIncoming(NodeNum source, const NsTakeOverCommitMsg &, PBContainer *)
{
    record("NsIncoming(NsTakeOverCommitMsg,node=" + std::to_string(source) + ")");
}

void NS::NsIncoming(NodeNum source, const NsAbortMsg &, PBContainer *)
{
    record("NsIncoming(NsAbortMsg,node=" + std::to_string(source) + ")");
}

void MGChangeDomainId(const DomainId &oldId, const DomainId &newId)
{
    record("MGChangeDomainId(" + std::to_string(oldId.nodeNum) + "->" + std::to_string(newId.nodeNum) + ")");
}

void NS::RecoverAscendIfReady()
{
    record("RecoverAscendIfReady");
}

void NS::RecoveryStateChange(ENsStateChange change, ENsState oldState, ENsState newState)
{
    record(std::string("RecoveryState(") + (change == kEnter ? "kEnter," : "kLeave,") +
           ENsShortName(change == kEnter ? newState : oldState) + ")");
}

void MGReissueNSLookup()
{
    record("MGReissueNSLookup");
}
