// The response objects over recording library records: what reaches the library, in
// order and with which arguments; which operations end the object (its memory is given
// back: the program's operator delete notes it); what is returned when the library
// refuses; objects built without a record and their record stubs; the trace records per
// Info level, read back by traceview. Runs in the harness (traceview as staged; the
// trace file in the node's private /tmp).
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include <rmf.h>
#include <tr_trace.h>
#include <zt_trace_records.h>

#include "vu_test_util.h"

using namespace kestiv_rmf;

// ---- Which blocks were given back ----------------------------------------------------

namespace {
// Size of the ring of noted addresses. After 64 further deletes an address is overwritten, so a
// check has to come soon after the operation it is about.
constexpr int kFreed = 64;
// Atomic because operator delete can be called from any thread. Static storage starts out as null,
// so deletes that run before main find a usable table.
std::atomic<void *> g_freed[kFreed];
// Counts up without being reset; only its remainder by kFreed selects a slot.
std::atomic<unsigned> g_freedNext{0};

// Compares addresses only and never follows the pointer, so it can be asked about an object that
// is already gone.
bool noted(const void *p)
{
    for (auto &f : g_freed)
        if (f.load() == p)
            return true;
    return false;
}
// Whether this program's operator delete is the one called: valgrind puts its own in
// its place, and then its leak check and invalid accesses tell instead.
bool deleteIsOurs();
// Answers true when the notes can't be relied on, so that the expectation passes under valgrind.
bool freed(const void *p)
{
    return !deleteIsOurs() || noted(p);
}
// Not the negation of freed(): without our own operator delete both answer true.
bool notFreed(const void *p)
{
    return !deleteIsOurs() || !noted(p);
}
// The allocator may hand out an address again. A note left from an earlier object would make a new
// one at the same place look deleted.
void forgetFreed()
{
    for (auto &f : g_freed)
        f.store(nullptr);
}
} // namespace

// The program's operator delete notes each block and hands it on to the one it
// replaces (the C++ library's, or the sanitizer's or valgrind's that stand for it).
namespace {
using DeleteFn = void (*)(void *);
// RTLD_NEXT looks the symbol up behind this program in the search order, which yields the
// definition that ours hides. The name is the mangled form of operator delete(void *). The lookup
// is done once and kept.
DeleteFn nextDelete()
{
    static DeleteFn next = reinterpret_cast<DeleteFn>(dlsym(RTLD_NEXT, "_ZdlPv"));
    return next;
}
// Null is handed on without a note, since null marks an empty slot. The note is made first, while
// the block still belongs to the caller.
void giveBack(void *p)
{
    if (p)
        g_freed[g_freedNext.fetch_add(1) % kFreed].store(p);
    nextDelete()(p);
}
} // namespace
void operator delete(void *p) noexcept
{
    giveBack(p);
}
// The compiler may choose the sized form for a delete, so both forms have to take the same path.
// The size is dropped because the next operator delete is called in its unsized form.
void operator delete(void *p, size_t) noexcept
{
    giveBack(p);
}

namespace {
// Valgrind gets its replacements into the process through LD_PRELOAD, with libraries whose names
// contain vgpreload.
bool deleteIsOurs()
{
    const char *preload = getenv("LD_PRELOAD");
    return !(preload && strstr(preload, "vgpreload"));
}
} // namespace

namespace {

// ---- The recording records -------------------------------------------------------------

// Every library call, by name with its interesting argument; results are scripted per
// name (the k-th call of a name answers results[name][k], 0 past the end).
std::vector<std::string> g_calls;
// Filled by a test after resetCalls(), which empties it.
std::map<std::string, std::vector<int>> g_results;
// Counts the calls of each name whether or not results are scripted for it, so a script set later
// starts at the current count and not at its first entry.
std::map<std::string, size_t> g_count;

// With {0, 0x1000009} scripted for a name, its first call answers 0, the second 0x1000009 and the
// third 0 again. The lookup uses find() so that names without a script don't get an empty entry.
int lib(const std::string &name, const std::string &detail = "")
{
    g_calls.push_back(detail.empty() ? name : name + " " + detail);
    const size_t k = g_count[name]++;
    auto it = g_results.find(name);
    return it != g_results.end() && k < it->second.size() ? it->second[k] : 0;
}
// The number is written in decimal: 0x10008 appears in the expected calls as 65544.
std::string errOf(cu_error_t *e)
{
    return e ? std::to_string(e->cu_error_id) : "none";
}
// Has to run before the object under test is made and before results are scripted, since it clears
// the script and the notes of freed blocks alike.
void resetCalls()
{
    g_calls.clear();
    g_results.clear();
    g_count.clear();
    forgetFreed();
}

// The record types have this operation with the same arguments except for the first, so one
// template yields the function pointer for each of them. The node is written in decimal.
template <class Rec>
int redirect(Rec *, zt_uint64_t node)
{
    return lib("RedirectResponse", std::to_string(node));
}
// The text is set only on success, so a scripted refusal leaves the caller's pointer as it was. It
// points to a static buffer, which the caller must not free.
template <class Rec>
int localeOf(Rec *, rm_get_locale_type_t type, int item, char **text)
{
    static char fr[] = "fr_FR.UTF-8";
    const int rc = lib("GetClientLocale", std::to_string(type) + "," + std::to_string(item));
    if (rc == 0)
        *text = fr;
    return rc;
}
// Records the name alone. Which record was completed can't be told from the log, so a test works
// with one object at a time.
template <class Rec>
int complete(Rec *)
{
    return lib("ResponseComplete");
}

// The records start zeroed, so an operation that the constructor doesn't fill in is a null
// pointer.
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

    // Lambdas without captures convert to the plain function pointers of the records. They can't
    // carry state, which is why the log and the scripts are globals.
    Records()
    {
        bindRccp.BindRCCPResponse = [](rm_bind_RCCP_response_t *, rm_lib_token_t, rm_object_handle_t,
                                       rm_RCCP_methods_t *, rm_RCP_methods_t *) { return lib("BindRCCPResponse"); };
        bindRccp.BindRCCPErrorResponse = [](rm_bind_RCCP_response_t *, rm_lib_token_t, cu_error_t *e) {
            return lib("BindRCCPErrorResponse", errOf(e));
        };
        bindRccp.ResponseComplete = complete<rm_bind_RCCP_response_t>;
        unbindRccp.UnbindRCCPResponse = [](rm_unbind_RCCP_response_t *, rm_lib_token_t, cu_error_t *e) {
            return lib("UnbindRCCPResponse", errOf(e));
        };
        unbindRccp.ResponseComplete = complete<rm_unbind_RCCP_response_t>;
        bindRcp.BindRCPResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t, rm_object_handle_t) {
            return lib("BindRCPResponse");
        };
        bindRcp.BindRCPErrorResponse = [](rm_bind_RCP_response_t *, rm_lib_token_t, cu_error_t *e) {
            return lib("BindRCPErrorResponse", errOf(e));
        };
        bindRcp.ResponseComplete = complete<rm_bind_RCP_response_t>;
        unbindRcp.UnbindRCPResponse = [](rm_unbind_RCP_response_t *, rm_lib_token_t, cu_error_t *e) {
            return lib("UnbindRCPResponse", errOf(e));
        };
        unbindRcp.ResponseComplete = complete<rm_unbind_RCP_response_t>;
        // Only the handle's header is logged, with 0 standing for a null handle.
        enumRes.EnumerateResourcesResponse = [](rm_enum_resources_response_t *, zt_resource_handle_t *h) {
            return lib("EnumerateResourcesResponse", std::to_string(h ? h->header : 0));
        };
        enumRes.ResponseCompleteError = [](rm_enum_resources_response_t *, cu_error_t *e) {
            return lib("ResponseCompleteError", errOf(e));
        };
        enumRes.ResponseComplete = complete<rm_enum_resources_response_t>;
        enumRes.RedirectResponse = redirect<rm_enum_resources_response_t>;
        enumRes.GetClientLocale = localeOf<rm_enum_resources_response_t>;
        validate.ValidateResourceHandlesResponse = [](rm_validate_handles_response_t *, zt_resource_handle_t *,
                                                      cu_error_t *e) {
            return lib("ValidateResourceHandlesResponse", errOf(e));
        };
        validate.ResponseComplete = complete<rm_validate_handles_response_t>;
        validate.RedirectResponse = redirect<rm_validate_handles_response_t>;
        validate.GetClientLocale = localeOf<rm_validate_handles_response_t>;
        // The define record gets no ResponseComplete here, and neither do the simple and ACL
        // records: their one answer is also the end of the exchange.
        define.DefineResourceResponse = [](rm_define_resource_response_t *, zt_resource_handle_t *, cu_error_t *e) {
            return lib("DefineResourceResponse", errOf(e));
        };
        define.RedirectResponse = redirect<rm_define_resource_response_t>;
        define.GetClientLocale = localeOf<rm_define_resource_response_t>;
        undefine.UndefineResourcesResponse = [](rm_undefine_resources_response_t *, zt_resource_handle_t *,
                                                cu_error_t *e) {
            return lib("UndefineResourcesResponse", errOf(e));
        };
        undefine.ResponseComplete = complete<rm_undefine_resources_response_t>;
        undefine.RedirectResponse = redirect<rm_undefine_resources_response_t>;
        undefine.GetClientLocale = localeOf<rm_undefine_resources_response_t>;
        simple.SimpleResponse = [](rm_simple_response_t *, cu_error_t *e) { return lib("SimpleResponse", errOf(e)); };
        simple.RedirectResponse = redirect<rm_simple_response_t>;
        simple.GetClientLocale = localeOf<rm_simple_response_t>;
        // Logs the length of the ACL, or "null" without one, and then the error: "3,none" for a
        // good answer of three bytes, "null,65544" for an error.
        acl.GetAclResponse = [](rm_get_acl_response_t *, zt_binary_t *a, cu_error_t *e) {
            return lib("GetAclResponse", (a ? std::to_string(a->length) : "null") + "," + errOf(e));
        };
        acl.RedirectResponse = redirect<rm_get_acl_response_t>;
        acl.GetClientLocale = localeOf<rm_get_acl_response_t>;
        // Takes a single value. A list given to the response object therefore shows up as one
        // logged call per value.
        attrValue.AttributeValueResponse = [](rm_attribute_value_response_t *, rm_attribute_value_t *v) {
            return lib("AttributeValueResponse", std::to_string(v->rm_attribute_id));
        };
        attrValue.AttributeValueErrorResponse = [](rm_attribute_value_response_t *, zt_int32_t id, cu_error_t *e) {
            return lib("AttributeValueErrorResponse", std::to_string(id) + "," + errOf(e));
        };
        attrValue.ResponseComplete = complete<rm_attribute_value_response_t>;
        attrValue.RedirectResponse = redirect<rm_attribute_value_response_t>;
        attrValue.GetClientLocale = localeOf<rm_attribute_value_response_t>;
        attrId.AttributeIdResponse = [](rm_attribute_id_response_t *, zt_int32_t id, cu_error_t *e) {
            return lib("AttributeIdResponse", std::to_string(id) + "," + errOf(e));
        };
        attrId.ResponseComplete = complete<rm_attribute_id_response_t>;
        attrId.RedirectResponse = redirect<rm_attribute_id_response_t>;
        attrId.GetClientLocale = localeOf<rm_attribute_id_response_t>;
        action.ActionResponse = [](rm_action_response_t *, int v, zt_structured_data_t *) {
            return lib("ActionResponse", std::to_string(v));
        };
        action.ActionErrorResponse = [](rm_action_response_t *, int v, cu_error_t *e) {
            return lib("ActionErrorResponse", std::to_string(v) + "," + errOf(e));
        };
        action.SendResponse = [](rm_action_response_t *) { return lib("SendResponse"); };
        action.ResponseComplete = complete<rm_action_response_t>;
        action.RedirectResponse = redirect<rm_action_response_t>;
        action.GetClientLocale = localeOf<rm_action_response_t>;
    }
};

// An error record of the framework's, released by its holder.
struct Err {
    cu_error_t *e = nullptr;
    // Builds a real error record, so the number that the response objects pass on or trace is read
    // from a genuine cu_error_t.
    explicit Err(int number) { cu_pkg_error_1(&e, number, nullptr, nullptr, 0, 0, "test error\n"); }
    // The record is still ours after the response objects have seen it, so it must outlive their
    // calls and is released once, here.
    ~Err() { cu_rel_error_1(e); }
};

// The process id keeps runs that happen at the same time out of each other's trace.
const std::string kTrace = "/tmp/rmf_response_test." + std::to_string(getpid());

class Responses : public ::testing::Test {
protected:
    // The environment is complete before RMTraceInit() runs. The trace is opened once and shared
    // by the whole suite, so later tests add to the same file.
    static void SetUpTestSuite()
    {
        setenv("ZT_TR_FILENAME", kTrace.c_str(), 1);
        setenv("ZT_TR_SIZE", "4194304", 1);
        setenv("ZT_TR_TRACE_LEVELS", "_RMF:Errors=1,_RMF:Info=1", 1);
        RMTraceInit();
    }
    static void TearDownTestSuite() { RMTraceTerm(); }
    void SetUp() override
    {
        resetCalls();
        // The trace level outlives a test, and the last one leaves it at 0, so each test sets it
        // back to 1.
        ASSERT_EQ(tr_set_trace_levels_1("_RMF:Info=1"), 0);
    }

    // The "_RMF" records written since the last look.
    std::vector<zt::TraceRecord> fresh()
    {
        // Flushed first, so that records still in memory reach the file that traceview reads.
        tr_flush_1();
        // The whole trace is read each time, and only then are the known records skipped.
        std::vector<zt::TraceRecord> all = zt::trace_records(
            vutest::run("/usr/sbin/kestiv/bin/traceview '" + kTrace + "' 2>/dev/null"), "_RMF");
        // The bound keeps the start inside the list if fewer records come back than were seen
        // before: with 5 seen and 3 read, the result is empty.
        std::vector<zt::TraceRecord> out(all.begin() + static_cast<long>(std::min(seen_, all.size())), all.end());
        seen_ = all.size();
        return out;
    }
    std::vector<unsigned> ids(const std::vector<zt::TraceRecord> &r)
    {
        std::vector<unsigned> out;
        for (const auto &x : r)
            out.push_back(x.id);
        return out;
    }

    Records rec;
    // Starts at 0 for each test although the trace is shared, so the first fresh() of a test also
    // returns what earlier tests wrote.
    size_t seen_ = 0;
};

using Calls = std::vector<std::string>;

TEST_F(Responses, AttributeValuesGoOneByOneUpToTheFirstRefusal)
{
    // The ids become 10, 11 and 12, which tells the values apart in the log.
    rm_attribute_value_t values[3] = {};
    for (int i = 0; i < 3; ++i) {
        values[i].rm_attribute_id = 10 + i;
        values[i].rm_data_type = ZT_INT32;
        values[i].rm_value.val_int32 = i;
    }
    // A refusal stops the sending, is returned as it is, and the refused value itself still
    // appears in the calls. In the last row nothing is sent, so the scripted 7 is never used and
    // the result is 0.
    const struct {
        const char *what;
        unsigned count;
        std::vector<int> answers;
        Calls calls;
        int result;
    } rows[] = {
        {"the second refused", 3, {0, 0x1000009}, {"AttributeValueResponse 10", "AttributeValueResponse 11"}, 0x1000009},
        {"all taken", 3, {}, {"AttributeValueResponse 10", "AttributeValueResponse 11", "AttributeValueResponse 12"}, 0},
        {"the last refused", 3, {0, 0, 5}, {"AttributeValueResponse 10", "AttributeValueResponse 11",
                                            "AttributeValueResponse 12"}, 5},
        {"none", 0, {7}, {}, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        resetCalls();
        // Set after resetCalls(), which would otherwise wipe the script.
        g_results["AttributeValueResponse"] = row.answers;
        RMAttributeValueResponse *r = new RMxAttributeValueResponse(&rec.attrValue);
        EXPECT_EQ(r->attributeValueResponse(values, row.count), row.result);
        // Compared before responseComplete() adds its own call to the log.
        EXPECT_EQ(g_calls, row.calls);
        // A refused value doesn't end the object; the caller still has to complete the response.
        EXPECT_TRUE(notFreed(r));
        EXPECT_EQ(r->responseComplete(), 0);
        // The pointer serves only as an address here; the object behind it is gone.
        EXPECT_TRUE(freed(r));
    }
}

// Each kind's operations in a row: what reaches the library, and after which the object
// is gone. The ending operations end it whatever their arguments.
TEST_F(Responses, EveryKindForwardsAndEndsWhereItShould)
{
    Err err(0x10008);
    zt_resource_handle_t h{};
    h.header = 77;
    // A zt_binary_t laid out by hand: the length 3 in four little-endian bytes, three data bytes
    // and one byte of padding. The expected call shows the 3.
    unsigned char aclBytes[8] = {3, 0, 0, 0, 1, 2, 3, 0};
    zt_binary_t *acl = reinterpret_cast<zt_binary_t *>(aclBytes);
    char *text = nullptr;
    struct Row {
        const char *what;
        // The void pointer lets one table hold all the kinds. Each row casts it back to its own
        // kind, and the same address is looked up among the freed blocks.
        std::function<void *()> make;
        // Returns the sum of the operations' results. Nothing is scripted in this test, so the sum
        // has to be 0.
        std::function<int(void *)> body; // the operations before the last
        std::function<int(void *)> end;  // the ending one
        Calls calls;
    };
    // The lambdas refer to the locals above, which therefore must live as long as the table. The
    // first redirect uses a node id wider than 32 bits, so a shortened value would show in the
    // log.
    const std::vector<Row> rows = {
        {"bind RCCP error", [&] { return static_cast<void *>(new RMxBindRCCPResponse(&rec.bindRccp)); },
         [&](void *p) { return static_cast<RMBindRCCPResponse *>(p)->bindRCCPErrorResponse(nullptr, err.e); },
         [](void *p) { return static_cast<RMBindRCCPResponse *>(p)->responseComplete(); },
         {"BindRCCPErrorResponse 65544", "ResponseComplete"}},
        {"unbind RCCP", [&] { return static_cast<void *>(new RMxUnbindRCCPResponse(&rec.unbindRccp)); },
         [&](void *p) { return static_cast<RMUnbindRCCPResponse *>(p)->unbindRCCPResponse(&h, nullptr); },
         [](void *p) { return static_cast<RMUnbindRCCPResponse *>(p)->responseComplete(); },
         {"UnbindRCCPResponse none", "ResponseComplete"}},
        {"bind RCP error", [&] { return static_cast<void *>(new RMxBindRCPResponse(&rec.bindRcp)); },
         [&](void *p) { return static_cast<RMBindRCPResponse *>(p)->bindRCPErrorResponse(nullptr, err.e); },
         [](void *p) { return static_cast<RMBindRCPResponse *>(p)->responseComplete(); },
         {"BindRCPErrorResponse 65544", "ResponseComplete"}},
        {"unbind RCP", [&] { return static_cast<void *>(new RMxUnbindRCPResponse(&rec.unbindRcp)); },
         [&](void *p) { return static_cast<RMUnbindRCPResponse *>(p)->unbindRCPResponse(&h, err.e); },
         [](void *p) { return static_cast<RMUnbindRCPResponse *>(p)->responseComplete(); },
         {"UnbindRCPResponse 65544", "ResponseComplete"}},
        {"enumerate, complete", [&] { return static_cast<void *>(new RMxEnumResourcesResponse(&rec.enumRes)); },
         [&](void *p) {
             // The handle is logged by its header, 77, and the locale request as category 0 with
             // item 5.
             auto *r = static_cast<RMEnumResourcesResponse *>(p);
             return r->enumResourcesResponse(&h) + r->getClientLocale(RM_LOCALE_CATEGORY, 5, &text);
         },
         [](void *p) { return static_cast<RMEnumResourcesResponse *>(p)->responseComplete(); },
         {"EnumerateResourcesResponse 77", "GetClientLocale 0,5", "ResponseComplete"}},
        {"enumerate, complete with an error",
         [&] { return static_cast<void *>(new RMxEnumResourcesResponse(&rec.enumRes)); }, [](void *) { return 0; },
         [&](void *p) { return static_cast<RMEnumResourcesResponse *>(p)->responseCompleteError(err.e); },
         {"ResponseCompleteError 65544"}},
        {"enumerate, redirected", [&] { return static_cast<void *>(new RMxEnumResourcesResponse(&rec.enumRes)); },
         [](void *) { return 0; },
         [](void *p) { return static_cast<RMEnumResourcesResponse *>(p)->redirectResponse(0x1234567890ull); },
         {"RedirectResponse 78187493520"}},
        {"validate",
         [&] { return static_cast<void *>(new RMxValidateResourceHandlesResponse(&rec.validate)); },
         [&](void *p) {
             auto *r = static_cast<RMValidateResourceHandlesResponse *>(p);
             return r->validateResourceHandlesResponse(&h, nullptr) + r->validateResourceHandlesResponse(&h, err.e);
         },
         [](void *p) { return static_cast<RMValidateResourceHandlesResponse *>(p)->responseComplete(); },
         {"ValidateResourceHandlesResponse none", "ValidateResourceHandlesResponse 65544", "ResponseComplete"}},
        {"define, success", [&] { return static_cast<void *>(new RMxDefineResourceResponse(&rec.define)); },
         [](void *) { return 0; },
         [&](void *p) { return static_cast<RMDefineResourceResponse *>(p)->defineResourceResponse(&h, nullptr); },
         {"DefineResourceResponse none"}},
        {"define, error", [&] { return static_cast<void *>(new RMxDefineResourceResponse(&rec.define)); },
         [](void *) { return 0; },
         [&](void *p) { return static_cast<RMDefineResourceResponse *>(p)->defineResourceResponse(nullptr, err.e); },
         {"DefineResourceResponse 65544"}},
        {"undefine", [&] { return static_cast<void *>(new RMxUndefineResourcesResponse(&rec.undefine)); },
         [&](void *p) { return static_cast<RMUndefineResourcesResponse *>(p)->undefineResourcesResponse(&h, err.e); },
         [](void *p) { return static_cast<RMUndefineResourcesResponse *>(p)->redirectResponse(3); },
         {"UndefineResourcesResponse 65544", "RedirectResponse 3"}},
        {"simple, success", [&] { return static_cast<void *>(new RMxSimpleResponse(&rec.simple)); },
         [](void *) { return 0; }, [](void *p) { return static_cast<RMSimpleResponse *>(p)->simpleResponse(nullptr); },
         {"SimpleResponse none"}},
        {"simple, error", [&] { return static_cast<void *>(new RMxSimpleResponse(&rec.simple)); },
         [](void *) { return 0; }, [&](void *p) { return static_cast<RMSimpleResponse *>(p)->simpleResponse(err.e); },
         {"SimpleResponse 65544"}},
        {"ACL, success", [&] { return static_cast<void *>(new RMxGetAclResponse(&rec.acl)); },
         [](void *) { return 0; }, [&](void *p) { return static_cast<RMGetAclResponse *>(p)->getAclResponse(acl, nullptr); },
         {"GetAclResponse 3,none"}},
        {"ACL, error", [&] { return static_cast<void *>(new RMxGetAclResponse(&rec.acl)); }, [](void *) { return 0; },
         [&](void *p) { return static_cast<RMGetAclResponse *>(p)->getAclResponse(nullptr, err.e); },
         {"GetAclResponse null,65544"}},
        {"attribute ids", [&] { return static_cast<void *>(new RMxAttributeIdResponse(&rec.attrId)); },
         [&](void *p) {
             // One id is taken and one refused, and both are answered through the same operation:
             // a null error means that the attribute was accepted.
             auto *r = static_cast<RMAttributeIdResponse *>(p);
             return r->attributeIdResponse(4, nullptr) + r->attributeIdResponse(5, err.e);
         },
         [](void *p) { return static_cast<RMAttributeIdResponse *>(p)->responseComplete(); },
         {"AttributeIdResponse 4,none", "AttributeIdResponse 5,65544", "ResponseComplete"}},
        {"action", [&] { return static_cast<void *>(new RMxActionResponse(&rec.action)); },
         [&](void *p) {
             // Three operations that all leave the object alive: an answer, a send and an error
             // answer.
             auto *r = static_cast<RMActionResponse *>(p);
             return r->actionResponse(1, nullptr) + r->sendResponse() + r->actionErrorResponse(2, err.e);
         },
         [](void *p) { return static_cast<RMActionResponse *>(p)->responseComplete(); },
         {"ActionResponse 1", "SendResponse", "ActionErrorResponse 2,65544", "ResponseComplete"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        resetCalls();
        void *p = row.make();
        // Runs while the object must stay alive. The check after it would catch an operation that
        // ends the object too early.
        EXPECT_EQ(row.body(p), 0);
        EXPECT_TRUE(notFreed(p)) << "only an ending operation ends it";
        EXPECT_EQ(row.end(p), 0);
        EXPECT_TRUE(freed(p));
        // Compared after the ending operation, so the list also shows that no further call was
        // made, such as a completion after a redirect.
        EXPECT_EQ(g_calls, row.calls);
    }
}

// A refusal of the library comes back as it is, also from redirectResponse and from the
// enumeration's responseComplete (which used to answer 0).
TEST_F(Responses, RefusalsAreReturned)
{
    const struct {
        const char *what;
        // Makes the object and runs an ending operation on it, so there is nothing left to delete,
        // even though the library refuses.
        std::function<int()> op;
    } rows[] = {
        {"enumerate redirect", [&] { return (new RMxEnumResourcesResponse(&rec.enumRes))->redirectResponse(1); }},
        {"enumerate complete", [&] { return (new RMxEnumResourcesResponse(&rec.enumRes))->responseComplete(); }},
        {"validate redirect",
         [&] { return (new RMxValidateResourceHandlesResponse(&rec.validate))->redirectResponse(1); }},
        {"define redirect", [&] { return (new RMxDefineResourceResponse(&rec.define))->redirectResponse(1); }},
        {"undefine redirect", [&] { return (new RMxUndefineResourcesResponse(&rec.undefine))->redirectResponse(1); }},
        {"simple redirect", [&] { return (new RMxSimpleResponse(&rec.simple))->redirectResponse(1); }},
        {"ACL redirect", [&] { return (new RMxGetAclResponse(&rec.acl))->redirectResponse(1); }},
        {"attribute value redirect", [&] { return (new RMxAttributeValueResponse(&rec.attrValue))->redirectResponse(1); }},
        {"attribute id redirect", [&] { return (new RMxAttributeIdResponse(&rec.attrId))->redirectResponse(1); }},
        {"action redirect", [&] { return (new RMxActionResponse(&rec.action))->redirectResponse(1); }},
        {"simple answer", [&] { return (new RMxSimpleResponse(&rec.simple))->simpleResponse(nullptr); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.what);
        resetCalls();
        // All three names get the same refusal, so one loop serves every row, whichever of them it
        // calls.
        for (const char *name : {"RedirectResponse", "ResponseComplete", "SimpleResponse"})
            g_results[name] = {0x1000012};
        EXPECT_EQ(row.op(), 0x1000012);
        // A refused ending operation is neither tried again nor followed by a completion.
        EXPECT_EQ(g_calls.size(), 1u);
    }
}

// Objects built without a record present their own, whose stubs reach the object's
// operations: the bind stub takes the handle as the object and drops the tables, the
// attribute value stub passes one value.
class MyValues : public RMAttributeValueResponse {
public:
    // The null record is what makes the base class present a record of its own.
    MyValues() : RMAttributeValueResponse(nullptr) {}
    int attributeValueResponse(rm_attribute_value_t *v, unsigned int count) override
    {
        got.push_back("values " + std::to_string(v->rm_attribute_id) + " x" + std::to_string(count));
        // Differs from 0 so that the test can see the result travel back through the stub.
        return 3;
    }
    int attributeValueErrorResponse(int id, cu_error_t *e) override
    {
        got.push_back("error " + std::to_string(id) + "," + errOf(e));
        return 0;
    }
    // Doesn't delete the object: the test keeps it on the stack and reads its log afterwards.
    int responseComplete() override
    {
        got.push_back("complete");
        return 0;
    }
    int redirectResponse(zt_uint64_t node) override
    {
        got.push_back("redirect " + std::to_string(node));
        return 0;
    }
    int getClientLocale(rm_get_locale_type_t, int, char **) override { return 0; }
    std::vector<std::string> got;
};
// Keeps what the stub passes on, so that the test can compare the addresses.
class MyBind : public RMBindRCPResponse {
public:
    MyBind() : RMBindRCPResponse(nullptr) {}
    // Stores the pointer without following it, which lets the test pass the address of something
    // that isn't an RMRcp.
    int bindRCPResponse(void *token, RMRcp *rcp) override
    {
        seenToken = token;
        seenRcp = rcp;
        return 0;
    }
    int bindRCPErrorResponse(void *, cu_error_t *) override { return 0; }
    int responseComplete() override { return 0; }
    void *seenToken = nullptr;
    RMRcp *seenRcp = nullptr;
};

TEST_F(Responses, ObjectsWithoutARecordStandForOne)
{
    MyValues v;
    rm_attribute_value_response_t *r = v.getLibResp();
    ASSERT_NE(r, nullptr);
    // The record leads back to its object through data_p; the stubs get only the record and need
    // it to find the object.
    EXPECT_EQ(r->data_p, &v);
    rm_attribute_value_t value{};
    value.rm_attribute_id = 9;
    // The record's operation takes one value, while the object's takes a list, so the stub
    // supplies the count 1. The 3 is the answer of MyValues.
    EXPECT_EQ(r->AttributeValueResponse(r, &value), 3);
    EXPECT_EQ(r->AttributeValueErrorResponse(r, 4, nullptr), 0);
    EXPECT_EQ(r->RedirectResponse(r, 12), 0);
    EXPECT_EQ(r->ResponseComplete(r), 0);
    EXPECT_EQ(v.got, (std::vector<std::string>{"values 9 x1", "error 4,none", "redirect 12", "complete"}));

    MyBind b;
    rm_bind_RCP_response_t *br = b.getLibResp();
    // Only the addresses of these two matter; their contents are never read.
    int token, handle;
    rm_RCCP_methods_t t1{};
    EXPECT_EQ(br->BindRCPResponse(br, &token, &handle), 0);
    EXPECT_EQ(b.seenToken, &token);
    // Compared as plain addresses, because the handle only stands in the place of an object.
    EXPECT_EQ(static_cast<void *>(b.seenRcp), static_cast<void *>(&handle));
    (void)t1;

    // With a record the object answers to that record and leaves its own alone.
    RMxSimpleResponse *s = new RMxSimpleResponse(&rec.simple);
    EXPECT_EQ(s->getLibResp(), &rec.simple);
    // This also ends the object, so it needs no delete.
    s->simpleResponse(nullptr);
}

// At Info level 1 the entry and exit ids; at 2 the data records, with the error number
// (0 when none is given) and the library's result; the two-id operations use the error
// id for an error.
TEST_F(Responses, TraceRecordsFollowTheLevel)
{
    Err err(0x1000a);
    // Skips the records that earlier tests left in the shared trace.
    fresh();
    {
        RMAttributeValueResponse *r = new RMxAttributeValueResponse(&rec.attrValue);
        r->attributeValueErrorResponse(3, err.e);
        std::vector<zt::TraceRecord> t = fresh();
        // One entry and one exit record at level 1.
        EXPECT_EQ(ids(t), (std::vector<unsigned>{349, 351}));
        ASSERT_EQ(tr_set_trace_levels_1("_RMF:Info=2"), 0);
        // The call at level 1 has already raised the count to 1. Without this, the first call
        // below would take 0x1000004 and the second 0, the reverse of what is checked.
        g_count.clear();
        g_results["AttributeValueErrorResponse"] = {0, 0x1000004};
        r->attributeValueErrorResponse(3, err.e);
        r->attributeValueErrorResponse(4, nullptr);
        t = fresh();
        // Level 2 replaces the pair 349 and 351 by 350 and 352 and doesn't add to it. The number
        // 0x1000a looked for below is stored low byte first, so the dump shows it as 0a000100.
        ASSERT_EQ(ids(t), (std::vector<unsigned>{350, 352, 350, 352}));
        // The error number (0x1000a) after the record's address; then the result.
        EXPECT_NE(t[0].text.find("0a000100"), std::string::npos) << t[0].text;
        // The exit record carries the library's result: 0 for the first call, 0x1000004 for the
        // second.
        EXPECT_NE(t[1].text.find("=0x00000000"), std::string::npos) << t[1].text;
        EXPECT_EQ(t[2].text.find("0a000100"), std::string::npos) << "no record: 0" << t[2].text;
        EXPECT_NE(t[3].text.find("=0x01000004"), std::string::npos) << t[3].text;
        // Ends the object, and its own pair of records is checked next.
        r->responseComplete();
        EXPECT_EQ(ids(fresh()), (std::vector<unsigned>{286, 288}));
    }
    {
        ASSERT_EQ(tr_set_trace_levels_1("_RMF:Info=1"), 0);
        RMValidateResourceHandlesResponse *r = new RMxValidateResourceHandlesResponse(&rec.validate);
        zt_resource_handle_t h{};
        r->validateResourceHandlesResponse(&h, nullptr);
        r->validateResourceHandlesResponse(&h, err.e);
        r->redirectResponse(5);
        // Success enters with 309 and an error with 311, while both leave with 313. The redirect
        // adds 289 and 291 and ends the object.
        EXPECT_EQ(ids(fresh()), (std::vector<unsigned>{309, 313, 311, 313, 289, 291}));
    }
    {
        ASSERT_EQ(tr_set_trace_levels_1("_RMF:Info=2"), 0);
        RMSimpleResponse *r = new RMxSimpleResponse(&rec.simple);
        char *text = nullptr;
        r->getClientLocale(RM_LANGINFO_ITEM, 14, &text);
        // Scripted after one call, so the count of this name stands at 1 and the next call takes
        // the second entry, the refusal. The leading 0 only fills the place of the call already
        // made.
        g_results["GetClientLocale"] = {0, 1};
        char *none = nullptr;
        r->getClientLocale(RM_LANGINFO_ITEM, 14, &none);
        r->simpleResponse(nullptr);
        std::vector<zt::TraceRecord> t = fresh();
        // Two locale requests with the same pair of ids, then the answer, which ends the object.
        ASSERT_EQ(ids(t), (std::vector<unsigned>{294, 296, 294, 296, 328, 330}));
        // The exit record holds the text that was returned. After the refusal below it says "No
        // Locale", since the pointer was left null.
        EXPECT_NE(t[1].text.find("fr_FR.UTF-8"), std::string::npos) << t[1].text;
        EXPECT_NE(t[3].text.find("No Locale"), std::string::npos) << t[3].text;
    }
    {
        // At level 0 the answer still goes out and ends the object, but no record is written.
        ASSERT_EQ(tr_set_trace_levels_1("_RMF:Info=0"), 0);
        (new RMxSimpleResponse(&rec.simple))->simpleResponse(nullptr);
        EXPECT_TRUE(fresh().empty());
    }
}

} // namespace
