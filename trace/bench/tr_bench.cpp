// What a trace record costs beside peers of the same durability, in one run: a record is
// in the file (the trace file's shared pages) when the call returns and survives the
// death of the process, as a record handed to write(2), or to fwrite or fprintf followed
// by fflush, is (the kernel's page cache holds it). Buffered fwrite and fprintf keep the
// record in the process until the buffer fills, so a crash loses it: they are printed
// as floors only. The sides take turns in every round (7 by default); each prints its
// min/median/max over the rounds, and every ratio is taken round by round between two
// figures of the same round: eight threads against one thread of the same side, and a
// record against snprintf of its text in alternating batches. A shared atomic counter,
// one fetch_add per record and nothing else, shows what eight threads can do at best
// when every record takes its place in one sequence, as a trace record must. The file's
// rules alone, without the library around them, are the second such floor: one writer
// at a time under the library's own lock, the next sequence and the cursor on the lock's
// line, and in a ring laid out as the file is, a record head (length, sequence, time
// stamp) and the header's write offset; nothing else.
// Inside the test-host harness the benchmark listens on the private /dev/log itself, so
// syslog is measured to the socket without writing to the host's log.
//   tr_bench [milliseconds per side and round] [rounds]   (default 100, 7)
#include <tr_trace.h>
#include <zt_bench.h>
#include <zt_harness.h>

#include "../lib/tr_lock.h"
#include "../tr_clutil.h"
#include "../tr_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

tr_detail_level_t g_level;
tr_category_description_t g_category = {0, const_cast<char *>("bench"), 1, 1};
int g_ms = 100;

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

// Records per second (in millions) of `threads` threads calling record(thread, i) for
// g_ms milliseconds together.
template <class F> double mrate(int threads, F record)
{
    std::atomic<bool> go{false}, stop{false};
    std::vector<uint64_t> done(static_cast<size_t>(threads) * 16);
    std::vector<std::thread> all;
    for (int t = 0; t < threads; ++t)
        all.emplace_back([&, t] {
            while (!go.load(std::memory_order_acquire)) {
            }
            uint64_t i = 0;
            while (!stop.load(std::memory_order_relaxed))
                record(t, static_cast<uint32_t>(i++));
            done[static_cast<size_t>(t) * 16] = i;
        });
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true, std::memory_order_release);
    std::this_thread::sleep_for(std::chrono::milliseconds(g_ms));
    stop = true;
    for (std::thread &th : all)
        th.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t n = 0;
    for (int t = 0; t < threads; ++t)
        n += done[static_cast<size_t>(t) * 16];
    return static_cast<double>(n) / secs / 1e6;
}

// The 44 bytes of the binary record: a record head, the count and the two values.
struct Binary {
    unsigned char bytes[44] = {44, 0, 0, 0, 12, 0};
    Binary() { std::memcpy(bytes + 12, "BNCH", 4), bytes[32] = 2; }
    const unsigned char *with(uint32_t i, uint32_t t)
    {
        std::memcpy(bytes + 36, &i, 4);
        std::memcpy(bytes + 40, &t, 4);
        return bytes;
    }
};

// A file the peers write, emptied before every side so that it never grows large.
class Out {
  public:
    explicit Out(const std::string &path) : path_(path) {}
    int fd()
    {
        reopen();
        return fd_;
    }
    FILE *stream()
    {
        reopen();
        f_ = fdopen(dup(fd_), "w");
        return f_;
    }
    void done()
    {
        if (f_)
            fclose(f_);
        f_ = nullptr;
    }
    ~Out()
    {
        done();
        if (fd_ >= 0)
            close(fd_);
        unlink(path_.c_str());
    }

  private:
    void reopen()
    {
        done();
        if (fd_ >= 0)
            close(fd_);
        fd_ = open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
        if (fd_ < 0)
            std::abort();
    }
    std::string path_;
    int fd_ = -1;
    FILE *f_ = nullptr;
};

void must(bool ok)
{
    if (!ok)
        std::abort();
}

// The least the file's rules ask of a writer of 44-byte records, in a shared mapping of
// the trace file's length: what a claim must write in claim order, under one lock.
class RulesFloor {
  public:
    explicit RulesFloor(uint32_t length) : length_(length)
    {
        void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        must(p != MAP_FAILED);
        map_ = static_cast<unsigned char *>(p);
    }
    ~RulesFloor() { munmap(map_, length_); }
    RulesFloor(const RulesFloor &) = delete;
    RulesFloor &operator=(const RulesFloor &) = delete;

    void record()
    {
        line_.lock.lock();
        const uint32_t at = line_.cursor;
        uint32_t next = at + kRecord;
        if (next + kRecord > length_)
            next = trf::kFirstRecord;
        trf::RecordHead *rh = trf::head_at(map_, at);
        line_.sequence += 2;
        rh->length = kRecord;
        rh->sequence = line_.sequence;
        uint32_t stamp[2];
        trc::counter(stamp);
        rh->stamp_high = stamp[0];
        rh->stamp_low = stamp[1];
        trf::store<uint32_t>(&trf::header(map_)->write_offset, next, std::memory_order_release);
        line_.cursor = next;
        line_.lock.unlock();
    }

  private:
    static constexpr uint32_t kRecord = 44;
    struct alignas(64) Line {
        tr::LibLock lock;
        uint32_t sequence = 0;
        uint32_t cursor = trf::kFirstRecord;
    };
    Line line_;
    uint32_t length_;
    unsigned char *map_;
};

// The formatted record's own cost: snprintf of its text and the record itself in
// alternating batches, the median of the batches' differences in ns.
double formatted_over_snprintf()
{
    using clock = std::chrono::steady_clock;
    constexpr int kBatch = 256, kPairs = 400;
    char text[1024];
    uint32_t i = 0;
    std::vector<double> diff;
    for (int p = 0; p < kPairs; ++p) {
        const auto t0 = clock::now();
        for (int k = 0; k < kBatch; ++k) {
            std::snprintf(text, sizeof text, "request %u from thread %d", i++, 0);
            asm volatile("" ::"r"(text) : "memory");
        }
        const auto t1 = clock::now();
        for (int k = 0; k < kBatch; ++k)
            tr_record_fmt_string_1("BNCH", 2, "request %u from thread %d", i++, 0);
        const auto t2 = clock::now();
        diff.push_back(std::chrono::duration<double, std::nano>((t2 - t1) - (t1 - t0)).count() / kBatch);
    }
    return zt::bench::stats(diff).median;
}

} // namespace

int main(int argc, char **argv)
{
    g_ms = argc > 1 ? std::atoi(argv[1]) : 100;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
    if (g_ms < 1 || rounds < 5) {
        std::fprintf(stderr, "usage: tr_bench [milliseconds per side and round] [rounds, at least 5]\n");
        return 2;
    }
    char tmpl[] = "/tmp/tr-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string trace = dir + "/bench.trc";
    constexpr uint32_t kTraceSize = 1 << 20;
    tr_set_size_1(kTraceSize);
    if (tr_set_filename_1(trace.c_str()) != 0 ||
        tr_register_component_1("BNCH", &g_level, &g_category, 1) != 0) {
        std::fprintf(stderr, "tr_bench: tracing could not be started\n");
        return 1;
    }
    LogSink sink;
    const bool with_syslog = zt::in_harness() && sink.start();
    openlog("tr_bench", LOG_NDELAY, LOG_USER);
    auto peer = std::make_unique<Out>(dir + "/peer.out");
    Out &out = *peer;
    static thread_local Binary bin;
    alignas(64) static std::atomic<uint64_t> shared_counter{0};
    static RulesFloor rules(kTraceSize);

    auto trace_binary = [](int t, uint32_t i) { tr_record_int32_2_1("BNCH", 1, static_cast<int32_t>(i), t); };
    auto trace_formatted = [](int t, uint32_t i) {
        tr_record_fmt_string_1("BNCH", 2, "request %u from thread %d", i, t);
    };
    using zt::bench::Side;
    std::vector<Side> sides = {
        // 0-3: the binary record, one thread.
        {"trace record (44 bytes)", [&] { return mrate(1, trace_binary); }, {}},
        {"write(2) of the 44 bytes", [&] {
             const int fd = out.fd();
             return mrate(1, [fd](int t, uint32_t i) { must(write(fd, bin.with(i, t), 44) == 44); });
         }, {}},
        {"fwrite + fflush of the 44 bytes", [&] {
             FILE *f = out.stream();
             const double r = mrate(1, [f](int t, uint32_t i) {
                 std::fwrite(bin.with(i, t), 44, 1, f);
                 std::fflush(f);
             });
             out.done();
             return r;
         }, {}},
        {"floor: buffered fwrite (lost in a crash)", [&] {
             FILE *f = out.stream();
             const double r = mrate(1, [f](int t, uint32_t i) { std::fwrite(bin.with(i, t), 44, 1, f); });
             out.done();
             return r;
         }, {}},
        // 4-6: eight threads together.
        {"trace record, 8 threads", [&] { return mrate(8, trace_binary); }, {}},
        {"write(2), 8 threads, one file", [&] {
             const int fd = out.fd();
             return mrate(8, [fd](int t, uint32_t i) { must(write(fd, bin.with(i, t), 44) == 44); });
         }, {}},
        {"shared atomic counter, 1 thread", [&] {
             return mrate(1, [&](int, uint32_t) { shared_counter.fetch_add(1, std::memory_order_relaxed); });
         }, {}},
        {"shared atomic counter, 8 threads", [&] {
             return mrate(8, [&](int, uint32_t) { shared_counter.fetch_add(1, std::memory_order_relaxed); });
         }, {}},
        // 8-13: the formatted record.
        {"formatted trace record", [&] { return mrate(1, trace_formatted); }, {}},
        {"formatted trace record, 8 threads", [&] { return mrate(8, trace_formatted); }, {}},
        {"snprintf + write(2)", [&] {
             const int fd = out.fd();
             return mrate(1, [fd](int t, uint32_t i) {
                 char text[64];
                 const int n = std::snprintf(text, sizeof text, "BNCH request %u from thread %d\n", i, t);
                 must(write(fd, text, static_cast<size_t>(n)) == n);
             });
         }, {}},
        {"fprintf + fflush", [&] {
             FILE *f = out.stream();
             const double r = mrate(1, [f](int t, uint32_t i) {
                 std::fprintf(f, "BNCH request %u from thread %d\n", i, t);
                 std::fflush(f);
             });
             out.done();
             return r;
         }, {}},
        {"floor: buffered fprintf (lost in a crash)", [&] {
             FILE *f = out.stream();
             const double r = mrate(1, [f](int t, uint32_t i) { std::fprintf(f, "BNCH request %u from thread %d\n", i, t); });
             out.done();
             return r;
         }, {}},
        {"floor: snprintf of the text alone", [&] {
             return mrate(1, [](int t, uint32_t i) {
                 char text[64];
                 std::snprintf(text, sizeof text, "request %u from thread %d", i, t);
                 asm volatile("" ::"r"(text) : "memory");
             });
         }, {}},
        // 14: the formatted record's own cost, in ns.
        {"formatted record - snprintf, ns", formatted_over_snprintf, {}},
        // 15-16: the file's rules alone.
        {"floor: the file's rules alone, 1 thread", [&] {
             return mrate(1, [&](int, uint32_t) { rules.record(); });
         }, {}},
        {"floor: the file's rules alone, 8 threads", [&] {
             return mrate(8, [&](int, uint32_t) { rules.record(); });
         }, {}},
    };
    if (with_syslog)
        sides.push_back({"syslog (a datagram per record)", [&] {
                             return mrate(1, [](int t, uint32_t i) {
                                 syslog(LOG_DEBUG, "BNCH request %u from thread %d", i, t);
                             });
                         }, {}});

    printf("load average %s\n", zt::bench::load_average().c_str());
    zt::bench::alternate_sides(sides, rounds);
    std::printf("%d rounds of %d ms a side; millions of records a second\n", rounds, g_ms);
    const int w = 46;
    zt::bench::print_heading(w);
    for (size_t k = 0; k < sides.size(); ++k)
        if (k != 14)
            zt::bench::print_side(w, sides[k], "M/s");
    std::printf("\nround by round\n");
    zt::bench::print_heading(w);
    auto ratio = [&](const char *name, size_t a, size_t b) {
        zt::bench::print_stats(w, name, zt::bench::stats(zt::bench::per_round(sides[a], sides[b])), "times");
    };
    ratio("trace record, 8 threads / 1 thread", 4, 0);
    ratio("floor: the file's rules alone, 8 / 1 thread", 16, 15);
    ratio("formatted record, 8 threads / 1 thread", 9, 8);
    ratio("write(2), 8 threads / 1 thread", 5, 1);
    ratio("shared atomic counter, 8 threads / 1 thread", 7, 6);
    ratio("trace record / write(2)", 0, 1);
    ratio("trace record / fwrite + fflush", 0, 2);
    ratio("formatted record / snprintf + write(2)", 8, 10);
    ratio("formatted record / fprintf + fflush", 8, 11);
    zt::bench::print_side(w, sides[14], "ns");
    zt::bench::print_footer();

    closelog();
    tr_term();
    peer.reset();
    unlink(trace.c_str());
    rmdir(dir.c_str());
    return 0;
}
