// The state value and provider message protocols. The twins differ only in their kind,
// the value they propose, their request message, their counters and their trace; the
// base runs them (its broadcasts and notifications carry the value, its approval stores
// a state value as the group's), so both are the steps below, told apart by a Kind.
#include <grsv_state_protocol.h>

#include <grsv_client_values.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Each twin has its own pair of counters, but the shared base class counts in them through the
// pointers in its Kind. Constructed less destructed is the number now alive.
long SStateProtocol::numberOfSStateProtocolsConstructed = 0;
long SStateProtocol::numberOfSStateProtocolsDestructed = 0;
long SPBMProtocol::numberOfSPBMProtocolsConstructed = 0;
long SPBMProtocol::numberOfSPBMProtocolsDestructed = 0;

// Code shared by the twins reads their differences from here. Two choices are made on the type
// itself: which value member is filled, and which request the message creates.
struct SValueProtocol::Kind {
    ESVProtocolType type;
    SDaemonMessage::ESDaemonMsgType request;
    int requestType; // ESSuppRequestTypes of its notifications
    long *constructed, *destructed;
    // Plain function pointers, so the lambdas that fill them can't capture anything. The manager
    // is passed in and must not be null.
    void (*approved)(SProtocolMgr *);
    void (*rejected)(SProtocolMgr *);
    const char *constructedText;
    const char *prefix;
    const char *what; // in a refusal's trace
    // Checked in submit, before a protocol exists. The constructors don't check it.
    int maxBytes;
};

namespace {

const SValueProtocol::Kind kState{kProtStateValueChange,
                                  SDaemonMessage::kStateRequestMsg,
                                  kSReqTypeStateChange,
                                  &SStateProtocol::numberOfSStateProtocolsConstructed,
                                  &SStateProtocol::numberOfSStateProtocolsDestructed,
                                  [](SProtocolMgr *m) { m->IncrApprovedStateChange(); },
                                  [](SProtocolMgr *m) { m->IncrRejectedStateChange(); },
                                  "Constructed a state change protocol!",
                                  "SStateProtocol: requested by: ",
                                  "State change",
                                  kMaxStateValueBytes};
const SValueProtocol::Kind kPBM{kProtProviderMessage,
                                SDaemonMessage::kPBMRequestMsg,
                                kSReqTypePBM,
                                &SPBMProtocol::numberOfSPBMProtocolsConstructed,
                                &SPBMProtocol::numberOfSPBMProtocolsDestructed,
                                [](SProtocolMgr *m) { m->IncrApprovedPBM(); },
                                [](SProtocolMgr *m) { m->IncrRejectedPBM(); },
                                "Constructed a provider message protocol!",
                                "SPBMProtocol: requested by: ",
                                "Provider message",
                                kMaxProviderMessageBytes};

} // namespace

// Makes a protocol from a request. The base gets neither group nor proposer, so both are null
// while this runs. The value's pointer is stored, not copied, so the caller must not delete it
// afterwards.
SValueProtocol::SValueProtocol(const Kind &k, const SProtocolToken *token, uint16_t phases, uint16_t seconds,
                               SStateValue *value, SSuppContainer *request)
    : SVProtocol(k.type, nullptr, nullptr, request), kind(k)
{
    ++*kind.constructed;
    if (token != nullptr)
        SetProtocolToken(*token);
    numPhases = phases;
    timeLimit = seconds;
    thisPhase = 1;
    // Just one of the two value pointers is set, with its flag. The flags tell WriteData what to
    // show, and BuildMessage picks the pointer by the same type test, so the branches there and
    // here must agree.
    if (kind.type == kProtStateValueChange) {
        proposedStateValue = value;
        newStateValue = haveStateValue = gkTRUE;
        havePBM = gkFALSE;
    } else {
        providerMessage = value;
        havePBM = gkTRUE;
        newStateValue = haveStateValue = gkFALSE;
        currentDefaultVote = SVote::kSuppVoteNoneGiven;
    }
    // Comes last because WriteData reads the fields set above. During construction the call
    // reaches this class's WriteData or the base's, not an override in a class derived from this
    // one.
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << kind.constructedText << endl;
        WriteData(_traceStream);
    }
}

SValueProtocol::SValueProtocol(const Kind &k, SGroup *group) : SVProtocol(k.type, group, nullptr, nullptr), kind(k)
{
    ++*kind.constructed;
    // Zero phases and no value mark a protocol not yet filled, unlike the other constructor, which
    // starts at phase 1.
    numPhases = thisPhase = timeLimit = 0;
    newStateValue = haveStateValue = havePBM = gkFALSE;
    // The broadcast that made it fills it, and it runs as the group's protocol at once.
    if (group != nullptr && group->protocolManager != nullptr)
        group->protocolManager->SetExecutingProtocol(this);
}

SValueProtocol::~SValueProtocol()
{
    // Traced here while the members still exist, since the base's part is destroyed after this
    // body.
    if (TRACEABLE(TRACE_DEBUG)) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Destructing protocol" << endl;
        WriteData(_traceStream);
    }
    ++*kind.destructed;
}

void SValueProtocol::WriteData(TraceStream &ts)
{
    ts << kind.prefix;
    SVProtocol::WriteData(ts);
    ts << endl;
}

// The base's step runs first, and the group and its manager are looked up only afterwards. Without
// either of them the approval still takes place and just goes uncounted.
void SValueProtocol::ApprovedPostBroadcast()
{
    SVProtocol::ApprovedPostBroadcast();
    if (SProtocolMgr *mgr = myGroup != nullptr ? myGroup->protocolManager : nullptr)
        kind.approved(mgr);
}

// Same order as in ApprovedPostBroadcast, with the kind's other counter.
void SValueProtocol::RejectedPostBroadcast()
{
    SVProtocol::RejectedPostBroadcast();
    if (SProtocolMgr *mgr = myGroup != nullptr ? myGroup->protocolManager : nullptr)
        kind.rejected(mgr);
}

int SValueProtocol::BuildMessage()
{
    // A message left from an earlier build is replaced, so this can be called again. Deleting null
    // does nothing on the first call.
    delete daemonMessage;
    daemonMessage = new SDaemonMessage(kind.request, myGroup, this, protocolToken, proposer);
    // A provider message never sets proposedStateValue in this class's constructors, so the type
    // has to choose the pointer as well as the call.
    daemonMessageSize = kind.type == kProtStateValueChange
                            ? daemonMessage->CreateStateRequest(proposedStateValue, numPhases, timeLimit)
                            : daemonMessage->CreatePBMRequest(providerMessage, numPhases, timeLimit);
    return daemonMessageSize;
}

int SValueProtocol::ProtocolNotificationType() const { return kind.requestType; }

SStateProtocol::SStateProtocol(const SProtocolToken *token, uint16_t phases, uint16_t seconds, SStateValue *value,
                               SSuppContainer *request)
    : SValueProtocol(kState, token, phases, seconds, value, request)
{
}

SStateProtocol::SStateProtocol(SGroup *group) : SValueProtocol(kState, group) {}

SPBMProtocol::SPBMProtocol(const SProtocolToken *token, uint16_t phases, uint16_t seconds, SStateValue *message,
                           SSuppContainer *request)
    : SValueProtocol(kPBM, token, phases, seconds, message, request)
{
}

SPBMProtocol::SPBMProtocol(SGroup *group) : SValueProtocol(kPBM, group) {}

// ---- a client's request

namespace {

// Tells the client by a delayed error notice and returns the same code, so that submit can refuse
// in one return statement. The proposer must not be null.
int refuse(SProvider *proposer, const SValueProtocol::Kind &kind, const SProtocolToken &token, int code,
           const char *why)
{
    _traceStream << TRACE_FYI << GRSV_HERE << kind.what << " request refused: " << why << endl;
    // The notice lives on the stack and ends with this call.
    SSuppNotice notice(kSNoTypeDelayedError, static_cast<SSuppNotice::ESSuppRequestTypes>(kind.requestType));
    notice.CreateDelayedErrorNotification(token, code, nullptr);
    proposer->SendMessage(&notice);
    return code;
}

// All refusals come before the first allocation, so a refused request leaves nothing to free.
int submit(SProvider *proposer, const SValueProtocol::Kind &kind, uint16_t phases, uint16_t seconds,
           const uint8_t *bytes, int length)
{
    // Without a proposer there is nobody to send a notice to, so the return code alone reports it.
    if (proposer == nullptr)
        return GR_SV_NOT_OK;
    SGroup *group = proposer->GetGroup();
    // Taken before the group is tested, because the refusal for a missing group needs a token too
    // and then gets a default one.
    const SProtocolToken token = group != nullptr ? group->protocolToken : SProtocolToken();
    if (group == nullptr)
        return refuse(proposer, kind, token, GR_SV_UNKNOWN_GROUP, "no group");
    // A longer value would be cut on its way: refused whole instead.
    if (length < 0 || length > kind.maxBytes || (length > 0 && bytes == nullptr))
        return refuse(proposer, kind, token, GR_SV_NOT_OK, "value too long");
    // The request left the phases open, so the group's join settings apply, and its time limit
    // replaces the seconds passed in. A group without attributes gives one phase and keeps those
    // seconds.
    if (phases == kSuppNoPhases) {
        phases = group->attributes != nullptr ? group->attributes->GetJoinPhases() : 1;
        if (group->attributes != nullptr)
            seconds = group->attributes->GetJoinTimeLimit();
    }
    // Tested after the defaults are filled in, so a phase count from the group's attributes is
    // held to 1 or 2 as well.
    if (phases != 1 && phases != 2)
        return refuse(proposer, kind, token, GR_SV_NOT_OK, "bad number of phases");
    auto *value = new SStateValue(bytes, length);
    // The cast gives both arms one type: pointers to two sibling classes have no common type for
    // the conditional operator.
    SVProtocol *protocol = kind.type == kProtStateValueChange
                               ? static_cast<SVProtocol *>(new SStateProtocol(&token, phases, seconds, value, nullptr))
                               : new SPBMProtocol(&token, phases, seconds, value, nullptr);
    // The 0 returned after this says that the proposal was handed over, not that it was approved.
    proposer->HandleProtocolProposalMessage(proposer->GetProviderId(), protocol);
    return 0;
}

} // namespace

// Returns 0 or the code of the refusal. The length limit is kMaxStateValueBytes.
int SubmitClientStateChange(SProvider *proposer, uint16_t phases, uint16_t seconds, const uint8_t *bytes, int length)
{
    return submit(proposer, kState, phases, seconds, bytes, length);
}

// Goes through the same checks as a state change, with kMaxProviderMessageBytes as the limit. Open
// phases take the group's join settings here too.
int SubmitClientProviderMessage(SProvider *proposer, uint16_t phases, uint16_t seconds, const uint8_t *bytes,
                                int length)
{
    return submit(proposer, kPBM, phases, seconds, bytes, length);
}
