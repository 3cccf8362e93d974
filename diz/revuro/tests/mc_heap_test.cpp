// The indexed heap: its edge cases as one table of scenarios, then long random runs on
// both widths against a model of the free indexes (a std::set), and failed allocations.
#include <stdlib.h>

#include <functional>
#include <random>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "indexed_heap.h"

namespace {

// Turns a number into a distinct, non-null fake pointer that the tests only compare: elem(0) is
// address 16, elem(3) is 64. The number is widened before the multiplication, so on a 64-bit
// platform a large one does not wrap to null.
void *elem(uint32_t i) { return reinterpret_cast<void *>(uintptr_t(i) * 16 + 16); }

// Owns one heap for a scope. The struct is zeroed before ih_init, which refuses a heap that is
// already initialised. The destructor ignores ih_clean's result.
struct Heap {
    ih_heap_t h{};
    explicit Heap(uint32_t max) { EXPECT_EQ(ih_init(&h, max), 0); }
    ~Heap() { ih_clean(&h); }
    uint32_t add()
    {
        uint32_t i = 0xDEADBEEF;
        // The element comes from the count before the add. In a heap filled from empty, index i
        // therefore holds elem(i + 1000). Once an index is reused this no longer holds: after
        // fill(21) and one removal, the next add stores elem(1020) at the freed index.
        EXPECT_EQ(ih_add_elem(&h, &i, elem(h.ih_element_cnt + 1000)), 0);
        return i;
    }
    // Needs an empty heap, since it expects exactly the indexes 0 to n - 1. A failed ASSERT
    // returns from fill alone, and the calling scenario goes on.
    void fill(uint32_t n)
    {
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(add(), i);
    }
    bool has(uint32_t i) const { return ih_get_elem(&h, i, nullptr) == 1; }
};

struct Scenario {
    const char *name;
    std::function<void()> run;
};

// Each scenario builds its own heap, so their order does not matter.
const Scenario scenarios[] = {
    {"a new 16-bit heap hands out 0 to 15 on one level; the 17th add grows it and gets 16",
     [] {
         Heap h(0xFFFE);
         EXPECT_EQ(h.h.ih_ndx_bits, 16u);
         EXPECT_EQ(h.h.ih_max_levels, 4u);
         h.fill(16);
         EXPECT_EQ(h.h.ih_levels, 1u);
         EXPECT_EQ(h.add(), 16u);
         EXPECT_EQ(h.h.ih_levels, 2u);
         for (uint32_t i = 0; i <= 16; ++i)
             EXPECT_TRUE(h.has(i)) << i << " keeps its index across the growth";
     }},
    {"255 is the last index of two levels, 256 needs a third",
     [] {
         Heap h(0xFFFE);
         // A 16-bit heap has 16 slots a level, so two levels hold 16 * 16 = 256 elements.
         h.fill(256);
         EXPECT_EQ(h.h.ih_levels, 2u);
         EXPECT_EQ(h.add(), 256u);
         EXPECT_EQ(h.h.ih_levels, 3u);
     }},
    {"removed indexes are handed out again, lowest first",
     [] {
         Heap h(0xFFFE);
         h.fill(21);
         void *e = nullptr;
         EXPECT_EQ(ih_rem_elem(&h.h, 3, &e), 1);
         EXPECT_EQ(e, elem(1003));
         EXPECT_EQ(h.add(), 3u);
         EXPECT_EQ(ih_rem_elem(&h.h, 7, nullptr), 1);
         EXPECT_EQ(ih_rem_elem(&h.h, 3, nullptr), 1);
         EXPECT_EQ(ih_rem_elem(&h.h, 3, nullptr), 0) << "nothing left at 3";
         EXPECT_EQ(h.add(), 3u);
         EXPECT_EQ(h.add(), 7u);
         // The holes at 3 and 7 are filled again, so the next free index is the one after the
         // original 0 to 20.
         EXPECT_EQ(h.add(), 21u);
     }},
    {"lookups beyond the current height, beyond the width, or of empty slots find nothing",
     [] {
         Heap h(0xFFFE);
         h.fill(17);
         ASSERT_EQ(h.h.ih_levels, 2u);
         // A marker that differs from what fill stored, which starts at elem(1000), so a write by
         // a failed lookup would show.
         void *e = elem(1);
         EXPECT_EQ(ih_get_elem(&h.h, 300, &e), 0);
         EXPECT_EQ(e, elem(1)) << "untouched";
         EXPECT_EQ(ih_get_elem(&h.h, 0x10000, &e), 0);
         // 40 is within the reach of two levels, but its child segment (32 to 47) was not needed
         // for 17 elements.
         EXPECT_EQ(ih_get_elem(&h.h, 40, &e), 0);
         EXPECT_EQ(ih_get_elem(&h.h, 16, &e), 1);
         EXPECT_EQ(ih_rem_elem(&h.h, 300, &e), 0);
         EXPECT_EQ(h.h.ih_element_cnt, 17u);
     }},
    {"a 16-bit heap holding 65536 elements is full",
     [] {
         Heap h(0xFFFE);
         // The maximum given to ih_init selects the width and is not a cap on the count: with
         // 0xFFFE, all 16^4 = 65536 indexes can be used.
         h.fill(65536);
         EXPECT_EQ(h.h.ih_levels, 4u);
         uint32_t i = 7;
         EXPECT_EQ(ih_add_elem(&h.h, &i, elem(1)), -1);
         EXPECT_EQ(i, 7u);
         EXPECT_TRUE(h.has(65535));
         EXPECT_EQ(ih_rem_elem(&h.h, 40000, nullptr), 1);
         EXPECT_EQ(h.add(), 40000u) << "one free slot again";
     }},
    {"ih_init twice is refused and changes nothing; after ih_clean it works again",
     [] {
         Heap h(0xFFFE);
         h.fill(3);
         // This maximum would select 32 bits, so a width still at 16 shows that the refused call
         // left the heap alone.
         EXPECT_EQ(ih_init(&h.h, 0xFFFFFE), -3);
         EXPECT_EQ(h.h.ih_ndx_bits, 16u);
         EXPECT_TRUE(h.has(2));
         EXPECT_EQ(ih_clean(&h.h), 0);
         EXPECT_EQ(ih_clean(&h.h), -3);
         EXPECT_FALSE(h.has(2)) << "an uninitialised heap holds nothing";
         uint32_t i;
         EXPECT_EQ(ih_add_elem(&h.h, &i, elem(1)), -3);
         EXPECT_EQ(ih_init(&h.h, 0xFFFFFE), 0);
         EXPECT_EQ(h.h.ih_ndx_bits, 32u);
         // 32 slots a level use 5 index bits: six levels cover only 30 bits, so 32 bits need a
         // seventh.
         EXPECT_EQ(h.h.ih_max_levels, 7u);
         EXPECT_EQ(h.add(), 0u);
     }},
    {"null arguments are refused",
     [] {
         Heap h(0xFFFE);
         uint32_t i;
         EXPECT_EQ(ih_add_elem(&h.h, &i, nullptr), -3);
         EXPECT_EQ(ih_add_elem(&h.h, nullptr, elem(1)), -3);
         EXPECT_EQ(ih_add_elem(nullptr, &i, elem(1)), -3);
         EXPECT_EQ(ih_init(nullptr, 1), -3);
         // A lookup answers only found or not found, so a null heap gives 0 here and not -3.
         EXPECT_EQ(ih_get_elem(nullptr, 0, nullptr), 0);
     }},
    {"emptying the second child segment frees it; the root keeps the slot empty",
     [] {
         Heap h(0xFFFE);
         h.fill(40);
         // This pointer is used again after the removals and the add, which works because the
         // height, and with it the root, stays.
         ih_segment *root = h.h.ih_1st_level;
         ASSERT_NE(root->ih_next_segs[1], nullptr);
         // Indexes 16 to 31 are all of child 1; children 0 and 2 keep their elements.
         for (uint32_t i = 16; i < 32; ++i)
             EXPECT_EQ(ih_rem_elem(&h.h, i, nullptr), 1);
         EXPECT_EQ(root->ih_next_segs[1], nullptr);
         EXPECT_EQ(root->used_map & 2u, 0u);
         EXPECT_EQ(h.h.ih_levels, 2u) << "the height never decreases";
         EXPECT_TRUE(h.has(15));
         EXPECT_TRUE(h.has(32));
         EXPECT_EQ(h.add(), 16u);
         EXPECT_NE(root->ih_next_segs[1], nullptr);
     }},
    {"the array lists the elements in index order",
     [] {
         Heap h(0xFFFFFE);
         void **a = nullptr;
         // Starts non-zero, so that the 0 expected for an empty heap must have been written by the
         // call.
         uint32_t n = 9;
         EXPECT_EQ(ih_get_array(&h.h, &a, &n), 0);
         EXPECT_EQ(a, nullptr);
         EXPECT_EQ(n, 0u);
         // Two levels hold 32 * 32 = 1024, so 1100 elements reach the third.
         h.fill(1100); // three levels of 32 slots
         for (uint32_t i = 0; i < 1100; i += 3)
             ih_rem_elem(&h.h, i, nullptr);
         ASSERT_EQ(ih_get_array(&h.h, &a, &n), 0);
         ASSERT_EQ(n, h.h.ih_element_cnt);
         uint32_t k = 0;
         for (uint32_t i = 0; i < 1100; ++i) {
             if (i % 3 != 0) {
                 EXPECT_EQ(a[k++], elem(i + 1000));
             }
         }
         // The array belongs to the caller, who releases it with free.
         free(a);
     }},
};

TEST(IndexedHeap, EdgeCases)
{
    // A failed ASSERT ends only its own scenario; the loop goes on with the next.
    for (const Scenario &s : scenarios) {
        SCOPED_TRACE(s.name);
        s.run();
    }
}

// Random adds, removals and lookups against a model: the free indexes below the high
// water mark in a std::set, the stored elements in a map. Every add must return the
// model's lowest free index and every lookup agree. Phases of mostly adds and mostly
// removals take the heap up through several levels and back down.
void random_run(uint32_t max, uint32_t seed, long operations)
{
    Heap h(max);
    std::mt19937 rng(seed);
    std::set<uint32_t> free_below;
    uint32_t high = 0; // every index from here up is free
    // Unordered, so that a random element can be removed by moving the last one into its place.
    std::vector<uint32_t> used;
    // Its size equals `high`, which keeps every index below `high` valid here.
    std::vector<void *> stored; // by index, null for free
    auto lowest_free = [&] { return free_below.empty() ? high : *free_below.begin(); };
    // Eight phases; the fallback of 1 keeps the division by `phase` below from dividing by zero in
    // short runs.
    const long phase = operations >= 8 ? operations / 8 : 1;
    for (long op = 0; op < operations; ++op) {
        // With 1000000 operations a phase has 125000, and 65 adds against 35 removals gain about
        // 37500 elements. That takes four levels in either width and stays well below the 65536 at
        // which a 16-bit heap is full.
        const unsigned add_percent = (op / phase) % 2 == 0 ? 65 : 35;
        const unsigned r = rng() % 100;
        if (r < add_percent || used.empty()) {
            const uint32_t want = lowest_free();
            uint32_t got = 0;
            void *e = elem(uint32_t(rng()));
            ASSERT_EQ(ih_add_elem(&h.h, &got, e), 0);
            ASSERT_EQ(got, want) << "operation " << op;
            // No hole was left, so the high water mark rises and `stored` grows with it, before
            // the element is written there.
            if (want == high) {
                ++high;
                stored.push_back(nullptr);
            } else {
                free_below.erase(want);
            }
            stored[got] = e;
            used.push_back(got);
        } else {
            const size_t k = rng() % used.size();
            const uint32_t i = used[k];
            used[k] = used.back();
            used.pop_back();
            void *e = nullptr;
            ASSERT_EQ(ih_rem_elem(&h.h, i, &e), 1);
            ASSERT_EQ(e, stored[i]);
            stored[i] = nullptr;
            free_below.insert(i);
        }
        // A lookup of any index the model knows, or just beyond it.
        const uint32_t probe = uint32_t(rng() % (high + 2));
        void *e = nullptr;
        const int found = ih_get_elem(&h.h, probe, &e);
        // The range check comes first, because `probe` can be `high` or `high` + 1, past the end
        // of `stored`.
        const bool held = probe < high && stored[probe] != nullptr;
        ASSERT_EQ(found, held ? 1 : 0) << "index " << probe;
        if (held) {
            ASSERT_EQ(e, stored[probe]);
        }
    }
    ASSERT_EQ(h.h.ih_element_cnt, used.size());
}

// The seeds are fixed, so a failing operation number comes up again on the next run.
TEST(IndexedHeap, RandomAgainstModel16) { random_run(0xFFFE, 16, 1000000); }
TEST(IndexedHeap, RandomAgainstModel32) { random_run(0xFFFFFE, 32, 1000000); }

// Out of memory while adding: -2, and what was stored stays as it was.
int allowed = 0;
void *limited(size_t bytes)
{
    // Counts down the allocations still granted, then returns null. The count goes below zero on a
    // refusal, so each pass sets it anew.
    return allowed-- > 0 ? calloc(1, bytes) : nullptr;
}

TEST(IndexedHeap, AFailedAllocationChangesNothingStored)
{
    Heap h(0xFFFE);
    h.fill(256); // the root is full: the next add needs a new root and two children
    void *(*real)(size_t) = ih_segment_alloc;
    ih_segment_alloc = limited;
    // No new root; a new root but no child; a child but no segment below it.
    for (int budget : {0, 1, 1}) {
        // The passes build on each other: the second leaves its new root in place, so the single
        // allocation of the third goes to the child below it.
        allowed = budget;
        uint32_t i = 77;
        EXPECT_EQ(ih_add_elem(&h.h, &i, elem(1)), -2) << budget;
        EXPECT_EQ(i, 77u);
        EXPECT_EQ(h.h.ih_element_cnt, 256u);
        for (uint32_t k = 0; k < 256; ++k)
            ASSERT_TRUE(h.has(k));
        EXPECT_FALSE(h.has(256));
    }
    // The real allocator is back before the last add, which still needs a segment.
    ih_segment_alloc = real;
    EXPECT_EQ(h.add(), 256u) << "the segments made before the failure serve the next add";
}

} // namespace
