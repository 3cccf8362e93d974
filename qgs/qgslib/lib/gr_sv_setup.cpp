// Client setup and the daemon connection: the client record, the socket to the daemon
// (its names, the client's own socket file, the check that the daemon is root's), the
// framing every message goes through, the wait for the daemon's first reports, quit.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <cu_cluster.h>

#include "gr_sv_int.h"

static_assert(GR_SV_INTERFACE_VERSION == grsv::kLibraryVersion, "the header names the version the library implements");

extern "C" {
// Setup_steps stores the compiled and runtime versions before it checks them, so both also change
// when a setup is refused for its version. Until the first call they stay 0.
ZT_EXPORT int gr_sv_library_version = grsv::kLibraryVersion;
ZT_EXPORT int gr_sv_compiled_version = 0;
ZT_EXPORT int gr_sv_runtime_version = 0;
}

namespace grsv {

// The connection's shared state. Code here takes locks.supp_lock to touch it; a sock_fd of -1
// means there is no connection.
supp_info supplicant;
int grsvglsm_on_testmode = 0;
void *saved_gs_counter_location = nullptr;
// Set to 1 while gr_sv_quit takes the connection and the groups down, and put back to 0 as its
// last step.
volatile int gs_shutdowning = 0;

namespace {

// 1 from gr_sv_initialize to gr_sv_deinitialize, under locks.init_lock. A setup that finds it 1 is
// refused with GR_SV_EXISTS.
int init_value = 0;
// Marks a setup under way, under locks.setup_lock. It covers the time before init_value becomes 1,
// when gr_sv_initialized() cannot yet tell a second caller to stay out.
int is_inside_setup = 0;
// Raised as a connection begins and ends: a notice left in part by an earlier one is
// forgotten (read_notice).
std::atomic<unsigned> connection_number{1};
// The path that was really bound, either the pid's name or a unique one. Closing a socket leaves
// its file in place, so gr_sv_quit needs this name to remove it.
std::string client_socket_name;
std::string daemon_socket_name; // for what setup says of a failure

constexpr int kSendBuffer = 32768, kReceiveBuffer = 65535;

// Unset and empty both come back as "". Where the difference counts, as for HA_DOMAIN_NAME in
// socket_init, getenv is asked directly.
std::string env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "";
}

// Reads a positive count. Unset, empty, zero, negative and non-numeric values, and those of
// 1000000000 or more, give the fallback; text after the digits is ignored, so "5x" gives 5. The
// upper bound keeps the conversion to int exact.
int env_count(const char *name, int fallback)
{
    const char *v = getenv(name);
    if (!v || !*v)
        return fallback;
    const long n = strtol(v, nullptr, 10);
    return n > 0 && n < 1000000000 ? int(n) : fallback;
}

// Strictly less, so that one byte remains for the closing zero: where sun_path has 108 bytes, the
// longest path accepted has 107.
bool fits_sun_path(const std::string &p) { return p.size() < sizeof(sockaddr_un::sun_path); }

// Copies without a bound, so the path must have passed fits_sun_path first. The zeroed structure
// supplies the closing zero.
sockaddr_un address_of(const std::string &p)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, p.data(), p.size());
    return a;
}

// The daemon makes the clients' directory, root's and sticky; in any other a file of ours
// could be swapped for another user's between its check and our bind.
bool trusted_directory(const std::string &dir)
{
    struct stat st;
    // With lstat a symbolic link counts as a link and fails the directory test, wherever it
    // points. When lstat succeeds but a later test fails, errno is not set; bind_client_socket
    // relies on that to tell the two cases apart.
    return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0 && (st.st_mode & S_ISVTX);
}

// An old socket file of this process's name is removed only when it is a socket of ours.
void remove_own_socket(const std::string &path)
{
    struct stat st;
    // Anything else under that name, such as a plain file or another user's socket, stays; the
    // bind then fails and bind_client_socket turns to its unique names.
    if (lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid())
        unlink(path.c_str());
}

// A connection that cannot be made says why on standard error, after the program's name
// as the library's other refusals do: what failed, on which path, the system's reason
// and what it most likely means. errno is left to the caller.
void say_why(const char *what, const std::string &path, const char *reason, const char *meaning = nullptr)
{
    const char *prog = get_my_program_name(); // takes the message lock itself
    MutexHold h(locks.nl_lock);
    // A full line reads "prog: gr_sv_setup: <what> <path>: <reason>; <meaning>"; without a meaning
    // the "; " goes too. The output may change errno, so callers that still need it copy it before
    // they call.
    fprintf(stderr, "%s: gr_sv_setup: %s %s: %s%s%s\n", prog, what, path.c_str(), reason, meaning ? "; " : "",
            meaning ? meaning : "");
}

// What a failed connect to the daemon's socket most likely means.
const char *connect_meaning(int err)
{
    // An error without a likely cause gives null, and say_why then prints the system's reason
    // alone.
    switch (err) {
    case ENOENT:
        return "the group services daemon does not run on this node, or QGSD_SUPP_SOCK names another socket";
    case ECONNREFUSED:
        return "nothing listens there: the group services daemon does not run on this node";
    case EACCES:
    case EPERM:
        return "only root and the members of the group grsvuser may connect";
    default:
        return nullptr;
    }
}

// What a daemon that closes a new connection at once most likely means.
const char refused_meaning[] = "it refused this client: where it checks users itself (QGSD_AUTH_BY_DAEMON), it lets "
                               "in only root and the members of the group grsvuser";

// The common way out of a connection attempt that failed: closes the socket, removes the client's
// file when one was bound (an empty name means none yet) and hands back rc for the caller to
// return. errno is set last because close and unlink may change it.
gr_sv_rc_t fail_closed(int fd, const std::string &file, int err, gr_sv_rc_t rc)
{
    close(fd);
    if (!file.empty())
        remove_own_socket(file);
    errno = err;
    return rc;
}

// Binds the client's own file in the clients' directory: its pid's name, or a unique one
// beside it when that bind fails.
gr_sv_rc_t bind_client_socket(int fd, const std::string &dir)
{
    char name[64];
    // The number is padded to five digits but not cut: pid 42 gives "/u00042", pid 1234567 gives
    // "/u1234567".
    snprintf(name, sizeof name, "/u%05d", int(getpid()));
    std::string path = dir + name;
    // Checked once for the longest name that can follow. The suffix tried here has 8 characters
    // and the "_t" with five digits used below has 7, so address_of needs no further check in this
    // function.
    if (!fits_sun_path(path + "_tXXXXXX")) {
        say_why("cannot bind the client socket in", dir, "the path is too long for a socket address");
        return fail_closed(fd, "", ENAMETOOLONG, GR_SV_CONNECT_FAILED);
    }
    // Cleared so that a value found afterwards comes from lstat. If it is still 0, the directory
    // exists but is not root's or not sticky, and EPERM stands for that.
    errno = 0;
    if (!trusted_directory(dir)) {
        const int err = errno ? errno : EPERM;
        say_why("cannot bind the client socket in", dir,
                err == EPERM ? "not a sticky directory of root's" : strerror(err),
                "the group services daemon makes that directory when it starts: does it run on this node?");
        return fail_closed(fd, "", err, GR_SV_CONNECT_FAILED);
    }
    // A socket file outlives its process, and bind fails on a name that exists. A file left by an
    // earlier process with the same pid has to go first.
    remove_own_socket(path);
    sockaddr_un a = address_of(path);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        remove_own_socket(path);
        bool bound = false;
        for (int i = 0; i < 100 && !bound; ++i) {
            // Steps through five-digit numbers from the current time: with a time ending in 99000,
            // the first try is 99000 and the second 6919 (106919 % 100000). 7919 shares no factor
            // with 100000, so within one second the hundred numbers all differ.
            snprintf(name, sizeof name, "/u%05d_t%05u", int(getpid()), unsigned((time(nullptr) + i * 7919) % 100000));
            path = dir + name;
            a = address_of(path);
            bound = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        }
        if (!bound) {
            // Still the errno of the last bind tried; it has to be copied before say_why prints.
            const int err = errno;
            say_why("cannot bind the client socket in", dir, strerror(err));
            return fail_closed(fd, "", err, GR_SV_CONNECT_FAILED);
        }
    }
    // Recorded as soon as the file exists, because socket_init passes this name to fail_closed
    // when the connect or the check of the peer fails.
    client_socket_name = path;
    // Bind creates the file with the mode the umask leaves; this narrows it to the owner.
    if (chmod(path.c_str(), 0600) != 0) {
        const int err = errno;
        say_why("cannot make the client socket private,", path, strerror(err));
        return fail_closed(fd, path, err, GR_SV_CONNECT_FAILED);
    }
    return GR_SV_OK;
}

// Makes the connection in a fixed order: create the socket, work out both paths, bind the client's
// own file, connect, check who listens, and only then publish the descriptor in the record. On
// failure the socket is already closed here, so the caller must not close it again; on success it
// is the caller's.
gr_sv_rc_t socket_init(gr_sv_descriptor_t *sockd)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        perror("socket_init");
        return GR_SV_SOCK_CREATE_FAILED;
    }
    const int on = 1, snd = kSendBuffer, rcv = kReceiveBuffer;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &snd, sizeof snd) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcv, sizeof rcv) != 0) {
        close(fd);
        return GR_SV_SOCK_INIT_FAILED;
    }

    const std::string override_sock = env("QGSD_SUPP_SOCK");
    // GR_SV_SUBSYS wins over QGSD_SUBSYS; the default is chosen only when both are unset or empty.
    std::string subsys = env("GR_SV_SUBSYS");
    if (subsys.empty())
        subsys = env("QGSD_SUBSYS");
    // Asks whether the variable exists, not whether it holds text. An HA_DOMAIN_NAME that is set
    // but empty still leads to the default "ztgrsv", although the suffix then comes from
    // HA_SYSPAR_NAME.
    const bool have_domain = getenv("HA_DOMAIN_NAME") != nullptr;
    std::string suffix = env("HA_DOMAIN_NAME");
    if (suffix.empty())
        suffix = env("HA_SYSPAR_NAME");
    if (subsys.empty())
        subsys = !have_domain && getenv("HA_SYSPAR_NAME") ? "grsv" : "ztgrsv";
    // The name alone decides, whether it came from the environment or from the default. In this
    // mode the paths are built from the cluster's name and the suffix is left out of them.
    const bool cluster_mode = subsys == "ztgrsv";
    std::string cluster;
    if (cluster_mode) {
        cu_cluster_info_t info;
        memset(&info, 0, sizeof info);
        const int rc = cu_get_tsgs_cluster_info_1(&info);
        if (rc != 0) {
            printerr(37, rc);
            close(fd);
            return GR_SV_SOCK_INIT_FAILED;
        }
        // The length is bounded by the field's size, so a name that fills the field without a
        // closing zero is still read within it.
        cluster.assign(info.cu_cluster_name, strnlen(info.cu_cluster_name, sizeof info.cu_cluster_name));
    }
    // For cluster "c1" the socket is /var/zt/c1/soc/ztgrsv/ztgrsvdsocket; for "grsv" with suffix
    // "p1" it is /var/ha/soc/grsvdsocket.p1. QGSD_SUPP_SOCK replaces the whole path, but outside
    // cluster mode the suffix is still added, with no dot: "/run/s" becomes "/run/sp1".
    std::string daemon;
    if (!override_sock.empty())
        daemon = override_sock + (!cluster_mode ? suffix : "");
    else if (cluster_mode)
        daemon = "/var/zt/" + cluster + "/soc/" + subsys + "/" + subsys + "dsocket";
    else
        daemon = "/var/ha/soc/" + subsys + "dsocket." + suffix;
    // QGSD_SUPP_SOCK has no say here: the client's own file goes to the directory of the subsystem
    // even when the daemon's socket is elsewhere. With "grsv" and suffix "p1" that is
    // /var/ha/soc/grsv.clients.p1.
    std::string dir;
    if (cluster_mode)
        dir = "/var/zt/" + cluster + "/soc/" + subsys + "/" + subsys + ".clients";
    else if (suffix.empty())
        dir = "/var/ha/soc/" + subsys + ".clients";
    else
        dir = "/var/ha/soc/" + subsys + ".clients." + suffix;
    // A name from the environment may not steer the path out of its directory.
    if (subsys.find('/') != std::string::npos || suffix.find('/') != std::string::npos ||
        cluster.find('/') != std::string::npos) {
        say_why("refused the daemon's socket", daemon,
                "a name from the environment (GR_SV_SUBSYS, QGSD_SUBSYS, HA_DOMAIN_NAME, HA_SYSPAR_NAME) holds a '/'");
        return fail_closed(fd, "", ENAMETOOLONG, GR_SV_CONNECT_FAILED);
    }
    // Must come before address_of(daemon) below, which copies the path without a bound.
    if (!fits_sun_path(daemon)) {
        say_why("refused the daemon's socket", daemon, "the path is too long for a socket address");
        return fail_closed(fd, "", ENAMETOOLONG, GR_SV_CONNECT_FAILED);
    }
    GRSV_TRACE(8, "socket_init: daemon socket %s, clients %s\n", daemon.c_str(), dir.c_str());
    daemon_socket_name = daemon;

    // Bound before the connect, so that the connection carries this name as the client's address.
    // A failure has already closed the socket, hence the plain return.
    if (const gr_sv_rc_t rc = bind_client_socket(fd, dir); rc != GR_SV_OK)
        return rc;

    // Counts attempts, not repeats: the default 1 means no retry, and 3 means up to three connects
    // with two pauses between them.
    const int tries = env_count("QGSD_CONNECT_TRIES", 1);
    const int pause = env_count("QGSD_RECONNECT_INTERVAL_USECS", 1000);
    const sockaddr_un a = address_of(daemon);
    for (int i = 1;; ++i) {
        if (connect(fd, reinterpret_cast<const sockaddr *>(&a), sizeof a) == 0)
            break;
        // Only a refused connection is tried again, the case of a socket file with no listener
        // behind it yet. Any other error ends the attempts at once.
        if (errno != ECONNREFUSED || i >= tries) {
            const int err = errno;
            say_why("cannot connect to the group services daemon's socket", daemon, strerror(err),
                    connect_meaning(err));
            return fail_closed(fd, client_socket_name, err, GR_SV_CONNECT_FAILED);
        }
        usleep(useconds_t(pause));
    }
    // Only root's daemon is believed: any user could listen on a path it can write.
    ucred cred{};
    socklen_t len = sizeof cred;
    // cred starts as zeros, which would read as uid 0, so the call's own failure has to count as a
    // refusal too.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        GRSV_TRACE(2, "socket_init: the daemon socket is not root's (uid %d)\n", int(cred.uid));
        const std::string reason = "a process of uid " + std::to_string(cred.uid) + " listens there, not root's daemon";
        say_why("refused the daemon's socket", daemon, reason.c_str());
        return fail_closed(fd, client_socket_name, EACCES, GR_SV_CONNECT_FAILED);
    }
    // Left until after the connect, which thus runs on a blocking socket and finishes or fails
    // within the call.
    set_socket_blocking(fd, GR_SV_NON_BLOCKING);
    *sockd = fd;
    // From here on sock_fd() hands the connection to the functions that read and write.
    MutexHold h(locks.supp_lock);
    supplicant.sock_fd = fd;
    return GR_SV_OK;
}

// Closes setup's own socket (a lost daemon may have made the record forget it already).
void close_socket(int fd)
{
    // Closing and forgetting share one hold, so that sock_fd() cannot return the number after the
    // close, when the system may already have given it to another file.
    MutexHold h(locks.supp_lock);
    close(fd);
    supplicant.sock_fd = -1;
}

// Dispatches what arrives until the node number (and the adapter table when asked) came.
gr_sv_rc_t wait_first_reports(int socket_control)
{
    // In seconds, 120 when unset. Zero, a negative value or text without a number turns the limit
    // off, and poll then waits without end.
    const int limit = getenv("GRSV_NODE_MSG_WAIT_TIMER") ? atoi(getenv("GRSV_NODE_MSG_WAIT_TIMER")) : 120;
    const int fd = sock_fd();
    if (fd < 0)
        return GR_SV_NOT_OK;
    timespec start;
    // The monotonic clock, so that setting the system's time neither shortens nor stretches the
    // wait.
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        {
            // Both read holds end with this block, before the poll, so that whoever has to write
            // these values is not kept out during the wait.
            RdHold n(locks.node_number_lock);
            RdHold a(locks.adapter_info_lock);
            if (got_nodenum_and_limits &&
                (!(socket_control & GR_SV_ENABLE_ADAPTER_INFO) || got_adapter_info != GR_SV_ADAPTER_INFO_NOT_SENT))
                return GR_SV_OK;
        }
        int wait_ms = -1;
        if (limit > 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            // Only whole seconds are compared: from 10.9 to 12.1 counts as 2, leaving 118 of 120.
            // The wait may therefore end up to a second early.
            const long left = limit - long(now.tv_sec - start.tv_sec);
            if (left <= 0) {
                const std::string reason = "nothing came within " + std::to_string(limit) + " s";
                say_why("the group services daemon did not report the node number on", daemon_socket_name,
                        reason.c_str(), "the daemon is busy or stuck (GRSV_NODE_MSG_WAIT_TIMER sets the wait)");
                return GR_SV_NOT_OK;
            }
            wait_ms = int(left * 1000);
        }
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, wait_ms);
        if (n == 0)
            continue; // the time left is measured again above
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) {
                usleep(100);
                continue;
            }
            return GR_SV_NOT_OK;
        }
        const gr_sv_rc_t rc = gr_sv_dispatch(GR_SV_NON_BLOCKING);
        // Copied at once, since the calls that follow may change errno.
        const int err = errno;
        // Closed at once (an end of file, or a reset where the daemon left the request
        // unread): a client the daemon refused.
        if (sock_fd() < 0 || (rc != GR_SV_OK && (err == ECONNRESET || err == EPIPE))) {
            say_why("the group services daemon closed the connection on", daemon_socket_name,
                    "before it reported the node number", refused_meaning);
            // Dispatch may report success and still have lost the socket; GR_SV_NOT_OK then keeps
            // setup from succeeding without a connection.
            return rc != GR_SV_OK ? rc : GR_SV_NOT_OK;
        }
        if (rc != GR_SV_OK)
            return rc;
    }
}

} // namespace

// Gives a copy of the descriptor, or -1 without a connection. The lock is released on return, so a
// reader or writer that blocks does not hold up others who need the record.
int sock_fd()
{
    MutexHold h(locks.supp_lock);
    return supplicant.sock_fd;
}

// Marks the client as set up and returns the earlier mark. Raising the connection number makes
// read_notice drop what is left of an older stream, so setup_steps calls this before its first
// dispatch.
int gr_sv_initialize()
{
    ++connection_number;
    int was;
    {
        MutexHold h(locks.init_lock);
        was = init_value;
        init_value = 1;
    }
    {
        MutexHold d(locks.dead_lock);
        daemon_dead_value_set = 0;
    }
    set_ffdc_id(nullptr, 0);
    return was;
}

int gr_sv_initialized()
{
    MutexHold h(locks.init_lock);
    return init_value;
}

int gr_sv_supplicant_version()
{
    MutexHold h(locks.supp_lock);
    return supplicant.supp_version;
}

// Puts the record back to its state before setup. It forgets the socket but does not close it:
// setup_steps and gr_sv_quit do that before they call here.
void gr_sv_deinitialize()
{
    ++connection_number;
    {
        MutexHold h(locks.init_lock);
        // Taken while init_lock is held. Code that needs both must keep this order, or two threads
        // could each wait for the other's lock.
        MutexHold s(locks.supp_lock);
        init_value = 0;
        supplicant.sock_fd = -1;
        supplicant.callbacks = supp_callbacks();
        supplicant.supp_version = 0;
    }
    {
        WrHold n(locks.node_number_lock);
        gs_local_node_number = -1;
        // Without this reset the next setup's wait_first_reports would take the old connection's
        // node number for a fresh report.
        got_nodenum_and_limits = 0;
        qgsd_limits = gr_sv_limits{2048, 256, 32};
    }
    reset_adapter_state();
}

// A given id must have as many readable bytes as the field, because the whole field is copied
// whatever the text's length; null clears it. With available at 0, gr_sv_get_ffdc_id refuses to
// hand it out.
void set_ffdc_id(const char *id, int available)
{
    MutexHold h(locks.supp_lock);
    if (id)
        memcpy(supplicant.ffdc_id, id, sizeof supplicant.ffdc_id);
    else
        memset(supplicant.ffdc_id, 0, sizeof supplicant.ffdc_id);
    supplicant.ffdc_id_available = available;
}

int set_socket_blocking(int fd, int block)
{
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    // Any value other than GR_SV_BLOCKING selects the non-blocking mode. The other status flags
    // are carried over unchanged.
    const int want = block == GR_SV_BLOCKING ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    // Dispatch asks before every notice: a socket already so is left alone (a system call less).
    return want == flags ? 0 : fcntl(fd, F_SETFL, want);
}

// Sends one message, a 4-byte header and then the body, and returns the body's length: a body of
// 300 bytes puts 304 on the stream and gives 300. 0 means send took nothing, and -1 comes with the
// reason in *err.
int _write_sock(const qgs_wire::msg_hdr &h, const uint8_t *body, int *err)
{
    const int fd = sock_fd();
    if (fd < 0) {
        *err = EBADF;
        return -1;
    }
    uint8_t head[4];
    memcpy(head, &h.type, 2);
    memcpy(head + 2, &h.length, 2);
    // Held over both parts, so that messages from two threads cannot mix on the stream.
    LHold w(locks.write_lock);
    const struct {
        const uint8_t *p;
        size_t n;
    } parts[2] = {{head, 4}, {body, h.length}};
    for (int part = 0; part < 2; ++part) {
        size_t done = 0;
        while (done < parts[part].n) {
            // MSG_NOSIGNAL turns a vanished daemon into EPIPE; otherwise SIGPIPE would by default
            // end the client's program.
            const ssize_t n = send(fd, parts[part].p + done, parts[part].n - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += size_t(n);
                continue;
            }
            if (n == 0) {
                if (part == 1)
                    GRSV_TRACE(3, "write_sock returns EOF\n");
                *err = 0;
                return 0;
            }
            // The socket is usually non-blocking, so a full buffer shows up here. Returning now
            // could leave a message cut short and the daemon reading the next header from the
            // wrong place, so the rest is tried again after a millisecond.
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                usleep(1000);
                continue;
            }
            *err = errno;
            return -1;
        }
    }
    *err = 0;
    return h.length;
}

// Fills the buffer to size and counts in *got, which the caller keeps between calls. If 3 of 4
// bytes come and then none, a non-blocking call returns -1 with EAGAIN and *got at 3, and the next
// call reads just the last byte. Returns size when full, 0 at the end of the stream.
int _read_sock(uint8_t *buffer, size_t size, int block, int *err, size_t *got)
{
    const int fd = sock_fd();
    if (fd < 0) {
        GRSV_TRACE(3, "read_sock() user lost a socket...EBADF\n");
        *err = EBADF;
        return -1;
    }
    size_t &done = *got;
    while (done < size) {
        const ssize_t n = read(fd, buffer + done, size - done);
        // Saved before the trace below, which may change errno.
        const int e = n < 0 ? errno : 0;
        if (gr_sv_debugging(3)) {
            // Sixteen bytes make 32 hex digits and four spaces, 36 characters, so the buffer has
            // room to spare.
            char hex[64] = "";
            size_t at = 0;
            for (ssize_t i = 0; i < n && i < 16; ++i)
                at += size_t(snprintf(hex + at, sizeof hex - at, "%02x%s", buffer[done + size_t(i)],
                                      (i % 4 == 3) ? " " : ""));
            gr_sv_debug(3, "read_sock(%d,%d) ==> (rc=%d, errno=%d). [%s]\n", fd, int(size - done), int(n), e, hex);
        }
        if (n > 0) {
            done += size_t(n);
            continue;
        }
        if (n == 0) {
            GRSV_TRACE(3, "read_sock returns EOF\n");
            *err = 0;
            return 0;
        }
        if (e == EAGAIN || e == EWOULDBLOCK) {
            // What came of a message so far is the caller's to keep.
            if (block != GR_SV_BLOCKING) {
                *err = e;
                return -1;
            }
            // A blocking call can get here too: O_NONBLOCK belongs to the socket, not to the call,
            // and another call may have set it. It then waits in steps of a millisecond.
            usleep(1000);
            continue;
        }
        *err = e;
        return -1;
    }
    *err = 0;
    return int(size);
}

namespace {

// The notice being read, its header and body as far as they came: kept when a call returns
// before the notice's end (a signal without SA_RESTART interrupts a read; a non-blocking
// call finds no more bytes), so that the next call, on whichever thread, goes on where it
// stopped and no byte of the stream is lost or read twice. Under the read lock; a record
// of an earlier connection is forgotten.
struct NoticeInPart {
    // 0 differs from the connection number's first value 1, so the first read starts with a clean
    // record.
    unsigned connection = 0;
    uint8_t head[4] = {};
    size_t head_got = 0;
    std::vector<uint8_t> body;
    size_t body_got = 0;
} in_part;

} // namespace

// Returns 1 with a whole notice, 0 at the end of the stream, or -1 with the reason in *err. *type
// and *body are written only once the notice is complete.
int read_notice(int block, uint16_t *type, std::vector<uint8_t> *body, int *err)
{
    NoticeInPart &n = in_part;
    if (const unsigned now = connection_number.load(); n.connection != now) {
        n.connection = now;
        n.head_got = n.body_got = 0;
    }
    const int fd = sock_fd();
    uint16_t length;
    // The socket's mode is the call's once it read the header; not known for a header an
    // earlier call read.
    bool blocking = false;
    // Skipped when an earlier call read the whole header and was stopped within the body.
    if (n.head_got < sizeof n.head) {
        if (fd >= 0)
            set_socket_blocking(fd, block);
        blocking = block == GR_SV_BLOCKING;
        const int r = _read_sock(n.head, sizeof n.head, block, err, &n.head_got);
        if (r <= 0) {
            if (r == 0 || (*err != EINTR && *err != EAGAIN && *err != EWOULDBLOCK))
                n.head_got = 0; // the connection's end: nothing of it follows
            return r;
        }
        memcpy(&length, n.head + 2, 2);
        n.body.resize(length);
        n.body_got = 0;
    }
    // Taken from the kept header again, because a call that resumes within the body did not set
    // the local variable above.
    memcpy(&length, n.head + 2, 2);
    if (n.body_got < length) {
        // The body is waited for (the daemon writes a notice whole), signals apart.
        if (fd >= 0 && !blocking)
            set_socket_blocking(fd, GR_SV_BLOCKING);
        const int r = _read_sock(n.body.data(), length, GR_SV_BLOCKING, err, &n.body_got);
        if (r <= 0) {
            // After a signal the count stays: with 60 of 100 bytes read, the next call passes over
            // the header and asks for the other 40. After any other failure the record starts
            // afresh.
            if (r == 0 || *err != EINTR)
                n.head_got = n.body_got = 0;
            return r;
        }
    }
    memcpy(type, n.head, 2);
    // The caller's buffer takes the body; the record keeps the caller's old one to fill next.
    body->swap(n.body);
    body->resize(length);
    n.head_got = n.body_got = 0;
    return 1;
}

template <class Record>
gr_sv_rc_t send_request(qgs_wire::qgs_msg_type type, const Record &r)
{
    // A record that cannot be encoded is refused with EMSGSIZE before a byte is written, so the
    // stream stays in step.
    const auto body = qgs_wire::encode(r);
    if (!body) {
        errno = EMSGSIZE;
        return GR_SV_NOT_OK;
    }
    int err = 0;
    const int n = _write_sock(qgs_wire::msg_hdr{uint16_t(type), uint16_t(body->size())}, body->data(), &err);
    // Callers learn the cause through errno: setup_steps looks for ECONNRESET and EPIPE to explain
    // a daemon that closed the connection.
    errno = err;
    return n == int(body->size()) ? GR_SV_OK : GR_SV_NOT_OK;
}
// The template's body is in this source file alone, so each record type sent from elsewhere needs
// a line here; a new one without it fails at link time.
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::init_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::join_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::state_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::message_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::leave_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::expel_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::subscribe_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::unsubscribe_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::vote_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::responsiveness_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::change_attributes_msg &);
template gr_sv_rc_t send_request(qgs_wire::qgs_msg_type, const qgs_wire::goodbye_msg &);

} // namespace grsv

using namespace grsv;

namespace {

// Checks made before socket_init return directly, while those after it must go through fail, which
// closes the socket. A missing daemon is thus reported ahead of a missing callback. The record
// gets its callbacks only once the checks are passed.
gr_sv_rc_t setup_steps(int compiled_version, int argcount, gr_sv_descriptor_t *descriptor_addr,
                       gr_sv_socket_ctrl_t socket_control, gr_sv_responsiveness_t *responsiveness_control,
                       char *deactivate_script, gr_sv_responsiveness_cb_t *responsiveness_cb,
                       gr_sv_delayed_error_cb_t *delayed_error_cb, gr_sv_query_cb_t *query_cb)
{
    grsvglsm_on_testmode = getenv("GRSVGLSM_ON_TESTMODE") != nullptr;
    gr_sv_compiled_version = compiled_version;
    // The lower of the two versions. It is also what the daemon is told in supp_version.
    gr_sv_runtime_version = compiled_version < kLibraryVersion ? compiled_version : kLibraryVersion;
    GRSV_TRACE(6, "gr_sv_setup: compiled version %d, socket control %d\n", compiled_version, int(socket_control));
    if (compiled_version < 1 || compiled_version > kLibraryVersion) {
        printerr(29);
        return GR_SV_NOT_SUPPORTED;
    }
    // Seven is the number of parameters that follow argcount.
    if (argcount != 7) {
        printerr(2);
        return GR_SV_BAD_PARAMETER;
    }
    // A copy, so that clearing the counter fields below leaves the caller's structure as it was.
    gr_sv_responsiveness_t resp{};
    if (responsiveness_control)
        resp = *responsiveness_control;
    // Only the two lowest bits are options: 5 (binary 101) leaves 4 after the mask and is refused.
    if (unsigned(socket_control) & ~3u) {
        printerr(16);
        return GR_SV_BAD_PARAMETER;
    }
    if (socket_control & GR_SV_SOCKET_SIGNAL) {
        printerr(21, "gr_sv_socket_ctrl_t option GR_SV_SOCKET_SIGNAL");
        return GR_SV_NOT_SUPPORTED;
    }
    if (gr_sv_initialized()) {
        printerr(1);
        return GR_SV_EXISTS;
    }
    gr_sv_descriptor_t fd = -1;
    if (const gr_sv_rc_t rc = socket_init(&fd); rc != GR_SV_OK)
        return rc;
    auto fail = [fd](gr_sv_rc_t rc) {
        close_socket(fd);
        return rc;
    };
    // Tested ahead of the type itself, so a counter type without a callback gets
    // GR_SV_BAD_PARAMETER and not GR_SV_NOT_SUPPORTED.
    if (resp.gs_responsiveness_type != GR_SV_NO_RESPONSIVENESS && !responsiveness_cb) {
        printerr(2);
        return fail(GR_SV_BAD_PARAMETER);
    }
    if (!delayed_error_cb) {
        printerr(3);
        return fail(GR_SV_BAD_PARAMETER);
    }
    if (resp.gs_responsiveness_type == GR_SV_COUNTER_RESPONSIVENESS) {
        printerr(21, "Responsiveness option GR_SV_COUNTER_RESPONSIVENESS");
        return fail(GR_SV_NOT_SUPPORTED);
    }
    if (resp.gs_responsiveness_type != GR_SV_NO_RESPONSIVENESS &&
        resp.gs_responsiveness_type != GR_SV_PING_RESPONSIVENESS) {
        printerr(21, "Bad responsiveness type given");
        return fail(GR_SV_BAD_PARAMETER);
    }
    saved_gs_counter_location = resp.gs_counter_location;
    resp.gs_counter_location = nullptr;
    resp.gs_counter_length = 0;

    qgs_wire::init_msg m;
    m.pid = int32_t(getpid());
    m.responsiveness.type = resp.gs_responsiveness_type;
    m.responsiveness.interval = resp.gs_responsiveness_interval;
    m.responsiveness.response_time_limit = resp.gs_responsiveness_response_time_limit;
    m.responsiveness.counter_length = 0;
    m.supp_version = gr_sv_runtime_version;
    m.supp_euid = geteuid();
    m.supp_egid = getegid();
    m.sock_ctrl = uint32_t(socket_control);
    std::vector<char> cwd(256);
    for (;;) {
        if (getcwd(cwd.data(), cwd.size()))
            break;
        // The buffer grows by 256 bytes at a time: a path of 300 characters fails at 256 and fits
        // at 512. Once the buffer has reached 65536 bytes, ERANGE is treated like any other
        // failure.
        if (errno == ERANGE && cwd.size() < 65536) {
            cwd.resize(cwd.size() + 256);
            continue;
        }
        if (errno == ENOMEM) {
            printerr(6);
            return fail(GR_SV_NO_MEMORY);
        }
        printerr(26);
        return fail(GR_SV_NOT_OK);
    }
    m.cwd = qgs_wire::bytes_of(cwd.data());
    // The daemon runs the script in this directory and takes only an absolute path: a
    // relative one goes as the same file under the directory.
    std::string script;
    if (deactivate_script && deactivate_script[0]) {
        if (deactivate_script[0] != '/') {
            script.assign(cwd.data());
            // With "/home/a" as the directory, "bin/x" becomes "/home/a/bin/x"; for the root
            // directory the slash is already there and no second one is added.
            if (script.empty() || script.back() != '/')
                script.push_back('/');
        }
        script.append(deactivate_script);
        // A string's size leaves out its own terminator, so the zero is added as a character to be
        // part of what bytes_of receives.
        script.push_back('\0');
        m.deactivate_script = qgs_wire::bytes_of(script);
    }
    {
        // Stored before the request goes out, so that they are in place when the daemon's first
        // reports are dispatched.
        MutexHold h(locks.supp_lock);
        supplicant.callbacks.responsiveness =
            resp.gs_responsiveness_type == GR_SV_PING_RESPONSIVENESS ? responsiveness_cb : nullptr;
        supplicant.callbacks.delayed_error = delayed_error_cb;
        supplicant.callbacks.query = query_cb;
        supplicant.responsiveness_control = resp;
        supplicant.supp_version = gr_sv_runtime_version;
    }
    // Written before the outcome is known; the value is of use to the caller only when setup
    // returns GR_SV_OK.
    if (descriptor_addr)
        *descriptor_addr = fd;
    if (send_request(qgs_wire::QGS_INIT_MSG, m) != GR_SV_OK) {
        const int e = errno;
        if (e == ECONNRESET || e == EPIPE)
            say_why("the group services daemon closed the connection on", daemon_socket_name,
                    "before the setup request went out", refused_meaning);
        close_socket(fd);
        gr_sv_deinitialize();
        errno = e;
        return GR_SV_NOT_OK;
    }
    // Comes before the wait, because it clears the dead mark and the ffdc id; run after it, it
    // would wipe what the first reports brought.
    gr_sv_initialize();
    if (const gr_sv_rc_t rc = wait_first_reports(socket_control); rc != GR_SV_OK) {
        close_socket(fd);
        gr_sv_deinitialize();
        return rc;
    }
    dump_adapter_table();
    return GR_SV_OK;
}

} // namespace

extern "C" {

gr_sv_rc_t gr_sv_setup(int compiled_version, int argcount, gr_sv_descriptor_t *descriptor_addr,
                       gr_sv_socket_ctrl_t socket_control, gr_sv_responsiveness_t *responsiveness_control,
                       char *deactivate_script, gr_sv_responsiveness_cb_t *responsiveness_cb,
                       gr_sv_delayed_error_cb_t *delayed_error_cb, gr_sv_query_cb_t *query_cb)
{
    // Has to come first: setup_lock, taken next, is one of the locks it prepares.
    gr_sv_locks_init();
    {
        MutexHold h(locks.setup_lock);
        if (is_inside_setup) {
            printerr(1);
            return GR_SV_EXISTS;
        }
        // A mark is used instead of holding the lock throughout, so a second call during the wait,
        // even from a callback, is turned away with GR_SV_EXISTS and does not block.
        is_inside_setup = 1;
    }
    GRSV_TRACE(5, "gr_sv_setup() entered\n");
    const gr_sv_rc_t rc = setup_steps(compiled_version, argcount, descriptor_addr, socket_control,
                                      responsiveness_control, deactivate_script, responsiveness_cb, delayed_error_cb,
                                      query_cb);
    const int e = errno;
    {
        MutexHold h(locks.setup_lock);
        is_inside_setup = 0;
    }
    errno = e;
    return rc;
}

// Without a completed setup there is nothing to undo and the answer is GR_SV_OK, so a repeated
// call does no harm.
gr_sv_rc_t gr_sv_quit(void)
{
    GRSV_TRACE(5, "gr_sv_quit() entered\n");
    if (!gr_sv_initialized())
        return GR_SV_OK;
    gs_shutdowning = 1;
    {
        MutexHold h(locks.supp_lock);
        if (supplicant.sock_fd >= 0) {
            // The daemon sees the end of the stream even if a forked child still holds a copy of
            // the descriptor, which close alone would not bring about.
            shutdown(supplicant.sock_fd, SHUT_WR);
            close(supplicant.sock_fd);
        }
        supplicant.sock_fd = -1;
    }
    if (!client_socket_name.empty()) {
        GRSV_TRACE(8, "gr_sv_quit unlink a client_socket %s\n", client_socket_name.c_str());
        remove_own_socket(client_socket_name);
        client_socket_name.clear();
    }
    // Runs while gs_shutdowning is still 1 and the socket is already marked gone.
    free_all_groups();
    gr_sv_deinitialize();
    gs_shutdowning = 0;
    return GR_SV_OK;
}

// Exactly the 43 bytes of the identifier (the daemon's are text without a zero).
gr_sv_rc_t gr_sv_get_ffdc_id(char *buffer)
{
    MutexHold h(locks.supp_lock);
    if (!supplicant.ffdc_id_available || !buffer)
        return GR_SV_NOT_OK;
    // No closing zero is added: the buffer needs room for the whole field, and a caller that wants
    // a string must end it itself. On refusal the buffer is left untouched.
    memcpy(buffer, supplicant.ffdc_id, sizeof supplicant.ffdc_id);
    return GR_SV_OK;
}

} // extern "C"
