// The security thread: the security services may block (the authentication daemon, the
// renewal of credentials), so they run here and never on the control loop. Requests go in
// on one queue, results come out on another, and a 4-byte token in a pipe wakes the loop
// when the result queue turns non-empty; each mutex is held only to link or unlink one
// record. A connection is named by its index and sequence number, never by its block, so
// a result for a connection that went away meanwhile (or whose index a newer one took) is
// dropped, its security context ended rather than lost.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "resmond_client.h"
#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_trace.h"

// Carries out each security step as a pair of heap records that share no pointer to the connection
// block. On the control loop enqueue_request packs a step, dsec_dispatch runs the steps one at a
// time in queue order, and dsec_get_response matches each result to its connection and has answer
// queue the reply. dsec_enable_security has to come first: it makes the pipe and the thread, and
// its request fills server_token, which the later steps use. LCCB_SEC_PENDING marks a connection
// whose step is still out. Failed system calls go to failed, which does not return.
RSM_SOURCE("diz/mcdaemon/client/resmond_dsec");

// Set by sec_start and, within these functions, used only on the security thread, so no mutex
// guards it.
sec_token_t server_token;
const char unauthent_id[] = "UNAUTHENT";

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr size_t kStack = 1u << 20; // the instrumentation needs the room
#else
constexpr size_t kStack = 102400;
#endif
constexpr uint32_t kRenewal = 300;
constexpr char kService[] = "ztdiz";
constexpr int kSecurityMessage = 114; // 2610-371
constexpr uint32_t kLocalFlags = 0x11000000;  // a UNIX-domain peer, no name bound
constexpr uint32_t kRemoteFlags = 0x12000000; // a TCP peer

// OP_END_CONTEXT has no result type, because nothing is reported back once a context is ended.
enum : uint32_t { OP_ENABLE = 0, OP_RECONCILE = 1, OP_AUTHENTICATE = 2, OP_END_CONTEXT = 3 };
enum : uint32_t { RSP_ENABLED = 16, RSP_RECONCILED = 17, RSP_AUTHENTICATED = 18 };

// One step, allocated together with its payload. The lcid, seq, fd and tcp values are copied from
// the connection block, so the security thread never reads a block the control loop may be
// changing.
struct Request {
    Request *next;
    uint32_t op;
    uint32_t lcid;
    uint32_t seq;
    // For OP_AUTHENTICATE null means the first exchange, and process_authent then sets up a new
    // context. For OP_END_CONTEXT it is the context to end.
    sec_token_t context;
    uint32_t code;
    uint32_t cmd_id;
    int fd;
    uint32_t tcp;
    uint32_t length;
    unsigned char data[];
};

// One result, also a single allocation. lcid, seq, code and cmd_id are echoed from the request so
// that the control loop can find the connection and address the reply.
struct Response {
    Response *next;
    uint32_t type;
    uint32_t lcid;
    uint32_t seq;
    sec_token_t context; // to keep: the step needs a further exchange
    uint32_t code;
    uint32_t cmd_id;
    char *identity;      // malloc'd copies, the consumer's
    char *mapped;
    uint32_t error;
    int rc;
    char function[64];
    uint32_t length;
    unsigned char data[];
};

// Requests, linked under mutex. head and tail are null together when the queue is empty. cond has
// no static initialiser, so make_sec_thread must set it up before the thread starts.
struct {
    Request *head, *tail;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t cond;
} srcb;

// Results, linked under mutex. The security thread writes tokens to fds[1] and the control loop
// reads them from fds[0].
struct {
    Response *head, *tail;
    int fds[2] = {-1, -1};
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
} spcb;

// Touched by the security thread alone. The reader discards the tokens, so their values steer
// nothing.
uint32_t wake_counter;
pthread_t security_thread;

// Counters the security thread advances beside the main thread's.
void count(int which) { __atomic_fetch_add(&daemon_cntrs[which], 1u, __ATOMIC_RELAXED); }

// Callers rely on this not returning and have no error path after it. An rc of 0 is passed where
// there is no error number, as for a second enable or an end of file on the pipe.
[[noreturn]] void failed(const char *function, int rc) { LOG_ASSERT(static_cast<uint32_t>(rc), 0, function); }

void lock(pthread_mutex_t *m)
{
    if (const int e = pthread_mutex_lock(m))
        failed("pthread_mutex_lock", e);
}

void unlock(pthread_mutex_t *m)
{
    if (const int e = pthread_mutex_unlock(m))
        failed("pthread_mutex_unlock", e);
}

char *copy_text(const char *s) { return s != nullptr ? strdup(s) : nullptr; }

// ---- The security thread's side ---------------------------------------------------------

void enqueue_response(Response *r)
{
    lock(&spcb.mutex);
    const bool was_empty = spcb.head == nullptr;
    r->next = nullptr;
    if (spcb.tail != nullptr)
        spcb.tail->next = r;
    else
        spcb.head = r;
    spcb.tail = r;
    count(CNT_SEC_ENQ_RESPONSE);
    unlock(&spcb.mutex);
    // Only the step from empty to non-empty needs a token, because dsec_get_response empties the
    // whole queue: three results queued before the loop runs cost one token. The write happens
    // outside the mutex, so the loop may already have taken the record; the late token then just
    // finds an empty queue.
    if (was_empty) {
        const uint32_t token = wake_counter++;
        if (write(spcb.fds[1], &token, sizeof token) != static_cast<ssize_t>(sizeof token))
            failed("write", errno);
        count(CNT_SEC_WAKE_MAIN);
    }
}

// The cleared allocation leaves context, identity, mapped, error and rc at zero, so a step fills
// in only what it has. A length of 0 allows data to be null.
Response *new_response(const Request *q, uint32_t type, const void *data, uint32_t length)
{
    auto *r = static_cast<Response *>(resmond_malloc_clear(sizeof(Response) + length));
    r->type = type;
    r->lcid = q->lcid;
    r->seq = q->seq;
    r->code = q->code;
    r->cmd_id = q->cmd_id;
    r->length = length;
    if (length > 0)
        memcpy(r->data, data, length);
    return r;
}

void renew()
{
    sec_status_desc st = {};
    if (const int rc = sec_renew_identity(&st, kRenewal, server_token))
        failed("sec_renew_identity", rc);
}

void process_enable_security(const Request *q)
{
    // Enabling is a one-time step: a token already set ends in failed instead of being replaced.
    if (server_token != nullptr)
        failed("process_enable_security", 0);
    sec_status_desc st = {};
    if (const int rc = sec_start(&st, 0, &server_token))
        failed("sec_start", rc);
    if (const int rc = sec_login_as_service(&st, kService, server_token))
        failed("sec_login_as_service", rc);
    if (rsm_trc(TRC_SEC))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "sec: security enabled as %s\n", kService);
    // This request names no connection, so its lcid and seq are zero; dsec_get_response frees the
    // result without looking one up.
    enqueue_response(new_response(q, RSP_ENABLED, nullptr, 0));
}

// A failure of the reconciliation itself is reported to the one client as RSM_ERR_SECURITY,
// whereas a failed renewal ends in failed.
void process_rec_meths(const Request *q)
{
    renew();
    sec_buffer_desc in = {static_cast<zt_int32_t>(q->length), const_cast<unsigned char *>(q->data)};
    sec_buffer_desc out = {0, nullptr};
    const int rc = sec_reconcile_auth_methods(&in, &out);
    // The output is copied into the record before sec_release_buffer gives it back; a zero or
    // negative length becomes an empty payload.
    Response *r = new_response(q, RSP_RECONCILED, out.value, out.length > 0 ? static_cast<uint32_t>(out.length) : 0);
    r->rc = rc;
    r->error = rc == 0 ? 0 : RSM_ERR_SECURITY;
    snprintf(r->function, sizeof r->function, "%s", "sec_reconcile_auth_methods");
    sec_release_buffer(&out);
    enqueue_response(r);
}

// Performs one exchange of an authentication. An rc of 0 completes it, 1 means the client must
// send another token, and other values refuse it. Only with 1 does the context outlive this call.
void process_authent(const Request *q)
{
    renew();
    sec_status_desc st = {};
    sec_token_t ctx = q->context;
    const char *function = "sec_receive_sec_context";
    int rc = 0;
    // A later exchange brings its context along in the request, so the socket is set up only once
    // per authentication.
    if (ctx == nullptr) {
        rc = sec_setup_socket(server_token, q->fd, q->tcp ? kRemoteFlags : kLocalFlags, nullptr, &ctx);
        if (rc != 0)
            function = "sec_setup_socket";
    }
    sec_buffer_desc out = {0, nullptr};
    if (rc == 0) {
        sec_buffer_desc in = {static_cast<zt_int32_t>(q->length), const_cast<unsigned char *>(q->data)};
        rc = sec_receive_sec_context(&st, server_token, &in, &ctx, &out);
        if (rc > 1 && rsm_trc(TRC_SEC))
            tr_record_printf_1(RSM_TRACE_COMPONENT, "sec: lcid %u: %s gave %d, status %u/%u mechanism %u %.64s\n",
                               q->lcid, function, rc, st.maj_stat, st.min_stat, st.mech_code, st.desc);
        if (rc == 3)
            rc = SEC_S_AUTHENT_ERR;
    }
    // The reply token is copied here because out is released or handed to sec_end_context further
    // down.
    Response *r = new_response(q, RSP_AUTHENTICATED, out.value, out.length > 0 ? static_cast<uint32_t>(out.length) : 0);
    r->rc = rc;
    // The identity has to be read while the context still exists, so this comes before
    // sec_end_context.
    if (rc == 0) {
        char *name = nullptr, *mapped = nullptr;
        const int id = sec_get_client_identity(&st, ctx, &name, &mapped, nullptr);
        if (id == SEC_S_AUTHENT_ERR) {
            // The exchange itself succeeded, so r->rc stays 0 and the client goes on under the
            // name in unauthent_id rather than being refused.
            r->identity = copy_text(unauthent_id);
        } else if (id == 0) {
            // strdup copies let free_response use plain free, while the originals go back through
            // sec_release_name.
            r->identity = copy_text(name != nullptr ? name : "");
            r->mapped = copy_text(mapped);
            sec_release_name(name);
            sec_release_name(mapped);
        } else {
            failed("sec_get_client_identity", id);
        }
    }
    // An unfinished exchange (1) is no error. An rc of 3 was turned into SEC_S_AUTHENT_ERR above
    // and so gives RSM_ERR_NOT_AUTHENTICATED; what remains is RSM_ERR_SECURITY, the one error for
    // which answer builds error data.
    r->error = rc == 0 || rc == 1 ? 0 : rc == SEC_S_AUTHENT_ERR ? RSM_ERR_NOT_AUTHENTICATED : RSM_ERR_SECURITY;
    snprintf(r->function, sizeof r->function, "%s", function);
    if (rc == 1) {
        // Ownership moves to the response, and answer puts the context back into the connection
        // block for the next exchange.
        r->context = ctx;
        sec_release_buffer(&out);
    } else if (const int e = sec_end_context(&st, ctx, &out)) {
        failed("sec_end_context", e);
    }
    enqueue_response(r);
}

void process_end_context(const Request *q)
{
    sec_status_desc st = {};
    if (const int rc = sec_end_context(&st, q->context, nullptr))
        failed("sec_end_context", rc);
}

// Strict queue order is what lets later steps count on server_token: an OP_ENABLE queued first is
// finished before the next request is taken.
void *dsec_dispatch(void *)
{
    for (;;) {
        lock(&srcb.mutex);
        // A condition wait may wake without a signal, so head is tested again each time.
        while (srcb.head == nullptr)
            if (const int e = pthread_cond_wait(&srcb.cond, &srcb.mutex))
                failed("pthread_cond_wait", e);
        Request *q = srcb.head;
        srcb.head = q->next;
        if (srcb.head == nullptr)
            srcb.tail = nullptr;
        count(CNT_SEC_DEQ_REQUEST);
        // Released before the step runs, so the control loop can go on queuing while a security
        // service blocks.
        unlock(&srcb.mutex);
        switch (q->op) {
        case OP_ENABLE:
            process_enable_security(q);
            break;
        case OP_RECONCILE:
            process_rec_meths(q);
            break;
        case OP_AUTHENTICATE:
            process_authent(q);
            break;
        default:
            process_end_context(q);
            break;
        }
        // Tokens and method lists do not outlive their use.
        memset(q->data, 0, q->length);
        free(q);
    }
}

// ---- The control loop's side --------------------------------------------------------------

void make_sec_thread()
{
    // The pipe, its watch and the condition variable must all be ready before pthread_create,
    // since the new thread uses them at once. RSM_SEC_THREAD is set last, and enqueue_request
    // refuses work without it.
    if (pipe2(spcb.fds, O_CLOEXEC) != 0)
        failed("pipe", errno);
    if (spcb.fds[0] >= RSM_FD_LIMIT)
        LOG_ASSERT(static_cast<uint32_t>(spcb.fds[0]), RSM_FD_LIMIT, "security pipe");
    // dsec_get_response reads until EAGAIN; with a blocking read end it would stall the control
    // loop after the last token. The write end stays blocking.
    const int fl = fcntl(spcb.fds[0], F_GETFL);
    if (fl < 0 || fcntl(spcb.fds[0], F_SETFL, fl | O_NONBLOCK) != 0)
        failed("fcntl", errno);
    rsm_watch_read(spcb.fds[0], dsec_get_response, static_cast<uint32_t>(spcb.fds[0]));
    if (const int e = pthread_cond_init(&srcb.cond, nullptr))
        failed("pthread_cond_init", e);
    pthread_attr_t attr;
    if (const int e = pthread_attr_init(&attr))
        failed("pthread_attr_init", e);
    if (const int e = pthread_attr_setstacksize(&attr, kStack))
        failed("pthread_attr_setstacksize", e);
    if (const int e = pthread_create(&security_thread, &attr, dsec_dispatch, nullptr))
        failed("pthread_create", e);
    if (const int e = pthread_attr_destroy(&attr))
        failed("pthread_attr_destroy", e);
    resmond_flags |= RSM_SEC_THREAD;
}

// Copies the payload, so the caller keeps its buffer, and takes over context. c is null for steps
// that belong to no connection, which leaves lcid, seq, fd and tcp at zero.
void enqueue_request(uint32_t op, const rsm_lccb *c, sec_token_t context, uint32_t code, uint32_t cmd_id,
                     uint32_t length, const void *data)
{
    if (!(resmond_flags & RSM_SEC_THREAD))
        LOG_ASSERT(op, code, "no security thread");
    auto *q = static_cast<Request *>(resmond_malloc_clear(sizeof(Request) + length));
    q->op = op;
    if (c != nullptr) {
        q->lcid = c->lcid;
        q->seq = c->seq;
        q->fd = c->rsp.fd;
        q->tcp = (c->flags & LCCB_TCP) ? 1 : 0;
    }
    q->context = context;
    q->code = code;
    q->cmd_id = cmd_id;
    q->length = length;
    if (length > 0)
        memcpy(q->data, data, length);
    lock(&srcb.mutex);
    const bool was_empty = srcb.head == nullptr;
    if (srcb.tail != nullptr)
        srcb.tail->next = q;
    else
        srcb.head = q;
    srcb.tail = q;
    count(CNT_SEC_ENQ_REQUEST);
    // The only consumer waits only when head is null, so a signal is needed just for the first
    // record; with others queued it finds the next one by itself.
    if (was_empty) {
        if (const int e = pthread_cond_signal(&srcb.cond))
            failed("pthread_cond_signal", e);
        count(CNT_SEC_WAKE_SEC);
    }
    unlock(&srcb.mutex);
}

// The identity record of a completed authentication; LOCALHOST of a local client becomes
// this node's identifier, so that access lists written with LOCALHOST match it.
rsm_identity *make_identity(const rsm_lccb *c, const char *net, const char *mapped)
{
    std::string name = net != nullptr ? net : "";
    // Without an '@' the whole name is compared as the host part. For "root@LOCALHOST", at is 4
    // and host is 5, so only the text after the '@' is replaced.
    const size_t at = name.find('@');
    const size_t host = at == std::string::npos ? 0 : at + 1;
    if (!(c->flags & LCCB_TCP) && name.compare(host, std::string::npos, "LOCALHOST") == 0)
        name.replace(host, std::string::npos, str_node_ID);
    // The mapped name starts behind the network name, its terminator and
    // str_node_ID_LOCALHOST_len_diff further bytes.
    const size_t net_room = name.size() + 1 + static_cast<size_t>(str_node_ID_LOCALHOST_len_diff);
    const size_t mapped_len = mapped != nullptr ? strlen(mapped) + 1 : 0;
    // Rounds up to a multiple of 8: 61 becomes 64, and 64 stays 64.
    const size_t size = (sizeof(rsm_identity) + net_room + mapped_len + 7) & ~size_t{7};
    auto *id = static_cast<rsm_identity *>(resmond_malloc_clear(size));
    id->size = static_cast<uint32_t>(size);
    id->kind = 1;
    // 0 means there is no '@'; even an '@' in first place gives 1.
    id->host_offset = at == std::string::npos ? 0 : static_cast<uint32_t>(host);
    memcpy(id->area, name.c_str(), name.size() + 1);
    id->used = static_cast<uint32_t>(name.size() + 1);
    if (mapped != nullptr) {
        id->mapped_offset = static_cast<uint32_t>(net_room);
        memcpy(id->area + net_room, mapped, mapped_len);
        id->used = static_cast<uint32_t>(net_room + mapped_len);
    }
    return id;
}

// Does not end r->context: the caller must have moved it away or ended it before.
void free_response(Response *r)
{
    free(r->identity);
    free(r->mapped);
    memset(r->data, 0, r->length);
    free(r);
}

// Turns a result into the client's reply. The caller still frees r, on the early return too.
void answer(rsm_lccb *c, Response *r)
{
    c->flags &= ~LCCB_SEC_PENDING;
    rsm_ced *ced = nullptr;
    if (r->error == RSM_ERR_SECURITY)
        ced = mcp_make_ced(c->msg_locale, kSecurityMessage, "si", r->function, r->rc);
    int final = 1;
    if (r->type == RSP_AUTHENTICATED && r->error == 0) {
        if (r->rc == 0) {
            free(c->identity);
            c->identity = make_identity(c, r->identity, r->mapped);
            if (rsm_trc(TRC_SEC, 2))
                tr_record_printf_1(RSM_TRACE_COMPONENT, "sec: lcid %u seq %u identity \"%s\" mapped \"%s\"\n",
                                   c->lcid, c->seq, c->identity->area,
                                   c->identity->mapped_offset != 0 ? c->identity->area + c->identity->mapped_offset
                                                                   : "");
        } else {
            // Another exchange follows, so the reply is marked as not the last one and no session
            // slot is asked for yet.
            final = 0;
        }
        // Null after a completed authentication, the live context after an unfinished one.
        // Clearing r->context leaves the block as sole owner.
        c->context = r->context;
        r->context = nullptr;
        // A TCP client holds a session slot from here on, if its address and the others
        // leave it one.
        if (final && !cci_admit_authenticated(c)) {
            free(ced);
            // A refused client gets no reply, and c must not be used after this call.
            close_client_conn(c);
            return;
        }
    }
    if (rsm_trc(TRC_SEC))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "sec: lcid %u result %u of %u: rc %d error 0x%x %s\n", c->lcid,
                           r->type, r->code, r->rc, r->error, r->error != 0 ? r->function : "");
    cci_queue_session_response(c, r->code, r->cmd_id, r->data, r->length, final, r->error, ced);
    free(ced);
}

} // namespace

// Later calls reuse the thread but still queue an OP_ENABLE, which process_enable_security accepts
// only once.
void dsec_enable_security()
{
    if (!(resmond_flags & RSM_SEC_THREAD))
        make_sec_thread();
    enqueue_request(OP_ENABLE, nullptr, nullptr, 0, 0, 0, nullptr);
}

void dsec_reconcile_methods(rsm_lccb *c, uint32_t code, uint32_t cmd_id, uint32_t length, const void *data)
{
    daemon_cntrs[CNT_SEC_REC_METHODS] += 1;
    c->flags |= LCCB_SEC_PENDING;
    enqueue_request(OP_RECONCILE, c, nullptr, code, cmd_id, length, data);
}

void dsec_auth(rsm_lccb *c, uint32_t code, uint32_t cmd_id, uint32_t length, const void *data)
{
    daemon_cntrs[CNT_SEC_AUTHENT] += 1;
    c->flags |= LCCB_SEC_PENDING;
    // The context travels with the request and comes back with its result.
    sec_token_t context = c->context;
    // Leaves a single owner while the step is out: if the connection closes meanwhile, its block
    // has no context to end, and dsec_get_response ends the one that comes back.
    c->context = nullptr;
    enqueue_request(OP_AUTHENTICATE, c, context, code, cmd_id, length, data);
}

// Accepts null, so the drop path can pass on the context of a result without testing it.
void dsec_end_context(sec_token_t context)
{
    if (context != nullptr)
        enqueue_request(OP_END_CONTEXT, nullptr, context, 0, 0, 0, nullptr);
}

void dsec_get_response(uint32_t fd)
{
    char sink[256];
    // The pipe is drained before the queue. The other way round, a result queued between the two
    // loops could lose its token here and lie unseen until a later wake-up.
    for (;;) {
        const ssize_t n = read(static_cast<int>(fd), sink, sizeof sink);
        if (n > 0)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            break;
        if (n < 0 && errno == EINTR)
            continue;
        failed("read", n == 0 ? 0 : errno);
    }
    for (;;) {
        lock(&spcb.mutex);
        Response *r = spcb.head;
        if (r != nullptr) {
            spcb.head = r->next;
            if (spcb.head == nullptr)
                spcb.tail = nullptr;
        }
        // Released for each record, so the security thread never waits while a reply is being
        // made.
        unlock(&spcb.mutex);
        if (r == nullptr)
            break;
        daemon_cntrs[CNT_SEC_DEQ_RESPONSE] += 1;
        if (r->type == RSP_ENABLED) {
            free_response(r);
            continue;
        }
        rsm_lccb *c = rsm_lccb_by_index(r->lcid);
        // A result for lcid 7, seq 41 is dropped when index 7 now holds seq 42.
        if (c == nullptr || c->seq != r->seq || (c->flags & LCCB_CLOSED)) {
            daemon_cntrs[CNT_SEC_MISSED] += 1;
            if (rsm_trc(TRC_SEC))
                tr_record_printf_1(RSM_TRACE_COMPONENT, "sec: result %u for lcid %u seq %u dropped\n", r->type,
                                   r->lcid, r->seq);
            dsec_end_context(r->context);
            free_response(r);
            continue;
        }
        answer(c, r);
        free_response(r);
    }
}
