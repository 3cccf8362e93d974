// The method-table stubs over recording library records, on a real rm_init for RMFTest:
// every entry of the control point's, a class's and a resource's table reaches its
// virtual operation; the redirect of the entries that ask for a target node (and none
// for the others); the answer of a resource deleted while the request waited; an
// override that throws before or after answering; a wrapper that cannot be made; the
// trace records per Info level, read back by traceview. Runs in the harness.
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <rmf.h>
#include <tr_trace.h>
#include <zt_trace_records.h>

#include "rmf_test_node.h"
#include "rmf_test_util.h"
#include "vu_test_util.h"

using namespace kestiv_rmf;

// ---- A wrapper that cannot be made ----------------------------------------------------

namespace {
// Set by a test just before the call it wants to fail. It is atomic because the replaced operator
// serves the whole process, so a thread of the library may allocate while the test thread sets or
// clears it.
std::atomic<bool> g_refuseNothrow{false};
using NewFn = void *(*)(size_t, const std::nothrow_t &);
// The replacement below hides the standard operator, so it can't forward by calling operator new
// with the same tag, which would call itself. Searching from RTLD_NEXT skips this binary and finds
// the definition it replaced.
NewFn nextNew()
{
    // The string is the mangled name of operator new(unsigned long, const std::nothrow_t &), the
    // form dlsym needs. The function-local static does the lookup once, on the first allocation,
    // even when threads race for it.
    static NewFn next = reinterpret_cast<NewFn>(dlsym(RTLD_NEXT, "_ZnwmRKSt9nothrow_t"));
    return next;
}
} // namespace
// The stubs make their wrappers with the nothrow form: one such allocation is refused
// when asked.
void *operator new(size_t size, const std::nothrow_t &tag) noexcept
{
    // exchange reads and clears the flag in one step, so a single allocation gets the null and the
    // next one succeeds. That lets a stub whose wrapper was refused still allocate what it needs
    // to answer.
    if (g_refuseNothrow.exchange(false))
        return nullptr;
    // With no refusal pending, the request goes unchanged to the standard operator, so the memory
    // can be released by the ordinary delete.
    return nextNew()(size, tag);
}

namespace {

using Calls = std::vector<std::string>;

// ---- The recording records -------------------------------------------------------------

Calls g_lib;  // the library's record functions called, in order
// An override adds its name here before it can throw, so a failed operation is still seen to have
// been reached. Kept apart from g_lib, so a test can tell "called" from "answered".
Calls g_virt; // the virtual operations reached

// The id is written in decimal and a null error as "none"; an error 0x18001 becomes "98305". The
// text is made while the recorder runs, so nothing here keeps the pointer after the call.
std::string errOf(cu_error_t *e)
{
    return e ? std::to_string(e->cu_error_id) : "none";
}
// Decimal as well, so expected strings must be decimal: a handle header of 0x100 is recorded as
// "256", not "100".
std::string num(uint64_t v)
{
    return std::to_string(v);
}
// Each recorder returns this result, so the caller sees 0 from every record function it calls.
// None of the tests makes the library's side fail.
int lib(const std::string &s)
{
    g_lib.push_back(s);
    return 0;
}
// The record types are unrelated structs, so a template gives each its own function with the exact
// pointer type its field needs, without casting function pointers.
template <class Rec>
int redirect(Rec *, zt_uint64_t node)
{
    return lib("RedirectResponse " + num(node));
}
// As redirect: one instance for each record type. The line it writes marks the end of a response,
// and an expected list that holds it once also proves the response was not ended twice.
template <class Rec>
int complete(Rec *)
{
    return lib("ResponseComplete");
}

// One record of each kind, with the function pointers replaced by recorders. The lambdas capture
// nothing, since only then do they convert to plain function pointers; that is why they write to
// the global g_lib and not to a member.
struct Records {
    rm_bind_RCCP_response_t bindRccp{};
    rm_unbind_RCCP_response_t unbindRccp{};
    rm_bind_RCP_response_t bindRcp{};
    rm_unbind_RCP_response_t unbindRcp{};
    rm_enum_resources_response_t enumRes{};
    rm_validate_handles_response_t validate{};
    rm_define_resource_response_t define{};
    rm_undefine_resources_response_t undefine{};
    rm_simple_response_t simple{};
    rm_get_acl_response_t acl{};
    rm_attribute_value_response_t attrValue{};
    rm_attribute_id_response_t attrId{};
    rm_action_response_t action{};

    Records()
    {
        bindRccp.BindRCCPResponse = [](rm_bind_RCCP_response_t *, rm_lib_token_t, rm_object_handle_t,
                                       rm_RCCP_methods_t *, rm_RCP_methods_t *) { return lib("BindRCCPResponse"); };
        // The token is part of the line so that a test can tell which of several bindings was
        // answered: token 31 with error 0x10001 gives "BindRCCPErrorResponse 31 65537".
        bindRccp.BindRCCPErrorResponse = [](rm_bind_RCCP_response_t *, rm_lib_token_t t, cu_error_t *e) {
            return lib("BindRCCPErrorResponse " + num(reinterpret_cast<uintptr_t>(t)) + " " + errOf(e));
        };
        bindRccp.ResponseComplete = complete<rm_bind_RCCP_response_t>;
        // Unbinding has one response function for success and failure; a null error, written
        // "none", marks success. A null token is written as 0.
        unbindRccp.UnbindRCCPResponse = [](rm_unbind_RCCP_response_t *, rm_lib_token_t t, cu_error_t *e) {
            return lib("UnbindRCCPResponse " + num(reinterpret_cast<uintptr_t>(t)) + " " + errOf(e));
        };
        unbindRccp.ResponseComplete = complete<rm_unbind_RCCP_response_t>;
        bindRcp.BindRCPResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t, rm_object_handle_t) {
            return lib("BindRCPResponse");
        };
        bindRcp.BindRCPErrorResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t t, cu_error_t *e) {
            return lib("BindRCPErrorResponse " + num(reinterpret_cast<uintptr_t>(t)) + " " + errOf(e));
        };
        bindRcp.ResponseComplete = complete<rm_bind_RCP_response_t>;
        unbindRcp.UnbindRCPResponse = [](rm_unbind_RCP_response_t *, rm_lib_token_t t, cu_error_t *e) {
            return lib("UnbindRCPResponse " + num(reinterpret_cast<uintptr_t>(t)) + " " + errOf(e));
        };
        unbindRcp.ResponseComplete = complete<rm_unbind_RCP_response_t>;
        enumRes.EnumerateResourcesResponse = [](rm_enum_resources_response_t *, zt_resource_handle_t *) {
            return lib("EnumerateResourcesResponse");
        };
        // This one call carries the error and ends the response, so the expected failure of an
        // enumeration is a single line with no "ResponseComplete" after it.
        enumRes.ResponseCompleteError = [](rm_enum_resources_response_t *, cu_error_t *e) {
            return lib("ResponseCompleteError " + errOf(e));
        };
        enumRes.ResponseComplete = complete<rm_enum_resources_response_t>;
        enumRes.RedirectResponse = redirect<rm_enum_resources_response_t>;
        // The header is read from the handle, so the handle must not be null. It identifies which
        // of the requested handles the line is about.
        validate.ValidateResourceHandlesResponse = [](rm_validate_handles_response_t *, zt_resource_handle_t *h,
                                                      cu_error_t *e) {
            return lib("ValidateResourceHandlesResponse " + num(h->header) + " " + errOf(e));
        };
        validate.ResponseComplete = complete<rm_validate_handles_response_t>;
        validate.RedirectResponse = redirect<rm_validate_handles_response_t>;
        // A definition has one answer and no separate completion, so no ResponseComplete is set
        // here and the tables expect a single line.
        define.DefineResourceResponse = [](rm_define_resource_response_t *, zt_resource_handle_t *,
                                           cu_error_t *e) { return lib("DefineResourceResponse " + errOf(e)); };
        define.RedirectResponse = redirect<rm_define_resource_response_t>;
        undefine.UndefineResourcesResponse = [](rm_undefine_resources_response_t *, zt_resource_handle_t *h,
                                                cu_error_t *e) {
            return lib("UndefineResourcesResponse " + num(h->header) + " " + errOf(e));
        };
        undefine.ResponseComplete = complete<rm_undefine_resources_response_t>;
        undefine.RedirectResponse = redirect<rm_undefine_resources_response_t>;
        // The same holds for the simple and ACL records: their one response is also the end.
        simple.SimpleResponse = [](rm_simple_response_t *, cu_error_t *e) { return lib("SimpleResponse " + errOf(e)); };
        simple.RedirectResponse = redirect<rm_simple_response_t>;
        // Only the presence of the list is noted, not its bytes. An override that answers with two
        // nulls gives "GetAclResponse null none".
        acl.GetAclResponse = [](rm_get_acl_response_t *, zt_binary_t *a, cu_error_t *e) {
            return lib(std::string("GetAclResponse ") + (a ? "acl" : "null") + " " + errOf(e));
        };
        acl.RedirectResponse = redirect<rm_get_acl_response_t>;
        attrValue.AttributeValueResponse = [](rm_attribute_value_response_t *, rm_attribute_value_t *v) {
            return lib("AttributeValueResponse " + num(static_cast<uint64_t>(v->rm_attribute_id)));
        };
        // Ids are widened to 64 unsigned bits before printing. The ids used in these tests are 1
        // to 6; a negative one would show up as a very large number.
        attrValue.AttributeValueErrorResponse = [](rm_attribute_value_response_t *, zt_int32_t id, cu_error_t *e) {
            return lib("AttributeValueErrorResponse " + num(static_cast<uint64_t>(id)) + " " + errOf(e));
        };
        attrValue.ResponseComplete = complete<rm_attribute_value_response_t>;
        attrValue.RedirectResponse = redirect<rm_attribute_value_response_t>;
        attrId.AttributeIdResponse = [](rm_attribute_id_response_t *, zt_int32_t id, cu_error_t *e) {
            return lib("AttributeIdResponse " + num(static_cast<uint64_t>(id)) + " " + errOf(e));
        };
        attrId.ResponseComplete = complete<rm_attribute_id_response_t>;
        attrId.RedirectResponse = redirect<rm_attribute_id_response_t>;
        action.ActionResponse = [](rm_action_response_t *, int v, zt_structured_data_t *) {
            return lib("ActionResponse " + num(static_cast<uint64_t>(v)));
        };
        // The action number stands where other records have an attribute id, so an error for
        // action 9 reads "ActionErrorResponse 9" and then the error id.
        action.ActionErrorResponse = [](rm_action_response_t *, int v, cu_error_t *e) {
            return lib("ActionErrorResponse " + num(static_cast<uint64_t>(v)) + " " + errOf(e));
        };
        action.SendResponse = [](rm_action_response_t *) { return lib("SendResponse"); };
        action.ResponseComplete = complete<rm_action_response_t>;
        action.RedirectResponse = redirect<rm_action_response_t>;
    }
};

// ---- What the overrides do ----------------------------------------------------------

// The virtual named here throws, before answering or after its answer.
std::string g_throwIn;
// Chooses the point of failure within the operation named in g_throwIn: false throws in reached(),
// true throws in answered().
bool g_throwAfterAnswer = false;
// getTargetNodeId answers this node for every operation (0: here); the ops asked.
zt_uint64_t g_node = 0;
// Filled by both getTargetNodeId overrides, for class and resource operations alike. An empty list
// after a call proves the stub did not ask for a target node.
std::vector<unsigned> g_opsAsked;
// Counts just the severe errors that carry 0x10001. Atomic, so an error reported from another
// thread is counted correctly too.
std::atomic<int> g_severe{0};

// The name is noted first and the throw comes second; in the other order a failing override would
// look as if it had never been called. The match is on the whole text, arguments included, so
// "invokeClassAction" alone would not match "invokeClassAction 9".
void reached(const std::string &name)
{
    g_virt.push_back(name);
    if (g_throwIn == name && !g_throwAfterAnswer)
        throw std::runtime_error("the override failed");
}
// Called once the response has been given, so a throw here leaves an answer already on the record.
// The stub must then add nothing to it.
void answered(const std::string &name)
{
    if (g_throwIn == name && g_throwAfterAnswer)
        throw std::runtime_error("the override failed late");
}

// The test's control point: a severe asynchronous error is counted.
class Cp final : public RMRmcp {
public:
    using RMRmcp::RMRmcp;
    // Errors of another level or code are dropped without a count, so a test that expects exactly
    // 1 is not upset by unrelated reports.
    void asyncError(rm_async_error_level_t level, int code, cu_error_t *) override
    {
        if (level == RM_ASYNC_ERROR_SEVERE && code == 0x10001)
            ++g_severe;
    }
};

// A class whose every operation notes its call and gives the plainest final answer.
class Widget final : public RMRccp {
public:
    explicit Widget(RMRmcp *rmcp) : RMRccp("Test.Widget", RM_OBJECT_BASIC, rmcp) {}

// A macro, because the ending has to run between the two calls and not before them, as a function
// argument would. It expands to three statements, so it belongs directly in a braced body and not
// under a bare if. The name is evaluated twice and must give the same text both times.
#define RMF_END(name, ending)                                                                                          \
    reached(name);                                                                                                     \
    ending;                                                                                                            \
    answered(name)
    void bindRCP(RMBindRCPResponse *r, rm_bind_RCP_data_t *, unsigned int) override
    {
        RMF_END("bindRCP", r->responseComplete());
    }
    void unbindRCP(RMUnbindRCPResponse *r, RMRcp **, unsigned int) override
    {
        RMF_END("unbindRCP", r->responseComplete());
    }
    void enumerateResources(RMEnumResourcesResponse *r) override
    {
        RMF_END("enumerateResources", r->responseComplete());
    }
    // The selection goes into the name, which shows that the text given to the stub arrives
    // unchanged: "enumerateSelectResources Size > 3".
    void enumerateSelectResources(RMEnumResourcesResponse *r, char *select) override
    {
        RMF_END(std::string("enumerateSelectResources ") + select, r->responseComplete());
    }
    void validateResourceHandles(RMValidateResourceHandlesResponse *r, zt_resource_handle_t *, unsigned int) override
    {
        RMF_END("validateResourceHandles", r->responseComplete());
    }
    void defineResource(RMDefineResourceResponse *r, zt_structured_data_t *, rm_attribute_value_t *,
                        unsigned int) override
    {
        // No handle and no error is the plainest answer a definition can have; it is recorded as
        // "DefineResourceResponse none".
        RMF_END("defineResource", r->defineResourceResponse(nullptr, nullptr));
    }
    void undefineResources(RMUndefineResourcesResponse *r, zt_structured_data_t *, zt_resource_handle_t *,
                           unsigned int) override
    {
        RMF_END("undefineResources", r->responseComplete());
    }
    void refreshConfig(RMSimpleResponse *r) override { RMF_END("refreshConfig", r->simpleResponse(nullptr)); }
    void getClassAttributeValues(RMAttributeValueResponse *r, int *, unsigned int) override
    {
        RMF_END("getClassAttributeValues", r->responseComplete());
    }
    void setClassAttributeValues(RMAttributeIdResponse *r, rm_attribute_value_t *, unsigned int) override
    {
        RMF_END("setClassAttributeValues", r->responseComplete());
    }
    void invokeClassAction(RMActionResponse *r, int action, zt_structured_data_t *) override
    {
        // The action number is part of the name, so a stub that passed on the wrong number would
        // fail the comparison of names.
        RMF_END("invokeClassAction " + std::to_string(action), r->responseComplete());
    }
    void enablePersClassAttrsNotification(RMAttributeValueResponse *r, int *, unsigned int) override
    {
        RMF_END("enablePersClassAttrsNotification", r->responseComplete());
    }
    void disablePersClassAttrsNotification(RMAttributeIdResponse *r, int *, unsigned int) override
    {
        RMF_END("disablePersClassAttrsNotification", r->responseComplete());
    }
    void startMonitoringClassAttrs(RMAttributeValueResponse *r, rm_monitoring_data_t *, unsigned int) override
    {
        RMF_END("startMonitoringClassAttrs", r->responseComplete());
    }
    void stopMonitoringClassAttrs(RMAttributeIdResponse *r, int *, unsigned int) override
    {
        RMF_END("stopMonitoringClassAttrs", r->responseComplete());
    }
    // The stub takes the id first and the selection last, while this virtual takes the selection
    // first. Both go into the name, as in "startMonitoringMatchSet 77 Size > 10", so a mix-up
    // would be seen.
    void startMonitoringMatchSet(RMEnumResourcesResponse *r, char *select, zt_uint64_t id,
                                 rm_match_set_monitor_opts_t) override
    {
        RMF_END("startMonitoringMatchSet " + std::to_string(id) + " " + select, r->responseComplete());
    }
    void stopMonitoringMatchSet(RMSimpleResponse *r, zt_uint64_t id) override
    {
        RMF_END("stopMonitoringMatchSet " + std::to_string(id), r->simpleResponse(nullptr));
    }
    void connectionChanged(rm_conn_changed_t state) override
    {
        // There is no response object here, so the ending is an empty expression. A late throw
        // still happens, but there is nothing to answer in either case.
        RMF_END("connectionChanged " + std::to_string(state), (void)0);
    }
    void getClassACL(RMGetAclResponse *r) override { RMF_END("getClassACL", r->getAclResponse(nullptr, nullptr)); }
    void setClassACL(RMSimpleResponse *r, zt_binary_t *) override
    {
        RMF_END("setClassACL", r->simpleResponse(nullptr));
    }
    void getNewResourceACL(RMGetAclResponse *r) override
    {
        RMF_END("getNewResourceACL", r->getAclResponse(nullptr, nullptr));
    }
    void setNewResourceACL(RMSimpleResponse *r, zt_binary_t *) override
    {
        RMF_END("setNewResourceACL", r->simpleResponse(nullptr));
    }
    // Notes the op and returns the node the test has chosen. With 0 the request is served here;
    // another value makes the stub redirect. The op is noted before the return, so a redirected
    // request shows up in the list as well.
    zt_uint64_t getTargetNodeId(RMClassOps op) override
    {
        g_opsAsked.push_back(op);
        return g_node;
    }
};


// A resource whose every operation notes its call and gives the plainest final answer.
class Res final : public RMRcp {
public:
    Res(const zt_resource_handle_t *h, RMRccp *rccp) : RMRcp(h, rccp, 1u) {}

    void getAttributeValues(RMAttributeValueResponse *r, int *, unsigned int) override
    {
        RMF_END("getAttributeValues", r->responseComplete());
    }
    void setAttributeValues(RMAttributeIdResponse *r, rm_attribute_value_t *, unsigned int) override
    {
        RMF_END("setAttributeValues", r->responseComplete());
    }
    void invokeAction(RMActionResponse *r, int action, zt_structured_data_t *) override
    {
        RMF_END("invokeAction " + std::to_string(action), r->responseComplete());
    }
    void enablePersResourceAttrsNotification(RMAttributeValueResponse *r, int *, unsigned int) override
    {
        RMF_END("enablePersResourceAttrsNotification", r->responseComplete());
    }
    void disablePersResourceAttrsNotification(RMAttributeIdResponse *r, int *, unsigned int) override
    {
        RMF_END("disablePersResourceAttrsNotification", r->responseComplete());
    }
    void startMonitoringResourceAttrs(RMAttributeValueResponse *r, rm_monitoring_data_t *, unsigned int) override
    {
        RMF_END("startMonitoringResourceAttrs", r->responseComplete());
    }
    void stopMonitoringResourceAttrs(RMAttributeIdResponse *r, int *, unsigned int) override
    {
        RMF_END("stopMonitoringResourceAttrs", r->responseComplete());
    }
    // The number of nodes is recorded and their values are not, so a request for nodes 7 and 8
    // reads "online 2".
    void online(RMSimpleResponse *r, zt_uint64_t *, unsigned int n, zt_structured_data_t *) override
    {
        RMF_END("online " + std::to_string(n), r->simpleResponse(nullptr));
    }
    void offline(RMSimpleResponse *r, rm_offline_opts_t, zt_structured_data_t *) override
    {
        RMF_END("offline", r->simpleResponse(nullptr));
    }
    void reset(RMSimpleResponse *r, zt_structured_data_t *) override { RMF_END("reset", r->simpleResponse(nullptr)); }
    void getResourceACL(RMGetAclResponse *r) override
    {
        RMF_END("getResourceACL", r->getAclResponse(nullptr, nullptr));
    }
    void setResourceACL(RMSimpleResponse *r, zt_binary_t *) override
    {
        RMF_END("setResourceACL", r->simpleResponse(nullptr));
    }
    // The same list and node as the widget's override, which lets the class and resource tests
    // check redirects in one way.
    zt_uint64_t getTargetNodeId(RMResourceOps op) override
    {
        g_opsAsked.push_back(op);
        return g_node;
    }
};

// ---- The fixture -----------------------------------------------------------------------

Widget *g_widget = nullptr;

// The same path goes to the node's start and to traceview in fresh(); the two have to agree or no
// records would be found.
const std::string kTrace = "/tmp/rmf_stubs_test.trace";

// The control point and the class are made once and shared by every test of the suite, while the
// records and the trace position belong to each test. What one test leaves in the globals is
// cleared in SetUp.
class Stubs : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The order matters: the node is started before the control point is made, and the class
        // is built on that control point. A failure here returns at once, leaving both pointers
        // null.
        ASSERT_EQ(rmftest::rm_init_node(kTrace), 0);
        rmcp = new Cp("RMFTest", 2, nullptr, 0, 1);
        widget = new Widget(rmcp);
    }
    static void TearDownTestSuite()
    {
        // The reverse of the setup: the class was given the control point's pointer, so it goes
        // first. Deleting a null pointer does nothing, so this also holds after a setup that
        // stopped early.
        delete widget;
        delete rmcp;
    }
    void SetUp() override
    {
        // The trace tests change the level and leave it changed, so it is set again before each
        // test; otherwise the outcome would depend on the order the tests run in.
        ASSERT_EQ(tr_set_trace_levels_1("_RMF:Info=1"), 0);
        reset();
    }
    // Also called between the entries of a table, so each entry is judged on its own calls. It
    // does not touch g_refuseNothrow; a test that sets that flag clears it itself.
    static void reset()
    {
        g_lib.clear();
        g_virt.clear();
        g_opsAsked.clear();
        g_throwIn.clear();
        g_throwAfterAnswer = false;
        g_node = 0;
        g_severe = 0;
    }

    // The "_RMF" records written since the last look, of the ids given.
    std::vector<zt::TraceRecord> fresh(const std::vector<unsigned> &of)
    {
        // Flushed first, so that records still held in memory are in the file before traceview
        // reads it.
        tr_flush_1();
        std::vector<zt::TraceRecord> all = zt::trace_records(
            vutest::run("/usr/sbin/kestiv/bin/traceview '" + kTrace + "' 2>/dev/null"), "_RMF");
        std::vector<zt::TraceRecord> out;
        // Starts after the records counted by the previous look. If the trace now holds fewer than
        // that, min makes the loop start at the end and nothing is returned, instead of reading
        // past the vector.
        for (size_t i = std::min(seen_, all.size()); i < all.size(); ++i)
            for (unsigned id : of)
                if (all[i].id == id)
                    out.push_back(all[i]);
        // Counts every "_RMF" record and not just the ids asked for. Records of other ids are
        // therefore passed over for good, and the next look may ask for a different set.
        seen_ = all.size();
        return out;
    }

    static inline Cp *rmcp = nullptr;
    // A reference to the global, so assigning it in SetUpTestSuite also sets g_widget, which
    // OneResource uses from outside the fixture.
    static inline Widget *&widget = g_widget;
    Records rec;
    // Google Test makes a new fixture object for each test, so this starts at 0 every time and the
    // first look returns what earlier tests wrote. The trace tests make one look and drop its
    // result before they begin.
    size_t seen_ = 0;
};

// The arguments every request of the tables is given.
zt_int32_t g_ids[2] = {1, 2};
// Filled by Args with the ids 3 and 4. They differ from the 1 and 2 of g_ids and the 5 and 6 of
// g_items, so an id in a recorded line tells which argument it was taken from.
rm_attribute_value_t g_values[2];
rm_monitoring_data_t g_items[2] = {{5, 10}, {6, 20}};
zt_resource_handle_t g_handles[2];
// The tokens are plain numbers cast to the pointer type. They are never dereferenced here, just
// printed back, so the two bindings answer as 81 and 82.
rm_bind_RCP_data_t g_bindData[2] = {{&g_handles[0], reinterpret_cast<rm_lib_token_t>(81)},
                                    {&g_handles[1], reinterpret_cast<rm_lib_token_t>(82)}};
// One null token: the unbind requests have one thing to answer for, and its failure line carries
// token 0.
rm_object_handle_t g_noTokens[1] = {nullptr};
// A length followed directly by its bytes, viewed through the reference below as a zt_binary_t.
// The length is 3, so the fourth byte is padding and not part of the value.
struct {
    zt_uint32_t length = 3;
    zt_uint8_t data[4] = {1, 2, 3, 0};
} g_aclBlock;
zt_binary_t &g_acl = *reinterpret_cast<zt_binary_t *>(&g_aclBlock);

// The constructor fills the shared arguments during static initialisation, before any test runs.
// g_values and g_handles are defined earlier in the same file, so they are already initialised by
// then.
struct Args {
    Args()
    {
        for (int i = 0; i < 2; ++i) {
            g_values[i].rm_attribute_id = 3 + i;
            g_values[i].rm_data_type = ZT_INT32;
            g_values[i].rm_value.val_int32 = 40 + i;
            g_handles[i] = {};
            // Gives the headers 0x100 and 0x101, which the recorders write as 256 and 257; the
            // failure lists below rely on those numbers.
            g_handles[i].header = 0x100 + i;
        }
    }
} g_args;

// The error answer a request gets on its record, for an error of number e.
using Failure = std::function<Calls(const std::string &e)>;

// One entry of a class's table: the stub called on widget, the virtual it reaches, the
// class op it asks the target node for (-1: none), the final answer of the override and
// the error answer.
struct ClassEntry {
    // Used as the trace label of the loops, so a failed check names the entry it belongs to.
    const char *stub;
    std::function<void(Widget *, Records &)> call;
    // Must equal the full text the override records, arguments included. It also serves as the
    // value of g_throwIn when the entry is made to fail.
    std::string virt;
    int op;
    Calls ok;
    // Null for an entry without a response record, connectionChanged. The tests check for that
    // before calling it, since calling an empty std::function would throw.
    Failure fail;
};

// Built on the first call and kept for the whole run, so the loops can hold references into it. An
// entry is data: to cover another stub, add a row with its call, its name, its op and its two
// lists of answers.
const std::vector<ClassEntry> &classEntries()
{
    static const std::vector<ClassEntry> t = {
        {"stubBindRCP", [](Widget *w, Records &r) { stubBindRCP(w, &r.bindRcp, g_bindData, 2); }, "bindRCP", -1,
         {"ResponseComplete"},
         [](const std::string &e) {
             // A request for several things is answered for each of them and then ended once: two
             // bindings give two error lines, in the order asked, and one completion.
             return Calls{"BindRCPErrorResponse 81 " + e, "BindRCPErrorResponse 82 " + e, "ResponseComplete"};
         }},
        {"stubUnbindRCP", [](Widget *w, Records &r) { stubUnbindRCP(w, &r.unbindRcp, g_noTokens, 1); }, "unbindRCP",
         -1, {"ResponseComplete"},
         [](const std::string &e) { return Calls{"UnbindRCPResponse 0 " + e, "ResponseComplete"}; }},
        {"stubEnumerateResources", [](Widget *w, Records &r) { stubEnumerateResources(w, &r.enumRes); },
         "enumerateResources", RM_CLSOPS_ENUMERATE_RESOURCES, {"ResponseComplete"},
         [](const std::string &e) { return Calls{"ResponseCompleteError " + e}; }},
        {"stubEnumerateSelectResources",
         [](Widget *w, Records &r) { stubEnumerateSelectResources(w, &r.enumRes, "Size > 3"); },
         "enumerateSelectResources Size > 3", RM_CLSOPS_ENUMERATE_SELECT_RESOURCES, {"ResponseComplete"},
         [](const std::string &e) { return Calls{"ResponseCompleteError " + e}; }},
        {"stubValidateResourceHandles",
         [](Widget *w, Records &r) { stubValidateResourceHandles(w, &r.validate, g_handles, 2); },
         "validateResourceHandles", RM_CLSOPS_VALIDATE_RESOURCE_HANDLES, {"ResponseComplete"},
         [](const std::string &e) {
             // One line for each handle, by header: 256 and 257 are the 0x100 and 0x101 set in
             // Args.
             return Calls{"ValidateResourceHandlesResponse 256 " + e, "ValidateResourceHandlesResponse 257 " + e,
                          "ResponseComplete"};
         }},
        {"stubDefineResource",
         [](Widget *w, Records &r) { stubDefineResource(w, &r.define, nullptr, g_values, 2); }, "defineResource",
         RM_CLSOPS_DEFINE_RESOURCE, {"DefineResourceResponse none"},
         [](const std::string &e) { return Calls{"DefineResourceResponse " + e}; }},
        {"stubUndefineResources",
         [](Widget *w, Records &r) { stubUndefineResources(w, &r.undefine, nullptr, g_handles, 2); },
         "undefineResources", RM_CLSOPS_UNDEFINE_RESOURCES, {"ResponseComplete"},
         [](const std::string &e) {
             return Calls{"UndefineResourcesResponse 256 " + e, "UndefineResourcesResponse 257 " + e,
                          "ResponseComplete"};
         }},
        {"stubRefreshConfig", [](Widget *w, Records &r) { stubRefreshConfig(w, &r.simple); }, "refreshConfig",
         RM_CLSOPS_REFRESH_CONFIG, {"SimpleResponse none"},
         [](const std::string &e) { return Calls{"SimpleResponse " + e}; }},
        {"stubGetClassAttributeValues",
         [](Widget *w, Records &r) { stubGetClassAttributeValues(w, &r.attrValue, g_ids, 2); },
         "getClassAttributeValues", RM_CLSOPS_GET_ATTRIBUTE_VALUES, {"ResponseComplete"},
         [](const std::string &e) {
             return Calls{"AttributeValueErrorResponse 1 " + e, "AttributeValueErrorResponse 2 " + e,
                          "ResponseComplete"};
         }},
        {"stubSetClassAttributeValues",
         [](Widget *w, Records &r) { stubSetClassAttributeValues(w, &r.attrId, g_values, 2); },
         "setClassAttributeValues", RM_CLSOPS_SET_ATTRIBUTE_VALUES, {"ResponseComplete"},
         [](const std::string &e) {
             // The ids are those of the values to be set, 3 and 4, and not the 1 and 2 of g_ids.
             return Calls{"AttributeIdResponse 3 " + e, "AttributeIdResponse 4 " + e, "ResponseComplete"};
         }},
        {"stubInvokeClassAction", [](Widget *w, Records &r) { stubInvokeClassAction(w, &r.action, 9, nullptr); },
         "invokeClassAction 9", RM_CLSOPS_INVOKE_ACTION, {"ResponseComplete"},
         [](const std::string &e) { return Calls{"ActionErrorResponse 9 " + e, "ResponseComplete"}; }},
        {"stubEnablePersClassAttrsNotification",
         [](Widget *w, Records &r) { stubEnablePersClassAttrsNotification(w, &r.attrValue, g_ids, 2); },
         "enablePersClassAttrsNotification", RM_CLSOPS_ENABLE_PERS_ATTR_NOTIFICATION, {"ResponseComplete"},
         [](const std::string &e) {
             return Calls{"AttributeValueErrorResponse 1 " + e, "AttributeValueErrorResponse 2 " + e,
                          "ResponseComplete"};
         }},
        {"stubDisablePersClassAttrsNotification",
         [](Widget *w, Records &r) { stubDisablePersClassAttrsNotification(w, &r.attrId, g_ids, 2); },
         "disablePersClassAttrsNotification", -1, {"ResponseComplete"},
         [](const std::string &e) {
             return Calls{"AttributeIdResponse 1 " + e, "AttributeIdResponse 2 " + e, "ResponseComplete"};
         }},
        {"stubStartMonitoringClassAttrs",
         [](Widget *w, Records &r) { stubStartMonitoringClassAttrs(w, &r.attrValue, g_items, 2); },
         "startMonitoringClassAttrs", RM_CLSOPS_START_MONITORING, {"ResponseComplete"},
         [](const std::string &e) {
             // Here the ids are taken from the monitoring data, the first number of each item: 5
             // and 6.
             return Calls{"AttributeValueErrorResponse 5 " + e, "AttributeValueErrorResponse 6 " + e,
                          "ResponseComplete"};
         }},
        {"stubStopMonitoringClassAttrs",
         [](Widget *w, Records &r) { stubStopMonitoringClassAttrs(w, &r.attrId, g_ids, 2); },
         "stopMonitoringClassAttrs", -1, {"ResponseComplete"},
         [](const std::string &e) {
             return Calls{"AttributeIdResponse 1 " + e, "AttributeIdResponse 2 " + e, "ResponseComplete"};
         }},
        {"stubStartMonitoringMatchSet",
         [](Widget *w, Records &r) {
             // The option is passed along but not recorded. The id 77 and the selection are, and
             // the expected name holds both.
             stubStartMonitoringMatchSet(w, &r.enumRes, 77, RM_MATCH_SET_ADD, "Size > 10");
         },
         "startMonitoringMatchSet 77 Size > 10", RM_CLSOPS_START_MATCHSET_MONITORING, {"ResponseComplete"},
         [](const std::string &e) { return Calls{"ResponseCompleteError " + e}; }},
        {"stubStopMonitoringMatchSet", [](Widget *w, Records &r) { stubStopMonitoringMatchSet(w, &r.simple, 77); },
         "stopMonitoringMatchSet 77", -1, {"SimpleResponse none"},
         [](const std::string &e) { return Calls{"SimpleResponse " + e}; }},
        {"stubConnectionChanged", [](Widget *w, Records &) { stubConnectionChanged(w, RM_DIZ_CONNECTED); },
         "connectionChanged " + std::to_string(RM_DIZ_CONNECTED), -1, {}, nullptr},
        {"stubGetClassACL", [](Widget *w, Records &r) { stubGetClassACL(w, &r.acl); }, "getClassACL",
         RM_CLSOPS_GET_ACL, {"GetAclResponse null none"},
         [](const std::string &e) { return Calls{"GetAclResponse null " + e}; }},
        {"stubSetClassACL", [](Widget *w, Records &r) { stubSetClassACL(w, &r.simple, &g_acl); }, "setClassACL",
         RM_CLSOPS_SET_ACL, {"SimpleResponse none"},
         [](const std::string &e) { return Calls{"SimpleResponse " + e}; }},
        {"stubGetNewResourceACL", [](Widget *w, Records &r) { stubGetNewResourceACL(w, &r.acl); },
         "getNewResourceACL", RM_CLSOPS_GET_NEW_RES_ACL, {"GetAclResponse null none"},
         [](const std::string &e) { return Calls{"GetAclResponse null " + e}; }},
        {"stubSetNewResourceACL", [](Widget *w, Records &r) { stubSetNewResourceACL(w, &r.simple, &g_acl); },
         "setNewResourceACL", RM_CLSOPS_SET_NEW_RES_ACL, {"SimpleResponse none"},
         [](const std::string &e) { return Calls{"SimpleResponse " + e}; }},
    };
    return t;
}


// Passed with a count of 2 to the online request.
zt_uint64_t g_nodes[2] = {7, 8};

// One entry of a resource's table, as a class's; checked: whether a deleted resource
// is answered without a call.
struct ResourceEntry {
    const char *stub;
    std::function<void(Res *, Records &)> call;
    std::string virt;
    int op;
    // False for the disable and stop entries, which must still reach a deleted object. In this
    // table these are also the entries without a target node, but the tests read the two fields
    // separately.
    bool checked;
    Calls ok;
    Failure fail;
};

const std::vector<ResourceEntry> &resourceEntries()
{
    // Shared by the entries that are given g_ids and answer with values; entries given g_values or
    // g_items need their own lists, since their ids differ.
    auto values = [](const std::string &e) {
        return Calls{"AttributeValueErrorResponse 1 " + e, "AttributeValueErrorResponse 2 " + e, "ResponseComplete"};
    };
    // The counterpart for the entries that answer with ids alone: the same two ids, another
    // response function.
    auto ids = [](const std::string &e) {
        return Calls{"AttributeIdResponse 1 " + e, "AttributeIdResponse 2 " + e, "ResponseComplete"};
    };
    auto simple = [](const std::string &e) { return Calls{"SimpleResponse " + e}; };
    static const std::vector<ResourceEntry> t = {
        {"stubGetAttributeValues", [](Res *x, Records &r) { stubGetAttributeValues(x, &r.attrValue, g_ids, 2); },
         "getAttributeValues", RM_RESOPS_GET_ATTRIBUTE_VALUES, true, {"ResponseComplete"}, values},
        {"stubSetAttributeValues", [](Res *x, Records &r) { stubSetAttributeValues(x, &r.attrId, g_values, 2); },
         "setAttributeValues", RM_RESOPS_SET_ATTRIBUTE_VALUES, true, {"ResponseComplete"},
         [](const std::string &e) {
             return Calls{"AttributeIdResponse 3 " + e, "AttributeIdResponse 4 " + e, "ResponseComplete"};
         }},
        {"stubInvokeAction", [](Res *x, Records &r) { stubInvokeAction(x, &r.action, 4, nullptr); }, "invokeAction 4",
         RM_RESOPS_INVOKE_ACTION, true, {"ResponseComplete"},
         [](const std::string &e) { return Calls{"ActionErrorResponse 4 " + e, "ResponseComplete"}; }},
        {"stubEnablePersResourceAttrsNotification",
         [](Res *x, Records &r) { stubEnablePersResourceAttrsNotification(x, &r.attrValue, g_ids, 2); },
         "enablePersResourceAttrsNotification", RM_RESOPS_ENABLE_PERS_ATTR_NOTIFICATION, true, {"ResponseComplete"},
         values},
        {"stubDisablePersResourceAttrsNotification",
         [](Res *x, Records &r) { stubDisablePersResourceAttrsNotification(x, &r.attrId, g_ids, 2); },
         "disablePersResourceAttrsNotification", -1, false, {"ResponseComplete"}, ids},
        {"stubStartMonitoringResourceAttrs",
         [](Res *x, Records &r) { stubStartMonitoringResourceAttrs(x, &r.attrValue, g_items, 2); },
         "startMonitoringResourceAttrs", RM_RESOPS_START_MONITORING, true, {"ResponseComplete"},
         [](const std::string &e) {
             return Calls{"AttributeValueErrorResponse 5 " + e, "AttributeValueErrorResponse 6 " + e,
                          "ResponseComplete"};
         }},
        {"stubStopMonitoringResourceAttrs",
         [](Res *x, Records &r) { stubStopMonitoringResourceAttrs(x, &r.attrId, g_ids, 2); },
         "stopMonitoringResourceAttrs", -1, false, {"ResponseComplete"}, ids},
        {"stubOnline", [](Res *x, Records &r) { stubOnline(x, &r.simple, g_nodes, 2, nullptr); }, "online 2",
         RM_RESOPS_ONLINE, true, {"SimpleResponse none"}, simple},
        {"stubOffline", [](Res *x, Records &r) { stubOffline(x, &r.simple, 0, nullptr); }, "offline",
         RM_RESOPS_OFFLINE, true, {"SimpleResponse none"}, simple},
        {"stubReset", [](Res *x, Records &r) { stubReset(x, &r.simple, nullptr); }, "reset", RM_RESOPS_RESET, true,
         {"SimpleResponse none"}, simple},
        {"stubGetResourceACL", [](Res *x, Records &r) { stubGetResourceACL(x, &r.acl); }, "getResourceACL",
         RM_RESOPS_GET_ACL, true, {"GetAclResponse null none"},
         [](const std::string &e) { return Calls{"GetAclResponse null " + e}; }},
        {"stubSetResourceACL", [](Res *x, Records &r) { stubSetResourceACL(x, &r.simple, &g_acl); },
         "setResourceACL", RM_RESOPS_SET_ACL, true, {"SimpleResponse none"}, simple},
    };
    return t;
}

// Kept as decimal text, because errOf writes ids that way: 0x1000a is "65546". The other two error
// constants are built alike.
const std::string kNoResource = std::to_string(0x1000a);

// A resource object of the widget class, its creator's reservation held by the test.
struct OneResource {
    // Needs the suite's widget, so it can be made inside a test but not as a global.
    OneResource()
    {
        h.header = 0x77;
        rcp = new Res(&h, g_widget);
    }
    ~OneResource()
    {
        // The creator's reservation has to be given up in one of two ways. A live resource is
        // deleted; one that the test has already deleted just has the remaining reservation
        // released, so it is not deleted a second time.
        if (!rcp->isDeleted())
            rcp->deleteRcp();
        else
            rcp->unreserve();
    }
    zt_resource_handle_t h{};
    Res *rcp;
};

// As decimal text, 0x18001 is "98305" and 0x10001 below is "65537", the forms that appear in the
// recorded lines.
const std::string kMapped = std::to_string(0x18001); // any other exception: 2645-010
const std::string kNoMemory = std::to_string(0x10001);

// The table the class hands the library holds exactly these stubs, the rest as the
// library's defaults give them.
TEST_F(Stubs, TheClassTableHoldsTheStubsAndKeepsTheRest)
{
    // Two copies: one stays as the library gave it and the other is changed, so the entries that
    // must not change have something to be compared with.
    rm_RCCP_methods_t defaults{}, table{};
    ASSERT_EQ(rm_get_default_RCCP_methods(&defaults), 0);
    table = defaults;
    // The function fills the table it is given and returns the same pointer, so a caller may use
    // the result directly.
    EXPECT_EQ(setRCCPStubAddresses(&table), &table);
    EXPECT_EQ(table.BindRCP, stubBindRCP);
    EXPECT_EQ(table.EnumerateSelectResources, stubEnumerateSelectResources);
    EXPECT_EQ(table.StopMonitoringMatchSet, stubStopMonitoringMatchSet);
    EXPECT_EQ(table.SetNewResourceACL, stubSetNewResourceACL);
    EXPECT_EQ(table.ConnectionChanged, stubConnectionChanged);
    EXPECT_EQ(table.PerformIntegrityChecks, defaults.PerformIntegrityChecks);
    EXPECT_EQ(table.CoordinatorElected, defaults.CoordinatorElected);
    EXPECT_EQ(table.MessageReceived, defaults.MessageReceived);
    EXPECT_EQ(table.SendMessageError, defaults.SendMessageError);
    EXPECT_EQ(table.NotifyMatchSetsChanged, defaults.NotifyMatchSetsChanged);
    // The flags are compared byte for byte over the whole field, which shows that writing the
    // function pointers did not spill into them.
    EXPECT_EQ(memcmp(&table.BindRCPFlags, &defaults.BindRCPFlags, sizeof table.BindRCPFlags), 0);

    // The same three steps for the resource table: take the defaults, copy them, let the stubs be
    // filled in.
    rm_RCP_methods_t rdefaults{}, rtable{};
    ASSERT_EQ(rm_get_default_RCP_methods(&rdefaults), 0);
    rtable = rdefaults;
    EXPECT_EQ(setRCPStubAddresses(&rtable), &rtable);
    EXPECT_EQ(rtable.GetAttributeValues, stubGetAttributeValues);
    EXPECT_EQ(rtable.StopMonitoringResourceAttrs, stubStopMonitoringResourceAttrs);
    EXPECT_EQ(rtable.SetResourceACL, stubSetResourceACL);
    EXPECT_EQ(rtable.InjectError, rdefaults.InjectError);
    EXPECT_EQ(rtable.GetControlLog, rdefaults.GetControlLog);
    EXPECT_EQ(memcmp(&rtable.GetAttributeValuesFlags, &rdefaults.GetAttributeValuesFlags,
                     sizeof rtable.GetAttributeValuesFlags),
              0);
}

// Each class entry reaches its virtual, which answers the record; the entries with a
// target node ask for it with their op.
TEST_F(Stubs, EveryClassEntryReachesItsVirtual)
{
    for (const ClassEntry &e : classEntries()) {
        SCOPED_TRACE(e.stub);
        reset();
        e.call(widget, rec);
        EXPECT_EQ(g_virt, Calls{e.virt});
        EXPECT_EQ(g_lib, e.ok);
        // An op of -1 expects an empty list, so the check covers two things: the right op was
        // asked for exactly once, or none was asked for at all.
        EXPECT_EQ(g_opsAsked, e.op < 0 ? std::vector<unsigned>{} : std::vector<unsigned>{unsigned(e.op)});
    }
}

// Another node's id: a redirect with it and no call; the entries without a target node
// never ask and are served here.
TEST_F(Stubs, ClassEntriesWithATargetNodeRedirectTheOthersNever)
{
    for (const ClassEntry &e : classEntries()) {
        SCOPED_TRACE(e.stub);
        reset();
        // A node id that fills the whole width: if some step cut it to 32 bits, the redirect would
        // carry 0x89abcdef and the comparison would fail.
        g_node = 0x0123456789abcdefULL;
        e.call(widget, rec);
        if (e.op < 0) {
            EXPECT_EQ(g_virt, Calls{e.virt});
            EXPECT_EQ(g_lib, e.ok);
        } else {
            // A redirect is the whole answer. No virtual runs, and neither an error nor a
            // completion follows on the record.
            EXPECT_EQ(g_virt, Calls{});
            EXPECT_EQ(g_lib, Calls{"RedirectResponse " + num(0x0123456789abcdefULL)});
        }
    }
}

// An override that throws before answering: its mapped error is answered and the
// response completed; one that throws after its answer: nothing more reaches the
// record. Either way the next request is served.
TEST_F(Stubs, AClassOverrideThatThrowsIsAnsweredOnce)
{
    for (bool late : {false, true})
        for (const ClassEntry &e : classEntries()) {
            SCOPED_TRACE(std::string(e.stub) + (late ? " after its answer" : " before answering"));
            reset();
            // The entry's own full name, so exactly the operation under test throws.
            g_throwIn = e.virt;
            g_throwAfterAnswer = late;
            e.call(widget, rec);
            EXPECT_EQ(g_virt, Calls{e.virt});
            // After a late throw the answer is already there and must stay as it was. The same
            // branch serves connectionChanged, which has no record: its expected list is empty
            // whenever it throws.
            if (late || !e.fail)
                EXPECT_EQ(g_lib, e.ok);
            else
                EXPECT_EQ(g_lib, e.fail(kMapped));
            // Clears the failure and the recorded calls. The same object and records are then used
            // again, which would show anything the failed request had left in a bad state.
            reset();
            e.call(widget, rec);
            EXPECT_EQ(g_lib, e.ok) << "served again";
        }
}

// No wrapper: 0x10001 answered on the record, a severe asynchronous error to the
// control point, no call; the process goes on.
TEST_F(Stubs, AClassWrapperThatCannotBeMadeIsAnsweredAndReported)
{
    for (const ClassEntry &e : classEntries()) {
        if (!e.fail)
            continue; // no wrapper to make
        SCOPED_TRACE(e.stub);
        reset();
        // Set directly before the call, so that the next nothrow allocation is the stub's own.
        // Work placed in between could use up the refusal.
        g_refuseNothrow = true;
        e.call(widget, rec);
        // Clears the flag even if the stub did not use it up, so that a later allocation elsewhere
        // is not refused by surprise.
        g_refuseNothrow = false;
        // Without a wrapper there is nothing to hand to the override, so it must not run. The
        // answer goes straight to the library's record.
        EXPECT_EQ(g_virt, Calls{});
        EXPECT_EQ(g_lib, e.fail(kNoMemory));
        EXPECT_EQ(g_severe.load(), 1);
    }
}

// getTargetNodeId that throws: the request is answered with its error, nothing called.
TEST_F(Stubs, ATargetNodeThatThrowsIsAnswered)
{
    // Overrides nothing but the question for the target node, so the throw comes before any
    // operation is reached. The widget's recording overrides are not involved here.
    class Thrower final : public RMRccp {
    public:
        explicit Thrower(RMRmcp *rmcp) : RMRccp("Test.Widget", RM_OBJECT_BASIC, rmcp) {}
        zt_uint64_t getTargetNodeId(RMClassOps) override { throw std::runtime_error("no node"); }
    };
    Thrower *t = new Thrower(rmcp);
    stubGetClassAttributeValues(t, &rec.attrValue, g_ids, 2);
    // The exception is answered like one from an operation: both requested ids get 98305 and then
    // the response is ended.
    EXPECT_EQ(g_lib, (Calls{"AttributeValueErrorResponse 1 " + kMapped, "AttributeValueErrorResponse 2 " + kMapped,
                            "ResponseComplete"}));
    delete t;
}

// The control point's four entries, as the class's.
TEST_F(Stubs, TheControlPointEntriesAnswerAnExceptionAndAMissingWrapper)
{
    // The token 31 comes back in the error lines. The class id 999 matters in the last part, where
    // a bind without a refused allocation must turn it down.
    rm_bind_RCCP_data_t classes[1] = {{999, reinterpret_cast<rm_lib_token_t>(31)}};
    g_refuseNothrow = true;
    stubBindRCCP(rmcp, &rec.bindRccp, classes, 1);
    g_refuseNothrow = false;
    EXPECT_EQ(g_lib, (Calls{"BindRCCPErrorResponse 31 " + kNoMemory, "ResponseComplete"}));
    EXPECT_EQ(g_severe.load(), 1);
    reset();
    // A null token again, so the failure of the unbind is recorded with 0.
    rm_object_handle_t none[1] = {nullptr};
    g_refuseNothrow = true;
    stubUnbindRCCP(rmcp, &rec.unbindRccp, none, 1);
    g_refuseNothrow = false;
    EXPECT_EQ(g_lib, (Calls{"UnbindRCCPResponse 0 " + kNoMemory, "ResponseComplete"}));
    // An ordinary bind still works afterwards: the unknown class is refused.
    reset();
    stubBindRCCP(rmcp, &rec.bindRccp, classes, 1);
    // The size is asserted before g_lib[0] is read, since indexing an empty vector would be
    // undefined. The two lines are the error and the end of the response.
    ASSERT_EQ(g_lib.size(), 2u);
    // rfind from position 0 tests whether the text starts with the prefix. The error number after
    // it is left open, so the check does not depend on which error the refusal carries.
    EXPECT_EQ(g_lib[0].rfind("BindRCCPErrorResponse 31 ", 0), 0u) << g_lib[0];
    // asyncError and connectionChanged pass straight through.
    stubAsyncError(rmcp, RM_ASYNC_ERROR_SEVERE, 0x10001, nullptr);
    // The counter was cleared before the bind, so 1 also shows that the refused class raised no
    // severe error of its own.
    EXPECT_EQ(g_severe.load(), 1);
}

// Info 0: nothing; 1: entry and exit; 2: the entry with arguments and one record per
// attribute id, then the exit.
TEST_F(Stubs, TraceRecordsFollowTheInfoLevel)
{
    const std::vector<unsigned> ids = {106, 107, 108, 118};
    // Result dropped on purpose: this moves the position past everything that earlier tests wrote.
    fresh(ids);
    struct Row {
        const char *levels;
        std::vector<unsigned> want;
    };
    // In the last row 118 appears twice because the request asks for two ids. Order counts too, so
    // the ids must be recorded between the entry and the exit.
    for (const Row &r : {Row{"_RMF:Info=0", {}}, Row{"_RMF:Info=1", {106, 108}},
                         Row{"_RMF:Info=2", {107, 118, 118, 108}}}) {
        SCOPED_TRACE(r.levels);
        ASSERT_EQ(tr_set_trace_levels_1(r.levels), 0);
        stubGetClassAttributeValues(widget, &rec.attrValue, g_ids, 2);
        std::vector<unsigned> got;
        for (const auto &x : fresh(ids))
            got.push_back(x.id);
        EXPECT_EQ(got, r.want);
    }
    // A redirect records 109 with the node and no exit.
    ASSERT_EQ(tr_set_trace_levels_1("_RMF:Info=1"), 0);
    // The level is 1 again, so the entry is recorded as 106 and not as 107.
    g_node = 0x42;
    stubGetClassAttributeValues(widget, &rec.attrValue, g_ids, 2);
    // 108 is asked for although it must be absent; the size of 2 then proves that no exit was
    // written.
    std::vector<zt::TraceRecord> t = fresh({106, 108, 109});
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].id, 106u);
    EXPECT_EQ(t[1].id, 109u);
    // The node must appear in hexadecimal: 0x42 is 66 in decimal, so a decimal print would not
    // contain "42".
    EXPECT_NE(t[1].text.find("42"), std::string::npos) << t[1].text;
}

// Each resource entry reaches its virtual; the entries with a target node redirect
// without a call when it names another node, the others are served here.
TEST_F(Stubs, EveryResourceEntryReachesItsVirtualOrRedirects)
{
    // One object serves both nodes and every entry, so a request that left it unusable would break
    // the entries after it.
    OneResource one;
    for (zt_uint64_t node : {zt_uint64_t{0}, zt_uint64_t{0xfeedULL}})
        for (const ResourceEntry &e : resourceEntries()) {
            SCOPED_TRACE(std::string(e.stub) + " node " + num(node));
            reset();
            g_node = node;
            e.call(one.rcp, rec);
            // Both conditions are needed: node 0 is served here, and an entry with op -1 is served
            // here whatever the node is.
            const bool redirected = node != 0 && e.op >= 0;
            EXPECT_EQ(g_virt, redirected ? Calls{} : Calls{e.virt});
            EXPECT_EQ(g_lib, redirected ? Calls{"RedirectResponse " + num(node)} : e.ok);
            EXPECT_EQ(g_opsAsked, e.op < 0 ? std::vector<unsigned>{} : std::vector<unsigned>{unsigned(e.op)});
        }
}

// A resource deleted while the request waited: 2610-810 for everything asked, the
// response ended, no call and no redirect; the disable and stop entries still reach
// the object.
TEST_F(Stubs, ARequestForADeletedResourceIsAnswered2610_810)
{
    OneResource one;
    // Taken before the delete, so that the object still exists for the calls below. The destructor
    // of OneResource later sees it as deleted and releases this reservation.
    one.rcp->reserve(); // a worker still holds it
    one.rcp->deleteRcp();
    for (const ResourceEntry &e : resourceEntries()) {
        SCOPED_TRACE(e.stub);
        reset();
        // Another node on purpose: a stub that asked for the target before checking for deletion
        // would redirect. The empty list expected below shows that the check comes first.
        g_node = 0x99;
        e.call(one.rcp, rec);
        if (e.checked) {
            EXPECT_EQ(g_virt, Calls{});
            // The error is sent for each thing asked, so two attribute ids give two lines with
            // 65546 and then the completion.
            EXPECT_EQ(g_lib, e.fail(kNoResource));
            EXPECT_EQ(g_opsAsked, std::vector<unsigned>{});
        } else {
            EXPECT_EQ(g_virt, Calls{e.virt});
            EXPECT_EQ(g_lib, e.ok);
        }
    }
}

// The resource overrides that throw, and a wrapper that cannot be made, as the class's.
TEST_F(Stubs, AResourceOverrideThatThrowsOrAMissingWrapperIsAnsweredOnce)
{
    OneResource one;
    // Mode 0 throws before answering, mode 1 throws after the answer, and mode 2 refuses the
    // wrapper. In each mode every entry is called twice, first failing and then normally.
    for (int mode = 0; mode < 3; ++mode)
        for (const ResourceEntry &e : resourceEntries()) {
            SCOPED_TRACE(std::string(e.stub) + " mode " + std::to_string(mode));
            reset();
            if (mode < 2) {
                g_throwIn = e.virt;
                g_throwAfterAnswer = mode == 1;
            } else {
                g_refuseNothrow = true;
            }
            e.call(one.rcp, rec);
            // Cleared in every mode; in the first two it was not set and this changes nothing.
            g_refuseNothrow = false;
            if (mode == 0)
                EXPECT_EQ(g_lib, e.fail(kMapped));
            else if (mode == 1)
                EXPECT_EQ(g_lib, e.ok);
            else {
                EXPECT_EQ(g_lib, e.fail(kNoMemory));
                // Checked just for the refused wrapper: in the two throwing modes the virtual does
                // run and its name is recorded.
                EXPECT_EQ(g_virt, Calls{});
                EXPECT_EQ(g_severe.load(), 1);
            }
            // Also takes g_throwIn back, so the second call has to give the entry's normal answer.
            reset();
            e.call(one.rcp, rec);
            EXPECT_EQ(g_lib, e.ok) << "served again";
        }
}

// Info 0 writes nothing; 1 records 188 and 190; 2 records 189 and one 118 per id
// before 190; a redirect records 191 with the node and no exit.
TEST_F(Stubs, ResourceTraceRecordsFollowTheInfoLevel)
{
    OneResource one;
    const std::vector<unsigned> ids = {188, 189, 190, 191, 118};
    // Moves past the records of earlier tests, as in the class's trace test.
    fresh(ids);
    struct Row {
        const char *levels;
        zt_uint64_t node;
        std::vector<unsigned> want;
    };
    // The last two rows combine a redirect with each of the levels 1 and 0: the redirect is
    // recorded at level 1 and, like everything else, not at level 0.
    for (const Row &r : {Row{"_RMF:Info=0", 0, {}}, Row{"_RMF:Info=1", 0, {188, 190}},
                         Row{"_RMF:Info=2", 0, {189, 118, 118, 190}}, Row{"_RMF:Info=1", 0x5, {188, 191}},
                         Row{"_RMF:Info=0", 0x5, {}}}) {
        SCOPED_TRACE(std::string(r.levels) + " node " + num(r.node));
        ASSERT_EQ(tr_set_trace_levels_1(r.levels), 0);
        // Set for each row, since reset() is not called inside this loop; a node left over from
        // the row before would turn a served request into a redirect.
        g_node = r.node;
        stubGetAttributeValues(one.rcp, &rec.attrValue, g_ids, 2);
        std::vector<unsigned> got;
        for (const auto &x : fresh(ids))
            got.push_back(x.id);
        EXPECT_EQ(got, r.want);
    }
}

} // namespace
