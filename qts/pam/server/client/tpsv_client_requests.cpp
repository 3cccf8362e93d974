// The query requests (configuration, adapter group, route), the four advisory requests
// that have no effect in this daemon, and the configuration a client reports, which is
// only logged and read no further than the bytes it came in.
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_print.h>
#include <tpsv_state.h>

#include <string.h>

void handle_get_config_info(mon_client_entry *client)
{
    char *config = nullptr;
    int length = 0;
    populate_config(config, length);
    send_message_to_client(client, HB_CONFIGURATION_INFO, dummy_id, dummy_gid, dummy_status, dummy_name, config,
                           length, 0);
    ccst_free(config);
}

void handle_get_adapter_group(mon_client_entry *client, unsigned long address)
{
    const GSid_t wanted = {static_cast<uint32_t>(address), 0};
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!adapter_enabled[o] || !am_group.is_entry_allocated(o))
            continue;
        server_state &s = am_group[o];
        if (!adapter_is_in_GSid_array(s.my_group, wanted))
            continue;
        // The used ids only; the rest of the 8204 bytes is zero.
        GSid_array group;
        memset(&group, 0, sizeof group);
        copy_GSid_array(s.my_group, group);
        send_message_to_client(client, HB_ADAPTER_GROUP, s.my_leader, s.my_gid, s.my_gstatus, dummy_name,
                               reinterpret_cast<const char *>(&group), static_cast<int>(sizeof group), 0);
        return;
    }
    send_message_to_client(client, HB_ADAPTER_GROUP, dummy_id, dummy_gid, dummy_status, dummy_name, nullptr, 0, 0);
}

// The advisory requests change nothing here; each says so under its own name.
void handle_node_may_be_down(short)
{
    print_error("handle_node_may_be_down", 105, progname, CurAdap, "HB_NODE_MAY_BE_DOWN");
}

void handle_node_is_down(short)
{
    print_error("handle_node_is_down", 105, progname, CurAdap, "HB_NODE_IS_DOWN");
}

void handle_adapter_may_be_down(unsigned long)
{
    print_error("handle_adapter_may_be_down", 105, progname, CurAdap, "HB_ADAPTER_MAY_BE_DOWN");
}

void handle_adapter_is_down(unsigned long)
{
    print_error("handle_adapter_is_down", 105, progname, CurAdap, "HB_ADAPTER_IS_DOWN");
}

void handle_get_route(mon_client_entry *client, short node)
{
    Hb_Source_Route route = {};
    int hops = 0;
    if (tpsv_nct_route(my_node_number, node, route, hops) && hops > 0) {
        print_imsg(654, progname, CurAdap, reinterpret_cast<void *>(static_cast<uintptr_t>(route.address[0])));
        send_message_to_client(client, HB_ROUTE, dummy_id, dummy_gid, dummy_status, dummy_name,
                               reinterpret_cast<const char *>(&route), static_cast<int>(sizeof route),
                               static_cast<int>(static_cast<uint16_t>(hops)));
        return;
    }
    print_imsg(655, progname, CurAdap);
    send_message_to_client(client, HB_ROUTE, dummy_id, dummy_gid, dummy_status, dummy_name, nullptr, 0, 0);
}

void handle_config_info(const char *body, int len)
{
    Hb_Configuration_header h;
    if (len < static_cast<int>(sizeof h))
        return;
    memcpy(&h, body, sizeof h);
    print_imsg(807, progname, CurAdap, static_cast<long>(h.Hb_local_node_number), static_cast<long>(h.Hb_max_nodes),
               static_cast<long>(h.Hb_adapters_per_node), static_cast<long>(h.Hb_num_adapters),
               static_cast<long>(h.Hb_num_networks));
    // As many records as the header names and the body holds, never more.
    const int room = (len - static_cast<int>(sizeof h)) / static_cast<int>(sizeof(Hb_Adapter));
    const int n = h.Hb_num_adapters < 0 ? 0 : (h.Hb_num_adapters < room ? h.Hb_num_adapters : room);
    int at = static_cast<int>(sizeof h);
    for (int i = 0; i < n; ++i, at += static_cast<int>(sizeof(Hb_Adapter))) {
        Hb_Adapter a;
        memcpy(&a, body + at, sizeof a);
        if (a.Hb_ip_address == DISABLED_IP_ADDR)
            continue;
        char type[sizeof a.Hb_adapter_type + 1] = {};
        memcpy(type, a.Hb_adapter_type, sizeof a.Hb_adapter_type);
        print_imsg(808, progname, CurAdap, static_cast<long>(i), static_cast<int>(a.Hb_network),
                   static_cast<const char *>(type), print_addr(a.Hb_ip_address));
    }
    for (int k = 0; k < TPSV_MAX_OFFSETS && at + static_cast<int>(sizeof(Hb_Network)) <= len;
         ++k, at += static_cast<int>(sizeof(Hb_Network))) {
        Hb_Network net;
        memcpy(&net, body + at, sizeof net);
        char name[sizeof net.Hb_network_name + 1] = {}, type[sizeof net.Hb_network_type + 1] = {};
        memcpy(name, net.Hb_network_name, sizeof net.Hb_network_name);
        memcpy(type, net.Hb_network_type, sizeof net.Hb_network_type);
        print_imsg(809, progname, CurAdap, static_cast<const char *>(name), static_cast<const char *>(type));
    }
}
