// Trace levels and the message trace: the -d settings as the trace library then holds
// them, the settings of "diztrace", and the message trace file as an independent reader
// (msgtrace.py) reads it back, with the security-bearing session messages cut short.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "resmond_globals.h"
#include "resmond_stream.h"
#include "resmond_test_util.h"
#include "resmond_trace.h"

namespace {

// The categories: index and default level.
const std::map<std::string, std::pair<int, int>> kCategories = {
    {"cci", {4, 1}},     {"config", {1, 1}}, {"cmdproc", {19, 0}}, {"dcfg", {24, 1}},   {"eval", {13, 0}},
    {"evgn", {7, 1}},    {"gsi", {12, 1}},   {"init", {0, 1}},     {"insts", {2, 0}},   {"iolists", {25, 0}},
    {"mcp", {5, 1}},     {"msgs", {10, 0}},  {"obsv", {6, 0}},     {"pci", {9, 1}},     {"query", {11, 0}},
    {"rcv", {22, 0}},    {"rdi", {14, 0}},   {"reg", {8, 1}},      {"rmctrl", {3, 1}},  {"routg", {18, 1}},
    {"rstree", {21, 0}}, {"sami", {20, 0}},  {"sched", {15, 0}},   {"sec", {17, 1}},    {"shm", {16, 0}},
    {"sri", {23, 0}}};

using Levels = std::map<std::string, int>;

Levels levels()
{
    Levels l;
    for (const auto &[name, c] : kCategories)
        l[name] = trace_levels[c.first];
    return l;
}

Levels defaults_with(const Levels &changes)
{
    Levels l;
    for (const auto &[name, c] : kCategories)
        l[name] = c.second;
    for (const auto &[name, v] : changes)
        l[name] = v;
    return l;
}

Levels with(Levels l, const std::string &name, int level)
{
    l[name] = level;
    return l;
}

Levels every(int level, const std::vector<std::string> &off)
{
    Levels l;
    for (const auto &[name, c] : kCategories)
        l[name] = level;
    for (const std::string &n : off)
        l[n] = 0;
    return l;
}

void start_fresh(const std::vector<std::string> &settings, std::vector<int> *results = nullptr)
{
    tr_term();
    trc_suspend();
    memset(init_trace_levels, 0, sizeof init_trace_levels);
    for (const std::string &s : settings) {
        const int rc = set_initial_trace_level(s.c_str());
        if (results != nullptr)
            results->push_back(rc);
    }
    trc_enable();
}

class Trace : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(rsm_make_directory("/var/zt/IW/log/mc", 0755), 0);
    }
};

TEST_F(Trace, StartSettings)
{
    const struct {
        std::vector<std::string> settings;
        std::vector<int> results;
        Levels expected;
    } cases[] = {
        {{"all=3"}, {0}, every(3, {"iolists"})},
        {{"all_but_msgs"}, {0}, every(1, {"iolists", "msgs"})},
        {{"sched=300"}, {0}, defaults_with({{"sched", 255}})},
        {{"cmdproc", "rdi=9", "cci=2"}, {0, 0, 0}, defaults_with({{"cmdproc", 1}, {"rdi", 9}, {"cci", 2}})},
        {{"bogus=3", "sched=x", "sched=", "iolist"}, {-1, -1, -1, -1}, defaults_with({})},
        {{"all=2", "iolists=5"}, {0, 0}, with(every(2, {}), "iolists", 5)},
    };
    for (const auto &k : cases) {
        std::vector<int> results;
        start_fresh(k.settings, &results);
        EXPECT_EQ(results, k.results) << k.settings[0];
        EXPECT_EQ(levels(), k.expected) << k.settings[0];
    }
}

TEST_F(Trace, RunningSettings)
{
    start_fresh({});
    const struct {
        const char *setting;
        int ok; // 1: accepted
        Levels expected;
    } steps[] = {
        {"cci=3", 1, defaults_with({{"cci", 3}})},
        {"sched=x", 0, defaults_with({{"cci", 3}})},
        {"regs", 1, defaults_with({{"cci", 3}})}, // a one-time command: no category is named "regs"
        {"all=2", 1, every(2, {"iolists"})},
        {"all_but_msgs=4", 1, every(4, {"iolists", "msgs"})},
        {"shm=0", 1, every(4, {"iolists", "msgs", "shm"})},
    };
    for (const auto &s : steps) {
        EXPECT_EQ(trc_set_level(s.setting) == 0, s.ok == 1) << s.setting;
        EXPECT_EQ(levels(), s.expected) << s.setting;
    }
}

// ---- the message trace ----------------------------------------------------------------

const std::string kFile = "/var/zt/IW/log/mc/msgtrace";

// A client command group of one command with the code and a body of n bytes.
std::string group(uint32_t code, size_t n, uint16_t kind = 0x4344)
{
    std::string m(32 + 32 + n, '\0');
    auto put = [&](size_t at, uint32_t v) { memcpy(m.data() + at, &v, 4); };
    put(0, static_cast<uint32_t>(m.size()));
    m[4] = 17, m[5] = 2, m[6] = 1;
    put(8, 0x524D4350);
    memcpy(m.data() + 12, &kind, 2);
    put(20, 32);
    put(24, 1);
    put(28, 32);
    put(32, static_cast<uint32_t>(32 + n));
    put(36, code);
    for (size_t i = 0; i < n; ++i)
        m[64 + i] = static_cast<char>('T' + i % 7); // the "token"
    return m;
}

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

TEST_F(Trace, MessageTraceFile)
{
    unlink(kFile.c_str());
    start_fresh({});
    msgtrace_seqno = 0;
    ASSERT_EQ(trc_set_level("msgs=1"), 0);
    ASSERT_GE(trace_msg_fd, 0);
    struct stat st;
    ASSERT_EQ(stat(kFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "it holds what clients send";

    const std::string authenticate = group(2, 200), plain = group(7, 40), reconcile = group(45, 100, 0x5253);
    dump_msg_bytes(authenticate.data(), static_cast<uint32_t>(authenticate.size()), 4, 0, 11);
    dump_msg_bytes(plain.data(), static_cast<uint32_t>(plain.size()), 4, 0, 11);
    dump_msg_bytes(reconcile.data(), static_cast<uint32_t>(reconcile.size()), 5, 0, 11);
    // A resource manager's message is not a client's: recorded whole whatever it holds.
    const std::string rm = group(2, 16);
    dump_msg_bytes(rm.data(), static_cast<uint32_t>(rm.size()), 10, 0, 3);

    // A response leaving through the writer in pieces and several writes: one record.
    rsmtest::SocketPair p;
    const int small = 4096;
    setsockopt(p.ours(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    fcntl(p.peer(), F_SETFL, O_NONBLOCK);
    const std::string big = group(9, 200000, 0x5253);
    rsm_xcb_queue q = {};
    rsm_xcb *x = alloc_xcb(&q, 3, XCB_SIZE_END);
    x->kind = XCB_CLIENT_RSP;
    const size_t cut[] = {0, 40, 100000, big.size()};
    for (int i = 0; i < 3; ++i)
        x->pieces[i] = {0, const_cast<char *>(big.data()) + cut[i], static_cast<uint32_t>(cut[i + 1] - cut[i])};
    x->used = 3;
    x->total = static_cast<uint32_t>(big.size());
    char sink[65536];
    int r;
    while ((r = write_stream_soc(p.ours(), &q, 12)) == 1)
        while (read(p.peer(), sink, sizeof sink) > 0) {
        }
    EXPECT_EQ(r, 0);

    // Off closes the file; on again appends, numbering on.
    ASSERT_EQ(trc_set_level("msgs=0"), 0);
    EXPECT_EQ(trace_msg_fd, -1);
    ASSERT_EQ(trc_set_level("msgs"), 0) << "without a level: its default, 0";
    EXPECT_EQ(trace_msg_fd, -1);
    ASSERT_EQ(trc_set_level("msgs=2"), 0);
    dump_msg_bytes(plain.data(), static_cast<uint32_t>(plain.size()), 4, 0, 13);
    // Peer fragments: a command of kind 4 by one handle to node 2 of the management
    // domain, and a response from there; the reader names their kinds and handles.
    std::string command(48 + 48 + 24, '\0'), response(48 + 24, '\0');
    const uint16_t one = 1, handles_at = 96;
    const uint32_t data = 48;
    for (std::string *f : {&command, &response}) {
        (*f)[0] = 1;
        (*f)[1] = 2;
        (*f)[2] = 1;
        memcpy(&(*f)[20], &one, 2);
        memcpy(&(*f)[22], &one, 2);
    }
    command[3] = 1;
    memcpy(&command[24], &data, 4);
    memcpy(&command[28], &handles_at, 2);
    memcpy(&command[30], &one, 2);
    command[48 + 4] = 4;
    response[3] = 2;
    dump_msg_bytes(command.data(), static_cast<uint32_t>(command.size()), 8, 0, 0x10000002);
    dump_msg_bytes(response.data(), static_cast<uint32_t>(response.size()), 6, 0, 0x10000002);
    trc_suspend();

    const std::string reader = std::string(getenv("ZT_SOURCE_DIR")) + "/diz/mcdaemon/tests/msgtrace.py";
    EXPECT_EQ(run("python3 " + reader + " " + kFile),
              "1 4 0 11 56 2\n"           // authenticate: its first 56 bytes only
              "2 4 0 11 104 7\n"          // any other command: whole
              "3 5 0 11 56 45\n"          // the answer of a reconcile
              "4 10 0 3 80 -\n"           // a resource manager's message
              "5 5 0 12 200064 9\n"       // one record for the whole response
              "6 4 0 13 104 7\n"          // after reopening
              "7 8 0 268435458 120 P1/4/1\n"
              "8 6 0 268435458 72 P2/-/0\n");
    // The bytes kept of the authenticate are its first 56: no token byte beyond them.
    const std::string all = run("cat " + kFile);
    EXPECT_EQ(all.substr(32, 56), authenticate.substr(0, 56));
}

} // namespace
