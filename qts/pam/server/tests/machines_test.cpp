// The machines-list reader, one table of lists: each is read at start-up in a child
// process with its own logs, and the result, the messages of the logs and what the
// reading stored are compared with what the list says, worked out by hand. Then the
// edges of the file itself: line lengths, the header, where the file is found.
#include <gtest/gtest.h>

#include <tpsv_client.h>
#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_refresh_config.h>
#include <tpsv_state.h>
#include <tpsv_security.h>
#include <tpsv_tunable.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "doubles.h"
#include "tpsv_sec_fixture.h"
#include "tpsv_test_util.h"

using tpsvtest::in_child;
using tpsvtest::read_file;
using tpsvtest::TempDir;
using tpsvtest::write_file;

namespace {

// The summary must show these two numbers again as "inst=7 id=1234/1234". A list passed without
// this header needs its own two lines or an instance file, else the reading ends with 1.
const std::string kHeader = "*InstanceNumber=7\n*configId=1234\n";

// What a reading stored, as text: one line per value the checks look at.
std::string summary()
{
    // Runs in the child, where the reader's globals live. The text is the only way their values
    // reach the parent, so a value missing here cannot be checked by any test that uses the
    // summary.
    std::ostringstream o;
    o << "inst=" << newInstance << " id=" << machinesId << "/" << machinesIdTmp << " nets=" << defined_offsets
      << " max_node=" << max_node << " realm=" << tsRealm << " env=" << tsEnvironment
      << " security=" << machines_security_on << " migrate=" << is_migration_refresh << "\n";
    // Field order matters, because the expected strings give the values by position: "2 4 -1 -1 0
    // 0 -1" is frequency 2, sensitivity 4, priority and log length unset, no pinning, no IPAT, no
    // version. Unset is -1 for all but pinRequest and enable_ipat, where it is 0.
    const ts_tunables &t = new_ts_tunables;
    o << "tunables " << t.frequency << " " << t.sensitivity << " " << t.fixed_priority << " " << t.log_length << " "
      << t.pinRequest << " " << t.enable_ipat << " " << t.mirva_version << "\n";
    for (int n = 0; n < TPSV_MAX_OFFSETS; ++n) {
        // A slot is skipped only when it has neither a name nor adapters, so adapters stored under
        // an unnamed network would still show up in the text.
        if (new_netname[n][0] == '\0' && entries_in_one_offset(new_configuration, n) == 0)
            continue;
        o << "net" << n << " " << new_netname[n] << " type=" << new_nettype[n] << " para=" << new_netparameters[n]
          << " path=" << new_nim_pathname[n] << " route=" << new_net_src_routing_enabled[n]
          << " freq=" << t.per_offset_frequency[n] << " sens=" << t.per_offset_sensitivity[n] << "\n";
        int c = 0;
        for (adapter_config_t *r = get_first_adapter_config_t(new_configuration, n, c); r;
             r = get_next_adapter_config_t(new_configuration, n, c)) {
            char a[16];
            inet_ntop(AF_INET, &r->addr, a, sizeof a);
            o << "  " << r->node_number << " " << r->type << " " << a << " " << r->name << " [" << r->devName << "]\n";
        }
        const GSid_array &svc = new_service_list[n];
        // last_id is the index of the last entry, not a count, hence the <=. With no service
        // addresses it is -1 and the loop does not run.
        for (int i = 0; i <= svc.last_id; ++i) {
            char a[16];
            inet_ntop(AF_INET, &svc.id[i].address, a, sizeof a);
            o << "  service " << a << " node " << static_cast<int>(svc.id[i].instance) << "\n";
        }
    }
    // The newline after the numbers lets a check be exact: "nodes 1\n" matches only when node 1 is
    // alone, while "nodes 1" would also match "nodes 1 2 3". An empty bitmap gives "nodes\n".
    o << "nodes";
    for (int n = first_node_in_bitmap(refresh_nodes_map); n < TPSV_MAX_NODES; n = next_node_in_bitmap(refresh_nodes_map, n))
        o << " " << n;
    o << "\n";
    auto &c = tpsv_doubles::calls();
    for (const auto &e : c.nim_adapters_new)
        o << "nim " << e[0] << "|" << e[1] << "|" << e[2] << "\n";
    for (const auto &e : c.nim_local_new)
        o << "local " << e[0] << "|" << e[1] << "\n";
    // Of the recorded calls only those starting with "secStatus" are shown here; incorporated()
    // prints the whole list of events.
    for (const std::string &r : c.events)
        if (r.rfind("secStatus", 0) == 0)
            o << r << "\n";
    return o.str();
}

// What the parent gets back from one child. In the tests below rc is 0 for an accepted list, 3 for
// a list with errors in it, 1 when the file or its header lines cannot be used, and 255 when the
// security state ends the process. It stays -1 only until the child's status is filled in.
struct Reading {
    int rc = -1;
    std::string service, user, stored;
    // Looks in the service log only. Checks on the administrators' log search user directly.
    bool logged(const std::string &text) const { return service.find(text) != std::string::npos; }
    int count(const std::string &text) const
    {
        int n = 0;
        // The search resumes one character after each hit, so overlapping matches count too. An
        // empty text would match at every position, so callers must not pass one.
        for (size_t at = service.find(text); at != std::string::npos; at = service.find(text, at + 1))
            ++n;
        return n;
    }
};

// Reads list (written to a file of its own) at start-up as node me; env is a list of
// "NAME=value" set first ("HB_MACHINES_LIST" points at the list unless env names it).
// after, when given, runs once the reading succeeded and gives what is stored instead.
Reading read_list(const std::string &list, int me = 1, std::vector<std::string> env = {},
                  const std::function<std::string()> &after = nullptr)
{
    // Two directories, because every file found in logs is later taken for a log; the list, the
    // key and the stored text must therefore stay out of it.
    TempDir logs, files;
    const std::string path = files.path + "/machines.lst";
    write_file(path, list);
    const std::string stored = files.path + "/stored";
    bool named = false;
    // Naming HB_RUNDIR also suppresses the default, since that variable is another way to say
    // where the list is. HB_MACHINES_INST does not count: with it alone, the list written here is
    // still the one read.
    for (const std::string &e : env)
        named = named || e.rfind("HB_MACHINES_LIST=", 0) == 0 || e.rfind("HB_RUNDIR=", 0) == 0;
    if (!named)
        env.push_back("HB_MACHINES_LIST=" + path);
    // A list that turns security on needs a key to take into use.
    const std::string key = files.path + "/key";
    EXPECT_TRUE(tpsvtest::write_keys(key, {tpsvtest::aes_key(3)}));
    // The key path goes in front so that an HB_ZTKF_PATH given by the caller, set later in the
    // loop, replaces it.
    env.insert(env.begin(), "HB_ZTKF_PATH=" + key);
    Reading r;
    // Everything inside changes only the child's environment and globals, so each reading begins
    // from the state the test process has. Results come back by the exit status, the stored file
    // and the logs.
    r.rc = in_child([&] {
        for (const std::string &e : env) {
            // The split is at the first "=", so a value may itself contain "=". An entry must have
            // one: without it the whole string would become both name and value.
            const size_t eq = e.find('=');
            setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        // Set after the caller's variables, so these cannot move the logs elsewhere, and before
        // log_open, which needs the directory.
        setenv("HB_LOGDIR", logs.path.c_str(), 1);
        log_open("tpsv", 0, "", "C");
        my_node_number = static_cast<uint16_t>(me);
        // The start-up state and the node number are in place before the list is read, the order
        // that UnlinkedOnceOpen follows as well.
        initialize_refresh_startup();
        const int rc = read_machines(0);
        // When the reading fails, after is not run and the plain summary is written instead. A
        // test that passes after should therefore check rc before it judges the stored text.
        write_file(stored, rc == 0 && after ? after() : summary());
        return rc;
    });
    // Files whose names end in ".C" go to user and all others to service, joined in the order
    // files() gives them, so a text check does not depend on which file held the message.
    for (const std::string &f : logs.files()) {
        const std::string text = read_file(logs.path + "/" + f);
        (f.size() > 2 && f.compare(f.size() - 2, 2, ".C") == 0 ? r.user : r.service) += text;
    }
    r.stored = read_file(stored);
    return r;
}

// ---- one table of lists ---------------------------------------------------------------

struct Case {
    // Shown by SCOPED_TRACE when a check fails, so it should tell one case from the others.
    const char *why;
    std::string body; // after the header
    // Errors do not always mean 3: bad tunables, a repeated pin keyword or an unknown realm are
    // logged and the list is still accepted with 0.
    int rc;
    std::vector<std::string> logged;     // texts the service log must hold
    std::vector<std::string> stored;     // lines the summary must hold
    std::vector<std::string> not_logged; // texts it must not
};

// Node 1 is on both networks, nodes 2 and 3 on one each, which gives nets=2, max_node=3 and nodes
// 1 2 3. The text ends inside the section of ring_b, so an adapter line appended to it belongs to
// ring_b, and global keywords are put in front of it.
const std::string kTwoNets = "Network Name ring_a\n"
                             "Network Type ip\n"
                             "1 en0 10.0.0.1\n"
                             "2 en0 10.0.0.2\n"
                             "Network Name ring_b\n"
                             "1 en1 10.0.1.1\n"
                             "3 en1 10.0.1.3\n";

// Expected texts are matched as substrings, so a stored entry may be just the start or a part of a
// summary line.
std::vector<Case> cases()
{
    return {
        {"two networks, everything stored in list order",
         "TS_Frequency=2\nTS_Sensitivity=4\n" + kTwoNets,
         0,
         {"Network ring_a.", "Node 3 adapter 1 Interface en1 Address 10.0.1.3.",
          "Adapter[1] Name = 10.0.1.1, Address = 10.0.1.1."},
         {"inst=7 id=1234/1234 nets=2 max_node=3 realm=0 env=0 security=0 migrate=0",
          "tunables 2 4 -1 -1 0 0 -1", "net0 ring_a type=ip para= path= route=1 freq=-1 sens=-1",
          "  1 en0 10.0.0.1 10.0.0.1 []", "  2 en0 10.0.0.2 10.0.0.2 []", "net1 ring_b type= para= path= route=1",
          "  3 en1 10.0.1.3 10.0.1.3 []", "nodes 1 2 3", "secStatus 0 0"},
         {"2523-"}},
        {"one address on two networks", "Network Name a\n1 en0 10.0.0.1\nNetwork Name b\n2 en1 10.0.0.1\n", 3,
         {"2523-057 IP address duplicated: node 1 address 10.0.0.1."},
         {"  2 en1 10.0.0.1 10.0.0.1 []"}, // still stored
         {}},
        {"the same node twice on a network", "Network Name a\n1 en0 10.0.0.1\n1 en0 10.0.0.9\n", 3,
         {"2523-055 Node number duplicated: 1 en0 10.0.0.9."}, {}, {}},
        {"the same node on two networks is fine", "Network Name a\n1 en0 10.0.0.1\nNetwork Name b\n1 en1 10.0.1.1\n", 0,
         {}, {"nodes 1"}, {"2523-"}},
        {"a network name twice", "Network Name a\n1 en0 10.0.0.1\nNetwork Name a\n2 en0 10.0.1.2\n", 3,
         {"2523-250 Duplicated network name in machines.lst: a."}, {}, {}},
        {"node 2049", "Network Name a\n2049 en0 10.0.0.1\n", 3,
         {"2523-263 Error in parsing a line in machines.lst file: 2049 en0 10.0.0.1."}, {"nodes\n"}, {}},
        {"node 2048 is the last", "Network Name a\n2048 en0 10.0.0.1\n", 0, {}, {"nodes 2048"}, {}},
        {"a node that is no number", "Network Name a\nx1 en0 10.0.0.1\n", 3, {"2523-263"}, {}, {}},
        {"fewer than three fields", "Network Name a\n1 en0\n", 3, {"2523-263 Error in parsing a line in machines.lst file: 1 en0."},
         {}, {}},
        {"an interface name of 8 characters", "Network Name a\n1 abcdefgh 10.0.0.1\n", 3, {"2523-263"}, {}, {}},
        {"an interface name of 7 characters", "Network Name a\n1 abcdefg 10.0.0.1 tty12345678901\n", 0, {},
         {"  1 abcdefg 10.0.0.1 10.0.0.1 [tty12345678901]"}, {}},
        {"a device name of 15 characters", "Network Name a\n1 en0 10.0.0.1 tty123456789012\n", 3, {"2523-263"}, {}, {}},
        {"a network name of 48 characters", "Network Name " + std::string(48, 'n') + "\n", 3, {"2523-263"}, {}, {}},
        {"a network type of 16 characters", "Network Name a\nNetwork Type " + std::string(16, 't') + "\n", 3,
         {"2523-263"}, {}, {}},
        {"a network section without a name", "Network Name\n1 en0 10.0.0.1\n", 3, {"2523-263"}, {}, {}},
        {"an adapter marked absent", "Network Name a\n1 en0 10.0.0.1\n2 en0 -\n3 en0 .\n4 en0 *\n", 0, {},
         {"nodes 1\n"}, {}},
        {"a host name is resolved", "Network Name a\n1 en0 localhost\n", 0, {}, {"  1 en0 127.0.0.1 localhost []"}, {}},
        {"an address that neither converts nor resolves", "Network Name a\n1 en0 no-such-host.invalid\n", 3,
         {"2523-056 Gethostbyname no-such-host.invalid Failed",
          "2523-058 Ignoring Adapter no-such-host.invalid at offset 0 on node 1."},
         {}, {}},
        {"only comments: no nodes", "* a comment\n\n*! an unknown keyword\n", 0,
         {"2523-060 Configuration error - no nodes defined."}, {"inst=7 id=1234/1234 nets=0 max_node=-1"}, {}},
        {"bad tunables are reported and left unset",
         "TS_Frequency=2 \nTS_Sensitivity=0\nTS_LogLength=x\nTS_FixedPriority=81\n" + kTwoNets, 0,
         {"2523-122 TS_Frequency=2 : Not a valid value", "2523-123 TS_Sensitivity=0: Not a valid value",
          "2523-125 TS_LogLength=x: Not a valid value",
          "2523-124 TS_FixedPriority=81 does not specify a valid value for TS_FixedPriority. Valid values are "
          "between 1 and 80. Default fixed priority 30 used."},
         {"tunables -1 -1 30 -1 0 0 -1"}, {}},
        {"blanks before a value are fine", "TS_Frequency=  3\nTS_FixedPriority=80\nTS_LogLength=9000\n" + kTwoNets, 0,
         {}, {"tunables 3 -1 80 9000 0 0 -1"}, {"2523-"}},
        {"per-network tunables go to the network of their section",
         "*!TS_Frequency=5\nNetwork Name a\n1 en0 10.0.0.1\n*!TS_Sensitivity=6\nNetwork Name b\n*!TS_Frequency=2\n", 0,
         {}, {"net0 a type= para= path= route=1 freq=5 sens=6", "net1 b type= para= path= route=1 freq=2 sens=-1"}, {}},
        {"pin keywords, one twice", "*!TS_PinText\n*!TS_PinStack\n*!TS_PinText\n" + kTwoNets, 0,
         {"2523-264 Duplicated keyword in machines.lst file: *!TS_PinText."}, {"tunables -1 -1 -1 -1 5 0 -1"}, {}},
        {"realm, environment and the other switches",
         "*!TS_realm=CLUSTER\n*!TS_environment=PELMORAN\n*!TS_EnableIPAT\n*!TS_MigrateToTamrix\n"
         "*!TS_MIRVA_version=3\n" + kTwoNets,
         0, {}, {"realm=2 env=1 security=0 migrate=1", "tunables -1 -1 -1 -1 0 1 3"}, {}},
        {"an unknown realm keeps the realm", "*!TS_realm=MIRVA\n*!TS_realm=ELSEWHERE\n" + kTwoNets, 0,
         {"ELSEWHERE is an Unknown Realm, should be either WOLQ, MIRVA or Clusters, defaulting to WOLQ"}, {"realm=1"},
         {}},
        {"security on", "*!TpSvSeCStatus=on\n" + kTwoNets, 0, {}, {"security=1", "secStatus 0 1"}, {}},
        {"an unknown security word leaves it as it was", "*!TpSvSeCStatus=on\n*!TpSvSeCStatus=maybe\n" + kTwoNets, 0,
         {"maybe is an Unknown Security Status"}, {"security=1"}, {}},
        {"module settings of a network and module definitions",
         "Network Name a\n*!NIM_parameters=-l 3\n*!NIM_pathname=/usr/lib/zt-test/nimstub\n*!NIM_Src_Routing=0\n"
         "1 en0 10.0.0.1\nNetwork Name b\n*!NIM_Src_Routing=1\n*!NIM_adapter_name=fast\n"
         "*!NIM_adapter_pathname=/bin/fast\n*!NIM_adapter_parameters=-x\n*!Local_adapter en1 fast\n",
         0, {}, {"net0 a type= para=-l 3 path=/usr/lib/zt-test/nimstub route=0", "net1 b type= para= path= route=1",
                 "nim fast|/bin/fast|-x", "local en1|fast"}, {}},
        {"service addresses and their nodes",
         "Network Name a\n1 en0 10.0.0.1\n*!Node of Service Address=4\n*!Service Address=10.0.0.50\n"
         "*!Node of Service Address=2\n*!Service Address=10.0.0.51\n*!Service Address=ten\n"
         "*!Node of Service Address=-2\n",
         0, {"2523-263 Error in parsing a line in machines.lst file: *!Node of Service Address=-2."},
         {"  service 10.0.0.50 node 2", "  service 10.0.0.51 node 0"}, {}},
    };
}

// Each list gets its own child and directories, so no case can influence the next, and the EXPECT
// checks let the table run to its end after a failure.
TEST(MachinesList, OneTableOfLists)
{
    for (const Case &c : cases()) {
        SCOPED_TRACE(c.why);
        const Reading r = read_list(kHeader + c.body);
        EXPECT_EQ(r.rc, c.rc);
        for (const std::string &t : c.logged)
            EXPECT_TRUE(r.logged(t)) << "missing \"" << t << "\" in\n" << r.service;
        for (const std::string &t : c.not_logged)
            EXPECT_FALSE(r.logged(t)) << "unexpected \"" << t << "\" in\n" << r.service;
        for (const std::string &s : c.stored)
            EXPECT_NE(r.stored.find(s), std::string::npos) << "missing \"" << s << "\" in\n" << r.stored;
        // Error messages reach the administrators' log too.
        if (c.rc == 3) {
            // Only lists refused with 3 are held to this; cases that log a message and still
            // return 0 are not checked against the user log.
            EXPECT_NE(r.user.find("2523-"), std::string::npos) << r.user;
        }
    }
}

// ---- the file itself ------------------------------------------------------------------

TEST(MachinesList, LinesEndWithinEightyCharacters)
{
    // Both lines are comments, which the reader otherwise ignores, so length alone decides. With
    // the newline this one is 80 characters and the next is 81.
    const std::string fits = "* " + std::string(77, 'c') + "\n"; // 79 characters and the newline
    const std::string over = "* " + std::string(78, 'c') + "\n"; // 80 characters
    Reading r = read_list(kHeader + kTwoNets + fits);
    EXPECT_EQ(r.rc, 0) << r.service;
    // The overlong comment is enough to refuse the list, and the message quotes it between bars
    // without its newline.
    r = read_list(kHeader + kTwoNets + over);
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(r.logged("Configuration line too long: \n|* " + std::string(78, 'c') + "|."));
    // The line after an overlong one is read as usual.
    r = read_list(kHeader + over + kTwoNets + "3 en1 10.0.1.3\n");
    // The overlong line already causes the 3, so the status proves nothing here. The evidence is
    // the duplicate message: node 3 can only be reported twice on ring_b if the lines after the
    // overlong one were read.
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(r.logged("2523-055")) << r.service;
    // A last line without its newline counts as too long.
    r = read_list(kHeader + kTwoNets + "4 en1 10.0.1.4");
    // Node 4 and its address are new on ring_b, so the line would be valid with a newline; the
    // missing newline is the only reason for the 3.
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(r.logged("Configuration line too long: \n|4 en1 10.0.1.4|."));
}

// A network too many is a warning, not an error: the first sixteen stay in use and nothing after
// the seventeenth name is looked at.
TEST(MachinesList, SeventeenthNetworkEndsTheReading)
{
    std::string list = kHeader;
    for (int n = 0; n < 16; ++n)
        list += "Network Name net" + std::to_string(n) + "\n1 en" + std::to_string(n) + " 10.0." + std::to_string(n) +
                ".1\n";
    // Read, these would be errors: another network, a duplicated node and address.
    list += "Network Name net16\n1 en0 10.0.0.1\nNetwork Name net0\n";
    const Reading r = read_list(list);
    EXPECT_EQ(r.rc, 0) << r.service;
    EXPECT_TRUE(r.logged("2523-059 Network net16 exceeds limit of 16 networks, will be ignored."));
    // The count includes the refused network, so it reads 17 while only sixteen are stored. Code
    // that loops up to defined_offsets after such a list has to allow for that.
    EXPECT_NE(r.stored.find("nets=17 max_node=1"), std::string::npos) << r.stored;
    EXPECT_EQ(r.stored.find("net16"), std::string::npos);
}

TEST(MachinesList, MoreThan1025AdaptersOnANetwork)
{
    std::string list = std::string(kHeader) + "Network Name big\n";
    for (int n = 0; n < 1025; ++n)
        list += std::to_string(n) + " en0 10.1." + std::to_string(n / 256) + "." + std::to_string(n % 256) + "\n";
    Reading r = read_list(list, 0);
    EXPECT_EQ(r.rc, 0) << r.service.substr(0, 2000);
    // Node 1025 is within the highest node number, 2048, and its address is unused, so only the
    // number of adapters on the network can be the reason for the refusal.
    r = read_list(list + "1025 en0 10.2.0.1\n", 0);
    EXPECT_EQ(r.rc, 3);
    EXPECT_TRUE(r.logged("2523-263 Error in parsing a line in machines.lst file: 1025 en0 10.2.0.1."));
}

TEST(MachinesList, HeaderLines)
{
    // Hides the outer Case within this test. The list is given whole here, because the header
    // itself is what varies.
    struct Case {
        const char *why;
        std::string list;
        int rc;
        std::string logged;
        // The exact number of times the message must appear in the service log, so a change in how
        // often the reader reports it fails the test.
        int times;
    } cases[] = {
        {"no instance line", "*configId=1\n" + kTwoNets, 1, "2523-152 Incorrect machines list file, Instance Number header not found.", 4},
        {"no id line", "*InstanceNumber=3\n" + kTwoNets, 1, "2523-153 Incorrect machines list file, configuration ID header not found.", 4},
        {"an instance beyond 32 bits", "*InstanceNumber=4294967296\n*configId=1\n" + kTwoNets, 1, "2523-152", 4},
        {"blanks around the values", "*InstanceNumber= 4294967295 \n*configId=0\n" + kTwoNets, 0, "", 0},
        {"an empty file", "", 1, "2523-152", 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const Reading r = read_list(c.list);
        EXPECT_EQ(r.rc, c.rc);
        // The guard is needed because count() with an empty text finds a match at every position
        // and would never give the expected 0.
        if (!c.logged.empty()) {
            EXPECT_EQ(r.count(c.logged), c.times) << r.service;
        }
    }
    // The loop looks only at status and log, so the accepted header is read once more for its
    // value. 4294967295 is the largest 32-bit number; printed like this it has not turned into -1,
    // and the blanks around it are gone.
    const Reading r = read_list("*InstanceNumber= 4294967295 \n*configId=0\n" + kTwoNets);
    EXPECT_NE(r.stored.find("inst=4294967295 id=0/0"), std::string::npos) << r.stored;
}

TEST(MachinesList, BackLevelInstanceFile)
{
    TempDir d;
    write_file(d.path + "/inst", "InstanceNumber=12\nconfigId=99\n");
    // The list has no header lines at all; both numbers come from the instance file, where the
    // keywords carry no leading "*".
    Reading r = read_list(kTwoNets, 1, {"HB_MACHINES_INST=" + d.path + "/inst"});
    EXPECT_EQ(r.rc, 0) << r.service;
    EXPECT_TRUE(r.logged("Invoked by back-level MIRVA. Instance file: " + d.path + "/inst."));
    EXPECT_NE(r.stored.find("inst=12 id=99/99 nets=2"), std::string::npos) << r.stored;
    // No realm line is in the list, yet the realm is the one that *!TS_realm=MIRVA gives in the
    // table above. Being started with an instance file implies it, and the IPAT switch as well.
    EXPECT_NE(r.stored.find("realm=1"), std::string::npos);
    EXPECT_NE(r.stored.find("tunables -1 -1 -1 -1 0 1 -1"), std::string::npos); // takeover on
    r = read_list(kTwoNets, 1, {"HB_MACHINES_INST=" + d.path + "/missing"});
    EXPECT_EQ(r.rc, 1);
    // A missing instance file is reported with the same message as a missing list, and as often as
    // a bad header.
    EXPECT_EQ(r.count("2523-051 Could not open machine file \"" + d.path + "/missing\""), 4) << r.service;
}

TEST(MachinesList, WhereTheFileIs)
{
    TempDir d;
    write_file(d.path + "/machines.lst", kHeader + kTwoNets);
    // HB_RUNDIR with or without its final "/".
    for (const std::string &dir : {d.path, d.path + "/"}) {
        // The text "not this one" goes to a file that no variable points to. Were it read, the
        // missing header would give 1 instead of 0.
        const Reading r = read_list("not this one", 1, {"HB_RUNDIR=" + dir});
        EXPECT_EQ(r.rc, 0) << r.service;
        // Both spellings of the directory must give the same path, with a single "/" before the
        // file name.
        EXPECT_TRUE(r.logged("System Configuration File: " + d.path + "/machines.lst."));
        EXPECT_TRUE(r.logged("HB_MACHINES_LIST environment variable undefined."));
    }
    const Reading missing = read_list("", 1, {"HB_MACHINES_LIST=" + d.path + "/nothing"});
    EXPECT_EQ(missing.rc, 1);
    EXPECT_TRUE(missing.logged("2523-051 Could not open machine file \"" + d.path + "/nothing\". FFDC id ["));
}

// With -u the file is gone once open, and the reading still has it.
TEST(MachinesList, UnlinkedOnceOpen)
{
    TempDir d;
    const std::string path = d.path + "/machines.lst";
    write_file(path, kHeader + kTwoNets);
    TempDir logs;
    // Done without read_list, because unlink_flag has to be set in the child before the reading
    // and the path is examined afterwards.
    const int rc = in_child([&] {
        setenv("HB_LOGDIR", logs.path.c_str(), 1);
        setenv("HB_MACHINES_LIST", path.c_str(), 1);
        log_open("tpsv", 0, "", "C");
        my_node_number = 1;
        unlink_flag = 1;
        initialize_refresh_startup();
        // The globals are lost when the child ends, so both conditions are folded into its exit
        // status here.
        return read_machines(0) == 0 && defined_offsets == 2 ? 0 : 1;
    });
    EXPECT_EQ(rc, 0);
    struct stat st;
    // stat() fails once the name is gone, so any result but 0 means the file was removed.
    EXPECT_NE(stat(path.c_str(), &st), 0);
}

// The process ends inside the reading, so the status is 255, which no refused list gives, and the
// code that writes the stored text is never reached. Only status and logs can be checked.
TEST(MachinesList, SecurityStateErrorEndsTheDaemon)
{
    const Reading r = read_list(kHeader + "*!TpSvSeCStatus=error\n" + kTwoNets);
    EXPECT_EQ(r.rc, 255);
    EXPECT_TRUE(r.logged("2523-239 Tpsv script on CWS could not determine the security state. Daemon exiting. FFDC id ["))
        << r.service;
    EXPECT_NE(r.user.find("2523-239"), std::string::npos);
}

// ---- taken into use at start-up ---------------------------------------------------------

std::string incorporated()
{
    // Must come before the configuration is taken into use, which is when it has its effect:
    // network 2 ends up with enabled=0 and control=0 although node 1 has an adapter on it.
    adapter_force_disable[2] = 1;
    incorporate_configuration();
    std::ostringstream o;
    for (int k = 0; k < TPSV_MAX_OFFSETS; ++k) {
        // Slots without an allocated group are left out, so only networks taken into use appear in
        // the text.
        if (!am_group.is_entry_allocated(k))
            continue;
        server_state &s = am_group[k];
        char me[16];
        inet_ntop(AF_INET, &s.myself.address, me, sizeof me);
        o << "net" << k << " " << netname[k] << " in_use=" << s.in_use << " enabled=" << adapter_enabled[k]
          << " control=" << adapter_control[k] << " nonip=" << s.nonIpFlag << " ipat=" << s.enable_config
          << " myself=" << s.myself.number << "/" << me << "/" << s.myself.type << " others=";
        for (int i = 0; i <= s.all_nodes.last_node; ++i) {
            // n has to be a reference. The lookups by address and by node return pointers that are
            // compared with &n, and with a copy every node would be marked "(unindexed)".
            const node_t &n = s.all_nodes.node[i];
            o << n.number << (lookup_node_t_by_address(k, n.address) == &n && lookup_node_t_by_node(k, n.number) == &n
                                  ? ""
                                  : "(unindexed)")
              << ",";
        }
        o << " services=" << s.service_list.last_id + 1 << " hb=" << s.Thbeat_send_interval.tv_sec
          << " fib=" << s.FIBRILLATE << "\n";
    }
    auto &c = tpsv_doubles::calls();
    // In the expected line an adapter number is the node times 16 plus the network's offset: node
    // 2 on network 1 is 33, node 4 on network 3 is 67. Entries stand in list order, which is why
    // 33 comes before 17.
    o << "mon";
    for (unsigned i = 0; i < mon_adapters.size_of_mon_adapters(); ++i) {
        const mon_adapter_entry &a = mon_adapters[static_cast<unsigned short>(i)];
        o << " " << a.adapter_number << ":" << a.type;
    }
    o << "\nnodes";
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        if (mon_nodes[n].defined)
            o << " " << n;
    o << "\nconfigured=" << configured_nodes_bitmap.num_set << " inst=" << machinesInst << " total=" << total_adapters
      << " no_quiesce=" << no_quiesce_mode << " CurAdap=" << CurAdap << "\n";
    for (const std::string &r : c.events)
        o << r << "\n";
    return o.str();
}

TEST(StartUp, TheListTakesEffect)
{
    // One network for each situation of node 1: an ordinary member with a service address, a tty
    // network that stays without IPAT, one disabled by force, and one it is not part of. The
    // global frequency 2 reaches the first two as hb=2, and the sensitivity of 5 shows only on
    // serial.
    const std::string list = kHeader + "*!TS_EnableIPAT\n*!TS_realm=CLUSTER\n*!TS_environment=PELMORAN\n"
                             "TS_Frequency=2\n"
                             "Network Name ring_a\n1 en0 10.0.0.1\n2 en0 10.0.0.2\n3 en0 10.0.0.3\n"
                             "*!Service Address=10.0.0.50\n"
                             "Network Name serial\n*!TS_Sensitivity=5\n"
                             "2 tty 10.1.0.2 /dev/tty0\n1 tty 10.1.0.1 /dev/tty1\n"
                             "Network Name forced\n1 en2 10.2.0.1\n"
                             "Network Name others\n4 en3 10.3.0.4\n";
    const Reading r = read_list(list, 1, {}, incorporated);
    // ASSERT, because after a failed reading stored would hold the summary and every line below
    // would be reported missing.
    ASSERT_EQ(r.rc, 0) << r.service;
    for (const char *line :
         {"net0 ring_a in_use=1 enabled=1 control=1 nonip=0 ipat=1 myself=1/10.0.0.1/en0 others=2,3, services=1 "
          "hb=2 fib=8",
          "net1 serial in_use=1 enabled=1 control=1 nonip=1 ipat=0 myself=1/10.1.0.1/tty others=2, services=0 "
          "hb=2 fib=5",
          "net2 forced in_use=1 enabled=0 control=0 nonip=0 ipat=1 myself=1/10.2.0.1/en2 others= services=0",
          // The word UNKNOWN_IP_ADDR as an address of this host's byte order.
          "net3 others in_use=1 enabled=0 control=0 nonip=0 ipat=1 myself=0/254.255.255.255/ others=4, services=0",
          "mon 16:en0 32:en0 48:en0 33:tty 17:tty 18:en2 67:en3", "nodes 1 2 3 4",
          "configured=4 inst=7 total=7 no_quiesce=1 CurAdap=0", "tpsv_sched_setprio -1", "tpsv_pinning 0",
          "nim_tables_take_new"})
        EXPECT_NE(r.stored.find(line), std::string::npos) << line << "\n" << r.stored;
    EXPECT_FALSE(r.logged("does not have any network adapter"));
}

TEST(StartUp, ANodeWithoutAdaptersIsReported)
{
    // Node 9 is in neither network. That is no error in the list, so the reading gives 0, and the
    // message comes when the configuration is taken into use.
    const Reading r = read_list(kHeader + kTwoNets, 9, {}, incorporated);
    ASSERT_EQ(r.rc, 0);
    EXPECT_TRUE(r.logged("This node does not have any network adapter in the configuration! FFDC id [")) << r.service;
}

// Every reading recycles the one before: repeated readings keep the allocations level.
TEST(StartUp, RepeatedReadingsKeepMemoryLevel)
{
    // This runs after read_list has already read the list once, so the loop makes readings 2 to 21
    // in the same process.
    const Reading r = read_list(kHeader + kTwoNets, 1, {}, [] {
        std::ostringstream o;
        int after_first = 0;
        for (int i = 0; i < 20; ++i) {
            read_machines(0);
            // Despite its name, the level is taken after the third reading in all: the one before
            // the loop, then i = 0 and i = 1. The 18 readings that follow must end on the same
            // number of chunks.
            if (i == 1)
                after_first = memchunks.load();
        }
        // Any difference prints "grew", a drop included. The network count shows that each reading
        // starts counting afresh: still 2 after 21 readings, not a sum.
        o << "level " << (memchunks.load() == after_first ? "same" : "grew") << " " << defined_offsets;
        return o.str();
    });
    EXPECT_EQ(r.stored, "level same 2");
}

} // namespace
