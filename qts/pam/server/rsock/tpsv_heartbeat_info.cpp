// The heartbeat records that the heartbeating thread repeats between the main thread's
// own heartbeats. A record is rewritten only under its lock, and the thread only takes
// one it can lock at once, so it never sends a half-written packet and never waits.
#include <tpsv_assert.h>
#include <tpsv_heartbeat_info.h>
#include <tpsv_nim_control.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_security.h>
#include <tpsv_state.h>

#include <string.h>

heartbeat_info heartbeat_info_array[TPSV_MAX_OFFSETS];
static_assert(TPSV_HB_RECORD_SIZE == TPSV_HB_UNSIGNED_MAX + TPSV_MAX_SIGNATURE);

void initialize_heartbeat_info_array()
{
    for (heartbeat_info &h : heartbeat_info_array) {
        std::lock_guard<std::mutex> g(h.lock);
        h.is_valid = 0;
        h.pseudo_lock = 0;
        h.num_sent = 0;
        h.num_errors = 0;
        h.num_passes = 0;
        h.num_sent_between_main_thread = 0;
        memset(h.msg, 0, sizeof h.msg);
    }
}

namespace {
constexpr int64_t kHeartbeatResignSeconds = 30;
} // namespace

void fill_heartbeat_info(int offset, const packet_str *packet)
{
    heartbeat_info &h = heartbeat_info_array[offset];
    packet_str stored_head; // the header part only
    memcpy(&stored_head, h.msg, TPSV_PACKET_HEADER_SIZE);
    // A signed heartbeat ages (receivers take none signed 121 s or more ago, and a
    // module's watch counts a repeat only so long): the module gets a fresh one when the
    // one it repeats was signed kHeartbeatResignSeconds before this.
    const bool fresh = packet->Treceive.tv_sec == 0 ||
                       static_cast<int64_t>(packet->reserved) - static_cast<int64_t>(stored_head.reserved) <
                           kHeartbeatResignSeconds;
    const bool same = h.is_valid.load() && SAME(stored_head.to_group, packet->to_group) &&
                      SAME_VERSION(stored_head.vers, packet->vers) &&
                      memcmp(&stored_head.origin, &packet->origin, sizeof packet->origin) == 0 && fresh;
    if (same)
        return;
    const int size = packet->len >= 1 ? TPSV_PACKET_HEADER_SIZE + packet->len : TPSV_PACKET_HEADER_SIZE;
    const int signature = secSignatureInBody(packet);
    TPSV_ASSERT(packet->kind == HEART_BEAT);
    TPSV_ASSERT(size - signature <= TPSV_HB_UNSIGNED_MAX);
    TPSV_ASSERT(signature >= 0 && size <= static_cast<int>(sizeof h.msg));
    {
        std::lock_guard<std::mutex> g(h.lock);
        h.pseudo_lock = 1;
        memcpy(h.msg, packet, static_cast<size_t>(size));
        if (am_group[offset].nonIpFlag == 0)
            h.is_valid = 1;
        h.pseudo_lock = 0;
    }
    nim_start_hb(ADDRESS_OF_ID(packet->from_id), size, h.msg);
}

void disable_heartbeat_info(int offset)
{
    nim_stop_hb(am_group[offset].myself.address);
    heartbeat_info_array[offset].is_valid = 0;
}

void disable_heartbeat_info()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (am_group.is_entry_allocated(o) && am_group[o].in_use)
            nim_stop_hb(am_group[o].myself.address);
        heartbeat_info_array[o].is_valid = 0;
    }
}

void main_thread_sending_a_heartbeat(int offset)
{
    heartbeat_info_array[offset].num_sent_between_main_thread = 0;
}

bool heartbeat_info_copy(int offset, char *out, int *size)
{
    heartbeat_info &h = heartbeat_info_array[offset];
    std::unique_lock<std::mutex> g(h.lock, std::try_to_lock);
    if (!g.owns_lock() || !h.is_valid.load() || h.pseudo_lock.load())
        return false;
    int32_t len;
    memcpy(&len, h.msg + offsetof(packet_str, len), sizeof len);
    *size = TPSV_PACKET_HEADER_SIZE + (len >= 1 ? len : 0);
    memcpy(out, h.msg, sizeof h.msg);
    return true;
}
