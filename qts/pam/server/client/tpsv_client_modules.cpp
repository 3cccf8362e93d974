// What the adapter operations ask of the module controllers: open the module waiting
// for an interface, cancel a delayed disabling and close, close by address. A member of
// its own so that tests may stand in a recording double for all three at once.
#include <tpsv_forward.h>
#include <tpsv_nim_control.h>

void nim_open_disconnected_by_interface(const char *name, int offset)
{
    if (NIM_control *c = find_disc_nim_control_by_interface(name))
        c->open(offset);
}

void nim_cancel_disable_and_close(uint32_t address, int close_module)
{
    NIM_control *c = find_open_nim_control_by_address(address);
    if (c == nullptr)
        return;
    c->cancel_disable_timer();
    if (close_module)
        c->close();
}

void nim_close_open_by_address(uint32_t address)
{
    if (NIM_control *c = find_open_nim_control_by_address(address))
        c->close();
}
