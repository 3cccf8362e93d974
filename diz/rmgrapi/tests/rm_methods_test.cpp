// Command processing against rmpeer daemon: every processing type reaches the method
// of its table with the command's arguments, the library answers what it knows itself
// (unknown classes, classes already bound, attributes already monitored, commands a
// failed group skips), the defaults of a manager that overrides nothing, the cells of
// monitored attributes in the daemon's segment, the match set table and a code that
// is no command.
#include <sys/ipc.h>
#include <sys/shm.h>

#include <functional>
#include <algorithm>
#include <map>

#include "rm_peer_fixture.h"
#include "rmi_objects.h"
#include "rmi_state.h"

namespace {

using rmtest::calls;
using rmtest::group;
using rmtest::kClientId;
using rmtest::Packet;

// Plays the resource manager while a scripted peer plays the daemon. Each test hands start a list
// of steps for the peer, then compares two records: the answers the peer received, found by
// command id, and the methods the library reached, kept as text in calls. install_tables fills the
// method tables before the library starts, and bind_rccp gives them to class 3 while class 4 gets
// none and so uses the defaults. The steps count packets from the beginning of the connection, so
// the opening sequence from bound already accounts for three.
rm_RCCP_methods_t dflt_c, rccp_m;
// The dflt tables stay unchanged so that overriding methods can call on to them. The other two are
// handed to the library by address and therefore live outside any one test.
rm_RCP_methods_t dflt_r, rcp_m;

// Builds one line of the call record: BindRCCP with the classes 3 and 4 gives "BindRCCP 3 4", and
// with n of 0 the name stands alone. Tests compare whole lines, so the spacing matters.
std::string list_of(const char *name, unsigned n, const std::function<std::string(unsigned)> &item)
{
    std::string s = name;
    for (unsigned i = 0; i < n; ++i)
        s += " " + item(i);
    return s;
}

// Classes 3 and 4 of the manager; 4 is served by the default tables. The manager's
// token of each object is the library's.
void bind_rccp(rm_object_handle_t, rm_bind_RCCP_response_t *rsp, rm_bind_RCCP_data_t *d, unsigned n)
{
    calls.add(list_of("BindRCCP", n, [&](unsigned i) { return std::to_string(d[i].rm_class_id); }));
    for (unsigned i = 0; i < n; ++i) {
        // Null tables select the library's defaults, which is what DefaultAnswers relies on for
        // class 4.
        const bool dflt = d[i].rm_class_id == 4;
        EXPECT_EQ(rsp->BindRCCPResponse(rsp, d[i].rm_lib_token, d[i].rm_lib_token, dflt ? nullptr : &rccp_m,
                                        dflt ? nullptr : &rcp_m),
                  0);
    }
    // Each class is answered separately first; this call then ends the response as a whole.
    rsp->ResponseComplete(rsp);
}
// A null error reports success for each token, and the completion follows the last one.
void unbind_rccp(rm_object_handle_t, rm_unbind_RCCP_response_t *rsp, rm_object_handle_t *t, unsigned n)
{
    calls.add("UnbindRCCP " + std::to_string(n));
    for (unsigned i = 0; i < n; ++i)
        rsp->UnbindRCCPResponse(rsp, t[i], nullptr);
    rsp->ResponseComplete(rsp);
}
void rmcp_conn(rm_object_handle_t, rm_conn_changed_t s) { calls.add("ConnectionChanged rmcp " + std::to_string(s)); }
// Records the id alone, in hexadecimal with its prefix, so the internal error appears as
// "AsyncError 0x1000007", the line the last test waits for.
void async_error(rm_object_handle_t, rm_async_error_level_t, int id, cu_error_t *)
{
    char b[64];
    snprintf(b, sizeof b, "AsyncError %#x", id);
    calls.add(b);
}

// The types of the test class's dynamic attributes: 1 is the 64-bit counter, the others hold 32
// bits. A value sent with another type would not match the attribute's definition.
zt_data_type_t dattr_type(int32_t id) { return id == 1 ? ZT_UINT64 : ZT_INT32; }

// Answers each requested attribute with the same number. It is a template because the class and
// resource tables may pass different response types with the same two methods.
template <class R> void answer_values(R *rsp, rm_monitoring_data_t *a, unsigned n, uint64_t value)
{
    for (unsigned i = 0; i < n; ++i) {
        rm_attribute_value_t v{a[i].rm_attribute_id, dattr_type(a[i].rm_attribute_id), {}};
        v.rm_value.val_uint64 = value;
        // A 32-bit value is stored again through its own union member, because on a big-endian
        // machine the low half of the 64-bit one lies elsewhere.
        if (v.rm_data_type == ZT_INT32)
            v.rm_value.val_int32 = static_cast<int32_t>(value);
        EXPECT_EQ(rsp->AttributeValueResponse(rsp, &v), 0);
    }
    rsp->ResponseComplete(rsp);
}
// Confirms each identifier with no error and then completes the response, as the stop and disable
// methods need for a success.
template <class R> void answer_ids(R *rsp, zt_int32_t *ids, unsigned n)
{
    for (unsigned i = 0; i < n; ++i)
        rsp->AttributeIdResponse(rsp, ids[i], nullptr);
    rsp->ResponseComplete(rsp);
}

void install_tables()
{
    rm_get_default_RCCP_methods(&dflt_c);
    rm_get_default_RCP_methods(&dflt_r);
    // The copies must come before the overrides below: entries that are not replaced, such as
    // NotifyDynamicClassAttrsModified, keep the library's function, and a later copy would wipe
    // the overrides out.
    rccp_m = dflt_c;
    rcp_m = dflt_r;
    // Each records its name (and what tells its arguments), then answers as the
    // default does, unless the test needs a success.
    rccp_m.ValidateResourceHandles = [](rm_object_handle_t t, rm_validate_handles_response_t *r, zt_resource_handle_t *h, unsigned n) {
        // The replacement functions capture nothing, which lets them be stored as plain function
        // pointers; they reach the defaults and the record through globals.
        calls.add("ValidateResourceHandles " + std::to_string(n));
        dflt_c.ValidateResourceHandles(t, r, h, n);
    };
    rccp_m.EnumerateResources = [](rm_object_handle_t t, rm_enum_resources_response_t *r) {
        calls.add("EnumerateResources");
        dflt_c.EnumerateResources(t, r);
    };
    rccp_m.EnumerateSelectResources = [](rm_object_handle_t t, rm_enum_resources_response_t *r, const char *s) {
        calls.add(std::string("EnumerateSelectResources ") + s);
        dflt_c.EnumerateSelectResources(t, r, s);
    };
    rccp_m.RefreshConfig = [](rm_object_handle_t t, rm_simple_response_t *r) {
        calls.add("RefreshConfig");
        dflt_c.RefreshConfig(t, r);
    };
    rccp_m.PerformIntegrityChecks = [](rm_object_handle_t t, rm_integrity_check_response_t *r, int a, int b) {
        calls.add("PerformIntegrityChecks " + std::to_string(a) + " " + std::to_string(b));
        dflt_c.PerformIntegrityChecks(t, r, a, b);
    };
    rccp_m.GetClassAttributeValues = [](rm_object_handle_t t, rm_attribute_value_response_t *r, zt_int32_t *ids, unsigned n) {
        calls.add(list_of("GetClassAttributeValues", n, [&](unsigned i) { return std::to_string(ids[i]); }));
        dflt_c.GetClassAttributeValues(t, r, ids, n);
    };
    rccp_m.SetClassAttributeValues = [](rm_object_handle_t t, rm_attribute_id_response_t *r, rm_attribute_value_t *v, unsigned n) {
        // Logs each pair as id=value, read as 32 bits, so attribute 2 set to 42 becomes "2=42".
        calls.add(list_of("SetClassAttributeValues", n, [&](unsigned i) {
            return std::to_string(v[i].rm_attribute_id) + "=" + std::to_string(v[i].rm_value.val_int32);
        }));
        dflt_c.SetClassAttributeValues(t, r, v, n);
    };
    rccp_m.InvokeClassAction = [](rm_object_handle_t t, rm_action_response_t *r, zt_int32_t a, zt_structured_data_t *in) {
        calls.add("InvokeClassAction " + std::to_string(a));
        dflt_c.InvokeClassAction(t, r, a, in);
    };
    // Answers by itself with neither an error nor a list, instead of calling the default. One
    // GetAclResponse is the whole answer, with no completion after it.
    rccp_m.GetClassACL = [](rm_object_handle_t, rm_get_acl_response_t *r) {
        calls.add("GetClassACL");
        r->GetAclResponse(r, nullptr, nullptr);
    };
    rccp_m.GetNewResourceACL = [](rm_object_handle_t, rm_get_acl_response_t *r) {
        calls.add("GetNewResourceACL");
        r->GetAclResponse(r, nullptr, nullptr);
    };
    rccp_m.MessageReceived = [](rm_object_handle_t, int a, int b, void *d, unsigned n) {
        // The data comes with a length and need not end in a null byte, so the string is built
        // from exactly n bytes.
        calls.add("MessageReceived " + std::to_string(a) + " " + std::to_string(b) + " " +
                  std::string(static_cast<const char *>(d), n));
    };
    rccp_m.ConnectionChanged = [](rm_object_handle_t, rm_conn_changed_t s) {
        calls.add("ConnectionChanged class " + std::to_string(s));
    };
    rccp_m.BindRCP = [](rm_object_handle_t, rm_bind_RCP_response_t *r, rm_bind_RCP_data_t *d, unsigned n) {
        // Logs the header of each resource handle in decimal: 0x12001 from the opening steps
        // appears as 73729.
        calls.add(list_of("BindRCP", n, [&](unsigned i) { return std::to_string(d[i].p_resource_handle->header); }));
        for (unsigned i = 0; i < n; ++i)
            EXPECT_EQ(r->BindRCPResponse(r, d[i].rm_lib_token, d[i].rm_lib_token), 0);
        r->ResponseComplete(r);
    };
    rccp_m.UnbindRCP = [](rm_object_handle_t, rm_unbind_RCP_response_t *r, rm_object_handle_t *t, unsigned n) {
        calls.add("UnbindRCP " + std::to_string(n));
        for (unsigned i = 0; i < n; ++i)
            r->UnbindRCPResponse(r, t[i], nullptr);
        r->ResponseComplete(r);
    };
    rccp_m.StartMonitoringClassAttrs = [](rm_object_handle_t, rm_attribute_value_response_t *r, rm_monitoring_data_t *a, unsigned n) {
        // Logs the attribute and its reporting interval. The entry (0x10005, 3) is recorded as
        // "3/5", so the interval is the low half of the first number.
        calls.add(list_of("StartMonitoringClassAttrs", n, [&](unsigned i) {
            return std::to_string(a[i].rm_attribute_id) + "/" + std::to_string(a[i].rm_reporting_interval);
        }));
        // 77 is the starting value that the monitoring test later reads back from the counter's
        // cell in shared memory.
        answer_values(r, a, n, 77);
    };
    rccp_m.StopMonitoringClassAttrs = [](rm_object_handle_t, rm_attribute_id_response_t *r, zt_int32_t *ids, unsigned n) {
        calls.add(list_of("StopMonitoringClassAttrs", n, [&](unsigned i) { return std::to_string(ids[i]); }));
        answer_ids(r, ids, n);
    };
    rccp_m.EnablePersClassAttrsNotification = [](rm_object_handle_t, rm_attribute_value_response_t *r, zt_int32_t *ids, unsigned n) {
        calls.add(list_of("EnablePersClassAttrsNotification", n, [&](unsigned i) { return std::to_string(ids[i]); }));
        for (unsigned i = 0; i < n; ++i) {
            // Gives a zero of type ZT_INT32 whatever the identifier, which fits attribute 2, the
            // one these tests enable.
            rm_attribute_value_t v{ids[i], ZT_INT32, {}};
            r->AttributeValueResponse(r, &v);
        }
        r->ResponseComplete(r);
    };
    rccp_m.DisablePersClassAttrsNotification = [](rm_object_handle_t, rm_attribute_id_response_t *r, zt_int32_t *ids, unsigned n) {
        calls.add(list_of("DisablePersClassAttrsNotification", n, [&](unsigned i) { return std::to_string(ids[i]); }));
        answer_ids(r, ids, n);
    };
    rccp_m.StartMonitoringMatchSet = [](rm_object_handle_t, rm_enum_resources_response_t *r, zt_uint64_t ms,
                                        rm_match_set_monitor_opts_t o, const char *s) {
        // The number logged is the library's own index for the match set, not the daemon's id:
        // 0x500000001, the first set of its test, arrives here as 0.
        calls.add("StartMonitoringMatchSet " + std::to_string(ms) + " " + std::to_string(o) + " " + s);
        r->ResponseComplete(r);
    };
    rccp_m.StopMonitoringMatchSet = [](rm_object_handle_t, rm_simple_response_t *r, zt_uint64_t ms) {
        calls.add("StopMonitoringMatchSet " + std::to_string(ms));
        // A simple response is complete with this one call.
        r->SimpleResponse(r, nullptr);
    };

    rcp_m.GetAttributeValues = [](rm_object_handle_t t, rm_attribute_value_response_t *r, zt_int32_t *ids, unsigned n) {
        // The same wire code as for a class reaches this table when the target is a resource, so
        // the different name in the record tells the two routes apart.
        calls.add(list_of("GetAttributeValues", n, [&](unsigned i) { return std::to_string(ids[i]); }));
        // The default's refusal is needed by StopAtFirstErrorSkipsTheRest, where attribute 9 must
        // fail for the group to stop.
        dflt_r.GetAttributeValues(t, r, ids, n);
    };
    rcp_m.SetAttributeValues = [](rm_object_handle_t t, rm_attribute_id_response_t *r, rm_attribute_value_t *v, unsigned n) {
        calls.add("SetAttributeValues " + std::to_string(n));
        dflt_r.SetAttributeValues(t, r, v, n);
    };
    rcp_m.InvokeAction = [](rm_object_handle_t t, rm_action_response_t *r, zt_int32_t a, zt_structured_data_t *in) {
        calls.add("InvokeAction " + std::to_string(a));
        dflt_r.InvokeAction(t, r, a, in);
    };
    rcp_m.InjectError = [](rm_object_handle_t t, rm_simple_response_t *r, int e, zt_structured_data_t *o) {
        calls.add("InjectError " + std::to_string(e));
        dflt_r.InjectError(t, r, e, o);
    };
    rcp_m.Online = [](rm_object_handle_t t, rm_simple_response_t *r, zt_uint64_t *nodes, unsigned n, zt_structured_data_t *o) {
        // Lists the node numbers, so the entries 7 and 8 give "Online 7 8".
        calls.add(list_of("Online", n, [&](unsigned i) { return std::to_string(nodes[i]); }));
        dflt_r.Online(t, r, nodes, n, o);
    };
    rcp_m.Offline = [](rm_object_handle_t t, rm_simple_response_t *r, rm_offline_opts_t opt, zt_structured_data_t *o) {
        calls.add("Offline " + std::to_string(opt));
        dflt_r.Offline(t, r, opt, o);
    };
    rcp_m.Reset = [](rm_object_handle_t t, rm_simple_response_t *r, zt_structured_data_t *o) {
        calls.add("Reset");
        dflt_r.Reset(t, r, o);
    };
    rcp_m.GetControlLog = [](rm_object_handle_t t, rm_get_control_log_response_t *r, unsigned n) {
        calls.add("GetControlLog " + std::to_string(n));
        dflt_r.GetControlLog(t, r, n);
    };
    rcp_m.GetResourceACL = [](rm_object_handle_t, rm_get_acl_response_t *r) {
        calls.add("GetResourceACL");
        r->GetAclResponse(r, nullptr, nullptr);
    };
    rcp_m.StartMonitoringResourceAttrs = [](rm_object_handle_t, rm_attribute_value_response_t *r, rm_monitoring_data_t *a, unsigned n) {
        calls.add(list_of("StartMonitoringResourceAttrs", n, [&](unsigned i) { return std::to_string(a[i].rm_attribute_id); }));
        // Succeeds with the value 5, so that the resource's Level gets a cell next to the class's.
        answer_values(r, a, n, 5);
    };
    rcp_m.StopMonitoringResourceAttrs = [](rm_object_handle_t, rm_attribute_id_response_t *r, zt_int32_t *ids, unsigned n) {
        calls.add(list_of("StopMonitoringResourceAttrs", n, [&](unsigned i) { return std::to_string(ids[i]); }));
        answer_ids(r, ids, n);
    };
}

// Classes 3 and 4, copies of the test class with its attributes as class attributes too,
// belong to TestRM as well.
const char *const kTwoMoreClasses = R"(
import copy
for i in (3, 4):
    c = copy.deepcopy(d['classes'][0]); c['id'] = i; c['name'] = 'TestClass%d' % i
    c['class_pattrs'] = [{'name': a['name'], 'type': a['type']} for a in c['pattrs']]
    c['class_dattrs'] = copy.deepcopy(c['dattrs'])
    d['classes'].append(c)
    m = copy.deepcopy(d['maps'][0]); m['class'] = c['name']
    d['maps'].append(m)
)";

// Targets as argument text for the peer's script. The resource is addressed by its class and token
// 0, the first one bound there, so kRcp works only after the opening steps of bound.
const std::string kRmcp = "type=1", kClass3 = "type=2, class_id=3", kClass4 = "type=2, class_id=4",
                  kRcp = "type=3, class_id=3, rcp_token=0";
const std::string kNoSd = "bytes([255, 255, 255, 255, 0, 0, 0, 0])";

class Methods : public rmtest::Peer {
protected:
    // Classes 3 and 4 are added for the whole suite, before any test starts the library.
    static void SetUpTestSuite() { setup_node(kTwoMoreClasses); }
    // Fills the tables anew for each test. BindRCCP and UnbindRCCP are replaced together, because
    // rm_init refuses a manager that overrides one of the pair alone.
    void SetUp() override
    {
        install_tables();
        rm_get_default_RMCP_methods(&rmcp_);
        rmcp_.BindRCCP = bind_rccp;
        rmcp_.UnbindRCCP = unbind_rccp;
        rmcp_.ConnectionChanged = rmcp_conn;
        rmcp_.AsyncError = async_error;
    }
    // The steps that bind classes 3 and 4 and one resource of class 3 (three answers).
    static std::vector<std::string> bound()
    {
        // Waits for the answer after each bind, since the resource can be bound only once its
        // class is. Ids 900 and 901 stay clear of those the tests use, so answer finds the right
        // packet.
        return {"connect", kClientId, "packets 1", group("command(0x4002, entries=[3, 4])", kRmcp, 900), "packets 2",
                group("command(0x400B, entries=[(handle(0x12001, 9), 7)])", kClass3, 901), "packets 3"};
    }
    rm_RMCP_methods_t rmcp_;
};

// Looks the class up by its id in the running library's manager object, so it needs a started
// library and an id that the table covers.
rmi_rccp *class_object(uint16_t id) { return rmi_API.rmcp->rccps[id]; }

// Mixes two known classes with an unknown one, then binds class 3 again, to separate what the
// manager is asked from what the library answers alone.
TEST_F(Methods, BindClassesUnknownAndAlreadyBound)
{
    start({"connect", kClientId, "packets 1", group("command(0x4002, entries=[3, 999, 4])", kRmcp, 1), "packets 2",
           group("command(0x4002, entries=[3])", kRmcp, 2), "packets 3", "close"},
          rmcp_);
    const Packet first = answer(1), second = answer(2);
    ASSERT_EQ(first.code, RM_CMD_BIND_RCCP);
    ASSERT_EQ(first.at<uint32_t>(40), 3u) << "one entry per class";
    // Keyed by class id, so the order of the entries in the answer does not matter.
    std::map<uint16_t, int> errors;
    // Entries of 16 bytes begin at 48, with the class id first and the place of the error 8 bytes
    // in. The third entry is thus at 80 and its error offset at 88.
    for (uint32_t i = 0; i < 3; ++i)
        errors[first.at<uint16_t>(48 + 16 * i)] = first.error_at(first.at<uint32_t>(48 + 16 * i + 8));
    EXPECT_EQ(errors, (std::map<uint16_t, int>{{3, 0}, {4, 0}, {999, RM_CERR_CLASS_ID}}));
    ASSERT_EQ(second.at<uint32_t>(40), 1u);
    EXPECT_EQ(second.at<uint16_t>(48), 3);
    // 56 is the error field of the first entry, 48 plus 8, and RM_NONE there means that no error
    // is attached.
    EXPECT_EQ(second.at<uint32_t>(56), RM_NONE) << "bound already: no error";
    finish();
    // Class 999 is missing from the line because the library sorted it out before calling the
    // method.
    EXPECT_EQ(calls.count("BindRCCP 3 4"), 1u) << ::testing::PrintToString(calls.all());
    EXPECT_EQ(calls.count("BindRCCP 3"), 0u) << "the second bind is the library's answer";
}

// One row per processing type of a command or notification: the method it reaches.
TEST_F(Methods, EachProcessingTypeReachesItsMethod)
{
    // send is a step for the peer and call is the exact line the method must leave. The loop below
    // takes the command code and id out of send, so its text has to contain both, unless it is a
    // notification.
    struct Row {
        std::string send, call;
    };
    const std::vector<Row> rows = {
        {group("command(0x4001, entries=[handle(1), handle(2)])", kClass3, 10), "ValidateResourceHandles 2"},
        {group("command(0x4006)", kClass3, 11), "EnumerateResources"},
        {group("command(0x4007, tail='Name == \"x\"')", kClass3, 12), "EnumerateSelectResources Name == \"x\""},
        {group("command(0x400F)", kClass3, 13), "RefreshConfig"},
        {group("command(0x4010, value1=5, value2=6)", kClass3, 14), "PerformIntegrityChecks 5 6"},
        {group("command(0x4013, entries=[0, 2])", kClass3, 15), "GetClassAttributeValues 0 2"},
        {group("command(0x4014, entries=[(2, 2, bytes([42, 0, 0, 0, 0, 0, 0, 0]))])", kClass3, 16),
         "SetClassAttributeValues 2=42"},
        {group("command(0x4011, action=1, input_type=11, input=" + kNoSd + ")", kClass3, 17), "InvokeClassAction 1"},
        {group("command(0x4019)", kClass3, 18), "GetClassACL"},
        {group("command(0x401B)", kClass3, 19), "GetNewResourceACL"},
        {group("command(0x401E, entries=[2])", kClass3, 20), "EnablePersClassAttrsNotification 2"},
        {group("command(0x401F, entries=[2])", kClass3, 21), "DisablePersClassAttrsNotification 2"},
        {group("command(0x4020, mode=1, entries=[(0x10005, 3)])", kClass3, 22), "StartMonitoringClassAttrs 3/5"},
        {group("command(0x4021, mode=1, entries=[3])", kClass3, 23), "StopMonitoringClassAttrs 3"},
        {group("command(0x4023, id=0x500000001, options=2, tail='Value > 1')", kClass3, 24),
         "StartMonitoringMatchSet 0 2 Value > 1"},
        {group("command(0x4024, id=0x500000001)", kClass3, 25), "StopMonitoringMatchSet 0"},
        {group("command(0x4013, entries=[1])", kRcp, 30), "GetAttributeValues 1"},
        {group("command(0x4014, entries=[(2, 2, bytes(8))])", kRcp, 31), "SetAttributeValues 1"},
        {group("command(0x4011, action=2, input_type=11, input=" + kNoSd + ")", kRcp, 32), "InvokeAction 2"},
        {group("command(0x401D, error=4, options_type=11, options=" + kNoSd + ")", kRcp, 33), "InjectError 4"},
        {group("command(0x4015, options_type=11, options=" + kNoSd + ", entries=[7, 8])", kRcp, 34), "Online 7 8"},
        {group("command(0x4016, option=1, options_type=11, options=" + kNoSd + ")", kRcp, 35), "Offline 1"},
        {group("command(0x4017, options_type=11, options=" + kNoSd + ")", kRcp, 36), "Reset"},
        {group("command(0x4018, count=3)", kRcp, 37), "GetControlLog 3"},
        {group("command(0x4019)", kRcp, 38), "GetResourceACL"},
        {group("command(0x4020, mode=1, entries=[(1, 2)])", kRcp, 39), "StartMonitoringResourceAttrs 2"},
        {group("command(0x4021, mode=1, entries=[2])", kRcp, 40), "StopMonitoringResourceAttrs 2"},
        {"send stream([notification(0x1004, target=target(2, 0, 3), value1=1, value2=2, length=2, tail=b'hi')])",
         "MessageReceived 1 2 hi"},
        {"send stream([notification(0x1006, target=target(2, 0, 3))])", "ConnectionChanged class 2"},
    };
    std::vector<std::string> steps = bound();
    for (const Row &r : rows)
        steps.push_back(r.send);
    // Three packets come from the opening steps and one from each command; the two notifications
    // at the end get no answer. With 29 rows this waits for 3 + 29 - 2 = 30.
    steps.push_back("packets " + std::to_string(3 + rows.size() - 2));
    steps.push_back("close");
    start(steps, rmcp_);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.send);
        // Polls because methods run on the library's own threads, and a notification has no answer
        // that could show it has been handled.
        EXPECT_TRUE(rmtest::eventually([&] { return calls.count(r.call) == 1; })) << ::testing::PrintToString(calls.all());
        const size_t at = r.send.find("command_id=");
        // A notification carries no command id, so there is no packet to check.
        if (at == std::string::npos)
            continue;
        // Skips the 11 characters of "command_id=" and reads digits up to the first other
        // character.
        const uint32_t id = static_cast<uint32_t>(std::stoul(r.send.substr(at + 11)));
        const Packet p = answer(id);
        EXPECT_EQ(p.at<uint16_t>(6) & RM_RSP_LAST, RM_RSP_LAST) << "answered";
        // The first hexadecimal number in the step is the command code, and the answer must repeat
        // it.
        EXPECT_EQ(p.code, std::stoul(r.send.substr(r.send.find("0x")), nullptr, 16));
    }
    finish();
    EXPECT_EQ(calls.count("BindRCP 73729"), 1u);
}

// A manager that overrides nothing (class 4): the defaults' answers.
TEST_F(Methods, DefaultAnswers)
{
    struct Row {
        std::string command;
        uint32_t id;
        // Where the error offsets are (the first entry's, or the head's) and the error.
        uint32_t error_at;
        // 0 stands for no error, whereas a refusal by the default has its own code here.
        int error;
        // A count_at of 0 marks an answer whose count is not checked, as for 0x400F.
        uint32_t count_at, count;
    };
    // Each sum is the start of the entries plus the error field's place within one. For 0x4013
    // entries start at 56 and the field is 16 bytes in, so 72 is read.
    const std::vector<Row> rows = {
        {"command(0x4006)", 50, 40, 0, 48, 0},
        {"command(0x4007, tail='x')", 51, 40, RM_CERR_NO_SERVICE, 48, 0},
        {"command(0x400F)", 52, 40, 0, 0, 0},
        {"command(0x4013, entries=[0, 2])", 53, 56 + 16, RM_CERR_ATTR_ID, 48, 2},
        {"command(0x4014, entries=[(2, 2, bytes(8))])", 54, 48 + 8, RM_CERR_ATTR_ID, 40, 1},
        {"command(0x4010, value1=1, value2=2)", 55, 48 + 8, 0, 40, 1},
        {"command(0x4001, entries=[handle(1)])", 56, 48 + 24, RM_CERR_NO_RESOURCE, 40, 1},
        {"command(0x400B, entries=[(handle(1), 3)])", 57, 48 + 32, RM_CERR_NO_RESOURCE, 40, 1},
        {"command(0x4020, mode=1, entries=[(1, 1)])", 58, 56 + 24, RM_CERR_ATTR_ID, 48, 1},
        {"command(0x4011, action=1, input_type=11, input=" + kNoSd + ")", 59, 56 + 24, RM_CERR_NO_ACTION, 48, 1},
        {"command(0x4023, id=1, options=2, tail='x')", 60, 40, RM_CERR_NO_SERVICE, 48, 0},
    };
    std::vector<std::string> steps = {"connect", kClientId, "packets 1",
                                      group("command(0x4002, entries=[4])", kRmcp, 49), "packets 2"};
    for (const Row &r : rows)
        steps.push_back(group(r.command, kClass4, static_cast<int>(r.id)));
    // Two packets precede the rows, the first after the client id and the second for binding class
    // 4; eleven commands then make 13 in all.
    steps.push_back("packets " + std::to_string(2 + rows.size()));
    steps.push_back("close");
    start(steps, rmcp_);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.command);
        const Packet p = answer(r.id);
        // Stops here if no answer came, because the checks below read at fixed offsets.
        ASSERT_FALSE(p.bytes.empty());
        // Two steps: the row's offset holds the position of the error within the packet, and
        // error_at turns that position into the error's id.
        EXPECT_EQ(p.error_at(p.at<uint32_t>(r.error_at)), r.error);
        if (r.count_at != 0) {
            EXPECT_EQ(p.at<uint32_t>(r.count_at), r.count);
        }
        EXPECT_EQ(responses(r.id).size(), 1u) << "one packet";
    }
    const Packet e = answer(50);
    // The count at offset 48 is the last field and takes four bytes, which makes 52.
    EXPECT_EQ(e.bytes.size(), 52u) << "an empty enumeration is the head alone";
    EXPECT_EQ(e.at<uint32_t>(40), RM_NONE);
    finish();
}

// Monitored attributes of class 3 in the daemon's segment: a cell per Counter and
// Quantity, none for a State; a second start of a monitored attribute is refused.
TEST_F(Methods, MonitoringTakesCellsInTheDaemonsSegment)
{
    const uint32_t page = static_cast<uint32_t>(sysconf(_SC_PAGESIZE));
    const int shm = rmtest::make_segment(32, "TestRM");
    ASSERT_GE(shm, 0);
    // Attached for reading only, so whatever changes in the cells must have been written by the
    // library.
    auto *seg = static_cast<uint8_t *>(shmat(shm, nullptr, SHM_RDONLY));
    // shmat reports failure with the address -1, not with null.
    ASSERT_NE(seg, reinterpret_cast<uint8_t *>(-1));
    std::vector<std::string> steps = bound();
    // Goes in after the first three steps, ahead of the bind commands, so the library knows the
    // segment before any attribute is monitored. A notification is not answered, so the packet
    // counts in bound still hold.
    steps.insert(steps.begin() + 3, "send stream([notification(0x1002, value=" + std::to_string(shm) + ")])");
    for (const std::string &s :
         {group("command(0x4020, mode=1, entries=[(10, 1), (10, 2), (10, 0)])", kClass3, 70),
          group("command(0x4020, mode=1, entries=[(10, 1)])", kClass3, 71),
          group("command(0x4020, mode=1, entries=[(10, 2)])", kRcp, 72)})
        steps.push_back(s);
    // Three packets from the opening steps and one for each of the three commands.
    steps.push_back("packets 6");
    steps.push_back("log monitored");
    // Keeps the peer connected while the test looks at the segment; the test ends the library
    // itself instead of waiting for the peer to close.
    steps.push_back("sleep 60");
    start(steps, rmcp_);
    const Packet p = answer(70);
    ASSERT_EQ(p.at<uint32_t>(48), 3u);
    std::map<uint32_t, uint32_t> cells;
    // Entries are 32 bytes long from offset 56, with the cell's offset first and the attribute id
    // 8 bytes in. The second entry is at 88 and its id at 96.
    for (uint32_t i = 0; i < 3; ++i)
        cells[p.at<uint32_t>(56 + 32 * i + 8)] = p.at<uint32_t>(56 + 32 * i);
    const Packet again = answer(71);
    // Class and attribute were taken by command 70, so the error field, 24 bytes into the single
    // entry, refers to an error although the method itself would have succeeded.
    EXPECT_EQ(again.error_at(again.at<uint32_t>(56 + 24)), RM_CERR_ATTR_ID) << "monitored already";
    const Packet rcp = answer(72);
    // The class's and the resource's commands run on dispatch threads of their own, so
    // which takes the first page is open: Count has a page of 8-byte cells to itself,
    // both Levels share one of 4-byte cells, side by side; Status has none.
    EXPECT_EQ(cells[0], RM_NONE) << "Status";
    const uint32_t count_at = cells[1], level_at = cells[2], rcp_level_at = rcp.at<uint32_t>(56);
    EXPECT_TRUE(count_at == page || count_at == 2 * page) << count_at;
    // Cells begin at the second page. With pages of 4096 bytes, a counter at 4096 puts the two
    // Levels at 8192 and 8196, and a counter at 8192 puts them at 4096 and 4100.
    const uint32_t four = count_at == page ? 2 * page : page;
    // Either Level may have been given its cell first, so the smaller and the larger offset are
    // checked instead of a fixed order.
    EXPECT_EQ(std::min(level_at, rcp_level_at), four) << level_at << " " << rcp_level_at;
    EXPECT_EQ(std::max(level_at, rcp_level_at), four + 4) << level_at << " " << rcp_level_at;
    uint64_t count;
    memcpy(&count, seg + count_at, 8);
    EXPECT_EQ(count, 77u) << "the manager's initial value";
    // The manager's new value goes into the cell, not onto the wire.
    rmi_rccp *c = class_object(3);
    rm_attribute_value_t v{1, ZT_UINT64, {}};
    v.rm_value.val_uint64 = 1234567890123ull;
    // The class object is passed twice, as the library's token and as the manager's, because
    // bind_rccp handed the library's token back as its own.
    EXPECT_EQ(rccp_m.NotifyDynamicClassAttrsModified(c, c, &v, 1), 0);
    memcpy(&count, seg + count_at, 8);
    EXPECT_EQ(count, 1234567890123ull);
    shmdt(seg);
    // Removal takes effect once the last process has detached, so the library can still use its
    // mapping until it is stopped.
    shmctl(shm, IPC_RMID, nullptr);
    stop_library();
}

// Shows that commands after a failure in the same group are answered by the library with an error
// and do not reach the manager.
TEST_F(Methods, StopAtFirstErrorSkipsTheRest)
{
    // One target, two commands; the first fails (no attribute 9), the group stops.
    const std::string g = "send stream([command_group([command(0x4013, entries=[9]), command(0x4017, "
                          "options_type=11, options=" + kNoSd + "), command(0x4013, entries=[1, 2])], [dict(" + kRcp +
                          ")], command_id=80, flags=2)])";
    std::vector<std::string> steps = bound();
    steps.push_back(g);
    // Skipped commands are answered too: three packets from the opening steps and three from this
    // group.
    steps.push_back("packets 6");
    steps.push_back("close");
    start(steps, rmcp_);
    ASSERT_TRUE(log_has("packet 3 0x4013", 2));
    const auto rsp = responses(80);
    ASSERT_EQ(rsp.size(), 3u);
    EXPECT_EQ(rsp[1].code, RM_CMD_RESET);
    // The answer to 0x4017 has no entries, so its error offset is in the head at 40.
    EXPECT_EQ(rsp[1].error_at(rsp[1].at<uint32_t>(40)), RM_CERR_PRIOR_FAILED);
    EXPECT_EQ(rsp[2].at<uint32_t>(48), 2u) << "one skipped entry per identifier";
    // The first skipped entry's error field, 16 bytes into the entries that begin at 56.
    EXPECT_EQ(rsp[2].error_at(rsp[2].at<uint32_t>(56 + 16)), RM_CERR_PRIOR_FAILED);
    finish();
    EXPECT_EQ(calls.count("GetAttributeValues 9"), 1u);
    // The method is present in the table, so a count of 0 means that the library held the command
    // back.
    EXPECT_EQ(calls.count("Reset"), 0u) << ::testing::PrintToString(calls.all());
    EXPECT_EQ(calls.count("GetAttributeValues 1 2"), 0u);
}

TEST_F(Methods, MatchSetTableGrowsAndNoCommandCode)
{
    std::vector<std::string> steps = bound();
    // Ids 100 to 110 take the table's places 0 to 10; the eleventh no longer fits the first ten.
    for (int i = 0; i < 11; ++i)
        steps.push_back(group("command(0x4023, id=" + std::to_string(100 + i) + ", options=2, tail='x')", kClass3,
                              200 + i));
    steps.push_back(group("command(0x4024, id=105)", kClass3, 220));
    // Three packets from the opening steps, eleven starts and one stop.
    steps.push_back("packets 15");
    // 0x4012 is no command: the message fails, nothing reaches a method.
    steps.push_back("send stream([command_group([head(0, 8, 0x4012)], [dict(" + kClass3 + ")], command_id=230)])");
    steps.push_back("log sent");
    steps.push_back("sleep 60");
    start(steps, rmcp_);
    // Id 105 was the sixth one started, so the manager knows it as 5.
    ASSERT_TRUE(rmtest::eventually([] { return calls.count("StopMonitoringMatchSet 5") == 1; }))
        << ::testing::PrintToString(calls.all());
    for (int i = 0; i < 11; ++i)
        EXPECT_EQ(calls.count("StartMonitoringMatchSet " + std::to_string(i) + " 2 x"), 1u) << i;
    ASSERT_TRUE(log_has("sent"));
    // The bad code is reported to the manager as an internal error through AsyncError, since the
    // daemon gets no answer that could carry it.
    EXPECT_TRUE(rmtest::eventually([] { return calls.count("AsyncError 0x1000007") == 1; }))
        << ::testing::PrintToString(calls.all());
    rmi_rccp *c = class_object(3);
    // The library's threads are still running, so the table is read under the class's mutex.
    pthread_mutex_lock(&c->mutex);
    EXPECT_EQ(c->ms_capacity, 20u) << "the eleventh grew the table by ten";
    // Eleven were started and one stopped; the freed place no longer counts as used, though the
    // table keeps its size.
    EXPECT_EQ(c->ms_used, 10u);
    EXPECT_EQ(c->match_sets[5].state, 0u) << "the stopped one is free";
    EXPECT_EQ(c->match_sets[10].state, 3u);
    pthread_mutex_unlock(&c->mutex);
    EXPECT_TRUE(responses(230).empty());
    // The peer is still in its sleep with the connection open, so the library is stopped from this
    // side.
    stop_library();
}

} // namespace
