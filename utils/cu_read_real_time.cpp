// The time-stamp counter as a clock. A reference point pairs the counter with the time
// of day and carries the counter rate; the rate comes from /proc/cpuinfo's "cpu MHz"
// only when a measurement against the monotonic clock confirms it (on hosts with
// frequency scaling that line shows the current core clock, not the counter's rate).
#include "cu_sys_info_internal.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

namespace {

constexpr uint64_t kNsPerSec = 1000000000ULL;

uint64_t read_counter()
{
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#else
    // Without a time-stamp counter the raw monotonic clock in nanoseconds stands in.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * kNsPerSec + static_cast<uint64_t>(ts.tv_nsec);
#endif
}

// A counter value and a clock reading taken at (nearly) the same instant: the clock is
// read between two counter reads, and the tightest of several tries is kept.
struct Sample {
    uint64_t ticks;
    int64_t ns;
    uint64_t width; // ticks between the two counter reads around the clock read
};

Sample sample(clockid_t clock)
{
    Sample best{0, 0, UINT64_MAX};
    for (int i = 0; i < 16; ++i) {
        struct timespec ts;
        uint64_t before = read_counter();
        clock_gettime(clock, &ts);
        uint64_t after = read_counter();
        if (after - before < best.width) {
            best.width = after - before;
            best.ticks = before + best.width / 2;
            best.ns = static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kNsPerSec) + ts.tv_nsec;
        }
    }
    return best;
}

void sleep_until(int64_t mono_ns)
{
    struct timespec ts;
    ts.tv_sec = static_cast<time_t>(mono_ns / static_cast<int64_t>(kNsPerSec));
    ts.tv_nsec = static_cast<long>(mono_ns % static_cast<int64_t>(kNsPerSec));
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

struct Rate {
    double ticks_per_sec = 0;
    double uncertainty = 1; // relative
};

Rate measure(const Sample &a, const Sample &b)
{
    Rate r;
    double ticks = static_cast<double>(b.ticks - a.ticks);
    double ns = static_cast<double>(b.ns - a.ns);
    if (ticks <= 0 || ns <= 0)
        return r;
    r.ticks_per_sec = ticks * 1e9 / ns;
    r.uncertainty = (static_cast<double>(a.width + b.width) / 2 + 2) / ticks + 2 / ns;
    return r;
}

// The counter's rate measured once per process: a short measurement that can confirm
// the listed rate, and a longer one for hosts where it cannot.
struct Calibration {
    std::once_flag short_once, long_once;
    Sample start{};
    Rate short_rate, long_rate;
};

Calibration calibration;

const Rate &short_measurement()
{
    std::call_once(calibration.short_once, [] {
        calibration.start = sample(CLOCK_MONOTONIC);
        sleep_until(calibration.start.ns + 10000000);
        calibration.short_rate = measure(calibration.start, sample(CLOCK_MONOTONIC));
    });
    return calibration.short_rate;
}

const Rate &long_measurement()
{
    short_measurement();
    std::call_once(calibration.long_once, [] {
        sleep_until(calibration.start.ns + 110000000);
        calibration.long_rate = measure(calibration.start, sample(CLOCK_MONOTONIC));
    });
    return calibration.long_rate;
}

// The first "cpu MHz" value of /proc/cpuinfo in ticks per second (0 when there is none).
// Returns 0, or the errno of the failed open or read.
int listed_rate(double *rate)
{
    *rate = 0;
    FILE *f = std::fopen("/proc/cpuinfo", "re");
    if (f == nullptr)
        return errno;
    char *line = nullptr;
    size_t cap = 0;
    while (getline(&line, &cap, f) >= 0) {
        char *colon = std::strchr(line, ':');
        if (colon == nullptr)
            continue;
        char *end = colon;
        while (end > line && (end[-1] == ' ' || end[-1] == '\t'))
            --end;
        if (end - line != 7 || std::memcmp(line, "cpu MHz", 7) != 0)
            continue;
        double mhz = std::strtod(colon + 1, nullptr);
        if (std::isfinite(mhz) && mhz > 0)
            *rate = mhz * 1e6;
        break;
    }
    int err = std::ferror(f) ? errno : 0;
    std::free(line);
    std::fclose(f);
    return err;
}

} // namespace

double cu_counter_rate(double listed)
{
    // A measurement disturbed by preemption is too vague to confirm anything; the longer
    // one then decides.
    const Rate &m = short_measurement();
    double tolerance = std::min(4 * m.uncertainty + 1e-6, 1e-4);
    if (listed > 0 && m.ticks_per_sec > 0 &&
        std::fabs(listed - m.ticks_per_sec) <= tolerance * m.ticks_per_sec)
        return listed;
    const Rate &l = long_measurement();
    if (l.ticks_per_sec > 0)
        return l.ticks_per_sec;
    return listed > 0 ? listed : 1e9;
}

namespace {

void pack(cu_timeinfo_t *ti, uint32_t seconds, uint32_t nanoseconds, double rate)
{
    unsigned char bytes[sizeof(cu_timeinfo_t)];
    std::memcpy(bytes, &seconds, 4);
    std::memcpy(bytes + 4, &nanoseconds, 4);
    std::memcpy(bytes + 8, &rate, 8);
    std::memcpy(ti, bytes, sizeof bytes);
}

void unpack(const cu_timeinfo_t *ti, uint32_t *seconds, uint32_t *nanoseconds, double *rate)
{
    unsigned char bytes[sizeof(cu_timeinfo_t)];
    std::memcpy(bytes, ti, sizeof bytes);
    std::memcpy(seconds, bytes, 4);
    std::memcpy(nanoseconds, bytes + 4, 4);
    std::memcpy(rate, bytes + 8, 8);
}

// Rates outside these bounds come only from damaged data.
bool usable_rate(double rate) { return rate >= 1.0 && rate < 0x1p64; }

} // namespace

// Exact: the rate, a double, is M * 2^e with a 53-bit integer M, so the split is done in
// 128-bit integers and no counter value or fractional rate loses a tick.
void cu_split_ticks(uint64_t ticks, double rate, uint64_t *seconds, uint32_t *nanoseconds)
{
    int exp;
    double m = std::frexp(rate, &exp); // rate = m * 2^exp, 0.5 <= m < 1; exp 1..64 here
    uint64_t mant = static_cast<uint64_t>(std::ldexp(m, 53));
    unsigned __int128 num, den;
    if (exp >= 53) { // an integer rate of 2^53 or more
        num = ticks;
        den = static_cast<unsigned __int128>(mant) << (exp - 53);
    } else {
        num = static_cast<unsigned __int128>(ticks) << (53 - exp);
        den = mant;
    }
    unsigned __int128 s = num / den;
    unsigned __int128 rest = num - s * den;
    *seconds = static_cast<uint64_t>(s);
    *nanoseconds = static_cast<uint32_t>(rest * kNsPerSec / den);
}

extern "C" {

ZT_EXPORT int cu_get_procspeed_1(cu_timeinfo_t *ti)
{
    double listed;
    if (int err = listed_rate(&listed))
        return err;
    double rate = cu_counter_rate(listed);

    Sample now = sample(CLOCK_REALTIME);
    uint64_t age_s;
    uint32_t age_ns;
    cu_split_ticks(now.ticks, rate, &age_s, &age_ns);
    int64_t sec = now.ns / static_cast<int64_t>(kNsPerSec);
    int64_t ns = now.ns % static_cast<int64_t>(kNsPerSec) - static_cast<int64_t>(age_ns);
    if (ns < 0) {
        ns += static_cast<int64_t>(kNsPerSec);
        --sec;
    }
    if (ti != nullptr)
        pack(ti, static_cast<uint32_t>(static_cast<uint64_t>(sec) - age_s),
             static_cast<uint32_t>(ns), rate);
    return 0;
}

ZT_EXPORT int cu_get_ctr_1(zt_uint32_t ctr[2])
{
    uint64_t c = read_counter();
    ctr[0] = static_cast<zt_uint32_t>(c >> 32);
    ctr[1] = static_cast<zt_uint32_t>(c);
    return 0;
}

ZT_EXPORT int cu_cvt_time_1(zt_uint32_t ctr_high, zt_uint32_t ctr_low, const cu_timeinfo_t *ti,
                            zt_uint32_t out[2])
{
    uint32_t ref_s, ref_ns;
    double rate;
    unpack(ti, &ref_s, &ref_ns, &rate);
    uint64_t s = 0;
    uint32_t ns = 0;
    if (usable_rate(rate))
        cu_split_ticks((static_cast<uint64_t>(ctr_high) << 32) | ctr_low, rate, &s, &ns);
    // A reference read from a damaged file may hold more than a second of nanoseconds.
    uint64_t total_ns = static_cast<uint64_t>(ns) + ref_ns;
    s += total_ns / kNsPerSec;
    out[0] = static_cast<zt_uint32_t>(s + ref_s);
    out[1] = static_cast<zt_uint32_t>(total_ns % kNsPerSec);
    return 0;
}

} // extern "C"
