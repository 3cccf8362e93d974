// The subscription notifications, laid out as the client library reads them; apart from
// the client record (grsv_supplicant.cpp) so that only the programs that run protocols
// link what these call of them. (Every other notice: supp/grsv_supp_notice.cpp.)
#include <grsv_supplicant.h>

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

// ---- a 4-byte header {u16 type, u16 body length}, then a 12-byte head and tagged fields
// {u32 id, i32 length, value}, each padded to 4.

namespace {

// The tagged fields' ids on the client wire.
enum : uint32_t {
    kFieldCurrent = 16,
    kFieldCurrentState = 256,
};
constexpr size_t kHeaderBytes = 4;
constexpr size_t kFieldHeadBytes = 8;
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

int SSuppNotice::CreateSubscriptionNotification(int32_t token, int whichNotice, const SSuppNotice *providerNotice,
                                                SGroup *group, int dissolve)
{
    bytes.clear();
    // Later notices pass a protocol notice on: the client layer's to translate.
    const bool first = providerNotice == nullptr && whichNotice <= 1 && group != nullptr;
    const bool state = first && (subRequest & GR_SV_SUBSCRIBE_STATE) != 0;
    const bool members =
        first && (subRequest & (GR_SV_SUBSCRIBE_MEMBERSHIP | GR_SV_SUBSCRIBE_DELTA_JOINS | GR_SV_SUBSCRIBE_DELTA_LEAVES));
    const size_t stateSize = state ? count(group->GetCurrStateSize()) : 0;
    const size_t providers = members ? count(group->NumProviders()) : 0;
    uint32_t kind = 0;
    size_t body = 12;
    auto round4 = [](size_t n) { return (n + 3) & ~size_t(3); };
    if (state) {
        kind |= GR_SV_SUBSCRIPTION_STATE;
        body += kFieldHeadBytes + round4(4 + stateSize);
    }
    if (members) {
        kind |= GR_SV_SUBSCRIPTION_MEMBERSHIP;
        body += kFieldHeadBytes + 4 + 4 * providers;
        if (providers == 0)
            dissolve = gkTRUE;
    }
    if (!dissolve && group != nullptr)
        dissolve = group->GroupInvalidForSubscriptions();
    if (kind == 0 && !dissolve)
        return 0;
    if (dissolve)
        kind |= GR_SV_SUBSCRIPTION_DISSOLVED;
    if (body > kMaxBody) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Subscription notification of [" << static_cast<unsigned long>(body)
                     << "] bytes does not fit a client message: not sent." << endl;
        return 0;
    }
    bytes.assign(kHeaderBytes + body, 0);
    Out o{bytes.data()};
    o.put<uint16_t>(static_cast<uint16_t>(type));
    o.put<uint16_t>(static_cast<uint16_t>(body));
    o.put<uint32_t>(static_cast<uint32_t>(type));
    o.put<int32_t>(token);
    o.put<uint32_t>(kind);
    if (state) {
        o.field(kFieldCurrentState, round4(4 + stateSize));
        uint8_t *end = o.p + round4(4 + stateSize);
        o.value(group->stateValue, stateSize);
        o.p = end;
    }
    if (members) {
        o.field(kFieldCurrent, 4 + 4 * providers);
        o.put<uint32_t>(static_cast<uint32_t>(providers));
        uint8_t *end = o.p + 4 * providers;
        for (const SProvider *p : group->ProvidersInOrder())
            if (o.p < end)
                o.p = p->GetProviderId()->FlattenClient(o.p);
        o.p = end;
    }
    return GetMessageLength();
}
