// The stream writer: the queued chains' pieces go out in writev calls of up to 1024
// pieces; after a partial write the next call starts inside the piece where the last one
// stopped, so a slow reader costs the daemon no copy and no worker.
#include "resmond_stream.h"

#include <errno.h>
#include <sys/uio.h>

#include "resmond_blocks.h"
#include "resmond_counters.h"
#include "resmond_log.h"
#include "resmond_start.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_stream_write");

namespace {

constexpr int kVector = 1024;

bool broken(int error)
{
    switch (error) {
    case EPIPE:
    case ENETDOWN:
    case ENETUNREACH:
    case ENETRESET:
    case ECONNRESET:
    case ENOBUFS:
    case ETIMEDOUT:
    case EHOSTDOWN:
    case EHOSTUNREACH:
        return true;
    default:
        return false;
    }
}

// Fills vec, at most `room` entries, with the unwritten part of the chain from its first
// unwritten byte; the number of entries, their bytes in *bytes, and through *more whether
// pieces remain after them.
int build_vector(const rsm_xcb *x, iovec *vec, int room, size_t *bytes, bool *more)
{
    uint32_t skip = x->written;
    unsigned i = 0;
    for (; i < x->used && skip >= x->pieces[i].len; ++i)
        skip -= x->pieces[i].len;
    int n = 0;
    *bytes = 0;
    for (; i < x->used && n < room; ++i) {
        const rsm_xcb_piece &p = x->pieces[i];
        if (p.len - skip == 0)
            continue;
        vec[n].iov_base = static_cast<char *>(p.addr) + skip;
        vec[n].iov_len = p.len - skip;
        *bytes += p.len - skip;
        skip = 0;
        ++n;
    }
    *more = i < x->used;
    return n;
}

// A chain written whole leaves the queue: freed, or reset for its owner to queue again.
void finish_chain(rsm_xcb_queue *queue, rsm_xcb *x)
{
    if (x->written != x->total)
        LOG_ASSERT(x->written, x->total, "write_stream_soc length");
    queue->head = x->next;
    if (queue->head == nullptr)
        queue->tail = nullptr;
    x->next = nullptr;
    if (x->flags & XCB_KEEP) {
        x->written = 0;
        x->flags &= static_cast<uint8_t>(~XCB_RECORDED);
        if (x->kind == XCB_CMDLIST && x->owner != nullptr)
            static_cast<rsm_ctb *>(x->owner)->trk_flags &= ~TRK_WRITING;
    } else {
        free_xcb(x);
    }
}

} // namespace

// The chains queued go out together: one writev takes as many as its vector holds (a
// stream header and the command lists behind it leave in one call, and the reader at the
// other end wakes once for them).
int write_stream_soc(int fd, rsm_xcb_queue *queue, uint32_t label)
{
    static iovec vec[kVector];
    struct Part {
        rsm_xcb *chain;
        size_t bytes; // of the chain in this vector
        bool last;    // its end is in this vector
    };
    static Part parts[kVector];
    while (queue->head != nullptr) {
        int n = 0, chains = 0;
        size_t want = 0;
        for (rsm_xcb *x = queue->head; x != nullptr && n < kVector; x = x->next) {
            if (rsm_trc(TRC_MSGS) && !(x->flags & XCB_RECORDED)) {
                dump_msg(x, label);
                x->flags |= XCB_RECORDED;
            }
            if (x->written == 0) {
                daemon_cntrs[CNT_MSGS_WRITTEN] += 1;
                if (x->used > kVector)
                    daemon_cntrs[CNT_MAXD_WRITTEN] += 1;
            }
            bool more = false;
            size_t bytes = 0;
            n += build_vector(x, vec + n, kVector - n, &bytes, &more);
            parts[chains++] = {x, bytes, !more};
            want += bytes;
            if (more)
                break;
        }
        size_t done = 0;
        if (n > 0) {
            errno = 0;
            const ssize_t r = writev(fd, vec, n);
            const int error = errno;
            daemon_cntrs[CNT_WRITEV] += 1;
            if (rsm_trc(TRC_RMCTRL, 2) || rsm_trc(TRC_CCI, 2))
                tr_record_values_32_1(RSM_TRACE_COMPONENT, 323, 5, fd, n, static_cast<int>(r), error, queue->head->kind);
            if (r < 0 && (error == EAGAIN || error == EWOULDBLOCK || error == EINTR))
                return 1;
            if (r < 0 && broken(error))
                return -1;
            if (r <= 0) {
                LOG_SYSCALL("writev", error);
                resmond_exit(1);
            }
            done = static_cast<size_t>(r);
        }
        const size_t taken = done;
        // What the call took, chain by chain: those written whole leave the queue.
        for (int i = 0; i < chains; ++i) {
            const size_t step = done < parts[i].bytes ? done : parts[i].bytes;
            parts[i].chain->written += static_cast<uint32_t>(step);
            done -= step;
            if (step < parts[i].bytes || !parts[i].last)
                break;
            finish_chain(queue, parts[i].chain);
        }
        if (taken < want)
            return 1; // the socket took part: the rest when it is writable again
    }
    return 0;
}
