// The peer group over the unthreaded group services library: connecting (again every
// 5 s while group services is away), joining as instance 1 once the peer transport runs,
// voting in the group's protocols, and keeping the NODE_UP state of the peer-domain
// nodes as members join, fail or stop responding. What group services hands us is
// outside input: a protocol, notification or provider the group does not expect is
// logged (2610-218) and ignored, never a reason to end the daemon; only its own not
// responding ends it.
//
// Any member of group services' users may join the group: a node is its daemon's alone.
// A join is approved only of providers that join as the daemons do (instance 1, the
// group's attributes, which group services holds every joiner to) for a node of the
// table that has no provider in the group yet, and only a daemon's provider that fails
// or leaves takes its node down; a refused join is traced.
#include "resmond_gsi.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include <dae.h>

#include "resmond_counters.h"
#include "resmond_domain.h"
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_nodes.h"
#include "resmond_peer_xp.h"
#include "resmond_rm.h"
#include "resmond_client.h"
#include "resmond_sched.h"
#include "resmond_start.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/peer/resmond_gsi");

gr_sv_token_t peer_group_ID = -1;
gr_sv_provider_t resmond_provider_ID = {};
char cur_group_state[GSI_STATE_MAX];
uint32_t cur_group_state_length;
char new_group_state[GSI_STATE_MAX];
uint32_t new_group_state_length;
uint32_t join_attempt_number, change_attempt_number;
void (*gsi_exit)(int status) = exit;

namespace {

constexpr int kCntInit = 0, kCntJoin = 1; // "GS init attempts", "GS join attempts"
constexpr int kInternal = 137;            // 2610-218 Internal error. Error data %d %d %s.
constexpr int kNotResponding = 162;       // 2610-219 The peer daemon on node %s is not responding
constexpr int kStateLine = 14;
constexpr double kConnectRetry = 5, kJoinRetry = 15, kChangeRetry = 15, kHousekeeping = 120;
constexpr uint32_t kNoProvider = 0xFFFFFFFF;
constexpr gr_sv_time_limit_t kTimeLimit = 60, kReflectionTimeLimit = 30;
constexpr int16_t kInstance = 1;

int gs_fd = -1;
bool gs_lost; // the library announced that group services died: set up again
gr_sv_group_attributes_t group_attributes;

domain_info_t &sr() { return cluster_domain_info[PCI_DOMAIN_SR]; }

bool is_member() { return resmond_provider_ID.gs_provider_id != 0; }

uint32_t node_of(const gr_sv_provider_t &p) { return static_cast<uint16_t>(p._gs_provider_info._gs_node_number); }
int instance_of(const gr_sv_provider_t &p) { return p._gs_provider_info._gs_instance_number; }
// A provider as the daemons join: another of the node's is somebody else's.
bool daemon_provider(const gr_sv_provider_t &p) { return instance_of(p) == kInstance; }
gr_sv_provider_t provider_of(uint32_t node)
{
    gr_sv_provider_t p = {};
    p._gs_provider_info._gs_instance_number = kInstance;
    p._gs_provider_info._gs_node_number = static_cast<int16_t>(node);
    return p;
}

// The node's entry when the peer-domain table has one.
rsm_node_entry *entry_of(uint32_t node)
{
    domain_info_t &d = sr();
    return node < d.node_tab_size && d.node_tab != nullptr ? d.node_tab[node] : nullptr;
}

void trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void trace(const char *format, ...)
{
    if (!rsm_trc(TRC_GSI))
        return;
    char line[256];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    tr_record_printf_1(RSM_TRACE_COMPONENT, "%s", line);
}

void unexpected(int value1, int value2, const char *what) { LOG_ERR(kInternal, value1, value2, what); }

// A notification of our group: the right kind for its callback and our token.
bool ours(gr_sv_notification_type_t type, gr_sv_notification_type_t want, gr_sv_token_t token, const char *callback)
{
    if (type == want && token == peer_group_ID && peer_group_ID >= 0)
        return true;
    unexpected(static_cast<int>(type), static_cast<int>(token), callback);
    return false;
}

bool state_empty(const gr_sv_state_value_t *v)
{
    return v == nullptr || v->gs_length <= 0 || v->gs_state == nullptr || v->gs_state[0] == 0;
}

const gr_sv_membership_t *members(const gr_sv_membership_t *m)
{
    return m != nullptr && (m->gs_count == 0 || m->gs_providers != nullptr) ? m : nullptr;
}

void vote(gr_sv_vote_value_t value, gr_sv_state_value_t *state, gr_sv_vote_value_t default_vote)
{
    const gr_sv_rc_t rc = gr_sv_vote(peer_group_ID, value, state, nullptr, default_vote);
    if (rc != GR_SV_OK)
        unexpected(static_cast<int>(rc), 0, "gr_sv_vote");
}

// A joining provider is refused when it does not join as the daemons do (instance 1),
// when its node is not in the table, is this daemon's own or already has its daemon in
// the group (another provider of the same batch too), or when messages to the node's
// earlier incarnation are still in flight (that incarnation is not yet recovered).
bool refused(const gr_sv_provider_t &p, const gr_sv_membership_t &batch, uint32_t at)
{
    const uint32_t node = node_of(p);
    const rsm_node_entry *e = entry_of(node);
    const char *why = nullptr;
    if (!daemon_provider(p))
        why = "not a daemon's instance";
    else if (e == nullptr)
        why = "not in the peer domain";
    else if (node == node_number_SR || (e->node_status & NODE_UP))
        why = "the node's daemon is a member";
    else if (std::any_of(batch.gs_providers, batch.gs_providers + at,
                         [&](const gr_sv_provider_t &q) { return node_of(q) == node; }))
        why = "a second provider of the node";
    if (why != nullptr) {
        trace("gsi: join of provider %d.%d refused: %s\n", static_cast<int>(node), instance_of(p), why);
        return true;
    }
    if (const uint32_t n = pci_in_flight(PCI_DOMAIN_SR, node); n != 0) {
        trace("gsi: join of node %u refused: %u messages in flight\n", node, n);
        return true;
    }
    return false;
}

void vote_join(const gr_sv_proposal_t *p)
{
    if (!is_member()) {
        // Our own join: the first member of a new group proposes its state value.
        if (state_empty(p->gs_current_state_value)) {
            gsi_state_value initial = gsi_initial_state();
            gr_sv_state_value_t v = {static_cast<int32_t>(sizeof initial), reinterpret_cast<char *>(&initial)};
            vote(GR_SV_VOTE_APPROVE, &v, GR_SV_NULL_VOTE);
        } else {
            vote(GR_SV_VOTE_APPROVE, nullptr, GR_SV_NULL_VOTE);
        }
        return;
    }
    const gr_sv_membership_t *m = members(p->gs_changing_providers);
    bool reject = m == nullptr;
    for (uint32_t i = 0; m != nullptr && i < m->gs_count; ++i)
        reject = refused(m->gs_providers[i], *m, i) || reject;
    vote(reject ? GR_SV_VOTE_REJECT : GR_SV_VOTE_APPROVE, nullptr, GR_SV_NULL_VOTE);
}

// A node's daemon became a member: up, its instance number as its functional level.
void node_up(rsm_node_entry *e, const gr_sv_provider_t &p)
{
    if (!(e->node_status & NODE_UP))
        sr().peer_count += 1;
    e->node_status |= NODE_UP;
    e->node_flevel = static_cast<uint16_t>(instance_of(p));
    e->node_status &= static_cast<uint16_t>(~NODE_BACKLEVEL);
}

void parse_join_approve_notify(const gr_sv_proposal_t *p)
{
    if (p->gs_phase_info.gs_phase_number != 1) {
        unexpected(p->gs_phase_info.gs_phase_number, 0, "approved join phase");
        return;
    }
    if (!(p->gs_whats_changed & GR_SV_UPDATED_MEMBERSHIP)) {
        unexpected(static_cast<int>(p->gs_whats_changed), 0, "approved join membership");
        return;
    }
    const bool own = !is_member();
    const gr_sv_membership_t *m = members(own ? p->gs_current_providers : p->gs_changing_providers);
    if (m == nullptr) {
        unexpected(own, 0, "approved join providers");
        return;
    }
    const gr_sv_provider_t me = provider_of(node_number_SR);
    if (own) {
        // Joins are batched: the proposer may be another provider of the same batch, so
        // this daemon is a member when the approved membership holds it.
        const bool listed = std::any_of(m->gs_providers, m->gs_providers + m->gs_count,
                                        [&](const gr_sv_provider_t &q) { return q.gs_provider_id == me.gs_provider_id; });
        if (!listed) {
            unexpected(static_cast<int>(p->gs_proposed_by.gs_provider_id), static_cast<int>(node_number_SR),
                       "approved join without this daemon");
            return;
        }
        resmond_provider_ID = me;
        const gr_sv_state_value_t *v = p->gs_current_state_value;
        if (state_empty(v)) {
            unexpected(0, 0, "approved join without a state value");
            cur_group_state_length = 0;
        } else {
            cur_group_state_length = static_cast<uint32_t>(std::min<int32_t>(v->gs_length, GSI_STATE_MAX));
            memcpy(cur_group_state, v->gs_state, cur_group_state_length);
        }
        resmond_flags |= RSM_PEER_MEMBER;
        trace("gsi: joined the peer group as node %u, %u members\n", node_number_SR, m->gs_count);
    }
    std::vector<uint32_t> joined; // others' nodes, whose registrations are redone after the walk
    for (uint32_t i = 0; i < m->gs_count; ++i) {
        const gr_sv_provider_t &q = m->gs_providers[i];
        const uint32_t node = node_of(q);
        if (!daemon_provider(q)) {
            // Somebody's provider that is no daemon (one the members' votes let in before
            // they refused such joins, or before this daemon joined): no node of it.
            trace("gsi: provider %d.%d is not a daemon's: no node up\n", static_cast<int>(node), instance_of(q));
            continue;
        }
        rsm_node_entry *e = entry_of(node);
        if (e == nullptr) {
            // A member the peer-domain table does not know: this daemon leaves the domain
            // (group services at the end of this dispatch) and serves local requests.
            trace("gsi: member node %u is not in the peer domain: leaving it\n", node);
            resmond_flags &= ~RSM_PEER_DOMAIN;
            return;
        }
        if (node == node_number_SR) {
            trace("gsi: own node %u in the membership\n", node);
            continue;
        }
        node_up(e, q);
        trace("gsi: node %u up, level %d\n", node, instance_of(q));
        if (!own)
            joined.push_back(node);
    }
    if (own)
        pci_init_prm_SR();
    for (uint32_t node : joined)
        RSM_CALL(observation, cmdu_reg_to_new_nodes, static_cast<int>(PCI_DOMAIN_SR), node);
}

// Both passes over the providers that left (failure, leave or no response): each node
// that was up goes down, and the transport recovers it and closes its connection.
void nodes_down(const gr_sv_membership_t *m, const gr_sv_leave_array_t *why)
{
    const bool reasons = why != nullptr && why->gs_leave_codes != nullptr && why->gs_count == m->gs_count;
    for (uint32_t i = 0; i < m->gs_count; ++i) {
        const uint32_t node = node_of(m->gs_providers[i]);
        rsm_node_entry *e = entry_of(node);
        // Only the node's daemon takes it down: another provider of it is somebody else's.
        if (!daemon_provider(m->gs_providers[i])) {
            trace("gsi: provider %d.%d left: not a daemon's, no node down\n", static_cast<int>(node),
                  instance_of(m->gs_providers[i]));
            continue;
        }
        if (e == nullptr || node == node_number_SR)
            continue;
        const bool was_up = e->node_status & NODE_UP;
        if (was_up) {
            e->node_status &= static_cast<uint16_t>(~NODE_UP);
            e->node_status |= NODE_WENT_DOWN;
            sr().peer_count -= 1;
        } else {
            e->node_status &= static_cast<uint16_t>(~NODE_WENT_DOWN);
        }
        if (reasons)
            trace("gsi: node %u left, reason 0x%x code %u, was %s\n", node, why->gs_leave_codes[i].gs_voluntary_or_failure,
                  why->gs_leave_codes[i].gs_voluntary_leave_code, was_up ? "up" : "down");
        else
            trace("gsi: node %u left, was %s\n", node, was_up ? "up" : "down");
    }
    for (uint32_t i = 0; i < m->gs_count; ++i) {
        const uint32_t node = node_of(m->gs_providers[i]);
        rsm_node_entry *e = entry_of(node);
        if (e != nullptr && node != node_number_SR && daemon_provider(m->gs_providers[i]) &&
            (e->node_status & NODE_WENT_DOWN))
            pci_node_down(PCI_DOMAIN_SR, node);
    }
}

void parse_failure_leave_notify(const gr_sv_proposal_t *p)
{
    if (p->gs_phase_info.gs_phase_number != 1) {
        unexpected(p->gs_phase_info.gs_phase_number, 0, "approved failure phase");
        return;
    }
    if (static_cast<uint32_t>(p->gs_proposed_by.gs_provider_id) != kNoProvider) {
        unexpected(static_cast<int>(p->gs_proposed_by.gs_provider_id), 0, "");
        return;
    }
    const gr_sv_membership_t *m = members(p->gs_changing_providers);
    if (!(p->gs_whats_changed & GR_SV_UPDATED_MEMBERSHIP) || m == nullptr || p->gs_leave_info == nullptr) {
        unexpected(static_cast<int>(p->gs_whats_changed), 0, "approved failure membership");
        return;
    }
    if (p->gs_leave_info->gs_count != m->gs_count)
        unexpected(static_cast<int>(p->gs_leave_info->gs_count), static_cast<int>(m->gs_count), "leave information");
    nodes_down(m, p->gs_leave_info);
}

void leave_group_services()
{
    trace("gsi: Quit GS, sock=%d\n", gs_fd);
    if (gs_fd >= 0)
        free_read_select(gs_fd);
    gr_sv_quit();
    gs_fd = -1;
    resmond_flags &= ~(RSM_GS_CONNECTED | RSM_PEER_MEMBER);
    get_utilization_stats();
    sched_action(sa_responsiveness_cb, 0, kHousekeeping);
    diz_send_clcfg_status();
    cci_check_sessions();
}

} // namespace

gsi_state_value gsi_initial_state()
{
    gsi_state_value v = {};
    v.version = 1;
    v.last_change = 1;
    char digits[16];
    snprintf(digits, sizeof digits, "%04u", node_number_SR % 10000);
    memcpy(v.pinst, digits, 4);
    const char *cdb = resmond_handlers.cdb.cdb_version != nullptr ? resmond_handlers.cdb.cdb_version() : "";
    snprintf(v.cdb_version, sizeof v.cdb_version, "%s", cdb);
    return v;
}

void gsi_state_line(char *buffer, size_t size)
{
    if (size == 0)
        return;
    buffer[0] = 0;
    if (cur_group_state_length == 0)
        return;
    // The value came from group services: read only what it holds, every text bounded.
    gsi_state_value v = {};
    memcpy(&v, cur_group_state, std::min<size_t>(cur_group_state_length, sizeof v));
    char pinst[sizeof v.pinst + 1] = {};
    memcpy(pinst, v.pinst, sizeof v.pinst);
    char cdb[sizeof v.cdb_version + 1] = {};
    memcpy(cdb, v.cdb_version, sizeof v.cdb_version);
    cat_get_infomsg(buffer, size, kStateLine, static_cast<unsigned>(v.version), v.last_change, v.change_argument,
                    static_cast<unsigned>(v.state_flags), atoi(pinst), cdb);
}

void status_group_state()
{
    char line[256];
    gsi_state_line(line, sizeof line);
    if (line[0] != 0)
        dae_inform_printf("%s\n", line);
}

void gsi_init_qgs() { do_init(0, 0); }

void do_init(uintptr_t retry, uintptr_t)
{
    daemon_cntrs[kCntInit] += 1;
    if (retry != 0)
        get_utilization_stats();
    gr_sv_responsiveness_t responsiveness = {GR_SV_PING_RESPONSIVENESS, 120, 120, nullptr, 0};
    gr_sv_descriptor_t fd = -1;
    const gr_sv_rc_t rc = gr_sv_setup(10, 7, &fd, GR_SV_SOCKET_NO_SIGNAL, &responsiveness, nullptr, responsiveness_cb,
                                      error_cb, query_cb);
    if (rc == GR_SV_CONNECT_FAILED) {
        trace("gsi: group services not reached, again in %g s\n", kConnectRetry);
        sched_action(do_init, 1, kConnectRetry);
        return;
    }
    if (rc != GR_SV_OK) {
        // Refused by group services (this daemon's user not admitted, its limits reached):
        // no fault of the daemon's, tried again as an unreachable one is.
        unexpected(static_cast<int>(rc), 0, "gr_sv_setup");
        sched_action(do_init, 1, kConnectRetry);
        return;
    }
    gs_fd = fd;
    resmond_flags |= RSM_GS_CONNECTED;
    rsm_watch_read(fd, dispatch_gs, static_cast<uint32_t>(fd));
    trace("gsi: Initialized GS, sock=%d\n", fd);
    do_join(0, 0);
}

void do_join(uintptr_t, uintptr_t)
{
    // The transport first: a member whose port another user holds could not be reached,
    // and its peers' commands would wait for it.
    if (const double wait = pci_start_prm_SR(); wait > 0) {
        trace("gsi: the peer transport does not start; join again in %g s\n", wait);
        sched_action(do_join, 0, wait);
        return;
    }
    daemon_cntrs[kCntJoin] += 1;
    group_attributes = {};
    group_attributes.gs_version = 0;
    group_attributes.gs_sizeof_group_attributes = 40;
    group_attributes.gs_client_version = 0;
    group_attributes.gs_batch_control = GR_SV_BATCH_BOTH;
    group_attributes.gs_num_phases = GR_SV_N_PHASE;
    group_attributes.gs_source_reflection_num_phases = GR_SV_1_PHASE;
    group_attributes.gs_group_default_vote = GR_SV_VOTE_REJECT;
    group_attributes.gs_merge_control = GR_SV_DONTCARE_MERGE;
    group_attributes.gs_time_limit = kTimeLimit;
    group_attributes.gs_source_reflection_time_limit = kReflectionTimeLimit;
    group_attributes.gs_group_name = const_cast<char *>(peer_group_name);
    group_attributes.gs_source_group_name = nullptr;
    gr_sv_proposal_info_t info = {};
    gr_sv_join_request_t &j = info._gs_protocol_info._gs_join_request;
    j.gs_group_attributes = &group_attributes;
    j.gs_provider_instance = kInstance;
    j.gs_provider_local_name = const_cast<char *>(peer_group_name);
    j.gs_n_phase_protocol_callback = nphase_cb;
    j.gs_protocol_approved_callback = approve_cb;
    j.gs_protocol_rejected_callback = reject_cb;
    j.gs_announcement_callback = announce_cb;
    j.gs_merge_callback = merge_cb;
    const gr_sv_rc_t rc = gr_sv_join(&peer_group_ID, &info);
    if (rc != GR_SV_OK) {
        // Refused at once (group services' bounds, another user's group of that name):
        // tried again as a refused join is.
        unexpected(static_cast<int>(rc), 0, "gr_sv_join");
        sched_action(do_join, 0, kJoinRetry);
        return;
    }
    trace("gsi: Requested join to peer group, attempt number %d\n", ++join_attempt_number);
}

void dispatch_gs(uint32_t fd)
{
    const gr_sv_rc_t rc = gr_sv_dispatch(GR_SV_NON_BLOCKING);
    if (rc != GR_SV_OK && gs_lost) {
        // Group services died (its controller starts it again): every peer is down
        // already; connect and join again as at start.
        gs_lost = false;
        trace("gsi: group services lost, sock=%d; set up again in %g s\n", gs_fd, kConnectRetry);
        if (gs_fd >= 0)
            free_read_select(gs_fd);
        gr_sv_quit();
        gs_fd = -1;
        peer_group_ID = -1;
        resmond_provider_ID = {};
        resmond_flags &= ~(RSM_GS_CONNECTED | RSM_PEER_MEMBER);
        sched_action(do_init, 1, kConnectRetry);
        return;
    }
    if (rc != GR_SV_OK)
        LOG_ASSERT(static_cast<uint32_t>(rc), fd, "gr_sv_dispatch");
    if (!(resmond_flags & RSM_PEER_DOMAIN) && (resmond_flags & RSM_GS_CONNECTED))
        leave_group_services();
}

gr_sv_callback_rc_t responsiveness_cb(gr_sv_responsiveness_notification_t *)
{
    // In a peer domain this is the daemon's periodic housekeeping.
    rsm_housekeeping();
    return GR_SV_CALLBACK_OK;
}

void error_cb(gr_sv_delayed_error_notification_t *n)
{
    if (n == nullptr || n->gs_notification_type != GR_SV_DELAYED_ERROR_NOTIFICATION) {
        unexpected(n != nullptr ? static_cast<int>(n->gs_notification_type) : -1, 0, "error_cb");
        return;
    }
    if (n->gs_protocol_type == GR_SV_JOIN && n->gs_delayed_return_code == GR_SV_DUPLICATE_INSTANCE_NUMBER) {
        trace("gsi: join refused as a duplicate instance, again in %g s\n", kJoinRetry);
        get_utilization_stats();
        sched_action(do_join, 0, kJoinRetry);
    } else if (n->gs_protocol_type == GR_SV_STATE_VALUE_CHANGE && n->gs_delayed_return_code == GR_SV_COLLIDE) {
        sched_action(do_change_state, 0, kChangeRetry);
    } else {
        unexpected(static_cast<int>(n->gs_protocol_type), static_cast<int>(n->gs_delayed_return_code), "error_cb");
    }
}

void query_cb(gr_sv_query_notification_t *) { trace("gsi: query notification\n"); }
void merge_cb(gr_sv_merge_notification_t *) { trace("gsi: merge notification\n"); }

void nphase_cb(gr_sv_n_phase_notification_t *n)
{
    if (n == nullptr || !ours(n->gs_notification_type, GR_SV_N_PHASE_NOTIFICATION, n->gs_provider_token, "nphase_cb"))
        return;
    const gr_sv_proposal_t *p = n->gs_proposal;
    switch (n->gs_protocol_type) {
    case GR_SV_FAILURE_LEAVE: vote(GR_SV_VOTE_APPROVE, nullptr, GR_SV_VOTE_APPROVE); break;
    case GR_SV_JOIN:
        if (p == nullptr) {
            unexpected(GR_SV_JOIN, 0, "nphase_cb proposal");
            vote(GR_SV_VOTE_REJECT, nullptr, GR_SV_NULL_VOTE);
        } else {
            vote_join(p);
        }
        break;
    // Nothing in the daemon proposes a new state value: a change is refused.
    case GR_SV_STATE_VALUE_CHANGE: vote(GR_SV_VOTE_REJECT, nullptr, GR_SV_NULL_VOTE); break;
    default: vote(GR_SV_VOTE_REJECT, nullptr, GR_SV_NULL_VOTE); break;
    }
}

void approve_cb(gr_sv_approved_notification_t *n)
{
    if (n == nullptr ||
        !ours(n->gs_notification_type, GR_SV_APPROVED_NOTIFICATION, n->gs_provider_token, "approve_cb"))
        return;
    const gr_sv_proposal_t *p = n->gs_proposal;
    switch (n->gs_protocol_type) {
    case GR_SV_JOIN:
    case GR_SV_FAILURE_LEAVE:
        if (p == nullptr) {
            unexpected(static_cast<int>(n->gs_protocol_type), 0, "approve_cb proposal");
            return;
        }
        if (n->gs_protocol_type == GR_SV_JOIN)
            parse_join_approve_notify(p);
        else
            parse_failure_leave_notify(p);
        break;
    case GR_SV_STATE_VALUE_CHANGE: break; // never approved: every member votes reject
    default: trace("gsi: approved protocol %d ignored\n", static_cast<int>(n->gs_protocol_type)); break;
    }
}

void reject_cb(gr_sv_rejected_notification_t *n)
{
    if (n == nullptr ||
        !ours(n->gs_notification_type, GR_SV_REJECTED_NOTIFICATION, n->gs_provider_token, "reject_cb"))
        return;
    const gr_sv_proposal_t *p = n->gs_proposal;
    const int32_t by = p != nullptr ? p->gs_proposed_by.gs_provider_id : 0;
    switch (n->gs_protocol_type) {
    case GR_SV_JOIN:
        if (!is_member()) {
            trace("gsi: join refused (proposer 0x%08x), again in %g s\n", static_cast<unsigned>(by), kJoinRetry);
            sched_action(do_join, 0, kJoinRetry);
        }
        break;
    case GR_SV_STATE_VALUE_CHANGE:
        if (by == resmond_provider_ID.gs_provider_id)
            new_group_state_length = 0; // ours refused: another may be proposed
        trace("gsi: state value change of 0x%08x refused\n", static_cast<unsigned>(by));
        break;
    default: unexpected(static_cast<int>(n->gs_protocol_type), by, "reject_cb"); break;
    }
}

void announce_cb(gr_sv_announcement_notification_t *n)
{
    if (n == nullptr ||
        !ours(n->gs_notification_type, GR_SV_ANNOUNCEMENT_NOTIFICATION, n->gs_provider_token, "announce_cb"))
        return;
    const gr_sv_membership_t *m = members(n->gs_announcement);
    if (n->gs_summary_code & GR_SV_GROUP_SERVICES_HAS_DIED_HORRIBLY) {
        // The library lost its daemon: no peer is known to be up any more.
        gs_lost = true;
        std::vector<gr_sv_provider_t> up;
        domain_info_t &d = sr();
        for (uint32_t node = 0; node < d.node_tab_size; ++node)
            if (d.node_tab[node] != nullptr && (d.node_tab[node]->node_status & NODE_UP))
                up.push_back(provider_of(node));
        const gr_sv_membership_t all = {static_cast<uint32_t>(up.size()), up.data()};
        nodes_down(&all, nullptr);
        return;
    }
    if (!(n->gs_summary_code & (GR_SV_TIME_LIMIT_EXCEEDED | GR_SV_RESPONSIVENESS_NO_RESPONSE)))
        return;
    if (m == nullptr)
        return;
    for (uint32_t i = 0; i < m->gs_count; ++i) {
        if (m->gs_providers[i].gs_provider_id == resmond_provider_ID.gs_provider_id && is_member()) {
            RSM_RECORD(RSM_ER_118);
            gsi_exit(1);
            return;
        }
    }
    for (uint32_t i = 0; i < m->gs_count; ++i) {
        const uint32_t node = node_of(m->gs_providers[i]);
        if (entry_of(node) != nullptr && node != node_number_SR && daemon_provider(m->gs_providers[i]))
            LOG_ERR(kNotResponding, get_node_name_from_number(PCI_DOMAIN_SR, node));
    }
    nodes_down(m, nullptr);
}

int gsi_change_state(const void *value, uint32_t length)
{
    if (length > GSI_STATE_MAX)
        LOG_ASSERT(length, GSI_STATE_MAX, "gsi_change_state");
    if ((resmond_flags & (RSM_PEER_MEMBER | RSM_GS_CONNECTED)) != (RSM_PEER_MEMBER | RSM_GS_CONNECTED))
        return 1;
    if (new_group_state_length != 0)
        return 2;
    memcpy(new_group_state, value, length);
    new_group_state_length = length;
    change_attempt_number = 0;
    do_change_state(0, 0);
    return 0;
}

void do_change_state(uintptr_t, uintptr_t)
{
    if (new_group_state_length == 0 || !(resmond_flags & RSM_GS_CONNECTED))
        return;
    gr_sv_proposal_info_t info = {};
    gr_sv_state_change_request_t &c = info._gs_protocol_info._gs_state_change_request;
    c.gs_num_phases = GR_SV_N_PHASE;
    c.gs_time_limit = kTimeLimit;
    c.gs_new_state = {static_cast<int32_t>(new_group_state_length), new_group_state};
    change_attempt_number += 1;
    const gr_sv_rc_t rc = gr_sv_change_state_value(peer_group_ID, &info);
    if (rc == GR_SV_COLLIDE)
        sched_action(do_change_state, 0, kChangeRetry);
    else if (rc != GR_SV_OK)
        LOG_ASSERT(static_cast<uint32_t>(rc), 0, "gr_sv_change_state_value");
}

void resmond_register_peer_group() { resmond_register_peer_transport({gsi_init_qgs, status_group_state}); }
