/* The reliable messaging library: sequenced, acknowledged and retransmitted datagrams
 * between cluster nodes over one UDP port that every node binds.
 *
 * Two builds of one engine:
 *   librelmsg     the signing build (group services): peers are the topology
 *                 service's numbered nodes 0..2048; with the cluster's message security
 *                 on (read from the topology daemon through libtopoapi) every datagram
 *                 carries a signature trailer, and nothing unsigned is sent or taken.
 *   librelmsgdyn  the dynamic-node build (the resource daemon): numbered nodes as above
 *                 (no signing) and dynamic nodes that the caller adds by token, each
 *                 with its own addresses, heartbeated and watched by the library.
 *
 * Results: calls return 0 (PRM_SUCCESS) or -1 with the reason in PrmErrno, unless a
 * call says otherwise. Codes below 1000 are errno values; PrmStrerror names the rest.
 * Every outcome of a send arrives later through the completion callback given at
 * initialisation, called synchronously from inside a later library call (receive,
 * retry, ICMP, send, give-up); the callback must not call back into the library.
 *
 * Ownership: the caller's send buffers are not copied: they must stay unchanged until
 * the message's last completion (UseCnt 0), PrmGiveUp or PrmPurge. Receive buffers are
 * written only within the lengths the caller states.
 *
 * Threads: the library keeps one process-wide state and no lock; one thread at a time.
 *
 * Bounds: at most 65536 messages wait for one destination (in flight or queued); one
 * more is refused with 1001, which, as 1013 and 1014, is transient. A received datagram
 * that is shorter than a header, whose stated length differs from what arrived, that
 * does not fit the caller's buffers, or whose source is not one of the sending node's
 * configured addresses (or this host, the topology daemon's relay) is dropped, counted
 * and reported as -2.
 */
#ifndef ZT_PRM_H
#define ZT_PRM_H

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PRM_SUCCESS 0
#define PRM_NODATA (-2)  /* PrmRecvMsg: nothing for the caller */
#define PRM_BADSEC (-3)  /* PrmRecvMsg: refused by the signature check (code in PrmErrno) */
#define PRM_HBRECV (-5)  /* PrmRecvMsg (dynamic build): a heartbeat was handled */

/* Send flags (only the top three bits may be set) and the kind of data received. */
#define PRM_FLAG_OOB 0xC0000000u      /* out of band: at once, unsequenced, unacknowledged */
#define PRM_FLAG_NOACK 0x80000000u    /* sequenced, not acknowledged; completes once sent */
#define PRM_FLAG_URGENT 0x40000000u   /* ahead of ordinary messages, behind earlier urgent ones */
#define PRM_FLAG_HOSTDOWN 0x20000000u /* no route when its time comes: complete with 113 */

/* The library's own error numbers. */
enum {
    PRM_E_UNKNOWN = 1000,
    PRM_E_QUEUE_FULL = 1001,       /* 65536 messages wait for the destination already */
    PRM_E_QUEUE_EMPTY = 1002,
    PRM_E_NO_LOCAL_NODE = 1003,
    PRM_E_NO_ROUTE = 1004,
    PRM_E_BAD_MESSAGE = 1005,
    PRM_E_SHORT_ICMP = 1006,
    PRM_E_NO_SUCH_MESSAGE = 1007,
    PRM_E_NO_SERVICE = 1008,
    PRM_E_SELF = 1009,
    PRM_E_INIT_DATA = 1010,
    PRM_E_UDP_SOCKET = 1011,
    PRM_E_ICMP_SOCKET = 1012,
    PRM_E_NO_MEMORY = 1013,
    PRM_E_ENQUEUE = 1014,
    PRM_E_BAD_NODE = 1015,
    PRM_E_NO_SUCH_HANDLE = 1016,
    PRM_E_WINDOW_EMPTY = 1017,
    PRM_E_BAD_SEQUENCE = 1018,
    PRM_E_TIME_NOT_SET = 1019,
    PRM_E_BAD_STATE = 1020,
    PRM_E_DAEMON_ROUTING = 1021,
    PRM_E_NO_SECURITY = 1022,
    PRM_E_NO_KEY = 1023,
    PRM_E_CORRUPTED = 1024,        /* also: a signed datagram seen before (a replay) */
    PRM_E_NOT_SECURED = 1025,
    PRM_E_SECURED = 1026,
    PRM_E_TOO_OLD = 1027,
    PRM_E_GIVEUP_QUEUED = 1028,
    PRM_E_DRC_NODE_UP = 1029,
    PRM_E_DRC_NODE_DOWN = 1030,
    PRM_E_DRC_NODE_REMOVED = 1031,
    PRM_E_MODE = 1032,
    PRM_E_NO_DRC_NODES = 1033,
    PRM_E_HB_NOT_SCHEDULED = 1034,
    PRM_E_INTERNAL = 1099
};

/* The completion record, passed by value to the callback and back to PrmGiveUp and
 * PrmTryAgain (20 bytes). RC 0 success, -1 failure (Errno 113 unreachable, 110 timed
 * out, 111 refused, 1028 dropped from the queue by PrmGiveUp, 1031 its dynamic node
 * removed), -4 a dynamic-node event (Errno 1029 up, 1030 down, 1031 removed). UseCnt:
 * the nodes still holding the message; 0 when it is finished everywhere. Node is -1 in
 * the single record of an unacknowledged or out-of-band multicast; a dynamic node's
 * token for a dynamic node. */
typedef struct _PrmResult {
    int Node;
    int ApplHandle;
    int RC;
    int Errno;
    int UseCnt;
} PrmResult_t;

typedef void (*PrmCallbackFn_t)(PrmResult_t result);

/* The last error of a call. */
ZT_EXPORT extern int PrmErrno;

/* ---- Set-up ------------------------------------------------------------------------------
 * PrmInit: resets the library, takes this node's number from the topology service
 * (1003), the port of ServiceName (a number 1025..32767 is used as it is, without
 * conversion to network order, so "4893" binds UDP port 7443 on this host and every
 * node must use the same form; else the UDP service of that name, 1008), binds the UDP
 * socket on all addresses (1011) and, when ICMPSock is given, opens a raw ICMP socket
 * (1012); both are returned to the caller, who watches them. Security state is read
 * from the topology daemon. PRM_DELAY_USEC_PER_KB_SEND sets the send pacing, PRM_DBGLVL
 * the trace level. A second PrmInit starts afresh (the caller closes the old sockets). */
ZT_EXPORT int PrmInit(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock);
/* Seconds between transmissions (> 0), the retry limit (> 0; 2147483647: no limit),
 * and two values kept without effect (>= 0). The first bad value gives 22. */
ZT_EXPORT int PrmSet(int IntervalSecs, int Intervals, int TotalSecs, int SendWindow);
/* Pacing of sends: microseconds of pause per KB sent (0: none). */
ZT_EXPORT void PrmSetDelayFactor(int usec);
/* Held acknowledgements (signing build; PrmInit ends the hold). With Hold non-zero, the
 * acknowledgements that PrmRecvMsg makes of received data are not sent inside it: they
 * wait until the caller's next call that may send (a send or multicast, PrmRetry,
 * PrmNextTime, PrmGiveUp, PrmTryAgain, PrmPurge, PrmRecvICMP, PrmDumpState,
 * PrmSetDelayFactor), which sends them first, in one system call with its own datagrams,
 * or until PrmSendHeldAcks. A caller that holds them calls PrmSendHeldAcks at the end of
 * each pass over its input, before it waits: the sender retransmits what stays
 * unacknowledged. The datagrams and their order are those sent without the hold. Hold 0
 * sends what is held and ends the hold. Not while sends are paced: then each goes at
 * once. */
ZT_EXPORT void PrmHoldAcks(int Hold);
ZT_EXPORT void PrmSendHeldAcks(void);

/* ---- Sending -----------------------------------------------------------------------------
 * One message (1 to 4 buffers, none empty) to a node: out-of-band ones go at once; the
 * others wait in the node's queue (1001 when 65536 wait already) for the send window of
 * one message. 1009 to this node, 1015 for no such node, 22 for bad arguments; a failed
 * protocol step leaves the message queued and returns -1. */
ZT_EXPORT int PrmSendTo(int Node, void *Message, int Length, int ApplHandle, unsigned int Flags);
ZT_EXPORT int PrmSendMsg(int Node, struct iovec *Iov, int IovCnt, int ApplHandle, unsigned int Flags);
/* The same message to every listed node; on a refusal at any node it is withdrawn from
 * all of them. Acknowledged: a completion per node. Unacknowledged and out-of-band: one
 * record (Node -1, UseCnt 0). */
ZT_EXPORT int PrmMcastTo(int *Node, int NodeCnt, void *Message, int Length, int ApplHandle, unsigned int Flags);
ZT_EXPORT int PrmMcastMsg(int *Node, int NodeCnt, struct iovec *Iov, int IovCnt, int ApplHandle, unsigned int Flags);

/* ---- Receiving ---------------------------------------------------------------------------
 * Reads one datagram from the read socket into the caller's buffers (1 to 4): 0 with
 * *Node, *Length (the data bytes) and *Flags (0, PRM_FLAG_NOACK or PRM_FLAG_OOB) when
 * data are delivered; -2 when there is nothing for the caller (a protocol message, a
 * duplicate, a dropped datagram; also for EAGAIN and ECONNREFUSED); -3 when the
 * signature check refused it (PrmErrno 1023, 1024, 1025, 1027, or 1026 in the dynamic
 * build); -5 (dynamic build) when a heartbeat was handled; -1 on other errors. Data of
 * a dynamic node end with its 32-byte trailer, counted in *Length: give 32 bytes more. */
ZT_EXPORT int PrmRecvFrom(int *Node, void *Message, int *Length, unsigned int *Flags);
ZT_EXPORT int PrmRecvMsg(int *Node, struct iovec *Iov, int IovCnt, int *Length, unsigned int *Flags);
/* Reads one ICMP message: a port unreachable that quotes one of our datagrams to a
 * node, sent by that node's address, completes the node's in-flight message with 111;
 * with none in flight it is counted and dropped. 1006 for a datagram too short for its
 * headers. */
ZT_EXPORT int PrmRecvICMP(void);

/* ---- Time --------------------------------------------------------------------------------
 * PrmNextTime: how long until PrmRetry is due ({0, 0}: now; {-1, -1}: nothing waits).
 * PrmRetry: runs the due retransmissions and time-outs. */
ZT_EXPORT struct timeval PrmNextTime(void);
ZT_EXPORT int PrmRetry(void);

/* ---- Failed messages ---------------------------------------------------------------------
 * A failed message (113, 110, 111) stays in its node's window until one of these.
 * PrmGiveUp drops it (no completion) and, with OneOrAll non-zero, every queued message
 * of the node (each finished one reported with 1028); PrmTryAgain sends it again with a
 * fresh retry count. 1015, 1017 (window empty), 1016 (another handle). */
ZT_EXPORT int PrmGiveUp(PrmResult_t PrmResult, int OneOrAll);
ZT_EXPORT int PrmTryAgain(PrmResult_t PrmResult);
/* Withdraws every message with the handle, without completions; 1007 when none. */
ZT_EXPORT int PrmPurge(int ApplHandle);

/* ---- State -------------------------------------------------------------------------------- */
ZT_EXPORT int PrmWaiting(void);  /* messages of numbered nodes not completed yet */
ZT_EXPORT int PrmMessages(void); /* the sum of UseCnt over the live messages */
/* Prints the node's connection state, counters and the port to standard output (no key
 * material); 22 for no such node. */
ZT_EXPORT int PrmDumpState(int Node);
ZT_EXPORT const char *PrmStrerror(int errorCode); /* never null */
ZT_EXPORT int PrmMaxTrailerSize(void);              /* 140 signing build, 32 dynamic */
/* Refreshes the keys; 1 (secure) or 0; the current key's version into *keyversion when
 * given (signing build; the dynamic build returns 0 and leaves it). */
ZT_EXPORT int PrmSecStatus(long *keyversion);

/* ---- Debug output (signing build) ---------------------------------------------------------
 * Trace lines go to standard error at the level PRM_DBGLVL sets; PrmStartDebug also
 * copies them to the stream and prints the timer and ICMP classes there at any level. */
ZT_EXPORT void PrmStartDebug(FILE *stream);
ZT_EXPORT void PrmStopDebug(void);

/* ---- Dynamic-node mode (librelmsgdyn) ------------------------------------------------------
 * Tokens: 0x10000000 | index names a managed node, 0x20000000 | index a management
 * server; other node arguments are numbered nodes. Events arrive through the dynamic
 * callback: RC -4, Errno 1029 up, 1030 down (the handle and count of the message in
 * flight, else 0), 1031 removed. Heartbeats: call PrmDRCNextHBTime, and
 * PrmDRCRedriveHB once the interval it returns has passed. */
typedef int PrmDRCNodeToken_t;
typedef uint64_t PrmDRCNodeID_t;
typedef uint16_t PrmDRCUserToken_t;
/* The caller's lookup of a node id: 0 and the token for a known id. */
typedef int (*PrmDRCGetNodeTokenCB_t)(PrmDRCNodeID_t *pNodeID, PrmDRCNodeToken_t *pToken);

#define PRM_DRC_MN_BIT 0x10000000
#define PRM_DRC_MS_BIT 0x20000000

typedef struct _PrmHBTuning {
    uint16_t HBGroupSize;
    uint16_t HBTimeOut;
    uint16_t HBRetries;
    uint16_t HBMinIPRetries;
} PrmHBTuning_t;

ZT_EXPORT void PrmTraceOn(int level);
ZT_EXPORT void PrmTraceOff(void);
/* Numbered-node mode on its own (as PrmInit) and the dynamic-node mode; the second to
 * come shares the first's sockets and ignores its socket arguments. 22 when called
 * twice or without a callback, 1032 no topology service, 1003 no node number. */
ZT_EXPORT int PrmSVCInit(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock);
ZT_EXPORT int PrmDRCInit(const char *ServiceName, PrmCallbackFn_t CallbackFn, int *ReadSock, int *ICMPSock,
                         PrmDRCNodeID_t *pNodeID, PrmDRCGetNodeTokenCB_t GetTokenFn, PrmDRCUserToken_t ClientToken);
/* Adds a dynamic node (the token's role and index, its id, which GetTokenFn must map to
 * the token, and its addresses: at most 16 are kept). keyToken is not used. */
ZT_EXPORT int PrmDRCAddNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t *pNodeID, void *keyToken, struct in_addr *pIPAddr,
                            int NumAddrs);
/* Removes it; its messages complete with RC -1, Errno 1031, then the 1031 event. */
ZT_EXPORT int PrmDRCRemNode(PrmDRCNodeToken_t token, PrmDRCNodeID_t *pNodeID);
ZT_EXPORT int PrmDRCAddIPAddr(PrmDRCNodeToken_t token, struct in_addr *pIPAddr);
ZT_EXPORT int PrmDRCRemIPAddr(PrmDRCNodeToken_t token, struct in_addr *pIPAddr);
ZT_EXPORT int PrmDRCGetRemoteToken(PrmDRCNodeToken_t token, PrmDRCUserToken_t *pToken);
/* The caller says a node reported down is back: heartbeats resume its session. */
ZT_EXPORT int PrmDRCNodeRecovered(PrmDRCNodeToken_t token);
/* Kept for callers: the tuning stays 64, 120, 8, 3 whatever is passed. */
ZT_EXPORT int PrmDRCTuneHeartbeat(PrmHBTuning_t *pHbParms);
ZT_EXPORT struct timeval PrmDRCNextHBTime(void);
/* One heartbeat round; 1034 when not scheduled by PrmDRCNextHBTime or not due yet. */
ZT_EXPORT int PrmDRCRedriveHB(void);
ZT_EXPORT int PrmDRCCountNodes(int *pNumMS, int *pNumMN);

#ifdef __cplusplus
}
#endif

#endif /* ZT_PRM_H */
