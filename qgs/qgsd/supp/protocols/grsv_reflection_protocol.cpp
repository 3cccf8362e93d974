// The source state reflection protocol: the base runs it (its broadcasts and
// notifications carry the source state value and mark it reflected); what is its own is
// how it is made, that it is never shipped to the leader, the one phase of a target
// without providers, and that the value is dropped after the first phase.
#include <grsv_reflection_protocol.h>

#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

long SReflectionProtocol::numberOfSReflectionProtocolsConstructed = 0;
long SReflectionProtocol::numberOfSReflectionProtocolsDestructed = 0;

SReflectionProtocol::SReflectionProtocol(SGroup *target, SGroup *source, SVSuppMember *proposerMember,
                                         const SStateValue *reflectedState)
    : SVProtocol(kProtSourceStateReflection, target, proposerMember, nullptr), sourceGroup(source)
{
    ++numberOfSReflectionProtocolsConstructed;
    const SGroupAttributes *a = target != nullptr ? target->attributes : nullptr;
    numPhases = a != nullptr ? a->GetReflectionPhases() : 1;
    thisPhase = 1;
    timeLimit = a != nullptr ? a->GetReflectionTimeLimit() : 0;
    haveSourceStateValue = gkTRUE;
    sourceStateValue = reflectedState != nullptr ? new SStateValue(*reflectedState) : new SStateValue();
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Constructed a source reflection protocol!" << endl;
        WriteData(_traceStream);
    }
    if (target != nullptr)
        target->SubmitReflectionProtocol(this);
}

SReflectionProtocol::SReflectionProtocol(SGroup *group)
    : SVProtocol(kProtSourceStateReflection, group, nullptr, nullptr), sourceGroup(nullptr)
{
    ++numberOfSReflectionProtocolsConstructed;
    numPhases = thisPhase = timeLimit = 0;
    // The broadcast that made it fills it, and it runs as the group's protocol at once.
    if (group != nullptr && group->protocolManager != nullptr)
        group->protocolManager->SetExecutingProtocol(this);
}

SReflectionProtocol::~SReflectionProtocol()
{
    ++numberOfSReflectionProtocolsDestructed;
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing reflection protocol" << endl;
}

void SReflectionProtocol::Execute()
{
    // Nobody to vote on further phases.
    if (myGroup != nullptr && myGroup->numberProviders == 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "In reflection protocol, no group providers, forcing to 1-phase."
                     << endl;
        numPhases = 1;
    }
    SVProtocol::Execute();
}

void SReflectionProtocol::SendToGL(Boolean)
{
    _traceStream << TRACE_DEBUG << GRSV_HERE << "Reflection protocols aren't sent to the GL." << endl;
}

Boolean SReflectionProtocol::IsProtocolValid() { return gkTRUE; }

int SReflectionProtocol::BuildMessage()
{
    delete daemonMessage;
    daemonMessage =
        new SDaemonMessage(SDaemonMessage::kSourceReflectionMsg, myGroup, this, protocolToken, proposer);
    daemonMessageSize = daemonMessage->CreateStateRequest(sourceStateValue, numPhases, timeLimit);
    return daemonMessageSize;
}

void SReflectionProtocol::ContinuingPostBroadcast()
{
    SVProtocol::ContinuingPostBroadcast();
    // Shown in the first phase's notifications only.
    if (thisPhase == 1 && haveSourceStateValue) {
        haveSourceStateValue = gkFALSE;
        delete sourceStateValue;
        sourceStateValue = nullptr;
    }
}

void SReflectionProtocol::ApprovedPostBroadcast()
{
    SVProtocol::ApprovedPostBroadcast();
    if (SProtocolMgr *mgr = myGroup != nullptr ? myGroup->protocolManager : nullptr)
        mgr->IncrApprovedSourceReflection();
}

void SReflectionProtocol::RejectedPostBroadcast()
{
    SVProtocol::RejectedPostBroadcast();
    if (SProtocolMgr *mgr = myGroup != nullptr ? myGroup->protocolManager : nullptr)
        mgr->IncrRejectedSourceReflection();
}

int SReflectionProtocol::ProtocolNotificationType() const { return kSReqTypeSourceReflection; }

void SReflectionProtocol::WriteData(TraceStream &ts)
{
    ts << "SReflectionProtocol: requested by: ";
    SVProtocol::WriteData(ts);
    ts << endl;
}
