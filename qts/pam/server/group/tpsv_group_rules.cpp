// The group rules: priority (the defined address read from the node records, its
// fourth octet most significant, then the newer instance), the members below and above
// an adapter in the priority ring, the leader, merging two groups, the list left after a
// death, new group ids, and the start of an adapter's own group. Every daemon must reach
// the same answers from the same list, so they depend on the list alone.
#include <tpsv_assert.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_print.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>

#include <cu_clock.h>

#include <endian.h>
#include <string.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

void require_members(const GSid_array &group)
{
    // The assertion comes after the message, so the log names the network before the assertion
    // acts. Past this check, last_id is at least 0 and group.id[group.last_id] is a real element.
    if (group.last_id < 0) {
        print_error("group rules", 70, progname, static_cast<long>(CurAdap));
        TPSV_ASSERT(group.last_id >= 0);
    }
}

// The order key of an address word: its four bytes in wire order, the first the least
// significant.
uint32_t order_key(uint32_t address_word)
{
    return le32toh(address_word);
}

int used(const GSid_array &a)
{
    // A last_id outside the array counts as an empty list, so loops bounded by this count stay
    // inside id[].
    return a.last_id >= 0 && a.last_id < TPSV_MAX_GROUP ? a.last_id + 1 : 0;
}

// Both words must match: an id with the right address but another instance gives -1, and neighbor
// and calc_neighbor then leave their result as it was.
int position_of(const GSid_array &group, const GSid_t &me)
{
    for (int i = 0; i <= group.last_id; ++i)
        if (SAME(group.id[i], me))
            return i;
    return -1;
}

} // namespace

void neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result)
{
    require_members(group);
    const int i = position_of(group, me);
    // In {A, B, C}, B gets A and A wraps round to C. In a group of one the index is 0 and last_id
    // is 0, so the adapter gets itself.
    if (i >= 0)
        result = group.id[i == 0 ? group.last_id : i - 1];
}

void calc_neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result)
{
    require_members(group);
    const int i = position_of(group, me);
    // The ring walked the other way: in {A, B, C}, B gets C and C wraps round to A.
    if (i >= 0)
        result = group.id[i == group.last_id ? 0 : i + 1];
}

void leader(const GSid_array &group, GSid_t &result)
{
    require_members(group);
    // No priorities are compared here; the answer is right only while the list is kept in
    // ascending order.
    result = group.id[group.last_id];
}

void clear_died_because_removed_flag(GSid_array &list)
{
    // SAME compares the whole instance word, so a marked id does not equal its unmarked form until
    // the bit is cleared. The 27 bits below it, which tell newer from older, are untouched.
    for (int i = 0; i <= list.last_id && i < TPSV_MAX_GROUP; ++i)
        list.id[i].instance &= ~0x08000000u;
}

void init_group(InitReason reason)
{
    server_state &s = am_group[CurAdap];
    // The instance is a time in seconds: a pause keeps two initialisations of one
    // adapter in one second from sharing it.
    tpsv_sleep(1);
    timeval now;
    GET_TIME_OF_DAY(now);
    const uint32_t instance = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), s.maskbits);

    s.my_id.address = s.myself.address;
    // After Dissolve the adapter keeps its own id and only the group id is new. This must be
    // settled before my_id is added to my_group below, which takes the id as it stands then.
    if (reason != Dissolve)
        s.my_id.instance = instance;
    s.my_gid.address = s.myself.address;
    s.my_gid.instance = instance;
    clear_GSid_array(s.my_group);
    add_id_to_GSid_array(s.my_group, s.my_id);

    if (s.enable_config == 0 && s.myself.number != 0) {
        // -1 alone marks both arrays empty; the old entries stay in memory but are not part of the
        // configuration.
        s.my_new_config.last_node = -1;
        s.my_config.last_node = -1;
        return;
    }
    config_entry &e = s.my_new_config.node[0];
    memset(&e, 0, sizeof e);
    e.defined = s.myself.defined;
    e.address = s.myself.address;
    e.network = static_cast<int16_t>(address_to_network_offset(s.myself.address));
    const uint16_t index = mon_adapters_index_by_address(s.myself.address);
    uint32_t address = 0;
    uint16_t number = 0;
    char type[8] = {};
    // Both the lookup and the retrieval must succeed before the table's values are used; 65535 is
    // the index that stands for no entry.
    if (index != 65535 && mon_adapters_retrieve(index, &address, type, &number)) {
        e.address = address;
        memcpy(e.type, type, sizeof e.type);
        e.adapter = number;
    } else {
        // Not yet in the client service's table: what the record itself says.
        memcpy(e.type, s.myself.type, sizeof e.type);
        e.adapter = static_cast<uint16_t>(s.myself.number * TPSV_MAX_OFFSETS + CurAdap);
    }
    e.type[sizeof e.type - 1] = '\0';
    // copy_config_array copies only last_node + 1 entries, so the count must be set before the
    // copy or the new entry would not reach my_config.
    s.my_new_config.last_node = 0;
    copy_config_array(s.my_new_config, s.my_config);
}

uint32_t priority_value(int offset, const GSid_t &id)
{
    // The lookup goes from the current address to the defined one, so an adapter keeps its
    // priority when its current address changes, as long as its node record is found.
    return order_key(lookup_defined_addr(offset, id.address));
}

bool higher_priority(const GSid_t &a, const GSid_t &b)
{
    const uint32_t pa = priority_value(CurAdap, a), pb = priority_value(CurAdap, b);
    if (pa != pb)
        return pa > pb;
    // Reached on equal values, including two addresses that both lack a node record. Identical
    // instances give 0, so an id is never above itself.
    return id_instance_number_compare(a.instance, b.instance) > 0;
}

bool higher_or_same_priority(const GSid_t &a, const GSid_t &b)
{
    return SAME(a, b) || higher_priority(a, b);
}

int compare_priority(const GSid_t &a, const GSid_t &b)
{
    const uint32_t pa = priority_value(CurAdap, a), pb = priority_value(CurAdap, b);
    return pa < pb ? -1 : pa > pb ? 1 : 0;
}

void group_resort(int offset, GSid_array &list)
{
    const int n = used(list);
    if (n == 0)
        return;
    std::vector<std::pair<uint32_t, GSid_t>> keyed;
    keyed.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint32_t defined = lookup_defined_addr(offset, list.id[i].address);
        // An unknown address would get the highest key and sort to the end, where leader() would
        // pick it.
        TPSV_ASSERT(defined != UNKNOWN_IP_ADDR);
        keyed.emplace_back(order_key(defined), list.id[i]);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    for (int i = 0; i < n; ++i)
        list.id[i] = keyed[static_cast<size_t>(i)].second;
}

void new_group(const GSid_t &id, const GSid_t &gid, GSid_t &new_id, GSid_t &new_gid)
{
    const unsigned maskbits = am_group[CurAdap].maskbits;
    for (;;) {
        timeval now;
        GET_TIME_OF_DAY(now);
        const uint32_t instance = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), maskbits);
        // If gid was made in second 500 and this runs in the same second, the instances match; the
        // loop waits and tries again with 501.
        if (instance != gid.instance) {
            new_gid = {gid.address, instance};
            new_id = id;
            return;
        }
        tpsv_sleep(1);
    }
}

// A two-way merge by priority value. With local values {10, 30} and other values {20, 30, 40}, 10
// and 20 are taken in turn, the two 30s drop out together, and 40 follows from the tail: {10, 20,
// 40}.
bool merge_groups(const GSid_array &local, const GSid_array &other, GSid_array &merged, const GSid_t &my_id,
                  const GSid_t &my_new_id, const GSid_array &discard)
{
    if (local.last_id < 0) {
        print_error("merge_groups", 70, progname, CurAdap);
        TPSV_ASSERT(local.last_id >= 0);
    }
    // Built aside and without a bound: only a result that fits replaces the caller's list.
    std::vector<GSid_t> out;
    bool met_me = false;
    auto known = [](const GSid_t &id) { return lookup_defined_addr(CurAdap, id.address) != UNKNOWN_IP_ADDR; };
    auto take_local = [&](const GSid_t &id) {
        if (!met_me && SAME(id, my_id)) {
            met_me = true;
            out.push_back(my_new_id);
        } else {
            out.push_back(id);
        }
    };
    const int nl = used(local), no = used(other);
    int l = 0, o = 0;
    for (;;) {
        // Unknown members are skipped before any comparison; two of them would share one value and
        // be taken for duplicates.
        while (l < nl && !known(local.id[l]))
            ++l;
        while (o < no && !known(other.id[o]))
            ++o;
        if (l >= nl || o >= no)
            break;
        const uint32_t dl = priority_value(CurAdap, local.id[l]), dother = priority_value(CurAdap, other.id[o]);
        // Neither side's member survives. If the local one is my_id, take_local never sees it, so
        // my_new_id is not added and message 71 follows.
        if (dl == dother) {
            print_error("merge_groups", 72, progname, CurAdap, print_GSid(other.id[o]));
            ++l;
            ++o;
        } else if (dl < dother) {
            take_local(local.id[l++]);
        } else {
            out.push_back(other.id[o++]);
        }
    }
    // At most one of the two lists still has members here. They were not all checked above, so
    // each is tested for a node record again.
    for (; l < nl; ++l)
        if (known(local.id[l]))
            take_local(local.id[l]);
    for (; o < no; ++o)
        if (known(other.id[o]))
            out.push_back(other.id[o]);
    if (!met_me)
        print_error("merge_groups", 71, progname, CurAdap);
    for (int i = 0, n = used(discard); i < n; ++i) {
        // Matching is by address alone, so a discard entry also removes a member with another
        // instance, my_new_id included. Each entry removes one member at most.
        auto at = std::find_if(out.begin(), out.end(),
                               [&](const GSid_t &id) { return id.address == discard.id[i].address; });
        if (at != out.end()) {
            out.erase(at);
            print_error("merge_groups", 72, progname, CurAdap, print_GSid(discard.id[i]));
        }
    }
    // The size is tested after the discards, so 1026 merged ids with one discarded still fit.
    if (out.size() > static_cast<size_t>(TPSV_MAX_GROUP))
        return false;
    merged.last_id = static_cast<int32_t>(out.size()) - 1;
    // All reading is finished by now, so merged may be the same object as one of the input lists.
    std::copy(out.begin(), out.end(), merged.id);
    return true;
}

void regroup_after_death(const GSid_t &old_id, const GSid_t & /*old_gid*/, const GSid_t &new_id,
                         const GSid_t & /*new_gid*/, const GSid_t &dead, GSid_array &result)
{
    server_state &s = am_group[CurAdap];
    if (s.my_group.last_id < 0) {
        print_error("regroup_after_death", 70, progname, CurAdap);
        TPSV_ASSERT(am_group[CurAdap].my_group.last_id >= 0);
    }
    const GSid_array &source = s.Tjoin_batch.tv_sec == TPSV_TIMER_OFF ? s.my_group : s.my_new_group;
    // The source may be the result itself (my_new_group): read it whole first.
    static GSid_array from;
    copy_GSid_array(source, from);
    clear_GSid_array(result);
    bool met_old = false, met_dead = false;
    for (int i = 0, n = used(from); i < n; ++i) {
        const GSid_t &id = from.id[i];
        // The death is tested before the replacement: if dead equals old_id, the member is dropped
        // and new_id is not added. From {A, B, C} with B dead and A replaced by D, the result is
        // {D, C}. A member at the dead address with another instance stays.
        if (SAME(id, dead)) {
            met_dead = true;
            continue;
        }
        if (SAME(id, old_id)) {
            met_old = true;
            add_id_to_GSid_array(result, new_id);
        } else {
            add_id_to_GSid_array(result, id);
        }
    }
    // Neither message stops the regroup; result already holds the remaining members.
    if (!met_old)
        print_error("regroup_after_death", 71, progname, CurAdap);
    if (!met_dead)
        print_error("regroup_after_death", 73, progname, CurAdap);
}

bool is_node_t_in_group(const GSid_array &group, const node_t *record, int offset, uint32_t &address)
{
    const server_state &s = am_group[offset];
    if (s.adapterByAddr == nullptr)
        return false;
    // Only the defined address is taken from record; the current address comes from the entry
    // filed on the offset.
    const node_t *filed = static_cast<const node_t *>(Hash_search(record->defined, s.adapterByAddr));
    // The 0 is a filler for the instance, since adapter_is_in_GSid_array compares addresses only.
    // On every false return, address is left unwritten.
    if (filed == nullptr || !adapter_is_in_GSid_array(group, {filed->address, 0}))
        return false;
    address = filed->address;
    return true;
}
