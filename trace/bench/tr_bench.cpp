// What one trace record costs, from 1 and from 8 threads, beside its peers in the same
// run: the binary record beside fwrite of the same 44 bytes to a buffered file, and the
// formatted record beside snprintf of the same text, fprintf of it to a buffered file,
// fprintf followed by fflush (a trace record survives a crash of the process; a line
// still in stdio's buffer does not) and syslog. Each case runs three times and the best
// run is shown, which keeps the figures steady on a busy machine; a summary at the end
// sets the figures that matter side by side, the formatted record's own cost also
// measured in batches that alternate with snprintf's. Run it inside the test-host harness: there it puts its own
// listener on the private /dev/log, so syslog is measured end to end without writing to
// the host's log (outside the harness the syslog cases are skipped).
#include <benchmark/benchmark.h>
#include <tr_trace.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>

namespace {

tr_detail_level_t g_level;
tr_category_description_t g_category = {0, const_cast<char *>("bench"), 1, 1};
FILE *g_file = nullptr;
std::string g_dir;

// A datagram listener on /dev/log that drains what syslog sends.
class LogSink {
  public:
    bool start()
    {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "/dev/log");
        unlink(addr.sun_path);
        if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
            return false;
        drain_ = std::thread([this] {
            char buf[2048];
            while (recv(fd_, buf, sizeof buf, 0) >= 0 && !stop_) {
            }
        });
        return true;
    }
    ~LogSink()
    {
        if (drain_.joinable()) {
            stop_ = true;
            shutdown(fd_, SHUT_RDWR);
            syslog(LOG_DEBUG, "stop");
            drain_.detach();
        }
    }

  private:
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::thread drain_;
};

bool g_syslog = false;

// The binary record: two 32-bit values, 44 bytes in the file.
void TraceRecord(benchmark::State &state)
{
    uint32_t i = 0;
    for (auto _ : state) {
        if (g_level)
            tr_record_int32_2_1("BNCH", 1, static_cast<int32_t>(i), static_cast<int32_t>(state.thread_index()));
        ++i;
    }
    state.SetItemsProcessed(state.iterations());
}

// The same 44 bytes (a record head, the count and the two values) through stdio.
void Fwrite(benchmark::State &state)
{
    unsigned char record[44] = {44, 0, 0, 0, 12, 0};
    std::memcpy(record + 12, "BNCH", 4);
    record[32] = 2;
    uint32_t i = 0;
    for (auto _ : state) {
        const int32_t values[2] = {static_cast<int32_t>(i++), static_cast<int32_t>(state.thread_index())};
        std::memcpy(record + 36, values, sizeof values);
        std::fwrite(record, sizeof record, 1, g_file);
    }
    state.SetItemsProcessed(state.iterations());
}

void TraceFormatted(benchmark::State &state)
{
    uint32_t i = 0;
    for (auto _ : state) {
        tr_record_fmt_string_1("BNCH", 2, "request %u from thread %d", i++, state.thread_index());
    }
    state.SetItemsProcessed(state.iterations());
}

// The formatting alone, the floor of every formatted form.
void Snprintf(benchmark::State &state)
{
    char text[1024];
    uint32_t i = 0;
    for (auto _ : state) {
        std::snprintf(text, sizeof text, "request %u from thread %d", i++, state.thread_index());
        benchmark::DoNotOptimize(text);
    }
    state.SetItemsProcessed(state.iterations());
}

void Fprintf(benchmark::State &state)
{
    uint32_t i = 0;
    for (auto _ : state)
        std::fprintf(g_file, "BNCH request %u from thread %d\n", i++, state.thread_index());
    state.SetItemsProcessed(state.iterations());
}

// A line that reaches the file at once, as a trace record reaches the mapping.
void FprintfFlush(benchmark::State &state)
{
    uint32_t i = 0;
    for (auto _ : state) {
        std::fprintf(g_file, "BNCH request %u from thread %d\n", i++, state.thread_index());
        std::fflush(g_file);
    }
    state.SetItemsProcessed(state.iterations());
}

void Syslog(benchmark::State &state)
{
    if (!g_syslog) {
        state.SkipWithError("run inside testhost/zt-testhost to measure syslog");
        return;
    }
    uint32_t i = 0;
    for (auto _ : state)
        syslog(LOG_DEBUG, "BNCH request %u from thread %d", i++, state.thread_index());
    state.SetItemsProcessed(state.iterations());
}

double best(const std::vector<double> &v)
{
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

// Three runs of each case, from 1 and from 8 threads; the fastest is reported.
void cases(benchmark::internal::Benchmark *b)
{
    b->Threads(1)->Threads(8)->UseRealTime()->Repetitions(3)->ComputeStatistics("best", best);
}

BENCHMARK(TraceRecord)->Apply(cases);
BENCHMARK(Fwrite)->Apply(cases);
BENCHMARK(TraceFormatted)->Apply(cases);
BENCHMARK(Snprintf)->Apply(cases);
BENCHMARK(Fprintf)->Apply(cases);
BENCHMARK(FprintfFlush)->Apply(cases);
BENCHMARK(Syslog)->Apply(cases);

// Shows the best of each case's runs only, and keeps its time per record (wall time
// over all the threads' records, so records per second are its inverse).
class Collector : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        std::vector<Run> shown;
        for (const Run &r : runs) {
            if (r.error_occurred) {
                shown.push_back(r);
                continue;
            }
            if (r.run_type != Run::RT_Aggregate || r.aggregate_name != "best")
                continue;
            // The rate column of the best run, not the best of each column.
            const double t = r.GetAdjustedRealTime();
            shown.push_back(r);
            if (t > 0)
                shown.back().counters["items_per_second"].value = 1e9 / t;
            ns[r.run_name.function_name + "/" + std::to_string(r.threads)] = t;
        }
        if (!shown.empty())
            ConsoleReporter::ReportRuns(shown);
    }
    std::map<std::string, double> ns;
};

// snprintf and the formatted record of the same text in alternate batches, the fastest
// batch of each kept: whatever else the machine runs slows both alike, so their
// difference is the record's own cost.
void paired(double *record_ns, double *snprintf_ns)
{
    using clock = std::chrono::steady_clock;
    constexpr int kBatch = 256;
    char text[1024];
    uint32_t i = 0;
    double best_r = 1e300, best_s = 1e300;
    for (int round = 0; round < 4000; ++round) {
        const auto t0 = clock::now();
        for (int k = 0; k < kBatch; ++k) {
            std::snprintf(text, sizeof text, "request %u from thread %d", i++, 0);
            benchmark::DoNotOptimize(text);
        }
        const auto t1 = clock::now();
        for (int k = 0; k < kBatch; ++k)
            tr_record_fmt_string_1("BNCH", 2, "request %u from thread %d", i++, 0);
        const auto t2 = clock::now();
        best_s = std::min(best_s, std::chrono::duration<double, std::nano>(t1 - t0).count() / kBatch);
        best_r = std::min(best_r, std::chrono::duration<double, std::nano>(t2 - t1).count() / kBatch);
    }
    *record_ns = best_r;
    *snprintf_ns = best_s;
}

void summary(const Collector &c)
{
    auto get = [&](const std::string &k) {
        auto it = c.ns.find(k);
        return it == c.ns.end() ? 0.0 : it->second;
    };
    std::printf("\nSummary (best of three runs)\n");
    for (const char *name : {"TraceRecord", "TraceFormatted", "Fwrite", "Fprintf"}) {
        const double one = get(std::string(name) + "/1"), eight = get(std::string(name) + "/8");
        if (one > 0 && eight > 0)
            std::printf("  %-15s 1 thread %7.2f M/s, 8 threads %7.2f M/s together: %.2f times\n",
                        name, 1e3 / one, 1e3 / eight, one / eight);
    }
    const double fmt = get("TraceFormatted/1"), snp = get("Snprintf/1");
    if (fmt > 0 && snp > 0)
        std::printf("  formatted record %.1f ns = snprintf of the same text %.1f ns %+.1f ns\n", fmt,
                    snp, fmt - snp);
    double pr, ps;
    paired(&pr, &ps);
    std::printf("  the same, in alternate batches: %.1f ns = %.1f ns %+.1f ns\n", pr, ps, pr - ps);
}

} // namespace

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/tr-bench-XXXXXX";
    g_dir = mkdtemp(tmpl);
    const std::string trace = g_dir + "/bench.trc", text = g_dir + "/bench.txt";
    tr_set_size_1(1 << 20);
    if (tr_set_filename_1(trace.c_str()) != 0 ||
        tr_register_component_1("BNCH", &g_level, &g_category, 1) != 0) {
        std::fprintf(stderr, "tr_bench: tracing could not be started\n");
        return 1;
    }
    g_file = std::fopen(text.c_str(), "w");
    LogSink sink;
    if (getenv("ZT_TESTHOST"))
        g_syslog = sink.start();
    openlog("tr_bench", LOG_NDELAY, LOG_USER);

    benchmark::Initialize(&argc, argv);
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector);
    summary(collector);
    benchmark::Shutdown();

    closelog();
    std::fclose(g_file);
    tr_term();
    unlink(trace.c_str());
    unlink(text.c_str());
    rmdir(g_dir.c_str());
    return 0;
}
