// Double of the adapter configuration exchange's send.
#include <tpsv_forward.h>

#include "doubles.h"

void send_adapter_configuration(const config_array &config, const GSid_t &, uint32_t serial_number)
{
    tpsv_doubles::note("send_adapter_configuration %d %u", config.last_node + 1, serial_number);
}
