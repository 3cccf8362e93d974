// The session's one stream connection to the daemon: chosen from the caller's contact
// points, over the node's local socket or TCP to the "diz" service, handed to the
// security services before it connects, close-on-exec, kept alive on TCP; later shut
// down to wake a blocked session thread, and closed by its last holder.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cu_cluster.h>
#include <cu_host.h>

#include <vector>

#include "mc_guard.h"
#include "mc_session.h"
#include "mc_trace.h"

namespace {

// What one call of imc_open_commpath builds at most once.
struct PathState {
    // Set after the cluster name and the path have both been obtained, so local and local_len hold
    // a usable address exactly when this is true.
    bool local_built = false;
    sockaddr_un local{};
    socklen_t local_len = 0;
    // Set before the lookup starts, not after it succeeds: true here with tcp_known false means no
    // usable entry was found, and the next contact does not search again.
    bool tcp_built = false;
    bool tcp_known = false; // the "diz" service exists
    zt_uint16_t tcp_port = 0; // network order
    // Tells apart the two meanings of a 0 return: try_local and try_tcp return 0 both when
    // connected and when the peer could not be reached.
    bool connected = false;
};

void trace_socket(zt_uint32_t id, int fd)
{
    if (imc_tr_on(imc_tr_level(IMC_TR_COMMPATH)))
        imc_tr_data(id, {imc_tr_value(fd)});
}

// Lack of memory gives 18, lack of descriptors or socket buffers 19, any other cause an internal
// error. err must be the errno read straight after the failed call.
int socket_error(int err)
{
    if (err == ENOMEM)
        return IMC_SET_ERROR(18);
    if (err == ENFILE || err == EMFILE || err == ENOBUFS)
        return IMC_SET_ERROR(19);
    return IMC_INTERNAL_ERROR();
}

// Stores the descriptor in the session at once, so tracing, security setup and cleanup all work on
// ses_socket. On failure ses_socket is untouched and the caller has nothing to close.
int new_socket(imc_sess_t *s, int family)
{
    const int fd = socket(family, SOCK_STREAM, 0);
    if (fd < 0)
        return socket_error(errno);
    s->ses_socket = fd;
    return 0;
}

// The socket given up after a failed attempt: its security context first.
void drop_socket(imc_sess_t *s)
{
    // The undo must run while ses_socket still names the open descriptor; imc_close_commpath sets
    // it to -1.
    imc_sec_undo_setup_socket(s);
    imc_close_commpath(s);
}

// Connects ses_socket; a cancelled connect leaves no descriptor behind. 0 connected, else
// the connect's errno.
int connect_socket(imc_sess_t *s, const sockaddr *to, socklen_t len)
{
    // connect is a cancellation point, so the cleanup stays armed just across it; after disarm the
    // caller decides what happens to the socket.
    ImcCleanup on_cancel([&] {
        trace_socket(IMC_TR_CONNECT_CLEANUP, s->ses_socket);
        drop_socket(s);
    });
    const int rc = connect(s->ses_socket, to, len);
    // errno is saved before disarm and before the caller traces or closes, since either may
    // overwrite it.
    const int err = rc == 0 ? 0 : errno;
    on_cancel.disarm();
    return err;
}

// Returns nonzero for an error that ends the whole open, and 0 when the attempt was carried out;
// st->connected then says whether it succeeded.
int try_local(imc_sess_t *s, PathState *st)
{
    if (!st->local_built) {
        cu_cluster_info_t info{};
        if (cu_get_cluster_info_1(&info) != 0)
            return IMC_INTERNAL_ERROR();
        st->local.sun_family = AF_UNIX;
        if (imc_local_socket_path(info.cu_cluster_name, st->local.sun_path, sizeof st->local.sun_path) != 0)
            return 1;
        // Two bytes of address family plus the path without its terminating zero: for cluster "c1"
        // the path has 23 characters and the length is 25.
        st->local_len = socklen_t(strlen(st->local.sun_path) + 2);
        st->local_built = true;
    }
    // Each turn uses a fresh socket, because an interrupted connect goes on in the background and
    // cannot simply be called again on the same descriptor.
    for (;;) {
        if (int rc = new_socket(s, AF_UNIX))
            return rc;
        trace_socket(IMC_TR_LOCAL_SECURE, s->ses_socket);
        // After a failed setup the socket is just closed; the security undo belongs to sockets
        // whose setup succeeded.
        if (int rc = imc_sec_setup_socket(s, false)) {
            imc_close_commpath(s);
            return rc;
        }
        trace_socket(IMC_TR_LOCAL_CONNECT, s->ses_socket);
        const int err = connect_socket(s, reinterpret_cast<sockaddr *>(&st->local), st->local_len);
        if (err == 0)
            break;
        trace_socket(err == EINTR ? IMC_TR_LOCAL_CONNECT_EINTR : IMC_TR_LOCAL_CONNECT_FAILED, s->ses_socket);
        drop_socket(s);
        // An interruption says nothing about the daemon, so it is tried again without limit. Any
        // other failure means unreachable, which is not yet an error here.
        if (err != EINTR)
            return 0;
    }
    trace_socket(IMC_TR_LOCAL_CONNECTED, s->ses_socket);
    st->connected = true;
    return 0;
}

// The port of "diz"/"tcp" from the services database, its buffer grown while too small.
int diz_port(PathState *st)
{
    // The return value reports resource or internal trouble, not a missing service: without an
    // entry it is 0 and tcp_known stays false.
    st->tcp_built = true;
    size_t size = 1024;
    for (;;) {
        char *buf = static_cast<char *>(malloc(size));
        if (buf == nullptr)
            return IMC_SET_ERROR(18);
        servent ent{}, *res = nullptr;
        int rc;
        {
            // Holds off cancellation during the lookup, which may read files or ask a server; a
            // thread cancelled there would lose buf.
            ImcNoCancel no_cancel;
            rc = getservbyname_r("diz", "tcp", &ent, buf, size, &res);
        }
        // Sizes run 1024, 2048 and so on up to 1 MiB. If even that is too small, the code falls
        // through and the service counts as unknown.
        if (rc == ERANGE && size < (1u << 20)) {
            free(buf);
            size *= 2;
            continue;
        }
        if (rc == 0 && res != nullptr && res != &ent) {
            free(buf);
            return IMC_INTERNAL_ERROR();
        }
        if (rc == 0 && res != nullptr) {
            st->tcp_known = true;
            st->tcp_port = zt_uint16_t(ent.s_port);
        }
        free(buf);
        return 0;
    }
}

// Tries each IPv4 address of one host in turn until one connects. An unknown service, an empty
// host or an unresolvable name returns 0, so the caller can go on to its next contact.
int try_tcp(imc_sess_t *s, PathState *st, const char *host)
{
    if (!st->tcp_built)
        if (int rc = diz_port(st))
            return rc;
    if (!st->tcp_known || host == nullptr || *host == '\0')
        return 0;
    std::vector<in_addr> addrs;
    in_addr one{};
    // A numeric address is taken as it stands, without a name lookup.
    if (inet_aton(host, &one) != 0) {
        addrs.push_back(one);
    } else {
        hostent *he = nullptr;
        {
            ImcNoCancel no_cancel;
            if (cu_gethostbyname_1(host, &he) != 0 || he == nullptr)
                return 0;
        }
        // The copy below takes 4 bytes per address into an in_addr, so any other address family or
        // length must be turned away first.
        if (he->h_addrtype != AF_INET || he->h_length != 4)
            return 0;
        for (char **a = he->h_addr_list; *a != nullptr; ++a) {
            in_addr x;
            memcpy(&x, *a, 4);
            addrs.push_back(x);
        }
    }
    // The index advances at the bottom, and not after EINTR: with two addresses, a refused first
    // one leads to the second, an interrupted one is tried again on a new socket.
    for (size_t i = 0; i < addrs.size();) {
        if (int rc = new_socket(s, AF_INET))
            return rc;
        trace_socket(IMC_TR_TCP_SOCKET, s->ses_socket);
        if (int rc = imc_sec_setup_socket(s, true)) {
            imc_close_commpath(s);
            return rc;
        }
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = st->tcp_port;
        to.sin_addr = addrs[i];
        trace_socket(IMC_TR_TCP_CONNECT, s->ses_socket);
        const int err = connect_socket(s, reinterpret_cast<sockaddr *>(&to), sizeof to);
        if (err == 0) {
            // The session keeps the numeric address that answered, not the host name given, with
            // the port still in network order. ses_contact is assigned after both allocations
            // succeed, so it never points to a half-filled contact.
            auto *c = static_cast<zt_contact_t *>(calloc(1, sizeof(zt_contact_t)));
            char text[INET_ADDRSTRLEN] = "";
            inet_ntop(AF_INET, &addrs[i], text, sizeof text);
            char *name = c != nullptr ? strdup(text) : nullptr;
            if (name == nullptr) {
                free(c);
                drop_socket(s);
                return IMC_SET_ERROR(18);
            }
            c->type = ZT_CONTACT_IP;
            c->point.IP_point.port = zt_int32_t(st->tcp_port);
            c->point.IP_point.name = name;
            s->ses_contact = c;
            // Dead peers are found in minutes, not hours; a failure here costs only that.
            const int on = 1, idle = 300;
            setsockopt(s->ses_socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
            setsockopt(s->ses_socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
            trace_socket(IMC_TR_TCP_CONNECTED, s->ses_socket);
            st->connected = true;
            return 0;
        }
        trace_socket(err == EINTR ? IMC_TR_TCP_CONNECT_EINTR : IMC_TR_TCP_CONNECT_FAILED, s->ses_socket);
        drop_socket(s);
        if (err != EINTR)
            ++i;
    }
    return 0;
}

// Reads the flags first so that setting FD_CLOEXEC keeps the others. Returns 1 on failure and
// leaves reporting to the caller.
int set_cloexec(int fd)
{
    ImcNoCancel no_cancel;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
        return 1;
    return 0;
}

} // namespace

// Succeeds only if the whole path and its terminating zero fit. The fixed text takes 21
// characters, so a 108-byte sun_path leaves room for a cluster name of at most 86.
int imc_local_socket_path(const char *cluster, char *path, size_t size)
{
    // The name becomes one directory of the path: nothing that climbs or adds levels.
    if (cluster == nullptr || *cluster == '\0' || strcmp(cluster, ".") == 0 || strcmp(cluster, "..") == 0 ||
        strchr(cluster, '/') != nullptr)
        return IMC_INTERNAL_ERROR();
    const int n = snprintf(path, size, "/var/zt/%s/soc/mc/clsrv", cluster);
    if (n < 0 || size_t(n) >= size)
        return IMC_INTERNAL_ERROR();
    return 0;
}

// Without contacts the local socket is used. On a nonzero return no socket from this call stays
// open, and the loop ends at the first hard error or the first connection.
int imc_open_commpath(imc_sess_t *s, zt_contact_t *contacts, zt_uint32_t count)
{
    PathState st;
    int rc = 0;
    if (contacts == nullptr || count == 0) {
        rc = try_local(s, &st);
    } else {
        const zt_contact_type_t type = contacts[0].type;
        // The full list is checked before any socket is created, so a bad last entry fails the
        // call before the first one is contacted. Contacts must share one type.
        for (zt_uint32_t i = 0; i < count; ++i) {
            if (contacts[i].type != type || type > ZT_CONTACT_LOCAL)
                return IMC_SET_ERROR(32);
            if (type == ZT_CONTACT_IP && contacts[i].point.IP_point.name == nullptr)
                return IMC_SET_ERROR(35);
        }
        // Just IP contacts name different targets; for the other types, further entries would
        // repeat the same attempt.
        const zt_uint32_t attempts = type == ZT_CONTACT_IP ? count : 1;
        for (zt_uint32_t i = 0; i < attempts && rc == 0 && !st.connected; ++i) {
            if (type == ZT_CONTACT_IP) {
                rc = try_tcp(s, &st, contacts[i].point.IP_point.name);
            } else if (type == ZT_CONTACT_ENV_VAR) {
                const char *env = getenv("ZT_CONTACT");
                // A variable that is set but empty still selects TCP, where try_tcp skips it and
                // the call ends with error 2; an unset one selects the local socket.
                rc = env != nullptr ? try_tcp(s, &st, env) : try_local(s, &st);
            } else {
                rc = try_local(s, &st);
            }
        }
    }
    if (rc != 0)
        return rc;
    if (!st.connected)
        return IMC_SET_ERROR(2);
    // Failure here undoes a finished connection, so the contact stored by try_tcp has to go along
    // with the socket.
    if (set_cloexec(s->ses_socket) != 0) {
        rc = IMC_INTERNAL_ERROR();
        drop_socket(s);
        imc_free_commpath_contact(s->ses_contact);
        s->ses_contact = nullptr;
        return rc;
    }
    return 0;
}

// Leaves the descriptor open and ses_socket unchanged: a thread blocked on it wakes up, yet the
// number cannot be reused until imc_close_commpath_fd runs.
void imc_shutdown_commpath(imc_sess_t *s)
{
    if (s->ses_socket == -1)
        return;
    trace_socket(IMC_TR_SHUTDOWN, s->ses_socket);
    ImcNoCancel no_cancel;
    while (shutdown(s->ses_socket, SHUT_RDWR) != 0 && errno == EINTR) {
    }
    trace_socket(IMC_TR_SHUT_DOWN, s->ses_socket);
}

void imc_close_commpath(imc_sess_t *s)
{
    if (s->ses_socket == -1)
        return;
    imc_close_commpath_fd(s->ses_socket);
    // -1 marks a session without a socket and makes a second close or a later shutdown do nothing.
    s->ses_socket = -1;
}

void imc_close_commpath_fd(int fd)
{
    if (fd == -1)
        return;
    trace_socket(IMC_TR_CLOSE, fd);
    ImcNoCancel no_cancel;
    // Linux releases the descriptor even when close is interrupted: a retry could close
    // a descriptor another thread has just been given.
    close(fd);
    trace_socket(IMC_TR_CLOSED, fd);
}
