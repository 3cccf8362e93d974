// Requests against resmond under the node's master, as tools/run --resmond starts it, with
// the class database the test stage defines (TestRM's TestClass).
//
// RmacE2eDaemon: what the daemon answers by itself: an unknown class refused in the answer
// record, TestClass's commands refused while no manager of it runs (2610-415; a query by
// selection 2610-412, its handle fetch finding none), and these answers through every way
// of submitting: by pointer, by callback (one response object per record), nine queries in
// a group sent without waiting (a poll loop on the descriptor with dispatchAndReturn) and
// with waiting.
//
// RmacE2eTestRm: the same daemon with TestRM running (testrm, and rmftestd where staged):
// answers of real resources, events, definitions, the framework's actions. Its cases skip
// while testrm is not staged.
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <cu_cluster.h>
#include <cu_rsrc_hndl.h>
#include <rmac.h>

#include "mc_peer.h"
#include "resmond_engine_mc.h"
#include "resmond_node.h"
#include "resmond_testrm_node.h"
#include "rmac_test_util.h"
#include "rmf_test_node.h"
#include "rmftestd_node.h"

namespace {

rsmtest::ResmondNode daemon;

const char *kNames[] = {"Name", "Value"};
constexpr zt_uint32_t kNotDefined = 0x30002;  // 2610-301
constexpr zt_uint32_t kNoManager = 0x4000A;    // 2610-415
// A query by selection first fetches its handles, and that enumerate finds no manager.
constexpr zt_uint32_t kNoEnumerate = 0x4000D;  // 2610-412
const char *kNoManagerText = "2610-415 Cannot execute the command. The resource manager TestRM is not available.";

std::unique_ptr<RMACSessionV1> localSession()
{
    return std::make_unique<RMACSessionV1>(0, nullptr, 657, 0);
}

std::string message(const mc_errnum_t *e)
{
    std::string s = e != nullptr && e->mc_error_msg != nullptr ? e->mc_error_msg : "";
    if (!s.empty() && s.back() == '\n')
        s.pop_back();
    return s;
}

// The lines of mcprobe's and rmacprobe's output that describe the answer.
std::string recordLines(const std::string &out)
{
    std::istringstream in(out);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        for (const char *key : {"count=", "record=", "attr=", "rmsg="})
            if (line.rfind(key, 0) == 0)
                kept += line + "\n";
    return kept;
}

class RmacE2eDaemon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        mctest::node_setup({"unix"});
        mctest::write_text("/var/zt/IW/cfg/nodedef.cfg", "1 node1 node1 IW IW\n");
        unsetenv("ZT_SEC_CONFIG");
        if (!daemon.start())
            ADD_FAILURE() << "resmond did not start";
    }
    static void TearDownTestSuite() { daemon.stop(); }
    void SetUp() override { ASSERT_GT(daemon.pid(), 0); }
};

// An unknown class is the daemon's refusal in the answer record, not a failed call.
TEST_F(RmacE2eDaemon, UnknownClassIsRefusedInTheRecord)
{
    auto s = localSession();
    auto request = new RMACQueryPersistentResAttrsRequestV1("Foo", kNames, 2);
    auto response = new RMACQueryResourcesResponseV1;
    s->submitRequest(request, response);
    EXPECT_FALSE(request->haveError()) << request->getErrorCode();
    EXPECT_EQ(response->setErrorInfo(), kNotDefined);
    EXPECT_EQ(message(response->getDIZError()), "2610-301 The resource class name Foo is not defined.");
    // As the peer-domain extension does: the response first, then the request.
    delete static_cast<RMACResponseBaseV1 *>(response);
    delete static_cast<RMACRequestRootV1 *>(request);
}

class Refusals : public RMACEnumerateResourcesCallbackV1 {
public:
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        errors.push_back(r->setErrorInfo());
        texts.push_back(message(r->getDIZError()));
        return RMACEnumerateResourcesCallbackV1::handleCallback(r);
    }
    std::vector<zt_uint32_t> errors;
    std::vector<std::string> texts;
};

// TestClass's commands while TestRM does not run: by pointer and by callback.
TEST_F(RmacE2eDaemon, TestClassWithoutItsManager)
{
    auto s = localSession();
    RMACEnumerateResourcesRequestV1 enumerate("TestClass");
    Refusals cb;
    s->submitRequest(&enumerate, &cb);
    EXPECT_FALSE(enumerate.haveError());
    EXPECT_EQ(cb.errors, std::vector<zt_uint32_t>{kNoManager});
    EXPECT_EQ(cb.texts, std::vector<std::string>{kNoManagerText});

    // What the class database itself refuses never reaches a manager.
    RMACQueryDynamicClassAttrsRequestV1 classQuery("TestClass", nullptr, 0);
    RMACQueryResourceClassResponseV1 classAnswer;
    s->submitRequest(&classQuery, &classAnswer);
    EXPECT_EQ(classAnswer.getUint32(), 1u) << "one record by pointer";
    EXPECT_EQ(classAnswer.setErrorInfo(), 0x3002Bu);
    EXPECT_EQ(message(classAnswer.getDIZError()),
              "2610-349 There are no class dynamic attributes defined for the resource class TestClass.");
}


// Nine queries in one group (its request table grows from 8 to 16), sent with a completion
// callback and dispatched from a poll loop: the completion runs once with code 0 and every
// response object holds its answer; sent and waited on, they hold theirs on return.
TEST_F(RmacE2eDaemon, NineQueriesInAGroup)
{
    auto s = localSession();
    for (bool waited : {false, true}) {
        SCOPED_TRACE(waited ? "send and wait" : "send, poll and dispatch");
        std::vector<std::unique_ptr<RMACQueryPersistentResAttrsRequestV1>> requests;
        std::vector<std::unique_ptr<RMACQueryResourcesResponseV1>> responses;
        const unsigned int g = s->startCommandGroup(mc_cmd_grp_opts_t{0});
        for (int i = 0; i < 9; ++i) {
            requests.push_back(std::make_unique<RMACQueryPersistentResAttrsRequestV1>("TestClass", kNames, 2));
            responses.push_back(std::make_unique<RMACQueryResourcesResponseV1>());
            s->submitRequest(g, requests.back().get(), responses.back().get());
        }
        rmactest::Completion done;
        if (waited) {
            s->sendAndWaitOnCommandGroup(g);
        } else {
            s->sendCommandGroup(g, &done);
            rmactest::pollUntilComplete(*s, done);
            EXPECT_EQ(done.runs, 1);
            EXPECT_EQ(done.code, 0);
        }
        for (auto &r : responses) {
            EXPECT_NE(r->getResourceQuery(), nullptr);
            EXPECT_EQ(r->setErrorInfo(), kNoEnumerate);
        }
        s->finishedCommandGroup(g, true);
    }
}

// rmacprobe prints what mcprobe prints of the same query: today the daemon's refusal (its
// handle fetch finds no manager, then nothing could be selected).
TEST_F(RmacE2eDaemon, RmacprobeEqualsMcprobe)
{
    const std::string direct = recordLines(
        rmactest::output("/usr/lib/zt-test/mcprobe start2 local -- query-p-select-bp TestClass - Name,Value"));
    EXPECT_NE(direct.find("record=errnum:262157"), std::string::npos) << direct;
    for (const char *form : {"", "--cb ", "--group 0 ", "--group 0 --cb "}) {
        SCOPED_TRACE(form);
        std::string objects = recordLines(
            rmactest::output(std::string("/usr/lib/zt-test/rmacprobe ") + form + "query-p TestClass - Name,Value"));
        if (std::string(form).find("--cb") != std::string::npos) {
            // By callback the records come one by one, uncounted.
            size_t n = 0;
            for (size_t at = objects.find("record="); at != std::string::npos; at = objects.find("record=", at + 1))
                ++n;
            objects = "count=" + std::to_string(n) + "\n" + objects;
        }
        EXPECT_EQ(objects, direct);
    }
}

// The registration request is refused in its answer while TestRM does not run.
TEST_F(RmacE2eDaemon, RegistrationWithoutItsManager)
{
    auto s = localSession();
    RMACEventCallbackV1 events;
    char cls[] = "TestClass", expr[] = "Level > 10", level[] = "Level";
    char *names[] = {level};
    RMACEventRegSelectRequestV1 reg(0, cls, nullptr, names, 1, expr, nullptr, &events);
    RMACRegistrationResponseV1 answer;
    s->submitRequest(&reg, &answer);
    EXPECT_FALSE(reg.haveError()) << reg.getErrorCode();
    EXPECT_TRUE(events.areWeSessionOwner(s.get()));
    ASSERT_NE(answer.getRegistration(), nullptr);
    EXPECT_NE(answer.setErrorInfo(), 0u);
}

// ---- With TestRM ----------------------------------------------------------------------------

// testrm on a node with R1 to R3 defined on it (the daemon confines a selection to this
// node's resources, and those of testrm's file carry no node).
class RmacE2eTestRm : public rsmtest::TestrmNode {
protected:
    RmacE2eTestRm() { resources = ""; }
    void SetUp() override
    {
        rsmtest::TestrmNode::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        ASSERT_EQ(rsmtest::define_r1_to_r3_here(), "");
    }
};

// The lines of recordLines, each record with its attributes as one item, in order: the
// manager's answers of one query by selection may come in any order.
std::vector<std::string> recordSet(const std::string &lines)
{
    std::vector<std::string> out;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (out.empty() || line.rfind("record=", 0) == 0 || line.rfind("count=", 0) == 0)
            out.emplace_back();
        out.back() += line + "\n";
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The records of a persistent query through the objects as mcprobe prints the same query.
TEST_F(RmacE2eTestRm, QueryEqualsMcprobe)
{
    const std::string direct =
        recordLines(rsmtest::mcprobe_calls("query-p-select-bp TestClass - Name,Value"));
    const std::string objects =
        recordLines(rmactest::output("/usr/lib/zt-test/rmacprobe query-p TestClass - Name,Value"));
    for (const char *name : {"attr=Name:8:R1\n", "attr=Name:8:R2\n", "attr=Name:8:R3\n"})
        EXPECT_NE(direct.find(name), std::string::npos) << direct;
    EXPECT_EQ(recordSet(objects), recordSet(direct)) << objects << direct;
}

// A resource defined through the objects shows in mcprobe's enumerate, and no longer once
// undefined through them by the handle the definition answered.
TEST_F(RmacE2eTestRm, DefinedAndUndefinedShowInMcprobesEnumerate)
{
    zt_uint64_t me = 0;
    ASSERT_EQ(cu_get_node_id_1(&me), 0);
    zt_array_t ids{};
    ids.element_count = 1;
    ids.elements[0].val_uint64 = me;
    mc_attribute_t attrs[2] = {};
    attrs[0].mc_at_name = (zt_char_t *)"Name";
    attrs[0].mc_at_dtype = ZT_CHAR_PTR;
    attrs[0].mc_at_value.ptr_char = (zt_char_t *)"R9";
    attrs[1].mc_at_name = (zt_char_t *)"NodeIDs";
    attrs[1].mc_at_dtype = ZT_UINT64_ARRAY;
    attrs[1].mc_at_value.ptr_array = &ids;
    const auto enumerated = [] { return rsmtest::mcprobe_calls("enum-bp TestClass -"); };
    ASSERT_NE(enumerated().find("handles:3"), std::string::npos);

    auto s = localSession();
    char cls[] = "TestClass";
    RMACDefineResourceRequestV1 define(cls, attrs, 2, nullptr);
    RMACDefineResourceResponseV1 defined;
    s->submitRequest(&define, &defined);
    ASSERT_FALSE(define.haveError()) << define.getErrorCode();
    mc_define_rsrc_rsp_t *r = defined.getDefineResource();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->mc_error.mc_errnum, 0u) << message(&r->mc_error);
    zt_resource_handle_t handle = r->mc_rsrc_hndl;
    EXPECT_NE(enumerated().find("handles:4"), std::string::npos);

    RMACUndefineResourceRequestV1 undefine(&handle, nullptr);
    RMACUndefineResourceResponseV1 undefined;
    s->submitRequest(&undefine, &undefined);
    ASSERT_FALSE(undefine.haveError()) << undefine.getErrorCode();
    ASSERT_NE(undefined.getUndefineResource(), nullptr);
    EXPECT_EQ(undefined.getUndefineResource()->mc_error.mc_errnum, 0u)
        << message(&undefined.getUndefineResource()->mc_error);
    EXPECT_NE(enumerated().find("handles:3"), std::string::npos);
}

// An event callback that keeps, per event, the dispatching thread, the session it answers
// and R1's value; the stub destroys each response after this returns.
class RecordingEvents : public RMACEventCallbackV1 {
public:
    struct Seen {
        std::thread::id thread;
        RMACSessionV1 *session;
        zt_uint32_t id1;
        zt_int64_t level;
    };
    zt_int32_t handleCallback(RMACResponseBaseV1 *response) override
    {
        auto *r = static_cast<RMACEventResponseV1 *>(response);
        const mc_event_2_t *e = r->getEvent();
        Seen s{std::this_thread::get_id(), getSession(), e != nullptr ? e->mc_rsrc_hndl.id.id1 : 0, -1};
        if (e != nullptr && e->mc_attr_count > 0)
            s.level = e->mc_attrs[0].mc_at_value.val_int32;
        std::lock_guard<std::mutex> g(mu);
        seen.push_back(s);
        cv.notify_all();
        return 0;
    }
    // Waits until n events came (false after 20 s).
    bool wait_for(size_t n)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(20), [&] { return seen.size() >= n; });
    }
    std::vector<Seen> all()
    {
        std::lock_guard<std::mutex> g(mu);
        return seen;
    }

private:
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Seen> seen;
};

// A registration by selection with an event callback, one thread in dispatchAndStay: Level
// 20 on R1 delivers one event on that thread for the request's session; after the
// unregister, Level 0 then 20 again deliver nothing to it, while a second registration, made
// at the same time on the same session and its request object deleted after its answer,
// still hears them (its events come in the same stream, so the first's would have too).
TEST_F(RmacE2eTestRm, EventsOnTheDispatchingThreadUntilUnregistered)
{
    auto s = localSession();
    char cls[] = "TestClass", expr[] = "Level > 10", sel[] = "Name == \"R1\"";
    RecordingEvents first, second;
    RMACEventRegSelectRequestV1 reg(0, cls, sel, nullptr, 0, expr, nullptr, &first);
    RMACRegistrationResponseV1 answer;
    s->submitRequest(&reg, &answer);
    ASSERT_FALSE(reg.haveError()) << reg.getErrorCode();
    ASSERT_NE(answer.getRegistration(), nullptr);
    ASSERT_EQ(answer.getRegistration()->mc_error.mc_errnum, 0u) << message(&answer.getRegistration()->mc_error);
    const mc_registration_id_t id = answer.getRegistration()->mc_registration_id;

    auto *kept = new RMACEventRegSelectRequestV1(0, cls, sel, nullptr, 0, expr, nullptr, &second);
    RMACRegistrationResponseV1 kept_answer;
    s->submitRequest(kept, &kept_answer);
    ASSERT_FALSE(kept->haveError()) << kept->getErrorCode();
    delete kept;

    std::thread t([&] { s->dispatchAndStay(); });
    const std::thread::id dispatcher_id = t.get_id();
    ASSERT_EQ(rsmtest::testrm_control("set R1 Level 20"), "ok\n");
    ASSERT_TRUE(first.wait_for(1));
    ASSERT_TRUE(second.wait_for(1));
    const std::vector<RecordingEvents::Seen> one = first.all();
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].thread, dispatcher_id);
    EXPECT_EQ(one[0].session, s.get());
    EXPECT_EQ(one[0].level, 20);

    RMACUnregEventRequestV1 unreg(id);
    RMACUnregEventResponseV1 unregistered;
    s->submitRequest(&unreg, &unregistered);
    ASSERT_FALSE(unreg.haveError()) << unreg.getErrorCode();
    ASSERT_EQ(rsmtest::testrm_control("set R1 Level 0"), "ok\n");
    ASSERT_EQ(rsmtest::testrm_control("set R1 Level 20"), "ok\n");
    EXPECT_TRUE(second.wait_for(2)) << "the kept registration heard Level 20 again";
    EXPECT_EQ(first.all().size(), 1u) << "an event after the unregister";

    s->endSession();
    t.join();
}

// ---- With RMFTest ---------------------------------------------------------------------------

// rmftestd, the framework's test manager, serving Test.Widget under the daemon with one
// widget, on a node with the assembled class database (test.json's classes and
// rmftest.json's Test.Widget, whose Ping asks for the action bit a). The access list in
// force names root on this node, with the permissions of the test's row.
class RmacE2eRmftestd : public ::testing::Test {
protected:
    static constexpr const char *kAcls = "/var/zt/cfg/ztdiz.acls";
    void start(const std::string &permissions)
    {
        if (access("/usr/lib/zt-test/rmftestd", X_OK) != 0)
            GTEST_SKIP() << "rmftestd is not staged";
        rmftest::node_setup();
        ASSERT_EQ(rmftest::assemble_cdb(), 0);
        // The widgets of an earlier row go with the manager's tables.
        ASSERT_EQ(rmftest::shell("rm -rf /var/zt/IW/registry/local_tree /var/zt/IW/registry/RMFTest*"), 0);
        ASSERT_EQ(rmftest::writeDefinition("AutoStart,MkDirs", "/usr/lib/zt-test/rmftestd"), "");
        // W1 (Size 2) defined through the objects by a user who may define, tried again
        // while the manager starts; then the row's access list is read in.
        daetest::write_file(kAcls, "DEFAULT\n root@LOCALHOST * rwa\n");
        chmod(kAcls, 0644);
        ASSERT_TRUE(node.start());
        std::string answer;
        ASSERT_TRUE(mtest::eventually([&] { return (answer = defineW1()).empty(); })) << answer;
        daetest::write_file(kAcls, "DEFAULT\n root@LOCALHOST * " + permissions + "\n");
        const mtest::Result refreshed = mtest::cmd({"/usr/lib/zt-test/dizsvcreq", "refresh"});
        ASSERT_EQ(refreshed.status, 0) << refreshed.out << refreshed.err;
    }
    void stop()
    {
        if (node.pid() > 0)
            rmftest::control("exit");
        node.stop();
        unlink(rmftest::kDefinition.c_str());
        unlink(kAcls);
    }
    void TearDown() override { stop(); }
    // One definition of W1 through the objects: "" when it is answered well, else why not.
    static std::string defineW1()
    {
        class Defined : public RMACDefineResourceResponseV1 {
        public:
            zt_int32_t processIndividualResponse(void *record, unsigned int, void *) override
            {
                const mc_errnum_t &e = static_cast<mc_define_rsrc_rsp_t *>(record)->mc_error;
                why = e.mc_errnum == 0 ? "" : std::to_string(e.mc_errnum) + " " + message(&e);
                return 0;
            }
            std::string why = "no record";
        };
        mc_attribute_t attrs[2] = {};
        attrs[0].mc_at_name = const_cast<zt_char_t *>("Name");
        attrs[0].mc_at_dtype = ZT_CHAR_PTR;
        attrs[0].mc_at_value.ptr_char = const_cast<zt_char_t *>("W1");
        attrs[1].mc_at_name = const_cast<zt_char_t *>("Size");
        attrs[1].mc_at_dtype = ZT_INT32;
        attrs[1].mc_at_value.val_int32 = 2;
        auto s = localSession();
        RMACDefineResourceRequestV1 define("Test.Widget", attrs, 2, nullptr);
        Defined defined;
        s->submitRequest(&define, &defined);
        if (define.haveError())
            return "request error " + std::to_string(define.getErrorCode());
        return defined.why;
    }
    // W1's handle, from an enumerate through the objects.
    zt_resource_handle_t widget()
    {
        auto s = localSession();
        RMACEnumerateResourcesRequestV1 enumerate("Test.Widget");
        RMACEnumerateResourcesResponseV1 answer;
        s->submitRequest(&enumerate, &answer);
        EXPECT_FALSE(enumerate.haveError()) << enumerate.getErrorCode();
        const mc_enumerate_rsp_t *r = answer.getResourceEnumeration();
        if (r == nullptr || r->mc_error.mc_errnum != 0 || r->mc_rsrc_handle_count != 1) {
            ADD_FAILURE() << "no one widget: "
                          << (r != nullptr ? std::to_string(r->mc_rsrc_handle_count) + " " + message(&r->mc_error)
                                           : "no record");
            return {};
        }
        return r->mc_rsrc_handles[0];
    }
    rsmtest::ResmondNode node;
};

// The answers of Ping and of online, for a user whose entry grants the row's permissions:
// Ping's own permission word (the bit a) decides for the action, the entry's o bit for
// online; granted, the framework's defaults answer (rmftestd overrides neither).
TEST_F(RmacE2eRmftestd, ActionAndOnlineLeftToTheLibrary)
{
    struct Row {
        const char *permissions;
        zt_uint32_t ping;
        const char *pingText;
        zt_uint32_t online;
        const char *onlineText;
    } rows[] = {
        {"rwa", 0x1000E, "2610-814 The requested action is not supported.", 0x10010,
         "2610-816 Control operations are not supported for the specified resource."},
        // Without a the action is refused before it reaches the manager; online is not.
        {"rw", 0x40010,
         "2610-418 Permission is denied to access the resources or resource class specified in this command.",
         0x10010, "2610-816 Control operations are not supported for the specified resource."},
        // Without o the reverse.
        {"ra", 0x1000E, "2610-814 The requested action is not supported.", 0x40010,
         "2610-418 Permission is denied to access the resources or resource class specified in this command."},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.permissions);
        ASSERT_NO_FATAL_FAILURE(start(row.permissions));
        if (IsSkipped())
            return;
        zt_resource_handle_t h = widget();
        ASSERT_FALSE(HasFailure());
        auto s = localSession();

        RMACInvokeActionRequestV1 ping(h, "Ping", nullptr);
        RMACActionResponseV1 pinged;
        s->submitRequest(&ping, &pinged);
        ASSERT_FALSE(ping.haveError()) << ping.getErrorCode();
        const mc_action_rsp_t *a = pinged.getAction();
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->mc_error.mc_errnum, row.ping);
        EXPECT_EQ(message(&a->mc_error), row.pingText);
        EXPECT_TRUE(cu_rsrcs_are_same_1(&a->mc_rsrc_hndl, &h));

        RMACOnlineRequestV1 online(&h, nullptr, 0, nullptr);
        RMACOnlineResponseV1 onlined;
        s->submitRequest(&online, &onlined);
        ASSERT_FALSE(online.haveError()) << online.getErrorCode();
        const mc_rsrc_hndl_rsp_t *o = onlined.getOnlineResp();
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->mc_error.mc_errnum, row.online);
        EXPECT_EQ(message(&o->mc_error), row.onlineText);
        s.reset();
        stop();
    }
}

} // namespace
