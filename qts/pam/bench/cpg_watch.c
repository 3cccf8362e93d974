/* The benchmarks' eye on corosync: joins a process group and prints each membership
 * change of the ring with its wall-clock time, as tpsvclient prints the daemon's
 * events, so that one script reads both sides' detection times the same way.
 *   cpg_watch [SECONDS]   waits up to SECONDS (default 60) for corosync to answer
 * Output: "totem time=S.USEC members=N,N,..." per ring change; exit 1 when corosync
 * goes away. */
#include <corosync/cpg.h>
#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static void print_time(const char *what)
{
    struct timeval tv;
    gettimeofday(&tv, NULL);
    printf("%s time=%ld.%06ld", what, (long)tv.tv_sec, (long)tv.tv_usec);
}

static void print_members(uint32_t count, const uint32_t *ids)
{
    printf(" members=");
    for (uint32_t i = 0; i < count; i++)
        printf(i ? ",%u" : "%u", ids[i]);
    printf("\n");
    fflush(stdout);
}

static void on_totem(cpg_handle_t h, struct cpg_ring_id ring, uint32_t count, const uint32_t *ids)
{
    (void)h;
    print_time("totem");
    printf(" ring=%u.%llu", ring.nodeid, (unsigned long long)ring.seq);
    print_members(count, ids);
}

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

static void on_deliver(cpg_handle_t h, const struct cpg_name *g, uint32_t node, uint32_t pid,
                       void *msg, size_t len)
{
    (void)h, (void)g, (void)node, (void)pid, (void)msg, (void)len;
}

int main(int argc, char **argv)
{
    int wait_s = argc > 1 ? atoi(argv[1]) : 60;
    cpg_model_v1_data_t model = {
        .model = CPG_MODEL_V1,
        .cpg_deliver_fn = on_deliver,
        .cpg_confchg_fn = on_confchg,
        .cpg_totem_confchg_fn = on_totem,
        .flags = CPG_MODEL_V1_DELIVER_INITIAL_TOTEM_CONF,
    };
    cpg_handle_t h;
    cs_error_t rc = CS_ERR_LIBRARY;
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
        if (cpg_dispatch(h, CS_DISPATCH_ALL) != CS_OK)
            return 1;
    }
}
