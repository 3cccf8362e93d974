// Stopping subsystems: by their stop signal, by a stop request on their socket or
// message queue, or, for a cancel, by SIGTERM and SIGKILL after the wait time. The
// cancel's kill is timed by the loop's wait (cancel_wait_ms), not by a signal handler.
#include "master.h"

#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace svcm {

namespace {

int waited(const Active &e) { return e.subsys->def.waittime > 0 ? e.subsys->def.waittime : 1; }

// The stop request that goes to a socket or queue subsystem.
int send_stop(const Active &e, int type)
{
    const svc_subsys_def &d = e.subsys->def;
    svcreq pkt = {};
    const void *ret = M.retwhich == kConn ? static_cast<const void *>(&M.slot[kTunnel].sun) : &M.retaddr;
    memcpy(pkt.svchdr.retaddr, ret, std::min(sizeof pkt.svchdr.retaddr, sizeof M.retaddr));
    pkt.svchdr.dversion = static_cast<int16_t>(M.req.dversion);
    pkt.svchdr.cont = END;
    pkt.subreq.object = SVC_SUBSYS_OBJ;
    pkt.subreq.action = SVC_SUB_STOP;
    pkt.subreq.parm1 = static_cast<int16_t>(type);
    pkt.subreq.parm2 = static_cast<int16_t>(M.req.parm2);
    put_text(pkt.subreq.objname, def_name(d));
    if (d.contact == 1) {
        svcmqmsg m = {};
        m.mtype = d.svrmtype;
        memcpy(m.mtext, &pkt, sizeof pkt);
        int q = msgget(d.svrkey, 0);
        int r;
        do
            r = q < 0 ? -1 : msgsnd(q, &m, sizeof pkt, IPC_NOWAIT);
        while (r != 0 && errno == EINTR);
        if (r != 0) {
            SVCM_LOG(def_name(d), -9010, errno);
            return -9004;
        }
        return 0;
    }
    svc_sockaddr to = {};
    to.un.sun_family = AF_UNIX;
    put_text(to.un.sun_path, e.sun);
    return svcsendpkt(M.slot[kLocal].sock_id, &pkt, sizeof pkt, 0, &to, svc_what_sockaddr_size(&to)) < 0 ? -9014
                                                                                                         : 0;
}

// Stops one instance: 0 done, 1 passed to the subsystem (which answers), or a code.
int stop_one(Active &e, int type)
{
    const svc_subsys_def &d = e.subsys->def;
    if ((e.state == kStopping && type != CANCEL) || e.state == kCancelled) {
        if (subsys_stopped(e)) {
            mark_dead(e);
            return 0;
        }
        return -9006;
    }
    if (type == CANCEL) {
        kill(e.pid, SIGTERM);
        e.warntime = static_cast<int>(time(nullptr));
        e.state = kCancelled;
        schedule_cancelled(e);
        return 0;
    }
    if (d.contact == 2) {
        const int sig = type == FORCED ? d.sigforce : d.signorm;
        if (kill(e.pid, sig) != 0)
            return errno == ESRCH ? -9004 : errno == EINVAL ? (type == FORCED ? -9088 : -9089) : -9003;
        e.state = kStopping;
        return 0;
    }
    if (int r = send_stop(e, type); r < 0)
        return r;
    e.state = kStopping;
    if (M.retwhich == kConn)
        relay_tunnel();
    return 1;
}

} // namespace

void serve_stop()
{
    const Request &r = M.req;
    const bool all = !r.name.empty() && r.name[0] == SVC_ALL_NAME;
    const bool group = !r.name.empty() && r.name[0] == SVC_GROUP_PREFIX;
    const std::string key = r.pid != 0 ? std::to_string(r.pid) : all ? "ALL" : shown(r.name);
    std::vector<Active *> chosen;
    for (Active &e : M.active) {
        bool match = r.pid != 0 ? e.pid == r.pid
                     : all      ? true
                     : group    ? def_group(e.subsys->def) == r.name.substr(1)
                                : def_name(e.subsys->def) == r.name;
        if (match)
            chosen.push_back(&e);
    }
    if (chosen.empty()) {
        audit("SVC_Stop", 1, key);
        send_code(-9004);
        return;
    }
    send_code(static_cast<int>(chosen.size()));
    for (Active *e : chosen) {
        const std::string name = def_name(e->subsys->def);
        int result = M.requid != 0 && static_cast<uid_t>(e->subsys->def.uid) != M.requid ? -9135 : stop_one(*e, r.parm1);
        if (result < 0)
            audit("SVC_Stop", 1, name);
        if (result <= 0) {
            svcrep rep = {};
            rep.svchdr.dversion = static_cast<int16_t>(r.dversion);
            rep.svrreply.rtncode = static_cast<int16_t>(result);
            rep.svrreply.objtype = SVC_SUBSYS_OBJ;
            put_text(rep.svrreply.objname, name);
            send_reply(&rep, sizeof rep);
        }
    }
}

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void schedule_cancelled(Active &e)
{
    // warntime is wall-clock seconds (it outlives the master in the active list); the
    // kill is timed on the monotonic clock from it.
    e.due_ms = now_ms() + (int64_t(e.warntime) + waited(e) - int64_t(time(nullptr))) * 1000;
    if (M.alarmset == 0 || e.due_ms < M.nextalarm)
        M.nextalarm = e.due_ms;
    ++M.alarmset;
}

void cancel_due()
{
    if (M.alarmset == 0 || now_ms() < M.nextalarm)
        return;
    const int64_t now = now_ms();
    M.nextalarm = 0;
    for (auto it = M.active.begin(); it != M.active.end();) {
        auto next = std::next(it);
        if (it->state == kCancelled) {
            if (it->due_ms <= now) {
                const pid_t pid = it->pid;
                remove_instance(it);
                kill(-pid, SIGKILL);
                kill(pid, SIGKILL);
            } else if (M.nextalarm == 0 || it->due_ms < M.nextalarm) {
                M.nextalarm = it->due_ms;
            }
        }
        it = next;
    }
}

int cancel_wait_ms()
{
    if (M.alarmset == 0)
        return -1;
    return static_cast<int>(std::clamp<int64_t>(M.nextalarm - now_ms(), 0, 1 << 30));
}

} // namespace svcm
