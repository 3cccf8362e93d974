// The thread table: every registered daemon thread with its kind and warmed-up stack,
// newest first, under one mutex. Entries come from a free list fed by blocks of 16; a
// new block is allocated outside the lock, since the allocator's pinning hook takes the
// pinning lock, which the pinning holds while it walks this table.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_thread_kinds.h>
#include <tpsv_tunable.h>

#include <string.h>

#include <vector>

// Entries sit on two singly linked lists, used and free: adding moves the head of the free list to
// the head of the used one, and deleting unlinks an entry and moves it back. tpsv_ttab_init puts
// the static block on the free list, so it has to run before the first registration for that block
// to serve. The lists, the count and the block vector change only with this mutex held. Work on
// the whole table goes through tpsv_ttab_for_all_call, which copies it into parallel arrays for a
// callback.
std::mutex tpsv_ttab_lock;

namespace {

constexpr int kBlock = 16;

tpsv_ttab_ent_t first_block[kBlock];
// The blocks added since, kept for a table made afresh: never given back, used again.
std::vector<tpsv_ttab_ent_t *> more_blocks;
tpsv_ttab_ent_t *tpsv_ttab = nullptr;        // used entries, newest first
tpsv_ttab_ent_t *tpsv_ttab_unused = nullptr; // free entries
// Must equal the length of the used list: tpsv_ttab_for_all_call sizes its arrays from it, then
// copies until the list ends.
int tpsv_ttab_size = 0;

// Chains a block ahead of the present free list: entries 0 to 14 point to their neighbour and
// entry 15 to the old head, so free entries already there are kept. The caller holds the mutex.
void link_free(tpsv_ttab_ent_t *block)
{
    for (int i = 0; i < kBlock; ++i) {
        block[i] = {};
        block[i].next = i + 1 < kBlock ? &block[i + 1] : tpsv_ttab_unused;
    }
    tpsv_ttab_unused = block;
}

} // namespace

void tpsv_ttab_init()
{
    std::lock_guard<std::mutex> g(tpsv_ttab_lock);
    tpsv_ttab = nullptr;
    // Cleared before any block is linked: otherwise entry 15 of the first block would point into
    // the old free list, which can run through these same blocks and close a loop.
    tpsv_ttab_unused = nullptr;
    tpsv_ttab_size = 0;
    link_free(first_block);
    for (tpsv_ttab_ent_t *b : more_blocks)
        link_free(b);
}

int tpsv_ttab_add(unsigned long tid, int type, void *stack_start, unsigned int stack_size)
{
    std::unique_lock<std::mutex> g(tpsv_ttab_lock);
    // Another thread may refill the list while the mutex is dropped; the new block is then chained
    // ahead of those entries.
    while (tpsv_ttab_unused == nullptr) {
        g.unlock();
        void *block = nullptr;
        cpp_malloc(&block, static_cast<int>(kBlock * sizeof(tpsv_ttab_ent_t)), "tpsv_ttab_add");
        g.lock();
        if (block == nullptr)
            return -1;
        more_blocks.push_back(static_cast<tpsv_ttab_ent_t *>(block));
        link_free(static_cast<tpsv_ttab_ent_t *>(block));
    }
    tpsv_ttab_ent_t *e = tpsv_ttab_unused;
    tpsv_ttab_unused = e->next;
    *e = {tid, type, stack_start, stack_size, tpsv_ttab};
    tpsv_ttab = e;
    ++tpsv_ttab_size;
    return 0;
}

// Expects the mutex held. A null *previous means either the head or no match, so the return value
// decides. If a tid was added twice, the newest entry is found.
tpsv_ttab_ent_t *tpsv_ttab_find(unsigned long tid, tpsv_ttab_ent_t **previous)
{
    tpsv_ttab_ent_t *prev = nullptr;
    for (tpsv_ttab_ent_t *e = tpsv_ttab; e != nullptr; prev = e, e = e->next)
        if (e->tid == tid) {
            if (previous != nullptr)
                *previous = prev;
            return e;
        }
    if (previous != nullptr)
        *previous = nullptr;
    return nullptr;
}

int tpsv_ttab_del(unsigned long tid, int complain)
{
    std::lock_guard<std::mutex> g(tpsv_ttab_lock);
    tpsv_ttab_ent_t *prev = nullptr;
    tpsv_ttab_ent_t *e = tpsv_ttab_find(tid, &prev);
    if (e == nullptr) {
        if (!complain)
            return 0;
        print_error("tpsv_ttab_del", 252, progname, 0L, __FILE_NAME__, __LINE__, static_cast<int>(tid), 0);
        tpsv_ttab_dump();
        return -1;
    }
    (prev != nullptr ? prev->next : tpsv_ttab) = e->next;
    // The used list has already been joined around this entry, so its link is free to carry the
    // other list.
    e->next = tpsv_ttab_unused;
    tpsv_ttab_unused = e;
    --tpsv_ttab_size;
    return 0;
}

int tpsv_ttab_get_info(unsigned long tid, int *type, void **stack_start, unsigned int *stack_size)
{
    std::lock_guard<std::mutex> g(tpsv_ttab_lock);
    const tpsv_ttab_ent_t *e = tpsv_ttab_find(tid, nullptr);
    if (e == nullptr)
        return -1;
    if (type != nullptr)
        *type = e->thread_type;
    if (stack_start != nullptr)
        *stack_start = e->stack_start;
    if (stack_size != nullptr)
        *stack_size = e->stack_size;
    return 0;
}

int tpsv_ttab_get_tab_size()
{
    std::lock_guard<std::mutex> g(tpsv_ttab_lock);
    return tpsv_ttab_size;
}

int tpsv_ttab_for_all_call(int *count, unsigned long *tids, int *types, void **stacks, unsigned int *sizes,
                           int call_unlocked, tpsv_ttab_fn fn)
{
    std::unique_lock<std::mutex> g(tpsv_ttab_lock);
    // Private copies for a caller that gives no room (*count < 0); they outlive the
    // unlocked call below.
    std::vector<unsigned long> own_tids;
    std::vector<int> own_types;
    std::vector<void *> own_stacks;
    std::vector<unsigned int> own_sizes;
    // Room for 4 with 5 entries gives -1: nothing is copied and fn is not called.
    if (*count >= 0 && *count < tpsv_ttab_size) {
        *count = -1;
    } else if (tpsv_ttab_size == 0) {
        *count = 0;
        // An empty table still reaches fn, with a count of 0 and null arrays.
        tids = nullptr;
        types = nullptr;
        stacks = nullptr;
        sizes = nullptr;
    } else {
        // Here a non-null pointer only marks an array as wanted and its target is not written, so
        // tpsv_sched_setprio can pass single variables.
        if (*count < 0) {
            const size_t n = static_cast<size_t>(tpsv_ttab_size);
            if (tids != nullptr)
                own_tids.resize(n), tids = own_tids.data();
            if (types != nullptr)
                own_types.resize(n), types = own_types.data();
            if (stacks != nullptr)
                own_stacks.resize(n), stacks = own_stacks.data();
            if (sizes != nullptr)
                own_sizes.resize(n), sizes = own_sizes.data();
        }
        int i = 0;
        for (const tpsv_ttab_ent_t *e = tpsv_ttab; e != nullptr; e = e->next, ++i) {
            if (tids != nullptr)
                tids[i] = e->tid;
            if (types != nullptr)
                types[i] = e->thread_type;
            if (stacks != nullptr)
                stacks[i] = e->stack_start;
            if (sizes != nullptr)
                sizes[i] = e->stack_size;
        }
        *count = tpsv_ttab_size;
    }
    // fn runs under the mutex here, which is not recursive, so it must not call functions that
    // lock it.
    if (!call_unlocked)
        return *count >= 0 && fn != nullptr ? fn(*count, tids, types, stacks, sizes) : -1;
    // From here the table can change while fn works on the copied values.
    g.unlock();
    if (*count < 0 || fn == nullptr)
        return -1;
    return fn(*count, tids, types, stacks, sizes);
}

// Takes no lock, because tpsv_ttab_del calls it with the mutex held.
void tpsv_ttab_dump()
{
    ccst_printf("tpsv_ttab_dump", "tpsv_ttab_size=%d tpsv_ttab=%016lX tpsv_ttab_unused=%016lX\n", tpsv_ttab_size,
                reinterpret_cast<unsigned long>(tpsv_ttab), reinterpret_cast<unsigned long>(tpsv_ttab_unused));
    const auto line = [](const char *lead, const tpsv_ttab_ent_t *e) {
        ccst_printf("tpsv_ttab_dump", "%sp=%016lX tid=%lu t_type=%s stk_start=%016lX stk_size=%u next=%016lX\n", lead,
                    reinterpret_cast<unsigned long>(e), e->tid, tpsv_ttab_get_thread_name(e->thread_type),
                    reinterpret_cast<unsigned long>(e->stack_start), e->stack_size,
                    reinterpret_cast<unsigned long>(e->next));
    };
    for (const tpsv_ttab_ent_t *e = tpsv_ttab; e != nullptr; e = e->next)
        line("  ", e);
    for (const tpsv_ttab_ent_t *e = tpsv_ttab_unused; e != nullptr; e = e->next)
        line("  Unused ", e);
}
