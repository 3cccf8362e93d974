// What every benchmark of the system prints the same way: sides measured in alternating
// rounds (each round measures every side once, in turn, so that a change in the
// machine's load falls on all of them alike), each side's min/median/max over the
// rounds, ratios taken round by round against a reference measured in the same round,
// and the load average before and after. Header only; for benchmark programs.
#ifndef ZT_BENCH_H
#define ZT_BENCH_H

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zt::bench {

// The system's load average, "1.23 0.98 0.75" (1, 5, 15 minutes); "unknown" without one.
inline std::string load_average()
{
    double l[3];
    if (getloadavg(l, 3) != 3)
        return "unknown";
    char text[64];
    snprintf(text, sizeof text, "%.2f %.2f %.2f", l[0], l[1], l[2]);
    return text;
}

inline void print_load(const char *when)
{
    printf("load average %s: %s\n", when, load_average().c_str());
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

inline Spread spread(std::vector<double> v)
{
    Spread s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    const size_t n = v.size();
    s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return s;
}

// One side of a comparison: its name and what one measurement of it gives (a rate, or a
// time; the caller says which in the unit it prints).
struct Side {
    std::string name;
    std::function<double()> measure;
    std::vector<double> values;
};

// Runs `rounds` rounds, each measuring every side once in the order given.
inline void alternate(std::vector<Side> &sides, int rounds)
{
    for (int r = 0; r < rounds; ++r)
        for (Side &s : sides)
            s.values.push_back(s.measure());
}

// "name   min   median   max unit"; the heading names the columns once.
inline void print_heading(int name_width, const char *unit)
{
    printf("%-*s %10s %10s %10s  %s\n", name_width, "", "min", "median", "max", unit);
}
inline void print_spread(int name_width, const std::string &name, const Spread &s, const char *unit = "")
{
    printf("%-*s %10.2f %10.2f %10.2f  %s\n", name_width, name.c_str(), s.min, s.median, s.max, unit);
}
inline void print_side(int name_width, const Side &s, const char *unit = "")
{
    print_spread(name_width, s.name, spread(s.values), unit);
}

// Round by round, a / b (or a - b): ratios are only ever taken between figures of the
// same round.
inline std::vector<double> per_round(const Side &a, const Side &b, bool difference = false)
{
    std::vector<double> out;
    for (size_t i = 0; i < a.values.size() && i < b.values.size(); ++i)
        out.push_back(difference ? a.values[i] - b.values[i] : b.values[i] != 0 ? a.values[i] / b.values[i] : 0);
    return out;
}

// Seconds that fn takes.
inline double seconds(const std::function<void()> &fn)
{
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

} // namespace zt::bench

#endif
