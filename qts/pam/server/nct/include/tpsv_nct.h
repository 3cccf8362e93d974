// The node connectivity table: for every configured node and network offset, the
// adapter membership group (AMG) that the node's adapter is in. Two nodes with adapters
// in one AMG reach each other directly; others through intermediate nodes. From the
// table the daemon computes which nodes it reaches and by which source route, and
// publishes the routes in System V shared memory for local clients (the topology client
// library). The table, its route cache and its searches belong to the main thread;
// clients only read the segments, and alter nothing there.
//
// Shared objects (keys: ftok of SERVER_SOCK_FNAME and 103, 104, 105; host byte order):
//   configuration segment, 12 bytes, mode 0644: memory_configuration_data
//   route segment, 106548 bytes, mode 0644: 2049 route_sequence records by node number
//   semaphore set, 2 semaphores, mode 0644: 0 the lock (1 free; a reader of root's adds 1
//     while semaphore 1 is 0), 1 the writers (0; the daemon raises it while it rewrites)
// Publication: the configuration segment's sequence_number goes to 0 (release), the
// records are written with the new sequence number, then sequence_number takes it
// (release). A reader: h1 = sequence_number (acquire; 0: no routes), copy the node's
// record, a fence, h2 = sequence_number again; the copy is valid when h1 == h2 and the
// record's own sequence_number is h1 (else try again, a few times).
#ifndef TPSV_NCT_H
#define TPSV_NCT_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <vector>

#include <hb_client_records.h>
#include <tpsv_hash.h>
#include <tpsv_ids.h>
#include <tpsv_types.h>

typedef int Hb_Adapter_Offset;
typedef uint16_t Hb_Node_Number;

// A row number of a node that is not configured.
constexpr Hb_Node_Number HB_NODE_NOT_CONFIGURED = 65535;

// An AMG id. Default: the address word UNKNOWN_IP_ADDR (nothing known); DISABLED_IP_ADDR
// marks an adapter in no group with others; any other address word names a real AMG.
struct Hb_aid {
    GSid_t amg_id;

    Hb_aid() : amg_id{UNKNOWN_IP_ADDR, 0} {}
    Hb_aid(const GSid_t &id) : amg_id(id) {}
    Hb_aid(uint32_t address, uint32_t instance) : amg_id{address, instance} {}

    bool is_real() const { return amg_id.address != UNKNOWN_IP_ADDR && amg_id.address != DISABLED_IP_ADDR; }
    bool operator==(const Hb_aid &o) const { return SAME(amg_id, o.amg_id); }
    bool operator!=(const Hb_aid &o) const { return !SAME(amg_id, o.amg_id); }
};

enum Hb_node_list_rc { Hb_node_list_NO_ERROR = 0, Hb_node_list_invalid_node = 1, Hb_node_list_no_more_nodes = 2 };

// A set of node numbers below a size fixed at construction, in 32-bit words: node n is
// bit 0x80000000 >> (n mod 32) of word n / 32. set_node, reset_node and node_status on a
// node at or above the size are an internal error (the daemon stops).
class Hb_node_list {
public:
    explicit Hb_node_list(unsigned int size = TPSV_MAX_NODES);
    Hb_node_list(const Hb_node_list &other);
    // Copies the bits of a list of the same size (another size is an internal error).
    Hb_node_list &operator=(const Hb_node_list &other);
    virtual ~Hb_node_list();
    virtual Hb_node_list_rc Error() const { return myError; }

    void set_node(unsigned int n);
    void reset_node(unsigned int n);
    // Every bit of every word, those past the size too (the walk never returns them).
    void set_all_nodes();
    void reset_all_nodes();
    // The smallest member, then the next above the cursor; false with
    // Hb_node_list_no_more_nodes when none is left below the size.
    bool get_first_node(unsigned int &n);
    bool get_next_node(unsigned int &n);
    void node_status(unsigned int n, bool &set) const;
    bool is_set(unsigned int n) const { return n < number_of_nodes && (bitmap[n / 32] & (0x80000000u >> (n % 32))) != 0; }
    // Whether a node is in both this list and other (words of the same layout, at least
    // bitmap_size of them).
    bool exists_common_nodes(const uint32_t *other) const;
    bool exists_common_nodes(const Hb_node_list &other) const;
    bool is_empty() const;

    const uint32_t *words() const { return bitmap.get(); }
    unsigned int size() const { return number_of_nodes; }
    unsigned int word_count() const { return bitmap_size; }
    // The words that may hold members: [first_word, end_word). Walks of small sets of
    // close nodes (most AMGs) read only these.
    unsigned int first_word() const { return lo_word; }
    unsigned int end_word() const { return hi_word; }

private:
    bool search_from(unsigned int start, unsigned int &n);

    Hb_node_list_rc myError;
    std::unique_ptr<uint32_t[]> bitmap;
    unsigned int current_node;
    unsigned int number_of_nodes;
    unsigned int bitmap_size;
    unsigned int lo_word; // no member below word lo_word, none at or past hi_word
    unsigned int hi_word;
};

enum Hb_amg_to_nodes_rc { Hb_amg_to_nodes_NO_ERROR = 0, Hb_amg_to_nodes_invalid_node_id = 1 };

// One AMG: its id, its network offset, its nodes, and the highest group connectivity
// serial number applied to it.
class Hb_amg_to_nodes {
public:
    Hb_amg_to_nodes();
    explicit Hb_amg_to_nodes(const Hb_aid &amg);
    Hb_amg_to_nodes(const Hb_aid &amg, const Hb_node_list &nodes);
    Hb_amg_to_nodes(const Hb_aid &amg, Hb_Adapter_Offset offset, const Hb_node_list &nodes);
    Hb_amg_to_nodes(const Hb_aid &amg, Hb_Adapter_Offset offset);
    Hb_amg_to_nodes(const Hb_amg_to_nodes &) = default;
    virtual ~Hb_amg_to_nodes() = default;
    virtual Hb_amg_to_nodes_rc Error() const { return myError; }

    void set_amg(const Hb_aid &amg) { amg_id = amg; }
    void set_node(const Hb_node_list &nodes) { node_list = nodes; }
    void set_node(unsigned int n);
    void reset_node(unsigned int n);
    void set_adapter_offset(Hb_Adapter_Offset offset) { adapter_offset = offset; }
    void set_sequence_number(uint32_t n) { sequence_number = n; }
    const Hb_aid &get_amg() const { return amg_id; }
    void get_node(Hb_node_list &out) const { out = node_list; }
    const Hb_node_list &nodes() const { return node_list; }
    // False with Hb_amg_to_nodes_invalid_node_id for a node outside the list's size.
    bool get_node_status(unsigned int n, bool &set);
    Hb_Adapter_Offset get_adapter_offset() const { return adapter_offset; }
    uint32_t get_sequence_number() const { return sequence_number; }

    // The search's mark: the number of the last search that took this AMG's nodes.
    uint32_t visit_mark = 0;

private:
    Hb_amg_to_nodes_rc myError;
    Hb_aid amg_id;
    Hb_node_list node_list;
    Hb_Adapter_Offset adapter_offset;
    uint32_t sequence_number;
};

// The known AMGs, filed under both words of their id; owns them.
class AMG_nodes {
public:
    AMG_nodes();
    ~AMG_nodes();
    AMG_nodes(const AMG_nodes &) = delete;
    AMG_nodes &operator=(const AMG_nodes &) = delete;

    // Files the object (taking it over) under its id; an id filed already is an internal
    // error.
    void addElement(Hb_amg_to_nodes *object);
    Hb_amg_to_nodes *locateElement(const Hb_aid &amg) const;
    // Unfiles and destroys; false when unknown.
    bool removeElement(const Hb_aid &amg);
    int entries() const;
    // Calls fn with every AMG (fn must not add or remove).
    template <class F> void for_each(F fn) const
    {
        H_cursor_str c;
        for (void *p = Hash_first(table, &c); p != nullptr; p = Hash_next(table, &c))
            fn(static_cast<Hb_amg_to_nodes *>(p));
    }
    static uint32_t hash_key(const Hb_aid &amg) { return amg.amg_id.address; }

private:
    H_table_str *table;
};

// How long end_update waits for the route semaphores before it skips a publication.
constexpr int HB_PUBLISH_WAIT_MS = 1000;

enum Hb_nct_rc {
    Hb_nct_rc_NO_ERROR = 0,
    Hb_nct_rc_invalid_amg_id = 1,
    Hb_nct_rc_invalid_node_id = 2,
    Hb_nct_rc_invalid_adapter_number = 3,
    Hb_nct_rc_node_unreachable = 4,
    Hb_nct_rc_no_unreachable_nodes = 5,
    Hb_nct_rc_timed_out = 6,
    Hb_nct_rc_no_memory = 7,
    Hb_nct_rc_invalid_amg_list = 8
};

// The table. Node arguments are node numbers 0 to 2048 (others are simply not
// configured); offsets are network offsets below the number given at construction.
// Every operation belongs to the main thread.
class Hb_nct {
public:
    // Builds the table for the configured nodes (all cells unknown) and offsets, and
    // creates the shared segments and the semaphore set under the keys of
    // SERVER_SOCK_FNAME (which must exist). An object already under a key is replaced
    // only when this daemon's user (root) made it and its size is the one expected;
    // otherwise, or when a key, a segment or the set cannot be made, the error-log
    // entry and the catalog error are written and the process exits with status 8.
    Hb_nct(const node_bitmap &configured, int offsets);
    // Detaches and removes both segments and the semaphore set.
    virtual ~Hb_nct();
    virtual Hb_nct_rc Error() const { return myError; }

    // The first offset of a non-IP network (the IP search uses the offsets below it).
    void set_max_ip_adapters(Hb_Adapter_Offset n);
    // 16 flags, kept by pointer (the caller's array must live as long as the table): IP
    // source routing may be used on the offset. Without flags every offset allows it.
    void set_src_routing_enabled(const int *flags);

    // Opens a batch of changes (myError = 0). Changes take effect at once; the routes
    // follow at end_update.
    bool start_update();
    // Records that the node's adapter on offset is in amg, moving the node between AMG
    // records (an AMG left without nodes is deleted). False with
    // Hb_nct_rc_invalid_node_id for a node that is not configured; an offset at or above
    // the number of offsets, or a known AMG of another offset, is an internal error.
    bool modify_node(int node, const Hb_aid &amg, Hb_Adapter_Offset offset);
    // Recomputes every route from this node (my_node_number), logs the reachable sets
    // and publishes the routes. When the semaphores stay held past HB_PUBLISH_WAIT_MS
    // the publication is skipped and logged, and publish_pending retries it. True.
    bool end_update();
    // Publishes the routes of the last end_update when that publication was skipped
    // (the dispatch loop calls it every cycle); true when nothing is left pending.
    bool publish_pending();

    // The source route from source (this node) to destination. True with the hops; true
    // with length 0 for a reachable node whose path holds more than 11 hops; false with
    // Hb_nct_rc_node_unreachable when there is no path, or Hb_nct_rc_invalid_node_id
    // for a node number above 2048.
    bool route(int source, int destination, Hb_Source_Route &out, uint16_t &length);
    // Whether there is a path; an unreachable configured node is taken out of all its
    // AMGs (its cells become unknown). False for nodes that are not configured.
    bool is_reacheable(int from, int to);
    // Fills list with every node 0-2048 not reachable from `from` (all of them when it
    // is not configured). True.
    bool unreachable_nodes(int from, Hb_node_list &list);
    // The AMG's nodes; false with Hb_nct_rc_invalid_amg_id when unknown.
    bool amg_to_nodes(const Hb_aid &amg, Hb_node_list &list);
    // The cell; false with Hb_nct_rc_invalid_node_id or Hb_nct_rc_invalid_adapter_number
    // (amg then reads UNKNOWN_IP_ADDR).
    bool node_adapter_number_to_amg(int node, Hb_Adapter_Offset offset, Hb_aid &amg);
    bool get_sequence_number(uint32_t &out);
    bool get_amg_sequence_number(const Hb_aid &amg, uint32_t &out);
    bool set_amg_sequence_number(const Hb_aid &amg, uint32_t value);
    bool validate_amg(const Hb_aid &amg);
    // Forgets the AMG: the cells of its nodes become unknown. False when unknown.
    bool delete_amg(const Hb_aid &amg);
    // Rebuilds the table for a new configuration (all cells unknown, every AMG gone);
    // the segments and the route cache stay.
    void nct_cleanup(const node_bitmap &configured, int offsets);
    // One non-blocking test of both semaphores for zero; its result (semop's) only keeps
    // the set in use.
    int keep_warm();

    // For the status report and tests: the cached route of a node, the counts.
    const route_sequence &cached_route(int node) const { return node_routes[node]; }
    unsigned int configured_nodes() const { return number_of_nodes; }
    unsigned int adapters() const { return number_of_adapters; }
    int amg_count() const { return topology_graph1.entries(); }
    // Publications skipped because the semaphores stayed held.
    unsigned int skipped_publications() const { return publish_skipped; }

private:
    struct Tree; // one breadth-first search's result

    void Hb_nct_init(const node_bitmap &configured, int offsets);
    unsigned column_of(int node) const;
    const Hb_aid &cell(unsigned column, Hb_Adapter_Offset offset) const
    {
        return node_connectivity_table[column * number_of_adapters + offset];
    }
    // Every cell is written here: the AMG record of a real id rides along.
    void set_cell(unsigned column, Hb_Adapter_Offset offset, const Hb_aid &amg, Hb_amg_to_nodes *record)
    {
        node_connectivity_table[column * number_of_adapters + offset] = amg;
        cell_amg[column * number_of_adapters + offset] = record;
    }
    void leave_amg(int node, const Hb_aid &amg);
    const Tree &search(int source, Hb_Adapter_Offset limit);
    bool find_path(int source, int destination, route_sequence &out, unsigned &hops);
    bool qualifies(const Tree &t, int destination) const;
    void fill_route(const Tree &t, int destination, route_sequence &out, unsigned &hops) const;
    void create_shared_objects();
    bool publish();
    void log_reachable(const node_bitmap &one_hop, const node_bitmap &multi_hop) const;

    Hb_nct_rc myError;
    std::vector<Hb_aid> node_connectivity_table;
    std::vector<Hb_amg_to_nodes *> cell_amg; // the record of each real cell, for the searches
    uint32_t sequence_number;
    unsigned int number_of_nodes;
    unsigned int number_of_adapters;
    unsigned int max_node_num;
    std::vector<Hb_Node_Number> node_number_to_column;
    std::vector<Hb_Node_Number> column_to_node_number;
    AMG_nodes topology_graph1;
    Hb_Adapter_Offset max_ip_adapters;
    memory_configuration_data *data_for_client;
    std::vector<route_sequence> node_routes;
    route_sequence *shared_route_info;
    int shm_id[2];
    int shm_sem_id;
    const int *src_routing_enabled;

    // The search storage: two trees (IP offsets, all offsets), valid until the table
    // changes.
    std::unique_ptr<Tree> trees[2];
    uint32_t search_mark;
    unsigned int publish_skipped;
    bool publication_pending = false;
};

// The table of the daemon (null until start-up makes it).
extern Hb_nct *nct;

// Makes the daemon's table for the configuration just read (refresh_nodes_map, the
// networks defined); exits 8 when its shared objects cannot be made.
void create_nct();
// What start-up, the exit path and the commit ask of the daemon's table (nothing while
// there is none): delete it (its segments go with it), set the first non-IP offset and
// the networks' source-routing flags (16, kept by pointer), forget a group.
void delete_nct();
void nct_set_max_ip_adapters(int count);
void nct_set_src_routing_enabled(const int *flags);
void nct_delete_amg(const GSid_t &gid);
// Lets the table touch its semaphores, so that their pages stay in memory (nothing while
// there is none).
void nct_keep_warm();
// A skipped publication of routes, tried again (nothing while there is no table).
void nct_publish_pending();

// Told of each shared-memory segment the daemon creates once registered (the memory
// pinning, which may lock it); null: none. Registered at start-up, before the table.
typedef int (*tpsv_shm_segment_hook)(char *address, int size);
void tpsv_set_pin_shm_segment(tpsv_shm_segment_hook hook);

#endif
