// Eight pools of small fixed-size elements. A pool grows by one block of elements at a
// time and never shrinks; free elements are linked through their first word, so taking
// and giving back an element is a pointer swap. Counters 60 to 75 say how many elements
// each pool made and how many are free. Main thread only.
#ifndef RESMOND_POOLS_H
#define RESMOND_POOLS_H

#include <stdint.h>

enum rsm_pool {
    RSM_POOL_GQE = 0, // generic queue elements
    RSM_POOL_RSN = 1, // search tree nodes
    RSM_POOL_RHCB = 2, // resource handle control blocks
    RSM_POOL_PMA = 3, // peer message anchors
    RSM_POOL_CPA = 4, // cached persistent attributes
    RSM_POOL_ERB = 5, // event resource control blocks
    RSM_POOL_NRR = 6, // node group resource handle references
    RSM_POOL_NNB = 7, // node name control blocks
};

// Element sizes of the pools whose records belong to the areas above the base.
constexpr uint16_t RSM_TREE_NODE_SIZE = 48; // pool 1
constexpr uint16_t RSM_NODE_NAME_SIZE = 32; // pool 7

// One pool: its block tag, free list, element size and count per block, and its two
// counters in daemon_cntrs.
struct rsm_alloc_ctrl {
    uint32_t tag;
    void *free_head;
    uint16_t element_size;
    uint16_t per_block;
    uint32_t *made;
    uint32_t *free_count;
};

// A block of a pool: this header, then per_block elements.
struct rsm_pool_block {
    uint32_t tag;
    uint16_t element_size;
    uint16_t element_count;
};
static_assert(sizeof(rsm_pool_block) == 8);

extern rsm_alloc_ctrl alloc_ctrl_table[];
extern const unsigned alloc_ctrl_table_count; // 8

// An element of the pool (its contents are left as they were); a pool number at or above
// alloc_ctrl_table_count is an internal error.
void *alloc_element(unsigned pool);
// Gives an element back to its pool (same check).
void free_element(unsigned pool, void *element);

#endif
