// Response command runs per second: runs of "true" through the event response class's
// queue and its four workers (as root, through root's shell with -c, the event's RIRU
// environment given; the audit records only counted, no writer) beside findutils' xargs
// running "sh -c true" four at a time (xargs -P 4 -n 1 sh -c true, one argument a line).
// Both sides start one shell a run and keep four running; each round is batches of 100
// runs for about a second. A second row runs xargs with root's own shell, the one the
// queue's runs start. Alternating rounds (zt_bench.h), min/median/max, the load, and
// the processor time each side spends a run (the process and its children). Run as root
// in the harness:
//   tools/run -- build/default/rm/ER/bench/er_bench [--rounds N] [--seconds S] [--cpus LIST]
// (--cpus: the processors the whole run, children included, may use, as taskset -c takes).
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <zt_bench.h>

#include "ERCommandQ.h"
#include "Event.h"
#include "RIruMessages.h"
#include "RunCommand.h"

namespace {

constexpr int kBatch = 100;

class Texts final : public riru::RIruTexts {
public:
    int convSysToUtf8(const char *text, char **result) override
    {
        *result = strdup(text);
        return 0;
    }
    int convUtf8ToSys(const char *text, char **result) override { return convSysToUtf8(text, result); }
    int getSysMsg(int number, char **text) override
    {
        *text = const_cast<char *>(rmsk::defaultText(riru::catalog(), number));
        return 0;
    }
};

// Counts the completions, the records of a run's end.
class Counter final : public riru::ERAuditSink {
public:
    int makeAuditRecord(zt_structured_data_t *sd) override
    {
        if (sd->elements[2].value.val_uint32 != 7)
            done.fetch_add(1);
        return 0;
    }
    std::atomic<long> done{0};
};

class Queue final : public riru::ERQueueOwner {
public:
    riru::ERCommandQ *getERCommandQ() override { return &queue; }
    riru::ERCommandQ queue;
};

double cpuSeconds()
{
    rusage self{}, children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    auto s = [](const timeval &t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(self.ru_utime) + s(self.ru_stime) + s(children.ru_utime) + s(children.ru_stime);
}

// One batch of runs of one event through the queue; waits for the last.
void ourBatch(Queue &q, Counter &c, Texts &texts)
{
    const zt_resource_handle_t h{};
    const struct timeval now = {time(nullptr), 0};
    zt_value_t v{};
    v.val_int32 = 1;
    auto *event = new riru::Event(&h, "c1", "node1", nullptr, 0, &h, "r", "Class", "QOR.Class", &now, 0, "X > 0",
                                  "X", "X", ZT_INT32, &v, &h, &texts);
    event->setEventResponseName("bench", nullptr);
    const long target = c.done.load() + kBatch;
    event->incCommands(); // the queue's own use while the runs are made
    for (int i = 0; i < kBatch; ++i) {
        auto *run = new riru::RunCommand(&c, event->getEventType(), event->getConditionName(), "true",
                                         event->getEventResponseName(), event->getEventTimestamp(), 0, 0, nullptr,
                                         event, kestiv_base::CCOMMAND_CAPTURE_STDERR, 512);
        event->incCommands();
        q.queue.AddRunCommand(run);
    }
    if (event->decCommands() == 0)
        delete event;
    while (c.done.load() < target)
        usleep(200);
}

// One batch of xargs -P 4 -n 1 SHELL -c true over kBatch lines.
void theirBatch(const char *shell)
{
    int in[2];
    if (pipe(in) != 0)
        abort();
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        close(in[0]);
        close(in[1]);
        execlp("xargs", "xargs", "-P", "4", "-n", "1", shell, "-c", "true", static_cast<char *>(nullptr));
        _exit(127);
    }
    close(in[0]);
    std::string lines;
    for (int i = 0; i < kBatch; ++i)
        lines += std::to_string(i) + "\n";
    if (write(in[1], lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
        abort();
    close(in[1]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "er_bench: xargs ended with %d\n", status);
        exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    double seconds = 1.0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!strcmp(argv[i], "--rounds"))
            rounds = atoi(argv[i + 1]);
        else if (!strcmp(argv[i], "--seconds"))
            seconds = atof(argv[i + 1]);
        else if (!strcmp(argv[i], "--cpus")) {
            cpu_set_t set;
            CPU_ZERO(&set);
            std::string list = argv[i + 1];
            for (size_t at = 0; at < list.size();) {
                const size_t comma = list.find(',', at);
                const std::string part = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
                const size_t dash = part.find('-');
                const int lo = atoi(part.c_str()), hi = dash == std::string::npos ? lo : atoi(part.c_str() + dash + 1);
                for (int c = lo; c <= hi; ++c)
                    CPU_SET(c, &set);
                at = comma == std::string::npos ? list.size() : comma + 1;
            }
            if (sched_setaffinity(0, sizeof set, &set) != 0) {
                perror("er_bench: sched_setaffinity");
                return 2;
            }
        } else {
            fprintf(stderr, "usage: er_bench [--rounds N] [--seconds S] [--cpus LIST]\n");
            return 2;
        }
    }
    if (geteuid() != 0) {
        fprintf(stderr, "er_bench: runs the commands as root: run it as root in the harness (tools/run -- ...)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    Texts texts;
    Counter counter;
    Queue q;
    riru::ERThread workers[4];
    for (riru::ERThread &w : workers)
        w.start(static_cast<riru::ERQueueOwner *>(&q));

    double cpu[2] = {0, 0};
    long runs[2] = {0, 0};
    auto measure = [&](int side, double s) {
        const double c0 = cpuSeconds();
        long n = 0;
        const double took = zt::bench::seconds([&] {
            const auto start = std::chrono::steady_clock::now();
            do {
                if (side == 0)
                    ourBatch(q, counter, texts);
                else
                    theirBatch("sh");
                n += kBatch;
            } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < s);
        });
        cpu[side] += cpuSeconds() - c0;
        runs[side] += n;
        return n / took;
    };
    zt::bench::print_header("queue+4 workers", "xargs -P 4", rounds);
    const zt::bench::Pair p = zt::bench::alternate(measure, rounds, seconds);
    zt::bench::print_row("runs of true per second", p, "runs/s");
    printf("%-32s %28.3f %28.3f  ms of processor a run (process and children)\n", "processor",
           1000 * cpu[0] / runs[0], 1000 * cpu[1] / runs[1]);
    printf("aim: the queue's median no worse than xargs's: %s\n", p.ours.median >= p.theirs.median ? "met" : "not met");
    // The same work through root's own shell, which the queue's runs use (its start costs
    // more than dash's): the share of the gap that is the shell's.
    const passwd *root = getpwnam("root");
    const std::string shell = root && root->pw_shell && *root->pw_shell ? root->pw_shell : "/bin/sh";
    const zt::bench::Pair same = zt::bench::alternate(
        [&](int side, double s) {
            if (side == 0)
                return measure(0, s);
            long n = 0;
            const double took = zt::bench::seconds([&] {
                const auto start = std::chrono::steady_clock::now();
                do {
                    theirBatch(shell.c_str());
                    n += kBatch;
                } while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < s);
            });
            return n / took;
        },
        rounds, seconds);
    zt::bench::print_row(("beside xargs -P 4 " + shell).c_str(), same, "runs/s");
    zt::bench::print_footer();
    for (riru::ERThread &w : workers)
        w.syncStop();
    return 0;
}
