// The relation grouping of the stack reader against the grouping as the report
// describes it, written here the plain way: search the table chain by chain and along
// each chain for the first record that carries the associated identifier, insert the
// new record right behind it, else start a chain at the end. Random stacks with few
// distinct identifiers make repeats, deep chains and many siblings common.
#include <gtest/gtest.h>

#include <list>
#include <random>
#include <vector>

#include "fc_stackview.h"

namespace {

struct Item {
    int index;
    std::string fid, assoc;
};

// The order of the records (by index) that the plain search gives.
std::vector<int> plain_grouping(const std::vector<Item> &items)
{
    std::vector<std::list<Item>> table;
    for (const Item &it : items) {
        bool placed = false;
        for (auto &chain : table) {
            for (auto r = chain.begin(); r != chain.end() && !placed; ++r)
                if (!it.assoc.empty() && !r->fid.empty() && r->fid == it.assoc) {
                    chain.insert(std::next(r), it);
                    placed = true;
                }
            if (placed)
                break;
        }
        if (!placed)
            table.push_back({it});
    }
    std::vector<int> order;
    for (const auto &chain : table)
        for (const Item &r : chain)
            order.push_back(r.index);
    return order;
}

std::vector<int> table_grouping(const std::vector<Item> &items)
{
    fc_rel_table_t table;
    for (const Item &it : items) {
        fc_stack_rec_t r;
        memcpy(r.fid, it.fid.data(), it.fid.size());
        r.record.assign(reinterpret_cast<const unsigned char *>(&it.index),
                        reinterpret_cast<const unsigned char *>(&it.index) + sizeof it.index);
        table.add(std::move(r), it.assoc);
    }
    std::vector<int> order;
    for (const auto &chain : table.chains())
        for (const fc_stack_rec_t &r : chain) {
            int index;
            memcpy(&index, r.record.data(), sizeof index);
            order.push_back(index);
        }
    return order;
}

std::string id(int n)
{
    return n < 0 ? std::string() : std::string(41, 'A') + static_cast<char>('a' + n);
}

TEST(RelationGrouping, SameOrderAsThePlainSearch)
{
    std::mt19937 rng(20240611);
    struct Shape {
        int records, ids;
        const char *why;
    } shapes[] = {
        {12, 3, "a handful, many repeats"},
        {200, 5, "identifiers repeat all the time"},
        {2000, 26, "long chains and many siblings"},
        {2000, 2, "nearly every record repeats one of two identifiers"},
    };
    for (const Shape &s : shapes) {
        for (int trial = 0; trial < 20; ++trial) {
            std::vector<Item> items;
            for (int i = 0; i < s.records; ++i) {
                // About one in eight without an identifier, one in four without a relation.
                int f = static_cast<int>(rng() % (s.ids + s.ids / 7 + 1)) - s.ids / 7;
                int a = static_cast<int>(rng() % (s.ids + s.ids / 3 + 1)) - s.ids / 3;
                items.push_back({i, id(f < 0 ? -1 : f), id(a < 0 ? -1 : a)});
            }
            ASSERT_EQ(plain_grouping(items), table_grouping(items)) << s.why << ", trial " << trial;
        }
    }
}

TEST(RelationGrouping, WorkedExample)
{
    // B and C follow A (in that order), D follows B: A, C, B, D.
    std::vector<Item> items = {{0, id(0), ""}, {1, id(1), id(0)}, {2, id(2), id(0)},
                               {3, id(3), id(1)}};
    EXPECT_EQ((std::vector<int>{0, 2, 1, 3}), table_grouping(items));
}

} // namespace
