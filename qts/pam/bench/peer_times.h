/* The messaging peers' record of what each process received (cpg_peer timed and
 * gs_client_peer): every message carries its number and the sender's CLOCK_REALTIME at
 * its send, each process notes its own CLOCK_REALTIME as the message reaches it, and
 * prints them all at its end as "got seq=N sent=NS at=NS", for the caller to take the
 * last member's time of each (the nodes of zt-cluster share the host's clock), then
 * "cpu user_us=U sys_us=S", the processor time the process took since peer_cpu_mark
 * (called once the group is whole, before the first message).
 * The message's head, in the host's byte order (sender and members run on one host):
 * bytes 0-7 the number, byte 8 the kind ('d' data, 'q' the last: every member ends),
 * bytes 9-16 the send time in ns. */
#ifndef PEER_TIMES_H
#define PEER_TIMES_H

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

enum { PEER_HEAD = 17 };

struct peer_got {
    uint64_t seq, sent, at;
};

static struct peer_got *peer_got_v;
static size_t peer_got_n, peer_got_cap;

static inline uint64_t peer_now_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

/* The head of message seq of kind, stamped now, into buf (at least PEER_HEAD bytes). */
static inline void peer_stamp(char *buf, uint64_t seq, char kind)
{
    const uint64_t t = peer_now_ns();
    memcpy(buf, &seq, 8);
    buf[8] = kind;
    memcpy(buf + 9, &t, 8);
}

/* A message received at `at`: noted when its head reads; its kind (0 when it does not). */
static inline char peer_note(const void *msg, size_t len, uint64_t at, uint64_t *seq)
{
    if (len < PEER_HEAD)
        return 0;
    struct peer_got g;
    memcpy(&g.seq, msg, 8);
    memcpy(&g.sent, (const char *)msg + 9, 8);
    g.at = at;
    if (peer_got_n == peer_got_cap) {
        const size_t cap = peer_got_cap ? 2 * peer_got_cap : 1024;
        struct peer_got *v = realloc(peer_got_v, cap * sizeof *v);
        if (v == NULL)
            return 0;
        peer_got_v = v;
        peer_got_cap = cap;
    }
    peer_got_v[peer_got_n++] = g;
    *seq = g.seq;
    return ((const char *)msg)[8];
}

static struct rusage peer_cpu_at_mark;

static inline void peer_cpu_mark(void) { getrusage(RUSAGE_SELF, &peer_cpu_at_mark); }

static inline long long peer_us(struct timeval t) { return (long long)t.tv_sec * 1000000 + t.tv_usec; }

static inline void peer_print(void)
{
    for (size_t i = 0; i < peer_got_n; i++)
        printf("got seq=%llu sent=%llu at=%llu\n", (unsigned long long)peer_got_v[i].seq,
               (unsigned long long)peer_got_v[i].sent, (unsigned long long)peer_got_v[i].at);
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    printf("cpu user_us=%lld sys_us=%lld\n", peer_us(u.ru_utime) - peer_us(peer_cpu_at_mark.ru_utime),
           peer_us(u.ru_stime) - peer_us(peer_cpu_at_mark.ru_stime));
    fflush(stdout);
}

/* The sender's series: latency + 1 messages one at a time (the first warms up), each
 * gap_us after the sender's own delivery of the last, then count more, each as soon as
 * its own delivery of the last came, then the last message ('q'). send(seq, kind) is 0
 * once the message is sent, delivered(seq) 0 once the sender's own delivery of it came;
 * 0 when the whole series went out. */
static inline int peer_series(int (*send)(uint64_t, char), int (*delivered)(uint64_t), int latency, int count,
                              long gap_us)
{
    const struct timespec gap = {gap_us / 1000000, gap_us % 1000000 * 1000};
    uint64_t seq = 0;
    for (int i = 0; i <= latency + count; i++) {
        if (send(++seq, 'd') != 0 || delivered(seq) != 0)
            return 1;
        if (i <= latency)
            nanosleep(&gap, NULL);
    }
    return send(++seq, 'q') != 0 || delivered(seq) != 0;
}

#endif
