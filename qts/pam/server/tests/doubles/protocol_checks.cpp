// Double of the pings: notes its call.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void send_pings()
{
    tpsv_doubles::note("send_pings %d", CurAdap);
}
