// sec_generate_trn: refused arguments write nothing, the count is exact, and calls from
// several threads at once give independent bytes.
#include <gtest/gtest.h>

#include <cu_trn.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

// Exercises sec_generate_trn with marker bytes that reveal stray writes, and with threads that
// each fill a buffer of their own.
TEST(SecGenerateTrn, RefusesBadArgumentsAndWritesNothing)
{
    unsigned char buf[16];
    std::memset(buf, 0xcc, sizeof buf);
    EXPECT_EQ(sec_generate_trn(0, buf), -1);
    EXPECT_EQ(sec_generate_trn(-1, buf), -1);
    EXPECT_EQ(sec_generate_trn(8, nullptr), -1);
    for (unsigned char c : buf)
        EXPECT_EQ(c, 0xcc);
}

TEST(SecGenerateTrn, FillsExactlyTheCount)
{
    for (int count : {1, 8, 9, 17}) {
        // One byte more than requested, so that a write past the count hits the marker.
        std::vector<unsigned char> buf(size_t(count) + 1, 0);
        buf[size_t(count)] = 0xcc;
        // An all-zero result of 8 bytes or more happens with probability 2^-64.
        ASSERT_EQ(sec_generate_trn(count, buf.data()), 0);
        EXPECT_EQ(buf[size_t(count)], 0xcc) << count << " bytes";
        // Shorter results can be all zero by chance; a single byte is zero once in 256 draws.
        if (count >= 8) {
            EXPECT_NE(std::vector<unsigned char>(buf.begin(), buf.end() - 1),
                      std::vector<unsigned char>(size_t(count), 0));
        }
    }
}

TEST(SecGenerateTrn, ThreadsDrawIndependently)
{
    constexpr int kThreads = 4;
    std::vector<std::vector<unsigned char>> out(kThreads, std::vector<unsigned char>(16));
    // -2 is neither success nor refusal, so a thread that stored nothing is noticed.
    std::vector<int> rc(kThreads, -2);
    std::vector<std::thread> threads;
    // Both vectors have their final size before the first thread starts, and each thread touches
    // only element i, so no lock is needed. The index is captured by value because the loop goes
    // on changing it.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] { rc[size_t(i)] = sec_generate_trn(16, out[size_t(i)].data()); });
    for (auto &t : threads)
        t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_EQ(rc[size_t(i)], 0);
        for (int j = 0; j < i; ++j)
            EXPECT_NE(out[size_t(i)], out[size_t(j)]);
    }
}

} // namespace
