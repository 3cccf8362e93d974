// The versioned-update messages against vumsg.py, an independent writer and reader of
// the same layouts: the chunks of data messages of the sizes around a chunk's limit, the
// reassembly and the chunks it must refuse, error messages byte for byte and back into
// error objects, the cut of an error too long for one message, the group state.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <RMExceptions.h>
#include <cu_error.h>

#include "rmfg_vumsg.h"
#include "rmpeer_test_util.h"

namespace {

// Sender whose node identifier has eight different bytes, so a swapped or shortened one changes
// the output. The error test repeats both values in its JSON, the identifier in decimal as
// 81985529216486895, and chunk() defaults to the same node number, so a change here must be
// carried over to those places.
const rmfg::Sender kMe{3, 0x0123456789abcdefULL};

using rmpeertest::run;

// Two lowercase digits a byte, high half first (0x0c gives "0c"). The text is compared literally
// with what the script prints, so the case of the digits and the lack of separators matter.
std::string hex(const uint8_t *b, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[b[i] >> 4];
        s += d[b[i] & 15];
    }
    return s;
}

std::vector<uint8_t> unhex(const std::string &s)
{
    std::vector<uint8_t> b;
    // The bound i + 1 < size skips a lone last character. That is how the newline ending the
    // script's output is dropped: "0a1b\n" has five characters and gives two bytes.
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<uint8_t>(strtoul(s.substr(i, 2).c_str(), nullptr, 16)));
    return b;
}

// The arguments go through a command line as they are, so JSON has to pass through quoted() first.
// The exit status is not asked for here; a script that fails shows up as output that differs from
// the expected text.
std::string py(const std::string &args)
{
    return run(std::string("python3 ") + VUMSG_PY + " " + args);
}

// Single-quoted for the shell.
std::string quoted(const std::string &s)
{
    // A quote cannot be escaped inside single quotes, so each one closes the string, adds an
    // escaped quote and opens it again: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Bytes that repeat only every 256 positions, because 7 is odd. A chunk's data size of 2020 is no
// multiple of 256, so the chunks of a 5000-byte message begin with different bytes (1, 61, 121)
// and data copied from the wrong offset is noticed.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i)
        d[i] = static_cast<uint8_t>(i * 7 + 1);
    return d;
}

// Every chunk the builder gives, until it gives 0.
std::vector<std::vector<uint8_t>> chunksOf(const std::vector<uint8_t> &data, uint16_t type, unsigned *calls)
{
    std::vector<std::vector<uint8_t>> out;
    uint8_t buf[rmfg::kMsgMax];
    bool first = true;
    *calls = 0;
    for (;;) {
        ++*calls;
        // No offset is passed in: the flag alone marks the start of a message, so it has to be
        // true for the first call and false for the following ones. The same buffer goes back to
        // the builder unchanged between calls.
        const uint32_t n = rmfg::buildSendMsg(buf, type, first, data.data(), static_cast<uint32_t>(data.size()), kMe);
        first = false;
        // The call that gives 0 has been counted already, which is why the caller expects one call
        // more than there are chunks, and one call for empty data.
        if (n == 0)
            break;
        out.emplace_back(buf, buf + n);
    }
    return out;
}

struct ChunkCase {
    size_t size;
    // The offset counts data bytes only, while the length includes the 28-byte chunk head. A full
    // chunk of 2048 therefore carries 2020 bytes, and 5000 bytes split into 2020, 2020 and 960,
    // the last one with length 960 + 28 = 988.
    std::vector<std::pair<uint32_t, uint32_t>> offsetAndLength; // of each chunk
    const char *why;
};

TEST(VuMsg, ChunksAsTheIndependentWriterCutsThem)
{
    const ChunkCase cases[] = {
        {5000, {{0, 2048}, {2020, 2048}, {4040, 988}}, "three chunks; a fourth build gives 0"},
        {2020, {{0, 2048}}, "exactly one full chunk"},
        {2021, {{0, 2048}, {2020, 29}}, "one byte more takes a second chunk of 29"},
        {1, {{0, 29}}, "the smallest message"},
        {0, {}, "no data: the first build gives 0"},
    };
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.why);
        const std::vector<uint8_t> data = pattern(c.size);
        unsigned calls = 0;
        const auto chunks = chunksOf(data, 7, &calls);
        ASSERT_EQ(chunks.size(), c.offsetAndLength.size());
        EXPECT_EQ(calls, chunks.size() + 1);
        std::string mine;
        for (size_t i = 0; i < chunks.size(); ++i) {
            rmfg::ChunkHead h;
            // Copied out instead of cast, as a byte buffer promises neither the alignment nor the
            // type of the struct.
            memcpy(&h, chunks[i].data(), sizeof h);
            EXPECT_EQ(h.offset, c.offsetAndLength[i].first);
            EXPECT_EQ(h.header.length, c.offsetAndLength[i].second);
            EXPECT_EQ(h.totalSize, c.size);
            mine += hex(chunks[i].data(), chunks[i].size()) + "\n";
        }
        char args[64];
        snprintf(args, sizeof args, "chunks 7 %u 0x%llx ", kMe.nodeNumber, static_cast<unsigned long long>(kMe.nodeId));
        // Empty data is passed as '' so that the script still receives an argument. Both sides
        // must then be empty text, since no chunk was built.
        EXPECT_EQ(mine, py(args + (c.size ? hex(data.data(), data.size()) : std::string("''"))));
    }
}

TEST(VuMsg, ReassemblyIsWholeOnlyAtTheTotal)
{
    const std::vector<uint8_t> data = pattern(5000);
    unsigned calls = 0;
    const auto chunks = chunksOf(data, 9, &calls);
    rmfg::Reassembly r;
    for (size_t i = 0; i < chunks.size(); ++i) {
        rmfg::Message m;
        ASSERT_TRUE(rmfg::readMessage(chunks[i].data(), static_cast<uint32_t>(chunks[i].size()), &m));
        // Only the chunk that completes the total returns true: for 5000 bytes the three calls
        // give false, false, true.
        EXPECT_EQ(r.accumulateMsg(m), i + 1 == chunks.size()) << "chunk " << i;
    }
    EXPECT_EQ(r.data(), data);
    EXPECT_EQ(r.type(), 9);
    EXPECT_EQ(r.sender().nodeNumber, kMe.nodeNumber);
}

// A chunk made by hand: total, offset and size bytes of data, from a sender.
std::vector<uint8_t> chunk(uint16_t type, uint32_t total, uint32_t offset, uint32_t size, uint32_t node = 3,
                           uint32_t lengthField = 0)
{
    // The vector is filled with 0x5a throughout and the head is then copied over its first bytes,
    // so the filler remains as the data.
    std::vector<uint8_t> b(rmfg::kChunkHead + size, 0x5a);
    rmfg::ChunkHead h{};
    h.header.one = 1;
    h.header.type = type;
    // A lengthField of 0 means the true size; another value makes a header that disagrees with the
    // bytes, or one that fits a buffer the caller shortens afterwards.
    h.header.length = lengthField ? lengthField : static_cast<uint32_t>(b.size());
    h.header.nodeNumber = node;
    // The identifier stays the same whatever node is given, so the "another sender" case differs
    // from its first chunk in the node number alone.
    h.header.nodeId = kMe.nodeId;
    h.totalSize = total;
    h.offset = offset;
    memcpy(b.data(), &h, sizeof h);
    return b;
}

struct RefusedChunk {
    const char *why;
    // These must be accepted: an exception from one of them would escape the test before the chunk
    // under test is reached.
    std::vector<std::vector<uint8_t>> before; // taken first
    std::vector<uint8_t> chunk;
};

TEST(VuMsg, ReassemblyRefusesChunksOutsideTheirMessage)
{
    // Each case breaks one rule and keeps the others. In the past-the-total case 60 + 41 is 101
    // against 100, while the chunks with another sender or type would have fitted exactly at 40 +
    // 60. The 64 MiB case carries just 10 bytes, so it is the announced total that has to be
    // refused, not the data received.
    const RefusedChunk cases[] = {
        {"a later chunk without a first one", {}, chunk(7, 100, 50, 50)},
        {"a chunk past the total", {chunk(7, 100, 0, 60)}, chunk(7, 100, 60, 41)},
        {"a gap: offset above what was gathered", {chunk(7, 100, 0, 40)}, chunk(7, 100, 50, 50)},
        {"a repeat: offset below what was gathered", {chunk(7, 100, 0, 40)}, chunk(7, 100, 20, 20)},
        {"another sender", {chunk(7, 100, 0, 40)}, chunk(7, 100, 40, 60, 4)},
        {"another type", {chunk(7, 100, 0, 40)}, chunk(8, 100, 40, 60)},
        {"another total", {chunk(7, 100, 0, 40)}, chunk(7, 120, 40, 60)},
        {"a first chunk larger than its total", {}, chunk(7, 10, 0, 20)},
        {"a total above 64 MiB", {}, chunk(7, (64u << 20) + 1, 0, 10)},
    };
    for (const RefusedChunk &c : cases) {
        SCOPED_TRACE(c.why);
        rmfg::Reassembly r;
        for (const auto &b : c.before) {
            rmfg::Message m;
            ASSERT_TRUE(rmfg::readMessage(b.data(), static_cast<uint32_t>(b.size()), &m));
            r.accumulateMsg(m);
        }
        // Taken before the refused chunk so that the check after the exception can show that
        // nothing of it was added.
        const uint32_t gathered = r.gathered();
        rmfg::Message m;
        ASSERT_TRUE(rmfg::readMessage(c.chunk.data(), static_cast<uint32_t>(c.chunk.size()), &m));
        EXPECT_THROW(r.accumulateMsg(m), kestiv_rmf::RMOperError);
        EXPECT_EQ(r.gathered(), gathered) << "the message stays as it was";
    }
    // Too short for a chunk's head, and a length that is not the header's: not usable.
    const std::vector<uint8_t> head = chunk(7, 10, 0, 0);
    rmfg::Message m;
    // The header says 28 bytes but 24 are handed over, so the length check fails.
    ASSERT_TRUE(rmfg::readMessage(head.data(), 24, &m) == false);
    const std::vector<uint8_t> lying = chunk(7, 100, 0, 10, 3, 200);
    EXPECT_FALSE(rmfg::readMessage(lying.data(), static_cast<uint32_t>(lying.size()), &m));
    // Here the length field says 24 and the buffer is cut to 24, so the header is consistent and
    // readMessage accepts it. The refusal has to come from accumulateMsg, which finds no total and
    // offset behind the header.
    std::vector<uint8_t> shortOne = chunk(7, 10, 0, 0, 3, 24);
    shortOne.resize(24);
    ASSERT_TRUE(rmfg::readMessage(shortOne.data(), 24, &m));
    rmfg::Reassembly r;
    EXPECT_THROW(r.accumulateMsg(m), kestiv_rmf::RMOperError);
}

// The caller owns the result and releases it with cu_rel_error_1. An empty argument list is passed
// as a null pointer, because data() of an empty vector need not be null.
cu_error_t *makeError(int id, const char *ffdc, const char *cat, int set, int num, const char *fmt,
                      std::vector<cu_error_arg_t> args)
{
    cu_error_t *e = nullptr;
    cu_apkg_copied_error_1(&e, id, ffdc, cat, set, num, fmt, args.empty() ? nullptr : args.data(),
                           static_cast<unsigned>(args.size()));
    return e;
}

// Holds the caller's pointer, not a copy, so the string must outlive the use of the argument. The
// const_cast is there only because the field is a plain char pointer.
cu_error_arg_t strArg(const char *s)
{
    cu_error_arg_t a{};
    a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
    a.cu_arg_value.cu_arg_char_str = const_cast<char *>(s);
    return a;
}

std::string messageOf(cu_error_t *e)
{
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    // The text is copied before the library's buffer is released; a null message becomes an empty
    // string.
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    return s;
}

TEST(VuMsg, ErrorMessageByteForByteAndBack)
{
    cu_error_t *e = makeError(0x18001, nullptr, "zt_rmf.cat", 1, 1,
                              "2645-000 Operation failed due to error %1$s returned from %2$s.\n",
                              {strArg("EIO"), strArg("applyUpdates")});
    uint8_t buf[rmfg::kMsgMax];
    const uint32_t n = rmfg::buildErrorMsg(buf, 1, e, kMe);
    uint16_t at36;
    memcpy(&at36, buf + 36, 2);
    EXPECT_EQ(at36, 0) << "no FFDC id";
    // The strings follow the two 12-byte arguments: catalog, default message, arguments.
    const char *strings = reinterpret_cast<const char *>(buf + 44 + 24);
    EXPECT_STREQ(strings, "zt_rmf.cat");
    // The catalog name has 10 characters and a zero byte, so the default message starts 11 bytes
    // further on.
    EXPECT_STREQ(strings + 11, e->cu_msg_default);
    // The same error in the script's terms: 98305 is 0x18001, and 5 is the type number of a string
    // argument. The values must match makeError and kMe above, as the comparison covers every
    // byte.
    const std::string expected =
        py("error " + quoted("{\"failed\": 1, \"id\": 98305, \"set\": 1, \"num\": 1, \"ffdc\": null, "
                             "\"catalog\": \"zt_rmf.cat\", \"default\": \"2645-000 Operation failed due to error "
                             "%1$s returned from %2$s.\\n\", \"args\": [[5, \"EIO\"], [5, \"applyUpdates\"]], "
                             "\"node\": 3, \"nodeid\": 81985529216486895}"));
    EXPECT_EQ(hex(buf, n) + "\n", expected);

    rmfg::Message m;
    ASSERT_TRUE(rmfg::readMessage(buf, n, &m));
    EXPECT_EQ(m.type, rmfg::kTypeError);
    EXPECT_EQ(rmfg::failedNodeOf(m), 1u);
    cu_error_t *back = rmfg::convertMsgToError(m);
    EXPECT_EQ(back->cu_error_id, 0x18001);
    EXPECT_EQ(back->cu_msg_set, 1);
    EXPECT_EQ(back->cu_msg_num, 1);
    EXPECT_EQ(back->cu_ffdc_id, nullptr);
    ASSERT_EQ(back->cu_arg_cnt, 2u);
    EXPECT_STREQ(back->cu_args[0].cu_arg_value.cu_arg_char_str, "EIO");
    EXPECT_STREQ(back->cu_args[1].cu_arg_value.cu_arg_char_str, "applyUpdates");
    // Formatting both errors checks catalog, default message and arguments together, beyond the
    // single fields compared before.
    EXPECT_EQ(messageOf(back), messageOf(e));
    cu_rel_error_1(back);
    cu_rel_error_1(e);

    // No arguments: none come back.
    e = makeError(0x18020, "ffdc-id", "zt_rmf.cat", 1, 34, "no cluster name", {});
    const uint32_t k = rmfg::buildErrorMsg(buf, rmfg::kNoNode, e, kMe);
    ASSERT_TRUE(rmfg::readMessage(buf, k, &m));
    back = rmfg::convertMsgToError(m);
    EXPECT_EQ(back->cu_arg_cnt, 0u);
    EXPECT_EQ(back->cu_args, nullptr);
    EXPECT_STREQ(back->cu_ffdc_id, "ffdc-id");
    EXPECT_EQ(rmfg::failedNodeOf(m), rmfg::kNoNode);
    cu_rel_error_1(back);
    cu_rel_error_1(e);
}

// The values are chosen to expose narrowing: cut to 32 bits, -4294967299 would read as -3 and
// 1099511627776 as 0. The null catalog must come back as a null pointer, not as an empty string.
TEST(VuMsg, EveryArgumentTypeReadBackFromTheIndependentWriter)
{
    // long and pointer values that need all eight bytes.
    const std::string h = py("error " + quoted("{\"failed\": 2, \"id\": 7, \"set\": 3, \"num\": 4, \"ffdc\": \"f\", "
                                               "\"catalog\": null, \"default\": \"%1$d %2$ld %3$lld %4$g %5$s %6$p\", "
                                               "\"args\": [[0, -5], [1, -4294967299], [2, 1099511627776], "
                                               "[3, 2.5], [5, \"text\"], [6, -2]], \"node\": 2, \"nodeid\": 9}"));
    const std::vector<uint8_t> b = unhex(h);
    rmfg::Message m;
    ASSERT_TRUE(rmfg::readMessage(b.data(), static_cast<uint32_t>(b.size()), &m));
    cu_error_t *e = rmfg::convertMsgToError(m);
    ASSERT_EQ(e->cu_arg_cnt, 6u);
    EXPECT_EQ(e->cu_args[0].cu_arg_value.cu_arg_int, -5);
    EXPECT_EQ(e->cu_args[1].cu_arg_value.cu_arg_long, -4294967299L);
    EXPECT_EQ(e->cu_args[2].cu_arg_value.cu_arg_long_long, 1099511627776LL);
    EXPECT_EQ(e->cu_args[3].cu_arg_value.cu_arg_double, 2.5);
    EXPECT_STREQ(e->cu_args[4].cu_arg_value.cu_arg_char_str, "text");
    EXPECT_EQ(e->cu_args[5].cu_arg_value.cu_arg_void_ptr, reinterpret_cast<void *>(static_cast<intptr_t>(-2)));
    EXPECT_EQ(e->cu_msg_cat, nullptr);
    EXPECT_STREQ(e->cu_ffdc_id, "f");
    // Written again, the same bytes.
    uint8_t buf[rmfg::kMsgMax];
    // The failed node 2 and the sender {2, 9} repeat the JSON's values, since they are not part of
    // the error object and the bytes could not match without them.
    const uint32_t n = rmfg::buildErrorMsg(buf, 2, e, rmfg::Sender{2, 9});
    EXPECT_EQ(hex(buf, n) + "\n", h);
    cu_rel_error_1(e);
}

// Types without a value (the reserved one, and any above 6 a peer may write) come back
// as the reserved type: never a number the argument type cannot hold.
TEST(VuMsg, ArgumentTypesWithoutAValueComeBackReserved)
{
    const std::string h = py("error " + quoted("{\"failed\": null, \"id\": 7, \"set\": 3, \"num\": 4, \"ffdc\": null, "
                                               "\"catalog\": null, \"default\": \"%1$d\", "
                                               "\"args\": [[0, 3], [4, null], [9, null], [825307397, null]], \"node\": 2, \"nodeid\": 9}"));
    const std::vector<uint8_t> b = unhex(h);
    rmfg::Message m;
    ASSERT_TRUE(rmfg::readMessage(b.data(), static_cast<uint32_t>(b.size()), &m));
    cu_error_t *e = rmfg::convertMsgToError(m);
    ASSERT_NE(e, nullptr);
    ASSERT_EQ(e->cu_arg_cnt, 4u);
    EXPECT_EQ(e->cu_args[0].cu_arg_type, CU_ERROR_ARG_INT);
    EXPECT_EQ(e->cu_args[0].cu_arg_value.cu_arg_int, 3);
    // Starts at 1 because argument 0 is an ordinary int; it shows that the valueless ones after it
    // do not disturb their neighbour.
    for (unsigned i = 1; i < 4; ++i)
        EXPECT_EQ(e->cu_args[i].cu_arg_type, CU_ERROR_ARG_RESERVED) << i;
    cu_rel_error_1(e);
}

TEST(VuMsg, HostileErrorMessagesAreRefused)
{
    const std::string good = py("error " + quoted("{\"failed\": 1, \"id\": 5, \"set\": 1, \"num\": 2, \"ffdc\": null, "
                                                  "\"catalog\": \"c\", \"default\": \"d %1$s\", \"args\": [[5, \"a\"]], "
                                                  "\"node\": 3, \"nodeid\": 1}"));
    // A valid message of 67 bytes: 44 of fixed fields, one 12-byte argument, then the strings "c",
    // "d %1$s" and "a" with their zero bytes. The edits below are patched into copies of it.
    const std::vector<uint8_t> base = unhex(good);
    struct Edit {
        const char *why;
        // Byte position in the message: 38 is the catalog offset, 42 the argument count, 48 the
        // string offset within the first argument. Values are little-endian. A count of 200 would
        // need 2400 bytes of arguments, and offset 50 points into the argument at 44 to 55.
        size_t at;
        std::vector<uint8_t> bytes;
    };
    const size_t len = base.size();
    const Edit edits[] = {
        {"an argument count past the end", 42, {200, 0}},
        {"a catalog offset past the end", 38, {0xff, 0x07}},
        {"a catalog offset inside the arguments", 38, {50, 0}},
        {"a string argument's offset past the end", 48, {0xff, 0, 0, 0}},
        {"the last string without its zero byte", len - 1, {'x'}},
    };
    for (const Edit &e : edits) {
        SCOPED_TRACE(e.why);
        std::vector<uint8_t> b = base;
        memcpy(b.data() + e.at, e.bytes.data(), e.bytes.size());
        rmfg::Message m;
        // The edits leave the size and the header's length alone, so the message still reads as
        // well-formed and the refusal must come from the conversion.
        ASSERT_TRUE(rmfg::readMessage(b.data(), static_cast<uint32_t>(b.size()), &m));
        EXPECT_THROW(rmfg::convertMsgToError(m), kestiv_rmf::RMOperError);
        int st = 0;
        run("python3 " + std::string(VUMSG_PY) + " read " + hex(b.data(), b.size()) + " 2>/dev/null", &st);
        EXPECT_EQ(st, 1) << "the independent reader refuses it too";
    }
}

TEST(VuMsg, AnErrorTooLongForOneMessageKeepsItsNumbersAndCutsItsStrings)
{
    struct Case {
        const char *why;
        // Fixed fields, two arguments, "ffdc" and the catalog name take 84 bytes of the 2048. With
        // 20-byte arguments 1922 bytes remain for the default message. With 1500-byte ones the
        // first takes 1501, leaving 463 for the second even without a default message.
        size_t defaultLen, argLen;
        bool defaultKept, lastArgWhole;
    } cases[] = {
        {"a long default message is cut first", 3000, 20, true, true},
        {"with long arguments too, the default goes and the last argument is cut", 1000, 1500, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        std::string def(c.defaultLen, 'm');
        def.replace(0, 12, "%1$s and %2$s");
        const std::string a1(c.argLen, 'a'), a2(c.argLen, 'b');
        cu_error_t *e = makeError(0x18001, "ffdc", "zt_rmf.cat", 1, 1, def.c_str(), {strArg(a1.c_str()), strArg(a2.c_str())});
        uint8_t buf[rmfg::kMsgMax];
        const uint32_t n = rmfg::buildErrorMsg(buf, 1, e, kMe);
        EXPECT_LE(n, rmfg::kMsgMax);
        // A lower bound as well as an upper one: a builder that dropped whole strings would pass
        // the size limit but fail here.
        EXPECT_GT(n, rmfg::kMsgMax - 64) << "no more is cut than needed";
        const std::string read = py("read " + hex(buf, n));
        EXPECT_NE(read.find("\"id\": 98305"), std::string::npos) << read.substr(0, 200);
        EXPECT_NE(read.find("\"num\": 1, "), std::string::npos);
        EXPECT_NE(read.find("\"ffdc\": \"ffdc\""), std::string::npos);
        EXPECT_NE(read.find("\"catalog\": \"zt_rmf.cat\""), std::string::npos);
        // An offset of 0 stands for a string that is absent, so its presence in the script's
        // output means the default message was dropped entirely.
        EXPECT_EQ(read.find("\"default_offset\": 0,") == std::string::npos, c.defaultKept);
        EXPECT_EQ(read.find(a2) != std::string::npos, c.lastArgWhole);
        rmfg::Message m;
        ASSERT_TRUE(rmfg::readMessage(buf, n, &m));
        cu_error_t *back = rmfg::convertMsgToError(m);
        EXPECT_EQ(back->cu_error_id, 0x18001);
        EXPECT_EQ(back->cu_arg_cnt, 2u);
        EXPECT_STREQ(back->cu_args[0].cu_arg_value.cu_arg_char_str, a1.c_str()) << "the first argument is whole";
        cu_rel_error_1(back);
        cu_rel_error_1(e);
    }
    // A cut never ends inside a conversion nor inside a character: with one 1-byte
    // argument the default message keeps at most 1989 bytes.
    struct Split {
        const char *why;
        size_t at;
        const char *text;
        // The limit of 1989 is 2048 less 44 fixed bytes, 12 for the argument, 2 for "v" and 1 for
        // the default message's own zero byte. A conversion at 1987 runs to 1990 and crosses it,
        // so 1987 bytes stay; the two-byte character at 1988 and 1989 also crosses it; the
        // conversion at 1980 ends at 1983 and the full 1989 remain.
        size_t kept;
    } splits[] = {
        {"a conversion across the cut goes whole", 1987, "%1$s", 1987},
        {"a character across the cut goes whole", 1988, "\xc3\xa9", 1988},
        {"a conversion before the cut stays", 1980, "%1$s", 1989},
    };
    for (const Split &c : splits) {
        SCOPED_TRACE(c.why);
        std::string def(2100, 'x');
        // Replaces as many bytes as it inserts, so the message stays 2100 long and the cut stays
        // in the same place for each case.
        def.replace(c.at, strlen(c.text), c.text);
        cu_error_t *e = makeError(1, nullptr, nullptr, 1, 1, def.c_str(), {strArg("v")});
        uint8_t buf[rmfg::kMsgMax];
        const uint32_t n = rmfg::buildErrorMsg(buf, 1, e, kMe);
        rmfg::Message m;
        ASSERT_TRUE(rmfg::readMessage(buf, n, &m));
        cu_error_t *back = rmfg::convertMsgToError(m);
        EXPECT_EQ(strlen(back->cu_msg_default), c.kept);
        EXPECT_EQ(std::string(back->cu_msg_default), def.substr(0, c.kept));
        cu_rel_error_1(back);
        cu_rel_error_1(e);
    }
}

TEST(VuMsg, GroupStateIsTwelveBytes)
{
    const rmfg::GroupState s = rmfg::groupState(0x0102030405060708ULL);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&s);
    // A four-byte length of 12, which counts itself, then the eight-byte version, both with the
    // lowest byte first.
    EXPECT_EQ(hex(b, sizeof s), "0c000000" "0807060504030201");
    EXPECT_EQ(hex(b, sizeof s) + "\n", py("state 0x0102030405060708"));
    uint64_t v = 0;
    EXPECT_TRUE(rmfg::readGroupState(b, 12, &v));
    EXPECT_EQ(v, 0x0102030405060708ULL);
    EXPECT_FALSE(rmfg::readGroupState(b, 11, &v)) << "a value of another length is none";
    EXPECT_FALSE(rmfg::readGroupState(b, 13, &v));
}

} // namespace
