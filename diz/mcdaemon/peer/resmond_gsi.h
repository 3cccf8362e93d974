// The peer group: in a peer domain every node's daemon is a provider of one group of
// group services (the -T name, "diz_peers" by default), always as instance 1, and a
// node serves peer commands only while its daemon is a member. The group decides which
// peer-domain nodes are up and tells the transport (resmond_peer_xp.h); its state value
// names the member that created it and that member's class database version. Everything
// runs on the control loop, through the unthreaded group services library.
#ifndef RESMOND_GSI_H
#define RESMOND_GSI_H

#include <stddef.h>
#include <stdint.h>

#include <gr_sv.h>

// The group's state value as its first member proposes it. The long status prints it.
// Byte layout: 0 version (1), 1 last requested change (1), 2 change argument (0), 3 state
// flags (0), 4..8 the creator's peer-domain node number in decimal, at least four digits,
// NUL-terminated, 9..40 the creator's class database version, NUL-terminated.
struct gsi_state_value {
    uint8_t version;
    uint8_t last_change;
    uint8_t change_argument;
    uint8_t state_flags;
    char pinst[5];
    char cdb_version[32];
};
static_assert(sizeof(gsi_state_value) == 41);
static_assert(offsetof(gsi_state_value, pinst) == 4);
static_assert(offsetof(gsi_state_value, cdb_version) == 9);

constexpr size_t GSI_STATE_MAX = 256;

// The group's globals (the long status and the tests read them).
extern gr_sv_token_t peer_group_ID;
extern gr_sv_provider_t resmond_provider_ID; // 0 until this daemon's own join is approved
extern char cur_group_state[GSI_STATE_MAX];
extern uint32_t cur_group_state_length;
extern char new_group_state[GSI_STATE_MAX];
extern uint32_t new_group_state_length;
extern uint32_t join_attempt_number, change_attempt_number;

// Start-up in a peer domain: connect to group services and join (do_init with 0).
void gsi_init_qgs();
// Connects (a retry flag of 1 refreshes the utilisation figures first); an unreachable
// group services daemon is tried again every 5 seconds. Timed-action form.
void do_init(uintptr_t retry, uintptr_t);
// Sends the join request. Timed-action form.
void do_join(uintptr_t, uintptr_t);
// Read handler of the group services socket: dispatches, then leaves group services when
// the peer-domain mode was dropped meanwhile. When the library lost group services (it
// announced so, and the dispatch failed) every peer is down: set up again after 5 s.
void dispatch_gs(uint32_t fd);

// The callbacks given to group services.
gr_sv_callback_rc_t responsiveness_cb(gr_sv_responsiveness_notification_t *n);
void error_cb(gr_sv_delayed_error_notification_t *n);
void query_cb(gr_sv_query_notification_t *n);
void nphase_cb(gr_sv_n_phase_notification_t *n);
void approve_cb(gr_sv_approved_notification_t *n);
void reject_cb(gr_sv_rejected_notification_t *n);
void announce_cb(gr_sv_announcement_notification_t *n);
void merge_cb(gr_sv_merge_notification_t *n);

// Proposes a new state value: 0 submitted, 1 not connected or not yet a member, 2 a
// proposal still pending. A value longer than 256 bytes is an internal error.
int gsi_change_state(const void *value, uint32_t length);
void do_change_state(uintptr_t, uintptr_t);

// The initial state value of this node (its node number and class database version).
gsi_state_value gsi_initial_state();
// The state line of the long status (message 14) into buffer; "" without a state value.
void gsi_state_line(char *buffer, size_t size);
// Long status: the state line.
void status_group_state();

// How the daemon ends when group services says it does not respond (exit status 1);
// a test puts its own here.
extern void (*gsi_exit)(int status);

// The group's hooks for the transport's registration.
void resmond_register_peer_group();

#endif
