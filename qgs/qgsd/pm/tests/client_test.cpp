// The topology client's event side against tpsv_fake.py: node membership reaching the
// name server (its recorder records "PMEvents(kind: nodes)"), the simulated death's
// end, FFDC ids kept per node, what the library refuses or the configuration does not
// know left out, and the daemon's end when the topology daemon goes away. Each case is
// a child process of its own: the client's state is the process's.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <grsv_domain.h>
#include <grsv_values.h>
#include <grsv_ns.h>

#include <pm_node_list.h>

#include "pm_test_util.h"

using namespace pmtest;

namespace {

using Calls = std::vector<std::string>;

class Client : public FakeTest {
protected:
    // Subscribes (the fake answers the configuration request) and forgets the requests.
    void start()
    {
        runtime();
        PMSubscribeAndWatch();
        ASSERT_EQ(fake->cmd("wait-requests 2"), "ok");
        requests();
        calls();
    }
    void nodes(const std::string &kind, const std::string &list, const std::string &extra = "")
    {
        cmd("nodes " + kind + " " + list + " name=grsvd_pm_client " + extra);
    }
};

TEST_F(Client, SubscribesEveryNodeAndWatchesTheConnection)
{
    const Ran r = isolated([&] {
        runtime();
        const int before = gDispatchControl->NumberDescriptors();
        PMSubscribeAndWatch();
        ASSERT_EQ(fake->cmd("wait-requests 2"), "ok");
        const std::vector<std::string> reqs = requests();
        EXPECT_EQ(names_of(reqs, 139), (Calls{"grsvd_pm_client"})) << "one subscription";
        // The all-nodes type (1) and every event (7).
        for (const std::string &q : reqs)
            if (q.find("kind=139 ") != std::string::npos) {
                const std::string hex = q.substr(q.find("record=") + 7);
                EXPECT_EQ(hex.substr(2 * 76, 8), "01000000") << "all nodes";
                EXPECT_EQ(hex.substr(2 * 84, 8), "07000000") << "all membership events";
            }
        EXPECT_EQ(gDispatchControl->NumberDescriptors(), before + 1) << "the connection is watched";
        EXPECT_EQ(gNS.GetNumberOfConfiguredNodes(), 3) << "the name server learns the configured nodes";
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// The node events in the order a daemon meets them: nothing before the first new group,
// the first group as up, then deaths, joins and new groups; FFDC ids go with deaths
// and joins, per node.
TEST_F(Client, NodeEventsReachTheNameServer)
{
    const Ran r = isolated([&] {
        start();
        const struct {
            const char *kind, *nodes, *extra;
            Calls expected;
            const char *line; // a trace line the step writes
        } steps[] = {
            {"6", "2", "", {}, "Got 2, not Hb_New_Group."},
            {"5", "3", "", {}, "Got 1, not Hb_New_Group."},
            {"7", "1,2,3", "", {"PMEvents(0: 1 2 3)"}, "TPSV Node membership becomes STABLE"},
            {"5", "3", "ffdc=FFDC0123456789ABCDEF0123456789ABCDEF01", {"PMEvents(1: 3)"},
             "TPSV sent a FFDC = [FFDC0123456789ABCDEF0123456789ABCDEF01]"},
            {"6", "3", "", {"PMEvents(0: 3)"}, ""},
            {"7", "1,2", "", {"PMEvents(2: 1 2)"}, ""},
        };
        for (const auto &s : steps) {
            nodes(s.kind, s.nodes, s.extra);
            const std::string out = traced_event();
            EXPECT_EQ(calls(), s.expected) << s.kind << " " << s.nodes << "\n" << out;
            EXPECT_NE(out.find(s.line), std::string::npos) << s.line << "\n" << out;
        }
        EXPECT_EQ(obtainedNewPMGroup, 1);
        EXPECT_EQ(is_tpsv_node_membership_stable(), 1);
        // Node 3's death id was taken, then its join (without an id) cleared it.
        ASSERT_NE(tpsv_get_node_ffdc_id(3), nullptr);
        EXPECT_TRUE(tpsv_get_node_ffdc_id(3)->IsEmpty());
        ASSERT_NE(tpsv_get_ffdc_id(nullptr), nullptr) << "the last id stays";
        EXPECT_STREQ(tpsv_get_ffdc_id(nullptr)->id, "FFDC0123456789ABCDEF0123456789ABCDEF01");
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// Nodes the configuration does not have (7; 5000, which the library's table of 2049
// cannot even hold) are left out; an event left with none changes nothing.
TEST_F(Client, NodesOutsideTheConfigurationAreLeftOut)
{
    const Ran r = isolated([&] {
        start();
        nodes("7", "1,2,3");
        next_event();
        calls();
        const struct {
            const char *kind, *nodes;
            Calls expected;
        } steps[] = {
            {"6", "7", {}},
            {"5", "5000", {}},
            {"6", "2,7", {"PMEvents(0: 2)"}},
            {"5", "0,3", {"PMEvents(1: 3)"}},
        };
        for (const auto &s : steps) {
            nodes(s.kind, s.nodes, "ffdc=IDOFANEVENTTHATNAMESNONODE0000000000000");
            const std::string out = traced_event();
            EXPECT_EQ(calls(), s.expected) << s.nodes << "\n" << out;
            if (s.expected.empty()) {
                EXPECT_NE(out.find("event of no configured node: ignored."), std::string::npos) << out;
            }
        }
        ASSERT_NE(tpsv_get_node_ffdc_id(3), nullptr);
        EXPECT_STREQ(tpsv_get_node_ffdc_id(3)->id, "IDOFANEVENTTHATNAMESNONODE0000000000000");
        EXPECT_TRUE(tpsv_get_node_ffdc_id(7) == nullptr || tpsv_get_node_ffdc_id(7)->IsEmpty())
            << "nothing kept of a node left out";
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// While the death is simulated only a stable new group counts: it ends the simulation
// and is the first group; in a CLUSTER domain the client socket waits for the domain.
TEST_F(Client, ASimulatedDeathEndsAtTheFirstStableGroup)
{
    for (const bool cluster : {true, false}) {
        const Ran r = isolated([&] {
            start();
            gDomainInfo.SetDomainType(cluster ? DomainInfo::kCLUSTER : DomainInfo::kWOLQ);
            simulatingDeath = 1;
            nodes("5", "2");
            EXPECT_NE(traced_event().find("PMClient received and is ignoring node subscription event [Hb_Death] from "
                                          "heartbeat while simulating death."),
                      std::string::npos);
            nodes("7", "1", "status=1");
            EXPECT_NE(traced_event().find("PMClient received event [Hb_New_Group] from heartbeat with status [Unstable]"),
                      std::string::npos);
            EXPECT_EQ(calls(), Calls{});
            EXPECT_EQ(simulatingDeath, 1);
            nodes("7", "1,2");
            const std::string out = traced_event();
            EXPECT_EQ(simulatingDeath, 0);
            if (cluster) {
                EXPECT_NE(out.find("Finished simulating death.   Do NOT open up supplicant socket  until DomainEstablished."),
                          std::string::npos)
                    << out;
                EXPECT_EQ(calls(), (Calls{"PMEvents(0: 1 2)"}));
            } else {
                EXPECT_NE(out.find("Finished simulating death.  Open up supplicant socket."), std::string::npos) << out;
                EXPECT_EQ(calls(), (Calls{"PrepareForSupplicants", "PMEvents(0: 1 2)"}));
            }
        });
        EXPECT_TRUE(r.exited(0)) << (cluster ? "CLUSTER " : "WOLQ ") << r.out;
    }
}

// The start once tpsvd answers: the mark file decides the simulated death (a died mark
// of a lowest-numbered node or name server asks for the seconds it was away, another
// event for 0), which also needs a second configured node; while it lasts only a stable
// group counts.
TEST_F(Client, TheMarkFileDecidesTheSimulatedDeath)
{
    const struct {
        const char *mark; // with the time of day for %ld; "" for no mark file
        int nodes;        // configured nodes
        const char *asked; // the HB_SIMULATE_DEATH body, little-endian
        int simulating;
    } cases[] = {
        {"3 2 %ld 7\n", 2, "1e000000", 1}, // died 30 s ago as the name server
        {"3 0 %ld 7\n", 2, "ffffffff", 0}, // neither lowest-numbered node nor name server
        {"2 1 %ld 7\n", 2, "00000000", 1}, // no died event: away for no time
        {"3 2 %ld 7\n", 1, "ffffffff", 0}, // alone: nobody to see it die
        {"", 3, "ffffffff", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.mark) + " nodes " + std::to_string(c.nodes));
        cmd("clear-adapters");
        for (int k = 1; k <= c.nodes; ++k)
            cmd("set-adapter " + std::to_string(16 * k) + " 10.0.0." + std::to_string(k) + " 0 eth0");
        const std::string mark = dir.path + "/mark";
        unlink(mark.c_str());
        if (*c.mark != '\0') {
            char line[64];
            snprintf(line, sizeof line, c.mark, static_cast<long>(grsvtest::kNoon) - 30);
            std::ofstream(mark) << line;
        }
        const Ran r = isolated([&] {
            runtime();
            setenv("QGSD_MARKFILE", mark.c_str(), 1);
            gMyNodeId.nodeNum = 1;
            gDomainInfo.SetDomainType(DomainInfo::kCLUSTER);
            waitingForTpsv = 1;
            EXPECT_EQ(PMInitialize(1), c.simulating);
            EXPECT_EQ(waitingForTpsv, 0);
            ASSERT_EQ(fake->cmd("wait-requests 3"), "ok");
            std::string asked;
            for (const std::string &q : requests())
                if (q.find("kind=147 ") != std::string::npos)
                    asked = q.substr(q.find("record=") + 7 + 2 * 76);
            EXPECT_EQ(asked, c.asked);
            calls();
            if (c.simulating) {
                nodes("5", "2");
                next_event();
                nodes("7", "1,2");
                next_event();
                EXPECT_EQ(calls(), (Calls{"PMEvents(0: 1 2)"})) << "the death ignored, the stable group the first";
                EXPECT_EQ(simulatingDeath, 0);
            }
        });
        EXPECT_TRUE(r.exited(0)) << r.status << r.out;
    }
}

// What the library refuses (a count past the body's bytes, an unknown address, an
// unknown kind) is traced and nothing of it used; the connection goes on.
TEST_F(Client, EventsTheLibraryRefusesChangeNothing)
{
    const Ran r = isolated([&] {
        start();
        nodes("7", "1,2,3");
        next_event();
        calls();
        for (const char *bad : {"adapters 3 10.0.0.1 lastid=39999 name=grsvd_pm_client",
                                "adapters 2 10.9.9.9 name=grsvd_pm_client", "reply 99 0"}) {
            cmd(bad);
            const std::string out = traced_event();
            EXPECT_NE(out.find("sent an event the topology library refused, hb_errno = 10: ignored."), std::string::npos)
                << bad << "\n" << out;
            EXPECT_EQ(calls(), Calls{}) << bad;
        }
        nodes("5", "2");
        next_event();
        EXPECT_EQ(calls(), (Calls{"PMEvents(1: 2)"})) << "the next event is read as ever";
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

TEST_F(Client, FfdcIdsOfTheTopologyDaemonAreKept)
{
    const Ran r = isolated([&] {
        start();
        EXPECT_EQ(tpsv_get_ffdc_id(nullptr), nullptr);
        cmd("ffdc ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEF");
        EXPECT_NE(traced_event().find(" TPSV daemon sent a FFDC ID = [ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEF]"),
                  std::string::npos);
        ASSERT_NE(tpsv_get_ffdc_id(nullptr), nullptr);
        EXPECT_STREQ(tpsv_get_ffdc_id(nullptr)->id, "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789ABCDEF");
        // Node 20's id: the table grows to 24 entries.
        FFDCID id("NODE20");
        tpsv_set_node_ffdc_id(20, &id);
        EXPECT_STREQ(tpsv_get_node_ffdc_id(20)->id, "NODE20");
        ASSERT_NE(tpsv_get_node_ffdc_id(23), nullptr);
        EXPECT_TRUE(tpsv_get_node_ffdc_id(23)->IsEmpty());
        EXPECT_EQ(tpsv_get_node_ffdc_id(24), nullptr);
        tpsv_set_node_ffdc_id(0x8000, &id);
        EXPECT_EQ(tpsv_get_node_ffdc_id(0x8000), nullptr);
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

// The topology daemon closing the connection ends the daemon with exit 4; any other
// failed call ends it by the fatal assertion.
TEST_F(Client, TheDaemonEndsWithItsTopologyDaemon)
{
    const Ran closed = isolated([&] {
        start();
        cmd("close");
        next_event();
        ADD_FAILURE() << "PMRun returned";
    });
    EXPECT_TRUE(closed.exited(4)) << closed.status << closed.out;
    EXPECT_TRUE(closed.has("tpsv subsystem died with hb_errno = 16, grsvtest will also exit.")) << closed.out;

    const Ran failed = isolated([&] {
        runtime();
        set_hb_errno(HB_E_INVALID_ARGUMENT);
        validate_tpsv_return_code(Hb_Failure, "hb_get_network_name_by_number()");
    });
    EXPECT_TRUE(failed.aborted()) << failed.status << failed.out;
    EXPECT_TRUE(failed.has("hb_get_network_name_by_number()failed with hb_errno = 4")) << failed.out;
    EXPECT_TRUE(failed.has("Failed assertion: Hb_Success == ret")) << failed.out;

    const Ran gone = isolated([&] {
        runtime();
        set_hb_errno(HB_E_CONNECTION_CLOSED);
        validate_tpsv_return_code(Hb_Failure, "hb_unsubscribe()");
    });
    EXPECT_TRUE(gone.exited(4)) << gone.status << gone.out;
}

TEST_F(Client, EventNames)
{
    const Ran r = isolated([&] {
        runtime();
        EXPECT_STREQ(PMEventName(Hb_Death), "Hb_Death");
        EXPECT_STREQ(PMEventName(Hb_Join), "Hb_Join");
        EXPECT_STREQ(PMEventName(Hb_New_Group), "Hb_New_Group");
        std::string name;
        const std::string out = grsvtest::traced([&] { name = PMEventName(128); });
        EXPECT_EQ(name, "Unknown heartbeat event??");
        EXPECT_NE(out.find("Unknown hearbeat event [128]."), std::string::npos) << out;
    });
    EXPECT_TRUE(r.exited(0)) << r.out;
}

} // namespace
