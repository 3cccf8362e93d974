// Client connections: acceptance with its bounds, one LCCB per connection, reading one
// whole message per turn of the loop, writing the output queue with a delayed queue and
// the write set for a socket that would block, and the close. A client that stops reading
// costs the daemon its unread output only: above a mark its messages are no longer read,
// above a limit it is closed, and nothing ever waits on it.
//
// Nobody crowds root out or grows the daemon for long: the top descriptors are root's; a
// connection before its session is established sends small messages and is closed when
// its handshake outlasts its time limit; a TCP client's slot is counted once it is
// authenticated, a pending one being small, timed and given up to a newer one of its
// address; and what a user's connections hold of messages not yet whole is bounded, the
// buffer growing with the bytes that came rather than the length declared.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <dae.h>

#include "resmond_client.h"
#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_sched.h"
#include "resmond_stream.h"
#include "resmond_tag.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/client/resmond_cci_conn");

rsm_lccb delayed_response_queue;
int remote_client_count;

namespace {

// The delayed queue's sentinel starts empty: pointing to itself.
const struct EmptyDelayedQueue {
    EmptyDelayedQueue() { delayed_response_queue.dnext = delayed_response_queue.dprev = &delayed_response_queue; }
} empty_delayed_queue;

constexpr int kAcceptMessage = 35;   // 2610-202
constexpr int kTooManyMessage = 36;  // 2610-203
constexpr int kBadMessage = 37;      // 2610-204
constexpr int kSocketBuffer = 32768;
constexpr uint32_t kUnconvertible = 16;
constexpr uint32_t kTooLarge = 32;         // a message its connection may not hold
constexpr double kSweepEvery = 5;          // seconds between the handshake sweeps

bool sweep_armed = false;

int64_t monotonic_seconds()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec;
}

void trace_conn(const char *what, const rsm_lccb *c)
{
    if (rsm_trc(TRC_CCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: %s lcid %u seq %u fd %d flags 0x%08x state %u\n", what,
                           c->lcid, c->seq, c->rsp.fd, c->flags, c->state);
}

void delayed_remove(rsm_lccb *c)
{
    if (!(c->flags & LCCB_DELAYED))
        return;
    c->dprev->dnext = c->dnext;
    c->dnext->dprev = c->dprev;
    c->dnext = c->dprev = nullptr;
    c->flags &= ~LCCB_DELAYED;
}

void delayed_append(rsm_lccb *c)
{
    if (c->flags & LCCB_DELAYED)
        return;
    rsm_lccb *q = &delayed_response_queue;
    c->dnext = q;
    c->dprev = q->dprev;
    q->dprev->dnext = c;
    q->dprev = c;
    c->flags |= LCCB_DELAYED;
}

void write_ready(uint32_t lcid)
{
    if (rsm_lccb *c = rsm_lccb_by_index(lcid))
        cci_send_rsp(&c->rsp);
}

// The bytes of the output queue not yet written.
uint64_t unwritten(const rsm_lccb *c)
{
    uint64_t n = 0;
    for (const rsm_xcb *x = c->out.head; x != nullptr; x = x->next)
        n += x->total - x->written;
    return n;
}

void free_owned(rsm_lccb *c)
{
    free(c->identity);
    free(c->program);
    free(c->locale);
    free(c->in_buf);
    c->identity = nullptr;
    c->program = nullptr;
    c->locale = nullptr;
    c->msg_locale = nullptr;
    c->in_buf = nullptr;
    while (rsm_xcb *x = c->out.head) {
        c->out.head = x->next;
        free_xcb(x);
    }
    c->out = {nullptr, nullptr};
    c->out_bytes = 0;
    if (c->pending != nullptr)
        free_xcb(c->pending);
    c->pending = nullptr;
}

void free_lccb(rsm_lccb *c)
{
    trace_conn("freed", c);
    c->tag = 0;
    free(c);
    daemon_cntrs[CNT_LCCB_FREED] += 1;
}

void detach_list(rsm_ctb **head)
{
    while (rsm_ctb *t = *head) {
        *head = t->trk_next;
        if (t->trk_next != nullptr)
            t->trk_next->trk_prev = head;
        t->trk_next = nullptr;
        t->trk_prev = nullptr;
        t->trk_owner = nullptr;
    }
}

// Every open client connection (peer daemons' blocks have no descriptor), in index order.
template <class Fn> void each_client(Fn fn)
{
    for (uint32_t i = 0; idxctrl_log_conn_cb != nullptr && i <= idxctrl_log_conn_cb->highest; ++i) {
        auto *c = static_cast<rsm_lccb *>(idxctrl_log_conn_cb->slots[i]);
        if (c != nullptr && c->rsp.fd >= 0 && !(c->flags & LCCB_CLOSED))
            fn(c);
    }
}

// Who holds the daemon's client descriptors already, for the bounds of common_accept: a
// local user's connections, and the pending (not yet authenticated) TCP connections of
// the address and of all, with the oldest of each.
struct Holders {
    int same_user = 0;
    int pending_address = 0, pending = 0;
    rsm_lccb *oldest_address = nullptr, *oldest = nullptr;
};
Holders count_holders(uint32_t ip_addr, uint32_t uid, bool tcp)
{
    Holders h;
    each_client([&](rsm_lccb *c) {
        if (!(c->flags & LCCB_TCP)) {
            h.same_user += !tcp && c->peer_uid == uid;
            return;
        }
        if (c->identity != nullptr)
            return;
        h.pending += 1;
        if (h.oldest == nullptr || c->accepted < h.oldest->accepted)
            h.oldest = c;
        if (c->ip_addr == ip_addr) {
            h.pending_address += 1;
            if (h.oldest_address == nullptr || c->accepted < h.oldest_address->accepted)
                h.oldest_address = c;
        }
    });
    return h;
}

void refuse(int fd, char type, uint32_t uid, uint32_t ip_addr, const char *why)
{
    daemon_cntrs[CNT_CCI_REJECTS] += 1;
    if (rsm_trc(TRC_CCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: refused %c fd %d user %u address 0x%08x: %s\n", type, fd, uid,
                           ntohl(ip_addr), why);
    close(fd);
}

// What the connection's user holds of messages not yet whole, with more: within the
// user's bound and (for every user but root) that of all.
bool unread_fits(void *owner, uint32_t more)
{
    const auto *me = static_cast<const rsm_lccb *>(owner);
    // Up to the eager size a buffer costs no walk: the message bounds hold such ones small.
    if (cci_is_root(me) || me->in_size + uint64_t{more} <= RSM_STREAM_EAGER)
        return true;
    uint64_t user = more, all = more;
    each_client([&](rsm_lccb *c) {
        if (c->in_buf == nullptr || cci_is_root(c))
            return;
        all += c->in_size;
        if (cci_same_user(c, me))
            user += c->in_size;
    });
    return user <= RSM_UNREAD_PER_USER && all <= RSM_UNREAD_ALL;
}

// The bound of the connection's next message: small until its session is established.
uint32_t message_bound(const rsm_lccb *c)
{
    if (c->state == 1)
        return RSM_FIRST_MSG_MAX;
    return c->state < 6 ? RSM_HANDSHAKE_MSG_MAX : RSM_STREAM_MAX;
}

// The client's program name as the long status shows it: printable characters only.
std::string shown(const char *name)
{
    std::string s;
    for (const char *p = name != nullptr ? name : ""; *p != '\0' && s.size() < 64; ++p)
        s += *p > ' ' && *p < 0x7F ? *p : '?';
    return s;
}

} // namespace

int64_t (*cci_clock)() = monotonic_seconds;

rsm_lccb *rsm_lccb_by_index(uint32_t lcid)
{
    return static_cast<rsm_lccb *>(rsm_index_lookup(idxctrl_log_conn_cb, lcid));
}

bool cci_is_root(const rsm_lccb *c)
{
    if (!(c->flags & LCCB_TCP))
        return c->peer_uid == 0;
    // Only an identity the security services made: "root@host".
    return c->identity != nullptr && strncmp(c->identity->area, "root@", 5) == 0;
}

bool cci_same_user(const rsm_lccb *a, const rsm_lccb *b)
{
    if ((a->flags & LCCB_TCP) != (b->flags & LCCB_TCP))
        return false;
    return a->flags & LCCB_TCP ? a->ip_addr == b->ip_addr : a->peer_uid == b->peer_uid;
}

bool cci_admit_authenticated(const rsm_lccb *me)
{
    if (!(me->flags & LCCB_TCP))
        return true;
    const bool root = cci_is_root(me);
    int address = 0, all = 0, others = 0;
    each_client([&](rsm_lccb *c) {
        if (c == me || !(c->flags & LCCB_TCP) || c->identity == nullptr)
            return;
        all += 1;
        if (!cci_is_root(c)) {
            others += 1;
            address += c->ip_addr == me->ip_addr;
        }
    });
    const bool fits = root ? all < RSM_CONN_TCP_MAX
                           : address < RSM_CONN_PER_ADDRESS && others < RSM_CONN_TCP_MAX - RSM_CONN_TCP_ROOT &&
                                 all < RSM_CONN_TCP_MAX;
    if (!fits) {
        daemon_cntrs[CNT_CCI_REJECTS] += 1;
        if (rsm_trc(TRC_CCI))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "cci: lcid %u address 0x%08x refused a TCP slot: %d %d %d\n",
                               me->lcid, ntohl(me->ip_addr), address, others, all);
    }
    return fits;
}

void cci_sweep_handshakes(uintptr_t, uintptr_t)
{
    sweep_armed = false;
    const int64_t now = cci_clock();
    bool waiting = false;
    each_client([&](rsm_lccb *c) {
        if (c->state == 6)
            return;
        if (now - c->accepted < RSM_HANDSHAKE_SECONDS) {
            waiting = true;
            return;
        }
        trace_conn("handshake time limit", c);
        close_client_conn(c);
    });
    if (waiting)
        cci_arm_handshake_sweep();
}

void cci_arm_handshake_sweep()
{
    if (sweep_armed)
        return;
    sweep_armed = true;
    sched_action(cci_sweep_handshakes, 0, kSweepEvery);
}

rsm_lccb *common_accept(int fd, char type, uint32_t ip_addr, uint32_t uid)
{
    const bool tcp = type == 'I';
    // Root's local connections alone reach the top descriptors.
    const bool root = !tcp && uid == 0;
    if (fd > RSM_CLIENT_FD_MAX || (!root && fd > RSM_CLIENT_FD_MAX - RSM_ROOT_FDS)) {
        daemon_cntrs[CNT_CCI_REJECTS] += 1;
        LOG_ERR(kTooManyMessage, "C");
        close(fd);
        return nullptr;
    }
    const Holders h = count_holders(ip_addr, uid, tcp);
    if (!tcp && !root && h.same_user >= RSM_CONN_PER_USER) {
        refuse(fd, type, uid, ip_addr, "the user's connections");
        return nullptr;
    }
    if (tcp) {
        // A pending handshake holds a slot only until a newer one of its address (or, all
        // slots taken, any newer one) needs it.
        rsm_lccb *evicted = h.pending_address >= RSM_PENDING_PER_ADDRESS ? h.oldest_address
                            : h.pending >= RSM_PENDING_TCP_MAX          ? h.oldest
                                                                         : nullptr;
        if (evicted != nullptr) {
            daemon_cntrs[CNT_CCI_REJECTS] += 1;
            trace_conn("pending slot given up", evicted);
            close_client_conn(evicted);
        }
    }
    for (int opt : {SO_SNDBUF, SO_RCVBUF})
        if (setsockopt(fd, SOL_SOCKET, opt, &kSocketBuffer, sizeof kSocketBuffer) != 0)
            LOG_SYSCALL("setsockopt", errno);
    int on = 1;
    if (ioctl(fd, FIONBIO, &on) != 0) {
        LOG_SYSCALL("ioctl", errno);
        close(fd);
        return nullptr;
    }
    auto *c = static_cast<rsm_lccb *>(resmond_malloc_clear(sizeof(rsm_lccb)));
    const int lcid = save_ptr_get_index(&idxctrl_log_conn_cb, c);
    if (lcid < 0) {
        free(c);
        close(fd);
        return nullptr;
    }
    daemon_cntrs[CNT_LCCB_MADE] += 1;
    c->tag = kTagLCCB;
    c->lcid = static_cast<uint16_t>(lcid);
    c->rsp.fd = fd;
    c->seq = rsm_next_sequence();
    c->state = 1;
    c->peer_uid = tcp ? RSM_NONE : uid;
    c->accepted = cci_clock();
    if (tcp) {
        c->flags |= LCCB_TCP;
        c->ip_addr = ip_addr;
        remote_client_count += 1;
    }
    rsm_watch_read(fd, cci_read_client_soc, c->lcid);
    trace_conn("accepted", c);
    return c;
}

void cci_read_client_soc(uint32_t lcid)
{
    rsm_lccb *c = rsm_lccb_by_index(lcid);
    if (c == nullptr)
        return;
    const uint32_t bound = message_bound(c);
    const rsm_stream_budget budget = {unread_fits, c};
    const int r = read_stream_soc(c->rsp.fd, &c->in_buf, &c->in_size, &c->in_held, &c->in_conversion,
                                  XCB_CLIENT_CMD, c->pid, bound, &budget);
    if (r == 0)
        return;
    if (r < 0) {
        // A message the byte-order conversion refused is a malformed one; one longer than
        // the connection may send now, or than its user may hold, one too large.
        uint32_t declared = 0;
        if (c->in_buf != nullptr && c->in_held >= 8)
            memcpy(&declared, c->in_buf, 4);
        if (r == RSM_STREAM_UNCONVERTIBLE)
            LOG_ERR(kBadMessage, kUnconvertible);
        else if (r == RSM_STREAM_OVER_BUDGET || (c->in_held >= 8 && declared > bound))
            LOG_ERR(kBadMessage, kTooLarge);
        close_client_conn(c);
        return;
    }
    if (c->flags & LCCB_CLOSE_AFTER) {
        // A session error has been answered: nothing more is taken.
        c->in_held = 0;
        return;
    }
    const uint32_t seq = c->seq;
    parse_cmd_msg(c);
    // The message may have closed the connection (and freed the block).
    if (rsm_lccb_by_index(lcid) != c || c->seq != seq || (c->flags & LCCB_CLOSED))
        return;
    if (c->out_bytes > RSM_OUTPUT_PAUSE && !(c->flags & LCCB_READS_PAUSED)) {
        free_read_select(c->rsp.fd);
        c->flags |= LCCB_READS_PAUSED;
        trace_conn("reads paused", c);
    }
}

void cci_send_rsp(rsm_rsp_link *link)
{
    rsm_lccb *c = rsm_lccb_of(link);
    // A connection closed while it waited on the queue: its descriptor is gone and its
    // number may be another connection's by now.
    if (c->flags & LCCB_CLOSED) {
        free_lccb(c);
        return;
    }
    const int fd = c->rsp.fd;
    if (FD_ISSET(fd, &write_select_mask))
        free_write_select(fd);
    if (c->pending != nullptr)
        mcp_complete_response(c);
    if (c->out_bytes > RSM_OUTPUT_LIMIT) {
        trace_conn("output limit", c);
        close_client_conn(c);
        return;
    }
    const int r = write_stream_soc(fd, &c->out, c->pid);
    c->out_bytes = c->out.head == nullptr ? 0 : unwritten(c);
    if (r < 0) {
        close_client_conn(c);
        return;
    }
    if (r > 0) {
        delayed_append(c);
        rsm_watch_write(fd, write_ready, c->lcid);
    } else {
        delayed_remove(c);
        if (c->flags & LCCB_CLOSE_AFTER) {
            close_client_conn(c);
            return;
        }
    }
    if ((c->flags & LCCB_READS_PAUSED) && c->out_bytes < RSM_OUTPUT_RESUME) {
        c->flags &= ~LCCB_READS_PAUSED;
        rsm_watch_read(fd, cci_read_client_soc, c->lcid);
        trace_conn("reads resumed", c);
    }
}

void mcp_ignore_rsps(rsm_lccb *c) { detach_list(&c->other_cmds); }

void close_client_conn(rsm_lccb *c)
{
    if (c->flags & LCCB_CLOSED)
        return;
    trace_conn("closing", c);
    RSM_CALL(observation, reg_unreg_event_all, c);
    // Whatever registrations remain lose their owner too: no block points to a freed one.
    detach_list(&c->reg_cmds);
    mcp_ignore_rsps(c);
    free_owned(c);
    delayed_remove(c);
    // A context handed to the security thread comes back with the result, which finds the
    // connection gone and ends it; one still here is ended now.
    if (c->context != nullptr && !(c->flags & LCCB_SEC_PENDING))
        dsec_end_context(c->context);
    c->context = nullptr;
    if (c->flags & LCCB_TCP)
        remote_client_count -= 1;
    remove_ptr_for_index(&idxctrl_log_conn_cb, c->lcid);
    // The descriptor leaves both sets and closes before the block can go.
    const int fd = c->rsp.fd;
    if (fd >= 0) {
        if (FD_ISSET(fd, &write_select_mask))
            free_write_select(fd);
        if (FD_ISSET(fd, &read_select_mask) && soc_call_tbl[fd].handler == cci_read_client_soc)
            free_read_select(fd);
        close(fd);
    }
    if (c->rsp.flags & RSM_ON_RESPONSE_QUEUE)
        c->flags |= LCCB_CLOSED;
    else
        free_lccb(c);
}

void cci_check_sessions()
{
    if (idxctrl_log_conn_cb == nullptr)
        return;
    for (uint32_t i = 0; idxctrl_log_conn_cb != nullptr && i <= idxctrl_log_conn_cb->highest; ++i) {
        auto *c = static_cast<rsm_lccb *>(idxctrl_log_conn_cb->slots[i]);
        if (c == nullptr || c->rsp.fd < 0)
            continue;
        if (get_session_scope(c->options) != (c->flags & LCCB_SCOPE_BITS)) {
            trace_conn("scope changed", c);
            close_client_conn(c);
        }
    }
}

void cci_status_connections(int remote)
{
    if (idxctrl_log_conn_cb == nullptr)
        return;
    for (uint32_t i = 0; i <= idxctrl_log_conn_cb->highest; ++i) {
        const auto *c = static_cast<const rsm_lccb *>(idxctrl_log_conn_cb->slots[i]);
        if (c == nullptr || c->rsp.fd < 0 || ((c->flags & LCCB_TCP) != 0) != (remote != 0))
            continue;
        char when[64] = "-";
        const time_t t = static_cast<time_t>(c->start_sec);
        tm local;
        if (c->start_sec <= static_cast<uint64_t>(INT32_MAX) && localtime_r(&t, &local) != nullptr)
            strftime(when, sizeof when, "%A %D %T", &local);
        dae_inform_printf("  %6d         %3d        %7d    %s  %s\n", c->lcid, c->rsp.fd, static_cast<int>(c->pid),
                          when, shown(c->program).c_str());
    }
}
