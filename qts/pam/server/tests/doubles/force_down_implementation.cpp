// Doubles of the forced-down handling of service addresses: each notes its call.
#include <tpsv_forward.h>

#include "doubles.h"

void force_down_implementation()
{
    tpsv_doubles::note("force_down_implementation");
}

void fd_swap_on_enable(int offset)
{
    tpsv_doubles::note("fd_swap_on_enable %d", offset);
}
