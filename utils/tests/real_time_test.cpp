// The counter clock: conversions checked against values computed exactly with Python's
// rationals, and the live clock against CLOCK_REALTIME and against this test's own
// measurement of the counter rate.
#include "cu_sys_info_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <x86intrin.h>

namespace {

// A reference point laid out as the header documents it, byte by byte.
cu_timeinfo_t timeinfo(zt_uint32_t seconds, zt_uint32_t nanoseconds, double rate)
{
    unsigned char bytes[16];
    memcpy(bytes, &seconds, 4);
    memcpy(bytes + 4, &nanoseconds, 4);
    memcpy(bytes + 8, &rate, 8);
    cu_timeinfo_t ti;
    memcpy(&ti, bytes, sizeof ti);
    return ti;
}

double rate_of(const cu_timeinfo_t &ti)
{
    double r;
    memcpy(&r, reinterpret_cast<const unsigned char *>(&ti) + 8, 8);
    return r;
}

struct CvtCase {
    zt_uint64_t counter;
    double rate;
    zt_uint32_t ref_s, ref_ns;
    zt_uint32_t sec, ns; // floor of the exact rational result, from Python's Fraction
};

TEST(CounterClock, ConversionIsExact)
{
    const CvtCase cases[] = {
        {0x0000000000000000ULL, 2596140000.0, 1700000000u, 123456789u, 1700000000u, 123456789u},
        {0x000000009502f900ULL, 1000000000.0, 1000u, 0u, 1002u, 500000000u},
        {0x000000009502f900ULL, 1000000000.0, 1000u, 700000000u, 1003u, 200000000u},
        {0x8000000000000000ULL, 2596139806.181, 1700000000u, 999999999u, 957758184u, 149997543u},
        {0xffffffffffffffffULL, 2596139806.181, 4000000000u, 5u, 2515516366u, 299995093u},
        {0xffffffffffffffffULL, 1.0, 7u, 0u, 6u, 0u},
        {0x01b69b4ba630f34eULL, 3000000000.5, 0u, 0u, 41152262u, 997256515u},
        {0xffffffffffffffffULL, 1e+18, 100u, 999999999u, 119u, 446744072u},
        {0x0000123400005678ULL, 2.5, 0u, 0u, 8854u, 400000000u},
    };
    for (const CvtCase &c : cases) {
        cu_timeinfo_t ti = timeinfo(c.ref_s, c.ref_ns, c.rate);
        zt_uint32_t out[2] = {1, 1};
        EXPECT_EQ(cu_cvt_time_1(static_cast<zt_uint32_t>(c.counter >> 32),
                                static_cast<zt_uint32_t>(c.counter), &ti, out),
                  0);
        EXPECT_EQ(out[0], c.sec) << std::hex << c.counter << " at " << c.rate;
        EXPECT_EQ(out[1], c.ns) << std::hex << c.counter << " at " << c.rate;
    }
}

TEST(CounterClock, DamagedRateGivesTheReferenceTime)
{
    for (double rate : {0.0, 0.5, -3.0, double(NAN), double(INFINITY), 0x1p64}) {
        cu_timeinfo_t ti = timeinfo(77, 5, rate);
        zt_uint32_t out[2];
        cu_cvt_time_1(0x12345678u, 0x9abcdef0u, &ti, out);
        EXPECT_EQ(out[0], 77u) << rate;
        EXPECT_EQ(out[1], 5u) << rate;
    }
}

TEST(CounterClock, CounterWordsHighFirst)
{
    zt_uint32_t ctr[2];
    unsigned long long before = __rdtsc();
    EXPECT_EQ(cu_get_ctr_1(ctr), 0);
    unsigned long long after = __rdtsc();
    unsigned long long value = (static_cast<unsigned long long>(ctr[0]) << 32) | ctr[1];
    EXPECT_LE(before, value);
    EXPECT_LE(value, after);
}

long long ns_of(const timespec &ts) { return ts.tv_sec * 1000000000LL + ts.tv_nsec; }

// Every conversion of a fresh counter reading falls between the realtime readings taken
// around it, give or take a millisecond.
void expect_agrees_with_realtime(const cu_timeinfo_t &ti)
{
    for (int i = 0; i < 50; ++i) {
        timespec before, after;
        zt_uint32_t ctr[2], t[2];
        clock_gettime(CLOCK_REALTIME, &before);
        cu_get_ctr_1(ctr);
        clock_gettime(CLOCK_REALTIME, &after);
        cu_cvt_time_1(ctr[0], ctr[1], &ti, t);
        ASSERT_LT(t[1], 1000000000u);
        long long converted = t[0] * 1000000000LL + t[1];
        EXPECT_GE(converted, ns_of(before) - 1000000);
        EXPECT_LE(converted, ns_of(after) + 1000000);
    }
}

TEST(CounterClock, ConvertedCounterIsTheTimeOfDay)
{
    cu_timeinfo_t first;
    ASSERT_EQ(cu_get_procspeed_1(&first), 0);
    expect_agrees_with_realtime(first);
    cu_timeinfo_t second;
    ASSERT_EQ(cu_get_procspeed_1(&second), 0);
    expect_agrees_with_realtime(second);
    expect_agrees_with_realtime(first);
}

struct Pair {
    unsigned long long ticks;
    long long ns;
};

Pair tight_pair()
{
    Pair best{0, 0};
    unsigned long long width = ~0ULL;
    for (int i = 0; i < 32; ++i) {
        timespec ts;
        unsigned long long a = __rdtsc();
        clock_gettime(CLOCK_MONOTONIC, &ts);
        unsigned long long b = __rdtsc();
        if (b - a < width) {
            width = b - a;
            best = {a + (b - a) / 2, ns_of(ts)};
        }
    }
    return best;
}

double listed_rate()
{
    FILE *f = fopen("/proc/cpuinfo", "r");
    char line[4096];
    double mhz = 0;
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "cpu MHz : %lf", &mhz) == 1 || sscanf(line, "cpu MHz\t: %lf", &mhz) == 1)
            break;
    if (f)
        fclose(f);
    return mhz * 1e6;
}

// The rate decides how far conversions drift long after the reference point was taken:
// it must match the counter's real rate, whatever /proc/cpuinfo lists.
TEST(CounterClock, RateIsTheCountersRealRate)
{
    cu_timeinfo_t ti;
    ASSERT_EQ(cu_get_procspeed_1(&ti), 0);
    Pair a = tight_pair();
    timespec pause = {0, 300000000};
    while (nanosleep(&pause, &pause) != 0) {
    }
    Pair b = tight_pair();
    double measured = static_cast<double>(b.ticks - a.ticks) * 1e9 / static_cast<double>(b.ns - a.ns);

    double rate = rate_of(ti);
    EXPECT_NEAR(rate / measured, 1.0, 2e-6) << "rate " << rate << ", measured " << measured;
    double listed = listed_rate();
    if (listed > 0 && std::fabs(listed / measured - 1.0) < 2e-6) {
        EXPECT_EQ(rate, listed) << "a confirmed listed rate is the more precise one";
    }
    // A listed rate that is the core clock of a scaled processor, or none at all (as in
    // some virtual machines), gives way to the measured rate.
    for (double wrong : {0.0, measured * 1.01, measured * 0.9999, measured * 1.7}) {
        double r = cu_counter_rate(wrong);
        EXPECT_NEAR(r / measured, 1.0, 2e-6) << "listed " << wrong << ", measured " << measured;
    }
}

} // namespace
