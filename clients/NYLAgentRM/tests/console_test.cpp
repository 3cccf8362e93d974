// The consoles the firmware names, on one harnessed node: first the product build, whose
// first check finds no firmware; then the test build mgmtclient_slots reading slot files,
// with nodeauth_standin on the same node as the console. A slot's record enrols the agent
// with the console (at level 0 the signed key trade, the console's key and access here,
// this node's managed node there; at level 1 the signed manage request), an emptied slot
// withdraws it, and an enrolment that fails leaves
// nothing stored (rolled back once the console's key was stored).
#include <netdb.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <CTraceComponent.h>
#include <rm_skeleton.h>
#include <tr_trace.h>
#include <ztsec_has.h>

#include "ManagementServerRccp.h"
#include "NYLAgentRMMessages.h"
#include "NYLAgentRMRmcp.h"
#include "er_daemon_node.h"
#include "er_node.h"

namespace fs = std::filesystem;

namespace {

// Not the harness's node id (0123456789abcdef), which the agent traces.
const char *const kKey = "fedcba9876543210"; // every byte of odd parity, as a DES key

std::string sh(const std::string &command)
{
    return ertest::run({"sh", "-c", command}).out;
}

std::string hostName()
{
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

std::string record(const std::string &host, const char *key = kKey)
{
    return "VskHostName=" + host + ";VskIPAddr=127.0.0.1;DIZKey=" + key + ";DIZKeyLength=8;";
}

void slot(const char *name, const std::string &text)
{
    fs::create_directories("/run/slots");
    const std::string path = std::string("/run/slots/") + name;
    if (text.empty())
        fs::remove(path);
    else
        std::ofstream(path, std::ios::trunc) << text;
}

void clearSlots()
{
    fs::remove_all("/run/slots");
    fs::create_directories("/run/slots");
}

void control(const char *words)
{
    std::ofstream("/run/nodeauth.ctl", std::ios::trunc) << words;
}

std::vector<std::string> calls(const std::string &prefix)
{
    std::ifstream in("/run/nodeauth.calls");
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    return out;
}

// One firmware check, run by the class's refresh.
void check()
{
    const ertest::Run r = ertest::dizcall({"refresh", "QOR.ManagementServer"});
    EXPECT_EQ(ertest::first(r.out, "error"), "0") << r.out;
}

std::vector<std::string> consoles()
{
    return ertest::lines(ertest::dizcall({"query", "QOR.ManagementServer", "ManagerType==\"DKT\"", "Hostname"}).out,
                         "attr");
}

// Whether the trusted host list has an active entry of that name (read by its record
// layout: a look-up of this host's own name would answer its own key).
bool trusted(const std::string &host)
{
    const std::string names = sh(std::string("python3 ") + THL_NAMES + " /var/zt/cfg/zt_has.thl /var/zt/cfg/zt_has.pkf");
    std::istringstream lines(names);
    std::string line;
    while (std::getline(lines, line))
        if (line == host)
            return true;
    return false;
}

std::string aclText()
{
    std::ifstream in("/var/zt/cfg/ztdiz.acls");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool granted(const std::string &host)
{
    const std::string acl = aclText();
    return acl.find("root@" + host + "\t") != std::string::npos;
}

std::string agentTrace()
{
    return sh("/usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/QOR.MgmtClientRM/trace* 2>/dev/null");
}

size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// The console's class at level 0 is the definition without the manage request; at level 1
// the installed one (kept aside the first time).
void prepareNode(bool slots, int level = 1)
{
    const std::string cdef = "/usr/sbin/kestiv/cfg/rmdefs/QOR.NodeAuthenticate.cdef";
    const std::string classDef =
        "{ test -f /run/NodeAuthenticate.cdef || cp " + cdef + " /run/NodeAuthenticate.cdef; } && install -m 0644 " +
        (level == 0 ? std::string("/usr/lib/zt-test/cdb/level0/QOR.NodeAuthenticate.cdef")
                    : std::string("/run/NodeAuthenticate.cdef")) +
        " " + cdef + " && ";
    const ertest::Run prep = ertest::run(
        {"sh", "-c",
         std::string("mkdir -p /usr/sbin/kestiv/cfg/rmdefs /var/zt/cfg && rm -f /var/zt/IW/cfg/mc.cdb "
                     "/run/nodeauth.calls /run/nodeauth.ctl && "
                     "install -m 0644 /usr/lib/zt-test/cdb/nodeauth.mdef /usr/sbin/kestiv/cfg/rmdefs/QOR.DomainRM.mdef && ") +
             classDef +
             (slots ? "install -m 0644 /usr/lib/zt-test/cdb/slots/QOR.MgmtClientRM.mdef /usr/sbin/kestiv/cfg/rmdefs/ && "
                    : "") +
             "printf '%s\\n' " + kKey + " >/run/nodeauth.key && "
             "printf 'QOR.NodeAuthenticate\\n UNAUTHENT * rwa\\n root@LOCALHOST * rwa\\nDEFAULT\\n root@LOCALHOST * "
             "rwa\\n LOCALHOST * r\\n' >/var/zt/cfg/ztdiz.acls && "
             "rm -f /var/zt/cfg/zt_has.qkf /var/zt/cfg/zt_has.pkf && /usr/sbin/kestiv/bin/hostpair -n && "
             ": >/var/zt/cfg/zt_has.thl && rm -f /var/zt/IW/log/mc/QOR.MgmtClientRM/trace*"});
    ASSERT_EQ(prep.status, 0) << prep.out;
    // The managed-node work runs authenticated: authd with the unix mechanism.
    static bool authd = false;
    if (!authd) {
        const ertest::Run a = ertest::run(
            {"sh", "-c",
             "mkdir -p /var/zt/IW/soc /var/zt/IW/run && "
             "printf '1 unix 0x00000001 /usr/sbin/kestiv/lib/mpm/unixmech.so i\\n' >/var/zt/cfg/ztsec.cfg && "
             "setsid -f /usr/sbin/kestiv/bin/authd -b </dev/null >/tmp/authd.log 2>&1"});
        ASSERT_EQ(a.status, 0) << a.out;
        ASSERT_TRUE(ertest::eventually([] { return fs::exists("/var/zt/IW/soc/ztcas/server/.quarvelintodmasprek"); }))
            << sh("cat /tmp/authd.log");
        authd = true;
    }
    // The console's daemon finds the agent's key by the name its loopback address has
    // here ("localhost"); on two nodes the console stores it under the node's name.
    sec_host_token_t own = nullptr;
    ASSERT_EQ(sec_get_localhost_token(2, &own), 0);
    ASSERT_EQ(sec_store_host_token("localhost", own), 0);
    sec_release_host_token(&own);
    clearSlots();
    setenv("RESMOND_ARGS", "-r", 0);
    const ertest::Run up =
        ertest::run({ertest::kRmnode, "up", "QOR.ManagementServer", "QOR.ManagedNode", "QOR.AuditLog"});
    ASSERT_EQ(up.status, 0) << up.out;
}

// The product build: no firmware, the periodic check off for good, a refresh the same.
TEST(Console, TheProductFindsNoFirmware)
{
    prepareNode(false);
    ASSERT_GT(ertest::activePid("QOR.MgmtClientRM"), 0);
    const char *line = "machine does not support RTAS polling, shutting off future polling";
    ASSERT_TRUE(ertest::eventually([&] { return count(agentTrace(), line) == 1; })) << agentTrace();
    const ertest::Run r =
        ertest::dizcall({"class-action", "QOR.ManagementServer", "SetRTASPollingInterval", "sd:{i32:-1}"});
    EXPECT_EQ(ertest::first(r.out, "result"), "{i32:0}") << r.out;
    // Even with slot files there: the product never reads them.
    slot("H0", record(hostName()));
    check();
    EXPECT_EQ(count(agentTrace(), line), 2u);
    EXPECT_TRUE(consoles().empty());
    EXPECT_TRUE(calls("setACL").empty());
    ertest::run({ertest::kRmnode, "down"});
}

// A console of level 0: its class has no manage request, so it is enrolled by the key trade.
class Slots : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepareNode(true, 0); }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }
    void SetUp() override
    {
        control("");
        clearSlots();
    }
};

// Enrolment, "No change", withdrawal; no key text in the agent's trace.
TEST_F(Slots, ASlotEnrolsAndAnEmptiedOneWithdraws)
{
    ASSERT_GT(ertest::activePid("MgmtClientSlots"), 0);
    const std::string host = hostName();
    slot("H0", record(host));
    check();
    ASSERT_EQ(consoles().size(), 1u) << agentTrace();
    const std::vector<std::string> set = calls("setACL ");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_NE(set[0].find("signature=ok"), std::string::npos) << set[0];
    EXPECT_TRUE(trusted(host));
    EXPECT_TRUE(granted(host)) << aclText();
    ASSERT_EQ(calls("define QOR.ManagedNode").size(), 1u);
    EXPECT_NE(calls("define QOR.ManagedNode")[0].find(" LParID=000"), std::string::npos);
    const ertest::Run nodes = ertest::dizcall({"enumerate", "QOR.ManagedNode"});
    EXPECT_EQ(ertest::lines(nodes.out, "handle").size(), 1u) << nodes.out;

    // The same record again opens no session.
    const size_t queries = calls("query QOR.ManagedNode").size();
    check();
    EXPECT_EQ(calls("setACL ").size(), 1u);
    EXPECT_EQ(calls("query QOR.ManagedNode").size(), queries);
    EXPECT_NE(agentTrace().find("No change in RTAS string for management server [" + host + "], type [DKT]"),
              std::string::npos);

    // Emptied: the managed node goes, one clearACL, the key and the access go.
    slot("H0", "");
    check();
    EXPECT_TRUE(consoles().empty());
    EXPECT_EQ(calls("undefine QOR.ManagedNode").size(), 1u);
    const std::vector<std::string> clear = calls("clearACL ");
    ASSERT_EQ(clear.size(), 1u);
    EXPECT_NE(clear[0].find("signature=ok"), std::string::npos) << clear[0];
    EXPECT_FALSE(trusted(host));
    EXPECT_FALSE(granted(host)) << aclText();
    EXPECT_TRUE(ertest::lines(ertest::dizcall({"enumerate", "QOR.ManagedNode"}).out, "handle").empty());

    const std::string trace = agentTrace();
    EXPECT_NE(trace.find("DIZKey=xxxxxxxxxxxxxxxx"), std::string::npos);
    EXPECT_EQ(count(trace, kKey), 0u) << sh(std::string("/usr/sbin/kestiv/bin/traceview "
                                                        "/var/zt/IW/log/mc/QOR.MgmtClientRM/trace* | grep -i -B2 -A2 ") +
                                            kKey);
    EXPECT_EQ(sh(std::string("grep -c -i ") + kKey + " /var/zt/IW/log/mc/QOR.MgmtClientRM/trace* | "
                                                     "awk -F: '{s+=$NF} END {print s+0}'"),
              "0\n");
}

// A console resource whose record is not at hand (the agent was killed and started again
// with its slot emptied meanwhile; records are not stored) is withdrawn at the start's
// check without "clearACL", which needs the record's key: the managed node and the
// console's key still go.
TEST_F(Slots, WithoutItsRecordAConsoleIsWithdrawnWithoutClearACL)
{
    const std::string host = hostName();
    slot("H0", record(host));
    check();
    ASSERT_EQ(consoles().size(), 1u) << agentTrace();
    const size_t undefines = calls("undefine QOR.ManagedNode").size(), clears = calls("clearACL ").size();
    slot("H0", "");
    ASSERT_GT(ertest::killedAndRestarted("MgmtClientSlots"), 0);
    ASSERT_TRUE(ertest::eventually([&] { return calls("undefine QOR.ManagedNode").size() > undefines; }))
        << agentTrace();
    ASSERT_TRUE(ertest::eventually([] {
        const ertest::Run r = ertest::dizcall({"enumerate", "QOR.ManagementServer"});
        return ertest::first(r.out, "error") == "0" && ertest::lines(r.out, "handle").empty();
    })) << agentTrace();
    EXPECT_EQ(calls("undefine QOR.ManagedNode").size(), undefines + 1);
    EXPECT_EQ(calls("clearACL ").size(), clears);
    const std::string trace = agentTrace();
    EXPECT_NE(trace.find("We do not have the secret key, so we cannot call _clearACL()"), std::string::npos);
    EXPECT_NE(trace.find("removing public key for host [" + host + "]"), std::string::npos);
    EXPECT_FALSE(trusted(host));
    EXPECT_FALSE(granted(host)) << aclText();
}

// A failed enrolment stores nothing here; from the stored key on it is rolled back (a
// rollback that cannot reach the console stops, the console's key kept, as the class's does).
TEST_F(Slots, AFailedEnrolmentLeavesNothingStored)
{
    const std::string host = hostName();
    // The console already has two managed nodes of this node's name (the name the agent
    // gives: its canonical one).
    const std::string local = sh("hostname -f | tr -d '\\n'");
    ASSERT_FALSE(local.empty());
    const std::string twoNodes = "for i in 1 2; do /usr/lib/zt-test/dizcall define QOR.ManagedNode Hostname=str:" +
                                 local + " | grep -qx error=0 || exit 1; done";
    const std::string noNodes = "/usr/lib/zt-test/dizcall enumerate QOR.ManagedNode | sed -n 's/^handle=//p' | "
                                "while read -r h; do /usr/lib/zt-test/dizcall undefine \"$h\" >/dev/null; done";
    // The access file a symbolic link: the editor follows none.
    const std::string linkedAcl = "mv /var/zt/cfg/ztdiz.acls /run/acls.real && "
                                  "ln -s /run/acls.real /var/zt/cfg/ztdiz.acls";
    const std::string realAcl = "rm /var/zt/cfg/ztdiz.acls && mv /run/acls.real /var/zt/cfg/ztdiz.acls";
    // The console out of reach from the enrolment's fourth connection on (the agent's TCP
    // to it: the level, the key trade, the authenticated session, then the rollback's).
    const struct servent *diz = getservbyname("diz", "tcp");
    ASSERT_NE(diz, nullptr);
    const std::string rollbackCut =
        "nft add table inet o8 && nft add chain inet o8 out '{ type filter hook output priority 0; }' && "
        "nft add rule inet o8 out tcp dport " +
        std::to_string(ntohs(static_cast<uint16_t>(diz->s_port))) +
        " 'tcp flags & (syn|ack) == syn' numgen inc mod 1000 ge 3 reject with tcp reset";
    const struct {
        const char *ctl;
        std::string prepare, restore; // shell commands around the row, or none
        size_t defines;  // managed-node defines tried
        size_t clears;   // clearACL sent
        size_t stored;   // the console's key stored here
        size_t removed;  // and taken back
        const char *why; // the trace of the enrolment's result
        const char *traced; // another line of the agent's trace, or null
    } rows[] = {
        {"otherkey\n", "", "", 0, 0, 0, 0, "_VSKDefine() failed with return code 4", nullptr},
        {"two\n", "", "", 0, 0, 0, 0, "_VSKDefine() failed with return code 3", nullptr},
        {"refusenode\n", "", "", 3, 1, 1, 1, "_VSKDefine() failed with return code 7", nullptr},
        {"", twoNodes, noNodes, 0, 1, 1, 1, "_VSKDefine() failed with return code 7",
         "Returning -1, query returned more than 1 resource, response_count==2"},
        {"", linkedAcl, realAcl, 0, 1, 1, 1, "_VSKDefine() failed with return code 8",
         "error in updating ACL file - aborting"},
        // A rollback that cannot reach the console stops there: the console's key stays.
        {"refusenode\n", rollbackCut, "nft delete table inet o8", 3, 0, 1, 0, "_VSKDefine() failed with return code 8",
         "Rollback: unable to connect to DKT to rollback changes!"},
    };
    const std::string stores = "storing public key for host [" + host + "]";
    const std::string removes = "removing public key for host [" + host + "]";
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ctl + row.prepare);
        control(row.ctl);
        if (!row.prepare.empty()) {
            const ertest::Run prep = ertest::run({"sh", "-c", row.prepare});
            ASSERT_EQ(prep.status, 0) << prep.out;
        }
        const size_t sets = calls("setACL ").size(), defines = calls("define QOR.ManagedNode").size(),
                     clears = calls("clearACL ").size();
        const std::string before = agentTrace();
        slot("H0", record(host));
        check();
        EXPECT_EQ(calls("setACL ").size(), sets + 1);
        EXPECT_EQ(calls("define QOR.ManagedNode").size(), defines + row.defines);
        EXPECT_EQ(calls("clearACL ").size(), clears + row.clears);
        EXPECT_TRUE(consoles().empty());
        // The console shares this node's trusted host list (its setACL stores this node's
        // key under the node's name): what the agent stored is read from its trace.
        const std::string trace = agentTrace();
        EXPECT_EQ(count(trace, stores), count(before, stores) + row.stored);
        EXPECT_EQ(count(trace, removes), count(before, removes) + row.removed);
        if (row.stored) {
            EXPECT_EQ(trusted(host), row.removed == 0);
        }
        EXPECT_FALSE(granted(host)) << aclText();
        // This row's own lines: the trace holds the rows before it too.
        EXPECT_GT(count(trace, row.why), count(before, row.why));
        if (row.traced) {
            EXPECT_GT(count(trace, row.traced), count(before, row.traced));
        }
        if (!row.restore.empty()) {
            const ertest::Run back = ertest::run({"sh", "-c", row.restore});
            EXPECT_EQ(back.status, 0) << back.out;
        }
        slot("H0", "");
        check();
        sec_delete_host_token(host.c_str());
    }
    control("");
}

// Two slots naming one console give one resource and one audit record; a name beginning
// with LOCALHOST is skipped, and so is one that is not a host name.
TEST_F(Slots, ADuplicateIsAuditedAndTheLocalNameSkipped)
{
    const std::string host = hostName();
    const size_t sets = calls("setACL ").size();
    slot("H0", record(host));
    slot("H3", "other=1;" + record(host));
    slot("H5", record("LOCALHOST-x"));
    // A console name is held to host name characters, as a server's is.
    slot("H7", record("c 2"));
    slot("H8", record("c$(id)"));
    check();
    EXPECT_EQ(consoles().size(), 1u);
    EXPECT_EQ(calls("setACL ").size(), sets + 1);
    const std::string audit = sh("/usr/sbin/kestiv/bin/logquery -S AUDL 2>&1");
    EXPECT_EQ(count(audit, "2652-030 Duplicate hostname value " + host + " in RTAS information."), 1u) << audit;
    EXPECT_NE(agentTrace().find("but, [LOCALHOST-x] is not a valid name (local machine), so skipping it!"),
              std::string::npos);
    EXPECT_EQ(count(agentTrace(), "Parse error, skipping this slot info"), 2u);
    clearSlots();
    check();
    EXPECT_TRUE(consoles().empty());
}

// "SyncData" answers the system description and changes nothing.
TEST_F(Slots, SyncDataAnswersTheSystemDescription)
{
    const std::string host = hostName();
    slot("H0", record(host));
    check();
    const std::string handle = ertest::first(ertest::dizcall({"enumerate", "QOR.ManagementServer"}).out, "handle");
    ASSERT_FALSE(handle.empty());
    const std::string attrs = "Name,Hostname,ManagerType,LocalHostname,NodeIDs";
    const std::string before = ertest::dizcall({"query", "QOR.ManagementServer", "", attrs}).out;
    for (const char *input : {"sd:{u32:0;i32:3;str:x}", "sd:{u32:0;str:bad;str:y}"}) {
        SCOPED_TRACE(input);
        const ertest::Run r = ertest::dizcall({"action", "h:" + handle, "SyncData", input});
        EXPECT_EQ(ertest::first(r.out, "error"), "0") << r.out;
        const std::string result = ertest::first(r.out, "result");
        // Version 0, then the attribute ids 4, 5, 6, 7, 20 and 34 each before its value.
        EXPECT_EQ(result.rfind("{u32:0;u32:4;", 0), 0u) << result;
        EXPECT_NE(result.find(";u32:34;str:1.2.0.0}"), std::string::npos) << result;
    }
    EXPECT_EQ(ertest::dizcall({"query", "QOR.ManagementServer", "", attrs}).out, before);
    clearSlots();
    check();
}

// A console of level 1 (the class's installed definition): one signed manage request
// enrols it, no key trade; its answer is proven with the record's key.
class SlotsAtLevel1 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { prepareNode(true, 1); }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }
    void SetUp() override
    {
        control("");
        clearSlots();
    }
};

TEST_F(SlotsAtLevel1, TheSignedManageRequestEnrolsAndAnEmptiedSlotWithdraws)
{
    const std::string host = hostName();
    const std::vector<std::string> texts = {record(host), "other=1;" + record(host)};
    for (size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        slot("H0", texts[i]);
        check();
        ASSERT_EQ(consoles().size(), 1u) << agentTrace();
        const std::vector<std::string> asked = calls("RequestNodeManagement ");
        ASSERT_EQ(asked.size(), i + 1) << agentTrace();
        EXPECT_EQ(asked[i].rfind("RequestNodeManagement version=512 ", 0), 0u) << asked[i];
        EXPECT_NE(asked[i].find(" signature=ok"), std::string::npos) << asked[i];
        EXPECT_TRUE(granted(host)) << aclText();
    }
    EXPECT_NE(agentTrace().find("Management servers NodeID did not change"), std::string::npos);
    // The console is this node: the server id its answer gave is this node's own.
    const std::string q = ertest::dizcall({"query", "QOR.ManagementServer", "", "MgmtSvrNodeID,NodeIDs"}).out;
    std::string serverId = "<none>", nodeIds = "<none>";
    for (const std::string &a : ertest::lines(q, "attr")) {
        const size_t colon = a.find(':', a.find(':') + 1);
        if (a.rfind("MgmtSvrNodeID:", 0) == 0)
            serverId = a.substr(colon + 1);
        else if (a.rfind("NodeIDs:", 0) == 0)
            nodeIds = a.substr(colon + 1);
    }
    EXPECT_EQ(serverId, nodeIds) << q;
    EXPECT_NE(serverId, "0") << q;
    EXPECT_TRUE(calls("setACL ").empty());
    EXPECT_TRUE(calls("define QOR.ManagedNode").empty());

    // Emptied: the resource and its access entries go; the console is not asked.
    slot("H0", "");
    check();
    EXPECT_TRUE(consoles().empty());
    EXPECT_FALSE(granted(host)) << aclText();
    EXPECT_TRUE(calls("clearACL ").empty());
    EXPECT_TRUE(calls("undefine QOR.ManagedNode").empty());
    EXPECT_EQ(calls("RequestNodeManagement ").size(), texts.size());
}

// An answer signed with another key than the record's is refused: nothing is stored.
TEST_F(SlotsAtLevel1, AnAnswerUnderAnotherKeyIsRefused)
{
    const std::string host = hostName();
    control("otherkey\n");
    const size_t asked = calls("RequestNodeManagement ").size();
    slot("H0", record(host));
    check();
    EXPECT_EQ(calls("RequestNodeManagement ").size(), asked + 1);
    EXPECT_TRUE(consoles().empty());
    EXPECT_FALSE(granted(host)) << aclText();
    EXPECT_TRUE(calls("setACL ").empty());
    const std::string trace = agentTrace();
    EXPECT_NE(trace.find("possible secret key problem"), std::string::npos) << trace;
    EXPECT_NE(trace.find("DefineNode() failed with return code 4"), std::string::npos);
    control("");
}

// Last, with no DIZ daemon left (its node set-up changes the node's id): the class in this
// process (the product's slot reader). A count of another manager type or of no host asks
// the table nothing.
TEST(ConsoleClass, AQueryOfAnotherTypeAsksNothing)
{
    ASSERT_EQ(ertest::node_setup("/tmp/console_test.trace"), 0);
    // The class's trace component into a file of its own.
    const std::string trace = "/tmp/console_class.trc";
    fs::remove(trace);
    ASSERT_EQ(tr_set_filename_1(trace.c_str()), 0);
    static tr_category_description_t cats[2] = {{0, const_cast<char *>("Errors"), 255, 255},
                                                {1, const_cast<char *>("Info"), 1, 1}};
    static kestiv_base::CTraceComponent component("_CSD", cats, 2);
    component.getDetailArray()[0] = 255;
    component.getDetailArray()[1] = 1;
    rmsk::setTrace(&component);
    ASSERT_EQ(ertest::fresh_tree(), 0);
    nylagent::bindErrors();
    auto *rmcp = new nylagent::NYLAgentRMRmcp("QOR.MgmtClientRM", 1);
    cu_error_t *err = nullptr;
    auto *rccp = static_cast<nylagent::ManagementServerRccp *>(
        rmcp->createRCCP(const_cast<char *>("QOR.ManagementServer"), &err));
    ASSERT_NE(rccp, nullptr);
    // Its start's check found no firmware.
    EXPECT_EQ(rccp->pollingInterval(), 0);
    const struct {
        const char *host;
        int type;
        int count;
        bool asked;
    } rows[] = {{"c1", 2, -1, false}, {"c1", -1, -1, false}, {nullptr, 0, -1, false}, {"c1", 0, 0, true},
                {"c1", 1, 0, true}};
    for (const auto &row : rows) {
        SCOPED_TRACE(std::to_string(row.type) + (row.host ? row.host : "<null>"));
        tr_flush_1();
        const size_t before = count(sh("/usr/sbin/kestiv/bin/traceview " + trace), "found 0 resources");
        EXPECT_EQ(rccp->_getMSCount(row.host, row.type), row.count);
        tr_flush_1();
        const std::string after = sh("/usr/sbin/kestiv/bin/traceview " + trace);
        EXPECT_EQ(count(after, "found 0 resources"), before + (row.asked ? 1 : 0));
        if (!row.asked) {
            EXPECT_NE(after.find("invalid parameters passed : hostname=[" + std::string(row.host ? row.host : "<null>") +
                                 "], manager_type=" + std::to_string(row.type)),
                      std::string::npos)
                << after;
        }
    }
    std::map<std::string, zt_resource_handle_t> current;
    EXPECT_EQ(rccp->_getCurrentRCPs(current, "DKT"), 0);
    EXPECT_TRUE(current.empty());
    EXPECT_EQ(rccp->_forEachResource(nullptr, nullptr, nullptr, nullptr), -1);
    delete rmcp;
}

} // namespace
