// The library's benchmark (not a test; docs/rmgrapi.md says how to run it). "sched":
// work items per second through the scheduler and DispatchRequests, with 1, 4 and 16
// dispatcher threads, for a method that may interleave and one that runs alone on its
// object; beside the floor, a queue of the same shape made of one mutex and one
// condition variable (a producer putting the items in at once, the same threads taking
// them and calling the same method, an exclusive method under the object's mutex).
// Both sides make no allocation per item beyond what they do in use: the library's
// items come from its pool in one step, the floor's from a vector reused. Alternating
// rounds (testhost/include/zt_bench.h), min/median/max and the load average.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <rm_api.h>

#include "rmi_cdb.h"
#include "rmi_objects.h"
#include "rmi_sched.h"
#include "rmi_session.h"
#include "rmi_state.h"
#include "rmi_work.h"
#include "zt_bench.h"

namespace {

constexpr uint32_t kItems = 20000;

std::atomic<uint32_t> done;
std::mutex done_m;
std::condition_variable done_cv;

void method(rm_object_handle_t, rm_conn_changed_t)
{
    if (done.fetch_add(1, std::memory_order_relaxed) + 1 == kItems) {
        std::lock_guard<std::mutex> g(done_m);
        done_cv.notify_all();
    }
}

void wait_done()
{
    std::unique_lock<std::mutex> g(done_m);
    done_cv.wait(g, [] { return done.load() >= kItems; });
}

// The library with its scheduler and `threads` dispatchers, without a server (no daemon
// is wanted here: the state is not the active one the server starts in).
struct Library {
    rmi_cdb cdb{};
    rmi_rmcp *rmcp = nullptr;
    rm_RMCP_methods_t m;
    std::vector<std::thread> dispatchers;

    Library(int threads, bool exclusive)
    {
        rmi_init_once();
        rm_get_default_RMCP_methods(&m);
        m.ConnectionChanged = method;
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        if (rmi_create_rmcp(&rmcp, nullptr, &m, &cdb, 1, &ctx) != 0)
            abort();
        if (exclusive)
            rmcp->proc_flags[2] |= RMI_PROC_EXCLUSIVE;
        else
            rmcp->proc_flags[2] &= static_cast<uint8_t>(~RMI_PROC_EXCLUSIVE);
        pthread_mutex_lock(&rmi_API.mutex);
        rmi_API.rmcp = rmcp;
        rmi_API.state = RMI_STATE_QUIESCING;
        rmi_API.dispatch_ended = 0;
        rmi_prepare_sessions();
        if (rmi_start_scheduler(&ctx) != 0)
            abort();
        pthread_mutex_unlock(&rmi_API.mutex);
        for (int i = 0; i < threads; ++i)
            dispatchers.emplace_back([this] { m.DispatchRequests(rmcp, RM_DISPATCH_ASSIGN_THREAD); });
    }
    ~Library()
    {
        rmi_request_scheduler_quiesce(0);
        rmi_join_scheduler();
        for (std::thread &t : dispatchers)
            t.join();
        rmi_release_scheduler();
        rmi_API.rmcp = nullptr;
        rmi_API.state = RMI_STATE_NONE;
        rmi_API.scheduler_running = 0;
        rmi_destroy_rmcp(rmcp);
    }
    double round()
    {
        done = 0;
        rmi_err_ctx ctx = rmi_ctx(RMI_MODE_NONE, 0);
        return kItems / zt::bench::seconds([&] {
            rmi_work_queue q{};
            if (rmi_alloc_queue_of_work_items(&q, kItems, &ctx) != 0)
                abort();
            for (rmi_work *w = q.head; w != nullptr; w = w->next)
                rmi_init_internal_work_item(w, &rmi_session_table[0], rmcp, 2);
            rmi_schedule_work_items(&q);
            wait_done();
        });
    }
};

// The floor: one mutex, one condition variable, a queue of items naming the object.
struct Floor {
    struct Item {
        uint32_t id;
    };
    std::mutex m;
    std::condition_variable cv;
    std::deque<Item *> q;
    std::vector<Item> items = std::vector<Item>(kItems);
    bool stop = false, exclusive;
    std::mutex object; // an exclusive method runs alone on its object
    std::vector<std::thread> threads;

    Floor(int n, bool excl) : exclusive(excl)
    {
        for (int i = 0; i < n; ++i)
            threads.emplace_back([this] {
                for (;;) {
                    Item *it;
                    {
                        std::unique_lock<std::mutex> g(m);
                        cv.wait(g, [this] { return stop || !q.empty(); });
                        if (stop && q.empty())
                            return;
                        it = q.front();
                        q.pop_front();
                    }
                    if (exclusive) {
                        std::lock_guard<std::mutex> g(object);
                        method(nullptr, it->id);
                    } else {
                        method(nullptr, it->id);
                    }
                }
            });
    }
    ~Floor()
    {
        {
            std::lock_guard<std::mutex> g(m);
            stop = true;
        }
        cv.notify_all();
        for (std::thread &t : threads)
            t.join();
    }
    double round()
    {
        done = 0;
        return kItems / zt::bench::seconds([&] {
            {
                std::lock_guard<std::mutex> g(m);
                for (Item &it : items)
                    q.push_back(&it);
            }
            cv.notify_all();
            wait_done();
        });
    }
};

int usage()
{
    fprintf(stderr, "usage: rm_bench sched [--rounds N]   (N at least 5)\n");
    return 2;
}

void sched(int rounds)
{
    using namespace zt::bench;
    printf("%u work items a round\n", kItems);
    print_header("library", "mutex+condvar", rounds);
    for (bool exclusive : {false, true})
        for (int threads : {1, 4, 16}) {
            std::vector<double> ours, theirs;
            for (int r = 0; r < rounds; ++r)
                for (int side : {r % 2, 1 - r % 2}) {
                    if (side == 0) {
                        Library lib(threads, exclusive);
                        ours.push_back(lib.round());
                    } else {
                        Floor f(threads, exclusive);
                        theirs.push_back(f.round());
                    }
                }
            char name[64];
            snprintf(name, sizeof name, "%s, %d dispatcher%s", exclusive ? "exclusive" : "interleaving", threads,
                     threads == 1 ? "" : "s");
            print_row(name, {stats(ours), stats(theirs)}, "items/s");
        }
    print_footer();
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 2 || strcmp(argv[1], "sched") != 0)
        return usage();
    int rounds = 5;
    for (int i = 2; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--rounds") == 0)
            rounds = atoi(argv[i + 1]);
        else
            return usage();
    }
    if (rounds < 5)
        return usage();
    sched(rounds);
    return 0;
}
