// The notices a client connection builds itself (responsiveness check, failure
// identifier, node number and limits), the per-member rewriting, the predicates and the
// one way counts are stored. Every offset is into the notice's own buffer: no record is
// laid over it.
#include <grsv_supplicant.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_protocol_token.h>
#include <grsv_provider.h>
#include <grsv_provider_id.h>
#include <grsv_supp_names.h>
#include <grsv_trace.h>

// Lays out client notices field by field in the buffer bytes, in the host's byte order. Each
// Create method sizes its body, lets startMessage write the header and type into a zeroed buffer,
// then appends its fields. Values that vary by member or protocol are stored afterwards into the
// finished buffer, at the fixed token offset or at a remembered position. The creators return the
// body's length, except the subscription one, which returns that of the whole message, or 0 when
// there is nothing to send.
int numberOfSSuppNoticesConstructed = 0;
int numberOfSSuppNoticesDestructed = 0;

namespace {

// The header is a 16-bit wire type followed by a 16-bit body length.
constexpr size_t kHeaderBytes = 4;
// Offset 8: the 4 header bytes, then the body's 4-byte notification type.
constexpr size_t kTokenAt = kHeaderBytes + 4; // provider_token / request_token in the body
constexpr size_t kFieldHeadBytes = 8;         // a tagged field's id and length
// The bodies' length word is 16 bits.
constexpr size_t kMaxBody = 0xFFFF;

template <typename T> uint8_t *put(uint8_t *p, T v)
{
    // memcpy is used because a field may fall on an address not aligned for its type.
    memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

// A zeroed message of body bytes: the header and the body's notification type written;
// the place after them.
uint8_t *startMessage(std::vector<uint8_t> &bytes, uint16_t wire, size_t body)
{
    // This drops any earlier message and zeroes the new one, so padding and fields left unwritten
    // go out as zeros.
    bytes.assign(kHeaderBytes + body, 0);
    uint8_t *p = put<uint16_t>(bytes.data(), wire);
    // The length counts the body with its type word but not the header. The cast keeps 16 bits
    // only, so a body above kMaxBody has to be turned away before this call.
    p = put<uint16_t>(p, static_cast<uint16_t>(body));
    return put<uint32_t>(p, wire);
}

} // namespace

SSuppNotice::SSuppNotice(ESSuppNoticeTypes t, ESSuppRequestTypes r) : type(t), request(r)
{
    ++numberOfSSuppNoticesConstructed;
}

SSuppNotice::~SSuppNotice()
{
    ++numberOfSSuppNoticesDestructed;
}

// Only translates the type; the header itself is written by startMessage, which gets the result.
// An unknown type is traced and still yields a number, so the caller goes on building.
uint16_t SSuppNotice::SetTypeInHdr(ESSuppNoticeTypes t)
{
    const int wire = qgs_wire::notice_wire_type(t);
    if (wire < 0) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Unknown notification type.  Very depressing." << static_cast<int>(t) << endl;
        return 8;
    }
    return static_cast<uint16_t>(wire);
}

int SSuppNotice::GetMessageLength() const
{
    return static_cast<int>(bytes.size());
}

void SSuppNotice::StoreMemberToken(int32_t token, const SProviderId *provider)
{
    // A buffer shorter than 12 bytes, such as one not yet built, is left untouched.
    if (bytes.size() >= kTokenAt + 4)
        memcpy(bytes.data() + kTokenAt, &token, sizeof token);
    // The id is rewritten only in a join's protocol notices, and only where a proposer position
    // was recorded; 0 stands for none.
    if (provider != nullptr && proposerAt != 0 && IsJoinNotice() && IsProtocolNotice() &&
        proposerAt + 4 <= bytes.size())
        provider->FlattenClient(bytes.data() + proposerAt);
}

int SSuppNotice::CreateResponsivenessNotification(uint32_t responsivenessType, uint32_t interval, uint16_t timeLimit,
                                                  uint32_t counterLength)
{
    // The type and the fields below take 24 of the 32 bytes, which leaves the last 8 for the
    // protocol token.
    const size_t body = 32;
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<uint32_t>(p, responsivenessType);
    p = put<uint32_t>(p, interval);
    p = put<uint16_t>(p, timeLimit);
    p = put<uint16_t>(p, 0);
    p = put<uint32_t>(p, 0); // the counter location is never sent
    p = put<uint32_t>(p, counterLength);
    // Remembered for StoreProtocolToken: 4 header bytes plus 24 of the body make offset 28.
    protocolTokenAt = static_cast<size_t>(p - bytes.data());
    return static_cast<int>(body);
}

void SSuppNotice::StoreProtocolToken(const SProtocolToken &token)
{
    // Offset 0 lies in the header, so it can serve as the mark for "no token in this notice"; the
    // call then does nothing.
    if (protocolTokenAt != 0 && protocolTokenAt + SProtocolToken::kFlatSize <= bytes.size())
        token.Flatten(bytes.data() + protocolTokenAt);
}

int SSuppNotice::CreateFFDCNotification(const FFDCID &id)
{
    // After the 4-byte type and the 2-byte length, 46 bytes remain for the identifier, so id.id
    // must not grow beyond that. What it does not fill stays zero.
    const size_t body = 52;
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int16_t>(p, static_cast<int16_t>(sizeof id.id));
    memcpy(p, id.id, sizeof id.id);
    return static_cast<int>(body);
}

int SSuppNotice::CreateNodeNumAndLimitsNotification()
{
    // The fields fill the body exactly: 4 + 2 + 2 + 4 + 4 + 4 = 20. Adding one means raising this
    // number.
    const size_t body = 20;
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int16_t>(p, static_cast<int16_t>(gMyNodeId.getNodeNum()));
    p = put<int16_t>(p, 0);
    p = put<int32_t>(p, SProviderMessage::fgMaxLength);
    p = put<int32_t>(p, SStateValue::fgMaxLength);
    put<int32_t>(p, 32);
    return static_cast<int>(body);
}

int SSuppNotice::CreateSubscriptionNotification(int32_t token, int whichNotice, const SSuppNotice *providerNotice,
                                                SGroup *group, int dissolve)
{
    // Cleared first so that the returns of 0 below leave no older message behind.
    bytes.clear();
    // Later notices pass a protocol notice on: the client layer's to translate.
    const bool first = providerNotice == nullptr && whichNotice <= 1 && group != nullptr;
    const bool state = first && (subRequest & GR_SV_SUBSCRIBE_STATE) != 0;
    // A subscriber to joins or leaves alone also gets the full provider list in its first notice.
    const bool members =
        first && (subRequest & (GR_SV_SUBSCRIBE_MEMBERSHIP | GR_SV_SUBSCRIBE_DELTA_JOINS | GR_SV_SUBSCRIBE_DELTA_LEAVES));
    const size_t stateSize = state && group->GetCurrStateSize() > 0 ? size_t(group->GetCurrStateSize()) : 0;
    const uint32_t providers = members && group->NumProviders() > 0 ? uint32_t(group->NumProviders()) : 0;
    // An adapter group's providers come with their alias entries (at most four words
    // each), sized in 32 bits like the body they must fit.
    const bool aliases = members && group->DoesGroupHandleAliases();
    const uint32_t entryBytes = aliases && group->AliasEntrySizeInBytes() > 0 ? uint32_t(group->AliasEntrySizeInBytes()) : 0;
    // With 3 providers and 8-byte entries this is 24, and the field below becomes 16 + 24 + 4 = 44
    // bytes, already a multiple of 4.
    const uint32_t aliasBytes = aliases ? providers * entryBytes : 0;
    // The block: kind, next, count, entry size, the entries, four unset bytes.
    const uint32_t aliasField = aliases ? (16 + aliasBytes + 4 + 3) & ~uint32_t(3) : 0;
    uint32_t kind = 0;
    // From here the size is summed up, and the writing further down must add the same fields with
    // the same sizes, or it would run past the buffer.
    size_t body = qgs_wire::subscription_notification_hdr::kSize;
    auto round4 = [](size_t n) { return (n + 3) & ~size_t(3); };
    if (state) {
        kind |= GR_SV_SUBSCRIPTION_STATE;
        // A 5-byte state takes 8 bytes of field head plus 4 + 5 rounded up to 12, so 20 in all.
        body += kFieldHeadBytes + round4(4 + stateSize);
    }
    if (members) {
        kind |= GR_SV_SUBSCRIPTION_MEMBERSHIP;
        body += kFieldHeadBytes + 4 + 4 * size_t(providers);
        // A group without providers is reported as dissolved; the membership field still goes out,
        // with a count of 0.
        if (providers == 0)
            dissolve = gkTRUE;
    }
    if (aliases)
        body += kFieldHeadBytes + aliasField;
    if (!dissolve && group != nullptr)
        dissolve = group->GroupInvalidForSubscriptions();
    // A later notice has no fields selected, so it ends here unless the subscription is being
    // dissolved.
    if (kind == 0 && !dissolve)
        return 0;
    if (dissolve)
        kind |= GR_SV_SUBSCRIPTION_DISSOLVED;
    // The 16-bit length word would wrap: a body of 65536 bytes would be announced as 0.
    if (body > kMaxBody) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Subscription notification of [" << static_cast<unsigned long>(body)
                     << "] bytes does not fit a client message: not sent." << endl;
        return 0;
    }
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int32_t>(p, token);
    p = put<uint32_t>(p, kind);
    if (state) {
        p = put<uint32_t>(p, qgs_wire::QGS_CURRENT_GROUP_STATE_FIELD);
        p = put<int32_t>(p, static_cast<int32_t>(round4(4 + stateSize)));
        // The end is fixed from the announced size, so the next field starts in the right place
        // even if the value is missing or shorter.
        uint8_t *end = p + round4(4 + stateSize);
        p = put<uint32_t>(p, static_cast<uint32_t>(stateSize));
        const SStateValue *value = group->stateValue;
        // The smaller of the two sizes is copied, so neither the value nor the reserved space is
        // overrun.
        if (stateSize > 0 && value != nullptr)
            memcpy(p, value->GetBytes(), std::min(stateSize, static_cast<size_t>(value->GetSize())));
        p = end;
    }
    if (members) {
        p = put<uint32_t>(p, qgs_wire::QGS_CURRENT_PROVIDERS_FIELD);
        p = put<int32_t>(p, static_cast<int32_t>(4 + 4 * size_t(providers)));
        p = put<uint32_t>(p, providers);
        // The space was sized from NumProviders, so the loop writes no more ids than that; if the
        // list is shorter, the remaining slots stay zero.
        uint8_t *end = p + 4 * size_t(providers);
        for (const SProvider *m : group->ProvidersInOrder())
            if (p < end)
                p = m->GetProviderId()->FlattenClient(p);
        p = end;
    }
    if (aliases) {
        p = put<uint32_t>(p, qgs_wire::QGS_CURRENT_ADAPTER_ALIAS_INFO);
        p = put<int32_t>(p, static_cast<int32_t>(aliasField));
        p = put<uint32_t>(p, GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY);
        p = put<uint32_t>(p, 0);
        p = put<int32_t>(p, static_cast<int32_t>(providers));
        p = put<int32_t>(p, static_cast<int32_t>(entryBytes));
        // The position is not moved past the entries because this is the last field; one added
        // after it would first have to skip them and the four unset bytes.
        if (aliasBytes > 0)
            group->FillAliasInfo(reinterpret_cast<char *>(p), static_cast<int>(providers), static_cast<int>(entryBytes));
    }
    // This length includes the 4 header bytes.
    return GetMessageLength();
}

Boolean SSuppNotice::IsProtocolNotice() const
{
    return type == kSNoTypeNPhase || type == kSNoTypeApproved || type == kSNoTypeRejected;
}

Boolean SSuppNotice::IsFinalProtocolNotice() const
{
    return type == kSNoTypeApproved || type == kSNoTypeRejected;
}

Boolean SSuppNotice::IsLeaveNotice() const
{
    // Decided by the request, not the notice type, so a failure, an expel and a cast-out count as
    // leaves in every phase.
    return request == kSReqTypeFailureLeave || request == kSReqTypeLeave || request == kSReqTypeExpel ||
           request == kSReqTypeCastOut;
}

uint8_t *StoreIntegerCount(uint8_t *address, uint32_t value, int width)
{
    if (width <= 0)
        return address;
    // At most 4 bytes are stored, and the address advances by as many: a width of 8 moves it by 4.
    const int n = width < 4 ? width : 4;
    // The low-order bytes of the value, in the host's order.
    const uint8_t *v = reinterpret_cast<const uint8_t *>(&value);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Higher bytes are dropped without notice: 65537 stored in 2 bytes becomes 1.
    memcpy(address, v, static_cast<size_t>(n));
#else
    // Here the low-order bytes come last, so a width of 2 starts at byte 2 of the value.
    memcpy(address, v + 4 - n, static_cast<size_t>(n));
#endif
    return address + n;
}
