// java_bench: the Java bindings beside the same work in C over libmonclient (the floor:
// what librezazid adds to it is the bindings' cost) and in Perl over ZT::MC. On a
// harnessed node under tools/run's master, resmond with testrm (R1, R2):
//   query: one synchronous query of R1's Name a call, the answer built and freed: Java's
//     McApi.JNIqueryPHandle (a McQueryRsp; one JVM for every round, warmed up first),
//     C's mc_query_p_handle_bp_1 and mc_free_response_1 (perl_bench's floor
//     perl_bench_c, a process a round), Perl's ZT::MC::query_p_handle_bp, its value read,
//     and free_response (perl_bench's perl_bench_loop.pl, a process a round); calls per
//     second, each side one session of its own, one call after the other, timed by the
//     side itself;
//   events: N registrations by handle of one resource, "Status > 0", its Status set K times
//     over testrm's control socket: K x N events, timed from the first line sent to the
//     last event taken; Java's through one thread in JNIdispatch (ASSIGN), notifyConsumer
//     and JNIcreateMcEvent (a McEvent) in a JVM of its own, C's through one thread in
//     mc_dispatch_1 (ASSIGN) of this program, whose callback reads the event and frees
//     it. Java's registrations are on R2, C's on R1, so that neither side's events queue
//     while the other's round runs.
// Each round measures every side once, in turn (the first side rotating); min, median
// and max of the rounds, the processor time each side's process spends an operation
// (its reader and dispatcher threads, and for Java the JVM's own), and the load.
//   tools/run -- build/default/jni/bench/java_bench [--rounds N] [--seconds S]
//       [--registrations N] [--changes K]
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <mc_api.h>
#include <zt_bench.h>
#include <zt_harness.h>

#include "mc_resmond_side.h"

namespace {

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

std::string words(const zt_resource_handle_t &h)
{
    char b[64];
    snprintf(b, sizeof b, "%x:%x:%x:%x:%x", h.header, h.id.id1, h.id.id2, h.id.id3, h.id.id4);
    return b;
}

// A program on the other end of two pipes: lines to its standard input, lines from its
// standard output.
class Child {
public:
    explicit Child(const std::vector<std::string> &argv)
    {
        int in[2], out[2];
        // Close-on-exec: a later child must not hold this one's ends (its standard input would
        // never end).
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char *> v;
            for (const std::string &a : argv)
                v.push_back(const_cast<char *>(a.c_str()));
            v.push_back(nullptr);
            execv(v[0], v.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to_ = fdopen(in[1], "w");
        from_ = fdopen(out[0], "r");
    }
    ~Child()
    {
        if (to_ != nullptr)
            fclose(to_);
        if (from_ != nullptr)
            fclose(from_);
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
    }
    bool ok() const { return pid_ > 0 && to_ != nullptr && from_ != nullptr; }
    void send(const std::string &line)
    {
        fprintf(to_, "%s\n", line.c_str());
        fflush(to_);
    }
    // The next line that starts with `word` (others, the JVM's warnings, are shown).
    std::string expect(const char *word)
    {
        char b[4096];
        while (fgets(b, sizeof b, from_) != nullptr) {
            std::string l(b);
            if (!l.empty() && l.back() == '\n')
                l.pop_back();
            if (l.compare(0, strlen(word), word) == 0)
                return l;
            fprintf(stderr, "java_bench: the Java side says: %s\n", l.c_str());
        }
        return "";
    }

private:
    pid_t pid_ = -1;
    FILE *to_ = nullptr, *from_ = nullptr;
};

// The C side's events: counted by the callback, waited for without spinning.
struct Counter {
    std::mutex mu;
    std::condition_variable cv;
    long n = 0, target = -1;
};
Counter c_events;

void on_event(mc_sess_hndl_t, mc_event_2_t *e, void *)
{
    const bool seen = e->mc_attr_count > 0 && e->mc_attrs != nullptr; // read, as the Java side reads it
    mc_free_response_1(e);
    std::lock_guard<std::mutex> g(c_events.mu);
    c_events.n += seen;
    if (c_events.n == c_events.target)
        c_events.cv.notify_all();
}

// What a command prints.
std::string output_of(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    char b[4096];
    for (size_t n; p != nullptr && (n = fread(b, 1, sizeof b, p)) > 0;)
        out.append(b, n);
    if (p == nullptr || pclose(p) != 0)
        return "";
    return out;
}

struct Figure {
    std::vector<double> rate, cpu; // per second; processor µs an operation
};

void row(const char *name, const Figure &f, const char *unit)
{
    const zt::bench::Stats r = zt::bench::stats(f.rate), c = zt::bench::stats(f.cpu);
    printf("  %-44s %10.0f %10.0f %10.0f %s   cpu %.1f µs/op\n", name, r.min, r.median, r.max, unit, c.median);
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5, registrations = 100, changes = 200;
    double seconds = 1.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--rounds")
            rounds = atoi(argv[i + 1]);
        else if (a == "--seconds")
            seconds = atof(argv[i + 1]);
        else if (a == "--registrations")
            registrations = atoi(argv[i + 1]);
        else if (a == "--changes")
            changes = atoi(argv[i + 1]);
        else {
            fprintf(stderr, "usage: java_bench [--rounds N] [--seconds S] [--registrations N] [--changes K]\n");
            return 2;
        }
    }
    zt::require_harness("the node's /var/zt and its service controller master");
    if (geteuid() != 0 || !mcbench::master_runs()) {
        fprintf(stderr, "java_bench: run it as root under tools/run's master (tools/run -- java_bench)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    zt_resource_handle_t r1{}, r2{};
    if (!mcbench::start_resmond_with_testrm(&r1))
        return 1;
    mcbench::TestrmControl ctl;
    if (!ctl.ok() || !ctl.lines({"define R2 7", "set R1 Status 0", "set R2 Status 0"})) {
        fprintf(stderr, "java_bench: testrm's control socket refused R2\n");
        return 1;
    }
    mc_sess_hndl_t s = 0;
    if (mc_start_session_2(nullptr, 0, 0, &s) != 0)
        return 1;
    {
        mc_enumerate_rsp_t *e = nullptr;
        zt_uint32_t n = 0;
        char cls[] = "TestClass";
        if (mc_enumerate_resources_bp_1(s, &e, &n, cls, nullptr) != 0)
            return 1;
        for (zt_uint32_t i = 0; i < n; ++i)
            for (zt_uint32_t k = 0; k < e[i].mc_rsrc_handle_count; ++k)
                if (memcmp(&e[i].mc_rsrc_handles[k], &r1, sizeof r1) != 0)
                    r2 = e[i].mc_rsrc_handles[k];
        mc_free_response_1(e);
    }

    // The C side's registrations on R1 and its dispatcher.
    for (int i = 0; i < registrations; ++i) {
        mc_reg_rsp_t *r = nullptr;
        char expr[] = "Status > 0", name[] = "Name";
        char *names[] = {name};
        if (mc_reg_event_handle_bp_2(s, &r, 0, r1, names, 1, expr, nullptr, on_event, nullptr) != 0 ||
            r->mc_error.mc_errnum != 0) {
            fprintf(stderr, "java_bench: a registration was refused\n");
            return 1;
        }
        mc_free_response_1(r);
    }
    std::thread dispatcher([s] { mc_dispatch_1(s, MC_DISPATCH_OPTS_ASSIGN); });

    // The Java sides: a JVM for the queries (a session without registrations) and one for
    // the events.
    auto jvm = [](const zt_resource_handle_t &h, int regs) {
        return std::vector<std::string>{"/usr/lib/jvm/default-java/bin/java",
                                        "-Djava.library.path=/usr/lib",
                                        "-cp",
                                        "/usr/lib/zt-test/java/dizjava.jar:/usr/lib/zt-test/java/zt_javabench.jar",
                                        "JavaBench",
                                        words(h),
                                        std::to_string(regs)};
    };
    auto java_ptr = std::make_unique<Child>(jvm(r1, 0)),
         java_events_ptr = std::make_unique<Child>(jvm(r2, registrations));
    Child &java = *java_ptr, &java_events = *java_events_ptr;
    if (!java.ok() || java.expect("ready").empty() || !java_events.ok() || java_events.expect("ready").empty()) {
        fprintf(stderr, "java_bench: the Java side did not start\n");
        return 1;
    }
    char c_handle[128];
    snprintf(c_handle, sizeof c_handle, "%u %u %u %u %u", r1.header, r1.id.id1, r1.id.id2, r1.id.id3, r1.id.id4);

    // The Perl side: the handle in the module's form, then one process a round.
    const std::string perl_loop = std::string("/usr/bin/perl ") + ZT_SOURCE_DIR + "/perl/bench/perl_bench_loop.pl";
    std::string perl_handle = output_of(perl_loop + " handle R1 2>/dev/null");
    while (!perl_handle.empty() && perl_handle.back() == '\n')
        perl_handle.pop_back();
    if (perl_handle.empty())
        fprintf(stderr, "java_bench: no Perl side (ZT::MC is not installed on the node)\n");

    int status = 0;
    // Sets the resource's Status `changes` times, then waits for `events` more events.
    auto changes_of = [&](const char *rsrc) {
        std::vector<std::string> lines;
        for (int i = 0; i < changes; ++i)
            lines.push_back(std::string("set ") + rsrc + " Status " + std::to_string(++status));
        return lines;
    };
    const long per_round = long(changes) * registrations;
    Figure jq, cq, pq, je, ce;
    const std::string load_before = zt::bench::load_average();
    bool good = true;
    for (int r = 0; good && r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int side = (r + k) % 3;
            if (side == 2) { // Perl
                if (perl_handle.empty())
                    continue;
                long calls = 0;
                double took = 0, cpu = 0;
                const std::string out = output_of(perl_loop + " mc " + std::to_string(seconds) + " R1 " + perl_handle);
                good &= sscanf(out.c_str(), "calls=%ld seconds=%lf cpu=%lf", &calls, &took, &cpu) == 3 && calls > 0;
                pq.rate.push_back(took > 0 ? double(calls) / took : 0);
                pq.cpu.push_back(calls > 0 ? cpu * 1e6 / double(calls) : 0);
            } else if (side == 0) { // Java
                java.send("query " + std::to_string(seconds));
                double rate = 0, ns = 0;
                good &= sscanf(java.expect("query").c_str(), "query %lf %lf", &rate, &ns) == 2;
                jq.rate.push_back(rate);
                jq.cpu.push_back(ns / 1000);
                java_events.send("events " + std::to_string(per_round));
                good &= !java_events.expect("armed").empty();
                const std::vector<std::string> lines = changes_of("R2");
                const double took = zt::bench::seconds([&] {
                    good &= ctl.lines(lines);
                    const std::string got = java_events.expect("events");
                    if (sscanf(got.c_str(), "events %lf", &ns) != 1) {
                        fprintf(stderr, "java_bench: the Java side's events: %s\n", got.c_str());
                        good = false;
                    }
                });
                je.rate.push_back(double(per_round) / took);
                je.cpu.push_back(ns / 1000);
            } else { // C
                long calls = 0;
                double took = 0, cpu = 0;
                const std::string out =
                    output_of("/usr/lib/zt-test/perl_bench_c " + std::to_string(seconds) + " R1 " + c_handle);
                good &= sscanf(out.c_str(), "calls=%ld seconds=%lf cpu=%lf", &calls, &took, &cpu) == 3 && calls > 0;
                cq.rate.push_back(took > 0 ? double(calls) / took : 0);
                cq.cpu.push_back(calls > 0 ? cpu * 1e6 / double(calls) : 0);
                const std::vector<std::string> lines = changes_of("R1");
                double cpu1 = 0;
                const double events_took = zt::bench::seconds([&] {
                    std::unique_lock<std::mutex> g(c_events.mu);
                    c_events.target = c_events.n + per_round;
                    g.unlock();
                    cpu1 = cpu_seconds();
                    good &= ctl.lines(lines);
                    g.lock();
                    if (!c_events.cv.wait_for(g, std::chrono::seconds(120),
                                              [] { return c_events.n >= c_events.target; })) {
                        fprintf(stderr, "java_bench: the C side's events: %ld of %ld in 120 s\n",
                                c_events.n - (c_events.target - per_round), per_round);
                        good = false;
                    }
                });
                ce.rate.push_back(double(per_round) / events_took);
                ce.cpu.push_back((cpu_seconds() - cpu1) * 1e6 / double(per_round));
            }
        }
    }
    if (!good) {
        fprintf(stderr, "java_bench: a round failed\n");
        return 1;
    }
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    sched_getaffinity(0, sizeof cpus, &cpus);
    printf("java_bench: %d alternating rounds; load average %s before, %s after; on %d of %ld processors\n", rounds,
           load_before.c_str(), zt::bench::load_average().c_str(), CPU_COUNT(&cpus), sysconf(_SC_NPROCESSORS_ONLN));
    printf("  %-44s %10s %10s %10s\n", "", "min", "median", "max");
    printf("query of one attribute a call, %.1f s a round, each side its own session:\n", seconds);
    row("Java JNIqueryPHandle (McQueryRsp)", jq, "calls/s");
    row("C mc_query_p_handle_bp_1 (the floor, perl_bench_c)", cq, "calls/s");
    if (perl_handle.empty())
        printf("  Perl ZT::MC::query_p_handle_bp: not measured (ZT::MC is not installed on the node)\n");
    else
        row("Perl ZT::MC::query_p_handle_bp", pq, "calls/s");
    printf("  Java / C, medians: %.2f (aim: within 2 times of C, at least 0.50)\n",
           zt::bench::stats(jq.rate).median / zt::bench::stats(cq.rate).median);
    printf("events, %d registrations by handle, %d changes a round (%ld events):\n", registrations, changes, per_round);
    row("Java JNIdispatch + notifyConsumer + JNIcreateMcEvent", je, "events/s");
    row("C mc_dispatch_1 + callback (the floor)", ce, "events/s");
    printf("  Java / C, medians: %.2f (aim: within 2 times of C, at least 0.50)\n",
           zt::bench::stats(je.rate).median / zt::bench::stats(ce.rate).median);
    fflush(stdout);
    java_ptr.reset(); // the JVMs end their sessions and exit before the daemon stops
    java_events_ptr.reset();
    mc_end_session_1(s);
    dispatcher.join();
    mcbench::stop_resmond();
    return 0;
}
