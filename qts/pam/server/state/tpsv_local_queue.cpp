// The local queues: the packets that the daemon addressed to one of its own adapters,
// each with the bytes it was built with, so that the reader checks them as it checks
// packets from outside.
#include <tpsv_assert.h>
#include <tpsv_local_queue.h>
#include <tpsv_mem.h>
#include <tpsv_state.h>

// Keeps one queue per allocated offset, hung on that offset's am_group record, and mirrors its
// length in numberOfInserts so that the length can be read without touching the queue. A queue
// must be created before the first insert, and the counts follow offsets, not records, so they
// need a recount after records move.
int numberOfInserts[TPSV_MAX_OFFSETS] = {};

namespace {

struct local_packet {
    packet_str *packet;
    int size;
};

void free_local_packet(void *item)
{
    local_packet *l = static_cast<local_packet *>(item);
    ccst_free(l->packet);
    ccst_free(l);
}

} // namespace

// Without the allocation test the queue would land on the placeholder record and be shared by the
// unused offsets. A second call keeps the existing queue and just refreshes the count.
void local_queue_create(int offset)
{
    if (!am_group.is_entry_allocated(offset))
        return;
    server_state &s = am_group[offset];
    if (s.receive_buffer_queue == nullptr)
        s.receive_buffer_queue = queue_create();
    numberOfInserts[offset] = queue_num_items(s.receive_buffer_queue);
}

// The queue owns the packet from here on: local_queue_delete frees what was not taken.
void local_queue_insert(int offset, packet_str *packet, int size)
{
    server_state &s = am_group[offset];
    TPSV_ASSERT(s.receive_buffer_queue != nullptr);
    void *item;
    cpp_malloc(&item, sizeof(local_packet), "local_packet");
    *static_cast<local_packet *>(item) = {packet, size};
    TPSV_ASSERT(queue_insert(s.receive_buffer_queue, item) == 0);
    ++numberOfInserts[offset];
}

// Frees the wrapper but hands the packet itself to the caller; an empty queue gives null and
// leaves *size untouched.
packet_str *local_queue_take(int offset, int *size)
{
    server_state &s = am_group[offset];
    void *item = queue_delete_next_item(s.receive_buffer_queue);
    if (item == nullptr)
        return nullptr;
    --numberOfInserts[offset];
    const local_packet l = *static_cast<local_packet *>(item);
    ccst_free(item);
    if (size != nullptr)
        *size = l.size;
    return l.packet;
}

void local_queue_recount()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        const bool held = am_group.is_entry_allocated(o) && am_group[o].receive_buffer_queue != nullptr;
        numberOfInserts[o] = held ? queue_num_items(am_group[o].receive_buffer_queue) : 0;
    }
}

void local_queue_delete(int offset)
{
    server_state &s = am_group[offset];
    if (s.receive_buffer_queue == nullptr)
        return;
    queue_destroy(s.receive_buffer_queue, free_local_packet);
    s.receive_buffer_queue = nullptr;
    numberOfInserts[offset] = 0;
}

