// The managed nodes under the DIZ daemon on a harnessed node (rmnode, as tools/run
// --resmond brings it up), through the command-line tools: the define's checks and the
// row it writes, the node's hardware control resource beside it, the set's checks, the
// node limit of the domain settings (changed in the registry with dmsrow and read again
// by resrefresh; also at a restart with more stored nodes than it), and the rollbacks when
// the DIZ daemon's managed-node table cannot follow (its directory mounted read-only).
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "er_daemon_node.h"

using ertest::run;

namespace {

const std::string kBin = "/usr/sbin/kestiv/bin/";
// Given as a full path and started with run() directly, because tool() puts kBin in front of the
// names it gets.
const std::string kDmsrow = "/usr/lib/zt-test/dmsrow";

// The arguments come by value, so the insert changes only this copy and tables such as refused[]
// keep their rows as written. The program's path becomes the first element.
ertest::Run tool(const std::string &name, std::vector<std::string> args)
{
    args.insert(args.begin(), kBin + name);
    return run(args);
}

// Splits at newlines and sorts, so that callers need not depend on the order rows are printed in.
// "b\na\n" gives "b" from 0 to 1, then "a" from 2 to 3, and ends with at equal to the size 4: the
// closing newline adds no empty line.
std::vector<std::string> sortedLines(const std::string &out)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < out.size()) {
        // A last line without a newline runs to the end of the text; at then becomes size + 1,
        // which ends the loop.
        size_t end = out.find('\n', at);
        if (end == std::string::npos)
            end = out.size();
        v.push_back(out.substr(at, end - at));
        at = end + 1;
    }
    std::sort(v.begin(), v.end());
    return v;
}

// Handles read from a tool's output are put in the middle of later arguments (h + "::Name"), where
// a newline left at the end would split the handle from the attribute.
std::string trimmed(std::string s)
{
    while (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The DIZ daemon's table files cannot be written while /var/zt/cfg is read-only.
void readOnlyTables(bool on)
{
    // Binding the directory onto itself makes it a mount of its own, so the read-only remount
    // covers it alone and the rest of /var/zt stays writable. A read-only mount stops root as
    // well, which file modes would not. Between the two calls the test uses only EXPECT checks, so
    // a failed check cannot end it with the mount still in place.
    if (on)
        ASSERT_EQ(system("mount --bind /var/zt/cfg /var/zt/cfg && mount -o remount,bind,ro /var/zt/cfg"), 0);
    else
        ASSERT_EQ(system("umount /var/zt/cfg"), 0);
}

// Joins the sorted rows into one string, so that one comparison shows missing, extra and renamed
// rows together: rows for nodeB and nodeA give "Hostname::nodeA;Hostname::nodeB;".
std::string hostnames(const std::string &cls)
{
    std::string all;
    for (const std::string &l : sortedLines(tool("resquery", {"-n", "-s", cls + "::", "-a", "Hostname"}).out))
        all += l + ";";
    return all;
}

// The limit written in the registry and read again by the class.
void limit(int n)
{
    // This changes the stored row behind the running class, which is why the refresh must follow.
    // A failed ASSERT here leaves only this helper; the calling test goes on.
    const ertest::Run set = run({kDmsrow, "set", "QOR.DmsCtrl", "MaxNumNodesInDomain", std::to_string(n)});
    ASSERT_EQ(set.status, 0) << set.out;
    EXPECT_EQ(set.out, "1\n");
    const ertest::Run refresh = tool("resrefresh", {"-c", "QOR.DmsCtrl"});
    ASSERT_EQ(refresh.status, 0) << refresh.out;
    // Reading the value back through the class proves that it took the new limit, so the defines
    // after it are judged by n and not by the former value. The tests pass -1 to lift the limit.
    EXPECT_EQ(tool("resquery", {"-n", "-s", "QOR.DmsCtrl::", "-a", "MaxNumNodesInDomain"}).out,
              "MaxNumNodesInDomain::" + std::to_string(n) + "\n");
}

// The daemon is brought up once for the suite and its resources stay from one test to the next.
// Groups starts from the nodes the first test leaves, so run alone or in another order it stops at
// its first assertion.
class Nodes : public ::testing::Test {
protected:
    // Names and access list are written before the node comes up. nodeR gets an address although
    // its define is meant to fail: a missing address then cannot be the cause of the refusal.
    static void SetUpTestSuite()
    {
        // The nodes the table rows need have names and addresses.
        ASSERT_EQ(system("printf '127.0.0.61 nodeA\\n127.0.0.62 nodeB\\n127.0.0.63 nodeC\\n127.0.0.64 nodeR\\n' "
                         ">> /etc/hosts"),
                  0);
        // The groups' actions ask for the action permission: the administrator's list
        // grants it to root.
        ASSERT_EQ(system("mkdir -p /var/zt/cfg && printf 'DEFAULT\\n root@LOCALHOST * rwa\\n LOCALHOST * r\\n' "
                         "> /var/zt/cfg/ztdiz.acls && chmod 644 /var/zt/cfg/ztdiz.acls"),
                  0);
        const ertest::Run up = run({ertest::kRmnode, "up", "QOR.DmsCtrl"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite()
    {
        run({ertest::kRmnode, "down"});
    }
};

// One long sequence in which each step builds on the rows left by those before it. The handle h
// stays valid for nodeA throughout, also while its host name is changed.
TEST_F(Nodes, DefineSetLimitAndRollback)
{
    // A define writes the row: "Name" the host name, "PreManaged", this node the owner
    // (as of the domain settings' row), and the node's hardware control resource.
    const ertest::Run a = tool("resdefine", {"QOR.ManagedNode::Hostname::nodeA::UniversalId::0x11"});
    ASSERT_EQ(a.status, 0) << a.out;
    const std::string h = trimmed(a.out);
    EXPECT_EQ(h.rfind("0x", 0), 0u) << a.out;
    // Kept whole, with its closing newline, because it serves as the tail of the expected row in
    // the next query.
    const std::string owner = tool("resquery", {"-n", "-s", "QOR.DmsCtrl::", "-a", "NodeIDs"}).out;
    ASSERT_EQ(owner.rfind("NodeIDs::{", 0), 0u) << owner;
    EXPECT_EQ(tool("resquery", {"-n", "-r", h + "::Name::Mode::NodeIDs"}).out, "Name::nodeA::Mode::PreManaged::" + owner);
    EXPECT_EQ(tool("resquery", {"-n", "-s", "QOR.NodeHwCtrl::Hostname==\"nodeA\"", "-a", "Name"}).out,
              "Name::nodeA\n");
    EXPECT_EQ(tool("resquery", {"-n", "-r", h + "::Status::PowerStatus"}).out, "Status::127::PowerStatus::128\n")
        << "no hardware control data: the node's hardware resource is incomplete";

    struct Refused {
        std::string what;
        std::vector<std::string> args;
        std::string text;
    } refused[] = {
        {"same host", {"QOR.ManagedNode::Hostname::nodeA"}, "2655-006 A node with the hostname nodeA already exists."},
        {"empty host", {"QOR.ManagedNode::Hostname::\"\""},
         "2655-035 Hostname attribute value specified for the node is not valid."},
        {"permission 2", {"QOR.ManagedNode::Hostname::nodeX::AllowManageRequest::2"},
         "2655-055 The valid values for AllowManageRequest attribute are 0 or 1."},
        {"name given", {"QOR.ManagedNode::Hostname::nodeX::Name::nodeX"},
         "2655-001 Attribute \"Name\" cannot be specified when defining a new resource."},
        {"no host", {"QOR.ManagedNode::HWType::x"},
         "2655-005 Attribute \"Hostname\" must be specified when defining a new resource."},
        {"another node's id", {"QOR.ManagedNode::Hostname::nodeX::UniversalId::0x11"},
         "2655-032 A node with the specified node identifier exists in the management domain."},
    };
    // Both the status and the text are checked: a define refused for some other reason than the
    // row's own would fail here.
    for (const Refused &r : refused) {
        const ertest::Run d = tool("resdefine", r.args);
        EXPECT_NE(d.status, 0) << r.what << "\n" << d.out;
        EXPECT_NE(d.out.find(r.text), std::string::npos) << r.what << "\n" << d.out;
    }
    EXPECT_EQ(hostnames("QOR.ManagedNode"), "Hostname::nodeA;") << "no refused define left a row";
    EXPECT_EQ(hostnames("QOR.NodeHwCtrl"), "Hostname::nodeA;");

    // nodeB has to exist before the sets run, since the rows for another node's host and id use
    // its name and its 0x22.
    ASSERT_EQ(tool("resdefine", {"QOR.ManagedNode::Hostname::nodeB::UniversalId::0x22"}).status, 0);
    struct Set {
        std::string what;
        std::string change;
        std::string text; // "" for a change that succeeds
    } sets[] = {
        {"Name", "Name::x", "2610-805"},
        {"NodeIDs", "NodeIDs::{1}", "2610-805"},
        {"another node's host", "Hostname::nodeB", "2655-006 A node with the hostname nodeB already exists."},
        {"another node's id", "UniversalId::0x22", "2655-032"},
        {"permission 2", "AllowManageRequest::2", "2655-055"},
        {"its own id", "UniversalId::0x11", ""},
        {"its own host", "Hostname::nodeA", ""},
        {"stored only", "UserComment::rack 4", ""},
    };
    // The rows giving nodeA its own id and host must succeed: the duplicate check may not count
    // the resource being changed.
    for (const Set &s : sets) {
        const ertest::Run c = tool("reschange", {"-r", h + "::" + s.change});
        if (s.text.empty()) {
            EXPECT_EQ(c.status, 0) << s.what << "\n" << c.out;
        } else {
            EXPECT_NE(c.status, 0) << s.what << "\n" << c.out;
            EXPECT_NE(c.out.find(s.text), std::string::npos) << s.what << "\n" << c.out;
        }
    }
    // The refused sets left nothing behind, and the accepted ones are stored. The id given as 0x11
    // is printed in decimal, 17.
    EXPECT_EQ(tool("resquery", {"-n", "-r", h + "::Hostname::Name::UniversalId::UserComment::AllowManageRequest"}).out,
              "Hostname::nodeA::Name::nodeA::UniversalId::17::UserComment::rack 4::"
              "AllowManageRequest::0\n");

    // A new host name: "Name" and the hardware control resource follow.
    ASSERT_EQ(tool("reschange", {"-r", h + "::Hostname::nodeA2::HWType::blade"}).status, 0);
    EXPECT_EQ(tool("resquery", {"-n", "-r", h + "::Hostname::Name"}).out, "Hostname::nodeA2::Name::nodeA2\n");
    EXPECT_EQ(tool("resquery", {"-n", "-s", "QOR.NodeHwCtrl::Hostname==\"nodeA2\"", "-a", "Name::HWType"}).out,
              "Name::nodeA2::HWType::blade\n");
    // Still two resources: the rename changed the existing one and did not add a second beside it.
    EXPECT_EQ(hostnames("QOR.NodeHwCtrl"), "Hostname::nodeA2;Hostname::nodeB;");
    // The old name is restored because the later steps and the group test look for nodeA.
    ASSERT_EQ(tool("reschange", {"-r", h + "::Hostname::nodeA"}).status, 0);

    // The limit: read again from the registry by resrefresh, checked at define.
    limit(1);
    // Two nodes are already stored, more than the limit of 1, so lowering the limit removes none
    // of them and only the new define is refused.
    const ertest::Run over = tool("resdefine", {"QOR.ManagedNode::Hostname::nodeC"});
    EXPECT_NE(over.status, 0) << over.out;
    EXPECT_NE(over.out.find("2655-031 Number of nodes in the domain exceeded the maximum limit of 1. Node was not "
                            "defined to the management domain."),
              std::string::npos)
        << over.out;
    limit(-1);
    ASSERT_EQ(tool("resdefine", {"QOR.ManagedNode::Hostname::nodeC::UniversalId::0x33"}).status, 0);
    // Three stored nodes, the limit 2: the daemon starts again with all three, and a
    // fourth define is refused.
    limit(2);
    // The old pid is kept to recognize the restarted daemon. It must be positive before the kill,
    // as kill() with 0 would signal the test's own process group.
    const pid_t pid = ertest::activePid("QOR.DomainRM");
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    ertest::Run after;
    // All conditions are needed: right after the signal the old process may still be the one
    // reported, and a new one may not answer queries yet. The last attempt's output is kept
    // outside the lambda for the failure message.
    EXPECT_TRUE(ertest::eventually([&] {
        const pid_t again = ertest::activePid("QOR.DomainRM");
        after = tool("resquery", {"-n", "-s", "QOR.ManagedNode::", "-a", "Hostname"});
        return again > 0 && again != pid && after.status == 0 && !after.out.empty();
    })) << after.out;
    EXPECT_EQ(hostnames("QOR.ManagedNode"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeC;");
    EXPECT_NE(tool("resdefine", {"QOR.ManagedNode::Hostname::nodeD"}).out.find("limit of 2."), std::string::npos);
    // Lifted before the rollbacks, so that the refusal of nodeR comes from the table and not from
    // the limit.
    limit(-1);

    // Rollbacks: the managed-node table refusing a define leaves no row and no hardware
    // control resource; refusing an undefine keeps the row, the resource and the count;
    // refusing a set keeps the stored values.
    readOnlyTables(true);
    const ertest::Run r = tool("resdefine", {"QOR.ManagedNode::Hostname::nodeR::HWType::x::UniversalId::0x44"});
    EXPECT_NE(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("2655-036 An error occurred when updating the distributed domain information in the DIZ "
                         "subsystem."),
              std::string::npos)
        << r.out;
    EXPECT_EQ(hostnames("QOR.ManagedNode"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeC;");
    EXPECT_EQ(hostnames("QOR.NodeHwCtrl"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeC;");

    const ertest::Run u = tool("resremove", {"-s", "QOR.ManagedNode::Hostname==\"nodeC\""});
    EXPECT_NE(u.status, 0) << u.out;
    EXPECT_NE(u.out.find("2655-036"), std::string::npos) << u.out;
    EXPECT_EQ(hostnames("QOR.ManagedNode"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeC;");
    EXPECT_EQ(hostnames("QOR.NodeHwCtrl"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeC;");
    // One set carries a new host name and a comment that is merely stored; reading both old values
    // back shows that the change is undone as a whole.
    const ertest::Run c = tool("reschange", {"-r", h + "::Hostname::nodeZ::UserComment::gone"});
    EXPECT_NE(c.status, 0) << c.out;
    EXPECT_NE(c.out.find("2655-036"), std::string::npos) << c.out;
    EXPECT_EQ(tool("resquery", {"-n", "-r", h + "::Hostname::Name::UserComment"}).out,
              "Hostname::nodeA::Name::nodeA::UserComment::rack 4\n");
    EXPECT_EQ(hostnames("QOR.NodeHwCtrl"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeC;");

    // The count was kept: with the limit at the three nodes a define is refused; after a
    // real undefine it is taken.
    readOnlyTables(false);
    // The count must be exactly 3. Had the failed undefine lowered it to 2, nodeD would be
    // accepted here; had the failed define left it at 4, removing nodeC would give 3 and nodeD
    // would still be refused below.
    limit(3);
    EXPECT_NE(tool("resdefine", {"QOR.ManagedNode::Hostname::nodeD"}).out.find("limit of 3."), std::string::npos);
    ASSERT_EQ(tool("resremove", {"-s", "QOR.ManagedNode::Hostname==\"nodeC\""}).status, 0);
    EXPECT_EQ(hostnames("QOR.NodeHwCtrl"), "Hostname::nodeA;Hostname::nodeB;");
    EXPECT_EQ(tool("resdefine", {"QOR.ManagedNode::Hostname::nodeD"}).status, 0);
    EXPECT_EQ(hostnames("QOR.ManagedNode"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeD;");
    // Groups defines a fourth node, which a limit of 3 would refuse.
    limit(-1);
}

std::string groupHandle(const std::string &name)
{
    return trimmed(tool("resquery", {"-s", "QOR.NodeGroup::Name==\"" + name + "\""}).out);
}

// A file that does not exist yet reads as an empty string, so callers can poll for output before
// the probe has created it.
std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs after DefineSetLimitAndRollback: nodeA, nodeB and nodeD are managed nodes.
TEST_F(Nodes, Groups)
{
    ASSERT_EQ(hostnames("QOR.ManagedNode"), "Hostname::nodeA;Hostname::nodeB;Hostname::nodeD;");
    // SyncData's input is one OperationFlag of 0 (a node without a DIZ daemon then gives
    // the session's error).
    const std::string a = trimmed(tool("resquery", {"-s", "QOR.ManagedNode::Hostname==\"nodeA\""}).out);
    for (const char *input : {"::SyncData::OperationFlag::1", "::SyncData"}) {
        const ertest::Run s = tool("resaction", {"-r", a + input});
        EXPECT_NE(s.out.find("2655-050 Invalid input to action."), std::string::npos) << input << "\n" << s.out;
    }
    ASSERT_EQ(tool("resdefine", {"QOR.NodeGroup::Name::G1::MemberList::{nodeA}"}).status, 0);
    // G1 must exist first, since "+G1" names a group as a member. GetMembers expands it in place:
    // nodeA from G1, then nodeB.
    ASSERT_EQ(tool("resdefine", {"QOR.NodeGroup::Name::G2::MemberList::{+G1,nodeB}::ValidateNodes::0"}).status, 0);
    const std::string g1 = groupHandle("G1"), g2 = groupHandle("G2");
    EXPECT_EQ(tool("resaction", {"-r", g2 + "::GetMembers"}).out, g2 + "::Members::{nodeA,nodeB}\n");

    struct Refused {
        std::string what;
        std::string tool;
        std::vector<std::string> args;
        std::string text;
    } refused[] = {
        {"a cycle", "reschange", {"-r", g1 + "::MemberList::{+G2}"},
         "2655-023  The node group G2 cannot be added as a  member of the node group because it leads to cyclic "
         "dependency between the node groups."},
        {"a listed group", "resremove", {"-s", "QOR.NodeGroup::Name==\"G1\""},
         "2655-019  The node group cannot be removed because it is a member of another node group."},
        {"both", "resdefine", {"QOR.NodeGroup::Name::G3::MemberList::{nodeA}::SelectStr::*"},
         "2655-017  Both MemberList and SelectStr attributes cannot be specified for the same node group."},
        {"no such group", "resdefine", {"QOR.NodeGroup::Name::G4::MemberList::{+G9}"},
         "2655-056  The member name G9 specified as part of the MemberList is not a valid node group."},
        {"no such node", "resdefine", {"QOR.NodeGroup::Name::G5::MemberList::{nodeQ}::ValidateNodes::1"},
         "2655-022  The member name nodeQ specified as part of the MemberList is not a valid node."},
    };
    // The cycle row works because G2 already lists G1. The field r.tool is the command's name;
    // plain tool is still the function.
    for (const Refused &r : refused) {
        const ertest::Run c = tool(r.tool, r.args);
        EXPECT_NE(c.status, 0) << r.what << "\n" << c.out;
        EXPECT_NE(c.out.find(r.text), std::string::npos) << r.what << "\n" << c.out;
    }
    EXPECT_EQ(tool("resquery", {"-n", "-r", g1 + "::MemberList"}).out, "MemberList::{nodeA}\n");

    ASSERT_EQ(tool("resdefine", {"QOR.NodeGroup::Name::ALL::SelectStr::*"}).status, 0);
    // V1 has its names checked against the managed nodes and G1 was defined without that, which
    // decides what each keeps when nodeA is removed.
    ASSERT_EQ(tool("resdefine", {"QOR.NodeGroup::Name::V1::MemberList::{nodeA,nodeB}::ValidateNodes::1"}).status, 0);
    const std::string all = groupHandle("ALL"), v1 = groupHandle("V1");
    EXPECT_EQ(tool("resquery", {"-n", "-r", all + "::ExpMemberList::ValidateNodes"}).out,
              "ExpMemberList::{nodeA,nodeB,nodeD}::ValidateNodes::1\n");

    // "MembershipChanged" as a client registered for it sees it: nodeC enters ALL, nodeA
    // leaves V1 (and ALL).
    const std::string probe = "/tmp/dmsrm_nodes_probe.out";
    // Output of an earlier run would satisfy the wait for registrations too soon.
    unlink(probe.c_str());
    ASSERT_EQ(system(("/usr/lib/zt-test/mcprobe start2 local -- reg-select-2 QOR.NodeGroup 'Name==\"ALL\"' "
                      "'MembershipChanged.AddCount == 1' reg-select-2 QOR.NodeGroup 'Name==\"V1\"' "
                      "'MembershipChanged.DelCount == 1' drain 8000 > " + probe + " 2>&1 &")
                         .c_str()),
              0);
    // The first and last "regid=" at different places mean that both registrations are reported.
    // The nodes are changed only after that, so neither event can come too early.
    EXPECT_TRUE(ertest::eventually([&] {
        const std::string t = fileText(probe);
        return t.find("regid=") != std::string::npos && t.find("regid=") != t.rfind("regid=");
    })) << fileText(probe);
    ASSERT_EQ(tool("resdefine", {"QOR.ManagedNode::Hostname::nodeC"}).status, 0);
    EXPECT_EQ(tool("resquery", {"-n", "-r", all + "::ExpMemberList"}).out,
              "ExpMemberList::{nodeA,nodeB,nodeD,nodeC}\n");
    ASSERT_EQ(tool("resremove", {"-s", "QOR.ManagedNode::Hostname==\"nodeA\""}).status, 0);
    EXPECT_EQ(tool("resquery", {"-n", "-r", v1 + "::MemberList::ExpMemberList"}).out,
              "MemberList::{nodeB}::ExpMemberList::{nodeB}\n");
    EXPECT_EQ(tool("resquery", {"-n", "-r", g1 + "::MemberList::ExpMemberList"}).out,
              "MemberList::{nodeA}::ExpMemberList::{nodeA}\n")
        << "a group of unchecked names keeps them";
    EXPECT_TRUE(ertest::eventually([&] {
        const std::string t = fileText(probe);
        return ertest::lines(t, "event").size() >= 2;
    })) << fileText(probe);
    // Exactly two: nodeA also leaves ALL, but that selection asks for AddCount == 1, so the
    // removal gives no third event.
    const std::vector<std::string> events = ertest::lines(fileText(probe), "event");
    EXPECT_EQ(events.size(), 2u) << fileText(probe);

    const ertest::Run add = tool("resaction", {"-r", g1 + "::AddMembers::Members::{nodeA}"});
    EXPECT_NE(add.status, 0) << add.out;
    EXPECT_NE(add.out.find("2655-030  At least one of the member names in input list already exists in the node "
                           "group current member list."),
              std::string::npos)
        << add.out;
    EXPECT_EQ(tool("resquery", {"-n", "-r", g1 + "::MemberList"}).out, "MemberList::{nodeA}\n");
    ASSERT_EQ(tool("resaction", {"-r", g2 + "::AddMembers::Members::{nodeD}"}).status, 0);
    // nodeA is no longer a managed node, yet it still appears through G1, which kept the name.
    EXPECT_EQ(tool("resaction", {"-r", g2 + "::GetMembers"}).out, g2 + "::Members::{nodeA,nodeB,nodeD}\n");
    // nodeQ is not a member, and the removal succeeds all the same, unlike AddMembers with a name
    // already listed. nodeA goes with G1, the only member that brought it in.
    ASSERT_EQ(tool("resaction", {"-r", g2 + "::RemMembers::Members::{+G1,nodeQ}"}).status, 0);
    EXPECT_EQ(tool("resaction", {"-r", g2 + "::GetMembers"}).out, g2 + "::Members::{nodeB,nodeD}\n");
    EXPECT_EQ(tool("resremove", {"-s", "QOR.NodeGroup::Name==\"G1\""}).status, 0) << "no longer listed";
}

} // namespace
