// For tests of the short polling waits: a thread that polls runs, one that gave up and
// blocks sleeps. Waiting until every other thread of the process sleeps is how a test
// gives a poller's peer its turn only after the poll is over (the blocking path), with
// no time in the test.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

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

} // namespace cu_spin
