// The key segment of the topology daemon: its keys in their marshalled form, published
// for the local processes that sign and check daemon traffic (the client libraries, the
// network interface modules). System V shared memory under the key
// ftok(client socket path, 'p'), created by the daemon (root) with mode 0600 and the
// size of the record below; readers attach it read-only and trust it only when root
// made it with that size.
#ifndef TPSV_KEY_SEGMENT_H
#define TPSV_KEY_SEGMENT_H

#include <stddef.h>
#include <stdint.h>

// The layout:
//
//    0    4  sequence_number: 0 at creation, +1 after every update (written last)
//    4  272  previous_sec_status
//  276  272  current_sec_status
//  548 2604  cache
// A status: securityOn, keyCount, WOLQ_compatible (i32 each), then the key as a counted
// buffer: length (u32, 0 for none) and 256 bytes of the key's marshalled form
// (sec_marshal_typed_key), zero when there is none. The cache: 10 such buffers, then
// keyCacheCount (u32) at segment offset 3148. All integers in host byte order.

struct Hb_sec_buffer_desc {
    uint32_t length;
    unsigned char value[256];
};
struct Hb_Shared_Security_Status {
    int32_t securityOn;
    int32_t keyCount;
    int32_t WOLQ_compatible;
    Hb_sec_buffer_desc key;
};
struct Hb_Shared_Key_Cache {
    Hb_sec_buffer_desc keyCache[10];
    uint32_t keyCacheCount;
};
struct security_information {
    uint32_t sequence_number;
    Hb_Shared_Security_Status previous_sec_status;
    Hb_Shared_Security_Status current_sec_status;
    Hb_Shared_Key_Cache cache;
};
static_assert(sizeof(Hb_sec_buffer_desc) == 260 && sizeof(Hb_Shared_Security_Status) == 272 &&
              sizeof(Hb_Shared_Key_Cache) == 2604 && sizeof(security_information) == 3152);
static_assert(offsetof(security_information, previous_sec_status) == 4 &&
              offsetof(security_information, current_sec_status) == 276 &&
              offsetof(security_information, cache) == 548 &&
              offsetof(security_information, previous_sec_status.key.length) == 16 &&
              offsetof(security_information, previous_sec_status.key.value) == 20 &&
              offsetof(security_information, current_sec_status.key.length) == 288 &&
              offsetof(security_information, current_sec_status.key.value) == 292 &&
              offsetof(security_information, cache.keyCacheCount) == 3148);

constexpr int TPSV_KEY_SEGMENT_SIZE = static_cast<int>(sizeof(security_information));
constexpr int TPSV_KEY_SEGMENT_PROJECT = 112; // 'p'

// A received signed packet whose send time (its reserved word) differs this much from
// the time of day is refused, by the daemon and by a module's heartbeat check alike.
constexpr int TPSV_SIGNED_WINDOW = 121;

#endif
