// Helpers of the controller's tests: the harnessed host as the controller expects it
// (its directories, the "src" service, the key path of the master's lock, a private
// IPC namespace so that semaphores never reach the host), output captured, and the
// Python peer of the transport tests. Commands run through the failure data tests'
// runner.
#ifndef SVC_TEST_HOST_H
#define SVC_TEST_HOST_H

#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <sys/mount.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include "cmd_test_util.h"
#include "zt_harness.h"

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace svctest {

// The port of the "src" service (the harness names it; prepare_host adds it if not).
inline int port()
{
    struct servent *se = getservbyname("src", "udp");
    return se ? ntohs(static_cast<uint16_t>(se->s_port)) : -1;
}

inline void write_file(const std::string &path, const std::string &text, const char *mode = "w")
{
    FILE *f = fopen(path.c_str(), mode);
    if (f == nullptr)
        throw std::runtime_error("cannot write " + path);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

// Makes the harnessed host ready for the controller; refuses to run outside the harness.
inline void prepare_host()
{
    zt::require_harness("/etc/svcdb, /etc/services, /dev/.SVC-unix and /var/adm/SVC");
    mkdir("/etc/svcdb", 0755);
    mkdir("/dev/.SVC-unix", 0770);
    mkdir("/var/adm", 0755);
    mkdir("/var/adm/SVC", 0770);
    if (access("/sbin/svcmaster", F_OK) != 0)
        write_file("/sbin/svcmaster", "#!/bin/sh\n"); // only its inode makes the lock's key
    if (port() < 0)
        write_file("/etc/services", "svc 6789/udp src\nsvc 6789/tcp src\n", "a");
}

// Removes every class file of the store (a fresh store for each test).
inline void clear_store()
{
    DIR *d = opendir("/etc/svcdb");
    if (d == nullptr)
        return;
    while (struct dirent *e = readdir(d))
        if (strncmp(e->d_name, "SVC", 3) == 0)
            unlink((std::string("/etc/svcdb/") + e->d_name).c_str());
    closedir(d);
}

using cmdtest::Result;
using cmdtest::run; // a command name is looked up in /usr/sbin/kestiv/bin
using fctest::read_file;

// What fn prints on standard output.
template <typename Fn> std::string captured(Fn fn)
{
    fflush(stdout);
    char path[] = "/tmp/svcout.XXXXXX";
    int fd = mkstemp(path);
    int saved = dup(1);
    dup2(fd, 1);
    fn();
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(fd);
    std::string s = read_file(path);
    unlink(path);
    return s;
}

// The independent peer (svc_peer.py): started with its listening address and the
// replies it sends; ready once it listens. report() waits for it to end and returns
// what it saw: "key value" lines, several values of one key in order.
class Peer {
public:
    explicit Peer(const std::vector<std::string> &args)
    {
        int out[2];
        if (pipe(out) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            std::string script = std::string(getenv("ZT_SOURCE_DIR")) + "/SVC/libsvcctl/tests/svc_peer.py";
            std::vector<std::string> a = {"/usr/bin/python3", script};
            a.insert(a.end(), args.begin(), args.end());
            std::vector<char *> av;
            for (std::string &s : a)
                av.push_back(s.data());
            av.push_back(nullptr);
            execv(av[0], av.data());
            _exit(127);
        }
        close(out[1]);
        fd_ = out[0];
        std::string first = line();
        if (first != "ready")
            throw std::runtime_error("the peer did not start: " + first);
    }
    ~Peer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    std::multimap<std::string, std::string> report()
    {
        std::multimap<std::string, std::string> m;
        for (std::string l = line(); !l.empty(); l = line()) {
            size_t sp = l.find(' ');
            m.emplace(l.substr(0, sp), sp == std::string::npos ? "" : l.substr(sp + 1));
        }
        waitpid(pid_, &status_, 0);
        pid_ = -1;
        return m;
    }
    int status() const { return status_; }

private:
    std::string line()
    {
        std::string l;
        char c;
        while (read(fd_, &c, 1) == 1 && c != '\n')
            l += c;
        return l;
    }
    pid_t pid_ = -1;
    int fd_ = -1;
    int status_ = -1;
};

// The first value of key in a peer's report, or "".
inline std::string get(const std::multimap<std::string, std::string> &m, const std::string &key)
{
    auto it = m.find(key);
    return it == m.end() ? "" : it->second;
}

} // namespace svctest

#endif
