// The adapter table: read from the topology library's configuration walk, sorted by
// address, compared field by field with the one before so that an update that changes
// nothing sends nothing. The network name and type tables only grow (16 each); a
// network whose name or type finds no room is left out, with a warning, rather than
// written past them.
#include <pm_adapter_table.h>

#include <arpa/inet.h>
#include <string.h>

#include <algorithm>
#include <new>

#include <topoapi.h>

#include <grsv_trace.h>

#include <grsv_topology_client.h>

namespace {

// Turns the topology library's networks and adapters into one table, together with the lists of
// network names and types that its entries refer to by index. PMGetNodeAndAdapterInfo makes the
// first table and tells the listener only the node count. PMGetNewNodeAdapterInfoAndSend makes a
// new one after an update, and raises the id and calls the listener only if an entry differs. Both
// use build, which walks the configuration, cuts the table to what was found and sorts it. The
// accessors at the end read the same globals that these two change.
std::vector<AdapterInfo> ipNodePairArray;
// The library's own count. It can be larger than ipNodePairArray, since the adapters of a network
// left out for want of room are counted here but have no entry.
int newNumberOfConfiguredAdapters = 0;
// Goes up by one for each changed table, just before the listener is told. The table made at
// start-up does not raise it.
int adapterConfigId = 0;
// Each row has one byte more than the longest text kept, for the null. Rows are never moved or
// removed, so an index stored in an AdapterInfo keeps its meaning from one table to the next.
char hbNetworkNames[kHbNetworkTableSlots][kHbNetworkNameWidth + 1];
char hbNetworkTypes[kHbNetworkTableSlots][kHbNetworkTypeWidth + 1];
int numbersOfHbNetworkNames = 0;
int numbersOfHbNetworkTypes = 0;

// The index of text in the table; -1 when it is not there.
template <size_t W>
int find_in(const char (&table)[kHbNetworkTableSlots][W], int count, const char *text)
{
    // Compares at most W - 1 characters, the part index_of stores, so a text longer than a row
    // still finds its own shortened copy.
    for (int i = 0; i < count; ++i)
        if (strncmp(table[i], text, W - 1) == 0)
            return i;
    return -1;
}

// The index of text, appended when new (the caller has checked the room).
template <size_t W>
int index_of(char (&table)[kHbNetworkTableSlots][W], int &count, const char *text)
{
    const int found = find_in(table, count, text);
    if (found >= 0)
        return found;
    // The zero fill supplies the terminator, because the copy below takes no null with it.
    memset(table[count], 0, W);
    memcpy(table[count], text, strnlen(text, W - 1));
    return count++;
}

// Stores through memcpy because the target need not be aligned. The bytes stay in the host's
// order.
void put16(uint8_t *at, int16_t v)
{
    memcpy(at, &v, 2);
}
void put32(uint8_t *at, int32_t v)
{
    memcpy(at, &v, 4);
}

// Fills up to table.size() entries from the configured networks; the number filled.
int PMGetAdapterInfo(std::vector<AdapterInfo> &table)
{
    int networks = 0;
    // A failed call is not taken for zero networks: it ends in an assertion, or in the process's
    // exit if the connection is closed.
    validate_tpsv_return_code(hb_get_number_of_configured_networks(&networks), "hb_get_number_of_configure_networks()");
    if (networks == 0)
        return 0;
    size_t filled = 0;
    Hb_Network_Number net;
    Hb_Cursor netCursor;
    Hb_Rc rc = hb_get_first_configured_network_number(&net, &netCursor);
    // End of list on the first call only means that there is nothing to walk, so it skips the
    // check and the loop does not start.
    if (rc != Hb_Success && hb_get_errno() != HB_E_END_OF_LIST)
        validate_tpsv_return_code(rc, "hb_get_first_configure_network_number()");
    // Both loops also stop at a full table, so adapters added between the caller's count and this
    // walk cannot be written past its end.
    for (; rc == Hb_Success && filled < table.size(); rc = hb_get_next_configured_network_number(&net, &netCursor)) {
        char name[kHbNetworkNameWidth + 1] = "", type[kHbNetworkTypeWidth + 1] = "";
        if (hb_get_network_name_by_number(net, name) != Hb_Success || hb_get_network_type_by_number(net, type) != Hb_Success)
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Cannot read the name or type of network [" << net
                         << "], hb_errno[" << hb_get_errno() << "]" << endl;
        // The name and type join their tables with the network's first adapter.
        int nameIndex = -1, typeIndex = -1;
        Hb_Adapter_Number adapter;
        Hb_Cursor cursor;
        Hb_Rc arc = hb_get_first_configured_adapter_in_network(net, &adapter, &cursor);
        if (arc != Hb_Success && hb_get_errno() != HB_E_END_OF_LIST)
            validate_tpsv_return_code(arc, "hb_get_first_configured_adapter_in_network()");
        if (arc == Hb_Success) {
            // A full table matters only for a text it does not hold yet: with 16 names known,
            // another network of a known name is still followed. Both tables are checked before
            // either is changed, so a refused network does not leave its name behind without its
            // type.
            const bool nameFull = find_in(hbNetworkNames, numbersOfHbNetworkNames, name) < 0 &&
                                  numbersOfHbNetworkNames >= kHbNetworkTableSlots;
            const bool typeFull = find_in(hbNetworkTypes, numbersOfHbNetworkTypes, type) < 0 &&
                                  numbersOfHbNetworkTypes >= kHbNetworkTableSlots;
            if (nameFull || typeFull) {
                _traceStream << TRACE_WARNING << GRSV_HERE << "Network [" << name << "] of type [" << type
                             << "] is not followed: the table of network " << (nameFull ? "names" : "types")
                             << " holds " << kHbNetworkTableSlots << " already." << endl;
                continue;
            }
            nameIndex = index_of(hbNetworkNames, numbersOfHbNetworkNames, name);
            typeIndex = index_of(hbNetworkTypes, numbersOfHbNetworkTypes, type);
        }
        for (; arc == Hb_Success && filled < table.size();
             arc = hb_get_next_configured_adapter_in_network(net, &adapter, &cursor)) {
            // The entry is taken before its values are known. A lookup that fails below leaves its
            // field as build initialised it, and the adapter still counts as configured.
            AdapterInfo &e = table[filled++];
            Hb_IP_address address;
            if (hb_get_adapter_address_by_number(adapter, &address) == Hb_Success)
                e.ip_addr = address;
            else
                _traceStream << TRACE_DEBUG << GRSV_HERE << "No address of adapter [" << adapter << "]" << endl;
            // One byte longer than the field, for the terminator, which is not copied. A text that
            // fills interface_name therefore has no null there, and readers must stop at the
            // field's size.
            char ifname[sizeof e.interface_name + 1] = "";
            if (hb_get_adapter_type_by_number(adapter, ifname) == Hb_Success)
                memcpy(e.interface_name, ifname, strnlen(ifname, sizeof e.interface_name));
            else
                _traceStream << TRACE_DEBUG << GRSV_HERE << "No type of adapter [" << adapter << "]" << endl;
            Hb_Node_Number node;
            if (hb_get_node_number_by_adapter_number(adapter, &node) == Hb_Success) {
                e.node_number = node;
                int inNode;
                // The count belongs to the node, so it is repeated in its entries: a node with
                // three adapters has 3 in each of them.
                if (hb_get_number_of_configured_adapters_in_node(node, &inNode) == Hb_Success)
                    e.number_of_adapters_in_node = static_cast<int16_t>(inNode);
                else
                    _traceStream << TRACE_DEBUG << GRSV_HERE << "No adapter count of node [" << node << "]" << endl;
            } else {
                _traceStream << TRACE_DEBUG << GRSV_HERE << "No node of adapter [" << adapter << "]" << endl;
            }
            e.hb_network_name_index = nameIndex;
            e.hb_network_type_index = typeIndex;
            e.configured = 1;
        }
    }
    return static_cast<int>(filled);
}

// A table of the configured adapters, sorted by address (configuration order among
// equal addresses).
std::vector<AdapterInfo> build(int adapters)
{
    // The caller's count sets the upper limit of the walk, and the table is then cut to what was
    // filled. With 10 adapters, 2 of them on a network left out, it starts at 10 entries and ends
    // at 8.
    std::vector<AdapterInfo> table(static_cast<size_t>(adapters > 0 ? adapters : 0), AdapterInfo{});
    table.resize(static_cast<size_t>(PMGetAdapterInfo(table)));
    // ifIpTableChanged compares position by position, so the order must be repeatable. A sort that
    // swapped two entries of equal address would look like a change.
    std::stable_sort(table.begin(), table.end(),
                     [](const AdapterInfo &a, const AdapterInfo &b) { return a.ip_addr < b.ip_addr; });
    return table;
}

void trace_table(const char *what)
{
    // Returns early so that no addresses are formatted when debug tracing is off.
    if (!TRACEABLE(TRACE_DEBUG))
        return;
    _traceStream << TRACE_DEBUG << GRSV_HERE << what << " [" << static_cast<int>(ipNodePairArray.size())
                 << "] entries:" << endl;
    for (const AdapterInfo &a : ipNodePairArray) {
        char addr[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &a.ip_addr, addr, sizeof addr);
        // Printed from a copy one byte longer, whose last byte stays zero, because the field
        // itself may have no null.
        char ifname[sizeof a.interface_name + 1] = "";
        memcpy(ifname, a.interface_name, sizeof a.interface_name);
        _traceStream << TRACE_DEBUG << GRSV_HERE << "  " << addr << " node " << a.node_number << " adapters "
                     << a.number_of_adapters_in_node << " " << ifname << " net " << a.hb_network_name_index << "/"
                     << a.hb_network_type_index << endl;
    }
}

// Leaves the padding out, so stray bytes there cannot count as a change. A field added to
// AdapterInfo must be added here as well, or a change in it alone is not sent.
bool same(const AdapterInfo &a, const AdapterInfo &b)
{
    return a.ip_addr == b.ip_addr && a.node_number == b.node_number && a.configured == b.configured &&
           a.number_of_adapters_in_node == b.number_of_adapters_in_node &&
           strncmp(a.interface_name, b.interface_name, sizeof a.interface_name) == 0 &&
           a.hb_network_name_index == b.hb_network_name_index && a.hb_network_type_index == b.hb_network_type_index;
}

bool ifIpTableChanged(const std::vector<AdapterInfo> &a, const std::vector<AdapterInfo> &b)
{
    // The size must be compared first: std::equal takes its length from a and would read past the
    // end of a shorter b.
    return a.size() != b.size() || !std::equal(a.begin(), a.end(), b.begin(), same);
}

} // namespace

// Writes one entry at the struct's own offsets, so out needs room up to the end of
// hb_network_type_index. Numbers keep the host's byte order, and the padding goes out as zeros.
void PMPutAdapterInfo(uint8_t *out, const AdapterInfo &a)
{
    memcpy(out + offsetof(AdapterInfo, ip_addr), &a.ip_addr, 4);
    put16(out + offsetof(AdapterInfo, node_number), a.node_number);
    put16(out + offsetof(AdapterInfo, configured), a.configured);
    put16(out + offsetof(AdapterInfo, number_of_adapters_in_node), a.number_of_adapters_in_node);
    memcpy(out + offsetof(AdapterInfo, interface_name), a.interface_name, sizeof a.interface_name);
    memset(out + offsetof(AdapterInfo, padding), 0, sizeof a.padding);
    put32(out + offsetof(AdapterInfo, hb_network_name_index), a.hb_network_name_index);
    put32(out + offsetof(AdapterInfo, hb_network_type_index), a.hb_network_type_index);
}

// The start-up fill, run by PMSubscribeAndWatch. If the adapter count cannot be read, the table
// stays as it was, although the listener has already had the node count.
void PMGetNodeAndAdapterInfo()
{
    int nodes = 0;
    if (hb_get_number_of_configured_nodes(&nodes) != Hb_Success) {
        grsv_clear_ffdc_if_exist();
        _traceStream << TRACE_DEBUG << GRSV_HERE << "hb_get_number_of_configured_nodes() after new config failed:"
                     << " hb_errno[" << hb_get_errno() << "]" << endl;
        return;
    }
    if (pm_listener().configuredNodes != nullptr)
        pm_listener().configuredNodes(nodes);
    int adapters = 0;
    if (hb_get_number_of_configured_adapters(&adapters) != Hb_Success) {
        _traceStream << TRACE_FYI << GRSV_HERE << "hb_get_number_of_configured_adapters() failed: hb_errno["
                     << hb_get_errno() << "]" << endl;
    } else {
        newNumberOfConfiguredAdapters = adapters;
        ipNodePairArray = build(adapters);
    }
    trace_table("AdapterInfo table");
}

// Returns 1 if the new table differs from the one held, and 0 if it does not or if a count could
// not be read. After a failed count the table and the adapter count stay unchanged.
int PMGetNewNodeAdapterInfo()
{
    int nodes = 0;
    if (hb_get_number_of_configured_nodes(&nodes) != Hb_Success) {
        _traceStream << TRACE_WARNING << TraceLabel(10, tpsv_get_ffdc_id(nullptr)) << GRSV_HERE
                     << "hb_get_number_of_configured_nodes() after new config failed: " << "hb_errno["
                     << hb_get_errno() << "] - change nothing" << endl;
        grsv_clear_ffdc_if_exist();
        return 0;
    }
    if (pm_listener().configuredNodes != nullptr)
        pm_listener().configuredNodes(nodes);
    int adapters = 0;
    if (hb_get_number_of_configured_adapters(&adapters) != Hb_Success) {
        _traceStream << TRACE_DEBUG << GRSV_HERE << "hb_get_number_of_configured_adapters() after new config failed:"
                     << " hb_errno[" << hb_get_errno() << "]-change nothing" << endl;
        return 0;
    }
    newNumberOfConfiguredAdapters = adapters;
    std::vector<AdapterInfo> table = build(adapters);
    const bool changed = ifIpTableChanged(table, ipNodePairArray);
    // Must come after the comparison, which needs the old entries. The new table is taken even
    // when it is equal.
    ipNodePairArray = std::move(table);
    return changed ? 1 : 0;
}

void PMGetNewNodeAdapterInfoAndSend()
{
    trace_table("Current AdapterInfo table");
    if (!PMGetNewNodeAdapterInfo())
        return;
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "AdapterInfo table has been changed,"
                 << "send the new table to GS lib." << endl;
    // Raised before the call, so a listener that asks for PMAdapterConfigId gets the number of the
    // new table.
    ++adapterConfigId;
    if (pm_listener().adapterTableChanged != nullptr)
        pm_listener().adapterTableChanged();
}

// Refers to the live table. The next rebuild replaces the entries, so pointers and iterators into
// it must not be kept across one.
const std::vector<AdapterInfo> &PMAdapterTable()
{
    return ipNodePairArray;
}

int PMAdapterConfigId()
{
    return adapterConfigId;
}

int PMConfiguredAdapters()
{
    return newNumberOfConfiguredAdapters;
}

// Each row becomes a string up to its null. The position in the result is the value that entries
// hold in hb_network_name_index.
std::vector<std::string> PMNetworkNames()
{
    return std::vector<std::string>(hbNetworkNames, hbNetworkNames + numbersOfHbNetworkNames);
}

// Neither count goes down, so a sum larger than one seen before means that a name or a type has
// been added.
int PMNetworkNamesAndTypes()
{
    return numbersOfHbNetworkNames + numbersOfHbNetworkTypes;
}

std::vector<std::string> PMNetworkTypes()
{
    return std::vector<std::string>(hbNetworkTypes, hbNetworkTypes + numbersOfHbNetworkTypes);
}
