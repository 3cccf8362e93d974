// Doubles of the module controllers' operations: each notes its call.
#include <tpsv_forward.h>

#include "doubles.h"

void nim_open_disconnected_by_interface(const char *name, int offset)
{
    tpsv_doubles::note("nim_open %s %d", name, offset);
}

void nim_cancel_disable_and_close(uint32_t address, int close_module)
{
    tpsv_doubles::note("nim_cancel_disable_and_close 0x%08x %d", address, close_module);
}

void nim_close_open_by_address(uint32_t address)
{
    tpsv_doubles::note("nim_close 0x%08x", address);
}
