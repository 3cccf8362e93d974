// The bytes of provider ids, group attributes and daemon group messages against bytes
// laid out by hand (little-endian, one field at a time, no struct of the code under test),
// and the readers against every truncation and every count that points past the end.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <grsv_daemon_message.h>
#include <grsv_daemon_wire.h>
#include <grsv_group_attributes.h>
#include <grsv_provider.h>

#include "grsv_supp_client.h"

namespace {

// Expected bytes, written out field by field.
struct Bytes {
    std::vector<uint8_t> b;
    // Only the low eight bits of v are kept, so a wider argument is cut without notice. Returning
    // the object lets a whole message be written as one chain in wire order.
    Bytes &u8(unsigned v)
    {
        b.push_back(static_cast<uint8_t>(v));
        return *this;
    }
    // Low byte first by shifting, which gives the same bytes on any host: u16(0x0102) appends 02
    // 01.
    Bytes &u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
    Bytes &u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
    Bytes &zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
    // Pads s with zeros to width and writes no terminator of its own: text("hello", 8) is five
    // letters and three zeros. s must not be longer than width, or width - n wraps to a huge
    // count.
    Bytes &text(const char *s, size_t width)
    {
        const size_t n = strlen(s);
        b.insert(b.end(), s, s + n);
        return zeros(width - n);
    }
    // A daemon-form id: instance, node, serial, client level, daemon level.
    Bytes &id(unsigned node, unsigned inst, unsigned serial = 0, unsigned cl = 0, unsigned sl = 0)
    {
        return u16(inst).u16(node).u16(serial).u8(cl).u8(sl);
    }
    // Appends 20 bytes, with length at offset 6, where readAs patches it. Every message here
    // follows it with the 8-byte proposer id, so bodies start at offset 28.
    Bytes &header(unsigned mg, unsigned type, unsigned length, unsigned request, unsigned node, uint32_t seq,
                  uint32_t level)
    {
        return u16(mg).u16(10).u16(type).u16(length).u16(request).u16(node).u32(seq).u32(level);
    }
    // Ten 16-bit fields and two 64-byte names make 148 bytes, with group at offset 20 and source
    // at 84. The size field of 84 is a value carried in the record, not this length.
    Bytes &attrs(const char *group, const char *source)
    {
        // version 1, size 84, supp version 2, batch 1, phases 2, refl 1, vote 1, merge 3,
        // limit 30, refl limit 0.
        return u16(1).u16(84).u16(2).u16(1).u16(2).u16(1).u16(1).u16(3).u16(30).u16(0).text(group, 64).text(source, 64);
    }
};

// The counterpart of Bytes::attrs: the two must hold the same values. The constructor takes
// version, size and supp version (1, 84, 2) last, while on the wire they come first.
SGroupAttributes attributes(const char *group, const char *source)
{
    return SGroupAttributes(1, 2, 1, 1, 3, 30, 0, group, source, 1, 84, 2);
}

SWireAttributes flat(const SGroupAttributes &a)
{
    SWireAttributes out;
    // Flatten returns the position after its last byte, so this proves it fills the array exactly.
    // EXPECT is used because ASSERT can't appear in a function that returns a value.
    EXPECT_EQ(a.Flatten(out.data()), out.data() + out.size());
    return out;
}

// Common header for the messages under test; the expected bytes repeat its values as node 2, level
// 9 and proposer (3, 1, 5, 2, 10). The two mgInfo flags together are 48 on the wire, and tests
// that need another value overwrite it afterwards.
SWireHeader header(unsigned type, unsigned request)
{
    SWireHeader h;
    h.mgInfo = kSuppMsgIsBcast | kSuppMsgBcastType2;
    h.type = static_cast<uint16_t>(type);
    h.request = static_cast<uint16_t>(request);
    h.node = 2;
    // The expected headers therefore carry 0x2345 in a 32-bit field, with the upper half zero.
    h.sequence = 0x12345; // only the low 16 bits travel
    h.stateLevel = 9;
    h.proposer = SProviderId(3, 1, 5, 2, 10);
    return h;
}

std::string hex(const std::vector<uint8_t> &v)
{
    return grsvtest::hexWords(v);
}

// Compares as hex text so that a mismatch prints readable bytes. Being a macro, it reports the
// failure at the line of the calling test.
#define EXPECT_BYTES(expected, actual) EXPECT_EQ(hex(expected), hex(actual))

TEST(ProviderId, FormsAndEquality)
{
    const SProviderId id(3, 0x0102, 7, 2, 10);
    uint8_t d[8], c[4];
    // Both forms return the position after the last byte written: 8 bytes for the daemon form, 4
    // for the client form, which carries just instance and node.
    EXPECT_EQ(id.FlattenDaemon(d), d + 8);
    EXPECT_EQ(id.FlattenClient(c), c + 4);
    EXPECT_BYTES(Bytes().id(3, 0x0102, 7, 2, 10).b, std::vector<uint8_t>(d, d + 8));
    EXPECT_BYTES(Bytes().u16(0x0102).u16(3).b, std::vector<uint8_t>(c, c + 4));

    SProviderId back;
    // One byte short must be refused; the exact size is then accepted.
    EXPECT_FALSE(SProviderId::ReadDaemon(d, 7, &back));
    ASSERT_TRUE(SProviderId::ReadDaemon(d, 8, &back));
    EXPECT_EQ(back.node, 3);
    EXPECT_EQ(back.instance, 0x0102);
    EXPECT_EQ(back.serial, 7);
    EXPECT_EQ(back.clientLevel, 2);
    EXPECT_EQ(back.suppLevel, 10);

    // Because zero acts as a wildcard, this equality is not transitive: serial 7 equals 0 and 0
    // equals 8, yet 7 does not equal 8. Code that sorts, hashes or removes duplicates can't rely
    // on it as an ordinary equality.
    struct {
        SProviderId a, b;
        bool equal;
        const char *why;
    } const cases[] = {
        {{3, 1, 7}, {3, 1, 7}, true, "all equal"},
        {{3, 1, 0}, {3, 1, 7}, true, "a zero serial matches any"},
        {{3, 1, 7}, {3, 1, 0}, true, "either side may be zero"},
        {{3, 1, 7}, {3, 1, 8}, false, "both serials given and different"},
        {{3, 1, 7}, {3, 2, 7}, false, "other instance"},
        {{3, 1, 7}, {4, 1, 7}, false, "other node"},
        {{3, 1, 7, 1, 1}, {3, 1, 7, 2, 10}, true, "levels play no part"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.why;
}

TEST(GroupAttributes, FlatFormAndReadBack)
{
    // A null and an empty source name must give the same bytes, and both must read back as not
    // given.
    struct {
        const char *group, *source, *sourceOnWire;
        bool sourceGiven;
    } const cases[] = {
        {"g1", "src", "src", true},
        {"g1", nullptr, "NoTgIvEn$", false}, // a peer tells "none" by the placeholder
        {"g1", "", "NoTgIvEn$", false},
    };
    for (const auto &c : cases) {
        const SGroupAttributes a = attributes(c.group, c.source);
        const SWireAttributes f = flat(a);
        EXPECT_BYTES(Bytes().attrs(c.group, c.sourceOnWire).b, std::vector<uint8_t>(f.begin(), f.end()));
        // A successful Read hands back a heap object that the caller deletes.
        SGroupAttributes *back = nullptr;
        ASSERT_TRUE(SGroupAttributes::Read(f.data(), f.size(), &back));
        EXPECT_STREQ(back->groupName.GetText(), c.group);
        EXPECT_EQ(bool(back->IsSourceGroupGiven()), c.sourceGiven);
        // No source group reads back as the null name.
        EXPECT_STREQ(back->sourceGroupName.GetText(), c.sourceGiven ? c.source : SGroupName::fgNoName);
        EXPECT_EQ(back->GetJoinPhases(), 2);
        EXPECT_EQ(back->GetJoinTimeLimit(), 30);
        EXPECT_TRUE(back->BatchJoinsAllowed());
        EXPECT_FALSE(back->DeactOnFailureAllowed());
        delete back;
    }

    // A name that fills its whole field has no terminator: read as 64 bytes, no further.
    std::vector<uint8_t> full = Bytes().attrs("", "").b;
    // Offsets 20 and 84 are the starts of the two name fields. The fields touch, so a reader
    // looking for a terminator would run from the a's into the b's and on to the trailing c.
    memset(full.data() + 20, 'a', 64);
    memset(full.data() + 84, 'b', 64);
    full.push_back('c'); // a byte after the record must not join the name
    SGroupAttributes *back = nullptr;
    ASSERT_TRUE(SGroupAttributes::Read(full.data(), full.size(), &back));
    EXPECT_EQ(back->groupName.GetSize(), 64);
    EXPECT_EQ(back->sourceGroupName.GetSize(), 64);
    delete back;

    // back still holds the deleted object's address here, so the null check after the loop also
    // proves that a failed Read resets the pointer.
    for (size_t n = 0; n < SGroupAttributes::kFlatSize; ++n)
        EXPECT_FALSE(SGroupAttributes::Read(full.data(), n, &back)) << n;
    EXPECT_EQ(back, nullptr);

    // Explicit names are cut to what a group name may hold.
    const SGroupAttributes longName = attributes(std::string(40, 'x').c_str(), nullptr);
    // The limit of 32 applies to names given to the constructor; the 64-byte names read from the
    // wire above keep their full length.
    EXPECT_EQ(longName.groupName.GetSize(), 32);
}

TEST(DaemonMessage, JoinRequestAndVoteBytes)
{
    SWireJoinRequest j;
    j.header = header(SDaemonMessage::kJoinRequestMsg, 1);
    j.header.mgInfo = kSuppMsgGoingToGL;
    j.attributes = flat(attributes("g1", nullptr));
    std::vector<uint8_t> out;
    // 28 bytes of header and proposer plus 148 of attributes; a join request has no spare bytes at
    // the end.
    ASSERT_EQ(WriteWireJoinRequest(j, &out), 176u);
    EXPECT_BYTES(Bytes().header(1, 0, 176, 1, 2, 0x2345, 9).id(3, 1, 5, 2, 10).attrs("g1", "NoTgIvEn$").b, out);

    // A dummy vote, and a vote with a 5-byte state value and one failure: the sections
    // start at 48 and 4 spare bytes end the message.
    SWireVote v;
    v.header = header(SDaemonMessage::kVoteSubmissionMsg, 0);
    // 28 bytes, five 32-bit fields and 4 spare bytes make 52. The contents word is 1 although the
    // test never sets it, so that is the default of SWireVote.
    ASSERT_EQ(WriteWireVote(v, &out), 52u);
    EXPECT_BYTES(Bytes().header(48, 10, 52, 0, 2, 0x2345, 9).id(3, 1, 5, 2, 10).u32(0).u32(0).u32(0).u32(1).u32(0).zeros(4).b,
                 out);

    const uint8_t state[5] = {'h', 'e', 'l', 'l', 'o'};
    v.numberProviders = 2;
    v.submittedVote = 3;
    v.defaultProposed = 1;
    // The three flags together are the 11 expected below. Each optional section needs its flag
    // here as well as its data.
    v.contents = kVoteHasNormal | kVoteHasStateValue | kVoteHasFailures;
    v.stateValue = {state, 5};
    v.failures.push_back({-3, SProviderId(4, 2, 1, 2, 10)});
    // The state value takes 4 bytes of length and 5 padded to 8; the failure takes a 4-byte vote
    // and an 8-byte id. That gives 52 + 12 + 12 = 76.
    ASSERT_EQ(WriteWireVote(v, &out), 52u + 12 + 12);
    EXPECT_BYTES(Bytes()
                     .header(48, 10, 76, 0, 2, 0x2345, 9)
                     .id(3, 1, 5, 2, 10)
                     .u32(2)
                     .u32(3)
                     .u32(1)
                     .u32(11)
                     .u32(1)
                     .u32(5)
                     .text("hello", 8)
                     .u32(static_cast<uint32_t>(-3))
                     .id(4, 2, 1, 2, 10)
                     .zeros(4)
                     .b,
                 out);
    SWireVote back;
    ASSERT_TRUE(ReadWireVote(out.data(), out.size(), &back));
    EXPECT_EQ(back.submittedVote, 3);
    ASSERT_EQ(back.failures.size(), 1u);
    EXPECT_EQ(back.failures[0].vote, -3);
    // Equality ignores the levels, so this checks node, instance and serial; the levels are
    // covered by the byte comparison above.
    EXPECT_EQ(back.failures[0].id, SProviderId(4, 2, 1));
    // The length read back is the real 5, without the three padding bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(back.stateValue.bytes), back.stateValue.length), "hello");
}

TEST(DaemonMessage, RefusalBytes)
{
    SWireRefusal r;
    r.header = header(SDaemonMessage::kJoinRefusalMsg, 1);
    r.header.mgInfo = 0;
    r.whyRefused = kProtErrBadAttributes;
    // No attributes: the block is 0x30 bytes; no providers: 4 spare after the count.
    std::vector<uint8_t> out;
    ASSERT_EQ(WriteWireRefusal(r, &out), 212u);
    Bytes none;
    none.header(0, 12, 212, 1, 2, 0x2345, 9).id(3, 1, 5, 2, 10).u32(2).u32(0);
    // The attributes block keeps its 148 bytes even when absent, so the provider count stays at
    // offset 184 either way.
    none.b.insert(none.b.end(), 148, 0x30);
    none.u32(0).u32(0).zeros(212 - 192);
    EXPECT_BYTES(none.b, out);

    r.goodAttributes = true;
    r.attributes = flat(attributes("g1", nullptr));
    r.providers = {SProviderId(2, 1, 1, 2, 10), SProviderId(3, 1, 1, 2, 10)};
    // Count at 184, two ids from 188 to 203, a zero state length at 204, then 8 zero bytes up to
    // 216.
    ASSERT_EQ(WriteWireRefusal(r, &out), 204u + 8 + 4);
    EXPECT_BYTES(Bytes()
                     .header(0, 12, 216, 1, 2, 0x2345, 9)
                     .id(3, 1, 5, 2, 10)
                     .u32(2)
                     .u32(1)
                     .attrs("g1", "NoTgIvEn$")
                     .u32(2)
                     .id(2, 1, 1, 2, 10)
                     .id(3, 1, 1, 2, 10)
                     .u32(0)
                     .zeros(216 - 208)
                     .b,
                 out);
    SWireRefusal back;
    ASSERT_TRUE(ReadWireRefusal(out.data(), out.size(), &back));
    EXPECT_EQ(back.whyRefused, kProtErrBadAttributes);
    EXPECT_EQ(back.providers.size(), 2u);
}

// A join's first-phase broadcast with 0, 1 and 3 joiners over one current provider and a
// 5-byte current state value (padded to 8), with and without source state and a time-out
// announcement.
struct BcastCase {
    // Joiners become instances 1 to n on node 3.
    int joiners;
    bool source, announcement;
};

// state must point to at least 5 bytes. source must point to 3 when c.source is set and may be
// null otherwise, as it is then not used.
SWireBcast joinBcast(const BcastCase &c, const uint8_t *state, const uint8_t *source)
{
    SWireBcast b;
    b.header = header(SDaemonMessage::kFirstPhaseBcastMsg, 1);
    b.numPhases = 2;
    b.phaseNumber = 1;
    b.timeLimit = 30;
    b.summaryCode = 0;
    b.currentDefault = 1;
    b.protocolState = kPrStatExecuting | kPrStatExecutingNeedsVotes;
    b.contents = kBcastHasMembership | (c.source ? uint32_t(kBcastHasSourceState) : 0u) |
                 (c.announcement ? uint32_t(kBcastHasAnnouncementInfo) : 0u);
    b.attributes = flat(attributes("g1", nullptr));
    b.current = {SProviderId(2, 1, 1, 2, 10)};
    for (int i = 0; i < c.joiners; ++i)
        b.changing.push_back(SProviderId(3, static_cast<uint16_t>(i + 1), 1, 2, 10));
    b.currentState = {state, 5};
    if (c.source)
        b.sourceState = {source, 3};
    if (c.announcement)
        b.announced = {SProviderId(4, 9, 2, 1, 10)};
    return b;
}

TEST(DaemonMessage, ProtocolBroadcastBytes)
{
    const uint8_t state[5] = {1, 2, 3, 4, 5}, source[3] = {7, 8, 9};
    for (const BcastCase &c : {BcastCase{0, false, false}, BcastCase{1, false, false}, BcastCase{3, false, false},
                               BcastCase{3, true, false}, BcastCase{1, true, true}}) {
        SCOPED_TRACE(testing::Message() << c.joiners << " joiners, source " << c.source << ", announcement "
                                        << c.announcement);
        // 56 is 52 fixed bytes plus 4 spare; 156 is the attributes (148) and the two id counts.
        // The state adds 4 + 8, the source 4 + 4 (3 bytes padded to 4) and the announcement 4 + 8.
        // One joiner with both sections gives 56 + 156 + 16 + 12 + 8 + 12 = 260.
        const size_t length = 56 + 156 + 8 * (1 + c.joiners) + 4 + 8 + (c.source ? 8 : 0) + (c.announcement ? 12 : 0);
        Bytes e;
        e.header(48, 14, static_cast<unsigned>(length), 1, 2, 0x2345, 9).id(3, 1, 5, 2, 10);
        e.u16(2).u16(1).u16(30).u16(0).u32(0).u32(1).u32(0x410).u32(1 | (c.source ? 8 : 0) | (c.announcement ? 128 : 0));
        e.attrs("g1", "NoTgIvEn$").u32(1).u32(static_cast<uint32_t>(c.joiners)).id(2, 1, 1, 2, 10);
        for (int i = 0; i < c.joiners; ++i)
            e.id(3, static_cast<unsigned>(i + 1), 1, 2, 10);
        e.u32(5).u8(1).u8(2).u8(3).u8(4).u8(5).zeros(3);
        if (c.source)
            e.u32(3).u8(7).u8(8).u8(9).zeros(1);
        if (c.announcement)
            e.u32(1).id(4, 9, 2, 1, 10);
        e.zeros(4); // the broadcast's spare bytes
        ASSERT_EQ(e.b.size(), length);

        std::vector<uint8_t> out;
        ASSERT_EQ(WriteWireBcast(joinBcast(c, state, source), &out), length);
        EXPECT_BYTES(e.b, out);

        SWireBcast back;
        ASSERT_TRUE(ReadWireBcast(out.data(), out.size(), &back));
        EXPECT_EQ(back.changing.size(), static_cast<size_t>(c.joiners));
        EXPECT_EQ(back.currentState.length, 5u);
        // A section whose flag is not set reads back with length 0.
        EXPECT_EQ(back.sourceState.length, c.source ? 3u : 0u);
        EXPECT_EQ(back.announced.size(), c.announcement ? 1u : 0u);
    }
}

TEST(DaemonMessage, WriterRefusesPastTheCap)
{
    const uint8_t state[5] = {};
    SWireBcast b = joinBcast({0, false, false}, state, nullptr);
    // 56 + 156 + 8 * n + 12 bytes: the largest n that fits, then one more.
    const size_t fit = (kMaxDaemonMessageBytes - 56 - 156 - 12) / 8;
    b.changing.assign(fit - 1, SProviderId(3, 1, 0)); // one current provider already
    std::vector<uint8_t> out;
    EXPECT_EQ(WriteWireBcast(b, &out), 56 + 156 + 8 * fit + 12);
    b.changing.push_back(SProviderId(3, 2, 0));
    EXPECT_EQ(WriteWireBcast(b, &out), 0u);
    // out still held the largest message from the call before, so this shows that a refusal also
    // clears it.
    EXPECT_TRUE(out.empty());

    // Brings the message back under the cap, so that the length alone can cause the next refusal.
    b.changing.clear();
    // Rounded up to a multiple of 4 in 32 bits, this length becomes 0 and would look tiny. Just
    // the size is asked for, since state really has 5 bytes.
    b.currentState = {state, 0xFFFFFFFFu}; // a length that would wrap when padded
    EXPECT_EQ(WireBcastSize(b), 0u);
    b.currentState = {state, 5};
    b.contents |= kBcastHasLeaveInfo; // never built with the membership
    EXPECT_EQ(WireBcastSize(b), 0u);
}

// Reads buf with its header's mLength set to the bytes given, so that only the body's
// own counts can refuse it.
template <typename Out> bool readAs(bool (*reader)(const uint8_t *, size_t, Out *), std::vector<uint8_t> buf)
{
    // buf is a copy, so the caller's message stays unpatched. It must hold at least 8 bytes for
    // the write at offset 6; callers start at 28. The copy uses host byte order, which matches the
    // wire on a little-endian host.
    const uint16_t n = static_cast<uint16_t>(buf.size());
    memcpy(buf.data() + 6, &n, 2);
    Out out;
    return reader(buf.data(), buf.size(), &out);
}

void put32(std::vector<uint8_t> &buf, size_t at, uint32_t v)
{
    memcpy(buf.data() + at, &v, 4);
}

TEST(DaemonMessage, ReadersRefuseWhatDoesNotFit)
{
    const uint8_t state[5] = {1, 2, 3, 4, 5}, source[3] = {7, 8, 9};
    std::vector<uint8_t> bcast, vote, refusal, join;
    // 276 bytes: all optional sections are present, so each one gets cut by some prefix.
    WriteWireBcast(joinBcast({3, true, true}, state, source), &bcast);
    SWireVote v;
    v.header = header(SDaemonMessage::kVoteSubmissionMsg, 0);
    v.contents = kVoteHasNormal | kVoteHasPBM | kVoteHasFailures;
    v.pbm = {state, 5};
    v.failures.push_back({-3, SProviderId(4, 2, 0)});
    WriteWireVote(v, &vote);
    SWireRefusal r;
    r.header = header(SDaemonMessage::kJoinRefusalMsg, 1);
    r.providers = {SProviderId(2, 1, 0)};
    r.stateValue = {state, 5};
    WriteWireRefusal(r, &refusal);
    SWireJoinRequest j;
    j.header = header(SDaemonMessage::kJoinRequestMsg, 1);
    WriteWireJoinRequest(j, &join);

    // Every prefix, as sent (mLength disagrees) and with mLength made to agree. Each
    // message but the join ends in spare bytes that no reader needs, so only its prefixes
    // short of the last section are refused.
    for (size_t n = 0; n < bcast.size(); ++n) {
        std::vector<uint8_t> p(bcast.begin(), bcast.begin() + n);
        SWireBcast out;
        EXPECT_FALSE(ReadWireBcast(p.data(), p.size(), &out)) << n;
        if (n >= 28 && n < bcast.size() - 4) {
            EXPECT_FALSE(readAs(ReadWireBcast, p)) << n;
        }
    }
    // With no spare bytes at the end, every length from 28 to 175 must fail even when the header
    // agrees with it.
    for (size_t n = 0; n < join.size(); ++n) {
        std::vector<uint8_t> p(join.begin(), join.begin() + n);
        SWireJoinRequest out;
        EXPECT_FALSE(ReadWireJoinRequest(p.data(), p.size(), &out)) << n;
        if (n >= 28) {
            EXPECT_FALSE(readAs(ReadWireJoinRequest, p)) << n;
        }
    }
    for (size_t n = 28; n < vote.size() - 4; ++n)
        EXPECT_FALSE(readAs(ReadWireVote, std::vector<uint8_t>(vote.begin(), vote.begin() + n))) << n;
    // 208 is where the last section ends: count at 184, one id up to 196, state length up to 200,
    // and 5 state bytes padded to 8.
    for (size_t n = 28; n < 208; ++n)
        EXPECT_FALSE(readAs(ReadWireRefusal, std::vector<uint8_t>(refusal.begin(), refusal.begin() + n))) << n;
    // The untouched messages pass through the same patching, so the refusals above come from the
    // missing bytes and not from readAs itself.
    EXPECT_TRUE(readAs(ReadWireVote, vote));
    EXPECT_TRUE(readAs(ReadWireRefusal, refusal));

    // Counts and lengths that point past the end, are negative, or would wrap 8 * count
    // (or 12 * count) in 32 bits.
    const size_t curr = 52 + 148, newc = curr + 4, stateLen = newc + 4 + 8 * 4;
    // In the first case, 5 current ids and 3 joiners end at 272 of 276 bytes. The state length
    // still fits, but the flagged source state does not, so that case depends on the optional
    // sections. In the vote, 12 * 0x15555556 is 0x100000008, which is 8 in 32 bits.
    struct {
        std::vector<uint8_t> *msg;
        size_t at;
        uint32_t value;
        const char *why;
    } const cases[] = {
        {&bcast, curr, 5, "current count past the end"},
        {&bcast, curr, 0xFFFFFFFF, "negative current count"},
        {&bcast, newc, 0x20000000, "8 * count wraps to 0"},
        {&bcast, newc, 0x20000001, "8 * count wraps to 8"},
        {&bcast, stateLen, 0xFFFFFFFF, "state length wraps when padded"},
        {&bcast, stateLen, 200, "state length past the end"},
        {&bcast, 48, 0x1 | 0x10, "a block this daemon cannot read"},
        {&vote, 44, 0x15555556, "12 * failures wraps to 8"},
        {&vote, 44, 2, "one failure more than sent"},
        {&vote, 48, 0xFFFFFFFC, "message length wraps when padded"},
        {&refusal, 184, 0x20000000, "8 * providers wraps"},
        {&refusal, 184, 0x80000000, "negative provider count"},
    };
    for (const auto &c : cases) {
        // A fresh copy for each case, so that one bad value is tested at a time.
        std::vector<uint8_t> m = *c.msg;
        put32(m, c.at, c.value);
        // The readers take different output types, so the message's address selects which one to
        // call.
        if (c.msg == &bcast) {
            EXPECT_FALSE(readAs(ReadWireBcast, m)) << c.why;
        } else if (c.msg == &vote) {
            EXPECT_FALSE(readAs(ReadWireVote, m)) << c.why;
        } else {
            EXPECT_FALSE(readAs(ReadWireRefusal, m)) << c.why;
        }
    }
}

} // namespace
