// One client connection and its two threads. The receive thread reads whole frames
// (length checked before anything is allocated) into a queue for the main thread. A
// record to send is written by the main thread itself while nothing waits before it, as
// far as the socket takes it without waiting; what is left goes to the send thread, in
// order. Each frame goes out whole or the connection ends, so no frame after a cut one
// is ever misread. The send thread works only from its own state, which outlives the
// Hb_Csock: deleting a connection ends the receive thread, lets the send thread drain
// (within 5 s) and parks its state on a list, from which the main thread joins the
// thread and only then closes the descriptor.
#include <cu_clock.h>
#include <tpsv_client_wire.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_signals.h>
#include <tpsv_sockets.h>
#include <tpsv_threads.h>

#include <tpsv_refusals.h>

#include "tpsv_client_internal.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tpsv_client.h>
#include <tpsv_tunable.h>

struct CsockSendState {
    SafeQueue queue;
    int sock = -1;
    uid_t uid = static_cast<uid_t>(-1);
    bool counted = false; // in the connection limits
    std::atomic<bool> closing{false};
    std::atomic<long long> deadline_ms{0};
    std::atomic<bool> broken{false}; // a write failed so that nothing more can be sent
    std::atomic<bool> done{false};
    // Frames queued and not yet written by the send thread; while 0 the main thread may
    // write a frame itself, since nothing can come before it.
    std::atomic<int> pending{0};
    std::atomic<long> queued_bytes{0}; // of the frames queued

};

namespace {

constexpr unsigned kThreadStack = 32768;
constexpr long long kDrainMs = 5000; // a deleted connection's send thread gets this long

long long monotonic_ms()
{
    timeval t;
    tpsv_monotonic_time(t);
    return static_cast<long long>(t.tv_sec) * 1000 + t.tv_usec / 1000;
}

// Connection counts: all, and per uid.
std::mutex conn_lock;
int conn_total = 0;
std::unordered_map<uid_t, int> conn_by_uid;

// Deleted connections whose send thread has not been joined yet (main thread only).
std::vector<std::pair<pthread_t, CsockSendState *>> closing;

void finish(CsockSendState *st)
{
    close(st->sock);
    if (st->counted)
        tpsv_connection_release(st->uid);
    delete st;
}

// Writes what is left of one frame (e->sent bytes of the length and the record went
// already) in gathering writes: 0 once it is all written; EAGAIN when the socket takes
// no more and wait is false; else the error that ends the frame. With wait, a full
// socket is waited for, except past the drain time of a deleted connection.
int write_rest(CsockSendState *st, sendElementCsock *e, bool wait)
{
    const uint32_t length = static_cast<uint32_t>(e->length);
    const size_t total = 4 + static_cast<size_t>(e->length);
    while (e->sent < total) {
        iovec iov[2];
        int n = 0;
        if (e->sent < 4) {
            iov[n++] = {const_cast<char *>(reinterpret_cast<const char *>(&length)) + e->sent, 4 - e->sent};
            iov[n++] = {e->buffer, static_cast<size_t>(e->length)};
        } else {
            iov[n++] = {e->buffer + (e->sent - 4), total - e->sent};
        }
        msghdr m = {};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(n);
        const ssize_t w = sendmsg(st->sock, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (w > 0) {
            e->sent += static_cast<size_t>(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait || (st->closing.load() && monotonic_ms() > st->deadline_ms.load()))
                return EAGAIN;
            pollfd p = {st->sock, POLLOUT, 0};
            poll(&p, 1, 1000);
            continue;
        }
        return w < 0 ? errno : EIO;
    }
    return 0;
}

// A frame that could not be written whole ends the connection: a client that missed
// part of one frame would misread every frame after it.
void frame_failed(CsockSendState *st, const sendElementCsock *e, int err, const char *fn)
{
    st->broken = true;
    const size_t total = 4 + static_cast<size_t>(e->length);
    if (e->sent > 0) {
        print_error(fn, 32, progname, CurAdap, static_cast<long>(e->sent), static_cast<long>(total));
    } else {
        switch (err) {
        case EINTR:
            print_error(fn, 113, progname, CurAdap, static_cast<long>(e->client_pid));
            break;
        case EIO:
            print_error(fn, 114, progname, CurAdap, static_cast<long>(e->client_pid));
            break;
        case EAGAIN:
            print_error(fn, 112, progname, CurAdap, static_cast<long>(e->client_pid));
            break;
        case EFAULT:
            print_error(fn, 34, progname, CurAdap);
            break;
        default:
            print_error(fn, 38, progname, CurAdap, static_cast<long>(e->client_pid), -1L, static_cast<long>(err));
            break;
        }
    }
    shutdown(st->sock, SHUT_RDWR); // the receive thread sees the end, the client is removed
}

void *send_thread(void *arg)
{
    auto *st = static_cast<CsockSendState *>(arg);
    thread_set_defl_mask();
    thread_tunable_init(TPSV_THREAD_CSOCK_S);
    for (;;) {
        void *item = nullptr;
        st->queue.dequeElement(&item);
        auto *e = static_cast<sendElementCsock *>(item);
        if (e->length == -1) {
            ccst_free(e);
            break;
        }
        // After a failure nothing more can reach the client in order: drop silently.
        if (!st->broken.load())
            if (const int err = write_rest(st, e, true))
                frame_failed(st, e, err, "Hb_Csock send thread");
        st->queued_bytes -= e->length;
        ccst_free(e->buffer);
        ccst_free(e);
        --st->pending;
    }
    // Everything is written: the client sees the end now, the descriptor is closed once
    // the main thread has joined this thread.
    shutdown(st->sock, SHUT_RDWR);
    tpsv_ttab_del(static_cast<unsigned long>(pthread_self()), 1);
    st->done = true;
    selectCounter.incrementCount(); // the main thread joins it and closes the descriptor
    return nullptr;
}

sendElementCsock *new_element(int length, char *buffer, pid_t pid, Hb_Rc rc)
{
    void *raw = nullptr;
    cpp_malloc(&raw, sizeof(sendElementCsock), "sendElementCsock");
    auto *e = static_cast<sendElementCsock *>(raw);
    *e = {length, buffer, pid, rc, 0, 0};
    return e;
}

} // namespace

// ---- limits and rate limits ----------------------------------------------------------------

bool tpsv_rate_limit::allow(long &suppressed)
{
    const long long now = monotonic_ms();
    long long next = next_ms.load();
    if (now < next || !next_ms.compare_exchange_strong(next, now + 10000)) {
        ++dropped;
        return false;
    }
    suppressed = dropped.exchange(0);
    return true;
}

bool tpsv_connection_admit(uid_t uid, int &open_now, int &limit)
{
    std::lock_guard<std::mutex> g(conn_lock);
    int &mine = conn_by_uid[uid];
    if (conn_total >= HB_MAX_CLIENT_CONNECTIONS) {
        open_now = conn_total;
        limit = HB_MAX_CLIENT_CONNECTIONS;
        return false;
    }
    if (uid != 0 && mine >= HB_MAX_CLIENT_CONNECTIONS_PER_UID) {
        open_now = mine;
        limit = HB_MAX_CLIENT_CONNECTIONS_PER_UID;
        return false;
    }
    ++conn_total;
    ++mine;
    return true;
}

void tpsv_connection_release(uid_t uid)
{
    std::lock_guard<std::mutex> g(conn_lock);
    if (conn_total > 0)
        --conn_total;
    auto it = conn_by_uid.find(uid);
    if (it != conn_by_uid.end() && --it->second <= 0)
        conn_by_uid.erase(it);
}

int tpsv_client_connections()
{
    std::lock_guard<std::mutex> g(conn_lock);
    return conn_total;
}

int tpsv_client_connections_of(uid_t uid)
{
    std::lock_guard<std::mutex> g(conn_lock);
    auto it = conn_by_uid.find(uid);
    return it != conn_by_uid.end() ? it->second : 0;
}

void tpsv_reap_client_connections(bool wait)
{
    for (auto it = closing.begin(); it != closing.end();) {
        if (!wait && !it->second->done.load()) {
            ++it;
            continue;
        }
        pthread_join(it->first, nullptr);
        finish(it->second);
        it = closing.erase(it);
    }
}

int tpsv_closing_client_connections()
{
    return static_cast<int>(closing.size());
}

// ---- the connection ----------------------------------------------------------------------

Hb_Csock::Hb_Csock(int fd, const sockaddr_un *peer, const ucred *peer_cred, bool counted) : sock(fd)
{
    if (peer != nullptr) {
        socket_un = *peer;
        has_peer_address = true;
    }
    if (peer_cred != nullptr) {
        cred = *peer_cred;
        cred_known = true;
    }
    sendThreadCsockArg = new CsockSendState;
    sendThreadCsockArg->sock = fd;
    sendThreadCsockArg->uid = cred.uid;
    sendThreadCsockArg->counted = counted;

    if (tpsv_try_start_thread(send_thread, sendThreadCsockArg, kThreadStack, true, &send_thread_id) != 0)
        return;
    if (tpsv_try_start_thread(receive_thread, this, kThreadStack, true, &receive_thread_id) != 0) {
        sendThreadCsockArg->queue.queueElement(new_element(-1, nullptr, 0, Hb_Success));
        pthread_join(send_thread_id, nullptr);
        return;
    }
    threads_started = true;
}

Hb_Csock::Hb_Csock(int fd, const ucred &peer_cred, Unconnected) : sock(fd), unconnected(true)
{
    cred = peer_cred;
    cred_known = true;
}

std::vector<std::string> Hb_Csock::take_kept()
{
    std::vector<std::string> v;
    v.swap(kept);
    return v;
}

Hb_Csock::~Hb_Csock()
{
    CsockSendState *st = sendThreadCsockArg;
    if (unconnected)
        return;
    if (!threads_started) {
        finish(st);
        return;
    }
    // The receive thread ends at the end of its input; make that now unless it came.
    if (!socket_eof.load())
        shutdown(sock, SHUT_RD);
    timeval before, after;
    tpsv_monotonic_time(before);
    const int rc = pthread_join(receive_thread_id, nullptr);
    tpsv_monotonic_time(after);
    if (rc != 0) {
        ccst_printf("Hb_Csock::~Hb_Csock", "error %d in pthread_join RCV\n", rc);
    } else {
        long us = (after.tv_sec - before.tv_sec) * 1000000L + (after.tv_usec - before.tv_usec);
        long left_out = 0;
        const uid_t uid = peer_known() ? peer_uid() : static_cast<uid_t>(-1);
        if (tpsv_refusal_may_log(TPSV_LOGGED_CONNECTION, connection_line_key(uid, kJoinedLine), left_out)) {
            ccst_printf("Hb_Csock::~Hb_Csock", "Time waited: %ld.%06ld\n", us / 1000000, us % 1000000);
            tpsv_refusal_left_out("Hb_Csock::~Hb_Csock", left_out);
        }
    }
    while (receiveQueue.numElements() > 0) {
        void *item = nullptr;
        receiveQueue.dequeElement(&item);
        auto *e = static_cast<sendElementCsock *>(item);
        ccst_free(e->buffer);
        ccst_free(e);
    }
    st->deadline_ms = monotonic_ms() + kDrainMs;
    st->closing = true;
    st->queue.queueElement(new_element(-1, nullptr, client_pid, Hb_Success));
    closing.emplace_back(send_thread_id, st);
    tpsv_reap_client_connections(false);
}

void Hb_Csock::close_now()
{
    shutdown(sock, SHUT_RDWR);
}

void Hb_Csock::end_input()
{
    socket_eof = true;
    shutdown(sock, SHUT_RDWR);
}

Hb_Rc Hb_Csock::send(char *buffer, int length)
{
    if (buffer == nullptr || length < 0) {
        myError = 1;
        return Hb_Failure;
    }
    if (unconnected) {
        kept.emplace_back(buffer, static_cast<size_t>(length));
        ccst_free(buffer);
        return Hb_Success;
    }
    CsockSendState *st = sendThreadCsockArg;
    if (!threads_started || send_closed || st->broken.load()) { // (never started: no state)
        ccst_free(buffer);
        myError = 11;
        return Hb_Failure;
    }
    if (st->queue.numElements() >= HB_MAX_QUEUED_FRAMES ||
        st->queued_bytes.load() + length > HB_MAX_QUEUED_BYTES) {
        ++client_counts.send_overflows;
        print_error("Hb_Csock::send", 119, progname, CurAdap, static_cast<long>(client_pid),
                    static_cast<long>(HB_MAX_QUEUED_FRAMES), "read by the client");
        send_closed = true;
        close_now();
        ccst_free(buffer);
        myError = 11;
        return Hb_Failure;
    }
    sendElementCsock *e = new_element(length, buffer, client_pid, Hb_Success);
    // Nothing queued or being written: write it now, as far as the socket takes it
    // without waiting; the send thread gets only what is left.
    if (st->pending.load() == 0) {
        const int err = write_rest(st, e, false);
        if (err == 0 || err != EAGAIN) {
            if (err != 0) {
                frame_failed(st, e, err, "Hb_Csock::send");
                myError = 9;
            }
            ccst_free(e->buffer);
            ccst_free(e);
            return err == 0 ? Hb_Success : Hb_Failure;
        }
    }
    ++st->pending;
    st->queued_bytes += length;
    st->queue.queueElement(e);
    return Hb_Success;
}

Hb_Rc Hb_Csock::receive(char **buffer, int &length)
{
    if (receiveQueue.numElements() <= 0) {
        myError = 5;
        return Hb_Failure;
    }
    void *item = nullptr;
    receiveQueue.dequeElement(&item);
    auto *e = static_cast<sendElementCsock *>(item);
    if (e->retcode != Hb_Success) {
        myError = e->error;
        ccst_free(e->buffer);
        ccst_free(e);
        return Hb_Failure;
    }
    *buffer = e->buffer;
    length = e->length;
    ccst_free(e);
    if (client_pid == 0)
        client_pid = cred_known ? cred.pid : request_word(*buffer, HB_REQUEST_PID);
    set_request_word(*buffer, HB_REQUEST_SFD, sock);
    set_request_word(*buffer, HB_REQUEST_FRAME, length);
    return Hb_Success;
}

long Hb_Csock::Error()
{
    const long pid = client_pid;
    switch (myError) {
    case 0:
    case 5:
    case 9:
    case 10:
    case 11:
    case 12:
        break;
    case 1:
        print_error("Hb_Csock::Error", 34, progname, CurAdap);
        break;
    case 2:
    case 3:
    case 4:
        print_error("Hb_Csock::Error", static_cast<int>(110 + myError), progname, CurAdap, pid);
        break;
    case 6:
    case 7:
    case 8:
        print_error("Hb_Csock::Error", static_cast<int>(109 + myError), progname, CurAdap, pid);
        break;
    default:
        print_error("Hb_Csock::Error", 118, progname, CurAdap, myError);
        break;
    }
    return myError;
}

// Exactly n bytes, continuing after short reads; false with error set otherwise (10 at
// the end of the input, which also sets socket_eof).
bool Hb_Csock::recvn(char *buffer, int n, long &error)
{
    int got = 0;
    while (got < n) {
        const ssize_t r = recv(sock, buffer + got, static_cast<size_t>(n - got), 0);
        if (r > 0) {
            got += static_cast<int>(r);
            continue;
        }
        if (r == 0 || errno == ECONNRESET) {
            socket_eof = true;
            error = 10;
            return false;
        }
        switch (errno) {
        case EINTR:
            continue; // nothing was lost: go on where the read stopped
        case EAGAIN: {
            pollfd p = {sock, POLLIN, 0};
            if (poll(&p, 1, -1) < 0 && errno != EINTR) {
                error = 6;
                return false;
            }
            continue;
        }
        case EIO:
            error = 8;
            return false;
        case EFAULT:
            error = 1;
            return false;
        default:
            error = 9;
            print_error("Hb_Csock::recvn", 39, progname, CurAdap, static_cast<long>(client_pid), static_cast<long>(r),
                        static_cast<long>(errno));
            return false;
        }
    }
    return true;
}

void Hb_Csock::receive_one()
{
    sendElementCsock *e = new_element(0, nullptr, client_pid, Hb_Failure);
    uint32_t length = 0;
    long error = 0;
    if (!recvn(reinterpret_cast<char *>(&length), 4, error)) {
        e->error = error;
    } else if (length < HB_MIN_REQUEST_FRAME || length > HB_MAX_REQUEST_FRAME) {
        ++client_counts.refused_frames;
        print_error("Hb_Csock receive thread", 33, progname, CurAdap, static_cast<unsigned long>(length),
                    static_cast<long>(cred_known ? cred.pid : client_pid));
        end_input();
        e->error = 12;
    } else if (receiveQueue.numElements() >= HB_MAX_QUEUED_FRAMES) {
        ++client_counts.receive_overflows;
        print_error("Hb_Csock receive thread", 119, progname, CurAdap,
                    static_cast<long>(cred_known ? cred.pid : client_pid), static_cast<long>(HB_MAX_QUEUED_FRAMES),
                    "handled by the daemon");
        end_input();
        e->error = 12;
    } else {
        void *raw = nullptr;
        cpp_malloc(&raw, HB_MAX_REQUEST_FRAME, "Hb_Csock receive");
        char *buffer = static_cast<char *>(raw);
        if (recvn(buffer, static_cast<int>(length), error)) {
            memset(buffer + length, 0, HB_MAX_REQUEST_FRAME - length);
            e->length = static_cast<int>(length);
            e->buffer = buffer;
            e->retcode = Hb_Success;
        } else {
            ccst_free(buffer);
            e->error = error;
        }
    }
    // A read that failed mid-stream leaves no frame boundary to go on from: it ends the
    // connection like the end of the input.
    if (e->retcode != Hb_Success && !socket_eof.load()) {
        if (error == 1)
            print_error("Hb_Csock receive thread", 34, progname, CurAdap);
        else if (error == 6 || error == 8)
            print_error("Hb_Csock receive thread", static_cast<int>(109 + error), progname, CurAdap,
                        static_cast<long>(client_pid));
        end_input();
    }
    receiveQueue.queueElement(e);
    selectCounter.incrementCount();
}

void *Hb_Csock::receive_thread(void *self)
{
    auto *c = static_cast<Hb_Csock *>(self);
    thread_set_defl_mask();
    thread_tunable_init(TPSV_THREAD_CSOCK_R);
    // The blocking read of each frame's length is the wait: no separate wait for input.
    while (!c->socket_eof.load())
        c->receive_one();
    tpsv_ttab_del(static_cast<unsigned long>(pthread_self()), 1);
    return nullptr;
}
