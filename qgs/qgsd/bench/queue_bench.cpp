// A group's protocol queue beside std::deque, in one run: its rings growing by the fixed
// step of 32 slots (what the daemon keeps), the same rings growing by doubling (an
// ExpandProtocolQueue that takes the old capacity as its step), and a std::deque of the
// same protocol pointers. Three measurements:
//   queue and take, n queued: one protocol appended to the unsent ring and its state set
//     (what SaveUnsentProtocol does, less its trace line at the operator's level) and the
//     oldest taken, the queue staying at n; the deque pushes at the back, sets the state
//     and pops the front;
//   fill and drain, n: n protocols appended to an empty queue, which grows as it fills,
//     then all taken; per protocol (the deque's side the same);
//   10,000 joins batched: the leader's AddProtocol of joins that one queued join takes
//     each (BatchTogether walks its joiners for a duplicate instance); the deque's side
//     offers each to its queued joins in order the same way.
// The protocols are made before the clock runs and reused; nothing is freed while it is
// measured. Trace level 0x61F, the daemon's default (standard output goes to /dev/null
// meanwhile). The sides alternate over the rounds; min/median/max per second.
//   grsv_queue_bench [rounds]   (default 7, at least 5)
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "grsv_bench_quiet.h"

#include <grsv_client_values.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_group_names.h>
#include <grsv_join_protocol.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_supp_control.h>
#include <grsv_trace.h>

namespace {

// A protocol that does nothing but be queued.
class Queued : public SVProtocol {
public:
    explicit Queued(SGroup *g) : SVProtocol(kProtLeave, g, nullptr, nullptr) {}
};

// The rings, grown by doubling instead of the fixed step.
class Doubling : public SProtocolMgr {
public:
    explicit Doubling(SGroup *g) : SProtocolMgr(g, 0) {}
    void ExpandProtocolQueue(const char *name, SVProtocol ***array, SProtIndex *ptr, SProtIndex *freeSlot,
                             SProtIndex *entries, SProtIndex *slots) override
    {
        const SProtIndex step = protocolArraySlots;
        protocolArraySlots = *slots;
        SProtocolMgr::ExpandProtocolQueue(name, array, ptr, freeSlot, entries, slots);
        protocolArraySlots = step;
    }
};

// The ring's append as SaveUnsentProtocol does it, without its operator-level trace line.
void put(SProtocolMgr &m, SVProtocol *p)
{
    m.AddProtocol(p, "unsent", &m.unsentProtocols, &m.unsentPtr, &m.unsentFree, &m.unsentEntries, &m.unsentSlots);
    p->SetState(kPrStatUnsubmitted);
}

SVProtocol *take(SProtocolMgr &m)
{
    return m.NextProtocol(m.unsentProtocols, &m.unsentPtr, &m.unsentFree, &m.unsentEntries, &m.unsentSlots);
}

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0)
{
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

} // namespace

int main(int argc, char **argv)
{
    const int rounds = argc > 1 ? std::max(5, atoi(argv[1])) : 7;
    DaemonTraceAside aside;

    SSuppControl::InitSSuppControl();
    const SGroupName name("bench");
    SGroupAttributes batching(GR_SV_BATCH_BOTH, 1, 1, SVote::kSuppVoteApprove, 0, 0, 0, "bench", nullptr, 1,
                              SGroupAttributes::kFlatSize, 1);
    auto *group = new SGroup(&batching, &name, gkTRUE);
    group->EstablishProtocolManager();

    struct Row {
        std::string name;
        std::vector<zt::bench::Side> sides;
    };
    std::vector<Row> rows;
    std::vector<SVProtocol *> pool;
    for (int i = 0; i < 100000 + 1; ++i)
        pool.push_back(new Queued(group));

    // Queue and take at n queued: the rate of one append and one take.
    for (const int n : {10, 1000, 100000}) {
        auto *fixed = new SProtocolMgr(group, 0);
        auto *doubling = new Doubling(group);
        auto *deque = new std::deque<SVProtocol *>;
        for (int i = 0; i < n; ++i) {
            put(*fixed, pool[static_cast<size_t>(i)]);
            put(*doubling, pool[static_cast<size_t>(i)]);
            deque->push_back(pool[static_cast<size_t>(i)]);
        }
        SVProtocol *spare = pool.back();
        Row row{"queue and take, " + std::to_string(n) + " queued", {}};
        row.sides.push_back({"fixed step", [fixed, spare]() mutable {
                                 return zt::bench::rate(
                                     [&] {
                                         put(*fixed, spare);
                                         spare = take(*fixed);
                                     },
                                     0.2);
                             }, {}});
        row.sides.push_back({"doubling", [doubling, spare]() mutable {
                                 return zt::bench::rate(
                                     [&] {
                                         put(*doubling, spare);
                                         spare = take(*doubling);
                                     },
                                     0.2);
                             }, {}});
        row.sides.push_back({"std::deque", [deque, spare]() mutable {
                                 return zt::bench::rate(
                                     [&] {
                                         deque->push_back(spare);
                                         spare->SetState(kPrStatUnsubmitted);
                                         spare = deque->front();
                                         deque->pop_front();
                                     },
                                     0.2);
                             }, {}});
        zt::bench::alternate_sides(row.sides, rounds);
        rows.push_back(std::move(row));
        // The managers own nothing of the pool: empty them before they go.
        while (take(*fixed) != nullptr) {
        }
        while (take(*doubling) != nullptr) {
        }
        delete fixed;
        delete doubling;
        delete deque;
    }

    // Fill and drain: the growth counted in, per protocol.
    for (const int n : {1000, 100000}) {
        auto fill = [&](SProtocolMgr *m) {
            const auto t0 = Clock::now();
            for (int i = 0; i < n; ++i)
                put(*m, pool[static_cast<size_t>(i)]);
            while (take(*m) != nullptr) {
            }
            const double s = seconds_since(t0);
            delete m;
            return n / s;
        };
        Row row{"fill and drain, " + std::to_string(n), {}};
        row.sides.push_back({"fixed step", [&, fill] { return fill(new SProtocolMgr(group, 0)); }, {}});
        row.sides.push_back({"doubling", [&, fill] { return fill(new Doubling(group)); }, {}});
        row.sides.push_back({"std::deque", [&, n] {
                                 const auto t0 = Clock::now();
                                 std::deque<SVProtocol *> d;
                                 for (int i = 0; i < n; ++i) {
                                     d.push_back(pool[static_cast<size_t>(i)]);
                                     d.back()->SetState(kPrStatUnsubmitted);
                                 }
                                 while (!d.empty())
                                     d.pop_front();
                                 return n / seconds_since(t0);
                             }, {}});
        zt::bench::alternate_sides(row.sides, rounds);
        rows.push_back(std::move(row));
    }

    // 10,000 joins batched into the one queued join.
    {
        constexpr int kJoins = 10000;
        std::vector<SProvider *> joiners;
        for (int i = 0; i < kJoins; ++i)
            joiners.push_back(new SProvider(2, static_cast<uint16_t>(i + 1), 1, group, 1, 0, 4, 4));
        auto makeJoins = [&] {
            std::vector<SJoinProtocol *> joins;
            for (SProvider *p : joiners)
                joins.push_back(new SJoinProtocol(p, group, gkFALSE));
            return joins;
        };
        auto ours = [&](SProtocolMgr *m) {
            std::vector<SJoinProtocol *> joins = makeJoins();
            const auto t0 = Clock::now();
            for (SJoinProtocol *j : joins)
                m->AddProtocol(j);
            const double s = seconds_since(t0);
            delete m; // the batched join goes with it
            return kJoins / s;
        };
        Row row{"10,000 joins batched", {}};
        row.sides.push_back({"fixed step", [&] { return ours(new SProtocolMgr(group, 0)); }, {}});
        row.sides.push_back({"doubling", [&] { return ours(new Doubling(group)); }, {}});
        row.sides.push_back({"std::deque", [&] {
                                 std::vector<SJoinProtocol *> joins = makeJoins();
                                 const auto t0 = Clock::now();
                                 std::deque<SJoinProtocol *> d;
                                 for (SJoinProtocol *j : joins) {
                                     bool taken = false;
                                     if (!d.empty() && j->IsProtocolValid())
                                         for (SJoinProtocol *q : d)
                                             if (q->BatchTogether(j)) {
                                                 taken = true;
                                                 break;
                                             }
                                     if (taken) {
                                         j->DisownProtocol();
                                         delete j;
                                     } else
                                         d.push_back(j);
                                 }
                                 const double s = seconds_since(t0);
                                 for (SJoinProtocol *j : d)
                                     delete j;
                                 return kJoins / s;
                             }, {}});
        zt::bench::alternate_sides(row.sides, rounds);
        rows.push_back(std::move(row));
        for (SProvider *p : joiners)
            delete p;
    }
    for (SVProtocol *p : pool)
        delete p;
    delete group->protocolManager;
    group->protocolManager = nullptr;
    delete group;

    aside.restore();
    printf("protocols per second; load average before %s\n", aside.load_before.c_str());
    printf("%d alternating rounds (fixed step, doubling, std::deque in turn); load average %s\n", rounds,
           zt::bench::load_average().c_str());
    for (const Row &r : rows) {
        printf("%s\n", r.name.c_str());
        for (const zt::bench::Side &s : r.sides) {
            const zt::bench::Stats st = zt::bench::stats(s.values);
            printf("  %-12s %14.0f/%14.0f/%14.0f per s\n", s.name.c_str(), st.min, st.median, st.max);
        }
    }
    zt::bench::print_footer();
    return 0;
}
