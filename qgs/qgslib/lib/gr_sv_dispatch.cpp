// gr_sv_dispatch: reads what the daemon sent, decodes each notification into the record a
// callback expects, keeps the token's group record current and calls the callback; and
// what the clients are told when the daemon connection is lost.
//
// Every notification is read whole by the bounded readers of the wire records before
// anything of it is used: one that does not read is dropped, and the next is handled.
#include <errno.h>

#include <memory>

#include "gr_sv_int.h"

namespace w = qgs_wire;

namespace grsv {

// Reads notifications from the daemon one at a time, brings the record of the group they concern
// up to date and calls the client's callback. The dispatch lock covers reading a notice and
// drawing its ticket in the group's queue; it is then released, so other threads can read on, and
// taken again before the next read. Notices with a ticket wait for their turn, change the record
// under its lock, and run the callback with that lock released but the turn still held. A
// handler's Outcome tells the loop to go on or to return to the caller. When the connection
// closes, kill_grp_info tells the groups that have a fitting callback and then tears the client
// state down.
static_assert(sizeof(gr_sv_adapter_death_t) == sizeof(uint32_t), "a death reason is one word");

// Set under dead_lock by the first thread that handles the loss of the daemon; threads that arrive
// later find it set and leave the work to that one.
int daemon_dead_value_set = 0;

namespace {

#if GR_SV_THREADED
// The thread that claimed the daemon's death, asked for again before the final teardown. With a
// single thread the answer is always yes.
pthread_t daemon_dead_owner;
bool own_death() { return pthread_equal(daemon_dead_owner, pthread_self()); }
void claim_death() { daemon_dead_owner = pthread_self(); }
#else
bool own_death() { return true; }
void claim_death() {}
#endif

int calldepth = 0;

// How a round ended: go on, or end the call with a result and an error number.
struct Outcome {
    bool end = false;
    gr_sv_rc_t rc = GR_SV_OK;
    // gr_sv_dispatch copies this into errno, but only when the round ends the call.
    int err = -1;
};
Outcome go_on() { return Outcome{}; }
Outcome end_with(gr_sv_rc_t rc, int err = -1) { return Outcome{true, rc, err}; }

// The dispatch lock, released at most once per round by whichever step comes first.
class DispatchLock {
public:
    DispatchLock() { gr_sv_llock_lock(&locks.dispatch_lock); }
    ~DispatchLock() { release(); }
    void release()
    {
        if (held_) {
            // Cleared before the unlock, so a handler may release early and the destructor or a
            // later release does nothing more.
            held_ = false;
            gr_sv_llock_unlock(&locks.dispatch_lock);
        }
    }
    void take()
    {
        // Does nothing when the handler kept the lock, as it does for a notice dropped because it
        // did not read.
        if (!held_) {
            gr_sv_llock_lock(&locks.dispatch_lock);
            held_ = true;
        }
    }

private:
    bool held_ = true;
};

bool in_list(const gr_sv_membership_t *m, gr_sv_provider_t p)
{
    // A proposal without a list of changing providers has a null pointer here, which counts as not
    // listed.
    if (!m || !m->gs_providers)
        return false;
    for (uint32_t i = 0; i < m->gs_count; ++i)
        if (m->gs_providers[i].gs_provider_id == p.gs_provider_id)
            return true;
    return false;
}

gr_sv_provider_t provider_of(const w::provider &p)
{
    gr_sv_provider_t out;
    out.gs_provider_id = int32_t(p.word());
    return out;
}

// The fields into the record and the proposal (the record's copies are what the
// proposal points at).
void extract_fields(const w::proposal_fields &f, gr_sv_proposal_t &p, grp_info &g)
{
    // Only fields present in the notice are handled; the others stay null in the zeroed proposal,
    // and the record keeps its older copy for add_cached. The pointers lead into the record, so
    // they hold after the notice is gone, and the turn keeps the group's next notice from
    // rewriting them during the callback.
    if (f.token)
        g.transient_protocol_token = *f.token;
    if (f.lowest_level)
        g.lowest_group_level = *f.lowest_level;
    if (f.phase)
        p.gs_phase_info = gr_sv_phase_info_t{f.phase->num_phases, f.phase->phase_number};
    if (f.proposer)
        p.gs_proposed_by = provider_of(*f.proposer);
    if (f.whats_changed)
        p.gs_whats_changed = gr_sv_updates_t(*f.whats_changed);
    if (f.current_providers) {
        g.current_providers.set(*f.current_providers);
        p.gs_current_providers = &g.current_providers.m;
    }
    if (f.changing_providers) {
        g.changing_providers.set(*f.changing_providers);
        p.gs_changing_providers = &g.changing_providers.m;
    }
    if (f.leave) {
        g.leave_info.set(*f.leave);
        p.gs_leave_info = &g.leave_info.a;
    }
    if (f.expel) {
        g.expel_info.set(*f.expel);
        p.gs_expel_info = &g.expel_info.e;
    }
    if (f.current_state) {
        g.current_state.set(*f.current_state);
        p.gs_current_state_value = &g.current_state.s;
    }
    if (f.proposed_state) {
        g.proposed_state.set(*f.proposed_state);
        p.gs_proposed_state_value = &g.proposed_state.s;
    }
    if (f.source_state) {
        g.source_state.set(*f.source_state);
        p.gs_source_state_value = &g.source_state.s;
    }
    if (f.provider_message) {
        g.message_info.set(*f.provider_message);
        p.gs_provider_message = &g.message_info.m;
    }
    if (f.new_attributes) {
        g.attributes_info.set(*f.new_attributes);
        p.gs_new_group_attributes = &g.attributes_info.a;
    }
}

// Points the proposal at values the record still has from earlier notices, for fields the daemon
// marks as cached and does not send again. It runs after extract_fields, so a field both sent and
// marked simply gets the same pointer.
void add_cached(gr_sv_proposal_t &p, grp_info &g, uint32_t bits)
{
    // Visits the 17 bits from 1 to 65536 and ignores higher ones. With bits equal to 5, for
    // example, the switch sees 1 and then 4.
    for (uint32_t bit = 1; bit && bit <= 65536; bit <<= 1) {
        if (!(bits & bit))
            continue;
        switch (bit) {
        case w::QGS_CURRENT_PROVIDERS_FIELD: p.gs_current_providers = &g.current_providers.m; break;
        case w::QGS_CHANGING_PROVIDERS_FIELD: p.gs_changing_providers = &g.changing_providers.m; break;
        case w::QGS_LEAVE_INFO_FIELD: p.gs_leave_info = &g.leave_info.a; break;
        case w::QGS_EXPEL_INFO_FIELD: p.gs_expel_info = &g.expel_info.e; break;
        case w::QGS_CURRENT_GROUP_STATE_FIELD: p.gs_current_state_value = &g.current_state.s; break;
        case w::QGS_PROPOSED_GROUP_STATE_FIELD: p.gs_proposed_state_value = &g.proposed_state.s; break;
        case w::QGS_SOURCE_GROUP_STATE_FIELD: p.gs_source_state_value = &g.source_state.s; break;
        case w::QGS_NEW_ATTRIBUTES_FIELD:
            // Attributes are offered only once the record has some; otherwise the client sees a
            // null pointer.
            if (g.attributes_info.have)
                p.gs_new_group_attributes = &g.attributes_info.a;
            break;
        default: GRSV_TRACE(8, "Unexpected Field ID bit = %u(%0X)\n", bit, bit); break;
        }
    }
}

void extract_sub_fields(const w::subscription_fields &f, gr_sv_subscription_notification_t &n, grp_info &g)
{
    // The members guarded by v10 are written only when gr_sv_compiled_version is at least 10. Of
    // those, the reason flags and address lists are filled only for a subscription flagged for
    // special data, and are null otherwise.
    const bool v10 = gr_sv_compiled_version >= 10;
    const bool special = g.grp_flags & grp_SpecialData;
    if (f.state) {
        g.current_state.set(*f.state);
        n.gs_state_value = &g.current_state.s;
    }
    if (f.membership) {
        g.current_providers.set(*f.membership);
        n.gs_full_membership = &g.current_providers.m;
    }
    if (f.changing) {
        g.changing_providers.set(*f.changing);
        n.gs_changing_membership = &g.changing_providers.m;
    }
    special_cache &sc = g.special_info;
    auto ensure_special = [&] {
        if (!sc.have) {
            sc.clear();
            sc.have = true;
        }
        n.gs_subscription_special_data = &sc.d;
    };
    // Handled before the deaths and aliases, because it clears the special data to which they add
    // their entries.
    if (f.special) {
        sc.clear();
        sc.have = true;
        sc.d.gs_length = f.special->gs_length;
        sc.d.gs_flag = f.special->gs_flag;
        n.gs_subscription_special_data = &sc.d;
    }
    if (f.adapter_deaths) {
        ensure_special();
        sc.reasons.clear();
        std::vector<uint8_t> words;
        for (const auto &e : *f.adapter_deaths) {
            GRSV_TRACE(9, "deatharray[%d]=%u\n", int(sc.reasons.size()), e.voluntary_or_failure);
            sc.reasons.push_back(e.voluntary_or_failure);
            const uint32_t v = e.voluntary_or_failure;
            words.insert(words.end(), reinterpret_cast<const uint8_t *>(&v), reinterpret_cast<const uint8_t *>(&v) + 4);
        }
        // The reasons go in as four-byte entries: three deaths give a count of 3, an entry length
        // of 4 and 12 bytes of data.
        sc.add(GR_SV_ADAPTER_DEATH_ARRAY, int32_t(sc.reasons.size()), 4, w::Bytes(words));
        // The address is taken after the last push_back, since a growing vector moves its
        // contents. The cast depends on a death reason being exactly one word, which the assertion
        // at the top checks.
        if (v10)
            n.gs_reason_flags = special ? reinterpret_cast<gr_sv_adapter_death_t *>(sc.reasons.data()) : nullptr;
    }
    auto alias = [&](const w::special_block_transfer &b, uint32_t flag, ip_membership_info &ips,
                     gr_sv_adapter_ip_membership_t *&out) {
        ensure_special();
        // The block is added to the special data in every case; the separate address list is built
        // only if the version and the subscription's flag allow it.
        sc.add(flag, b.gs_special_num_entries, b.gs_special_length, b.entries);
        if (!v10)
            return;
        if (special) {
            ips.set(b.entries, b.gs_special_num_entries, b.gs_special_length);
            out = &ips.m;
        } else {
            out = nullptr;
        }
    };
    if (f.current_aliases)
        alias(*f.current_aliases, GR_SV_CURRENT_ADAPTER_ALIAS_ARRAY, g.current_ip, n.gs_full_ip_membership);
    if (f.changing_aliases)
        alias(*f.changing_aliases, GR_SV_CHANGING_ADAPTER_ALIAS_ARRAY, g.changing_ip, n.gs_changing_ip_membership);
}

// The turn of one message for a token, taken while the dispatch lock is held.
struct Turn {
    gr_sv_token_t token;
    uint32_t ticket = 0;
    bool has_slot;
    // Drawing the ticket under the dispatch lock makes ticket order equal to reading order. A
    // token without a slot gets no ticket, and then wait and pass do nothing.
    explicit Turn(gr_sv_token_t t) : token(t), has_slot(grp_lock(t) != nullptr)
    {
        if (has_slot)
            ticket = get_next_group_sequence_number(t);
    }
    void wait()
    {
        if (has_slot)
            my_turn_sequence_number(token, ticket);
    }
    // Lets the next ticket of this token proceed. No destructor does this, so each path that drew
    // a ticket has to call it once, after wait, or later notices of the group would wait for ever.
    void pass()
    {
        if (has_slot)
            set_next_group_sequence_number(token);
    }
};

const char *kind_name(uint32_t type)
{
    switch (type) {
    case GR_SV_N_PHASE_NOTIFICATION: return "N_PHASE";
    case GR_SV_APPROVED_NOTIFICATION: return "APPROVED";
    case GR_SV_REJECTED_NOTIFICATION: return "REJECTED";
    default: return "ANNOUNCMENT";
    }
}

// A group's callback with its trace lines, or the numbered message when it has none.
template <typename Fn, typename Arg> void run_callback(Fn fn, Arg *arg, const char *name, int missing)
{
    // A missing callback costs only the call: the record has been updated already and the caller
    // still passes its turn.
    if (fn == nullptr) {
        printerr(missing);
        return;
    }
    GRSV_TRACE(8, "%s callback called\n", name);
    fn(arg);
    GRSV_TRACE(8, "%s callback returned\n", name);
}

// N-phase, approved, rejected and announcement notifications.
Outcome protocol_notice(uint32_t type, w::Bytes body, DispatchLock &dl)
{
    w::proposal_notification pn;
    w::announcement_hdr an;
    const bool announcement = type == GR_SV_ANNOUNCEMENT_NOTIFICATION;
    w::Reader r(body);
    // An announcement must use up the body to its last byte. The other kinds are read by their
    // lengths and may stop at an unknown field, which is traced while the fields before it are
    // still used.
    if (announcement ? !(w::take(r, an) && r.left() == 0) : !w::take_by_lengths(r, pn)) {
        GRSV_TRACE(2, "gr_sv_dispatch: a %s notification of %d bytes does not read; dropped\n", kind_name(type),
                   int(body.size()));
        return go_on();
    }
    if (pn.stopped_at)
        GRSV_TRACE(8, "Bad Field ID ptr=%d endptr=%d, *ptr=%X\n", int(r.offset()), int(body.size()), pn.stopped_at);
    const gr_sv_token_t t = announcement ? an.provider_token : pn.head.provider_token;
    Turn turn(t);
    // From here other threads may read further notices, including ones for this group; their
    // tickets are later than this one.
    dl.release();
    // Even a notice that is dropped waits for its turn before it passes it on: a turn
    // passed early would let a later notice of the group overtake an earlier one.
    turn.wait();
    RecordLock rl(t);
    grp_info *g = rl.g;
    if (!g) {
        // The record lock is given up before the turn is passed, so the next in line does not run
        // into it. An unknown token ends the dispatch call with an error, unlike a notice that
        // does not read.
        rl.release();
        printerr(14, int(t));
        turn.pass();
        return end_with(GR_SV_BAD_MEMBER_TOKEN);
    }
    // A provider that has said goodbye gets no more callbacks; the notice is passed over and
    // dispatching goes on.
    if (g->grp_flags & grp_SaidGoodbye) {
        GRSV_TRACE(2, "Said goodbye, received protocol %s notification.\n", kind_name(type));
        rl.release();
        turn.pass();
        return go_on();
    }

    union {
        gr_sv_n_phase_notification_t n_phase;
        gr_sv_approved_notification_t approved;
        gr_sv_rejected_notification_t rejected;
        gr_sv_announcement_notification_t announcement;
    } note;
    memset(&note, 0, sizeof note);
    gr_sv_proposal_t proposal;
    memset(&proposal, 0, sizeof proposal);
    gr_sv_membership_t announced{};
    std::vector<gr_sv_provider_t> announced_list;
    bool to_free = false, recycle = false;
    // The identity as it was before this notice, which a join may replace further down.
    const gr_sv_provider_t me = g->provider;

    if (announcement) {
        for (const auto &p : an.providers)
            announced_list.push_back(provider_of(p));
        announced.gs_count = uint32_t(announced_list.size());
        // Taken after the list is complete, because adding to it could move it. The list belongs
        // to this call, so a client that needs it longer must copy it.
        announced.gs_providers = announced_list.data();
        note.announcement.gs_notification_type = GR_SV_ANNOUNCEMENT_NOTIFICATION;
        note.announcement.gs_provider_token = t;
        note.announcement.gs_summary_code = gr_sv_summary_code_t(an.summary_code);
        note.announcement.gs_announcement = &announced;
    } else {
        const w::proposal_msg_hdr &h = pn.head;
        // An n-phase notice opens a voting round: the request is no longer just submitted, and a
        // vote is owed. An approval or rejection ends the protocol and clears all three flags.
        if (type == GR_SV_N_PHASE_NOTIFICATION) {
            g->grp_flags = (g->grp_flags & ~uint32_t(grp_RequestSubmitted)) | grp_InVotingProtocol | grp_VoteRequired;
        } else {
            g->grp_flags &= ~uint32_t(grp_RequestSubmitted | grp_InVotingProtocol | grp_VoteRequired);
        }
        extract_fields(pn.fields, proposal, *g);
        add_cached(proposal, *g, h.use_cached_fields);
        // Only a finished protocol moves the token of the current one; during voting the new token
        // stays in transient_protocol_token.
        if (type != GR_SV_N_PHASE_NOTIFICATION)
            g->current_protocol_token = g->transient_protocol_token;
        set_goodbye_status(g);
        const bool by_me = proposal.gs_proposed_by.gs_provider_id == me.gs_provider_id;
        const bool me_changing = in_list(proposal.gs_changing_providers, me);
        const uint32_t proto = h.protocol_type;
        if (type == GR_SV_N_PHASE_NOTIFICATION) {
            // While its own join is pending, the provider takes its identity from the proposer.
            // The pending flag stays until approval. A provider that is leaving counts as out of
            // the group already and owes no vote.
            if (proto == GR_SV_JOIN && (g->grp_flags & grp_InsertPending))
                g->provider = proposal.gs_proposed_by;
            else if (proto == GR_SV_LEAVE && by_me)
                g->grp_flags = (g->grp_flags & ~uint32_t(grp_Inserted | grp_VoteRequired)) | grp_NotInGroup;
        } else if (type == GR_SV_APPROVED_NOTIFICATION) {
            // Approval settles the membership: a pending join becomes inserted and its leave takes
            // it out of the group. Being expelled or cast out also retires the record, and the
            // provider's own attribute change brings its pending batch control into force.
            if (proto == GR_SV_JOIN && (g->grp_flags & grp_InsertPending)) {
                g->provider = proposal.gs_proposed_by;
                g->grp_flags = (g->grp_flags & ~uint32_t(grp_InsertPending)) | grp_Inserted;
            } else if (proto == GR_SV_LEAVE && by_me) {
                g->grp_flags = (g->grp_flags & ~uint32_t(grp_Inserted)) | grp_NotInGroup;
            } else if ((proto == GR_SV_CAST_OUT || proto == GR_SV_EXPEL) && me_changing) {
                g->grp_flags |= grp_DeletePending;
                // Freeing is put off to the end of the function, since the callback is still to be
                // given pointers into this record.
                to_free = true;
            } else if (proto == GR_SV_GROUP_ATTRIBUTE_CHANGE && by_me) {
                g->grp_batch_control = g->grp_pending_batch_control;
            }
        } else {
            // A rejected cast-out still removes the provider if the rejection was explicit or the
            // group does not batch leaves. With leaves batched and no explicit rejection, the
            // record stays as it is.
            const bool cast_out_ends =
                proto == GR_SV_CAST_OUT &&
                ((h.summary_code & GR_SV_EXPLICIT_REJECT) || !(g->grp_batch_control & GR_SV_BATCH_LEAVES));
            if ((proto == GR_SV_JOIN || cast_out_ends) && me_changing) {
                g->grp_flags |= grp_DeletePending;
                to_free = true;
            } else if (proto == GR_SV_LEAVE && by_me && (g->grp_flags & grp_NotInGroup) &&
                       !(g->grp_flags & grp_SaidGoodbye)) {
                // Its leave was rejected: the provider is still a member, as its n-phase
                // notice had it no longer be.
                g->grp_flags = (g->grp_flags & ~uint32_t(grp_NotInGroup)) | grp_Inserted;
            }
        }
        // The provider identity is learned from the join, so "by P" is asked after it.
        recycle = type != GR_SV_N_PHASE_NOTIFICATION && proto == GR_SV_JOIN &&
                  proposal.gs_proposed_by.gs_provider_id == g->provider.gs_provider_id;
        // The common members are written through n_phase whatever the kind, and the proposal of a
        // rejection through approved. This depends on the three structures starting with the same
        // members, and on the last two having gs_proposal in the same place.
        note.n_phase.gs_notification_type = gr_sv_notification_type_t(type);
        note.n_phase.gs_provider_token = t;
        note.n_phase.gs_protocol_type = gr_sv_request_t(proto);
        note.n_phase.gs_summary_code = gr_sv_summary_code_t(h.summary_code);
        if (type == GR_SV_N_PHASE_NOTIFICATION) {
            note.n_phase.gs_time_limit = h.time_limit;
            note.n_phase.gs_proposal = &proposal;
        } else {
            note.approved.gs_proposal = &proposal;
        }
    }
    // The callbacks are copied so that they can run without the record lock, which leaves the
    // client free to call the library from inside one.
    const grp_callbacks cb = g->callbacks;
    rl.release();

    switch (type) {
    case GR_SV_N_PHASE_NOTIFICATION:
        run_callback(cb.n_phase, &note.n_phase, "n_phase", 33);
        break;
    case GR_SV_APPROVED_NOTIFICATION:
        run_callback(cb.approved, &note.approved, "approved", 34);
        break;
    case GR_SV_REJECTED_NOTIFICATION:
        run_callback(cb.rejected, &note.rejected, "rejected", 35);
        break;
    default:
        run_callback(cb.announcement, &note.announcement, "announcement", 36);
        break;
    }
    // Passed only after the callback returns, so callbacks for one group run in the order their
    // notices were read and the record's copies stay unchanged while the client looks at them.
    turn.pass();
    if (recycle) {
        GRSV_TRACE(4, type == GR_SV_APPROVED_NOTIFICATION ? "token_recycle: try recycle provider's token\n"
                                                          : "token_recycle: rejected provider's token\n");
        mark_past_deletable_grp_infos(t);
    }
    // Comes last, after the callback and the passing of the turn, both of which still need the
    // token.
    if (to_free)
        agent_free_grp_info(t);
    return go_on();
}

Outcome subscription_notice(w::Bytes body, DispatchLock &dl)
{
    // Follows the same order as protocol_notice: read, draw a ticket, release the dispatch lock,
    // wait, update the record, call back, pass the turn, clean up.
    w::subscription_notification sn;
    w::Reader r(body);
    if (!w::take(r, sn)) {
        GRSV_TRACE(2, "gr_sv_dispatch: a subscription notification of %d bytes does not read; dropped\n",
                   int(body.size()));
        return go_on();
    }
    if (sn.stopped_at)
        GRSV_TRACE(8, "Bad Field ID ptr=%d endptr=%d, *ptr=%X\n", int(r.offset()), int(body.size()), sn.stopped_at);
    const gr_sv_token_t t = sn.head.subscriber_token;
    Turn turn(t);
    dl.release();
    turn.wait();
    RecordLock rl(t);
    grp_info *g = rl.g;
    if (!g) {
        rl.release();
        printerr(14, int(t));
        turn.pass();
        return end_with(GR_SV_BAD_MEMBER_TOKEN);
    }
    // A notice that arrives after the client unsubscribed is not delivered, and the dispatch call
    // returns GR_SV_OK at this point without reading on.
    if (g->grp_flags & grp_UnSubscribed) {
        rl.release();
        turn.pass();
        return end_with(GR_SV_OK, -1);
    }
    bool first = false, to_free = false;
    // The first notice for a pending subscription is also the sign that it was accepted, so the
    // record moves from pending to subscribed.
    if (g->grp_flags & grp_InsertPending) {
        g->grp_flags = (g->grp_flags & ~uint32_t(grp_InsertPending | grp_RequestSubmitted)) | grp_Subscribed;
        first = true;
    }
    gr_sv_subscription_notification_t note;
    memset(&note, 0, sizeof note);
    note.gs_notification_type = GR_SV_SUBSCRIPTION_NOTIFICATION;
    note.gs_subscriber_token = t;
    note.gs_subscription_type = gr_sv_subscription_type_t(sn.head.subscription_type);
    extract_sub_fields(sn.fields, note, *g);
    // No notice is expected after the group dissolves, so the record is marked now and freed once
    // the callback has returned.
    if (sn.head.subscription_type & GR_SV_SUBSCRIPTION_DISSOLVED) {
        g->grp_flags |= grp_DeletePending;
        to_free = true;
    }
    gr_sv_subscription_cb_t *cb = g->callbacks.subscription;
    rl.release();
    if (cb)
        cb(&note);
    else
        printerr(32);
    turn.pass();
    if (first)
        mark_past_deletable_grp_infos(t);
    if (to_free)
        agent_free_grp_info(t);
    return go_on();
}

// The failed request rebuilt from the daemon's copy of its body.
struct Rebuilt {
    // info points into the other members, which own the storage. A filled object must therefore
    // stay where it is and outlive any use of info.
    gr_sv_proposal_info_t info{};
    gr_sv_group_attributes_t attrs{};
    std::string name, source, local;
    std::vector<gr_sv_provider_t> list;
    std::vector<char> bytes;
};

// Fills the union member that belongs to the protocol. False means the request does not read, and
// the caller then drops the whole notice; a protocol without a case is accepted and leaves info
// zeroed.
bool rebuild(uint32_t proto, w::Bytes req, Rebuilt &out)
{
    auto &u = out.info._gs_protocol_info;
    auto attrs = [&out](const w::gattr &a) {
        out.name = a.group_name;
        out.source = a.src_grp_name;
        out.attrs.gs_version = a.qgs_version;
        out.attrs.gs_sizeof_group_attributes = a.length;
        out.attrs.gs_client_version = a.supp_version;
        out.attrs.gs_batch_control = gr_sv_batch_ctrl_t(a.batch_control);
        out.attrs.gs_num_phases = gr_sv_num_phases_t(a.num_phases);
        out.attrs.gs_source_reflection_num_phases = gr_sv_num_phases_t(a.src_refl_num_phases);
        out.attrs.gs_group_default_vote = gr_sv_vote_value_t(a.default_vote);
        out.attrs.gs_merge_control = gr_sv_merge_ctrl_t(a.merge_ctrl);
        out.attrs.gs_time_limit = a.time_limit;
        out.attrs.gs_source_reflection_time_limit = a.src_refl_time_limit;
        // The pointers are taken after both strings have been assigned, as assigning may move
        // their text.
        out.attrs.gs_group_name = out.name.data();
        out.attrs.gs_source_group_name = out.source.data();
    };
    switch (proto) {
    case GR_SV_JOIN: {
        w::join_msg m;
        if (!w::decode(req, m))
            return false;
        attrs(m.grp_attr);
        out.local = m.provider_name;
        u._gs_join_request.gs_group_attributes = &out.attrs;
        u._gs_join_request.gs_provider_instance = m.provider_instance;
        u._gs_join_request.gs_provider_local_name = out.local.data();
        return true;
    }
    case GR_SV_LEAVE: {
        w::leave_msg m;
        if (!w::decode(req, m))
            return false;
        u._gs_leave_request.gs_num_phases = gr_sv_num_phases_t(m.fixed.num_phases);
        u._gs_leave_request.gs_time_limit = m.fixed.time_limit;
        u._gs_leave_request.gs_leave_code = m.leave_code;
        return true;
    }
    case GR_SV_EXPEL: {
        w::expel_msg m;
        if (!w::decode(req, m))
            return false;
        for (const auto &p : m.providers)
            out.list.push_back(provider_of(p));
        // A zero byte is added so the client can read the flag as a C string: a flag of 3 bytes is
        // stored as 4. An empty flag is given as a null pointer instead.
        out.bytes.assign(m.flag.begin(), m.flag.end());
        out.bytes.push_back(0);
        auto &e = u._gs_expel_request;
        e.gs_num_phases = gr_sv_num_phases_t(m.fixed.num_phases);
        e.gs_time_limit = m.fixed.time_limit;
        e.gs_expel_list.gs_count = uint32_t(out.list.size());
        e.gs_expel_list.gs_providers = out.list.data();
        e.gs_deactivate_phase = m.deactivate_phase;
        e.gs_deactivate_flag = m.flag.empty() ? nullptr : out.bytes.data();
        return true;
    }
    case GR_SV_STATE_VALUE_CHANGE: {
        w::state_msg m;
        if (!w::decode(req, m))
            return false;
        out.bytes.assign(m.state.begin(), m.state.end());
        auto &s = u._gs_state_change_request;
        s.gs_num_phases = gr_sv_num_phases_t(m.fixed.num_phases);
        s.gs_time_limit = m.fixed.time_limit;
        // The state travels as counted bytes: no terminator is added, and the client has to go by
        // gs_length. Provider messages below are treated the same way.
        s.gs_new_state.gs_length = int32_t(out.bytes.size());
        s.gs_new_state.gs_state = out.bytes.data();
        return true;
    }
    case GR_SV_PROVIDER_MESSAGE: {
        w::message_msg m;
        if (!w::decode(req, m))
            return false;
        out.bytes.assign(m.message.begin(), m.message.end());
        auto &s = u._gs_message_request;
        s.gs_num_phases = gr_sv_num_phases_t(m.fixed.num_phases);
        s.gs_time_limit = m.fixed.time_limit;
        s.gs_message.gs_length = int32_t(out.bytes.size());
        s.gs_message.gs_message = out.bytes.data();
        return true;
    }
    case GR_SV_SUBSCRIPTION: {
        w::subscribe_msg m;
        if (!w::decode(req, m))
            return false;
        out.name = m.group_name;
        u._gs_subscribe_request.gs_subscription_control = gr_sv_subscription_ctrl_t(m.subscription_ctrl);
        u._gs_subscribe_request.gs_subscription_group = out.name.data();
        return true;
    }
    case GR_SV_GROUP_ATTRIBUTE_CHANGE: {
        w::change_attributes_msg m;
        if (!w::decode(req, m))
            return false;
        attrs(m.grp_attr);
        auto &a = u._gs_attribute_change_request;
        a.gs_num_phases = gr_sv_num_phases_t(m.num_phases);
        a.gs_time_limit = m.time_limit;
        a.gs_group_attributes = &out.attrs;
        return true;
    }
    default: return true;
    }
}

Outcome delayed_error_notice(w::Bytes body, DispatchLock &dl)
{
    w::delayed_error_hdr de;
    auto rebuilt = std::make_unique<Rebuilt>();
    // The two readings are tied together: the request inside is decoded only after the outer
    // record has read, and its protocol type decides how.
    if (!w::decode(body, de) || !rebuild(de.protocol_type, de.request, *rebuilt)) {
        GRSV_TRACE(2, "gr_sv_dispatch: a delayed error of %d bytes does not read; dropped\n", int(body.size()));
        return go_on();
    }
    const gr_sv_token_t t = de.request_token;
    // The temporary lock lasts for this test only. It establishes that the token is known and
    // leaves the record unlocked for the calls below.
    if (RecordLock(t, false).g == nullptr) {
        printerr(14, int(t));
        return end_with(GR_SV_BAD_MEMBER_TOKEN);
    }
    // The request is withdrawn before the callback, still under the dispatch lock.
    cancel_proto_request(t);
    dl.release();
    const uint32_t proto = de.protocol_type;
    // These are the seven protocols rebuild knows. For any other the request is cancelled, but the
    // client is not called with an empty description.
    const bool delivered = proto == GR_SV_JOIN || proto == GR_SV_LEAVE || proto == GR_SV_EXPEL ||
                           proto == GR_SV_STATE_VALUE_CHANGE || proto == GR_SV_PROVIDER_MESSAGE ||
                           proto == GR_SV_SUBSCRIPTION || proto == GR_SV_GROUP_ATTRIBUTE_CHANGE;
    if (delivered) {
        gr_sv_delayed_error_cb_t *cb;
        {
            // The inner block ends the hold before the callback runs, so the client may call back
            // into code that takes supp_lock.
            MutexHold h(locks.supp_lock);
            cb = supplicant.callbacks.delayed_error;
        }
        gr_sv_delayed_error_notification_t note;
        memset(&note, 0, sizeof note);
        note.gs_notification_type = GR_SV_DELAYED_ERROR_NOTIFICATION;
        note.gs_request_token = t;
        note.gs_protocol_type = gr_sv_request_t(proto);
        note.gs_delayed_return_code = gr_sv_rc_t(de.delayed_error_rc);
        // The rebuilt request is freed when this function returns, so the client must copy
        // whatever it wants to keep.
        note.gs_failing_request = &rebuilt->info;
        GRSV_TRACE(8, "delayedCb(%s) called\n", gr_sv_get_protocol_name(gr_sv_request_t(proto)));
        if (cb)
            cb(&note);
        GRSV_TRACE(8, "delayedCb(%s) returned\n", gr_sv_get_protocol_name(gr_sv_request_t(proto)));
    }
    // A failed join or subscription never produced a membership, so its record goes. The other
    // requests come from a token that is already established and keeps its record.
    if (proto == GR_SV_JOIN || proto == GR_SV_SUBSCRIPTION) {
        GRSV_TRACE(2, proto == GR_SV_JOIN ? "token_recycle: join delayedErrCb\n" : "token_recycle: subscribe error \n");
        mark_past_deletable_grp_infos(t);
        agent_free_grp_info(t);
    }
    return go_on();
}

Outcome responsiveness_notice(w::Bytes body, DispatchLock &dl)
{
    w::responsiveness_request rq;
    if (!w::decode(body, rq)) {
        GRSV_TRACE(2, "gr_sv_dispatch: a responsiveness check of %d bytes does not read; dropped\n", int(body.size()));
        return go_on();
    }
    gr_sv_responsiveness_notification_t note;
    memset(&note, 0, sizeof note);
    note.gs_notification_type = GR_SV_RESPONSIVENESS_NOTIFICATION;
    note.gs_responsiveness_information.gs_responsiveness_type = gr_sv_responsiveness_type_t(rq.transfer.type);
    note.gs_responsiveness_information.gs_responsiveness_interval = rq.transfer.interval;
    note.gs_responsiveness_information.gs_responsiveness_response_time_limit = rq.transfer.response_time_limit;
    // The counter's address is the one held on the client side; from the daemon's message only its
    // length is taken.
    note.gs_responsiveness_information.gs_counter_location = saved_gs_counter_location;
    note.gs_responsiveness_information.gs_counter_length = rq.transfer.counter_length;
    GRSV_TRACE(8, "Responsiveness notification for token [%u] arrived.\n", rq.token.sequence_number);
    // Released before the callback and the answer, so a slow client check does not keep other
    // threads from dispatching.
    dl.release();
    gr_sv_responsiveness_cb_t *cb;
    {
        MutexHold h(locks.supp_lock);
        cb = supplicant.callbacks.responsiveness;
    }
    // A client that asked for no checks answers any that comes with "alive".
    w::responsiveness_msg answer;
    answer.responsive_rc = cb ? uint32_t(cb(&note)) : uint32_t(GR_SV_CALLBACK_OK);
    // The daemon's token goes back unchanged, which ties the answer to its check.
    answer.token = rq.token;
    const auto bytes = w::encode(answer);
    int err = 0;
    const int n = _write_sock(w::msg_hdr{w::QGS_RESPONSIVENESS_MSG, uint16_t(bytes->size())}, bytes->data(), &err);
    // An interrupted or momentarily blocked write is not tried again: this answer is given up and
    // dispatching continues.
    if (n < 0 && (err == EINTR || err == EAGAIN)) {
        GRSV_TRACE(3, "write_sock_A returns errno=%d ...ignored\n", err);
        return go_on();
    }
    // Any other failure ends the dispatch call with GR_SV_NOT_OK, and the error number reaches the
    // caller through errno.
    if (n < 0) {
        GRSV_TRACE(3, "write_sock_B returns errno=%d ...ignore\n", err);
        return end_with(GR_SV_NOT_OK, err);
    }
    if (n == 0) {
        GRSV_TRACE(3, "write_sock_C returns errno=%d\n", err);
        return end_with(GR_SV_NOT_OK, err);
    }
    // The cast is sound because negative results have been dealt with above. A partial write, say
    // 5 of 8 bytes, counts as a failure.
    if (size_t(n) != bytes->size()) {
        GRSV_TRACE(3, "write_sock: len<>msgsz returns errno=%d\n", err);
        return end_with(GR_SV_NOT_OK, err);
    }
    return go_on();
}

// Chooses the handler by notice type. Handlers that call the client release the dispatch lock
// themselves; the others run under it to the end, and the loop's take then has nothing to do.
Outcome handle(uint16_t type, w::Bytes body, DispatchLock &dl)
{
    switch (type) {
    case GR_SV_RESPONSIVENESS_NOTIFICATION: return responsiveness_notice(body, dl);
    case GR_SV_QUERY_NOTIFICATION: GRSV_TRACE(8, "Query notification arrived??\n"); return go_on();
    case GR_SV_MERGE_NOTIFICATION: GRSV_TRACE(8, "Merge notification arrived??\n"); return go_on();
    case GR_SV_DELAYED_ERROR_NOTIFICATION: return delayed_error_notice(body, dl);
    case GR_SV_N_PHASE_NOTIFICATION:
    case GR_SV_APPROVED_NOTIFICATION:
    case GR_SV_REJECTED_NOTIFICATION:
    case GR_SV_ANNOUNCEMENT_NOTIFICATION: return protocol_notice(type, body, dl);
    case GR_SV_SUBSCRIPTION_NOTIFICATION: return subscription_notice(body, dl);
    case GR_SV_NOTIFICATION_RESERVED_1: {
        w::ffdc_notification_hdr f;
        if (!w::decode(body, f)) {
            GRSV_TRACE(2, "gr_sv_dispatch: a failure identifier that does not read; dropped\n");
            return go_on();
        }
        char id[43] = {};
        // Copies at most 43 bytes. A shorter identifier is followed by zeros, while one that fills
        // the array has no terminator, which is why the trace limits its output to 43 characters.
        memcpy(id, f.ffdc_id.data(), f.ffdc_id.size() < sizeof id ? f.ffdc_id.size() : sizeof id);
        set_ffdc_id(id, 1);
        GRSV_TRACE(8, "FFDC ID(%.43s) notification is arrived.\n", id);
        return go_on();
    }
    case GR_SV_NOTIFICATION_RESERVED_2: {
        w::nodenum_and_limits_notification_hdr n;
        if (!w::decode(body, n)) {
            GRSV_TRACE(2, "gr_sv_dispatch: a node number notification that does not read; dropped\n");
            return go_on();
        }
        process_nodenum_and_limits_notification(n.node_number, n.lim);
        return go_on();
    }
    case GR_SV_NOTIFICATION_RESERVED_3: {
        w::adapter_info_notification_hdr a;
        if (!w::decode(body, a)) {
            GRSV_TRACE(2, "gr_sv_dispatch: an adapter package that does not read; dropped\n");
            return go_on();
        }
        // Any failure to store the adapter package is reported to the caller as lack of memory and
        // ends the call.
        if (process_adapter_info_notification(a) != GR_SV_OK)
            return end_with(GR_SV_NO_MEMORY);
        dump_adapter_table();
        return go_on();
    }
    // An unknown type is reported with its size and skipped. Its body has been read already, so
    // the next notice is not affected.
    default: printerr_as("gr_sv_dispatch()", 13, int(type), int(body.size())); return go_on();
    }
}

} // namespace

// Handles the loss of the daemon once: each live group is told through its own callback, then all
// groups are freed and the library is deinitialized. It calls the client, so it has to be entered
// without the dispatch lock.
void kill_grp_info()
{
    {
        MutexHold d(locks.dead_lock);
        if (daemon_dead_value_set) {
            GRSV_TRACE(4, "Thread too late for kill_grp_info().\n");
            return;
        }
        daemon_dead_value_set = 1;
        claim_death();
    }
    // Walks the tokens until the iterator gives a negative one, and stops early if a shutdown
    // begins, for example from within a callback.
    for (gr_sv_token_t t = first_grp_info(); t >= 0 && !gs_shutdowning; t = next_grp_info(t)) {
        RecordLock rl(t);
        grp_info *g = rl.g;
        if (!g)
            continue;
        const uint32_t flags = g->grp_flags;
        const grp_callbacks cb = g->callbacks;
        // A copy, because the record lock is released before the callback reads the list.
        std::vector<gr_sv_provider_t> current = g->current_providers.v;
        bool announce = false, subscribe = false;
        // A record that has left its group or has been told already is skipped. An announcement
        // callback is preferred to a subscription one, and the flag is set only if there is one to
        // call.
        if (!(flags & grp_NotInGroup) && !(flags & grp_SignalDeath)) {
            if (cb.announcement)
                announce = true;
            else if (cb.subscription)
                subscribe = true;
            if (announce || subscribe)
                g->grp_flags |= grp_SignalDeath;
        }
        rl.release();
        if (!announce && !subscribe)
            continue;
        GRSV_TRACE(4, "kill_grp_info: token %d told the daemon is gone\n", t);
        const bool pending = flags & grp_InsertPending;
        gr_sv_membership_t list{};
        // A token whose join or subscription is still pending has no members to report, so its
        // list stays empty with a count of 0.
        if (!pending) {
            list.gs_count = uint32_t(current.size());
            list.gs_providers = current.data();
        }
        // Takes a ticket behind those already drawn for the token, so the news of the daemon's
        // death comes after the callbacks still under way.
        Turn turn(t);
        turn.wait();
        if (announce) {
            gr_sv_announcement_notification_t n;
            memset(&n, 0, sizeof n);
            n.gs_notification_type = GR_SV_ANNOUNCEMENT_NOTIFICATION;
            n.gs_provider_token = t;
            n.gs_summary_code = GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY;
            n.gs_announcement = &list;
            cb.announcement(&n);
        } else {
            gr_sv_subscription_notification_t n;
            memset(&n, 0, sizeof n);
            n.gs_notification_type = GR_SV_SUBSCRIPTION_NOTIFICATION;
            n.gs_subscriber_token = t;
            // An established subscriber sees its known members leave: with three current providers
            // the change list has a count of 3. A pending one gets an empty full membership
            // instead.
            unsigned type = GR_SV_SUBSCRIPTION_GS_HAS_DIED | GR_SV_SUBSCRIPTION_DISSOLVED;
            if (pending) {
                type |= GR_SV_SUBSCRIPTION_MEMBERSHIP;
                n.gs_full_membership = &list;
            } else {
                type |= GR_SV_SUBSCRIPTION_DELTA_LEAVE;
                n.gs_changing_membership = &list;
            }
            n.gs_subscription_type = gr_sv_subscription_type_t(type);
            cb.subscription(&n);
        }
        turn.pass();
    }
    // The teardown runs after the last callback, and only in the thread that still owns the claim.
    if (own_death()) {
        free_all_groups();
        gr_sv_deinitialize();
    }
}

} // namespace grsv

using namespace grsv;

extern "C" gr_sv_rc_t gr_sv_dispatch(gr_sv_dispatch_flag_t flag)
{
    // Tested before the dispatch lock is taken, so an uninitialized client gets its error without
    // touching the lock.
    if (!gr_sv_initialized()) {
        printerr(5);
        return GR_SV_NOT_OK;
    }
    GRSV_TRACE(2, "ENTER gr_sv_dispatch L=%d\n", ++calldepth);
    DispatchLock dl;
    if (flag != GR_SV_BLOCKING && flag != GR_SV_NON_BLOCKING) {
        printerr(17);
        --calldepth;
        return GR_SV_BAD_PARAMETER;
    }
    // Kept outside the loop so the buffer can be used again from one notice to the next. Handlers
    // get only a view of it and must copy what has to last.
    std::vector<uint8_t> body;
    int last = 1, err = 0;
    Outcome out;
    for (;;) {
        print_grp_info();
        uint16_t type = 0;
        {
            LHold r(locks.read_lock);
            last = read_notice(flag, &type, &body, &err);
        }
        // A positive result is a notice to handle, 0 a closed connection and a negative one a read
        // error described by err.
        if (last <= 0)
            break;
        out = handle(type, w::Bytes(body.data(), body.size()), dl);
        if (out.end)
            break;
        // The lock must be held again before the next read. Otherwise one thread could read notice
        // A and another B of the same group, and B could draw the earlier ticket.
        dl.take();
    }
    // Needed where the loop ends straight after a read, as the lock is then still held, and the
    // disconnection path below calls the client.
    dl.release();
    std::vector<uint8_t>().swap(body);
    GRSV_TRACE(2, "LEAVE gr_sv_dispatch L=%d\n", calldepth--);
    // The result of a handler comes first; last still holds the positive value of the notice that
    // was read.
    if (out.end) {
        errno = out.err;
        return out.rc;
    }
    if (last == 0) {
        GRSV_TRACE(2, "dispatch: disconnection detected\n");
        // Run after the dispatch lock has been released, since it calls the client and then tears
        // the library down.
        kill_grp_info();
        errno = 0;
        return GR_SV_NOT_OK;
    }
    // Nothing more to read, or an interrupted read, is a normal end: the caller gets GR_SV_OK and
    // can see the reason in errno.
    if (err == EINTR || err == EAGAIN || err == EWOULDBLOCK) {
        errno = err;
        return GR_SV_OK;
    }
    GRSV_TRACE(3, "gr_sv_dispatch: read failed errno=%d\n", err);
    // A failure that comes without an error number is given -1, so errno is not left at 0, the
    // value that marks a lost connection.
    errno = err ? err : -1;
    return GR_SV_NOT_OK;
}
