// The per-network records and their table: the placeholder, allocation and release with
// their checks, the starting values, the renumbering after a refresh, the node-record
// lookups through a network's indexes, and close_files in a child process.
#include <gtest/gtest.h>

#include <tpsv_comm.h>
#include <tpsv_globals.h>
#include <tpsv_lookup.h>
#include <tpsv_mon_adapters.h>
#include <tpsv_mem.h>
#include <tpsv_state.h>

#include <arpa/inet.h>

#include "doubles.h"
#include "tpsv_test_util.h"

namespace {

uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Each test starts from the process's table with every offset free again.
class Table : public ::testing::Test {
protected:
    void TearDown() override
    {
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            if (am_group.is_entry_allocated(o))
                am_group.deallocate_entry(o);
    }
};

TEST_F(Table, FreshOffsetsReadThePlaceholder)
{
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        EXPECT_FALSE(am_group.is_entry_allocated(o));
        EXPECT_EQ(&am_group[o], am_group.placeholder());
        EXPECT_EQ(am_group[o].in_use, 0);
    }
}

TEST_F(Table, AllocationStartsARecordAndReleaseFreesIt)
{
    const int before = memchunks.load();
    am_group.allocate_entry(3, 5);
    server_state &s = am_group[3];
    EXPECT_NE(&s, am_group.placeholder());
    EXPECT_EQ(s.in_use, 0); // the configuration sets it
    EXPECT_EQ(s.all_nodes.last_node, -1);
    EXPECT_NE(s.all_nodes.node, nullptr);
    EXPECT_EQ(s.myself.defined, UNKNOWN_IP_ADDR);
    EXPECT_EQ(s.myself.address, UNKNOWN_IP_ADDR);
    EXPECT_EQ(s.my_group.last_id, -1);
    EXPECT_EQ(s.last_group.last_id, -1);
    EXPECT_EQ(s.service_list.last_id, -1);
    EXPECT_EQ(s.last_stable_group.last_id, -1);
    for (const timeval *t : {&s.Tnetmon, &s.Tunstable_quarantine, &s.TifUnstableSetNCT, &s.Treach_grace})
        EXPECT_EQ(t->tv_sec, TPSV_TIMER_OFF);
    for (const version_t &v : {s.CurrentVersion, s.NewVersion, s.PreviousVersion})
        EXPECT_TRUE(SAME_VERSION(v, version_t{1, 6}));
    EXPECT_EQ(s.lastNetmonStatus, NMS_UNSET);
    EXPECT_EQ(s.Tjoin.tv_sec, 0); // everything else zero
    EXPECT_EQ(s.waiting, 0u);
    EXPECT_EQ(s.adapterByAddr, nullptr);
    // The owned tables and the receive queue go with the record.
    s.adapterByAddr = Hash_init("a", 0);
    s.pingListByAddr = Hash_init("p", 0);
    local_queue_create(3);
    void *packet;
    cpp_malloc(&packet, TPSV_PACKET_HEADER_SIZE, "a packet");
    memset(packet, 0, TPSV_PACKET_HEADER_SIZE);
    local_queue_insert(3, static_cast<packet_str *>(packet), TPSV_PACKET_HEADER_SIZE);
    am_group.deallocate_entry(3);
    EXPECT_FALSE(am_group.is_entry_allocated(3));
    EXPECT_EQ(memchunks.load(), before);
}

TEST_F(Table, ZeroNodeRecordsGiveNoArray)
{
    am_group.allocate_entry(0, 0);
    EXPECT_EQ(am_group[0].all_nodes.node, nullptr);
}

TEST_F(Table, OffsetMovePermutes)
{
    am_group.allocate_entry(0, 1);
    am_group.allocate_entry(1, 1);
    am_group.allocate_entry(5, 1);
    server_state *r0 = &am_group[0], *r1 = &am_group[1], *r5 = &am_group[5];
    const server_state_offset_pair swap[] = {{0, 1}, {1, 0}, {5, 9}, {-1, -1}};
    am_group.offset_move(swap);
    EXPECT_EQ(&am_group[0], r1);
    EXPECT_EQ(&am_group[1], r0);
    EXPECT_EQ(&am_group[9], r5);
    EXPECT_FALSE(am_group.is_entry_allocated(5));
}

TEST_F(Table, BrokenUsesStopAtTheirChecks)
{
    am_group.allocate_entry(2, 1);
    am_group.allocate_entry(4, 1);
    EXPECT_DEATH(am_group.allocate_entry(2, 1), "am_group_ptr\\[offset\\] == am_group_dummy");
    EXPECT_DEATH(am_group.deallocate_entry(7), "am_group_ptr\\[offset\\] != am_group_dummy");
    // 4 stays allocated and no pair empties it.
    const server_state_offset_pair onto_busy[] = {{2, 4}, {-1, -1}};
    EXPECT_DEATH(am_group.offset_move(onto_busy), "am_group_ptr\\[op->to_offset\\] == am_group_dummy");
    const server_state_offset_pair twice[] = {{2, 6}, {2, 7}, {-1, -1}};
    EXPECT_DEATH(am_group.offset_move(twice), "saved_am_group_ptr\\[op->from_offset\\] == nullptr");
    EXPECT_DEATH(am_group[16], "offset < TPSV_MAX_OFFSETS");
}

// A network with this node (7) at 10.0.0.7 and two others, one of which now runs under
// a taken-over address.
void configure(int o)
{
    am_group.allocate_entry(o, 2);
    server_state &s = am_group[o];
    s.in_use = 1;
    s.myself.number = 7;
    strcpy(s.myself.type, "eth0");
    s.myself.defined = s.myself.address = ip("10.0.0.7");
    node_t *n = s.all_nodes.node;
    n[0] = {};
    n[0].number = 3;
    n[0].defined = n[0].address = ip("10.0.0.3");
    n[1] = {};
    n[1].number = 9;
    n[1].defined = ip("10.0.0.9");
    n[1].address = ip("10.0.0.99");
    s.all_nodes.last_node = 1;
    s.adapterByAddr = Hash_init("adapterByAddr", 0);
    s.adapterByNode = Hash_init("adapterByNode", 0);
    for (node_t *r : {&s.myself, &n[0], &n[1]}) {
        Hash_insert(r->defined, s.adapterByAddr, r);
        if (r->address != r->defined)
            Hash_insert(r->address, s.adapterByAddr, r);
        Hash_insert(static_cast<uint32_t>(r->number), s.adapterByNode, r);
    }
}

TEST_F(Table, LookupsThroughTheIndexes)
{
    configure(2);
    CurAdap = 2;
    EXPECT_EQ(lookup_defined_addr(ip("10.0.0.99")), ip("10.0.0.9"));
    EXPECT_EQ(lookup_defined_addr(2, ip("10.0.0.3")), ip("10.0.0.3"));
    EXPECT_EQ(lookup_defined_addr(2, ip("10.0.0.200")), UNKNOWN_IP_ADDR);
    EXPECT_EQ(lookup_defined_addr(5, ip("10.0.0.3")), UNKNOWN_IP_ADDR); // not in use
    EXPECT_EQ(lookup_node_number(ip("10.0.0.99")), 9);
    EXPECT_EQ(lookup_node_number(2, ip("10.0.0.200")), -1);
    EXPECT_EQ(lookup_adapter_address(9, 2), ip("10.0.0.99"));
    EXPECT_EQ(lookup_adapter_address(4, 2), UNKNOWN_IP_ADDR);
    EXPECT_EQ(lookup_adapter_address(3, 11), UNKNOWN_IP_ADDR);
    my_node_number = 7;
    EXPECT_EQ(lookup_my_node_number(), 7);
    // The index is the monitored-adapter position of this node's current address.
    mon_adapters.init_mon_adapters(4);
    mon_adapters.fill_mon_adapter_entry_t(16 * 1 + 2, ip("10.0.0.1"), nullptr, "eth0");
    mon_adapters.fill_mon_adapter_entry_t(16 * 3 + 2, ip("10.0.0.3"), nullptr, "eth0");
    mon_adapters.fill_mon_adapter_entry_t(16 * 7 + 2, ip("10.0.0.7"), nullptr, "eth0");
    EXPECT_EQ(lookup_adapter_index_by_local_interface("eth0"), 2);
    EXPECT_EQ(lookup_adapter_index_by_local_interface("eth1"), 65535);
    mon_adapters.empty_mon_adapters();
    CurAdap = 0;
}

TEST_F(Table, AnOffsetInUseWithoutItsIndexIsABrokenState)
{
    am_group.allocate_entry(1, 1);
    am_group[1].in_use = 1;
    EXPECT_DEATH(lookup_node_number(1, 5), "adapterByAddr|index");
}

TEST(CloseFiles, ClosesFromTheFirstOnward)
{
    const int status = tpsvtest::in_child([] {
        int fds[3];
        for (int &fd : fds)
            fd = open("/dev/null", O_RDONLY);
        const int keep = fds[0];
        close_files(keep + 1);
        if (fcntl(keep, F_GETFD) < 0)
            return 1;
        for (int i = 1; i < 3; ++i)
            if (fcntl(fds[i], F_GETFD) >= 0 || errno != EBADF)
                return 2;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

} // namespace
