// The node id in its two files, on a harnessed host: reading, the repair of a lost copy
// (also by several processes at once), the rejected contents, and making a new id.
// Expected file contents are written out here from the file format, not by the library.
#include <gtest/gtest.h>

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>

#include <cu_cluster.h>
#include <cu_error.h>

#include "host_files.h"

using namespace hostfiles;

namespace {

const std::string kPrimary = "/etc/zt_node_id";
const std::string kSecondary = "/var/zt/cfg/zt_node_id";

std::string id_file(const std::string &digits)
{
    return digits +
           "\n\n# This first line of this file contains the KESTIV node id of this\n"
           "# machine.  Please do not delete or modify it.\n";
}

std::string id_file(zt_uint64_t id)
{
    char digits[17];
    snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(id));
    return id_file(std::string(digits));
}

class NodeIdFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        zt::require_harness("/var/zt and /etc/zt_node_id");
        sh("rm -rf /var/zt/* /etc/zt_node_id && mkdir -p /var/zt/cfg /var/zt/lck");
    }
    void TearDown() override { cu_set_no_error_1(); }
    void put(const std::string &path, const std::optional<std::string> &content)
    {
        unlink(path.c_str());
        if (content)
            write_file(path, *content);
    }
    std::optional<std::string> get(const std::string &path)
    {
        if (!exists(path))
            return std::nullopt;
        return read_file(path);
    }
};

std::string content_msg(const std::string &path, const std::string &data)
{
    return "2641-040 The format of the data in node id file " + path +
           " is not as expected; the following data was found in the file: \"" + data + "\"\n";
}

const std::string kMissingMsg = "2641-036 The node does not have an assigned node identifier.\n";
const std::string kDisagreeMsg = "2641-037 The saved node identifiers do not agree.\n";

struct ReadCase {
    const char *why;
    std::optional<std::string> primary, secondary;
    int rc;
    std::string message;                        // when rc != 0
    zt_uint64_t id;                             // when rc == 0
    std::optional<std::string> primary_after, secondary_after;
};

const std::string kGood = id_file(0x0123456789abcdefULL);

const ReadCase kReadCases[] = {
    {"both copies agree", kGood, kGood, 0, "", 0x0123456789abcdefULL, kGood, kGood},
    {"lost secondary is recreated", kGood, std::nullopt, 0, "", 0x0123456789abcdefULL, kGood, kGood},
    {"lost primary is recreated", std::nullopt, kGood, 0, "", 0x0123456789abcdefULL, kGood, kGood},
    {"only the first line counts", "00000000000000ff\ngarbage", "00000000000000ff\n", 0, "", 0xff,
     "00000000000000ff\ngarbage", "00000000000000ff\n"},
    {"%llx also reads capitals", "00000000000000FF\n", "00000000000000ff\n", 0, "", 0xff,
     "00000000000000FF\n", "00000000000000ff\n"},
    {"no copy at all", std::nullopt, std::nullopt, 27, kMissingMsg, 0, std::nullopt, std::nullopt},
    {"copies that differ are left alone", kGood, id_file(1), 28, kDisagreeMsg, 0, kGood, id_file(1)},
    {"all ones is no node id", "ffffffffffffffff\n", "ffffffffffffffff\n", 29,
     content_msg(kSecondary, "ffffffffffffffff\n"), 0, "ffffffffffffffff\n", "ffffffffffffffff\n"},
    {"short file", kGood, "1234\n", 29, content_msg(kSecondary, "1234\n"), 0, kGood, "1234\n"},
    {"15 digits", kGood, "123456789abcdef\n\n", 29, content_msg(kSecondary, "123456789abcdef\n\n"), 0,
     kGood, "123456789abcdef\n\n"},
    {"no newline after the digits", "0123456789abcdef \n", kGood, 29,
     content_msg(kPrimary, "0123456789abcdef "), 0, "0123456789abcdef \n", kGood},
    {"a bad copy is not repaired from", std::nullopt, "zz\n", 29, content_msg(kSecondary, "zz\n"), 0,
     std::nullopt, "zz\n"},
};

TEST_F(NodeIdFiles, ReadTable)
{
    for (const ReadCase &c : kReadCases) {
        SetUp();
        put(kPrimary, c.primary);
        put(kSecondary, c.secondary);
        zt_uint64_t id = 42;
        int rc = cu_get_node_id_1(&id);
        EXPECT_EQ(rc, c.rc) << c.why;
        EXPECT_EQ(current_error().id, c.rc) << c.why;
        if (rc == 0)
            EXPECT_EQ(id, c.id) << c.why;
        else {
            EXPECT_EQ(id, 42u) << c.why;
            EXPECT_EQ(current_message(), c.message) << c.why;
        }
        EXPECT_EQ(get(kPrimary), c.primary_after) << c.why;
        EXPECT_EQ(get(kSecondary), c.secondary_after) << c.why;
    }
}

TEST_F(NodeIdFiles, RecreatedCopyHasTheFileMode)
{
    put(kPrimary, kGood);
    umask(077);
    zt_uint64_t id = 0;
    ASSERT_EQ(cu_get_node_id_1(&id), 0);
    umask(022);
    EXPECT_EQ(read_file(kSecondary), kGood);
    EXPECT_EQ(file_mode(kSecondary), 0660u);
    zt_uint64_t hwid = 0;
    EXPECT_EQ(cu_get_hwid_1(&hwid), 0);
    EXPECT_EQ(hwid, id);
}

TEST_F(NodeIdFiles, ManyProcessesRepairOnce)
{
    // Readers race for the repair; the exclusive lock lets one write and the others
    // then find both copies, so every reader succeeds with the same id.
    put(kPrimary, kGood);
    constexpr int kProcs = 4, kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        unlink(kSecondary.c_str());
        pid_t pids[kProcs];
        for (pid_t &pid : pids) {
            pid = fork();
            if (pid == 0) {
                zt_uint64_t id = 0;
                _exit(cu_get_node_id_1(&id) == 0 && id == 0x0123456789abcdefULL ? 0 : 1);
            }
        }
        for (pid_t pid : pids) {
            int status = -1;
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "round " << round;
        }
        ASSERT_EQ(read_file(kSecondary), kGood);
    }
}

using NewNodeId = NodeIdFiles;

TEST_F(NewNodeId, WritesBothCopies)
{
    umask(022);
    zt_uint64_t id = ~0ULL;
    ASSERT_EQ(cu_set_node_id_1(0, &id), 0);
    EXPECT_NE(id, ~0ULL);
    for (const std::string &path : {kPrimary, kSecondary}) {
        EXPECT_EQ(read_file(path), id_file(id)) << path;
        EXPECT_EQ(file_mode(path), 0660u) << path;
    }
    zt_uint64_t read_back = 0;
    EXPECT_EQ(cu_get_node_id_1(&read_back), 0);
    EXPECT_EQ(read_back, id);
}

TEST_F(NewNodeId, ExistingCopyNeedsReplace)
{
    const std::optional<std::string> layouts[][2] = {
        {kGood, std::nullopt}, {std::nullopt, kGood}, {kGood, id_file(5)}};
    for (const auto &layout : layouts) {
        put(kPrimary, layout[0]);
        put(kSecondary, layout[1]);
        zt_uint64_t id = 42;
        EXPECT_EQ(cu_set_node_id_1(0, &id), 26);
        EXPECT_EQ(current_message(), "2641-035 The node already has a node identifier assigned to it.\n");
        EXPECT_EQ(id, 42u);
        EXPECT_EQ(get(kPrimary), layout[0]);
        EXPECT_EQ(get(kSecondary), layout[1]);

        ASSERT_EQ(cu_set_node_id_1(1, &id), 0);
        EXPECT_NE(id, 0x0123456789abcdefULL);
        EXPECT_EQ(get(kPrimary), id_file(id));
        EXPECT_EQ(get(kSecondary), id_file(id));
    }
}

TEST_F(NewNodeId, FailedSecondaryLeavesNoPrimary)
{
    sh("rm -rf /var/zt/cfg");
    zt_uint64_t id = 42;
    EXPECT_EQ(cu_set_node_id_1(0, &id), 29);
    EXPECT_EQ(current_message(), "2641-038 An unexpected error occurred calling open() on node id file " +
                                     kSecondary + "; error code: 2.\n");
    EXPECT_EQ(id, 42u);
    EXPECT_FALSE(exists(kPrimary));
}

} // namespace
