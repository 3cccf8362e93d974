// The command pieces: string fields, attribute lists, structured data and the result-code
// table, on buffers of their own; the build driver's one rebuild; code sets against
// glibc's iconv program, in a locale generated into the build tree.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <zt_pmsg.h>

#include "mc_cmd_func.h"
#include "mc_family_util.h"

using namespace mctest;

namespace {

// A command buffer of `size` bytes whose length word says so; header words 5 and 6 give
// a value data area from `area` to the end.
struct Cmd {
    explicit Cmd(zt_uint32_t size, zt_uint32_t area = IMC_NO_OFFSET) : b(size)
    {
        imc_cmd_put(b.data(), size);
        imc_cmd_put(b.data() + 20, area);
        imc_cmd_put(b.data() + 24, area == IMC_NO_OFFSET ? 0 : size - area);
    }
    zt_uint32_t word(zt_uint32_t at) const { return imc_cmd_u32(b.data() + at); }
    std::string text(zt_uint32_t at) const { return reinterpret_cast<const char *>(b.data() + at); }
    std::vector<zt_uint8_t> b;
};

cu_iconv_t open_to_proto(const char *codeset)
{
    cu_iconv_t c = nullptr;
    EXPECT_EQ(cu_iconv_open_1(codeset, 0, &c), 0) << codeset;
    return c;
}

// What glibc's iconv program makes of these bytes, as hex.
std::string iconv_reference(const std::string &printf_arg, const char *from)
{
    const std::string cmd = "printf '" + printf_arg + "' | iconv -f " + from + " -t UTF-8 | od -An -v -tx1 | tr -d ' \\n'";
    FILE *p = popen(cmd.c_str(), "r");
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    return out;
}

std::string hex_of(const std::string &s) { return hex(Bytes(s.begin(), s.end())); }

} // namespace

TEST(Pieces, StringFields)
{
    struct Row {
        const char *what, *codeset, *text; // text null: a null string
        zt_uint32_t room;                  // bytes after the cursor
        int rc;
        const char *bytes; // hex written at the cursor
    } rows[] = {
        {"null", "UTF-8", nullptr, 16, 0, ""},
        {"empty", "UTF-8", "", 16, 0, "00"},
        {"ASCII", "UTF-8", "abc", 16, 0, "61626300"},
        {"exactly fits", "UTF-8", "abc", 4, 0, "61626300"},
        {"one byte short", "UTF-8", "abc", 3, 18, ""},
        {"Latin-1 converted", "ISO-8859-1", "Gr\xf6\xdf" "e", 16, 0, "4772c3b6c39f6500"},
        // Bytes the code set rejects travel as the converter's byte escape, longer than
        // themselves: the field is written all the same.
        {"a cut GB18030 character", "GB18030", "ab\x81", 16, 0, "6162efbfbfc581c28100"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        cu_iconv_t conv = open_to_proto(r.codeset);
        const zt_uint32_t start = 40;
        Cmd c(start + r.room);
        imc_cmd_put(c.b.data() + 32, 0x12345678);
        zt_uint8_t *cursor = c.b.data() + start;
        const int rc = imc_bld_proto_cmd_string(conv, reinterpret_cast<const zt_char_t *>(r.text), 0, c.b.data(),
                                                &cursor, 32);
        EXPECT_EQ(rc, r.rc);
        if (rc == 0) {
            const std::string written(reinterpret_cast<char *>(c.b.data() + start),
                                      reinterpret_cast<char *>(cursor));
            EXPECT_EQ(hex_of(written), r.bytes);
            EXPECT_EQ(c.word(32), r.text == nullptr ? IMC_NO_OFFSET : start);
        } else {
            EXPECT_EQ(cursor, c.b.data() + start) << "a failed field moves no cursor";
        }
        cu_iconv_close_1(conv);
    }
}

TEST(Pieces, AttributeListSizingRefusals)
{
    struct Row {
        const char *what;
        mc_attribute_t attr;
        int rc;
        const char *message;
    } rows[] = {
        {"a null string value", {(zt_char_t *)"label", 0, ZT_CHAR_PTR, {}}, 29,
         "2610-629 The pointer specified for \"label\", data type 8, is not valid."},
        {"data type 23", {(zt_char_t *)"bad", 0, zt_data_type_t(23), {}}, 28,
         "2610-628 The data type specified for \"bad\", 23, is not valid."},
        {"a null binary", {(zt_char_t *)"blob", 0, ZT_BINARY_PTR, {}}, 29,
         "2610-629 The pointer specified for \"blob\", data type 9, is not valid."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        zt_uint32_t values = 7, names = 7;
        EXPECT_EQ(imc_bld_proto_cmd_attrs_info(1, &r.attr, 1, &values, &names), r.rc);
        EXPECT_EQ(errmsg(), r.message);
    }
    // Count 0 needs nothing; a null name needs no name space but its value's.
    zt_uint32_t values = 7, names = 7;
    EXPECT_EQ(imc_bld_proto_cmd_attrs_info(2, nullptr, 0, &values, &names), 0);
    EXPECT_EQ(values + names, 0u);
    mc_attribute_t two[2] = {{nullptr, 1, ZT_CHAR_PTR, {}}, {(zt_char_t *)"n", 2, ZT_INT32, {}}};
    two[0].mc_at_value.ptr_char = (zt_char_t *)"abc";
    EXPECT_EQ(imc_bld_proto_cmd_attrs_info(2, two, 2, &values, &names), 0);
    EXPECT_EQ(names, 2u * 1 + 1) << "factor 2 times one character, plus the NUL";
    EXPECT_EQ(values, 8u) << "the string's data padded to 8";
}

TEST(Pieces, AttributeRecordsAndValues)
{
    cu_iconv_t conv = open_to_proto("UTF-8");
    mc_attribute_t attrs[3] = {{(zt_char_t *)"count", 11, ZT_INT32, {}},
                               {nullptr, 12, ZT_CHAR_PTR, {}},
                               {(zt_char_t *)"big", 13, ZT_UINT64, {}}};
    attrs[0].mc_at_value.val_int32 = -5;
    attrs[1].mc_at_value.ptr_char = (zt_char_t *)"hello";
    attrs[2].mc_at_value.val_uint64 = 0x0102030405060708ull;
    zt_uint32_t values = 0, names = 0;
    ASSERT_EQ(imc_bld_proto_cmd_attrs_info(1, attrs, 3, &values, &names), 0);
    // count at 32, records from 40, the value data area after them, names after that.
    const zt_uint32_t first = 40, area = first + 3 * IMC_PATTR_SIZE;
    Cmd c(area + values + names, area);
    zt_uint32_t used = 0;
    ASSERT_EQ(imc_bld_proto_cmd_attrs_value(conv, attrs, 3, c.b.data(), &used, first), 0);
    EXPECT_EQ(used, values);
    zt_uint8_t *cursor = c.b.data() + area + used;
    ASSERT_EQ(imc_bld_proto_cmd_attrs(conv, attrs, 3, c.b.data(), &cursor, 32, first), 0);
    EXPECT_EQ(c.word(32), 3u);
    EXPECT_EQ(c.text(c.word(first)), "count");
    EXPECT_EQ(c.word(first + 24), IMC_NO_OFFSET) << "a null name";
    EXPECT_EQ(c.text(c.word(first + 48)), "big");
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(c.word(first + 24 * i + 4), zt_uint32_t(11 + i));
        EXPECT_EQ(c.word(first + 24 * i + 8), zt_uint32_t(attrs[i].mc_at_dtype));
        EXPECT_EQ(c.word(first + 24 * i + 12), 0u);
    }
    EXPECT_EQ(zt_int32_t(c.word(first + 16)), -5);
    EXPECT_EQ(c.word(first + 24 + 16), 0u) << "the string anchors at the area's start";
    EXPECT_EQ(c.text(area + c.word(first + 24 + 16)), "hello");
    EXPECT_EQ(c.word(first + 48 + 16), 0x05060708u);
    EXPECT_EQ(c.word(first + 48 + 20), 0x01020304u);
    // A record array that runs out of value room is error 18 (the builders rebuild).
    Cmd small(area + 4, area);
    used = 0;
    EXPECT_EQ(imc_bld_proto_cmd_attrs_value(conv, attrs, 3, small.b.data(), &used, first), 18);
    cu_iconv_close_1(conv);
}

TEST(Pieces, StructuredData)
{
    cu_iconv_t conv = open_to_proto("UTF-8");
    zt_uint32_t size = 9;
    EXPECT_EQ(imc_bld_proto_cmd_structured_data_info(1, "data", nullptr, &size), 0);
    EXPECT_EQ(size, 0u);
    Cmd c(64, 64);
    zt_uint32_t used = 0;
    ASSERT_EQ(imc_bld_proto_cmd_structured_data(conv, "data", nullptr, c.b.data(), &used, 40), 0);
    EXPECT_EQ(c.word(40), IMC_NO_OFFSET);
    EXPECT_EQ(c.word(44), 0u);
    EXPECT_EQ(used, 0u);

    // Structured data inside structured data is refused, named by the caller's name.
    zt_structured_data_t inner{};
    zt_structured_data_t outer{};
    outer.element_count = 1;
    outer.elements[0].data_type = ZT_SD_PTR;
    outer.elements[0].value.ptr_sd = &inner;
    EXPECT_EQ(imc_bld_proto_cmd_structured_data_info(1, "data", &outer, &size), 31);
    EXPECT_EQ(errmsg(), "2610-631 \"data\" is structured data that includes a subtype that is not allowed.");

    // One element written into the area, its anchor at 40.
    zt_structured_data_t sd{};
    sd.element_count = 1;
    sd.elements[0].data_type = ZT_UINT32;
    sd.elements[0].value.val_uint32 = 77;
    ASSERT_EQ(imc_bld_proto_cmd_structured_data_info(1, "data", &sd, &size), 0);
    Cmd w(48 + size, 48);
    used = 0;
    ASSERT_EQ(imc_bld_proto_cmd_structured_data(conv, "data", &sd, w.b.data(), &used, 40), 0);
    EXPECT_EQ(used, size);
    EXPECT_EQ(w.word(40), 0u);
    EXPECT_EQ(w.word(44), size);
    EXPECT_EQ(w.word(48), 1u) << "the element count";
    cu_iconv_close_1(conv);
}

TEST(Pieces, ResultCodeTable)
{
    struct Row {
        int pmsg, error;
        const char *message; // null: not compared
    } rows[] = {
        {ZT_PMSG_BAD_DATA_TYPE, 28, "2610-628 The data type specified for \"attr\", 7, is not valid."},
        {ZT_PMSG_NULL_POINTER, 29, "2610-629 The pointer specified for \"attr\", data type 7, is not valid."},
        {ZT_PMSG_NEGATIVE_SBS, 30,
         "2610-630 The value for \"attr\" is a structured byte string whose length is not valid."},
        {ZT_PMSG_NOT_IN_SD, 31, "2610-631 \"attr\" is structured data that includes a subtype that is not allowed."},
        {ZT_PMSG_NO_ROOM, 18, nullptr},
        {ZT_PMSG_INVALID_STRING, 36, "2610-636 A string was provided that is not valid in the current locale."},
        {ZT_PMSG_NO_MEMORY, 1, nullptr},
        {ZT_PMSG_IN_PLACE, 1, nullptr},
        {ZT_PMSG_FAILED, 1, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pmsg);
        EXPECT_EQ(imc_pmsg_error(r.pmsg, "attr", 7), r.error);
        if (r.message != nullptr) {
            EXPECT_EQ(errmsg(), r.message);
        }
    }
}

// The driver: a placement short of room rebuilds once with the maximum factor; equal
// factors make the shortage error 1; other failures are not retried.
TEST(Pieces, OneRebuildWithTheMaximumFactor)
{
    cu_iconv_t conv = open_to_proto("UTF-8"); // nominal 1, maximum 8
    ASSERT_LT(conv->cui_nominal_multiplier, conv->cui_maximum_multiplier);
    // Bytes that are not UTF-8 travel as an escape, longer than the bytes themselves.
    const zt_char_t *text = reinterpret_cast<const zt_char_t *>("\xff\xfe\xfd\xfc");
    std::vector<zt_uint16_t> factors;
    auto body = [&](ImcCmdBuf &b) {
        factors.push_back(b.factor);
        if (!b.add(40) || !b.add_string(text))
            return 24;
        if (int rc = b.allocate(9, 40, false))
            return rc;
        return b.place(text, 32);
    };
    zt_uint8_t *cmd = nullptr;
    ASSERT_EQ(imc_build_cmd(conv, &cmd, body), 0);
    EXPECT_EQ(factors, (std::vector<zt_uint16_t>{1, 8}));
    EXPECT_EQ(imc_cmd_u32(cmd) % 8, 0u);
    EXPECT_LT(imc_cmd_u32(cmd), 40u + 8 * 4 + 1 + 7) << "shrunk to its used length";
    EXPECT_EQ(imc_cmd_u32(cmd + 32), 40u);
    free(cmd);

    const zt_uint16_t maximum = conv->cui_maximum_multiplier;
    conv->cui_maximum_multiplier = conv->cui_nominal_multiplier;
    factors.clear();
    cmd = nullptr;
    EXPECT_EQ(imc_build_cmd(conv, &cmd, body), 1);
    EXPECT_EQ(factors, (std::vector<zt_uint16_t>{1}));
    EXPECT_EQ(cmd, nullptr);
    conv->cui_maximum_multiplier = maximum;
    cu_iconv_close_1(conv);
}

// Under an ISO-8859-1 locale (generated into the build tree) the session's converters
// are the locale's: a class name goes out as glibc's iconv converts it, and a response's
// string comes back in the locale's code set.
TEST(Pieces, LocaleCodeSetBothWays)
{
    ASSERT_NE(setlocale(LC_ALL, "en_US.ISO-8859-1"), nullptr)
        << "en_US.ISO-8859-1 not under LOCPATH=" << (getenv("LOCPATH") ?: "");
    const std::string codeset = nl_langinfo(CODESET);
    ASSERT_EQ(codeset, "ISO-8859-1");
    {
        FamilySession fs(codeset.c_str());
        mc_enumerate_rsp_t *rsp = nullptr;
        zt_uint32_t count = 0;
        int rc = -1;
        std::thread t([&] {
            rc = mc_enumerate_resources_bp_1(fs.hndl, &rsp, &count, (zt_char_t *)"Gr\xf6\xdf" "e", nullptr);
        });
        const std::vector<std::string> lines = fs.sent();
        ASSERT_EQ(lines.size(), 2u);
        const std::string want = iconv_reference("Gr\\366\\337e", "ISO-8859-1") + "00";
        EXPECT_NE(lines[1].find("class=40:" + want.substr(0, want.size() - 2) + " "), std::string::npos)
            << lines[1] << " wants " << want;
        fs.answer("{\"group\": 0, \"responses\": [{\"kind\": \"enum\", \"cmd\": " + id_json(line_id(lines[1])) +
                  ", \"handles\": [], \"class\": \"Gr\\u00f6\\u00dfe\"}]}");
        t.join();
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(count, 1u);
        EXPECT_STREQ(reinterpret_cast<char *>(rsp[0].mc_class_name), "Gr\xf6\xdf" "e");
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
    setlocale(LC_ALL, "C");
}
