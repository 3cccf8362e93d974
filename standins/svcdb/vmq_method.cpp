// Running a method: the method text is a shell command written by the administrator;
// the argument words travel as positional parameters ("$@"), so names that hold shell
// characters stay plain words. SIGCHLD is held while the method runs, so that a
// caller's handler that reaps every child cannot take this one away.
#include <vmq.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Bytes kept of each output stream; the rest is read and dropped.
constexpr size_t kMaxCapture = 64 * 1024;

std::vector<std::string> words(const char *text)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char *p = text ? text : ""; *p; ++p) {
        if (*p == ' ' || *p == '\t' || *p == '\n') {
            if (!cur.empty())
                out.push_back(std::move(cur));
            // A moved-from string has no defined content, so it is cleared before the next word
            // starts.
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty())
        out.push_back(std::move(cur));
    return out;
}

// Uses malloc because the caller releases the text with free; gives null when memory runs out.
char *dup_text(const std::string &s)
{
    char *p = static_cast<char *>(malloc(s.size() + 1));
    if (p != nullptr)
        memcpy(p, s.c_str(), s.size() + 1);
    return p;
}

} // namespace

extern "C" VMQ_EXPORT int vmq_run_method(const char *method, const char *args, char **out, char **err)
{
    if (out)
        *out = nullptr;
    if (err)
        *err = nullptr;
    if (method == nullptr || *method == '\0') {
        vmqerrno = VMQ_EINVAL;
        return -1;
    }
    std::string script = std::string(method) + " \"$@\"";
    // The second "sh" becomes $0, so the argument words start at $1 and "$@" holds exactly them.
    std::vector<std::string> argv_s = {"sh", "-c", script, "sh"};
    for (std::string &w : words(args))
        argv_s.push_back(std::move(w));
    // The pointers are taken only once argv_s is complete, since growing it would move the
    // strings. All of this is built before the fork, so the child need not allocate.
    std::vector<char *> argv;
    for (std::string &a : argv_s)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int po[2], pe[2];
    // Close-on-exec keeps the pipe ends themselves out of the method; the copies dup2 makes as 1
    // and 2 lose the flag and stay open.
    if (pipe2(po, O_CLOEXEC) != 0) {
        vmqerrno = VMQ_EMETHOD;
        return -1;
    }
    if (pipe2(pe, O_CLOEXEC) != 0) {
        close(po[0]);
        close(po[1]);
        vmqerrno = VMQ_EMETHOD;
        return -1;
    }
    sigset_t chld, old;
    sigemptyset(&chld);
    sigaddset(&chld, SIGCHLD);
    pthread_sigmask(SIG_BLOCK, &chld, &old);
    pid_t pid = fork();
    if (pid == 0) {
        // The signal mask survives exec, so without this the method would run with SIGCHLD
        // blocked.
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0)
            dup2(null, 0);
        dup2(po[1], 1);
        dup2(pe[1], 2);
        execv("/bin/sh", argv.data());
        _exit(127);
    }
    // As long as the parent held a write end, its reads would never see the end of the output.
    close(po[1]);
    close(pe[1]);
    if (pid < 0) {
        close(po[0]);
        close(pe[0]);
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        vmqerrno = VMQ_EMETHOD;
        return -1;
    }
    std::string text[2];
    struct pollfd fds[2] = {{po[0], POLLIN, 0}, {pe[0], POLLIN, 0}};
    int open_count = 2;
    while (open_count > 0) {
        // Both pipes are watched together. Reading one to its end first could hang once the method
        // fills the other and stops.
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(fds[i].fd);
                // poll skips negative descriptors, so a finished stream drops out while the other
                // goes on.
                fds[i].fd = -1;
                --open_count;
                continue;
            }
            // With the limit reached room is 0 and the data is discarded, but reading continues so
            // that the method does not block on a full pipe.
            size_t room = kMaxCapture - text[i].size();
            text[i].append(buf, std::min(room, static_cast<size_t>(n)));
        }
    }
    for (auto &f : fds)
        if (f.fd >= 0)
            close(f.fd);
    int status = 0;
    pid_t w;
    do {
        w = waitpid(pid, &status, 0);
    } while (w < 0 && errno == EINTR);
    // The old mask returns only after waitpid, so a handler in this thread cannot reap the child
    // first.
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (w != pid) {
        vmqerrno = VMQ_EMETHOD;
        return -1;
    }
    if (out)
        *out = dup_text(text[0]);
    if (err)
        *err = dup_text(text[1]);
    // Death by a signal is reported as a shell does it: signal 9 gives 137. Results of a method
    // that ran are therefore never negative, and -1 stays free for failures of the call.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
