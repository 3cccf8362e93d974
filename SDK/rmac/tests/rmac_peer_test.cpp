// Requests through the real client library against dizpeer (the client library's scripted
// peer, answering each command group from a scenario) on a harnessed node: answers by
// pointer and by callback, a group sent without waiting and dispatched from a poll loop, a
// registration's events on a dispatching thread outliving the request, definitions and
// actions. What needs the DIZ daemon's own answers is rmac_e2e_test's.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <rmac.h>

#include "mc_peer.h"
#include "rmac_test_util.h"

namespace {

std::unique_ptr<RMACSessionV1> localSession()
{
    return std::make_unique<RMACSessionV1>(0, nullptr, 657, 0);
}

// Counts what processResponse visits.
class Queried : public RMACQueryResourcesResponseV1 {
public:
    zt_int32_t processIndividualResponse(void *record, unsigned int, void *) override
    {
        auto r = static_cast<mc_query_rsp_t *>(record);
        attrCounts.push_back(r->mc_attr_count);
        return static_cast<zt_int32_t>(attrCounts.size());
    }
    std::vector<zt_uint32_t> attrCounts;
};

class QueryCallback : public RMACQueryResourcesCallbackV1 {
public:
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        auto q = dynamic_cast<RMACQueryResourcesResponseV1 *>(r);
        persistent.push_back(q != nullptr && q->getPersistentAttributes());
        counts.push_back(q != nullptr ? q->getUint32() : 0);
        attrs.push_back(q != nullptr && q->getResourceQuery() != nullptr ? q->getResourceQuery()->mc_attr_count
                                                                          : 0);
        return RMACQueryResourcesCallbackV1::handleCallback(r);
    }
    std::vector<bool> persistent;
    std::vector<zt_uint32_t> counts, attrs;
};

class RmacPeer : public ::testing::Test {
protected:
    void SetUp() override { mctest::node_setup({"unix"}); }
};

// A persistent query by pointer holds every record when submitRequest returns; deleting
// the response and then the request, as the framework's peer-domain extension does, is
// clean. By callback each record is its own response object with the persistent flag.
TEST_F(RmacPeer, QueryByPointerThenByCallback)
{
    mctest::Peer peer({}, "query 2\nquery 3\n");
    auto session = localSession();
    const char *names[] = {"Name", "Value"};
    auto request = new RMACQueryPersistentResAttrsRequestV1("Cls", names, 2);
    auto response = new Queried;
    session->submitRequest(request, response);
    EXPECT_FALSE(request->haveError());
    EXPECT_EQ(response->getUint32(), 2u);
    ASSERT_NE(response->getResourceQuery(), nullptr);
    EXPECT_EQ(response->attrCounts, (std::vector<zt_uint32_t>{21, 21})) << "processed once each";
    EXPECT_TRUE(peer.wait_line("body=query-select"));
    RMACResponseBaseV1 *base = response;
    delete base;
    RMACRequestRootV1 *root = request;
    delete root;

    RMACQueryPersistentResAttrsRequestV1 again("Cls", "Name like \"%\"", names, 1);
    QueryCallback cb;
    session->submitRequest(&again, &cb);
    EXPECT_FALSE(again.haveError());
    EXPECT_EQ(cb.persistent, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(cb.counts, (std::vector<zt_uint32_t>{1, 1, 1}));
    EXPECT_EQ(cb.attrs, (std::vector<zt_uint32_t>{21, 21, 21}));
}


// A group sent without waiting: a poll loop on the session's descriptor with
// dispatchAndReturn runs its completion once, with code 0, and the response object then
// holds its answer; sent with waiting, it holds it when the call returns.
TEST_F(RmacPeer, GroupsSentWithAndWithoutWaiting)
{
    mctest::Peer peer({}, "enum 2,0,1\nenum 1\n");
    auto session = localSession();
    RMACEnumerateResourcesRequestV1 request("Cls");
    RMACEnumerateResourcesResponseV1 response;
    const unsigned int g = session->startCommandGroup(mc_cmd_grp_opts_t{0});
    session->submitRequest(g, &request, &response);
    rmactest::Completion done;
    session->sendCommandGroup(g, &done);
    rmactest::pollUntilComplete(*session, done);
    EXPECT_EQ(done.runs, 1);
    EXPECT_EQ(done.code, 0);
    EXPECT_FALSE(done.haveErrorCode());
    EXPECT_EQ(response.getUint32(), 3u);
    ASSERT_NE(response.getResourceEnumeration(), nullptr);
    EXPECT_EQ(response.getResourceEnumeration()[0].mc_rsrc_handle_count, 2u);
    session->finishedCommandGroup(g, true);

    RMACEnumerateResourcesResponseV1 waited;
    const unsigned int w = session->startCommandGroup(mc_cmd_grp_opts_t{0});
    session->submitRequest(w, &request, &waited);
    session->sendAndWaitOnCommandGroup(w);
    EXPECT_EQ(waited.getUint32(), 1u);
    EXPECT_NE(waited.getResourceEnumeration(), nullptr);
    session->finishedCommandGroup(w, true);
}

class Events : public RMACEventCallbackV1 {
public:
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        std::lock_guard<std::mutex> l(m);
        auto e = dynamic_cast<RMACEventResponseV1 *>(r);
        resources.push_back(e != nullptr && e->getEvent() != nullptr ? e->getEvent()->mc_rsrc_hndl.id.id1 : 0);
        threads.push_back(std::this_thread::get_id());
        return RMACEventCallbackV1::handleCallback(r);
    }
    size_t count()
    {
        std::lock_guard<std::mutex> l(m);
        return resources.size();
    }
    std::mutex m;
    std::vector<zt_uint32_t> resources;
    std::vector<std::thread::id> threads;
};

bool waitFor(const std::function<bool()> &ok)
{
    for (int i = 0; i < 600 && !ok(); ++i)
        usleep(100000);
    return ok();
}

// A registration by pointer, one thread in dispatchAndStay: each event reaches the event
// callback on that thread, bound to the request's session; deleting the request after its
// registration response leaves the registration delivering; the removal answers by pointer.
TEST_F(RmacPeer, RegistrationEventsOnTheDispatchingThread)
{
    // Both events come behind the registration's answer and are dispatched only once the
    // request is gone; an event sent behind an unregistration may rightly be dropped when
    // the removal's answer is handled first.
    mctest::Peer peer({}, "register\nevents 1,2\ndone\nunregister\ndone\n");
    auto session = localSession();
    Events events;
    char cls[] = "Cls", expr[] = "Level > 10", level[] = "Level";
    char *names[] = {level};
    auto reg = new RMACEventRegSelectRequestV1(0, cls, nullptr, names, 1, expr, nullptr, &events);
    RMACRegistrationResponseV1 registration;
    session->submitRequest(reg, &registration);
    EXPECT_TRUE(events.areWeSessionOwner(session.get())) << "the event callback answers the request's session";
    ASSERT_NE(registration.getRegistration(), nullptr);
    EXPECT_EQ(registration.getRegistration()->mc_error.mc_errnum, 0u);
    const mc_registration_id_t id = registration.getRegistration()->mc_registration_id;
    delete reg;

    std::thread::id dispatcher;
    std::thread stay([&] {
        dispatcher = std::this_thread::get_id();
        session->dispatchAndStay();
    });
    ASSERT_TRUE(waitFor([&] { return events.count() >= 2; }));
    RMACUnregEventRequestV1 unreg(id);
    RMACUnregEventResponseV1 removed;
    session->submitRequest(&unreg, &removed);
    EXPECT_FALSE(unreg.haveError());
    EXPECT_EQ(removed.getUint32(), 1u);
    ASSERT_NE(removed.getUnregEventResp(), nullptr);
    EXPECT_EQ(removed.getUnregEventResp()->mc_error.mc_errnum, 0u);
    EXPECT_EQ(removed.getUnregEventResp()->mc_registration_id, id);
    session->endSession();
    stay.join();
    EXPECT_EQ(events.resources, (std::vector<zt_uint32_t>{1, 2})) << "the second after the request was gone";
    for (const std::thread::id &t : events.threads)
        EXPECT_EQ(t, dispatcher);
}

class Defined : public RMACDefineResourceResponseV1 {
public:
    zt_int32_t processIndividualResponse(void *record, unsigned int, void *) override
    {
        handles.push_back(static_cast<mc_define_rsrc_rsp_t *>(record)->mc_rsrc_hndl.id.id1);
        return 0;
    }
    std::vector<zt_uint32_t> handles;
};

// One-record answers by pointer are visited once by processResponse; a class action on
// three named nodes answers one record per result.
TEST_F(RmacPeer, DefinitionAndActionAnswers)
{
    mctest::Peer peer({}, "answer 1\nanswer 2\nrsrc 1\n");
    auto session = localSession();
    mc_attribute_t attrs[1] = {};
    attrs[0].mc_at_name = const_cast<char *>("Name");
    attrs[0].mc_at_dtype = ZT_CHAR_PTR;
    attrs[0].mc_at_value.ptr_char = const_cast<char *>("R9");
    RMACDefineResourceRequestV1 define("Cls", attrs, 1, nullptr);
    Defined defined;
    session->submitRequest(&define, &defined);
    EXPECT_FALSE(define.haveError());
    EXPECT_EQ(defined.handles, std::vector<zt_uint32_t>{42});

    const char *nodes[] = {"n1", "n2", "n3"};
    RMACInvokeClassActionRequestV1 action("Cls", "Ping", nodes, 3, 1u, ZT_INT32, 4);
    RMACClassActionResponseV1 results;
    session->submitRequest(&action, &results);
    EXPECT_EQ(results.getUint32(), 2u);
    ASSERT_NE(results.getClassAction(), nullptr);
    EXPECT_STREQ(reinterpret_cast<char *>(results.getClassAction()[1].mc_node_name), "node2");

    zt_resource_handle_t h{};
    h.header = 1;
    h.id.id1 = 42;
    RMACOnlineRequestV1 online(&h, nodes, 1, nullptr);
    RMACOnlineResponseV1 up;
    session->submitRequest(&online, &up);
    EXPECT_FALSE(online.haveError()) << online.getErrorCode();
    EXPECT_EQ(up.getUint32(), 1u);
    ASSERT_NE(up.getOnlineResp(), nullptr);
    EXPECT_EQ(up.getOnlineResp()->mc_rsrc_hndl.id.id1, 42u);
}

} // namespace
