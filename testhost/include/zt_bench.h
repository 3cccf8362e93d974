// Fair comparisons for the benchmark programs: the sides of one comparison measured in
// alternating rounds (each round measures every side once; with two sides, which goes
// first alternates too), so that a change of the machine's load falls on all of them;
// each side's figure as min/median/max over the rounds, ratios of the medians or taken
// round by round between figures of the same round, and the load average before and
// after.
#ifndef ZT_BENCH_H
#define ZT_BENCH_H

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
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

// The one-minute load average alone, to be read round by round.
inline double load_one()
{
    std::ifstream in("/proc/loadavg");
    double a = 0;
    in >> a;
    return a;
}

// Standard output set aside while a benchmark measures (onto fd, or /dev/null), so that
// what the measured code prints costs what it costs without filling the report; the load
// average is read before. restore() gives the terminal back for the report.
class StdoutAside {
public:
    explicit StdoutAside(int fd = -1) : load_before(load_average())
    {
        fflush(stdout);
        terminal_ = dup(1);
        if (fd < 0)
            fd = null_ = open("/dev/null", O_WRONLY);
        dup2(fd, 1);
    }
    ~StdoutAside() { restore(); }
    StdoutAside(const StdoutAside &) = delete;
    StdoutAside &operator=(const StdoutAside &) = delete;

    void restore()
    {
        if (terminal_ < 0)
            return;
        fflush(stdout);
        dup2(terminal_, 1);
        close(terminal_);
        terminal_ = -1;
        if (null_ >= 0)
            close(null_);
        null_ = -1;
    }

    const std::string load_before;

private:
    int terminal_ = -1, null_ = -1;
};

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

// Seconds that fn takes.
inline double seconds(const std::function<void()> &fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One side of a comparison of several: its name and what one measurement of it gives (a
// rate or a time, as the unit printed says), with the figures of the rounds so far.
struct Side {
    std::string name;
    std::function<double()> measure;
    std::vector<double> values;
};

// Runs `rounds` rounds, each measuring every side once in the order given.
inline void alternate_sides(std::vector<Side> &sides, int rounds)
{
    for (int r = 0; r < rounds; ++r)
        for (Side &s : sides)
            s.values.push_back(s.measure());
}

// Round by round, a / b, or a - b: taken only between figures of the same round.
inline std::vector<double> per_round(const Side &a, const Side &b, bool difference = false)
{
    std::vector<double> out;
    for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        out.push_back(difference ? a.values[i] - b.values[i] : b.values[i] != 0 ? a.values[i] / b.values[i] : 0);
    return out;
}

// A table of sides: "name   min   median   max unit", under a heading naming the columns.
inline void print_heading(int name_width)
{
    printf("%-*s %10s %10s %10s\n", name_width, "", "min", "median", "max");
}
inline void print_stats(int name_width, const std::string &name, const Stats &s, const char *unit)
{
    printf("%-*s %10.2f %10.2f %10.2f  %s\n", name_width, name.c_str(), s.min, s.median, s.max, unit);
    fflush(stdout);
}
inline void print_side(int name_width, const Side &s, const char *unit)
{
    print_stats(name_width, s.name, stats(s.values), unit);
}

} // namespace zt::bench

#endif
