// What a test of the group's traffic shares: the broadcast layer's double, its record
// cleared before and after each case, the clock fixed and this daemon node 1; the jobs
// a case left due run at its end, so none reaches the next case; the broadcasts handed
// on and the passes that send them.
#ifndef GRSV_PBS_DOUBLE_TEST_H
#define GRSV_PBS_DOUBLE_TEST_H

#include <gtest/gtest.h>

#include <stdint.h>

#include <vector>

#include <grsv_group.h>
#include <grsv_jobs.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_test_util.h"

namespace grsvtest {

constexpr NodeNum kMe = 1;

class OnThePbsDouble : public ::testing::Test {
protected:
    void SetUp() override
    {
        fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        pbs_double::reset();
    }
    void TearDown() override
    {
        DelayedJob::dispatchAll();
        pbs_double::reset();
    }
};

// The broadcasts handed to the layer since the last reset.
inline std::vector<std::vector<uint8_t>> broadcasts()
{
    std::vector<std::vector<uint8_t>> out;
    for (const pbs_double::Call &c : pbs_double::calls())
        if (c.what == "pbs_broadcast" && c.container != nullptr)
            out.emplace_back(c.container->PayloadAddr(), c.container->PayloadAddr() + c.container->payloadLength);
    return out;
}

// The group's passes, each broadcast the layer was handed since the seen'th call sent
// (and, asking for votes, answered) before the next pass, as the layer would have it.
inline void settle(SGroup &group, MGGroup *meta, size_t &seen)
{
    for (bool more = true; more;) {
        group.ExecutePendingProtocols();
        more = false;
        const auto &calls = pbs_double::calls();
        for (; seen < calls.size(); ++seen) {
            if (calls[seen].what != "pbs_broadcast")
                continue;
            const bool sticky = calls[seen].flag == kResponseRequired;
            pbs_double::fire_sent(meta);
            if (sticky)
                pbs_double::fire_ack(meta);
            more = true;
        }
    }
}

} // namespace grsvtest

#endif
