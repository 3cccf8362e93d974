// The message head, the container and the caches: flag bytes, the byte layout worked out
// by hand (little-endian whatever the byte-order mark), the trace form, references, the
// caches' wrap-around order and their refusals.
#include <string.h>

#include <regex>

#include "pbs_test_util.h"

using namespace pbstest;

namespace {

// The trace form without the container's address.
std::string form(const PBContainer *c)
{
    // The container's address differs from run to run, so the capture keeps just the parenthesised
    // part after it. If the pattern fails to match, m is empty and the whole traced line goes
    // back, which lets the caller's comparison show what was printed.
    const std::string line = grsvtest::traced([&] { _traceStream << TRACE_FYI << c << endl; });
    std::smatch m;
    EXPECT_TRUE(std::regex_search(line, m, std::regex("Container at 0x[0-9a-f]+ (\\(.*\\))")));
    return m.size() > 1 ? m[1].str() : line;
}

class Message : public LayerTest {};

} // namespace

TEST_F(Message, FlagByteReadsByteOrderAndAckMode)
{
    // The low six bits carry the ack mode and the top two the byte order: 0xC5 splits into mode 5
    // and order 0xC0, and 0x3F is all mode with order 0. Neither half is checked against the named
    // values, so unknown ones come back as they are.
    struct Case {
        uint8_t byte;
        EPBAckFlag ack;
        EPBEndianType order;
    } cases[] = {
        {0x04, kAckRequired, PB_BIG_ENDIAN},    // a big-endian sender
        {0x84, kAckRequired, PB_LITTLE_ENDIAN}, // ours
        {0x83, kNoAck, PB_LITTLE_ENDIAN},
        {0xC5, kNackableBroadcast, static_cast<EPBEndianType>(0xC0)}, // a mark nobody defined, kept
        {0x3F, static_cast<EPBAckFlag>(0x3F), PB_BIG_ENDIAN},
    };
    for (const Case &c : cases) {
        PBEndianAckFlag f{c.byte};
        EXPECT_EQ(c.ack, f.getAckFlag()) << int(c.byte);
        EXPECT_EQ(c.order, f.getEndianType()) << int(c.byte);
        // Comparing with an ack mode ignores the order bits, so the byte 0x84 equals kAckRequired.
        EXPECT_TRUE(f == c.ack);
    }
    PBEndianAckFlag f{0x84};
    // Assigning a mode replaces the low six bits alone: 0x84 becomes 0x83.
    f = kNoAck;
    EXPECT_EQ(0x83, f.value); // the byte order stays
    f.setEndianType(PB_BIG_ENDIAN);
    EXPECT_EQ(0x03, f.value); // the mode stays
}

TEST_F(Message, HeadFieldsAtTheirOffsetsLittleEndianWhateverTheMark)
{
    // Three payload bytes after the 16-byte head make the wire length of 19 checked below.
    PBContainer *c = message(kMetagroupBroadcast, 3);
    PBMessageHeader &h = c->header();
    GroupId g;
    g.groupNum = 0x0203;
    g.groupIncarnation = 0x0405;
    h.setDomain(NodeId(0x0102, 0x0A0B));
    h.setGroup(g);
    h.setSequenceNumber(0x1234);
    h.setLowWaterMark(0xFFFE);
    // The order bits set when the container was made survive this assignment, which is why byte 12
    // is expected as 0x84 and not 0x04.
    h.ackFlag = kAckRequired;
    // In order: domain number and node, group number and incarnation, sequence number, low water
    // mark, each two bytes with the low one first, so 0x0102 appears as 02 01. Then come one byte
    // each for the flag, the message type, the metagroup message type and the release level.
    const uint8_t little[16] = {0x02, 0x01, 0x0B, 0x0A, 0x03, 0x02, 0x05, 0x04,
                                0x34, 0x12, 0xFE, 0xFF, 0x84, 0x02, 9,    static_cast<uint8_t>(gCodeLevel.GetCodeLevel())};
    EXPECT_EQ(0, memcmp(little, c->message, 16));
    EXPECT_EQ(c->PayloadAddr(), reinterpret_cast<uint8_t *>(c->message) + 16);
    EXPECT_EQ(19u, c->WireLength());

    // A mark of big-endian converts nothing: the fields read little-endian all the same.
    // A GIME as a peer sends it, after its 16-byte reliable-messaging header: domain
    // 256.256, where a big-endian reading gives 1.1.
    const char *datagram = "88012200030001000000000000000000000100010002ffff000500000301090a0001";
    std::vector<uint8_t> bytes;
    // Skips 32 hex digits, the 16 bytes of the outer header, then takes two digits per byte.
    // Testing p[0] before p[1] keeps the loop from reading past the terminator.
    for (const char *p = datagram + 32; p[0] != 0 && p[1] != 0; p += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(p, 2), nullptr, 16)));
    ASSERT_EQ(18u, bytes.size());
    PBContainer *big = received(bytes);
    const PBMessageHeader &b = big->header();
    EXPECT_EQ(NodeId(256, 256), b.domain());
    EXPECT_EQ(512, b.group().groupNum);
    // The bytes ff ff stand for an absent incarnation, not for the number 65535.
    EXPECT_TRUE(b.group().groupIncarnation.isAbsent());
    EXPECT_EQ(SequenceNum(0x0500), b.sequenceNumber());
    EXPECT_EQ(SequenceNum(0), b.lowWaterMark());
    EXPECT_EQ(kNoAck, b.ackFlag.getAckFlag());
    EXPECT_EQ(PB_BIG_ENDIAN, big->endianType);
    EXPECT_EQ(0x0100, big->payloadU16(0));
    uint32_t word = 0;
    // A four-byte read at offset 0 needs four payload bytes; this message has two, so the call
    // returns false. The next container carries 02 00 00 00 and yields 2.
    EXPECT_FALSE(big->payloadU32(0, &word)); // 2 bytes
    PBContainer *word4 = received({0, 1, 0, 1, 0, 2, 0xFF, 0xFF, 0, 5, 0, 0, 0x03, 0x01, 9, 10, 2, 0, 0, 0});
    EXPECT_TRUE(word4->payloadU32(0, &word));
    EXPECT_EQ(2u, word);
    word4->DecrementReferenceCount();

    // A copy keeps the 14 bytes, the mark included.
    PBMessageHeader copy = b;
    EXPECT_EQ(0, memcmp(&copy, big->message, 14));
    c->DecrementReferenceCount();
    big->DecrementReferenceCount();
}

TEST_F(Message, EmptyPayloadIsASixteenByteMessage)
{
    PBContainer *c = new PBContainer(0);
    EXPECT_EQ(16u, c->WireLength());
    EXPECT_EQ(reinterpret_cast<uint8_t *>(c->message) + 16, c->PayloadAddr());
    // The whole flag byte equals the order mark, so a new container starts with ack mode 0.
    EXPECT_EQ(PB_LITTLE_ENDIAN, c->message->pbMessageHeader.ackFlag.value);
    EXPECT_EQ(gCodeLevel.GetCodeLevel(), c->message->daemonReleaseLevel);
    // The accepted length runs from the 16-byte head up to the head plus the payload size given to
    // the constructor, here 0, so 16 is the one length that passes.
    EXPECT_FALSE(c->TakeReceived(15)); // shorter than a head
    EXPECT_TRUE(c->TakeReceived(16));
    EXPECT_FALSE(c->TakeReceived(17)); // more than the buffer holds
    c->DecrementReferenceCount();
}

TEST_F(Message, TraceFormOfTheHead)
{
    // A mode of 0 prints nothing and mode 4 prints Type-type-4; order 0x80 is silent, 0 prints
    // BigEndian and 0x40 prints Endian-64. The value 0xFFFF prints as Nil, and plLen appears when
    // there is a payload. A NACK's reason is read from four payload bytes: 2 has a name, 99 is
    // printed as a number, and a two-byte payload gives no reason.
    struct Case {
        std::vector<uint8_t> bytes;
        const char *text;
    } cases[] = {
        {{1, 0, 7, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0x84, 2, 9, 10}, "(D=1.7 G=3.1 HWM=1 LWM=0 Type-type-4 MG-BCAST DRL=10 MGMsgType=9)"},
        {{1, 0, 7, 0, 3, 0, 1, 0, 1, 0, 0, 0, 0x04, 4, 9, 10}, "(D=1.7 G=3.1 HWM=1 LWM=0 Type-type-4 BigEndian MG-MSG DRL=10 MGMsgType=9)"},
        {{1, 0, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 5, 0, 0x80, 0, 0, 4}, "(D=1.Nil G=0.Nil HWM=Nil LWM=5 ACK DRL=4)"},
        {{1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0, 0x43, 3, 0, 10, 1, 2}, "(D=1.7 G=3.1 HWM=9 LWM=8 Type-type-3 Endian-64 SUPP-BCAST DRL=10 plLen=2)"},
        {{1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0, 0x84, 6, 0, 10, 2, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0, 0},
         "(D=1.7 G=3.1 HWM=9 LWM=8 Type-type-4 NACK DRL=10(UnknownGroup) plLen=20)"},
        {{1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0, 0x80, 6, 0, 10, 99, 0, 0, 0}, "(D=1.7 G=3.1 HWM=9 LWM=8 NACK DRL=10(NackReason=99) plLen=4)"},
        {{1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0, 0x80, 6, 0, 10, 2, 0}, "(D=1.7 G=3.1 HWM=9 LWM=8 NACK DRL=10 plLen=2)"},
        {{1, 0, 7, 0, 3, 0, 1, 0, 9, 0, 8, 0, 0x80, 12, 0, 10}, "(D=1.7 G=3.1 HWM=9 LWM=8 MessageType=12 DRL=10)"},
    };
    for (const Case &k : cases) {
        PBContainer *c = received(k.bytes);
        EXPECT_EQ(k.text, form(c));
        c->DecrementReferenceCount();
    }
}

TEST_F(Message, TheLastReleaseFreesTheContainer)
{
    // The counters are static and keep counting across tests, so the checks compare with these
    // starting values.
    const int made = PBContainer::numberOfPBContainersConstructed;
    const int gone = PBContainer::numberOfPBContainersDestructed;
    PBContainer *c = new PBContainer(10);
    c->IncrementReferenceCount();
    // Construction gives one reference and the increment a second; this drop leaves one, so
    // nothing is destroyed yet.
    c->DecrementReferenceCount();
    EXPECT_EQ(gone, PBContainer::numberOfPBContainersDestructed);
    c->DecrementReferenceCount();
    EXPECT_EQ(made + 1, PBContainer::numberOfPBContainersConstructed);
    EXPECT_EQ(gone + 1, PBContainer::numberOfPBContainersDestructed);
}

TEST_F(Message, MessageCacheKeepsTheWrapAroundOrder)
{
    // The same four numbers arrive in different orders and must be walked as 65533, 65534, 0, 1.
    // Sorting by plain value would put 0 and 1 first. 65535 is left out because 0xFFFF is the
    // absent sequence number.
    const std::vector<std::vector<unsigned short>> orders = {
        {1, 65534, 0, 65533}, {65533, 65534, 0, 1}, {0, 1, 65533, 65534}, {65534, 1, 65533, 0}};
    for (const auto &order : orders) {
        PBMessageCache cache;
        std::vector<PBContainer *> made;
        for (unsigned short n : order) {
            made.push_back(new PBContainer(0));
            ASSERT_TRUE(cache.append(n, made.back()));
        }
        std::vector<unsigned> walked;
        SequenceNum s(0);
        PBContainer *c = nullptr;
        for (Boolean on = cache.initIteration(s, c); on; on = cache.iterateNext(s, c))
            walked.push_back(s.GetValue());
        // An iteration stays open even after the walk has run out, and a later initIteration on
        // the same cache would then assert.
        cache.endIteration();
        EXPECT_EQ((std::vector<unsigned>{65533, 65534, 0, 1}), walked);

        // A second entry of a number is refused and the first stays.
        PBContainer *other = new PBContainer(0);
        EXPECT_FALSE(cache.append(0, other));
        ASSERT_TRUE(cache.lookup(0, c));
        // Finds which container was appended under 0: in the first order it is the third one made.
        EXPECT_EQ(made[std::find(order.begin(), order.end(), 0) - order.begin()], c);
        // A refused append takes no reference, so the caller still has to release its container.
        other->DecrementReferenceCount();
        EXPECT_FALSE(cache.lookupAndRemove(7, c));
        EXPECT_EQ(4, cache.numberOfEntries());
        EXPECT_EQ(4, cache.removeMultiple(pbs_blow_em_all_away)); // releases the four
    }
    PBMessageCache empty;
    SequenceNum s(0);
    PBContainer *c = nullptr;
    EXPECT_FALSE(empty.initIteration(s, c));
    // initIteration returned false here but still opened an iteration; endIteration without one
    // would end the process.
    empty.endIteration();
}

TEST_F(Message, StickyCacheHoldsAReferencePerEntry)
{
    PBStickyCache cache;
    PBContainer *c[3] = {new PBContainer(0), new PBContainer(0), new PBContainer(0)};
    for (PBContainer *x : c)
        cache.insert(x);
    // One reference is the creator's and one the cache's. Unlike the message cache, insert adds
    // its own, so the test must still release each container after deleteAll.
    EXPECT_EQ(2, c[1]->refcount);
    PBContainer *stranger = new PBContainer(0);
    EXPECT_FALSE(cache.remove(stranger));
    EXPECT_EQ(1, stranger->refcount);
    stranger->DecrementReferenceCount();
    std::vector<PBContainer *> walked;
    for (PBContainer *x = cache.initIteration(); x != nullptr; x = cache.iterateNext())
        walked.push_back(x);
    // Must come before deleteAll, which asserts that no iteration is in progress.
    cache.endIteration();
    EXPECT_EQ((std::vector<PBContainer *>{c[0], c[1], c[2]}), walked);
    cache.deleteAll();
    for (PBContainer *x : c) {
        EXPECT_EQ(1, x->refcount);
        x->DecrementReferenceCount();
    }
}

TEST(MessageDeathTest, RefusalsEndTheDaemon)
{
    // In this style the child process runs the test binary afresh up to the death statement
    // instead of continuing from a bare fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        void (*misuse)();
        // A regular expression matched against the child's error output, hence the escaped
        // parentheses.
        const char *text;
    } cases[] = {
        {"second sticky insert",
         [] {
             PBStickyCache cache;
             PBContainer *c = new PBContainer(0);
             cache.insert(c);
             cache.insert(c);
         },
         "Failed assertion: !\\(PB_CONTAINER_QUEUE->contains\\( pbContainer\\)\\)"},
        {"two iterations",
         [] {
             PBMessageCache cache;
             SequenceNum s(0);
             PBContainer *c = nullptr;
             cache.initIteration(s, c);
             cache.initIteration(s, c);
         },
         "Failed assertion: !\"Multiple iteration attempt\""},
        {"next without a start",
         [] {
             PBStickyCache cache;
             cache.iterateNext();
         },
         "Failed assertion: !\"Attempt to iterate without initialization\""},
        {"end without a start",
         [] {
             PBMessageCache cache;
             cache.endIteration();
         },
         "Attempt to end iteration before iteration started in group"},
        {"change during an iteration",
         [] {
             // The cache is empty, yet initIteration still marks an iteration as running and
             // deleteAll still refuses.
             PBStickyCache cache;
             cache.initIteration();
             cache.deleteAll();
         },
         "Failed assertion: gkFALSE == iterationInProgress"},
        {"released while held",
         [] {
             PBContainer *c = new PBContainer(0);
             c->IncrementReferenceCount();
             // The count is 2 at this point, and the destructor demands 0.
             delete c;
         },
         "Failed assertion: refcount == 0"},
    };
    // Each misuse runs in a child process. EXPECT_DEATH looks at standard error alone, so the
    // child first points standard output there, letting text written to either stream match.
    for (const Case &k : cases)
        EXPECT_DEATH(
            {
                dup2(2, 1);
                grsvtest::fixed_time(0x61F);
                k.misuse();
            },
            k.text)
            << k.what;
}
