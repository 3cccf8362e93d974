// The daemon's start through the start-up library: the parents it accepts, the
// controller socket and the table of request handlers (tpsv_svc.cpp). A file of its own,
// so that a test program can run the start-up without detaching.
#include <tpsv_comm.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_svc.h>

#include <dae.h>

#include <stdio.h>
#include <stdlib.h>

int daemon_init(int *svc_socket, char **argv, int *started_by_svc)
{
    (void)argv;
    int sock = -1;
    dae_parent_t mask = DAE_MASK_SVC | DAE_MASK_OTHER;
    dae_req_sock_t table = {};
    table.dae_stop_normal = svc_stop;
    table.dae_stop_forced = svc_stop;
    table.dae_stop_cancel = exit_signal_handler;
    table.dae_trace_begin = svc_traceon;
    table.dae_trace_end = svc_traceoff;
    table.dae_refresh = daemon_refresh_handler;
    table.dae_long_status = svc_long_status;
    table.dae_other_req = svc_other_req;
    dae_init_SVC_sock(&sock, &table, 1);
    dae_error_detail_t detail = {};
    if (dae_init(&mask, &detail) != 0) {
        fprintf(stderr, "%s: \"%s\", detected in %s,%s at line %d", detail.dae_routine, detail.dae_error_string,
                detail.dae_filename, detail.dae_fileversion, detail.dae_fileline);
        fflush(stderr);
        exit(-1);
    }
    *started_by_svc = mask == DAE_MASK_SVC ? 1 : 0;
    if (svc_socket != nullptr)
        *svc_socket = sock;
    return 0;
}
