// The daemon's stand-in for the session tests: dizpeer as a child process, its log lines
// collected as they come; and the node set-up every hosted session test needs (the
// cluster "IW", a security configuration naming the mechanisms a case wants).
#pragma once

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mctest {

inline void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

inline int count_dir(const char *dir)
{
    int n = 0;
    DIR *d = opendir(dir);
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}
// What the process holds: descriptors and threads.
inline std::pair<int, int> held() { return {count_dir("/proc/self/fd"), count_dir("/proc/self/task")}; }

// A security configuration naming the mechanisms ("unix", "test"), the first lowest.
inline void security_config(const std::string &path, const std::vector<std::string> &mechs)
{
    std::string cfg;
    int prio = 1;
    for (const std::string &m : mechs) {
        if (m == "unix")
            cfg += std::to_string(prio++) + " unix 0x00000001 /usr/sbin/kestiv/lib/mpm/unixmech.so i\n";
        else
            cfg += std::to_string(prio++) + " testmech 9 " TESTMECH_PATH " i\n";
    }
    write_text(path, cfg);
}

// The node: cluster IW, and ztsec.cfg naming the mechanisms, this process's too.
inline void node_setup(const std::vector<std::string> &mechs)
{
    mkdir("/var/zt", 0755);
    mkdir("/var/zt/cfg", 0755);
    mkdir("/var/zt/IW", 0755);
    mkdir("/var/zt/IW/cfg", 0755);
    write_text("/var/zt/cfg/current_cluster", "IW\n");
    write_text("/var/zt/IW/cfg/nodedef.cfg", "1 node1 node1 0123456789abcdef IW\n");
    security_config("/var/zt/cfg/ztsec.cfg", mechs);
    setenv("ZT_SEC_CONFIG", "/var/zt/cfg/ztsec.cfg", 1);
}

// The test mechanism as this process has it loaded (the same module libtrust loads).
inline void testmech_control(const char *key, int value)
{
    void *h = dlopen(TESTMECH_PATH, RTLD_NOW);
    ASSERT_NE(h, nullptr) << dlerror();
    auto f = reinterpret_cast<int (*)(const char *, int)>(dlsym(h, "testmech_control"));
    ASSERT_NE(f, nullptr);
    f(key, value);
}

class Peer {
public:
    explicit Peer(const std::vector<std::string> &args, const std::string &scenario = "")
    {
        std::vector<std::string> argv{MC_PYTHON, std::string(MC_TEST_DIR) + "/dizpeer"};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!scenario.empty()) {
            write_text("/tmp/dizpeer.scenario", scenario);
            argv.push_back("--scenario");
            argv.push_back("/tmp/dizpeer.scenario");
        }
        int out[2], in[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            dup2(in[0], 0);
            std::vector<char *> v;
            for (std::string &a : argv)
                v.push_back(a.data());
            v.push_back(nullptr);
            execv(v[0], v.data());
            _exit(127);
        }
        close(out[1]);
        close(in[0]);
        fd_ = out[0];
        cue_fd_ = in[1];
        reader_ = std::thread([this] { collect(); });
        EXPECT_TRUE(wait_line("listening")) << "dizpeer did not start";
    }
    ~Peer()
    {
        kill_now();
        reader_.join();
        close(fd_);
        close(cue_fd_);
    }
    // The cue a "cue" line of the scenario waits for.
    void cue() { EXPECT_EQ(write(cue_fd_, "go\n", 3), 3); }
    void kill_now()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    // Waits (at most a generous while) until a line containing `text` has come.
    bool wait_line(const std::string &text)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] {
            for (const std::string &s : lines_)
                if (s.find(text) != std::string::npos)
                    return true;
            return done_;
        }) && has(text);
    }
    // Waits until at least n lines begin with `prefix` (the log may lag behind the
    // replies that the client has already read).
    bool wait_count(const std::string &prefix, size_t n)
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::seconds(60), [&] {
            size_t k = 0;
            for (const std::string &s : lines_)
                k += s.rfind(prefix, 0) == 0;
            return k >= n || done_;
        });
    }
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> l(m_);
        return lines_;
    }
    // The logged commands: "code/msgid" each.
    std::vector<std::string> commands()
    {
        std::vector<std::string> out;
        for (const std::string &s : lines()) {
            if (s.rfind("cmd ", 0) != 0)
                continue;
            out.push_back(field(s, "code") + "/" + field(s, "msgid"));
        }
        return out;
    }
    static std::string field(const std::string &line, const std::string &key)
    {
        const size_t at = line.find(" " + key + "=");
        if (at == std::string::npos)
            return "";
        const size_t from = at + key.size() + 2;
        return line.substr(from, line.find(' ', from) - from);
    }

private:
    bool has(const std::string &text)
    {
        for (const std::string &s : lines_)
            if (s.find(text) != std::string::npos)
                return true;
        return false;
    }
    void collect()
    {
        std::string part;
        char buf[4096];
        for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
            part.append(buf, size_t(n));
            for (size_t nl; (nl = part.find('\n')) != std::string::npos;) {
                std::lock_guard<std::mutex> l(m_);
                lines_.push_back(part.substr(0, nl));
                part.erase(0, nl + 1);
                cv_.notify_all();
            }
        }
        std::lock_guard<std::mutex> l(m_);
        done_ = true;
        cv_.notify_all();
    }
    pid_t pid_ = -1;
    int fd_ = -1, cue_fd_ = -1;
    std::thread reader_;
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> lines_;
    bool done_ = false;
};

} // namespace mctest
