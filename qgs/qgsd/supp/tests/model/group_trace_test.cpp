// The group's look-ups, fan-out and trace output: providers found by id (this node's by
// instance alone), the lowest levels, the current providers in both id forms, the
// notices and voting protocol handed to the local members, a new state value refused
// or stored; the state line, member lists, status block, voting data, and the groups
// and object-count displays made of them.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_reflection_protocol.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;

struct Change : SVProtocol {
    explicit Change(SGroup *g) : SVProtocol(kProtStateValueChange, g, nullptr, nullptr) {}
    int ProtocolNotificationType() const override { return kSReqTypeStateChange; }
};

SStateValue *value(const std::string &text)
{
    return new SStateValue(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

bool has(const std::string &out, const std::string &what)
{
    return out.find(what) != std::string::npos;
}

class GroupLookup : public grsvtest::OnThePbsDouble {};
class GroupTrace : public grsvtest::OnThePbsDouble {};

// Another node's provider is found by node, instance and serial (serial 0 matching any);
// this node's by its instance alone.
TEST_F(GroupLookup, ProvidersAreFoundByIdAndLocalOnesByInstance)
{
    grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe, 4});
    auto *remote = new SProvider(4, 7, 12, g.get(), 0, 0, 4, 4);
    auto *local = new SProvider(kMe, 7, 12, g.get(), 0, 0, 4, 4);
    struct Row {
        SProviderId id;
        SProvider *found;
    } rows[] = {
        {SProviderId(4, 7, 12), remote}, {SProviderId(4, 7, 0), remote}, {SProviderId(4, 7, 13), nullptr},
        {SProviderId(4, 8, 12), nullptr}, {SProviderId(kMe, 7, 13), local}, {SProviderId(kMe, 8, 12), nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.id.node << "." << r.id.instance << "/" << r.id.serial);
        EXPECT_EQ(r.found, g->FindProvider(&r.id));
    }
    EXPECT_EQ(remote, g->FindInstance(4, 7));
    const SProviderId other(4, 7, 13);
    EXPECT_EQ(remote, g->FindInstance(&other)) << "the serial number plays no part";
    EXPECT_EQ(local, g->FindLocalInstance(7));
    EXPECT_EQ(nullptr, g->FindLocalInstance(8));
}

// The lowest level and the count below a level; 11 for a group without providers.
TEST_F(GroupLookup, TheLevelsOfTheProviders)
{
    grsvtest::TestGroup empty("g0");
    EXPECT_EQ(11, empty->CheckProvidersClientLevel(0, gkTRUE));
    EXPECT_EQ(11, empty->CheckProvidersSuppLevel(0, gkTRUE));
    uint16_t client = 0, supp = 0;
    empty->StoreClientAndSuppLevels(&client, &supp);
    EXPECT_EQ(11, client);
    EXPECT_EQ(11, supp);

    grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe, 2, 3});
    g.member(2, 1, 5, 8);
    g.member(3, 1, 3, 10);
    g.member(kMe, 1, 10, 4);
    EXPECT_EQ(3, g->CheckProvidersClientLevel(0, gkTRUE));
    EXPECT_EQ(2, g->CheckProvidersClientLevel(10, gkFALSE));
    EXPECT_EQ(0, g->CheckProvidersClientLevel(3, gkFALSE));
    EXPECT_EQ(4, g->CheckProvidersSuppLevel(0, gkTRUE));
    EXPECT_EQ(1, g->CheckProvidersSuppLevel(5, gkFALSE));
    g->StoreClientAndSuppLevels(&client, &supp);
    EXPECT_EQ(3, client);
    EXPECT_EQ(4, supp);
}

// The current providers in the client form (4-byte entries: instance, node) and the
// daemon form (8 bytes: instance, node, serial, client and daemon level), after a count
// of the width asked; the state value after its count.
TEST_F(GroupLookup, TheCurrentProvidersAndStateInBothForms)
{
    grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe, 2});
    new SProvider(2, 0x0102, 0x0304, g.get(), 0, 0, 5, 6);
    new SProvider(kMe, 0x0708, 0x090a, g.get(), 0, 0, 7, 8);
    struct Row {
        int width;
        Boolean external;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {4, gkTRUE, {2, 0, 0, 0, 0x02, 0x01, 2, 0, 0x08, 0x07, 1, 0}},
        {0, gkFALSE, {0x02, 0x01, 2, 0, 0x04, 0x03, 5, 6, 0x08, 0x07, 1, 0, 0x0a, 0x09, 7, 8}},
        {2, gkFALSE, {2, 0, 0x02, 0x01, 2, 0, 0x04, 0x03, 5, 6, 0x08, 0x07, 1, 0, 0x0a, 0x09, 7, 8}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.width);
        std::vector<uint8_t> buf(32, 0xEE);
        uint8_t *end = g->FillCurrProviders(2, r.width, buf.data(), r.external);
        ASSERT_EQ(r.bytes.size(), static_cast<size_t>(end - buf.data()));
        EXPECT_EQ(r.bytes, std::vector<uint8_t>(buf.data(), end));
        EXPECT_EQ(0xEE, buf[r.bytes.size()]) << "nothing written past the entries";
    }
    g->StoreNewStateValue(value("abc"), gkFALSE);
    uint8_t buf[8] = {};
    EXPECT_EQ(buf + 7, g->FillCurrStateInfo(4, buf));
    EXPECT_EQ(0, memcmp(buf, "\3\0\0\0abc", 7));
    // A caller that sized its buffer for another count is an internal error.
    EXPECT_DEATH(
        {
            dup2(2, 1);
            std::vector<uint8_t> small(8);
            g->FillCurrProviders(1, 4, small.data(), gkTRUE);
        },
        "Curr provider count == 2 but input count == 1");
}

// The notices go to the local providers, or the local subscribers, and the counts come
// back; an empty list is left alone. The voting protocol reaches the local providers and
// leaves only those voting on it.
TEST_F(GroupLookup, TheFanOutReachesTheLocalMembers)
{
    grsvtest::LedGroup g({kMe, 2});
    g.addRemote(2, 3);
    Change p(&g.group), other(&g.group);
    p.SetState(SVProtocol::kPrStatContinuing);
    p.SetNumPhases(2);
    ASSERT_GT(p.BuildNotification(), 0);
    SSuppNotice &notice = *new SSuppNotice(&p, kSNoTypeNPhase, kSReqTypeStateChange);
    notice.CreateProtocolNotification(15, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr);
    EXPECT_EQ(0, g.group.SendSubscriberNotification(&notice));
    EXPECT_EQ(1, g.group.SendLocalNotification(&notice));
    EXPECT_EQ(1u, g.client.notices().size());
    auto *subscriber = new SSubscriber(kMe, 9);
    subscriber->AddToGroup(&g.group);
    EXPECT_EQ(1, g.group.SendSubscriberNotification(&notice));
    EXPECT_EQ(1, grsvtest::noticesTaken(subscriber));
    EXPECT_EQ(0u, g.client.notices().size()) << "a subscriber's notice is no provider's";
    delete &notice;

    EXPECT_EQ(1, g.group.SendLocalProtocol(&p));
    EXPECT_EQ(&p, g.local->GetVotingProtocol());
    EXPECT_TRUE(g.local->NeedVote());
    EXPECT_EQ(1, g.group.ClearLocalProtocol(&other));
    EXPECT_EQ(&p, g.local->GetVotingProtocol()) << "a provider voting on another protocol keeps it";
    EXPECT_EQ(1, g.group.ClearLocalProtocol(&p));
    EXPECT_EQ(nullptr, g.local->GetVotingProtocol());
}

// A group without providers refuses a state value (and frees it); one with providers
// takes it over, and told to, reflects it into each of its target groups.
TEST_F(GroupLookup, ANewStateValueIsRefusedWithoutProviders)
{
    grsvtest::TestGroup g("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 2, "g1"), {kMe});
    std::string out = grsvtest::traced([&] { g->StoreNewStateValue(value("lost"), gkTRUE); });
    EXPECT_TRUE(has(out, "Trying to store a new state value, but have no providers.")) << out;
    EXPECT_NE(4, g->GetCurrStateSize());
    g.member(kMe, 1);
    grsvtest::TestGroup t1("t1"), t2("t2");
    SGroup *targets[] = {t1.get(), nullptr, t2.get()};
    SGroup **savedTargets = g->targetGroups;
    const SGroupIndex savedSlots = g->numTargetSlots, savedCount = g->numberTargetGroups;
    g->targetGroups = targets;
    g->numTargetSlots = 3;
    g->numberTargetGroups = 2;
    struct Row {
        Boolean tell;
        size_t reflections;
    } rows[] = {{gkTRUE, 2}, {gkFALSE, 0}};
    for (const Row &r : rows) {
        const long made = SReflectionProtocol::numberOfSReflectionProtocolsConstructed;
        out = grsvtest::traced([&] { g->StoreNewStateValue(value("next"), r.tell); });
        EXPECT_EQ(4, g->GetCurrStateSize());
        // One reflection per target, each submitted to its own target.
        EXPECT_EQ(made + static_cast<long>(r.reflections), SReflectionProtocol::numberOfSReflectionProtocolsConstructed)
            << out;
        if (r.tell) {
            EXPECT_NE(nullptr, t1->protocolManager->SourceReflection());
            EXPECT_NE(nullptr, t2->protocolManager->SourceReflection());
        }
    }
    g->targetGroups = savedTargets;
    g->numTargetSlots = savedSlots;
    g->numberTargetGroups = savedCount;
}

// A client's group name holding a line's end, a carriage return and a backslash cannot
// end the line it is written into, nor begin a forged one: each writer that shows it
// writes one line, with those bytes escaped.
TEST_F(GroupTrace, AClientsNameIsWrittenEscapedOnItsOneLine)
{
    const char *const name = "evil\nTRACE_ERROR : in main: forged\r\\";
    const std::string escaped = "evil\\x0aTRACE_ERROR : in main: forged\\x0d\\x5c";
    grsvtest::TestGroup g(name);
    const struct {
        const char *writer;
        std::function<void()> write;
    } rows[] = {
        {"the name line", [&] { g->WriteName(_traceStream, TRACE_FYI); _traceStream << endl; }},
        {"a line of the group's name", [&] { _traceStream << TRACE_FYI << g->Name().c_str() << endl; }},
        {"the meta groups' and name server's String",
         [&] { _traceStream << TRACE_FYI << String(name) << ": meta group" << endl; }},
        {"a name read from a daemon message", [&] { _traceStream << TRACE_FYI << Escaped(name) << endl; }},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.writer);
        const std::string out = grsvtest::traced(r.write);
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(out.find('\r'), std::string::npos) << out;
        EXPECT_TRUE(has(out, escaped)) << out;
    }
}

// The state line names the bits in a fixed order; a new group has none.
TEST_F(GroupTrace, TheStateLine)
{
    struct Row {
        uint32_t state;
        const char *line;
    } rows[] = {
        {SGroup::kGroupInserted | SGroup::kGroupIdle, "group state[Inserted |Idle |]"},
        {0, "group state[No state set.]"},
        {SGroup::kGroupResendRequests | SGroup::kGroupInsertPending | SGroup::kImplicitFailureRejected |
             SGroup::kWaitingForSourceGroup,
         "group state[Insert Pending |Resending Requests |]"},
        {SGroup::kGroupNotInserted | SGroup::kGroupDeletePending | SGroup::kGroupPendingBroadcast |
             SGroup::kGroupRunningProtocol | SGroup::kGroupNeedsPriming,
         "group state[Needs Priming |Running Protocol |Waiting for BroadcastSent |Delete Pending |Not Inserted |]"},
    };
    grsvtest::TestGroup g("g1");
    for (const Row &r : rows) {
        g->groupState = r.state;
        const std::string out = grsvtest::traced([&] { g->WriteGroupState(_traceStream, TRACE_FYI); });
        EXPECT_TRUE(has(out, r.line)) << out;
    }
    g->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
}

// The member lists: the separators always, each list its bit asks for.
TEST_F(GroupTrace, TheMemberLists)
{
    grsvtest::LedGroup g({kMe, 2});
    g.addRemote(2, 3);
    auto *subscriber = new SSubscriber(kMe, 9);
    subscriber->AddToGroup(&g.group);
    const std::string none = grsvtest::traced([&] { g.group.WriteMembers(_traceStream, 0, TRACE_FYI); });
    EXPECT_FALSE(has(none, "list:")) << none;
    size_t separators = 0;
    for (size_t at = none.find("--------------------"); at != std::string::npos;
         at = none.find("--------------------", at + 1))
        ++separators;
    EXPECT_EQ(4u, separators) << none;
    const std::string all = grsvtest::traced([&] { g.group.WriteMembers(_traceStream, 15, TRACE_FYI); });
    for (const char *line : {" Provider list: ", "ProviderId[5/1/", "ProviderId[3/2/", " Local provider list: ",
                             " Local subscriber list: ", "[{subscriber}Member token[0]  [failed supplicant] ]"})
        EXPECT_TRUE(has(all, line)) << line << "\n" << all;
    const std::string local = grsvtest::traced([&] { g.group.WriteMembers(_traceStream, 2, TRACE_FYI); });
    EXPECT_FALSE(has(local, "ProviderId[3/2/")) << local;
    const std::string condensed =
        grsvtest::traced([&] { g.group.WriteMembersCondensed(_traceStream, 9, TRACE_FYI); });
    EXPECT_TRUE(has(condensed, "Providers[")) << condensed;
    EXPECT_TRUE(has(condensed, "Local subscribers[")) << condensed;
    EXPECT_FALSE(has(condensed, "Local providers[")) << condensed;
}

// The status block: name, leadership, creation, state, token, counts, attributes (or
// their absence), the members and the protocol queue when there is one.
TEST_F(GroupTrace, TheStatusBlock)
{
    grsvtest::TestGroup bare("g0", nullptr, {}, grsvtest::TestGroup::kWithoutQueue);
    std::string out = grsvtest::traced([&] { bare->WriteData(_traceStream, TRACE_FYI); });
    for (const char *line : {"Information for SGroup: Group name [g0] ", "I am *not* Group Leader!  ",
                             "Created by subscription request.", "group state[No state set.]",
                             " counts: (prov/localprov/subs) [0/0/0]", " delayed join count [0]",
                             " protocol counts:  received [0]", "  dropped(total/DaemonMsg/ProtMgr) [0/0/0]",
                             " message counts:  current queued [0] future queued/cumulative [0/0]",
                             "No established attributes.", " Provider list: "})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    EXPECT_FALSE(has(out, "SProtocolMgr")) << out;
    EXPECT_FALSE(has(out, "Group state value")) << "the group holds no value" << out;

    grsvtest::LedGroup g({kMe, 2});
    g.addRemote(2, 3);
    g.group.StoreNewStateValue(value("st\nate"), gkFALSE);
    out = grsvtest::traced([&] { g.group.WriteData(_traceStream, TRACE_FYI); });
    for (const char *line : {"I am Group Leader [to leadership born]!  ", "group state[Inserted |Idle |]",
                             " counts: (prov/localprov/subs) [2/1/0]", "Group state value[6] \"st\\x0aate\""})
        EXPECT_TRUE(has(out, line)) << line << "\n" << out;
    EXPECT_FALSE(has(out, "No established attributes.")) << out;
}

// The voting data of the executing protocol: none, one phase, or the phase with the
// local part, and the global part only on the leader.
TEST_F(GroupTrace, TheVotingDataOfTheExecutingProtocol)
{
    grsvtest::LedGroup g({kMe, 2});
    auto votingData = [&] { return grsvtest::traced([&] { g.group.WriteVotingData(1, _traceStream, TRACE_FYI); }); };
    EXPECT_TRUE(has(votingData(), "No protocol is currently executing in the group.")) << votingData();
    Change p(&g.group);
    g.group.protocolManager->SetExecutingProtocol(&p);
    p.SetNumPhases(1);
    EXPECT_TRUE(has(votingData(), "Running protocol is a one-phase protocol, thus no voting info.")) << votingData();
    p.SetNumPhases(2);
    p.SetThisPhase(2);
    std::string out = votingData();
    EXPECT_TRUE(has(out, "GL in phase [2] of n-phase protocol of type")) << out;
    g.group.groupLeader = gkFALSE;
    out = votingData();
    EXPECT_TRUE(has(out, "Not GL in phase [2] of n-phase protocol of type")) << out;
    EXPECT_FALSE(has(out, "Global voting data")) << out;
    out = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        g.group.WriteCanonicalVotingData(1, _traceStream);
    });
    EXPECT_TRUE(has(out, " Current phase number of an n-phase protocol: 2")) << out;
    EXPECT_TRUE(has(out, " Protocol name: ")) << out;
    g.group.groupLeader = gkTRUE;
    g.group.protocolManager->SetExecutingProtocol(nullptr);
}

// The long groups display of a group is its status block (a group it does not hold named
// as such); the object counts show the protocols built and gone.
TEST_F(GroupTrace, TheGroupsAndCountsDisplays)
{
    grsvtest::LedGroup g({kMe, 2});
    std::string out = grsvtest::traced([] { SSuppControl::gSSuppControl->DisplayGroupsRequest(1, "g1", 3); });
    EXPECT_TRUE(has(out, "Group name [g1] ")) << out;
    EXPECT_TRUE(has(out, " counts: (prov/localprov/subs) [1/1/0]")) << out;
    out = grsvtest::traced([] { SSuppControl::gSSuppControl->DisplayGroupsRequest(0, "nosuchgroup", 12); });
    EXPECT_TRUE(has(out, "No data found for group named: nosuchgroup")) << out;
    const int built = SVProtocol::numberOfSVProtocolsConstructed, gone = SVProtocol::numberOfSVProtocolsDestructed;
    { Change p(&g.group); }
    out = grsvtest::traced([] { SSuppControl::gSSuppControl->DisplayObjectCounts(); });
    EXPECT_TRUE(has(out, "Virtual protocols (SVProtocol) ...... [" + std::to_string(built + 1) + "]/[" +
                             std::to_string(gone + 1) + "]"))
        << out;
}

} // namespace
