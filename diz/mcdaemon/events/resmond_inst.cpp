// Resource and variable instances and their state machines. A variable's flag word is its
// whole state: who wants it monitored (r registrations, q queries), whether a start or
// stop is on its way, and the final states lost, undefined and not supported that stop
// every request until the manager comes back. Requests and completions only change that
// word and tell the caller whether to send; nothing here sends.
#include "resmond_inst.h"

#include <stdlib.h>
#include <string.h>

#include <zt_pmsg.h>

#include "resmond_counters.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_obsv.h"
#include "resmond_pools.h"
#include "resmond_trace.h"

// Creates resource instances with their variables and cached attributes on demand, and moves their
// flag words through request, completion, loss and return. A monitoring request returns INST_SEND,
// INST_WAIT or INST_NOTHING; the caller does the sending and reports the outcome to the matching
// completion, which returns 1 when the opposite was requested in the meantime. The bits in
// wait.avail record which variables no longer have to be waited for. An instance holds a reference
// on its owner or class until inst_free_rsrc_inst finds nothing in use.
RSM_SOURCE("diz/mcdaemon/events/resmond_inst");

namespace {

static_assert(sizeof(cached_pattr_t) <= 48, "pool 4's element");

constexpr int kRiMade = 24, kRiFreed = 25, kViMade = 26, kViFreed = 27;

uint16_t requested_bit(char r) { return r == 'r' ? VI_REQ_R : VI_REQ_Q; }
uint16_t started_bit(char r) { return r == 'r' ? VI_STARTED_R : VI_STARTED_Q; }

// These two kinds get a cell in the manager's shared segment when monitoring starts; for other
// kinds a start changes only the flags.
bool observed_type(const rsm_dattr_def *d) { return d->var_type == DIZ_COUNTER || d->var_type == DIZ_QUANTITY; }

// Word and bit come from the id: 37 is bit 5 of word 1. An id beyond the array is ignored.
void bit_set(rsrc_inst_t *ri, uint32_t id, bool on)
{
    if (id / 32 >= ri->wait.avail_bytes / 4)
        return;
    if (on)
        ri->wait.avail[id / 32] |= 1u << (id % 32);
    else
        ri->wait.avail[id / 32] &= ~(1u << (id % 32));
}

rsrc_class_ctrl_t *class_of(uint32_t class_id)
{
    rsrc_class_ctrl_t *k = rsm_class(class_id);
    if (k == nullptr)
        LOG_ASSERT(class_id, 0, "instance of an unknown class");
    return k;
}

// The value of a definition in its slot form: scalars as they are, pointer types as the
// protocol form's bytes (built with the message library's conversions). A value the
// protocol has no form for (a null, as a structured data attribute without an initial
// value has, or an array holding one) starts as its type's empty value.
void initial_value(const rsm_dattr_def *d, rsm_dvalue *out)
{
    *out = {};
    if (!inst_is_pointer(d->data_type)) {
        out->v = d->value;
        return;
    }
    // The size is asked for first, then the same value is built into a buffer of that size. The
    // slot owns the buffer until inst_free_value frees it. Size 0 leaves a null pointer with
    // length 0.
    const zt_value_t &value = cdbi_protocol_value(d->data_type, d->value);
    uint32_t size = 0;
    if (zt_pmsg_size_conv_protocol_value_1(0, 0, d->data_type, &value, &size) != 0)
        LOG_ASSERT(d->data_type, d->id, "initial value of a dynamic attribute");
    if (size == 0)
        return;
    auto *buf = static_cast<uint8_t *>(resmond_malloc_clear(size));
    zt_pmsg_value_t slot;
    uint32_t next = 0;
    if (zt_pmsg_build_conv_protocol_value_1(nullptr, 0, d->data_type, &value, &slot, buf, size, &next) != 0)
        LOG_ASSERT(d->data_type, d->id, "initial value of a dynamic attribute");
    out->ptr = buf;
    out->len = next;
}

void free_cached(rsrc_inst_t *ri, uint32_t id)
{
    cached_pattr_t *cp = ri->cached[id];
    if (cp == nullptr)
        return;
    if (cp->def != nullptr && inst_is_pointer(cp->def->data_type))
        free(cp->value.ptr);
    free_element(RSM_POOL_CPA, cp);
    ri->cached[id] = nullptr;
}

void free_var(rsrc_inst_t *ri, uint32_t id)
{
    var_inst_t *vi = ri->vars[id];
    if (vi == nullptr)
        return;
    // Observation refers to this structure, so it must end before the memory goes.
    if (vi->obsv_in != nullptr)
        rvo_del_shm_var(vi);
    inst_free_value(vi->def, &vi->cur);
    inst_free_value(vi->def, &vi->prev);
    vi->eye = 0;
    free(vi);
    ri->vars[id] = nullptr;
    daemon_cntrs[kViFreed] += 1;
}

const rsm_pattr_def *pattr_def(const rsrc_inst_t *ri, uint32_t id)
{
    const rsrc_class_ctrl_t *k = ri->klass;
    if (ri->level == 'D')
        return id < k->n_class_pattrs ? &k->class_pattrs[id] : nullptr;
    return id < k->n_pattrs ? &k->pattrs[id] : nullptr;
}

} // namespace

void (*inst_eval_chain)(var_inst_t *chain) = nullptr;

void inst_evaluate(var_inst_t *chain)
{
    if (chain != nullptr && inst_eval_chain != nullptr)
        inst_eval_chain(chain);
}

bool inst_is_pointer(uint32_t type) { return type <= ZT_DATA_TYPE_MAX && (cu_dtc_table_1[type] & CU_DTC_POINTER) != 0; }

void inst_free_value(const rsm_dattr_def *def, rsm_dvalue *v)
{
    if (def != nullptr && inst_is_pointer(def->data_type))
        free(v->ptr);
    *v = {};
}

const rsm_dattr_def *inst_dattr(const rsrc_class_ctrl_t *k, char level, uint32_t id)
{
    if (level == 'D')
        return id < k->n_class_dattrs ? &k->class_dattrs[id] : nullptr;
    return id < k->n_dattrs ? &k->dattrs[id] : nullptr;
}

uint32_t inst_dattr_count(const rsrc_class_ctrl_t *k, char level) { return level == 'D' ? k->n_class_dattrs : k->n_dattrs; }

// The flags of a resource live in its handle block, those of a class-level instance in the class;
// owner is null for the latter.
uint16_t inst_owner_flags(const rsrc_inst_t *ri) { return ri->owner != nullptr ? ri->owner->rh_flags : ri->klass->handle_flags; }

void inst_set_owner_flags(rsrc_inst_t *ri, uint16_t set)
{
    if (ri->owner != nullptr)
        ri->owner->rh_flags |= set;
    else
        ri->klass->handle_flags |= set;
}

rsrc_inst_t *inst_of(uint32_t class_id, rsm_rhcb *owner)
{
    if (owner != nullptr)
        return static_cast<rsrc_inst_t *>(owner->rh_inst);
    const rsrc_class_ctrl_t *k = rsm_class(class_id);
    return k != nullptr ? static_cast<rsrc_inst_t *>(k->instance) : nullptr;
}

rsrc_inst_t *inst_get_rsrc_inst(uint32_t class_id, char level, rsm_rhcb *owner)
{
    rsrc_class_ctrl_t *k = class_of(class_id);
    if (rsrc_inst_t *ri = inst_of(class_id, owner))
        return ri;
    // Level D stands for the class itself and takes no owner; any other level needs one. The check
    // is reached only when a new instance is made.
    if ((level == 'D') != (owner == nullptr))
        LOG_ASSERT(class_id, level, "instance level and owner disagree");
    const uint32_t n = inst_dattr_count(k, level);
    // One bit per attribute, rounded up to whole words: 33 attributes take 2 words, 8 bytes. With
    // no attributes both arrays still get one element, so neither allocation has size 0.
    const uint32_t words = (n + 31) / 32;
    auto *ri = static_cast<rsrc_inst_t *>(resmond_malloc_clear(sizeof(rsrc_inst_t)));
    ri->eye = RSM_RI_EYE;
    ri->owner = owner;
    ri->klass = k;
    ri->level = level;
    ri->n_vars = n;
    ri->vars = static_cast<var_inst_t **>(resmond_malloc_clear(sizeof(var_inst_t *) * (n > 0 ? n : 1)));
    ri->wait.avail_bytes = 4 * words;
    ri->wait.avail = static_cast<uint32_t *>(resmond_malloc_clear(4 * (words > 0 ? words : 1)));
    if (owner != nullptr) {
        owner->rh_inst = ri;
        // Counts the instance as a holder of its owner, as handle_refs does for a class;
        // inst_free_rsrc_inst takes this back.
        owner->rh_refs += 1;
    } else {
        k->instance = ri;
        k->handle_refs += 1;
    }
    daemon_cntrs[kRiMade] += 1;
    return ri;
}

// Works as a sweep as well as a free: unused attributes and variables go even when the instance
// stays. It stays, with 0 returned, while an attribute has uses or a flag other than
// CP_UNSUPPORTED, a variable is monitored or has predicates, or a query waits.
int inst_free_rsrc_inst(rsrc_inst_t *ri)
{
    if (ri == nullptr || ri->eye != RSM_RI_EYE)
        return 0;
    bool kept = false;
    for (uint32_t i = 0; i < ri->n_cached; ++i)
        if (cached_pattr_t *cp = ri->cached[i]) {
            if (cp->uses == 0 && (cp->flags & ~CP_UNSUPPORTED) == 0)
                free_cached(ri, i);
            else
                kept = true;
        }
    for (uint32_t i = 0; i < ri->n_vars; ++i)
        if (var_inst_t *vi = ri->vars[i]) {
            if (!(vi->flags & VI_MONITOR_BITS) && vi->preds == nullptr)
                free_var(ri, i);
            else
                kept = true;
        }
    if (kept || ri->wait.wait_head != nullptr)
        return 0;
    if (ri->owner != nullptr) {
        ri->owner->rh_inst = nullptr;
        ri->owner->rh_refs -= 1;
    } else {
        ri->klass->instance = nullptr;
        ri->klass->handle_refs -= 1;
    }
    free(ri->cached);
    free(ri->vars);
    free(ri->wait.avail);
    ri->eye = 0;
    free(ri);
    daemon_cntrs[kRiFreed] += 1;
    return 1;
}

// Clears every claim on the instance first, so that the sweep in inst_free_rsrc_inst finds nothing
// to keep. The predicates are only unlinked here, not freed.
void inst_discard(rsrc_inst_t *ri)
{
    if (ri == nullptr || ri->eye != RSM_RI_EYE)
        return;
    for (uint32_t i = 0; i < ri->n_cached; ++i)
        if (ri->cached[i] != nullptr) {
            ri->cached[i]->uses = 0;
            ri->cached[i]->flags = 0;
        }
    for (uint32_t i = 0; i < ri->n_vars; ++i)
        if (ri->vars[i] != nullptr) {
            ri->vars[i]->flags = 0;
            ri->vars[i]->preds = nullptr;
        }
    // Waiters are the query area's: their elements stay theirs.
    ri->wait.wait_head = ri->wait.wait_tail = nullptr;
    inst_free_rsrc_inst(ri);
}

var_inst_t *inst_find_var_inst(uint32_t class_id, uint32_t attr_id, char level, rsm_rhcb *owner)
{
    rsrc_inst_t *ri = inst_get_rsrc_inst(class_id, level, owner);
    if (attr_id >= ri->n_vars)
        LOG_ASSERT(class_id, attr_id, "variable instance beyond the class's attributes");
    if (ri->vars[attr_id] != nullptr)
        return ri->vars[attr_id];
    auto *vi = static_cast<var_inst_t *>(resmond_malloc_clear(sizeof(var_inst_t)));
    vi->eye = RSM_VI_EYE;
    vi->def = inst_dattr(ri->klass, level, attr_id);
    vi->inst = ri;
    vi->level = level;
    initial_value(vi->def, &vi->cur);
    const uint16_t of = inst_owner_flags(ri);
    // A manager that is down outweighs the other flags, so the variable starts lost. Only
    // VI_NO_VALUE leaves the avail bit off; a lost or undefined variable counts as settled at
    // once, since there is no value to wait for.
    vi->flags = (of & RH_RM_DOWN) ? VI_LOST : !(of & (RH_UNDEFINED | RH_NOT_EXIST)) ? VI_NO_VALUE : VI_UNDEFINED;
    if (vi->flags != VI_NO_VALUE)
        bit_set(ri, attr_id, true);
    ri->vars[attr_id] = vi;
    daemon_cntrs[kViMade] += 1;
    trace_var_inst(vi, "made");
    return vi;
}

// ---- Monitoring.

int inst_request_monitor_var(var_inst_t *vi, char requester)
{
    if (vi->inst->wait.flags & RI_REDIRECTED)
        LOG_ASSERT(vi->def->id, vi->flags, "monitoring of a resource served elsewhere");
    const uint16_t S = started_bit(requester), Q = requested_bit(requester);
    int r;
    // If started, the requester joins at once without a message. If requested, it joins the start
    // under way and waits. Otherwise a start is needed, but while a stop is still on its way the
    // start has to wait; the stop's completion then sees the request and returns 1.
    if (vi->flags & (VI_LOST | VI_UNDEFINED | VI_UNSUPPORTED)) {
        r = INST_NOTHING;
    } else if (vi->flags & VI_STARTED) {
        vi->flags |= S;
        r = INST_NOTHING;
    } else if (vi->flags & VI_REQUESTED) {
        vi->flags |= Q;
        r = INST_WAIT;
    } else {
        vi->flags = static_cast<uint16_t>((vi->flags | Q) & ~VI_STOP_REQ);
        r = (vi->flags & VI_SENT) ? INST_WAIT : INST_SEND;
    }
    trace_var_inst(vi, "start requested");
    return r;
}

uint32_t inst_cell_width(zt_data_type_t type)
{
    switch (type) {
    case ZT_INT32: case ZT_UINT32: case ZT_FLOAT32: return 4;
    case ZT_INT64: case ZT_UINT64: case ZT_FLOAT64: return 8;
    default: return 0;
    }
}

bool inst_cell_valid(uint32_t cell, uint32_t width, uint64_t size)
{
    // The first page is never valid, nor is a cell not aligned to its width. With 4096-byte pages,
    // width 8 and a segment of 8192 bytes, cell 8184 passes while 4100 and 8192 fail. The sum is
    // 64 bits wide, so a cell near the top of the 32-bit range cannot wrap.
    const uint64_t page = static_cast<uint64_t>(resmond_pagesize > 0 ? resmond_pagesize : 4096);
    return width != 0 && cell >= page && cell % width == 0 && uint64_t{cell} + width <= size;
}

// Returns 0 when the outcome is recorded, 1 when a stop was requested before the start completed,
// -1 for an invalid cell and -2 for an unexpected error, which leaves the flags unchanged.
int inst_complete_monitor_var(var_inst_t *vi, uint32_t cell, uint32_t error)
{
    if (error == 0) {
        vi->flags &= static_cast<uint16_t>(~VI_START_SENT);
        if (vi->flags & VI_STOP_REQ)
            return 1;
        if (observed_type(vi->def)) {
            const uint64_t size = rvo_segment_size(vi->inst->klass->rm);
            if (!inst_cell_valid(cell, inst_cell_width(vi->def->data_type), size))
                return -1;
            vi->cell = cell;
            rvo_add_shm_var(vi);
        }
        inst_change_pend_to_started(vi);
        trace_var_inst(vi, "started");
        return 0;
    }
    if (error != RSM_ERR_UNSUPPORTED && error != RSM_ERR_NOT_DEFINED && error != RSM_ERR_ELSEWHERE)
        return -2;
    // The monitor bits go, whoever asked, and one final state takes their place.
    vi->flags &= static_cast<uint16_t>(~VI_MONITOR_BITS);
    if (error == RSM_ERR_UNSUPPORTED)
        vi->flags |= VI_UNSUPPORTED;
    else if (error == RSM_ERR_NOT_DEFINED) {
        vi->flags |= VI_UNDEFINED;
        inst_set_owner_flags(vi->inst, RH_UNDEFINED);
    } else
        vi->flags |= VI_ELSEWHERE;
    trace_var_inst(vi, "start failed");
    return 0;
}

// One completion serves both requesters: with VI_REQ_R and VI_REQ_Q set, both started bits come
// on. The flags are built in a copy so that the assertion shows them as they were.
void inst_change_pend_to_started(var_inst_t *vi)
{
    uint16_t f = vi->flags;
    if (f & VI_REQ_R)
        f = static_cast<uint16_t>((f & ~VI_REQ_R) | VI_STARTED_R);
    if (f & VI_REQ_Q)
        f = static_cast<uint16_t>((f & ~VI_REQ_Q) | VI_STARTED_Q);
    if (!(f & VI_STARTED))
        LOG_ASSERT(vi->def->id, vi->flags, "a start completed that nobody requested");
    vi->flags = f;
}

int inst_request_stop_monitor_var(var_inst_t *vi, char requester)
{
    if (vi->flags & (VI_LOST | VI_UNSUPPORTED | VI_ELSEWHERE))
        return INST_NOTHING;
    // Only this requester's bits go; as long as the other still has one, monitoring goes on and
    // nothing is sent.
    const uint16_t mine = vi->flags & (started_bit(requester) | requested_bit(requester));
    vi->flags &= static_cast<uint16_t>(~mine);
    if (vi->flags & (VI_STARTED | VI_REQUESTED))
        return INST_NOTHING;
    if ((mine & VI_STARTED) && observed_type(vi->def)) {
        vi->cell = 0;
        rvo_del_shm_var(vi);
    }
    if ((vi->flags & VI_UNDEFINED) && mine == 0)
        return INST_NOTHING;
    if (!(vi->flags & VI_UNDEFINED)) {
        // Without monitoring the last value can go stale, so the variable counts as having none
        // until a new one settles it.
        vi->flags |= VI_NO_VALUE;
        bit_set(vi->inst, static_cast<uint32_t>(vi->def->id), false);
    }
    vi->flags |= VI_STOP_REQ;
    trace_var_inst(vi, "stop requested");
    // Example: r asks, the start is sent, and r leaves before the answer. VI_STOP_REQ is set and
    // INST_WAIT returned; inst_complete_monitor_var then returns 1, and the stop can follow.
    return (vi->flags & VI_SENT) ? INST_WAIT : INST_SEND;
}

int inst_complete_stop_monitor_var(var_inst_t *vi, uint32_t error)
{
    if (error == 0) {
        vi->flags &= static_cast<uint16_t>(~VI_STOP_SENT);
        if (vi->flags & VI_REQUESTED)
            return 1;
        vi->flags &= static_cast<uint16_t>(~VI_STOP_REQ);
        trace_var_inst(vi, "stopped");
        return 0;
    }
    vi->flags = static_cast<uint16_t>((vi->flags & ~VI_MONITOR_BITS) | VI_UNDEFINED);
    inst_set_owner_flags(vi->inst, RH_UNDEFINED);
    trace_var_inst(vi, "stop failed");
    return 0;
}

// ---- Persistent attribute caching.

uint32_t inst_request_pattr_caching(rsrc_inst_t *chain, uint32_t count, const uint32_t *ids, rsm_id_list *enable)
{
    uint32_t not_cached = 0;
    for (rsrc_inst_t *ri = chain; ri != nullptr; ri = ri->chain) {
        if (ri->wait.flags & RI_REDIRECTED)
            LOG_ASSERT(ri->klass->class_id, ri->node, "caching for a resource served elsewhere");
        ri->wait.flags &= ~RI_CACHE_TOUCHED;
        // The ids must be in ascending order, because the last alone decides how far the array
        // grows: ids 2 and 7 make it 8 long, with the added slots null.
        if (count > 0 && ids[count - 1] + 1 > ri->n_cached) {
            const uint32_t n = ids[count - 1] + 1;
            ri->cached = static_cast<cached_pattr_t **>(
                resmond_realloc_clear(ri->cached, sizeof(cached_pattr_t *) * n, sizeof(cached_pattr_t *) * ri->n_cached));
            ri->n_cached = n;
        }
        const uint16_t of = inst_owner_flags(ri);
        for (uint32_t i = 0; i < count; ++i) {
            cached_pattr_t *&cp = ri->cached[ids[i]];
            if (cp == nullptr) {
                cp = static_cast<cached_pattr_t *>(alloc_element(RSM_POOL_CPA));
                memset(cp, 0, sizeof *cp);
                cp->def = pattr_def(ri, ids[i]);
            }
            // A use is counted for each request, even when caching is impossible, and
            // inst_request_stop_pattr_caching takes one back.
            cp->uses += 1;
            if (!(of & (RH_RM_DOWN | RH_UNDEFINED | RH_NOT_EXIST)) && !(cp->flags & (CP_CACHED | CP_UNSUPPORTED))) {
                ++not_cached;
                if (!(cp->flags & CP_ENABLE_REQ))
                    cp->flags = static_cast<uint16_t>((cp->flags | CP_ENABLE_REQ) & ~CP_DISABLE_REQ);
                // Only the head of the chain fills the list, since the same ids apply to the whole
                // chain, but the returned count covers every instance: two instances and three new
                // ids give 6, with 3 ids listed.
                if (!(cp->flags & (CP_ENABLE_SENT | CP_DISABLE_SENT)) && ri == chain && enable != nullptr)
                    enable->push_back(ids[i]);
            }
            trace_cached_pattr(cp, "caching requested");
        }
    }
    return not_cached;
}

int inst_complete_pattr_caching(rsrc_inst_t *ri, cached_pattr_t *cp, uint32_t error)
{
    // Any answer ends one enable in flight, so the counter goes down before the error is looked
    // at; the test keeps it from going below 0.
    if (ri->klass->caching_in_progress > 0)
        ri->klass->caching_in_progress -= 1;
    if (error == 0) {
        cp->flags &= static_cast<uint16_t>(~CP_ENABLE_SENT);
        // 1 tells the caller that a disable was held back while the enable was under way.
        if (cp->flags & CP_DISABLE_REQ)
            return 1;
        cp->flags = CP_CACHED;
        return 0;
    }
    if (error != RSM_ERR_UNSUPPORTED && error != RSM_ERR_NOT_DEFINED && error != RSM_ERR_ELSEWHERE)
        return -2;
    cp->flags = 0;
    if (error == RSM_ERR_UNSUPPORTED)
        cp->flags = CP_UNSUPPORTED;
    else if (error == RSM_ERR_NOT_DEFINED)
        inst_set_owner_flags(ri, RH_UNDEFINED);
    else
        cp->flags = CP_ELSEWHERE;
    return 0;
}

void inst_request_stop_pattr_caching(rsrc_inst_t *chain, uint32_t count, const uint32_t *ids, rsm_id_list *disable)
{
    for (rsrc_inst_t *ri = chain; ri != nullptr; ri = ri->chain) {
        ri->wait.flags &= ~RI_CACHE_TOUCHED;
        const uint16_t of = inst_owner_flags(ri);
        for (uint32_t i = 0; i < count; ++i) {
            cached_pattr_t *cp = ids[i] < ri->n_cached ? ri->cached[ids[i]] : nullptr;
            if (cp == nullptr || cp->uses == 0)
                LOG_ASSERT(ids[i], ri->n_cached, "caching stopped that was not requested");
            cp->uses -= 1;
            // Caching ends with the last use, but not while the manager is down or for an
            // attribute that is unsupported or served elsewhere. For an undefined resource it is
            // ended only if it was on or requested.
            if (cp->uses == 0 && !(of & RH_RM_DOWN) && !(cp->flags & (CP_UNSUPPORTED | CP_ELSEWHERE)) &&
                (!(of & RH_UNDEFINED) || (cp->flags & (CP_CACHED | CP_ENABLE_REQ)))) {
                cp->flags = static_cast<uint16_t>((cp->flags | CP_DISABLE_REQ) & ~(CP_CACHED | CP_ENABLE_REQ));
                if (!(cp->flags & (CP_ENABLE_SENT | CP_DISABLE_SENT)) && ri == chain && disable != nullptr)
                    disable->push_back(ids[i]);
            }
            trace_cached_pattr(cp, "caching stop requested");
        }
    }
}

int inst_complete_stop_pattr_caching(rsrc_inst_t *ri, cached_pattr_t *cp, uint32_t error)
{
    if (error != 0) {
        cp->flags = 0;
        inst_set_owner_flags(ri, RH_UNDEFINED);
        return 0;
    }
    cp->flags &= static_cast<uint16_t>(~CP_DISABLE_SENT);
    if (cp->flags & CP_ENABLE_REQ)
        return 1;
    // The element does not know its index, so its slot is found by search. After 0 is returned for
    // a successful stop, cp is back in the pool and must not be used.
    for (uint32_t i = 0; i < ri->n_cached; ++i)
        if (ri->cached[i] == cp)
            free_cached(ri, i);
    return 0;
}

// ---- Loss, undefinition, return.

void inst_settled(var_inst_t *vi)
{
    // Flag and bit change before the wakeup, so that a woken waiter finds the variable settled.
    vi->flags &= static_cast<uint16_t>(~VI_NO_VALUE);
    bit_set(vi->inst, static_cast<uint32_t>(vi->def->id), true);
    if (vi->inst->wait.flags & RSM_RI_HAS_WAITERS)
        sched_wakeup_ri(&vi->inst->wait, 0);
}

uint32_t inst_mark_var_insts(rsrc_inst_t *ri, int damaged, int lost, var_inst_t **eval)
{
    // L is a loss. R means that the owner still has RH_BOUND: monitoring and caching keep their
    // state, and only what would restart after a stop under way is dropped. U is undefined and not
    // bound, so monitoring and caching are cleared.
    const char mode = lost ? 'L' : (inst_owner_flags(ri) & RH_BOUND) ? 'R' : 'U';
    uint32_t uncounted = 0;
    for (uint32_t i = 0; i < ri->n_cached; ++i) {
        cached_pattr_t *cp = ri->cached[i];
        if (cp == nullptr)
            continue;
        if (mode == 'R') {
            // Otherwise the stop's completion would return 1 and caching would be asked for again
            // on an undefined resource.
            if (cp->flags & CP_DISABLE_SENT)
                cp->flags &= static_cast<uint16_t>(~CP_ENABLE_REQ);
            continue;
        }
        // An enable still in flight is taken off the class's counter here, and the return value
        // says how many were.
        if (mode == 'U' && (cp->flags & CP_ENABLE_SENT)) {
            if (ri->klass->caching_in_progress > 0)
                ri->klass->caching_in_progress -= 1;
            ++uncounted;
        }
        cp->flags &= CP_UNSUPPORTED;
    }
    for (uint32_t i = 0; i < ri->n_vars; ++i) {
        var_inst_t *vi = ri->vars[i];
        if (vi == nullptr)
            continue;
        if (vi->flags & VI_LOST) {
            if (!lost)
                LOG_ASSERT(vi->def->id, vi->flags, "a lost variable marked undefined");
            continue;
        }
        vi->flags &= static_cast<uint16_t>(~VI_NO_VALUE);
        if (mode == 'R') {
            if (vi->flags & VI_STOP_SENT)
                vi->flags &= static_cast<uint16_t>(~VI_REQUESTED);
        } else {
            if (observed_type(vi->def)) {
                if (vi->obsv_in != nullptr) {
                    vi->cell = 0;
                    rvo_del_shm_var(vi);
                }
                if (damaged)
                    vi->flags |= VI_DAMAGED;
            }
            vi->flags &= static_cast<uint16_t>(~VI_MONITOR_BITS);
        }
        bit_set(ri, i, true);
        // Tested before the new flag is set, so a variable already in a final state is not
        // evaluated again when marking is repeated. Entries go to the front, so those added here
        // run from the highest id down.
        if (!(vi->flags & (VI_LOST | VI_UNDEFINED | VI_UNSUPPORTED)) && vi->preds != nullptr && eval != nullptr) {
            vi->eval_next = *eval;
            *eval = vi;
        }
        vi->flags |= mode == 'L' ? VI_LOST : VI_UNDEFINED;
        trace_var_inst(vi, mode == 'L' ? "lost" : "undefined");
    }
    if (ri->wait.flags & RSM_RI_HAS_WAITERS)
        sched_wakeup_ri(&ri->wait, 0);
    return uncounted;
}

// Puts an instance back to work: attributes with uses are requested anew, unused ones are freed,
// and each variable has no value until a fresh one arrives.
void mark_var_insts_fresh(rsrc_inst_t *ri, rsm_id_list *enable, var_inst_t **start)
{
    for (uint32_t i = 0; i < ri->n_cached; ++i) {
        cached_pattr_t *cp = ri->cached[i];
        if (cp == nullptr)
            continue;
        if (cp->uses == 0) {
            free_cached(ri, i);
            continue;
        }
        cp->flags = CP_ENABLE_REQ;
        if (enable != nullptr)
            enable->push_back(i);
    }
    for (uint32_t i = 0; i < ri->n_vars; ++i) {
        var_inst_t *vi = ri->vars[i];
        if (vi == nullptr)
            continue;
        vi->flags = static_cast<uint16_t>((vi->flags & ~(VI_LOST | VI_DAMAGED | VI_UNSUPPORTED)) | VI_NO_VALUE);
        bit_set(ri, i, false);
        if (vi->preds != nullptr) {
            if (vi->flags & VI_MONITOR_BITS)
                LOG_ASSERT(vi->def->id, vi->flags, "a returned variable still monitored");
            // Only registrations are renewed, recognised by the predicates they left on the
            // variable; queries have to ask again.
            vi->flags |= VI_REQ_R;
            if (start != nullptr) {
                // The start chain uses the same eval_next link as the evaluation chain, so a
                // variable cannot be on both; the chain from inst_mark_var_insts must be worked
                // off before this runs.
                vi->eval_next = *start;
                *start = vi;
            }
        }
        trace_var_inst(vi, "renewed");
    }
}

void trace_var_inst(const var_inst_t *vi, const char *what)
{
    if (!rsm_trc(TRC_INSTS))
        return;
    const rsrc_inst_t *ri = vi->inst;
    tr_record_printf_1(RSM_TRACE_COMPONENT, "insts: var %s %c of class %u %s: flags 0x%04x cell %u\n",
                       vi->def->name != nullptr ? vi->def->name : "", vi->level, ri->klass->class_id, what, vi->flags,
                       vi->cell);
}

void trace_cached_pattr(const cached_pattr_t *cp, const char *what)
{
    if (!rsm_trc(TRC_INSTS))
        return;
    // def is null for an id beyond the class's attributes, so the name needs both tests.
    tr_record_printf_1(RSM_TRACE_COMPONENT, "insts: pattr %s %s: flags 0x%02x uses %u\n",
                       cp->def != nullptr && cp->def->name != nullptr ? cp->def->name : "", what, cp->flags, cp->uses);
}
