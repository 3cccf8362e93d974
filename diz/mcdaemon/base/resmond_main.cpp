// The daemon's start-up, step by step in its fixed order, then the control loop. Every
// failure on the way is recorded in the error log and ends the daemon.
#include <errno.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cu_locale.h>
#include <dae.h>
#include <ffdc.h>

#include "resmond_globals.h"
#include "resmond_handlers.h"
#include "resmond_log.h"
#include "resmond_loop.h"
#include "resmond_sched.h"
#include "resmond_start.h"
#include "resmond_svc.h"
#include "resmond_trace.h"

RSM_SOURCE("diz/mcdaemon/base/resmond_main");

namespace {

constexpr double kHousekeeping = 120;

char fastmsg[] = "LC__FASTMSG=false";

} // namespace

void env_load() {}

void resmond_main(int argc, char **argv)
{
    // A person asking for help gets it and nothing starts.
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "--help") == 0) {
            fputs(resmond_usage, stderr);
            exit(1);
        }
    const char *debug = getenv("DAE_DEBUG");
    if (debug != nullptr && strcmp(debug, "stop") == 0)
        dae_pause_for_debugger();

    umask(022);
    const int fc = fc_init_1(FC_LOG);
    putenv(fastmsg);
    cu_prepare_locale_1();
    setlocale(LC_ALL, "");

    cat_open_cat();
    RSM_RECORD(RSM_INFO_0_ST);
    if (const unsigned missing = rsm_unregistered_areas())
        LOG_ASSERT(missing, 0, "area handlers not registered");

    // The user is checked before anything that needs root's rights (the node id, the
    // directories), so that another user learns why the daemon does not start.
    if (getuid() != 0) {
        RSM_RECORD(RSM_ER_102, static_cast<unsigned>(getuid()));
        resmond_exit(1);
    }
    if (geteuid() != 0 && seteuid(0) != 0) {
        LOG_SYSCALL("seteuid", errno);
        resmond_exit(1);
    }

    init_locale_info();
    peer_group_name = "diz_peers";
    parse_options(argc, argv);
    env_set(fc);
    init_misc();

    log_open_default();
    env_load();
    rsm_clear_fd_tables();
    daemonize();
    set_core_signals();
    rsm_install_signals();

    if (resmond_flags & RSM_PEER_DOMAIN)
        RSM_CALL(domain, dcfg_init_sr_domain);
    if (resmond_flags & RSM_MGMT_DOMAIN)
        RSM_CALL(domain, dcfg_init_dd_domain);
    if (resmond_flags & RSM_MANAGED_NODE)
        RSM_CALL(domain, dcfg_init_mn_domain);

    RSM_CALL(cdb, get_CDB_version_from_CDB);
    if (rsm_trc(TRC_INIT))
        tr_record_printf_1(RSM_TRACE_COMPONENT, "init: CDBvers=%s\n",
                           resmond_handlers.cdb.cdb_version != nullptr ? resmond_handlers.cdb.cdb_version() : "");
    RSM_CALL(cdb, read_reloc_cdb);
    // Only now the security thread: a start that ends over its files (a missing or damaged
    // database) would otherwise run the process's destructors under that thread while it
    // is inside the security library's start.
    RSM_CALL(client, dsec_enable_security);

    if (!(resmond_flags & RSM_PEER_DOMAIN)) {
        get_utilization_stats();
        sched_action(sa_responsiveness_cb, 0, kHousekeeping);
    } else {
        RSM_CALL(peer, gsi_init_qgs);
    }
    if (resmond_flags & (RSM_MGMT_DOMAIN | RSM_MANAGED_NODE))
        RSM_CALL(peer, pci_init_prm_DM);

    open_comm_interfaces();
    ctrl_loop();
}
