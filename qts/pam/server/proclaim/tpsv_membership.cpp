// (Re)initialisation of a network's membership to the own adapter alone, and the
// comparison of the group last reported with a new one. A network starts every
// membership life here: unstable, leading a group of one, proclaiming at once, with its
// heartbeat timers started from now.
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_heartbeat_info.h>
#include <tpsv_client_grace.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_lookup.h>
#include <tpsv_membership.h>
#include <tpsv_print.h>
#include <tpsv_proclaim.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <stdio.h>
#include <string.h>

// Puts the record of the network in CurAdap back to its starting values and works out group
// changes on the way. initialize_state has init_group build the group of one, then looks at
// last_group: if empty, the interface data is read; otherwise figure_out_who_changed compares it
// with the new group. The comparison leaves its results in the globals below and overwrites them
// on its next run, so a caller reads them straight afterwards. Client reports go out in the order
// join, deaths, new group, the last once the record is filled in.
GSid_array dead_list = {-1, {}};
GSid_array joined_list = {-1, {}};
int someone_died = 0;
int someone_joined = 0;
int GSMonch = 0;
GSid_array GSMondetail = {-1, {}};
int delaySimDeath = 0;

namespace {

// Reports an adapter event of CurAdap to the clients for the adapters of list.
void report(int kind, const GSid_array &list)
{
    // GSMonch is non-zero just for the duration of the send, while GSMondetail keeps its copy of
    // the list afterwards.
    GSMonch = kind;
    copy_GSid_array(list, GSMondetail);
    send_adapter_mon_messages(GSMonch, &GSMondetail);
    GSMonch = 0;
}

// The nodes of a set as two upper-case hex digits per byte, bytes 0 to last_set / 8.
void log_nodes(int message, const node_bitmap &nodes)
{
    const int last = nodes.last_set / 8; // toward zero: an empty set shows byte 0
    // Two digits for each of 257 bytes plus the terminator; the loop's bound of 257 keeps the text
    // inside it. A last_set of 17 gives bytes 0 to 2, so six digits.
    char text[2 * 257 + 1];
    int n = 0;
    for (int b = 0; b <= last && b < 257; ++b)
        n += snprintf(text + n, sizeof text - static_cast<size_t>(n), "%02X", nodes.bitmap[b]);
    text[n] = '\0';
    print_imsg(message, progname, static_cast<long>(CurAdap), nodes.num_set, text);
}

// Takes the interface data from the first entry of all_adapters carrying the adapter's current
// address. The list is not re-read here, so it must already be filled.
void set_network_interface(server_state &s)
{
    const adapter_info *found = nullptr;
    for (const adapter_info &a : all_adapters)
        if (a.alias_address == s.myself.address) {
            found = &a;
            break;
        }
    if (found == nullptr) {
        print_error("initialize_state", 2, progname, static_cast<long>(CurAdap));
        TPSV_ASSERT(found != nullptr);
    }
    // A non-IP network keeps the type it already has; on an IP network the interface name replaces
    // it.
    if (s.nonIpFlag == 0) {
        copy_to_field(s.myself.type, sizeof s.myself.type, found->name, sizeof found->name);
    }
    // Broadcast needs a capable interface, the network's enable flag and a network type that does
    // not begin with "Geo_".
    s.broadcast_capable = found->broadcast_capable && strncmp(nettype[CurAdap], "Geo_", 4) != 0 &&
                                  broadcast_enabled[CurAdap]
                              ? Hb_True
                              : Hb_False;
    s.subnet_mask = found->subnet_mask;
    s.mtu_size = found->mtu_size;
    s.broadcast_mask = ~s.subnet_mask;
    print_imsg(593, progname, static_cast<long>(CurAdap), s.myself.type, print_addr(s.myself.address),
               s.broadcast_capable ? "BROADCAST" : "NO BROADCAST");
}

} // namespace

void initialize_state(InitReason reason)
{
    server_state &s = am_group[CurAdap];
    clear_GSid_array(dead_list);
    clear_GSid_array(joined_list);
    clear_GSid_array(s.my_group);
    s.CurrentVersion = version;

    disable_heartbeat_info(CurAdap);
    init_group(reason);
    if (maxGroupMember == -1)
        maxGroupMember = 0;
    if (reason == ReEnabled)
        report(Hb_Join, s.my_group);

    // last_group is still the group before this call. With A, B and C in it and A the own adapter,
    // B and C are reported dead; A is not, even under a new instance, because addresses alone are
    // compared.
    if (!GSid_array_is_empty(s.last_group)) {
        figure_out_who_changed(s.last_group, s.my_group);
        if (someone_died) {
            GSMonch = Hb_Death;
            copy_GSid_array(dead_list, GSMondetail);
            // Works on the copy in GSMondetail between copying and sending, which is why report()
            // is not used here.
            clear_died_because_removed_flag(GSMondetail);
            send_adapter_mon_messages(GSMonch, &GSMondetail);
            GSMonch = 0;
        }
    } else {
        set_network_interface(s);
    }

    // Must follow init_group, since targets are sorted by the subnet of my_id. The rebuild also
    // replaces the table moves the comparison has just made.
    initialize_proclaim();
    // Overwritten only after the comparison; any earlier and the group would be compared with
    // itself, hiding the deaths.
    copy_GSid_array(s.my_group, s.last_group);

    neighbor(s.my_group, s.my_id, s.my_neighbor[EDownStream]);
    calc_neighbor(s.my_group, s.my_id, s.my_neighbor[EUpStream]);
    // The leader has to be known before the next call, which derives the crown prince from it.
    leader(s.my_group, s.my_leader);
    neighbor(s.my_group, s.my_leader, s.my_crown_prince);

    s.i_am_the_leader = 1;
    s.leader_died = 0;
    s.waiting = 0;
    s.committing_client = 0;
    s.committing_leader = 0;
    s.just_committed = 0;
    s.acks_sent = 0;
    s.my_gstatus = Hb_Group_Unstable;

    GET_TIME_OF_DAY(Tcurtime);
    const timeval now = Tcurtime;
    s.Tunstable = now;
    if (timer_is_set(s.Treach_grace)) {
        // The unstable period then ends with the reachability grace.
        const timeval grace_end = add_time(s.Treach_grace, s.Treach_grace_interval);
        // With now at 100, an unstable interval of 10 and a grace ending at 125, 110 is sooner
        // than 125, so Tunstable becomes 115 and runs out at 125. A later natural end is left
        // alone.
        if (sooner(add_time(now, s.Tunstable_interval), grace_end))
            s.Tunstable = subtract_time(grace_end, s.Tunstable_interval);
    }
    print_time("Tunstable\t", s.Tunstable);
    // An earlier value survives only when no reachability grace is set. Otherwise the timer takes
    // the end of the grace, or the present time if there is none.
    if (!(timer_is_set(s.TifUnstableSetNCT) && !timer_is_set(s.Treach_grace))) {
        s.TifUnstableSetNCT = timer_is_set(s.Treach_grace) ? add_time(s.Treach_grace, s.Treach_grace_interval) : now;
        print_time("TifUnstableSetNCT\t", s.TifUnstableSetNCT);
    }

    s.hb_direction = EDownStream;
    for (int d = 0; d < 2; ++d) {
        s.Thbeat_send[d] = now;
        s.Thbeat_rcv[d] = now;
    }
    // A start time of zero lies so far back that the proclaim interval has already run out.
    s.Tproclaim = {0, 0};
    s.proclaim_cycle = 1;

    // Treach_grace, Tunstable and TifUnstableSetNCT are deliberately absent from this list, as
    // their values from above must last. Tjoin goes off together with the waiting flag cleared
    // earlier, ending any outstanding join.
    for (timeval *t : {&s.Tstable, &s.Tjoin, &s.Tjoin_batch, &s.Tptcack, &s.Tcommitack, &s.Tcommitbroadcastack,
                       &s.Tcommit, &s.Tnodeconnectivity, &s.Tgroupconnectivity, &s.Tgrace[0], &s.Tgrace[1],
                       &s.Tgrace_request[0], &s.Tgrace_request[1], &s.Tping, &s.Tadapterconfiguration,
                       &s.TnonIPconnected, &s.Tunstable_saved, &s.Tgrace_resend})
        timer_off(*t);
    s.Tgrace_interval[0] = s.Tgrace_interval[1] = Tzero_interval;

    s.lastNetmonStatus = NMS_UNSET;
    // Twice the heartbeat interval, computed in microseconds: a heartbeat every 1 s gives a
    // proclaim every 2 s.
    s.Tproclaim_interval = time_from_us(2 * time_us(s.Thbeat_send_interval));
    s.adapter_configuration_serial_number = 0;
    s.missing_heartbeats[0] = s.missing_heartbeats[1] = 0;
    // Settles the request that handle_proclaim raises when the own leader has left this adapter
    // out.
    s.re_initialize = 0;
    s.adapter_maybe_down = 0;
    s.incoming_bcasts_cnt = 0;
    s.incoming_unicasts_cnt = 0;

    // Init starts the network's life: a list left over would only leak, so it is
    // released as the other reasons release it.
    if (reason != Init || s.graceList != nullptr)
        cleanup_graceList(CurAdap);
    s.graceList = nullptr;
    s.death_in_family_retry_cnt = 0;
    s.death_in_family_timer_id = 0;
    if (reason != Dissolve)
        s.adapter_quiesce_grace_period_cnt = 0;
    s.changed = 1;
    s.received_messages = 0;

    report(Hb_New_Group, s.my_group);
    initialize_disable_ping();

    // Restarts a node-wide unstable period that is still running, but does not revive an expired
    // one. Started at 50 with an interval of 60, it restarts at time 100 and stays expired at 115.
    if (!hbSimDeath && !delaySimDeath && timer_is_set(Tnode_unstable) &&
        !after_time(now, Tnode_unstable, Tnode_unstable_interval))
        Tnode_unstable = now;
}

// Files the old members by address and strikes out those found in the new group; whatever remains
// has died. A member back under a new instance therefore counts as neither dead nor joined.
void figure_out_who_changed(const GSid_array &old_group, const GSid_array &new_group)
{
    server_state &s = am_group[CurAdap];
    clear_GSid_array(dead_list);
    clear_GSid_array(joined_list);
    node_bitmap died, joined;
    clear_bitmap(died);
    clear_bitmap(joined);
    someone_died = someone_joined = 0;

    H_table_str *old_members = Hash_init("old group", old_group.last_id + 1);
    for (int i = 0; i <= old_group.last_id; ++i)
        Hash_insert(ADDRESS_OF_ID(old_group.id[i]), old_members, const_cast<GSid_t *>(&old_group.id[i]));

    for (int i = 0; i <= new_group.last_id; ++i) {
        const GSid_t &id = new_group.id[i];
        const uint32_t a = ADDRESS_OF_ID(id);
        if (Hash_delete(a, old_members) != nullptr)
            continue;
        add_id_to_GSid_array(joined_list, id);
        // An address without a node number still enters the list; it is just missing from the
        // logged node set.
        const int node = lookup_node_number(a);
        if (node >= 0)
            add_node_to_bitmap(node, joined);
        if (s.localProcTbl == nullptr || Hash_delete(a, s.localProcTbl) == nullptr)
            if (s.nonLocalProcTbl != nullptr)
                Hash_delete(a, s.nonLocalProcTbl);
    }
    // What is left died; taken in the old group's order.
    for (int i = 0; i <= old_group.last_id; ++i) {
        const GSid_t &id = old_group.id[i];
        const uint32_t a = ADDRESS_OF_ID(id);
        // Deleting while testing also means an address occurring twice in the old group is listed
        // once.
        if (Hash_delete(a, old_members) == nullptr)
            continue;
        add_id_to_GSid_array(dead_list, id);
        const int node = lookup_node_number(a);
        if (node >= 0)
            add_node_to_bitmap(node, died);
        void *target;
        // The original tables remember which side an adapter belongs to. The entry put back is the
        // configured target with its placeholder instance, not the dead member's id; an address in
        // neither table is not proclaimed to again.
        if (s.origLocalProcTbl != nullptr && (target = Hash_search(a, s.origLocalProcTbl)) != nullptr) {
            if (s.localProcTbl != nullptr)
                Hash_insert(a, s.localProcTbl, target);
        } else if (s.origNonLocalProcTbl != nullptr && (target = Hash_search(a, s.origNonLocalProcTbl)) != nullptr) {
            if (s.nonLocalProcTbl != nullptr)
                Hash_insert(a, s.nonLocalProcTbl, target);
        }
    }
    if (!GSid_array_is_empty(dead_list)) {
        log_nodes(694, died);
        someone_died = 1;
    }
    if (!GSid_array_is_empty(joined_list)) {
        log_nodes(695, joined);
        someone_joined = 1;
    }
    Hash_free(old_members);
}
