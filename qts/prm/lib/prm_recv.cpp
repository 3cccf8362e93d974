// The receive path: a datagram is read into a header buffer, the caller's buffers and a
// private tail (where a trailer may land), measured against what its header states and
// held to the configuration (the sender's adapters, or the daemons' relay) before any of
// its fields is trusted; then the signature, then the protocol
// rules by type. Also the reader of ICMP port-unreachable reports.
#include "prm_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <string.h>
#include <sys/socket.h>

#include <cu_clock.h>

namespace prm {
namespace {

// Compares 16-bit sequence numbers across the wrap by the sign of their difference: after(2,
// 65534) computes 4 and is true, after(65534, 2) computes -4 and is false. The answer holds only
// while the two are less than 32768 apart.
bool after(uint16_t a, uint16_t b)
{
    return static_cast<int16_t>(a - b) > 0;
}

// Charges a datagram of the wrong size to the node it names, so it may be called only once the
// source check has tied the sender to n. Types without a counter of their own go to BadStateCnt.
void count_bad(NodeCB *n, int type)
{
    switch (type) {
    case kDATA: n->BadDATACnt += 1; break;
    case kDATAACK: n->BadDATAACKCnt += 1; break;
    case kSYN: n->BadSYNCnt += 1; break;
    case kSYNACK: n->BadSYNACKCnt += 1; break;
    default: n->BadStateCnt += 1; break;
    }
}

// PrmErrno is written on this path even with code 0, which tells the caller that the datagram was
// consumed by the protocol; any other code says why it was dropped.
int nodata(int code)
{
    PrmErrno = code;
    return PRM_NODATA;
}

// A datagram dropped as from no node: a line always (a forgery is worth knowing of), but
// at most one a minute per source address, so that a flood cannot fill the log. The
// table keeps kDropLineKeys addresses; a new one beyond them takes an entry whose minute
// is over, or shares the last.
constexpr size_t kDropLineKeys = 64;
constexpr int64_t kDropLineSeconds = 60;

// The caller raises DropSource first, so the total printed here includes the present drop.
void log_drop(int node, uint32_t src, uint16_t sport)
{
    timeval now;
    tpsv_monotonic_time(now);
    Globals::DropLine *line = nullptr;
    for (Globals::DropLine &l : g.dropLines)
        if (l.addr == src)
            line = &l;
    if (line == nullptr) {
        if (g.dropLines.size() < kDropLineKeys) {
            // A new entry is dated one full minute back so that its first drop is logged at once:
            // at second 500 it gets 440, and 500 - 440 is not below 60. The pointer is taken after
            // push_back, which may move the elements.
            g.dropLines.push_back({src, now.tv_sec - kDropLineSeconds, 0});
            line = &g.dropLines.back();
        } else {
            // If the search finds no entry whose minute is over, the last one is still inside its
            // own, so the new address is only added to that entry's leftOut and gets no line.
            line = &g.dropLines.back();
            for (Globals::DropLine &l : g.dropLines)
                if (now.tv_sec - l.at >= kDropLineSeconds) {
                    l = {src, now.tv_sec - kDropLineSeconds, 0};
                    line = &l;
                    break;
                }
        }
    }
    if (now.tv_sec - line->at < kDropLineSeconds) {
        line->leftOut += 1;
        return;
    }
    const uint8_t *a = reinterpret_cast<const uint8_t *>(&src);
    dbgf(0, "PrmRecvMsg: SrcNode %d from %d.%d.%d.%d port %d is not that node. Dropped; %d so far.\n", node, a[0],
         a[1], a[2], a[3], ntohs(sport), g.cb.DropSource);
    if (line->leftOut > 0)
        dbgf(0, "PrmRecvMsg: %d more from %d.%d.%d.%d dropped since, not logged (a line a minute).\n",
             line->leftOut, a[0], a[1], a[2], a[3]);
    line->at = now.tv_sec;
    line->leftOut = 0;
}

// Sends the window's message as DATA after a handshake and, while the window is empty
// again (the message was unacknowledged), the queued ones after it.
int send_window(NodeCB *n)
{
    if (n->Win.PrmMsg != nullptr) {
        const int rc = xmit(kDATA, n, n->Win.PrmMsg);
        if (rc != 0)
            return rc;
        // xmit may have finished with the message and emptied the window. If it is still there, it
        // awaits its DATAACK, and the queued ones must stay behind it.
        if (n->Win.PrmMsg != nullptr)
            return 0;
    }
    return kick(n);
}

// The signed datagrams that sequencing does not protect, by signature, per node.
bool replayed(NodeCB *n, uint64_t d)
{
    ReplayCache &c = n->replay;
    const int64_t t = now_seconds();
    // Entries are appended in order of time, so the oldest is at the front and the loop can stop
    // at the first one worth keeping. They last 121 seconds (kAgeWindow + 1), and the size test
    // leaves room for one more, which bounds the cache at 1024 signatures per node. Both
    // containers must lose the same digest.
    while (!c.order.empty() && (c.order.front().second < t - (kAgeWindow + 1) || c.order.size() >= 1024)) {
        c.seen.erase(c.order.front().first);
        c.order.pop_front();
    }
    // A repeat does not renew the time of the first sighting, and each digest stands in the queue
    // once.
    if (c.seen.count(d) != 0)
        return true;
    c.order.emplace_back(d, t);
    c.seen.insert(d);
    return false;
}

} // namespace

// The bound is the size of the buffers, not the number of bytes received, so a caller must compare
// its offsets with the received length itself. On false, out may be partly filled.
bool gather(const iovec *iov, int iovcnt, int off, void *out, int len)
{
    if (off < 0 || len < 0)
        return false;
    auto *dst = static_cast<uint8_t *>(out);
    int at = 0;
    // at is the logical offset where buffer i begins. With buffers of 40 and 100 bytes, off 36 and
    // len 8, the first gives its last 4 bytes, off becomes 40, and the second gives its first 4.
    for (int i = 0; i < iovcnt && len > 0; ++i) {
        const int size = static_cast<int>(iov[i].iov_len);
        if (off < at + size) {
            const int from = off - at;
            const int take = size - from < len ? size - from : len;
            memcpy(dst, static_cast<const uint8_t *>(iov[i].iov_base) + from, static_cast<size_t>(take));
            dst += take;
            off += take;
            len -= take;
        }
        at += size;
    }
    return len == 0;
}

uint64_t digest(const void *p, size_t len)
{
    // FNV-1a over the signature: a collision only drops one genuine datagram
    uint64_t h = 1469598103934665603ull;
    const auto *b = static_cast<const uint8_t *>(p);
    for (size_t i = 0; i < len; ++i)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// Returns 0 with a message for the caller, PRM_NODATA when there is nothing to deliver, PRM_BADSEC
// for a refused signature, or -1. The data already lie in the caller's buffers while the checks
// run, so their content and *Length count only when the result is 0.
int receive(int *Node, iovec *iov, int iovcnt, int n, uint32_t src, uint16_t sport, int capacity, int *Length,
            unsigned *Flags)
{
    if (n < kHdrSize) {
        g.cb.DropShort += 1;
        dbgf(4, "PrmRecvMsg: %d bytes, no header. Dropped.\n", n);
        return nodata(PRM_E_BAD_MESSAGE);
    }
    Hdr h;
    // Decoding works on a copy, so iov[0] keeps the header as it arrived for the routines that are
    // handed the vector.
    memcpy(&h, iov[0].iov_base, sizeof h);
    bool foreign = false;
    decode_header(h, foreign);
    // The low five bits select the protocol rule in the switch below; the flags are tested on the
    // whole MsgType.
    const int type = h.MsgType & 0x1F;
    NodeCB *N = nullptr;
    bool drop = false;
    int dataLength = 0;

    if ((h.MsgType & kDrcMsg) != 0) {
        if (!kBuild.dynamic)
            return fail("PrmRecvMsg", "dynamic-node message", PRM_E_BAD_MESSAGE);
        if (h.Length != n || h.Length < kHdrSize + static_cast<int>(sizeof(DrcTrailer))) {
            g.cb.DropLength += 1;
            dbgf(4, "PrmRecvMsg: length %d, %d bytes received. Dropped.\n", h.Length, n);
            return nodata(PRM_E_BAD_MESSAGE);
        }
        dataLength = h.Length - kHdrSize;
        if (dataLength > capacity) {
            g.cb.DropLength += 1;
            return nodata(PRM_E_BAD_MESSAGE);
        }
        // N may be set even when the message is refused, so *Node is filled before rc is looked
        // at. With drop set the message is not refused: the switch below still does the node's
        // bookkeeping for it, then returns no data.
        const int rc = drc_receive(h, foreign, iov, iovcnt, src, N, drop);
        if (N != nullptr)
            *Node = N->Node;
        if (rc != 0)
            return rc;
    } else {
        if (kBuild.dynamic && (g.cb.ClusterMode & 1) == 0)
            return fail("PrmRecvMsg", "Not inited for SVC mode", PRM_E_BAD_MESSAGE);
        // The range test must come first, since SrcNode indexes the node table below. A failure is
        // counted in the control block and not against the node, which may have had no part in it.
        if (h.SrcNode < 0 || h.SrcNode >= kNumNodes || !speaks_for(h.SrcNode, src, sport)) {
            g.cb.DropSource += 1;
            log_drop(h.SrcNode, src, sport);
            return nodata(PRM_E_BAD_MESSAGE);
        }
        N = &g.nodes[static_cast<size_t>(h.SrcNode)];
        // What arrived must be what the header states: the short signature trailer is
        // counted in Length, the cluster form follows it.
        int expected = h.Length, trailerInLength = 0;
        if ((h.MsgType & kSecExt) != 0) {
            if (kBuild.sec == nullptr) {
                PrmErrno = PRM_E_SECURED;
                *Node = h.SrcNode;
                dbgf(2, "Msg is secure - not supported.\n");
                return PRM_BADSEC;
            }
            // If the datagram ends at Length, the trailer is the short form inside it. Otherwise
            // the signature's size is read 12 bytes into the trailer that follows: with Length 200
            // and signLength 20, n must be 236. Should those four bytes lie beyond what was
            // received, expected exceeds n and the datagram is still dropped.
            uint32_t signLength = 0;
            if (n == h.Length) {
                trailerInLength = static_cast<int>(sizeof(SecTrailerShort));
            } else if (gather(iov, iovcnt, h.Length + 12, &signLength, 4) && signLength <= kMaxSignature) {
                expected = h.Length + 16 + static_cast<int>(signLength);
            } else {
                // No received size equals -1, so this fails the comparison below.
                expected = -1;
            }
        }
        if (h.Length < kHdrSize + trailerInLength || n != expected) {
            count_bad(N, type);
            dbgf(4, "PrmRecvMsg: length %d, %d bytes received. Dropped.\n", h.Length, n);
            return nodata(PRM_E_BAD_MESSAGE);
        }
        dataLength = h.Length - trailerInLength - kHdrSize;
        // The private tail lets recvmsg accept a datagram whose data overrun the caller's buffers.
        // Without this test *Length could promise more bytes than the caller has room for.
        if (dataLength > capacity) {
            count_bad(N, type);
            dbgf(4, "PrmRecvMsg: %d data bytes, room for %d. Dropped.\n", dataLength, capacity);
            return nodata(PRM_E_BAD_MESSAGE);
        }
        // A wrong destination is reported as an error (-1), unlike the drops above, and *Node is
        // left alone. kAnyNode is accepted by every node.
        if (h.DestNode != g.cb.ThisNode && h.DestNode != kAnyNode) {
            dbgf(4, "PrmRecvMsg: ThisNode = %d, rec'd message for node = %d\n", g.cb.ThisNode, h.DestNode);
            return fail("PrmRecvMsg", "DestNode", PRM_E_BAD_MESSAGE);
        }
        if (kBuild.sec != nullptr) {
            kBuild.sec->refresh();
            // Noted before unseal, which takes the header by reference and may change it. unseal
            // is called for unsigned messages as well.
            const bool wasSigned = (h.MsgType & kSecExt) != 0;
            uint64_t d = 0;
            const int rc = kBuild.sec->unseal(h, iov, iovcnt, n, &d);
            if (rc != 0) {
                if (kBuild.sec->secure())
                    g.cb.N_SecRecvFailed += 1;
                dbgf(4, "PrmRecvMsg: invalid secured msg: Error=%d\n", rc);
                PrmErrno = rc;
                *Node = h.SrcNode;
                return PRM_BADSEC;
            }
            if (wasSigned && kBuild.sec->secure()) {
                N->N_SecRecvGood += 1;
                // An OOB message is delivered without a look at its sequence number and a SYN is
                // answered whatever its numbers, so a second copy would take effect again;
                // unacknowledged data are remembered too. Acknowledged DATA is left to the RcvNxt
                // comparison below.
                const bool unsequenced = type == kSYN || (type == kDATA && (h.MsgType & (kNoAck | kOOB)) != 0);
                if (unsequenced && replayed(N, d)) {
                    g.cb.DropReplay += 1;
                    g.cb.N_SecRecvFailed += 1;
                    dbgf(4, "PrmRecvMsg: a signed datagram seen before. Dropped.\n");
                    PrmErrno = PRM_E_CORRUPTED;
                    *Node = h.SrcNode;
                    return PRM_BADSEC;
                }
            }
        }
        *Node = h.SrcNode;
    }

    switch (type) {
    case kDATA: {
        *Flags = 0;
        // OOB data bypass the connection: they are delivered in whatever state the node is, with
        // no sequence test and no acknowledgement, and RcvNxt does not move.
        if ((h.MsgType & kOOB) == kOOB) {
            *Flags = PRM_FLAG_OOB;
            *Length = dataLength;
            return 0;
        }
        const bool noack = (h.MsgType & kNoAck) != 0;
        if (noack)
            *Flags = PRM_FLAG_NOACK;
        if (N->drc != nullptr)
            drc_after_receive(N, noack ? 0 : kDATA);
        if (drop)
            return nodata(0);
        switch (N->St) {
        // Data from a node without a connection are discarded unacknowledged, and a handshake is
        // started from this side instead.
        case NotInSync:
            xmit(kSYN, N, nullptr);
            N->St = SYNSent;
            return nodata(0);
        case InSync: {
            // The numbers of another connection mean nothing here, so the datagram is neither
            // acknowledged nor compared with RcvNxt.
            if (h.ConnNbr != N->ConnNbr) {
                N->BadConnCnt += 1;
                return nodata(0);
            }
            const uint16_t s = h.SeqNbr1;
            // A gap is accepted only when the header's PresumedNxt names the same number. With
            // RcvNxt 10, message 10 is taken; 14 is taken if its PresumedNxt is 14, and RcvNxt
            // jumps there; 14 with another PresumedNxt is an error; 9 is an old copy.
            if (s == N->RcvNxt || (after(s, N->RcvNxt) && s == h.PresumedNxt)) {
                N->RcvNxt = s;
                // The acknowledgement moves RcvNxt past s; unacknowledged data take
                // the number now, so that a second copy is an old one.
                if (!noack)
                    xmit(kDATAACK, N, nullptr);
                else
                    N->RcvNxt = static_cast<uint16_t>(s + 1);
                *Length = dataLength;
                return 0;
            }
            // An old copy suggests that the sender missed the acknowledgement, so it is repeated,
            // but the data are not delivered twice.
            if (!after(s, N->RcvNxt)) {
                if (!noack)
                    xmit(kDATAACK | kRexmit, N, nullptr);
                return nodata(0);
            }
            N->BadSeqCnt += 1;
            return fail("PrmRecvMsg", "sequence number ahead", PRM_E_BAD_SEQUENCE);
        }
        // This is SYNSent: our own SYN is still unanswered, so there are no agreed numbers to
        // judge the data by.
        default:
            N->BadDATACnt += 1;
            return nodata(0);
        }
    }
    case kDATAACK:
        if (N->drc != nullptr)
            drc_after_receive(N, kDATAACK);
        if (drop || N->Win.PrmMsg == nullptr)
            return nodata(0);
        if (N->St == InSync) {
            // SeqNbr2 must pass SndUna to complete the message in the window: with SndUna 7, an
            // acknowledgement of 7 is stale and 8 completes it. success has to precede kick, which
            // can then start the next queued message.
            if (after(h.SeqNbr2, N->SndUna)) {
                success(N);
                if (kick(N) != 0)
                    return -1;
            }
        } else {
            N->BadDATAACKCnt += 1;
        }
        return nodata(0);
    case kSYN:
        if (N->drc != nullptr)
            drc_after_receive(N, kSYN);
        switch (N->St) {
        case NotInSync:
        case InSync:
            // A SYN is honoured in InSync too, so a peer that starts over gets a new connection.
            // The cast keeps the subtraction in 16 bits: SndNxt 0 gives 65535.
            N->PresumedNxt = static_cast<uint16_t>(N->SndNxt - 1);
            xmit(kSYNACK, N, nullptr);
            N->St = InSync;
            break;
        case SYNSent: {
            // Both sides started: the higher node (for dynamic nodes: all but a
            // management server's peer) answers, the other keeps its own handshake.
            const bool yields = N->drc != nullptr ? drc_yields(N) : g.cb.ThisNode > h.SrcNode;
            // If nodes 5 and 3 have both sent a SYN, node 5 yields (5 > 3), answers with SYNACK
            // and sends its waiting message; node 3 stays in SYNSent for that answer. Exactly one
            // of two numbered nodes must yield, or the handshakes would cross again.
            if (yields) {
                N->PresumedNxt = static_cast<uint16_t>(N->SndNxt - 1);
                xmit(kSYNACK, N, nullptr);
                N->St = InSync;
                if (send_window(N) != 0)
                    return -1;
            } else if (N->Win.PrmMsg == nullptr) {
                xmit(kSYN, N, nullptr);
            }
            break;
        }
        }
        return nodata(0);
    case kSYNACK:
        if (N->drc != nullptr)
            drc_after_receive(N, kSYNACK);
        // A SYNACK counts only as the answer to our own SYN. In the other states it must not touch
        // the numbers of the connection.
        if (N->St == SYNSent) {
            N->St = InSync;
            // The peer's numbers are taken over before send_window, because the DATA it sends
            // belongs to the new sequence. SndNxt and SndUna start equal: nothing is outstanding
            // yet.
            N->RcvNxt = h.SeqNbr1;
            N->SndNxt = N->SndUna = h.SeqNbr2;
            N->PresumedNxt = static_cast<uint16_t>(N->SndNxt - 1);
            if (send_window(N) != 0)
                return -1;
        } else {
            N->BadSYNACKCnt += 1;
        }
        return nodata(0);
    default:
        return fail("PrmRecvMsg", "MsgType", PRM_E_BAD_MESSAGE);
    }
}

// Returns 0 both for a report acted on and for one ignored; only a datagram too short for its IP
// and ICMP headers gives -1.
int icmp_report(const uint8_t *buf, int n)
{
    // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20. An empty read
    // gives 0 and fails the test below.
    const int ihl = n >= 1 ? (buf[0] & 0x0F) * 4 : 0;
    if (ihl < 20 || n < ihl + 8) {
        PrmErrno = PRM_E_SHORT_ICMP;
        return -1;
    }
    const uint8_t *icmp = buf + ihl;
    // Type 3, code 3 is destination unreachable, port unreachable.
    if (icmp[0] != 3 || icmp[1] != 3)
        return 0;
    // The quoted datagram: its IP header and the 8 UDP header bytes must have arrived.
    const uint8_t *q = icmp + 8;
    const int left = n - ihl - 8;
    if (left < 20)
        return 0;
    const int qihl = (q[0] & 0x0F) * 4;
    if (qihl < 20 || left < qihl + 8 || q[9] != IPPROTO_UDP)
        return 0;
    const uint8_t *udp = q + qihl;
    uint16_t sport, dport;
    memcpy(&sport, udp, 2);
    memcpy(&dport, udp + 2, 2);
    // The ports stay in network order, as g.cb.Port does. Both must be the library's own port,
    // since a raw ICMP socket also sees reports about other programs' datagrams.
    if (dport != static_cast<uint16_t>(g.cb.Port) || sport != static_cast<uint16_t>(g.cb.Port))
        return 0;
    uint32_t qdst, outer;
    memcpy(&qdst, q + 16, 4);
    memcpy(&outer, buf + 12, 4);
    // The refused node is found by the destination address of the quoted datagram. The zero test
    // keeps entries without an address from matching, and dynamic nodes are not searched.
    int node = -1;
    for (int i = 0; i < kNumNodes && node < 0; ++i)
        if (g.nodes[static_cast<size_t>(i)].Sinaddr.sin_addr.s_addr == qdst && qdst != 0)
            node = i;
    pr_icmp("PrmRecvICMP: port unreachable from %08x for %08x, node %d\n", ntohl(outer), ntohl(qdst), node);
    // Only the node itself refuses: an ICMP report from elsewhere completes nothing.
    if (node < 0 || outer != qdst)
        return 0;
    // A report need not quote more than the UDP header, so this check is made only when the whole
    // library header came back. It must then be one this node sent to that very node, in its own
    // byte order.
    if (left >= qihl + 8 + kHdrSize) {
        Hdr qh;
        memcpy(&qh, udp + 8, sizeof qh);
        bool foreign = false;
        decode_header(qh, foreign);
        if (foreign || qh.SrcNode != g.cb.ThisNode || qh.DestNode != node)
            return 0;
    }
    port_unreach(&g.nodes[static_cast<size_t>(node)]);
    return 0;
}

} // namespace prm

using namespace prm;

extern "C" {

int PrmRecvMsg(int *Node, struct iovec *Iov, int IovCnt, int *Length, unsigned int *Flags)
{
    dbgf(1, "PrmRecvMsg: Called \n");
    if (Iov == nullptr || IovCnt < 1 || IovCnt > kMaxIov || Node == nullptr || Length == nullptr || Flags == nullptr)
        return fail("PrmRecvMsg", "invalid argument", EINVAL);
    // Each buffer is counted as at most 65536 bytes, more than a UDP datagram can carry, so the
    // sum over four buffers stays at or below 262144 and cannot overflow the int.
    int capacity = 0;
    for (int i = 0; i < IovCnt; ++i) {
        if (Iov[i].iov_base == nullptr || Iov[i].iov_len == 0)
            return fail("PrmRecvMsg", "invalid iov argument", EINVAL);
        capacity += static_cast<int>(Iov[i].iov_len > 65536 ? 65536 : Iov[i].iov_len);
    }
    if (g.nodes.empty())
        return fail("PrmRecvMsg", "not initialised", EINVAL);
    read_now();
    // While the caller holds acknowledgements, what this receive sends is gathered: kept
    // when it is acknowledgements alone (they wait for the caller's next send, or the end
    // of its pass), else sent at once behind the ones held before, in one system call.
    struct Gather {
        // Decided once on entry, so that the destructor closes exactly what the constructor
        // opened, on every return path below.
        bool open = g.holdAcks || batch_holding();
        Gather()
        {
            if (open)
                batch_open();
        }
        ~Gather()
        {
            if (!open)
                return;
            if (g.holdAcks && batch_only_acks())
                batch_hold();
            else
                batch_close();
        }
    } gather;
    Hdr hbuf;
    uint8_t tail[kMaxTrailer];
    iovec v[2 + kMaxIov];
    int k = 0;
    // The header must be the first element: receive reads it from iov[0].
    v[k++] = {&hbuf, sizeof hbuf};
    for (int i = 0; i < IovCnt; ++i)
        v[k++] = Iov[i];
    // A trailer starts right after the data, wherever they end, so it may lie in the caller's
    // buffers, in the tail or across both. It is therefore read by logical offset.
    v[k++] = {tail, sizeof tail};
    sockaddr_in from = {};
    msghdr mh = {};
    mh.msg_name = &from;
    mh.msg_namelen = sizeof from;
    mh.msg_iov = v;
    mh.msg_iovlen = static_cast<size_t>(k);
    // With MSG_TRUNC the result is the datagram's real size even when the buffers were too small.
    const ssize_t n = recvmsg(g.cb.ReadSock, &mh, MSG_TRUNC);
    if (n < 0) {
        PrmErrno = errno;
        // ECONNREFUSED is an error left on the socket by an earlier send, not a failure of this
        // read, so it counts as no data, like an empty non-blocking socket.
        return errno == ECONNREFUSED || errno == EAGAIN || errno == EWOULDBLOCK ? PRM_NODATA : -1;
    }
    if ((mh.msg_flags & MSG_TRUNC) != 0 || n > 65535) {
        g.cb.DropLength += 1;
        dbgf(4, "PrmRecvMsg: %zd bytes, more than the buffers. Dropped.\n", n);
        PrmErrno = PRM_E_BAD_MESSAGE;
        return PRM_NODATA;
    }
    return receive(Node, v, k, static_cast<int>(n), from.sin_addr.s_addr, from.sin_port, capacity, Length, Flags);
}

int PrmRecvFrom(int *Node, void *Message, int *Length, unsigned int *Flags)
{
    if (Length == nullptr)
        return fail("PrmRecvFrom", "invalid argument", EINVAL);
    // Length is read as the buffer's size and, on success, overwritten with the data's. A size of
    // zero or less becomes an empty buffer, which PrmRecvMsg refuses with EINVAL, as it does a
    // null Message.
    iovec v = {Message, static_cast<size_t>(*Length > 0 ? *Length : 0)};
    return PrmRecvMsg(Node, &v, 1, Length, Flags);
}

int PrmRecvICMP(void)
{
    // Declared first so that it is destroyed last: what port_unreach may send then leaves together
    // with the held acknowledgements, and the early returns release them too.
    HeldFirst held;
    uint8_t buf[4096];
    if (g.cb.ICMPSock < 0)
        return fail("PrmRecvICMP", "no ICMP socket", EBADF);
    const ssize_t got = recv(g.cb.ICMPSock, buf, sizeof buf, 0);
    if (got < 0) {
        PrmErrno = errno;
        return -1;
    }
    read_now();
    return icmp_report(buf, static_cast<int>(got));
}

} // extern "C"
