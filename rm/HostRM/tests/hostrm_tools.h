// What the host resource manager's tests read of Debian's tools: a command's output, and
// procps's vmstat -s figures by their labels; the veth devices of a test's namespace.
#pragma once

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>

namespace hostrmtest {

// The standard output and error of a shell command line.
inline std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    char b[4096];
    size_t n;
    while (p && (n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    if (p)
        pclose(p);
    return out;
}

// A shell command line's exit status (128 when it did not exit).
inline int sh(const std::string &command)
{
    const int st = system(command.c_str());
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128;
}

// vmstat -s: each figure by its label ("non-nice user cpu ticks" -> 12345).
inline std::map<std::string, unsigned long long> vmstatS()
{
    std::map<std::string, unsigned long long> m;
    std::istringstream in(run("vmstat -s"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        unsigned long long v;
        std::string label, word;
        l >> v;
        while (l >> word)
            label += (label.empty() ? "" : " ") + word;
        m[label] = v;
    }
    return m;
}

// The devices of the namespace: eth0 at 10.9.0.1 with its peer z0 in a child namespace
// at 10.9.0.2 (the returned process, which holds it: killed by dropDevices), and eth1,
// eth10, tr0, fi0 and atm0 with their peers named z... here. -1 when they could not be made.
inline pid_t makeDevices()
{
    const pid_t child = fork();
    if (child == 0) {
        execlp("unshare", "unshare", "--net", "sleep", "600", static_cast<char *>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return -1;
    // The child's namespace is its own once unshare has exec'd sleep.
    for (int i = 0; i < 200 && run("readlink /proc/" + std::to_string(child) + "/exe").find("sleep") ==
                                   std::string::npos;
         ++i)
        usleep(10000);
    const std::string p = std::to_string(child);
    const std::string setup =
        "set -e; ip link add eth0 type veth peer name z0; ip link set z0 netns " + p +
        "; nsenter -t " + p + " -n sh -c 'ip addr add 10.9.0.2/24 dev z0 && ip link set z0 up && ip link set lo up'"
        "; ip addr add 10.9.0.1/24 dev eth0; ip link set eth0 up"
        "; for d in eth1 eth10 tr0 fi0 atm0; do ip link add $d type veth peer name z$d; ip link set $d up; "
        "ip link set z$d up; done";
    if (sh(setup) != 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return -1;
    }
    return child;
}

inline void dropDevices(pid_t holder)
{
    if (holder > 0) {
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
    }
    sh("for d in eth0 eth1 eth10 tr0 fi0 atm0; do ip link del $d 2>/dev/null; done");
}

// Bytes as lower-case hexadecimal digits.
inline std::string hex(const void *data, size_t n)
{
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", static_cast<const unsigned char *>(data)[i]);
        s += b;
    }
    return s;
}

// authd's first start on the node (no key files, no trusted host list, which holds the
// host's own key too) makes the host key files; it is stopped once they are there.
inline void keysByAuthd()
{
    const pid_t authd = fork();
    if (authd == 0) {
        execl("/usr/sbin/kestiv/bin/authd", "authd", "-b", static_cast<char *>(nullptr));
        _exit(127);
    }
    struct stat st;
    for (int i = 0; i < 3000 && stat("/var/zt/cfg/zt_has.pkf", &st) != 0; ++i)
        usleep(10000);
    usleep(200000);
    kill(authd, SIGTERM);
    waitpid(authd, nullptr, 0);
}

} // namespace hostrmtest
