// The configuration records and their operations. Records are appended per offset and
// found by node number through the offset's index, so every pass over an offset visits
// its adapters in the order of the machines list, with those a refresh adds after them.
#include <tpsv_assert.h>
#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>
#include <tpsv_state.h>

#include <string.h>

// Keeps the adapter records of the current and the new configuration, the node records saved
// beside them, and the mapping between old and new network offsets. An adapter table owns its
// records: they sit in an array per offset, a hash index by node number points at them, and
// deleting the table frees them. The node indexes in am_group point at myself and into the
// all_nodes array, so they have to be rebuilt after those records move. A refresh first matches
// networks by name in fill_old_offsets; the offset predicates and fill_new_config_old_offsets read
// the result.
adapter_info_array_t *current_configuration = nullptr;
adapter_info_array_t *new_configuration = nullptr;
adapter_info_array_t *new_config_old_offset = nullptr;

node_array *new_all_nodes[TPSV_MAX_OFFSETS] = {};
node_t new_myself[TPSV_MAX_OFFSETS] = {};

char new_nettype[TPSV_MAX_OFFSETS][16] = {};
char new_netparameters[TPSV_MAX_OFFSETS][64] = {};
char new_nim_pathname[TPSV_MAX_OFFSETS][128] = {};
int new_net_src_routing_enabled[TPSV_MAX_OFFSETS] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
GSid_array new_service_list[TPSV_MAX_OFFSETS];
node_bitmap refresh_nodes_map;

// old_offsets is indexed by new offset and new_offsets by old offset; -1 means no counterpart. The
// -1 has to be written out for each element, because 0 is a valid offset.
int old_offsets[TPSV_MAX_OFFSETS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int new_offsets[TPSV_MAX_OFFSETS] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
int is_original_network_deleted[TPSV_MAX_OFFSETS] = {};

namespace {

bool valid_offset(int offset)
{
    return offset >= 0 && offset < TPSV_MAX_OFFSETS;
}

// Copies text into a field of size bytes, cut to fit and always terminated.
template <size_t N> void set_field(char (&field)[N], const char *text)
{
    if (text == nullptr) {
        field[0] = '\0';
        return;
    }
    const size_t n = strnlen(text, N - 1);
    memcpy(field, text, n);
    field[n] = '\0';
}

} // namespace

// ---- adapter records ----------------------------------------------------------------

adapter_config_t *alloc_new_adapter_config_t()
{
    void *p = nullptr;
    cpp_malloc(&p, sizeof(adapter_config_t), "alloc_new_adapter_config_t");
    auto *rec = static_cast<adapter_config_t *>(p);
    // The zeroing leaves empty strings and cleared marks; REFR_NOT_FOUND then makes
    // no_adapter_info_entry treat the record as absent until it is filled.
    memset(rec, 0, sizeof *rec);
    rec->flag = REFR_NOT_FOUND;
    rec->adapter_in_grp = ADDR_NOT_IN_GROUP;
    return rec;
}

void reset_adapter_config_t(adapter_config_t *rec)
{
    rec->flag = REFR_SAME;
    rec->adapter_in_grp = ADDR_NOT_IN_GROUP;
    rec->change_flag = 0;
    rec->slid_src_flag = rec->slid_to_new_network = 0;
    rec->from_in_group = rec->to_in_group = rec->slid_to_new_adapter = 0;
}

void adapter_config_t_copy(const adapter_config_t *src, adapter_config_t *dst)
{
    *dst = *src;
}

bool no_adapter_info_entry(const adapter_config_t *rec)
{
    return rec == nullptr || rec->flag == REFR_NOT_FOUND;
}

bool is_adapter_in_group(const adapter_config_t *rec)
{
    return rec->adapter_in_grp == DEFINED_IN_GROUP || rec->adapter_in_grp == CONFIG_IN_GROUP;
}

bool adapter_config_t_is_adapter_deleted(const adapter_config_t *rec)
{
    return rec->flag == REFR_DELETED || (rec->flag == REFR_SLID && rec->slid_src_flag == 0) ||
           rec->flag == REFR_REPLACED;
}

// ---- adapter information tables -------------------------------------------------------

adapter_info_array_t *alloc_new_adapter_info_array_t()
{
    void *p = nullptr;
    cpp_malloc(&p, sizeof(adapter_info_array_t), "alloc_new_adapter_info_array_t");
    auto *t = static_cast<adapter_info_array_t *>(p);
    // A zeroed table is not yet an empty one, as last_used 0 would mean one record.
    // adapter_info_array_t_init has to run before use, and it relies on is_initialized being 0
    // here so that it does not try to free records.
    memset(t, 0, sizeof *t);
    t->is_initialized = 0;
    return t;
}

void adapter_info_array_t_init(adapter_info_array_t *t)
{
    if (t->is_initialized)
        adapter_info_array_t_delete(t);
    t->is_initialized = 1;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        t->last_used[o] = -1;
        t->hash[o] = nullptr;
        memset(t->ptr_array[o], 0, sizeof t->ptr_array[o]);
    }
}

// Frees the records and indexes but not the table itself, which can be initialized again; pointers
// to its records must not be kept across this call. The guard keeps a table that was only
// allocated from being walked with last_used still 0.
void adapter_info_array_t_delete(adapter_info_array_t *t)
{
    if (t->is_initialized != 1)
        return;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        for (int i = 0; i <= t->last_used[o]; ++i) {
            ccst_free(t->ptr_array[o][i]);
            t->ptr_array[o][i] = nullptr;
        }
        t->last_used[o] = -1;
        Hash_free(t->hash[o]);
        t->hash[o] = nullptr;
    }
    t->is_initialized = 0;
}

// The table takes ownership of rec. The caller has to ensure there is room, since a full offset
// ends in an assertion, and nothing here checks whether the node is already filed.
void adapter_info_array_t_insert(adapter_info_array_t *t, adapter_config_t *rec, int offset, int node)
{
    TPSV_ASSERT(valid_offset(offset));
    TPSV_ASSERT(t->last_used[offset] + 1 < TPSV_MAX_ADAPTERS_PER_OFFSET);
    rec->node_number = static_cast<int16_t>(node);
    t->ptr_array[offset][++t->last_used[offset]] = rec;
    // The index is made with the first record; an offset without one keeps a null index, which the
    // lookup by node takes as no match.
    if (t->hash[offset] == nullptr)
        t->hash[offset] = Hash_init("adapter_info_array_t_insert", prime(1127));
    Hash_insert(static_cast<uint32_t>(node), t->hash[offset], rec);
}

adapter_config_t *fill_and_insert_adapter_config_t(adapter_info_array_t *t, int offset, int node, uint32_t addr,
                                                   const char *type, const char *name, const char *devName)
{
    adapter_config_t *rec = alloc_new_adapter_config_t();
    adapter_info_array_t_insert(t, rec, offset, node);
    rec->node_number = static_cast<int16_t>(node);
    rec->addr = addr;
    rec->flag = REFR_SAME;
    set_field(rec->type, type);
    set_field(rec->name, name);
    if (devName != nullptr)
        set_field(rec->devName, devName);
    return rec;
}

adapter_config_t *fill_and_insert_adapter_config_t_from_copy(adapter_info_array_t *t, int offset,
                                                             const adapter_config_t *src)
{
    // An existing record for the node is overwritten in place, which keeps its slot, its index
    // entry and pointers to it valid; copying the same source twice therefore adds nothing.
    adapter_config_t *rec = get_adapter_config_t_by_node(t, offset, src->node_number);
    if (rec == nullptr) {
        rec = alloc_new_adapter_config_t();
        adapter_info_array_t_insert(t, rec, offset, src->node_number);
    }
    adapter_config_t_copy(src, rec);
    return rec;
}

void adapter_info_array_t_copy_offset(const adapter_info_array_t *src, int src_offset, adapter_info_array_t *dst,
                                      int dst_offset)
{
    int cursor = 0;
    for (adapter_config_t *r = get_first_adapter_config_t(src, src_offset, cursor); r != nullptr;
         r = get_next_adapter_config_t(src, src_offset, cursor))
        fill_and_insert_adapter_config_t_from_copy(dst, dst_offset, r);
}

adapter_config_t *get_adapter_config_t_by_node(const adapter_info_array_t *t, int offset, int node)
{
    if (!valid_offset(offset) || t->hash[offset] == nullptr)
        return nullptr;
    return static_cast<adapter_config_t *>(Hash_search(static_cast<uint32_t>(node), t->hash[offset]));
}

// The cursor is the slot to return next. With two records it goes 0, 1, 2, and the call that finds
// 2 above last_used 1 returns null without moving it.
adapter_config_t *get_first_adapter_config_t(const adapter_info_array_t *t, int offset, int &cursor)
{
    cursor = 0;
    return get_next_adapter_config_t(t, offset, cursor);
}

adapter_config_t *get_next_adapter_config_t(const adapter_info_array_t *t, int offset, int &cursor)
{
    if (!valid_offset(offset) || cursor < 0 || cursor > t->last_used[offset])
        return nullptr;
    return t->ptr_array[offset][cursor++];
}

void total_in_adapter_config_t(const adapter_info_array_t *t, int &total)
{
    total = 0;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        total += t->last_used[o] + 1;
}

int entries_in_one_offset(const adapter_info_array_t *t, int offset)
{
    return valid_offset(offset) ? t->last_used[offset] + 1 : 0;
}

int max_entries_in_adapter_config_t(const adapter_info_array_t *t)
{
    int most = 0;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (t->last_used[o] + 1 > most)
            most = t->last_used[o] + 1;
    return most;
}

adapter_config_t *address_to_adapter_config_t(int offset, uint32_t address)
{
    // Goes from address to node number through the live node index, then from node number to the
    // record. Both steps use offset, so the index and current_configuration have to share one
    // offset numbering.
    const node_t *n = lookup_node_t_by_address(offset, address);
    if (n == nullptr)
        return nullptr;
    return get_adapter_config_t_by_node(current_configuration, offset, n->number);
}

bool refr_is_local_adapter_in_group(int offset)
{
    const adapter_config_t *rec = get_adapter_config_t_by_node(current_configuration, offset, my_node_number);
    return rec != nullptr && rec->flag != REFR_NOT_FOUND && is_adapter_in_group(rec);
}

bool is_there_local_enabled_adapter_after_refresh(int offset)
{
    const adapter_config_t *rec = get_adapter_config_t_by_node(current_configuration, offset, my_node_number);
    if (rec == nullptr)
        return false;
    // An unchanged adapter has to be in the group, an added one counts whatever its group state,
    // and a slid one counts only when both from_in_group and to_in_group are set.
    switch (rec->flag) {
    case REFR_SAME:
        return is_adapter_in_group(rec);
    case REFR_DELETED:
    case REFR_REPLACED:
        return false;
    case REFR_ADDED:
        return true;
    case REFR_SLID:
        return rec->from_in_group && rec->to_in_group;
    case REFR_NOT_FOUND:
        // A local line the refresh left unclassified ("---", its interface unknown, kept
        // over two refreshes): the list is the administrator's, so no stop, and no
        // adapter of this node is enabled there.
        return false;
    case REFR_MAYBE_SLID:
        break;
    }
    TPSV_ASSERT(!"local adapter record without a verdict");
    return false;
}

// ---- node records -----------------------------------------------------------------------

void fill_new_node_t(node_t *node, int number, uint32_t addr, const char *type, const char *name, const char *devName)
{
    node->number = number;
    // Both addresses start equal. Once address differs from defined, node_t_hash_queues_insert
    // files the node under both.
    node->defined = node->address = addr;
    set_field(node->type, type);
    set_field(node->name, name);
    if (devName != nullptr)
        set_field(node->devName, devName);
}

void copy_node_array_t(const node_array *src, node_array *dst, int capacity)
{
    // capacity may exceed the node count and then leaves zeroed room at the end. The old array is
    // freed before the copying, so src and dst must be different, and node indexes that pointed
    // into it have to be rebuilt.
    TPSV_ASSERT(capacity >= src->last_node + 1);
    ccst_free(dst->node);
    dst->node = nullptr;
    if (capacity > 0) {
        void *p = nullptr;
        cpp_malloc(&p, static_cast<int>(sizeof(node_t)) * capacity, "copy_node_array_t");
        dst->node = static_cast<node_t *>(p);
        memset(dst->node, 0, sizeof(node_t) * static_cast<size_t>(capacity));
    }
    for (int i = 0; i <= src->last_node; ++i)
        dst->node[i] = src->node[i];
    dst->last_node = src->last_node;
}

node_t *node_array_search(node_array *arr, uint32_t address)
{
    for (int i = 0; i <= arr->last_node; ++i)
        if (arr->node[i].defined == address)
            return &arr->node[i];
    return nullptr;
}

node_t *node_array_search_by_node(node_array *arr, int node)
{
    for (int i = 0; i <= arr->last_node; ++i)
        if (arr->node[i].number == node)
            return &arr->node[i];
    return nullptr;
}

// Closes the gap to keep the order: with last_node 3 and a match in slot 1, slots 2 and 3 move to
// 1 and 2 and last_node becomes 2. Pointers into the array then name other nodes, so an index over
// it has to be rebuilt.
void node_array_search_and_remove(node_array *arr, uint32_t address)
{
    for (int i = 0; i <= arr->last_node; ++i) {
        if (arr->node[i].defined != address)
            continue;
        for (int j = i; j < arr->last_node; ++j)
            arr->node[j] = arr->node[j + 1];
        --arr->last_node;
        return;
    }
}

void init_node_t_hash_queues(int offset)
{
    server_state &s = am_group[offset];
    if (s.adapterByAddr == nullptr)
        s.adapterByAddr = Hash_init(netname[offset], prime(2253));
    if (s.adapterByNode == nullptr)
        s.adapterByNode = Hash_init(netname[offset], prime(2253));
}

void delete_node_t_hash_queues(int offset)
{
    server_state &s = am_group[offset];
    Hash_free(s.adapterByAddr);
    Hash_free(s.adapterByNode);
    s.adapterByAddr = s.adapterByNode = nullptr;
}

void node_t_hash_queues_insert(node_t *node, int offset)
{
    server_state &s = am_group[offset];
    Hash_insert(node->address, s.adapterByAddr, node);
    if (node->defined != node->address)
        Hash_insert(node->defined, s.adapterByAddr, node);
    Hash_insert(static_cast<uint32_t>(node->number), s.adapterByNode, node);
}

// Needed after all_nodes was reallocated or shifted, because the indexes hold pointers to its
// elements. myself is stored outside that array and is added separately.
void node_t_hash_queues_rebuild(int offset)
{
    delete_node_t_hash_queues(offset);
    init_node_t_hash_queues(offset);
    server_state &s = am_group[offset];
    for (int i = 0; i <= s.all_nodes.last_node; ++i)
        node_t_hash_queues_insert(&s.all_nodes.node[i], offset);
    node_t_hash_queues_insert(&s.myself, offset);
}

node_t *lookup_node_t_by_node(int offset, int node)
{
    if (!valid_offset(offset) || am_group[offset].adapterByNode == nullptr)
        return nullptr;
    return static_cast<node_t *>(Hash_search(static_cast<uint32_t>(node), am_group[offset].adapterByNode));
}

node_t *lookup_node_t_by_address(int offset, uint32_t address)
{
    if (!valid_offset(offset) || am_group[offset].adapterByAddr == nullptr)
        return nullptr;
    return static_cast<node_t *>(Hash_search(address, am_group[offset].adapterByAddr));
}

node_t *get_saved_node_t(int offset, int node)
{
    // The local node is saved in new_myself, the others in new_all_nodes. The node must have been
    // saved: a missing one is an assertion, not a null return.
    TPSV_ASSERT(valid_offset(offset));
    if (node == my_node_number)
        return &new_myself[offset];
    TPSV_ASSERT(new_all_nodes[offset] != nullptr);
    node_t *saved = node_array_search_by_node(new_all_nodes[offset], node);
    TPSV_ASSERT(saved != nullptr);
    return saved;
}

// ---- offsets across a refresh ------------------------------------------------------------

void fill_old_offsets()
{
    // Matches networks by their full name. If a name was at offset 2 and is now at 0,
    // old_offsets[0] becomes 2 and new_offsets[2] becomes 0. Only matches are written, so both
    // arrays have to hold -1 beforehand.
    for (int n = 0; n < TPSV_MAX_OFFSETS; ++n) {
        if (new_netname[n][0] == '\0')
            continue;
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            if (netname[o][0] != '\0' && strcmp(netname[o], new_netname[n]) == 0) {
                old_offsets[n] = o;
                new_offsets[o] = n;
                break;
            }
        }
    }
}

// Depends on fill_old_offsets having run: while new_offsets still holds -1, a network in use looks
// deleted.
bool is_old_network_deleted(int old_offset)
{
    return is_original_network_deleted[old_offset] ||
           (am_group[old_offset].in_use && new_offsets[old_offset] == -1);
}

bool was_old_network_defined(int old_offset)
{
    return netname[old_offset][0] != '\0';
}

bool is_new_network_added(int new_offset)
{
    return new_netname[new_offset][0] != '\0' && old_offsets[new_offset] == -1;
}

int old_offset_of_new_network(int new_offset)
{
    return old_offsets[new_offset];
}

int new_offset_of_old_network(int old_offset)
{
    return new_offsets[old_offset];
}

// A network with no new offset also gives true, as -1 differs from its old offset;
// is_old_network_deleted tells the two cases apart.
bool has_old_network_slid(int old_offset)
{
    return new_offsets[old_offset] != old_offset;
}

// Cuts at the last underscore: net_a_1 gives net_a, and a name without one is copied whole.
// memmove allows out to be name itself; out needs room for the result and its terminator.
char *get_net_basename(const char *name, char *out)
{
    const char *cut = strrchr(name, '_');
    const size_t n = cut != nullptr ? static_cast<size_t>(cut - name) : strlen(name);
    memmove(out, name, n);
    out[n] = '\0';
    return out;
}

bool same_base_net_name(const char *a, const char *b)
{
    // Compared in place: the names may be of any length.
    const auto base_length = [](const char *name) {
        const char *cut = strrchr(name, '_');
        return cut != nullptr ? static_cast<size_t>(cut - name) : strlen(name);
    };
    // Lengths are compared first so that memcmp stays within both names. net_0 and net_1 match,
    // and so do net and net_0.
    const size_t n = base_length(a);
    return n == base_length(b) && memcmp(a, b, n) == 0;
}

void fill_new_config_old_offsets()
{
    // Added networks are skipped because their old offset is -1 and cannot index the target table.
    // fill_old_offsets has to run first, and new_config_old_offset has to be initialized.
    for (int n = 0; n < TPSV_MAX_OFFSETS; ++n)
        if (new_netname[n][0] != '\0' && !is_new_network_added(n))
            adapter_info_array_t_copy_offset(new_configuration, n, new_config_old_offset, old_offsets[n]);
}
