// The marshalled form, its signature beside the OpenSSL command line (DES-CBC over the
// MD5 digest and the key, as the message security library signs), the key texts, and
// the string lists.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <tr_trace.h>

#include "NYL_COMMON.h"
#include "agent_trace.h"

namespace fs = std::filesystem;

namespace {

using Elements = std::vector<zt_structured_data_element_t>;

// The empty braces zero the whole element before its tag is set; the helpers below then fill the
// one value member that goes with their tag.
zt_structured_data_element_t el(zt_data_type_t type)
{
    zt_structured_data_element_t e{};
    e.data_type = type;
    return e;
}
// clang-format off
zt_structured_data_element_t u32(zt_uint32_t v) { auto e = el(ZT_UINT32); e.value.val_uint32 = v; return e; }
zt_structured_data_element_t i32(zt_int32_t v) { auto e = el(ZT_INT32); e.value.val_int32 = v; return e; }
zt_structured_data_element_t i64(zt_int64_t v) { auto e = el(ZT_INT64); e.value.val_int64 = v; return e; }
zt_structured_data_element_t u64(zt_uint64_t v) { auto e = el(ZT_UINT64); e.value.val_uint64 = v; return e; }
zt_structured_data_element_t f64(double v) { auto e = el(ZT_FLOAT64); e.value.val_float64 = v; return e; }
// The element borrows the pointer and copies nothing, so the text must outlive it. A null pointer
// is accepted here too, and the table below uses one as a text that adds nothing.
zt_structured_data_element_t text(const char *s) { auto e = el(ZT_CHAR_PTR); e.value.ptr_char = const_cast<char *>(s); return e; }
// clang-format on

// A binary value kept alive by the test.
struct Bin {
    explicit Bin(const std::string &bytes)
    {
        // One block holds the header and the bytes behind it, so a single free() in the destructor
        // releases both.
        v = static_cast<zt_binary_t *>(malloc(sizeof(zt_binary_t) + bytes.size()));
        // The length is stored beside the bytes, which is what lets a value with NUL bytes inside
        // keep its full size.
        v->length = static_cast<zt_uint32_t>(bytes.size());
        memcpy(v->data, bytes.data(), bytes.size());
    }
    ~Bin() { free(v); }
    // The element only points at v, so it may not be used after this Bin is destroyed.
    zt_structured_data_element_t element() const
    {
        auto e = el(ZT_BINARY_PTR);
        e.value.ptr_binary = v;
        return e;
    }
    zt_binary_t *v;
};

// Turns the marshalled buffer into a std::string that the tests can compare. On failure the buffer
// is not touched: the caller gets an empty string and the code in *result.
std::string marshal(const Elements &els, int *result)
{
    sec_buffer_desc out = {0, nullptr};
    *result = NYL_COMMON::marshalSD(els.data(), static_cast<int>(els.size()), &out);
    std::string s;
    if (*result == 0) {
        // The explicit length keeps NUL bytes in the form; assigning from a plain C string would
        // stop at the first one.
        s.assign(static_cast<char *>(out.value), static_cast<size_t>(out.length));
        free(out.value);
    }
    return s;
}

TEST(MarshalledForm, Table)
{
    // The length 4 is needed because a std::string built from the bare literal would end at the
    // first NUL and hold only "a".
    const Bin nuls(std::string("a\0b\0", 4));
    const Bin empty("");
    struct Row {
        const char *why;
        Elements els;
        int result;
        std::string form;
    } rows[] = {
        {"the published example", {u32(512), text("ab"), u64(7)}, 0, "512ab7"},
        {"zero is one digit", {u32(0)}, 0, "0"},
        {"a negative 32-bit number", {i32(-5)}, 0, "-5"},
        {"64-bit extremes", {i64(INT64_MIN), u64(UINT64_MAX)}, 0, "-922337203685477580818446744073709551615"},
        {"32-bit extremes", {i32(INT32_MIN), u32(UINT32_MAX)}, 0, "-21474836484294967295"},
        {"a binary value with NUL bytes goes whole", {nuls.element(), text("z")}, 0, std::string("a\0b\0z", 5)},
        {"a text stops at its NUL", {text("ab\0cd")}, 0, "ab"},
        {"floats contribute nothing", {f64(1.5), text("x"), f64(2.5)}, 0, "x"},
        {"order matters", {text("b"), u32(1)}, 0, "b1"},
        {"only empty texts, empty binaries and floats", {text(""), empty.element(), f64(3.0), text(nullptr)}, 3, ""},
    };
    // Numbers are written in decimal and elements joined with nothing between them. So INT32_MIN
    // and UINT32_MAX, "-2147483648" and "4294967295", must come out as "-21474836484294967295".
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        int r;
        const std::string form = marshal(row.els, &r);
        EXPECT_EQ(r, row.result);
        // For the row that ends with 3 both sides are empty because marshal() returns an empty
        // string on failure, so the result code above is the check that counts there.
        EXPECT_EQ(form, row.form);
    }
    // A null list and a count of zero are both bad arguments and give 1, apart from the 3 of a
    // proper list that marshals to nothing.
    sec_buffer_desc out = {0, nullptr};
    EXPECT_EQ(NYL_COMMON::marshalSD(nullptr, 1, &out), 1);
    const zt_structured_data_element_t one = u32(1);
    EXPECT_EQ(NYL_COMMON::marshalSD(&one, 0, &out), 1);
}

// The signature as the OpenSSL command line makes it: DES-CBC without padding, under the
// key and the library's fixed initial vector, of the MD5 digest followed by the key.
std::string openssl_signature(const std::string &form, const std::string &key_hex)
{
    const char *base = getenv("NYLCOMMON_WORK");
    const fs::path dir = base ? base : "nylcommon_work";
    fs::create_directories(dir);
    const fs::path msg = dir / "form", keyf = dir / "key";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the shell command below reads it.
    std::ofstream(msg, std::ios::binary) << form;
    std::string key_bytes;
    // Two hex digits make one byte, so the 16 digits of a key give 8 bytes. An odd count would
    // turn the last digit alone into a byte.
    for (size_t i = 0; i < key_hex.size(); i += 2)
        key_bytes += static_cast<char>(std::stoi(key_hex.substr(i, 2), nullptr, 16));
    std::ofstream(keyf, std::ios::binary) << key_bytes;
    // The subshell joins the 16 digest bytes and the 8 key bytes into 24, three whole DES blocks,
    // which is why -nopad works and why the signature is 24 bytes long. OpenSSL 3 keeps single DES
    // in the legacy provider; naming a provider stops the default one from loading by itself, so
    // both are named.
    const std::string cmd = "(openssl dgst -md5 -binary < " + msg.string() + "; cat " + keyf.string() +
                            ") | openssl enc -des-cbc -nopad -K " + key_hex +
                            " -iv 5a745365634d414c -provider legacy -provider default";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[64];
    size_t n;
    // The signature is binary, so it is collected by byte count until end of file and not read as
    // lines or C strings.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

// Takes whole pairs only: the loop stops when either digit of a pair is missing, so a single last
// digit is dropped.
std::string key_of(const char *hex)
{
    std::string k;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2)
        k += static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16));
    return k;
}

TEST(Signature, MatchesOpenSslAndRefusesChanges)
{
    const Bin nuls(std::string("\0\1\2", 3));
    struct Row {
        const char *why;
        Elements els;
        const char *key_hex;
    } rows[] = {
        {"the published example", {u32(512), text("ab"), u64(7)}, "0123456789abcdef"},
        {"one number", {i32(-5)}, "0123456789abcdef"},
        {"binary and text under another key", {nuls.element(), text("QOR.ManagementServer")}, "f1e0d3c2b5a49786"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        std::string key = key_of(row.key_hex);
        // The descriptor points into key's own storage, so key must stay alive and unchanged while
        // k is in use.
        sec_buffer_desc k = {static_cast<zt_int32_t>(key.size()), key.data()};
        sec_buffer_desc sig = {0, nullptr};
        ASSERT_EQ(NYL_COMMON::signSD(row.els.data(), static_cast<int>(row.els.size()), &k, &sig), 0);
        int r;
        const std::string form = marshal(row.els, &r);
        const std::string mine(static_cast<char *>(sig.value), static_cast<size_t>(sig.length));
        EXPECT_EQ(mine.size(), 24u);
        EXPECT_EQ(mine, openssl_signature(form, row.key_hex));
        EXPECT_EQ(NYL_COMMON::verifySD(row.els.data(), static_cast<int>(row.els.size()), &k, &sig), 0);

        // Any changed byte of the data, or another key, is refused with 5.
        Elements changed = row.els;
        // A named string, because text() keeps only its pointer and the element is read in the
        // call below. The first row's form grows from "512ab7" to "512ab7x".
        std::string t = "x";
        changed.push_back(text(t.c_str()));
        EXPECT_EQ(NYL_COMMON::verifySD(changed.data(), static_cast<int>(changed.size()), &k, &sig), 5);
        std::string other = key_of("0123456789abcdef");
        // The last byte goes from 0xef to 0xfd. DES ignores the lowest bit of each key byte as
        // parity, so the change has to reach higher bits to give a really different cipher key.
        other[7] = static_cast<char>(0xef ^ 0x12);
        sec_buffer_desc k2 = {static_cast<zt_int32_t>(other.size()), other.data()};
        EXPECT_EQ(NYL_COMMON::verifySD(row.els.data(), static_cast<int>(row.els.size()), &k2, &sig), 5);
        std::string bad = mine;
        // One flipped bit in the first cipher block is enough; the length stays 24, so only the
        // content can cause the refusal.
        bad[3] ^= 1;
        sec_buffer_desc sig2 = {static_cast<zt_int32_t>(bad.size()), bad.data()};
        EXPECT_EQ(NYL_COMMON::verifySD(row.els.data(), static_cast<int>(row.els.size()), &k, &sig2), 5);
        sec_release_buffer(&sig);
    }
    // Splitting a text between two elements signs alike (nothing separates them), which
    // is why the receiver checks against its own element list.
    std::string key = key_of("0123456789abcdef");
    sec_buffer_desc k = {8, key.data()};
    const Elements a = {text("ab"), text("c")}, b = {text("a"), text("bc")};
    sec_buffer_desc sig = {0, nullptr};
    // Both lists marshal to "abc", so the signature made over a must also verify for b.
    ASSERT_EQ(NYL_COMMON::signSD(a.data(), 2, &k, &sig), 0);
    EXPECT_EQ(NYL_COMMON::verifySD(b.data(), 2, &k, &sig), 0);
    // A changed element inside the one byte: "ab" then "d".
    const Elements c = {text("ab"), text("d")};
    EXPECT_EQ(NYL_COMMON::verifySD(c.data(), 2, &k, &sig), 5);
    sec_release_buffer(&sig);
    // Marshal failures pass through, negated when signing.
    const Elements empty = {text("")};
    // signSD turns the marshalling codes 3 and 1 into -3 and -1, while verifySD hands 3 back with
    // its sign unchanged, distinct from its 5 for a signature that does not match.
    EXPECT_EQ(NYL_COMMON::signSD(empty.data(), 1, &k, &sig), -3);
    EXPECT_EQ(NYL_COMMON::signSD(nullptr, 0, &k, &sig), -1);
    EXPECT_EQ(NYL_COMMON::verifySD(empty.data(), 1, &k, &sig), 3);
}

TEST(KeyText, BothWaysAndNeverTraced)
{
    // Tracing has to start before the first conversion, or the search of the trace file at the end
    // would prove nothing.
    const fs::path trc = startAgentTrace("NYLCOMMON_WORK", "nylcommon_work", "key.trc");

    NYL_COMMON::SecBufferConvert conv;
    const unsigned char two[] = {0x0a, 0xff};
    char *t = conv.convertKeyToASCII(two, 2);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "0aff");
    free(t);
    // No bytes give a null pointer, not an empty string, so callers must test the result before
    // using it.
    EXPECT_EQ(conv.convertKeyToASCII(two, 0), nullptr);
    struct Row {
        const char *text;
        std::vector<unsigned char> bytes;
    } rows[] = {
        {"0aff", {0x0a, 0xff}},
        {"0AFF", {0x0a, 0xff}},
        {"abc", {0xab, 0x0c}},       // an odd last character alone
        {"zz1g", {0x00, 0x01}},      // up to the first non-digit; none gives 0
        {"5c2e9a4f7b31d608", {0x5c, 0x2e, 0x9a, 0x4f, 0x7b, 0x31, 0xd6, 0x08}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        unsigned char *k = conv.convertASCIIToKey(row.text);
        ASSERT_NE(k, nullptr);
        // The converter returns no length. The byte count follows from the text, half its
        // characters rounded up: "abc" gives 2 bytes.
        EXPECT_EQ(std::vector<unsigned char>(k, k + row.bytes.size()), row.bytes);
        free(k);
    }
    // The round trip of a key, then the trace file holds neither of its texts.
    const unsigned char key[] = {0x5c, 0x2e, 0x9a, 0x4f, 0x7b, 0x31, 0xd6, 0x08};
    // Eight bytes become 16 characters, the number looked for in the trace text at the end.
    char *hex = conv.convertKeyToASCII(key, 8);
    unsigned char *back = conv.convertASCIIToKey(hex);
    EXPECT_EQ(memcmp(back, key, 8), 0);
    free(back);
    free(hex);
    // Flushes what tracing still holds in memory; without this the search could miss lines not yet
    // in the file.
    tr_flush_1();
    NYL_COMMON::TRACE_ENABLED = false;
    ASSERT_TRUE(fs::exists(trc));
    // The options count matching lines, treat the binary trace as text and match either letter
    // case.
    const std::string grep = "grep -c -a -i 5c2e9a4f7b31d608 " + trc.string();
    FILE *p = popen(grep.c_str(), "r");
    char out[32] = {};
    ASSERT_NE(fgets(out, sizeof out, p), nullptr);
    pclose(p);
    // Without a match grep still prints 0 but exits with 1, so the printed count is compared and
    // the exit status left alone.
    EXPECT_STREQ(out, "0\n");
    // The conversions were traced (their lengths): the file is in use.
    std::ifstream in(trc, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("converting 16 characters"), std::string::npos);
    tr_unregister_component_1("_CSD");
}

TEST(SecurityBuffers, CopyAndView)
{
    char bytes[] = {'k', '\0', 'y'};
    sec_buffer_desc b = {3, bytes};
    // sec2binary takes this pointer by reference and sets it to a block that the test frees.
    zt_binary_t *bin = nullptr;
    ASSERT_EQ(NYL_COMMON::sec2binary(&b, bin), 0);
    ASSERT_NE(bin, nullptr);
    EXPECT_EQ(bin->length, 3u);
    bytes[0] = 'X'; // a copy
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bin->data), 3), std::string("k\0y", 3));
    sec_buffer_desc v = {0, nullptr};
    NYL_COMMON::binary2sec(bin, &v);
    EXPECT_EQ(v.length, 3);
    // Since the view shares bin's storage, v.value must not be freed itself, nor used once bin is
    // freed.
    EXPECT_EQ(v.value, static_cast<void *>(bin->data)); // a view
    free(bin);
}

// Copies the texts in list order and leaves the list to its owner; a null list gives an empty
// vector.
std::vector<std::string> items(strlst l)
{
    std::vector<std::string> v;
    for (; l; l = l->next)
        v.push_back(l->str);
    return v;
}

TEST(StringLists, ParseAndAdd)
{
    struct Row {
        const char *text;
        std::vector<std::string> pieces;
    } rows[] = {
        {"A,B", {"A", "B"}}, {",A", {"", "A"}}, {"A,,B", {"A", "", "B"}}, {"A,", {"A"}},
        {"QOR.Host", {"QOR.Host"}}, {",", {""}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        strlst l = parsestr(row.text, ',');
        // A separator ends a piece, and nothing is added for an empty rest. So ",A" has an empty
        // first piece, "A," has only "A", and "," has one empty piece.
        EXPECT_EQ(items(l), row.pieces);
        freestrlst(l);
    }
    // Empty text gives no list at all, unlike ",", which gives one empty piece.
    EXPECT_EQ(parsestr("", ','), nullptr);
    EXPECT_EQ(parsestr(nullptr, ','), nullptr);

    strlst l = createstrent("QOR.Host");
    // The result is 1 for a text added, 0 for one already there and -1 without a list. Additions
    // go to the end, so the head l stays valid.
    EXPECT_EQ(addstrifuniqtolist("QOR.Program", l), 1);
    EXPECT_EQ(addstrifuniqtolist("QOR.Host", l), 0);
    EXPECT_EQ(addstrifuniqtolist("qor.host", l), 1); // exact comparison
    EXPECT_EQ(addstrifuniqtolist("x", nullptr), -1);
    // The new entry becomes part of l and is released with it by the one freestrlst() below.
    addstrtolst(l, createstrent("QOR.Sensor"));
    EXPECT_EQ(items(l), (std::vector<std::string>{"QOR.Host", "QOR.Program", "qor.host", "QOR.Sensor"}));
    EXPECT_EQ(checkstrinlist("QOR.Sensor", l), 1);
    // A mere prefix of an entry does not count as present.
    EXPECT_EQ(checkstrinlist("QOR.Senso", l), 0);
    EXPECT_EQ(checkstrinlist("x", nullptr), 0);
    freestrlst(l);
    freestrlst(nullptr);
    EXPECT_EQ(createstrent(nullptr), nullptr);
}

} // namespace
