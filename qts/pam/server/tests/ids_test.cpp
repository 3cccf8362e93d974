// Ids, versions and the fixed-size containers: hand-worked cases of the serial-number
// comparison, subnets, version rules, the id list operations, the node set against a
// std::set model and its byte layout, the adapter configuration, the compact node-set
// text and the packet kind names.
#include <gtest/gtest.h>

#include <tpsv_ids.h>
#include <tpsv_mem.h>
#include <tpsv_packet_kinds.h>
#include <tpsv_print.h>

#include <arpa/inet.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Checks small value types and their helpers with tables of hand-worked inputs and, for the node
// set, with random operations replayed on a std::set. ip turns dotted text into an address in
// network byte order, id puts two raw words into an id, and render runs the node-set printer and
// frees the lines it allocated. The containers share one convention: the last index is stored
// rather than the count, so -1 means empty. The larger arrays are static and have to be cleared
// before use.
uint32_t ip(const char *dotted)
{
    in_addr a;
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

TEST(InstanceNumbers, SerialComparisonModulo2To27)
{
    // The result is the signed distance from b to a on a circle of 2^27 numbers, taken the short
    // way round. From 0x7FFFFFE it is three steps to 0x0000001, so the first row gives -3. At
    // exactly half the circle both ways are equally long, and swapping the arguments still flips
    // the sign.
    const struct {
        uint32_t a, b;
        int want; // the sign, or the exact value where given
        bool exact;
    } cases[] = {
        {0x7FFFFFE, 0x0000001, -3, true},           // b has wrapped past a: b is newer
        {0x0000001, 0x7FFFFFE, 3, true},
        {10, 4, 6, true},
        {4, 10, -6, true},
        {5, 5, 0, true},
        {0x8000005, 0x0000005, 0, true},            // maskbits take no part
        {0xF8000010, 0x0000001, 15, true},
        {0x4000000, 0x0000000, -0x4000000, true},   // half the range: the smaller is newer
        {0x0000000, 0x4000000, 0x4000000, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(id_instance_number_compare(c.a, c.b), c.want) << std::hex << c.a << " " << c.b;
}

TEST(InstanceNumbers, BuildKeepsLow27BitsAndMaskbits)
{
    // 8 shifted left by 27 is 0x40000000, and the low 27 bits of the number fill in 0x7FFFFFF. The
    // bits of the number above those are dropped and do not run into the maskbits.
    EXPECT_EQ(build_adapter_instance_number(0xFFFFFFFFu, 8), 0x47FFFFFFu);
    EXPECT_EQ(build_adapter_instance_number(1700000000u, 0), 1700000000u & 0x7FFFFFFu);
    EXPECT_EQ(build_adapter_instance_number(3, 31) >> 27, 31u);
}

TEST(Subnets, MaskFromTheHostBitsOfTheInstance)
{
    // maskbits counts host bits, not prefix bits. With 7 of them a last byte of 129 splits into
    // subnet 128 and host part 1, and the host mask is 127; with 0 the address is its own subnet.
    const struct {
        const char *addr;
        unsigned maskbits;
        const char *subnet, *bcast;
    } cases[] = {
        {"192.168.1.77", 8, "192.168.1.0", "0.0.0.255"},
        {"10.250.3.129", 7, "10.250.3.128", "0.0.0.127"},
        {"172.16.200.9", 16, "172.16.0.0", "0.0.255.255"},
        {"10.1.2.3", 0, "10.1.2.3", "0.0.0.0"},
    };
    for (const auto &c : cases) {
        // The number 12345 shares the word with the maskbits and must not influence the subnet.
        const GSid_t id = {ip(c.addr), build_adapter_instance_number(12345, c.maskbits)};
        EXPECT_EQ(SUBNET_OF_ID(id), ip(c.subnet)) << c.addr;
        EXPECT_EQ(BCAST_MASK_OF_ID(id), ip(c.bcast)) << c.addr;
    }
}

TEST(Versions, OlderSameAndTheVersionEveryoneSpeaks)
{
    // The major number decides first and the minor one breaks ties, so 1.6 is older than 2.0
    // although 6 is greater than 0. The common version is the older of the two as a whole, not the
    // smaller of each part.
    const struct {
        version_t a, b;
        bool older, same;
        version_t min;
    } cases[] = {
        {{1, 4}, {1, 6}, true, false, {1, 4}},
        {{1, 6}, {1, 4}, false, false, {1, 4}},
        {{1, 6}, {2, 0}, true, false, {1, 6}}, // not 2.0: a 1.6 member cannot speak it
        {{2, 0}, {1, 6}, false, false, {1, 6}},
        {{1, 6}, {1, 6}, false, true, {1, 6}},
        {{0, 9}, {1, 1}, true, false, {0, 9}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(OLDER_VERSION(c.a, c.b), c.older);
        EXPECT_EQ(SAME_VERSION(c.a, c.b), c.same);
        EXPECT_TRUE(SAME_VERSION(vmin(c.a, c.b), c.min)) << c.a.major << "." << c.a.minor;
    }
    // These two lines pin the order of the named versions, on which comparisons with OLDER_VERSION
    // depend.
    EXPECT_TRUE(OLDER_VERSION(Dallowin2, Elstrav_version));
    EXPECT_TRUE(OLDER_VERSION(Bostrane_version, Dallowin));
}

GSid_t id(uint32_t a, uint32_t i)
{
    return {a, i};
}

TEST(IdArray, ListOperations)
{
    static GSid_array g;
    clear_GSid_array(g);
    EXPECT_TRUE(GSid_array_is_empty(g));
    // The used size is four bytes for last_id plus eight for each id, so four ids make 36 bytes.
    EXPECT_EQ(GSid_array_used_size(g), 4u);
    for (uint32_t a = 1; a <= 4; ++a)
        add_id_to_GSid_array(g, id(a, 100 + a));
    EXPECT_EQ(g.last_id, 3);
    EXPECT_EQ(GSid_array_used_size(g), 4u + 8 * 4);
    EXPECT_TRUE(id_is_in_GSid_array(g, id(2, 102)));
    EXPECT_FALSE(id_is_in_GSid_array(g, id(2, 999)));  // both words must match
    EXPECT_TRUE(adapter_is_in_GSid_array(g, id(2, 999))); // the address alone
    // The lookup goes by address and writes the instance it finds into its argument; when the
    // address is absent the argument keeps what it held, as the 7 below shows.
    GSid_t found = id(3, 0);
    EXPECT_TRUE(locate_adapter_in_GSid_array(g, found));
    EXPECT_EQ(found.instance, 103u);
    GSid_t absent = id(9, 7);
    EXPECT_FALSE(locate_adapter_in_GSid_array(g, absent));
    EXPECT_EQ(absent.instance, 7u);
    // The element takes the new address and keeps its instance, which the new id gets.
    GSid_t fresh = id(30, 555);
    EXPECT_TRUE(replace_adapter_in_GSid_array(g, id(3, 0), fresh));
    EXPECT_EQ(fresh.instance, 103u);
    EXPECT_TRUE(SAME(g.id[2], id(30, 103)));
    // Unlike the replacement by adapter, this one needs both words to match. Instance 0 is not
    // 104, so the list stays as it is and the next call does the work.
    EXPECT_FALSE(replace_id_in_GSid_array(g, id(4, 0), id(40, 40)));
    EXPECT_TRUE(replace_id_in_GSid_array(g, id(4, 104), id(40, 40)));
    EXPECT_TRUE(SAME(g.id[3], id(40, 40)));
    // Removal closes the gap in order.
    EXPECT_TRUE(remove_node_from_GSid_array(g, id(1, 0)));
    EXPECT_FALSE(remove_node_from_GSid_array(g, id(1, 0)));
    ASSERT_EQ(g.last_id, 2);
    EXPECT_EQ(g.id[0].address, 2u);
    EXPECT_EQ(g.id[1].address, 30u);
    EXPECT_EQ(g.id[2].address, 40u);
    static GSid_array copy;
    clear_GSid_array(copy);
    // The target starts with four entries, one more than the source now has, so that a leftover at
    // index 3 can show how much was copied.
    add_id_to_GSid_array(copy, id(77, 77));
    add_id_to_GSid_array(copy, id(78, 78));
    add_id_to_GSid_array(copy, id(79, 79));
    add_id_to_GSid_array(copy, id(80, 80));
    copy_GSid_array(&g, &copy);
    EXPECT_EQ(copy.last_id, 2);
    EXPECT_EQ(copy.id[2].address, 40u);
    EXPECT_EQ(copy.id[3].address, 80u); // only the used part moves
    // Clearing an id zeroes the address and leaves the instance, so a cleared id is recognised by
    // its address alone.
    clear_GSid(g.id[0]);
    EXPECT_EQ(g.id[0].address, 0u);
    EXPECT_EQ(g.id[0].instance, 102u);
}

TEST(IdArray, SingleAndAbsentRemovals)
{
    static GSid_array g;
    clear_GSid_array(g);
    add_id_to_GSid_array(g, id(5, 5));
    // Removal goes by address: 6 is absent although the instance matches, while further down
    // address 5 is removed despite a different instance.
    EXPECT_FALSE(remove_node_from_GSid_array(g, id(6, 5)));
    EXPECT_EQ(g.last_id, 0);
    EXPECT_TRUE(remove_node_from_GSid_array(g, id(5, 1)));
    EXPECT_TRUE(GSid_array_is_empty(g));
}

TEST(IdArrayDeathTest, NoIdBeyondTheArray)
{
    static GSid_array g;
    clear_GSid_array(g);
    // The array has room for 1025 ids, so the last valid index is 1024 and the next add has to
    // stop the process.
    for (uint32_t a = 0; a < 1025; ++a)
        add_id_to_GSid_array(g, id(a + 1, 0));
    EXPECT_EQ(g.last_id, 1024);
    EXPECT_DEATH(add_id_to_GSid_array(g, id(9999, 0)), "Assertion");
    static GSid_array bad, to;
    // A last index of 1025 stands for 1026 entries, one more than fit, and the copy must refuse it
    // before moving any bytes.
    bad.last_id = 1025;
    EXPECT_DEATH(copy_GSid_array(bad, to), "Assertion");
}

TEST(NodeBitmap, EdgeCases)
{
    node_bitmap s;
    clear_bitmap(s);
    EXPECT_TRUE(bitmap_is_empty(s));
    // The two ends have their own marks for no such node: 2049, one past the highest node, when
    // looking upward, and -1 when looking downward. A loop over the set can stop on them without a
    // separate test for empty.
    EXPECT_EQ(first_node_in_bitmap(s), 2049);
    EXPECT_EQ(last_node_in_bitmap(s), -1);
    EXPECT_EQ(next_node_in_bitmap(s, -1), 2049);
    EXPECT_EQ(prev_node_in_bitmap(s, 2049), -1);
    add_node_to_bitmap(7, s);
    remove_node_from_bitmap(7, s); // the only member
    EXPECT_EQ(s.first_set, 2049);
    EXPECT_EQ(s.last_set, -1);
    EXPECT_EQ(s.num_set, 0);
    for (int n : {3, 9, 2048})
        add_node_to_bitmap(n, s);
    // Adding a member twice must not raise num_set, or the count would no longer agree with the
    // bits.
    add_node_to_bitmap(9, s); // already there
    EXPECT_EQ(s.num_set, 3);
    EXPECT_EQ(next_node_in_bitmap(s, 2048), 2049); // the highest
    EXPECT_EQ(next_node_in_bitmap(s, 3), 9);
    EXPECT_EQ(prev_node_in_bitmap(s, 3), -1); // the lowest
    EXPECT_EQ(prev_node_in_bitmap(s, 2048), 9);
    // Node n is bit 0x80 >> (n mod 8) of byte n / 8.
    EXPECT_EQ(s.bitmap[0], 0x10);
    // Node 9 is bit 1 of byte 1, so 0x80 >> 1 gives 0x40. Node 2048 is the first bit of byte 256,
    // the last byte in use.
    EXPECT_EQ(s.bitmap[1], 0x40);
    EXPECT_EQ(s.bitmap[256], 0x80);
    // Nodes outside 0 to 2048 are ignored by add and remove and reported as absent, and the count
    // stays at 3.
    for (int n : {-1, 2049, 100000}) {
        add_node_to_bitmap(n, s);
        remove_node_from_bitmap(n, s);
        EXPECT_FALSE(node_is_in_bitmap(n, s));
    }
    EXPECT_EQ(s.num_set, 3);
}

TEST(NodeBitmap, AgreesWithASetUnderRandomUse)
{
    // The fixed seed repeats the same sequence of operations on every run, so a failing step can
    // be reproduced.
    std::mt19937 rng(99);
    node_bitmap s;
    clear_bitmap(s);
    std::set<int> model;
    for (int step = 0; step < 20000; ++step) {
        const int n = static_cast<int>(rng() % 2049);
        if (rng() % 2) {
            add_node_to_bitmap(n, s);
            model.insert(n);
        } else {
            remove_node_from_bitmap(n, s);
            model.erase(n);
        }
        ASSERT_EQ(s.num_set, static_cast<int>(model.size()));
        ASSERT_EQ(s.first_set, model.empty() ? 2049 : *model.begin());
        ASSERT_EQ(s.last_set, model.empty() ? -1 : *model.rbegin());
        // The query runs from -1 to 2049, one beyond the valid nodes at either end, because
        // callers start and end their walks there.
        const int q = static_cast<int>(rng() % 2051) - 1;
        auto up = model.upper_bound(q);
        const int want_next = up == model.end() || q >= s.last_set ? 2049 : *up;
        ASSERT_EQ(next_node_in_bitmap(s, q), want_next) << q;
        auto low = model.lower_bound(q);
        // The predecessor is the element before the first one not less than q. The tests for an
        // empty set and for begin() come first, as std::prev of begin() is undefined.
        const int want_prev = model.empty() || q <= s.first_set || low == model.begin() ? -1 : *std::prev(low);
        ASSERT_EQ(prev_node_in_bitmap(s, q), want_prev) << q;
    }
}

TEST(NodeBitmap, FromAnArrayOfFlags)
{
    node_bitmap s;
    // The filling shows which bytes the conversion writes, and that it sets the count and both
    // ends itself without a clear_bitmap beforehand.
    memset(&s, 0xEE, sizeof s);
    Hb_Boolean flags[12] = {};
    flags[1] = flags[8] = flags[10] = Hb_True;
    array_to_bitmap(12, flags, s);
    EXPECT_EQ(s.num_set, 3);
    EXPECT_EQ(s.first_set, 1);
    EXPECT_EQ(s.last_set, 10);
    EXPECT_EQ(s.bitmap[0], 0x40);
    // Nodes 8 and 10 are bits 0 and 2 of byte 1: 0x80 and 0x20 make 0xA0. Twelve flags need two
    // bytes, so byte 2 keeps the filling.
    EXPECT_EQ(s.bitmap[1], 0xA0);
    EXPECT_EQ(s.bitmap[2], 0xEE); // past the last packed byte: untouched
    Hb_Boolean none[5] = {};
    array_to_bitmap(5, none, s);
    // An empty result differs here from clear_bitmap: first_set is the number of flags, 5, and not
    // 2049.
    EXPECT_EQ(s.first_set, 5); // the count when none
    EXPECT_EQ(s.last_set, -1);
}

TEST(ConfigArray, SearchRemoveCopy)
{
    config_array a;
    a.last_node = -1;
    for (uint32_t i = 0; i < 4; ++i) {
        config_entry &e = a.node[++a.last_node];
        // Whole entries are compared with memcmp at the end, so the bytes not assigned below need
        // a known value.
        memset(&e, 0, sizeof e);
        e.adapter = static_cast<uint16_t>(i * 16);
        e.defined = 100 + i;
        e.address = 200 + i;
    }
    // Four bytes for last_node and 20 for each of the four entries.
    EXPECT_EQ(config_array_used_size(a), 4u + 20 * 4);
    ASSERT_NE(config_array_search(a, 102), nullptr);
    EXPECT_EQ(config_array_search(a, 102)->address, 202u);
    EXPECT_EQ(config_array_search(a, 202), nullptr); // by the defined address only
    config_array_search_and_remove(a, 101);
    // An address that is not in the array changes nothing; only the entry 101 goes, and the later
    // ones move down in order.
    config_array_search_and_remove(a, 999);
    ASSERT_EQ(a.last_node, 2);
    EXPECT_EQ(a.node[1].defined, 102u);
    EXPECT_EQ(a.node[2].defined, 103u);
    config_array b;
    b.last_node = -1;
    copy_config_array(a, b);
    EXPECT_EQ(b.last_node, 2);
    EXPECT_EQ(memcmp(b.node, a.node, 3 * sizeof(config_entry)), 0);
}

std::vector<std::string> render(std::initializer_list<int> nodes)
{
    node_bitmap s;
    clear_bitmap(s);
    for (int n : nodes)
        add_node_to_bitmap(n, s);
    // The printer fills the array from the front and a null pointer marks the end, so all elements
    // must start as null for the loop below to stop.
    char *lines[21] = {};
    nodes_to_string(s, lines);
    std::vector<std::string> v;
    for (int i = 0; lines[i] != nullptr; ++i) {
        // The string is copied before its line goes back through ccst_free.
        v.push_back(lines[i]);
        ccst_free(lines[i]);
    }
    return v;
}

TEST(NodeText, CompactRuns)
{
    // Three or more nodes at an equal step of 1, 2 or 4 are joined, with the step in brackets
    // unless it is 1. Two nodes alone stay separate, as in 7 9 and 2 3. An empty set still gives
    // one line, which is empty.
    const struct {
        std::initializer_list<int> nodes;
        const char *want;
    } cases[] = {
        {{1, 2, 3, 4, 7, 9, 11, 20}, "1-4 7-11(2) 20 "},
        {{7, 9, 20}, "7 9 20 "},
        {{5}, "5 "},
        {{0, 4, 8, 12, 13}, "0-12(4) 13 "},
        {{1, 4, 7}, "1 4 7 "}, // a step of 3 is no run
        {{2, 3}, "2 3 "},
        {{}, ""},
    };
    for (const auto &c : cases) {
        const auto v = render(c.nodes);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0], c.want);
    }
}

TEST(NodeText, LongSetsBreakLinesAndStopAfterNineteen)
{
    // Every third node: no runs, so each node takes "%d " on the line.
    node_bitmap s;
    clear_bitmap(s);
    // This gives 683 nodes and about 3040 characters, far more than 19 lines of under 70 hold, so
    // the text has to be cut off.
    for (int n = 0; n < 2049; n += 3)
        add_node_to_bitmap(n, s);
    char *lines[21] = {};
    nodes_to_string(s, lines);
    int count = 0;
    for (; lines[count] != nullptr; ++count) {
        EXPECT_LT(strlen(lines[count]), 70u);
        // The last line is exempt from the lower bound, since it has no successor that would show
        // it was full.
        if (lines[count + 1] != nullptr) {
            EXPECT_GT(strlen(lines[count]), 55u); // a line is full before the next starts
        }
    }
    EXPECT_EQ(count, 19);
    // The nineteenth line ends in dots, which tell the reader that nodes were left out.
    const std::string last = lines[18];
    EXPECT_EQ(last.substr(last.size() - 3), "...");
    for (int i = 0; i < count; ++i)
        ccst_free(lines[i]);
    EXPECT_EQ(render({0, 1, 2, 3, 100, 200})[0], "0-3 100 200 ");
}

TEST(PacketKinds, Names)
{
    char b[64];
    // The known kinds run from 1 to 32; the values just outside on both sides and a negative one
    // must give the fallback text instead of reading beyond the names.
    const struct {
        int kind;
        const char *name;
    } cases[] = {{1, "PTC_NAK"},      {10, "HEART_BEAT"}, {13, "PTC"},
                 {19, "COMMIT_BROADCAST"}, {31, "NOT_YOUR_NEIGHBOR"}, {32, "GROUP_CONNECTIVITY_FORWARD"},
                 {0, "== (Oops! Unknown Message Type) =="}, {33, "== (Oops! Unknown Message Type) =="},
                 {-5, "== (Oops! Unknown Message Type) =="}};
    for (const auto &c : cases)
        EXPECT_STREQ(get_daemon_msg_type(b, c.kind), c.name) << c.kind;
}

TEST(IdText, DottedAddressAndPaddedInstance)
{
    // The instance is padded with blanks to eight hex digits: 8000001 has seven, so one blank
    // follows the 0x.
    EXPECT_STREQ(print_GSid(id(ip("10.250.0.1"), 0x08000001)), "(10.250.0.1:0x 8000001)");
    EXPECT_STREQ(print_GSgid(id(ip("192.168.7.200"), 0xC8000000u)), "(192.168.7.200:0xc8000000)");
    // Eight results stay valid together.
    const char *r[8];
    // All eight texts are made before any is read. If the results shared one buffer, r[0] would
    // show instance 7.
    for (uint32_t i = 0; i < 8; ++i)
        r[i] = print_GSid(id(ip("1.2.3.4"), i));
    EXPECT_STREQ(r[0], "(1.2.3.4:0x       0)");
    EXPECT_STREQ(r[7], "(1.2.3.4:0x       7)");
}

} // namespace
