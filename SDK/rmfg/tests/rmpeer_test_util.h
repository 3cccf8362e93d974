// Helpers of the peer-domain extension's tests: a command's output, what a framework
// exception says with the text of the error it carries, and gspeer gsd (hosted tests
// only) playing the group services daemon with a script.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <RMExceptions.h>
#include <cu_error.h>

namespace rmpeertest {

// The standard output of a shell command; *status (when given) its exit status.
inline std::string run(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[8192];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = pclose(p);
    if (status)
        *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

inline std::string describe(const std::exception &e)
{
    cu_error_t *err = kestiv_rmf::RMMapExceptionToError(e);
    char *text = nullptr;
    cu_get_errmsg_1(err, &text);
    std::string s = std::string(e.what()) + ": " + (text ? text : "");
    cu_rel_errmsg_1(text);
    cu_rel_error_1(err);
    return s;
}

inline std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

// The group services daemon's socket the tests' clients find (QGSD_SUPP_SOCK "/x/sock."
// and HA_SYSPAR_NAME "p1").
constexpr const char kSocket[] = "/x/sock.p1";

// gspeer gsd playing the daemon of node 1 with a script; its output in a file of its own.
class Daemon {
public:
    explicit Daemon(const std::vector<std::string> &actions)
    {
        static int count = 0;
        log_ = "/tmp/rmpeer_gsd." + std::to_string(getpid()) + "." + std::to_string(++count) + ".log";
        close(open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        std::vector<std::string> argv = {"python3",  "/usr/lib/zt-test/gspeer", "gsd", "--socket", kSocket, "--clients",
                                         "/var/ha/soc/grsv.clients.p1", "--node", "1", "--timeout", "60"};
        argv.insert(argv.end(), actions.begin(), actions.end());
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log_.c_str(), O_WRONLY | O_TRUNC);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> args;
            for (std::string &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp("python3", args.data());
            _exit(127);
        }
    }
    ~Daemon()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string output() const
    {
        std::ifstream f(log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // A guard against a hang, not a bound on time.
    bool waitFor(const std::string &text, size_t times = 1) const
    {
        for (int i = 0; i < 6000; ++i) {
            const std::string o = output();
            size_t n = 0;
            for (size_t at = o.find(text); at != std::string::npos; at = o.find(text, at + 1))
                ++n;
            if (n >= times)
                return true;
            usleep(10000);
        }
        return false;
    }
    // What each vote said, in order: its value, its proposed state and its message (hex).
    struct Vote {
        int value;
        std::string state, message;
        bool operator==(const Vote &) const = default;
        friend std::ostream &operator<<(std::ostream &o, const Vote &v)
        {
            return o << "vote " << v.value << " state {" << v.state << "} message {" << v.message << "}";
        }
    };
    std::vector<Vote> votes() const
    {
        std::vector<Vote> out;
        int vote = -1;
        for (const std::string &l : lines(output())) {
            if (l.rfind("got VOTE ", 0) == 0) {
                vote = atoi(l.c_str() + l.find(" vote=") + 6);
            } else if (l.rfind("hex VOTE state=", 0) == 0) {
                const size_t m = l.find(" message=");
                out.push_back({vote, l.substr(15, m - 15), l.substr(m + 9)});
            }
        }
        return out;
    }
    // The messages of the provider message requests (hex), in order.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const std::string &l : lines(output()))
            if (l.rfind("hex PROVIDER_MSG message=", 0) == 0)
                out.push_back(l.substr(25));
        return out;
    }

private:
    std::string log_;
    pid_t pid_;
};

} // namespace rmpeertest
