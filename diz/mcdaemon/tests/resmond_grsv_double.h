// A double of the group services library and of the transport's calls, for the peer
// group's handlers in process: every call is recorded, the answers are the test's, and
// gr_sv_dispatch runs what the test hands it (the notifications a daemon would send) so
// that the group sees them inside a dispatch, as it does in the daemon.
#ifndef RESMOND_GRSV_DOUBLE_H
#define RESMOND_GRSV_DOUBLE_H

#include <stdint.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gr_sv.h>

#include "resmond_peer_xp.h"

namespace grsvdouble {

struct Vote {
    gr_sv_token_t token;
    gr_sv_vote_value_t value;
    std::string state; // the proposed state value's bytes; empty for none
    bool has_state;
    gr_sv_vote_value_t default_vote;
};

struct Join {
    gr_sv_token_t token;
    std::string group, local_name;
    int16_t instance;
    gr_sv_group_attributes_t attributes; // names cleared: see group
    bool all_callbacks;
};

struct State {
    std::deque<gr_sv_rc_t> setup_answers; // GR_SV_OK once empty
    int setups = 0;
    int setup_version = 0, setup_argcount = 0;
    gr_sv_responsiveness_t responsiveness = {};
    gr_sv_socket_ctrl_t socket_control = GR_SV_SOCKET_SIGNAL;
    bool setup_callbacks = false;
    int fd = -1;                         // the "socket" handed out (a pipe's read end)
    gr_sv_token_t next_token = 7;
    std::vector<Join> joins;
    std::vector<Vote> votes;
    std::deque<gr_sv_rc_t> change_answers; // GR_SV_OK once empty
    std::vector<std::string> changes;
    int quits = 0;
    int dispatches = 0;
    std::function<void()> on_dispatch;     // run by gr_sv_dispatch (then cleared)
    gr_sv_rc_t dispatch_answer = GR_SV_OK;

    // The transport's side.
    int prm_sr_starts = 0;
    int prm_sr_tries = 0;                // pci_start_prm_SR calls (before each join)
    std::deque<double> prm_sr_answers;   // their answers in turn (0 once used up)
    std::map<uint32_t, uint32_t> in_flight; // node -> messages
    std::vector<uint32_t> nodes_down;       // pci_node_down, in order
    rsm_peer_group_hooks hooks = {};
    int registrations = 0;
};

extern State state;
// Back to a fresh state (the pipe closed).
void reset();

} // namespace grsvdouble

#endif
