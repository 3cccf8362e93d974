// authd.cfg as the daemon reads it, and the bounds the ring, the pool and the trace size
// put on its numbers. White-box: the daemon's objects without its main.
#include <fcntl.h>
#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include <tr_trace.h>
#include <ztcas_sock.h>

#include "casd.h"
#include "cas_internal.h"
#include "cas_test_util.h"

using namespace castest;
using namespace zt::casd;

namespace {

// Feeds settings text and files to the daemon's reader and checks the global settings they leave
// behind, then how the ring, the pool and the trace setup limit those numbers. Reading and
// limiting are separate steps: the reader stores a number as it stands, and the init routines
// bring it into range later. The settings are shared by the whole process, so the tests set or
// reset what they need first and restore the defaults at the end. A table row gives the text, the
// expected return code and, for texts that are accepted, a check to run on the settings.
struct Case {
    std::string text;
    int rc;
    std::function<bool()> holds;
    const char *why;
};

TEST(Config, LinesKeysAndValues)
{
    // One length on each side of the limit: 4094 characters are taken and 4095 are refused.
    const std::string long_path(4094, 'p'), too_long(4095, 'p');
    std::string names = "SERVICES =";
    // Builds 33 names, one above the limit of 32. They are all the same, so the row also shows
    // that repeated names are counted and not merged.
    for (int i = 0; i < 33; ++i)
        names += " hba";
    // Rows that expect an error have no check, as nothing is tested about the settings after a
    // refusal. Numbers do not cause one: "x" is read as 0, 99999999999 is held at INT32_MAX, and a
    // queue size of 300 is stored although the ring will not use it. A second SERVICES line starts
    // the list again, so "CASX hbaz" followed by "cas" leaves one service and not three.
    const Case cases[] = {
        {"", 0, [] { return trace == 0 && cas__rqueue_size == 64 && cas__no_of_services == 2; },
         "nothing set: the defaults"},
        {"TRACE = true", 0, [] { return trace == 1; }, "true in any case"},
        {"trace=TRUE\n", 0, [] { return trace == 1; }, "keys in any case, no blanks"},
        {"TRACE = maybe", E_CONFIG, nullptr, "neither true nor false"},
        {"TRACE_X = true", 0, [] { return trace == 1; }, "TRACE_X reads as TRACE"},
        {"  # a comment\n\n\t TRACEFILE =  /tmp/a b.tr \t\r\n", 0,
         [] { return std::string(tracefile) == "/tmp/a b.tr"; }, "blanks trimmed at both ends"},
        {"TRACELEVELS = _SEC:Info=4", 0, [] { return std::string(tracelevel) == "_SEC:Info=4"; },
         "the level text as it stands"},
        {"TRACE true", E_CONFIG, nullptr, "no ="},
        {"TRACE\n= true", E_CONFIG, nullptr, "the = on another line"},
        {"SPEED = 3", E_CONFIG, nullptr, "an unknown key"},
        {"TRACE = true\nTRACE = false", 0, [] { return trace == 0; }, "the last value wins"},
        {"TRACE = true\nTRACE =", 0, [] { return trace == 1; }, "an empty value keeps it"},
        {"SERVICES = hba", 0, [] { return cas__no_of_services == 1 && cas__services[0] == CAS_SVC_HBA; },
         "hba alone"},
        {"SERVICES = hba foo", E_CONFIG, nullptr, "an unknown service"},
        {"SERVICES =", 0, [] { return cas__no_of_services == 2; }, "empty: the default list"},
        {"SERVICES = CASX hbaz\nSERVICES = cas", 0,
         [] { return cas__no_of_services == 1 && cas__services[0] == CAS_SVC_CAS; },
         "three letters count; the list restarts"},
        {names, E_CONFIG, nullptr, "more than 32 services"},
        {"HBA_KEYGEN_METHOD = rsa512", 0, [] { return cas__hba_key_generation_method == 0x2001; },
         "rsa512"},
        {"HBA_KEYGEN_METHOD = RSA1024", 0, [] { return cas__hba_key_generation_method == 0x2002; },
         "RSA1024"},
        {"HBA_KEYGEN_METHOD = DSA", E_CONFIG, nullptr, "an unknown method"},
        {"HBA_USING_SSH_KEYS = True", 0, [] { return cas__hba_using_ssh_keys == 1; }, "ssh keys"},
        {"RQUEUESIZE = 300\nMINTHREADS = x\nMAXTHREADS = 99999999999", 0,
         [] { return cas__rqueue_size == 300 && cas__thpool_min == 0 && cas__thpool_max == INT32_MAX; },
         "numbers as they stand; no number is 0"},
        {"HBA_PRVKEYFILE = " + long_path, 0,
         [&] { return std::string(cas__hba_private_key_fname) == long_path; }, "4094 characters"},
        {"HBA_THLFILE = " + too_long, E_CONFIG, nullptr, "4095 characters"},
        {"", 0, [] { return cas__hba_replay_cache_size == 4194304; }, "the replay bound's default"},
        {"hba_replay_cache = 1000", 0, [] { return cas__hba_replay_cache_size == 1000; },
         "the replay bound"},
        {"SERVICES = hba\nHBA_REPLAY_CACHE = 5", 0,
         [] { return cas__no_of_services == 1 && cas__hba_replay_cache_size == 5; },
         "after SERVICES: no keyword begins another"},
    };
    for (const Case &c : cases) {
        // Without this reset a row would see the values of the row before it, and those that
        // expect a default would depend on their place in the table.
        casd__default_settings();
        // Clears the error too, so that a text found below was raised by this row.
        cu_set_no_error_1();
        // The text is passed with its size, so the reader has to find its end by the count.
        EXPECT_EQ(casd__read_cfg_file(c.text.data(), c.text.size()), c.rc) << c.why;
        if (c.rc != 0) {
            EXPECT_EQ(current_error().text, "2651-004 Configuration file error.") << c.why;
        } else if (c.holds) {
            EXPECT_TRUE(c.holds()) << c.why;
        }
    }
    casd__default_settings();
}

TEST(Config, FileChoiceAndUnreadableFiles)
{
    TempDir t;
    casd__default_settings();
    setenv("ZT_CAS_CONFIG", (t / "missing.cfg").c_str(), 1);
    EXPECT_EQ(casd__read_cfg(), E_CONFIG);
    // Compare the table's empty text, which is accepted: an empty file is refused by
    // casd__read_cfg(), while casd__read_cfg_file() takes zero bytes as nothing set.
    write_file(t / "empty.cfg", "");
    setenv("ZT_CAS_CONFIG", (t / "empty.cfg").c_str(), 1);
    EXPECT_EQ(casd__read_cfg(), E_CONFIG);
    // Opening a FIFO for reading normally blocks until a writer comes. There is none here, so a
    // plain open would hang the test.
    ASSERT_EQ(mkfifo((t / "fifo").c_str(), 0600), 0); // refused, never waited on
    setenv("ZT_CAS_CONFIG", (t / "fifo").c_str(), 1);
    EXPECT_EQ(casd__read_cfg(), E_CONFIG);
    // The last line has no newline, and the file must still be accepted.
    write_file(t / "authd.cfg", "# settings\nRQUEUESIZE = 12\nTRACE = false");
    setenv("ZT_CAS_CONFIG", (t / "authd.cfg").c_str(), 1);
    EXPECT_EQ(casd__read_cfg(), 0);
    EXPECT_EQ(cas__rqueue_size, 12);
    // The environment belongs to the process, so the variable is removed before other tests run.
    unsetenv("ZT_CAS_CONFIG");
    casd__default_settings();
}

TEST(Bounds, RingAndPoolSizes)
{
    // Pairs of the size set and the size used. 0, 300 and -5 fall back to 64 and are not moved to
    // the nearest limit; 1 and 256 are kept.
    const int rings[][2] = {{0, 64}, {300, 64}, {-5, 64}, {256, 256}, {1, 1}};
    for (auto &r : rings) {
        cas__rqueue_size = r[0];
        ASSERT_EQ(cas__request_queue_init(), 0);
        EXPECT_EQ(CAS_RQUEUE.size, r[1]) << r[0];
        // -1 marks a slot without a connection. 0 would not do, as it is a valid descriptor.
        for (int i = 0; i < CAS_RQUEUE.size; ++i)
            EXPECT_EQ(CAS_RQUEUE.aqueue[i].sockfd, -1);
        // Each init allocates a new array, so the test frees this one before the next row.
        delete[] CAS_RQUEUE.aqueue;
    }
    // Minimum and maximum as set, then as used. A minimum of 20 above a maximum of 10 becomes 1,
    // and 0, 0 becomes 1, 10. In -1, 4 the minimum alone is replaced, so the two are judged
    // separately.
    const int pools[][4] = {{20, 10, 1, 10}, {0, 0, 1, 10}, {3, 5, 3, 5}, {-1, 4, 1, 4}};
    for (auto &p : pools) {
        cas__thpool_min = p[0];
        cas__thpool_max = p[1];
        ASSERT_EQ(cas__thread_pool_init(), 0);
        EXPECT_EQ(CAS_THPOOL.min, p[2]) << p[0] << " " << p[1];
        EXPECT_EQ(CAS_THPOOL.max, p[3]) << p[0] << " " << p[1];
    }
    casd__default_settings();
}

TEST(Trace, SmallSizesAreRaisedAndTheCallersErrorIsKept)
{
    TempDir t;
    const std::string file = t / "authd.tr";
    trace = 1;
    tracesize = 100;
    // The global borrows this string's memory, so file has to live until the defaults are restored
    // at the end of the test.
    tracefile = const_cast<char *>(file.c_str());
    tracelevel = const_cast<char *>("_SEC:Info=4");
    // Sets an error before the call, to see whether the setup leaves it in place.
    zt::cas::raise(CAS_S_SOCKET, zt::cas::M_EOF);
    EXPECT_EQ(cas__setup_trace(), 0);
    EXPECT_EQ(current_error().msgnum, zt::cas::M_EOF); // the caller's error survived
    EXPECT_EQ(tracesize, 4096);
    int size = 0;
    // Asks the trace library itself, to show that the raised size was passed on and not just
    // stored in the global.
    EXPECT_EQ(tr_get_size_1(&size), 0);
    EXPECT_GE(size, 4096);
    EXPECT_EQ(cas__trace_detail_levels[CAS_TR_INFO], 4);
    // Done while the temporary directory still exists, because t is destroyed when the test ends.
    tr_set_filename_1(nullptr);
    casd__default_settings();
}

} // namespace
