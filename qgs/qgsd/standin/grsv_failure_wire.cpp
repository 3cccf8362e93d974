// The failure protocol's bytes: the failure block of a broadcast and the failing-provider
// request to the leader (grsv_failure_message.cpp builds and reads them for a group). A
// count is compared with what is left divided by the entry size before anything is
// taken; a message that does not fit is refused, and its caller drops and counts it.
#include <grsv_daemon_wire.h>

#include <string.h>

namespace {

// Writes and reads lists of failed providers in two layouts, each a 4-byte count followed by
// fixed-size entries. A block entry holds reason, code and id; a request entry follows the daemon
// header and has no code, so its reader does not set that field. put and get return the position
// after the value, which lets writers and readers walk the bytes without separate offsets. Each
// reader empties its list first, so a refused input leaves no entries from an earlier read.
template <typename T> uint8_t *put(uint8_t *p, T v)
{
    memcpy(p, &v, sizeof v);
    return p + sizeof v;
}

template <typename T> const uint8_t *get(const uint8_t *p, T *v)
{
    memcpy(v, p, sizeof *v);
    return p + sizeof *v;
}

} // namespace

size_t WireFailureBlockSize(size_t count)
{
    // Dividing the limit avoids a product that could overflow. The result of one byte over the
    // limit lets callers refuse with a plain comparison.
    if (count > (kMaxDaemonMessageBytes - 4) / kWireFailureEntryBytes)
        return kMaxDaemonMessageBytes + 1;
    return 4 + count * kWireFailureEntryBytes;
}

// The caller must supply WireFailureBlockSize(failures.size()) bytes and have checked that size,
// as nothing is bounded here. The returned pointer is the end of the block.
uint8_t *WriteWireFailureBlock(const std::vector<SWireFailure> &failures, uint8_t *out)
{
    out = put<int32_t>(out, static_cast<int32_t>(failures.size()));
    for (const SWireFailure &f : failures) {
        out = put<int32_t>(out, f.reason);
        out = put<int32_t>(out, f.code);
        out = f.id.FlattenDaemon(out);
    }
    return out;
}

bool ReadWireFailureBlock(const uint8_t *data, size_t length, std::vector<SWireFailure> *out, size_t *used)
{
    out->clear();
    int32_t count;
    // Must come before the subtraction below, where a length under 4 would wrap to a huge value.
    if (data == nullptr || length < 4)
        return false;
    data = get(data, &count);
    // A count of 0 is accepted and gives an empty list with used = 4.
    if (count < 0 || static_cast<size_t>(count) > (length - 4) / kWireFailureEntryBytes)
        return false;
    out->resize(static_cast<size_t>(count));
    for (SWireFailure &f : *out) {
        data = get(data, &f.reason);
        data = get(data, &f.code);
        SProviderId::ReadDaemon(data, SProviderId::kDaemonSize, &f.id);
        data += SProviderId::kDaemonSize;
    }
    *used = 4 + static_cast<size_t>(count) * kWireFailureEntryBytes;
    return true;
}

size_t WriteWireFailureRequest(const SWireFailureRequest &r, std::vector<uint8_t> *out)
{
    out->clear();
    // The header and the count share the limit with the entries, so both are taken off before
    // dividing. A refusal returns 0 with out empty.
    if (r.failures.size() > (kMaxDaemonMessageBytes - kWireHeaderBytes - 4) / kWireFailureRequestEntryBytes)
        return 0;
    const size_t size = kWireHeaderBytes + 4 + r.failures.size() * kWireFailureRequestEntryBytes;
    out->assign(size, 0);
    // The header gets the total size, not just the body's.
    WriteWireHeaderAt(r.header, size, out->data());
    uint8_t *p = put<int32_t>(out->data() + kWireHeaderBytes, static_cast<int32_t>(r.failures.size()));
    for (const SWireFailure &f : r.failures) {
        p = put<int32_t>(p, f.reason);
        p = f.id.FlattenDaemon(p);
    }
    return size;
}

bool ReadWireFailureRequest(const uint8_t *data, size_t length, SWireFailureRequest *out)
{
    out->failures.clear();
    if (data == nullptr || !ReadWireHeader(data, length, &out->header) ||
        out->header.type != SDaemonMessage::kFailingProviderMsg || length < kWireHeaderBytes + 4)
        return false;
    int32_t count;
    const uint8_t *p = get(data + kWireHeaderBytes, &count);
    // The type and length tests above guarantee room for the count, so this subtraction cannot
    // wrap. Bytes beyond the last counted entry are not looked at.
    if (count < 0 ||
        static_cast<size_t>(count) > (length - kWireHeaderBytes - 4) / kWireFailureRequestEntryBytes)
        return false;
    out->failures.resize(static_cast<size_t>(count));
    for (SWireFailure &f : out->failures) {
        p = get(p, &f.reason);
        SProviderId::ReadDaemon(p, SProviderId::kDaemonSize, &f.id);
        p += SProviderId::kDaemonSize;
    }
    return true;
}

