/* The benchmarks' peer client of corosync: joins a process group and, as the sender,
 * multicasts agreed messages and times each until corosync delivers it back to the
 * sender in the group's total order (latency), then a burst (rate); the others only
 * deliver. The sender ends the run with a last message that makes every member leave.
 *   cpg_peer GROUP MEMBERS                          a member
 *   cpg_peer GROUP MEMBERS SIZE LATENCY COUNT       the sender: LATENCY messages one at
 *                                                   a time, then COUNT back to back
 *   cpg_peer join GROUP SECONDS                     a joiner: cpg_join at once, then
 *                                                   "group members=N left=R,..." at
 *                                                   each configuration change (R the
 *                                                   reason of each member that left:
 *                                                   3 its node down, 5 its process
 *                                                   down), for SECONDS
 *   cpg_peer agreed GROUP MEMBERS SIZE SECONDS      every member: "ready members=N" once
 *                                                   the group holds MEMBERS, then each
 *                                                   line "send N" on stdin multicast as
 *                                                   an agreed message of SIZE bytes
 *                                                   carrying N, each as soon as corosync
 *                                                   takes it, and "deliver seq=N" at each
 *                                                   delivery, for SECONDS (the caller
 *                                                   stamps the lines as it reads them)
 *   cpg_peer connect COUNT                          COUNT times cpg_initialize, then
 *                                                   cpg_local_get (the local node id,
 *                                                   the daemon's first answer, as a
 *                                                   group services client's first notice
 *                                                   is its node number), then
 *                                                   cpg_finalize, each timed:
 *                                                   "cpg connect count=N rate=R
 *                                                   mean_us=M p50_us=P max_us=X
 *                                                   initialize_us=I local_get_us=L
 *                                                   finalize_us=F retries=T" (the
 *                                                   means; T the initializations
 *                                                   corosync asked to try again)
 *   cpg_peer timed GROUP MEMBERS [SIZE LATENCY COUNT GAP_US]
 *                                                   as gs_client_peer of gs_bench client
 *                                                   (without SIZE a member): the sender's
 *                                                   series of peer_times.h, and every
 *                                                   member prints when each message was
 *                                                   delivered to it
 * Output of the sender: "cpg size=S members=M p50_us=P p99_us=Q rate=R"; exit 1 when
 * corosync does not answer, the group does not fill within 30 s or a send fails. */
#include <corosync/cpg.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "peer_times.h"

static uint32_t my_node;
static unsigned members_now;
static uint64_t delivered_seq; /* the sender's own messages delivered back */
static int quit;
static int print_deliveries; /* the agreed mode: each delivery as a line */
static int timed_mode;       /* each delivery noted with its time */

static double now_us(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e6 + (double)ts.tv_nsec / 1e3;
}

static void on_deliver(cpg_handle_t h, const struct cpg_name *g, uint32_t node, uint32_t pid, void *msg, size_t len)
{
    (void)h, (void)g;
    uint64_t seq = 0;
    if (timed_mode)
        peer_note(msg, len, peer_now_ns(), &seq);
    if (len >= 9) {
        memcpy(&seq, msg, 8);
        if (((const char *)msg)[8] == 'q')
            quit = 1;
    }
    if (node == my_node && pid == (uint32_t)getpid())
        delivered_seq = seq;
    if (print_deliveries) {
        printf("deliver seq=%llu\n", (unsigned long long)seq);
        fflush(stdout);
    }
}

static int print_changes; /* the join mode: each configuration change as a line */

static void on_confchg(cpg_handle_t h, const struct cpg_name *g, const struct cpg_address *m, size_t n,
                       const struct cpg_address *l, size_t nl, const struct cpg_address *j, size_t nj)
{
    (void)h, (void)g, (void)m, (void)j, (void)nj;
    members_now = (unsigned)n;
    if (print_changes) {
        /* the caller stamps the line as it reads it, as it does the other side's */
        printf("group members=%zu left=", n);
        for (size_t i = 0; i < nl; i++)
            printf(i ? ",%u" : "%u", (unsigned)l[i].reason);
        printf("\n");
        fflush(stdout);
    }
}

static int cmp(const void *a, const void *b)
{
    const double x = *(const double *)a, y = *(const double *)b;
    return x < y ? -1 : x > y;
}

static void pump(cpg_handle_t h, int fd, int ms)
{
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, ms) > 0)
        cpg_dispatch(h, CS_DISPATCH_ALL);
}

/* One agreed multicast of buf, retried while corosync asks for it again (30 s). */
static int mcast(cpg_handle_t h, int fd, char *buf, size_t size)
{
    struct iovec v = {buf, size};
    const double until = now_us() + 30e6;
    for (;;) {
        cs_error_t rc = cpg_mcast_joined(h, CPG_TYPE_AGREED, &v, 1);
        if (rc == CS_OK)
            return 0;
        /* flow control or a membership change under way: deliver, then try again */
        if (now_us() > until) {
            fprintf(stderr, "cpg_peer: cpg_mcast_joined: error %d for 30 s\n", rc);
            return -1;
        }
        pump(h, fd, rc == CS_ERR_TRY_AGAIN ? 1 : 10);
    }
}

static int send_msg(cpg_handle_t h, int fd, char *buf, size_t size, uint64_t seq, char kind)
{
    memcpy(buf, &seq, 8);
    buf[8] = kind;
    return mcast(h, fd, buf, size);
}

/* The agreed mode once the group is whole: stdin's "send N" lines multicast, every
 * delivery printed, until the time is up (stdin's end stops only the sending). */
static int agreed(cpg_handle_t h, int fd, size_t size, double seconds)
{
    char *buf = calloc(1, size);
    if (buf == NULL)
        return 1;
    char line[64];
    size_t have = 0;
    int in_open = 1;
    printf("ready members=%u\n", members_now);
    fflush(stdout);
    const double end = now_us() + seconds * 1e6;
    while (now_us() < end) {
        struct pollfd p[2] = {{fd, POLLIN, 0}, {0, POLLIN, 0}};
        if (poll(p, in_open ? 2 : 1, 100) <= 0)
            continue;
        if (p[0].revents & POLLIN)
            cpg_dispatch(h, CS_DISPATCH_ALL);
        if (!in_open || !(p[1].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t got = read(0, line + have, sizeof line - 1 - have);
        if (got <= 0) {
            in_open = 0;
            continue;
        }
        have += (size_t)got;
        char *nl;
        while ((nl = memchr(line, '\n', have)) != NULL) {
            *nl = '\0';
            unsigned long long seq;
            if (sscanf(line, "send %llu", &seq) == 1 && send_msg(h, fd, buf, size, seq, 'd') != 0) {
                free(buf);
                return 1;
            }
            have -= (size_t)(nl + 1 - line);
            memmove(line, nl + 1, have);
        }
        if (have == sizeof line - 1)
            have = 0; /* a line past any "send N": dropped */
    }
    free(buf);
    return 0;
}

/* The connect mode: no group is joined, so no callback ever comes; the node id asked for
 * is the first thing the daemon tells a new connection. */
static int connect_loop(int count)
{
    double *t = calloc((size_t)count, sizeof *t);
    if (t == NULL)
        return 1;
    double step[3] = {0, 0, 0}; /* the three calls' shares, summed */
    long again = 0;              /* cpg_initialize's CS_ERR_TRY_AGAIN answers, each retried */
    cpg_callbacks_t cb = {.cpg_deliver_fn = on_deliver, .cpg_confchg_fn = on_confchg};
    for (int i = 0; i < count; i++) {
        const double t0 = now_us();
        cpg_handle_t h;
        cs_error_t rc;
        for (int tries = 0; (rc = cpg_initialize(&h, &cb)) == CS_ERR_TRY_AGAIN && tries < 10000; tries++, again++)
            usleep(100); /* the daemon busy with a membership change */
        const double t1 = now_us();
        uint32_t node = 0;
        if (rc == CS_OK)
            rc = cpg_local_get(h, &node);
        if (rc != CS_OK) {
            fprintf(stderr, "cpg_peer: connection %d: cpg_initialize or cpg_local_get: error %d\n", i + 1, rc);
            return 1;
        }
        const double t2 = now_us();
        cpg_finalize(h);
        t[i] = now_us() - t0;
        step[0] += t1 - t0, step[1] += t2 - t1, step[2] += t0 + t[i] - t2;
    }
    double sum = 0;
    for (int i = 0; i < count; i++)
        sum += t[i];
    qsort(t, (size_t)count, sizeof *t, cmp);
    printf("cpg connect count=%d rate=%.1f mean_us=%.1f p50_us=%.1f max_us=%.1f initialize_us=%.1f local_get_us=%.1f"
           " finalize_us=%.1f retries=%ld\n",
           count, count / (sum / 1e6), sum / count, t[count / 2], t[count - 1], step[0] / count, step[1] / count,
           step[2] / count, again);
    fflush(stdout);
    free(t);
    return 0;
}

/* The timed mode's sender, its handle and buffer set once the group is whole. */
static cpg_handle_t timed_h;
static int timed_fd;
static char *timed_buf;
static size_t timed_size;

static int timed_send(uint64_t seq, char kind)
{
    peer_stamp(timed_buf, seq, kind);
    return mcast(timed_h, timed_fd, timed_buf, timed_size);
}

static int timed_delivered(uint64_t seq)
{
    const double until = now_us() + 30e6;
    while (delivered_seq < seq && now_us() < until)
        pump(timed_h, timed_fd, 100);
    return delivered_seq < seq;
}

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "connect") == 0 && atoi(argv[2]) > 0)
        return connect_loop(atoi(argv[2]));
    if ((argc == 4 || argc == 8) && strcmp(argv[1], "timed") == 0) {
        timed_mode = 1;
        argv++;
        argc--;
    }
    const int joiner = !timed_mode && argc == 4 && strcmp(argv[1], "join") == 0;
    const int agreed_mode = argc == 6 && strcmp(argv[1], "agreed") == 0;
    if (argc != 3 && argc != 6 && !joiner && !(timed_mode && argc == 7)) {
        fprintf(stderr, "usage: cpg_peer GROUP MEMBERS [SIZE LATENCY COUNT] | cpg_peer join GROUP SECONDS"
                        " | cpg_peer agreed GROUP MEMBERS SIZE SECONDS"
                        " | cpg_peer timed GROUP MEMBERS [SIZE LATENCY COUNT GAP_US]"
                        " | cpg_peer connect COUNT\n");
        return 2;
    }
    if (joiner) {
        print_changes = 1;
        argv++; /* GROUP where the other forms have it */
    }
    if (agreed_mode)
        argv++;
    const unsigned members = joiner ? 0 : (unsigned)atoi(argv[2]);
    cpg_callbacks_t cb = {.cpg_deliver_fn = on_deliver, .cpg_confchg_fn = on_confchg};
    cpg_handle_t h;
    cs_error_t rc = CS_ERR_LIBRARY;
    for (int i = 0; i < 300 && rc != CS_OK; i++) {
        rc = cpg_initialize(&h, &cb);
        if (rc != CS_OK)
            usleep(100000);
    }
    if (rc != CS_OK || cpg_local_get(h, &my_node) != CS_OK) {
        fprintf(stderr, "cpg_peer: corosync does not answer (%d)\n", rc);
        return 1;
    }
    struct cpg_name name;
    name.length = (uint32_t)strlen(argv[1]);
    memcpy(name.value, argv[1], name.length);
    const double joinBy = now_us() + 30e6;
    while ((rc = cpg_join(h, &name)) == CS_ERR_TRY_AGAIN && now_us() < joinBy)
        usleep(10000); /* a membership change under way */
    if (rc != CS_OK) {
        fprintf(stderr, "cpg_peer: cpg_join: error %d\n", rc);
        return 1;
    }
    int fd;
    cpg_fd_get(h, &fd);
    if (joiner) {
        const double end = now_us() + atof(argv[2]) * 1e6;
        while (now_us() < end)
            pump(h, fd, 100);
        cpg_finalize(h);
        return 0;
    }
    const double until = now_us() + 30e6;
    while (members_now < members && now_us() < until)
        pump(h, fd, 100);
    if (members_now < members) {
        fprintf(stderr, "cpg_peer: %u of %u members\n", members_now, members);
        return 1;
    }
    if (agreed_mode) {
        print_deliveries = 1;
        const int rc2 = agreed(h, fd, (size_t)atoi(argv[3]) < 9 ? 9 : (size_t)atoi(argv[3]), atof(argv[4]));
        cpg_finalize(h);
        return rc2;
    }
    if (timed_mode)
        peer_cpu_mark();
    if (timed_mode && argc == 7) {
        timed_h = h;
        timed_fd = fd;
        timed_size = (size_t)atoi(argv[3]) < PEER_HEAD ? PEER_HEAD : (size_t)atoi(argv[3]);
        timed_buf = calloc(1, timed_size);
        const int bad = timed_buf == NULL ||
                        peer_series(timed_send, timed_delivered, atoi(argv[4]), atoi(argv[5]), atol(argv[6]));
        peer_print();
        cpg_finalize(h);
        return bad;
    }
    if (argc == 3) {
        while (!quit)
            pump(h, fd, 1000);
        if (timed_mode)
            peer_print();
        cpg_finalize(h);
        return 0;
    }
    const size_t size = (size_t)atoi(argv[3]) < 9 ? 9 : (size_t)atoi(argv[3]);
    const int latency = atoi(argv[4]), count = atoi(argv[5]);
    char *buf = calloc(1, size);
    double *lat = calloc((size_t)latency + 1, sizeof *lat);
    uint64_t seq = 0;
    for (int i = 0; i <= latency; i++) { /* the first one warms up */
        const double t0 = now_us();
        if (send_msg(h, fd, buf, size, ++seq, 'd') != 0)
            return 1;
        while (delivered_seq < seq)
            pump(h, fd, 1000);
        if (i > 0)
            lat[i - 1] = now_us() - t0;
    }
    const double t0 = now_us();
    for (int i = 0; i < count; i++)
        if (send_msg(h, fd, buf, size, ++seq, 'd') != 0)
            return 1;
    while (delivered_seq < seq)
        pump(h, fd, 1000);
    const double span = now_us() - t0;
    qsort(lat, (size_t)latency, sizeof *lat, cmp);
    printf("cpg size=%zu members=%u p50_us=%.1f p99_us=%.1f rate=%.1f\n", size, members, lat[latency / 2],
           lat[(latency * 99 + 99) / 100 - 1], count / (span / 1e6));
    fflush(stdout);
    send_msg(h, fd, buf, size, ++seq, 'q');
    while (delivered_seq < seq)
        pump(h, fd, 1000);
    cpg_finalize(h);
    return 0;
}
