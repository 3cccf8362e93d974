// Evaluation of the registrations' predicates and the event records written to their
// clients. A variable instance that got a value, changed state or is queried has its
// predicates evaluated; a true expression (or an error, or a one-shot flag on a false
// one) makes an event record in the registering connection's pending message.
#include "resmond_evgen.h"

#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <string>
#include <vector>

#include <cu_expr.h>
#include <zt_pmsg_value.h>

#include "resmond_counters.h"
#include "resmond_engine.h"
#include "resmond_index.h"
#include "resmond_intake.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_obsv.h"
#include "resmond_reg.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/evreg/resmond_evgen");

namespace {

constexpr uint32_t kNotDefined = 0x40001, kUndefined = 0x40002, kDamaged = 0x40003, kStale = 0x40004,
                   kEvalFailed = 0x40005, kDenied = 0x40010, kUnsupported = 0x40012, kNotHere = 0x40014,
                   kSuspended = 0x40015, kNotStarted = 0x40016;
constexpr int kMsgNotDefined = 117, kMsgUndefined = 118, kMsgDamaged = 119, kMsgStale = 120, kMsgEvalFailed = 121,
              kMsgDenied = 135, kMsgUnsupported = 141, kMsgNotHere = 156, kMsgSuspended = 157, kMsgNotStarted = 158;

constexpr uint32_t kSession16Flags = 0xFC0; // what a protocol-16 client never gets
constexpr uint16_t kQuerySaved = PRED_ASSIGNED | PRED_NEW_ASSIGNED | PRED_REFRESH_PENDING | PRED_IMMED_PENDING;
constexpr uint16_t kSendFalse = PRED_QUERY | PRED_UNASSIGN_NO_MATCH | PRED_UNASSIGN_NO_GROUP | PRED_REFRESH_PENDING |
                                PRED_IMMED_PENDING;
constexpr uint16_t kOneShot = kSendFalse | PRED_ASSIGNED | PRED_NEW_ASSIGNED;

timeval event_time;

void take_timestamp()
{
    if (rvo_clock(&event_time) != 0)
        gettimeofday(&event_time, nullptr);
}

void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }
uint32_t round8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

// The registration block a predicate names: always there while the predicate is.
rsm_ctb *registration_of(const event_pred_t *p)
{
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, p->trk_index));
    if (b == nullptr || b->trk_ereg == nullptr)
        LOG_ASSERT(p->trk_index, 0, "predicate without its registration");
    return b;
}

rsm_lccb *owner_of(const rsm_ctb *b) { return static_cast<rsm_lccb *>(b->trk_owner); }

uint16_t version_of(const rsm_ctb *b)
{
    const rsm_lccb *c = owner_of(b);
    return b->trk_version != 0 ? b->trk_version : c != nullptr ? c->version : 16;
}

const char *node_name_of(const rsm_lccb *c)
{
    return c != nullptr && c->node_name != nullptr ? c->node_name : Unknown_Node_Name;
}

const char *class_name_of(const rsrc_class_ctrl_t *k) { return k != nullptr && k->name != nullptr ? k->name : ""; }

// The identifier of the node of the client's scope, 0 when its table has none.
uint64_t node_id_of(const rsm_lccb *c, uint32_t node)
{
    const domain_info_t *d = c != nullptr ? c->domain : nullptr;
    if (d == nullptr || d->node_tab == nullptr || node >= d->node_tab_size || d->node_tab[node] == nullptr)
        return 0;
    return d->node_tab[node]->node_ID;
}

// The peer trailer of a record for a peer daemon: the registration's sequence word in its
// second word and, with a serving node, the redirect bit and that node's identifier.
void finish_peer_trailer(uint8_t *rec, const rsm_ctb *b, uint64_t node_id, bool redirect)
{
    uint32_t at;
    memcpy(&at, rec + 52, 4);
    if (at == RSM_NONE)
        return;
    const uint32_t *words = reinterpret_cast<const uint32_t *>(reg_record(b));
    put32(rec, at + 4, words[5]);
    if (redirect)
        cmdu_mark_redirect(rec, node_id);
}

// The event record's word 16: the client's registration identifier; for a peer the
// origin's tracking index, which its copy of the record carries in the same word.
uint32_t word16_of(const rsm_ctb *b) { return reg_record(b)->reg_id; }

uint32_t event_code(const rsm_ctb *b)
{
    const bool klass = b->trk_flags & TRK_CLASS_TARGET;
    if (version_of(b) == 16)
        return klass ? 0x20000007 : 0x20000006;
    return klass ? 0x20000031 : 0x20000030;
}

// The variable's own error, before access and the predicate's state: the resource's
// existence, then the serving node (no error, a redirect marker), then the variable's
// states in order.
rsm_event_error variable_error(const var_inst_t *vi, bool *redirected)
{
    *redirected = false;
    const uint16_t owner = inst_owner_flags(vi->inst);
    if (owner & RH_NOT_EXIST)
        return {kNotDefined, kMsgNotDefined, 0};
    if (owner & RH_UNDEFINED)
        return {kUndefined, kMsgUndefined, 0};
    if (vi->inst->wait.flags & RI_REDIRECTED) {
        *redirected = true;
        return {0, 0, 0};
    }
    if (vi->flags & VI_DAMAGED)
        return {kDamaged, kMsgDamaged, 0};
    if (vi->flags & VI_UNSUPPORTED)
        return {kUnsupported, kMsgUnsupported, 0};
    if (vi->flags & VI_LOST)
        return {kStale, kMsgStale, 0};
    if (vi->flags & VI_NO_VALUE)
        return {kNotStarted, kMsgNotStarted, 0};
    return {0, 0, 0};
}

// The evaluator's failure codes that have an insert of their own; any other is c + 100.
int32_t eval_insert(int code)
{
    switch (code) {
    case 5: return 1;  // division by zero
    case 6: return 2;  // structured-data element beyond the array
    case 7: return 3;  // array element beyond the array
    case 8: return 4;  // field beyond the structured data
    case 13: return 5; // range bounds reversed
    default: return code + 100;
    }
}

// Runs a program on the variable's four slots: current and previous value, current and
// previous raw sample (names, name@P, name@R, name@PR). Pointer values are in protocol
// form: their bytes are laid out behind one base, the slots holding their anchors.
int run_expr(void *program, const var_inst_t *vi, int *truth)
{
    if (!inst_is_pointer(vi->def->data_type)) {
        const uint64_t slots[4] = {vi->cur.raw, vi->prev.raw, vi->raw, vi->prev_raw};
        return cu_exec_expr_1(program, CU_EXPR_MEM_FUNCS, slots, 4, truth, &resmond_mem_funcs);
    }
    const rsm_dvalue *values[2] = {&vi->cur, &vi->prev};
    std::vector<uint64_t> area(1); // the data, 8-byte aligned
    zt_pmsg_value_t slots[4];
    for (int i = 0; i < 4; ++i)
        slots[i].val_anchor = {ZT_PMSG_NULL_OFFSET, 0};
    uint32_t used = 0;
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 2; ++i) {
        const rsm_dvalue *v = values[i];
        if (v->ptr == nullptr)
            continue;
        slots[i].val_anchor = {used, v->len};
        bytes.insert(bytes.end(), v->ptr, v->ptr + v->len);
        bytes.resize(round8(bytes.size()));
        used = static_cast<uint32_t>(bytes.size());
    }
    area.resize(bytes.size() / 8 + 1);
    memcpy(area.data(), bytes.data(), bytes.size());
    return cu_exec_expr_1(program, CU_EXPR_MEM_FUNCS | CU_EXPR_BASE_ADDR, slots, 4, truth, &resmond_mem_funcs,
                          static_cast<const void *>(area.data()));
}

// A quantum's occurrence: its current value not 0.
bool occurred(const var_inst_t *vi)
{
    switch (vi->def->data_type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32: return vi->cur.v.val_uint32 != 0;
    default: return vi->cur.raw != 0;
    }
}

// A resource the registration's client may no longer see leaves its event resource list.
void leave_event_list(rsm_ctb *b, const var_inst_t *vi)
{
    const rsm_lccb *c = owner_of(b);
    if (c == nullptr || vi->inst->owner == nullptr)
        return;
    if (c->rsp.fd < 0)
        cmdu_send_rh_to_unlink_from_erl(b, vi->inst->owner, 0); // a peer's: its origin keeps the list
    else
        reg_remove_from_event_rsrc_list(b, &vi->inst->owner->rh_handle, 1, 0);
}

// One returned persistent attribute of an event.
struct PattrOut {
    uint32_t id;
    uint32_t type;
    const char *name;
    const rsm_dvalue *value; // the cached value, or null with `nnl`
    void *nnl = nullptr;     // NodeNameList made of NodeIDs
    uint32_t nnl_len = 0;
};

// The registration's persistent attributes from the instance's cache, in its order; an
// attribute the manager does not support is left out and reported missing.
std::vector<PattrOut> returned_pattrs(const rsm_ctb *b, const rsm_reg_record *r, const rsrc_inst_t *ri,
                                      bool *missing)
{
    std::vector<PattrOut> out;
    const rsrc_class_ctrl_t *k = ri->klass;
    for (uint32_t i = 0; i < r->attr_count; ++i) {
        const uint32_t id = r->attr_ids[i];
        const cached_pattr_t *cp = id < ri->n_cached ? ri->cached[id] : nullptr;
        if (cp == nullptr || cp->def == nullptr || (cp->flags & CP_UNSUPPORTED)) {
            *missing = true;
            continue;
        }
        PattrOut o{id, cp->def->data_type, cp->def->name != nullptr ? cp->def->name : "", &cp->value};
        if ((b->trk_flags & TRK_NODE_NAMES) && static_cast<int32_t>(id) == k->nodeids_id &&
            cp->def->data_type == ZT_UINT64_ARRAY && cp->value.ptr != nullptr && cp->value.len >= 8) {
            const rsm_lccb *c = owner_of(b);
            const rsm_nnl_scope scope = {c != nullptr ? c->domain : nullptr, 0};
            o.nnl_len = xlate_node_ID_to_NNL(&scope, reinterpret_cast<const zt_array_t *>(cp->value.ptr), &o.nnl);
            o.id = static_cast<uint32_t>(RSM_NODE_NAME_LIST_ID);
            o.type = ZT_CHAR_PTR_ARRAY;
            o.name = k->node_name_list.name != nullptr ? k->node_name_list.name : "NodeNameList";
            o.value = nullptr;
        }
        out.push_back(o);
    }
    return out;
}

// One attribute entry of the record and its value: pointer values go to the data area
// (each padded to 8), their entry holding {offset from the data area, length}.
void put_entry(uint8_t *rec, uint32_t at, uint32_t name_at, uint32_t id, uint32_t type, const void *bytes,
               uint32_t len, uint64_t scalar, uint32_t data_at, uint32_t *data_used)
{
    put32(rec, at, name_at);
    put32(rec, at + 4, id);
    put32(rec, at + 8, type);
    put32(rec, at + 12, 0);
    if (!inst_is_pointer(type)) {
        memcpy(rec + at + 16, &scalar, 8);
        return;
    }
    if (bytes == nullptr || len == 0) {
        put32(rec, at + 16, ZT_PMSG_NULL_OFFSET);
        put32(rec, at + 20, 0);
        return;
    }
    memcpy(rec + data_at + *data_used, bytes, len);
    memset(rec + data_at + *data_used + len, 0, round8(len) - len);
    put32(rec, at + 16, *data_used);
    put32(rec, at + 20, len);
    *data_used += round8(len);
}

// The record's time stamp: seconds sign-extended, then microseconds.
void put_time(uint8_t *rec)
{
    const int64_t sec = event_time.tv_sec;
    memcpy(rec + 88, &sec, 8);
    put32(rec, 96, static_cast<uint32_t>(event_time.tv_usec));
}

// A new event record of the registration in its connection's pending message: the
// envelope, then the fields of every event up to the attribute count; the caller fills
// the entries, the data area and the strings.
uint8_t *new_event(rsm_ctb *b, uint32_t fixed, uint32_t error, const char *ffdc, const rsm_ced *ced, uint32_t flags,
                   const zt_resource_handle_t &handle, uint32_t class_at, uint32_t node_at, uint32_t count)
{
    reg_answer_held(b); // a registration's answer comes before its first event
    auto *rec = static_cast<uint8_t *>(
        mcprsp_d_common(b, event_code(b), RSM_NONE, 1, fixed, error, ffdc, ced, 1, b->trk_orig_index));
    memset(rec + 56, 0, fixed - 56);
    put32(rec, 16, word16_of(b));
    put32(rec, 56, flags);
    memcpy(rec + 60, &handle, sizeof handle);
    put32(rec, 80, class_at);
    put32(rec, 84, node_at);
    put_time(rec);
    put32(rec, 100, count);
    return rec;
}

} // namespace

uint32_t evgen_eval(var_inst_t *chain, int64_t trk_index, int query)
{
    take_timestamp();
    uint32_t queued = 0;
    for (var_inst_t *vi = chain, *next; vi != nullptr; vi = next) {
        next = vi->eval_next;
        bool marker;
        const rsm_event_error own = variable_error(vi, &marker);
        for (auto *p = static_cast<event_pred_t *>(vi->preds), *pn = p; p != nullptr; p = pn) {
            pn = p->next;
            if (trk_index >= 0 && p->trk_index != static_cast<uint64_t>(trk_index))
                continue;
            rsm_event_error err = own;
            bool redirected = marker;
            if (!(p->flags & PRED_ACCESS_GRANTED)) {
                if (p->flags & PRED_ACCESS_DENIED)
                    continue;
                rsm_ctb *b = registration_of(p);
                if (acl_check(b, 0) != 0) {
                    if (!(b->trk_flags & TRK_CLASS_TARGET))
                        leave_event_list(b, vi);
                    p->flags |= PRED_ACCESS_DENIED;
                    err = {kDenied, kMsgDenied, 0};
                    redirected = false;
                } else {
                    p->flags |= PRED_ACCESS_GRANTED;
                }
            }
            uint16_t saved = 0;
            const bool saving = query && !redirected;
            if (redirected) {
                err = {kSuspended, kMsgSuspended, 0};
            } else if (saving) {
                // A query reads the state without consuming its one-shot flags.
                saved = p->flags & kQuerySaved;
                p->flags = static_cast<uint16_t>((p->flags & ~kQuerySaved) | PRED_QUERY);
            }
            bool refresh = false;
            if (err.error != 0) {
                p->active = 0;
                p->flags &= static_cast<uint16_t>(~(PRED_IMMED_PENDING | PRED_REFRESH_PENDING));
                queued += static_cast<uint32_t>(event_notify(vi, p, 1, err));
                if (vi->flags & (VI_LOST | VI_DAMAGED)) {
                    p->flags |= PRED_REFRESH_PENDING;
                    refresh = true;
                }
            } else {
                int truth = 0;
                int rc = 0;
                if (p->expr != nullptr) {
                    daemon_cntrs[CNT_PREDS_EVALUATED] += 1;
                    rc = run_expr(p->active != 0 ? p->rearm : p->expr, vi, &truth);
                } else {
                    truth = occurred(vi) ? 1 : 0;
                }
                if (rc != 0) {
                    const rsm_event_error failed = {kEvalFailed, kMsgEvalFailed, eval_insert(rc)};
                    queued += static_cast<uint32_t>(event_notify(vi, p, 1, failed));
                } else if (truth) {
                    queued += static_cast<uint32_t>(event_notify(vi, p, 1, err));
                    if (p->rearm != nullptr && !query)
                        p->active = p->active != 0 ? 0 : 1;
                } else if (p->flags & kSendFalse) {
                    queued += static_cast<uint32_t>(event_notify(vi, p, 0, err));
                }
            }
            if (saving)
                p->flags = static_cast<uint16_t>((p->flags & ~(kQuerySaved | PRED_QUERY)) | saved |
                                                 (refresh ? PRED_REFRESH_PENDING : 0));
        }
        // A quantum's occurrence is consumed by its evaluation.
        if (vi->def->var_type == DIZ_QUANTUM && !inst_is_pointer(vi->def->data_type))
            vi->cur.raw = 0;
    }
    if (queued > 0)
        mcp_complete_response_queue();
    return queued;
}

int event_notify(var_inst_t *vi, event_pred_t *p, int result, const rsm_event_error &e)
{
    rsm_ctb *b = registration_of(p);
    rsm_lccb *c = owner_of(b);
    uint32_t flags = 0;
    uint32_t error = e.error;
    if (p->active != 0 && error == 0) {
        if (!(p->flags & (PRED_REARM_EVENTS | PRED_QUERY)))
            return 0;
        flags |= MC_EVENT_RE_ARM;
    }
    if (!result)
        flags |= MC_EVENT_EXPR_FALSE;
    if (p->flags & PRED_IMMED_PENDING)
        flags |= MC_EVENT_IMMED_EVAL;
    if (p->flags & PRED_REFRESH_PENDING)
        flags |= MC_EVENT_REFRESH;
    const uint16_t unassigned = p->flags & (PRED_UNASSIGN_NO_MATCH | PRED_UNASSIGN_NO_GROUP);
    const uint16_t assigned = p->flags & (PRED_ASSIGNED | PRED_NEW_ASSIGNED);
    if (unassigned == PRED_UNASSIGN_NO_MATCH)
        flags |= MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_MATCH;
    else if (unassigned == PRED_UNASSIGN_NO_GROUP)
        flags |= MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_NO_GROUP;
    else if (assigned == PRED_ASSIGNED)
        flags |= MC_EVENT_ASSIGN_RESOURCE;
    else if (assigned == PRED_NEW_ASSIGNED)
        flags |= MC_EVENT_ASSIGN_NEW_RESOURCE;
    if (p->flags & PRED_QUERY)
        flags |= MC_EVENT_QUERY_EVENT;
    p->flags &= static_cast<uint16_t>(~kOneShot);

    // A resource of a selection that is gone before it said anything is no event.
    if ((error == kNotDefined || error == kUndefined) && (p->flags & PRED_BY_SELECTION) &&
        !(p->flags & PRED_EVENT_SENT))
        return 0;
    if (c == nullptr)
        return 0;
    const uint16_t version = version_of(b);
    rsm_ced *ced = nullptr;
    if (error == kUndefined) {
        flags |= MC_EVENT_UNASSIGN | MC_EVENT_UNASSIGN_UNDEF;
        if (version != 16)
            error = 0; // the flags say it all
    }
    const char *attr_name = vi->def->name != nullptr ? vi->def->name : "";
    if (error == kSuspended && !(b->trk_flags & TRK_GLOBALIZED)) {
        error = kNotHere;
        ced = mcp_make_ced(b->trk_msg_locale, kMsgNotHere, "s", node_name_of(c));
    } else if (error != 0) {
        ced = e.insert != 0 ? mcp_make_ced(b->trk_msg_locale, e.message, "is", e.insert, attr_name)
                            : mcp_make_ced(b->trk_msg_locale, e.message, "");
    }
    const bool values = error != kDenied;
    const char *node = nullptr;
    if (version != 16)
        node = node_name_of(c);
    else
        flags &= ~kSession16Flags;

    // The values: the registered attribute, then the returned persistent attributes.
    const rsm_reg_record *r = reg_record(b);
    const bool supported = values && !(vi->flags & VI_UNSUPPORTED);
    bool missing = false;
    std::vector<PattrOut> pattrs;
    if (values)
        pattrs = returned_pattrs(b, r, vi->inst, &missing);
    if (missing)
        flags |= MC_EVENT_MISSING_PATTR;
    const uint32_t dtype = supported ? vi->def->data_type : ZT_NONE;
    const uint32_t n = static_cast<uint32_t>(pattrs.size());
    const uint32_t data_at = 128 + 24 * n;
    uint64_t data_len = 0;
    if (inst_is_pointer(dtype))
        data_len += round8(vi->cur.len);
    for (const PattrOut &o : pattrs)
        if (o.nnl != nullptr)
            data_len += round8(o.nnl_len);
        else if (inst_is_pointer(o.type))
            data_len += round8(o.value->len);
    const rsrc_class_ctrl_t *k = vi->inst->klass;
    const char *cname = class_name_of(k);
    uint64_t at = data_at + data_len;
    const uint32_t cname_at = static_cast<uint32_t>(at);
    at += strlen(cname) + 1;
    const uint32_t node_at = node != nullptr ? static_cast<uint32_t>(at) : 0;
    if (node != nullptr)
        at += strlen(node) + 1;
    const uint32_t attr_at = static_cast<uint32_t>(at);
    at += strlen(attr_name) + 1;
    std::vector<uint32_t> names;
    for (const PattrOut &o : pattrs) {
        names.push_back(static_cast<uint32_t>(at));
        at += strlen(o.name) + 1;
    }
    const uint32_t fixed = round8(at);

    const zt_resource_handle_t &handle =
        (b->trk_flags & TRK_CLASS_TARGET) || vi->inst->owner == nullptr ? k->handle : vi->inst->owner->rh_handle;
    uint8_t *rec = new_event(b, fixed, error, nullptr, ced, flags, handle, cname_at, node_at, n + 1);
    free(ced);
    uint32_t used = 0;
    put_entry(rec, 104, attr_at, static_cast<uint32_t>(vi->def->id), dtype, vi->cur.ptr, vi->cur.len,
              supported ? vi->cur.raw : 0, data_at, &used);
    for (uint32_t i = 0; i < n; ++i) {
        const PattrOut &o = pattrs[i];
        if (o.nnl != nullptr)
            put_entry(rec, 128 + 24 * i, names[i], o.id, o.type, o.nnl, o.nnl_len, 0, data_at, &used);
        else
            put_entry(rec, 128 + 24 * i, names[i], o.id, o.type, o.value->ptr, o.value->len, o.value->raw, data_at,
                      &used);
        free(o.nnl);
    }
    if (used > 0) {
        put32(rec, 20, data_at);
        put32(rec, 24, used);
    }
    memcpy(rec + cname_at, cname, strlen(cname) + 1);
    if (node != nullptr)
        memcpy(rec + node_at, node, strlen(node) + 1);
    memcpy(rec + attr_at, attr_name, strlen(attr_name) + 1);
    for (uint32_t i = 0; i < n; ++i)
        memcpy(rec + names[i], pattrs[i].name, strlen(pattrs[i].name) + 1);
    const bool redirect = error == kSuspended;
    finish_peer_trailer(rec, b, redirect ? node_id_of(c, vi->inst->node) : 0, redirect);
    p->flags |= PRED_EVENT_SENT;
    daemon_cntrs[CNT_EVENTS_GENERATED] += 1;
    if (rsm_trc(TRC_EVGN))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "evgn: event of registration %u flags %#x error %#x\n", b->trk_index,
                           flags, error);
    return 1;
}

int evgen_err_event_notify(rsm_ctb *b, const zt_resource_handle_t *handle, uint32_t error, int message,
                           const char *error_data, const char *ffdc_id, uint32_t event_flags, const char *node_name,
                           uint32_t node)
{
    rsm_lccb *c = owner_of(b);
    const uint16_t version = version_of(b);
    if (version == 16) {
        event_flags &= ~kSession16Flags;
        if (error == 0 && event_flags == 0)
            return 0;
    }
    if (c == nullptr)
        return 0;
    take_timestamp();
    daemon_cntrs[CNT_EVENTS_GENERATED] += 1;
    rsm_ced *made = nullptr;
    const rsm_ced *ced = nullptr;
    if (error != 0) {
        if (error_data != nullptr)
            ced = reinterpret_cast<const rsm_ced *>(error_data);
        else
            ced = made = mcp_make_ced(b->trk_msg_locale, message, "");
    }
    const char *node_text = version != 16 ? node_name : node_name_of(c);
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const char *cname = class_name_of(k);
    const uint32_t node_at = node_text != nullptr ? static_cast<uint32_t>(128 + strlen(cname) + 1) : 0;
    const uint32_t fixed = round8(128 + strlen(cname) + 1 + (node_text != nullptr ? strlen(node_text) + 1 : 0));
    uint8_t *rec = new_event(b, fixed, error, ffdc_id, ced, event_flags, *handle, 128, node_at, 0);
    free(made);
    memcpy(rec + 128, cname, strlen(cname) + 1);
    if (node_text != nullptr)
        memcpy(rec + node_at, node_text, strlen(node_text) + 1);
    finish_peer_trailer(rec, b, node != 0 ? node_id_of(c, node) : 0, node != 0);
    if (rsm_trc(TRC_EVGN))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "evgn: error event of registration %u flags %#x error %#x\n",
                           b->trk_index, event_flags, error);
    return 1;
}

void evgen_register()
{
    inst_eval_chain = [](var_inst_t *chain) { evgen_eval(chain, -1, 0); };
}
