/* The benchmarks' eye on corosync: joins a process group and prints each membership
 * change of the ring with its wall-clock time, as tpsvclient prints the daemon's
 * events, so that one script reads both sides' detection times the same way.
 *   cpg_watch [SECONDS]   waits up to SECONDS (default 60) for corosync to answer
 *   cpg_watch joins N PREFIX   N handles at once, each joining its own new group
 *                         PREFIXi, timed until every one has seen itself in its group
 * Output: "totem time=S.USEC members=N,N,..." per ring change; exit 1 when corosync
 * goes away. The joins: "cpg joins N MS". */
#include <corosync/cpg.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

/* Leaves the line open: a caller must finish it with print_members, which adds the newline and
   flushes. The microseconds are zero-padded to six digits, so 5 s and 42 us prints as 5.000042 and
   not as 5.42. */
static void print_time(const char *what)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    printf("%s time=%ld.%06ld", what, (long)tv.tv_sec, (long)tv.tv_usec);
}

static void print_members(uint32_t count, const uint32_t *ids)
{
    printf(" members=");
    /* The comma goes before each id but the first: 1, 2, 3 gives "members=1,2,3", and a count of 0
       leaves the list empty. */
    for (uint32_t i = 0; i < count; i++)
        printf(i ? ",%u" : "%u", ids[i]);
    printf("\n");
    /* Into a pipe or a file stdout is fully buffered, so without the flush a reader would get the
       events late. */
    fflush(stdout);
}

static void on_totem(cpg_handle_t h, struct cpg_ring_id ring, uint32_t count, const uint32_t *ids)
{
    (void)h;
    print_time("totem");
    printf(" ring=%u.%llu", ring.nodeid, (unsigned long long)ring.seq);
    print_members(count, ids);
}

/* Prints node ids without the process ids, so two member processes on one node show its id twice. */
static void on_confchg(cpg_handle_t h, const struct cpg_name *g, const struct cpg_address *members,
                       size_t n_members, const struct cpg_address *left, size_t n_left,
                       const struct cpg_address *joined, size_t n_joined)
{
    (void)h, (void)g, (void)left, (void)n_left, (void)joined, (void)n_joined;
    uint32_t ids[CPG_MEMBERS_MAX];
    size_t n = n_members < CPG_MEMBERS_MAX ? n_members : CPG_MEMBERS_MAX;
    for (size_t i = 0; i < n; i++)
        ids[i] = members[i].nodeid;
    print_time("group");
    print_members((uint32_t)n, ids);
}

/* Messages sent to the group are dropped; only membership matters here. */
static void on_deliver(cpg_handle_t h, const struct cpg_name *g, uint32_t node, uint32_t pid,
                       void *msg, size_t len)
{
    (void)h, (void)g, (void)node, (void)pid, (void)msg, (void)len;
}

/* Number of handles that have seen their join. cpg_dispatch runs the callbacks in the calling
   thread, so it needs no lock. */
static unsigned joined_now;

/* Counts a handle at the first join it sees, without comparing node or process id. That join is
   its own only if nobody else uses the group, so PREFIX must give unused names. */
static void on_own_confchg(cpg_handle_t h, const struct cpg_name *g, const struct cpg_address *members,
                           size_t n_members, const struct cpg_address *left, size_t n_left,
                           const struct cpg_address *joined, size_t n_joined)
{
    (void)g, (void)members, (void)n_members, (void)left, (void)n_left, (void)joined;
    void *seen = NULL;
    cpg_context_get(h, &seen);
    /* The handle's context serves as a "counted" flag: NULL until the first join, then any
       non-null pointer, here the counter's address. A later join in the same group is thus not
       counted twice. */
    if (n_joined > 0 && seen == NULL) {
        cpg_context_set(h, &joined_now);
        joined_now++;
    }
}

/* Monotonic, so setting the wall clock during a run does not distort the figure; only differences
   between two calls mean anything. */
static double now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

static int joins(unsigned n, const char *prefix)
{
    cpg_callbacks_t calls = {.cpg_deliver_fn = on_deliver, .cpg_confchg_fn = on_own_confchg};
    cpg_handle_t *h = calloc(n, sizeof *h);
    struct pollfd *p = calloc(n, sizeof *p);
    if (h == NULL || p == NULL)
        return 1;
    /* Every handle is connected before the clock starts, which keeps connection setup out of the
       result. */
    for (unsigned i = 0; i < n; i++) {
        if (cpg_initialize(&h[i], &calls) != CS_OK) {
            fprintf(stderr, "cpg_watch: corosync does not answer\n");
            return 1;
        }
        int fd;
        cpg_fd_get(h[i], &fd);
        p[i] = (struct pollfd){.fd = fd, .events = POLLIN};
    }
    const double t0 = now_ms();
    for (unsigned i = 0; i < n; i++) {
        struct cpg_name group;
        group.length = (uint32_t)snprintf(group.value, sizeof group.value, "%s%u", prefix, i);
        cs_error_t rc;
        /* Corosync may refuse a join for the moment; the retries, 1 ms apart, count towards the
           measured time. */
        while ((rc = cpg_join(h[i], &group)) == CS_ERR_TRY_AGAIN)
            usleep(1000);
        if (rc != CS_OK) {
            fprintf(stderr, "cpg_watch: cannot join (error %d)\n", rc);
            return 1;
        }
    }
    while (joined_now < n) {
        if (now_ms() - t0 > 60000) {
            fprintf(stderr, "cpg_watch: %u of %u joins seen in 60 s\n", joined_now, n);
            return 1;
        }
        /* The one-second timeout lets the 60 s limit above be checked even when no event arrives. */
        if (poll(p, n, 1000) < 0 && errno != EINTR)
            return 1;
        for (unsigned i = 0; i < n; i++)
            if (p[i].revents & POLLIN)
                cpg_dispatch(h[i], CS_DISPATCH_ALL);
    }
    printf("cpg joins %u %.3f\n", n, now_ms() - t0);
    for (unsigned i = 0; i < n; i++)
        cpg_finalize(h[i]);
    free(h);
    free(p);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "joins") == 0)
        return joins((unsigned)atoi(argv[2]), argv[3]);
    int wait_s = argc > 1 ? atoi(argv[1]) : 60;
    cpg_model_v1_data_t model = {
        .model = CPG_MODEL_V1,
        .cpg_deliver_fn = on_deliver,
        .cpg_confchg_fn = on_confchg,
        .cpg_totem_confchg_fn = on_totem,
        .flags = CPG_MODEL_V1_DELIVER_INITIAL_TOTEM_CONF,
    };
    cpg_handle_t h;
    /* Stays an error if the loop makes no attempt, as with SECONDS of 0. */
    cs_error_t rc = CS_ERR_LIBRARY;
    /* Ten attempts per second of waiting: the default 60 gives 600, with 100 ms after each
       failure. */
    for (int i = 0; i < wait_s * 10; i++) {
        rc = cpg_model_initialize(&h, CPG_MODEL_V1, (cpg_model_data_t *)&model, NULL);
        if (rc == CS_OK)
            break;
        usleep(100000);
    }
    if (rc != CS_OK) {
        fprintf(stderr, "cpg_watch: corosync does not answer (error %d)\n", rc);
        return 1;
    }
    struct cpg_name group;
    strcpy(group.value, "zt_bench");
    /* A cpg name is counted, not terminated: the length is 8 here, without the null byte. */
    group.length = (uint32_t)strlen(group.value);
    while ((rc = cpg_join(h, &group)) == CS_ERR_TRY_AGAIN)
        usleep(100000);
    if (rc != CS_OK) {
        fprintf(stderr, "cpg_watch: cannot join (error %d)\n", rc);
        return 1;
    }
    int fd;
    cpg_fd_get(h, &fd);
    for (;;) {
        struct pollfd p = {.fd = fd, .events = POLLIN};
        if (poll(&p, 1, -1) < 0 && errno != EINTR)
            return 1;
        /* Runs whatever callbacks are pending and returns without blocking, so coming here after
           an interrupted poll does no harm. */
        if (cpg_dispatch(h, CS_DISPATCH_ALL) != CS_OK)
            return 1;
    }
}
