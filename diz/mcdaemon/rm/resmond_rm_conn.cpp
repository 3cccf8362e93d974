// How the daemon finds its resource managers: an announcement on rmsrv or a held lock file
// leads to a connection to RM<name>.0; an AutoStart manager or a command's need runs the
// StartCommand once, within a start window. Only root speaks for a manager: rmsrv takes
// announcements from user 0 alone, and a listener of another user is never kept.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_rm.h"
#include "resmond_sched.h"
#include "resmond_start.h"
#include "resmond_stream.h"
#include "resmond_trace.h"
#include "rm_wire.h"

// Announcements, retries, start windows and child exits all act on one manager record, whose
// rm_conn_flags hold the connection state. Control normally runs from get_rmID or diz_check_locks
// into connect_to_rm, which either finishes the connection or asks schedule_retry to come back
// through retry_connect_to_rm. When no lock is held, diz_start_rm forks the command, and the
// daemon then follows it through an output pipe, a timed window and a stored pid. That pid links
// the start to diz_bury_them, which reaps it, and to diz_end_started_rms, which ends it at
// shutdown. Descriptors index fixed tables, so one at or above RSM_FD_LIMIT must not be stored or
// watched.
RSM_SOURCE("diz/mcdaemon/rm/resmond_rm_conn");

namespace {

constexpr int kSyscallMessage = 35;   // 2610-202
constexpr int kTooManyMessage = 36;   // 2610-203
constexpr int kUserMessage = 38;      // 2610-205
constexpr int kDirMessage = 41;       // 2610-208
constexpr int kOutputMessage = 43;    // 2610-210
constexpr int kIncompleteMessage = 44; // 2610-211
constexpr int kBadIdMessage = 45;     // 2610-212
constexpr int kConnectMessage = 46;   // 2610-213
constexpr int kMaxArgs = 50;

// An announcement connection on rmsrv, by descriptor.
struct announcement {
    // Filled by read_stream_soc and released with free in close_announcement; held is the byte
    // count that get_rmID tests before it reads a field.
    char *buffer;
    uint32_t size, held;
};
announcement announcements[RSM_FD_LIMIT];

// The format must take exactly one string; for a manager named X, "soc/mc/RM%s.0" gives
// soc/mc/RMX.0 below the cluster directory. The relative part is cut at 511 characters.
std::string path_of(const char *format, const char *name)
{
    char rel[512];
    snprintf(rel, sizeof rel, format, name);
    return rsm_cluster_path(rel);
}

// The watch goes before the close, because the kernel may hand the same number to the next
// descriptor at once. Clearing the slot leaves no stale buffer for that next user.
void close_announcement(int fd)
{
    free(announcements[fd].buffer);
    announcements[fd] = {};
    free_read_select(fd);
    close(fd);
}

// Runs whenever an announcement connection is readable, and may need several calls before the
// whole message is held. A complete message is checked field by field, and the connection is
// closed whether it is accepted or refused, so each connection carries one announcement.
void get_rmID(uint32_t argument)
{
    const int fd = static_cast<int>(argument);
    announcement &a = announcements[fd];
    const int r = read_stream_soc(fd, &a.buffer, &a.size, &a.held, nullptr, XCB_RM_RSP, 0, RM_IDENTIFY_STREAM_LEN);
    // Zero means the message is still incomplete: the buffer and count stay in the slot and the
    // next readable event continues from there.
    if (r == 0)
        return;
    if (r < 0) {
        LOG_ERR(kIncompleteMessage);
        close_announcement(fd);
        return;
    }
    const auto *m = reinterpret_cast<const uint8_t *>(a.buffer);
    // Copying with memcpy avoids an unaligned read, and a field that would run past the held bytes
    // reads as 0. The value is in host byte order.
    auto word = [&](uint32_t at) {
        uint32_t v = 0;
        if (at + 4 <= a.held)
            memcpy(&v, m + at, 4);
        return v;
    };
    auto half = [&](uint32_t at) { return static_cast<uint16_t>(at + 2 <= a.held ? word(at) & 0xFFFF : 0); };
    int bad = -1;
    uint32_t value = 0;
    // The checks run in order and stop at the first mismatch, with value keeping the offending
    // field for the log. The byte at offset 4 is read only when at least 5 bytes are held.
    if (a.held < RM_IDENTIFY_STREAM_LEN || m[4] != 1)
        bad = 1, value = a.held < 5 ? 0 : m[4];
    else if (word(16) != 24)
        bad = 1, value = word(16);
    else if (word(24) != rm_length_kind(RM_KIND_NOTIFICATION, sizeof(rm_identify)))
        bad = 1, value = word(24);
    else if (half(28) != RM_NTF_IDENTIFY)
        bad = 1, value = half(28);
    else if (half(44) > CDB_max_rm_id || rsm_manager(half(44)) == nullptr)
        bad = 1, value = half(44);
    if (bad >= 0) {
        LOG_ERR(kBadIdMessage, static_cast<int>(value));
        close_announcement(fd);
        return;
    }
    // The manager must be looked up before close_announcement, which frees the buffer that
    // half(44) reads.
    rsrc_mgr_ctrl_t *rm = rsm_manager(half(44));
    close_announcement(fd);
    if (rm->rm_classkey == 0) {
        rsm_trace_text(TRC_RMCTRL, "rmctrl", "identification of %s without a definition dropped\n", rm->rm_name);
        return;
    }
    // With no socket yet, the announcement starts a connection at once. With one in place it is
    // only counted in pending, so the present connection is left undisturbed.
    if (rm->rm_fd < 0) {
        connect_to_rm(rm);
        return;
    }
    rsm_rm_conn *c = rm_conn(rm);
    c->pending += 1;
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "identification of %s queued, %u pending\n", rm->rm_name, c->pending);
}

// Takes the manager's id rather than a pointer, so a manager that has gone by the time the timer
// fires is simply not found.
void retry_connect_to_rm(uintptr_t rm_id, uintptr_t)
{
    rsrc_mgr_ctrl_t *rm = rsm_manager(static_cast<uint32_t>(rm_id));
    if (rm == nullptr)
        return;
    // The flag is cleared first, since connect_to_rm may need to schedule another retry and
    // schedule_retry does nothing while it is set. If RM_CONNECTING was dropped in the meantime,
    // the attempt has been given up and the timer has no effect.
    rm->rm_conn_flags &= static_cast<uint16_t>(~RM_RETRY);
    if (rm->rm_conn_flags & RM_CONNECTING)
        connect_to_rm(rm);
}

// RM_RETRY keeps at most one timer pending for a manager; a second request is ignored even if its
// delay is shorter.
void schedule_retry(rsrc_mgr_ctrl_t *rm, double delay)
{
    if (rm->rm_conn_flags & RM_RETRY)
        return;
    rm->rm_conn_flags |= RM_RETRY;
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "retry of %s in %g s (attempt %u)\n", rm->rm_name, delay, rm_conn(rm)->attempts);
    sched_action(retry_connect_to_rm, rm->rm_ID, delay);
}

// For attempts that fail before the connection is complete. The socket is not yet watched at that
// stage, so there is no read watch to remove.
void drop_socket(rsrc_mgr_ctrl_t *rm)
{
    if (rm->rm_fd >= 0)
        close(rm->rm_fd);
    rm->rm_fd = -1;
    rm->rm_conn_flags &= static_cast<uint16_t>(~RM_CONNECTING);
}

void get_startcmd_output(uint32_t rm_id)
{
    rsrc_mgr_ctrl_t *rm = rsm_manager(rm_id);
    char text[4096];
    const ssize_t n = read(rm->rm_pipe_fd, text, sizeof text - 1);
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // End of file or a read error ends the capture. Setting rm_pipe_fd to -1 also matters to
    // diz_start_rm, which refuses to start a manager while the pipe is open.
    if (n <= 0) {
        free_read_select(rm->rm_pipe_fd);
        close(rm->rm_pipe_fd);
        rm->rm_pipe_fd = -1;
        return;
    }
    text[n] = '\0';
    LOG_ERR(kOutputMessage, rm->rm_name, text);
}

// Ends the time allowed for a start. The output pipe is closed even if the program still holds its
// end, and RM_NO_RESTART makes later diz_start_rm calls return -1 while it stays set.
void close_start_window(uintptr_t rm_id, uintptr_t)
{
    rsrc_mgr_ctrl_t *rm = rsm_manager(static_cast<uint32_t>(rm_id));
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "start window of %s closed\n", rm->rm_name);
    rm->rm_conn_flags &= static_cast<uint16_t>(~RM_WINDOW);
    if (rm->rm_pipe_fd >= 0) {
        free_read_select(rm->rm_pipe_fd);
        close(rm->rm_pipe_fd);
        rm->rm_pipe_fd = -1;
    }
    rm->rm_conn_flags |= RM_NO_RESTART;
    // With no connection made or under way and no loss already marked, the start has come to
    // nothing, so it is handled as a disconnect.
    if (!(rm->rm_conn_flags & (RM_CONNECTING | RM_CONNECTED | RM_LOST)))
        process_disconnect(rm);
}

// MkDirs: the run and log directories of the manager under one cluster directory.
int make_dirs(const rsrc_mgr_ctrl_t *rm, const char *cluster, uid_t uid, gid_t gid)
{
    for (const char *kind : {"run", "log"}) {
        const std::string dir = std::string("/var/zt/") + cluster + "/" + kind + "/mc/" + rm->rm_name;
        // A directory the daemon can already write and search is left as it is, owner included.
        // The mkdir below makes one level only, so the parent mc directory must exist.
        if (access(dir.c_str(), W_OK | X_OK) == 0)
            continue;
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
            const int e = errno;
            LOG_ERR(kDirMessage, "mkdir", dir.c_str(), e, strerror(e));
            return -1;
        }
        // Hand it over without following a link someone put in its place.
        if (lchown(dir.c_str(), uid, gid) != 0) {
            const int e = errno;
            LOG_ERR(kDirMessage, "chown", dir.c_str(), e, strerror(e));
            return -1;
        }
    }
    return 0;
}

[[noreturn]] void fail(const char *call, int error)
{
    LOG_SYSCALL(call, error);
    resmond_exit(1);
}

} // namespace

// Splits on blanks and tabs, with no quoting, and returns the word count, or 0 for an empty
// command or a program without a leading slash. The argv entries point into copy, which needs
// strlen(command) + 1 bytes and must outlive them. argv needs max_argv + 1 slots for the closing
// null, and words beyond max_argv are dropped.
int rsm_split_start_command(const char *command, char *copy, char **argv, int max_argv)
{
    strcpy(copy, command);
    int n = 0;
    for (char *save = nullptr, *w = strtok_r(copy, " \t", &save); w != nullptr && n < max_argv;
         w = strtok_r(nullptr, " \t", &save))
        argv[n++] = w;
    argv[n] = nullptr;
    if (n == 0 || argv[0][0] != '/')
        return 0;
    return n;
}

void diz_make_Unix_server()
{
    const std::string path = rsm_cluster_path("soc/mc/rmsrv");
    make_Unix_server(path.c_str(), diz_accept_Unix_conn, 0660);
    if (rsm_trc(TRC_RMCTRL))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "rmctrl: Established RM server socket in Unix domain (%s)\n",
                           path.c_str());
}

void diz_accept_Unix_conn(uint32_t listener)
{
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        // These errors mean the caller went away or the call was interrupted, so they are traced
        // and not logged as failures.
        if (e == EAGAIN || e == EWOULDBLOCK || e == EINTR || e == ECONNABORTED)
            rsm_trace_text(TRC_RMCTRL, "rmctrl", "accept on rmsrv: nothing there\n");
        else
            LOG_ERR(kSyscallMessage, "accept", e, strerror(e));
        return;
    }
    if (fd >= RSM_FD_LIMIT) {
        daemon_cntrs[CNT_CCI_REJECTS] += 1;
        LOG_ERR(kTooManyMessage, "R(from)");
        close(fd);
        return;
    }
    // Only root announces a manager: another user would steer the daemon's connections.
    ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        LOG_ERR(kBadIdMessage, static_cast<int>(cred.uid));
        close(fd);
        return;
    }
    // The read in get_rmID must not block the daemon when a peer sends only part of its message.
    int on = 1;
    ioctl(fd, FIONBIO, &on);
    announcements[fd] = {};
    rsm_watch_read(fd, get_rmID, static_cast<uint32_t>(fd));
}

// Returns 1 if another process holds a lock on the first 4 bytes, 0 if none does or the file is
// missing, and -1 on an error. F_GETLK only asks whether a write lock would conflict and takes
// none itself; F_UNLCK in the answer means no conflict.
int check_rm_lock(const rsrc_mgr_ctrl_t *rm)
{
    const std::string path = path_of("lck/mc/RM%s", rm->rm_name);
    // O_NONBLOCK keeps the open from hanging if the path is a FIFO, and O_NOFOLLOW turns a
    // symbolic link into an error, hence -1.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int e = errno;
        if (e == ENOENT)
            return 0;
        LOG_ERR(kSyscallMessage, "open", e, strerror(e));
        return -1;
    }
    struct flock l = {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    l.l_start = 0;
    l.l_len = 4;
    int result = 1;
    if (fcntl(fd, F_GETLK, &l) != 0) {
        const int e = errno;
        LOG_ERR(kSyscallMessage, "fcntl", e, strerror(e));
        result = -1;
    } else if (l.l_type == F_UNLCK) {
        result = 0;
    }
    close(fd);
    return result;
}

// A negative rm_id means every defined manager. A held lock leads to a connection; otherwise an
// AutoStart manager is started. An error from check_rm_lock takes the same path as a free lock.
void diz_check_locks(int rm_id, int refresh)
{
    for (uint32_t id = 0; rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id; ++id) {
        if (rm_id >= 0 && id != static_cast<uint32_t>(rm_id))
            continue;
        rsrc_mgr_ctrl_t *rm = rsrc_mgr_ctrl_ptrs[id];
        if (rm == nullptr || rm->rm_classkey == 0)
            continue;
        // A refresh looks just at managers that are not yet AutoStart and whose condition file now
        // exists, and makes them AutoStart from here on. The others are skipped, lock check
        // included.
        if (refresh) {
            if (rm->rm_condition_name[0] == '\0' || (rm->rm_props & RM_PROPS_AUTOSTART) ||
                access(rm->rm_condition_name, F_OK) != 0)
                continue;
            rm->rm_props |= RM_PROPS_AUTOSTART;
        }
        if (check_rm_lock(rm) == 1) {
            connect_to_rm(rm);
            continue;
        }
        if (rsm_rm_conn *c = rm->rm_conn; c != nullptr && c->seg != nullptr)
            shm_del_shm_seg(c->seg, 0);
        if (rm->rm_props & RM_PROPS_AUTOSTART)
            diz_start_rm(rm);
    }
}

// Returns 0 if the manager was started or is already connected, starting or running as a child,
// and -1 if it may not or cannot be started. A 0 therefore does not mean that a connection exists.
int diz_start_rm(rsrc_mgr_ctrl_t *rm)
{
    rsm_rm_conn *c = rm_conn(rm);
    if ((rm->rm_conn_flags & (RM_CONNECTED | RM_WINDOW)) || rm->rm_pipe_fd >= 0 || c->pid != 0)
        return 0;
    // Tested after the connected case, because connect_to_rm sets RM_NO_RESTART as well and a
    // connected manager must still give 0.
    if (rm->rm_conn_flags & RM_NO_RESTART)
        return -1;
    // close_start_window skips its disconnect handling while RM_LOST is set, so an old loss must
    // not hide the failure of this new start.
    rm->rm_conn_flags &= static_cast<uint16_t>(~RM_LOST);
    // The program must be named by its absolute path: the daemon searches no PATH as root.
    std::vector<char> copy(strlen(rm->rm_start_cmd) + 1);
    // Room for the program, 50 arguments and the closing null: the split may store 51 words, at 0
    // to 50, and puts the null at 51, the last of 52 slots.
    char *argv[kMaxArgs + 2];
    if (rsm_split_start_command(rm->rm_start_cmd, copy.data(), argv, kMaxArgs + 1) == 0) {
        errno = EINVAL;
        log_load_error("execv", rm->rm_start_cmd);
        return -1;
    }
    if (rm->rm_props & RM_PROPS_MKDIRS) {
        // sysconf may return -1 when there is no fixed limit, and 16384 bytes are used then. An
        // unknown user gives a null found with e possibly 0, which is why found is tested and not
        // e.
        const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
        passwd pw, *found = nullptr;
        const int e = getpwnam_r(rm->rm_user_name, &pw, buffer.data(), buffer.size(), &found);
        if (found == nullptr) {
            LOG_ERR(kUserMessage, rm->rm_user_name, rm->rm_name, e, strerror(e));
            return -1;
        }
        if (make_dirs(rm, cluster_id, pw.pw_uid, pw.pw_gid) != 0)
            return -1;
        // The directories are also made under IW, unless that is the cluster name already.
        if (strcmp(cluster_name, "IW") != 0 && make_dirs(rm, "IW", pw.pw_uid, pw.pw_gid) != 0)
            return -1;
    }
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        fail("pipe", errno);
    if (p[0] >= RSM_FD_LIMIT)
        LOG_ASSERT(static_cast<uint32_t>(p[0]), 0, "start output pipe above the descriptor tables");
    // Only the daemon's read end is non-blocking, so get_startcmd_output returns when there is
    // nothing to read; the program's own writes keep their usual behaviour.
    if (fcntl(p[0], F_SETFL, O_NONBLOCK) != 0)
        fail("fcntl", errno);
    // The path is built before the fork, so the child has it ready if execv fails.
    const std::string failed_log = path_of("log/mc/default.RMgr.%s", std::to_string(rm->rm_ID).c_str());
    // The trace file name is emptied across the fork and set again only in the parent, further
    // down.
    tr_set_filename_1("");
    const pid_t pid = fork();
    if (pid < 0)
        fail("fork", errno);
    if (pid == 0) {
        cat_close_cat();
        // dup2 clears close-on-exec on the copies, so output and error survive execv while the
        // original pipe ends do not.
        dup2(p[1], 1);
        dup2(p[1], 2);
        const int null = open("/dev/null", O_RDONLY);
        // If descriptor 0 was closed, open returns 0 itself and /dev/null is already in place;
        // closing it then would undo that.
        if (null > 0) {
            dup2(null, 0);
            close(null);
        }
        // A manager starts with nothing of the daemon's: no descriptor but its output, no
        // signal blocked or ignored.
        kleenup(3, nullptr, nullptr);
        signal(SIGPIPE, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // The program sees its base name as argv[0], while execv gets the full path: /usr/sbin/x
        // runs with argv[0] "x". The slash is always found, since the split accepts only a leading
        // one.
        char *slash = strrchr(argv[0], '/');
        char *program = argv[0];
        argv[0] = slash + 1;
        execv(program, argv);
        const int e = errno;
        if (freopen(failed_log.c_str(), "a", stderr) != nullptr) {
            // freopen may change errno, so the execv error is put back before it is logged.
            errno = e;
            log_load_error("execv", program);
        }
        // _exit skips the exit handlers and buffered output copied from the daemon. The parent
        // reaps this as wait status 0x7f00, which diz_bury_them records as non-zero.
        _exit(127);
    }
    tr_set_filename_1(rsm_cluster_path("log/mc/trace").c_str());
    // The daemon must give up its copy of the write end, or the read end would never reach end of
    // file.
    close(p[1]);
    rm->rm_pipe_fd = p[0];
    c->pid = pid;
    rsm_watch_read(p[0], get_startcmd_output, rm->rm_ID);
    rm->rm_conn_flags |= RM_WINDOW;
    sched_action(close_start_window, rm->rm_ID, rm->rm_start_time);
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "started %s: pid %d, %s\n", rm->rm_name, static_cast<int>(pid), rm->rm_start_cmd);
    return 0;
}

// One signal can stand for several ended children, so the loop reaps until none is ready or none
// is left. Clearing the stored pid removes one of the bars to a new start in diz_start_rm.
void diz_bury_them()
{
    for (;;) {
        int status = 0;
        rusage use;
        const pid_t pid = wait3(&status, WNOHANG, &use);
        if (pid == 0)
            return;
        if (pid < 0) {
            if (errno == ECHILD)
                return;
            if (errno == EINTR)
                continue;
            fail("wait3", errno);
        }
        rsrc_mgr_ctrl_t *found = nullptr;
        for (uint32_t id = 0; rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id; ++id)
            if (rsrc_mgr_ctrl_t *rm = rsrc_mgr_ctrl_ptrs[id]; rm != nullptr && rm->rm_conn != nullptr &&
                                                             rm->rm_conn->pid == pid)
                found = rm;
        if (found == nullptr) {
            rsm_trace_text(TRC_RMCTRL, "rmctrl", "reaped pid %d of no manager\n", static_cast<int>(pid));
            continue;
        }
        found->rm_conn->pid = 0;
        rsm_trace_text(TRC_RMCTRL, "rmctrl", "reaped %s: pid %d, status 0x%x\n", found->rm_name, static_cast<int>(pid), status);
        if (status != 0)
            RSM_RECORD(RSM_ER_111, static_cast<unsigned>(status), 0u, found->rm_name);
    }
}

// A manager the daemon started serves the daemon alone: when the daemon stops, the
// manager is asked to quiesce (SIGTERM, on which it calls rm_quiesce and rm_term and
// ends), so that none outlives it. The daemon waits for them (its signals are blocked
// here, so it reaps by polling), up to five seconds, then kills those still there.
void diz_end_started_rms()
{
    std::vector<pid_t> started;
    for (uint32_t id = 0; rsrc_mgr_ctrl_ptrs != nullptr && id <= CDB_max_rm_id; ++id)
        if (rsrc_mgr_ctrl_t *rm = rsrc_mgr_ctrl_ptrs[id]; rm != nullptr && rm->rm_conn != nullptr && rm->rm_conn->pid > 0) {
            rsm_trace_text(TRC_RMCTRL, "rmctrl", "stopping %s: pid %d\n", rm->rm_name, static_cast<int>(rm->rm_conn->pid));
            if (kill(rm->rm_conn->pid, SIGTERM) == 0)
                started.push_back(rm->rm_conn->pid);
            // The pid now lives only in started, so it cannot be matched to this manager again.
            rm->rm_conn->pid = 0;
        }
    auto reap = [&started] {
        for (size_t i = 0; i < started.size();) {
            const pid_t got = waitpid(started[i], nullptr, WNOHANG);
            // Only a child still running or an interrupted call stays in the list. Otherwise the
            // last entry moves into this place, so i is not advanced and the moved entry is looked
            // at next.
            if (got == 0 || (got < 0 && errno == EINTR)) {
                ++i;
                continue;
            }
            rsm_trace_text(TRC_RMCTRL, "rmctrl", "manager pid %d %s\n", static_cast<int>(started[i]),
                           got > 0 ? "ended" : "gone");
            started[i] = started.back(); // reaped, or not a child of ours any more
            started.pop_back();
        }
    };
    // 500 ticks of 10 ms make the five seconds. reap runs before the emptiness test on each tick,
    // so the wait ends as soon as the last manager is gone.
    for (int tick = 0; tick < 500 && (reap(), !started.empty()); ++tick) {
        const timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    for (pid_t pid : started) {
        // A child not yet reaped keeps its pid, so the kill cannot reach an unrelated process.
        // After SIGKILL the blocking wait collects it.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// Makes one attempt and leaves the manager connected, waiting for a retry, or handed to
// process_disconnect. RM_CONNECTING tells a first call from a later one: the first resets the
// attempt count, and a later one goes on only while the manager's lock is held.
void connect_to_rm(rsrc_mgr_ctrl_t *rm)
{
    rsm_rm_conn *c = rm_conn(rm);
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "connect to %s, flags 0x%x\n", rm->rm_name, rm->rm_conn_flags);
    if (rm->rm_conn_flags & RM_CONNECTED)
        return;
    if (!(rm->rm_conn_flags & RM_CONNECTING)) {
        rm->rm_conn_flags |= RM_CONNECTING;
        c->attempts = 0;
    } else if (check_rm_lock(rm) != 1) {
        rsm_trace_text(TRC_RMCTRL, "rmctrl", "lock of %s not held: no more tries\n", rm->rm_name);
        drop_socket(rm);
        process_disconnect(rm);
        return;
    }
    // The attempt is put off for half a second while the manager is queued or stalled. This comes
    // before the count is raised, so such waits do not bring on the long retry delay.
    if (rm->rm_conn_flags & (RM_QUEUED | RM_STALLED)) {
        schedule_retry(rm, 0.5);
        return;
    }
    c->attempts += 1;
    if (rm->rm_fd < 0) {
        // Non-blocking from the start: a full backlog is a retry, never a wait.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            const int e = errno;
            LOG_ERR(kSyscallMessage, "socket", e, strerror(e));
            rm->rm_conn_flags &= static_cast<uint16_t>(~RM_CONNECTING);
            process_disconnect(rm);
            return;
        }
        if (fd >= RSM_FD_LIMIT) {
            daemon_cntrs[CNT_CCI_REJECTS] += 1;
            LOG_ERR(kTooManyMessage, "R(to)");
            close(fd);
            // Attempts 1 to 4 are retried after 2 seconds, and from the fifth on after 60.
            // RM_CONNECTING stays set, which retry_connect_to_rm needs in order to go on.
            schedule_retry(rm, c->attempts <= 4 ? 2 : 60);
            return;
        }
        rm->rm_fd = fd;
    }
    sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    const std::string path = path_of("soc/mc/RM%s.0", rm->rm_name);
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (connect(rm->rm_fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        const int e = errno;
        // These errors can mean that the listener is not ready yet or is busy, so they are
        // retried; other errors end the attempt.
        if (e == ENOENT || e == ECONNREFUSED || e == EAGAIN) {
            // A refused socket cannot connect again: the next try makes a new one.
            close(rm->rm_fd);
            rm->rm_fd = -1;
            schedule_retry(rm, c->attempts <= 4 ? 2 : 60);
            return;
        }
        LOG_ERR(kConnectMessage, rm->rm_name, e, strerror(e));
        drop_socket(rm);
        process_disconnect(rm);
        return;
    }
    // The manager's listener must be root's: another user's socket there speaks for nobody.
    ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(rm->rm_fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        LOG_ERR(kConnectMessage, rm->rm_name, EPERM, strerror(EPERM));
        drop_socket(rm);
        process_disconnect(rm);
        return;
    }
    // One assignment moves the state from connecting to connected. RM_NO_RESTART is set too, so
    // after a later loss diz_start_rm refuses a new start while that flag remains.
    rm->rm_conn_flags = static_cast<uint16_t>((rm->rm_conn_flags & ~RM_CONNECTING) | RM_CONNECTED | RM_NO_RESTART);
    // The socket is watched only after the peer check, so nothing is read from a listener that was
    // refused.
    rsm_watch_read(rm->rm_fd, diz_read_resmon_soc, rm->rm_ID);
    queue_client_ID_to_rm(rm);
    if (rm->rm_props & RM_PROPS_REQCLCFGSTAT)
        diz_queue_error_to_rm(rm, 2, 0x1000 | (resmond_flags & (RSM_PEER_DOMAIN | RSM_MGMT_DOMAIN | RSM_MANAGED_NODE)));
    rm->rm_conn_flags &= static_cast<uint16_t>(~RM_LOST);
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "connected to %s on fd %d\n", rm->rm_name, rm->rm_fd);
    // The hook is optional and runs last, when the flags, the read watch and the client ID message
    // are already in place.
    if (rsm_rmin().connected != nullptr)
        rsm_rmin().connected(rm);
}
