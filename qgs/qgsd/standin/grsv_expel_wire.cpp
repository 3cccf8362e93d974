// The expel request and the expel block as bytes, apart from the groups and protocols
// that fill and consume them (the fuzz target links this alone). Counts are compared with
// what is left divided by the entry size, never multiplied first.
#include <grsv_expel_wire.h>

#include <string.h>

#include <grsv_daemon_message.h>

namespace {

// Encodes and decodes an expel in two framings: a whole message with its header for the request,
// and a bare block inside a broadcast. Both end in the same tail, the ids and then the padded
// flag, which putIds and putFlag write and readIdsAndFlag reads. Sizes are worked out separately
// from the writing, and the two size functions report an excess differently. The readers copy the
// ids but leave the flag pointing into the input, so those bytes must outlive the result.
constexpr size_t kIdBytes = SProviderId::kDaemonSize;

size_t padded(size_t n)
{
    // Rounds up to a multiple of 4: 5 becomes 8, 8 stays 8 and 0 stays 0.
    return (n + 3) & ~static_cast<size_t>(3);
}

template <typename T> void put(std::vector<uint8_t> *out, T v)
{
    // Held as an offset rather than a pointer, because resize may move the storage.
    const size_t at = out->size();
    out->resize(at + sizeof v);
    // memcpy works at any alignment and keeps the host's byte order; get relies on the same order.
    memcpy(out->data() + at, &v, sizeof v);
}

template <typename T> T get(const uint8_t *at)
{
    T v;
    memcpy(&v, at, sizeof v);
    return v;
}

void putIds(std::vector<uint8_t> *out, const std::vector<SProviderId> &ids)
{
    for (const SProviderId &id : ids) {
        const size_t at = out->size();
        out->resize(at + kIdBytes);
        id.FlattenDaemon(out->data() + at);
    }
}

void putFlag(std::vector<uint8_t> *out, const SWireValue &flag)
{
    const size_t at = out->size();
    // The resize fills with zeros, so the padding after the flag has a fixed value.
    out->resize(at + padded(flag.length), 0);
    // An empty flag may have a null pointer, which must not reach memcpy.
    if (flag.length > 0)
        memcpy(out->data() + at, flag.bytes, flag.length);
}

// count ids at data, then the flag of flagLength bytes padded to 4, all within left.
bool readIdsAndFlag(const uint8_t *data, size_t left, uint32_t count, uint32_t flagLength,
                    std::vector<SProviderId> *ids, SWireValue *flag, size_t *used)
{
    if (count > left / kIdBytes)
        return false;
    // The check above keeps pos within left, so left - pos below cannot wrap. With left = 3 *
    // kIdBytes + 8, three ids and a 5-byte flag, 8 bytes remain, the padded flag fills them and
    // used equals left.
    size_t pos = count * kIdBytes;
    // The order matters: the length limit comes before the padding sum, and the fit before the
    // flag's bytes are looked at.
    if (flagLength > kMaxExpelFlagBytes || padded(flagLength) > left - pos ||
        !ExpelFlagAcceptable(data + pos, flagLength))
        return false;
    // Sized only after all checks, so a count that does not fit allocates nothing.
    ids->resize(count);
    for (uint32_t i = 0; i < count; ++i)
        SProviderId::ReadDaemon(data + i * kIdBytes, kIdBytes, &(*ids)[i]);
    flag->bytes = flagLength > 0 ? data + pos : nullptr;
    flag->length = flagLength;
    *used = pos + padded(flagLength);
    return true;
}

} // namespace

// A flag may hold no zero byte, since its readers turn it into a C string that would end there.
// Length 0 passes without a look at bytes, which may then be null.
bool ExpelFlagAcceptable(const void *bytes, size_t length)
{
    return length <= kMaxExpelFlagBytes && (length == 0 || memchr(bytes, 0, length) == nullptr);
}

// ---- the request

size_t WireExpelRequestSize(const SWireExpelRequest &r)
{
    // 0 means too large and cannot be mistaken for a size, as the fixed part is always counted.
    // Limiting both parts first keeps the sum below from overflowing; the total is then checked on
    // its own.
    if (r.flag.length > kMaxExpelFlagBytes || r.targets.size() > kMaxDaemonMessageBytes / kIdBytes)
        return 0;
    const size_t size = kWireExpelRequestFixedBytes + r.targets.size() * kIdBytes + padded(r.flag.length);
    return size > kMaxDaemonMessageBytes ? 0 : size;
}

size_t WriteWireExpelRequest(const SWireExpelRequest &r, std::vector<uint8_t> *out)
{
    const size_t size = WireExpelRequestSize(r);
    out->clear();
    if (size == 0)
        return 0;
    // The header as every daemon message writes it, then the body.
    SWireJoinRequest head;
    // Only the header is wanted from the join request; the rest of headBytes is discarded.
    head.header = r.header;
    std::vector<uint8_t> headBytes;
    WriteWireJoinRequest(head, &headBytes);
    out->assign(headBytes.begin(), headBytes.begin() + kWireHeaderBytes);
    // The copied header was written for the join message, so its length is replaced by this
    // request's total, header included.
    const uint16_t length = static_cast<uint16_t>(size);
    memcpy(out->data() + offsetof(SRequestHeader2, mLength), &length, sizeof length);
    // The order and widths of these puts must match the supp_expel_request_msg2 offsets that
    // ReadWireExpelRequest uses. That reader does not look at the fields written here as
    // constants.
    put<uint16_t>(out, r.numPhases);
    put<uint16_t>(out, 1);
    put<uint16_t>(out, r.timeLimit);
    put<uint16_t>(out, 0);
    put<int32_t>(out, r.reason);
    put<int32_t>(out, static_cast<int32_t>(r.targets.size()));
    put<uint16_t>(out, r.deactivatePhase);
    put<uint16_t>(out, 0);
    put<uint32_t>(out, r.flag.length);
    putIds(out, r.targets);
    putFlag(out, r.flag);
    return size;
}

// Unlike the block reader, this one takes a whole message: bytes left over after the padded flag
// refuse it. On false, out may already be partly filled.
bool ReadWireExpelRequest(const uint8_t *data, size_t length, SWireExpelRequest *out)
{
    if (data == nullptr || !ReadWireHeader(data, length, &out->header) ||
        out->header.type != SDaemonMessage::kExpelRequestMsg || length < kWireExpelRequestFixedBytes)
        return false;
    out->numPhases = get<uint16_t>(data + offsetof(supp_expel_request_msg2, rControl.gs_num_phases));
    out->timeLimit = get<uint16_t>(data + offsetof(supp_expel_request_msg2, rControl.timeLimit));
    out->reason = get<int32_t>(data + offsetof(supp_expel_request_msg2, reason));
    const int32_t count = get<int32_t>(data + offsetof(supp_expel_request_msg2, count));
    out->deactivatePhase = get<uint16_t>(data + offsetof(supp_expel_request_msg2, deactivatePhase));
    const uint32_t flagLength = get<uint32_t>(data + offsetof(supp_expel_request_msg2, flagLength));
    size_t used = 0;
    // The sign is tested before the cast, which would turn -1 into a huge unsigned count.
    return count >= 0 &&
           readIdsAndFlag(data + kWireExpelRequestFixedBytes, length - kWireExpelRequestFixedBytes,
                          static_cast<uint32_t>(count), flagLength, &out->targets, &out->flag, &used) &&
           used == length - kWireExpelRequestFixedBytes;
}

// ---- the broadcast's block

size_t WireExpelBlockBytes(const SWireBcast &b)
{
    // An excess is reported as one byte over the limit, not as 0. The sum returned below is not
    // checked against the limit, so the caller has to compare it.
    if (b.expelFlag.length > kMaxExpelFlagBytes || b.expelled.size() > kMaxDaemonMessageBytes / kIdBytes)
        return kMaxDaemonMessageBytes + 1;
    return kWireExpelBlockFixedBytes + b.expelled.size() * kIdBytes + padded(b.expelFlag.length);
}

// Appends without any limit check of its own. The flag length precedes the count, yet the ids
// precede the flag; ReadWireExpelBlock expects exactly this order.
void AppendWireExpelBlock(const SWireBcast &b, std::vector<uint8_t> *out)
{
    put<uint32_t>(out, b.expelPhase);
    put<uint32_t>(out, b.expelFlag.length);
    put<uint32_t>(out, static_cast<uint32_t>(b.expelled.size()));
    putIds(out, b.expelled);
    putFlag(out, b.expelFlag);
}

// The block may be followed by other data, so used tells the caller where it ends. It is set only
// on success.
bool ReadWireExpelBlock(const uint8_t *data, size_t left, SWireBcast *out, size_t *used)
{
    if (data == nullptr || left < kWireExpelBlockFixedBytes)
        return false;
    out->expelPhase = get<uint32_t>(data);
    const uint32_t flagLength = get<uint32_t>(data + 4);
    const uint32_t count = get<uint32_t>(data + 8);
    size_t rest = 0;
    if (!readIdsAndFlag(data + kWireExpelBlockFixedBytes, left - kWireExpelBlockFixedBytes, count, flagLength,
                        &out->expelled, &out->expelFlag, &rest))
        return false;
    *used = kWireExpelBlockFixedBytes + rest;
    return true;
}

