// resmond_bench pools [--rounds N] [--seconds S]: the daemon's small-object paths beside
// the standard ones doing the same work, in alternating rounds (testhost/include/zt_bench.h):
//   - a pool element taken and given back beside malloc and free of the same size, with
//     64 elements held at once (a command's handles, a node's anchors);
//   - a block found by its index in an index control of 4096 blocks beside
//     std::unordered_map::find over the same keys;
//   - an index handed out and released (a block made and freed) beside an insert and
//     an erase in the map.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "resmond_index.h"
#include "resmond_pools.h"
#include "zt_bench.h"

namespace {

int usage()
{
    fprintf(stderr, "usage: resmond_bench pools [--rounds N] [--seconds S]\n");
    return 2;
}

// A small deterministic sequence of indexes.
struct Walk {
    uint32_t x = 12345;
    uint32_t next(uint32_t n)
    {
        x = x * 1103515245u + 12345u;
        return (x >> 8) % n;
    }
};

void pools(int rounds, double seconds)
{
    using namespace zt::bench;
    print_header("resmond", "standard", rounds);

    const unsigned pool = RSM_POOL_RHCB;
    const size_t size = alloc_ctrl_table[pool].element_size;
    constexpr int kHeld = 64;
    void *ours[kHeld] = {}, *theirs[kHeld] = {};
    int turn = 0;
    Pair p = alternate_ops(
        [&] {
            const int i = turn++ % kHeld;
            if (ours[i] != nullptr)
                free_element(pool, ours[i]);
            ours[i] = alloc_element(pool);
        },
        [&] {
            const int i = turn++ % kHeld;
            free(theirs[i]);
            theirs[i] = malloc(size);
        },
        rounds, seconds);
    print_row("pool element / malloc (48 B)", p, "ops/s");

    constexpr uint32_t kBlocks = 4096;
    rsm_idxctrl *control = nullptr;
    std::unordered_map<uint32_t, void *> map;
    std::vector<char> blocks(kBlocks);
    for (uint32_t i = 0; i < kBlocks; ++i) {
        save_ptr_get_index(&control, &blocks[i]);
        map[i] = &blocks[i];
    }
    Walk a, b;
    uintptr_t sink = 0;
    p = alternate_ops([&] { sink += reinterpret_cast<uintptr_t>(rsm_index_lookup(control, a.next(kBlocks))); },
                      [&] { sink += reinterpret_cast<uintptr_t>(map.find(b.next(kBlocks))->second); }, rounds,
                      seconds);
    print_row("index lookup / unordered_map", p, "ops/s");

    char extra;
    uint32_t key = kBlocks;
    p = alternate_ops(
        [&] {
            const int i = save_ptr_get_index(&control, &extra);
            remove_ptr_for_index(&control, static_cast<uint32_t>(i));
        },
        [&] {
            map.emplace(key, &extra);
            map.erase(key);
        },
        rounds, seconds);
    print_row("index get+release / insert+erase", p, "ops/s");
    print_footer();
    if (sink == 1)
        puts("");
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || strcmp(argv[1], "pools") != 0)
        return usage();
    int rounds = 5;
    double seconds = 0.3;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atof(argv[i + 1]);
        else
            return usage();
    }
    if (rounds < 5 || seconds <= 0)
        return usage();
    pools(rounds, seconds);
    return 0;
}
