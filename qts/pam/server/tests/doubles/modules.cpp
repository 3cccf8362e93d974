// Recording doubles of the module controllers.
#include <tpsv_forward.h>

#include "doubles.h"

using tpsv_doubles::record;

void nim_control_start(int offset)
{
    record({"nim_control_start", {}, {}, offset});
}

void nim_stop_monitor(uint32_t local_address)
{
    record({"nim_stop_monitor", {local_address, 0}});
}

void nim_start_monitor(uint32_t local_address)
{
    record({"nim_start_monitor", {local_address, 0}});
}

void nim_security_refresh_hb_timer_fct(void *)
{
    record({"nim_security_refresh_hb_timer_fct"});
}
