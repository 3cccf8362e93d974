// The group record table: one record per membership, its token the slot's index;
// allocation, reclaim of ended memberships, the cached data notifications point into, and
// (threaded build) the per-group turns that keep one group's callbacks in arrival order.
#include <memory>

#include "gr_sv_int.h"

namespace grsv {

// ---- Cached data -------------------------------------------------------------------------

namespace {
gr_sv_provider_t to_provider(const qgs_wire::provider &p)
{
    gr_sv_provider_t out;
    out.gs_provider_id = int32_t(p.word());
    return out;
}
} // namespace

// Copies the wire list into storage this object owns, then points the public struct at it. The
// struct borrows from v, so the next set() or clear() invalidates a gs_providers pointer taken
// earlier.
void membership_info::set(const std::vector<qgs_wire::provider> &in)
{
    v.clear();
    v.reserve(in.size());
    for (const auto &p : in)
        v.push_back(to_provider(p));
    // Count and pointer are read after the vector is filled, since growth during the fill could
    // move the array.
    m.gs_count = uint32_t(v.size());
    m.gs_providers = v.data();
}
void membership_info::clear()
{
    // Swapping with a temporary gives the memory back, where v.clear() would keep the capacity.
    // Resetting m then drops the pointer into the released array.
    std::vector<gr_sv_provider_t>().swap(v);
    m = gr_sv_membership_t();
}

void state_value::set(qgs_wire::Bytes in)
{
    // The state is raw bytes with an explicit length and no terminator, so readers have to go by
    // gs_length.
    v.assign(in.begin(), in.end());
    s.gs_length = int32_t(v.size());
    s.gs_state = v.data();
}
void state_value::clear()
{
    std::vector<char>().swap(v);
    s = gr_sv_state_value_t();
}

void leave_cache::set(const std::vector<qgs_wire::leave_info> &in)
{
    v.clear();
    for (const auto &e : in)
        v.push_back(gr_sv_leave_info_t{e.voluntary_or_failure, e.voluntary_leave_code});
    a.gs_count = uint32_t(v.size());
    a.gs_leave_codes = v.data();
}
void leave_cache::clear()
{
    std::vector<gr_sv_leave_info_t>().swap(v);
    a = gr_sv_leave_array_t();
}

void expel_cache::set(const qgs_wire::expel_info &in)
{
    flag.assign(in.flag.begin(), in.flag.end());
    // The stored flag gets a terminating zero that the reported length leaves out: a two-byte flag
    // occupies three bytes and reports 2.
    flag.push_back(0);
    e.gs_deactivate_phase = int32_t(in.deactivate_phase);
    e.gs_expel_flag_length = int32_t(in.flag.size());
    e.gs_expel_flag = flag.data();
}
void expel_cache::clear()
{
    std::vector<char>().swap(flag);
    e = gr_sv_expel_info_t();
}

void message_cache::set(qgs_wire::Bytes in)
{
    v.assign(in.begin(), in.end());
    m.gs_length = int32_t(v.size());
    m.gs_message = v.data();
}
void message_cache::clear()
{
    std::vector<char>().swap(v);
    m = gr_sv_provider_message_t();
}

void attributes_cache::set(const qgs_wire::gattr &in)
{
    have = true;
    name = in.group_name;
    source = in.src_grp_name;
    a.gs_version = in.qgs_version;
    a.gs_sizeof_group_attributes = in.length;
    a.gs_client_version = in.supp_version;
    a.gs_batch_control = gr_sv_batch_ctrl_t(in.batch_control);
    a.gs_num_phases = gr_sv_num_phases_t(in.num_phases);
    a.gs_source_reflection_num_phases = gr_sv_num_phases_t(in.src_refl_num_phases);
    a.gs_group_default_vote = gr_sv_vote_value_t(in.default_vote);
    a.gs_merge_control = gr_sv_merge_ctrl_t(in.merge_ctrl);
    a.gs_time_limit = in.time_limit;
    a.gs_source_reflection_time_limit = in.src_refl_time_limit;
    // Both name pointers refer to the strings copied above, so they last until the next set() or
    // clear().
    a.gs_group_name = name.data();
    a.gs_source_group_name = source.data();
}
void attributes_cache::clear()
{
    have = false;
    name.clear();
    source.clear();
    a = gr_sv_group_attributes_t();
}

void special_cache::clear()
{
    have = false;
    d = gr_sv_special_data_t();
    blocks.clear();
    reasons.clear();
}
// Appends a block and chains it to the ones before it. The struct d points at the first block and
// each block at its successor, so three calls give d to 1 to 2 to 3. Those links are addresses of
// elements in blocks, so the elements have to stay in place while the chain is in use. The have
// flag is left to the caller.
special_block &special_cache::add(uint32_t flag, int32_t count, int32_t length, qgs_wire::Bytes entries)
{
    special_block &b = blocks.emplace_back();
    b.entries.assign(entries.begin(), entries.end());
    b.b.gs_special_flag = flag;
    b.b.gs_special_num_entries = count;
    b.b.gs_special_length = length;
    b.b.gs_special = b.entries.data();
    // The first block becomes the head of the chain. For a later one, the second-to-last element
    // is its predecessor, because the new block is already at the end.
    if (blocks.size() == 1)
        d.gs_special_data = &b.b;
    else
        std::prev(std::prev(blocks.end()))->b.gs_next_special_block = &b.b;
    return b;
}

void ip_membership_info::set(qgs_wire::Bytes entries, int32_t count, int32_t length)
{
    v.clear();
    // Entries are length bytes apart and the first four bytes of each are the address: with length
    // 16, entry 2 is read at offset 32. A length below 4 cannot hold an address and yields an
    // empty list, as does a zero or negative count.
    for (int32_t i = 0; i < count && length >= 4; ++i) {
        gr_sv_ip_addr a{};
        memcpy(&a.ip4, entries.data() + size_t(i) * size_t(length), 4);
        v.push_back(a);
    }
    m.gs_count = uint32_t(v.size());
    m.gs_ip_members = v.data();
}
void ip_membership_info::clear()
{
    std::vector<gr_sv_ip_addr>().swap(v);
    m = gr_sv_adapter_ip_membership_t();
}

// Releases the data that notifications point into, so pointers handed out earlier are dead
// afterwards. Flags, protocol tokens and the group name stay as they are.
void grp_info::delete_cached()
{
    current_providers.clear();
    changing_providers.clear();
    current_state.clear();
    proposed_state.clear();
    source_state.clear();
    leave_info.clear();
    expel_info.clear();
    message_info.clear();
    current_ip.clear();
    changing_ip.clear();
    special_info.clear();
}

// ---- The table -----------------------------------------------------------------------------

namespace {

// One slot; slots are allocated one by one and never move, so a lock or condition in
// use stays where its holders look for it while the table grows.
struct Slot {
    gr_sv_rwlock_t ginfo_lock;
    uint32_t ginfo_sequence_assign = 0;
    uint32_t ginfo_sequence_process = 0;
    gr_sv_condition_t ginfo_sequence_condition;
    std::unique_ptr<grp_info> record; // none: on the free list
    grp_info spare;                   // the record itself, kept with its slot
};

// The vector may reallocate when it grows, which moves the owning pointers but not the slots.
// Looking up a slot therefore needs the table lock, while using one already found does not.
std::vector<std::unique_ptr<Slot>> slots;
// Points at the spare members of slots without a record and owns nothing. The front entry is the
// next token to be handed out.
std::vector<grp_info *> free_list;
int32_t SeqForSubscription = 0, SeqForRecycle = 0;

// The most memberships a process may have at once: the daemon takes no token past it.
constexpr int kMaxTokens = 1024;

// Maps a negative or too large token to null. A slot that is found may still have no record, which
// callers test separately.
Slot *slot_of(gr_sv_token_t t) { return t >= 0 && size_t(t) < slots.size() ? slots[t].get() : nullptr; }

// The increment happens under the lock, so two threads cannot draw the same number. The counters
// start at 0, so the first number drawn is 1.
int32_t draw(gr_sv_llock_t &l, int32_t &counter)
{
    LHold h(l);
    return ++counter;
}

void reset_record(grp_info *g, gr_sv_token_t t)
{
    *g = grp_info();
    // The assignment above wiped the token. It has to be put back, because alloc_grp_info uses the
    // spare's token to find the slot.
    g->provider_token = t;
    g->provider.gs_provider_id = kProviderNone;
}

// Under the table's write lock.
void free_locked(gr_sv_token_t t)
{
    Slot *s = slot_of(t);
    if (!s || !s->record)
        return;
    {
        // Waits until nobody holds the record's lock. The lock belongs to the slot, not the
        // record, so it survives the destruction of the record.
        WrHold h(s->ginfo_lock);
        GRSV_TRACE(4, "token_recycle:  Deallocate token %d name=%.32s\n", t, s->record->group_name);
        s->record.reset();
    }
    reset_record(&s->spare, t);
    // Goes to the front, so the token freed last is reused first.
    free_list.insert(free_list.begin(), &s->spare);
    // The turns restart; the condition is kept as it is, since the thread that passed the
    // last turn may still be leaving its mutex.
    LHold q(locks.sequence_lock);
    s->ginfo_sequence_assign = 0;
    s->ginfo_sequence_process = 0;
}

// Under the table's write lock: frees the oldest reusable record (subscriber records only
// for a new subscriber).
void reclaim_oldest_reusable(int for_subscriber)
{
    gr_sv_token_t best = -1;
    int32_t best_point = 0;
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot *s = slots[i].get();
        if (!s->record)
            continue;
        RdHold h(s->ginfo_lock);
        const grp_info &g = *s->record;
        // A subscriber's record is passed over when the new member is not a subscriber, while a
        // new subscriber may take over either kind.
        if (!g.reusable || (g.i_am_subscriber && !for_subscriber))
            continue;
        // The smallest recycle number wins: of records numbered 7 and 5, the one with 5 is freed.
        // On a tie the lower slot stays chosen, because the comparison is strict.
        if (best < 0 || g.last_check_point < best_point) {
            best = gr_sv_token_t(i);
            best_point = g.last_check_point;
        }
    }
    if (best < 0) {
        GRSV_TRACE(4, "token_recycle: no token will be reclaimed\n");
        return;
    }
    GRSV_TRACE(4, "token_recycle: token=%d will be reclaimed\n", best);
    // The read lock taken in the loop ended with its iteration. That matters because free_locked
    // takes the same record lock for writing.
    free_locked(best);
}

} // namespace

// Takes a token from the free list; if the list is empty it first tries to reclaim one ended
// membership, and failing that adds four slots. Returns -1 at the token limit or when memory for
// new slots runs out.
gr_sv_token_t alloc_grp_info(const char *name, int for_subscriber)
{
    WrHold h(locks.table_lock);
    if (free_list.empty())
        reclaim_oldest_reusable(for_subscriber);
    if (free_list.empty()) {
        // Growth goes by four: 1020 slots may still become 1024, giving tokens 0 to 1023, and a
        // request at 1024 slots fails.
        if (slots.size() + 4 > size_t(kMaxTokens))
            return -1;
        try {
            for (int i = 0; i < 4; ++i) {
                auto s = std::make_unique<Slot>();
                reset_record(&s->spare, gr_sv_token_t(slots.size()));
                slots.push_back(std::move(s));
            }
        } catch (const std::bad_alloc &) {
            return -1;
        }
        // The new slots join the list in ascending order, so the lowest of the four tokens is used
        // first.
        for (size_t i = slots.size() - 4; i < slots.size(); ++i)
            free_list.push_back(&slots[i]->spare);
    }
    grp_info *g = free_list.front();
    free_list.erase(free_list.begin());
    Slot *s = slots[g->provider_token].get();
    WrHold r(s->ginfo_lock);
    // The live record is a new object. The spare stays in the slot and serves as the free-list
    // entry that carries the token.
    s->record = std::make_unique<grp_info>();
    grp_info *n = s->record.get();
    reset_record(n, g->provider_token);
    // A name that fills the array gets no terminator, which is why the traces print it with %.32s
    // and the comparison in mark_past_deletable_grp_infos is bounded.
    strncpy(n->group_name, name ? name : "", sizeof n->group_name);
    n->grp_flags = grp_InsertPending | grp_RequestSubmitted;
    n->reusable = 0;
    n->i_am_subscriber = for_subscriber;
    // No larger positive number exists, so a subscriber record still at this value cannot pass the
    // age test in mark_past_deletable_grp_infos until a real check point is stored.
    n->last_check_point = INT32_MAX;
    GRSV_TRACE(4, "token_recycle: Initialize token %d\n", n->provider_token);
    return n->provider_token;
}

void free_grp_info(gr_sv_token_t t)
{
    WrHold h(locks.table_lock);
    free_locked(t);
}

// From the last slot down, so that the free list hands out the lowest tokens first again.
void free_all_groups()
{
    WrHold h(locks.table_lock);
    for (size_t i = slots.size(); i-- > 0;)
        free_locked(gr_sv_token_t(i));
}

// The table lock is dropped on return, so the pointer is good only until the token is freed. A
// RecordLock keeps the record in place for as long as it is held.
grp_info *get_grp_info(gr_sv_token_t t)
{
    RdHold h(locks.table_lock);
    Slot *s = slot_of(t);
    return s ? s->record.get() : nullptr;
}

// Works for a token without a record too, since the lock is part of the slot.
gr_sv_rwlock_t *grp_lock(gr_sv_token_t t)
{
    RdHold h(locks.table_lock);
    Slot *s = slot_of(t);
    return s ? &s->ginfo_lock : nullptr;
}

// Counts slots, free ones included: after the first allocation the result is 4, not 1. It is an
// upper bound for tokens, not the number of live memberships.
int number_of_groups()
{
    RdHold h(locks.table_lock);
    return int(slots.size());
}

// Finds the next token that has a record, or -1 at the end; a negative token starts at slot 0. The
// lock is released between calls, so a walk may see memberships come and go.
int next_grp_info(gr_sv_token_t t)
{
    RdHold h(locks.table_lock);
    for (size_t i = size_t(t < 0 ? 0 : t + 1); i < slots.size(); ++i)
        if (slots[i]->record)
            return int(i);
    return -1;
}
int first_grp_info() { return next_grp_info(-1); }

namespace {
// Runs f on a token's record under its write lock; -1 without a record.
template <class F>
int with_record(gr_sv_token_t t, F f)
{
    // The table lock is held throughout, so the record cannot be freed while f runs. The order is
    // table first, then record, as elsewhere in this file.
    RdHold h(locks.table_lock);
    Slot *s = slot_of(t);
    if (!s || !s->record)
        return -1;
    WrHold r(s->ginfo_lock);
    f(*s->record);
    return 0;
}
} // namespace

int store_join_callbacks(gr_sv_token_t t, const grp_callbacks &cb)
{
    return with_record(t, [&](grp_info &g) { g.callbacks = cb; });
}

// One mode sets the value in force and one parks a pending value. Any other mode makes the parked
// value the one in force.
int store_batch_attr(gr_sv_token_t t, int batch, int mode)
{
    return with_record(t, [&](grp_info &g) {
        if (mode == grp_batch_Store)
            g.grp_batch_control = batch;
        else if (mode == grp_batch_Pending)
            g.grp_pending_batch_control = batch;
        else
            g.grp_batch_control = g.grp_pending_batch_control;
    });
}

int store_subscribe_callback(gr_sv_token_t t, gr_sv_subscription_cb_t *cb)
{
    return with_record(t, [&](grp_info &g) { g.callbacks.subscription = cb; });
}

int get_proto_info(gr_sv_token_t t, gr_sv_protocol_info *out)
{
    RdHold h(locks.table_lock);
    Slot *s = slot_of(t);
    if (!s || !s->record)
        return -1;
    RdHold r(s->ginfo_lock);
    const grp_info &g = *s->record;
    // A membership that is being deleted or has ended counts as absent, and out is left untouched.
    if (g.grp_flags & (grp_DeletePending | grp_NotInGroup | grp_SaidGoodbye))
        return -1;
    out->current_token = g.current_protocol_token;
    out->transient_token = g.transient_protocol_token;
    out->provider = g.provider;
    out->grp_state = g.grp_flags;
    return 0;
}

void set_check_point(gr_sv_token_t t, int32_t point)
{
    with_record(t, [&](grp_info &g) { g.last_check_point = point; });
}

// Holds the table lock for reading and the record's lock together until release(). Without a
// record g is not set, but the table lock is still held and has to be released all the same.
RecordLock::RecordLock(gr_sv_token_t t, bool write) : write_(write)
{
    gr_sv_rd_lock(&locks.table_lock);
    table_ = true;
    if (Slot *s = slot_of(t); s && s->record) {
        lock_ = &s->ginfo_lock;
        write_ ? gr_sv_wr_lock(lock_) : gr_sv_rd_lock(lock_);
        g = s->record.get();
    }
}

// Unlocks in reverse order, the record before the table, because the table lock is what keeps the
// record's slot from being freed. The members are reset, so a second call does nothing.
void RecordLock::release()
{
    if (lock_)
        write_ ? gr_sv_wr_unlock(lock_) : gr_sv_rd_unlock(lock_);
    lock_ = nullptr;
    g = nullptr;
    if (table_)
        gr_sv_rd_unlock(&locks.table_lock);
    table_ = false;
}

void set_flags(gr_sv_token_t t, uint32_t set, uint32_t clear)
{
    with_record(t, [&](grp_info &g) {
        // Clearing comes before setting, so a bit named in both masks ends up set.
        g.grp_flags = (g.grp_flags & ~clear) | set;
        GRSV_TRACE(8, "token %d flags now %x\n", t, g.grp_flags);
    });
}

void submit_proto_request(gr_sv_token_t t) { set_flags(t, grp_RequestSubmitted, 0); }
void cancel_proto_request(gr_sv_token_t t) { set_flags(t, 0, grp_RequestSubmitted); }
void submit_proto_vote(gr_sv_token_t t) { set_flags(t, 0, grp_VoteRequired); }
// A vote that was not written is still owed, unless its protocol ended meanwhile.
void cancel_proto_vote(gr_sv_token_t t)
{
    with_record(t, [&](grp_info &g) {
        if (g.grp_flags & grp_InVotingProtocol)
            g.grp_flags |= grp_VoteRequired;
        GRSV_TRACE(8, "token %d flags now %x\n", t, g.grp_flags);
    });
}

// Ends the membership but keeps the record and its token. The flags are replaced as a whole, so
// pending and voting bits vanish too, and get_proto_info refuses the token from here on.
void submit_goodbye_request(gr_sv_token_t t)
{
    with_record(t, [](grp_info &g) {
        g.delete_cached();
        g.provider.gs_provider_id = kProviderNone;
        g.grp_flags = grp_NotInGroup | grp_SaidGoodbye;
    });
}

void unsubscribe_grp_info(gr_sv_token_t t)
{
    // Drawn before the table and record locks are taken, so the counter's lock is not nested
    // inside them. The number dates the end of the subscription for the later age test.
    const int32_t point = next_subscription_sequence();
    with_record(t, [&](grp_info &g) {
        g.delete_cached();
        g.provider.gs_provider_id = kProviderNone;
        g.grp_flags = grp_NotInGroup | grp_UnSubscribed;
        g.last_check_point = point;
    });
}

// Works on the record passed in and takes no lock itself. Both levels have to exceed 3: 4 and 4
// set the bit, 4 and 3 clear it.
void set_goodbye_status(grp_info *g)
{
    if (g->lowest_group_level.lowest_daemon_level > 3 && g->lowest_group_level.lowest_client_level > 3)
        g->grp_flags |= grp_CanUseGoodbye;
    else
        g->grp_flags &= ~uint32_t(grp_CanUseGoodbye);
}

int32_t next_subscription_sequence() { return draw(locks.seq_subscribe_lock, SeqForSubscription); }

// Marks older, ended memberships of the same group and kind as token t as reusable. Nothing is
// freed here; alloc_grp_info does that once its free list is empty.
void mark_past_deletable_grp_infos(gr_sv_token_t t)
{
    const int32_t recycle = draw(locks.seq_recycle_lock, SeqForRecycle);
    WrHold h(locks.table_lock);
    Slot *mine = slot_of(t);
    if (!mine || !mine->record)
        return;
    // Two record locks are held at once in the loop below. The exclusive table lock keeps a second
    // pass from taking the same pair in the opposite order.
    WrHold m(mine->ginfo_lock);
    const grp_info &me = *mine->record;
    for (size_t i = 0; i < slots.size(); ++i) {
        Slot *s = slots[i].get();
        if (s == mine || !s->record)
            continue;
        WrHold r(s->ginfo_lock);
        grp_info &g = *s->record;
        // Records already marked are skipped as well, so they keep their earlier recycle number
        // and their place in the reclaim order.
        if (!(g.grp_flags & grp_NotInGroup) || g.reusable || strncmp(g.group_name, me.group_name, 32) != 0 ||
            g.i_am_subscriber != me.i_am_subscriber) {
            GRSV_TRACE(8, "token_recycle: skip token %d\n", int(i));
            continue;
        }
        bool old_enough;
        if (me.i_am_subscriber)
            old_enough = uint32_t(me.last_check_point) - uint32_t(g.last_check_point) > 8 &&
                         uint32_t(me.last_check_point) > uint32_t(g.last_check_point);
        else
            old_enough = me.current_protocol_token.sequence_number > g.current_protocol_token.sequence_number + 2;
        if (old_enough) {
            GRSV_TRACE(8, "token_recycle: REMOVE token %d with prot_seq=%u\n", int(i),
                       g.current_protocol_token.sequence_number);
            g.reusable = 1;
            // From here on the field holds the recycle number, by which reclaim_oldest_reusable
            // picks the oldest. Records marked in one pass share the same number.
            g.last_check_point = recycle;
        } else {
            GRSV_TRACE(8, "token_recycle: postpone token %d to delete, prot_seq=%u\n", int(i),
                       g.current_protocol_token.sequence_number);
        }
    }
}

// Despite the name, the record is not released: it is marked as ended and reusable at once,
// without the age test, and its slot is reclaimed when a new token is needed.
void agent_free_grp_info(gr_sv_token_t t)
{
    const int32_t recycle = draw(locks.seq_recycle_lock, SeqForRecycle);
    with_record(t, [&](grp_info &g) {
        g.grp_flags |= grp_NotInGroup;
        g.reusable = 1;
        g.last_check_point = recycle;
    });
}

// ---- Turns ---------------------------------------------------------------------------------

#if GR_SV_THREADED
uint32_t get_next_group_sequence_number(gr_sv_token_t t)
{
    RdHold h(locks.table_lock);
    Slot *s = slot_of(t);
    if (!s)
        return 0;
    LHold q(locks.sequence_lock);
    const uint32_t ticket = s->ginfo_sequence_assign++;
    GRSV_TRACE(2, "Leave get_next_group_sequence_number() with seq/id[%u/%lx]\n", ticket,
               (unsigned long)pthread_self());
    return ticket;
}

int my_turn_sequence_number(gr_sv_token_t t, uint32_t ticket)
{
    Slot *s;
    {
        RdHold h(locks.table_lock);
        // The slot is used after the table lock is dropped, which works because slots do not move
        // when the table grows and freeing a token leaves its slot in place.
        s = slot_of(t);
    }
    if (!s)
        return 1;
    gr_sv_condition_t &c = s->ginfo_sequence_condition;
    mutex_lock(&c.mutex);
    for (;;) {
        uint32_t now;
        {
            RdHold h(locks.table_lock);
            LHold q(locks.sequence_lock);
            now = s->ginfo_sequence_process;
        }
        // Tickets wrap: the turn has come when the counter has reached the ticket.
        if (int32_t(now - ticket) >= 0)
            break;
        GRSV_TRACE(2, "Waiting my_turn_sequence_number() token/seq[%d/%u]\n", t, ticket);
        ++c.waiting;
        // Releases the mutex while asleep. The loop reads the counter again after each wakeup,
        // since a broadcast also wakes threads whose ticket is not yet due.
        pthread_cond_wait(&c.cond, &c.mutex);
        --c.waiting;
    }
    mutex_unlock(&c.mutex);
    GRSV_TRACE(2, "Leave my_turn_sequence_number() with token/seq/id[%d/%u/%lx]\n", t, ticket,
               (unsigned long)pthread_self());
    return 1;
}

uint32_t set_next_group_sequence_number(gr_sv_token_t t)
{
    Slot *s;
    uint32_t now;
    {
        RdHold h(locks.table_lock);
        s = slot_of(t);
        if (!s)
            return 0;
        LHold q(locks.sequence_lock);
        // The table and sequence locks are released before the mutex is taken. A waiter takes them
        // while holding the mutex, so nesting them the other way round here could deadlock.
        now = ++s->ginfo_sequence_process;
    }
    gr_sv_condition_t &c = s->ginfo_sequence_condition;
    // A waiter checks the counter and goes to sleep under this mutex. Once it is acquired here,
    // the waiter has either seen the new count or is already asleep and gets the broadcast, so no
    // wakeup is lost.
    mutex_lock(&c.mutex);
    if (c.waiting > 0) {
        GRSV_TRACE(2, "Cond_broadcast set_next_group_sequence_number() with token/id[%d/%lx]\n", t,
                   (unsigned long)pthread_self());
        // Waiters hold different tickets, so waking a single one could pick a thread whose turn
        // has not come and leave the right one asleep.
        pthread_cond_broadcast(&c.cond);
    }
    mutex_unlock(&c.mutex);
    return now;
}
#else
// Without threads each turn has come at once, so callers can use the same sequence of calls in
// both builds.
uint32_t get_next_group_sequence_number(gr_sv_token_t) { return 0; }
int my_turn_sequence_number(gr_sv_token_t, uint32_t) { return 1; }
uint32_t set_next_group_sequence_number(gr_sv_token_t) { return 0; }
#endif

void print_grp_info()
{
    // Leaves before the table lock is taken, so the dump costs almost nothing when this debug
    // level is off.
    if (!gr_sv_debugging(8))
        return;
    RdHold h(locks.table_lock);
    size_t used = 0;
    for (const auto &s : slots)
        used += s->record ? 1 : 0;
    gr_sv_debug(8, "%d Groups Exist\n", int(used));
    gr_sv_debug(8, "Active Groups:\n");
    for (size_t i = 0; i < slots.size(); ++i) {
        const Slot &s = *slots[i];
        if (!s.record)
            continue;
        const grp_info &g = *s.record;
        gr_sv_debug(8, "slot=%d token=%d name=%.32s flags=%x notingroup=%d turns=%u/%u\n", int(i), g.provider_token,
                    g.group_name, g.grp_flags, (g.grp_flags & grp_NotInGroup) ? 1 : 0, s.ginfo_sequence_assign,
                    s.ginfo_sequence_process);
    }
    gr_sv_debug(8, "Free Groups:\n");
    // Printed in list order, which is the order in which the tokens will be handed out.
    for (const grp_info *g : free_list)
        gr_sv_debug(8, "provider_token=%d\n", g->provider_token);
}

} // namespace grsv
