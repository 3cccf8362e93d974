// The daemon's calls into parts the benchmark does not link, as no-ops.
#include <tpsv_forward.h>

void send_FFDC_id_messages(char (*)[43]) {}
void nct_keep_warm() {}
uint16_t mon_adapters_index_by_address(uint32_t)
{
    return 65535;
}
char *get_hardware_address(GSid_t *)
{
    static char text[] = "[arp entry not found]";
    return text;
}
