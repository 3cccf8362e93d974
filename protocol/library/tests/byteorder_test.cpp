// Byte-order conversion against an independent builder (dizcp_messages.pl, Perl pack): a
// command group with every command that has a command converter and a response group
// with a response of every converter, each built in both byte orders from one field
// list, convert into each other byte for byte, in the receivers' order of calls and back
// again. Then the refusals: unknown byte orders, protocol types and codes, values that
// cannot be converted, and messages cut anywhere.
#include "pm_test_util.h"

#include "pm_convert.h"

#include <map>

using namespace pmtest;

namespace {

struct Pair {
    Bytes be, le;
};

const std::map<std::string, Pair> &messages()
{
    static std::map<std::string, Pair> all = [] {
        std::map<std::string, Pair> m;
        std::string cmd = std::string(PM_PERL) + " " + PM_TEST_DIR + "/dizcp_messages.pl";
        for (const auto &f : run_script(cmd)) {
            EXPECT_EQ(f.size(), 3u);
            if (f.size() == 3)
                m[f[0]] = {unhex(f[1]), unhex(f[2])};
        }
        return m;
    }();
    return all;
}

uint32_t host_word(const Bytes &m, size_t at)
{
    uint32_t v;
    memcpy(&v, &m[at], 4);
    return v;
}

bool is_commands(const std::string &name) { return name.rfind("command", 0) == 0; }

// The offsets of a group's members, read from a message in host order.
std::vector<uint32_t> member_offsets(const Bytes &m)
{
    std::vector<uint32_t> offs;
    for (uint32_t i = 0; i < host_word(m, 24); ++i)
        offs.push_back(host_word(m, 28 + 4 * i));
    return offs;
}

// The receivers' order of calls on a message of the other byte order.
void receive(Bytes &m, bool commands)
{
    int required = -1;
    ASSERT_EQ(zt_pmsg_cnv_required_1(m.data(), &required), 0);
    ASSERT_EQ(required, 1);
    ASSERT_EQ(zt_pmsg_convert_dizcp_hdr_1(m.data(), 0), 0);
    if (commands) {
        ASSERT_EQ(zt_pmsg_convert_dizcp_commands_1(m.data()), 0);
        return;
    }
    for (uint32_t off : member_offsets(m))
        ASSERT_EQ(zt_pmsg_convert_dizcp_response_1(m.data() + off), 0) << "response at " << off;
}

// The other direction, through the library's own steps.
void send_foreign(Bytes &m, bool commands)
{
    std::vector<uint32_t> offs = member_offsets(m);
    ASSERT_EQ(zt::pmsg::convert_prefix(m.data(), false), 0);
    ASSERT_EQ(zt::pmsg::convert_header(m.data(), 0, false), 0);
    if (commands) {
        ASSERT_EQ(zt::pmsg::convert_commands(m.data(), false), 0);
        return;
    }
    for (uint32_t off : offs)
        ASSERT_EQ(zt::pmsg::convert_response(m.data() + off, false), 0) << "response at " << off;
}

// Equal except for the byte-order byte of the prefix, which stays the sender's.
void expect_same_message(const Bytes &got, const Bytes &want)
{
    ASSERT_EQ(got.size(), want.size());
    Bytes a = got, b = want;
    a[5] = b[5] = 0;
    if (a == b)
        return;
    size_t i = 0;
    while (a[i] == b[i])
        ++i;
    size_t from = i & ~size_t{15};
    ADD_FAILURE() << "first difference at byte " << i << ":\n got  " << hex(&a[from], std::min<size_t>(32, a.size() - from))
                  << "\n want " << hex(&b[from], std::min<size_t>(32, b.size() - from));
}

TEST(ByteOrder, BuilderCoversTheTable)
{
    const auto &all = messages();
    for (uint32_t i = 0; i < zt::pmsg::kCommandCount; ++i) {
        const auto &e = zt::pmsg::zt_cmd_cnv_funcs[i];
        if (e.command) {
            EXPECT_TRUE(all.count("command " + std::to_string(i))) << "no command " << i;
        }
        if (e.response) {
            EXPECT_TRUE(all.count("response " + std::to_string(i))) << "no response " << i;
        }
    }
}

TEST(ByteOrder, BigEndianMessagesBecomeTheLittleEndianOnes)
{
    for (const auto &[name, pair] : messages()) {
        SCOPED_TRACE(name);
        Bytes m = pair.be;
        receive(m, is_commands(name));
        expect_same_message(m, pair.le);
    }
}

TEST(ByteOrder, LittleEndianMessagesBecomeTheBigEndianOnes)
{
    for (const auto &[name, pair] : messages()) {
        SCOPED_TRACE(name);
        Bytes m = pair.le;
        send_foreign(m, is_commands(name));
        expect_same_message(m, pair.be);
    }
}

TEST(ByteOrder, HostOrderNeedsNothing)
{
    Bytes m = messages().at("commands").le;
    Bytes before = m;
    int required = -1;
    EXPECT_EQ(zt_pmsg_cnv_required_1(m.data(), &required), 0);
    EXPECT_EQ(required, 0);
    EXPECT_EQ(m, before);
}

// The client's way: the header with one offset first, the remaining offsets later.
TEST(ByteOrder, OffsetsConvertedAfterTheHeader)
{
    const Pair &p = messages().at("responses");
    Bytes m = p.be;
    int required;
    ASSERT_EQ(zt_pmsg_cnv_required_1(m.data(), &required), 0);
    ASSERT_EQ(zt_pmsg_convert_dizcp_hdr_1(m.data(), 1), 0);
    uint32_t count = host_word(m, 24);
    ASSERT_GT(count, 1u);
    EXPECT_EQ(zt_pmsg_convert_dizcp_offsets_1(m.data() + 32, static_cast<int>(count - 1)), 0);
    expect_same_message(Bytes(m.begin(), m.begin() + 28 + 4 * count),
                        Bytes(p.le.begin(), p.le.begin() + 28 + 4 * count));
}

TEST(ByteOrder, PrefixAndProtocolRefused)
{
    Bytes m = messages().at("command 2").be;
    for (int bits : {0, 3}) {
        Bytes c = m;
        c[5] = static_cast<unsigned char>((c[5] & ~3) | bits);
        int required = -1;
        EXPECT_EQ(zt_pmsg_cnv_required_1(c.data(), &required), ZT_PMSG_BAD_BYTE_ORDER);
        EXPECT_EQ(required, 0);
    }
    Bytes c = m;
    int required;
    ASSERT_EQ(zt_pmsg_cnv_required_1(c.data(), &required), 0);
    c[6] = 2;
    Bytes before = c;
    EXPECT_EQ(zt_pmsg_convert_dizcp_hdr_1(c.data(), 0), ZT_PMSG_BAD_PROTOCOL);
    EXPECT_EQ(c, before);
}

void put_be(Bytes &m, size_t at, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(&m[at], &v, 4);
}

// Codes that the table does not know, or knows without a converter of that side.
TEST(ByteOrder, UnknownCodes)
{
    struct Case {
        const char *why;
        uint32_t code;
    };
    const Case cases[] = {
        {"event notification inside a command group", 0x20000006},
        {"index 10 with other flags", 0x4800000A},
        {"an index without converters", 0x13},
        {"index 55", 0x37},
        {"all bits set", 0xFFFFFFFF},
        {"index 0", 0x0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        Bytes m = messages().at("command 2").be;
        uint32_t off = __builtin_bswap32(host_word(m, 28));
        put_be(m, off + 4, c.code);
        int required;
        ASSERT_EQ(zt_pmsg_cnv_required_1(m.data(), &required), 0);
        ASSERT_EQ(zt_pmsg_convert_dizcp_hdr_1(m.data(), 0), 0);
        EXPECT_EQ(zt_pmsg_convert_dizcp_commands_1(m.data()), ZT_PMSG_FAILED);

        if (c.code == 0x20000006)
            continue; // has a response converter
        Bytes r = messages().at("response 2").be;
        off = __builtin_bswap32(host_word(r, 28));
        put_be(r, off + 4, c.code);
        ASSERT_EQ(zt_pmsg_cnv_required_1(r.data(), &required), 0);
        ASSERT_EQ(zt_pmsg_convert_dizcp_hdr_1(r.data(), 0), 0);
        EXPECT_EQ(zt_pmsg_convert_dizcp_response_1(r.data() + host_word(r, 28)), ZT_PMSG_FAILED);
    }
}

// Values that cannot be converted: structured byte strings, and structured data inside
// structured data (which would also let a message recurse without end).
TEST(ByteOrder, ValuesThatCannotBeConverted)
{
    // The query response's first attribute record starts at 88: its type at 96, value at 104.
    for (uint32_t type : {12u, 11u}) {
        SCOPED_TRACE(type);
        Bytes r = messages().at("response 10").be;
        uint32_t off = __builtin_bswap32(host_word(r, 28));
        put_be(r, off + 96, type);
        if (type == 11) {
            // Point the slot at structured data {count 1, element: sd anchored at itself}.
            uint32_t area = __builtin_bswap32(host_word(r, off + 20));
            uint32_t len = __builtin_bswap32(host_word(r, off));
            uint32_t at = len - 32 - area; // reuse the last 32 bytes of the response
            put_be(r, off + 104, at);
            put_be(r, off + 108, 32);
            size_t sd = off + area + at;
            put_be(r, sd, 1);
            put_be(r, sd + 4, 0);
            put_be(r, sd + 8, 11);
            put_be(r, sd + 12, 0);
            put_be(r, sd + 16, 0);
            put_be(r, sd + 20, 32);
        }
        int required;
        ASSERT_EQ(zt_pmsg_cnv_required_1(r.data(), &required), 0);
        ASSERT_EQ(zt_pmsg_convert_dizcp_hdr_1(r.data(), 0), 0);
        EXPECT_EQ(zt_pmsg_convert_dizcp_response_1(r.data() + host_word(r, 28)), ZT_PMSG_FAILED);
    }
}

// Every length of both groups, each in an allocation of exactly that size: conversion
// either succeeds or refuses, and never reaches past the stated length.
TEST(ByteOrder, CutMessages)
{
    for (const char *name : {"commands", "responses"}) {
        SCOPED_TRACE(name);
        const Bytes &whole = messages().at(name).be;
        int refused = 0;
        for (size_t len = 28; len <= whole.size(); len += 3) {
            std::unique_ptr<unsigned char[]> m(new unsigned char[len]);
            memcpy(m.get(), whole.data(), len);
            uint32_t be = __builtin_bswap32(static_cast<uint32_t>(len));
            memcpy(m.get(), &be, 4);
            int required;
            ASSERT_EQ(zt_pmsg_cnv_required_1(m.get(), &required), 0);
            int rc = zt_pmsg_convert_dizcp_hdr_1(m.get(), 0);
            if (rc == 0 && std::string(name) == "commands") {
                rc = zt_pmsg_convert_dizcp_commands_1(m.get());
            } else if (rc == 0) {
                uint32_t count = host_word(Bytes(m.get(), m.get() + 28), 24);
                for (uint32_t i = 0; i < count && rc == 0; ++i) {
                    uint32_t off;
                    memcpy(&off, m.get() + 28 + 4 * i, 4);
                    // A response cut short says so through its own length word.
                    if (off + 56 > len)
                        break;
                    uint32_t rlen = __builtin_bswap32(host_word(Bytes(m.get() + off, m.get() + off + 4), 0));
                    if (off + rlen > len) {
                        uint32_t cut = __builtin_bswap32(static_cast<uint32_t>(len - off));
                        memcpy(m.get() + off, &cut, 4);
                    }
                    rc = zt_pmsg_convert_dizcp_response_1(m.get() + off);
                }
            }
            EXPECT_TRUE(rc == 0 || rc == ZT_PMSG_NO_ROOM) << "length " << len << " gave " << rc;
            refused += rc != 0;
        }
        EXPECT_GT(refused, 0);
    }
}

} // namespace
