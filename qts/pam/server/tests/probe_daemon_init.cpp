// The start under the controller as the start-up tests' program has it: no controller
// socket, started from a shell without detaching, unless TPSV_DOUBLE_SVC is 1 (then as
// the controller would have started it). Linked into that program only.
#include <tpsv_svc.h>

#include "doubles.h"

int daemon_init(int *svc_socket, char **, int *started_by_svc)
{
    const bool svc = tpsv_doubles::env_int("TPSV_DOUBLE_SVC", 0) == 1;
    *svc_socket = svc ? 99 : -1;
    *started_by_svc = svc ? 1 : 0;
    tpsv_doubles::note("daemon_init");
    return 0;
}
