// Cluster identity read from the files under /var/zt, on a harnessed host: the current
// cluster (environment or pointer file), the "IW" substitution, node numbers, cluster
// ids by name and registry server lists, with the error texts of each failure.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include <cu_cluster.h>
#include <cu_error.h>

#include "host_files.h"

using namespace hostfiles;

namespace {

// Lays out pointer, node definition and cluster list files under /var/zt and compares what the
// cluster calls return with tables of expected results. Each fixture test starts from an emptied
// /var/zt with ZT_CLUSTER_NAME unset; lay_out then adds the files and, where given, the variable.
// The two cluster information calls go through get, which turns a result into Facts for
// expect_facts to compare. The current cluster is found by directory name, while a registry list
// is found by turning a cluster name into an id and reading the directory named after that id.
constexpr const char kPointer[] = "/var/zt/cfg/current_cluster";
const std::string kNoPointerFile = "Invalid current cluster pointer file\n";
const std::string kCorruptPointer = "Corrupt current cluster pointer file\n";
// The space before the newline belongs to the expected text; the comparisons are exact.
const std::string kNoNodedef = "Invalid current cluster pointer \n";
const std::string kBadNodedef = "Error parsing config file\n";

std::string nodedef(const std::string &dir)
{
    return "/var/zt/" + dir + "/cfg/nodedef.cfg";
}

class ClusterFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the next command, which deletes everything under /var/zt on whatever
        // host runs it.
        zt::require_harness("/var/zt");
        sh("rm -rf /var/zt/* && mkdir -p /var/zt/cfg");
        unsetenv("ZT_CLUSTER_NAME");
    }
    void TearDown() override
    {
        unsetenv("ZT_CLUSTER_NAME");
        // The current error outlives the call that set it, so it is cleared to keep one test's
        // failure out of the next.
        cu_set_no_error_1();
    }

    void lay_out(const std::map<std::string, std::string> &files, const char *env)
    {
        for (const auto &[path, content] : files)
            write_file(path, content);
        // Null keeps the variable unset, as SetUp left it, while an empty string defines it with
        // no content; the table has rows for both.
        if (env != nullptr)
            setenv("ZT_CLUSTER_NAME", env, 1);
    }
};

struct Facts {
    int rc;
    std::string text; // error text when rc != 0, else id, name and number
    std::string id = "", name = "";
    int number = 0;
};

// Runs one of the two information calls and also checks that the current error's id equals the
// return code, which on success means it is 0.
Facts get(int (*fn)(cu_cluster_info_t *))
{
    cu_cluster_info_t info;
    // A field the call forgets to fill shows up as a run of 'U' characters instead of passing for
    // an empty string or a zero.
    memset(&info, 0x55, sizeof info);
    int rc = fn(&info);
    CurrentError e = current_error();
    EXPECT_EQ(e.id, rc);
    // After a failure the record is not read: it may still hold the fill pattern, which has no
    // terminator.
    if (rc != 0)
        return {rc, e.text, "", "", 0};
    return {0, "", info.cu_cluster_ID, info.cu_cluster_name, info.cu_node_number};
}

void expect_facts(const Facts &got, const Facts &want, const char *what)
{
    EXPECT_EQ(got.rc, want.rc) << what;
    EXPECT_EQ(got.text, want.text) << what;
    EXPECT_EQ(got.id, want.id) << what;
    EXPECT_EQ(got.name, want.name) << what;
    EXPECT_EQ(got.number, want.number) << what;
}

// One file layout with two expected results: info for cu_get_cluster_info_1 and tsgs for
// cu_get_tsgs_cluster_info_1. They differ only in rows where the id contains '-' and the cluster
// is not IW.
struct InfoCase {
    const char *why;
    std::map<std::string, std::string> files;
    const char *env; // ZT_CLUSTER_NAME, null: unset
    Facts info, tsgs;
};

// With its terminator this fills a 64-byte field exactly, and one more character must be refused.
// It has to stand above the table, whose strings are built from it at start-up in order of
// definition.
const std::string kWord63(63, 'n');

// The first line of a node definition holds the number, two words not compared here, the id and
// the name: "5 u v cid beta" gives 5, cid and beta. Rows expecting {1, text} leave id, name and
// number at their defaults. For "x/cfg/.." the path does resolve to the file laid out, so that row
// fails only if the name itself is checked.
const InfoCase kInfoCases[] = {
    {"pointer file names the directory",
     {{kPointer, "beta\n"}, {nodedef("beta"), "5 u v cid beta\n10.1.1.1 1 0 0\n"}},
     nullptr, {0, "", "cid", "beta", 5}, {0, "", "cid", "beta", 5}},
    {"environment wins over the pointer file",
     {{kPointer, "alpha\n"}, {nodedef("beta"), "6 u v cid2 beta\n"}},
     "beta", {0, "", "cid2", "beta", 6}, {0, "", "cid2", "beta", 6}},
    {"empty environment behaves as unset",
     {{kPointer, "beta\n"}, {nodedef("beta"), "5 u v cid beta\n"}},
     "", {0, "", "cid", "beta", 5}, {0, "", "cid", "beta", 5}},
    {"pointer line without newline is used whole",
     {{kPointer, "beta"}, {nodedef("beta"), "-2\tu v\tcid beta"}},
     nullptr, {0, "", "cid", "beta", -2}, {0, "", "cid", "beta", -2}},
    {"an id with '-' takes the facts of IW, except for tsgs",
     {{kPointer, "beta\n"}, {nodedef("beta"), "5 u v c-id beta\n"}, {nodedef("IW"), "9 a b iwid IW\n"}},
     nullptr, {0, "", "iwid", "IW", 9}, {0, "", "c-id", "beta", 5}},
    {"no substitution when the cluster is IW itself",
     {{kPointer, "IW\n"}, {nodedef("IW"), "9 a b i-d IW\n"}},
     nullptr, {0, "", "i-d", "IW", 9}, {0, "", "i-d", "IW", 9}},
    {"an id with '-' and no IW directory",
     {{kPointer, "beta\n"}, {nodedef("beta"), "5 u v c-id beta\n"}},
     nullptr, {1, kNoNodedef}, {0, "", "c-id", "beta", 5}},
    {"words of 63 characters fit their fields",
     {{kPointer, "beta\n"}, {nodedef("beta"), "1 u v " + kWord63 + " " + kWord63 + "\n"}},
     nullptr, {0, "", kWord63, kWord63, 1}, {0, "", kWord63, kWord63, 1}},
    {"a name of 64 characters does not",
     {{kPointer, "beta\n"}, {nodedef("beta"), "1 u v id " + kWord63 + "x\n"}},
     nullptr, {1, kBadNodedef}, {1, kBadNodedef}},
    {"no pointer file", {}, nullptr, {1, kNoPointerFile}, {1, kNoPointerFile}},
    {"empty pointer file", {{kPointer, ""}}, nullptr, {1, kCorruptPointer}, {1, kCorruptPointer}},
    {"pointer to a missing directory", {{kPointer, "gone\n"}}, nullptr, {1, kNoNodedef}, {1, kNoNodedef}},
    {"four words only",
     {{kPointer, "beta\n"}, {nodedef("beta"), "5 u v cid\n"}}, nullptr, {1, kBadNodedef}, {1, kBadNodedef}},
    {"the words of the second line do not complete the first",
     {{kPointer, "beta\n"}, {nodedef("beta"), "5 u v cid\nbeta 1 0 0\n"}},
     nullptr, {1, kBadNodedef}, {1, kBadNodedef}},
    {"node number that is not a number",
     {{kPointer, "beta\n"}, {nodedef("beta"), "five u v cid beta\n"}},
     nullptr, {1, kBadNodedef}, {1, kBadNodedef}},
    {"pointer file leaving /var/zt",
     {{kPointer, "..\n"}, {"/var/zt/cfg/nodedef.cfg", "5 u v cid beta\n"}},
     nullptr, {1, kCorruptPointer}, {1, kCorruptPointer}},
    {"pointer file naming a path",
     {{kPointer, "beta/sub\n"}, {nodedef("beta/sub"), "5 u v cid beta\n"}},
     nullptr, {1, kCorruptPointer}, {1, kCorruptPointer}},
    {"environment naming a path",
     {{"/var/zt/x/cfg/nodedef.cfg", "5 u v cid beta\n"}},
     "x/cfg/..", {1, kNoNodedef}, {1, kNoNodedef}},
    {"pointer line longer than a name",
     {{kPointer, kWord63 + "x\n"}, {nodedef(kWord63 + "x"), "5 u v cid beta\n"}},
     nullptr, {1, kCorruptPointer}, {1, kCorruptPointer}},
};

TEST_F(ClusterFiles, ClusterInfoTable)
{
    for (const InfoCase &c : kInfoCases) {
        // Wipes the files and the variable of the previous row; without it a leftover node
        // definition could make a "missing" row succeed.
        SetUp();
        lay_out(c.files, c.env);
        expect_facts(get(cu_get_cluster_info_1), c.info, c.why);
        expect_facts(get(cu_get_tsgs_cluster_info_1), c.tsgs, c.why);
    }
}

TEST_F(ClusterFiles, NodeNumber)
{
    // The file for "other" holds a single word. That is enough for a node number, although the
    // cluster information calls need all five words.
    lay_out({{kPointer, "beta\n"},
             {nodedef("beta"), "12 u v cid beta\n"},
             {nodedef("other"), "40\n"},
             {nodedef("bad"), "x 1 2 3 4\n"}},
            nullptr);
    // A null or empty directory means the current cluster, here beta with number 12. Failed calls
    // must leave the number at -1.
    struct {
        const char *dir;
        int rc;
        std::string text;
        int number;
    } cases[] = {
        {nullptr, 0, "", 12}, {"", 0, "", 12},   {"other", 0, "", 40},
        {"none", 1, kNoNodedef, -1}, {"bad", 1, kBadNodedef, -1},
    };
    for (const auto &c : cases) {
        int number = -1;
        EXPECT_EQ(cu_get_node_number_1(c.dir, &number), c.rc) << (c.dir ? c.dir : "null");
        EXPECT_EQ(number, c.number);
        EXPECT_EQ(current_error().text, c.text);
    }
    // Without the environment, an empty pointer file is no pointer at all.
    write_file(kPointer, "");
    int number = -1;
    // The same empty file that the information calls report as corrupt is reported here as a
    // missing pointer.
    EXPECT_EQ(cu_get_node_number_1(nullptr, &number), 1);
    EXPECT_EQ(current_error().text, kNoPointerFile);
    setenv("ZT_CLUSTER_NAME", "other", 1);
    // The variable is consulted before the pointer file, which is still empty at this point.
    EXPECT_EQ(cu_get_node_number_1(nullptr, &number), 0);
    EXPECT_EQ(number, 40);
}

TEST_F(ClusterFiles, ClusterIdByName)
{
    char id[64];
    // The clusters file does not exist yet, so this is the unreadable-file failure and not an
    // unknown name.
    EXPECT_EQ(cu_get_cluster_ID_1("one", id), 1);
    EXPECT_EQ(current_error().text, "Error parsing cluster config file\n");

    // Each line is an id followed by a name. The text mixes in a blank line, a tab, a line with
    // one word, an id of 64 characters and a last line without newline; lookups must get past all
    // of them.
    write_file("/var/zt/cfg/clusters", "id1 one\n\nid2\ttwo\nlonely\n" + kWord63 + "x long\nid3 three");
    // Success leaves the current error as it was.
    cu_set_error_1(77, nullptr, nullptr, 0, 0, "earlier\n");
    EXPECT_EQ(cu_get_cluster_ID_1("two", id), 0);
    EXPECT_STREQ(id, "id2");
    // Unlike the cluster information calls, which reset the error to 0 on success.
    EXPECT_EQ(current_error().id, 77);
    EXPECT_EQ(cu_get_cluster_ID_1("three", id), 0);
    EXPECT_STREQ(id, "id3");

    EXPECT_EQ(cu_get_cluster_ID_1("four", id), 2);
    // The buffer held "id3" from the lookup before, so an unknown name must actively empty it.
    EXPECT_STREQ(id, "");
    EXPECT_EQ(current_error().text, "No such cluster defined\n");
    EXPECT_EQ(cu_get_cluster_ID_1("lonely", id), 2) << "a line without a name names nothing";
    EXPECT_EQ(cu_get_cluster_ID_1("long", id), 1) << "an id too long for its field";
}

struct Server {
    std::string address;
    int port;
};

TEST_F(ClusterFiles, RegistryServers)
{
    // Only the directory cid lists servers. The file under beta serves to find the current cluster
    // for a null name, so the three servers can only have come by way of the id.
    lay_out({{"/var/zt/cfg/clusters", "cid beta\nlone solo\nfar away\nnil empty\n"},
             {kPointer, "beta\n"},
             {nodedef("beta"), "5 u v cid beta\n"},
             {nodedef("cid"), "5 u v cid beta\n10.0.0.1 611 0 0\nnode2.example 612 1 1\n::1 613 0 0"},
             {nodedef("lone"), "1 u v lone solo\n"},
             {nodedef("nil"), ""}},
            nullptr);
    const std::vector<Server> beta = {{"10.0.0.1", 611}, {"node2.example", 612}, {"::1", 613}};
    // Two different failures return 2 and are told apart by their text: "none" is not in the
    // clusters file, while "away" has an id but no directory. A definition with only its first
    // line, as for "solo", is a success with no servers.
    struct {
        const char *name;
        int rc;
        std::string text;
        std::vector<Server> servers;
    } cases[] = {
        {nullptr, 0, "", beta},
        {"beta", 0, "", beta},
        {"solo", 0, "", {}},
        {"none", 2, "No such cluster defined\n", {}},
        {"away", 2, "Cannot open RSL file\n", {}},
        {"empty", 1, kBadNodedef, {}},
    };
    for (const auto &c : cases) {
        const char *what = c.name ? c.name : "null";
        // The size starts at -7 so that an empty list has to be stored as 0 explicitly.
        cu_registry_server_list_t list{-7, nullptr};
        EXPECT_EQ(cu_get_registry_server_list_1(c.name, &list), c.rc) << what;
        EXPECT_EQ(current_error().text, c.text) << what;
        if (c.rc == 0) {
            // Fatal on a mismatch, because the loop below would otherwise index past the returned
            // list.
            ASSERT_EQ(list.cu_list_size, static_cast<int>(c.servers.size())) << what;
            for (size_t i = 0; i < c.servers.size(); ++i) {
                EXPECT_EQ(list.cu_server_list[i].cu_ip_address, c.servers[i].address) << what;
                EXPECT_EQ(list.cu_server_list[i].cu_port_number, c.servers[i].port) << what;
            }
        }
        // Also runs after failed calls, so those must leave the list in a state that can be
        // released.
        cu_free_registry_server_list_1(&list);
    }
}

TEST_F(ClusterFiles, RegistryServerLineLimits)
{
    // A line longer than 511 bytes counts as two, and its extra entry stays empty; an
    // address too long for its field is left out rather than cut.
    lay_out({{"/var/zt/cfg/clusters", "cid beta\n"},
             {nodedef("cid"), "5 u v cid beta\n" + kWord63 + "x 7 0 0\n10.0.0.2 8 0 0 " +
                                  std::string(600, 'p') + "\n"}},
            nullptr);
    cu_registry_server_list_t list{};
    ASSERT_EQ(cu_get_registry_server_list_1("beta", &list), 0);
    // The oversized address takes one entry. The last line has 15 + 600 = 615 characters, so it is
    // read as 511 and then 104, which makes two more.
    ASSERT_EQ(list.cu_list_size, 3);
    EXPECT_STREQ(list.cu_server_list[0].cu_ip_address, "");
    EXPECT_EQ(list.cu_server_list[0].cu_port_number, 0);
    EXPECT_STREQ(list.cu_server_list[1].cu_ip_address, "10.0.0.2");
    EXPECT_EQ(list.cu_server_list[1].cu_port_number, 8);
    EXPECT_STREQ(list.cu_server_list[2].cu_ip_address, "");
    cu_free_registry_server_list_1(&list);
}

// Uses no fixture since no file is involved. The text and the record must name the same four
// numbers, and both outputs are optional, as the last call with two nulls shows.
TEST(ClusterVersion, TextAndRecord)
{
    const char *text = nullptr;
    const cu_vrmf_t *v = nullptr;
    EXPECT_EQ(cu_get_version_1(&text, &v), 0);
    EXPECT_STREQ(text, "2.2.1.10");
    EXPECT_EQ(v->version, 2);
    EXPECT_EQ(v->release, 2);
    EXPECT_EQ(v->modlevel, 1);
    EXPECT_EQ(v->fixlevel, 10);
    EXPECT_EQ(cu_get_version_1(nullptr, nullptr), 0);
}

} // namespace
