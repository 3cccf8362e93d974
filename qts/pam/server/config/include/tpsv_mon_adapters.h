// The monitored adapter table: every configured adapter of every node, in the order the
// configuration added them, with its current address, its interface name, its global
// adapter number (node x 16 + network offset) and the clients' interests in it. Two hash
// indexes answer the position of an address or of an adapter number; positions are
// stable, since entries are only ever appended or the whole table rebuilt. Also the
// per-network and per-node interest heads of network and node subscriptions
// (mon_entire_net, mon_nodes); the network that carries an address is tpsv_lookup.h's. Main thread only; nothing here takes a lock.
#ifndef TPSV_MON_ADAPTERS_H
#define TPSV_MON_ADAPTERS_H

#include <stdint.h>

#include <tpsv_hash.h>
#include <tpsv_types.h>

struct mon_interest_entry;

struct mon_adapter_entry {
    uint32_t address; // current address (in_addr word); 0xFFFFFFFF in a free slot
    char type[8];     // interface name, NUL-terminated; empty in a free slot
    mon_interest_entry *first_interest;
    uint16_t adapter_number; // node x 16 + network offset; 65535 in a free slot
    uint16_t dense_index;    // the entry's own position; 65535 in a free slot
};
typedef mon_adapter_entry mon_adapter_entry_t;

// A position in the table; HB_NO_ADAPTER_INDEX when a lookup finds nothing.
typedef uint16_t Hb_Adapter_Index;
constexpr Hb_Adapter_Index HB_NO_ADAPTER_INDEX = 0xFFFF;
constexpr uint16_t HB_NO_ADAPTER_NUMBER = 0xFFFF;

class mon_adapters_class {
public:
    mon_adapters_class() = default;
    ~mon_adapters_class();
    mon_adapters_class(const mon_adapters_class &) = delete;

    // size free slots and two empty indexes. More than 2049 x 16 slots is an internal
    // error. The caller empties a table that held data first.
    void init_mon_adapters(int size);
    // Frees the slots and the indexes (not the interest lists); no slots remain.
    void empty_mon_adapters();

    // Appends {address, interface_name, no interests, adapter_number}; name is not used.
    // A full table is an internal error, found before anything is written.
    void fill_mon_adapter_entry_t(int adapter_number, unsigned long address, const char *name,
                                  const char *interface_name);
    // Appends a copy of entry (interests included), with adapter_number unless that is
    // 0xFFFF. A full table is an internal error.
    void insert_entry_with_adap_no(const mon_adapter_entry_t &entry, unsigned short adapter_number);

    // Copies the entry at index (at or beyond the entries in use: internal error).
    void retrieve_entry_by_index(mon_adapter_entry_t &out, unsigned short index) const;
    // The same for the entry of adapter_number, which must be in the table.
    void retrieve_entry(mon_adapter_entry_t &out, unsigned short adapter_number) const;

    // The entry at index takes entry's address and interests (and its interface name
    // with copy_name); its adapter number stays.
    void replace_entry(const mon_adapter_entry_t &entry, unsigned short index, int copy_name);
    // The entry at index gets a new address.
    void modify_address(unsigned short index, unsigned long address);
    // Two entries exchange their addresses; names, numbers and interests stay.
    void swap_address(unsigned short a, unsigned short b);

    // The entry at index, unchecked.
    mon_adapter_entry_t &operator[](unsigned short index) { return entries[index]; }
    const mon_adapter_entry_t &operator[](unsigned short index) const { return entries[index]; }

    // Empties this table and appends a copy of each entry of other in order, in a table
    // of exactly that many slots; the copies share other's interest lists.
    mon_adapters_class &operator=(const mon_adapters_class &other);

    // Positions, or HB_NO_ADAPTER_INDEX. When several entries hold one address, the
    // last one that took it is found.
    Hb_Adapter_Index index_by_address(unsigned long address) const;
    Hb_Adapter_Index index_by_adap_no(unsigned short adapter_number) const;
    unsigned int size_of_mon_adapters() const { return last_entry; }
    unsigned int capacity() const { return adapters; }

private:
    void enter(mon_adapter_entry_t &e);
    // Removes an address from hAddresses when it names e, and lets another entry that
    // holds the same address be found under it again.
    void forget_address(uint32_t address, const mon_adapter_entry_t *e);

    mon_adapter_entry_t *entries = nullptr;
    uint16_t adapters = 0;
    uint32_t last_entry = 0;
    H_table_str *hAddresses = nullptr;
    H_table_str *hNumbers = nullptr;
};

// The daemon's table; the configuration code fills it and keeps total_adapters equal to
// its entries in use.
extern mon_adapters_class mon_adapters;
extern int total_adapters;

// Per network offset: only first_interest is used, the network subscriptions' list.
extern mon_adapter_entry mon_entire_net[TPSV_MAX_OFFSETS];

// Per node: whether the configuration has it, and the node subscriptions' list.
struct mon_node_entry {
    Hb_Boolean defined; // the node is configured
    mon_interest_entry *first_interest;
};
extern mon_node_entry mon_nodes[TPSV_MAX_NODES];

// The position in mon_adapters of the entry holding address, or 65535.
uint16_t mon_adapters_index_by_address(uint32_t address);
// The entry of mon_adapters at index: its current address, its interface name (8 bytes)
// and its adapter number. False for an index not in use.
bool mon_adapters_retrieve(uint16_t index, uint32_t *address, char *type, uint16_t *adapter_number);
// The same operations on mon_adapters as free functions, for the protocol code: the
// position of an adapter number (65535 when none), the entry at a position (a reference
// into the table, unchecked), a new address for an entry, two entries' addresses
// exchanged (re-indexed; names, numbers and interests stay).
uint16_t mon_adapters_index_by_adap_no(uint16_t adapter_number);
mon_adapter_entry &mon_adapters_entry(uint16_t index);
void mon_adapters_modify_address(uint16_t index, uint32_t address);
void mon_adapters_swap_address(uint16_t a, uint16_t b);
// The configuration's side (tpsv_mon_config.cpp, a member of its own, so that a program
// that reads the configuration alone can put its stand-ins in its place): the table made
// empty for size adapters (total_adapters follows), an adapter appended, the interface
// name field (8 bytes, writable) of the entry at index or null for an index not in use,
// and node (0-2048) marked as a configured node.
void mon_adapters_init(int size);
void mon_adapters_fill(int adapter_number, uint32_t address, const char *name, const char *interface_name);
char *mon_adapters_type(uint16_t index);
void mon_nodes_mark_configured(int node);

// Drops the network's list head without freeing (the list went to another holder).
void clear_mon_entire_net_entry(short offset);
// to[to_offset] takes the list head of from[from_offset].
void copy_mon_entire_net_entry(mon_adapter_entry *from, short from_offset, mon_adapter_entry *to, short to_offset);

#endif
