// Internals of svcmaster shared between its files: the subsystem table, the active
// list, the socket slots and the request being served. The master is one thread; its
// signal handlers only set flags (master_main.cpp), and every table change happens in
// the loop, with those signals blocked everywhere but in the loop's wait.
#pragma once

#include <svcobj.h>

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <list>
#include <string>
#include <vector>

#include "lists.h"
#include "request.h"

namespace svcm {

// Socket slots.
constexpr int kLocal = 0, kUdp = 1, kTcp = 2, kConn = 3, kTunnel = 4, kSlots = 5;
constexpr int kRecvBuf = 45000, kSendBuf = 8192;
constexpr int kRelayTimeout = 60; // seconds for each relayed packet and the whole relay
constexpr const char *kAdmDir = "/var/adm/SVC";
constexpr const char *kActiveList = "/var/adm/SVC/active_list";
constexpr const char *kActiveTmp = "/var/adm/SVC/active_list.tmp";
constexpr const char *kActiveFilePrefix = "/var/adm/SVC/active_file.";
constexpr const char *kWatchList = "/var/adm/SVC/watch_list";
constexpr const char *kWatchdPath = "/sbin/svcwatchd";

// Instance states.
constexpr int kRunning = 1, kStopping = 3, kCancelled = 5;

// One subsystem definition of the table.
struct Subsys {
    svc_subsys_def def{};
    int forked = 0;       // running instances
    bool deleted = false; // the definition went (or came from the active list only)
};

// Who a subsystem runs as: looked up in the master when the subsystem starts (the name
// service and its modules stay loaded there, where each child would load them again)
// and kept for its respawns.
struct RunAs {
    bool known = false; // looked up
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user, home;
    std::vector<gid_t> groups; // the user's groups, its own group among them
};

// Why a start failed, as the child that tried told it: the controller's code, the
// system's error number and what failed (a path, mostly), for the log.
struct StartFailure {
    int code = 0;
    int err = 0;
    std::string cause;
};

// One running instance.
struct Active {
    pid_t pid = 0;
    int recount = 0;
    int state = kRunning;
    unsigned long long starttime = 0;
    int stoptime = 0;
    int warntime = 0;
    std::string env, args; // of the start request, kept for respawns
    Subsys *subsys = nullptr;
    int action = 2;
    RunAs who;             // empty for an instance taken over, until it respawns
    bool adopted = false;  // taken over from an earlier master: not our child
    int pidfd = -1;        // an instance taken over: its process, to tell its end
    std::string sun;       // a socket subsystem's own socket
    int64_t due_ms = 0;    // a cancelled instance's kill, on the monotonic clock
};

struct Master {
    bool Bflag = false, rflag = false, Rflag = false, xflag = false;
    svc_socket slot[kSlots]{};
    std::list<Subsys> table;
    std::list<Active> active;

    // The request being served.
    alignas(8) char buf[kReqBufSize];
    size_t len = 0;
    Request req;
    svc_sockaddr retaddr{};
    socklen_t retaddrlen = 0;
    int retwhich = kLocal;
    // The local address a UDP request came to: its reply leaves from it, since the
    // requester takes a reply only from the address it asked.
    struct in_addr reply_src {};
    bool has_reply_src = false;
    bool peer_root = false; // a local sender whose credentials say root
    int tunout = -1;        // the TCP connection of a TCP request, -1 when none
    uid_t requid = 0;       // the user an extended TCP request runs as; 0 no limit

    bool tcp_child = false; // a child serving one TCP request
    int nice = 0;           // the master's own nice value, which its children start with
    bool null_std = false;  // descriptors 0-2 are the null device (0 read-only, 1 and 2 write-only)
    bool alflag = false;
    pid_t watchd = 0;
    int watchd_restarts = 5;
    int alarmset = 0;
    int64_t nextalarm = 0; // the earliest due_ms of the cancelled instances
    std::deque<std::pair<pid_t, int>> deaths; // CHILD_DIED notices to serve
};

extern Master M;

// Copies text into a fixed-size field: at most N - 1 bytes and a NUL, the rest zero.
template <size_t N> void put_text(char (&dst)[N], const std::string &text)
{
    memset(dst, 0, N);
    memcpy(dst, text.data(), std::min(text.size(), N - 1));
}

// ---- master_net.cpp: sockets, the receive loop, the checks, replies ---------------
int open_local_slot();
int open_inet_slot(int kind); // kUdp or kTcp: 0 or a code
void close_slot(int i);
void close_all_slots();
// Waits for and reads one request that passes the checks into M.req; false when the
// wait ended for a signal or a time-out (ms, -1 none) instead.
bool receive_request(int timeout_ms, const sigset_t *waitmask);
// Sends a reply to the requester (slot 0 to a local address, framed on TCP, else from
// the slot the request came in on): 0, or -9014.
int send_reply(const void *data, size_t len);
int send_code(int code);
// A new tunnel socket for the replies of a TCP request (slot 4): 0, or a code.
int open_tunnel();
// Carries the subsystem's replies from the tunnel to the TCP connection until one ends
// the reply, a failure, or the relay's time.
void relay_tunnel();

// ---- master_table.cpp: the subsystem table and the status report -------------------
int build_table();
int add_one_subsys(const std::string &name);
void del_valid_subsys(Subsys *s);
void delete_subsys(const std::string &name);
Subsys *find_subsys(const std::string &name);
std::vector<Subsys *> group_members(const std::string &group);
void status_report();
std::string def_name(const svc_subsys_def &d);
std::string def_group(const svc_subsys_def &d);
// The name as a message shows it: a group without its 0x01 byte, all as "ALL".
std::string shown(const std::string &name);

// ---- master_start.cpp: starting ----------------------------------------------------
void serve_start();
// Starts one subsystem; the new pid or a negative code.
int start_one(Subsys *def, const std::string &args, const std::string &env, int rstrt);
// Forks and executes an instance into e (a new one, or a respawn): 0 or a code, and
// then why in failure.
int spawn(Active &e, StartFailure &failure);
// True when the instance's process is gone. The master's own children end only through
// their death notice (so nothing needs asking); an instance taken over is asked of its
// process descriptor, or of the process table when it has none.
bool subsys_stopped(const Active &e);
// Logs a failed start: the code's message and, when the child told one, its cause.
void log_start_failure(const std::string &name, int code, const StartFailure &f);

// ---- master_stop.cpp: stopping and the cancel alarm --------------------------------
void serve_stop();
void cancel_due();
// The milliseconds until the next cancel is due, -1 when none is pending.
int cancel_wait_ms();
// Counts a cancelled instance in and times its kill (warntime + wait time).
void schedule_cancelled(Active &e);
int64_t now_ms();

// ---- master_death.cpp: child death, respawn and notify methods ---------------------
void reap_children();
void mark_dead(const Active &e);
void serve_child_died(pid_t pid, int status);
void remove_instance(std::list<Active>::iterator it);
void run_notify(const std::string &name, const std::string &group);
void start_watchd();

// ---- master_forward.cpp: forwarding and extended methods ---------------------------
void serve_request();

// ---- master_files.cpp: the active list, active files and the watch list ------------
void write_active_list_logged();
int write_active_list();
std::string active_file_path(const std::string &name, pid_t pid);
int write_active_file(const Active &e, pid_t pid);
void remove_active_file(const Active &e);
ActiveRecord record_of(const Active &e, bool with_start);
void restart_from_active_list();

// ---- auth.cpp ------------------------------------------------------------------------
// The id of the user whose password this is: 0 and *uid, or -1.
int authenticate(const std::string &user, const std::string &password, uid_t *uid);

// ---- master_main.cpp ---------------------------------------------------------------
[[noreturn]] void terminate_master();
// Sets a signal's disposition, and notes that it is no longer the default.
void set_disposition(int sig, void (*handler)(int));
// Puts back the default of every signal the master set and unblocks all: for a child
// about to exec (what was never set is at its default already).
void reset_signals();
void log_code(const std::string &name, int code, int err, const char *file, int line);
// A line of the master's own, not one of the controller's messages: to the trace and
// the system log.
void log_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
#define SVCM_LOG(name, code, err) ::svcm::log_code((name), (code), (err), __FILE__, __LINE__)
void audit(const char *what, int result, const std::string &text);

} // namespace svcm
