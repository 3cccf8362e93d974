// The configuration queries and walks: read-only answers from the table the daemon sent
// (never the daemon itself), after the library is initialised. The walks share one
// routine per kind of element: "first" starts at 0, "next" at the caller's cursor, and
// a found element leaves the cursor just past it.
#include "topoapi_internal.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

namespace topoapi {

namespace {

const Hb_Configuration &table()
{
    return lib.global_config_tbl;
}

// Does no range check; the callers pass only numbers already checked or bounded by
// adapter_slots().
const Hb_Adapter &slot(int a)
{
    return table().Hb_global_adapter_list[a];
}

// A fixed text field copied whole, with its NUL (a field that fills its bytes gets one
// after them, so the caller's buffer holds the field's size + 1).
void copy_field(char *out, const char *field, size_t size)
{
    // The search for the NUL stops at the field's end. A 4-byte field holding "en0" gives 3
    // characters and a NUL; one holding "abcd" gives 4 and writes the NUL as a fifth byte.
    const size_t n = strnlen(field, size);
    memcpy(out, field, n);
    out[n] = '\0';
}

// The walk's start: 0 for "first", else the cursor.
int start_of(bool first, const Hb_Cursor *cursor)
{
    // The cursor is not read for "first", so the caller need not set it. For "next" it must come
    // from an earlier call of the same kind of walk.
    return first ? 0 : *cursor;
}

// A walk's normal end is reported as a failure too; only the errno tells it from a real one.
Hb_Rc end_of_list()
{
    return fail(HB_E_END_OF_LIST);
}

// Walks the node table built by hb_init_global_node_tbl. With nodes 1 and 4 configured out of 6,
// "first" gives 1 and cursor 2, "next" gives 4 and cursor 5, and the one after that gives -1 and
// leaves the cursor at 5.
Hb_Rc process_node_number_list(bool first, Hb_Node_Number *node, Hb_Cursor *cursor)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // The cursor comes from the caller, so a negative one is caught here and ends the walk instead
    // of indexing the table.
    for (int n = start_of(first, cursor); n >= 0 && n < table().Hb_max_nodes; ++n)
        if (lib.global_node_tbl[n]) {
            *node = static_cast<Hb_Node_Number>(n);
            *cursor = n + 1;
            return Hb_Success;
        }
    *node = -1;
    return end_of_list();
}

Hb_Rc process_adapter_number_list(bool first, Hb_Adapter_Number *adapter, Hb_Cursor *cursor)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // The bound is the number of slots, not Hb_num_adapters: adapter numbers may have gaps, and a
    // bound by count would miss adapters behind one.
    for (int a = start_of(first, cursor); a >= 0 && a < adapter_slots(); ++a)
        if (adapter_configured(a)) {
            *adapter = static_cast<Hb_Adapter_Number>(a);
            *cursor = a + 1;
            return Hb_Success;
        }
    *adapter = kNoAdapter;
    return end_of_list();
}

// The cursor here is an offset within the node, not an adapter number. With 3 adapters per node,
// finding offset 1 of node 2 gives adapter 7 and cursor 2, so the cursor of another walk does not
// fit.
Hb_Rc process_adapter_in_node_list(bool first, Hb_Node_Number node, Hb_Adapter_Number *adapter, Hb_Cursor *cursor)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // A refused node returns before either output is written, unlike the end of the list, which
    // sets the adapter to kNoAdapter.
    if (check_node(node) != Hb_Success)
        return Hb_Failure;
    const int per = table().Hb_adapters_per_node;
    for (int k = start_of(first, cursor); k >= 0 && k < per; ++k)
        if (adapter_configured(node * per + k)) {
            *adapter = static_cast<Hb_Adapter_Number>(node * per + k);
            *cursor = k + 1;
            return Hb_Success;
        }
    *adapter = kNoAdapter;
    return end_of_list();
}

// Steps through the network numbers while network_valid accepts them, and skips those not
// configured.
Hb_Rc process_network_number_list(bool first, Hb_Network_Number *network, Hb_Cursor *cursor)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    for (int n = start_of(first, cursor); network_valid(n); ++n)
        if (network_configured(n)) {
            *network = static_cast<Hb_Network_Number>(n);
            *cursor = n + 1;
            return Hb_Success;
        }
    *network = -1;
    return end_of_list();
}

// There is no list of adapters per network, so the whole adapter table is scanned and filtered.
// The cursor is therefore the last adapter number + 1, whatever the network.
Hb_Rc process_adapter_in_network_list(bool first, Hb_Network_Number network, Hb_Adapter_Number *adapter,
                                      Hb_Cursor *cursor)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_network(network) != Hb_Success)
        return Hb_Failure;
    for (int a = start_of(first, cursor); a >= 0 && a < adapter_slots(); ++a)
        if (adapter_configured(a) && slot(a).Hb_network == network) {
            *adapter = static_cast<Hb_Adapter_Number>(a);
            *cursor = a + 1;
            return Hb_Success;
        }
    *adapter = kNoAdapter;
    return end_of_list();
}

// The resolver's failures: an unknown host is the caller's (4), anything else ours (12).
int resolver_error(int rc)
{
    // EAI_NODATA, a known name without an address, counts as the caller's error as well. A passing
    // failure such as EAI_AGAIN becomes HB_E_COMMUNICATION.
    return rc == EAI_NONAME || rc == EAI_NODATA ? HB_E_INVALID_ARGUMENT : HB_E_COMMUNICATION;
}

} // namespace

} // namespace topoapi

using namespace topoapi;

extern "C" {

// ---- counts -------------------------------------------------------------------------------

ZT_EXPORT Hb_Rc hb_get_number_of_configured_nodes(int *nodes)
{
    // This is the count of nodes with at least one configured adapter, not Hb_max_nodes: room for
    // 8 nodes of which 3 have adapters gives 3.
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    *nodes = lib.global_num_nodes;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_number_of_configured_adapters(int *adapters)
{
    // The count as the daemon stated it in the header; it is not recounted from the slots.
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    *adapters = table().Hb_num_adapters;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_number_of_configured_networks(int *networks)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    *networks = table().Hb_num_networks;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_my_node_number(Hb_Node_Number *node)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    *node = table().local_node_number;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_number_of_configured_adapters_in_node(Hb_Node_Number node_num, int *adapters)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_node(node_num) != Hb_Success)
        return Hb_Failure;
    // The node's adapters sit side by side from node_num * per on: with 3 per node, node 2 owns
    // slots 6 to 8.
    const int per = table().Hb_adapters_per_node;
    int count = 0;
    for (int k = 0; k < per; ++k)
        count += adapter_configured(node_num * per + k);
    *adapters = count;
    return Hb_Success;
}

// ---- conversions ----------------------------------------------------------------------------

ZT_EXPORT Hb_Rc hb_get_adapter_number_by_node_number(Hb_Node_Number node, int offset, Hb_Adapter_Number *adapter)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // The offset needs its own bound, because a larger one would run into the next node: with 3
    // per node, offset 3 of node 2 would be slot 9, which belongs to node 3.
    if (!node_valid(node) || offset < 0 || offset >= table().Hb_adapters_per_node)
        return fail(HB_E_INVALID_ARGUMENT);
    // For node 2, offset 1 and 3 per node this is 7. An empty slot gets a different error from a
    // bad argument, so a caller can try the offsets in turn and skip the gaps.
    const int a = node * table().Hb_adapters_per_node + offset;
    if (!adapter_configured(a))
        return fail(HB_E_ADAPTER_NOT_CONFIGURED);
    *adapter = static_cast<Hb_Adapter_Number>(a);
    return Hb_Success;
}

// The reverse of the node and offset conversion: whole division drops the offset, so 7 / 3 gives
// node 2. The divisor is at least 1, since hb_get_adapter_network refuses a table with less.
ZT_EXPORT Hb_Rc hb_get_node_number_by_adapter_number(Hb_Adapter_Number adapter, Hb_Node_Number *node)
{
    // The order matters: the adapter can be checked only once hb_init has loaded the table.
    if (hb_init() != Hb_Success || check_adapter(adapter) != Hb_Success)
        return Hb_Failure;
    *node = static_cast<Hb_Node_Number>(adapter / table().Hb_adapters_per_node);
    return Hb_Success;
}

// The address is compared just as the table stores it, with no change of byte order. Where several
// adapters share it, the lowest number is returned; where none has it, *adapter becomes kNoAdapter
// along with the failure.
ZT_EXPORT Hb_Rc hb_get_adapter_number_by_address(Hb_IP_address address, Hb_Adapter_Number *adapter)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    *adapter = adapter_of_address(address);
    return *adapter == kNoAdapter ? fail(HB_E_ADAPTER_NOT_CONFIGURED) : Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_adapter_address_by_number(Hb_Adapter_Number adapter, Hb_IP_address *address)
{
    if (hb_init() != Hb_Success || check_adapter(adapter) != Hb_Success)
        return Hb_Failure;
    *address = slot(adapter).Hb_ip_address;
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_adapter_type_by_number(Hb_Adapter_Number adapter, char *adapter_type)
{
    if (hb_init() != Hb_Success || check_adapter(adapter) != Hb_Success)
        return Hb_Failure;
    // The caller's buffer needs one byte more than the field, because a type that fills the field
    // is copied in full.
    copy_field(adapter_type, slot(adapter).Hb_adapter_type, sizeof slot(adapter).Hb_adapter_type);
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_adapter_number_by_name(const char *name, Hb_Adapter_Number *adapter)
{
    // The name is resolved before the library is initialised; hb_init runs later, inside
    // hb_get_adapter_number_by_address. AF_INET makes the cast to sockaddr_in valid, and one
    // socket type keeps the resolver from listing each address several times.
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // A null name never reaches the resolver: it is treated as an unknown host and ends as
    // HB_E_INVALID_ARGUMENT.
    const int rc = name != nullptr ? getaddrinfo(name, nullptr, &hints, &found) : EAI_NONAME;
    if (rc != 0 || found == nullptr) {
        *adapter = kNoAdapter;
        return fail(rc != 0 ? resolver_error(rc) : HB_E_INVALID_ARGUMENT);
    }
    // Only the first address found is looked up. It is copied out before freeaddrinfo releases the
    // list it lives in.
    const Hb_IP_address address = reinterpret_cast<const sockaddr_in *>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return hb_get_adapter_number_by_address(address, adapter);
}

ZT_EXPORT Hb_Rc hb_get_adapter_name_by_number(Hb_Adapter_Number adapter, char *name)
{
    if (hb_init() != Hb_Success || check_adapter(adapter) != Hb_Success)
        return Hb_Failure;
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = slot(adapter).Hb_ip_address;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a host name an error; otherwise the resolver would
    // return the address as text and it would pass for a name.
    const int rc = getnameinfo(reinterpret_cast<const sockaddr *>(&sa), sizeof sa, host, sizeof host, nullptr, 0,
                               NI_NAMEREQD);
    if (rc != 0)
        return fail(resolver_error(rc));
    // Copied only after success, so a failure leaves name alone. The caller's buffer must have
    // room for the longest host name, up to NI_MAXHOST bytes with the NUL.
    strcpy(name, host);
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_network_number_by_name(const char *name, Hb_Network_Number *network)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // Searched from 0 up, so if two networks had the same name the lower number would be returned.
    for (int n = 0; network_valid(n); ++n) {
        const Hb_Network &net = table().Hb_global_network_list[n];
        // The comparison is bounded by the field, so a field without a NUL is not overrun. The
        // length test then refuses a name that only begins like the field: one as long as the
        // field or longer never matches.
        if (network_configured(n) && strncmp(net.Hb_network_name, name, sizeof net.Hb_network_name) == 0 &&
            strlen(name) < sizeof net.Hb_network_name) {
            *network = static_cast<Hb_Network_Number>(n);
            return Hb_Success;
        }
    }
    *network = -1;
    return fail(HB_E_NETWORK_NOT_CONFIGURED);
}

ZT_EXPORT Hb_Rc hb_get_network_name_by_number(Hb_Network_Number network, char *name)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    if (check_network(network) != Hb_Success)
        return Hb_Failure;
    const Hb_Network &net = table().Hb_global_network_list[network];
    // One byte less than the field is copied at most, so a buffer of the field's own size is
    // enough here, unlike for the adapter type.
    copy_field(name, net.Hb_network_name, sizeof net.Hb_network_name - 1);
    return Hb_Success;
}

ZT_EXPORT Hb_Rc hb_get_network_type_by_number(Hb_Network_Number network, char *type)
{
    if (hb_init() != Hb_Success)
        return Hb_Failure;
    // Only the range is tested here, through network_valid, where the name query goes through
    // check_network.
    if (!network_valid(network))
        return fail(HB_E_INVALID_ARGUMENT);
    const Hb_Network &net = table().Hb_global_network_list[network];
    copy_field(type, net.Hb_network_type, sizeof net.Hb_network_type - 1);
    return Hb_Success;
}

// ---- walks -----------------------------------------------------------------------------------

ZT_EXPORT Hb_Rc hb_get_first_configured_node_number(Hb_Node_Number *node, Hb_Cursor *cursor)
{
    // Starting over is always possible: "first" ignores the cursor and overwrites it when it finds
    // a node.
    return process_node_number_list(true, node, cursor);
}

ZT_EXPORT Hb_Rc hb_get_next_configured_node_number(Hb_Node_Number *node, Hb_Cursor *cursor)
{
    // The cursor is a mere position. If a configuration update is decoded between two calls, the
    // walk goes on from the same position in the new table.
    return process_node_number_list(false, node, cursor);
}

ZT_EXPORT Hb_Rc hb_get_first_configured_adapter_number(Hb_Adapter_Number *adapter, Hb_Cursor *cursor)
{
    // Adapters come in ascending number, which also groups them by node.
    return process_adapter_number_list(true, adapter, cursor);
}

ZT_EXPORT Hb_Rc hb_get_next_configured_adapter_number(Hb_Adapter_Number *adapter, Hb_Cursor *cursor)
{
    return process_adapter_number_list(false, adapter, cursor);
}

ZT_EXPORT Hb_Rc hb_get_first_configured_adapter_in_node(Hb_Node_Number node, Hb_Adapter_Number *adapter,
                                                        Hb_Cursor *cursor)
{
    return process_adapter_in_node_list(true, node, adapter, cursor);
}

ZT_EXPORT Hb_Rc hb_get_next_configured_adapter_in_node(Hb_Node_Number node, Hb_Adapter_Number *adapter,
                                                       Hb_Cursor *cursor)
{
    // Pass the same node as to "first": the cursor holds only the offset, so another node would be
    // entered in the middle.
    return process_adapter_in_node_list(false, node, adapter, cursor);
}

ZT_EXPORT Hb_Rc hb_get_first_configured_network_number(Hb_Network_Number *network, Hb_Cursor *cursor)
{
    // Gives the lowest configured network number.
    return process_network_number_list(true, network, cursor);
}

ZT_EXPORT Hb_Rc hb_get_next_configured_network_number(Hb_Network_Number *network, Hb_Cursor *cursor)
{
    return process_network_number_list(false, network, cursor);
}

ZT_EXPORT Hb_Rc hb_get_first_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number *adapter,
                                                           Hb_Cursor *cursor)
{
    return process_adapter_in_network_list(true, network, adapter, cursor);
}

ZT_EXPORT Hb_Rc hb_get_next_configured_adapter_in_network(Hb_Network_Number network, Hb_Adapter_Number *adapter,
                                                          Hb_Cursor *cursor)
{
    // The network is checked again on each call, and the scan resumes behind the last adapter
    // returned. Pass the same network as before, or adapters of the new one with lower numbers are
    // skipped.
    return process_adapter_in_network_list(false, network, adapter, cursor);
}

} // extern "C"
