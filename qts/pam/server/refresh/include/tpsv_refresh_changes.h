// The steps of a refresh's application that compare the configuration in force with the
// list read and carry every difference over: the verdict on each adapter, removed and
// added networks and adapters, new addresses and adapter numbers, networks that move to
// another offset, adapters that slide between networks of one base name, and the groups
// sorted and formed again afterwards. do_refresh calls them in a fixed order; they work
// on the per-network copies it saved, filed by old offset. Main thread only.
#ifndef TPSV_REFRESH_CHANGES_H
#define TPSV_REFRESH_CHANGES_H

#include <tpsv_config_records.h>
#include <tpsv_ids.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_types.h>

// The monitored-adapter table being built for the list read; it replaces mon_adapters
// when the topology changes.
extern mon_adapters_class new_mon_adapters;
// Per old offset: the network subscriptions' list head, carried to the new offset.
extern mon_adapter_entry saved_mon_entire_net[TPSV_MAX_OFFSETS];
// The capacity of every saved node array (set by the saving).
extern int refresh_max_entries;

// The died-because-removed mark: bit 27 of an id's instance word. An adapter that leaves
// a group because the list no longer holds it is reported with it, one that moves to
// another network without it.
constexpr uint32_t TPSV_DIED_BECAUSE_REMOVED = 0x08000000u;
void set_died_because_removed_flag(GSid_array &list);
void set_died_because_removed_flag(GSid_t &id);

// The verdict on every adapter (same, deleted, added, replaced, slid) and whether each
// was a group member when the refresh began.
void fill_adapter_config_t_flag();
void fill_adapter_config_t_flag_initially();
void fill_adapter_config_t_flag_with_slides();
void fill_adapter_in_grp();

// The application, in do_refresh's order.
void handle_deleted_networks();
void handle_deleted_adapters();
// The saved copies of old offset o without this node's adapter (removed, or slid away with
// nothing in its place): no address, boot address or id, uncontrolled, as a network that
// never had a local adapter. A copy that kept the adapter's address would still take the
// module's reports and the packets for it, which now belong to another network.
void local_adapter_leaves(int o);
void handle_address_changes();
void implement_adapter_number_changes();
void handle_added_adapters();
void slide_networks();
void handle_added_networks();
// After the copies are written back: changed groups sorted again, leaders and
// neighbours recomputed; then the networks started afresh where they must be.
void handle_group_changes();
void refresh_wrap_up();

// Slides: the membership flags and the clients' death notifications (right after the
// verdicts), and the carry-over of node records and ids into the destination.
void issue_adapter_slide_events();
void compute_from_in_group();
void issue_adapter_slide_death_events();
void handle_adapter_slides();

// Id-list operations on the records of an old offset.
void remove_deleted_and_slid_adapters_in_GSid_array(int offset, GSid_array &list);
void remove_remote_deleted_and_slid_adapters_in_GSid_array(int offset, GSid_array &list);
void remove_slid_adapters_in_GSid_array(int offset, GSid_array &list);
// The node's member id in group (found by its live node record at offset) appended to
// died; others becomes group without it. Nothing when it is not a member.
void prepare_death_notification_for_adapter(int offset, int node, const GSid_array &group, GSid_array &died,
                                            GSid_array &others);
// A configuration entry of the record as it is filed under the new offset.
void fill_config_entry_from_adapter_config_t(int old_offset, const adapter_config_t *rec, config_entry &entry);
void new_configuration_reset_entries();

#endif
