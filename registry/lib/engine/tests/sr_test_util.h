// Helpers of the engine's tests: private temporary directories, whole-file reads, and an
// outside program (such as flock(1)) that holds a lock until it is told to let go.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace srtest {

// A private directory, removed with everything in it. With memory set it lies in
// /dev/shm when that exists, for tests whose many syncs would only measure the disk.
class TempDir {
public:
    explicit TempDir(bool memory = false)
    {
        std::string base;
        if (memory && access("/dev/shm", W_OK) == 0)
            base = "/dev/shm";
        else if (const char *t = getenv("TMPDIR"); t && *t)
            base = t;
        else
            base = "/tmp";
        std::string tmpl = base + "/srtest.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data()))
            abort();
        path_ = buf.data();
        chmod(path_.c_str(), 0755);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The file of an area (".state", ".columns", ...) in the generation the key of the file
// set at `base` names.
inline std::string validFile(const std::string &base, const std::string &area)
{
    std::string key = readFile(base + ".key");
    return readFile(base + area + (key.size() == 1 && key[0] != 0 ? ".1" : ".0"));
}

inline void writeFile(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A child running argv with a pipe on its standard input and output.
class Child {
public:
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    explicit Child(const std::vector<std::string> &argv)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            abort();
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char *> args;
            for (const auto &a : argv)
                args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
    }
    ~Child()
    {
        if (toChild_ >= 0)
            close(toChild_);
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fromChild_);
    }
    // One line of the child's output, without its newline.
    std::string readLine()
    {
        std::string line;
        char c;
        while (read(fromChild_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }
    // Closes the child's input and waits for it; its exit status.
    int finish()
    {
        close(toChild_);
        toChild_ = -1;
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
};

// flock(1) holding `file` (shared or exclusive) until finish().
inline Child holdWithFlock(const std::string &file, bool shared)
{
    return Child({"flock", shared ? "-s" : "-x", file, "sh", "-c", "echo held; read line"});
}

// True when flock(1) can take `file` exclusively at once.
inline bool flockFree(const std::string &file)
{
    std::string cmd = "flock -n -x '" + file + "' true";
    return system(cmd.c_str()) == 0;
}

// The code of the SRException that f throws; -12345 when it throws none.
template <typename Exception> int thrownCodeOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const Exception &e) {
        return e.code();
    }
    return -12345;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace srtest
