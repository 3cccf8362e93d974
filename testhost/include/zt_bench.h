// Fair comparisons for the benchmark programs: two sides of one comparison measured in
// alternating rounds (which side goes first alternates too), so that a change of the
// machine's load falls on both; each side's rate as min/median/max over the rounds, the
// ratio of the medians, and the load average before and after.
#ifndef ZT_BENCH_H
#define ZT_BENCH_H

#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

namespace zt::bench {

struct Stats {
    double min = 0, median = 0, max = 0;
};

inline Stats stats(std::vector<double> v)
{
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    return s;
}

// The first three fields of /proc/loadavg.
inline std::string load_average()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Calls of op per second over about `seconds`, the clock read once per batch of calls so
// that it costs nothing beside small operations.
template <class Op>
double rate(Op &&op, double seconds)
{
    using Clock = std::chrono::steady_clock;
    long calls = 0, batch = 1;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        for (long i = 0; i < batch; ++i)
            op();
        calls += batch;
        batch = std::min(batch * 2, 1024L);
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < seconds);
    return double(calls) / elapsed;
}

struct Pair {
    Stats ours, theirs;
    double ratio() const { return theirs.median > 0 ? ours.median / theirs.median : 0; }
};

// Measures two sides in `rounds` alternating rounds; measure(side, seconds) gives one
// round's rate of a side (0 ours, 1 theirs).
template <class Measure>
Pair alternate(Measure &&measure, int rounds = 5, double seconds = 0.2)
{
    std::vector<double> a, b;
    for (int r = 0; r < rounds; ++r) {
        const int first = r % 2;
        for (int side : {first, 1 - first})
            (side == 0 ? a : b).push_back(measure(side, seconds));
    }
    return {stats(a), stats(b)};
}

// The same for two plain operations.
template <class Ours, class Theirs>
Pair alternate_ops(Ours &&ours, Theirs &&theirs, int rounds = 5, double seconds = 0.2)
{
    return alternate([&](int side, double s) { return side == 0 ? rate(ours, s) : rate(theirs, s); }, rounds,
                     seconds);
}

inline void print_header(const char *ours, const char *theirs, int rounds)
{
    printf("%d alternating rounds; load average %s\n", rounds, load_average().c_str());
    printf("%-32s %28s %28s %7s\n", "", (std::string(ours) + " min/median/max").c_str(),
           (std::string(theirs) + " min/median/max").c_str(), "ratio");
}

// `scale` divides the rates (for MB/s and the like).
inline void print_row(const char *name, const Pair &p, const char *unit, double scale = 1)
{
    char a[64], b[64];
    snprintf(a, sizeof a, "%.1f/%.1f/%.1f", p.ours.min / scale, p.ours.median / scale, p.ours.max / scale);
    snprintf(b, sizeof b, "%.1f/%.1f/%.1f", p.theirs.min / scale, p.theirs.median / scale,
             p.theirs.max / scale);
    printf("%-32s %28s %28s %7.2f  %s\n", name, a, b, p.ratio(), unit);
    fflush(stdout);
}

inline void print_footer()
{
    printf("load average at the end %s\n", load_average().c_str());
}

} // namespace zt::bench

#endif
