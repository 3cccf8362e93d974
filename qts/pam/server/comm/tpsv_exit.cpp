// The one exit path of the daemon. Whatever ends it (a stop signal through the signal
// thread, the controller's stop request, an internal or configuration error), the local
// adapters are disabled first so that the peers see them leave at once rather than by
// missed heartbeats, and the stop is recorded with its reason.
#include <tpsv_adapter_control.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_logthread.h>
#include <tpsv_threads.h>
#include <tpsv_security.h>
#include <tpsv_signals.h>
#include <tpsv_tunable.h>

#include <cu_clock.h>

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

extern bool signal_thread_started;

fc_eid_t startFFDCid = {};

void exit_signal_handler(int status)
{
    static std::atomic<bool> exiting{false};
    if (exiting.exchange(true)) {
        // Another thread is on its way out with the process.
        for (;;)
            pause();
    }
    const char *keep = getenv("HB_DONT_DISABLE_ADAPTERS_ON_EXIT");
    if (keep == nullptr || strcmp(keep, "YES") != 0) {
        print_imsg(895, progname, static_cast<long>(CurAdap));
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            if (adapter_enabled[o])
                handle_disable_adapter(o);
        tpsv_sleep(1);
    }
    terminate_communications();
    secEnd();
    print_imsg(602, progname, static_cast<long>(CurAdap), static_cast<long>(status));
    log_thread_terminate();
    if (signal_thread_started && pthread_cancel(signalHandlerThreadId) == 0)
        tpsv_ttab_del(static_cast<unsigned long>(signalHandlerThreadId), 0);

    char reason[40] = {};
    switch (status) {
    case 2: strcpy(reason, "Signal SIGINT"); break;
    case 3: strcpy(reason, "Signal SIGQUIT"); break;
    case 15: strcpy(reason, "Signal SIGTERM"); break;
    case 64: strcpy(reason, "SVC"); break;
    default: snprintf(reason, 16, "Internal %d\n", status); break;
    }
    fc_eid_t eid;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_STOP_ST, FFDC_STATE, &eid, startFFDCid[0] != '\0' ? startFFDCid : nullptr,
                 1, 40, reason);
    // Other threads (modules, clients, heartbeats) may still run: the process ends
    // without the destructors of the objects they use.
    fflush(nullptr);
    _exit(status <= 0 ? status : -1);
}
