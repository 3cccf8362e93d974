// The callback stubs over records built in process, as the client library hands them over:
// which response object each builds, that it lives exactly through handleCallback, the
// answers dropped (wrong class, no object, another session), the query flags, exceptions
// kept from the library, and the completion callback's code and error object. Releases of
// records are counted through a wrap of mc_free_response_1 (the records are the test's).
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <rmac.h>

#include "rmac_free_wrap.h"

using rmactest::freed;

namespace {

constexpr mc_sess_hndl_t kSession = 0x42;

// What a program's callback sees: the response object's class, whether the record was still
// held while it ran, the inherited result.
struct Seen {
    std::string type;
    size_t freedBefore = 0;
    zt_int32_t inherited = 0;
    bool persistent = false, dynamic = false;
    RMACResponseBaseV1 *response = nullptr;
};

template <class Base>
class Probe : public Base {
public:
    explicit Probe(mc_sess_hndl_t h = kSession) { this->sessionHandle = h; }
    zt_int32_t handleCallback(RMACResponseBaseV1 *r) override
    {
        Seen s;
        s.type = r != nullptr ? typeid(*r).name() : "null";
        s.freedBefore = freed.size();
        s.response = r;
        if (auto q = dynamic_cast<RMACQueryResourcesResponseV1 *>(r)) {
            s.persistent = q->getPersistentAttributes();
            s.dynamic = q->getDynamicAttributes();
        }
        s.inherited = Base::handleCallback(r);
        seen.push_back(s);
        if (throwing)
            throw std::runtime_error("from the program");
        return 0;
    }
    std::vector<Seen> seen;
    bool throwing = false;
};

class RmacCallback : public ::testing::Test {
protected:
    void SetUp() override { freed.clear(); }
};

// One kind: its callback class, the response class the stub must build, the stub.
template <class Callback, class Response, class Record>
void deliversOne(void (*stub)(mc_sess_hndl_t, Record *, void *), const char *label)
{
    SCOPED_TRACE(label);
    freed.clear();
    Record record{};
    Probe<Callback> cb;
    stub(kSession, &record, static_cast<RMACCallbackBaseV1 *>(&cb));
    ASSERT_EQ(cb.seen.size(), 1u);
    EXPECT_EQ(cb.seen[0].type, typeid(Response).name());
    EXPECT_EQ(cb.seen[0].freedBefore, 0u) << "the record is held during handleCallback";
    EXPECT_EQ(cb.seen[0].inherited, 0) << "the inherited handleCallback processes it";
    EXPECT_EQ(freed, std::vector<void *>{&record}) << "freed once, after handleCallback";

    // Another callback class, no object, another session: nothing reaches the program and
    // the record handed over is freed.
    Probe<RMACCompletionCallbackV1> wrong;
    Probe<Callback> elsewhere(kSession + 1);
    freed.clear();
    stub(kSession, &record, static_cast<RMACCallbackBaseV1 *>(&wrong));
    stub(kSession, &record, nullptr);
    stub(kSession, &record, static_cast<RMACCallbackBaseV1 *>(&elsewhere));
    EXPECT_TRUE(wrong.seen.empty());
    EXPECT_TRUE(elsewhere.seen.empty());
    EXPECT_EQ(freed.size(), 3u);

    // The inherited handleCallback refuses a response object of another class, and none.
    Callback plain;
    RMACCompletionCallbackV1 notAResponse;
    RMACRegistrationResponseV1 other;
    RMACEventResponseV1 other2;
    RMACResponseBaseV1 *foreign = typeid(Response) == typeid(RMACRegistrationResponseV1)
                                      ? static_cast<RMACResponseBaseV1 *>(&other2)
                                      : static_cast<RMACResponseBaseV1 *>(&other);
    EXPECT_EQ(plain.handleCallback(foreign), -1);
    EXPECT_EQ(plain.handleCallback(nullptr), -1);
}

TEST_F(RmacCallback, EachStubBuildsItsResponseForOneRecord)
{
#define KIND(C, R, Rec, S) deliversOne<C, R, Rec>(&S, #S)
    KIND(RMACEventCallbackV1, RMACEventResponseV1, mc_event_2_t, RMACStubEventCallback);
    KIND(RMACClassEventCallbackV1, RMACClassEventResponseV1, mc_class_event_t, RMACStubClassEventCallback);
    KIND(RMACEventRegCallbackV1, RMACRegistrationResponseV1, mc_reg_rsp_t, RMACStubEventRegCallback);
    KIND(RMACUnregEventCallbackV1, RMACUnregEventResponseV1, mc_unreg_rsp_t, RMACStubUnregEventCallback);
    KIND(RMACQdefResClassCallbackV1, RMACQdefResClassResponseV1, mc_qdef_rsrc_class_rsp_t, RMACStubQdefClassCallback);
    KIND(RMACQdefPAttrCallbackV1, RMACQdefPAttrResponseV1, mc_qdef_pattr_rsp_t, RMACStubQdefPAttrCallback);
    KIND(RMACQdefDAttrCallbackV1, RMACQdefDAttrResponseV1, mc_qdef_dattr_rsp_t, RMACStubQdefDAttrCallback);
    KIND(RMACQdefSDCallbackV1, RMACQdefSDResponseV1, mc_qdef_sd_rsp_t, RMACStubQdefSDCallback);
    KIND(RMACQdefVVCallbackV1, RMACQdefVVResponseV1, mc_qdef_valid_vals_rsp_t, RMACStubQdefVVCallback);
    KIND(RMACQdefActionCallbackV1, RMACQdefActionResponseV1, mc_qdef_actions_rsp_t, RMACStubQdefActionCallback);
    KIND(RMACEnumerateResourcesCallbackV1, RMACEnumerateResourcesResponseV1, mc_enumerate_rsp_t,
         RMACStubEnumerateResourcesCallback);
    KIND(RMACQueryResourcesCallbackV1, RMACQueryResourcesResponseV1, mc_query_rsp_t, RMACStubQueryResourcesCallback);
    KIND(RMACQueryResourceClassCallbackV1, RMACQueryResourceClassResponseV1, mc_class_query_rsp_t,
         RMACStubQueryResourceClassCallback);
    KIND(RMACDefineResourceCallbackV1, RMACDefineResourceResponseV1, mc_define_rsrc_rsp_t,
         RMACStubDefineResourceCallback);
    KIND(RMACUndefineResourceCallbackV1, RMACUndefineResourceResponseV1, mc_undefine_rsrc_rsp_t,
         RMACStubUndefineResourceCallback);
    KIND(RMACClassActionCallbackV1, RMACClassActionResponseV1, mc_class_action_rsp_2_t, RMACStubClassActionCallback);
    KIND(RMACActionCallbackV1, RMACActionResponseV1, mc_action_rsp_t, RMACStubActionCallback);
    KIND(RMACOnlineCallbackV1, RMACOnlineResponseV1, mc_rsrc_hndl_rsp_t, RMACStubOnlineCallback);
    KIND(RMACOfflineCallbackV1, RMACOfflineResponseV1, mc_rsrc_hndl_rsp_t, RMACStubOfflineCallback);
    KIND(RMACResetCallbackV1, RMACResetResponseV1, mc_rsrc_hndl_rsp_t, RMACStubResetCallback);
    KIND(RMACValidateRHCallbackV1, RMACValidateRHResponseV1, mc_rsrc_hndl_rsp_t, RMACStubValidateRHCallback);
    KIND(RMACRefreshCallbackV1, RMACRefreshResponseV1, mc_class_name_rsp_t, RMACStubRefreshCallback);
    KIND(RMACSetResAttrCallbackV1, RMACSetResAttrResponseV1, mc_set_rsp_t, RMACStubSetResAttrCallback);
    KIND(RMACSetClassAttrCallbackV1, RMACSetClassAttrResponseV1, mc_class_set_rsp_t, RMACStubSetClassAttrCallback);
#undef KIND
}

// Each record is its own response object with the count 1: three records, three objects,
// each gone before the next comes.
TEST_F(RmacCallback, OneResponseObjectPerRecord)
{
    mc_query_rsp_t records[3] = {};
    records[1].mc_error.mc_errnum = 7;
    Probe<RMACQueryResourcesCallbackV1> cb;
    for (mc_query_rsp_t &r : records)
        RMACStubQueryResourcesCallback(kSession, &r, static_cast<RMACCallbackBaseV1 *>(&cb));
    ASSERT_EQ(cb.seen.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(cb.seen[i].freedBefore, i);
    EXPECT_EQ(freed, (std::vector<void *>{&records[0], &records[1], &records[2]}));
}

// The query callbacks carry their request's kind of attributes to the response objects.
TEST_F(RmacCallback, QueryFlagsComeFromTheRequest)
{
    const char *names[] = {"Level"};
    struct Case {
        RMACRequestRootV1 *request;
        bool persistent, dynamic;
    };
    RMACQueryDynamicResAttrsRequestV1 dynamicQuery("Cls", names, 1);
    RMACQueryPersistentResAttrsRequestV1 persistentQuery("Cls", names, 1);
    RMACEnumerateResourcesRequestV1 neither("Cls");
    for (const Case &c : {Case{&dynamicQuery, false, true}, Case{&persistentQuery, true, false},
                          Case{&neither, false, false}}) {
        Probe<RMACQueryResourcesCallbackV1> cb;
        cb.setRequest(c.request);
        EXPECT_EQ(cb.getRequest(), c.request);
        EXPECT_EQ(cb.getPersistentAttributes(), c.persistent);
        EXPECT_EQ(cb.getDynamicAttributes(), c.dynamic);
        mc_query_rsp_t record{};
        RMACStubQueryResourcesCallback(kSession, &record, static_cast<RMACCallbackBaseV1 *>(&cb));
        ASSERT_EQ(cb.seen.size(), 1u);
        EXPECT_EQ(cb.seen[0].persistent, c.persistent);
        EXPECT_EQ(cb.seen[0].dynamic, c.dynamic);
    }
    // The class query callback likewise.
    RMACQueryDynamicClassAttrsRequestV1 classQuery("Cls", names, 1);
    RMACQueryResourceClassCallbackV1 classCb;
    classCb.setRequest(&classQuery);
    EXPECT_TRUE(classCb.getDynamicAttributes());
    EXPECT_FALSE(classCb.getPersistentAttributes());
}

// An exception from the program's handleCallback stays in the stub; the response object is
// destroyed all the same.
TEST_F(RmacCallback, ExceptionsStayInTheStub)
{
    Probe<RMACSetResAttrCallbackV1> cb;
    cb.throwing = true;
    mc_set_rsp_t record{};
    EXPECT_NO_THROW(RMACStubSetResAttrCallback(kSession, &record, static_cast<RMACCallbackBaseV1 *>(&cb)));
    EXPECT_EQ(cb.seen.size(), 1u);
    EXPECT_EQ(freed, std::vector<void *>{&record});

    Probe<RMACCompletionCallbackV1> done;
    done.throwing = true;
    EXPECT_NO_THROW(RMACStubCompletionCallback(kSession, 0, static_cast<RMACCallbackBaseV1 *>(&done)));
    EXPECT_EQ(done.seen.size(), 1u);
}

// The completion: code 0 takes no error object; a failed completion takes one reference to
// the thread's current error, which goes with the callback.
TEST_F(RmacCallback, CompletionCodesAndErrorObjects)
{
    {
        Probe<RMACCompletionCallbackV1> cb;
        RMACStubCompletionCallback(kSession, 0, static_cast<RMACCallbackBaseV1 *>(&cb));
        ASSERT_EQ(cb.seen.size(), 1u);
        EXPECT_EQ(cb.seen[0].type, "null") << "no response object";
        EXPECT_FALSE(cb.haveErrorCode());
        EXPECT_EQ(cb.getErrorBlock(), nullptr);
    }
    cu_set_error_1(10, nullptr, "zt_test.cat", 1, 1, "2610-610 The session ended first.");
    cu_error_t *current = nullptr;
    cu_get_error_1(&current);
    {
        Probe<RMACCompletionCallbackV1> cb;
        RMACStubCompletionCallback(kSession, 10, static_cast<RMACCallbackBaseV1 *>(&cb));
        EXPECT_TRUE(cb.haveErrorCode());
        EXPECT_EQ(cb.getErrorCode(), 10);
        EXPECT_EQ(cb.getErrorBlock(), current) << "a reference to the thread's error";
        // A second failure replaces the first reference.
        EXPECT_EQ(cb.setErrorCode(11), current);
        EXPECT_EQ(cb.getErrorCode(), 11);
    }
    cu_rel_error_1(current);
    cu_set_no_error_1();
    // Another session's, or another class's, completion is dropped.
    Probe<RMACCompletionCallbackV1> elsewhere(kSession + 1);
    Probe<RMACResetCallbackV1> notCompletion;
    RMACStubCompletionCallback(kSession, 0, static_cast<RMACCallbackBaseV1 *>(&elsewhere));
    RMACStubCompletionCallback(kSession, 0, static_cast<RMACCallbackBaseV1 *>(&notCompletion));
    RMACStubCompletionCallback(kSession, 0, nullptr);
    EXPECT_TRUE(elsewhere.seen.empty());
    EXPECT_TRUE(notCompletion.seen.empty());
}

// The base's bindings.
TEST_F(RmacCallback, Bindings)
{
    RMACActionCallbackV1 cb;
    EXPECT_FALSE(cb.haveSession());
    EXPECT_FALSE(cb.haveRequest());
    EXPECT_EQ(cb.getSessionHandle(), 0u);
    EXPECT_FALSE(cb.getPersistentAttributes());
    RMACRefreshRequestV1 request("Cls");
    cb.setRequest(&request);
    EXPECT_TRUE(cb.haveRequest());
    cb.setGroupIndex(5);
    EXPECT_EQ(cb.getGroupIndex(), 5u);
    EXPECT_TRUE(cb.areWeSessionOwner(nullptr));
}

} // namespace
