// The manager area's handlers in the base's table.
#include "resmond_handlers.h"
#include "resmond_rm.h"

void resmond_register_rm()
{
    rsm_register_rm({diz_make_Unix_server, diz_check_locks, diz_bury_them, diz_send_cmd, shm_reclaim_shm_segs,
                     shm_chk_shm_segs, diz_end_started_rms});
}
