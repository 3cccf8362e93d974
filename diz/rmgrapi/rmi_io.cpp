// The session's reader and writer. The reader reads one stream message at a time into
// one buffer, checks every offset, length and count of it against the bytes received,
// resolves its packets in place and turns them into work items, all of a message or
// none; the writer batches every packet queued meanwhile into one stream and one
// writev (at most 1023 iovec entries, so 1022 packets, a stream).
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include <rm_shm.h>

#include "rmi_notify.h"
#include "rmi_objects.h"
#include "rmi_packet.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_shm.h"
#include "rmi_state.h"
#include "rmi_trace.h"
#include "rmi_wait.h"
#include "rmi_work.h"

// Moves packets between a session's socket and the library's queues, with one reader and one
// writer thread for each session. The reader cuts the bytes into messages, and
// rmi_process_client_msg_stream turns each into work items that share the message's buffer by
// reference count. Outgoing packets leave either directly from a sender through rmi_write_now or
// in batches from the writer, which also finishes what a sender could send only in part. The
// session mutex guards the queue, the partial packet and the flag writing, which gives one thread
// at a time the right to write while the mutex is free. Either thread's end cleans up the session
// and cancels its threads.
RMI_SOURCE("diz/rmgrapi/rmi_io.cpp");

namespace {

constexpr int kIov = 1024;
// A packet has at least one entry, so this bounds the packets of a stream and sizes the header and
// starts arrays of the batch.
constexpr uint32_t kMaxBatch = kIov - 2; // entry 0 is the stream header

// Takes at most four words, the size of w; a longer list would write past it.
void trace_words(rmi_tr_category c, uint32_t id, std::initializer_list<uint32_t> v)
{
    if (!rmi_tr_on(c))
        return;
    uint32_t w[4] = {};
    size_t n = 0;
    for (uint32_t x : v)
        w[n++] = x;
    tr_record_data_1(RMI_TR_COMPONENT, id, 1, w, static_cast<int>(n * sizeof w[0]));
}

// 1 the peer closed, -1 a failure (errno), 0 all read.
int read_full(int fd, void *to, size_t n)
{
    auto *p = static_cast<uint8_t *>(to);
    while (n > 0) {
        const ssize_t r = read(fd, p, n);
        trace_words(RMI_TR_COMMPATH, 440, {static_cast<uint32_t>(fd), static_cast<uint32_t>(n), static_cast<uint32_t>(r)});
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 1;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return 0;
}

// Copies because p + off need not be aligned for T, and a change to the result does not reach the
// buffer. The offset is not checked here: callers must have done so.
template <class T> T at(const uint8_t *p, uint32_t off)
{
    T v;
    memcpy(&v, p + off, sizeof v);
    return v;
}

// [off, off + n) inside [0, length), on a 4-byte boundary.
bool inside(uint32_t length, uint64_t off, uint64_t n) { return off % 4 == 0 && off + n <= length; }

// These two types take effect at once on the reader thread and make no work item: type 4 names the
// shared segment, type 3 the peer's client id.
int inline_notification(rmi_session *s, uint32_t type, const uint8_t *p, uint32_t plen, rmi_err_ctx *ctx)
{
    if (plen < sizeof(rm_notify_word))
        return RMI_INTERNAL(ctx);
    const uint32_t value = at<uint32_t>(p, offsetof(rm_notify_word, value));
    if (type == 4) {
        // The daemon's segment for the dynamic attribute cells; none (-1) leaves the
        // manager without cells.
        if (value == RM_SHM_NONE)
            return 0;
        return rmi_attach_shmseg(value, ctx);
    }
    if (type != 3) {
        rmi_trace_internal(RMI_HERE, type);
        return RMI_INTERNAL(ctx);
    }
    int rc = 0;
    pthread_mutex_lock(&s->mutex);
    // The one id accepted is 1, and a session that has it may be told it again. The connection
    // change is scheduled just when conn was not yet connected, so a repeated notification does
    // not schedule it twice.
    if (s->client_id != 0 && s->client_id != value)
        rc = RMI_INTERNAL(ctx);
    if (value == 1) {
        s->client_id = 1;
        rmi_rmcp *rmcp = rmi_API.rmcp;
        if (rmcp->conn != RM_DIZ_CONNECTED) {
            rmcp->conn = RM_DIZ_CONNECTED;
            rmi_schedule_connection_changed(s, rmcp, RM_DIZ_CONNECTED, ctx);
        }
    } else {
        rc = RMI_INTERNAL(ctx);
    }
    pthread_mutex_unlock(&s->mutex);
    if (value == 1)
        rmi_send_shmseg_id_notification(s, ctx);
    return rc;
}

// Checks the head, resolves the packet in place and adds one work item to made, where it waits
// until the whole message has proved good.
int notification(rmi_session *s, rmi_msg *msg, uint8_t *p, uint32_t plen, rmi_work_queue *made, rmi_err_ctx *ctx)
{
    if (plen < sizeof(rm_notify_head))
        return RMI_INTERNAL(ctx);
    const rm_notify_head h = at<rm_notify_head>(p, 0);
    trace_words(RMI_TR_PROTOCOL, 423, {h.head.length_kind, h.head.code});
    if ((h.head.code & RM_CODE_CONTROL) == 0)
        return RMI_INTERNAL(ctx);
    const uint32_t type = rmi_pkt_to_proc_type(h.head.code);
    if (type == 3 || type == 4)
        return inline_notification(s, type, p, plen, ctx);
    if (type == 0)
        return RMI_INTERNAL(ctx);
    cu_error_t *error = nullptr;
    if (const int rc = rmi_resolve_client_notification_pkt(p, plen, &error, ctx))
        return rc;
    rmi_work *w = nullptr;
    int rc = rmi_alloc_work_item(&w, ctx);
    if (rc == 0)
        rc = rmi_init_notification_work_item(w, msg, s, type, &h.target, p, ctx);
    // Until it is attached to the item, the error object belongs to this function, so it is
    // released here. The item is freed with mode none, since the failure that led here has been
    // reported already.
    if (rc != 0) {
        cu_rel_error_1(error);
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_work_item(w, &none);
        return rc;
    }
    // RMI_ARGF_OWNED hands the error object over to the work item; it must not be released here
    // after this.
    if (error != nullptr) {
        w->arg2.type = RMI_ARG_ERROR;
        w->arg2.flags = RMI_ARGF_DATA | RMI_ARGF_OWNED;
        w->arg2.data = error;
    }
    rmi_queue_put(made, w);
    return 0;
}

// Works in two passes: first every command is checked and resolved, then one work item is made for
// each target, pointing to the command it names. One command can thus serve several targets.
int command_group(rmi_session *s, rmi_msg *msg, uint8_t *p, uint32_t plen, rmi_work_queue *made, rmi_err_ctx *ctx)
{
    if (plen < sizeof(rm_command_group))
        return RMI_INTERNAL(ctx);
    const rm_command_group g = at<rm_command_group>(p, 0);
    trace_words(RMI_TR_PROTOCOL, 424, {g.length_kind, g.commands, g.targets});
    // plen - sizeof g cannot wrap, because the length was tested above, and the 64-bit product
    // cannot overflow for a huge count.
    if (uint64_t{g.commands} * sizeof(rm_command_offset) > plen - sizeof g)
        return RMI_INTERNAL(ctx);
    for (uint32_t i = 0; i < g.commands; ++i) {
        const uint32_t off = at<rm_command_offset>(p, sizeof g + sizeof(rm_command_offset) * i).offset;
        // The head must lie inside the packet before its length can be read, and then the whole
        // command is tested with that length. inside adds in 64 bits: offset 0xFFFFFFFC plus 8 is
        // 0x100000004 and fails, where 32 bits would wrap to 4.
        if (!inside(plen, off, sizeof(rm_command_head)))
            return RMI_INTERNAL(ctx);
        rm_command_head c = at<rm_command_head>(p, off);
        if (c.length < sizeof c || !inside(plen, off, c.length))
            return RMI_INTERNAL(ctx);
        trace_words(RMI_TR_PROTOCOL, 425, {i, c.length, c.code});
        const uint32_t type = (c.code & RM_CODE_COMMAND) ? rmi_pkt_to_proc_type(c.code) : 0;
        if (type == 0)
            return RMI_INTERNAL(ctx);
        // c is a copy, so the type is written back into the packet, where the target pass below
        // reads it.
        c.proc_type = static_cast<uint16_t>(type);
        memcpy(p + off, &c, sizeof c);
        if (const int rc = rmi_resolve_client_command_pkt(p + off, c.length, ctx))
            return rc;
    }
    if (g.security != RM_NONE && !inside(plen, g.security, g.security_length))
        return RMI_INTERNAL(ctx);
    if (g.locale != RM_NONE && !inside(plen, g.locale, g.locale_length))
        return RMI_INTERNAL(ctx);
    // A group without targets is still checked in full, but makes no work.
    if (g.targets == 0)
        return 0;
    if (g.target_list == RM_NONE || !inside(plen, g.target_list, uint64_t{g.targets} * sizeof(rm_target)))
        return RMI_INTERNAL(ctx);
    // All items are allocated before the first is filled, so a shortage of memory shows before any
    // target is handled.
    rmi_work_queue items{};
    if (const int rc = rmi_alloc_queue_of_work_items(&items, g.targets, ctx))
        return rc;
    rmi_work_queue mine{};
    int rc = 0;
    for (uint32_t i = 0; i < g.targets && rc == 0; ++i) {
        const rm_target t = at<rm_target>(p, g.target_list + sizeof(rm_target) * i);
        // The index comes from the packet and must be tested before the offset table is read with
        // it. If the second of 3 targets is bad, mine holds one item and items two, and both
        // queues are freed below.
        if (t.command >= g.commands) {
            rc = RMI_INTERNAL(ctx);
            break;
        }
        const uint32_t off = at<rm_command_offset>(p, sizeof g + sizeof(rm_command_offset) * t.command).offset;
        // Moved to mine before it is filled, so an item whose initialisation fails is freed with
        // the others.
        rmi_work *w = rmi_queue_take(&items);
        rmi_queue_put(&mine, w);
        rc = rmi_init_command_group_work_item(w, msg, s, at<rm_command_head>(p, off).proc_type, &t, p, p + off, ctx);
    }
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    rmi_free_queue_of_work_items(&items, &none);
    if (rc != 0) {
        rmi_free_queue_of_work_items(&mine, &none);
        return rc;
    }
    // Joined to made after every target has succeeded, in the order of the target list.
    rmi_queue_append(made, &mine);
    return 0;
}

void elem_release(rmi_session *s, rmi_xmit_queue *q)
{
    // The 0 tells that the session mutex is not held here; the writer's end passes 1 while holding
    // it.
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
    rmi_free_session_xmit_queue(0, s, q, &ctx);
}

// Past `done` bytes of the entries: those written whole are skipped, the one written in
// part starts where the write stopped.
void iov_advance(iovec **iov, int *count, size_t done)
{
    // With entries of 16, 40 and 100 bytes and 60 done, the first two are skipped, 4 bytes remain,
    // and the third starts at byte 4 with 96 left. After everything is written, count is 0.
    while (*count > 0 && done >= (*iov)->iov_len) {
        done -= (*iov)->iov_len;
        ++*iov;
        --*count;
    }
    if (*count > 0) {
        (*iov)->iov_base = static_cast<uint8_t *>((*iov)->iov_base) + done;
        (*iov)->iov_len -= done;
    }
}

// One packet as a stream of its own: the header written into `header`, the entries into
// iov (at most 4); the entry count, and the stream's length in *total.
int one_packet_stream(const rmi_xmit_elem *e, uint8_t *header, iovec *iov, size_t *total)
{
    // The packet follows directly after the header, so its offset equals hlen. The same element
    // gives the same bytes each time, which lets rmi_write_partial rebuild a stream that was begun
    // earlier.
    const uint32_t hlen = rm_stream_header_len(1);
    const uint32_t length = hlen + e->hdr_len + e->data_len + e->extra_len;
    const rm_stream_header h{length, RM_STREAM_VERSION, RM_STREAM_ARCH, RM_STREAM_PROTOCOL, 0, 1, 0};
    const rm_stream_offset off{hlen, 0};
    memcpy(header, &h, sizeof h);
    memcpy(header + sizeof h, &off, sizeof off);
    int n = 0;
    iov[n++] = {header, hlen};
    iov[n++] = {e->hdr, e->hdr_len};
    if (e->data_len > 0)
        iov[n++] = {e->data, e->data_len};
    if (e->extra_len > 0)
        iov[n++] = {e->extra, e->extra_len};
    *total = length;
    return n;
}

} // namespace

// The caller must have made sure that the message holds at least a stream header, as
// rmi_read_stream does. All or none applies to work items: a notification handled inline keeps its
// effect even if a later packet of the message is bad.
int rmi_process_client_msg_stream(rmi_session *s, rmi_msg *msg, rmi_err_ctx *ctx)
{
    uint8_t *data = msg->data;
    const uint32_t length = msg->length;
    const rm_stream_header h = at<rm_stream_header>(data, 0);
    // Held while the packets are processed, so that work items freed on a failure never
    // free the message under the reader.
    msg->refs = 1;
    rmi_work_queue made{};
    int rc = 0;
    // Proves that the whole offset table lies inside the message, so the loop can read each entry
    // without a further test.
    if (uint64_t{h.count} * sizeof(rm_stream_offset) > length - sizeof h)
        rc = RMI_INTERNAL(ctx);
    for (uint32_t i = 0; i < h.count && rc == 0; ++i) {
        const uint32_t off = at<rm_stream_offset>(data, sizeof h + sizeof(rm_stream_offset) * i).offset;
        if (off == RM_NONE)
            continue;
        if (!inside(length, off, sizeof(rm_packet_head))) {
            rc = RMI_INTERNAL(ctx);
            break;
        }
        const rm_packet_head ph = at<rm_packet_head>(data, off);
        const uint32_t plen = rm_packet_length(ph.length_kind);
        // The length includes the packet's own head, so a smaller value is refused before the
        // packet is tested as a whole.
        if (plen < sizeof ph || !inside(length, off, plen)) {
            rc = RMI_INTERNAL(ctx);
            break;
        }
        switch (rm_packet_kind(ph.length_kind)) {
        case RM_KIND_NOTIFICATION: rc = notification(s, msg, data + off, plen, &made, ctx); break;
        case RM_KIND_COMMAND_GROUP: rc = command_group(s, msg, data + off, plen, &made, ctx); break;
        default:
            rmi_trace_internal(RMI_HERE, rm_packet_kind(ph.length_kind));
            rc = RMI_INTERNAL(ctx);
            break;
        }
    }
    // The daemon identifies itself before anything else.
    if (rc == 0 && rmi_get_session_client_id(0, s) == 0)
        rc = RMI_INTERNAL(ctx);
    // Nothing has been scheduled before this point, so on a failure the items can still be taken
    // back.
    if (rc == 0) {
        rmi_schedule_work_items_here(&made);
    } else {
        rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
        rmi_free_queue_of_work_items(&made, &none);
    }
    // The reader's own reference: the message goes now, or with its last work item.
    rmi_release_msg(msg);
    return rc;
}

// Gives 0 and a message that the caller then owns, -1 when the peer has closed or reset the
// connection, or the id of an error already reported. Bytes read beyond this message stay in ahead
// for the next call.
int rmi_read_stream(int fd, rmi_read_ahead *ahead, rmi_msg **out, rmi_err_ctx *ctx)
{
    *out = nullptr;
    // The length word, and whatever follows it that the socket holds, in one read.
    while (ahead->end - ahead->start < sizeof(uint32_t)) {
        // Moves the one to three leftover bytes to the front. Otherwise they could sit at the end
        // of the buffer and leave no room, and a read of 0 bytes returns 0, which would look like
        // a close.
        if (ahead->start > 0) {
            memmove(ahead->bytes, ahead->bytes + ahead->start, ahead->end - ahead->start);
            ahead->end -= ahead->start;
            ahead->start = 0;
        }
        const size_t room = sizeof ahead->bytes - ahead->end;
        const ssize_t n = read(fd, ahead->bytes + ahead->end, room);
        trace_words(RMI_TR_COMMPATH, 440, {static_cast<uint32_t>(fd), static_cast<uint32_t>(room), static_cast<uint32_t>(n)});
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != ECONNRESET)
            return RMI_SYSCALL(ctx, "read", errno);
        // Covers a close and a reset alike: both are an ordinary end and make no error, even with
        // part of a length word received.
        if (n <= 0)
            return -1;
        ahead->end += static_cast<uint32_t>(n);
    }
    uint32_t length = 0;
    memcpy(&length, ahead->bytes + ahead->start, sizeof length);
    int r = 0;
    // A length that cannot be a stream, or more than a daemon ever sends: the stream
    // cannot be followed further, and nothing is allocated for it.
    if (length < sizeof(rm_stream_header) || length > RMI_STREAM_MAX)
        return RMI_INTERNAL(ctx);
    rmi_msg *msg = rmi_alloc_msg(length);
    if (msg == nullptr) {
        rmi_trace_no_memory(RMI_HERE, length);
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    }
    // With 300 bytes ahead and a length of 120, 120 are copied and 180 stay for the next message.
    // With a length of 1000, all 300 are copied and the other 700 are read straight into the
    // message.
    const uint32_t have = std::min(ahead->end - ahead->start, length);
    memcpy(msg->data, ahead->bytes + ahead->start, have);
    ahead->start += have;
    if (ahead->start == ahead->end)
        ahead->start = ahead->end = 0;
    r = have < length ? read_full(fd, msg->data + have, length - have) : 0;
    if (r != 0) {
        // No work item refers to the message yet, so it is freed directly, without the reference
        // count.
        free(msg);
        if (r < 0 && errno != ECONNRESET)
            return RMI_SYSCALL(ctx, "read", errno);
        return -1;
    }
    trace_words(RMI_TR_PROTOCOL, 422, {length, static_cast<uint32_t>(fd)});
    *out = msg;
    return 0;
}

void *rmi_session_reader(void *arg)
{
    auto *s = static_cast<rmi_session *>(arg);
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, 319);
    pthread_mutex_lock(&s->mutex);
    const int fd = s->fd;
    pthread_mutex_unlock(&s->mutex);
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
    rmi_msg *msg = nullptr;
    rmi_wait_stats waits{}; // the reader's own, for its socket
    rmi_read_ahead ahead{};
    for (;;) {
        // About to read: a command that comes soon is read without sleeping first; one
        // already read ahead is taken at once.
        const timespec began = rmi_now();
        // Bytes read ahead no longer show on the socket, so waiting there with a complete message
        // in the buffer could last until the peer sends something else.
        if (ahead.empty() && !rmi_poll_readable(fd, &waits))
            rmi_await_input(fd);
        if (rmi_read_stream(fd, &ahead, &msg, &ctx) != 0)
            break;
        rmi_wait_noted(&waits, began);
        // The result is not needed: the error has gone out through ctx, and the length word
        // already separated this message from the next, so reading goes on.
        rmi_process_client_msg_stream(s, msg, &ctx);
    }
    // Any result but 0 from the read ends the session. The 1 in both calls tells that the mutex is
    // held.
    pthread_mutex_lock(&s->mutex);
    rmi_session_cleanup(1, s);
    rmi_cancel_session_threads(1, s);
    pthread_mutex_unlock(&s->mutex);
    return nullptr;
}

// bytes must be the sum of the entries' lengths, and the entries are changed as the write
// proceeds. Returns 0 when all is written, -1 without an error when the peer is gone, or the id of
// the error reported.
int rmi_writev(int fd, size_t bytes, iovec *iov, int count, rmi_err_ctx *ctx)
{
    while (bytes > 0) {
        const ssize_t n = writev(fd, iov, count);
        trace_words(RMI_TR_COMMPATH, 441, {static_cast<uint32_t>(fd), static_cast<uint32_t>(bytes), static_cast<uint32_t>(n)});
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0 || (n < 0 && (errno == EPIPE || errno == ECONNRESET)))
            return -1;
        if (n < 0)
            return RMI_SYSCALL(ctx, "writev", errno);
        // writev may take just part of the data, so the count falls and the entries move on by the
        // same amount before the next try.
        bytes -= static_cast<size_t>(n);
        iov_advance(&iov, &count, static_cast<size_t>(n));
    }
    return 0;
}

// Returns 0 when the whole packet went out, otherwise 1 with the bytes already sent in
// partial_sent. If the socket takes 120 of 200 bytes, partial_sent is 120 and rmi_write_partial
// later sends the other 80.
int rmi_write_now(rmi_session *s, int fd, const rmi_xmit_elem *e)
{
    static_assert(sizeof s->partial_header >= rm_stream_header_len(1));
    iovec entries[4];
    size_t total = 0;
    int count = one_packet_stream(e, s->partial_header, entries, &total);
    trace_words(RMI_TR_PROTOCOL, 421, {static_cast<uint32_t>(total), static_cast<uint32_t>(fd), 1});
    iovec *iov = entries;
    size_t sent = 0;
    while (sent < total) {
        msghdr m{};
        m.msg_iov = iov;
        m.msg_iovlen = static_cast<size_t>(count);
        // Never blocks, never raises SIGPIPE in the manager's thread: what the socket
        // does not take now, and any failure, are the writer's.
        const ssize_t n = sendmsg(fd, &m, MSG_DONTWAIT | MSG_NOSIGNAL);
        trace_words(RMI_TR_COMMPATH, 441, {static_cast<uint32_t>(fd), static_cast<uint32_t>(total - sent), static_cast<uint32_t>(n)});
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
        iov_advance(&iov, &count, static_cast<size_t>(n));
    }
    s->partial_sent = static_cast<uint32_t>(sent);
    return sent == total ? 0 : 1;
}

int rmi_write_partial(rmi_session *s, const rmi_xmit_elem *e, rmi_err_ctx *ctx)
{
    // Must get the element that rmi_write_now began, unchanged, as partial_sent counts from the
    // start of that same stream, header included.
    iovec entries[4];
    size_t total = 0;
    int count = one_packet_stream(e, s->partial_header, entries, &total);
    iovec *iov = entries;
    iov_advance(&iov, &count, s->partial_sent);
    return rmi_writev(s->fd, total - s->partial_sent, iov, count, ctx);
}

int rmi_write_xmit_queue(rmi_session *s, rmi_xmit_queue *q, rmi_err_ctx *ctx)
{
    // The batch on the heap: the writer's stack is 64 KB.
    struct batch {
        iovec iov[kIov];
        uint8_t header[sizeof(rm_stream_header) + sizeof(rm_stream_offset) * kMaxBatch];
        uint64_t starts[kMaxBatch];
    };
    auto *b = static_cast<batch *>(malloc(sizeof(batch)));
    // q is untouched here and stays with the caller, whose end frees it.
    if (b == nullptr) {
        rmi_trace_no_memory(RMI_HERE, sizeof(batch));
        return RMI_ERROR(ctx, 0, RM_CERR_NO_MEMORY);
    }
    iovec *iov = b->iov;
    uint8_t *header = b->header;
    uint64_t *starts = b->starts;
    int rc = 0;
    // One stream is built and written in each round, until the queue is empty or a write fails. A
    // packet needs at most 3 entries, so a fresh stream has room for at least one and the loop
    // moves forward.
    while (rc == 0 && q->tail != nullptr) {
        rmi_xmit_queue written{};
        int used = 1;
        uint32_t packets = 0;
        uint64_t total = 0;
        rm_stream_offset *offsets = reinterpret_cast<rm_stream_offset *>(header + sizeof(rm_stream_header));
        // The tail is the oldest packet. Taking from the tail and adding at the head of written
        // keeps the order in both the stream and that queue.
        while (rmi_xmit_elem *e = q->tail) {
            const int parts = 1 + (e->data_len > 0) + (e->extra_len > 0);
            // Keeps used at 1023 or less: at 1020 a packet of 3 parts still fits, at 1021 it waits
            // for the next stream.
            if (parts >= kIov - used)
                break;
            q->tail = e->prev;
            if (q->tail != nullptr)
                q->tail->next = nullptr;
            else
                q->head = nullptr;
            q->count -= 1;
            e->prev = nullptr;
            e->next = written.head;
            if (written.head != nullptr)
                written.head->prev = e;
            written.head = e;
            if (written.tail == nullptr)
                written.tail = e;
            written.count += 1;
            // Relative to the first packet, because the header's length depends on the number of
            // packets, known after the loop. Packets of 40 and 60 bytes have starts 0 and 40, and
            // hlen is added to each below.
            starts[packets++] = total;
            iov[used++] = {e->hdr, e->hdr_len};
            total += e->hdr_len;
            if (e->data_len > 0) {
                iov[used++] = {e->data, e->data_len};
                total += e->data_len;
            }
            if (e->extra_len > 0) {
                iov[used++] = {e->extra, e->extra_len};
                total += e->extra_len;
            }
        }
        const uint32_t hlen = rm_stream_header_len(packets);
        total += hlen;
        rm_stream_header h{static_cast<uint32_t>(total), RM_STREAM_VERSION, RM_STREAM_ARCH, RM_STREAM_PROTOCOL, 0, packets, 0};
        memcpy(header, &h, sizeof h);
        for (uint32_t i = 0; i < packets; ++i)
            offsets[i] = {static_cast<uint32_t>(hlen + starts[i]), 0};
        iov[0] = {header, hlen};
        trace_words(RMI_TR_PROTOCOL, 421, {static_cast<uint32_t>(total), static_cast<uint32_t>(s->fd), packets});
        rc = rmi_writev(s->fd, total, iov, used, ctx);
        // Released whether or not the write succeeded. Packets not yet taken stay in q.
        elem_release(s, &written);
    }
    free(b);
    return rc;
}

void *rmi_session_writer(void *arg)
{
    auto *s = static_cast<rmi_session *>(arg);
    if (rmi_tr_on(RMI_TR_THREAD))
        tr_record_id_1(RMI_TR_COMPONENT, 321);
    rmi_err_ctx ctx = rmi_ctx(RMI_MODE_ASYNC, 0);
    rmi_xmit_queue mine{};
    pthread_mutex_lock(&s->mutex);
    for (;;) {
        // While a sender writes, what is queued waits for it: the order stays the order
        // queued.
        s->writer_waiting = true;
        // Sleeps while a sender writes or while there is neither a packet, a partial packet nor a
        // closing session. Cancellation ends the wait in every case.
        while (s->writer_state != RMI_THREAD_CANCELLED &&
               (s->writing || (s->xmit.count == 0 && s->partial == nullptr && (s->state & RMI_SESS_CLOSING) == 0)))
            pthread_cond_wait(&s->cond, &s->mutex);
        s->writer_waiting = false;
        if (s->writer_state == RMI_THREAD_CANCELLED)
            break;
        // Read together with the queue, under the mutex: a closing session still gets what was
        // queued up to now written, and the loop ends after that round.
        const bool closing = (s->state & RMI_SESS_CLOSING) != 0;
        // The session's queue is newer than what is left of ours: in front of it.
        if (s->xmit.head != nullptr) {
            if (mine.head == nullptr) {
                mine = s->xmit;
            } else {
                s->xmit.tail->next = mine.head;
                mine.head->prev = s->xmit.tail;
                mine.head = s->xmit.head;
                mine.count += s->xmit.count;
            }
            s->xmit = rmi_xmit_queue{};
        }
        // The partial packet and the right to write are taken before the mutex is released, so no
        // sender can put bytes between the two halves of a packet.
        rmi_xmit_elem *part = s->partial;
        s->partial = nullptr;
        s->writing = true;
        pthread_mutex_unlock(&s->mutex);
        int rc = 0;
        if (part != nullptr) {
            // A sender's packet that the socket took in part: its end first.
            rc = rmi_write_partial(s, part, &ctx);
            rmi_xmit_queue q{part, part, nullptr, 1};
            elem_release(s, &q);
        }
        // Skipped when the partial packet failed: the peer would take the next stream's bytes for
        // the missing end of that packet.
        if (rc == 0)
            rc = rmi_write_xmit_queue(s, &mine, &ctx);
        pthread_mutex_lock(&s->mutex);
        s->writing = false;
        if (rc != 0 || closing)
            break;
    }
    // A sender that writes now is done before the socket may be closed.
    s->writer_waiting = true;
    // Needed because a break on cancellation can come while a sender still uses the descriptor.
    while (s->writing)
        pthread_cond_wait(&s->cond, &s->mutex);
    s->writer_waiting = false;
    rmi_err_ctx none = rmi_ctx(RMI_MODE_NONE, 0);
    // After a failed write or a shortage of memory, mine may still hold packets. They are dropped
    // with mode none, as the failure has been dealt with already.
    rmi_free_session_xmit_queue(1, s, &mine, &none);
    // A partial packet is left when the loop ended before taking it, or when the sender waited for
    // above has just stored one.
    if (s->partial != nullptr) {
        rmi_xmit_queue q{s->partial, s->partial, nullptr, 1};
        s->partial = nullptr;
        rmi_free_session_xmit_queue(1, s, &q, &none);
    }
    rmi_session_cleanup(1, s);
    rmi_cancel_session_threads(1, s);
    pthread_mutex_unlock(&s->mutex);
    return nullptr;
}
