// resmond's node tables on a node of its own: the management domain switched on by
// request 261, managed node tables written by dizcdb and taken in by request 261, as
// the domain status (svcreq262) and the default log show them; damaged, locked and
// misnamed new versions refused with the current table kept; node numbers kept across
// a reload; the control point and node group tables; a table loaded at start.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include <mc_api.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"

#include <gtest/gtest.h>

namespace {

const std::string kDizsvcreq = "/usr/lib/zt-test/dizsvcreq";
const std::string kDizcdb = "/usr/lib/zt-test/dizcdb";
const std::string kTable = "/var/zt/cfg/ztdiz.mntbl";
const std::string kSuffix = "4242";
const std::string kFresh = kTable + "." + kSuffix;

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string own_id()
{
    std::string id = mtest::read_file("/etc/zt_node_id");
    id.erase(id.find_last_not_of(" \n") + 1);
    return "0x" + id;
}

struct Node {
    std::string id, name;
    int number; // 0: the daemon chooses
};

// A managed node table of the nodes, as JSON for dizcdb.
std::string describe(const std::vector<Node> &nodes, const std::string &extra = "")
{
    std::ostringstream j;
    j << "{\"type\": 1, \"seq\": 1" << extra << ", \"entries\": [";
    for (size_t i = 0; i < nodes.size(); ++i)
        j << (i ? ", " : "") << "{\"node_id\": \"" << nodes[i].id << "\", \"node_number\": " << nodes[i].number
          << ", \"key_token\": \"k" << i << "\", \"names\": [\"" << nodes[i].name << "\"], \"ips\": [\"10.1.0."
          << i + 1 << "\"], \"seq\": 1}";
    j << "]}";
    return j.str();
}

void write_table(const std::string &json, const std::string &out = kFresh)
{
    daetest::write_file("/tmp/mntbl.json", json);
    const mtest::Result r = mtest::cmd({kDizcdb, "mktable", "/tmp/mntbl.json", out});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
}

uint32_t word(const std::string &b, size_t at)
{
    uint32_t v;
    memcpy(&v, b.data() + at, 4);
    return v;
}
void put(std::string &b, size_t at, uint32_t v) { memcpy(b.data() + at, &v, 4); }
void reseal(std::string &b)
{
    uint32_t x = word(b, 0);
    for (size_t at = 8; at + 4 <= b.size(); at += 4)
        x ^= word(b, at);
    put(b, 4, x);
}

// Request 261 as the table library sends it; the daemon's answer ("" for 0).
std::string request(const std::vector<std::string> &words)
{
    std::vector<std::string> argv = {kDizsvcreq, "other", "261"};
    argv.insert(argv.end(), words.begin(), words.end());
    const mtest::Result r = mtest::cmd(argv);
    std::string out = r.out;
    out.erase(out.find_last_not_of(" \n") + 1);
    return out;
}
std::string take(const std::string &suffix = kSuffix) { return request({"0", "0", "-t", suffix}); }

std::string status() { return mtest::cmd({"svcreq262", "-s", "ztdiz"}).out; }

std::string line(const char *state, const std::string &id, int number, const std::string &name)
{
    char n[8];
    snprintf(n, sizeof n, "%04d", number);
    return std::string("  ") + state + "  " + id + "  " + n + "  " + name + "\n";
}

class ResmondDcfg : public ::testing::Test {
protected:
    void SetUp() override
    {
        mtest::prepare();
        for (const std::string &f : {kTable, kFresh, std::string("/var/zt/cfg/ztdiz.isdd")})
            unlink(f.c_str());
        master_ = mtest::start_master_as_init("/tmp/resmond_dcfg.master.trace");
        ASSERT_GT(master_, 0);
        pid_ = rsmtest::start_resmond();
        ASSERT_GT(pid_, 0);
        id_ = own_id();
        ASSERT_EQ(id_.size(), 18u) << id_;
    }
    void TearDown() override
    {
        if (master_ > 0) {
            kill(master_, SIGTERM);
            EXPECT_TRUE(daetest::wait_gone(master_, 60));
        }
    }
    // The default log since the last call.
    std::string log()
    {
        const std::string all = mtest::read_file(rsmtest::kDefaultLog);
        const std::string fresh = all.substr(std::min(seen_, all.size()));
        seen_ = all.size();
        return fresh;
    }
    size_t seen_ = 0;
    pid_t master_ = -1, pid_ = 0;
    std::string id_;
};

TEST_F(ResmondDcfg, TablesTakenInAndRefused)
{
    // Without the management domain a managed node table is refused.
    write_table(describe({{id_, "nodeA", 0}, {"0x00000000000000b2", "nodeB", 0}}));
    EXPECT_EQ(take(), "5");
    EXPECT_EQ(request({"4"}), "");
    EXPECT_EQ(take(), "");
    EXPECT_TRUE(exists(kTable));
    EXPECT_FALSE(exists(kFresh)) << "renamed into place";
    const std::string first = status();
    EXPECT_NE(first.find("Management Domain Status: Managed Nodes\n"), std::string::npos) << first;
    EXPECT_NE(first.find(line("S S", id_, 1, "nodeA")), std::string::npos) << first;
    EXPECT_NE(first.find(line("O A", "0x00000000000000b2", 2, "nodeB")), std::string::npos) << first;

    // Each new version refused, the current table kept: the answer and what the log says.
    const std::string good = describe({{"0x00000000000000c3", "nodeC", 0}});
    struct Case {
        const char *why;
        std::function<void(std::string &)> edit; // the file's bytes, resealed after
        bool reseal;
        const char *answer;
        int damage; // 2610-218's error data, 0 for none
    };
    const Case cases[] = {
        {"checksum", [](std::string &b) { put(b, 4, word(b, 4) ^ 1); }, false, "4", 3},
        {"size word", [](std::string &b) { put(b, 0, word(b, 0) + 4); }, true, "4", 1},
        {"table type", [](std::string &b) { put(b, 12, 3); }, true, "4", 4},
        {"name offset past the strings", [](std::string &b) { put(b, word(b, 32), word(b, 60)); }, true, "4", 5},
        {"key token past the strings", [](std::string &b) { put(b, 80 + 24, 0x7FFFFFF0); }, true, "4", 5},
        {"name list past its area", [](std::string &b) { put(b, 80 + 28, 64); }, true, "4", 5},
        {"entries past the file", [](std::string &b) { put(b, 28, 3), put(b, 24, 3 * 48); }, true, "4", 5},
        {"string unterminated",
         [](std::string &b) {
             const size_t strings = word(b, 56), size = word(b, 60);
             memset(b.data() + strings, 'x', size);
         },
         true, "4", 5},
        {"empty file", [](std::string &b) { b.clear(); }, false, "1", 0},
    };
    // A damage's line is written the first time; its repeats within the minute are counted,
    // not written (the log's flood bound).
    std::set<std::string> seen;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        write_table(good);
        std::string b = mtest::read_file(kFresh);
        c.edit(b);
        if (c.reseal)
            reseal(b);
        daetest::write_file(kFresh, b);
        log();
        EXPECT_EQ(take(), c.answer);
        const std::string said = log();
        const std::string logged =
            "2610-218 Internal error. Error data " + std::to_string(c.damage) + " 0 " + kFresh + ".";
        if (c.damage == 0 || seen.insert(logged).second)
            EXPECT_EQ(said.find(logged) != std::string::npos, c.damage != 0) << said;
        EXPECT_EQ(status(), first) << "the current table stays";
        unlink(kFresh.c_str());
    }

    // A node number given twice, in the file or against a number a kept node holds.
    for (const auto &nodes : std::vector<std::vector<Node>>{
             {{"0x00000000000000c3", "nodeC", 3}, {"0x00000000000000d4", "nodeD", 3}},
             {{"0x00000000000000c3", "nodeC", 2}, {id_, "nodeA", 0}, {"0x00000000000000b2", "nodeB", 0}}}) {
        write_table(describe(nodes));
        log();
        EXPECT_EQ(take(), "4");
        const std::string said = log();
        // Refused as the cases above: the same line, counted as their repeat.
        EXPECT_TRUE(seen.count("2610-218 Internal error. Error data 5 0 " + kFresh + ".") == 1 ||
                    said.find("2610-218 Internal error. Error data 5 0 " + kFresh + ".") != std::string::npos)
            << said;
        EXPECT_EQ(status(), first);
        unlink(kFresh.c_str());
    }

    // The suffix is a process number, nothing else names a file.
    write_table(good, "/var/zt/cfg/x");
    for (const char *suffix : {"../x", "", "12345678901", "42 ", "-1"})
        EXPECT_EQ(take(suffix), "1") << suffix;
    EXPECT_EQ(request({"0"}), "1") << "no suffix";
    EXPECT_TRUE(exists("/var/zt/cfg/x"));
    EXPECT_EQ(request({"6"}), "1") << "unknown code";
    EXPECT_EQ(request({"8"}), "");
    EXPECT_EQ(take("99"), "3") << "no such version";

    // Byte 0 locked by another process.
    write_table(good);
    unlink("/tmp/locked");
    const pid_t locker = fork();
    if (locker == 0) {
        execl("/usr/bin/python3", "python3", "-c",
              "import fcntl, os, time\n"
              "f = open('/var/zt/cfg/ztdiz.mntbl.4242', 'r+')\n"
              "fcntl.lockf(f, fcntl.LOCK_EX | fcntl.LOCK_NB, 1, 0)\n"
              "open('/tmp/locked', 'w').close()\n"
              "while not os.path.exists('/tmp/unlock'): time.sleep(0.02)\n",
              nullptr);
        _exit(127);
    }
    ASSERT_TRUE(mtest::eventually([] { return exists("/tmp/locked"); }, 15000));
    EXPECT_EQ(take(), "2");
    daetest::write_file("/tmp/unlock", "");
    int ws = 0;
    waitpid(locker, &ws, 0);
    EXPECT_EQ(status(), first);
    unlink(kFresh.c_str());

    // A reload that adds a node before the others: the kept nodes keep their numbers,
    // the new one takes the lowest free number.
    write_table(describe({{"0x00000000000000c3", "nodeC", 0}, {"0x00000000000000b2", "nodeB", 0}, {id_, "nodeA", 0}}));
    EXPECT_EQ(take(), "");
    const std::string second = status();
    EXPECT_NE(second.find(line("S S", id_, 1, "nodeA")), std::string::npos) << second;
    EXPECT_NE(second.find(line("O A", "0x00000000000000b2", 2, "nodeB")), std::string::npos) << second;
    EXPECT_NE(second.find(line("O A", "0x00000000000000c3", 3, "nodeC")), std::string::npos) << second;

    // A node leaves: the others keep their numbers; the management domain stays in use.
    write_table(describe({{"0x00000000000000c3", "nodeC", 0}, {id_, "nodeA", 0}}));
    EXPECT_EQ(take(), "");
    const std::string third = status();
    EXPECT_EQ(third.find("nodeB"), std::string::npos) << third;
    EXPECT_NE(third.find(line("O A", "0x00000000000000c3", 3, "nodeC")), std::string::npos) << third;
    EXPECT_EQ(request({"5"}), "2");

    // The trace dump of the cached tables.
    EXPECT_EQ(mtest::cmd({"svcreq256", "-s", "ztdiz", "-a", "dcfgs"}).status, 0);

    // An empty table: no nodes, and the management domain may go.
    write_table(describe({}));
    EXPECT_EQ(take(), "");
    EXPECT_EQ(status().find("0x"), std::string::npos) << status();
    EXPECT_EQ(request({"5"}), "");
    EXPECT_EQ(status().find("Management Domain Status"), std::string::npos) << status();
    EXPECT_EQ(request({"5"}), "5");
}

// The control point table switches the managed node mode with its entries; a node group
// table with groups keeps the management domain in use.
TEST_F(ResmondDcfg, ControlPointsAndGroups)
{
    const std::string mcp = "/var/zt/cfg/ztdiz.mcptbl." + kSuffix, groups = "/var/zt/cfg/ztdiz.ngntbl." + kSuffix;
    const std::string server = "{\"node_id\": \"0x00000000000000e5\", \"key_token\": \"k\", \"mn_name\": \"me\", "
                               "\"ips\": [\"10.1.0.9\"], \"seq\": 1}";
    const struct {
        const char *table;
        std::string entries;
        bool managed;
    } steps[] = {
        {"one server", server, true},
        {"none", "", false},
        {"one again", server, true},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.table);
        write_table("{\"type\": 3, \"entries\": [" + s.entries + "]}", mcp);
        EXPECT_EQ(request({"2", "0", "-t", kSuffix}), "");
        const std::string l = rsmtest::long_status();
        EXPECT_EQ(l.find("Daemon is a managed node.") != std::string::npos, s.managed) << l;
        const std::string st = status();
        EXPECT_EQ(st.find(line("O A", "0x00000000000000e5", 1, "me")) != std::string::npos, s.managed) << st;
    }

    write_table("{\"type\": 2, \"entries\": [{\"name\": \"g1\", \"members\": [\"nodeA\"]}]}", groups);
    EXPECT_EQ(request({"1", "0", "-t", kSuffix}), "5") << "no management domain";
    EXPECT_EQ(request({"4"}), "");
    EXPECT_EQ(request({"1", "0", "-t", kSuffix}), "");
    EXPECT_FALSE(exists(groups));
    EXPECT_EQ(request({"5"}), "2") << "groups in use";
    write_table("{\"type\": 2, \"entries\": []}", groups);
    EXPECT_EQ(request({"1", "0", "-t", kSuffix}), "");
    EXPECT_EQ(request({"5"}), "");
}

// A table in place at start is loaded with the management domain's marker.
TEST_F(ResmondDcfg, TableAtStart)
{
    write_table(describe({{"0x00000000000000b2", "nodeB", 7}, {id_, "nodeA", 0}}), kTable);
    daetest::write_file("/var/zt/cfg/ztdiz.isdd", "");
    kill(pid_, SIGTERM);
    ASSERT_TRUE(daetest::wait_gone(pid_, 30));
    pid_ = rsmtest::start_resmond();
    ASSERT_GT(pid_, 0);
    const std::string s = status();
    EXPECT_NE(s.find(line("S S", id_, 1, "nodeA")), std::string::npos) << s;
    EXPECT_NE(s.find(line("O A", "0x00000000000000b2", 7, "nodeB")), std::string::npos) << s;
}

// A management-domain session on a node of the table: a selection naming only nodes the
// table does not know leaves no node to ask, and a resource handle naming the table's
// other node goes to the peers (the stand-in sender answers that the node is not in the
// cluster).
TEST_F(ResmondDcfg, ManagementDomainSessions)
{
    write_table(describe({{id_, "nodeA", 0}, {"0x00000000000000b2", "nodeB", 0}}), kTable);
    daetest::write_file("/var/zt/cfg/ztdiz.isdd", "");
    kill(pid_, SIGTERM);
    ASSERT_TRUE(daetest::wait_gone(pid_, 30));
    pid_ = rsmtest::start_resmond();
    ASSERT_GT(pid_, 0);

    zt_contact_t local{ZT_CONTACT_LOCAL, {}};
    mc_sess_hndl_t sess = 0;
    ASSERT_EQ(mc_start_session_2(&local, 1, MC_SESSION_OPTS_DM_SCOPE, &sess), 0);
    const struct {
        const char *selection;
        zt_uint32_t error;
        const char *text;
    } enumerates[] = {
        {"NodeNameList |< {\"nodeX\",\"nodeY\"}", 0x40008, "2610-407 No resources found.\n"},
        {"NodeNameList |< {5}", 0x30043, "2610-376"},
    };
    for (const auto &c : enumerates) {
        mc_enumerate_rsp_t *r = nullptr;
        zt_uint32_t count = 0;
        ASSERT_EQ(mc_enumerate_resources_bp_1(sess, &r, &count, (zt_char_t *)"TestClass", (zt_char_t *)c.selection), 0)
            << c.selection;
        ASSERT_EQ(count, 1u) << c.selection;
        EXPECT_EQ(r->mc_error.mc_errnum, c.error) << c.selection;
        EXPECT_EQ(std::string(r->mc_error.mc_error_msg != nullptr ? r->mc_error.mc_error_msg : "").rfind(c.text, 0), 0u)
            << c.selection << ": " << (r->mc_error.mc_error_msg != nullptr ? r->mc_error.mc_error_msg : "");
        EXPECT_EQ(r->mc_rsrc_handle_count, 0u);
        mc_free_response_1(r);
    }

    // TestClass's handle (class 1) with the node bit, naming nodeB (0xb2).
    zt_resource_handle_t h{};
    h.header = 0x4001;
    h.id.id1 = 0;
    h.id.id2 = 0xb2;
    h.id.id3 = 7;
    h.id.id4 = 9;
    mc_query_rsp_t *q = nullptr;
    char level[] = "Level";
    zt_char_t *names[] = {(zt_char_t *)level};
    ASSERT_EQ(mc_query_d_handle_bp_1(sess, &q, h, names, 1), 0);
    ASSERT_NE(q, nullptr);
    const std::string text = q->mc_error.mc_error_msg != nullptr ? q->mc_error.mc_error_msg : "";
    EXPECT_EQ(q->mc_error.mc_errnum, 0x40007u) << text;
    EXPECT_EQ(text, "2610-425 Cannot execute the command on node nodeB. The node is not currently in the cluster.\n");
    EXPECT_EQ(memcmp(&q->mc_rsrc_hndl, &h, sizeof h), 0);
    mc_free_response_1(q);
    EXPECT_EQ(mc_end_session_1(sess), 0);
}

} // namespace
