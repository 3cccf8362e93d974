// Index controls and the daemon-wide sequence number. The search for a free slot starts
// behind the last index handed out and wraps once, so that indexes are reused late and a
// stale index with its sequence number rarely finds a new block in its slot.
#include "resmond_index.h"

#include <stdlib.h>
#include <string.h>

#include "resmond_mem.h"

namespace {

constexpr uint32_t kGrowth = 32;

size_t bytes_for(uint32_t slots) { return sizeof(rsm_idxctrl) + slots * sizeof(void *); }

} // namespace

rsm_idxctrl *idxctrl_log_conn_cb;
rsm_idxctrl *idxctrl_cmd_trkng_blk;
rsm_idxctrl *idxctrl_send_msg_blk;
rsm_idxctrl *idxctrl_sami_records;
uint32_t unique_sequence_number;

uint32_t rsm_next_sequence()
{
    if (++unique_sequence_number == 0)
        unique_sequence_number = 1;
    return unique_sequence_number;
}

int save_ptr_get_index(rsm_idxctrl **control, void *ptr)
{
    rsm_idxctrl *c = *control;
    if (c == nullptr) {
        c = static_cast<rsm_idxctrl *>(resmond_malloc_clear(bytes_for(kGrowth)));
        c->size = static_cast<uint32_t>(bytes_for(kGrowth));
        c->highest = kGrowth - 1;
        *control = c;
    }
    const uint32_t slots = c->highest + 1u;
    if (c->in_use == slots) {
        if (slots >= RSM_INDEX_LIMIT)
            return -1;
        const size_t old_bytes = bytes_for(slots);
        const size_t new_bytes = bytes_for(slots + kGrowth);
        c = static_cast<rsm_idxctrl *>(resmond_realloc_clear(c, new_bytes, old_bytes));
        c->size = static_cast<uint32_t>(new_bytes);
        c->highest = static_cast<uint16_t>(slots + kGrowth - 1);
        c->next_try = static_cast<uint16_t>(c->in_use);
        *control = c;
    }
    uint32_t found = RSM_INDEX_LIMIT;
    for (uint32_t i = c->next_try; i <= c->highest; ++i)
        if (c->slots[i] == nullptr) {
            found = i;
            break;
        }
    for (uint32_t i = 0; found == RSM_INDEX_LIMIT && i < c->next_try; ++i)
        if (c->slots[i] == nullptr)
            found = i;
    // in_use below the slot count guarantees a free slot.
    c->slots[found] = ptr;
    c->in_use += 1;
    c->next_try = static_cast<uint16_t>(found + 1);
    return static_cast<int>(found);
}

void remove_ptr_for_index(rsm_idxctrl **control, uint32_t index)
{
    rsm_idxctrl *c = *control;
    if (c == nullptr || index > c->highest || c->slots[index] == nullptr)
        return;
    c->slots[index] = nullptr;
    if (--c->in_use == 0) {
        free(c);
        *control = nullptr;
    }
}

void *rsm_index_lookup(const rsm_idxctrl *control, uint32_t index)
{
    if (control == nullptr || index > control->highest)
        return nullptr;
    return control->slots[index];
}
