// The reaction to a received GROUP_PROCLAIM: a proclaim tells the proclaimer's addresses,
// which are taken into the node records first; then a leader that hears a group above its
// own asks to join it, and stops proclaiming until the answer comes or the wait runs out.
#include <tpsv_assert.h>
#include <cu_clock.h>
#include <tpsv_death.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_packet_kinds.h>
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

#include <arpa/inet.h>
#include <string.h>

namespace {

// Writes text of at most size - 1 characters into a field of size bytes, zero-padded.
void copy_text(char *field, size_t size, const char *text, size_t text_size)
{
    size_t n = 0;
    while (n + 1 < size && n < text_size && text[n] != '\0')
        ++n;
    memcpy(field, text, n);
    memset(field + n, 0, size - n);
}

// The client service's entry of an adapter's old address takes its new one. The entry of
// a configured adapter always exists: its absence is an inconsistency of our own tables.
void move_monitored_address(uint32_t old_address, uint32_t new_address)
{
    const uint16_t index = mon_adapters_index_by_address(old_address);
    TPSV_ASSERT(index != 65535);
    mon_adapters_modify_address(index, new_address);
}

// Every entry of both configurations whose defined address is the record's takes the
// record's current address.
void follow_in_configs(server_state &s, const node_t &rec)
{
    for (config_array *c : {&s.my_config, &s.my_new_config})
        for (int i = 0; i <= c->last_node && i < TPSV_MAX_CONFIG; ++i)
            if (c->node[i].defined == rec.defined)
                c->node[i].address = rec.address;
}

// A record's current address changes; the index follows (the defined address always stays
// filed, a moved one is filed beside it).
void readdress(server_state &s, node_t &rec, uint32_t address)
{
    if (rec.address != rec.defined)
        Hash_delete(rec.address, s.adapterByAddr);
    print_addr_change(rec.address, address, rec.defined);
    move_monitored_address(rec.address, address);
    rec.address = address;
    if (rec.address != rec.defined)
        Hash_insert(rec.address, s.adapterByAddr, &rec);
}

void reject(const node_t &node)
{
    print_imsg(754, progname, CurAdap, print_addr(node.address), print_addr(node.defined));
}

// Step 5 of a proclaim with a record: the proclaimer's addresses as it tells them.
// False when the proclaim is to be dropped.
bool reconcile_addresses(server_state &s, const GSid_t &from_id, const node_t &node, node_t *entry)
{
    if (entry->number == node.number) {
        if (entry->address != node.address) {
            ccst_printf("handle_proclaim", "Proclaimer has a new address: 0x%x (curr 0x%x)\n", node.address,
                        entry->address);
            readdress(s, *entry, node.address);
            update_monitoring();
            follow_in_configs(s, *entry);
        }
        return true;
    }
    // The record's address is filed for another node's adapter: the proclaimer took it.
    ccst_printf("handle_proclaim", "Configured address clash: current node %d proclmr %d\n", entry->number,
                node.number);
    node_t *own = static_cast<node_t *>(Hash_search(node.defined, s.adapterByAddr));
    if (own == nullptr) {
        print_error("handle_proclaim", 3, progname, CurAdap, print_GSid(from_id));
        return false;
    }
    if (entry == &s.myself || entry->number == static_cast<int>(my_node_number)) {
        print_imsg(756, progname, CurAdap, print_addr(node.address), print_addr(node.defined));
        return false;
    }
    node_t *loser = entry;
    if (loser->address != loser->defined)
        readdress(s, *loser, loser->defined);
    if (own->address != node.address)
        readdress(s, *own, node.address);
    else
        Hash_insert(own->address, s.adapterByAddr, own);
    update_monitoring();
    follow_in_configs(s, *loser);
    follow_in_configs(s, *own);
    return true;
}

bool is_rs232_network()
{
    return am_group[CurAdap].nonIpFlag != 0 && strcmp(nettype[CurAdap], "rs232") == 0;
}

// One pair of tables keeps only the sender's entry, when the original table had it.
void keep_only(H_table_str *orig, H_table_str *current, uint32_t address)
{
    if (orig == nullptr || current == nullptr)
        return;
    void *entry = Hash_search(address, orig);
    if (entry == nullptr)
        return;
    Hash_clean(orig);
    Hash_clean(current);
    Hash_insert(address, orig, entry);
    Hash_insert(address, current, entry);
}

} // namespace

uint32_t address_priority(uint32_t address_word)
{
    unsigned char b[4];
    memcpy(b, &address_word, 4);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

int prepare_disabled_adapter_for_pings()
{
    server_state &s = am_group[CurAdap];
    get_adapter_information();
    const adapter_info *found = nullptr;
    for (const adapter_info &a : all_adapters)
        if (a.alias_address == s.myself.address) {
            found = &a;
            break;
        }
    if (found == nullptr) {
        s.adapter_not_configured = Hb_True;
        return 0;
    }
    if (s.nonIpFlag == 0)
        copy_text(s.myself.type, sizeof s.myself.type, found->name, sizeof found->name);
    s.broadcast_capable =
        found->broadcast_capable != Hb_False && broadcast_enabled[CurAdap] != 0 ? Hb_True : Hb_False;
    s.subnet_mask = found->subnet_mask;
    s.mtu_size = found->mtu_size;
    const uint32_t mask = ntohl(found->subnet_mask);
    unsigned bits = 0;
    while (bits < 31 && (mask & (1u << bits)) == 0)
        ++bits;
    s.maskbits = bits;
    s.broadcast_mask = ~found->subnet_mask;
    print_imsg(593, progname, CurAdap, s.myself.type, print_addr(s.myself.address),
               s.broadcast_capable != Hb_False ? "BROADCAST" : "NO BROADCAST");
    s.adapter_not_configured = Hb_False;
    const bool has_id = s.my_id.address == s.myself.address && s.my_gid.address == s.myself.address &&
                        s.my_id.instance != 0 && s.my_gid.instance != 0;
    if (!has_id) {
        timeval now;
        GET_TIME_OF_DAY(now);
        s.my_id = {s.myself.address, build_adapter_instance_number(static_cast<uint32_t>(now.tv_sec), s.maskbits)};
        s.my_gid = s.my_id;
    }
    initialize_proclaim(CurAdap);
    return 1;
}

int handle_proclaim_from_bounced_adapter(const GSid_t &from_id, uint32_t member_address, const GSid_t &from_group)
{
    server_state &s = am_group[CurAdap];
    if (SAME(from_group, s.my_gid))
        return 0;
    GSid_t member = {member_address, 0};
    if (!locate_adapter_in_GSid_array(s.my_group, member) || member.instance == from_id.instance)
        return 0;
    print_imsg(894, progname, CurAdap, print_GSid(from_id), print_GSid(member));
    if (from_id.address != s.my_id.address && SAME(member, s.my_neighbor[EUpStream]))
        notify_leader_of_node_death_3p(member, 0);
    return 1;
}

void keep_only_sender_in_proclaim_tables(uint32_t sender_address)
{
    server_state &s = am_group[CurAdap];
    keep_only(s.origLocalProcTbl, s.localProcTbl, sender_address);
    keep_only(s.origNonLocalProcTbl, s.nonLocalProcTbl, sender_address);
}

namespace {

// A leader proclaims to the adapters not in its group. Our own leader proclaiming a group
// newer than ours has committed one without us: we were left out (a death reported of
// us, a lost commit) while alive, and start over alone as a dissolve would have us do,
// rather than wait for the neighbour watch to find out.
void notice_expulsion(const GSid_t &from_id, const GSid_t &from_group)
{
    server_state &s = am_group[CurAdap];
    if (!SAME(from_id, s.my_leader) || s.i_am_the_leader != 0 || s.committing_client != 0 ||
        s.committing_leader != 0 || id_instance_number_compare(from_group.instance, s.my_gid.instance) <= 0)
        return;
    ccst_printf("handle_proclaim", "Left out of %s by its leader %s, which proclaims to us: starting over\n",
                print_GSgid(from_group), print_GSid(from_id));
    s.re_initialize = 1;
}

} // namespace

void handle_proclaim(const GSid_t &from_id, const GSid_t &from_group, ccst_node *node, version_t vers)
{
    server_state &s = am_group[CurAdap];
    if (SAME(from_id, s.my_id) || s.waiting != 0)
        return;
    const bool batch_open = timer_is_set(s.Tjoin_batch);
    if (node == nullptr) {
        if (adapter_is_in_GSid_array(s.my_group, from_id))
            return;
    } else {
        uint32_t member = 0;
        if (is_node_t_in_group(s.my_group, node, CurAdap, member)) {
            if (SAME(from_group, s.my_gid))
                return;
            reject(*node);
            if (!handle_proclaim_from_bounced_adapter(from_id, member, from_group))
                notice_expulsion(from_id, from_group);
            return;
        }
        if (adapter_is_in_GSid_array(s.my_group, from_id)) {
            reject(*node);
            return;
        }
        if (batch_open) {
            if (is_node_t_in_group(s.my_new_group, node, CurAdap, member)) {
                if (!SAME(from_group, s.my_gid))
                    reject(*node);
                return;
            }
            if (adapter_is_in_GSid_array(s.my_new_group, from_id)) {
                reject(*node);
                return;
            }
        }
    }

    node_t *entry = nullptr;
    if (s.adapterByAddr != nullptr) {
        if (node == nullptr) {
            entry = static_cast<node_t *>(Hash_search(from_id.address, s.adapterByAddr));
        } else {
            entry = static_cast<node_t *>(Hash_search(node->address, s.adapterByAddr));
            if (entry == nullptr)
                entry = static_cast<node_t *>(Hash_search(node->defined, s.adapterByAddr));
        }
    }
    if (entry == nullptr) {
        print_error("handle_proclaim", 3, progname, CurAdap, print_GSid(from_id));
        return;
    }
    if (node != nullptr && !reconcile_addresses(s, from_id, *node, entry))
        return;

    if (s.i_am_the_leader == 0 || batch_open)
        return;
    print_imsg(515, progname, CurAdap, print_GSid(from_id), print_GSgid(from_group));
    if (is_rs232_network()) {
        ccst_printf("handle_proclaim", "Rs232 received a proclaim\n");
        keep_only_sender_in_proclaim_tables(from_id.address);
    }
    if (!higher_priority(from_group, s.my_gid))
        return;

    static char body[TPSV_JOIN_BODY_MAX];
    const size_t len = build_join_request_body(body, s.my_group, node != nullptr ? &s.my_config : nullptr);
    GSid_t to = from_id;
    print_imsg(595, progname, CurAdap, print_GSid(from_id), get_hardware_address(&to), print_GSgid(from_group));
    GSsend(s.my_id, s.my_gid, from_id, from_group, JOIN_REQUEST, body, static_cast<int>(len), s.my_gstatus,
           vmin(vers, s.CurrentVersion));
    GET_TIME_OF_DAY(s.Tjoin);
    if (s.my_gstatus == Hb_Group_Unstable)
        s.Tunstable_saved = s.Tunstable;
    timer_off(s.Tunstable);
    timer_off(s.Tproclaim);
    s.waiting = 1;
    s.waiting_GSid = from_id;
    s.waiting_GSgid = from_group;
}
