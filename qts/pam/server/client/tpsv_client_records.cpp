// Building the records the daemon sends its clients: one allocation of 104 + L bytes per
// record, the header written field by field at its fixed offsets and the body at the
// unaligned offset 103, always through memcpy; the configuration record of the monitored
// adapter table; the direct replies; and the names that log lines show.
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_mem.h>
#include <tpsv_messaging.h>
#include <tpsv_mon_adapters.h>

#include <stdio.h>
#include <string.h>

#include "tpsv_client_internal.h"

const GSid_t dummy_id = {0, 0};
const GSid_t dummy_gid = {0, 0};
const Hb_Group_Status dummy_status = Hb_Group_Stable;
const char dummy_name[1] = "";

namespace {

void put32(char *at, int32_t v)
{
    memcpy(at, &v, 4);
}

} // namespace

client_packet *new_client_record(int kind, const GSid_t &leader, const GSid_t &group, int status,
                                 const char *name, int value, const char *ffdc_id, int length)
{
    if (length < 0)
        length = 0;
    void *raw = nullptr;
    cpp_malloc(&raw, CLIENT_PACKET_HEADER_SIZE + length, "new_client_record");
    char *p = static_cast<char *>(raw);
    put32(p + offsetof(client_packet, kind), kind);
    memcpy(p + offsetof(client_packet, leader_id), &leader, sizeof leader);
    memcpy(p + offsetof(client_packet, group_id), &group, sizeof group);
    put32(p + offsetof(client_packet, group_status), status);
    tpsv_put_name(p + offsetof(client_packet, subscription_name), name, HB_NAME_SIZE);
    put32(p + offsetof(client_packet, value), value);
    tpsv_put_name(p + offsetof(client_packet, ffdc_id), ffdc_id, HB_FFDC_ID_SIZE);
    memset(p + CLIENT_PACKET_BODY_OFFSET, 0, static_cast<size_t>(length) + 1);
    return static_cast<client_packet *>(raw);
}

void populate_config(char *&record, int &length)
{
    // The record follows the table itself, whatever total_adapters says: the two are
    // kept equal, but the bytes written must never exceed the bytes allocated.
    const int n = static_cast<int>(mon_adapters.size_of_mon_adapters());
    length = hb_configuration_size(n);
    void *raw = nullptr;
    cpp_malloc(&raw, length, "populate_config");
    record = static_cast<char *>(raw);
    memset(record, 0, static_cast<size_t>(length));

    Hb_Configuration_header h = {};
    if (my_node_number == 65535) {
        print_error("populate_config", 74, progname, CurAdap);
        h.Hb_local_node_number = -1;
    } else {
        h.Hb_local_node_number = static_cast<int16_t>(my_node_number);
    }
    h.Hb_max_nodes = TPSV_MAX_NODES;
    h.Hb_adapters_per_node = 16;
    h.Hb_num_adapters = n;
    h.Hb_num_networks = TPSV_MAX_OFFSETS;
    memcpy(record, &h, sizeof h);

    char *at = record + sizeof h;
    for (int i = 0; i < n; ++i, at += sizeof(Hb_Adapter)) {
        const mon_adapter_entry &e = mon_adapters[static_cast<unsigned short>(i)];
        Hb_Adapter a = {};
        a.Hb_ip_address = e.address;
        a.Hb_network = static_cast<int16_t>(e.address == 0 ? TPSV_MAX_OFFSETS : address_to_network_offset(e.address));
        tpsv_put_name(a.Hb_adapter_type, e.type, sizeof a.Hb_adapter_type);
        a.Hb_adapter_num = e.adapter_number;
        memcpy(at, &a, sizeof a);
    }
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o, at += sizeof(Hb_Network)) {
        Hb_Network net;
        tpsv_put_name(net.Hb_network_name, netname[o], sizeof net.Hb_network_name);
        tpsv_put_name(net.Hb_network_type, nettype[o], sizeof net.Hb_network_type);
        memcpy(at, &net, sizeof net);
    }
}

void send_message_to_client(mon_client_entry *client, Hb_Client_Reply kind, const GSid_t &leader,
                            const GSid_t &group, const Hb_Group_Status &status, const char *name,
                            const char *body, int length, int value)
{
    if (client == nullptr)
        return;
    if (body == nullptr || length < 0)
        length = 0;
    client_packet *p = new_client_record(kind, leader, group, status, name, value, nullptr, length);
    if (length > 0)
        memcpy(record_body(p), body, static_cast<size_t>(length));
    GSsendpack(p, client, length);
}

char *get_event_type(char *buffer, int events)
{
    if (events == Hb_All_Events)
        return strcpy(buffer, "Hb_All_Events");
    if (events == Hb_No_Event)
        return strcpy(buffer, "Hb_No_Event");
    static const struct {
        int bit;
        const char *name;
    } names[] = {{Hb_Death, "Hb_Death"}, {Hb_Join, "Hb_Join"}, {Hb_New_Group, "Hb_New_Group"},
                 {Hb_Config_Update, "Hb_Config_Update"}};
    buffer[0] = '\0';
    for (const auto &n : names)
        if (events & n.bit) {
            if (buffer[0] != '\0')
                strcat(buffer, ", ");
            strcat(buffer, n.name);
        }
    if (buffer[0] == '\0')
        strcpy(buffer, "== (Oops! Unknown Event Type) ==");
    return buffer;
}

char *get_subscription_type(char *buffer, int type)
{
    static const char *const names[] = {"Hb_Node_Subscription",         "Hb_All_Nodes_Subscription",
                                        "Hb_Adapter_Subscription",      "Hb_All_Adapters_Subscription",
                                        "Hb_Empty_Subscription",        "Hb_Network_Subscription"};
    if (type >= 0 && type < static_cast<int>(sizeof names / sizeof names[0]))
        return strcpy(buffer, names[type]);
    sprintf(buffer, "== (Oops! Unknown Subscription Type(%d)) ==", type);
    return buffer;
}

char *get_mon_msg_type(char *buffer, int kind)
{
    static const char *const names[] = {
        "HB_GET_CONFIG_INFO",        "HB_GET_ADAPTER_GROUP",           "HB_NODE_MAY_BE_DOWN",
        "HB_NODE_IS_DOWN",           "HB_ADAPTER_MAY_BE_DOWN",         "HB_ADAPTER_IS_DOWN",
        "HB_ENABLE_ADAPTER",         "HB_DISABLE_ADAPTER",             "HB_SUBSCRIBE",
        "HB_UNSUBSCRIBE",            "HB_GET_ROUTE",                   "HB_IFCONFIG_DOWN",
        "HB_IFCONFIG_UP",            " HB_CONFIGURE_ADAPTER",          "HB_UNCONFIGURE_ADAPTER",
        "HB_ADAPTER_GRACE_REQ",      "HB_SIMULATE_DEATH",              "HB_SWAP_ADAPTERS",
        "HB_DISCARD_STALE_MESSAGES", "HB_DONT_DISCARD_STALE_MESSAGES", "HB_DAEMON_ROUTING_REQUEST"};
    if (kind >= HB_GET_CONFIG_INFO && kind <= HB_DAEMON_ROUTING_REQUEST)
        return strcpy(buffer, names[kind - HB_GET_CONFIG_INFO]);
    return strcpy(buffer, "== (Oops! Unknown Message Type) ==");
}
