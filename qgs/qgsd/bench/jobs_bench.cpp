// The delayed-job queue beside std::priority_queue, in one run, with 10, 1000 and 40000
// jobs queued. Two operations, each leaving the queue as long as before:
//   schedule: a new job with a random delay (under 1000 s) goes in, and the earliest
//     job comes out, runs and is deleted (ours: the dispatcher's clock moved to its due
//     time, dispatchOne);
//   reschedule: a queued job (chosen at random) is moved to a new random time (ours:
//     DelayedJob::reschedule, which takes it out where it is and puts it back); the
//     priority queue cannot move an entry, so its side does what moving costs it at the
//     least: one entry in, the top one out.
// Both sides keep heap-allocated jobs, ordered by due time then creation, and run them
// through a virtual call. Trace level 0x61F, the daemon's default (standard output,
// the trace log, goes to /dev/null meanwhile). The sides alternate over the rounds;
// figures are operations per second, min/median/max.
//   grsv_jobs_bench [rounds]   (default 7, at least 5)
#include <stdio.h>
#include <stdlib.h>

#include <queue>
#include <random>
#include <string>
#include <vector>

#include "grsv_bench_quiet.h"

#include <grsv_current_time.h>
#include <grsv_jobs.h>
#include <grsv_trace.h>

namespace {

long ran = 0;
std::vector<unsigned long> delays; // microseconds, under 1000 s
size_t next_delay = 0;

unsigned long delay()
{
    const unsigned long d = delays[next_delay];
    next_delay = (next_delay + 1) % delays.size();
    return d;
}

class BenchJob : public DelayedJob {
public:
    explicit BenchJob(unsigned long us) : DelayedJob("BenchJob", us / 1000000, us % 1000000, 0) {}
    void main() override { ++ran; }
};

// The peer's job: the same due time and creation stamp, run through a virtual call.
struct PeerJob {
    PeerJob(uint64_t due, uint64_t stamp) : due(due), stamp(stamp) {}
    virtual ~PeerJob() = default;
    virtual void main() { ++ran; }
    uint64_t due; // microseconds
    uint64_t stamp;
};
struct Later {
    bool operator()(const PeerJob *a, const PeerJob *b) const
    {
        return a->due != b->due ? a->due > b->due : a->stamp > b->stamp;
    }
};

struct Peer {
    std::priority_queue<PeerJob *, std::vector<PeerJob *>, Later> q;
    uint64_t now = 0, stamp = 0;
    void schedule() { q.push(new PeerJob(now + delay(), stamp++)); }
    void run_earliest()
    {
        PeerJob *j = q.top();
        q.pop();
        now = j->due;
        j->main();
        delete j;
    }
    ~Peer()
    {
        while (!q.empty()) {
            delete q.top();
            q.pop();
        }
    }
};

// Ours, queued jobs remembered so that one can be picked at random.
struct Ours {
    std::vector<BenchJob *> queued;
    std::mt19937 pick{9};
    void schedule() { new BenchJob(delay()); }
    void run_earliest()
    {
        grsv_set_current_time(DelayedJob::lowPriorityQueue().min()->DueTime());
        DelayedJob::dispatchOne();
    }
    void reschedule_one()
    {
        // A job chosen among those queued at the start (they stay queued: only moved).
        queued[pick() % queued.size()]->reschedule(0, delay());
    }
};

void clear_ours()
{
    grsv_set_current_time(TimeClass(4000000000u, 0));
    DelayedJob::dispatchAll();
    grsv_set_current_time(TimeClass(1766900000, 0));
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 7;
    std::mt19937 rng(5);
    delays.resize(1 << 16);
    for (unsigned long &d : delays)
        d = rng() % 1000000000UL;
    DaemonTraceAside aside;
    grsv_set_current_time(TimeClass(1766900000, 0));

    struct Row {
        std::string name;
        zt::bench::Pair pair;
    };
    std::vector<Row> rows;
    for (const int n : {10, 1000, 40000}) {
        // Schedule then run the earliest, the queue staying at n.
        {
            clear_ours();
            Ours ours;
            Peer peer;
            for (int i = 0; i < n; ++i) {
                ours.schedule();
                peer.schedule();
            }
            rows.push_back({"schedule and run, " + std::to_string(n) + " queued",
                            zt::bench::alternate_ops(
                                [&] {
                                    ours.schedule();
                                    ours.run_earliest();
                                },
                                [&] {
                                    peer.schedule();
                                    peer.run_earliest();
                                },
                                rounds)});
        }
        // Move one queued job.
        {
            clear_ours();
            Ours ours;
            Peer peer;
            for (int i = 0; i < n; ++i) {
                ours.queued.push_back(new BenchJob(delay()));
                peer.schedule();
            }
            rows.push_back({"reschedule, " + std::to_string(n) + " queued",
                            zt::bench::alternate_ops([&] { ours.reschedule_one(); },
                                                     [&] {
                                                         peer.schedule();
                                                         peer.run_earliest();
                                                     },
                                                     rounds)});
        }
    }
    clear_ours();
    aside.restore();

    printf("delayed jobs per second; load average before %s\n", aside.load_before.c_str());
    zt::bench::print_header("jobs", "std::priority_queue", rounds);
    for (const Row &r : rows)
        zt::bench::print_row(r.name.c_str(), r.pair, "ops/s");
    zt::bench::print_footer();
    return ran > 0 ? 0 : 1;
}
