// The daemon's calls into parts the benchmark does not link, as no-ops.
#include <tpsv_forward.h>
#include <tpsv_types.h>

void thread_tunable_init(int) {}
int tpsv_ttab_del(unsigned long, int)
{
    return 0;
}
void send_FFDC_id_messages(char (*)[43]) {}
uint16_t mon_adapters_index_by_address(uint32_t)
{
    return 65535;
}
char *get_hardware_address(GSid_t *)
{
    static char text[] = "[arp entry not found]";
    return text;
}

node_bitmap refresh_nodes_map = {TPSV_MAX_NODES, -1, 0, {}};
int defined_offsets = 0;
