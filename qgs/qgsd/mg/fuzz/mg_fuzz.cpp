// libFuzzer target over the meta groups' tables as a peer's node numbers drive them: an
// input is an operation sequence, its first byte a selector.
//
//   selector 0: the per-node tables. Each operation is 4 bytes: the operation (low 4 bits),
//               the node number (16 bits, little-endian, any value a message can carry)
//               and the group (an index into three meta groups of numbers 0, 7 and 37;
//               7 and 37 share a bucket).
//   selector 1: a node-id list. Each operation is 5 bytes: the operation, the node
//               number (16 bits) and an incarnation or delete type (16 bits).
//   selector 2: a received meta-group message, head and payload as a peer sent them (any
//               head), through the three checks, MGMyIncarnation and the readers.
//   selector 3: received messages through MGIncoming into a meta group in any protocol
//               state (mg_fuzz_incoming.cpp).
//
// A node number past the tables must be refused, never used as an index or turned into an
// assertion; a message's readers run only on what its check passed, and must stay inside
// its payload (the buffer is exactly that long); after every operation an entry the index gives must be live and on its
// group's node list, and a node-id list must extract in ascending node order.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fcntl.h>

#include <vector>

#include <grsv_meta_group.h>
#include <grsv_mg_messages.h>
#include <grsv_trace.h>

void mg_fuzz_incoming(const uint8_t *data, size_t size);

namespace {

constexpr GroupNum kNumbers[] = {0, 7, 37};
constexpr const char *kNames[] = {"ZtheNameServerXY", "g7", "g37"};

MGGroup *groups[3];

uint16_t u16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

bool listed(MGGroup *g, const MGNodeInfo *e)
{
    EqualitySequence::Cursor c;
    for (Boolean on = g->nodeInfoList.setToFirst(c); on; on = g->nodeInfoList.setToNext(c))
        if (g->nodeInfoList.elementAt(c) == e)
            return true;
    return false;
}

void check_index(NodeNum node)
{
    for (int i = 0; i < 3; ++i) {
        MGNodeInfo *e = MGGroupsInNode::lookup(kNumbers[i], node, kDontOmitFailedNodes);
        if (e == nullptr)
            continue;
        if (node >= kMAX_NODES || e->nodeNum != node || e->groupBackPointer != groups[i] || !listed(groups[i], e))
            abort();
    }
}

void tables(const uint8_t *data, size_t size)
{
    for (int i = 0; i < 3; ++i)
        groups[i] = new MGGroup(kNames[i], kNumbers[i]);
    std::vector<NodeNum> touched;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        const int op = data[at] & 0x0F;
        const NodeNum node = u16(data + at + 1);
        const int gi = data[at + 3] % 3;
        MGGroup *g = groups[gi];
        const GroupNum number = kNumbers[gi];
        touched.push_back(node);
        switch (op) {
        case 0: // an entry through the index
        case 1: { // through the node list
            auto *e = new MGNodeInfo(NodeId(node, 1));
            e->groupBackPointer = g;
            if (op == 0) {
                if (!MGGroupsInNode::append(e, gkFALSE))
                    delete e;
            } else {
                g->nodeInfoList.append(e, gkFALSE); // the list owns it now, indexed or not
            }
            break;
        }
        case 2:
            if (MGNodeInfo *e = MGGroupsInNode::lookup(number, node, kDontOmitFailedNodes))
                MGGroupsInNode::remove(e, gkFALSE);
            else {
                MGNodeInfo probe(NodeId(node, 1));
                probe.groupBackPointer = g;
                MGGroupsInNode::remove(&probe, gkTRUE);
            }
            break;
        case 3:
            if (MGNodeInfo *e = MGGroupsInNode::lookup(number, node, kDontOmitFailedNodes))
                g->nodeInfoList.remove(e, gkFALSE);
            break;
        case 4:
            MGGroupsInNode::lookup(number, node, kOmitFailedNodes);
            break;
        case 5: { // a walk of the node's entries, with a second start refused on the way
            for (MGNodeInfo *e = MGGroupsInNode::initIteration(node); e != nullptr; e = MGGroupsInNode::iterateNext(node))
                MGGroupsInNode::initIteration(node);
            MGGroupsInNode::endIteration(node);
            break;
        }
        case 6: // the crashed-node walk: start again after each removal
            while (MGNodeInfo *e = MGGroupsInNode::initIteration(node)) {
                MGGroupsInNode::endIteration(node);
                e->groupBackPointer->nodeInfoList.remove(e, gkFALSE);
            }
            break;
        case 7:
            g->insertionList.append(NodeId(node, 1));
            MGInsertedGroups::append(g, node);
            break;
        case 8:
            MGInsertedGroups::remove(g, node);
            g->insertionList.remove(node);
            break;
        case 9:
            MGInsertedGroups::remove(node);
            break;
        case 10:
            if (MGNodeInfo *e = MGGroupsInNode::lookup(number, node, kDontOmitFailedNodes))
                e->nodeStatus = static_cast<ENsNodeStatus>(data[at] >> 4 & 3);
            break;
        case 11: { // the group goes and comes back empty
            for (NodeNum n : touched) // it must leave no insert request behind
                if (n < kMAX_NODES)
                    MGInsertedGroups::remove(g, n);
            delete g;
            groups[gi] = new MGGroup(kNames[gi], number);
            break;
        }
        case 12: {
            MGNodeInfo *e = g->initIterationMGNodeInfoList();
            while (e != nullptr)
                e = g->iterateNextMGNodeInfoList();
            g->endIterationMGNodeInfoList();
            g->groupGL();
            g->amIGL();
            break;
        }
        default:
            MGInsertedGroups::dumpState(_traceStream);
            break;
        }
        check_index(node);
    }
    for (NodeNum n : touched)
        check_index(n);
    for (MGGroup *&g : groups) {
        for (NodeNum n : touched)
            if (n < kMAX_NODES)
                MGInsertedGroups::remove(g, n);
        delete g;
        g = nullptr;
    }
    for (NodeNum n : touched)
        if (n < kMAX_NODES && MGGroupsInNode::initIteration(n) != nullptr)
            abort(); // an entry outlived its group
}

void node_ids(const uint8_t *data, size_t size)
{
    MGNodeIdList l;
    for (size_t at = 0; at + 5 <= size; at += 5) {
        const NodeNum node = u16(data + at + 1);
        const uint16_t value = u16(data + at + 3);
        SequenceNum inc(0);
        NodeId id;
        NodeNum n = 0;
        EDeleteType type = kDeleteOnFailure;
        switch (data[at] % 6) {
        case 0:
            l.append(NodeId(node, value));
            break;
        case 1:
            l.append(node, static_cast<EDeleteType>(value & 1));
            break;
        case 2:
            l.remove(node);
            break;
        case 3:
            l.extract(id);
            break;
        case 4:
            l.extract(n, type);
            break;
        default:
            l.lookup(node, inc);
            break;
        }
    }
    NodeId id, previous;
    for (bool first = true; l.extract(id); first = false, previous = id)
        if (!first && id.nodeNum <= previous.nodeNum)
            abort();
}

void messages(const uint8_t *data, size_t size)
{
    // A buffer as long as the payload claims and no longer, so a read past it is the
    // sanitizer's to see; the trailer room stays at 0 for the same reason.
    if (size < kPBHeaderLength || size > kPBHeaderLength + kPBPayloadLength)
        return;
    PBContainer::trailerRoom = 0;
    auto *c = new PBContainer(static_cast<unsigned>(size - kPBHeaderLength));
    memcpy(c->message, data, size);
    if (!c->TakeReceived(static_cast<unsigned>(size)))
        abort();
    unsigned sum = sanityCheck(mgMessageType(c));
    MGInsertP1View p1{};
    if (MGReadInsertP1(c, p1)) {
        for (uint16_t i = 0; i < p1.m; ++i)
            sum += p1.oldNode(i) < kMAX_NODES ? 0 : (abort(), 0);
        for (uint16_t i = 0; i < p1.n; ++i) {
            if (p1.newNode(i) >= kMAX_NODES || (i > 0 && p1.newNode(i) <= p1.newNode(i - 1)))
                abort();
            if (c->header().group().groupNum == 0)
                sum += p1.incarnation(i);
        }
        gMyNodeId = NodeId(p1.n > 0 ? p1.newNode(0) : 1, 1);
        sum += MGMyIncarnation(c).GetValue();
        gMyNodeId = NodeId(1, 1);
    } else if (MGInsertBcastP1SanityCheck(c)) {
        abort(); // the reader and the check disagree
    }
    MGDeleteView d{};
    if (MGReadDelete(c, d))
        for (uint16_t i = 0; i < d.n; ++i)
            sum += d.node(i) < kMAX_NODES ? 0 : (abort(), 0);
    if (MGGroupDumpSanityCheck(c)) {
        const unsigned r = u16(c->PayloadAddr() + MGWire::kDumpCountAt); // little-endian, as the check reads
        for (unsigned i = 0; i < r; ++i) {
            MGGroupDump rec(c->PayloadAddr() + MGWire::kDumpHead + MGWire::kDumpRecord * i);
            if (strnlen(rec.name(), MGWire::kRecNameSize) >= MGWire::kRecNameSize)
                abort();
            sum += rec.groupId().groupNum + rec.seqNum().GetValue() + rec.amIGL();
        }
    }
    c->DecrementReferenceCount();
    if (sum == 0xFFFFFFFFu) // keeps the reads
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The refusals' traces are formatted (level 4, no failure records) and thrown away.
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0)
        dup2(null, 1);
    _traceStream.SetGlobalTraceLevel(TraceLevel(TRACE_WEIRD));
    gMyNodeId = NodeId(1, 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    switch (data[0]) {
    case 0:
        tables(data + 1, size - 1);
        break;
    case 1:
        node_ids(data + 1, size - 1);
        break;
    case 2:
        messages(data + 1, size - 1);
        break;
    case 3:
        mg_fuzz_incoming(data + 1, size - 1);
        break;
    default:
        break;
    }
    return 0;
}
