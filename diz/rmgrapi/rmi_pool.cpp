// The block pools. A chunk is one zeroed allocation; freeing a block never returns its
// chunk (only mp_purge does), so a busy pool settles at its high-water mark.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rmi_pool.h"

// Hands out fixed-size blocks from chunks that are added on demand. mp_init_pool must run first:
// it sets the magic that the other entry points check before they touch anything else.
// mp_alloc_block pops the free list of the chunk named by hint and calls add_chunk only when
// free_blocks is zero; mp_free_block finds the owning chunk through chunk_of and pushes the block
// back. The table's free heads, free_blocks and hint must change together, so callers need one
// lock around the calls. A block can also be named by its chunk and block numbers, which
// mp_block_index and mem_pool_index_to_block convert both ways.
void mp_init_pool(mp_pool *pool, uint16_t block_size, uint16_t per_chunk, int32_t limit)
{
    memset(pool, 0, sizeof *pool);
    pool->magic = MP_MAGIC;
    // A block holds at least the free list's link.
    pool->block_size = block_size < sizeof(void *) ? sizeof(void *) : block_size;
    pool->per_chunk = per_chunk > 0 ? per_chunk : 1;
    pool->limit = limit;
    pool->hint = -1;
}

namespace {

int add_chunk(mp_pool *pool)
{
    // The table is grown only when every slot holds a chunk. The old entries keep their positions,
    // so an mp_index given out earlier stays valid, while a pointer into the table does not.
    if (pool->chunks == pool->slots) {
        // With 4096-byte pages this adds 256 slots.
        const uint32_t grow = static_cast<uint32_t>(sysconf(_SC_PAGESIZE)) / 16;
        auto *t = static_cast<mp_chunk *>(calloc(pool->slots + grow, sizeof(mp_chunk)));
        if (t == nullptr)
            return MP_NO_MEMORY;
        if (pool->table != nullptr)
            memcpy(t, pool->table, pool->slots * sizeof(mp_chunk));
        free(pool->table);
        pool->table = t;
        pool->slots += grow;
    }
    uint32_t slot = 0;
    while (slot < pool->slots && pool->table[slot].memory != nullptr)
        ++slot;
    if (slot == pool->slots)
        return MP_NO_SLOT;
    const size_t bytes = size_t{pool->block_size} * pool->per_chunk;
    auto *m = static_cast<uint8_t *>(calloc(1, bytes));
    if (m == nullptr)
        return MP_NO_MEMORY;
    // Links the blocks in address order. With block_size 64 and per_chunk 4, the blocks at 0, 64
    // and 128 point to 64, 128 and 192; the last one keeps the zeros of calloc, which end the
    // list. memcpy is used because a block size such as 12 puts links at unaligned addresses.
    for (uint32_t i = 0; i + 1 < pool->per_chunk; ++i) {
        void *next = m + size_t{pool->block_size} * (i + 1);
        memcpy(m + size_t{pool->block_size} * i, &next, sizeof next);
    }
    pool->table[slot] = {m, m};
    pool->chunks += 1;
    pool->free_blocks += pool->per_chunk;
    if (pool->hint < 0 || static_cast<uint32_t>(pool->hint) > slot)
        pool->hint = static_cast<int32_t>(slot);
    return MP_OK;
}

int32_t chunk_of(const mp_pool *pool, const void *block)
{
    const auto *b = static_cast<const uint8_t *>(block);
    const size_t bytes = size_t{pool->block_size} * pool->per_chunk;
    // Linear over the table, so freeing and index lookups cost more as slots grow. A null block
    // matches no range and gives -1.
    for (uint32_t i = 0; i < pool->slots; ++i) {
        const uint8_t *m = pool->table[i].memory;
        if (m != nullptr && b >= m && b < m + bytes)
            return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace

void *mp_alloc_block(mp_pool *pool, mp_index *index, int *code)
{
    if (pool == nullptr || pool->magic != MP_MAGIC) {
        *code = MP_NOT_POOL;
        return nullptr;
    }
    if (pool->free_blocks == 0)
        if (const int rc = add_chunk(pool)) {
            *code = rc;
            return nullptr;
        }
    // A missing or stale hint costs one scan, which settles on the lowest chunk with a free block.
    if (pool->hint < 0 || pool->table[pool->hint].free == nullptr) {
        pool->hint = -1;
        for (uint32_t i = 0; i < pool->slots; ++i)
            if (pool->table[i].free != nullptr) {
                pool->hint = static_cast<int32_t>(i);
                break;
            }
        if (pool->hint < 0) {
            *code = MP_NO_SLOT;
            return nullptr;
        }
    }
    mp_chunk &c = pool->table[pool->hint];
    void *block = c.free;
    // The link must be read before the memset wipes it; the caller gets a block of zeros.
    memcpy(&c.free, block, sizeof c.free);
    memset(block, 0, pool->block_size);
    pool->free_blocks -= 1;
    // Filled in here because hint may be reset to -1 just below.
    if (index != nullptr)
        *index = {static_cast<uint32_t>(pool->hint),
                  static_cast<uint32_t>((static_cast<uint8_t *>(block) - c.memory) / pool->block_size)};
    if (c.free == nullptr)
        pool->hint = -1;
    *code = MP_OK;
    return block;
}

int mp_free_block(mp_pool *pool, void *block)
{
    if (pool == nullptr || pool->magic != MP_MAGIC)
        return MP_NOT_POOL;
    const int32_t i = chunk_of(pool, block);
    // An address inside a chunk but off a block boundary is refused too, since linking it would
    // corrupt the list.
    if (i < 0 || (static_cast<uint8_t *>(block) - pool->table[i].memory) % pool->block_size != 0)
        return MP_FOREIGN;
    mp_chunk &c = pool->table[i];
    memcpy(block, &c.free, sizeof c.free);
    c.free = block;
    pool->free_blocks += 1;
    // Keeping the hint at the lowest known chunk makes allocations refill the early chunks first.
    if (pool->hint < 0 || pool->hint > i)
        pool->hint = i;
    return MP_OK;
}

int mp_stat(const mp_pool *pool, uint16_t *blocks, uint16_t *free_blocks)
{
    if (pool == nullptr || pool->magic != MP_MAGIC)
        return MP_NOT_POOL;
    *blocks = static_cast<uint16_t>(pool->chunks * pool->per_chunk);
    *free_blocks = static_cast<uint16_t>(pool->free_blocks);
    return MP_OK;
}

// Every block handed out becomes invalid. Magic and sizes stay, so the next allocation builds a
// new table without another mp_init_pool.
int mp_purge(mp_pool *pool)
{
    if (pool == nullptr || pool->magic != MP_MAGIC)
        return MP_NOT_POOL;
    for (uint32_t i = 0; i < pool->slots; ++i)
        free(pool->table[i].memory);
    free(pool->table);
    pool->table = nullptr;
    pool->slots = pool->chunks = pool->free_blocks = 0;
    pool->hint = -1;
    return MP_OK;
}

int mp_block_index(const mp_pool *pool, const void *block, mp_index *index)
{
    if (pool == nullptr || pool->magic != MP_MAGIC)
        return MP_NOT_POOL;
    const int32_t i = chunk_of(pool, block);
    if (i < 0)
        return MP_FOREIGN;
    // With block_size 64, offset 192 is block 3 and offset 200 is foreign.
    const size_t at = static_cast<const uint8_t *>(block) - pool->table[i].memory;
    if (at % pool->block_size != 0)
        return MP_FOREIGN;
    *index = {static_cast<uint32_t>(i), static_cast<uint32_t>(at / pool->block_size)};
    return MP_OK;
}

void *mem_pool_index_to_block(const mp_pool *pool, mp_index index)
{
    // The slot bound is tested before the table is read. A result does not tell whether the block
    // is allocated or free.
    if (pool == nullptr || pool->magic != MP_MAGIC || index.block >= pool->per_chunk || index.chunk >= pool->slots ||
        pool->table[index.chunk].memory == nullptr)
        return nullptr;
    return pool->table[index.chunk].memory + size_t{pool->block_size} * index.block;
}
