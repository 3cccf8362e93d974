// The daemon packet: what one topology daemon sends another, and what a client request
// looks like on the client socket. A fixed 76-byte header, then a body of at most 9488
// bytes. Nothing is converted for the wire: integers travel in the sender's byte order
// (little-endian here), address words as the four address bytes in network order.
//
//   0 Treceive.tv_sec   i32  on the wire: signing key version (0 unsigned); after
//                            receipt: time of receipt, seconds
//   4 Treceive.tv_usec  i32  on the wire: signature (realm WOLQ) or its length; after
//                            receipt: microseconds
//   8 kind              i32  Hb_Server_Messages
//  12 len               i32  body bytes, 0 to 9488 (a signature opening the body counts)
//  16 vers              i16 major, i16 minor
//  20 from_id   28 from_group   36 to_id   44 to_group     GSid_t, 8 bytes each
//  52 requestor         u32  the sender's configured address on the sending network
//  56 reserved          u32  the sender's time of day in whole seconds (wraps in 2038)
//  60 status            i32  Hb_Group_Status
//  64 origin            12   server {machinesId u32, fromOffset i32, machinesInst u32}
//                            or client {pid i32, sfd i32, extra3 i32}
//  76 message           len bytes
#ifndef TPSV_PACKET_FORMAT_H
#define TPSV_PACKET_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

// A time value as packets carry it: two 32-bit words, never the host's struct timeval.
struct tpsv_wire_time {
    int32_t tv_sec;
    int32_t tv_usec;
};
static_assert(sizeof(tpsv_wire_time) == 8);

struct packet_origin_server {
    uint32_t machinesId;   // configuration id of the sender's machines list; 0: none
    int32_t fromOffset;    // the sender's network offset of from_id; 16: none
    uint32_t machinesInst; // configuration instance; 0x7fffffff: any
};

// The origin of a client request. The third word was the platform's `long`: 4 bytes.
struct packet_origin_client {
    int32_t pid;
    int32_t sfd;
    int32_t extra3;
};

union packet_origin {
    packet_origin_server server;
    packet_origin_client client;
};
static_assert(sizeof(packet_origin) == 12);

struct packet_str {
    tpsv_wire_time Treceive;
    int32_t kind;
    int32_t len;
    version_t vers;
    GSid_t from_id;
    GSgid_t from_group;
    GSid_t to_id;
    GSgid_t to_group;
    uint32_t requestor;
    uint32_t reserved;
    int32_t status;
    packet_origin origin;
    char message[TPSV_PACKET_MESSAGE_SIZE];
};
static_assert(sizeof(packet_str) == TPSV_PACKET_SIZE);
static_assert(offsetof(packet_str, kind) == 8 && offsetof(packet_str, len) == 12 &&
              offsetof(packet_str, vers) == 16 && offsetof(packet_str, from_id) == 20 &&
              offsetof(packet_str, from_group) == 28 && offsetof(packet_str, to_id) == 36 &&
              offsetof(packet_str, to_group) == 44 && offsetof(packet_str, requestor) == 52 &&
              offsetof(packet_str, reserved) == 56 && offsetof(packet_str, status) == 60 &&
              offsetof(packet_str, origin) == 64 && offsetof(packet_str, message) == TPSV_PACKET_HEADER_SIZE);
static_assert(offsetof(packet_str, origin.server.fromOffset) == 68 &&
              offsetof(packet_str, origin.server.machinesInst) == 72);

// The instance number that stands for any instance (packets sent while quiescing).
constexpr uint32_t TPSV_ANY_INSTANCE = 0x7FFFFFFFu;
// fromOffset of a packet whose from_id is none of the sender's adapters.
constexpr int32_t TPSV_NO_OFFSET = 16;

// Auxiliary records after the end of a body, counted in len: an 8-byte head {type, len
// of the whole record}, then the record's own words.
enum AuxMsgType { GRACE_INTERVAL = 1, PTC_IN_PREV_STABLE = 2 };
struct aux_msg_head {
    uint32_t type;
    uint32_t len;
};
// GRACE_INTERVAL, 16 bytes: the head, then the remaining node reachability grace.
struct grace_interval_aux {
    aux_msg_head head;
    tpsv_wire_time remaining;
};
static_assert(sizeof(aux_msg_head) == 8 && sizeof(grace_interval_aux) == 16 &&
              offsetof(grace_interval_aux, remaining) == 8);

#endif
