// A million evaluations of expressions that build lists from variables every time: the
// lists come from the memory functions and go back within each call, so neither the
// caller's allocator nor the process heap grows.
#include <malloc.h>

#include <gtest/gtest.h>

#include "expr_test_util.h"
#include "expr_values.h"

using namespace expr_test;

namespace {

TEST(ListMemory, AMillionListBuildingEvaluationsDoNotGrow)
{
    constexpr int kEvaluations = 1000000;
    CountingMem::reset();
    void *block = nullptr;
    ASSERT_EQ(cu_comp_expr_1("x |< {y, x + 0} && name |< {'a', name}", CU_EXPR_MEM_FUNCS | CU_EXPR_CLIENT_FORM,
                             validate, nullptr, &block, CountingMem::table()),
              0);
    const long compiled = CountingMem::live;
    std::vector<Row> rows;
    for (int i = 0; i < 8; ++i)
        rows.emplace_back(std::vector<std::pair<zt_uint32_t, V>>{{17, i32(i)}, {18, i32(2 * i)}, {20, str("a")}});
    auto run = [&](int n, long &max_live, int &trues) {
        for (int i = 0; i < n; ++i) {
            const Row &r = rows[static_cast<size_t>(i) % rows.size()];
            int truth = 0;
            ASSERT_EQ(cu_exec_expr_1(block, CU_EXPR_MEM_FUNCS | CU_EXPR_CLIENT_FORM, r.client(), r.count(), &truth,
                                     CountingMem::table()),
                      0);
            trues += truth;
            if (CountingMem::live > max_live)
                max_live = CountingMem::live;
        }
    };
    long max_live = 0;
    int trues = 0;
    run(1000, max_live, trues); // warm the heap up before measuring it
    size_t heap_before = mallinfo2().uordblks;
    long allocations_before = CountingMem::allocations;
    CountingMem::peak = CountingMem::live;
    max_live = 0;
    trues = 0;
    run(kEvaluations, max_live, trues);
    size_t heap_after = mallinfo2().uordblks;
    EXPECT_EQ(CountingMem::live, compiled);
    EXPECT_EQ(max_live, compiled); // every list was released before the call returned
    EXPECT_LE(CountingMem::peak, compiled + 1); // one list at a time
    // Both lists are built in every evaluation: the first membership always holds.
    EXPECT_EQ(trues, kEvaluations);
    EXPECT_EQ(CountingMem::allocations - allocations_before, 2L * kEvaluations);
    EXPECT_LE(heap_after, heap_before + 4096);
    ASSERT_EQ(cu_free_expr_1(block, CU_EXPR_MEM_FUNCS, CountingMem::table()), 0);
    EXPECT_EQ(CountingMem::live, 0);
    CountingMem::reset();
}

} // namespace
