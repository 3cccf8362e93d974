// rmac_bench: what the object layer costs. Queries per second on one session with the
// node's DIZ daemon, through RMACSessionV1::submitRequest (a request and a response or
// callback object made and deleted per query, as the framework's peer-domain extension
// does) beside mc_query_p_select_bp_1 / _bc_1 with mc_free_response_1 on the same
// session: the same command, the same daemon, the same answer. 1 and 8 threads share the
// session. The floor: the objects keep at least 95 % of the direct rate.
//
//   rmac_bench [--rounds N] [--seconds S] [--class NAME]
//
// Run on a node whose daemon runs: tools/run -- sh -c 'tools/run --resmond &&
// build/default/SDK/rmac/bench/rmac_bench'.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <rmac.h>
#include <zt_bench.h>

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

} // namespace

int main(int argc, char **argv)
{
    int rounds = 5;
    double seconds = 1;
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
