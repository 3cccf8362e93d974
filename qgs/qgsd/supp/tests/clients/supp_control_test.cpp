// The client and group registry and its status displays: clients in the slot of their
// descriptor and the table's growth, the counters, a failure identifier sent to every
// client, group slots reused lowest first; each display's text line by line as the
// controller's reply receives it (the trace stream routed there, the reply's writers
// wrapped), the expected texts written out by hand.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <grsv_group.h>
#include <grsv_supp_control.h>
#include <grsv_supp_notice.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_svc_reply.h"
#include "grsv_test_util.h"

// A flush of the reply shows as "|" in what was replied.
extern "C" int __wrap_dae_inform_flush()
{
    informed += "|";
    return 0;
}

namespace {

using grsvtest::Client;
using grsvtest::TestGroup;

SSuppControl &registry()
{
    grsvtest::registry();
    return *SSuppControl::gSSuppControl;
}

// What f sends into the controller's reply, the trace stream routed there as the
// controller link routes it.
std::string replied(const std::function<void()> &f)
{
    informed.clear();
    _traceStream.StartSVCOutput();
    f();
    _traceStream.StopSVCOutput();
    return informed;
}

std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
        out.push_back(text.substr(at, nl - at));
    if (at < text.size())
        out.push_back(text.substr(at));
    return out;
}

bool has(const std::string &out, const std::string &what)
{
    return out.find(what) != std::string::npos;
}

// The four client counters of the summary, in their order.
std::vector<long> clientCounters()
{
    const std::string out = replied([] {
        _traceStream << TRACE_FYI;
        registry().WriteClData(_traceStream);
        _traceStream << endl;
    });
    std::vector<long> v;
    for (const std::string &l : linesOf(out)) {
        const size_t colon = l.rfind(": ");
        if (colon != std::string::npos && l.rfind("  ", 0) == 0)
            v.push_back(std::stol(l.substr(colon + 2)));
    }
    return v;
}

// This process's command name, as the kernel gives it (what a client's program name is).
std::string ownCommand()
{
    std::ifstream f("/proc/self/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

// A client whose daemon end is on the given descriptor.
struct ClientOn {
    explicit ClientOn(int descriptor)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        EXPECT_EQ(descriptor, dup2(fds[0], descriptor));
        close(fds[0]);
        peer = fds[1];
        supplicant = new grsvtest::TestSupplicant(descriptor, peer);
    }
    ~ClientOn()
    {
        delete supplicant;
        close(peer);
    }
    grsvtest::TestSupplicant *supplicant;
    int peer;
};

class SuppControl : public grsvtest::OnThePbsDouble {};

// Clients sit in the slot of their descriptor; one beyond the table grows it by 64 or to
// 64 past the descriptor. Declared first: the table of a fresh registry has 64 slots.
TEST_F(SuppControl, ClientsByDescriptorAndTheTablesGrowth)
{
    SSuppControl &r = registry();
    ASSERT_EQ(64, r.getSuppArraySlots()) << "a fresh registry";
    struct Row {
        int descriptor;
        int slotsAfter;
        const char *why;
    } rows[] = {
        {200, 264, "far beyond a 64-slot table: 64 past the descriptor"},
        {5, 264, "inside the table: no growth"},
        {264, 328, "the first slot past the table: one step of 64"},
    };
    std::vector<std::unique_ptr<ClientOn>> held;
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        if (row.descriptor == 5)
            close(5); // whatever the harness left there
        held.push_back(std::make_unique<ClientOn>(row.descriptor));
        EXPECT_EQ(row.slotsAfter, r.getSuppArraySlots());
        EXPECT_EQ(held.back()->supplicant, r.FindSupplicant(row.descriptor));
        EXPECT_EQ(held.back()->supplicant, r.getSuppArray()[row.descriptor]);
    }
    held.clear();
    for (const Row &row : rows)
        EXPECT_EQ(nullptr, r.FindSupplicant(row.descriptor));
    const std::string out = grsvtest::traced([&] { EXPECT_EQ(nullptr, r.FindSupplicant(-1)); });
    EXPECT_TRUE(has(out, "ERROR: Given descriptor out of range trying to find supplicant: -1 >= 328")) << out;
}

// Insertions and removals both count as requests; a second insertion of a client, or
// one over another client, is a conflict that leaves the table as it was (and the
// refused client's end leaves the other in its slot); a removal of an empty slot changes
// nothing.
TEST_F(SuppControl, TheClientCounters)
{
    SSuppControl &r = registry();
    const std::vector<long> before = clientCounters();
    ASSERT_EQ(4u, before.size());
    auto at = [&](int i) { return clientCounters()[i] - before[i]; };
    {
        Client c;
        EXPECT_EQ(1, at(0));
        std::string out = grsvtest::traced([&] { EXPECT_EQ(-1, r.AddSupplicant(c.supplicant)); });
        EXPECT_TRUE(has(out, "ERROR: Trying to insert supplicant that's already here!")) << out;
        Client other;
        const int fd = other.supplicant->GetSocketFd();
        out = grsvtest::traced([&] {
            ClientOn over(fd);
            EXPECT_EQ(other.supplicant, r.FindSupplicant(fd));
        });
        EXPECT_TRUE(has(out, "ERROR: Trying to insert supplicant over another! New:")) << out;
        EXPECT_EQ(other.supplicant, r.FindSupplicant(fd)) << "the refused client's end left it in place";
        // other's descriptor went with the refused client: another socket in its place.
        int spare[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, spare));
        ASSERT_EQ(fd, dup2(spare[0], fd));
        close(spare[0]);
        close(spare[1]);
        EXPECT_EQ(2, at(0));

        const int cfd = c.supplicant->GetSocketFd();
        EXPECT_EQ(c.supplicant, r.RemoveSupplicant(c.supplicant));
        out = grsvtest::traced([&] { EXPECT_EQ(nullptr, r.RemoveSupplicant(cfd)); });
        EXPECT_TRUE(has(out, "ERROR: Given descriptor points to null entry removing supplicant: " + std::to_string(cfd)))
            << out;
        EXPECT_EQ(1, at(0));
        r.AddSupplicant(c.supplicant);
        EXPECT_EQ(2, at(0));
    }
    EXPECT_EQ(0, at(0));
    EXPECT_EQ(3, at(1)) << "c, other, c again";
    EXPECT_EQ(6, at(2)) << "three insertions and three removals";
    EXPECT_EQ(2, at(3)) << "c twice, the client over other";
}

// A failure identifier goes to every client in slot order as its notice; with no
// clients the start and end are still traced.
TEST_F(SuppControl, FailureIdentifierToEveryClient)
{
    SSuppControl &r = registry();
    FFDCID id("TestFailureId0123456789");
    std::string out = grsvtest::traced([&] { EXPECT_EQ(0, r.send_ffdc_to_clients(&id)); });
    EXPECT_TRUE(has(out, "Start to send FFDC [TestFailureId0123456789] to clients")) << out;
    EXPECT_TRUE(has(out, "Finished sending FFDC")) << out;
    Client a, b;
    out = grsvtest::traced([&] { EXPECT_EQ(2, r.send_ffdc_to_clients(&id)); });
    EXPECT_LT(out.find("Send to: Client: socketFd[" + std::to_string(a.supplicant->GetSocketFd())),
              out.find("Send to: Client: socketFd[" + std::to_string(b.supplicant->GetSocketFd())))
        << out;
    for (Client *c : {&a, &b}) {
        const auto notices = c->notices();
        ASSERT_EQ(1u, notices.size());
        const std::string bytes(notices[0].begin(), notices[0].end());
        EXPECT_TRUE(has(bytes, "TestFailureId0123456789"));
    }
    out = grsvtest::traced([] { EXPECT_EQ(-1, SSuppControl::InitSSuppControl()); });
    EXPECT_TRUE(has(out, "ERROR: Creating additional SuppControl object!")) << out;
    EXPECT_FALSE(has(out, "Provider serial")) << out;
    EXPECT_EQ(&r, SSuppControl::gSSuppControl) << "a second registry is refused";
}

// Groups take the lowest free slot; a look-up by name gives the lower of two that
// match, whichever was added first; the memberships display reaches a group above
// removed ones.
TEST_F(SuppControl, GroupSlotsAndTheMembershipsDisplay)
{
    SSuppControl &r = registry();
    ASSERT_EQ(1, r.NumberOfGroups()) << "the host-membership group alone, in slot 0";
    auto a = std::make_unique<TestGroup>("ga", nullptr, std::vector<NodeNum>{grsvtest::kMe});
    auto b = std::make_unique<TestGroup>("gb");
    TestGroup c("gc", nullptr, {grsvtest::kMe, 4});
    c.member(grsvtest::kMe, 3);
    c.member(4, 9);
    a->member(grsvtest::kMe, 1);
    a.reset();
    b.reset();
    EXPECT_EQ(2, r.NumberOfGroups());
    std::string out = grsvtest::traced([&] { r.DisplayGroupMemberships(); });
    EXPECT_TRUE(has(out, "Group[gc,GL=1] has 2 providers, Current members are:")) << out;
    EXPECT_EQ(out.find("Group["), out.rfind("Group[")) << "groups without providers are skipped: " << out;

    // The next group takes slot 1; a second "gc" (slot 2) is found after the first.
    TestGroup d("gd"), again("gc");
    out = replied([&] { r.DisplayGroupsRequest(0, nullptr, 0); });
    EXPECT_TRUE(has(out, "\nGroup slot # [1] Group name [gd]  source[no] target[no] group state[")) << out;
    EXPECT_TRUE(has(out, "\nGroup slot # [2] Group name [gc] ")) << out;
    EXPECT_TRUE(has(out, "\nGroup slot # [3] Group name [gc] ")) << out;
    EXPECT_EQ(again.get(), r.FindGroup(SGroupName("gc"))) << "the lower slot";
    EXPECT_EQ(again.get(), r.RemoveGroup(again.get()));
    EXPECT_EQ(c.get(), r.FindGroup(SGroupName("gc")));
    EXPECT_EQ(nullptr, r.RemoveGroup(again.get())) << "no longer registered";
    r.AddGroup(again.get()); // back, for its destructor
    EXPECT_EQ(again.get(), r.FindGroup(SGroupName("gc"))) << "back in the lower slot, though added after the other";
}

// A full table of 64 groups grows by 64: the 65th takes slot 64, and every group is found
// where it was put (the table moved under none of them).
TEST_F(SuppControl, TheGroupTableGrowsWhenFull)
{
    SSuppControl &r = registry();
    ASSERT_EQ(1, r.NumberOfGroups());
    std::vector<std::unique_ptr<TestGroup>> groups;
    std::vector<std::string> names;
    for (int i = 1; i <= 64; ++i) {
        names.push_back("t" + std::to_string(i));
        groups.push_back(std::make_unique<TestGroup>(names.back().c_str(), nullptr, std::vector<NodeNum>{},
                                                     TestGroup::kWithoutQueue));
    }
    EXPECT_EQ(65, r.NumberOfGroups());
    for (size_t i = 0; i < groups.size(); ++i)
        EXPECT_EQ(groups[i]->get(), r.FindGroup(SGroupName(names[i].c_str()))) << names[i];
    const std::string out = replied([&] { r.DisplayGroupsRequest(0, nullptr, 0); });
    EXPECT_TRUE(has(out, "\nGroup slot # [64] Group name [t64] ")) << out;
    groups.erase(groups.begin() + 9); // t10, slot 10
    TestGroup again("again", nullptr, {}, TestGroup::kWithoutQueue);
    EXPECT_TRUE(has(replied([&] { r.DisplayGroupsRequest(0, nullptr, 0); }), "\nGroup slot # [10] Group name [again] "))
        << "the lowest free slot";
}

// No clients: one line each. Seven: the header, six entries and the reply flushed, then
// the seventh (the canonical form flushes without a line break).
TEST_F(SuppControl, LongStatusListsTheClientsSixALine)
{
    SSuppControl &r = registry();
    EXPECT_EQ("No locally-connected clients.\n", replied([&] { r.LongStatus(); }));
    EXPECT_EQ("Number of local clients: 0\n", replied([&] { r.CanonicalLongStatus(); }));
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 7; ++i)
        clients.push_back(std::make_unique<Client>());
    const std::string entry = std::to_string(getpid()) + "(" + ownCommand() + ") ";
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += entry;
    EXPECT_EQ("7 locally-connected clients.  Their PIDs:\n" + six + "\n|" + entry + "\n",
              replied([&] { r.LongStatus(); }));
    EXPECT_EQ("Number of local clients: 7\nPIDs: " + six + "|" + entry + "\n",
              replied([&] { r.CanonicalLongStatus(); }));
    const std::string out = replied([&] { r.DisplaySupplicantRequest(0); });
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_GE(lines.size(), 6u) << out;
    EXPECT_EQ("Client Control layer summary:", lines[0]);
    EXPECT_EQ("  Number of clients connected: 7", lines[1]);
    EXPECT_EQ(0u, lines[4].rfind("  Number of client hash table conflicts: ", 0)) << lines[4];
    EXPECT_EQ("", lines[5]);
    EXPECT_EQ("Client: socketFd[" + std::to_string(clients[0]->supplicant->GetSocketFd()) + "] pid[" +
                  std::to_string(getpid()) + "] progname[" + ownCommand() + "]",
              lines[6])
        << out;
}

// 49 groups (the host-membership group among them) give the one-line form for _long 2,
// 50 the member summary; a one-byte name is no name; a name is read by its length.
TEST_F(SuppControl, GroupsDisplayForms)
{
    SSuppControl &r = registry();
    ASSERT_EQ(1, r.NumberOfGroups());
    std::vector<std::unique_ptr<TestGroup>> groups;
    char name[16];
    while (r.NumberOfGroups() < 49) {
        snprintf(name, sizeof name, "d%02d", r.NumberOfGroups());
        groups.push_back(std::make_unique<TestGroup>(name));
    }
    std::string out = replied([&] { r.DisplayGroupsRequest(2, nullptr, 0); });
    std::vector<std::string> lines = linesOf(out);
    ASSERT_GE(lines.size(), 4u) << out;
    EXPECT_EQ("Number of groups: 49", lines[0]);
    EXPECT_FALSE(has(out, "Member summary.")) << out;
    EXPECT_TRUE(has(out, "\nGroup slot # [7] Group name [d07]  source[no] target[no] group state[Inserted |Idle |]\n"
                         "Providers[]\nLocal subscribers[]\n\n"))
        << out;
    EXPECT_EQ(out, replied([&] { r.DisplayGroupsRequest(2, "d", 1); })) << "one byte is no name";

    groups.push_back(std::make_unique<TestGroup>("d49"));
    out = replied([&] { r.DisplayGroupsRequest(2, nullptr, 0); });
    lines = linesOf(out);
    ASSERT_EQ(1u + 2u + 50u + 2u, lines.size()) << out;
    EXPECT_EQ("Number of groups: 50", lines[0]);
    EXPECT_EQ("", lines[1]);
    EXPECT_EQ("Member summary.  Group [slot/name/Inserted?/Primed?/source?/target?/counts[providers/local "
              "providers/local subscribers]]",
              lines[2]);
    EXPECT_EQ("[7/Group name [d07] /yes/yes/no/no/[0/0/0]]", lines[3 + 7]);
    EXPECT_EQ("[49/Group name [d49] /yes/yes/no/no/[0/0/0]]", lines[3 + 49]);
    EXPECT_EQ("", lines[53]);
    EXPECT_EQ("", lines[54]);
    out = replied([&] { r.DisplayGroupsRequest(1, nullptr, 0); });
    EXPECT_FALSE(has(out, "Member summary.")) << "only _long 2 summarises";

    struct Row {
        std::string data;
        const char *expected;
        const char *why;
    } rows[] = {
        {std::string("d07", 3), "Group name [d07]  group state[Inserted |Idle |]\nProviders[]\nLocal subscribers[]\n\n",
         "no terminating zero"},
        {std::string("d07\0zz", 6), "Group name [d07]  group state[", "the bytes up to a zero byte"},
        {std::string("d0", 2), "No data found for group named: d0\n", "a prefix is no match"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        // The bytes alone, so that reading past them shows under the sanitizers.
        std::vector<char> bytes(row.data.begin(), row.data.end());
        out = replied([&] { r.DisplayGroupsRequest(0, bytes.data(), static_cast<int>(bytes.size())); });
        EXPECT_EQ("Number of groups: 50\n", out.substr(0, 21)) << out;
        EXPECT_TRUE(has(out.substr(21), row.expected)) << out;
    }
}

// Voting displays, catalog and canonical: the requested name echoed, the leader shown
// or unknown; per group with its slot when no name is given.
TEST_F(SuppControl, VotingDisplays)
{
    SSuppControl &r = registry();
    grsvtest::LedGroup led({grsvtest::kMe, 2});
    TestGroup unled("vq");
    std::string out = replied([&] { r.DisplayCanonicalVotingRequest(0, "g1", 2); });
    std::vector<std::string> lines = linesOf(out);
    ASSERT_GE(lines.size(), 3u) << out;
    EXPECT_EQ("Number of groups: 3", lines[0]);
    EXPECT_EQ("Group Name: g1", lines[1]);
    EXPECT_EQ(" GL Node: 1 (I am GL)", lines[2]);
    led.group.groupLeader = gkFALSE;
    EXPECT_EQ(" GL Node: 1 (I am not GL)", linesOf(replied([&] { r.DisplayCanonicalVotingRequest(0, "g1", 2); }))[2]);
    led.group.groupLeader = gkTRUE;
    EXPECT_EQ(" GL Node: unknown", linesOf(replied([&] { r.DisplayCanonicalVotingRequest(0, "vq", 2); }))[2]);
    EXPECT_EQ("Number of groups: 3\nNo data found for group: zz\n",
              replied([&] { r.DisplayCanonicalVotingRequest(0, "zz", 2); }));

    out = replied([&] { r.DisplayVotingRequest(0, "g1", 2); });
    lines = linesOf(out);
    ASSERT_GE(lines.size(), 2u) << out;
    EXPECT_EQ("Number of groups: 3", lines[0]);
    EXPECT_EQ("Group name [g1] GL node [1] voting data:", lines[1]);
    EXPECT_EQ("Number of groups: 3\nNo data found for group named: zz\n",
              replied([&] { r.DisplayVotingRequest(0, "zz", 2); }));
    out = replied([&] { r.DisplayVotingRequest(0, nullptr, 0); });
    EXPECT_TRUE(has(out, "\nGroup slot #[2] Group name [vq] GL node [Unknown] voting data:\n")) << out;
    EXPECT_TRUE(has(out, "\nGroup slot #[1] Group name [g1] GL node [1] voting data:\n")) << out;
    out = replied([&] { r.DisplayCanonicalVotingRequest(0, nullptr, 0); });
    EXPECT_TRUE(has(out, "\nGroup Slot #: 2\nGroup Name: vq\n GL Node: unknown\n")) << out;
}

// 26 lines, each counter line its label, the counts and its end; a count past 32 bits is
// shown whole.
TEST_F(SuppControl, ObjectCountsDisplay)
{
    SSuppControl &r = registry();
    const long saved = numberOfSSuppNoticesConstructed;
    numberOfSSuppNoticesConstructed = (1L << 32) + 5;
    const std::string out = replied([&] { r.DisplayObjectCounts(); });
    numberOfSSuppNoticesConstructed = saved;
    const std::vector<std::string> lines = linesOf(out);
    ASSERT_EQ(26u, lines.size()) << out;
    const char *const labels[26] = {
        "Client protocols ([constructed]/[destructed]):",
        "Virtual protocols (SVProtocol) ...... [",
        " Joins (SJoinProtocol) .............. [",
        " Failures (SFailureProtocol) ........ [",
        " State changes (SStateProtocol) ..... [",
        " Provider bcast msg (SPBMProtocol) .. [",
        " Voluntary leaves (SLeaveProtocol) .. [",
        " Expels (SExpelProtocol) ............ [",
        " Change Attributes (SChangeAttrProtocol) [",
        " Reflection (SReflectionProtocol) ... [",
        " Subscription (SSubscribeProtocol) .. [",
        " Announcement (SAnnouncementProtocol) [",
        "Other client layer objects ([constructed]/[destructed]):",
        "Group attributes (SGroupAttributes) . [",
        "Client \"Names\" (STSuppNames) ........ [",
        " State values (SStateValue) ......... [",
        " Provider msgs (SProviderMessage) ... [",
        " Group names (SGroupName) ........... [",
        " Member names (SMemberName) ......... [",
        "Messages from clients (SSuppMessage)  [",
        "Client Msg containers (SSuppContainer)[",
        "Client Notifications (SSuppNotice) .. [",
        "Client votes (SVote) ................ [",
        "Messages from daemons (SDaemonMessage)[",
        "PBS Containers ([constructed]/[destructed]):",
        "PB Containers (PBContainer) ......... [",
    };
    for (int i = 0; i < 26; ++i) {
        SCOPED_TRACE(labels[i]);
        const std::string label = labels[i];
        ASSERT_EQ(label, lines[i].substr(0, label.size()));
        const std::string rest = lines[i].substr(label.size());
        if (label.back() == ':') {
            EXPECT_EQ("", rest);
            continue;
        }
        long made = -1, gone = -1;
        char end = 0;
        EXPECT_EQ(3, sscanf(rest.c_str(), "%ld]/[%ld%c", &made, &gone, &end)) << rest;
        EXPECT_EQ(']', end);
        EXPECT_EQ(rest, std::to_string(made) + "]/[" + std::to_string(gone) + "]");
    }
    EXPECT_EQ("Client Notifications (SSuppNotice) .. [4294967301]/[" + std::to_string(numberOfSSuppNoticesDestructed) +
                  "]",
              lines[21]);
}

} // namespace
