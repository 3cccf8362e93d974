// libFuzzer target over what grsvd's group protocols read from other daemons: the daemon
// group messages and the records inside them. The first byte selects the reader from the
// table below (readers of later protocols add rows at its end); the rest is one received message,
// copied into a buffer of exactly its size so that a read past it is caught.
//
// A message that reads must also write back: the records the reader produced, written
// again, read again to the same counts (a reader that accepts what no writer could lay
// out, or a writer that cannot lay out what was read, is a fault).
//
// Then a selector that is not a message: a sequence of operations on a group's node table
// with node numbers as peers give them (0 to 65535), each followed by a check of the
// table's invariants. The last one is a received message as the group meets it: made a
// message by the incoming constructor, queued on a group of the real classes (three
// daemons, providers on two of them, its protocol queue) and read off its queue, leader
// or not, through ReadMessage's dispatch to the handlers; a new group every input. After
// it, one broadcast section reader at a place the input chooses, a request at the
// leader from a node the input chooses, and the leader's broadcasts in a row at such a
// group off the leader, with nodes leaving (the leader too: this daemon takes over) and
// coming back between them.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <memory>

#include <grsv_bcast_sections.h>
#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_expel_wire.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_join_protocol.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_mg_tables.h>
#include <grsv_node_table.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_state_protocol.h>
#include <grsv_supp_control.h>
#include <grsv_trace.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "fuzz_groups.h"
#include "ns_test_util.h"

namespace {

// A broken invariant names its line on stderr (stdout is the trace's) and aborts.
void checkAt(bool ok, int line)
{
    if (!ok) {
        fprintf(stderr, "supp_input_fuzz: check at line %d failed\n", line);
        abort();
    }
}
#define check(ok) checkAt((ok), __LINE__)

// A message read is written again in the new layout (the only one this daemon writes):
// true when it came in that layout, so that it grows by at most its spare bytes, which no
// reader needs.
template <typename R> bool toNewLayout(R *r)
{
    const bool was = !WireOldLayout(r->header.version);
    r->header.version = kSuppWireLevel;
    return was;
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
    toNewLayout(&j);
    check(WriteWireJoinRequest(j, &out) == kWireJoinRequestBytes);
    SWireJoinRequest again;
    check(ReadWireJoinRequest(out.data(), out.size(), &again) && again.attributes == j.attributes);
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
    // Four spare bytes, four more with an expel section.
    const bool same = toNewLayout(&b);
    const size_t size = WriteWireBcast(b, &out);
    if (size == 0) {
        check(!same && WireBcastSize(b) == 0);
        return;
    }
    check(out.size() == size && (!same || size <= n + 4 + ((b.contents & kBcastHasExpelInfo) ? 4 : 0)));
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
    const bool same = toNewLayout(&v);
    const size_t size = WriteWireVote(v, &out);
    check(size > 0 && (!same || size <= n + 4));
    SWireVote again;
    check(ReadWireVote(out.data(), out.size(), &again) && again.failures.size() == v.failures.size());
}

void refusal(const uint8_t *d, size_t n)
{
    SWireRefusal r;
    if (!ReadWireRefusal(d, n, &r))
        return;
    std::vector<uint8_t> out;
    // Written again (in the new layout) only a message past the largest one fails.
    toNewLayout(&r);
    if (WriteWireRefusal(r, &out) == 0) {
        check(WireRefusalSize(r) == 0);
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
    check(n >= sizeof(supp_change_attr_msg2) - 30);
    std::vector<uint8_t> out;
    toNewLayout(&c);
    check(WriteWireChangeAttrRequest(c, &out) == sizeof(supp_change_attr_msg2));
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
    check(n >= sizeof(supp_announcement_msg2));
    std::vector<uint8_t> out;
    toNewLayout(&a);
    check(WriteWireAnnouncementRequest(a, &out) == sizeof(supp_announcement_msg2));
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
    check(WriteWireFailureBlock(f, out.data(), out.size()) == out.data() + used);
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
    const bool same = toNewLayout(&r);
    const size_t size = WriteWireFailureRequest(r, &out);
    check(size > 0 && (!same || size <= n + 28));
    SWireFailureRequest again;
    check(ReadWireFailureRequest(out.data(), out.size(), &again) && again.failures.size() == r.failures.size());
}

void expelRequest(const uint8_t *d, size_t n)
{
    SWireExpelRequest r;
    if (!ReadWireExpelRequest(d, n, &r))
        return;
    check(ExpelFlagAcceptable(r.flag.bytes, r.flag.length));
    // Its 32 spare bytes are the most it grows by.
    std::vector<uint8_t> out;
    const bool same = toNewLayout(&r);
    const size_t size = WriteWireExpelRequest(r, &out);
    if (size == 0) {
        check(!same && WireExpelRequestSize(r) == 0);
        return;
    }
    check(!same || size <= n + 32);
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
constexpr NodeNum kMe = 1;                // this daemon's node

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
    // No node past the tables' bound, and so no array or map far past it either: the
    // array ends 128 entries past its highest node; a map grows by at least 128 from a
    // size below the bound (a merge of a larger insertee map grows it from there), whole
    // words.
    check(t.HighestNode() <= kNodes + 128 && nodes->Size() <= kNodes + 2 * 128 + 32);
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
    gMyNodeId = NodeId(kMe, 1);
    for (size_t at = 0; at + 3 <= n; at += 3) {
        const uint8_t op = d[at];
        const int what = (op & 0x7F) % 13; // bit 7: as leader, or creating
        const uint32_t nn = static_cast<uint32_t>(d[at + 1] | d[at + 2] << 8);
        int needsVote = 0;
        switch (what) {
        case 0: t.AddNode(nn); break;
        case 1:
        case 2:
            // A provider of that node, or a subscriber, always of this node: a daemon holds
            // its own clients' subscriptions only (a bounded number alive).
            if (members.size() < 512) {
                const uint32_t node = what == 1 ? nn : kMe;
                if (what == 1)
                    members.push_back(std::make_unique<SProvider>(static_cast<NodeNum>(node), uint16_t(members.size())));
                else
                    members.push_back(std::make_unique<SSubscriber>(static_cast<NodeNum>(node), uint16_t(members.size())));
                const SVSuppIndex slot = t.AddMember(node, members.back().get());
                check((slot >= 0) == (node < kNodes));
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
        case 4:
            // The daemon hears of other nodes' failures only.
            if (nn != kMe)
                t.NodeFailed(nn, op & 0x80 ? gkTRUE : gkFALSE, &needsVote);
            break;
        case 5: t.StartVote(); break;
        case 6: t.RegisterVote(nn); break;
        case 7: t.UpdateVoteMap(); break;
        case 8: t.MergeInserteeNodes(); break;
        case 9: group.apart = (nn & 1) != 0; break;
        case 10: t.FindNodeEntry(nn, op & 0x80 ? gkTRUE : gkFALSE); break;
        case 11: t.SourceProvidersGone(nn); break;
        case 12: {
            const SProviderId id(static_cast<NodeNum>(nn), static_cast<uint16_t>(op >> 4), 0);
            int entry = 0;
            SVSuppMember *m = t.FindMember(&id, &entry);
            check(m == nullptr || *m->GetProviderId() == id);
            break;
        }
        }
        checkTable(t, members);
    }
}

// ---- a received message on a group


// A group of three daemons (nodes 1, 2 and 3; this one, node 1, leads or node 2 does),
// with its attributes, its protocol queue and providers on nodes 1 and 2, bound to an
// established meta group.
class MessageGroup {
public:
    explicit MessageGroup(bool leader)
    {
        if (SSuppControl::gSSuppControl == nullptr)
            SSuppControl::InitSSuppControl();
        const SGroupName name("fz1");
        auto *attributes = new SGroupAttributes(GR_SV_BATCH_JOINS | GR_SV_BATCH_LEAVES, 2, 1,
                                                SVote::kSuppVoteApprove, 0, 5, 0, "fz1", nullptr, 1,
                                                SGroupAttributes::kFlatSize, 1);
        group = new SGroup(attributes, &name, gkFALSE);
        delete attributes;
        group->EstablishProtocolManager();
        meta = attachFuzzMeta(group, "fz1", 100, leader ? std::vector<NodeNum>{kMe, 2, 3} : std::vector<NodeNum>{2, kMe, 3});
        // The daemons and the leader as the group's callbacks would have left them.
        for (NodeNum n : {kMe, NodeNum(2), NodeNum(3)})
            group->nodeTable->AddNode(n);
        group->groupLeader = meta->amIGL();
        for (auto [node, instance] : {std::pair<NodeNum, uint16_t>{kMe, 1}, {2, 1}, {2, 2}}) {
            new SProvider(node, instance, 1, group, 0, 0, 3, ourSuppVersion); // in the group as it is made
        }
    }
    ~MessageGroup()
    {
        // The group's jobs run (or go) while it is there; then it goes.
        DelayedJob::dispatchAll();
        endFuzzGroup(group);
        pbs_double::reset();
    }
    SGroup *group = nullptr;
    MGGroup *meta = nullptr;
};

// The first byte: bit 0 this daemon leads, bit 1 the message is copied to the future
// queue first (as a request held for the next protocol is); the rest is the payload.
void message(const uint8_t *d, size_t n)
{
    if (n < 1)
        return;
    gMyNodeId = NodeId(kMe, 1);
    MessageGroup g((d[0] & 1) != 0);
    auto *c = new PBContainer(static_cast<unsigned>(n - 1));
    if (n > 1)
        memcpy(c->PayloadAddr(), d + 1, n - 1);
    // From the node its header names, as a daemon's own message comes.
    if (n > 1 + 11)
        c->SetSourceNode(static_cast<NodeNum>(d[1 + 10] | (d[1 + 11] << 8)));
    const int dropped = g.group->numberSDaemonMsgDropped;
    auto *m = new SDaemonMessage(g.group, c, g.group->protocolManager->GetCurrentProtocol());
    c->DecrementReferenceCount();
    if (m->IsRejected()) {
        // Only a payload that is no whole header of its own length is refused here.
        SWireHeader h;
        check(!ReadWireHeader(d + 1, n - 1, &h) && g.group->numberSDaemonMsgDropped == dropped + 1 &&
              g.group->queuedMessageCount == 0);
        delete m;
        return;
    }
    check(g.group->queuedMessageCount == 1 && g.group->incomingMessageQueue == m);
    if ((d[0] & 2) != 0) {
        // The future copy takes over the container; the original leaves the queue.
        auto *copy = new SDaemonMessage(m);
        m->deleteContents = gkFALSE;
        m->RemoveIncomingMessage();
        delete m;
        check(g.group->queuedFutureMessageCount == 1 && g.group->futureMessageCount == 1 &&
              copy->MessageContainer() != nullptr);
        SDaemonMessage::ReadQueuedMessages(g.group->incomingFutureMessageQueue, g.group->groupLeader, gkTRUE);
        check(g.group->queuedFutureMessageCount == 0 || g.group->incomingFutureMessageQueue != nullptr);
    } else {
        SDaemonMessage::ReadQueuedMessages(g.group->incomingMessageQueue, g.group->groupLeader, gkFALSE);
    }
    // Whatever a handler queued again is read as the group's next pass would.
    for (int pass = 0; pass < 2 && g.group->incomingMessageQueue != nullptr; ++pass)
        SDaemonMessage::ReadQueuedMessages(g.group->incomingMessageQueue, g.group->groupLeader, gkFALSE);
    check((g.group->queuedMessageCount == 0) == (g.group->incomingMessageQueue == nullptr));
}

bool nodesBelow(const std::vector<SProviderId> &ids)
{
    for (const SProviderId &id : ids)
        if (id.node >= kMaxSectionNode)
            return false;
    return true;
}

// One section reader at any place of a broadcast payload. Two bytes first: the section
// (its bit's index, modulo 9) with the old layout in bit 7, then the offset; the rest is
// the payload. A section that reads ends at a later multiple of 4 inside the payload and
// holds only what a daemon writes.
void bcastSection(const uint8_t *d, size_t n)
{
    if (n < 2)
        return;
    const uint32_t bit = 1u << ((d[0] & 0x7F) % 9);
    const uint16_t version = (d[0] & 0x80) != 0 ? kSuppOldLayoutLevel : kSuppWireLevel;
    const size_t at = d[1];
    SWireBcast b;
    const size_t next = ReadWireBcastSection(bit, n > 2 ? d + 2 : nullptr, n - 2, at, version, &b);
    if (next == 0)
        return;
    check(at % 4 == 0 && next > at && next % 4 == 0 && next <= n - 2);
    check(nodesBelow(b.current) && nodesBelow(b.changing) && nodesBelow(b.expelled) && nodesBelow(b.announced));
    check(b.currentState.length <= kMaxStateValueBytes && b.proposedState.length <= kMaxStateValueBytes &&
          b.sourceState.length <= kMaxStateValueBytes && b.pbm.length <= kMaxProviderMessageBytes);
    check(ExpelFlagAcceptable(b.expelFlag.bytes, b.expelFlag.length));
    check(bit != kBcastHasLeaveInfo || b.leaves.size() == kWireLeaveCount);
}

// The leader's handlers over a request delivered by the broadcast layer from a node: the
// first byte's low 2 bits the sending node (1 to 3 serve the group, 0 does not), bit 2 a
// two-phase state change of this daemon's provider running, its first phase out and the
// nodes' votes owed. Read as the leader reads its queue, then what a handler queued as
// the next passes would. A request drops at most once; what it proposed is its sender's
// provider's; the future queue stays within its bound.
void leaderRequest(const uint8_t *d, size_t n)
{
    if (n < 1)
        return;
    gMyNodeId = NodeId(kMe, 1);
    MessageGroup g(true);
    const NodeNum sender = d[0] & 3;
    if ((d[0] & 4) != 0) {
        const SProviderId mine(kMe, 1);
        check(SubmitClientStateChange(g.group->FindProvider(&mine), 2, 0, reinterpret_cast<const uint8_t *>("s"), 1) ==
              0);
        DelayedJob::dispatchAll();
        const std::vector<pbs_double::Call> calls = pbs_double::calls();
        for (const pbs_double::Call &c : calls)
            if (c.what == "pbs_broadcast") {
                pbs_double::fire_sent(g.meta);
                if (c.flag == kResponseRequired)
                    pbs_double::fire_ack(g.meta);
            }
        DelayedJob::dispatchAll();
    }
    auto *c = new PBContainer(static_cast<unsigned>(n - 1));
    if (n > 1)
        memcpy(c->PayloadAddr(), d + 1, n - 1);
    memset(c->message, 0, kPBHeaderLength);
    c->header().setGroup(g.meta->currentGroupToken);
    c->header().messageType = kSupplicantMessage;
    const int dropped = g.group->numberSDaemonMsgDropped;
    pbs_double::fire_incoming(g.meta, sender, c);
    c->DecrementReferenceCount();
    for (int pass = 0; pass < 3 && g.group->incomingMessageQueue != nullptr; ++pass)
        SDaemonMessage::ReadQueuedMessages(g.group->incomingMessageQueue, gkTRUE, gkFALSE);
    g.group->ClearDelayedProtocol(gkTRUE);
    check(g.group->numberSDaemonMsgDropped - dropped <= 1);
    check(g.group->queuedFutureMessageCount <= SDaemonMessage::kMaxFutureMessages);
    const SProtocolMgr *q = g.group->protocolManager;
    for (int i = 0; i < q->NumUnsent(); ++i) {
        const SVSuppMember *proposer = q->Unsent(i)->GetProposer();
        check(proposer == nullptr || proposer->GetNodeNumber() == sender);
    }
}

// The group's jobs run, and each broadcast it hands the layer is sent (and answered when
// it asks for answers) before the next pass, as the layer would have it; a bounded number
// of rounds (a step that never ends is a fault).
void settle(MessageGroup &g)
{
    size_t seen = 0;
    for (int round = 0;; ++round) {
        check(round < 1000);
        DelayedJob::dispatchAll();
        bool more = false;
        const std::vector<pbs_double::Call> calls = pbs_double::calls();
        for (; seen < calls.size(); ++seen)
            if (calls[seen].what == "pbs_broadcast") {
                pbs_double::fire_sent(g.meta);
                if (calls[seen].flag == kResponseRequired)
                    pbs_double::fire_ack(g.meta);
                more = true;
            }
        pbs_double::reset(); // the record stays small
        seen = 0;
        if (!more)
            return;
    }
}

// A change of the group's meta group as the layer tells it, then the passes it asks for:
// the first node listed that is not this daemon leaves (this daemon takes the lead when it
// is listed first then), or node 2, gone, comes back at the list's end.
constexpr uint16_t kNodeLeaves = 0xFFFF, kNodeReturns = 0xFFFE;

void metaGroupChange(MessageGroup &g, uint16_t change)
{
    MGGroup *meta = g.meta;
    MGNodeInfo *found = nullptr;
    for (MGNodeInfo *e = meta->initIterationMGNodeInfoList(); e != nullptr; e = meta->iterateNextMGNodeInfoList())
        if (found == nullptr && (change == kNodeLeaves ? e->getNodeNum() != kMe : e->getNodeNum() == 2))
            found = e;
    meta->endIterationMGNodeInfoList();
    if (change == kNodeLeaves && found != nullptr) {
        const NodeNum node = found->getNodeNum();
        const bool led = meta->groupGL() == found;
        deleteNodeFromNodeInfoList(meta, found);
        g.group->MetaGroupDeleteDone(node);
        if (led && meta->amIGL())
            g.group->WeAreGroupLeader();
    } else if (change == kNodeReturns && found == nullptr) {
        meta->AddNode(2, 2);
        g.group->MetaGroupInsertDone(2);
    }
    settle(g);
}

// The leader's broadcasts in a row at a daemon that is not the leader, so that a first
// phase's copy meets the later steps, and the meta group changing between them: up to 8
// items, each a u16 length and a message of that many bytes, or a length of kNodeLeaves
// or kNodeReturns and nothing more. A message comes from the meta group's leader (node 3
// once this daemon leads) and is read off the group's queue as its driver would. What a
// broadcast made stays the group's: an executing protocol only while the group runs one,
// and the drops only grow; a leader's leave after any broadcast is taken over.
void bcastSequence(const uint8_t *d, size_t n)
{
    gMyNodeId = NodeId(kMe, 1);
    // This daemon the domain's name server too, which a new group leader tells.
    struct NameServerHere {
        NsMGGroup *ns = ns_as_name_server(DomainId(kMe, 3), 3);
        ~NameServerHere() { ns_end_name_server(ns); }
    } nameServer;
    MessageGroup g(false);
    // Inserted and idle, as the answer to its insertion leaves a group: a daemon taking the
    // lead finds it idle or running a protocol.
    g.group->groupState |= SGroup::kGroupInserted | SGroup::kGroupIdle;
    SProtocolMgr *q = g.group->protocolManager;
    for (int i = 0; i < 8 && n >= 2; ++i) {
        const uint16_t word = static_cast<uint16_t>(d[0] | (d[1] << 8));
        if (word == kNodeLeaves || word == kNodeReturns) {
            d += 2;
            n -= 2;
            metaGroupChange(g, word);
            check(q->GetExecutingProtocol() == nullptr || (g.group->groupState & SGroup::kGroupRunningProtocol) != 0);
            continue;
        }
        const size_t length = std::min<size_t>(word, n - 2);
        auto *c = new PBContainer(static_cast<unsigned>(length));
        if (length > 0)
            memcpy(c->PayloadAddr(), d + 2, length);
        d += 2 + length;
        n -= 2 + length;
        // The leader's, as the layer names it.
        const Boolean leading = g.meta->amIGL();
        c->SetSourceNode(leading ? NodeNum(3) : g.meta->groupGL()->nodeNum);
        const int dropped = g.group->numberSDaemonMsgDropped;
        auto *m = new SDaemonMessage(g.group, c, q->GetCurrentProtocol());
        c->DecrementReferenceCount();
        if (m->IsRejected()) {
            delete m;
            continue;
        }
        SDaemonMessage::ReadQueuedMessages(g.group->incomingMessageQueue, g.group->groupLeader, gkFALSE);
        check(g.group->numberSDaemonMsgDropped >= dropped);
        check(leading || g.group->incomingMessageQueue == nullptr);
        if (leading)
            settle(g);
        check(q->GetExecutingProtocol() == nullptr || (g.group->groupState & SGroup::kGroupRunningProtocol) != 0);
    }
}

void (*const readers[])(const uint8_t *, size_t) = {
    header, joinRequest, bcast, vote, refusal, attributes, providerId, changeAttrRequest, announcementRequest,
    failureBlock, failureRequest, expelRequest, expelBlock, nodeTable, message, bcastSection, leaderRequest,
    bcastSequence,
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    traceEverythingToNowhere();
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
