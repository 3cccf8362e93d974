// The daemon packet as it lies in memory and on the wire: a 76-byte header and a body of
// at most 9488 bytes. Integers travel in the sender's byte order, addresses in network
// byte order; nothing of it is a pointer, and time values are two 32-bit words.
#ifndef TPSV_PACKET_H
#define TPSV_PACKET_H

#include <stddef.h>
#include <stdint.h>

#include <tpsv_ids.h>
#include <tpsv_types.h>

// A time value as it travels: seconds and microseconds, each 32 bits.
struct wire_timeval {
    int32_t tv_sec;
    int32_t tv_usec;
};
static_assert(sizeof(wire_timeval) == 8);

// The 12 bytes after the status: a daemon packet's configuration words, or the client
// request's process and connection.
union packet_origin {
    struct {
        uint32_t machinesId;   // 64: the sender's configuration id (0: none)
        int32_t fromOffset;    // 68: the sender's network offset (16: none)
        uint32_t machinesInst; // 72: the sender's configuration instance
    } server;
    struct {
        int32_t pid;    // 64
        int32_t sfd;    // 68
        int32_t extra3; // 72
    } client;
};
static_assert(sizeof(packet_origin) == 12);

struct packet_str {
    wire_timeval Treceive;   // 0: signature information on the wire, arrival time after
    int32_t kind;            // 8: Hb_Server_Messages or Hb_Client_Request
    int32_t len;             // 12: body bytes
    version_t vers;          // 16
    GSid_t from_id;          // 20
    GSid_t from_group;       // 28
    GSid_t to_id;            // 36
    GSid_t to_group;         // 44
    uint32_t requestor;      // 52: the sending adapter's defined address
    uint32_t reserved;       // 56: the sender's time of day, seconds
    int32_t status;          // 60: Hb_Group_Status
    packet_origin origin;    // 64
    char message[TPSV_PACKET_MESSAGE_SIZE]; // 76: the body
};
static_assert(sizeof(packet_str) == TPSV_PACKET_SIZE);
static_assert(offsetof(packet_str, kind) == 8 && offsetof(packet_str, len) == 12 &&
              offsetof(packet_str, vers) == 16 && offsetof(packet_str, from_id) == 20 &&
              offsetof(packet_str, from_group) == 28 && offsetof(packet_str, to_id) == 36 &&
              offsetof(packet_str, to_group) == 44 && offsetof(packet_str, requestor) == 52 &&
              offsetof(packet_str, reserved) == 56 && offsetof(packet_str, status) == 60 &&
              offsetof(packet_str, origin) == 64 && offsetof(packet_str, message) == 76);
static_assert(offsetof(packet_str, origin.server.fromOffset) == 68 &&
              offsetof(packet_str, origin.server.machinesInst) == 72);

#endif
