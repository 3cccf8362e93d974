// The shared containers against hand-worked cases and against the standard library's
// containers as a model: hash tables (one- and two-word keys, iteration order), the
// plain queue, the circular list, the string routines, the counting allocator and the
// debugging switch.
#include <gtest/gtest.h>

#include <tpsv_circular.h>
#include <tpsv_debug.h>
#include <tpsv_hash.h>
#include <tpsv_mem.h>
#include <tpsv_queue.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Feeds the containers plain integers cast to pointers by P, which works because they store the
// caller's pointers without looking behind them. The stored values start at 1, since null stands
// for an absent key, an empty queue or the end of a walk. The queue tests share match_eq as their
// search callback and items() to read a queue in both directions. Tests of the allocation count
// compare memchunks with its value at their own start, because the count belongs to the whole
// process.
void *P(uintptr_t v)
{
    return reinterpret_cast<void *>(v);
}

TEST(Prime, SmallestNumberWithoutASmallerSquareDivisor)
{
    // Worked by hand: 8 -> 9 = 3*3 (3*3 is not below 9), 24 -> 25, 2049 = 3*683 -> 2053.
    const struct {
        // The pairs sit on the edges of the rule: 4 stays 4, since its smallest divisor 2 gives
        // 2*2 >= 4, while 255 = 3*85 and 256 = 2*128 are both passed over for 257. 0 and 1 come
        // back unchanged.
        int n, want;
    } cases[] = {{0, 0},     {1, 1},     {2, 2},       {4, 4},       {8, 9},       {24, 25},
                 {48, 49},   {120, 121}, {255, 257},   {256, 257},   {1000, 1009}, {2049, 2053},
                 {65568, 65579}};
    for (const auto &c : cases)
        EXPECT_EQ(prime(c.n), c.want) << c.n;
}

TEST(IndexHashTest, AlternateBytesShifted)
{
    // "ab": 0x61 ^ (0x62 << 8) = 0x6261; "abc": 0x6261 ^ 0x63 = 0x6202.
    EXPECT_EQ(IndexHash(""), 0u);
    EXPECT_EQ(IndexHash("a"), 0x61u);
    EXPECT_EQ(IndexHash("ab"), 0x6261u);
    EXPECT_EQ(IndexHash("abc"), 0x6202u);
    // Worked: 0xff ^ 0xff00 = 0xffff, then ^ 0x01 = 0xfffe. With sign-extended bytes the upper
    // bits would cancel and leave 0xfe instead, so this case tells the two apart.
    EXPECT_EQ(IndexHash("\xff\xff\x01"), 0xfffeu); // bytes taken unsigned
}

TEST(HashTable, BucketCountFloorIs257)
{
    // 256 is the last size that is raised to the floor; 257 below is the first taken as given.
    for (int size : {0, 1, 100, 256}) {
        H_table_str *t = Hash_init("t", size);
        EXPECT_EQ(t->size, 257) << size;
        Hash_free(t);
    }
    H_table_str *a = Hash_init("a", 257), *b = Hash_init("b", 1000);
    EXPECT_EQ(a->size, 257);
    // The size is used as asked and not rounded up to a prime: prime(1000) would be 1009.
    EXPECT_EQ(b->size, 1000);
    EXPECT_STREQ(b->name, "b");
    Hash_free(a);
    Hash_free(b);
}

TEST(HashTable, InsertReplacesInPlaceDeleteReturnsTheObject)
{
    H_table_str *t = Hash_init("t", 0);
    EXPECT_EQ(Hash_insert(7, t, P(1)), nullptr);
    EXPECT_EQ(Hash_entries(t), 1);
    // A second insert under a key hands back the displaced object, as the table does not own it
    // and the caller may have to release it. The entry count must stay at 1.
    EXPECT_EQ(Hash_insert(7, t, P(2)), P(1)); // the old object back, same entry
    EXPECT_EQ(Hash_entries(t), 1);
    EXPECT_EQ(Hash_search(7, t), P(2));
    EXPECT_EQ(Hash_delete(7, t), P(2));
    EXPECT_EQ(Hash_entries(t), 0);
    // Deleting an absent key gives null, the same answer as a search for it, and is no error.
    EXPECT_EQ(Hash_delete(7, t), nullptr);
    EXPECT_EQ(Hash_search(7, t), nullptr);
    Hash_free(t);
}

TEST(HashTable, TwoWordKeysShareTheBucketOfTheirFirstWord)
{
    H_table_str *t = Hash_init("pairs", 0);
    Hash_insert2(5, 1, t, P(51));
    Hash_insert2(5, 2, t, P(52));
    // 262 mod 257 = 5, so this entry joins the chain of the two above. Its second word equals that
    // of the pair (5, 2), so a lookup that compared only the second word would confuse them.
    Hash_insert2(5 + 257, 2, t, P(2622)); // same bucket, other first word
    EXPECT_EQ(Hash_entries(t), 3);
    EXPECT_EQ(Hash_search2(5, 2, t), P(52));
    EXPECT_EQ(Hash_search2(5, 1, t), P(51));
    EXPECT_EQ(Hash_search2(5, 3, t), nullptr);
    EXPECT_EQ(Hash_search2(262, 2, t), P(2622));
    // One chain, in insertion order.
    H_cursor_str c;
    EXPECT_EQ(Hash_first(t, &c), P(51));
    // Hash_first has to skip the empty buckets 0 to 4 to reach the first entry.
    EXPECT_EQ(c.bucket, 5);
    EXPECT_EQ(Hash_next(t, &c), P(52));
    EXPECT_EQ(Hash_next(t, &c), P(2622));
    EXPECT_EQ(Hash_next(t, &c), nullptr);
    EXPECT_EQ(Hash_next(t, &c), nullptr); // and stays at the end
    // Removes the head of a chain of three. The bucket must then point at the next entry, or the
    // search that follows would miss 52.
    EXPECT_EQ(Hash_delete2(5, 1, t), P(51));
    EXPECT_EQ(Hash_search2(5, 2, t), P(52));
    Hash_free(t);
}

// Runs the same random inserts, deletes and searches on the table and on a standard map and
// compares each result. The fixed seed repeats the same sequence on each run, so a failing step
// can be reproduced.
TEST(HashTable, AgreesWithAMapUnderRandomUse)
{
    // The model: key -> object, and iteration order = (key mod size, insertion order).
    std::mt19937 rng(12345);
    H_table_str *t = Hash_init("model", 0);
    std::unordered_map<uint32_t, uintptr_t> model;
    std::map<uint32_t, uint64_t> born; // key -> insertion serial
    uint64_t serial = 0;
    for (int step = 0; step < 20000; ++step) {
        // 2000 possible keys, all multiples of 131. As 131 and 257 have no common divisor, they
        // spread evenly, 7 or 8 to a bucket, which exercises removal at the head, middle and tail
        // of chains.
        const uint32_t key = rng() % 2000 * 131u; // many keys per bucket
        // The + 1 keeps the object from being null, which would look like an absent key.
        const uintptr_t obj = rng() % 100000 + 1;
        switch (rng() % 3) {
        case 0: {
            auto it = model.find(key);
            void *want = it == model.end() ? nullptr : P(it->second);
            ASSERT_EQ(Hash_insert(key, t, P(obj)), want);
            // Only a new key gets a serial: a replaced object keeps its entry and so its place in
            // the chain. The test on it must come before model[key] is assigned, because that
            // insertion may rehash the map and invalidate the iterator.
            if (it == model.end())
                born[key] = serial++;
            model[key] = obj;
            break;
        }
        case 1: {
            auto it = model.find(key);
            ASSERT_EQ(Hash_delete(key, t), it == model.end() ? nullptr : P(it->second));
            if (it != model.end()) {
                model.erase(it);
                // Forgetting the serial makes a later insert of the same key take a new, higher
                // one, just as the table appends it at the end of the chain again.
                born.erase(key);
            }
            break;
        }
        default: {
            auto it = model.find(key);
            ASSERT_EQ(Hash_search(key, t), it == model.end() ? nullptr : P(it->second));
        }
        }
        ASSERT_EQ(Hash_entries(t), static_cast<int>(model.size()));
    }
    std::vector<std::pair<std::pair<uint32_t, uint64_t>, uintptr_t>> order;
    for (auto &[k, v] : model)
        order.push_back({{k % 257u, born[k]}, v});
    // Sorts by bucket, then by serial. Serials are unique, so the object value never decides the
    // order.
    std::sort(order.begin(), order.end());
    H_cursor_str c;
    size_t i = 0;
    for (void *o = Hash_first(t, &c); o != nullptr; o = Hash_next(t, &c), ++i) {
        // Stops before order is read past its end if the table yields too many objects; the
        // comparison after the loop catches too few.
        ASSERT_LT(i, order.size());
        ASSERT_EQ(o, P(order[i].second)) << i;
    }
    EXPECT_EQ(i, order.size());
    Hash_clean(t);
    EXPECT_EQ(Hash_entries(t), 0);
    EXPECT_EQ(Hash_first(t, &c), nullptr);
    Hash_insert(1, t, P(1)); // still usable
    EXPECT_EQ(Hash_search(1, t), P(1));
    Hash_free(t);
}

TEST(HashTable, EntriesAndNameAreCountedBlocks)
{
    const int before = memchunks.load();
    H_table_str *t = Hash_init("counted", 300);
    for (uint32_t k = 0; k < 50; ++k)
        Hash_insert(k, t, P(k + 1));
    // The 50 keys differ, so each has its own entry block; the bucket array is one block whatever
    // its size.
    EXPECT_EQ(memchunks.load(), before + 3 + 50); // table, name, buckets, entries
    Hash_free(t);
    EXPECT_EQ(memchunks.load(), before);
}

// Matches by pointer identity: arg is itself the value sought, not the address of one.
int match_eq(void *data, void *arg)
{
    return data == arg;
}

int accept_all(void *)
{
    return 1;
}

// Returns the queue's contents from head to tail and checks the links on the way. A removal or
// insertion that forgot a prev link or qtail would leave the forward walk right and the backward
// one wrong. A mismatch is recorded without stopping, and the forward order is still returned.
std::vector<uintptr_t> items(queue_str *q)
{
    std::vector<uintptr_t> v;
    for (queue_item *i = q->qhead; i != nullptr; i = i->next)
        v.push_back(reinterpret_cast<uintptr_t>(i->ptr));
    // The backward links tell the same story.
    std::vector<uintptr_t> back;
    // Walks from the tail and puts each value in front, so a sound queue gives the same order as
    // the first walk.
    for (queue_item *i = q->qtail; i != nullptr; i = i->prev)
        back.insert(back.begin(), reinterpret_cast<uintptr_t>(i->ptr));
    EXPECT_EQ(v, back);
    return v;
}

TEST(Queue, ResultCodesOfBadArguments)
{
    // The header lives on the stack and is set up in place by queue_init, so there is nothing to
    // destroy as long as no insert succeeds.
    queue_str q;
    EXPECT_EQ(queue_init(nullptr), -1);
    EXPECT_EQ(queue_init(&q), 0);
    EXPECT_EQ(queue_insert(nullptr, P(1)), -1);
    EXPECT_EQ(queue_insert(&q, nullptr), -2);
    EXPECT_EQ(queue_delete_item(nullptr, P(1)), -1);
    EXPECT_EQ(queue_delete_item(&q, nullptr), -2);
    EXPECT_EQ(queue_delete_item(&q, P(1)), -1); // no match
    EXPECT_EQ(queue_delete_next_item(&q), nullptr);
    EXPECT_EQ(queue_delete_next_item(nullptr), nullptr);
    EXPECT_EQ(queue_apply_func(nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(queue_apply_func_cond_delete(accept_all, nullptr), -1);
    EXPECT_EQ(queue_search_insert_before(&q, match_eq, P(1), nullptr), -2);
    // Confirms that the refused inserts left no item behind.
    EXPECT_EQ(queue_num_items(&q), 0);
}

TEST(Queue, OperationsKeepBothLinkDirections)
{
    queue_str *q = queue_create();
    for (uintptr_t v = 1; v <= 5; ++v)
        ASSERT_EQ(queue_insert(q, P(v)), 0);
    EXPECT_EQ(items(q), (std::vector<uintptr_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(queue_get_nth_item(q, 0), P(1));
    EXPECT_EQ(queue_get_nth_item(q, 4), P(5));
    EXPECT_EQ(queue_get_nth_item(q, 5), nullptr); // index = count
    EXPECT_EQ(queue_get_nth_item(q, -1), nullptr);
    EXPECT_EQ(queue_delete_item(q, P(3)), 0);
    EXPECT_EQ(queue_search(q, match_eq, P(4)), P(4));
    // Taking out the tail must move qtail back to 4; the append of 12 further down depends on it.
    EXPECT_EQ(queue_search_delete(q, match_eq, P(5)), P(5)); // the tail
    EXPECT_EQ(queue_search_delete(q, match_eq, P(9)), nullptr);
    EXPECT_EQ(items(q), (std::vector<uintptr_t>{1, 2, 4}));
    EXPECT_EQ(queue_search_insert_before(q, match_eq, P(1), P(10)), 0); // new head
    EXPECT_EQ(queue_search_insert_before(q, match_eq, P(4), P(11)), 0);
    // With no match the item is still inserted and the result is still 0, so the result does not
    // tell the caller which of the two happened.
    EXPECT_EQ(queue_search_insert_before(q, match_eq, P(99), P(12)), 0); // no match: tail
    EXPECT_EQ(items(q), (std::vector<uintptr_t>{10, 1, 2, 11, 4, 12}));
    EXPECT_EQ(queue_delete_next_item(q), P(10));
    EXPECT_EQ(queue_num_items(q), 5);
    std::vector<uintptr_t> seen;
    // The callback is a plain function pointer, so the lambda cannot capture; seen travels through
    // the first extra argument instead.
    queue_apply_func([](void *d, void *a, void *) {
        static_cast<std::vector<uintptr_t> *>(a)->push_back(reinterpret_cast<uintptr_t>(d));
    }, q, &seen, nullptr);
    EXPECT_EQ(seen, (std::vector<uintptr_t>{1, 2, 11, 4, 12}));
    // No function is given, as these values point to no memory; only the items and the header are
    // freed.
    queue_destroy(q, nullptr);
}

TEST(Queue, ConditionalDeleteVisitsEachItemOnce)
{
    struct Case {
        std::vector<uintptr_t> in;
        int mod; // remove items divisible by mod (1: all)
        std::vector<uintptr_t> left;
    } cases[] = {
        {{1, 2, 3, 4, 5, 6}, 1, {}},
        {{1, 2, 3, 4, 5, 6}, 2, {1, 3, 5}},
        {{2, 4, 6}, 2, {}},
        {{1, 3}, 2, {1, 3}},
        {{}, 1, {}},
    };
    for (const Case &c : cases) {
        queue_str *q = queue_create();
        for (uintptr_t v : c.in)
            queue_insert(q, P(v));
        // Static, because a lambda without captures can still use static locals while converting
        // to the function pointer the queue wants. Being shared by all cases, both must be set
        // again before each walk.
        static std::vector<uintptr_t> visited;
        static int mod;
        visited.clear();
        mod = c.mod;
        EXPECT_EQ(queue_apply_func_cond_delete([](void *d) {
            const uintptr_t v = reinterpret_cast<uintptr_t>(d);
            visited.push_back(v);
            return v % static_cast<uintptr_t>(mod) == 0 ? 1 : 0;
        }, q), 0);
        // Each item must be visited once and in order, also when its predecessor was just removed.
        // In {2, 4, 6} every item goes during the walk, so the successor has to be known before an
        // item is freed.
        EXPECT_EQ(visited, c.in);
        EXPECT_EQ(items(q), c.left);
        queue_destroy(q, nullptr);
    }
}

TEST(Queue, DestroyHandsEveryItemToTheFunctionAndFreesTheRest)
{
    const int before = memchunks.load();
    queue_str *q = queue_create();
    for (int i = 0; i < 3; ++i)
        queue_insert(q, copy_string("x"));
    // One header, three items and three strings, seven blocks in all.
    EXPECT_EQ(memchunks.load(), before + 1 + 3 + 3);
    queue_destroy(q, ccst_free);
    EXPECT_EQ(memchunks.load(), before);
}

// B goes right after A, and C right after A too, because inserting does not move the position. The
// ring is therefore A, C, B.
TEST(CircularListTest, InsertsAfterThePositionAndIteratesOnce)
{
    CircularList l;
    EXPECT_EQ(l.startIteration(), nullptr);
    l.addElement(P('A'));
    l.addElement(P('B'));
    l.addElement(P('C'));
    std::string order;
    for (void *e = l.startIteration(); e != nullptr; e = l.getNextElement())
        order += static_cast<char>(reinterpret_cast<uintptr_t>(e));
    EXPECT_EQ(order, "ACB");
    // The position now sits on the start again; an iteration from where it was left off
    // runs the same ring.
    order.clear();
    // Steps from A to C without starting anew, so the next start takes C as its starting point and
    // the walk ends when it is back there: C, B, A.
    l.getNextElement(); // C
    for (void *e = l.startWhereLeftOff(); e != nullptr; e = l.getNextElement())
        order += static_cast<char>(reinterpret_cast<uintptr_t>(e));
    EXPECT_EQ(order, "CBA");
    // The position was left on C; this puts it back on the head, A.
    l.endIteration();
    EXPECT_EQ(l.startIteration(), P('A'));
    l.removeAllElements();
    EXPECT_EQ(l.startIteration(), nullptr);
    // Emptying the list must also reset its positions: the new element becomes the head and the
    // place where iteration starts.
    l.addElement(P('Z'));
    EXPECT_EQ(l.startIteration(), P('Z'));
    EXPECT_EQ(l.getNextElement(), nullptr); // a lone element points to itself
}

TEST(Strings, WordRemoval)
{
    const struct {
        const char *in;
        char sep;
        bool last;
        const char *want;
    } cases[] = {
        {"a/b/c", '/', true, "a/b/"}, {"a/b/", '/', true, "a/"}, {"abc", '/', true, ""},
        {"/", '/', true, ""},         {"", '/', true, ""},       {"/x", '/', true, "/"},
        {"a b c", ' ', false, "b c"}, {"abc", ' ', false, ""},   {"a ", ' ', false, ""},
        {" a", ' ', false, "a"},
    };
    for (const auto &c : cases) {
        char buf[32];
        // The routines edit in place, so each literal is copied into writable memory first. buf
        // must stay longer than the longest case.
        strcpy(buf, c.in);
        char *r = c.last ? remove_last_word(buf, c.sep) : remove_first_word(buf, c.sep);
        EXPECT_EQ(r, buf);
        EXPECT_STREQ(buf, c.want) << c.in << (c.last ? " last" : " first");
    }
}

TEST(Strings, TwoStringBlocksRoundTrip)
{
    const int before = memchunks.load();
    char *b = make_2_strings("left", "");
    // Compares all 6 bytes, \"left\" with its NUL and then the NUL of the empty second string; a
    // string comparison would stop at the first NUL.
    EXPECT_EQ(memcmp(b, "left\0\0", 6), 0);
    char *s1 = nullptr, *s2 = nullptr;
    EXPECT_EQ(get_2_strings(b, &s1, &s2), 0);
    EXPECT_STREQ(s1, "left");
    EXPECT_STREQ(s2, "");
    char *c = copy_string("copy");
    EXPECT_STREQ(c, "copy");
    EXPECT_EQ(copy_string(nullptr), nullptr);
    // The four blocks are b, s1, s2 and c. The empty s2 still takes a block for its NUL, while the
    // copy of a null string takes none.
    EXPECT_EQ(memchunks.load(), before + 4);
    for (char *p : {b, s1, s2, c})
        ccst_free(p);
    EXPECT_EQ(memchunks.load(), before);
}

TEST(CountingAllocator, ZeroSizeAndNullCountNothing)
{
    const int before = memchunks.load();
    // Starts as a non-null value so that the check below proves that a zero size really writes
    // null to it.
    void *p = P(1);
    cpp_malloc(&p, 0, "zero");
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(memchunks.load(), before);
    ccst_free(nullptr); // changes nothing: the status figure stays true
    my_free(nullptr);
    EXPECT_EQ(memchunks.load(), before);
    cpp_malloc(&p, 16, "sixteen");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memchunks.load(), before + 1);
    my_free(p);
    EXPECT_EQ(memchunks.load(), before);
}

TEST(CountingAllocatorDeathTest, ExhaustionAndNegativeSizesStopInTheAssertion)
{
    // The process stops through the assertion report, never handing out a null.
    EXPECT_DEATH({ void *p; cpp_malloc(&p, -1, "negative"); }, "Assertion \"size >= 0\" failed");
#ifdef __SANITIZE_ADDRESS__
    const char *huge = ""; // the sanitizer's allocator stops first
#else
    // TPSV_ASSERT prints the text of the checked expression, so this pattern has to follow any
    // rewording of that check.
    const char *huge = "Assertion \"p != nullptr\" failed";
#endif
    // Half of the size_t range, far more than a heap can give and too large for the int of
    // cpp_malloc, hence tpsv_alloc. The death test runs it in a child process, so the abort does
    // not end the test program.
    EXPECT_DEATH({ tpsv_alloc(~size_t(0) >> 1, "huge"); }, huge);
}

TEST(BlockedMainThreadDebugging, OnlyTheExactWordTurnsItOn)
{
    const struct {
        const char *value; // null: unset
        int want;
    } cases[] = {{"YES", 1}, {"yes", 0}, {"YES ", 0}, {"Y", 0}, {"", 0}, {nullptr, 0}};
    for (const auto &c : cases) {
        // A null value cannot be passed to setenv, so the unset case removes the variable instead.
        if (c.value != nullptr)
            setenv("HB_DEBUG_BLOCKED_DAEMON", c.value, 1);
        else
            unsetenv("HB_DEBUG_BLOCKED_DAEMON");
        // The switch changes only when this reads the environment, so it is called after each
        // change. The first case turns it on, so the second also shows that it is turned off
        // again.
        main_thread_blocked_init_debug();
        EXPECT_EQ(is_debugging_main_thread_blocked(), c.want) << (c.value ? c.value : "(unset)");
    }
    // The environment belongs to the whole process; clearing the variable keeps it from reaching
    // tests that run later.
    unsetenv("HB_DEBUG_BLOCKED_DAEMON");
}

} // namespace
