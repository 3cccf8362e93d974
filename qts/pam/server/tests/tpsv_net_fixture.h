// A small configured world for the daemon's tests: networks with the own adapter and
// other nodes' adapters as the configuration code would file them, the local
// interfaces, the settable clock, and the packets the modules were handed, read back
// through the independent Python reading of the wire formats (decode_sent.py).
#ifndef TPSV_NET_FIXTURE_H
#define TPSV_NET_FIXTURE_H

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <tpsv_adapter_exchange.h>
#include <tpsv_comm.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_log.h>
#include <tpsv_mem.h>
#include <tpsv_membership.h>
#include <tpsv_messaging.h>
#include <tpsv_refresh.h>
#include <tpsv_refusals.h>
#include <tpsv_security.h>
#include <tpsv_state.h>
#include <tpsv_timers.h>
#include <cu_test_clock.h>

#include "doubles.h"
#include "tpsv_test_util.h"

namespace tpsvtest {

inline uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

inline std::string dotted(uint32_t word)
{
    in_addr a;
    a.s_addr = word;
    return inet_ntoa(a);
}

inline uint32_t mask_of(int prefix)
{
    return htonl(prefix == 0 ? 0u : ~0u << (32 - prefix));
}

// An adapter of another node on a network: its address and node number.
struct Peer {
    const char *address;
    int node;
};

// Files a network at offset o as the configuration code does: the own adapter (node
// my_node) and the peers in all_nodes, both indexes, in use, its switches on, the
// intervals of the starting values, an empty local queue; and the local interface of
// the own address. No proclaim tables (the test makes them when it needs them).
inline server_state &make_network(int o, const char *mine, int prefix, const std::vector<Peer> &peers, int my_node = 1)
{
    am_group.allocate_entry(o, static_cast<int>(peers.size()));
    server_state &s = am_group[o];
    s.in_use = 1;
    s.myself.number = my_node;
    s.myself.defined = s.myself.address = ip(mine);
    snprintf(s.myself.name, sizeof s.myself.name, "%s", mine);
    s.maskbits = static_cast<unsigned>(32 - prefix);
    s.subnet_mask = mask_of(prefix);
    s.broadcast_mask = ~s.subnet_mask;
    s.adapterByAddr = Hash_init("adapterByAddr", 0);
    s.adapterByNode = Hash_init("adapterByNode", 0);
    Hash_insert(s.myself.address, s.adapterByAddr, &s.myself);
    Hash_insert(static_cast<uint32_t>(my_node), s.adapterByNode, &s.myself);
    for (size_t i = 0; i < peers.size(); ++i) {
        node_t &n = s.all_nodes.node[i];
        n.number = peers[i].node;
        n.defined = n.address = ip(peers[i].address);
        snprintf(n.name, sizeof n.name, "%s", peers[i].address);
        Hash_insert(n.address, s.adapterByAddr, &n);
        Hash_insert(static_cast<uint32_t>(n.number), s.adapterByNode, &n);
        s.all_nodes.last_node = static_cast<int>(i);
    }
    adapter_enabled[o] = adapter_control[o] = 1;
    send_receive_enabled[o] = broadcast_enabled[o] = 1;
    snprintf(netname[o], sizeof netname[o], "net%d", o);
    snprintf(nettype[o], sizeof nettype[o], "ether");
    init_per_offset_time_intervals(o);
    init_per_offset_retry_limits(o);
    local_queue_create(o);
    for (adapter_info &a : all_adapters)
        if (a.alias_address == 0 || a.alias_address == s.myself.address) {
            snprintf(a.name, sizeof a.name, "eth%d", o);
            a.alias_address = a.adapter_address = s.myself.address;
            a.subnet_mask = s.subnet_mask;
            a.mtu_size = 1500;
            a.broadcast_capable = Hb_True;
            break;
        }
    return s;
}

// Back to no networks, no interfaces, default switches and refresh state, the doubles
// cleared, the system's clocks.
inline void reset_world()
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        if (am_group.is_entry_allocated(o)) {
            // A grace request still waiting would leak with its network.
            for (GraceReq *g = am_group[o].graceList; g != nullptr;) {
                GraceReq *next = g->next;
                ccst_free(g);
                g = next;
            }
            am_group.deallocate_entry(o);
        }
        adapter_enabled[o] = adapter_control[o] = adapter_force_disable[o] = 0;
        send_receive_enabled[o] = broadcast_enabled[o] = 1;
        netname[o][0] = nettype[o][0] = new_netname[o][0] = '\0';
        numberOfInserts[o] = 0;
    }
    memset(all_adapters, 0, sizeof all_adapters);
    initialize_heartbeat_info_array();
    is_in_quiesce_state = is_in_refresh_grace_period = 0;
    set_force_machinesInst(0);
    machinesId = machinesIdTmp = machinesInst = 0;
    tsRealm = TS_REALM_WOLQ;
    timer_off(Trefresh);
    timer_off(Tgrace_period);
    hbSimDeath = delaySimDeath = 0;
    timer_off(Tsimdeath);
    beenStable = 0;
    maxGroupMember = -1;
    numInvalidMesg = 0;
    tpsv_refusal_reset();
    tpsv_verify_budget_reset();
    tpsv_seen_signatures_reset();
    memset(acm_id_array, 0, sizeof acm_id_array);
    acm_id_next_entry = 0;
    CurAdap = 0;
    tpsv_doubles::clear();
    tpsv_doubles::calls().nim_closed.clear();
    tpsv_test_clock::use_system();
    forget_time_of_day();
}

// An id of an adapter on a /24 subnet (8 host bits) with a given instance number.
inline GSid_t id_of(const char *address, uint32_t number = 0x1234, unsigned maskbits = 8)
{
    return {ip(address), build_adapter_instance_number(number, maskbits)};
}

inline GSid_array group_of(const std::vector<GSid_t> &ids)
{
    GSid_array g;
    clear_GSid_array(g);
    for (const GSid_t &i : ids)
        add_id_to_GSid_array(g, i);
    return g;
}

// Runs body in a child process whose logs are open in dir (as start-up opens them);
// the child's exit status is body's result (128 + N after signal N).
inline int with_logs(const std::string &dir, const std::function<int()> &body)
{
    return in_child([&] {
        setenv("HB_LOGDIR", dir.c_str(), 1);
        log_open("tpsv", 0, "", "C");
        return body();
    });
}

// The packets the modules were handed, decoded by decode_sent.py: one map of fields per
// packet ("kind", "len", "vers", "from", "to", "to_group", "machines_inst", "body", ...).
inline std::vector<std::map<std::string, std::string>> decode_sent(const std::vector<tpsv_doubles::Sent> &sent)
{
    TempDir d;
    const std::string file = d.path + "/sent";
    {
        FILE *f = fopen(file.c_str(), "wb");
        for (const auto &s : sent) {
            const uint32_t head[3] = {s.from, s.to, static_cast<uint32_t>(s.bytes.size())};
            fwrite(head, sizeof head, 1, f);
            fwrite(s.bytes.data(), 1, s.bytes.size(), f);
        }
        fclose(f);
    }
    const std::string cmd = "python3 " + source_dir() + "/qts/pam/server/tests/decode_sent.py " + file;
    std::vector<std::map<std::string, std::string>> out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[8192];
        while (fgets(line, sizeof line, p) != nullptr) {
            std::map<std::string, std::string> fields;
            std::istringstream words(line);
            for (std::string w; words >> w;) {
                const size_t eq = w.find('=');
                if (eq != std::string::npos)
                    fields[w.substr(0, eq)] = w.substr(eq + 1);
            }
            out.push_back(fields);
        }
        pclose(p);
    }
    unlink(file.c_str());
    return out;
}

// The service log (every file but the user log, "*.C", and the ".bak" copies) and the
// user log of a log directory.
inline std::string service_log(const std::string &dir)
{
    std::string all;
    if (DIR *dd = opendir(dir.c_str())) {
        while (dirent *e = readdir(dd)) {
            const std::string f = e->d_name;
            if (f == "." || f == ".." || f.find(".bak") != std::string::npos ||
                (f.size() > 2 && f.compare(f.size() - 2, 2, ".C") == 0))
                continue;
            all += read_file(dir + "/" + f);
        }
        closedir(dd);
    }
    return all;
}

inline std::string user_log(const std::string &dir)
{
    std::string all;
    if (DIR *dd = opendir(dir.c_str())) {
        while (dirent *e = readdir(dd)) {
            const std::string f = e->d_name;
            if (f.size() > 2 && f.compare(f.size() - 2, 2, ".C") == 0)
                all += read_file(dir + "/" + f);
        }
        closedir(dd);
    }
    return all;
}

} // namespace tpsvtest

#endif
