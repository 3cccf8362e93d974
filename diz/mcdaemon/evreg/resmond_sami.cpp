// Match sets: the record (SAMI) of each registration by selection that a manager of this
// node serves, the match-set commands of the engine (kinds 6 and 7) that make and drop
// them, the start and stop sent to the manager, and what the manager's answers and changes
// do to the registration: its resources added, refreshed or removed, an error event, or
// the answer forwarded to the peer whose registration it is.
//
// A record waits for the answer to its start; a start or stop for the same registration
// that comes meanwhile is parked in the record (one at most: a newer one releases the
// older) and routed again when the answer is in, so that the manager never sees a stop
// overtake the start it belongs to.
#include "resmond_sami.h"

#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resmond_client.h"
#include "resmond_counters.h"
#include "resmond_domain.h"
#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_index.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_svc.h"
#include "resmond_trace.h"
#include "rm_wire.h"

RSM_SOURCE("diz/mcdaemon/evreg/resmond_sami");

namespace {

// Errors and messages of a failed match set, as its registration's client hears them.
constexpr uint32_t kRmGone = 0x4000D, kRmError = 0x4000E, kDenied = 0x40010, kNotHere = 0x40014, kNodeLeft = 0x40011;
constexpr int kRmGoneMessage = 129, kRmErrorMessage = 130, kDeniedMessage = 135, kNotHereMessage = 156,
              kNodeLeftMessage = 160;
constexpr uint16_t kLocalOrigin = 0xFFFF;
constexpr uint32_t kUnlinkReason = 1; // the resource no longer matches
constexpr uint32_t kAddOptions = 3; // a new generation; refreshes drop what they did not see
constexpr uint32_t kEnumerateRow = 9; // its answers are read like an enumerate's
constexpr uint32_t kReportRemove = 1, kReportAdd = 2; // the manager's monitor options

struct ClassList {
    match_set_rec_t *head = nullptr;
    match_set_rec_t *tail = nullptr;
};
// The records of each class, by class identifier: the loaded database stays read-only.
std::vector<ClassList> class_lists;
rsm_sami_sinks sinks;

ClassList &list_of(uint16_t class_id)
{
    if (class_lists.size() <= class_id)
        class_lists.resize(class_id + 1u);
    return class_lists[class_id];
}

const rsm_sami_record *command_of(const rsm_ctb *b)
{
    const rsm_xcb *x = b->trk_xcb;
    if (x == nullptr || x->used < 1 || x->pieces[0].len < offsetof(rsm_sami_record, selection))
        LOG_ASSERT(b->trk_index, b->trk_kind, "match-set block without its record");
    return static_cast<const rsm_sami_record *>(x->pieces[0].addr);
}

// The node whose registration a block serves, and that node's domain record: a peer's
// blocks are owned by its pseudo-connection (descriptor -1), this node's by a client or
// by nobody (daemon-made).
uint16_t origin_of(const rsm_ctb *b, const domain_info_t **domain)
{
    const auto *c = static_cast<const rsm_lccb *>(b->trk_owner);
    if (c != nullptr && c->rsp.fd < 0 && c->domain != nullptr) {
        *domain = c->domain;
        return c->peer_node;
    }
    *domain = nullptr;
    return kLocalOrigin;
}

// A peer's block whose connection closed meanwhile: its registration is gone with it.
bool orphaned(const rsm_ctb *b) { return (b->trk_flags & TRK_PEER_GROUP) && b->trk_owner == nullptr; }

// A start's selection lies inside its record and ends there (a peer's block is outside input).
bool selection_ok(const rsm_ctb *b, const rsm_sami_record *cmd)
{
    const uint32_t room = b->trk_xcb->pieces[0].len - offsetof(rsm_sami_record, selection);
    return cmd->sel_len > 0 && cmd->sel_len <= room && cmd->selection[cmd->sel_len - 1] == 0;
}

bool answered(const match_set_rec_t *r) { return r->flags & (SAMI_STARTED | SAMI_FAILED); }

// The element's end: the list's hold and its one expected answer.
void finish(rsm_ctb *b)
{
    b->trk_refs -= 1;
    if (b->trk_targets[0].pending > 0)
        b->trk_targets[0].pending -= 1;
    if (b->trk_pending > 0)
        b->trk_pending -= 1;
    free_ctb_check(b);
}

// A start or stop waits for the record's answer; one parked before it is given up.
void park(match_set_rec_t *r, rsm_ctb *b)
{
    if (r->waiting != nullptr) {
        rsm_trace_text(TRC_SAMI, "sami", "match set %u: block %u parked in place of block %u\n", r->index, b->trk_index,
                       r->waiting->trk_index);
        finish(r->waiting);
    }
    r->waiting = b;
}

// A record about to go for the block: while its start waits, the block waits in it (true);
// else its match set stops, when it started, and the record goes (false).
bool parked_or_removed(match_set_rec_t *r, rsm_ctb *b)
{
    if (!answered(r)) {
        park(r, b);
        return true;
    }
    if (r->flags & SAMI_STARTED)
        cmdu_stop_monitor_match_set(r->klass, r);
    sami_remove_record(r);
    return false;
}

// A daemon-made class-target command of one record for the class's manager here.
rsm_ctb *class_cmd(rsrc_class_ctrl_t *k, const void *identity, uint32_t size, uint8_t **record)
{
    rsm_ctb *b = alloc_ctb(1, daemon_locale_info, daemon_locale_info_len, identity, TRK_INTERNAL);
    if (b == nullptr)
        LOG_ASSERT(k->class_id, 0, "no tracking index for a match-set command");
    b->trk_version = 17;
    b->trk_class_id = k->class_id;
    b->trk_kind = TRK_KIND_COMMAND;
    b->trk_flags |= TRK_CLASS_TARGET | TRK_LOCAL_NOW |
                    ((k->props & MC_RSRC_CLASS_MTYPE_SUBDIVIDED) ? TRK_SUBDIVIDED : TRK_GLOBALIZED);
    b->trk_pending = 1;
    b->trk_targets[0].pending = 1;
    *record = static_cast<uint8_t *>(mcp_get_next_cmd_buf(b, size, 1));
    memset(*record, 0, size);
    cmdu_recov_count(b);
    return b;
}

void send_class_cmd(rsm_ctb *b)
{
    if (mcp_make_cmd_grp_pkt_hdr(b) != 0)
        LOG_ASSERT(b->trk_class_id, b->trk_index, "match-set command beyond a packet");
    rtg_queue(b);
}

uint64_t id_of(const match_set_rec_t *r) { return uint64_t{r->seq} << 32 | r->index; }

const char *scope_node_name(const rsm_ctb *registration)
{
    const auto *c = static_cast<const rsm_lccb *>(registration->trk_owner);
    return c != nullptr && c->node_name != nullptr ? c->node_name : Unknown_Node_Name;
}

// An error event about the registration as a whole (the all-ones handle); a node's name
// is the message's insert.
void error_event(rsm_ctb *registration, uint32_t error, int message, const char *ffdc_id, const char *node_name,
                 uint32_t node)
{
    if (sinks.err_event == nullptr)
        return;
    rsm_ced *ced = node_name != nullptr ? mcp_make_ced(registration->trk_msg_locale, message, "s", node_name) : nullptr;
    sinks.err_event(registration, &invalid_resource_handle, error, message, reinterpret_cast<const char *>(ced),
                    ffdc_id, 0, node_name, node);
    free(ced);
}

// The registration a record of this node belongs to, while its local part is ready.
rsm_ctb *registration_of(uint32_t index, uint32_t seq)
{
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, index));
    return b != nullptr && b->trk_seq == seq && (b->trk_flags & TRK_REGISTERED) ? b : nullptr;
}

} // namespace

void sami_register_sinks(const rsm_sami_sinks &s) { sinks = s; }

match_set_rec_t *sami_class_records(uint16_t class_id)
{
    return class_id < class_lists.size() ? class_lists[class_id].head : nullptr;
}

match_set_rec_t *sami_record_of(uint32_t id_low, uint32_t id_high)
{
    auto *r = static_cast<match_set_rec_t *>(rsm_index_lookup(idxctrl_sami_records, id_low));
    return r != nullptr && r->eye == RSM_SAMI_EYE && r->seq == id_high ? r : nullptr;
}

match_set_rec_t *sami_make_record(rsm_ctb *b)
{
    const rsm_sami_record *cmd = command_of(b);
    const auto *identity = static_cast<const rsm_identity *>(b->trk_identity);
    if (identity == nullptr)
        LOG_ASSERT(b->trk_index, b->trk_class_id, "match set without the client's identity");
    rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    if (k == nullptr)
        LOG_ASSERT(b->trk_index, b->trk_class_id, "match set of a class not loaded");
    const uint32_t sel_at = static_cast<uint32_t>(sizeof(match_set_rec_t));
    const uint32_t id_at = sel_at + ((cmd->sel_len + 7u) & ~7u);
    auto *r = static_cast<match_set_rec_t *>(resmond_malloc_clear(id_at + identity->size));
    const int index = save_ptr_get_index(&idxctrl_sami_records, r);
    if (index < 0)
        LOG_ASSERT(b->trk_index, 0, "no index for a match-set record");
    r->eye = RSM_SAMI_EYE;
    r->index = static_cast<uint32_t>(index);
    r->seq = rsm_next_sequence();
    r->klass = k;
    r->reg_index = cmd->reg_index;
    r->reg_seq = cmd->reg_seq;
    r->flags = static_cast<uint16_t>(((cmd->options & RSM_SAMI_OPT_REMOVALS) ? SAMI_REPORT_REMOVALS : 0) |
                                     ((cmd->options & RSM_SAMI_OPT_REPLACE) ? SAMI_FIRST_IS_REFRESH : 0));
    r->origin = origin_of(b, &r->domain);
    r->sel_len = cmd->sel_len;
    r->selection = reinterpret_cast<char *>(r) + sel_at;
    memcpy(r->selection, cmd->selection, cmd->sel_len);
    r->identity = reinterpret_cast<char *>(r) + id_at;
    memcpy(r->identity, identity, identity->size);
    daemon_cntrs[CNT_SAMI_MADE] += 1;
    ClassList &l = list_of(k->class_id);
    r->prev = l.tail;
    if (l.tail != nullptr)
        l.tail->next = r;
    else
        l.head = r;
    l.tail = r;
    rsm_trace_text(TRC_SAMI, "sami", "match set %u.%u of registration %u for class %u made\n", r->index, r->seq,
                   r->reg_index, k->class_id);
    return r;
}

match_set_rec_t *sami_find_record(rsm_ctb *b)
{
    const rsm_sami_record *cmd = command_of(b);
    const domain_info_t *domain;
    const uint16_t origin = origin_of(b, &domain);
    for (match_set_rec_t *r = sami_class_records(b->trk_class_id); r != nullptr; r = r->next)
        if (r->reg_index == cmd->reg_index && r->reg_seq == cmd->reg_seq && r->origin == origin &&
            (origin == kLocalOrigin || r->domain == domain))
            return r;
    return nullptr;
}

void sami_remove_record(match_set_rec_t *r)
{
    ClassList &l = list_of(r->klass->class_id);
    if (r->prev != nullptr)
        r->prev->next = r->next;
    else
        l.head = r->next;
    if (r->next != nullptr)
        r->next->prev = r->prev;
    else
        l.tail = r->prev;
    if (r->waiting != nullptr)
        finish(r->waiting);
    rsm_trace_text(TRC_SAMI, "sami", "match set %u.%u removed\n", r->index, r->seq);
    remove_ptr_for_index(&idxctrl_sami_records, r->index);
    r->eye = 0;
    free(r);
    daemon_cntrs[CNT_SAMI_FREED] += 1;
}

void sami_reset()
{
    for (ClassList &l : class_lists)
        while (l.head != nullptr)
            sami_remove_record(l.head);
    class_lists.clear();
}

void sami_match_rsp(uint32_t id_low, uint32_t id_high, const zt_resource_handle_t *handles, uint32_t count, int kind,
                    int error, const char *ffdc_id, uint64_t node_id)
{
    match_set_rec_t *r = sami_record_of(id_low, id_high);
    if (r == nullptr) {
        rsm_trace_text(TRC_SAMI, "sami", "answer of kind %d for match set %u.%u, which is gone\n", kind, id_low,
                       id_high);
        return;
    }
    // The registration of this node waiting for its match set hears its answer first.
    if (r->origin == kLocalOrigin && sinks.answer_held != nullptr)
        if (rsm_ctb *reg = registration_of(r->reg_index, r->reg_seq))
            sinks.answer_held(reg);
    // Only the start's own answer lets a parked start or stop go: a change that slips in
    // before it (the manager's threads notify while the start's answer is on its way)
    // must not send a stop ahead of it.
    const bool start_answer = error != MATCH_OK || kind == MATCH_FIRST || kind == MATCH_REFRESH;
    rsm_ctb *waiting = start_answer ? r->waiting : nullptr;
    if (start_answer)
        r->waiting = nullptr;
    rsm_ctb *elsewhere = nullptr;
    if (r->flags & SAMI_REMOVE_ON_ANSWER) {
        if (error == MATCH_OK)
            cmdu_stop_monitor_match_set(r->klass, r);
        sami_remove_record(r);
        r = nullptr;
    } else {
        // A first answer that found nothing has nothing to tell the registration.
        if (count > 0 || error != MATCH_OK || kind == MATCH_REFRESH)
            elsewhere = common_match_rsp(r, handles, count, kind, error, ffdc_id, node_id);
        if (error != MATCH_OK)
            r->flags = static_cast<uint16_t>((r->flags & ~SAMI_STARTED) | SAMI_FAILED |
                                             (error == MATCH_ELSEWHERE ? SAMI_ELSEWHERE : 0));
        else
            r->flags |= SAMI_STARTED;
    }
    if (waiting != nullptr) {
        waiting->trk_flags |= TRK_LOCAL_NOW;
        rtg_queue(waiting);
        waiting->trk_refs -= 1; // the record's hold; the routing queue holds it now
    }
    if (elsewhere != nullptr) {
        // A globalized class another node serves: the match set moves there.
        const bool keep = !(r->flags & SAMI_REPORT_REMOVALS);
        cmdu_make_sami_cmd(elsewhere, keep, 0, 0, nullptr, 0);
        const uint32_t node = get_node_num_from_ID(&cluster_domain_info[0], static_cast<uint32_t>(node_id),
                                                   static_cast<uint32_t>(node_id >> 32));
        if (node < RSM_NO_NODE) {
            elsewhere->trk_sami_node = static_cast<uint16_t>(node);
            cmdu_make_sami_cmd(elsewhere, keep, static_cast<int>(node), kind == MATCH_REFRESH, r->selection,
                               r->sel_len);
        } else {
            // A node the peer domain's table does not know: the registration keeps its target.
            rsm_trace_text(TRC_SAMI, "sami", "match set %u: served on node 0x%016llx, not in the node table\n",
                           r->index, static_cast<unsigned long long>(node_id));
        }
    }
}

rsm_ctb *common_match_rsp(match_set_rec_t *r, const zt_resource_handle_t *handles, uint32_t count, int kind, int error,
                          const char *ffdc_id, uint64_t node_id)
{
    if (r->origin != kLocalOrigin) {
        sami_send_rsp(r, handles, count, kind, error, ffdc_id, node_id);
        return nullptr;
    }
    rsm_ctb *reg = registration_of(r->reg_index, r->reg_seq);
    if (reg == nullptr) {
        rsm_trace_text(TRC_SAMI, "sami", "match set %u.%u: registration %u.%u not ready\n", r->index, r->seq,
                       r->reg_index, r->reg_seq);
        return nullptr;
    }
    switch (error) {
    case MATCH_OK:
        if (kind == MATCH_GONE) {
            if (sinks.remove != nullptr)
                sinks.remove(reg, handles, count, kUnlinkReason);
        } else if (sinks.add_refresh != nullptr) {
            sinks.add_refresh(reg, handles, count, kind, kAddOptions, node_ID);
        }
        return nullptr;
    case MATCH_RM_GONE: error_event(reg, kRmGone, kRmGoneMessage, ffdc_id, nullptr, 0); return nullptr;
    case MATCH_RM_ERROR: error_event(reg, kRmError, kRmErrorMessage, ffdc_id, nullptr, 0); return nullptr;
    case MATCH_DENIED: error_event(reg, kDenied, kDeniedMessage, ffdc_id, nullptr, 0); return nullptr;
    case MATCH_ELSEWHERE:
        if (reg->trk_flags & TRK_GLOBALIZED)
            return reg;
        error_event(reg, kNotHere, kNotHereMessage, ffdc_id, scope_node_name(reg), 0);
        return nullptr;
    default: LOG_ASSERT(r->index, static_cast<uint32_t>(error), "match-set answer of an unknown error kind");
    }
    return nullptr;
}

void sami_send_rsp(match_set_rec_t *r, const zt_resource_handle_t *handles, uint32_t count, int kind, int error,
                   const char *ffdc_id, uint64_t node_id)
{
    if (error != MATCH_OK)
        count = 0; // an error answer carries its failure identifier instead
    const uint32_t pieces = count == 0 ? 1 : (count + SAMI_PIECE_HANDLES - 1) / SAMI_PIECE_HANDLES;
    rsm_smb *smb = alloc_smb();
    if (smb == nullptr) {
        rsm_trace_text(TRC_SAMI, "sami", "match set %u: no message block for node %u, answer dropped\n", r->index,
                       r->origin);
        return;
    }
    smb->flags = 0x01; // no command waits for it
    smb->node = r->origin;
    smb->domain = static_cast<uint16_t>(r->domain != nullptr ? r->domain->domain_index : 0);
    uint32_t text_len = 0;
    if (error != MATCH_OK) {
        const size_t n = ffdc_id != nullptr ? strlen(ffdc_id) : 0;
        text_len = static_cast<uint32_t>((n < SAMI_FFDC_MAX ? n : SAMI_FFDC_MAX - 1) + 1);
    }
    uint32_t done = 0;
    for (uint32_t piece = 1; piece <= pieces; ++piece) {
        const bool first = piece == 1;
        const uint32_t n = count - done < SAMI_PIECE_HANDLES ? count - done : SAMI_PIECE_HANDLES;
        const uint32_t head = first ? 24 : 0;
        const uint32_t at = 48 + head;
        const uint32_t len = at + 20 * n + (first ? text_len : 0);
        rsm_xcb *x = alloc_xcb(&smb->chains, 1, len);
        x->kind = XCB_TO_PEER;
        x->owner = smb;
        x->total = len;
        x->used = 1;
        x->pieces[0].len = len;
        auto *p = static_cast<uint8_t *>(x->pieces[0].addr);
        memset(p, 0, len);
        p[0] = 1; // format version
        p[1] = 2; // little-endian
        p[2] = 1; // one node
        p[3] = 3; // a match-set result
        memcpy(p + 4, &smb->seq, 4);
        memcpy(p + 8, &daemon_incarnation, 8);
        memcpy(p + 16, &smb->index, 4);
        const uint16_t words[] = {static_cast<uint16_t>(piece), static_cast<uint16_t>(pieces)};
        memcpy(p + 20, words, 4);
        memcpy(p + 24, &head, 4);
        const uint16_t area[] = {static_cast<uint16_t>(at), static_cast<uint16_t>(n)};
        memcpy(p + 28, area, 4);
        if (first) {
            const uint32_t data[] = {static_cast<uint32_t>(error), r->reg_index, r->reg_seq,
                                     static_cast<uint32_t>(kind)};
            memcpy(p + 48, data, sizeof data);
            memcpy(p + 64, &node_id, 8);
            if (text_len > 0 && ffdc_id != nullptr)
                memcpy(p + at, ffdc_id, text_len - 1);
        }
        if (n > 0)
            memcpy(p + at, handles + done, 20 * n);
        done += n;
    }
    smb->nchains = static_cast<uint16_t>(pieces);
    rsm_trace_text(TRC_SAMI, "sami", "match set %u: answer of kind %d, %u handles in %u pieces for node %u\n", r->index,
                   kind, count, pieces, r->origin);
    if (engine_later.pci_enqueue_smb != nullptr)
        engine_later.pci_enqueue_smb(smb);
    else
        free_smb(smb);
}

void sami_undefine_not(const zt_resource_handle_t *handles, uint32_t count)
{
    if (count == 0)
        return;
    const uint16_t class_id = static_cast<uint16_t>(handles[0].header & 0x1FFF);
    for (match_set_rec_t *r = sami_class_records(class_id); r != nullptr; r = r->next)
        common_match_rsp(r, handles, count, MATCH_GONE, MATCH_OK, nullptr, node_ID);
}

void sami_re_enable_notification(rsrc_class_ctrl_t *k)
{
    for (match_set_rec_t *r = sami_class_records(k->class_id); r != nullptr; r = r->next) {
        if (r->flags & SAMI_ELSEWHERE)
            continue;
        r->flags = static_cast<uint16_t>((r->flags | SAMI_FIRST_IS_REFRESH) & ~(SAMI_STARTED | SAMI_FAILED));
        cmdu_start_monitor_match_set(k, r);
    }
}

void sami_clean_up(const domain_info_t *domain, uint32_t node)
{
    for (ClassList &l : class_lists)
        for (match_set_rec_t *r = l.head, *next; r != nullptr; r = next) {
            next = r->next;
            if (r->origin != node || r->domain != domain)
                continue;
            if (answered(r)) {
                if (r->flags & SAMI_STARTED)
                    cmdu_stop_monitor_match_set(r->klass, r);
                sami_remove_record(r);
            } else {
                r->flags |= SAMI_REMOVE_ON_ANSWER;
            }
        }
}

void sami_send_error(rsm_ctb *b, uint32_t node)
{
    const rsm_sami_record *cmd = command_of(b);
    if (cmd->options & RSM_SAMI_OPT_REPLACE)
        return;
    rsm_ctb *reg = registration_of(cmd->reg_index, cmd->reg_seq);
    if (reg == nullptr || !(reg->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM)))
        return;
    const int domain = (reg->trk_flags & TRK_SCOPE_SR) ? 0 : 1;
    error_event(reg, kNodeLeft, kNodeLeftMessage, nullptr, get_node_name_from_number(domain, node), node);
}

// ---- The engine's match-set commands.

rsm_ctb *cmdu_make_sami_cmd(rsm_ctb *reg, int keep, int node, int replace, const char *selection,
                            uint32_t selection_len)
{
    const uint32_t size =
        selection != nullptr ? (offsetof(rsm_sami_record, selection) + selection_len + 7u) & ~7u : uint32_t{24};
    if (selection != nullptr && (selection_len == 0 || selection_len > 0xFFFF || selection[selection_len - 1] != 0)) {
        rsm_trace_text(TRC_SAMI, "sami", "registration %u: selection of %u bytes refused for a match set\n",
                       reg->trk_index, selection_len);
        return nullptr;
    }
    rsm_ctb *b = alloc_ctb(1, reg->trk_locale, reg->trk_locale_len, reg->trk_identity, TRK_INTERNAL);
    if (b == nullptr)
        LOG_ASSERT(reg->trk_index, 0, "no tracking index for a match-set command");
    b->trk_flags |= reg->trk_flags & (TRK_SCOPE_LOCAL | TRK_SCOPE_SR | TRK_SCOPE_DM | TRK_SUBDIVIDED | TRK_GLOBALIZED);
    b->trk_version = 16; // the first the daemon speaks
    b->trk_kind = selection != nullptr ? TRK_KIND_START_SAMI : TRK_KIND_STOP_SAMI;
    b->trk_class_id = reg->trk_class_id;
    auto *r = static_cast<rsm_sami_record *>(mcp_get_next_mcmd_buf(b, size, 1));
    memset(r, 0, size);
    r->length = size;
    r->reg_index = reg->trk_index;
    r->reg_seq = reg->trk_seq;
    r->options = (keep ? 0 : RSM_SAMI_OPT_REMOVALS) | (replace ? RSM_SAMI_OPT_REPLACE : 0);
    if (selection != nullptr) {
        r->sel_len = static_cast<uint16_t>(selection_len);
        memcpy(r->selection, selection, selection_len);
    }
    if (node < 0 || node >= RSM_NO_NODE) { // 0xFFFF, the 16-bit -1, names this node too
        b->trk_flags |= TRK_LOCAL_NOW;
        b->trk_pending = 1;
        b->trk_targets[0].pending = 1;
    } else if (node > 0) {
        b->trk_flags |= TRK_ONE_NODE;
        b->trk_target_node.node = static_cast<uint16_t>(node);
    } else if (reg->trk_flags & TRK_ONE_NODE) {
        b->trk_flags |= TRK_ONE_NODE;
        b->trk_target_node.node = reg->trk_target_node.node;
    } else if (const rsm_node_ranges *l = reg->trk_target_node.list; l != nullptr) {
        const size_t bytes = sizeof(rsm_node_ranges) + sizeof l->range[0] * l->count;
        auto *copy = static_cast<rsm_node_ranges *>(resmond_malloc(bytes));
        memcpy(copy, l, bytes);
        b->trk_target_node.list = copy;
    }
    rtg_queue(b);
    rsm_trace_text(TRC_SAMI, "sami", "registration %u: %s of its match set in block %u\n", reg->trk_index,
                   selection != nullptr ? "start" : "stop", b->trk_index);
    return b;
}

void cmd_sami(rsm_ctb *b)
{
    if (orphaned(b)) {
        finish(b);
        return;
    }
    const rsm_sami_record *cmd = command_of(b);
    const domain_info_t *domain;
    if (const uint16_t origin = origin_of(b, &domain); origin != kLocalOrigin) {
        // The peer hears at once that its start arrived.
        match_set_rec_t ack = {};
        ack.origin = origin;
        ack.domain = domain;
        ack.reg_index = b->trk_orig_index;
        ack.reg_seq = b->trk_orig_seq;
        sami_send_rsp(&ack, nullptr, 0, MATCH_ACK, MATCH_OK, nullptr, node_ID);
    }
    if (!selection_ok(b, cmd)) {
        rsm_trace_text(TRC_SAMI, "sami", "block %u: match-set start without a selection dropped\n", b->trk_index);
        finish(b);
        return;
    }
    if (cmd->options & RSM_SAMI_OPT_REPLACE) {
        if (match_set_rec_t *r = sami_find_record(b)) {
            if (r->flags & SAMI_ELSEWHERE) {
                finish(b);
                return;
            }
            if (parked_or_removed(r, b))
                return;
        }
    }
    match_set_rec_t *r = sami_make_record(b);
    cmdu_start_monitor_match_set(r->klass, r);
    finish(b);
}

void cmd_unsami(rsm_ctb *b)
{
    if (orphaned(b)) {
        finish(b);
        return;
    }
    if (match_set_rec_t *r = sami_find_record(b); r != nullptr && parked_or_removed(r, b))
        return;
    finish(b);
}

void cmdu_start_monitor_match_set(rsrc_class_ctrl_t *k, match_set_rec_t *r)
{
    const uint32_t size = rm_cmd_start_match_set_len(r->sel_len - 1);
    uint8_t *rec;
    rsm_ctb *b = class_cmd(k, r->identity, size, &rec);
    if (r->flags & SAMI_FIRST_IS_REFRESH)
        b->trk_flags |= TRK_SAMI_IMMED;
    b->trk_orig_index = r->index;
    b->trk_orig_seq = r->seq;
    b->trk_targets[0].cmd_index = kEnumerateRow;
    rm_cmd_match_set c = {{size, RM_CMD_START_MATCH_SET, 0},
                          rm_make_u64(id_of(r)),
                          kReportAdd | ((r->flags & SAMI_REPORT_REMOVALS) ? kReportRemove : 0)};
    memcpy(rec, &c, sizeof c);
    memcpy(rec + sizeof c, r->selection, r->sel_len);
    send_class_cmd(b);
    rsm_trace_text(TRC_SAMI, "sami", "match set %u.%u: start (options %u) in block %u\n", r->index, r->seq, c.options,
                   b->trk_index);
}

void cmdu_stop_monitor_match_set(rsrc_class_ctrl_t *k, match_set_rec_t *r)
{
    uint8_t *rec;
    rsm_ctb *b = class_cmd(k, nullptr, RM_CMD_STOP_MATCH_SET_LEN, &rec);
    const rm_command_head h = {RM_CMD_STOP_MATCH_SET_LEN, RM_CMD_STOP_MATCH_SET, 0};
    memcpy(rec, &h, sizeof h);
    const rm_u64 id = rm_make_u64(id_of(r));
    memcpy(rec + 8, &id, sizeof id);
    send_class_cmd(b);
    rsm_trace_text(TRC_SAMI, "sami", "match set %u.%u: stop in block %u\n", r->index, r->seq, b->trk_index);
}
