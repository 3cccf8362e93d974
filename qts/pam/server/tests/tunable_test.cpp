// The thread table, the fixed priorities and the memory pinning over real threads and
// the process's own memory: priorities as chrt reports them, locks as the kernel reports
// them (/proc/self/status, /proc/self/smaps), maps lines as the kernel writes them on
// x86_64. Round-robin priorities and locks past RLIMIT_MEMLOCK need real root: where the
// system refuses them the test skips.
#include <gtest/gtest.h>

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <tpsv_threads.h>
#include <tpsv_timer.h>
#include <tpsv_timers.h>
#include <tpsv_tunable.h>

#include <cu_test_clock.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "tpsv_test_util.h"

using namespace tpsvtest;

namespace {

// Returns what the shell command writes to its standard output. A command that can't be started
// gives an empty string, and the exit status is dropped, so callers judge by the text alone.
std::string run(const std::string &cmd)
{
    std::string out;
    FILE *f = popen(cmd.c_str(), "r");
    char buf[4096];
    // The stream is tested before fread is called, so a failed popen skips the loop; end of file
    // or a read error makes fread return 0 and ends it.
    for (size_t n; f != nullptr && (n = fread(buf, 1, sizeof buf, f)) > 0;)
        out.append(buf, n);
    if (f != nullptr)
        pclose(f);
    return out;
}

TEST(ThreadTable, EntriesComeNewestFirstInBlocksAndCopiesFollowTheCountRules)
{
    tpsv_ttab_init();
    // More than the 16 static entries.
    for (unsigned long t = 1; t <= 40; ++t)
        ASSERT_EQ(tpsv_ttab_add(t, static_cast<int>(t % 3), reinterpret_cast<void *>(t * 4096), 100 + t), 0);
    EXPECT_EQ(tpsv_ttab_get_tab_size(), 40);
    int type = -1;
    void *stack = nullptr;
    unsigned int size = 0;
    // Thread 17 went in with type 17 % 3 = 2, stack 17 * 4096 and size 100 + 17 = 117. Distinct
    // values for each thread show a lookup that lands on a neighbour's entry.
    ASSERT_EQ(tpsv_ttab_get_info(17, &type, &stack, &size), 0);
    EXPECT_EQ(type, 2);
    EXPECT_EQ(stack, reinterpret_cast<void *>(17 * 4096));
    EXPECT_EQ(size, 117u);
    EXPECT_EQ(tpsv_ttab_get_info(41, &type, nullptr, nullptr), -1);

    // Removal: listed, unlisted without and with complaint.
    EXPECT_EQ(tpsv_ttab_del(40, 1), 0);
    EXPECT_EQ(tpsv_ttab_del(40, 0), 0);
    EXPECT_EQ(tpsv_ttab_del(40, 1), -1);
    EXPECT_EQ(tpsv_ttab_get_tab_size(), 39);
    // A freed entry is used again.
    ASSERT_EQ(tpsv_ttab_add(99, 1, nullptr, 0), 0);

    // Static, so that the lambda can reach it without a capture; only a lambda that captures
    // nothing converts to a plain function pointer.
    static std::vector<unsigned long> seen;
    const tpsv_ttab_fn record = [](int n, unsigned long *tids, int *, void **, unsigned int *) {
        seen.assign(tids, tids + n);
        return n;
    };
    struct Case {
        const char *why;
        int count;         // the room given (-1: none)
        int unlocked;
        int answer;        // fn's result or -1
        int count_after;
    };
    // count goes in as the room and comes back as the number of entries, or -1 when they don't
    // fit. With 40 entries, room for 64 is enough and room for 10 is refused whether unlocked or
    // not.
    const Case cases[] = {
        {"private copies", -1, 1, 40, 40},
        {"room enough", 64, 0, 40, 40},
        {"room too small", 10, 0, -1, -1},
        {"room too small, unlocked", 10, 1, -1, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        seen.clear();
        int count = c.count;
        unsigned long room[64];
        EXPECT_EQ(tpsv_ttab_for_all_call(&count, room, nullptr, nullptr, nullptr, c.unlocked, record), c.answer);
        EXPECT_EQ(count, c.count_after);
        if (c.answer > 0) {
            ASSERT_EQ(seen.size(), 40u);
            EXPECT_EQ(seen.front(), 99u) << "newest first";
            EXPECT_EQ(seen.back(), 1u);
        } else {
            // A refused call must not have run the function at all, not even on the first 10
            // entries.
            EXPECT_TRUE(seen.empty());
        }
    }
    // Unlocked, the function may use the table itself.
    int count = -1;
    unsigned long room;
    // Answers 1 only if the size read from inside the callback equals the number of entries handed
    // over.
    const tpsv_ttab_fn reenter = [](int n, unsigned long *, int *, void **, unsigned int *) {
        return tpsv_ttab_get_tab_size() == n ? 1 : 0;
    };
    EXPECT_EQ(tpsv_ttab_for_all_call(&count, &room, nullptr, nullptr, nullptr, 1, reenter), 1);
    tpsv_ttab_init();
    count = -1;
    EXPECT_EQ(tpsv_ttab_for_all_call(&count, &room, nullptr, nullptr, nullptr, 1, record), 0) << "an empty table";
    EXPECT_EQ(count, 0);
}

TEST(Priorities, TheRangeAndThePriorityOfEachKind)
{
    // The answer gives the side on which a value misses the range 1 to 80: -1 below, 0 inside, 1
    // above.
    struct Check {
        int p, answer;
    };
    for (const Check &c : {Check{1, 0}, Check{30, 0}, Check{80, 0}, Check{0, -1}, Check{-5, -1}, Check{81, 1}}) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(tpsv_sched_chk_fixed_prio_val(c.p), c.answer);
    }
    int d = 0, lo = 0, hi = 0;
    tpsv_sched_get_fixed_prio(&d, &lo, &hi);
    EXPECT_EQ(d, 30);
    EXPECT_EQ(lo, 1);
    EXPECT_EQ(hi, 80);
    struct Kind {
        int base, kind, priority;
    };
    // With base 30, heartbeat runs 7 above and print 5 below, while main and signal keep the base.
    // The last two rows check the limits: 78 + 7 = 85 is cut to 80, and 3 - 5 = -2 is raised to 1.
    const Kind kinds[] = {
        {30, TPSV_THREAD_HEARTBEAT, 37}, {30, TPSV_THREAD_PRINT, 25}, {30, TPSV_THREAD_MAIN, 30},
        {30, TPSV_THREAD_SIGNAL, 30},    {78, TPSV_THREAD_HEARTBEAT, 80}, {3, TPSV_THREAD_PRINT, 1},
    };
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.kind);
        EXPECT_EQ(tpsv_sched_prio_of_kind(k.base, k.kind), k.priority);
    }
}

// A registered thread of a kind that waits until told to end; its kernel thread id.
class Registered {
public:
    // Returns only after the thread has registered and published its ids, so a test can query the
    // thread as soon as the object exists.
    explicit Registered(int kind)
    {
        t_ = std::thread([this, kind] {
            // Registration comes before tid_ is set, since a nonzero tid_ is what releases the
            // constructor.
            thread_tunable_init(kind);
            {
                std::lock_guard<std::mutex> g(m_);
                tid_ = static_cast<pid_t>(syscall(SYS_gettid));
                self_ = static_cast<unsigned long>(pthread_self());
            }
            cv_.notify_all();
            std::unique_lock<std::mutex> g(m_);
            // The predicate also covers a destructor that set done_ before this wait began; the
            // thread then ends without sleeping.
            cv_.wait(g, [this] { return done_; });
        });
        std::unique_lock<std::mutex> g(m_);
        cv_.wait(g, [this] { return tid_ != 0; });
    }
    // done_ changes under the mutex so the wake-up can't fall between the thread's check and its
    // sleep. The lock is released before the join because the thread must take it again to leave
    // its wait.
    ~Registered()
    {
        {
            std::lock_guard<std::mutex> g(m_);
            done_ = true;
        }
        cv_.notify_all();
        t_.join();
    }
    // Read without the lock: the thread writes the ids once, before the constructor returns.
    pid_t tid() const { return tid_; }
    unsigned long self() const { return self_; }

private:
    std::mutex m_;
    std::condition_variable cv_;
    pid_t tid_ = 0;
    unsigned long self_ = 0;
    bool done_ = false;
    std::thread t_;
};

// "policy priority" of a thread as chrt reports it.
std::string chrt(pid_t tid)
{
    const std::string out = run("chrt -p " + std::to_string(tid) + " 2>&1");
    const size_t p = out.find("policy: "), q = out.find("priority: ");
    // Without both labels the raw output is returned, error text included, and it then matches
    // none of the expected strings.
    if (p == std::string::npos || q == std::string::npos)
        return out;
    // Skips the 8 characters of "policy: " and the 10 of "priority: " and takes each value up to
    // its line end. Lines ending in "policy: SCHED_RR" and "priority: 37" give "SCHED_RR 37".
    return out.substr(p + 8, out.find('\n', p) - p - 8) + " " + out.substr(q + 10, out.find('\n', q) - q - 10);
}

TEST(Priorities, EachRegisteredThreadRunsRoundRobinAtItsKindsPriority)
{
    const int rc = in_child([] {
        // Probes whether round-robin is permitted; 77 tells the parent to skip.
        sched_param p = {};
        p.sched_priority = 1;
        if (sched_setscheduler(0, SCHED_RR, &p) != 0)
            return 77;
        // Undoes the probe before any thread starts. New threads inherit their creator's policy by
        // default, so the SCHED_OTHER check below would otherwise fail.
        p.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &p);
        tpsv_ttab_init();
        tpsv_sched_init();
        thread_tunable_init(TPSV_THREAD_MAIN);
        Registered heartbeat(TPSV_THREAD_HEARTBEAT), log(TPSV_THREAD_PRINT), signal(TPSV_THREAD_SIGNAL);
        if (chrt(heartbeat.tid()) != "SCHED_OTHER 0")
            return 10;
        // One call must move the caller and the threads already registered, each to its own kind's
        // priority.
        if (tpsv_sched_setprio(30) != 0)
            return 11;
        const pid_t self = static_cast<pid_t>(syscall(SYS_gettid));
        if (chrt(self) != "SCHED_RR 30" || chrt(heartbeat.tid()) != "SCHED_RR 37" || chrt(log.tid()) != "SCHED_RR 25" ||
            chrt(signal.tid()) != "SCHED_RR 30")
            return 12;
        // A thread that registers later gets its kind's priority at once.
        Registered late(TPSV_THREAD_HEARTBEAT);
        if (chrt(late.tid()) != "SCHED_RR 37")
            return 13;
        // No fixed priority: the caller goes back to the normal policy, the others keep theirs.
        tpsv_sched_setprio(-1);
        if (chrt(self) != "SCHED_OTHER 0" || chrt(heartbeat.tid()) != "SCHED_RR 37")
            return 14;
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "round-robin scheduling needs real root";
    // A status from 10 to 14 names the check in the child that failed.
    EXPECT_EQ(rc, 0);
}

// What a thread started as the daemon starts its threads found of its warm-up.
struct Warmup {
    // The -1 defaults keep a lookup that filled nothing in from passing as a success.
    int rc = -1, type = -1;
    void *stack = nullptr;
    unsigned int size = 0;
    uintptr_t low = 0, high = 0; // the thread's stack
};

void *warm_up(void *out)
{
    auto *w = static_cast<Warmup *>(out);
    thread_tunable_init(TPSV_THREAD_SIGNAL);
    w->rc = tpsv_ttab_get_info(static_cast<unsigned long>(pthread_self()), &w->type, &w->stack, &w->size);
    pthread_attr_t attr;
    // If the attributes can't be read, low and high stay 0 and the upper bound check in the test
    // fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *low = nullptr;
        size_t room = 0;
        pthread_attr_getstack(&attr, &low, &room);
        pthread_attr_destroy(&attr);
        w->low = reinterpret_cast<uintptr_t>(low);
        w->high = w->low + room;
    }
    return nullptr;
}

TEST(Stacks, ARegisteredThreadWarmsUpItsStackBelowItsFrame)
{
    // The daemon's smallest stack (the signal, accept and client threads) and a large one:
    // the whole 16 KB, inside the thread's own stack.
    for (unsigned int stack : {32768u, 1u << 20}) {
        SCOPED_TRACE(stack);
        tpsv_ttab_init();
        Warmup w;
        pthread_t tid;
        // The thread writes into w on this frame, so it must be joined before w is read or goes
        // out of scope at the end of the round.
        ASSERT_EQ(tpsv_try_start_thread(warm_up, &w, stack, true, &tid), 0);
        pthread_join(tid, nullptr);
        ASSERT_EQ(w.rc, 0);
        EXPECT_EQ(w.type, TPSV_THREAD_SIGNAL);
        EXPECT_EQ(w.size, 16384u);
        const auto s = reinterpret_cast<uintptr_t>(w.stack);
        // The warmed 16384 bytes must lie wholly between the ends of the thread's stack; on the
        // 32768 byte stack they are half of it.
        EXPECT_GE(s, w.low);
        EXPECT_LE(s + w.size, w.high);
    }
    // Drops the entry of the ended thread, so later tests start with an empty table.
    tpsv_ttab_init();
}

TEST(Maps, LinesOfAnyAddressWidthAreClassifiedByPermissionsAndPath)
{
    struct Case {
        const char *line;
        int type;
        uintptr_t start;
        unsigned size;
    };
    // Type 1 is private executable library text, 2 other private library mappings, 0 a well-formed
    // line of no interest, -1 a malformed one. The size is end minus start: 0x7f3a1c3c8000 -
    // 0x7f3a1c200000 = 0x1c8000. A ".so" in a directory name alone doesn't count, and an address
    // of 17 hex digits, an end below the start, an unknown permission letter or a device without a
    // colon is refused.
    const Case cases[] = {
        {"7f3a1c200000-7f3a1c3c8000 r-xp 00028000 fd:01 1311234                    /usr/lib/x86_64-linux-gnu/libc.so.6\n",
         1, 0x7f3a1c200000, 0x1c8000},
        {"7f3a1c3c8000-7f3a1c3cc000 rw-p 001ef000 fd:01 1311234                    /usr/lib/x86_64-linux-gnu/libc.so.6\n",
         2, 0x7f3a1c3c8000, 0x4000},
        {"7f3a1c000000-7f3a1c028000 r--p 00000000 103:02 1311234 /usr/lib/x86_64-linux-gnu/libm.so.6\n", 2,
         0x7f3a1c000000, 0x28000},
        {"08048000-08049000 r-xp 00000000 03:01 12345      /lib/libfoo.so\n", 1, 0x08048000, 0x1000},
        {"ffffffffff600000-ffffffffff601000 --xp 00000000 00:00 0                  [vsyscall]\n", 0, 0, 0},
        {"55d0c2a00000-55d0c2a10000 r-xp 00001000 fd:01 42 /usr/sbin/tpsvd\n", 0, 0, 0},
        {"7f3a1c400000-7f3a1c500000 r-xs 00000000 fd:01 42 /usr/lib/libshared.so\n", 0, 0, 0},
        {"55d0c3000000-55d0c3021000 rw-p 00000000 00:00 0                          [heap]\n", 0, 0, 0},
        {"7ffd5e000000-7ffd5e021000 rw-p 00000000 00:00 0\n", 0, 0, 0},
        {"7f3a1c200000-7f3a1c3c8000 r-xp 00028000 fd:01 1311234 /opt/a.so.dir/prog\n", 0, 0, 0},
        {"17f3a1c2000000000-17f3a1c3c80000000 r-xp 00000000 fd:01 1 /lib/libx.so\n", -1, 0, 0},
        {"7f3a1c3c8000-7f3a1c200000 r-xp 00000000 fd:01 1 /lib/libx.so\n", -1, 0, 0},
        {"7f3a1c200000-7f3a1c3c8000 rzxp 00000000 fd:01 1 /lib/libx.so\n", -1, 0, 0},
        {"7f3a1c200000-7f3a1c3c8000 r-xp 00000000 fd01 1 /lib/libx.so\n", -1, 0, 0},
        {"garbage\n", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        void *start = nullptr;
        unsigned size = 0;
        EXPECT_EQ(tpsv_pin_shlib_seg_type(c.line, &start, &size), c.type);
        if (c.type > 0) {
            EXPECT_EQ(reinterpret_cast<uintptr_t>(start), c.start);
            EXPECT_EQ(size, c.size);
        }
    }
    void *start = nullptr;
    unsigned size = 0;
    EXPECT_EQ(tpsv_pin_shlib_seg_type(nullptr, &start, &size), -1);
}

// VmLck of this process, in kB.
long locked_kb()
{
    std::ifstream f("/proc/self/status");
    for (std::string line; std::getline(f, line);)
        if (line.rfind("VmLck:", 0) == 0)
            return atol(line.c_str() + 6);
    // A missing line gives -1, which the pinning test takes neither for locked memory nor for a
    // complete release.
    return -1;
}

// The "r-xp" library mappings of /proc/self/smaps and whether each is locked ("lo" among
// its VmFlags; its Locked kB count only the pages present, which memory pressure may
// leave out).
std::vector<std::pair<std::string, long>> library_text_locks()
{
    std::vector<std::pair<std::string, long>> out;
    std::ifstream f("/proc/self/smaps");
    bool in_text = false;
    for (std::string line; std::getline(f, line);) {
        void *start;
        unsigned size;
        // smaps mixes mapping headers with attribute lines. The classifier answers -1 for
        // attributes, so any other answer marks the start of a new mapping; getline removed the
        // newline, which is put back here.
        const int type = tpsv_pin_shlib_seg_type((line + "\n").c_str(), &start, &size);
        if (type >= 0) {
            in_text = type == 1;
            // -1 stands until the mapping's VmFlags line is read, and the pinning test counts it
            // as not locked.
            if (in_text)
                out.push_back({line, -1});
        } else if (in_text && line.rfind("VmFlags:", 0) == 0) {
            // The added space lets " lo " match even as the last flag on the line.
            out.back().second = (line + " ").find(" lo ") != std::string::npos;
        }
    }
    return out;
}

// The kB of every executable mapping of a file (the program and its libraries).
long file_text_kb()
{
    std::ifstream f("/proc/self/smaps");
    long kb = 0;
    bool text = false;
    for (std::string line; std::getline(f, line);) {
        char perms[5] = "", path[2] = "";
        unsigned long a, b;
        // A header yields at least three fields; an anonymous mapping has no path, so path stays
        // empty and its size isn't counted. Attribute lines yield fewer than three and fall
        // through to the Size test.
        if (sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %1s", &a, &b, perms, path) >= 3)
            text = strcmp(perms, "r-xp") == 0 && path[0] == '/';
        else if (text && line.rfind("Size:", 0) == 0)
            kb += atol(line.c_str() + 5);
    }
    return kb;
}

TEST(Pinning, TextPinningLocksTheProgramAndEveryLibraryTextSegment)
{
    // Limits and memory locks belong to the whole process, so a child takes them with it when it
    // ends.
    const int rc = in_child([] {
        // As much as the limit allows; only real root locks past it.
        rlimit rl;
        if (getrlimit(RLIMIT_MEMLOCK, &rl) == 0 && rl.rlim_cur != rl.rlim_max) {
            rl.rlim_cur = rl.rlim_max;
            setrlimit(RLIMIT_MEMLOCK, &rl);
        }
        // Compares bytes with bytes: 10000 kB of text is 10240000 bytes, which passes a limit of
        // 8388608. An unlocked segment then leads to a skip instead of a failure.
        const bool limited = getrlimit(RLIMIT_MEMLOCK, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
                             static_cast<rlim_t>(file_text_kb()) * 1024 > rl.rlim_cur;
        tpsv_ttab_init();
        tpsv_pin_init();
        const int requests[] = {TPSV_PIN_TEXT, TPSV_PIN_ALL};
        for (int flags : requests) {
            tpsv_pinning(flags);
            if (locked_kb() <= 0)
                return flags == TPSV_PIN_TEXT ? 77 : 13; // refused here / nothing locked
            const auto segments = library_text_locks();
            // With no segments found, the loop below would pass without checking anything.
            if (segments.empty())
                return 10;
            for (const auto &s : segments)
                if (s.second <= 0) {
                    fprintf(stderr, "not locked (%d): %s\n", flags, s.first.c_str());
                    return limited ? 78 : 11;
                }
            // Everything must be released before the next request, so that the locks seen in the
            // second round are its own.
            tpsv_pinning(0);
            if (locked_kb() != 0)
                return 12;
        }
        return 0;
    });
    if (rc == 77)
        GTEST_SKIP() << "memory locks refused (RLIMIT_MEMLOCK without real root)";
    if (rc == 78)
        GTEST_SKIP() << "the program's and libraries' text pass RLIMIT_MEMLOCK (real root locks past it)";
    EXPECT_EQ(rc, 0);
}

TEST(Pinning, KeepWarmRunsEveryFiveSecondsOnTheDaemonTimer)
{
    constexpr int64_t T = 1800000000;
    tpsv_test_clock::set(T);
    Timer timer(10);
    // Must be set before tpsv_pin_init, which puts its first entry on this timer.
    daemon_timer_p = &timer;
    tpsv_pin_init(); // its first keep-warm call only schedules the next
    timeval wait;
    timer.time_until_next_event({T, 0}, &wait);
    EXPECT_EQ(timer.entries(), 1);
    EXPECT_EQ(wait.tv_sec, 5);
    EXPECT_EQ(wait.tv_usec, 0);
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE(round);
        // Just past the due time (an entry is due once the time is later than its own).
        const timeval at = {static_cast<time_t>(T + 5 * round), round};
        tpsv_test_clock::set(at);
        timer.execute_events(at);
        EXPECT_EQ(timer.entries(), 1) << "one entry, scheduled again";
        timer.time_until_next_event(at, &wait);
        EXPECT_EQ(wait.tv_sec, 5);
        EXPECT_EQ(wait.tv_usec, 0);
    }
    // The timer is local to this test, so the global pointer must not outlive it.
    daemon_timer_p = nullptr;
    tpsv_test_clock::use_system();
}

} // namespace
