// Helpers of the broadcast layer's tests: the layer started once per process over the
// reliable messaging double, in a formed domain; groups of numbered nodes; dispatcher
// passes on the settable clock; what went out, decoded; the recorded news of the meta
// groups. Every container made must be gone by the end of the process.
#ifndef PBS_TEST_UTIL_H
#define PBS_TEST_UTIL_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <grsv_dispatch.h>
#include <grsv_domain.h>
#include <grsv_recorder.h>
#include <pbs.h>
#include <prm_double.h>
#include <cu_test_clock.h>

#include "grsv_test_util.h"

namespace pbstest {

inline constexpr NodeNum kMe = 1;
inline const DomainId kDomain(1, 7);

inline MGGroup *&ns_slot()
{
    static MGGroup *ns = nullptr;
    return ns;
}

// Constructed equals destroyed at the end, once the layer let go of its own.
class ContainerCount : public ::testing::Environment {
public:
    void TearDown() override
    {
        if (MGGroup *ns = ns_slot()) {
            pbs_delete_group(ns);
            PBstatic.nextContainer->DecrementReferenceCount();
            PBstatic.nextContainer = nullptr;
        }
        DispatchControl::SetGlobalTime();
        DelayedJob::dispatchAll();
        EXPECT_EQ(PBContainer::numberOfPBContainersConstructed, PBContainer::numberOfPBContainersDestructed)
            << "containers left behind";
        EXPECT_EQ(0, pbs_live_handles()) << "sends still tracked";
    }
};
inline ::testing::Environment *const kContainerCount = ::testing::AddGlobalTestEnvironment(new ContainerCount);

// The layer's news recorded in the layers' place above it, from the start.
inline const bool kNewsRecorded = (grsv_record_broadcast_news(), true);

// The layer, started once: the wildcard record, then a formed domain kDomain.
inline MGGroup *ns_group()
{
    MGGroup *&ns = ns_slot();
    if (ns == nullptr) {
        ns = new MGGroup("ZtheNameServerXY", 0);
        ns->AddNode(kMe, 7);
        DispatchControl::InitDispatchControl();
        setenv("QGSD_PRM_SOCK", "grsv", 1);
        pbs_init(ns);
        pbs_form_domain(ns, kDomain);
    }
    return ns;
}

// A dispatcher pass at the settable clock's time.
inline void pass()
{
    DispatchControl::SetGlobalTime();
    DelayedJob::dispatchAll();
}

// Time passes (microseconds), then a pass.
inline void advance_us(int64_t us)
{
    tpsv_test_clock::advance_us(us);
    pass();
}
inline void advance_ms(int64_t ms)
{
    advance_us(ms * 1000);
}

// A meta group of the layer: node numbers in list order, the first leads. Set up in the
// current domain; torn down and freed with the object.
class Group {
public:
    Group(const char *name, GroupNum number, const std::vector<NodeNum> &nodes, uint16_t incarnation = 1)
    {
        ns_group();
        g = new MGGroup(name, number);
        g->currentGroupToken.groupIncarnation = incarnation;
        for (NodeNum n : nodes)
            g->AddNode(n, 1);
        pbs_create_group(g);
    }
    ~Group()
    {
        pbs_delete_group(g);
        delete g;
    }
    MGGroup *operator->() const { return g; }
    operator MGGroup *() const { return g; }
    MGNodeInfo *node(NodeNum n) const { return MGGroupsInNode::lookup(g->currentGroupToken.groupNum, n, kIncludeFailedNodes); }

    MGGroup *g;
};

// A fresh container of the given type with a payload of n bytes of value fill.
inline PBContainer *message(EPBMessageType type, unsigned n = 0, uint8_t mgType = 9)
{
    auto *c = new PBContainer(n);
    c->header().messageType = type;
    c->message->mgMessageHeader = mgType;
    for (unsigned i = 0; i < n; ++i)
        c->PayloadAddr()[i] = static_cast<uint8_t>(0xA0 + i);
    return c;
}

// A received message from its bytes (as the input side would hold it).
inline PBContainer *received(const std::vector<uint8_t> &bytes)
{
    auto *c = new PBContainer(kPBPayloadLength);
    for (size_t i = 0; i < bytes.size(); ++i)
        reinterpret_cast<uint8_t *>(c->message)[i] = bytes[i];
    EXPECT_TRUE(c->TakeReceived(static_cast<unsigned>(bytes.size())));
    return c;
}

// The message as its receiver holds it (a copy of its bytes); m is released.
inline PBContainer *as_received(PBContainer *m)
{
    std::vector<uint8_t> bytes(reinterpret_cast<uint8_t *>(m->message),
                               reinterpret_cast<uint8_t *>(m->message) + m->WireLength());
    m->DecrementReferenceCount();
    return received(bytes);
}

// The head of a sent message, decoded from its bytes.
struct Head {
    NodeId domain;
    GroupId group;
    unsigned seq, lwm, flagByte, type, mgType, level;
};
inline Head head(const prm_double::Send &s)
{
    PBContainer *c = received(s.bytes);
    const PBMessageHeader &h = c->header();
    Head out{h.domain(), h.group(), h.sequenceNumber().GetValue(), h.lowWaterMark().GetValue(),
             h.ackFlag.value,  h.messageType, c->message->mgMessageHeader, c->message->daemonReleaseLevel};
    c->DecrementReferenceCount();
    return out;
}

// An acknowledgement from a member as the leader receives it.
inline PBContainer *ack_from(MGGroup *g, unsigned seq)
{
    PBContainer *c = message(kAck);
    pbBuildMessageHeader(g, c, 0);
    c->header().setSequenceNumber(SequenceNum(static_cast<unsigned short>(seq)));
    c->header().ackFlag = kUnusedAckType;
    return c;
}

// In a death test's child: the trace on standard error where the matcher reads it, a
// known time, this daemon node 1.
inline void dying_daemon()
{
    dup2(2, 1);
    grsvtest::fixed_time(0x61F);
    gMyNodeId = NodeId(kMe, 7);
}

// The domain records in the list, the wildcard one included.
inline int records()
{
    int n = 0;
    for (PBDomainInfo *d = PBstatic.domainInfoList; d != nullptr; d = d->next)
        ++n;
    return n;
}

// The meta groups' recorded news since the last clear.
inline std::vector<std::string> &news()
{
    return grsv_recorded_calls();
}

// Common set-up: a known time, the double emptied, news cleared, this daemon node 1.
class LayerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0x61F);
        gMyNodeId = NodeId(kMe, 7);
        ns_group();
        pass();
        prm_double::reset();
        news().clear();
        pbs_forget_broadcast_settings();
    }
    void TearDown() override
    {
        pass();
        prm_double::reset();
    }
};

} // namespace pbstest

#endif
