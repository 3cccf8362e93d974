// Index controls: growable tables that give blocks 16-bit indexes, so that a block named
// by number (in a message, in another block) is found in constant time. A control is made
// on first use with 32 slots, grows by 32 when every slot is taken, and is freed (its
// variable set back to null) when its last index is released. A block is found by its
// slot and then checked by the sequence number carried beside the index.
#ifndef RESMOND_INDEX_H
#define RESMOND_INDEX_H

#include <stdint.h>

struct rsm_idxctrl {
    uint32_t size;        // of this control in bytes
    uint16_t highest;     // highest index (slots - 1)
    uint16_t next_try;    // where the next search starts
    uint32_t in_use;      // indexes handed out, 0 to 65536
    void *slots[];
};

constexpr uint32_t RSM_INDEX_LIMIT = 65536; // indexes 0 to 65535 at once

extern rsm_idxctrl *idxctrl_log_conn_cb;
extern rsm_idxctrl *idxctrl_cmd_trkng_blk;
extern rsm_idxctrl *idxctrl_send_msg_blk;
extern rsm_idxctrl *idxctrl_sami_records;

// Stores ptr in a free slot of *control (made when absent) and returns its index; -1 when
// the control already holds 65536 indexes: then nothing changes and the caller refuses
// whatever wanted the index.
int save_ptr_get_index(rsm_idxctrl **control, void *ptr);
// Empties the slot of index; ignored when the control does not exist or the index lies
// beyond it. Frees the control when its last index goes.
void remove_ptr_for_index(rsm_idxctrl **control, uint32_t index);
// The pointer in the slot of index, or null (no control, beyond it, or free).
void *rsm_index_lookup(const rsm_idxctrl *control, uint32_t index);

// One counter shared by connections, command tracking blocks, send message blocks and
// match-set records: the next value, 1 to 0xFFFFFFFF and round again (0 is never used).
extern uint32_t unique_sequence_number;
uint32_t rsm_next_sequence();

#endif
