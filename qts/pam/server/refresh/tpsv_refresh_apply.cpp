// Taking a refreshed machines list into use at the periodic check, once the quiet period
// has passed: the per-network state saved, every difference carried over onto the copies
// (tpsv_refresh_changes.cpp, tpsv_refresh_slides.cpp) and written back by new offset,
// the tunables and module settings taken, the groups formed again, a grace period begun.
#include <tpsv_adapters.h>
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_commit.h>
#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_nim_control.h>
#include <tpsv_nim_tables.h>
#include <tpsv_print.h>
#include <tpsv_proclaim.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_changes.h>
#include <tpsv_refresh_config.h>
#include <tpsv_connectivity.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <string.h>

#include <unordered_set>

#include "tpsv_refresh_loops.h"

using tpsv_refresh::in_use;

namespace {

void end_quiescent_state()
{
    timer_off(Trefresh);
    timer_off(Trefresh_quiesce);
    timer_off(Trefresh_propagate);
    is_in_quiesce_state = 0;
}

// Compares offset by offset without mapping old offsets to new ones. That is enough because
// do_refresh asks only while any_refresh_topology_change is clear, when no network was added,
// deleted or moved.
bool any_net_parameters_change()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (strcmp(netparameters[o], new_netparameters[o]) != 0)
            return true;
    return false;
}

// A flipped source routing switch counts like a changed path: either one makes do_refresh shut the
// modules down and start them again.
bool any_nim_pathname_change()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (strcmp(nim_pathname[o], new_nim_pathname[o]) != 0 ||
            net_src_routing_enabled[o] != new_net_src_routing_enabled[o])
            return true;
    return false;
}

bool nim_tables_change()
{
    if (nim_adapter_ptr == nullptr || new_nim_adapter_ptr == nullptr)
        return false;
    return *nim_adapter_ptr != *new_nim_adapter_ptr;
}

// Compares by position, so the same addresses in another order are a change: {A, B} against {B, A}
// differs at index 0. The lengths are compared first, which keeps index i inside both lists.
bool any_service_address_change()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!in_use(o))
            continue;
        const GSid_array &now = am_group[o].service_list, &next = new_service_list[o];
        if (now.last_id != next.last_id)
            return true;
        for (int i = 0; i <= now.last_id; ++i)
            if (now.id[i].address != next.id[i].address)
                return true;
    }
    return false;
}

// Whether a network is added or removed, or one that stays moves to another offset.
bool any_network_added_or_deleted()
{
    // Additions are looked for by new offset and removals by old offset, since such a network has
    // a place in just one of the two configurations.
    for (int n = 0; n < TPSV_MAX_OFFSETS; ++n)
        if (is_new_network_added(n))
            return true;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (in_use(o) && is_old_network_deleted(o))
            return true;
    return false;
}

bool any_network_slid()
{
    // A network at old offset 2 with new_offsets[2] == 1 has moved; one with new_offsets[2] == 2
    // stayed, and -1 stands for no new offset.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (was_old_network_defined(o) && !is_old_network_deleted(o) && new_offsets[o] != -1 && new_offsets[o] != o)
            return true;
    return false;
}

// The caller owns the result. A null source gives an empty list and not a null pointer, so a null
// copy later means an offset that had no network. deallocate_refresh frees the group and join
// lists, free_slide_dissolve_groups the dissolve lists.
GSid_array *copy_of(const GSid_array *from)
{
    void *p = nullptr;
    cpp_malloc(&p, static_cast<int>(sizeof(GSid_array)), "save_data_struct_for_refresh");
    auto *a = static_cast<GSid_array *>(p);
    if (from != nullptr)
        copy_GSid_array(*from, *a);
    else
        clear_GSid_array(*a);
    return a;
}

// The copies the application edits, per old offset; the live state stays as it was
// until they are written back.
void save_data_struct_for_refresh()
{
    total_in_adapter_config_t(new_configuration, total_adapters);
    new_mon_adapters.empty_mon_adapters();
    new_mon_adapters.init_mon_adapters(total_adapters);
    free_slide_dissolve_groups(); // the grace that ended has freed them already
    // A copied node array first holds the nodes in force and then takes the added ones, so it gets
    // room for both: with at most 8 records in force and 11 in the list, 19 slots.
    // handle_added_adapters asserts that it stays within this.
    refresh_max_entries =
        max_entries_in_adapter_config_t(new_configuration) + max_entries_in_adapter_config_t(current_configuration);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!in_use(o))
            continue;
        server_state &s = am_group[o];
        new_my_group[o] = copy_of(&s.my_group);
        added_slide_join_group[o] = copy_of(nullptr);
        slide_dissolve_group[o] = copy_of(nullptr);
        new_added_slide_join_group[o] = nullptr;
        new_myid[o] = s.my_id;
        void *p = nullptr;
        cpp_malloc(&p, static_cast<int>(sizeof(node_array)), "save_data_struct_for_refresh");
        new_all_nodes[o] = static_cast<node_array *>(p);
        new_all_nodes[o]->node = nullptr;
        new_all_nodes[o]->last_node = -1;
        copy_node_array_t(&s.all_nodes, new_all_nodes[o], refresh_max_entries);
        new_myself[o] = s.myself;
        p = nullptr;
        cpp_malloc(&p, static_cast<int>(sizeof(config_array)), "save_data_struct_for_refresh");
        new_config[o] = static_cast<config_array *>(p);
        copy_config_array(s.my_config, *new_config[o]);
        saved_mon_entire_net[o] = mon_entire_net[o];
        rebuild_nct_row[o] = 1;
        // The switches are saved inside the server_state, not in an array by offset, so they
        // travel with the entry when slide_networks moves it. The restore therefore reads them at
        // the new offset, but the copied lists at the old one.
        s.saved_adapter_force_disable = adapter_force_disable[o];
        s.saved_adapter_control = adapter_control[o];
        s.saved_adapter_enabled = adapter_enabled[o];
        s.saved_send_receive_enabled = send_receive_enabled[o];
        s.saved_broadcast_enabled = broadcast_enabled[o];
    }
}

// The monitored nodes follow the list read: a node no longer in it is no longer
// configured for the clients, and what they asked to hear of it goes, so that a node
// listed again later reports nothing to subscriptions made for the one that went.
void refresh_monitored_nodes()
{
    for (int n = 0; n < TPSV_MAX_NODES; ++n) {
        if (node_is_in_bitmap(n, refresh_nodes_map)) {
            mon_nodes_mark_configured(n);
        } else if (mon_nodes[n].defined) {
            mon_nodes[n].defined = Hb_False;
            delete_interest_list(mon_nodes[n].first_interest);
        }
    }
}

// The interests in the adapters the new table does not carry over (removed ones): the
// table that replaces the old one holds the lists of the adapters that stay.
void free_interests_of_dropped_adapters()
{
    // An entry carried into the new table brings its first_interest pointer along, so both tables
    // share one list. The heads seen in the new table are collected first, and a list is freed
    // only when its head is not among them.
    std::unordered_set<const mon_interest_entry *> carried;
    for (unsigned i = 0; i < new_mon_adapters.size_of_mon_adapters(); ++i)
        carried.insert(new_mon_adapters[static_cast<unsigned short>(i)].first_interest);
    for (unsigned i = 0; i < mon_adapters.size_of_mon_adapters(); ++i) {
        mon_interest_entry *&head = mon_adapters[static_cast<unsigned short>(i)].first_interest;
        if (carried.count(head) == 0)
            delete_interest_list(head);
    }
}

// The copies written back by new offset, with the list's names, types, module settings
// and routing switch, the module tables, the nodes and the configuration id and instance.
void restore_data_struct_for_refresh(bool topology)
{
    if (topology) {
        // This has to come before the assignment, which overwrites the old table and with it the
        // heads of the dropped lists.
        free_interests_of_dropped_adapters();
        mon_adapters = new_mon_adapters;
    }
    new_mon_adapters.empty_mon_adapters();
    // The saving set total_adapters from the list read. It is set again from the table now in
    // force, which is still the old one when the topology did not change.
    total_adapters = static_cast<int>(mon_adapters.size_of_mon_adapters());
    // Cleared for every offset before the loop below writes the saved entries back, so a network
    // that moved leaves nothing behind at its old offset.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        clear_mon_entire_net_entry(static_cast<short>(o));
    int networks = 0;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        networks += new_netname[o][0] != '\0';
    if (topology && nct != nullptr)
        nct->nct_cleanup(refresh_nodes_map, networks);
    const int saved = CurAdap;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!in_use(o)) {
            adapter_enabled[o] = adapter_control[o] = 0;
        } else if (!is_new_network_added(o)) {
            // slide_networks has run, so the live entry is already at the new offset o while the
            // copies are still filed under the old offset p.
            const int p = old_offset_of_new_network(o);
            server_state &s = am_group[o];
            if (new_my_group[p] != nullptr) {
                copy_GSid_array(*new_my_group[p], s.my_group);
                copy_GSid_array(*new_my_group[p], s.last_group);
            }
            new_added_slide_join_group[o] = added_slide_join_group[p];
            new_slide_dissolve_group[o] = slide_dissolve_group[p];
            s.my_id = new_myid[p];
            const bool nodes_copied = new_all_nodes[p] != nullptr;
            if (nodes_copied)
                copy_node_array_t(new_all_nodes[p], &s.all_nodes, new_all_nodes[p]->last_node + 1);
            s.myself = new_myself[p];
            if (topology)
                s.myself.objectPointer = nullptr;
            if (new_config[p] != nullptr) {
                copy_config_array(*new_config[p], s.my_config);
                copy_config_array(*new_config[p], s.my_new_config);
            }
            mon_entire_net[o] = saved_mon_entire_net[p];
            if (topology || nodes_copied)
                node_t_hash_queues_rebuild(o);
            // Groups to be sorted again are left out, because handle_group_changes sets their
            // connections after the sort, and networks that start afresh are left to
            // refresh_wrap_up. CurAdap names the network for set_current_node_connections, which
            // takes no argument.
            if (topology && nct != nullptr && rebuild_nct_row[p] && s.saved_adapter_enabled && !s.must_resort && !s.must_initialize) {
                CurAdap = o;
                set_current_node_connections();
            }
            adapter_force_disable[o] = s.saved_adapter_force_disable;
            adapter_control[o] = s.saved_adapter_control;
            adapter_enabled[o] = s.saved_adapter_enabled;
            send_receive_enabled[o] = s.saved_send_receive_enabled;
            broadcast_enabled[o] = s.saved_broadcast_enabled;
        } else {
            // handle_added_networks built this network directly in its live entry, so there is no
            // copy to write back.
            send_receive_enabled[o] = am_group[o].saved_send_receive_enabled;
            node_t_hash_queues_rebuild(o);
        }
        memcpy(netname[o], new_netname[o], sizeof netname[o]);
        memcpy(nettype[o], new_nettype[o], sizeof nettype[o]);
        memcpy(netparameters[o], new_netparameters[o], sizeof netparameters[o]);
        memcpy(nim_pathname[o], new_nim_pathname[o], sizeof nim_pathname[o]);
        net_src_routing_enabled[o] = new_net_src_routing_enabled[o];
    }
    CurAdap = saved;
    if (topology) {
        configured_nodes_bitmap = refresh_nodes_map;
        refresh_monitored_nodes();
    }
    nim_tables_take_new();
    if (topology)
        update_monitoring();
    machinesInst = newInstance;
    // Packets of the previous configuration id stay accepted through the grace period.
    const uint32_t previous = machinesId;
    machinesId = machinesIdTmp;
    machinesIdTmp = previous;
}

} // namespace

void deallocate_refresh()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        ccst_free(new_my_group[o]);
        new_my_group[o] = nullptr;
        GSid_array *join = added_slide_join_group[o];
        ccst_free(join);
        added_slide_join_group[o] = nullptr;
        // The twin entry filed by new offset points to the same array, so it is cleared too and
        // cannot be used or freed after this.
        for (GSid_array *&twin : new_added_slide_join_group)
            if (twin == join)
                twin = nullptr;
        if (new_all_nodes[o] != nullptr) {
            ccst_free(new_all_nodes[o]->node);
            ccst_free(new_all_nodes[o]);
            new_all_nodes[o] = nullptr;
        }
        ccst_free(new_config[o]);
        new_config[o] = nullptr;
        rebuild_nct_row[o] = 0;
    }
    for (GSid_array *&twin : new_added_slide_join_group)
        twin = nullptr;
}

int do_refresh()
{
    is_executing_refresh = 1;
    print_imsg(715, progname, static_cast<long>(CurAdap));
    end_quiescent_state();
    // set_grace_period below starts a new grace period, so one still running is ended first.
    if (is_in_grace_period())
        deactivate_grace_period();
    // No quiet period went before in this mode, so protocols may still be under way and are
    // cancelled.
    if (no_quiesce_mode)
        cancel_protocols();
    if (securityErrorMustExit) {
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SECMODE_ER, FFDC_ERROR, &eid, nullptr, 0);
        print_error("do_refresh", 240, progname, static_cast<long>(CurAdap), eid);
        exit_signal_handler(-1);
    }

    fill_old_offsets();
    save_data_struct_for_refresh();
    // The list read is filed by old offset here, which needs fill_old_offsets and comes before the
    // verdicts that look adapters up in it.
    fill_new_config_old_offsets();
    fill_adapter_config_t_flag();
    fill_adapter_in_grp();
    if (any_adapter_slide)
        issue_adapter_slide_events();

    if (any_network_added_or_deleted())
        any_refresh_topology_change = any_network_added_deleted = 1;
    if (any_network_slid())
        any_refresh_topology_change = 1;
    if (!any_refresh_topology_change && (any_net_parameters_change() || any_nim_pathname_change() ||
                                         nim_tables_change() || any_service_address_change()))
        any_refresh_topology_change = 1;
    // Fixed once, so that the shutdown of the modules here and their restart in refresh_wrap_up go
    // together.
    const bool topology = any_refresh_topology_change != 0;
    if (topology) {
        shutdown_NIMs();
        destroy_nonIP_communications();
    }

    handle_deleted_networks();
    handle_deleted_adapters();
    if (any_adapter_slide)
        handle_adapter_slides();
    handle_address_changes();
    implement_adapter_number_changes();
    handle_added_adapters();
    // Networks move only after the edits by old offset are done. Added networks come last, because
    // their offset may be one that a deleted or moved network has just given up.
    slide_networks();
    handle_added_networks();
    restore_data_struct_for_refresh(topology);

    incorporate_tunables(1);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (new_netname[o][0] != '\0')
            per_offset_tunables(1, o);
    adjust_daemonwide_time_intervals();
    print_daemonwide_time_intervals();

    // In the no-quiesce mode there was no quiet interval to repeat, so the grace is a fixed 10
    // seconds.
    set_grace_period(no_quiesce_mode ? timeval{10, 0} : Trefresh_quiesce_interval);
    is_in_refresh_grace_period = 1;

    if (topology) {
        handle_group_changes();
        refresh_wrap_up();
    } else {
        // The modules were not shut down in this case, so heartbeating is stopped and resumed
        // instead of restarting them.
        nim_stop_heartbeating();
        nim_resume_heartbeating();
    }

    // Not earlier: refresh_wrap_up still reads the join lists that this frees.
    deallocate_refresh();
    const int none = check_if_no_local_adapter();
    is_executing_refresh = 0;
    is_migration_refresh = 0;
    return none;
}
