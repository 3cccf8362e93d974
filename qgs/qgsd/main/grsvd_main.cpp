// The daemon's start, in the fixed order its parts depend on: the trace level and the
// failure data environment first, then code levels, domain and locale, the dispatcher,
// the node's identity, the controller (or an interactive run) with the log files, the
// signals, the top of the log, the started record, the client registry, the topology
// daemon, the adapter groups, the name server, and at last the dispatcher's loop, which
// never returns.
#include "grsvd_main.h"

#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <new>
#include <string>

#include <ffdc.h>
#include <cu_clock.h>

#include <grsv_catalog.h>
#include <grsv_codelevel.h>
#include <grsv_dispatch.h>
#include <grsv_domain.h>
#include <grsv_exit.h>
#include <grsv_files.h>
#include <grsv_logfiles.h>
#include <grsv_ns.h>
#include <grsv_signals.h>
#include <grsv_sockets.h>
#include <grsv_supp_conn_socket.h>
#include <grsv_supp_control.h>
#include <grsv_svc_socket.h>
#include <grsv_topology_client.h>
#include <grsv_trace.h>

namespace {

// A required setting: missing, an error line and the fatal assertion.
const char *required(const char *name, const char *message, const char *expression)
{
    const char *v = getenv(name);
    if (v == nullptr) {
        _traceStream << TRACE_ERROR << TraceLabel(2, nullptr) << GRSV_HERE << message << endl;
        ha_assert(expression, __FILE__, __LINE__, __DATE__);
    }
    return v;
}

long number(const char *text)
{
    return text != nullptr ? strtol(text, nullptr, 10) : 0;
}

const char *or_null(const char *text)
{
    return text != nullptr ? text : "(null)";
}

void locale_line()
{
    const char *lang = getenv("LANG");
    // Each query's text is copied: the next may overwrite it.
    const std::string messages = or_null(setlocale(LC_MESSAGES, nullptr));
    const std::string ctype = or_null(setlocale(LC_CTYPE, nullptr));
    const std::string all = or_null(setlocale(LC_ALL, nullptr));
    _traceStream << TRACE_FYI << GRSV_HERE << "Daemon locale information: " << "LANG=" << (lang != nullptr ? lang : "")
                 << ", " << "LC_MESSAGES=" << messages.c_str() << ", " << "LC_CTYPE=" << ctype.c_str() << ", "
                 << "LC_ALL=" << all.c_str() << endl;
}

} // namespace

void (*grsvd_before_dispatch)() = nullptr;

int grsvd_main(int argc, char **argv)
{
    std::set_new_handler(handle_mem_new_handler);
    grsvd_register_layers();
    // The lines before the dispatcher starts carry the time the daemon started.
    DispatchControl::SetGlobalTime();

    const long wait = number(getenv("QGSD_WAIT_AWHILE"));
    if (wait >= 1 && wait <= 120)
        tpsv_sleep(static_cast<unsigned>(wait));

    SockSelect::SockSelectInitialize();

    // The one argument is a name: an empty one, or an option, is no daemon's name.
    if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
        printf("Usage: %s <daemon_name>\n", argc > 0 ? argv[0] : "grsvd");
        fflush(stdout);
        exit(kExitOnBadArgs);
    }
    daemon_name = argv[1];
    // What goes to the controller's output files before the log opens (the node's id,
    // the domain) is no more for others to read than the log.
    if (getenv("QGSD_INTERACTIVE") == nullptr) {
        grsv_keep_from_others(STDOUT_FILENO);
        grsv_keep_from_others(STDERR_FILENO);
    }

    // Decimal, or hexadecimal after "0x" (as the controller's trace-mask request reads it).
    const char *tlevel = getenv("QGSD_TLEVEL");
    const int traceLevel = tlevel != nullptr ? static_cast<int>(SVCSocket::HexStrToLong(tlevel)) : 3615;
    SVCSocket::SetGlobalTracing(traceLevel);

    if (getenv("QGSD_FFDC_INIT_DONE") == nullptr) {
        const int fc = fc_init_1(0);
        if (fc != 0 && fc != 1 && fc != 15)
            _traceStream << TRACE_FYI << GRSV_HERE << "FFDC Initialization failed FC=" << fc << endl;
    }

    if (const char *level = getenv("QGSD_CODELEVEL"))
        gCodeLevel.SetCodeLevel(level, 16, "gCodeLevel");
    else
        gCodeLevel.SetCodeLevel(CodeLevel::kCurrentLevel, 16, "gCodeLevel");
    if (const char *level = getenv("QGSD_MAX_CODELEVEL"))
        gkTrueDaemonLevel.SetCodeLevel(level, 16, "gkTrueDaemonLevel");
    if (gkTrueDaemonLevel < gCodeLevel)
        gkTrueDaemonLevel.SetCodeLevel(gCodeLevel.GetCodeLevel(), 16, "gkTrueDaemonLevel");

    if (!gDomainInfo.SetDomain()) {
        _traceStream << TRACE_ERROR << TraceLabel(2, nullptr) << GRSV_HERE
                     << "Cannot establish proper domain information." << endl;
        ha_assert("!\"Cannot establish proper domain information.  Exiting.\"", __FILE__, __LINE__, __DATE__);
    }

    setlocale(LC_ALL, "");
    if (const char *l = getenv("QGSD_DAEMON_MSG_LOCALE")) {
        if (grsv_locale_name_ok(l))
            setlocale(LC_MESSAGES, l);
        else
            _traceStream << TRACE_FYI << GRSV_HERE << "QGSD_DAEMON_MSG_LOCALE is no locale name; it is ignored."
                         << endl;
    }
    grsv_set_daemon_msg_locale();
    locale_line();
    setmsg_locale_gr_sv_grsvd("POSIX");

    DispatchControl::InitDispatchControl();

    const char *node = required("QGSD_NODE_NUMBER", "QGSD_NODE_NUMBER not specified.",
                                "!\"QGSD_NODE_NUMBER not specified.\"");
    gMyNodeId.nodeNum = static_cast<NodeNum>(number(node));
    const char *incarnation = required("QGSD_INCARNATION_NUMBER", "QGSD_INCARNATION_NUMBER not specified.",
                                       "!\"QGSD_INCARNATION_NUMBER not specified.\"");
    gMyNodeId.nodeIncarnation = static_cast<unsigned short>(number(incarnation));
    _traceStream << TRACE_FYI << GRSV_HERE << " Our NodeId is " << gMyNodeId << endl;

    if (const int rc = atexit(traceStreamExitRoutine))
        _traceStream << TRACE_ERROR << TraceLabel(2, nullptr) << GRSV_HERE
                     << "ERROR: Could not set up exit handler, rc [" << rc << "]" << endl;

    const char *logSize = getenv("QGSD_LOGSIZE");
    const char *logFile = getenv("QGSD_LOGFILE");
    if (getenv("QGSD_INTERACTIVE") != nullptr) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Running interactively, did not initialize SVC connections."
                     << endl;
        if (logFile != nullptr)
            createBothLogFile(logSize, logFile);
    } else {
        const char *tid = required("QGSD_TID_DIR", "QGSD_TID_DIR not specified.", "!\"QGSD_TID_DIR not specified.\"");
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Attempting to initialize the SVC.  Using exclusive file: " << tid
                     << endl;
        if (const int rc = SVCSocket::InitSVC(1, traceLevel, tid, 'X'))
            return rc;
        _traceStream << TRACE_DEBUG << GRSV_HERE << "Running as daemon.  SVC connection initialized." << endl;
        createBothLogFile(logSize, logFile);
    }

    grsv_open_signal_pipe();
    for (int s : {SIGTERM, SIGINT, SIGPIPE, SIGCHLD})
        set_handled_signals(s, handle_signals);
    set_fulldump_signals(0);
    // Their default action would end the daemon; nothing asks for them.
    signal(SIGUSR1, SIG_IGN);
    signal(SIGUSR2, SIG_IGN);

    TopOfTheLog();

    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            const int e = errno;
            _traceStream << TRACE_FYI << GRSV_HERE << "Cannot set Close_on_exec flag for socket FD [" << fd
                         << "] error [(" << e << ") " << strerror(e) << "]" << endl;
        }

    const char *starter = SVCSocket::AmIStartedBySVC() ? "SVC" : "shell";
    char started[512];
    if (logFile != nullptr)
        snprintf(started, sizeof started, "GRSV daemon started by %s. Log file is %s.", starter, logFile);
    else
        snprintf(started, sizeof started, "GRSV daemon started by %s.", starter);
    _traceStream << TRACE_FYI << TraceLabel(0, nullptr) << GRSV_HERE << started << endl;
    grsv_clear_ffdc_if_exist();

    SSuppControl::InitSSuppControl();
    // Read once: a later change of the file opens nothing.
    grsv_load_free_socket_word();
    const int simulating = PMInitialize(gDomainInfo.DoesDomainAllowSimDeath());
    DispatchControl::SetGlobalTime();
    gNS.Init();

    if (simulating) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Simulating death.  Do NOT open up supplicant socket." << endl;
    } else if (gDomainInfo.IsDomainCLUSTER()) {
        _traceStream << TRACE_FYI << GRSV_HERE
                     << "Not simulating death. Do NOT open up supplicant socket until DomainEstablished." << endl;
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "Not simulating death.  Open up supplicant socket." << endl;
        SSuppControl::gSSuppControl->PrepareForSupplicants();
    }

    if (grsvd_before_dispatch != nullptr)
        grsvd_before_dispatch();
    gDispatchControl->Dispatcher();
}
