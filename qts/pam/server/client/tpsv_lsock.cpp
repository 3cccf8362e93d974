// The client listening socket and its accept thread. The thread accepts, takes the
// peer's credentials (SO_PEERCRED) and admits the connection to the limits before the
// main thread ever sees it: a connection over a limit is closed at once, so no local
// user can hold more than its share of descriptors and threads. The thread waits on the
// socket and on an eventfd that ends it, never in a cancellable state.
#include <tpsv_client.h>
#include <cu_clock.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_refusals.h>
#include <tpsv_signals.h>
#include <tpsv_sockets.h>
#include <tpsv_threads.h>
#include <tpsv_tunable.h>

#include "tpsv_client_internal.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

std::atomic<int> ready_to_accept{0};
Hb_Lsock *Lsock = nullptr;

Hb_Lsock_Base::~Hb_Lsock_Base() = default;

namespace {

struct accepted_connection {
    int fd;
    ucred cred;
};

[[noreturn]] void lsock_failed(int line, const char *reason, int err, int message, long arg3 = 0,
                               const char *arg4 = nullptr)
{
    char why[60];
    tpsv_put_name(why, reason, sizeof why);
    int e = err;
    fc_eid_t eid = {};
    print_errlog(__FILE_NAME__, line, "1.1", TS_LSOCK_ER, FFDC_ERROR, &eid, nullptr, 2, 60, why, 4, &e);
    switch (message) {
    case 27:
        print_error("Hb_Lsock::Hb_Lsock", 27, progname, CurAdap, static_cast<const char *>(eid));
        break;
    case 28:
    case 41:
        print_error("Hb_Lsock::Hb_Lsock", message, progname, CurAdap, "SO_SNDBUF", "Listening",
                    static_cast<const char *>(eid));
        break;
    case 29:
        print_error("Hb_Lsock::Hb_Lsock", 29, progname, CurAdap, arg3, arg4, static_cast<const char *>(eid));
        break;
    default:
        print_error("Hb_Lsock::Listen", 35, progname, CurAdap, static_cast<long>(err), static_cast<const char *>(eid));
        break;
    }
    exit(1);
}

tpsv_rate_limit refused_log[2]; // over the total, over a uid's share
tpsv_rate_limit accept_error_log;

} // namespace

Hb_Lsock::Hb_Lsock()
{
    tpsv_put_name(sock_name, SERVER_SOCK_FNAME, sizeof sock_name);
    sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        lsock_failed(__LINE__, "Function socket failed", errno, 27);
    int size = 65536;
    if (setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0)
        lsock_failed(__LINE__, "Function setsockopt with option SO_SNDBUF failed", errno, 28);
    socklen_t len = sizeof size;
    if (getsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, &len) != 0)
        lsock_failed(__LINE__, "Function getsockopt with option SO_SNDBUF failed", errno, 41);
    print_imsg(623, progname, CurAdap, static_cast<long>(size));

    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (strlen(sock_name) >= sizeof addr.sun_path)
        lsock_failed(__LINE__, "Could not bind Local Socket", ENAMETOOLONG, 29, sock, sock_name);
    memcpy(addr.sun_path, sock_name, strlen(sock_name) + 1);
    unlink(sock_name); // whatever was there, a link itself and never what it names
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0)
        lsock_failed(__LINE__, "Could not bind Local Socket", errno, 29, sock, sock_name);
    // Readers of events and routes need not be root: the socket is open to every local
    // user, and what each may ask is decided per request by the peer's credentials.
    if (fchmodat(AT_FDCWD, sock_name, 0666, AT_SYMLINK_NOFOLLOW) != 0)
        print_imsg(739, progname, CurAdap, __FILE_NAME__, static_cast<long>(__LINE__), "fchmodat", -1L,
                   static_cast<long>(errno));

    stop_fd = eventfd(0, EFD_CLOEXEC);
    if (stop_fd < 0)
        lsock_failed(__LINE__, "Function eventfd failed", errno, 27);
    if (tpsv_try_start_thread(accept_thread, this, 32768, true, &accept_thread_id) != 0) {
        fc_eid_t eid = {};
        char d[40] = "Hb_Lsock send thread";
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_THCREATE_ER, FFDC_ERROR, &eid, nullptr, 1, 40, d);
        print_error("Hb_Lsock::Hb_Lsock", 151, progname, CurAdap, static_cast<const char *>(eid));
        exit(8);
    }
    thread_started = true;
}

Hb_Lsock::~Hb_Lsock()
{
    if (thread_started) {
        const uint64_t one = 1;
        if (write(stop_fd, &one, sizeof one) != static_cast<ssize_t>(sizeof one))
            print_imsg(739, progname, CurAdap, __FILE_NAME__, static_cast<long>(__LINE__), "write", -1L,
                       static_cast<long>(errno));
        pthread_join(accept_thread_id, nullptr);
        tpsv_ttab_del(static_cast<unsigned long>(accept_thread_id), 0);
    }
    while (acceptQueue.numElements() > 0) {
        void *item = nullptr;
        acceptQueue.dequeElement(&item);
        auto *a = static_cast<accepted_connection *>(item);
        close(a->fd);
        tpsv_connection_release(a->cred.uid);
        ccst_free(a);
    }
    if (stop_fd >= 0)
        close(stop_fd);
    if (sock >= 0)
        close(sock);
    unlink(sock_name);
}

long Hb_Lsock::Error()
{
    if (myError != 0)
        print_error("Hb_Lsock::Error", 36, progname, CurAdap, myError);
    return myError;
}

void Hb_Lsock::Listen()
{
    ccst_printf("Hb_Lsock::Listen", "listening to be enabled\n");
    if (listen(sock, 10) != 0)
        lsock_failed(__LINE__, "Function listen() failed", errno, 35);
    ready_to_accept = 1;
}

int Hb_Lsock::Accept()
{
    tpsv_reap_client_connections(false);
    if (acceptQueue.numElements() <= 0)
        return -1;
    void *item = nullptr;
    acceptQueue.dequeElement(&item);
    auto *a = static_cast<accepted_connection *>(item);
    const int fd = a->fd;
    const ucred cred = a->cred;
    ccst_free(a);

    mon_client_entry *client = create_client_entry();
    client->Csock = new Hb_Csock(fd, nullptr, &cred, true);
    if (!client->Csock->running()) {
        delete_client_entry(client); // closes the descriptor
        return -1;
    }
    long left_out = 0;
    if (tpsv_refusal_may_log(TPSV_LOGGED_CONNECTION, connection_line_key(cred.uid, kServedLine), left_out)) {
        print_imsg(710, progname, CurAdap, static_cast<long>(fd));
        tpsv_refusal_left_out("accept_client_connection", left_out);
    }
    return fd;
}

void Hb_Lsock::accept_one()
{
    const int fd = accept4(sock, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)
            return;
        long more = 0;
        if (accept_error_log.allow(more))
            print_error("Hb_Lsock accept thread", 37, progname, CurAdap, static_cast<long>(err));
        // Out of descriptors or memory: the connection stays in the backlog and the
        // socket readable, so wait a little rather than spin on it.
        if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
            usleep(100000);
        return;
    }
    ucred cred = {0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
        close(fd);
        return;
    }
    int open_now = 0, limit = 0;
    if (!tpsv_connection_admit(cred.uid, open_now, limit)) {
        close(fd);
        ++client_counts.refused_connections;
        long more = 0;
        if (refused_log[limit == HB_MAX_CLIENT_CONNECTIONS ? 0 : 1].allow(more))
            print_error("Hb_Lsock accept thread", 30, progname, CurAdap, static_cast<long>(cred.uid),
                        static_cast<long>(open_now), static_cast<long>(limit), more);
        return;
    }
    long left_out = 0;
    if (tpsv_refusal_may_log(TPSV_LOGGED_CONNECTION, connection_line_key(cred.uid, kAcceptedLine), left_out)) {
        ccst_printf("Hb_Lsock accept thread", "Accepted connection on fd=%d queued notification for main thread\n",
                    fd);
        tpsv_refusal_left_out("Hb_Lsock accept thread", left_out);
    }
    void *raw = nullptr;
    cpp_malloc(&raw, sizeof(accepted_connection), "acceptQueue");
    *static_cast<accepted_connection *>(raw) = {fd, cred};
    acceptQueue.queueElement(raw);
    selectCounter.incrementCount();
}

void *Hb_Lsock::accept_thread(void *self)
{
    auto *l = static_cast<Hb_Lsock *>(self);
    thread_set_defl_mask();
    thread_tunable_init(TPSV_THREAD_ACCEPT);
    Hb_Select wait;
    wait.rd_set(l->stop_fd);
    wait.blocking_timeout();
    // Until Listen has run the socket is bound but refuses connections.
    while (!ready_to_accept.load()) {
        pollfd p = {l->stop_fd, POLLIN, 0};
        if (poll(&p, 1, 50) > 0)
            return nullptr;
    }
    wait.rd_set(l->sock);
    for (;;) {
        if (wait.wait() != Hb_Success)
            continue;
        if (wait.rd_isset(l->stop_fd))
            return nullptr;
        if (wait.rd_isset(l->sock))
            l->accept_one();
    }
}
