// Response objects: which records processResponse visits and what it returns, the error
// summary, the three storage words, and every release of a held answer, counted through a
// wrap of mc_free_response_1. Over records built in process (the test's own, which the
// wrap does not hand to the library), and over the client library's records of real
// queries: TestClass's resources as testrm answers through resmond, on a node of the
// harness.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <rmac.h>

#include "resmond_engine_mc.h"
#include "resmond_testrm_node.h"
#include "rmac_free_wrap.h"

using rmactest::freed;

namespace {

// Records what it is handed and answers from a script.
class Counting : public RMACQueryResourcesResponseV1 {
public:
    using RMACQueryResourcesResponseV1::RMACQueryResourcesResponseV1;
    zt_int32_t processIndividualResponse(void *record, unsigned int index, void *unused) override
    {
        seen.push_back({record, index, unused});
        return static_cast<zt_int32_t>(index) * 10 + 1;
    }
    struct Call {
        void *record;
        unsigned int index;
        void *unused;
    };
    std::vector<Call> seen;
};

class RmacResponse : public ::testing::Test {
protected:
    void SetUp() override { freed.clear(); }
};

TEST_F(RmacResponse, QueryArrayIsProcessedWholeAndFreedOnce)
{
    mc_query_rsp_t records[3] = {};
    records[1].mc_error.mc_errnum = 17; // an error in the middle stops nothing
    {
        Counting q(records, 3, true, false);
        EXPECT_TRUE(q.getPersistentAttributes());
        EXPECT_FALSE(q.getDynamicAttributes());
        EXPECT_EQ(q.getResourceQuery(), records);
        EXPECT_EQ(q.getUint32(), 3u);
        EXPECT_EQ(q.processResponse(), 21) << "the last record's result";
        ASSERT_EQ(q.seen.size(), 3u);
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_EQ(q.seen[i].record, &records[i]);
            EXPECT_EQ(q.seen[i].index, i);
            EXPECT_EQ(q.seen[i].unused, nullptr);
        }
        EXPECT_EQ(q.setErrorInfo(), 0u) << "the first record's number";
        EXPECT_EQ(q.getDIZError(), nullptr);
        EXPECT_TRUE(freed.empty());
    }
    EXPECT_EQ(freed, std::vector<void *>{records});
}

TEST_F(RmacResponse, ErrorSummaryComesFromTheFirstRecord)
{
    mc_set_rsp_t records[2] = {};
    records[0].mc_error.mc_errnum = 4;
    RMACSetResAttrResponseV1 r;
    EXPECT_EQ(r.setErrorInfo(), 0u) << "nothing held: nothing computed";
    EXPECT_EQ(r.setResp(records), 4u);
    EXPECT_EQ(r.getDIZError(), &records[0].mc_error);
    records[0].mc_error.mc_errnum = 5;
    EXPECT_EQ(r.setErrorInfo(), 4u) << "computed once";
}

TEST_F(RmacResponse, DefaultConstructedFreesNothing)
{
    {
        RMACQueryResourcesResponseV1 q;
        EXPECT_FALSE(q.haveResponse());
        EXPECT_FALSE(q.getPersistentAttributes());
        EXPECT_FALSE(q.getDynamicAttributes());
        EXPECT_EQ(q.processResponse(), 0);
        RMACEventResponseV1 e;
        EXPECT_EQ(e.processResponse(), 0);
        RMACRefreshResponseV1 empty(nullptr, 0);
        EXPECT_EQ(empty.processResponse(), 0);
    }
    EXPECT_TRUE(freed.empty());
}

TEST_F(RmacResponse, ASecondAnswerFreesTheFirst)
{
    mc_query_rsp_t first[1] = {}, second[2] = {};
    first[0].mc_error.mc_errnum = 9;
    {
        RMACQueryResourcesResponseV1 q(first, 1, false, true);
        EXPECT_EQ(q.setErrorInfo(), 9u);
        // The library's store into the same object.
        void **at = q.storeResponsePointerAt();
        EXPECT_EQ(freed, std::vector<void *>{first});
        EXPECT_EQ(q.getDIZError(), nullptr) << "the summary pointed into the freed answer";
        *at = second;
        *q.storeUint32At() = 2;
        EXPECT_EQ(q.setErrorInfo(), 0u);
        EXPECT_EQ(q.getUint32(), 2u);
    }
    EXPECT_EQ(freed, (std::vector<void *>{first, second}));

    freed.clear();
    mc_action_rsp_t a1[1] = {}, a2[1] = {};
    {
        RMACActionResponseV1 r(a1, 1);
        r.setAction(a2);
        r.setAction(a2); // the same answer again is not freed
    }
    EXPECT_EQ(freed, (std::vector<void *>{a1, a2}));
}

TEST_F(RmacResponse, StorageWordsAreTheObjectsOwn)
{
    struct Peek : RMACQdefPAttrResponseV1 {
        void **p() { return &responsePointer; }
        zt_uint32_t *u() { return &responseUint32; }
        zt_int32_t *i() { return &responseInt32; }
    } r;
    EXPECT_EQ(r.storeResponsePointerAt(), r.p());
    EXPECT_EQ(r.storeUint32At(), r.u());
    EXPECT_EQ(r.storeInt32At(), r.i());
    *r.storeInt32At() = -7;
    EXPECT_EQ(r.getInt32(), -7);
}

// ---- The client library's records

// testrm's answers through resmond. By handle, each answer is the library's array of one
// record; testrm's resources of its file carry no node, so the row by selection defines
// its own on this node.
class RmacResponseRecords : public rsmtest::TestrmNode {
protected:
    void SetUp() override
    {
        TestrmNode::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        zt_contact_t local{ZT_CONTACT_LOCAL, {}};
        ASSERT_EQ(mc_start_session_2(&local, 1, 0, &session), 0);
        mc_enumerate_rsp_t *e = nullptr;
        zt_uint32_t n = 0;
        char cls[] = "TestClass";
        ASSERT_EQ(mc_enumerate_resources_bp_1(session, &e, &n, cls, nullptr), 0);
        ASSERT_EQ(n, 1u);
        ASSERT_EQ(e[0].mc_error.mc_errnum, 0u);
        handles.assign(e[0].mc_rsrc_handles, e[0].mc_rsrc_handles + e[0].mc_rsrc_handle_count);
        __real_mc_free_response_1(e); // the fixture's own record: not counted
        rmactest::library_records = true;
        freed.clear();
    }
    void TearDown() override
    {
        rmactest::library_records = false;
        if (session != 0)
            mc_end_session_1(session);
        TestrmNode::TearDown();
    }
    // The query of Name and Value by handle i, the answer stored where `at` points.
    int query(size_t i, mc_query_rsp_t **at)
    {
        char name[] = "Name", value[] = "Value";
        char *names[] = {name, value};
        return mc_query_p_handle_bp_1(session, at, handles.at(i), names, 2);
    }
    // The record's Name, or "error N".
    static std::string name_of(const mc_query_rsp_t *r)
    {
        if (r->mc_error.mc_errnum != 0)
            return "error " + std::to_string(r->mc_error.mc_errnum);
        for (zt_uint32_t a = 0; a < r->mc_attr_count; ++a)
            if (std::string(r->mc_attrs[a].mc_at_name) == "Name" && r->mc_attrs[a].mc_at_dtype == ZT_CHAR_PTR)
                return reinterpret_cast<const char *>(r->mc_attrs[a].mc_at_value.ptr_char);
        return "no Name";
    }
    mc_sess_hndl_t session = 0;
    std::vector<zt_resource_handle_t> handles;
};

TEST_F(RmacResponseRecords, AnswerIsProcessedAndFreedOnce)
{
    ASSERT_EQ(handles.size(), 3u);
    mc_query_rsp_t *record = nullptr;
    ASSERT_EQ(query(0, &record), 0);
    ASSERT_EQ(name_of(record), "r1");
    {
        Counting q(record, 1, true, false);
        EXPECT_EQ(q.getResourceQuery(), record);
        EXPECT_EQ(q.processResponse(), 1) << "the last record's result";
        ASSERT_EQ(q.seen.size(), 1u);
        EXPECT_EQ(q.seen[0].record, record);
        EXPECT_EQ(q.setErrorInfo(), 0u);
        EXPECT_TRUE(freed.empty());
    }
    EXPECT_EQ(freed, std::vector<void *>{record}) << "freed once, by the object";
    {
        RMACQueryResourcesResponseV1 none;
        EXPECT_EQ(none.processResponse(), 0);
    }
    EXPECT_EQ(freed.size(), 1u) << "a default-constructed object frees nothing";
}

// The library stores its answer through the three store operations: they give the
// object's own fields, and a second answer stored into an object frees the first.
TEST_F(RmacResponseRecords, SecondAnswerStoredFreesTheFirst)
{
    struct Peek : Counting {
        using Counting::Counting;
        void **p() { return &responsePointer; }
        zt_uint32_t *u() { return &responseUint32; }
        zt_int32_t *i() { return &responseInt32; }
    };
    ASSERT_EQ(handles.size(), 3u);
    mc_query_rsp_t *first = nullptr, *second = nullptr;
    ASSERT_EQ(query(1, &first), 0);
    ASSERT_EQ(name_of(first), "r2");
    {
        Peek q(first, 1, true, false);
        EXPECT_EQ(q.storeUint32At(), q.u());
        EXPECT_EQ(q.storeInt32At(), q.i());
        EXPECT_TRUE(freed.empty());
        void **at = q.storeResponsePointerAt();
        EXPECT_EQ(at, q.p());
        EXPECT_EQ(freed, std::vector<void *>{first}) << "the store frees the answer held";
        ASSERT_EQ(query(2, reinterpret_cast<mc_query_rsp_t **>(at)), 0);
        *q.storeUint32At() = 1;
        second = q.getResourceQuery();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(name_of(second), "r3");
        EXPECT_EQ(q.processResponse(), 1);
    }
    EXPECT_EQ(freed, (std::vector<void *>{first, second})) << "two frees in all";
}

// A query by selection: resources defined on this node (the daemon confines a selection
// to them), held as the library's array of three records, each run through
// processIndividualResponse in turn, the last one's result returned, the array freed once.
TEST_F(RmacResponseRecords, SelectionAnswerRunsEveryRecord)
{
    ASSERT_EQ(rsmtest::define_r1_to_r3_here(), "");
    freed.clear(); // the definitions' own records
    mc_query_rsp_t *array = nullptr;
    zt_uint32_t n = 0;
    char cls[] = "TestClass", select[] = "Name |< {\"R1\",\"R2\",\"R3\"}", name[] = "Name";
    char *names[] = {name};
    ASSERT_EQ(mc_query_p_select_bp_1(session, &array, &n, cls, select, names, 1), 0);
    ASSERT_EQ(n, 3u);
    std::vector<std::string> got;
    for (zt_uint32_t i = 0; i < n; ++i)
        got.push_back(name_of(&array[i]));
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"R1", "R2", "R3"}));
    {
        Counting q(array, n, true, false);
        EXPECT_EQ(q.processResponse(), 21) << "the last record's result";
        ASSERT_EQ(q.seen.size(), 3u);
        for (unsigned int i = 0; i < 3; ++i) {
            EXPECT_EQ(q.seen[i].record, &array[i]);
            EXPECT_EQ(q.seen[i].index, i);
        }
        EXPECT_TRUE(freed.empty());
    }
    EXPECT_EQ(freed, std::vector<void *>{array}) << "the array freed once, by the object";
}

// A single record is skipped when it carries an error, and its error is the result.
TEST_F(RmacResponse, SingleRecordClasses)
{
    struct Reg : RMACRegistrationResponseV1 {
        using RMACRegistrationResponseV1::RMACRegistrationResponseV1;
        int calls = 0;
        zt_int32_t processIndividualResponse(void *, unsigned int, void *) override
        {
            return ++calls + 100;
        }
    };
    mc_reg_rsp_t ok{}, bad{};
    bad.mc_error.mc_errnum = 33;
    {
        Reg good(&ok);
        EXPECT_EQ(good.processResponse(), 101);
        Reg failed(&bad);
        EXPECT_EQ(failed.processResponse(), 33);
        EXPECT_EQ(failed.calls, 0);
    }
    EXPECT_EQ(freed, (std::vector<void *>{&bad, &ok}));
}

} // namespace
