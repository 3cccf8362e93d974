// Range lists against a plain set of integers: random sequences of insertions and
// merges in every integer type, near zero and near both ends of the type, with lists
// read into a type of the other signedness; the list operator's builders for strings,
// binaries and handles in both value forms; and the float and range cases by hand.
#include <string.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expr_test_util.h"

using namespace cu_expr;

namespace {

using i128 = __int128;

// A list block with room for `slots` slots.
struct Block {
    // The first word holds the element count and the slots follow it, hence the one extra word.
    // Words of 64 bits keep the slots 8-byte aligned, and the zero fill makes a new block an empty
    // list.
    std::vector<zt_uint64_t> words;
    explicit Block(size_t slots = 4096) : words(1 + slots, 0) {}
    zt_array_t *get() { return reinterpret_cast<zt_array_t *>(words.data()); }
};

// Only the four integer types may be passed to these helpers: another type would be taken as
// unsigned here and as 64 bits wide in width().
bool is_signed(zt_uint32_t t) { return t == ZT_INT32 || t == ZT_INT64; }
int width(zt_uint32_t t) { return t == ZT_INT32 || t == ZT_UINT32 ? 32 : 64; }
// The arithmetic is done in 128 bits because 1 << 64, needed for the top of ZT_UINT64, fits no
// 64-bit type. For ZT_INT32 the two limits come out as -2147483648 and 2147483647.
i128 min_of(zt_uint32_t t) { return is_signed(t) ? -(i128{1} << (width(t) - 1)) : 0; }
i128 max_of(zt_uint32_t t) { return is_signed(t) ? (i128{1} << (width(t) - 1)) - 1 : (i128{1} << width(t)) - 1; }

i128 read_slot(zt_uint32_t t, const zt_value_t *slot)
{
    switch (t) {
    case ZT_INT32: return slot->val_int32;
    case ZT_UINT32: return slot->val_uint32;
    case ZT_INT64: return slot->val_int64;
    default: return slot->val_uint64;
    }
}
void write_slot(zt_uint32_t t, zt_value_t *slot, i128 v)
{
    // The whole slot is cleared first: a 32-bit value fills only half of its 8 bytes, and callers
    // pass uninitialized locals.
    memset(slot, 0, 8);
    switch (t) {
    case ZT_INT32: slot->val_int32 = static_cast<zt_int32_t>(v); break;
    case ZT_UINT32: slot->val_uint32 = static_cast<zt_uint32_t>(v); break;
    case ZT_INT64: slot->val_int64 = static_cast<zt_int64_t>(v); break;
    default: slot->val_uint64 = static_cast<zt_uint64_t>(v); break;
    }
}

// v read in type t by two's complement.
i128 reinterpret(zt_uint32_t t, i128 v)
{
    // The % operator keeps the sign of its left operand, so mod is added before the second %. For
    // -3 read as ZT_UINT32 this gives 4294967296 - 3 = 4294967293. Going back to ZT_INT32, that
    // number is above 2147483647, so mod is subtracted and -3 returns.
    i128 mod = i128{1} << width(t);
    i128 r = ((v % mod) + mod) % mod;
    return is_signed(t) && r > max_of(t) ? r - mod : r;
}

using Set = std::set<i128>;

// The values of a list, after checking that it is sorted and separated in type t.
Set values_of(zt_uint32_t t, const zt_array_t *list)
{
    Set s;
    // The checks here are EXPECT and not ASSERT because a gtest ASSERT returns without a value,
    // which a function returning a Set cannot do.
    EXPECT_EQ(list->element_count % 2, 0u);
    i128 prev_hi = 0;
    // Writing the test as k + 1 < count keeps an empty list out of the loop, where count - 1 would
    // wrap around in unsigned arithmetic. It also stops before reading a bound without a partner
    // if the count is odd.
    for (zt_uint32_t k = 0; k + 1 < list->element_count; k += 2) {
        i128 lo = read_slot(t, &list->elements[k]), hi = read_slot(t, &list->elements[k + 1]);
        EXPECT_LE(lo, hi) << "range " << k / 2;
        if (k > 0) {
            // At least one integer must be missing between two neighbours: 1 to 4 followed by 5 to
            // 9 fails, since it has to be stored as 1 to 9. In 128 bits prev_hi + 1 cannot
            // overflow, even at the top of the type.
            EXPECT_LT(prev_hi + 1, lo) << "ranges " << k / 2 - 1 << " and " << k / 2 << " touch or overlap";
        }
        EXPECT_LT(hi - lo, 1000) << "the test only builds small ranges";
        // The limit of 1000 keeps a wrong result, such as a range that spans a whole 64-bit type,
        // from filling memory; the check above has by then reported it.
        for (i128 v = lo; v <= hi && v - lo < 1000; ++v)
            s.insert(v);
        prev_hi = hi;
    }
    return s;
}

// Going through a new set also puts the values in the order of the target type: {-1, 2} read as
// ZT_UINT32 becomes {2, 4294967295}.
Set converted(const Set &s, zt_uint32_t to)
{
    Set out;
    for (i128 v : s)
        out.insert(reinterpret(to, v));
    return out;
}

// Values near zero and near both ends of the type; a range stays within one area.
struct Domain {
    // The generator is held by reference, so draws made here advance the same sequence that the
    // test uses for its own choices.
    zt_uint32_t t;
    std::mt19937 &rng;
    i128 pick_base()
    {
        // Callers add an offset of 0 to 12 to the base, so the second case reaches the maximum
        // exactly and never passes it. For signed types the last case covers -12 to 0; for
        // unsigned types it is the same area as the first case.
        switch (rng() % 3) {
        case 0: return min_of(t);
        case 1: return max_of(t) - 12;
        default: return is_signed(t) ? -12 : 0;
        }
    }
    void range(i128 *lo, i128 *hi)
    {
        // Both bounds share one base, so a range covers at most 13 values. Two bases could give a
        // range across the whole type, which the set model could not hold.
        i128 base = pick_base();
        i128 a = base + rng() % 13, b = base + rng() % 13;
        *lo = a < b ? a : b;
        *hi = a < b ? b : a;
        // About a third of the ranges are forced down to one value, in addition to those where
        // both draws happen to be equal, so that single values are common.
        if (rng() % 3 == 0)
            *hi = *lo;
    }
};

// A random range list of type t built by insertions, with its set.
Set random_list(zt_uint32_t t, Domain &d, int inserts, Block &b)
{
    Set s;
    // The count is reset so that a used block starts empty too; with zero inserts the result is an
    // empty list and an empty set.
    b.get()->element_count = 0;
    for (int k = 0; k < inserts; ++k) {
        i128 lo, hi;
        d.range(&lo, &hi);
        zt_value_t l, h;
        write_slot(t, &l, lo);
        write_slot(t, &h, hi);
        insert_range(t, &l, &h, b.get(), t);
        // The loop variable is 128 bits wide, so ++v after the largest value of the type still
        // ends the loop instead of wrapping.
        for (i128 v = lo; v <= hi; ++v)
            s.insert(v);
    }
    return s;
}

const zt_uint32_t kIntTypes[] = {ZT_INT32, ZT_UINT32, ZT_INT64, ZT_UINT64};

TEST(RangeList, RandomInsertionsMatchASet)
{
    // A fixed seed gives the same draws in each run, so a failure reported by type, round and step
    // can be repeated.
    std::mt19937 rng(1142);
    for (zt_uint32_t t : kIntTypes)
        for (int round = 0; round < 200; ++round) {
            Domain d{t, rng};
            Block b;
            Set model;
            for (int step = 0; step < 25; ++step) {
                i128 lo, hi;
                d.range(&lo, &hi);
                zt_value_t l, h;
                write_slot(t, &l, lo);
                write_slot(t, &h, hi);
                // A single value goes through either function at random, because inserting v and
                // inserting the range v to v must lead to the same list.
                if (lo == hi && rng() % 2)
                    insert_value(t, &l, b.get(), t);
                else
                    insert_range(t, &l, &h, b.get(), t);
                for (i128 v = lo; v <= hi; ++v)
                    model.insert(v);
                // Comparing after each step names the first insertion that breaks the list; a
                // comparison at the end of the round could miss an error that a later range covers
                // up.
                ASSERT_EQ(values_of(t, b.get()), model) << "type " << t << " round " << round << " step " << step;
            }
        }
}

TEST(RangeList, RandomMergesMatchASetUnion)
{
    std::mt19937 rng(2024);
    for (zt_uint32_t t : kIntTypes)
        for (int round = 0; round < 300; ++round) {
            Domain d{t, rng};
            Block a, b, out;
            // The first list gets at least one insertion, while the second may get none, so
            // merging with an empty list is covered in both operand orders below.
            Set sa = random_list(t, d, 1 + rng() % 8, a), sb = random_list(t, d, rng() % 8, b);
            Set both = sa;
            both.insert(sb.begin(), sb.end());
            merge_rlist_rlist(t, a.get(), t, b.get(), out.get(), t);
            ASSERT_EQ(values_of(t, out.get()), both);
            // The same output block is used again without clearing it, so this also checks that a
            // merge replaces the old contents and does not add to them.
            merge_rlist_rlist(t, b.get(), t, a.get(), out.get(), t);
            ASSERT_EQ(values_of(t, out.get()), both);

            // Plain arrays of values, and single values, against the same list.
            Block arr;
            // Here a slot is one value and not a bound of a pair. The values come unsorted and may
            // repeat, and the array may be empty.
            zt_uint32_t n = rng() % 6;
            arr.get()->element_count = n;
            Set sarr;
            for (zt_uint32_t k = 0; k < n; ++k) {
                i128 lo, hi;
                d.range(&lo, &hi);
                write_slot(t, &arr.get()->elements[k], lo);
                sarr.insert(lo);
            }
            Set with_array = sa;
            with_array.insert(sarr.begin(), sarr.end());
            merge_array_rlist(t, arr.get(), t, a.get(), out.get(), t);
            ASSERT_EQ(values_of(t, out.get()), with_array);
            // A null second array adds nothing, which leaves the work of turning one unsorted
            // array into a range list: 7, 5, 5, 6 has to come out as the single range 5 to 7.
            merge_array_array(t, arr.get(), t, nullptr, out.get(), t);
            ASSERT_EQ(values_of(t, out.get()), sarr);
            // Merging the array with itself makes every value a duplicate, and the result must be
            // the same as for the array alone.
            merge_array_array(t, arr.get(), t, arr.get(), out.get(), t);
            ASSERT_EQ(values_of(t, out.get()), sarr);

            i128 lo, hi;
            d.range(&lo, &hi);
            zt_value_t v, w;
            write_slot(t, &v, lo);
            write_slot(t, &w, hi);
            Set plus = sa;
            plus.insert(lo);
            merge_scalar_rlist(t, &v, t, a.get(), out.get(), t);
            ASSERT_EQ(values_of(t, out.get()), plus);
            Set arr_plus = sarr;
            arr_plus.insert(lo);
            merge_scalar_array(t, &v, t, arr.get(), out.get(), t);
            ASSERT_EQ(values_of(t, out.get()), arr_plus);
            merge_scalar_scalar(t, &v, t, &w, out.get(), t);
            // When lo equals hi the set holds one value, so this line also expects equal scalars
            // to give one range and not two.
            ASSERT_EQ(values_of(t, out.get()), (Set{lo, hi}));
        }
}

// A signed list read as unsigned (and the reverse) keeps every value's bit pattern and
// comes out sorted: the values that become the smallest come first.
TEST(RangeList, ListsReadWithTheOtherSignedness)
{
    std::mt19937 rng(77);
    struct {
        // The last two pairs widen to ZT_INT64, which holds every value of the source type, so
        // there the values must stay as they are. In the other pairs some values change when read
        // in the target type.
        zt_uint32_t from, to;
    } pairs[] = {{ZT_INT32, ZT_UINT32}, {ZT_INT32, ZT_UINT64}, {ZT_INT64, ZT_UINT64},
                 {ZT_UINT32, ZT_INT32}, {ZT_UINT64, ZT_INT64}, {ZT_UINT32, ZT_INT64}, {ZT_INT32, ZT_INT64}};
    for (auto p : pairs)
        for (int round = 0; round < 300; ++round) {
            Block a, b, out;
            Set sa;
            // Ranges around zero and around the middle of the unsigned range cross the
            // point where the reading changes.
            a.get()->element_count = 0;
            for (int k = 1 + rng() % 6; k > 0; --k) {
                i128 half = i128{1} << (width(p.from) - 1);
                // Offsets add up to at most 12 + 4 = 16, which is why the last base is the maximum
                // less 16. The first base puts ranges across the point where the order changes:
                // between -1 and 0 for a signed source, and between 2147483647 and 2147483648 for
                // ZT_UINT32.
                i128 bases[3] = {is_signed(p.from) ? -6 : half - 6, min_of(p.from), max_of(p.from) - 16};
                i128 lo = bases[rng() % 3] + rng() % 13, hi = lo + rng() % 5;
                zt_value_t l, h;
                write_slot(p.from, &l, lo);
                write_slot(p.from, &h, hi);
                insert_range(p.from, &l, &h, a.get(), p.from);
                for (i128 v = lo; v <= hi; ++v)
                    sa.insert(v);
            }
            // The source list is checked in its own type first, so that a mismatch further down
            // points at the conversion and not at the insertions.
            ASSERT_EQ(values_of(p.from, a.get()), sa);
            copy_rlist(p.from, a.get(), out.get(), p.to);
            ASSERT_EQ(values_of(p.to, out.get()), converted(sa, p.to)) << p.from << " -> " << p.to;

            Domain d{p.to, rng};
            Set sb = random_list(p.to, d, rng() % 5, b);
            Set both = converted(sa, p.to);
            both.insert(sb.begin(), sb.end());
            // The two inputs have different types here: only the first has to be converted, and
            // its converted ranges may then touch or overlap those of the second.
            merge_rlist_rlist(p.from, a.get(), p.to, b.get(), out.get(), p.to);
            ASSERT_EQ(values_of(p.to, out.get()), both);
            zt_value_t one;
            // The value 1 is the same in each of these types, so the scalar needs no conversion,
            // and only the list is read with the other signedness.
            write_slot(p.to, &one, 1);
            Set plus = converted(sa, p.to);
            plus.insert(1);
            merge_scalar_rlist(p.to, &one, p.from, a.get(), out.get(), p.to);
            ASSERT_EQ(values_of(p.to, out.get()), plus);
        }
}

// Ranges by hand: a list is given as its bounds in pairs.
std::vector<double> bounds(zt_uint32_t t, const zt_array_t *list)
{
    // A double holds each 32-bit integer exactly, so the comparisons are exact for the types
    // listed. It cannot hold every 64-bit integer, and a type not named here is read as a double,
    // so ZT_INT64 results are checked through their slots instead.
    std::vector<double> out;
    for (zt_uint32_t k = 0; k < list->element_count; ++k) {
        const zt_value_t &s = list->elements[k];
        switch (t) {
        case ZT_INT32: out.push_back(s.val_int32); break;
        case ZT_UINT32: out.push_back(s.val_uint32); break;
        case ZT_FLOAT32: out.push_back(s.val_float32); break;
        default: out.push_back(s.val_float64); break;
        }
    }
    return out;
}

void set_list(zt_uint32_t t, zt_array_t *list, std::vector<double> b)
{
    // The numbers are stored in the order given, with no sorting, joining or checking. A caller
    // that wants a range list must pass sorted, separated pairs; the same function also fills
    // plain arrays such as {5, 1, 7}.
    list->element_count = static_cast<zt_uint32_t>(b.size());
    for (size_t k = 0; k < b.size(); ++k) {
        memset(&list->elements[k], 0, 8);
        if (t == ZT_INT32)
            list->elements[k].val_int32 = static_cast<zt_int32_t>(b[k]);
        else if (t == ZT_UINT32)
            list->elements[k].val_uint32 = static_cast<zt_uint32_t>(b[k]);
        else
            list->elements[k].val_float64 = b[k];
    }
}

TEST(RangeList, IntegerCasesByHand)
{
    Block out, l;
    zt_int32_t three = 3, one = 1, two = 2, five = 5, four = 4, max = INT32_MAX;
    merge_scalar_scalar(ZT_INT32, &three, ZT_INT32, &one, out.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, out.get()), (std::vector<double>{1, 1, 3, 3}));
    // 1 and 2 are neighbours, so they become one range, while 1 and 3 above stay apart because 2
    // is missing.
    merge_scalar_scalar(ZT_INT32, &one, ZT_INT32, &two, out.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, out.get()), (std::vector<double>{1, 2}));
    merge_scalar_scalar(ZT_INT32, &five, ZT_INT32, &five, out.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, out.get()), (std::vector<double>{5, 5}));

    set_list(ZT_INT32, l.get(), {1, 3, 6, 9});
    insert_value(ZT_INT32, &four, l.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, l.get()), (std::vector<double>{1, 4, 6, 9}));
    // 5 fills the gap between 1 to 4 and 6 to 9, so the insertion joins the ranges on both sides
    // and the list shrinks from four slots to two.
    insert_value(ZT_INT32, &five, l.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, l.get()), (std::vector<double>{1, 9}));
    set_list(ZT_INT32, l.get(), {1, 1, 5, 5, 7, 7});
    // 3 touches neither 1 nor 5, so a new pair has to go in the middle and the two pairs after it
    // move up.
    insert_value(ZT_INT32, &three, l.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, l.get()), (std::vector<double>{1, 1, 3, 3, 5, 5, 7, 7}));
    set_list(ZT_INT32, l.get(), {3, 3, 5, 5});
    insert_value(ZT_INT32, &one, l.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, l.get()), (std::vector<double>{1, 1, 3, 3, 5, 5}));
    set_list(ZT_INT32, l.get(), {1, 1});
    // The largest value has no successor in its type, so looking for a neighbour at value + 1 must
    // not wrap around to the smallest one.
    insert_value(ZT_INT32, &max, l.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, l.get()), (std::vector<double>{1, 1, INT32_MAX, INT32_MAX}));

    Block arr, arr2;
    set_list(ZT_INT32, arr.get(), {5, 1, 7});
    set_list(ZT_INT32, arr2.get(), {1, 5, 7});
    merge_scalar_array(ZT_INT32, &three, ZT_INT32, arr.get(), out.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, out.get()), (std::vector<double>{1, 1, 3, 3, 5, 5, 7, 7}));
    // The sorted array goes to a second block, so that its result can be compared with the one
    // from the unsorted array, which is still in out.
    merge_scalar_array(ZT_INT32, &three, ZT_INT32, arr2.get(), l.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, l.get()), bounds(ZT_INT32, out.get()));

    Block a, b;
    set_list(ZT_INT32, a.get(), {1, 2, 10, 12});
    set_list(ZT_INT32, b.get(), {3, 4, 8, 9});
    // Each range of one list touches one of the other: 1 to 2 meets 3 to 4, and 8 to 9 meets 10 to
    // 12. The gap from 5 to 7 keeps the two results apart.
    merge_rlist_rlist(ZT_INT32, a.get(), ZT_INT32, b.get(), out.get(), ZT_INT32);
    EXPECT_EQ(bounds(ZT_INT32, out.get()), (std::vector<double>{1, 4, 8, 12}));

    set_list(ZT_INT32, a.get(), {-3, -3, 5, 5});
    // -3 becomes 4294967293 and has to move behind 5, so converting the slots in place order would
    // leave the list unsorted.
    copy_rlist(ZT_INT32, a.get(), out.get(), ZT_UINT32);
    EXPECT_EQ(bounds(ZT_UINT32, out.get()), (std::vector<double>{5, 5, 4294967293.0, 4294967293.0}));
    copy_rlist(ZT_INT32, a.get(), out.get(), ZT_INT64);
    EXPECT_EQ(out.get()->elements[0].val_int64, -3);
    EXPECT_EQ(out.get()->elements[2].val_int64, 5);
    // The range -1 to 2 read as unsigned: 0 to 2 and the top value.
    set_list(ZT_INT32, a.get(), {-1, 2});
    // One input range becomes two, so a converted list can need more slots than its source.
    copy_rlist(ZT_INT32, a.get(), out.get(), ZT_UINT32);
    EXPECT_EQ(bounds(ZT_UINT32, out.get()), (std::vector<double>{0, 2, 4294967295.0, 4294967295.0}));

    set_list(ZT_INT32, b.get(), {});
    // The output type differs from that of both inputs and the second list is empty, so the one
    // range must still be widened, with -1 staying -1 in 64 bits.
    merge_rlist_rlist(ZT_INT32, a.get(), ZT_INT32, b.get(), out.get(), ZT_INT64);
    EXPECT_EQ(out.get()->element_count, 2u);
    EXPECT_EQ(out.get()->elements[0].val_int64, -1);
}

TEST(RangeList, FloatCasesByHand)
{
    Block out, l, a, b;
    double v1 = 1.0, v2 = 2.0, v15 = 1.5, vnan = std::numeric_limits<double>::quiet_NaN();
    merge_scalar_scalar(ZT_FLOAT64, &v1, ZT_FLOAT64, &v2, out.get(), ZT_FLOAT64);
    // Whole numbers one apart are joined in a float list just as in an integer list, although
    // values such as 1.5 lie between them.
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1, 2}));
    merge_scalar_scalar(ZT_FLOAT64, &v1, ZT_FLOAT64, &v15, out.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1, 1, 1.5, 1.5}));
    set_list(ZT_FLOAT64, l.get(), {1, 2});
    // Both bounds are whole, so the range 1 to 2 stands for the values 1 and 2 and does not
    // contain 1.5. The insertion splits it into 1, 1.5 and 2.
    insert_value(ZT_FLOAT64, &v15, l.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, l.get()), (std::vector<double>{1, 1, 1.5, 1.5, 2, 2}));
    set_list(ZT_FLOAT64, l.get(), {1, 2});
    merge_scalar_rlist(ZT_FLOAT64, &v15, ZT_FLOAT64, l.get(), out.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1, 1, 1.5, 1.5, 2, 2}));

    set_list(ZT_FLOAT64, a.get(), {1, 2});
    set_list(ZT_FLOAT64, b.get(), {3, 3.5});
    merge_rlist_rlist(ZT_FLOAT64, a.get(), ZT_FLOAT64, b.get(), out.get(), ZT_FLOAT64);
    // Only the bounds that meet decide the joining: 2 and 3 are whole and one apart, so the ranges
    // join even though the far bound 3.5 is not whole.
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1, 3.5}));
    merge_rlist_rlist(ZT_FLOAT64, b.get(), ZT_FLOAT64, a.get(), out.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1, 3.5}));
    set_list(ZT_FLOAT64, a.get(), {1.5, 2});
    set_list(ZT_FLOAT64, b.get(), {3, 4});
    merge_rlist_rlist(ZT_FLOAT64, a.get(), ZT_FLOAT64, b.get(), out.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1.5, 4}));
    set_list(ZT_FLOAT64, a.get(), {1, 2.5});
    // Here the bounds that meet are 2.5 and 3. They are not two whole numbers one apart, so the
    // ranges stay separate.
    merge_rlist_rlist(ZT_FLOAT64, a.get(), ZT_FLOAT64, b.get(), out.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1, 2.5, 3, 4}));

    // Only a range of integral bounds is cut around a value: a cut never leaves an
    // empty (inverted) range, and a range with a non-integral bound loses no value.
    merge_scalar_scalar(ZT_FLOAT64, &v15, ZT_FLOAT64, &v15, out.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1.5, 1.5}));
    set_list(ZT_FLOAT64, l.get(), {1.2, 3});
    // 1.2 is not whole, so the range covers everything between its bounds. 1.5 is already inside,
    // and the list stays unchanged.
    insert_value(ZT_FLOAT64, &v15, l.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, l.get()), (std::vector<double>{1.2, 3}));
    set_list(ZT_FLOAT64, l.get(), {1.5, 1.7});
    insert_value(ZT_FLOAT64, &v15, l.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, l.get()), (std::vector<double>{1.5, 1.7}));
    set_list(ZT_FLOAT64, a.get(), {1, 4});
    set_list(ZT_FLOAT64, b.get(), {1.5, 1.5, 2.5, 2.5});
    // The range is cut twice: 1.5 leaves 1 to 1 and 2 to 4, then 2.5 cuts the second part into 2
    // to 2 and 3 to 4.
    merge_rlist_rlist(ZT_FLOAT64, a.get(), ZT_FLOAT64, b.get(), out.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, out.get()), (std::vector<double>{1, 1, 1.5, 1.5, 2, 2, 2.5, 2.5, 3, 4}));
    // NaN is equal to nothing, so a list never holds it.
    set_list(ZT_FLOAT64, l.get(), {1, 1});
    insert_value(ZT_FLOAT64, &vnan, l.get(), ZT_FLOAT64);
    EXPECT_EQ(bounds(ZT_FLOAT64, l.get()), (std::vector<double>{1, 1}));

    // An integer list read as float keeps its order.
    set_list(ZT_INT32, a.get(), {-5, -2, 3, 3});
    copy_rlist(ZT_INT32, a.get(), out.get(), ZT_FLOAT32);
    EXPECT_EQ(bounds(ZT_FLOAT32, out.get()), (std::vector<double>{-5, -2, 3, 3}));
}

TEST(RangeList, OneRange)
{
    Block out;
    zt_int32_t lo = 1, hi = 5;
    zt_uint64_t big = 7;
    // The two contexts differ only in their first member, which decides below whether a failure is
    // also recorded as the current error.
    cu_list_ctx_t runtime{1, &cu_expr_std_mem, 0, nullptr}, compile{0, &cu_expr_std_mem, 0, nullptr};
    EXPECT_EQ(range_op(&runtime, ZT_INT32, &lo, ZT_UINT64, &big, out.get(), ZT_UINT64_ARRAY), 0);
    EXPECT_EQ(out.get()->element_count, 2u);
    EXPECT_EQ(out.get()->elements[0].val_uint64, 1u);
    EXPECT_EQ(out.get()->elements[1].val_uint64, 7u);
    // The error state is cleared first, so that the zero id checked below says something about
    // this call and not about an earlier one.
    cu_set_no_error_1();
    EXPECT_EQ(range_op(&runtime, ZT_INT32, &hi, ZT_INT32, &lo, out.get(), ZT_INT32_ARRAY), 13);
    EXPECT_EQ(expr_test::current_error().id, 0) << "the evaluator's call sets no error";
    EXPECT_EQ(range_op(&compile, ZT_INT32, &hi, ZT_INT32, &lo, out.get(), ZT_INT32_ARRAY), 13);
    EXPECT_EQ(expr_test::current_error().msgnum, 32);
    zt_int32_t minus = -1;
    zt_uint32_t zero = 0;
    // As signed numbers -1 and 0 would be in order, so this result shows that the bounds are
    // compared after conversion to the element type, where -1 is 4294967295.
    EXPECT_EQ(range_op(&runtime, ZT_INT32, &minus, ZT_UINT32, &zero, out.get(), ZT_UINT32_ARRAY), 13)
        << "-1 read as UINT32 is above 0";
}

// ---- The list operator's builders for strings, binaries and handles.

struct ListOperand {
    // The node only points at the caller's value, so that value must outlive the operand.
    cu_expr_node_t node{};
    explicit ListOperand(zt_uint32_t type, const void *value, zt_uint16_t flags = 0)
    {
        node.type = static_cast<zt_uint16_t>(type);
        node.value = const_cast<void *>(value);
        node.node_flags = flags;
    }
};

// An operand array of the given data in the layout of the form.
struct OperandArray {
    std::vector<zt_uint64_t> words;
    OperandArray(bool client, const std::vector<const void *> &data, const std::vector<size_t> &sizes)
    {
        // The layout is an 8-byte count, one 8-byte slot for each element, then the data in steps
        // of 8 bytes. The vectors data and sizes must have the same length, and an absent element
        // has size 0 so that it takes no data space.
        size_t slots_end = 8 + 8 * data.size(), total = slots_end;
        for (size_t s : sizes)
            total += cu_round8(s);
        // The buffer gets its final size before any element is set, because the slots are filled
        // with addresses inside it and a later resize could move them.
        words.assign(total / 8 + 1, 0);
        auto *a = get();
        a->element_count = static_cast<zt_uint32_t>(data.size());
        unsigned char *cursor = reinterpret_cast<unsigned char *>(a) + slots_end;
        for (size_t k = 0; k < data.size(); ++k) {
            // An absent element still counts and has its slot set in the right form, but the
            // cursor stays where it is.
            if (data[k] == nullptr) {
                if (client)
                    ZtForm::set(a, static_cast<zt_uint32_t>(k), nullptr, 0);
                else
                    PmsgForm::set(a, static_cast<zt_uint32_t>(k), nullptr, 0);
                continue;
            }
            memcpy(cursor, data[k], sizes[k]);
            if (client)
                ZtForm::set(a, static_cast<zt_uint32_t>(k), cursor, 0);
            else
                PmsgForm::set(a, static_cast<zt_uint32_t>(k), cursor, static_cast<zt_uint32_t>(sizes[k]));
            cursor += cu_round8(sizes[k]);
        }
    }
    zt_array_t *get() { return reinterpret_cast<zt_array_t *>(words.data()); }
};

const void *datum(bool client, const zt_array_t *a, zt_uint32_t k)
{
    return client ? ZtForm::datum(a, k) : PmsgForm::datum(a, k);
}

TEST(ListOperator, StringsBinariesAndHandlesInBothForms)
{
    for (bool client : {false, true}) {
        auto list_op = client ? list_op_zt : list_op_pmsg;
        cu_list_ctx_t ctx{1, &cu_expr_std_mem, 0, nullptr};
        zt_uint32_t size = 0;

        // Strings keep operand order and duplicates; an absent element is left out.
        OperandArray strs(client, {"b", nullptr, "a"}, {2, 0, 2});
        ListOperand arr(ZT_CHAR_PTR_ARRAY, strs.get()), x(ZT_CHAR_PTR, "xyz"), none(ZT_CHAR_PTR, nullptr);
        ASSERT_EQ(list_op(&ctx, 0, &arr.node, &x.node, ZT_CHAR_PTR_ARRAY, 0, &size), 0);
        // The buffer is read from the context again after a call, since a call that needs more
        // room may replace it.
        auto *out = static_cast<zt_array_t *>(ctx.buffer);
        ASSERT_EQ(out->element_count, 3u);
        EXPECT_STREQ(static_cast<const char *>(datum(client, out, 0)), "b");
        EXPECT_STREQ(static_cast<const char *>(datum(client, out, 1)), "a");
        EXPECT_STREQ(static_cast<const char *>(datum(client, out, 2)), "xyz");
        // The sum is 8 for the count, 32 for four slots and 12 for data, 52 in all. The absent
        // string has a slot counted although only three elements come out; each of the other
        // strings takes 4 bytes with its terminator.
        EXPECT_EQ(size, 8u + 8 * 4 + 4 + 4 + 4) << "slots for every element, data in 4-byte steps";
        EXPECT_EQ(ctx.capacity, 256u);
        void *first = ctx.buffer;
        ASSERT_EQ(list_op(&ctx, 0, &x.node, &none.node, ZT_CHAR_PTR_ARRAY, 0, &size), 0);
        EXPECT_EQ(ctx.buffer, first) << "a buffer large enough is reused";
        EXPECT_EQ(static_cast<zt_array_t *>(ctx.buffer)->element_count, 1u);

        // Handles: an array of two and one handle after it.
        zt_resource_handle_t h1{1, {1, 1, 1, 1}}, h2{2, {2, 2, 2, 2}}, h3{3, {3, 3, 3, 3}};
        // Each handle is 20 bytes, and the headers 1, 2 and 3 let the loop below check the order
        // as k + 1.
        OperandArray hs(client, {&h1, &h2}, {20, 20});
        ListOperand harr(ZT_RSRC_HANDLE_PTR_ARRAY, hs.get()), one(ZT_RSRC_HANDLE_PTR, &h3);
        ASSERT_EQ(list_op(&ctx, 0, &harr.node, &one.node, ZT_RSRC_HANDLE_PTR_ARRAY, 0, &size), 0);
        out = static_cast<zt_array_t *>(ctx.buffer);
        ASSERT_EQ(out->element_count, 3u);
        for (zt_uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(static_cast<const zt_resource_handle_t *>(datum(client, out, k))->header, k + 1);

        // Binaries, and a list too large for the buffer gets a new one.
        std::vector<unsigned char> big(4 + 600, 0x5A);
        zt_uint32_t len = 600;
        memcpy(big.data(), &len, 4);
        // The first four bytes are the length 5 in little-endian order, followed by the five data
        // bytes.
        unsigned char five[9] = {5, 0, 0, 0, 1, 2, 3, 4, 5};
        ListOperand b1(ZT_BINARY_PTR, big.data()), b2(ZT_BINARY_PTR, five);
        ASSERT_EQ(list_op(&ctx, 0, &b2.node, &b1.node, ZT_BINARY_PTR_ARRAY, 0, &size), 0);
        // Two slots take 16 bytes, the short binary 4 + 5 = 9 rounded up to 12, and the long one 4
        // + 600 = 604. The total of 640 is more than the 256 bytes held so far, so the buffer has
        // to grow.
        EXPECT_EQ(size, 8u + 16 + 12 + 604);
        EXPECT_GE(ctx.capacity, size);
        out = static_cast<zt_array_t *>(ctx.buffer);
        auto *bin0 = static_cast<const zt_binary_t *>(datum(client, out, 0));
        auto *bin1 = static_cast<const zt_binary_t *>(datum(client, out, 1));
        ASSERT_EQ(bin0->length, 5u);
        EXPECT_EQ(bin0->data[4], 5);
        ASSERT_EQ(bin1->length, 600u);
        // Checking the last byte shows that the data was copied to its full length.
        EXPECT_EQ(bin1->data[599], 0x5A);

        // Numbers: a range list in the common type, sorted whatever the order.
        double one_d = 1.0, two_d = 2.0;
        ListOperand n1(ZT_FLOAT64, &one_d), n2(ZT_FLOAT64, &two_d);
        ASSERT_EQ(list_op(&ctx, 0, &n2.node, &n1.node, ZT_FLOAT64_ARRAY, 1, &size), 0);
        out = static_cast<zt_array_t *>(ctx.buffer);
        // Two elements are the two bounds of one range, since 1.0 and 2.0 are joined.
        ASSERT_EQ(out->element_count, 2u);
        EXPECT_EQ(out->elements[0].val_float64, 1.0);
        EXPECT_EQ(out->elements[1].val_float64, 2.0);
        // The buffer left in the context is the caller's to release, through the same allocator,
        // and each pass of the loop has its own context.
        ctx.mem->p_free(ctx.buffer);
    }
}

TEST(ListOperator, ValueSizes)
{
    zt_uint32_t size = 0, count = 0;
    // The terminator counts before rounding up to 4: the empty string needs 1 byte and takes 4,
    // "abc" needs exactly 4, and "abcd" needs 5 and takes 8.
    for (auto [text, want] : {std::pair{"", 4u}, {"abc", 4u}, {"abcd", 8u}}) {
        value_data_size(text, ZT_CHAR_PTR, &size);
        EXPECT_EQ(size, want) << text;
    }
    unsigned char five[12] = {5};
    value_data_size(five, ZT_BINARY_PTR, &size);
    EXPECT_EQ(size, 12u);
    zt_resource_handle_t h{};
    value_data_size(&h, ZT_RSRC_HANDLE_PTR, &size);
    EXPECT_EQ(size, 20u);
    zt_int32_t n = 3;
    // size still holds 20 from the handle, so the zero shows that the function writes it for a
    // number too, whose value needs no data outside its slot.
    value_data_size(&n, ZT_INT32, &size);
    EXPECT_EQ(size, 0u);
    for (bool client : {false, true}) {
        OperandArray hs(client, {&h, nullptr}, {20, 0});
        (client ? array_data_size_zt : array_data_size_pmsg)(hs.get(), ZT_RSRC_HANDLE_PTR, &count, &size);
        EXPECT_EQ(count, 2u);
        EXPECT_EQ(size, 40u) << "every handle element counts, present or not";
        OperandArray ss(client, {"ab", nullptr, "abcd"}, {3, 0, 5});
        (client ? array_data_size_zt : array_data_size_pmsg)(ss.get(), ZT_CHAR_PTR, &count, &size);
        EXPECT_EQ(count, 3u);
        // Unlike a handle, an absent string adds to the count but not to the size: "ab" takes 4
        // bytes and "abcd" 8.
        EXPECT_EQ(size, 12u);
    }
}

} // namespace
