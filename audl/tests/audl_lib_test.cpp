// libauditrec against the real audit log daemon under the DIZ daemon on a harnessed node:
// the argument checks of every operation, the records it stores (read back with
// GetRecords), its subsystem and template defined when missing, also after the daemon
// restarted without them, and records written from two threads on one environment.
#include <string.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <audl.h>

#include "audl_node.h"

using audittest::Client;
using ertest::first;
using ertest::lines;

namespace {

ertest::Run diz(std::vector<std::string> args)
{
    return ertest::dizcall(std::move(args));
}

// Returns an empty string while AUDL is not defined, which the tests and helpers here use as the
// sign of its absence.
std::string audlHandle()
{
    return first(diz({"enumerate", "QOR.AuditLog", "Name == \"AUDL\""}).out, "handle");
}

std::vector<std::string> audlTemplates()
{
    return lines(diz({"enumerate", "QOR.AuditLogTemplate", "Subsystem == \"AUDL\""}).out, "handle");
}

// The messages of the AUDL records, in order (the sixth element of each GetRecords result
// is the format, then the inserts: component and text).
std::vector<std::string> audlRecords()
{
    const std::string h = audlHandle();
    std::vector<std::string> out;
    if (h.empty())
        return out;
    const audittest::Answer a = Client().action(h, "GetRecords", "sd:{str:;u32:0}");
    EXPECT_EQ(a.error, 0u) << a.message;
    // Times and the other wide integers may be any digits, while the subsystem, the two zero
    // fields and the format are fixed. A result ending in "str:COMP;str:hello}" becomes "[COMP]
    // hello". The component ends at the first semicolon and the text at the closing brace, so a
    // test text must not contain a brace.
    const std::regex rec(R"(^\{i64:\d+;str:AUDL;i64:\d+;u32:0;u32:0;str:\[%s\] %s;str:([^;]*);str:([^}]*)\}$)");
    for (const std::string &r : a.results) {
        std::smatch m;
        // A result of another shape stays in the list with its raw text, so the caller's
        // comparison fails and shows what was stored.
        out.push_back(std::regex_match(r, m, rec) ? "[" + m[1].str() + "] " + m[2].str() : "unexpected " + r);
    }
    return out;
}

// Does nothing when AUDL is not defined, so it can run before the first test as well as in the
// middle of one.
void undefineAudl()
{
    for (const std::string &h : audlTemplates())
        diz({"undefine", h});
    const std::string h = audlHandle();
    if (!h.empty())
        diz({"undefine", h});
}

// The message text is copied before it is released. The error itself is not released here and
// stays with whoever obtained it; a null error gives an empty string.
std::string errorText(cu_error_t *e)
{
    if (!e)
        return "";
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    return s;
}

std::string currentError()
{
    // Unlike errorText, this obtains the error itself and so releases it, after the text has been
    // copied. An error id of 0 means that no error is set and gives an empty string.
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    std::string s = e && e->cu_error_id ? errorText(e) : "";
    cu_rel_error_1(e);
    return s;
}

class Audl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.AuditLog", "QOR.AuditLogTemplate"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }
    // Each test starts without the subsystem and template, so its first audl_init has to define
    // them. The log is not renewed here, which is why the record pattern above accepts any
    // sequence number.
    void SetUp() override { undefineAudl(); }
};

TEST_F(Audl, InitChecksItsArgumentsAndLeavesNoEnvironmentOnFailure)
{
    const std::string sixteen(16, 'c');
    struct Case {
        const char *comp, *lpp, *catalog;
        int set;
        int rc;
        const char *why;
    } const cases[] = {
        {"", "pkg", "QOR.AUDL.cat", 1, AUDL_SUCCESS, "an empty component is accepted"},
        {"0123456789abcde", "pkg", "QOR.AUDL.cat", 1, AUDL_SUCCESS, "15 characters fit"},
        {sixteen.c_str(), "pkg", "QOR.AUDL.cat", 1, AUDL_INVALID_COMP_ID, "16 characters do not"},
        {nullptr, "pkg", "QOR.AUDL.cat", 1, AUDL_INVALID_COMP_ID, "no component"},
        {"c", nullptr, "QOR.AUDL.cat", 1, AUDL_INVALID_LPP_ID, "no package, found after the look-up"},
        {"c", sixteen.c_str(), "QOR.AUDL.cat", 1, AUDL_INVALID_LPP_ID, "a package of 16 characters"},
        {"c", "pkg", nullptr, 1, AUDL_INVALID_CATALOG, "no catalog"},
        {"c", "pkg", "no-such.cat", 1, AUDL_INVALID_CATALOG, "a catalog that does not open"},
        {"c", "pkg", "QOR.AUDL.cat", -1, AUDL_INVALID_MESSAGE_SET, "a negative set"},
    };
    for (const Case &c : cases) {
        // The pointer starts as a value that is neither null nor an environment, so a failed init
        // passes only if it stores null itself.
        zt_audl_ptr env = reinterpret_cast<zt_audl_ptr>(0x1);
        EXPECT_EQ(audl_init(&env, c.comp, c.lpp, c.catalog, c.set), c.rc) << c.why;
        if (c.rc == AUDL_SUCCESS) {
            ASSERT_NE(env, nullptr) << c.why;
            EXPECT_EQ(audl_fini(env), AUDL_SUCCESS);
        } else {
            EXPECT_EQ(env, nullptr) << c.why;
        }
    }
    EXPECT_EQ(audl_init(nullptr, "c", "pkg", "QOR.AUDL.cat", 1), AUDL_INVALID_ENV);
    // The look-up of the first init defined the subsystem and its one template.
    EXPECT_FALSE(audlHandle().empty());
    // Several inits have run by now. A single template shows that the later ones found the
    // definition and did not add another.
    EXPECT_EQ(audlTemplates().size(), 1u);
}

TEST_F(Audl, OperationsOnTypesAndErrorLogSettings)
{
    zt_audl_ptr env = nullptr;
    ASSERT_EQ(audl_init(&env, "COMP", "pkg1", "QOR.AUDL.cat", 1), AUDL_SUCCESS) << currentError();
    const char data[] = "detail";
    // The calls run while this array is being filled, and a braced list is evaluated from first to
    // last. Each row therefore depends on the settings made by the rows above it: AUDL_INFO_MSG is
    // refused by audl_rec only because an earlier row disabled it. Moving a row changes the
    // results. The value -1 is accepted for enabling and disabling but not as a question.
    struct Case {
        int got, want;
        const char *why;
    } const cases[] = {
        {audl_is_enabled(env, AUDL_ALL_MSGS), AUDL_INVALID_MSG_TYPE, "-1 is no type to ask about"},
        {audl_is_enabled(env, 3), AUDL_INVALID_MSG_TYPE, "3 is no type"},
        {audl_is_enabled(env, AUDL_WARNING_MSG), AUDL_TRUE, "init enables every type"},
        {audl_disable_msgs(env, AUDL_INFO_MSG), AUDL_SUCCESS, ""},
        {audl_is_enabled(env, AUDL_INFO_MSG), AUDL_FALSE, "disabled"},
        {audl_is_enabled(env, AUDL_ERROR_MSG), AUDL_TRUE, "the others stay"},
        {audl_rec(env, "f.c", 1, "v", AUDL_INFO_MSG, 1, "x"), AUDL_MSG_TYPE_NOT_ENABLED, "type 4 disabled"},
        {audl_rec(env, "f.c", 1, "v", 3, 1, "x"), AUDL_INVALID_MSG_TYPE, "no such type"},
        {audl_rec(env, "f.c", 1, "v", AUDL_ERROR_MSG, 1, "x"), AUDL_ERROR_LOG_NOT_ENABLED, "no error-log settings"},
        {audl_rec(env, "f.c", 1, "v", AUDL_WARNING_MSG, 1, "x"), AUDL_ERROR_LOG_NOT_ENABLED, "nor for warnings"},
        {audl_set_error_log_info(env, 5, data, 0), AUDL_BAD_PARAMS, "data without a size"},
        {audl_set_error_log_info(env, 5, nullptr, 3), AUDL_BAD_PARAMS, "a size without data"},
        {audl_disable_msgs(env, AUDL_ALL_MSGS), AUDL_SUCCESS, ""},
        {audl_is_enabled(env, AUDL_ERROR_MSG), AUDL_FALSE, "-1 disables all"},
        {audl_enable_msgs(env, AUDL_ALL_MSGS), AUDL_SUCCESS, ""},
        {audl_is_enabled(env, AUDL_INFO_MSG), AUDL_TRUE, "-1 enables all"},
        {audl_enable_msgs(env, 8), AUDL_INVALID_MSG_TYPE, "8 is no type"},
        {audl_set_component_id(env, "0123456789abcdef"), AUDL_INVALID_COMP_ID, "16 characters"},
        {audl_set_lpp_id(env, nullptr), AUDL_INVALID_LPP_ID, "no package"},
        {audl_set_message_catalog(env, "no-such.cat"), AUDL_INVALID_CATALOG, "does not open"},
        {audl_set_catalog_and_set(env, "QOR.AUDL.cat", 1), AUDL_SUCCESS, ""},
    };
    // Only compares: by now every call has been made, so a failed row does not change what the
    // others returned.
    for (const Case &c : cases)
        EXPECT_EQ(c.got, c.want) << c.why;
    EXPECT_EQ(audl_get_error(nullptr), nullptr);
    EXPECT_EQ(audl_fini(env), AUDL_SUCCESS);
    // Every operation refuses what is not an environment.
    EXPECT_EQ(audl_fini(nullptr), AUDL_INVALID_ENV);
    EXPECT_EQ(audl_is_enabled(nullptr, AUDL_INFO_MSG), AUDL_INVALID_ENV);
    EXPECT_EQ(audl_rec(nullptr, "f.c", 1, "v", AUDL_INFO_MSG, 1, "x"), AUDL_INVALID_ENV);
    EXPECT_EQ(audl_set_message_set(nullptr, 1), AUDL_INVALID_ENV);
}

TEST_F(Audl, ARecordIsStoredWithItsComponentAndText)
{
    zt_audl_ptr env = nullptr;
    ASSERT_EQ(audl_init(&env, "COMP", "pkg1", "QOR.AUDL.cat", 1), AUDL_SUCCESS) << currentError();
    // Message 999 is not in the catalog: the default format with its inserts.
    EXPECT_EQ(audl_rec(env, "x.c", 7, "v1", AUDL_INFO_MSG, 999, "[%s] hello %d", "world", 42), AUDL_SUCCESS)
        << errorText(audl_get_error(env));
    // Message 3 is: its text, not the default.
    EXPECT_EQ(audl_rec(env, "x.c", 8, "v1", AUDL_INFO_MSG, 3, "default text"), AUDL_SUCCESS);
    // A text longer than the record's buffer is cut at 511 bytes.
    EXPECT_EQ(audl_rec(env, "x.c", 9, "v1", AUDL_INFO_MSG, 999, "%s", std::string(600, 'y').c_str()), AUDL_SUCCESS);
    // The component is an insert of its own, so the cut at 511 bytes applies to the text alone and
    // "[COMP] " comes on top of it.
    EXPECT_EQ(audlRecords(), (std::vector<std::string>{"[COMP] [world] hello 42",
                                                      "[COMP] 2653-802 Unable to start DIZ session.",
                                                      "[COMP] " + std::string(511, 'y')}));
    EXPECT_EQ(audl_fini(env), AUDL_SUCCESS);
}

TEST_F(Audl, ARecordAfterTheDaemonLostTheSubsystemDefinesItAgain)
{
    zt_audl_ptr env = nullptr;
    ASSERT_EQ(audl_init(&env, "COMP", "pkg1", "QOR.AUDL.cat", 1), AUDL_SUCCESS) << currentError();
    // This record gives the environment a working subsystem before it is taken away. The same
    // environment is used afterwards without a new init, so the recovery has to happen inside
    // audl_rec.
    ASSERT_EQ(audl_rec(env, "x.c", 1, "v", AUDL_INFO_MSG, 999, "before"), AUDL_SUCCESS);
    const std::string before = audlHandle();
    // AUDL undefined, the daemon restarted over a new log.
    undefineAudl();
    ASSERT_TRUE(audittest::restart([] { unlink(audittest::kLog); }));
    // Makes sure that the restart did not bring AUDL back, since the next record would then have
    // nothing to define.
    ASSERT_TRUE(audlHandle().empty());
    EXPECT_EQ(audl_rec(env, "x.c", 2, "v", AUDL_INFO_MSG, 999, "after"), AUDL_SUCCESS)
        << errorText(audl_get_error(env));
    // A different handle shows a new definition. The first record is gone with the old log, so
    // only "after" is expected below.
    EXPECT_NE(audlHandle(), before);
    EXPECT_EQ(audlTemplates().size(), 1u);
    EXPECT_EQ(audlRecords(), (std::vector<std::string>{"[COMP] after"}));
    EXPECT_EQ(audl_fini(env), AUDL_SUCCESS);
}

TEST_F(Audl, TwoThreadsOnOneEnvironmentLoseNoRecord)
{
    zt_audl_ptr env = nullptr;
    ASSERT_EQ(audl_init(&env, "COMP", "pkg1", "QOR.AUDL.cat", 1), AUDL_SUCCESS) << currentError();
    constexpr int kEach = 200;
    // Each thread counts in its own element and the sum is read after both joins, so no lock is
    // needed.
    int failures[2] = {0, 0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i)
                if (audl_rec(env, "x.c", i, "v", AUDL_INFO_MSG, 999, "t%d r%d", t, i) != AUDL_SUCCESS)
                    ++failures[t];
        });
    for (std::thread &w : writers)
        w.join();
    EXPECT_EQ(failures[0] + failures[1], 0);
    const std::vector<std::string> got = audlRecords();
    ASSERT_EQ(got.size(), 2u * kEach);
    // Each thread's records in its own order.
    int next[2] = {0, 0};
    // The threads may interleave freely, but each one's numbers must rise by one from 0: t0 r0, t1
    // r0, t0 r1 passes, and t0 r1 before t0 r0 fails. With the total of 400 this rules out both
    // lost and repeated records.
    for (const std::string &r : got) {
        int t = -1, i = -1;
        ASSERT_EQ(sscanf(r.c_str(), "[COMP] t%d r%d", &t, &i), 2) << r;
        ASSERT_TRUE(t == 0 || t == 1) << r;
        EXPECT_EQ(i, next[t]++) << r;
    }
    EXPECT_EQ(audl_fini(env), AUDL_SUCCESS);
}

// Last: resmond started without the audit log manager's definition answers 0x4000A.
TEST_F(Audl, WithoutTheAuditLogManagerInitFailsWithAConnectionError)
{
    int rc = -1;
    std::string message;
    zt_audl_ptr env = reinterpret_cast<zt_audl_ptr>(0x1);
    ASSERT_TRUE(audltest::withoutAuditManager([&] {
        rc = audl_init(&env, "COMP", "pkg1", "QOR.AUDL.cat", 1);
        // The error text is fetched inside the callback, straight after the failed init, before
        // any later call can replace the current error. There is no environment to ask for it.
        message = currentError();
    }));
    EXPECT_EQ(rc, AUDL_DIZ_CONN_ERROR);
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(message, "2653-803 QOR.HistLogRM connection error.");
}

} // namespace
