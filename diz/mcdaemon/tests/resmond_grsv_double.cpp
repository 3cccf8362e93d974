// The double of libgr_sv's calls the peer group makes, and of the transport's.
#include "resmond_grsv_double.h"

#include <unistd.h>

namespace grsvdouble {

State state;

// Frees the descriptor first, since the fresh State sets fd back to -1 and the number would be
// lost; -1 means no pipe was handed out.
void reset()
{
    if (state.fd >= 0)
        close(state.fd);
    state = State{};
}

} // namespace grsvdouble

using grsvdouble::state;

extern "C" {

gr_sv_rc_t gr_sv_setup(int compiled_version, int argcount, gr_sv_descriptor_t *descriptor,
                       gr_sv_socket_ctrl_t socket_control, gr_sv_responsiveness_t *responsiveness_control, char *,
                       gr_sv_responsiveness_cb_t *responsiveness_cb, gr_sv_delayed_error_cb_t *delayed_error_cb,
                       gr_sv_query_cb_t *query_cb)
{
    // The arguments are recorded before an answer is chosen, so a refused setup counts in setups
    // just as an accepted one does.
    state.setups += 1;
    state.setup_version = compiled_version;
    state.setup_argcount = argcount;
    state.socket_control = socket_control;
    if (responsiveness_control != nullptr)
        state.responsiveness = *responsiveness_control;
    state.setup_callbacks = responsiveness_cb != nullptr && delayed_error_cb != nullptr && query_cb != nullptr;
    gr_sv_rc_t rc = GR_SV_OK;
    // Each call uses up one queued answer. With two failures queued, the third call finds the
    // queue empty and succeeds.
    if (!state.setup_answers.empty()) {
        rc = state.setup_answers.front();
        state.setup_answers.pop_front();
    }
    if (rc != GR_SV_OK)
        return rc;
    int p[2];
    if (pipe(p) != 0)
        return GR_SV_SOCK_CREATE_FAILED;
    // Nothing is ever written to the pipe; the group just needs a real descriptor number to
    // register with its loop.
    close(p[1]);
    state.fd = p[0];
    *descriptor = p[0];
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_join(gr_sv_token_t *provider_token, gr_sv_proposal_info_t *proposal)
{
    const gr_sv_join_request_t &j = proposal->_gs_protocol_info._gs_join_request;
    grsvdouble::Join rec = {};
    // Every join gets the same token, 7 unless a test changes it, so a notification built after a
    // second join still carries the right one.
    rec.token = state.next_token;
    rec.group = j.gs_group_attributes->gs_group_name != nullptr ? j.gs_group_attributes->gs_group_name : "";
    rec.local_name = j.gs_provider_local_name != nullptr ? j.gs_provider_local_name : "";
    rec.instance = j.gs_provider_instance;
    rec.attributes = *j.gs_group_attributes;
    // The names were copied into strings above. The copied structure must not keep pointers into
    // the caller's memory, which may be gone when the test reads the record.
    rec.attributes.gs_group_name = nullptr;
    rec.attributes.gs_source_group_name = nullptr;
    rec.all_callbacks = j.gs_n_phase_protocol_callback != nullptr && j.gs_protocol_approved_callback != nullptr &&
                        j.gs_protocol_rejected_callback != nullptr && j.gs_announcement_callback != nullptr &&
                        j.gs_merge_callback != nullptr;
    state.joins.push_back(rec);
    *provider_token = state.next_token;
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_vote(gr_sv_token_t provider_token, gr_sv_vote_value_t vote, gr_sv_state_value_t *proposed_state,
                      gr_sv_provider_message_t *, gr_sv_vote_value_t default_vote)
{
    // has_state tells a vote that passed no state value from one that passed an empty value; the
    // string is empty in both.
    grsvdouble::Vote v = {provider_token, vote, {}, proposed_state != nullptr, default_vote};
    if (proposed_state != nullptr)
        v.state.assign(proposed_state->gs_state, static_cast<size_t>(proposed_state->gs_length));
    state.votes.push_back(v);
    return GR_SV_OK;
}

gr_sv_rc_t gr_sv_change_state_value(gr_sv_token_t, gr_sv_proposal_info_t *proposal)
{
    const gr_sv_state_change_request_t &c = proposal->_gs_protocol_info._gs_state_change_request;
    // Copied by length, so zero bytes inside the value survive. It is recorded before the answer
    // is picked, so a refused change shows up in changes too.
    state.changes.emplace_back(c.gs_new_state.gs_state, static_cast<size_t>(c.gs_new_state.gs_length));
    if (state.change_answers.empty())
        return GR_SV_OK;
    const gr_sv_rc_t rc = state.change_answers.front();
    state.change_answers.pop_front();
    return rc;
}

gr_sv_rc_t gr_sv_dispatch(gr_sv_dispatch_flag_t)
{
    state.dispatches += 1;
    std::function<void()> f;
    // The swap empties on_dispatch before the function runs, so it runs once, even if it were to
    // dispatch again itself.
    f.swap(state.on_dispatch);
    if (f)
        f();
    // Unlike the queued answers this one stays in force until the test sets it back.
    return state.dispatch_answer;
}

gr_sv_rc_t gr_sv_quit(void)
{
    state.quits += 1;
    return GR_SV_OK;
}

} // extern "C"

void resmond_register_peer_transport(const rsm_peer_group_hooks &group)
{
    state.hooks = group;
    state.registrations += 1;
}
void pci_init_prm_SR() { state.prm_sr_starts += 1; }
double pci_start_prm_SR()
{
    // Tries are counted whatever the answer. A non-zero answer is the number of seconds the group
    // puts its join off; 0 lets the join go ahead.
    state.prm_sr_tries += 1;
    if (state.prm_sr_answers.empty())
        return 0;
    const double wait = state.prm_sr_answers.front();
    state.prm_sr_answers.pop_front();
    return wait;
}
int pci_sr_started() { return state.prm_sr_starts > 0; }
uint32_t pci_in_flight(unsigned domain, uint32_t node)
{
    if (domain != PCI_DOMAIN_SR)
        return 0;
    // Looked up with find so that asking about a node adds no entry to the test's map.
    auto it = state.in_flight.find(node);
    return it == state.in_flight.end() ? 0 : it->second;
}
// Repeats are kept, so a test can see whether a node was handed over twice.
void pci_node_down(unsigned, uint32_t node) { state.nodes_down.push_back(node); }
void pci_peer_recovery(unsigned, uint32_t) {}
void pci_close_peer_conn(uint32_t) {}
