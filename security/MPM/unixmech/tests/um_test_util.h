// Helpers of the unix mechanism tests: programs run with their output captured (at once,
// or in the background until a line appears), their "key=value" lines, and the files a
// harnessed host needs (the security configuration naming the staged module, map files).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace umtest {

constexpr const char *kModule = "/usr/sbin/kestiv/lib/mpm/unixmech.so";

inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0644)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const std::string tmp = path + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
    }
    chmod(tmp.c_str(), mode);
    if (rename(tmp.c_str(), path.c_str()) != 0)
        throw std::runtime_error("rename " + path);
}

// The security configuration of the host: the unix mechanism alone.
inline void configure_unix_mechanism()
{
    write_file("/var/zt/cfg/ztsec.cfg", std::string("1 unix 0x00000001 ") + kModule + " i\n");
}

// A running program whose standard output is read line by line.
class Process {
public:
    explicit Process(const std::vector<std::string> &argv)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            std::vector<char *> args;
            for (const std::string &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(fds[1]);
        fd_ = fds[0];
    }
    ~Process()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0)
            close(fd_);
    }
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Reads until a line equal to `line` (true) or the end of the output (false).
    bool wait_for(const std::string &line)
    {
        std::string l;
        while (next_line(&l))
            if (l == line)
                return true;
        return false;
    }
    // The rest of the output and the exit status.
    int finish()
    {
        std::string l;
        while (next_line(&l)) {
        }
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string &output() const { return out_; }
    // The last value of a key in the output so far ("" when none).
    std::string value(const std::string &key) const
    {
        std::string found;
        size_t at = 0;
        const std::string k = key + "=";
        while ((at = out_.find(k, at)) != std::string::npos) {
            if (at == 0 || out_[at - 1] == '\n') {
                const size_t end = out_.find('\n', at);
                found = out_.substr(at + k.size(), end - at - k.size());
            }
            at += k.size();
        }
        return found;
    }

private:
    bool next_line(std::string *line)
    {
        for (;;) {
            const size_t nl = pending_.find('\n');
            if (nl != std::string::npos) {
                *line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return true;
            }
            char buf[4096];
            const ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0)
                return false;
            pending_.append(buf, size_t(n));
            out_.append(buf, size_t(n));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string pending_, out_;
};

// argv run as the user id (and its group) through setpriv.
inline std::vector<std::string> as_user(int uid, int gid, std::vector<std::string> argv)
{
    std::vector<std::string> full = {"setpriv", "--reuid=" + std::to_string(uid),
                                     "--regid=" + std::to_string(gid), "--clear-groups"};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

} // namespace umtest
