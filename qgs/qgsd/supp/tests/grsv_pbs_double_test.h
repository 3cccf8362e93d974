// What a test of the group's traffic shares: the broadcast layer's double, its record
// cleared before and after each case, the clock fixed and this daemon node 1; the jobs
// a case left due run at its end, so none reaches the next case; the broadcasts handed
// on and the passes that send them; a node leaving the meta group.
#ifndef GRSV_PBS_DOUBLE_TEST_H
#define GRSV_PBS_DOUBLE_TEST_H

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <grsv_group.h>
#include <grsv_jobs.h>
#include <grsv_meta_group.h>
#include <grsv_mg_protocols.h>
#include <pbs_container.h>
#include <pbs_double.h>

#include "grsv_supp_client.h"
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

// The node leaves the meta group's list (the next in the list leads when it led).
inline void dropEntry(MGGroup *mg, NodeNum node)
{
    MGNodeInfo *gone = nullptr;
    for (MGNodeInfo *n = mg->initIterationMGNodeInfoList(); n != nullptr; n = mg->iterateNextMGNodeInfoList())
        if (n->getNodeNum() == node)
            gone = n;
    mg->endIterationMGNodeInfoList();
    ASSERT_NE(nullptr, gone);
    deleteNodeFromNodeInfoList(mg, gone);
}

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

// The bytes as the broadcast layer hands them to the meta group from sender, with a
// peer's layer header of the message type, then the group's driver pass; the trace.
inline std::string deliverFrom(MGGroup *meta, const std::vector<uint8_t> &bytes, NodeNum sender, int messageType)
{
    return traced([&] {
        PBContainer *c = containerOf(bytes);
        memset(c->message, 0, kPBHeaderLength);
        c->header().setGroup(meta->currentGroupToken);
        c->header().messageType = static_cast<uint8_t>(messageType);
        pbs_double::fire_incoming(meta, sender, c);
        c->DecrementReferenceCount();
        DelayedJob::dispatchAll();
    });
}

} // namespace grsvtest

#endif
