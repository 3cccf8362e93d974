// The adapter configuration exchange between networks: building, forwarding and applying
// the ADAPTER_CONFIGURATION bodies, with the cache that keeps a body to one handling.
// A body is believed only for the adapters of the node that sent it, and an address it
// tells is kept apart from those the protocol showed: it routes, it proves no sender.
#include <tpsv_adapter_exchange.h>

#include <arpa/inet.h>
#include <string.h>

#include <unordered_map>
#include <vector>

#include <tpsv_client.h>
#include <tpsv_connectivity.h>
#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_log.h>
#include <tpsv_messaging.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_packet.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>
#include <tpsv_refusals.h>
#include <tpsv_rules.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>

// Static storage starts at zero, so unused slots have count 0 and match nothing. acm_id_next_entry
// is the slot to be written next, from 0 to 99, and wraps after 99.
acm_id_entry acm_id_array[MAX_ACM_ID_CACHE];
int acm_id_next_entry = 0;

namespace {

constexpr int kHeaderSize = 16; // gid, serial number, last_node

bool same_body(const acm_id_entry &e, const adapter_configuration_hdr &hdr)
{
    // A cleared or never-used slot (count 0) matches nothing, not even an all-zero body.
    return e.count > 0 && e.gid.address == hdr.gid.address && e.gid.instance == hdr.gid.instance &&
           e.serial_number == hdr.serial_number;
}

// The constant covers the 16 header bytes plus entry 0. A last_node of -1 gives 16, 0 gives 36 and
// 63 gives 1296, the size of the whole structure.
int body_size(int last_node)
{
    return 36 + 20 * last_node;
}

// The addresses taken from bodies, per offset: address -> the adapter's defined address.
std::unordered_map<uint32_t, uint32_t> learned[TPSV_MAX_OFFSETS];

// Whether a configured adapter of any network, or this node, has the address.
bool configured_anywhere(uint32_t address)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (!am_group.is_entry_allocated(o) || !am_group[o].in_use)
            continue;
        const server_state &s = am_group[o];
        if (address == s.myself.defined || address == s.myself.address)
            return true;
        const auto *rec = s.adapterByAddr != nullptr ? static_cast<node_t *>(Hash_search(address, s.adapterByAddr))
                                                     : nullptr;
        // adapterByAddr also files adapters under addresses they took over, so a hit counts only
        // when the address is the one the adapter is defined with.
        if (rec != nullptr && rec->defined == address)
            return true;
    }
    return false;
}

// The network's subnet: its own adapter's mask; without one, the mask the body's group
// id carries (its host bits), when that is no wider than a /16.
bool in_subnet(const server_state &s, const GSid_t &gid, uint32_t defined, uint32_t address)
{
    uint32_t mask = s.myself.address != UNKNOWN_IP_ADDR ? s.subnet_mask : 0;
    if (mask == 0) {
        const uint32_t host_bits = gid.instance >> 27;
        if (host_bits < 1 || host_bits > 16)
            return false;
        mask = htonl(~0u << host_bits);
    }
    return (address & mask) == (defined & mask);
}

void refuse_entry(const adapter_configuration_hdr *hdr, const config_entry &entry, const char *why)
{
    // Counted before the log limit is asked, so the counter includes refusals whose message is
    // held back.
    ++numInvalidMesg;
    long left_out = 0;
    if (!tpsv_refusal_may_log(TPSV_REFUSED_RELAY, entry.defined, left_out))
        return;
    ccst_printf("handle_adapter_configuration_msg", "Address 0x%x for adapter 0x%x in %s not taken: %s\n",
                entry.address, entry.defined, print_GSgid(hdr->gid), why);
    tpsv_refusal_left_out("handle_adapter_configuration_msg", left_out);
}

} // namespace

// The question also tidies up: an entry whose adapter has since changed address, or is no longer
// filed, is erased and answered with false. A true answer therefore means that the adapter defined
// when the address was learned still uses it.
bool address_learned_by_exchange(int offset, uint32_t address)
{
    if (offset < 0 || offset >= TPSV_MAX_OFFSETS)
        return false;
    auto it = learned[offset].find(address);
    if (it == learned[offset].end())
        return false;
    // Only while the adapter still has it: a later change made it the protocol's.
    const server_state &s = am_group[offset];
    const auto *rec = s.adapterByAddr != nullptr ? static_cast<node_t *>(Hash_search(address, s.adapterByAddr))
                                                 : nullptr;
    if (rec == nullptr || rec->defined != it->second || rec->address != address) {
        learned[offset].erase(it);
        return false;
    }
    return true;
}

void address_confirmed(int offset, uint32_t address)
{
    // Confirming an address that was never learned erases nothing, and an offset out of range is
    // ignored.
    if (offset >= 0 && offset < TPSV_MAX_OFFSETS)
        learned[offset].erase(address);
}

void build_adapter_configuration_msg(adapter_configuration_hdr *hdr, const config_array &config, const GSid_t &gid,
                                     uint32_t serial_number)
{
    hdr->gid = gid;
    hdr->serial_number = serial_number;
    // Only the used part is copied, so entries after last_node keep whatever the buffer held
    // before. Senders must take the length from last_node, as forward_adapter_configuration does.
    memcpy(&hdr->config, &config, config_array_used_size(config));
}

int sizeof_adapter_configuration_msg(const char *hdr, int len)
{
    if (hdr == nullptr || len < kHeaderSize)
        return -1;
    int32_t last;
    // Copied out rather than read through a pointer, as the received bytes need not be aligned.
    // The range is checked before body_size, which keeps its arithmetic small. With 50 bytes
    // received, a last_node of 0 needs 36 and passes, while 1 needs 56 and gives -1. Extra bytes
    // at the end are tolerated.
    memcpy(&last, hdr + 12, 4);
    if (last < -1 || last >= TPSV_MAX_CONFIG)
        return -1;
    const int size = body_size(last);
    return size <= len ? size : -1;
}

// Searches from the newest entry back to the slot about to be overwritten: with next at 0, step 1
// looks at slot 99 and step 100 at slot 0. A match moves to the next slot with its count raised,
// so a body that keeps returning is not pushed out by age.
bool have_we_seen_this_adapter_configuration_msg(const adapter_configuration_hdr &hdr)
{
    const int next = acm_id_next_entry;
    for (int step = 1; step <= MAX_ACM_ID_CACHE; ++step) {
        const int i = (next - step + MAX_ACM_ID_CACHE) % MAX_ACM_ID_CACHE;
        acm_id_entry &e = acm_id_array[i];
        if (!same_body(e, hdr))
            continue;
        acm_id_entry moved = e;
        ++moved.count;
        // The old slot is emptied so that the pair is held once. When the match already sits in
        // the slot to be written, the assignment below replaces it anyway.
        if (i != next) {
            e.gid.address = 0;
            e.count = 0;
        }
        acm_id_array[next] = moved;
        print_imsg(744, progname, CurAdap, print_GSgid(moved.gid), static_cast<int>(moved.serial_number), moved.count);
        acm_id_next_entry = (next + 1) % MAX_ACM_ID_CACHE;
        return true;
    }
    acm_id_array[next] = {hdr.gid, hdr.serial_number, 1};
    acm_id_next_entry = (next + 1) % MAX_ACM_ID_CACHE;
    return false;
}

namespace {

// The forwarding itself; a received body is already in the cache.
void forward_adapter_configuration(const adapter_configuration_hdr *hdr)
{
    const int c = CurAdap;
    const server_state &from = am_group[c];
    const int me = my_node_number;
    std::vector<bool> on_c(TPSV_MAX_NODES, false), sent(TPSV_MAX_NODES, false);
    for (int i = 0; i <= from.my_group.last_id; ++i) {
        // The node number indexes the vectors, so a member that maps to no valid node is logged
        // and passed over.
        const int n = get_node_number(from.my_group.id[i], c);
        if (n < 0 || n >= TPSV_MAX_NODES) {
            print_error("send_adapter_configuration_msg", 67, progname, CurAdap, print_GSid(from.my_group.id[i]));
            continue;
        }
        on_c[static_cast<size_t>(n)] = true;
    }
    const int len = body_size(hdr->config.last_node);
    // Reused by every call and cleared for each network, so this function must not be entered
    // again while a send is under way.
    static GSid_array list;
    std::vector<int> listed;
    for (int k = 0; k < TPSV_MAX_OFFSETS; ++k) {
        if (k == c || !adapter_enabled[k] || !am_group[k].in_use)
            continue;
        const server_state &s = am_group[k];
        clear_GSid_array(list);
        listed.clear();
        bool other_forwards = false;
        for (int i = 0; i <= s.my_group.last_id && !other_forwards; ++i) {
            const GSid_t &member = s.my_group.id[i];
            const int n = get_node_number(member, k);
            if (n < 0 || n >= TPSV_MAX_NODES) {
                print_error("send_adapter_configuration_msg", 68, progname, CurAdap, print_GSid(member),
                            static_cast<long>(k));
                continue;
            }
            // If this is node 5 and node 3 is also on both networks, node 3 forwards and this
            // daemon stays silent on k. A node 8 on both changes nothing, because it finds node 5
            // by the same rule.
            if (on_c[static_cast<size_t>(n)] && n < me) {
                other_forwards = true; // a lower-numbered node on both networks forwards
                continue;
            }
            if (!on_c[static_cast<size_t>(n)] && !sent[static_cast<size_t>(n)]) {
                print_imsg(747, progname, CurAdap, n, k, ADDRESS_OF_ID(member));
                add_id_to_GSid_array(list, member);
                listed.push_back(n);
            }
        }
        // Nodes are marked as sent only after this test. Those of a network skipped here can still
        // be reached through a later one, while a node already served is not listed again.
        if (other_forwards || listed.empty() || OLDER_VERSION(s.CurrentVersion, Dallowin))
            continue;
        am_group[c].forwardVersion = s.CurrentVersion;
        for (int n : listed)
            sent[static_cast<size_t>(n)] = true;
        // CurAdap names the sending network during the broadcast and is put back because the
        // messages of the next rounds, and the caller, still refer to the source network.
        const int saved = CurAdap;
        CurAdap = k;
        GSbroadcast(s.my_id, s.my_gid, list, ADAPTER_CONFIGURATION, reinterpret_cast<const char *>(hdr), len,
                    other_gstatus);
        CurAdap = saved;
    }
}

} // namespace

// The cache's answer is ignored, so an own offer goes out even if the same pair was recorded
// earlier; only received bodies are stopped by it.
void send_adapter_configuration_msg(adapter_configuration_hdr *hdr)
{
    // An offer of our own goes into the cache so that it is not handled when it comes back.
    (void)have_we_seen_this_adapter_configuration_msg(*hdr);
    forward_adapter_configuration(hdr);
}

// Checks the length, drops repeats, applies the entries and then forwards the body from CurAdap's
// network. The entries are taken to belong to one network, the one found through the first of
// them. A refused entry is skipped without stopping the others.
void handle_adapter_configuration_msg(char *body, int len, int sender)
{
    const int size = sizeof_adapter_configuration_msg(body, len);
    if (size < 0) {
        ++numInvalidMesg;
        ccst_printf("handle_adapter_configuration_msg", "Dropped a malformed body of %d bytes\n", len);
        return;
    }
    // The aligned copy makes the cast below valid. Only size bytes are replaced, so later entries
    // may be left from an earlier body; the loop stops at last_node and does not read them.
    alignas(8) static char buffer[TPSV_ADAPTER_CONFIGURATION_HDR_SIZE];
    memcpy(buffer, body, static_cast<size_t>(size));
    auto *hdr = reinterpret_cast<adapter_configuration_hdr *>(buffer);
    // Returning before anything is applied or forwarded is what ends the circulation of a body
    // between networks.
    if (have_we_seen_this_adapter_configuration_msg(*hdr))
        return;
    print_imsg(745, progname, CurAdap, print_GSgid(hdr->gid), static_cast<int>(hdr->serial_number));

    // A body about a group this daemon itself belongs to tells it nothing new: its entries are
    // skipped, but it is still forwarded.
    bool own = false;
    for (int o = 0; o < TPSV_MAX_OFFSETS && !own; ++o)
        own = adapter_enabled[o] && am_group[o].in_use && SAME(am_group[o].my_gid, hdr->gid);

    bool changed = false;
    int o = -1;
    for (int e = 0; !own && e <= hdr->config.last_node; ++e) {
        const config_entry &entry = hdr->config.node[e];
        if (o < 0) {
            for (int k = 0; k < TPSV_MAX_OFFSETS && o < 0; ++k)
                if (am_group[k].in_use && lookup_node_t_by_address(k, entry.defined) != nullptr)
                    o = k;
            if (o < 0) {
                long left_out = 0;
                if (tpsv_refusal_may_log(TPSV_REFUSED_RELAY, entry.defined, left_out)) {
                    print_error("handle_adapter_configuration_msg", 226, progname, CurAdap, print_GSgid(hdr->gid),
                                entry.defined);
                    tpsv_refusal_left_out("handle_adapter_configuration_msg", left_out);
                }
                // This can happen only at the first entry, before any address was changed, so
                // leaving without update_monitoring loses nothing. The body is not forwarded
                // either.
                return;
            }
        }
        server_state &s = am_group[o];
        // While this daemon is a client in a commit, no entry is applied, but leaving the loop
        // still leads to the forwarding.
        if (s.committing_client)
            break;
        node_t *node = lookup_node_t_by_address(o, entry.defined);
        // The lookup may return an adapter that merely uses this address at present, so its
        // defined address is compared as well.
        if (node == nullptr || node->defined != entry.defined) {
            // The peer named an adapter this network does not have.
            refuse_entry(hdr, entry, "no adapter of the network is defined at that address");
            continue;
        }
        uint32_t in_group = 0;
        if (is_node_t_in_group(s.my_group, node, o, in_group))
            continue;
        // During a commit as leader, or while joins are being batched, members of the coming group
        // are left alone just like current ones.
        if ((s.committing_leader || timer_is_set(s.Tjoin_batch)) && is_node_t_in_group(s.my_new_group, node, o, in_group))
            continue;
        if (entry.address == node->address)
            continue;
        const auto *filed = static_cast<node_t *>(Hash_search(entry.address, s.adapterByAddr));
        if (filed != nullptr && filed != node) {
            refuse_entry(hdr, entry, "another adapter has that address");
            continue;
        }
        // Back to its own defined address is always an adapter's; anything else only
        // where addresses move, inside the subnet, free of every configured adapter,
        // and as the adapter's own node tells it.
        if (entry.address != node->defined) {
            // The first test that fails supplies the reason; why stays null only when they all
            // pass. An unknown sender, given as -1, fails the comparison with the node's number.
            const char *why = nullptr;
            if (s.enable_config == 0)
                why = "the network takes no addresses over";
            else if (node->number != sender)
                why = "the body comes from another node";
            else if (entry.address == 0 || entry.address == UNKNOWN_IP_ADDR || entry.address == DISABLED_IP_ADDR ||
                     !in_subnet(s, hdr->gid, node->defined, entry.address))
                why = "outside the network's subnet";
            else if (configured_anywhere(entry.address))
                why = "a configured adapter has that address";
            if (why != nullptr) {
                refuse_entry(hdr, entry, why);
                continue;
            }
        }
        print_imsg(746, progname, CurAdap, node->address, entry.defined, entry.address);
        const uint32_t old = node->address;
        // The defined address stays filed for good, only taken-over ones come and go. With defined
        // address D, a change from A to B deletes A and inserts B, and a return to D just deletes
        // A, so a search by D keeps working.
        if (old != node->defined)
            Hash_delete(old, s.adapterByAddr);
        // The monitoring index must be fetched while the old address is still recorded there;
        // 65535 means there is no entry to change.
        const uint16_t adpt = mon_adapters_index_by_address(old);
        print_addr_change(old, entry.address, node->defined);
        node->address = entry.address;
        if (adpt != 65535)
            mon_adapters_modify_address(adpt, entry.address);
        learned[o].erase(old);
        if (entry.address != node->defined) {
            Hash_insert(entry.address, s.adapterByAddr, node);
            learned[o][entry.address] = node->defined;
        }
        changed = true;
    }
    // Recorded once on arrival: a second arrival counts 2, not 3.
    forward_adapter_configuration(hdr);
    // Done once after all entries, not for each changed address.
    if (changed)
        update_monitoring();
}

// CurAdap must already name the network of s, because the forwarding takes its source from CurAdap
// and not from s. The group id and serial number form the cache key, so a changed configuration
// offered under an unchanged pair would be dropped by receivers that still hold it.
void offer_adapter_configuration(const server_state &s)
{
    alignas(8) static char buffer[TPSV_ADAPTER_CONFIGURATION_HDR_SIZE];
    auto *hdr = reinterpret_cast<adapter_configuration_hdr *>(buffer);
    build_adapter_configuration_msg(hdr, s.my_config, s.my_gid, s.adapter_configuration_serial_number);
    send_adapter_configuration_msg(hdr);
}
