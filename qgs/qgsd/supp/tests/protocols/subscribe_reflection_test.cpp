// The subscription and source state reflection protocols over the broadcast layer's
// double, this daemon the name server of a small domain: a client's subscription as its
// client hears it on a real socket (at once, after priming, refused), the groups a
// subscription makes and their bound, a target group's subscription to its source, the
// priming request as gswire/supp.py lays it out; a source group's new value reflected into
// each target, its request bytes, one phase without providers, and the value carried by
// the first phase only, as supp.py reads the broadcasts.
#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_client_values.h>
#include <grsv_codelevel.h>
#include <grsv_daemon_message.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_ns.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_reflection_protocol.h>
#include <grsv_subscribe_protocol.h>
#include <grsv_supp_control.h>
#include <grsv_supplicant.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_decode_bcast.h"
#include "grsv_ns_fixture_test.h"
#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"
#include "ns_test_util.h"

namespace {

using grsvtest::kMe;
using grsvtest::u16;
using grsvtest::u32;

constexpr int32_t kToken = 77;

SStateValue *value(const std::string &text)
{
    return new SStateValue(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()));
}

std::string hex(const std::vector<uint8_t> &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

// What gswire/supp.py lays out for the request (request_bytes.py's arguments).
std::string supplied(const std::string &args)
{
    return grsvtest::commandOutput(std::string("PYTHONDONTWRITEBYTECODE=1 python3 ") + REQUEST_BYTES + " " +
                                   GSWIRE_DIR + " " + args);
}

// A subscription notification as the client reads it: its subscriber token, its type
// bits, the state value and the providers ("node.instance"), or a delayed error's code.
struct Heard {
    int type = -1;
    int32_t token = 0;
    uint32_t kind = 0;
    std::string state = "-";
    std::vector<std::string> providers;
    int code = 0;
};

Heard heard(const std::vector<uint8_t> &b)
{
    Heard h;
    h.type = u16(b, 0);
    if (h.type == kSNoTypeDelayedError) {
        h.code = static_cast<int>(u32(b, 16));
        return h;
    }
    h.token = static_cast<int32_t>(u32(b, 8));
    h.kind = u32(b, 12);
    for (size_t at = 16; at + 8 <= b.size();) {
        const uint32_t id = u32(b, at), length = u32(b, at + 4);
        if (id == 256)
            h.state = std::string(reinterpret_cast<const char *>(b.data() + at + 12), u32(b, at + 8));
        if (id == 16)
            for (uint32_t i = 0; i < u32(b, at + 8); ++i)
                h.providers.push_back(std::to_string(u16(b, at + 12 + 4 * i + 2)) + "." +
                                      std::to_string(u16(b, at + 12 + 4 * i)));
        at += 8 + length;
    }
    return h;
}

// A group that records how a subscription to a source group ended; its attributes name
// none, so that its set-up makes no subscription of its own beside the one made by hand.
struct Target : SGroup {
    explicit Target(const char *name)
        : SGroup(std::unique_ptr<SGroupAttributes>(grsvtest::attributesOf(0, 1, name)).get(),
                 std::make_unique<SGroupName>(name).get(), gkFALSE)
    {
    }
    void YourSubscriptionIsFinished(SGroup *source, Boolean allOK) override { finished.push_back({source, allOK}); }
    struct Finished {
        SGroup *source;
        Boolean ok;
    };
    std::vector<Finished> finished;
};

class Subscription : public grsvtest::OnANameServer {
protected:
    void TearDown() override
    {
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, TRACE_FYI.level, nullptr);
        OnANameServer::TearDown();
    }
    SSubscriber *subscribe(SGroup *group, const std::string &name)
    {
        return new SSubscriber(client.supplicant, kToken, GR_SV_SUBSCRIBE_STATE_AND_MEMBERSHIP, 9, group,
                               new SGroupName(name.c_str()), nullptr);
    }

    grsvtest::Client client;
};

// One table: what the group is when the client subscribes, and what the client hears,
// at once or once the group is primed.
TEST_F(Subscription, TheClientHearsAtOnceAfterPrimingOrIsRefused)
{
    enum Given { kEstablished, kNoProviders, kNotServed, kLongNameAtLevel1, kUnknownNamesFull, kUnknownNamesAlmost };
    struct Row {
        const char *why;
        Given given;
        bool settled;    // inside the constructor
        int firstNotice; // heard at once: 7, 2 (delayed error) or -1 (nothing)
        int code;        // the delayed error's
        const char *traced;
        bool groupMade;
    } rows[] = {
        {"an established group with providers: approved inside the constructor", kEstablished, true,
         kSNoTypeSubscription, 0, "Need to send new subscriber its information...", false},
        {"an established group without providers", kNoProviders, true, kSNoTypeDelayedError, GR_SV_UNKNOWN_GROUP,
         "Group not established, cannot subscribe at this time!", false},
        {"a group not served: made, and waiting for its priming", kNotServed, false, -1, 0, "", true},
        {"a 17-byte name at code level 1", kLongNameAtLevel1, true, kSNoTypeDelayedError, GR_SV_NAME_TOO_LONG,
         "Group not established, cannot subscribe at this time!", false},
        {"the 1025th name nobody serves: refused, no group", kUnknownNamesFull, true, kSNoTypeDelayedError,
         GR_SV_UNKNOWN_GROUP, "groups made for names nobody serves", false},
        {"the 1024th name nobody serves: made", kUnknownNamesAlmost, false, -1, 0, "", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        pbs_double::reset();
        std::unique_ptr<grsvtest::TestGroup> served;
        std::vector<std::unique_ptr<grsvtest::TestGroup>> unknown;
        std::string name = "g2";
        if (r.given == kEstablished || r.given == kNoProviders) {
            served = std::make_unique<grsvtest::TestGroup>("g2", grsvtest::attributesOf(0, 1, "g2"));
            if (r.given == kEstablished) {
                served->member(2, 3);
                served->member(3, 4);
                delete (*served)->stateValue;
                (*served)->stateValue = value("sv");
            }
        }
        if (r.given == kLongNameAtLevel1) {
            gCodeLevel.SetCodeLevel(CodeLevel::kArvendel, TRACE_FYI.level, nullptr);
            name = std::string(17, 'n');
        }
        if (r.given == kUnknownNamesFull || r.given == kUnknownNamesAlmost) {
            // Groups subscriptions made whose names nobody served: not inserted, never primed.
            const int n = SSubscribeProtocol::kMaxUnknownGroups - (r.given == kUnknownNamesFull ? 0 : 1);
            for (int i = 0; i < n; ++i) {
                unknown.push_back(std::make_unique<grsvtest::TestGroup>(("u" + std::to_string(i)).c_str(), nullptr,
                                                                        std::vector<NodeNum>{},
                                                                        grsvtest::TestGroup::kWithoutQueue));
                (*unknown.back())->groupState = SGroup::kGroupNotInserted;
            }
            ASSERT_EQ(n, SSubscribeProtocol::NumberOfUnknownGroups());
        }
        const int groupsBefore = SSuppControl::gSSuppControl->NumberOfGroups();
        SSubscriber *s = nullptr;
        const std::string out = grsvtest::traced([&] { s = subscribe(served ? served->get() : nullptr, name); });
        ASSERT_NE(nullptr, s);
        EXPECT_EQ(r.settled, grsvtest::settledInside(s) != 0);
        EXPECT_NE(std::string::npos, out.find(r.traced)) << out;
        EXPECT_EQ(r.groupMade ? groupsBefore + 1 : groupsBefore, SSuppControl::gSSuppControl->NumberOfGroups());
        const auto notices = client.notices();
        if (r.firstNotice < 0) {
            EXPECT_TRUE(notices.empty());
        } else {
            ASSERT_EQ(1u, notices.size());
            const Heard h = heard(notices[0]);
            EXPECT_EQ(r.firstNotice, h.type);
            EXPECT_EQ(r.code, h.code);
        }
        if (r.given == kEstablished) {
            const Heard h = heard(notices[0]);
            EXPECT_EQ(kToken, h.token);
            EXPECT_EQ(uint32_t(GR_SV_SUBSCRIPTION_STATE | GR_SV_SUBSCRIPTION_MEMBERSHIP), h.kind);
            EXPECT_EQ("sv", h.state);
            EXPECT_EQ((std::vector<std::string>{"2.3", "3.4"}), h.providers) << "in the group's order";
            EXPECT_EQ(1, (*served)->NumLocalSubscribers()) << "in the list before the constructor returned";
            EXPECT_EQ(1, (*served)->protocolManager->approvedSubscribes);
            EXPECT_EQ(nullptr, s->GetProtocol()) << "its subscriber deleted it";
        } else if (r.settled) {
            EXPECT_TRUE(grsvtest::rejected(s));
            if (served) {
                EXPECT_EQ(0, (*served)->NumLocalSubscribers());
            }
            delete s; // a subscriber refused inside its constructor is its caller's
        }
        if (r.groupMade) {
            SGroup *g = SSuppControl::gSSuppControl->FindGroup(SGroupName(name.c_str()));
            ASSERT_NE(nullptr, g);
            EXPECT_EQ(kSubscriber, g->creationType);
            EXPECT_NE(0u, g->groupState & SGroup::kGroupInsertPending);
            EXPECT_NE(0u, g->groupState & SGroup::kGroupNeedsPriming);
            ASSERT_EQ(1, g->protocolManager->NumUnsent()) << "kept unsent: its request asks the leader to prime";
            EXPECT_EQ(s->GetProtocol(), g->protocolManager->Unsent(0));
            EXPECT_EQ(g, s->GetProtocol()->GetGroup());
            if (r.given == kNotServed) {
                // The leader's priming: the group learns its providers and value, then
                // fulfils its waiting subscribers.
                g->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
                new SProvider(2, 3, 1, g, 0, 0, 4, 4);
                delete g->stateValue;
                g->stateValue = value("primed");
                grsvtest::traced([&] { g->FulfillWaitingSubscribers(gkTRUE); });
                const auto later = client.notices();
                ASSERT_EQ(1u, later.size());
                const Heard h = heard(later[0]);
                EXPECT_EQ(kSNoTypeSubscription, h.type);
                EXPECT_EQ("primed", h.state);
                EXPECT_EQ(std::vector<std::string>{"2.3"}, h.providers);
                EXPECT_EQ(0, g->protocolManager->NumUnsent());
                EXPECT_EQ(1, g->NumLocalSubscribers()) << "taken in once";
                EXPECT_EQ(nullptr, s->GetProtocol());
            }
            DelayedJob::dispatchAll(); // the look-up's answer, before the meta group goes
            end(g);
        }
    }
}

// A subscription waiting for its group is refused when the group cannot be set up; a
// subscriber that failed meanwhile hears nothing. The subscriber goes with it.
TEST_F(Subscription, AWaitingSubscriptionIsRefusedWhenTheGroupCannotBeSetUp)
{
    struct Row {
        const char *why;
        bool subscriberFailed;
        size_t notices;
    } rows[] = {{"the group is not set up", false, 1}, {"the subscriber failed meanwhile", true, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        SSubscriber *s = subscribe(nullptr, "g3");
        SGroup *g = SSuppControl::gSSuppControl->FindGroup(SGroupName("g3"));
        ASSERT_NE(nullptr, g);
        if (r.subscriberFailed)
            s->MarkAsFailed(0);
        // The name server knows no daemon serving g3: the insertion fails, the group
        // stays, counted among the groups of names nobody serves, and the driver's pass
        // refuses what waited (s is deleted there).
        const long gone = SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed;
        grsvtest::traced([] { DelayedJob::dispatchAll(); });
        ASSERT_NE(0u, g->groupState & SGroup::kGroupNotInserted);
        EXPECT_EQ(1, SSubscribeProtocol::NumberOfUnknownGroups());
        EXPECT_EQ(gone + 1, SSubscribeProtocol::numberOfSSubscribeProtocolsDestructed);
        EXPECT_EQ(0, g->protocolManager->NumUnsent());
        EXPECT_EQ(0, g->NumLocalSubscribers());
        const auto notices = client.notices();
        ASSERT_EQ(r.notices, notices.size());
        if (!notices.empty()) {
            EXPECT_EQ(GR_SV_UNKNOWN_GROUP, heard(notices[0]).code);
        }
        EXPECT_EQ(1, g->numberDroppedProtocols);
        end(g);
    }
}

// The priming request is sticky whatever it is shipped as, laid out as supp.py lays out a
// prime request.
TEST_F(Subscription, ThePrimingRequestIsStickyInTheReferenceLayout)
{
    grsvtest::TestGroup g("g1", grsvtest::attributesOf(0, 1, "g1"), {2, kMe});
    g->groupState = SGroup::kGroupInserted | SGroup::kGroupInsertPending | SGroup::kGroupNeedsPriming;
    SSubscriber *s = subscribe(g.get(), "g1");
    EXPECT_FALSE(grsvtest::settledInside(s));
    ASSERT_EQ(1, g->protocolManager->NumSubscribes()) << "waits in the subscribe queue";
    SVProtocol *p = g->protocolManager->QueuedSubscribe(0);
    grsvtest::traced([&] { p->SendToGL(gkFALSE); });
    std::vector<uint8_t> bytes;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == "pbs_sticky_submit" && c.container != nullptr)
            bytes.assign(c.container->PayloadAddr(), c.container->PayloadAddr() + c.container->payloadLength);
    ASSERT_EQ(28u, bytes.size()) << "sent sticky, once";
    const uint16_t mg = u16(bytes, 0);
    EXPECT_NE(0, mg & 1) << "marked for the leader";
    EXPECT_EQ(supplied("prime " + std::to_string(mg) + " 1 1 1 1 9 0 10 10"), hex(bytes));
    delete s; // the queue's subscription forgets it
    EXPECT_EQ(nullptr, static_cast<SSubscribeProtocol *>(p)->GetSubscriber());
}

// A target group's subscription to its source group: settled inside on a served source,
// later on one made for it; never a notice to a client.
TEST_F(Subscription, ATargetGroupHearsThroughItsOwnCall)
{
    enum Given { kWithProviders, kWithoutProviders, kNotServed };
    struct Row {
        const char *why;
        Given given;
        bool settled;
        bool ok;
    } rows[] = {{"a served source with providers", kWithProviders, true, true},
                {"a served source without providers", kWithoutProviders, true, false},
                {"a source not served: made, settled after priming", kNotServed, false, true}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        Target target("t1");
        target.EstablishProtocolManager();
        std::unique_ptr<grsvtest::TestGroup> served;
        if (r.given != kNotServed) {
            served = std::make_unique<grsvtest::TestGroup>("s1", grsvtest::attributesOf(0, 1, "s1"));
            if (r.given == kWithProviders)
                served->member(2, 3);
        }
        SGroup *source = served ? served->get() : nullptr;
        std::unique_ptr<SSubscribeProtocol> p(new SSubscribeProtocol(&target, source, new SGroupName("s1"),
                                                                     target.qgsProvider));
        EXPECT_EQ(r.settled, p->SettledInside() != 0);
        if (!r.settled)
            p.release(); // the source group's queue holds it
        if (r.given == kNotServed) {
            source = SSuppControl::gSSuppControl->FindGroup(SGroupName("s1"));
            ASSERT_NE(nullptr, source);
            EXPECT_TRUE(target.finished.empty());
            source->groupState = SGroup::kGroupInserted | SGroup::kGroupIdle;
            new SProvider(2, 3, 1, source, 0, 0, 4, 4);
            grsvtest::traced([&] { source->FulfillWaitingSubscribers(gkTRUE); });
        }
        ASSERT_EQ(1u, target.finished.size());
        EXPECT_EQ(source, target.finished[0].source);
        EXPECT_EQ(r.ok, target.finished[0].ok != 0);
        EXPECT_TRUE(client.notices().empty());
        grsvtest::releaseMembers(&target);
        if (r.given == kNotServed) {
            DelayedJob::dispatchAll();
            end(source);
        }
    }
}

// ---- the source state reflection

class Reflection : public grsvtest::OnThePbsDouble {};

SGroupAttributes *targetAttributes(const char *name, uint16_t reflectionPhases, uint16_t reflectionLimit)
{
    return new SGroupAttributes(GR_SV_BATCH_JOINS, 1, reflectionPhases, SVote::kSuppVoteApprove, 0, 5,
                                reflectionLimit, name, "s1", 1, SGroupAttributes::kFlatSize, 1);
}

// A new value of the source reaches each of its target groups, under the target's own
// token, phases and time limit, by the source group's own provider.
TEST_F(Reflection, EachTargetTakesItsOwnReflection)
{
    struct Row {
        const char *why;
        int targets;
        Boolean reflect;
    } rows[] = {{"two targets make two", 2, gkTRUE}, {"the value stored untold", 2, gkFALSE},
                {"no target", 0, gkTRUE}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        grsvtest::TestGroup source("s1", grsvtest::attributesOf(0, 1, "s1"));
        source.member(kMe, 3);
        std::vector<std::unique_ptr<grsvtest::TestGroup>> targets;
        for (int i = 0; i < r.targets; ++i) {
            const std::string name = "t" + std::to_string(i);
            targets.push_back(std::make_unique<grsvtest::TestGroup>(
                name.c_str(), targetAttributes(name.c_str(), static_cast<uint16_t>(i + 1), 30)));
            (*targets.back())->protocolToken = SProtocolToken(SequenceNum(7 + i), 2);
            // Its set-up found the source group here and linked the two.
            ASSERT_EQ(source.get(), (*targets.back())->sourceGroup);
        }
        ASSERT_EQ(r.targets, source->numberTargetGroups);
        const long made = SReflectionProtocol::numberOfSReflectionProtocolsConstructed;
        grsvtest::traced([&] { source->StoreNewStateValue(value("new"), r.reflect); });
        EXPECT_EQ(made + (r.reflect ? r.targets : 0), SReflectionProtocol::numberOfSReflectionProtocolsConstructed);
        for (int i = 0; i < r.targets; ++i) {
            SCOPED_TRACE(i);
            auto *p = static_cast<SReflectionProtocol *>((*targets[i])->protocolManager->SourceReflection());
            if (!r.reflect) {
                EXPECT_EQ(nullptr, p);
                continue;
            }
            ASSERT_NE(nullptr, p);
            EXPECT_EQ(kProtSourceStateReflection, p->GetType());
            EXPECT_EQ(source.get(), p->GetSourceGroup());
            EXPECT_EQ(source->qgsProvider, p->GetProposer());
            EXPECT_EQ((*targets[i])->protocolToken, p->GetProtocolToken());
            EXPECT_EQ(i + 1, p->GetNumPhases());
            EXPECT_EQ(30, p->GetTimeLimit());
            ASSERT_NE(nullptr, p->GetSourceStateValue());
            EXPECT_EQ("new", std::string(reinterpret_cast<const char *>(p->GetSourceStateValue()->GetBytes()),
                                         p->GetSourceStateValue()->GetSize()));
            // Its token may be older than the group's by the time it runs.
            (*targets[i])->CommitProtocolToken(SProtocolToken(SequenceNum(40), 9));
            EXPECT_TRUE(p->IsProtocolValid());
            p->SendToGL(gkTRUE);
        }
        EXPECT_TRUE(pbs_double::calls().empty()) << "nothing is sent to the leader";
    }
}

// The request a daemon would build is a source state request as supp.py lays it out; the
// broadcast's copy is empty until the broadcast fills it, and runs at once.
TEST_F(Reflection, TheRequestBytesAndTheBroadcastsEmptyCopy)
{
    grsvtest::TestGroup source("s1", grsvtest::attributesOf(0, 1, "s1"));
    grsvtest::TestGroup target("t1", targetAttributes("t1", 2, 12));
    target->protocolToken = SProtocolToken(SequenceNum(5), 3);
    const std::unique_ptr<SStateValue> sv(value("abcde"));
    auto *p = new SReflectionProtocol(target.get(), source.get(), source->qgsProvider, sv.get());
    ASSERT_EQ(p, target->protocolManager->SourceReflection());
    ASSERT_GT(p->BuildMessage(), 0);
    const std::vector<uint8_t> bytes = grsvtest::bytesOf(p->GetDaemonMessage());
    EXPECT_EQ(SDaemonMessage::kSourceReflectionMsg, u16(bytes, 4));
    EXPECT_EQ(supplied("reflection " + std::to_string(u16(bytes, 0)) + " 1 5 3 65535 65535 0 10 10 2 12 " +
                       hex({'a', 'b', 'c', 'd', 'e'})),
              hex(bytes));

    const long made = SReflectionProtocol::numberOfSReflectionProtocolsConstructed;
    const long gone = SReflectionProtocol::numberOfSReflectionProtocolsDestructed;
    {
        grsvtest::TestGroup other("t1", targetAttributes("t1", 2, 12));
        auto *copy = new SReflectionProtocol(other.get());
        EXPECT_EQ(copy, other->protocolManager->GetExecutingProtocol());
        EXPECT_EQ(0, copy->GetNumPhases());
        EXPECT_EQ(0, copy->GetTimeLimit());
        EXPECT_EQ(nullptr, copy->GetSourceGroup());
        EXPECT_EQ(nullptr, copy->GetSourceStateValue());
        EXPECT_EQ(kSReqTypeSourceReflection, copy->ProtocolNotificationType());
    }
    EXPECT_EQ(made + 1, SReflectionProtocol::numberOfSReflectionProtocolsConstructed);
    EXPECT_EQ(gone + 1, SReflectionProtocol::numberOfSReflectionProtocolsDestructed);
}

// At the leader: a target without providers runs it in one phase whatever its attributes
// say; with providers on two daemons each phase is broadcast, the source value in the
// first only, and the local provider's first notice shows it as reflected.
TEST_F(Reflection, TheLeaderRunsItOnePhaseWithoutProvidersElseTheValueRidesTheFirstPhase)
{
    struct Row {
        const char *why;
        bool providers;
        std::vector<std::string> bcasts;
        const char *traced;
    } rows[] = {
        {"no providers: one phase", false, {"type=18 phases=1 phase=1 contents=8 proposed=- pbm=- source=7376"},
         "In reflection protocol, no group providers, forcing to 1-phase."},
        {"two phases over two daemons",
         true,
         {"type=14 phases=2 phase=1 contents=8 proposed=- pbm=- source=7376",
          "type=16 phases=2 phase=1 contents=0 proposed=- pbm=- source=-"},
         ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        pbs_double::reset();
        grsvtest::Client client;
        grsvtest::TestGroup source("s1", grsvtest::attributesOf(0, 1, "s1"));
        grsvtest::TestGroup target("t1", targetAttributes("t1", 2, 0), {kMe, 2});
        target->groupLeader = gkTRUE;
        SProvider *local = nullptr;
        if (r.providers) {
            local = new SProvider(client.supplicant, SProviderId(kMe, 5, 1, 4, 4), target.get());
            target->AppendRealProvider(local, 1, 1, 0);
            target.member(2, 3);
        }
        const std::unique_ptr<SStateValue> sv(value("sv"));
        size_t seen = 0;
        auto settle = [&] {
            for (bool more = true; more;) {
                target->ExecutePendingProtocols();
                more = false;
                const auto &calls = pbs_double::calls();
                for (; seen < calls.size(); ++seen) {
                    if (calls[seen].what != "pbs_broadcast")
                        continue;
                    const bool sticky = calls[seen].flag == kResponseRequired;
                    pbs_double::fire_sent(target.meta);
                    if (sticky)
                        pbs_double::fire_ack(target.meta);
                    more = true;
                }
            }
        };
        const std::string out = grsvtest::traced([&] {
            new SReflectionProtocol(target.get(), source.get(), source->qgsProvider, sv.get());
            settle();
            if (SVProtocol *p = target->protocolManager->GetExecutingProtocol()) {
                p->RegisterVoteValue(local, SVote::kSuppVoteApprove, nullptr, nullptr);
                p->RegisterVoteValue(NodeNum(2), SVote(SVProtocol::fkWildCardProtocolToken, SVote::kSuppVoteApprove,
                                                       SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0, nullptr));
                settle();
            }
        });
        EXPECT_NE(std::string::npos, out.find(r.traced));
        std::vector<std::string> lines;
        for (const pbs_double::Call &c : pbs_double::calls())
            if (c.what == "pbs_broadcast" && c.container != nullptr)
                lines.push_back(grsvtest::decodedBcast(std::vector<uint8_t>(
                    c.container->PayloadAddr(), c.container->PayloadAddr() + c.container->payloadLength)));
        for (std::string &l : lines)
            l = l.substr(0, l.find(" announced="));
        EXPECT_EQ(r.bcasts, lines);
        EXPECT_EQ(nullptr, target->protocolManager->GetExecutingProtocol());
        EXPECT_EQ(1, target->protocolManager->approvedSourceReflection);
        if (r.providers) {
            const auto notices = client.notices();
            ASSERT_EQ(2u, notices.size());
            EXPECT_EQ(kSNoTypeNPhase, u16(notices[0], 0));
            EXPECT_NE(0u, grsvtest::whatChanged(notices[0]) & GR_SV_REFLECTED_SOURCE_STATE_VALUE);
            EXPECT_EQ(kSNoTypeApproved, u16(notices[1], 0));
            EXPECT_EQ(0u, grsvtest::whatChanged(notices[1]) & GR_SV_REFLECTED_SOURCE_STATE_VALUE);
            grsvtest::releaseMembers(target.get());
        }
    }
}

} // namespace
