// What one trace record costs, from 1 and from 8 threads, next to fprintf to a file and
// syslog in the same run. Run it inside the test-host harness: there it puts its own
// listener on the private /dev/log, so syslog is measured end to end without writing to
// the host's log (outside the harness the syslog cases are skipped).
#include <benchmark/benchmark.h>
#include <tr_trace.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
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

void TraceFormatted(benchmark::State &state)
{
    uint32_t i = 0;
    for (auto _ : state) {
        tr_record_fmt_string_1("BNCH", 2, "request %u from thread %d", i++, state.thread_index());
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

BENCHMARK(TraceRecord)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(TraceFormatted)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Fprintf)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(Syslog)->Threads(1)->Threads(8)->UseRealTime();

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
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    closelog();
    std::fclose(g_file);
    tr_term();
    unlink(trace.c_str());
    unlink(text.c_str());
    rmdir(g_dir.c_str());
    return 0;
}
