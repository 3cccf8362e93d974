// The configuration's start-up: what every reading of the machines list starts from,
// and the one-time taking into use of the first list read. A refresh applies later
// lists by comparing them with the one in force; at start-up there is nothing to
// compare with, so each network's record is simply built from its adapters in list
// order, the local node's adapter as myself and every other as the next node record.
#include <tpsv_assert.h>
#include <tpsv_config_records.h>
#include <tpsv_errlog.h>
#include <tpsv_tunable.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_machines.h>
#include <tpsv_mem.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_nim_tables.h>
#include <tpsv_print.h>
#include <tpsv_refresh_config.h>
#include <tpsv_state.h>

#include <string.h>

int any_refresh_topology_change = 0;
int any_network_added_deleted = 0;
int any_adapter_slide = 0;
config_array *new_config[TPSV_MAX_OFFSETS] = {};
int rebuild_nct_row[TPSV_MAX_OFFSETS] = {};
node_bitmap configured_nodes_bitmap;
int total_adapters = 0;

namespace {

adapter_info_array_t *fresh_table()
{
    adapter_info_array_t *t = alloc_new_adapter_info_array_t();
    adapter_info_array_t_init(t);
    return t;
}

// The tunables a reading starts from: nothing configured.
void unset_tunables(ts_tunables &t)
{
    t.frequency = t.sensitivity = -1;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        t.per_offset_frequency[o] = t.per_offset_sensitivity[o] = -1;
    t.fixed_priority = t.log_length = t.mirva_version = -1;
    t.pinRequest = 0;
}

} // namespace

void initialize_refresh_startup()
{
    is_in_quiesce_state = 0;
    Trefresh_quiesce.tv_sec = Trefresh_propagate.tv_sec = TPSV_TIMER_OFF;
    Trefresh_quiesce.tv_usec = Trefresh_propagate.tv_usec = 0;
    is_in_refresh_grace_period = 0;
    current_configuration = fresh_table();
    new_config_old_offset = fresh_table();
    new_configuration = fresh_table();
    nim_tables_create();
    for (int &on : net_src_routing_enabled)
        on = 1;
    clear_bitmap(refresh_nodes_map);
    clear_bitmap(configured_nodes_bitmap);
    for (GSid_array &list : new_service_list)
        clear_GSid_array(list);
}

void initialize_refresh()
{
    any_refresh_topology_change = any_network_added_deleted = any_adapter_slide = 0;
    is_executing_refresh = 0;

    current_ts_tunables = new_ts_tunables;
    unset_tunables(new_ts_tunables);

    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        new_offsets[o] = old_offsets[o] = -1;
        is_original_network_deleted[o] = 0;
        new_netname[o][0] = new_nettype[o][0] = new_netparameters[o][0] = new_nim_pathname[o][0] = '\0';
        new_net_src_routing_enabled[o] = 1;
        new_all_nodes[o] = nullptr;
        new_config[o] = nullptr;
        rebuild_nct_row[o] = 0;
        if (am_group.is_entry_allocated(o)) {
            server_state &s = am_group[o];
            s.must_initialize = s.must_init_self_up = s.must_issue_local_join = s.must_resort = 0;
            s.i_am_new_leader = 0;
        }
    }

    if (current_configuration != nullptr && current_configuration->is_initialized) {
        adapter_info_array_t_delete(current_configuration);
        ccst_free(current_configuration);
        current_configuration = new_configuration;
        new_configuration = fresh_table();
        adapter_info_array_t_init(new_config_old_offset);
    }

    clear_bitmap(refresh_nodes_map);
    for (GSid_array &list : new_service_list)
        clear_GSid_array(list);
    nim_tables_clear_new();
}

void incorporate_tunables(int refresh)
{
    if (refresh == 0 || new_ts_tunables.fixed_priority != current_ts_tunables.fixed_priority)
        tpsv_sched_setprio(new_ts_tunables.fixed_priority);
    if (new_ts_tunables.log_length != -1)
        max_log_length = new_ts_tunables.log_length;
    if (refresh == 0 || new_ts_tunables.pinRequest != current_ts_tunables.pinRequest)
        tpsv_pinning(new_ts_tunables.pinRequest);
}

int check_if_no_local_adapter()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group[o].in_use && am_group[o].myself.address != UNKNOWN_IP_ADDR)
            return 0;
    const int tmpl = tsRealm == TS_REALM_MIRVA     ? TS_MVLOCAL_ER
                     : tsRealm == TS_REALM_CLUSTER ? TS_ZTLOCAL_ER
                                                   : TS_QVLOCAL_ER;
    fc_eid_t eid;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", tmpl, FFDC_ERROR, &eid, nullptr, 0);
    print_imsg(716, progname, static_cast<long>(CurAdap), eid);
    return 1;
}

void set_network_kind(int offset, const char *caller)
{
    server_state &s = am_group[offset];
    int cursor = 0;
    const adapter_config_t *first = get_first_adapter_config_t(new_configuration, offset, cursor);
    s.nonIpFlag = first != nullptr && first->devName[0] != '\0' ? 1 : 0;
    if (new_ts_tunables.enable_ipat && !s.nonIpFlag) {
        s.enable_config = 1;
        ccst_printf(caller, "IPAT enabled on offset %d\n", offset);
    } else {
        s.enable_config = 0;
        ccst_printf(caller, "IPAT disabled on offset %d\n", offset);
    }
}

void incorporate_configuration()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        adapter_enabled[o] = adapter_control[o] = 0;
    incorporate_tunables(0);
    init_daemonwide_time_intervals();

    total_in_adapter_config_t(new_configuration, total_adapters);
    mon_adapters_init(total_adapters);
    nim_tables_take_new();

    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (new_netname[o][0] == '\0')
            continue;
        const int records = entries_in_one_offset(new_configuration, o);
        CurAdap = o;
        am_group.allocate_entry(o, records);
        server_state &s = am_group[o];
        s.in_use = 1;
        memcpy(netname[o], new_netname[o], sizeof netname[o]);
        memcpy(nettype[o], new_nettype[o], sizeof nettype[o]);
        memcpy(netparameters[o], new_netparameters[o], sizeof netparameters[o]);
        memcpy(nim_pathname[o], new_nim_pathname[o], sizeof nim_pathname[o]);
        net_src_routing_enabled[o] = new_net_src_routing_enabled[o];
        init_node_t_hash_queues(o);
        set_network_kind(o, "incorporate_configuration");
        int cursor = 0;
        for (const adapter_config_t *r = get_first_adapter_config_t(new_configuration, o, cursor); r != nullptr;
             r = get_next_adapter_config_t(new_configuration, o, cursor)) {
            const bool mine = r->node_number == my_node_number;
            if (mine && !adapter_force_disable[o])
                adapter_enabled[o] = adapter_control[o] = 1;
            mon_nodes_mark_configured(r->node_number);
            mon_adapters_fill(o + TPSV_MAX_OFFSETS * r->node_number, r->addr, r->name, r->type);
            node_t *n = nullptr;
            if (mine) {
                n = &s.myself;
            } else {
                TPSV_ASSERT(s.all_nodes.last_node + 1 < records);
                n = &s.all_nodes.node[++s.all_nodes.last_node];
            }
            fill_new_node_t(n, r->node_number, r->addr, r->type, r->name, r->devName);
            node_t_hash_queues_insert(n, o);
        }
        per_offset_tunables(0, o);
    }

    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (!GSid_array_is_empty(new_service_list[o]) && am_group.is_entry_allocated(o))
            copy_GSid_array(new_service_list[o], am_group[o].service_list);

    adjust_daemonwide_time_intervals();
    print_daemonwide_time_intervals();
    check_if_no_local_adapter();
    configured_nodes_bitmap = refresh_nodes_map;
    machinesInst = newInstance;
    no_quiesce_mode = tsRealm == TS_REALM_CLUSTER && tsEnvironment == TS_ENV_PELMORAN ? 1 : 0;
    CurAdap = 0;
}
