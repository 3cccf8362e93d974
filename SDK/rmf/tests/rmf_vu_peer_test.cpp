// Two processes with sets of their own (cluster trees and version files of the
// clusters IW and PEERB) bring one another up to date the way peers do: B's versions
// buffer goes to A, A builds the changes B lacks, B applies and commits them. Both then
// print the same versions, rows and file; a peer claiming newer versions is refused.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "rmf_test_node.h"
#include "rmf_test_tables.h"

namespace {

const std::string kTool = RMFTOOL_PATH;

std::string vu(const std::string &cluster, const std::string &args, int *status = nullptr)
{
    return rmftest::run(kTool + " vu " + cluster + " .peer " + args + " 2>&1", status);
}

std::string rows(const std::string &cluster)
{
    return rmftest::run(kTool + " table /var/zt/" + cluster + "/registry/local_tree get /VU/Peer");
}

TEST(RMVuPeer, APeerBroughtUpToDateHoldsTheSameVersionsAndRows)
{
    rmftest::node_setup();
    const std::string objects = "make file:1:/var/zt/%s/vu/peer.txt table:2:/VU/Peer";
    for (const char *c : {"IW", "PEERB"}) {
        const std::string d = std::string("/var/zt/") + c;
        ASSERT_EQ(rmftest::shell("rm -rf " + d + "/vu " + d + "/registry && mkdir -p " + d + "/vu " + d + "/registry"),
                  0);
        ASSERT_EQ(vu(c, objects), "objects 2\ncommitted 0x0000000000000000\n");
    }
    // Ten cycles in A: adds, field writes, a deletion and file contents.
    const std::string text = "/tmp/rmf_vu_peer.txt";
    std::ofstream(text) << "peer contents\n";
    const std::vector<std::string> cycles = {
        "add Key=1 Value=1", "add Key=2 Value=2 Text=two", "add Key=3 Value=3", "chg 1 Value=11",
        "file " + text,      "del \"Key == 2\"",        "add Key=4 Value=4", "chg 4 Text=four",
        "add Key=5 Value=5", "chg 3 Value=33"};
    for (size_t i = 0; i < cycles.size(); ++i) {
        int status = 0;
        std::string out = vu("IW", cycles[i], &status);
        ASSERT_EQ(status, 0) << cycles[i] << ": " << out;
        char want[32];
        snprintf(want, sizeof want, "committed 0x%08zx", i + 1);
        ASSERT_EQ(out.rfind(want, 0), 0u) << cycles[i] << ": " << out;
    }
    ASSERT_NE(vu("IW", "versions"), vu("PEERB", "versions"));

    int status = 0;
    vu("PEERB", "versions /tmp/rmf_vu_peer.b", &status);
    ASSERT_EQ(status, 0);
    std::string out = vu("IW", "bld /tmp/rmf_vu_peer.b /tmp/rmf_vu_peer.changes", &status);
    ASSERT_EQ(status, 0) << out;
    out = vu("PEERB", "apply /tmp/rmf_vu_peer.changes", &status);
    ASSERT_EQ(status, 0) << out;

    EXPECT_EQ(vu("PEERB", "versions"), vu("IW", "versions"));
    EXPECT_EQ(rows("PEERB"), rows("IW"));
    EXPECT_EQ(rows("IW"), "Key=1 Value=11 Text=\nKey=3 Value=33 Text=\nKey=4 Value=4 Text=four\n"
                          "Key=5 Value=5 Text=\n");
    EXPECT_EQ(rmftest::contents("/var/zt/PEERB/vu/peer.txt"), "peer contents\n");
    EXPECT_EQ(rmftest::contents("/var/zt/IW/vu/peer.txt"), "peer contents\n");

    // Equal peers need nothing.
    vu("PEERB", "versions /tmp/rmf_vu_peer.b", &status);
    EXPECT_EQ(vu("IW", "bld /tmp/rmf_vu_peer.b /tmp/rmf_vu_peer.changes", &status), "changes 0 bytes\n");

    // B moves on: A cannot build for a peer newer than itself.
    EXPECT_EQ(vu("PEERB", "add Key=9 Value=9", &status).rfind("committed 0x0000000b", 0), 0u);
    vu("PEERB", "versions /tmp/rmf_vu_peer.b", &status);
    EXPECT_EQ(vu("IW", "bld /tmp/rmf_vu_peer.b /tmp/rmf_vu_peer.changes", &status),
              "2645-000 Operation failed due to error 4 returned from vu_bld_changes().\n");
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

} // namespace
