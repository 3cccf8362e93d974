// The request ring, the dispatcher that grows and shrinks the worker pool, the workers
// and the stop sequence. Workers wait for work with a predicate (requests waiting and the
// generator seeded), so no wake-up is lost: one that finds nothing goes back to waiting,
// and one that finishes a request takes the next at once; a queued request wakes one. The pool grows by at most one
// worker per dispatcher wake-up and only when work has waited more than 2 seconds or 5 or
// more requests wait; it shrinks back to its minimum when the ring empties. Nothing is
// cancelled: the stop sequence sets a flag, shuts the connections down and wakes every
// thread, and each leaves through its own clean-up.
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include <tr_trace.h>
#include <ztcas_sock.h>

#include "../common/cas_internal.h"
#include "casd.h"
#include "casd_errlog.h"

namespace zt::casd {

cas__rqueue_t CAS_RQUEUE;
cas__thpool_t CAS_THPOOL;

namespace {

cas__rqueue_t &Q = CAS_RQUEUE;
cas__thpool_t &P = CAS_THPOOL;

class Locked {
public:
    Locked() { pthread_mutex_lock(&Q.mutex); }
    ~Locked() { pthread_mutex_unlock(&Q.mutex); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
};

timespec after_ms(long ms)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    ts.tv_sec += ms / 1000;
    ts.tv_nsec += (ms % 1000) * 1000000L;
    if (ts.tv_nsec >= 1000000000L) {
        ++ts.tv_sec;
        ts.tv_nsec -= 1000000000L;
    }
    return ts;
}

// A condition variable whose timed waits run on the monotonic clock.
int init_cond(pthread_cond_t *c)
{
    pthread_condattr_t a;
    int rc = pthread_condattr_init(&a);
    if (rc == 0)
        rc = pthread_condattr_setclock(&a, CLOCK_MONOTONIC);
    if (rc == 0)
        rc = pthread_cond_init(c, &a);
    pthread_condattr_destroy(&a);
    return rc;
}

int thread_init_failure(const char *call, int rc, const char *type, const void *object, int size)
{
    fc_eid_t eid = {};
    feb_ERRID_ZTS_THRDI_ER(&eid, CASD_HERE, call, type, object, size);
    return cas::raise(E_THREAD, cas::M_THREAD, call, rc);
}

cas__thread_t *record_of(cas__dlink_elem_t *e) { return reinterpret_cast<cas__thread_t *>(e); }
cas__rqueue_elem_t *element_of(cas__dlink_elem_t *e)
{
    return reinterpret_cast<cas__rqueue_elem_t *>(e);
}

void trace_tid(zt_uint32_t id, pid_t tid)
{
    const int32_t t = tid;
    tr_record_data_1("_SEC", id, 1, &t, 4);
}

// ---- Pool operations (queue lock held) --------------------------------------------------

void add_to_ipool(cas__thread_t *r)
{
    cas__add_elem_to_dllist(&r->link, &P.ipool);
    r->state = 1;
    ++P.count;
    ++P.icount;
}

void move_to_apool(cas__thread_t *r)
{
    cas__rem_elem_from_dllist(&r->link, &P.ipool);
    cas__add_elem_to_dllist(&r->link, &P.apool);
    r->state = 2;
    --P.icount;
}

void move_to_ipool(cas__thread_t *r)
{
    cas__rem_elem_from_dllist(&r->link, &P.apool);
    cas__add_elem_to_dllist(&r->link, &P.ipool);
    r->state = 1;
    ++P.icount;
}

void *worker_routine(void *arg);

int start_thread(cas__thread_t *r)
{
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0)
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc == 0)
        rc = pthread_create(&r->thread, &attr, worker_routine, r);
    pthread_attr_destroy(&attr);
    return rc;
}

int create_worker_thread(cas__thread_t **out)
{
    auto *r = new (std::nothrow) cas__thread_t;
    if (r == nullptr)
        return cas::raise(E_MEMORY, cas::M_MEMORY, __FILE_NAME__, __LINE__);
    if (const int rc = start_thread(r); rc != 0) {
        delete r;
        return cas::raise(E_THREAD, cas::M_THREAD, "pthread_create", rc);
    }
    add_to_ipool(r);
    if (out != nullptr)
        *out = r;
    return 0;
}

// Takes an idle worker out of the pool; it ends when it next looks, freeing its record.
void destroy_worker_thread(cas__thread_t *r)
{
    cas__rem_elem_from_dllist(&r->link, &P.ipool);
    r->state = 0;
    r->destroyed = true;
    --P.count;
    --P.icount;
    pthread_cond_broadcast(&Q.r_cond);
}

// Destroys idle workers from the front of the idle list while keep() says so.
template <class Keep>
void shrink(Keep &&more)
{
    while (P.ipool != nullptr && more())
        destroy_worker_thread(record_of(P.ipool));
}

// A worker whose thread is gone gets a new thread on its record.
void replace_worker_thread(cas__thread_t *r)
{
    r->gone = false;
    if (const int rc = start_thread(r); rc != 0) {
        cas__rem_elem_from_dllist(&r->link, &P.ipool);
        --P.count;
        --P.icount;
        delete r;
        cas::raise(E_THREAD, cas::M_THREAD, "pthread_create", rc);
    }
}

// Marks a record's thread gone when it leaves its routine by any way but its clean-up.
struct Gone {
    cas__thread_t *r;
    bool clean = false;
    ~Gone()
    {
        if (!clean)
            r->gone = true;
    }
};

// ---- The worker ----------------------------------------------------------------------

const char *service_name(zt_uint32_t s)
{
    return s == CAS_SVC_HBA ? "HBA Service" : s == CAS_SVC_CAS ? "CAS Service" : "Unknown Service";
}

const char *request_name(zt_uint32_t r)
{
    switch (r) {
    case CAS_REQ_ACQC: return "HBA Acquire";
    case CAS_REQ_AUTH: return "HBA Authent";
    case CAS_REQ_ACQA: return "HBA AcqAuthent";
    case CAS_REQ_SETU: return "CAS Setup";
    default: return "Unknown Request";
    }
}

// One request: its frame (read whole by the listen loop) in, one frame out (also when no
// handler was found); a failure to unpack, pack or send ends it without a reply.
void serve(cas__rqueue_elem_t *e, pid_t tid)
{
    sec_buffer_desc out = {0, nullptr};
    cas_xdata_desc request = {}, reply = {};
    int rc = cas__unmarshal_xdata(&e->frame, &request);
    if (rc == 0) {
        const cas_header_desc &h = request.header;
        if (info_level_is({1, 4, 8})) {
            const int32_t t = tid, version = int32_t(h.hdr_version);
            const int32_t svc = int32_t(h.hdr_service), req = int32_t(h.hdr_msgtype);
            const char *sn = service_name(h.hdr_service), *rn = request_name(h.hdr_msgtype);
            tr_record_data_1("_SEC", 37, 6, &t, 4, &version, 4, sn, int(strlen(sn) + 1), &svc, 4,
                             rn, int(strlen(rn) + 1), &req, 4);
        }
        reply.header = h;
        cas__handler_t handler = nullptr;
        if (cas__select_service_handler(&reply, &handler) == 0 && handler != nullptr)
            handler(e, &request.xdata, &reply.xdata);
        rc = cas__marshal_xdata(&reply, &out);
        if (rc == 0)
            cas__send_data(e->sockfd, &out);
    }
    cas__safe_free(out.value, size_t(out.length));
    cas__release_xdata(&request);
    cas__release_xdata(&reply);
    cu_set_no_error_1();
}

void *worker_routine(void *arg)
{
    auto *r = static_cast<cas__thread_t *>(arg);
    Gone gone{r};
    r->tid = thread_id();
    pthread_setname_np(pthread_self(), "authd worker"); // as ps -T and the tests see it
    if (info_level_is({1, 4, 8}))
        trace_tid(38, r->tid);
    pthread_mutex_lock(&Q.mutex);
    for (;;) {
        while (!r->destroyed && !Q.stopping && (Q.acount == 0 || Q.seeder == 0))
            pthread_cond_wait(&Q.r_cond, &Q.mutex);
        if (r->destroyed || Q.stopping)
            break;
        move_to_apool(r);
        cas__rqueue_elem_t *e = nullptr;
        if (Q.acount == 0 || cas__dequeue_request(&e) != 0) {
            if (info_level_is({4, 8}))
                trace_tid(45, r->tid);
            move_to_ipool(r);
            pthread_cond_signal(&Q.d_cond);
            if (e == nullptr && Q.acount > 0) { // no memory for the element: not at once
                const timespec later = after_ms(100);
                pthread_cond_timedwait(&Q.r_cond, &Q.mutex, &later);
            }
            cu_set_no_error_1();
            continue;
        }
        pthread_cond_signal(&Q.w_cond);
        if (info_level_is({4, 8})) {
            const int32_t t = r->tid, ref = e->refno;
            tr_record_data_1("_SEC", 46, 2, &t, 4, &ref, 4);
        }
        pthread_mutex_unlock(&Q.mutex);
        serve(e, r->tid);
        pthread_mutex_lock(&Q.mutex);
        cas__cleanup_request(e);
        move_to_ipool(r);
        pthread_cond_signal(&Q.d_cond);
    }
    gone.clean = true;
    cas__thread_cleanup(r);
    pthread_mutex_unlock(&Q.mutex);
    return nullptr;
}

// ---- The dispatcher --------------------------------------------------------------------

void *rqueue_dispatcher(void *)
{
    disp_thread.tid = thread_id();
    if (info_level_is({1, 4, 8}))
        trace_tid(39, disp_thread.tid);
    Locked hold;
    while (Q.seeder == 0 && !Q.stopping)
        pthread_cond_wait(&Q.s_cond, &Q.mutex);
    if (info_level_is({1, 4, 8}))
        tr_record_id_1("_SEC", 41);
    while (!Q.stopping) {
        const timespec until = after_ms(Q.acount > 0 ? 2000 : 30000);
        const bool timed_out = pthread_cond_timedwait(&Q.d_cond, &Q.mutex, &until) == ETIMEDOUT;
        if (Q.stopping)
            break;
        const time_t waited = Q.acount > 0 ? time(nullptr) - Q.aqueue[Q.tail].qtime : 0;
        const cas__pool_step step = cas__pool_decide(Q.acount, waited, P.count, P.max);
        if (step == cas__pool_step::grow && create_worker_thread(nullptr) != 0)
            cu_set_no_error_1(); // tried again at the next wake-up
        if (step == cas__pool_step::shrink)
            shrink([] { return P.icount > Q.acount && P.count > P.min; });
        if (Q.acount > 0) {
            pthread_cond_signal(&Q.r_cond);
            continue;
        }
        if (timed_out) {
            for (cas__dlink_elem_t *l = P.ipool; l != nullptr;) {
                cas__thread_t *r = record_of(l);
                l = l->next;
                if (r->gone)
                    replace_worker_thread(r);
            }
            cu_set_no_error_1();
        }
    }
    cas__thread_cleanup(&disp_thread);
    return nullptr;
}

} // namespace

void cas__busy_reply(int sockfd)
{
    cas_xdata_desc busy = {};
    busy.header.hdr_magic = CAS_MAGIC;
    busy.header.hdr_version = CAS_VERSION;
    busy.header.hdr_rcode = CAS_S_BUSY;
    sec_buffer_desc wire = {0, nullptr};
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    if (cas__marshal_xdata(&busy, &wire) == 0)
        cas__send_data(sockfd, &wire);
    cas__safe_free(wire.value, size_t(wire.length));
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
}

cas__pool_step cas__pool_decide(int waiting, time_t oldest_waited, int workers, int max)
{
    if (waiting > 0 && (waiting >= 5 || oldest_waited > 2))
        return workers < max ? cas__pool_step::grow : cas__pool_step::keep;
    return cas__pool_step::shrink;
}

int cas__request_queue_init()
{
    static const char routine[] = "cas__request_queue_init";
    memset(&Q, 0, sizeof Q);
    int rc = pthread_mutex_init(&Q.mutex, nullptr);
    if (rc != 0)
        return thread_init_failure("pthread_mutex_init", rc, "pthread_mutex_t", &Q.mutex,
                                   int(sizeof Q.mutex));
    pthread_cond_t *conds[] = {&Q.r_cond, &Q.w_cond, &Q.d_cond, &Q.s_cond};
    for (size_t i = 0; i < 4; ++i) {
        if ((rc = init_cond(conds[i])) != 0) {
            for (size_t j = 0; j < i; ++j)
                pthread_cond_destroy(conds[j]);
            pthread_mutex_destroy(&Q.mutex);
            return thread_init_failure("pthread_cond_init", rc, "pthread_cond_t", conds[i],
                                       int(sizeof(pthread_cond_t)));
        }
    }
    Q.size = (cas__rqueue_size <= 0 || cas__rqueue_size > 256) ? 64 : cas__rqueue_size;
    Q.aqueue = new (std::nothrow) cas__rqueue_elem_t[size_t(Q.size)];
    if (Q.aqueue == nullptr) {
        fc_eid_t eid = {};
        const int bytes = Q.size * int(sizeof(cas__rqueue_elem_t));
        feb_ERRID_ZTS_QUE_ER(&eid, CASD_HERE, routine, bytes);
        return cas::raise(E_MEMORY, cas::M_MEMORY, __FILE_NAME__, __LINE__);
    }
    return 0;
}

void cas__trace_ring_full()
{
    if (info_level_is({1, 4, 8})) {
        const int32_t size = Q.size; // set once at start-up
        tr_record_data_1("_SEC", 43, 1, &size, 4);
    }
}

int cas__queue_request(int sockfd, int socktype, sec_buffer_desc *frame)
{
    Locked hold;
    if (Q.stopping)
        return cas::raise(E_THREAD, cas::M_THREAD, "cas__queue_request", ECANCELED);
    if (Q.acount == Q.size) {
        Q.listener_waits = true;
        return kNoRoom;
    }
    cas__rqueue_elem_t &slot = Q.aqueue[Q.head];
    slot.refno = ++Q.refno;
    slot.qtime = time(nullptr);
    slot.sockfd = sockfd;
    slot.socktype = socktype;
    slot.frame = *frame;
    slot.state = 1;
    ++Q.acount;
    Q.head = (Q.head + 1) % Q.size;
    if (info_level_is({4, 8})) {
        char when[64] = "non-translatable";
        struct tm tm;
        if (localtime_r(&slot.qtime, &tm) != nullptr)
            strftime(when, sizeof when, "%b %e %T", &tm);
        const int32_t v[4] = {slot.refno, slot.sockfd, slot.socktype, slot.state};
        tr_record_data_1("_SEC", 44, 5, &v[0], 4, when, int(strlen(when) + 1), &v[1], 4, &v[2], 4,
                         &v[3], 4);
    }
    // An idle worker takes it at once; the dispatcher hears of it for the pool's size. A
    // request queued while the dispatcher was not yet waiting would otherwise wait for its
    // next time-out.
    pthread_cond_signal(&Q.r_cond);
    pthread_cond_signal(&Q.d_cond);
    return 0;
}

int cas__dequeue_request(cas__rqueue_elem_t **element)
{
    cas__rqueue_elem_t &slot = Q.aqueue[Q.tail];
    auto *e = new (std::nothrow) cas__rqueue_elem_t(slot);
    if (e == nullptr)
        return cas::raise(E_MEMORY, cas::M_MEMORY, __FILE_NAME__, __LINE__);
    e->state = 2;
    e->link = {nullptr, nullptr};
    cas__add_elem_to_dllist(&e->link, &Q.pqueue);
    ++Q.pcount;
    slot = cas__rqueue_elem_t();
    Q.tail = (Q.tail + 1) % Q.size;
    --Q.acount;
    if (Q.listener_waits && cas__wake_fd[1] >= 0) {
        Q.listener_waits = false;
        const char b = 'r'; // room in the ring; a full pipe is woken already
        (void)!::write(cas__wake_fd[1], &b, 1);
    }
    *element = e;
    return 0;
}

void cas__cleanup_request(cas__rqueue_elem_t *element)
{
    cas__rem_elem_from_dllist(&element->link, &Q.pqueue);
    --Q.pcount;
    if (element->sockfd >= 0)
        close(element->sockfd);
    cas__safe_free(element->frame.value, size_t(element->frame.length));
    delete element;
}

int cas__start_dispatcher_thread()
{
    Locked hold;
    pthread_t t;
    const char *call = "pthread_create";
    int rc = pthread_create(&t, nullptr, rqueue_dispatcher, nullptr);
    if (rc == 0 && (call = "pthread_detach", rc = pthread_detach(t)) != 0)
        pthread_kill(t, SIGKILL);
    if (rc != 0) {
        fc_eid_t eid = {};
        feb_ERRID_ZTS_THRD_ER(&eid, CASD_HERE, call, rc, "cas__start_dispatcher_thread");
        return cas::raise(E_THREAD, cas::M_THREAD, call, rc);
    }
    disp_thread.thread = t;
    disp_thread.state = 2;
    ++Q.dispatcher;
    return 0;
}

int cas__thread_pool_init()
{
    memset(&P, 0, sizeof P);
    if (const int rc = init_cond(&P.cond); rc != 0)
        return thread_init_failure("pthread_cond_init", rc, "pthread_cond_t", &P.cond,
                                   int(sizeof P.cond));
    P.max = cas__thpool_max <= 0 ? 10 : cas__thpool_max;
    P.min = (cas__thpool_min == 0 || unsigned(cas__thpool_min) > unsigned(P.max))
                ? 1 : cas__thpool_min;
    return 0;
}

int cas__start_worker_threads()
{
    Locked hold;
    for (int i = 0; i < P.min; ++i) {
        if (create_worker_thread(nullptr) != 0) {
            cu_set_no_error_1();
            break;
        }
    }
    if (P.count > 0)
        return 0; // fewer than the minimum is accepted, none is not
    fc_eid_t eid = {};
    feb_ERRID_ZTS_THRD_ER(&eid, CASD_HERE, "pthread_create", 0, "cas__start_worker_threads");
    return cas::raise(E_THREAD, cas::M_NO_WORKERS);
}

void cas__thread_cleanup(cas__thread_t *record)
{
    if (record != &main_thread && record != &disp_thread)
        ++P.ccount;
    if (record->state == 0 && record != &main_thread && record != &disp_thread)
        delete record;
    else
        record->state = 4;
    pthread_cond_broadcast(&P.cond);
}

void cas__server_cleanup()
{
    fc_eid_t eid = {};
    feb_ERRID_CASD_DN_IN(&eid, CASD_HERE);
    {
        Locked hold;
        Q.stopping = true;
        P.ccount = 0;
        // Connections being served are shut down (their workers close them); those still
        // waiting are closed here, unanswered.
        for (cas__dlink_elem_t *l = Q.pqueue; l != nullptr; l = l->next)
            if (element_of(l)->sockfd >= 0)
                shutdown(element_of(l)->sockfd, SHUT_RDWR);
        for (int i = 0, at = Q.tail; i < Q.acount; ++i, at = (at + 1) % Q.size) {
            cas__rqueue_elem_t &slot = Q.aqueue[at];
            if (slot.sockfd >= 0) {
                shutdown(slot.sockfd, SHUT_RDWR);
                close(slot.sockfd);
            }
            cas__safe_free(slot.frame.value, size_t(slot.frame.length));
            slot = cas__rqueue_elem_t();
        }
        Q.acount = 0;
        // The listen loop closes the listening socket itself once woken; its file goes now,
        // so that no client connects to a daemon that no longer serves.
        if (cas__unix_server_fd >= 0)
            unlink(CAS_SERVER_SOCKET);
        if (cas__wake_fd[1] >= 0) {
            const char b = 's';
            (void)!::write(cas__wake_fd[1], &b, 1);
        }
        cas__clean_client_udsockets();
        pthread_cond_broadcast(&Q.r_cond);
        pthread_cond_broadcast(&Q.w_cond);
        pthread_cond_broadcast(&Q.d_cond);
        pthread_cond_broadcast(&Q.s_cond);
    }
    bool ended = false;
    {
        Locked hold;
        for (int i = 0; i < 10 && !ended; ++i) {
            ended = P.ccount >= P.count && main_thread.state == 4 &&
                    (Q.dispatcher == 0 || disp_thread.state == 4);
            if (!ended) {
                const timespec until = after_ms(50);
                pthread_cond_timedwait(&P.cond, &Q.mutex, &until);
            }
        }
        ended = ended || (P.ccount >= P.count && main_thread.state == 4 &&
                          (Q.dispatcher == 0 || disp_thread.state == 4));
    }
    if (!ended)
        kill(getpid(), SIGKILL); // a thread that does not end takes the process with it
    // The process ends, with status 0, when its last thread has ended.
    pthread_exit(nullptr);
}

} // namespace zt::casd
