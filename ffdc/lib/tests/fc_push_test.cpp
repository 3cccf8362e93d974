// The error stack writer, checked with the test's own reader of stack files: the first
// record, the return code for every kind of missing argument, truncation, the ring
// under hundreds of pushes of random sizes, 8 threads pushing at once, and the
// failures that must leave the file as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <ffdc.h>

#include "fc_lib_test_util.h"
#include "stack_reader.h"

namespace {

using fctest::Stack;
using fctest::StackRecord;

// Drives fc_push_stack_1 with complete and deliberately incomplete calls and judges it by the
// return code, the current error text and the bytes left on disk. The fixture sets up an FFDC
// environment named after the running test and keeps the stack's path. Tests then push, through
// push() with a changed copy of these defaults or directly when they need other message arguments,
// and decode the file afresh to compare it. They work in real directories under /var/adm/ffdc and
// change process-wide environment variables, so they rely on SetUp and TearDown to reset that
// state.
struct PushArgs {
    bool want_id = true;
    const char *assoc = nullptr;
    const char *resource = "resource";
    const char *lpp = "zt_tests";
    const char *source = "src/lib/push_test.cpp";
    const char *version = "1.7";
    int line = 42;
    // The default call gives its details as text. A test that wants detail_file has to clear this
    // field, because with both set the text is what gets recorded and the push returns
    // FC_DETAIL_BOTH.
    const char *detail_data = "some details";
    const char *detail_file = nullptr;
    const char *catalog = "ffdc.cat";
    int set = 1;
    int number = 2;
    // Consumes the two trailing arguments that push() passes, "disk" for %1$s and 7 for %2$d. A
    // replacement message that uses arguments has to keep to these types.
    const char *default_msg = "%1$s is %2$d";
};

class PushTest : public ::testing::Test {
protected:
    // Order matters: leftovers in the environment go before the library sets its own variables,
    // and getenv is reached only when the ASSERT holds, because building a std::string from a null
    // pointer is undefined.
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        // A fixed mask keeps the file modes compared below independent of the shell that started
        // the tests.
        umask(022);
        // The test's name serves as the process name, so it turns up again as proc_name in the
        // records and at the start of a copied detail file's name. Renaming a test that checks
        // either one means changing its expectations too.
        const char *name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, name, getpid(), 0));
        stack_ = getenv("FFDCSTACK");
    }
    // The environment and the current error outlive the fixture object and would otherwise carry
    // over into the next test of the same process.
    void TearDown() override
    {
        fctest::unset_ffdc_env();
        cu_set_no_error_1();
    }

    // With want_id false the library gets a null pointer and the caller's id keeps its old
    // content, so such a case must not compare the identifier.
    int push(const PushArgs &a, fc_eid_t *id)
    {
        return fc_push_stack_1(a.want_id ? id : nullptr, a.assoc, a.resource, a.lpp, a.source,
                               a.version, a.line, nullptr, a.detail_data, a.detail_file,
                               a.catalog, a.set, a.number, a.default_msg, "disk", 7);
    }
    // Decodes the whole file again at each call. The result is a snapshot in which later pushes do
    // not show.
    Stack read() { return fctest::read_stack(fctest::read_file(stack_)); }

    std::string stack_;
};

TEST_F(PushTest, FirstRecordCreatesTheFile)
{
    fc_eid_t id;
    // Filled with 'x' first, so that the length of 42 found below comes from a NUL the push wrote
    // and not from one that was already there.
    memset(id, 'x', sizeof id);
    PushArgs a;
    a.assoc = "822.....cgav.U2u/8.../....................";
    // The two clock readings bracket the push. The record keeps whole seconds, so the bounds are
    // inclusive: all three may fall into the same second.
    struct timeval before;
    gettimeofday(&before, nullptr);
    ASSERT_EQ(FC_SUCCESS, push(a, &id));
    // The same clock as the stamp: time() reads a coarse clock that may still show the second
    // before the one gettimeofday already gave the record.
    struct timeval after;
    gettimeofday(&after, nullptr);
    EXPECT_EQ(0, fctest::current_error().id);
    EXPECT_EQ(42u, strlen(id));
    EXPECT_EQ('7', id[0]);

    const std::string bytes = fctest::read_file(stack_);
    // The file has its full size from the first record on; further records fill space that is
    // already there.
    ASSERT_EQ(16384u, bytes.size());
    struct stat st;
    ASSERT_EQ(0, stat(stack_.c_str(), &st));
    EXPECT_EQ(0640u, st.st_mode & 07777) << "no set-user-id bit, no write for others";
    Stack s = fctest::read_stack(bytes);
    ASSERT_EQ("", s.error);
    ASSERT_EQ(1u, s.records.size());
    const StackRecord &r = s.records[0];
    EXPECT_EQ(24u, r.offset);
    // The record starts at 24, right after the header, and its length word takes 4 bytes more,
    // hence 28. A body of 300 bytes would put write_pos at 328.
    EXPECT_EQ(static_cast<int32_t>(28 + r.rec_size), s.write_pos);
    EXPECT_EQ(24, s.earliest_rec);
    EXPECT_EQ(16384, s.file_size);
    EXPECT_EQ(0u, s.wrapped_word);
    // The unused space must be zero, because a reader takes a zero length word as the end of the
    // records.
    EXPECT_EQ(std::string(bytes.size() - s.write_pos, '\0'), bytes.substr(s.write_pos));

    EXPECT_TRUE(r.complete);
    EXPECT_EQ(0, r.rec_version);
    EXPECT_EQ(std::string(id), r.this_fid);
    EXPECT_EQ(a.assoc, r.assoc_fid);
    EXPECT_GE(r.timestamp, before.tv_sec);
    EXPECT_LE(r.timestamp, after.tv_sec);
    EXPECT_EQ("FirstRecordCreatesTheFile", r.proc_name);
    EXPECT_EQ(getpid(), r.pid);
    EXPECT_EQ(0, r.parent);
    EXPECT_EQ(gettid(), r.thread);
    EXPECT_EQ("src/lib/push_test.cpp", r.source_file);
    EXPECT_EQ("1.7", r.version);
    EXPECT_EQ("zt_tests", r.lpp_name);
    EXPECT_EQ(42, r.line);
    EXPECT_EQ("ffdc.cat", r.catalog);
    EXPECT_EQ(1, r.set);
    EXPECT_EQ(2, r.number);
    EXPECT_EQ("%1$s is %2$d", r.default_msg);
    ASSERT_EQ(2, r.pairs);
    EXPECT_EQ(5, r.args[0].kind);
    EXPECT_EQ("disk", r.args[0].text);
    EXPECT_EQ(0, r.args[1].kind);
    // A kind other than 5 carries 8 raw bytes, and an int sits in the first four. Copying them out
    // avoids reading an int through a byte array that need not be aligned for it.
    int32_t seven;
    memcpy(&seven, r.args[1].value, 4);
    EXPECT_EQ(7, seven);
    EXPECT_EQ("some details", r.detail);

    // The identifier's time is the record's time stamp, and it names this file.
    int local, version, location, fac, pri, v6;
    uint32_t templ;
    struct timeval tv;
    unsigned char addr[16];
    char names[4 * FC_NAME_SLOT];
    ASSERT_EQ(0, fc_decode_eid_2(0, nullptr, id, &local, &version, &location, names, 4, &templ,
                                 &fac, &pri, &tv, addr, &v6));
    EXPECT_EQ(r.timestamp, tv.tv_sec);
    // The names buffer has room for four names, but the comparison stops at the first NUL and so
    // looks at the first slot alone, which must hold the stack's file name without its directory.
    EXPECT_EQ(stack_.substr(stack_.rfind('/') + 1), names);
}

// Every case starts from complete arguments and spoils one or more of them. When several pieces
// are missing, the return code belongs to the one checked last, while the record is still written
// with substitutes for what was absent.
TEST_F(PushTest, ReturnCodeNamesTheLastMissingPiece)
{
    struct Case {
        const char *why;
        std::function<void(PushArgs &)> change;
        int rc;
        // Compared as a prefix, so an empty string accepts whatever text the error has; such a
        // case checks the return code and the record alone.
        const char *text; // start of the message
        // A null here becomes an empty std::function, which tests as false in the loop and is
        // skipped.
        std::function<void(const StackRecord &)> check;
    } cases[] = {
        {"no resource", [](PushArgs &a) { a.resource = ""; }, FC_NO_RESOURCE,
         "libfaildata.a Attention: No resource name was provided to the fc_push_stack\n", nullptr},
        {"no default message", [](PushArgs &a) { a.default_msg = nullptr; }, FC_NO_DEFAULT_MSG,
         "libfaildata.a Attention: The fc_push_stack routine did not receive a default",
         [](const StackRecord &r) {
             EXPECT_EQ("", r.default_msg);
             // Without a format string nothing tells the types of the variable arguments, so
             // "disk" and 7 cannot be recorded.
             EXPECT_EQ(0, r.pairs);
         }},
        {"no catalog", [](PushArgs &a) { a.catalog = nullptr; }, FC_NO_MSG_INFO,
         "libfaildata.a Attention: The fc_push_stack routine did not receive complete",
         [](const StackRecord &r) {
             EXPECT_EQ("", r.catalog);
             // Set 1 and number 2 were passed, but they mean nothing without a catalog name and
             // are stored as 0.
             EXPECT_EQ(0, r.set);
             EXPECT_EQ(0, r.number);
         }},
        {"negative set", [](PushArgs &a) { a.set = -1; }, FC_NO_MSG_INFO, "",
         [](const StackRecord &r) { EXPECT_EQ(0, r.set); }},
        {"no source information",
         [](PushArgs &a) {
             a.source = nullptr;
             a.version = "";
             a.lpp = nullptr;
             a.line = 0;
         },
         FC_NO_SOURCE_INFO, "libfaildata.a Attention: The fc_push_stack routine received",
         [](const StackRecord &r) {
             EXPECT_EQ("unknown_file", r.source_file);
             EXPECT_EQ("no_version_num", r.version);
             EXPECT_EQ("qpw_product", r.lpp_name);
             EXPECT_EQ(0, r.line);
         }},
        {"no catalog and no default",
         [](PushArgs &a) {
             a.catalog = nullptr;
             a.default_msg = "";
         },
         FC_NO_SOURCE_INFO, "libfaildata.a Attention: The fc_push_stack routine did not receive "
                            "complete\n\t information to identify a cataloged message that "
                            "desribes the\n\t nature of the incident being recorded to the "
                            "FFDC Error Stack.\n\t The routine also",
         nullptr},
        {"no details", [](PushArgs &a) { a.detail_data = nullptr; }, FC_NO_DETAILS,
         "libfaildata.a Attention: No details", [](const StackRecord &r) { EXPECT_EQ("", r.detail); }},
        {"no identifier pointer", [](PushArgs &a) { a.want_id = false; }, FC_EID_INV,
         "libfaildata.a Attention: A valid pointer was not provided to the\n\t fc_push_stack",
         nullptr},
        {"later rows decide", [](PushArgs &a) {
             // A missing resource alone gives FC_NO_RESOURCE and a missing identifier pointer
             // alone gives FC_EID_INV. With both absent the second one has to win.
             a.resource = nullptr;
             a.want_id = false;
         },
         FC_EID_INV, "", nullptr},
        {"both details", [](PushArgs &a) { a.detail_file = "/etc/hostname"; }, FC_DETAIL_BOTH,
         "libfaildata.a Attention: The caller provided both",
         [](const StackRecord &r) { EXPECT_EQ("some details", r.detail); }},
        {"detail file missing",
         [](PushArgs &a) {
             a.detail_data = nullptr;
             // Nothing may exist at this path, or the copy would succeed. After the failed copy
             // the record keeps the original path as its detail.
             a.detail_file = "/tmp/no-such-details";
         },
         FC_COPY_FAILED,
         "libfaildata.a Attention: The fc_push_stack routine was unable to copy the\n\t contents "
         "of the file /tmp/no-such-details to the /var/adm/ffdc/dumps directory.",
         [](const StackRecord &r) { EXPECT_EQ("/tmp/no-such-details", r.detail); }},
    };
    // Counts across the cases, which all append to one file. The eleven records take at most 1024
    // bytes each, 11264 in all, so they fit behind the header without a wrap. From sixteen cases
    // on that is no longer certain, and a wrap would break the count.
    size_t records = 0;
    for (const Case &c : cases) {
        PushArgs a;
        c.change(a);
        fc_eid_t id = {};
        EXPECT_EQ(c.rc, push(a, &id)) << c.why;
        fctest::Error e = fctest::current_error();
        EXPECT_EQ(c.rc, e.id) << c.why;
        EXPECT_EQ(0u, e.text.find(c.text)) << c.why << ": " << e.text;
        Stack s = read();
        ASSERT_EQ("", s.error) << c.why;
        ASSERT_EQ(++records, s.records.size()) << c.why << ": the record is made anyway";
        if (a.want_id) {
            EXPECT_EQ(s.records.back().this_fid, std::string(id)) << c.why;
        }
        if (c.check)
            c.check(s.records.back());
    }
    // This looks at the whole directory, not at this test's files, so a copy left there by
    // anything that ran earlier fails it as well.
    EXPECT_EQ(0, system("test -z \"$(ls -A /var/adm/ffdc/dumps)\"")) << "no copy was made";
}

TEST_F(PushTest, DetailFileIsCopiedForTheOwnerOnly)
{
    const std::string input = fctest::make_temp_dir() + "/details";
    fctest::write_file(input, "line one\nline two\n");
    PushArgs a;
    a.detail_data = nullptr;
    a.detail_file = input.c_str();
    fc_eid_t id;
    ASSERT_EQ(FC_SUCCESS, push(a, &id));
    // The record's detail is the path of the copy, not the text of the file. at() throws when no
    // record was made, instead of reading outside the vector.
    const std::string copy = read().records.at(0).detail;
    // Checks the directory, the process name and the pid. The part after the last dot is left
    // open, since the test cannot predict it.
    EXPECT_EQ(0u, copy.find(std::string(FC_DUMP_DIR) + "/DetailFileIsCopiedForTheOwnerOnly." +
                            std::to_string(getpid()) + "."))
        << copy;
    EXPECT_EQ("line one\nline two\n", fctest::read_file(copy));
    struct stat st;
    ASSERT_EQ(0, stat(copy.c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(PushTest, OverlongRecordIsCutAt1024Bytes)
{
    const std::string longarg(100, 'a');
    fc_eid_t id;
    ASSERT_EQ(FC_SUCCESS, fc_push_stack_1(&id, nullptr, "r", "p", "s", "v", 1, nullptr, "d",
                                          nullptr, "ffdc.cat", 1, 1, "arg %1$s", longarg.c_str()));
    EXPECT_EQ(std::string(64, 'a'), read().records.at(0).args.at(0).text)
        << "a text argument keeps 64 characters";

    // 2000 characters cannot fit into a record of 1024 bytes, so the cut falls inside the message.
    // The identifier stands before the message in the record and therefore survives.
    const std::string description(2000, 'D');
    PushArgs a;
    a.default_msg = description.c_str();
    EXPECT_EQ(FC_REC_TRUNCATED, push(a, &id));
    fctest::Error e = fctest::current_error();
    EXPECT_EQ(0u, e.text.find("libfaildata.a Attention: The information submitted for recording "
                              "to the\n\t FFDC Error Stack exceedes the record length of 1024 bytes."))
        << e.text;
    Stack s = read();
    ASSERT_EQ("", s.error);
    const StackRecord &r = s.records.at(1);
    // 1020 bytes of body and the length word of 4 bytes make up the limit of 1024.
    EXPECT_EQ(1020u, r.rec_size);
    // The reader meets the record's end before the message's NUL, so the fields behind the
    // message, the arguments and the detail, are not there.
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(std::string(id), r.this_fid);
    EXPECT_EQ(0u, description.find(r.default_msg));
}

// After every push, the reading rule yields the newest records, oldest first, and
// keeps all but what the newest needed room for.
TEST_F(PushTest, RingKeepsTheNewestRecords)
{
    // The fixed seed gives the same sequence of sizes in every run, so a failure at a given push
    // can be reproduced.
    std::mt19937 rng(7);
    std::vector<std::string> pushed;
    bool wrapped = false;
    for (int i = 0; i < 1000; ++i) {
        // Lengths run from 1 to 780 bytes, which leaves enough of the 1024 for the other fields; a
        // longer detail could return FC_REC_TRUNCATED instead of success. The letter changes with
        // each push.
        const std::string detail(1 + rng() % 780, static_cast<char>('a' + i % 26));
        fc_eid_t id;
        ASSERT_EQ(FC_SUCCESS, fc_push_stack_1(&id, nullptr, "ring", "p", "s", "v", i + 1, nullptr,
                                              detail.c_str(), nullptr, "ffdc.cat", 1, 1,
                                              "ring record %1$d", i));
        pushed.push_back(id);

        Stack s = read();
        ASSERT_EQ("", s.error) << "after push " << i;
        ASSERT_FALSE(s.records.empty());
        const size_t n = s.records.size();
        // Needed before the index arithmetic below: the sizes are unsigned, so with more records
        // than pushes the subtraction would wrap around.
        ASSERT_LE(n, pushed.size());
        size_t bytes = 0;
        for (size_t k = 0; k < n; ++k) {
            // The n records found must be the last n pushed, in order. With 100 pushes and 30
            // records, record 0 has to be pushed[70] and record 29 pushed[99]; the line number,
            // passed as i + 1, is then 71 for the first of them.
            ASSERT_EQ(pushed[pushed.size() - n + k], s.records[k].this_fid)
                << "push " << i << ", record " << k;
            EXPECT_EQ(static_cast<int>(pushed.size() - n + k) + 1, s.records[k].line);
            EXPECT_TRUE(s.records[k].complete);
            bytes += 4 + s.records[k].rec_size;
        }
        if (s.wrapped_word == 1) {
            wrapped = true;
            // After a wrap some space holds no readable record: the tail behind the last record
            // and the gap between write_pos and earliest_rec. Three full records are allowed for
            // it, so a file of 16384 bytes must still yield at least 16360 - 3072 = 13288 bytes.
            EXPECT_GE(bytes + 3 * 1024, static_cast<size_t>(s.file_size - 24))
                << "too many records dropped at push " << i;
        } else {
            EXPECT_EQ(pushed.size(), n) << "nothing is dropped before the first wrap";
        }
    }
    // Without this the test could pass without ever having reached the wrap it is about.
    EXPECT_TRUE(wrapped);
}

TEST_F(PushTest, EightThreadsPushingAtOnce)
{
    constexpr int kThreads = 8, kEach = 40;
    // Sized before the threads start, so that each thread writes just its own element and the
    // vectors never move while they run. That is why no lock is needed here.
    std::vector<std::vector<std::string>> ids(kThreads);
    std::vector<int32_t> tid(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            tid[t] = gettid();
            for (int i = 0; i < kEach; ++i) {
                fc_eid_t id;
                // The length tells the threads apart: 50 bytes for thread 0, 260 for thread 7. A
                // record mixed from two pushes would show a length that does not match its
                // identifier.
                const std::string detail(50 + 30 * t, 't');
                if (fc_push_stack_1(&id, nullptr, "thread", "p", "s", "v", 1, nullptr,
                                    detail.c_str(), nullptr, "ffdc.cat", 1, 1, "thread %1$d", t) !=
                    FC_SUCCESS)
                    ++failures;
                ids[t].push_back(id);
            }
        });
    // ids and tid may be read only after the joins, which order the threads' writes before the
    // checks.
    for (auto &th : threads)
        th.join();
    EXPECT_EQ(0, failures.load());

    Stack s = read();
    ASSERT_EQ("", s.error);
    std::map<std::string, int> pusher; // identifier -> thread that got it
    for (int t = 0; t < kThreads; ++t)
        for (const std::string &id : ids[t])
            pusher[id] = t;
    // Equal identifiers would share one map entry, so 320 entries prove that the 320 pushes got
    // different ones.
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach), pusher.size()) << "every identifier differs";
    std::set<std::string> seen;
    for (const StackRecord &r : s.records) {
        EXPECT_TRUE(r.complete);
        // Has to come before pusher[...], which would insert an unknown identifier as belonging to
        // thread 0.
        ASSERT_EQ(1u, pusher.count(r.this_fid));
        const int t = pusher[r.this_fid];
        EXPECT_EQ(tid[t], r.thread) << "the kernel id of the thread that pushed it";
        EXPECT_EQ(static_cast<uint32_t>(50 + 30 * t), r.detail.size());
        EXPECT_TRUE(seen.insert(r.this_fid).second) << "recorded once";
    }
    // The ring has dropped older records by now, so only a lower bound can be given. By the
    // reader's layout the largest record here takes about 450 bytes, which lets well over 30 fit.
    EXPECT_GT(s.records.size(), 20u);
}

TEST_F(PushTest, FailuresWriteNothing)
{
    fc_eid_t id;
    ASSERT_EQ(FC_SUCCESS, push(PushArgs(), &id));
    const std::string before = fctest::read_file(stack_);
    fc_eid_t kept;
    // A recognizable pattern, so that a single byte written to the identifier by a failing push is
    // noticed.
    memset(kept, 'k', sizeof kept);

    struct Case {
        const char *why;
        std::function<void()> setup;
        int rc;
        const char *text;
    } cases[] = {
        {"inherited but not taken over", [] { setenv("FFDCPID", "1", 1); }, FC_NO_FC_ENVIR,
         "libfaildata.a Status"},
        {"no node address", [] { unsetenv("FFDCADDR"); }, FC_ENV_CORRUPT, "2615-006"},
        {"stack outside the stack directory", [] { setenv("FFDCSTACK", "/tmp/elsewhere", 1); },
         FC_ENV_CORRUPT, "2615-006"},
        {"stack name climbing out",
         [] { setenv("FFDCSTACK", "/var/adm/ffdc/stacks/../dumps/x", 1); }, FC_ENV_CORRUPT,
         "2615-006"},
    };
    for (const Case &c : cases) {
        // Copied into strings before setup runs, because the pointers getenv returns may become
        // invalid once the environment changes.
        const std::string saved_stack = getenv("FFDCSTACK"), saved_pid = getenv("FFDCPID"),
                          saved_addr = getenv("FFDCADDR");
        c.setup();
        fc_eid_t out;
        memcpy(out, kept, sizeof out);
        EXPECT_EQ(c.rc, push(PushArgs(), &out)) << c.why;
        EXPECT_EQ(0u, fctest::current_error().text.find(c.text)) << c.why;
        EXPECT_EQ(0, memcmp(out, kept, sizeof out)) << c.why << ": identifier untouched";
        // Reads the original path in stack_, not the value FFDCSTACK has at this moment.
        EXPECT_EQ(before, fctest::read_file(stack_)) << c.why;
        setenv("FFDCSTACK", saved_stack.c_str(), 1);
        setenv("FFDCPID", saved_pid.c_str(), 1);
        setenv("FFDCADDR", saved_addr.c_str(), 1);
    }
    EXPECT_FALSE(fctest::exists("/tmp/elsewhere"));
    EXPECT_FALSE(fctest::exists("/var/adm/ffdc/dumps/x"));

    // A node address of the wrong length: recorded, but without an identifier.
    const std::string addr = getenv("FFDCADDR");
    setenv("FFDCADDR", addr.substr(1).c_str(), 1);
    fc_eid_t out;
    memcpy(out, kept, sizeof out);
    EXPECT_EQ(FC_NO_UNIQUE_EID, push(PushArgs(), &out));
    // Built with an explicit length, so that all bytes count: the old pattern must be gone
    // entirely, not just cut short by a leading NUL.
    EXPECT_EQ(std::string(sizeof out, '\0'), std::string(out, sizeof out));
    Stack s = read();
    // The first push and this one; the four failed cases added none.
    ASSERT_EQ(2u, s.records.size());
    EXPECT_EQ("", s.records[1].this_fid);
    EXPECT_GT(s.records[1].timestamp, 0);
}

// Each case puts something at the reserved name before any push has created the stack, then
// expects the push to refuse it. The target file shows at the end whether something was written
// through the link.
TEST_F(PushTest, WhatStandsAtTheStackNameDecides)
{
    const std::string target = fctest::make_temp_dir() + "/target";
    fctest::write_file(target, "precious");
    struct Case {
        const char *why;
        std::function<void()> make;
        int rc;
        const char *text;
    } cases[] = {
        {"a symbolic link", [&] { symlink(target.c_str(), stack_.c_str()); }, FC_STACK_ACCESS,
         "2615-014"},
        {"a directory", [&] { mkdir(stack_.c_str(), 0755); }, FC_STACK_IS_DIR,
         "2615-015 libfaildata.a Error: The name reserved for the FFDC Error Stack\n\t file:\n\t\t "
         "/var/adm/ffdc/stacks/"},
        {"a FIFO", [&] { mkfifo(stack_.c_str(), 0600); }, FC_STACK_ACCESS, "2615-014"},
        {"a reserved file without its header",
         [&] { fc_allocate_file(0, nullptr, stack_.c_str(), 16384, 8192, nullptr); },
         FC_STACK_CORRUPT, "2615-022"},
    };
    for (const Case &c : cases) {
        c.make();
        std::string before; // only a regular file can be read without blocking
        if (c.rc == FC_STACK_CORRUPT)
            before = fctest::read_file(stack_);
        fc_eid_t id;
        EXPECT_EQ(c.rc, push(PushArgs(), &id)) << c.why;
        fctest::Error e = fctest::current_error();
        EXPECT_EQ(0u, e.text.find(c.text)) << c.why << ": " << e.text;
        if (c.rc == FC_STACK_CORRUPT) {
            EXPECT_NE(std::string::npos, e.text.find("fc_get_stack_ctrl_info"));
            EXPECT_EQ(before, fctest::read_file(stack_));
        }
        // rmdir removes the directory and unlink the other kinds; the call that does not fit just
        // fails. unlink takes away the link itself, not its target. The name must be free before
        // the next case can use it.
        rmdir(stack_.c_str());
        unlink(stack_.c_str());
    }
    EXPECT_EQ("precious", fctest::read_file(target));
}

TEST_F(PushTest, ControlHeaderIsChecked)
{
    fc_eid_t id;
    ASSERT_EQ(FC_SUCCESS, push(PushArgs(), &id));
    const std::string good = fctest::read_file(stack_);
    // Returns a copy of the valid file with one 4-byte header word replaced, so a refusal can be
    // traced to that word. Offsets: 0 version, 8 write position, 16 file size, 20 wrap flag.
    auto with_word = [&](size_t at, int32_t v) {
        std::string b = good;
        memcpy(&b[at], &v, 4);
        return b;
    };
    struct Case {
        const char *why;
        std::string bytes;
        int rc;
    } cases[] = {
        {"file size 20000", with_word(16, 20000), FC_STACK_CORRUPT},
        {"has_wrapped 2", with_word(20, 2), FC_STACK_CORRUPT},
        {"write position below 24", with_word(8, 12), FC_STACK_CORRUPT},
        {"unknown version word", with_word(0, 9), FC_STACK_CORRUPT},
        {"a later version: appended as version 1", with_word(0, 8), FC_SUCCESS},
    };
    for (const Case &c : cases) {
        // Rewrites the whole file, so no case sees what the one before it did.
        fctest::write_file(stack_, c.bytes);
        EXPECT_EQ(c.rc, push(PushArgs(), &id)) << c.why;
        if (c.rc == FC_SUCCESS) {
            std::string after = fctest::read_file(stack_);
            // The test's reader accepts only version 0, so the word is zeroed in this copy; the
            // file itself is read again below to see that it still says 8.
            after.replace(0, 4, std::string(4, '\0'));
            Stack s = fctest::read_stack(after);
            EXPECT_EQ("", s.error);
            EXPECT_EQ(2u, s.records.size());
            EXPECT_EQ(8, fctest::le32(fctest::read_file(stack_), 0)) << "version word kept";
        } else {
            EXPECT_EQ(0u, fctest::current_error().text.find("2615-022")) << c.why;
            EXPECT_EQ(c.bytes, fctest::read_file(stack_)) << c.why;
        }
    }
}

TEST_F(PushTest, FullFileSystemLeavesNoStack)
{
    fctest::Tmpfs fs(FC_STACK_DIR, 256 << 10);
    fs.fill();
    fc_eid_t id;
    EXPECT_EQ(FC_NO_SPACE, push(PushArgs(), &id));
    fctest::Error e = fctest::current_error();
    EXPECT_EQ(0u, e.text.find("2615-017 libfaildata.a Error: Insufficent space exists in the file\n\t "
                              "system containing the directory:\n\t\t /var/adm/ffdc/stacks\n"))
        << e.text;
    // Even the smallest stack the library would settle for, 8192 bytes instead of the usual 16384,
    // does not fit.
    EXPECT_NE(std::string::npos, e.text.find("minimum size of 8192\n\t bytes"));
    // The failed attempt must not leave an empty or partial file under the reserved name.
    EXPECT_FALSE(fctest::exists(stack_));
}

} // namespace
