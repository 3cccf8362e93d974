// The bounds that keep a flood from costing the daemon more than some work: the lines of
// refused input (per kind of refusal and source, a burst and then one a window, each
// after a pause saying how many were left out) and the signature checks per source.
// Both run on the settable clock.
#include <gtest/gtest.h>

#include <tpsv_refusals.h>
#include <tpsv_security.h>

#include <cu_test_clock.h>

#include <string>

#include "stderr_capture.h"

namespace {

constexpr int64_t T = 1800000000;

class Bounds : public ::testing::Test {
protected:
    void SetUp() override
    {
        tpsv_test_clock::set(T);
        tpsv_refusal_reset();
        tpsv_verify_budget_reset();
    }
    void TearDown() override { tpsv_test_clock::use_system(); }
    static void ms(int64_t n) { tpsv_test_clock::advance_us(n * 1000); }
    // Lines allowed of n tries of one key; the left-out counts of the allowed ones.
    static int allowed(int kind, uint32_t source, int n, std::vector<long> *left = nullptr)
    {
        int lines = 0;
        for (int i = 0; i < n; ++i) {
            long out = -1;
            if (tpsv_refusal_may_log(kind, source, out)) {
                ++lines;
                if (left != nullptr)
                    left->push_back(out);
            }
        }
        return lines;
    }
};

TEST_F(Bounds, ARefusalKeyWritesABurstThenOneLineAWindowEachCountingWhatWasLeftOut)
{
    std::vector<long> left;
    EXPECT_EQ(allowed(TPSV_REFUSED_SENDER, 7, 8400, &left), TPSV_REFUSAL_BURST);
    EXPECT_EQ(left, std::vector<long>(TPSV_REFUSAL_BURST, 0));
    EXPECT_EQ(tpsv_refusal_lines_held(), 8400 - TPSV_REFUSAL_BURST);
    ms(TPSV_REFUSAL_WINDOW_MS - 1);
    EXPECT_EQ(allowed(TPSV_REFUSED_SENDER, 7, 100), 0);
    ms(1);
    left.clear();
    EXPECT_EQ(allowed(TPSV_REFUSED_SENDER, 7, 100, &left), 1);
    EXPECT_EQ(left, std::vector<long>{8400 - TPSV_REFUSAL_BURST + 100}) << "the line after the pause";
    // Other kinds and sources have their own keys.
    EXPECT_EQ(allowed(TPSV_REFUSED_SENDER, 8, 10), TPSV_REFUSAL_BURST);
    EXPECT_EQ(allowed(TPSV_REFUSED_BODY, 7, 10), TPSV_REFUSAL_BURST);
    // A quiet key fills up again, a window a line.
    ms(3 * TPSV_REFUSAL_WINDOW_MS);
    EXPECT_EQ(allowed(TPSV_REFUSED_SENDER, 7, 10), 3);
    ms(60 * TPSV_REFUSAL_WINDOW_MS);
    EXPECT_EQ(allowed(TPSV_REFUSED_SENDER, 7, 10), TPSV_REFUSAL_BURST);
}

// A flood from ever new sources fills the table and then shares one key: the lines of a
// minute stay bounded whatever the number of sources.
TEST_F(Bounds, EverNewSourcesShareOneKeyOnceTheTableIsFull)
{
    int lines = 0;
    for (uint32_t source = 1; source <= 100000; ++source)
        lines += allowed(TPSV_REFUSED_SENDER, source, 1);
    EXPECT_EQ(lines, (TPSV_REFUSAL_KEYS + 1) * 1 + (TPSV_REFUSAL_BURST - 1));
    // Idle keys make room after a minute.
    ms(61 * 1000);
    EXPECT_EQ(allowed(TPSV_REFUSED_SENDER, 200001, 1), 1);
}

TEST_F(Bounds, TheLineAfterAPauseSaysHowManyWereLeftOut)
{
    tpsvtest::Stderr err;
    tpsv_refusal_left_out("incoming_msg", 0);
    tpsv_refusal_left_out("incoming_msg", 8395);
    EXPECT_EQ(err.count("more like it left out"), 1);
    EXPECT_TRUE(err.has("8395 more like it left out")) << err.text();
}

// Each configured source gets its share of signature checks a second (a burst of two
// seconds' worth), all of them together a share of their own.
TEST_F(Bounds, SignatureChecksPerSourceAndInAllAreBounded)
{
    int checked = 0;
    for (int i = 0; i < 100000; ++i)
        checked += tpsv_verify_budget(0x0100fa0a) ? 1 : 0;
    EXPECT_EQ(checked, 2 * TPSV_VERIFY_PER_SOURCE);
    EXPECT_TRUE(tpsv_verify_budget(0x0200fa0a)) << "another source has its own";
    ms(500);
    checked = 0;
    for (int i = 0; i < 10000; ++i)
        checked += tpsv_verify_budget(0x0100fa0a) ? 1 : 0;
    EXPECT_EQ(checked, TPSV_VERIFY_PER_SOURCE / 2);

    tpsv_verify_budget_reset();
    checked = 0;
    for (uint32_t source = 1; source <= 100; ++source)
        for (int i = 0; i < 1000; ++i)
            checked += tpsv_verify_budget(source) ? 1 : 0;
    EXPECT_EQ(checked, 2 * TPSV_VERIFY_ALL);
}

} // namespace
