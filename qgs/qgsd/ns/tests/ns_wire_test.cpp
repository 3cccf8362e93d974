// The name-server messages on the wire: each layout read from bytes worked out by hand
// (the same bytes gswire/ns.py's self-test writes), and the checks before any handler over
// a table of what a hostile peer can send (levels from the wire, payloads one byte short,
// names without their NUL, dump chains leaving the payload, group-0 meta-group messages
// failing the meta group's checks). Every refusal is counted.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include <grsv_mg_messages.h>
#include <grsv_ns_messages.h>

namespace {

// Two digits make one byte, in the order written, so "4700" gives 0x47 then 0x00 and multi-byte
// fields must be spelled low byte first. A lone last digit is ignored, and std::stoul throws on a
// pair that does not start with a hex digit.
std::vector<uint8_t> hex(const std::string &h)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// A received container: head of domain 1.3, group 0.1, little-endian, then the payload.
PBContainer *rx(uint8_t pbType, const std::vector<uint8_t> &payload, uint8_t level = 10, uint8_t mgType = 0)
{
    // Twelve bytes come from this string and four from the pushes below, a 16-byte head: domain
    // 1.3 at 0, group 0.1 at 4, then pbType at 13, mgType at 14 and level at 15. The pushes must
    // keep this order, since byte 14 is where MGLayer::EMGMessageType is read.
    std::vector<uint8_t> m = hex("0100" "0300" "0000" "0100" "0000" "0000");
    m.push_back(0x80);
    m.push_back(pbType);
    m.push_back(mgType);
    m.push_back(level);
    m.insert(m.end(), payload.begin(), payload.end());
    // The container is sized by the payload alone although head and payload are both copied in; as
    // in ns_received, the head's length is not part of the constructor's argument.
    auto *c = new PBContainer(static_cast<unsigned>(payload.size()));
    memcpy(c->message, m.data(), m.size());
    // An EXPECT rather than an ASSERT, because gtest's fatal assertions return without a value and
    // this function must return the container. A refusal marks the test failed, yet the caller
    // still gets a container it has to release.
    EXPECT_TRUE(c->TakeReceived(static_cast<unsigned>(m.size())));
    return c;
}

// Gives back the container's reference at the end of the scope, also when a failed ASSERT leaves
// the test early. It must not be copied: both copies would give back the same single reference.
struct Held {
    PBContainer *c;
    explicit Held(PBContainer *x) : c(x) {}
    ~Held() { c->DecrementReferenceCount(); }
};

// Needed because adjacent literals join at compile time but cannot absorb a run such as
// std::string(22, '0'), which is built at run time. Such runs count digits, not bytes: 22 zeros
// are 11 bytes.
std::string cat(std::initializer_list<std::string> parts)
{
    std::string s;
    for (const auto &p : parts)
        s += p;
    return s;
}

TEST(NsWireTest, LayoutsReadFromHandWrittenBytes)
{
    {
        Held m(rx(kSupplicantMessage, hex("47000000" "0500" "00000000")));
        // Fatal on purpose: the body is read only once the check has accepted the payload's
        // length, here 4 + 2 + 4 = 10 bytes.
        ASSERT_EQ(NsCheckIncoming(2, m.c).verdict, kNsMessage);
        EXPECT_EQ(NsBody<NsGrovelMsg>(m.c).incarnationNumber, 5);
    }
    {
        Held m(rx(kSupplicantMessage, hex("4d000000" "0100" "0300" "0200" "0900" "00000000")));
        const auto b = NsBody<NsMyLeaderIsMsg>(m.c);
        EXPECT_EQ(NsCheckIncoming(2, m.c).word, NsMsg::kMyLeaderIs);
        // The four values differ from one another, so two fields swapped or shifted in the layout
        // cannot pass; comparing them as one vector prints them all on a mismatch.
        EXPECT_EQ(std::vector<int>({b.domainId.num, b.domainId.inc, b.myIncarnationNumber, b.seqNum}),
                  std::vector<int>({1, 3, 2, 9}));
    }
    {
        // Response for "xy": GL 3, group 9.4, rc 1, the name at 20.
        Held m(rx(kSupplicantMessage, hex(cat({"52000000" "01000000" "0300" "0900" "0400" "0000" "01000000" "787900",
                                               std::string(22, '0')}))));
        // A message with a name must be longer than its table size by the name's length: 32 + 2
        // for "xy" makes 34, which is the 20 bytes before the name, its 3 with the NUL and 11
        // zeros.
        ASSERT_EQ(NsCheckIncoming(2, m.c).verdict, kNsMessage);
        const auto b = NsBody<NsLookupMsg>(m.c);
        EXPECT_EQ(std::vector<int>({b.lookupType, b.GL, b.gid.num, b.gid.inc, static_cast<int>(b.rc)}),
                  std::vector<int>({1, 3, 9, 4, 1}));
        EXPECT_STREQ(NsMessageName(m.c), "xy");
    }
    {
        // Proclaim of 1.3, seq 7, 2 nodes, failure id "ffdc-1" at 16.
        std::string p = cat({"50000000" "0100" "0300" "0700" "0000" "02000000", "666664632d31"});
        // Pads the six characters of the id to its 43 bytes and adds five trailing bytes: 16 + 6 +
        // 37 + 5 = 64, the proclaim's size in the table below.
        p += std::string((43 - 6) * 2 + 10, '0');
        Held m(rx(kSupplicantMessage, hex(p), 5));
        ASSERT_EQ(m.c->payloadLength, 64u);
        ASSERT_EQ(NsCheckIncoming(2, m.c).verdict, kNsMessage);
        const auto b = NsBody<NsProclaimMsgWithFFDC>(m.c);
        EXPECT_EQ(std::vector<int>({b.domainId.num, b.domainId.inc, b.seqNum, b.domainSize}),
                  std::vector<int>({1, 3, 7, 2}));
        char id[kFFDCIDSize];
        NsReadFFDC(b.ffdc_id, 5, id);
        EXPECT_STREQ(id, "ffdc-1");
        // The same bytes as the call before, with only the level lowered, so the empty result
        // comes from the level and not from the id.
        NsReadFFDC(b.ffdc_id, 4, id);
        EXPECT_STREQ(id, "") << "a sender below level 5 sends none";
        char full[kFFDCIDSize];
        memset(full, 'z', sizeof full);
        // Level 10 is high enough for an id to be read, which leaves the missing NUL as the only
        // reason for an empty result.
        NsReadFFDC(full, 10, id);
        EXPECT_STREQ(id, "") << "no NUL within the 43 bytes";
    }
    {
        // The current dump of two groups: entries at body 8 and 20, names at 32 and 35.
        Held m(rx(kSupplicantMessage, hex("73000000" "0200" "0800" "0000" "0000"
                                          "0500" "0100" "0900" "0100" "2000" "1400"
                                          "0600" "0200" "0300" "0000" "2300" "0000" "616200" "6300")));
        // Offsets in a dump count from the byte after the four-byte message word. The first
        // entry's offset 8 is therefore payload byte 12, its next-entry offset 0x14 is byte 24,
        // and the names at 0x20 and 0x23 are bytes 36 and 39. A next-entry offset of 0 ends the
        // chain.
        EXPECT_EQ(NsCheckIncoming(2, m.c).word, NsMsg::kDumpState);
    }
}

// Most refused rows sit beside an accepted one that differs in a single respect, so a failure
// points at one rule. "update g" needs 16 + 1 = 17 bytes and is dropped at 16; "delete ab" needs
// 14 + 2 = 16 and is dropped at 15. Keep the pairs together when a layout changes.
TEST(NsWireTest, ChecksBeforeAnyHandler)
{
    const std::string grovel = "47000000" "0500" "00000000";
    // The payload is hex text, two digits a byte, starting with the message word low byte first;
    // for meta-group rows the word is absent and mgType selects the message. Node 4096 is thus
    // written "0010". In the dump rows, an entry offset of 2 lands at payload byte 6, inside the
    // 12-byte header, and an offset of 8 with nothing after the header lands just past the end.
    struct Case {
        const char *what;
        uint8_t pbType, mgType, level;
        std::string payload;
        ENsVerdict verdict;
    } cases[] = {
        {"grovel", kSupplicantMessage, 0, 10, grovel, kNsMessage},
        {"grovel broadcast", kSupplicantBroadcast, 0, 1, grovel, kNsMessage},
        {"level 0", kSupplicantMessage, 0, 0, grovel, kNsDropped},
        {"level 11", kSupplicantMessage, 0, 11, grovel, kNsDropped},
        {"level 200", kSupplicantMessage, 0, 200, grovel, kNsDropped},
        {"grovel of 9", kSupplicantMessage, 0, 10, grovel.substr(0, 18), kNsDropped},
        {"proclaim of 40", kSupplicantMessage, 0, 10, "50000000" + std::string(72, '0'), kNsDropped},
        {"proclaim of 64", kSupplicantMessage, 0, 10, "50000000" + std::string(120, '0'), kNsMessage},
        {"my-leader-is of 15", kSupplicantMessage, 0, 10, "4d000000" + std::string(22, '0'), kNsDropped},
        {"abort of 11", kSupplicantBroadcast, 0, 10, "41000000" + std::string(14, '0'), kNsDropped},
        {"takeover 1 of 15", kSupplicantBroadcast, 0, 10, "54000000" + std::string(22, '0'), kNsDropped},
        {"commit of 12", kSupplicantBroadcast, 0, 10, "43000000" + std::string(16, '0'), kNsMessage},
        {"die of 51", kSupplicantBroadcast, 0, 10, "58000000" + std::string(94, '0'), kNsDropped},
        {"die of 52", kSupplicantBroadcast, 0, 10, "58000000" + std::string(96, '0'), kNsMessage},
        {"word 79", kSupplicantMessage, 0, 10, "4f000000" + std::string(16, '0'), kNsDropped},
        {"word 73", kSupplicantMessage, 0, 10, "49000000" + std::string(16, '0'), kNsDropped},
        {"word 0", kSupplicantMessage, 0, 10, "00000000" + std::string(16, '0'), kNsDropped},
        {"three bytes", kSupplicantMessage, 0, 10, "470000", kNsDropped},
        {"lookup ab", kSupplicantMessage, 0, 10, "4c000000" + std::string(32, '0') + "616200" + std::string(22, '0'),
         kNsMessage},
        {"lookup ab one short", kSupplicantMessage, 0, 10,
         "4c000000" + std::string(32, '0') + "616200" + std::string(20, '0'), kNsDropped},
        {"lookup without NUL", kSupplicantMessage, 0, 10, "4c000000" + std::string(32, '0') + std::string(28, '6'),
         kNsDropped},
        {"update g", kSupplicantMessage, 0, 10, "55000000" "0700" "0200" "0201" "6700" "0000000000", kNsMessage},
        {"update g one short", kSupplicantMessage, 0, 10, "55000000" "0700" "0200" "0201" "6700" "00000000",
         kNsDropped},
        {"delete ab", kSupplicantMessage, 0, 10, "44000000" "0700" "0200" "616200" "0000000000", kNsMessage},
        {"delete ab one short", kSupplicantMessage, 0, 10, "44000000" "0700" "0200" "616200" "00000000",
         kNsDropped},
        {"old dump of 1 record short", kSupplicantMessage, 0, 10, "53000000" "0200" "0900" "00000000" "0100" +
                                                                    std::string(46, '0'), kNsDropped},
        {"old dump of none", kSupplicantMessage, 0, 10, "53000000" "0200" "0900" "00000000" "0000", kNsMessage},
        {"dump of none", kSupplicantMessage, 0, 10, "73000000" "0000" "0000" "0000" "0000", kNsMessage},
        {"dump entry past the end", kSupplicantMessage, 0, 10, "73000000" "0100" "0800" "0000" "0000", kNsDropped},
        {"dump entry before the entries", kSupplicantMessage, 0, 10,
         "73000000" "0100" "0200" "0000" "0000" "0500" "0100" "0900" "0100" "1400" "0000" "6100", kNsDropped},
        {"dump name without NUL", kSupplicantMessage, 0, 10,
         "73000000" "0100" "0800" "0000" "0000" "0500" "0100" "0900" "0100" "1400" "0000" "6161", kNsDropped},
        // two entries claimed where one fits, the one pointing at itself: a chain only goes forward
        {"dump looping on itself", kSupplicantMessage, 0, 10,
         "73000000" "0200" "0800" "0000" "0000" "0500" "0100" "0900" "0100" "1400" "0800" "6100", kNsDropped},
        {"dump whose second entry points back", kSupplicantMessage, 0, 10,
         "73000000" "0300" "0800" "0000" "0000" "0500" "0100" "0900" "0100" "2c00" "1400"
         "0600" "0100" "0900" "0000" "2c00" "0800" "0700" "0100" "0900" "0000" "2c00" "0000" "6100", kNsDropped},
        {"old dump with a spare byte", kSupplicantMessage, 0, 10, "53000000" "0200" "0900" "00000000" "0000" "00",
         kNsDropped},
        {"type 4", kMetagroupMessage, 0, 10, grovel, kNsDropped},
        {"type 0", kAck, 0, 10, grovel, kNsDropped},
        // group 0's meta-group messages
        {"insert P1 {1} + 2 inc 5", kMetagroupBroadcast, 1, 10, "0100" "0100" "0100" "0200" "0500", kNsMetaGroup},
        {"insert P1 without incarnations", kMetagroupBroadcast, 1, 10, "0100" "0100" "0100" "0200", kNsDropped},
        {"insert P1 unsorted", kMetagroupBroadcast, 1, 10, "0100" "0200" "0100" "0300" "0200" "0500" "0500",
         kNsDropped},
        {"insert P1 level 200", kMetagroupBroadcast, 1, 200, "0100" "0100" "0100" "0200" "0500", kNsDropped},
        {"insert P1 node 4096", kMetagroupBroadcast, 1, 10, "0100" "0100" "0100" "0010" "0500", kNsDropped},
        {"commit", kMetagroupBroadcast, 2, 10, "", kNsMetaGroup},
        {"commit with payload", kMetagroupBroadcast, 2, 10, "0000", kNsDropped},
        {"delete of 2", kMetagroupBroadcast, 4, 10, "0100" "0100" "0200", kNsMetaGroup},
        {"delete short", kMetagroupBroadcast, 4, 10, "0100" "0200" "0200", kNsDropped},
        {"takeover P2", kMetagroupBroadcast, 9, 10, "0200" "0100" "0100", kNsMetaGroup},
        {"insert abort", kMetagroupBroadcast, 3, 10, "", kNsDropped},
        {"mg type 200", kMetagroupBroadcast, 200, 10, "", kNsDropped},
    };
    // The checks inside are non-fatal, so one failing row does not hide the rows after it, and the
    // trace names the row that failed.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Held m(rx(k.pbType, hex(k.payload), k.level, k.mgType));
        // The counter runs on across rows and tests, so only its growth over this one call means
        // anything. It must be read after the container is built and before the check.
        const unsigned long before = NsDroppedCount();
        const NsChecked got = NsCheckIncoming(2, m.c);
        EXPECT_EQ(got.verdict, k.verdict);
        // Checked for accepted rows too: a refusal adds exactly one, an accepted message nothing.
        EXPECT_EQ(NsDroppedCount() - before, k.verdict == kNsDropped ? 1u : 0u);
    }
}

TEST(NsWireTest, SizesOfTheTable)
{
    // Words are ASCII letters: 'G' is the 0x47 that starts a grovel, and 'S' (0x53) and 's' (0x73)
    // are two different dumps. The size is the minimum before a name's length is added, and nameAt
    // 0 means the message has no name. Size 0 marks a word that is no message, as 'I' (73) and 'O'
    // (79), which the test above expects to be dropped.
    struct {
        uint32_t word;
        unsigned size, nameAt;
    } rows[] = {{'G', 10, 0}, {'M', 16, 0}, {'P', 64, 0}, {'A', 12, 0}, {'T', 16, 0}, {'C', 12, 0},
                {'X', 52, 0}, {'L', 32, 20}, {'R', 32, 20}, {'U', 16, 10}, {'D', 14, 8}, {'S', 14, 0},
                {'s', 12, 0}, {'I', 0, 0}, {'O', 0, 0}, {'Q', 0, 0}};
    for (const auto &r : rows) {
        EXPECT_EQ(NsPayloadSize(r.word), r.size) << static_cast<char>(r.word);
        EXPECT_EQ(NsNameOffset(r.word), r.nameAt) << static_cast<char>(r.word);
    }
}

TEST(NsWireTest, DomainIdString)
{
    // An id made without an incarnation prints "Nil" in its place. The second id has both halves
    // above 32767, so a signed 16-bit conversion would show as negative numbers.
    char buf[100];
    EXPECT_STREQ(getDomainIdString(NodeId(3), buf), "Id=3.Nil");
    EXPECT_STREQ(getDomainIdString(NodeId(65535, 65534), buf), "Id=65535.65534");
}

} // namespace
