// A manager's notifications: its segment, resources undefined, persistent and dynamic
// attribute values, match set changes and a full segment, dispatched by code. Every field,
// entry, handle and value anchor is checked against the packet (and each attribute id
// against the instance's counts) before it is used; what a conforming manager cannot send
// is its protocol error (a positive result: the stream is dumped, the connection closed).
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resmond_counters.h"
#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_loop.h"
#include "resmond_mem.h"
#include "resmond_pools.h"
#include "resmond_packet.h"
#include "resmond_trace.h"
#include "rm_wire.h"

using namespace rsm_pkt;

namespace {

// Positive results that end a notification as the manager's protocol error. do_pattr_update and
// do_dattr_obsv return them to the answer handlers in resmond_monitor.cpp as well, whose own codes
// start at 201, so a number tells which side refused the packet. Zero means handled, and the
// segment handlers below add the negative results -1 and -2, which are not in this list.
constexpr int kNotNotify = 100, kBadTarget = 101, kBadClass = 102, kSlotMismatch = 103, kNoInstance = 104,
              kBadType = 105, kForeignHandle = 106, kUndefinedTwice = 107, kBadChange = 108, kOutside = 109,
              kUnneededSegment = 110, kNotAccepted = 111;
// Index into daemon_cntrs, raised by one for each dynamic attribute value that do_dattr_obsv
// stores; dropped values do not count.
constexpr int kStateObserved = 33;


// The class a notification names: loaded and this manager's, or null.
rsrc_class_ctrl_t *named_class(const rsrc_mgr_ctrl_t *rm, const uint8_t *p)
{
    // A class that is loaded but served by another manager gives null just as an unknown id does,
    // so callers answer both with kBadClass.
    rsrc_class_ctrl_t *k = rsm_class(u16(p, 12));
    return k != nullptr && k->rm == rm ? k : nullptr;
}

// The bytes of a pointer value's anchor inside the value area, or false.
bool anchored(const rm_slot &v, uint32_t area, uint32_t area_len, uint32_t *at, uint32_t *len)
{
    // RM_NONE as the area means the packet brought no value area, so no pointer value can be
    // anchored in it.
    if (area == RM_NONE)
        return false;
    *at = v.word[0];
    *len = v.word[1];
    // The offset is tested first so that the subtraction cannot wrap, and the length is compared
    // with what remains instead of being added. With area_len 16, offset 8 and length 0xFFFFFFFC,
    // a 32-bit sum would wrap to 4 and pass; here the length exceeds the remaining 8 and fails.
    return *at <= area_len && *len <= area_len - *at;
}

// Puts the manager's connection on the command queue at most once: RM_QUEUED is set before the
// link is inserted, so a second call returns early, as does a call for a stalled connection.
void queue_output(rsrc_mgr_ctrl_t *rm)
{
    if (rm->rm_conn_flags & (RM_QUEUED | RM_STALLED))
        return;
    rm->rm_conn_flags |= RM_QUEUED;
    rsm_queue_command(&rm_conn(rm)->link);
}

// Takes the manager's word about its shared memory segment as the sign that it is ready: RM_READY
// is set and output queued first, and the segment is dealt with afterwards only for an observed
// manager.
int diznot_shmseg_id(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    if (length < sizeof(rm_notify_word))
        return kOutside;
    if (u16(p, 8) != RM_TARGET_NONE)
        return kBadTarget;
    const uint32_t value = u32(p, offsetof(rm_notify_word, value));
    const bool needs = rm->rm_conn_flags & RSM_RM_OBSERVED;
    // A manager that is not observed must send RM_NONE; a real segment id from it is refused
    // before RM_READY is set.
    if (value != RM_NONE && !needs)
        return kUnneededSegment;
    rm->rm_conn_flags |= RM_READY;
    queue_output(rm);
    if (!needs)
        return 0;
    // RM_NONE is passed on as -1, the case where the manager names no segment. If this fails the
    // result is -1, with RM_READY already set and the output already queued.
    if (shm_get_shm_seg(rm, value == RM_NONE ? -1 : static_cast<int>(value)) != 0)
        return -1;
    if (shm_new_segment)
        diz_queue_shmseg_ID_to_rm(rm);
    return 0;
}

// Checks the whole list before it changes anything, tells the registered listeners, then flags
// each known resource and marks its instance. Evaluation waits until the marking is over, so
// predicates run against the state after the full list.
int diznot_rsrcs_undef(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    if (length < sizeof(rm_ntf_undefined))
        return kOutside;
    if (u16(p, 8) != RM_TARGET_RCCP)
        return kBadTarget;
    rsrc_class_ctrl_t *k = named_class(rm, p);
    if (k == nullptr)
        return kBadClass;
    const uint32_t n = u32(p, 20);
    if (!fits(length, 24, n, sizeof(zt_resource_handle_t)))
        return kOutside;
    std::vector<zt_resource_handle_t> handles(n);
    if (n > 0)
        memcpy(handles.data(), p + 24, sizeof(zt_resource_handle_t) * n);
    // One handle of another class refuses the packet here, before a listener has been called or a
    // flag set.
    if (check_rh(handles.data(), n, k->class_id) != 0)
        return kForeignHandle;
    if (n > 0 && engine_events.sami_undefine_not != nullptr)
        engine_events.sami_undefine_not(handles.data(), n);
    // Registrations by handle drop the resources before their instances are marked.
    if (n > 0 && engine_events.cmdu_undefine_not != nullptr)
        engine_events.cmdu_undefine_not(handles.data(), n);
    var_inst_t *eval = nullptr;
    uint32_t marked = 0;
    // A pool element that serves only as the search key. rst_find takes it through object and
    // leaves the found element there, so key itself stays ours to free after the loop.
    auto *key = static_cast<rsm_rhcb_e *>(alloc_element(RSM_POOL_RHCB));
    int result = 0;
    for (const zt_resource_handle_t &h : handles) {
        memset(key, 0, sizeof *key);
        key->h.rh_handle = h;
        void *object = key;
        // A handle the class's tree does not hold is skipped and is no error.
        if (rst_find(&k->rh_tree, &object) != 1)
            continue;
        auto *rh = static_cast<rsm_rhcb_e *>(object);
        // This flag catches a handle repeated within one packet as well as in a later one. The
        // loop is left with break, not return, so that the key is freed and the resources marked
        // before the duplicate are still evaluated.
        if (rh->h.rh_flags & RH_UNDEF_NOTIFIED) {
            result = kUndefinedTwice;
            break;
        }
        rh->h.rh_flags |= RH_UNDEF_NOTIFIED;
        // A resource already known not to exist keeps just the notified flag: it is not flagged
        // undefined and its instance is not marked.
        if (rh->h.rh_flags & RH_NOT_EXIST)
            continue;
        rh->h.rh_flags |= RH_UNDEFINED;
        if (auto *ri = static_cast<rsrc_inst_t *>(rh->h.rh_inst)) {
            inst_mark_var_insts(ri, 0, 0, &eval);
            ++marked;
        }
    }
    free_element(RSM_POOL_RHCB, key);
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "%u resources of class %u undefined, %u instances marked\n", n, k->class_id,
                   marked);
    // Caching that the undefinition ended leaves nothing to wait for.
    if (marked > 0 && k->caching_in_progress == 0)
        sched_wakeup(reinterpret_cast<uintptr_t>(k), RSM_ANY_QUALIFIER, 0);
    inst_evaluate(eval);
    return result;
}

// The common check of the attribute notifications: the target, the class, the entries and
// the value area inside the packet, then the instance the target names.
int attr_entries(const rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length, rsrc_inst_t **ri, uint32_t *n,
                 uint32_t *area, uint32_t *area_len)
{
    if (length < sizeof(rm_ntf_attrs))
        return kOutside;
    const uint16_t type = u16(p, 8);
    if (type != RM_TARGET_RCCP && type != RM_TARGET_RCP)
        return kBadTarget;
    rsrc_class_ctrl_t *k = named_class(rm, p);
    if (k == nullptr)
        return kBadClass;
    *n = u32(p, 28);
    if (!fits(length, 32, *n, sizeof(rm_attr_value)) || !value_area(p, length, 20, area, area_len))
        return kOutside;
    *ri = nullptr;
    if (type == RM_TARGET_RCP) {
        const uint32_t token = u32(p, 16);
        const std::vector<rsm_rhcb_e *> &rcp = cls_state(k->class_id).rcp;
        // The token is an index sent by the manager, so it is bounded first. An empty or
        // out-of-range slot ends as kNoInstance below, while a slot whose own class and token
        // disagree with the packet is a mismatch.
        const rsm_rhcb_e *slot = token < rcp.size() ? rcp[token] : nullptr;
        if (slot != nullptr) {
            if (slot->h.rh_rcp[0] != k->class_id || slot->h.rh_rcp[1] != token)
                return kSlotMismatch;
            *ri = static_cast<rsrc_inst_t *>(slot->h.rh_inst);
        }
    } else {
        *ri = static_cast<rsrc_inst_t *>(k->instance);
    }
    return *ri == nullptr ? kNoInstance : 0;
}

// Applies the values in packet order and stops at the first bad one; entries before it stay
// applied.
int diznot_pattr_mod(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    rsrc_inst_t *ri;
    uint32_t n, area, area_len;
    if (const int r = attr_entries(rm, p, length, &ri, &n, &area, &area_len); r != 0)
        return r;
    // Two limits apply to an id. With 10 attributes defined and 4 cache places, id 7 is valid but
    // not cached and is skipped, whereas id 10 is a protocol error.
    const uint32_t count = ri->level == 'D' ? ri->klass->n_class_pattrs : ri->klass->n_pattrs;
    for (uint32_t i = 0; i < n; ++i) {
        rm_attr_value e;
        memcpy(&e, p + 32 + sizeof e * i, sizeof e);
        if (e.id >= count)
            return kOutside;
        cached_pattr_t *cp = e.id < ri->n_cached ? ri->cached[e.id] : nullptr;
        if (cp == nullptr) {
            rsm_trace_text(TRC_RMCTRL, "rmctrl", "persistent attribute %u not cached\n", e.id);
            continue;
        }
        if (const int r = do_pattr_update(cp, &e, p, length, area, area_len); r != 0)
            return r;
    }
    return 0;
}

// Stores the values one by one while do_dattr_obsv collects the variables with predicates in eval.
// The evaluation comes once after the loop, also when an entry failed, so values stored before the
// failure still take effect.
int diznot_dattr_mod(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    rsrc_inst_t *ri;
    uint32_t n, area, area_len;
    if (const int r = attr_entries(rm, p, length, &ri, &n, &area, &area_len); r != 0)
        return r;
    var_inst_t *eval = nullptr;
    int result = 0;
    for (uint32_t i = 0; i < n && result == 0; ++i) {
        rm_attr_value e;
        memcpy(&e, p + 32 + sizeof e * i, sizeof e);
        result = do_dattr_obsv(&e, ri, p, length, area, area_len, &eval);
    }
    inst_evaluate(eval);
    return result;
}

// Each change of a match set, in order, to the match-set area: a resource that now matches
// after an attribute change, a new resource that matches, one that no longer does.
int diznot_match_set_change(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    if (length < sizeof(rm_ntf_match_sets))
        return kOutside;
    if (u16(p, 8) != RM_TARGET_RCCP)
        return kBadTarget;
    const rsrc_class_ctrl_t *k = named_class(rm, p);
    if (k == nullptr)
        return kBadClass;
    zt_resource_handle_t h;
    memcpy(&h, p + 20, sizeof h);
    // The one handle in the head applies to all entries, so it is checked once, ahead of the loop.
    if (check_rh(&h, 1, k->class_id) != 0)
        return kForeignHandle;
    const uint32_t n = u32(p, 40);
    if (!fits(length, 48, n, sizeof(rm_match_set_entry)))
        return kOutside;
    static constexpr int kinds[] = {5, 2, 3}; // by change type: removed, attribute change, new
    for (uint32_t i = 0; i < n; ++i) {
        rm_match_set_entry e;
        memcpy(&e, p + 48 + sizeof e * i, sizeof e);
        // Guards the index into kinds, which has three places. Changes before a bad one have
        // already been reported.
        if (e.change > 2)
            return kBadChange;
        // The 64-bit id goes out as two words, low word first: 0x0000000100000005 is reported as 5
        // and 1.
        const uint64_t id = rm_get_u64(e.id);
        rsm_trace_text(TRC_SAMI, "sami", "match set %llu of class %u: change %u\n",
                       static_cast<unsigned long long>(id), k->class_id, e.change);
        if (engine_events.sami_match_rsp != nullptr)
            engine_events.sami_match_rsp(static_cast<uint32_t>(id), static_cast<uint32_t>(id >> 32), &h, 1,
                                         kinds[e.change], 0, nullptr, node_ID);
    }
    return 0;
}

// Has the segment size updated and returns -2, a negative result that keeps a full segment apart
// from the positive protocol errors.
int diznot_shmseg_exhausted(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    if (length < sizeof(rm_notify_head))
        return kOutside;
    if (u16(p, 8) != RM_TARGET_NONE)
        return kBadTarget;
    shm_update_seg_size(rm);
    return -2;
}

// The library sends it when a manager calls NotifyResourceMoved; nothing here follows a
// resource to another node, and a healthy manager must not be cut off for it.
int diznot_rsrc_moved(rsrc_mgr_ctrl_t *rm, const uint8_t *, uint32_t length)
{
    if (length < sizeof(rm_ntf_moved))
        return kOutside;
    rsm_trace_text(TRC_RMCTRL, "rmctrl", "resource moved notification of %s ignored\n", rm->rm_name);
    return 0;
}

using Handler = int (*)(rsrc_mgr_ctrl_t *, const uint8_t *, uint32_t);
// The full code is kept beside the handler because the index uses just its low 12 bits; dispatch
// compares the two, so a code with other high bits does not reach the handler.
struct Row {
    uint16_t code;
    Handler handler;
};
// Indexed by the code's low 12 bits.
const Row not_proc_funcs[11] = {
    {0xFFFF, nullptr},
    {RM_NTF_IDENTIFY, nullptr},
    {RM_NTF_SHM_ID, diznot_shmseg_id},
    {RM_NTF_UNDEFINED, diznot_rsrcs_undef},
    {RM_NTF_PATTRS, diznot_pattr_mod},
    {RM_NTF_DATTRS, diznot_dattr_mod},
    {RM_NTF_COORDINATOR, nullptr},
    {RM_NTF_SEND_MESSAGE, nullptr},
    {RM_NTF_MATCH_SETS, diznot_match_set_change},
    {RM_NTF_SHM_FULL, diznot_shmseg_exhausted},
    {RM_NTF_MOVED, diznot_rsrc_moved},
};

// A pointer value's bytes, copied, with their length; false when its anchor lies outside.
bool copy_value(const rm_attr_value *e, const uint8_t *p, uint32_t area, uint32_t area_len, rsm_dvalue *out)
{
    uint32_t at, len;
    if (!anchored(e->value, area, area_len, &at, &len))
        return false;
    // The anchor is relative to the value area: with the area at 96, offset 8 and length 5, packet
    // bytes 104 to 108 are copied. A zero length still allocates one byte. The copy belongs to the
    // caller, since the packet's bytes are not kept.
    out->ptr = static_cast<uint8_t *>(resmond_malloc(len > 0 ? len : 1));
    memcpy(out->ptr, p + area + at, len);
    out->len = len;
    return true;
}

} // namespace

// Tests that the handles belong to the class, whose id is in the low 13 bits of the header's low
// 16. A header ending in 0x6015 gives 0x15, class 21; the top three bits are ignored. An empty
// list passes.
int check_rh(const zt_resource_handle_t *handles, uint32_t count, uint32_t class_id)
{
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t first = static_cast<uint16_t>(handles[i].header);
        if ((first & 0x1FFFu) != class_id)
            return 1;
    }
    return 0;
}

int do_pattr_update(cached_pattr_t *cp, const rm_attr_value *e, const uint8_t *p, uint32_t, uint32_t area,
                    uint32_t area_len)
{
    // The type must agree with the definition before the value is read, because it decides whether
    // the eight bytes are the value itself or an anchor.
    if (cp->def == nullptr || static_cast<uint32_t>(cp->def->data_type) != e->type)
        return kBadType;
    if (!(cp->flags & CP_CACHED)) {
        rsm_trace_text(TRC_RMCTRL, "rmctrl", "persistent attribute %d not cached\n", cp->def->id);
        return 0;
    }
    if (inst_is_pointer(e->type)) {
        rsm_dvalue v = {};
        // The new bytes are copied before the old ones are freed, so a bad anchor leaves the
        // cached value as it was.
        if (!copy_value(e, p, area, area_len, &v))
            return kOutside;
        free(cp->value.ptr);
        cp->value = v;
    } else {
        memcpy(&cp->value.raw, &e->value, 8);
    }
    return 0;
}

// Stores one observed value, whether from a notification or from the answer to a start, and puts
// the variable on the caller's chain if it has predicates. It does not evaluate; the caller does
// that with the finished chain.
int do_dattr_obsv(const rm_attr_value *e, rsrc_inst_t *ri, const uint8_t *p, uint32_t, uint32_t area,
                  uint32_t area_len, var_inst_t **eval)
{
    if (e->id >= ri->n_vars)
        return kOutside;
    var_inst_t *vi = ri->vars[e->id];
    // Without a variable the definition comes from the class, so a wrong type is refused even for
    // an attribute nobody observes.
    const rsm_dattr_def *d = vi != nullptr ? vi->def : inst_dattr(ri->klass, ri->level, e->id);
    if (d == nullptr || static_cast<uint32_t>(d->data_type) != e->type)
        return kBadType;
    if (vi == nullptr || !(vi->flags & VI_STARTED)) {
        rsm_trace_text(TRC_INSTS, "insts", "value of %s not observed, dropped\n", d->name);
        return 0;
    }
    rsm_dvalue v = {};
    if (inst_is_pointer(e->type)) {
        if (!copy_value(e, p, area, area_len, &v))
            return kOutside;
    } else if (e->type == ZT_NONE) {
        v.v.val_int32 = 1; // an occurrence of a quantum
    } else {
        memcpy(&v.raw, &e->value, 8);
    }
    // The values move up one place: with prev 3 and cur 5, a new 8 leaves prev 5 and cur 8.
    // Assigning cur to prev hands over its pointer without a copy, so the old prev has to be freed
    // first and cur must not be.
    inst_free_value(d, &vi->prev);
    vi->prev = vi->cur;
    vi->cur = v;
    daemon_cntrs[kStateObserved] += 1;
    // The first value ends the variable's wait; it is settled after cur is in place.
    if (vi->flags & VI_NO_VALUE)
        inst_settled(vi);
    if (vi->preds != nullptr) {
        vi->eval_next = *eval;
        *eval = vi;
    }
    return 0;
}

int diz_process_notify(rsrc_mgr_ctrl_t *rm, const uint8_t *p, uint32_t length)
{
    if (length < sizeof(rm_notify_head))
        return kOutside;
    const uint16_t code = u16(p, 4);
    // A packet without the notify bit is refused before its low bits are used as a table index, as
    // they could match a row by chance.
    if (!(code & RM_CODE_NOTIFY))
        return kNotNotify;
    const uint32_t index = rm_code_index(code);
    if (rsm_trc(TRC_RMCTRL))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "rmctrl: notification 0x%x of %s (%u)\n", code, rm->rm_name, rm->rm_ID);
    // A code without a handler cannot come from a conforming manager.
    if (index > 10 || not_proc_funcs[index].code != code || not_proc_funcs[index].handler == nullptr)
        return kNotAccepted;
    return not_proc_funcs[index].handler(rm, p, length);
}
