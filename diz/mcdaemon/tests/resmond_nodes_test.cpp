// Node sets and names over a small hand-made world: two classes, a peer domain of two
// nodes with their names, a management domain with a node group. Expected sets and
// bytes are worked out by hand; a selection sent to a manager is checked by what it
// selects, compiled again and evaluated by the expression library, not by its spelling.
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmond_cdb.h"
#include "resmond_globals.h"
#include "resmond_mem.h"
#include "resmond_nodes.h"
#include "resmond_pools.h"
#include "resmond_test_util.h"

namespace {

using Ranges = std::vector<std::pair<uint16_t, uint16_t>>;

rsm_node_ranges *make(const Ranges &r)
{
    rsm_node_ranges *l = alloc_node_ranges(static_cast<uint32_t>(r.size()));
    for (size_t i = 0; i < r.size(); ++i)
        l->range[i] = {r[i].first, r[i].second};
    return l;
}

Ranges of(const rsm_node_ranges *l)
{
    Ranges r;
    for (uint32_t i = 0; l != nullptr && i < l->count; ++i)
        r.push_back({l->range[i].first, l->range[i].last});
    return r;
}

// ---- the world ---------------------------------------------------------------------------

constexpr uint64_t kThisNode = 0x0123456789ABCDEFull;
const char *kNamesA[] = {"nodeA", "a.example"};
const char *kNamesB[] = {"nodeB"};
rsm_node_entry peer_nodes[2], mgmt_nodes[2], mcp_nodes[1];
rsm_cfgt peer_table, mgmt_table, mcp_table;
rsm_node_entry *peer_tab[3], *mgmt_tab[10];
rsrc_class_ctrl_t class1, class2;
rsrc_class_ctrl_t *classes[3];
rsm_pattr_def class1_pattrs[2];

void name_node(domain_info_t &d, const char *name, rsm_node_entry *e)
{
    auto *cb = static_cast<rsm_node_name_cb *>(alloc_element(RSM_POOL_NNB));
    *cb = {name, e};
    void *p = cb;
    rst_insert(&d.node_name_tree, &p);
}

void make_world()
{
    node_ID = kThisNode;
    node_number_SR = 7;
    local_node_names[0] = "host1.example.com";
    local_node_names[1] = "host1";
    rsm_init_domain_records();

    // Peer domain: nodeA (1) and nodeB (2), a table of type 4.
    peer_nodes[0] = {0xA, nullptr, RSM_TABLE_PEER, 1, 0, 0, 0, 2, 0, 1, nullptr, nullptr, kNamesA, nullptr};
    peer_nodes[1] = {0xB, nullptr, RSM_TABLE_PEER, 2, 0, 0, 0, 1, 0, 1, nullptr, nullptr, kNamesB, nullptr};
    peer_table = {kTagCFGT, RSM_TABLE_PEER, 1, 2, peer_nodes, nullptr, nullptr, 0};
    domain_info_t &sr = cluster_domain_info[0];
    sr.cfgt = &peer_table;
    peer_tab[1] = &peer_nodes[0];
    peer_tab[2] = &peer_nodes[1];
    sr.node_tab = peer_tab;
    sr.node_tab_size = 3;
    for (rsm_node_entry &e : peer_nodes) {
        add_node_to_ID_hash(&e);
        for (uint16_t i = 0; i < e.names_count; ++i)
            name_node(sr, e.node_names[i], &e);
    }

    // Management domain: nodes 5 (down) and 9 (up); group "grp" of nodeM5 and an unknown name.
    static const char *m5[] = {"nodeM5"}, *m9[] = {"nodeM9"};
    mgmt_nodes[0] = {0x50, nullptr, RSM_TABLE_MANAGED, 5, 0, 0, 0, 1, 0, 1, "key5", nullptr, m5, nullptr};
    mgmt_nodes[1] = {0x90, nullptr, RSM_TABLE_MANAGED, 9, NODE_UP, 0, 0, 1, 0, 1, "key9", nullptr, m9, nullptr};
    mgmt_table = {kTagCFGT, RSM_TABLE_MANAGED, 1, 2, mgmt_nodes, nullptr, nullptr, 0};
    domain_info_t &dd = cluster_domain_info[1];
    dd.cfgt = &mgmt_table;
    mgmt_tab[5] = &mgmt_nodes[0];
    mgmt_tab[9] = &mgmt_nodes[1];
    dd.node_tab = mgmt_tab;
    dd.node_tab_size = 10;
    for (rsm_node_entry &e : mgmt_nodes) {
        add_node_to_ID_hash(&e);
        name_node(dd, e.node_names[0], &e);
    }
    auto *g = static_cast<rsm_ngnb *>(malloc(sizeof(rsm_ngnb) + 2 * sizeof(rsm_ngnb_member)));
    g->tag = kTagNGNB;
    g->name = "grp";
    g->count = 2;
    g->members[0] = {"nodeM5", &mgmt_nodes[0]};
    g->members[1] = {"gone", nullptr};
    void *p = g;
    rst_insert(&dd.node_group_tree, &p);

    // Managed node: the control point's table (type 3) names this node "me-at-mcp".
    mcp_nodes[0] = {0x77, nullptr, RSM_TABLE_MCP, 3, 0, 0, 0, 0, 0, 1, "k", "me-at-mcp", nullptr, nullptr};
    mcp_table = {kTagCFGT, RSM_TABLE_MCP, 1, 1, mcp_nodes, nullptr, nullptr, 0};
    cluster_domain_info[2].cfgt = &mcp_table;

    // Class 1: Name (string) and NodeIDs with its NodeNameList; class 2: nothing.
    class1.class_id = 1;
    class1.name = "TestClass";
    class1_pattrs[0].name = "Name";
    class1_pattrs[0].data_type = ZT_CHAR_PTR;
    class1_pattrs[1].name = "NodeIDs";
    class1_pattrs[1].data_type = ZT_UINT64_ARRAY;
    class1_pattrs[1].id = 1;
    class1.pattrs = class1_pattrs;
    class1.n_pattrs = 2;
    class1.nodeids_id = 1;
    class1.node_name_list.name = "NodeNameList";
    class1.node_name_list.data_type = ZT_CHAR_PTR_ARRAY;
    class1.node_name_list.id = RSM_NODE_NAME_LIST_ID;
    class2.class_id = 2;
    class2.name = "Other";
    class2.nodeids_id = -1;
    classes[1] = &class1;
    classes[2] = &class2;
    rsrc_class_ctrl_ptrs = classes;
    CDB_max_class_id = 2;
}

class Nodes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { make_world(); }
};

// ---- maps and sets -------------------------------------------------------------------

TEST_F(Nodes, BitMapsGrowToTheWordTheyNeedAndGoWithTheLastNode)
{
    rsm_node_map *m = nullptr;
    EXPECT_EQ(add_node_to_nlm(&m, 40), 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->words, 2u) << "node 40 is bit 8 of word 1";
    EXPECT_EQ(m->bits[1], 1u << 8);
    EXPECT_EQ(add_node_to_nlm(&m, 40), 0);
    EXPECT_EQ(add_node_to_nlm(&m, 3), 1);
    EXPECT_EQ(m->words, 2u);
    EXPECT_EQ(add_node_to_nlm(&m, 100), 1);
    EXPECT_EQ(m->words, 4u);
    EXPECT_EQ(m->bits[0], 1u << 3) << "the words kept their bits";
    EXPECT_EQ(m->nodes, 3u);
    EXPECT_EQ(check_node_in_nlm(m, 3), 1);
    EXPECT_EQ(check_node_in_nlm(m, 4), 0);
    EXPECT_EQ(check_node_in_nlm(m, 5000), 0) << "beyond the map";
    remove_node_from_nlm(&m, 5000);
    remove_node_from_nlm(&m, 4);
    remove_node_from_nlm(&m, 3);
    remove_node_from_nlm(&m, 100);
    EXPECT_EQ(m->nodes, 1u);
    remove_node_from_nlm(&m, 40);
    EXPECT_EQ(m, nullptr) << "freed with its last node";
    remove_node_from_nlm(&m, 40); // no map: nothing
    EXPECT_EQ(rsmtest::in_child([] { check_node_in_nlm(nullptr, 1); }), 1);
    EXPECT_EQ(rsmtest::in_child([] {
                  rsm_node_map *x = nullptr;
                  add_node_to_nlm(&x, RSM_NO_NODE);
              }),
              1);
}

TEST_F(Nodes, RegistrationSetsKeepOneNodeInPlace)
{
    rsm_reg_nlms reg = {};
    EXPECT_EQ(add_node_to_reg_nlm(&reg, 3, 1), 1);
    EXPECT_EQ(reg.flags, RSM_REG_ONE_NODE_1);
    EXPECT_EQ(reg.set[0].node, 3);
    EXPECT_EQ(add_node_to_reg_nlm(&reg, 3, 1), 0) << "present";
    EXPECT_EQ(add_node_to_reg_nlm(&reg, 7, 1), 1);
    EXPECT_EQ(reg.flags, 0) << "a map now";
    ASSERT_NE(reg.set[0].map, nullptr);
    EXPECT_EQ(check_node_in_nlm(reg.set[0].map, 3), 1);
    EXPECT_EQ(check_node_in_nlm(reg.set[0].map, 7), 1);
    EXPECT_EQ(reg.set[0].map->nodes, 2u);

    EXPECT_EQ(add_node_to_reg_nlm(&reg, 0, 2), 1) << "node 0 in place, told by the flag";
    EXPECT_EQ(reg.flags, RSM_REG_ONE_NODE_2);
    remove_node_from_reg_nlm(&reg, 1, 2);
    EXPECT_EQ(reg.flags, RSM_REG_ONE_NODE_2) << "another node: kept";
    remove_node_from_reg_nlm(&reg, 0, 2);
    EXPECT_EQ(reg.flags, 0);
    EXPECT_EQ(reg.set[1].map, nullptr);

    remove_node_from_reg_nlm(&reg, 3, 1);
    remove_node_from_reg_nlm(&reg, 7, 1);
    EXPECT_EQ(reg.set[0].map, nullptr);
    EXPECT_EQ(rsmtest::in_child([] { add_node_to_reg_nlm(nullptr, 1, 1); }), 1);
    EXPECT_EQ(rsmtest::in_child([&] { add_node_to_reg_nlm(&reg, 1, 3); }), 1);
}

TEST_F(Nodes, ClassMapsAndTheNodeToSendTo)
{
    add_node_to_class_nlm(0, RSM_ALL_CLASSES, 4);
    EXPECT_EQ(check_node_in_nlm(class1.node_maps[0], 4), 1);
    EXPECT_EQ(check_node_in_nlm(class2.node_maps[0], 4), 1);
    EXPECT_EQ(class1.node_maps[1], nullptr) << "the other domain's map untouched";
    remove_node_from_class_nlm(0, RSM_ALL_CLASSES, 4);
    EXPECT_EQ(class1.node_maps[0], nullptr);
    EXPECT_EQ(rsmtest::in_child([] { add_node_to_class_nlm(0, 3, 1); }), 1) << "no class 3";

    // Not before the database is loaded; then every node of the record's table.
    resmond_flags = 0;
    assign_nodes_to_nlms(&cluster_domain_info[1]);
    EXPECT_EQ(class1.node_maps[1], nullptr);
    resmond_flags = RSM_CDB_LOADED;
    assign_nodes_to_nlms(&cluster_domain_info[1]);
    ASSERT_NE(class2.node_maps[1], nullptr);
    EXPECT_EQ(class2.node_maps[1]->nodes, 2u);
    EXPECT_EQ(check_node_in_nlm(class2.node_maps[1], 9), 1);

    EXPECT_EQ(find_first_node_in_map_DD(1), 9u) << "the lowest that is up";
    mgmt_nodes[1].node_status = 0;
    EXPECT_EQ(find_first_node_in_map_DD(1), 9u) << "none up: the highest";
    mgmt_nodes[0].node_status = NODE_UP;
    EXPECT_EQ(find_first_node_in_map_DD(1), 5u);
    mgmt_nodes[0].node_status = 0;
    mgmt_nodes[1].node_status = NODE_UP;
    remove_node_from_class_nlm(1, RSM_ALL_CLASSES, 5);
    remove_node_from_class_nlm(1, RSM_ALL_CLASSES, 9);
    EXPECT_EQ(rsmtest::in_child([] { find_first_node_in_map_DD(1); }), 1) << "an empty map";
    resmond_flags = 0;
}

// ---- range lists -------------------------------------------------------------------------

TEST_F(Nodes, DifferenceOfRangeLists)
{
    const struct {
        const char *why;
        Ranges now;      // the command's; {{n, n}} with one = true: a single node in place
        bool one;
        Ranges next, dropped, added;
    } cases[] = {
        {"overlapping ranges", {{1, 10}}, false, {{5, 15}}, {{1, 4}}, {{11, 15}}},
        {"the same lists", {{1, 2}, {5, 9}}, false, {{1, 2}, {5, 9}}, {}, {}},
        {"both empty", {}, false, {}, {}, {}},
        {"a single node is one range of one node", {{7, 7}}, true, {{7, 7}}, {}, {}},
        {"a single node left for a range", {{7, 7}}, true, {{6, 8}}, {}, {{6, 6}, {8, 8}}},
        {"one range cut by two", {{1, 10}}, false, {{3, 4}, {6, 7}}, {{1, 2}, {5, 5}, {8, 10}}, {}},
        {"two ranges under one", {{1, 3}, {7, 9}}, false, {{2, 8}}, {{1, 1}, {9, 9}}, {{4, 6}}},
        {"disjoint", {{1, 2}}, false, {{5, 6}}, {{1, 2}}, {{5, 6}}},
        {"all new", {}, false, {{3, 4}}, {}, {{3, 4}}},
        {"all gone", {{3, 4}, {9, 9}}, false, {}, {{3, 4}, {9, 9}}, {}},
    };
    for (const auto &c : cases) {
        rsm_ctb command = {};
        if (c.one) {
            command.trk_flags = TRK_ONE_NODE;
            command.trk_target_node.node = c.now[0].first;
        } else {
            command.trk_target_node.list = make(c.now);
        }
        rsm_node_ranges *next = make(c.next), *dropped = nullptr, *added = nullptr;
        get_diff_node_lists(&command, next, &dropped, &added);
        EXPECT_EQ(of(dropped), c.dropped) << c.why;
        EXPECT_EQ(of(added), c.added) << c.why;
        EXPECT_EQ(dropped == nullptr, c.dropped.empty()) << c.why << ": empty results are null";
        EXPECT_EQ(added == nullptr, c.added.empty()) << c.why;
        free(dropped);
        free(added);
        free(next);
        if (!c.one)
            free(command.trk_target_node.list);
    }
}

TEST_F(Nodes, RemovingATargetNode)
{
    const struct {
        const char *why;
        Ranges before;
        bool one;
        uint32_t node;
        int result;
        Ranges after; // with one_after: the single node
        bool one_after;
    } cases[] = {
        {"split around it", {{1, 10}}, false, 5, 1, {{1, 4}, {6, 10}}, false},
        {"one node left: in place", {{2, 3}}, false, 2, 1, {{3, 3}}, true},
        {"shortened at its end", {{1, 2}, {5, 6}}, false, 6, 1, {{1, 2}, {5, 5}}, false},
        {"a range of only the node goes", {{1, 2}, {4, 4}, {8, 9}}, false, 4, 1, {{1, 2}, {8, 9}}, false},
        {"outside the list", {{1, 10}}, false, 11, 0, {{1, 10}}, false},
        {"in a gap", {{1, 2}, {5, 6}}, false, 3, 0, {{1, 2}, {5, 6}}, false},
        {"the single node", {{3, 3}}, true, 3, 1, {}, false},
        {"another single node", {{3, 3}}, true, 4, 0, {{3, 3}}, true},
    };
    for (const auto &c : cases) {
        rsm_ctb command = {};
        if (c.one) {
            command.trk_flags = TRK_ONE_NODE;
            command.trk_target_node.node = c.before[0].first;
        } else {
            command.trk_target_node.list = make(c.before);
        }
        EXPECT_EQ(remove_node_from_node_list(&command, c.node), c.result) << c.why;
        EXPECT_EQ((command.trk_flags & TRK_ONE_NODE) != 0, c.one_after) << c.why;
        if (c.one_after) {
            EXPECT_EQ(command.trk_target_node.node, c.after[0].first) << c.why;
        } else {
            EXPECT_EQ(of(command.trk_target_node.list), c.after) << c.why;
            free(command.trk_target_node.list);
        }
    }
    rsm_ctb none = {};
    EXPECT_EQ(remove_node_from_node_list(&none, 1), -1) << "no list";
}

// ---- identifiers and names ---------------------------------------------------------------

TEST_F(Nodes, NodesByIdentifierAndNumber)
{
    EXPECT_EQ(get_nodeID_info_from_ID(&cluster_domain_info[0], 0xA, 0), &peer_nodes[0]);
    EXPECT_EQ(get_node_num_from_ID(&cluster_domain_info[0], 0xB, 0), 2u);
    EXPECT_EQ(get_node_num_from_ID(&cluster_domain_info[1], 0xB, 0), 65535u) << "a node of another table type";
    EXPECT_EQ(get_node_num_from_ID(&cluster_domain_info[0], 0xA, 1), 65535u) << "the high word counts";
    EXPECT_EQ(get_nodeID_info_from_ID(nullptr, 0xA, 0), nullptr);
    domain_info_t empty = {};
    EXPECT_EQ(get_nodeID_info_from_ID(&empty, 0xA, 0), nullptr) << "a record without a table";
    // Identifiers whose bits 3 to 12 agree share a chain: both are found.
    rsm_node_entry far = {0xA + (uint64_t{1} << 13), nullptr, RSM_TABLE_PEER, 4, 0, 0, 0, 0, 0, 1,
                          nullptr, nullptr, nullptr, nullptr};
    add_node_to_ID_hash(&far);
    EXPECT_EQ(node_ID_hash_table->bucket[1].head, &peer_nodes[0]) << "(0xA & 0x1FF8) >> 3 is 1";
    EXPECT_EQ(get_node_num_from_ID(&cluster_domain_info[0], 0xA + (1u << 13), 0), 4u);
    EXPECT_EQ(get_node_num_from_ID(&cluster_domain_info[0], 0xA, 0), 1u);

    EXPECT_STREQ(get_node_name_from_number(0, 1), "nodeA");
    EXPECT_STREQ(get_node_name_from_number(1, 9), "nodeM9");
    EXPECT_STREQ(get_node_name_from_number(0, 0), "Unknown_Node_Name");
    EXPECT_STREQ(get_node_name_from_number(0, 99), "Unknown_Node_Name");
    EXPECT_EQ(cmp_local_node_name("host1"), 0);
    EXPECT_EQ(cmp_local_node_name("host1.example.com"), 0);
    EXPECT_NE(cmp_local_node_name("host2"), 0);
}

std::vector<uint8_t> bytes_of(const void *p, uint32_t n)
{
    return std::vector<uint8_t>(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
}

TEST_F(Nodes, IdentifiersToNames)
{
    zt_array_t *ids = static_cast<zt_array_t *>(malloc(8 + 2 * 8));
    ids->element_count = 2;
    ids->pad = 0;
    ids->elements[0].val_uint64 = kThisNode;
    ids->elements[1].val_uint64 = 0xB;
    void *out = nullptr;

    // Local scope: {2, 0, {24, 18}, {42, 18}} then "host1.example.com\0Unknown_Node_Name\0",
    // 60 bytes rounded up to 64.
    rsm_nnl_scope local = {nullptr, 0};
    ASSERT_EQ(xlate_node_ID_to_NNL(&local, ids, &out), 64u);
    std::vector<uint8_t> want = {2, 0, 0, 0, 0, 0, 0, 0, 24, 0, 0, 0, 18, 0, 0, 0, 42, 0, 0, 0, 18, 0, 0, 0};
    for (const char *s : {"host1.example.com", "Unknown_Node_Name"})
        want.insert(want.end(), s, s + strlen(s) + 1);
    want.resize(64, 0);
    EXPECT_EQ(bytes_of(out, 64), want);
    free(out);

    // The peer domain: by the node identifier table; this node is no entry of it.
    rsm_nnl_scope peer = {&cluster_domain_info[0], 0};
    ASSERT_EQ(xlate_node_ID_to_NNL(&peer, ids, &out), 48u) << "8 + 16 + 18 + 6";
    EXPECT_STREQ(static_cast<const char *>(out) + 24, "Unknown_Node_Name");
    EXPECT_STREQ(static_cast<const char *>(out) + 42, "nodeB");
    free(out);

    // A managed node: this node's name as the control point of the context knows it.
    rsm_nnl_scope mn = {&cluster_domain_info[2], 3};
    ASSERT_EQ(xlate_node_ID_to_NNL(&mn, ids, &out), 56u);
    EXPECT_STREQ(static_cast<const char *>(out) + 24, "me-at-mcp");
    EXPECT_STREQ(static_cast<const char *>(out) + 34, "Unknown_Node_Name");
    free(out);
    free(ids);
}

// ---- selections for managers -------------------------------------------------------------

TEST_F(Nodes, SelectionParts)
{
    rsm_pattr_def ids_locator = {}, number_locator = {};
    ids_locator.name = "NodeIDs";
    ids_locator.data_type = ZT_UINT64_ARRAY;
    number_locator.name = "Where";
    number_locator.data_type = ZT_UINT32;
    const struct {
        const char *why;
        const domain_info_t *record;
        const char *selection;
        const rsm_pattr_def *locator;
        uint64_t varieties;
        uint32_t highest;
        std::string want;
    } cases[] = {
        {"peer domain, identifier locator", &cluster_domain_info[0], "Name==\"x\"", &ids_locator, 0, 0,
         "(NodeIDs |< {0x0123456789abcdef}) && (Name==\"x\")"},
        {"local scope", nullptr, "Name==\"x\"", &ids_locator, 0, 0,
         "(NodeIDs |< {0x0123456789abcdef}) && (Name==\"x\")"},
        {"management domain", &cluster_domain_info[1], "Name==\"x\"", &ids_locator, 0, 0,
         "(NodeIDs |< {__NodeID}) && (Name==\"x\")"},
        {"another locator type", &cluster_domain_info[0], "Name==\"x\"", &number_locator, 0, 0,
         "(Where |< {7}) && (Name==\"x\")"},
        {"varieties 1, 2, 3 and 5", nullptr, "Name==\"x\"", nullptr, 0x17, 5, "(Variety |< {1..3,5}) && (Name==\"x\")"},
        {"two adjacent, then one", nullptr, "a", nullptr, 0xB, 4, "(Variety |< {1,2,4}) && (a)"},
        {"bits above the highest variety", nullptr, "a", nullptr, 0x3, 1, "(Variety |< {1}) && (a)"},
        {"variety 64", nullptr, "a", nullptr, 0x8000000000000000ull, 64, "(Variety |< {64}) && (a)"},
        {"both parts", &cluster_domain_info[1], "a", &ids_locator, 0x6, 3,
         "(NodeIDs |< {__NodeID}) && (Variety |< {2,3}) && (a)"},
        {"the expression alone", nullptr, "Name==\"x\"", nullptr, 0, 0, "Name==\"x\""},
        {"only a locator", nullptr, nullptr, &ids_locator, 0, 0, "(NodeIDs |< {0x0123456789abcdef})"},
        {"an empty selection is none", nullptr, "", &number_locator, 0, 0, "(Where |< {7})"},
    };
    for (const auto &c : cases) {
        char *s = alloc_select_str_buf(c.record, c.selection, 0, &class1, c.locator, c.varieties, c.highest);
        EXPECT_EQ(s, c.want) << c.why;
        free(s);
    }
    EXPECT_EQ(rsmtest::in_child([] { free(alloc_select_str_buf(nullptr, nullptr, 0, &class1, nullptr, 1, 1)); }), 1)
        << "varieties without an expression";
    EXPECT_EQ(rsmtest::in_child([] { free(alloc_select_str_buf(nullptr, nullptr, 0, &class1, nullptr, 0, 0)); }), 1)
        << "nothing at all";
}

// A client's selection compiled as the daemon compiles it: NodeNameList a string array.
int client_names(void *, char *name, unsigned, unsigned, cu_validate_data_t *out)
{
    if (strcmp(name, "Name") == 0)
        *out = {ZT_CHAR_PTR, 0};
    else if (strcmp(name, "NodeNameList") == 0)
        *out = {ZT_CHAR_PTR_ARRAY, 0x7FFFFFFF};
    else
        return 1;
    return 0;
}
// The manager's view of the same class: NodeIDs, its identifiers.
int manager_names(void *, char *name, unsigned, unsigned, cu_validate_data_t *out)
{
    if (strcmp(name, "Name") == 0)
        *out = {ZT_CHAR_PTR, 0};
    else if (strcmp(name, "NodeIDs") == 0)
        *out = {ZT_UINT64_ARRAY, 1};
    else
        return 1;
    return 0;
}

// Does the manager's selection select a resource named `name` on the nodes `ids`?
bool selects(const char *selection, const char *name, std::vector<uint64_t> ids)
{
    void *prog = nullptr;
    EXPECT_EQ(cu_comp_expr_1(selection, CU_EXPR_CLIENT_FORM, manager_names, nullptr, &prog), 0) << selection;
    if (prog == nullptr)
        return false;
    std::vector<uint8_t> array(8 + 8 * ids.size());
    auto *a = reinterpret_cast<zt_array_t *>(array.data());
    a->element_count = static_cast<uint32_t>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i)
        a->elements[i].val_uint64 = ids[i];
    zt_value_t values[2];
    values[0].ptr_char = const_cast<char *>(name);
    values[1].ptr_array = a;
    int truth = -1;
    EXPECT_EQ(cu_exec_expr_1(prog, CU_EXPR_CLIENT_FORM, values, 2, &truth), 0) << selection;
    cu_free_expr_1(prog, 0);
    return truth == 1;
}

TEST_F(Nodes, NodeNamesInASelectionBecomeIdentifiers)
{
    const struct {
        const char *why;
        const domain_info_t *record;
        const char *client;
        std::vector<uint64_t> on;      // a resource on these nodes is selected
        std::vector<uint64_t> not_on;  // on these not
    } cases[] = {
        {"a node name of the peer domain", &cluster_domain_info[0], "NodeNameList |< {\"nodeB\"}", {0xB}, {0xA}},
        {"another name of a node", &cluster_domain_info[0], "NodeNameList |< {\"a.example\"}", {0xA}, {0xB}},
        {"a node group: its members' nodes", &cluster_domain_info[1], "NodeNameList |< {\"grp\"}", {0x50}, {0x90}},
        {"a name that matches nothing matches no resource", &cluster_domain_info[0],
         "NodeNameList |< {\"nodeX\"}", {}, {0xA, 0xB}},
        {"local scope: this host's short name", nullptr, "NodeNameList |< {\"host1\"}", {kThisNode}, {0xA}},
        {"names and other attributes", &cluster_domain_info[0], "Name == \"r1\" && NodeNameList |< {\"nodeA\",\"nodeX\"}",
         {0xA}, {0xB}},
    };
    for (const auto &c : cases) {
        void *prog = nullptr;
        ASSERT_EQ(cu_comp_expr_1(c.client, CU_EXPR_MEM_FUNCS, client_names, nullptr, &prog, &resmond_mem_funcs), 0)
            << c.client;
        char *s = alloc_select_str_buf(c.record, prog, RSM_EXPAND_SELECTION, &class1, nullptr, 0, 0);
        for (uint64_t id : c.on)
            EXPECT_TRUE(selects(s, "r1", {id})) << c.why << ": " << s;
        for (uint64_t id : c.not_on)
            EXPECT_FALSE(selects(s, "r1", {id})) << c.why << ": " << s;
        free(s);
        cu_free_expr_1(prog, CU_EXPR_MEM_FUNCS, &resmond_mem_funcs);
    }

    // The value handed to the expression library for an unknown name.
    rsm_select_ctx ctx = {&cluster_domain_info[0], &class1};
    zt_value_t literal, out;
    literal.ptr_char = const_cast<char *>("nodeX");
    zt_data_type_t type = ZT_UNKNOWN;
    ASSERT_EQ(translate_value(&ctx, nullptr, 0, ZT_CHAR_PTR, &literal, &type, &out), 1);
    EXPECT_EQ(type, ZT_UINT64_ARRAY);
    ASSERT_EQ(out.ptr_array->element_count, 1u);
    EXPECT_EQ(out.ptr_array->elements[0].val_uint64, 0xFFFFFFFFFFFFFFFFull);
    free_value(&ctx, type, &out);
    literal.val_int32 = 5;
    EXPECT_EQ(translate_value(&ctx, nullptr, 0, ZT_INT32, &literal, &type, &out), 0) << "numbers are kept";
    EXPECT_EQ(rsmtest::in_child([&] { free_value(&ctx, ZT_CHAR_PTR, &out); }), 1);
    EXPECT_EQ(rsmtest::in_child([&] { map_id_to_name(&ctx, 0, -1, ZT_INT32); }), 1) << "Name is a string";
}

TEST(Comparators, FirstHalfWordUnsignedAndFirstWordSigned)
{
    const uint16_t a[2] = {0xFFFF, 0}, b[2] = {1, 9};
    EXPECT_EQ(resmond_cmp_uint16(a, b), 1);
    EXPECT_EQ(resmond_cmp_uint16(b, a), -1);
    EXPECT_EQ(resmond_cmp_uint16(a, a), 0);
    const int32_t x[2] = {-1, 0}, y[2] = {1, 0};
    EXPECT_EQ(resmond_cmp_attr_id(x, y), -1);
    EXPECT_EQ(resmond_cmp_action_id(y, x), 1);
    EXPECT_EQ(resmond_cmp_error_id(x, x), 0);
}

} // namespace
