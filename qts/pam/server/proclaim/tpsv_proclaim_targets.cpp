// Proclaim targets. A network's targets are rebuilt from its configuration whenever its
// state is (re)initialised; between rebuilds the group comparison moves adapters out of
// the current tables as they join and back as they die, so the current tables hold the
// configured adapters that are not members.
#include <tpsv_globals.h>
#include <tpsv_log.h>
#include <tpsv_proclaim.h>
#include <tpsv_state.h>

#include <algorithm>

namespace {

constexpr uint32_t kPlaceholderInstance = 0xdeadbeef;

// A table of the record: made on first use, emptied afterwards.
void fresh_table(H_table_str *&t, const char *name)
{
    if (t == nullptr)
        t = Hash_init(name, 257);
    else
        Hash_clean(t);
}

bool same_subnet(const GSid_t &a, const GSid_t &b)
{
    return SUBNET_OF_ID(a) == SUBNET_OF_ID(b);
}

} // namespace

void initialize_proclaim(int offset)
{
    server_state &s = am_group[offset];
    clear_GSid_array(s.proclaim_list);
    fresh_table(s.pingListByAddr, netname[offset]);
    fresh_table(s.origLocalProcTbl, "origLocalProcTbl");
    fresh_table(s.origNonLocalProcTbl, "origNonLocalProcTbl");
    fresh_table(s.localProcTbl, "localProcTbl");
    fresh_table(s.nonLocalProcTbl, "nonLocalProcTbl");
    const uint32_t placeholder = build_adapter_instance_number(kPlaceholderInstance, s.maskbits);
    const uint32_t own = s.myself.defined;

    // The configuration may name more adapters than an id array holds (no group can
    // either): the own subnet's, which are pinged, keep their places first; the rest are
    // left out. The list keeps the configuration's order (last first).
    int local_count = 0;
    for (int i = 0; i <= s.all_nodes.last_node; ++i)
        local_count += same_subnet({s.all_nodes.node[i].defined, placeholder}, s.my_id) ? 1 : 0;
    int room_for_others = TPSV_MAX_GROUP - std::min(local_count, TPSV_MAX_GROUP);
    int left_out = 0;
    for (int i = s.all_nodes.last_node; i >= 0; --i) {
        const uint32_t address = s.all_nodes.node[i].defined;
        const GSid_t target{address, placeholder};
        const bool local = same_subnet(target, s.my_id);
        if (s.proclaim_list.last_id + 1 >= TPSV_MAX_GROUP || (!local && room_for_others == 0)) {
            ++left_out;
            continue;
        }
        if (!local)
            --room_for_others;
        add_id_to_GSid_array(s.proclaim_list, target);
        GSid_t *entry = &s.proclaim_list.id[s.proclaim_list.last_id];
        if (local) {
            Hash_insert(address, s.pingListByAddr, entry);
            if (address != own) {
                Hash_insert(address, s.origLocalProcTbl, entry);
                Hash_insert(address, s.localProcTbl, entry);
            }
        } else if (address < own) {
            // Only the lower addresses of other subnets: of two groups on different
            // subnets one side proclaims, so their proclaims do not cross.
            Hash_insert(address, s.origNonLocalProcTbl, entry);
            Hash_insert(address, s.nonLocalProcTbl, entry);
        }
    }
    if (left_out != 0)
        ccst_printf("initialize_proclaim", "%d configured adapters on %s left out of the proclaim targets\n",
                    left_out, netname[offset]);
    for (int i = 0; i <= s.service_list.last_id && i < TPSV_MAX_GROUP; ++i) {
        GSid_t *entry = &s.service_list.id[i];
        entry->instance = placeholder;
        if (s.nonIpFlag != 0)
            continue;
        if (!same_subnet(*entry, s.my_id)) {
            Hash_insert(entry->address, s.origNonLocalProcTbl, entry);
            Hash_insert(entry->address, s.nonLocalProcTbl, entry);
        } else {
            Hash_insert(entry->address, s.pingListByAddr, entry);
            Hash_insert(entry->address, s.origLocalProcTbl, entry);
            Hash_insert(entry->address, s.localProcTbl, entry);
        }
    }
}

void update_proclaim(int offset)
{
    initialize_proclaim(offset);
    server_state &s = am_group[offset];
    for (int i = 0; i <= s.my_group.last_id && i < TPSV_MAX_GROUP; ++i) {
        const uint32_t address = s.my_group.id[i].address;
        if (Hash_delete(address, s.localProcTbl) == nullptr)
            Hash_delete(address, s.nonLocalProcTbl);
    }
}

void initialize_disable_ping()
{
    auto usable = [](int o) {
        const server_state &s = am_group[o];
        return s.in_use != 0 && s.nonIpFlag == 0 && s.myself.address != UNKNOWN_IP_ADDR && s.subnet_mask != 0;
    };
    for (int a = 0; a < TPSV_MAX_OFFSETS; ++a) {
        for (int b = 0; b < TPSV_MAX_OFFSETS; ++b) {
            if (a == b || !usable(a) || !usable(b) || am_group[a].disable_ping != 0)
                continue;
            server_state &sa = am_group[a];
            server_state &sb = am_group[b];
            if ((sa.myself.address & sa.subnet_mask) == (sb.myself.address & sb.subnet_mask)) {
                print_imsg(713, progname, CurAdap, a, b);
                sa.disable_ping = 1;
                sb.disable_ping = 1;
            }
        }
    }
}

