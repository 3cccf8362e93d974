// The six query families on the test session: the three body forms as dizwire reads
// them, the records of handle, select and class queries from responses dizwire builds
// (attributes of every scalar type and a string), the length rules, and the ordered-group
// targets.
#include <gtest/gtest.h>

#include <zt_pmsg.h>

#include "mc_family_util.h"

using namespace mctest;

namespace {

// Builds the JSON text for one query response. `attrs` is pasted in as ready-made objects, so an
// empty string gives an empty list. `extra` lands inside the object after the flags and must
// therefore begin with a comma; the tests use it to state a false length or count. `id1` is the
// second number of the handle, which lets a test tell one record from another.
std::string query_rsp(zt_uint32_t code, zt_uint32_t id, const std::string &attrs, bool last = true,
                      const char *extra = "", zt_uint32_t id1 = 77)
{
    // Flags is 1 just for the last response of a command. A command with two records sends the
    // first with 0 and the second with 1.
    return "{\"kind\": \"query\", \"code\": " + std::to_string(code) + ", \"cmd\": " + std::to_string(id) +
           ", \"handle\": [1, " + std::to_string(id1) + ", 2, 3, 4], \"class\": \"Cls\", \"attrs\": [" + attrs +
           "], \"flags\": " + (last ? "1" : "0") + extra + "}";
}
// Data type 2 comes back as ZT_INT32 and 8 as ZT_CHAR_PTR, so the pair covers a value held in
// place and one reached through a pointer.
const std::string TWO_ATTRS = "{\"name\": \"Size\", \"id\": 3, \"dtype\": 2, \"value\": -7}, "
                              "{\"name\": \"Name\", \"id\": 4, \"dtype\": 8, \"value\": \"disk\"}";


} // namespace

// mc_query_p_handle_bp_1 first: one record, its handle the response's.
TEST(Query, HandleQueryReturnsOneRecord)
{
    FamilySession fs;
    mc_query_rsp_t *rsp = nullptr;
    zt_char_t *names[] = {(zt_char_t *)"Size", (zt_char_t *)"Name"};
    int rc = -1;
    // The answer is built from the id of the command that was sent, since a response is matched to
    // its command by that id.
    const auto lines = run_answered(
        fs, [&] { return mc_query_p_handle_bp_1(fs.hndl, &rsp, rsrc_handle(5), names, 2); },
        [](zt_uint32_t id) { return group_json({query_rsp(0x8000000C, id, TWO_ATTRS)}); }, &rc);
    ASSERT_EQ(lines.size(), 2u);
    // Offsets worked through: two 4-byte name slots from 60 put the first string at 68 (0x44).
    // "Size" with its terminator takes 5 bytes, so "Name" starts at 73 and ends at 78, and the
    // length is rounded up to 80.
    EXPECT_EQ(body_of(lines[1]), "query-handle code=0x8000000c len=80 area=0xffffffff/0 handle=1.5.0.0.0 word52=0 "
                                 "count=2 slot60=0x44 names=68:53697a65,73:4e616d65");
    ASSERT_EQ(rc, 0);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->mc_rsrc_hndl.id.id1, 77u) << "the response's handle, not the one passed";
    EXPECT_EQ(rsp->mc_rsrc_hndl.id.id4, 4u);
    ASSERT_EQ(rsp->mc_attr_count, 2u);
    EXPECT_STREQ(reinterpret_cast<char *>(rsp->mc_attrs[0].mc_at_name), "Size");
    EXPECT_EQ(rsp->mc_attrs[0].mc_at_dtype, ZT_INT32);
    EXPECT_EQ(rsp->mc_attrs[0].mc_at_value.val_int32, -7);
    EXPECT_EQ(rsp->mc_attrs[1].mc_at_id, 4u);
    EXPECT_EQ(rsp->mc_attrs[1].mc_at_dtype, ZT_CHAR_PTR);
    EXPECT_STREQ(reinterpret_cast<char *>(rsp->mc_attrs[1].mc_at_value.ptr_char), "disk");
    EXPECT_EQ(mc_free_response_1(rsp), 0);
}

// One attribute of every data type 2 to 22, each converted to its client value.
TEST(Query, EveryDataType)
{
    FamilySession fs;
    mc_query_rsp_t *rsp = nullptr;
    int rc = -1;
    // The attribute list passed is empty; `every_type` has dizwire lay out the attributes itself.
    run_answered(
        fs, [&] { return mc_query_d_handle_bp_1(fs.hndl, &rsp, rsrc_handle(5), nullptr, 0); },
        [](zt_uint32_t id) { return group_json({query_rsp(0x0000000D, id, "", true, ", \"every_type\": true")}); },
        &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(rsp->mc_attr_count, 21u);
    const mc_attribute_t *a = rsp->mc_attrs;
    // Attribute i carries data type i + 2 and the name "t" with that number, so index 0 is "t2"
    // and index 20 is "t22". The indexes below follow from this: a[6] is type 8, the string.
    for (zt_uint32_t i = 0; i < 21; ++i) {
        EXPECT_EQ(a[i].mc_at_dtype, zt_data_type_t(i + 2));
        EXPECT_EQ(std::string(reinterpret_cast<char *>(a[i].mc_at_name)), "t" + std::to_string(i + 2));
    }
    EXPECT_EQ(a[0].mc_at_value.val_int32, -5);
    // The value needs more than 32 bits; cut to its low 32 bits it would read as 0.
    EXPECT_EQ(a[2].mc_at_value.val_int64, -(zt_int64_t(1) << 40));
    // 1.5 is exact in binary floating point, so plain equality holds for both widths.
    EXPECT_EQ(a[4].mc_at_value.val_float32, 1.5f);
    EXPECT_EQ(a[5].mc_at_value.val_float64, 1.5);
    EXPECT_STREQ(reinterpret_cast<char *>(a[6].mc_at_value.ptr_char), "text");
    EXPECT_EQ(a[7].mc_at_value.ptr_binary->length, 2u);
    EXPECT_EQ(a[8].mc_at_value.ptr_rsrc_handle->id.id4, 5u);
    ASSERT_EQ(a[9].mc_at_value.ptr_sd->element_count, 2u);
    // A string inside structured data: the pointer of the nested element has to be usable too, not
    // just those of the outer attributes.
    EXPECT_STREQ(reinterpret_cast<char *>(a[9].mc_at_value.ptr_sd->elements[1].value.ptr_char), "in sd");
    EXPECT_EQ(a[17].mc_at_value.ptr_array->element_count, 2u);
    EXPECT_EQ(mc_free_response_1(rsp), 0);
}

// Each row makes one call in a fresh session and compares the whole decoded body. The strings
// follow the name slots in a fixed order: names, then select string, then class. In the first row
// three slots end at 72, the names take 72, 74 and 77, the select string 79 and the class 81; the
// end at 83 rounds up to 88.
TEST(Query, BodyForms)
{
    zt_char_t *three[] = {(zt_char_t *)"a", (zt_char_t *)"bb", (zt_char_t *)"c"};
    zt_char_t *with_null[] = {(zt_char_t *)"a", nullptr, (zt_char_t *)"c"};
    // `call` gets the address of the response pointer as void *, and each row casts it to the type
    // its function takes. `code` is what the answer must carry for that function.
    struct Row {
        const char *what;
        std::function<int(FamilySession &, void *)> call;
        zt_uint32_t code;
        const char *line;
    } rows[] = {
        {"select, three names",
         [&](FamilySession &fs, void *r) {
             // The select forms require somewhere to put the record count; this test does not read
             // it.
             static zt_uint32_t n;
             return mc_query_p_select_bp_1(fs.hndl, (mc_query_rsp_t **)r, &n, (zt_char_t *)"C", (zt_char_t *)"S",
                                           three, 3);
         },
         0x8800000A,
         "query-select code=0x8800000a len=88 area=0xffffffff/0 class=81:43 select=79:53 word52=0 count=3 "
         "slot60=0x48 names=72:61,74:6262,77:63"},
        {"select, no names, null select",
         [&](FamilySession &fs, void *r) {
             // With no names there is still one slot at 60, holding 0, so the class string starts
             // at 64 and not at 60.
             static zt_uint32_t n;
             return mc_query_d_select_bp_1(fs.hndl, (mc_query_rsp_t **)r, &n, (zt_char_t *)"C", nullptr, nullptr, 0);
         },
         0x0800000B,
         "query-select code=0x800000b len=72 area=0xffffffff/0 class=64:43 select=none word52=0 count=0 slot60=0x0 names="},
        {"handle, a null name takes no space",
         [&](FamilySession &fs, void *r) {
             // The null name still counts and keeps its slot: count is 3 and the strings start at
             // 72, but "c" follows "a" directly at 74.
             return mc_query_d_handle_bp_1(fs.hndl, (mc_query_rsp_t **)r, rsrc_handle(9), with_null, 3);
         },
         0x0000000D,
         "query-handle code=0xd len=80 area=0xffffffff/0 handle=1.9.0.0.0 word52=0 count=3 slot60=0x48 "
         "names=72:61,none,74:63"},
        {"class, one name",
         [&](FamilySession &fs, void *r) {
             // A count of 1 takes just the first entry of the shared three-name array.
             return mc_class_query_p_bp_1(fs.hndl, (mc_class_query_rsp_t **)r, (zt_char_t *)"IW.Fs", three, 1);
         },
         0x0400000E,
         "query-class code=0x400000e len=72 area=0xffffffff/0 class=66:49572e4673 word52=0 count=1 slot60=0x40 "
         "names=64:61"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FamilySession fs;
        void *rsp = nullptr;
        int rc = -1;
        const zt_uint32_t code = r.code;
        const auto lines = run_answered(
            fs, [&] { return r.call(fs, &rsp); },
            [&](zt_uint32_t id) { return group_json({query_rsp(code, id, "")}); }, &rc);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(body_of(lines[1]), r.line);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

TEST(Query, SelectQueryTwoRecordsAndClassQuery)
{
    FamilySession fs;
    mc_query_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    int rc = -1;
    run_answered(
        fs,
        [&] { return mc_query_p_select_bp_1(fs.hndl, &rsp, &count, (zt_char_t *)"C", nullptr, nullptr, 0); },
        [](zt_uint32_t id) {
            // Both responses carry the same command id; the first lacks the last flag, so the call
            // goes on until the second arrives. Ids 1 and 2 show that the records keep the order
            // of arrival.
            return group_json({query_rsp(0x8800000A, id, TWO_ATTRS, false, "", 1), query_rsp(0x8800000A, id, "", true, "", 2)});
        },
        &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(rsp[0].mc_rsrc_hndl.id.id1, 1u);
    EXPECT_EQ(rsp[0].mc_attr_count, 2u);
    EXPECT_EQ(rsp[1].mc_rsrc_hndl.id.id1, 2u);
    EXPECT_EQ(rsp[1].mc_attr_count, 0u);
    // A record without attributes has a null pointer, so a reader must go by the count before
    // touching the array.
    EXPECT_EQ(rsp[1].mc_attrs, nullptr);
    // The records form one array, released by a single call on its first element.
    EXPECT_EQ(mc_free_response_1(rsp), 0);

    mc_class_query_rsp_t *crsp = nullptr;
    run_answered(
        fs, [&] { return mc_class_query_d_bp_1(fs.hndl, &crsp, (zt_char_t *)"Cls", nullptr, 0); },
        [](zt_uint32_t id) { return group_json({query_rsp(0x0400000F, id, TWO_ATTRS)}); }, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_STREQ(reinterpret_cast<char *>(crsp->mc_class_name), "Cls");
    EXPECT_EQ(crsp->mc_attr_count, 2u);
    EXPECT_EQ(mc_free_response_1(crsp), 0);
}

// Responses that break the rules fail the session: error 1.
TEST(Query, ResponsesThatBreakTheRules)
{
    // The first row falls short by the same formula as the second: two attributes need 88 + 24 * 2
    // = 136 bytes, and the response says 130.
    struct Row {
        const char *what;
        bool class_query;
        std::function<std::string(zt_uint32_t)> answer;
    } rows[] = {
        {"130 bytes claiming two attributes",
         false,
         [](zt_uint32_t id) { return group_json({query_rsp(0x8000000C, id, TWO_ATTRS, true, ", \"length\": 130")}); }},
        {"a count that wraps 32 bits",
         false,
         // 88 + 24 * 0xAAAAAAAB wraps to 96 in 32 bits
         [](zt_uint32_t id) {
             // 24 * 2863311531 is 68719476744, which is 8 above 2^36. A size computed in 32 bits
             // would be 88 + 8 = 96, exactly the stated length, and the huge count would pass.
             return group_json({query_rsp(0x8000000C, id, "", true, ", \"count\": 2863311531, \"length\": 96")});
         }},
        {"a single-record query answered twice",
         true,
         [](zt_uint32_t id) {
             return group_json({query_rsp(0x0400000F, id, "", false), query_rsp(0x0400000F, id, "", true)});
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FamilySession fs;
        void *rsp = nullptr;
        int rc = -1;
        run_answered(
            fs,
            [&] {
                return r.class_query ? mc_class_query_d_bp_1(fs.hndl, (mc_class_query_rsp_t **)&rsp,
                                                             (zt_char_t *)"Cls", nullptr, 0)
                                     : mc_query_p_handle_bp_1(fs.hndl, (mc_query_rsp_t **)&rsp, rsrc_handle(1), nullptr, 0);
            },
            r.answer, &rc);
        EXPECT_EQ(rc, 1);
        // The caller gets no partial result, so there is nothing to free after the failure.
        EXPECT_EQ(rsp, nullptr);
        EXPECT_TRUE(fs.locked([&] { return (fs.s->ses_flags & IMC_SES_FAILED) != 0; }));
    }
}

TEST(Query, OrderedGroupsAndArgumentChecks)
{
    FamilySession fs;
    mc_cmdgrp_hndl_t grp = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &grp), 0);
    mc_query_rsp_t *a = nullptr, *b = nullptr;
    zt_uint32_t n = 0;
    // The first command fixes the ordered group's kind and target; the later ones are compared
    // with it. Another handle gives 27, another kind of query gives 26.
    EXPECT_EQ(mc_query_p_handle_ap_1(grp, &a, rsrc_handle(1), nullptr, 0), 0);
    EXPECT_EQ(mc_query_p_handle_ap_1(grp, &b, rsrc_handle(2), nullptr, 0), 27);
    EXPECT_EQ(mc_query_p_handle_ap_1(grp, &b, rsrc_handle(1), nullptr, 0), 0);
    EXPECT_EQ(mc_query_d_select_ap_1(grp, &b, &n, (zt_char_t *)"C", nullptr, nullptr, 0), 26);
    // Handle 1 is the group's own target, so this 26 comes from the d form differing from the p
    // form alone.
    EXPECT_EQ(mc_query_d_handle_ap_1(grp, &b, rsrc_handle(1), nullptr, 0), 26);
    EXPECT_EQ(mc_class_query_p_ap_1(grp, (mc_class_query_rsp_t **)&b, (zt_char_t *)"C", nullptr, 0), 26);
    EXPECT_EQ(mc_cancel_cmd_grp_1(grp), 0);

    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &grp), 0);
    EXPECT_EQ(mc_query_p_select_ap_1(grp, &a, &n, (zt_char_t *)"C", (zt_char_t *)"X>1", nullptr, 0), 0);
    // For select queries the target includes the class: the select string is the same and "D"
    // alone causes the 27.
    EXPECT_EQ(mc_query_p_select_ap_1(grp, &a, &n, (zt_char_t *)"D", (zt_char_t *)"X>1", nullptr, 0), 27);
    EXPECT_EQ(mc_cancel_cmd_grp_1(grp), 0);

    // A null name list with names counted: refused before anything is built.
    EXPECT_EQ(mc_query_p_handle_bp_1(fs.hndl, &a, rsrc_handle(1), nullptr, 2), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"attr_names\", data type 19, is not valid.");
    EXPECT_EQ(mc_class_query_p_bp_1(fs.hndl, (mc_class_query_rsp_t **)&a, (zt_char_t *)"C", nullptr, 1), 29);
    // The list is null here too, yet the result is 24, so the count is checked before the pointer.
    // With 4-byte slots from offset 60, 60 + 4 * 0x3FFFFFF1 is exactly 2^32, the first count whose
    // size no longer fits 32 bits.
    EXPECT_EQ(mc_query_p_handle_bp_1(fs.hndl, &a, rsrc_handle(1), nullptr, 0x3FFFFFF1), 24);
    // A single-record query takes no count: the builder's kind decides, a null response
    // pointer is the machinery's 21.
    EXPECT_EQ(mc_query_p_handle_bp_1(fs.hndl, nullptr, rsrc_handle(1), nullptr, 0), 21);
    EXPECT_EQ(mc_query_p_select_bp_1(fs.hndl, &a, nullptr, (zt_char_t *)"C", nullptr, nullptr, 0), 22);
    EXPECT_TRUE(fs.nothing_sent());
    EXPECT_EQ(a, nullptr);
}

// A big-endian daemon's responses: the protocol library's conversion of each turns it
// into the little-endian one dizwire lays out, field for field (every data type but the
// structured byte string, the
// handles of an enumerate, a class name), so the mappings read the same bytes.
TEST(Query, BigEndianResponsesConvertToTheLittleEndianOnes)
{
    // JSON has no hexadecimal numbers, hence the decimals: 65536 is the 0x10000 of the other specs
    // and 2147483701 is 0x80000035.
    const std::vector<std::string> specs = {
        // a structured byte string is its client's layout: no receiver converts it
        query_rsp(0x8000000C, 0x10000, "", true, ", \"every_type\": true, \"no_sbs\": true"),
        query_rsp(0x0400000F, 0x10000, TWO_ATTRS, true),
        "{\"kind\": \"enum\", \"cmd\": 65536, \"handles\": [[1, 2, 3, 4, 5], [1, 6, 0, 0, 0]], \"class\": \"Cls\"}",
        "{\"kind\": \"rsrc\", \"code\": 2147483701, \"cmd\": 65536, \"handle\": [1, 42, 0, 0, 0], \"error\": 3}",
    };
    for (const std::string &spec : specs) {
        SCOPED_TRACE(spec);
        // The closing brace is left off so that the second run can add the byte order to the same
        // object.
        const std::string one = "{\"group\": 0, \"responses\": [" + spec + "]";
        const Bytes little = unhex_bytes(run_python("mc_cmds.py", "rsp '" + one + "}'"));
        const Bytes big = unhex_bytes(run_python("mc_cmds.py", "rsp '" + one + ", \"order\": \"big\"}'"));
        ASSERT_EQ(little.size(), big.size());
        // The response starts after the 32-byte group header; its length word is
        // converted with it, as the reader does.
        Bytes rsp(big.begin() + 32, big.end());
        // The conversion works in place on the copy.
        ASSERT_EQ(zt_pmsg_convert_dizcp_response_1(rsp.data()), 0);
        EXPECT_EQ(hex(rsp), hex(Bytes(little.begin() + 32, little.end())));
    }
}
