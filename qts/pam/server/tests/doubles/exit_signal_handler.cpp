// Double of the daemon's exit path: records the status and ends the process with it, as
// the real one does (below 1 as it is, else -1).
#include <tpsv_forward.h>

#include <stdio.h>
#include <unistd.h>

#include "doubles.h"

void exit_signal_handler(int status)
{
    tpsv_doubles::record("exit_signal_handler %d", status);
    fflush(nullptr);
    _exit(status < 1 ? status : -1);
}
