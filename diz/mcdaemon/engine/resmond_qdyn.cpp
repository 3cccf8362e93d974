// Dynamic attribute values answered by the daemon from its variable instances: each
// resource of a query (or its class) takes a query reference on the variables asked for,
// starts their monitoring when nobody watches them yet, and answers when every one has
// its value or its settled state; the last reference gone stops the monitoring again.
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/engine/resmond_qdyn");

namespace {

constexpr uint32_t kNotDefined = 0x40001, kUndefined = 0x40002, kDamaged = 0x40003, kStale = 0x40004,
                   kNoResources = 0x40008, kElsewhere = 0x40014;
constexpr uint32_t kDenied = 0x40010;
constexpr int kMsgDenied = 135; // 2610-418
constexpr int kMsgNotDefined = 117, kMsgUndefined = 118, kMsgDamaged = 119, kMsgStale = 120, kMsgNoResources = 124,
              kMsgElsewhere = 156;

uint32_t u32(const uint8_t *p, uint32_t at)
{
    uint32_t v;
    memcpy(&v, p + at, 4);
    return v;
}
void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }
uint32_t round8(uint64_t n) { return static_cast<uint32_t>((n + 7) & ~uint64_t{7}); }

// The block's dynamic query record: {level at 12, bitmap offset at 16, count at 20, ids},
// in piece 0 of this node's daemon record chain or of the one piece a peer's command came
// in (checked against the class when it arrived).
const uint8_t *query_record(const rsm_ctb *b)
{
    const rsm_xcb *x = b->trk_xcb;
    const bool peer = (b->trk_flags & TRK_PEER_GROUP) && x != nullptr && x->kind == XCB_CMDLIST;
    if (x == nullptr || (x->kind != XCB_MCMDLIST && !peer) || x->used < 1 || x->pieces[0].len < 24)
        LOG_ASSERT(b->trk_index, 0, "dynamic query without its record");
    return static_cast<const uint8_t *>(x->pieces[0].addr);
}

// The variables the record names, in its order, from the instance.
std::vector<var_inst_t *> named_vars(const rsm_ctb *b, rsrc_inst_t *ri, bool make)
{
    const uint8_t *r = query_record(b);
    std::vector<var_inst_t *> out;
    for (uint32_t i = 0; i < u32(r, 20); ++i) {
        const uint32_t id = u32(r, 24 + 4 * i);
        var_inst_t *vi = make ? inst_find_var_inst(ri->klass->class_id, id, ri->level, ri->owner)
                              : id < ri->n_vars ? ri->vars[id] : nullptr;
        if (vi == nullptr)
            LOG_ASSERT(ri->klass->class_id, id, "query of a variable the instance does not have");
        out.push_back(vi);
    }
    return out;
}

// Each variable gives its query reference back; those nobody watches any more stop.
void release_vars(rsrc_inst_t *ri, const std::vector<var_inst_t *> &vars)
{
    var_inst_t *stop = nullptr;
    uint32_t n = 0;
    for (var_inst_t *vi : vars) {
        if (vi->query_refs > 0)
            vi->query_refs -= 1;
        if (vi->query_refs == 0 && inst_request_stop_monitor_var(vi, 'q') == INST_SEND) {
            vi->eval_next = stop;
            stop = vi;
            ++n;
        }
    }
    if (n > 0)
        cmdu_stop_monitor(n, ri->klass, stop, 1);
}

const char *class_name(const rsrc_class_ctrl_t *k) { return k->name != nullptr ? k->name : ""; }

// The answer of one resource: its record (or none, for a resource of a selection that is
// gone), then the variables' references given back.
void queue_rsp(rsm_ctb *b, rsrc_inst_t *ri, const std::vector<var_inst_t *> &vars, uint32_t index)
{
    if (vars.size() != u32(query_record(b), 20))
        LOG_ASSERT(b->trk_index, static_cast<uint32_t>(vars.size()), "query answer of another count");
    if ((ri->wait.flags & RI_REDIRECTED) && (b->trk_flags & TRK_GLOBALIZED) && b->trk_owner != nullptr &&
        !(inst_owner_flags(ri) & (RH_NOT_EXIST | RH_UNDEFINED))) {
        // Its monitoring start found it served elsewhere: the values come from there.
        cmdu_redirect_query_d_cmd(b, ri->node, ri->owner, index);
        release_vars(ri, vars);
        return;
    }
    rsm_ctb_target &t = b->trk_targets[0];
    if (t.pending > 0)
        t.pending -= 1;
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
    const uint16_t owner = inst_owner_flags(ri);
    const bool elsewhere = ri->wait.flags & RI_REDIRECTED;
    uint32_t error = 0;
    int message = 0;
    if (owner & RH_NOT_EXIST)
        error = kNotDefined, message = kMsgNotDefined;
    else if (owner & RH_UNDEFINED)
        error = kUndefined, message = kMsgUndefined;
    else if (elsewhere)
        error = kElsewhere, message = kMsgElsewhere;
    else if (!vars.empty() && (vars[0]->flags & VI_DAMAGED))
        error = kDamaged, message = kMsgDamaged;
    else if (!vars.empty() && (vars[0]->flags & VI_LOST))
        error = kStale, message = kMsgStale;
    const bool last = t.pending == 0 && !(b->trk_flags & TRK_FETCHING);
    const uint32_t code = cmd_vgf_funcs[t.cmd_index % RSM_CMD_COUNT].code;
    const rsrc_class_ctrl_t *k = ri->klass;
    const bool gone = error == kNotDefined || error == kUndefined;
    if (b->trk_owner != nullptr && !(gone && code == 0x0800000B && !last)) {
        zt_resource_handle_t handle = ri->owner != nullptr ? ri->owner->rh_handle : k->handle;
        uint32_t flags = last ? RSM_RSP_LAST : 0;
        if (gone && code == 0x0800000B) {
            // A selected resource that went is no answer of its own; the last one says
            // whether anything was found.
            handle = invalid_resource_handle;
            if (t.flags & TGT_ANSWERED) {
                error = 0, message = 0;
                flags |= RSM_RSP_NO_DATA;
            } else {
                error = kNoResources, message = kMsgNoResources;
            }
        }
        rsm_ced *ced = nullptr;
        if (message == kMsgElsewhere) {
            const auto *c = static_cast<const rsm_lccb *>(b->trk_owner);
            ced = mcp_make_ced(b->trk_msg_locale, message, "s", c->node_name != nullptr ? c->node_name : Unknown_Node_Name);
        } else if (message != 0) {
            ced = mcp_make_ced(b->trk_msg_locale, message, "");
        }
        // The entries: every supported variable with its value (none for an error).
        std::vector<const var_inst_t *> out;
        if (error == 0 || error == kDamaged || error == kStale)
            for (const var_inst_t *vi : vars)
                if (!(vi->flags & VI_UNSUPPORTED))
                    out.push_back(vi);
        const uint32_t n = static_cast<uint32_t>(out.size());
        uint64_t at = 88 + 24ull * n;
        const uint32_t data_at = round8(at);
        uint64_t data_len = 0;
        for (const var_inst_t *vi : out)
            if (inst_is_pointer(vi->def->data_type))
                data_len += round8(vi->cur.len);
        at = data_at + data_len;
        const uint32_t name_at = static_cast<uint32_t>(at);
        at += strlen(class_name(k)) + 1;
        std::vector<uint32_t> names;
        for (const var_inst_t *vi : out) {
            names.push_back(static_cast<uint32_t>(at));
            at += strlen(vi->def->name != nullptr ? vi->def->name : "") + 1;
        }
        const uint32_t size = round8(at);
        auto *r = static_cast<uint8_t *>(mcprsp_d_common(b, code, t.client_cmd_id, 1, size, error, nullptr, ced, 1,
                                                         index));
        free(ced);
        memset(r + 56, 0, size - 56);
        put32(r, 12, flags);
        memcpy(r + 56, &handle, sizeof handle);
        put32(r, 76, name_at);
        memcpy(r + name_at, class_name(k), strlen(class_name(k)) + 1);
        put32(r, 84, n);
        uint32_t data = 0;
        for (uint32_t i = 0; i < n; ++i) {
            const var_inst_t *vi = out[i];
            uint8_t *e = r + 88 + 24 * i;
            put32(e, 0, names[i]);
            const char *vn = vi->def->name != nullptr ? vi->def->name : "";
            memcpy(r + names[i], vn, strlen(vn) + 1);
            put32(e, 4, static_cast<uint32_t>(vi->def->id));
            put32(e, 8, vi->def->data_type);
            if (inst_is_pointer(vi->def->data_type)) {
                if (vi->cur.ptr != nullptr && vi->cur.len > 0)
                    memcpy(r + data_at + data, vi->cur.ptr, vi->cur.len);
                put32(e, 16, data);
                put32(e, 20, vi->cur.len);
                data += round8(vi->cur.len);
            } else {
                memcpy(e + 16, &vi->cur.raw, 8);
            }
        }
        if (data_len > 0) {
            put32(r, 20, data_at);
            put32(r, 24, static_cast<uint32_t>(data_len));
        }
        t.flags |= TGT_ANSWERED;
    }
    release_vars(ri, vars);
}

// One resource (or the class): its variables' values now, or a wait for them.
void query_var_insts(rsm_ctb *b, rsrc_inst_t *ri, uintptr_t index)
{
    const std::vector<var_inst_t *> vars = named_vars(b, ri, true);
    var_inst_t *start = nullptr;
    uint32_t n = 0;
    bool wait = false;
    for (var_inst_t *vi : vars) {
        vi->query_refs += 1;
        switch (inst_request_monitor_var(vi, 'q')) {
        case INST_SEND:
            vi->eval_next = start;
            start = vi;
            ++n;
            break;
        case INST_WAIT: wait = true; break;
        default:
            if (vi->flags & VI_NO_VALUE)
                wait = true; // started, its first value still to come
            break;
        }
    }
    if (!wait && n == 0) {
        queue_rsp(b, ri, vars, static_cast<uint32_t>(index));
        return;
    }
    const uint8_t *r = query_record(b);
    sched_wait_ri(&ri->wait, b, reinterpret_cast<const uint32_t *>(r + u32(r, 16)), index);
    if (n > 0)
        cmdu_start_monitor(n, ri->klass, start, 1);
}

} // namespace

void cmd_query_d_local(rsm_ctb *b)
{
    b->trk_refs -= 1;
    const char level = static_cast<char>(query_record(b)[12]);
    // The values come from the daemon, not through a manager's bind and its check: the
    // access lists are asked here, as for a query a manager answers.
    if (acl_check(b, 0) != 0) {
        rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kMsgDenied, "");
        for (int i = 0; i < b->trk_target_count; ++i) {
            b->trk_targets[i].pending = 0;
            cmdu_answer_target(b, i, nullptr, kDenied, nullptr, ced, RSM_RSP_LAST);
        }
        free(ced);
        b->trk_pending = 0;
        if (auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl))
            l->next_to_process = l->count;
        free_ctb_check(b);
        return;
    }
    // An instance another node serves (a manager said so when its monitoring started):
    // the query for it goes there.
    // One served elsewhere that is gone (its manager said both) is answered at once: it is
    // neither asked for here nor sent on.
    auto query = [&](rsrc_inst_t *ri, rsm_rhcb *rhcb, uint32_t i) {
        if (!(ri->wait.flags & RI_REDIRECTED))
            query_var_insts(b, ri, i);
        else if (inst_owner_flags(ri) & (RH_NOT_EXIST | RH_UNDEFINED))
            queue_rsp(b, ri, named_vars(b, ri, true), i);
        else
            cmdu_redirect_query_d_cmd(b, ri->node, rhcb, i);
    };
    if (b->trk_flags & TRK_CLASS_TARGET) {
        query(inst_get_rsrc_inst(b->trk_class_id, 'D', nullptr), nullptr, 0);
    } else {
        auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
        if (l == nullptr)
            LOG_ASSERT(b->trk_index, 0, "dynamic query without handles");
        const uint32_t from = l->next_to_process;
        l->next_to_process = l->count;
        for (uint32_t i = from; i < l->count; ++i)
            query(inst_get_rsrc_inst(b->trk_class_id, level, l->entries[i].rhcb), l->entries[i].rhcb, i);
    }
    if (rsm_trc(TRC_QUERY))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "query: block %u of class %u, %u pending\n", b->trk_index,
                           b->trk_class_id, b->trk_pending);
    free_ctb_check(b);
}

void query_wait_for_insts(rsm_ri_wait *w, rsm_ctb *b, uint32_t status, uintptr_t index)
{
    auto *ri = reinterpret_cast<rsrc_inst_t *>(w);
    if (status == 1) {
        // The wait was given up: the instance is gone.
        if (b->trk_pending > 0)
            b->trk_pending -= 1;
    } else {
        const std::vector<var_inst_t *> vars = named_vars(b, ri, false);
        if (b->trk_owner != nullptr) {
            queue_rsp(b, ri, vars, static_cast<uint32_t>(index));
        } else {
            release_vars(ri, vars);
            if (b->trk_targets[0].pending > 0)
                b->trk_targets[0].pending -= 1;
            if (b->trk_pending > 0)
                b->trk_pending -= 1;
        }
    }
    mcp_complete_response_queue();
    free_ctb_check(b);
}
