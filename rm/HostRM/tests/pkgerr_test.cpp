// rm_pkgerr bound as the host resource manager binds it: the error objects of its own
// message set (the table's texts, the bad-identifier text outside 1..16, the number kept)
// and of the resource manager API's common table (the common catalog, the code kept, the
// fallback record outside the table), their error trace records only while the "Errors"
// level is above 0 (read back by traceview), and the wall-clock time's form.
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <rm_pkgerr.h>
#include <tr_trace.h>

#include "HostRMMessages.h"
#include "hostrm_tools.h"

namespace {

// Deleted once in SetUpTestSuite, then shared by the tests of this suite, so a record stays in it
// for whichever test runs later.
const std::string kTrace = "/tmp/pkgerr_test.trace";

// The array is both registered with the trace library and handed to the package through levels(),
// so a level set with tr_set_trace_levels_1 is the one the package goes by. Its two entries match
// g_categories and the count given at registration.
tr_detail_level_t g_levels[2];
tr_category_description_t g_categories[] = {
    {0, const_cast<char *>("Errors"), 1, 0},
    {1, const_cast<char *>("Info"), 1, 0},
};

const tr_detail_level_t *levels()
{
    return g_levels;
}

// The daemon's binding, with this test's registration of "_HOD" for its levels.
const pkg_binding_t kBinding = {hostrm::kCatalogName, cu_mesgtbl_HostRM_set, hostrm::kMessageCount,
                                cu_badid_HostRM_set, "_HOD", levels, "HostRM"};

// hostrmtest::run merges standard error into the result, so a traceview that fails shows its
// message in the test's output.
std::string trace()
{
    return hostrmtest::run("/usr/sbin/kestiv/bin/traceview " + kTrace);
}

// Fetches the message with its inserts filled in. The text is copied before the library's buffer
// is released, and a null message gives an empty string. The error object itself stays with the
// caller, who must still release it.
std::string formatted(cu_error_t *e)
{
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    return s;
}

class PkgErr : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Records left by an earlier run could satisfy the searches for the loud operations.
        remove(kTrace.c_str());
        // The trace file's name and size are in the environment before the component is
        // registered, so they are already in place when tracing is set up.
        setenv("ZT_TR_FILENAME", kTrace.c_str(), 1);
        setenv("ZT_TR_SIZE", "1048576", 1);
        ASSERT_EQ(tr_register_component_1("_HOD", g_levels, g_categories, 2), 0);
        pkg_bind(&kBinding);
    }
};

TEST_F(PkgErr, OwnMessages)
{
    ASSERT_EQ(tr_set_trace_levels_1("_HOD:Errors=0"), 0);
    const std::string bad = "Bad message id for message set HostRM_set";
    // The number printed in the text follows the message number (3 gives 2634-003, 16 gives
    // 2634-016), except that 1 gives 2634-000.
    struct Case {
        int number;
        std::string text; // the default text
        std::string why;
    } cases[] = {
        {1, "2634-000 Attribute identifier is not valid.\n", "the first entry carries 2634-000"},
        {3, "2634-003 The Resource Handle specified does not exist.\n", "no entry carries 2634-001"},
        {16, "2634-016 \n", "N: the last entry, only its number"},
        {0, bad, "0 is reserved"},
        {17, bad, "N + 1"},
        {-1, bad, "negative"},
        {1 << 30, bad, "far outside"},
    };
    for (const Case &c : cases) {
        cu_error_t *e = pkg_error(0x18000, c.number, "getAttributeValues", nullptr);
        ASSERT_NE(e, nullptr) << c.why;
        EXPECT_EQ(e->cu_error_id, 0x18000) << c.why;
        // A bad number is kept as it was passed: 17 gets the bad-identifier text, yet cu_msg_num
        // is still 17.
        EXPECT_EQ(e->cu_msg_num, c.number) << c.why;
        EXPECT_STREQ(e->cu_msg_cat, "QOR.SysResRM.cat") << c.why;
        EXPECT_EQ(e->cu_msg_set, 1) << c.why;
        EXPECT_EQ(std::string(e->cu_msg_default ? e->cu_msg_default : ""), c.text) << c.why;
        cu_rel_error_1(e);
    }
    // The inserts, in the order of their placeholders; the failure identifier is kept.
    char ffdc[] = "ffdc-id-0001";
    cu_error_t *e = pkg_error(0x10007, 8, "createRCCP", ffdc, "QOR.Foo");
    EXPECT_EQ(formatted(e), "2634-008 Resource class name \"QOR.Foo\" is not recognized by this resource manager.\n");
    EXPECT_STREQ(e->cu_ffdc_id, "ffdc-id-0001");
    cu_rel_error_1(e);
    e = pkg_error(0x18000, 4, "addRow", nullptr, 12, "sr_add_row");
    EXPECT_EQ(formatted(e), "2634-004 Error 12 returned from registry function sr_add_row.\n");
    cu_rel_error_1(e);
}

TEST_F(PkgErr, CommonMessages)
{
    ASSERT_EQ(tr_set_trace_levels_1("_HOD:Errors=0"), 0);
    // The record looked up for 0x1003f supplies the expected text and number for 0xffff and
    // 0x10040, the codes on either side of the range.
    const rm_common_error_t *fallback = rm_get_common_error(0x1003f);
    struct Case {
        int code;
        std::string text;
        // Usually one more than the code's low byte: 0x10014 ends in 20, so the number is 21 and
        // the text says 2610-820. 0x10015 breaks the pattern by sharing message 7 with 0x10006.
        int number; // message number, -1: the fallback's
    } cases[] = {
        {0x10005, "2610-805 The value of the specified attribute is read-only, and cannot be set.\n", 6},
        {0x10006, "2610-806 The specified attribute identifier is not a valid value.\n", 7},
        {0x10015, "2610-806 The specified attribute identifier is not a valid value.\n", 7},
        {0x10014, "2610-820 The data type of a value was not valid or not the expected type.\n", 21},
        {0xffff, fallback->rm_msg_default, -1},
        {0x10040, fallback->rm_msg_default, -1},
    };
    for (const Case &c : cases) {
        cu_error_t *e = pkg_common_error(c.code, "getAttributeValues", nullptr);
        // The code is kept even where the message is shared or the fallback, so 0x10006 and
        // 0x10015 can still be told apart.
        EXPECT_EQ(e->cu_error_id, c.code) << std::hex << c.code;
        EXPECT_STREQ(e->cu_msg_cat, "zt_rm.cat") << std::hex << c.code;
        EXPECT_EQ(e->cu_msg_num, c.number < 0 ? fallback->rm_msg_num : c.number) << std::hex << c.code;
        EXPECT_EQ(std::string(e->cu_msg_default), c.text) << std::hex << c.code;
        cu_rel_error_1(e);
    }
}

// The level outlasts a test, which is why each one sets its own first. The operation names serve
// as search marks, different for the quiet and the loud calls, so a single trace file can show
// both outcomes.
TEST_F(PkgErr, TracedOnlyAboveLevelZero)
{
    ASSERT_EQ(tr_set_trace_levels_1("_HOD:Errors=0"), 0);
    cu_error_t *e = pkg_error(0x18005, 7, "quietOperation", nullptr, "Name");
    ASSERT_NE(e, nullptr);
    cu_rel_error_1(e);
    e = pkg_common_error(0x10005, "quietCommon", nullptr);
    ASSERT_NE(e, nullptr);
    cu_rel_error_1(e);
    ASSERT_EQ(tr_set_trace_levels_1("_HOD:Errors=1"), 0);
    e = pkg_error(0x18005, 7, "loudOperation", nullptr, "Name");
    cu_rel_error_1(e);
    e = pkg_common_error(0x10008, "loudCommon", nullptr);
    cu_rel_error_1(e);
    // Read once, after both phases: the loud records prove that tracing works, so the absence of
    // the quiet ones is not just an empty file.
    const std::string t = trace();
    EXPECT_EQ(t.find("quietOperation"), std::string::npos) << t;
    EXPECT_EQ(t.find("quietCommon"), std::string::npos) << t;
    EXPECT_NE(t.find("loudOperation"), std::string::npos) << t;
    EXPECT_NE(t.find("loudCommon"), std::string::npos) << t;
    EXPECT_NE(t.find("HostRM"), std::string::npos) << "the bound source name\n" << t;
}

TEST(CurrentTime, MicrosecondsAsNanoseconds)
{
    for (int i = 0; i < 1000; ++i) {
        timeval before, after;
        timespec now;
        gettimeofday(&before, nullptr);
        getCurrentTime(&now);
        gettimeofday(&after, nullptr);
        ASSERT_EQ(now.tv_nsec % 1000, 0);
        ASSERT_GE(now.tv_nsec, 0);
        ASSERT_LT(now.tv_nsec, 1000000000L);
        // All three times become whole microseconds: 5 s and 250000000 ns give 5250000. Dividing
        // by 1000 loses nothing, since the remainder was checked above.
        const long long b = before.tv_sec * 1000000LL + before.tv_usec, a = after.tv_sec * 1000000LL + after.tv_usec,
                        n = now.tv_sec * 1000000LL + now.tv_nsec / 1000;
        // Equality is allowed at both ends because neighbouring calls can fall within the same
        // microsecond.
        ASSERT_LE(b, n);
        ASSERT_LE(n, a);
    }
}

} // namespace
