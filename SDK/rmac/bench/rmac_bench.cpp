// rmac_bench: what the object layer costs. Queries per second on one session with the
// node's DIZ daemon, through RMACSessionV1::submitRequest (a request and a response or
// callback object made and deleted per query, as the framework's peer-domain extension
// does) beside mc_query_p_select_bp_1 / _bc_1 with mc_free_response_1 on the same
// session: the same command, the same daemon, the same answer. 1 and 8 threads share the
// session. The floor: the objects keep at least 95 % of the direct rate.
//
//   rmac_bench [--rounds N] [--seconds S] [--class NAME]
//   rmac_bench events [--rounds N] [--changes K]
//
// Run on a node whose daemon runs: tools/run -- sh -c 'tools/run --resmond &&
// build/default/SDK/rmac/bench/rmac_bench'. The events half starts resmond with testrm
// itself (tools/run -- build/default/SDK/rmac/bench/rmac_bench events): the time from a
// change of R1's Status on testrm's control socket to the event's callback, one change at
// a time, through an RMACEventRegHandleRequestV1 and dispatchAndStay beside
// mc_reg_event_handle_bp_2 and a thread in mc_dispatch_1 (what mcprobe's reg-handle-2
// does), each on a session of its own.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <condition_variable>
#include <mutex>

#include <rmac.h>
#include <zt_bench.h>

#include "mc_resmond_side.h"

namespace {

using zt::bench::Pair;

const char *className = "TestClass";
const char *names[] = {"Name", "Value"};
std::atomic<long> failures{0};

// Queries per second of `threads` threads running `op` for about `seconds` together.
template <class Op>
double rateOf(int threads, double seconds, Op op)
{
    std::atomic<long> calls{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pool;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&] {
            long n = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                op();
                n += 1;
            }
            calls += n;
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread &t : pool)
        t.join();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return double(calls) / elapsed;
}

class Discard : public RMACQueryResourcesCallbackV1 {};

void directCallback(mc_sess_hndl_t, mc_query_rsp_t *r, void *) { mc_free_response_1(r); }

// ---- Events

using Clock = std::chrono::steady_clock;

// When each event came; the one waiting for the next is woken.
struct Arrivals {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Clock::time_point> at;
    void note()
    {
        std::lock_guard<std::mutex> g(mu);
        at.push_back(Clock::now());
        cv.notify_all();
    }
    bool wait(size_t n)
    {
        std::unique_lock<std::mutex> g(mu);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return at.size() >= n; });
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(mu);
        return at.size();
    }
    Clock::time_point time(size_t i)
    {
        std::lock_guard<std::mutex> g(mu);
        return at[i];
    }
    // Waits for the registration's immediate evaluation, then forgets it.
    bool ready()
    {
        const bool got = wait(1);
        std::lock_guard<std::mutex> g(mu);
        at.clear();
        return got;
    }
};

class TimedEvents : public RMACEventCallbackV1 {
public:
    explicit TimedEvents(Arrivals &a) : arrivals(a) {}
    zt_int32_t handleCallback(RMACResponseBaseV1 *) override
    {
        arrivals.note();
        return 0;
    }

private:
    Arrivals &arrivals;
};

void directEvent(mc_sess_hndl_t, mc_event_2_t *e, void *arg)
{
    static_cast<Arrivals *>(arg)->note();
    mc_free_response_1(e);
}

char kExpression[] = "Status >= 0";
zt_resource_handle_t r1; // testrm's one resource, as the enumerate gave it
int next_status = 100;

// K changes, one at a time, each waited for: their latencies in microseconds (empty when
// an event did not come).
std::vector<double> changes(Arrivals &a, int k)
{
    mcbench::TestrmControl ctl;
    std::vector<double> us;
    for (int i = 0; ctl.ok() && i < k; ++i) {
        const size_t before = a.count();
        const Clock::time_point t0 = Clock::now();
        if (!ctl.lines({"set R1 Status " + std::to_string(next_status++)}) || !a.wait(before + 1)) {
            fprintf(stderr, "rmac_bench: change %d had no event\n", i);
            return {};
        }
        us.push_back(std::chrono::duration<double, std::micro>(a.time(before) - t0).count());
    }
    return us;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// One round of a side: a session, its registration, K changes; the round's latencies.
std::vector<double> objectsRound(int k)
{
    Arrivals a;
    TimedEvents cb(a);
    RMACSessionV1 session(0, nullptr, 657, 0);
    RMACEventRegHandleRequestV1 reg(MC_REG_OPTS_IMMED_EVAL, r1, nullptr, 0, kExpression, nullptr, &cb);
    RMACRegistrationResponseV1 answer;
    session.submitRequest(&reg, &answer);
    if (reg.haveError() || answer.getRegistration() == nullptr || answer.getRegistration()->mc_error.mc_errnum != 0) {
        fprintf(stderr, "rmac_bench: the objects' registration failed (%d, %#x)\n", int(reg.getErrorCode()),
                answer.getRegistration() != nullptr ? answer.getRegistration()->mc_error.mc_errnum : 0u);
        return {};
    }
    std::thread t([&] { session.dispatchAndStay(); });
    // The immediate evaluation's event says the registration watches R1.
    const bool ready = a.ready();
    if (!ready)
        fprintf(stderr, "rmac_bench: no immediate event for the objects' registration\n");
    std::vector<double> us = ready ? changes(a, k) : std::vector<double>{};
    session.endSession();
    t.join();
    return us;
}

std::vector<double> directRound(int k)
{
    Arrivals a;
    zt_contact_t local{ZT_CONTACT_LOCAL, {}};
    mc_sess_hndl_t h = 0;
    if (mc_start_session_2(&local, 1, 0, &h) != 0)
        return {};
    mc_reg_rsp_t *r = nullptr;
    const int rc = mc_reg_event_handle_bp_2(h, &r, MC_REG_OPTS_IMMED_EVAL, r1, nullptr, 0, (zt_char_t *)kExpression,
                                            nullptr, directEvent, &a);
    const bool ok = rc == 0 && r != nullptr && r->mc_error.mc_errnum == 0;
    if (!ok)
        fprintf(stderr, "rmac_bench: the direct registration failed (%d, %#x)\n", rc,
                r != nullptr ? r->mc_error.mc_errnum : 0u);
    if (r != nullptr)
        mc_free_response_1(r);
    std::vector<double> us;
    if (ok) {
        std::thread t([&] {
            while (mc_dispatch_1(h, MC_DISPATCH_OPTS_WAIT) == 0) {
            }
        });
        if (a.ready())
            us = changes(a, k);
        else
            fprintf(stderr, "rmac_bench: no immediate event for the direct registration\n");
        mc_end_session_1(h);
        t.join();
    } else {
        mc_end_session_1(h);
    }
    return us;
}

int events(int rounds, int k)
{
    if (!mcbench::start_resmond_with_testrm(&r1))
        return 1;
    std::vector<double> p99[2];
    long lost = 0;
    const Pair median = zt::bench::alternate(
        [&](int side, double) {
            const std::vector<double> us = side == 0 ? objectsRound(k) : directRound(k);
            lost += us.empty();
            p99[side].push_back(percentile(us, 0.99));
            return percentile(us, 0.5);
        },
        rounds, 0);
    printf("rmac_bench events: the time from a change of R1's Status (testrm's control socket) to the event's\n"
           "callback, %d changes a round, one at a time, each on a session of its own per side\n", k);
    printf("ours: RMACEventRegHandleRequestV1 with an RMACEventCallbackV1, one thread in dispatchAndStay\n"
           "theirs: mc_reg_event_handle_bp_2 with a callback, one thread in mc_dispatch_1 (as mcprobe reg-handle-2)\n");
    zt::bench::print_header("objects", "direct", rounds);
    zt::bench::print_row("median latency", median, "us (lower is better)");
    zt::bench::print_row("p99 latency", {zt::bench::stats(p99[0]), zt::bench::stats(p99[1])}, "us (lower is better)");
    printf("the ratio is objects over direct: at most 1.05 keeps the object layer within 5 %%\n");
    zt::bench::print_footer();
    if (lost != 0)
        printf("rounds without all their events: %ld\n", lost);
    mcbench::stop_resmond();
    return lost != 0;
}

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    double seconds = 1;
    if (argc > 1 && strcmp(argv[1], "events") == 0) {
        int k = 200;
        for (int i = 2; i + 1 < argc; i += 2) {
            if (strcmp(argv[i], "--rounds") == 0)
                rounds = atoi(argv[i + 1]);
            else if (strcmp(argv[i], "--changes") == 0)
                k = atoi(argv[i + 1]);
            else
                return fprintf(stderr, "usage: rmac_bench events [--rounds N] [--changes K]\n"), 2;
        }
        if (rounds < 5 || k < 1)
            return fprintf(stderr, "rmac_bench: at least 5 rounds, one change\n"), 2;
        return events(rounds, k);
    }
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--seconds") == 0)
            seconds = atof(argv[i + 1]);
        else if (strcmp(argv[i], "--class") == 0)
            className = argv[i + 1];
        else
            return fprintf(stderr, "usage: rmac_bench [--rounds N] [--seconds S] [--class NAME]\n"), 2;
    }
    if (rounds < 5 || seconds <= 0)
        return fprintf(stderr, "rmac_bench: at least 5 rounds, a positive time\n"), 2;
    try {
        RMACSessionV1 session(0, nullptr, 657, 0);
        mc_sess_hndl_t h = 0;
        session.getHandle(&h);
        char *cls = const_cast<char *>(className);
        char **attrs = const_cast<char **>(names);

        auto objectsByPointer = [&] {
            auto request = new RMACQueryPersistentResAttrsRequestV1(className, names, 2);
            auto response = new RMACQueryResourcesResponseV1;
            session.submitRequest(request, response);
            failures += request->haveError();
            delete response;
            delete request;
        };
        auto directByPointer = [&] {
            mc_query_rsp_t *r = nullptr;
            zt_uint32_t n = 0;
            const int rc = mc_query_p_select_bp_1(h, &r, &n, cls, nullptr, attrs, 2);
            failures += rc != 0;
            if (rc == 0)
                mc_free_response_1(r);
        };
        auto objectsByCallback = [&] {
            RMACQueryPersistentResAttrsRequestV1 request(className, names, 2);
            Discard cb;
            session.submitRequest(&request, &cb);
            failures += request.haveError();
        };
        auto directByCallback = [&] {
            failures += mc_query_p_select_bc_1(h, &directCallback, nullptr, cls, nullptr, attrs, 2) != 0;
        };

        printf("rmac_bench: queries of %s per second on one session with the node's DIZ daemon\n", className);
        printf("ours: RMACSessionV1::submitRequest with new request and response or callback objects per query\n"
               "theirs: mc_query_p_select_bp_1 / _bc_1 (and mc_free_response_1) on the same session\n");
        zt::bench::print_header("objects", "direct", rounds);
        for (int threads : {1, 8}) {
            const Pair byPointer = zt::bench::alternate(
                [&](int side, double s) {
                    return side == 0 ? rateOf(threads, s, objectsByPointer) : rateOf(threads, s, directByPointer);
                },
                rounds, seconds);
            const Pair byCallback = zt::bench::alternate(
                [&](int side, double s) {
                    return side == 0 ? rateOf(threads, s, objectsByCallback) : rateOf(threads, s, directByCallback);
                },
                rounds, seconds);
            const std::string p = "by pointer, " + std::to_string(threads) + " thread(s)";
            const std::string c = "by callback, " + std::to_string(threads) + " thread(s)";
            zt::bench::print_row(p.c_str(), byPointer, "queries/s");
            zt::bench::print_row(c.c_str(), byCallback, "queries/s");
        }
        printf("floor: ratio at least 0.95 (the object layer adds at most 5 %%)\n");
        zt::bench::print_footer();
        if (failures != 0)
            printf("failed calls: %ld\n", failures.load());
    } catch (kestiv_base::CErrorException &e) {
        fprintf(stderr, "rmac_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
