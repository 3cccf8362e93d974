// Error conditions: the common table as resource managers read it, the mapping of the
// memory pool's and the protocol message library's codes, and the four delivery modes,
// with the texts made by the utility library. Expected values are the message table's.
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include <cu_error.h>
#include <rm_api.h>

#include "rm_test_util.h"
#include "rmi_error.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_state.h"

// Drives the error layer directly with contexts built by rmi_ctx, and reads each result where its
// mode leaves it: in the calling thread's error, in the context's packaged pointer, or in the
// AsyncError callback. The first three tests need no manager object. The last one builds a
// manager, places it in the process-wide rmi_API, runs the scheduler, and undoes this in reverse
// so that a later test does not find the library active. Callback and test thread share the record
// named seen under its mutex.
RMI_SOURCE("diz/rmgrapi/tests/rm_errors_test.cpp");

namespace {



TEST(RmErrors, CommonTable)
{
    // A null text leaves the wording unchecked for that row. For example, 0x1003E is entry 62,
    // inside 22 to 63, so it answers with 0x100000b and message 32 instead of its own id.
    const struct {
        int id;
        int want_id, want_msg;
        const char *text;
    } rows[] = {
        {0x10000, 0x10000, 1, "2610-800 The requested service is not available.\n"},
        {0x10006, 0x10006, 7, "2610-806 The specified attribute identifier is not a valid value.\n"},
        {0x10013, 0x10013, 20, "2610-819 The command was not processed because a prior command in the\ngroup was unsuccessful.\n"},
        {0x10014, 0x10014, 21, "2610-820 The data type of a value was not valid or not the expected type.\n"},
        // 0x10015 is a second name of 0x10006's text.
        {0x10015, 0x10015, 7, "2610-806 The specified attribute identifier is not a valid value.\n"},
        // Entries 22 to 63 and everything outside describe the parameter error.
        {0x10016, 0x100000b, 32, "2610-910 A parameter passed to a Resource Manager Library routine was \nnot a valid value.\n"},
        {0x1003E, 0x100000b, 32, nullptr},
        {0x1003F, 0x100000b, 32, nullptr},
        {0, 0x100000b, 32, nullptr},
        {-1, 0x100000b, 32, nullptr},
        {0x1000001, 0x100000b, 32, nullptr},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.id);
        const rm_common_error_t *e = rm_get_common_error(r.id);
        EXPECT_EQ(e->rm_error_id, r.want_id);
        EXPECT_EQ(e->rm_msg_num, r.want_msg);
        EXPECT_STREQ(e->rm_msg_cat, "zt_rm.cat");
        EXPECT_EQ(e->rm_msg_set, 1);
        if (r.text != nullptr) {
            EXPECT_STREQ(e->rm_msg_default, r.text);
        }
    }
    // These compare addresses, not contents: entries 62 and 63 read alike but are separate, and an
    // id outside the table, such as 0, gets the very entry that 63 has.
    EXPECT_EQ(rm_get_common_error(0x1003E), rm_get_common_error(0x10000 + 62)) << "entry 62";
    EXPECT_EQ(rm_get_common_error(0x1003F), rm_get_common_error(0)) << "entry 63 both";
    EXPECT_NE(rm_get_common_error(0x1003E), rm_get_common_error(0x1003F));
    // The ready-made group error must agree with the table's row for 0x10013, which also has
    // message number 20, and it carries no inserts.
    EXPECT_EQ(rmi_ECMDGRP.cu_error_id, 0x10013);
    EXPECT_EQ(rmi_ECMDGRP.cu_msg_num, 20);
    EXPECT_EQ(rmi_ECMDGRP.cu_arg_cnt, 0u);
}

TEST(RmErrors, CodesOfThePoolAndTheProtocolLibrary)
{
    rmi_init_once();
    // The kind decides what a code means: 1 is a data type error from the protocol library but
    // 0x10001 from the pool. Codes without a mapping of their own, such as 3 and 99, become the
    // internal error.
    const struct {
        int kind, code, id, msg;
        const char *starts;
    } rows[] = {
        {RMI_CODE_PMSG, 1, 0x10014, 21, "2610-820 "},
        {RMI_CODE_PMSG, 2, 0x100001b, 48, "2610-926 A pointer in the specified attribute value was not valid."},
        {RMI_CODE_PMSG, 4, 0x100001c, 49, "2610-927 "},
        {RMI_CODE_PMSG, 6, 0x10001, 2, "2610-801 "},
        {RMI_CODE_PMSG, 10, 0x100001d, 51, "2610-929 The specified locale category, 10, is not"},
        {RMI_CODE_PMSG, 99, 0x1000007, 28, "2610-906 The Resource Manager Library encountered an internal error at line "},
        {RMI_CODE_PMSG, 3, 0x1000007, 28, "2610-906 "},
        {RMI_CODE_POOL, 1, 0x10001, 2, "2610-801 "},
        {RMI_CODE_POOL, 3, 0x1000007, 28, "2610-906 "},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.kind) + "/" + std::to_string(r.code));
        int msg = 0;
        // The mapping is asked for on its own first and then used through rmi_set_error_condition
        // below; both must give the same id.
        EXPECT_EQ(rmi_get_api_error_info(r.kind, r.code, &msg), r.id);
        EXPECT_EQ(msg, r.msg);
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
        // The locale category's insert is the caller's (here the code itself).
        EXPECT_EQ(rmi_set_error_condition(r.kind, &ctx, 0, "dir/x.cpp", "9.9", 77, "", r.code, 0, r.code), r.id);
        int id = 0;
        const std::string text = rmtest::thread_message(&id);
        EXPECT_EQ(id, r.id);
        // Searching backwards from position 0 can match at the start alone, so this is a prefix
        // test; it spares the rows the full wording.
        EXPECT_EQ(text.rfind(r.starts, 0), 0u) << text;
        if (r.id == 0x1000007) {
            EXPECT_EQ(text, "2610-906 The Resource Manager Library encountered an internal error at line 77 \n"
                            "in file x.cpp, version 9.9.\n");
        }
    }
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    EXPECT_EQ(rmi_set_error_condition(RMI_CODE_PMSG, &ctx, 0, "x.cpp", "1", 1, "", 0, 0), 0) << "0 stays 0";
    // Starts at -1 so that the 0 checked below must have been written by thread_message.
    int id = -1;
    rmtest::thread_message(&id);
    EXPECT_EQ(id, 0) << "and clears the thread's error";
}

TEST(RmErrors, TheFourModes)
{
    rmi_init_once();
    // Mode 0 and a null context report nothing and give the code back unmapped.
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 1);
    // Clears what an earlier test may have left on this thread, so that id 0 below proves neither
    // call set an error.
    cu_set_no_error_1();
    // Code 2 comes back as it went in; a reporting mode would have turned it into 0x100001b, as
    // the previous test shows.
    EXPECT_EQ(rmi_set_error_condition(RMI_CODE_PMSG, &none, 0, "x.cpp", "1", 1, "", 2, 0), 2);
    EXPECT_EQ(rmi_set_error_condition(RMI_CODE_PMSG, nullptr, 0, "x.cpp", "1", 1, "", 2, 0), 2);
    int id = -1;
    rmtest::thread_message(&id);
    EXPECT_EQ(id, 0);

    // Mode 1, with the caller's inserts; the internal error never takes them.
    rmi_err_ctx thread = rmi_ctx(RMI_MODE_THREAD, 1);
    EXPECT_EQ(RMI_ERROR(&thread, 0, RM_ERR_LOCKED, "TestRM"), RM_ERR_LOCKED);
    EXPECT_EQ(rmtest::thread_message(&id), "2610-903 Another process has initialized the Resource Manager Library for \n"
                                   "resource manager, TestRM.\n");
    EXPECT_EQ(id, RM_ERR_LOCKED);
    EXPECT_EQ(rmi_set_error_condition(RMI_CODE_ID, &thread, 0, "a/b/c.cpp", "2.0", 5, "", RM_ERR_INTERNAL, 28, "x", 1), RM_ERR_INTERNAL);
    EXPECT_EQ(rmtest::thread_message(), "2610-906 The Resource Manager Library encountered an internal error at line 5 \n"
                                "in file c.cpp, version 2.0.\n");
    // A message number outside the table: the bad-id default.
    EXPECT_EQ(rmi_set_error_condition(RMI_CODE_ID, &thread, 0, "x.cpp", "1", 1, "", 0x10000, 99), 0x10000);
    EXPECT_EQ(rmtest::thread_message(), "Bad message id for message set zt_rm_set");

    // The manager's misuse, found in a call the library made itself, is the library's fault.
    rmi_err_ctx library = rmi_ctx(RMI_MODE_THREAD, 0);
    // The two contexts differ in the last argument of rmi_ctx. With 0 the call counts as the
    // library's own and the parameter error becomes the internal one; with 1 it stays as it is.
    EXPECT_EQ(RMI_ERROR(&library, RMI_EF_CALLER, RM_ERR_PARAMETER), RM_ERR_INTERNAL);
    EXPECT_EQ(RMI_ERROR(&thread, RMI_EF_CALLER, RM_ERR_PARAMETER), RM_ERR_PARAMETER);

    // Mode 2: packaged for the caller, the thread's error untouched; out of memory is
    // never packaged (reporting it allocates nothing).
    cu_set_no_error_1();
    rmi_err_ctx pkg = rmi_ctx(RMI_MODE_PACKAGE, 0);
    EXPECT_EQ(RMI_SYSCALL(&pkg, "fcntl", 11), RM_ERR_SYSCALL);
    ASSERT_NE(pkg.packaged, nullptr);
    EXPECT_EQ(rmtest::error_text(pkg.packaged), "2610-917 The system call, fcntl, returned the error: (11) \n");
    // The packaged error is the caller's to release. The test does not reset the pointer itself,
    // so the null expected further down comes from the next report.
    cu_rel_error_1(pkg.packaged);
    rmtest::thread_message(&id);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(RMI_ERROR(&pkg, 0, RM_CERR_NO_MEMORY), RM_CERR_NO_MEMORY);
    EXPECT_EQ(pkg.packaged, nullptr);
}

// Mode 3 reaches the manager's AsyncError through the scheduler; the test is the manager.
struct AsyncSeen {
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t c = PTHREAD_COND_INITIALIZER;
    int calls = 0;
    rm_async_error_level_t level = 9;
    // Neither report is expected to carry -1, so a matching id must come from a callback.
    int id = -1;
    std::string text;
    bool had_error = false;
} seen;

// Runs on a library thread. It turns the error into text at once and does not keep the pointer, so
// nothing in seen depends on how long the error lives.
void on_async(rm_object_handle_t tok, rm_async_error_level_t level, int id, cu_error_t *e)
{
    pthread_mutex_lock(&seen.m);
    EXPECT_EQ(tok, &seen);
    seen.calls += 1;
    seen.level = level;
    seen.id = id;
    seen.had_error = e != nullptr;
    seen.text = e != nullptr ? rmtest::error_text(e) : "";
    pthread_cond_broadcast(&seen.c);
    pthread_mutex_unlock(&seen.m);
}

// Tests the count before sleeping, so a callback that ran before the wait began is not missed.
void wait_calls(int n)
{
    pthread_mutex_lock(&seen.m);
    while (seen.calls < n)
        pthread_cond_wait(&seen.c, &seen.m);
    pthread_mutex_unlock(&seen.m);
}

TEST(RmErrors, AsynchronousThroughTheScheduler)
{
    rmi_init_once();
    rmi_cdb cdb{};
    cdb.table_size = 0;
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_THREAD, 1);
    rm_RMCP_methods_t m;
    ASSERT_EQ(rm_get_default_RMCP_methods(&m), 0);
    m.AsyncError = on_async;
    rmi_rmcp *rmcp = nullptr;
    ASSERT_EQ(rmi_create_rmcp(&rmcp, &seen, &m, &cdb, 1, &ctx), 0);
    // Manager and state are set and the scheduler started within one hold of the mutex, so no
    // other holder sees an active state without a manager.
    pthread_mutex_lock(&rmi_API.mutex);
    rmi_API.rmcp = rmcp;
    rmi_API.state = RMI_STATE_ACTIVE;
    ASSERT_EQ(rmi_start_scheduler(&ctx), 0);
    pthread_mutex_unlock(&rmi_API.mutex);

    rmi_err_ctx async = rmi_ctx(RMI_MODE_ASYNC, 0);
    EXPECT_EQ(RMI_SYSCALL(&async, "select", 4), RM_ERR_SYSCALL);
    wait_calls(1);
    // Read without the mutex: the awaited call has been counted and nothing more is reported until
    // the next RMI_ERROR.
    EXPECT_EQ(seen.level, RM_ASYNC_ERROR_SEVERE);
    EXPECT_EQ(seen.id, RM_ERR_SYSCALL);
    EXPECT_EQ(seen.text, "2610-917 The system call, select, returned the error: (4) \n");
    EXPECT_EQ(async.packaged, nullptr) << "the error went to the scheduler";

    EXPECT_EQ(RMI_ERROR(&async, RMI_EF_WARNING, RM_CERR_NO_MEMORY), RM_CERR_NO_MEMORY);
    wait_calls(2);
    EXPECT_EQ(seen.level, RM_ASYNC_ERROR_WARNING);
    EXPECT_EQ(seen.id, 0) << "an out-of-memory report carries nothing";
    EXPECT_FALSE(seen.had_error);

    // The state must say quiescing before the scheduler is asked to end; the join then makes its
    // final state change visible to the check below.
    pthread_mutex_lock(&rmi_API.mutex);
    rmi_API.state = RMI_STATE_QUIESCING;
    pthread_mutex_unlock(&rmi_API.mutex);
    rmi_request_scheduler_quiesce(0);
    rmi_join_scheduler();
    EXPECT_EQ(rmi_API.state, RMI_STATE_QUIESCED) << "no dispatcher inside: the scheduler's end completes the quiesce";
    // With the scheduler gone the report is dropped (and its error released).
    EXPECT_EQ(RMI_SYSCALL(&async, "accept", 9), RM_ERR_SYSCALL);
    EXPECT_EQ(seen.calls, 2);
    // The global pointer is cleared before the object is destroyed, so rmi_API does not point at
    // freed memory.
    rmi_API.rmcp = nullptr;
    rmi_API.state = RMI_STATE_NONE;
    rmi_destroy_rmcp(rmcp);
}

} // namespace
