// The element pools: a pool takes one allocation of (element size x count + 8) bytes when
// its free list is empty and links every element of it into the list; elements are never
// given back to the system, so the pools only grow to the daemon's high-water mark.
#include "resmond_pools.h"

#include "resmond_blocks.h"
#include "resmond_counters.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_tag.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_pools");

namespace {

// Element sizes: each pool's record, at least the free-list link; the records of areas
// still to come get a size that holds what they are laid out to carry.
constexpr uint16_t kQueueElement = 16;
constexpr uint16_t kAttrCache = 48;
constexpr uint16_t kEventRsrc = 32;
constexpr uint16_t kNodeGroupRef = 16;
static_assert(sizeof(rsm_rhcb) <= 48 && sizeof(rsm_pma) <= 64);

constexpr uint32_t *made(int pool) { return &daemon_cntrs[CNT_POOL_FIRST + 2 * pool]; }
constexpr uint32_t *freed(int pool) { return &daemon_cntrs[CNT_POOL_FIRST + 2 * pool + 1]; }

} // namespace

rsm_alloc_ctrl alloc_ctrl_table[] = {
    {rsm_tag("gqe0"), nullptr, kQueueElement, 16, made(0), freed(0)},
    {rsm_tag("rsn0"), nullptr, RSM_TREE_NODE_SIZE, 127, made(1), freed(1)},
    {rsm_tag("rhcb"), nullptr, sizeof(rsm_rhcb), 127, made(2), freed(2)},
    {rsm_tag("pma0"), nullptr, sizeof(rsm_pma), 16, made(3), freed(3)},
    {rsm_tag("cpa0"), nullptr, kAttrCache, 16, made(4), freed(4)},
    {rsm_tag("erb0"), nullptr, kEventRsrc, 127, made(5), freed(5)},
    {rsm_tag("nrr0"), nullptr, kNodeGroupRef, 16, made(6), freed(6)},
    {rsm_tag("nnb0"), nullptr, RSM_NODE_NAME_SIZE, 64, made(7), freed(7)},
};
const unsigned alloc_ctrl_table_count = sizeof alloc_ctrl_table / sizeof alloc_ctrl_table[0];
static_assert(sizeof alloc_ctrl_table / sizeof alloc_ctrl_table[0] == 8);

void *alloc_element(unsigned pool)
{
    if (pool >= alloc_ctrl_table_count)
        LOG_ASSERT(pool, alloc_ctrl_table_count, "alloc_element");
    rsm_alloc_ctrl &c = alloc_ctrl_table[pool];
    if (c.free_head == nullptr) {
        auto *block = static_cast<rsm_pool_block *>(
            resmond_malloc(static_cast<size_t>(c.element_size) * c.per_block + sizeof(rsm_pool_block)));
        block->tag = c.tag;
        block->element_size = c.element_size;
        block->element_count = c.per_block;
        char *first = reinterpret_cast<char *>(block + 1);
        for (int i = c.per_block - 1; i >= 0; --i) {
            void *e = first + static_cast<size_t>(i) * c.element_size;
            *static_cast<void **>(e) = c.free_head;
            c.free_head = e;
        }
        *c.made += c.per_block;
        *c.free_count += c.per_block;
    }
    void *e = c.free_head;
    c.free_head = *static_cast<void **>(e);
    *c.free_count -= 1;
    return e;
}

void free_element(unsigned pool, void *element)
{
    if (pool >= alloc_ctrl_table_count)
        LOG_ASSERT(pool, alloc_ctrl_table_count, "free_element");
    rsm_alloc_ctrl &c = alloc_ctrl_table[pool];
    *static_cast<void **>(element) = c.free_head;
    c.free_head = element;
    *c.free_count += 1;
}
