// libFuzzer target over what the name server reads from other daemons: NS::Incoming over
// the broadcast layer's double. The input is a state byte, then messages, each a sender
// byte, a u16 length (little-endian) and that many bytes: the whole message, head
// included, as a peer sent it (any byte 13, 14 and 15, any payload).
//
//   state byte: % 13 the state of gNS, / 13 % 5 its protocolInProgress (kNoProtocol in
//   the states where none can run), with the broadcast that protocol awaits
//
// The takeover's selectors: in kBecomeNS with kTakeOverProtocol (59) this daemon is the
// takeover candidate, its phase 2 out, awaiting the dumps of nodes 2 and 3 (both dump
// readers then merge into the table); in the recovering states with kTakeOverProtocol
// (60 to 64) node 3 is the pending name server of the new domain 3.2, node 1 the old
// one. A die of domain 1.3 from node 1 reaches the die handler in kCertain and the
// recovering states; its half-second timer is left unfired (the clock stands).
//
// A state byte of 65 or more selects the group-id table instead: this daemon is then the
// name server (node 1 of domain 1.3, nodes 1 to 5 up) and the rest is a sequence of
// 8-byte operations on the table, a message from a node in the same form as above (the
// requests reach the table through NS::Incoming), or a request of its own node:
//
//   op % 8: 0 fLookup  1 fUpdate  2 fDelete  3 LoadState  4 NsAnchor::Delete
//           5 a message (then sender, u16 length, bytes)  6 NS::Lookup  7 NS::Update/Delete
//   then name (% 6 of six names), node, group number (u16), incarnation (u16), flags
//   (bit 0 subscriber, bit 1 leader, bit 2 a large group number), sequence number (u8)
//
// This daemon is node 2, incarnation 5, of domain 1.3 whose meta group is nodes 1 (its
// leader, the name server), 2 and 3; nodes 1 to 3 are up, 4 is configured but down. In
// kBecomeNS and kAscending it is node 1 itself, incarnation 3, the leader (so that a
// grovel drives an insert and a proclaim meets a name server); in kAscend it holds its
// grovel queue and the coronation is over, so the grovels of every up node ascend. An
// exit the daemon takes by design on an input (13 to 15: deleted from the domain) is
// recorded and ends that input, as are the dissolving ends (10 to 12); any other exit, and
// any assertion reached from an input, fails the run. gswire's make_corpus.py writes the seeds.
#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <grsv_codelevel.h>
#include <grsv_current_time.h>
#include <grsv_jobs.h>
#include <grsv_trace.h>
#include <grsv_meta_group.h>
#include <grsv_mg_tables.h>
#include <grsv_ns.h>
#include <grsv_ns_groups.h>
#include <grsv_ns_messages.h>
#include <grsv_recorder.h>
#include <pbs_double.h>
#include <pm_node_list.h>

#include "ns_test_util.h"

extern "C" void __real_exit(int code) __attribute__((noreturn));

namespace {

jmp_buf back;
bool inInput = false;
PBContainer *current = nullptr; // the message being handled, released after a designed exit
unsigned long designedExits[6]; // 10 to 15

// The messages of the input into NS::Incoming, each in a container of exactly its size.
void receive(const uint8_t *data, size_t size)
{
    for (size_t at = 1; at + 3 <= size;) {
        const NodeNum sender = data[at];
        const size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        if (length < kPBHeaderLength || length > kPBHeaderLength + kPBPayloadLength || at + length > size)
            break;
        // A read past the message is the sanitizer's to catch.
        auto *c = new PBContainer(static_cast<unsigned>(length - kPBHeaderLength));
        memcpy(c->message, data + at, length);
        if (!c->TakeReceived(static_cast<unsigned>(length)))
            abort();
        at += length;
        current = c;
        if (sender != gMyNodeId.nodeNum)
            gNS.Incoming(sender, c);
        current = nullptr;
        c->DecrementReferenceCount();
    }
}

const char *const kNames[] = {"g1", "g2", "g3", "gx", "a much longer group name than the others", ""};

// The records' invariants after each operation: every live record sits in the slot of its
// number under the slot's incarnation and is found by its name; no node twice in a set.
void checkTable()
{
    for (unsigned i = 0; i < gNsAnchor.max; ++i) {
        NsGroup *g = gNsAnchor.nsa[i].nsGroup;
        if (g == nullptr)
            continue;
        if (g->groupId.groupNum != i + 1 || g->groupId.groupIncarnation != gNsAnchor.nsa[i].incarnationNumber ||
            gNsAnchor.Locate(g->GetName()) != g)
            abort();
        for (int a = 0; a < g->theIPS.n; ++a)
            for (int b = a + 1; b < g->theIPS.n; ++b)
                if (g->theIPS.node[a] == g->theIPS.node[b])
                    abort();
    }
}

void tableOperations(const uint8_t *data, size_t size)
{
    for (size_t at = 1; at + 8 <= size;) {
        const uint8_t *o = data + at;
        at += 8;
        const char *name = kNames[o[1] % 6];
        const NodeNum node = static_cast<NodeNum>(o[2] % 6 + 1); // 1 (this daemon) to 6 (down)
        GroupId gid;
        gid.groupNum = static_cast<GroupNum>((o[6] & 4) ? o[3] | (o[4] << 8) : o[3] % 40);
        gid.groupIncarnation = SequenceNum(o[5]);
        const ELookup type = (o[6] & 1) ? kSubscriber : kProvider;
        const SequenceNum seq(o[7]);
        NodeNum gl = 0;
        GroupId out;
        switch (o[0] % 8) {
        case 0:
            if (node != gMyNodeId.nodeNum) // this daemon's own go through NS::Lookup
                fLookup(name, node, type, gl, out);
            break;
        case 1:
            fUpdate(name, gid, node, seq);
            break;
        case 2:
            fDelete(name, gid, node);
            break;
        case 3:
            NsGroup::LoadState(node, name, gid, (o[6] & 2) ? 1 : 0, seq);
            break;
        case 4:
            if (node != gMyNodeId.nodeNum)
                gNsAnchor.Delete(node);
            break;
        case 5: {
            at -= 7; // the message follows the op byte
            if (at + 3 > size)
                return;
            const size_t length = data[at + 1] | (data[at + 2] << 8);
            if (at + 3 + length > size)
                return;
            receive(data + at - 1, 4 + length); // one message, in receive's framing
            at += 3 + length;
            break;
        }
        case 6: {
            MGGroup *g = MGGroup::lookup(name);
            if (g == nullptr)
                g = new MGGroup(name); // a failed answer may free it: found by name only
            else if (g->MGData.outstandingLookup || g->nodeInfoList.numberOfElements() > 0)
                break; // the meta groups look up only a group they hold no entries of
            gNS.Lookup(g, type);
            g->MGData.outstandingLookup = 1; // as the meta groups' caller marks it
            g->MGData.lastLookup = type;
            break;
        }
        case 7:
            if (MGGroup *g = MGGroup::lookup(name); g != nullptr && !g->currentGroupToken.IsNotSet()) {
                g->highWaterMark = seq;
                if (o[6] & 2)
                    gNS.Delete(g);
                else
                    gNS.Update(g);
            }
            break;
        }
        DelayedJob::dispatchAll();
        checkTable();
    }
}

// What an input's protocols leave in gNS: its timers, the held phase 1, a queued die's texts.
void releaseProtocolLeftovers()
{
    ns_delete_timers();
    if (gNS.insertP1Container != nullptr)
        gNS.insertP1Container->DecrementReferenceCount();
    gNS.insertP1Container = nullptr;
    delete[] gNS.queuedDieBetterInfoMsg;
    delete[] gNS.queuedDieMyInfoMsg;
    gNS.queuedDieBetterInfoMsg = gNS.queuedDieMyInfoMsg = nullptr;
}

int tableInput(const uint8_t *data, size_t size)
{
    gMyNodeId = NodeId(1, 3);
    auto *ns = new NsMGGroup("ZtheNameServerXY");
    for (NodeNum n = 1; n <= 5; ++n)
        ns->AddNode(n, n == 1 ? 3 : 1);
    ns->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    ns->MGData.justCreated = 0;
    gNS.nsGroup = ns;
    gNS.thePMNodeList->resetAllNodes();
    for (NodeNum n = 1; n <= 5; ++n)
        gNS.thePMNodeList->setNode(n);
    gNS.domainId = DomainId(1, 3);
    gNS.noNS = 0;
    gNS.nsState = NS::kBecomeNS;
    // A name server at rest: no protocol, nothing latched or queued (the messages of this
    // mode may reach the forming's handlers too).
    auto *grovels = new MGGroup(" theGROVELgroup", kNsGroupNum);
    gNS.grovelGroup = grovels;
    gNS.protocolInProgress = NS::kNoProtocol;
    gNS.outstandingBroadcast = NS::kNoBcast;
    gNS.gotProclaimWhileAscending = 0;
    gNS.queuedDieProtocol = 0;
    gNS.unsure = 0;
    gNS.unDownNodeCount = 0;
    gNS.theNextCodeLevel = gCodeLevel;
    gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 0, nullptr);
    if (setjmp(back) == 0) {
        inInput = true;
        tableOperations(data, size);
        inInput = false;
    } else if (current != nullptr) {
        current->DecrementReferenceCount();
        current = nullptr;
    }
    DelayedJob::dispatchAll(); // the answers still due, while their groups live
    ns_clear_groups();
    for (const char *name : kNames)
        delete MGGroup::lookup(name);
    DelayedJob::dispatchAll();
    releaseProtocolLeftovers();
    gNS.noNS = 1;
    gNS.nsState = NS::kUncertain;
    gNS.nsGroup = nullptr;
    gNS.grovelGroup = nullptr;
    delete ns;
    delete grovels;
    while (NsDeleteRQE *e = gNS.requestQ->Dequeue())
        delete e;
    pbs_double::reset();
    grsv_recorded_calls().clear();
    return 0;
}

} // namespace

// The link wraps exit (-Wl,--wrap=exit): the designed ends of the daemon return here.
extern "C" void __wrap_exit(int code)
{
    if (inInput && code >= 10 && code <= 15) {
        ++designedExits[code - 10];
        inInput = false;
        longjmp(back, 1);
    }
    __real_exit(code);
}

// The daemon's clock and trace quiet, its mark file (which certainty writes) one of the
// run's own.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    static char dir[] = "/tmp/ns_input_fuzz_XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    setenv("QGSD_MARKFILE", (std::string(dir) + "/mark").c_str(), 1);
    _traceStream.SetGlobalTraceLevel(TraceLevel(0));
    // What NS::Init would have stamped, unless gNS holds it already.
    for (TimeClass **t : {&gNS.stateTransitionTime, &gNS.nsInitTime, &gNS.processStartTime})
        if (*t == nullptr)
            *t = new TimeClass(grsv_current_time());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    PBContainer::trailerRoom = 0;
    if (data[0] >= 65)
        return tableInput(data, size);
    const auto state = static_cast<NS::ENsState>(data[0] % 13);
    const bool nameServer = state == NS::kBecomeNS || state == NS::kAscending;
    gMyNodeId = nameServer ? NodeId(1, 3) : NodeId(2, 5);
    auto *ns = new MGGroup("ZtheNameServerXY", kNsGroupNum);
    auto *grovels = new MGGroup(" theGROVELgroup", kNsGroupNum);
    gNS.grovelGroup = grovels;
    // An ascending daemon has no domain yet.
    for (NodeNum n = 1; n <= 3 && state != NS::kAscend; ++n)
        ns->AddNode(n, n == gMyNodeId.nodeNum ? gMyNodeId.nodeIncarnation : SequenceNum(1));
    ns->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    gNS.nsGroup = ns;
    gNS.thePMNodeList->resetAllNodes();
    for (NodeNum n = 1; n <= 3; ++n)
        gNS.thePMNodeList->setNode(n);
    gNS.domainId = DomainId(1, 3);
    gNS.pendingNS = DomainId(1, 3);
    gNS.lowestNumberedNode = 1;
    gNS.lowestNumberedDomainNode = 1;
    gNS.nsState = state;
    gNS.noNS = !NS::CertainNsState(state);
    const bool noProtocol = state == NS::kUncertain || state == NS::kGrovel || state == NS::kAscend ||
                            state == NS::kPendingInsert || state == NS::kRecoverUncertain;
    gNS.protocolInProgress = noProtocol ? NS::kNoProtocol : static_cast<NS::ENsProtocol>(data[0] / 13 % 5);
    static const NS::ENsBroadcast awaited[] = {NS::kNoBcast, NS::kInsertPhase1Bcast, NS::kDeleteBcast, NS::kDieBcast,
                                               NS::kTakeOverPhase2Bcast};
    gNS.outstandingBroadcast = awaited[gNS.protocolInProgress];
    gNS.neededDumpStateMessages = 0;
    gNS.gottenDumpStateMessages = 0;
    if (gNS.protocolInProgress == NS::kTakeOverProtocol) {
        if (state == NS::kBecomeNS) {
            for (NodeNum n : {2, 3})
                MGGroupsInNode::lookup(kNsGroupNum, n, kOmitFailedNodes)->needDumpStateMessageFrom = 1;
            gNS.neededDumpStateMessages = 3;
            gNS.gottenDumpStateMessages = 1;
        } else {
            gNS.pendingNS = DomainId(3, 2);
            gNS.theOldDomainId = DomainId(1, 3);
        }
    }
    gNS.gotProclaimWhileAscending = 0;
    gNS.queuedDieProtocol = 0;
    gNS.grovelRescheduled = 0;
    gNS.theNextCodeLevel = gCodeLevel;
    gNS.unsure = 0;
    gNS.unDownNodeCount = 0;
    // A recovery state is reached once the recovery has walked the meta group: node 1
    // was the name server; who takes over is selected by the machine itself.
    gNS.inRecovery = NS::RecoveringNsState(state);
    gNS.theOldNS = NS::RecoveringNsState(state) ? 1 : 0;
    gNS.theCP = 0;
    gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 0, nullptr);
    // The timers the state holds when the machine entered it.
    if (!NS::CertainNsState(state))
        new NsTimer(NsTimer::kUncertain, kUncertainTime, 0);
    if (state == NS::kGrovel || state == NS::kPendingInsert)
        new NsTimer(NsTimer::kGrovel, kGrovelTime, 0);
    if (state == NS::kPendingInsert)
        new NsTimer(NsTimer::kPendingInsert, kPendingInsertTime, 0);
    if (state == NS::kInserting)
        new NsTimer(NsTimer::kInserting, kPeonInsertingTime, 0);
    if (state == NS::kBecomeNS)
        new NsTimer(NsTimer::kProclaim, kProclaimTime, 0);
    if (state == NS::kAscend) {
        gNS.theGrovelQ = new PMNodeList(kMAX_NODES);
        gNS.theGrovelQ->setNode(gMyNodeId.nodeNum);
        ns->insertionList.append(gMyNodeId);
        gNS.coronationTimerPopped = 1;
    }

    if (setjmp(back) == 0) {
        inInput = true;
        receive(data, size);
        inInput = false;
    } else if (current != nullptr) {
        current->DecrementReferenceCount();
        current = nullptr;
    }
    DelayedJob::dispatchAll();
    delete gNS.theGrovelQ;
    gNS.theGrovelQ = nullptr;
    ns_clear_groups(); // what the dumps merged
    releaseProtocolLeftovers();
    gNS.nsGroup = nullptr;
    gNS.grovelGroup = nullptr;
    delete ns;
    delete grovels;
    pbs_double::reset();
    grsv_recorded_calls().clear();
    return 0;
}
