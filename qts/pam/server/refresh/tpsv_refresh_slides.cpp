// Adapters that slide in a refresh: an interface a node had on one network listed on
// another network of the same base name. Rather than removed here and added there, the
// adapter is carried over: its node record, id and, where it can, its group membership
// move with it; the source network's clients see it leave without the removed mark, and
// adapters from a group this daemon was not part of get a dissolve request later.
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_membership.h>
#include <tpsv_print.h>
#include <tpsv_refresh_changes.h>
#include <tpsv_refresh_config.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_state.h>

#include <string.h>

#include "tpsv_refresh_loops.h"

using tpsv_refresh::each_network;
using tpsv_refresh::each_record;
using tpsv_refresh::each_record_of_every_offset;
using tpsv_refresh::stays;

namespace {

// The source is looked up in current_configuration even when r comes from new_configuration, since
// slid_from_offset is used as an offset of the current networks. Call it only for REFR_SLID
// records: the assertion relies on the same node having a record on the network it came from.
const adapter_config_t *source_record(const adapter_config_t *r)
{
    const adapter_config_t *from = get_adapter_config_t_by_node(current_configuration, r->slid_from_offset, r->node_number);
    TPSV_ASSERT(from != nullptr);
    return from;
}

// keep leaves the removed mark as prepare_death_notification_for_adapter produced it, while clear
// and set force it off or on.
enum class Mark { keep, clear, set };

// The node's member id in the saved group of x, appended to died with the mark as asked.
void take_from_group(int x, int node, GSid_array &died, Mark mark)
{
    TPSV_ASSERT(new_my_group[x] != nullptr);
    GSid_array others;
    clear_GSid_array(others);
    // The index before the call shows whether an id was appended. If last_id has not moved, the
    // node had nothing to report, and touching died.id[last_id] would alter an entry from an
    // earlier call or index an empty array.
    const int before = died.last_id;
    prepare_death_notification_for_adapter(x, node, *new_my_group[x], died, others);
    if (died.last_id == before)
        return;
    GSid_t &id = died.id[died.last_id];
    if (mark == Mark::clear)
        id.instance &= ~TPSV_DIED_BECAUSE_REMOVED;
    else if (mark == Mark::set)
        set_died_because_removed_flag(id);
}

// The saved group of o without the local id and the adapters that leave it, unmarked.
void rest_of_group(int o, GSid_array &died)
{
    // The edits are made on a copy, so the saved group keeps its members for the steps that
    // follow. The marks are cleared last, on whatever is left after the local id and the leaving
    // adapters are taken out.
    copy_GSid_array(*new_my_group[o], died);
    remove_node_from_GSid_array(died, new_myid[o]);
    remove_deleted_and_slid_adapters_in_GSid_array(o, died);
    clear_died_because_removed_flag(died);
}

// This examines this node's own record on o, not the record being processed, so it may be asked
// only about a network on which this node is configured; otherwise the assertion fails.
bool local_record_leaves(int o)
{
    const adapter_config_t *local = get_adapter_config_t_by_node(current_configuration, o, my_node_number);
    TPSV_ASSERT(local != nullptr);
    return local->flag == REFR_DELETED || local->flag == REFR_REPLACED;
}

const node_t *live_node(int offset, int node)
{
    const node_t *n = lookup_node_t_by_node(offset, node);
    TPSV_ASSERT(n != nullptr);
    return n;
}

// The local adapter's saved state on o takes what it had on p.
void local_takes_source(int o, int p)
{
    am_group[o].saved_send_receive_enabled = am_group[p].saved_send_receive_enabled;
    // Only the address is taken over. The instance already held in new_myid[o] stays, unlike a
    // slide to a network without an earlier adapter, where handle_adapter_slides copies the whole
    // id.
    new_myid[o].address = am_group[p].my_id.address;
}

// The local adapter waits on o to be probed: no group, not enabled.
void local_waits_to_be_probed(int o)
{
    am_group[o].saved_adapter_enabled = 0;
    am_group[o].must_init_self_up = 1;
    clear_GSid_array(*new_my_group[o]);
}

} // namespace

// Stores on the records whether the node was in the source group (from_in_group) and whether its
// earlier adapter here was in this one (to_in_group). The death events and handle_adapter_slides
// both branch on these two values, so they must be computed before either runs.
void compute_from_in_group()
{
    each_record_of_every_offset(current_configuration, [](adapter_config_t *r) {
        if (r->flag == REFR_SLID) {
            r->from_in_group = is_adapter_in_group(source_record(r)) ? 1 : 0;
            // With slid_to_new_adapter the node had no earlier adapter on this network, so there
            // is no membership to ask about and the value is forced to 0.
            r->to_in_group = r->slid_to_new_adapter ? 0 : is_adapter_in_group(r) ? 1 : 0;
        } else if ((r->flag == REFR_ADDED || r->flag == REFR_DELETED) && r->slid_src_flag) {
            // These records describe an adapter that slid away from here, so only the membership
            // on this network counts and no source is looked up.
            r->to_in_group = is_adapter_in_group(r) ? 1 : 0;
        }
    });
    // Only from_in_group is needed for these records: the pass over new_configuration at the end
    // of the death events reads nothing else about membership.
    each_record_of_every_offset(new_configuration, [](adapter_config_t *r) {
        if (r->flag == REFR_SLID)
            r->from_in_group = is_adapter_in_group(source_record(r)) ? 1 : 0;
    });
}

// Each record builds its own died list and names the network whose clients hear of it: o by
// default, p when the loss is the source network's. One send at the end of the record delivers it,
// and an empty list sends nothing. The saved groups are read here, so this has to run before
// handle_adapter_slides renames and removes their members.
void issue_adapter_slide_death_events()
{
    each_network(stays, [](int o) {
        each_record(current_configuration, o, [o](adapter_config_t *r) {
            GSid_array died;
            clear_GSid_array(died);
            int event_offset = o;
            const bool local = r->node_number == my_node_number;
            const int p = r->slid_from_offset;
            server_state &s = am_group[o];
            // The node's adapter leaves the source network's group, unmarked: it moved.
            const auto gone_from_source = [&] {
                take_from_group(p, r->node_number, died, Mark::clear);
                event_offset = p;
            };
            // It was in the source group and is not in this one.
            const auto left_source_only = [&] {
                // For the local adapter no death is reported; died stays empty and the network is
                // only flagged to initialize. For a remote one the loss is reported on p.
                if (local)
                    s.must_initialize = 1;
                else
                    gone_from_source();
            };
            // This case is handled apart from the ones below, which exclude slid_to_new_adapter or
            // need slid_src_flag. The mark is left as it was prepared, and the event goes to p
            // because o had no adapter of this node to lose.
            if (r->flag == REFR_SLID && r->slid_to_new_adapter && r->from_in_group && !local) {
                take_from_group(p, r->node_number, died, Mark::keep);
                event_offset = p;
            }
            if (r->flag == REFR_SLID && !r->slid_src_flag && !r->slid_to_new_adapter) {
                // The adapter that slid in replaces the node's previous one here.
                print_imsg(719, progname, static_cast<long>(o), print_addr(r->addr), static_cast<long>(r->node_number));
                // The two membership values select the event. From only: the source group lost a
                // member. To only: this group lost its earlier adapter. Both: each group may have
                // lost one. Neither: died stays empty and nothing is sent.
                if (!r->to_in_group && r->from_in_group) {
                    left_source_only();
                } else if (r->to_in_group && !r->from_in_group) {
                    if (local) {
                        // The mark is set on a copy, so new_myid[o] stays unmarked. The saved
                        // group does hold the marked id from here on, until handle_adapter_slides
                        // empties that group for a local adapter that was only in this one.
                        GSid_t marked = new_myid[o];
                        set_died_because_removed_flag(marked);
                        replace_id_in_GSid_array(*new_my_group[o], new_myid[o], marked);
                        copy_GSid_array(*new_my_group[o], died);
                        // Only remote leavers are taken out, so the marked local id stays in the
                        // list, next to the members that remain.
                        remove_remote_deleted_and_slid_adapters_in_GSid_array(o, died);
                        s.must_init_self_up = 1;
                    } else {
                        take_from_group(o, r->node_number, died, Mark::set);
                    }
                    event_offset = o;
                } else if (r->to_in_group && r->from_in_group) {
                    // Two networks can lose a member here, but died and event_offset describe just
                    // one. The source's loss therefore gets its own list and is sent at once, and
                    // only when this node's record on o is deleted or replaced.
                    if (local_record_leaves(o)) {
                        GSid_array from_source;
                        clear_GSid_array(from_source);
                        take_from_group(p, r->node_number, from_source, Mark::clear);
                        if (!GSid_array_is_empty(from_source))
                            send_adapter_mon_messages(Hb_Death, &from_source, p);
                    }
                    take_from_group(o, r->node_number, died, Mark::set);
                    event_offset = o;
                }
            }
            if (r->flag == REFR_SLID && r->slid_src_flag) {
                // Slid in while the node's previous adapter here slid elsewhere.
                if (r->from_in_group && r->to_in_group) {
                    if (local_record_leaves(o))
                        gone_from_source();
                } else if (r->from_in_group && !r->to_in_group) {
                    left_source_only();
                } else if (!r->from_in_group && r->to_in_group && local) {
                    // A remote adapter with the same flags produces no event; only the local one
                    // makes the clients here lose the rest of the group.
                    rest_of_group(o, died);
                    event_offset = o;
                    s.must_init_self_up = 1;
                }
            }
            if (r->flag == REFR_DELETED && r->slid_src_flag && r->to_in_group && local) {
                // The local adapter slid away: the rest of its group is gone for the clients here.
                rest_of_group(o, died);
                event_offset = o;
            }
            if (!GSid_array_is_empty(died))
                send_adapter_mon_messages(Hb_Death, &died, event_offset);
        });
    });
    // Adapters that slid into networks of new_configuration are not met by the loop above, so
    // their departure from the source group is reported here. The local adapter is left out.
    each_record_of_every_offset(new_configuration, [](adapter_config_t *r) {
        if (r->flag != REFR_SLID || !r->from_in_group || r->node_number == my_node_number)
            return;
        GSid_array died;
        clear_GSid_array(died);
        take_from_group(r->slid_from_offset, r->node_number, died, Mark::clear);
        if (!GSid_array_is_empty(died))
            send_adapter_mon_messages(Hb_Death, &died, r->slid_from_offset);
    });
}

// The order matters: the death events read the membership values that the first call stores.
void issue_adapter_slide_events()
{
    compute_from_in_group();
    issue_adapter_slide_death_events();
}

// Moves the node record, id, group and configuration entry of each sliding adapter into the state
// saved for after the refresh. The branches go from narrow to wide: the slid_to_new_adapter test
// must precede the plain REFR_SLID one, which would otherwise take those records and look for an
// earlier adapter that does not exist.
void handle_adapter_slides()
{
    each_network(stays, [](int o) {
        server_state &s = am_group[o];
        const bool ip = !s.nonIpFlag;
        each_record(current_configuration, o, [&](adapter_config_t *r) {
            const int node = r->node_number;
            const bool local = node == my_node_number;
            const int p = r->slid_from_offset;
            if (r->flag == REFR_SLID && r->slid_to_new_adapter) {
                // The node had no adapter here before.
                const node_t *src = live_node(p, node);
                if (local) {
                    new_myself[o] = *src;
                    am_group[o].saved_send_receive_enabled = am_group[p].saved_send_receive_enabled;
                    new_myid[o] = am_group[p].my_id;
                    s.saved_adapter_control = 1;
                    // A former member of the source group starts enabled but with an empty group
                    // here, so it has to initialize again; one that was in no group waits for a
                    // probe instead.
                    if (r->from_in_group) {
                        s.saved_adapter_enabled = s.must_initialize = 1;
                        clear_GSid_array(*new_my_group[o]);
                    } else {
                        local_waits_to_be_probed(o);
                    }
                } else {
                    node_array &all = *new_all_nodes[o];
                    // last_node is the index of the last used entry, not a count, so the new
                    // record goes to last_node + 1 and that index must be within bounds before the
                    // increment.
                    TPSV_ASSERT(all.last_node + 1 < refresh_max_entries);
                    all.node[++all.last_node] = *src;
                }
            } else if (r->flag == REFR_ADDED && r->slid_src_flag) {
                // A new interface arrived here while the previous one slid away.
                const adapter_config_t *nap = get_adapter_config_t_by_node(new_config_old_offset, o, node);
                TPSV_ASSERT(nap != nullptr);
                const int n = new_offset_of_old_network(o);
                print_imsg(722, progname, static_cast<long>(o), print_addr(nap->addr), static_cast<long>(node),
                           static_cast<long>(n));
                bool found = false;
                GSid_t renamed{nap->addr, 0};
                if (is_there_local_enabled_adapter_after_refresh(o)) {
                    const node_t *held = live_node(o, node);
                    GSid_t old_id{held->address, 0};
                    // The member is renamed in place on an IP network or when it is the local one.
                    // A remote adapter on a non-IP network is dropped from the saved group
                    // instead, so found stays false and it gets no entry in added_slide_join_group
                    // below.
                    if (ip || local) {
                        found = replace_adapter_in_GSid_array(*new_my_group[o], old_id, renamed);
                        TPSV_ASSERT(found || !r->to_in_group);
                        if (found) {
                            s.must_resort = 1;
                            // Group members are matched by the address in use, configuration
                            // entries by the defined one, so held supplies a different field to
                            // each search.
                            if (config_entry *e = config_array_search(*new_config[o], held->defined))
                                fill_config_entry_from_adapter_config_t(o, nap, *e);
                        }
                    } else {
                        remove_node_from_GSid_array(*new_my_group[o], old_id);
                    }
                }
                node_t *rec = get_saved_node_t(o, node);
                memset(rec, 0, sizeof *rec);
                fill_new_node_t(rec, node, nap->addr, nap->type, nap->name, nap->devName);
                // Entries are laid out by node, then by new offset: node 3 on new offset 2 uses
                // index 3 x TPSV_MAX_OFFSETS + 2. The new offset n is used because o counts in the
                // old numbering.
                new_mon_adapters.fill_mon_adapter_entry_t(n + TPSV_MAX_OFFSETS * node, nap->addr, nap->name, nap->type);
                if (local) {
                    s.saved_send_receive_enabled = 1;
                    new_myid[o].address = nap->addr;
                    // A local adapter whose predecessor was in the group is listed as a slide
                    // join; otherwise it is enabled, initialized and given a local join of its
                    // own.
                    if (r->to_in_group)
                        add_id_to_GSid_array(*added_slide_join_group[o], new_myid[o]);
                    else
                        s.saved_adapter_enabled = s.must_initialize = s.must_issue_local_join = 1;
                } else if (r->to_in_group && ip && found) {
                    add_id_to_GSid_array(*added_slide_join_group[o], renamed);
                }
            } else if (r->flag == REFR_SLID) {
                const node_t *src = live_node(p, node);
                const adapter_config_t *from = source_record(r);
                if (r->from_in_group && r->to_in_group) {
                    if (is_there_local_enabled_adapter_after_refresh(o)) {
                        const node_t *held = live_node(o, node);
                        GSid_t old_id{held->address, 0}, new_id{from->addr, 0};
                        const bool found = replace_adapter_in_GSid_array(*new_my_group[o], old_id, new_id);
                        TPSV_ASSERT(found);
                        s.must_resort = 1;
                        config_entry *here = config_array_search(*new_config[o], held->defined);
                        config_entry *there = config_array_search(am_group[p].my_config, from->addr);
                        // On an IP network the entry must exist on both sides or on neither; a
                        // non-IP network may differ, and then nothing is copied.
                        TPSV_ASSERT(!ip || (here == nullptr) == (there == nullptr));
                        if (here != nullptr && there != nullptr)
                            *here = *there;
                    }
                    *get_saved_node_t(o, node) = *src;
                    if (local)
                        local_takes_source(o, p);
                } else if (!r->from_in_group && r->to_in_group) {
                    const node_t *held = live_node(o, node);
                    // Both addresses are taken by value before the saved record is overwritten,
                    // because the removals below must still find the node's previous adapter.
                    const uint32_t held_address = held->address, held_defined = held->defined;
                    *get_saved_node_t(o, node) = *src;
                    if (local) {
                        local_takes_source(o, p);
                        local_waits_to_be_probed(o);
                    } else {
                        // From a group this daemon was not in: it leaves the group here and is
                        // asked to dissolve when the grace ends, unless it has joined by then.
                        if (!refr_is_local_adapter_in_group(p))
                            add_id_to_GSid_array(*slide_dissolve_group[o], GSid_t{src->address, 0xFFFFFFFFu});
                        remove_node_from_GSid_array(*new_my_group[o], GSid_t{held_address, 0});
                        config_array_search_and_remove(*new_config[o], held_defined);
                        s.must_resort = 1;
                    }
                } else {
                    *get_saved_node_t(o, node) = *src;
                    // This branch covers slides from a group and those with no membership on
                    // either side. A remote adapter only has its record replaced; the saved group
                    // here is not touched.
                    if (local) {
                        local_takes_source(o, p);
                        if (r->from_in_group)
                            s.saved_adapter_enabled = s.must_initialize = 1;
                        else
                            local_waits_to_be_probed(o);
                    }
                }
            } else if (r->flag == REFR_DELETED && r->slid_src_flag) {
                // Slid away, and nothing takes its place here.
                if (local) {
                    // Its address and id went with it to its new network.
                    local_adapter_leaves(o);
                    s.saved_adapter_enabled = 0;
                    clear_GSid_array(*new_my_group[o]);
                } else {
                    const node_t *held = live_node(o, node);
                    // The group entry exists only if the earlier adapter was a member, but the
                    // node record and configuration entry are removed in either case.
                    if (r->to_in_group) {
                        remove_node_from_GSid_array(*new_my_group[o], GSid_t{held->address, 0});
                        s.must_resort = 1;
                    }
                    node_array_search_and_remove(new_all_nodes[o], held->defined);
                    config_array_search_and_remove(*new_config[o], held->defined);
                }
            }
        });
    });
}
