// Node sets: bit maps that grow to the word a new node needs and go with their last
// node; the registrations' sets, which keep a single node in place until a second one
// comes; the classes' two maps; and the range lists of commands, compared and cut by
// walking both lists in order.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "resmond_cdb.h"
#include "resmond_globals.h"
#include "resmond_log.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"

// Keeps sets of nodes as bit maps for registrations and classes, and as ascending range lists for
// commands. add_node_to_nlm and remove_node_from_nlm do the work for both kinds of map and take
// the address of the owner's pointer, because growing may move the map and removing the last node
// frees it; a null map is thus an empty set. Registrations and commands can also hold a single
// node, and a flag tells whether the number or the pointer is valid, so the two must change
// together. The list functions copy ranges into vectors, work there and allocate new lists from
// the result.
RSM_SOURCE("diz/mcdaemon/cdb/resmond_nodes");

namespace {

struct range {
    uint32_t first, last;
};

// Gives both forms of a command's target the same shape: a single node 7 becomes the range 7 to 7,
// and a null list becomes no ranges.
std::vector<range> ranges_of(const rsm_ctb *c)
{
    std::vector<range> v;
    if (c->trk_flags & TRK_ONE_NODE) {
        v.push_back({c->trk_target_node.node, c->trk_target_node.node});
    } else if (const rsm_node_ranges *l = c->trk_target_node.list) {
        for (uint32_t i = 0; i < l->count; ++i)
            v.push_back({l->range[i].first, l->range[i].last});
    }
    return v;
}

std::vector<range> ranges_of(const rsm_node_ranges *l)
{
    std::vector<range> v;
    for (uint32_t i = 0; l != nullptr && i < l->count; ++i)
        v.push_back({l->range[i].first, l->range[i].last});
    return v;
}

// An empty result is a null pointer here, not a list of count 0; callers that need a list must
// allocate one themselves. The new list belongs to the caller.
rsm_node_ranges *list_of(const std::vector<range> &v)
{
    if (v.empty())
        return nullptr;
    rsm_node_ranges *l = alloc_node_ranges(static_cast<uint32_t>(v.size()));
    for (size_t i = 0; i < v.size(); ++i)
        l->range[i] = {static_cast<uint16_t>(v[i].first), static_cast<uint16_t>(v[i].last)};
    return l;
}

void append_range(std::vector<range> &v, uint32_t first, uint32_t last) { v.push_back({first, last}); }

// Domain 0 has the first map, and domains 1 and 2 share the second. The result is a reference to
// the pointer itself, so that adding and removing can replace it.
rsm_node_map *&class_map(rsrc_class_ctrl_t *c, int domain) { return c->node_maps[domain == 0 ? 0 : 1]; }

// For all classes, empty slots are skipped and a database not yet loaded means no calls at all; a
// single class must exist.
template <class Fn> void each_class(uint32_t class_id, Fn fn)
{
    if (class_id == RSM_ALL_CLASSES) {
        for (uint32_t id = 0; rsrc_class_ctrl_ptrs != nullptr && id <= CDB_max_class_id; ++id)
            if (rsrc_class_ctrl_t *c = rsrc_class_ctrl_ptrs[id])
                fn(c);
        return;
    }
    rsrc_class_ctrl_t *c = rsm_class(class_id);
    if (c == nullptr)
        LOG_ASSERT(class_id, CDB_max_class_id, "no class for its node map");
    fn(c);
}

// Selectors are 1 and 2, the indexes 0 and 1. check_reg has to run first, since nothing is tested
// here.
rsm_node_map *&reg_map(rsm_reg_nlms *reg, int selector) { return reg->set[selector - 1].map; }

void check_reg(const rsm_reg_nlms *reg, int selector)
{
    if (reg == nullptr || (selector != 1 && selector != 2))
        LOG_ASSERT(static_cast<uint32_t>(selector), reg == nullptr, "registration node set");
}

} // namespace

// Returns 1 if the node is new to the set and 0 if it was there already.
int add_node_to_nlm(rsm_node_map **map, uint32_t node)
{
    if (node >= RSM_NO_NODE)
        LOG_ASSERT(node, 0, "add_node_to_nlm");
    // Node 70 is bit 6 of word 2, so a map of one word grows to three.
    const uint32_t word = node / 32, bit = 1u << (node % 32);
    rsm_node_map *m = *map;
    if (m == nullptr || m->words <= word) {
        const uint32_t old = m != nullptr ? m->words : 0;
        const size_t old_size = m != nullptr ? sizeof(rsm_node_map) + 4 * size_t{old} : 0;
        // The old size goes along so that the added words can start as zero; stray bits there
        // would count as nodes.
        m = static_cast<rsm_node_map *>(
            resmond_realloc_clear(m, sizeof(rsm_node_map) + 4 * (size_t{word} + 1), old_size));
        m->words = word + 1;
        *map = m;
    }
    if (m->bits[word] & bit)
        return 0;
    m->bits[word] |= bit;
    // Counts the bits set, and moves only when a bit changes. The removal relies on it to see when
    // the map is empty.
    m->nodes += 1;
    return 1;
}

void remove_node_from_nlm(rsm_node_map **map, uint32_t node)
{
    rsm_node_map *m = *map;
    if (m == nullptr || node / 32 >= m->words)
        return;
    const uint32_t bit = 1u << (node % 32);
    if (!(m->bits[node / 32] & bit))
        return;
    m->bits[node / 32] &= ~bit;
    // Removing 5 from a map that holds only 5 brings the count to 0. The owner's pointer is
    // cleared along with the release, so the next addition starts a new map.
    if (--m->nodes == 0) {
        free(m);
        *map = nullptr;
    }
}

// Unlike the functions that add and remove, this one does not take a null map for an empty set; a
// caller has to test the pointer first.
int check_node_in_nlm(const rsm_node_map *map, uint32_t node)
{
    if (map == nullptr)
        LOG_ASSERT(node, 0, "check_node_in_nlm without a map");
    return node / 32 < map->words && (map->bits[node / 32] & (1u << (node % 32))) != 0;
}

// Returns 1 for a new node, 0 for one already held. Adding 3 to an empty set stores the number and
// sets the flag; adding 3 again changes nothing; adding 40 then builds a map of two words holding
// both.
int add_node_to_reg_nlm(rsm_reg_nlms *reg, uint32_t node, int selector)
{
    check_reg(reg, selector);
    const uint16_t one = selector == 1 ? RSM_REG_ONE_NODE_1 : RSM_REG_ONE_NODE_2;
    if (reg->flags & one) {
        const uint16_t held = reg->set[selector - 1].node;
        if (held == node)
            return 0;
        reg->flags &= static_cast<uint16_t>(~one);
        // The held number was read before this line, as the pointer now takes over. It must be
        // null, or add_node_to_nlm would take what is left there for an existing map.
        reg_map(reg, selector) = nullptr;
        add_node_to_nlm(&reg_map(reg, selector), held);
        return add_node_to_nlm(&reg_map(reg, selector), node);
    }
    if (reg_map(reg, selector) == nullptr) {
        // This path stores the number in 16 bits without going through add_node_to_nlm, so it
        // needs the range check itself.
        if (node >= RSM_NO_NODE)
            LOG_ASSERT(node, 0, "add_node_to_reg_nlm");
        reg->set[selector - 1].node = static_cast<uint16_t>(node);
        reg->flags |= one;
        return 1;
    }
    return add_node_to_nlm(&reg_map(reg, selector), node);
}

// A map that shrinks to one node remains a map. The single form returns only after the set has
// become empty and a node is added again.
void remove_node_from_reg_nlm(rsm_reg_nlms *reg, uint32_t node, int selector)
{
    check_reg(reg, selector);
    const uint16_t one = selector == 1 ? RSM_REG_ONE_NODE_1 : RSM_REG_ONE_NODE_2;
    if (reg->flags & one) {
        if (reg->set[selector - 1].node == node) {
            reg->flags &= static_cast<uint16_t>(~one);
            reg_map(reg, selector) = nullptr;
        }
        return;
    }
    remove_node_from_nlm(&reg_map(reg, selector), node);
}

void add_node_to_class_nlm(int domain, uint32_t class_id, uint32_t node)
{
    each_class(class_id, [&](rsrc_class_ctrl_t *c) { add_node_to_nlm(&class_map(c, domain), node); });
}

void remove_node_from_class_nlm(int domain, uint32_t class_id, uint32_t node)
{
    each_class(class_id, [&](rsrc_class_ctrl_t *c) { remove_node_from_nlm(&class_map(c, domain), node); });
}

// Enters the nodes a domain already has into all classes once the database is loaded; before that
// there are no classes to enter them in. A repeated run changes nothing, since bits already set
// are left alone.
void assign_nodes_to_nlms(const domain_info_t *record)
{
    if (!(resmond_flags & RSM_CDB_LOADED) || record == nullptr)
        return;
    for (uint32_t n = 0; n < record->node_tab_size; ++n)
        if (record->node_tab[n] != nullptr)
            add_node_to_class_nlm(static_cast<int>(record->domain_index), RSM_ALL_CLASSES, n);
}

// Takes the lowest node of the map that the table of domain 1 shows as up, or else the highest
// node in the map. With nodes 2, 5 and 9 the result is 5 if 5 and 9 are up, and 9 if none is. The
// class must exist and have at least one node.
uint32_t find_first_node_in_map_DD(uint32_t class_id)
{
    const rsrc_class_ctrl_t *c = rsm_class(class_id);
    if (c == nullptr)
        LOG_ASSERT(class_id, 0, "find_first_node_in_map_DD: no class");
    const rsm_node_map *m = c->node_maps[1];
    if (m == nullptr || m->nodes == 0)
        LOG_ASSERT(class_id, 0, "find_first_node_in_map_DD: no node");
    const domain_info_t &dd = cluster_domain_info[1];
    uint32_t highest = 0;
    for (uint32_t n = 0; n < m->words * 32; ++n) {
        if (!(m->bits[n / 32] & (1u << (n % 32))))
            continue;
        highest = n;
        // A map may name nodes beyond node_tab or in its empty slots; they count as not up but can
        // still be the highest.
        if (n < dd.node_tab_size && dd.node_tab[n] != nullptr && (dd.node_tab[n]->node_status & NODE_UP))
            return n;
    }
    return highest;
}

// A count of 0 gives a real list without ranges, which remove_node_from_node_list treats
// differently from a null pointer.
rsm_node_ranges *alloc_node_ranges(uint32_t count)
{
    auto *l = static_cast<rsm_node_ranges *>(resmond_malloc_clear(sizeof(rsm_node_ranges) + 4 * size_t{count}));
    l->count = count;
    return l;
}

// Finds the nodes only the command has and those only the new list has; a side without any is
// null. Both inputs must be ascending and free of overlaps. With 1-10 against 4-6, the walk drops
// 1-3, skips the overlap, keeps 7-10 as the rest of the first range and drops that at the end.
void get_diff_node_lists(const rsm_ctb *command, const rsm_node_ranges *next, rsm_node_ranges **dropped,
                         rsm_node_ranges **added)
{
    *dropped = *added = nullptr;
    const std::vector<range> a = ranges_of(command), b = ranges_of(next);
    // Only a shortcut for identical lists. Equal sets that are split differently, such as 1-4
    // against 1-2 and 3-4, go through the walk and also end with two null results.
    if (a.size() == b.size() &&
        std::equal(a.begin(), a.end(), b.begin(), [](range x, range y) { return x.first == y.first && x.last == y.last; }))
        return;
    // Walk both in order, splitting ranges where they overlap.
    std::vector<range> only_a, only_b;
    size_t i = 0, j = 0;
    // x and y hold what is still unhandled of the current ranges, so they can be shorter than a[i]
    // and b[j].
    range x = i < a.size() ? a[i] : range{}, y = j < b.size() ? b[j] : range{};
    while (i < a.size() && j < b.size()) {
        if (x.last < y.first) {
            append_range(only_a, x.first, x.last);
            if (++i < a.size())
                x = a[i];
        } else if (y.last < x.first) {
            append_range(only_b, y.first, y.last);
            if (++j < b.size())
                y = b[j];
        } else {
            if (x.first < y.first)
                append_range(only_a, x.first, y.first - 1);
            else if (y.first < x.first)
                append_range(only_b, y.first, x.first - 1);
            // The overlap ends with the shorter range. That one moves on to its successor and the
            // other keeps its rest; if both end here, both move on.
            const uint32_t end = std::min(x.last, y.last);
            // What is left of each after the overlap.
            if (x.last == end) {
                if (++i < a.size())
                    x = a[i];
            } else {
                x.first = end + 1;
            }
            if (y.last == end) {
                if (++j < b.size())
                    y = b[j];
            } else {
                y.first = end + 1;
            }
        }
    }
    // Starts from x and not a[i], because the walk may have consumed the front of that range. The
    // test in the step keeps it from reading past the last element.
    for (; i < a.size(); ++i, x = i < a.size() ? a[i] : x)
        append_range(only_a, x.first, x.last);
    for (; j < b.size(); ++j, y = j < b.size() ? b[j] : y)
        append_range(only_b, y.first, y.last);
    *dropped = list_of(only_a);
    *added = list_of(only_b);
}

// Returns 1 if the node was removed, 0 if it was not in the target and -1 if the command has no
// list.
int remove_node_from_node_list(rsm_ctb *command, uint32_t node)
{
    if (command->trk_flags & TRK_ONE_NODE) {
        if (command->trk_target_node.node != node)
            return 0;
        command->trk_flags &= ~TRK_ONE_NODE;
        // A list of count 0 takes the place of the single node, so a later call returns 0 and not
        // -1.
        command->trk_target_node.list = alloc_node_ranges(0);
        return 1;
    }
    rsm_node_ranges *l = command->trk_target_node.list;
    if (l == nullptr)
        return -1;
    // The count is tested first because count - 1 would wrap at 0. The bounds hold only for an
    // ascending list.
    if (l->count == 0 || node < l->range[0].first || node > l->range[l->count - 1].last)
        return 0;
    std::vector<range> v;
    bool found = false;
    for (uint32_t i = 0; i < l->count; ++i) {
        const range r = {l->range[i].first, l->range[i].last};
        if (node < r.first || node > r.last) {
            v.push_back(r);
            continue;
        }
        found = true;
        // Removing 5 from 3-7 leaves 3-4 and 6-7; removing 3 leaves 4-7. The conditions drop an
        // empty side and keep node - 1 from wrapping at node 0.
        if (r.first < node)
            v.push_back({r.first, node - 1});
        if (node < r.last)
            v.push_back({node + 1, r.last});
    }
    if (!found)
        return 0;
    free(l);
    // One remaining node returns to the single form: 3-4 without 4 becomes node 3 with the flag
    // set. The old list is already released, so one of the two branches must replace the pointer.
    if (v.size() == 1 && v[0].first == v[0].last) {
        command->trk_flags |= TRK_ONE_NODE;
        command->trk_target_node.node = static_cast<uint16_t>(v[0].first);
    } else {
        command->trk_target_node.list = v.empty() ? alloc_node_ranges(0) : list_of(v);
    }
    return 1;
}

// Has the signature qsort and bsearch expect. Copying with memcpy asks no alignment of the
// elements.
int resmond_cmp_uint16(const void *a, const void *b)
{
    uint16_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
}

namespace {
// Serves records of different types, provided each begins with its signed 32-bit id. It compares
// instead of subtracting, since the difference of two such ids can overflow.
int cmp_first_word(const void *a, const void *b)
{
    int32_t x, y;
    memcpy(&x, a, sizeof x);
    memcpy(&y, b, sizeof y);
    return x < y ? -1 : x > y ? 1 : 0;
}
} // namespace

int resmond_cmp_attr_id(const void *a, const void *b) { return cmp_first_word(a, b); }
int resmond_cmp_action_id(const void *a, const void *b) { return cmp_first_word(a, b); }
int resmond_cmp_error_id(const void *a, const void *b) { return cmp_first_word(a, b); }
