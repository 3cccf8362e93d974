// The protocol engine: one transmission (header by type, route, trailer, byte order,
// send, timer), the protocol step that moves a node's queue through its one-message
// send window, and the completions that report a message's outcome. The header is built
// afresh for each transmission and encoded into a copy, so the stored message is never
// changed by a send.
#include "prm_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/ip.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

namespace prm {
namespace {

struct Depth {
    int &d;
    explicit Depth(int &v) : d(v) { ++d; }
    ~Depth() { --d; }
};

// The datagrams of one call that go to several nodes (a multicast's copies), gathered
// while a batch is open and sent in one sendmmsg when it closes: their encoded headers,
// trailers and addresses are copied here, their data stays the message's, which lives
// until the batch is sent (a message completed at its send is sent first).
constexpr int kMaxBatch = 32;
struct Pending {
    Hdr wire;
    uint8_t trailer[kMaxTrailer];
    sockaddr_in to;
    iovec v[2 + kMaxIov];
    int k, length;
};
struct Batch {
    int depth = 0, n = 0;
    int others = 0; // gathered datagrams that are no acknowledgement
    Pending p[kMaxBatch];
    mmsghdr mm[kMaxBatch];
} batch;

void send_failed(int e)
{
    PrmErrno = e;
    if (e != g.lastSendErrno) {
        dbgf(0, "PrmSendTo: sendmsg err=%d (%s)\n", e, strerror(e));
        g.lastSendErrno = e;
    }
}

bool unsequenced_or_noack(const Msg *m)
{
    return m != nullptr && (m->MsgTypeMask & (kNoAck | kOOB)) != 0;
}

bool oob(const Msg *m)
{
    return m != nullptr && (m->MsgTypeMask & kOOB) == kOOB;
}

void count_transmission(NodeCB *n)
{
    if (g.cb.Intervals != kForever)
        n->Win.Retries += 1;
    set_time(n);
}

void pace(int length)
{
    if (g.pacingUsec <= 0)
        return;
    g.pacingBytes += length;
    if (g.pacingBytes > 1023) {
        const int kb = g.pacingBytes / 1024;
        usleep(static_cast<useconds_t>(kb) * static_cast<useconds_t>(g.pacingUsec));
        g.pacingBytes -= kb * 1024;
        g.pacingKB += kb;
    }
}

// Sets the loose source route toward a multi-hop IP route on the socket.
void set_source_route(NodeCB *n, const Hb_Source_Route &r, int hops)
{
    if (hops > 1) {
        n->IPSrcRt[0] = 1;    // no-operation
        n->IPSrcRt[1] = 0x83; // loose source and record route
        n->IPSrcRt[2] = static_cast<uint8_t>(4 * hops + 3);
        n->IPSrcRt[3] = 4;
        memcpy(n->IPSrcRt + 4, r.address, 4 * static_cast<size_t>(hops));
        n->IPSrcRtLen = 4 * hops + 4;
    } else {
        n->IPSrcRtLen = 0;
    }
    if (n->IPSrcRtLen != 0 || g.prevSrcRtLen != 0) {
        batch_flush(); // the gathered datagrams keep the route they were made for
        g.prevSrcRtLen = n->IPSrcRtLen;
        if (setsockopt(g.cb.ReadSock, IPPROTO_IP, IP_OPTIONS, n->IPSrcRt, static_cast<socklen_t>(n->IPSrcRtLen)) != 0)
            dbgf(1, "%s : %s (%d)\n", "SetSrcRt", "setsockopt", errno);
    }
}

} // namespace

uint16_t swap16(uint16_t v)
{
    return __builtin_bswap16(v);
}
uint32_t swap32(uint32_t v)
{
    return __builtin_bswap32(v);
}
uint64_t swap64(uint64_t v)
{
    return __builtin_bswap64(v);
}

void encode_header(Hdr &wire, const Hdr &h)
{
    wire = h;
    wire.MsgType = htons(static_cast<uint16_t>((h.MsgType & ~kOrderMask) | kOrderMark));
}

void decode_header(Hdr &h, bool &foreign)
{
    h.MsgType = ntohs(h.MsgType);
    foreign = (h.MsgType & kOrderMask) != kOrderMark;
    if (foreign) {
        h.Length = static_cast<int16_t>(swap16(static_cast<uint16_t>(h.Length)));
        h.SrcNode = static_cast<int16_t>(swap16(static_cast<uint16_t>(h.SrcNode)));
        h.DestNode = static_cast<int16_t>(swap16(static_cast<uint16_t>(h.DestNode)));
        h.ConnNbr = static_cast<int16_t>(swap16(static_cast<uint16_t>(h.ConnNbr)));
        h.PresumedNxt = swap16(h.PresumedNxt);
        h.SeqNbr1 = swap16(h.SeqNbr1);
        h.SeqNbr2 = swap16(h.SeqNbr2);
    }
    h.MsgType = static_cast<uint16_t>((h.MsgType & ~kOrderMask) | kOrderMark);
}

void report(NodeCB *n, PrmResult_t r)
{
    PrmCallbackFn_t fn = g.cb.CbFn[n->drc != nullptr ? 1 : 0];
    if (fn != nullptr)
        fn(r);
}

void empty_window(NodeCB *n)
{
    n->Win.PrmMsg = nullptr;
    n->Win.Count = 0;
    n->Win.Retries = 0;
    clear_time(n);
}

void success(NodeCB *n)
{
    Msg *m = n->Win.PrmMsg;
    clear_time(n);
    m->UseCnt -= 1;
    const PrmResult_t r = {n->Node, m->ApplHandle, 0, 0, m->UseCnt};
    n->Win.PrmMsg = nullptr;
    n->Win.Count = 0;
    n->Win.Retries = 0;
    n->SndUna = n->SndNxt;
    n->PresumedNxt = static_cast<uint16_t>(n->SndNxt - 1);
    if (m->UseCnt <= 0)
        dealloc_msg(m);
    report(n, r);
}

void success_noack(NodeCB *n, Msg *m, bool unreach)
{
    (void)unreach;
    m->UseCnt -= 1;
    if (!oob(m)) {
        // The number was used: the receiver resynchronises at the next one (also when
        // the datagram never left for want of a route, else every later message would
        // be refused as out of sequence).
        if (n->Win.PrmMsg == m) {
            n->Win.PrmMsg = nullptr;
            n->Win.Count = 0;
        }
        n->SndUna = n->PresumedNxt = n->SndNxt;
        n->Win.Retries = 0;
        clear_time(n);
    }
    const bool last = m->ApiUsed == 0 || m->UseCnt <= 0;
    const PrmResult_t r = {m->ApiUsed ? -1 : n->Node, m->ApplHandle, 0, 0, m->UseCnt};
    if (m->UseCnt <= 0)
        dealloc_msg(m);
    if (last)
        report(n, r);
}

void unreach(NodeCB *n)
{
    Msg *m = n->Win.PrmMsg;
    clear_time(n);
    report(n, {n->Node, m->ApplHandle, -1, EHOSTUNREACH, m->UseCnt});
}

void timed_out(NodeCB *n)
{
    Msg *m = n->Win.PrmMsg;
    clear_time(n);
    n->Count[5] += 1;
    report(n, {n->Node, m->ApplHandle, -1, ETIMEDOUT, m->UseCnt});
}

void port_unreach(NodeCB *n)
{
    Msg *m = n->Win.PrmMsg;
    if (m == nullptr) {
        // Nothing in flight is refused: no message to complete (a report of an answer,
        // a late copy, or a forged one).
        g.cb.DropICMP += 1;
        return;
    }
    clear_time(n);
    n->Count[6] += 1;
    report(n, {n->Node, m->ApplHandle, -1, ECONNREFUSED, m->UseCnt});
}

void after_abandon(NodeCB *n)
{
    if (n->St == SYNSent)
        n->St = NotInSync;
    else if (n->St == InSync)
        n->SndUna = n->PresumedNxt = n->SndNxt;
}

int wire_vector(Hdr &wire, const Hdr &h, const iovec *data, int count, const uint8_t *trailer, int tlen, iovec *v)
{
    encode_header(wire, h);
    int k = 0;
    v[k++] = {&wire, sizeof wire};
    for (int i = 0; i < count; ++i)
        v[k++] = data[i];
    if (tlen > 0)
        v[k++] = {const_cast<uint8_t *>(trailer), static_cast<size_t>(tlen)};
    return k;
}

void batch_open()
{
    ++batch.depth;
}

void batch_close()
{
    if (--batch.depth == 0)
        batch_flush();
}

void batch_hold()
{
    --batch.depth;
}

bool batch_holding()
{
    return batch.depth == 0 && batch.n > 0;
}

bool batch_only_acks()
{
    return batch.others == 0;
}

void batch_drop()
{
    batch.depth = batch.n = batch.others = 0;
}

void batch_flush()
{
    const int n = batch.n;
    if (n == 0)
        return;
    batch.n = 0;
    batch.others = 0;
    for (int i = 0; i < n; ++i) {
        Pending &p = batch.p[i];
        msghdr &mh = batch.mm[i].msg_hdr;
        mh = {};
        mh.msg_name = &p.to;
        mh.msg_namelen = sizeof p.to;
        mh.msg_iov = p.v;
        mh.msg_iovlen = static_cast<size_t>(p.k);
    }
    // A datagram the kernel refuses counts as lost, as a single send's: the rest go on.
    for (int at = 0; at < n;) {
        const int sent = sendmmsg(g.cb.ReadSock, batch.mm + at, static_cast<unsigned>(n - at), MSG_NOSIGNAL);
        if (sent > 0) {
            at += sent;
        } else {
            send_failed(sent < 0 ? errno : EIO);
            ++at;
        }
    }
}

int send_direct(NodeCB *n, const Hdr &h, const iovec *data, int count, const uint8_t *trailer, int tlen)
{
    if (batch.depth > 0 && g.pacingUsec <= 0) {
        if (batch.n == kMaxBatch)
            batch_flush();
        Pending &p = batch.p[batch.n++];
        if ((h.MsgType & 0x0F) != kDATAACK)
            batch.others += 1;
        if (tlen > 0)
            memcpy(p.trailer, trailer, static_cast<size_t>(tlen));
        p.k = wire_vector(p.wire, h, data, count, p.trailer, tlen, p.v);
        p.to = n->Sinaddr;
        p.length = h.Length;
        const uint8_t *a = reinterpret_cast<const uint8_t *>(&n->Sinaddr.sin_addr.s_addr);
        pr_xmit("PrmXmit: MsgType %04x of length %d to node %d, %d.%d.%d:%d\n", h.MsgType, h.Length, n->Node, a[0],
                a[1], a[2], a[3]);
        return 0;
    }
    Hdr wire;
    iovec v[2 + kMaxIov];
    const int k = wire_vector(wire, h, data, count, trailer, tlen, v);
    msghdr mh = {};
    mh.msg_name = &n->Sinaddr;
    mh.msg_namelen = sizeof n->Sinaddr;
    mh.msg_iov = v;
    mh.msg_iovlen = static_cast<size_t>(k);
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&n->Sinaddr.sin_addr.s_addr);
    pr_xmit("PrmXmit: MsgType %04x of length %d to node %d, %d.%d.%d:%d\n", h.MsgType, h.Length, n->Node, a[0], a[1],
            a[2], a[3]);
    if (sendmsg(g.cb.ReadSock, &mh, MSG_NOSIGNAL) < 0) {
        send_failed(errno);
        return 0;
    }
    pace(h.Length);
    return 0;
}

int xmit(int type, NodeCB *n, Msg *slot)
{
    Depth depth(g.depthXmit);
    const bool rexmit = (type & kRexmit) != 0;
    const int kind = type & 0x0F;
    const bool heartbeat = (type & (kHB | kHBACK)) != 0;
    const bool dynamic = n->drc != nullptr;
    Hdr h = {};
    h.SrcNode = static_cast<int16_t>(g.cb.ThisNode);
    h.DestNode = static_cast<int16_t>(n->Node);
    h.Length = kHdrSize;
    iovec data[kMaxIov];
    int count = 0;
    if (heartbeat) {
        if (!dynamic)
            return fail("PrmXmit", "switch (MsgType)", PRM_E_INTERNAL);
        h.MsgType = 0;
    } else {
        h.MsgType = static_cast<uint16_t>(kind);
        switch (kind) {
        case kDATA: {
            if (slot == nullptr)
                return fail("PrmXmit", "switch (MsgType)", PRM_E_INTERNAL);
            h.MsgType |= slot->MsgTypeMask;
            int length = kHdrSize;
            for (int i = 1; i < slot->VecLen; ++i) {
                data[count++] = slot->IoVec[i];
                length += static_cast<int>(slot->IoVec[i].iov_len);
            }
            h.Length = static_cast<int16_t>(length);
            h.ConnNbr = static_cast<int16_t>(n->ConnNbr);
            h.PresumedNxt = n->PresumedNxt;
            if (!rexmit) {
                if (!oob(slot)) {
                    h.SeqNbr1 = n->SndNxt++;
                    n->Win.Retries = 0;
                }
                // An out-of-band send leaves the in-flight message's retry count alone.
                n->Count[0] += 1;
            } else {
                h.SeqNbr1 = n->SndUna;
            }
            break;
        }
        case kDATAACK:
            h.ConnNbr = static_cast<int16_t>(n->ConnNbr);
            if (!rexmit)
                n->RcvNxt = static_cast<uint16_t>(n->RcvNxt + 1);
            h.SeqNbr2 = n->RcvNxt;
            break;
        case kSYN:
            if (!rexmit)
                n->Win.Retries = 0;
            break;
        case kSYNACK:
            h.ConnNbr = static_cast<int16_t>(n->ConnNbr);
            h.SeqNbr1 = n->SndUna;
            h.SeqNbr2 = n->RcvNxt;
            break;
        default:
            dbgf(1, "%s : %s (%d)\n", "PrmXmit", "switch (MsgType)", PRM_E_INTERNAL);
            PrmErrno = PRM_E_INTERNAL;
            return -1;
        }
    }
    const bool isData = kind == kDATA && !heartbeat;
    const bool timed = !heartbeat && (isData ? !oob(slot) : kind == kSYN);

    // Route.
    enum { Direct, Daemon, None } how = None;
    if (dynamic) {
        const bool retry = heartbeat || n->Win.Retries != 0;
        how = drc_xmit_address(n, retry, n->Sinaddr) == 0 ? Direct : None;
        if (how == None) {
            PrmErrno = EHOSTUNREACH;
            return -1;
        }
        h.SrcNode = h.DestNode = kDrcNodeField;
    } else {
        Hb_Source_Route r = {};
        uint16_t hops = 0;
        if (hb.read_ip_route != nullptr &&
            hb.read_ip_route(static_cast<Hb_Node_Number>(n->Node), &r, &hops) == Hb_Success && hops >= 1 &&
            hops <= 11) {
            how = Direct;
            n->Sinaddr = {};
            n->Sinaddr.sin_family = AF_INET;
            n->Sinaddr.sin_port = static_cast<in_port_t>(g.cb.Port);
            n->Sinaddr.sin_addr.s_addr = r.address[hops - 1];
            set_source_route(n, r, hops);
        } else if (hb.get_errno != nullptr && hb.get_errno() == HB_E_NOT_IP_ROUTE) {
            how = Daemon;
        }
    }
    if (how == None) {
        if (isData || (kind == kSYN && n->Win.PrmMsg != nullptr)) {
            if (isData && unsequenced_or_noack(slot)) {
                success_noack(n, slot, true);
            } else {
                n->Unreachable = 1;
                n->Count[7] += 1;
                count_transmission(n);
            }
        }
        PrmErrno = EHOSTUNREACH;
        return 0;
    }
    n->Unreachable = 0;

    // Trailer: the dynamic node's, or the signature when security is on. With security
    // on a message that cannot be sealed is not sent: it counts as lost.
    uint8_t trailer[kMaxTrailer];
    int tlen = 0;
    bool sendit = true;
    if (dynamic) {
        DrcTrailer t;
        drc_fill_trailer(n, t, type);
        memcpy(trailer, &t, sizeof t);
        tlen = sizeof t;
        h.MsgType |= kDrcMsg;
        h.Length = static_cast<int16_t>(h.Length + tlen);
    } else if (kBuild.sec != nullptr) {
        kBuild.sec->refresh();
        if (kBuild.sec->secure()) {
            tlen = kBuild.sec->seal(h, data, count, trailer);
            if (tlen < 0) {
                sendit = false;
                tlen = 0;
            } else {
                n->N_SecXmitted += 1;
            }
            dbgf(6, "PrmXmit: Message is %s\n", sendit ? "encrypted" : "plain");
        }
    }

    int rc = 0;
    if (sendit) {
        if (how == Direct) {
            send_direct(n, h, data, count, trailer, tlen);
        } else {
            Hdr wire;
            iovec v[2 + kMaxIov];
            const int k = wire_vector(wire, h, data, count, trailer, tlen, v);
            int dest = n->Node;
            batch_flush(); // what was gathered before leaves before the relay's copy
            if (hb.daemon_route_mcast == nullptr || hb.daemon_route_mcast(v, k, relay_port(), &dest, 1) != Hb_Success) {
                PrmErrno = PRM_E_DAEMON_ROUTING;
                rc = -1;
            }
        }
    }
    if (dynamic)
        drc_after_xmit(n, type);

    // A failed relay counts as a lost datagram: the timer retries it.
    if (timed)
        count_transmission(n);
    if (isData && unsequenced_or_noack(slot)) {
        // Its completion frees the message or reports it: its copies go first.
        if (slot->UseCnt <= 1 || slot->ApiUsed == 0)
            batch_flush();
        success_noack(n, slot, false);
    }
    return rc;
}

int kick(NodeCB *n)
{
    Depth depth(g.depthKick);
    SendWindow &w = n->Win;
    if (w.PrmMsg != nullptr) {
        if (n->Unreachable && time_due(n)) {
            n->Unreachable = 0;
            if (w.PrmMsg->HostDown)
                unreach(n);
            return 0;
        }
        if (!time_due(n))
            return 0;
        n->Count[w.Retries < 4 ? w.Retries : 4] += 1;
        if (w.Retries >= g.cb.Intervals) {
            timed_out(n);
            return 0;
        }
        switch (n->St) {
        case SYNSent:
            return xmit(kSYN | kRexmit, n, nullptr);
        case InSync:
            return xmit(kDATA | kRexmit, n, w.PrmMsg);
        case NotInSync:
            // A message waits without a handshake (after a dynamic node went down):
            // start one rather than leave a due time that is never served.
            n->St = SYNSent;
            return xmit(kSYN, n, nullptr);
        }
        return 0;
    }
    switch (n->St) {
    case NotInSync: {
        Msg *m = deq(n);
        if (m == nullptr) {
            clear_time(n);
            return 0;
        }
        w.PrmMsg = m;
        w.Count = 1;
        n->St = SYNSent;
        return xmit(kSYN, n, nullptr);
    }
    case SYNSent: {
        if (!time_due(n)) {
            n->St = NotInSync;
            if (!n->PreTxQ.empty())
                return kick(n);
            clear_time(n);
            return 0;
        }
        n->Count[w.Retries < 4 ? w.Retries : 4] += 1;
        if (w.Retries < g.cb.Intervals) {
            Msg *m = deq(n);
            if (m != nullptr) {
                w.PrmMsg = m;
                w.Count = 1;
                w.Retries = 0;
            }
            return xmit(kSYN | kRexmit, n, nullptr);
        }
        n->Count[5] += 1;
        Msg *m = deq(n);
        if (m == nullptr) {
            n->St = NotInSync;
            clear_time(n);
            return 0;
        }
        w.PrmMsg = m;
        w.Count = 1;
        return xmit(kSYN, n, nullptr);
    }
    case InSync:
        for (;;) {
            Msg *m = deq(n);
            if (m == nullptr) {
                if (w.PrmMsg == nullptr)
                    clear_time(n);
                return 0;
            }
            w.PrmMsg = m;
            w.Count = 1;
            const int rc = xmit(kDATA, n, m);
            if (w.PrmMsg != nullptr || rc != 0)
                return rc;
        }
    }
    n->BadStateCnt += 1;
    return fail("PrmKickProtocol", "State is Unknown!!!", PRM_E_BAD_STATE);
}

int kick_node(int node)
{
    NodeCB *n = node_cb(node);
    if (n == nullptr)
        return fail("PrmKickProtocol", "no such node", PRM_E_BAD_NODE);
    return kick(n);
}

} // namespace prm
