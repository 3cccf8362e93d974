// Registration processing: the daemon's own share of the register, unregister,
// persistent-unregister and query-event blocks. A registration's block lives as long as
// the registration (TRK_REGISTERED holds it): it is answered at once, then routed again
// for each batch of resources, whose persistent attributes are cached first, whose
// variable instances become the registration's and whose monitoring starts.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resmond_client.h"
#include "resmond_engine.h"
#include "resmond_evgen.h"
#include "resmond_globals.h"
#include "resmond_index.h"
#include "resmond_intake.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_pools.h"
#include "resmond_reg.h"
#include "resmond_sami.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/evreg/resmond_regcmd");

namespace {

constexpr uint32_t kNoRegistration = 0x30027;
constexpr int kMsgNoRegistration = 88; // 2610-345
constexpr uint32_t kNotHere = 0x40014;        // 2610-426
constexpr int kMsgNotHere = 156;
constexpr uint32_t kRegFixed = 56, kQeventFixed = 64;

void put32(uint8_t *p, uint32_t at, uint32_t v) { memcpy(p + at, &v, 4); }

bool is_peer(const rsm_ctb *b)
{
    const auto *c = static_cast<const rsm_lccb *>(b->trk_owner);
    return c != nullptr && c->rsp.fd < 0;
}

void trace(const rsm_ctb *b, const char *what)
{
    if (rsm_trc(TRC_REG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "reg: block %u kind %u: %s\n", b->trk_index, b->trk_kind, what);
}

// The answer of the block's one command: the fixed part cleared, the registration
// identifier at 16, `result` at 56 of a query-event answer; `last` sets the last flag.
void answer(rsm_ctb *b, uint32_t fixed, uint32_t reg_id, uint32_t error, const rsm_ced *ced, uint32_t result,
            bool last)
{
    if (b->trk_owner == nullptr)
        return;
    const rsm_ctb_target &t = b->trk_targets[0];
    const rsm_cmd_row &row = cmd_vgf_funcs[t.cmd_index % RSM_CMD_COUNT];
    auto *r = static_cast<uint8_t *>(mcprsp_d_common(b, row.code, t.client_cmd_id, 1, fixed, error, nullptr, ced,
                                                     last ? 1 : 0, 0));
    memset(r + 56, 0, fixed - 56);
    put32(r, 12, last ? RSM_RSP_LAST : 0);
    put32(r, 16, reg_id);
    if (fixed >= 64)
        put32(r, 56, result);
}

void answer_no_registration(rsm_ctb *b, uint32_t fixed, uint32_t reg_id, bool last)
{
    rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, kMsgNoRegistration, "");
    answer(b, fixed, reg_id, kNoRegistration, ced, 0, last);
    free(ced);
}

rsm_ctb *find_block(uint32_t index)
{
    return static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, index));
}

// Takes a block off its owner's list; it has no owner any more.
void detach(rsm_ctb *b)
{
    if (b->trk_prev != nullptr) {
        *b->trk_prev = b->trk_next;
        if (b->trk_next != nullptr)
            b->trk_next->trk_prev = b->trk_prev;
    }
    b->trk_next = nullptr;
    b->trk_prev = nullptr;
    b->trk_owner = nullptr;
}

// Caching of the registration's persistent attributes for one instance at a time (the
// state machine names the attributes to send for the chain's first instance only), each
// instance's enables one group of the pass's multi-command *mcmd (`left` instances to come).
uint32_t cache(rsrc_inst_t *ri, const rsm_reg_record *cmd, rsm_ctb **mcmd, uint32_t left)
{
    rsrc_inst_t *next = ri->chain;
    ri->chain = nullptr;
    rsm_id_list enable;
    const uint32_t pending = inst_request_pattr_caching(ri, cmd->attr_count, cmd->attr_ids, &enable);
    cmdu_pattr_notify_group(true, mcmd, left, ri, enable);
    ri->chain = next;
    return pending;
}
void uncache(rsrc_inst_t *chain, const rsm_reg_record *cmd)
{
    uint32_t left = 0;
    for (const rsrc_inst_t *ri = chain; ri != nullptr; ri = ri->chain)
        ++left;
    rsm_ctb *mcmd = nullptr;
    for (rsrc_inst_t *ri = chain, *next; ri != nullptr; ri = next, --left) {
        next = ri->chain;
        ri->chain = nullptr;
        rsm_id_list disable;
        inst_request_stop_pattr_caching(ri, cmd->attr_count, cmd->attr_ids, &disable);
        cmdu_pattr_notify_group(false, &mcmd, left, ri, disable);
    }
}

// What undoing predicates left: monitoring and caching stopped.
void finish_undo(const rsm_ctb *registration, rsm_reg_undo &undo)
{
    rsrc_class_ctrl_t *k = rsm_class(registration->trk_class_id);
    if (undo.stop_vars != nullptr && k != nullptr)
        cmdu_stop_monitor(1, k, undo.stop_vars, undo.stop_var_count);
    if (undo.stop_insts != nullptr)
        uncache(undo.stop_insts, reg_record(registration));
}

void pending_pac(uintptr_t key, uint32_t index, uintptr_t value);

const char *selection_of(const rsm_ctb *b, uint32_t *length)
{
    const rsm_xcb *x = b->trk_xcb;
    const char *s = x != nullptr && x->used > 1 && x->pieces[1].addr != nullptr
                        ? static_cast<const char *>(x->pieces[1].addr)
                        : "";
    *length = static_cast<uint32_t>(strlen(s)) + 1;
    return s;
}

// A block of the registration's locale and scope that the daemon makes for it, routed.
rsm_ctb *make_for(const rsm_ctb *registration, uint8_t kind, uint32_t size, void **record)
{
    rsm_ctb *b = alloc_ctb(1, registration->trk_locale, registration->trk_locale_len, nullptr, TRK_INTERNAL);
    if (b == nullptr)
        LOG_ASSERT(registration->trk_index, kind, "no tracking index for a registration's command");
    b->trk_version = static_cast<uint8_t>(supported_protocol_versions[0]);
    b->trk_class_id = registration->trk_class_id;
    b->trk_kind = kind;
    b->trk_flags |= registration->trk_flags & (TRK_SCOPE_LOCAL | TRK_SCOPE_SR | TRK_SCOPE_DM | TRK_SUBDIVIDED |
                                                TRK_GLOBALIZED);
    *record = mcp_get_next_mcmd_buf(b, size, 1);
    memset(*record, 0, size);
    return b;
}

} // namespace

// ---- Daemon-made commands of registrations.

void cmdu_make_runreg_cmd(rsm_ctb *registration)
{
    const auto *r = static_cast<const event_reg_cb_t *>(registration->trk_ereg);
    const bool one = r->nodes.flags & RSM_REG_ONE_NODE_1;
    if (!one && r->nodes.set[0].map == nullptr)
        return; // sent to no other node
    void *rec;
    rsm_ctb *b = make_for(registration, TRK_KIND_UNREGISTER, sizeof(rsm_unreg_record), &rec);
    auto *u = static_cast<rsm_unreg_record *>(rec);
    u->length = sizeof(rsm_unreg_record);
    u->code = 0x10000008;
    u->reg_id = registration->trk_index;
    if (one) {
        b->trk_target_node.node = r->nodes.set[0].node;
        b->trk_flags |= TRK_UNREG_ONE_NODE;
    } else {
        const rsm_node_map *m = r->nodes.set[0].map;
        const size_t size = sizeof(rsm_node_map) + 4 * m->words;
        auto *copy = static_cast<rsm_node_map *>(resmond_malloc(size));
        memcpy(copy, m, size);
        b->trk_target_node.list = reinterpret_cast<rsm_node_ranges *>(copy);
    }
    rtg_queue(b);
}

void cmdu_make_punreg_cmd(rsm_ctb *registration, rsm_erb *chain, uint32_t count, int reason)
{
    void *rec;
    rsm_ctb *b = make_for(registration, TRK_KIND_PEER_UNREG, sizeof(rsm_unreg_record), &rec);
    auto *u = static_cast<rsm_unreg_record *>(rec);
    u->length = sizeof(rsm_unreg_record);
    u->reg_id = registration->trk_index;
    u->reserved[0] = static_cast<uint32_t>(reason);
    u->reserved[1] = registration->trk_seq;
    const int domain = (b->trk_flags & TRK_SCOPE_SR) ? 0 : (b->trk_flags & TRK_SCOPE_DM) ? 1 : -1;
    const uint32_t me = domain == 0 ? node_number_SR : domain == 1 ? node_number_DD : RSM_NO_NODE;
    rsm_rhcl *local = nullptr, *remote = nullptr;
    uint32_t n = 0;
    for (rsm_erb *e = chain, *next; e != nullptr; e = next, ++n) {
        next = e->next;
        const zt_resource_handle_t &h = e->rhcb->rh_handle;
        uint32_t node = RSM_NO_NODE;
        if (b->trk_flags & TRK_GLOBALIZED) {
            const auto *ri = static_cast<const rsrc_inst_t *>(e->rhcb->rh_inst);
            if (ri != nullptr && (ri->wait.flags & RI_REDIRECTED))
                node = ri->node;
        } else if (domain >= 0 && (h.header & 0x4000)) {
            node = get_node_num_from_ID(&cluster_domain_info[domain], h.id.id2, h.id.id1);
        }
        const bool away = node < RSM_NO_NODE && node != me;
        rsm_rhcl *&l = away ? remote : local;
        if (l == nullptr) {
            l = alloc_rhcl(count);
            l->owner = b;
        }
        // The event resource block's reference moves into the entry.
        l->entries[l->count++] = {e->rhcb, 0, 0, static_cast<uint16_t>(away ? node : RSM_NO_NODE), 0};
        free_element(RSM_POOL_ERB, e);
    }
    if (n != count)
        LOG_ASSERT(n, count, "persistent unregistration of another count");
    b->trk_local_rhcl = local;
    b->trk_remote_rhcl = remote;
    rtg_queue(b);
}

void cmdu_redirect_reg_cmd(rsm_ctb *registration, uint32_t node, rsm_rhcb *rhcb)
{
    const rsrc_class_ctrl_t *k = rsm_class(registration->trk_class_id);
    const zt_resource_handle_t *h = rhcb != nullptr ? &rhcb->rh_handle : k != nullptr ? &k->handle : nullptr;
    if (is_peer(registration) && (registration->trk_flags & TRK_GLOBALIZED)) {
        reg_err_event(registration, h, 0, 0, nullptr, nullptr, 0, nullptr, node);
        return;
    }
    // The registration goes where the resource is served, when it may leave this node.
    if (cmdu_can_redirect(registration) && node < RSM_NO_NODE) {
        cmdu_redirect_command(registration, node, rhcb, 0, 1);
        return;
    }
    rsm_ced *ced = cmdu_not_here_ced(registration);
    reg_err_event(registration, h, kNotHere, kMsgNotHere, reinterpret_cast<const char *>(ced), nullptr, 0, nullptr, 0);
    free(ced);
}

void cmdu_send_rh_to_unlink_from_erl(rsm_ctb *registration, rsm_rhcb *rhcb, int reason)
{
    // Only a peer's registrations are told, and no peer transport carries it yet.
    if (is_peer(registration) && rsm_trc(TRC_PCI))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "standin: unlink of handle 0x%08x from block %u (reason %d) dropped\n",
                           rhcb->rh_handle.header, registration->trk_index, reason);
}

void cmdu_undefine_not(const zt_resource_handle_t *handles, uint32_t count)
{
    const uint32_t class_id = handles[0].header & 0x1FFF;
    if (rsm_class(class_id) == nullptr)
        LOG_ASSERT(class_id, count, "undefine notice of an unknown class");
    for (uint32_t i = 0; idxctrl_cmd_trkng_blk != nullptr && i <= idxctrl_cmd_trkng_blk->highest; ++i) {
        auto *b = static_cast<rsm_ctb *>(idxctrl_cmd_trkng_blk->slots[i]);
        if (b == nullptr || b->trk_kind != TRK_KIND_REGISTER || !(b->trk_flags & TRK_REGISTERED) ||
            b->trk_class_id != class_id || b->trk_ereg == nullptr || reg_record(b)->code != 0x40000004 ||
            static_cast<const event_reg_cb_t *>(b->trk_ereg)->preds == nullptr)
            continue;
        if (is_peer(b)) {
            for (uint32_t j = 0; j < count; ++j)
                cmdu_send_rh_to_unlink_from_erl(b, cmdu_rhcb_of(handles[j]), 0);
        } else {
            reg_remove_from_event_rsrc_list(b, handles, count, 0);
        }
    }
}

// ---- Registration.

namespace {

// The target flag of a registration whose answer waits for its match set.
constexpr uint16_t kAnswerHeld = 0x8;

// Whether the registration's match set starts on this node alone: a local client's
// registration in the local scope, for a class no other node serves it for.
bool match_set_here_alone(const rsm_ctb *b, bool local)
{
    const bool local_scope = (b->trk_flags & TRK_SCOPE_LOCAL) || !(b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM));
    if (!local || !local_scope || (b->trk_flags & TRK_ONE_NODE))
        return false;
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const auto *ri = k != nullptr ? static_cast<const rsrc_inst_t *>(k->instance) : nullptr;
    return !((b->trk_flags & TRK_GLOBALIZED) && ri != nullptr && (ri->wait.flags & RI_REDIRECTED));
}

} // namespace

void reg_answer_held(rsm_ctb *b)
{
    rsm_ctb_target &t = b->trk_targets[0];
    if (b->trk_kind != TRK_KIND_REGISTER || !(t.flags & kAnswerHeld))
        return;
    t.flags &= static_cast<uint16_t>(~kAnswerHeld);
    trace(b, "answered: its match set started");
    answer(b, kRegFixed, reg_record(b)->reg_id, 0, nullptr, 0, true);
}

void cmd_pre_register(rsm_ctb *b)
{
    b->trk_flags &= ~TRK_FETCH_FIRST;
    b->trk_refs -= 1; // the routing element, taken back below when it is routed again
    rsm_reg_record *cmd = reg_record(b);
    cmd->trk_index = b->trk_index;
    // A peer's record keeps its origin's sequence number: the events' trailers name it.
    if (!is_peer(b))
        cmd->trk_seq = b->trk_seq;
    auto *c = static_cast<rsm_lccb *>(b->trk_owner);
    if (c == nullptr) {
        // The client went before its registration was filed.
        trace(b, "registration without its client dropped");
        free_ctb_check(b);
        return;
    }
    const bool class_level = b->trk_flags & TRK_CLASS_TARGET;
    const bool local = c->rsp.fd >= 0;
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const bool no_dm_map = local && (b->trk_flags & TRK_SCOPE_DM) && k != nullptr && k->node_maps[1] == nullptr;
    if (!local && !class_level && reg_check_for_prior_reg(b, cmd) == 0) {
        // A peer's further handles joined its earlier registration of the identifier.
        answer(b, kRegFixed, cmd->reg_id, 0, nullptr, 0, true);
        free_ctb_check(b);
        return;
    }
    if (reg_register(b, cmd) != 0) {
        if (!local) {
            // A peer's registration that cannot be filed here (an identifier it filed
            // already, expressions that do not compile on this node's class): dropped.
            trace(b, "a peer's registration refused");
            free_ctb_check(b);
            return;
        }
        // An identifier the intake let through that another register of the same
        // client filed meanwhile: malformed, as the intake would have found it.
        trace(b, "identifier refused: connection closed");
        close_client_conn(c);
        free_ctb_check(b);
        return;
    }
    b->trk_flags |= TRK_REGISTERED;
    // Its watch is set going first, then it is answered (events follow later).
    if (no_dm_map) {
        trace(b, "class without a management domain node map: watches nothing");
    } else if (cmd->code == 0x48000003 && b->trk_local_rhcl == nullptr && b->trk_remote_rhcl == nullptr) {
        const bool targets = (b->trk_flags & TRK_ONE_NODE) || b->trk_target_node.list == nullptr ||
                             b->trk_target_node.list->count > 0;
        if (targets) {
            uint32_t n;
            const char *sel = selection_of(b, &n);
            cmdu_make_sami_cmd(b, cmd->options & 0x8, 0, 0, sel, n);
            b->trk_flags |= TRK_SAMI;
            if (match_set_here_alone(b, local)) {
                b->trk_targets[0].flags |= kAnswerHeld;
                trace(b, "answered once its match set has started");
                return;
            }
        }
    } else {
        if (local && cmd->code == 0x40000004) {
            auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
            if (l == nullptr || l->count != l->next_to_process + 1)
                l = static_cast<rsm_rhcl *>(b->trk_remote_rhcl);
            if (l == nullptr || l->count != l->next_to_process + 1)
                LOG_ASSERT(b->trk_index, 0, "handle registration without one handle");
            const zt_resource_handle_t h = l->entries[l->next_to_process].rhcb->rh_handle;
            reg_add_refresh_event_rsrc_list(b, &h, 1, ERL_PLAIN, 0, 0);
        } else if (!local && class_level) {
            b->trk_flags |= TRK_LOCAL_NOW;
        }
        rtg_queue(b);
    }
    answer(b, kRegFixed, cmd->reg_id, 0, nullptr, 0, true);
}

void cmd_register_local(rsm_ctb *b)
{
    b->trk_refs -= 1;
    if (!(b->trk_flags & TRK_REGISTERED)) {
        free_ctb_check(b);
        return;
    }
    const rsm_reg_record *cmd = reg_record(b);
    const bool class_level = b->trk_flags & TRK_CLASS_TARGET;
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    if (!class_level && l == nullptr)
        return; // its resources went to other nodes, or were taken by an earlier pass
    rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    bool local_part = true;
    uint32_t pending = 0;
    rsm_ctb *mcmd = nullptr; // the pass's enables, one group per instance
    if (cmd->attr_count > 0) {
        if (class_level) {
            rsrc_inst_t *ri = inst_get_rsrc_inst(b->trk_class_id, 'D', nullptr);
            if (ri->wait.flags & RI_REDIRECTED) {
                cmdu_redirect_reg_cmd(b, ri->node, nullptr);
                local_part = false;
            } else {
                pending += cache(ri, cmd, &mcmd, 1);
            }
        } else {
            local_part = false;
            for (uint32_t i = l->next_to_process; i < l->count; ++i) {
                rsm_rhcl_entry &e = l->entries[i];
                rsrc_inst_t *ri = inst_get_rsrc_inst(b->trk_class_id, 'd', e.rhcb);
                if (ri->wait.flags & RI_REDIRECTED) {
                    cmdu_redirect_reg_cmd(b, ri->node, e.rhcb);
                    e.flags |= RHE_DONE;
                    continue;
                }
                pending += cache(ri, cmd, &mcmd, l->count - i);
                local_part = true;
            }
        }
    }
    if (!class_level)
        l->next_to_process = l->count;
    if (b->trk_flags & TRK_PAC_WAIT)
        return; // the wake-up completes this batch with the earlier one
    if (pending == 0) {
        if (local_part) {
            cmd_register_local_cmplt(b);
        } else if (class_level) {
            b->trk_flags |= TRK_LOCAL_DONE;
        } else {
            free_rhcl(l);
            b->trk_local_rhcl = nullptr;
        }
        return;
    }
    trace(b, "waits for the caching of its persistent attributes");
    b->trk_flags |= TRK_PAC_WAIT;
    sched_wait(pending_pac, reinterpret_cast<uintptr_t>(k), b->trk_index);
    // Nothing on its way to answer (a disable still out holds the enable back): no wake-up
    // would come, so the registration goes on with what is cached.
    if (k->caching_in_progress == 0)
        sched_wakeup(reinterpret_cast<uintptr_t>(k), b->trk_index, 0);
}

void cmd_send_pending_pac(rsrc_class_ctrl_t *k, rsm_ctb *b)
{
    b->trk_flags &= ~TRK_PAC_WAIT;
    if (b->trk_flags & TRK_REGISTERED) {
        cmd_register_local_cmplt(b);
        return;
    }
    // Unregistered meanwhile: the caching it asked for is undone, nothing is assigned.
    const rsm_reg_record *cmd = reg_record(b);
    rsrc_inst_t *chain = nullptr;
    if (b->trk_flags & TRK_CLASS_TARGET) {
        chain = static_cast<rsrc_inst_t *>(k->instance);
        if (chain == nullptr)
            LOG_ASSERT(b->trk_index, k->class_id, "class registration's caching without the class's instance");
        chain->chain = nullptr;
    } else if (auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl)) {
        for (uint32_t i = l->next_to_process; i-- > l->first_incomplete;) {
            if (l->entries[i].flags & RHE_DONE)
                continue;
            auto *ri = static_cast<rsrc_inst_t *>(l->entries[i].rhcb->rh_inst);
            if (ri == nullptr)
                LOG_ASSERT(b->trk_index, i, "cached resource without its instance");
            ri->chain = chain;
            chain = ri;
        }
    }
    uncache(chain, cmd);
    trace(b, "unregistered while caching: caching stopped");
    free_ctb_check(b);
}

namespace {

void pending_pac(uintptr_t key, uint32_t index, uintptr_t)
{
    rsm_ctb *b = find_block(index);
    if (b == nullptr || !(b->trk_flags & TRK_PAC_WAIT))
        return;
    cmd_send_pending_pac(reinterpret_cast<rsrc_class_ctrl_t *>(key), b);
}

} // namespace

void cmd_register_local_cmplt(rsm_ctb *b)
{
    rsm_reg_record *cmd = reg_record(b);
    const uint8_t state = (b->trk_flags & TRK_IMMED_STATE) ? 3 : 0;
    b->trk_flags &= ~TRK_IMMED_STATE;
    rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const bool caches = cmd->attr_count > 0;
    var_inst_t *chain = nullptr;
    uint32_t count = 0;
    rsrc_inst_t *uncached = nullptr;
    auto gather = [&](rsrc_inst_t *ri) {
        if (caches && ri != nullptr) {
            ri->chain = uncached;
            uncached = ri;
        }
    };
    auto take = [&](var_inst_t *vi, uint8_t kind) {
        vi->assign_kind = kind;
        vi->eval_next = chain;
        chain = vi;
        ++count;
    };
    std::vector<zt_resource_handle_t> invalid;
    if (b->trk_flags & TRK_CLASS_TARGET) {
        auto *ri = static_cast<rsrc_inst_t *>(k->instance);
        if (ri == nullptr || !(ri->wait.flags & RI_REDIRECTED)) {
            take(inst_find_var_inst(b->trk_class_id, cmd->attr_id, 'D', nullptr), state);
        } else {
            cmdu_redirect_reg_cmd(b, ri->node, nullptr);
            gather(ri);
        }
        b->trk_flags |= TRK_LOCAL_DONE;
    } else if (auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl)) {
        const bool by_selection = cmd->code == 0x48000003;
        for (uint32_t i = l->first_incomplete; i < l->next_to_process; ++i) {
            rsm_rhcl_entry &e = l->entries[i];
            if (e.flags & RHE_DONE)
                continue;
            auto *ri = static_cast<rsrc_inst_t *>(e.rhcb->rh_inst);
            if (ri != nullptr && (ri->wait.flags & RI_REDIRECTED)) {
                cmdu_redirect_reg_cmd(b, ri->node, e.rhcb);
                e.flags |= RHE_DONE;
                gather(ri);
                continue;
            }
            const bool valid = !(e.rhcb->rh_flags & (RH_UNDEFINED | RH_NOT_EXIST));
            if (!valid && by_selection) {
                gather(ri);
                continue;
            }
            const uint8_t kind = (e.flags & 0x80) ? 2 : (e.flags & 0x40) ? 1 : state;
            take(inst_find_var_inst(b->trk_class_id, cmd->attr_id, 'd', e.rhcb), kind);
            if (!valid)
                invalid.push_back(e.rhcb->rh_handle); // its error event comes, then it leaves
        }
        l->first_incomplete = l->next_to_process;
    }
    uncache(uncached, cmd);
    uint32_t start_count = 0;
    var_inst_t *start = reg_assgn_insts(cmd, chain, count, &start_count);
    if (start != nullptr)
        cmdu_start_monitor(1, k, start, start_count);
    for (const zt_resource_handle_t &h : invalid) {
        if (is_peer(b))
            cmdu_send_rh_to_unlink_from_erl(b, cmdu_rhcb_of(h), 0);
        else
            reg_remove_from_event_rsrc_list(b, &h, 1, 0);
    }
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    if (l != nullptr && l->first_incomplete == l->count) {
        free_rhcl(l);
        b->trk_local_rhcl = nullptr;
    }
}

// ---- Unregistration.

void cmd_unreg(rsm_ctb *b)
{
    b->trk_refs -= 1;
    const auto *rec = static_cast<const rsm_unreg_record *>(b->trk_xcb->pieces[0].addr);
    auto *c = static_cast<rsm_lccb *>(b->trk_owner);
    rsm_reg_undo undo;
    rsm_ctb *reg = c != nullptr ? reg_unreg_event(c, rec->reg_id, &undo) : nullptr;
    if (reg != nullptr) {
        reg_answer_held(reg); // the client hears its registration before its end
        reg->trk_flags &= ~TRK_REGISTERED;
        finish_undo(reg, undo);
        cmdu_make_runreg_cmd(reg);
        if (reg->trk_flags & TRK_SAMI)
            cmdu_make_sami_cmd(reg, 0, 0, 0, nullptr, 0);
        reg->trk_flags &= ~TRK_SAMI;
        // Its answers and events from now on have nobody to go to.
        detach(reg);
        free_ctb_check(reg);
    }
    if (c != nullptr && c->rsp.fd >= 0) {
        if (reg != nullptr)
            answer(b, kRegFixed, rec->reg_id, 0, nullptr, 0, true);
        else
            answer_no_registration(b, kRegFixed, rec->reg_id, true);
    }
    free_ctb_check(b);
}

void cmd_punreg(rsm_ctb *b)
{
    b->trk_refs -= 1;
    rsm_reg_undo undo;
    if (rsm_ctb *reg = reg_punreg_event(b, &undo))
        finish_undo(reg, undo);
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
    if (b->trk_targets[0].pending > 0)
        b->trk_targets[0].pending -= 1;
    free_ctb_check(b);
}

// ---- Query event.

void cmd_pre_qevent(rsm_ctb *b)
{
    b->trk_flags &= ~TRK_FETCH_FIRST;
    b->trk_refs -= 1;
    auto *rec = static_cast<rsm_qevent_record *>(b->trk_xcb->pieces[0].addr);
    auto *c = static_cast<rsm_lccb *>(b->trk_owner);
    rsm_ctb *reg = c != nullptr ? reg_get_reg_ctb(c, rec->reg_id, 0) : nullptr;
    if (c == nullptr) {
        free_ctb_check(b);
        return;
    }
    if (reg == nullptr) {
        answer_no_registration(b, kQeventFixed, rec->reg_id, true);
        free_ctb_check(b);
        return;
    }
    reg_answer_held(reg);
    const rsm_reg_record *cmd = reg_record(reg);
    rec->trk_index = reg->trk_index;
    rec->reserved = reg->trk_seq;
    rec->kind = cmd->kind;
    rec->attr_id = cmd->attr_id;
    b->trk_class_id = reg->trk_class_id;
    b->trk_flags |= reg->trk_flags & (TRK_SUBDIVIDED | TRK_GLOBALIZED);
    reg_qevent_assign_rhs(b, reg);
    if (b->trk_pending > 0) {
        rtg_queue(b);
        return;
    }
    // No resource: one empty answer.
    answer(b, kQeventFixed, rec->reg_id, 0, nullptr, 0, true);
    free_ctb_check(b);
}

void cmd_qevent(rsm_ctb *b)
{
    b->trk_refs -= 1;
    const auto *rec = static_cast<const rsm_qevent_record *>(b->trk_xcb->pieces[0].addr);
    // A peer's query names its registration here by the identifier it is filed under (the
    // origin's tracking index, in the record's word 3); this node's, by its block.
    rsm_ctb *reg = nullptr;
    if (is_peer(b))
        reg = reg_get_reg_ctb(static_cast<rsm_lccb *>(b->trk_owner), rec->reg_id, 0);
    else if (rsm_ctb *r = find_block(rec->trk_index); r != nullptr && r->trk_seq == rec->reserved)
        reg = r;
    const bool gone = reg == nullptr || !(reg->trk_flags & TRK_REGISTERED);
    auto *l = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    rsm_ctb_target &t = b->trk_targets[0];
    const char level = rec->kind == 'D' ? 'D' : 'd';
    for (uint32_t i = l != nullptr ? l->next_to_process : 0; l != nullptr && i < l->count; ++i) {
        if (t.pending == 0 || b->trk_pending == 0)
            LOG_ASSERT(b->trk_index, l->count, "query event with more handles than answers");
        t.pending -= 1;
        b->trk_pending -= 1;
        const bool last = t.pending == 0;
        if (gone) {
            answer_no_registration(b, kQeventFixed, rec->reg_id, last);
            continue;
        }
        uint32_t result = 0;
        auto *ri = static_cast<rsrc_inst_t *>(l->entries[i].rhcb->rh_inst);
        if (ri != nullptr && ri->level == level && rec->attr_id < ri->n_vars && ri->vars[rec->attr_id] != nullptr) {
            var_inst_t *vi = ri->vars[rec->attr_id];
            vi->eval_next = nullptr;
            result = reg_eval(vi, reg->trk_index, 1);
        }
        answer(b, kQeventFixed, rec->reg_id, 0, nullptr, result, last);
    }
    if (l != nullptr)
        l->next_to_process = l->count;
    free_ctb_check(b);
}
