// The event senders. An event first gives every subscription concerned one record (a
// subscription holds at most one pending record, so several matching adapters or nodes
// add to the same record), then send_all_notifications queues them all on their
// clients' connections. Bodies are written at the record's unaligned offset 103 with
// memcpy; a death or join record of an adapter subscription lists only its own adapters,
// in the order the event gave them.
#include <tpsv_client.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_rules.h>
#include <tpsv_messaging.h>
#include <tpsv_state.h>

#include <string.h>

namespace {

void give_record(mon_interest_entry *interest, Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                 int status, int value, const char *ffdc_id, int length)
{
    mon_subscription_entry *s = interest->subscription;
    ccst_free(s->packet); // never more than one pending record
    s->packet = new_client_record(kind, leader, group, status, s->subscription_name, value, ffdc_id, length);
    s->packet_length = length;
}

// The whole id array into a body, its used part only (the rest stays zero).
void put_ids(char *body, const GSid_array &ids)
{
    const int32_t last = ids.last_id >= -1 && ids.last_id < TPSV_MAX_GROUP ? ids.last_id : -1;
    memcpy(body, &last, 4);
    memcpy(body + 4, ids.id, 8 * static_cast<size_t>(last + 1));
}

void set_empty_ids(char *body)
{
    const int32_t empty = -1;
    memcpy(body, &empty, 4);
}

// Appends one id to the array in a body (at most 1025 ids).
void append_id(char *body, const GSid_t &id)
{
    int32_t last;
    memcpy(&last, body, 4);
    if (last + 1 >= TPSV_MAX_GROUP)
        return;
    ++last;
    memcpy(body + 4 + 8 * last, &id, 8);
    memcpy(body, &last, 4);
}

void put_node_flags(char *body, const Hb_Boolean *nodes)
{
    for (int n = 0; n < TPSV_MAX_NODES; ++n) {
        const int32_t f = nodes[n] ? 1 : 0;
        memcpy(body + 4 * n, &f, 4);
    }
}

// What both senders do first: nothing to do without clients (660); else the event's
// line (message) and the record kind of the event, or false after errors 78-80 under fn.
bool event_to_send(const char *fn, int message, int event, Hb_Client_Reply death, Hb_Client_Reply &kind)
{
    if (mon_first_client == nullptr) {
        print_imsg(660, progname, CurAdap);
        return false;
    }
    char name[80];
    print_imsg(message, progname, CurAdap, get_event_type(name, event));
    switch (event) {
    case Hb_Death:
        kind = death;
        return true;
    case Hb_Join:
        kind = static_cast<Hb_Client_Reply>(death + 1);
        return true;
    case Hb_New_Group:
        kind = static_cast<Hb_Client_Reply>(death + 2);
        return true;
    case Hb_No_Event:
        print_error(fn, 78, progname, CurAdap);
        return false;
    case Hb_All_Events:
        print_error(fn, 79, progname, CurAdap);
        return false;
    default:
        print_error(fn, 80, progname, CurAdap);
        return false;
    }
}

} // namespace

void allocate_config_notification_packet(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                                         Hb_Group_Status status, int length, mon_interest_entry *interest)
{
    give_record(interest, kind, leader, group, status, length, nullptr, length);
}

void allocate_adapter_notification_packet(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                                          Hb_Group_Status status, int length, mon_interest_entry *interest)
{
    give_record(interest, kind, leader, group, status, length, nullptr, length);
    set_empty_ids(record_body(interest->subscription->packet));
}

void allocate_node_notification_packet(Hb_Client_Reply kind, int length, mon_interest_entry *interest,
                                       const char (*ffdc_id)[43])
{
    char id[HB_FFDC_ID_SIZE] = {};
    if (ffdc_id != nullptr)
        memcpy(id, *ffdc_id, sizeof id - 1);
    give_record(interest, kind, dummy_id, dummy_gid, nodeMembershipStatus, length, id, length);
}

void allocate_FFDC_id_packet(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                             Hb_Group_Status status, int length, mon_interest_entry *interest,
                             const char (*ffdc_id)[43])
{
    char id[HB_FFDC_ID_SIZE] = {};
    if (ffdc_id != nullptr)
        memcpy(id, *ffdc_id, sizeof id - 1);
    give_record(interest, kind, leader, group, status, 0, id, length);
}

void send_all_notifications()
{
    for (mon_client_entry *c = mon_first_client; c != nullptr;) {
        mon_client_entry *next = c->next_client; // a send never deletes a client, but be safe
        for (mon_subscription_entry *s = c->first_subscription; s != nullptr; s = s->next_subscription) {
            if (s->packet == nullptr)
                continue;
            print_imsg(669, progname, CurAdap, s->subscription_name);
            client_packet *p = s->packet;
            s->packet = nullptr;
            GSsendpack(p, c, s->packet_length);
        }
        c = next;
    }
}

void send_config_update_messages()
{
    char *config = nullptr;
    int length = 0;
    populate_config(config, length);
    if (mon_first_client == nullptr) {
        print_imsg(660, progname, CurAdap);
    } else {
        print_imsg(661, progname, CurAdap, "Hb_Config_Update");
        for (mon_interest_entry *i = mon_config_update; i != nullptr; i = i->next_interest) {
            if (!(i->events & Hb_Config_Update))
                continue;
            print_imsg(664, progname, CurAdap, i->subscription->subscription_name);
            allocate_config_notification_packet(HB_CONFIGURATION_UPDATE, dummy_id, dummy_gid, dummy_status, length, i);
            memcpy(record_body(i->subscription->packet), config, static_cast<size_t>(length));
        }
        send_all_notifications();
    }
    ccst_free(config);
}

void update_monitoring()
{
    send_config_update_messages();
}

void build_adapter_notifications(Hb_Client_Reply kind, const GSid_t &leader, const GSid_t &group,
                                 Hb_Group_Status status, int event, const GSid_array *ids, int length)
{
    auto whole = [&](mon_interest_entry *head) {
        for (mon_interest_entry *i = head; i != nullptr; i = i->next_interest) {
            if (!(i->events & event))
                continue;
            print_imsg(663, progname, CurAdap, i->subscription->subscription_name);
            allocate_adapter_notification_packet(kind, leader, group, status, length, i);
            put_ids(record_body(i->subscription->packet), *ids);
        }
    };
    whole(mon_all_adapters.first_interest);
    if (CurAdap >= 0 && CurAdap < TPSV_MAX_OFFSETS)
        whole(mon_entire_net[CurAdap].first_interest);

    if (!any_individual_adapter_subscription)
        return;
    const int last = ids->last_id < TPSV_MAX_GROUP ? ids->last_id : TPSV_MAX_GROUP - 1;
    for (int k = 0; k <= last; ++k) {
        const Hb_Adapter_Index x = mon_adapters.index_by_address(ids->id[k].address);
        if (x == HB_NO_ADAPTER_INDEX)
            continue;
        const mon_adapter_entry &e = mon_adapters[x];
        for (mon_interest_entry *i = e.first_interest; i != nullptr; i = i->next_interest) {
            if (!(i->events & event))
                continue;
            print_imsg(665, progname, CurAdap, static_cast<long>(e.adapter_number), static_cast<void *>(i));
            mon_subscription_entry *s = i->subscription;
            if (s->packet == nullptr) {
                print_imsg(663, progname, CurAdap, s->subscription_name);
                allocate_adapter_notification_packet(kind, leader, group, status, length, i);
            }
            if (event == Hb_New_Group)
                put_ids(record_body(s->packet), *ids);
            else
                append_id(record_body(s->packet), ids->id[k]);
        }
    }
}

void send_adapter_mon_messages(int event, GSid_array *ids)
{
    Hb_Client_Reply kind;
    if (!event_to_send("send_adapter_mon_messages", 662, event, HB_ADAPTER_DEATH, kind))
        return;
    GSid_t lead = dummy_id, group = dummy_gid;
    Hb_Group_Status status = Hb_Group_Stable;
    if (event == Hb_New_Group && ids->last_id >= 0) {
        leader(*ids, lead);
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            if (adapter_enabled[o] && am_group[o].in_use && SAME(am_group[o].my_leader, lead)) {
                group = am_group[o].my_gid;
                status = am_group[o].my_gstatus;
                break;
            }
    }
    build_adapter_notifications(kind, lead, group, status, event, ids, static_cast<int>(sizeof(GSid_array)));
    send_all_notifications();
}

void send_adapter_mon_messages(int event, GSid_array *ids, int offset)
{
    const int saved = CurAdap;
    CurAdap = offset;
    send_adapter_mon_messages(event, ids);
    CurAdap = saved;
}

void build_node_notifications(Hb_Client_Reply kind, int event, const Hb_Boolean *nodes, int length,
                              const char (*ffdc_id)[43])
{
    for (mon_interest_entry *i = mon_all_nodes.first_interest; i != nullptr; i = i->next_interest) {
        if (!(i->events & event))
            continue;
        print_imsg(667, progname, CurAdap, i->subscription->subscription_name);
        allocate_node_notification_packet(kind, length, i, ffdc_id);
        put_node_flags(record_body(i->subscription->packet), nodes);
    }
    for (int n = 0; n < TPSV_MAX_NODES; ++n) {
        if (!nodes[n])
            continue;
        for (mon_interest_entry *i = mon_nodes[n].first_interest; i != nullptr; i = i->next_interest) {
            if (!(i->events & event))
                continue;
            print_imsg(668, progname, CurAdap, static_cast<long>(n), static_cast<void *>(i));
            mon_subscription_entry *s = i->subscription;
            if (s->packet == nullptr) {
                print_imsg(667, progname, CurAdap, s->subscription_name);
                allocate_node_notification_packet(kind, length, i, ffdc_id);
            }
            if (event == Hb_New_Group) {
                put_node_flags(record_body(s->packet), nodes);
            } else {
                const int32_t one = 1;
                memcpy(record_body(s->packet) + 4 * n, &one, 4);
            }
        }
    }
}

void send_node_mon_messages(int event, Hb_Boolean *nodes, char (*ffdc_id)[43])
{
    Hb_Client_Reply kind;
    if (!event_to_send("send_node_mon_messages", 666, event, HB_NODE_DEATH, kind))
        return;
    build_node_notifications(kind, event, nodes, HB_NODE_FLAGS_SIZE, ffdc_id);
    send_all_notifications();
}

void send_FFDC_id_messages(char (*ffdc_id)[43])
{
    for (mon_interest_entry *i = mon_config_update; i != nullptr; i = i->next_interest)
        if (i->events & Hb_Config_Update)
            allocate_FFDC_id_packet(HB_FFDC_ID, dummy_id, dummy_gid, dummy_status, 0, i, ffdc_id);
    send_all_notifications();
}
