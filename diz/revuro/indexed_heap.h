// The indexed heap: stores pointers under small integer indexes and always hands out the
// lowest free one. A radix tree of segments of 16 slots (16-bit heaps) or 32 (32-bit
// heaps); each segment keeps a map of its used slots, a map of its full ones (an element
// at the lowest level, a completely full child above) and its lowest non-full slot, so
// that every operation walks one path from the root and never scans. The tree grows a
// level at a time (the old root becomes slot 0 of the new one, so indexes keep their
// values) and never shrinks in height; a segment that empties is freed.
//
// The heap stores pointers only and never frees them. It has no lock: its owner's lock
// guards it. The control record is embedded in the owner, zeroed before the first
// ih_init.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define IH_MAGIC 0x6E647868u

struct ih_segment {
    uint32_t used_map;         // bit s: slot s holds an element or a child
    uint32_t ih_next_full_map; // bit s: an element, or a child that is completely full
    uint32_t next_free;        // lowest slot whose full bit is clear; slot count when full
    void *ih_next_segs[];      // the elements at the lowest level, the children above
};

struct ih_heap_t {
    uint32_t ih_magic;       // IH_MAGIC while initialised
    uint32_t ih_ndx_max;     // 0xFFFF or 0xFFFFFFFF
    uint32_t ih_ndx_bits;    // 16 or 32
    uint32_t ih_seg_bits;    // index bits per level: 4 or 5
    uint32_t ih_seg_ndx_max; // largest slot of a segment: 15 or 31
    uint32_t ih_slot_mask;   // one level's slot of an index (ih_seg_ndx_max)
    uint32_t ih_seg_map_msk; // one bit per slot: 0xFFFF or 0xFFFFFFFF
    uint32_t ih_seg_size;    // bytes of one segment
    uint32_t ih_max_levels;  // levels for the whole index width: 4 or 7
    uint32_t ih_levels;      // current height, 1 after ih_init
    uint32_t ih_element_cnt;
    ih_segment *ih_1st_level; // the root
};

// Results of the operations that return codes.
enum { IH_OK = 0, IH_FULL = -1, IH_NO_MEMORY = -2, IH_INVALID = -3 };

// Initialises a zeroed heap: a requested maximum below 0x10000 makes a 16-bit heap, any
// other a 32-bit one (the maximum only chooses the width). 0; -2 (left uninitialised);
// -3 for a null heap or one already initialised (changed in nothing).
int ih_init(ih_heap_t *heap, uint32_t max_index);
// Stores elem (not null) under the lowest free index, stored in *index. 0; -1 the heap
// is full (65536 elements, or 0xFFFFFFFF for a 32-bit heap); -2 out of memory (nothing
// stored changed); -3 uninitialised or a null argument.
int ih_add_elem(ih_heap_t *heap, uint32_t *index, void *elem);
// 1 and the element in *elem (when elem is not null) if index holds one, else 0 (also
// for an uninitialised heap or an index beyond the current height).
int ih_get_elem(const ih_heap_t *heap, uint32_t index, void **elem);
// As ih_get_elem, taking the element out.
int ih_rem_elem(ih_heap_t *heap, uint32_t index, void **elem);
// The elements in ascending index order in a new array (free it with free), or null and
// 0 for an empty heap. 0; -2; -3.
int ih_get_array(const ih_heap_t *heap, void ***array, uint32_t *count);
// Frees every segment (not the elements) and leaves the heap uninitialised, ready for
// ih_init again. 0; -3.
int ih_clean(ih_heap_t *heap);

// Where segments come from (calloc, zeroed): a test replaces it to make allocation fail.
extern void *(*ih_segment_alloc)(size_t bytes);
