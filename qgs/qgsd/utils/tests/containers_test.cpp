// The pointer containers against models from the standard library (a std::list driven
// by the same random operations, the bucket order worked out from the keys), the cases
// of sorted insertion and removal, and the cursor misuses that end the daemon.
#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <map>
#include <random>
#include <regex>
#include <vector>

#include <grsv_containers.h>

#include "grsv_test_util.h"

namespace {

// Elements travel through the containers as void pointers; callbacks and walks get back to the int
// here. The pointer must lead to a live int, as nothing checks it for null.
int V(void *p)
{
    return *static_cast<int *>(p);
}

// Collects the values in list order. On an empty list setToFirst gives false and the result is
// empty. The loop ends at the first false from setToNext, so it never steps an invalid cursor,
// which would end the process.
std::vector<int> walk(const EqualitySequence &s)
{
    std::vector<int> v;
    EqualitySequence::Cursor c;
    for (Boolean more = s.setToFirst(c); more; more = s.setToNext(c))
        v.push_back(V(s.elementAt(c)));
    return v;
}

class Containers : public ::testing::Test {
protected:
    void SetUp() override { grsvtest::fixed_time(0x61F); }
};

// Applies each random operation to the list and to the model, comparing count and emptiness after
// every step but the full order only once, at the end. The model holds pointers, so it tells apart
// elements by address, as the test expects of the list.
TEST_F(Containers, ListFollowsAStdListModel)
{
    // With 64 ints and 4000 steps the same address is drawn again and again, so the list comes to
    // hold several copies of one element. That is why the operations below must agree on which
    // copy they mean.
    std::vector<int> pool(64);
    for (int i = 0; i < 64; ++i)
        pool[i] = i;
    // The fixed seed repeats the same operations in each run, so the step number in a failure
    // message can be reproduced.
    std::mt19937 rng(7);
    EqualitySequence s;
    std::list<int *> model;
    for (int step = 0; step < 4000; ++step) {
        int *e = &pool[rng() % pool.size()];
        // An operation whose further condition fails, such as 2 or 5 on an empty model, matches no
        // later branch and leaves both sides unchanged for that step.
        const unsigned op = rng() % 6;
        if (op == 0) {
            s.addAsFirst(e);
            model.push_front(e);
        } else if (op == 1) {
            s.addAsLast(e);
            model.push_back(e);
        } else if (op == 2 && !model.empty()) { // before a present element (its first copy)
            // The position is random, but only the address found there is used. In a model a, b,
            // a, position 2 yields a, and both locate and std::find then settle on index 0, so the
            // new element goes in front of the first copy.
            int *at = *std::next(model.begin(), static_cast<long>(rng() % model.size()));
            EqualitySequence::Cursor c;
            ASSERT_TRUE(s.locate(at, c));
            s.addAsPrevious(e, c);
            EXPECT_EQ(e, s.elementAt(c)); // the cursor is on the new node
            model.insert(std::find(model.begin(), model.end(), at), e);
        } else if (op == 3) {
            EqualitySequence::Cursor c;
            const bool here = std::find(model.begin(), model.end(), e) != model.end();
            ASSERT_EQ(here, s.locate(e, c) != 0);
            ASSERT_EQ(here, c.isValid() != 0);
            if (here) {
                // Only the first copy goes, on both sides; later copies of the same address stay
                // linked. The cursor must come back invalid because its node no longer exists.
                s.removeAt(c);
                EXPECT_FALSE(c.isValid());
                model.erase(std::find(model.begin(), model.end(), e));
            }
        } else if (op == 4 && rng() % 8 == 0) { // now and then every element of one residue
            const int residue = static_cast<int>(rng() % 5);
            // The residue reaches the predicate through removeAll's second argument, as the lambda
            // captures nothing. The const_cast only fits the untyped parameter: the predicate
            // reads the value and does not write it.
            const int removed = s.removeAll([](void *x, void *r) { return V(x) % 5 == *static_cast<int *>(r) ? 1 : 0; },
                                            const_cast<int *>(&residue));
            // The number removed is worked out from the sizes before and after, so removeAll's own
            // count is checked independently. Copies count one by one.
            const auto before = model.size();
            model.remove_if([&](int *x) { return *x % 5 == residue; });
            EXPECT_EQ(static_cast<int>(before - model.size()), removed);
        } else if (op == 5 && !model.empty()) {
            // The model must not be empty here, since both firstElement and removeFirst end the
            // process on an empty list.
            EXPECT_EQ(model.front(), s.firstElement());
            s.removeFirst();
            model.pop_front();
        }
        ASSERT_EQ(static_cast<int>(model.size()), s.numberOfElements()) << "step " << step;
        ASSERT_EQ(model.empty(), s.isEmpty() != 0);
    }
    std::vector<int> want;
    for (int *x : model)
        want.push_back(*x);
    EXPECT_EQ(want, walk(s)); // the destructor frees what is still linked (the sanitizer build would see a leak)
}

TEST_F(Containers, RemoveAllCases)
{
    int a[5] = {10, 11, 12, 13, 14};
    const struct {
        std::vector<int> remove;
        int count;
        std::vector<int> left;
    } cases[] = {
        {{10, 11, 12, 13, 14}, 5, {}},         // every element: empty, the former count
        {{10, 14}, 2, {11, 12, 13}},           // first and last: the middle stays in order
        {{11, 12}, 2, {10, 13, 14}},           // two neighbours
        {{}, 0, {10, 11, 12, 13, 14}},         // none
    };
    for (const auto &c : cases) {
        EqualitySequence s;
        // The loop variable is a reference so that the addresses stored are those of the array's
        // ints. A copy would leave the list with pointers to a variable that is gone after each
        // pass.
        for (int &x : a)
            s.addAsLast(&x);
        // Gives 1 for an element whose value is in the vector passed as the second argument. The
        // vector belongs to the case table and outlives the call.
        auto in = [](void *x, void *set) {
            const auto &v = *static_cast<const std::vector<int> *>(set);
            return std::find(v.begin(), v.end(), V(x)) != v.end() ? 1 : 0;
        };
        EXPECT_EQ(c.count, s.removeAll(in, const_cast<std::vector<int> *>(&c.remove)));
        EXPECT_EQ(c.left, walk(s));
    }
}

TEST_F(Containers, SortedSetKeepsKeyOrderAndRefusesEqualKeys)
{
    int five = 5, one = 1, three = 3, another_three = 3, nine = 9, zero = 0;
    // The sign of the difference orders the keys; the values are small, so the subtraction cannot
    // overflow. The second function returns the element itself, so a key is also a pointer to an
    // int.
    KeySortedSet s([](void *a, void *b) { return V(a) - V(b); }, [](void *e) { return e; });
    for (int *x : {&five, &one, &three})
        EXPECT_TRUE(s.add(x));
    EXPECT_EQ((std::vector<int>{1, 3, 5}), walk(s));
    // The address is new but the key 3 is already there, so the refusal must come from the key.
    // The count then shows that nothing was linked.
    EXPECT_FALSE(s.add(&another_three));
    EXPECT_EQ(3, s.numberOfElements());
    EXPECT_TRUE(s.add(&nine)); // above all: last
    EXPECT_TRUE(s.add(&zero)); // below all: first
    EXPECT_EQ((std::vector<int>{0, 1, 3, 5, 9}), walk(s));

    EqualitySequence::Cursor c;
    int key = 3;
    ASSERT_TRUE(s.locateElementWithKey(&key, c));
    EXPECT_EQ(&three, s.elementAt(c));
    // 4 falls between the stored 3 and 5, so the search meets a larger key without a match. It
    // must report failure and also invalidate the cursor, which still stood on 3 from the search
    // before.
    key = 4;
    EXPECT_FALSE(s.locateElementWithKey(&key, c));
    EXPECT_FALSE(c.isValid());
}

// Each misuse must end its process with the assertion named in the table; EXPECT_DEATH runs it in
// a child, so the remaining cases still run.
TEST_F(Containers, ListMisuseEndsTheDaemon)
{
    const struct {
        const char *what;
        void (*misuse)();
        const char *expression;
    } cases[] = {
        {"setToNext past the end",
         [] {
             // With one element the first setToNext must return 0 and leave the cursor invalid.
             // Only then is the second, fatal call made; otherwise the lambda returns normally and
             // the case fails.
             int x = 1;
             EqualitySequence s;
             s.addAsLast(&x);
             EqualitySequence::Cursor c;
             s.setToFirst(c);
             if (s.setToNext(c) == 0 && !c.isValid())
                 s.setToNext(c);
         },
         "cursor.isValid()"},
        {"elementAt of an invalid cursor",
         [] {
             EqualitySequence s;
             EqualitySequence::Cursor c;
             s.elementAt(c);
         },
         "cursor.isValid()"},
        {"removeAt of an invalid cursor",
         [] {
             int x = 1;
             EqualitySequence s;
             s.addAsLast(&x);
             EqualitySequence::Cursor c;
             s.removeAt(c);
         },
         "cursor.isValid()"},
        {"firstElement of an empty list", [] { EqualitySequence().firstElement(); }, "cursor.isValid()"},
        {"removeFirst of an empty list", [] { EqualitySequence().removeFirst(); }, "cursor.isValid()"},
        {"a hash outside the buckets",
         [] {
             int x = 1;
             // The hash function returns the bucket count itself: with 4 buckets the valid results
             // are 0 to 3, so 4 is the smallest value out of range.
             HashKeySet h([](void *, void *) { return 1; }, [](void *, unsigned n) { return n; },
                          [](void *e) { return e; }, [](void *, void *) { return 1; }, 4);
             h.insert(&x);
         },
         "hashFunc(key) < hashValue"},
    };
    // The expected text is used as a regular expression, so the parentheses of isValid() are given
    // backslashes. Without them they would form an empty group and not match the printed
    // characters.
    for (const auto &c : cases)
        EXPECT_DEATH(c.misuse(), std::string("Assertion `") + std::regex_replace(c.expression, std::regex("[()]"), "\\$&") +
                                     "' failed")
            << c.what;
}

// Elements are ints; the key is the int, the bucket the key modulo the bucket count. With
// an index the set must behave exactly as without one.
HashKeySet make_set(int buckets, bool indexed)
{
    // Both comparison functions give 0 for equal and 1 for different. The unary plus turns the
    // captureless lambda into a plain function pointer, so that it can share a conditional
    // expression with the empty IndexHashingFunction that means no index.
    return HashKeySet([](void *a, void *b) { return V(a) == V(b) ? 0 : 1; },
                      [](void *k, unsigned n) { return static_cast<unsigned>(V(k)) % n; }, [](void *e) { return e; },
                      [](void *a, void *b) { return V(a) == V(b) ? 0 : 1; }, buckets,
                      indexed ? +[](void *k) { return static_cast<size_t>(V(k)); } : IndexHashingFunction{});
}

std::vector<int> walk(HashKeySet &h)
{
    std::vector<int> v;
    HashKeySet::Cursor c(h);
    for (Boolean more = c.setToFirst(); more; more = c.setToNext()) {
        v.push_back(V(h.elementAt(c)));
        // A chain linked into a ring would keep the walk going forever. The tests here store at
        // most 90 elements, so a result cut off at 1001 values still fails its comparison.
        if (v.size() > 1000)
            break;
    }
    return v;
}

void walksBucketsInOrder(bool indexed);

TEST_F(Containers, HashSetWalksBucketsInOrderAndChainsFromTheirHeads)
{
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        // The checks sit in a function of their own because a failed ASSERT returns only from that
        // function; the pass with the index still runs after a failure without it.
        walksBucketsInOrder(indexed);
    }
}

void walksBucketsInOrder(bool indexed)
{
    std::vector<int> keys = {15, 3, 22, 8, 1, 29, 36, 7, 14, 0, 50};
    // The set keeps pointers into keys, so the vector must not grow or be reordered while the set
    // is in use.
    HashKeySet h = make_set(7, indexed);
    for (int &k : keys)
        EXPECT_TRUE(h.insert(&k));
    // Bucket b holds the keys k with k % 7 == b in the order they came.
    std::vector<int> want;
    // With 7 buckets, 7, 14 and 0 fall in bucket 0, 3 in bucket 3 and the rest in bucket 1, so the
    // walk gives 7, 14, 0, 15, 22, 8, 1, 29, 36, 50, 3.
    for (int b = 0; b < 7; ++b)
        for (int k : keys)
            if (k % 7 == b)
                want.push_back(k);
    EXPECT_EQ(want, walk(h));

    int dup = 22;
    EXPECT_FALSE(h.insert(&dup)); // the same element (equal value) twice
    EXPECT_EQ(static_cast<int>(keys.size()), h.numberOfElements());

    // The middle of a chain (previousElement used) and a chain's head.
    for (int key : {22, 7}) {
        HashKeySet::Cursor c(h);
        ASSERT_TRUE(h.locateElement(&key, c));
        EXPECT_EQ(key, V(h.elementAt(c)));
        EXPECT_TRUE(h.deleteElementAt(c));
        EXPECT_FALSE(c.isValid());
        // Unlike removeAt of the list, deleting at an invalid cursor is refused with false and
        // does not end the process.
        EXPECT_FALSE(h.deleteElementAt(c));
        want.erase(std::find(want.begin(), want.end(), key));
    }
    EXPECT_EQ(want, walk(h));
    int absent = 43; // bucket 1, which has elements
    HashKeySet::Cursor c(h);
    EXPECT_FALSE(h.locateElement(&absent, c));
    EXPECT_FALSE(h.deleteElement(&absent));
    // A separate int with the value 8 is enough to delete the stored one: elements are matched by
    // the comparison function, not by address.
    int eight = 8;
    EXPECT_TRUE(h.deleteElement(&eight));
    want.erase(std::find(want.begin(), want.end(), 8));
    EXPECT_EQ(want, walk(h));

    // Deleting at the cursor and starting again empties it.
    while (c.setToFirst())
        ASSERT_TRUE(h.deleteElementAt(c));
    EXPECT_EQ(0, h.numberOfElements());
    EXPECT_FALSE(c.setToFirst());
    // On an empty set the result is false even though the predicate would accept anything.
    EXPECT_FALSE(h.deleteMultiple([](void *) { return 1; }));
}

TEST_F(Containers, DeleteMultipleTakesOnlyAnExactOne)
{
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        std::vector<int> keys(20);
        HashKeySet h = make_set(5, indexed);
        for (int i = 0; i < 20; ++i) {
            keys[i] = i;
            h.insert(&keys[i]);
        }
        // The true result does not mean that something was deleted, so the count is checked
        // separately.
        EXPECT_TRUE(h.deleteMultiple([](void *) { return 2; })); // true, but 2 is not 1
        EXPECT_EQ(20, h.numberOfElements());
        EXPECT_TRUE(h.deleteMultiple([](void *e) { return V(e) % 2 == 0 ? 1 : 0; }));
        EXPECT_EQ(10, h.numberOfElements());
        std::vector<int> left = walk(h);
        // The walk follows the buckets, giving 5, 15, 1, 11 and so on; sorting leaves only the
        // question of which elements remain.
        std::sort(left.begin(), left.end());
        EXPECT_EQ((std::vector<int>{1, 3, 5, 7, 9, 11, 13, 15, 17, 19}), left);
    }
}

// Random insertions, removals (by element, at a located cursor, at a walking cursor, by
// predicate) and searches against a model of chains in arrival order, with and without the
// index, over few buckets so that chains grow long: the walk, the count and every search
// agree with the model after each step.
TEST_F(Containers, HashSetFollowsAModelOfChains)
{
    constexpr int kBuckets = 3;
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "with an index" : "without an index");
        std::vector<int> pool(90);
        for (int i = 0; i < 90; ++i)
            pool[i] = i;
        // One vector for each bucket, in arrival order. Laid end to end they are the walk expected
        // of the set.
        std::vector<std::vector<int>> chains(kBuckets);
        auto present = [&](int k) {
            const auto &c = chains[k % kBuckets];
            return std::find(c.begin(), c.end(), k) != c.end();
        };
        // The key must be present, since erasing at the end position is undefined; callers check
        // that first or take the key from the set.
        auto drop = [&](int k) {
            auto &c = chains[k % kBuckets];
            c.erase(std::find(c.begin(), c.end(), k));
        };
        std::mt19937 rng(11);
        HashKeySet h = make_set(kBuckets, indexed);
        int count = 0;
        for (int step = 0; step < 6000; ++step) {
            int *e = &pool[rng() % pool.size()];
            int key = *e; // a different address with the same key
            const unsigned op = rng() % 6;
            if (op <= 1) {
                ASSERT_EQ(!present(*e), h.insert(e) != 0);
                // The model is changed only after the set's answer has been compared, so this
                // second question still sees the state before the insertion.
                if (!present(*e)) {
                    chains[*e % kBuckets].push_back(*e);
                    ++count;
                }
            } else if (op == 2) {
                const bool here = present(key);
                ASSERT_EQ(here, h.deleteElement(&key) != 0);
                if (here) {
                    drop(key);
                    --count;
                }
            } else if (op == 3) {
                HashKeySet::Cursor c(h);
                const bool here = present(key);
                ASSERT_EQ(here, h.locateElement(&key, c) != 0);
                ASSERT_EQ(here, c.isValid() != 0);
                if (here) {
                    ASSERT_EQ(key, V(h.elementAt(c)));
                    if (rng() % 2 == 0) { // from there on the walk goes on through the later buckets
                        std::vector<int> rest;
                        // The cursor already stands on an element, so the loop starts without
                        // setToFirst and collects that element before it moves.
                        for (Boolean more = gkTRUE; more; more = c.setToNext())
                            rest.push_back(V(h.elementAt(c)));
                        std::vector<int> want;
                        // In the key's own bucket, elements are skipped until the key itself; from
                        // then on want is not empty and lets the others in. For key 7 with chains
                        // 4, 7, 1 in bucket 1 and 2 in bucket 2, the result is 7, 1, 2.
                        for (int b = key % kBuckets; b < kBuckets; ++b)
                            for (int k : chains[b])
                                if (b != key % kBuckets || !want.empty() || k == key)
                                    want.push_back(k);
                        ASSERT_EQ(want, rest);
                    } else {
                        ASSERT_TRUE(h.deleteElementAt(c));
                        drop(key);
                        --count;
                    }
                }
            } else if (op == 4 && count > 0) { // the n-th element of a walk, taken at the cursor
                // n lies between 0 and count - 1, so the n steps after setToFirst stay within the
                // walk.
                const int n = static_cast<int>(rng() % static_cast<unsigned>(count));
                HashKeySet::Cursor c(h);
                ASSERT_TRUE(c.setToFirst());
                for (int i = 0; i < n; ++i)
                    ASSERT_TRUE(c.setToNext());
                const int gone = V(h.elementAt(c));
                ASSERT_TRUE(h.deleteElementAt(c));
                drop(gone);
                --count;
            } else if (op == 5 && rng() % 10 == 0) {
                // Residues are taken modulo 4 while the buckets go by 3, so one call removes
                // elements from different chains and from different places in them.
                const int residue = static_cast<int>(rng() % 4);
                // deleteMultiple passes the predicate nothing but the element. A static variable
                // can be read by a lambda without being captured, so it carries the residue; it is
                // set anew before each call.
                static int predicateResidue;
                predicateResidue = residue;
                h.deleteMultiple([](void *x) { return V(x) % 4 == predicateResidue ? 1 : 0; });
                for (auto &c : chains)
                    c.erase(std::remove_if(c.begin(), c.end(), [&](int k) { return k % 4 == residue; }), c.end());
                count = 0;
                for (const auto &c : chains)
                    count += static_cast<int>(c.size());
            }
            ASSERT_EQ(count, h.numberOfElements()) << "step " << step;
            std::vector<int> want;
            for (const auto &c : chains)
                want.insert(want.end(), c.begin(), c.end());
            // The order is compared too, so a deletion that unlinks the right element but disturbs
            // its chain is caught at the step where it happens.
            ASSERT_EQ(want, walk(h)) << "step " << step;
        }
    }
}

} // namespace
