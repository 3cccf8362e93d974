// Instances and observation in process over tests/cdb/test.json (TestRM serves TestClass:
// Status a State, Count a Counter, Level a Quantity, Tick a Quantum; TestObs observes
// Count and Level every second, reporting every 3): the manager's segment is a private
// one the test writes through its own attachment, the clock and the interval timer are
// the test's, and handle blocks are the test's own.
#ifndef RESMOND_EVENTS_FIXTURE_H
#define RESMOND_EVENTS_FIXTURE_H

#include <string.h>
#include <sys/shm.h>
#include <sys/time.h>
#include <unistd.h>

#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "resmond_cdb.h"
#include "resmond_globals.h"
#include "resmond_inst.h"
#include "resmond_intake_util.h"
#include "resmond_obsv.h"
#include "resmond_sched.h"

namespace rsmtest {

// The test's clock, in milliseconds from an arbitrary start.
inline long long fake_ms = 1000000;
inline int fake_clock(timeval *now)
{
    now->tv_sec = static_cast<time_t>(fake_ms / 1000);
    now->tv_usec = static_cast<suseconds_t>((fake_ms % 1000) * 1000);
    return 0;
}
// The interval timer is never armed for real (its SIGALRM has no handler here).
inline int no_timer(const itimerval *, itimerval *old)
{
    if (old != nullptr)
        *old = {};
    return 0;
}

class EventsFixture : public ::testing::Test {
protected:
    static constexpr uint32_t kStatus = 0, kCount = 1, kLevel = 2, kTick = 3;
    static constexpr uint32_t kPages = 4;

    // `edit` changes the database as load_test_cdb takes it.
    void load(const std::string &edit = "")
    {
        ASSERT_EQ(load_test_cdb(edit), 0);
        resmond_pagesize = sysconf(_SC_PAGESIZE);
        rsm_setitimer = no_timer;
        rvo_clock = fake_clock;
        k = rsm_class(1);
        ASSERT_NE(k, nullptr);
        rm = k->rm;
        ASSERT_NE(rm, nullptr);
        seg = shmget(IPC_PRIVATE, kPages * resmond_pagesize, IPC_CREAT | 0600);
        ASSERT_GE(seg, 0);
        base = static_cast<uint8_t *>(shmat(seg, nullptr, 0));
        ASSERT_NE(base, reinterpret_cast<uint8_t *>(-1));
        rm->rm_shm_id = seg;
        rvo_init_obsv_groups();
    }
    void SetUp() override { load(); }
    void TearDown() override
    {
        for (rsm_rhcb &h : handles)
            inst_discard(static_cast<rsrc_inst_t *>(h.rh_inst));
        if (k != nullptr)
            inst_discard(static_cast<rsrc_inst_t *>(k->instance));
        rvo_free_obsv_groups();
        if (base != nullptr)
            shmdt(base);
        if (seg >= 0)
            shmctl(seg, IPC_RMID, nullptr);
        rsm_cdb_unload();
    }
    // A handle block of TestClass with the given state bits.
    rsm_rhcb *handle(uint16_t flags = RH_BOUND)
    {
        handles.emplace_back();
        rsm_rhcb &h = handles.back();
        memset(&h, 0, sizeof h);
        h.rh_handle.header = 1;
        h.rh_handle.id.id1 = static_cast<uint32_t>(handles.size());
        h.rh_refs = 1;
        h.rh_flags = flags;
        return &h;
    }
    var_inst_t *var(rsm_rhcb *h, uint32_t attr) { return inst_find_var_inst(1, attr, 'd', h); }
    // The cell at page 1 + `slot` words of 8 bytes.
    uint32_t cell(uint32_t slot) const { return static_cast<uint32_t>(resmond_pagesize + 8 * slot); }
    template <class T> void write_cell(uint32_t offset, T v) { memcpy(base + offset, &v, sizeof v); }
    // A started variable whose cell is `offset` (its start sent and answered).
    void start(var_inst_t *vi, uint32_t offset, char who = 'q')
    {
        ASSERT_EQ(inst_request_monitor_var(vi, who), INST_SEND);
        vi->flags |= VI_START_SENT;
        ASSERT_EQ(inst_complete_monitor_var(vi, offset, 0), 0);
    }

    rsrc_class_ctrl_t *k = nullptr;
    rsrc_mgr_ctrl_t *rm = nullptr;
    int seg = -1;
    uint8_t *base = nullptr;
    std::deque<rsm_rhcb> handles;
};

} // namespace rsmtest

#endif
