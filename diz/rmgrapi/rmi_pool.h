// Pools of fixed-size blocks in chunks: work items and transmit queue elements come from
// them, so that the items of one message are one step under one lock. Blocks of a chunk
// are linked through their first word; the chunk table grows by a page of slots. The
// pool's user holds whatever lock guards it.
#pragma once

#include <stdint.h>

constexpr uint32_t MP_MAGIC = 0x10101010;

// Return codes; rmi_set_error_condition maps 1 to 0x10001 and the others to the internal
// error (kind RMI_CODE_POOL).
enum : int { MP_OK = 0, MP_NO_MEMORY = 1, MP_NOT_POOL = 2, MP_FOREIGN = 3, MP_NO_SLOT = 4 };

struct mp_chunk {
    uint8_t *memory;
    void *free;       // the first free block
};

struct mp_pool {
    uint32_t magic;
    uint16_t block_size;
    uint16_t per_chunk;
    uint32_t free_blocks;
    int32_t limit;    // given as -1, not consulted
    int32_t hint;     // a chunk with a free block, -1 when none is known
    uint32_t chunks;  // in use
    uint32_t slots;
    mp_chunk *table;
};

struct mp_index {
    uint32_t chunk;
    uint32_t block;
};

void mp_init_pool(mp_pool *pool, uint16_t block_size, uint16_t per_chunk, int32_t limit);
void *mp_alloc_block(mp_pool *pool, mp_index *index, int *code);
int mp_free_block(mp_pool *pool, void *block);
int mp_stat(const mp_pool *pool, uint16_t *blocks, uint16_t *free_blocks);
int mp_purge(mp_pool *pool);
int mp_block_index(const mp_pool *pool, const void *block, mp_index *index);
void *mem_pool_index_to_block(const mp_pool *pool, mp_index index);
