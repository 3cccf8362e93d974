// Double of the refresh entry point of a SIGHUP.
#include <tpsv_forward.h>

#include "doubles.h"

void refresh_handler(int sig)
{
    tpsv_doubles::note("refresh_handler %d", sig);
}
