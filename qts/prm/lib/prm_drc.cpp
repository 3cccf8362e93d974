// The dynamic-node mode: peers the caller adds by token (managed nodes and management
// servers), each with up to 16 addresses the caller gives and one session per side.
// Every datagram to them carries a 32-byte trailer naming the sender and both session
// ids; a session that does not match brings the node down, heartbeat rounds notice a
// silent one. A datagram counts only when it comes from an address the caller gave for
// that node, and only such an address is ever made current.
#include "prm_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/random.h>
#include <sys/socket.h>

namespace prm {

// PrmDRCAddNode reserves this many entries in IPTable and no path grows the table beyond it, so
// the push_back calls outside its try block never have to allocate.
constexpr int kMaxAddrs = 16;
// A token is a role bit plus an index: the role bit chooses the table and the remaining bits are
// the slot in it.
constexpr uint32_t kRoleBits = PRM_DRC_MN_BIT | PRM_DRC_MS_BIT;

// These numbers go out as a byte in each trailer and are compared with what the peer sends, so
// changing one breaks the exchange with peers that use the old values.
enum SessionState { SessionUp = 0, SessionRecovered = 1, SessionDown = 2 };
// fAsked and fAnswered record what this side sent, fWasAsked and fGotAnswer what the peer sent.
// fRound is the four together (0x100 + 0x200 + 0x400 + 0x800 = 0xF00), and PrmDRCRedriveHB clears
// them after judging a node, so they describe one round only.
enum : uint32_t {
    fOnHbQ = 0x001,
    fHbSending = 0x002,
    fUp = 0x010,
    fAsked = 0x100,
    fAnswered = 0x200,
    fWasAsked = 0x400,
    fGotAnswer = 0x800,
    fRound = 0xF00,
};

// IPAddr is in network order, as in in_addr. CurrRetry counts the sends to this address since it
// was last heard from or chosen; drc_xmit_address uses it to decide when to move on.
struct IPEntry {
    uint32_t IPAddr;
    int TotalRecv, TotalSend, CurrRetry;
};

// The engine works on Base, and Base.drc leads back here. Pointers to Base and the heartbeat links
// are handed around, so a node lives at one heap address until it is removed. SrcSessId is this
// side's session and DstSessId the peer's, with 0 meaning not learned yet.
struct DrcNode {
    NodeCB Base;
    uint64_t ID = 0;
    uint32_t Flags = 0;
    uint16_t ClientToken = 0;
    DrcNode *HbNext = nullptr, *HbPrev = nullptr;
    uint64_t SrcSessId = 0, DstSessId = 0;
    int St = SessionRecovered;
    std::vector<IPEntry> IPTable;
    int IPRetries = 3;
    int IPCurrent = 0;
    int HbMissed = 0;
    int MaxHbRetries = 8;
};

namespace {

// Nodes is indexed by the token's index and has null holes, so each walk must test for null. Count
// is the number of slots in use, not the vector's size; NodeAU is the step in which the vector
// grows.
struct Table {
    std::vector<DrcNode *> Nodes;
    int Count = 0;
    int NodeAU;
};

// pGroup is the cursor of the heartbeat rounds: the queued node where the next group starts, or
// null to start at the head. In DRCFlags, 2 means that a round has been scheduled.
struct Drc {
    Table managed{{}, 0, 64}, servers{{}, 0, 2};
    uint64_t NodeID = 0;
    PrmDRCGetNodeTokenCB_t GetTokenFn = nullptr;
    uint16_t ClientToken = 0;
    PrmHBTuning_t HbParms = {64, 120, 8, 3};
    uint32_t DRCFlags = 0;
    DrcNode *hbHead = nullptr, *hbTail = nullptr, *pGroup = nullptr;
    int hbSize = 0;
    timeval NextHbTime = {0, 0};
};
Drc d;

// A token with neither role bit, or with both, belongs to no table; find then returns null for it.
Table *table_of(int token)
{
    const uint32_t role = static_cast<uint32_t>(token) & kRoleBits;
    if (role == PRM_DRC_MN_BIT)
        return &d.managed;
    if (role == PRM_DRC_MS_BIT)
        return &d.servers;
    return nullptr;
}

int index_of(int token)
{
    return static_cast<int>(static_cast<uint32_t>(token) & ~kRoleBits);
}

bool is_server(const DrcNode *n)
{
    return (static_cast<uint32_t>(n->Base.Node) & PRM_DRC_MS_BIT) != 0;
}

// Null stands for a bad role, an index outside the table and an empty slot alike, so callers need
// just one test.
DrcNode *find(int token)
{
    Table *t = table_of(token);
    const int i = index_of(token);
    if (t == nullptr || i < 0 || i >= static_cast<int>(t->Nodes.size()))
        return nullptr;
    return t->Nodes[static_cast<size_t>(i)];
}

// Zero is kept for "not known", so it is never handed out. A failed or short read sets v back to 0
// and the loop tries again, which means the call does not return until it has eight random bytes.
uint64_t new_session_id()
{
    uint64_t v = 0;
    while (v == 0)
        if (getrandom(&v, sizeof v, 0) != sizeof v)
            v = 0;
    return v;
}

void hbq_join(DrcNode *n)
{
    if (n->Flags & fOnHbQ)
        return;
    n->HbPrev = d.hbTail;
    n->HbNext = nullptr;
    (d.hbTail ? d.hbTail->HbNext : d.hbHead) = n;
    d.hbTail = n;
    n->Flags |= fOnHbQ;
    d.hbSize += 1;
}

// Must run before a node is freed, since neighbours, head, tail and the round cursor may all point
// to it. Calling it for a node that is not queued does nothing.
void hbq_leave(DrcNode *n)
{
    if (!(n->Flags & fOnHbQ))
        return;
    // The cursor steps to the following node, or to null at the end of the queue, from where the
    // next round starts again at the head.
    if (d.pGroup == n)
        d.pGroup = n->HbNext;
    (n->HbPrev ? n->HbPrev->HbNext : d.hbHead) = n->HbNext;
    (n->HbNext ? n->HbNext->HbPrev : d.hbTail) = n->HbPrev;
    n->HbNext = n->HbPrev = nullptr;
    n->Flags &= ~fOnHbQ;
    d.hbSize -= 1;
}

int drc_fail(const char *call, const char *what, int code)
{
    return fail(call, what, code);
}

// Node events carry -4 in the third field, where the message completions in PrmDRCRemNode carry
// -1.
void event(DrcNode *n, int err, int handle, int count)
{
    report(&n->Base, {n->Base.Node, handle, -4, err, count});
}

int heartbeat(DrcNode *n)
{
    n->Flags |= fHbSending;
    return xmit(kHB, &n->Base, nullptr);
}

// St and ClientToken are set before the event is reported, because PrmDRCGetRemoteToken refuses a
// node whose St is not SessionUp and the callback may ask for it. fUp makes the event go out once
// for each rise, however often this is called.
void node_up(DrcNode *n, uint16_t token)
{
    n->St = SessionUp;
    n->ClientToken = token;
    // A server that is up is watched passively; PrmDRCRedriveHB queues it again when it falls
    // silent.
    if (is_server(n))
        hbq_leave(n);
    if (!(n->Flags & fUp)) {
        n->Flags |= fUp;
        n->HbMissed = 0;
        event(n, PRM_E_DRC_NODE_UP, 0, 0);
        // A message taken into the window when the node went down waits without a
        // timer: its handshake starts now, or nothing would ever send it.
        NodeCB &b = n->Base;
        if (b.Win.PrmMsg != nullptr && b.St == NotInSync && !b.onWorkQ) {
            b.St = SYNSent;
            xmit(kSYN, &b, nullptr);
        }
    }
}

// Ends the session but keeps the messages: they wait for the next node_up or for PrmDRCRemNode.
// For a node that is not up only the optional heartbeat is left to do.
int node_down(DrcNode *n, bool withHb)
{
    if (n->Flags & fUp) {
        NodeCB &b = n->Base;
        // With an empty window the first queued message moves into it, so that the event can name
        // its handle and node_up finds it there to restart the handshake.
        if (b.Win.PrmMsg == nullptr && !b.PreTxQ.empty()) {
            b.Win.PrmMsg = deq(&b);
            b.Win.Count = 1;
        }
        n->Flags &= ~fUp;
        n->St = SessionDown;
        // With a new id, datagrams that still name the old session no longer match. The sequence
        // numbers restart at zero with it, as the next session begins with a new SYN.
        n->SrcSessId = new_session_id();
        n->DstSessId = 0;
        b.St = NotInSync;
        b.SndNxt = b.RcvNxt = b.SndUna = b.PresumedNxt = 0;
        const Msg *m = b.Win.PrmMsg;
        event(n, PRM_E_DRC_NODE_DOWN, m ? m->ApplHandle : 0, m ? m->UseCnt : 0);
    }
    // This heartbeat carries SessionDown, on which a peer that is still up takes its own side
    // down.
    return withHb ? heartbeat(n) : 0;
}

// Compares the sender's view of both sessions with ours; may bring the node up or
// down, and marks what is to be dropped.
void check_session(DrcNode *n, const DrcTrailer &t, bool &drop)
{
    // The ids are crossed: the sender's source session is our destination. Example with our id 5
    // and the peer's 9, both recovered: our heartbeat says (5, 0), the peer learns 5 and goes up;
    // its reply says up with (9, 5), and we learn 9 and go up.
    const bool match = n->DstSessId == t.SrcSessId && n->SrcSessId == t.DstSessId;
    switch (n->St) {
    case SessionUp:
        // One mismatch is tolerated: a recovered peer with the id we know that has not learned
        // ours. If we hold 5 and 9, a recovered trailer (9, 0) leaves the session up, while (11,
        // 0) comes from a new session and ends it.
        if ((t.SessionState == SessionUp && !match) || t.SessionState == SessionDown ||
            (t.SessionState == SessionRecovered && !match && !(n->DstSessId == t.SrcSessId && t.DstSessId == 0))) {
            node_down(n, true);
            drop = true;
        }
        break;
    case SessionRecovered:
        if (t.SessionState == SessionUp) {
            if (match) {
                node_up(n, t.ClientToken);
            } else if (n->SrcSessId == t.DstSessId && n->DstSessId == 0) {
                n->DstSessId = t.SrcSessId;
                node_up(n, t.ClientToken);
            } else {
                // The peer is up with a session we no longer hold. The heartbeat shows it our
                // present ids, which do not match its own, so it goes down and can start over.
                drop = true;
                heartbeat(n);
            }
        } else if (t.SessionState == SessionRecovered) {
            // Both sides are ready, so the peer's id is taken over and the node goes up even if
            // the peer has not learned ours; the next trailer we send tells it.
            if (!match)
                n->DstSessId = t.SrcSessId;
            node_up(n, t.ClientToken);
        } else {
            n->DstSessId = t.SrcSessId;
            drop = true;
        }
        break;
    // Nothing received leaves this state; only PrmDRCNodeRecovered does. Until then the peer's new
    // id is remembered and its messages are dropped, and a peer that still believes itself up is
    // told otherwise by a heartbeat.
    default: // down
        if (t.SessionState == SessionUp) {
            drop = true;
            heartbeat(n);
        } else {
            n->DstSessId = t.SrcSessId;
            drop = true;
        }
        break;
    }
}

void free_node(DrcNode *n)
{
    delete n;
}

// PrmDRCInit sets this bit after everything else, so a passed check also means that GetTokenFn is
// there to be called.
int check_mode(const char *call)
{
    if ((g.cb.ClusterMode & 2) == 0)
        return drc_fail(call, "DRC mode not initialized", PRM_E_MODE);
    return 0;
}

} // namespace

// In a build without dynamic nodes no number counts as a token, so node_cb looks only in the
// numbered table.
bool is_token(int node)
{
    return kBuild.dynamic && node > 0 && (static_cast<uint32_t>(node) & kRoleBits) != 0;
}

NodeCB *drc_cb(int token)
{
    DrcNode *n = find(token);
    return n != nullptr ? &n->Base : nullptr;
}

// A numbered node has no drc and so always counts as up here.
bool drc_node_up(const NodeCB *n)
{
    return n->drc == nullptr || (n->drc->Flags & fUp) != 0;
}

// Reads drc without a test, so it may be called for dynamic nodes only.
bool drc_yields(NodeCB *n)
{
    return !is_server(n->drc);
}

// Chooses the address for one send. With IPRetries at 3, the first send sets CurrRetry to 1, three
// retries raise it to 4, and the next retry finds 4 > 3 and moves to the following address with a
// count of 1. A single address wraps round to itself. Returns -1 when the node has no address.
int drc_xmit_address(NodeCB *b, bool retry, sockaddr_in &to)
{
    DrcNode *n = b->drc;
    const int count = static_cast<int>(n->IPTable.size());
    if (count == 0)
        return -1;
    int cur = n->IPCurrent >= count ? 0 : n->IPCurrent;
    if (retry) {
        if (n->IPTable[static_cast<size_t>(cur)].CurrRetry > n->IPRetries) {
            cur = (cur + 1) % count;
            n->IPTable[static_cast<size_t>(cur)].CurrRetry = 1;
        } else {
            n->IPTable[static_cast<size_t>(cur)].CurrRetry += 1;
        }
    } else {
        n->IPTable[static_cast<size_t>(cur)].CurrRetry = 1;
    }
    n->IPCurrent = cur;
    to = {};
    to.sin_family = AF_INET;
    to.sin_port = static_cast<in_port_t>(g.cb.Port);
    to.sin_addr.s_addr = n->IPTable[static_cast<size_t>(cur)].IPAddr;
    if (g.prevSrcRtLen != 0) {
        // dynamic nodes are reached directly: no source route left from a numbered node
        setsockopt(g.cb.ReadSock, IPPROTO_IP, IP_OPTIONS, nullptr, 0);
        g.prevSrcRtLen = 0;
    }
    return 0;
}

// Also keeps the round's record of what was sent, so it changes the node as well as the trailer.
void drc_fill_trailer(NodeCB *b, DrcTrailer &t, int type)
{
    DrcNode *n = b->drc;
    t = {};
    t.Version = 1;
    t.SessionState = static_cast<uint8_t>(n->St);
    t.Flags = (type & kHB) ? kDrcFlagHB : (type & kHBACK) ? kDrcFlagHBACK : 0;
    t.ClientToken = d.ClientToken;
    t.SrcNodeID = d.NodeID;
    t.SrcSessId = n->SrcSessId;
    t.DstSessId = n->DstSessId;
    const int kind = type & 0x0F;
    // Data and SYN expect an answer just as a heartbeat does, so ordinary traffic counts as asking
    // too.
    if ((type & kHB) || kind == kDATA || kind == kSYN)
        n->Flags |= fAsked;
    if ((type & kHBACK) || kind == kDATAACK || kind == kSYNACK)
        n->Flags |= fAnswered;
}

void drc_after_xmit(NodeCB *b, int)
{
    b->drc->Flags &= ~fHbSending;
}

// Takes data and handshake types only; drc_receive marks heartbeats itself, as it ends their
// handling there.
void drc_after_receive(NodeCB *b, int type)
{
    if (type == kDATA || type == kSYN)
        b->drc->Flags |= fWasAsked;
    else if (type == kDATAACK || type == kSYNACK)
        b->drc->Flags |= fGotAnswer;
}

// Returns 0 when the engine is to go on with the message, PRM_HBRECV when it was only a heartbeat,
// and another code when it is refused. The out pointer is set only once node and address are
// accepted. drop is only ever set to true, so the caller must start it as false.
int drc_receive(Hdr &h, bool foreign, const iovec *iov, int iovcnt, uint32_t src, NodeCB *&out, bool &drop)
{
    if ((g.cb.ClusterMode & 2) == 0) {
        dbgf(4, "Not inited for DRC mode.\n");
        PrmErrno = PRM_E_BAD_MESSAGE;
        return -1;
    }
    DrcTrailer t;
    // The trailer is the last part of the message: with a Length of 100 and 32 trailer bytes it is
    // read from offset 68.
    if (!gather(iov, iovcnt, h.Length - static_cast<int>(sizeof t), &t, sizeof t)) {
        dbgf(4, "The msg is too small for trailer. Ignore.\n");
        PrmErrno = PRM_E_BAD_MESSAGE;
        return -1;
    }
    if (foreign) {
        t.Flags = swap16(t.Flags);
        t.ClientToken = swap16(t.ClientToken);
        t.SrcNodeID = swap64(t.SrcNodeID);
        // Each session id is swapped as two 32-bit halves that keep their places: bytes 1 2 3 4 5
        // 6 7 8 become 4 3 2 1 8 7 6 5. The peer does the same to the id we echo, which restores
        // its own value, so the comparisons hold on both sides.
        for (uint64_t *id : {&t.SrcSessId, &t.DstSessId}) {
            uint32_t half[2];
            memcpy(half, id, 8);
            half[0] = swap32(half[0]);
            half[1] = swap32(half[1]);
            memcpy(id, half, 8);
        }
    }
    if ((h.MsgType & kSecExt) != 0) {
        dbgf(4, "Msg is secure - not supported.\n");
        PrmErrno = PRM_E_SECURED;
        return PRM_BADSEC;
    }
    PrmDRCNodeToken_t token = 0;
    uint64_t id = t.SrcNodeID;
    DrcNode *n = nullptr;
    // The callback gets a copy of the id, and the node it leads to must carry the id from the
    // trailer, so a token that names another node is refused.
    if (d.GetTokenFn == nullptr || d.GetTokenFn(&id, &token) != 0 || (n = find(token)) == nullptr || n->ID != t.SrcNodeID) {
        dbgf(4, "Bad source Node ID. Ignore.\n");
        PrmErrno = PRM_E_BAD_MESSAGE;
        return -1;
    }
    int at = -1;
    for (size_t i = 0; i < n->IPTable.size(); ++i)
        if (n->IPTable[i].IPAddr == src)
            at = static_cast<int>(i);
    if (at < 0) {
        // Only an address the caller gave for the node speaks for it.
        g.cb.DropSource += 1;
        const uint8_t *a = reinterpret_cast<const uint8_t *>(&src);
        dbgf(4, "PrmRecvMsg: node %#x from %d.%d.%d.%d, not one of its addresses. Dropped.\n", n->Base.Node, a[0], a[1],
             a[2], a[3]);
        PrmErrno = PRM_E_BAD_MESSAGE;
        return PRM_NODATA;
    }
    // Answers go to the address last heard from. This comes before check_session, which may
    // already send a heartbeat.
    n->IPCurrent = at;
    n->IPTable[static_cast<size_t>(at)].CurrRetry = 0;
    out = &n->Base;
    // Comes before the heartbeat is answered, so that the kHBACK carries the updated state and
    // ids. A heartbeat is answered even when drop was set.
    check_session(n, t, drop);
    // No message type in the low five bits: the trailer's flags must then say what the datagram
    // is, and with neither flag it is refused.
    if ((h.MsgType & 0x1F) == 0) {
        if (t.Flags & kDrcFlagHB) {
            n->Flags |= fWasAsked;
            xmit(kHBACK, &n->Base, nullptr);
            return PRM_HBRECV;
        }
        if (t.Flags & kDrcFlagHBACK) {
            n->Flags |= fGotAnswer;
            return PRM_HBRECV;
        }
        PrmErrno = PRM_E_BAD_MESSAGE;
        return -1;
    }
    return 0;
}

// Appends without clearing out. The pointers hold until the node is removed or the tables are
// reset.
void drc_nodes(std::vector<NodeCB *> &out)
{
    for (Table *t : {&d.managed, &d.servers})
        for (DrcNode *n : t->Nodes)
            if (n != nullptr)
                out.push_back(&n->Base);
}

// Reports nothing and leaves the message records alone: init_data calls it after it has deleted
// those and emptied the work queue, which would otherwise still point to freed nodes.
void drc_reset()
{
    for (Table *t : {&d.managed, &d.servers})
        for (DrcNode *n : t->Nodes)
            free_node(n);
    d = Drc{};
}

} // namespace prm

using namespace prm;

extern "C" {

int PrmSVCInit(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock)
{
    if (g.cb.ClusterMode & 1)
        return fail("PrmSVCInit", "SVC mode already initialized", EINVAL);
    if (CallbackFn == nullptr)
        return fail("PrmSVCInit", "CallbackFn", EINVAL);
    return svc_init(ServiceName, CallbackFn, ReadSock, ICMPSock, "PrmSVCInit");
}

int PrmDRCInit(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock,
               PrmDRCNodeID_t *pNodeID, PrmDRCGetNodeTokenCB_t GetTokenFn, PrmDRCUserToken_t ClientToken)
{
    if (g.cb.ClusterMode & 2)
        return fail("PrmDRCInit", "DRC mode already initialized", EINVAL);
    if (CallbackFn == nullptr || pNodeID == nullptr || GetTokenFn == nullptr)
        return fail("PrmDRCInit", "invalid argument", EINVAL);
    // Bit 4 says that the common set-up is done, so the two modes can be on together without
    // running base_init twice.
    if ((g.cb.ClusterMode & 4) == 0 && base_init(ServiceName, ReadSock, ICMPSock, "PrmDRCInit") != 0)
        return -1;
    g.cb.CbFn[1] = CallbackFn;
    d.NodeID = *pNodeID;
    d.GetTokenFn = GetTokenFn;
    d.ClientToken = ClientToken;
    g.cb.ClusterMode |= 2;
    dbgf(1, "PrmDRCInit: init OK - PrmClusterMode now: %d.\n", g.cb.ClusterMode);
    return 0;
}

int PrmDRCAddNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t *pNodeID, void *keyToken, struct in_addr *pIPAddr,
                  int NumAddrs)
{
    (void)keyToken;
    if (check_mode("PrmDRCAddNode") != 0)
        return -1;
    Table *t = table_of(token);
    if (t == nullptr || token <= 0)
        return fail("PrmDRCAddNode", "PRM_IS_DRC_NODE", EINVAL);
    if (pNodeID == nullptr)
        return fail("PrmDRCAddNode", "pNodeID", EINVAL);
    if (NumAddrs < 0 || NumAddrs > kMaxAddrs || (NumAddrs > 0 && pIPAddr == nullptr))
        return fail("PrmDRCAddNode", "addresses", EINVAL);
    PrmDRCNodeID_t id = *pNodeID;
    PrmDRCNodeToken_t back = 0;
    // drc_receive finds a sender through this same callback, so an id that does not lead back to
    // this token would leave the node unable to receive.
    if (d.GetTokenFn(&id, &back) != 0 || back != token)
        return fail("PrmDRCAddNode", "GetTokenFn(token)", EINVAL);
    const int i = index_of(token);
    if (i < static_cast<int>(t->Nodes.size()) && t->Nodes[static_cast<size_t>(i)] != nullptr)
        return fail("PrmDRCAddNode", "node index in use", EINVAL);
    read_now();
    DrcNode *n = new (std::nothrow) DrcNode;
    if (n == nullptr)
        return fail("PrmDRCAddNode", "ENOMEM", ENOMEM);
    try {
        // Rounds up to a whole step: index 70 with a step of 64 gives (70 / 64 + 1) * 64 = 128
        // slots. The new ones are null, so a failure after this leaves only unused room.
        if (i >= static_cast<int>(t->Nodes.size()))
            t->Nodes.resize(static_cast<size_t>((i / t->NodeAU + 1) * t->NodeAU), nullptr);
        n->IPTable.reserve(kMaxAddrs);
    } catch (...) {
        delete n;
        return fail("PrmDRCAddNode", "ENOMEM", ENOMEM);
    }
    n->Base.Node = token;
    n->Base.drc = n;
    n->ID = *pNodeID;
    t->Nodes[static_cast<size_t>(i)] = n;
    t->Count += 1;
    for (int k = 0; k < NumAddrs; ++k) {
        bool known = false;
        // Repeated addresses are kept once, so that a retry which moves on really tries a
        // different one.
        for (const IPEntry &e : n->IPTable)
            known = known || e.IPAddr == pIPAddr[k].s_addr;
        if (!known)
            n->IPTable.push_back({pIPAddr[k].s_addr, 0, 0, 0});
    }
    n->IPRetries = d.HbParms.HBMinIPRetries;
    n->St = SessionRecovered;
    n->SrcSessId = new_session_id();
    n->DstSessId = 0;
    n->MaxHbRetries = 8;
    // Managed nodes are polled from the start; a server gets the one heartbeat below and is then
    // watched passively.
    if (!is_server(n))
        hbq_join(n);
    // The result is not passed on: the node is added even when nothing can be sent yet, for
    // instance when it has no address.
    heartbeat(n);
    return 0;
}

int PrmDRCRemNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t *pNodeID)
{
    if (check_mode("PrmDRCRemNode") != 0)
        return -1;
    if (pNodeID == nullptr)
        return fail("PrmDRCRemNode", "pNodeID", EINVAL);
    DrcNode *n = find(token);
    if (n == nullptr)
        return fail("PrmDRCRemNode", "no such node", EINVAL);
    if (n->ID != *pNodeID)
        return fail("PrmDRCRemNode", "token|ID mismatch", EINVAL);
    read_now();
    hbq_leave(n);
    // The caller sees a fixed order: the down event if the node was up, one completion for each
    // held message, then the removed event. No heartbeat goes out for a node that is leaving.
    node_down(n, false);
    NodeCB &b = n->Base;
    remove_from_workq(&b);
    // The messages still held end here, each with its own completion.
    std::vector<Msg *> held;
    if (b.Win.PrmMsg != nullptr)
        held.push_back(b.Win.PrmMsg);
    for (const QItem &q : b.PreTxQ)
        held.push_back(q.pM);
    // The node gives up its messages before the first completion is reported, so a callback does
    // not find it still holding one that is already released.
    b.Win.PrmMsg = nullptr;
    b.PreTxQ.clear();
    for (Msg *m : held) {
        // A message may be shared by several nodes, so this gives up one use and the record goes
        // with the last. The result is filled in first because m may be gone by the time it is
        // reported.
        m->UseCnt -= 1;
        const PrmResult_t r = {token, m->ApplHandle, -1, PRM_E_DRC_NODE_REMOVED, m->UseCnt};
        if (m->UseCnt <= 0)
            dealloc_msg(m);
        report(&b, r);
    }
    Table *t = table_of(token);
    // The slot is emptied before the last event, so the callback can no longer reach the node by
    // its token, while n itself lives until the event has been delivered.
    t->Nodes[static_cast<size_t>(index_of(token))] = nullptr;
    t->Count -= 1;
    event(n, PRM_E_DRC_NODE_REMOVED, 0, 0);
    free_node(n);
    return 0;
}

int PrmDRCAddIPAddr(PrmDRCNodeToken_t token, struct in_addr *pIPAddr)
{
    if (check_mode("PrmDRCAddIPAddr") != 0)
        return -1;
    DrcNode *n = find(token);
    if (n == nullptr || pIPAddr == nullptr)
        return fail("PrmDRCAddIPAddr", "no such node", EINVAL);
    // Adding a known address is not an error: it becomes the current one with a fresh retry count.
    // A new address only joins the end of the table.
    for (size_t i = 0; i < n->IPTable.size(); ++i)
        if (n->IPTable[i].IPAddr == pIPAddr->s_addr) {
            dbgf(4, "IP address already known.\n");
            n->IPCurrent = static_cast<int>(i);
            n->IPTable[i].CurrRetry = 0;
            return 0;
        }
    if (n->IPTable.size() >= kMaxAddrs)
        return fail("PrmDRCAddIPAddr", "16 addresses already", EINVAL);
    n->IPTable.push_back({pIPAddr->s_addr, 0, 0, 0});
    n->IPRetries = d.HbParms.HBMinIPRetries;
    return 0;
}

int PrmDRCRemIPAddr(PrmDRCNodeToken_t token, struct in_addr *pIPAddr)
{
    if (check_mode("PrmDRCRemIPAddr") != 0)
        return -1;
    DrcNode *n = find(token);
    if (n == nullptr || pIPAddr == nullptr)
        return fail("PrmDRCRemIPAddr", "no such node", EINVAL);
    for (size_t i = 0; i < n->IPTable.size(); ++i)
        if (n->IPTable[i].IPAddr == pIPAddr->s_addr) {
            n->IPTable.erase(n->IPTable.begin() + static_cast<long>(i));
            // Removing the last of three entries while it is current leaves the index at 2 with
            // two entries, so sending starts again at the first. An address that is not in the
            // table also returns 0.
            if (n->IPCurrent >= static_cast<int>(n->IPTable.size()))
                n->IPCurrent = 0;
            break;
        }
    n->IPRetries = d.HbParms.HBMinIPRetries;
    return 0;
}

int PrmDRCGetRemoteToken(PrmDRCNodeToken_t token, PrmDRCUserToken_t *pToken)
{
    if (check_mode("PrmDRCGetRemoteToken") != 0)
        return -1;
    if (pToken == nullptr)
        return fail("PrmDRCGetRemoteToken", "pToken", EINVAL);
    DrcNode *n = find(token);
    if (n == nullptr)
        return fail("PrmDRCGetRemoteToken", "no such node", EINVAL);
    if (n->St != SessionUp)
        return fail("PrmDRCGetRemoteToken", "node not up", EINVAL);
    *pToken = n->ClientToken;
    return 0;
}

// The caller's consent to a new session after a down event. The id learned while down is kept, so
// the first suitable trailer from the peer can bring the node up.
int PrmDRCNodeRecovered(PrmDRCNodeToken_t token)
{
    if (check_mode("PrmDRCNodeRecovered") != 0)
        return -1;
    DrcNode *n = find(token);
    if (n == nullptr)
        return fail("PrmDRCNodeRecovered", "token mismatch", EINVAL);
    if ((n->Flags & fUp) || n->St != SessionDown)
        return fail("PrmDRCNodeRecovered", "node not down", EINVAL);
    read_now();
    n->St = SessionRecovered;
    return heartbeat(n);
}

int PrmDRCTuneHeartbeat(PrmHBTuning_t *pHbParms)
{
    (void)pHbParms;
    if (check_mode("PrmDRCTuneHeartbeat") != 0)
        return -1;
    d.DRCFlags |= 1;
    dbgf(1, "PrmDRCTuneHeartbeat: GroupSize=%d TimeOut=%d Retries=%d MinIPRetries=%d.\n", d.HbParms.HBGroupSize,
         d.HbParms.HBTimeOut, d.HbParms.HBRetries, d.HbParms.HBMinIPRetries);
    return 0;
}

struct timeval PrmDRCNextHBTime(void)
{
    read_now();
    // The round is accepted from four seconds on while the caller is told to wait five, so a timer
    // that fires a little early is not refused.
    d.NextHbTime = {g.now.tv_sec + 4, g.now.tv_usec};
    d.DRCFlags |= 2;
    return {5, 0};
}

int PrmDRCRedriveHB(void)
{
    HeldFirst held;
    if (check_mode("PrmDRCRedriveHB") != 0)
        return -1;
    read_now();
    // Each round must be scheduled by PrmDRCNextHBTime first, and running it uses up that
    // permission.
    if (!(d.DRCFlags & 2) || timercmp(&g.now, &d.NextHbTime, <))
        return fail("PrmDRCRedriveHB", "not scheduled", PRM_E_HB_NOT_SCHEDULED);
    int rc = 0;
    // Servers watched passively: each round they must have asked and been answered.
    for (DrcNode *n : d.servers.Nodes) {
        // A queued server is judged with its group below; counting it here too would charge it
        // twice for one round.
        if (n == nullptr || (n->Flags & fOnHbQ))
            continue;
        if ((n->Flags & fWasAsked) && (n->Flags & fAnswered))
            n->HbMissed = 0;
        else
            n->HbMissed += 1;
        n->Flags &= ~fRound;
        // With a limit of 8, the ninth silent round in a row queues the server for active polling,
        // with its count back at 0. Only further misses there bring it down.
        if (n->HbMissed > n->MaxHbRetries) {
            n->HbMissed = 0;
            hbq_join(n);
        }
    }
    if (d.pGroup == nullptr)
        d.pGroup = d.hbHead;
    // Handles one group per call and remembers where it stopped. With 100 queued nodes and a group
    // size of 64, one call takes 64 and the next the other 36.
    for (int k = 0; k < d.HbParms.HBGroupSize && d.pGroup != nullptr; ++k) {
        DrcNode *n = d.pGroup;
        // The opposite of the passive test: here we must have asked and the peer must have
        // answered.
        if ((n->Flags & fAsked) && (n->Flags & fGotAnswer))
            n->HbMissed = 0;
        else
            n->HbMissed += 1;
        n->Flags &= ~fRound;
        if (n->HbMissed > n->MaxHbRetries) {
            // For a node that is not up this merely sends another heartbeat, so an absent peer is
            // still polled and no second down event is reported.
            rc = node_down(n, true);
            n->HbMissed = 0;
        } else {
            rc = heartbeat(n);
        }
        d.pGroup = n->HbNext != nullptr ? n->HbNext : d.hbHead;
        // Stopping at the wrap keeps a short queue from being polled twice in one call.
        if (d.pGroup == d.hbHead)
            break;
    }
    d.DRCFlags &= ~2u;
    return rc;
}

int PrmDRCCountNodes(int *pNumMS, int *pNumMN)
{
    // Either pointer may be null. The counts cover all added nodes, whether up or not.
    if (pNumMS != nullptr)
        *pNumMS = d.servers.Count;
    if (pNumMN != nullptr)
        *pNumMN = d.managed.Count;
    return 0;
}

} // extern "C"
