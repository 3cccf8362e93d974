// The management server class under the DIZ daemon on a harnessed node (one node, its
// own network): a define's checks answered in order with the class's messages, nothing
// stored by a refused define, and the two class actions' inputs and answers; the manage
// request against the test server nodeauth_standin beside the agent (the node is its own
// management server, over TCP and unauthenticated, as a server on another node is asked).
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <cu_error.h>

#include "ACLFile.h"
#include "ManagementServerRccp.h"
#include "NYLAgentRMMessages.h"
#include "er_daemon_node.h"
#include "mcptable.h"

namespace {

class MgmtServer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unlink("/var/zt/IW/cfg/mc.cdb");
        unlink("/run/nodeauth.calls");
        unlink("/run/nodeauth.ctl");
        // The node is also its management server: the test server's definition, TCP, an
        // access list that lets an unauthenticated client ask it, this host's key pair and
        // an empty trusted host list.
        const ertest::Run prep = ertest::run(
            {"sh", "-c",
             "mkdir -p /usr/sbin/kestiv/cfg/rmdefs /var/zt/cfg && "
             "install -m 0644 /usr/lib/zt-test/cdb/nodeauth.mdef /usr/sbin/kestiv/cfg/rmdefs/QOR.DomainRM.mdef && "
             "printf 'QOR.NodeAuthenticate\n UNAUTHENT * rwa\n root@LOCALHOST * rwa\nDEFAULT\n root@LOCALHOST * "
             "rwa\n LOCALHOST * r\n' >/var/zt/cfg/ztdiz.acls && "
             "rm -f /var/zt/cfg/zt_has.qkf /var/zt/cfg/zt_has.pkf && /usr/sbin/kestiv/bin/hostpair -n && "
             ": >/var/zt/cfg/zt_has.thl"});
        ASSERT_EQ(prep.status, 0) << prep.out;
        setenv("RESMOND_ARGS", "-r", 0);
        // The audit log first: the class opens its audit environment when it starts.
        const ertest::Run up =
            ertest::run({ertest::kRmnode, "up", "QOR.AuditLog", "QOR.ManagementServer", "QOR.ManagedNode"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }

    static std::vector<std::string> handles()
    {
        return ertest::lines(ertest::dizcall({"enumerate", "QOR.ManagementServer"}).out, "handle");
    }
};

struct DefineRow {
    std::vector<std::string> attrs;
    const char *error; // decimal error number
    std::string message;
};

TEST_F(MgmtServer, ADefineIsCheckedInOrderAndStoresNothingWhenRefused)
{
    const std::string longName(256, 'a');
    const DefineRow rows[] = {
        {{"Hostname=str:node1", "ManagerType=str:nyl"}, "98304",
         "2652-006 \"nyl\" is not a valid value for attribute \"ManagerType\"."},
        {{"Hostname=str:node1", "ManagerType=str:DKT"}, "7",
         "2652-031 QOR.ManagementServer resources with ManagerType of DKT can only be created internally."},
        {{"Hostname=str:node 1", "ManagerType=str:NYL"}, "98304",
         "2652-006 \"node 1\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:a\"b", "ManagerType=str:NYL"}, "98304",
         "2652-006 \"a\"b\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:" + longName, "ManagerType=str:NYL"}, "98304",
         "2652-006 \"" + longName + "\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:", "ManagerType=str:NYL"}, "98304",
         "2652-006 \"\" is not a valid value for attribute \"Hostname\"."},
        {{"Hostname=str:node1", "ManagerType=str:NYL", "LocalHostname=str:my host"}, "98304",
         "2652-006 \"my host\" is not a valid value for attribute \"LocalHostname\"."},
        {{"Name=str:x", "Hostname=str:node1", "ManagerType=str:NYL"}, "65542",
         "2652-001 Attribute \"Name\" cannot be specified when defining a new resource."},
        {{"ManagerType=str:NYL"}, "98310",
         "2652-005 Attribute \"Hostname\" must be specified when defining a new resource."},
        {{"Hostname=str:node1"}, "98310",
         "2652-005 Attribute \"ManagerType\" must be specified when defining a new resource."},
        // A server whose name does not resolve is never asked, and nothing is granted.
        {{"Hostname=str:nosuchhost.invalid", "ManagerType=str:NYL"}, "3",
         "2652-008 Unable to establish session with DIZ system at host \"nosuchhost.invalid\"."},
    };
    for (const DefineRow &row : rows) {
        std::vector<std::string> args = {"define", "QOR.ManagementServer"};
        args.insert(args.end(), row.attrs.begin(), row.attrs.end());
        SCOPED_TRACE(row.attrs[0]);
        const ertest::Run r = ertest::dizcall(args);
        EXPECT_EQ(ertest::first(r.out, "error"), row.error) << r.out;
        EXPECT_EQ(ertest::first(r.out, "message"), row.message) << r.out;
    }
    EXPECT_TRUE(handles().empty());
}

// The set rule, in process: no resource can be stored while the manage request is not
// built, so the rule a resource's set applies after the common checks is called directly.
TEST(MgmtServerSetRule, OnlyAValidLocalHostnameMayBeSet)
{
    nylagent::bindErrors();
    struct Row {
        int id;
        const char *text;
        unsigned error; // 0: accepted
        const char *message;
    } rows[] = {
        {nylagent::MS_ATTR_HOSTNAME, "node2", 0x10005, "2652-022 Attribute \"Hostname\" cannot be changed.\n"},
        {nylagent::MS_ATTR_MANAGER_TYPE, "NYL", 0x10005, "2652-022 Attribute \"ManagerType\" cannot be changed.\n"},
        {nylagent::MS_ATTR_LOCAL_HOSTNAME, "node 2", 0x18000,
         "2652-006 \"node 2\" is not a valid value for attribute \"LocalHostname\".\n"},
        {nylagent::MS_ATTR_LOCAL_HOSTNAME, nullptr, 0x18000,
         "2652-006 \"\" is not a valid value for attribute \"LocalHostname\".\n"},
        {nylagent::MS_ATTR_LOCAL_HOSTNAME, "node-2.example_x", 0, nullptr},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text ? row.text : "(null)");
        rm_attribute_value_t v{};
        v.rm_attribute_id = row.id;
        v.rm_data_type = ZT_CHAR_PTR;
        v.rm_value.ptr_char = const_cast<char *>(row.text);
        cu_error_t *e = nylagent::msSetValueFault(v);
        if (!row.error) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(static_cast<unsigned>(e->cu_error_id), row.error);
        char *m = nullptr;
        cu_get_errmsg_1(e, &m);
        EXPECT_STREQ(m, row.message);
        cu_rel_errmsg_1(m);
        cu_rel_error_1(e);
    }
}

std::string aclText()
{
    std::ifstream in("/var/zt/cfg/ztdiz.acls");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The lines of one stanza (its header to the next header).
std::string stanza(const std::string &text, const std::string &name)
{
    const size_t at = text.find("\n" + name + "\n");
    if (at == std::string::npos)
        return "";
    size_t end = at + name.size() + 2;
    while (end < text.size() && !isalpha(static_cast<unsigned char>(text[end])))
        end = text.find('\n', end) == std::string::npos ? text.size() : text.find('\n', end) + 1;
    return text.substr(at + 1, end - at - 1);
}

TEST_F(MgmtServer, AServerIsGrantedAndLosesItsFourEntries)
{
    const zt_uint64_t id = 0x00000000000a0b0cULL;
    const char *kept = "keep@node9";
    StanzaEntry other[2];
    other[0].init("root@0x00000000000a0b0c", ACLFile::BOTH, ACLFile::READ_WRITE, "");
    other[1].init(kept, ACLFile::BOTH, ACLFile::READ, "");
    ACLFile acl;
    ASSERT_EQ(acl.AddOrUpdateEntries("OTHER", other, 2), 0);
    const std::vector<std::string> classes = {"QOR.ManagementServer", "DEFAULT"};
    ASSERT_EQ(nylagent::updateACLFileEntries("node1", 0, classes, &id), 0);
    const std::string granted = aclText();
    const char *lines[] = {
        "root@0x00000000000a0b0c\t* rw # grant root on node 0x00000000000a0b0c r/w access. Required for NYL to "
        "function - do not disable\n",
        "0x00000000000a0b0c\t* r  # grant root on node 0x00000000000a0b0c r/w access. Required for NYL to function - "
        "do not disable\n",
        "root@node1\t* rw # grant root on node1 r/w access. Required for NYL to function - do not disable\n",
        "node1\t* r  # everyone else on node1 has read-only access\n",
    };
    for (const std::string &c : classes) {
        const std::string s = stanza(granted, c);
        SCOPED_TRACE(c);
        size_t last = 0;
        for (const char *line : lines) {
            const size_t at = s.find(line);
            EXPECT_NE(at, std::string::npos) << line << "\n" << s;
            EXPECT_GE(at, last) << "out of order: " << line << "\n" << s;
            last = at == std::string::npos ? last : at;
        }
    }
    printf("granted:\n%s", stanza(granted, "DEFAULT").c_str());

    ASSERT_EQ(nylagent::updateACLFileEntries("node1", 1, classes, &id), 0);
    const std::string removed = aclText();
    for (const std::string &c : classes)
        for (const char *who : {"root@0x00000000000a0b0c\t", " 0x00000000000a0b0c\t", "root@node1\t", " node1\t"})
            EXPECT_EQ(stanza(removed, c).find(who), std::string::npos) << c << ": " << who << "\n" << removed;
    const std::string others = stanza(removed, "OTHER");
    EXPECT_EQ(others.find("root@0x00000000000a0b0c"), std::string::npos) << others;
    EXPECT_NE(others.find(kept), std::string::npos) << others;

    // A host that would forge a line or not fit the file's identities changes nothing.
    const std::string before = aclText();
    for (const std::string &bad : {std::string("a b"), std::string("x\n#"), std::string(124, 'h'), std::string()})
        EXPECT_EQ(nylagent::updateACLFileEntries(bad.c_str(), 0, classes, &id), 1) << bad;
    EXPECT_EQ(aclText(), before);
}

struct ActionRow {
    const char *input;
    const char *error;  // "0" for an answer
    const char *answer; // the answer's value, or the error's message
};

TEST_F(MgmtServer, ThePollingIntervalActionKeepsOrChangesTheInterval)
{
    // The firmware check at the class's start found no firmware: no periodic check.
    const ActionRow rows[] = {
        {"sd:{i32:600}", "0", "600"}, {"sd:{i32:600}", "0", "600"}, {"sd:{i32:3}", "0", "600"},
        {"sd:{i32:-1}", "0", "600"},  {"sd:{i32:0}", "0", "0"},     {"sd:{i32:-1}", "0", "0"},
        {"sd:{i32:5}", "0", "5"},     {"sd:{i32:0}", "0", "0"},
        {"sd:{i32:-2}", "98310", "2652-014 Invalid or missing parameters for action SetRTASPollingInterval"},
    };
    for (const ActionRow &row : rows) {
        SCOPED_TRACE(row.input);
        const ertest::Run r =
            ertest::dizcall({"class-action", "QOR.ManagementServer", "SetRTASPollingInterval", row.input});
        EXPECT_EQ(ertest::first(r.out, "error"), row.error) << r.out;
        if (std::string(row.error) == "0")
            EXPECT_EQ(ertest::first(r.out, "result"), std::string("{i32:") + row.answer + "}") << r.out;
        else
            EXPECT_EQ(ertest::first(r.out, "message"), row.answer) << r.out;
    }
}

TEST_F(MgmtServer, RefreshNodeInfoTakesAHostAndOperationZero)
{
    const ActionRow rows[] = {
        {"sd:{str:*;i32:0}", "0", "{i32:1}"},
        {"sd:{str:node1;i32:0}", "0", "{i32:1}"},
        {"sd:{str:*;i32:1}", "98310", "2652-014 Invalid or missing parameters for action RefreshNodeInfo"},
        {"sd:{str:;i32:0}", "98310", "2652-014 Invalid or missing parameters for action RefreshNodeInfo"},
    };
    for (const ActionRow &row : rows) {
        SCOPED_TRACE(row.input);
        const ertest::Run r = ertest::dizcall({"class-action", "QOR.ManagementServer", "RefreshNodeInfo", row.input});
        EXPECT_EQ(ertest::first(r.out, "error"), row.error) << r.out;
        EXPECT_EQ(ertest::first(r.out, std::string(row.error) == "0" ? "result" : "message"), row.answer) << r.out;
    }
}

// The management control point table as the DIZ daemon's library writes it (ditable's
// dump of /var/zt/cfg/ztdiz.mcptbl): the lines of node ID's entry.
std::string mcpEntry(const std::string &dump, const char *id)
{
    std::istringstream in(dump);
    std::string line, entry;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] != ' ' && line[0] != '\t')
            inside = line.find(id) != std::string::npos;
        if (inside)
            entry += line + "\n";
    }
    return entry;
}

// The table upkeep in process beside the node's DIZ daemon, over a list of stored servers:
// one whose name does not resolve gets no entry and the others' are written, this node
// itself none; a deletion takes one entry out and leaves the other.
TEST_F(MgmtServer, AServerWhoseNameDoesNotResolveGetsNoTableEntry)
{
    const zt_uint64_t self = 0x00000000000000e1ULL;
    const std::vector<nylagent::McpServer> servers = {
        {0xa1, "localhost", "mn1"},
        {0xa2, "nosuchhost.invalid", "mn2"},
        {0xa3, "127.0.0.2", "mn3"},
        {self, "127.0.0.3", "mn4"},
    };
    nylagent::McpTable table(
        [&](std::vector<nylagent::McpServer> &out) {
            out = servers;
            return true;
        },
        self, 0);
    EXPECT_EQ(table.rebuild(), 2);
    const ertest::Run dump = ertest::run({"/usr/lib/zt-test/ditable", "dump", "mcp"});
    ASSERT_NE(dump.out.find("rc=0"), std::string::npos) << dump.out;
    printf("table:\n%s", dump.out.c_str());
    struct Row {
        const char *id;
        const char *wanted; // null: no entry
    } rows[] = {
        {"0x00000000000000a1", "127.0.0.1"},
        {"0x00000000000000a2", nullptr},
        {"0x00000000000000a3", "127.0.0.2"},
        {"0x00000000000000e1", nullptr},
    };
    for (const Row &row : rows) {
        const std::string entry = mcpEntry(dump.out, row.id);
        if (!row.wanted) {
            EXPECT_EQ(entry, "") << row.id;
            continue;
        }
        EXPECT_NE(entry.find(row.wanted), std::string::npos) << row.id << "\n" << dump.out;
    }
    EXPECT_NE(mcpEntry(dump.out, "0x00000000000000a3").find("mn3"), std::string::npos) << dump.out;

    // A deletion due at once runs on the upkeep's thread.
    table.scheduleDelete(0xa1);
    std::string after;
    for (int i = 0; i < 300; ++i) {
        after = ertest::run({"/usr/lib/zt-test/ditable", "dump", "mcp"}).out;
        if (mcpEntry(after, "0x00000000000000a1").empty())
            break;
        usleep(100000);
    }
    EXPECT_EQ(mcpEntry(after, "0x00000000000000a1"), "") << after;
    EXPECT_NE(mcpEntry(after, "0x00000000000000a3"), "") << after;
}

// ---- the manage request against the test server ----

std::string localHostName()
{
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    return name;
}

// The canonical name of this host as a resolver gives it (the name the server is told).
std::string canonicalName(const std::string &name)
{
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *found = nullptr;
    std::string canonical;
    if (getaddrinfo(name.c_str(), nullptr, &hints, &found) == 0 && found && found->ai_canonname)
        canonical = found->ai_canonname;
    if (found)
        freeaddrinfo(found);
    return canonical;
}

// The key bytes of a host token as text (the form the test server logs).
std::string tokenText(sec_host_token_t token)
{
    char *text = nullptr, *method = nullptr;
    std::string out;
    if (token && sec_print_host_token(token, &text, &method) == 0 && text)
        out = text;
    free(text);
    free(method);
    return out;
}

std::string localKeyText()
{
    sec_host_token_t token = nullptr;
    if (sec_get_localhost_token(2, &token) != 0)
        return "";
    const std::string text = tokenText(token);
    sec_release_host_token(&token);
    return text;
}

std::string trustedKeyText(const std::string &host)
{
    sec_host_token_t token = nullptr;
    if (sec_get_host_token(host.c_str(), &token) != 0)
        return "";
    const std::string text = tokenText(token);
    sec_release_host_token(&token);
    return text;
}

// The test server's log of manage requests.
std::vector<std::string> manageCalls()
{
    std::ifstream in("/run/nodeauth.calls");
    std::vector<std::string> calls;
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("RequestNodeManagement ", 0) == 0)
            calls.push_back(line);
    return calls;
}

void control(const char *words)
{
    std::ofstream("/run/nodeauth.ctl", std::ios::trunc) << words;
}

// The "attr=NAME:TYPE:TEXT" values of a query's output by name.
std::string attrOf(const std::string &out, const std::string &name)
{
    for (const std::string &a : ertest::lines(out, "attr"))
        if (a.rfind(name + ":", 0) == 0) {
            const size_t colon = a.find(':', name.size() + 1);
            return colon == std::string::npos ? "" : a.substr(colon + 1);
        }
    return "<none>";
}

std::string hexId(const std::string &decimal)
{
    char id[32];
    snprintf(id, sizeof id, "0x%016llx", std::stoull(decimal));
    return id;
}

// The access entries a define grants the server host with node id: each in both stanzas.
std::vector<std::string> grantLines(const std::string &host, const std::string &id)
{
    return {"root@" + id + "\t* rw # grant root on node " + id + " r/w access. Required for NYL to function - do not "
                                                                "disable\n",
            id + "\t* r  # grant root on node " + id + " r/w access. Required for NYL to function - do not disable\n",
            "root@" + host + "\t* rw # grant root on " + host + " r/w access. Required for NYL to function - do not "
                                                                "disable\n",
            host + "\t* r  # everyone else on " + host + " has read-only access\n"};
}

TEST_F(MgmtServer, ADefineAsksTheServerStoresItsKeyAndGrantsIt)
{
    const std::string host = localHostName();
    const std::string local = canonicalName(host);
    ASSERT_FALSE(local.empty()) << host << " does not resolve on the harnessed node";
    control("");
    const size_t before = manageCalls().size();
    const ertest::Run d = ertest::dizcall({"define", "QOR.ManagementServer", "Hostname=str:" + host,
                                           "ManagerType=str:NYL"});
    ASSERT_EQ(ertest::first(d.out, "error"), "0") << d.out;
    const std::string handle = ertest::first(d.out, "handle");
    ASSERT_FALSE(handle.empty()) << d.out;

    const ertest::Run q = ertest::dizcall({"query", "QOR.ManagementServer", "",
                                           "Name,Hostname,LocalHostname,MgmtSvrNodeID,NodeIDs,Variety"});
    printf("stored:\n%s", q.out.c_str());
    EXPECT_EQ(attrOf(q.out, "Name"), host);
    EXPECT_EQ(attrOf(q.out, "LocalHostname"), local);
    EXPECT_EQ(attrOf(q.out, "Variety"), "1");
    // The node is its own server: the id the answer gave is its own.
    const std::string nodeIds = attrOf(q.out, "NodeIDs");
    EXPECT_EQ(attrOf(q.out, "MgmtSvrNodeID"), nodeIds);
    const std::string id = hexId(nodeIds);

    // One request, unsigned, carrying this node's name, id and public key and the system
    // description (6 + 12 elements).
    const std::vector<std::string> calls = manageCalls();
    ASSERT_EQ(calls.size(), before + 1);
    printf("call: %s\n", calls.back().c_str());
    const std::string key = localKeyText();
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(calls.back(), "RequestNodeManagement version=0 digest= host=" + local + " nodeid=" + id +
                                " mtms= key=" + key + " elements=18");
    // The server's key (here the node's own) in the trusted host list under its name.
    EXPECT_EQ(trustedKeyText(host), key);
    const std::string acl = aclText();
    for (const char *c : {"QOR.ManagementServer", "DEFAULT"})
        for (const std::string &line : grantLines(host, id))
            EXPECT_NE(stanza(acl, c).find(line), std::string::npos) << c << ": " << line << "\n" << acl;

    // A second define is refused before the server is asked; the fixed names cannot be
    // set; the same LocalHostname asks nobody.
    const ertest::Run again = ertest::dizcall({"define", "QOR.ManagementServer", "Hostname=str:" + host,
                                               "ManagerType=str:NYL"});
    EXPECT_EQ(ertest::first(again.out, "message"), "2652-007 Pre-existing ManagementServer resource found.")
        << again.out;
    const struct {
        std::string attr;
        const char *error;
        const char *message;
    } sets[] = {
        {"Hostname=str:other", "65541", "2652-022 Attribute \"Hostname\" cannot be changed."},
        {"ManagerType=str:DKT", "65541", "2652-022 Attribute \"ManagerType\" cannot be changed."},
        {"LocalHostname=str:" + local, "0", ""},
    };
    for (const auto &row : sets) {
        const ertest::Run r = ertest::dizcall({"set", "h:" + handle, row.attr});
        SCOPED_TRACE(row.attr);
        // The set's own record, then the attribute's.
        EXPECT_EQ(ertest::lines(r.out, "error").back(), row.error) << r.out;
        EXPECT_EQ(ertest::first(r.out, "message"), row.message) << r.out;
    }
    EXPECT_EQ(manageCalls().size(), before + 1);
    // A new LocalHostname is the server's to know: the exchange runs again under it.
    const ertest::Run renamed = ertest::dizcall({"set", "h:" + handle, "LocalHostname=str:mn-renamed"});
    EXPECT_EQ(ertest::lines(renamed.out, "error").back(), "0") << renamed.out;
    ASSERT_EQ(manageCalls().size(), before + 2);
    EXPECT_NE(manageCalls().back().find(" host=mn-renamed "), std::string::npos) << manageCalls().back();
    EXPECT_EQ(attrOf(ertest::dizcall({"query", "QOR.ManagementServer", "", "LocalHostname"}).out, "LocalHostname"),
              "mn-renamed");

    // RefreshNodeInfo repeats the exchange; a refusing server is reported and the action
    // still ends with 1.
    const struct {
        const char *ctl;
        std::string input;
        std::vector<std::string> errors;
    } refreshes[] = {
        {"", "sd:{str:*;i32:0}", {"0"}},
        {"", "sd:{str:" + host + ";i32:0}", {"0"}},
        {"refuse\n", "sd:{str:*;i32:0}", {"19"}},
    };
    size_t expected = before + 2;
    for (const auto &row : refreshes) {
        SCOPED_TRACE(row.input + " " + row.ctl);
        control(row.ctl);
        const ertest::Run r = ertest::dizcall({"class-action", "QOR.ManagementServer", "RefreshNodeInfo", row.input});
        EXPECT_EQ(ertest::lines(r.out, "error"), row.errors) << r.out;
        EXPECT_EQ(ertest::lines(r.out, "result").back(), "{i32:1}") << r.out;
        if (row.errors[0] != "0") {
            EXPECT_EQ(ertest::first(r.out, "message").rfind("2652-018 Error refreshing node information with " + host,
                                                            0),
                      0u)
                << r.out;
        }
        EXPECT_EQ(manageCalls().size(), ++expected);
    }
    control("");

    // The undefine takes the access back.
    const ertest::Run u = ertest::dizcall({"undefine", handle});
    EXPECT_EQ(ertest::first(u.out, "error"), "0") << u.out;
    const std::string after = aclText();
    for (const char *c : {"QOR.ManagementServer", "DEFAULT"})
        for (const std::string &line : grantLines(host, id))
            EXPECT_EQ(stanza(after, c).find(line), std::string::npos) << c << ": " << line << "\n" << after;
    // The node's own entries stay.
    EXPECT_NE(stanza(after, "DEFAULT").find("root@LOCALHOST"), std::string::npos) << after;
    EXPECT_TRUE(handles().empty());
}

// A server that misbehaves leaves nothing stored: two structured data in its answer, or
// a refusal, fail the define with the class's messages.
TEST_F(MgmtServer, AServerThatAnswersBadlyLeavesNothingStored)
{
    const std::string host = localHostName();
    const struct {
        const char *ctl;
        const char *error;
        std::string message;
    } rows[] = {
        {"two\n", "7",
         "2652-025 Error during define of QOR.ManagementServer resource for management server at " + host +
             ". See trace file for details."},
        {"refuse\n", "8", "2652-010 Error in invoking action on management server " + host},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.ctl);
        control(row.ctl);
        const size_t before = manageCalls().size();
        const ertest::Run d = ertest::dizcall({"define", "QOR.ManagementServer", "Hostname=str:" + host,
                                               "ManagerType=str:NYL"});
        EXPECT_EQ(ertest::first(d.out, "error"), row.error) << d.out;
        EXPECT_EQ(ertest::first(d.out, "message").rfind(row.message, 0), 0u) << d.out;
        EXPECT_EQ(manageCalls().size(), before + 1);
        EXPECT_TRUE(handles().empty());
    }
    control("");
}

// The records of the audit log that hold text.
size_t auditRecords(const std::string &text)
{
    const std::string out = ertest::run({"sh", "-c", "/usr/sbin/kestiv/bin/logquery -S AUDL 2>&1"}).out;
    size_t n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
        ++n;
    return n;
}

// The node defined as its own "NYL" server: the handle, empty when refused.
std::string defineOwnServer(const std::string &host)
{
    control("");
    const ertest::Run d = ertest::dizcall({"define", "QOR.ManagementServer", "Hostname=str:" + host,
                                           "ManagerType=str:NYL"});
    EXPECT_EQ(ertest::first(d.out, "error"), "0") << d.out;
    return ertest::first(d.out, "handle");
}

// The class's audit records, read back from the audit log: a host key that cannot be read
// fails a define and a LocalHostname set with 2652-013, each also recorded once.
TEST_F(MgmtServer, AMissingHostKeyIsAnsweredAndAudited)
{
    const std::string host = localHostName();
    const std::string handle = defineOwnServer(host);
    ASSERT_FALSE(handle.empty());
    const char *pkf = "/var/zt/cfg/zt_has.pkf";
    const std::string aside = std::string(pkf) + ".aside";
    ASSERT_EQ(rename(pkf, aside.c_str()), 0);
    const std::string text = "2652-013 Error retrieving public key of local host.";
    auto records = [&text] { return auditRecords(text); };
    const size_t before = records();
    const struct {
        const char *what;
        std::vector<std::string> call;
    } rows[] = {
        // The server is stored already: a second define is refused before it is asked, so
        // the set asks it and the undefined server is defined again below.
        {"set", {"set", "h:" + handle, "LocalHostname=str:mn-nokey"}},
        {"define", {"undefine", handle}},
    };
    size_t expected = before;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        ertest::Run r = ertest::dizcall(row.call);
        if (std::string(row.what) == "define") {
            ASSERT_EQ(ertest::first(r.out, "error"), "0") << r.out;
            r = ertest::dizcall({"define", "QOR.ManagementServer", "Hostname=str:" + host, "ManagerType=str:NYL"});
        }
        EXPECT_EQ(ertest::lines(r.out, "error").back(), "18") << r.out;
        EXPECT_NE(r.out.find(text), std::string::npos) << r.out;
        ++expected;
        EXPECT_TRUE(ertest::eventually([&] { return records() == expected; })) << records() << " records";
    }
    ASSERT_EQ(rename(aside.c_str(), pkf), 0);
    EXPECT_TRUE(handles().empty());
}

// A server the agent cannot reach once it has forgotten the server's level (it was killed
// and started again): a LocalHostname set is refused and the undefine goes on, each with
// one record of 2652-027 naming the server.
TEST_F(MgmtServer, AnUnreachableServerIsAudited)
{
    const std::string host = localHostName();
    const std::string handle = defineOwnServer(host);
    ASSERT_FALSE(handle.empty());
    ASSERT_GT(ertest::killedAndRestarted("QOR.MgmtClientRM"), 0);
    const struct servent *diz = getservbyname("diz", "tcp");
    ASSERT_NE(diz, nullptr);
    const std::string port = std::to_string(ntohs(static_cast<uint16_t>(diz->s_port)));
    // The agent asks its server over TCP; the test's own calls go through the local socket.
    const ertest::Run cut = ertest::run(
        {"sh", "-c",
         "nft add table inet a164 && nft add chain inet a164 out '{ type filter hook output priority 0; }' && "
         "nft add rule inet a164 out tcp dport " + port + " reject with tcp reset"});
    ASSERT_EQ(cut.status, 0) << cut.out;
    const std::string text = "2652-027 Unable to determine NYL code level of management server at " + host + ".";
    auto records = [&text] { return auditRecords(text); };
    const struct {
        std::vector<std::string> call;
        const char *error; // the last error of the answer
        bool answered;     // the message in the answer too
    } rows[] = {
        {{"set", "h:" + handle, "LocalHostname=str:mn-unreached"}, "4", true},
        {{"undefine", handle}, "0", false},
    };
    size_t expected = records();
    for (const auto &row : rows) {
        SCOPED_TRACE(row.call[0]);
        const ertest::Run r = ertest::dizcall(row.call);
        EXPECT_EQ(ertest::lines(r.out, "error").back(), row.error) << r.out;
        EXPECT_EQ(r.out.find(text) != std::string::npos, row.answered) << r.out;
        ++expected;
        EXPECT_TRUE(ertest::eventually([&] { return records() == expected; })) << records() << " records";
    }
    ertest::run({"nft", "delete", "table", "inet", "a164"});
    EXPECT_TRUE(handles().empty());
}

// A "NYL" server whose class has no manage request (code level 0: the test stage's
// definition in place of the installed one, the daemons started again so that both learn
// it): a LocalHostname set is refused with 2652-028 and the undefine goes on with
// 2652-026, each with one record.
TEST_F(MgmtServer, ALevelZeroServerIsAudited)
{
    const std::string host = localHostName();
    const std::string handle = defineOwnServer(host);
    ASSERT_FALSE(handle.empty());
    const std::string cdef = "/usr/sbin/kestiv/cfg/rmdefs/QOR.NodeAuthenticate.cdef";
    auto restart = [](const std::string &classDef) {
        ertest::run({ertest::kRmnode, "down"});
        const ertest::Run swap = ertest::run({"sh", "-c", "install -m 0644 " + classDef + " /run/cdef.next && mv /run/cdef.next "
                                              "/usr/sbin/kestiv/cfg/rmdefs/QOR.NodeAuthenticate.cdef && "
                                              "rm -f /var/zt/IW/cfg/mc.cdb"});
        ASSERT_EQ(swap.status, 0) << swap.out;
        const ertest::Run up =
            ertest::run({ertest::kRmnode, "up", "QOR.AuditLog", "QOR.ManagementServer", "QOR.ManagedNode"});
        ASSERT_EQ(up.status, 0) << up.out;
    };
    ASSERT_EQ(ertest::run({"cp", cdef, "/run/NodeAuthenticate.level1.cdef"}).status, 0);
    restart("/usr/lib/zt-test/cdb/level0/QOR.NodeAuthenticate.cdef");
    const struct {
        std::vector<std::string> call;
        const char *error; // the last error of the answer
        std::string text;  // of the record, and of the answer when refused
        bool answered;
    } rows[] = {
        {{"set", "h:" + handle, "LocalHostname=str:mn-level0"}, "4",
         "2652-028 Setting of attribute LocalHostname not supported with management server at " + host +
             ". Check code level of management server.",
         true},
        {{"undefine", handle}, "0", "2652-026 Code level of NYL management server at " + host + " not supported.",
         false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.call[0]);
        const size_t before = auditRecords(row.text);
        const ertest::Run r = ertest::dizcall(row.call);
        EXPECT_EQ(ertest::lines(r.out, "error").back(), row.error) << r.out;
        EXPECT_EQ(r.out.find(row.text) != std::string::npos, row.answered) << r.out;
        EXPECT_TRUE(ertest::eventually([&] { return auditRecords(row.text) == before + 1; }, 20000))
            << auditRecords(row.text) << " records";
    }
    EXPECT_TRUE(handles().empty());
    restart("/run/NodeAuthenticate.level1.cdef");
}

} // namespace
