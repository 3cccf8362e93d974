// The "_RMF" component on real trace files read back by traceview: the records of the
// exceptions and the mapping (and none at level 0), rmftool's record from a process of
// its own, the value records with their ids and images, and the component's sharing
// and refusal when no component can be had. Runs in the harness (traceview and the
// catalogs as staged; the trace files in the node's private /tmp).
#include <zt_trace_records.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <rmf.h>
#include <tr_trace.h>

// The versioned-update tests' helpers: run (a command's output and status).
#include "vu_test_util.h"

using namespace kestiv_rmf;
using vutest::run;

namespace {

const std::string kTrace = "/tmp/rmf_trace_test." + std::to_string(getpid());

using Record = zt::TraceRecord;

// The "_RMF" records of a trace file, in order, as traceview prints them.
std::vector<Record> rmfRecords(const std::string &file)
{
    return zt::trace_records(run("/usr/sbin/kestiv/bin/traceview '" + file + "' 2>/dev/null"), "_RMF");
}

// The records written since the last look, by position.
class RmfTrace : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Before the trace library's first call, which reads the environment.
        setenv("ZT_TR_FILENAME", kTrace.c_str(), 1);
        setenv("ZT_TR_SIZE", "1048576", 1);
        setenv("ZT_TR_TRACE_LEVELS", "_RMF:Errors=1,_RMF:Info=1", 1);
        RMTraceInit();
    }
    static void TearDownTestSuite() { RMTraceTerm(); }

    std::vector<Record> fresh()
    {
        tr_flush_1();
        std::vector<Record> all = rmfRecords(kTrace);
        std::vector<Record> out(all.begin() + static_cast<long>(std::min(seen, all.size())), all.end());
        seen = all.size();
        return out;
    }
    static size_t seen;
};
size_t RmfTrace::seen = 0;

TEST_F(RmfTrace, FailedCallsAreTracedOnlyWithTheirOwnNumber)
{
    fresh();
    cu_set_error_1(31, "fid-31", nullptr, 0, 0, "thirty-one\n");
    EXPECT_THROW(RMMapErrorToException("f", 7, "x.cpp", "sr_open_table", 30), RMOperError);
    std::vector<Record> r = fresh();
    ASSERT_EQ(r.size(), 1u) << "the exception's record alone";
    EXPECT_EQ(r[0].id, 1u);
    EXPECT_EQ(r[0].text.find("FFDCID"), std::string::npos);

    cu_set_error_1(30, "fid-30", nullptr, 0, 0, "thirty\n");
    EXPECT_THROW(RMMapErrorToException("f", 7, "x.cpp", "sr_open_table", 30), RMOperError);
    r = fresh();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].id, 0xFFFFFFFFu);
    EXPECT_NE(r[0].text.find("Error 30 was returned from \"sr_open_table\" on line 7 in file \"x.cpp\""),
              std::string::npos)
        << r[0].text;
    EXPECT_NE(r[0].text.find("FFDCID=\"fid-30\""), std::string::npos);
    EXPECT_EQ(r[1].id, 1u);
    EXPECT_NE(r[1].text.find("2645-000 Operation failed due to error 30 returned from sr_open_table."),
              std::string::npos);
    EXPECT_NE(r[1].text.find("FFDCID=\"fid-30\""), std::string::npos) << "the exception carries it";

    char *ffdc = nullptr;
    cu_set_error_1(30, "fid-30", nullptr, 0, 0, "thirty\n"); // fresh() made its own calls
    RMProcessError(30, &ffdc, 77, "sr_read", 8, "y.cpp");
    r = fresh();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 77u);
    EXPECT_NE(r[0].text.find("\"sr_read\" on line 8"), std::string::npos);

    RMTraceError("fn", 5, "y.cpp", 9, 0x18001, nullptr, "zt_rmf.cat", 1, 9,
                 "2645-008 A non-fatal error was encountered in %1$s with error code %2$d.\n",
                 "sr_x", 4);
    r = fresh();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].id, 9u);
    EXPECT_NE(r[0].text.find("2645-008 A non-fatal error was encountered in sr_x with error code 4."),
              std::string::npos);
}

TEST_F(RmfTrace, TheErrorsLevelDecidesAndTraceIdsFollowTheClass)
{
    fresh();
    const struct {
        const char *levels;
        size_t records;
    } rows[] = {{"_RMF:Errors=0", 0}, {"_RMF:Errors=1", 3}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.levels);
        ASSERT_EQ(tr_set_trace_levels_1(row.levels), 0);
        RMOperError a("f", 1, "x.cpp", "sr_x", 2);
        RMNoTables b("f", 2, "x.cpp");
        RMDizRespError c("f", 3, "x.cpp", 5, "text");
        RMTraceError("f", 4, "x.cpp", 9, 0x18001, nullptr, "zt_rmf.cat", 1, 9,
                     "2645-008 A non-fatal error was encountered in %1$s with error code %2$d.\n",
                     "sr_x", 4);
        std::vector<Record> r = fresh();
        if (row.records == 0) {
            EXPECT_TRUE(r.empty());
            continue;
        }
        ASSERT_EQ(r.size(), 4u);
        EXPECT_EQ(r[0].id, 1u);
        EXPECT_EQ(r[1].id, 0xFFFFFFFFu);
        EXPECT_EQ(r[2].id, 1u);
        EXPECT_EQ(r[3].id, 9u);
    }
}

TEST_F(RmfTrace, ValueRecordsCarryTheirIdsAndImages)
{
    fresh();
    zt_value_t v;
    v.ptr_char = const_cast<char *>("hello");
    RMTraceValue(373, ZT_CHAR_PTR, &v, 0);
    v.val_int32 = 7;
    RMTraceValue(0xFFFFFFFFu, ZT_INT32, &v, 1, "ab", 2);
    v.ptr_char = nullptr;
    RMTraceValue(1000, ZT_CHAR_PTR, &v, 0);
    // One element "ab": the image relative to its own start, the string at 24.
    zt_structured_data_t *sd = RMMakeSdImm(1, ZT_CHAR_PTR, "ab");
    v.ptr_sd = sd;
    RMTraceValue(397, ZT_SD_PTR, &v, 0);
    // Five extra blocks and the value's own: three extras and the value fit.
    v.val_int32 = 1;
    RMTraceValue(578, ZT_UINT32, &v, 5, "1", 1, "2", 1, "3", 1, "4", 1, "5", 1);
    // No block of its own: four extras fit.
    RMTraceValue(2000, ZT_NONE, &v, 5, "1", 1, "2", 1, "3", 1, "4", 1, "5", 1);
    free(sd);
    std::vector<Record> r = fresh();
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].id, 381u);
    EXPECT_NE(r[0].text.find("68656c6c 6f00"), std::string::npos) << r[0].text;
    EXPECT_EQ(r[1].id, 578u + 2);
    EXPECT_NE(r[1].text.find("Data Block 0 -"), std::string::npos);
    EXPECT_NE(r[1].text.find("6162 "), std::string::npos) << "the extra block first";
    EXPECT_NE(r[1].text.find("Data Block 1 -"), std::string::npos);
    EXPECT_NE(r[1].text.find("07000000"), std::string::npos) << "the value last";
    EXPECT_EQ(r[2].id, 1000u);
    EXPECT_EQ(r[2].text.find("Data Block"), std::string::npos) << "a null string has no block";
    EXPECT_EQ(r[3].id, 397u + 11);
    EXPECT_NE(r[3].text.find("0x00000000: 01000000 00000000 08000000 00000000"), std::string::npos)
        << r[3].text;
    EXPECT_NE(r[3].text.find("0x00000010: 18000000 00000000 61620000 00000000"), std::string::npos);
    EXPECT_EQ(r[4].id, 578u + 3);
    EXPECT_NE(r[4].text.find("Data Block 3 -"), std::string::npos);
    EXPECT_EQ(r[4].text.find("Data Block 4 -"), std::string::npos);
    EXPECT_NE(r[4].text.find("01000000"), std::string::npos) << "the value's block is kept";
    EXPECT_EQ(r[4].text.find("34 "), std::string::npos) << "the fourth extra is dropped";
    EXPECT_EQ(r[5].id, 2000u);
    EXPECT_NE(r[5].text.find("Data Block 3 -"), std::string::npos);
    EXPECT_EQ(r[5].text.find("Data Block 4 -"), std::string::npos);
}

// rmftool, a process of its own with the component at its levels.
TEST(RmfTool, ThrowPrintsTheTextAndTracesOneRecord)
{
    const struct {
        const char *levels;
        size_t records;
    } rows[] = {{"_RMF:Errors=1", 1}, {"_RMF:Errors=0", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.levels);
        const std::string file = kTrace + ".tool";
        unlink(file.c_str());
        int status = -1;
        std::string out = run(std::string("ZT_TR_FILENAME=") + file + " ZT_TR_TRACE_LEVELS=" +
                                  row.levels + " " RMFTOOL_PATH " throw RMOperError sr_open_table 30",
                              &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "2645-000 Operation failed due to error 30 returned from sr_open_table.\n");
        std::vector<Record> r = rmfRecords(file);
        ASSERT_EQ(r.size(), row.records);
        if (row.records == 1) {
            EXPECT_EQ(r[0].id, 1u);
            EXPECT_NE(r[0].text.find("Error 98305 was returned from \"rmftool\""), std::string::npos);
            EXPECT_NE(r[0].text.find("error 30 returned from sr_open_table"), std::string::npos);
        }
        unlink(file.c_str());
    }
    int status = -1;
    run(RMFTOOL_PATH " throw NoSuchClass 2>/dev/null", &status);
    EXPECT_EQ(status, 2);
}

// Run last: it takes every component slot of the process.
TEST(RmfTraceComponent, SharedWhileItLastsRefusedWhenNoneCanBeHad)
{
    RMTraceInit();
    kestiv_base::CTraceComponent *first = pRmfTrace;
    RMTraceInit();
    EXPECT_EQ(pRmfTrace, first) << "one component, one more reference";
    RMTraceTerm();
    EXPECT_EQ(pRmfTrace, nullptr) << "no pointer outlives the reference it stood for";
    RMTraceTerm(); // nothing to give back through a null pointer
    pRmfTrace = first; // the second reference, given back as its holder would
    RMTraceTerm();
    // Every other slot taken: no "_RMF" can be made.
    std::vector<kestiv_base::CTraceComponent *> others;
    for (int i = 0; i < 40; ++i) {
        char name[5];
        snprintf(name, sizeof name, "T%03d", i);
        try {
            others.push_back(kestiv_base::CTraceManager::newComponent(name, nullptr, 0));
        } catch (const kestiv_base::CException &) {
            break;
        }
    }
    ASSERT_FALSE(others.empty());
    EXPECT_THROW(RMTraceInit(), RMNoTrace);
    EXPECT_EQ(pRmfTrace, nullptr);
    kestiv_base::CTraceManager::deleteComponent(others.back());
    others.pop_back();
    RMTraceInit();
    EXPECT_NE(pRmfTrace, nullptr);
    RMTraceTerm();
    for (auto *c : others)
        kestiv_base::CTraceManager::deleteComponent(c);
}

} // namespace
