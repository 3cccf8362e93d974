// Monitoring and persistent attribute notification control: the daemon-made commands that
// start and stop a manager's monitoring of dynamic attributes (0x4020, 0x4021) and its
// notification of persistent attribute changes (0x401E, 0x401F), and their answers. The
// instances' state machines decide what to send; this file builds the commands, routes
// them like any other and turns the answers back into state, values and re-sends.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_obsv.h"
#include "resmond_trace.h"
#include "resmond_packet.h"
#include "rm_wire.h"

RSM_SOURCE("diz/mcdaemon/engine/resmond_monitor");

using namespace rsm_pkt;

namespace {

constexpr int kGone = 201, kBadType = 202, kBadClass = 203, kBadTarget = 204, kNoEntries = 207, kNoSlot = 212,
              kSlotMismatch = 213, kEntryError = 218, kOwnCommandGone = 221, kRedirectSubdivided = 219, kRedirectBad = 220, kOutside = 223,
              kBadCell = 224;




// A daemon-made command of one record for the class, in the daemon's locale.
rsm_ctb *make_cmd(rsrc_class_ctrl_t *k, uint32_t size, void **record)
{
    rsm_ctb *b = alloc_ctb(1, daemon_locale_info, daemon_locale_info_len, nullptr, TRK_INTERNAL);
    if (b == nullptr)
        LOG_ASSERT(k->class_id, 0, "no tracking index for a daemon-made command");
    b->trk_version = 17;
    b->trk_class_id = k->class_id;
    b->trk_kind = TRK_KIND_COMMAND;
    b->trk_flags |= TRK_LOCAL_NOW | TRK_SUBDIVIDED;
    *record = mcp_get_next_cmd_buf(b, size, 1);
    memset(*record, 0, size);
    cmdu_recov_count(b);
    return b;
}

// The targets: the class, or the resources of the instances taken (each named once in
// the block's handle list, its handle block counted).
void targets(rsm_ctb *b, bool class_level, const std::vector<rsrc_inst_t *> &insts, bool stopping)
{
    if (class_level) {
        b->trk_flags |= TRK_CLASS_TARGET;
        b->trk_pending = 1;
        b->trk_targets[0].pending = 1;
        return;
    }
    rsm_rhcl *l = alloc_rhcl(static_cast<uint32_t>(insts.size()));
    l->owner = b;
    for (rsrc_inst_t *ri : insts) {
        rsm_rhcb *rh = ri->owner;
        const uint16_t flags = stopping && (rh->rh_flags & RH_UNDEFINED) ? RHE_IGNORE_INVALID : 0;
        l->entries[l->count++] = {rh, 0, flags, RSM_NO_NODE, 0};
        rh->rh_refs += 1;
    }
    b->trk_local_rhcl = l;
    b->trk_pending = l->count;
    b->trk_targets[0].pending = l->count;
}

void queue(rsm_ctb *b, const char *what, uint32_t n)
{
    if (mcp_make_cmd_grp_pkt_hdr(b) != 0)
        LOG_ASSERT(n, b->trk_class_id, "monitoring command beyond a packet");
    rtg_queue(b);
    rsm_trace_text(TRC_INSTS, "insts", "%s of %u for class %u in block %u\n", what, n, b->trk_class_id, b->trk_index);
}

// The chain as the command takes it: n attributes of one resource, or one attribute of
// `count` resources.
std::vector<var_inst_t *> chain_of(uint32_t n, var_inst_t *chain, uint32_t count)
{
    std::vector<var_inst_t *> v;
    for (var_inst_t *vi = chain; vi != nullptr && v.size() < (n > 1 ? n : count); vi = vi->eval_next)
        v.push_back(vi);
    if (v.empty())
        LOG_ASSERT(n, count, "monitoring command without variables");
    for (size_t i = 1; i < v.size(); ++i)
        if (n > 1 ? v[i]->inst != v[0]->inst : v[i]->inst == v[i - 1]->inst || v[i]->def != v[0]->def)
            LOG_ASSERT(n, count, "monitoring chain of another shape");
    if (n > 1 && v.size() != n)
        LOG_ASSERT(n, v.size(), "multi-attribute monitoring chain too short");
    return v;
}

void start_stop(bool start, uint32_t n, rsrc_class_ctrl_t *k, var_inst_t *chain, uint32_t count)
{
    const std::vector<var_inst_t *> v = chain_of(n, chain, count);
    const uint32_t attrs = n > 1 ? n : 1;
    const uint32_t size = start ? rm_cmd_start_monitor_len(attrs) : rm_cmd_stop_monitor_len(attrs);
    void *rec;
    rsm_ctb *b = make_cmd(k, size, &rec);
    auto *r = static_cast<uint8_t *>(rec);
    const rm_cmd_monitor h = {{size, start ? RM_CMD_START_MONITOR : RM_CMD_STOP_MONITOR, 0}, 1, attrs};
    memcpy(r, &h, sizeof h);
    for (uint32_t i = 0; i < attrs; ++i) {
        const var_inst_t *vi = v[i];
        const uint32_t id = static_cast<uint32_t>(vi->def->id);
        if (start) {
            const rsrc_var_class_ctrl_t *vc = vi->def->var_class;
            const rm_monitor_entry e = {vc != nullptr ? vc->report_interval : 0u, id};
            memcpy(r + sizeof h + sizeof e * i, &e, sizeof e);
        } else {
            memcpy(r + sizeof h + 4 * i, &id, 4);
        }
    }
    std::vector<rsrc_inst_t *> insts;
    if (v[0]->level == 'd')
        for (size_t i = 0; i < (n > 1 ? 1 : v.size()); ++i)
            insts.push_back(v[i]->inst);
    targets(b, v[0]->level == 'D', insts, !start);
    for (var_inst_t *vi : v)
        vi->flags |= start ? VI_START_SENT : VI_STOP_SENT;
    queue(b, start ? "start monitoring" : "stop monitoring", static_cast<uint32_t>(v.size()));
}

// The common matching of the control answers: the block, its target, the instance.
struct Ctl {
    rsm_ctb *b = nullptr;
    rsm_ctb_target *t = nullptr;
    rsm_rhcl_entry *e = nullptr;
    rsrc_class_ctrl_t *k = nullptr;
    rsrc_inst_t *ri = nullptr;
    int type = 0;
    uint16_t flags = 0;
    bool redirected = false;
};

int val_start_stop_rsp(const uint8_t *p, uint32_t length, Ctl *m)
{
    if (length < sizeof(rm_response_head))
        return kOutside;
    rm_response_head h;
    memcpy(&h, p, sizeof h);
    if (h.target.type != RM_TARGET_RCCP && h.target.type != RM_TARGET_RCP)
        return kBadType;
    m->type = h.target.type;
    m->flags = h.head.flags;
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, h.command_id));
    if (b == nullptr || !(b->trk_flags & TRK_AWAIT_RM) || rsp_sent_code(b, h.command) != h.head.code)
        return kGone;
    if (h.target.class_id != b->trk_class_id || rsm_class(b->trk_class_id) == nullptr)
        return kBadClass;
    if (h.command >= b->trk_target_count)
        return kBadTarget;
    m->b = b;
    m->k = rsm_class(b->trk_class_id);
    m->t = &b->trk_targets[h.command];
    if (m->t->pending == 0)
        return kBadTarget;
    if (m->type == RM_TARGET_RCP) {
        auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
        if (l == nullptr || h.target.handle_index >= l->count)
            return kNoSlot;
        m->e = &l->entries[h.target.handle_index];
        const std::vector<rsm_rhcb_e *> &rcp = cls_state(m->k->class_id).rcp;
        const rsm_rhcb_e *slot = h.target.rcp_token < rcp.size() ? rcp[h.target.rcp_token] : nullptr;
        if (slot == nullptr)
            return kNoSlot;
        if (slot->h.rh_rcp[0] != h.target.class_id || slot->h.rh_rcp[1] != h.target.rcp_token || &slot->h != m->e->rhcb)
            return kSlotMismatch;
        if (m->e->first_unanswered > h.command)
            return kSlotMismatch; // this resource's answer is already in
        m->ri = static_cast<rsrc_inst_t *>(m->e->rhcb->rh_inst);
    } else {
        if ((b->trk_flags & TRK_CLASS_TARGET) == 0)
            return kBadType;
        m->ri = static_cast<rsrc_inst_t *>(m->k->instance);
    }
    if (m->ri == nullptr)
        return kSlotMismatch;
    if (h.head.flags & RM_RSP_REDIRECT) {
        if (m->k->props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED)
            return kRedirectSubdivided;
        const uint64_t node = rm_get_u64(h.node);
        if (node == node_ID)
            return kRedirectBad;
        // The identifier's low word first, as the node table keys it (globalized classes
        // are served in the peer domain).
        const uint32_t number = get_node_num_from_ID(&cluster_domain_info[0], static_cast<uint32_t>(node),
                                                     static_cast<uint32_t>(node >> 32));
        if (number > 65534)
            return kRedirectBad;
        m->ri->node = static_cast<uint16_t>(number);
        m->ri->wait.flags |= RI_REDIRECTED;
        m->redirected = true;
    }
    return 0;
}

// The record of the command as it was sent (a multi-command's: the answered group's).
const uint8_t *sent_record(const rsm_ctb *b, const rsm_rhcl_entry *e)
{
    if (b->trk_kind == TRK_KIND_CLASS_MULTI) {
        const auto *l = static_cast<const rsm_rhcl *>(b->trk_local_rhcl);
        return mcmd_record(b, e != nullptr && l != nullptr ? static_cast<uint32_t>(e - l->entries) : RSM_NONE);
    }
    const rsm_xcb *x = b->trk_xcb;
    return x != nullptr && x->used > 1 ? static_cast<const uint8_t *>(x->pieces[1].addr) : nullptr;
}

void complete(const Ctl &m)
{
    if (m.flags & RM_RSP_LAST)
        dizu_compl_rccp_rcp_rsp(m.type, m.b, m.t, m.e);
}

// The variable of an answer's attribute id, when the command had it on its way.
var_inst_t *answered_var(const Ctl &m, uint32_t id, uint16_t sent)
{
    if (id >= m.ri->n_vars)
        return nullptr;
    var_inst_t *vi = m.ri->vars[id];
    return vi != nullptr && (vi->flags & sent) ? vi : nullptr;
}

cached_pattr_t *answered_pattr(const Ctl &m, uint32_t id, uint16_t sent)
{
    cached_pattr_t *cp = id < m.ri->n_cached ? m.ri->cached[id] : nullptr;
    return cp != nullptr && (cp->flags & sent) ? cp : nullptr;
}

bool accepted(uint32_t error, int type, bool with_unsupported)
{
    return error == 0 || (with_unsupported && (error == RSM_ERR_UNSUPPORTED || error == RSM_ERR_ELSEWHERE)) ||
           (error == RSM_ERR_NOT_DEFINED && type == RM_TARGET_RCP);
}

void settle_and_chain(var_inst_t *vi, var_inst_t **eval)
{
    inst_settled(vi);
    if (vi->preds != nullptr) {
        vi->eval_next = *eval;
        *eval = vi;
    }
}

// One entry of a control answer: the attribute id (value.id), its error code, and for a
// start its cell and value.
struct Entry {
    uint32_t cell;
    uint32_t error;
    rm_attr_value value;
};

// The entries of a start (0x4020) or enable (0x401E) answer and its value area; for a
// redirect, the ids of the command as it was sent, each with the error 0x20002.
int value_entries(const Ctl &m, const uint8_t *p, uint32_t length, bool start, std::vector<Entry> *out,
                  uint32_t *area, uint32_t *area_len)
{
    *area = RM_NONE;
    *area_len = 0;
    if (m.redirected) {
        const uint8_t *rec = sent_record(m.b, m.e);
        const uint32_t n = rec != nullptr ? u32(rec, start ? 12 : 8) : 0;
        for (uint32_t i = 0; i < n; ++i)
            out->push_back({RM_NONE, RSM_ERR_ELSEWHERE, {u32(rec, start ? 20 + 8 * i : 12 + 4 * i), 0, {}}});
        return 0;
    }
    if (length < sizeof(rm_rsp_values))
        return kOutside;
    const uint32_t n = u32(p, 48);
    const uint32_t size = start ? sizeof(rm_rsp_monitor_entry) : sizeof(rm_rsp_attr_entry);
    if (!fits(length, 56, n, size) || !value_area(p, length, 40, area, area_len))
        return kOutside;
    if (n == 0)
        return kNoEntries;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t *at = p + 56 + size * i;
        Entry e = {start ? u32(at, 0) : RM_NONE, 0, {}};
        memcpy(&e.value, at + (start ? 8 : 0), sizeof e.value);
        if (!error_at(p, length, u32(at, start ? 24 : 16), &e.error))
            return kOutside;
        out->push_back(e);
    }
    return 0;
}

// The entries {id, error} of a stop (0x4021) or disable (0x401F) answer; each error must be
// none, or the resource's undefinition on a resource target.
int word_entries(const Ctl &m, const uint8_t *p, uint32_t length, std::vector<Entry> *out)
{
    if (length < 48)
        return kOutside;
    const uint32_t n = u32(p, 40);
    if (!fits(length, 48, n, sizeof(rm_rsp_word_entry)))
        return kOutside;
    if (n == 0 && !m.redirected)
        return kNoEntries;
    for (uint32_t i = 0; i < n; ++i) {
        rm_rsp_word_entry w;
        memcpy(&w, p + 48 + sizeof w * i, sizeof w);
        Entry e = {RM_NONE, 0, {w.word, 0, {}}};
        if (!error_at(p, length, w.error, &e.error))
            return kOutside;
        if (!accepted(e.error, m.type, false))
            return kEntryError;
        out->push_back(e);
    }
    return 0;
}

// A control answer matched (the daemon's own block gone is the manager's fault) and its
// entries: with values for a start or enable (kind 's', 'e'), words for a stop or disable.
int matched(const uint8_t *p, uint32_t length, char kind, Ctl *m, std::vector<Entry> *entries, uint32_t *area,
            uint32_t *area_len)
{
    if (const int r = val_start_stop_rsp(p, length, m); r != 0)
        return r == kGone ? kOwnCommandGone : r;
    if (kind == 's' || kind == 'e')
        return value_entries(*m, p, length, kind == 's', entries, area, area_len);
    return word_entries(*m, p, length, entries);
}

} // namespace

void cmdu_start_monitor(uint32_t n, rsrc_class_ctrl_t *k, var_inst_t *chain, uint32_t count)
{
    start_stop(true, n, k, chain, count);
}

void cmdu_stop_monitor(uint32_t n, rsrc_class_ctrl_t *k, var_inst_t *chain, uint32_t count)
{
    start_stop(false, n, k, chain, count);
}

void cmdu_enable_disable_pattr_notify(bool enable, rsrc_inst_t *ri, const rsm_id_list &ids)
{
    rsm_ctb *mcmd = nullptr;
    cmdu_pattr_notify_group(enable, &mcmd, 1, ri, ids);
}

void cmdu_pattr_notify_group(bool enable, rsm_ctb **mcmd, uint32_t left, rsrc_inst_t *ri, const rsm_id_list &ids)
{
    if (ids.empty())
        return;
    rsm_ctb *b = *mcmd;
    if (b == nullptr || b->trk_xcb->used == b->trk_xcb->allocated) {
        b = *mcmd = cmdu_make_common_mcmd(ri->klass->class_id);
        if (ri->level == 'D')
            b->trk_flags |= TRK_CLASS_TARGET;
    }
    const uint32_t room = b->trk_xcb != nullptr ? b->trk_xcb->allocated
                          : ri->level == 'D'     ? 1u
                                                 : std::min(std::max(left, 1u), RSM_MCMD_GROUPS);
    cmdu_enable_disable_pattr_notify(enable, room, b, ri, ids);
}

void cmdu_enable_disable_pattr_notify(bool enable, uint32_t room, rsm_ctb *b, rsrc_inst_t *ri, const rsm_id_list &ids)
{
    if (ids.empty())
        return;
    const uint32_t n = static_cast<uint32_t>(ids.size());
    const uint32_t size = (12 + 4 * n + 7) & ~7u;
    const bool class_level = b->trk_flags & TRK_CLASS_TARGET;
    if (!class_level) {
        auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
        if (l == nullptr) {
            l = alloc_rhcl(room);
            l->owner = b;
            b->trk_local_rhcl = l;
        }
        if (l->count >= room)
            LOG_ASSERT(room, b->trk_index, "multi-command beyond its resources");
        rsm_rhcb *rh = ri->owner;
        const uint16_t flags = !enable && (rh->rh_flags & RH_UNDEFINED) ? RHE_IGNORE_INVALID : 0;
        l->entries[l->count++] = {rh, 0, flags, RSM_NO_NODE, 0};
        rh->rh_refs += 1;
    }
    // One self-contained group: its header, the locale, a target list of one (a class's
    // filled here, a resource's when the block is completed), the command.
    const uint32_t L = b->trk_locale_len;
    const uint32_t targets_at = 64 + ((L + 7) & ~7u), command_at = targets_at + 16,
                   total = (command_at + size + 7) & ~7u; // the command and the next packet on 8 bytes
    auto *g = static_cast<uint8_t *>(mcp_get_next_mcmd_buf(b, total, class_level ? 1 : room));
    memset(g, 0, total);
    const uint32_t words[][2] = {{0, total | 0x2000000u}, {4, b->trk_index}, {16, 1},       {20, 1},
                                 {28, L},                   {32, RM_NONE},      {40, 64},     {48, targets_at},
                                 {56, command_at}};
    for (const auto &w : words)
        memcpy(g + w[0], &w[1], 4);
    memcpy(g + 64, b->trk_locale, L);
    if (class_level) {
        const rm_target t = {RM_TARGET_RCCP, 0, b->trk_class_id, 0, 0};
        memcpy(g + targets_at, &t, sizeof t);
    }
    const rm_cmd_counted h = {{size, enable ? RM_CMD_ENABLE_PATTRS : RM_CMD_DISABLE_PATTRS, 0}, n};
    memcpy(g + command_at, &h, sizeof h);
    memcpy(g + command_at + sizeof h, ids.data(), 4 * n);
    for (uint32_t id : ids)
        if (id < ri->n_cached && ri->cached[id] != nullptr)
            ri->cached[id]->flags |= enable ? CP_ENABLE_SENT : CP_DISABLE_SENT;
    if (enable)
        ri->klass->caching_in_progress += n;
    b->trk_pending += 1;
    b->trk_targets[0].pending += 1;
    rsm_trace_text(TRC_INSTS, "insts", "%s of %u in group %u of multi-command %u\n",
                   enable ? "enable notification" : "disable notification", n, b->trk_xcb->used, b->trk_index);
}

int mon_request(var_inst_t *vi, char requester)
{
    const int r = inst_request_monitor_var(vi, requester);
    if (r == INST_SEND) {
        vi->eval_next = nullptr;
        cmdu_start_monitor(1, vi->inst->klass, vi, 1);
    }
    return r;
}

int mon_release(var_inst_t *vi, char requester)
{
    const int r = inst_request_stop_monitor_var(vi, requester);
    if (r == INST_SEND) {
        vi->eval_next = nullptr;
        cmdu_stop_monitor(1, vi->inst->klass, vi, 1);
    }
    return r;
}

int dizrsp_start_monitor(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Ctl m;
    std::vector<Entry> entries;
    uint32_t area, area_len;
    if (const int r = matched(p, length, 's', &m, &entries, &area, &area_len); r != 0)
        return r;
    var_inst_t *eval = nullptr;
    std::vector<var_inst_t *> stop;
    for (const Entry &e : entries) {
        if (!accepted(e.error, m.type, true))
            return kEntryError;
        var_inst_t *vi = answered_var(m, e.value.id, VI_START_SENT);
        if (vi == nullptr)
            return kOutside;
        const int c = inst_complete_monitor_var(vi, e.cell, e.error);
        if (c == -1)
            return kBadCell;
        if (c == 1) {
            stop.push_back(vi);
            continue;
        }
        const bool elsewhere = m.ri->wait.flags & RI_REDIRECTED;
        if (e.error == 0 && !elsewhere) {
            // Counter and Quantity values come from the segment.
            if (vi->def->var_type == DIZ_QUANTUM) {
                inst_free_value(vi->def, &vi->cur);
                settle_and_chain(vi, &eval);
            } else if (vi->def->var_type == DIZ_STATE) {
                if (const int r = do_dattr_obsv(&e.value, m.ri, p, length, area, area_len, &eval); r != 0)
                    return r;
            }
        } else if (e.error == RSM_ERR_NOT_DEFINED) {
            inst_settled(vi); // undefined: settled, nothing to evaluate
        } else {
            settle_and_chain(vi, &eval);
        }
    }
    // Stops asked for while the starts were on their way.
    for (var_inst_t *vi : stop) {
        vi->eval_next = nullptr;
        cmdu_stop_monitor(1, m.k, vi, 1);
    }
    // A resource served on another node: its registrations follow it there.
    if (eval != nullptr && (m.ri->wait.flags & RI_REDIRECTED) && engine_events.reg_redirect != nullptr)
        engine_events.reg_redirect(eval);
    else
        inst_evaluate(eval);
    complete(m);
    return 0;
}

int dizrsp_stop_monitor(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Ctl m;
    std::vector<Entry> entries;
    uint32_t area, area_len;
    if (const int r = matched(p, length, 'w', &m, &entries, &area, &area_len); r != 0)
        return r;
    std::vector<var_inst_t *> restart;
    for (const Entry &e : entries) {
        var_inst_t *vi = answered_var(m, e.value.id, VI_STOP_SENT);
        if (vi == nullptr)
            return kOutside;
        if (inst_complete_stop_monitor_var(vi, e.error) == 1)
            restart.push_back(vi);
    }
    // Starts asked for while the stops were on their way.
    for (var_inst_t *vi : restart) {
        vi->eval_next = nullptr;
        cmdu_start_monitor(1, m.k, vi, 1);
    }
    complete(m);
    return 0;
}

int dizrsp_enable_pattr_not(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Ctl m;
    std::vector<Entry> entries;
    uint32_t area, area_len;
    if (const int r = matched(p, length, 'e', &m, &entries, &area, &area_len); r != 0)
        return r;
    rsm_id_list disable;
    for (const Entry &e : entries) {
        if (!accepted(e.error, m.type, true))
            return kEntryError;
        cached_pattr_t *cp = answered_pattr(m, e.value.id, CP_ENABLE_SENT);
        if (cp == nullptr)
            return kOutside;
        const int c = inst_complete_pattr_caching(m.ri, cp, e.error);
        if (c == 1)
            disable.push_back(e.value.id);
        else if (e.error == 0)
            if (const int r = do_pattr_update(cp, &e.value, p, length, area, area_len); r != 0)
                return r;
    }
    cmdu_enable_disable_pattr_notify(false, m.ri, disable);
    // What waited for the class's caching (a registration's persistent attributes) goes on.
    if (m.k->caching_in_progress == 0)
        sched_wakeup(reinterpret_cast<uintptr_t>(m.k), RSM_ANY_QUALIFIER, 0);
    complete(m);
    return 0;
}

int dizrsp_disable_pattr_not(rsrc_mgr_ctrl_t *, const uint8_t *p, uint32_t length)
{
    Ctl m;
    std::vector<Entry> entries;
    uint32_t area, area_len;
    if (const int r = matched(p, length, 'w', &m, &entries, &area, &area_len); r != 0)
        return r;
    rsm_id_list enable;
    for (const Entry &e : entries) {
        cached_pattr_t *cp = answered_pattr(m, e.value.id, CP_DISABLE_SENT);
        if (cp == nullptr)
            return kOutside;
        if (inst_complete_stop_pattr_caching(m.ri, cp, e.error) == 1)
            enable.push_back(e.value.id);
    }
    cmdu_enable_disable_pattr_notify(true, m.ri, enable);
    complete(m);
    return 0;
}
