// The "_RCA" component: the level operations as the trace library receives them (through
// a wrap of tr_set_trace_levels_1), nothing before the component exists and nothing for
// a category or level out of range; then the records of a session that cannot start,
// read back by traceview, at level 1 and at level 0. Runs in the harness, where no DIZ
// daemon listens.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include <rmac.h>

#include "rmac_test_util.h"

extern "C" {
int __real_tr_set_trace_levels_1(const char *);
std::vector<std::string> handed;
__attribute__((visibility("default"))) int __wrap_tr_set_trace_levels_1(const char *spec)
{
    handed.push_back(spec);
    return __real_tr_set_trace_levels_1(spec);
}
}

namespace {

const std::string kTrace = "/tmp/rmac_trace_test." + std::to_string(getpid());

std::vector<unsigned int> recordsSince(size_t *seen)
{
    tr_flush_1();
    auto all = rmactest::ids(rmactest::rcaRecords(
        rmactest::output("/usr/sbin/kestiv/bin/traceview '" + kTrace + "' 2>/dev/null")));
    std::vector<unsigned int> out(all.begin() + static_cast<long>(std::min(*seen, all.size())), all.end());
    *seen = all.size();
    return out;
}

class RmacTrace : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("ZT_TR_FILENAME", kTrace.c_str(), 1);
        setenv("ZT_TR_SIZE", "1048576", 1);
        setenv("ZT_TR_TRACE_LEVELS", "_RCA:*=1", 1);
    }
};

// One test: the component registers once per process, so the order matters.
TEST_F(RmacTrace, LevelsThenRecords)
{
    // Before any session: nothing reaches the trace library.
    RMACTrace::setAllRMACTraceCategoryDetailLevels(2);
    EXPECT_EQ(RMACTrace::setRMACTraceCategoryDetailLevel(0, 2), 0);
    RMACTrace::activateRMACTrace();
    EXPECT_EQ(RMACTrace::getRMACTraceCategoryDetailLevels(0), 0);
    EXPECT_FALSE(RMACTrace::isRMACTraceInitialized());
    EXPECT_TRUE(handed.empty());

    ASSERT_EQ(RMACTrace::initializeRMACTrace(), 0);
    ASSERT_EQ(RMACTrace::initializeRMACTrace(), 0) << "once";
    EXPECT_TRUE(RMACTrace::isRMACTraceInitialized());
    for (unsigned int c = 0; c < 5; ++c)
        EXPECT_EQ(RMACTrace::getRMACTraceCategoryDetailLevels(c), 1) << "as ZT_TR_TRACE_LEVELS says";

    const struct {
        std::function<void()> op;
        const char *spec; // null: nothing handed
    } rows[] = {
        {[] { RMACTrace::setAllRMACTraceCategoryDetailLevels(2); }, "_RCA:*=2"},
        {[] { RMACTrace::setRMACTraceCategoryDetailLevel(0, 3); }, "_RCA:RMAC_SESSION=3"},
        {[] { RMACTrace::setRMACTraceCategoryDetailLevel(4, 0); }, "_RCA:RMAC_CALLBACK=0"},
        {[] { RMACTrace::setRMACTraceCategoryDetailLevel(5, 1); }, nullptr},
        {[] { RMACTrace::setRMACTraceCategoryDetailLevel(1, 4); }, nullptr},
        {[] { RMACTrace::setAllRMACTraceCategoryDetailLevels(4); }, nullptr},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.spec != nullptr ? row.spec : "refused");
        handed.clear();
        row.op();
        if (row.spec != nullptr)
            EXPECT_EQ(handed, std::vector<std::string>{row.spec});
        else
            EXPECT_TRUE(handed.empty());
    }
    const unsigned char expected[] = {3, 2, 2, 2, 0};
    for (unsigned int c = 0; c < 5; ++c)
        EXPECT_EQ(RMACTrace::getRMACTraceCategoryDetailLevels(c), expected[c]) << c;
    EXPECT_EQ(RMACTrace::getRMACTraceCategoryDetailLevels(5), 0);

    // A session that cannot start, at level 1: entry, start entry and failure, the
    // client error, the constructor's failure.
    handed.clear();
    RMACTrace::activateRMACTrace();
    EXPECT_EQ(handed, std::vector<std::string>{"_RCA:*=1"});
    size_t seen = 0;
    recordsSince(&seen);
    EXPECT_THROW(RMACSessionV1(0, nullptr, 657, 0), RMACOperErrorV1);
    EXPECT_EQ(recordsSince(&seen), (std::vector<unsigned int>{0, 6, 8, 0xFFFFFFFF, 0xFFFFFFFF, 2}));

    // At level 0 only the error of the failed call remains.
    RMACTrace::deactivateRMACTrace();
    EXPECT_THROW(RMACSessionV1(0, nullptr, 657, 0), RMACOperErrorV1);
    EXPECT_EQ(recordsSince(&seen), std::vector<unsigned int>{0xFFFFFFFF});
}

} // namespace
