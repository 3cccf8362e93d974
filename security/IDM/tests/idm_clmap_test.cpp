// Cluster membership on a harnessed host: a real /var/zt/cfg/ztsec.nodeinfo, names
// resolved through /etc/hosts, and the current cluster from the cluster identity files.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include <cu_error.h>
#include <ztidm.h>

#include "idm_test_util.h"

namespace {

// Rewrites the real membership file and checks whether the two cluster queries answer 1, 0 or -1
// for it. The Environment adds the host names that the tests resolve before the first test runs.
// Each test then writes its own membership file first, so it does not build on what another test
// left. The tests change files under /etc and /var/zt and need the rights to do so.
const std::string kNodeinfo = "/var/zt/cfg/ztsec.nodeinfo";

class Environment : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_EQ(system("mkdir -p /var/zt/cfg /var/zt/beta/cfg"), 0);
        // Opened for appending, so the host's own entries stay in place.
        std::ofstream hosts("/etc/hosts", std::ios::app);
        hosts << "10.5.0.1 listedbyaddress\n10.5.0.2 unlisted\n";
        hosts.close();
        write_file("/var/zt/beta/cfg/nodedef.cfg", "5 u v cid beta\n");
    }
};

// Registered while static objects are constructed, before main starts the tests; the framework
// takes ownership of the object.
const auto *env = ::testing::AddGlobalTestEnvironment(new Environment);

TEST(Membership, LowerCaseStanzasMakeEveryNameAMember)
{
    write_file(kNodeinfo, "node:\n  name: alpha  beta\n  cluster: beta\nNODE:\n"
                          "ADDRESS: 10.5.0.7\nCLUSTER: beta\n");
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), 1);
    EXPECT_EQ(sec_is_in_any_cluster("beta"), 1);
    EXPECT_EQ(sec_is_in_any_cluster("unlisted"), 0) << "resolves, but its address is not listed";
    EXPECT_EQ(sec_is_in_any_cluster("no-such-host.invalid"), -1) << "neither listed nor resolvable";
}

TEST(Membership, AddressesAndNamesThatResolveToThem)
{
    write_file(kNodeinfo, "NODE:\nADDRESS: 10.5.0.1\nCLUSTER: gamma\n");
    EXPECT_EQ(sec_is_in_any_cluster("10.5.0.1"), 1);
    EXPECT_EQ(sec_is_in_any_cluster("10.5.0.2"), 0);
    EXPECT_EQ(sec_is_in_any_cluster("listedbyaddress"), 1);
}

TEST(Membership, AnInvalidFileFailsOnceAndThenReadsAsEmpty)
{
    // A stanza without a cluster makes the whole file invalid.
    write_file(kNodeinfo, "NODE:\nNAME: alpha\n");
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), -1);
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    EXPECT_EQ(e->cu_msg_num, 47); // 2650-690
    cu_rel_error_1(e);
    // The unchanged file is not read again, so the failure is reported once and later queries see
    // an empty membership.
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), 0);
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), 0);
    write_file(kNodeinfo, "NODE:\nNAME: alpha\nCLUSTER: c\n");
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), 1);
    // The first text has a name ahead of any stanza and then a stanza with neither name nor
    // address; the second has an unknown attribute.
    for (const char *bad : {"NAME: alpha\nNODE:\nCLUSTER: c\n", "NODE:\nCOLOR: red\n"}) {
        write_file(kNodeinfo, bad);
        EXPECT_EQ(sec_is_in_any_cluster("alpha"), -1) << bad;
        EXPECT_EQ(sec_is_in_any_cluster("alpha"), 0) << bad;
    }
}

TEST(Membership, AMissingOrUntrustedFile)
{
    write_file(kNodeinfo, "NODE:\nNAME: alpha\nCLUSTER: c\n");
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), 1);
    unlink(kNodeinfo.c_str());
    // An absent file counts as an empty membership and gives 0, unlike the file below, which
    // exists but is refused with -1.
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), 0);
    // Mode 0646 gives write access to others but not to the group, so the bit for others is tested
    // by itself.
    write_file(kNodeinfo, "NODE:\nNAME: alpha\nCLUSTER: c\n", 0646);
    EXPECT_EQ(sec_is_in_any_cluster("alpha"), -1) << "a file others may write";
}

TEST(Membership, TheActiveClusterIsTheOneThisNodeIsIn)
{
    write_file(kNodeinfo, "NODE:\nNAME: inbeta\nCLUSTER: alpha beta\nNODE:\nNAME: ingamma\n"
                          "CLUSTER: gamma\n");
    // Both the variable and the file go, so that a setting of the host cannot supply a current
    // cluster.
    unsetenv("ZT_CLUSTER_NAME");
    unlink("/var/zt/cfg/current_cluster");
    EXPECT_EQ(sec_is_in_active_cluster("inbeta"), -1) << "no current cluster";
    setenv("ZT_CLUSTER_NAME", "beta", 1);
    // The host lists alpha and beta; a match with any one of its clusters is enough.
    EXPECT_EQ(sec_is_in_active_cluster("inbeta"), 1);
    EXPECT_EQ(sec_is_in_active_cluster("ingamma"), 0);
    EXPECT_EQ(sec_is_in_any_cluster("ingamma"), 1);
    unsetenv("ZT_CLUSTER_NAME");
}

TEST(Membership, QueriesWhileTheFileChanges)
{
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> threads;
    write_file(kNodeinfo, "NODE:\nNAME: steady\nCLUSTER: c\n");
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&] {
            while (!stop)
                if (sec_is_in_any_cluster("steady") != 1)
                    ++odd;
        });
    // Every version lists steady, so an answer other than 1 would mean that a reader met a partly
    // written file or a membership emptied during a reload.
    for (int i = 0; i < 100; ++i)
        write_file(kNodeinfo, "NODE:\nNAME: steady x" + std::to_string(i) + "\nCLUSTER: c\n");
    stop = true;
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(odd.load(), 0);
}

} // namespace
