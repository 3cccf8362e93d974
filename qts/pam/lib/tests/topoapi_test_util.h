// What the client library's tests share: a peer process driven by lines on its standard
// input (tpsv_client_harness, tpsv_fake.py, topoapi_keyseg), a temporary directory, a
// shell command's output, and the library put back between cases.
#ifndef TOPOAPI_TEST_UTIL_H
#define TOPOAPI_TEST_UTIL_H

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <topoapi.h>

namespace topotest {

inline std::string env_or(const char *name, const std::string &fallback)
{
    const char *v = getenv(name);
    return v != nullptr && *v ? v : fallback;
}

// The programs under test and beside it (CMake passes their paths).
inline std::string harness() { return env_or("TOPOAPI_HARNESS", "tpsv_client_harness"); }
inline std::string fake() { return env_or("TOPOAPI_FAKE", "tpsv_fake.py"); }
inline std::string keyseg() { return env_or("TOPOAPI_KEYSEG", "topoapi_keyseg"); }
inline std::string mkkey() { return env_or("TOPOAPI_MKKEY", "/usr/lib/zt-test/tpsv_mkkey"); }

struct TempDir {
    std::string path;
    TempDir()
    {
        char t[] = "/tmp/topoapi.XXXXXX";
        path = mkdtemp(t);
        chmod(path.c_str(), 0755);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// A shell command's standard output.
inline std::string run(const std::string &command)
{
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A child whose standard input takes commands and whose standard output answers each
// with one line. Lines that are not answers (a log line of the daemon's code) are
// skipped by answer().
class Peer {
public:
    explicit Peer(const std::vector<std::string> &argv, const std::vector<std::string> &env = {})
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            for (const std::string &e : env)
                putenv(strdup(e.c_str()));
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        to = in[1];
        from = out[0];
    }
    ~Peer()
    {
        if (to >= 0)
            close(to);
        finish(5);
        if (from >= 0)
            close(from);
    }
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // The next line that starts with one of the answers' words, within seconds.
    std::string answer(double seconds = 30)
    {
        for (;;) {
            std::string l = line(seconds);
            if (l.rfind("ok", 0) == 0 || l.rfind("error", 0) == 0 || l.rfind("ready", 0) == 0 ||
                l.rfind("bye", 0) == 0 || l == "(eof)" || l == "(timeout)")
                return l;
        }
    }
    // One command and its answer.
    std::string cmd(const std::string &command, double seconds = 30)
    {
        send(command);
        return answer(seconds);
    }
    void send(const std::string &command)
    {
        // A peer that has gone answers "(eof)" to what follows.
        const std::string l = command + "\n";
        if (to >= 0 && write(to, l.data(), l.size()) != static_cast<ssize_t>(l.size()))
            ADD_FAILURE() << "the peer takes no more commands: " << command;
    }
    // Closes its input and waits (at most seconds, then kills it); its exit status.
    int finish(double seconds)
    {
        if (pid <= 0)
            return status;
        if (to >= 0) {
            close(to);
            to = -1;
        }
        const double end = now() + seconds;
        for (;;) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid)
                break;
            if (now() > end) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(10000);
        }
        pid = -1;
        return status;
    }
    pid_t id() const { return pid; }

    // The next line of its output ("(timeout)", "(eof)").
    std::string line(double seconds)
    {
        const double end = now() + seconds;
        for (;;) {
            const size_t nl = buffer.find('\n');
            if (nl != std::string::npos) {
                std::string l = buffer.substr(0, nl);
                buffer.erase(0, nl + 1);
                return l;
            }
            const double left = end - now();
            pollfd p = {from, POLLIN, 0};
            if (poll(&p, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0) <= 0) {
                if (left <= 0)
                    return "(timeout)";
                continue;
            }
            char buf[4096];
            const ssize_t n = read(from, buf, sizeof buf);
            if (n <= 0)
                return "(eof)";
            buffer.append(buf, static_cast<size_t>(n));
        }
    }

private:
    static double now()
    {
        timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
    }
    pid_t pid = -1;
    int to = -1, from = -1;
    int status = 0;
    std::string buffer;
};

// The library back to its first state between cases (its process-wide state stays).
inline void reset_library()
{
    hb_terminate();
    set_hb_errno(0);
}

inline uint32_t ip(const char *text)
{
    in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

// A case with a socket path of its own in a temporary directory, which the library
// uses (HB_SERVER_SOCKET, no domain suffix); peers that went away cost no SIGPIPE.
class ClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        signal(SIGPIPE, SIG_IGN);
        sock = dir.path + "/server_socket";
        setenv("HB_SERVER_SOCKET", sock.c_str(), 1);
        unsetenv("HA_DOMAIN_NAME");
        unsetenv("HA_SYSPAR_NAME");
    }
    // tpsv_fake.py on the case's socket (or, without listening, for its segments).
    std::unique_ptr<Peer> start_fake(bool listen = true)
    {
        std::vector<std::string> argv = {"/usr/bin/python3", fake(), "--socket", sock};
        if (!listen)
            argv.push_back("--no-listen");
        auto p = std::make_unique<Peer>(argv);
        EXPECT_EQ(p->answer(), "ready");
        return p;
    }
    // Initialises the library (through the call a program makes first).
    void connect()
    {
        int fd;
        ASSERT_EQ(hb_get_socket_descriptor(&fd), Hb_Success) << hb_get_errno();
    }

    TempDir dir;
    std::string sock;
};

} // namespace topotest

#endif
