// The layers' handlers, registered at start-up from the bottom up: a lower layer tells
// the ones above it only through the slots they fill here.
#include <tpsv_adapter_control.h>
#include <tpsv_adapters.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_commit.h>
#include <tpsv_death.h>
#include <tpsv_dispatch.h>
#include <tpsv_end.h>
#include <tpsv_errlog.h>
#include <tpsv_grace.h>
#include <tpsv_heartbeat.h>
#include <tpsv_log.h>
#include <tpsv_messaging.h>
#include <tpsv_nct.h>
#include <tpsv_nim_control.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_rsock.h>
#include <tpsv_simdeath.h>
#include <tpsv_startup.h>
#include <tpsv_svc.h>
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
    // The module control: a daemon packet to the input, a local adapter up or down to
    // the adapter operations, a restarted heartbeat, a remote adapter's death, and the
    // socket relayed messages leave from.
    nim_listener &modules = tpsv_nim_listener();
    modules.packetArrived = take_module_packet;
    modules.enableAdapter = handle_enable_adapter;
    modules.disableAdapter = handle_disable_adapter;
    modules.disableHeartbeatInfo = disable_heartbeat_info;
    modules.sendHeartbeat = send_heartbeat;
    modules.notifyLeaderOfDeath = notify_leader_of_node_death_3p;
    modules.broadcast = GSbroadcast;
    modules.relaySocket = tpsv_relay_socket;
    // The adapters' matching: an adapter moved to its service address, or disabled.
    tpsv_adapters_listener().bootToService = fake_boot_to_service;
    tpsv_adapters_listener().disableAdapter = handle_disable_adapter;
    // The client service: the simulated death that a client's end starts.
    tpsv_client_listener().importantClientGone = execute_simulate_death;
    // The heartbeats: a controller request served before each one.
    tpsv_heartbeat_listener().readController = read_SVC;
    // The grace periods: a refresh's grace ends with the grace period.
    tpsv_grace_listener().refreshGraceOver = reset_refresh_grace_period;
    // The deaths: the commit of the new group.
    tpsv_death_listener().sendPtc = send_ptc;
}
