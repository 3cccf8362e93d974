// The managed-node class's DIZ client side against dizpeer playing a managed node's DIZ
// daemon over TCP, on a harnessed node: the names of a host from the node's /etc/hosts,
// a node's own data pulled from its agent's "QOR.ManagementServer" resource of this
// server, the node told to forget this server; first "SyncData" through the commands, the
// domain server under resmond (rmnode, as tools/run --resmond brings it up) and dizpeer
// on nodeA's own address and a "diz" port of its own.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <mc_api.h>
#include <rmf.h>

#include "NodeDIZIface.h"
#include "er_daemon_node.h"
#include "mc_peer.h"

using dmsrm::NodeDIZIface;
using ertest::run;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";

ertest::Run tool(const std::string &name, std::vector<std::string> args)
{
    args.insert(args.begin(), kBin + name);
    return run(args);
}

std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The agent's answer to "SyncData" as dizpeer's "rsp" line: one result, its elements
// given as JSON [type, value] pairs (3 ZT_UINT32, 2 ZT_INT32, 8 ZT_CHAR_PTR).
std::string syncAnswer(const std::string &elements)
{
    return "rsp {\"kind\":\"action\",\"results\":[[" + elements + "]]}\n";
}
// (version 1, 4 "x", 40 "y"): 40 is no attribute of a managed node.
const std::string kHwTypeAnswer = syncAnswer("[3,1],[2,4],[8,\"x\"],[2,40],[8,\"y\"]");
// (version 1, 26 1, 23 "y"): "AllowManageRequest" and "PowerMethod", never a node's to set.
const std::string kForbiddenAnswer = syncAnswer("[3,1],[2,26],[3,1],[2,23],[8,\"y\"]");

bool logged(mctest::Peer &peer, const std::string &text)
{
    for (const std::string &l : peer.lines())
        if (l.find(text) != std::string::npos)
            return true;
    return false;
}

std::string hex(const std::string &s)
{
    static const char d[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += d[c >> 4];
        out += d[c & 15];
    }
    return out;
}

// "SyncData" through the commands: the domain server under resmond, nodeA's DIZ daemon
// dizpeer on nodeA's address. resmond holds the "diz" port on every address, so once it
// listens the node's services file gives the port another number, which dizpeer and the
// domain server's sessions to managed nodes then take.
class SyncThroughCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(system("printf '127.0.0.31 nodeA\\n' >> /etc/hosts && "
                         "mkdir -p /var/zt/cfg && printf 'DEFAULT\\n root@LOCALHOST * rwa\\n LOCALHOST * r\\n' "
                         "> /var/zt/cfg/ztdiz.acls && chmod 644 /var/zt/cfg/ztdiz.acls"),
                  0);
        // The sessions to managed nodes run over TCP, where the node's own mechanism cannot
        // tell who speaks: the test mechanism beside it, for the domain server and dizpeer.
        mkdir("/var/zt", 0755);
        mkdir("/var/zt/cfg", 0755);
        mctest::security_config("/var/zt/cfg/ztsec.cfg", {"unix", "test"});
        setenv("ZT_SEC_CONFIG", "/var/zt/cfg/ztsec.cfg", 1);
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.DmsCtrl"});
        ASSERT_EQ(up.status, 0) << up.out;
        ASSERT_EQ(system("sed -i -E 's/^(diz[[:space:]]+)[0-9]+\\/tcp/\\116790\\/tcp/' /etc/services && "
                         "grep -Eq '^diz[[:space:]]+16790/tcp' /etc/services"),
                  0);
    }
    // The node's daemon stopped: the port is free for dizpeer as the node's daemon again.
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

TEST_F(SyncThroughCommands, SyncDataSetsWhatANodeMaySet)
{
    const ertest::Run a = tool("resdefine", {"QOR.ManagedNode::Hostname::nodeA"});
    ASSERT_EQ(a.status, 0) << a.out;
    const std::string h = trimmed(a.out);
    const std::string action = h + "::SyncData::OperationFlag::0";
    // dizpeer's own socket under another cluster's directory: the node's daemon keeps its own.
    const std::vector<std::string> peerArgs{"--tcp", "--bind", "127.0.0.31", "--cluster", "NODEA"};
    {
        mctest::Peer peer(peerArgs, "enum 1\n" + kHwTypeAnswer);
        const ertest::Run s = tool("resaction", {"-r", action});
        EXPECT_EQ(s.status, 0) << s.out;
        EXPECT_EQ(s.out, h + "::Status::0::Hostname::nodeA\n");
        EXPECT_TRUE(peer.wait_line("body=enumerate")) << "nodeA's daemon was asked";
    }
    EXPECT_EQ(tool("resquery", {"-n", "-r", h + "::HWType::AllowManageRequest::PowerMethod"}).out,
              "HWType::x::AllowManageRequest::0::PowerMethod::\n");
    {
        mctest::Peer peer(peerArgs, "enum 1\n" + kForbiddenAnswer);
        const ertest::Run s = tool("resaction", {"-r", action});
        EXPECT_EQ(s.out, h + "::Status::0::Hostname::nodeA\n");
    }
    EXPECT_EQ(tool("resquery", {"-n", "-r", h + "::HWType::AllowManageRequest::PowerMethod"}).out,
              "HWType::x::AllowManageRequest::0::PowerMethod::\n")
        << "a node's answer never sets its manage permission or power method";
    {
        mctest::Peer peer(peerArgs, "enum 0\n");
        const ertest::Run s = tool("resaction", {"-r", action});
        EXPECT_NE(s.status, 0) << s.out;
        EXPECT_NE(s.out.find("2655-057 Could not find a resource corresponding to this management server on the node."),
                  std::string::npos)
            << s.out;
    }
    const ertest::Run bad = tool("resaction", {"-r", h + "::SyncData::OperationFlag::1"});
    EXPECT_NE(bad.out.find("2655-050 Invalid input to action."), std::string::npos) << bad.out;
}

class DizIface : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mctest::node_setup({"unix", "test"});
        ASSERT_EQ(system("printf '127.0.0.21 h.d h\\n127.0.0.22 a.b.c\\n' >> /etc/hosts"), 0);
    }
};

TEST_F(DizIface, NamesOfAHost)
{
    struct Case {
        const char *name;
        int rc;
        std::vector<std::string> names, addresses;
    } cases[] = {
        {"h.d", 0, {"h.d", "h"}, {"127.0.0.21"}},
        {"h", 0, {"h", "h.d"}, {"127.0.0.21"}},
        {"a.b.c", 0, {"a.b.c", "a"}, {"127.0.0.22"}},
        {"nosuch.invalid", -1, {}, {}},
    };
    for (const Case &c : cases) {
        dmsrm::HostIdList list;
        EXPECT_EQ(NodeDIZIface::getNameAndIpAddrList(c.name, &list), c.rc) << c.name;
        EXPECT_EQ(list.names, c.names) << c.name;
        EXPECT_EQ(list.addresses, c.addresses) << c.name;
    }
    EXPECT_EQ(NodeDIZIface::getPrimaryHostname("h.d"), "h.d");
    EXPECT_EQ(NodeDIZIface::getPrimaryHostname("nosuch.invalid"), "nosuch.invalid");
}

// The node's data: the agent's resource of this server found by an enumerate, its
// "SyncData" answer read into managed-node attribute values.
TEST_F(DizIface, SyncNodeData)
{
    struct Case {
        std::string what, scenario;
        std::vector<std::pair<int, std::string>> entries; // id, string value ("" for a number)
        int msgNum;                                       // of the error, 0 for none
    } cases[] = {
        {"one attribute, one beyond the class", "enum 1\n" + kHwTypeAnswer, {{4, "x"}}, 0},
        {"what a node may not set is still read", "enum 1\n" + kForbiddenAnswer, {{26, ""}, {23, "y"}}, 0},
        {"no resource of this server", "enum 0\n", {}, 57},
        {"the action refused", "enum 1\nrsp {\"kind\":\"action\",\"error\":5}\n", {}, 49},
    };
    for (const Case &c : cases) {
        mctest::Peer peer({"--tcp", "--bind", "127.0.0.21"}, c.scenario);
        alignas(zt_structured_data_t) unsigned char buf[sizeof(zt_structured_data_t)] = {};
        auto *ask = reinterpret_cast<zt_structured_data_t *>(buf);
        ask->element_count = 1;
        ask->elements[0].data_type = ZT_UINT32;
        ask->elements[0].value.val_uint32 = 1;
        NodeDIZIface iface(nullptr);
        cu_error_t *err = nullptr;
        std::vector<rm_attribute_value_t> data = iface.syncNodeData("h.d", "ms1", ask, &err);
        if (c.msgNum) {
            ASSERT_NE(err, nullptr) << c.what;
            EXPECT_EQ(err->cu_msg_num, c.msgNum) << c.what;
            if (c.msgNum == 57) {
                EXPECT_STREQ(err->cu_msg_default,
                             "2655-057 Could not find a resource corresponding to this management server on the node.\n")
                    << c.what;
            }
            cu_rel_error_1(err);
        } else {
            EXPECT_EQ(err, nullptr) << c.what;
        }
        ASSERT_EQ(data.size(), c.entries.size()) << c.what;
        for (size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(data[i].rm_attribute_id, c.entries[i].first) << c.what;
            if (c.entries[i].second.empty())
                EXPECT_EQ(data[i].rm_value.val_uint32, 1u) << c.what;
            else
                EXPECT_STREQ(data[i].rm_value.ptr_char, c.entries[i].second.c_str()) << c.what;
        }
        NodeDIZIface::freeSyncData(data);
        // The agent's resource is this server's and the agent's kind; the action's input
        // is the one given.
        EXPECT_TRUE(peer.wait_line("body=enumerate")) << c.what;
        EXPECT_TRUE(logged(peer, hex("Hostname == \"ms1\" && ManagerType == \"NYL\""))) << c.what;
        if (c.scenario.find("enum 1") != std::string::npos) {
            EXPECT_TRUE(peer.wait_line("action=")) << c.what;
        }
        EXPECT_TRUE(peer.wait_line("closed")) << c.what << ": the session ended";
    }
}

// The node told to forget this server: its resource undefined when there is one, nothing
// to do (and no failure) when there is none.
TEST_F(DizIface, RemoveMgmtSvrInfo)
{
    struct Case {
        std::string what, scenario, server;
        int rc;
        bool undefine, connects;
    } cases[] = {
        {"no resource of this server", "enum 0\n", "ms1", 0, false, true},
        {"the resource undefined", "enum 1\nanswer 1\n", "ms1", 0, true, true},
        {"the undefine refused", "enum 1\nrsp {\"kind\":\"define\",\"error\":5}\n", "ms1", -1, true, true},
        {"a name that cannot be quoted", "", "m\"s", -1, false, false},
    };
    for (const Case &c : cases) {
        mctest::Peer peer({"--tcp", "--bind", "127.0.0.21"}, c.scenario);
        NodeDIZIface iface(nullptr);
        EXPECT_EQ(iface.removeMgmtSvrInfo("h.d", c.server.c_str()), c.rc) << c.what;
        if (c.connects) {
            EXPECT_TRUE(peer.wait_line("closed")) << c.what;
        }
        EXPECT_EQ(logged(peer, "body=undefine"), c.undefine) << c.what;
        if (c.undefine) {
            EXPECT_TRUE(logged(peer, "handle=1.1.0.0.0")) << c.what;
        }
        EXPECT_EQ(logged(peer, "connected"), c.connects) << c.what;
    }
}

} // namespace
