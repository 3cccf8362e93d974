// The wake-up of waitForNotification after a notification's callback has returned,
// beside a plain condition variable hand-over. Each round trip: the waiting thread asks
// (through a std::condition_variable, the same on both sides), the notifying thread
// plays the dispatching one (the before- and after-callback steps of an approved
// notice answering the object's own request) or signals a second condition variable,
// and the waiter wakes. Round trips per second; the sides alternate, min/median/max of
// 5 rounds.
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <zt_bench.h>

#include "gscl.h"

namespace {

constexpr int kTrips = 20000;

// The request channel both sides share: the waiter raises it, the notifier takes it.
struct Ask {
    std::mutex m;
    std::condition_variable cv;
    int asked = 0; // -1: stop
    void raise(int v)
    {
        {
            std::lock_guard<std::mutex> l(m);
            asked = v;
        }
        cv.notify_one();
    }
    int take()
    {
        std::unique_lock<std::mutex> l(m);
        cv.wait(l, [&] { return asked != 0; });
        const int v = asked;
        asked = 0;
        return v;
    }
};

// A provider whose bookkeeping steps the benchmark drives itself.
class Bench : public kestiv_gscl_V1::GSProvider {
public:
    Bench() : GSProvider("bench", 1)
    {
        setClientState(kestiv_gscl::GS_IAM_JOINED); // a member: its waiters wait
        startProtocolRequested(GR_SV_JOIN);
    }
    void notify()
    {
        gr_sv_approved_notification_t n{};
        n.gs_notification_type = GR_SV_APPROVED_NOTIFICATION;
        n.gs_protocol_type = GR_SV_JOIN;
        setNotificationReceived(kestiv_gscl::GS_TRIGGER_BEFORE_CALLBACK, &n, 1);
        setNotificationReceived(kestiv_gscl::GS_TRIGGER_AFTER_CALLBACK, &n, 1);
    }
    void again() { startProtocolRequested(GR_SV_JOIN); }
};

template <class Wait, class Wake> double trips(Wait wait, Wake wake)
{
    Ask ask;
    std::thread notifier([&] {
        while (ask.take() > 0)
            wake();
    });
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < kTrips; ++i) {
        ask.raise(1);
        wait();
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ask.raise(-1);
    notifier.join();
    return kTrips / s;
}

double objects()
{
    Bench b;
    return trips(
        [&] {
            if (b.waitForNotification(kestiv_gscl::GS_TRIGGER_AFTER_CALLBACK) != kestiv_gscl::GS_WAITFOR_RECEIVED)
                abort();
            b.again();
        },
        [&] { b.notify(); });
}

double condvar()
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    return trips(
        [&] {
            std::unique_lock<std::mutex> l(m);
            cv.wait(l, [&] { return done; });
            done = false;
        },
        [&] {
            {
                std::lock_guard<std::mutex> l(m);
                done = true;
            }
            cv.notify_all(); // as the object's after-callback step broadcasts
        });
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 5;
    printf("%d alternating rounds of %d round trips; load average %s\n", rounds, kTrips,
           zt::bench::load_average().c_str());
    std::vector<zt::bench::Side> sides = {
        {"waitForNotification wake-up", [] { return objects(); }, {}},
        {"std::condition_variable", [] { return condvar(); }, {}},
    };
    for (int r = 0; r < rounds; ++r)
        for (size_t i = 0; i < sides.size(); ++i) {
            zt::bench::Side &s = sides[(i + r) % sides.size()];
            s.values.push_back(s.measure());
        }
    printf("\nround trips per second (ask, notify, wake)\n");
    zt::bench::print_heading(32);
    for (const auto &s : sides)
        zt::bench::print_side(32, s, "per s");
    zt::bench::print_stats(32, "waitFor / condvar", zt::bench::stats(zt::bench::per_round(sides[0], sides[1])),
                           "ratio, round by round");
    zt::bench::print_footer();
    return 0;
}
