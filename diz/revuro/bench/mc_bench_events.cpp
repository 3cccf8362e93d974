// mc_bench events: event notifications per second from the session's reader to the
// registration's callback through mc_dispatch_1(WAIT), at 1, 2, 4 and 8 dispatching
// threads, all events about one resource (one callback at a time, in arrival order) or
// spread over 64; beside the floor of reading the same bytes from
// the same kind of socket with a plain readv loop. No Debian program delivers such events
// to a client library to set beside it. Each round makes a session of its own (its
// reader on one end of a socket pair, a writer thread on the other) with one
// registration, and times from the first byte written to the last callback.
#include "mc_bench_events.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <cu_iconv.h>
#include <zt_bench.h>

#include "mc_session.h"
#include "mc_sess_hndl.h"

namespace mcbench {
namespace {

constexpr int kEvents = 100000; // about 0.1 s a round at a million a second

// The notifications as dizwire lays them out (64 to a response group), resources
// numbered 1 to `spread`.
std::string stream(int spread)
{
    const std::string cmd = std::string("python3 -c 'import sys; sys.path.insert(0, \"") + MC_TEST_DIR +
                            "\"); from dizwire.events import event_notification, RSRC_EVENT; "
                            "from dizwire.group import ResponseGroup; "
                            "e = [event_notification(RSRC_EVENT, 0, 0, (1, i % " +
                            std::to_string(spread) + " + 1, 0, 0, 0), 7, i) for i in range(" +
                            std::to_string(kEvents) +
                            ")]; sys.stdout.write(b\"\".join(ResponseGroup(16, 0, 0, e[i:i + 64]).encode(\"little\") "
                            "for i in range(0, len(e), 64)).hex())'";
    std::string hex;
    FILE *p = popen(cmd.c_str(), "r");
    char buf[65536];
    for (size_t n; p != nullptr && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        hex.append(buf, n);
    if (p == nullptr || pclose(p) != 0)
        return "";
    std::string out(hex.size() / 2, '\0');
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = char(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
    return out;
}

void write_all(int fd, const std::string &bytes)
{
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        at += size_t(n);
    }
    close(fd);
}

std::atomic<int> delivered{0};
void count_event(mc_sess_hndl_t, mc_event_2_t *e, void *)
{
    mc_free_response_1(e);
    ++delivered;
}
void on_complete(mc_sess_hndl_t, int, void *) {}

// One round through the library: events per second, or 0 when not all arrived.
double through_library(const std::string &bytes, int threads)
{
    imc_sess_t *s = nullptr;
    mc_sess_hndl_t h = 0;
    if (imc_create_sess(&s) != 0 || imc_create_sess_hndl(&h, s) != 0)
        return 0;
    s->ses_protocol_version = 16;
    s->ses_api_version = 2;
    cu_iconv_open_1("UTF-8", 0, &s->ses_to_proto_iconv);
    cu_iconv_open_1("UTF-8", CU_ICONV_FROM_UTF8, &s->ses_from_proto_iconv);
    zt_char_t cls[] = "C", sel[] = "S", expr[] = "E";
    mc_cmdgrp_hndl_t g = 0;
    mc_reg_rsp_t *r = nullptr;
    mc_start_cmd_grp_1(h, 0, &g);
    mc_reg_event_select_ap_2(g, &r, 0, cls, sel, nullptr, 0, expr, nullptr, count_event, nullptr);
    mc_send_cmd_grp_1(g, on_complete, nullptr);
    pthread_mutex_lock(&s->ses_mutex);
    while (imc_link_t *l = imc_list_take_first(&s->ses_send_queue)) { // nobody sends it
        --s->ses_send_queue_cnt;
        imc_free_pmsg_cmdgrp(IMC_RECORD(l, imc_pmsg_cmdgrp_t, pmg_send_link));
    }
    pthread_mutex_unlock(&s->ses_mutex);

    delivered = 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    std::vector<std::thread> dispatchers;
    for (int i = 0; i < threads; ++i)
        dispatchers.emplace_back([h] {
            while (delivered < kEvents && mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT) == 0) {
            }
        });
    double took = 0;
    std::thread reader([&] {
        cu_error_t *err = nullptr;
        imc_reader_run(s, sv[0], &err);
        cu_rel_error_1(err);
    });
    took = zt::bench::seconds([&] {
        std::thread writer([&] { write_all(sv[1], bytes); });
        while (delivered < kEvents && !(s->ses_flags & IMC_SES_FAILED))
            usleep(100);
        writer.join();
    });
    reader.join();
    close(sv[0]);
    pthread_mutex_lock(&s->ses_mutex);
    s->ses_flags |= IMC_SES_ENDED;
    s->ses_reader_state = 3;
    imc_wake_stopped_session(s);
    pthread_mutex_unlock(&s->ses_mutex);
    for (std::thread &t : dispatchers)
        t.join();
    const bool all = delivered == kEvents;

    imc_sess_t *x = nullptr;
    if (imc_disable_sess_hndl(h, &x) == 0) {
        imc_unlink_destroy_sess_active_cmdgrps(x);
        const bool gone = x->ses_refcnt == 0;
        if (gone)
            imc_unlink_destroy_sess_reggrps(x);
        pthread_mutex_unlock(&x->ses_mutex);
        imc_destroy_sess_hndl(h);
        if (gone)
            imc_destroy_sess(x);
    }
    return all ? kEvents / took : 0;
}

// The floor: the same bytes read by a readv loop from a socket pair.
double through_readv(const std::string &bytes)
{
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    static char a[65536], b[65536];
    size_t got = 0;
    const double took = zt::bench::seconds([&] {
        std::thread writer([&] { write_all(sv[1], bytes); });
        iovec v[2] = {{a, sizeof a}, {b, sizeof b}};
        for (ssize_t n; (n = readv(sv[0], v, 2)) > 0;)
            got += size_t(n);
        writer.join();
    });
    close(sv[0]);
    return got == bytes.size() ? kEvents / took : 0;
}

} // namespace

int events_bench(int rounds)
{
    const std::string one = stream(1), spread = stream(64);
    if (one.empty() || spread.empty()) {
        fprintf(stderr, "mc_bench events: could not lay out the notifications with dizwire\n");
        return 1;
    }
    printf("mc_bench events: %d event notifications (104 bytes, 64 to a response group) per round, through\n"
           "mc_dispatch_1(MC_DISPATCH_OPTS_WAIT) to a callback that frees its record; %d rounds, every side\n"
           "once a round; load average %s\n",
           kEvents, rounds, zt::bench::load_average().c_str());
    std::vector<zt::bench::Side> sides;
    for (int spread_of : {1, 64})
        for (int threads : {1, 2, 4, 8}) {
            const std::string &bytes = spread_of == 1 ? one : spread;
            sides.push_back({std::to_string(spread_of) + (spread_of == 1 ? " resource, " : " resources, ") +
                                 std::to_string(threads) + (threads == 1 ? " thread" : " threads"),
                             [&bytes, threads] { return through_library(bytes, threads); },
                             {}});
        }
    sides.push_back({"floor: readv of the same bytes", [&one] { return through_readv(one); }, {}});
    // The load over the run, read before each round.
    std::vector<double> loads;
    for (int r = 0; r < rounds; ++r) {
        loads.push_back(zt::bench::load_one());
        for (zt::bench::Side &s : sides)
            s.values.push_back(s.measure());
    }
    zt::bench::print_heading(32);
    bool ok = true;
    for (const zt::bench::Side &s : sides) {
        zt::bench::print_side(32, s, "events/s");
        for (double v : s.values)
            ok &= v > 0;
    }
    // The aim: more dispatching threads deliver at least as many events as one.
    for (int k : {0, 4}) {
        const zt::bench::Stats r = zt::bench::stats(zt::bench::per_round(sides[size_t(k) + 3], sides[size_t(k)]));
        zt::bench::print_stats(32, std::string(k == 0 ? "1 resource" : "64 resources") + ": 8 threads / 1",
                               r, "(the same round; at least 1 is the aim)");
    }
    const zt::bench::Stats l = zt::bench::stats(loads);
    printf("load average (1 min) before the rounds: %.2f/%.2f/%.2f; at the end %s\n", l.min, l.median, l.max,
           zt::bench::load_average().c_str());
    return ok ? 0 : 1;
}

} // namespace mcbench
