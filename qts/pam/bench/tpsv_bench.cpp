// What the daemon's core runtime costs beside its peers, in one run: a log line from the
// main thread through the log thread beside fprintf of the same line to a buffered file
// (both hand the bytes to someone else: stdio's buffer, the log thread's ring), once with
// the time stamp as fixed text and once read and formatted per line as the log does; the timer
// queue beside std::priority_queue (schedule then run in due order, same entries), and
// the hash table beside std::unordered_map (insert, look up, delete the same keys). The
// sides alternate over the rounds; each figure is min/median/max of operations/s.
//   tpsv_bench [rounds]   (default 7; the logs go to a fresh directory under /tmp)
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_threads.h>
#include <tpsv_timer.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

FILE *out = stdout; // the terminal: the service log takes standard output over

double seconds(const std::function<void()> &f)
{
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Figures {
    std::vector<double> v;
    void add(double ops, double secs) { v.push_back(ops / secs); }
    std::string text()
    {
        std::sort(v.begin(), v.end());
        char b[128];
        snprintf(b, sizeof b, "%10.0f %10.0f %10.0f", v.front(), v[v.size() / 2], v.back());
        return b;
    }
};

void row(const char *what, Figures &ours, const char *peer, Figures &theirs)
{
    std::sort(ours.v.begin(), ours.v.end());
    std::sort(theirs.v.begin(), theirs.v.end());
    const double ratio = ours.v[ours.v.size() / 2] / theirs.v[theirs.v.size() / 2];
    const std::string a = ours.text(), b = theirs.text();
    fprintf(out, "%-28s %s\n%-28s %s   (ours/peer median %.2f)\n", what, a.c_str(), peer, b.c_str(), ratio);
}

constexpr int kLines = 900; // a batch the log thread's ring holds, then drained
constexpr int kTimers = 20000;
constexpr int kKeys = 20000;

void log_round(Figures &f)
{
    double t = 0;
    for (int batch = 0; batch < 20; ++batch) {
        t += seconds([] {
            for (int i = 0; i < kLines; ++i)
                ccst_printf("bench", "line %d of a benchmark batch, about sixty characters\n", i);
        });
        flush_private_log_queue();
        while (!log_msg_shared_queue_ptr->is_empty() || !main_thread_private_log_queue_ptr->is_empty()) {
            flush_private_log_queue();
            usleep(200);
        }
    }
    f.add(20.0 * kLines, t);
}

void fprintf_round(Figures &f, FILE *file)
{
    double t = 0;
    for (int batch = 0; batch < 20; ++batch)
        t += seconds([&] {
            for (int i = 0; i < kLines; ++i)
                fprintf(file, "12/27 07:30:50: - (0) - bench()                 line %d of a benchmark batch, about sixty characters\n", i);
        });
    fflush(file);
    f.add(20.0 * kLines, t);
}

void fprintf_stamped_round(Figures &f, FILE *file)
{
    double t = 0;
    for (int batch = 0; batch < 20; ++batch)
        t += seconds([&] {
            for (int i = 0; i < kLines; ++i) {
                timeval now;
                gettimeofday(&now, nullptr);
                tm lt;
                localtime_r(&now.tv_sec, &lt);
                fprintf(file, "%02d/%02d %02d:%02d:%02d: - (%d) - %s()         line %d of a benchmark batch, about sixty characters\n",
                        lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, 0, "bench", i);
            }
        });
    fflush(file);
    f.add(20.0 * kLines, t);
}

std::vector<long> due_times()
{
    std::mt19937 rng(5);
    std::vector<long> v(kTimers);
    for (long &x : v)
        x = static_cast<long>(rng() % 100000000);
    return v;
}

long ran = 0;
void tick(void *)
{
    ++ran;
}

void timer_round(Figures &f, const std::vector<long> &due)
{
    Timer t(10);
    f.add(2.0 * kTimers, seconds([&] {
        for (long d : due)
            t.schedule(tick, nullptr, timeval{d / 1000000, d % 1000000});
        t.execute_events(timeval{1000, 0});
    }));
}

struct Entry {
    timeval at;
    uint32_t id;
    void (*fn)(void *);
    void *param;
    bool operator<(const Entry &o) const
    {
        return o.at.tv_sec < at.tv_sec || (o.at.tv_sec == at.tv_sec && o.at.tv_usec < at.tv_usec);
    }
};

void pq_round(Figures &f, const std::vector<long> &due)
{
    std::priority_queue<Entry> q;
    f.add(2.0 * kTimers, seconds([&] {
        uint32_t id = 0;
        for (long d : due)
            q.push({timeval{d / 1000000, d % 1000000}, ++id, tick, nullptr});
        while (!q.empty()) {
            Entry e = q.top();
            q.pop();
            e.fn(e.param);
        }
    }));
}

std::vector<uint32_t> keys()
{
    std::mt19937 rng(11);
    std::vector<uint32_t> v(kKeys);
    for (uint32_t &k : v)
        k = rng(); // addresses look random to a modulus
    return v;
}

void hash_round(Figures &f, const std::vector<uint32_t> &ks)
{
    // Sized as the daemon sizes its tables: prime(2 x entries) buckets.
    H_table_str *t = Hash_init("bench", prime(2 * kKeys));
    long found = 0;
    f.add(3.0 * kKeys, seconds([&] {
        for (uint32_t k : ks)
            Hash_insert(k, t, &found);
        for (uint32_t k : ks)
            found += Hash_search(k, t) != nullptr;
        for (uint32_t k : ks)
            Hash_delete(k, t);
    }));
    Hash_free(t);
}

void map_round(Figures &f, const std::vector<uint32_t> &ks)
{
    std::unordered_map<uint32_t, void *> m;
    m.reserve(2 * kKeys);
    long found = 0;
    f.add(3.0 * kKeys, seconds([&] {
        for (uint32_t k : ks)
            m[k] = &found;
        for (uint32_t k : ks)
            found += m.find(k) != m.end();
        for (uint32_t k : ks)
            m.erase(k);
    }));
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 7;
    out = fdopen(dup(STDOUT_FILENO), "w");
    char dir[] = "/tmp/tpsv_bench.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 1;
    setenv("HB_LOGDIR", dir, 1);
    log_open("tpsv", 0, "", "C");
    max_log_length = 1 << 30; // no wraps: the figure is the line's own cost
    log_thread_init();
    const std::string peer_path = std::string(dir) + "/fprintf.out";
    FILE *peer = fopen(peer_path.c_str(), "w");

    const auto due = due_times();
    const auto ks = keys();
    Figures log_f, fpr_f, fps_f, tim_f, pq_f, hash_f, map_f;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which side goes first.
        if (r % 2 == 0) {
            log_round(log_f), fprintf_round(fpr_f, peer), fprintf_stamped_round(fps_f, peer);
            timer_round(tim_f, due), pq_round(pq_f, due);
            hash_round(hash_f, ks), map_round(map_f, ks);
        } else {
            fprintf_stamped_round(fps_f, peer), fprintf_round(fpr_f, peer), log_round(log_f);
            pq_round(pq_f, due), timer_round(tim_f, due);
            map_round(map_f, ks), hash_round(hash_f, ks);
        }
    }
    const int lost = servtotal_lines_lost.load() + servlines_lost.load();
    log_thread_terminate();
    fclose(peer);

    double load[3] = {};
    getloadavg(load, 3);
    fprintf(out, "tpsv_bench: %d rounds, operations per second (min median max); load average %.2f %.2f %.2f\n",
            rounds, load[0], load[1], load[2]);
    Figures log_copy = log_f;
    row("log line, main thread", log_f, "fprintf to a buffered file", fpr_f);
    row("log line, main thread", log_copy, "fprintf, stamp per line", fps_f);
    fprintf(out, "  (%d log lines lost)\n", lost);
    row("Timer schedule+run", tim_f, "std::priority_queue", pq_f);
    row("Hash insert/search/delete", hash_f, "std::unordered_map", map_f);
    for (const char *f : {"fprintf.out"})
        unlink((std::string(dir) + "/" + f).c_str());
    const std::string clean = std::string("rm -rf ") + dir;
    if (system(clean.c_str()) != 0)
        return 1;
    return 0;
}
