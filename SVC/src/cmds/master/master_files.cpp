// The master's files under /var/adm/SVC (a directory of root's only): the active list,
// rewritten whole through a temporary file and rename after every change, the active
// file a starting child writes, and at a restart the reading of both to take over the
// instances that still run, and the watch list for the watch daemon.
#include "master.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "procs.h"
#include "zt_safefile.h"

namespace svcm {

namespace {

constexpr size_t kMaxListFile = 16 << 20;

bool write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A new file of root's at path (whatever was there goes first).
int create_file(const char *path)
{
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path, flags, 0600);
    if (fd < 0 && errno == EEXIST && unlink(path) == 0)
        fd = open(path, flags, 0600);
    return fd;
}

bool read_file(const char *path, std::string &out)
{
    int fd = zt::open_regular_for_read(path, true);
    if (fd < 0)
        return false;
    out.clear();
    char buf[65536];
    ssize_t n;
    while (out.size() < kMaxListFile && (n = read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            close(fd);
            return false;
        }
        out.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

bool same_def(const svc_subsys_def &a, const svc_subsys_def &b)
{
    auto s = [](const char *x, const char *y, size_t n) { return strncmp(x, y, n) == 0; };
    return s(a.subsysname, b.subsysname, SVC_NAMESZ) && s(a.synonym, b.synonym, SVC_NAMESZ) &&
           s(a.cmdargs, b.cmdargs, SVC_CMDSZ) && s(a.path, b.path, SVC_CMDSZ) && a.uid == b.uid &&
           a.auditid == b.auditid && s(a.standin, b.standin, SVC_CMDSZ) && s(a.standout, b.standout, SVC_CMDSZ) &&
           s(a.standerr, b.standerr, SVC_CMDSZ) && a.action == b.action && a.multi == b.multi &&
           a.contact == b.contact && a.svrkey == b.svrkey && a.svrmtype == b.svrmtype &&
           a.priority == b.priority && a.signorm == b.signorm && a.sigforce == b.sigforce &&
           a.display == b.display && a.waittime == b.waittime && s(a.grpname, b.grpname, SVC_NAMESZ);
}

// A subsystem socket path of a record, when it is one the master could have made.
bool our_socket_path(const std::string &p)
{
    const std::string prefix = std::string(SVC_UNIX_DIR) + "SVC";
    return p.size() > prefix.size() && p.compare(0, prefix.size(), prefix) == 0 &&
           p.find('/', prefix.size()) == std::string::npos;
}

// Takes over the instance of one entry when its process still runs as recorded: the
// same pid, start time and user, orphaned (its master is gone).
void adopt(const ActiveRecord &rec)
{
    ProcRecord p;
    bool known = false;
    for (const Active &e : M.active)
        known = known || e.pid == rec.pid;
    bool runs = svc_getprocs(p, rec.pid) == 1 && p.uid == static_cast<uid_t>(rec.def.uid) && p.ppid == 1 &&
                rec.has_start && p.starttime == rec.starttime;
    if (known)
        return;
    // The process itself, so that a status need not read the process table to tell its
    // end: opened after the check above and checked once more, so that it is the
    // process checked and not one that took its pid since.
    int pidfd = runs ? static_cast<int>(syscall(SYS_pidfd_open, rec.pid, 0)) : -1;
    if (runs && pidfd >= 0 && process_gone(rec.pid, rec.starttime)) {
        close(pidfd);
        pidfd = -1;
        runs = false;
    }
    if (!runs) {
        svc_trace("instance %d of %.30s not taken over", rec.pid, rec.def.subsysname);
        if (our_socket_path(rec.sun))
            unlink(rec.sun.c_str());
        return;
    }
    Subsys *s = nullptr;
    for (Subsys &t : M.table)
        if (!t.deleted && def_name(t.def) == def_name(rec.def)) {
            s = same_def(t.def, rec.def) ? &t : nullptr;
            break;
        }
    if (s == nullptr) {
        // The definition as the instance was started: it lives as long as the instance.
        M.table.push_back(Subsys{rec.def, 0, true});
        s = &M.table.back();
    }
    Active e;
    e.pid = rec.pid;
    e.recount = rec.recount;
    e.state = rec.state;
    e.starttime = rec.starttime;
    e.stoptime = rec.stoptime;
    e.warntime = rec.warntime;
    e.env = rec.env;
    e.args = rec.args;
    e.subsys = s;
    e.action = rec.action;
    e.sun = our_socket_path(rec.sun) ? rec.sun : "";
    e.adopted = true;
    e.pidfd = pidfd;
    M.active.push_back(e);
    ++s->forked;
    if (e.state == kCancelled)
        schedule_cancelled(M.active.back());
    svc_trace("instance %d of %s taken over", e.pid, def_name(s->def).c_str());
}

// The wall-clock time the host (or its PID namespace) started, in nanoseconds: the start
// of process 1, to its clock tick, less one tick for the coarse clock of file times.
// Whole seconds would not do: rounded, a list written in the first second after the start
// could read as older than it, and the instances it holds would be dropped.
int64_t boot_time_ns()
{
    ProcRecord init;
    struct timespec now, up;
    if (svc_getprocs(init, 1) != 1 || clock_gettime(CLOCK_REALTIME, &now) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &up) != 0)
        return 0;
    constexpr int64_t kSecond = 1000000000;
    const int64_t tick = kSecond / sysconf(_SC_CLK_TCK);
    const int64_t sinceBoot = (int64_t{up.tv_sec} * kSecond + up.tv_nsec) - static_cast<int64_t>(init.starttime) * tick;
    return int64_t{now.tv_sec} * kSecond + now.tv_nsec - sinceBoot - tick;
}

bool written_before(const struct stat &st, int64_t ns)
{
    return int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec < ns;
}

void read_entries(const char *path, bool one)
{
    std::string text;
    if (!read_file(path, text)) {
        SVCM_LOG("svcmaster", -9131, errno);
        return;
    }
    ActiveReader reader(text);
    ActiveRecord rec;
    for (int r; (r = reader.next(rec)) != 0;) {
        if (r == 1)
            adopt(rec);
        else if (rec.pid > 0)
            log_line("%s: the entry of process %d cannot be read; it is not taken over, the reading goes on",
                     path, rec.pid);
        else
            log_line("%s: an entry cannot be read; it is not taken over, the reading goes on", path);
        if (one)
            break;
    }
}

int write_watch_list()
{
    WatchList w;
    w.family = AF_UNIX;
    w.path = SVC_MASTER_PATH;
    for (const Active &e : M.active)
        w.procs.emplace_back(e.pid, def_name(e.subsys->def));
    int fd = create_file(kWatchList);
    if (fd < 0)
        return -1;
    bool ok = write_all(fd, format_watch_list(w));
    return close(fd) == 0 && ok ? static_cast<int>(w.procs.size()) : -1;
}

} // namespace

ActiveRecord record_of(const Active &e, bool with_start)
{
    ActiveRecord r;
    r.has_start = with_start && e.starttime != 0;
    r.starttime = e.starttime;
    r.pid = e.pid;
    r.recount = e.recount;
    r.state = e.state;
    r.stoptime = e.stoptime;
    r.warntime = e.warntime;
    r.env = e.env;
    r.args = e.args;
    r.action = e.action;
    r.family = e.sun.empty() ? 0 : 1;
    r.sun = e.sun;
    r.def = e.subsys->def;
    return r;
}

int write_active_list()
{
    int fd = create_file(kActiveTmp);
    if (fd < 0)
        return -1;
    for (const Active &e : M.active) {
        if (!write_all(fd, format_active(record_of(e, true)))) {
            close(fd);
            return -1;
        }
    }
    if (close(fd) != 0 || rename(kActiveTmp, kActiveList) != 0)
        return -1;
    M.alflag = false;
    return 0;
}

void write_active_list_logged()
{
    if (M.tcp_child)
        return;
    if (write_active_list() != 0) {
        SVCM_LOG("svcmaster", -9131, errno);
        M.alflag = true;
    }
}

std::string active_file_path(const std::string &name, pid_t pid)
{
    // A name is never a path: one with a slash gets no file.
    if (name.empty() || name.find('/') != std::string::npos)
        return "";
    return std::string(kActiveFilePrefix) + name + "." + std::to_string(pid);
}

int write_active_file(const Active &e, pid_t pid)
{
    const std::string path = active_file_path(def_name(e.subsys->def), pid);
    if (path.empty())
        return -1;
    ActiveRecord r = record_of(e, false);
    r.pid = pid;
    ProcRecord p;
    if (read_stat(p, pid)) {
        r.has_start = true;
        r.starttime = p.starttime;
    }
    int fd = create_file(path.c_str());
    if (fd < 0)
        return -1;
    bool ok = write_all(fd, format_active(r));
    return close(fd) == 0 && ok ? 0 : -1;
}

void remove_active_file(const Active &e)
{
    const std::string path = active_file_path(def_name(e.subsys->def), e.pid);
    if (!path.empty())
        unlink(path.c_str());
}

void restart_from_active_list()
{
    const int64_t boot = boot_time_ns();
    struct stat st;
    if (lstat(kActiveList, &st) == 0) {
        if (written_before(st, boot))
            unlink(kActiveList);
        else
            read_entries(kActiveList, false);
    }
    if (DIR *d = opendir(kAdmDir)) {
        std::vector<std::string> names;
        while (struct dirent *e = readdir(d))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0 && strcmp(e->d_name, "active_list") != 0)
                names.emplace_back(e->d_name);
        closedir(d);
        for (const std::string &n : names) {
            const std::string path = std::string(kAdmDir) + "/" + n;
            if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            if (written_before(st, boot))
                unlink(path.c_str());
            else
                read_entries(path.c_str(), true);
        }
    }
    write_active_list_logged();
    int listed = write_watch_list();
    if (listed < 0) {
        SVCM_LOG("svcmaster", -9131, errno);
    } else if (listed > 0) {
        M.watchd_restarts = 5;
        start_watchd();
    }
}

} // namespace svcm
