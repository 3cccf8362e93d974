// The notifications of the group protocols, laid out as the client library reads them;
// apart from the client record (grsv_supplicant.cpp) so that only the programs that run
// protocols link what these call of them.
#include <grsv_supplicant.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

SSuppNotice::SSuppNotice(SVProtocol *p, ESSuppNoticeTypes t, ESSuppRequestTypes r) : type(t), request(r), protocol(p)
{
    ++numberOfSSuppNoticesConstructed;
}

// ---- the client library's notification bodies: a 4-byte header {u16 type, u16 body
// length}, then a body that opens with its type as a u32; protocol notifications carry
// tagged fields {u32 id, i32 length, value} after a 28-byte head, in a fixed order.

namespace {

// The tagged fields' ids on the client wire.
enum : uint32_t {
    kFieldToken = 1,
    kFieldPhase = 2,
    kFieldProposer = 4,
    kFieldChanged = 8,
    kFieldCurrent = 16,
    kFieldChanging = 32,
    kFieldLeave = 64,
    kFieldExpel = 128,
    kFieldCurrentState = 256,
    kFieldProposedState = 512,
    kFieldSourceState = 1024,
    kFieldPBM = 2048,
    kFieldAttributes = 8192,
    kFieldLowest = 65536,
};
constexpr size_t kHeaderBytes = 4;
constexpr size_t kProposalHeadBytes = 28;
constexpr size_t kFieldHeadBytes = 8;
// The attributes' client form: the flat form up to the source group name.
constexpr size_t kClientAttributesBytes = SGroupAttributes::kExternalSize;
// The bodies' length word is 16 bits.
constexpr size_t kMaxBody = 0xFFFF;

struct Out {
    uint8_t *p;
    template <typename T> void put(T v)
    {
        memcpy(p, &v, sizeof v);
        p += sizeof v;
    }
    void field(uint32_t id, size_t length)
    {
        put<uint32_t>(id);
        put<int32_t>(static_cast<int32_t>(length));
    }
    void value(const SStateValue *v, size_t size)
    {
        put<uint32_t>(static_cast<uint32_t>(size));
        if (v != nullptr && size > 0)
            memcpy(p, v->GetBytes(), std::min(size, static_cast<size_t>(v->GetSize())));
        p += size;
    }
};

size_t count(int n)
{
    return n > 0 ? static_cast<size_t>(n) : 0;
}

} // namespace

int SSuppNotice::CreateProtocolNotification(uint32_t fields, uint32_t whatChanged, int currentCount,
                                            int changingCount, int leaveCount, int expelSize, int currentStateSize,
                                            int proposedStateSize, int providerMessageSize, int sourceStateSize,
                                            SGroupAttributes *attributes)
{
    bytes.clear();
    if (protocol == nullptr)
        return 0;
    SGroup *group = protocol->GetGroup();
    const bool lowest = (fields & kSuppNoticeLowestGroupField) != 0 || protocol->SendLowestGroupInfo();
    const bool changing = (fields & kSuppNoticeChangingProvidersField) != 0 && changingCount > 0;
    // The expel block: phase, flag length and count (u32 each), the client-form ids, the
    // flag padded to 4; expelSize is the flag's length + 1, 0 for no block.
    const bool expel = (fields & kSuppNoticeExpelInfoField) != 0 && expelSize > 0;
    const size_t expelBytes =
        expel ? 12 + 4 * count(protocol->NumChangingMembers()) + ((count(expelSize - 1) + 3) & ~size_t(3)) : 0;
    const bool leave = (fields & kSuppNoticeLeaveInfoField) != 0 && leaveCount > 0;
    const bool attrs = (fields & kSuppNoticeGroupAttributesField) != 0 && attributes != nullptr;
    uint32_t present = 0, cached = 0x2FFF;
    size_t body = kProposalHeadBytes;
    auto want = [&](uint32_t id, bool on, size_t length) {
        if (!on)
            return;
        present |= id;
        body += kFieldHeadBytes + length;
    };
    want(kFieldToken, fields & kSuppNoticeProtocolTokenField, 8);
    want(kFieldLowest, lowest, 4);
    want(kFieldPhase, fields & kSuppNoticePhaseInfoField, 4);
    want(kFieldProposer, fields & kSuppNoticeProposingProviderField, 4);
    want(kFieldChanged, fields & kSuppNoticeWhatsChangedField, 4);
    want(kFieldCurrent, fields & kSuppNoticeCurrentProvidersField, 4 + 4 * count(currentCount));
    want(kFieldChanging, changing, 4 + 4 * count(changingCount));
    // The count, then per member its leave reason and a code (both u32).
    want(kFieldLeave, leave, 4 + 8 * count(leaveCount));
    want(kFieldExpel, expel, expelBytes);
    want(kFieldCurrentState, fields & kSuppNoticeCurrentGroupStateField, 4 + count(currentStateSize));
    want(kFieldProposedState, fields & kSuppNoticeProposedGroupStateField, 4 + count(proposedStateSize));
    want(kFieldSourceState, fields & kSuppNoticeSourceGroupStateField, 4 + count(sourceStateSize));
    want(kFieldPBM, fields & kSuppNoticeProviderMessageField, 4 + count(providerMessageSize));
    want(kFieldAttributes, attrs, kClientAttributesBytes);
    if (body > kMaxBody) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Notification of [" << static_cast<unsigned long>(body)
                     << "] bytes does not fit a client message: not sent." << endl;
        return 0;
    }
    cached &= ~uint32_t(2048 | 1024 | kFieldLeave | kFieldExpel);
    cached &= ~(present & 0x2FFF);
    if (changingCount <= 0)
        cached &= ~uint32_t(kFieldChanging);
    // The client keeps its cached copy only of what this notice leaves out and it had.
    if (leaveCount > 0 && !leave)
        cached |= kFieldLeave;
    if (request == kSReqTypeExpel && !expel)
        cached |= kFieldExpel;

    bytes.assign(kHeaderBytes + body, 0);
    Out o{bytes.data()};
    o.put<uint16_t>(static_cast<uint16_t>(type));
    o.put<uint16_t>(static_cast<uint16_t>(body));
    o.put<uint32_t>(static_cast<uint32_t>(type));
    o.put<int32_t>(0); // provider token: StoreMemberToken
    o.put<uint32_t>(static_cast<uint32_t>(request));
    o.put<uint32_t>(protocol->GetSummaryCode());
    o.put<uint16_t>(protocol->GetTimeLimit());
    o.put<uint16_t>(0);
    o.put<uint32_t>(present);
    o.put<uint32_t>(cached);
    if (present & kFieldToken) {
        o.field(kFieldToken, 8);
        protocol->GetProtocolToken().Flatten(o.p);
        o.p += SProtocolToken::kFlatSize;
    }
    if (present & kFieldLowest) {
        uint16_t client = 0, supp = 0;
        protocol->StoreClientAndSuppLevels(&client, &supp);
        o.field(kFieldLowest, 4);
        o.put<uint16_t>(supp);
        o.put<uint16_t>(client);
    }
    if (present & kFieldPhase) {
        o.field(kFieldPhase, 4);
        o.put<uint16_t>(protocol->GetNumPhases());
        o.put<uint16_t>(protocol->GetThisPhase());
    }
    if (present & kFieldProposer) {
        o.field(kFieldProposer, 4);
        proposerAt = static_cast<size_t>(o.p - bytes.data());
        const SProviderId *id = protocol->GetProposerId();
        o.p = (id != nullptr ? *id : SProviderId()).FlattenClient(o.p);
    }
    if (present & kFieldChanged) {
        o.field(kFieldChanged, 4);
        o.put<uint32_t>(whatChanged);
    }
    if (present & kFieldCurrent) {
        // The group's providers, in its order; exactly the count sized above.
        o.field(kFieldCurrent, 4 + 4 * count(currentCount));
        o.put<uint32_t>(static_cast<uint32_t>(count(currentCount)));
        uint8_t *end = o.p + 4 * count(currentCount);
        if (group != nullptr)
            for (const SProvider *p : group->ProvidersInOrder())
                if (o.p < end)
                    o.p = p->GetProviderId()->FlattenClient(o.p);
        o.p = end;
    }
    if (present & kFieldChanging) {
        o.field(kFieldChanging, 4 + 4 * count(changingCount));
        uint8_t *end = o.p + 4 + 4 * count(changingCount);
        protocol->FillChangingProviders(changingCount, 4, o.p, gkTRUE);
        o.p = end;
    }
    if (present & kFieldLeave) {
        o.field(kFieldLeave, 4 + 8 * count(leaveCount));
        o.put<uint32_t>(static_cast<uint32_t>(count(leaveCount)));
        uint8_t *end = o.p + 8 * count(leaveCount);
        protocol->FillLeaveInfo(leaveCount, o.p);
        o.p = end;
    }
    if (present & kFieldExpel) {
        o.field(kFieldExpel, expelBytes);
        uint8_t *end = o.p + expelBytes;
        protocol->FillExpelInfo(4, 4, 4, o.p, gkTRUE);
        o.p = end;
    }
    if (present & kFieldCurrentState) {
        o.field(kFieldCurrentState, 4 + count(currentStateSize));
        o.value(group != nullptr ? group->stateValue : nullptr, count(currentStateSize));
    }
    if (present & kFieldProposedState) {
        o.field(kFieldProposedState, 4 + count(proposedStateSize));
        o.value(protocol->GetStateValue(), count(proposedStateSize));
    }
    if (present & kFieldSourceState) {
        o.field(kFieldSourceState, 4 + count(sourceStateSize));
        o.value(protocol->GetSourceStateValue(), count(sourceStateSize));
    }
    if (present & kFieldPBM) {
        o.field(kFieldPBM, 4 + count(providerMessageSize));
        o.value(protocol->GetPBM(), count(providerMessageSize));
    }
    if (present & kFieldAttributes) {
        o.field(kFieldAttributes, kClientAttributesBytes);
        o.p = attributes->FlattenExternal(o.p);
    }
    return GetMessageLength();
}

int SSuppNotice::CreateAnnouncementNotification(int n)
{
    const size_t body = 16 + 4 * count(n);
    bytes.assign(kHeaderBytes + body, 0);
    Out o{bytes.data()};
    o.put<uint16_t>(static_cast<uint16_t>(type));
    o.put<uint16_t>(static_cast<uint16_t>(body));
    o.put<uint32_t>(static_cast<uint32_t>(type));
    o.put<int32_t>(0);
    o.put<uint32_t>(protocol != nullptr ? protocol->GetSummaryCode() : 0);
    if (protocol != nullptr)
        protocol->FillChangingProviders(n, 4, o.p, gkTRUE);
    else
        o.put<uint32_t>(0);
    return GetMessageLength();
}

int SSuppNotice::CreateDelayedErrorNotification(const SProtocolToken &, int clientErrorCode, SSuppContainer *failing)
{
    // The failing request follows the head byte for byte, so the client can tell what
    // failed; requests are at most kMaxClientRequestBody, so the body stays below 65536.
    const size_t copied = failing != nullptr && failing->Length() > 0 ? static_cast<size_t>(failing->Length()) : 0;
    const size_t body = 16 + copied;
    bytes.assign(kHeaderBytes + body, 0);
    Out o{bytes.data()};
    o.put<uint16_t>(static_cast<uint16_t>(type));
    o.put<uint16_t>(static_cast<uint16_t>(body));
    o.put<uint32_t>(static_cast<uint32_t>(type));
    o.put<int32_t>(0); // request token: StoreMemberToken
    o.put<uint32_t>(static_cast<uint32_t>(request));
    o.put<int32_t>(clientErrorCode);
    if (copied > 0)
        memcpy(bytes.data() + kHeaderBytes + 16, failing->Address(), copied);
    return GetMessageLength();
}

SSuppNotice::SSuppNotice(unsigned subscriptions)
    : type(kSNoTypeSubscription), request(kSReqTypeSubscribe), subRequest(subscriptions)
{
    ++numberOfSSuppNoticesConstructed;
}
