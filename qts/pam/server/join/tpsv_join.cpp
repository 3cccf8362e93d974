// A leader takes a JOIN_REQUEST. Nothing a peer sends can stop the daemon here: the body
// and every entry of its configuration are checked against the bytes received and the
// local tables first, and a join the proposal could not hold is refused before anything of
// the proposal changes. Only then are the peer's addresses taken over and the joiners
// merged.
#include <tpsv_assert.h>
#include <cu_clock.h>
#include <tpsv_death.h>
#include <tpsv_globals.h>
#include <tpsv_join.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_client.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_rules.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_packet.h>
#include <tpsv_refresh.h>
#include <tpsv_timers.h>
#include <tpsv_print.h>
#include <tpsv_proclaim.h>
#include <tpsv_state.h>

#include <string.h>

#include <algorithm>
#include <vector>

namespace {

constexpr uint16_t kNoIndex = 65535;
// The duplicate walk gives up after this many steps (two full groups and a margin).
constexpr int kDuplicateWalkLimit = 2050;

void drop(const GSid_t &from_id, const char *why)
{
    numInvalidMesg += 1;
    ccst_printf("handle_join_3p", "Dropped a JOIN_REQUEST from %s: %s\n", print_GSid(from_id), why);
}

// An address both lists hold, walked in address order as a merge; 0 when none (the walk
// gives up after kDuplicateWalkLimit steps).
uint32_t duplicated_address(const GSid_array &a, const GSid_array &b)
{
    std::vector<uint32_t> x, y;
    for (int i = 0; i <= a.last_id; ++i)
        x.push_back(a.id[i].address);
    for (int i = 0; i <= b.last_id; ++i)
        y.push_back(b.id[i].address);
    std::sort(x.begin(), x.end());
    std::sort(y.begin(), y.end());
    size_t i = 0, j = 0;
    for (int steps = 0; i < x.size() && j < y.size() && steps < kDuplicateWalkLimit; ++steps) {
        if (x[i] == y[j])
            return x[i];
        if (x[i] < y[j])
            ++i;
        else
            ++j;
    }
    return 0;
}

bool is_own_adapter(const server_state &s, const node_t *rec)
{
    return rec == &s.myself || rec->defined == s.myself.defined;
}

// Another node's record filed under the entry's current address, or null.
node_t *clashing_record(server_state &s, const config_entry &e, const node_t *rec)
{
    node_t *other = static_cast<node_t *>(Hash_search(e.address, s.adapterByAddr));
    return other != nullptr && other != rec && other->number != rec->number ? other : nullptr;
}

// Every entry must name an adapter of this network, and what the reconciliation will
// look up in the client service's table must be there: a peer's entry that does not is
// refused whole, before anything changes.
bool entries_known(server_state &s, const config_array &cfg, const GSid_array &in_force)
{
    for (int i = 0; i <= cfg.last_node; ++i) {
        const config_entry &e = cfg.node[i];
        const node_t *rec = static_cast<const node_t *>(Hash_search(e.defined, s.adapterByAddr));
        if (rec == nullptr)
            return false;
        uint32_t member = 0;
        if (is_own_adapter(s, rec) || is_node_t_in_group(in_force, rec, CurAdap, member))
            continue;
        const node_t *other = clashing_record(s, e, rec);
        if (other != nullptr && mon_adapters_index_by_address(other->address) == kNoIndex)
            return false;
        if (mon_adapters_index_by_address(rec->address) == kNoIndex || mon_adapters_index_by_adap_no(e.adapter) == kNoIndex)
            return false;
    }
    return true;
}

void take_type(node_t &rec, uint16_t index, const config_entry &e, bool &changed)
{
    if (strncmp(rec.type, e.type, sizeof e.type) == 0 && (sizeof e.type >= sizeof rec.type || rec.type[sizeof e.type] == '\0'))
        return;
    memset(rec.type, 0, sizeof rec.type);
    memcpy(rec.type, e.type, sizeof e.type);
    memcpy(mon_adapters_entry(index).type, e.type, sizeof e.type);
    changed = true;
}

// Two monitored entries trade places: addresses and interests swap, each keeps its own
// position.
void swap_monitored(uint16_t a, uint16_t b)
{
    mon_adapters_swap_address(a, b);
    mon_adapter_entry &x = mon_adapters_entry(a);
    mon_adapter_entry &y = mon_adapters_entry(b);
    std::swap(x.first_interest, y.first_interest);
    x.dense_index = a;
    y.dense_index = b;
}

// Takes the joining configuration's view of its adapters into the local node records and
// the client service's table; the joiners that are members already (under another
// address) go on drop_joiners. Returns whether the client service's table changed.
bool reconcile(server_state &s, const config_array &cfg, const GSid_array &in_force, GSid_array &drop_joiners)
{
    bool changed = false;
    for (int i = 0; i <= cfg.last_node; ++i) {
        const config_entry &e = cfg.node[i];
        node_t *rec = static_cast<node_t *>(Hash_search(e.defined, s.adapterByAddr));
        if (rec == nullptr)
            continue; // checked before; a record moved by an earlier entry is passed over
        if (is_own_adapter(s, rec)) {
            ccst_printf("handle_join_3p", "Remote configration on my adapter rejected\n");
            continue;
        }
        uint32_t member = 0;
        if (is_node_t_in_group(in_force, rec, CurAdap, member)) {
            add_id_to_GSid_array(drop_joiners, {e.address, 0});
            print_imsg(755, progname, CurAdap, print_addr(e.address), print_addr(member));
            continue;
        }
        if (node_t *other = clashing_record(s, e, rec)) {
            ccst_printf("handle_join_3p", "Nodes %d and %d clash for adapter 0x%x\n", rec->number, other->number,
                        e.address);
            for (int k = 0; k <= s.my_new_config.last_node; ++k) {
                config_entry &n = s.my_new_config.node[k];
                if (n.address == other->address && n.defined == other->defined)
                    n.address = n.defined;
            }
            const uint16_t adpt = mon_adapters_index_by_address(other->address);
            if (adpt == kNoIndex)
                continue;
            if (other->address != other->defined)
                Hash_delete(other->address, s.adapterByAddr);
            mon_adapters_modify_address(adpt, other->defined);
            print_addr_change(other->address, other->defined, other->defined);
            other->address = other->defined;
            changed = true;
        }
        const uint16_t cur = mon_adapters_index_by_address(rec->address);
        const uint16_t chg = mon_adapters_index_by_adap_no(e.adapter);
        if (cur == kNoIndex || chg == kNoIndex)
            continue;
        if (e.address != rec->address) {
            changed = true;
            mon_adapters_modify_address(cur, e.address);
            if (rec->address != rec->defined)
                Hash_delete(rec->address, s.adapterByAddr);
            print_addr_change(rec->address, e.address, rec->defined);
            rec->address = e.address;
            Hash_insert(rec->address, s.adapterByAddr, rec);
        }
        // A peer's numbering never moves this node's own adapter out of its entry.
        if (cur != chg && mon_adapters_entry(chg).address != s.myself.address) {
            changed = true;
            swap_monitored(chg, cur);
            take_type(*rec, chg, e, changed);
        } else {
            take_type(*rec, cur, e, changed);
        }
    }
    return changed;
}

// Whether config entry e is folded into my_new_config (not the own adapter, not a member
// of the base list by either address).
bool folds(const server_state &s, const config_entry &e, const GSid_array &base, bool trace)
{
    if (e.defined == s.myself.defined) {
        if (trace)
            ccst_printf("handle_join_3p", "Remote change to my adapter rejected\n");
        return false;
    }
    if (adapter_is_in_GSid_array(base, {e.address, 0}) || adapter_is_in_GSid_array(base, {e.defined, 0})) {
        if (trace)
            ccst_printf("handle_join_3p", "adapter 0x%x not included in my_new_config\n", e.address);
        return false;
    }
    return true;
}

// The number of entries my_new_config would hold after folding cfg in.
int folded_size(const server_state &s, const config_array &cfg, const GSid_array &base)
{
    std::vector<uint32_t> defined;
    for (int k = 0; k <= s.my_new_config.last_node; ++k)
        defined.push_back(s.my_new_config.node[k].defined);
    for (int i = 0; i <= cfg.last_node; ++i)
        if (folds(s, cfg.node[i], base, false) &&
            std::find(defined.begin(), defined.end(), cfg.node[i].defined) == defined.end())
            defined.push_back(cfg.node[i].defined);
    return static_cast<int>(defined.size());
}

void fold_config(server_state &s, const config_array &cfg, const GSid_array &base)
{
    for (int i = 0; i <= cfg.last_node; ++i) {
        const config_entry &e = cfg.node[i];
        if (!folds(s, e, base, true))
            continue;
        if (config_entry *have = config_array_search(s.my_new_config, e.defined)) {
            have->address = e.address;
            have->network = e.network;
            have->adapter = e.adapter;
        } else {
            TPSV_ASSERT(s.my_new_config.last_node < TPSV_MAX_CONFIG - 1);
            s.my_new_config.node[++s.my_new_config.last_node] = e;
        }
    }
    // Entries of adapters that are not members of the proposal go.
    for (int k = s.my_new_config.last_node; k >= 0; --k)
        if (!adapter_is_in_GSid_array(s.my_new_group, {s.my_new_config.node[k].address, 0})) {
            memmove(&s.my_new_config.node[k], &s.my_new_config.node[k + 1],
                    sizeof(config_entry) * static_cast<size_t>(s.my_new_config.last_node - k));
            --s.my_new_config.last_node;
        }
}

} // namespace

void handle_join_3p(const GSid_t &from_id, const GSid_t &from_group, int len, char *body, version_t vers)
{
    server_state &s = am_group[CurAdap];
    static GSid_array joining;
    static config_array cfg;
    if (!read_join_request_body(body, len, joining, cfg)) {
        drop(from_id, "the body does not hold what it claims");
        return;
    }
    if (s.i_am_the_leader == 0 || s.committing_client != 0) {
        print_error("handle_join_3p", 93, progname, CurAdap);
        send_bad_message(from_id, from_group, vers);
        return;
    }
    if (s.waiting != 0 || s.committing_leader != 0 || timer_is_set(s.Tcommitack)) {
        print_error("handle_join_3p", 94, progname, CurAdap);
        send_bad_message(from_id, from_group, vers);
        return;
    }
    const bool batch_open = timer_is_set(s.Tjoin_batch);
    const GSid_array &in_force = batch_open ? s.my_new_group : s.my_group;
    if (const uint32_t dup = duplicated_address(in_force, joining)) {
        print_imsg(769, progname, CurAdap, print_addr(dup));
        send_bad_message(from_id, from_group, vers);
        return;
    }

    // Who absorbs whom: the joining leader's configured address against ours, or, without
    // a configuration, the group ids' priority.
    const config_entry *joining_leader = nullptr;
    for (int i = 0; i <= cfg.last_node; ++i)
        if (cfg.node[i].address == from_group.address) {
            joining_leader = &cfg.node[i];
            break;
        }
    if (cfg.last_node >= 0) {
        if (joining_leader != nullptr &&
            address_priority(joining_leader->defined) > address_priority(s.myself.defined)) {
            send_bad_message(from_id, from_group, vers);
            return;
        }
    } else if (higher_priority(from_group, s.my_gid)) {
        send_bad_message(from_id, from_group, vers);
        return;
    }

    if (s.adapterByAddr == nullptr || !entries_known(s, cfg, in_force)) {
        drop(from_id, "its configuration names adapters not configured here");
        return;
    }
    static GSid_array drop_joiners;
    clear_GSid_array(drop_joiners);
    if (reconcile(s, cfg, in_force, drop_joiners))
        update_monitoring();

    // The joiners already in the group keep the address the group knows them by: their
    // joining copies go before the merge.
    for (int i = 0; i <= drop_joiners.last_id; ++i)
        remove_node_from_GSid_array(joining, drop_joiners.id[i]);

    // The proposal must hold the result: refused whole, and left as it is, when it cannot.
    static GSid_array base;
    static GSid_array merged;
    static GSid_array no_discard;
    clear_GSid_array(no_discard);
    copy_GSid_array(in_force, base);
    const GSid_t new_id = batch_open ? s.my_new_id : s.my_id;
    if (base.last_id < 0 || !merge_groups(base, joining, merged, s.my_id, new_id, no_discard) ||
        folded_size(s, cfg, base) > TPSV_MAX_CONFIG) {
        send_bad_message(from_id, from_group, vers);
        return;
    }

    print_imsg(512, progname, CurAdap, print_GSid(from_id));
    if (lookup_node_number(from_id.address) != -1 && s.nonIpFlag == 1 && strcmp(nettype[CurAdap], "rs232") == 0) {
        ccst_printf("handle_join_3p", "Rs232 received a JOIN\n");
        keep_only_sender_in_proclaim_tables(from_id.address);
    }
    if (!batch_open) {
        print_imsg(551, progname, CurAdap);
        new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
        s.NewVersion = s.CurrentVersion;
        clear_GSid_array(s.my_new_group);
        GET_TIME_OF_DAY(s.Tjoin_batch);
    } else {
        print_imsg(552, progname, CurAdap);
    }
    s.NewVersion = vmin(vers, s.NewVersion);
    print_imsg(553, progname, CurAdap);
    print_group(base);
    copy_GSid_array(merged, s.my_new_group);
    fold_config(s, cfg, base);
    if (other_gstatus == Hb_Group_Stable)
        s.my_gstatus = Hb_Group_Stable;
    print_imsg(554, progname, CurAdap);
    print_group(joining);
    print_imsg(555, progname, CurAdap);
    print_group(s.my_new_group);
}
