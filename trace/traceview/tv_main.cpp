// traceview: prints the records of one or more trace files, merged by time, optionally
// following them as they grow. One reading thread per file fills that file's queue; the
// main thread repeatedly prints the oldest queued record of all files, but only once
// every file that is still reading has something queued, so the merge does not depend
// on how fast each thread runs.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <new>

#include "../tr_clutil.h"
#include "tv.h"

namespace tv {

ReportFile *current_reading_file();

namespace {

volatile sig_atomic_t g_stop_signal = 0;
struct sigaction g_fault_saved[32];
const int kFaultSignals[] = {SIGILL, SIGBUS, SIGFPE, SIGSEGV};
// Signals that end the command with the normal clean-up. Terminate and hang-up are among
// them so that a killed traceview does not leave the writer waiting on its claim.
const int kStopSignals[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGTERM, SIGHUP};

bool is_fault(int sig)
{
    for (int s : kFaultSignals)
        if (s == sig)
            return true;
    return false;
}

void on_signal(int sig, siginfo_t *info, void *)
{
    if (!is_fault(sig)) {
        g_stop_signal = sig;
        return;
    }
    // A trace file cut short under us: its lost pages read as zeros from now on, which
    // the reader reports as a damaged file.
    if (sig == SIGBUS && info && survive_truncation(info->si_addr))
        return;
    Anchor &a = anchor();
    if (pthread_equal(pthread_self(), a.main_thread)) {
        // Leave the files as a detached reader would, then let the fault take its course.
        fault_detach();
        sigaction(sig, &g_fault_saved[sig], nullptr);
        return;
    }
    if (ReportFile *f = current_reading_file())
        f->done.store(true);
    pthread_kill(a.main_thread, sig);
    struct timespec ts = {0, 10 * 1000000L};
    nanosleep(&ts, nullptr); // the main thread restores the action; then the fault repeats
}

bool install_signals()
{
    sigset_t all, old;
    sigfillset(&all);
    sigdelset(&all, SIGABRT);
    sigdelset(&all, SIGTRAP);
    if (pthread_sigmask(SIG_BLOCK, &all, &old) != 0)
        return false;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_signal;
    sa.sa_flags = SA_SIGINFO;
    sigfillset(&sa.sa_mask);
    sigdelset(&sa.sa_mask, SIGABRT);
    sigdelset(&sa.sa_mask, SIGTRAP);
    for (int s : kFaultSignals)
        if (sigaction(s, &sa, &g_fault_saved[s]) != 0)
            return false;
    for (int s : kStopSignals)
        if (sigaction(s, &sa, nullptr) != 0)
            return false;
    sigset_t none;
    sigemptyset(&none);
    return pthread_sigmask(SIG_SETMASK, &none, nullptr) == 0;
}

void usage()
{
    anchor().out.text(msg(1), std::strlen(msg(1)));
}

bool parse_number(const char *&p, uint32_t *out)
{
    if (!(*p >= '0' && *p <= '9'))
        return false;
    uint64_t v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
        if (v > 0xFFFFFFFFull)
            return false;
    }
    *out = static_cast<uint32_t>(v);
    return true;
}

// The -s value; 0, or the number of the message that rejects it.
int parse_start(const char *value, StartRule *rule)
{
    const char *p = value;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p == '\0') {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        rule->mode = Start::AtTime;
        rule->time = {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_nsec)};
        return 0;
    }
    if (*p == '+' || *p == '-') {
        const bool plus = *p++ == '+';
        uint32_t n;
        if (!parse_number(p, &n) || (*p != 'r' && *p != 's') || p[1] != '\0')
            return 52;
        rule->count = n;
        rule->mode = *p == 'r' ? (plus ? Start::FromCount : Start::BeforeNewestCount)
                               : (plus ? Start::AfterOldest : Start::BeforeNewestTime);
        return 0;
    }
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const char *rest = strptime(p, "%Ex", &tm);
    if (rest) {
        rest = strptime(rest, " %EX", &tm);
    } else {
        time_t now = time(nullptr);
        localtime_r(&now, &tm);
        rest = strptime(p, "%EX", &tm);
    }
    if (!rest)
        return 53;
    uint32_t nsec = 0;
    if (*rest == '.') {
        ++rest;
        int digits = 0;
        for (; *rest >= '0' && *rest <= '9'; ++rest, ++digits)
            if (digits < 9)
                nsec = nsec * 10 + static_cast<unsigned>(*rest - '0');
        if (digits == 0)
            return 53;
        for (; digits < 9; ++digits)
            nsec *= 10;
    }
    if (*rest != '\0')
        return 53;
    tm.tm_isdst = -1;
    time_t t = mktime(&tm);
    if (t == static_cast<time_t>(-1))
        return 53;
    rule->mode = Start::AtTime;
    rule->time = {static_cast<uint32_t>(t), nsec};
    return 0;
}

bool parse_fields(const char *value, std::string *fields)
{
    fields->clear();
    for (const char *p = value; *p; ++p) {
        if (!std::strchr("dtic", *p))
            return false;
        if (fields->find(*p) == std::string::npos)
            *fields += *p;
    }
    return true;
}

void clean_up()
{
    Anchor &a = anchor();
    a.out.flush();
    for (auto &f : a.files)
        close_report_file(*f);
    a.files.clear();
}

// Prints the oldest queued record of all files once every file still reading has
// something queued; false when nothing could be printed now.
bool print_oldest()
{
    Anchor &a = anchor();
    ReportFile *pick = nullptr;
    Time best;
    bool waiting = false;
    for (auto &fp : a.files) {
        ReportFile &f = *fp;
        const bool finished = f.done.load(std::memory_order_acquire);
        const bool idle = f.idle.load();
        std::lock_guard<std::mutex> g(f.queue_lock);
        if (f.queue.empty()) {
            if (!finished && !idle)
                waiting = true;
            continue;
        }
        Time t = record_time(f.queue.front().data(), f.basis);
        // Earliest first; on equal times the file named later wins.
        if (!pick || !(best < t)) {
            pick = &f;
            best = t;
        }
    }
    if (!pick || waiting)
        return false;
    Record r;
    {
        std::lock_guard<std::mutex> g(pick->queue_lock);
        r = std::move(pick->queue.front());
        pick->queue.pop_front();
    }
    {
        auto held = a.out.hold(); // a reading thread's message waits for the record
        format_record(*pick, r);
    }
    std::lock_guard<std::mutex> g(pick->queue_lock);
    pick->queued_bytes -= std::min(pick->queued_bytes, r.size() + 12);
    if (pick->overflow && pick->queued_bytes <= std::min<size_t>(399999, pick->queue_budget / 2))
        pick->overflow = false;
    return true;
}

bool all_finished()
{
    for (auto &f : anchor().files)
        if (!f->done.load(std::memory_order_acquire))
            return false;
    for (auto &f : anchor().files) {
        std::lock_guard<std::mutex> g(f->queue_lock);
        if (!f->queue.empty())
            return false;
    }
    return true;
}

void merge()
{
    Anchor &a = anchor();
    while (!g_stop_signal) {
        if (print_oldest())
            continue;
        if (!a.follow && all_finished())
            return;
        a.out.flush();
        std::unique_lock<std::mutex> lk(a.wake_lock);
        a.wake.wait_for(lk, std::chrono::milliseconds(100));
    }
}

} // namespace

} // namespace tv

using namespace tv;

int main(int argc, char **argv)
{
    setlocale(LC_ALL, "");
    Anchor &a = anchor();
    a.program = argv[0];
    a.main_thread = pthread_self();
    std::string tpath;
    bool have_tpath = false, start_given = false;
    // A usage request ends the command: -h with status 0, any error with status 1 (as
    // "--help", which the command takes for an unknown option without the scanner's
    // complaint).
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            usage();
            a.out.flush();
            return 1;
        }
    int opt;
    opterr = 1;
    while ((opt = getopt(argc, argv, "hft:bro:s:")) != -1) {
        switch (opt) {
        case 'f':
            a.follow = true;
            break;
        case 'b':
            a.brief = true;
            break;
        case 'r':
            a.raw = true;
            break;
        case 't':
            tpath = optarg;
            have_tpath = true;
            break;
        case 'o':
            if (!parse_fields(optarg, &a.fields)) {
                usage();
                a.out.flush();
                return 1;
            }
            break;
        case 's':
            if (int m = parse_start(optarg, &a.start); m != 0) {
                msg_err(m, a.program.c_str());
                usage();
                a.out.flush();
                return 1;
            }
            start_given = true;
            break;
        default: // -h and unknown options
            usage();
            a.out.flush();
            return opt == 'h' ? 0 : 1;
        }
    }
    if (optind >= argc) {
        usage();
        a.out.flush();
        return 1;
    }
    if (a.follow && !start_given)
        a.start = {Start::BeforeNewestCount, 0, {}};
    a.templates.raw = a.raw;
    const char *env_path = getenv("ZT_TR_TEMPLATE_PATH");
    if (have_tpath)
        a.templates.path = tpath + ":" + a.templates.path;
    else if (env_path)
        a.templates.path = std::string(env_path) + ":" + a.templates.path;

    bool accessible = true;
    for (int i = optind; i < argc; ++i)
        if (access(argv[i], R_OK) != 0) {
            msg_sys(2, errno, a.program.c_str(), argv[i]);
            accessible = false;
        }
    if (!accessible)
        return 1;

    if (!install_signals()) {
        msg_sys(49, errno, a.program.c_str());
        return 1;
    }
    try {
        for (int i = optind; i < argc && !g_stop_signal; ++i) {
            std::unique_ptr<ReportFile> f = open_report_file(argv[i], i - optind);
            if (!f) {
                clean_up();
                return 1;
            }
            a.files.push_back(std::move(f));
        }
        merge();
    } catch (const std::bad_alloc &) {
        msg_sys(4, ENOMEM, a.program.c_str());
        clean_up();
        return 1;
    }
    clean_up();
    return 0;
}
