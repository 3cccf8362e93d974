// Three daemons' connectivity, one test process each (the protocol state is process-wide),
// joined by a relay of the packets each one sends: node 1 shares network 0 with node 2,
// node 3 shares network 1 with node 2, and nodes 1 and 3 share none. After the commits'
// reports and group connectivity messages, and node 2 relaying each group's message into
// its other network, every node reaches every other, 1 and 3 through 2.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>

#include <tpsv_comm.h>
#include <tpsv_connectivity.h>
#include <tpsv_dispatch.h>
#include <tpsv_mem.h>
#include <tpsv_packet.h>
#include <tpsv_startup.h>
#include <tpsv_globals.h>
#include <tpsv_nct.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_state.h>

#include "doubles.h"
#include "nct_test_net.h"

using nct_test::addr;

namespace {

constexpr int kNodes = 3;

GSid_t adapter(int node, int o)
{
    return {addr(node, o), 0x28000100u + static_cast<uint32_t>(node)};
}
GSid_t group_of(int leader, int o)
{
    return {addr(leader, o), 0x28000140u + static_cast<uint32_t>(o)};
}

// Between a node and the relay travel daemon packets as the node's transport handed
// them to a module, and (kind -1) the relay's request for the node's routes.

void decode(uint32_t address, int &node, int &offset)
{
    const uint32_t h = ntohl(address);
    offset = static_cast<int>((h >> 16) & 0xFF);
    node = static_cast<int>(h & 0xFFFF);
}

// The networks: 0 holds nodes 1 and 2 (led by 2), 1 holds nodes 2 and 3 (led by 3).
const std::vector<int> kMembers[2] = {{1, 2}, {2, 3}};
const int kLeader[2] = {2, 3};

void dispatch(packet_str *p)
{
    if (p->kind == NODE_CONNECTIVITY) {
        static GSid_array ids;
        memcpy(&ids, p->message, static_cast<size_t>(p->len));
        handle_node_connectivity(p->from_id, p->from_group, ids);
    } else if (p->kind == GROUP_CONNECTIVITY) {
        handle_group_connectivity(p->message, p->len, p->from_group);
    }
}

// What this node sent: packets to its own adapters are handled here at once (as the
// dispatch would take them from the local queues), the others go to the relay.
void flush(int fd)
{
    for (;;) {
        auto &c = tpsv_doubles::calls();
        std::vector<tpsv_doubles::Sent> out;
        out.swap(c.nim_send_msg);
        for (const tpsv_doubles::Sent &m : out)
            (void)!send(fd, m.bytes.data(), m.bytes.size(), 0);
        bool local = false;
        for (int o = 0; o < 2; ++o) {
            int size = 0;
            while (packet_str *p = local_queue_take(o, &size)) {
                CurAdap = o;
                other_gstatus = static_cast<Hb_Group_Status>(p->status);
                dispatch(p);
                ccst_free(p);
                local = true;
            }
        }
        if (!local && c.nim_send_msg.empty())
            return;
    }
}

// One node's daemon: its networks committed, then packets as the relay hands them on.
int node_main(int me, int fd)
{
    const std::string sock = "/var/ha/soc/tpsv/server_socket." + std::to_string(me);
    nct_test::make_socket_file(sock.c_str());
    my_node_number = static_cast<uint16_t>(me);
    print_info_level = -1;
    tpsv_doubles::clear();
    nct_test::Networks nets({1, 2, 3}, {0, 1});
    nct = new Hb_nct(nct_test::bitmap_of({1, 2, 3}), 2);
    for (int o = 0; o < 2; ++o) {
        send_receive_enabled[o] = 1;
        initialize_communications(o);
    }
    last_reachable_nodes[me] = Hb_True;
    for (int o = 0; o < 2; ++o) {
        server_state &s = am_group[o];
        const bool mine = std::count(kMembers[o].begin(), kMembers[o].end(), me) > 0;
        adapter_enabled[o] = mine;
        s.myself.number = me;
        s.myself.address = mine ? addr(me, o) : UNKNOWN_IP_ADDR;
        s.Tnodeconnectivity = s.Tgroupconnectivity = s.Treach_grace = {TPSV_TIMER_OFF, 0};
        s.Tgroupconnectivity_interval = {20, 0};
        s.TcurrentGroupconnectivity_interval = {4, 0};
        if (!mine)
            continue;
        s.my_id = adapter(me, o);
        s.my_gid = group_of(kLeader[o], o);
        s.my_leader = adapter(kLeader[o], o);
        s.i_am_the_leader = kLeader[o] == me;
        s.my_gstatus = Hb_Group_Stable;
        clear_GSid_array(s.my_group);
        for (int n : kMembers[o])
            add_id_to_GSid_array(s.my_group, adapter(n, o)); // the leader is the last
    }
    for (int o = 0; o < 2; ++o)
        if (adapter_enabled[o]) {
            CurAdap = o;
            set_node_connections();
        }
    flush(fd);
    static packet_str p;
    for (;;) {
        const ssize_t n = recv(fd, &p, sizeof p, 0);
        if (n <= 0)
            return 2;
        if (n < TPSV_PACKET_HEADER_SIZE || p.kind == -1)
            break;
        int node;
        decode(p.to_id.address, node, CurAdap);
        other_gstatus = static_cast<Hb_Group_Status>(p.status);
        dispatch(&p);
        flush(fd);
    }
    if (nct_update_started) {
        nct->end_update();
        nct_update_started = 0;
    }
    compute_node_reachability();
    std::string report;
    for (int d = 1; d <= kNodes; ++d) {
        Hb_Source_Route r;
        uint16_t length = 0;
        report += std::to_string(d) + ":";
        if (nct->route(me, d, r, length))
            for (int k = 0; k < length; ++k) {
                int node, offset;
                decode(r.address[k], node, offset);
                report += " " + std::to_string(node) + "/" + std::to_string(offset);
            }
        else
            report += " none";
        report += ";";
    }
    (void)!send(fd, report.data(), report.size(), 0);
    delete nct;
    return 0;
}

TEST(ConnectivityRelay, ThreeNodesLearnEveryRoute)
{
    int fds[kNodes + 1][2];
    pid_t pids[kNodes + 1];
    for (int me = 1; me <= kNodes; ++me) {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, fds[me]), 0);
        int size = 1 << 20;
        setsockopt(fds[me][0], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        setsockopt(fds[me][1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        fflush(nullptr);
        pids[me] = fork();
        if (pids[me] == 0) {
            close(fds[me][0]);
            _exit(node_main(me, fds[me][1]));
        }
        close(fds[me][1]);
    }
    // The relay: a packet to its addressee, on the network of the address. A group
    // connectivity message for a subnet goes on as group connectivity to every member of
    // that network, as the subnet's first adapter hands it on. It stops when the nodes
    // have been quiet for half a second.
    std::map<int, int> delivered; // kind -> count
    static packet_str f;
    for (;;) {
        pollfd p[kNodes];
        for (int i = 0; i < kNodes; ++i)
            p[i] = {fds[i + 1][0], POLLIN, 0};
        if (poll(p, kNodes, 500) <= 0)
            break;
        for (int i = 0; i < kNodes; ++i) {
            if (!(p[i].revents & POLLIN))
                continue;
            const ssize_t n = recv(p[i].fd, &f, sizeof f, 0);
            ASSERT_GE(n, TPSV_PACKET_HEADER_SIZE);
            int node, offset;
            decode(f.to_id.address, node, offset);
            std::vector<GSid_t> to = {f.to_id};
            if (f.kind == GROUP_CONNECTIVITY_BROADCAST) {
                f.kind = GROUP_CONNECTIVITY;
                to.clear();
                for (int m : kMembers[offset])
                    to.push_back(adapter(m, offset));
            }
            for (const GSid_t &t : to) {
                decode(t.address, node, offset);
                ASSERT_TRUE(node >= 1 && node <= kNodes);
                f.to_id = t;
                (void)!send(fds[node][0], &f, static_cast<size_t>(n), 0);
                ++delivered[f.kind];
            }
        }
    }
    std::string reports[kNodes + 1];
    for (int me = 1; me <= kNodes; ++me) {
        packet_str stop{};
        stop.kind = -1;
        ASSERT_EQ(send(fds[me][0], &stop, TPSV_PACKET_HEADER_SIZE, 0), TPSV_PACKET_HEADER_SIZE);
        char buf[512];
        const ssize_t n = recv(fds[me][0], buf, sizeof buf, 0);
        ASSERT_GT(n, 0);
        reports[me].assign(buf, static_cast<size_t>(n));
        int status = 0;
        waitpid(pids[me], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << me;
        close(fds[me][0]);
    }
    EXPECT_GT(delivered[NODE_CONNECTIVITY], 0);
    EXPECT_GT(delivered[GROUP_CONNECTIVITY], 0);
    // node: hop/network ... per destination ("1: 1/..." is the loopback, shown as 127.0.0.1's words)
    EXPECT_EQ(reports[1].substr(reports[1].find("2:")), "2: 2/0;3: 2/0 3/1;");
    EXPECT_EQ(reports[2].substr(reports[2].find("1:") + 0, reports[2].find("2:")), "1: 1/0;");
    EXPECT_EQ(reports[2].substr(reports[2].find("3:")), "3: 3/1;");
    EXPECT_EQ(reports[3].substr(0, reports[3].find("3:")), "1: 2/1 1/0;2: 2/1;");
}

} // namespace
