// The listening socket, the server thread and the session slot. The daemon is invited
// (the identification to dcm.<name>, then rmsrv) and connects back; only root's
// connection is served, one at a time. A session's two threads end together: each end
// runs the clean-up once and stops the other, the last closes the socket and tells the
// scheduler, whose shutdown phases end with the reset and a new invitation. Stopping a
// thread is a shutdown of its socket (or the server's wake-up pipe) and a flag its
// waits test, so that no thread is ever torn down halfway through a call.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "rmi_cdb.h"
#include "rmi_notify.h"
#include "rmi_objects.h"
#include "rmi_packet.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_trace.h"
#include "rmi_work.h"

RMI_SOURCE("diz/rmgrapi/rmi_session.cpp");

// A slot goes from free to connected in rmi_accept_client_connection, loses the connected bit when
// its last thread cleans up, and becomes free again only in rmi_reset_session. In between it is
// neither, so a new connection can't take it while the scheduler still works on the old session.
rmi_session rmi_session_table[RMI_SESSIONS];

namespace {

constexpr uint16_t kXmitPerChunk = 64;
constexpr int kBacklog = 4;
// Read end, then write end. The pipe is created at the first start and kept for later ones; -1
// marks it as not yet made.
int server_wake[2] = {-1, -1};

void comm_trace(uint32_t id, int fd, const char *text = nullptr)
{
    if (!rmi_tr_on(RMI_TR_COMMPATH))
        return;
    if (text != nullptr)
        tr_record_data_1(RMI_TR_COMPONENT, id, 2, &fd, static_cast<int>(sizeof fd), text, static_cast<int>(strlen(text) + 1));
    else
        tr_record_data_1(RMI_TR_COMPONENT, id, 1, &fd, static_cast<int>(sizeof fd));
}

// Holds off thread cancellation for a scope, since calls such as close and fcntl can be
// cancellation points. The previous state is saved and put back, so scopes may nest: an inner one
// inside an outer one restores "disabled", not "enabled".
struct no_cancel {
    int old;
    no_cancel() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old); }
    ~no_cancel() { pthread_setcancelstate(old, nullptr); }
};

// Frees only the buffers. The element itself is a block of the session's pool and goes back with
// mp_free_block, under the session mutex. Null buffers are fine, as free ignores them.
void free_elem_buffers(rmi_xmit_elem *e)
{
    free(e->hdr);
    free(e->data);
    free(e->extra);
    e->hdr = e->data = e->extra = nullptr;
}

void *server(void *)
{
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, 325);
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
    // The socket already listens when this thread starts, so a daemon that answers the invitation
    // before the first poll waits in the backlog and isn't lost.
    rmi_invite_clients();
    const int lfd = rmi_API.listen_fd;
    for (;;) {
        pollfd p[2] = {{lfd, POLLIN, 0}, {server_wake[0], POLLIN, 0}};
        const int n = poll(p, 2, -1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            RMI_SYSCALL(&ctx, "select", errno);
            break;
        }
        // The wake-up is looked at before the listening socket, so a stop wins over a connection
        // that arrives at the same moment.
        if (p[1].revents != 0)
            break; // cancelled
        if (p[0].revents != 0) {
            // Zero also covers refused peers and passing accept errors, and the loop goes on; any
            // other result ends the server.
            if (rmi_accept_client_connection(&ctx) != 0)
                break;
        }
    }
    // The thread closes its own listening socket on the way out, whatever ended the loop, so the
    // descriptor is never closed under a running poll. The stopping thread must not hold this
    // mutex while it joins.
    pthread_mutex_lock(&rmi_API.mutex);
    if (rmi_API.listen_fd >= 0)
        rmi_close_unix_domain_socket(rmi_API.listen_fd);
    rmi_API.listen_fd = -1;
    rmi_API.server_state = 0;
    pthread_mutex_unlock(&rmi_API.mutex);
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, 326);
    return nullptr;
}

// Starts a detached thread: nobody joins the reader or writer, their end is counted through the
// session's alive field instead. The pthread calls return their error code and don't set errno,
// hence e is what gets reported. The caller holds the session mutex and records the thread's state
// after success.
int start_session_thread(pthread_t *id, void *(*routine)(void *), rmi_session *s, rmi_err_ctx *ctx)
{
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr))
        return RMI_SYSCALL(ctx, "pthread_attr_init", e);
    int e = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (e != 0) {
        pthread_attr_destroy(&attr);
        return RMI_SYSCALL(ctx, "pthread_attr_setdetachstate", e);
    }
    if ((e = pthread_attr_setstacksize(&attr, RMI_STACK)) != 0) {
        pthread_attr_destroy(&attr);
        return RMI_SYSCALL(ctx, "pthread_attr_setstacksize", e);
    }
    e = pthread_create(id, &attr, routine, s);
    pthread_attr_destroy(&attr);
    if (e != 0)
        return RMI_SYSCALL(ctx, "pthread_create", e);
    return 0;
}

} // namespace

void rmi_init_sessions(void)
{
    for (int i = 0; i < RMI_SESSIONS; ++i) {
        rmi_session &s = rmi_session_table[i];
        memset(&s, 0, sizeof s);
        pthread_mutex_init(&s.mutex, nullptr);
        pthread_cond_init(&s.cond, nullptr);
        mp_init_pool(&s.xmit_pool, sizeof(rmi_xmit_elem), kXmitPerChunk, -1);
        // Zero is a valid descriptor, so the cleared field has to be set to -1.
        s.fd = -1;
    }
}

// Puts the slots into their starting state without touching the mutexes, conditions and pools,
// which rmi_init_sessions sets up once.
void rmi_prepare_sessions(void)
{
    for (int i = 0; i < RMI_SESSIONS; ++i) {
        rmi_session &s = rmi_session_table[i];
        pthread_mutex_lock(&s.mutex);
        // One bit for each slot: slot 0 gets 1, slot 1 would get 2, slot 2 would get 4. The field
        // has eight bits, so more than eight slots would not have distinct masks.
        s.mask = static_cast<uint8_t>(1u << i);
        s.index = static_cast<uint16_t>(i);
        s.state = RMI_SESS_FREE;
        s.alive = 0;
        s.client_id = 0;
        s.fd = -1;
        s.reader_state = s.writer_state = RMI_THREAD_NONE;
        s.xmit = rmi_xmit_queue{};
        s.writing = s.writer_waiting = false;
        s.partial = nullptr;
        pthread_mutex_unlock(&s.mutex);
    }
}

void rmi_release_sessions(void)
{
    for (rmi_session &s : rmi_session_table) {
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_session_xmit_queue(0, &s, &s.xmit, &none);
        // The queue is emptied first, so its blocks are back in the pool before the purge. That
        // call took and released the mutex itself, hence the second lock here.
        pthread_mutex_lock(&s.mutex);
        mp_purge(&s.xmit_pool);
        pthread_mutex_unlock(&s.mutex);
    }
}

int rmi_set_fd_cloexec(int fd, rmi_err_ctx *ctx)
{
    no_cancel nc;
    const int flags = fcntl(fd, F_GETFD);
    if (flags < 0 || fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0)
        return RMI_SYSCALL(ctx, "fcntl", errno);
    return 0;
}

void rmi_close_unix_domain_socket(int fd)
{
    no_cancel nc;
    // Linux closes the descriptor even when close reports EINTR: never again.
    close(fd);
    comm_trace(435, fd);
}

int rmi_create_server_socket(rmi_err_ctx *ctx)
{
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int n = snprintf(a.sun_path, sizeof a.sun_path, "/var/zt/%s/soc/mc/RM%s.%d", rmi_API.cluster.cu_cluster_ID,
                           rmi_API.cdb->rm->name, 0);
    // snprintf returns the length the full path would need, so a value equal to the array size
    // already means the terminator pushed out a character. A cut path would name another socket
    // and is refused.
    if (n < 0 || static_cast<size_t>(n) >= sizeof a.sun_path)
        return RMI_INTERNAL(ctx);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0)
        return RMI_SYSCALL(ctx, "socket", errno);
    if (const int rc = rmi_set_fd_cloexec(fd, ctx)) {
        rmi_close_unix_domain_socket(fd);
        return rc;
    }
    comm_trace(434, fd);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        int e = errno;
        if (e == EADDRINUSE) {
            // A leftover of an earlier run: only a socket is removed, never another file.
            struct stat st;
            {
                no_cancel nc;
                // lstat does not follow a symbolic link, so a link at this path is not taken for a
                // socket and stays. The bind is then tried once more, and its result decides.
                if (lstat(a.sun_path, &st) == 0 && S_ISSOCK(st.st_mode))
                    unlink(a.sun_path);
            }
            e = bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 ? 0 : errno;
        }
        if (e != 0) {
            rmi_close_unix_domain_socket(fd);
            return RMI_SYSCALL(ctx, "bind", e);
        }
    }
    // Connecting needs write permission on the socket file, so owner and group may connect and
    // others may not. The mode is set before listen, while connections are still refused.
    chmod(a.sun_path, 0660);
    if (listen(fd, kBacklog) != 0) {
        const int e = errno;
        rmi_close_unix_domain_socket(fd);
        return RMI_SYSCALL(ctx, "listen", e);
    }
    comm_trace(436, fd, a.sun_path);
    rmi_API.listen_fd = fd;
    return 0;
}

int rmi_start_server(rmi_err_ctx *ctx)
{
    if (const int rc = rmi_create_server_socket(ctx))
        return rc;
    if (server_wake[0] < 0 && pipe2(server_wake, O_CLOEXEC) != 0) {
        const int e = errno;
        rmi_close_unix_domain_socket(rmi_API.listen_fd);
        rmi_API.listen_fd = -1;
        return RMI_SYSCALL(ctx, "pipe", e);
    }
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr))
        return RMI_SYSCALL(ctx, "pthread_attr_init", e);
    if (const int e = pthread_attr_setstacksize(&attr, RMI_STACK)) {
        pthread_attr_destroy(&attr);
        return RMI_SYSCALL(ctx, "pthread_attr_setstacksize", e);
    }
    // The thread stays joinable, unlike the session threads, because rmi_cancel_and_join_server
    // waits for it.
    const int e = pthread_create(&rmi_API.server, &attr, server, nullptr);
    pthread_attr_destroy(&attr);
    if (e != 0) {
        rmi_close_unix_domain_socket(rmi_API.listen_fd);
        rmi_API.listen_fd = -1;
        return RMI_SYSCALL(ctx, "pthread_create", e);
    }
    rmi_API.server_state = 1;
    return 0;
}

// Stops the server and waits for its end. Moving the state from 1 to 2 under the mutex lets one
// caller through: a second finds 2, or 0 once the thread has ended, and returns without a second
// join.
void rmi_cancel_and_join_server(void)
{
    pthread_mutex_lock(&rmi_API.mutex);
    const bool running = rmi_API.server_state == 1;
    if (running)
        rmi_API.server_state = 2;
    pthread_mutex_unlock(&rmi_API.mutex);
    if (!running)
        return;
    const char c = 1;
    while (write(server_wake[1], &c, 1) < 0 && errno == EINTR) {
    }
    pthread_join(rmi_API.server, nullptr);
    // Drain the wake-up for a later start.
    char buf[16];
    // Without O_NONBLOCK the read after the last byte would block, as the write end stays open. A
    // byte left behind would end the next server at its first poll.
    fcntl(server_wake[0], F_SETFL, O_NONBLOCK);
    while (read(server_wake[0], buf, sizeof buf) > 0) {
    }
    fcntl(server_wake[0], F_SETFL, 0);
}

int rmi_accept_client_connection(rmi_err_ctx *ctx)
{
    const int fd = accept(rmi_API.listen_fd, nullptr, nullptr);
    if (fd < 0) {
        // The peer gave up or the call was interrupted; the listening socket is still good, so the
        // server carries on.
        if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED)
            return 0;
        return RMI_SYSCALL(ctx, "accept", errno);
    }
    // An accepted socket does not inherit close-on-exec from the listening one on Linux, so it is
    // set again.
    if (const int rc = rmi_set_fd_cloexec(fd, ctx)) {
        rmi_close_unix_domain_socket(fd);
        return rc;
    }
    // Only the daemon, which runs as root, may speak for it.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != 0) {
        comm_trace(439, fd);
        rmi_close_unix_domain_socket(fd);
        return 0;
    }
    comm_trace(438, fd);
    rmi_session *s = nullptr;
    for (rmi_session &slot : rmi_session_table) {
        pthread_mutex_lock(&slot.mutex);
        // The break leaves the loop with this slot's mutex still held. It stays held until both
        // threads' ids, states and the alive count are recorded, so whoever takes the mutex sees a
        // complete session.
        if (slot.state & RMI_SESS_FREE) {
            s = &slot;
            break;
        }
        pthread_mutex_unlock(&slot.mutex);
    }
    if (s == nullptr) {
        comm_trace(439, fd);
        rmi_close_unix_domain_socket(fd);
        return 0;
    }
    s->fd = fd;
    s->client_id = 0;
    s->state = RMI_SESS_CONNECTED;
    int rc = start_session_thread(&s->writer, rmi_session_writer, s, ctx);
    if (rc == 0) {
        s->writer_state = RMI_THREAD_RUNNING;
        s->alive += 1;
        rc = start_session_thread(&s->reader, rmi_session_reader, s, ctx);
        if (rc == 0) {
            s->reader_state = RMI_THREAD_RUNNING;
            s->alive += 1;
        } else {
            // The writer already runs, so the slot can't simply be freed here. The writer is
            // stopped, and its clean-up takes alive from 1 to 0 and closes the socket.
            rmi_cancel_session_threads(1, s);
        }
    } else {
        // No thread: the slot is free again.
        rmi_close_unix_domain_socket(fd);
        s->fd = -1;
        s->state = RMI_SESS_FREE;
    }
    pthread_mutex_unlock(&s->mutex);
    return rc;
}

void rmi_invite_clients(void)
{
    static const char *const formats[] = {"/var/zt/%s/soc/mc/dcm.%s", "/var/zt/%s/soc/mc/rmsrv"};
    no_cancel nc;
    for (const char *f : formats) {
        // Each invitation has its own error context and its result is not tested, so a failure of
        // the first doesn't keep the second from being sent.
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
        rmi_send_rmgr_id_notification(f, &ctx);
    }
}

// Asks both threads to stop and does not wait for them. Only a running thread is marked, so a
// repeated call finds nothing to do and neither shuts the socket down nor wakes anyone again.
void rmi_cancel_session_threads(int locked, rmi_session *s)
{
    if (!locked)
        pthread_mutex_lock(&s->mutex);
    bool any = false;
    if (s->reader_state == RMI_THREAD_RUNNING) {
        s->reader_state = RMI_THREAD_CANCELLED;
        any = true;
    }
    if (s->writer_state == RMI_THREAD_RUNNING) {
        s->writer_state = RMI_THREAD_CANCELLED;
        any = true;
    }
    if (any) {
        // The reader's read and the writer's writev return; the writer's wait wakes.
        if (s->fd >= 0)
            shutdown(s->fd, SHUT_RDWR);
        pthread_cond_broadcast(&s->cond);
    }
    if (!locked)
        pthread_mutex_unlock(&s->mutex);
}

// Run by each session thread as it ends; the caller is recognised by its thread id. With both
// threads started, the first end takes alive from 2 to 1 and does nothing more, and the second
// takes it to 0 and ends the connection.
void rmi_session_cleanup(int locked, rmi_session *s)
{
    if (!locked)
        pthread_mutex_lock(&s->mutex);
    const pthread_t self = pthread_self();
    // The stored id is compared only while the state says there is a thread, since an id left from
    // an ended thread may be reused.
    if (s->reader_state != RMI_THREAD_NONE && pthread_equal(self, s->reader)) {
        s->reader_state = RMI_THREAD_NONE;
        if (rmi_tr_on(RMI_TR_THREAD))
            tr_record_id_1(RMI_TR_COMPONENT, 320);
    } else if (s->writer_state != RMI_THREAD_NONE && pthread_equal(self, s->writer)) {
        s->writer_state = RMI_THREAD_NONE;
        if (rmi_tr_on(RMI_TR_THREAD))
            tr_record_id_1(RMI_TR_COMPONENT, 322);
    }
    if (s->alive > 0)
        s->alive -= 1;
    if (s->alive == 0) {
        rmi_rmcp *rmcp = rmi_API.rmcp;
        if (s->client_id == 1 && rmcp != nullptr && rmcp->conn == RM_DIZ_CONNECTED) {
            // Set before the event is scheduled, so the test above fails from then on and the loss
            // is reported once for each connection.
            rmcp->conn = RM_DIZ_DISCONNECTED;
            rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
            rmi_schedule_connection_changed(s, rmcp, RM_DIZ_DISCONNECTED, &ctx);
        }
        if (s->state & RMI_SESS_CONNECTED) {
            rmi_close_unix_domain_socket(s->fd);
            s->fd = -1;
            s->state &= static_cast<uint16_t>(~RMI_SESS_CONNECTED);
        }
        rmi_inform_scheduler_client_session_ended(0, s);
    }
    if (!locked)
        pthread_mutex_unlock(&s->mutex);
}

void rmi_reset_session(rmi_session *s)
{
    pthread_mutex_lock(&s->mutex);
    // After an ordinary end the last clean-up has cleared this bit and closed the socket, so it is
    // not closed twice.
    if (s->state & RMI_SESS_CONNECTED) {
        rmi_close_unix_domain_socket(s->fd);
        s->fd = -1;
    }
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_free_session_xmit_queue(1, s, &s->xmit, &none);
    if (s->partial != nullptr) {
        // The partly written packet is in no queue, so it is wrapped in a queue of one to be freed
        // by the same routine.
        rmi_xmit_queue q{s->partial, s->partial, nullptr, 1};
        s->partial = nullptr;
        rmi_free_session_xmit_queue(1, s, &q, &none);
    }
    s->writing = s->writer_waiting = false;
    s->client_id = 0;
    s->alive = 0;
    s->state = RMI_SESS_FREE;
    s->reader_state = s->writer_state = RMI_THREAD_NONE;
    pthread_mutex_unlock(&s->mutex);
}

// Empties the queue from the tail, the oldest packet. A pool error doesn't stop the loop: the rest
// is still freed, and the first error is the one reported. The session mutex must be held, here or
// by the caller, because it guards the pool.
int rmi_free_session_xmit_queue(int locked, rmi_session *s, rmi_xmit_queue *q, rmi_err_ctx *ctx)
{
    if (!locked)
        pthread_mutex_lock(&s->mutex);
    int first = MP_OK;
    while (rmi_xmit_elem *e = q->tail) {
        q->tail = e->prev;
        if (q->tail != nullptr)
            q->tail->next = nullptr;
        else
            q->head = nullptr;
        free_elem_buffers(e);
        const int code = mp_free_block(&s->xmit_pool, e);
        if (first == MP_OK)
            first = code;
    }
    *q = rmi_xmit_queue{};
    if (!locked)
        pthread_mutex_unlock(&s->mutex);
    return first == MP_OK ? 0 : rmi_set_error_condition(RMI_CODE_POOL, ctx, 0, RMI_HERE, "", first, 0);
}

uint16_t rmi_get_session_client_id(int locked, rmi_session *s)
{
    if (!locked)
        pthread_mutex_lock(&s->mutex);
    const uint16_t id = s->client_id;
    if (!locked)
        pthread_mutex_unlock(&s->mutex);
    return id;
}

// Takes over the packet's buffers and sends them at once or queues them. When queued stays 0, as
// for a session that is not connected or is closing, nothing was taken and the buffers remain the
// caller's, even though the result is 0.
int rmi_queue_pkt_to_session_for_write(rmi_session *s, int last, rmi_pkt *pkt, int *queued, rmi_err_ctx *ctx)
{
    *queued = 0;
    pthread_mutex_lock(&s->mutex);
    if ((s->state & (RMI_SESS_CONNECTED | RMI_SESS_CLOSING)) != RMI_SESS_CONNECTED) {
        pthread_mutex_unlock(&s->mutex);
        return 0;
    }
    // A daemon that stops reading is not followed without bound: past this many
    // packets waiting, its session ends.
    if (s->xmit.count >= RMI_XMIT_MAX) {
        rmi_cancel_session_threads(1, s);
        pthread_mutex_unlock(&s->mutex);
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    }
    // From here on the test at the top turns further packets away, so nothing can follow the last
    // one.
    if (last)
        s->state |= RMI_SESS_CLOSING;
    int code = MP_OK;
    auto *e = static_cast<rmi_xmit_elem *>(mp_alloc_block(&s->xmit_pool, nullptr, &code));
    if (e == nullptr) {
        pthread_mutex_unlock(&s->mutex);
        return rmi_set_error_condition(RMI_CODE_POOL, ctx, 0, RMI_HERE, "", code, 0);
    }
    if (rmi_tr_on(RMI_TR_PROTOCOL)) {
        rm_packet_head h;
        memcpy(&h, pkt->fixed, sizeof h);
        const uint32_t v[2] = {h.length_kind, h.code};
        tr_record_data_1(RMI_TR_COMPONENT, rm_packet_kind(h.length_kind) == RM_KIND_RESPONSE ? 420 : 419, 1, v,
                         static_cast<int>(sizeof v));
    }
    // Ownership moves to the element, and each pointer taken is cleared in the packet so that it
    // isn't freed twice. A data or values buffer with nothing used in it is left with the packet.
    e->hdr = pkt->fixed;
    e->hdr_len = pkt->fixed_len;
    pkt->fixed = nullptr;
    if (pkt->data != nullptr && pkt->data_used > 0) {
        e->data = pkt->data;
        e->data_len = pkt->data_used;
        pkt->data = nullptr;
    }
    if (pkt->values != nullptr && pkt->values_used > 0) {
        e->extra = pkt->values;
        e->extra_len = pkt->values_used;
        pkt->values = nullptr;
    }
    e->prev = e->next = nullptr;
    *queued = 1;
    // Nothing queued or being written ahead of it, the writer there to take over: the
    // packet goes out now, from this thread, without waking the writer.
    if (!last && !s->writing && s->xmit.count == 0 && s->partial == nullptr && s->writer_state == RMI_THREAD_RUNNING) {
        // The mutex is released during the write, and this flag keeps the order: a second sender
        // sees it and queues its packet, so bytes of two packets can't mix on the stream.
        s->writing = true;
        const int fd = s->fd;
        pthread_mutex_unlock(&s->mutex);
        const bool all = rmi_write_now(s, fd, e) == 0;
        if (all) {
            // The element is in no list and known only to this thread, so its buffers can be freed
            // without the mutex; the pool needs it.
            free_elem_buffers(e);
            pthread_mutex_lock(&s->mutex);
            mp_free_block(&s->xmit_pool, e);
        } else {
            pthread_mutex_lock(&s->mutex);
            // Kept apart from the queue, since its remaining bytes must go out before any other
            // packet. While it is set, the direct path above stays closed.
            s->partial = e;
        }
        s->writing = false;
        // Senders that queued during the write did not signal, because writing was set, so the
        // wake-up is made up for here. It is also needed when the writer was cancelled meanwhile
        // or has to finish the partial packet.
        if (s->writer_waiting && (s->xmit.count > 0 || s->partial != nullptr || s->writer_state != RMI_THREAD_RUNNING))
            pthread_cond_signal(&s->cond);
        pthread_mutex_unlock(&s->mutex);
        return 0;
    }
    // New packets go in at the head, so the tail is the oldest: after A, B and C the head is C and
    // the tail A.
    e->next = s->xmit.head;
    if (s->xmit.head != nullptr)
        s->xmit.head->prev = e;
    s->xmit.head = e;
    if (s->xmit.tail == nullptr)
        s->xmit.tail = e;
    s->xmit.count += 1;
    // The writer is woken once, for the first packet; one that writes sees the rest when
    // it is done, and a sender that writes wakes it then.
    if (s->writer_waiting && !s->writing && (s->xmit.count == 1 || last))
        pthread_cond_signal(&s->cond);
    pthread_mutex_unlock(&s->mutex);
    return 0;
}
