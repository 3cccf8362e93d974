// Hand-overs per second from producer to consumer threads (1+1 and 4+4) through the
// object library's integer event queue (a GSQueue with its condition), its market of
// objects, and a std::deque under a std::mutex and a std::condition_variable; each
// side measured once per round, the rounds alternating, min/median/max of 5.
#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <zt_bench.h>

#include "gscl.h"

using kestiv_gscl_V1::GSIntegerEventQueue;
using kestiv_gscl_V1::GSMarket;
using kestiv_gscl_V1::GSObject;

namespace {

constexpr int kItemsPerProducer = 200000;

// One measurement: `pairs` producers each hand kItemsPerProducer items to `pairs`
// consumers; the last item of each producer is a stop mark for one consumer.
template <class Put, class Take> double handovers(int pairs, Put put, Take take)
{
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> ts;
    for (int c = 0; c < pairs; ++c)
        ts.emplace_back([&] {
            while (take() >= 0) {
            }
        });
    for (int p = 0; p < pairs; ++p)
        ts.emplace_back([&] {
            for (int i = 0; i < kItemsPerProducer; ++i)
                put(i);
            put(-1);
        });
    for (auto &t : ts)
        t.join();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return pairs * (kItemsPerProducer + 1.0) / s;
}

struct Item : GSObject {
    int value = 0;
};

double event_queue(int pairs)
{
    GSIntegerEventQueue q;
    return handovers(
        pairs, [&](int v) { q.post_event(v); },
        [&] {
            int v = 0;
            q.wait_event(&v, -1);
            return v;
        });
}

double market(int pairs)
{
    GSMarket m;
    std::vector<Item> items(pairs * (kItemsPerProducer + 1));
    std::atomic<int> next{0};
    return handovers(
        pairs,
        [&](int v) {
            Item &it = items[next++];
            it.value = v;
            m.produce(&it);
        },
        [&] { return static_cast<Item *>(m.consume())->value; });
}

double std_deque(int pairs)
{
    std::deque<int> q;
    std::mutex mu;
    std::condition_variable cv;
    return handovers(
        pairs,
        [&](int v) {
            {
                std::lock_guard<std::mutex> l(mu);
                q.push_back(v);
            }
            cv.notify_all(); // as the library's queues broadcast
        },
        [&] {
            std::unique_lock<std::mutex> l(mu);
            cv.wait(l, [&] { return !q.empty(); });
            const int v = q.front();
            q.pop_front();
            return v;
        });
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    printf("%d alternating rounds of %d items per producer; load average %s\n", rounds, kItemsPerProducer,
           zt::bench::load_average().c_str());
    for (int pairs : {1, 4}) {
        std::vector<zt::bench::Side> sides = {
            {"GSQueue (GSIntegerEventQueue)", [pairs] { return event_queue(pairs); }, {}},
            {"GSMarket", [pairs] { return market(pairs); }, {}},
            {"std::deque + mutex + condvar", [pairs] { return std_deque(pairs); }, {}},
        };
        // the order of the sides turns each round, so that none is always first
        for (int r = 0; r < rounds; ++r)
            for (size_t i = 0; i < sides.size(); ++i) {
                zt::bench::Side &s = sides[(i + r) % sides.size()];
                s.values.push_back(s.measure());
            }
        printf("\n%d threads (producers and consumers, %d each), hand-overs per second\n", 2 * pairs, pairs);
        zt::bench::print_heading(32);
        for (const auto &s : sides)
            zt::bench::print_side(32, s, "per s");
        const auto ratio = zt::bench::stats(zt::bench::per_round(sides[1], sides[2]));
        zt::bench::print_stats(32, "GSMarket / std::deque", ratio, "ratio, round by round");
    }
    zt::bench::print_footer();
    return 0;
}
