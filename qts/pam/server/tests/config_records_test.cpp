// The configuration records: filing in machines-list order with the index by node, the
// table's life with every block given back, the refresh verdicts, node arrays and their
// indexes, and the recognition of networks across a refresh by name. Expected values
// are worked out by hand from the records' rules.
#include <gtest/gtest.h>

#include <tpsv_config_records.h>
#include <tpsv_globals.h>
#include <tpsv_mem.h>
#include <tpsv_state.h>

#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

// The result is in network byte order, as inet_pton writes it. Adding a small number to it
// therefore changes an octet that depends on the host's byte order, which is enough where a test
// just needs distinct addresses. The text must be a well-formed dotted address, because the parse
// result is not checked.
uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

// Owns one table for the length of a scope. The delete gives back what the table holds but not the
// table's own block, so ccst_free has to follow it, in that order.
struct Table {
    adapter_info_array_t *t = alloc_new_adapter_info_array_t();
    Table() { adapter_info_array_t_init(t); }
    ~Table()
    {
        adapter_info_array_t_delete(t);
        ccst_free(t);
    }
    // Walks one offset with the first/next pair. Both calls work on the same cursor c, so it must
    // stay untouched between them.
    std::vector<int> nodes_in_order(int offset) const
    {
        std::vector<int> v;
        int c = 0;
        for (adapter_config_t *r = get_first_adapter_config_t(t, offset, c); r; r = get_next_adapter_config_t(t, offset, c))
            v.push_back(r->node_number);
        return v;
    }
};

TEST(AdapterTable, KeepsListOrderAndFindsTheNewestRecordOfANode)
{
    Table tab;
    // The nodes go in neither ascending nor descending order, so a table that sorted its records
    // would fail the check below.
    for (int node : {3, 1, 7})
        fill_and_insert_adapter_config_t(tab.t, 2, node, ip("10.0.0.1") + node, "eth0", "host", nullptr);
    EXPECT_EQ(tab.nodes_in_order(2), (std::vector<int>{3, 1, 7}));

    // A second record of node 1 is appended; the index answers the newer one.
    adapter_config_t *again = fill_and_insert_adapter_config_t(tab.t, 2, 1, ip("10.0.9.9"), "eth1", "again", "tty0");
    EXPECT_EQ(tab.nodes_in_order(2), (std::vector<int>{3, 1, 7, 1}));
    EXPECT_EQ(get_adapter_config_t_by_node(tab.t, 2, 1), again);
    EXPECT_STREQ(again->devName, "tty0");
    EXPECT_EQ(again->flag, REFR_SAME);

    // The copy overwrites the node's record in place instead.
    adapter_config_t src = *again;
    // The node number stays 1, so the copy is matched to the record the index answers for node 1,
    // the one appended second.
    src.addr = ip("10.0.5.5");
    src.flag = REFR_SLID;
    adapter_config_t *over = fill_and_insert_adapter_config_t_from_copy(tab.t, 2, &src);
    // The same pointer coming back shows that the record was reused; the count of 4 below shows
    // that none was appended.
    EXPECT_EQ(over, again);
    EXPECT_EQ(over->flag, REFR_SLID);
    EXPECT_EQ(tab.nodes_in_order(2).size(), 4u);

    // Copying an offset into an empty one of another table keeps the order and the
    // index's newest record: node 1's second record overwrites its first there.
    Table other;
    adapter_info_array_t_copy_offset(tab.t, 2, other.t, 5);
    EXPECT_EQ(other.nodes_in_order(5), (std::vector<int>{3, 1, 7}));
    EXPECT_EQ(get_adapter_config_t_by_node(other.t, 5, 1)->addr, ip("10.0.5.5"));

    // Starting at -1 shows that the call sets the total and does not add to it: adding would give
    // 4 here, not 5.
    int total = -1;
    fill_and_insert_adapter_config_t(tab.t, 0, 4, ip("10.1.0.4"), "eth0", "n4", nullptr);
    total_in_adapter_config_t(tab.t, total);
    EXPECT_EQ(total, 5);
    EXPECT_EQ(entries_in_one_offset(tab.t, 2), 4);
    EXPECT_EQ(entries_in_one_offset(tab.t, 0), 1);
    // The maximum is taken per offset: offset 2 holds 4 records and offset 0 holds 1.
    EXPECT_EQ(max_entries_in_adapter_config_t(tab.t), 4);
}

TEST(AdapterTable, LongTextsAreCutToTheirFields)
{
    Table tab;
    const std::string long_name(200, 'n');
    adapter_config_t *r =
        fill_and_insert_adapter_config_t(tab.t, 0, 1, 1, "interface-name", long_name.c_str(), "a-very-long-device-name");
    // The 14 characters of the type are cut to 7, the 200 of the name to 63 and the 23 of the
    // device name to 14, each still ended by a null.
    EXPECT_STREQ(r->type, "interfa");
    EXPECT_EQ(strlen(r->type), 7u);
    EXPECT_EQ(strlen(r->name), 63u);
    EXPECT_EQ(strlen(r->devName), 14u);
}

TEST(AdapterTable, EmptyOffsetsAnswerNothingAndMakeNoIndex)
{
    Table tab;
    int c = 9, total = -1;
    EXPECT_EQ(get_first_adapter_config_t(tab.t, 4, c), nullptr);
    EXPECT_EQ(get_adapter_config_t_by_node(tab.t, 4, 0), nullptr);
    // Checked after the lookup by node above, so it also shows that asking an empty offset does
    // not create an index.
    EXPECT_EQ(tab.t->hash[4], nullptr);
    EXPECT_EQ(entries_in_one_offset(tab.t, 4), 0);
    total_in_adapter_config_t(tab.t, total);
    EXPECT_EQ(total, 0);
    EXPECT_EQ(max_entries_in_adapter_config_t(tab.t), 0);
}

TEST(AdapterTable, EveryBlockComesBackAcrossItsLife)
{
    // The counter is global, so the test compares with its value at the start and not with zero.
    const int before = memchunks.load();
    {
        Table tab;
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o)
            for (int node = 0; node < 40; ++node)
                fill_and_insert_adapter_config_t(tab.t, o, node, static_cast<uint32_t>(node), "en0", "x", nullptr);
        // A second init empties the table first.
        adapter_info_array_t_init(tab.t);
        // The one block left is the table itself; its records and indexes are gone.
        EXPECT_EQ(memchunks.load(), before + 1);
        // The emptied table must still take records, here at the highest node number. The
        // destructor then has something to give back again.
        fill_and_insert_adapter_config_t(tab.t, 15, TPSV_MAX_NODES - 1, 1, "en0", "x", nullptr);
        // A delete of a table never initialised (or already deleted) does nothing.
        adapter_info_array_t *fresh = alloc_new_adapter_info_array_t();
        // The delete leaves the block itself allocated, so it still has to be freed on its own.
        adapter_info_array_t_delete(fresh);
        ccst_free(fresh);
    }
    // Must stay outside the inner scope, since the table's blocks are returned by its destructor.
    EXPECT_EQ(memchunks.load(), before);
}

TEST(AdapterRecord, Verdicts)
{
    // One row is the state of a local record after a refresh, followed by the two verdicts
    // expected from it. The group verdict needs no column, as it follows from in_grp.
    struct Case {
        adapter_config_t_flag flag;
        int slid_src, from_in, to_in;
        adapter_config_t_adapter_in_grp in_grp;
        bool deleted, local_enabled;
    } cases[] = {
        {REFR_SAME, 0, 0, 0, DEFINED_IN_GROUP, false, true},
        {REFR_SAME, 0, 0, 0, CONFIG_IN_GROUP, false, true},
        {REFR_SAME, 0, 0, 0, ADDR_NOT_IN_GROUP, false, false}, // kept, but it was no member
        {REFR_DELETED, 0, 0, 0, DEFINED_IN_GROUP, true, false},
        {REFR_REPLACED, 0, 0, 0, DEFINED_IN_GROUP, true, false},
        {REFR_ADDED, 0, 0, 0, ADDR_NOT_IN_GROUP, false, true},
        {REFR_SLID, 0, 1, 1, ADDR_NOT_IN_GROUP, true, true},  // slid in: the old one left
        {REFR_SLID, 1, 1, 0, ADDR_NOT_IN_GROUP, false, false}, // slid away and is the source
        {REFR_NOT_FOUND, 0, 0, 0, ADDR_NOT_IN_GROUP, false, false}, // an unknown interface
    };
    // The records below belong to node 6, so this makes them the local ones.
    my_node_number = 6;
    Table tab;
    adapter_info_array_t *saved = current_configuration;
    // The verdicts that take just an offset look in the configuration in force, so the test table
    // stands in for it.
    current_configuration = tab.t;
    for (const Case &c : cases) {
        // Each pass files one more record for node 6. The earlier ones were reset to REFR_SAME
        // outside the group, which by the third row is not enabled, so they cannot lend a verdict
        // to a later row.
        adapter_config_t *r = fill_and_insert_adapter_config_t(tab.t, 1, 6, 1, "en0", "me", nullptr);
        r->flag = c.flag;
        r->slid_src_flag = c.slid_src;
        r->from_in_group = c.from_in;
        r->to_in_group = c.to_in;
        r->adapter_in_grp = c.in_grp;
        SCOPED_TRACE(static_cast<int>(c.flag));
        EXPECT_EQ(adapter_config_t_is_adapter_deleted(r), c.deleted);
        EXPECT_EQ(is_there_local_enabled_adapter_after_refresh(1), c.local_enabled);
        EXPECT_EQ(refr_is_local_adapter_in_group(1), c.in_grp != ADDR_NOT_IN_GROUP);
        reset_adapter_config_t(r);
        EXPECT_EQ(r->flag, REFR_SAME);
        EXPECT_EQ(r->adapter_in_grp, ADDR_NOT_IN_GROUP);
        // The rows use 0 and 1 alone, so a sum of zero means that all three were cleared.
        EXPECT_EQ(r->slid_src_flag + r->from_in_group + r->to_in_group, 0);
    }
    EXPECT_FALSE(is_there_local_enabled_adapter_after_refresh(2)); // no record there
    EXPECT_TRUE(no_adapter_info_entry(nullptr));
    // A record just allocated and never filled counts as no entry, the same as a null pointer.
    adapter_config_t *blank = alloc_new_adapter_config_t();
    EXPECT_TRUE(no_adapter_info_entry(blank));
    ccst_free(blank);
    // Put back before tab goes out of scope, or the global would point at a freed table.
    current_configuration = saved;
    my_node_number = 65535;
}

// Copying the empty array with a capacity of 8 is what allocates the node block, so at most 8
// addresses fit. last_node is the index of the last record, with -1 for empty, hence the increment
// before each fill. Nodes are numbered from 0 by position, and the caller frees the block with
// ccst_free.
node_array make_array(std::initializer_list<const char *> addresses)
{
    node_array a{-1, nullptr};
    node_array none{-1, nullptr};
    copy_node_array_t(&none, &a, 8);
    int n = 0;
    for (const char *d : addresses) {
        fill_new_node_t(&a.node[++a.last_node], n++, ip(d), "en0", d, nullptr);
    }
    return a;
}

TEST(NodeArray, RemovalClosesTheGapAndLeavesOthersAlone)
{
    node_array a = make_array({"10.0.0.1", "10.0.0.2", "10.0.0.3"});
    // Removing an address that is not there must change nothing.
    node_array_search_and_remove(&a, ip("10.9.9.9"));
    EXPECT_EQ(a.last_node, 2);
    node_array_search_and_remove(&a, ip("10.0.0.2"));
    ASSERT_EQ(a.last_node, 1);
    EXPECT_EQ(a.node[1].defined, ip("10.0.0.3"));
    EXPECT_EQ(node_array_search(&a, ip("10.0.0.2")), nullptr);
    // Node 2 was at index 2 and moved to index 1 when the gap closed. It keeps its number, so
    // number and position no longer agree.
    EXPECT_EQ(node_array_search_by_node(&a, 2), &a.node[1]);
    node_array_search_and_remove(&a, ip("10.0.0.1"));
    node_array_search_and_remove(&a, ip("10.0.0.3"));
    EXPECT_EQ(a.last_node, -1);

    // A copy is independent and holds capacity records.
    node_array b = make_array({"10.0.0.7"});
    node_array c{-1, nullptr};
    copy_node_array_t(&b, &c, 3);
    // Changing the source after the copy must not show in c, which keeps number 0.
    b.node[0].number = 99;
    EXPECT_EQ(c.last_node, 0);
    EXPECT_EQ(c.node[0].number, 0);
    EXPECT_STREQ(c.node[0].name, "10.0.0.7");
    // Emptying an array by removal leaves its block allocated, so a is freed like the others.
    for (node_array *x : {&a, &b, &c})
        ccst_free(x->node);
}

TEST(NodeRecord, NameIsCutAt17AndBothAddressesStartEqual)
{
    node_t n;
    // Filling the record with a nonzero byte first makes any field left unset, or any text left
    // without its ending null, show up.
    memset(&n, 'z', sizeof n);
    fill_new_node_t(&n, 12, ip("192.168.1.20"), "eth0:1", "node12.cluster.example.org", "hb0");
    EXPECT_EQ(n.number, 12);
    EXPECT_EQ(n.defined, n.address);
    // The 17 characters kept are "node12." (7), "cluster." (8) and "ex" (2).
    EXPECT_STREQ(n.name, "node12.cluster.ex");
    EXPECT_STREQ(n.type, "eth0:1");
    EXPECT_STREQ(n.devName, "hb0");
}

// Sets up offset 3 with an entry, a name and empty indexes. Teardown runs in reverse: the indexes
// go before the entry, and the name is cleared because the name table is shared with the tests
// that match networks by name.
class NetworkIndexes : public ::testing::Test {
protected:
    void SetUp() override
    {
        am_group.allocate_entry(3, 4);
        am_group[3].in_use = 1;
        strcpy(netname[3], "ring_a");
        init_node_t_hash_queues(3);
    }
    void TearDown() override
    {
        delete_node_t_hash_queues(3);
        am_group.deallocate_entry(3);
        netname[3][0] = '\0';
    }
};

TEST_F(NetworkIndexes, ARecordRunningUnderAnotherAddressIsFoundUnderBoth)
{
    server_state &s = am_group[3];
    fill_new_node_t(&s.all_nodes.node[++s.all_nodes.last_node], 2, ip("10.0.0.2"), "en0", "n2", nullptr);
    fill_new_node_t(&s.myself, 1, ip("10.0.0.1"), "en0", "n1", nullptr);
    s.all_nodes.node[0].address = ip("10.0.0.77"); // took over a service address
    // The fields above were written directly, which does not touch the indexes, so they are
    // rebuilt before any lookup.
    node_t_hash_queues_rebuild(3);
    EXPECT_EQ(lookup_node_t_by_address(3, ip("10.0.0.77")), &s.all_nodes.node[0]);
    EXPECT_EQ(lookup_node_t_by_address(3, ip("10.0.0.2")), &s.all_nodes.node[0]);
    // The local record is kept apart from all_nodes, yet the same index answers for it.
    EXPECT_EQ(lookup_node_t_by_node(3, 1), &s.myself);
    EXPECT_EQ(lookup_node_t_by_address(3, ip("10.0.0.3")), nullptr);
    EXPECT_EQ(lookup_node_t_by_node(4, 1), nullptr); // an offset without indexes

    // The adapter record behind an address, in the configuration in force.
    Table tab;
    adapter_info_array_t *saved = current_configuration;
    current_configuration = tab.t;
    adapter_config_t *r2 = fill_and_insert_adapter_config_t(tab.t, 3, 2, ip("10.0.0.2"), "en0", "n2", nullptr);
    EXPECT_EQ(address_to_adapter_config_t(3, ip("10.0.0.77")), r2);
    EXPECT_EQ(address_to_adapter_config_t(3, ip("10.0.0.3")), nullptr);
    current_configuration = saved;
}

TEST_F(NetworkIndexes, SavedCopiesAnswerForTheLocalAndOtherNodes)
{
    my_node_number = 1;
    node_array saved = make_array({"10.0.0.5", "10.0.0.6"}); // nodes 0 and 1 by position
    // With number and position now different, the lookup of node 6 has to go by number.
    saved.node[1].number = 6;
    new_all_nodes[3] = &saved;
    new_myself[3].number = 1;
    // Node 1 is the local node, so the answer comes from new_myself and not from the saved array.
    EXPECT_EQ(get_saved_node_t(3, 1), &new_myself[3]);
    EXPECT_EQ(get_saved_node_t(3, 6), &saved.node[1]);
    // Cleared before the block is freed, since the global points at a local array.
    new_all_nodes[3] = nullptr;
    ccst_free(saved.node);
    my_node_number = 65535;
}

// One row per refresh: the old and new names by offset, and the expected mapping.
TEST(OffsetMapping, NetworksAreKnownByNameAlone)
{
    struct Case {
        const char *why;
        std::vector<std::string> old_names, new_names;
        // Both lists hold offsets, with -1 where the network has no counterpart. In the gap row,
        // new offset 1 is "c", which was at old offset 2, and old offset 1 had no name and so maps
        // to -1.
        std::vector<int> old_of_new, new_of_old;
    } cases[] = {
        {"unchanged", {"a", "b"}, {"a", "b"}, {0, 1}, {0, 1}},
        {"swapped offsets", {"a", "b"}, {"b", "a"}, {1, 0}, {1, 0}},
        {"renamed: removed and added", {"a", "b"}, {"a", "c"}, {0, -1}, {0, -1}},
        {"a gap closes", {"a", "", "c"}, {"a", "c"}, {0, 2}, {0, -1, 1}},
        {"two old of one name: the lower", {"a", "a"}, {"a"}, {0}, {0, -1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // All offsets are cleared, not just those the row uses, because a name left from the row
        // before could still match.
        for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
            netname[o][0] = new_netname[o][0] = '\0';
            old_offsets[o] = new_offsets[o] = -1;
            is_original_network_deleted[o] = 0;
        }
        for (size_t o = 0; o < c.old_names.size(); ++o)
            snprintf(netname[o], sizeof netname[o], "%s", c.old_names[o].c_str());
        for (size_t n = 0; n < c.new_names.size(); ++n)
            snprintf(new_netname[n], sizeof new_netname[n], "%s", c.new_names[n].c_str());
        // Builds the mapping that the queries below read, so both name tables must be complete
        // first.
        fill_old_offsets();
        for (size_t n = 0; n < c.old_of_new.size(); ++n) {
            EXPECT_EQ(old_offset_of_new_network(static_cast<int>(n)), c.old_of_new[n]) << "new " << n;
            EXPECT_EQ(is_new_network_added(static_cast<int>(n)), c.old_of_new[n] == -1) << "new " << n;
        }
        for (size_t o = 0; o < c.new_of_old.size(); ++o) {
            const int oo = static_cast<int>(o);
            EXPECT_EQ(new_offset_of_old_network(oo), c.new_of_old[o]) << "old " << o;
            EXPECT_EQ(was_old_network_defined(oo), !c.old_names[o].empty());
            // A removed network also counts as slid.
            EXPECT_EQ(has_old_network_slid(oo), c.new_of_old[o] != oo) << "old " << o;
        }
    }
    // Removal is known by the mark or by an offset in use that maps nowhere.
    EXPECT_FALSE(is_old_network_deleted(1)); // not in use here
    // The mapping is unchanged, so the mark alone turns the answer.
    is_original_network_deleted[1] = 1;
    EXPECT_TRUE(is_old_network_deleted(1));
    // The next test fills in names for offsets 0 and 1 only, so it relies on the rest being blank.
    for (int o = 0; o < TPSV_MAX_OFFSETS; ++o) {
        netname[o][0] = new_netname[o][0] = '\0';
        old_offsets[o] = new_offsets[o] = -1;
        is_original_network_deleted[o] = 0;
    }
}

TEST(OffsetMapping, NewRecordsAreReFiledUnderTheirOldOffsets)
{
    Table now, refiled;
    adapter_info_array_t *saved_new = new_configuration, *saved_old = new_config_old_offset;
    // The re-filing works on these two globals, reading the first and filling the second, so both
    // are pointed at test tables.
    new_configuration = now.t;
    new_config_old_offset = refiled.t;
    strcpy(netname[0], "x");
    strcpy(netname[1], "y");
    strcpy(new_netname[0], "y");
    strcpy(new_netname[1], "z"); // added: nothing to re-file
    // New offset 0 is "y", which was old offset 1, so node 5 has to end up there.
    fill_and_insert_adapter_config_t(now.t, 0, 5, 5, "en0", "n5", nullptr);
    fill_and_insert_adapter_config_t(now.t, 1, 6, 6, "en0", "n6", nullptr);
    // The mapping has to be built first, because the re-filing depends on it.
    fill_old_offsets();
    fill_new_config_old_offsets();
    EXPECT_EQ(refiled.nodes_in_order(1), (std::vector<int>{5}));
    // Old offset 0 was "x", which has no new network, so nothing is filed under it.
    EXPECT_EQ(entries_in_one_offset(refiled.t, 0), 0);
    new_configuration = saved_new;
    new_config_old_offset = saved_old;
    for (int o = 0; o < 2; ++o) {
        netname[o][0] = new_netname[o][0] = '\0';
        old_offsets[o] = new_offsets[o] = -1;
    }
}

// The base is what stands before the last underscore: "a_b_c" gives "a_b" and "_x" gives an empty
// text. A name with no underscore is its own base.
TEST(NetworkNames, BaseNames)
{
    struct Case {
        const char *name, *base;
    } cases[] = {
        {"ring_a", "ring"}, {"ring", "ring"}, {"", ""}, {"a_b_c", "a_b"}, {"_x", ""}, {"x_", "x"},
    };
    for (const Case &c : cases) {
        char out[48];
        EXPECT_STREQ(get_net_basename(c.name, out), c.base) << c.name;
    }
    EXPECT_TRUE(same_base_net_name("ring_a", "ring_b"));
    EXPECT_TRUE(same_base_net_name("ring", "ring_b"));
    // Whole bases are compared, so "rin" being the start of "ring" is not enough.
    EXPECT_FALSE(same_base_net_name("ring_a", "rin_a"));
    // These names are 302 characters long, far more than the 48-byte buffer used above, and differ
    // only after the underscore.
    const std::string long_a = std::string(300, 'q') + "_1", long_b = std::string(300, 'q') + "_2";
    EXPECT_TRUE(same_base_net_name(long_a.c_str(), long_b.c_str()));
}

} // namespace
