// The pre-managed nodes under the DIZ daemon on a harnessed node (rmnode, as tools/run
// --resmond brings it up), through the command-line tools: the define's checks, the row
// and its hardware control resource kept in step on define, set and undefine, the
// conversion to a managed node, and a stored row whose hardware control resource cannot
// be made at a start.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::run;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";
const std::string kDmsrow = "/usr/lib/zt-test/dmsrow";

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

// The sorted values of one attribute of a class's resources, joined by ";" ("" for none).
std::string listed(const std::string &cls, const std::string &attr)
{
    std::vector<std::string> v;
    const std::string out = tool("resquery", {"-n", "-s", cls + "::", "-a", attr}).out;
    if (out.find("2612-023 No resources found.") != std::string::npos)
        return "";
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        v.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    std::sort(v.begin(), v.end());
    std::string all;
    for (const std::string &l : v)
        all += l + ";";
    return all;
}

class PreManaged : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The conversion asks for the action permission: the administrator's list grants
        // it to root.
        ASSERT_EQ(system("mkdir -p /var/zt/cfg && printf 'DEFAULT\\n root@LOCALHOST * rwa\\n LOCALHOST * r\\n' "
                         "> /var/zt/cfg/ztdiz.acls && chmod 644 /var/zt/cfg/ztdiz.acls"),
                  0);
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.DmsCtrl"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { run({ertest::kRmnode, "down"}); }
};

TEST_F(PreManaged, DefineSetConvertUndefine)
{
    const ertest::Run d = tool("resdefine", {"QOR.PreManagedNode::Hostname::pm1::HWType::x"});
    ASSERT_EQ(d.status, 0) << d.out;
    const std::string p = trimmed(d.out);
    EXPECT_EQ(tool("resquery", {"-n", "-r", p + "::Name::Variety"}).out, "Name::pm1::Variety::1\n");
    EXPECT_EQ(tool("resquery", {"-n", "-s", "QOR.NodeHwCtrl::Hostname==\"pm1\"", "-a", "Name::HWType"}).out,
              "Name::pm1::HWType::x\n");

    struct Refused {
        std::string what;
        std::vector<std::string> args;
        std::string text;
    } refused[] = {
        {"same host", {"QOR.PreManagedNode::Hostname::pm1"}, "2655-006 A node with the hostname pm1 already exists."},
        {"no host", {"QOR.PreManagedNode::HWType::x"},
         "2655-005 Attribute \"Hostname\" must be specified when defining a new resource."},
        {"name given", {"QOR.PreManagedNode::Hostname::pm9::Name::pm9"},
         "2655-001 Attribute \"Name\" cannot be specified when defining a new resource."},
        // The hardware control class refuses an empty host name: no row is left.
        {"hardware control refuses", {"QOR.PreManagedNode::Hostname::\"\"::HWType::x"},
         "2655-007 An error occurred when trying to create a node hardware control resource."},
    };
    for (const Refused &r : refused) {
        const ertest::Run c = tool("resdefine", r.args);
        EXPECT_NE(c.status, 0) << r.what << "\n" << c.out;
        EXPECT_NE(c.out.find(r.text), std::string::npos) << r.what << "\n" << c.out;
    }
    EXPECT_EQ(listed("QOR.PreManagedNode", "Hostname"), "Hostname::pm1;") << "no refused define left a row";
    EXPECT_EQ(listed("QOR.NodeHwCtrl", "Hostname"), "Hostname::pm1;");

    // Sets: a hardware attribute follows into the hardware control resource, a new host
    // name renames it and "Name"; an installation setting stays here.
    struct Set {
        std::string change, node, hw;
    } sets[] = {
        {"HWType::y", "Hostname::pm1::Name::pm1::HWType::y::InstallDisk::", "Name::pm1::HWType::y"},
        {"InstallDisk::sda", "Hostname::pm1::Name::pm1::HWType::y::InstallDisk::sda", "Name::pm1::HWType::y"},
        {"Hostname::pm2", "Hostname::pm2::Name::pm2::HWType::y::InstallDisk::sda", "Name::pm2::HWType::y"},
        {"Hostname::pm1::HWType::x", "Hostname::pm1::Name::pm1::HWType::x::InstallDisk::sda", "Name::pm1::HWType::x"},
    };
    for (const Set &s : sets) {
        const ertest::Run c = tool("reschange", {"-r", p + "::" + s.change});
        EXPECT_EQ(c.status, 0) << s.change << "\n" << c.out;
        EXPECT_EQ(tool("resquery", {"-n", "-r", p + "::Hostname::Name::HWType::InstallDisk"}).out, s.node + "\n")
            << s.change;
        EXPECT_EQ(listed("QOR.NodeHwCtrl", "Name::HWType"), s.hw + ";") << s.change;
    }

    // The conversion: the managed node of the host name, made pre-managed with the id;
    // the pre-managed node stays.
    const ertest::Run c = tool("resaction", {"-r", p + "::ConvertToManagedNode::UniversalId::4660"});
    ASSERT_EQ(c.status, 0) << c.out;
    const std::string prefix = p + "::NewRH::";
    ASSERT_EQ(c.out.rfind(prefix, 0), 0u) << c.out;
    const std::string m = trimmed(c.out.substr(prefix.size()));
    EXPECT_EQ(tool("resquery", {"-n", "-r", m + "::UniversalId::HWType::Mode"}).out,
              "UniversalId::4660::HWType::x::Mode::PreManaged\n");
    EXPECT_EQ(listed("QOR.PreManagedNode", "Hostname"), "Hostname::pm1;");
    // Again: the same managed node is updated.
    const ertest::Run again = tool("resaction", {"-r", p + "::ConvertToManagedNode::UniversalId::4660"});
    EXPECT_EQ(again.out, c.out);
    EXPECT_EQ(listed("QOR.ManagedNode", "Hostname"), "Hostname::pm1;");
    for (const char *input : {"ZT_UINT64::1::ZT_UINT64::2", "ZT_UINT64::1::ZT_CHAR_PTR::x"}) {
        const ertest::Run t = tool("resaction", {"-t", "-r", p + "::ConvertToManagedNode::" + input});
        EXPECT_NE(t.out.find("2655-011 Incorrect number of elements in input for converting a premanaged node to a "
                             "managed node."),
                  std::string::npos)
            << input << "\n" << t.out;
    }
    const ertest::Run typed = tool("resaction", {"-t", "-r", p + "::ConvertToManagedNode::ZT_CHAR_PTR::x"});
    EXPECT_NE(typed.out.find("2655-012 Incorrect datatype for the elements in input for converting a premanaged "
                             "node to a managed node."),
              std::string::npos)
        << typed.out;

    // Undefine: the row and (once the managed node went too) the hardware resource go.
    ASSERT_EQ(tool("resremove", {"-s", "QOR.ManagedNode::Hostname==\"pm1\""}).status, 0);
    const ertest::Run u = tool("resremove", {"-s", "QOR.PreManagedNode::Hostname==\"pm1\""});
    EXPECT_EQ(u.status, 0) << u.out;
    EXPECT_EQ(listed("QOR.PreManagedNode", "Hostname"), "");
    EXPECT_EQ(listed("QOR.NodeHwCtrl", "Hostname"), "");
}

// Runs after DefineSetConvertUndefine. A stored row whose hardware control resource cannot
// be made (its host name emptied behind the daemon's back) is skipped at the start: the
// daemon starts, and serves the row and its other classes.
TEST_F(PreManaged, ARowWithoutItsHardwareResourceDoesNotStopTheStart)
{
    ASSERT_EQ(tool("resdefine", {"QOR.PreManagedNode::Hostname::pm3::HWType::x"}).status, 0);
    const ertest::Run set = run({kDmsrow, "set", "QOR.PreManagedNode", "Hostname", ""});
    ASSERT_EQ(set.status, 0) << set.out;
    const pid_t pid = ertest::activePid("QOR.DomainRM");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ertest::Run after;
    EXPECT_TRUE(ertest::eventually([&] {
        const pid_t again = ertest::activePid("QOR.DomainRM");
        after = tool("resquery", {"-n", "-s", "QOR.PreManagedNode::", "-a", "HWType"});
        return again > 0 && again != pid && after.status == 0 && !after.out.empty();
    })) << after.out;
    EXPECT_EQ(after.out, "HWType::x\n");
    EXPECT_EQ(tool("resdefine", {"QOR.ManagedNode::Hostname::nodeM"}).status, 0) << "the other classes serve";
}

} // namespace
