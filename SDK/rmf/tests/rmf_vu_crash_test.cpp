// Crash safety of versioned-update cycles: rmftool's vu writer (each cycle adds table
// row k and makes the file "k", k the committed version's upper word) is killed with
// SIGKILL at random moments. After each kill, the set's committed version, read by a
// new process, names the last cycle whose changes are all in the table and the file,
// none of a later one, and no earlier than the last cycle the writer reported.
//   RMF_VU_KILLS: the number of kills (30; tools/kill-soak runs more).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rmf_test_node.h"
#include "rmf_test_tables.h"

namespace {

const std::string kTool = RMFTOOL_PATH;
const std::string kSet = kTool + " vu IW .crash ";
const std::string kFile = "/var/zt/IW/vu/crash.txt";

// The upper word of the "set" line of `versions`.
long committedCycles()
{
    int status = 0;
    std::string out = rmftest::run(kSet + "versions", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.rfind("set 0x", 0), 0u) << out;
    return static_cast<long>(strtoull(out.c_str() + 4, nullptr, 16) >> 32);
}

// What the table and the file hold after n cycles.
std::string expectedRows(long n)
{
    std::string rows;
    for (long k = 1; k <= n; ++k)
        rows += "Key=" + std::to_string(k) + " Value=" + std::to_string(k) + " Text=row " + std::to_string(k) + "\n";
    return rows;
}

TEST(RMVuCrash, KilledWritersLeaveACommittedCycleWhole)
{
    rmftest::node_setup();
    ASSERT_EQ(rmftest::shell("rm -rf /var/zt/IW/vu /var/zt/IW/registry/RMFTest.crash* && mkdir -p /var/zt/IW/vu"), 0);
    ASSERT_EQ(rmftest::run(kSet + "make file:1:/var/zt/%s/vu/crash.txt table:2:/VU/Crash"),
              "objects 2\ncommitted 0x0000000000000000\n");
    const char *k = getenv("RMF_VU_KILLS");
    const int kills = k && *k ? atoi(k) : 30;
    std::mt19937 random(std::random_device{}());
    long reported = 0; // the last cycle any writer reported committed
    for (int round = 0; round < kills; ++round) {
        // Let it report between 0 and 4 cycles, then kill it within the next one.
        const rmftest::Killed w =
            rmftest::killAfterLines({kTool, "vu", "IW", ".crash", "writer"}, std::uniform_int_distribution<int>(0, 4)(random),
                                    std::uniform_int_distribution<int>(0, 20000)(random));
        const std::string &text = w.output;
        const int status = w.status;
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": " << text;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (lines.eof() && text.back() != '\n')
                break; // cut short by the kill
            ASSERT_EQ(line.rfind("committed 0x", 0), 0u) << line;
            reported = std::max(reported, static_cast<long>(strtoull(line.c_str() + 10, nullptr, 16) >> 32));
        }

        const long committed = committedCycles();
        EXPECT_GE(committed, reported) << "round " << round << ": a reported commit was lost";
        EXPECT_LE(committed, reported + 1) << "round " << round;
        EXPECT_EQ(rmftest::run(kTool + " table /var/zt/IW/registry/local_tree get /VU/Crash"), expectedRows(committed))
            << "round " << round << " at cycle " << committed;
        EXPECT_EQ(rmftest::contents(kFile), committed == 0 ? "" : std::to_string(committed) + "\n")
            << "round " << round << " at cycle " << committed;
        if (HasFailure())
            break;
        reported = committed;
    }
    printf("%d kills, %ld cycles committed\n", kills, reported);
}

} // namespace
