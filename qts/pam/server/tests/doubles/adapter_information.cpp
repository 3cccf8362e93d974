// Doubles of the local interface discovery and matching; with calls().interface_gone the
// re-read of one offset finds its address on no interface and disables the adapter.
#include <tpsv_forward.h>
#include <tpsv_globals.h>

#include "doubles.h"

void get_adapter_information()
{
    tpsv_doubles::note("get_adapter_information");
}

void set_adapter_information()
{
    tpsv_doubles::note("set_adapter_information");
}

void set_adapter_information_one_offset(int offset)
{
    tpsv_doubles::note("set_adapter_information_one_offset %d", offset);
    if (tpsv_doubles::calls().interface_gone)
        adapter_enabled[offset] = 0;
}
