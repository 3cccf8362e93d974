/* The adapter health library: tells whether a local IPv4 adapter really works. It keeps
 * one record per interface name, samples the interface's receive and transmit counters
 * from "/proc/net/dev" into a 16-slot history, derives an interface state (istate) from
 * the interface flags and the receive activity, and, when an adapter is quiet,
 * stimulates traffic towards it with ICMP echo requests (from other local adapters of
 * the same network, to dedicated addresses of the configuration file, to its broadcast
 * address and to the caller's list of remote addresses) and samples again. The answer is
 * a public state (pstate): up, down or unknown. Only received traffic counts as life.
 *
 * Not thread-safe: one caller at a time, except nmDeleteStimRoutes and the two pure
 * helpers nmInCsum and nmParseEchoReply. Diagnostics go to the stream the caller gives
 * (none: silent). Linked statically into the network interface modules. */
#ifndef NETMON_H
#define NETMON_H

#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define NM_MAX_ALIASES 256
#define NM_HIST_SLOTS 16
#define NM_MAX_PING_FILE 32
/* Bit of a map value: the interface is not monitored itself but shares the network
 * number in the low bits, so it may stimulate the monitored one. */
#define NM_NET_SHARED 0x40000000

/* Results of nmAdapterGetStatus (the pstate values and the errors). */
#define NMSTATUS_UP 1
#define NMSTATUS_DOWN 0
#define NMSTATUS_UNKNOWN (-1)
#define NMSTATUS_NULL (-2)
#define NMSTATUS_ILLEGAL (-3)
#define NMSTATUS_NOSTATUS (-4)

/* istate values. */
#define NM_ISTATE_DOWN 0
#define NM_ISTATE_UP 1
#define NM_ISTATE_QUIET 2
#define NM_ISTATE_NEW (-2)

typedef struct adapterStats {
    uint32_t rx_bytes, rx_packets, rx_error, tx_bytes, tx_packets, tx_error;
} adapterStats;

/* One sample: the differences of the counters over one poll (the last four stay 0). */
typedef struct histDataEl {
    uint32_t txBytes, rxBytes, txFrames, rxFrames, txErrors, rxErrors, txIntrs, rxIntrs, rxMcast, rxBcast;
} histDataEl;

typedef struct adapterData {
    adapterStats now, last;
    histDataEl hist[NM_HIST_SLOTS];
} adapterData;

typedef struct nmStateTiming {
    int minActB4Up, maxQuietB4Down, maxQuietB4Stimulate;
} nmStateTiming;

typedef struct nmAdapterTag *nmAdapter;

typedef struct nmAdapterTag {
    int context;              /* library context when made */
    int supported;            /* the library gives a status for it */
    int monitored;            /* the adapter being watched (its samples are printed) */
    char interfaceName[64];   /* the name without an alias suffix */
    char deviceName[4095];    /* the name when supported, "<None>" when not */
    struct sockaddr_in protocolAddress;
    struct sockaddr_in broadcastAddress; /* zero unless IFF_BROADCAST */
    struct sockaddr_in destAddress;      /* zero unless IFF_POINTOPOINT */
    struct sockaddr_in aliasAddress[NM_MAX_ALIASES]; /* every address of the name */
    int nalias;
    int networkID;            /* map value without NM_NET_SHARED; -1 none */
    unsigned flags;           /* SIOCGIFFLAGS */
    unsigned flagMask, flagBits; /* (flags & mask) == (bits & mask) means up: IFF_UP */
    int type;
    int rawSocket;            /* raw ICMP socket bound to protocolAddress, -1 none */
    int nddSocket;            /* -1 */
    int pstate;               /* NMSTATUS_UP, _DOWN, _UNKNOWN, _NOSTATUS */
    int istate;               /* NM_ISTATE_* */
    int (*stimFunc)(nmAdapter);
    const nmStateTiming *timing;
    struct {
        int buflen;
        void *bufptr;
        int clearall;
    } query;
    nmAdapter next;
    adapterData data;
} nmAdapterTag;

/* The caller's error callback (kept, never called) and map function: the network
 * number of an interface address, NM_NET_SHARED set for an adapter that may stimulate
 * the monitored one, -1 for an interface the library leaves alone. */
typedef void (*nmErrFunc)(int code);
typedef int (*nmMapFunc)(struct sockaddr_in *address, char *ifname);

/* Remote addresses (network order) that a stimulation pings; the caller owns and fills
 * the array between calls. */
extern uint32_t *nm_ping_ip_list;
extern int nm_num_ping_ip;

/* Builds the adapter list. 0; -10 no UDP socket for the interface requests; -11 the
 * interface list failed; -7 a record could not be made (a raw socket needs privilege).
 * The first call keeps the three arguments for the life of the process. */
int nmInit(nmErrFunc err, nmMapFunc map, FILE *diag);
/* Frees every record and builds the list again (context + 1). Results as nmInit. */
int nmReconfigure(void);
/* Frees every record and closes its sockets (context + 1). */
void nmClose(void);
/* One sample of every supported record; 1 when the interface list changed since the
 * last call (names or addresses), else 0. */
int nmPoll(void);
/* The record that has the address (network order) among its aliases, or null. */
nmAdapter nmGetAdapterByPaddr(uint32_t address);
/* NMSTATUS_UP, _DOWN or _UNKNOWN after the flags and, for a quiet adapter, one
 * stimulation; NMSTATUS_NULL, _ILLEGAL or _NOSTATUS (unsupported). */
int nmAdapterGetStatus(nmAdapter a);
void nmChangeDiagFp(FILE *diag);
/* The Internet checksum of the bytes: 16-bit words in host order, an odd last byte
 * shifted left by 8, carries folded twice, complemented. */
uint16_t nmInCsum(const void *data, int length);
/* One diagnostics line "name:" and the text, flushed; the name "flushToDisk" also syncs
 * the file. Nothing without a stream. */
void diagf(const char *name, const char *format, ...) __attribute__((format(printf, 2, 3)));

/* The echo request of a stimulation or of a module's probe: type 8, code 0, id and seq
 * in host order, the text after the 8-byte header and zeros up to text length + 29
 * bytes, the checksum over those. Returns the length, or 0 when size is too small. */
int nmBuildEchoRequest(unsigned char *buffer, int size, uint16_t id, uint16_t seq, const char *text);
/* Reads a raw IPv4 packet as it arrives on an ICMP socket. 1 when the IP header (4 x
 * IHL bytes, at least 20) and 8 ICMP bytes fit length, the ICMP type is 0 (echo reply)
 * and its identifier is id; *source (network order) and *seq come back. Else 0. */
int nmParseEchoReply(const void *packet, int length, uint16_t id, uint32_t *source, uint16_t *seq);
/* Deletes every host route a stimulation has added and not yet removed. Any thread:
 * the end of the process calls it while the worker may be stimulating. */
void nmDeleteStimRoutes(void);

/* Accessors over the list. */
nmAdapter nmGetNextAdapter(nmAdapter a); /* null gives the first */
nmAdapter nmGetAdapterByBaddr(uint32_t address);
nmAdapter nmGetAdapterByName(const char *name);
nmAdapter nmGetAdapterByType(int type);
nmAdapter nmAdapterFind(int (*match)(nmAdapter, void *), void *data);
void nmDoAllAdapters(void (*fn)(nmAdapter, void *), void *data);
/* The addresses, refreshed first; null when that fails or the flag is missing. */
struct sockaddr_in *nmAdapterGetPaddr(nmAdapter a);
struct sockaddr_in *nmAdapterGetBaddr(nmAdapter a);
struct sockaddr_in *nmAdapterGetPeerAddr(nmAdapter a);
int nmAdapterGetType(nmAdapter a);      /* -2 for null, as the next three */
int nmAdapterGetNetwork(nmAdapter a);
int nmAdapterGetSupported(nmAdapter a);
int nmAdapterGetName(nmAdapter a, char *out, int size); /* 0, or -2 */
int nmAdapterCompType(nmAdapter a, nmAdapter b); /* same known network and type */
const char *nmAdapterIstateStr(int istate);
const char *nmAdapterPstateStr(int pstate);
void nmDiagDumpAdapterList(int number);

#ifdef __cplusplus
}
#endif

#endif
