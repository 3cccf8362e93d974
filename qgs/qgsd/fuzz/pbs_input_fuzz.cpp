// libFuzzer target over what the group broadcast layer reads from other daemons, through
// the reliable messaging double. The first byte selects the reader:
//
//   0  the head reader: the rest is one received message, taken into a container of
//      exactly its size (no room behind it, so a read past the message is caught) and
//      written in its trace form; then handed to the input path as received
//   1  pbs_deal_with_acks over a group led here by node 1 with members 2, 3 and 4 (the
//      meta groups' news recorded): the rest is a list of steps, each an op byte and its
//      arguments, op % 6:
//        0 node len bytes    a message of len bytes from node (this daemon's own number
//                            among them), as received
//        1 node len bytes    the same with this group's domain and group ids in bytes 0-7
//        2 n                 n x 50 ms pass on the settable clock, then a dispatcher pass
//        3 f                 a broadcast with ack flag f & 7 when that is one a caller
//                            passes (2 to 5: response required, none, ack required,
//                            NACKable), else 2 + (f & 3); type by bit 3; when none is
//                            pending and the last one's multicast has ended, else a cancel
//        4 node              that node (not this daemon) goes down (pbs_node_down)
//        5 node              that node (not this daemon) is back (pbs_node_undown), with
//                            or without its down before
//   2  the input path on a member: group 6 led by node 2, with this daemon (node 1) and
//      nodes 3 and 4; the same steps, but op 3 submits a supplicant message to the
//      leader, op 4 takes down a member other than the leader and op 5 brings back
//      node 2, 3 or 4
//
// A kPBYouAreBacklevel NACK ends the daemon by design (exit 17); such messages are left
// out, the rest of the input runs.
//
// The layer's state is set up afresh for each input. Whatever a peer sends must leave
// the leader consistent (a pending broadcast owed by exactly pendingAckCount marked nodes,
// LWM not above HWM) and must never end the daemon; every container and tracked send of
// the input is gone once its group is.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fcntl.h>

#include <vector>

#include <grsv_dispatch.h>
#include <grsv_recorder.h>
#include <grsv_trace.h>
#include <pbs.h>
#include <prm_double.h>
#include <cu_test_clock.h>

namespace {

MGGroup *nsGroup = nullptr;
const DomainId kDomain(1, 7);

void pass()
{
    DispatchControl::SetGlobalTime();
    DelayedJob::dispatchAll();
}

// A NACK with reason 9 in either byte order.
bool ends_daemon(const uint8_t *b, size_t n)
{
    if (n < kPBHeaderLength + 4 || b[13] != kNack)
        return false;
    const uint32_t le = b[16] | b[17] << 8 | b[18] << 16 | static_cast<uint32_t>(b[19]) << 24;
    const uint32_t be = b[19] | b[18] << 8 | b[17] << 16 | static_cast<uint32_t>(b[16]) << 24;
    return le == kPBYouAreBacklevel || be == kPBYouAreBacklevel;
}

void receive(int node, const uint8_t *bytes, size_t n)
{
    if (ends_daemon(bytes, n))
        return;
    prm_double::queue_receive(node, std::vector<uint8_t>(bytes, bytes + n));
    pbs_inhale_input_message();
}

void head_reader(const uint8_t *data, size_t size)
{
    PBContainer::trailerRoom = 0;
    if (size >= kPBHeaderLength && size <= kPBHeaderLength + kPBPayloadLength) {
        auto *c = new PBContainer(static_cast<unsigned>(size - kPBHeaderLength));
        memcpy(c->message, data, size);
        if (!c->TakeReceived(static_cast<unsigned>(size)))
            __builtin_trap();
        _traceStream << TRACE_FYI << GRSV_HERE << c << endl;
        c->DecrementReferenceCount();
    }
    PBContainer::trailerRoom = 140;
    receive(2, data, size);
    pass();
}

void check(MGGroup *g)
{
    if (g->lowWaterMark > g->highWaterMark)
        __builtin_trap();
    int marked = 0;
    for (MGNodeInfo *n = g->initIterationMGNodeInfoList(); n != nullptr; n = g->iterateNextMGNodeInfoList())
        marked += n->pendingAck ? 1 : 0;
    g->endIterationMGNodeInfoList();
    if (g->pendingBroadcast != nullptr ? (g->pendingAckCount <= 0 || marked != g->pendingAckCount)
                                       : (g->pendingAckCount != 0 || marked != 0))
        __builtin_trap();
}

void steps(const uint8_t *data, size_t size, bool leader)
{
    const GroupNum number = leader ? 5 : 6;
    auto *g = new MGGroup("fuzzed", number);
    g->currentGroupToken.groupIncarnation = 3;
    for (NodeNum n : leader ? std::vector<NodeNum>{1, 2, 3, 4} : std::vector<NodeNum>{2, 1, 3, 4})
        g->AddNode(n, 1);
    pbs_create_group(g);
    uint8_t our[8];
    {
        PBContainer *c = new PBContainer(0);
        pbBuildMessageHeader(g, c, 0);
        memcpy(our, c->message, 8);
        c->DecrementReferenceCount();
    }
    size_t i = 0;
    while (i < size) {
        const uint8_t op = data[i++] % 6;
        if (op <= 1) {
            if (i + 2 > size)
                break;
            const int node = data[i];
            size_t len = data[i + 1];
            i += 2;
            len = len < size - i ? len : size - i;
            std::vector<uint8_t> m(data + i, data + i + len);
            i += len;
            if (op == 1)
                for (size_t k = 0; k < 8 && k < m.size(); ++k)
                    m[k] = our[k];
            receive(node, m.data(), m.size());
        } else if (op == 2) {
            const unsigned n = i < size ? data[i++] : 1;
            tpsv_test_clock::advance_us(static_cast<int64_t>(n) * 50000);
            pass();
        } else if (op == 3 && !leader) {
            ++i;
            if (g->pendingMessage == nullptr && !g->weAreTheGL) {
                PBContainer *c = new PBContainer(8);
                memset(c->PayloadAddr(), 0x3C, 8);
                c->header().messageType = kSupplicantMessage;
                pbs_submit(g, c);
                c->DecrementReferenceCount();
            }
        } else if (op == 4 && !leader) {
            const NodeNum node = static_cast<NodeNum>(i < size ? 3 + data[i++] % 2 : 3);
            if (MGNodeInfo *e = MGGroupsInNode::lookup(number, node, kIncludeFailedNodes))
                pbs_node_down(g, e);
        } else if (op == 5) {
            const NodeNum node = static_cast<NodeNum>(i < size ? 2 + data[i++] % 3 : 2);
            if (MGNodeInfo *e = MGGroupsInNode::lookup(number, node, kIncludeFailedNodes))
                pbs_node_undown(g, e);
        } else if (op == 3) {
            const uint8_t f = i < size ? data[i++] : 4;
            if ((g->pendingBroadcast == nullptr || g->ackReason == kInternalSync) && g->pbPendingBroadcast == nullptr) {
                PBContainer *c = new PBContainer(8);
                memset(c->PayloadAddr(), 0x5A, 8);
                c->header().messageType = (f & 8) != 0 ? kSupplicantBroadcast : kMetagroupBroadcast;
                SequenceNum s(0);
                const unsigned a = f & 7u;
                const unsigned flag = a >= kResponseRequired && a <= kNackableBroadcast ? a : kResponseRequired + (a & 3u);
                pbs_broadcast(g, c, static_cast<EPBAckFlag>(flag), s);
                c->DecrementReferenceCount();
            } else {
                pbs_cancel_broadcast(g);
            }
        } else {
            const NodeNum node = static_cast<NodeNum>(i < size ? data[i++] % 5 : 2);
            MGNodeInfo *e = MGGroupsInNode::lookup(number, node, kIncludeFailedNodes);
            if (e != nullptr && node != 1)
                pbs_node_down(g, e);
        }
        check(g);
    }
    pbs_delete_group(g);
    delete g;
    pass();
    if (pbs_live_handles() != 0)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The layer's news recorded in the meta groups' and the name server's place.
    grsv_record_broadcast_news();
    // Lines are built (their forms are what selector 0 tries) and thrown away; only
    // levels that make no failure records.
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_FYI.level | TRACE_WEIRD.level));
    tpsv_test_clock::set(978350400, 0);
    DispatchControl::InitDispatchControl();
    gMyNodeId = NodeId(1, 7);
    nsGroup = new MGGroup("ZtheNameServerXY", 0);
    nsGroup->AddNode(1, 7);
    setenv("QGSD_PRM_SOCK", "grsv", 1);
    pbs_init(nsGroup);
    pbs_form_domain(nsGroup, kDomain);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int made = PBContainer::numberOfPBContainersConstructed - PBContainer::numberOfPBContainersDestructed;
    prm_double::reset();
    grsv_recorded_calls().clear();
    switch (data[0]) {
    case 0: head_reader(data + 1, size - 1); break;
    case 1: steps(data + 1, size - 1, true); break;
    case 2: steps(data + 1, size - 1, false); break;
    default: break;
    }
    pass();
    // The receive container may have been taken over and a new one made: same count.
    if (PBContainer::numberOfPBContainersConstructed - PBContainer::numberOfPBContainersDestructed != made)
        __builtin_trap();
    return 0;
}
