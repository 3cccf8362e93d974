// The Prm* entry points over the engine: initialisation, tuning, sends and multicasts
// (bounded per destination), the timer contract, the calls that end or retry a failed
// message, the counts and the state dump. Every failure is -1 with PrmErrno.
#include "prm_internal.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// No entry point here clears it on success, so its value means something only after a call that
// has reported a failure.
int PrmErrno = 0;

namespace prm {

// Every pointer is null until numbered_init fills the table, either from the test table or through
// load_hb_client.
HbClientRoutines hb = {};

namespace {
// When set, numbered_init copies this table instead of loading the real routines. Only the pointer
// is kept here, so the table must still exist at the next initialisation, and changing it later
// has no effect on a library already started.
const HbClientRoutines *testRoutines = nullptr;
} // namespace

// The base of every mode: data, port, sockets, pacing (no node number, no security).
int base_init(const char *ServiceName, int *ReadSock, int *ICMPSock, const char *call)
{
    if (init_data() != 0)
        return fail(call, "PrmInitData", PRM_E_INIT_DATA);
    if (ServiceName == nullptr)
        return fail(call, "ServiceName", EINVAL);
    char *end = nullptr;
    const long number = strtol(ServiceName, &end, 10);
    // The whole string must be a number in range to be taken as a port. "4893" is stored as 4893
    // (0x131D), which a little-endian host binds as 0x1D13, UDP port 7443. "80" is out of range
    // and "4893x" leaves text behind, so both are looked up as service names instead.
    if (*ServiceName != '\0' && *end == '\0' && number >= 1025 && number <= 32767) {
        g.cb.Port = static_cast<int>(number); // used as it is (see the header)
    } else if (service_to_port(ServiceName, g.cb.Port) != 0) {
        return fail(call, "ServiceToPort", PRM_E_NO_SERVICE);
    }
    if (ReadSock == nullptr)
        return fail(call, "ReadSock", EINVAL);
    g.cb.ReadSock = open_udp_socket(g.cb.Port);
    if (g.cb.ReadSock < 0)
        return fail(call, "OpenUdpSocket", PRM_E_UDP_SOCKET);
    *ReadSock = g.cb.ReadSock;
    if (ICMPSock != nullptr) {
        g.cb.ICMPSock = open_icmp_socket();
        if (g.cb.ICMPSock < 0) {
            // The UDP socket was opened just before, so it is closed again and this failure leaves
            // no descriptor behind.
            close(g.cb.ReadSock);
            g.cb.ReadSock = -1;
            return fail(call, "OpenICMPSocket", PRM_E_ICMP_SOCKET);
        }
        *ICMPSock = g.cb.ICMPSock;
    }
    g.pacingBytes = g.pacingKB = 0;
    const char *pacing = getenv("PRM_DELAY_USEC_PER_KB_SEND");
    // An unset variable gives 0, and so does text that atoi cannot read as a number; 0 means no
    // pacing.
    g.pacingUsec = pacing != nullptr ? atoi(pacing) : 0;
    // Bit 4 says that the port and sockets are in place. It is set last, so a start that failed
    // part way leaves it clear and svc_init runs the whole base again. Bit 1 stands for the
    // numbered mode and bit 2 for the dynamic mode, as mode_of tests them.
    g.cb.ClusterMode |= 4;
    return 0;
}

namespace {

// The numbered nodes: the topology client, this node's number, security.
int numbered_init(PrmCallbackFn_t CallbackFn, const char *call)
{
    if (testRoutines != nullptr)
        hb = *testRoutines;
    else
        load_hb_client(hb);
    Hb_Node_Number me = -1;
    // The number starts at -1, so a routine that reports success without storing one is refused as
    // well. The upper bound keeps ThisNode within the numbered nodes.
    if (hb.get_my_node_number == nullptr || hb.get_my_node_number(&me) != Hb_Success || me < 0 || me >= kNumNodes)
        return fail(call, "hb_get_my_node_number", PRM_E_NO_LOCAL_NODE);
    g.cb.ThisNode = me;
    if (CallbackFn == nullptr)
        return fail(call, "CallbackFn", EINVAL);
    g.cb.CbFn[0] = CallbackFn;
    // A build without signing has no table here and skips this. With one, the security state is
    // read before the mode is marked ready, so it is known before the first send.
    if (kBuild.sec != nullptr) {
        kBuild.sec->start();
        kBuild.sec->refresh();
    }
    // Set only after every check has passed; in the dynamic build mode_of refuses numbered nodes
    // until then.
    g.cb.ClusterMode |= 1;
    return 0;
}

// Matches a completion record that the caller hands back with what the node's window holds now.
// The handle is compared because the window may have moved on to another message since the record
// was made, and an old record must not drop or resend that one. On a mismatch it returns null with
// the refusal in rc.
NodeCB *checked(const PrmResult_t &r, const char *call, int &rc)
{
    NodeCB *n = node_cb(r.Node);
    rc = 0;
    if (n == nullptr)
        rc = fail(call, "no such node", PRM_E_BAD_NODE);
    else if (n->Win.PrmMsg == nullptr)
        rc = fail(call, "SendWindow empty", PRM_E_WINDOW_EMPTY);
    else if (n->Win.PrmMsg->ApplHandle != r.ApplHandle)
        rc = fail(call, "not same ApplHandle", PRM_E_NO_SUCH_HANDLE);
    return rc == 0 ? n : nullptr;
}

// The mask covers the low 29 bits, so only the three top flag bits may be set: 0x80000000 passes
// and 0x80000001 is refused. Empty buffers are refused here too, which is how a PrmSendTo of
// length 0 ends with EINVAL.
int check_send(struct iovec *Iov, int IovCnt, unsigned Flags, const char *call)
{
    if (Iov == nullptr || IovCnt < 1 || IovCnt > kMaxIov || (Flags & 0x1FFFFFFFu) != 0)
        return fail(call, "invalid argument", EINVAL);
    for (int i = 0; i < IovCnt; ++i)
        if (Iov[i].iov_base == nullptr || Iov[i].iov_len == 0)
            return fail(call, "invalid iov argument", EINVAL);
    return 0;
}

// Builds the record but leaves UseCnt to the caller, who knows how many nodes will hold it. The
// caller's buffers go in from slot 1, so two buffers give a VecLen of 3. Just the pointers and
// lengths are copied, which is why the data must stay unchanged while the message lives.
Msg *make_msg(struct iovec *Iov, int IovCnt, int ApplHandle, unsigned Flags, int api)
{
    Msg *m = alloc_msg();
    if (m == nullptr)
        return nullptr;
    m->ApplHandle = ApplHandle;
    m->ApiUsed = api;
    m->VecLen = 1 + IovCnt;
    for (int i = 0; i < IovCnt; ++i)
        m->IoVec[1 + i] = Iov[i];
    // The out-of-band value is the NOACK and URGENT bits together (0xC0000000), so the masked
    // value is compared as a whole. Testing for any common bit would take a merely urgent message
    // as out-of-band.
    if ((Flags & PRM_FLAG_OOB) == PRM_FLAG_OOB)
        m->MsgTypeMask = kOOB;
    else if ((Flags & PRM_FLAG_OOB) == PRM_FLAG_NOACK)
        m->MsgTypeMask = kNoAck;
    m->HostDown = (Flags & PRM_FLAG_HOSTDOWN) != 0;
    return m;
}

// True for the URGENT bit alone; together with NOACK it would mean out-of-band, which never enters
// a queue.
bool urgent(unsigned Flags)
{
    return (Flags & PRM_FLAG_OOB) == PRM_FLAG_URGENT;
}

// Which mode serves a node argument; 0 or the refusal.
int mode_of(int node, const char *call)
{
    // The signing build has no modes to choose between, so the node lookup in the caller decides.
    if (!kBuild.dynamic)
        return 0;
    if (is_token(node) && (g.cb.ClusterMode & 2) == 0)
        return fail(call, "DRC mode not initialized", PRM_E_MODE);
    if (!is_token(node) && (g.cb.ClusterMode & 1) == 0)
        return fail(call, "SVC mode not initialized", PRM_E_MODE);
    return 0;
}

bool drc_up(const NodeCB *n)
{
    return drc_node_up(n);
}

} // namespace

void set_hb_client_for_tests(const HbClientRoutines *table)
{
    testRoutines = table;
}

// Each routine that the library calls through hb needs its line here; one added to the table but
// not here would stay null.
void load_hb_client(HbClientRoutines &t)
{
    t.get_my_node_number = hb_get_my_node_number;
    t.read_ip_route = hb_read_ip_route;
    t.get_errno = hb_get_errno;
    t.daemon_route_mcast = hb_daemon_route_mcast;
    t.read_route = hb_read_route;
    t.get_security_sequence = hb_get_security_sequence;
    t.get_security_infomation = hb_get_security_infomation;
    t.free_security_info_keys = hb_free_security_info_keys;
    t.get_adapter_number_by_node_number = hb_get_adapter_number_by_node_number;
    t.get_adapter_address_by_number = hb_get_adapter_address_by_number;
    t.get_adapter_number_by_address = hb_get_adapter_number_by_address;
}

// Opens the base only if the other mode has not done so already. In that case the service name and
// socket arguments are ignored and *ReadSock is not written.
int svc_init(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock, const char *call)
{
    if ((g.cb.ClusterMode & 4) == 0 && base_init(ServiceName, ReadSock, ICMPSock, call) != 0)
        return -1;
    return numbered_init(CallbackFn, call);
}

} // namespace prm

using namespace prm;

extern "C" {

int PrmInit(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock)
{
    // Clearing all the bits makes this call open new sockets every time, unlike svc_init, and a
    // dynamic mode set up earlier has to be initialised again.
    g.cb.ClusterMode = 0;
    if (base_init(ServiceName, ReadSock, ICMPSock, "PrmInit") != 0)
        return -1;
    return numbered_init(CallbackFn, "PrmInit");
}

// Each value is stored as soon as it passes its own check, so PrmSet(5, 0, 0, 1) returns -1 with
// the interval already changed to 5.
int PrmSet(int IntervalSecs, int Intervals, int TotalSecs, int SendWindow)
{
    if (IntervalSecs <= 0)
        return fail("PrmSet", "IntervalSecs", EINVAL);
    g.cb.IntervalSecs = IntervalSecs;
    if (Intervals <= 0)
        return fail("PrmSet", "Intervals", EINVAL);
    g.cb.Intervals = Intervals;
    if (TotalSecs < 0)
        return fail("PrmSet", "TotalSecs", EINVAL);
    g.cb.TotalSecs = TotalSecs;
    if (SendWindow < 0)
        return fail("PrmSet", "SendWindow", EINVAL);
    // The argument is checked but 1 is stored whatever it was, since a node's window has room for
    // a single message.
    g.cb.SendWindow = 1;
    return 0;
}

void PrmSetDelayFactor(int usec)
{
    HeldFirst held; // a paced send would pass the held acknowledgements
    g.pacingUsec = usec;
}

void PrmHoldAcks(int Hold)
{
    // The flag changes first, so by the time the held acknowledgements go out the hold is already
    // over.
    g.holdAcks = Hold != 0;
    if (!g.holdAcks)
        PrmSendHeldAcks();
}

void PrmSendHeldAcks(void)
{
    if (batch_holding())
        batch_flush();
}

int PrmSendMsg(int Node, struct iovec *Iov, int IovCnt, int ApplHandle, unsigned int Flags)
{
    HeldFirst held;
    dbgf(1, "PrmSendMsg: Called for Dest=%d ApplHandle = %08x, Flags = %08x\n", Node, ApplHandle, Flags);
    // Before the first initialisation there are no nodes to look up.
    if (g.nodes.empty())
        return fail("PrmSendMsg", "not initialised", EINVAL);
    if (check_send(Iov, IovCnt, Flags, "PrmSendMsg") != 0 || mode_of(Node, "PrmSendMsg") != 0)
        return -1;
    read_now();
    ++g.depthSend;
    // The destructor takes the depth count back on every return path. PrmDumpState prints these
    // counts.
    struct Leave {
        ~Leave() { --g.depthSend; }
    } leave;
    if (!is_token(Node) && Node == g.cb.ThisNode)
        return fail("PrmSendMsg", "to self", PRM_E_SELF);
    NodeCB *n = node_cb(Node);
    if (n == nullptr)
        return fail("PrmSendMsg", "no such node", PRM_E_BAD_NODE);
    if (n->drc != nullptr && !drc_up(n)) {
        dbgf(1, ".PrmSendMsg: DRC node is DOWN\n");
        PrmErrno = PRM_E_DRC_NODE_DOWN;
        return -1;
    }
    // Out-of-band messages are exempt because they use neither queue nor window. Refusing here
    // saves allocating a record; enq can still report a full queue below, and its code is passed
    // on unchanged.
    if ((Flags & PRM_FLAG_OOB) != PRM_FLAG_OOB && waiting(n) >= kMaxWaiting)
        return fail("PrmSendMsg", "queue full", PRM_E_QUEUE_FULL);
    Msg *m = make_msg(Iov, IovCnt, ApplHandle, Flags, 0);
    if (m == nullptr)
        return fail("PrmSendMsg", "PrmAllocMsg", PRM_E_NO_MEMORY);
    // UseCnt is the number of nodes holding the record. enq does not raise it, so the sender sets
    // it: 1 here, one more for each node in a multicast.
    m->UseCnt = 1;
    if (m->MsgTypeMask == kOOB) {
        xmit(kDATA, n, m);
        return 0;
    }
    // A refused record is in no queue, so it is freed here. Once queued it belongs to the engine
    // and must not be freed by this function.
    if (enq(n, m, urgent(Flags)) != 0) {
        dealloc_msg(m);
        return fail("PrmSendMsg", "EnqMsg", PrmErrno == PRM_E_QUEUE_FULL ? PRM_E_QUEUE_FULL : PRM_E_ENQUEUE);
    }
    dbgf(1, ".PrmSendMsg: Enqueued ApplHandle=%08x to Dest=%d\n", ApplHandle, Node);
    // Unlike the refusals above, a -1 from this point leaves the message queued and the caller's
    // buffers in use, so sending it again would queue it a second time.
    return kick(n) != 0 ? -1 : 0;
}

int PrmSendTo(int Node, void *Message, int Length, int ApplHandle, unsigned int Flags)
{
    // A negative length is replaced by 0 before the cast, which would otherwise turn it into a
    // huge unsigned size; it is then refused.
    iovec v = {Message, static_cast<size_t>(Length > 0 ? Length : 0)};
    if (Length < 0)
        return fail("PrmSendTo", "invalid iov argument", EINVAL);
    return PrmSendMsg(Node, &v, 1, ApplHandle, Flags);
}

// One record is shared by all the nodes. The first pass queues it everywhere without starting any
// transmission, so a refusal part way can be undone with nothing sent. Only when every node has
// accepted it does the last loop start the sends.
int PrmMcastMsg(int *Node, int NodeCnt, struct iovec *Iov, int IovCnt, int ApplHandle, unsigned int Flags)
{
    HeldFirst held;
    if (g.nodes.empty())
        return fail("PrmMcastMsg", "not initialised", EINVAL);
    if (check_send(Iov, IovCnt, Flags, "PrmMcastMsg") != 0)
        return -1;
    if (Node == nullptr || NodeCnt < 1)
        return fail("PrmMcastMsg", "Invalid Argument", EINVAL);
    read_now();
    ++g.depthMcast;
    struct Leave {
        ~Leave() { --g.depthMcast; }
    } leave;
    // The first entry decides the mode for the whole list. With {2, 0x10000001} the second entry
    // is a token while the first is not, and the call ends with PRM_E_MODE.
    const bool dynamic = is_token(Node[0]);
    if (mode_of(Node[0], "PrmMcastMsg") != 0)
        return -1;
    const bool isOob = (Flags & PRM_FLAG_OOB) == PRM_FLAG_OOB;
    if (dynamic && isOob)
        return fail("PrmMcastMsg", "OOB DRC msg", EINVAL);
    Msg *m = make_msg(Iov, IovCnt, ApplHandle, Flags, 1);
    if (m == nullptr)
        return fail("PrmMcastMsg", "PrmAllocMsg", PRM_E_NO_MEMORY);
    std::vector<NodeCB *> targets;
    int err = 0;
    for (int i = 0; i < NodeCnt && err == 0; ++i) {
        const int node = Node[i];
        if (is_token(node) != dynamic) {
            err = PRM_E_MODE;
            break;
        }
        if (!dynamic && node == g.cb.ThisNode) {
            err = PRM_E_SELF;
            break;
        }
        NodeCB *n = node_cb(node);
        if (n == nullptr) {
            err = PRM_E_BAD_NODE;
            break;
        }
        if (n->drc != nullptr && !drc_up(n)) {
            dbgf(1, ".PrmMcastMsg: DRC node is DOWN\n");
            err = PRM_E_DRC_NODE_DOWN;
            break;
        }
        if (!isOob && enq(n, m, urgent(Flags)) != 0) {
            err = PrmErrno == PRM_E_QUEUE_FULL ? PRM_E_QUEUE_FULL : PRM_E_ENQUEUE;
            break;
        }
        targets.push_back(n);
        m->UseCnt += 1;
    }
    // Undoes the first pass. If this host is node 1 and the list is {2, 3, 1}, the record is
    // queued for 2 and 3 when node 1 gives PRM_E_SELF, and both entries are taken out. A node
    // listed twice is in targets twice, so each visit removes one entry.
    if (err != 0) {
        for (NodeCB *n : targets)
            if (!isOob)
                for (auto it = n->PreTxQ.begin(); it != n->PreTxQ.end(); ++it)
                    if (it->pM == m) {
                        // The erase invalidates the iterator, so the scan has to stop here.
                        n->PreTxQ.erase(it);
                        break;
                    }
        m->UseCnt = 0;
        dealloc_msg(m);
        return fail("PrmMcastMsg", "node", err);
    }
    std::vector<bool> relayed(targets.size(), false);
    if (isOob) {
        // The nodes reached only through the daemons get one relayed copy.
        std::vector<int> list;
        for (size_t i = 0; i < targets.size(); ++i) {
            Hb_Source_Route r;
            uint16_t hops = 0;
            // Only this one error selects the relay. A node whose lookup fails for another reason
            // goes to xmit like the rest.
            if (hb.read_ip_route(static_cast<Hb_Node_Number>(targets[i]->Node), &r, &hops) != Hb_Success &&
                hb.get_errno() == HB_E_NOT_IP_ROUTE) {
                list.push_back(targets[i]->Node);
                relayed[i] = true;
            }
        }
        if (!list.empty()) {
            Hdr h = {};
            h.MsgType = kDATA | kOOB;
            h.SrcNode = static_cast<int16_t>(g.cb.ThisNode);
            // A single datagram serves several nodes, so it cannot name one of them.
            h.DestNode = kAnyNode;
            int length = kHdrSize;
            for (int i = 0; i < IovCnt; ++i)
                length += static_cast<int>(Iov[i].iov_len);
            // The length covers the header and the caller's buffers; the trailer is passed on
            // separately with its own length.
            h.Length = static_cast<int16_t>(length);
            for (size_t i = 0; i < targets.size(); ++i)
                if (relayed[i])
                    targets[i]->Count[0] += 1;
            uint8_t trailer[kMaxTrailer];
            int tlen = 0;
            bool sendit = true;
            if (kBuild.sec != nullptr) {
                kBuild.sec->refresh();
                if (kBuild.sec->secure()) {
                    // A negative result means there is no trailer to send: the relay is skipped,
                    // and the length goes back to 0 because wire_vector is still called with it.
                    tlen = kBuild.sec->seal(h, Iov, IovCnt, trailer);
                    sendit = tlen >= 0;
                    if (tlen < 0)
                        tlen = 0;
                }
            }
            Hdr wire;
            // Room for the header, the most buffers a caller may pass, and the trailer.
            iovec v[2 + kMaxIov];
            const int k = wire_vector(wire, h, Iov, IovCnt, trailer, tlen, v);
            batch_flush(); // what was gathered before leaves before the relay's copies
            if (sendit &&
                hb.daemon_route_mcast(v, k, relay_port(), list.data(), static_cast<int>(list.size())) != Hb_Success) {
                m->UseCnt = 0;
                dealloc_msg(m);
                return fail("PrmMcastMsg", "hb_daemon_route_mcast", PRM_E_DAEMON_ROUTING);
            }
            for (size_t i = 0; i < targets.size() && m->live; ++i)
                if (relayed[i]) {
                    // The record may be freed when its last use ends, so this is read before the
                    // call, and the loop is left without looking at m again.
                    const bool last = m->UseCnt == 1;
                    success_noack(targets[i], m, false);
                    if (last)
                        break;
                }
        }
    }
    // The copies go out together, one system call for all the nodes.
    batch_open();
    // Closes the batch on the early return below as well as at the end.
    struct Send {
        ~Send() { batch_close(); }
    } send;
    for (size_t i = 0; i < targets.size(); ++i) {
        if (isOob) {
            if (!relayed[i])
                xmit(kDATA, targets[i], m);
        } else if (kick(targets[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

int PrmMcastTo(int *Node, int NodeCnt, void *Message, int Length, int ApplHandle, unsigned int Flags)
{
    iovec v = {Message, static_cast<size_t>(Length > 0 ? Length : 0)};
    if (Length < 0)
        return fail("PrmMcastTo", "invalid iov argument", EINVAL);
    return PrmMcastMsg(Node, NodeCnt, &v, 1, ApplHandle, Flags);
}

struct timeval PrmNextTime(void)
{
    HeldFirst held;
    read_now();
    timeval out = {-1, -1};
    // Only the head is examined, so the work queue must stay ordered with the earliest deadline
    // first; PrmRetry relies on the same order to stop at the first node not yet due. With the
    // clock at 100.9 s and a deadline of 102.4 s the result is {1, 500000}. A deadline already
    // reached gives {0, 0}, so a negative value can only mean that nothing waits.
    if (g.workHead != nullptr) {
        const timeval &t = g.workHead->Win.NextTime;
        if (!timercmp(&t, &g.now, >))
            out = {0, 0};
        else
            timersub(&t, &g.now, &out);
        pr_time("PrmNextTime: TimeVal = %ld.%ld, Node = %d\n", static_cast<long>(out.tv_sec),
                static_cast<long>(out.tv_usec), g.workHead->Node);
    }
    return out;
}

int PrmRetry(void)
{
    HeldFirst held;
    read_now();
    int rc = 0;
    // Each node at most once per call: a step may put its node back on the queue.
    std::vector<NodeCB *> due;
    // The due nodes are collected before any is worked on, because kick can relink the queue that
    // this loop follows.
    for (NodeCB *n = g.workHead; n != nullptr && timercmp(&n->Win.NextTime, &g.now, <); n = n->wnext)
        due.push_back(n);
    // An earlier step may have taken a node off the queue or moved its deadline, so both are
    // checked again. One failure does not keep the remaining nodes from their turn.
    for (NodeCB *n : due)
        if (n->onWorkQ && time_due(n) && kick(n) != 0)
            rc = -1;
    return rc;
}

int PrmGiveUp(PrmResult_t PrmResult, int OneOrAll)
{
    HeldFirst held;
    dbgf(1, "PrmGiveUp: Called for ApplHandle = %08x, Node = %d\n", PrmResult.ApplHandle, PrmResult.Node);
    ++g.depthGiveUp;
    struct Leave {
        ~Leave() { --g.depthGiveUp; }
    } leave;
    read_now();
    int rc;
    NodeCB *n = checked(PrmResult, "PrmGiveUp", rc);
    if (n == nullptr)
        return rc;
    // Fetched before the window is emptied, since release_use still needs it.
    Msg *m = n->Win.PrmMsg;
    empty_window(n);
    release_use(m);
    if (OneOrAll != 0) {
        // A queued multicast may be held by other nodes too. If it waits at nodes 2 and 3, giving
        // up node 2 takes UseCnt from 2 to 1 without a report; giving up node 3 later brings it to
        // 0, and only then is it reported and freed.
        while (Msg *q = deq(n)) {
            q->UseCnt -= 1;
            if (q->UseCnt <= 0) {
                n->Count[5] += 1;
                // The result is filled in before the record is freed, because the callback runs
                // afterwards.
                const PrmResult_t r = {n->Node, q->ApplHandle, -1, PRM_E_GIVEUP_QUEUED, 0};
                dealloc_msg(q);
                report(n, r);
            }
        }
    }
    if (kBuild.sec != nullptr)
        kBuild.sec->refresh();
    after_abandon(n);
    // With OneOrAll zero the queue was left alone, and this lets its next message use the emptied
    // window.
    return kick(n) != 0 ? -1 : 0;
}

int PrmTryAgain(PrmResult_t PrmResult)
{
    HeldFirst held;
    dbgf(1, "PrmTryAgain: Called for ApplHandle = %08x, Node = %d\n", PrmResult.ApplHandle, PrmResult.Node);
    ++g.depthTryAgain;
    struct Leave {
        ~Leave() { --g.depthTryAgain; }
    } leave;
    read_now();
    int rc;
    NodeCB *n = checked(PrmResult, "PrmTryAgain", rc);
    if (n == nullptr)
        return rc;
    // The failed message never left the window, so a fresh retry count is all it needs before it
    // is sent again.
    n->Win.Retries = 0;
    if (kBuild.sec != nullptr)
        kBuild.sec->refresh();
    // Data can be resent only on an established connection; otherwise the handshake is repeated
    // first, with no message attached.
    if (n->St == InSync)
        rc = xmit(kDATA | kRexmit, n, n->Win.PrmMsg);
    else
        rc = xmit(kSYN | kRexmit, n, nullptr);
    return rc != 0 ? fail("PrmTryAgain", "REXMIT", PRM_E_INTERNAL) : 0;
}

int PrmPurge(int ApplHandle)
{
    HeldFirst held;
    read_now();
    // Every destination that can hold a message: the numbered nodes, then the dynamic
    // ones (whose messages the caller must withdraw before it removes them).
    std::vector<NodeCB *> all;
    all.reserve(g.nodes.size());
    for (NodeCB &n : g.nodes)
        all.push_back(&n);
    drc_nodes(all);
    bool found = false;
    // All the queues are cleared before any window is emptied. The kick below can move the next
    // queued message into the window, and that must not be another one with this handle.
    for (NodeCB *n : all)
        if (purge_from_q(n, ApplHandle))
            found = true;
    int rc = 0;
    for (NodeCB *n : all) {
        Msg *m = n->Win.PrmMsg;
        if (m == nullptr || m->ApplHandle != ApplHandle)
            continue;
        found = true;
        empty_window(n);
        release_use(m);
        after_abandon(n);
        dbgf(1, "PrmPurge: ApplHandle %d purged from SW on node %d\n", ApplHandle, n->Node);
        if (kick(n) != 0)
            rc = -1;
    }
    // A record no node holds any more (an out-of-band one in a callback, say).
    for (Msg *m = g.msgHead.next; m != &g.msgHead; m = m->next)
        if (m->ApplHandle == ApplHandle && m->UseCnt <= 0) {
            // The links of a freed record can no longer be followed, so the loop ends with the
            // first one found.
            dealloc_msg(m);
            found = true;
            break;
        }
    if (!found)
        return fail("PrmPurge", "no such message", PRM_E_NO_SUCH_MESSAGE);
    return rc;
}

// Counts entries per node rather than records, so a multicast still held by three nodes adds
// three.
int PrmWaiting(void)
{
    int count = 0;
    for (const NodeCB &n : g.nodes)
        count += waiting(&n);
    return count;
}

int PrmMessages(void)
{
    int sum = 0;
    // A list head whose links are still null ends the loop at once and gives 0.
    for (const Msg *m = g.msgHead.next; m != nullptr && m != &g.msgHead; m = m->next)
        sum += m->UseCnt;
    return sum;
}

int PrmDumpState(int Node)
{
    HeldFirst held;
    const NodeCB *n = node_cb(Node);
    if (n == nullptr)
        return fail("PrmDumpState", "no such node", EINVAL);
    const uint32_t addr = ntohl(n->Sinaddr.sin_addr.s_addr);
    printf("State variables for Node %d\n", Node);
    printf("... State       = %d\t\t... Messages sent   = %d\n", n->St, n->Count[0]);
    printf("... ConnNbr     = %d\t\t... Timeout 1       = %d\n", n->ConnNbr, n->Count[1]);
    printf("... SndNxt      = %d\t\t... Timeout 2       = %d\n", n->SndNxt, n->Count[2]);
    printf("... RcvNxt      = %d\t\t... Timeout 3       = %d\n", n->RcvNxt, n->Count[3]);
    printf("... SndUna      = %d\t\t... Timeout 4       = %d\n", n->SndUna, n->Count[4]);
    printf("... PresumedNxt = %d\t\t... Retry Limit     = %d\n", n->PresumedNxt, n->Count[5]);
    printf("... Unreachable = %d\t\t... Unreachable     = %d\n", n->Unreachable, n->Count[7]);
    printf("... Address     = %08x\t... Refused         = %d\n", addr, n->Count[6]);
    printf("... IPSrcRtLen  = %d\n", n->IPSrcRtLen);
    if (n->IPSrcRtLen > 4) {
        // The first four bytes are not printed; the rest is read as addresses of four bytes in
        // network order. A length of 12 prints the two at offsets 4 and 8. The copy avoids reading
        // a possibly unaligned integer out of the byte array.
        for (int i = 4; i + 4 <= n->IPSrcRtLen; i += 4) {
            uint32_t a;
            memcpy(&a, n->IPSrcRt + i, 4);
            printf("%08x ", ntohl(a));
        }
        printf("\n");
    }
    printf("+++ Error counts = %d %d %d %d %d %d %d\n", n->BadStateCnt, n->BadSeqCnt, n->BadConnCnt, n->BadDATACnt,
           n->BadDATAACKCnt, n->BadSYNCnt, n->BadSYNACKCnt);
    printf("+++ Depth counts = %d %d %d %d %d %d\n", g.depthKick, g.depthSend, g.depthMcast, g.depthGiveUp,
           g.depthTryAgain, g.depthXmit);
    printf("... Sec/Xmitted = %d\t... Sec/RecvGood     = %d\n", n->N_SecXmitted, n->N_SecRecvGood);
    printf("+++ SecRecvFailed = %d\n", g.cb.N_SecRecvFailed);
    if (g.pacingUsec > 0)
        printf("+++ Total delayed KB bytes=%d, delay/KB=%d uSec.\n", g.pacingKB, g.pacingUsec);
    // Beyond the fields above: the datagrams dropped before a node could be held to
    // them, and the port in both of its forms.
    printf("+++ Dropped short = %d, length = %d, source = %d, replay = %d\n", g.cb.DropShort, g.cb.DropLength,
           g.cb.DropSource, g.cb.DropReplay);
    printf("+++ ICMP reports with nothing in flight = %d\n", g.cb.DropICMP);
    printf("+++ Port = %d (UDP port %d)\n", g.cb.Port, ntohs(static_cast<uint16_t>(g.cb.Port)));
    // Output to a pipe or file is buffered, and the dump should appear when the call returns.
    fflush(stdout);
    return 0;
}

const char *PrmStrerror(int errorCode)
{
    // The index is the code minus 1000, so the order must follow the error enum: 1007 picks entry
    // 7, "No such PRM message". A new code needs its text at the matching place and a higher limit
    // below.
    static const char *const texts[] = {
        "Unknown PRM error",
        "PRM queue full",
        "PRM queue empty",
        "Local node not in configuration for PRM",
        "No PRM route to destination",
        "Bad PRM message",
        "Short PRM ICMP message",
        "No such PRM message",
        "No such PRM service",
        "Cannot send PRM message to self",
        "Cannot allocate PRM init data",
        "Cannot open PRM UDP socket",
        "Cannot open PRM ICMP socket",
        "Cannot allocate memory for PRM",
        "Cannot enqueue PRM message",
        "Destination node not in configuration for PRM",
        "Specified PRM handle does not exist",
        "PRM send window empty",
        "Bad PRM message seqence number receipt",
        "PRM time not set",
        "Unknown PRM state",
        "Daemon routing API returned error",
        "No Security service is available",
        "No key or keyfile exist",
        "PRM message might be corrupted or damaged",
        "PRM message is not secured but expected secure",
        "PRM message is secure but expected not-secure",
        "The received msg is too old",
        "PrmGiveUp() removes PrmPreTxQ msgs",
        "DRC node up",
        "DRC node down",
        "DRC node removed",
        "Cluster type not initialized",
        "There are no DRC nodes defined",
        "Heartbeat was not scheduled",
    };
    if (errorCode >= 0 && errorCode <= 999) {
        static thread_local char buf[128];
        // This form of strerror_r returns the text, which need not be in buf, so its result is
        // what must be handed on. The text may be overwritten by the next such call in the same
        // thread.
        return strerror_r(errorCode, buf, sizeof buf);
    }
    if (errorCode == PRM_E_INTERNAL)
        return "Internal PRM error";
    // The codes from 1029 to 1034 concern the dynamic mode, so the signing build answers them with
    // the unknown-error text. PRM_E_INTERNAL lies outside the table and is handled before this.
    const int last = kBuild.dynamic ? 1034 : 1028;
    if (errorCode < 1000 || errorCode > last)
        return texts[0];
    return texts[errorCode - 1000];
}

int PrmMaxTrailerSize(void)
{
    return kBuild.max_trailer;
}

int PrmSecStatus(long *keyversion)
{
    if (kBuild.sec == nullptr)
        return 0;
    // Refreshing first makes the version and the answer describe the current state rather than
    // that of the last send.
    kBuild.sec->refresh();
    if (keyversion != nullptr)
        *keyversion = kBuild.sec->key_version();
    return kBuild.sec->secure() ? 1 : 0;
}

} // extern "C"
