// The differences between the configuration in force and a refreshed list, and their
// carry-over onto the live state: every adapter gets a verdict first, then removed
// networks and adapters go (their clients told with the died-because-removed mark), new
// addresses and adapter numbers are taken, added adapters and networks come in and
// networks that changed offset move there. The per-network copies of do_refresh are
// edited here, by old offset; do_refresh writes them back by new offset.
#include <tpsv_adapters.h>
#include <tpsv_assert.h>
#include <cu_clock.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_commit.h>
#include <tpsv_config_records.h>
#include <tpsv_connectivity.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_membership.h>
#include <tpsv_nct.h>
#include <tpsv_nim_control.h>
#include <tpsv_print.h>
#include <tpsv_proclaim.h>
#include <tpsv_refresh_changes.h>
#include <tpsv_refresh_config.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <string.h>

#include "tpsv_refresh_loops.h"

using tpsv_refresh::each_network;
using tpsv_refresh::each_record;
using tpsv_refresh::each_record_of_every_offset;
using tpsv_refresh::every_offset;
using tpsv_refresh::in_use;
using tpsv_refresh::stays;

mon_adapters_class new_mon_adapters;
mon_adapter_entry saved_mon_entire_net[TPSV_MAX_OFFSETS] = {};
int refresh_max_entries = 0;

namespace {

bool no_interface(const adapter_config_t *rec)
{
    return strncmp(rec->type, "---", sizeof rec->type) == 0;
}

bool same_interface(const adapter_config_t *a, const adapter_config_t *b)
{
    return strncmp(a->type, b->type, sizeof a->type) == 0;
}

void topology_changed()
{
    any_refresh_topology_change = 1;
}

// An adapter line without an interface name takes part in nothing: its record in the
// new configuration is set aside and the discarding is reported.
void discard_adapter(int old_offset, const adapter_config_t *nap, bool find_new_record)
{
    // With find_new_record, nap is a record of the copy filed by old offset, so the record of
    // new_configuration is looked up under the new offset and flagged there. Without it, the
    // caller holds that record itself and has flagged it already.
    if (find_new_record) {
        const int n = new_offset_of_old_network(old_offset);
        adapter_config_t *rec = n < 0 ? nullptr : get_adapter_config_t_by_node(new_configuration, n, nap->node_number);
        if (rec == nullptr)
            print_error("discard_adapter", 252, progname, static_cast<long>(CurAdap), __FILE_NAME__, __LINE__, n,
                        static_cast<int>(nap->node_number));
        else
            rec->flag = REFR_NOT_FOUND;
    }
    fc_eid_t eid;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_REFRESH_ER, FFDC_ERROR, &eid, nullptr, 0);
    print_error("discard_adapter", 231, progname, static_cast<long>(CurAdap), print_addr(nap->addr), eid);
}

void report_slide(const adapter_config_t *nap, const char *into, int from_offset)
{
    print_imsg(763, progname, static_cast<long>(CurAdap), static_cast<const char *>(nap->type),
               static_cast<int>(nap->node_number), into);
    if (is_migration_refresh && !am_group[from_offset].nonIpFlag) {
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_MIGRATE_ER, FFDC_ERROR, &eid, nullptr, 0);
        print_error("report_slide", 232, progname, static_cast<long>(CurAdap), static_cast<const char *>(nap->type),
                    static_cast<int>(nap->node_number), into, eid);
    }
}

// The record slid in records that it came from src, at from_offset of the configuration
// in force; nap is its line in the list read.
void mark_slide(adapter_config_t *slid_in, adapter_config_t *src, const adapter_config_t *nap, int to_offset,
                int from_offset, const char *into)
{
    // Links both ends. If node 3's adapter goes from offset 0 to offset 2, the record at 2 gets
    // REFR_SLID and slid_from_offset 0, the record at 0 slid_src_flag and slid_to_offset 2. The
    // destination is an old offset between networks in force, but a new offset when the network is
    // added; slid_to_new_network on src tells which.
    any_adapter_slide = 1;
    slid_in->flag = REFR_SLID;
    slid_in->slid_from_offset = static_cast<int16_t>(from_offset);
    src->slid_src_flag = 1;
    src->slid_to_offset = static_cast<int16_t>(to_offset);
    report_slide(nap, into, from_offset);
    // Compared with the address at the source, because it is that adapter which moved. The address
    // the destination's record had belongs to another adapter, so a change_flag set from it is
    // overwritten here.
    slid_in->change_flag = src->addr != nap->addr ? 1 : 0;
}

// A text copy of an address, for messages that show two.
struct AddrText {
    char text[20];
    explicit AddrText(uint32_t a)
    {
        strncpy(text, print_addr(a), sizeof text - 1);
        text[sizeof text - 1] = '\0';
    }
};

void log_address_change(int offset, uint32_t from, uint32_t to)
{
    const int saved = CurAdap;
    CurAdap = offset;
    const AddrText a(from), b(to);
    print_imsg(720, progname, static_cast<long>(offset), static_cast<const char *>(a.text),
               static_cast<const char *>(b.text));
    CurAdap = saved;
}

} // namespace

// ---- id lists ---------------------------------------------------------------------------

void set_died_because_removed_flag(GSid_array &list)
{
    // The mark is or-ed in, so instance 0x00000005 becomes 0x08000005 and marking twice changes
    // nothing more. It alters the id itself, which is why callers mark a copy or a list made for
    // the message.
    for (int i = 0; i <= list.last_id && i < TPSV_MAX_GROUP; ++i)
        list.id[i].instance |= TPSV_DIED_BECAUSE_REMOVED;
}

void set_died_because_removed_flag(GSid_t &id)
{
    id.instance |= TPSV_DIED_BECAUSE_REMOVED;
}

namespace {

// Each id is judged by the configuration record that has its address at the old offset; an id
// without such a record fails the assertion. The ids that stay are gathered apart and then copied
// over list, so nothing is removed while the loop runs.
template <class Drop> void remove_ids_where(int offset, GSid_array &list, Drop drop)
{
    GSid_array kept;
    clear_GSid_array(kept);
    for (int i = 0; i <= list.last_id; ++i) {
        const adapter_config_t *rec = address_to_adapter_config_t(offset, list.id[i].address);
        TPSV_ASSERT(rec != nullptr);
        if (!drop(rec))
            add_id_to_GSid_array(kept, list.id[i]);
    }
    copy_GSid_array(kept, list);
}

// True at both ends of a slide. An id that the old group holds under a record marked REFR_SLID is
// that of the adapter which was there before and has been displaced by the arriving one.
bool slid(const adapter_config_t *r)
{
    return r->slid_src_flag || r->flag == REFR_SLID;
}

bool removed_or_slid(const adapter_config_t *r)
{
    return slid(r) || r->flag == REFR_DELETED || r->flag == REFR_REPLACED;
}

} // namespace

void remove_deleted_and_slid_adapters_in_GSid_array(int offset, GSid_array &list)
{
    remove_ids_where(offset, list, removed_or_slid);
}

void remove_remote_deleted_and_slid_adapters_in_GSid_array(int offset, GSid_array &list)
{
    remove_ids_where(offset, list,
                     [](const adapter_config_t *r) { return r->node_number != my_node_number && removed_or_slid(r); });
}

void remove_slid_adapters_in_GSid_array(int offset, GSid_array &list)
{
    remove_ids_where(offset, list, slid);
}

// The search goes by address, with instance 0 in the key, and the member found is appended to
// died. When the node is not in group the function returns before touching either output, so
// others keeps what it held before and must not be read as the group without the node.
void prepare_death_notification_for_adapter(int offset, int node, const GSid_array &group, GSid_array &died,
                                            GSid_array &others)
{
    const node_t *n = lookup_node_t_by_node(offset, node);
    TPSV_ASSERT(n != nullptr);
    GSid_t member{n->address, 0};
    if (!locate_adapter_in_GSid_array(group, member))
        return;
    add_id_to_GSid_array(died, member);
    copy_GSid_array(group, others);
    remove_node_from_GSid_array(others, member);
}

void fill_config_entry_from_adapter_config_t(int old_offset, const adapter_config_t *rec, config_entry &entry)
{
    const int n = new_offset_of_old_network(old_offset);
    entry.defined = entry.address = rec->addr;
    memset(entry.type, 0, sizeof entry.type);
    memcpy(entry.type, rec->type, sizeof entry.type);
    entry.network = static_cast<int16_t>(n);
    // An adapter number combines offset and node so that both can be got back. If there were 16
    // offsets, offset 2 of node 3 would be 2 + 16 * 3 = 50; 50 % 16 gives the offset again, as
    // refreshed_adapter_number does.
    entry.adapter = static_cast<uint16_t>(n + TPSV_MAX_OFFSETS * rec->node_number);
}

void new_configuration_reset_entries()
{
    each_record_of_every_offset(new_configuration, [](adapter_config_t *r) {
        // Discarded adapters keep REFR_NOT_FOUND, which the classification skips, so they stay set
        // aside. The other records lose the marks of this refresh.
        if (r->flag != REFR_NOT_FOUND)
            reset_adapter_config_t(r);
    });
}

// ---- classification ---------------------------------------------------------------------

void fill_adapter_config_t_flag_initially()
{
    // Compares the two configurations in both directions: first the adapters in force with the
    // same node's line in the list, then the lines whose node has no record in force. The first
    // test that returns settles the verdict, and an adapter that none of them catches keeps the
    // flag it had.
    each_network(every_offset, [](int o) {
        each_record(current_configuration, o, [o](adapter_config_t *ap) {
            if (ap->flag == REFR_NOT_FOUND)
                return;
            const adapter_config_t *nap = get_adapter_config_t_by_node(new_config_old_offset, o, ap->node_number);
            if (no_adapter_info_entry(nap)) {
                ap->flag = REFR_DELETED;
                topology_changed();
                return;
            }
            if (is_migration_refresh && no_interface(ap)) {
                ap->flag = ap->addr == nap->addr ? REFR_SAME : REFR_REPLACED;
                if (ap->flag == REFR_REPLACED)
                    topology_changed();
                return;
            }
            if (no_interface(nap)) {
                ap->flag = REFR_DELETED;
                topology_changed();
                discard_adapter(o, nap, true);
                return;
            }
            // On an IP network, a new address on the same interface is taken during a migration as
            // another adapter and not as a change of address. It is therefore removed and added
            // again, and handle_address_changes passes over it.
            if (is_migration_refresh && !am_group[o].nonIpFlag && same_interface(ap, nap) && ap->addr != nap->addr) {
                ap->flag = REFR_REPLACED;
                ap->change_flag = 0;
                topology_changed();
                return;
            }
            // Provisional, since whether the interface came from another network is known only
            // when the other networks have been looked at; fill_adapter_config_t_flag_with_slides
            // settles it. There is no return here, so the address is still compared, but the
            // second pass sets change_flag anew for these records.
            if (!same_interface(ap, nap)) {
                ap->flag = REFR_MAYBE_SLID;
                topology_changed();
            }
            if (ap->addr != nap->addr) {
                ap->change_flag = 1;
                topology_changed();
            }
        });
        // Nodes that have an adapter here only in the list read.
        each_record(new_config_old_offset, o, [o](adapter_config_t *nap) {
            if (nap->flag == REFR_NOT_FOUND ||
                get_adapter_config_t_by_node(current_configuration, o, nap->node_number) != nullptr)
                return;
            if (no_interface(nap)) {
                discard_adapter(o, nap, true);
                return;
            }
            // The newcomer is put into current_configuration under the old offset, so that the
            // later steps find added adapters in the same walk as the others.
            adapter_config_t *added = fill_and_insert_adapter_config_t_from_copy(current_configuration, o, nap);
            added->flag = REFR_ADDED;
            topology_changed();
        });
    });
}

void fill_adapter_config_t_flag_with_slides()
{
    each_network(every_offset, [](int o) {
        each_record(current_configuration, o, [o](adapter_config_t *ap) {
            if (ap->flag != REFR_MAYBE_SLID && ap->flag != REFR_ADDED)
                return;
            const adapter_config_t *nap = get_adapter_config_t_by_node(new_config_old_offset, o, ap->node_number);
            if (nap == nullptr)
                return;
            // Looks for the interface on the node's other networks of the same base name. If node
            // 4 had en0 at offset 2 and en1 at offset 1, and the list now has en1 at offset 2, the
            // record at 2 is REFR_MAYBE_SLID and the one at 1 matches by its type. The search ends
            // at the first match.
            for (int o2 = 0; o2 < TPSV_MAX_OFFSETS; ++o2) {
                if (o2 == o || !was_old_network_defined(o2) || !same_base_net_name(netname[o2], netname[o]))
                    continue;
                adapter_config_t *src = get_adapter_config_t_by_node(current_configuration, o2, ap->node_number);
                if (no_adapter_info_entry(src) || !same_interface(src, nap))
                    continue;
                // Noted before mark_slide overwrites REFR_ADDED with REFR_SLID; afterwards the
                // flag would no longer show that the place was empty.
                if (ap->flag == REFR_ADDED)
                    ap->slid_to_new_adapter = 1;
                mark_slide(ap, src, nap, o, o2, netname[o]);
                break;
            }
        });
    });
    // Runs after the whole search, because slid_src_flag on a record can be set while a later
    // network is examined.
    each_record_of_every_offset(current_configuration, [](adapter_config_t *ap) {
        if (ap->flag != REFR_MAYBE_SLID)
            return;
        ap->change_flag = 0;
        if (ap->slid_src_flag) {
            // A new interface arrived here while the old one slid away.
            ap->flag = REFR_ADDED;
            any_adapter_slide = 1;
        } else {
            // Nothing slid away from here, so the old adapter is gone: handle_deleted_adapters
            // reports its death, which it does not do for REFR_ADDED.
            ap->flag = REFR_REPLACED;
        }
    });
    each_network(is_new_network_added, [](int n) {
        topology_changed();
        each_record(new_configuration, n, [n](adapter_config_t *nap) {
            if (nap->flag == REFR_NOT_FOUND)
                return;
            if (no_interface(nap)) {
                nap->flag = REFR_NOT_FOUND;
                discard_adapter(n, nap, false);
                return;
            }
            for (int o2 = 0; o2 < TPSV_MAX_OFFSETS; ++o2) {
                // Networks that are going away are no source here; handle_added_networks asserts
                // this, since it needs the new offset of the source.
                if (!was_old_network_defined(o2) || is_old_network_deleted(o2) ||
                    !same_base_net_name(netname[o2], new_netname[n]))
                    continue;
                adapter_config_t *src = get_adapter_config_t_by_node(current_configuration, o2, nap->node_number);
                if (no_adapter_info_entry(src) || src->flag == REFR_SAME || !same_interface(src, nap))
                    continue;
                // The old adapter lives on in the new network. Left at REFR_REPLACED, it would be
                // reported as dead and removed by handle_deleted_adapters.
                if (src->flag == REFR_REPLACED)
                    src->flag = REFR_ADDED;
                src->slid_to_new_network = 1;
                mark_slide(nap, src, nap, n, o2, new_netname[n]);
                break;
            }
        });
    });
}

void fill_adapter_config_t_flag()
{
    fill_adapter_config_t_flag_initially();
    fill_adapter_config_t_flag_with_slides();
}

void fill_adapter_in_grp()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!in_use(o) || !adapter_enabled[o])
            continue;
        const GSid_array &g = am_group[o].my_group;
        for (int i = 0; i <= g.last_id; ++i) {
            adapter_config_t *rec = address_to_adapter_config_t(o, g.id[i].address);
            TPSV_ASSERT(rec != nullptr);
            const node_t *n = lookup_node_t_by_node(o, rec->node_number);
            TPSV_ASSERT(n != nullptr);
            // A member whose defined and used addresses agree is in the group under its configured
            // address. If they differ, the group knows it by another address, and a new configured
            // address must not replace its id. implement_address_change depends on this
            // difference.
            rec->adapter_in_grp = n->defined == n->address ? DEFINED_IN_GROUP : CONFIG_IN_GROUP;
        }
    }
}

// ---- removed networks and adapters ---------------------------------------------------

void handle_deleted_networks()
{
    each_network([](int o) { return in_use(o) && is_old_network_deleted(o); }, [](int o) {
        topology_changed();
        server_state &s = am_group[o];
        print_imsg(718, progname, static_cast<long>(o), static_cast<const char *>(netname[o]), static_cast<long>(o));
        if (adapter_enabled[o]) {
            GSid_array died;
            clear_GSid_array(died);
            for (int i = 0; i <= s.my_group.last_id; ++i) {
                const adapter_config_t *ap = address_to_adapter_config_t(o, s.my_group.id[i].address);
                TPSV_ASSERT(ap != nullptr);
                // Adapters that slid are told to the clients by the slide events, without the
                // died-because-removed mark. The members left must be REFR_DELETED, as their
                // network is no longer listed.
                if (ap->slid_src_flag)
                    continue;
                TPSV_ASSERT(ap->flag == REFR_DELETED);
                add_id_to_GSid_array(died, s.my_group.id[i]);
            }
            if (!GSid_array_is_empty(died)) {
                set_died_because_removed_flag(died);
                send_adapter_mon_messages(Hb_Death, &died, o);
            }
        }
        // The entry is emptied but not yet freed. An adapter may have slid out of this network,
        // and implement_adapter_number_changes still looks up its node record here by old offset;
        // slide_networks frees the entry afterwards by is_original_network_deleted.
        adapter_enabled[o] = adapter_control[o] = 0;
        s.in_use = 0;
        is_original_network_deleted[o] = 1;
        s.nonIpFlag = 0;
        clear_GSid_array(s.my_group);
        clear_GSid_array(s.last_group);
        invalidate_mon_entire_net_entry(static_cast<short>(o));
    });
}

void handle_deleted_adapters()
{
    each_network(stays, [](int o) {
        server_state &s = am_group[o];
        GSid_array died;
        clear_GSid_array(died);
        bool local_removed = false;
        each_record(current_configuration, o, [&](adapter_config_t *ap) {
            if (!((ap->flag == REFR_DELETED && !ap->slid_src_flag) || ap->flag == REFR_REPLACED))
                return;
            print_imsg(719, progname, static_cast<long>(o), print_addr(ap->addr), static_cast<long>(ap->node_number));
            // The local adapter is only noted. Its removal empties the group, and the remote
            // members removed in this walk must first be gathered in died with their mark.
            if (ap->node_number == my_node_number) {
                local_removed = true;
                return;
            }
            const node_t *n = lookup_node_t_by_node(o, ap->node_number);
            TPSV_ASSERT(n != nullptr);
            GSid_t member{n->address, 0};
            if (is_adapter_in_group(ap) && locate_adapter_in_GSid_array(*new_my_group[o], member)) {
                add_id_to_GSid_array(died, member);
                remove_node_from_GSid_array(*new_my_group[o], member);
                s.must_resort = 1;
                config_array_search_and_remove(*new_config[o], n->defined);
            }
            node_array_search_and_remove(new_all_nodes[o], n->defined);
        });
        if (!GSid_array_is_empty(died)) {
            set_died_because_removed_flag(died);
            send_adapter_mon_messages(Hb_Death, &died, o);
        }
        if (!local_removed)
            return;
        if (s.saved_adapter_enabled) {
            // Every member is gone for the local clients, the local adapter marked.
            GSid_t marked = new_myid[o];
            // Only the local id gets the mark: the other members did not leave the configuration,
            // this node merely stops seeing them.
            set_died_because_removed_flag(marked);
            replace_id_in_GSid_array(*new_my_group[o], new_myid[o], marked);
            GSid_array all;
            copy_GSid_array(*new_my_group[o], all);
            remove_slid_adapters_in_GSid_array(o, all);
            if (!GSid_array_is_empty(all))
                send_adapter_mon_messages(Hb_Death, &all, o);
            // With the group empty there is nothing left to sort, so must_resort, perhaps set in
            // the walk above, is cleared with it.
            clear_GSid_array(*new_my_group[o]);
            s.saved_adapter_enabled = 0;
            s.must_resort = 0;
        }
        // For REFR_REPLACED this is not the end: handle_added_adapters fills the local record
        // again and switches it on.
        local_adapter_leaves(o);
    });
}

void local_adapter_leaves(int o)
{
    new_myself[o].address = new_myself[o].defined = new_myid[o].address = UNKNOWN_IP_ADDR;
    am_group[o].saved_adapter_control = 0;
    am_group[o].saved_send_receive_enabled = 1;
}

// ---- addresses and adapter numbers ---------------------------------------------------

namespace {

// defined is the configured address and address the one in use. When both are A, a change to B
// moves both, together with the id and the configuration entry. When the adapter is configured as
// A but runs under S, only defined becomes B and S stays, so its id in the group still fits.
void implement_address_change(int node, int o, adapter_config_t_adapter_in_grp in_grp, uint32_t address)
{
    const bool local = node == my_node_number;
    node_t *n = local ? &new_myself[o] : node_array_search_by_node(new_all_nodes[o], node);
    TPSV_ASSERT(n != nullptr);
    log_address_change(o, n->defined, address);
    const bool configured_equal_defined = n->address == n->defined;
    if (in_grp == DEFINED_IN_GROUP) {
        TPSV_ASSERT(configured_equal_defined);
        // If the local adapter is gone the group copy may already be empty, so there is no id to
        // replace.
        if (is_there_local_enabled_adapter_after_refresh(o)) {
            GSid_t old_id{n->address, 0}, new_id{address, 0};
            replace_adapter_in_GSid_array(*new_my_group[o], old_id, new_id);
        }
    }
    if (in_grp == DEFINED_IN_GROUP || in_grp == CONFIG_IN_GROUP)
        am_group[o].must_resort = 1;
    // The configuration entry is found by the old configured address, so that is kept before the
    // record is overwritten.
    const uint32_t old_defined = n->defined;
    n->defined = address;
    if (configured_equal_defined) {
        n->address = address;
        if (local)
            new_myid[o].address = address;
    }
    if (config_entry *e = config_array_search(*new_config[o], old_defined)) {
        e->defined = address;
        if (configured_equal_defined)
            e->address = address;
    }
}

// The counterpart for a network being added. It edits the live entry, because
// handle_added_networks builds there and makes no copies, and it touches no group, since none has
// been formed yet. my_id follows the address only for the local adapter.
void implement_address_change_in_new_networks(int node, int n, adapter_config_t_adapter_in_grp in_grp,
                                              uint32_t address)
{
    server_state &s = am_group[n];
    const bool local = node == my_node_number;
    node_t *rec = local ? &s.myself : node_array_search_by_node(&s.all_nodes, node);
    TPSV_ASSERT(rec != nullptr);
    log_address_change(n, rec->defined, address);
    const bool configured_equal_defined = rec->address == rec->defined;
    if (in_grp == DEFINED_IN_GROUP && local)
        s.my_id.address = address;
    rec->defined = address;
    if (configured_equal_defined) {
        rec->address = address;
        if (local)
            s.my_id.address = address;
    }
}

// The number clients know the adapter by after the refresh: its natural one, unless a
// client swapped it with the node's adapter on another network that stays, whose slot it
// then keeps.
int refreshed_adapter_number(int node, int old_number, int number_in_force, int natural)
{
    if (number_in_force == old_number)
        return natural;
    // The remainder gives the offset of the slot the adapter holds. With 16 offsets, node 3's
    // adapter at offset 1 has the number 49 by nature; if it holds 50, its partner is at 50 % 16 =
    // 2, and if that network moves to offset 0 the adapter gets 0 + 48 = 48.
    const int partner_offset = number_in_force % TPSV_MAX_OFFSETS;
    const adapter_config_t *partner = get_adapter_config_t_by_node(current_configuration, partner_offset, node);
    TPSV_ASSERT(partner != nullptr);
    if (adapter_config_t_is_adapter_deleted(partner)) {
        print_imsg(721, progname, static_cast<long>(CurAdap), static_cast<long>(number_in_force),
                   static_cast<long>(old_number), static_cast<long>(natural));
        return natural;
    }
    int offset = new_offset_of_old_network(partner_offset);
    // The slot follows a partner that slid. slid_to_offset is already a new offset when the
    // destination is an added network; otherwise it is an old one and has to be mapped.
    if (partner->slid_src_flag)
        offset = partner->slid_to_new_network ? partner->slid_to_offset
                                              : new_offset_of_old_network(partner->slid_to_offset);
    return offset + TPSV_MAX_OFFSETS * node;
}

// The adapter's entry of mon_adapters (where its record at offset s holds address) goes
// into new_mon_adapters under its refreshed number, readdressed when the list moved the
// address it runs under; returns that number.
int carry_mon_entry(int s, int node, const node_t *held, int natural, const adapter_config_t *nap, bool change)
{
    // held is the live record, which handle_address_changes has not altered, so its address is the
    // one under which mon_adapters still has the adapter.
    const Hb_Adapter_Index index = mon_adapters.index_by_address(held->address);
    TPSV_ASSERT(index != HB_NO_ADAPTER_INDEX);
    mon_adapter_entry entry;
    mon_adapters.retrieve_entry_by_index(entry, index);
    const int number = refreshed_adapter_number(node, s + TPSV_MAX_OFFSETS * node, entry.adapter_number, natural);
    // An adapter that runs under another address than the configured one keeps it, so its entry
    // keeps it too.
    if (change && held->address == held->defined) {
        TPSV_ASSERT(nap != nullptr);
        entry.address = nap->addr;
    }
    new_mon_adapters.insert_entry_with_adap_no(entry, static_cast<unsigned short>(number));
    return number;
}

} // namespace

void handle_address_changes()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!stays(o))
            continue;
        each_record(current_configuration, o, [o](adapter_config_t *ap) {
            // Other verdicts need nothing here: replaced adapters are removed and added again with
            // the new address. A slid adapter must already have been carried into this network's
            // copies, so handle_adapter_slides runs first.
            if ((ap->flag != REFR_SAME && ap->flag != REFR_SLID) || !ap->change_flag)
                return;
            const adapter_config_t *nap = get_adapter_config_t_by_node(new_config_old_offset, o, ap->node_number);
            TPSV_ASSERT(nap != nullptr && nap->node_number == ap->node_number);
            implement_address_change(ap->node_number, o, ap->adapter_in_grp, nap->addr);
        });
    }
}

void implement_adapter_number_changes()
{
    each_network(stays, [](int o) {
        each_record(current_configuration, o, [o](adapter_config_t *ap) {
            TPSV_ASSERT(ap->flag != REFR_NOT_FOUND);
            if (ap->flag != REFR_SAME && ap->flag != REFR_SLID)
                return;
            // A slid adapter is still filed under its source in the live state and in
            // mon_adapters, so both are asked there, while the natural number is worked out for
            // the destination.
            const int s = ap->flag == REFR_SLID ? ap->slid_from_offset : o;
            const node_t *held = lookup_node_t_by_node(s, ap->node_number);
            TPSV_ASSERT(held != nullptr);
            const adapter_config_t *nap = get_adapter_config_t_by_node(new_config_old_offset, o, ap->node_number);
            const int natural = new_offset_of_old_network(o) + TPSV_MAX_OFFSETS * ap->node_number;
            const int number = carry_mon_entry(s, ap->node_number, held, natural, nap, ap->change_flag != 0);
            // The entry is searched by the new address, so handle_address_changes must have run
            // before.
            if (nap != nullptr)
                if (config_entry *e = config_array_search(*new_config[o], nap->addr))
                    e->adapter = static_cast<uint16_t>(number);
        });
    });
}

// ---- added adapters, moved and added networks --------------------------------------

void handle_added_adapters()
{
    each_network(stays, [](int o) {
        server_state &s = am_group[o];
        each_record(current_configuration, o, [&](adapter_config_t *ap) {
            if ((ap->flag != REFR_ADDED && ap->flag != REFR_REPLACED) || ap->slid_src_flag)
                return;
            const adapter_config_t *nap = get_adapter_config_t_by_node(new_config_old_offset, o, ap->node_number);
            TPSV_ASSERT(nap != nullptr);
            const int n = new_offset_of_old_network(o);
            print_imsg(722, progname, static_cast<long>(o), print_addr(nap->addr), static_cast<long>(nap->node_number),
                       static_cast<long>(n));
            new_mon_adapters.fill_mon_adapter_entry_t(n + TPSV_MAX_OFFSETS * nap->node_number, nap->addr, nap->name,
                                                      nap->type);
            node_t *rec = nullptr;
            if (nap->node_number == my_node_number) {
                // The local adapter starts from nothing: a zeroed record, an empty group and the
                // flags that make refresh_wrap_up initialize it as ReEnabled. The saved_ switches
                // are set and not the live ones, because the restore copies the saved values over
                // them.
                rec = &new_myself[o];
                memset(rec, 0, sizeof *rec);
                s.must_initialize = s.must_issue_local_join = 1;
                s.saved_adapter_control = s.saved_adapter_enabled = s.saved_send_receive_enabled = 1;
                clear_GSid_array(*new_my_group[o]);
            } else {
                node_array &all = *new_all_nodes[o];
                TPSV_ASSERT(all.last_node + 1 < refresh_max_entries);
                rec = &all.node[++all.last_node];
                memset(rec, 0, sizeof *rec);
            }
            fill_new_node_t(rec, nap->node_number, nap->addr, nap->type, nap->name, nap->devName);
        });
    });
}

void slide_networks()
{
    // Entries of deleted networks are freed first, since their offsets may be the destinations of
    // the moves below.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (is_original_network_deleted[o] && am_group.is_entry_allocated(o))
            am_group.deallocate_entry(o);
    server_state_offset_pair moves[TPSV_MAX_OFFSETS + 1];
    int count = 0;
    each_network([](int o) { return stays(o) && has_old_network_slid(o); }, [&](int o) {
        const int n = new_offset_of_old_network(o);
        print_imsg(723, progname, static_cast<long>(o), static_cast<const char *>(netname[o]), static_cast<long>(o),
                   static_cast<long>(n));
        // The moves are collected and handed over together because they can overlap: with 0 to 1
        // and 1 to 0, moving one entry at a time would overwrite the other.
        moves[count++] = {o, n};
    });
    if (count == 0)
        return;
    moves[count] = {-1, -1};
    am_group.offset_move(moves);
    // A count left by offset would make the reader take from an empty queue forever.
    local_queue_recount();
}

void handle_added_networks()
{
    each_network(is_new_network_added, [](int n) {
        print_imsg(762, progname, static_cast<long>(n), static_cast<const char *>(new_netname[n]), static_cast<long>(n));
        topology_changed();
        const int records = entries_in_one_offset(new_configuration, n);
        am_group.allocate_entry(n, records);
        server_state &s = am_group[n];
        s.in_use = 1;
        adapter_force_disable[n] = adapter_control[n] = adapter_enabled[n] = 0;
        broadcast_enabled[n] = 1;
        set_network_kind(n, "handle_added_networks");
        initialize_communications(n);
        s.saved_send_receive_enabled = 1;
        each_record(new_configuration, n, [&](adapter_config_t *nap) {
            const bool local = nap->node_number == my_node_number;
            if (nap->flag == REFR_SAME) {
                node_t *rec = nullptr;
                if (local) {
                    rec = &s.myself;
                    s.must_initialize = s.must_issue_local_join = 1;
                    // The live switches are set directly here, since the restore does not copy
                    // them for an added network; it takes over saved_send_receive_enabled alone.
                    adapter_control[n] = adapter_enabled[n] = 1;
                    s.saved_send_receive_enabled = 1;
                } else {
                    TPSV_ASSERT(s.all_nodes.last_node + 1 < records);
                    rec = &s.all_nodes.node[++s.all_nodes.last_node];
                }
                fill_new_node_t(rec, nap->node_number, nap->addr, nap->type, nap->name, nap->devName);
                new_mon_adapters.fill_mon_adapter_entry_t(n + TPSV_MAX_OFFSETS * nap->node_number, nap->addr,
                                                          nap->name, nap->type);
                return;
            }
            if (nap->flag != REFR_SLID)
                return;
            const int p = nap->slid_from_offset;
            TPSV_ASSERT(!is_old_network_deleted(p));
            // slide_networks has already moved the entries, so the live record of the source is
            // found under its new offset q, whereas current_configuration and mon_adapters still
            // go by the old offset p.
            const int q = new_offset_of_old_network(p);
            const node_t *src = lookup_node_t_by_node(q, nap->node_number);
            TPSV_ASSERT(src != nullptr);
            const adapter_config_t *from = get_adapter_config_t_by_node(current_configuration, p, nap->node_number);
            TPSV_ASSERT(from != nullptr);
            if (local) {
                s.myself = *src;
                adapter_control[n] = 1;
                s.saved_send_receive_enabled = am_group[q].saved_send_receive_enabled;
                // A local adapter that was in a group starts afresh, without
                // must_issue_local_join, so with Init and not ReEnabled. One that was not in a
                // group stays disabled with its address and must_init_self_up set, and
                // refresh_wrap_up prepares it for pings.
                if (nap->from_in_group) {
                    s.must_initialize = 1;
                    adapter_enabled[n] = 1;
                } else {
                    s.my_id.address = src->address;
                    adapter_enabled[n] = 0;
                    s.must_init_self_up = 1;
                }
            } else {
                TPSV_ASSERT(s.all_nodes.last_node + 1 < records);
                s.all_nodes.node[++s.all_nodes.last_node] = *src;
            }
            const int natural = n + TPSV_MAX_OFFSETS * nap->node_number;
            carry_mon_entry(p, nap->node_number, src, natural, nap, nap->change_flag != 0);
            if (nap->change_flag)
                implement_address_change_in_new_networks(nap->node_number, n, from->adapter_in_grp, nap->addr);
        });
    });
}

// ---- groups after the carry-over ------------------------------------------------------

void handle_group_changes()
{
    const auto regrouped = [](int o) {
        const server_state &s = am_group[o];
        return in_use(o) && adapter_enabled[o] && s.must_resort && !s.must_initialize &&
               !GSid_array_is_empty(s.my_group);
    };
    each_network(regrouped, [](int o) {
        server_state &s = am_group[o];
        group_resort(o, s.my_group);
        copy_GSid_array(s.my_group, s.last_group);
        if (s.my_gstatus == Hb_Group_Stable)
            copy_GSid_array(s.my_group, s.last_stable_group);
        s.i_am_new_leader = 0;
        GSid_t lead;
        leader(s.my_group, lead);
        if (!SAME(lead, s.my_leader)) {
            s.my_gid.address = lead.address;
            if (SAME(lead, s.my_id)) {
                // This node takes over the lead: it notes that it is a new leader and starts the
                // proclaim timer, and the unstable timer as well if the group is marked unstable.
                s.my_leader = lead;
                s.i_am_new_leader = 1;
                s.i_am_the_leader = 1;
                GET_TIME_OF_DAY(Tcurtime);
                s.Tproclaim = Tcurtime;
                if (s.my_gstatus == Hb_Group_Unstable) {
                    s.Tunstable = Tcurtime;
                    print_imsg(543, progname, static_cast<long>(o));
                }
            }
        }
        // The node led until now and another one leads after the sort, so the timers it ran as
        // leader are stopped.
        if (s.i_am_the_leader && !SAME(lead, s.my_id)) {
            s.i_am_the_leader = 0;
            timer_off(s.Tunstable);
            timer_off(s.Tproclaim);
        }
        s.my_leader = lead;
        if (nct != nullptr) // made with the communications
            set_current_node_connections();
        neighbor(s.my_group, s.my_id, s.my_neighbor[1]);
        calc_neighbor(s.my_group, s.my_id, s.my_neighbor[0]);
        neighbor(s.my_group, s.my_leader, s.my_crown_prince);
        // The counts belong to the previous neighbours; left standing, they would be charged to
        // the new ones.
        s.missing_heartbeats[0] = s.missing_heartbeats[1] = 0;
        s.changed = 1;
    });
}

void refresh_wrap_up()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group.is_entry_allocated(o))
            am_group[o].disable_ping = 0;
    initialize_disable_ping();
    get_adapter_information();
    set_adapter_information();
    each_network(in_use, [](int o) {
        server_state &s = am_group[o];
        const bool known = s.myself.address != UNKNOWN_IP_ADDR;
        if (known)
            copy_GSid_array(new_service_list[o], s.service_list);
        // A network that starts afresh builds a new group, so the old one needs no sorting and
        // must not be committed below either.
        if (s.must_resort && s.must_initialize)
            s.must_resort = 0;
        GSid_array *joined = new_added_slide_join_group[o];
        // A non-IP network with a changed group starts afresh instead of committing the group. The
        // local join is issued only if this node is in the joined list, and its id is then taken
        // out so that the Hb_Join below does not report it twice.
        if (adapter_enabled[o] && s.nonIpFlag && s.must_resort) {
            s.must_resort = 0;
            s.must_initialize = 1;
            s.must_issue_local_join = 0;
            if (joined != nullptr && id_is_in_GSid_array(*joined, s.my_id)) {
                s.must_issue_local_join = 1;
                remove_node_from_GSid_array(*joined, s.my_id);
            }
        }
        if (s.must_initialize && adapter_enabled[o]) {
            clear_GSid_array(s.last_stable_group);
            initialize_state(s.must_issue_local_join ? ReEnabled : Init);
        }
        if (adapter_enabled[o] && joined != nullptr && !GSid_array_is_empty(*joined)) {
            send_adapter_mon_messages(Hb_Join, joined, o);
            send_adapter_mon_messages(Hb_New_Group, &s.my_group, o);
        }
        // An adapter that has an address and is controlled but not enabled is tested with pings;
        // counting received messages from 0 and setting Tping to now starts that test afresh.
        if (s.must_init_self_up || (known && !adapter_enabled[o] && adapter_control[o] == 1)) {
            adapter_enabled[o] = 0;
            s.received_messages = 0;
            prepare_disabled_adapter_for_pings();
            GET_TIME_OF_DAY(Tcurtime);
            s.Tping = Tcurtime;
        }
        if (known && adapter_enabled[o] && !s.must_initialize && !s.must_init_self_up)
            update_proclaim(o);
        if (adapter_enabled[o])
            s.adapter_maybe_down = 0;
        timer_off(s.Tunstable_quarantine);
        s.lastNetmonStatus = NMS_UNSET;
    });
    // Started only after the loop, when the states of the networks are ready; the commit messages
    // sent below need the modules running.
    restart_NIMs();
    initialize_nonIP_communications(1);
    const auto leads_a_changed_group = [](int o) {
        return in_use(o) && adapter_enabled[o] && am_group[o].must_resort && am_group[o].i_am_the_leader;
    };
    each_network(leads_a_changed_group, [](int o) {
        server_state &s = am_group[o];
        // The changed group is committed under a new id; the dissolve requests at the
        // grace's end name the one it had.
        new_slide_gid[o] = s.my_gid;
        // Only a leader gets here: the sorted group becomes the proposed one under a new group id,
        // and send_ptc starts its commit.
        new_group(s.my_id, s.my_gid, s.my_new_id, s.my_new_gid);
        copy_GSid_array(s.my_group, s.my_new_group);
        send_ptc();
    });
    if (nct != nullptr && nct->start_update())
        nct->end_update();
    disable_heartbeat_info();
    new_configuration_reset_entries();
}
