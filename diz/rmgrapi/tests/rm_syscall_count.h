// The system calls of this process, counted by strace -f -c attached to it: how tests
// show that a path makes fewer calls, by count, never by time.
#pragma once

#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace rmtest {

// strace -f -c on this process, counting one system call: attached before start()
// returns, its count read by stop(); -1 when strace cannot attach here.
class SyscallCount {
public:
    explicit SyscallCount(const char *call) : call_(call) {}
    ~SyscallCount()
    {
        if (child_ > 0)
            stop();
    }
    bool start()
    {
        if (access("/usr/bin/strace", X_OK) != 0)
            return false;
        out_ = "/tmp/rm_sched_strace." + std::to_string(getpid());
        prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY);
        const std::string self = std::to_string(getpid());
        child_ = fork();
        if (child_ == 0) {
            execl("/usr/bin/strace", "strace", "-f", "-c", "-q", "-e", ("trace=" + call_).c_str(), "-o", out_.c_str(),
                  "-p", self.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        // Attached once every thread has its tracer.
        for (int i = 0; i < 6000; ++i) {
            if (traced())
                return true;
            usleep(10000);
        }
        return false;
    }
    long stop()
    {
        kill(child_, SIGINT);
        waitpid(child_, nullptr, 0);
        child_ = -1;
        std::ifstream f(out_);
        long calls = -1;
        for (std::string line; std::getline(f, line);) {
            std::istringstream l(line);
            double pct, secs;
            long usecs, n;
            std::string errors_or_name, name;
            if (l >> pct >> secs >> usecs >> n >> errors_or_name) {
                name = errors_or_name;
                l >> name;
                if (name == call_)
                    calls = n;
            }
        }
        unlink(out_.c_str());
        return calls;
    }

private:
    static bool traced()
    {
        DIR *d = opendir("/proc/self/task");
        bool all = d != nullptr;
        for (dirent *e; d != nullptr && (e = readdir(d)) != nullptr;) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream st(std::string("/proc/self/task/") + e->d_name + "/status");
            for (std::string line; std::getline(st, line);)
                if (line.rfind("TracerPid:", 0) == 0 && atoi(line.c_str() + 10) == 0)
                    all = false;
        }
        if (d != nullptr)
            closedir(d);
        return all;
    }
    std::string call_, out_;
    pid_t child_ = -1;
};

} // namespace rmtest
