// The refresh driver: a request reads the machines list again and, when its instance
// differs, the daemon quiesces (judges no deaths, tells its peers with packets of "any
// instance", ignores their joins, proclaims and connectivity), applies the new list at
// the periodic check once the quiet period has passed, and ends with a grace period.
// Everything here runs on the main thread; the globals have no lock.
#ifndef TPSV_REFRESH_DRIVER_H
#define TPSV_REFRESH_DRIVER_H

#include <tpsv_ids.h>
#include <tpsv_types.h>

// The two refresh entry points (the hang-up without the controller, the controller's
// refresh request); both read the list and start quiescing when it is new. A list
// with errors changes nothing and tells the requester with 2523-300.
void refresh_handler(int sig);
void daemon_refresh_handler();
// The shared body: the read's result (0 quiescing, 10 nothing to do, else failed).
int refresh_request();

// Enters the quiet period: deaths no longer judged, one propagation pass.
void setup_quiescent_state();
// One propagation pass: a leader proclaims its group and sends GROUP_CONNECTIVITY, a
// member NODE_CONNECTIVITY, on every network with an enabled local adapter.
void send_refresh_propagate_msgs();
// Another pass when the propagation interval has passed since the last.
void check_refresh_propagate_msgs();
// 1 when the quiet period is over and the list read is to be applied now (at once in
// the no-quiesce mode). Never while this node simulates its death: its peers have heard
// nothing of the refresh then, and the quiet period starts again when the death ends.
int refresh_quiet_period_over();
// 1 when a packet of that kind is dropped because the daemon quiesces.
int refresh_quiesce_must_ignore_message(int kind);

// Applies the list read: 1 when no network in use has a local adapter afterwards.
int do_refresh();
// The end of the refresh grace: dissolve requests to adapters that slid in and did not
// join, monitoring resumed, the node reachability grace started.
void reset_refresh_grace_period();
// Frees the dissolve lists of a refresh (each array once, under whichever offsets).
void free_slide_dissolve_groups();
// Frees the per-network copies of a refresh (not the dissolve lists, which live until
// the grace ends).
void deallocate_refresh();

// Per old offset (new offset for the new_ twins): the copies a refresh works on; null
// for an offset without a network.
extern GSid_array *new_my_group[TPSV_MAX_OFFSETS];
extern GSid_array *added_slide_join_group[TPSV_MAX_OFFSETS];
extern GSid_array *new_added_slide_join_group[TPSV_MAX_OFFSETS];
extern GSid_array *slide_dissolve_group[TPSV_MAX_OFFSETS];
extern GSid_array *new_slide_dissolve_group[TPSV_MAX_OFFSETS];
extern GSid_t new_myid[TPSV_MAX_OFFSETS];
extern GSid_t new_slide_gid[TPSV_MAX_OFFSETS];

#endif
