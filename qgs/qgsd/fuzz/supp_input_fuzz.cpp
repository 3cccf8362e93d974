// libFuzzer target over what grsvd's group protocols read from other daemons: the daemon
// group messages and the records inside them. The first byte selects the reader from the
// table below (readers of later protocols add rows at its end); the rest is one received message,
// copied into a buffer of exactly its size so that a read past it is caught.
//
// A message that reads must also write back: the records the reader produced, written
// again, read again to the same counts (a reader that accepts what no writer could lay
// out, or a writer that cannot lay out what was read, is a fault).
//
// The last selector is not a message: a sequence of operations on a group's node table
// with node numbers as peers give them (0 to 65535), each followed by a check of the
// table's invariants.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <grsv_daemon_wire.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_node_table.h>
#include <grsv_mg_tables.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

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
    alignas(4) uint8_t out[SGroupAttributes::kFlatSize];
    check(a->Flatten(out) == out + sizeof out);
    SGroupAttributes *again = nullptr;
    check(SGroupAttributes::Read(out, sizeof out, &again));
    check(again->groupName == a->groupName && again->IsSourceGroupGiven() == a->IsSourceGroupGiven());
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

// ---- the node table

// A group whose choice of keeping newcomers apart the sequence sets.
struct OpsGroup : SGroup {
    OpsGroup() : SGroup(nullptr, std::make_unique<SGroupName>("g1").get(), gkFALSE) {}
    Boolean UseInserteeMap() override { return apart ? gkTRUE : gkFALSE; }
    bool apart = false;
};

constexpr uint32_t kNodes = kMAX_NODES; // the first node number no table takes

// The table's own invariants, and where its members think they are.
void checkTable(const SNodeTable &t, const std::vector<std::unique_ptr<SVSuppMember>> &members)
{
    uint32_t entries = 0;
    int held = 0;
    const SNodeMap *nodes = t.NodeMap(), *insertees = t.InserteeMap();
    for (uint32_t nn = 0; nn < t.HighestNode(); ++nn) {
        const SNodeEntry *e = t.Entry(nn);
        const int mapped = (nodes->IsSet(nn) ? 1 : 0) + (insertees != nullptr && insertees->IsSet(nn) ? 1 : 0);
        if (e == nullptr) {
            check(mapped == 0);
            continue;
        }
        ++entries;
        held += e->NumberMembers();
        // In one map exactly while inserted; a deleted entry only while it has members.
        check(mapped == (e->IsNodeDeleted() ? 0 : 1));
        check(!e->IsNodeDeleted() || e->NumberMembers() > 0);
        int providers = 0, occupied = 0;
        for (SVSuppIndex slot = 0; slot < e->MemberSlots(); ++slot)
            if (const SVSuppMember *m = e->Member(slot)) {
                ++occupied;
                providers += m->KindOfMember() == gkProviderMember ? 1 : 0;
                check(m->GetNodeListPosition() == slot && m->GetNodeNumber() == nn);
            }
        check(occupied == e->NumberMembers() && providers == e->NumberProviders());
    }
    check(entries == t.NumNodesInGroup() && held == t.NumberOfMembers());
    // No node past the tables' bound, and so no map or array past it either.
    check(t.HighestNode() <= kNodes + 128 && nodes->Size() <= kNodes + 128);
    check(nodes->NumberNodes() >= 0 && (t.VoteMap() == nullptr || t.VoteMap()->NumberNodes() >= 0));
    for (const auto &m : members)
        if (m->MemberInsertedOnNode()) {
            const SNodeEntry *e = t.Entry(m->GetNodeNumber());
            check(e != nullptr && e->Member(m->GetNodeListPosition()) == m.get());
        }
}

// Three bytes an operation: what (bit 7 a flag: as leader, creating) and a node number
// (little-endian) or a member's index.
void nodeTable(const uint8_t *d, size_t n)
{
    OpsGroup group;
    SNodeTable &t = *group.nodeTable;
    std::vector<std::unique_ptr<SVSuppMember>> members;
    for (size_t at = 0; at + 3 <= n; at += 3) {
        const uint8_t op = d[at];
        const int what = (op & 0x7F) % 13; // bit 7: as leader, or creating
        const uint32_t nn = static_cast<uint32_t>(d[at + 1] | d[at + 2] << 8);
        int needsVote = 0;
        switch (what) {
        case 0: t.AddNode(nn); break;
        case 1:
        case 2:
            // A provider or a subscriber of that node (a bounded number alive).
            if (members.size() < 512) {
                if (what == 1)
                    members.push_back(std::make_unique<SProvider>(static_cast<NodeNum>(nn), uint16_t(members.size())));
                else
                    members.push_back(std::make_unique<SSubscriber>(static_cast<NodeNum>(nn), uint16_t(members.size())));
                const SVSuppIndex slot = t.AddMember(nn, members.back().get());
                check((slot >= 0) == (nn < kNodes));
            }
            break;
        case 3:
            // One of the members the table holds leaves it, as the group removes it.
            if (!members.empty()) {
                SVSuppMember *m = members[nn % members.size()].get();
                if (m->MemberInsertedOnNode())
                    check(t.RemoveMember(m->GetNodeNumber(), m->GetNodeListPosition()) == m);
            }
            break;
        case 4: t.NodeFailed(nn, op & 0x80 ? gkTRUE : gkFALSE, &needsVote); break;
        case 5: t.StartVote(); break;
        case 6: t.RegisterVote(nn); break;
        case 7: t.UpdateVoteMap(); break;
        case 8: t.MergeInserteeNodes(); break;
        case 9: group.apart = (nn & 1) != 0; break;
        case 10: t.FindNodeEntry(nn, op & 0x80 ? gkTRUE : gkFALSE); break;
        case 11: t.SourceProvidersGone(nn); break;
        case 12: {
            const SProviderId id(static_cast<NodeNum>(nn), static_cast<uint16_t>(op >> 4));
            int entry = 0;
            SVSuppMember *m = t.FindMember(&id, &entry);
            check(m == nullptr || *m->GetProviderId() == id);
            break;
        }
        }
        checkTable(t, members);
    }
}

void (*const readers[])(const uint8_t *, size_t) = {
    header, joinRequest, bcast, vote, refusal, attributes, providerId, changeAttrRequest, announcementRequest,
    failureBlock, failureRequest, expelRequest, expelBlock, nodeTable,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Every trace writer runs (a writer that follows a stale pointer is a fault too); the
    // lines themselves go nowhere.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 1);
        close(null);
    }
    _traceStream.SetGlobalTraceLevel(TraceLevel(0xFFFF));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size - 1 > 0xFFFF)
        return 0;
    const size_t which = data[0] % (sizeof readers / sizeof readers[0]);
    std::vector<uint8_t> exact(data + 1, data + size);
    readers[which](exact.empty() ? nullptr : exact.data(), exact.size());
    return 0;
}
