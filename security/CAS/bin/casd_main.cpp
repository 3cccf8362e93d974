// authd's main: builds the daemon's parts in a fixed order, each failing step ending the
// process with its own exit code, then runs the accept loop on this thread. Under the
// controller a failure is only logged; in the foreground (-b) one line on standard error
// also names the step and the reason, since nobody reads the log at a terminal.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <ia64compat.h>
#include <tr_trace.h>
#include <ztcas_sock.h>

#include "casd.h"
#include "casd_errlog.h"

using namespace zt::casd;

namespace {

// The current error's text on one line: its newlines and tabs become single blanks.
std::string current_error_text()
{
    cu_error_t *error = nullptr;
    cu_get_error_1(&error);
    std::string text;
    if (error != nullptr && error->cu_error_id != 0) {
        char *msg = nullptr;
        cu_get_errmsg_1(error, &msg);
        for (const char *c = msg; c != nullptr && *c != '\0'; ++c) {
            const bool blank = *c == '\n' || *c == '\t' || *c == ' ';
            if (!blank)
                text += *c;
            else if (!text.empty() && text.back() != ' ')
                text += ' ';
        }
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        cu_rel_errmsg_1(msg);
    }
    cu_rel_error_1(error);
    return text;
}

[[noreturn]] void fail(int code, const char *step)
{
    if (bootstrap) {
        const std::string why = current_error_text();
        fprintf(stderr, "%s: %s failed%s%s\n", progname, step, why.empty() ? "" : ": ", why.c_str());
        fflush(stderr);
    }
    cu_set_no_error_1(); // the failing step has written its record
    exit(code);
}

} // namespace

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
    // An operand is refused as an unknown option is: a daemon started with a stray
    // argument says so rather than starting as if it had none.
    while ((opt = getopt(argc, argv, "bh")) != -1 || optind < argc) {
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
        fail(1, "daemon set-up (root, " CAS_SOCKET_DIR ", " CAS_RUN_DIR ")");
    if (casd__read_cfg() != 0) {
        fc_eid_t eid = {};
        feb_ERRID_ZTS_DCFG_ER(&eid, CASD_HERE);
        fail(2, "reading the configuration file");
    }
    casd__apply_key_files();
    cas__setup_trace();
    cu_set_no_error_1();
    while (ia64compat_init() == -1)
        sleep(1);

    if (cas__request_queue_init() != 0)
        fail(3, "making the request queue");
    if (cas__start_randseeder_thread() != 0)
        fail(13, "starting the random seeder");
    if (cas__thread_pool_init() != 0)
        fail(4, "setting up the worker pool");
    if (cas__setup_has() != 0)
        fail(5, "setting up the host keys and the trusted host list");
    if (cas__registry_init() != 0)
        fail(6, "making the service registry");
    if (cas__register_services() != 0)
        fail(7, "registering the services");
    if (cas__setup_sys_signals() != 0)
        fail(8, "installing the signal handlers");
    if (cas__setup_usr_signals() != 0)
        fail(9, "starting the signal thread");
    if (cas__start_dispatcher_thread() != 0)
        fail(10, "starting the dispatcher");
    if (cas__start_worker_threads() != 0)
        fail(11, "starting the worker threads");
    if (cas__make_unix_server() != 0)
        fail(12, "making the server socket " CAS_SERVER_SOCKET);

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
