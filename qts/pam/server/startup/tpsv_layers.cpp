// The layers' handlers, registered at start-up from the bottom up: a lower layer tells
// the ones above it only through the slots they fill here.
#include <tpsv_client.h>
#include <tpsv_errlog.h>
#include <tpsv_log.h>
#include <tpsv_startup.h>

void tpsv_register_layers()
{
    // The logs: the error log records a log that fails.
    tpsv_log_listener().logFileError = record_logfile_error;
    // The error log: the clients hear a failed check's identifier.
    tpsv_errlog_listener().ffdcToClients = send_FFDC_id_messages;
}
