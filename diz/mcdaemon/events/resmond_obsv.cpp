// Observation runs: each interval in use has one control block and one timer; its lists
// (one per observation class) hold one record per manager, so a run attaches each
// manager's segment once, read-only wherever the system puts it, and reads every cell at
// base + offset with a relaxed atomic load (the manager writes the cells concurrently).
// A Counter's first rate comes from a delayed second sample instead of the next run, so
// a newly started counter reports a real rate after the class's delay.
#include "resmond_obsv.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/shm.h>

#include <cmath>
#include <new>
#include <vector>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_handlers.h"
#include "resmond_trace.h"

// Samples the counters and quantities that resource managers publish in shared memory and turns
// them into current values. A variable enters through rvo_add_shm_var, which queues it by type;
// rvo_immediate then takes its first sample, and timer-driven runs of do_sched_obsv keep it
// current. Quantities join their manager's main list straight away, while Counters wait in a delay
// batch until two samples give a rate and a later scheduled run takes them over. obsv_vars does
// the reading for these paths, wakes waiters on a first value and hands variables with predicates
// to evaluation. rvo_init_obsv_groups must have built the per-class lists before a variable is
// added, and everything runs on one thread without locks.
RSM_SOURCE("diz/mcdaemon/events/resmond_obsv");

namespace {

constexpr int kSmemObserved = 32;
constexpr int kSyscallMessage = 35; // 2610-202

uint32_t next_serial = 1;
// Timers carry serial numbers, not pointers: a block freed meanwhile is not found.
struct Serials {
    // A pair stays here while its timer is outstanding. Whoever runs or frees the block first
    // removes the pair, which turns the queued timer into a no-op.
    std::vector<std::pair<uint32_t, obsv_ctrl_t *>> ctrls;
    std::vector<std::pair<uint32_t, obsv_delay_t *>> delays;
} serials;

template <class T> uint32_t remember(std::vector<std::pair<uint32_t, T *>> &v, T *p)
{
    const uint32_t s = next_serial++;
    v.push_back({s, p});
    return s;
}
// Looks up and removes in one step, so a serial can fire once at most. The last entry fills the
// gap, so the vector keeps no order.
template <class T> T *take(std::vector<std::pair<uint32_t, T *>> &v, uint32_t s)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].first == s) {
            T *p = v[i].second;
            v[i] = v.back();
            v.pop_back();
            return p;
        }
    return nullptr;
}
// Removes by pointer and stops at the first match, which is enough because a block has at most one
// timer outstanding. Finding nothing is normal, for example when take() has already consumed the
// entry.
template <class T> void forget(std::vector<std::pair<uint32_t, T *>> &v, T *p)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i].second == p) {
            v[i] = v.back();
            v.pop_back();
            return;
        }
}

float ms_between(const timeval &from, const timeval &to)
{
    long sec = to.tv_sec - from.tv_sec;
    long usec = to.tv_usec - from.tv_usec;
    // Borrows a second when the microseconds run backwards: from 10.900000 to 12.100000 gives sec
    // 2 and usec -800000, which becomes 1 and 200000, so 1200 ms.
    if (usec < 0) {
        usec += 1000000;
        sec -= 1;
    }
    return static_cast<float>(sec) * 1000.0f + static_cast<float>(usec) / 1000.0f;
}

void ctrl_timer(uintptr_t serial, uintptr_t)
{
    if (obsv_ctrl_t *c = take(serials.ctrls, static_cast<uint32_t>(serial)))
        do_sched_obsv(c);
}
void delay_timer(uintptr_t serial, uintptr_t)
{
    if (obsv_delay_t *d = take(serials.delays, static_cast<uint32_t>(serial)))
        do_delayed_obsv(d);
}

// One shot only: do_sched_obsv has to arm the block again at the end of a run, or its observation
// stops.
void arm(obsv_ctrl_t *c) { sched_action(ctrl_timer, remember(serials.ctrls, c), c->interval); }

// Null when the attribute names no observation class or the class's list has not been built;
// callers must test for it.
obsv_list_t *list_of(const var_inst_t *vi)
{
    const rsrc_var_class_ctrl_t *vc = vi->def->var_class;
    return vc != nullptr ? static_cast<obsv_list_t *>(vc->obsv[0]) : nullptr;
}

obsv_rm_rec *rec_of(const obsv_list_t *l, const rsrc_mgr_ctrl_t *rm)
{
    // The slots were sized when the list was built, so an id at or beyond n_slots yields null
    // rather than a read past the array.
    return l != nullptr && rm != nullptr && rm->rm_ID < l->n_slots ? l->slots[rm->rm_ID] : nullptr;
}

// Unlinks the variables first, so that none keeps an obsv_in pointing into freed memory, and drops
// the serial so that a queued timer finds nothing. It does not take the batch off the delayed
// chain or out of filling; the caller does that.
void free_delay(obsv_delay_t *d)
{
    while (!d->vars.empty())
        d->vars.remove(d->vars.head);
    forget(serials.delays, d);
    d->eye = 0;
    free(d);
}

// Does not look at the filling batch; do_sched_obsv tests that separately before it lets a list
// go.
bool idle(const obsv_rm_rec *r) { return r->main.empty() && r->immediate.empty() && r->delayed_head == nullptr; }

// The rate of a Counter from two samples of its type (elapsed E ms, E > 0). Integers use
// the absolute difference, so a wrap or reset reads as a large positive rate; 32-bit types
// are computed in single precision, 64-bit ones in double; a rate beyond the type (a short
// elapsed time) is the type's largest value rather than an undefined conversion.
uint64_t counter_rate(zt_data_type_t type, uint64_t cur, uint64_t prev, float E)
{
    // Results are copied into the leading bytes of out, where a 4-byte member of the value union
    // begins; the remaining bytes stay zero. For example 100 then 350 over 5000 ms is 250 * 1000 /
    // 5000, a rate of 50 per second.
    uint64_t out = 0;
    switch (type) {
    case ZT_INT32: {
        // Widened to 64 bits before subtracting, since the difference of two 32-bit signed samples
        // may not fit in 32 bits.
        const int64_t d = static_cast<int64_t>(static_cast<int32_t>(cur)) - static_cast<int32_t>(prev);
        const float f = std::trunc(static_cast<float>(d < 0 ? -d : d) * 1000.0f / E);
        // Compared with 2^31 because INT32_MAX has no exact float form; every float below the
        // bound converts without overflow. The other integer cases use 2^32, 2^63 and 2^64 in the
        // same way.
        const int32_t r = f >= 2147483648.0f ? INT32_MAX : static_cast<int32_t>(f);
        memcpy(&out, &r, 4);
        break;
    }
    case ZT_UINT32: {
        const uint32_t a = static_cast<uint32_t>(cur), b = static_cast<uint32_t>(prev);
        // A wrap from 4294967290 to 4 gives a difference of 4294967286, so over 5000 ms the rate
        // reads as about 858993459.
        const float f = std::trunc(static_cast<float>(a > b ? a - b : b - a) * 1000.0f / E);
        const uint32_t r = f >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(f);
        memcpy(&out, &r, 4);
        break;
    }
    case ZT_INT64: {
        const int64_t a = static_cast<int64_t>(cur), b = static_cast<int64_t>(prev);
        // Subtracts as unsigned, larger minus smaller, because the distance between two signed
        // 64-bit values can exceed INT64_MAX.
        const uint64_t d = a > b ? static_cast<uint64_t>(a) - static_cast<uint64_t>(b)
                                 : static_cast<uint64_t>(b) - static_cast<uint64_t>(a);
        const double f = std::trunc(static_cast<double>(d) * 1000.0 / E);
        const int64_t r = f >= 9223372036854775808.0 ? INT64_MAX : static_cast<int64_t>(f);
        memcpy(&out, &r, 8);
        break;
    }
    case ZT_UINT64: {
        const uint64_t d = cur > prev ? cur - prev : prev - cur;
        const double f = std::trunc(static_cast<double>(d) * 1000.0 / E);
        out = f >= 18446744073709551616.0 ? UINT64_MAX : static_cast<uint64_t>(f);
        break;
    }
    case ZT_FLOAT32: {
        float a, b;
        const uint32_t ca = static_cast<uint32_t>(cur), cb = static_cast<uint32_t>(prev);
        memcpy(&a, &ca, 4);
        memcpy(&b, &cb, 4);
        // The floating types keep the sign, so a falling counter gives a negative rate, and no
        // limit is applied.
        const float r = (a - b) * 1000.0f / E;
        memcpy(&out, &r, 4);
        break;
    }
    case ZT_FLOAT64: {
        double a, b;
        memcpy(&a, &cur, 8);
        memcpy(&b, &prev, 8);
        const double r = (a - b) * 1000.0 / E;
        memcpy(&out, &r, 8);
        break;
    }
    default:
        break;
    }
    return out;
}

// The manager's segment attached read-only, or null (recorded) when it cannot be.
const uint8_t *attach(const rsrc_mgr_ctrl_t *rm, uint64_t *size)
{
    shmid_ds ds;
    // A negative segment id means there is nothing to attach and gives null without a log entry; a
    // failing system call is logged. The size is written only on success, and the caller must then
    // detach the returned address.
    if (rm == nullptr || rm->rm_shm_id < 0 || shmctl(rm->rm_shm_id, IPC_STAT, &ds) != 0) {
        if (rm != nullptr && rm->rm_shm_id >= 0)
            LOG_ERR(kSyscallMessage, "shmctl", errno, strerror(errno));
        return nullptr;
    }
    void *p = shmat(rm->rm_shm_id, nullptr, SHM_RDONLY);
    if (p == reinterpret_cast<void *>(-1)) {
        LOG_ERR(kSyscallMessage, "shmat", errno, strerror(errno));
        return nullptr;
    }
    *size = ds.shm_segsz;
    return static_cast<const uint8_t *>(p);
}

void detach(const uint8_t *base)
{
    if (shmdt(base) != 0)
        LOG_ERR(kSyscallMessage, "shmdt", errno, strerror(errno));
}

// The cell must already have passed inst_cell_valid for this width, which guarantees alignment and
// bounds. A 4-byte sample is returned zero-extended in the low half, which is where counter_rate
// looks for it.
uint64_t load(const uint8_t *base, uint32_t cell, uint32_t width)
{
    if (width == 4)
        return __atomic_load_n(reinterpret_cast<const uint32_t *>(base + cell), __ATOMIC_RELAXED);
    return __atomic_load_n(reinterpret_cast<const uint64_t *>(base + cell), __ATOMIC_RELAXED);
}

} // namespace

obsv_ctrl_t *obsv_ctrl_list = nullptr;
// Timestamps for the elapsed times are all taken through this pointer, so replacing it controls
// every E and age computed here.
int (*rvo_clock)(timeval *now) = [](timeval *now) { return gettimeofday(now, nullptr); };

// The variable must be in no list, since its links are overwritten. obsv_in is what later lets
// rvo_del_shm_var unlink it without knowing where it waits.
void obsv_vlist::append(var_inst_t *vi)
{
    vi->obsv_next = nullptr;
    vi->obsv_prev = tail;
    if (tail != nullptr)
        tail->obsv_next = vi;
    else
        head = vi;
    tail = vi;
    vi->obsv_in = this;
}

// The variable must be in this very list: a missing neighbour is taken to mean that it is this
// list's head or tail.
void obsv_vlist::remove(var_inst_t *vi)
{
    if (vi->obsv_prev != nullptr)
        vi->obsv_prev->obsv_next = vi->obsv_next;
    else
        head = vi->obsv_next;
    if (vi->obsv_next != nullptr)
        vi->obsv_next->obsv_prev = vi->obsv_prev;
    else
        tail = vi->obsv_prev;
    vi->obsv_next = vi->obsv_prev = nullptr;
    vi->obsv_in = nullptr;
}

void obsv_vlist::splice(obsv_vlist &from)
{
    if (from.empty())
        return;
    // Walks every moved variable to change its obsv_in; with the old owner left there, a later
    // removal would update the wrong head and tail, possibly of a freed batch.
    for (var_inst_t *v = from.head; v != nullptr; v = v->obsv_next)
        v->obsv_in = this;
    from.head->obsv_prev = tail;
    if (tail != nullptr)
        tail->obsv_next = from.head;
    else
        head = from.head;
    tail = from.tail;
    from.head = from.tail = nullptr;
}

// Seconds between a Counter's first and second sample: a report interval of 4 gives 5, 5 gives 6
// and 60 gives 61. From 5 up, the extra second makes the delay longer than one report interval.
float rvo_delay(uint32_t report_interval) { return report_interval < 5 ? 5.0f : static_cast<float>(report_interval) + 1.0f; }

uint64_t rvo_segment_size(const rsrc_mgr_ctrl_t *rm)
{
    shmid_ds ds;
    // Zero stands for no segment or a failed query; unlike attach(), this logs nothing.
    if (rm == nullptr || rm->rm_shm_id < 0 || shmctl(rm->rm_shm_id, IPC_STAT, &ds) != 0)
        return 0;
    return ds.shm_segsz;
}

void rvo_init_obsv_groups()
{
    rsm_trace_text(TRC_OBSV, "obsv", "initializing obsv group structures\n");
    uint32_t managers = 0;
    for (uint32_t i = 0; i <= CDB_max_rm_id && rsrc_mgr_ctrl_ptrs != nullptr; ++i)
        if (rsrc_mgr_ctrl_ptrs[i] != nullptr && (rsrc_mgr_ctrl_ptrs[i]->rm_conn_flags & RSM_RM_OBSERVED))
            ++managers;
    for (uint32_t v = 0; v < CDB_number_rvclass; ++v) {
        rsrc_var_class_ctrl_t *vc = rsrc_variable_class_ctrl_ptrs[v];
        // A class that already has a list keeps it, so a repeated call only adds what is absent
        // and leaves observed variables alone.
        if (vc == nullptr || vc->obsv[0] != nullptr)
            continue;
        auto *l = static_cast<obsv_list_t *>(resmond_malloc_clear(sizeof(obsv_list_t)));
        l->eye = RSM_OBSV_LIST_EYE;
        l->vclass = vc;
        l->delay = rvo_delay(vc->report_interval);
        // Slots are indexed directly by manager id, and the highest id needs one too, hence the
        // extra slot.
        l->n_slots = CDB_max_rm_id + 1u;
        l->n_managers = managers;
        l->slots = static_cast<obsv_rm_rec **>(resmond_malloc_clear(sizeof(obsv_rm_rec *) * l->n_slots));
        // Only managers flagged as observed get a record; the other slots stay null, and loops
        // over the slots must skip them. ctrl also stays null, so no timer runs until the first
        // variable is added.
        for (uint32_t i = 0; i < l->n_slots && rsrc_mgr_ctrl_ptrs != nullptr; ++i)
            if (rsrc_mgr_ctrl_ptrs[i] != nullptr && (rsrc_mgr_ctrl_ptrs[i]->rm_conn_flags & RSM_RM_OBSERVED))
                l->slots[i] = new obsv_rm_rec{};
        vc->obsv[0] = l;
        rsm_trace_text(TRC_OBSV, "obsv", "list %s: %u slots, %u managers, delay %.1f\n", vc->name != nullptr ? vc->name : "",
                       l->n_slots, managers, l->delay);
    }
}

void rvo_free_obsv_groups()
{
    for (uint32_t v = 0; v < CDB_number_rvclass && rsrc_variable_class_ctrl_ptrs != nullptr; ++v) {
        rsrc_var_class_ctrl_t *vc = rsrc_variable_class_ctrl_ptrs[v];
        auto *l = vc != nullptr ? static_cast<obsv_list_t *>(vc->obsv[0]) : nullptr;
        if (l == nullptr)
            continue;
        for (uint32_t i = 0; i < l->n_slots; ++i)
            if (obsv_rm_rec *r = l->slots[i]) {
                // Variables outlive the records, so each is unlinked properly instead of being
                // left with pointers into freed memory.
                for (obsv_vlist *vl : {&r->main, &r->immediate})
                    while (!vl->empty())
                        vl->remove(vl->head);
                for (obsv_delay_t *d = r->delayed_head; d != nullptr;) {
                    obsv_delay_t *n = d->next;
                    free_delay(d);
                    d = n;
                }
                if (r->filling != nullptr)
                    free_delay(r->filling);
                // The records come from new and the lists from the clearing allocator, so each
                // must go back through its own release call.
                delete r;
            }
        free(l->slots);
        l->eye = 0;
        free(l);
        vc->obsv[0] = nullptr;
    }
    // The control blocks go last. Their lists pointers are stale by now, so the blocks are only
    // unlinked and freed, never run, and forgetting their serials disarms the queued timers.
    while (obsv_ctrl_t *c = obsv_ctrl_list) {
        obsv_ctrl_list = c->next;
        forget(serials.ctrls, c);
        free(c);
    }
}

// Puts a variable under observation and makes sure its class's list hangs on a control block with
// a running timer. The cell offset must be set before the first sample, because obsv_vars asserts
// on offset 0.
void rvo_add_shm_var(var_inst_t *vi)
{
    obsv_list_t *l = list_of(vi);
    const rsrc_mgr_ctrl_t *rm = vi->inst->klass->rm;
    obsv_rm_rec *r = rec_of(l, rm);
    if (l == nullptr) {
        // An attribute that no observation class names is never read.
        rsm_trace_text(TRC_OBSV, "obsv", "%s has no observation class\n", vi->def->name);
        return;
    }
    if (r == nullptr || vi->obsv_in != nullptr)
        LOG_ASSERT(vi->def->id, rm != nullptr ? rm->rm_ID : 0xFFFF, "variable put under observation twice or without a list");
    // An interval of 0 is raised to 1 second. Converted from whole numbers, equal intervals
    // compare equal as floats, so classes with the same interval share one block and timer.
    const float interval = static_cast<float>(l->vclass->observe_interval > 0 ? l->vclass->observe_interval : 1);
    if (l->ctrl == nullptr) {
        obsv_ctrl_t *c = obsv_ctrl_list;
        obsv_ctrl_t **last = &obsv_ctrl_list;
        for (; c != nullptr && c->interval != interval; c = c->next)
            last = &c->next;
        if (c == nullptr) {
            c = static_cast<obsv_ctrl_t *>(resmond_malloc_clear(sizeof(obsv_ctrl_t)));
            c->eye = RSM_OBSV_CTRL_EYE;
            c->interval = interval;
            // The elapsed time of the first run counts from here; a zeroed time would make it
            // enormous.
            rvo_clock(&c->last);
            *last = c;
            arm(c);
        }
        obsv_list_t **at = &c->lists;
        while (*at != nullptr)
            at = &(*at)->next;
        *at = l;
        l->next = nullptr;
        l->ctrl = c;
    }
    // A Quantity is complete after one sample. A Counter goes into the batch being filled, whose
    // members will share one first-sample time.
    if (vi->def->var_type == DIZ_QUANTITY) {
        r->immediate.append(vi);
    } else {
        if (r->filling == nullptr) {
            r->filling = static_cast<obsv_delay_t *>(resmond_malloc_clear(sizeof(obsv_delay_t)));
            r->filling->eye = RSM_OBSV_DELAY_EYE;
            new (&r->filling->vars) obsv_vlist();
        }
        r->filling->vars.append(vi);
    }
    // Marks the block so that rvo_immediate visits it; that function clears only this bit, not the
    // one in resmond_flags.
    l->ctrl->flags |= OBSV_IMMEDIATE;
    resmond_flags |= RSM_OBSV_IMMEDIATE;
}

void rvo_del_shm_var(var_inst_t *vi)
{
    // Works for whichever list holds the variable and does nothing when none does. Emptied
    // batches, lists and blocks are left for the next scheduled or immediate run to free, so this
    // never touches a timer.
    if (vi->obsv_in != nullptr)
        vi->obsv_in->remove(vi);
}

// Reads every variable of one list, with E the milliseconds since their previous sample. All must
// belong to the same manager, because only the head's segment is attached. An empty list or a
// failed attach leaves the values as they were.
void obsv_vars(obsv_vlist &list, float E)
{
    if (list.empty())
        return;
    const rsrc_mgr_ctrl_t *rm = list.head->inst->klass->rm;
    uint64_t size = 0;
    const uint8_t *base = attach(rm, &size);
    if (base == nullptr)
        return;
    var_inst_t *eval = nullptr;
    for (var_inst_t *vi = list.head; vi != nullptr; vi = vi->obsv_next) {
        const uint32_t width = inst_cell_width(vi->def->data_type);
        if (vi->cell == 0)
            LOG_ASSERT(vi->def->id, vi->flags, "observed variable without a cell");
        // The segment is the one the cell was checked against; a smaller one (never made
        // by this daemon) is not read past its end.
        if (!inst_cell_valid(vi->cell, width, size))
            continue;
        // The old value and sample are saved before the new ones overwrite them; the rate below
        // needs the old sample.
        vi->prev = vi->cur;
        vi->prev_raw = vi->raw;
        vi->raw = load(base, vi->cell, width);
        if (vi->def->var_type == DIZ_QUANTITY)
            vi->cur.raw = vi->raw;
        else
            vi->cur.raw = E == 0.0f ? 0 : counter_rate(vi->def->data_type, vi->raw, vi->prev_raw, E);
        daemon_cntrs[kSmemObserved] += 1;
        if (vi->flags & VI_NO_VALUE)
            inst_settled(vi);
        // Collected on the separate eval_next link and evaluated after the loop, when all cells of
        // the list are read and the walk along obsv_next is over. The chain comes out in reverse
        // list order.
        if (vi->preds != nullptr) {
            vi->eval_next = eval;
            eval = vi;
        }
    }
    inst_evaluate(eval);
    detach(base);
}

void rvo_immediate()
{
    if (rsm_trc(TRC_IOLISTS)) {
        dump_obsv_groups();
        // Raising this trace level asks for a single dump; resetting it keeps later calls quiet.
        trace_levels[TRC_IOLISTS] = 0;
    }
    for (obsv_ctrl_t *c = obsv_ctrl_list; c != nullptr; c = c->next) {
        if (!(c->flags & OBSV_IMMEDIATE))
            continue;
        c->flags &= ~OBSV_IMMEDIATE;
        for (obsv_list_t *l = c->lists; l != nullptr; l = l->next)
            for (uint32_t i = 0; i < l->n_slots; ++i) {
                obsv_rm_rec *r = l->slots[i];
                if (r == nullptr)
                    continue;
                if (!r->immediate.empty()) {
                    // The elapsed time of 0 is harmless because this list holds only Quantities.
                    // They join main afterwards, and the scheduled runs read them from then on.
                    obsv_vars(r->immediate, 0.0f);
                    r->main.splice(r->immediate);
                }
                obsv_delay_t *d = r->filling;
                if (d == nullptr)
                    continue;
                // Closes the batch: Counters added from now on start a new one, with their own
                // sample time and timer.
                r->filling = nullptr;
                if (d->vars.empty()) {
                    free_delay(d);
                    continue;
                }
                // The first sample alone: no value until the delayed second one.
                uint64_t size = 0;
                if (const uint8_t *base = attach(d->vars.head->inst->klass->rm, &size)) {
                    for (var_inst_t *vi = d->vars.head; vi != nullptr; vi = vi->obsv_next) {
                        const uint32_t width = inst_cell_width(vi->def->data_type);
                        // Only the raw sample is stored. VI_NO_VALUE stays set, so queries go on
                        // waiting until the delayed run has a rate to give them.
                        if (inst_cell_valid(vi->cell, width, size))
                            vi->raw = load(base, vi->cell, width);
                    }
                    detach(base);
                }
                // Must be set before the timer can fire, as do_delayed_obsv measures the first
                // rate from this time.
                rvo_clock(&d->sampled);
                sched_action(delay_timer, remember(serials.delays, d), l->delay);
                d->next = nullptr;
                if (r->delayed_tail != nullptr)
                    r->delayed_tail->next = d;
                else
                    r->delayed_head = d;
                r->delayed_tail = d;
            }
    }
}

void do_delayed_obsv(obsv_delay_t *d)
{
    // The batch must stay on the delayed chain after this run. Its sample time differs from the
    // block's last run, so main's elapsed time would give its Counters a wrong rate.
    forget(serials.delays, d); // called directly, its queued timer finds nothing
    if (!d->vars.empty()) {
        timeval now;
        rvo_clock(&now);
        obsv_vars(d->vars, ms_between(d->sampled, now));
        d->sampled = now;
    }
    // Set even for a batch whose variables have all been removed; otherwise do_sched_obsv would
    // never free it and the list could not become idle.
    d->flags |= OBSV_RATE_READY;
}

// One timed run of a block: reads the main lists, takes over ripe delay batches, drops idle lists,
// then rearms the timer or frees the block. The caller must not use c afterwards.
void do_sched_obsv(obsv_ctrl_t *c)
{
    forget(serials.ctrls, c); // called directly, its queued timer finds nothing: one timer a block
    timeval now;
    rvo_clock(&now);
    const float E = ms_between(c->last, now);
    for (obsv_list_t **lp = &c->lists; *lp != nullptr;) {
        obsv_list_t *l = *lp;
        bool all_idle = true;
        for (uint32_t i = 0; i < l->n_slots; ++i) {
            obsv_rm_rec *r = l->slots[i];
            if (r == nullptr)
                continue;
            // Main is read before any batch is spliced into it, so a variable taken over below is
            // not sampled twice in the same run.
            if (!r->main.empty())
                obsv_vars(r->main, E);
            obsv_delay_t **dp = &r->delayed_head;
            obsv_delay_t *prev = nullptr;
            while (obsv_delay_t *d = *dp) {
                const float age = ms_between(d->sampled, now);
                // Age is in milliseconds and delay in seconds. With interval 10 and delay 6, a
                // batch sampled at 3 s gets its first rate at 9 s. The run at 10 s sees an age of
                // 1 s and leaves it; the run at 20 s sees 11 s and takes it.
                if ((d->flags & OBSV_RATE_READY) && age >= l->delay * 1000.0f) {
                    // Read with the batch's own age, 11000 ms in that example. The sample now
                    // dates from this run, so from the next one on main's elapsed time is right
                    // for these Counters.
                    obsv_vars(d->vars, age);
                    r->main.splice(d->vars);
                    *dp = d->next;
                    // prev is the batch before d, or null when d was the only one, which leaves
                    // head and tail both null.
                    if (r->delayed_tail == d)
                        r->delayed_tail = prev;
                    free_delay(d);
                    continue;
                }
                prev = d;
                dp = &d->next;
            }
            // Variables still waiting for rvo_immediate also keep the list attached; dropping it
            // here would let the block be freed before their first sample.
            if (!idle(r) || r->filling != nullptr)
                all_idle = false;
        }
        if (all_idle) {
            *lp = l->next;
            l->next = nullptr;
            // A null ctrl makes the next rvo_add_shm_var attach the list to a block again.
            l->ctrl = nullptr;
        } else {
            lp = &l->next;
        }
    }
    if (c->lists == nullptr) {
        for (obsv_ctrl_t **cp = &obsv_ctrl_list; *cp != nullptr; cp = &(*cp)->next)
            if (*cp == c) {
                *cp = c->next;
                break;
            }
        // With no list left the block is not rearmed. Its serial was forgotten on entry, so no
        // timer can reach the freed memory.
        c->eye = 0;
        free(c);
        return;
    }
    // Uses the time taken at the start of the run, the same one the ages were measured to, so
    // successive intervals join without a gap.
    c->last = now;
    arm(c);
}

// Writes the whole structure to the trace and returns the number of control blocks. Counters in a
// filling batch appear in none of the three counts, and lists without a block are not shown.
int dump_obsv_groups()
{
    int groups = 0;
    for (const obsv_ctrl_t *c = obsv_ctrl_list; c != nullptr; c = c->next) {
        ++groups;
        tr_record_printf_1(RSM_TRACE_COMPONENT, "olists: interval %.1f s, flags 0x%x, last run %ld.%06ld\n",
                           c->interval, c->flags, static_cast<long>(c->last.tv_sec), static_cast<long>(c->last.tv_usec));
        for (const obsv_list_t *l = c->lists; l != nullptr; l = l->next) {
            tr_record_printf_1(RSM_TRACE_COMPONENT, "olists:  class %s: delay %.1f s, %u managers\n",
                               l->vclass->name != nullptr ? l->vclass->name : "", l->delay, l->n_managers);
            for (uint32_t i = 0; i < l->n_slots; ++i) {
                const obsv_rm_rec *r = l->slots[i];
                if (r == nullptr)
                    continue;
                uint32_t n[3] = {};
                for (const var_inst_t *v = r->main.head; v != nullptr; v = v->obsv_next)
                    ++n[0];
                for (const var_inst_t *v = r->immediate.head; v != nullptr; v = v->obsv_next)
                    ++n[1];
                for (const obsv_delay_t *d = r->delayed_head; d != nullptr; d = d->next)
                    for (const var_inst_t *v = d->vars.head; v != nullptr; v = v->obsv_next)
                        ++n[2];
                const rsrc_mgr_ctrl_t *rm = rsm_manager(i);
                tr_record_printf_1(RSM_TRACE_COMPONENT, "olists:   manager %s: %u observed, %u immediate, %u delayed\n",
                                   rm != nullptr && rm->rm_name != nullptr ? rm->rm_name : "?", n[0], n[1], n[2]);
                for (const var_inst_t *v = r->main.head; v != nullptr; v = v->obsv_next)
                    tr_record_printf_1(RSM_TRACE_COMPONENT, "olists:    %s cell %u raw %llu value %llu\n",
                                       v->def->name != nullptr ? v->def->name : "", v->cell,
                                       static_cast<unsigned long long>(v->raw),
                                       static_cast<unsigned long long>(v->cur.raw));
            }
        }
    }
    return groups;
}

void resmond_register_observation()
{
    // Starts from a copy of the registered table and replaces three entries, so any others keep
    // their handlers.
    rsm_observation_handlers h = resmond_handlers.observation;
    h.rvo_init_obsv_groups = rvo_init_obsv_groups;
    h.rvo_immediate = rvo_immediate;
    h.dump_obsv_groups = dump_obsv_groups;
    rsm_register_observation(h);
}
