// Double of the resource-use sampling.
#include <tpsv_forward.h>

#include "doubles.h"

// Zeroes the caller's delta and notes both print flags; the total is left untouched.
void collect_tpsv_resource_use(tpsv_resource_use *, tpsv_resource_use *delta, int print_total, int print_delta)
{
    *delta = {};
    tpsv_doubles::note("collect_tpsv_resource_use %d %d", print_total, print_delta);
}
