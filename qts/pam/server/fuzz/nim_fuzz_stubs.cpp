// Stand-ins of the calls into parts of the daemon that the module events make, for the
// fuzz target: each takes what it is given (the dispatcher reads the whole packet, so
// a read past what arrived shows) and does nothing else.
#include <string.h>

#include <tpsv_forward.h>

void process_message_3p(packet_str *packet)
{
    const char *p = reinterpret_cast<const char *>(packet);
    int32_t len;
    memcpy(&len, p + 12, 4);
    volatile unsigned sum = 0;
    for (int i = 0; i < 76 + len; ++i)
        sum = sum + static_cast<unsigned char>(p[i]);
}
int secMesgAuthent(packet_str *, int &delay)
{
    delay = 0;
    return 1;
}
int secIsEncrypting() { return 0; }
int check_diff_mach_inst(packet_str *) { return 0; }
void notify_leader_of_node_death_3p(GSid_t, int) {}
Hb_Rc GSbroadcast(GSid_t, GSid_t, GSid_array, int, char *, int, Hb_Group_Status) { return Hb_Success; }
void send_heartbeat() {}
void disable_heartbeat_info(int) {}
bool is_in_grace_period() { return false; }
void handle_disable_adapter(short) {}
void handle_enable_adapter(short) {}
int address_to_network_offset(unsigned long address) { return address == 0x0100000a ? 0 : 16; }
char *get_net_basename(const char *name, char *out) { return strcpy(out, name); }
const char *mon_adapters_interface_name(uint16_t) { return nullptr; }
uint16_t mon_adapters_index_by_address(uint32_t) { return 65535; }
int tpsv_udp_socket() { return -1; }
void thread_tunable_init(int) {}
int tpsv_ttab_del(unsigned long, int) { return 0; }
void send_FFDC_id_messages(char (*)[43]) {}
char *get_hardware_address(GSid_t *)
{
    static char none[] = "[arp entry not found]";
    return none;
}
