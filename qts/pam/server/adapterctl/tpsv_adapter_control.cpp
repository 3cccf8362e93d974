// The local adapter of a network under the daemon's control: enabling and disabling it
// (for client requests and for the rest of the daemon), taking it out of heartbeating
// and back (ifconfig down and up), moving it to a service address and back, swapping
// addresses with another local adapter, and the boot-to-service move of adapter
// discovery. Three switches per network say where an adapter stands: adapter_control,
// adapter_enabled, send_receive_enabled (tpsv_globals.h). An operation on a network
// that is not configured is refused like an offset out of range: no request reaches
// the placeholder record of an unused offset.
#include <tpsv_adapter_control.h>
#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <cu_clock.h>
#include <tpsv_heartbeat_info.h>
#include <tpsv_connectivity.h>
#include <tpsv_death.h>
#include <tpsv_errlog.h>
#include <tpsv_forced_down.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_log.h>
#include <tpsv_lookup.h>
#include <tpsv_membership.h>
#include <tpsv_nim_control.h>
#include <tpsv_print.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>
#include <tpsv_timer.h>
#include <tpsv_timers.h>

#include <string.h>
#include <unistd.h>

namespace {

// Restores CurAdap when the operation ends.
struct CurAdapScope {
    int saved = CurAdap;
    explicit CurAdapScope(int offset) { CurAdap = offset; }
    ~CurAdapScope() { CurAdap = saved; }
};

// An offset 0-15 of a configured network; else error 75 under fn.
bool valid_offset(const char *fn, int offset)
{
    if (offset >= 0 && offset < TPSV_MAX_OFFSETS && am_group.is_entry_allocated(offset) && am_group[offset].in_use)
        return true;
    print_error(fn, 75, progname, CurAdap, static_cast<long>(offset));
    return false;
}

// The network's node-reachability grace period runs.
bool reach_grace_runs(const server_state &s)
{
    if (!timer_is_set(s.Treach_grace))
        return false;
    timeval now;
    GET_TIME_OF_DAY(now);
    return !after_time(now, s.Treach_grace, s.Treach_grace_interval);
}

Hb_Adapter_Index local_adapter_index(const server_state &s)
{
    const Hb_Adapter_Index i = mon_adapters.index_by_address(s.myself.address);
    if (!(i != HB_NO_ADAPTER_INDEX))
        tpsv_assert_fail("adap_idx != ((Hb_Adapter_Index)-1)", __FILE_NAME__, __LINE__);
    return i;
}

// Opens the not-connected module of the network's local adapter, if there is one.
void open_local_module(int offset)
{
    server_state &s = am_group[offset];
    if (s.myself.address == UNKNOWN_IP_ADDR)
        return; // not configured: there is no interface to open
    nim_open_disconnected(mon_adapters[local_adapter_index(s)].type, offset);
}

// The local adapter's record in the network's address index moves from its current
// address to address (the boot address stays filed).
void move_local_address(server_state &s, uint32_t address)
{
    const uint32_t current = s.myself.address;
    node_t *record = s.adapterByAddr != nullptr ? static_cast<node_t *>(Hash_search(current, s.adapterByAddr)) : nullptr;
    if (record == nullptr)
        record = &s.myself;
    if (s.adapterByAddr != nullptr && current != s.myself.defined)
        Hash_delete(current, s.adapterByAddr);
    record->address = address;
    s.myself.address = address;
    if (s.adapterByAddr != nullptr)
        Hash_insert(address, s.adapterByAddr, record);
}

void reply(mon_client_entry *client, Hb_Request_Status status)
{
    send_message_to_client(client, HB_CONFIG_ADAPTER, dummy_id, dummy_gid, dummy_status, dummy_name, nullptr, 0,
                           status);
}

// A request for a network not in use is answered HB_NO_SUCH_NETWORK.
bool known_network(mon_client_entry *client, const char *fn, int offset)
{
    if (valid_offset(fn, offset))
        return true;
    reply(client, HB_NO_SUCH_NETWORK);
    return false;
}

// Configure, unconfigure and swap work only on a configured adapter that is not enabled.
bool movable(mon_client_entry *client, int offset)
{
    if (adapter_enabled[offset]) {
        reply(client, HB_ADAPTER_ENABLED);
        return false;
    }
    if (am_group[offset].myself.address == UNKNOWN_IP_ADDR) {
        reply(client, HB_ADAPTER_NOT_CONFIG);
        return false;
    }
    return true;
}

} // namespace

void handle_enable_adapter(short offset)
{
    if (!valid_offset("handle_enable_adapter", offset))
        return;
    CurAdapScope scope(offset);
    server_state &s = am_group[offset];
    print_imsg(803, progname, CurAdap, print_addr(s.myself.address));
    if (s.myself.address == UNKNOWN_IP_ADDR) {
        // This node has no adapter on the network: nothing to ping from or to control.
        print_imsg(648, progname, CurAdap);
        return;
    }
    if (!adapter_control[offset]) {
        if (send_receive_enabled[offset])
            open_local_module(offset);
        nim_close_and_reopen_others_same_net(offset);
        adapter_control[offset] = 1;
        s.received_messages = 0;
        s.lastNetmonStatus = NMS_UNSET;
        send_pings();
        GET_TIME_OF_DAY(s.Tping);
    } else if (!adapter_enabled[offset]) {
        if (s.received_messages > 0) {
            adapter_enabled[offset] = 1;
            get_adapter_information();
            fd_swap_on_enable(offset);
            set_adapter_information_one_offset(offset);
        }
        if (adapter_enabled[offset]) {
            update_monitoring();
            initialize_state(ReEnabled);
            print_imsg(647, progname, CurAdap);
        } else {
            print_imsg(648, progname, CurAdap);
        }
    } else {
        print_imsg(649, progname, CurAdap);
    }
}

void disable_adapter(short offset, int close_module)
{
    if (!valid_offset("disable_adapter", offset))
        return;
    CurAdapScope scope(offset);
    server_state &s = am_group[offset];
    print_imsg(802, progname, CurAdap, print_addr(s.myself.address));

    if (adapter_enabled[offset] && !is_executing_refresh && s.my_group.last_id > 0) {
        notify_leader_of_node_death_3p(s.my_id, 0);
        if (s.nonIpFlag)
            usleep(500000); // let the message leave before the module goes
    }
    nim_cancel_disable_and_close(s.myself.address, close_module);

    if (!adapter_enabled[offset]) {
        adapter_control[offset] = 0;
        timer_off(s.TifUnstableSetNCT);
        timer_off(s.Tunstable_quarantine);
        print_imsg(651, progname, CurAdap);
        return;
    }

    adapter_control[offset] = 0;
    adapter_enabled[offset] = 0;
    s.received_messages = 0;

    // Every member of the group is gone as far as the clients can tell.
    copy_GSid_array(s.my_group, GSMondetail);
    clear_died_because_removed_flag(GSMondetail);
    GSMonch = Hb_Death;
    send_adapter_mon_messages(Hb_Death, &GSMondetail);
    GSMonch = 0;

    const bool grace = reach_grace_runs(s);
    if (!(close_module && grace)) {
        set_disabled_local_adapter_in_nct(offset);
        clear_GSid_array(s.last_stable_group);
    }
    timer_off(s.TifUnstableSetNCT);
    timer_off(s.Tunstable_quarantine);

    if (!hbSimDeath && !delaySimDeath && timer_is_set(Tnode_unstable)) {
        timeval now;
        GET_TIME_OF_DAY(now);
        if (!after_time(now, Tnode_unstable, Tnode_unstable_interval))
            Tnode_unstable = now;
    }
    if (grace)
        timer_off(Tnodereachability);
    else if (!is_executing_refresh)
        compute_node_reachability();

    clear_GSid_array(s.my_group);
    clear_GSid_array(s.last_group);
    disable_heartbeat_info(offset);
    s.death_in_family_retry_cnt = 0;
    if (s.death_in_family_timer_id != 0) {
        if (daemon_timer_p != nullptr)
            daemon_timer_p->unschedule(s.death_in_family_timer_id);
        s.death_in_family_timer_id = 0;
    }
    print_imsg(650, progname, CurAdap);

    if (is_executing_refresh)
        return;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!adapter_enabled[o] || !am_group.is_entry_allocated(o))
            continue;
        server_state &other = am_group[o];
        if (other.my_gstatus == Hb_Group_Unstable)
            continue;
        CurAdap = o;
        if (!other.i_am_the_leader) {
            print_imsg(578, progname, CurAdap);
            send_node_connectivity();
        } else if (other.my_group.last_id > 0) {
            print_imsg(579, progname, CurAdap);
            send_group_connectivity();
        }
    }
}

void handle_disable_adapter(short offset)
{
    disable_adapter(offset, 0);
}

void handle_ifconfig_down(short offset)
{
    if (!valid_offset("handle_ifconfig_down", offset))
        return;
    CurAdap = offset;
    if (!send_receive_enabled[offset]) {
        print_imsg(657, progname, CurAdap);
        return;
    }
    send_receive_enabled[offset] = 0;
    disable_heartbeat_info(offset);
    nim_close_open(am_group[offset].myself.address);
    print_imsg(656, progname, CurAdap);
    if (adapter_control[offset]) {
        handle_disable_adapter(offset);
        adapter_control[offset] = 1; // taken up again when it comes back
    }
}

void handle_ifconfig_up(short offset)
{
    if (!valid_offset("handle_ifconfig_up", offset))
        return;
    CurAdap = offset;
    if (send_receive_enabled[offset]) {
        print_imsg(659, progname, CurAdap);
        return;
    }
    send_receive_enabled[offset] = 1;
    print_imsg(658, progname, CurAdap);
    open_local_module(offset);
}

void handle_configure_adapter(mon_client_entry *client, short offset, unsigned long address)
{
    if (!known_network(client, "handle_configure_adapter", offset))
        return;
    server_state &s = am_group[offset];
    const uint32_t current = s.myself.address, boot = s.myself.defined, wanted = static_cast<uint32_t>(address);
    print_imsg(804, progname, static_cast<long>(offset), print_addr(current), print_addr(wanted));
    if (!movable(client, offset))
        return;
    if ((wanted & s.subnet_mask) != (current & s.subnet_mask) || (wanted != boot && current != boot)) {
        reply(client, HB_INVALID_SERVICE_ADDRESS);
        return;
    }
    if (wanted == current) {
        reply(client, HB_SAME_ADDRESS);
        return;
    }
    const Hb_Adapter_Index mine = mon_adapters.index_by_address(current);
    const Hb_Adapter_Index held = mon_adapters.index_by_address(wanted);
    if (mine == HB_NO_ADAPTER_INDEX) {
        reply(client, HB_NO_SUCH_NETWORK);
        return;
    }
    if (held != HB_NO_ADAPTER_INDEX) {
        // Another adapter holds the address: only one of this network at a service
        // address gives it up, and returns to its own boot address.
        int where = -1;
        node_t *other = nullptr;
        for (int o = 0; o < TPSV_MAX_OFFSETS && other == nullptr; ++o)
            if (am_group.is_entry_allocated(o) && am_group[o].in_use && am_group[o].adapterByAddr != nullptr &&
                (other = static_cast<node_t *>(Hash_search(wanted, am_group[o].adapterByAddr))) != nullptr)
                where = o;
        if (other == nullptr) {
            // The table and the networks disagree; refuse rather than act on half of it.
            print_imsg(739, progname, CurAdap, __FILE_NAME__, static_cast<long>(__LINE__), "othernode != __null", 0L,
                       0L);
            reply(client, HB_INVALID_SERVICE_ADDRESS);
            return;
        }
        if (where != offset || other->address == other->defined) {
            reply(client, HB_INVALID_SERVICE_ADDRESS);
            return;
        }
        mon_adapters.modify_address(held, other->defined);
        Hash_delete(other->address, s.adapterByAddr);
        other->address = other->defined;
        Hash_insert(other->defined, s.adapterByAddr, other);
        s.my_new_config.last_node = 0;
        config_entry &e = s.my_new_config.node[0];
        memset(&e, 0, sizeof e);
        memcpy(e.type, mon_adapters[held].type, sizeof e.type);
        e.adapter = static_cast<uint16_t>(-static_cast<int>(mon_adapters[held].adapter_number));
        e.network = static_cast<int16_t>(address_to_network_offset(other->defined));
        e.defined = e.address = other->defined;
    }
    mon_adapters.modify_address(mine, wanted);
    move_local_address(s, wanted);
    clear_GSid_array(s.last_stable_group);
    send_config_update_messages();
    reply(client, HB_REQUEST_SUCCESSFUL);
}

void handle_unconfigure_adapter(mon_client_entry *client, short offset)
{
    if (!known_network(client, "handle_unconfigure_adapter", offset))
        return;
    if (!movable(client, offset))
        return;
    server_state &s = am_group[offset];
    const uint32_t current = s.myself.address;
    const Hb_Adapter_Index mine = mon_adapters.index_by_address(current);
    if (mine == HB_NO_ADAPTER_INDEX) {
        reply(client, HB_NO_SUCH_NETWORK);
        return;
    }
    for (unsigned k = 0; k < mon_adapters.size_of_mon_adapters(); ++k)
        if (k != mine && mon_adapters[static_cast<unsigned short>(k)].address == current) {
            ccst_printf("handle_unconfigure_adapter", "Multiple adapters with same address: adp %u %u addr 0x%x", k,
                        static_cast<unsigned>(mine), current);
            break;
        }
    mon_adapters.modify_address(mine, s.myself.defined);
    move_local_address(s, s.myself.defined);
    clear_GSid_array(s.last_stable_group);
    send_config_update_messages();
    reply(client, HB_REQUEST_SUCCESSFUL);
}

void swap_adapters(unsigned short index_a, unsigned short index_b)
{
    mon_adapters.swap_address(index_a, index_b);
    mon_adapter_entry &a = mon_adapters[index_a], &b = mon_adapters[index_b];
    mon_interest_entry *t = a.first_interest;
    a.first_interest = b.first_interest;
    b.first_interest = t;
    a.dense_index = index_a;
    b.dense_index = index_b;
}

void handle_swap_adapters(mon_client_entry *client, short offset, unsigned long address)
{
    if (!known_network(client, "handle_swap_adapters", offset))
        return;
    if (!movable(client, offset))
        return;
    server_state &s = am_group[offset];
    const uint32_t mine_address = s.myself.address, other_address = static_cast<uint32_t>(address);
    const Hb_Adapter_Index a = mon_adapters.index_by_address(mine_address);
    const Hb_Adapter_Index b = mon_adapters.index_by_address(other_address);
    if (a == HB_NO_ADAPTER_INDEX || b == HB_NO_ADAPTER_INDEX) {
        reply(client, HB_ADAPTER_NOT_CONFIG);
        return;
    }
    swap_adapters(a, b);
    int other = -1;
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group.is_entry_allocated(o) && am_group[o].in_use && am_group[o].myself.address == other_address)
            other = o;
    if (other >= 0) {
        const int t = send_receive_enabled[offset];
        send_receive_enabled[offset] = send_receive_enabled[other];
        send_receive_enabled[other] = t;
    }
    print_imsg(801, progname, CurAdap, static_cast<int>(offset), static_cast<int>(mon_adapters[a].adapter_number),
               print_addr(mine_address), other, static_cast<int>(mon_adapters[b].adapter_number),
               print_addr(other_address));
    send_config_update_messages();
    reply(client, HB_REQUEST_SUCCESSFUL);
}

int fake_boot_to_service(int offset, unsigned long service_address)
{
    if (!valid_offset("fake_boot_to_service", offset))
        return 0;
    server_state &s = am_group[offset];
    if (!GSid_array_is_empty(s.my_group))
        disable_adapter(static_cast<short>(offset), 1);
    else
        adapter_enabled[offset] = 0;
    adapter_control[offset] = 1;

    const uint32_t boot = s.myself.address, service = static_cast<uint32_t>(service_address);
    const Hb_Adapter_Index svc = mon_adapters.index_by_address(service);
    const Hb_Adapter_Index mine = mon_adapters.index_by_address(boot);
    if (mine == HB_NO_ADAPTER_INDEX || svc != HB_NO_ADAPTER_INDEX) {
        fc_eid_t eid = {};
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_MIGRATE_ER, FFDC_ERROR, &eid, nullptr, 0);
        if (mine == HB_NO_ADAPTER_INDEX)
            print_error("fake_boot_to_service", 228, progname, CurAdap, print_addr(boot), static_cast<const char *>(eid));
        else
            print_error("fake_boot_to_service", 229, progname, CurAdap, print_addr(service), print_addr(boot),
                        static_cast<const char *>(eid));
        return 0;
    }
    mon_adapters.modify_address(mine, service);
    move_local_address(s, service);
    handle_enable_adapter(static_cast<short>(offset));
    print_imsg(759, progname, static_cast<long>(offset), print_addr(boot), print_addr(service));
    update_monitoring();
    return 1;
}
