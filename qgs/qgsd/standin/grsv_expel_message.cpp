// The daemon message's expel parts: the request's writer, the leader's reader of it, and
// every daemon's reader of the expel block in a first broadcast. A message that does not
// read, or asks for what no proposer's daemon sends, is dropped and counted.
#include <string.h>

#include <string>

#include <grsv_daemon_message.h>
#include <grsv_expel_protocol.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// Carries an expel between daemons as bytes. CreateExpelRequest packs targets, phases and flag
// into the message; HandleExpelRequest unpacks such a message and hands a new SExpelProtocol to
// the proposer's provider; UpdateProtocolExpel copies a broadcast's expel block into an expel
// protocol that already exists. FillWireExpelBlock goes the other way, from a protocol to the
// broadcast's parts. The two message readers check what they read before they build or change a
// protocol, so a refused message leaves none half updated.
constexpr size_t kIdBytes = SProviderId::kDaemonSize;

STSuppNames *flagOf(const SWireValue &flag)
{
    // No flag is a null pointer, not an empty STSuppNames.
    if (flag.length == 0)
        return nullptr;
    // The wire bytes carry no terminator, so the string is bounded by length first and c_str()
    // then supplies the zero.
    return new STSuppNames(std::string(reinterpret_cast<const char *>(flag.bytes), flag.length).c_str());
}

// A one-phase expel runs its scripts in its only step: phase 0 or 1.
bool phasesAcceptable(uint16_t numPhases, uint32_t deactivatePhase)
{
    // Phases (1, 1) and (2, 65535) pass, while (1, 2) and (2, 65536) do not. The upper bound
    // matters for a broadcast, whose phase is 32 bits wide and is later narrowed to 16.
    return (numPhases == 1 && deactivatePhase <= 1) || (numPhases == 2 && deactivatePhase <= 0xFFFF);
}

} // namespace

int SDaemonMessage::CreateExpelRequest(int count, uint16_t phases, uint16_t timeLimit, int reason,
                                       const SProviderId *ids, uint16_t deactivatePhase,
                                       const STSuppNames *deactivateFlag)
{
    // Cleared before the checks, so a refused call returns 0 and leaves no bytes of an earlier
    // message.
    bytes.clear();
    if (count < 0 || (count > 0 && ids == nullptr))
        return 0;
    SWireExpelRequest r;
    r.header = header(kSuppMsgGoingToGL, kSReqTypeExpel);
    r.numPhases = phases;
    r.timeLimit = timeLimit;
    r.reason = reason;
    r.deactivatePhase = deactivatePhase;
    r.targets.assign(ids, ids + count);
    // r.flag only points into this buffer, so it must live until WriteWireExpelRequest has copied
    // the bytes.
    std::vector<char> flag;
    if (deactivateFlag != nullptr && deactivateFlag->GetSize() > 0) {
        flag.resize(static_cast<size_t>(deactivateFlag->GetSize()) + 1);
        r.flag.length = static_cast<uint32_t>(deactivateFlag->FlattenBytes(flag.data()));
        r.flag.bytes = reinterpret_cast<const uint8_t *>(flag.data());
    }
    return static_cast<int>(WriteWireExpelRequest(r, &bytes));
}

void SDaemonMessage::HandleExpelRequest()
{
    SWireExpelRequest r;
    if (group == nullptr)
        return;
    // The wire reader accepts a request with no targets; the refusal of an empty one is made here.
    if (!ReadWireExpelRequest(bytes.data(), bytes.size(), &r) || r.targets.empty() ||
        r.reason != kSuppFailureExpulsion || !phasesAcceptable(r.numPhases, r.deactivatePhase)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Expel request for " << group->Name().c_str()
                     << " does not read: dropped." << endl;
        ++group->numberDroppedMessages;
        return;
    }
    SProvider *proposer = group->FindProvider(&r.header.proposer);
    if (proposer == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Expel request from " << r.header.proposer
                     << ", not a provider of " << group->Name().c_str() << ": dropped." << endl;
        ++group->numberDroppedMessages;
        return;
    }
    // The protocol gets an array of its own, because r and its vector end with this call.
    auto *ids = new SProviderId[r.targets.size()];
    for (size_t i = 0; i < r.targets.size(); ++i)
        ids[i] = r.targets[i];
    auto *expel = new SExpelProtocol(token, r.numPhases, r.timeLimit, r.deactivatePhase,
                                     static_cast<int>(r.targets.size()), ids, flagOf(r.flag), nullptr);
    proposer->HandleProtocolProposalMessage(&r.header.proposer, expel);
}

bool SDaemonMessage::UpdateProtocolExpel(SVProtocol *p)
{
    SWireBcast b;
    // The type is tested before the static_cast below, which checks nothing itself. Any failed
    // test returns false with the protocol untouched.
    if (p == nullptr || group == nullptr || p->GetType() != kProtExpel ||
        !ReadWireBcast(bytes.data(), bytes.size(), &b) || (b.contents & kBcastHasExpelInfo) == 0 ||
        !phasesAcceptable(b.numPhases, b.expelPhase))
        return false;
    auto *expel = static_cast<SExpelProtocol *>(p);
    for (const SProviderId &id : b.expelled) {
        SProvider *target = group->FindProvider(&id);
        if (target == nullptr) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Expel broadcast names " << id << ", not a provider of "
                         << group->Name().c_str() << "." << endl;
            continue;
        }
        // A target for which MyExpelProtocol already answers true is not appended again.
        if (!expel->MyExpelProtocol(target))
            expel->AppendChangingMember(target, kSuppFailureExpulsion);
    }
    // The cast loses nothing, since phasesAcceptable has held the phase to 0xFFFF.
    expel->SetExpelPhase(static_cast<uint16_t>(b.expelPhase));
    expel->SetExpelFlag(flagOf(b.expelFlag));
    expel->SetProposer(group->FindProvider(&b.header.proposer));
    return true;
}

// On success b's flag is valid only while buffer is neither changed nor destroyed.
bool FillWireExpelBlock(SVProtocol *protocol, int count, int flagLength, std::vector<uint8_t> *buffer, SWireBcast *b)
{
    // The protocol writes the block; reading it back checks what it wrote and gives the
    // broadcast its parts (the flag then points into buffer).
    if (count < 0 || flagLength < 0 || static_cast<size_t>(count) > kMaxDaemonMessageBytes / kIdBytes ||
        static_cast<size_t>(flagLength) > kMaxExpelFlagBytes)
        return false;
    const size_t size = SExpelProtocol::ExpelBlockBytes(count, flagLength, gkFALSE);
    buffer->assign(size, 0);
    uint8_t *end = protocol->FillExpelInfo(4, 4, 4, buffer->data(), gkFALSE);
    size_t used = 0;
    // The sizes alone do not prove the flag right: lengths 5 and 6 both take 8 padded bytes. That
    // is why the count and the flag length are compared as well as the end pointer and used.
    return end == buffer->data() + size && ReadWireExpelBlock(buffer->data(), size, b, &used) && used == size &&
           b->expelled.size() == static_cast<size_t>(count) && b->expelFlag.length == static_cast<uint32_t>(flagLength);
}
