// The hardware-control plug-in as the domain server uses it (in the harness): loaded by
// its path, each entry called on a thread made for that call, against the stand-in of the
// outside Java library (its control file gives codes and replies, its log shows every
// Java call with its thread) and of the decryption library.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cu_error.h>
#include <ztmss.h>

#include "hc_plugin.h"

namespace {

const std::string kDir = "/var/opt/nyl/palvatron";

hc_init_t g_init;
hc_action_t g_action;
hc_cleanup_t g_cleanup;

int onThread(const std::function<int()> &fn)
{
    int rc = -99;
    std::thread t([&] { rc = fn(); });
    t.join();
    return rc;
}

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::trunc) << text;
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The Java calls logged since the log was emptied: "METHOD ARGS -> CODE" each.
std::vector<std::string> calls()
{
    std::vector<std::string> out;
    std::istringstream in(readFile(kDir + "/log"));
    for (std::string line; std::getline(in, line);) {
        // MILLIS THREAD METHOD...; the control point's object, made once, is left out.
        const size_t a = line.find(' '), b = line.find(' ', a + 1);
        if (line.substr(b + 1) != "main")
            out.push_back(line.substr(b + 1));
    }
    return out;
}

// A request of the control point name with nodes (host name, node id).
struct Request {
    hwcp_t req{};
    std::vector<hwcp_node_t> nodes;
    std::vector<std::string> names, ids;
    std::string cp;
    Request(const std::string &point, const std::vector<std::pair<std::string, std::string>> &list, int debug = 0)
        : nodes(list.size()), cp(point)
    {
        for (const auto &n : list) {
            names.push_back(n.first);
            ids.push_back(n.second);
        }
        for (size_t i = 0; i < list.size(); ++i) {
            nodes[i].hostname = const_cast<char *>(names[i].c_str());
            nodes[i].nodeid = const_cast<char *>(ids[i].c_str());
            nodes[i].next = i + 1 < list.size() ? &nodes[i + 1] : nullptr;
        }
        req.name = const_cast<char *>(cp.c_str());
        req.debug = debug;
        req.nodes = nodes.empty() ? nullptr : nodes.data();
    }
    ~Request()
    {
        for (hwcp_node_t &n : nodes) {
            if (n.error)
                cu_rel_error_1(n.error);
            free(n.result);
        }
    }
    int run(const char *action)
    {
        std::string a = action;
        return onThread([&] { return g_action(const_cast<char *>(a.c_str()), &req); });
    }
    std::string text(size_t i) const
    {
        if (!nodes[i].error)
            return "";
        char *t = nullptr;
        cu_get_errmsg_1(nodes[i].error, &t);
        std::string s = t ? t : "";
        cu_rel_errmsg_1(t);
        if (!s.empty() && s.back() == '\n')
            s.pop_back();
        return s;
    }
    std::string result(size_t i) const { return nodes[i].result ? nodes[i].result : "(none)"; }
};

class Plugin : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(system(("mkdir -p " + kDir + " && echo '127.0.0.5 cp1' >> /etc/hosts").c_str()), 0);
        void *lib = dlopen("/opt/nyl/lib/libpalvatron_power.so", RTLD_NOW);
        ASSERT_NE(lib, nullptr) << dlerror();
        g_init = reinterpret_cast<hc_init_t>(dlsym(lib, "hc_init"));
        g_action = reinterpret_cast<hc_action_t>(dlsym(lib, "hc_action"));
        g_cleanup = reinterpret_cast<hc_cleanup_t>(dlsym(lib, "hc_cleanup"));
        ASSERT_TRUE(g_init && g_action && g_cleanup);
        ASSERT_EQ(onThread(g_init), 0);
    }
    void SetUp() override
    {
        writeFile(kDir + "/control", "");
        writeFile(kDir + "/state", "id1 on\nid2 off\n");
        writeFile(kDir + "/log", "");
    }
};

TEST_F(Plugin, ActionsReachTheirMethods)
{
    struct Case {
        const char *action;
        std::string control;
        int rc;
        std::string result, call;
    } cases[] = {
        {"on", "", 0, "(none)", "power_on id2 -> 0"},
        {"On", "", 0, "On id2 done", "extended_cmd On id2 -> 0"},
        {"query", "query id2 reply=3", 3, "on", "query id2 -> 0"},
        {"query", "query id2 reply=9", 9, "(none)", "query id2 -> 0"},
        {"query", "query id2 reply=0", 0, "off", "query id2 -> 0"},
        {"reboot", "reboot id2 code=-913", -913, "(none)", "reboot id2 -> -913"},
        {"resetsp_hcp", "", 0, "(none)", "reset_hcp 127.0.0.5 -> 0"},
    };
    for (const Case &c : cases) {
        writeFile(kDir + "/control", c.control + "\n");
        writeFile(kDir + "/log", "");
        Request r("cp1", {{"n2", "id2"}});
        r.run(c.action);
        EXPECT_EQ(r.nodes[0].rc, c.rc) << c.action << " " << c.control;
        EXPECT_EQ(r.result(0), c.result) << c.action << " " << c.control;
        const std::vector<std::string> got = calls();
        ASSERT_GE(got.size(), 3u) << c.action;
        EXPECT_EQ(got[0], "connect 127.0.0.5 -> 0");
        EXPECT_EQ(got[1], c.call) << c.action;
        EXPECT_EQ(got.back(), "disconnect 127.0.0.5 -> 0");
    }
    // A code of the library becomes its message, for that node only.
    writeFile(kDir + "/control", "power_off id1 code=-907\n");
    Request r("cp1", {{"n1", "id1"}, {"n2", "id2"}});
    EXPECT_EQ(r.run("off"), 1);
    EXPECT_EQ(r.text(0), "2651-698 [n1] Java interface error for method \"power_off\": node not found");
    EXPECT_EQ(r.nodes[0].rc, -907);
    EXPECT_EQ(r.text(1), "");
    EXPECT_EQ(r.nodes[1].rc, 0);
    EXPECT_NE(readFile(kDir + "/state").find("id2 off"), std::string::npos);
}

TEST_F(Plugin, AnAddressThatDoesNotResolveFailsEveryNodeWithoutAJavaCall)
{
    Request r("nosuch.invalid", {{"n1", "id1"}, {"n2", "id2"}, {"n3", "id3"}});
    EXPECT_EQ(r.run("on"), 1);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.text(i), "2651-683 [" + r.names[i] + "] Invalid hardware control point address specified "
                                                          "\"nosuch.invalid\"");
        EXPECT_EQ(r.nodes[i].rc, -1);
    }
    EXPECT_EQ(calls(), std::vector<std::string>{}) << readFile(kDir + "/log");
}

TEST_F(Plugin, GetlistOnceForThreeNodes)
{
    writeFile(kDir + "/control", "getlist text=id1 id2 id3\n");
    Request r("cp1", {{"n1", "id1"}, {"n2", "id2"}, {"n3", "id3"}});
    EXPECT_EQ(r.run("getlist"), 0);
    EXPECT_EQ(r.result(0), "id1 id2 id3");
    EXPECT_EQ(r.result(1), "(none)");
    EXPECT_EQ(r.result(2), "(none)");
    int getlists = 0;
    for (const std::string &c : calls())
        getlists += c.rfind("getlist", 0) == 0;
    EXPECT_EQ(getlists, 1);
    // A reply that fills the buffer without ending is message 45.
    writeFile(kDir + "/control", "getlist text=fill\n");
    Request over("cp1", {{"n1", "id1"}});
    EXPECT_EQ(over.run("getlist"), 1);
    EXPECT_EQ(over.text(0), "2651-720 [n1] Buffer length exceeded for reply to method \"getlist\"");
    EXPECT_EQ(over.result(0), "(none)");
}

TEST_F(Plugin, AConnectThatKeepsFailingGivesUp)
{
    // A first request makes the connection kind 1 (retries after 0.4 s).
    Request first("cp1", {{"n1", "id1"}});
    ASSERT_EQ(first.run("on"), 0);
    writeFile(kDir + "/control", "connect code=-920\n");
    writeFile(kDir + "/log", "");
    Request r("cp1", {{"n1", "id1"}, {"n2", "id2"}, {"n3", "id3"}});
    EXPECT_EQ(r.run("on"), 1);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(r.text(i), "2651-711 [" + r.names[i] + "] Java interface error for method \"connect\": no connection "
                                                          "to service processor");
        EXPECT_EQ(r.nodes[i].rc, -1);
    }
    int connects = 0, powers = 0;
    for (const std::string &c : calls()) {
        connects += c == "connect 127.0.0.5 -> -920";
        powers += c.rfind("power_on", 0) == 0;
    }
    EXPECT_EQ(connects, 4) << "the first and three retries";
    EXPECT_EQ(powers, 0);
    // A code without retries gives up at once.
    writeFile(kDir + "/control", "connect code=-903\n");
    writeFile(kDir + "/log", "");
    Request once("cp1", {{"n1", "id1"}});
    EXPECT_EQ(once.run("on"), 1);
    EXPECT_EQ(calls().size(), 1u);
    EXPECT_EQ(once.text(0),
              "2651-690 [n1] Java interface error for method \"connect\": userid/password file not found");
}

TEST_F(Plugin, DebugTurnsTheLibrarysTraceOnForTheRequest)
{
    Request r("cp1", {{"n1", "id1"}}, 1);
    EXPECT_EQ(r.run("on"), 0);
    const std::vector<std::string> got = calls();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got.front(), "set_trace 1 null -> 0");
    EXPECT_EQ(got[got.size() - 2], "set_trace 0 null -> 0");
}

// The library's credentials callback: the password stored encrypted under the typed key
// of the credentials directory, decrypted by the decryption library for it.
TEST_F(Plugin, CredentialsThroughPwDecrypt)
{
    const std::string dir = "/etc/opt/nyl/system_config/";
    ASSERT_EQ(system(("mkdir -p " + dir + " && chmod 600 " + dir).c_str()), 0);
    sec_key_desc key{};
    ASSERT_EQ(sec_generate_sym_key(0x10202, &key), 0);
    ASSERT_EQ(sec_write_typed_key((dir + ".key").c_str(), &key), 0);
    const std::string password = "s3cret pass";
    sec_buffer_desc in{static_cast<zt_int32_t>(password.size()), const_cast<char *>(password.data())};
    sec_buffer_desc out{0, nullptr};
    ASSERT_EQ(mss_des_encrypt_message(&key, &in, &out), 0);
    {
        std::ofstream entry(dir + "127.0.0.5", std::ios::binary);
        entry << "admin ";
        entry.write(static_cast<const char *>(out.value), out.length);
    }
    mss__release_buffer(&out);
    sec_release_typed_key(&key);

    Request r("cp1", {{"n1", "id1"}});
    EXPECT_EQ(r.run("on"), 0);
    const std::string digest = [&] {
        FILE *p = popen(("printf '%s' '" + password + "' | sha256sum").c_str(), "r");
        char buf[65] = {};
        if (p && fread(buf, 1, 64, p) != 64)
            buf[0] = 0;
        if (p)
            pclose(p);
        return std::string(buf);
    }();
    ASSERT_EQ(digest.size(), 64u);
    bool seen = false;
    for (const std::string &c : calls())
        seen = seen || c == "credentials admin sha256=" + digest;
    EXPECT_TRUE(seen) << readFile(kDir + "/log");
    unlink((dir + "127.0.0.5").c_str());
}

// Every hc_init counts one user: with two and one cleanup the plug-in serves on; the last
// cleanup ends it, and a request is then answered message 22 until hc_init again.
TEST_F(Plugin, UsersCountedByInitAndCleanup)
{
    ASSERT_EQ(onThread(g_init), 0);
    EXPECT_EQ(onThread(g_cleanup), 1);
    Request r("cp1", {{"n1", "id1"}});
    EXPECT_EQ(r.run("on"), 0);
    EXPECT_EQ(onThread(g_cleanup), 0);
    Request after("cp1", {{"n1", "id1"}, {"n2", "id2"}});
    EXPECT_EQ(after.run("on"), 1);
    EXPECT_EQ(after.text(0), "2651-697 [n1] Java virtual machine not initialized");
    EXPECT_EQ(after.text(1), "2651-697 [n2] Java virtual machine not initialized");
    EXPECT_EQ(after.nodes[1].rc, -1);
    ASSERT_EQ(onThread(g_init), 0);
    Request again("cp1", {{"n1", "id1"}});
    EXPECT_EQ(again.run("on"), 0);
    // No request, no nodes, no name.
    EXPECT_EQ(onThread([] { return g_action(const_cast<char *>("on"), nullptr); }), 1);
    Request noName("", {{"n1", "id1"}});
    EXPECT_EQ(noName.run("on"), 1);
    EXPECT_EQ(noName.text(0), "2651-686 [n1] No hardware control point specified");
}

} // namespace
