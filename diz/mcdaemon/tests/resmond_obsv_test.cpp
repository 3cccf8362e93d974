// Observation in process over a segment the test writes: Counter rates of every cell type
// from hand-computed samples (the absolute difference, single precision for 32-bit types),
// a Quantity's first value at once and a Counter's first rate only after the class's
// delay, the delays themselves, which observation classes share a timer, and the end of
// an interval's control block.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "resmond_events_fixture.h"

namespace {

using rsmtest::EventsFixture;
using rsmtest::fake_ms;

// TestClass gains a Counter of each other cell type in TestObs (observed every second,
// reported every 3), a Quantity in SlowObs (every 5 s) and one in OtherObs (every second,
// reported every 10).
const char kEdit[] = R"(
c = d['classes'][0]
for n, t in [('CInt32', 'ZT_INT32'), ('CUint32', 'ZT_UINT32'), ('CInt64', 'ZT_INT64'),
             ('CFloat32', 'ZT_FLOAT32'), ('CFloat64', 'ZT_FLOAT64')]:
    c['dattrs'].append({'name': n, 'type': t, 'var_type': 'DIZ_COUNTER', 'value': 0})
    d['var_classes'][0]['attrs'].append({'class': 'TestClass', 'attr': n})
for n in ['Slow', 'Other']:
    c['dattrs'].append({'name': n, 'type': 'ZT_INT32', 'var_type': 'DIZ_QUANTITY', 'value': 0})
d['var_classes'].append({'name': 'SlowObs', 'observe': 5, 'report': 10,
                         'attrs': [{'class': 'TestClass', 'attr': 'Slow'}]})
d['var_classes'].append({'name': 'OtherObs', 'observe': 1, 'report': 10,
                         'attrs': [{'class': 'TestClass', 'attr': 'Other'}]})
)";
constexpr uint32_t kCInt32 = 4, kCUint32 = 5, kCInt64 = 6, kCFloat32 = 7, kCFloat64 = 8, kSlow = 9, kOther = 10;

class Observation : public EventsFixture {
protected:
    void SetUp() override { load(kEdit); }
    obsv_rm_rec *rec(uint32_t attr) const
    {
        const auto *l = static_cast<obsv_list_t *>(k->dattrs[attr].var_class->obsv[0]);
        return l->slots[rm->rm_ID];
    }
    int ctrl_count() const
    {
        int n = 0;
        for (const obsv_ctrl_t *c = obsv_ctrl_list; c != nullptr; c = c->next)
            ++n;
        return n;
    }
    // Two raw samples `ms` apart through one observation list, the second one's value.
    template <class T> uint64_t rate(uint32_t attr, T first, T second, float ms)
    {
        var_inst_t *vi = var(handle(), attr);
        start(vi, cell(attr));
        obsv_vlist l;
        rvo_del_shm_var(vi);
        l.append(vi);
        write_cell(cell(attr), first);
        obsv_vars(l, 0.0f);
        EXPECT_EQ(vi->cur.raw, 0u) << "no rate from one sample";
        write_cell(cell(attr), second);
        obsv_vars(l, ms);
        l.remove(vi);
        return vi->cur.raw;
    }
};

template <class T> uint64_t bits(T v)
{
    uint64_t out = 0;
    memcpy(&out, &v, sizeof v);
    return out;
}

TEST_F(Observation, CounterRatesByType)
{
    // 100 -> 40 within 2 s: 60 / 2 s. Integers take the absolute difference, floats keep
    // the sign.
    EXPECT_EQ(rate<uint64_t>(kCount, 100, 40, 2000), 30u);
    EXPECT_EQ(rate<int32_t>(kCInt32, 100, 40, 2000), bits<int32_t>(30));
    EXPECT_EQ(rate<uint32_t>(kCUint32, 100, 40, 2000), bits<uint32_t>(30));
    EXPECT_EQ(rate<int64_t>(kCInt64, 100, 40, 2000), bits<int64_t>(30));
    EXPECT_EQ(rate<float>(kCFloat32, 100, 40, 2000), bits<float>(-30));
    EXPECT_EQ(rate<double>(kCFloat64, 100, 40, 2000), bits<double>(-30));
    // 2^24 + 1 in 1 s: single precision holds 2^24 only; the 64-bit counter keeps the 1.
    EXPECT_EQ(rate<int32_t>(kCInt32, 0, 16777217, 1000), bits<int32_t>(16777216));
    EXPECT_EQ(rate<uint64_t>(kCount, 0, 16777217, 1000), 16777217u);
    // Truncated toward zero: 7 in 2 s.
    EXPECT_EQ(rate<uint64_t>(kCount, 0, 7, 2000), 3u);
    // A 32-bit counter that wraps reads as a large positive rate, not as a small one.
    const uint64_t wrapped = rate<uint32_t>(kCUint32, 0xFFFFFF00u, 0x100u, 1000);
    EXPECT_GT(static_cast<uint32_t>(wrapped), 4000000000u);
}

TEST_F(Observation, DelaysFromTheReportingInterval)
{
    const struct {
        uint32_t report;
        float delay;
    } cases[] = {{0, 5}, {3, 5}, {4, 5}, {5, 6}, {10, 11}};
    for (const auto &c : cases)
        EXPECT_EQ(rvo_delay(c.report), c.delay) << c.report;
    EXPECT_EQ(static_cast<obsv_list_t *>(k->dattrs[kCount].var_class->obsv[0])->delay, 5.0f);
    EXPECT_EQ(static_cast<obsv_list_t *>(k->dattrs[kSlow].var_class->obsv[0])->delay, 11.0f);
}

TEST_F(Observation, QuantityAtOnceCounterAfterTheDelay)
{
    rsm_rhcb *h = handle();
    var_inst_t *level = var(h, kLevel), *count = var(h, kCount);
    write_cell<int32_t>(cell(0), -7);
    write_cell<uint64_t>(cell(1), 1000);
    start(level, cell(0));
    start(count, cell(1));
    ASSERT_TRUE(resmond_flags & RSM_OBSV_IMMEDIATE);
    rvo_immediate();
    EXPECT_EQ(level->cur.v.val_int32, -7) << "a Quantity's first value is its raw sample";
    EXPECT_FALSE(level->flags & VI_NO_VALUE);
    EXPECT_TRUE(count->inst->wait.avail[0] & (1u << kLevel));
    EXPECT_TRUE(count->flags & VI_NO_VALUE) << "a Counter waits for its first rate";
    EXPECT_FALSE(count->inst->wait.avail[0] & (1u << kCount));
    obsv_rm_rec *r = rec(kCount);
    ASSERT_NE(r->delayed_head, nullptr);
    EXPECT_EQ(count->obsv_in, &r->delayed_head->vars);

    // A periodic run before the delay reads the Quantity, not the waiting Counter.
    fake_ms += 1000;
    write_cell<int32_t>(cell(0), 12);
    do_sched_obsv(obsv_ctrl_list);
    EXPECT_EQ(level->cur.v.val_int32, 12);
    EXPECT_TRUE(count->flags & VI_NO_VALUE);

    // The delayed sample 5 s after the first: 2500 more is 500 a second.
    fake_ms += 4000;
    write_cell<uint64_t>(cell(1), 3500);
    do_delayed_obsv(r->delayed_head);
    EXPECT_EQ(count->cur.raw, 500u);
    EXPECT_FALSE(count->flags & VI_NO_VALUE);
    EXPECT_TRUE(count->inst->wait.avail[0] & (1u << kCount));

    // It joins the regular runs once its new sample is a delay old.
    fake_ms += 1000;
    do_sched_obsv(obsv_ctrl_list);
    EXPECT_EQ(count->obsv_in, &r->delayed_head->vars) << "1 s after its rate: still waiting";
    fake_ms += 4000;
    write_cell<uint64_t>(cell(1), 3500 + 5 * 300);
    do_sched_obsv(obsv_ctrl_list);
    EXPECT_EQ(count->obsv_in, &r->main);
    EXPECT_EQ(r->delayed_head, nullptr);
    EXPECT_EQ(count->cur.raw, 300u);
    EXPECT_EQ(count->prev.raw, 500u);
    fake_ms += 1000;
    write_cell<uint64_t>(cell(1), 3500 + 5 * 300 + 200);
    do_sched_obsv(obsv_ctrl_list);
    EXPECT_EQ(count->cur.raw, 200u) << "a regular run: the second since the last";
}

TEST_F(Observation, ClassesOfOneIntervalShareATimer)
{
    rsm_rhcb *h = handle();
    start(var(h, kLevel), cell(0));
    EXPECT_EQ(ctrl_count(), 1);
    start(var(h, kOther), cell(1)); // OtherObs: also every second
    EXPECT_EQ(ctrl_count(), 1);
    int lists = 0;
    for (const obsv_list_t *l = obsv_ctrl_list->lists; l != nullptr; l = l->next)
        ++lists;
    EXPECT_EQ(lists, 2);
    start(var(h, kSlow), cell(2)); // SlowObs: every 5 s
    ASSERT_EQ(ctrl_count(), 2);
    EXPECT_EQ(obsv_ctrl_list->interval, 1.0f);
    EXPECT_EQ(obsv_ctrl_list->next->interval, 5.0f);
}

TEST_F(Observation, TheLastStopEndsTheIntervalAtItsNextRun)
{
    rsm_rhcb *h = handle();
    var_inst_t *level = var(h, kLevel), *slow = var(h, kSlow);
    start(level, cell(0));
    start(slow, cell(1));
    rvo_immediate();
    ASSERT_EQ(ctrl_count(), 2);
    ASSERT_EQ(inst_request_stop_monitor_var(level, 'q'), INST_SEND);
    EXPECT_EQ(ctrl_count(), 2) << "freed by its own run, not by the stop";
    fake_ms += 1000;
    do_sched_obsv(obsv_ctrl_list);
    ASSERT_EQ(ctrl_count(), 1);
    EXPECT_EQ(obsv_ctrl_list->interval, 5.0f);
    EXPECT_EQ(static_cast<obsv_list_t *>(k->dattrs[kLevel].var_class->obsv[0])->ctrl, nullptr) << "detached";
    // Started again: a new control block for the interval.
    level->flags |= VI_STOP_SENT;
    ASSERT_EQ(inst_complete_stop_monitor_var(level, 0), 0);
    start(level, cell(0));
    EXPECT_EQ(ctrl_count(), 2);
}

TEST_F(Observation, OlistsDumpsTheGroups)
{
    EXPECT_EQ(dump_obsv_groups(), 0);
    rsm_rhcb *h = handle();
    start(var(h, kLevel), cell(0));
    start(var(h, kSlow), cell(1));
    EXPECT_EQ(dump_obsv_groups(), 2);
}

} // namespace
