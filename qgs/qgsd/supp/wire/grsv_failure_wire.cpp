// The failure protocol's bytes: the failure (and leave) section of a broadcast and the
// failing-provider request to the leader. A count is compared with what is left divided
// by the entry size before anything is taken; a message that does not fit is refused,
// and its caller drops and counts it.
#include <grsv_daemon_wire.h>

#include "grsv_wire_cursor.h"

using namespace grsvwire;

namespace {

// The spare bytes of a failing-provider request: its length is 72 for one entry.
constexpr size_t kFailureRequestSpare = 28;

// One entry of entryBytes (the id and its padding at the end).
bool readEntry(Reader &r, size_t entryBytes, bool withCode, SWireFailure *f)
{
    const size_t start = r.position();
    if (!r.i32(&f->reason) || (withCode && !r.i32(&f->code)) || !r.id(&f->id))
        return false;
    return r.at(start + entryBytes);
}

} // namespace

namespace grsvwire {

void writeFailureSection(Writer &w, const std::vector<SWireFailure> &failures)
{
    w.i32(static_cast<int32_t>(failures.size()));
    for (const SWireFailure &f : failures) {
        w.i32(f.reason);
        w.i32(f.code);
        w.id(f.id);
    }
}

bool readFailureSection(Reader &r, std::vector<SWireFailure> *failures)
{
    int32_t count;
    failures->clear();
    if (!r.i32(&count) || count < 0 || static_cast<size_t>(count) > r.left() / kWireFailureEntryBytes)
        return false;
    failures->resize(static_cast<size_t>(count));
    for (SWireFailure &f : *failures)
        if (!readEntry(r, kWireFailureEntryBytes, true, &f))
            return false;
    return true;
}

} // namespace grsvwire

size_t WireFailureBlockSize(size_t count)
{
    if (count > (kMaxDaemonMessageBytes - 4) / kWireFailureEntryBytes)
        return kMaxDaemonMessageBytes + 1;
    return 4 + count * kWireFailureEntryBytes;
}

uint8_t *WriteWireFailureBlock(const std::vector<SWireFailure> &failures, uint8_t *out, size_t room)
{
    const size_t size = WireFailureBlockSize(failures.size());
    if (size > room)
        return nullptr;
    Writer w(out, size);
    writeFailureSection(w, failures);
    return w.ok() ? out + size : nullptr;
}

bool ReadWireFailureBlock(const uint8_t *data, size_t length, std::vector<SWireFailure> *out, size_t *used,
                          size_t idBytes)
{
    Reader r(data, length, idBytes);
    if (data == nullptr || !readFailureSection(r, out))
        return false;
    *used = r.position();
    return true;
}

size_t WireFailureRequestSize(const SWireFailureRequest &r)
{
    SizeSum s(sizeof(supp_failing_providers_msg2));
    s.addEntries(r.failures.size(), kWireFailureRequestEntryBytes);
    s.add(kFailureRequestSpare);
    return s.result();
}

size_t WriteWireFailureRequest(const SWireFailureRequest &r, uint8_t *out, size_t room)
{
    const size_t size = WireFailureRequestSize(r);
    if (size == 0 || room < size)
        return 0;
    Writer w(out, size);
    writeHeader(w, r.header, size);
    w.i32(static_cast<int32_t>(r.failures.size()));
    for (const SWireFailure &f : r.failures) {
        w.i32(f.reason);
        w.id(f.id);
    }
    return w.ok() ? size : 0;
}

size_t WriteWireFailureRequest(const SWireFailureRequest &r, std::vector<uint8_t> *out)
{
    return toVector(r, WriteWireFailureRequest, WireFailureRequestSize, out);
}

bool ReadWireFailureRequest(const uint8_t *data, size_t length, SWireFailureRequest *out)
{
    Reader r(data, length);
    int32_t count;
    out->failures.clear();
    // A failing-nodes message (type 4) is read as a failing-provider request.
    if (!openMessage(data, length, &r, &out->header) || (out->header.type != 3 && out->header.type != 4) ||
        !r.i32(&count) || count < 0 || static_cast<size_t>(count) > r.left() / kWireFailureRequestEntryBytes)
        return false;
    out->failures.resize(static_cast<size_t>(count));
    for (SWireFailure &f : out->failures)
        if (!readEntry(r, kWireFailureRequestEntryBytes, false, &f))
            return false;
    return true;
}
