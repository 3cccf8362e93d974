// resmond_bench events: events per second from testrm's changes to libmonclient's
// callbacks, on a harnessed node under tools/run's master (resmond with testrm, as the
// query mode starts them):
//   State: testrm's Status of one resource set K times over one control connection (one
//     notification each); every registration's expression "Status > 0" is true at each,
//     so K x N events reach the callbacks of one dispatching thread;
//   Quantity: testrm's Level of the resource set once in its cell; the daemon observes it
//     at TestObs's next run (every second), where "Level != Level@P" is true for each of
//     the N registrations: N events, the wait for the run included;
//   the floor: the same number of event records of the same size, in response groups of
//     64, read by a readv loop from a socket pair (no daemon, no client library).
// N registrations by handle of the one resource (1, 100 and 10,000), made in command
// groups of 100 on one session; each side once a round, in turn.
#include "resmond_events.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <mc_api.h>
#include <zt_bench.h>
#include <zt_harness.h>

#include "mc_resmond_side.h"

namespace {

std::atomic<long> state_events{0}, level_events{0};

void on_event(mc_sess_hndl_t, mc_event_2_t *e, void *arg)
{
    static_cast<std::atomic<long> *>(arg)->fetch_add(1, std::memory_order_relaxed);
    mc_free_response_1(e);
}

bool wait_for(const std::atomic<long> &n, long want, double limit)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(limit);
    while (n.load(std::memory_order_relaxed) < want)
        if (std::chrono::steady_clock::now() > until)
            return false;
        else
            std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
}

// n registrations by handle with the expression, their events counted by `counter`.
bool register_n(mc_sess_hndl_t s, const zt_resource_handle_t &h, const char *expr, int n, std::atomic<long> *counter)
{
    for (int done = 0; done < n;) {
        mc_cmdgrp_hndl_t g = 0;
        if (mc_start_cmd_grp_1(s, 0, &g) != 0)
            return false;
        const int batch = std::min(100, n - done);
        std::vector<mc_reg_rsp_t *> rsp(size_t(batch), nullptr);
        for (int i = 0; i < batch; ++i)
            if (mc_reg_event_handle_ap_2(g, &rsp[size_t(i)], MC_REG_OPTS_NONE, h, nullptr, 0, (zt_char_t *)expr,
                                         nullptr, on_event, counter) != 0)
                return false;
        if (mc_send_cmd_grp_wait_1(g) != 0)
            return false;
        for (mc_reg_rsp_t *r : rsp) {
            const bool good = r != nullptr && r->mc_error.mc_errnum == 0;
            if (r != nullptr)
                mc_free_response_1(r);
            if (!good)
                return false;
        }
        done += batch;
    }
    return true;
}

// The floor: `events` records of `size` bytes, 64 to a group, through a readv loop.
double through_readv(long events, size_t size)
{
    std::string bytes;
    for (long left = events; left > 0; left -= 64) {
        const long k = std::min(64L, left);
        bytes.append(size_t((28 + 4 * k + 7) & ~7L) + size * size_t(k), '\0');
    }
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
        return 0;
    static char a[65536], b[65536];
    size_t got = 0;
    const double took = zt::bench::seconds([&] {
        std::thread writer([&] {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(sv[1], bytes.data() + at, bytes.size() - at);
                if (n <= 0)
                    break;
                at += size_t(n);
            }
            close(sv[1]);
        });
        iovec v[2] = {{a, sizeof a}, {b, sizeof b}};
        for (ssize_t n; (n = readv(sv[0], v, 2)) > 0;)
            got += size_t(n);
        writer.join();
    });
    close(sv[0]);
    return got == bytes.size() ? double(events) / took : 0;
}

} // namespace

int resmond_events(int rounds)
{
    using namespace mcbench;
    zt::require_harness("the node's /var/zt and its service controller master");
    if (geteuid() != 0 || !master_runs()) {
        fprintf(stderr, "resmond_bench events: run it as root under tools/run's master "
                        "(tools/run -- resmond_bench events; docs/resmond.md)\n");
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    zt_resource_handle_t handle{};
    if (!start_resmond_with_testrm(&handle))
        return 1;
    // An event record of the registration: 128 bytes, the class, node and attribute names.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const size_t record = (128 + strlen("TestClass") + 1 + strlen(host) + 1 + strlen("Status") + 1 + 7) & ~size_t{7};
    printf("resmond_bench events: events per second from testrm's changes of one resource to the callbacks of\n"
           "one thread in mc_dispatch_1, N registrations by handle of it on one session: State, Status set K\n"
           "times (K x N = 20,000 events at least) by notification, expression \"Status > 0\"; Quantity, Level set\n"
           "once in its cell, read at the next observation run (every second), expression \"Level != Level@P\";\n"
           "the floor: as many records of %zu bytes, 64 to a group, through a readv loop; %d rounds\n"
           "load average %s\n",
           record, rounds, zt::bench::load_average().c_str());
    int rc = 0;
    int level = 0, status = 0;
    std::vector<double> loads;
    for (int n : {1, 100, 10000}) {
        mc_sess_hndl_t s = 0;
        zt_contact_t local{ZT_CONTACT_LOCAL, {}};
        if (mc_start_session_2(&local, 1, 0, &s) != 0) {
            fprintf(stderr, "resmond_bench events: no session\n");
            rc = 1;
            break;
        }
        std::thread dispatcher([s] { mc_dispatch_1(s, MC_DISPATCH_OPTS_ASSIGN); });
        mcbench::TestrmControl ctl;
        state_events = level_events = 0;
        if (!ctl.ok() || !ctl.lines({"set R1 Status 0", "set R1 Level " + std::to_string(level)}) ||
            !register_n(s, handle, "Status > 0", n, &state_events) ||
            !register_n(s, handle, "Level != Level@P", n, &level_events)) {
            fprintf(stderr, "resmond_bench events: %d registrations failed\n", n);
            rc = 1;
        }
        // Monitoring starts with the registrations: a first change of each, untimed.
        const long k = std::max(1, 20000 / n);
        if (rc == 0 && (!ctl.lines({"set R1 Status " + std::to_string(++status)}) ||
                        !wait_for(state_events, n, 60))) {
            fprintf(stderr, "resmond_bench events: no first State events at %d\n", n);
            rc = 1;
        }
        if (rc == 0 && (!ctl.lines({"set R1 Level " + std::to_string(++level)}) || !wait_for(level_events, n, 60))) {
            fprintf(stderr, "resmond_bench events: no first Quantity events at %d\n", n);
            rc = 1;
        }
        std::vector<zt::bench::Side> sides = {
            {"State (notification)",
             [&] {
                 std::vector<std::string> lines;
                 for (long i = 0; i < k; ++i)
                     lines.push_back("set R1 Status " + std::to_string(++status));
                 const long want = state_events + k * n;
                 const double took = zt::bench::seconds([&] {
                     if (!ctl.lines(lines) || !wait_for(state_events, want, 120))
                         rc = 1;
                 });
                 return rc == 0 ? double(k * n) / took : 0;
             },
             {}},
            {"Quantity (cell)",
             [&] {
                 const long want = level_events + n;
                 const double took = zt::bench::seconds([&] {
                     if (!ctl.lines({"set R1 Level " + std::to_string(++level)}) || !wait_for(level_events, want, 120))
                         rc = 1;
                 });
                 return rc == 0 ? double(n) / took : 0;
             },
             {}},
            {"floor: readv of the records", [&] { return through_readv(k * n, record); }, {}},
        };
        for (int r = 0; rc == 0 && r < rounds; ++r) {
            loads.push_back(zt::bench::load_one());
            for (zt::bench::Side &side : sides)
                side.values.push_back(side.measure());
        }
        if (rc == 0) {
            printf("\n%d registration%s (State: %ld changes a round)\n", n, n == 1 ? "" : "s", k);
            zt::bench::print_heading(32);
            for (const zt::bench::Side &side : sides)
                zt::bench::print_side(32, side, "events/s");
            zt::bench::print_stats(32, "State / floor", zt::bench::stats(zt::bench::per_round(sides[0], sides[2])),
                                   "(the same round)");
            fflush(stdout);
        }
        mc_end_session_1(s);
        dispatcher.join();
        if (rc != 0)
            break;
    }
    const zt::bench::Stats l = zt::bench::stats(loads);
    printf("load average (1 min) before the rounds: %.2f/%.2f/%.2f; at the end %s\n", l.min, l.median, l.max,
           zt::bench::load_average().c_str());
    stop_resmond();
    return rc;
}
