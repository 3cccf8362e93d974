// Taking a refreshed machines list into use at the periodic check, once the quiet period
// has passed: the tunables, the networks' module settings and service addresses, the
// configuration id and instance. A change of the networks or of their adapters needs the
// records carried over to new offsets and the groups formed anew; until that carry-over
// is here such a list is not applied and the configuration in force stays.
#include <tpsv_adapters.h>
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_comm.h>
#include <tpsv_commit.h>
#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_forward.h>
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
#include <tpsv_refresh_config.h>
#include <tpsv_refresh_driver.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <string.h>

namespace {

bool in_use(int o)
{
    return am_group.is_entry_allocated(o) && am_group[o].in_use;
}

void end_quiescent_state()
{
    timer_off(Trefresh);
    timer_off(Trefresh_quiesce);
    timer_off(Trefresh_propagate);
    is_in_quiesce_state = 0;
}

// The old network's adapters and the new one's are the same nodes with the same
// interface names and addresses.
bool same_adapters(int old_offset, int new_offset)
{
    if (entries_in_one_offset(current_configuration, old_offset) != entries_in_one_offset(new_configuration, new_offset))
        return false;
    int cursor = 0;
    for (const adapter_config_t *a = get_first_adapter_config_t(current_configuration, old_offset, cursor); a != nullptr;
         a = get_next_adapter_config_t(current_configuration, old_offset, cursor)) {
        const adapter_config_t *b = get_adapter_config_t_by_node(new_configuration, new_offset, a->node_number);
        if (b == nullptr || b->addr != a->addr || strncmp(a->type, b->type, sizeof a->type) != 0)
            return false;
    }
    return true;
}

// Networks added, removed or moved, or adapters added, removed, replaced or readdressed.
bool membership_changes()
{
    for (int n = 0; n < TPSV_MAX_OFFSETS; ++n) {
        if (new_netname[n][0] == '\0')
            continue;
        if (old_offsets[n] != n || !same_adapters(n, n))
            return true;
    }
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (was_old_network_defined(o) && new_offsets[o] == -1)
            return true;
    return false;
}

bool any_net_parameters_change()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (strcmp(netparameters[o], new_netparameters[o]) != 0)
            return true;
    return false;
}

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

// The list read is not taken into use: the one in force goes back where it was.
void keep_configuration_in_force()
{
    ccst_printf("do_refresh", "Refresh not applied: networks or adapters changed; configuration %u stays\n",
                static_cast<unsigned>(machinesInst));
    print_error("do_refresh", 301, progname, static_cast<long>(CurAdap));
    undo_initialize_refresh();
    nim_resume_monitoring();
}

void new_configuration_reset_entries()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        int cursor = 0;
        for (adapter_config_t *r = get_first_adapter_config_t(new_configuration, o, cursor); r != nullptr;
             r = get_next_adapter_config_t(new_configuration, o, cursor))
            if (r->flag != REFR_NOT_FOUND)
                reset_adapter_config_t(r);
    }
}

// The networks keep their offsets and adapters: their new names, types, module settings
// and routing switch, the module tables, the nodes and the configuration id and instance.
void restore_data_struct_for_refresh(bool topology)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!in_use(o))
            adapter_enabled[o] = adapter_control[o] = 0;
        memcpy(netname[o], new_netname[o], sizeof netname[o]);
        memcpy(nettype[o], new_nettype[o], sizeof nettype[o]);
        memcpy(netparameters[o], new_netparameters[o], sizeof netparameters[o]);
        memcpy(nim_pathname[o], new_nim_pathname[o], sizeof nim_pathname[o]);
        net_src_routing_enabled[o] = new_net_src_routing_enabled[o];
    }
    if (topology)
        configured_nodes_bitmap = refresh_nodes_map;
    nim_tables_take_new();
    if (topology)
        update_monitoring();
    machinesInst = newInstance;
    // Packets of the previous configuration id stay accepted through the grace period.
    const uint32_t previous = machinesId;
    machinesId = machinesIdTmp;
    machinesIdTmp = previous;
}

// After the modules were stopped: interfaces read again, proclaims and service lists
// renewed, the modules started with their new settings, the routes published.
void refresh_wrap_up()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group.is_entry_allocated(o))
            am_group[o].disable_ping = 0;
    initialize_disable_ping();
    get_adapter_information();
    set_adapter_information();
    const int saved = CurAdap;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!in_use(o))
            continue;
        CurAdap = o;
        server_state &s = am_group[o];
        const bool known = s.myself.address != UNKNOWN_IP_ADDR;
        if (known)
            copy_GSid_array(new_service_list[o], s.service_list);
        if (known && adapter_enabled[o])
            update_proclaim(o);
        if (adapter_enabled[o])
            s.adapter_maybe_down = 0;
        timer_off(s.Tunstable_quarantine);
        s.lastNetmonStatus = NMS_UNSET;
    }
    restart_NIMs();
    initialize_nonIP_communications(1);
    CurAdap = saved;
    if (nct != nullptr && nct->start_update())
        nct->end_update();
    disable_heartbeat_info();
    new_configuration_reset_entries();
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
    if (is_in_grace_period())
        deactivate_grace_period();
    if (no_quiesce_mode)
        cancel_protocols();
    if (securityErrorMustExit) {
        fc_eid_t eid;
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SECMODE_ER, FFDC_ERROR, &eid, nullptr, 0);
        print_error("do_refresh", 240, progname, static_cast<long>(CurAdap), eid);
        exit_signal_handler(-1);
    }

    fill_old_offsets();
    if (membership_changes()) {
        keep_configuration_in_force();
        is_executing_refresh = 0;
        is_migration_refresh = 0;
        return check_if_no_local_adapter();
    }
    fill_new_config_old_offsets();

    const bool topology = any_refresh_topology_change || any_net_parameters_change() || any_nim_pathname_change() ||
                          nim_tables_change() || any_service_address_change();
    any_refresh_topology_change = topology ? 1 : 0;
    if (topology) {
        shutdown_NIMs();
        destroy_nonIP_communications();
    }
    restore_data_struct_for_refresh(topology);

    incorporate_tunables(1);
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (new_netname[o][0] != '\0')
            per_offset_tunables(1, o);
    adjust_daemonwide_time_intervals();
    print_daemonwide_time_intervals();

    set_grace_period(no_quiesce_mode ? timeval{10, 0} : Trefresh_quiesce_interval);
    is_in_refresh_grace_period = 1;

    if (topology) {
        refresh_wrap_up();
    } else {
        nim_stop_heartbeating();
        nim_resume_heartbeating();
    }

    deallocate_refresh();
    const int none = check_if_no_local_adapter();
    is_executing_refresh = 0;
    is_migration_refresh = 0;
    return none;
}
