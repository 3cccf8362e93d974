// The undoing of a failed refresh reading, which the machines-list reader asks for.
#include <tpsv_config_records.h>
#include <tpsv_nim_tables.h>
#include <tpsv_refresh.h>
#include <tpsv_refresh_config.h>
#include <tpsv_timers.h>

void undo_initialize_refresh()
{
    new_ts_tunables = current_ts_tunables;
    // The failed reading's records go at once, so that a list that keeps failing does
    // not hold memory until the next reading.
    adapter_info_array_t *failed = new_configuration;
    new_configuration = current_configuration;
    current_configuration = failed;
    adapter_info_array_t_init(current_configuration);
    adapter_info_array_t_init(new_config_old_offset);
    refresh_nodes_map = configured_nodes_bitmap;
    machinesIdTmp = is_in_refresh_grace_period ? machinesIdTmp : machinesId;
    nim_tables_clear_new();
}
