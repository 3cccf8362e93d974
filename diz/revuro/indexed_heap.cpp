// The indexed heap. An index is the concatenation of the slots on its path, the root's
// slot most significant; adding follows each segment's lowest non-full slot, which is
// why the index handed out is always the lowest free one, and the full bits it sets on
// the way back up are what keep the next add from scanning.
#include <stdio.h>
#include <stdlib.h>

#include "indexed_heap.h"

namespace {

void *zeroed(size_t bytes) { return calloc(1, bytes); }

// A broken invariant means memory was overwritten: nothing can be trusted any more.
[[noreturn]] void corrupt(const char *what)
{
    fprintf(stderr, "indexed heap: %s\n", what);
    abort();
}

constexpr uint32_t MAX_LEVELS = 7;

uint32_t bit(uint32_t slot) { return uint32_t(1) << slot; }

uint32_t slot_of(const ih_heap_t *h, uint32_t index, uint32_t level)
{
    return (index >> (h->ih_seg_bits * (level - 1))) & h->ih_slot_mask;
}

// The largest index the current height reaches, 2^min(levels * bits, index bits) - 1, in
// 64 bits: a 32-bit shift by 32 would be undefined.
uint64_t reachable(const ih_heap_t *h)
{
    uint64_t bits = uint64_t(h->ih_levels) * h->ih_seg_bits;
    if (bits > h->ih_ndx_bits)
        bits = h->ih_ndx_bits;
    return (uint64_t(1) << bits) - 1;
}

bool initialised(const ih_heap_t *h) { return h != nullptr && h->ih_magic == IH_MAGIC; }

// Moves a segment's next free slot to its lowest non-full slot at or above it.
void advance_free(const ih_heap_t *h, ih_segment *s)
{
    if (s->ih_next_full_map == h->ih_seg_map_msk) {
        s->next_free = h->ih_seg_ndx_max + 1;
        return;
    }
    const uint32_t open = ~s->ih_next_full_map & h->ih_seg_map_msk & (~uint32_t(0) << s->next_free);
    if (open == 0)
        corrupt("a segment that is not full has no free slot above its next free one");
    s->next_free = uint32_t(__builtin_ctz(open));
}

bool walk_path(const ih_heap_t *h, uint32_t index, ih_segment **path, uint32_t *slots)
{
    if (!initialised(h) || index > h->ih_ndx_max || index > reachable(h))
        return false;
    ih_segment *s = h->ih_1st_level;
    if (s == nullptr)
        corrupt("no root");
    for (uint32_t level = h->ih_levels; level >= 1; --level) {
        const uint32_t k = level - 1;
        const uint32_t slot = slot_of(h, index, level);
        path[k] = s;
        slots[k] = slot;
        if ((s->used_map & bit(slot)) == 0)
            return false;
        if (level > 1)
            s = static_cast<ih_segment *>(s->ih_next_segs[slot]);
    }
    return true;
}

void free_tree(ih_segment *s, uint32_t level, uint32_t slots)
{
    if (level > 1)
        for (uint32_t i = 0; i < slots; ++i)
            if (s->ih_next_segs[i] != nullptr)
                free_tree(static_cast<ih_segment *>(s->ih_next_segs[i]), level - 1, slots);
    free(s);
}

void collect(const ih_heap_t *h, const ih_segment *s, uint32_t level, void **out, uint32_t &n)
{
    for (uint32_t i = 0; i <= h->ih_seg_ndx_max && n < h->ih_element_cnt; ++i) {
        if ((s->used_map & bit(i)) == 0)
            continue;
        if (level == 1)
            out[n++] = s->ih_next_segs[i];
        else
            collect(h, static_cast<const ih_segment *>(s->ih_next_segs[i]), level - 1, out, n);
    }
}

} // namespace

void *(*ih_segment_alloc)(size_t bytes) = zeroed;

int ih_init(ih_heap_t *h, uint32_t max_index)
{
    if (h == nullptr || h->ih_magic == IH_MAGIC)
        return IH_INVALID;
    const bool narrow = max_index < 0x10000;
    h->ih_ndx_max = narrow ? 0xFFFF : 0xFFFFFFFF;
    h->ih_ndx_bits = narrow ? 16 : 32;
    h->ih_seg_bits = narrow ? 4 : 5;
    h->ih_seg_ndx_max = (uint32_t(1) << h->ih_seg_bits) - 1;
    h->ih_slot_mask = h->ih_seg_ndx_max;
    h->ih_seg_map_msk = narrow ? 0xFFFF : 0xFFFFFFFF;
    h->ih_seg_size = uint32_t(sizeof(ih_segment) + (h->ih_seg_ndx_max + 1) * sizeof(void *));
    h->ih_max_levels = (h->ih_ndx_bits - 1 + h->ih_seg_bits) / h->ih_seg_bits;
    h->ih_1st_level = static_cast<ih_segment *>(ih_segment_alloc(h->ih_seg_size));
    if (h->ih_1st_level == nullptr)
        return IH_NO_MEMORY;
    h->ih_levels = 1;
    h->ih_element_cnt = 0;
    h->ih_magic = IH_MAGIC;
    return IH_OK;
}

int ih_add_elem(ih_heap_t *h, uint32_t *index, void *elem)
{
    if (!initialised(h) || index == nullptr || elem == nullptr)
        return IH_INVALID;
    // A 32-bit heap stops one short of 2^32 elements, so that the count fits its word.
    const uint64_t capacity = h->ih_ndx_bits == 32 ? 0xFFFFFFFFull : uint64_t(h->ih_ndx_max) + 1;
    if (h->ih_element_cnt >= capacity)
        return IH_FULL;
    ih_segment *root = h->ih_1st_level;
    if (root == nullptr)
        corrupt("no root");
    if (root->ih_next_full_map == h->ih_seg_map_msk) {
        if (h->ih_levels >= h->ih_max_levels)
            return IH_FULL;
        auto *grown = static_cast<ih_segment *>(ih_segment_alloc(h->ih_seg_size));
        if (grown == nullptr)
            return IH_NO_MEMORY;
        grown->ih_next_segs[0] = root;
        grown->used_map = 1;
        grown->ih_next_full_map = 1;
        grown->next_free = 1;
        h->ih_1st_level = root = grown;
        ++h->ih_levels;
    }

    // Down: every level takes its lowest non-full slot. A child made on the way is linked
    // (and marked used) at once, so that a later failure leaves it empty but reachable.
    ih_segment *path[MAX_LEVELS] = {};
    uint32_t slots[MAX_LEVELS] = {};
    uint32_t ndx = 0;
    ih_segment *s = root;
    for (uint32_t level = h->ih_levels; level >= 1; --level) {
        const uint32_t k = level - 1;
        const uint32_t slot = s->next_free;
        if (slot > h->ih_seg_ndx_max)
            corrupt("the path to a free index runs through a full segment");
        ndx = (ndx << h->ih_seg_bits) | slot;
        path[k] = s;
        slots[k] = slot;
        if (level == 1) {
            if ((s->used_map & bit(slot)) != 0)
                corrupt("the next free slot holds an element");
            s->ih_next_segs[slot] = elem;
            s->used_map |= bit(slot);
            s->ih_next_full_map |= bit(slot);
            break;
        }
        auto *child = static_cast<ih_segment *>(s->ih_next_segs[slot]);
        if (child == nullptr) {
            child = static_cast<ih_segment *>(ih_segment_alloc(h->ih_seg_size));
            if (child == nullptr)
                return IH_NO_MEMORY;
            s->ih_next_segs[slot] = child;
            s->used_map |= bit(slot);
        }
        s = child;
    }

    // Up: a segment that became full reports it to its parent.
    bool child_full = false;
    for (uint32_t k = 0; k < h->ih_levels; ++k) {
        ih_segment *seg = path[k];
        if (k > 0 && child_full)
            seg->ih_next_full_map |= bit(slots[k]);
        advance_free(h, seg);
        child_full = seg->ih_next_full_map == h->ih_seg_map_msk;
    }
    *index = ndx;
    ++h->ih_element_cnt;
    return IH_OK;
}

// The lookup of every response: one descent, nothing remembered on the way.
int ih_get_elem(const ih_heap_t *h, uint32_t index, void **elem)
{
    if (!initialised(h) || index > h->ih_ndx_max || index > reachable(h))
        return 0;
    const ih_segment *s = h->ih_1st_level;
    if (s == nullptr)
        corrupt("no root");
    for (uint32_t level = h->ih_levels;; --level) {
        const uint32_t slot = slot_of(h, index, level);
        if ((s->used_map & bit(slot)) == 0)
            return 0;
        if (level == 1) {
            if (elem != nullptr)
                *elem = s->ih_next_segs[slot];
            return 1;
        }
        s = static_cast<const ih_segment *>(s->ih_next_segs[slot]);
    }
}

int ih_rem_elem(ih_heap_t *h, uint32_t index, void **elem)
{
    ih_segment *path[MAX_LEVELS] = {};
    uint32_t slots[MAX_LEVELS] = {};
    if (!walk_path(h, index, path, slots))
        return 0;
    ih_segment *lowest = path[0];
    if (elem != nullptr)
        *elem = lowest->ih_next_segs[slots[0]];
    lowest->ih_next_segs[slots[0]] = nullptr;
    lowest->used_map &= ~bit(slots[0]);
    for (uint32_t k = 0; k < h->ih_levels; ++k) {
        ih_segment *seg = path[k];
        const uint32_t slot = slots[k];
        if (k > 0) {
            auto *child = path[k - 1];
            if (child->used_map == 0) {
                free(child);
                seg->ih_next_segs[slot] = nullptr;
                seg->used_map &= ~bit(slot);
            }
        }
        seg->ih_next_full_map &= ~bit(slot);
        if (slot < seg->next_free)
            seg->next_free = slot;
    }
    --h->ih_element_cnt;
    return 1;
}

int ih_get_array(const ih_heap_t *h, void ***array, uint32_t *count)
{
    if (!initialised(h) || array == nullptr || count == nullptr)
        return IH_INVALID;
    if (h->ih_element_cnt == 0) {
        *array = nullptr;
        *count = 0;
        return IH_OK;
    }
    auto **out = static_cast<void **>(malloc(size_t(h->ih_element_cnt) * sizeof(void *)));
    if (out == nullptr)
        return IH_NO_MEMORY;
    uint32_t n = 0;
    collect(h, h->ih_1st_level, h->ih_levels, out, n);
    if (n != h->ih_element_cnt)
        corrupt("the tree holds fewer elements than its count");
    *array = out;
    *count = n;
    return IH_OK;
}

int ih_clean(ih_heap_t *h)
{
    if (!initialised(h))
        return IH_INVALID;
    if (h->ih_1st_level != nullptr)
        free_tree(h->ih_1st_level, h->ih_levels, h->ih_seg_ndx_max + 1);
    h->ih_1st_level = nullptr;
    h->ih_magic = 0;
    return IH_OK;
}
