/* The service controller's packets: every request to the master, every packet the
 * master hands a subsystem and every reply, as they travel on the local sockets, UDP,
 * TCP (behind a frame header) and message queues.
 *
 * Integers are in the sending host's byte order on every transport; character fields
 * are fixed-size and NUL-padded (a 30-byte name holds 29 characters and its NUL; only
 * a group name behind its 0x01 byte may fill all 30, so readers bound every name by
 * its field size). A packet is built in a zeroed buffer, so unused bytes are zero.
 * Layouts are pinned by the assertions at the end; the sizes are those of the wire. */
#ifndef SVCPKT_H
#define SVCPKT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Limits. */
#define SVCPKTMAX 8192       /* largest packet a subsystem may send back */
#define SVC_REQMAX 2000      /* request data handed to a subsystem */
#define SVC_PARMMAX 4804     /* the arguments and environment field of a start */
#define SVC_STRTTEXTMAX 4803 /* arguments plus environment of a start */
#define SVC_ARGMAX 2400      /* arguments, or environment, of a start */
#define SVC_NAMESZ 30        /* every name field */
#define SVC_STATMAX 80       /* status entries in one packet */

/* Name field conventions of demnreq.subsysname. */
#define SVC_GROUP_PREFIX '\001' /* followed by the group name */
#define SVC_ALL_NAME '\002'     /* all subsystems */

#define SVC_VERSION 1
#define SVC_EXTENDED 0x4000 /* action bit of an extended request */
#define SVC_SUBSYS_OBJ 17   /* subreq.object: the subsystem itself */

/* Request codes (demnreq.action, without SVC_EXTENDED). */
enum svc_action {
    START = 0,
    STOP = 1,
    STATUS = 2,
    REQUEST = 3,
    START_AND_REQUEST = 4,
    CHILD_DIED = 6,
    ADD_SUBSYS = 10,
    DELETE_SUBSYS = 11,
    OPEN_UDP = 12,
    CLOSE_UDP = 13,
    OPEN_TCP = 14,
    CLOSE_TCP = 15
};

/* Continuation codes (svchdr.cont) and the typerequest values of the reply loops;
 * SVC_END_ALT (4) ends a reply like END. */
enum svc_cont { END = 0, CONTINUED = 1, STATUS_CONTINUED = 2, NEWREQUEST = 3, SVC_END_ALT = 4 };

/* Stop types (stopstat.parm1). */
enum svc_stoptype { NORMAL = 0, FORCED = 1, CANCEL = 2 };

/* subreq.action codes a subsystem serves (subserver start 0 by this system's commands). */
enum svc_subaction {
    SVC_SUB_START = 0,
    SVC_SUB_STOP = 1,
    SVC_SUB_STATUS = 2,
    SVC_SUB_TRACE = 4,
    SVC_SUB_REFRESH = 5,
    SVC_SUB_CONFIG = 6
};

/* State codes of status entries (statcode.status); svcstattxt gives their texts. */
enum svc_state {
    SVC_ST_ACTIVE = 1,
    SVC_ST_INACTIVE = 2,
    SVC_ST_STOPPING = 3,
    SVC_ST_WARNED = 5,
    SVC_ST_STARTING = 6,
    SVC_ST_INOPERATIVE = 11
};

/* demnreq (40): the header of every request to the master. */
struct demnreq {
    int16_t action;                /* 0: request code, SVC_EXTENDED for extended */
    int16_t dversion;              /* 2: always 1 */
    int32_t pid;                   /* 4: the addressed instance, or 0 */
    char subsysname[SVC_NAMESZ];   /* 8: name, 0x01 + group, or 0x02 */
    char pad[2];                   /* 38 */
};

/* svcextreq (1342): user name and password of an extended request, and extra data. */
struct svcextreq {
    char xuname[SVC_NAMESZ];       /* 0 */
    char xupass[SVC_NAMESZ];       /* 30 */
    int16_t xlen;                  /* 60: bytes of xdata in use */
    char xdata[1280];              /* 62 */
};

/* start (4852): START; only 46 + parmlen + envlen bytes are sent. */
struct start {
    struct demnreq demnreq;        /* 0 */
    int16_t envlen;                /* 40 */
    int16_t parmlen;               /* 42 */
    int16_t rstrt;                 /* 44: 1 = start once whatever the definition says */
    char parm[SVC_PARMMAX];        /* 46: the arguments, then the environment */
};

/* startx (6192): extended START; 1388 + parmlen + envlen bytes are sent. */
struct startx {
    struct demnreq demnreq;        /* 0 */
    int16_t envlen;                /* 40 */
    int16_t parmlen;               /* 42 */
    int16_t rstrt;                 /* 44 */
    struct svcextreq extreq;       /* 46 */
    char parm[SVC_PARMMAX];        /* 1388 */
};

/* stopstat (44) and stopstatx (1388): STOP and STATUS. */
struct stopstat {
    struct demnreq demnreq;        /* 0 */
    int16_t parm1;                 /* 40: stop type; status 0 */
    int16_t parm2;                 /* 42: status: the requester's reply buffer length */
};

struct stopstatx {
    struct demnreq demnreq;        /* 0 */
    int16_t parm1;                 /* 40 */
    int16_t parm2;                 /* 42 */
    struct svcextreq extreq;       /* 44 */
};

/* sndreq (2044): REQUEST and START_AND_REQUEST; 44 + reqlen bytes are sent. */
struct sndreq {
    struct demnreq demnreq;        /* 0 */
    int16_t replen;                /* 40: the requester's reply buffer length */
    int16_t reqlen;                /* 42: at most SVC_REQMAX */
    char req[SVC_REQMAX];          /* 44: a subreq or subxreq and request text */
};

/* hvn (48): CHILD_DIED. */
struct hvn {
    struct demnreq demnreq;        /* 0 */
    int32_t svrpid;                /* 40: the process that ended */
    int32_t stat;                  /* 44: its wait status */
};

/* svchdr (118): the return header in front of every packet between master and
 * subsystem. retaddr holds a local address (family 1, path) or an IPv4 address
 * (family 2, port, address) laid out as the system's sockaddr_un / sockaddr_in. */
struct svchdr {
    unsigned char retaddr[110];    /* 0 */
    unsigned char pad[4];          /* 110 */
    int16_t dversion;              /* 114 */
    int16_t cont;                  /* 116 */
};

/* subreq (38): a request as the subsystem sees it. */
struct subreq {
    int16_t object;                /* 0: SVC_SUBSYS_OBJ, or a subserver code */
    int16_t action;                /* 2 */
    int16_t parm1;                 /* 4 */
    int16_t parm2;                 /* 6 */
    char objname[SVC_NAMESZ];      /* 8 */
};

/* subxreq (1380): an extended subsystem request. */
struct subxreq {
    struct subreq subreq;          /* 0 */
    struct svcextreq extreq;       /* 38 */
};

/* svcreq (156) and svcxreq (1498): what the master sends a subsystem. */
struct svcreq {
    struct svchdr svchdr;          /* 0 */
    struct subreq subreq;          /* 118 */
};

struct svcxreq {
    struct svchdr svchdr;          /* 0 */
    struct subxreq subxreq;        /* 118 */
};

/* svrreply (356) and svcrep (474): a reply; it may be cut after rtnmsg's NUL
 * (218 + message length bytes of svcrep). */
struct svrreply {
    int16_t rtncode;               /* 0: 0 or a negative controller code */
    int16_t objtype;               /* 2 */
    char objtext[65];              /* 4 */
    char objname[SVC_NAMESZ];      /* 69 */
    char rtnmsg[256];              /* 99 */
    char pad;                      /* 355 */
};

struct svcrep {
    struct svchdr svchdr;          /* 0 */
    struct svrreply svrreply;      /* 118 */
};

/* statcode (100) and statrep (118 + 100 n): a status reply. */
struct statcode {
    int16_t objtype;               /* 0 */
    int16_t status;                /* 2: state code */
    char objtext[65];              /* 4 */
    char objname[SVC_NAMESZ];      /* 69 */
    char pad;                      /* 99 */
};

struct statrep {
    struct svchdr svchdr;                    /* 0 */
    struct statcode statcode[SVC_STATMAX];   /* 118 */
};

/* The version-error reply (4): {-9058, 1}. */
struct svcverrep {
    int16_t rtncode;
    int16_t dversion;
};

/* strtreply (36): one answer per started subsystem. */
struct strtreply {
    int32_t pid;                   /* 0: new process id, or a negative code */
    char subsysname[SVC_NAMESZ];   /* 4 */
    char pad[2];                   /* 34 */
};

/* svctcphdr (12): the frame header in front of every packet on TCP. */
struct svctcphdr {
    int32_t hdrlen;                /* 0: always 12 */
    int32_t pktlen;                /* 4: bytes of the packet that follows */
    int32_t cryptmeth;             /* 8: the security method id, 0 when none */
};

/* A packet on a System V message queue (a message-queue subsystem's requests): the
 * kernel's own type word, a long, then the packet as it travels on a socket; msgsnd and
 * msgrcv count only the bytes after mtype. Local to the host, so the long stays. */
struct svcmqmsg {
    long mtype;
    char mtext[118 + SVC_REQMAX]; /* a svchdr and the request */
};

#ifdef __cplusplus
#define SVC_STATIC_ASSERT static_assert
#else
#define SVC_STATIC_ASSERT _Static_assert
#endif
#define SVC_OFFSET(t, f) __builtin_offsetof(struct t, f)
SVC_STATIC_ASSERT(sizeof(struct demnreq) == 40, "demnreq");
SVC_STATIC_ASSERT(SVC_OFFSET(demnreq, pid) == 4 && SVC_OFFSET(demnreq, subsysname) == 8, "demnreq");
SVC_STATIC_ASSERT(sizeof(struct svcextreq) == 1342, "svcextreq");
SVC_STATIC_ASSERT(SVC_OFFSET(svcextreq, xlen) == 60 && SVC_OFFSET(svcextreq, xdata) == 62, "svcextreq");
SVC_STATIC_ASSERT(sizeof(struct start) == 4852 && SVC_OFFSET(start, parm) == 46, "start");
SVC_STATIC_ASSERT(sizeof(struct startx) == 6192 && SVC_OFFSET(startx, extreq) == 46 &&
                      SVC_OFFSET(startx, parm) == 1388, "startx");
SVC_STATIC_ASSERT(sizeof(struct stopstat) == 44 && SVC_OFFSET(stopstat, parm2) == 42, "stopstat");
SVC_STATIC_ASSERT(sizeof(struct stopstatx) == 1388 && SVC_OFFSET(stopstatx, extreq) == 44, "stopstatx");
SVC_STATIC_ASSERT(sizeof(struct sndreq) == 2044 && SVC_OFFSET(sndreq, req) == 44, "sndreq");
SVC_STATIC_ASSERT(sizeof(struct hvn) == 48 && SVC_OFFSET(hvn, stat) == 44, "hvn");
SVC_STATIC_ASSERT(sizeof(struct svchdr) == 118 && SVC_OFFSET(svchdr, dversion) == 114 &&
                      SVC_OFFSET(svchdr, cont) == 116, "svchdr");
SVC_STATIC_ASSERT(sizeof(struct subreq) == 38 && SVC_OFFSET(subreq, objname) == 8, "subreq");
SVC_STATIC_ASSERT(sizeof(struct subxreq) == 1380 && SVC_OFFSET(subxreq, extreq) == 38, "subxreq");
SVC_STATIC_ASSERT(sizeof(struct svcreq) == 156 && sizeof(struct svcxreq) == 1498, "svcreq");
SVC_STATIC_ASSERT(sizeof(struct svrreply) == 356 && SVC_OFFSET(svrreply, objname) == 69 &&
                      SVC_OFFSET(svrreply, rtnmsg) == 99, "svrreply");
SVC_STATIC_ASSERT(sizeof(struct svcrep) == 474 && SVC_OFFSET(svcrep, svrreply) == 118, "svcrep");
SVC_STATIC_ASSERT(sizeof(struct statcode) == 100 && SVC_OFFSET(statcode, objname) == 69, "statcode");
SVC_STATIC_ASSERT(sizeof(struct statrep) == 118 + 100 * SVC_STATMAX, "statrep");
SVC_STATIC_ASSERT(sizeof(struct svcverrep) == 4, "svcverrep");
SVC_STATIC_ASSERT(sizeof(struct strtreply) == 36 && SVC_OFFSET(strtreply, subsysname) == 4, "strtreply");
SVC_STATIC_ASSERT(sizeof(struct svctcphdr) == 12, "svctcphdr");
SVC_STATIC_ASSERT(SVC_OFFSET(svcmqmsg, mtext) == sizeof(long), "svcmqmsg");
#undef SVC_OFFSET

#ifdef __cplusplus
}
#endif

#endif
