// Counted values and member identity: the limits of state values and provider messages
// however they are set, their flat and trace forms, the equality of provider ids and
// their flat forms against gswire/client.py's and supp.py's bytes (value_cases.h), both
// ways, and the short trace form a controller's status reply gets.
#include <gtest/gtest.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include <grsv_provider_id.h>
#include <grsv_supp_names.h>
#include <grsv_trace.h>

#include "grsv_svc_reply.h"
#include "grsv_test_util.h"
#include "value_cases.h"

namespace {

// SetUp stores this number in gMyNodeId, and the test of the default provider id expects to read
// it back as that id's node.
constexpr NodeNum kMe = 3;

// Copies GetSize() bytes instead of stopping at the first zero byte. The primordial state value
// therefore comes out as four zero bytes and can be told apart from an empty value.
std::string bytesOf(const STSuppNames &v)
{
    return std::string(v.GetText(), static_cast<size_t>(v.GetSize()));
}

bool has(const std::string &out, const std::string &what)
{
    return out.find(what) != std::string::npos;
}

// The search resumes one byte after each match, so overlapping matches count too: "aa" is found
// twice in "aaa". The hexadecimal groups counted below start with "0x" and end in a space, so they
// cannot overlap.
size_t count(const std::string &out, const std::string &what)
{
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
        ++n;
    return n;
}

class SuppValues : public ::testing::Test {
protected:
    // gMyNodeId is a global, so it is set again before each test; otherwise a default id would
    // take whatever node an earlier test in the same program had left there.
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 1);
    }
};

// Every row builds or assigns a value and says what it holds and what its trace shows.
TEST_F(SuppValues, ValuesKeepTheirLimitsAndShowTheirBytes)
{
    // Both lengths lie above the limits under test, 256 for a state value and 2048 for a message.
    // long300 is of the base type, which keeps all 300 bytes, so the cut happens only when it is
    // assigned to an SStateValue.
    const std::string b300(300, 's'), b5000(5000, 'm');
    const STSuppNames long300(b300.data(), 300);
    struct Row {
        const char *why;
        // The argument starts empty for each row. A row that looks at trace output fills it, and
        // the loop then searches it for every string in traced.
        std::function<std::string(std::string &trace)> make; // the bytes held
        std::string bytes;
        std::vector<std::string> traced; // each in the trace
    } rows[] = {
        {"a 300-byte state value keeps 256",
         [&](std::string &) { return bytesOf(SStateValue(b300.data(), 300u)); }, std::string(256, 's'), {}},
        {"so does one assigned from a 300-byte string, traced as an error",
         [&](std::string &t) {
             // The value is built outside the traced call, so the captured text comes from the
             // assignment alone.
             SStateValue v;
             t = grsvtest::traced([&] { v = long300; });
             return bytesOf(v);
         },
         std::string(256, 's'), {"TRACE_ERROR", "SStateValue: a value of 300 bytes cut to 256"}},
        {"a state value from a C string is cut too",
         [&](std::string &) { return bytesOf(SStateValue(b300.c_str())); }, std::string(256, 's'), {}},
        {"a null state value is the primordial one",
         [](std::string &) { return bytesOf(SStateValue(static_cast<const char *>(nullptr))); },
         std::string(4, '\0'), {}},
        {"so is an empty one", [](std::string &) { return bytesOf(SStateValue("")); }, std::string(4, '\0'), {}},
        {"and one of length 0", [](std::string &) { return bytesOf(SStateValue("abc", 0u)); }, std::string(4, '\0'), {}},
        {"and the default one", [](std::string &) { return bytesOf(SStateValue()); }, std::string(4, '\0'), {}},
        {"a copy of an emptied value is the primordial one",
         [](std::string &) {
             // The pointer type picks the constructor: a null const uint8_t pointer with length 0
             // gives a truly empty value, while a const char pointer with length 0 gives four zero
             // bytes. After the last assignment the value holds nothing, and it is the copy
             // constructor that turns this into the primordial value.
             SStateValue empty("x");
             empty = static_cast<const char *>(nullptr);
             empty = SStateValue(static_cast<const uint8_t *>(nullptr), 0);
             return bytesOf(SStateValue(empty));
         },
         std::string(4, '\0'), {}},
        {"but an empty value assigned is empty",
         [](std::string &) {
             // Assignment, unlike the copy constructor in the row above, carries the emptiness
             // over: "abc" is replaced by zero bytes of content, not by four zero bytes.
             SStateValue v("abc");
             v = SStateValue(static_cast<const uint8_t *>(nullptr), 0);
             return bytesOf(v);
         },
         "", {}},
        {"a 5000-byte message keeps 2048, traced 256 of them",
         [&](std::string &t) {
             // Two limits act one after the other. Construction cuts 5000 bytes to 2048, which is
             // the actual length in the trace, and printing then stops at 256.
             const SProviderMessage m(b5000.data(), 5000u);
             t = grsvtest::traced([&] { _traceStream << TRACE_FYI << m; });
             return bytesOf(m);
         },
         std::string(2048, 'm'), {"actual length[2048] printLength[256]:", " value:", std::string(256, 'm')}},
        {"a message assigned from a longer string is cut to 2048",
         [&](std::string &t) {
             const STSuppNames longer(b5000.data(), 5000);
             SProviderMessage m("short");
             t = grsvtest::traced([&] { m = longer; });
             return bytesOf(m);
         },
         std::string(2048, 'm'), {"SProviderMessage: a value of 5000 bytes cut to 2048"}},
        {"a name holding a newline traces it as \\x0a",
         [](std::string &t) {
             // Five bytes: a, newline, b, backslash, c. The backslash is escaped as well, as \x5c,
             // so a name that really contains the characters \x0a cannot be mistaken for one with
             // a newline. Both the stream operator and WriteData have to escape.
             const STSuppNames n("a\nb\\c");
             t = grsvtest::traced([&] { _traceStream << TRACE_FYI << "[" << n << "]" << endl; n.WriteData(_traceStream); });
             return bytesOf(n);
         },
         "a\nb\\c", {"[a\\x0ab\\x5cc]", "SuppName: length: 5 value: ", "a\\x0ab\\x5cc"}},
        {"a state value traces in hexadecimal, then as characters",
         [](std::string &t) {
             // Five bytes show the grouping: four make 0x1a2b3c4d and the one left over stands
             // alone as 0x5e. In the character part the unprintable 0x1a becomes a dot, and the
             // others read + < M ^.
             const SStateValue v("\x1a\x2b\x3c\x4d\x5e", 5u);
             t = grsvtest::traced([&] { _traceStream << TRACE_FYI << v; });
             return bytesOf(v);
         },
         "\x1a\x2b\x3c\x4d\x5e", {"Group state value: [min/max lengths (1/256)] actual length[5]", "0x1a2b3c4d 0x5e ", ".+<M^"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        std::string trace;
        // make has to run before the trace checks, since it is what fills the string they search.
        EXPECT_EQ(r.bytes, r.make(trace));
        for (const std::string &t : r.traced)
            EXPECT_TRUE(has(trace, t)) << t << "\n" << trace;
        if (r.traced.empty()) {
            EXPECT_EQ("", trace);
        }
    }
    // Every byte of a message's trace is one of the first 256: 64 groups of 4.
    const SProviderMessage m(b5000.data(), 5000u);
    const std::string out = grsvtest::traced([&] { _traceStream << TRACE_FYI << m; });
    EXPECT_EQ(64u, count(out, "0x6d6d6d6d ")) << out;
    // A line a client's bytes cannot end: no newline in the trace but the line ends.
    EXPECT_EQ(std::string::npos, out.find("m\nm"));
}

TEST_F(SuppValues, EqualityIsOverTheLengthAndAllBytes)
{
    // With an explicit length the zero byte in abcNul is content, so it has size 4 and differs
    // from the C string "abc" of size 3.
    const STSuppNames abc("abc", 3u), abcNul("abc\0", 4u), empty;
    EXPECT_TRUE(abc == "abc");
    EXPECT_FALSE(abcNul == "abc");
    EXPECT_TRUE(abcNul != abc);
    EXPECT_TRUE(empty == STSuppNames(""));
    EXPECT_TRUE(empty == "");
    EXPECT_TRUE(SStateValue(static_cast<const uint8_t *>(nullptr), 0) == empty);
    // The copying accessors: a zero byte after the bytes, null for the empty value.
    char *copy = nullptr;
    // The returned size leaves out the added terminator: 4 is returned for a buffer of 5 bytes.
    // The caller owns the buffer and releases it with delete[].
    EXPECT_EQ(4, abcNul.GetBytes(&copy));
    ASSERT_NE(nullptr, copy);
    EXPECT_EQ(0, memcmp(copy, "abc\0\0", 5));
    delete[] copy;
    // copy still holds the released address here, so the null check below proves that the call
    // overwrites the pointer even when there is nothing to copy.
    EXPECT_EQ(0, empty.GetBytes(&copy));
    EXPECT_EQ(nullptr, copy);
    // Assigning a value to itself keeps it.
    SStateValue v("kept");
    // Going through a reference makes v both source and target. An assignment that released the
    // old bytes before copying would lose "kept".
    SStateValue &same = v;
    v = same;
    EXPECT_EQ("kept", bytesOf(v));
}

// The flat form of a value is the field a notification carries, as client.py writes it.
TEST_F(SuppValues, FlatValuesAreTheClientFields)
{
    // The value starts four bytes in, so "abc" ends at 4 + 3 = 7, and Flatten returns the position
    // just past it. The spare last byte is dropped before the comparison.
    std::vector<uint8_t> out(valuecases::kStateField.size() + 1, 0xEE);
    const STSuppNames abc("abc");
    EXPECT_EQ(out.data() + 7, abc.Flatten(4, out.data()));
    out.pop_back();
    EXPECT_EQ(valuecases::kStateField, out);
    const std::string many(5000, 'm');
    const SProviderMessage m(many.c_str());
    // Sized from the message, not from the string it was built from: 4 + 2048 bytes, as the
    // constructor has already cut the 5000.
    std::vector<uint8_t> flat(4 + static_cast<size_t>(m.GetSize()));
    m.Flatten(4, flat.data());
    EXPECT_EQ(valuecases::kMessageField, flat);
    // Back: the field read as a value is the same value.
    const SStateValue back(reinterpret_cast<const char *>(valuecases::kStateField.data()) + 4,
                           static_cast<unsigned>(valuecases::kStateField[0]));
    EXPECT_TRUE(back == abc);
    // The counters balance once the values are gone.
    const long made = numberOfSTSuppNamesConstructed, gone = numberOfSTSuppNamesDestructed;
    const long states = numberOfStateValuesConstructed, statesGone = numberOfStateValuesDestructed;
    const long msgs = numberOfProvMsgsConstructed, msgsGone = numberOfProvMsgsDestructed;
    {
        // A copy counts as a construction, so a and b add two state values and c adds one message.
        // Each is also an STSuppNames, which makes three there. The closing brace destroys them
        // before the destructor counts are read.
        SStateValue a("x"), b(a);
        SProviderMessage c("y");
        EXPECT_EQ(states + 2, numberOfStateValuesConstructed);
        EXPECT_EQ(msgs + 1, numberOfProvMsgsConstructed);
        EXPECT_EQ(made + 3, numberOfSTSuppNamesConstructed);
    }
    EXPECT_EQ(2, numberOfStateValuesDestructed - statesGone);
    EXPECT_EQ(1, numberOfProvMsgsDestructed - msgsGone);
    EXPECT_EQ(3, numberOfSTSuppNamesDestructed - gone);
}

TEST_F(SuppValues, ProviderIdsCompareByNodeInstanceAndSerialsBothSet)
{
    // A default id names this node, with serial 0 and both levels at 10. Because serial 0 matches
    // any serial, such an id compares by node and instance only.
    const SProviderId byDefault;
    EXPECT_EQ(kMe, byDefault.GetNode());
    EXPECT_EQ(0xFFFF, byDefault.GetInst());
    EXPECT_EQ(0, byDefault.serial);
    EXPECT_EQ(10, byDefault.GetClientLevel());
    EXPECT_EQ(10, byDefault.GetSuppLevel());
    EXPECT_TRUE(byDefault.LocalNode());
    struct Row {
        const char *why;
        // Equality is not transitive: serial 41 equals 0 and 0 equals 43, yet 41 differs from 43.
        // Code that sorts or hashes these ids cannot rely on it as an ordinary equality.
        SProviderId a, b;
        bool equal, sameNodeAndInst;
    } rows[] = {
        {"serial 0 matches any serial", {3, 7, 0}, {3, 7, 41}, true, true},
        {"two set serials must agree", {3, 7, 41}, {3, 7, 43}, false, true},
        {"levels never compare", {3, 7, 41, 1, 10}, {3, 7, 41, 10, 10}, true, true},
        {"another instance", {3, 7, 0}, {3, 8, 0}, false, false},
        {"another node", {3, 7, 5}, {4, 7, 5}, false, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        EXPECT_EQ(r.equal, r.a == r.b);
        EXPECT_EQ(r.equal, r.b == r.a);
        EXPECT_EQ(!r.equal, r.a != r.b);
        EXPECT_EQ(r.sameNodeAndInst, r.a.MatchNodeAndInst(r.b) != 0);
    }
    // The drawing constructors: odd serials at or above the expel level, even below it,
    // never the same twice running.
    const SProviderId first(3, 7), second(3, 7), low(3, 7, 1, 10);
    EXPECT_EQ(1, first.serial & 1);
    EXPECT_EQ(1, second.serial & 1);
    EXPECT_EQ(0, low.serial & 1);
    // Node and instance are the same and both serials are odd, hence not zero, so only differing
    // serials can make these two unequal.
    EXPECT_NE(first, second);
    EXPECT_EQ(1, low.GetClientLevel());
    // A lookup key with its serial cleared finds either.
    SProviderId key(first);
    key.SetSerial(0);
    EXPECT_EQ(key, second);
}

// The client and daemon forms against client.py's and supp.py's bytes, at an odd offset
// too (written byte by byte); the old form read back widened.
TEST_F(SuppValues, ProviderIdFlatFormsAreTheWiresBothWays)
{
    const SProviderId id(3, 7, 5, 10, 10), daemon(0xFFFF, 1, 0);
    // Offset 1 makes start an odd address, where storing whole shorts could fail on some machines.
    for (size_t at : {0, 1}) {
        SCOPED_TRACE(at);
        std::vector<uint8_t> buf(at + 16, 0xEE);
        short *start = reinterpret_cast<short *>(buf.data() + at);
        // Each client form takes four bytes and the returned pointer is where the next one goes,
        // so two ids chained this way fill eight.
        short *afterClient = id.Flatten(start);
        EXPECT_EQ(buf.data() + at + 4, reinterpret_cast<uint8_t *>(afterClient));
        EXPECT_EQ(buf.data() + at + 8, reinterpret_cast<uint8_t *>(daemon.Flatten(afterClient)));
        EXPECT_EQ(valuecases::kClientIds, std::vector<uint8_t>(buf.begin() + at, buf.begin() + at + 8));
        // The daemon form overwrites the same eight bytes from the start. The 0xEE checked after
        // it shows that nothing was written past them.
        EXPECT_EQ(buf.data() + at + 8, reinterpret_cast<uint8_t *>(id.Flatten3(start)));
        EXPECT_EQ(valuecases::kDaemonId, std::vector<uint8_t>(buf.begin() + at, buf.begin() + at + 8));
        EXPECT_EQ(0xEE, buf[at + 8]);
    }
    EXPECT_EQ(valuecases::kClientWord, id.ClientWord());
    SProviderId back;
    ASSERT_TRUE(SProviderId::ReadDaemon(valuecases::kDaemonId.data(), valuecases::kDaemonId.size(), &back));
    EXPECT_EQ(id, back);
    // Checked separately, because the equality above ignores levels and would hold even if they
    // were read wrongly.
    EXPECT_EQ(10, back.GetClientLevel());
    // One byte short of the eight-byte form must be refused.
    EXPECT_FALSE(SProviderId::ReadDaemon(valuecases::kDaemonId.data(), 7, &back));
    struct Old {
        const std::vector<uint8_t> &bytes;
        uint16_t serial;
        uint8_t clientLevel;
    } olds[] = {{valuecases::kOldId5, 5, 2}, {valuecases::kOldId4, 4, 1}};
    // The two old forms differ in serial and client level, but both must come back with
    // GetSuppLevel() at 10.
    for (const Old &o : olds) {
        SCOPED_TRACE(o.serial);
        SProviderId w;
        ASSERT_TRUE(SProviderId::ReadOld(o.bytes.data(), o.bytes.size(), &w));
        EXPECT_EQ(3, w.GetNode());
        EXPECT_EQ(7, w.GetInst());
        EXPECT_EQ(o.serial, w.serial);
        EXPECT_EQ(o.clientLevel, w.GetClientLevel());
        EXPECT_EQ(10, w.GetSuppLevel());
        EXPECT_FALSE(SProviderId::ReadOld(o.bytes.data(), 5, &w));
    }
}

TEST_F(SuppValues, WriteCondensedIsShortInAStatusReply)
{
    const SProviderId id(3, 7, 5, 10, 10);
    const std::string out = grsvtest::traced([&] {
        _traceStream << TRACE_FYI;
        id.WriteCondensed(_traceStream);
        _traceStream << endl;
    });
    // The order is instance, node, then serial, client level and supp level in the inner brackets.
    EXPECT_TRUE(has(out, "[7/3/(5/10/10)]")) << out;
    // informed collects reply text across calls, so it is emptied first; otherwise the check that
    // the long part is absent could trip over older output.
    informed.clear();
    _traceStream.StartSVCOutput();
    _traceStream << TRACE_FYI;
    id.WriteCondensed(_traceStream);
    _traceStream << endl;
    // The stream is a global, so the reply mode has to be ended here or it would still be on for
    // whatever traces next.
    _traceStream.StopSVCOutput();
    EXPECT_TRUE(has(informed, "[7/3]")) << informed;
    EXPECT_FALSE(has(informed, "(5/10/10)")) << informed;
}

} // namespace
