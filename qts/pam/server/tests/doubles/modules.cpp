// Doubles of the module controllers' operations: each notes its call.
#include <tpsv_client.h>

#include "doubles.h"

void nim_cancel_disable_and_close(uint32_t address, int close_module)
{
    tpsv_doubles::note("nim_cancel_disable_and_close 0x%08x %d", address, close_module);
}
