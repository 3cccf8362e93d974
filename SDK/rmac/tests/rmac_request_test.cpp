// The requests' execution, in process: every client function the library calls is wrapped
// (rmac_request_wraps.inc) and logs its name and arguments, so that each class in each of
// its four forms is seen calling exactly its function with its inputs in order. The session
// and group calls are wrapped too (a session without a daemon); a wrapped call can fail,
// setting the thread's error as the client library does.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rmac.h>

#include "rmac_test_util.h"

namespace {

// The wrapped starts hand out these values, and logCall prints them as S and G, so the first
// argument in the log tells a session form from a group form.
constexpr mc_sess_hndl_t kSession = 0x51;
constexpr mc_cmdgrp_hndl_t kGroup = 0x61;

// A call is appended even when it is made to fail. SetUp and fourForms empty the list, so a test
// that compares it sees only the calls made since.
std::vector<std::string> calls; // the command functions called, formatted
// The value stays in force for every later command call until a test changes it; SetUp puts it
// back to 0.
int nextResult = 0;             // what the next command function returns
// Addresses that the log recognizes by identity and prints as &rsp, &count, cb and ecb. They are
// compared but not dereferenced, so one left over from an earlier request does no harm; a pointer
// that does not match prints with a question mark.
const void *expectResponse = nullptr, *expectCount = nullptr, *expectCallback = nullptr,
           *expectEvents = nullptr;

// One argument as the log shows it. Name, handle and attribute arrays wait for the count
// that follows them.
struct Arg {
    // Text is complete when the argument is converted; the other kinds can be printed only once
    // render has read the count from the next argument.
    enum Kind { Text, Names, Handles, Attrs } kind = Text;
    std::string text;
    // Borrowed from the caller and read by render within the same logCall, while the caller's
    // array still exists.
    const void *array = nullptr;
};

// A null string prints as a bare null and an empty one as two quotes, so they stay distinct.
// Quotes inside the text are not escaped: Name=="a" is logged as "Name=="a"".
std::string quoted(const char *s) { return s != nullptr ? "\"" + std::string(s) + "\"" : "null"; }
// Only id1 is shown, so a handle whose other fields differ gives the same text: handle(7) logs as
// h7.
std::string handleText(const zt_resource_handle_t &h) { return "h" + std::to_string(h.id.id1); }

// Maps each stub's address to its name, so the log shows which stub the library passed. The stubs
// have different signatures, hence the cast to one pointer type. A new stub has to be added here,
// or it is logged as fn?.
std::map<const void *, std::string> &stubNames()
{
    static std::map<const void *, std::string> names = {
#define RMAC_STUB(S) {reinterpret_cast<const void *>(&S), #S}
        RMAC_STUB(RMACStubEventCallback), RMAC_STUB(RMACStubClassEventCallback),
        RMAC_STUB(RMACStubEventRegCallback), RMAC_STUB(RMACStubUnregEventCallback),
        RMAC_STUB(RMACStubQdefClassCallback), RMAC_STUB(RMACStubQdefPAttrCallback),
        RMAC_STUB(RMACStubQdefDAttrCallback), RMAC_STUB(RMACStubQdefSDCallback),
        RMAC_STUB(RMACStubQdefVVCallback), RMAC_STUB(RMACStubQdefActionCallback),
        RMAC_STUB(RMACStubEnumerateResourcesCallback), RMAC_STUB(RMACStubQueryResourcesCallback),
        RMAC_STUB(RMACStubQueryResourceClassCallback), RMAC_STUB(RMACStubDefineResourceCallback),
        RMAC_STUB(RMACStubUndefineResourceCallback), RMAC_STUB(RMACStubClassActionCallback),
        RMAC_STUB(RMACStubActionCallback), RMAC_STUB(RMACStubOnlineCallback),
        RMAC_STUB(RMACStubOfflineCallback), RMAC_STUB(RMACStubResetCallback),
        RMAC_STUB(RMACStubValidateRHCallback), RMAC_STUB(RMACStubRefreshCallback),
        RMAC_STUB(RMACStubSetResAttrCallback), RMAC_STUB(RMACStubSetClassAttrCallback),
#undef RMAC_STUB
    };
    return names;
}

// The overloads of arg turn each argument of a client function into its logged form, chosen by the
// parameter type written in the wrap. A new parameter type needs an overload here if none of these
// fits.
Arg arg(zt_uint32_t v) { return {Arg::Text, std::to_string(v)}; }
Arg arg(zt_int32_t v) { return {Arg::Text, std::to_string(v)}; }
Arg arg(char *s) { return {Arg::Text, quoted(s)}; }
// This exact match is preferred to the Record ** template below, so an array of names is not taken
// for a response address.
Arg arg(char **names) { return {Arg::Names, "", names}; }
Arg arg(zt_resource_handle_t h) { return {Arg::Text, handleText(h)}; }
Arg arg(zt_resource_handle_t *hs) { return {Arg::Handles, "", hs}; }
Arg arg(mc_attribute_t *a) { return {Arg::Attrs, "", a}; }
// A pointer to an unsigned integer is taken for the address of the record count, and must be the
// one inside the response object that the test submitted.
Arg arg(zt_uint32_t *p) { return {Arg::Text, p == expectCount ? "&count" : "count?"}; }
// Only the number of elements is logged, not their types or values: two elements give sd2.
Arg arg(zt_structured_data_t *sd)
{
    return {Arg::Text, sd != nullptr ? "sd" + std::to_string(sd->element_count) : "null"};
}
// Null is tested first because the expected addresses start out null and would otherwise match it.
// The callback and the event callback are both plain void pointers to the client, so only their
// addresses tell cb from ecb.
Arg arg(void *p)
{
    return {Arg::Text, p == nullptr               ? "null"
                       : p == expectCallback      ? "cb"
                       : p == expectEvents        ? "ecb"
                                                  : "ptr?"};
}
// Takes the result address of any record type, so the by-pointer forms need no overload for each
// of them.
template <class Record>
Arg arg(Record **p)
{
    return {Arg::Text, static_cast<const void *>(p) == expectResponse ? "&rsp" : "rsp?"};
}
// Takes a callback function of any signature and looks its address up among the stubs.
template <class R, class... A>
Arg arg(R (*f)(A...))
{
    auto it = stubNames().find(reinterpret_cast<const void *>(f));
    return {Arg::Text, it != stubNames().end() ? it->second : "fn?"};
}

// Joins the arguments with commas, expanding each array with the count behind it. The arguments
// "Cls", kNames and 2 give "Cls",["Name","Value"],2, where the count is also printed in its own
// place.
std::string render(const std::vector<Arg> &args)
{
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        const Arg &a = args[i];
        std::string t = a.text;
        if (a.kind != Arg::Text) {
            // The count is parsed back from the next argument's text, so an array parameter must
            // be followed directly by its number; std::stoul throws on any other text, even when
            // the array is null.
            const zt_uint32_t n = i + 1 < args.size() ? std::stoul(args[i + 1].text) : 0;
            if (a.array == nullptr) {
                // A null array is logged as null whatever its count, while a non-null array with
                // count 0 gives [].
                t = "null";
            } else {
                t = "[";
                // Reads as many elements as the logged count says, so a count larger than the
                // array would read past its end.
                for (zt_uint32_t k = 0; k < n; ++k) {
                    if (k != 0)
                        t += ",";
                    // The element type was dropped when the array was stored as a void pointer;
                    // the kind selects the cast that restores it. Of an attribute only the name is
                    // logged, so its type and value are not compared.
                    if (a.kind == Arg::Names)
                        t += quoted(static_cast<char *const *>(a.array)[k]);
                    else if (a.kind == Arg::Handles)
                        t += handleText(static_cast<const zt_resource_handle_t *>(a.array)[k]);
                    else
                        t += quoted(static_cast<const mc_attribute_t *>(a.array)[k].mc_at_name);
                }
                t += "]";
            }
        }
        out += (i == 0 ? "" : ",") + t;
    }
    return out;
}

// Every wrapped command function ends here. The session or group handle is passed separately
// because it prints as S or G, and the remaining arguments go through arg in the order of the
// client function's parameters.
template <class... A>
int logCall(const char *name, zt_uint32_t handle, A... rest)
{
    std::vector<Arg> args{Arg{Arg::Text, handle == kSession ? "S"
                                         : handle == kGroup ? "G"
                                                            : std::to_string(handle)},
                          arg(rest)...};
    // Logged before the result is considered, so a refused call appears in the log too.
    calls.push_back(std::string(name) + "(" + render(args) + ")");
    const int rc = nextResult;
    // The wrapped function must leave an error on the thread as well as return the code, since the
    // request fetches its error block from there. The list already holds this call, so the first
    // one after a clear reads "call 1 failed".
    if (rc != 0)
        cu_set_error_1(rc, nullptr, "zt_test.cat", 1, 1, "call %1$d failed", static_cast<int>(calls.size()));
    return rc;
}

} // namespace

extern "C" {
// Each entry of the included list becomes one wrapper that the linker puts in place of the client
// function. The stringized name has no __wrap_ prefix, so the log shows the client function's own
// name. The variable arguments must begin with the session or group handle.
#define RMAC_WRAP(Fn, Params, ...)                                                           \
    int __wrap_##Fn Params { return logCall(#Fn, __VA_ARGS__); }
#include "rmac_request_wraps.inc"
#undef RMAC_WRAP

int groupsStarted = 0, groupsCancelled = 0;
// Every session gets the same handle, so the log cannot tell two sessions apart; a test that needs
// to must compare the objects.
int __wrap_mc_start_session_2(zt_contact_t *, zt_uint32_t, mc_session_opts_t, mc_sess_hndl_t *s)
{
    *s = kSession;
    return 0;
}
int __wrap_mc_end_session_1(mc_sess_hndl_t) { return 0; }
// As with sessions, all groups share one handle and are logged alike as G.
int __wrap_mc_start_cmd_grp_1(mc_sess_hndl_t, mc_cmd_grp_opts_t, mc_cmdgrp_hndl_t *g)
{
    groupsStarted += 1;
    *g = kGroup;
    return 0;
}
int __wrap_mc_cancel_cmd_grp_1(mc_cmdgrp_hndl_t)
{
    groupsCancelled += 1;
    return 0;
}
// Reports success without running the completion function, so a group's completion is not
// delivered through this wrap.
int __wrap_mc_send_cmd_grp_1(mc_cmdgrp_hndl_t, mc_complete_cb_t, void *) { return 0; }
int __wrap_mc_send_cmd_grp_wait_1(mc_cmdgrp_hndl_t) { return 0; }
}

namespace {

// Builds a zeroed handle with a fixed header; id1 is the only part that varies and the part the
// log prints.
zt_resource_handle_t handle(zt_uint32_t id1)
{
    zt_resource_handle_t h{};
    h.header = 0x10001;
    h.id.id1 = id1;
    return h;
}

// A callback object of the right kind for none of the requests: execution passes it on
// untouched, so one serves every row.
class AnyCallback : public RMACCallbackBaseV1 {
public:
    // The wrapped client functions deliver no answers, so this has nothing to do beyond making the
    // class concrete.
    zt_int32_t handleCallback(RMACResponseBaseV1 *) override { return 0; }
    // Null until a request binds itself, which lets a test see whether execution got as far as the
    // binding.
    RMACRequestRootV1 *lastRequest = nullptr;
    void setRequest(RMACRequestRootV1 *r) override { lastRequest = r; }
};
// The wrapped functions write no record through the result address, so one response type serves
// requests of every kind.
class AnyResponse : public RMACQueryResourcesResponseV1 {
public:
    RMACRequestRootV1 *lastRequest = nullptr;
    void setRequest(RMACRequestRootV1 *r) override { lastRequest = r; }
};
// Event callbacks with the inherited behaviour; the tests need only their addresses and the
// session they become bound to.
class Events : public RMACEventCallbackV1 {};
class ClassEvents : public RMACClassEventCallbackV1 {};

// executeRequest is the session's and the group's to call; the test reaches it as they do.
struct Executor : RMACRequestRootV1 {
    // Target and Object are deduced from the arguments and must match an executeRequest overload
    // exactly, which is why callers cast a response or callback to its base class first.
    template <class Target, class Object>
    static zt_int32_t run(RMACRequestRootV1 *r, Target *t, Object *o)
    {
        // Naming the member through the derived class satisfies protected access, while the
        // pointer keeps the base class's type and can be called on a request of any class. The
        // declared type also selects the overload.
        zt_int32_t (RMACRequestRootV1::*f)(Target *, Object *) = &Executor::executeRequest;
        return (r->*f)(t, o);
    }
};

// Gives each test a new session with one open group, both served by the wraps.
class RmacRequest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The log and the forced result are globals that outlive a test, so they are reset here;
        // otherwise a failure forced by one test would carry into the next.
        calls.clear();
        nextResult = 0;
        session = std::make_unique<RMACSessionV1>(0, nullptr, 657, 0);
        // The session's own number for the group, which submitRequest takes; it is not the client
        // handle kGroup.
        index = session->startCommandGroup(mc_cmd_grp_opts_t{0});
    }
    // The fixture's group is not sent by these tests, so it is cancelled here, while the session
    // still exists; the session goes afterwards with the fixture.
    void TearDown() override { session->cancelCommandGroup(index); }

    // The four forms, in the order callback on the session, on the group, by pointer on
    // the session, on the group: the calls logged.
    std::vector<std::string> fourForms(RMACRequestRootV1 *request)
    {
        calls.clear();
        AnyCallback cb;
        AnyResponse rsp;
        // The client receives the callback as a void pointer to its base part. Converting the same
        // way here keeps the comparison right even if that part does not lie at the start of the
        // object.
        expectCallback = static_cast<RMACCallbackBaseV1 *>(&cb);
        // The by-pointer forms must pass the response object's own slots, so that the client's
        // answer would land in the object the caller submitted.
        expectResponse = rsp.storeResponsePointerAt();
        expectCount = rsp.storeUint32At();
        session->submitRequest(request, &cb);
        EXPECT_EQ(cb.lastRequest, request);
        // The same request is submitted again, now through the group; one request object has to
        // serve all four forms in turn.
        session->submitRequest(index, request, &cb);
        session->submitRequest(request, &rsp);
        EXPECT_EQ(rsp.lastRequest, request);
        session->submitRequest(index, request, &rsp);
        return calls;
    }

    std::unique_ptr<RMACSessionV1> session;
    unsigned int index = 0;
};

const char *kNames[] = {"Name", "Value"};
const char *kNodes[] = {"n1", "node22", "n3"};

// One way of constructing a request, with the client call it must lead to. A class with several
// constructors has a row for each path, such as selection and handle.
struct Row {
    const char *label;
    // Returns a new request that the caller owns. The callbacks are passed in because they belong
    // to the loop pass that runs the row.
    std::function<RMACRequestRootV1 *(Events *, ClassEvents *)> make;
    const char *function; // the family and its version, "mc_enumerate_resources_1"
    const char *stub;
    bool array;        // the by-pointer forms pass a count address
    const char *tail;  // the inputs after the stub and callback or the result addresses
};

// Puts the kind in front of the version suffix: mc_query_p_select_1 with "bp" becomes
// mc_query_p_select_bp_1. The search runs from the end because the name has other underscores; a
// name without one would make the last substr throw.
std::string form(const std::string &function, const char *kind)
{
    const size_t v = function.rfind('_');
    return function.substr(0, v) + "_" + kind + function.substr(v);
}

// Runs every row through the four forms and compares the whole log, so a wrong function, a swapped
// input or an additional call all show. The expected strings are written out by hand, so the
// values of the option constants are checked with them.
TEST_F(RmacRequest, EveryClassCallsItsFunctionInEachForm)
{
    // Static, as are the inputs below, so that the lambdas can use them without a capture.
    static mc_attribute_t attrs[2] = {};
    attrs[0].mc_at_name = const_cast<char *>("Size");
    attrs[0].mc_at_dtype = ZT_INT32;
    attrs[1].mc_at_name = const_cast<char *>("Mode");
    attrs[1].mc_at_dtype = ZT_UINT32;
    static zt_resource_handle_t handles[2] = {handle(4), handle(5)};
    static zt_resource_handle_t h7 = handle(7);
    static char cls[] = "Cls", sel[] = "Level>1", expr[] = "Level>10", rearm[] = "Level<5";
    static char *names[] = {const_cast<char *>("Name"), const_cast<char *>("Level")};
    const std::vector<Row> rows = {
        {"event select", [](Events *e, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACEventRegSelectRequestV1(MC_REG_OPTS_REARM_EVENT, cls, sel, names, 2, expr, rearm, e); },
         "mc_reg_event_select_2", "RMACStubEventRegCallback", false,
         "4,\"Cls\",\"Level>1\",[\"Name\",\"Level\"],2,\"Level>10\",\"Level<5\",RMACStubEventCallback,ecb"},
        {"event handle", [](Events *e, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACEventRegHandleRequestV1(0, handle(9), names, 1, expr, nullptr, e); },
         "mc_reg_event_handle_2", "RMACStubEventRegCallback", false,
         "0,h9,[\"Name\"],1,\"Level>10\",null,RMACStubEventCallback,ecb"},
        {"event class", [](Events *, ClassEvents *c) -> RMACRequestRootV1 * {
             return new RMACEventRegClassRequestV1(1, cls, nullptr, 0, expr, nullptr, c); },
         "mc_reg_class_event_1", "RMACStubEventRegCallback", false,
         "1,\"Cls\",null,0,\"Level>10\",null,RMACStubClassEventCallback,ecb"},
        {"unregister", [](Events *, ClassEvents *) -> RMACRequestRootV1 * { return new RMACUnregEventRequestV1(33); },
         "mc_unreg_event_1", "RMACStubUnregEventCallback", false, "33"},
        {"qdef class", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             // The expected tail follows the client function's parameters, not the constructor's:
             // here the options come before the class name, giving 1,null.
             return new RMACQdefResClassRequestV1(nullptr, 1); },
         "mc_qdef_resource_class_1", "RMACStubQdefClassCallback", true, "1,null"},
        {"qdef persistent", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQdefPAttrRequestV1("Cls", 0, 1, kNames, 2); },
         "mc_qdef_p_attribute_1", "RMACStubQdefPAttrCallback", true, "0,\"Cls\",1,[\"Name\",\"Value\"],2"},
        {"qdef dynamic", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQdefDAttrRequestV1("Cls", 1, 0, nullptr, 0); },
         "mc_qdef_d_attribute_1", "RMACStubQdefDAttrCallback", true, "1,\"Cls\",0,null,0"},
        {"qdef sd", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQdefSDRequestV1("Cls", 0, MC_SD_USAGE_RSRC_ACTION_INPUT, kNames, 1); },
         "mc_qdef_sd_1", "RMACStubQdefSDCallback", true, "0,\"Cls\",4,[\"Name\"],1"},
        {"qdef vv", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQdefVVRequestV1("Cls", 0, MC_VV_USAGE_RESET_ARG, kNames, 2); },
         "mc_qdef_valid_values_1", "RMACStubQdefVVCallback", true, "0,\"Cls\",11,[\"Name\",\"Value\"],2"},
        {"qdef actions", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQdefActionRequestV1("Cls", 1, 1, kNames, 1); },
         "mc_qdef_actions_1", "RMACStubQdefActionCallback", true, "1,\"Cls\",1,[\"Name\"],1"},
        {"enumerate", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACEnumerateResourcesRequestV1("Cls", "Name==\"a\""); },
         "mc_enumerate_resources_1", "RMACStubEnumerateResourcesCallback", true, "\"Cls\",\"Name==\"a\"\""},
        {"query p select", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             // Built without a selection string, which reaches the client as null between the
             // class name and the names.
             return new RMACQueryPersistentResAttrsRequestV1("Cls", kNames, 2); },
         "mc_query_p_select_1", "RMACStubQueryResourcesCallback", true, "\"Cls\",null,[\"Name\",\"Value\"],2"},
        {"query p handle", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             // A handle names one resource, so unlike the selection row above this one expects no
             // count address.
             return new RMACQueryPersistentResAttrsRequestV1(handle(3), kNames, 1); },
         "mc_query_p_handle_1", "RMACStubQueryResourcesCallback", false, "h3,[\"Name\"],1"},
        {"query d select", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQueryDynamicResAttrsRequestV1("Cls", "Level>1", nullptr, 0); },
         "mc_query_d_select_1", "RMACStubQueryResourcesCallback", true, "\"Cls\",\"Level>1\",null,0"},
        {"query d handle", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQueryDynamicResAttrsRequestV1(handle(8), nullptr, 0); },
         "mc_query_d_handle_1", "RMACStubQueryResourcesCallback", false, "h8,null,0"},
        {"class query p", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQueryPersistentClassAttrsRequestV1("Cls", kNames, 2); },
         "mc_class_query_p_1", "RMACStubQueryResourceClassCallback", false, "\"Cls\",[\"Name\",\"Value\"],2"},
        {"class query d", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACQueryDynamicClassAttrsRequestV1("Cls", nullptr, 0); },
         "mc_class_query_d_1", "RMACStubQueryResourceClassCallback", false, "\"Cls\",null,0"},
        {"define", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACDefineResourceRequestV1("Cls", attrs, 2, nullptr); },
         "mc_define_resource_1", "RMACStubDefineResourceCallback", false, "\"Cls\",[\"Size\",\"Mode\"],2,null"},
        {"undefine", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACUndefineResourceRequestV1(&h7, nullptr); },
         "mc_undefine_resource_1", "RMACStubUndefineResourceCallback", false, "h7,null"},
        {"class action", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             // The element count 2u is followed by pairs of type and value, ZT_INT32 with 5 and
             // ZT_CHAR_PTR with "x", which the constructor packs into the structured data logged
             // as sd2.
             return new RMACInvokeClassActionRequestV1("Cls", "Ping", kNodes, 3, 2u, ZT_INT32, 5, ZT_CHAR_PTR, "x"); },
         "mc_invoke_class_action_2", "RMACStubClassActionCallback", true,
         "\"Cls\",\"Ping\",[\"n1\",\"node22\",\"n3\"],3,sd2"},
        {"action", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACInvokeActionRequestV1(handle(6), "Ping", nullptr); },
         "mc_invoke_action_1", "RMACStubActionCallback", true, "h6,\"Ping\",null"},
        {"online", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACOnlineRequestV1(&h7, kNodes, 2, nullptr); },
         "mc_online_2", "RMACStubOnlineCallback", false, "h7,[\"n1\",\"node22\"],2,null"},
        {"offline", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             // The option comes second in the constructor but first in the client call, so the log
             // reads 1,h7,null.
             return new RMACOfflineRequestV1(&h7, MC_OFFLINE_OPTS_FAILED, nullptr); },
         "mc_offline_2", "RMACStubOfflineCallback", false, "1,h7,null"},
        {"reset", [](Events *, ClassEvents *) -> RMACRequestRootV1 * { return new RMACResetRequestV1(&h7, nullptr); },
         "mc_reset_2", "RMACStubResetCallback", false, "h7,null"},
        {"validate", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACValidateRHRequestV1(handles, 2); },
         "mc_validate_rsrc_hndl_1", "RMACStubValidateRHCallback", true, "[h4,h5],2"},
        {"refresh", [](Events *, ClassEvents *) -> RMACRequestRootV1 * { return new RMACRefreshRequestV1("Cls"); },
         "mc_refresh_config_1", "RMACStubRefreshCallback", true, "\"Cls\""},
        {"set select", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACSetResAttrRequestV1("Cls", "Level>1", attrs, 1); },
         "mc_set_select_1", "RMACStubSetResAttrCallback", true, "\"Cls\",\"Level>1\",[\"Size\"],1"},
        {"set handle", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACSetResAttrRequestV1(handle(2), attrs, 2); },
         "mc_set_handle_1", "RMACStubSetResAttrCallback", false, "h2,[\"Size\",\"Mode\"],2"},
        {"class set", [](Events *, ClassEvents *) -> RMACRequestRootV1 * {
             return new RMACSetClassAttrRequestV1("Cls", attrs, 2); },
         "mc_class_set_1", "RMACStubSetClassAttrCallback", false, "\"Cls\",[\"Size\",\"Mode\"],2"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.label);
        // New callback objects for each row, so a session found in one of them below was bound by
        // this row's request.
        Events events;
        ClassEvents classEvents;
        // The comparison depends on the label's exact text. Rows that are not registrations log no
        // ecb, so for them the address does not matter.
        expectEvents = row.label == std::string("event class")
                           ? static_cast<const void *>(static_cast<RMACCallbackBaseV1 *>(&classEvents))
                           : static_cast<const void *>(static_cast<RMACCallbackBaseV1 *>(&events));
        // Declared after the callback objects and therefore destroyed before them, so the request
        // does not outlive a callback it points to.
        std::unique_ptr<RMACRequestRootV1> request(row.make(&events, &classEvents));
        const std::string f = row.function, tail = row.tail;
        const std::string out = std::string(row.array ? "&rsp,&count," : "&rsp,");
        // In the function names b goes with the session and a with the group, c with a callback
        // and p with a pointer. The refresh row thus expects
        // mc_refresh_config_bc_1(S,RMACStubRefreshCallback,cb,"Cls") first and
        // mc_refresh_config_ap_1(G,&rsp,&count,"Cls") last.
        EXPECT_EQ(fourForms(request.get()),
                  (std::vector<std::string>{
                      form(f, "bc") + "(S," + row.stub + ",cb," + tail + ")",
                      form(f, "ac") + "(G," + row.stub + ",cb," + tail + ")",
                      form(f, "bp") + "(S," + out + tail + ")",
                      form(f, "ap") + "(G," + out + tail + ")",
                  }));
        EXPECT_FALSE(request->haveError());
        // Both bindings stay: the callback of the first forms and the response of the last.
        EXPECT_TRUE(request->haveCallback());
        EXPECT_TRUE(request->haveResponse());
        // Only registrations carry an event callback. Each uses one of the two objects, so it is
        // enough that either has the session.
        if (dynamic_cast<RMACEventRegBaseRequestV1 *>(request.get()) != nullptr) {
            EXPECT_TRUE(events.getSession() == session.get() || classEvents.getSession() == session.get())
                << "the event callback answers the request's session";
        }
    }
}

// Another session or group than the bound one throws before any binding or client call.
TEST_F(RmacRequest, WrongSessionOrGroupCallsNothing)
{
    // The wrap gives this session the same client handle as the fixture's, so the refusal has to
    // come from comparing the objects.
    RMACSessionV1 other(0, nullptr, 657, 0);
    RMACEnumerateResourcesRequestV1 request("Cls");
    AnyResponse rsp;
    // Binds the request to the fixture's session; without this there would be no mismatch to
    // detect. The log is then cleared so that the later check covers only the refused calls.
    session->submitRequest(&request, &rsp);
    calls.clear();
    try {
        Executor::run(&request, &other, static_cast<RMACResponseBaseV1 *>(&rsp));
        FAIL() << "no exception";
    } catch (RMACWrongSessionV1 &e) {
        // The test releases the block it takes from the exception, after it has freed the message
        // made from it.
        cu_error_t *r = e.getError();
        char *msg = nullptr;
        cu_get_errmsg_1(r, &msg);
        char expect[256];
        // The addresses are formatted with the same %p conversion and in the message's order: the
        // session provided, the bound one, the request.
        snprintf(expect, sizeof expect,
                 "2645-209 The session [%p] provided does not match the one [%p] associated with request %p.\n",
                 static_cast<void *>(&other), static_cast<void *>(session.get()), static_cast<void *>(&request));
        EXPECT_STREQ(msg, expect);
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(r);
    }
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(request.getSession(), session.get()) << "the request is unchanged";

    // This group belongs to the right session, but the request was bound without a group, so the
    // group check is the one that must throw.
    RMACCommandGroupV1 group(session.get(), 0);
    AnyCallback cb;
    EXPECT_THROW(Executor::run(&request, &group, static_cast<RMACCallbackBaseV1 *>(&cb)), RMACWrongGroupV1);
    // Still null, which shows that the exception came before the callback was told of its request.
    EXPECT_EQ(cb.lastRequest, nullptr);
    EXPECT_FALSE(request.haveCallback());
    EXPECT_TRUE(calls.empty());
}

// Submits one request with the results 23, 0 and 12. The error code follows the latest submission,
// while the error block survives a success and is replaced only by the next failure.
TEST_F(RmacRequest, ErrorBlockIsTheLastFailures)
{
    RMACRefreshRequestV1 request("Cls");
    AnyResponse rsp;
    nextResult = 23;
    session->submitRequest(&request, &rsp);
    EXPECT_TRUE(request.haveError());
    EXPECT_EQ(request.getErrorCode(), 23);
    // Borrowed from the request, which keeps its own reference; the test does not release this
    // pointer.
    cu_error_t *first = request.getErrorBlock();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->cu_error_id, 23);
    EXPECT_EQ(rsp.processResponse(), 0) << "a fresh response object holds no answer";

    nextResult = 0;
    session->submitRequest(&request, &rsp);
    EXPECT_FALSE(request.haveError());
    EXPECT_EQ(request.getErrorCode(), 0);
    EXPECT_EQ(request.getErrorBlock(), first) << "the first failure's, still";

    // Hold a reference of our own so that the released one can be seen to go.
    cu_error_t *held = nullptr;
    // The reference also keeps the first block allocated, so the block of the next failure cannot
    // reuse its address and the pointer comparison below means something.
    cu_dup_error_1(first, &held);
    nextResult = 12;
    session->submitRequest(&request, &rsp);
    EXPECT_EQ(request.getErrorCode(), 12);
    ASSERT_NE(request.getErrorBlock(), nullptr);
    EXPECT_NE(request.getErrorBlock(), first);
    EXPECT_EQ(request.getErrorBlock()->cu_error_id, 12);
    cu_rel_error_1(held);

    // checkForError alone: the code kept, true for a failure.
    EXPECT_FALSE(request.checkForError(0));
    // The code is passed in directly with no client call behind it, so only the result and the
    // kept code are checked here, not the error block.
    EXPECT_TRUE(request.checkForError(5));
    EXPECT_EQ(request.getErrorCode(), 5);
}

// Constructors that refuse: the texts, and that nothing is left behind (ASan).
TEST_F(RmacRequest, MissingNamesAreRefused)
{
    // Runs a constructor and returns the text of its exception, or "no exception" if it throws
    // none, so each case below compares one string.
    auto text = [](const std::function<void()> &build) {
        try {
            build();
        } catch (kestiv_base::CErrorException &e) {
            cu_error_t *r = e.getError();
            char *msg = nullptr;
            cu_get_errmsg_1(r, &msg);
            // Copied into a std::string before the message is released, since the pointer must not
            // be used after that.
            std::string s = msg;
            cu_rel_errmsg_1(msg);
            cu_rel_error_1(r);
            return s;
        }
        return std::string("no exception");
    };
    const std::string noClass = "2645-211 A resource class name must be specified.\n";
    const std::string noAction = "2645-213 An action name must be specified.\n";
    EXPECT_EQ(text([] { RMACQueryPersistentResAttrsRequestV1 r(nullptr, kNames, 2); }), noClass);
    EXPECT_EQ(text([] { RMACQdefVVRequestV1 r(nullptr, 0, 0, kNames, 2); }), noClass);
    EXPECT_EQ(text([] { RMACEnumerateResourcesRequestV1 r(nullptr); }), noClass);
    EXPECT_EQ(text([] { RMACDefineResourceRequestV1 r(nullptr, nullptr, 0, nullptr); }), noClass);
    EXPECT_EQ(text([] { RMACRefreshRequestV1 r(nullptr); }), noClass);
    EXPECT_EQ(text([] { RMACSetResAttrRequestV1 r(nullptr, "x", nullptr, 0); }), noClass);
    EXPECT_EQ(text([] { RMACSetClassAttrRequestV1 r(nullptr, nullptr, 0); }), noClass);
    EXPECT_EQ(text([] { RMACInvokeClassActionRequestV1 r(nullptr, "Ping", kNodes, 3, nullptr); }), noClass);
    // The class name is given here, so the refusal can only concern the action; in the line above
    // the action is given and the class missing.
    EXPECT_EQ(text([] { RMACInvokeClassActionRequestV1 r("Cls", nullptr, kNodes, 3, nullptr); }), noAction);
    EXPECT_EQ(text([] { RMACInvokeActionRequestV1 r(handle(1), nullptr, nullptr); }), noAction);
    // A null class name is the definition query of every class.
    RMACQdefResClassRequestV1 all(nullptr, 0);
    EXPECT_EQ(all.getClassName(), nullptr);
}

// The node names of a class action in one block: the slots, then the names.
TEST_F(RmacRequest, ClassActionNodeNamesAreOneBlock)
{
    // The null in the middle checks that a missing name keeps its slot, so the names after it stay
    // at their own indexes.
    const char *nodes[] = {"n1", nullptr, "node3"};
    RMACInvokeClassActionRequestV1 r("Cls", "Ping", nodes, 3, nullptr);
    char **slots = r.getNodeNames();
    ASSERT_NE(slots, nullptr);
    EXPECT_STREQ(slots[0], "n1");
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_STREQ(slots[2], "node3");
    const char *block = reinterpret_cast<const char *>(slots);
    EXPECT_EQ(slots[0], block + 3 * sizeof(char *)) << "the first name right behind the slots";
    // "n1" with its terminator takes 3 bytes and the null entry takes none, so "node3" begins 3
    // bytes after the first name.
    EXPECT_EQ(slots[2], slots[0] + 3);
    EXPECT_NE(nodes[0], slots[0]) << "copies";
    // With no nodes the result is a null pointer, not an empty block.
    RMACInvokeClassActionRequestV1 none("Cls", "Ping", nullptr, 0, nullptr);
    EXPECT_EQ(none.getNodeNames(), nullptr);
}

// What the requests copy and what they keep, and the accessors' copies.
TEST_F(RmacRequest, CopiesAndKeptInputs)
{
    char cls[] = "Cls", sel[] = "Level>1";
    const char *names[] = {"Name", "Value"};
    RMACQueryDynamicResAttrsRequestV1 q(cls, sel, names, 2);
    // Changing the caller's buffers after construction shows whether the request reads its own
    // copies.
    cls[0] = 'X';
    sel[0] = 'X';
    // Both accessors return allocated copies, which the caller must free.
    char *c = q.getClassName(), *s = q.getSelectString();
    EXPECT_STREQ(c, "Cls");
    EXPECT_STREQ(s, "Level>1");
    free(c);
    free(s);
    char **back = nullptr;
    // Returns the number of names and stores a new array through the pointer. Each name and then
    // the array are freed separately, unlike the single block of a class action's node names.
    ASSERT_EQ(q.getReturnInformation(&back), 2u);
    EXPECT_STREQ(back[1], "Value");
    EXPECT_NE(back[1], names[1]);
    free(back[0]);
    free(back[1]);
    free(back);
    // The request has a selection string, so it is not one for all resources; it has no handle
    // either, so the next accessor must return false.
    EXPECT_FALSE(q.askingForAllResources());
    zt_resource_handle_t h{};
    EXPECT_FALSE(q.getResourceHandle(&h));
    EXPECT_TRUE(q.getDynamicAttributes());
    EXPECT_FALSE(q.getPersistentAttributes());

    RMACQueryPersistentClassAttrsRequestV1 pc("Cls", nullptr, 0);
    EXPECT_TRUE(pc.getPersistentAttributes());
    EXPECT_FALSE(pc.getDynamicAttributes());
    char **none = nullptr;
    // With no names the count is 0 and the pointer stays null, so there is nothing to free.
    EXPECT_EQ(pc.getReturnInformation(&none), 0u);
    EXPECT_EQ(none, nullptr);

    RMACQueryPersistentResAttrsRequestV1 byHandle(handle(11), names, 1);
    EXPECT_TRUE(byHandle.getResourceHandle(&h));
    EXPECT_EQ(h.id.id1, 11u);
    // This request has no selection string, but its handle still limits it to one resource.
    EXPECT_FALSE(byHandle.askingForAllResources());

    mc_attribute_t attrs[1] = {};
    attrs[0].mc_at_name = const_cast<char *>("Size");
    attrs[0].mc_at_dtype = ZT_INT32;
    attrs[0].mc_at_value.val_int32 = 4;
    RMACDefineResourceRequestV1 define("Cls", attrs, 1, nullptr);
    ASSERT_NE(define.getAttrs(), attrs) << "copied";
    attrs[0].mc_at_value.val_int32 = 9;
    // The caller's value is already 9; the request must still hold the 4 it was built with.
    EXPECT_EQ(define.getAttrs()[0].mc_at_value.val_int32, 4);
    EXPECT_STREQ(define.getAttrs()[0].mc_at_name, "Size");

    // One pair of type and value. The value is cast to the type its tag names, since a variable
    // argument list does not convert a plain int to 64 bits.
    RMACInvokeActionRequestV1 action(handle(2), "Ping", 1u, ZT_INT64, static_cast<zt_int64_t>(7));
    ASSERT_NE(action.getInput(), nullptr);
    EXPECT_EQ(action.getInput()->element_count, 1u);
    EXPECT_EQ(action.getResourceHandle()->id.id1, 2u);

    Events events;
    char expr[] = "Level>10";
    // By now cls holds "Xls" and sel "Xevel>1", which does not matter: the checks below look only
    // at the kind of registration and its callbacks.
    RMACEventRegSelectRequestV1 reg(0, cls, sel, nullptr, 0, expr, nullptr, &events);
    EXPECT_TRUE(reg.usingSelect());
    EXPECT_FALSE(reg.usingResourceHandle());
    EXPECT_FALSE(reg.isClassRegistration());
    EXPECT_EQ(reg.getEventCallback(), &events);
    // The event side was given a callback and no response object, and as nothing has been
    // submitted there is no registration callback either.
    EXPECT_EQ(reg.getEventResponse(), nullptr);
    EXPECT_FALSE(reg.haveRegCallback());
    ClassEvents classEvents;
    RMACEventRegClassRequestV1 creg(0, cls, nullptr, 0, expr, nullptr, &classEvents);
    EXPECT_TRUE(creg.isClassRegistration());
    EXPECT_EQ(creg.getEventCallback(), nullptr) << "a class-event callback is no event callback";
    RMACEventRegHandleRequestV1 hreg(0, handle(1), nullptr, 0, expr, nullptr, &events);
    EXPECT_TRUE(hreg.usingResourceHandle());
    EXPECT_FALSE(hreg.usingSelect());
}

// In a group, a request that the client refuses is not entered; one that it takes is
// counted by its kind (a callback binding wins, as the group counts).
TEST_F(RmacRequest, GroupEntersWhatTheClientTook)
{
    // A second group on the fixture's session, so its counts start without any command from
    // SetUp's group.
    RMACCommandGroupV1 group(session.get(), 0);
    const unsigned int g = group.getIndex();
    RMACRefreshRequestV1 a("Cls"), b("Cls");
    AnyResponse rsp;
    AnyCallback cb;
    session->submitRequest(g, &a, &rsp);
    // The refused call still reaches the wrap and is logged; it is the group's counts that must
    // stay at the one request accepted before it.
    nextResult = 27;
    session->submitRequest(g, &b, &rsp);
    EXPECT_EQ(group.numberOfCommands(), 1u);
    EXPECT_EQ(group.numberOfPointerRequests(), 1u);
    nextResult = 0;
    // Request a now has both a response and a callback bound, and this submission is counted as a
    // callback request.
    session->submitRequest(g, &a, &cb);
    EXPECT_EQ(group.numberOfCallbackRequests(), 1u);
    EXPECT_EQ(a.getCommandGroup(), &group);
}

} // namespace
