// Resource ids: the text form against hand-worked digits, and generation on a harnessed
// host (it needs /var/zt/lck and the node id), including 4 processes and several threads
// drawing at once without a duplicate.
#include <gtest/gtest.h>

#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <cu_rsrc_ids.h>

#include "host_files.h"

using namespace hostfiles;

namespace {

struct IdLess {
    bool operator()(const zt_resource_id_t &a, const zt_resource_id_t &b) const
    {
        return std::tie(a.id1, a.id2, a.id3, a.id4) < std::tie(b.id1, b.id2, b.id3, b.id4);
    }
};

std::string text_of(zt_resource_id_t id)
{
    char text[CU_RSRC_ID_STRING_SIZE];
    memset(text, 'x', sizeof text);
    cu_rsrc_id_to_string_1(id, text);
    EXPECT_EQ(text[22], '\0');
    return std::string(text, 22);
}

struct TextCase {
    const char *why;
    zt_resource_id_t id;
    std::string text;
};

// Digits worked out by hand: 6 bits per character from bit 127 down, the first
// character holding only bits 127-126.
const TextCase kTextCases[] = {
    {"zero", {0, 0, 0, 0}, std::string(22, '0')},
    {"all ones", {~0u, ~0u, ~0u, ~0u}, "3" + std::string(21, '_')},
    {"lowest digit", {0, 0, 0, 63}, std::string(21, '0') + "_"},
    {"second digit", {0, 0, 0, 64}, std::string(20, '0') + "10"},
    {"top bit", {0x80000000u, 0, 0, 0}, "2" + std::string(21, '0')},
    {"digit 11 spans id2 and id3", {0, 3, 0xF0000000u, 0}, std::string(11, '0') + "_" + std::string(10, '0')},
    {"letters of both cases", {0, 0, 0, (36u << 6) | 10u}, std::string(20, '0') + "aA"},
    {"bits 125-120 are digit 1", {0x3F000000u, 0, 0, 0}, "0_" + std::string(20, '0')},
};

TEST(ResourceIdText, Table)
{
    for (const TextCase &c : kTextCases) {
        EXPECT_EQ(text_of(c.id), c.text) << c.why;
        zt_resource_id_t back{1, 2, 3, 4};
        cu_rsrc_id_from_string_1(&back, c.text.c_str());
        EXPECT_EQ(std::tie(back.id1, back.id2, back.id3, back.id4),
                  std::tie(c.id.id1, c.id.id2, c.id.id3, c.id.id4)) << c.why;
    }
}

TEST(ResourceIdText, ParsingOddTexts)
{
    zt_resource_id_t id;
    // The first digit gives only its low 2 bits: "7" (7) reads as "3".
    cu_rsrc_id_from_string_1(&id, ("7" + std::string(21, '_')).c_str());
    EXPECT_EQ(std::tie(id.id1, id.id2, id.id3, id.id4), std::make_tuple(~0u, ~0u, ~0u, ~0u));
    // Characters outside the alphabet count as 0.
    cu_rsrc_id_from_string_1(&id, (std::string(20, '0') + "!1").c_str());
    EXPECT_EQ(std::tie(id.id1, id.id2, id.id3, id.id4), std::make_tuple(0u, 0u, 0u, 1u));
    // A short text ends at its NUL: the bytes after it are never digits.
    const std::string buffer = std::string("1") + '\0' + std::string(21, '_');
    cu_rsrc_id_from_string_1(&id, buffer.data());
    EXPECT_EQ(std::tie(id.id1, id.id2, id.id3, id.id4), std::make_tuple(1u << 30, 0u, 0u, 0u));
}

TEST(ResourceIdText, RandomRoundTrips)
{
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
        zt_resource_id_t id{static_cast<zt_uint32_t>(rng()), static_cast<zt_uint32_t>(rng()),
                            static_cast<zt_uint32_t>(rng()), static_cast<zt_uint32_t>(rng())};
        std::string text = text_of(id);
        ASSERT_EQ(text.find_first_not_of(
                      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz~_"),
                  std::string::npos);
        zt_resource_id_t back;
        cu_rsrc_id_from_string_1(&back, text.c_str());
        ASSERT_FALSE(IdLess()(back, id) || IdLess()(id, back)) << text;
    }
}

constexpr zt_uint64_t kNodeId = 0x0123456789abcdefULL;

class IdGeneration : public ::testing::Test {
protected:
    void SetUp() override
    {
        zt::require_harness("/var/zt and /etc/zt_node_id");
        sh("rm -rf /var/zt/* /etc/zt_node_id && mkdir -p /var/zt/cfg /var/zt/lck");
        const std::string file = "0123456789abcdef\n";
        write_file("/etc/zt_node_id", file);
        write_file("/var/zt/cfg/zt_node_id", file);
    }
    void TearDown() override { cu_set_no_error_1(); }
};

zt_int64_t time_ns(const zt_resource_id_t &id)
{
    return static_cast<zt_int64_t>(zt_uint64_t(id.id3) << 32 | id.id4);
}

TEST_F(IdGeneration, NodeIdAndIncreasingTime)
{
    ASSERT_EQ(cu_gen_rsrc_ids_init_1(), 0);
    EXPECT_TRUE(exists("/var/zt/lck/ids.lock"));
    struct timeval before, after;
    gettimeofday(&before, nullptr);
    zt_resource_id_t ids[3];
    ASSERT_EQ(cu_gen_rsrc_ids_1(ids, 3), 0);
    gettimeofday(&after, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(ids[i].id1, 0x01234567u);
        EXPECT_EQ(ids[i].id2, 0x89abcdefu);
        EXPECT_EQ(time_ns(ids[i]) % 1000, 0) << "microsecond resolution";
        EXPECT_GE(time_ns(ids[i]), before.tv_sec * 1000000000LL + before.tv_usec * 1000LL);
        EXPECT_LE(time_ns(ids[i]), after.tv_sec * 1000000000LL + after.tv_usec * 1000LL);
    }
    EXPECT_GE(time_ns(ids[1]) - time_ns(ids[0]), 1000);
    EXPECT_GE(time_ns(ids[2]) - time_ns(ids[1]), 1000);

    zt_resource_id_t other;
    ASSERT_EQ(cu_gen_rsrc_ids_for_specified_node_1(0xfeedface00000001ULL, &other, 1), 0);
    EXPECT_EQ(other.id1, 0xfeedfaceu);
    EXPECT_EQ(other.id2, 1u);
    EXPECT_GT(time_ns(other), time_ns(ids[2]));
}

TEST_F(IdGeneration, Failures)
{
    // No lock file yet: generation for a given node cannot serialise.
    zt_resource_id_t id;
    EXPECT_EQ(cu_gen_rsrc_ids_for_specified_node_1(5, &id, 1), 1);
    EXPECT_EQ(current_message(), "Error accessing the global lock file for UUIDs. errno=2\n");
    // No node id: the init call reports the node id's own error.
    sh("rm /etc/zt_node_id /var/zt/cfg/zt_node_id");
    EXPECT_EQ(cu_gen_rsrc_ids_init_1(), 27);
    // No lock directory.
    sh("rm -rf /var/zt/lck");
    EXPECT_EQ(cu_gen_rsrc_ids_init_1(), 1);
    EXPECT_EQ(current_message(), "Error creating the global lock file for UUIDs. errno=2\n");
}

TEST_F(IdGeneration, FourProcessesAndThreadsDrawNoDuplicates)
{
    ASSERT_EQ(cu_gen_rsrc_ids_init_1(), 0);
    constexpr int kProcs = 4, kThreads = 3, kBatches = 40, kBatch = 5;
    constexpr int kPerProc = kThreads * kBatches * kBatch;
    int fds[kProcs][2];
    pid_t pids[kProcs];
    for (int p = 0; p < kProcs; ++p) {
        ASSERT_EQ(pipe(fds[p]), 0);
        pids[p] = fork();
        if (pids[p] == 0) {
            close(fds[p][0]);
            std::vector<zt_resource_id_t> mine(kPerProc);
            std::vector<std::thread> threads;
            std::atomic<int> failures{0};
            for (int t = 0; t < kThreads; ++t)
                threads.emplace_back([&, t] {
                    for (int b = 0; b < kBatches; ++b)
                        if (cu_gen_rsrc_ids_1(&mine[(t * kBatches + b) * kBatch], kBatch) != 0)
                            ++failures;
                });
            for (auto &th : threads)
                th.join();
            size_t bytes = mine.size() * sizeof mine[0];
            const char *p8 = reinterpret_cast<const char *>(mine.data());
            while (bytes > 0) {
                ssize_t n = write(fds[p][1], p8, bytes);
                if (n <= 0)
                    _exit(2);
                p8 += n;
                bytes -= static_cast<size_t>(n);
            }
            _exit(failures == 0 ? 0 : 1);
        }
        close(fds[p][1]);
    }
    std::set<zt_resource_id_t, IdLess> all;
    for (int p = 0; p < kProcs; ++p) {
        std::vector<zt_resource_id_t> got(kPerProc);
        size_t want = got.size() * sizeof got[0], have = 0;
        char *p8 = reinterpret_cast<char *>(got.data());
        ssize_t n;
        while (have < want && (n = read(fds[p][0], p8 + have, want - have)) > 0)
            have += static_cast<size_t>(n);
        close(fds[p][0]);
        int status = -1;
        waitpid(pids[p], &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << p;
        ASSERT_EQ(have, want);
        for (const zt_resource_id_t &id : got) {
            EXPECT_EQ(id.id1, 0x01234567u);
            EXPECT_EQ(id.id2, 0x89abcdefu);
            all.insert(id);
        }
    }
    EXPECT_EQ(all.size(), size_t(kProcs * kPerProc)) << "duplicate resource ids";
}

} // namespace
