// svcwatchd: watches the subsystem processes that a restarted master took over. The
// master is not their parent and gets no SIGCHLD for them, so this daemon polls
// /proc every 4 seconds and sends the master a CHILD_DIED notice for each one that is
// gone (or whose pid now belongs to a process started later). It ends with the master,
// or when nothing but the master is left to watch.
#include <svcctl.h>

#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <string>

#include "lists.h"
#include "procs.h"
#include "zt_safefile.h"

namespace {

using namespace svcm;

constexpr int kPollSeconds = 4;

struct Watched {
    std::string path; // "/proc/<pid>"
    pid_t pid;
    std::string name;
    unsigned long long starttime;
};

int sock = -1;
svc_sockaddr master = {};

[[noreturn]] void finish(int code)
{
    if (sock >= 0)
        close(sock);
    unlink(SVC_WATCHD_PATH);
    exit(code);
}

bool gone(const Watched &w)
{
    struct stat st;
    if (stat(w.path.c_str(), &st) != 0)
        return true;
    ProcRecord r;
    return svc_getprocs(r, w.pid) == 1 && r.starttime != w.starttime;
}

bool add(std::list<Watched> &list, pid_t pid, const std::string &name)
{
    Watched w{"/proc/" + std::to_string(pid), pid, name, 0};
    struct stat st;
    if (stat(w.path.c_str(), &st) != 0)
        return false;
    ProcRecord r;
    if (svc_getprocs(r, pid) == 1)
        w.starttime = r.starttime;
    list.push_front(w);
    return true;
}

bool read_watch_list(std::list<Watched> &list)
{
    int fd = zt::open_regular_for_read("/var/adm/SVC/watch_list", true);
    if (fd < 0)
        return false;
    std::string text;
    char buf[8192];
    ssize_t n;
    while (text.size() < (1 << 20) && (n = read(fd, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    close(fd);
    WatchList wl;
    // Notices go only to the master's own socket, whatever the file names.
    if (!parse_watch_list(text, wl) || wl.family != AF_UNIX || wl.path != SVC_MASTER_PATH)
        return false;
    bool added = false;
    for (const auto &[pid, name] : wl.procs)
        added = add(list, pid, name) || added;
    return added;
}

// One pass over the list: false when the watching ends.
bool check_procs(std::list<Watched> &list, pid_t master_pid)
{
    for (auto it = list.begin(); it != list.end();) {
        if (!gone(*it)) {
            ++it;
            continue;
        }
        if (it->pid == master_pid)
            return false;
        hvn pkt = {};
        pkt.demnreq.action = CHILD_DIED;
        pkt.demnreq.dversion = SVC_VERSION;
        pkt.svrpid = it->pid;
        pkt.stat = 0;
        if (svcsendpkt(sock, &pkt, sizeof pkt, 0, &master, svc_what_sockaddr_size(&master)) < 0)
            svcelog(it->name.c_str(), 0, -9053, errno, __FILE__, __LINE__);
        svc_trace("%s (pid %d) ended", it->name.c_str(), static_cast<int>(it->pid));
        it = list.erase(it);
    }
    return list.size() > 1;
}

} // namespace

int main(int argc, char **)
{
    // The master starts it without arguments; any argument is someone else's mistake.
    if (argc > 1) {
        fputs("usage: svcwatchd (started by svcmaster, without arguments)\n", stderr);
        return 2;
    }
    set_svc_trace_header("svcwatchd");
    // SIGTERM is taken by the wait below, never by a handler.
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, nullptr);
    for (int s : {SIGALRM, SIGCHLD, SIGINT, SIGQUIT, SIGHUP})
        signal(s, SIG_IGN);

    unlink(SVC_WATCHD_PATH);
    svc_sockaddr me = {};
    me.un.sun_family = AF_UNIX;
    strcpy(me.un.sun_path, SVC_WATCHD_PATH);
    sock = svc_setup_socket(&me, SOCK_DGRAM, 45000, 8192);
    if (sock < 0) {
        sock = -1;
        finish(255);
    }
    svcafunixsockaddr(&master.un, 0);

    const pid_t master_pid = getppid();
    std::list<Watched> list;
    if (master_pid == 1 || !add(list, master_pid, "svcmaster"))
        finish(0);
    if (!read_watch_list(list))
        finish(0);
    for (;;) {
        struct timespec t = {kPollSeconds, 0};
        int s = sigtimedwait(&term, nullptr, &t);
        if (s == SIGTERM)
            finish(0);
        if (s < 0 && errno != EAGAIN && errno != EINTR)
            svcelog("svcwatchd", 0, -9132, errno, __FILE__, __LINE__);
        if (!check_procs(list, master_pid))
            finish(0);
    }
}
