// Doubles of the local interface discovery and matching.
#include <tpsv_forward.h>

#include "doubles.h"

void get_adapter_information()
{
    tpsv_doubles::note("get_adapter_information");
}

void set_adapter_information()
{
    tpsv_doubles::note("set_adapter_information");
}
