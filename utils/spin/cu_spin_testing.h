// For tests of the short polling waits: a thread that polls runs, one that gave up and
// blocks sleeps. Waiting until every other thread of the process sleeps is how a test
// gives a poller's peer its turn only after the poll is over (the blocking path), with
// no time in the test.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace cu_spin {

// Whether every thread of this process but the calling one sleeps (state S).
inline bool others_asleep()
{
    const pid_t me = gettid();
    DIR *d = opendir("/proc/self/task");
    if (d == nullptr)
        return false;
    bool all = true;
    while (const dirent *e = readdir(d)) {
        if (e->d_name[0] == '.' || atoi(e->d_name) == me)
            continue;
        std::ifstream stat(std::string("/proc/self/task/") + e->d_name + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] != 'S')
            all = false;
    }
    closedir(d);
    return all;
}

inline void until_others_asleep()
{
    while (!others_asleep())
        sched_yield();
}

// The context switches of this process's threads but `skip`: those in which a thread
// blocked, and with `put_off` those in which it was put off too.
inline long switches_but(const std::vector<pid_t> &skip, bool put_off)
{
    long sum = 0;
    DIR *d = opendir("/proc/self/task");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
        const pid_t tid = atoi(e->d_name);
        if (tid <= 0 || std::find(skip.begin(), skip.end(), tid) != skip.end())
            continue;
        std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        for (long v = 0; std::getline(f, line);)
            if (sscanf(line.c_str(), "voluntary_ctxt_switches: %ld", &v) == 1 ||
                (put_off && sscanf(line.c_str(), "nonvoluntary_ctxt_switches: %ld", &v) == 1))
                sum += v;
    }
    if (d != nullptr)
        closedir(d);
    return sum;
}

// Every thread of this process on `set`.
inline void all_threads_on(const cpu_set_t &set)
{
    DIR *d = opendir("/proc/self/task");
    for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;)
        if (atoi(e->d_name) > 0)
            sched_setaffinity(atoi(e->d_name), sizeof set, &set);
    if (d != nullptr)
        closedir(d);
}

// Every thread of this process on at most two of its processors, where nothing polls, so
// that each wake-up of a thread shows as a context switch; the set they had is returned.
inline cpu_set_t on_two_processors()
{
    cpu_set_t all, two;
    sched_getaffinity(0, sizeof all, &all);
    CPU_ZERO(&two);
    for (int c = 0, n = 0; c < CPU_SETSIZE && n < 2; ++c)
        if (CPU_ISSET(c, &all)) {
            CPU_SET(c, &two);
            ++n;
        }
    all_threads_on(two);
    return all;
}

} // namespace cu_spin
