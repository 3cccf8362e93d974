// Taking the leader's adapter configuration at a commit. Every other node's adapter
// takes the current address and type the leader reported; the monitored adapters follow,
// with the clients' interests moving with the address they were given for; last_group is
// rewritten so an adapter that only moved its address is neither a death nor a join.
// Node records are filed in adapterByAddr under their defined address and, while it
// differs, under their current one: every address change below keeps that true.
//
// An entry that names no node record or no monitored adapter cannot be applied: it is
// skipped with a trace line and the rest of the configuration is still taken.
#include <tpsv_client.h>
#include <tpsv_commit.h>
#include <tpsv_death.h>
#include <tpsv_globals.h>
#include <tpsv_grace.h>
#include <tpsv_hash.h>
#include <tpsv_heartbeat.h>
#include <tpsv_join.h>
#include <tpsv_log.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_print.h>
#include <tpsv_proclaim.h>
#include <tpsv_refresh.h>
#include <tpsv_state.h>

#include <stdint.h>
#include <string.h>

namespace {

constexpr uint16_t kNone = 65535;

node_t *node_by_address(server_state &s, uint32_t address)
{
    return s.adapterByAddr != nullptr ? static_cast<node_t *>(Hash_search(address, s.adapterByAddr)) : nullptr;
}

// The node stops being filed under its current address when that is not its defined
// one. An address one node took over may be another's defined address: that node is
// filed there again, so no record drops out of the index.
void unfile_current(server_state &s, node_t &n)
{
    if (n.address == n.defined)
        return;
    if (Hash_search(n.address, s.adapterByAddr) != &n)
        return;
    Hash_delete(n.address, s.adapterByAddr);
    if (s.myself.defined == n.address) {
        Hash_insert(n.address, s.adapterByAddr, &s.myself);
        return;
    }
    for (int k = 0; k <= s.all_nodes.last_node; ++k)
        if (s.all_nodes.node[k].defined == n.address) {
            Hash_insert(n.address, s.adapterByAddr, &s.all_nodes.node[k]);
            return;
        }
}

// A new current address for the node, filed under it.
void readdress(server_state &s, node_t &n, uint32_t address)
{
    unfile_current(s, n);
    n.address = address;
    Hash_insert(address, s.adapterByAddr, &n);
}

// The type the leader reported, into the node record and (8 characters) the monitored
// entry; true when it differed.
bool take_type(node_t &n, const config_entry &e, uint16_t monitored)
{
    char reported[sizeof e.type + 1] = {};
    memcpy(reported, e.type, sizeof e.type);
    if (strncmp(n.type, reported, sizeof n.type) == 0)
        return false;
    memset(n.type, 0, sizeof n.type);
    memcpy(n.type, reported, sizeof reported);
    memcpy(mon_adapters_entry(monitored).type, e.type, sizeof e.type);
    return true;
}

// chg and cur exchange their addresses; the clients' interests follow the address and
// each entry keeps its own position.
void exchange(uint16_t chg, uint16_t cur, node_t &tgt, const config_entry &e)
{
    const mon_adapter_entry kept = mon_adapters_entry(chg);
    mon_adapters_swap_address(chg, cur);
    mon_adapter_entry &c = mon_adapters_entry(chg);
    c.first_interest = mon_adapters_entry(cur).first_interest;
    c.dense_index = chg;
    take_type(tgt, e, cur);
    mon_adapter_entry &u = mon_adapters_entry(cur);
    u.first_interest = kept.first_interest;
    u.dense_index = cur;
}

void skipped(int j, const config_entry &e, const char *why)
{
    ccst_printf("handle_commit_3p", "configuration entry %d (defined %s, address %s, adapter %u): %s, skipped\n", j,
                print_addr(e.defined), print_addr(e.address), static_cast<unsigned>(e.adapter), why);
}

} // namespace

int apply_pending_configuration()
{
    server_state &s = am_group[CurAdap];
    int update = 0;
    H_table_str *old_group = Hash_init("old group", s.last_group.last_id);
    for (int i = 0; i <= s.last_group.last_id && i < TPSV_MAX_GROUP; ++i)
        Hash_insert(s.last_group.id[i].address, old_group, reinterpret_cast<void *>(static_cast<intptr_t>(i + 1)));

    for (int j = 0; j <= s.my_new_config.last_node && j < TPSV_MAX_CONFIG; ++j) {
        config_entry &e = s.my_new_config.node[j];
        node_t *tgt = node_by_address(s, e.defined);
        if (tgt == nullptr) {
            skipped(j, e, "no node record");
            continue;
        }
        if (tgt->number == my_node_number) {
            // This node's own adapters never take an address from a remote configuration.
            if (e.address != tgt->address) {
                ccst_printf("handle_commit_3p", "Remote configration on my adapter rejected\n");
                e.address = tgt->address;
            }
            continue;
        }
        const uint16_t cur = mon_adapters_index_by_address(tgt->address);
        const uint16_t chg = mon_adapters_index_by_adap_no(e.adapter);
        if (cur == kNone || chg == kNone) {
            skipped(j, e, "no monitored adapter");
            continue;
        }
        // Adapter numbers are node x 16 + offset: one of this node's adapters is never
        // given another node's address on a peer's word.
        if (mon_adapters_entry(chg).adapter_number / 16 == my_node_number) {
            skipped(j, e, "the adapter number is this node's");
            continue;
        }
        node_t *other = node_by_address(s, e.address);
        if (other != nullptr && other != tgt && other->number == my_node_number) {
            skipped(j, e, "the address is this node's");
            continue;
        }
        if (tgt->address != e.address) {
            if (void *place = Hash_search(tgt->address, old_group)) {
                Hash_delete(tgt->address, old_group);
                s.last_group.id[reinterpret_cast<intptr_t>(place) - 1].address = e.address;
            }
        }
        if (other != nullptr && other != tgt) {
            // Two nodes claim the address: the one that held it returns to its own.
            ccst_printf("handle_commit_3p", "Nodes %d and %d clash for adapter 0x%x\n", tgt->number, other->number,
                        other->address);
            update = 1;
            const uint16_t held = mon_adapters_index_by_address(other->address);
            print_addr_change(other->address, other->defined, other->defined);
            unfile_current(s, *other);
            other->address = other->defined;
            if (held != kNone)
                mon_adapters_modify_address(held, other->defined);
            else
                skipped(j, e, "the clashing node has no monitored adapter");
        }
        const bool same_address = e.address == tgt->address;
        const bool same_adapter = chg == cur;
        if (same_address && same_adapter) {
            if (take_type(*tgt, e, cur))
                update = 1;
            continue;
        }
        update = 1;
        if (!same_address) {
            print_addr_change(tgt->address, e.address, tgt->defined);
            readdress(s, *tgt, e.address);
            mon_adapters_modify_address(cur, e.address);
            if (same_adapter) {
                take_type(*tgt, e, cur);
                continue;
            }
        }
        exchange(chg, cur, *tgt, e);
    }
    Hash_free(old_group);
    copy_config_array(s.my_new_config, s.my_config);
    return update;
}

int handle_config_entries_not_in_group()
{
    server_state &s = am_group[CurAdap];
    int result = 0;
    int i = 0;
    while (i <= s.my_new_config.last_node && i < TPSV_MAX_CONFIG) {
        const config_entry e = s.my_new_config.node[i];
        if (adapter_is_in_GSid_array(s.my_group, GSid_t{e.address, 0})) {
            ++i;
            continue;
        }
        ccst_printf("handle_config_entries_not_in_group", "adapter 0x%x not in my_group\n", e.address);
        if (e.address != e.defined) {
            node_t *n = node_by_address(s, e.defined);
            if (n == nullptr || n->defined != e.defined || n->address != e.address) {
                skipped(i, e, "its node record disagrees");
            } else {
                const uint16_t monitored = mon_adapters_index_by_address(n->address);
                unfile_current(s, *n);
                ccst_printf("handle_config_entries_not_in_group", "def: 0x%x addr: 0x%x adap_no %d\n", n->defined,
                            n->address, static_cast<int>(monitored));
                print_addr_change(n->address, n->defined, n->defined);
                n->address = n->defined;
                if (monitored != kNone)
                    mon_adapters_modify_address(monitored, n->address);
                else
                    skipped(i, e, "no monitored adapter");
                result = 1;
            }
        }
        memmove(&s.my_new_config.node[i], &s.my_new_config.node[i + 1],
                sizeof(config_entry) * static_cast<size_t>(s.my_new_config.last_node - i));
        --s.my_new_config.last_node;
    }
    return result;
}
