// libFuzzer target over the connectivity bodies a peer sends: NODE_CONNECTIVITY (read as
// the dispatch reads an id array, then handled at the group's leader) and
// GROUP_CONNECTIVITY (handled as received or as relayed), on a real connectivity table
// rebuilt for every input, followed by a reachability computation, with the real packet
// transport over the capturing module send (tools/fuzz).
//   byte 0: bit 0 the kind (0 node, 1 group connectivity), bit 1 the network it came
//   on, bit 2 relayed from elsewhere; byte 1: the sending node; then the body.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <tpsv_comm.h>
#include <tpsv_connectivity.h>
#include <tpsv_startup.h>
#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_mem.h>
#include <tpsv_nct.h>
#include <tpsv_state.h>

#include "doubles.h"
#include "tpsv_node_grid.h"

namespace {

constexpr int kNodes = 8, kNets = 2, kMe = 2;

using tpsvgrid::addr;

GSid_t adapter(int node, int net)
{
    return {addr(node, net), 0x28000100u + static_cast<uint32_t>(node)};
}
GSid_t group_of(int leader, int net)
{
    return {addr(leader, net), 0x28000140u + static_cast<uint32_t>(net)};
}

node_bitmap configured;
char socket_file[] = "/tmp/tpsv_connectivity_fuzz.XXXXXX";

void remove_table()
{
    delete nct;
    nct = nullptr;
    unlink(socket_file);
}

// This node leads offset 0 ({1, 2, 3}) and is a member on offset 1 ({2, 4, 5}, led by 4).
void reset_state()
{
    const int members[kNets][3] = {{1, 3, 2}, {2, 5, 4}};
    const int leaders[kNets] = {2, 4};
    for (int o = 0; o < kNets; ++o) {
        server_state &s = am_group[o];
        adapter_enabled[o] = 1;
        s.myself.number = kMe;
        s.myself.address = addr(kMe, o);
        s.my_id = adapter(kMe, o);
        s.my_gid = group_of(leaders[o], o);
        s.my_leader = adapter(leaders[o], o);
        s.i_am_the_leader = leaders[o] == kMe;
        s.my_gstatus = Hb_Group_Stable;
        s.committing_client = s.committing_leader = 0;
        clear_GSid_array(s.my_group);
        for (int n : members[o])
            add_id_to_GSid_array(s.my_group, adapter(n, o));
        s.Tnodeconnectivity = s.Tgroupconnectivity = s.Treach_grace = {TPSV_TIMER_OFF, 0};
        s.Tgroupconnectivity_interval = {20, 0};
        s.TcurrentGroupconnectivity_interval = {4, 0};
    }
    nct->nct_cleanup(configured, kNets);
    nct->start_update();
    for (int o = 0; o < kNets; ++o)
        for (int n : members[o])
            nct->modify_node(n, Hb_aid(group_of(leaders[o], o)), o);
    nct->end_update();
    nct_update_started = 0;
    memset(gcm_id_array, 0, sizeof gcm_id_array);
    gcm_id_next_entry = 0;
    memset(last_reachable_nodes, 0, sizeof last_reachable_nodes);
    last_reachable_nodes[kMe] = Hb_True;
    for (ffdc_id &f : ffdc_id_array) {
        ccst_free(f.fid_ptr);
        f.fid_ptr = nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    unshare(CLONE_NEWIPC); // the segments stay out of the host's namespace when it may
    const int fd = mkstemp(socket_file);
    if (fd >= 0)
        close(fd);
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", socket_file);
    snprintf(RUNDIR, sizeof RUNDIR, "/tmp");
    print_info_level = -1; // neither log lines nor dump files
    my_node_number = kMe;
    clear_bitmap(configured);
    for (int n = 0; n < kNodes; ++n)
        add_node_to_bitmap(n, configured);
    tpsvgrid::make_networks(kNets, kNodes);
    for (int o = 0; o < kNets; ++o) {
        send_receive_enabled[o] = 1;
        initialize_communications(o); // packets to the own adapters queue here
    }
    nct = new Hb_nct(configured, kNets);
    atexit(remove_table);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    reset_state();
    const int flags = data[0], from = data[1] % kNodes;
    CurAdap = (flags >> 1) & 1;
    const char *body = reinterpret_cast<const char *>(data + 2);
    const int len = static_cast<int>(size - 2 > TPSV_PACKET_MESSAGE_SIZE ? TPSV_PACKET_MESSAGE_SIZE : size - 2);
    // A copy of exactly the bytes received: a read past them is caught.
    char *copy = static_cast<char *>(malloc(static_cast<size_t>(len) + 1));
    memcpy(copy, body, static_cast<size_t>(len));
    const GSid_t from_group = (flags & 4) ? group_of(7, CurAdap) : am_group[CurAdap].my_gid;
    if ((flags & 1) == 0) {
        // As the dispatch reads an id array: last_id and its ids within len.
        static GSid_array ids;
        int32_t last = -2;
        if (len >= 4)
            memcpy(&last, copy, 4);
        if (last >= -1 && last < TPSV_MAX_GROUP && 4 + 8 * static_cast<int64_t>(last + 1) <= len) {
            memcpy(&ids, copy, 4 + 8 * static_cast<size_t>(last + 1));
            handle_node_connectivity(adapter(from, CurAdap), from_group, ids);
        }
    } else {
        handle_group_connectivity(copy, len, from_group);
    }
    if (nct_update_started) {
        nct->end_update();
        nct_update_started = 0;
    }
    compute_node_reachability();
    free(copy);
    // What was sent is dropped: the captured module sends and the local queues.
    tpsv_doubles::clear();
    for (int o = 0; o < kNets; ++o) {
        int n = 0;
        while (packet_str *p = local_queue_take(o, &n))
            ccst_free(p);
    }
    return 0;
}
