// Routing: one pass over the detached routing queue decides for each block whether it is
// carried out here, sent to the daemons of other nodes, or both, and hands the pass's
// sends to the peer sender before its local work to local processing.
#include <string.h>

#include <vector>

#include "resmond_engine.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_mem.h"
#include "resmond_trace.h"

// Sorts the blocks that rtg_queue appended into a send list and a process list. rtg_route_cmds
// picks a router by the block's flags and kind; the router returns a combination of kLocal and
// kPeers, where 0 means that the block goes no further. References carry the ownership: the queue
// holds one, and each list a block joins takes another, which the function working off that list
// hands on or drops. Where a hook in engine_later or engine_events is not registered, the list's
// reference is simply dropped.
RSM_SOURCE("diz/mcdaemon/engine/resmond_route");

namespace {

// Bits, not alternatives: 3 sends a block to the peers and also carries it out here, 0 does
// neither.
constexpr int kLocal = 1, kPeers = 2;

// The parameter is untyped, so the caller must know that the list is an rsm_rhcl; route_qdef keeps
// an rsm_qdl in the same block field.
bool has_work(const void *l)
{
    const auto *h = static_cast<const rsm_rhcl *>(l);
    return h != nullptr && h->count > h->next_to_process;
}

// Step 1 of both routers: a command whose targets are handles goes where they live.
bool by_handles(const rsm_ctb *b, int *result)
{
    *result = (has_work(b->trk_local_rhcl) ? kLocal : 0) | (has_work(b->trk_remote_rhcl) ? kPeers : 0);
    // True as soon as a list exists, even an exhausted one. The result is then 0, and the router
    // returns it without looking at nodes or maps.
    return b->trk_local_rhcl != nullptr || b->trk_remote_rhcl != nullptr;
}

// One local answer per client command is expected (registrations count their own).
void preset_pending(rsm_ctb *b, int result)
{
    if (!(result & kLocal) || b->trk_kind == TRK_KIND_REGISTER)
        return;
    b->trk_pending = b->trk_target_count;
    for (int i = 0; i < b->trk_target_count; ++i)
        b->trk_targets[i].pending = 1;
}

void trace_route(const rsm_ctb *b, int result)
{
    if (rsm_trc(TRC_ROUTG))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "routg: block %u kind %u class %u flags 0x%x -> %d\n", b->trk_index,
                           b->trk_kind, b->trk_class_id, b->trk_flags, result);
}

void cmd_process_cmds(std::vector<rsm_ctb *> &list)
{
    for (rsm_ctb *b : list) {
        // The flag forces a single local pass; left set, a block queued again would skip its
        // router.
        b->trk_flags &= ~TRK_LOCAL_NOW;
        const bool rm_command = b->trk_kind == TRK_KIND_COMMAND || b->trk_kind == TRK_KIND_CLASS_MULTI;
        if (rm_command && !(b->trk_flags & TRK_FETCH_FIRST)) {
            if (b->trk_flags & TRK_CLASS_TARGET)
                cmd_send_to_RCCP(b);
            else
                cmd_send_to_RCP(b);
        } else if (cmd_process_local(b)) {
        } else if (engine_events.cmd_other_kind != nullptr) {
            engine_events.cmd_other_kind(b); // takes the list's reference
        } else {
            b->trk_refs -= 1;
            free_ctb_check(b);
        }
    }
    RSM_CALL(client, mcp_complete_response_queue);
}

void cmd_send_cmds(std::vector<rsm_ctb *> &list)
{
    for (rsm_ctb *b : list) {
        if (engine_later.cmd_send_to_peers != nullptr) {
            engine_later.cmd_send_to_peers(b); // takes the list's reference
        } else {
            b->trk_refs -= 1;
            free_ctb_check(b);
        }
    }
}

// This node has a separate number in each scope, so a target must be compared with the number of
// the block's own scope.
uint32_t own_number(const rsm_ctb *b)
{
    if (b->trk_flags & TRK_SCOPE_SR)
        return node_number_SR;
    if (b->trk_flags & TRK_SCOPE_DM)
        return node_number_DD;
    return 0;
}

} // namespace

rsm_engine_later engine_later;
void rsm_register_engine_later(const rsm_engine_later &h) { engine_later = h; }
rsm_engine_events engine_events;
void rsm_register_engine_events(const rsm_engine_events &h) { engine_events = h; }

void rtg_queue(rsm_ctb *b)
{
    // A block has a single trk_rtq_next link, so queueing it twice would corrupt the chain. A
    // second call leaves its place and its reference count unchanged.
    if (b->trk_flags & TRK_ON_ROUTE_Q)
        return;
    b->trk_rtq_next = nullptr;
    if (routing_queue.tail != nullptr)
        routing_queue.tail->trk_rtq_next = b;
    else
        routing_queue.head = b;
    routing_queue.tail = b;
    b->trk_refs += 1;
    b->trk_flags |= TRK_ON_ROUTE_Q;
}

int route_subdivided(rsm_ctb *b)
{
    int result;
    if (by_handles(b, &result))
        return result;
    if (b->trk_kind == TRK_KIND_UNREGISTER)
        return kPeers;
    if (b->trk_flags & TRK_SCOPE_LOCAL || !(b->trk_flags & (TRK_SCOPE_SR | TRK_SCOPE_DM))) {
        result = kLocal;
    } else {
        const uint32_t me = own_number(b);
        const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
        const rsm_node_map *map = k != nullptr ? k->node_maps[(b->trk_flags & TRK_SCOPE_SR) ? 0 : 1] : nullptr;
        if (b->trk_flags & TRK_ONE_NODE) {
            result = b->trk_target_node.node == me ? kLocal : kPeers;
        } else if (b->trk_target_node.list != nullptr) {
            const rsm_node_ranges *l = b->trk_target_node.list;
            if (l->count == 0 && b->trk_kind == TRK_KIND_COMMAND) {
                // The selection's nodes are none the domain knows: nothing is sent, and
                // nothing would answer.
                cmd_answer_no_resources(b);
                return 0;
            }
            // The peers are included even when the ranges name just this node. Both ends belong to
            // a range: with 3 to 5 and own number 5 the result is 3, with own number 6 it is 2.
            result = kPeers;
            for (uint32_t i = 0; i < l->count; ++i)
                if (l->range[i].first <= me && me <= l->range[i].last) {
                    result |= kLocal;
                    break;
                }
        } else {
            if (map == nullptr) {
                // No node of the domain's table has the class (a table not written yet,
                // or emptied): nothing is sent, and nothing would answer.
                trace_route(b, 0);
                if (b->trk_kind == TRK_KIND_COMMAND || b->trk_kind == TRK_KIND_QUERY_DYN)
                    cmd_answer_no_resources(b);
                return 0;
            }
            // A map holding just this node gives kLocal, three nodes including this one give both
            // bits, and one foreign node gives 0 here and kPeers below. TRK_LOCAL_DONE takes away
            // the local part only.
            result = map->nodes > 1 ? kPeers : 0;
            if (check_node_in_nlm(map, me))
                result |= (b->trk_flags & TRK_LOCAL_DONE) ? 0 : kLocal;
            else
                result |= kPeers;
        }
    }
    preset_pending(b, result);
    return result;
}

int route_globalized(rsm_ctb *b)
{
    int result;
    if (by_handles(b, &result))
        return result;
    if (b->trk_kind == TRK_KIND_UNREGISTER)
        return kPeers;
    // The class's own instance tells where a class-level query or registration lives: on
    // the node a manager's answer redirected it to, else here.
    if (b->trk_flags & TRK_ONE_NODE) {
        result = kPeers;
    } else {
        const rsrc_class_ctrl_t *k = rsm_class(b->trk_class_id);
        const auto *ri = k != nullptr ? static_cast<const rsrc_inst_t *>(k->instance) : nullptr;
        const bool away = (b->trk_kind == TRK_KIND_REGISTER || b->trk_kind == TRK_KIND_QUERY_DYN) && ri != nullptr &&
                          (ri->wait.flags & RI_REDIRECTED);
        if (away) {
            // The node is written into the block because the sender is given nothing but the
            // block. TRK_ONE_NODE also makes a later pass choose the peers without asking the
            // class's instance again.
            b->trk_target_node.node = ri->node;
            b->trk_flags |= TRK_ONE_NODE;
        }
        result = away ? kPeers : kLocal;
    }
    preset_pending(b, result);
    return result;
}

int route_qdef(rsm_ctb *b)
{
    if (b->trk_remote_rhcl != nullptr)
        LOG_ASSERT(b->trk_index, 0, "definition query with a remote list");
    const uint32_t me = own_number(b);
    const uint32_t first = b->trk_class_id == RSM_NO_CLASS ? 0 : b->trk_class_id;
    const uint32_t last = b->trk_class_id == RSM_NO_CLASS ? CDB_max_class_id : b->trk_class_id;
    auto *l = static_cast<rsm_qdl *>(b->trk_local_rhcl);
    // The option word is the fourth 32-bit word of the first piece, hence the 16 bytes required
    // before it is read. Descriptions are wanted when its lowest bit is clear.
    const bool descriptions = b->trk_xcb != nullptr && b->trk_xcb->used > 0 && b->trk_xcb->pieces[0].len >= 16 &&
                              !(static_cast<const uint32_t *>(b->trk_xcb->pieces[0].addr)[3] & 1);
    for (uint32_t id = first; id <= last; ++id) {
        const rsrc_class_ctrl_t *k = rsm_class(id);
        if (k == nullptr)
            continue;
        if (l == nullptr) {
            // Sized for every id in the range, as the number of existing classes is not known yet:
            // ids 0 to 9 with 3 classes get room for 10 entries, and count ends at 3.
            l = static_cast<rsm_qdl *>(resmond_malloc_clear(sizeof(rsm_qdl) + sizeof(rsm_qdl_entry) * (last - first + 1)));
            l->tag = RSM_QDL_TAG;
        }
        // Mode 0 leaves descriptions out, 1 is for a class with its rm set, 2 for one without;
        // mode 2 also gets node 0 instead of this node's number.
        const uint16_t mode = !descriptions ? 0 : k->rm != nullptr ? 1 : 2;
        l->e[l->count++] = {static_cast<uint16_t>(id), static_cast<uint16_t>(mode == 2 ? 0 : me), mode};
    }
    if (l == nullptr) {
        // Every class asked for, and the database has none.
        cmd_answer_no_resources(b);
        return 0;
    }
    b->trk_local_rhcl = l;
    // The whole query is a single target, so target 0 waits for as many answers as there are
    // entries.
    b->trk_pending = l->count;
    b->trk_targets[0].pending = l->count;
    return kLocal;
}

void rtg_route_cmds(rsm_ctb *queue)
{
    std::vector<rsm_ctb *> process, send;
    while (queue != nullptr) {
        rsm_ctb *b = queue;
        // The link is read and cleared first, as the block may be freed below or be queued again.
        queue = b->trk_rtq_next;
        b->trk_rtq_next = nullptr;
        b->trk_refs -= 1;
        b->trk_flags &= ~TRK_ON_ROUTE_Q;
        if (b->trk_flags & TRK_CANCELLED) {
            if (!free_ctb_check(b))
                LOG_ASSERT(b->trk_index, b->trk_refs, "cancelled block still held");
            continue;
        }
        int result;
        if (b->trk_flags & TRK_LOCAL_NOW)
            result = kLocal;
        else if (b->trk_kind == TRK_KIND_DEF_QUERY)
            result = route_qdef(b);
        else if (b->trk_flags & TRK_SUBDIVIDED)
            result = route_subdivided(b);
        else if (b->trk_flags & TRK_GLOBALIZED)
            result = route_globalized(b);
        else
            LOG_ASSERT(b->trk_index, b->trk_flags, "block without a routing type");
        trace_route(b, result);
        // One reference for each list: with result 3 the block gains two, so one side can finish
        // with it while the other still needs it.
        if (result & kLocal) {
            b->trk_refs += 1;
            process.push_back(b);
        }
        if (result & kPeers) {
            b->trk_refs += 1;
            send.push_back(b);
        }
        // No list took the block and the queue's reference is already gone, so it is freed here
        // unless another holder remains.
        if (result == 0)
            free_ctb_check(b);
    }
    if (!send.empty())
        cmd_send_cmds(send);
    if (!process.empty())
        cmd_process_cmds(process);
}

rsrc_mgr_ctrl_t *class_manager(const rsrc_class_ctrl_t *k)
{
    if (k == nullptr)
        return nullptr;
    if (k->rm != nullptr)
        return k->rm;
    for (uint32_t i = 0; i < CDB_number_cmmaps; ++i)
        if (class_mgr_maps[i].class_id == k->class_id)
            return rsm_manager(class_mgr_maps[i].rm_id);
    return nullptr;
}

// Falls back from the manager's name to the class's and then to an empty string, so callers can
// use the result as a message insert without a null test.
const char *class_manager_name(const rsrc_class_ctrl_t *k)
{
    const rsrc_mgr_ctrl_t *m = class_manager(k);
    if (m != nullptr && m->rm_name != nullptr)
        return m->rm_name;
    return k != nullptr && k->name != nullptr ? k->name : "";
}
