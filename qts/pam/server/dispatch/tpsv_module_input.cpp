// A packet from another daemon enters the protocol here, as a module handed it over
// (the module control's slot, tpsv_nim_listener): its length is checked against what
// arrived, it is authenticated, matched to a network and handed to the dispatcher. Main
// thread.
#include <tpsv_adapter_exchange.h>
#include <tpsv_bodies.h>
#include <tpsv_dispatch.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_nim_control.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_proclaim.h>
#include <tpsv_refusals.h>
#include <tpsv_rules.h>
#include <tpsv_rsock.h>
#include <tpsv_security.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

#include <cu_clock.h>

#include <string.h>

#include <string>

namespace {

// Offsets of the daemon packet header that the events read before they trust it as one.
constexpr int kKindAt = 8, kLenAt = 12, kFromIdAt = 20, kToIdAt = 36, kFromOffsetAt = 68;
static_assert(kKindAt == offsetof(packet_str, kind) && kLenAt == offsetof(packet_str, len) &&
              kFromIdAt == offsetof(packet_str, from_id) && kToIdAt == offsetof(packet_str, to_id) &&
              kFromOffsetAt == offsetof(packet_str, origin) + 4);

int32_t word(const void *p, int at)
{
    int32_t v;
    memcpy(&v, static_cast<const char *>(p) + at, 4);
    return v;
}

GSid_t id_at(const void *p, int at)
{
    GSid_t id;
    memcpy(&id, static_cast<const char *>(p) + at, sizeof id);
    return id;
}

// Whether a datagram's source is one of this node's own adapters. None comes from the
// wire (the node's own broadcasts reach it through its local queue): one that claims to
// is forged, whatever the kernel's accept_local lets through.
bool own_source(uint32_t source)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group.is_entry_allocated(o) && am_group[o].in_use &&
            (source == am_group[o].myself.address || source == am_group[o].myself.defined))
            return true;
    return false;
}

// Whether the id is the subnet broadcast address of one of our adapters (as the choice
// of a packet's network below tells it).
bool own_broadcast(const GSid_t &to)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o))
            continue;
        const server_state &s = am_group[o];
        if (to.address != s.my_id.address && (to.address & BCAST_MASK_OF_ID(to)) == s.broadcast_mask &&
            SUBNET_OF_ID(to) == SUBNET_OF_ID(s.my_id))
            return true;
    }
    return false;
}

// The kinds that change a group or what the daemons believe of each other. A sender
// of these must be named by the configuration or be a member by the protocol: an
// address only a configuration exchange told is not enough.
bool changes_membership(int kind)
{
    return kind != HEART_BEAT && kind != PING && kind != PING_BROADCAST && kind != PING_ACK;
}

bool is_member_here(const server_state &s, uint32_t source)
{
    const GSid_t id = {source, 0};
    return adapter_is_in_GSid_array(s.my_group, id) ||
           ((s.committing_leader != 0 || s.committing_client != 0 || timer_is_set(s.Tjoin_batch)) &&
            adapter_is_in_GSid_array(s.my_new_group, id));
}

// Whether the sender of a datagram is an adapter of the network's configuration: its
// defined address, or where addresses are taken over a service address (a peer may
// start on one, and the leader's configuration tells the members whose it is), or the
// current address of an adapter as the protocol learned it. An address learned from a
// configuration exchange alone counts for the kinds that change nothing.
bool configured_source(int net, uint32_t source, int kind)
{
    server_state &s = am_group[net];
    if (s.enable_config != 0 && adapter_is_in_GSid_array(s.service_list, GSid_t{source, 0}))
        return true;
    const auto *rec = s.adapterByAddr != nullptr ? static_cast<const node_t *>(Hash_search(source, s.adapterByAddr))
                                                 : nullptr;
    if (rec == nullptr)
        return false;
    if (rec->defined == source || !changes_membership(kind) || !address_learned_by_exchange(net, source))
        return true;
    return is_member_here(s, source);
}

// An adapter moved to an address the machines list does not name proclaims or asks to
// join from there, and no configuration exchange tells the nodes of its own network.
// Such a packet is taken when the entry it tells for itself names another node's
// configured adapter of this network (defined address, node number and the header's
// requestor as filed) at the packet's source, on the network's subnet, and that adapter
// is no member here: a member's slot, ours, or an adapter the list lacks cannot be
// claimed, and a join must be of a group of one, so it moves no other adapter. The
// handler then files the new address, and the rest of the rejoin passes as configured.
bool moved_adapter_rejoins(int net, uint32_t source, const packet_str *p, int kind)
{
    server_state &s = am_group[net];
    if ((kind != GROUP_PROCLAIM && kind != JOIN_REQUEST) || s.adapterByAddr == nullptr ||
        p->from_id.address != source || (source & s.subnet_mask) != (s.myself.address & s.subnet_mask))
        return false;
    // The body as its sender wrote it: a signature not yet checked comes first.
    const int signature = secSignatureInBody(p);
    if (signature < 0 || signature > p->len)
        return false;
    const char *body = p->message + signature;
    const int len = p->len - signature;
    uint32_t defined = 0, address = 0;
    int number = -1;
    if (kind == GROUP_PROCLAIM) {
        int end = 0;
        if (!id_array_fits(body, len, end) || len - end < static_cast<int>(sizeof(external_ccst_node)))
            return false;
        external_ccst_node node;
        memcpy(&node, body + end, sizeof node);
        defined = node.defined;
        address = node.address;
        number = node.number;
    } else {
        static GSid_array joining;
        static config_array cfg;
        if (!read_join_request_body(body, len, joining, cfg) || joining.last_id != 0 ||
            !SAME(joining.id[0], p->from_id) || cfg.last_node != 0)
            return false;
        defined = cfg.node[0].defined;
        address = cfg.node[0].address;
    }
    const auto *rec = static_cast<const node_t *>(Hash_search(defined, s.adapterByAddr));
    if (address != source || p->requestor != defined || rec == nullptr || rec->defined != defined || rec == &s.myself ||
        rec->defined == s.myself.defined || rec->number == static_cast<int>(my_node_number) ||
        (number >= 0 && rec->number != number))
        return false;
    uint32_t member = 0;
    if (is_node_t_in_group(s.my_group, rec, net, member))
        return false;
    if ((s.committing_leader != 0 || timer_is_set(s.Tjoin_batch)) && is_node_t_in_group(s.my_new_group, rec, net, member))
        return false;
    return true;
}

// Whether a datagram addressed to no network of ours comes from a configured adapter
// of any network.
bool known_sender(uint32_t source, int kind)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
        if (am_group.is_entry_allocated(o) && !am_group[o].nonIpFlag && configured_source(o, source, kind))
            return true;
    return false;
}

// A packet refused before anything of it was believed: counted, and a line limited per
// kind of refusal and source.
void refuse_packet(int refusal, uint32_t source, int kind, const char *why)
{
    ++numInvalidMesg;
    long left_out = 0;
    if (!tpsv_refusal_may_log(refusal, source, left_out))
        return;
    char kind_name[64];
    ccst_printf("incoming_msg", "Dropped a %s message from %s: %s.\n", get_daemon_msg_type(kind_name, kind),
                print_addr(source), why);
    tpsv_refusal_left_out("incoming_msg", left_out);
}

// What a header shows before any signature is checked: a daemon kind (client requests
// come only through the client socket) and a group status.
bool header_holds(const packet_str *p, int kind)
{
    return kind >= 1 && kind <= GROUP_CONNECTIVITY_FORWARD &&
           (p->status == Hb_Group_Stable || p->status == Hb_Group_Unstable);
}

} // namespace

void take_module_packet(nim_adap_addr_union_t *addr, int length, void *packet)
{
    ++tpsv_packets_taken; // work, whatever becomes of it: the processor watch reads it
    // The packet's own length must fit what arrived, before anything reads it.
    if (packet == nullptr || length < NIM_MIN_INCOMING || length > NIM_MAX_INCOMING ||
        word(packet, kLenAt) < 0 || word(packet, kLenAt) > length - TPSV_PACKET_HEADER_SIZE ||
        word(packet, kLenAt) > TPSV_PACKET_MESSAGE_SIZE) {
        ++numInvalidMesg;
        ccst_free(packet);
        return;
    }
    auto *p = static_cast<packet_str *>(packet);
    const int kind = word(packet, kKindAt);
    const GSid_t from = id_at(packet, kFromIdAt), to = id_at(packet, kToIdAt);
    const bool ipv4 = addr != nullptr && addr->addrtype == NIM_ADDRTYPE_IPV4;
    uint32_t source = 0;
    if (ipv4)
        memcpy(&source, addr->addr + 4, 4);

    // Everything that costs nothing to check comes before the signature, so a flood of
    // packets that fail anyway costs no verification: the header, and the sender.
    if (!header_holds(p, kind)) {
        refuse_packet(TPSV_REFUSED_PACKET, source, kind, "a kind or status no daemon sends");
        ccst_free(packet);
        return;
    }
    if (ipv4 && own_source(source)) {
        // Our own broadcast, back from the network: its copy came through the local
        // queue already. Anything else from our own address is forged.
        if (from.address != source || !own_broadcast(to))
            refuse_packet(TPSV_REFUSED_SENDER, source, kind, "the source is this node's own address");
        ccst_free(packet);
        return;
    }

    const int saved = CurAdap;
    int matches = 0, chosen = TPSV_MAX_OFFSETS;
    uint32_t mask = 0;
    for (CurAdap = 0; CurAdap < TPSV_MAX_OFFSETS; ++CurAdap) {
        if (!adapter_control[CurAdap] || !am_group.is_entry_allocated(CurAdap))
            continue;
        const server_state &s = am_group[CurAdap];
        const bool to_me = to.address == s.my_id.address ||
                           ((to.address & BCAST_MASK_OF_ID(to)) == s.broadcast_mask &&
                            SUBNET_OF_ID(to) == SUBNET_OF_ID(s.my_id));
        const bool my_echo = kind == PING_ACK && from.address == s.my_id.address;
        if (to_me || my_echo) {
            ++matches;
            chosen = CurAdap;
            mask |= 1u << CurAdap;
        }
    }
    if (matches > 1) {
        chosen = TPSV_MAX_OFFSETS;
        const int from_offset = word(packet, kFromOffsetAt);
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            if (!adapter_control[o] || !am_group.is_entry_allocated(o))
                continue;
            const server_state &s = am_group[o];
            if (to.address == s.my_id.address ||
                (SUBNET_OF_ID(to) == SUBNET_OF_ID(s.my_id) && from_offset == o) ||
                (kind == PING_ACK && from.address == s.my_id.address && from_offset == o)) {
                chosen = o;
                break;
            }
        }
        CurAdap = saved;
        print_imsg(714, progname, CurAdap, mask, chosen);
    }
    CurAdap = saved;

    // A packet proves nothing about its sender before its signature is checked, and
    // unsigned never: it counts only from an adapter the configuration knows (forwarding
    // mayors and relays are such adapters too), or from a moved adapter rejoining.
    if (chosen == TPSV_MAX_OFFSETS) {
        // Addressed to none of our adapters, a packet may still announce another
        // configuration instance, which can end or refresh the daemon.
        if (ipv4 && !known_sender(source, kind)) {
            refuse_packet(TPSV_REFUSED_SENDER, source, kind, "no configured adapter has that address");
            ccst_free(packet);
            return;
        }
    } else if (ipv4 && !am_group[chosen].nonIpFlag && !configured_source(chosen, source, kind)) {
        if (moved_adapter_rejoins(chosen, source, p, kind)) {
            address_confirmed(chosen, source);
            char kind_name[64];
            ccst_printf("incoming_msg", "Took a %s message from %s, not in the machines list: a moved adapter of offset %d.\n",
                        get_daemon_msg_type(kind_name, kind), print_addr(source), chosen);
        } else {
            char why[80];
            snprintf(why, sizeof why, "no adapter of offset %d has that address", chosen);
            refuse_packet(TPSV_REFUSED_SENDER, source, kind, why);
            ccst_free(packet);
            return;
        }
    }

    int delay = 0;
    const bool is_signed = p->Treceive.tv_sec != 0 || p->Treceive.tv_usec != 0;
    if (secIsEncrypting() && is_signed && !tpsv_verify_budget(source)) {
        refuse_packet(TPSV_REFUSED_SHED, source, kind, "over this source's share of signature checks");
        ccst_free(packet);
        return;
    }
    const uint64_t signature = is_signed ? tpsv_signature_of(p, length) : 0;
    if (!secMesgAuthent(p, delay)) {
        if (TauthFailure.tv_sec == TPSV_TIMER_OFF) {
            numAuthFailure = 0;
            GET_TIME_OF_DAY(TauthFailure);
            TauthFailure_interval = {60, 0};
            char kind_name[64];
            const std::string sender = print_addr(from.address);
            print_error("incoming_msg", 234, progname, CurAdap, get_daemon_msg_type(kind_name, kind), sender.c_str(),
                        static_cast<long>(delay));
            ErrText<15> a(sender.c_str());
            fc_eid_t eid;
            print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_SECURITY_ST, FFDC_STATE, &eid, nullptr, 2, 15, a.b, 4,
                         &delay);
            memcpy(auth_fail_fid, eid, sizeof auth_fail_fid);
        } else {
            ++numAuthFailure;
        }
        ++numInvalidMesg;
        ccst_free(packet);
        return;
    }
    // A signed packet seen before is a replay (heartbeats are repeated as signed, and an
    // echo of our own ping comes back as we sent it).
    if (is_signed && secIsEncrypting() && kind != HEART_BEAT && kind != PING_ACK && !tpsv_first_sighting(signature)) {
        refuse_packet(TPSV_REFUSED_SIGNATURE, source, kind, "a signed packet seen before");
        ccst_free(packet);
        return;
    }
    if (chosen == TPSV_MAX_OFFSETS) {
        check_diff_mach_inst(p);
        ccst_free(packet);
        return;
    }
    if (hbSimDeath || !send_receive_enabled[chosen]) {
        print_imsg(603, progname, CurAdap, chosen);
        ccst_free(packet);
        return;
    }
    timeval now;
    GET_TIME_OF_DAY(now);
    const uint32_t arrival[2] = {static_cast<uint32_t>(now.tv_sec), static_cast<uint32_t>(now.tv_usec)};
    memcpy(packet, arrival, sizeof arrival);
    const int grace = am_group[chosen].adapter_quiesce_grace_period_cnt;
    if (adapter_enabled[chosen] && grace >= 1 && grace <= 35) {
        print_imsg(603, progname, CurAdap, chosen);
        ccst_free(packet);
        return;
    }
    CurAdap = chosen;
    process_message_3p(p, length);
    ccst_free(packet);
}
