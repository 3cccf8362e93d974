/* The client benchmark's peer over the installed group services library (gs_bench
 * client): joins a one-phase group as a provider and, as the sender, sends provider
 * messages through gr_sv_send_message; every member (the sender too) notes when each
 * message's approved callback runs. Built twice: gs_client_peer_r on -lgr_sv_r, where
 * THREADS threads each loop in gr_sv_dispatch(GR_SV_BLOCKING) while the main thread
 * sends, and gs_client_peer on -lgr_sv, whose one thread polls the descriptor and
 * dispatches without blocking (THREADS must be 1).
 *   gs_client_peer GROUP MEMBERS THREADS                          a member
 *   gs_client_peer GROUP MEMBERS THREADS SIZE LATENCY COUNT GAP   the sender
 * It prints "joined providers=N" once its own join is approved (flushed: the bench starts
 * the other members after the one it means to lead the group, its first joiner), and
 * "filled first_node=K" once the group is whole. Each waits for the group to hold MEMBERS
 * providers, then the sender sends LATENCY + 1
 * messages of SIZE bytes one at a time (the first untimed), each GAP microseconds after
 * its own approved callback of the last, then COUNT, each as soon as that callback came
 * (a provider has one proposal pending at a time), and a last one that ends every member.
 * At its end each prints "got seq=N sent=NS at=NS" for every message (peer_times.h);
 * exit 1 when setup, the join or a send fails or the group does not fill in 60 s. */
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#if GS_PEER_THREADED
#include <pthread.h>
#endif

#include <gr_sv.h>

#include "peer_times.h"

static gr_sv_descriptor_t fd = -1;
static gr_sv_token_t token = -1;
static unsigned members_now;
static int first_node = -1; /* the node of the first provider listed */
static uint64_t last_seq; /* the last message whose approved callback ran here */
static int quit, lost;
static char *buf;
static size_t size;

#if GS_PEER_THREADED
static int (*waiting_for)(void); /* what the main thread waits for, none when it does not */
static pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t c = PTHREAD_COND_INITIALIZER;
#define LOCK() pthread_mutex_lock(&m)
/* the main thread woken only when what it waits for came: not once a message */
#define UNLOCK()                                                                                                       \
    do {                                                                                                               \
        if (waiting_for != NULL && (lost || waiting_for()))                                                            \
            pthread_cond_signal(&c);                                                                                   \
        pthread_mutex_unlock(&m);                                                                                      \
    } while (0)
#else
#define LOCK() ((void)0)
#define UNLOCK() ((void)0)
#endif

static void approved(gr_sv_approved_notification_t *n)
{
    const uint64_t at = peer_now_ns();
    const gr_sv_proposal_t *p = n->gs_proposal;
    LOCK();
    if (p->gs_current_providers != NULL) {
        const gr_sv_membership_t *now = p->gs_current_providers;
        /* the bench starts the other members once the one meant to lead is in */
        if (members_now == 0 && now->gs_count > 0) {
            printf("joined providers=%u\n", (unsigned)now->gs_count);
            fflush(stdout);
        }
        members_now = now->gs_count;
        if (now->gs_count > 0 && now->gs_providers != NULL)
            first_node = now->gs_providers[0]._gs_provider_info._gs_node_number;
    }
    const gr_sv_provider_message_t *msg = p->gs_provider_message;
    uint64_t seq = 0;
    if (msg != NULL && msg->gs_length > 0) {
        const char kind = peer_note(msg->gs_message, (size_t)msg->gs_length, at, &seq);
        if (kind != 0 && seq > last_seq)
            last_seq = seq;
        if (kind == 'q')
            quit = 1;
    }
    UNLOCK();
}

static void rejected(gr_sv_rejected_notification_t *n)
{
    (void)n;
    fprintf(stderr, "gs_client_peer: a proposal was rejected\n");
}

static void n_phase(gr_sv_n_phase_notification_t *n) { (void)n; }
static void announcement(gr_sv_announcement_notification_t *n) { (void)n; }

static void delayed(gr_sv_delayed_error_notification_t *n)
{
    fprintf(stderr, "gs_client_peer: delayed error %d\n", (int)n->gs_delayed_return_code);
}

#if GS_PEER_THREADED
static void *dispatcher(void *arg)
{
    (void)arg;
    while (gr_sv_dispatch(GR_SV_BLOCKING) == GR_SV_OK)
        ;
    LOCK();
    lost = 1;
    UNLOCK();
    return NULL;
}
#endif

/* Waits until ready() holds (read under the lock) or seconds passed; whether it holds. */
static int wait_until(int (*ready)(void), double seconds)
{
    const uint64_t end = peer_now_ns() + (uint64_t)(seconds * 1e9);
#if GS_PEER_THREADED
    struct timespec ts = {(time_t)(end / 1000000000u), (long)(end % 1000000000u)};
    pthread_mutex_lock(&m);
    waiting_for = ready;
    while (!ready() && !lost)
        if (pthread_cond_timedwait(&c, &m, &ts) != 0)
            break;
    waiting_for = NULL;
    const int r = ready();
    pthread_mutex_unlock(&m);
    return r;
#else
    while (!ready()) {
        if (lost || peer_now_ns() > end)
            return 0;
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 100);
        if (gr_sv_dispatch(GR_SV_NON_BLOCKING) != GR_SV_OK)
            lost = 1;
    }
    return 1;
#endif
}

static unsigned want_members;
static uint64_t want_seq;
static int filled(void) { return members_now >= want_members; }
static int seen(void) { return last_seq >= want_seq; }
static int ended(void) { return quit; }

static int send_one(uint64_t seq, char kind)
{
    peer_stamp(buf, seq, kind);
    gr_sv_proposal_info_t p;
    memset(&p, 0, sizeof p);
    p._gs_protocol_info._gs_message_request.gs_num_phases = GR_SV_1_PHASE;
    p._gs_protocol_info._gs_message_request.gs_message.gs_length = (int32_t)size;
    p._gs_protocol_info._gs_message_request.gs_message.gs_message = buf;
    for (int tries = 0;; tries++) {
        const gr_sv_rc_t rc = gr_sv_send_message(token, &p);
        if (rc == GR_SV_OK)
            return 0;
        /* the last one's request still pending in the library: its turn comes at once */
        if (rc != GR_SV_COLLIDE || tries == 100000) {
            fprintf(stderr, "gs_client_peer: gr_sv_send_message %llu: rc %d\n", (unsigned long long)seq, (int)rc);
            return 1;
        }
        usleep(10);
    }
}

static int delivered(uint64_t seq)
{
    want_seq = seq;
    if (wait_until(seen, 30))
        return 0;
    fprintf(stderr, "gs_client_peer: message %llu not delivered back in 30 s\n", (unsigned long long)seq);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 4 && argc != 8) {
        fprintf(stderr, "usage: gs_client_peer GROUP MEMBERS THREADS [SIZE LATENCY COUNT GAP_US]\n");
        return 2;
    }
    want_members = (unsigned)atoi(argv[2]);
    const int threads = atoi(argv[3]);
#if !GS_PEER_THREADED
    if (threads != 1) {
        fprintf(stderr, "gs_client_peer: one thread only without the threaded library\n");
        return 2;
    }
#endif
    if (threads < 1 || threads > 64 || want_members < 1)
        return 2;
    size = argc == 8 ? (size_t)atoi(argv[4]) : PEER_HEAD;
    if (size < PEER_HEAD)
        size = PEER_HEAD;
    buf = calloc(1, size);
    gr_sv_responsiveness_t r;
    memset(&r, 0, sizeof r);
    gr_sv_rc_t rc = gr_sv_setup(10, 7, &fd, GR_SV_SOCKET_NO_SIGNAL, &r, NULL, NULL, delayed, NULL);
    if (rc != GR_SV_OK || buf == NULL) {
        fprintf(stderr, "gs_client_peer: gr_sv_setup: rc %d\n", (int)rc);
        return 1;
    }
    gr_sv_group_attributes_t a;
    memset(&a, 0, sizeof a);
    a.gs_sizeof_group_attributes = 40;
    a.gs_num_phases = GR_SV_1_PHASE;
    a.gs_group_default_vote = GR_SV_VOTE_APPROVE;
    a.gs_group_name = argv[1];
    gr_sv_proposal_info_t p;
    memset(&p, 0, sizeof p);
    p._gs_protocol_info._gs_join_request.gs_group_attributes = &a;
    p._gs_protocol_info._gs_join_request.gs_n_phase_protocol_callback = n_phase;
    p._gs_protocol_info._gs_join_request.gs_protocol_approved_callback = approved;
    p._gs_protocol_info._gs_join_request.gs_protocol_rejected_callback = rejected;
    p._gs_protocol_info._gs_join_request.gs_announcement_callback = announcement;
    /* one provider a node: instance 1 at each */
    p._gs_protocol_info._gs_join_request.gs_provider_instance = 1;
    rc = gr_sv_join(&token, &p);
    if (rc != GR_SV_OK) {
        fprintf(stderr, "gs_client_peer: gr_sv_join: rc %d\n", (int)rc);
        return 1;
    }
#if GS_PEER_THREADED
    for (int i = 0; i < threads; i++) {
        pthread_t t;
        if (pthread_create(&t, NULL, dispatcher, NULL) != 0)
            return 1;
        pthread_detach(t);
    }
#endif
    if (!wait_until(filled, 60)) {
        fprintf(stderr, "gs_client_peer: %u of %u members\n", members_now, want_members);
        return 1;
    }
    printf("filled first_node=%d\n", first_node);
    peer_cpu_mark();
    int bad = 0;
    if (argc == 8)
        bad = peer_series(send_one, delivered, atoi(argv[5]), atoi(argv[6]), atol(argv[7]));
    else if (!wait_until(ended, 3600))
        bad = 1;
    LOCK();
    peer_print();
    UNLOCK();
    /* the dispatchers still block in the library: the process ends under them */
    _exit(bad);
}
