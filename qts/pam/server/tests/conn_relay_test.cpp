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

#include <tpsv_connectivity.h>
#include <tpsv_forward.h>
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

// What travels between a node and the relay: one send or broadcast request, or (kind
// -1) the relay's request for the node's routes.
struct Frame {
    int32_t kind;
    int32_t broadcast;
    int32_t offset; // the network it arrives on (relay to node)
    int32_t status;
    GSid_t from_id, from_group, to_id;
    int32_t nlist;
    int32_t len;
    GSid_t list[8];
    char body[TPSV_PACKET_MESSAGE_SIZE];
};

void decode(uint32_t address, int &node, int &offset)
{
    const uint32_t h = ntohl(address);
    offset = static_cast<int>((h >> 16) & 0xFF);
    node = static_cast<int>(h & 0xFFFF);
}

// The networks: 0 holds nodes 1 and 2 (led by 2), 1 holds nodes 2 and 3 (led by 3).
const std::vector<int> kMembers[2] = {{1, 2}, {2, 3}};
const int kLeader[2] = {2, 3};

void flush(int fd)
{
    auto &sent = tpsv_doubles::calls().sent;
    for (const tpsv_doubles::Sent &s : sent) {
        static Frame f;
        f.kind = s.kind;
        f.broadcast = s.list.empty() ? 0 : 1;
        f.status = s.status;
        f.from_id = s.from_id;
        f.from_group = s.from_group;
        f.to_id = s.to_id;
        f.nlist = static_cast<int32_t>(s.list.size());
        std::copy(s.list.begin(), s.list.end(), f.list);
        f.len = static_cast<int32_t>(s.body.size());
        memcpy(f.body, s.body.data(), s.body.size());
        (void)!send(fd, &f, offsetof(Frame, body) + s.body.size(), 0);
    }
    sent.clear();
}

// One node's daemon: its networks committed, then packets as the relay hands them on.
int node_main(int me, int fd)
{
    const std::string sock = "/var/ha/soc/tpsv/server_socket." + std::to_string(me);
    nct_test::make_socket_file(sock.c_str());
    my_node_number = static_cast<uint16_t>(me);
    print_info_level = -1;
    nct_test::Networks nets({1, 2, 3}, {0, 1});
    nct = new Hb_nct(nct_test::bitmap_of({1, 2, 3}), 2);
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
    static Frame f;
    for (;;) {
        const ssize_t n = recv(fd, &f, sizeof f, 0);
        if (n <= 0)
            return 2;
        if (f.kind == -1)
            break;
        CurAdap = f.offset;
        other_gstatus = static_cast<Hb_Group_Status>(f.status);
        if (f.kind == NODE_CONNECTIVITY) {
            static GSid_array ids;
            memcpy(&ids, f.body, static_cast<size_t>(f.len));
            handle_node_connectivity(f.from_id, f.from_group, ids);
        } else if (f.kind == GROUP_CONNECTIVITY) {
            handle_group_connectivity(f.body, f.len, f.from_group);
        }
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
    // The relay: a send to its addressee, a broadcast to every member listed, each on the
    // network of the address; group connectivity relayed between groups arrives as
    // group connectivity. It stops when the nodes have been quiet for half a second.
    std::map<int, int> delivered; // kind -> count
    static Frame f;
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
            ASSERT_GT(n, 0);
            std::vector<GSid_t> to;
            if (f.broadcast)
                to.assign(f.list, f.list + f.nlist);
            else
                to.push_back(f.to_id);
            const int kind = f.kind == GROUP_CONNECTIVITY_FORWARD ? GROUP_CONNECTIVITY : f.kind;
            for (const GSid_t &t : to) {
                int node, offset;
                decode(t.address, node, offset);
                ASSERT_TRUE(node >= 1 && node <= kNodes);
                Frame g = f;
                g.kind = kind;
                g.offset = offset;
                (void)!send(fds[node][0], &g, offsetof(Frame, body) + static_cast<size_t>(f.len), 0);
                ++delivered[kind];
            }
        }
    }
    std::string reports[kNodes + 1];
    for (int me = 1; me <= kNodes; ++me) {
        Frame stop{};
        stop.kind = -1;
        ASSERT_EQ(send(fds[me][0], &stop, offsetof(Frame, body), 0), static_cast<ssize_t>(offsetof(Frame, body)));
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
