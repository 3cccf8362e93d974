// Heartbeats between the daemons of a group: each member heartbeats its downstream
// neighbour, so the group forms a ring. The daemon sends one HEART_BEAT per network when
// it is due (the interface module repeats it); a HEART_BEAT that reaches the main thread
// stamps the receipt of a neighbour's and may carry a grace record, and one from a
// stranger is reported (a lonely unstable adapter answers NOT_YOUR_NEIGHBOR). Main
// thread; CurAdap.
#ifndef TPSV_HEARTBEAT_H
#define TPSV_HEARTBEAT_H

#include <stddef.h>
#include <stdint.h>

#include <tpsv_ids.h>

struct packet_str;

// The grace record a HEART_BEAT may carry, 16 bytes: its start and its length.
struct heartbeat_grace_body {
    int32_t start_sec;
    int32_t start_usec;
    int32_t length_sec;
    int32_t length_usec;
};
static_assert(sizeof(heartbeat_grace_body) == 16 && offsetof(heartbeat_grace_body, length_sec) == 8);

// What the heartbeats ask of the layers above them, each slot filled at start-up by the
// layer that answers (tpsv_register_layers, tpsv_startup.h): a pending controller request
// is served before each heartbeat (read_SVC), so a long protocol step does not keep it
// waiting. An empty slot is left out.
struct heartbeat_listener {
    void (*readController)() = nullptr;
};
heartbeat_listener &tpsv_heartbeat_listener();

// Sends the HEART_BEAT of CurAdap to the neighbour in hb_direction once its Thbeat_send
// entry + Thbeat_send_interval has passed; alone in its group the adapter only stamps
// the entry. A refused send is reported (message 6) and leaves the entry as it was.
void send_heartbeat();

// A HEART_BEAT from from_id (group from_group). Returns 1 when it came from a neighbour of
// the own group, else 0. A body that is neither empty nor the 16-byte grace record is
// dropped and counted in numInvalidMesg.
int handle_heartbeat(const GSid_t &from_id, const GSid_t &from_group, packet_str *packet);

#endif
