// The clean-up of a closed session against rmpeer daemon: when the daemon's connection
// ends, the library undoes what it had set up through the manager's own methods, phase
// after phase (the classes' connection, match sets, notification, monitoring,
// resources, classes), each phase waiting for the last one's work, and only then
// invites the daemon again.
#include <atomic>
#include <condition_variable>

#include "rm_peer_fixture.h"

namespace {

using rmtest::calls;
using rmtest::group;
using rmtest::kClientId;

// bind_rccp hands these tables out by address and the library calls through them later, also
// during the clean-up, so they must live as long as the process and not on a test's stack.
rm_RCCP_methods_t rccp_m;
rm_RCP_methods_t rcp_m;

std::mutex gate_m;
std::condition_variable gate_cv;
// Guarded by gate_m. While false, EnumerateResources stays inside the method, which lets a test
// end the connection in the middle of a command.
bool gate_open = true;

std::string ids(const zt_int32_t *v, unsigned n)
{
    // Each number gets a leading space, so the result can be added straight to a method's name:
    // attributes 0 and 2 give " 0 2".
    std::string s;
    for (unsigned i = 0; i < n; ++i)
        s += " " + std::to_string(v[i]);
    return s;
}

void install_tables()
{
    // The defaults fill every slot first and the methods below replace some of them. The order
    // matters: fetching the defaults afterwards would wipe out the replacements.
    rm_get_default_RCCP_methods(&rccp_m);
    rm_get_default_RCP_methods(&rcp_m);
    // The slots are plain function pointers, and only a lambda that captures nothing converts to
    // one. That is why the recorder and the gate are globals.
    rccp_m.ConnectionChanged = [](rm_object_handle_t, rm_conn_changed_t s) {
        calls.add("ConnectionChanged class " + std::to_string(s));
    };
    // Answers with the library's own token in both places, so the test needs no objects of its own
    // for the resources. ResponseComplete must follow the last answer, as it ends the command's
    // work, for which a clean-up would wait.
    rccp_m.BindRCP = [](rm_object_handle_t, rm_bind_RCP_response_t *r, rm_bind_RCP_data_t *d, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            r->BindRCPResponse(r, d[i].rm_lib_token, d[i].rm_lib_token);
        r->ResponseComplete(r);
    };
    rccp_m.UnbindRCP = [](rm_object_handle_t, rm_unbind_RCP_response_t *r, rm_object_handle_t *t, unsigned n) {
        // Records how many resources came in one call, so that one call for two resources can be
        // told from two calls for one.
        calls.add("UnbindRCP " + std::to_string(n));
        for (unsigned i = 0; i < n; ++i)
            r->UnbindRCPResponse(r, t[i], nullptr);
        r->ResponseComplete(r);
    };
    rccp_m.EnumerateResources = [](rm_object_handle_t, rm_enum_resources_response_t *r) {
        calls.add("EnumerateResources begins");
        std::unique_lock<std::mutex> g(gate_m);
        // The wait gives up after 60 seconds, so a test that fails before it opens the gate does
        // not hang the run. The predicate is tested first, and an open gate lets the method
        // through at once.
        gate_cv.wait_for(g, std::chrono::seconds(60), [] { return gate_open; });
        calls.add("EnumerateResources ends");
        r->ResponseComplete(r);
    };
    // Must answer with a value for each attribute, here a zero of type ZT_INT32. The call itself
    // is not recorded, as only what undoes it is of interest.
    rcp_m.EnablePersResourceAttrsNotification = [](rm_object_handle_t, rm_attribute_value_response_t *r, zt_int32_t *v, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            rm_attribute_value_t a{v[i], ZT_INT32, {}};
            r->AttributeValueResponse(r, &a);
        }
        r->ResponseComplete(r);
    };
    rcp_m.DisablePersResourceAttrsNotification = [](rm_object_handle_t, rm_attribute_id_response_t *r, zt_int32_t *v, unsigned n) {
        calls.add("DisablePersResourceAttrsNotification" + ids(v, n));
        for (unsigned i = 0; i < n; ++i)
            r->AttributeIdResponse(r, v[i], nullptr);
        r->ResponseComplete(r);
    };
    rccp_m.StartMonitoringMatchSet = [](rm_object_handle_t, rm_enum_resources_response_t *r, zt_uint64_t,
                                        rm_match_set_monitor_opts_t, const char *) { r->ResponseComplete(r); };
    rccp_m.StopMonitoringMatchSet = [](rm_object_handle_t, rm_simple_response_t *r, zt_uint64_t ms) {
        calls.add("StopMonitoringMatchSet " + std::to_string(ms));
        r->SimpleResponse(r, nullptr);
    };
    rcp_m.StartMonitoringResourceAttrs = [](rm_object_handle_t, rm_attribute_value_response_t *r, rm_monitoring_data_t *a, unsigned n) {
        for (unsigned i = 0; i < n; ++i) {
            rm_attribute_value_t v{a[i].rm_attribute_id, ZT_INT32, {}};
            r->AttributeValueResponse(r, &v);
        }
        r->ResponseComplete(r);
    };
    // The attributes are recorded in the order the library passes them, which lets a test see the
    // order as well as the set.
    rcp_m.StopMonitoringResourceAttrs = [](rm_object_handle_t, rm_attribute_id_response_t *r, zt_int32_t *v, unsigned n) {
        calls.add("StopMonitoringResourceAttrs" + ids(v, n));
        for (unsigned i = 0; i < n; ++i)
            r->AttributeIdResponse(r, v[i], nullptr);
        r->ResponseComplete(r);
    };
}

void bind_rccp(rm_object_handle_t, rm_bind_RCCP_response_t *rsp, rm_bind_RCCP_data_t *d, unsigned n)
{
    // Every class gets the same two tables, for its own methods and for those of its resources, so
    // calls for different resources look alike in the record except for their arguments.
    for (unsigned i = 0; i < n; ++i)
        rsp->BindRCCPResponse(rsp, d[i].rm_lib_token, d[i].rm_lib_token, &rccp_m, &rcp_m);
    rsp->ResponseComplete(rsp);
}
void unbind_rccp(rm_object_handle_t, rm_unbind_RCCP_response_t *rsp, rm_object_handle_t *t, unsigned n)
{
    calls.add("UnbindRCCP " + std::to_string(n));
    for (unsigned i = 0; i < n; ++i)
        rsp->UnbindRCCPResponse(rsp, t[i], nullptr);
    rsp->ResponseComplete(rsp);
}
void rmcp_conn(rm_object_handle_t, rm_conn_changed_t s) { calls.add("ConnectionChanged rmcp " + std::to_string(s)); }

const std::string kRmcp = "type=1", kClass = "type=2, class_id=1";

// The manager of these tests binds whatever it is asked to bind and records what the library calls
// when it undoes the session. The record is shared by the method tables and the tests, so the
// order of its entries is what gets compared.
class Cleanup : public rmtest::Peer {
protected:
    static void SetUpTestSuite() { setup_node(); }
    void SetUp() override
    {
        install_tables();
        rm_get_default_RMCP_methods(&rmcp_);
        rmcp_.BindRCCP = bind_rccp;
        rmcp_.UnbindRCCP = unbind_rccp;
        rmcp_.ConnectionChanged = rmcp_conn;
        std::lock_guard<std::mutex> g(gate_m);
        // Opened again for each test, since one of them closes it and may fail before it opens it.
        gate_open = true;
    }
    // What the manager heard after the connection's end, the RMCP's report left out.
    std::vector<std::string> after_close()
    {
        std::vector<std::string> out;
        bool closed = false;
        // Collects from the first end of a connection on. A later end is matched by the first
        // branch as well and left out, so it makes no difference whether the second session's
        // close has been recorded when this is read.
        for (const std::string &c : calls.all()) {
            if (c == "ConnectionChanged rmcp 0")
                closed = true;
            else if (closed)
                out.push_back(c);
        }
        return out;
    }
    rm_RMCP_methods_t rmcp_;
};

// The script gives each phase something to undo: a class, two resources, a match set, notification
// of attribute 2 on the first resource, and monitoring of attribute 2 on the first and of 2 and 0
// on the second.
TEST_F(Cleanup, PhasesUndoEverythingInOrder)
{
    // Each object bound before it is used, as the daemon does.
    start({"connect", kClientId, "packets 1", group("command(0x4002, entries=[1])", kRmcp, 1), "packets 2",
           group("command(0x400B, entries=[(handle(1), 1), (handle(2), 2)])", kClass, 2), "packets 3",
           group("command(0x4020, mode=1, entries=[(10, 2)])", "type=3, class_id=1, rcp_token=0", 3),
           group("command(0x4020, mode=1, entries=[(10, 2), (10, 0)])", "type=3, class_id=1, rcp_token=1", 4),
           group("command(0x401E, entries=[2])", "type=3, class_id=1, rcp_token=0", 5),
           group("command(0x4023, id=44, options=2, tail='x')", kClass, 6), "packets 7", "close",
           // Invited again once the session is reset.
           "connect", kClientId, "packets 1", "close"},
          rmcp_);
    ASSERT_TRUE(log_has("connected", 2)) << read_log();
    // The library connects again only when the clean-up is done, so the second report means that
    // the calls of the phases are all in the record.
    ASSERT_TRUE(rmtest::eventually([] { return calls.count("ConnectionChanged rmcp 1") == 2; }));
    // Monitoring was asked for attributes 2 and 0 in that order, but the stop names them as 0 2.
    // The match set is stopped under the number 0, not under the 44 that the command carried as
    // its identifier.
    const std::vector<std::string> want = {
        "ConnectionChanged class 0",            // 2: the class's last connection
        "StopMonitoringMatchSet 0",             // 3
        "DisablePersResourceAttrsNotification 2", // 4
        "StopMonitoringResourceAttrs 0 2",      // 5: one per resource
        "StopMonitoringResourceAttrs 2",
        "UnbindRCP 2",                          // 6: both resources at once
        "UnbindRCCP 1",                         // 7
        "ConnectionChanged rmcp 1",             // and the next session
    };
    std::vector<std::string> got = after_close();
    // Phase 5's two items may run in either order; the phases may not.
    if (got.size() > 4 && got[3] > got[4])
        std::swap(got[3], got[4]);
    EXPECT_EQ(got, want) << ::testing::PrintToString(calls.all());
    finish();
}

TEST_F(Cleanup, NothingBoundNothingCalled)
{
    start({"connect", kClientId, "packets 1", "close", "connect", kClientId, "packets 1", "close"}, rmcp_);
    ASSERT_TRUE(rmtest::eventually([] { return calls.count("ConnectionChanged rmcp 1") == 2; }));
    // The wait above ends at the second connection, which may be before its close is heard. The
    // record is therefore compared only after finish().
    finish();
    EXPECT_EQ(calls.all(), (std::vector<std::string>{"ConnectionChanged rmcp 1", "ConnectionChanged rmcp 0",
                                                     "ConnectionChanged rmcp 1", "ConnectionChanged rmcp 0"}));
}

// The daemon goes while a command runs: the clean-up waits for that command's work.
TEST_F(Cleanup, WaitsForWorkStillRunning)
{
    {
        // Closed before the start, so that the method cannot run through before the connection
        // ends.
        std::lock_guard<std::mutex> g(gate_m);
        gate_open = false;
    }
    start({"connect", kClientId, "packets 1", group("command(0x4002, entries=[1])", kRmcp, 1), "packets 2",
           group("command(0x4006)", kClass, 2), "sleep 0.2", "close"},
          rmcp_);
    ASSERT_TRUE(rmtest::eventually([] { return calls.count("EnumerateResources begins") == 1; }));
    // The end of the connection is reported while EnumerateResources still waits at the gate: this
    // report does not wait for running work, only the phases after it do.
    ASSERT_TRUE(rmtest::eventually([] { return calls.count("ConnectionChanged rmcp 0") == 1; }));
    usleep(300000); // a chance for a clean-up that does not wait to show itself
    // The first phase and the last are both looked for, so a clean-up that skipped the wait
    // anywhere on its way would be seen.
    EXPECT_EQ(calls.count("UnbindRCCP 1"), 0u);
    EXPECT_EQ(calls.count("ConnectionChanged class 0"), 0u);
    {
        std::lock_guard<std::mutex> g(gate_m);
        gate_open = true;
    }
    // The flag is changed under the mutex and the waiting method is woken afterwards, so it cannot
    // miss the change between its test and its sleep.
    gate_cv.notify_all();
    // Unbinding the class is the last phase, so once it is recorded the entries of the earlier
    // phases are there too.
    ASSERT_TRUE(rmtest::eventually([] { return calls.count("UnbindRCCP 1") == 1; }));
    const auto all = calls.all();
    const auto ends = std::find(all.begin(), all.end(), "EnumerateResources ends");
    const auto disconnect = std::find(all.begin(), all.end(), "ConnectionChanged class 0");
    // The record keeps the order of the calls: the method must have ended before the class hears
    // of the lost connection, which is the first phase's call.
    EXPECT_LT(ends, disconnect) << ::testing::PrintToString(all);
    finish();
}

} // namespace
