// Subscriptions and the interest lists. A subscription belongs to its client; each event
// source (an adapter of the table, a network, a node, all adapters, all nodes, the
// configuration) keeps a list of interests, one per subscription that wants events from
// it, so that an event walks only the lists of the sources it concerns. A client's first
// subscription also gives it the configuration subscription "Hb_Config_Group", which
// goes with its last ordinary one.
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_rules.h>
#include <tpsv_messaging.h>
#include <tpsv_state.h>

#include <string.h>

#include "tpsv_client_internal.h"

mon_adapter_entry mon_all_adapters;
mon_node_entry mon_all_nodes;
mon_interest_entry *mon_config_update = nullptr;
int any_individual_adapter_subscription = 0;

namespace {

bool same_name(const char *a, const char *b)
{
    return strncmp(a, b, HB_NAME_SIZE) == 0;
}

} // namespace

// ---- the lists ---------------------------------------------------------------------------

mon_subscription_entry *find_subscription_entry(mon_subscription_entry *head, const char *name)
{
    for (mon_subscription_entry *s = head; s != nullptr; s = s->next_subscription)
        if (same_name(s->subscription_name, name))
            return s;
    return nullptr;
}

mon_subscription_entry *create_subscription_entry(mon_subscription_entry *&head, const char *name)
{
    void *raw = nullptr;
    cpp_malloc(&raw, sizeof(mon_subscription_entry), "create_subscription_entry");
    auto *s = static_cast<mon_subscription_entry *>(raw);
    memset(s, 0, sizeof *s);
    tpsv_put_name(s->subscription_name, name, sizeof s->subscription_name);
    s->next_subscription = head;
    if (head != nullptr)
        head->previous_subscription = s;
    head = s;
    return s;
}

void delete_subscription_entry(mon_subscription_entry *&head, mon_subscription_entry *entry)
{
    if (head == nullptr) {
        print_error("delete_subscription_entry", 82, progname, CurAdap);
        return;
    }
    if (entry == nullptr) {
        print_error("delete_subscription_entry", 81, progname, CurAdap);
        return;
    }
    if (entry->previous_subscription != nullptr)
        entry->previous_subscription->next_subscription = entry->next_subscription;
    else
        head = entry->next_subscription;
    if (entry->next_subscription != nullptr)
        entry->next_subscription->previous_subscription = entry->previous_subscription;
    ccst_free(entry->packet);
    ccst_free(entry);
}

mon_interest_entry *find_interest_entry_for_subscription(mon_interest_entry *head, mon_subscription_entry *s)
{
    for (mon_interest_entry *i = head; i != nullptr; i = i->next_interest)
        if (i->subscription == s)
            return i;
    return nullptr;
}

mon_interest_entry *find_interest_entry_for_event(mon_interest_entry *head, int event)
{
    for (mon_interest_entry *i = head; i != nullptr; i = i->next_interest)
        if (i->events & event)
            return i;
    return nullptr;
}

mon_interest_entry *create_interest_entry(mon_interest_entry *&head, mon_subscription_entry *s, int events)
{
    void *raw = nullptr;
    cpp_malloc(&raw, sizeof(mon_interest_entry), "create_interest_entry");
    auto *i = static_cast<mon_interest_entry *>(raw);
    i->events = events;
    i->subscription = s;
    i->previous_interest = nullptr;
    i->next_interest = head;
    if (head != nullptr)
        head->previous_interest = i;
    head = i;
    print_imsg(653, progname, CurAdap, static_cast<void *>(i));
    return i;
}

void delete_interest_entry(mon_interest_entry *&head, mon_interest_entry *entry)
{
    if (head == nullptr) {
        print_error("delete_interest_entry", 82, progname, CurAdap);
        return;
    }
    if (entry == nullptr) {
        print_error("delete_interest_entry", 81, progname, CurAdap);
        return;
    }
    // head may be entry->previous_interest->next_interest itself: unlink before freeing.
    mon_interest_entry *next = entry->next_interest, *prev = entry->previous_interest;
    if (prev != nullptr)
        prev->next_interest = next;
    else
        head = next;
    if (next != nullptr)
        next->previous_interest = prev;
    ccst_free(entry);
}

void delete_interest_list(mon_interest_entry *&head)
{
    while (head != nullptr)
        delete_interest_entry(head, head);
}

void initialize_monitoring()
{
    while (mon_first_client != nullptr)
        delete_client_entry(mon_first_client);
    mon_all_adapters = mon_adapter_entry{DISABLED_IP_ADDR, {}, nullptr, HB_NO_ADAPTER_NUMBER, HB_NO_ADAPTER_INDEX};
    mon_all_nodes = {Hb_False, nullptr};
    for (mon_node_entry &n : mon_nodes)
        n = {Hb_False, nullptr};
    for (mon_adapter_entry &n : mon_entire_net)
        n = mon_adapter_entry{DISABLED_IP_ADDR, {}, nullptr, HB_NO_ADAPTER_NUMBER, HB_NO_ADAPTER_INDEX};
    for (unsigned i = 0; i < mon_adapters.size_of_mon_adapters(); ++i)
        mon_adapters[static_cast<unsigned short>(i)].first_interest = nullptr;
    mon_config_update = nullptr;
    any_individual_adapter_subscription = 0;
    CurAdap = 0;
}

// ---- subscribing --------------------------------------------------------------------------

namespace {

// Queues the subscription's record on the client's connection at once.
void send_now(mon_client_entry *client, mon_subscription_entry *s, bool log)
{
    if (s->packet == nullptr)
        return;
    if (log)
        print_imsg(669, progname, CurAdap, s->subscription_name);
    client_packet *p = s->packet;
    s->packet = nullptr;
    GSsendpack(p, client, s->packet_length);
}

void put_node_flags(char *body, const Hb_Boolean *nodes)
{
    for (int n = 0; n < TPSV_MAX_NODES; ++n) {
        const int32_t f = nodes[n] ? 1 : 0;
        memcpy(body + 4 * n, &f, 4);
    }
}

void put_group(char *body, const GSid_array &group)
{
    // The used part only: what lies beyond last_id means nothing and stays zero.
    const int32_t last = group.last_id >= -1 && group.last_id < TPSV_MAX_GROUP ? group.last_id : -1;
    memcpy(body, &last, 4);
    memcpy(body + 4, group.id, 8 * static_cast<size_t>(last + 1));
}

bool network_enabled(int o)
{
    return adapter_enabled[o] && am_group[o].in_use;
}

// An HB_ADAPTER_NEW_GROUP record of the network's current group for the subscription.
void new_group_record(mon_interest_entry *interest, int o)
{
    server_state &s = am_group[o];
    allocate_adapter_notification_packet(HB_ADAPTER_NEW_GROUP, s.my_leader, s.my_gid, s.my_gstatus,
                                         static_cast<int>(sizeof(GSid_array)), interest);
    put_group(record_body(interest->subscription->packet), s.my_group);
}

void subscribe_nodes(mon_subscription_entry *s, const Hb_Subscription_Group &g, bool new_group)
{
    for (int n = 0; n < TPSV_MAX_NODES; ++n) {
        if (!mon_nodes[n].defined || !hb_bit_is_set(g.Hb_adapter_list, n))
            continue;
        mon_interest_entry *i = create_interest_entry(mon_nodes[n].first_interest, s, static_cast<int>(g.Hb_events));
        if (new_group && last_reachable_nodes[n] && s->packet == nullptr) {
            allocate_node_notification_packet(HB_NODE_NEW_GROUP, HB_NODE_FLAGS_SIZE, i, nullptr);
            put_node_flags(record_body(s->packet), last_reachable_nodes);
        }
    }
    send_all_notifications();
}

void subscribe_adapters(mon_subscription_entry *s, const Hb_Subscription_Group &g, bool new_group)
{
    any_individual_adapter_subscription = 1;
    for (unsigned k = 0; k < mon_adapters.size_of_mon_adapters(); ++k) {
        mon_adapter_entry &e = mon_adapters[static_cast<unsigned short>(k)];
        if (e.adapter_number >= HB_MAX_ADAPTERS || !hb_bit_is_set(g.Hb_adapter_list, e.adapter_number))
            continue;
        mon_interest_entry *i = create_interest_entry(e.first_interest, s, static_cast<int>(g.Hb_events));
        const int o = e.adapter_number % 16;
        if (!new_group || s->packet != nullptr || !network_enabled(o))
            continue;
        const GSid_t me = {e.address, 0};
        if (adapter_is_in_GSid_array(am_group[o].my_group, me))
            new_group_record(i, o);
    }
    send_all_notifications();
}

// The adapter that stands for a network: this node's, else the network's first node's.
bool representing_address(int o, uint32_t &address)
{
    server_state &s = am_group[o];
    if (!s.in_use)
        return false;
    if (s.myself.address != UNKNOWN_IP_ADDR) {
        address = s.myself.address;
        return true;
    }
    if (s.all_nodes.last_node >= 0 && s.all_nodes.node != nullptr) {
        address = s.all_nodes.node[0].address;
        return true;
    }
    return false;
}

void subscribe_network(mon_client_entry *client, mon_subscription_entry *s, const Hb_Subscription_Group &g,
                       bool new_group)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        uint32_t address;
        if (!representing_address(o, address))
            continue;
        const Hb_Adapter_Index k = mon_adapters.index_by_address(address);
        if (k == HB_NO_ADAPTER_INDEX)
            continue;
        const uint16_t number = mon_adapters[k].adapter_number;
        if (number >= HB_MAX_ADAPTERS || !hb_bit_is_set(g.Hb_adapter_list, number))
            continue;
        mon_interest_entry *i = create_interest_entry(mon_entire_net[o].first_interest, s, static_cast<int>(g.Hb_events));
        if (new_group) {
            if (network_enabled(o)) {
                new_group_record(i, o);
            } else {
                const GSid_t none = {address, 0xFFFFFFFFu};
                allocate_adapter_notification_packet(HB_ADAPTER_NEW_GROUP, none, none, Hb_Group_Unstable,
                                                     static_cast<int>(sizeof(GSid_array)), i);
                const int32_t empty = -1;
                memcpy(record_body(s->packet), &empty, 4);
            }
            send_now(client, s, true);
        }
        return;
    }
    print_info_routine("handle_subscribe()", "Network for Subscription[%.31s] Not Found\n", g.Hb_name);
}

} // namespace

void handle_subscribe(mon_client_entry *client, const Hb_Subscription_Group &g)
{
    char name[HB_NAME_SIZE] = {};
    memcpy(name, g.Hb_name, HB_NAME_SIZE - 1);

    if (find_subscription_entry(client->first_subscription, HB_CONFIG_GROUP) == nullptr) {
        char *config = nullptr;
        int length = 0;
        populate_config(config, length);
        mon_subscription_entry *c = create_subscription_entry(client->first_subscription, HB_CONFIG_GROUP);
        mon_interest_entry *i = create_interest_entry(mon_config_update, c, Hb_Config_Update);
        allocate_config_notification_packet(HB_CONFIGURATION_UPDATE, dummy_id, dummy_gid, dummy_status, length, i);
        memcpy(record_body(c->packet), config, static_cast<size_t>(length));
        send_now(client, c, true);
        ccst_free(config);
    }

    if (mon_subscription_entry *old = find_subscription_entry(client->first_subscription, name)) {
        print_error("handle_subscribe", 76, progname, CurAdap, reinterpret_cast<long>(old));
        return;
    }

    mon_subscription_entry *s = create_subscription_entry(client->first_subscription, name);
    char type_name[80], event_name[80];
    print_imsg(652, progname, CurAdap, s->subscription_name, get_subscription_type(type_name, g.Hb_subscription_type),
               get_event_type(event_name, static_cast<int>(g.Hb_events)));
    const bool new_group = (g.Hb_events & Hb_New_Group) != 0;

    switch (g.Hb_subscription_type) {
    case Hb_Node_Subscription:
        subscribe_nodes(s, g, new_group);
        break;
    case Hb_All_Nodes_Subscription: {
        mon_interest_entry *i = create_interest_entry(mon_all_nodes.first_interest, s, static_cast<int>(g.Hb_events));
        if (new_group) {
            allocate_node_notification_packet(HB_NODE_NEW_GROUP, HB_NODE_FLAGS_SIZE, i, nullptr);
            put_node_flags(record_body(s->packet), last_reachable_nodes);
            send_now(client, s, true);
        }
        break;
    }
    case Hb_Adapter_Subscription:
        subscribe_adapters(s, g, new_group);
        break;
    case Hb_All_Adapters_Subscription: {
        mon_interest_entry *i = create_interest_entry(mon_all_adapters.first_interest, s, static_cast<int>(g.Hb_events));
        if (new_group)
            for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
                if (network_enabled(o)) {
                    new_group_record(i, o);
                    send_now(client, s, true);
                }
        break;
    }
    case Hb_Network_Subscription:
        subscribe_network(client, s, g, new_group);
        break;
    default:
        print_error("handle_subscribe", 77, progname, CurAdap);
        break;
    }
}

void handle_unsubscribe(mon_client_entry *client, const char *name)
{
    mon_subscription_entry *s = find_subscription_entry(client->first_subscription, name);
    if (s == nullptr)
        return;
    auto drop = [s](mon_interest_entry *&head) {
        if (mon_interest_entry *i = find_interest_entry_for_subscription(head, s))
            delete_interest_entry(head, i);
    };
    drop(mon_all_adapters.first_interest);
    for (unsigned k = 0; k < mon_adapters.size_of_mon_adapters(); ++k)
        drop(mon_adapters[static_cast<unsigned short>(k)].first_interest);
    drop(mon_all_nodes.first_interest);
    for (mon_adapter_entry &n : mon_entire_net)
        drop(n.first_interest);
    for (mon_node_entry &n : mon_nodes)
        drop(n.first_interest);
    drop(mon_config_update);
    delete_subscription_entry(client->first_subscription, s);

    mon_subscription_entry *rest = client->first_subscription;
    if (rest != nullptr && rest->next_subscription == nullptr && same_name(rest->subscription_name, HB_CONFIG_GROUP)) {
        if (mon_interest_entry *i = find_interest_entry_for_subscription(mon_config_update, rest))
            delete_interest_entry(mon_config_update, i);
        delete_subscription_entry(client->first_subscription, rest);
    }
}

void invalidate_mon_entire_net_entry(short offset)
{
    if (offset < 0 || offset >= TPSV_MAX_OFFSETS)
        return;
    delete_interest_list(mon_entire_net[offset].first_interest);
}
