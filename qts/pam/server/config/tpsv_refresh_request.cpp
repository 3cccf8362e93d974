// The request for a new configuration: a child runs "<group_name>ctrl -r" and is not
// waited for; the dispatch collects it later. The command is looked up in the system's
// own directories only, with that search path as the child's PATH: the daemon runs as
// root and must not run whatever an inherited PATH names first.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_lookup.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_request.h>

#include <errno.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char **environ;

const char *const TPSV_CTRL_PATH = "/usr/sbin/kestiv/bin:/usr/bin:/bin";

pid_t refresh_pid = 0;

namespace {
int numberOfNotFinished = 0;
}

bool start_refresh_request()
{
    // Everything the child needs is made before the fork: after it, in a process with
    // threads, the child may only close and exec.
    const std::string name = std::string(group_name) + "ctrl";
    std::vector<std::string> paths;
    {
        std::string dirs = TPSV_CTRL_PATH;
        size_t at = 0;
        while (at <= dirs.size()) {
            const size_t colon = dirs.find(':', at);
            const std::string dir = dirs.substr(at, colon == std::string::npos ? std::string::npos : colon - at);
            if (!dir.empty())
                paths.push_back(dir + "/" + name);
            if (colon == std::string::npos)
                break;
            at = colon + 1;
        }
    }
    std::vector<std::string> env_text;
    for (char **e = environ; e != nullptr && *e != nullptr; ++e)
        if (strncmp(*e, "PATH=", 5) != 0)
            env_text.push_back(*e);
    env_text.push_back(std::string("PATH=") + TPSV_CTRL_PATH);
    std::vector<char *> envp;
    for (std::string &s : env_text)
        envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string arg0 = name, arg1 = "-r";
    char *argv[] = {arg0.data(), arg1.data(), nullptr};

    const pid_t pid = fork();
    if (pid < 0) {
        print_error("check_diff_mach_inst", 7, progname, static_cast<long>(CurAdap));
        return false;
    }
    if (pid == 0) {
        logging_thread_on.store(0);
        close_files(1);
        for (std::string &p : paths)
            execve(p.c_str(), argv, envp.data());
        _exit(-1);
    }
    refresh_pid = pid;
    return true;
}

void cleanup_refresh_proc()
{
    if (refresh_pid <= 0)
        return;
    int status = 0;
    const pid_t r = waitpid(refresh_pid, &status, WNOHANG);
    if (r < 0) {
        print_error("cleanup_refresh_proc", 157, progname, static_cast<long>(CurAdap), static_cast<long>(errno));
        if (errno == ECHILD)
            refresh_pid = 0; // collected elsewhere: nothing left to wait for
    } else if (r > 0) {
        refresh_pid = 0;
        numberOfNotFinished = 0;
        if (WIFSIGNALED(status))
            print_error("cleanup_refresh_proc", 158, progname, static_cast<long>(CurAdap),
                        static_cast<long>(WTERMSIG(status)));
    } else if (++numberOfNotFinished > 50) {
        numberOfNotFinished = 0;
        print_error("cleanup_refresh_proc", 156, progname, static_cast<long>(CurAdap), static_cast<long>(refresh_pid));
    }
}
