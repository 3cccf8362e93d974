// Helpers of the daemon's process tests: the daemon started with an environment of the
// test's own, waited for, and its files read.
#ifndef GRSVD_TEST_UTIL_H
#define GRSVD_TEST_UTIL_H

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tpsv_test_util.h"
#include "zt_harness.h"

namespace grsvdtest {

inline const std::string kGrsvd = "/usr/sbin/kestiv/bin/grsvd";
inline const std::string kProbe = "/usr/lib/zt-test/grsvd_probe";

// Starts argv with exactly env (and PATH), standard output and error to out (appended),
// standard input from /dev/null; the child's pid.
inline pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env, const std::string &out)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        std::vector<char *> a, e;
        for (const std::string &s : argv)
            a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        std::vector<std::string> all = env;
        all.push_back("PATH=/usr/sbin/kestiv/bin:/usr/bin:/bin:/usr/sbin:/sbin");
        for (const std::string &s : all)
            e.push_back(const_cast<char *>(s.c_str()));
        e.push_back(nullptr);
        execve(a[0], a.data(), e.data());
        _exit(127);
    }
    return pid;
}

// Until cond holds (true) or the seconds have passed (false).
inline bool wait_for(const std::function<bool()> &cond, double seconds = 30)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The child's exit status, 128 + N after signal N, or -1 when it has not ended in time
// (it is then killed).
inline int status_of(pid_t pid, double seconds = 30)
{
    int status = 0;
    if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, seconds)) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The interactive start of a node: node 1, incarnation 7, a CLUSTER domain, its log,
// mark file, run directory and client socket in dir, the broadcast layer on the service
// grsv.
inline std::vector<std::string> interactive_env(const std::string &dir)
{
    return {"QGSD_INTERACTIVE=1", "QGSD_NODE_NUMBER=1", "QGSD_INCARNATION_NUMBER=7", "HA_DOMAIN_TYPE=CLUSTER",
            "QGSD_LOGFILE=" + dir + "/log", "QGSD_MARKFILE=" + dir + "/mark", "QGSD_RUN_DIR=" + dir,
            "QGSD_PRM_SOCK=grsv", "QGSD_SUPP_SOCK=" + dir + "/grsvdsocket"};
}

// This node as tools/run starts a cluster's node: the controller master, and the topology
// daemon on a one-node list (the daemon's topology client connects to it), with grsv
// too when withGrsv. The master writes its trace to traceFile. False when the start
// failed (its output in *out).
inline bool start_node(bool withGrsv, const std::string &traceFile, std::string *out)
{
    // It writes /var/zt-shared and starts a controller: on the bare host that list would
    // be every later cluster's (each switch's /var lies over the host's).
    zt::require_harness("/var/zt-shared/machines.lst and starts a node's daemons");
    const char *src = getenv("ZT_SOURCE_DIR");
    setenv("PATH", ("/usr/sbin/kestiv/bin:" + std::string(getenv("PATH"))).c_str(), 1);
    setenv("SVC_TRACE_FILE", traceFile.c_str(), 1);
    mkdir("/var/zt-shared", 0755);
    tpsvtest::write_file("/var/zt-shared/machines.lst",
                         "*InstanceNumber=1\n*configId=1\nTS_Frequency=1\nTS_Sensitivity=4\nNetwork Name ip_net\n"
                         "Network Type ip\n*!NIM_pathname=/usr/lib/zt-test/nimstub\n1 lo 127.0.0.1\n");
    const std::string command = std::string("TPSV_WITH_GRSV=") + (withGrsv ? "1 " : "0 ") +
                                (src != nullptr ? src : "") + "/tools/run --node 1 1 2>&1";
    std::string text;
    int status = -1;
    if (FILE *p = popen(command.c_str(), "r")) {
        char b[4096];
        size_t n;
        while ((n = fread(b, 1, sizeof b, p)) > 0)
            text.append(b, n);
        status = pclose(p);
    }
    if (out != nullptr)
        *out = text;
    return status == 0;
}

// Stops the node's master and its subsystems.
inline void stop_node()
{
    const char *src = getenv("ZT_SOURCE_DIR");
    (void)!system(((src != nullptr ? src : "") + std::string("/tools/run --stop-node")).c_str());
}

inline bool contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

inline long now_seconds()
{
    return static_cast<long>(time(nullptr));
}

} // namespace grsvdtest

#endif
