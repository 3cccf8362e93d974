// Fixed round-robin priorities: the machines list names a base priority; each thread
// runs at the priority of its kind under it (the heartbeating thread above the others,
// the log thread below). The system calls are made on a copy of the thread table, after
// its lock is released.
#include <tpsv_thread_kinds.h>
#include <tpsv_tunable.h>

#include <pthread.h>

int tpsv_sched_base_prio = -1;

namespace {

constexpr int kDefault = 30, kMin = 1, kMax = 80;

int set_thread(unsigned long tid, int policy, int priority)
{
    sched_param p = {};
    p.sched_priority = priority;
    return pthread_setschedparam(static_cast<pthread_t>(tid), policy, &p);
}

} // namespace

void tpsv_sched_init()
{
    tpsv_sched_base_prio = -1;
}

void tpsv_sched_get_fixed_prio(int *default_priority, int *min, int *max)
{
    if (default_priority != nullptr)
        *default_priority = kDefault;
    if (min != nullptr)
        *min = kMin;
    if (max != nullptr)
        *max = kMax;
}

int tpsv_sched_chk_fixed_prio_val(int p)
{
    return p < kMin ? -1 : p > kMax ? 1 : 0;
}

int tpsv_sched_prio_of_kind(int base, int kind)
{
    int p = base;
    if (kind == TPSV_THREAD_HEARTBEAT)
        p = base + 7;
    else if (kind == TPSV_THREAD_PRINT)
        p = base - 5;
    return p > kMax ? kMax : p < kMin ? kMin : p;
}

int tpsv_sched_setscheduler(int pid, int policy, const sched_param *param)
{
    return sched_setscheduler(pid, policy, param);
}

int tpsv_sched_setprio_thread(int n, unsigned long *tids, int *types, void **, unsigned int *)
{
    const int base = tpsv_sched_base_prio;
    if (base == -1)
        return 0;
    int failed = 0;
    for (int i = 0; i < n; ++i)
        if (set_thread(tids[i], SCHED_RR, tpsv_sched_prio_of_kind(base, types[i])) != 0)
            ++failed;
    return -failed;
}

int tpsv_sched_setprio(int p)
{
    tpsv_sched_base_prio = p;
    sched_param param = {};
    if (p == -1)
        return tpsv_sched_setscheduler(0, SCHED_OTHER, &param);
    param.sched_priority = p;
    if (const int rc = tpsv_sched_setscheduler(0, SCHED_RR, &param); rc != 0)
        return rc;
    // A count of -1 asks for private copies of the arrays named (non-null).
    int count = -1;
    unsigned long tid_room;
    int type_room;
    return tpsv_ttab_for_all_call(&count, &tid_room, &type_room, nullptr, nullptr, 1, tpsv_sched_setprio_thread);
}
