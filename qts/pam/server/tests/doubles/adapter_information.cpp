// Doubles of local adapter discovery: each notes its call.
#include <tpsv_forward.h>

#include "doubles.h"

void get_adapter_information()
{
    tpsv_doubles::note("get_adapter_information");
}

void set_adapter_information_one_offset(int offset)
{
    tpsv_doubles::note("set_adapter_information_one_offset %d", offset);
}
