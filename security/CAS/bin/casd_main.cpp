// authd's main: builds the daemon's parts in a fixed order, each failing step ending the
// process with its own exit code, then runs the accept loop on this thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <ia64compat.h>
#include <tr_trace.h>
#include <ztcas_sock.h>

#include "casd.h"
#include "casd_errlog.h"

namespace {

[[noreturn]] void fail(int code)
{
    cu_set_no_error_1(); // the failing step has written its record; nothing is printed
    exit(code);
}

} // namespace

using namespace zt::casd;

int main(int argc, char **argv)
{
    main_thread.thread = pthread_self();
    main_thread.tid = gettid();
    main_thread.state = 2;
    if (argc > 0 && argv[0] != nullptr) {
        const char *slash = strrchr(argv[0], '/');
        progname = slash ? slash + 1 : argv[0];
    }
    if (fc_init_1(FC_LOG) == 0)
        memset(fid, 0, sizeof fid);

    int opt;
    opterr = 0;
    while ((opt = getopt(argc, argv, "bh")) != -1) {
        if (opt == 'b') {
            ++bootstrap;
        } else {
            printf("%s  [-b] [-h]\n", progname);
            fflush(stdout);
            exit(1);
        }
    }

    casd__default_settings();
    if (cas__daemon_init() != 0)
        fail(1);
    if (casd__read_cfg() != 0) {
        fc_eid_t eid = {};
        feb_ERRID_ZTS_DCFG_ER(&eid, CASD_HERE);
        fail(2);
    }
    casd__apply_key_files();
    cas__setup_trace();
    cu_set_no_error_1();
    while (ia64compat_init() == -1)
        sleep(1);

    if (cas__request_queue_init() != 0)
        fail(3);
    if (cas__start_randseeder_thread() != 0)
        fail(13);
    if (cas__thread_pool_init() != 0)
        fail(4);
    if (cas__setup_has() != 0)
        fail(5);
    if (cas__registry_init() != 0)
        fail(6);
    if (cas__register_services() != 0)
        fail(7);
    if (cas__setup_sys_signals() != 0)
        fail(8);
    if (cas__setup_usr_signals() != 0)
        fail(9);
    if (cas__start_dispatcher_thread() != 0)
        fail(10);
    if (cas__start_worker_threads() != 0)
        fail(11);
    if (cas__make_unix_server() != 0)
        fail(12);

    fc_eid_t eid = {};
    feb_ERRID_CASD_UP_IN(&eid, CASD_HERE);
    if (info_level_is({1, 4, 8})) {
        const zt_uint32_t method = cas__hba_key_generation_method;
        const char *name = method == kKeygenRsa512 ? "RSA512"
                           : method == kKeygenRsa1024 ? "RSA1024" : "UNKNOWN";
        const int32_t p = getpid(); // the daemon's own, after any detach
        tr_record_data_1("_SEC", 36, 2, &p, 4, name, int(strlen(name) + 1));
    }
    cas__listen_for_requests();
}
