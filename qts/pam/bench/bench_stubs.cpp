// The daemon's calls into parts a benchmark or a fuzz target does not link, as no-ops.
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

Hb_Rc GSsend(const GSid_t &, const GSgid_t &, const GSid_t &, const GSgid_t &, int, const char *, int,
             Hb_Group_Status, version_t)
{
    return Hb_Success;
}
void GSbroadcast(const GSid_t &, const GSgid_t &, const GSid_array &, int, const char *, int, Hb_Group_Status) {}
timeval Tnodereachability = {TPSV_TIMER_OFF, 0};
Hb_Group_Status other_gstatus = Hb_Group_Stable;
std::atomic<unsigned> numInvalidMesg{0};
bool is_in_grace_period()
{
    return false;
}
bool is_in_node_grace_period()
{
    return false;
}
void send_node_mon_messages(int, Hb_Boolean *, char *) {}
node_bitmap refresh_nodes_map = {TPSV_MAX_NODES, -1, 0, {}};
int defined_offsets = 0;
