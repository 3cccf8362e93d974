// The table of per-network records. Unused offsets all point at one zeroed placeholder,
// so code can read any offset's record without testing first; a record is one block,
// zeroed, then given its few non-zero starting values.
#include <tpsv_assert.h>
#include <tpsv_globals.h>
#include <tpsv_local_queue.h>
#include <tpsv_mem.h>
#include <tpsv_state.h>

#include <string.h>

#include <new>

// Maps each network offset to a record through a table of pointers, in which the placeholder's
// address marks a free offset. A record is built by allocate_entry, reached through operator[],
// moved by offset_move and torn down by deallocate_entry, which first releases what the record
// owns. The asserts keep the central rule: the placeholder is never freed, and a record in use is
// never overwritten by another.
server_state_group am_group;
int CurAdap = 0;

namespace {

constexpr timeval kOff = {TPSV_TIMER_OFF, 0};

server_state *zeroed_record()
{
    void *p = tpsv_alloc(sizeof(server_state), "server_state");
    memset(p, 0, sizeof(server_state));
    return static_cast<server_state *>(p);
}

} // namespace

// The placeholder is made first, because the loop points the whole table at it; from then on no
// entry is null.
server_state_group::server_state_group() : is_initialized(0), am_group_dummy(zeroed_record())
{
    for (server_state *&p : am_group_ptr)
        p = am_group_dummy;
}

// For a free offset this returns the shared placeholder, so a write through it shows up at the
// other free offsets as well. Code that writes should check is_entry_allocated first.
server_state &server_state_group::operator[](int offset)
{
    TPSV_ASSERT(offset >= 0 && offset < TPSV_MAX_OFFSETS);
    return *am_group_ptr[offset];
}

bool server_state_group::is_entry_allocated(int offset) const
{
    return offset >= 0 && offset < TPSV_MAX_OFFSETS && am_group_ptr[offset] != am_group_dummy;
}

// Expects a zeroed record. With n below 1 there is no node array, as for the placeholder;
// last_node starts at -1, which means no node entered yet, whatever n is.
void server_state_group::init_entry(server_state &r, int n)
{
    r.all_nodes.last_node = -1;
    if (n >= 1) {
        r.all_nodes.node = static_cast<node_t *>(tpsv_alloc(sizeof(node_t) * static_cast<size_t>(n), "all_nodes"));
        memset(r.all_nodes.node, 0, sizeof(node_t) * static_cast<size_t>(n));
    } else {
        r.all_nodes.node = nullptr;
    }
    r.myself.defined = UNKNOWN_IP_ADDR;
    r.myself.address = UNKNOWN_IP_ADDR;
    r.adapterByAddr = r.adapterByNode = r.pingListByAddr = nullptr;
    clear_GSid_array(r.my_group);
    clear_GSid_array(r.last_group);
    clear_GSid_array(r.service_list);
    clear_GSid_array(r.last_stable_group);
    r.Tnetmon = r.Tunstable_quarantine = r.TifUnstableSetNCT = r.Treach_grace = kOff;
    r.adapter_not_configured = Hb_False;
    r.received_messages = 0;
    r.lastNetmonStatus = NMS_UNSET;
    r.CurrentVersion = r.NewVersion = r.PreviousVersion = version;
}

void server_state_group::allocate_entry(int offset, int n)
{
    TPSV_ASSERT(offset >= 0 && offset < TPSV_MAX_OFFSETS);
    // Until the first allocation the placeholder is plain zero bytes, so its last_node reads 0;
    // from here on it reads -1 like that of a new record.
    if (is_initialized == 0) {
        init_entry(*am_group_dummy, 0);
        am_group_dummy->in_use = 0;
        is_initialized = 1;
    }
    TPSV_ASSERT(am_group_ptr[offset] == am_group_dummy);
    server_state *r = zeroed_record();
    init_entry(*r, n);
    am_group_ptr[offset] = r;
}

void server_state_group::deinit_entry(int offset)
{
    server_state &r = *am_group_ptr[offset];
    // Looks the record up again through am_group, so the table must still point to it; that is why
    // the caller resets the pointer last.
    local_queue_delete(offset);
    for (H_table_str **t : {&r.adapterByAddr, &r.adapterByNode, &r.pingListByAddr, &r.origLocalProcTbl,
                            &r.origNonLocalProcTbl, &r.localProcTbl, &r.nonLocalProcTbl}) {
        Hash_free(*t);
        *t = nullptr;
    }
    ccst_free(r.all_nodes.node);
    r.all_nodes.node = nullptr;
}

void server_state_group::deallocate_entry(int offset)
{
    TPSV_ASSERT(offset >= 0 && offset < TPSV_MAX_OFFSETS);
    TPSV_ASSERT(am_group_ptr[offset] != am_group_dummy);
    deinit_entry(offset);
    ccst_free(am_group_ptr[offset]);
    am_group_ptr[offset] = am_group_dummy;
}

// Takes pairs up to one whose from_offset is -1 and works in three passes, so that chains and
// swaps succeed. For 0 to 1 and 1 to 0, both pointers are saved, both offsets become free, then
// each record goes to its new place; moving directly would overwrite one of them. Just the
// pointers move, so numberOfInserts stays in the old order until local_queue_recount runs.
void server_state_group::offset_move(const server_state_offset_pair *pairs)
{
    server_state *saved_am_group_ptr[TPSV_MAX_OFFSETS] = {};
    int i = 0;
    for (const server_state_offset_pair *op = pairs; op->from_offset != -1; ++op, ++i) {
        TPSV_ASSERT(i < 16);
        TPSV_ASSERT(op->from_offset >= 0 && op->from_offset < TPSV_MAX_OFFSETS);
        TPSV_ASSERT(op->to_offset >= 0 && op->to_offset < TPSV_MAX_OFFSETS);
        // A pointer already saved means that the same source was listed twice.
        TPSV_ASSERT(saved_am_group_ptr[op->from_offset] == nullptr);
        saved_am_group_ptr[op->from_offset] = am_group_ptr[op->from_offset];
    }
    for (const server_state_offset_pair *op = pairs; op->from_offset != -1; ++op)
        am_group_ptr[op->from_offset] = am_group_dummy;
    for (const server_state_offset_pair *op = pairs; op->from_offset != -1; ++op) {
        // The target must have been free from the start or emptied as a source in the pass before;
        // two records sent to one offset also stop here.
        TPSV_ASSERT(am_group_ptr[op->to_offset] == am_group_dummy);
        am_group_ptr[op->to_offset] = saved_am_group_ptr[op->from_offset];
    }
}
