// Event registrations: each connection's table of registration identifiers, the
// registration's block with one predicate per watched variable instance, and its event
// resource list, the resources it covers now, as they join and leave. What leaves goes
// to a persistent unregistration, routed like any other command, so that the predicates
// end (and their last events go out) in one place.
#include "resmond_reg.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "resmond_counters.h"
#include "resmond_evgen.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_index.h"
#include "resmond_intake.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_pools.h"
#include "resmond_sami.h"
#include "resmond_trace.h"

// Files registrations by identifier for each connection, ties them to variable instances through
// predicates, and keeps the list of resources they cover. An identifier is tested by
// reg_id_refused, filed by reg_register, and given predicates by reg_assgn_insts; a predicate sits
// both in the registration's array and in the list of the variable it watches. Resources joining
// the list are appended to the command's local or remote handles and the command is queued, while
// those leaving are chained into an unregistration that reg_punreg_event carries out. Variables
// and instances whose monitoring may stop are collected in an rsm_reg_undo for the caller.
// Predicates borrow the registration's compiled expressions, so they must be unlinked before
// free_event_reg runs.
RSM_SOURCE("diz/mcdaemon/evreg/resmond_reg");

namespace {

constexpr int kEventsRegistered = 28, kEventsUnregistered = 29, kInstsAssigned = 30, kInstsUnassigned = 31;
// Marks an unused table entry, so a block filed in the table must not have this value as its
// tracking index.
constexpr uint32_t kFree = 0xFFFFFFFF;
// Both indexes must stay below this, 0 to 65535, whatever masks the connection supplies.
constexpr uint32_t kIndexLimit = 0x10000;
constexpr uint32_t kSecondSlack = 8; // a second-level array grows to index + 8 entries

// The registration table: the first index picks a slot, whose array the second index
// picks a tracking index from. `bytes` counts the header, the slots and the arrays.
struct RegSlot {
    // Null with size 0 until an identifier first lands in the slot; from then on unused entries
    // hold kFree.
    uint32_t *entries;
    uint32_t size;
};
struct RegTable {
    // Must agree with what is allocated: grown_bytes adds to it, and the sum is what gets compared
    // with RSM_REG_TABLE_MAX.
    uint64_t bytes;
    uint32_t count;
    // The slots lie inside the table's own allocation, so adding one may move them all; a RegSlot
    // pointer does not survive that.
    RegSlot slot[];
};

RegTable *table_of(const rsm_lccb *c) { return static_cast<RegTable *>(c->reg_table); }

// The connection's split holds mask, shift, mask, shift. With 0xFF, 8, 0xFF, 0 the identifier
// 0x1234 gives first 0x12 and second 0x34. The shifts are cut to 0..31 because a wider shift of a
// 32-bit value is undefined. Bits outside both masks are dropped, so identifiers differing only
// there share an entry.
bool split(const rsm_lccb *c, uint32_t id, uint32_t *first, uint32_t *second)
{
    *first = (id >> (c->split[1] & 31)) & c->split[0];
    *second = (id >> (c->split[3] & 31)) & c->split[2];
    return *first < kIndexLimit && *second < kIndexLimit;
}

// The table's size once it holds the two indexes.
uint64_t grown_bytes(const RegTable *t, uint32_t first, uint32_t second)
{
    // Predicts the allocation without touching the table, so that a refusal costs nothing. With no
    // table yet, first 2 and second 5 add three slots and 13 entries, 52 bytes of entries on top
    // of the header and slots.
    uint64_t bytes = t != nullptr ? t->bytes : sizeof(RegTable);
    const uint32_t count = t != nullptr ? t->count : 0;
    if (first >= count)
        bytes += uint64_t{first + 1 - count} * sizeof(RegSlot);
    // A slot that does not exist yet counts as size 0, so its whole array is charged.
    const uint32_t size = first < count ? t->slot[first].size : 0;
    if (second >= size)
        bytes += uint64_t{second + kSecondSlack - size} * sizeof(uint32_t);
    return bytes;
}

uint32_t *entry_of(const rsm_lccb *c, uint32_t first, uint32_t second)
{
    RegTable *t = table_of(c);
    // Null means the indexes lie beyond what is allocated; an allocated but unused entry comes
    // back as a pointer to kFree. Callers have to test for both.
    if (t == nullptr || first >= t->count || second >= t->slot[first].size)
        return nullptr;
    return &t->slot[first].entries[second];
}

bool is_peer(const rsm_ctb *b)
{
    const auto *c = static_cast<const rsm_lccb *>(b->trk_owner);
    // A connection with a negative descriptor is a peer's; a block without a connection is not
    // counted as one.
    return c != nullptr && c->rsp.fd < 0;
}

event_reg_cb_t *ereg_of(const rsm_ctb *b)
{
    auto *r = static_cast<event_reg_cb_t *>(b->trk_ereg);
    // The eye is set by reg_register and cleared by free_event_reg, so a mismatch means trk_ereg
    // does not lead to a live registration.
    if (r == nullptr || r->eye != RSM_EREG_EYE)
        LOG_ASSERT(b->trk_index, b->trk_kind, "registration without its block");
    return r;
}

rsm_ctb *block_at(uint32_t index)
{
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, index));
    // Predicates hold a tracking index, not a pointer, so the block has to be found again, and it
    // must outlive its predicates.
    if (b == nullptr || b->trk_ereg == nullptr)
        LOG_ASSERT(index, 0, "predicate of a registration gone");
    return b;
}

char level_of(const rsm_reg_record *r) { return r->kind == 'D' ? 'D' : 'd'; }

const domain_info_t *domain_of(const rsm_ctb *b, uint32_t *me)
{
    // With neither scope flag the result is null and RSM_NO_NODE; node_of then gives RSM_NO_NODE
    // for any handle, and reg_add_refresh_event_rsrc_list treats them all as local.
    if (b->trk_flags & TRK_SCOPE_SR) {
        *me = node_number_SR;
        return &cluster_domain_info[0];
    }
    if (b->trk_flags & TRK_SCOPE_DM) {
        *me = node_number_DD;
        return &cluster_domain_info[1];
    }
    *me = RSM_NO_NODE;
    return nullptr;
}

bool names_node(const zt_resource_handle_t &h, uint64_t node_id)
{
    // The node identifier is split over two words, id1 high: id1 = 1 and id2 = 2 match node_id
    // 0x0000000100000002. A handle without the 0x4000 bit names no node and never matches.
    return (h.header & 0x4000) && (uint64_t{h.id.id1} << 32 | h.id.id2) == node_id;
}

// The node a handle names in the domain, or RSM_NO_NODE.
uint32_t node_of(const domain_info_t *d, const zt_resource_handle_t &h)
{
    if (d == nullptr || !(h.header & 0x4000))
        return RSM_NO_NODE;
    const uint32_t n = get_node_num_from_ID(d, h.id.id2, h.id.id1);
    // Results at or above RSM_NO_NODE fold into that one value, so callers need a single
    // comparison, and a real node number is always smaller.
    return n < RSM_NO_NODE ? n : RSM_NO_NODE;
}

// ---- A variable's predicate list: next ends in null, the head's prev is the tail.

void pred_append(var_inst_t *vi, event_pred_t *p)
{
    auto *head = static_cast<event_pred_t *>(vi->preds);
    p->next = nullptr;
    if (head == nullptr) {
        // A lone predicate is its own tail. This is what lets the next append find the end through
        // head->prev without walking the list.
        p->prev = p;
        vi->preds = p;
        return;
    }
    event_pred_t *tail = head->prev;
    tail->next = p;
    p->prev = tail;
    head->prev = p;
}

void pred_unlink(event_pred_t *p)
{
    var_inst_t *vi = p->vi;
    auto *head = static_cast<event_pred_t *>(vi->preds);
    if (p == head) {
        // The new head inherits the link to the tail: in A, B, C, removing A sets B's prev to C.
        // Removing a lone predicate leaves preds null, which end_pred reads as nobody watching.
        vi->preds = p->next;
        if (p->next != nullptr)
            p->next->prev = p->prev;
    } else {
        // When the tail goes, the head's prev has to step back with it: in A, B, C, removing C
        // sets A's prev to B.
        p->prev->next = p->next;
        if (p->next != nullptr)
            p->next->prev = p->prev;
        else
            head->prev = p->prev;
    }
    p->next = p->prev = nullptr;
}

// The predicate array grown to `cap`; its predicates in use are relinked at their new
// places (their neighbours' links, and the heads that named them).
void grow_preds(event_reg_cb_t *r, uint32_t cap)
{
    event_pred_t *old = r->preds;
    const uint32_t old_cap = r->preds_cap;
    // The whole old array is copied, so cap must not be below old_cap. The caller grows when free
    // slots fall short, which guarantees it: 8 used of 10 with 5 wanted gives 13.
    auto *nu = static_cast<event_pred_t *>(resmond_malloc_clear(sizeof(event_pred_t) * cap));
    if (old != nullptr)
        memcpy(nu, old, sizeof(event_pred_t) * old_cap);
    // A link may lead into this array or into another registration's. The first kind moves to the
    // same position in the new array, the second is left alone.
    auto moved = [&](event_pred_t *p) { return p >= old && p < old + old_cap ? nu + (p - old) : p; };
    for (uint32_t i = 0; i < old_cap; ++i)
        if (nu[i].vi != nullptr) {
            nu[i].next = moved(nu[i].next);
            nu[i].prev = moved(nu[i].prev);
        }
    // Heads are corrected before the neighbours, because the next pass compares against vi->preds
    // and reaches the tail link through it; a stale head would send that write into the old array.
    for (uint32_t i = 0; i < old_cap; ++i)
        if (nu[i].vi != nullptr && nu[i].vi->preds == &old[i])
            nu[i].vi->preds = &nu[i];
    for (uint32_t i = 0; i < old_cap; ++i) {
        event_pred_t *q = &nu[i];
        if (q->vi == nullptr)
            continue;
        // The head is skipped because its prev is the tail, whose next must stay null; writing
        // there would close the list into a ring.
        if (q->vi->preds != q)
            q->prev->next = q;
        if (q->next != nullptr)
            q->next->prev = q;
        else
            static_cast<event_pred_t *>(q->vi->preds)->prev = q;
    }
    // Possible only now: until the passes above are done, heads and other registrations'
    // predicates still point into the old array.
    free(old);
    r->preds = nu;
    r->preds_cap = cap;
}

void free_preds(event_reg_cb_t *r)
{
    free(r->preds);
    // Pointer and both counts are reset together, so a later reg_assgn_insts sees a capacity of 0
    // and allocates afresh.
    r->preds = nullptr;
    r->preds_cap = r->preds_used = 0;
}

void chain_var(var_inst_t *vi, var_inst_t **chain, uint32_t *count)
{
    // Pushes at the front, so a chain runs in reverse order of collection. The same link serves
    // the evaluation, start and stop chains: a variable can be on one at a time, and a loop over
    // such a chain must read the next one before calling this.
    vi->eval_next = *chain;
    *chain = vi;
    *count += 1;
}

// The instance collected once (its flag RI_CACHE_TOUCHED, which the stop of caching clears).
void collect_inst(rsrc_inst_t *ri, rsm_reg_undo *undo)
{
    // Linking an instance a second time would overwrite its chain link and could turn the list
    // into a loop.
    if (ri->wait.flags & RI_CACHE_TOUCHED)
        return;
    ri->wait.flags |= RI_CACHE_TOUCHED;
    ri->chain = undo->stop_insts;
    undo->stop_insts = ri;
    undo->stop_inst_count += 1;
}

// One predicate ends: off its variable's list, its slot free; the variable collected when
// no registration watches it any more and its monitoring must stop.
void end_pred(event_reg_cb_t *r, event_pred_t *p, rsm_reg_undo *undo, bool collect_insts)
{
    // Kept in a local because the memset below wipes the predicate, vi included. The unlink in
    // turn has to come before the memset, since it follows the predicate's own links.
    var_inst_t *vi = p->vi;
    pred_unlink(p);
    memset(p, 0, sizeof *p);
    r->preds_used -= 1;
    daemon_cntrs[kInstsUnassigned] += 1;
    // The stop request is made when the last predicate leaves, with or without an undo; the undo
    // decides only whether the variable is collected for the caller to stop.
    if (vi->preds == nullptr && inst_request_stop_monitor_var(vi, 'r') == INST_SEND && undo != nullptr)
        chain_var(vi, &undo->stop_vars, &undo->stop_var_count);
    if (collect_insts && undo != nullptr)
        collect_inst(vi->inst, undo);
}

event_pred_t *pred_of(var_inst_t *vi, uint32_t trk_index)
{
    for (auto *p = static_cast<event_pred_t *>(vi->preds); p != nullptr; p = p->next)
        if (p->trk_index == trk_index)
            return p;
    return nullptr;
}

// ---- The event resource list.

void erb_append(event_reg_cb_t *r, rsm_erb *e)
{
    e->next = nullptr;
    // Unlike in the predicate list, the head's prev is null here, because the registration keeps
    // its own tail pointer.
    e->prev = r->erb_tail;
    if (r->erb_tail != nullptr)
        r->erb_tail->next = e;
    else
        r->erb_head = e;
    r->erb_tail = e;
    r->erb_count += 1;
}

void erb_unlink(event_reg_cb_t *r, rsm_erb *e)
{
    if (e->prev != nullptr)
        e->prev->next = e->next;
    else
        r->erb_head = e->next;
    if (e->next != nullptr)
        e->next->prev = e->prev;
    else
        r->erb_tail = e->prev;
    // Leaves next free for the removal functions, which reuse it to chain the blocks for an
    // unregistration.
    e->next = e->prev = nullptr;
    r->erb_count -= 1;
}

void erb_release(rsm_erb *e)
{
    // Gives back the reference taken when the block joined the list, so it must run once per
    // block, after the block has left the list.
    e->rhcb->rh_refs -= 1;
    free_element(RSM_POOL_ERB, e);
}

// A handle list being appended to within one call: its room grows by what the call may
// still append.
struct Appender {
    rsm_ctb *b;
    // The address of the command's list pointer, not the list: making room may replace the list,
    // so the pointer is read again for each entry.
    void **where;
    uint32_t room = 0;
    void add(rsm_rhcb *rh, uint16_t flags, uint16_t node, uint32_t left)
    {
        // Room is reserved at the first append for everything that may follow, so left must count
        // this entry and all possible later ones. With 10 handles and the first append at index 3,
        // seven places are reserved.
        if (room == 0) {
            cmdu_rhcl_with_room(b, where, left);
            room = left;
        }
        auto *l = static_cast<rsm_rhcl *>(*where);
        l->entries[l->count++] = {rh, 0, flags, node, 0};
        // One reference per entry; whoever empties the list must either drop these or hand them
        // on, as reg_check_for_prior_reg does.
        rh->rh_refs += 1;
        room -= 1;
    }
};

} // namespace

uint32_t reg_eval(var_inst_t *chain, int64_t trk_index, int query) { return evgen_eval(chain, trk_index, query); }
int reg_err_event(rsm_ctb *registration, const zt_resource_handle_t *handle, uint32_t error, int message,
                  const char *error_data, const char *ffdc_id, uint32_t event_flags, const char *node_name,
                  uint32_t node)
{
    return evgen_err_event_notify(registration, handle, error, message, error_data, ffdc_id, event_flags, node_name,
                                  node);
}

// ---- The table.

int reg_id_refused(const rsm_lccb *c, uint32_t id)
{
    uint32_t first, second;
    // Returns 1 for refused: the indexes are out of range, the entry is taken, a register of the
    // same identifier is still on its way, or the table would grow past its limit.
    if (!split(c, id, &first, &second))
        return 1;
    if (const uint32_t *e = entry_of(c, first, second); e != nullptr && *e != kFree)
        return 1;
    // A register of the identifier on its way to being filed.
    for (const rsm_ctb *b = c->reg_cmds; b != nullptr; b = b->trk_next)
        if (b->trk_kind == TRK_KIND_REGISTER && (b->trk_flags & TRK_FETCH_FIRST) && b->trk_xcb != nullptr &&
            reg_record(b)->reg_id == id)
            return 1;
    // Tested again in reg_register, because other identifiers may be filed between the two calls
    // and enlarge the table.
    return grown_bytes(table_of(c), first, second) > RSM_REG_TABLE_MAX ? 1 : 0;
}

uint32_t reg_table_size(const rsm_lccb *c, uint32_t first)
{
    const RegTable *t = table_of(c);
    return t != nullptr && first < t->count ? t->slot[first].size : 0;
}

uint64_t reg_table_bytes(const rsm_lccb *c) { return table_of(c) != nullptr ? table_of(c)->bytes : 0; }

rsm_reg_record *reg_record(const rsm_ctb *b)
{
    const rsm_xcb *x = b->trk_xcb;
    // Piece 0 must hold at least a whole record. The expression texts are found at offsets from
    // its start, and piece 1, when present, is the selection string.
    if (x == nullptr || x->used == 0 || x->pieces[0].len < sizeof(rsm_reg_record))
        LOG_ASSERT(b->trk_index, b->trk_kind, "registration without its record");
    return static_cast<rsm_reg_record *>(x->pieces[0].addr);
}

rsm_ctb *reg_get_reg_ctb(rsm_lccb *c, uint32_t id, int mode)
{
    if (c == nullptr) {
        // Without a connection the identifier is the tracking index itself; no table entry is
        // involved and mode has no effect.
        auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, id));
        return b != nullptr && b->trk_ereg != nullptr ? b : nullptr;
    }
    uint32_t first, second;
    uint32_t *e = split(c, id, &first, &second) ? entry_of(c, first, second) : nullptr;
    if (e == nullptr || *e == kFree) {
        // A negative mode keeps quiet, for a caller to whom a missing registration is an ordinary
        // answer.
        if (mode >= 0)
            rsm_trace_text(TRC_REG, "reg", "registration 0x%x of connection %u not found\n", id, c->lcid);
        return nullptr;
    }
    auto *b = static_cast<rsm_ctb *>(rsm_index_lookup(idxctrl_cmd_trkng_blk, *e));
    if (b == nullptr)
        LOG_ASSERT(id, *e, "registration table entry without its block");
    // A positive mode frees the identifier for reuse. The array keeps its size, and the block
    // itself stays in the index for the caller to finish with.
    if (mode > 0)
        *e = kFree;
    return b;
}

int reg_register(rsm_ctb *b, rsm_reg_record *cmd)
{
    auto *c = static_cast<rsm_lccb *>(b->trk_owner);
    uint32_t first, second;
    // Each refusal below returns before the table or the block is changed, so after -1 there is
    // nothing to undo.
    if (c == nullptr || !split(c, cmd->reg_id, &first, &second))
        return -1;
    if (const uint32_t *e = entry_of(c, first, second); e != nullptr && *e != kFree)
        return -1;
    RegTable *t = table_of(c);
    const uint64_t bytes = grown_bytes(t, first, second);
    if (bytes > RSM_REG_TABLE_MAX)
        return -1;
    // The expressions compile before anything is filed: a client's were compiled by its
    // validation, a peer's came as it sent them.
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const char level = level_of(cmd);
    const rsm_dattr_def *a = k != nullptr ? inst_dattr(k, level, cmd->attr_id) : nullptr;
    if (a == nullptr)
        return -1;
    void *expr = nullptr, *rearm = nullptr;
    // A quantum variable has no expression to compile; both pointers stay null, and that is not a
    // failure.
    if (a->var_type != DIZ_QUANTUM) {
        const char *base = reinterpret_cast<const char *>(cmd);
        expr = mcp_compile_reg_expr(b->trk_class_id, level, base + cmd->expr_offset);
        // When the re-arm text fails, the first expression is freed and nulled, so the single test
        // below covers both failures and nothing leaks.
        if (expr != nullptr && cmd->rearm_offset != RSM_NONE &&
            (rearm = mcp_compile_reg_expr(b->trk_class_id, level, base + cmd->rearm_offset)) == nullptr) {
            cu_free_expr_1(expr, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
            expr = nullptr;
        }
        if (expr == nullptr) {
            rsm_trace_text(TRC_REG, "reg", "registration 0x%x of block %u: its expressions do not compile\n",
                           cmd->reg_id, b->trk_index);
            return -1;
        }
    }
    const uint32_t count = t != nullptr ? t->count : 0;
    if (first >= count) {
        // The added slots must be zeroed: their null array and size 0 are what the growth below
        // starts from. The table may move, so the slot reference is taken afterwards.
        t = static_cast<RegTable *>(resmond_realloc_clear(t, sizeof(RegTable) + sizeof(RegSlot) * (first + 1),
                                                           sizeof(RegTable) + sizeof(RegSlot) * count));
        t->count = first + 1;
    }
    RegSlot &s = t->slot[first];
    if (second >= s.size) {
        // Second index 3 in an empty slot gives 11 entries, so 0 to 10 fit without growing again,
        // and 11 then raises the size to 19.
        const uint32_t size = second + kSecondSlack;
        s.entries = static_cast<uint32_t *>(resmond_realloc(s.entries, sizeof(uint32_t) * size));
        // Reallocated memory is not initialised, and any value other than kFree would make an
        // identifier look taken.
        for (uint32_t i = s.size; i < size; ++i)
            s.entries[i] = kFree;
        s.size = size;
    }
    t->bytes = bytes;
    s.entries[second] = b->trk_index;
    // Stored back every time, since the reallocation may have moved the table. Nothing returns
    // between the growth and here, so the connection is not left with a stale pointer.
    c->reg_table = t;
    c->reg_table_count = t->count;

    auto *r = static_cast<event_reg_cb_t *>(resmond_malloc_clear(sizeof(event_reg_cb_t)));
    r->eye = RSM_EREG_EYE;
    rst_init(&r->erb_tree, RST_HANDLE_PTR);
    // From here on block_at and the lookup without a connection accept this block as a
    // registration.
    b->trk_ereg = r;
    // The registration owns both expressions; its predicates copy the pointers without owning
    // them, and free_event_reg frees them once.
    r->expr = expr;
    r->rearm = rearm;
    daemon_cntrs[kEventsRegistered] += 1;
    rsm_trace_text(TRC_REG, "reg", "registration 0x%x of connection %u filed at %u/%u, block %u\n", cmd->reg_id,
                   c->lcid, first, second, b->trk_index);
    return 0;
}

void free_event_reg(void *registration)
{
    auto *r = static_cast<event_reg_cb_t *>(registration);
    if (r == nullptr || r->eye != RSM_EREG_EYE)
        return;
    // A predicate still in use would leave its variable's list pointing into the array freed next.
    if (r->preds_used > 0)
        LOG_ASSERT(r->preds_used, r->preds_cap, "registration freed with predicates");
    free_preds(r);
    for (rsm_erb *e = r->erb_head, *next; e != nullptr; e = next) {
        next = e->next;
        erb_release(e);
    }
    rst_clean(&r->erb_tree);
    if (r->expr != nullptr)
        cu_free_expr_1(r->expr, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
    if (r->rearm != nullptr)
        cu_free_expr_1(r->rearm, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
    // Each of the two node sets holds either a single node number or an allocated map, told apart
    // by its own flag; with the flag set there is no map to free.
    for (int i = 0; i < 2; ++i)
        if (!(r->nodes.flags & (i == 0 ? RSM_REG_ONE_NODE_1 : RSM_REG_ONE_NODE_2)))
            free(r->nodes.set[i].map);
    r->eye = 0;
    free(r);
}

// ---- Predicates.

var_inst_t *reg_assgn_insts(rsm_reg_record *cmd, var_inst_t *chain, uint32_t count, uint32_t *start_count)
{
    rsm_ctb *b = block_at(cmd->trk_index);
    event_reg_cb_t *r = ereg_of(b);
    *start_count = 0;
    if (count == 0)
        return nullptr;
    // Compares counts, not positions: free slots may lie scattered between used ones, and the
    // search below finds them wherever they are.
    if (r->preds_cap - r->preds_used < count)
        grow_preds(r, r->preds_used + count);
    uint16_t base_flags = 0;
    if (cmd->options & 0x4)
        base_flags |= PRED_REARM_EVENTS;
    if (cmd->options & 0x2)
        base_flags |= PRED_IMMED_PENDING;
    if (cmd->code == 0x48000003)
        base_flags |= PRED_BY_SELECTION;
    var_inst_t *start = nullptr, *eval = nullptr;
    uint32_t eval_count = 0, slot = 0, assigned = 0;
    // The next variable is read first, because chain_var reuses eval_next to build the start and
    // evaluation chains.
    for (var_inst_t *vi = chain, *next; vi != nullptr && assigned < count; vi = next) {
        next = vi->eval_next;
        // The search only moves forward, as the slots passed are in use. It cannot run off the
        // end: at least count slots were free at the start and at most count are taken.
        while (r->preds[slot].vi != nullptr)
            ++slot;
        event_pred_t *p = &r->preds[slot];
        p->vi = vi;
        p->expr = r->expr;
        p->rearm = r->rearm;
        p->active = 0;
        p->trk_index = cmd->trk_index;
        p->flags = base_flags;
        switch (vi->assign_kind) {
        case 1: p->flags |= PRED_ASSIGNED; break;
        case 2: p->flags |= PRED_NEW_ASSIGNED; break;
        // A refresh evaluation takes the place of the immediate one, so the two pending flags are
        // never set together here.
        case 3: p->flags = static_cast<uint16_t>((p->flags | PRED_REFRESH_PENDING) & ~PRED_IMMED_PENDING); break;
        default: break;
        }
        // Used up here, so that the next registration assigned to this variable does not inherit
        // the kind.
        vi->assign_kind = 0;
        pred_append(vi, p);
        r->preds_used += 1;
        ++assigned;
        // A variable whose monitoring must first be started goes to the returned chain and is not
        // evaluated now; any pending flag stays on its predicate.
        if (inst_request_monitor_var(vi, 'r') == INST_SEND) {
            chain_var(vi, &start, start_count);
        } else if (p->flags & (PRED_IMMED_PENDING | PRED_REFRESH_PENDING)) {
            // An immediate or refresh evaluation, once the first value is in.
            if ((vi->flags & 0x080F) != VI_NO_VALUE)
                chain_var(vi, &eval, &eval_count);
        } else if (vi->flags & 0x080E) {
            chain_var(vi, &eval, &eval_count); // its error state is reported now
        }
    }
    daemon_cntrs[kInstsAssigned] += assigned;
    rsm_trace_text(TRC_REG, "reg", "block %u: %u instances assigned, %u to start, %u to evaluate\n", b->trk_index,
                   assigned, *start_count, eval_count);
    // Evaluates once all predicates are linked, and for this registration alone. The start chain
    // is separate and goes back to the caller, who has to send the start.
    if (eval != nullptr)
        reg_eval(eval, cmd->trk_index, 0);
    return start;
}

void unlink_preds(event_reg_cb_t *r, rsm_reg_undo *undo, bool collect_insts)
{
    // Free slots are skipped, and the loop ends early once no predicate is left in use.
    for (uint32_t i = 0; i < r->preds_cap && r->preds_used > 0; ++i)
        if (r->preds[i].vi != nullptr)
            end_pred(r, &r->preds[i], undo, collect_insts);
    free_preds(r);
}

rsm_ctb *reg_unreg_event(rsm_lccb *c, uint32_t reg_id, rsm_reg_undo *undo)
{
    // Mode 1 releases the identifier at once, while the block goes back to the caller, who still
    // has to dispose of it and act on the undo.
    rsm_ctb *b = reg_get_reg_ctb(c, reg_id, 1);
    if (b == nullptr)
        return nullptr;
    unlink_preds(ereg_of(b), undo, reg_record(b)->attr_count > 0);
    daemon_cntrs[kEventsUnregistered] += 1;
    rsm_trace_text(TRC_REG, "reg", "registration 0x%x unregistered, block %u\n", reg_id, b->trk_index);
    return b;
}

rsm_ctb *reg_punreg_event(rsm_ctb *punreg, rsm_reg_undo *undo)
{
    const auto *rec = static_cast<const rsm_unreg_record *>(punreg->trk_xcb->pieces[0].addr);
    // Mode 0 leaves the table entry in place: this command ends predicates for some resources, and
    // the registration itself goes on.
    rsm_ctb *b = reg_get_reg_ctb(static_cast<rsm_lccb *>(punreg->trk_owner), rec->reg_id, 0);
    // Without a connection the identifier is the registration's index: its sequence
    // number tells a later block at the same index.
    if (b == nullptr || (punreg->trk_owner == nullptr && b->trk_seq != rec->reserved[1]))
        return nullptr;
    event_reg_cb_t *r = ereg_of(b);
    const rsm_reg_record *cmd = reg_record(b);
    const int reason = static_cast<int>(rec->reserved[0]);
    uint16_t flags;
    switch (reason) {
    // The reason selects what the last event carries: 1 and 3 mark it as no longer matching, 2 as
    // no longer in the group, and others ask just for re-arm events. With 4 no last event is made
    // at all.
    case 1:
    case 3: flags = PRED_REARM_EVENTS | PRED_UNASSIGN_NO_MATCH; break;
    case 2: flags = PRED_REARM_EVENTS | PRED_UNASSIGN_NO_GROUP; break;
    case 4: flags = 0; break;
    default: flags = PRED_REARM_EVENTS; break;
    }
    const auto *l = static_cast<const rsm_rhcl *>(punreg->trk_local_rhcl);
    for (uint32_t i = 0; l != nullptr && i < l->count && r->preds_used > 0; ++i) {
        auto *ri = static_cast<rsrc_inst_t *>(l->entries[i].rhcb->rh_inst);
        // An entry whose instance is gone, whose attribute is out of range or which this
        // registration does not watch is passed over: attribute 5 of an instance with 5 variables
        // (0 to 4) yields nothing.
        var_inst_t *vi = ri != nullptr && cmd->attr_id < ri->n_vars ? ri->vars[cmd->attr_id] : nullptr;
        event_pred_t *p = vi != nullptr ? pred_of(vi, b->trk_index) : nullptr;
        if (p == nullptr)
            continue;
        // No last event for an undefined variable or a predicate that was denied access; the
        // predicate still ends below.
        if (reason != 4 && !(vi->flags & VI_UNDEFINED) && !(p->flags & PRED_ACCESS_DENIED)) {
            // Its last event: the resource no longer belongs to the registration.
            p->flags |= flags;
            // Cutting the link limits the evaluation to this variable, and the index limits it to
            // this registration. It has to run before end_pred, which wipes the predicate and the
            // flags just set.
            vi->eval_next = nullptr;
            reg_eval(vi, b->trk_index, 0);
        }
        end_pred(r, p, undo, cmd->attr_count > 0);
    }
    if (r->preds_used == 0)
        free_preds(r);
    return b;
}

void reg_qevent_assign_rhs(rsm_ctb *qevent, rsm_ctb *registration)
{
    event_reg_cb_t *r = ereg_of(registration);
    if (r->erb_count == 0)
        return;
    std::vector<zt_resource_handle_t> handles;
    handles.reserve(r->erb_count);
    for (const rsm_erb *e = r->erb_head; e != nullptr; e = e->next)
        handles.push_back(e->rhcb->rh_handle);
    cmdu_assign_rsrc_hndls(qevent, handles.data(), static_cast<uint32_t>(handles.size()));
}

// ---- The event resource list.

void reg_add_refresh_event_rsrc_list(rsm_ctb *b, const zt_resource_handle_t *handles, uint32_t count, int kind,
                                     uint32_t options, uint64_t node_id)
{
    event_reg_cb_t *r = ereg_of(b);
    uint32_t me;
    const domain_info_t *d = domain_of(b, &me);
    // A refresh may come in several calls. The first opens a new generation, every call stamps the
    // resources it names, and the last sweeps out what kept an older number.
    if (kind == ERL_REFRESH && (options & ERL_NEW_GENERATION))
        r->generation += 1;
    const uint16_t aflag = kind == ERL_NEW ? 0x80 : (kind == ERL_ASSIGNED || kind == ERL_REFRESH) ? 0x40 : 0;
    Appender local{b, &b->trk_local_rhcl}, remote{b, &b->trk_remote_rhcl};
    rsm_erb *spare = nullptr;
    bool appended = false;
    for (uint32_t i = 0; i < count; ++i) {
        rsm_rhcb *rh = cmdu_rhcb_of(handles[i]);
        // One block is kept in reserve: when the handle is already listed it is not used up and
        // serves the next handle, and a leftover goes back to the pool at the end.
        if (spare == nullptr)
            spare = static_cast<rsm_erb *>(alloc_element(RSM_POOL_ERB));
        memset(spare, 0, sizeof *spare);
        spare->rhcb = rh;
        void *object = spare;
        // On anything but 1, object leads to the block already in the tree. Restamping it is what
        // protects a known resource from the sweep; it is not appended or sent again.
        if (rst_insert(&r->erb_tree, &object) != 1) {
            static_cast<rsm_erb *>(object)->generation = r->generation;
            continue;
        }
        rsm_erb *e = spare;
        spare = nullptr;
        e->generation = r->generation;
        erb_append(r, e);
        // The reference held by the list block, separate from the one Appender takes for the
        // command's entry.
        rh->rh_refs += 1;
        if (kind == ERL_PLAIN)
            continue;
        // A handle goes to the remote list only if its node is known and is another one. With me =
        // 2, a handle of node 5 goes remote, while one of node 2 or of no node stays local, as
        // does everything in a globalized registration.
        const uint32_t node = (b->trk_flags & TRK_GLOBALIZED) ? RSM_NO_NODE : node_of(d, handles[i]);
        Appender &to = node != RSM_NO_NODE && node != me ? remote : local;
        to.add(rh, aflag, static_cast<uint16_t>(node), count - i);
        appended = true;
    }
    if (spare != nullptr)
        free_element(RSM_POOL_ERB, spare);
    if (appended)
        rtg_queue(b);
    // Runs after the stamping above, since unseen means a generation below the current one: at
    // generation 5, a block left at 4 goes.
    if (kind == ERL_REFRESH && (options & ERL_DELETE_UNSEEN))
        reg_delete_from_erl(b, 4, 1, node_id);
}

void reg_remove_from_event_rsrc_list(rsm_ctb *b, const zt_resource_handle_t *handles, uint32_t count, int reason)
{
    event_reg_cb_t *r = ereg_of(b);
    if (r->erb_count == 0)
        return;
    rsm_erb *chain = nullptr;
    uint32_t n = 0;
    for (uint32_t i = 0; i < count; ++i) {
        rsm_rhcb key = {};
        key.rh_handle = handles[i];
        rsm_erb probe = {nullptr, nullptr, &key, 0};
        void *object = &probe;
        // Handles not listed are ignored, and so is a repeated one, which is gone from the tree by
        // its second turn.
        if (rst_delete(&r->erb_tree, &object) != 1)
            continue;
        auto *e = static_cast<rsm_erb *>(object);
        erb_unlink(r, e);
        e->next = chain;
        chain = e;
        ++n;
    }
    // The blocks go along with their references still held; nothing is released here.
    if (n > 0)
        cmdu_make_punreg_cmd(b, chain, n, reason);
}

void reg_delete_from_erl(rsm_ctb *b, int mode, int reason, uint64_t node_id)
{
    event_reg_cb_t *r = ereg_of(b);
    uint32_t me;
    const domain_info_t *d = domain_of(b, &me);
    const char *node_name = nullptr;
    uint32_t node = RSM_NO_NODE;
    if (mode == 6) {
        if (d == nullptr)
            LOG_ASSERT(b->trk_index, b->trk_flags, "node deletion of a registration without a domain");
        // The 64-bit identifier is passed low word first, the order node_of uses as well.
        node = get_node_num_from_ID(d, static_cast<uint32_t>(node_id), static_cast<uint32_t>(node_id >> 32));
        node_name = get_node_name_from_number(d == &cluster_domain_info[0] ? 0 : 1, node);
    }
    rsm_erb *chain = nullptr;
    uint32_t n = 0;
    for (rsm_erb *e = r->erb_head, *next; e != nullptr; e = next) {
        next = e->next;
        const zt_resource_handle_t &h = e->rhcb->rh_handle;
        // A refresh: older than this generation, of no node or of the refreshing one.
        const bool selected = mode == 4 ? e->generation < r->generation &&
                                              (!(h.header & 0x4000) || names_node(h, node_id))
                                        : names_node(h, node_id);
        if (!selected)
            continue;
        void *object = e;
        if (rst_delete(&r->erb_tree, &object) != 1)
            LOG_ASSERT(b->trk_index, mode, "event resource block missing from its tree");
        erb_unlink(r, e);
        // Reported while the block still holds its handle, before it is chained or released.
        if (mode == 6)
            reg_err_event(b, &h, 0, 0, nullptr, nullptr, 0xA0, node_name, node);
        if (mode != 6 || node_id == node_ID) {
            e->next = chain;
            chain = e;
            ++n;
        } else if (reason != 4) {
            erb_release(e);
        }
    }
    if (n > 0)
        cmdu_make_punreg_cmd(b, chain, n, reason);
}

void reg_remove_node_rh_from_event_rsrc_list(int domain_kind, uint32_t node, uint64_t node_id)
{
    const uint32_t scope = domain_kind == 0 ? TRK_SCOPE_SR : domain_kind == 1 ? TRK_SCOPE_DM : 0;
    const uint32_t me = domain_kind == 0 ? node_number_SR : domain_kind == 1 ? node_number_DD : RSM_NO_NODE;
    // Walks the whole tracking index, as registrations of all connections, and those without one,
    // may cover the node. The bound is read anew each turn.
    for (uint32_t i = 0; idxctrl_cmd_trkng_blk != nullptr && i <= idxctrl_cmd_trkng_blk->highest; ++i) {
        auto *b = static_cast<rsm_ctb *>(idxctrl_cmd_trkng_blk->slots[i]);
        // Passes over free slots, other commands, blocks not filed, other domains, and
        // registrations that target a class, which have no resources of the node to drop.
        if (b == nullptr || b->trk_kind != TRK_KIND_REGISTER || b->trk_ereg == nullptr ||
            (b->trk_flags & 0xE0000000) != scope ||
            (b->trk_flags & (TRK_REGISTERED | TRK_CLASS_TARGET)) != TRK_REGISTERED)
            continue;
        // When the node is this one the reason is 4, for which reg_punreg_event ends the
        // predicates without a last event; otherwise it is 3.
        reg_delete_from_erl(b, 6, node == me ? 4 : 3, node_id);
        const int changed = remove_node_from_node_list(b, node);
        if (node == me && (b->trk_flags & TRK_SAMI) && changed == 1) {
            const rsm_xcb *x = b->trk_xcb;
            const char *sel = x->used > 1 ? static_cast<const char *>(x->pieces[1].addr) : "";
            // The length includes the terminator: a selection of 10 characters is sent as 11.
            cmdu_make_sami_cmd(b, reg_record(b)->options & 0x8, 0xFFFF, 1, sel,
                               static_cast<uint32_t>(strlen(sel)) + 1);
        }
    }
}

void reg_scan_event_rsrc_list_for_send(const domain_info_t *domain, rsm_ctb *b, uint32_t node)
{
    // A globalized registration does not route by node, so there are no handles to pick out for
    // this one.
    if (b->trk_flags & TRK_GLOBALIZED)
        return;
    event_reg_cb_t *r = ereg_of(b);
    Appender remote{b, &b->trk_remote_rhcl};
    // Counts down with the walk, so it always covers this block and those after it: with 10 blocks
    // and the first match at the third, 8 places are reserved.
    uint32_t left = r->erb_count;
    bool any = false;
    for (const rsm_erb *e = r->erb_head; e != nullptr; e = e->next, --left)
        if (node_of(domain, e->rhcb->rh_handle) == node) {
            remote.add(e->rhcb, 0, static_cast<uint16_t>(node), left);
            any = true;
        }
    if (any)
        rtg_queue(b);
}

int reg_check_for_prior_reg(rsm_ctb *b, rsm_reg_record *cmd)
{
    // Returns 1 when there is no earlier registration and the command must go on by itself, 0 when
    // its resources were handed to the earlier one. Mode -1, because finding none is normal.
    rsm_ctb *prior = reg_get_reg_ctb(static_cast<rsm_lccb *>(b->trk_owner), cmd->reg_id, -1);
    if (prior == nullptr)
        return 1;
    auto *from = static_cast<rsm_rhcl *>(b->trk_local_rhcl);
    if (from != nullptr && from->count > 0) {
        rsm_rhcl *to = cmdu_rhcl_with_room(prior, &prior->trk_local_rhcl, from->count);
        memcpy(&to->entries[to->count], from->entries, sizeof(rsm_rhcl_entry) * from->count);
        to->count += from->count;
        // With the count left as it was, both lists would claim the same references and they would
        // be dropped twice.
        from->count = 0; // the references moved with the entries
    }
    rtg_queue(prior);
    return 0;
}

void reg_node_error(rsm_ctb *b, uint32_t node, uint32_t error, int only_if_covered)
{
    if (!(b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM)) || b->trk_ereg == nullptr)
        return;
    event_reg_cb_t *r = ereg_of(b);
    if (only_if_covered) {
        // The first node set holds either one node or a map; with neither matching, the
        // registration does not cover the node and no event is due.
        const bool covered = (r->nodes.flags & RSM_REG_ONE_NODE_1)
                                 ? r->nodes.set[0].node == node
                                 : r->nodes.set[0].map != nullptr && check_node_in_nlm(r->nodes.set[0].map, node);
        if (!covered)
            return;
    }
    // For 0x40011, a 0 from adding the node to the second list ends the call without events.
    if (error == 0x40011 && add_node_to_reg_nlm(&r->nodes, node, 2) == 0)
        return;
    const int domain = (b->trk_flags & TRK_SCOPE_SR) ? 0 : 1;
    const int message = error == 0x40011 ? 160 : 159;
    // The events name the node whose resources they are about.
    const char *name = get_node_name_from_number(domain, node);
    // One message serves all the events below and is freed after them, so it must stay intact
    // until the loop has ended.
    rsm_ced *ced = mcp_make_ced(b->trk_msg_locale, message, "s", name);
    const char *data = reinterpret_cast<const char *>(ced);
    // A registration on the class reports once, against the class handle; otherwise there is one
    // event for each listed resource of the node.
    if (b->trk_flags & TRK_CLASS_TARGET) {
        const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
        if (k != nullptr)
            reg_err_event(b, &k->handle, error, message, data, nullptr, 0, name, 0);
    } else {
        const domain_info_t *d = &cluster_domain_info[domain];
        for (const rsm_erb *e = r->erb_head; e != nullptr; e = e->next)
            if (node_of(d, e->rhcb->rh_handle) == node)
                reg_err_event(b, &e->rhcb->rh_handle, error, message, data, nullptr, 0, name, 0);
    }
    free(ced);
}

void reg_redirect(var_inst_t *chain)
{
    var_inst_t *stop = nullptr;
    uint32_t stop_count = 0;
    rsrc_class_ctrl_t *k = nullptr;
    for (var_inst_t *vi = chain, *next; vi != nullptr; vi = next) {
        next = vi->eval_next;
        // Overwritten on each turn and used once for the whole stop chain, so the variables passed
        // in must all be of one class.
        k = vi->inst->klass;
        // Its registrations hear that monitoring here is suspended.
        vi->eval_next = nullptr;
        // Evaluates for all registrations, with -1 as the index, and must come before the loop
        // below takes their predicates away.
        reg_eval(vi, -1, 0);
        for (event_pred_t *p = static_cast<event_pred_t *>(vi->preds), *pn = nullptr; p != nullptr; p = pn) {
            pn = p->next;
            // A denied predicate stays linked. It keeps preds from becoming null, and then the
            // variable is not stopped below.
            if (p->flags & PRED_ACCESS_DENIED)
                continue;
            rsm_ctb *b = block_at(p->trk_index);
            event_reg_cb_t *r = ereg_of(b);
            const rsm_reg_record *cmd = reg_record(b);
            rsrc_inst_t *ri = vi->inst;
            const uint16_t node = ri->node;
            // Node, instance and next predicate were read beforehand, because the memset clears
            // the predicate and free_preds may free the array it lies in.
            pred_unlink(p);
            memset(p, 0, sizeof *p);
            r->preds_used -= 1;
            if (r->preds_used == 0)
                free_preds(r);
            daemon_cntrs[kInstsUnassigned] += 1;
            if (cmd->attr_count > 0) {
                // The instance may stand on a list through this link, so it is emptied for the
                // notification and put back afterwards.
                rsrc_inst_t *saved = ri->chain;
                ri->chain = nullptr;
                rsm_id_list disable;
                inst_request_stop_pattr_caching(ri, cmd->attr_count, cmd->attr_ids, &disable);
                cmdu_enable_disable_pattr_notify(false, ri, disable);
                ri->chain = saved;
            }
            // The registration is sent after its resource only when it belongs to a client's
            // connection and is globalized; a peer's or an unowned one is not redirected from
            // here.
            if (!is_peer(b) && b->trk_owner != nullptr && (b->trk_flags & TRK_GLOBALIZED))
                cmdu_redirect_reg_cmd(b, node, ri->owner);
        }
        if (vi->preds == nullptr && inst_request_stop_monitor_var(vi, 'r') == INST_SEND)
            chain_var(vi, &stop, &stop_count);
    }
    if (stop != nullptr)
        cmdu_stop_monitor(1, k, stop, stop_count);
}

// ---- A connection's end.

void reg_unreg_event_all(rsm_lccb *c)
{
    for (rsm_ctb *b = c->reg_cmds, *next; b != nullptr; b = next) {
        // Read first, as free_ctb_check at the end of the turn may free the block.
        next = b->trk_next;
        // Commands not yet filed are left on the connection's list untouched.
        if (!(b->trk_flags & TRK_REGISTERED) || b->trk_ereg == nullptr)
            continue;
        const rsm_reg_record *cmd = reg_record(b);
        rsm_reg_undo undo;
        // Ends all predicates without last events; what no longer needs monitoring or caching is
        // then stopped from the undo before the next registration is handled.
        unlink_preds(ereg_of(b), &undo, cmd->attr_count > 0);
        rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
        if (undo.stop_vars != nullptr && k != nullptr)
            cmdu_stop_monitor(1, k, undo.stop_vars, undo.stop_var_count);
        for (rsrc_inst_t *ri = undo.stop_insts, *rn; ri != nullptr; ri = rn) {
            rn = ri->chain;
            ri->chain = nullptr;
            rsm_id_list disable;
            inst_request_stop_pattr_caching(ri, cmd->attr_count, cmd->attr_ids, &disable);
            cmdu_enable_disable_pattr_notify(false, ri, disable);
        }
        // Made while the block still has its owner and flags, which are cleared below.
        cmdu_make_runreg_cmd(b);
        if (b->trk_flags & TRK_SAMI)
            cmdu_make_sami_cmd(b, 0, 0, 0, nullptr, 0);
        b->trk_flags &= ~(TRK_REGISTERED | TRK_SAMI);
        daemon_cntrs[kEventsUnregistered] += 1;
        *b->trk_prev = b->trk_next;
        // trk_prev holds the address of the pointer that leads to this block, the list head or the
        // previous block's trk_next, so unlinking needs no special case for the first.
        if (b->trk_next != nullptr)
            b->trk_next->trk_prev = b->trk_prev;
        b->trk_next = nullptr;
        b->trk_prev = nullptr;
        b->trk_owner = nullptr;
        free_ctb_check(b);
    }
    if (RegTable *t = table_of(c)) {
        // The entries are not freed one by one: the filed registrations are already off the list,
        // and the table goes as a whole.
        for (uint32_t i = 0; i < t->count; ++i)
            free(t->slot[i].entries);
        free(t);
    }
    c->reg_table = nullptr;
    c->reg_table_count = 0;
}

// ---- The "regs" dump.

void dump_registration(rsm_ctb *b)
{
    // Checked here because reg_record and ereg_of assert on a missing record or block, and a dump
    // should just pass such a command over.
    if (b->trk_ereg == nullptr || b->trk_xcb == nullptr)
        return;
    const rsm_reg_record *cmd = reg_record(b);
    const event_reg_cb_t *r = ereg_of(b);
    const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
    const char *base = reinterpret_cast<const char *>(cmd);
    const auto *c = static_cast<const rsm_lccb *>(b->trk_owner);
    tr_record_printf_1(RSM_TRACE_COMPONENT,
                       "regs: block %u id 0x%08x connection %d code 0x%08x class %s attribute %u%c options 0x%x "
                       "flags 0x%08x\n",
                       b->trk_index, cmd->reg_id, c != nullptr ? c->lcid : -1, cmd->code,
                       k != nullptr && k->name != nullptr ? k->name : "?", cmd->attr_id, cmd->kind, cmd->options,
                       b->trk_flags);
    tr_record_printf_1(RSM_TRACE_COMPONENT, "regs:   expression \"%s\" re-arm \"%s\" returns %u attributes\n",
                       base + cmd->expr_offset, cmd->rearm_offset != RSM_NONE ? base + cmd->rearm_offset : "",
                       cmd->attr_count);
    if (cmd->code == 0x48000003 && b->trk_xcb->used > 1 && b->trk_xcb->pieces[1].addr != nullptr)
        tr_record_printf_1(RSM_TRACE_COMPONENT, "regs:   selection \"%s\"\n",
                           static_cast<const char *>(b->trk_xcb->pieces[1].addr));
    tr_record_printf_1(RSM_TRACE_COMPONENT, "regs:   %u predicates, %u resources, generation %u\n", r->preds_used,
                       r->erb_count, r->generation);
    // Runs over the full capacity, not the count in use, since ended predicates leave free slots
    // in between.
    for (uint32_t i = 0; i < r->preds_cap; ++i) {
        const event_pred_t &p = r->preds[i];
        if (p.vi != nullptr)
            tr_record_printf_1(RSM_TRACE_COMPONENT, "regs:   predicate %u flags 0x%04x active %u variable 0x%04x\n", i,
                               p.flags, p.active, p.vi->flags);
    }
    for (const rsm_erb *e = r->erb_head; e != nullptr; e = e->next) {
        const zt_resource_handle_t &h = e->rhcb->rh_handle;
        tr_record_printf_1(RSM_TRACE_COMPONENT, "regs:   resource 0x%08x 0x%08x 0x%08x 0x%08x 0x%08x generation %u\n",
                           h.header, h.id.id1, h.id.id2, h.id.id3, h.id.id4, e->generation);
    }
}

void resmond_register_registrations()
{
    // Starts from the handlers already registered and replaces six of them, so that registering
    // the set again does not wipe out the rest.
    rsm_observation_handlers h = resmond_handlers.observation;
    h.dump_registration = dump_registration;
    h.free_event_reg = free_event_reg;
    h.reg_unreg_event_all = reg_unreg_event_all;
    h.cmdu_reg_to_new_nodes = cmdu_reg_to_new_nodes;
    h.cmdu_redo_reg_select = cmdu_redo_reg_select;
    h.reg_remove_node_rh_from_event_rsrc_list = reg_remove_node_rh_from_event_rsrc_list;
    rsm_register_observation(h);
    rsm_register_reg_id_check(reg_id_refused);
}
