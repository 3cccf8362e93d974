// Child death: every ended child is reaped by the loop and served as a CHILD_DIED
// notice, like those the watch daemon sends for adopted processes. Serving one decides
// between a respawn inside the window (at most two within waittime seconds of the
// first), removal after a requested stop, and removal with the notify method.
#include "master.h"

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace svcm {

// Loops until waitpid has no ended child left, because one SIGCHLD can stand for several deaths.
// The ends are only queued in M.deaths; serve_child_died acts on them later.
void reap_children()
{
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == EINTR)
            continue;
        if (pid <= 0)
            return;
        M.deaths.emplace_back(pid, status);
    }
}

// Queues status 0 in place of a wait status, so serving this notice does not log -9017.
void mark_dead(const Active &e) { M.deaths.emplace_back(e.pid, 0); }

// The iterator, and any reference to its element, is dead after this call.
void remove_instance(std::list<Active>::iterator it)
{
    Subsys *s = it->subsys;
    if (it->pidfd >= 0)
        close(it->pidfd);
    --s->forked;
    if (it->state == kCancelled)
        --M.alarmset;
    // The file's path is built from the instance's pid and definition, so this must come before
    // the erase below.
    if (!M.Bflag)
        remove_active_file(*it);
    M.active.erase(it);
    del_valid_subsys(s);
    if (!M.Bflag)
        write_active_list_logged();
}

// The master returns at once, also when fork fails; the lookup and the method run in the child.
void run_notify(const std::string &name, const std::string &group)
{
    pid_t pid = fork();
    if (pid != 0)
        return;
    reset_signals();
    for (int i = 0; i < kSlots; ++i)
        if (M.slot[i].open)
            close(M.slot[i].sock_id);
    SVCnotify rec;
    bool found = false;
    if (svc_vmq_init() == 0) {
        if (vmq_open_class(&SVCnotify_CLASS) == 0) {
            // The subsystem's own record wins over its group's; an empty name is skipped.
            for (const std::string &n : {name, group}) {
                char crit[128];
                if (n.empty() || svc_crit(crit, sizeof crit, "notifyname", n.c_str()) != 0)
                    continue;
                void *p = vmq_get_first(&SVCnotify_CLASS, crit, &rec);
                if (p != nullptr && p != VMQ_FAIL) {
                    found = true;
                    break;
                }
            }
            vmq_close_class(&SVCnotify_CLASS);
        }
        svc_vmq_terminate(1);
    }
    if (found) {
        // The field may fill its whole array without a NUL, so the length is bounded.
        std::string method(rec.notifymethod, strnlen(rec.notifymethod, sizeof rec.notifymethod));
        std::string args = name + " " + group;
        vmq_run_method(method.c_str(), args.c_str(), nullptr, nullptr);
    }
    _exit(0);
}

// A failed exec exits with 255, which serve_child_died counts as an abnormal end: from a count of
// 5, a program that cannot be executed is tried six times in all.
void start_watchd()
{
    pid_t pid = fork();
    if (pid < 0) {
        SVCM_LOG("svcwatchd", -9015, errno);
        return;
    }
    if (pid == 0) {
        reset_signals();
        execl(kWatchdPath, kWatchdPath, static_cast<char *>(nullptr));
        SVCM_LOG("svcwatchd", -9015, errno);
        _exit(255);
    }
    M.watchd = pid;
}

void serve_child_died(pid_t pid, int status)
{
    if (!M.Bflag && M.watchd > 0 && pid == M.watchd && M.watchd_restarts > 0) {
        M.watchd = 0;
        if (WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) {
            --M.watchd_restarts;
            start_watchd();
        }
        return;
    }
    auto it = M.active.begin();
    while (it != M.active.end() && it->pid != pid)
        ++it;
    // Ended notify children and repeated notices match no instance and stop here.
    if (it == M.active.end())
        return;
    Active &e = *it;
    const svc_subsys_def &d = e.subsys->def;
    // Copied, since the name is still needed after remove_instance has erased the instance.
    const std::string name = def_name(d);
    if (!e.sun.empty())
        unlink(e.sun.c_str());
    const bool asked = e.state == kStopping || e.state == kCancelled;
    const std::string group = asked ? "" : def_group(d);
    const int now = static_cast<int>(time(nullptr));
    if (now - e.stoptime > d.waittime) {
        e.stoptime = 0;
        e.warntime = 0;
        e.recount = 0;
    }
    svc_trace("%s (pid %d) ended, wait status %d", name.c_str(), static_cast<int>(pid), status);
    // With waittime 20 and a first respawn at 1000, a death at 1015 gets the second respawn and
    // one at 1018 none, as recount is 2. A death at 1021 instead would have reset the window
    // above.
    if (!asked && e.action == 1 &&
        (e.stoptime == 0 || (now - e.stoptime <= d.waittime && e.recount <= 1))) {
        // The log line is written once the child has gone through its exec (or failed),
        // so that it never holds the child back.
        StartFailure why;
        const int r = spawn(e, why);
        SVCM_LOG(name, -9035, 0);
        if (r == 0) {
            // Only the first respawn sets stoptime, so later ones do not extend the window.
            if (++e.recount == 1)
                e.stoptime = now;
            e.state = kRunning;
            if (!M.Bflag) {
                // The list is written before the active file goes; the other order would leave a
                // moment with neither recording the new process.
                write_active_list_logged();
                remove_active_file(e);
            }
            return;
        }
        log_start_failure(name, -9015, why);
        remove_instance(it);
        run_notify(name, group);
        return;
    }
    if (asked) {
        audit("SVC_Stop", 0, name);
        remove_instance(it);
        return;
    }
    if (e.action == 1)
        SVCM_LOG(name, -9020, 0);
    else if (status != 0)
        SVCM_LOG(name, -9017, 0);
    remove_instance(it);
    run_notify(name, group);
}

} // namespace svcm
