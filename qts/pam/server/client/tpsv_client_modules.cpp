// What the adapter operations ask of the module controllers beyond opening and closing
// (tpsv_nim_glue.cpp): cancel a delayed disabling and close. A member of its own so
// that tests may stand in a recording double for it.
#include <tpsv_client.h>
#include <tpsv_nim_control.h>

void nim_cancel_disable_and_close(uint32_t address, int close_module)
{
    NIM_control *c = find_open_nim_control_by_address(address);
    if (c == nullptr)
        return;
    c->cancel_disable_timer();
    if (close_module)
        c->close();
}
