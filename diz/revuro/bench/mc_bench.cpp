// Benchmarks of the DIZ client library (not run by the tests).
//
//   mc_bench heap [rounds]                     (default 5, at least 5)
//   mc_bench query [--rounds N] [--seconds S]  (as root on a harnessed node with a network
//                                               of its own; N rounds, default 5, at least 5,
//                                               also as a bare number; S per round of a
//                                               side, default 1)
//   mc_bench hops [N]                          (the same node: the context switches and
//                                               system calls a query on each process of
//                                               the path, N queries, default 20,000)
//
// query: mc_bench_query.cpp.
//
// heap: the indexed heap beside two tables that do the same work, a pointer per index
// with the lowest free index handed out on every add:
//   std::set: a vector of pointers and a std::set of the free indexes below its end;
//   bitmap: a vector of pointers and a bitmap of the used ones, scanned from the start
//     with ffs for the first word that has a clear bit.
// Each table starts with N elements (indexes 0 to N-1). One measurement of a side is a
// cycle of three timed phases with the same random choices on every side: K removals of
// live indexes, K adds (taking back the indexes just freed, lowest first), K lookups of
// live indexes. The sides alternate over the rounds, the first side of a round rotating;
// figures are millions of operations per second, min/median/max, with the ratio of the
// heap's median to each peer's.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <zt_bench.h>

#include "indexed_heap.h"
#include "mc_bench_events.h"
#include "mc_bench_hops.h"
#include "mc_bench_query.h"

namespace {

using Clock = std::chrono::steady_clock;

void *elem(uint32_t i) { return reinterpret_cast<void *>(uintptr_t(i) * 16 + 16); }

struct HeapTable {
    ih_heap_t h{};
    explicit HeapTable(uint32_t max) { ih_init(&h, max); }
    ~HeapTable() { ih_clean(&h); }
    uint32_t add(void *e)
    {
        uint32_t i = 0;
        if (ih_add_elem(&h, &i, e) != 0)
            abort();
        return i;
    }
    void *get(uint32_t i) const
    {
        void *e = nullptr;
        ih_get_elem(&h, i, &e);
        return e;
    }
    void rem(uint32_t i) { ih_rem_elem(&h, i, nullptr); }
};

struct SetTable {
    std::vector<void *> slots;
    std::set<uint32_t> free_below;
    explicit SetTable(uint32_t) {}
    uint32_t add(void *e)
    {
        if (free_below.empty()) {
            slots.push_back(e);
            return uint32_t(slots.size() - 1);
        }
        const uint32_t i = *free_below.begin();
        free_below.erase(free_below.begin());
        slots[i] = e;
        return i;
    }
    void *get(uint32_t i) const { return i < slots.size() ? slots[i] : nullptr; }
    void rem(uint32_t i)
    {
        slots[i] = nullptr;
        free_below.insert(i);
    }
};

struct BitmapTable {
    std::vector<void *> slots;
    std::vector<uint64_t> used;
    explicit BitmapTable(uint32_t) {}
    uint32_t add(void *e)
    {
        size_t w = 0;
        while (w < used.size() && used[w] == ~uint64_t(0))
            ++w;
        if (w == used.size())
            used.push_back(0);
        const uint32_t i = uint32_t(w * 64 + ffsll(static_cast<long long>(~used[w])) - 1);
        used[w] |= uint64_t(1) << (i % 64);
        if (i >= slots.size())
            slots.resize(i + 1);
        slots[i] = e;
        return i;
    }
    void *get(uint32_t i) const { return i < slots.size() ? slots[i] : nullptr; }
    void rem(uint32_t i)
    {
        slots[i] = nullptr;
        used[i / 64] &= ~(uint64_t(1) << (i % 64));
    }
};

struct Rates {
    double removals, adds, lookups;
};

// One cycle on a table of n elements: the same removals, adds and lookups on every side
// (the seed fixes them); the lowest-free rule is checked on the way.
template <class Table> Rates cycle(uint32_t max, uint32_t n, uint32_t k, uint32_t seed)
{
    Table t(max);
    std::vector<uint32_t> live(n);
    for (uint32_t i = 0; i < n; ++i)
        live[i] = t.add(elem(i));
    std::mt19937 rng(seed);
    std::vector<uint32_t> gone(k), probes(k);
    for (uint32_t j = 0; j < k; ++j) {
        const size_t at = rng() % live.size();
        gone[j] = live[at];
        live[at] = live.back();
        live.pop_back();
    }
    std::vector<uint32_t> added(k);
    const auto t0 = Clock::now();
    for (uint32_t i : gone)
        t.rem(i);
    const auto t1 = Clock::now();
    for (uint32_t j = 0; j < k; ++j)
        added[j] = t.add(elem(j));
    const auto t2 = Clock::now();
    for (uint32_t j = 0; j < k; ++j)
        probes[j] = live[rng() % live.size()];
    const auto t3 = Clock::now();
    uintptr_t found = 0;
    for (uint32_t i : probes)
        found += reinterpret_cast<uintptr_t>(t.get(i));
    const auto t4 = Clock::now();
    // The adds took back exactly the indexes freed, lowest first; every lookup found one.
    std::sort(gone.begin(), gone.end());
    if (added != gone || found < k)
        abort();
    auto rate = [k](Clock::time_point a, Clock::time_point b) {
        return k / std::chrono::duration<double>(b - a).count();
    };
    return {rate(t0, t1), rate(t1, t2), rate(t3, t4)};
}

int heap(int rounds)
{
    struct Row {
        const char *name;
        uint32_t max, n, k;
    } rows[] = {
        {"16-bit heap, 1000 live", 0xFFFE, 1000, 500},
        {"16-bit heap, 50000 live", 0xFFFE, 50000, 5000},
        {"32-bit heap, 200000 live", 0xFFFFFE, 200000, 5000},
    };
    printf("indexed heap beside a std::set free list and a bitmap scanned with ffs: millions of operations per "
           "second\n");
    printf("%d alternating rounds; load average %s\n", rounds, zt::bench::load_average().c_str());
    for (const Row &row : rows) {
        std::vector<double> v[3][3]; // [side][removals, adds, lookups]
        for (int r = 0; r < rounds; ++r) {
            for (int s = 0; s < 3; ++s) {
                const int side = (r + s) % 3;
                // Each measurement repeats the cycle for about 0.2 s and keeps the median.
                std::vector<Rates> got;
                const auto start = Clock::now();
                uint32_t seed = 1000u * uint32_t(r);
                do {
                    ++seed;
                    got.push_back(side == 0   ? cycle<HeapTable>(row.max, row.n, row.k, seed)
                                  : side == 1 ? cycle<SetTable>(row.max, row.n, row.k, seed)
                                              : cycle<BitmapTable>(row.max, row.n, row.k, seed));
                } while (std::chrono::duration<double>(Clock::now() - start).count() < 0.2 || got.size() < 3);
                std::vector<double> parts[3];
                for (const Rates &x : got) {
                    parts[0].push_back(x.removals);
                    parts[1].push_back(x.adds);
                    parts[2].push_back(x.lookups);
                }
                for (int p = 0; p < 3; ++p)
                    v[side][p].push_back(zt::bench::stats(parts[p]).median);
            }
        }
        printf("\n%s (%u removals, adds and lookups a cycle)\n", row.name, row.k);
        printf("%-10s %24s %24s %24s\n", "", "heap min/median/max", "std::set min/median/max",
               "bitmap min/median/max");
        const char *ops[] = {"removals", "adds", "lookups"};
        for (int p = 0; p < 3; ++p) {
            zt::bench::Stats st[3];
            char cell[3][64];
            for (int side = 0; side < 3; ++side) {
                st[side] = zt::bench::stats(v[side][p]);
                snprintf(cell[side], sizeof cell[side], "%.1f/%.1f/%.1f", st[side].min / 1e6,
                         st[side].median / 1e6, st[side].max / 1e6);
            }
            printf("%-10s %24s %24s %24s   heap/std::set %.2f  heap/bitmap %.2f\n", ops[p], cell[0], cell[1],
                   cell[2], st[0].median / st[1].median, st[0].median / st[2].median);
        }
        fflush(stdout);
    }
    zt::bench::print_footer();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "heap") == 0) {
        const int rounds = argc > 2 ? atoi(argv[2]) : 5;
        return heap(rounds < 5 ? 5 : rounds);
    }
    if (argc >= 2 && strcmp(argv[1], "query") == 0) {
        int rounds = 5;
        double seconds = 1;
        for (int i = 2; i < argc; ++i) {
            if (strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
                seconds = atof(argv[++i]);
            else if (strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
                rounds = atoi(argv[++i]);
            else
                rounds = atoi(argv[i]);
        }
        if (seconds > 0)
            return mcbench::query_bench(rounds < 5 ? 5 : rounds, seconds);
    }
    if (argc >= 2 && strcmp(argv[1], "hops") == 0)
        return mcbench::hops_bench(argc > 2 && atol(argv[2]) > 0 ? atol(argv[2]) : 20000);
    if (argc >= 2 && strcmp(argv[1], "events") == 0) {
        const int rounds = argc > 2 ? atoi(argv[2]) : 5;
        return mcbench::events_bench(rounds < 5 ? 5 : rounds);
    }
    fprintf(stderr, "usage: mc_bench heap [rounds]\n       mc_bench query [--rounds N] [--seconds S]\n"
                    "       mc_bench hops [N]\n       mc_bench events [rounds]\n");
    return 2;
}
