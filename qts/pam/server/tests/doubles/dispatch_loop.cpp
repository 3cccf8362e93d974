// The dispatch loop of the start-up probe (pm_main_probe.cpp), which links it in place of
// the real loop: in a start-up run in a child process it writes what start-up set into
// the file named by TPSV_DOUBLE_REPORT (key=value lines); with TPSV_DOUBLE_DISPATCH
// "loop" it then reads packets with GSread for ever, as the real loop does, so that
// signals reach the exit path; otherwise it returns. Not part of tpsv_doubles: the real
// loop is tpsv_server's, in a file of its own so that a program can bring this one.
#include <tpsv_comm.h>
#include <tpsv_dispatch.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_messaging.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_startup.h>
#include <tpsv_timers.h>

#include <sys/ipc.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "doubles.h"

namespace {

void report()
{
    const char *path = getenv("TPSV_DOUBLE_REPORT");
    if (path == nullptr)
        return;
    FILE *f = fopen(path, "w");
    if (f == nullptr)
        return;
    char cwd[512] = "";
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    fprintf(f, "progname=%s\ngroup_name=%s\ndomain=%s\nservice_name=%s\nRUNDIR=%s\n", progname, group_name, qvname,
            service_name, RUNDIR);
    fprintf(f, "SERVER_SOCK_FNAME=%s\nERROR_PREFIX=[%s]\nHB_SOCKET=%d\nmy_node_number=%u\n", SERVER_SOCK_FNAME,
            ERROR_PREFIX, HB_SOCKET, static_cast<unsigned>(my_node_number));
    fprintf(f, "pid=%d\nppid=%d\nsid=%d\ncwd=%s\n", getpid(), getppid(), getsid(0), cwd);
    fprintf(f, "FIBRILLATE=%d\ncycle_mod=%d\nTunstable_interval_global=%ld\nfrequency=%d\n", FIBRILLATE, cycle_mod,
            Tunstable_interval_global, new_ts_tunables.frequency);
    fprintf(f, "print_info_level=%d\nunlink_flag=%d\nbackground_flag=%d\nrandom_delay=%lld\nbroadcast_delay=%lld\n",
            print_info_level, unlink_flag, background_flag, random_delay, broadcast_delay);
    fprintf(f, "should_discard_stale_messages=%d\nTrefresh_interval=%ld\n", should_discard_stale_messages,
            static_cast<long>(Trefresh_interval.tv_sec));
    fputs("broadcast_enabled=", f);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        fputc('0' + broadcast_enabled[o], f);
    fputs("\nadapter_force_disable=", f);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        fputc('0' + adapter_force_disable[o], f);
    fprintf(f, "\nown_node_reachable=%d\n",
            my_node_number < TPSV_MAX_NODES ? static_cast<int>(last_reachable_nodes[my_node_number]) : -1);
    fprintf(f, "start_id=%s\n", startFFDCid);
    fprintf(f, "nct_made=%d\n", nct != nullptr ? 1 : 0);
    fprintf(f, "mon_adapters=%u\n", mon_adapters.size_of_mon_adapters());
    // The route segment's key, while the socket file it is made from exists.
    fprintf(f, "route_key=%d\n", static_cast<int>(ftok(SERVER_SOCK_FNAME, 104)));
    fclose(f);
}

} // namespace

void dispatch_loop_3p()
{
    tpsv_doubles::note("dispatch_loop_3p");
    tpsv_doubles::note("lsock %s", tpsv_doubles::lsock_state());
    report();
    const char *mode = getenv("TPSV_DOUBLE_DISPATCH");
    if (mode == nullptr || strcmp(mode, "loop") != 0)
        return;
    for (;;)
        ccst_free(GSread(Hb_True));
}
