// The session's two threads. The writer sends the command-group messages of the send
// queue with gather writes; the reader reads response groups with scatter reads straight
// into one buffer per response, converts them when the daemon's byte order differs,
// checks them, classifies each and hands it on. Either thread, meeting a broken
// connection or bad data, marks the session, stops the other and wakes every waiter.
//
// Reading is a role one thread holds at a time. A caller waiting for its own answer
// while nobody reads takes it and reads the socket itself, so that its answer costs it
// one wake-up and no hand-off from the reader; it leaves the role when its answer came,
// to the reader thread when something else is to be read (events, groups nobody waits
// for, other callers blocked for theirs), else free. The reader thread waits for the
// role meanwhile, and takes a free role back after a while without callers, so that a
// connection the daemon ends is still seen. The reader stops on its state and a
// descriptor in each of its waits, never by a cancel.
//
// A daemon's claims cost no more than what it sends: the header's offsets are read into
// a buffer that grows as they arrive, and a batch of response buffers holds at most
// 64 MiB (a larger response is a batch of its own), in a group of at most 1 GiB.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include <zt_pmsg.h>

#include "mc_cmdgrp.h"
#include "mc_guard.h"
#include "mc_session.h"
#include "mc_trace.h"
#include "mc_wait.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr size_t kStackSize = 1u << 20; // instrumentation needs the room
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr size_t kStackSize = 1u << 20;
#else
constexpr size_t kStackSize = 98304;
#endif
#else
constexpr size_t kStackSize = 98304;
#endif

constexpr int kLost = 3;
constexpr int kStopped = 4; // the reader is to stop (its state, its stop descriptor)
constexpr int kWoken = 5;   // a reading caller's group had something queued meanwhile
// A free reading role goes back to the reader thread after this long without a caller
// taking it: only a connection's end is looked for then (anything else expected makes
// the reader read at once), so a lost daemon is seen this late at worst.
constexpr long kReaderBackNs = 50 * 1000 * 1000;
constexpr int kQueuedPerHold = 16;
// A message the sender writes itself: a few pieces and bytes, what a socket takes at once.
constexpr int kAtOncePieces = 16;
constexpr size_t kAtOnceBytes = 64 * 1024;
constexpr zt_uint32_t kRspMagic = 0x524D4350, kRspKind = 0x5253;

struct ThreadArg {
    imc_sess_t *sess;
    int fd;
};

void trace_thread(zt_uint32_t id, imc_sess_t *s)
{
    if (imc_tr_on(imc_tr_level(IMC_TR_THREAD)))
        imc_tr_data(id, {imc_tr_value(s->ses_sess_hndl)});
}

void trace_io(zt_uint32_t id, int fd, ssize_t n)
{
    if (imc_tr_commpath_io_on(imc_tr_level(IMC_TR_COMMPATH)))
        imc_tr_data(id, {imc_tr_value(fd), imc_tr_value(n)});
}

// Commands 2 and 45 and their replies carry security tokens and method lists: their
// records hold the header only.
bool carries_secrets(zt_uint32_t code) { return code == 2 || code == 45; }

void trace_sent(int fd, const imc_pmsg_cmdgrp_t *m, zt_uint32_t hsize)
{
    const tr_detail_level_t level = imc_tr_level(IMC_TR_PROTOCOL);
    if (!imc_tr_protocol_on(level))
        return;
    const bool all = level == 8;
    imc_tr_data(all ? IMC_TR_SEND_HEADER_ALL : IMC_TR_SEND_HEADER,
                {imc_tr_value(fd), imc_tr_value(m->pmg_hdr), imc_tr_bytes(m->pmg_hdr, all ? hsize : 32)});
    for (imc_link_t *c = m->pmg_cmds.link_fwd_p; c != &m->pmg_cmds; c = c->link_fwd_p) {
        const zt_uint8_t *cmd = IMC_RECORD(c, imc_pmsg_cmd_t, pmc_link)->pmc_cmd;
        zt_uint32_t len, code;
        memcpy(&len, cmd, 4);
        memcpy(&code, cmd + 4, 4);
        const size_t n = all && !carries_secrets(code) ? len : 32;
        imc_tr_data(all ? IMC_TR_SEND_COMMAND_ALL : IMC_TR_SEND_COMMAND,
                    {imc_tr_value(fd), imc_tr_value(cmd), imc_tr_bytes(cmd, n)});
    }
}

bool connection_lost(int err)
{
    switch (err) {
    case EPIPE: case ENETDOWN: case ENETUNREACH: case ENETRESET: case ECONNRESET:
    case ENOBUFS: case ETIMEDOUT: case EHOSTDOWN: case EHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

// The current error of this thread, to hand to the session (a reference the caller owns).
cu_error_t *take_error()
{
    cu_error_t *e = nullptr;
    cu_get_error_1(&e);
    return e;
}

// ---- Stopping from inside ------------------------------------------------------------------

void mark_stopped(imc_sess_t *s, int result, cu_error_t *err)
{
    if (result == kLost) {
        s->ses_flags |= IMC_SES_INTERRUPTED;
    } else if (result != 0 && !(s->ses_flags & IMC_SES_FAILED)) {
        s->ses_flags |= IMC_SES_FAILED;
        if (err != nullptr && err->cu_error_id != 0) {
            imc_sess_pset_error(&s->ses_error, s->ses_sess_hndl, IMC_HERE, err);
            return;
        }
        IMC_SESS_SET_ERROR(&s->ses_error, s->ses_sess_hndl, 1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__);
    }
    if (err != nullptr)
        cu_rel_error_1(err);
}

void cancel_thread(pthread_t t, zt_int32_t *state)
{
    if (*state != 1)
        return;
    pthread_cancel(t); // a thread that has already gone is accepted
    *state = 2;
}

// Locked. The writer idle in its wait is not cancelled there: it waits with cancellation
// off and leaves when it sees its state 2, so that the wait's mutex is taken back by its
// own call and not by the unwinding; the cancel stays for a writer blocked in writev.
void stop_writer(imc_sess_t *s)
{
    if (s->ses_writer_state != 1)
        return;
    cancel_thread(s->ses_writer_thread, &s->ses_writer_state);
    pthread_cond_broadcast(&s->ses_send_cond);
}

void propagate_reggrp_flags(imc_sess_t *s)
{
    int found = 0;
    for (zt_uint32_t id = 0; id <= IMC_ID_HEAP_MAX && found < s->ses_reggrp_cnt; ++id) {
        void *e = nullptr;
        if (ih_get_elem(&s->ses_reggrp_table, id, &e) != 1)
            continue;
        ++found;
        auto *r = static_cast<imc_reggrp_t *>(e);
        pthread_mutex_lock(&r->rgp_mutex);
        r->rgp_ses_flags = s->ses_flags;
        pthread_mutex_unlock(&r->rgp_mutex);
    }
}


// Locked. The reader leaves on its state 2: its stop descriptor wakes whoever waits in
// a read of the socket (the reader, or a caller holding the role), the condition the
// reader waiting for the role.
void stop_reader(imc_sess_t *s)
{
    if (s->ses_reader_state != 1)
        return;
    s->ses_reader_state = 2;
    if (s->ses_reader_stop_fd >= 0) {
        const zt_uint64_t one = 1;
        (void)!write(s->ses_reader_stop_fd, &one, sizeof one);
    }
    pthread_cond_broadcast(&s->ses_reader_cond);
}

// Locked: the role handed to the reader thread, woken where it waits for it.
void give_to_reader(imc_sess_t *s)
{
    s->ses_read_role = IMC_READ_READER;
    if (s->ses_reader_parked && s->ses_reader_wake_fd >= 0) {
        s->ses_reader_parked = 0;
        const zt_uint64_t one = 1;
        (void)!write(s->ses_reader_wake_fd, &one, sizeof one);
    }
}

// The writer's stop: the session marked, the reader stopped.
void cancel_reader_to_signal_recv_queues(imc_sess_t *s, int result, cu_error_t *err)
{
    ImcNoCancel no_cancel;
    pthread_mutex_lock(&s->ses_mutex);
    mark_stopped(s, result, err);
    stop_reader(s);
    pthread_mutex_unlock(&s->ses_mutex);
}

// Locked: the session marked, the writer cancelled, everybody woken.
void stop_after_read(imc_sess_t *s, int result, cu_error_t *err)
{
    mark_stopped(s, result, err);
    if (s->ses_flags != 0) {
        stop_writer(s);
        propagate_reggrp_flags(s);
        imc_wake_stopped_session(s);
    }
}

// The reader's stop: the session marked, the writer cancelled, everybody woken.
void cancel_writer_and_signal_recv_queues(imc_sess_t *s, int result, cu_error_t *err)
{
    ImcNoCancel no_cancel;
    pthread_mutex_lock(&s->ses_mutex);
    stop_after_read(s, result, err);
    pthread_mutex_unlock(&s->ses_mutex);
}

void session_disassociate(imc_sess_t *s, bool reader)
{
    ImcNoCancel no_cancel;
    pthread_mutex_lock(&s->ses_mutex);
    (reader ? s->ses_reader_state : s->ses_writer_state) = 3;
    pthread_cond_broadcast(&s->ses_thread_cond);
    if (reader && s->ses_dispatching_thread_cnt == 0 && s->ses_waiting_thread_cnt == 0 &&
        (s->ses_flags & IMC_SES_ENDED))
        imc_unlink_destroy_sess_active_cmdgrps(s);
    int fd = -1;
    if (--s->ses_comm_refcnt == 0) {
        fd = s->ses_socket;
        s->ses_socket = -1;
    }
    const bool last = --s->ses_refcnt == 0;
    if (last)
        imc_unlink_destroy_sess_reggrps(s);
    pthread_mutex_unlock(&s->ses_mutex);
    imc_close_commpath_fd(fd);
    if (last)
        imc_destroy_sess(s);
}

// ---- Writer ---------------------------------------------------------------------------------

// Writes the entries whole: 0, kLost, or 1 with the error set.
int write_all(int fd, iovec *iov, int n)
{
    size_t left = 0;
    for (int i = 0; i < n; ++i)
        left += iov[i].iov_len;
    while (left > 0) {
        pthread_testcancel();
        const ssize_t w = writev(fd, iov, n);
        trace_io(IMC_TR_WRITEV, fd, w);
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && connection_lost(errno))
            return kLost;
        if (w <= 0 || size_t(w) > left)
            return IMC_INTERNAL_ERROR();
        left -= size_t(w);
        for (size_t done = size_t(w); done > 0;) {
            const size_t step = done < iov->iov_len ? done : iov->iov_len;
            iov->iov_base = static_cast<char *>(iov->iov_base) + step;
            iov->iov_len -= step;
            done -= step;
            if (iov->iov_len == 0) {
                ++iov;
                --n;
            }
        }
        while (n > 0 && iov->iov_len == 0) {
            ++iov;
            --n;
        }
    }
    return 0;
}

// The message's header size from its header, checked against its count: 0 when the
// message cannot be sent.
zt_uint32_t header_size(const imc_pmsg_cmdgrp_t *m)
{
    if (m->pmg_hdr == nullptr || imc_list_empty(&m->pmg_cmds))
        return 0;
    zt_uint32_t hsize, count;
    memcpy(&hsize, m->pmg_hdr + 20, 4);
    memcpy(&count, m->pmg_hdr + 24, 4);
    if (count == 0 || zt_uint64_t(hsize) < 28 + 4 * zt_uint64_t(count))
        return 0;
    return hsize;
}

// Sends what is left of the message (the sender may have written its start, pmg_sent).
int send_message(int fd, imc_pmsg_cmdgrp_t *m)
{
    const zt_uint32_t hsize = header_size(m);
    if (hsize == 0)
        return IMC_INTERNAL_ERROR();
    if (m->pmg_sent == 0)
        trace_sent(fd, m, hsize);
    std::vector<iovec> iov;
    iov.reserve(IMC_BATCH_BUFFERS_MAX);
    zt_uint64_t bytes = 0, skip = m->pmg_sent;
    auto add = [&](zt_uint8_t *p, size_t n) {
        if (skip >= n) {
            skip -= n;
            return 0;
        }
        p += skip;
        n -= size_t(skip);
        skip = 0;
        if (iov.size() == IMC_BATCH_BUFFERS_MAX || bytes + n > 0x7FFFFFFF) {
            if (int rc = write_all(fd, iov.data(), int(iov.size())))
                return rc;
            iov.clear();
            bytes = 0;
        }
        iov.push_back({p, n});
        bytes += n;
        return 0;
    };
    if (int rc = add(m->pmg_hdr, hsize))
        return rc;
    for (imc_link_t *c = m->pmg_cmds.link_fwd_p; c != &m->pmg_cmds; c = c->link_fwd_p) {
        zt_uint8_t *cmd = IMC_RECORD(c, imc_pmsg_cmd_t, pmc_link)->pmc_cmd;
        zt_int32_t len;
        memcpy(&len, cmd, 4);
        if (len < 0)
            return IMC_INTERNAL_ERROR();
        if (int rc = add(cmd, size_t(len)))
            return rc;
    }
    return iov.empty() ? 0 : write_all(fd, iov.data(), int(iov.size()));
}

void *writer_main(void *p)
{
    auto *arg = static_cast<ThreadArg *>(p);
    imc_sess_t *s = arg->sess;
    const int fd = arg->fd;
    free(arg);
    trace_thread(IMC_TR_WRITER_START, s);
    ImcCleanup leave([&] { session_disassociate(s, false); });
    int rc = 0;
    for (;;) {
        int cancel_state;
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
        pthread_mutex_lock(&s->ses_mutex);
        s->ses_writer_busy = 0;
        imc_link_t *l;
        while ((l = imc_list_take_first(&s->ses_send_queue)) == nullptr && s->ses_writer_state != 2)
            pthread_cond_wait(&s->ses_send_cond, &s->ses_mutex);
        if (l == nullptr) {
            // Stopped while idle: leaves with cancellation still off (a cancel is pending).
            pthread_mutex_unlock(&s->ses_mutex);
            break;
        }
        --s->ses_send_queue_cnt;
        s->ses_writer_busy = 1; // until it comes back for the next: nobody writes past it
        pthread_mutex_unlock(&s->ses_mutex);
        pthread_setcancelstate(cancel_state, nullptr);
        auto *m = IMC_RECORD(l, imc_pmsg_cmdgrp_t, pmg_send_link);
        ImcCleanup drop([&] { imc_free_pmsg_cmdgrp(m); });
        rc = send_message(fd, m);
        drop.disarm();
        imc_free_pmsg_cmdgrp(m);
        if (rc != 0)
            break;
    }
    leave.disarm();
    ImcNoCancel no_cancel; // the way out is not cut short by a cancel still pending
    cancel_reader_to_signal_recv_queues(s, rc, rc == 0 || rc == kLost ? nullptr : take_error());
    trace_thread(IMC_TR_WRITER_END, s);
    session_disassociate(s, false);
    return nullptr;
}

} // namespace

bool imc_send_at_once(imc_sess_t *s, imc_pmsg_cmdgrp_t *m)
{
    if (s->ses_writer_state != 1 || s->ses_writer_busy || s->ses_send_queue_cnt != 0 || s->ses_flags != 0 ||
        s->ses_socket < 0)
        return false;
    const zt_uint32_t hsize = header_size(m);
    if (hsize == 0)
        return false; // the writer's own checks fail it
    iovec iov[kAtOncePieces];
    int n = 0;
    size_t total = hsize;
    iov[n++] = {m->pmg_hdr, hsize};
    for (imc_link_t *c = m->pmg_cmds.link_fwd_p; c != &m->pmg_cmds; c = c->link_fwd_p) {
        zt_uint8_t *cmd = IMC_RECORD(c, imc_pmsg_cmd_t, pmc_link)->pmc_cmd;
        zt_int32_t len;
        memcpy(&len, cmd, 4);
        if (len < 0 || n == kAtOncePieces || total + size_t(len) > kAtOnceBytes)
            return false;
        iov[n++] = {cmd, size_t(len)};
        total += size_t(len);
    }
    const int fd = s->ses_socket;
    ImcNoCancel no_cancel;
    msghdr h{};
    h.msg_iov = iov;
    h.msg_iovlen = size_t(n);
    ssize_t w;
    do
        w = sendmsg(fd, &h, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (w < 0 && errno == EINTR);
    if (w <= 0)
        return false; // nothing went: the writer sends it, and meets what failed here
    trace_sent(fd, m, hsize);
    trace_io(IMC_TR_WRITEV, fd, w);
    m->pmg_sent = zt_uint64_t(w);
    return size_t(w) == total;
}

namespace {

// ---- Reader -----------------------------------------------------------------------------------

struct RecvState {
    bool convert = false;
    zt_uint32_t total = 0;
    std::vector<zt_uint32_t> offsets; // of the current group; empty: none
    zt_uint32_t handed = 0;           // responses handed on
    zt_uint32_t done = 0;             // responses read and checked
    zt_uint32_t batch_end = 0;        // responses of the batch in flight end here
    std::vector<imc_pmsg_rsp_link_t *> links; // of the batch in flight, by index - done_base
    std::vector<iovec> iov;                    // the batch's scatter entries
    size_t cursor = 0;                         // next entry to fill
    zt_uint32_t batch_start = 0;
    imc_wait_stats_t waits{IMC_WAIT_STATS_START_NS}; // the reader's own, for its socket
    int stop_fd = -1;                                // the reader's stop descriptor
    int wake_fd = -1; // while a caller holds the role: its wake-up descriptor
    // The holder's cancel state for a wait between messages (a caller's may be enabled);
    // everywhere else the reading runs with cancellation off, so that no byte is taken
    // from the socket without being kept.
    int cancel_state = PTHREAD_CANCEL_DISABLE;
    // What a header's read brought beyond the header (the responses behind it, the next
    // group's start), taken before the socket is read again: a group of small responses
    // costs one read.
    std::vector<zt_uint8_t> ahead;
    size_t ahead_at = 0, ahead_end = 0;

    bool has_ahead() const { return ahead_at != ahead_end; }

    zt_uint32_t size_of(zt_uint32_t i) const
    {
        return (i + 1 < offsets.size() ? offsets[i + 1] : total) - offsets[i];
    }
    void drop_batch()
    {
        for (size_t i = 0; i < links.size(); ++i)
            if (links[i] != nullptr && batch_start + i >= handed)
                imc_free_pmsg_rsp(links[i]);
        links.clear();
        iov.clear();
        cursor = 0;
    }
    void release()
    {
        drop_batch();
        offsets.clear();
        handed = done = batch_end = batch_start = 0;
    }
};

// Waits for input on the socket, in poll: a thread asleep in a read of a Unix stream is
// also woken whenever the peer takes what this process wrote. 0, kStopped, kWoken, or 1
// with the error set. `kept`: whatever was read so far is kept in the state, so that the
// holder may be cancelled here when its cancel state allows, and a reading caller may
// leave to look at its group's queue (its wake-up descriptor, drained here).
int wait_input(int fd, const RecvState *st, bool kept)
{
    const bool cancellable = kept && st->cancel_state == PTHREAD_CANCEL_ENABLE;
    if (cancellable)
        pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, nullptr);
    const int wake_fd = kept ? st->wake_fd : -1;
    const int r = cu_spin::await_input_or_stop(fd, st->stop_fd, wake_fd);
    if (cancellable)
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    if (r == 2) {
        zt_uint64_t n;
        (void)!read(wake_fd, &n, sizeof n);
        return kWoken;
    }
    return r == 1 ? 0 : r == 0 ? kStopped : IMC_INTERNAL_ERROR();
}

constexpr size_t kAheadBytes = 4096;

// Bytes for the n entries: first what was read ahead, else from the socket, through the
// read-ahead buffer when `header` (what follows a header mostly came with it), else
// straight into the entries. The count taken, 0 at the end, or -1 (errno). Never blocks.
ssize_t take(int fd, RecvState *st, iovec *iov, size_t n, bool header)
{
    if (!st->has_ahead() && header) {
        if (st->ahead.size() < kAheadBytes)
            st->ahead.resize(kAheadBytes);
        const ssize_t r = recv(fd, st->ahead.data(), kAheadBytes, MSG_DONTWAIT);
        if (r <= 0)
            return r;
        st->ahead_at = 0;
        st->ahead_end = size_t(r);
    }
    if (st->has_ahead()) {
        size_t got = 0;
        for (size_t i = 0; i < n && st->has_ahead(); ++i) {
            const size_t left = st->ahead_end - st->ahead_at, k = iov[i].iov_len < left ? iov[i].iov_len : left;
            memcpy(iov[i].iov_base, st->ahead.data() + st->ahead_at, k);
            st->ahead_at += k;
            got += k;
            if (k < iov[i].iov_len)
                break;
        }
        return ssize_t(got);
    }
    msghdr h{};
    h.msg_iov = iov;
    h.msg_iovlen = n;
    return recvmsg(fd, &h, MSG_DONTWAIT);
}

// Reads into the entries from *cursor until entry `until` is complete, or with `one` as
// soon as any entry is: 0, kLost, kStopped, or 1 with the error set. A read never
// blocks: the waits are wait_input's. `header`: a group's header (take).
int read_into(int fd, RecvState *st, std::vector<iovec> &iov, size_t *cursor, size_t until, bool one, bool kept,
              bool header = false)
{
    while (*cursor <= until && *cursor < iov.size()) {
        const size_t n = iov.size() - *cursor < IMC_BATCH_BUFFERS_MAX ? iov.size() - *cursor : IMC_BATCH_BUFFERS_MAX;
        const ssize_t r = take(fd, st, &iov[*cursor], n, header);
        trace_io(IMC_TR_READV, fd, r);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (int rc = wait_input(fd, st, kept))
                return rc;
            continue;
        }
        if (r == 0 || (r < 0 && connection_lost(errno)))
            return kLost;
        if (r < 0)
            return IMC_INTERNAL_ERROR();
        const size_t before = *cursor;
        for (size_t left = size_t(r); left > 0;) {
            if (*cursor >= iov.size())
                return IMC_INTERNAL_ERROR();
            iovec &e = iov[*cursor];
            const size_t step = left < e.iov_len ? left : e.iov_len;
            e.iov_base = static_cast<char *>(e.iov_base) + step;
            e.iov_len -= step;
            left -= step;
            if (e.iov_len == 0)
                ++*cursor;
        }
        while (*cursor < iov.size() && iov[*cursor].iov_len == 0)
            ++*cursor;
        if (one && *cursor > before)
            return 0;
    }
    return 0;
}

// Exactly n bytes into a buffer that grows as they arrive.
int read_growing(int fd, RecvState *st, std::vector<zt_uint8_t> &buf, size_t n)
{
    buf.clear();
    while (buf.size() < n) {
        const size_t have = buf.size();
        size_t step = have < 65536 ? 65536 : have;
        if (step > n - have)
            step = n - have;
        buf.resize(have + step);
        std::vector<iovec> one{{buf.data() + have, step}};
        size_t c = 0;
        if (int rc = read_into(fd, st, one, &c, 0, false, false))
            return rc;
    }
    return 0;
}

zt_uint32_t u32(const zt_uint8_t *p)
{
    zt_uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

int read_group_header(int fd, RecvState *st)
{
    zt_uint8_t h[32];
    std::vector<iovec> iov{{h, 8}, {h + 8, 24}};
    size_t c = 0;
    if (int rc = read_into(fd, st, iov, &c, 0, false, false, true))
        return rc;
    int required = 0;
    if (zt_pmsg_cnv_required_1(h, &required) != 0)
        return IMC_INTERNAL_ERROR();
    st->convert = required != 0;
    st->total = u32(h);
    if (st->total < 32 || st->total > IMC_RSP_GROUP_MAX)
        return IMC_INTERNAL_ERROR();
    if (int rc = read_into(fd, st, iov, &c, 1, false, false, true))
        return rc;
    if (st->convert && zt_pmsg_convert_dizcp_hdr_1(h, 1) != 0)
        return IMC_INTERNAL_ERROR();
    if (imc_tr_protocol_on(imc_tr_level(IMC_TR_PROTOCOL)))
        imc_tr_data(IMC_TR_RECV_HEADER, {imc_tr_value(fd), imc_tr_value(h), imc_tr_bytes(h, 32)});
    zt_uint16_t kind;
    memcpy(&kind, h + 12, 2);
    const zt_uint32_t hsize = u32(h + 20), count = u32(h + 24);
    if (hsize < 32 || hsize > st->total || (h[4] != 16 && h[4] != 17) || h[6] != 1 || u32(h + 8) != kRspMagic ||
        kind != kRspKind || count == 0)
        return IMC_INTERNAL_ERROR();
    std::vector<zt_uint32_t> offs{u32(h + 28)};
    if (hsize == 32) {
        if (count != 1)
            return IMC_INTERNAL_ERROR();
    } else {
        if (28 + 4 * zt_uint64_t(count) > hsize)
            return IMC_INTERNAL_ERROR();
        std::vector<zt_uint8_t> rest;
        if (int rc = read_growing(fd, st, rest, hsize - 32))
            return rc;
        if (st->convert)
            zt_pmsg_convert_dizcp_offsets_1(rest.data(), int(count - 1));
        offs.resize(count);
        for (zt_uint32_t i = 1; i < count; ++i)
            offs[i] = u32(rest.data() + 4 * (i - 1));
    }
    // Offsets rise strictly from the header's end, the last below the total.
    if (offs[0] != hsize)
        return IMC_INTERNAL_ERROR();
    for (zt_uint32_t i = 1; i < count; ++i)
        if (offs[i] <= offs[i - 1])
            return IMC_INTERNAL_ERROR();
    if (offs[count - 1] >= st->total)
        return IMC_INTERNAL_ERROR();
    st->offsets = std::move(offs);
    st->handed = st->done = st->batch_end = st->batch_start = 0;
    return 0;
}

int prepare_batch(RecvState *st)
{
    st->drop_batch();
    st->batch_start = st->done;
    zt_uint64_t bytes = 0;
    zt_uint32_t i = st->done;
    for (; i < st->offsets.size() && i - st->done < IMC_BATCH_BUFFERS_MAX; ++i) {
        const zt_uint32_t n = st->size_of(i);
        if (i > st->done && bytes + n > IMC_BATCH_BYTES_MAX)
            break;
        auto *l = static_cast<imc_pmsg_rsp_link_t *>(calloc(1, sizeof(imc_pmsg_rsp_link_t)));
        auto *buf = static_cast<zt_uint8_t *>(aligned_alloc(8, (size_t(n) + 7) & ~size_t(7)));
        if (l == nullptr || buf == nullptr) {
            free(l);
            free(buf);
            return IMC_SET_ERROR(25);
        }
        l->prl_flags = IMC_PRL_ALLOCATED;
        l->prl_msg = buf;
        st->links.push_back(l);
        st->iov.push_back({buf, n});
        bytes += n;
    }
    st->batch_end = i;
    return 0;
}

int check_response(int fd, RecvState *st, imc_pmsg_rsp_link_t *l, zt_uint32_t size)
{
    zt_uint8_t *r = l->prl_msg;
    if (size < 56)
        return IMC_INTERNAL_ERROR();
    const tr_detail_level_t raw = imc_tr_level(IMC_TR_RAWPROTOCOL);
    if (imc_tr_protocol_on(raw)) {
        zt_uint32_t code = u32(r + 4);
        if (st->convert)
            code = __builtin_bswap32(code);
        const bool all = raw == 8 && !carries_secrets(code);
        imc_tr_data(all ? IMC_TR_RAW_RESPONSE_ALL : IMC_TR_RAW_RESPONSE,
                    {imc_tr_value(fd), imc_tr_value(r), imc_tr_bytes(r, all ? size : 56)});
    }
    // The converter reads as far as the length word says: it must be the buffer's size
    // before anything is converted.
    if ((st->convert ? __builtin_bswap32(u32(r)) : u32(r)) != size)
        return IMC_INTERNAL_ERROR();
    if (st->convert && zt_pmsg_convert_dizcp_response_1(r) != 0)
        return IMC_INTERNAL_ERROR();
    const tr_detail_level_t proto = imc_tr_level(IMC_TR_PROTOCOL);
    if (imc_tr_protocol_on(proto)) {
        const bool all = proto == 8 && !carries_secrets(u32(r + 4));
        imc_tr_data(all ? IMC_TR_RECV_RESPONSE_ALL : IMC_TR_RECV_RESPONSE,
                    {imc_tr_value(fd), imc_tr_value(r), imc_tr_bytes(r, all ? size : 56)});
    }
    const zt_uint32_t code = u32(r + 4);
    if (code & 0x20000000) {
        l->prl_flags |= IMC_PRL_EVENT;
        imc_prl_set_id(l, u32(r + 16));
        if (size >= 60 && (u32(r + 56) & 0x200))
            l->prl_flags |= IMC_PRL_QUERY_EVENT;
    } else {
        imc_prl_set_id(l, u32(r + 8));
    }
    return 0;
}

// A response read and checked and not yet handed on, or null.
imc_pmsg_rsp_link_t *next_ready(RecvState *st)
{
    if (st->handed == st->done)
        return nullptr;
    imc_pmsg_rsp_link_t *l = st->links[st->handed - st->batch_start];
    st->links[st->handed - st->batch_start] = nullptr;
    ++st->handed;
    return l;
}

// The next response: *out set, or a result (kLost, an error).
int next_response(int fd, RecvState *st, imc_pmsg_rsp_link_t **out)
{
    for (;;) {
        if ((*out = next_ready(st)) != nullptr)
            return 0;
        if (!st->offsets.empty() && st->handed == st->offsets.size())
            st->release();
        // About to read: an answer that comes soon is read without sleeping first.
        const timespec began = imc_now();
        if (!st->has_ahead() && !imc_poll_readable(fd, &st->waits))
            if (int rc = wait_input(fd, st, true))
                return rc;
        if (st->offsets.empty())
            if (int rc = read_group_header(fd, st))
                return rc;
        if (st->done == st->batch_end)
            if (int rc = prepare_batch(st))
                return rc;
        const size_t before = st->cursor;
        if (int rc = read_into(fd, st, st->iov, &st->cursor, before, true, true))
            return rc;
        imc_wait_noted(&st->waits, began);
        for (size_t i = before; i < st->cursor; ++i) {
            imc_pmsg_rsp_link_t *l = st->links[i];
            if (int rc = check_response(fd, st, l, st->size_of(st->batch_start + zt_uint32_t(i))))
                return rc;
            ++st->done;
        }
    }
}

} // namespace

void imc_signal_cmdgrp_recv_queues(imc_sess_t *s)
{
    int found = 0;
    for (zt_uint32_t id = 0; id <= IMC_ID_HEAP_MAX && found < s->ses_cmdgrp_cnt; ++id) {
        void *e = nullptr;
        if (ih_get_elem(&s->ses_cmdgrp_table, id, &e) != 1)
            continue;
        ++found;
        auto *g = static_cast<imc_cmdgrp_t *>(e);
        pthread_mutex_lock(&g->cgp_mutex);
        g->cgp_ses_flags = s->ses_flags;
        imc_sess_dup_error(&s->ses_error, &g->cgp_ses_error);
        imc_pmsg_rsp_link_t *n = &g->cgp_rsp_link;
        bool gone = false;
        if (g->cgp_state & IMC_CGP_ACTIVE) {
            const bool waited = g->cgp_state & IMC_CGP_WAITED, released = g->cgp_state & IMC_CGP_RELEASED;
            if (waited && released) {
                ImcNoCancel no_cancel;
                imc_handle_cmdgrp_pmsg_rsp(s, g, nullptr, false, false);
                gone = g->cgp_refcnt == 0;
            } else if (!imc_on_list(&n->prl_prime_link)) {
                imc_list_append(&s->ses_recv_queue, &n->prl_prime_link);
                imc_sess_recv_added(s);
                ++g->cgp_ses_recv_queue_cnt;
                if (!waited) {
                    ++s->ses_recv_queue_only_cnt;
                } else if (!imc_on_list(&n->prl_secnd_link)) {
                    imc_list_append(&g->cgp_recv_queue, &n->prl_secnd_link);
                    imc_cmdgrp_recv_added(g);
                }
            }
        }
        pthread_mutex_unlock(&g->cgp_mutex);
        if (gone)
            imc_destroy_cmdgrp(g);
    }
}

void imc_wake_stopped_session(imc_sess_t *s)
{
    imc_signal_cmdgrp_recv_queues(s);
    imc_sess_recv_wake_all(s);
    // With no dispatcher to hand them on, the descriptor tells the caller that a stopped
    // group or the stop itself waits for its dispatch.
    if (s->ses_dispatching_thread_cnt == 0 &&
        (s->ses_recv_queue_only_cnt > 0 || (s->ses_cmdgrp_active_cnt == 0 && s->ses_events_active_cnt == 0)))
        imc_sess_pipe_set(s, true);
}

// ---- Classification ---------------------------------------------------------------------------

namespace {

// 0 handled here, 1 for dispatch only, 2 for the group's waiter too; -1 an error (set).
int queue_type_for_rsp(imc_sess_t *s, imc_pmsg_rsp_link_t *l, imc_cmdgrp_t **grp)
{
    void *e = nullptr;
    auto *g = ih_get_elem(&s->ses_cmdgrp_table, l->prl_group_id, &e) == 1 ? static_cast<imc_cmdgrp_t *>(e) : nullptr;
    if (g == nullptr || !(g->cgp_state & IMC_CGP_ACTIVE)) {
        imc_free_pmsg_rsp(l);
        IMC_INTERNAL_ERROR();
        return -1;
    }
    pthread_mutex_lock(&g->cgp_mutex);
    const zt_uint8_t *r = l->prl_msg;
    if (u32(r + 4) & IMC_CODE_QUERY_EVENT) {
        void *ce = nullptr;
        if (ih_get_elem(&g->cgp_cmd_table, l->prl_member_id, &ce) != 1) {
            pthread_mutex_unlock(&g->cgp_mutex);
            imc_free_pmsg_rsp(l);
            IMC_INTERNAL_ERROR();
            return -1;
        }
        auto *c = static_cast<imc_cmd_t *>(ce);
        if (u32(r) < 60) {
            pthread_mutex_unlock(&g->cgp_mutex);
            imc_free_pmsg_rsp(l);
            IMC_INTERNAL_ERROR();
            return -1;
        }
        c->cmd_qevent_total += u32(r + 56);
        if (!(u32(r + 12) & IMC_RSP_LAST)) {
            pthread_mutex_unlock(&g->cgp_mutex);
            imc_free_pmsg_rsp(l);
            return 0;
        }
        memcpy(l->prl_msg + 56, &c->cmd_qevent_total, 4);
    }
    if ((g->cgp_state & (IMC_CGP_WAITED | IMC_CGP_RELEASED)) == (IMC_CGP_WAITED | IMC_CGP_RELEASED)) {
        {
            ImcNoCancel no_cancel;
            imc_handle_cmdgrp_pmsg_rsp(s, g, l, false, false);
        }
        const bool gone = g->cgp_refcnt == 0;
        pthread_mutex_unlock(&g->cgp_mutex);
        if (gone)
            imc_destroy_cmdgrp(g);
        return 0;
    }
    *grp = g; // still locked
    return (g->cgp_state & IMC_CGP_WAITED) ? 2 : 1;
}

int queue_type_for_event(imc_sess_t *s, imc_pmsg_rsp_link_t *l)
{
    void *e = nullptr;
    auto *rg = ih_get_elem(&s->ses_reggrp_table, l->prl_group_id, &e) == 1 ? static_cast<imc_reggrp_t *>(e) : nullptr;
    if (rg == nullptr) {
        imc_free_pmsg_rsp(l);
        IMC_INTERNAL_ERROR();
        return -1;
    }
    pthread_mutex_lock(&rg->rgp_mutex);
    void *re = nullptr;
    auto *reg = ih_get_elem(&rg->rgp_reg_table, l->prl_member_id, &re) == 1 ? static_cast<imc_reg_t *>(re) : nullptr;
    bool ok = reg != nullptr && !(reg->reg_flags2 & IMC_REG_UNREGISTERED);
    if (ok && (l->prl_flags & IMC_PRL_QUERY_EVENT)) {
        ok = (reg->reg_flags & IMC_REG_QEVENT_ACTIVE) && !(reg->reg_flags & IMC_REG_QEVENT_RSP_SEEN);
        if (ok)
            ++reg->reg_qevent_rcvd_cnt;
    }
    pthread_mutex_unlock(&rg->rgp_mutex);
    if (!ok) {
        imc_free_pmsg_rsp(l);
        IMC_INTERNAL_ERROR();
        return -1;
    }
    imc_list_append(&reg->reg_ses_recv_events, &l->prl_secnd_link);
    ++reg->reg_ses_recv_queue_event_cnt;
    return 1;
}

} // namespace

// Session locked: the response classified and queued (or handled). 0, or an error
// number made current (the response freed).
int imc_reader_queue_pmsg(imc_sess_t *s, imc_pmsg_rsp_link_t *l)
{
    ImcNoCancel no_cancel;
    // What the caller has not been handed yet is bounded: a daemon that sends on and on
    // (responses never last, events nobody dispatches) ends the session, not the process.
    if (!imc_unread_take(s, l)) {
        imc_free_pmsg_rsp(l);
        return IMC_SET_ERROR(25);
    }
    imc_cmdgrp_t *g = nullptr;
    const bool event = l->prl_flags & IMC_PRL_EVENT;
    const int type = event ? queue_type_for_event(s, l) : queue_type_for_rsp(s, l, &g);
    if (type < 0) {
        cu_error_t *e = take_error();
        const int rc = e != nullptr && e->cu_error_id != 0 ? int(e->cu_error_id) : 1;
        cu_rel_error_1(e);
        return rc;
    }
    if (type == 0)
        return 0;
    imc_list_append(&s->ses_recv_queue, &l->prl_prime_link);
    imc_sess_recv_added(s);
    if (event)
        ++s->ses_events_active_cnt;
    else
        ++g->cgp_ses_recv_queue_cnt;
    if (type == 1 && s->ses_recv_queue_only_cnt++ == 0 && s->ses_dispatching_thread_cnt == 0)
        imc_sess_pipe_set(s, true);
    if (type == 2) {
        imc_list_append(&g->cgp_recv_queue, &l->prl_secnd_link);
        imc_cmdgrp_recv_added(g);
    }
    if (g != nullptr)
        pthread_mutex_unlock(&g->cgp_mutex);
    return 0;
}

namespace {

// Locked: whether the reader thread is to read rather than a caller: what nobody waits
// for may come (events, groups sent without waiting), callers are blocked for theirs,
// responses read are not queued yet, or the session stops.
bool reader_needed(const imc_sess_t *s)
{
    const auto *st = static_cast<const RecvState *>(s->ses_read_state);
    return s->ses_reggrp_cnt > 0 || s->ses_cmdgrp_active_cnt > s->ses_waiting_thread_cnt ||
           s->ses_read_followers > 0 || s->ses_flags != 0 || s->ses_reader_state != 1 ||
           (st != nullptr && (st->handed != st->done || st->has_ahead()));
}

// Locked: the role left by its holder, to the reader thread when it is needed, else free.
void leave_role(imc_sess_t *s)
{
    if (reader_needed(s)) {
        if (s->ses_read_role != IMC_READ_READER)
            give_to_reader(s);
        return;
    }
    s->ses_read_role = IMC_READ_FREE;
    s->ses_read_freed_at = imc_now();
}

timespec ns_later(timespec t, long ns)
{
    t.tv_nsec += ns;
    t.tv_sec += t.tv_nsec / 1000000000L;
    t.tv_nsec %= 1000000000L;
    return t;
}

bool not_before(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// Locked: the reader thread waits until it holds the role (0), or is to stop (kStopped).
// A free role it takes at once when it is needed, else once it stayed free a while. It
// waits in poll for its wake-up and stop descriptors, not on a condition: a timed
// condition wait that times out is one helgrind takes for a signal without the lock.
int await_role(imc_sess_t *s)
{
    for (;;) {
        if (s->ses_reader_state != 1)
            return kStopped;
        if (s->ses_read_role == IMC_READ_READER)
            return 0;
        const timespec now = imc_now();
        timespec until = ns_later(now, kReaderBackNs);
        if (s->ses_read_role == IMC_READ_FREE) {
            until = ns_later(s->ses_read_freed_at, kReaderBackNs);
            if (reader_needed(s) || not_before(now, until)) {
                s->ses_read_role = IMC_READ_READER;
                return 0;
            }
        }
        long ns = (until.tv_sec - now.tv_sec) * 1000000000L + (until.tv_nsec - now.tv_nsec);
        if (ns < 1000000)
            ns = 1000000;
        const timespec rel{ns / 1000000000L, ns % 1000000000L};
        pollfd p[2] = {{s->ses_reader_wake_fd, POLLIN, 0}, {s->ses_reader_stop_fd, POLLIN, 0}};
        s->ses_reader_parked = 1;
        pthread_mutex_unlock(&s->ses_mutex);
        if (ppoll(p, 2, &rel, nullptr) > 0 && p[0].revents != 0) {
            zt_uint64_t n;
            (void)!read(p[0].fd, &n, sizeof n);
        }
        pthread_mutex_lock(&s->ses_mutex);
        s->ses_reader_parked = 0;
    }
}

// Unlocked on entry, locked on return: the next response read (waited for) and what
// the read brought queued under one hold of the lock, a few at a time so that a
// dispatcher is not kept from it long. 0, kLost, kStopped, or an error (set).
int read_step(imc_sess_t *s, RecvState *st, int fd, bool *stopping)
{
    imc_pmsg_rsp_link_t *l = nullptr;
    int rc = next_response(fd, st, &l);
    pthread_mutex_lock(&s->ses_mutex);
    if (rc != 0)
        return rc;
    for (int n = 0; l != nullptr; l = ++n < kQueuedPerHold ? next_ready(st) : nullptr) {
        if (s->ses_flags != 0) {
            imc_free_pmsg_rsp(l);
            *stopping = true;
            break;
        }
        if ((rc = imc_reader_queue_pmsg(s, l)) != 0)
            break;
    }
    return rc;
}

} // namespace

int imc_reader_run(imc_sess_t *s, int fd, cu_error_t **err)
{
    RecvState st;
    ImcCleanup release([&] { st.release(); });
    int rc;
    for (bool stopping = false; !stopping;) {
        rc = read_step(s, &st, fd, &stopping);
        pthread_mutex_unlock(&s->ses_mutex);
        if (rc != 0)
            break;
    }
    release.disarm();
    st.release();
    if (err != nullptr)
        *err = rc != 0 && rc != kLost ? take_error() : nullptr;
    return rc;
}

namespace {
// The session whose socket this thread reads as a caller just now (in read_step).
thread_local const imc_sess_t *reading_for = nullptr;
} // namespace

bool imc_read_for_answer(imc_sess_t *s, imc_cmdgrp_t *g, bool *leading)
{
    auto *st = static_cast<RecvState *>(s->ses_read_state);
    if (!*leading) {
        if (st == nullptr || s->ses_read_role != IMC_READ_FREE || reader_needed(s))
            return false;
        s->ses_read_role = IMC_READ_CALLER;
        s->ses_read_leader_grp = g;
        *leading = true;
    } else if (st == nullptr || s->ses_flags != 0 || s->ses_reader_state != 1) {
        imc_reading_done(s, leading);
        return false;
    }
    const int fd = s->ses_socket;
    int cancel_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancel_state);
    st->cancel_state = cancel_state;
    pthread_mutex_unlock(&s->ses_mutex);
    // Cancelled in its wait between messages: the role is passed on, the lock held again
    // as the caller's own clean-up expects after a cancelled wait.
    st->wake_fd = s->ses_leader_wake_fd;
    ImcCleanup cancelled([&] {
        pthread_mutex_lock(&s->ses_mutex);
        st->cancel_state = PTHREAD_CANCEL_DISABLE;
        st->wake_fd = -1;
        reading_for = nullptr;
        imc_reading_done(s, leading);
    });
    bool stopping = false;
    reading_for = s;
    int rc = read_step(s, st, fd, &stopping);
    reading_for = nullptr;
    cancelled.disarm();
    st->cancel_state = PTHREAD_CANCEL_DISABLE;
    st->wake_fd = -1;
    if (rc == kWoken)
        rc = 0; // nothing read: the caller looks at its queue again
    if (rc != 0 && rc != kStopped) {
        // As the reader would: the session marked, the writer and the reader stopped,
        // everybody woken.
        stop_after_read(s, rc, rc == kLost ? nullptr : take_error());
        stop_reader(s);
    }
    if (rc != 0 || stopping)
        imc_reading_done(s, leading);
    pthread_setcancelstate(cancel_state, nullptr);
    return true;
}

void imc_reading_done(imc_sess_t *s, bool *leading)
{
    if (!*leading)
        return;
    *leading = false;
    s->ses_read_leader_grp = nullptr;
    leave_role(s);
    if (s->ses_reader_state != 1)
        pthread_cond_broadcast(&s->ses_reader_cond); // a stopping reader waits for the role
}

void imc_reading_waiter_wanted(imc_sess_t *s, const imc_cmdgrp_t *g)
{
    if (s->ses_read_leader_grp != g || reading_for == s || s->ses_leader_wake_fd < 0)
        return;
    const zt_uint64_t one = 1;
    (void)!write(s->ses_leader_wake_fd, &one, sizeof one);
}

void imc_reader_wanted(imc_sess_t *s)
{
    if (s->ses_read_role == IMC_READ_FREE && s->ses_reader_state == 1)
        give_to_reader(s);
}

namespace {

// The reader thread: reads while it holds the role, leaving it whenever it is not needed.
int reader_loop(imc_sess_t *s, RecvState *st, int fd)
{
    for (;;) {
        pthread_mutex_lock(&s->ses_mutex);
        int rc = await_role(s);
        pthread_mutex_unlock(&s->ses_mutex);
        if (rc != 0)
            return rc;
        bool stopping = false;
        rc = read_step(s, st, fd, &stopping);
        if (rc == 0 && !stopping && !reader_needed(s))
            leave_role(s);
        pthread_mutex_unlock(&s->ses_mutex);
        if (rc != 0 || stopping)
            return rc;
    }
}

void *reader_main(void *p)
{
    auto *arg = static_cast<ThreadArg *>(p);
    imc_sess_t *s = arg->sess;
    const int fd = arg->fd;
    free(arg);
    // Never cancelled: it leaves on its state (stop_reader), so that its waits are the
    // same in every build.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    trace_thread(IMC_TR_READER_START, s);
    RecvState st;
    pthread_mutex_lock(&s->ses_mutex);
    st.stop_fd = s->ses_reader_stop_fd;
    s->ses_read_state = &st;
    pthread_mutex_unlock(&s->ses_mutex);
    int rc = reader_loop(s, &st, fd);
    cu_error_t *err = rc != 0 && rc != kLost && rc != kStopped ? take_error() : nullptr;
    if (rc == kStopped)
        rc = 0;
    // No caller reads with the state once it is gone: one reading now finishes first.
    pthread_mutex_lock(&s->ses_mutex);
    s->ses_read_state = nullptr;
    if (s->ses_read_role == IMC_READ_READER)
        s->ses_read_role = IMC_READ_FREE;
    while (s->ses_read_role == IMC_READ_CALLER)
        pthread_cond_wait(&s->ses_reader_cond, &s->ses_mutex);
    pthread_mutex_unlock(&s->ses_mutex);
    st.release();
    cancel_writer_and_signal_recv_queues(s, rc, err);
    trace_thread(IMC_TR_READER_END, s);
    session_disassociate(s, true);
    return nullptr;
}

int start_thread(imc_sess_t *s, pthread_attr_t *attr, void *(*fn)(void *), pthread_t *id)
{
    auto *arg = static_cast<ThreadArg *>(malloc(sizeof(ThreadArg)));
    if (arg == nullptr)
        return IMC_SET_ERROR(18);
    arg->sess = s;
    arg->fd = s->ses_socket;
    ++s->ses_refcnt;
    ++s->ses_comm_refcnt;
    trace_thread(IMC_TR_THREAD_CREATE, s);
    const int rc = pthread_create(id, attr, fn, arg);
    if (rc != 0) {
        --s->ses_refcnt;
        --s->ses_comm_refcnt;
        free(arg);
        return rc == EAGAIN ? IMC_SET_ERROR(19) : IMC_INTERNAL_ERROR();
    }
    trace_thread(IMC_TR_THREAD_CREATED, s);
    return 0;
}

} // namespace

int imc_session_create_rdwr_threads(imc_sess_t *s)
{
    pthread_attr_t attr;
    if (int rc = pthread_attr_init(&attr))
        return rc == ENOMEM ? IMC_SET_ERROR(18) : IMC_INTERNAL_ERROR();
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE) != 0 ||
        pthread_attr_setstacksize(&attr, kStackSize) != 0) {
        pthread_attr_destroy(&attr);
        return IMC_INTERNAL_ERROR();
    }
    if ((s->ses_reader_stop_fd < 0 && (s->ses_reader_stop_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) ||
        (s->ses_reader_wake_fd < 0 && (s->ses_reader_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0) ||
        (s->ses_leader_wake_fd < 0 && (s->ses_leader_wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) < 0)) {
        pthread_attr_destroy(&attr);
        return errno == ENOMEM ? IMC_SET_ERROR(18) : IMC_SET_ERROR(19);
    }
    sigset_t block, old;
    sigemptyset(&block);
    for (int sig = 1; sig <= 30; ++sig)
        if (sig != SIGILL && sig != SIGTRAP && sig != SIGABRT && sig != SIGBUS && sig != SIGFPE && sig != SIGSEGV)
            sigaddset(&block, sig);
    pthread_sigmask(SIG_BLOCK, &block, &old);
    int rc = start_thread(s, &attr, writer_main, &s->ses_writer_thread);
    if (rc == 0) {
        s->ses_writer_state = 1;
        rc = start_thread(s, &attr, reader_main, &s->ses_reader_thread);
        if (rc == 0)
            s->ses_reader_state = 1;
        else
            stop_writer(s);
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    pthread_attr_destroy(&attr);
    return rc;
}

void imc_session_cancel_rdwr_threads(imc_sess_t *s)
{
    if (imc_tr_on(imc_tr_level(IMC_TR_THREADCTRL)))
        imc_tr_data(IMC_TR_THREAD_CANCEL, {imc_tr_value(s->ses_sess_hndl)});
    stop_reader(s);
    stop_writer(s);
}

void imc_session_cancel_wait_rdwr_threads(imc_sess_t *s)
{
    imc_session_cancel_rdwr_threads(s);
    ImcNoCancel no_cancel;
    ++s->ses_refcnt;
    timespec deadline;
    auto next_deadline = [&] {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_nsec += 50 * 1000 * 1000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_nsec -= 1000000000;
            ++deadline.tv_sec;
        }
    };
    next_deadline();
    int timeouts = 0;
    while (s->ses_reader_state == 2 || s->ses_writer_state == 2) {
        if (pthread_cond_timedwait(&s->ses_thread_cond, &s->ses_mutex, &deadline) != ETIMEDOUT)
            continue;
        if (++timeouts == 4)
            break;
        if (s->ses_writer_state == 2)
            pthread_cancel(s->ses_writer_thread);
        next_deadline();
    }
    --s->ses_refcnt;
    if (s->ses_reader_state == 2 || s->ses_writer_state == 2)
        imc_shutdown_commpath(s);
}

int imc_session_identify_rdwr_threads(imc_sess_t *s, int min_state, pthread_t *ids, int *count)
{
    int n = 0;
    if (s->ses_reader_state >= min_state)
        ids[n++] = s->ses_reader_thread;
    if (s->ses_writer_state >= min_state)
        ids[n++] = s->ses_writer_thread;
    *count = n;
    return n;
}

void imc_session_join_rdwr_threads(const pthread_t *ids, int count)
{
    ImcNoCancel no_cancel;
    for (int i = 0; i < count; ++i)
        pthread_join(ids[i], nullptr);
}
