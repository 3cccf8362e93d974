// libFuzzer target over what grsvd's group protocols read from other daemons: the daemon
// group messages and the records inside them. The first byte selects the reader from the
// table below (readers of later protocols add rows at its end); the rest is one received message,
// copied into a buffer of exactly its size so that a read past it is caught.
//
// A message that reads must also write back: the records the reader produced, written
// again, read again to the same counts (a reader that accepts what no writer could lay
// out, or a writer that cannot lay out what was read, is a fault).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <grsv_daemon_wire.h>
#include <grsv_expel_wire.h>
#include <grsv_group_attributes.h>
#include <grsv_provider.h>

namespace {

void check(bool ok)
{
    if (!ok)
        abort();
}

void header(const uint8_t *d, size_t n)
{
    SWireHeader h;
    if (ReadWireHeader(d, n, &h))
        check(n >= kWireHeaderBytes && h.length == n && h.sequence <= 0xFFFF);
}

void joinRequest(const uint8_t *d, size_t n)
{
    SWireJoinRequest j;
    if (!ReadWireJoinRequest(d, n, &j))
        return;
    SGroupAttributes *a = nullptr;
    check(SGroupAttributes::Read(j.attributes.data(), j.attributes.size(), &a) && a != nullptr);
    std::vector<uint8_t> out;
    check(WriteWireJoinRequest(j, &out) == kWireJoinRequestBytes);
    delete a;
}

void bcast(const uint8_t *d, size_t n)
{
    SWireBcast b;
    if (!ReadWireBcast(d, n, &b))
        return;
    if (b.contents & kBcastHasMembership) {
        SGroupAttributes *a = nullptr;
        check(SGroupAttributes::Read(b.attributes.data(), b.attributes.size(), &a));
        delete a;
    }
    std::vector<uint8_t> out;
    // What was read fit the message: written again it fits the cap.
    const size_t size = WriteWireBcast(b, &out);
    check(size > 0 && size <= n && out.size() == size);
    SWireBcast again;
    check(ReadWireBcast(out.data(), out.size(), &again));
    check(again.current.size() == b.current.size() && again.changing.size() == b.changing.size() &&
          again.announced.size() == b.announced.size() && again.failures.size() == b.failures.size() &&
          again.currentState.length == b.currentState.length &&
          again.sourceState.length == b.sourceState.length && again.changeAttributes == b.changeAttributes);
}

void vote(const uint8_t *d, size_t n)
{
    SWireVote v;
    if (!ReadWireVote(d, n, &v))
        return;
    std::vector<uint8_t> out;
    // The reader does not need the 4 spare bytes at the end; the writer adds them.
    const size_t size = WriteWireVote(v, &out);
    check(size > 0 && size <= n + 4);
    SWireVote again;
    check(ReadWireVote(out.data(), out.size(), &again) && again.failures.size() == v.failures.size());
}

void refusal(const uint8_t *d, size_t n)
{
    SWireRefusal r;
    if (!ReadWireRefusal(d, n, &r))
        return;
    std::vector<uint8_t> out;
    // The refusal's length carries 12 spare bytes the reader does not need.
    if (WriteWireRefusal(r, &out) == 0) {
        check(n + 12 > kMaxDaemonMessageBytes);
        return;
    }
    SWireRefusal again;
    check(ReadWireRefusal(out.data(), out.size(), &again) && again.providers.size() == r.providers.size());
}

void attributes(const uint8_t *d, size_t n)
{
    SGroupAttributes *a = nullptr;
    if (!SGroupAttributes::Read(d, n, &a))
        return;
    uint8_t out[SGroupAttributes::kFlatSize];
    check(a->Flatten(out) == out + sizeof out);
    SGroupAttributes *again = nullptr;
    check(SGroupAttributes::Read(out, sizeof out, &again));
    check(again->GetGroupName() == a->GetGroupName() && again->IsSourceGroupGiven() == a->IsSourceGroupGiven());
    delete again;
    delete a;
}

void providerId(const uint8_t *d, size_t n)
{
    SProviderId id;
    if (!SProviderId::ReadDaemon(d, n, &id))
        return;
    uint8_t out[SProviderId::kDaemonSize];
    id.FlattenDaemon(out);
    check(memcmp(out, d, sizeof out) == 0);
}

void changeAttrRequest(const uint8_t *d, size_t n)
{
    SWireChangeAttrRequest c;
    if (!ReadWireChangeAttrRequest(d, n, &c))
        return;
    check(n >= sizeof(supp_change_attr_request_msg2));
    std::vector<uint8_t> out;
    check(WriteWireChangeAttrRequest(c, &out) == sizeof(supp_change_attr_request_msg2));
    SWireChangeAttrRequest again;
    check(ReadWireChangeAttrRequest(out.data(), out.size(), &again) && again.numPhases == c.numPhases &&
          again.timeLimit == c.timeLimit && again.attributes == c.attributes);
    SGroupAttributes *a = nullptr;
    if (SGroupAttributes::Read(c.attributes.data(), c.attributes.size(), &a))
        delete a;
}

void announcementRequest(const uint8_t *d, size_t n)
{
    SWireAnnouncementRequest a;
    if (!ReadWireAnnouncementRequest(d, n, &a))
        return;
    check(n >= sizeof(supp_announcement_request_msg2));
    std::vector<uint8_t> out;
    check(WriteWireAnnouncementRequest(a, &out) == sizeof(supp_announcement_request_msg2));
    SWireAnnouncementRequest again;
    check(ReadWireAnnouncementRequest(out.data(), out.size(), &again) && again.responseRC == a.responseRC &&
          again.header.proposer == a.header.proposer);
}

void failureBlock(const uint8_t *d, size_t n)
{
    std::vector<SWireFailure> f;
    size_t used = 0;
    if (!ReadWireFailureBlock(d, n, &f, &used))
        return;
    check(used <= n && used == WireFailureBlockSize(f.size()));
    std::vector<uint8_t> out(used, 0);
    check(WriteWireFailureBlock(f, out.data()) == out.data() + used);
    std::vector<SWireFailure> again;
    size_t usedAgain = 0;
    check(ReadWireFailureBlock(out.data(), out.size(), &again, &usedAgain) && again.size() == f.size());
}

void failureRequest(const uint8_t *d, size_t n)
{
    SWireFailureRequest r;
    if (!ReadWireFailureRequest(d, n, &r))
        return;
    std::vector<uint8_t> out;
    const size_t size = WriteWireFailureRequest(r, &out);
    check(size > 0 && size <= n);
    SWireFailureRequest again;
    check(ReadWireFailureRequest(out.data(), out.size(), &again) && again.failures.size() == r.failures.size());
}

void expelRequest(const uint8_t *d, size_t n)
{
    SWireExpelRequest r;
    if (!ReadWireExpelRequest(d, n, &r))
        return;
    check(ExpelFlagAcceptable(r.flag.bytes, r.flag.length));
    // The request has no spare bytes: written again it is as long, and reads the same.
    std::vector<uint8_t> out;
    check(WriteWireExpelRequest(r, &out) == n);
    SWireExpelRequest again;
    check(ReadWireExpelRequest(out.data(), out.size(), &again) && again.targets.size() == r.targets.size() &&
          again.flag.length == r.flag.length && again.deactivatePhase == r.deactivatePhase &&
          (r.flag.length == 0 || memcmp(again.flag.bytes, r.flag.bytes, r.flag.length) == 0));
}

// An expel block alone, as the broadcast reader meets it after the earlier blocks.
void expelBlock(const uint8_t *d, size_t n)
{
    SWireBcast b;
    size_t used = 0;
    if (!ReadWireExpelBlock(d, n, &b, &used))
        return;
    check(used <= n && used % 4 == 0 && ExpelFlagAcceptable(b.expelFlag.bytes, b.expelFlag.length));
    std::vector<uint8_t> out;
    AppendWireExpelBlock(b, &out);
    check(out.size() == used && WireExpelBlockBytes(b) == used);
    SWireBcast again;
    size_t usedAgain = 0;
    check(ReadWireExpelBlock(out.data(), out.size(), &again, &usedAgain) && usedAgain == used &&
          again.expelled.size() == b.expelled.size() && again.expelFlag.length == b.expelFlag.length);
}

void (*const readers[])(const uint8_t *, size_t) = {
    header, joinRequest, bcast, vote, refusal, attributes, providerId, changeAttrRequest, announcementRequest,
    failureBlock, failureRequest, expelRequest, expelBlock,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > 0xFFFF)
        return 0;
    const size_t which = data[0] % (sizeof readers / sizeof readers[0]);
    std::vector<uint8_t> exact(data + 1, data + size);
    readers[which](exact.empty() ? nullptr : exact.data(), exact.size());
    return 0;
}
