// The group rules. Priority is read from the node records (defined address) so that an
// adapter that carries a moved address keeps its place; the order key reads the address
// bytes least significant first, as every daemon of the cluster does.
#include <tpsv_assert.h>
#include <tpsv_clock.h>
#include <tpsv_forward.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_print.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>

#include <endian.h>
#include <errno.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <utility>
#include <vector>

// Keeps an adapter group as a list in ascending order of address key, so that the leader is its
// last entry and a member's neighbors are the adjacent entries, wrapping at the ends. group_resort
// sets up that order, merge_groups depends on it in both inputs, and init_group starts again from
// a group of one. Apart from priority_value and group_resort, which take an offset, the rules work
// on the adapter in CurAdap, so it must be set before the call. Separately, cleanup_refresh_proc
// polls the child process held in refresh_pid.
pid_t refresh_pid = 0;

namespace {

// The order key of an address word: its four bytes in wire order, the first the least
// significant.
uint32_t order_key(uint32_t address_word)
{
    return le32toh(address_word);
}

int used(const GSid_array &a)
{
    // last_id is an index, so -1 means empty and 4 means five members. A value past the array also
    // counts as empty, which keeps the loops built on this count inside id[].
    return a.last_id >= 0 && a.last_id < TPSV_MAX_GROUP ? a.last_id + 1 : 0;
}

int index_of(const GSid_array &a, const GSid_t &id)
{
    for (int i = 0, n = used(a); i < n; ++i)
        if (SAME(a.id[i], id))
            return i;
    return -1;
}

void require_members(const char *fn, const GSid_array &group)
{
    if (group.last_id < 0) {
        print_error(fn, 70, progname, CurAdap);
        TPSV_ASSERT(group.last_id >= 0);
    }
}

} // namespace

// An address without a node record is not rejected here: UNKNOWN_IP_ADDR becomes a key like any
// other. Callers that must not rank such members test for it themselves.
uint32_t priority_value(int offset, const GSid_t &id)
{
    return order_key(lookup_defined_addr(offset, id.address));
}

bool higher_priority(const GSid_t &a, const GSid_t &b)
{
    const uint32_t pa = priority_value(CurAdap, a), pb = priority_value(CurAdap, b);
    if (pa != pb)
        return pa > pb;
    // With equal address keys the instance number decides, so two instances of one adapter still
    // have an order.
    return id_instance_number_compare(a.instance, b.instance) > 0;
}

bool higher_or_same_priority(const GSid_t &a, const GSid_t &b)
{
    return SAME(a, b) || higher_priority(a, b);
}

// Unlike higher_priority this stops at the address key, so ids that differ only in instance
// compare as 0.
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
    // Each key is looked up once and sorted along with its id, so the comparisons need no node
    // record lookups. Entries with equal keys may end up in either order.
    std::vector<std::pair<uint32_t, GSid_t>> keyed;
    keyed.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const uint32_t defined = lookup_defined_addr(offset, list.id[i].address);
        TPSV_ASSERT(defined != UNKNOWN_IP_ADDR);
        keyed.emplace_back(order_key(defined), list.id[i]);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto &x, const auto &y) { return x.first < y.first; });
    for (int i = 0; i < n; ++i)
        list.id[i] = keyed[static_cast<size_t>(i)].second;
}

void leader(const GSid_array &group, GSid_t &result)
{
    require_members("leader", group);
    result = group.id[group.last_id];
}

void neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result)
{
    require_members("neighbor", group);
    const int i = index_of(group, me);
    if (i < 0)
        return;
    // Steps one place down: among three members, index 0 gets index 2, and a lone member gets
    // itself. When me is not in the group, result keeps what the caller put there.
    result = group.id[i == 0 ? group.last_id : i - 1];
}

void calc_neighbor(const GSid_array &group, const GSid_t &me, GSid_t &result)
{
    require_members("calc_neighbor", group);
    const int i = index_of(group, me);
    if (i < 0)
        return;
    // The opposite direction to neighbor: the last member wraps to index 0.
    result = group.id[i == group.last_id ? 0 : i + 1];
}

void new_group(const GSid_t &id, const GSid_t &gid, GSid_t &new_id, GSid_t &new_gid)
{
    const unsigned maskbits = am_group[CurAdap].maskbits;
    // Instances are built from the clock's seconds, so a second group formed too soon could repeat
    // the instance in gid. The loop sleeps and retries until they differ, blocking the caller
    // meanwhile. Only the group id gets the new instance; id is passed on unchanged.
    for (;;) {
        timeval now;
        GET_TIME_OF_DAY(now);
        const uint32_t instance = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), maskbits);
        if (instance != gid.instance) {
            new_gid = {gid.address, instance};
            new_id = id;
            return;
        }
        tpsv_sleep(1);
    }
}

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
    // Puts my_new_id in the place of my_id, at the first match only.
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
        // Members without a node record are skipped before each comparison, so the unknown marker
        // never takes part in the ordering.
        while (l < nl && !known(local.id[l]))
            ++l;
        while (o < no && !known(other.id[o]))
            ++o;
        if (l >= nl || o >= no)
            break;
        const uint32_t dl = priority_value(CurAdap, local.id[l]), dother = priority_value(CurAdap, other.id[o]);
        // A key present in both lists enters the result from neither: 10, 30 merged with 20, 30
        // gives 10, 20.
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
    // At most one list has entries left. They need the record test again, since the skipping above
    // went no further than the current entry.
    for (; l < nl; ++l)
        if (known(local.id[l]))
            take_local(local.id[l]);
    for (; o < no; ++o)
        if (known(other.id[o]))
            out.push_back(other.id[o]);
    if (!met_me)
        print_error("merge_groups", 71, progname, CurAdap);
    for (int i = 0, n = used(discard); i < n; ++i) {
        // Matches on the address alone, so a member is removed whatever its instance.
        auto at = std::find_if(out.begin(), out.end(),
                               [&](const GSid_t &id) { return id.address == discard.id[i].address; });
        if (at != out.end()) {
            out.erase(at);
            print_error("merge_groups", 72, progname, CurAdap, print_GSid(discard.id[i]));
        }
    }
    // Checked after the removals, so an oversized union can still fit. An empty result is stored
    // as last_id -1.
    if (out.size() > static_cast<size_t>(TPSV_MAX_GROUP))
        return false;
    merged.last_id = static_cast<int32_t>(out.size()) - 1;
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
    // With Tjoin_batch set, the group being built in my_new_group is the starting point, not the
    // current one.
    const GSid_array &source = s.Tjoin_batch.tv_sec == TPSV_TIMER_OFF ? s.my_group : s.my_new_group;
    // The source may be the result itself (my_new_group): read it whole first.
    static GSid_array from;
    // The static copy is shared by all calls, so two threads must not run this at once.
    copy_GSid_array(source, from);
    clear_GSid_array(result);
    bool met_old = false, met_dead = false;
    for (int i = 0, n = used(from); i < n; ++i) {
        const GSid_t &id = from.id[i];
        // Tested before old_id: if both name the same member, it is left out and new_id is not
        // added.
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
    if (!met_old)
        print_error("regroup_after_death", 71, progname, CurAdap);
    if (!met_dead)
        print_error("regroup_after_death", 73, progname, CurAdap);
}

void init_group(InitReason reason)
{
    // Lets the clock's seconds move on before the new instance is built from them.
    tpsv_sleep(1);
    server_state &s = am_group[CurAdap];
    timeval now;
    GET_TIME_OF_DAY(now);
    const uint32_t instance = build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), s.maskbits);
    s.my_id.address = s.myself.address;
    // A dissolve keeps the adapter's own instance and renews only the group's; otherwise both get
    // the same one.
    if (reason != Dissolve)
        s.my_id.instance = instance;
    clear_GSid_array(s.my_group);
    add_id_to_GSid_array(s.my_group, s.my_id);
    s.my_gid = {s.myself.address, instance};
    // Here both configurations are left empty, with last_node -1, and no entry is built.
    if (s.enable_config == 0 && s.myself.number != 0) {
        s.my_new_config.last_node = -1;
        s.my_config.last_node = -1;
        return;
    }
    config_entry &e = s.my_new_config.node[0];
    memset(&e, 0, sizeof e);
    e.defined = s.myself.defined;
    // The own adapter of a configured network is always in the monitored table.
    const uint16_t index = mon_adapters_index_by_address(s.myself.address);
    TPSV_ASSERT(index != 65535);
    const mon_adapter_entry &m = mon_adapters_entry(index);
    e.address = m.address;
    memcpy(e.type, m.type, sizeof e.type);
    e.adapter = m.adapter_number;
    e.network = static_cast<int16_t>(address_to_network_offset(e.address));
    s.my_new_config.last_node = 0;
    copy_config_array(s.my_new_config, s.my_config);
}

void cleanup_refresh_proc()
{
    static int numberOfNotFinished = 0;
    // Also keeps 0 and -1 away from waitpid, which would take them as a request for other
    // children.
    if (refresh_pid <= 0)
        return;
    int status = 0;
    // WNOHANG makes this a poll, so the caller never waits for the child.
    const pid_t r = waitpid(refresh_pid, &status, WNOHANG);
    if (r < 0) {
        print_error("cleanup_refresh_proc", 157, progname, CurAdap, static_cast<long>(errno));
    } else if (r == refresh_pid) {
        refresh_pid = 0;
        numberOfNotFinished = 0;
        if (WIFSIGNALED(status))
            print_error("cleanup_refresh_proc", 158, progname, CurAdap, static_cast<long>(WTERMSIG(status)));
    } else if (++numberOfNotFinished > 50) {
        numberOfNotFinished = 0;
        print_error("cleanup_refresh_proc", 156, progname, CurAdap, static_cast<long>(refresh_pid));
    }
}
