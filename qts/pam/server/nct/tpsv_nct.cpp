// The node connectivity table and its routes. The routes from this node come from two
// breadth-first searches over the graph of nodes and AMGs, one over the IP networks and
// one over all: a search that stopped at its destination takes the same path as the
// full search (both expand entries in queue order, offsets and then nodes ascending), so
// one search per kind serves every destination, and it stays valid until the table
// changes.
#include <tpsv_nct.h>

#include <string.h>
#include <sys/sem.h>
#include <sys/shm.h>

#include <tpsv_assert.h>
#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_lookup.h>
#include <tpsv_mem.h>
#include <tpsv_print.h>

// Keeps which configured node belongs to which AMG on each offset and turns that into routes that
// clients read from shared memory. Two parallel arrays hold a cell per node and offset: the AMG id
// and a pointer to its entry in topology_graph1. A membership change has to keep cells, pointers
// and the entry's node set in step and mark both search trees invalid. An update runs from
// start_update through modify_node and delete_amg to end_update, which steps the sequence number,
// recomputes this node's routes into node_routes and publishes them. The nct_ functions pass calls
// on to the one global table and do nothing while it does not exist.
Hb_nct *nct = nullptr;

void create_nct()
{
    // The old table goes first because its destructor removes the segments and semaphores; the new
    // constructor creates its own under the same keys with IPC_EXCL.
    delete nct;
    nct = new Hb_nct(refresh_nodes_map, defined_offsets < TPSV_MAX_OFFSETS ? defined_offsets : TPSV_MAX_OFFSETS);
}

void delete_nct()
{
    delete nct;
    nct = nullptr;
}

// With no table the count is dropped, not kept for later. A new table starts by treating every
// offset as an IP network, so the count has to be set again after each create_nct.
void nct_set_max_ip_adapters(int count)
{
    if (nct != nullptr)
        nct->set_max_ip_adapters(count);
}

void nct_set_src_routing_enabled(const int *flags)
{
    if (nct != nullptr)
        nct->set_src_routing_enabled(flags);
}

void nct_keep_warm()
{
    if (nct != nullptr)
        nct->keep_warm();
}

void nct_publish_pending()
{
    if (nct != nullptr)
        nct->publish_pending();
}

void nct_delete_amg(const GSid_t &gid)
{
    if (nct != nullptr)
        nct->delete_amg(Hb_aid(gid));
}

// One breadth-first search result: for each reached node, the node before it and the offset that
// led to it. Only search fills it. Until then mark and seen are both 0, so reached would be true
// for every node; go through search, never to a tree directly.
struct Hb_nct::Tree {
    bool valid = false;
    int source = -1;
    Hb_Adapter_Offset limit = 0;
    uint32_t mark = 0; // seen[n] == mark: n was reached
    std::vector<uint32_t> seen = std::vector<uint32_t>(TPSV_MAX_NODES, 0);
    // -1 marks the source, which ends the walks back from a destination.
    std::vector<int16_t> parent = std::vector<int16_t>(TPSV_MAX_NODES, -1);
    std::vector<int8_t> via = std::vector<int8_t>(TPSV_MAX_NODES, -1);
    std::vector<uint16_t> hops = std::vector<uint16_t>(TPSV_MAX_NODES, 0);
    // A node is queued only when first seen, so TPSV_MAX_NODES entries are enough and the queue
    // never wraps.
    std::vector<uint16_t> queue = std::vector<uint16_t>(TPSV_MAX_NODES, 0);

    bool reached(int n) const { return seen[n] == mark; }
};

Hb_nct::Hb_nct(const node_bitmap &configured, int offsets)
    : myError(Hb_nct_rc_NO_ERROR), sequence_number(0), number_of_nodes(0), number_of_adapters(0), max_node_num(0),
      max_ip_adapters(0), data_for_client(nullptr), node_routes(TPSV_MAX_NODES), shared_route_info(nullptr),
      shm_id{-1, -1}, shm_sem_id(-1), src_routing_enabled(nullptr), search_mark(0), publish_skipped(0)
{
    // Has to come first: it sets number_of_adapters, which the next line and the configuration
    // segment's header take their values from. The trees do not exist yet at this point, hence the
    // null test in Hb_nct_init.
    Hb_nct_init(configured, offsets);
    max_ip_adapters = static_cast<Hb_Adapter_Offset>(number_of_adapters);
    memset(node_routes.data(), 0, HB_ROUTE_SEGMENT_SIZE);
    create_shared_objects();
    trees[0] = std::make_unique<Tree>();
    trees[1] = std::make_unique<Tree>();
}

// Sizes the table for a node set and leaves every cell empty. It does not touch topology_graph1,
// so the AMGs of an earlier configuration have to be deleted before it runs again.
void Hb_nct::Hb_nct_init(const node_bitmap &configured, int offsets)
{
    TPSV_ASSERT(offsets >= 0 && offsets <= TPSV_MAX_OFFSETS);
    // The bytes, not first_set/last_set: the set may come from any of its builders.
    std::vector<Hb_Node_Number> members;
    // The highest bit of a byte is its lowest node: node 10 is byte 1, mask 0x80 >> 2 = 0x20.
    // Members come out ascending, which is why back() below is the highest number.
    for (int n = 0; n < TPSV_MAX_NODES; ++n)
        if (configured.bitmap[n / 8] & (0x80 >> (n % 8)))
            members.push_back(static_cast<Hb_Node_Number>(n));
    number_of_nodes = static_cast<unsigned>(members.size());
    number_of_adapters = static_cast<unsigned>(offsets);
    max_node_num = members.empty() ? 0 : members.back();
    node_connectivity_table.assign(static_cast<size_t>(number_of_nodes) * number_of_adapters, Hb_aid());
    cell_amg.assign(node_connectivity_table.size(), nullptr);
    // Indexed by node number, with gaps left as not configured. For nodes 2, 5 and 9 it has 10
    // entries, and 2, 5 and 9 map to columns 0, 1 and 2.
    node_number_to_column.assign(max_node_num + 1, HB_NODE_NOT_CONFIGURED);
    column_to_node_number = members;
    for (unsigned i = 0; i < number_of_nodes; ++i) {
        TPSV_ASSERT(members[i] <= max_node_num);
        node_number_to_column[members[i]] = static_cast<Hb_Node_Number>(i);
    }
    for (auto &t : trees)
        if (t)
            t->valid = false;
}

// The range check for node numbers from callers: negative, too large and unconfigured numbers all
// give HB_NODE_NOT_CONFIGURED, which has to be tested before the result indexes a cell.
unsigned Hb_nct::column_of(int node) const
{
    if (node < 0 || static_cast<unsigned>(node) > max_node_num || number_of_nodes == 0)
        return HB_NODE_NOT_CONFIGURED;
    return node_number_to_column[node];
}

void Hb_nct::set_max_ip_adapters(Hb_Adapter_Offset n)
{
    max_ip_adapters = n;
    trees[0]->valid = trees[1]->valid = false;
}

// Keeps the pointer, not a copy, so the array has to outlive its use here and have an entry per
// offset. The trees stay valid because qualifies reads the flags after the search.
void Hb_nct::set_src_routing_enabled(const int *flags)
{
    src_routing_enabled = flags;
}

bool Hb_nct::start_update()
{
    myError = Hb_nct_rc_NO_ERROR;
    return true;
}

// Takes a node out of an AMG and drops the AMG once it is empty. The node's own cell is not
// cleared, not even through delete_amg, since the node has already left the set; the caller has to
// overwrite it.
void Hb_nct::leave_amg(int node, const Hb_aid &amg)
{
    Hb_amg_to_nodes *a = topology_graph1.locateElement(amg);
    if (a == nullptr)
        return;
    a->reset_node(static_cast<unsigned>(node));
    if (a->nodes().is_empty())
        delete_amg(amg);
}

// Moves a node to an AMG on one offset, creating the AMG on first use; an id that is not real just
// takes the node off that network. A refused call changes nothing but myError. An offset outside
// the table is an assertion, not an error return, so callers have to check it beforehand.
bool Hb_nct::modify_node(int node, const Hb_aid &amg, Hb_Adapter_Offset offset)
{
    TPSV_ASSERT(offset >= 0 && static_cast<unsigned>(offset) < number_of_adapters);
    const unsigned col = column_of(node);
    if (col == HB_NODE_NOT_CONFIGURED) {
        myError = Hb_nct_rc_invalid_node_id;
        return false;
    }
    Hb_amg_to_nodes *target = amg.is_real() ? topology_graph1.locateElement(amg) : nullptr;
    // A known AMG lives on one network: another offset is refused before anything moves
    // (a peer's message can name any id).
    if (target != nullptr && target->get_adapter_offset() != offset) {
        myError = Hb_nct_rc_invalid_adapter_number;
        return false;
    }
    trees[0]->valid = trees[1]->valid = false;
    const Hb_aid old = cell(col, offset);
    // Only an AMG other than the new one can be deleted here, so target, looked up above, stays
    // usable.
    if (old != amg && old.is_real())
        leave_amg(node, old);
    if (amg.is_real()) {
        if (target == nullptr) {
            target = new Hb_amg_to_nodes(amg, offset);
            topology_graph1.addElement(target);
        }
        target->set_node(static_cast<unsigned>(node));
    }
    set_cell(col, offset, amg, target);
    return true;
}

bool Hb_nct::delete_amg(const Hb_aid &amg)
{
    Hb_amg_to_nodes *a = topology_graph1.locateElement(amg);
    if (a == nullptr) {
        myError = Hb_nct_rc_invalid_amg_id;
        return false;
    }
    Hb_node_list nodes(a->nodes());
    const Hb_Adapter_Offset offset = a->get_adapter_offset();
    unsigned int n;
    // Cells are cleared before the entry leaves the graph, as search follows the pointers they
    // hold.
    for (bool more = nodes.get_first_node(n); more; more = nodes.get_next_node(n)) {
        const unsigned col = column_of(static_cast<int>(n));
        TPSV_ASSERT(col != HB_NODE_NOT_CONFIGURED);
        set_cell(col, offset, Hb_aid(), nullptr);
    }
    topology_graph1.removeElement(amg);
    trees[0]->valid = trees[1]->valid = false;
    return true;
}

void Hb_nct::nct_cleanup(const node_bitmap &configured, int offsets)
{
    // The ids are collected first because delete_amg removes entries from the graph that for_each
    // is walking. All this happens before Hb_nct_init, while the old column numbers still match
    // the cells.
    std::vector<Hb_aid> all;
    topology_graph1.for_each([&](Hb_amg_to_nodes *a) { all.push_back(a->get_amg()); });
    for (const Hb_aid &a : all)
        delete_amg(a);
    Hb_nct_init(configured, offsets);
    // The IP count is only ever lowered: 4 becomes 3 when 3 offsets remain, but stays 4 when the
    // table grows to 6.
    if (max_ip_adapters > static_cast<Hb_Adapter_Offset>(number_of_adapters))
        max_ip_adapters = static_cast<Hb_Adapter_Offset>(number_of_adapters);
}

Hb_nct::~Hb_nct()
{
    if (data_for_client != nullptr)
        shmdt(data_for_client);
    if (shared_route_info != nullptr)
        shmdt(shared_route_info);
    // An id of -1 was never created. A removed segment lives on for clients still attached to it,
    // while removing the semaphore set takes effect at once and wakes its waiters with an error.
    for (int id : shm_id)
        if (id >= 0)
            shmctl(id, IPC_RMID, nullptr);
    if (shm_sem_id >= 0)
        semctl(shm_sem_id, 0, IPC_RMID);
}

// ---- the searches ----------------------------------------------------------------------

const Hb_nct::Tree &Hb_nct::search(int source, Hb_Adapter_Offset limit)
{
    if (limit > static_cast<Hb_Adapter_Offset>(number_of_adapters))
        limit = static_cast<Hb_Adapter_Offset>(number_of_adapters);
    if (limit < 0)
        limit = 0;
    // Tree 1 serves the search over all offsets, tree 0 any smaller limit. When every offset is
    // IP, both searches of find_path share tree 1 and the second costs nothing. The returned
    // reference is overwritten by a later search for another source or limit in the same tree.
    Tree &t = *trees[limit == static_cast<Hb_Adapter_Offset>(number_of_adapters) ? 1 : 0];
    if (t.valid && t.source == source && t.limit == limit)
        return t;
    if (++search_mark == 0) { // after 2^32 searches the old marks could match again
        topology_graph1.for_each([](Hb_amg_to_nodes *a) { a->visit_mark = 0; });
        for (auto &tr : trees)
            std::fill(tr->seen.begin(), tr->seen.end(), 0);
        search_mark = 1;
    }
    const uint32_t m = search_mark;
    t.valid = true;
    t.source = source;
    t.limit = limit;
    t.mark = m;
    t.seen[source] = m;
    t.parent[source] = -1;
    t.via[source] = -1;
    t.hops[source] = 0;
    unsigned head = 0, tail = 0;
    t.queue[tail++] = static_cast<uint16_t>(source);
    while (head < tail) {
        const int x = t.queue[head++];
        const unsigned col = column_of(x);
        if (col == HB_NODE_NOT_CONFIGURED)
            continue;
        Hb_amg_to_nodes *const *row = &cell_amg[static_cast<size_t>(col) * number_of_adapters];
        for (Hb_Adapter_Offset a = 0; a < limit; ++a) {
            Hb_amg_to_nodes *amg = row[a];
            // An AMG needs expanding only once, since the first visit reached all its members.
            // Both trees share these marks on the AMGs, which is why each search takes a new
            // number.
            if (amg == nullptr || amg->visit_mark == m)
                continue;
            amg->visit_mark = m;
            const uint32_t *words = amg->nodes().words();
            const unsigned end = amg->nodes().end_word();
            for (unsigned w = amg->nodes().first_word(); w < end; ++w) {
                // Visits the set bits from the highest down, which is ascending node order: in
                // word 1, 0x40000000 has one leading zero and gives node 1 * 32 + 1 = 33.
                for (uint32_t bits = words[w]; bits != 0;) {
                    const unsigned b = static_cast<unsigned>(__builtin_clz(bits));
                    bits &= ~(0x80000000u >> b);
                    const unsigned n = w * 32 + b;
                    if (t.seen[n] == m)
                        continue;
                    t.seen[n] = m;
                    t.parent[n] = static_cast<int16_t>(x);
                    t.via[n] = static_cast<int8_t>(a);
                    t.hops[n] = static_cast<uint16_t>(t.hops[x] + 1);
                    t.queue[tail++] = static_cast<uint16_t>(n);
                }
            }
        }
    }
    return t;
}

// A path of two or more hops is sent with IP source routing, which every hop's network
// must allow.
bool Hb_nct::qualifies(const Tree &t, int destination) const
{
    if (t.hops[destination] <= 1 || src_routing_enabled == nullptr)
        return true;
    // Walks back from the destination to the source, testing the network by which each node was
    // entered. Without a flag array every network counts as allowing it.
    for (int n = destination; t.parent[n] >= 0; n = t.parent[n])
        if (src_routing_enabled[t.via[n]] == 0)
            return false;
    return true;
}

// Fills the addresses and length only; find_path sets nonip and route sets the sequence number.
void Hb_nct::fill_route(const Tree &t, int destination, route_sequence &out, unsigned &hops) const
{
    hops = t.hops[destination];
    memset(&out.ip_option, 0, sizeof out.ip_option);
    // A path longer than a source route holds is published without one: a cut route
    // would send clients to the wrong node.
    out.length = hops <= HB_ROUTE_HOPS ? static_cast<uint16_t>(hops) : 0;
    if (out.length == 0)
        return;
    // The walk runs backwards, so the array is filled from its end. For 1 to 5 to 9, hops is 2:
    // address[1] is node 9's and address[0] node 5's, each on the network by which it was entered.
    // The source is left out.
    int k = static_cast<int>(hops) - 1;
    for (int n = destination; t.parent[n] >= 0; n = t.parent[n], --k)
        out.ip_option.address[k] = lookup_adapter_address(n, t.via[n]);
}

// Tries the IP networks first and falls back to all networks when they give no path or one that
// source routing may not use; the fallback is marked nonip. True with length 0 means reachable,
// but by a path too long to write down.
bool Hb_nct::find_path(int source, int destination, route_sequence &out, unsigned &hops)
{
    out.nonip = 0;
    if (source == destination) {
        memset(&out.ip_option, 0, sizeof out.ip_option);
        out.length = 1;
        out.ip_option.address[0] = HB_LOOPBACK_MARK;
        hops = 1;
        return true;
    }
    const unsigned col = column_of(destination);
    if (col == HB_NODE_NOT_CONFIGURED || column_of(source) == HB_NODE_NOT_CONFIGURED)
        return false;
    bool real = false;
    // A destination on no network cannot be reached, so both searches are spared.
    for (unsigned a = 0; a < number_of_adapters && !real; ++a)
        real = cell(col, static_cast<Hb_Adapter_Offset>(a)).is_real();
    if (!real)
        return false;
    const Tree &ip = search(source, max_ip_adapters);
    if (ip.reached(destination) && qualifies(ip, destination)) {
        fill_route(ip, destination, out, hops);
        return true;
    }
    const Tree &all = search(source, static_cast<Hb_Adapter_Offset>(number_of_adapters));
    if (!all.reached(destination))
        return false;
    fill_route(all, destination, out, hops);
    out.nonip = 1;
    return true;
}

bool Hb_nct::route(int source, int destination, Hb_Source_Route &out, uint16_t &length)
{
    // Both numbers index arrays of TPSV_MAX_NODES entries, here and in search, so they are checked
    // before any use.
    if (source < 0 || source >= TPSV_MAX_NODES || destination < 0 || destination >= TPSV_MAX_NODES) {
        myError = Hb_nct_rc_invalid_node_id;
        return false;
    }
    // The cache holds the routes from this node.
    const bool cached = source == static_cast<int>(lookup_my_node_number());
    route_sequence &entry = node_routes[destination];
    // An entry counts only while its sequence number is the table's current one, so end_update
    // makes all of them stale by stepping it. Before the first end_update the number is 0 and
    // nothing is taken from the cache.
    if (cached && source != destination && entry.sequence_number == sequence_number && entry.sequence_number != 0) {
        out = entry.ip_option;
        length = entry.length;
        return true;
    }
    route_sequence r;
    unsigned hops = 0;
    if (!find_path(source, destination, r, hops)) {
        // 0 marks the entry as having no route, so the next publication does not offer the old
        // path as current.
        if (cached)
            entry.sequence_number = 0;
        myError = Hb_nct_rc_node_unreachable;
        return false;
    }
    r.sequence_number = sequence_number;
    if (cached)
        entry = r;
    out = r.ip_option;
    length = r.length;
    return true;
}

// More than a query: when no path is found, the destination is taken out of every AMG it belongs
// to, and an AMG left empty is deleted.
bool Hb_nct::is_reacheable(int from, int to)
{
    if (column_of(from) == HB_NODE_NOT_CONFIGURED || column_of(to) == HB_NODE_NOT_CONFIGURED) {
        myError = Hb_nct_rc_invalid_node_id;
        return false;
    }
    Hb_Source_Route r;
    uint16_t length;
    if (route(from, to, r, length))
        return true;
    const unsigned col = column_of(to);
    for (unsigned a = 0; a < number_of_adapters; ++a) {
        const Hb_aid amg = cell(col, static_cast<Hb_Adapter_Offset>(a));
        if (!amg.is_real())
            continue;
        leave_amg(to, amg);
        set_cell(col, static_cast<Hb_Adapter_Offset>(a), Hb_aid(), nullptr);
    }
    // leave_amg invalidates the trees only when it deletes an AMG, so the plain removal of a
    // member has to be covered here.
    trees[0]->valid = trees[1]->valid = false;
    myError = Hb_nct_rc_node_unreachable;
    return false;
}

// Asks find_path directly, leaving the route cache and myError alone. Unconfigured nodes have no
// path and are listed too, while the starting node is not. If the starting node is itself
// unconfigured, every node is listed.
bool Hb_nct::unreachable_nodes(int from, Hb_node_list &list)
{
    list.reset_all_nodes();
    if (column_of(from) == HB_NODE_NOT_CONFIGURED) {
        list.set_all_nodes();
        return true;
    }
    for (int n = 0; n < TPSV_MAX_NODES && static_cast<unsigned>(n) < list.size(); ++n) {
        route_sequence r;
        unsigned hops;
        if (!find_path(from, n, r, hops))
            list.set_node(static_cast<unsigned>(n));
    }
    return true;
}

bool Hb_nct::amg_to_nodes(const Hb_aid &amg, Hb_node_list &list)
{
    const Hb_amg_to_nodes *a = topology_graph1.locateElement(amg);
    if (a == nullptr) {
        myError = Hb_nct_rc_invalid_amg_id;
        return false;
    }
    list = a->nodes();
    return true;
}

// True does not mean that the node is a member of an AMG: a node absent from that network gives an
// id that is not real. On failure amg is reset to such an id as well.
bool Hb_nct::node_adapter_number_to_amg(int node, Hb_Adapter_Offset offset, Hb_aid &amg)
{
    const unsigned col = column_of(node);
    if (col == HB_NODE_NOT_CONFIGURED) {
        amg = Hb_aid();
        myError = Hb_nct_rc_invalid_node_id;
        return false;
    }
    if (offset < 0 || static_cast<unsigned>(offset) >= number_of_adapters) {
        amg = Hb_aid();
        myError = Hb_nct_rc_invalid_adapter_number;
        return false;
    }
    amg = cell(col, offset);
    return true;
}

bool Hb_nct::get_sequence_number(uint32_t &out)
{
    out = sequence_number;
    return true;
}

// This number belongs to the AMG's entry, apart from the table's own sequence number, and is lost
// when the AMG is deleted.
bool Hb_nct::get_amg_sequence_number(const Hb_aid &amg, uint32_t &out)
{
    const Hb_amg_to_nodes *a = topology_graph1.locateElement(amg);
    if (a == nullptr) {
        myError = Hb_nct_rc_invalid_amg_id;
        return false;
    }
    out = a->get_sequence_number();
    return true;
}

bool Hb_nct::set_amg_sequence_number(const Hb_aid &amg, uint32_t value)
{
    Hb_amg_to_nodes *a = topology_graph1.locateElement(amg);
    if (a == nullptr) {
        myError = Hb_nct_rc_invalid_amg_id;
        return false;
    }
    a->set_sequence_number(value);
    return true;
}

// An AMG is in the graph only while it has members, so this also tells whether any node is still
// in it.
bool Hb_nct::validate_amg(const Hb_aid &amg)
{
    return topology_graph1.locateElement(amg) != nullptr;
}

// ---- end of an update --------------------------------------------------------------------

void Hb_nct::log_reachable(const node_bitmap &one_hop, const node_bitmap &multi_hop) const
{
    const struct {
        const node_bitmap &set;
        int first;
    } sets[] = {{one_hop, 811}, {multi_hop, 812}};
    for (const auto &s : sets) {
        if (s.set.num_set == 0 || msglvl[s.first] > print_info_level)
            continue;
        char *lines[20] = {};
        nodes_to_string(s.set, lines);
        // The list ends at the first null entry. The first line carries the set's own message,
        // further lines the continuation message 813.
        for (int i = 0; lines[i] != nullptr; ++i) {
            print_imsg(i == 0 ? s.first : 813, progname, static_cast<long>(CurAdap), lines[i]);
            ccst_free(lines[i]);
        }
    }
}

bool Hb_nct::end_update()
{
    if (++sequence_number == 0) // 0 means "no route" to a reader
        sequence_number = 1;
    const int me = static_cast<int>(lookup_my_node_number());
    node_bitmap one_hop, multi_hop;
    clear_bitmap(one_hop);
    clear_bitmap(multi_hop);
    // With the number just stepped, each call misses the cache and writes a new entry into
    // node_routes, which publish then copies. This node itself gets the loopback route of length 1
    // and counts as one hop; a path too long for a source route has length 0 and counts as
    // multi-hop.
    for (unsigned col = 0; col < number_of_nodes; ++col) {
        const int n = column_to_node_number[col];
        Hb_Source_Route r;
        uint16_t length;
        if (route(me, n, r, length))
            add_node_to_bitmap(n, length == 1 ? one_hop : multi_hop);
    }
    log_reachable(one_hop, multi_hop);
    // A publication that timed out does not fail the update; the flag leaves it to
    // publish_pending.
    publication_pending = !publish();
    myError = Hb_nct_rc_NO_ERROR;
    return true;
}

// Tries an outstanding publication again with the routes as they stand now. True means that
// nothing is left to publish, including when nothing was pending.
bool Hb_nct::publish_pending()
{
    if (publication_pending)
        publication_pending = !publish();
    return !publication_pending;
}
