// The kinds of the daemon's threads. The kind of each thread sits in an initial-exec
// thread-local word, so the synchronous fault handler can read it.
#include <tpsv_thread_kinds.h>

namespace {

__thread int thread_kind __attribute__((tls_model("initial-exec"))) = -1;

const char *const kNames[] = {"MAIN",    "HEARTBEAT", "PRINT",    "SIGNAL",   "CSOCK_S",  "CSOCK_R",
                              "ACCEPT",  "RSOCK_S",   "RSOCK_R",  "RS232_S",  "RS232_R",  "TMSCSI_S",
                              "TMSCSI_R", "TMSSA_S",  "TMSSA_R",  "OTHER",    "UNUSED"};

} // namespace

const char *tpsv_ttab_get_thread_name(int type)
{
    return type >= 0 && type <= TPSV_THREAD_UNUSED ? kNames[type] : "UNKNOWN";
}

void tpsv_note_thread_kind(int kind)
{
    thread_kind = kind;
}

int tpsv_current_thread_kind()
{
    return thread_kind;
}
