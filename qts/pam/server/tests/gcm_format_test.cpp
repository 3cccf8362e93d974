// The group connectivity message as bytes. The leader's packing must give byte for byte
// what the independent Python reading (tpsvwire) encodes from the same entries, and the
// Python decoder must read ours back; sizes of the packing's edges are worked by hand.
// Malformed bodies are refused before any entry is read; the duplicate cache keeps one
// slot per message.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <tpsv_connectivity.h>

#include "gcm_wire.h"

using gcm_wire::hex;
using gcm_wire::python;

namespace {

// Packs lists of groups and their nodes into connectivity bodies and compares bytes, sizes and
// read-back entries with what is expected. A message is described as Entry values; build() feeds
// them node by node into a shared work area and packs it, while json() writes the same entries as
// text for the Python side. The work area is restarted for a new message, so whatever is read from
// it belongs to the latest one. Further tests go past the entry limit, damage a valid body in
// small ways and count slots in the global cache of message ids.
struct Entry {
    GSid_t gid;
    int index;
    std::vector<int> nodes;
};

GSid_t id(uint32_t a, uint32_t i)
{
    return {htonl(a), i};
}

const GSid_t kLeader = id(0x0A000003, 0x28000011), kGid = id(0x0A000003, 0x28000012);

std::string json_id(const GSid_t &g)
{
    return "[" + std::to_string(g.address) + ", " + std::to_string(g.instance) + "]";
}

// The text must stay free of newlines, because python() hands over one message per line and
// results are matched to messages by position.
std::string json(uint32_t serial, const std::vector<Entry> &entries)
{
    std::ostringstream s;
    s << "{\"serial\": " << serial << ", \"leader\": " << json_id(kLeader) << ", \"gid\": " << json_id(kGid)
      << ", \"entries\": [";
    for (size_t i = 0; i < entries.size(); ++i) {
        s << (i ? ", " : "") << "{\"gid\": " << json_id(entries[i].gid) << ", \"index\": " << entries[i].index
          << ", \"nodes\": [";
        for (size_t k = 0; k < entries[i].nodes.size(); ++k)
            s << (k ? ", " : "") << entries[i].nodes[k];
        s << "]}";
    }
    s << "]}";
    return s.str();
}

// last is included when a step lands on it: every(0, 16, 8) gives 0, 8, 16. A step of 8 puts each
// node in a bitmap byte of its own, so the node count is also the count of non-zero bytes.
std::vector<int> every(int first, int last, int step)
{
    std::vector<int> v;
    for (int n = first; n <= last; n += step)
        v.push_back(n);
    return v;
}

gcm_work work; // 141 kB: not on the stack

// Returns the packed length. out keeps the full packet capacity, so callers must use that length
// and not out.size().
int build(uint32_t serial, const std::vector<Entry> &entries, std::vector<char> &out)
{
    gcm_start(work, serial, kLeader, kGid);
    for (const Entry &e : entries)
        for (int n : e.nodes)
            EXPECT_TRUE(gcm_add_node(work, e.gid, e.index, n));
    out.assign(TPSV_PACKET_MESSAGE_SIZE, 0);
    return gcm_pack(work, out.data(), TPSV_PACKET_MESSAGE_SIZE);
}

const GSid_t kA = id(0x0A000001, 0x28000001), kB = id(0x0A010002, 0x28000002);
const GSid_t kDisabled = {DISABLED_IP_ADDR, 0x28000003};

// The packed sizes are 12 bytes plus two per non-zero bitmap byte, rounded up to a multiple of 4:
// one byte gives 14, so 16; 118 give 248. Unpacked, 12 + 257 bytes round up to 272. Node 2048 lies
// in byte 256, an index too large for one byte. The table is filled from kA, kB, kDisabled and
// kGid, which must stay defined above it to be initialized first.
const struct {
    const char *what;
    std::vector<Entry> entries;
    int msg_len;            // worked by hand
    std::vector<int> sizes; // of each entry
} kMessages[] = {
    {"nodes 1 to 3 in one group: one byte, packed", {{kGid, 0, {1, 2, 3}}}, 44, {16}},
    {"119 non-zero bytes stay unpacked, a later entry is packed",
     {{kA, 0, every(0, 8 * 118, 8)}, {kB, 1, {9}}}, 28 + 272 + 16, {272, 16}},
    {"118 non-zero bytes pack into 248", {{kA, 0, every(0, 8 * 117, 8)}}, 28 + 248, {248}},
    {"node 2048 alone stays unpacked", {{kA, 2, {2048}}}, 28 + 272, {272}},
    {"every node: 257 bytes, the count wraps", {{kA, 2, every(0, 2048, 1)}}, 28 + 272, {272}},
    {"a disabled entry of two bytes", {{kDisabled, 5, {7, 8, 2047}}, {kA, 0, {1}}}, 28 + 20 + 16, {20, 16}},
    {"no entries", {}, 28, {}},
};

TEST(GroupConnectivityFormat, PackedAsThePythonReadingEncodes)
{
    std::vector<std::string> specs, ours;
    for (const auto &m : kMessages) {
        SCOPED_TRACE(m.what);
        std::vector<char> out;
        const int len = build(7, m.entries, out);
        EXPECT_EQ(len, m.msg_len);
        // The sizes come from the shared work area, so they must be checked before the next round
        // builds over it.
        for (size_t i = 0; i < m.sizes.size(); ++i)
            EXPECT_EQ(gcm_entry_size(work, static_cast<int>(i)), m.sizes[i]) << i;
        EXPECT_TRUE(gcm_check(out.data(), len));
        specs.push_back(json(7, m.entries));
        ours.push_back(hex(out.data(), static_cast<size_t>(len)));
    }
    const std::vector<std::string> theirs = python("encode", specs);
    // The loop below indexes both lists, so a Python run that gave fewer lines has to stop the
    // test here.
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i)
        EXPECT_EQ(ours[i], theirs[i]) << kMessages[i].what;
    // And the Python decoder reads ours: entries, offsets and node sets.
    const std::vector<std::string> back = python("decode", ours);
    ASSERT_EQ(back.size(), ours.size());
    for (size_t i = 0; i < back.size(); ++i)
        EXPECT_NE(back[i], "\"error\"") << kMessages[i].what;
}

TEST(GroupConnectivityFormat, EntriesReadBackAsSent)
{
    std::vector<char> out;
    // kA appears under adapter indexes 0 and 2 and must come back as two entries. The packed entry
    // between the unpacked ones has 9 and 10 in byte 1 and 700 in byte 87, so 12 + 4 = 16 bytes; a
    // reader that stepped by a fixed size would lose its place.
    const std::vector<Entry> entries = {{kA, 0, every(0, 8 * 118, 8)}, {kB, 15, {9, 10, 700}}, {kA, 2, {2048, 1}}};
    const int len = build(9, entries, out);
    ASSERT_TRUE(gcm_check(out.data(), len));
    int at = GCM_HEADER_SIZE;
    for (const Entry &e : entries) {
        gcm_entry r;
        // The return value is the size of the entry just read, which leads to the next one. No
        // body length is passed in, hence the gcm_check before the loop.
        at += gcm_read_entry(out.data(), at, r);
        EXPECT_TRUE(SAME(r.group_id, e.gid));
        EXPECT_EQ(r.adapter_index, e.index);
        std::set<int> got;
        for (int n = 0; n < TPSV_MAX_NODES; ++n)
            if (bit_isset(r.nodes, n))
                got.insert(n);
        EXPECT_EQ(got, std::set<int>(e.nodes.begin(), e.nodes.end()));
    }
    EXPECT_EQ(at, len);
}

TEST(GroupConnectivityFormat, TheFormatsLimits)
{
    gcm_start(work, 1, kLeader, kGid);
    // Node 2048 keeps every entry unpacked at 272 bytes.
    for (int i = 0; i < MAX_GROUPS_ACCESSIBLE; ++i)
        ASSERT_TRUE(gcm_add_node(work, id(0x0B000000u + static_cast<uint32_t>(i), 1), 0, 2048));
    EXPECT_FALSE(gcm_add_node(work, id(0x0C000000u, 1), 0, 1)); // a 521st entry
    EXPECT_TRUE(gcm_add_node(work, id(0x0B000000u, 1), 0, 3));  // an existing one still grows
    std::vector<char> out(TPSV_PACKET_MESSAGE_SIZE, 'x');
    // The result is the size needed, 141468 bytes, although that is more than the buffer's
    // capacity.
    EXPECT_EQ(gcm_pack(work, out.data(), TPSV_PACKET_MESSAGE_SIZE), 28 + 520 * 272);
    EXPECT_EQ(out[0], 'x'); // nothing written when it does not fit
}

// Malformed bodies, built from a valid one: each is refused as a whole.
TEST(GroupConnectivityFormat, MalformedBodiesAreRefused)
{
    std::vector<char> good;
    // Nodes 1 and 2 share a byte, so the first entry is packed; the second has 129 non-zero bytes,
    // above the 118 that still pack. The offsets in the table depend on this layout: the first
    // entry starts at 28, with its adapter index at +8, length at +9 and packed flag at +10.
    const int len = build(3, {{kA, 0, {1, 2}}, {kB, 1, every(0, 2048, 16)}}, good); // 16 + 272
    ASSERT_EQ(len, 28 + 16 + 272);
    ASSERT_TRUE(gcm_check(good.data(), len));
    const struct {
        const char *what;
        int at;    // byte to change, -1 for none
        int width; // 1 or 4
        int32_t value;
        int len; // body length handed in
    } cases[] = {
        {"group_count 600", 8, 4, 600, len},
        {"group_count -1", 8, 4, -1, len},
        {"an entry past the body", 8, 4, 3, len},
        {"msg_len above len", 4, 4, len + 1, len},
        {"msg_len below the header", 4, 4, 27, len},
        {"a body cut inside the second entry", -1, 0, 0, len - 1},
        {"a body shorter than the header", -1, 0, 0, 27},
        {"adapter index 16", 28 + 8, 1, 16, len},
        {"packed flag 2", 28 + 10, 1, 2, len},
        {"a packed entry whose length is not its count's", 28 + 9, 1, 20, len},
        {"a packed entry of length 0", 28 + 9, 1, 0, len},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> b = good;
        if (c.width == 4)
            memcpy(b.data() + c.at, &c.value, 4);
        else if (c.width == 1)
            b[static_cast<size_t>(c.at)] = static_cast<char>(c.value);
        // msg_len is lowered along with the body, from 316 to 315, so the refusal must come from
        // the second entry running past the end and not from msg_len exceeding len. The match is
        // on the case's text: rewording it in the table alone would drop this step.
        if (c.what == std::string("a body cut inside the second entry"))
            memcpy(b.data() + 4, &c.len, 4);
        EXPECT_FALSE(gcm_check(b.data(), c.len));
    }
    EXPECT_FALSE(gcm_check(nullptr, 0));
}

TEST(GroupConnectivityCache, OneSlotPerMessage)
{
    const GSid_t g = id(0x0A000001, 5);
    EXPECT_FALSE(have_we_seen_this_GCM(g, 1));
    EXPECT_TRUE(have_we_seen_this_GCM(g, 1));
    EXPECT_TRUE(have_we_seen_this_GCM(g, 1));
    EXPECT_FALSE(have_we_seen_this_GCM(g, 2));
    int slots = 0, count = 0;
    // Repeats must raise the count in the slot already held, not take a new one.
    for (const gcm_id_cache_entry &e : gcm_id_array)
        if (e.message_id.amg_id.address == g.address && e.message_id.serial_number == 1) {
            ++slots;
            count = e.num_times_seen;
        }
    EXPECT_EQ(slots, 1);
    EXPECT_EQ(count, 3);
    // 519 newer messages push it out of the slots searched.
    for (uint32_t s = 100; s < 100 + MAX_GCM_ID_CACHE - 1; ++s)
        have_we_seen_this_GCM(g, s);
    EXPECT_FALSE(have_we_seen_this_GCM(g, 1));
}

} // namespace
