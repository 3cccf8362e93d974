// The layers' handlers, registered at start-up from the bottom up: a lower layer tells
// the ones above it only through the slots they fill here.
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_end.h>
#include <tpsv_errlog.h>
#include <tpsv_log.h>
#include <tpsv_nct.h>
#include <tpsv_startup.h>
#include <tpsv_tunable.h>

void tpsv_register_layers()
{
    // The runtime: the daemon ends through the exit path.
    tpsv_runtime_listener().exitPath = exit_signal_handler;
    // The logs: the error log records a log that fails.
    tpsv_log_listener().logFileError = record_logfile_error;
    // The error log: the clients hear a failed check's identifier.
    tpsv_errlog_listener().ffdcToClients = send_FFDC_id_messages;
    // The pinning: the connectivity table keeps its semaphores warm.
    tpsv_tunable_listener().keepWarm = nct_keep_warm;
}
