// The engine's process-wide state: the control block, the node table of the numbered
// nodes (0..2048), the message records and queues, the work queue of nodes waiting for a
// retransmission time, the topology client routines it calls and what one build adds
// (signing, or the dynamic nodes). Not exported; one thread at a time.
#ifndef PRM_INTERNAL_H
#define PRM_INTERNAL_H

#include <netinet/in.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <cstdint>
#include <deque>
#include <unordered_set>
#include <vector>

#include <prm.h>
#include <topoapi.h>

#include "prm_wire.h"

namespace prm {

constexpr int kNumNodes = 2049;
// Messages in flight or queued for one destination. Only a small record each (the
// buffers are the caller's): the name server's requests for thousands of new groups at
// once wait here behind the one message in flight, and one refused is lost to its sender.
constexpr int kMaxWaiting = 65536;
constexpr int kMaxIov = 4;          // caller's buffers per message
constexpr int kForever = 2147483647;
constexpr int kAgeWindow = 120;     // seconds a signed datagram may be off our clock

enum State { NotInSync = 0, SYNSent = 1, InSync = 2 };

// One outgoing message while any node still holds it. IoVec[0] is the header slot,
// 1..VecLen-1 the caller's buffers (not copied).
struct Msg {
    Msg *next = nullptr, *prev = nullptr;
    bool live = false;
    int ApplHandle = 0;
    int ApiUsed = 0; // 0 point to point, 1 multicast
    int UseCnt = 0;
    int HostDown = 0;
    uint16_t MsgTypeMask = 0;
    int VecLen = 0;
    iovec IoVec[1 + kMaxIov] = {};
};

struct QItem {
    bool Expedited;
    Msg *pM;
};

struct SendWindow {
    int MaxCount = 1;
    int Count = 0;
    int Retries = 0;
    timeval NextTime = {0, 0};
    Msg *PrmMsg = nullptr;
};

// Recently seen signatures of one node's unsequenced datagrams, for the replay check.
struct ReplayCache {
    std::deque<std::pair<uint64_t, int64_t>> order; // digest, time seen
    std::unordered_set<uint64_t> seen;
};

struct DrcNode;

struct NodeCB {
    // work queue links
    NodeCB *wnext = nullptr, *wprev = nullptr;
    bool onWorkQ = false;
    int Node = 0;
    State St = NotInSync;
    int ConnNbr = 0;
    uint16_t SndNxt = 0, RcvNxt = 0, SndUna = 0, PresumedNxt = 0;
    int Unreachable = 0;
    sockaddr_in Sinaddr = {};
    int IPSrcRtLen = 0;
    uint8_t IPSrcRt[48] = {};
    int Count[8] = {};
    std::deque<QItem> PreTxQ;
    SendWindow Win;
    int N_SecXmitted = 0, N_SecRecvGood = 0;
    int BadStateCnt = 0, BadSeqCnt = 0, BadConnCnt = 0, BadDATACnt = 0, BadDATAACKCnt = 0, BadSYNCnt = 0,
        BadSYNACKCnt = 0;
    ReplayCache replay;
    DrcNode *drc = nullptr; // the dynamic node this block belongs to, if any
};

// The topology client routines the engine calls (the first seven in their documented
// order, then the configuration lookups of the sender check). Tests install their own.
struct HbClientRoutines {
    Hb_Rc (*get_my_node_number)(Hb_Node_Number *);
    Hb_Rc (*read_ip_route)(Hb_Node_Number, Hb_Source_Route *, uint16_t *);
    int (*get_errno)(void);
    Hb_Rc (*daemon_route_mcast)(const struct iovec *, int, int, int *, int);
    Hb_Rc (*read_route)(Hb_Node_Number, Hb_Source_Route *, uint16_t *);
    Hb_Rc (*get_security_sequence)(Hb_Sequence_Number *);
    Hb_Rc (*get_security_infomation)(Hb_Security_Status *, Hb_Security_Status *, Hb_Key_Cache *);
    Hb_Rc (*free_security_info_keys)(Hb_Security_Status *, Hb_Security_Status *, Hb_Key_Cache *);
    Hb_Rc (*get_adapter_number_by_node_number)(Hb_Node_Number, int, Hb_Adapter_Number *);
    Hb_Rc (*get_adapter_address_by_number)(Hb_Adapter_Number, Hb_IP_address *);
    Hb_Rc (*get_adapter_number_by_address)(Hb_IP_address, Hb_Adapter_Number *);
};
// The library's own (libtopoapi), and the override a test installs before PrmInit.
void load_hb_client(HbClientRoutines &table);
void set_hb_client_for_tests(const HbClientRoutines *table);
extern HbClientRoutines hb;

// What one build adds: the signing routines (librelmsg) or nothing (librelmsgdyn, whose
// dynamic nodes are always compiled in but reachable only through its exports).
struct SecOps {
    void (*start)();
    void (*end)();
    int (*refresh)();                  // 0, or 1022 (old keys kept)
    bool (*secure)();
    long (*key_version)();
    // Seals the message: fills trailer (140 bytes) and returns its size, or -1.
    int (*seal)(Hdr &h, const iovec *data, int count, uint8_t *trailer);
    // Checks and strips a received trailer; 0 or the refusal code.
    int (*unseal)(Hdr &h, const iovec *iov, int iovcnt, int received, uint64_t *digest);
};
struct Build {
    bool dynamic;          // the dynamic-node build
    const SecOps *sec;     // null without signing
    int max_trailer;
};
extern const Build kBuild;

struct Cb {
    int ThisNode = -1;
    int NumNodes = kNumNodes;
    int Port = 0;
    PrmCallbackFn_t CbFn[2] = {nullptr, nullptr}; // numbered nodes, dynamic nodes
    int ReadSock = -1;
    int ICMPSock = -1;
    int IntervalSecs = 1, Intervals = 4, TotalSecs = 0, SendWindow = 1;
    int N_SecRecvFailed = 0;
    // datagrams dropped before any node could be held to them
    int DropShort = 0, DropLength = 0, DropSource = 0, DropReplay = 0;
    int DropICMP = 0; // port-unreachable reports for a node with nothing in flight
    int ClusterMode = 0; // 1 numbered nodes, 2 dynamic nodes, 4 base
};

struct Globals {
    Cb cb;
    std::vector<NodeCB> nodes; // 0..2048
    Msg msgHead;               // sentinel of the live message list
    NodeCB *workHead = nullptr, *workTail = nullptr;
    timeval now = {0, 0};
    int prevSrcRtLen = 0;
    int pacingUsec = 0, pacingBytes = 0, pacingKB = 0;
    bool holdAcks = false; // PrmHoldAcks: a receive's acknowledgements wait for the next send
    int lastSendErrno = 0;
    int depthKick = 0, depthSend = 0, depthMcast = 0, depthGiveUp = 0, depthTryAgain = 0, depthXmit = 0;
    std::vector<uint32_t> localAddrs; // this host's IPv4 addresses (network order)
    int64_t localAddrsTime = -1;
    // The lines of datagrams dropped as from no node, per source address: the last one's
    // monotonic second and the drops since that were not logged.
    struct DropLine {
        uint32_t addr;
        int64_t at;
        int leftOut;
    };
    std::vector<DropLine> dropLines;
};
extern Globals g;

// ---- time, tracing
void read_now();
int64_t now_seconds();
void dbgf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void dbgf_notime(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void pr_icmp(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void pr_time(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void pr_xmit(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
int fail(const char *call, const char *what, int code); // traces, sets PrmErrno, -1

// ---- storage
int init_data();
NodeCB *node_cb(int node);        // numbered node, or a dynamic node's token
Msg *alloc_msg();
void dealloc_msg(Msg *m);
void release_use(Msg *m);          // UseCnt -= 1, freed at 0
void put_on_workq(NodeCB *n);
void remove_from_workq(NodeCB *n);
void clear_time(NodeCB *n);
void set_time(NodeCB *n);
int enq(NodeCB *n, Msg *m, bool urgent);
Msg *deq(NodeCB *n);
bool purge_from_q(NodeCB *n, int handle); // first element with the handle
int waiting(const NodeCB *n);              // in flight + queued
int open_udp_socket(int port);
int open_icmp_socket();
int service_to_port(const char *name, int &port);
// The library's UDP port as daemon routing takes it: the number itself, in host order
// (the relay converts it to network order), whichever form the service was named in.
inline int relay_port()
{
    return ntohs(static_cast<uint16_t>(g.cb.Port));
}
bool is_local_address(uint32_t addr);
bool is_configured_address(int node, uint32_t addr);
// Whether a datagram from addr:port (both in network order) speaks for node: from one of
// its configured adapters at this library's port (the one its daemon binds there); from
// this host only through the topology daemon's relay (a port only root binds) or from
// this library's own port for this node; from another node's adapter only as the relay's
// last hop, for a node we do not reach directly.
bool speaks_for(int node, uint32_t addr, uint16_t port);
bool time_due(const NodeCB *n);

// ---- engine
int xmit(int type, NodeCB *n, Msg *slot);
int kick(NodeCB *n);
int kick_node(int node);
void complete(NodeCB *n, Msg *m, int rc, int err, bool keep);
void success(NodeCB *n);
void success_noack(NodeCB *n, Msg *m, bool unreach);
void timed_out(NodeCB *n);
void unreach(NodeCB *n);
void port_unreach(NodeCB *n);
void report(NodeCB *n, PrmResult_t r);
void empty_window(NodeCB *n);
void after_abandon(NodeCB *n);
// The datagram's gather vector: the encoded header (into wire), the data, the trailer.
int wire_vector(Hdr &wire, const Hdr &h, const iovec *data, int count, const uint8_t *trailer, int tlen, iovec *v);
int send_direct(NodeCB *n, const Hdr &h, const iovec *data, int count, const uint8_t *trailer, int tlen);
// A batch of direct sends (nested: the outermost close sends): while open, the datagrams
// are gathered and sent in one sendmmsg at its close (or at a flush: a change of the
// socket's route, a message about to be freed, a full batch). Not while pacing.
void batch_open();
void batch_close();
void batch_flush();
// Held acknowledgements (PrmHoldAcks): the outermost close of a receive's batch that
// gathered only acknowledgements leaves them gathered (batch_hold) instead of sending
// them; they are sent first by the next call that sends, joined by its own datagrams.
void batch_hold();
bool batch_holding();    // acknowledgements wait outside any call
bool batch_only_acks();  // what the open batch gathered is acknowledgements alone
void batch_drop();       // a new start: what was gathered is for the old socket
// The guard of every call that may send: held acknowledgements go first, in one system
// call with what the call sends.
struct HeldFirst {
    bool open;
    HeldFirst() : open(batch_holding())
    {
        if (open)
            batch_open();
    }
    ~HeldFirst()
    {
        if (open)
            batch_close();
    }
    HeldFirst(const HeldFirst &) = delete;
    HeldFirst &operator=(const HeldFirst &) = delete;
};
// The receive path behind recvmsg: datagram in iov (header first), n bytes received.
int receive(int *Node, iovec *iov, int iovcnt, int n, uint32_t src, uint16_t sport, int capacity, int *Length,
            unsigned *Flags);

// The ICMP reader behind recv: one raw IPv4 datagram of n bytes.
int icmp_report(const uint8_t *buf, int n);

// ---- byte order and decoding (shared with the fuzz target)
uint16_t swap16(uint16_t v);
uint32_t swap32(uint32_t v);
uint64_t swap64(uint64_t v);
void decode_header(Hdr &h, bool &foreign);
void encode_header(Hdr &wire, const Hdr &h);
// Copies len bytes at logical offset off of the gathered datagram; false past its end.
bool gather(const iovec *iov, int iovcnt, int off, void *out, int len);
uint64_t digest(const void *p, size_t len);

// ---- dynamic nodes
bool is_token(int node);
NodeCB *drc_cb(int token);
void drc_nodes(std::vector<NodeCB *> &out); // appends every dynamic node's block
int drc_xmit_address(NodeCB *n, bool retry, sockaddr_in &to);
void drc_fill_trailer(NodeCB *n, DrcTrailer &t, int type);
void drc_after_xmit(NodeCB *n, int type);
// 0 to go on, else the receive result (-1, -2, -3, -5); may set *Node.
int drc_receive(Hdr &h, bool foreign, const iovec *iov, int iovcnt, uint32_t src, NodeCB *&n, bool &drop);
bool drc_yields(NodeCB *n);
void drc_after_receive(NodeCB *n, int type);
void drc_reset();
bool drc_node_up(const NodeCB *n);
int svc_init(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock, const char *call);
int base_init(const char *ServiceName, int *ReadSock, int *ICMPSock, const char *call);

} // namespace prm

#endif
