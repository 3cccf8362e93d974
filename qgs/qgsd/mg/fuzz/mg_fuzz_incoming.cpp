// mg_fuzz's selector 3: received messages through MGIncoming over the broadcast layer's
// double, into a meta group in any protocol state. The input is a state byte, then
// messages, each a sender byte, a u16 length (little-endian) and that many bytes: the
// whole message, head included, as a peer sent it (any byte 13, byte 14, group, counts).
//
//   state byte: bits 0-2 protocolInProgress (6 and 7 name no protocol), bit 3 this daemon
//               is a joiner (node 3, its lookup answered by leader 1) rather than the
//               leader (node 1) of nodes 1 and 2, bit 4 the message goes to group 0,
//               bit 5 a group-object broadcast is held, bit 6 this daemon asked to leave,
//               bit 7 the group is in recovery.
//
// No message may end the daemon or leave an entry past the node tables, and everything
// the group made (entries, jobs, held broadcasts) must go with it (the leak checker's),
// whether a delete ended it or the run does.
#include <stdint.h>
#include <string.h>

#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <grsv_ns.h>
#include <grsv_ns_groups.h>
#include <grsv_recorder.h>
#include <pbs_double.h>

void mg_fuzz_incoming(const uint8_t *data, size_t size)
{
    if (size < 1)
        return;
    const uint8_t state = data[0];
    const bool joiner = (state & 0x08) != 0;
    PBContainer::trailerRoom = 0;
    gMyNodeId = NodeId(joiner ? 3 : 1, 1);
    auto *ns = new MGGroup("ZtheNameServerXY", 0);
    for (NodeNum n = 1; n <= 5; ++n)
        ns->AddNode(n, 1);
    gNS.nsGroup = ns;
    const SGroupName name("g7");
    SGroup object(nullptr, &name, gkFALSE);
    auto *g = new MGGroup("g7", 7);
    g->currentGroupToken.groupIncarnation = 2;
    g->supData = &object;
    object.AttachMetaGroup(g);
    if (joiner) {
        // Requesting: the leader's entry from the lookup, the watchdog armed.
        g->MGData.outstandingLookup = 1;
        g->MGData.lastLookup = kProvider;
        new MGDelayedRestartJoinProtocol(g);
        MGLookupCallback(g, 1, 1);
    } else {
        g->AddNode(1, 1);
        g->AddNode(2, 1);
        g->MGData.justCreated = 0;
        g->MGData.resendLookupOnGLFailure = 0;
    }
    g->nodeInfoList.pbsKnowsAboutThisList = gkTRUE;
    if ((state & 7) < 6)
        g->protocolInProgress = static_cast<MGGroup::EProtocolType>(state & 7);
    if (state & 0x20) {
        auto *held = new PBContainer(4);
        memset(held->message, 0, kPBHeaderLength + 4);
        held->header().messageType = kSupplicantBroadcast;
        g->MGData.delayedSupplicantBroadcast = new DelayedSupplicantBroadcast(held, kNoAck);
        held->DecrementReferenceCount();
    }
    g->MGData.deleteSubmitted = (state & 0x40) ? 1 : 0;
    g->MGData.inRecovery = (state & 0x80) ? 1 : 0;
    MGGroup *to = (state & 0x10) ? ns : g;
    for (size_t at = 1; at + 3 <= size;) {
        const NodeNum sender = data[at];
        const size_t length = data[at + 1] | (data[at + 2] << 8);
        at += 3;
        if (length < kPBHeaderLength || length > kPBHeaderLength + kPBPayloadLength || at + length > size)
            break;
        auto *c = new PBContainer(static_cast<unsigned>(length - kPBHeaderLength));
        memcpy(c->message, data + at, length);
        if (!c->TakeReceived(static_cast<unsigned>(length)))
            abort();
        at += length;
        MGIncoming(to, sender, c);
        c->DecrementReferenceCount();
        // A completed leave ends the meta group: nothing left to check or to send to.
        if (MGGroup::lookup("g7") != g)
            break;
        for (MGNodeInfo *e = g->initIterationMGNodeInfoList(); e != nullptr; e = g->iterateNextMGNodeInfoList())
            if (e->nodeNum >= kMAX_NODES || e->groupBackPointer != g)
                abort();
        g->endIterationMGNodeInfoList();
    }
    // The jobs due now run (a lookup answer, an update); the rest go with the group.
    DelayedJob::dispatchAll();
    if (MGGroup::lookup("g7") == g)
        delete g;
    delete ns;
    gNS.nsGroup = nullptr;
    // The requests (updates, a leaver's delete) wait for a name server this run never has.
    while (NsDeleteRQE *e = gNS.requestQ->Dequeue())
        delete e;
    pbs_double::reset();
    grsv_recorded_calls().clear();
    MGResetDroppedMessages();
}
