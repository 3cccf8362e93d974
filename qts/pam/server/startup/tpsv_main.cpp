// pm_main: the start of the topology daemon, step by step in the one order that the
// daemon's parts depend on (the logs before any message, the configuration before the
// per-network state, the communication objects before the interfaces are matched), then
// the dispatch loop. The detach of -b comes before the first thread is started: a forked
// child keeps only the thread that forked.
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_adapters.h>
#include <tpsv_dispatch.h>
#include <tpsv_errlog.h>
#include <tpsv_forced_down.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_assert.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_logthread.h>
#include <tpsv_threads.h>
#include <tpsv_machines.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_proclaim.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_config.h>
#include <tpsv_signals.h>
#include <tpsv_startup.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>
#include <tpsv_tunable.h>

#include <cu_clock.h>

#include <ia64compat.h>

#include <errno.h>
#include <locale.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

int started_by_svc = 0;
fc_eid_t node_ffdc_ids[TPSV_MAX_NODES] = {};

namespace {

// SIGHUP asks for a refresh; the handler only notes it for the main thread.
void hangup(int)
{
    tpsv_hangup_pending = 1;
}

void change_directory(const char *dir)
{
    if (dir[0] != '\0' && chdir(dir) != 0)
        ccst_printf("pm_main", "Cannot change to directory %s: %s\n", dir, strerror(errno));
}

} // namespace

void create_child()
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        print_error("create_child", 7, progname, static_cast<long>(CurAdap));
        exit(1);
    }
    if (pid > 0)
        _exit(0); // the parent: what it had to write is written
    setsid();
    change_directory(RUNDIR);
}

int pm_main(int argc, char **argv)
{
    // 0. What each layer tells the ones above it, and what the shared code tells the
    // daemon: a failed check's record, the new blocks and shared-memory segments for the
    // pinning.
    tpsv_register_layers();
    tpsv_set_assert_errlog(tpsv_assert_errlog);
    tpsv_set_pin_new_data(tpsv_pin_new_data);
    tpsv_set_pin_shm_segment(pin_shm_segment);
    // 1. Locale, the per-node failure identifiers, the first resource sample.
    setlocale(LC_ALL, "");
    memset(node_ffdc_ids, 0, sizeof node_ffdc_ids);
    resource_use_total = {};
    collect_tpsv_resource_use(&resource_use_total, &resource_use_delta, 0, 0);
    GET_TIME_OF_DAY(Tcompute_resources);
    client_packet_header_size = 104;
    // The error-log entries below need the failure data library, log-only.
    fc_init_1(FC_LOG);

    // 2. The shared-memory compatibility area, for as long as it takes.
    while (ia64compat_init() < 0)
        tpsv_sleep(2);

    // 3. Names, node membership, message levels.
    const char *base = strrchr(argv[0], '/');
    snprintf(progname, sizeof progname, "%s", base != nullptr ? base + 1 : argv[0]);
    nodeMembershipStatus = 1;
    timer_off(Tnode_unstable);
    GET_TIME_OF_DAY(Tdefault_node_unstable);
    print_level_init();

    // 4. Core files as large as any other file.
    rlimit fsize;
    if (getrlimit(RLIMIT_FSIZE, &fsize) == 0)
        setrlimit(RLIMIT_CORE, &fsize);

    // 5. The controller, keeping the working directory across it. From a shell the
    // daemon detaches here, so its command line is checked before.
    check_command_line_arguments(argc, argv);
    char cwd[512] = "";
    if (getcwd(cwd, sizeof cwd) == nullptr)
        cwd[0] = '\0';
    daemon_init(&SVC_socket, argv, &started_by_svc);
    if (cwd[0] == '\0' || chdir(cwd) != 0)
        if (getcwd(cwd, sizeof cwd) == nullptr)
            cwd[0] = '\0';

    // 6. Signals: the asynchronous ones are blocked in every thread from here on.
    signal_init();

    // 7. The per-network switches.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        adapter_force_disable[o] = adapter_enabled[o] = adapter_control[o] = 0;
        send_receive_enabled[o] = broadcast_enabled[o] = 1;
    }

    // 8, 9. Environment (and the logs), the run directory, the command line.
    get_environment_variables();
    if (strcmp(RUNDIR, cwd) != 0)
        change_directory(RUNDIR);
    get_command_line_arguments(argc, argv);

    // 10, 11. The timed actions; the limits and the background flag.
    daemon_timer_p = new Timer(10);
    const long cur = CurAdap;
    print_imsg(599, progname, cur, static_cast<long>(TPSV_MAX_NODES));
    print_imsg(600, progname, cur, static_cast<long>(TPSV_PACKET_SIZE), 2644L, static_cast<long>(TPSV_PACKET_MESSAGE_SIZE));
    print_imsg(601, progname, cur, static_cast<long>(background_flag));

    // 12, 13. Client subscriptions, threads, pinning, refresh state; the configuration.
    initialize_monitoring();
    tpsv_ttab_init();
    tpsv_sched_init();
    tpsv_pin_init();
    initialize_refresh_startup();
    if (const int rc = read_machines(0); rc != 0)
        exit(rc);
    incorporate_configuration();
    thread_tunable_init(0);

    // 14, 15. The refresh request timer; the own node.
    timer_off(Trefresh);
    Trefresh_interval = {no_quiesce_mode ? 10 : 120, 0};
    memset(last_reachable_nodes, 0, sizeof last_reachable_nodes);
    // A node the list does not name is as unknown as one without a number.
    if (my_node_number >= TPSV_MAX_NODES || !node_is_in_bitmap(my_node_number, configured_nodes_bitmap)) {
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_NODENUM_ER, FFDC_ERROR, &eid, nullptr, 0);
        print_error("pm_main", 15, progname, static_cast<long>(CurAdap), eid);
        exit(5);
    }
    last_reachable_nodes[my_node_number] = Hb_True;

    // 16. Daemon-wide timers off; the client messages queue.
    timer_off(Tsimdeath);
    timer_off(Tnodereachability);
    timer_off(Tgrace_period);
    timer_off(Tnode_grace_period);
    client_messages = queue_create();

    // 21, before any thread: the detach.
    if (background_flag)
        create_child();

    // 17-20. Communications (the first threads), the interfaces, pings, clients.
    initialize_communications();
    get_adapter_information();
    if (tsRealm == TS_REALM_MIRVA)
        force_down_implementation();
    set_adapter_information();
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group.is_entry_allocated(o))
            am_group[o].disable_ping = 0;
    initialize_disable_ping();
    Lsock_Listen();

    // 22, 23. SIGHUP: a refresh without the controller. Under the controller, whose
    // requests ask for refreshes, a stray hang-up is ignored rather than ending the
    // daemon without its stop record.
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    if (SVC_socket < 0) {
        sa.sa_handler = hangup;
        sa.sa_flags = SA_RESTART;
    } else {
        sa.sa_handler = SIG_IGN;
    }
    sigaction(SIGHUP, &sa, nullptr);
    sigset_t hup;
    sigemptyset(&hup);
    sigaddset(&hup, SIGHUP);
    pthread_sigmask(SIG_UNBLOCK, &hup, nullptr);

    // 24. The start record, which the stop record follows from.
    char by[10], log_path[45], run_dir[45];
    copy_to_field(by, sizeof by, started_by_svc ? "SVC" : "shell");
    copy_to_field(log_path, sizeof log_path, userlogpath);
    copy_to_field(run_dir, sizeof run_dir, RUNDIR);
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_START_ST, FFDC_STATE, &startFFDCid, nullptr, 3, 10, by, 45,
                 log_path, 45, run_dir);

    // 25. The log thread, then the dispatch loop for the life of the daemon.
    log_thread_init();
    dispatch_loop_3p();
    tpsv_ttab_del(static_cast<unsigned long>(pthread_self()), 1);
    return 0;
}
