// Test networks for the node connectivity table: node records on the offsets a test
// uses (so routes can name adapter addresses), AMG ids, the file whose path makes the
// segment keys, and a small builder of tables from AMG memberships.
#ifndef NCT_TEST_NET_H
#define NCT_TEST_NET_H

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <string>
#include <vector>

#include <tpsv_globals.h>
#include <tpsv_hash.h>
#include <tpsv_nct.h>
#include <tpsv_state.h>

namespace nct_test {

// The adapter address of a node on an offset: 10.<offset>.<node / 256>.<node % 256>,
// as the daemon keeps it (network byte order).
inline uint32_t addr(int node, int offset)
{
    return htonl((10u << 24) | (static_cast<uint32_t>(offset) << 16) | (static_cast<uint32_t>(node / 256) << 8) |
                 static_cast<uint32_t>(node % 256));
}

// The id of the AMG that node leader formed on an offset.
inline Hb_aid amg(int leader, int offset)
{
    return Hb_aid(addr(leader, offset), 0x28000000u | static_cast<uint32_t>(offset));
}

inline node_bitmap bitmap_of(const std::vector<int> &nodes)
{
    node_bitmap b;
    clear_bitmap(b);
    for (int n : nodes)
        add_node_to_bitmap(n, b);
    return b;
}

inline std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int n = first; n <= last; ++n)
        v.push_back(n);
    return v;
}

// Node records of nodes on offsets (every node on every listed offset); removed with
// the object.
struct Networks {
    std::vector<int> offsets;
    Networks(const std::vector<int> &nodes, std::initializer_list<int> used) { add(nodes, used); }
    Networks(const std::vector<int> &nodes, int count)
    {
        std::vector<int> v;
        for (int o = 0; o < count; ++o)
            v.push_back(o);
        add_list(nodes, v);
    }
    void add(const std::vector<int> &nodes, std::initializer_list<int> used) { add_list(nodes, std::vector<int>(used)); }
    void add_list(const std::vector<int> &nodes, const std::vector<int> &used)
    {
        for (int o : used) {
            am_group.allocate_entry(o, static_cast<int>(nodes.size()));
            server_state &s = am_group[o];
            s.in_use = 1;
            s.adapterByAddr = Hash_init("adapterByAddr", 0);
            s.adapterByNode = Hash_init("adapterByNode", 0);
            for (size_t i = 0; i < nodes.size(); ++i) {
                node_t &r = s.all_nodes.node[i];
                r.number = nodes[i];
                r.defined = r.address = addr(nodes[i], o);
                Hash_insert(r.address, s.adapterByAddr, &r);
                Hash_insert(static_cast<uint32_t>(r.number), s.adapterByNode, &r);
            }
            s.all_nodes.last_node = static_cast<int>(nodes.size()) - 1;
            offsets.push_back(o);
        }
    }
    ~Networks()
    {
        for (int o : offsets)
            am_group.deallocate_entry(o);
    }
};

// ftok needs an existing path: the client socket's file (made here as a plain file).
inline void make_socket_file(const char *path = "/var/ha/soc/tpsv/server_socket")
{
    snprintf(SERVER_SOCK_FNAME, sizeof SERVER_SOCK_FNAME, "%s", path);
    std::string dir;
    for (const char *p = path; *p; ++p) {
        if (*p == '/' && !dir.empty())
            mkdir(dir.c_str(), 0755);
        dir += *p;
    }
    const int fd = open(path, O_CREAT | O_WRONLY, 0644);
    if (fd >= 0)
        close(fd);
}

// One AMG membership: the offset, the forming node, the members.
struct Member {
    int offset;
    int leader;
    std::vector<int> nodes;
};

inline void fill(Hb_nct &t, const std::vector<Member> &members)
{
    t.start_update();
    for (const Member &m : members)
        for (int n : m.nodes)
            t.modify_node(n, amg(m.leader, m.offset), m.offset);
}

} // namespace nct_test

#endif
