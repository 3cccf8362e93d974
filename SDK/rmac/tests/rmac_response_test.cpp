// Response objects over records built in process: which records processResponse visits
// and what it returns, the error summary, the three storage words, and every release of
// a held answer, counted through a wrap of mc_free_response_1 (the records are the
// test's own, so the wrap does not hand them to the library).
#include <gtest/gtest.h>

#include <vector>

#include <rmac.h>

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
