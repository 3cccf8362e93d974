// The daemon's communication endpoints, opened last at start-up: observation groups, the
// client sockets, the resource managers' announcement socket, then the segments and lock
// files that earlier runs left behind.
#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_start.h"

void open_comm_interfaces()
{
    RSM_CALL(observation, rvo_init_obsv_groups);
    RSM_CALL(client, cci_make_Unix_server);
    if (resmond_flags & RSM_REMOTE_CLIENTS)
        RSM_CALL(client, cci_make_Internet_server, 0);
    RSM_CALL(rm, diz_make_Unix_server);
    resmond_flags |= RSM_COMM_ENABLED;
    RSM_CALL(rm, shm_reclaim_shm_segs);
    RSM_CALL(rm, diz_check_locks, -1, 0);
}
