// The service and user logs as files in a log directory: their names from the time of
// opening (on the settable clock), what goes to which log, the wrap into ".bak" with the
// next file's prologue, lines lost on a full device and reported later, the prefixes,
// the dump format, and the log thread: pieces, the main thread's private ring, direct
// writing without the thread, and nothing queued lost at its end. Everything that opens
// the logs runs in a child process: the service log takes over its standard streams.
#include <gtest/gtest.h>

#include <tpsv_catalog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_threads.h>
#include <tpsv_print.h>
#include <tpsv_state.h>
#include <cu_test_clock.h>

#include <arpa/inet.h>
#include <time.h>

#include <algorithm>
#include <map>
#include <thread>

#include "tpsv_test_util.h"

using tpsvtest::in_child;
using tpsvtest::lines_of;
using tpsvtest::read_file;
using tpsvtest::TempDir;

namespace {

// 2024-03-03 09:05:07 UTC.
time_t start_time()
{
    // tm counts years from 1900 and months from 0, so 124 and 2 mean March 2024. timegm reads the
    // fields as UTC whatever the time zone of the machine.
    tm t = {};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 3;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    return timegm(&t);
}

// In a child: UTC, the settable clock at the start time, the logs in dir.
void open_logs(const std::string &dir, const char *domain = nullptr)
{
    // The zone has to be fixed, and tzset called, before the logs open, because the expected names
    // and stamps spell out the time as UTC. The setting stays in the child and does not reach the
    // other tests.
    setenv("TZ", "UTC", 1);
    tzset();
    setenv("HB_LOGDIR", dir.c_str(), 1);
    // The file names are made from the time at which log_open runs, so the clock must be set
    // first.
    tpsv_test_clock::set(start_time());
    log_open("tpsv", domain != nullptr, domain != nullptr ? domain : "", "C");
}

struct Logs {
    std::string service, user; // contents
    std::map<std::string, std::string> all;
};

// Sorts the files by name: an ending of ".C" is the user log, and of the rest a name without
// ".bak" is the current service log. Wrapped files are found in all under their own names.
Logs read_logs(const TempDir &d)
{
    Logs l;
    for (const std::string &f : d.files()) {
        l.all[f] = read_file(d.path + "/" + f);
        // The length test keeps the start position for compare from wrapping below zero on a very
        // short name.
        if (f.size() > 2 && f.compare(f.size() - 2, 2, ".C") == 0)
            l.user = l.all[f];
        else if (f.find(".bak") == std::string::npos)
            l.service = l.all[f];
    }
    return l;
}

TEST(LogFiles, NamesFromTheTimeOfOpeningInOneDirectory)
{
    const struct {
        // The directory may be given with or without a slash at its end, and both forms have to
        // lead to the same files.
        bool slash;
        const char *domain;
        const char *service, *user;
    } cases[] = {
        {true, nullptr, "tpsv.03.090507", "tpsv.03.090507.C"},
        {false, nullptr, "tpsv.03.090507", "tpsv.03.090507.C"},
        {false, "X", "tpsv.03.090507.X", "tpsv.03.090507.X.C"},
    };
    for (const auto &c : cases) {
        TempDir d;
        const std::string dir = c.slash ? d.path + "/" : d.path;
        ASSERT_EQ(in_child([&] {
            open_logs(dir, c.domain);
            return 0;
        }), 0);
        auto files = d.files();
        // A directory lists its files in no fixed order, so they are sorted before the comparison.
        // The names hold the day and then the time: 03 and 090507.
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, (std::vector<std::string>{c.service, c.user}));
        struct stat st;
        ASSERT_EQ(stat((d.path + "/" + c.service).c_str(), &st), 0);
        // st_mode also contains the file type, which the mask removes. 0640 lets the owner write,
        // the group read and others do nothing.
        EXPECT_EQ(st.st_mode & 0777, 0640u) << "readable by others";
    }
}

TEST(LogFiles, WhatGoesToWhichLog)
{
    TempDir d;
    ASSERT_EQ(in_child([&] {
        open_logs(d.path);
        // The calls cover each way into the logs once, and their texts differ so that each can be
        // searched for in both files afterwards.
        print_error("read_machines", 15, progname, 0L, "ffdc-id-here");
        print_imsg(737, progname, 3L, 10);  // informational: service log only
        print_imsg(602, progname, 0L, -1L); // and the two the administrator sees
        ccst_printf("some_routine", "a trace line %d\n", 42);
        print_info_routine("", "not shown without -i\n");
        // The same routine is called before and after the flag is set, so the flag alone accounts
        // for the difference in the log.
        print_info_flag = 1;
        print_info_routine("", "shown with -i\n");
        return 0;
    }), 0);
    const Logs l = read_logs(d);
    const std::string &s = l.service, &u = l.user;
    // The service log: the catalog report, the banner, then the lines, time-stamped.
    EXPECT_EQ(s.rfind("Message Catalog Diagnostic starts here =====>\n", 0), 0u) << s;
    EXPECT_NE(s.find("03/03 09:05:07: tpsvd[0]: Velkaro Daemon.\n"), std::string::npos) << s;
    EXPECT_NE(s.find("03/03 09:05:07: user_log_open_success tpsvd[0]: Velkaro Daemon.\n"), std::string::npos);
    EXPECT_NE(s.find("03/03 09:05:07: read_machines tpsvd[0]: 2523-014 My node number is not defined. "
                     "FFDC id [ffdc-id-here].\n"), std::string::npos) << s;
    // The number in brackets after the program name is the offset passed in, 3 here and 0 in the
    // lines for the daemon as a whole.
    EXPECT_NE(s.find("03/03 09:05:07: tpsvd[3]: Caught a signal. Signal number is 10.\n"), std::string::npos);
    EXPECT_NE(s.find("03/03 09:05:07: - (0) - some_routine() "), std::string::npos);
    EXPECT_NE(s.find("a trace line 42\n"), std::string::npos);
    EXPECT_EQ(s.find("not shown"), std::string::npos);
    EXPECT_NE(s.find("\nshown with -i\n"), std::string::npos);
    // The user log: error messages and 602, no function names, no trace.
    EXPECT_EQ(lines_of(u), (std::vector<std::string>{
        "03/03 09:05:07: tpsvd[0]: Velkaro Daemon.",
        "03/03 09:05:07: tpsvd[0]: 2523-014 My node number is not defined. FFDC id [ffdc-id-here].",
        "03/03 09:05:07: tpsvd[0]: All closed...., Exiting with Return Code -1.",
    }));
}

// A network in use on offset 1 with this node and two others, for the prologue.
void configure_network()
{
    am_group.allocate_entry(1, 2);
    server_state &s = am_group[1];
    s.in_use = 1;
    adapter_control[1] = adapter_enabled[1] = 1;
    strcpy(netname[1], "ether_net");
    strcpy(s.myself.name, "10.250.0.2");
    // Addresses are kept in network byte order; 0x0AFA0002 is the number behind the dotted name
    // set in the line before, and the prologue prints both.
    s.myself.address = htonl(0x0AFA0002);
    for (int i = 0; i < 2; ++i) {
        node_t &n = s.all_nodes.node[i];
        n.number = 3 + i;
        strcpy(n.type, "eth0");
        n.address = htonl(0x0AFA0003 + static_cast<uint32_t>(i));
    }
    // As with the id arrays this is the last index, not the count, so 1 stands for the two nodes
    // filled in above.
    s.all_nodes.last_node = 1;
    s.my_id = {htonl(0x0AFA0002), 0x40000005};
    s.my_gid = s.my_leader = {htonl(0x0AFA0004), 0x40000009};
    // Adding appends behind last_id, so it must be -1 before the first id goes in. The two ids
    // then get the indices 0 and 1 that the prologue shows.
    s.my_group.last_id = -1;
    add_id_to_GSid_array(s.my_group, s.my_id);
    add_id_to_GSid_array(s.my_group, s.my_leader);
    s.Tjoin_batch.tv_sec = TPSV_TIMER_OFF;
    s.Thbeat_send_interval = {1, 0};
    // An interval that is switched off appears in the prologue as MAXTIME, while the heartbeat
    // interval above it appears in seconds.
    s.Tproclaim_interval = {TPSV_TIMER_OFF, 0};
    s.FIBRILLATE = 4;
    s.MAX_PTC_RETRY = s.MAX_COMMIT_RETRY = s.MAX_ACK_RETRY = 3;
    HB_SOCKET = 4890;
    strcpy(SERVER_SOCK_FNAME, "/var/ha/soc/tpsv/server_socket");
}

TEST(LogFiles, AFullFileWrapsIntoBakAndTheNextBeginsWithItsPrologue)
{
    TempDir d;
    ASSERT_EQ(in_child([&] {
        open_logs(d.path);
        configure_network();
        for (int i = 1; i <= 5000; ++i)
            ccst_printf("fill", "line %d\n", i);
        return 0;
    }), 0);
    const Logs l = read_logs(d);
    // This has to be an ASSERT, because at() below throws when the file is not there.
    ASSERT_EQ(l.all.count("tpsv.03.090507.bak"), 1u);
    const std::string &bak = l.all.at("tpsv.03.090507.bak"), &cur = l.service;
    EXPECT_EQ(cur.rfind("** Log file number 2. Approximately 5000 lines logged, with 0 lines lost. **\n", 0), 0u)
        << cur.substr(0, 200);
    // Every line once, in order, across the two files.
    const std::string both = bak + cur;
    size_t at = 0;
    for (int i = 1; i <= 5000; ++i) {
        const std::string want = "line " + std::to_string(i) + "\n";
        // Each search starts where the last hit ended, so a line that is lost or out of order
        // fails here and not only in a total.
        const size_t p = both.find(want, at);
        ASSERT_NE(p, std::string::npos) << i;
        at = p + want.size();
    }
    // The prologue describes the daemon, its network and group.
    for (const char *want : {
             "tpsvd[0]: Using socket Port number = 4890.\n",
             "tpsvd[0]: Using server socket = /var/ha/soc/tpsv/server_socket.\n",
             "tpsvd[0]: packet size = 9564, packet header size = 76, packet message size = 9488.\n",
             "tpsvd[1]: Network ether_net.\n",
             "   3 eth0       10.250.0.3          4 eth0       10.250.0.4       \n",
             "tpsvd[1]: Adapter[1] Name = 10.250.0.2, Address = 10.250.0.2.\n",
             "tpsvd[1]: My New Group ID = (10.250.0.4:0x40000009) and is Stable.\n",
             "\tI am                      (10.250.0.2:0x40000005).\n",
             "\t0 (10.250.0.2:0x40000005)\t1 (10.250.0.4:0x40000009)\n",
             "tpsvd[1]: HEARTBEAT Send Interval\t = (1.000000) seconds.\n",
             "tpsvd[1]: PPROCLAIM Interval\t\t = MAXTIME.\n",
             "tpsvd[1]: MAX_PTC_RETRY 3. MAX_COMMIT_RETRY 3. MAX_ACK_RETRY 3\n",
             "tpsvd[0]: Dead Man Switch Disabled\n",
             "** End of prologue. Regular messages start next. **\n"})
        EXPECT_NE(cur.find(want), std::string::npos) << want;
}

TEST(LogFiles, ABusyNetworkDelaysTheWrapWithoutTheLogThread)
{
    for (bool busy : {false, true}) {
        TempDir d;
        int rc = in_child([&] {
            open_logs(d.path);
            // A short limit lets the wrap come within a few lines instead of 5000.
            max_log_length = 100;
            configure_network();
            if (busy)
                am_group[1].committing_leader = 1;
            // These 149 lines are well past the limit of 100. An idle network must have wrapped by
            // then, while a commit in progress, marked by committing_leader, must still hold the
            // wrap back.
            for (int i = 1; i < 150; ++i)
                ccst_printf("fill", "line %d\n", i);
            const bool wrapped = access((d.path + "/tpsv.03.090507.bak").c_str(), F_OK) == 0;
            // The wanted outcome is the opposite of busy, so equality is the failure in both
            // cases: wrapped although busy, or not wrapped although idle.
            if (wrapped == busy)
                return 1; // busy: not yet; idle: long since
            // The delay has an end. By 300 lines the file must have wrapped even though
            // committing_leader is still set.
            for (int i = 150; i <= 300; ++i)
                ccst_printf("fill", "line %d\n", i);
            return access((d.path + "/tpsv.03.090507.bak").c_str(), F_OK) == 0 ? 0 : 2;
        });
        EXPECT_EQ(rc, 0) << (busy ? "busy" : "idle");
    }
}

TEST(LogFiles, LinesLostOnAFullDeviceAreReportedByTheNextGoodWrite)
{
    TempDir d;
    ASSERT_EQ(in_child([&] {
        open_logs(d.path);
        // The service log is written through standard error, so exchanging that descriptor breaks
        // the log without the logging code being told. The duplicate keeps the real file open for
        // the way back.
        const int saved = dup(STDERR_FILENO);
        // Every write to /dev/full fails for lack of space, as on a full file system.
        const int full = open("/dev/full", O_WRONLY);
        dup2(full, STDERR_FILENO);
        ccst_printf("lost", "this line meets a full device\n");
        ccst_printf("lost", "and this one\n");
        dup2(saved, STDERR_FILENO);
        ccst_printf("kept", "written again\n");
        // The report clears the count of lines lost since the last good write, while the running
        // total keeps both of them.
        return servlines_lost.load() == 0 && servtotal_lines_lost.load() == 2 ? 0 : 1;
    }), 0);
    const std::string s = read_logs(d).service;
    // Lost lines are not kept for a second attempt; the report is all that remains of them.
    EXPECT_EQ(s.find("full device"), std::string::npos);
    const size_t kept = s.find("written again\n");
    const size_t report = s.find(" tpsvd: 2523-380 ** Approximately 2 write attempts failed on file " + d.path +
                                 "/tpsv.03.090507 previously.\n");
    ASSERT_NE(kept, std::string::npos);
    ASSERT_NE(report, std::string::npos) << s;
    // The report is written because a write has succeeded, so it stands behind the line that got
    // through.
    EXPECT_GT(report, kept);
}

TEST(Prefix, WidthFollowsTheLongestRecentPrefix)
{
    CurAdap = 0;
    // The width is global state that earlier prefixes may have changed, so the test sets all of it
    // before the first call.
    max_prefix = 30;
    shorter_max_prefix = 0;
    num_lines = 200;
    // "(0) - x() " is 10 characters: padded to 16, shown at the width 30.
    EXPECT_EQ(std::string(get_prefix("x")), "(0) - x()                     ");
    const std::string longer(25, 'a'); // 34 characters: padded to 40, the new width
    // Prefixes are padded to a multiple of eight. The 25 letters with "(0) - " in front and "() "
    // behind make 34 characters, which become 40 and push the width up from 30.
    EXPECT_EQ(strlen(get_prefix(longer.c_str())), 40u);
    EXPECT_EQ(max_prefix.load(), 40);
    EXPECT_EQ(shorter_max_prefix.load(), 30);
    // This is one short prefix fewer than needed to narrow the column, so the width must still be
    // 40.
    for (int i = 0; i < 199; ++i)
        get_prefix("x");
    EXPECT_EQ(max_prefix.load(), 40);
    EXPECT_EQ(strlen(get_prefix(longer.c_str())), 40u); // as long as the width: count restarts
    // A prefix as long as the width starts the count of shorter ones afresh; the 199 before it no
    // longer matter.
    EXPECT_EQ(num_lines.load(), 200);
    for (int i = 0; i < 200; ++i)
        get_prefix("x");
    EXPECT_EQ(max_prefix.load(), 30); // 200 shorter ones in a row
    EXPECT_EQ(shorter_max_prefix.load(), 0);
    const std::string huge(80, 'z');
    // There is an upper bound as well: 80 letters are cut so that the prefix takes 49 characters.
    EXPECT_EQ(strlen(get_prefix(huge.c_str())), 49u);
}

TEST(DumpMem, SixteenBytesALineWithTheirText)
{
    TempDir d;
    // These are 22 bytes, one full line of 16 and a rest of 6. The array is static, and the child
    // inherits it at the same address, so the parent can work out the addresses that the child
    // prints.
    static const char bytes[] = "ABCDEFGHIJKLMNOP\x01\x7f\xc3xyz";
    ASSERT_EQ(in_child([&] {
        open_logs(d.path);
        dump_mem(bytes, 22);
        return 0;
    }), 0);
    char a1[32], a2[32];
    snprintf(a1, sizeof a1, "%016lX ", reinterpret_cast<unsigned long>(bytes));
    snprintf(a2, sizeof a2, "%016lX ", reinterpret_cast<unsigned long>(bytes + 16));
    const std::string s = read_logs(d).service;
    // The short second line is filled with blanks up to the text column. The bytes 01, 7F and C3
    // are not printable ASCII and appear as dots, followed by xyz.
    EXPECT_NE(s.find(std::string(a1) + " 41424344 45464748 494A4B4C 4D4E4F50 |ABCDEFGHIJKLMNOP|\n" + a2 +
                     " 017FC378 797A                       |...xyz|\n"),
              std::string::npos) << s;
}

// ---- the log thread ----------------------------------------------------------------

TEST(LogThread, ALineTravelsInPiecesOf99)
{
    ASSERT_EQ(in_child([] {
        // The queues are created by hand because no log thread is started here; the test takes the
        // pieces out itself.
        log_msg_shared_queue_ptr = new log_msg_shared_queue;
        main_thread_private_log_queue_ptr = new log_msg_queue;
        std::string text;
        for (int i = 0; i < 250; ++i)
            text += static_cast<char>('a' + i % 26);
        bool ok = false;
        // The line is queued from a second thread so that the shared queue is used without the
        // main thread's private ring coming into play.
        std::thread other([&] { ok = enqueue_msg_in_shared_queue(text.c_str(), LOG_ELEM_SERVICE); });
        // After the join all pieces are in the queue, so the loop below may take the first empty
        // answer as the end.
        other.join();
        if (!ok)
            return 1;
        std::vector<size_t> sizes;
        std::string back;
        log_queue_elem e;
        while (log_msg_shared_queue_ptr->retrieve_msg(e, 0)) {
            sizes.push_back(strlen(e.msg));
            back += e.msg;
        }
        // 250 characters make two full pieces of 99 and a rest of 52. Joined together, the pieces
        // must give the text without a gap or a repeat.
        if (sizes != std::vector<size_t>{99, 99, 52})
            return 2;
        return back == text ? 0 : 3;
    }), 0);
}

TEST(LogThread, TheMainThreadParksPiecesPrivatelyAndMovesThemInOrder)
{
    ASSERT_EQ(in_child([] {
        // The variable is read when the log thread is set up, so it has to be in place before
        // log_thread_init.
        setenv("HB_NO_LOGGING_THREAD", "YES", 1);
        log_thread_init(); // only notes the main thread: the test plays the log thread
        log_msg_shared_queue_ptr = new log_msg_shared_queue;
        main_thread_private_log_queue_ptr = new log_msg_queue;
        char text[8];
        // 999 fill the shared ring, 999 the private one; the next is lost.
        for (int i = 0; i < 1998; ++i) {
            snprintf(text, sizeof text, "%d", i);
            if (!enqueue_msg_in_shared_queue(text, LOG_ELEM_SERVICE))
                return 1;
        }
        // With both rings full the caller gets a failure at once instead of waiting for space.
        if (enqueue_msg_in_shared_queue("lost", LOG_ELEM_SERVICE))
            return 2;
        if (main_thread_private_log_queue_ptr->size() != 999)
            return 3;
        int next = 0;
        log_queue_elem e;
        // The first round reads the 999 pieces of the shared ring and then refills it from the
        // private one, the second reads those, and the third finds nothing left. next runs through
        // all rounds, so it also checks the order across the move.
        for (int round = 0; round < 3; ++round) {
            while (log_msg_shared_queue_ptr->retrieve_msg(e, 0))
                if (atoi(e.msg) != next++)
                    return 4;
            flush_private_log_queue();
        }
        return next == 1998 ? 0 : 5;
    }), 0);
}

TEST(LogThread, ALineFromAnotherThreadArrivesWholeAndNothingQueuedIsLostAtTheEnd)
{
    TempDir d;
    ASSERT_EQ(in_child([&] {
        open_logs(d.path);
        log_thread_init();
        if (logging_thread_on.load() != 1)
            return 1;
        // With its newline the text has 251 characters, so it has to travel in several pieces and
        // be put together again as one line.
        std::string text(240, 'q');
        text += "0123456789\n";
        std::thread other([&] { ccst_printf("other_thread", "%s", text.c_str()); });
        // The other thread is finished before the main thread starts, so its line lies in front of
        // the 500 that follow.
        other.join();
        // The main thread never waits: what it queues last must still be written.
        for (int i = 0; i < 500; ++i)
            ccst_printf("main", "queued %d\n", i);
        // Ending the thread has to write out what is still queued, including pieces parked in the
        // main thread's private ring; the search for all 500 lines below depends on it.
        log_thread_terminate();
        return logging_thread_on.load() == 0 ? 0 : 2;
    }), 0);
    const std::string s = read_logs(d).service;
    // One line: the stamp, the prefix (padded to its width), the whole text.
    const size_t text_at = s.find(std::string(240, 'q') + "0123456789\n");
    ASSERT_NE(text_at, std::string::npos);
    // This goes back from the text to the start of its line. If a piece had begun a line of its
    // own, the stamp and prefix would not be found there.
    const size_t line_at = s.rfind('\n', text_at) + 1;
    // The stamp takes 16 characters and the padded prefix 24 more, which makes the 40 compared.
    EXPECT_EQ(s.substr(line_at, 40), "03/03 09:05:07: - (0) - other_thread()  ");
    size_t at = 0;
    for (int i = 0; i < 500; ++i) {
        const std::string want = "queued " + std::to_string(i) + "\n";
        at = s.find(want, at);
        ASSERT_NE(at, std::string::npos) << i;
    }
}

TEST(LogThread, ManyWritersLoseNothingTheyCountAsWritten)
{
    TempDir d;
    ASSERT_EQ(in_child([&] {
        open_logs(d.path);
        log_thread_init();
        std::vector<std::thread> ts;
        for (int t = 0; t < 3; ++t)
            ts.emplace_back([t] {
                for (int i = 0; i < 2000; ++i) {
                    ccst_printf("w", "writer %d line %d\n", t, i);
                    // The short pauses let the log thread catch up now and then, so that many
                    // lines arrive as well as some possibly being lost.
                    if (i % 50 == 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            });
        for (int i = 0; i < 2000; ++i)
            ccst_printf("w", "writer 9 line %d\n", i);
        for (std::thread &t : ts)
            t.join();
        // The total is read after the thread has ended, when no queued line can be dropped any
        // more.
        log_thread_terminate();
        // Lost lines are counted, and reported once a write succeeds again. (A wrap comes
        // at 5000 lines: the earlier ones are in the ".bak".)
        ccst_printf("w", "the end\n");
        // The child's standard output leads into the service log, so this number becomes its last
        // line and reaches the parent that way. The flush makes sure it is written before the
        // child ends.
        printf("%d\n", servtotal_lines_lost.load());
        fflush(stdout);
        return 0;
    }), 0);
    const Logs l = read_logs(d);
    const std::string s = (l.all.count("tpsv.03.090507.bak") ? l.all.at("tpsv.03.090507.bak") : "") + l.service;
    int present = 0;
    // Writers 0 to 2 are the extra threads and 9 is the main thread, each with 2000 lines.
    for (int t : {0, 1, 2, 9}) {
        int last = -1;
        size_t at = 0;
        for (;;) {
            const std::string key = "writer " + std::to_string(t) + " line ";
            at = s.find(key, at);
            if (at == std::string::npos)
                break;
            at += key.size();
            const int i = atoi(s.c_str() + at);
            // Numbers may be skipped where lines were lost, but within one writer they must rise.
            // The order between writers is left open.
            EXPECT_GT(i, last) << "writer " << t; // each writer's lines in order
            last = i;
            ++present;
        }
    }
    // The figure printed last (the child's standard output is the service log).
    const auto lines = lines_of(s);
    ASSERT_FALSE(lines.empty());
    const int lost = atoi(lines.back().c_str());
    // Every line is either in the files or in the count of lost ones: four writers with 2000 lines
    // make 8000, however many were lost.
    EXPECT_EQ(present + lost, 8000) << "present " << present << " lost " << lost;
}

TEST(LogThread, WithoutItTheCallerWritesAtOnce)
{
    TempDir d;
    ASSERT_EQ(in_child([&] {
        // This has to come before log_thread_init, which then leaves logging_thread_on at 0.
        setenv("HB_NO_LOGGING_THREAD", "YES", 1);
        open_logs(d.path);
        log_thread_init();
        if (logging_thread_on.load() != 0)
            return 1;
        std::string text(250, 'w');
        bool there = false;
        // The check runs inside the second thread, straight after its own call. From the main
        // thread after the join it could not tell a direct write from one made a little later.
        std::thread other([&] {
            ccst_printf("direct", "%s\n", text.c_str());
            // Written by this thread before the call returned.
            there = read_file(servlogpath).find(text + "\n") != std::string::npos;
        });
        other.join();
        return there ? 0 : 2;
    }), 0);
}

} // namespace
