// Subscription groups: sets of adapters or nodes built from the configuration table, in
// the bit layout the daemon reads (member n is bit 7 - n mod 8 of byte n / 8), and the
// requests that send them. A group that holds every node or adapter goes to the daemon
// as the "all" type, so that it also covers what a later configuration adds.
#include "topoapi_internal.h"

#include <string.h>

namespace topoapi {

namespace {

void set_bit(unsigned char *bits, int n)
{
    bits[n / 8] = static_cast<unsigned char>(bits[n / 8] | (0x80u >> (n % 8)));
}

void clear_bit(unsigned char *bits, int n)
{
    bits[n / 8] = static_cast<unsigned char>(bits[n / 8] & ~(0x80u >> (n % 8)));
}

bool is_adapter_type(int type)
{
    return type == Hb_Adapter_Subscription || type == Hb_All_Adapters_Subscription || type == Hb_Network_Subscription;
}

bool is_node_type(int type)
{
    return type == Hb_Node_Subscription || type == Hb_All_Nodes_Subscription;
}

// Sets or clears one member's bit, counting it when the bit changes.
void change_member(unsigned char *bits, int &count, int n, bool add)
{
    if (hb_bit_is_set(bits, n) == add)
        return;
    if (add) {
        set_bit(bits, n);
        ++count;
    } else {
        clear_bit(bits, n);
        --count;
    }
}

// An empty group becomes one of the type with no member; true when it was empty.
bool start_from_empty(Hb_Subscription_Group *sg, int type)
{
    if (sg->Hb_subscription_type != Hb_Empty_Subscription)
        return false;
    memset(sg->Hb_adapter_list, 0, sizeof sg->Hb_adapter_list);
    sg->Hb_num_adapters = 0;
    sg->Hb_subscription_type = type;
    return true;
}

Hb_Rc hb_change_adapter_subscription_group(Hb_Subscription_Group *sg, Hb_Adapter_Number adapter, bool add)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_adapter(adapter) != Hb_Success)
        return Hb_Failure;
    if (is_node_type(sg->Hb_subscription_type))
        return fail(HB_E_WRONG_SUBSCRIPTION_TYPE);
    if (start_from_empty(sg, Hb_Adapter_Subscription) && !add)
        return Hb_Success;
    change_member(sg->Hb_adapter_list, sg->Hb_num_adapters, adapter, add);
    return Hb_Success;
}

Hb_Rc hb_change_network_in_subscription_group(Hb_Subscription_Group *sg, Hb_Network_Number network, bool add)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_network(network) != Hb_Success)
        return Hb_Failure;
    if (sg->Hb_subscription_type != Hb_Empty_Subscription && sg->Hb_subscription_type != Hb_All_Adapters_Subscription)
        return fail(HB_E_WRONG_SUBSCRIPTION_TYPE);
    if (start_from_empty(sg, Hb_Network_Subscription) && !add)
        return Hb_Success;
    const int slots = adapter_slots();
    for (int a = 0; a < slots; ++a)
        if (adapter_configured(a) && lib.global_config_tbl.Hb_global_adapter_list[a].Hb_network == network)
            change_member(sg->Hb_adapter_list, sg->Hb_num_adapters, a, add);
    return Hb_Success;
}

Hb_Rc hb_change_node_subscription_group(Hb_Subscription_Group *sg, Hb_Node_Number node, bool add)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_node(node) != Hb_Success)
        return Hb_Failure;
    if (is_adapter_type(sg->Hb_subscription_type))
        return fail(HB_E_WRONG_SUBSCRIPTION_TYPE);
    if (start_from_empty(sg, Hb_Node_Subscription) && !add)
        return Hb_Success;
    change_member(sg->Hb_node_list, sg->Hb_num_nodes, node, add);
    return Hb_Success;
}

// The walks over the set bits, from 0 or from the group's cursor.
Hb_Rc process_adapter_subscription(Hb_Subscription_Group *sg, Hb_Adapter_Number *adapter, bool first)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (!is_adapter_type(sg->Hb_subscription_type))
        return fail(HB_E_WRONG_SUBSCRIPTION_TYPE);
    const int slots = adapter_slots();
    for (int a = first ? 0 : sg->Hb_cursor; a >= 0 && a < slots; ++a)
        if (hb_bit_is_set(sg->Hb_adapter_list, a)) {
            *adapter = static_cast<Hb_Adapter_Number>(a);
            sg->Hb_cursor = a + 1;
            return Hb_Success;
        }
    *adapter = kNoAdapter;
    return fail(HB_E_END_OF_LIST);
}

Hb_Rc process_node_subscription(Hb_Subscription_Group *sg, Hb_Node_Number *node, bool first)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (!is_node_type(sg->Hb_subscription_type))
        return fail(HB_E_WRONG_SUBSCRIPTION_TYPE);
    for (int n = first ? 0 : sg->Hb_cursor; n >= 0 && node_valid(n); ++n)
        if (hb_bit_is_set(sg->Hb_node_list, n)) {
            *node = static_cast<Hb_Node_Number>(n);
            sg->Hb_cursor = n + 1;
            return Hb_Success;
        }
    *node = -1;
    return fail(HB_E_END_OF_LIST);
}

// At most 31 characters of a name, NUL-padded to 32 bytes.
void put_name(char (&out)[HB_NAME_SIZE], const char *name)
{
    memset(out, 0, sizeof out);
    if (name != nullptr)
        memcpy(out, name, strnlen(name, sizeof out - 1));
}

} // namespace

} // namespace topoapi

using namespace topoapi;

extern "C" {

ZT_EXPORT Hb_Rc hb_empty_subscription_group(Hb_Subscription_Group *sg)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    sg->Hb_subscription_type = Hb_Empty_Subscription;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_add_all_adapters_to_subscription_group(Hb_Subscription_Group *sg)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    sg->Hb_subscription_type = Hb_Adapter_Subscription;
    memset(sg->Hb_adapter_list, 0, sizeof sg->Hb_adapter_list);
    const int slots = adapter_slots();
    for (int a = 0; a < slots; ++a)
        if (adapter_configured(a))
            set_bit(sg->Hb_adapter_list, a);
    sg->Hb_num_adapters = lib.global_config_tbl.Hb_num_adapters;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_add_adapter_to_subscription_group(Hb_Subscription_Group *sg, Hb_Adapter_Number adapter_num)
{
    return hb_change_adapter_subscription_group(sg, adapter_num, true);
}

ZT_EXPORT Hb_Rc hb_remove_adapter_from_subscription_group(Hb_Subscription_Group *sg, Hb_Adapter_Number adapter_num)
{
    return hb_change_adapter_subscription_group(sg, adapter_num, false);
}

ZT_EXPORT Hb_Rc hb_add_network_to_subscription_group(Hb_Subscription_Group *sg, Hb_Network_Number network)
{
    return hb_change_network_in_subscription_group(sg, network, true);
}

ZT_EXPORT Hb_Rc hb_remove_network_from_subscription_group(Hb_Subscription_Group *sg, Hb_Network_Number network)
{
    return hb_change_network_in_subscription_group(sg, network, false);
}

ZT_EXPORT Hb_Rc hb_add_all_nodes_to_subscription_group(Hb_Subscription_Group *sg)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    sg->Hb_subscription_type = Hb_Node_Subscription;
    memset(sg->Hb_node_list, 0, sizeof sg->Hb_node_list);
    for (int n = 0; node_valid(n); ++n)
        if (lib.global_node_tbl[n])
            set_bit(sg->Hb_node_list, n);
    sg->Hb_num_nodes = lib.global_num_nodes;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_add_node_to_subscription_group(Hb_Subscription_Group *sg, Hb_Node_Number node_num)
{
    return hb_change_node_subscription_group(sg, node_num, true);
}

ZT_EXPORT Hb_Rc hb_remove_node_from_subscription_group(Hb_Subscription_Group *sg, Hb_Node_Number node_num)
{
    return hb_change_node_subscription_group(sg, node_num, false);
}

ZT_EXPORT Hb_Rc hb_get_first_subscription_adapter(Hb_Subscription_Group *sg, Hb_Adapter_Number *adapter)
{
    return process_adapter_subscription(sg, adapter, true);
}

ZT_EXPORT Hb_Rc hb_get_next_subscription_adapter(Hb_Subscription_Group *sg, Hb_Adapter_Number *adapter)
{
    return process_adapter_subscription(sg, adapter, false);
}

ZT_EXPORT Hb_Rc hb_get_first_subscription_node(Hb_Subscription_Group *sg, Hb_Node_Number *node)
{
    return process_node_subscription(sg, node, true);
}

ZT_EXPORT Hb_Rc hb_get_next_subscription_node(Hb_Subscription_Group *sg, Hb_Node_Number *node)
{
    return process_node_subscription(sg, node, false);
}

ZT_EXPORT Hb_Rc hb_subscribe(const char *group_name, Hb_Subscription_Group *sg, Hb_Events events)
{
    if (lib.client_initialized != 1)
        return fail(HB_E_CONNECTION_CLOSED);
    if (static_cast<unsigned>(events) > static_cast<unsigned>(Hb_All_Events))
        return fail(HB_E_INVALID_ARGUMENT);
    const int type = sg->Hb_subscription_type;
    if (type == Hb_Empty_Subscription)
        return fail(HB_E_WRONG_SUBSCRIPTION_TYPE);
    int sent = type;
    if (type == Hb_Node_Subscription && sg->Hb_num_nodes == lib.global_num_nodes)
        sent = Hb_All_Nodes_Subscription;
    else if (type == Hb_Adapter_Subscription && sg->Hb_num_adapters == lib.global_config_tbl.Hb_num_adapters)
        sent = Hb_All_Adapters_Subscription;
    put_name(sg->Hb_name, group_name);
    sg->Hb_events = events;
    sg->Hb_subscription_type = sent;
    const Hb_Rc rc = hb_send(HB_SUBSCRIBE, sg, static_cast<int>(sizeof *sg));
    sg->Hb_subscription_type = type;
    return rc;
}

ZT_EXPORT Hb_Rc hb_unsubscribe(const char *group_name)
{
    if (lib.client_initialized != 1)
        return fail(HB_E_CONNECTION_CLOSED);
    char name[HB_NAME_SIZE];
    put_name(name, group_name);
    return hb_send(HB_UNSUBSCRIBE, name, static_cast<int>(strlen(name)) + 1);
}

} // extern "C"
