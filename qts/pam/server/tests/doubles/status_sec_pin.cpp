// Doubles of the signing and pinning state that the status report shows: they answer
// what the test set in calls().
#include <tpsv_security.h>
#include <tpsv_tunable.h>

#include "doubles.h"

int secSVCStatus()
{
    return tpsv_doubles::calls().key_version;
}

void tpsv_pin_mem_status(int *flags, long *text_size, long *static_size, long *dynamic_size)
{
    const auto &c = tpsv_doubles::calls();
    *flags = c.pin_flags;
    *text_size = c.pin_sizes[0];
    *static_size = c.pin_sizes[1];
    *dynamic_size = c.pin_sizes[2];
}
