// Reading received protocol values: a table of malformed anchors and contents, each
// message allocated to its exact length so that the sanitizers catch any access beyond
// it; a failed build leaves the message as it was. Then code-set conversion on the way
// in and out against glibc's iconv, freeing of what conversion allocated, and the packed
// build that has to retry at the converter's largest multiplier.
#include "pm_test_util.h"

#include <cu_iconv.h>

#include <iconv.h>
#include <malloc.h>


using namespace pmtest;

namespace {

// A message under construction: 32-bit words and raw bytes, in host order.
struct Message {
    Bytes b;
    Message &u32(uint32_t v)
    {
        b.insert(b.end(), reinterpret_cast<unsigned char *>(&v), reinterpret_cast<unsigned char *>(&v) + 4);
        return *this;
    }
    Message &anchor(uint32_t off, uint32_t len) { return u32(off).u32(len); }
    Message &text(const std::string &s)
    {
        b.insert(b.end(), s.begin(), s.end());
        return *this;
    }
    Message &zeros(size_t n)
    {
        b.insert(b.end(), n, 0);
        return *this;
    }
};

zt_pmsg_value_t anchor(uint32_t off, uint32_t len)
{
    zt_pmsg_value_t s;
    s.val_anchor = {off, len};
    return s;
}

struct Malformed {
    const char *why;
    uint32_t type;
    int nested;
    zt_pmsg_value_t slot;
    Bytes message;
    int code;
};

std::vector<Malformed> malformed_cases()
{
    auto sd1 = [](uint32_t et, uint32_t off, uint32_t len) { // one element, its anchor
        return Message().u32(1).u32(0).u32(et).u32(0).anchor(off, len);
    };
    return {
        {"null offset", ZT_CHAR_PTR, 0, anchor(0xFFFFFFFF, 8), Message().text("abc").zeros(5).b, 2},
        {"length 0", ZT_BINARY_PTR, 0, anchor(0, 0), Message().zeros(8).b, 2},
        {"extent beyond the message", ZT_CHAR_PTR, 0, anchor(8, 16), Message().zeros(16).b, 5},
        {"offset plus length wraps", ZT_CHAR_PTR, 0, anchor(0xFFFFFFF8, 16), Message().zeros(16).b, 5},
        {"string without NUL in its extent", ZT_CHAR_PTR, 0, anchor(0, 8),
         Message().text("abcdefgh").zeros(8).b, 5},
        {"binary longer than its extent", ZT_BINARY_PTR, 0, anchor(0, 8), Message().u32(5).zeros(12).b, 5},
        {"binary extent without its length word", ZT_BINARY_PTR, 0, anchor(0, 2), Message().zeros(8).b, 5},
        {"resource handle shorter than 20", ZT_RSRC_HANDLE_PTR, 0, anchor(0, 16), Message().zeros(24).b, 5},
        {"sd whose elements need more than its extent", ZT_SD_PTR, 0, anchor(0, 16),
         Message().u32(2).zeros(44).b, 5},
        {"sd count whose size wraps 32 bits", ZT_SD_PTR, 0, anchor(0, 24),
         Message().u32(0x10000001).zeros(20).b, 5},
        {"array count whose size wraps 32 bits", ZT_INT32_ARRAY, 0, anchor(0, 8),
         Message().u32(0x20000000).zeros(4).b, 5},
        {"array extent below its count word", ZT_INT32_ARRAY, 0, anchor(0, 4), Message().zeros(8).b, 5},
        {"sd holding sd", ZT_SD_PTR, 0, anchor(0, 32),
         Message().u32(1).u32(0).u32(ZT_SD_PTR).u32(0).anchor(24, 8).u32(0).u32(0).b, 4},
        {"sd element of type 0", ZT_SD_PTR, 0, anchor(0, 24),
         Message().u32(1).u32(0).u32(0).u32(0).zeros(8).b, 4},
        {"sd element of type 23", ZT_SD_PTR, 0, anchor(0, 24),
         Message().u32(1).u32(0).u32(23).u32(0).zeros(8).b, 4},
        {"sd element ZT_NONE", ZT_SD_PTR, 0, anchor(0, 24),
         Message().u32(1).u32(0).u32(ZT_NONE).u32(0).zeros(8).b, 4},
        {"sd holding a structured byte string", ZT_SD_PTR, 0, anchor(0, 32),
         Message().u32(1).u32(0).u32(ZT_SBS_PTR).u32(0).anchor(24, 8).u32(0).u32(0).b, 4},
        {"top-level type 23", 23, 0, anchor(0, 8), Message().zeros(8).b, 1},
        {"negative structured byte string", ZT_SBS_PTR, 0, anchor(0, 8), Message().u32(0x80000000).zeros(4).b, 3},
        {"structured byte string longer than its extent", ZT_SBS_PTR, 0, anchor(0, 8),
         Message().u32(5).zeros(4).b, 5},
        {"nested structured byte string", ZT_SBS_PTR, 1, anchor(0, 8), Message().zeros(8).b, 4},
        {"sd string running past the sd's extent", ZT_SD_PTR, 0, anchor(0, 24),
         [&] { Message m = sd1(ZT_CHAR_PTR, 24, 8); m.text("abcdefg").zeros(1); return m.b; }(), 5},
        {"sd string anchored into the sd's fixed part", ZT_SD_PTR, 0, anchor(0, 32),
         [&] { Message m = sd1(ZT_CHAR_PTR, 16, 8); m.text("abcdefg").zeros(1); return m.b; }(), 5},
        {"two sd elements sharing their data", ZT_SD_PTR, 0, anchor(0, 48),
         Message().u32(2).u32(0).u32(ZT_CHAR_PTR).u32(0).anchor(40, 8).u32(ZT_CHAR_PTR).u32(0)
             .anchor(40, 8).text("abcdefg").zeros(1).b, 5},
        {"null string in a string array", ZT_CHAR_PTR_ARRAY, 0, anchor(0, 32),
         Message().u32(2).u32(0).anchor(24, 8).anchor(0xFFFFFFFF, 0).text("abcdefg").zeros(1).b, 2},
        {"sd array whose sd holds sd", ZT_SD_PTR_ARRAY, 0, anchor(0, 56),
         Message().u32(1).u32(0).anchor(16, 40).u32(1).u32(0).u32(ZT_SD_PTR).u32(0).anchor(24, 16)
             .u32(0).u32(0).zeros(8).b, 4},
    };
}

TEST(ReceivedValues, MalformedAnchorsAndContents)
{
    for (const Malformed &c : malformed_cases()) {
        SCOPED_TRACE(c.why);
        // Exactly as long as the message: anything beyond it is outside the allocation.
        std::unique_ptr<unsigned char[]> msg(new unsigned char[c.message.size()]);
        memcpy(msg.get(), c.message.data(), c.message.size());
        uint32_t length = static_cast<uint32_t>(c.message.size());
        zt_pmsg_value_t slot = c.slot;
        // A record whose type field comes with it, so that type 23 reaches the walk.
        struct {
            uint32_t type, pad;
            zt_pmsg_value_t value;
        } rec = {c.type, 0, slot};
        uint32_t done = 9;
        EXPECT_EQ(zt_pmsg_build_conv_client_values_1(nullptr, c.nested, ZT_UNKNOWN, 1, &rec, 16, 8, &rec, 16,
                                                     8, 0, msg.get(), length, &done),
                  c.code);
        EXPECT_EQ(done, 0u);
        EXPECT_EQ(memcmp(&rec.value, &slot, 8), 0) << "the failing record changed";
        EXPECT_EQ(hex(msg.get(), length), hex(c.message)) << "a refused value changed the message";

        zt_value_t packed;
        memset(&packed, 0x55, sizeof packed);
        if (c.type <= ZT_DATA_TYPE_MAX) {
            EXPECT_EQ(zt_pmsg_build_conv_packed_client_value_1(nullptr, c.nested,
                                                               static_cast<zt_data_type_t>(c.type),
                                                               &packed, &slot, msg.get(), length),
                      c.code);
            EXPECT_EQ(packed.val_uint64, 0x5555555555555555u) << "a failed packed build set the value";
        }
    }
}

// A slot that lies inside its own anchored data: writing the pointer there would change
// the data just checked.
TEST(ReceivedValues, SlotInsideItsOwnData)
{
    Bytes msg = Message().u32(0).u32(0).u32(2).u32(0).zeros(16).b; // an sd, count at 8
    // The slot is the message's first 8 bytes and its anchor covers them.
    memcpy(msg.data(), "\0\0\0\0\x20\0\0\0", 8);
    zt_value_t *v = reinterpret_cast<zt_value_t *>(msg.data());
    auto *slot = reinterpret_cast<zt_pmsg_value_t *>(msg.data());
    EXPECT_EQ(zt_pmsg_build_conv_client_value_1(nullptr, 0, ZT_BINARY_PTR, v, slot, msg.data(), 32),
              ZT_PMSG_NO_ROOM);
}

// Edge cases: an in-place build leaves scalars alone; a null sd anchor through the sd
// function; a string array inside structured data whose anchors count from the array.
TEST(ReceivedValues, NestedAnchorsCountFromTheirContainer)
{
    // sd { int32 7, string array ["ab", "c"] }
    Message m;
    m.u32(2).u32(0);
    m.u32(ZT_INT32).u32(0).u32(7).u32(0);
    m.u32(ZT_CHAR_PTR_ARRAY).u32(0).anchor(40, 40);
    m.u32(2).u32(0).anchor(24, 8).anchor(32, 8).text("ab").zeros(6).text("c").zeros(7);
    Bytes msg = m.b;
    ASSERT_EQ(msg.size(), 80u);
    zt_pmsg_value_t slot = anchor(0, 80);
    zt_structured_data_t *sd = nullptr;
    ASSERT_EQ(zt_pmsg_build_conv_client_sd_1(nullptr, &sd, &slot, msg.data(), 80), 0);
    ASSERT_EQ(reinterpret_cast<unsigned char *>(sd), msg.data());
    EXPECT_EQ(sd->element_count, 2u);
    EXPECT_EQ(sd->elements[0].value.val_int32, 7);
    zt_array_t *a = sd->elements[1].value.ptr_array;
    EXPECT_EQ(reinterpret_cast<unsigned char *>(a), msg.data() + 40);
    EXPECT_STREQ(a->elements[0].ptr_char, "ab");
    EXPECT_STREQ(a->elements[1].ptr_char, "c");
    EXPECT_EQ(zt_pmsg_free_client_sd_1(&sd, msg.data(), 80), 0);
    EXPECT_EQ(sd, nullptr);
    EXPECT_STREQ(a->elements[1].ptr_char, "c") << "freeing touched data inside the message";
}

// glibc's conversion of a whole string, as the reference.
std::string glibc(const char *from, const char *to, const std::string &in)
{
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 8, '\0');
    char *ip = const_cast<char *>(in.data()), *op = out.data();
    size_t il = in.size(), ol = out.size();
    EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - ol);
    return out;
}

struct Converter {
    cu_iconv_t c = nullptr;
    Converter(const char *codeset, unsigned flags) { EXPECT_EQ(cu_iconv_open_1(codeset, flags, &c), 0); }
    ~Converter() { cu_iconv_close_1(c); }
};

TEST(Conversion, StringsIntoTheMessagesCodeSet)
{
    Converter out("ISO-8859-1", CU_ICONV_FROM_UTF8);
    std::string text = "gr\xc3\xbc\xc3\x9f" "e";
    std::string latin = glibc("UTF-8", "ISO-8859-1", text);
    zt_value_t v;
    v.ptr_char = text.data();
    zt_pmsg_value_t slot;
    Bytes msg(32, 0xEE);
    uint32_t next = 8;
    ASSERT_EQ(zt_pmsg_build_conv_protocol_value_1(out.c, 0, ZT_CHAR_PTR, &v, &slot, msg.data(), 32, &next), 0);
    EXPECT_EQ(slot.val_anchor.offset, 8u);
    EXPECT_EQ(slot.val_anchor.length, 8u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(&msg[8])), latin);
    EXPECT_EQ(hex(&msg[8 + latin.size()], 8 - latin.size()), std::string(2 * (8 - latin.size()), '0'));
    EXPECT_EQ(next, 16u);

    // Too little room for the converted text, and a sequence the converter refuses.
    next = 28;
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(out.c, 0, ZT_CHAR_PTR, &v, &slot, msg.data(), 32, &next),
              ZT_PMSG_NO_ROOM);
    Converter strict("ISO-8859-1", CU_ICONV_FROM_UTF8 | CU_ICONV_NO_EXT_ESC);
    char bad[] = "ab\xff";
    v.ptr_char = bad;
    next = 0;
    EXPECT_EQ(zt_pmsg_build_conv_protocol_value_1(strict.c, 0, ZT_CHAR_PTR, &v, &slot, msg.data(), 32, &next),
              ZT_PMSG_FAILED);
}

// Strings that the converter changes are allocated outside the message and freed again;
// those that need no conversion stay in it.
TEST(Conversion, StringsOutOfTheMessage)
{
    Converter in("ISO-8859-1", 0);
    std::string latin = "gr\xfc\xdf";
    // string array { "grüß" in Latin-1, "plain" }, then an sd holding the same array
    Message m;
    m.u32(2).u32(0).anchor(24, 8).anchor(32, 8).text(latin).zeros(4).text("plain").zeros(3);
    Bytes msg = m.b;
    zt_pmsg_value_t slot = anchor(0, 40);
    zt_value_t v;
    ASSERT_EQ(zt_pmsg_build_conv_client_value_1(in.c, 0, ZT_CHAR_PTR_ARRAY, &v, &slot, msg.data(), 40), 0);
    zt_array_t *a = v.ptr_array;
    EXPECT_EQ(std::string(a->elements[0].ptr_char), glibc("ISO-8859-1", "UTF-8", latin));
    EXPECT_EQ(std::string(a->elements[1].ptr_char), "plain");
    auto inside = [&](const void *p) {
        return p >= static_cast<void *>(msg.data()) && p < static_cast<void *>(msg.data() + msg.size());
    };
    EXPECT_FALSE(inside(a->elements[0].ptr_char));
    EXPECT_TRUE(inside(a->elements[1].ptr_char));
    ASSERT_EQ(zt_pmsg_free_client_value_1(0, ZT_CHAR_PTR_ARRAY, &v, msg.data(), 40), 0);
    EXPECT_EQ(a->elements[0].ptr_char, nullptr) << "the freed string's pointer is cleared";
    EXPECT_STREQ(a->elements[1].ptr_char, "plain");
}

// The packed build sizes strings at the converter's usual multiplier; text that grows
// more is built again at the largest one, and at the largest already it is refused.
TEST(Conversion, PackedBuildRetriesAtTheLargestMultiplier)
{
    std::string latin = "\xe9\xe9\xe9\xe9\xe9\xe9\xe9\xe9"; // 8 bytes, 16 in UTF-8
    Message m;
    m.u32(2).u32(0).anchor(24, 16).anchor(40, 8).text(latin).zeros(8).text("ok").zeros(6);
    Bytes msg = m.b;
    zt_pmsg_value_t slot = anchor(0, 48);
    std::string utf8 = glibc("ISO-8859-1", "UTF-8", latin);

    for (int most : {8, 1}) {
        SCOPED_TRACE(most);
        Converter in("ISO-8859-1", 0);
        in.c->cui_nominal_multiplier = 1; // as if the code set seldom grew
        in.c->cui_maximum_multiplier = static_cast<zt_uint16_t>(most);
        zt_value_t v;
        memset(&v, 0x55, sizeof v);
        int rc = zt_pmsg_build_conv_packed_client_value_1(in.c, 0, ZT_CHAR_PTR_ARRAY, &v, &slot,
                                                          msg.data(), 48);
        if (most == 1) {
            EXPECT_EQ(rc, ZT_PMSG_FAILED);
            EXPECT_EQ(v.val_uint64, 0x5555555555555555u);
            continue;
        }
        ASSERT_EQ(rc, 0);
        zt_array_t *a = v.ptr_array;
        EXPECT_EQ(std::string(a->elements[0].ptr_char), utf8);
        EXPECT_STREQ(a->elements[1].ptr_char, "ok");
        auto *block = reinterpret_cast<char *>(a);
        EXPECT_GE(a->elements[0].ptr_char, block);
        EXPECT_LT(a->elements[1].ptr_char, block + malloc_usable_size(block));
        free(a);
    }
}

} // namespace
