// The notifications to clients: the protocols' (n-phase, approved, rejected), the
// announcements and delayed errors, the ones a client connection builds itself
// (responsiveness check, failure identifier, node number and limits), the per-member
// rewriting, the predicates and the one way counts are stored. Every offset is into the
// notice's own buffer: no record is laid over it. (The adapter table's packages:
// grsv_adapter_notice.cpp, so that only what sends them links the table.)
#include <grsv_supp_notice.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_protocol.h>
#include <grsv_protocol_token.h>
#include <grsv_provider.h>
#include <grsv_provider_id.h>
#include <grsv_supp_names.h>
#include <grsv_supp_socket.h>
#include <grsv_trace.h>

// The constructors below raise the first counter and the destructor the second. Neither is lowered
// here, so their difference and not either one tells how many notices are held.
long numberOfSSuppNoticesConstructed = 0;
long numberOfSSuppNoticesDestructed = 0;

namespace {

namespace w = qgs_wire;

constexpr size_t kHeaderBytes = w::msg_hdr::kSize;
// provider_token, request_token or subscriber_token, by the notice's kind.
constexpr size_t kTokenAt = kHeaderBytes + w::proposal_msg_hdr::kProviderTokenOffset;
constexpr size_t kFieldHeadBytes = w::msg_field::kSize;
// StoreMemberToken writes at one offset for all four kinds of head. A token placed elsewhere in
// one of them would make it overwrite another field, so that stops the build.
static_assert(w::delayed_error_hdr::kRequestTokenOffset == w::proposal_msg_hdr::kProviderTokenOffset &&
              w::announcement_hdr::kProviderTokenOffset == w::proposal_msg_hdr::kProviderTokenOffset &&
              w::subscription_notification_hdr::kSubscriberTokenOffset == w::proposal_msg_hdr::kProviderTokenOffset);
// The attributes field is sized by one of these and written by FlattenExternal, so they have to
// agree.
static_assert(SGroupAttributes::kExternalSize == w::gattr::kSize);

// Copies because p need not be aligned: fields follow each other without padding. Callers name T
// so that the width on the wire does not hang on an argument's own type. The bytes are in the
// host's order.
template <typename T> uint8_t *put(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

// A zeroed message of body bytes: the header and the body's notification type written;
// the place after them.
uint8_t *startMessage(std::vector<uint8_t> &bytes, uint16_t wire, size_t body)
{
    // assign also drops what an earlier build of the same notice left. Later code relies on the
    // zeros: bytes a field does not fill are not written again.
    bytes.assign(kHeaderBytes + body, 0);
    uint8_t *p = put<uint16_t>(bytes.data(), wire);
    // The length of the body alone, in 16 bits, so a body of variable size has to pass fits first.
    p = put<uint16_t>(p, static_cast<uint16_t>(body));
    // The type is written twice, as 16 bits in the header and as 32 bits at the start of the body.
    // The place returned is therefore 4 bytes into the body, and body has to count them.
    return put<uint32_t>(p, wire);
}

// A negative count becomes 0 and not a huge size when it is multiplied into a field's length.
size_t count(int n)
{
    return n > 0 ? static_cast<size_t>(n) : 0;
}

// A body too long for the header's 16-bit length is not built.
bool fits(size_t body, const char *what)
{
    // The limit itself still fits. The callers return 0 when this fails, so nothing is built.
    if (body <= w::kMaxBody)
        return true;
    _traceStream << TRACE_ERROR << GRSV_HERE << what << " notification of [" << static_cast<unsigned long>(body)
                 << "] bytes does not fit a client message: not sent." << endl;
    return false;
}

// A protocol's writer wrote other than the bytes it was sized for: the notice is wrong
// for every member (and past its end, memory is).
void wroteAsSized(const uint8_t *wrote, const uint8_t *end, uint32_t id, SVProtocol *protocol)
{
    // The difference traced is signed, so a field written short would show as a negative number.
    if (wrote == end)
        return;
    _traceStream << TRACE_ERROR << GRSV_HERE << "Notification field [" << id << "] written with ["
                 << static_cast<long>(wrote - end) << "] bytes more than sized." << endl;
    protocol->WriteData(_traceStream);
    ha_assert("wrote == end", __FILE__, __LINE__, __DATE__);
}

} // namespace

SSuppNotice::SSuppNotice(ESSuppNoticeTypes t, ESSuppRequestTypes r) : type(t), request(r)
{
    ++numberOfSSuppNoticesConstructed;
}

SSuppNotice::SSuppNotice(SVProtocol *p, ESSuppNoticeTypes t, ESSuppRequestTypes r) : type(t), request(r), protocol(p)
{
    ++numberOfSSuppNoticesConstructed;
}

// The mask of what the client subscribed to is kept in subRequest, where
// CreateSubscriptionNotification picks the fields by it. No protocol is given here: that call gets
// one from the provider notice.
SSuppNotice::SSuppNotice(unsigned subscriptions)
    : type(kSNoTypeSubscription), request(kSReqTypeSubscribe), subRequest(subscriptions)
{
    ++numberOfSSuppNoticesConstructed;
}

SSuppNotice::~SSuppNotice()
{
    ++numberOfSSuppNoticesDestructed;
}

uint16_t SSuppNotice::SetTypeInHdr(ESSuppNoticeTypes t)
{
    const int wire = qgs_wire::notice_wire_type(t);
    if (wire < 0) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Unknown notification type.  Very depressing." << static_cast<int>(t) << endl;
        // An unknown type is traced and still gets a number, so the notice goes on being built.
        return 8;
    }
    return static_cast<uint16_t>(wire);
}

uint32_t SSuppNotice::SetRequestInHdr(ESSuppRequestTypes r)
{
    const int wire = qgs_wire::protocol_wire_type(r);
    if (wire < 0) {
        _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "\nERROR: Unknown notification request.  Very depressing." << static_cast<int>(r) << endl;
        // As for the type: traced, then a number all the same.
        return 9;
    }
    return static_cast<uint32_t>(wire);
}

// Counts the header too. CreateProtocolNotification and CreateSubscriptionNotification return
// this, while the other creators here return the body's length alone, so their results cannot be
// compared.
int SSuppNotice::GetMessageLength() const
{
    return static_cast<int>(bytes.size());
}

// Rewrites the built bytes in place for one member, so a notice is built once and then given each
// member's token before it goes out. It has to be called after the notice is built.
void SSuppNotice::StoreMemberToken(int32_t token, const SProviderId *provider)
{
    // A check, a failure identifier or the node number hold other things there.
    const bool hasToken = IsProtocolNotice() || IsAnnouncementNotice() || type == kSNoTypeSubscription ||
                          type == kSNoTypeDelayedError;
    // The size test leaves a notice that was not built, and so has no bytes, alone.
    if (hasToken && bytes.size() >= kTokenAt + 4)
        memcpy(bytes.data() + kTokenAt, &token, sizeof token);
    // In a join's notice the proposer field can be replaced by the given provider. proposerAt is 0
    // when the field was not sent. That offset is free to mean so because the header lies there.
    if (provider != nullptr && proposerAt != 0 && IsJoinNotice() && IsProtocolNotice() &&
        proposerAt + 4 <= bytes.size())
        provider->FlattenClient(bytes.data() + proposerAt);
}

int SSuppNotice::CreateResponsivenessNotification(uint32_t responsivenessType, uint32_t interval, uint16_t timeLimit,
                                                  uint32_t counterLength)
{
    // The type and the fields below take 24 bytes and leave 8 of the 32 for the token
    // StoreProtocolToken puts in later.
    const size_t body = 32;
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<uint32_t>(p, responsivenessType);
    p = put<uint32_t>(p, interval);
    p = put<uint16_t>(p, timeLimit);
    p = put<uint16_t>(p, 0);
    p = put<uint32_t>(p, 0); // the counter location is never sent
    p = put<uint32_t>(p, counterLength);
    // Kept because the token is not known to this call.
    protocolTokenAt = static_cast<size_t>(p - bytes.data());
    return static_cast<int>(body);
}

void SSuppNotice::StoreProtocolToken(const SProtocolToken &token)
{
    // An offset of 0 means there is no place for a token, and then the call changes nothing. The
    // second test keeps the token inside the bytes as they are now.
    if (protocolTokenAt != 0 && protocolTokenAt + SProtocolToken::kFlatSize <= bytes.size())
        token.Flatten(bytes.data() + protocolTokenAt);
}

int SSuppNotice::CreateFFDCNotification(const FFDCID &id)
{
    // Four bytes of type and two of length leave 46 for the identifier. What it does not fill
    // stays zero.
    const size_t body = 52;
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int16_t>(p, static_cast<int16_t>(sizeof id.id));
    memcpy(p, id.id, sizeof id.id);
    return static_cast<int>(body);
}

int SSuppNotice::CreateNodeNumAndLimitsNotification()
{
    // 4 bytes of type, two 16-bit fields and three 32-bit ones make the 20.
    const size_t body = 20;
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int16_t>(p, static_cast<int16_t>(gMyNodeId.getNodeNum()));
    p = put<int16_t>(p, 0);
    p = put<int32_t>(p, SProviderMessage::fgMaxLength);
    p = put<int32_t>(p, SStateValue::fgMaxLength);
    put<int32_t>(p, 32);
    return static_cast<int>(body);
}

// ---- the protocols' notifications: a 28-byte head, then the fields asked for in their
// one order, each an 8-byte head {id, length} and its value; no padding between them.

int SSuppNotice::CreateProtocolNotification(uint32_t fields, uint32_t whatChanged, int currentCount,
                                            int changingCount, int leaveCount, int expelSize, int currentStateSize,
                                            int proposedStateSize, int providerMessageSize, int sourceStateSize,
                                            SGroupAttributes *attributes)
{
    // Both are kept on the notice as well as written into it, and changed is 0 unless the field
    // was asked for.
    carriesChanged = (fields & kSuppNoticeWhatsChangedField) != 0 ? gkTRUE : gkFALSE;
    changed = carriesChanged ? whatChanged : 0;
    // Cleared before the first return, so a build that is refused leaves no old message and
    // StoreMemberToken finds no old place for the proposer.
    bytes.clear();
    proposerAt = 0;
    if (protocol == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Protocol notification without its protocol: not built." << endl;
        return 0;
    }
    // This field goes when it was asked for and also when the protocol calls for it.
    const bool lowest = (fields & kSuppNoticeLowestGroupField) != 0 || protocol->SendLowestGroupInfo();
    // Without changing providers the field is left out altogether. The current providers, by
    // contrast, go with a count of 0 when they are asked for.
    const bool changing = (fields & kSuppNoticeChangingProvidersField) != 0 && changingCount > 0;
    const bool leave = (fields & kSuppNoticeLeaveInfoField) != 0 && leaveCount > 0;
    // An expel's information goes whenever there is some, asked for or not; expelSize is
    // its flag's length + 1.
    const bool expel = request == kSReqTypeExpel && expelSize > 0;
    // An expelSize of 4 stands for a 3-byte flag. An expelSize of 1 is an empty flag, and the
    // expel phase still goes.
    const size_t flagLength = expel ? count(expelSize - 1) : 0;
    // The attributes' field stands for no value without attributes to write.
    const bool attrs = (fields & kSuppNoticeGroupAttributesField) != 0 && attributes != nullptr;
    struct Field {
        uint32_t id;
        bool on;
        size_t length;
    };
    // One table for both passes: the first adds up the lengths, the second writes the fields. Its
    // order is the order on the wire. Three current providers give a value of 4 + 12 = 16 bytes,
    // 24 with the field's head.
    const Field layout[] = {
        {w::QGS_PROTOCOL_TOKEN_FIELD, (fields & kSuppNoticeProtocolTokenField) != 0, w::protocol_token::kSize},
        {w::QGS_LOWEST_GROUP_LEVEL_FIELD, lowest, w::lowest_group_level::kSize},
        {w::QGS_PHASE_INFO_FIELD, (fields & kSuppNoticePhaseInfoField) != 0, w::phase_info::kSize},
        {w::QGS_PROPOSING_PROVIDER_FIELD, (fields & kSuppNoticeProposingProviderField) != 0, w::provider::kSize},
        {w::QGS_WHATS_CHANGED_FIELD, (fields & kSuppNoticeWhatsChangedField) != 0, 4},
        {w::QGS_CURRENT_PROVIDERS_FIELD, (fields & kSuppNoticeCurrentProvidersField) != 0, 4 + 4 * count(currentCount)},
        {w::QGS_CHANGING_PROVIDERS_FIELD, changing, 4 + 4 * count(changingCount)},
        {w::QGS_LEAVE_INFO_FIELD, leave, 4 + w::leave_info::kSize * count(leaveCount)},
        {w::QGS_EXPEL_INFO_FIELD, expel, w::expel_info::kFlagOffset + flagLength},
        {w::QGS_CURRENT_GROUP_STATE_FIELD, (fields & kSuppNoticeCurrentGroupStateField) != 0,
         4 + count(currentStateSize)},
        {w::QGS_PROPOSED_GROUP_STATE_FIELD, (fields & kSuppNoticeProposedGroupStateField) != 0,
         4 + count(proposedStateSize)},
        {w::QGS_SOURCE_GROUP_STATE_FIELD, (fields & kSuppNoticeSourceGroupStateField) != 0, 4 + count(sourceStateSize)},
        {w::QGS_PROVIDER_MESSAGE_FIELD, (fields & kSuppNoticeProviderMessageField) != 0,
         4 + count(providerMessageSize)},
        {w::QGS_NEW_ATTRIBUTES_FIELD, attrs, w::gattr::kSize},
    };
    uint32_t present = 0;
    size_t body = w::proposal_msg_hdr::kSize;
    for (const Field &f : layout)
        if (f.on) {
            // The ids are single bits, so the mask of fields sent is made of them directly.
            present |= f.id;
            body += kFieldHeadBytes + f.length;
        }
    if (!fits(body, "Protocol"))
        return 0;
    // What the client takes from its cache: never the provider message or the source
    // state; nothing it is sent; no leave information or changing providers when there
    // are none, but the ones it had when there are and they are left out; an expel's
    // information only when an expel comes without it.
    uint32_t cached = 0x2FFF & ~uint32_t(w::QGS_PROVIDER_MESSAGE_FIELD | w::QGS_SOURCE_GROUP_STATE_FIELD) & ~present;
    // With the field asked for or not, a count of 0 clears the bit. A count of 2 sets it when the
    // field is left out, and leaves it clear, by way of present, when the field is sent.
    if (leaveCount <= 0)
        cached &= ~uint32_t(w::QGS_LEAVE_INFO_FIELD);
    else if (!leave)
        cached |= w::QGS_LEAVE_INFO_FIELD;
    // Cleared for every request first, then set again for just the one case of an expel without
    // information.
    cached &= ~uint32_t(w::QGS_EXPEL_INFO_FIELD);
    if (request == kSReqTypeExpel && !expel)
        cached |= w::QGS_EXPEL_INFO_FIELD;
    if (changingCount <= 0)
        cached &= ~uint32_t(w::QGS_CHANGING_PROVIDERS_FIELD);

    const uint16_t wire = SetTypeInHdr(type);
    // From here on the buffer has its final size, so offsets and pointers into it hold to the end
    // of the build.
    uint8_t *p = startMessage(bytes, wire, body);
    p = put<int32_t>(p, 0); // provider token: StoreMemberToken
    p = put<uint32_t>(p, SetRequestInHdr(request));
    p = put<uint32_t>(p, protocol->GetSummaryCode());
    p = put<uint16_t>(p, protocol->GetTimeLimit());
    p = put<uint16_t>(p, 0);
    p = put<uint32_t>(p, present);
    p = put<uint32_t>(p, cached);
    for (const Field &f : layout) {
        if (!f.on)
            continue;
        p = put<uint32_t>(p, f.id);
        p = put<int32_t>(p, static_cast<int32_t>(f.length));
        // Taken from the size in the table, not from what a filler reports, so the two can be
        // compared after the switch.
        uint8_t *const end = p + f.length;
        switch (f.id) {
        case w::QGS_PROTOCOL_TOKEN_FIELD:
            protocol->GetProtocolToken().Flatten(p);
            p += SProtocolToken::kFlatSize;
            break;
        case w::QGS_LOWEST_GROUP_LEVEL_FIELD: {
            uint16_t client = 0, daemon = 0;
            // The call takes the client's level first, but on the wire the daemon's level comes
            // first.
            protocol->StoreClientAndSuppLevels(&client, &daemon);
            p = put<uint16_t>(p, daemon);
            p = put<uint16_t>(p, client);
            break;
        }
        case w::QGS_PHASE_INFO_FIELD:
            p = put<uint16_t>(p, protocol->GetNumPhases());
            p = put<uint16_t>(p, protocol->GetThisPhase());
            break;
        case w::QGS_PROPOSING_PROVIDER_FIELD: {
            // Remembered for StoreMemberToken, which may put another provider here for a join.
            proposerAt = static_cast<size_t>(p - bytes.data());
            const SProviderId *id = protocol->GetProposerId();
            // Without a proposer a default id is written, so the field keeps the length it was
            // sized with.
            p = (id != nullptr ? *id : SProviderId()).FlattenClient(p);
            break;
        }
        case w::QGS_WHATS_CHANGED_FIELD:
            p = put<uint32_t>(p, whatChanged);
            break;
        case w::QGS_CURRENT_PROVIDERS_FIELD:
            p = protocol->FillCurrProviders(currentCount, 4, p, gkTRUE);
            break;
        case w::QGS_CHANGING_PROVIDERS_FIELD:
            p = protocol->FillChangingProviders(changingCount, 4, p, gkTRUE);
            break;
        case w::QGS_LEAVE_INFO_FIELD:
            // The count is stored here because FillLeaveInfo is given no width for one, unlike the
            // provider fillers above.
            p = StoreIntegerCount(p, static_cast<uint32_t>(leaveCount), 4);
            p = protocol->FillLeaveInfo(leaveCount, p);
            break;
        case w::QGS_EXPEL_INFO_FIELD: {
            p = put<uint32_t>(p, protocol->GetExpelPhase());
            p = put<uint32_t>(p, static_cast<uint32_t>(flagLength));
            // The flag as sized: its bytes, never more.
            if (const STSuppNames *flag = protocol->GetExpelFlag(); flag != nullptr && flag->GetSize() > 0) {
                // FlattenBytes writes the flag's full size, which may be more than the field has.
                // It goes to a buffer of its own first, and a 4-byte flag sized for 3 then gives
                // its first 3 bytes.
                std::vector<char> raw(static_cast<size_t>(flag->GetSize()));
                flag->FlattenBytes(raw.data());
                memcpy(p, raw.data(), std::min(raw.size(), flagLength));
            }
            // Moves by the sized length even when the flag is shorter or missing. The rest is zero
            // from startMessage.
            p += flagLength;
            break;
        }
        case w::QGS_CURRENT_GROUP_STATE_FIELD:
            p = protocol->FillCurrStateInfo(4, p);
            break;
        case w::QGS_PROPOSED_GROUP_STATE_FIELD:
            p = protocol->FillPropStateInfo(4, p);
            break;
        case w::QGS_SOURCE_GROUP_STATE_FIELD:
            p = protocol->FillSourceStateInfo(4, p);
            break;
        case w::QGS_PROVIDER_MESSAGE_FIELD:
            p = protocol->FillPBMInfo(4, p);
            break;
        case w::QGS_NEW_ATTRIBUTES_FIELD:
            p = attributes->FlattenExternal(p);
            break;
        }
        // A value without bytes of its own (no state held) leaves its zeroed size word.
        if (p < end)
            p = end;
        // p was raised to end if it fell short, so what is left to catch here is a filler that
        // wrote too much.
        wroteAsSized(p, end, f.id, protocol);
    }
    return GetMessageLength();
}

namespace {

// A field's value in a built protocol notification: its bytes inside the body, or none.
struct FieldValue {
    // Points into the other notice's buffer, so it holds only until that notice is built again. A
    // null pointer means the field was not found, which is different from one found with length 0.
    const uint8_t *at = nullptr;
    size_t length = 0;
};

// Walks the fields from the first one, since the notice keeps no table of their places. A null
// notice, or one that is not a protocol's, has no fields.
FieldValue findField(const SSuppNotice *n, uint32_t id)
{
    if (n == nullptr || !n->IsProtocolNotice())
        return {};
    const std::vector<uint8_t> &b = n->Bytes();
    size_t at = w::msg_hdr::kSize + w::proposal_msg_hdr::kSize;
    // A whole field head has to be left before it is read. This also ends the walk at the end of
    // the message.
    while (at + kFieldHeadBytes <= b.size()) {
        uint32_t fid;
        int32_t length;
        memcpy(&fid, b.data() + at, 4);
        memcpy(&length, b.data() + at + 4, 4);
        at += kFieldHeadBytes;
        // Compared with what is left and not added to at first, so a large length cannot wrap
        // around. at is never beyond the size here, so the subtraction cannot either.
        if (length < 0 || size_t(length) > b.size() - at)
            return {};
        if (fid == id)
            return {b.data() + at, size_t(length)};
        at += size_t(length);
    }
    return {};
}

// The first word of a value. It is a number of entries for the provider lists and the size in
// bytes for a state. A value too short to have one counts as 0.
uint32_t countAt(const FieldValue &v)
{
    uint32_t n = 0;
    if (v.length >= 4)
        memcpy(&n, v.at, 4);
    return n;
}

// 9 becomes 12, and 12 stays 12.
size_t round4(size_t n) { return (n + 3) & ~size_t(3); }

} // namespace

// Works in two steps. First each part gets its source, count and length according to the
// subscription, then the parts are written in one order. It returns 0, with no bytes, when there
// is nothing to tell or the body is too long.
int SSuppNotice::CreateSubscriptionNotification(int32_t token, int whichNotice, const SSuppNotice *providerNotice,
                                                SGroup *group, int dissolve)
{
    bytes.clear();
    // Reset here and set again only once the notice is sure to be built, so a refused one does not
    // look like a dissolve.
    dissolved = gkFALSE;
    const bool first = whichNotice <= 1;
    SVProtocol *proto = providerNotice != nullptr ? providerNotice->Protocol() : nullptr;
    enum Source { kNone, kCopy, kGroup, kProtocol };
    // One field of the body: where its value comes from and its length word.
    struct Part {
        explicit Part(uint32_t i) : id(i) {}
        uint32_t id;
        // kNone leaves the part out of both the size and the message. The writer tests for kCopy
        // and otherwise goes by which part it is, so the other sources chiefly mark it as present.
        Source from = kNone;
        FieldValue copy;
        size_t length = 0;
        uint32_t count = 0;
    };
    Part state{w::QGS_CURRENT_GROUP_STATE_FIELD}, current{w::QGS_CURRENT_PROVIDERS_FIELD},
        changing{w::QGS_CHANGING_PROVIDERS_FIELD}, special{w::QGS_SUBSCRIPTION_SPECIAL_FIELD},
        leave{w::QGS_LEAVE_INFO_FIELD}, currentAlias{w::QGS_CURRENT_ADAPTER_ALIAS_INFO},
        changingAlias{w::QGS_CHANGING_ADAPTER_ALIAS_INFO};
    uint32_t kind = 0;
    // The field's value copied from the protocol notice, when the notice has it.
    auto copied = [&](Part &f) {
        f.copy = findField(providerNotice, f.id);
        if (f.copy.at == nullptr)
            return false;
        // Fields of a protocol notice are not padded, but these are: a 5-byte state with its size
        // word takes 9 bytes there and 12 here. The copy's own length is kept, so the 3 added
        // bytes are zeros.
        f.from = kCopy, f.length = round4(f.copy.length), f.count = countAt(f.copy);
        return true;
    };
    // Copied from the protocol notice when it has the value; from the group only for the
    // first notice, which the subscriber has nothing before.
    auto take = [&](Part &f, uint32_t bit) {
        if (!copied(f)) {
            // Later notices say nothing when the protocol notice has no such value, because the
            // subscriber already has the last one.
            if (!first || group == nullptr)
                return false;
            f.from = kGroup;
            // Three providers give a value of 4 + 12 = 16 bytes. A 5-byte state gives 9, rounded
            // to 12. Its size is asked for again when it is written.
            f.count = f.id == w::QGS_CURRENT_PROVIDERS_FIELD ? uint32_t(std::max(group->NumProviders(), 0)) : 0;
            f.length = f.id == w::QGS_CURRENT_PROVIDERS_FIELD
                           ? 4 + 4 * size_t(f.count)
                           : round4(4 + size_t(std::max(group->GetCurrStateSize(), 0)));
        }
        // The bit is set only when the value will really go, so kind never announces a list or
        // state that is not there.
        kind |= bit;
        return true;
    };
    // An alias block: kind, next, count, entry size, the entries, four unset bytes.
    auto alias = [&](Part &f, int entries) {
        // group is used without a test, so each caller checks it first. Two entries of 10 bytes
        // give 20 + 20 = 40.
        const int entry = group->AliasEntrySizeInBytes() > 0 ? group->AliasEntrySizeInBytes() : 0;
        f.from = f.id == w::QGS_CURRENT_ADAPTER_ALIAS_INFO ? kGroup : kProtocol;
        f.count = uint32_t(std::max(entries, 0));
        f.length = round4(20 + size_t(f.count) * size_t(entry));
    };

    if ((subRequest & GR_SV_SUBSCRIBE_STATE) != 0)
        take(state, GR_SV_SUBSCRIPTION_STATE);
    // A subscriber to joins or leaves alone still gets the whole membership in its first notice,
    // as the later changes make sense only against it.
    if ((subRequest & GR_SV_SUBSCRIBE_MEMBERSHIP) != 0 ||
        (first && (subRequest & (GR_SV_SUBSCRIBE_DELTA_JOINS | GR_SV_SUBSCRIBE_DELTA_LEAVES)) != 0)) {
        // An empty membership is how the subscriber learns that the group is gone.
        if (take(current, GR_SV_SUBSCRIPTION_MEMBERSHIP) && current.count == 0)
            dissolve = gkTRUE;
        if (group != nullptr && group->DoesGroupHandleAliases() && group->NumProviders() > 0)
            alias(currentAlias, group->NumProviders());
    }
    const bool deltas = (subRequest & (GR_SV_SUBSCRIBE_DELTA_JOINS | GR_SV_SUBSCRIBE_DELTA_LEAVES)) != 0;
    // Changes come from a protocol, so a notice made from the group alone has none.
    if (deltas && providerNotice != nullptr) {
        // The protocol notice leaves the field out when it was not asked for, so the protocol
        // itself is the second source.
        if (!copied(changing) && proto != nullptr) {
            changing.from = kProtocol, changing.count = uint32_t(std::max(proto->NumChangingMembers(), 0));
            changing.length = 4 + 4 * size_t(changing.count);
        }
        // At most one of the two is true, since leaves requires that joins is false. One notice
        // thus reports one direction of change.
        const bool joins = (subRequest & GR_SV_SUBSCRIBE_DELTA_JOINS) != 0 && providerNotice->IsJoinNotice();
        const bool leaves = !joins && (subRequest & GR_SV_SUBSCRIBE_DELTA_LEAVES) != 0 && providerNotice->IsLeaveNotice();
        if (changing.from == kNone || (!joins && !leaves)) {
            // The changing part was filled before it was known to be wanted. A subscriber to joins
            // alone drops it here when the protocol is a leave.
            changing.from = kNone;
        } else {
            kind |= joins ? GR_SV_SUBSCRIPTION_DELTA_JOIN : GR_SV_SUBSCRIPTION_DELTA_LEAVE;
            // Leave information goes only when a member died or was deconfigured. It then covers
            // all changing members, so its entries match the changing list in number.
            if (leaves && proto != nullptr && (proto->NumDeconfiguredMembers() > 0 || proto->NumDiedMembers() > 0)) {
                if (!copied(leave)) {
                    leave.from = kProtocol, leave.count = uint32_t(std::max(proto->NumChangingMembers(), 0));
                    leave.length = 4 + w::leave_info::kSize * size_t(leave.count);
                }
            }
            if (group != nullptr && group->DoesGroupHandleAliases() && proto != nullptr)
                alias(changingAlias, proto->NumChangingMembers());
        }
    }
    uint32_t blocks = 0, flags = 0;
    if (leave.from != kNone)
        ++blocks, flags |= GR_SV_ADAPTER_DEATH_ARRAY;
    if (currentAlias.from != kNone)
        ++blocks, flags |= GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY;
    if (changingAlias.from != kNone)
        ++blocks, flags |= GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY;
    // The special field tells the client how many extra blocks follow and which. Leave information
    // with a changing alias block gives 2 blocks and two flags. It has to be settled before the
    // body is added up.
    if (blocks > 0) {
        kind |= GR_SV_SUBSCRIPTION_SPECIAL_DATA;
        special.from = kProtocol, special.length = w::special_data_transfer::kSize;
    }
    // A membership that was not asked for, or is not empty, does not settle the matter, so the
    // group is asked too.
    if (!dissolve && group != nullptr)
        dissolve = group->GroupInvalidForSubscriptions();
    // The order on the wire, used for the sum and for the writing. The special field stands before
    // the blocks it announces.
    Part *const order[] = {&state, &current, &changing, &special, &leave, &currentAlias, &changingAlias};
    size_t body = qgs_wire::subscription_notification_hdr::kSize;
    for (const Part *f : order)
        if (f->from != kNone)
            body += kFieldHeadBytes + f->length;
    // A dissolve is news enough by itself: then a body of just the head is sent.
    if (body == qgs_wire::subscription_notification_hdr::kSize && !dissolve) {
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "\nAsked to build subscriber notification, but no data matches request!\n";
        if (providerNotice != nullptr)
            providerNotice->WriteData(_traceStream);
        _traceStream << endl;
        return 0;
    }
    if (dissolve) {
        kind |= GR_SV_SUBSCRIPTION_DISSOLVED;
        _traceStream << TRACE_DEBUG3 << GRSV_HERE << "\nCreated subscriber notification with DISSOLVE set on!" << endl;
    }
    if (!fits(body, "Subscription"))
        return 0;
    dissolved = dissolve ? gkTRUE : gkFALSE;
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int32_t>(p, token);
    p = put<uint32_t>(p, kind);
    // The same rule as in alias, so that the entries written are of the size the block was
    // measured with.
    const int entry = group != nullptr && group->AliasEntrySizeInBytes() > 0 ? group->AliasEntrySizeInBytes() : 0;
    for (const Part *f : order) {
        if (f->from == kNone)
            continue;
        p = put<uint32_t>(p, f->id);
        p = put<int32_t>(p, static_cast<int32_t>(f->length));
        // Each part ends where it was sized to end, whatever its branch writes.
        uint8_t *const end = p + f->length;
        if (f->from == kCopy) {
            memcpy(p, f->copy.at, f->copy.length);
        } else if (f == &state) {
            // What the field holds after its size word, padding included: 8 for a 5-byte state.
            // The copy is cut to it should the value be larger than when it was measured.
            const size_t size = f->length - 4;
            p = put<uint32_t>(p, static_cast<uint32_t>(std::max(group->GetCurrStateSize(), 0)));
            if (const SStateValue *value = group->stateValue; value != nullptr && value->GetSize() > 0)
                memcpy(p, value->GetBytes(), std::min(size, static_cast<size_t>(value->GetSize())));
        } else if (f == &current) {
            p = put<uint32_t>(p, f->count);
            // The test against end keeps the ids to the number counted when the part was sized.
            for (const SProvider *m : group->ProvidersInOrder())
                if (p < end)
                    p = m->GetProviderId()->FlattenClient(p);
        } else if (f == &changing) {
            // This source is chosen only when there is a protocol, so proto is not null here. The
            // same holds for the leave information below.
            proto->FillChangingProviders(int(f->count), 4, p, gkTRUE);
        } else if (f == &special) {
            p = put<uint32_t>(p, blocks);
            p = put<uint32_t>(p, flags);
        } else if (f == &leave) {
            p = StoreIntegerCount(p, f->count, 4);
            proto->FillLeaveInfo(int(f->count), p);
        } else {
            const bool cur = f == &currentAlias;
            // The block's kind is the same value as its flag in the special field, which lets the
            // client match them.
            p = put<uint32_t>(p, cur ? GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY : GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY);
            p = put<uint32_t>(p, 0);
            p = put<int32_t>(p, static_cast<int32_t>(f->count));
            p = put<int32_t>(p, entry);
            if (f->count > 0 && entry > 0) {
                if (cur)
                    group->FillAliasInfo(reinterpret_cast<char *>(p), int(f->count), entry);
                else
                    proto->FillAliasInfo(p, int(f->count), entry);
            }
        }
        // What the fillers return is not used. The next part starts at the sized place, and bytes
        // left over stay zero.
        p = end;
    }
    return GetMessageLength();
}

int SSuppNotice::CreateAnnouncementNotification(int n)
{
    proposerAt = 0;
    // Without a protocol the announcement is still built, with no providers and a summary code of
    // 0.
    if (protocol == nullptr)
        n = 0;
    const size_t body = w::announcement_hdr::kProvidersOffset + w::provider::kSize * count(n);
    if (!fits(body, "Announcement")) {
        // An earlier message in this notice is dropped too, so it cannot be sent in place of the
        // one refused.
        bytes.clear();
        return 0;
    }
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int32_t>(p, 0); // provider token: StoreMemberToken
    p = put<uint32_t>(p, protocol != nullptr ? protocol->GetSummaryCode() : 0);
    // The provider list is the last thing in the body, so it has to end exactly at the end of the
    // message.
    if (protocol != nullptr)
        wroteAsSized(protocol->FillChangingProviders(n, 4, p, gkTRUE), bytes.data() + bytes.size(),
                     w::QGS_CHANGING_PROVIDERS_FIELD, protocol);
    return static_cast<int>(body);
}

// The protocol token is not used: the request token in the body is filled in for each member by
// StoreMemberToken.
int SSuppNotice::CreateDelayedErrorNotification(const SProtocolToken &, int clientErrorCode, SSuppContainer *failing)
{
    // The failing request follows the head byte for byte, so the client can tell what
    // failed; requests are at most kMaxClientRequestBody, so the body stays below 65536.
    const size_t copied = failing != nullptr && failing->Length() > 0 ? static_cast<size_t>(failing->Length()) : 0;
    const size_t body = w::delayed_error_hdr::kRequestOffset + copied;
    if (!fits(body, "Delayed error")) {
        bytes.clear();
        return 0;
    }
    uint8_t *p = startMessage(bytes, SetTypeInHdr(type), body);
    p = put<int32_t>(p, 0); // request token: the member's, StoreMemberToken
    p = put<uint32_t>(p, SetRequestInHdr(request));
    p = put<int32_t>(p, clientErrorCode);
    // copied is 0 when there is no failing request, and then failing may be null and is not
    // touched.
    if (copied > 0)
        memcpy(p, failing->Address(), copied);
    return static_cast<int>(body);
}

// ---- trace

namespace {

// Indexed by the numeric value of the notice's type, and the next table by that of its request. A
// value added inside either enum needs its name at the same place here.
const char *const kTypeNames[] = {"Responsiveness", "Query",        "DelayedError", "NPhase",           "Approved",
                                  "Rejected",       "Announcement", "Subscription", "Merge",            "FFDC",
                                  "NodeNumAndLimits", "AdapterInfo", "DeltaAdapterInfo"};
const char *const kRequestNames[] = {"Responsiveness",   "Join",     "FailureLeave",     "Leave",
                                     "Expel",            "StateChange", "PBM",           "CastOut",
                                     "SourceReflection", "Merge",    "Subscribe",        "AttributesChange",
                                     "NodeNumAndLimits", "AdapterInfo", "DeltaAdapterInfo", "(Internal)"};

// N comes from the array, so a name added to a table widens the range by itself. A number outside
// it gets the unknown text and does not read past the table.
template <size_t N> const char *nameIn(const char *const (&names)[N], int i, const char *unknown)
{
    return i >= 0 && static_cast<size_t>(i) < N ? names[i] : unknown;
}

} // namespace

void SSuppNotice::WriteMessageType(TraceStream &ts) const
{
    ts << "type[" << nameIn(kTypeNames, type, "Unknown message type?!?") << "] request["
       << nameIn(kRequestNames, request, "Unknwown request?!?") << "]";
}

void SSuppNotice::WriteData(TraceStream &ts) const
{
    ts << "Writing for a supplicant notification of";
    WriteMessageType(ts);
    ts << endl;
}

// The stream's level is saved and put back, so what is traced next is not affected by this
// notice's level.
void SSuppNotice::WriteDataLevel(TraceStream &ts, int level) const
{
    TraceLevel before;
    ts >> before;
    ts << TraceLevel{static_cast<uint32_t>(level)};
    WriteData(ts);
    ts << before;
}

// These three kinds share the 28-byte head followed by fields. findField depends on that when it
// walks a notice, and StoreMemberToken when it rewrites the proposer.
Boolean SSuppNotice::IsProtocolNotice() const
{
    return type == kSNoTypeNPhase || type == kSNoTypeApproved || type == kSNoTypeRejected;
}

// Leaves out the n-phase kind, which is the one protocol notice that does not end the protocol.
Boolean SSuppNotice::IsFinalProtocolNotice() const
{
    return type == kSNoTypeApproved || type == kSNoTypeRejected;
}

// Failures, expels and cast-outs count as leaves beside the voluntary one. A subscription to
// leaves therefore reports all four.
Boolean SSuppNotice::IsLeaveNotice() const
{
    return request == kSReqTypeFailureLeave || request == kSReqTypeLeave || request == kSReqTypeExpel ||
           request == kSReqTypeCastOut;
}

uint8_t *StoreIntegerCount(uint8_t *address, uint32_t value, int width)
{
    // Width 0 means no count is wanted: nothing is stored and the entries start at address itself.
    if (width <= 0)
        return address;
    // A width above 4 stores 4 bytes and moves by 4, not by the width asked for.
    const int n = width < 4 ? width : 4;
    // The low-order bytes of the value, in the host's order.
    const uint8_t *v = reinterpret_cast<const uint8_t *>(&value);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // The low-order bytes come first in memory here: width 2 stores 0x2345 of 0x12345.
    memcpy(address, v, static_cast<size_t>(n));
#else
    // The low-order bytes come last in this order, so the copy starts 4 - n bytes in, at v + 2 for
    // width 2.
    memcpy(address, v + 4 - n, static_cast<size_t>(n));
#endif
    return address + n;
}
