// Setting attribute values: the three bodies as dizwire reads them, the records of set and
// class set responses (the failed attributes with their errors), the length rules, the
// ordered-group targets and the argument checks on the test session; then a session
// against dizpeer.
#include <gtest/gtest.h>

#include "mc_family_util.h"
#include "mc_peer.h"

using namespace mctest;

namespace {

// These codes serve both ways: the body each call builds must carry its code, and the canned
// response is given the same one.
constexpr zt_uint32_t SET_SELECT = 0x8800001E, SET_HANDLE = 0x8000001F, CLASS_SET = 0x04000020;

// Builds one response for command id. extra is pasted in after the flags, so it has to begin with
// a comma. last=false leaves the flags 0, meaning more responses to the same command follow; a
// script whose final response lacks last=true never completes the command.
std::string set_json(zt_uint32_t code, zt_uint32_t id, const std::string &extra = "", bool last = true)
{
    return "{\"kind\": \"set\", \"code\": " + std::to_string(code) + ", \"cmd\": " + std::to_string(id) +
           ", \"flags\": " + (last ? "1" : "0") + extra + "}";
}

// Casts away const to suit the API's unqualified string parameters. The bytes are string literals,
// so nothing may write through the result.
zt_char_t *text(const char *s) { return reinterpret_cast<zt_char_t *>(const_cast<char *>(s)); }

// A null name is allowed: the attribute then goes out by its id alone, which the dump shows as
// "none" in place of an offset and a name.
mc_attribute_t int_attr(const char *name, diz_attribute_id_t id, zt_int32_t v)
{
    mc_attribute_t a{};
    a.mc_at_name = name != nullptr ? text(name) : nullptr;
    a.mc_at_id = id;
    a.mc_at_dtype = ZT_INT32;
    a.mc_at_value.val_int32 = v;
    return a;
}
// The id is fixed at 4, which the expected lines repeat ("/4/8/": id 4, data type 8). A null v
// gives the bad value pointer that the argument checks need.
mc_attribute_t str_attr(const char *name, const char *v)
{
    mc_attribute_t a{};
    a.mc_at_name = text(name);
    a.mc_at_id = 4;
    a.mc_at_dtype = ZT_CHAR_PTR;
    a.mc_at_value.ptr_char = v != nullptr ? text(v) : nullptr;
    return a;
}

// Hex digits, two to a byte: 24 digits for the 12 zero bytes of a selection body, 32 for the 16 of
// a class set body.
const std::string ZEROS12(24, '0'), ZEROS16(32, '0');

} // namespace

// Checks each body byte for byte. The fixed part is 80 bytes for up to one attribute and grows by
// 24 for each further one. The value data area follows if a value needs it, then the attribute
// names, the select string and the class, each with its terminating null, and the total is rounded
// up to a multiple of 8.
TEST(Set, BuildTables)
{
    mc_attribute_t one = int_attr("Size", 3, 5);
    mc_attribute_t two[] = {int_attr("Size", 3, 5), int_attr(nullptr, 9, 7)};
    mc_attribute_t s = str_attr("Name", "disk");
    struct Row {
        const char *what;
        std::function<int(FamilySession &, void *)> call;
        zt_uint32_t code;
        // The expected dump, where a number before a colon is an offset in the body. In the first
        // row "X>1" and its null fill 80 to 83, "Cls" starts at 84 and ends the body at 88.
        std::string line;
    } rows[] = {
        {"by selection, no attributes: 80-byte fixed part, the select string, then the class",
         [](FamilySession &fs, void *r) {
             // The row's signature passes only the response pointer, so the count lives here.
             // Being static, its address stays valid after the lambda returns; its value is not
             // looked at in this test.
             static zt_uint32_t n;
             return mc_set_select_bp_1(fs.hndl, (mc_set_rsp_t **)r, &n, text("Cls"), text("X>1"), nullptr, 0);
         },
         SET_SELECT,
         "set-select code=0x8800001e len=88 area=0xffffffff/0 class=84:436c73 select=80:583e31 zeros=" + ZEROS12 +
             " count=0 attrs="},
        {"by selection, one ZT_CHAR_PTR: word 5 is 80, then the name, the select string, the class",
         [&](FamilySession &fs, void *r) {
             // With a string value: "disk" and its null take 5 bytes, padded to an 8-byte area at
             // 80. The name follows at 88, the select string at 93, the class at 97, and the end
             // at 101 rounds up to 104.
             static zt_uint32_t n;
             return mc_set_select_bp_1(fs.hndl, (mc_set_rsp_t **)r, &n, text("Cls"), text("X>1"), &s, 1);
         },
         SET_SELECT,
         "set-select code=0x8800001e len=104 area=0x50/8 class=97:436c73 select=93:583e31 zeros=" + ZEROS12 +
             " count=1 attrs=88:4e616d65/4/8/0000000008000000/6469736b"},
        {"by handle, one ZT_INT32: the value in the slot, no value data area",
         [&](FamilySession &fs, void *r) {
             return mc_set_handle_bp_1(fs.hndl, (mc_set_rsp_t **)r, rsrc_handle(5), &one, 1);
         },
         SET_HANDLE,
         "set-handle code=0x8000001f len=88 area=0xffffffff/0 handle=1.5.0.0.0 count=1 "
         "attrs=80:53697a65/3/2/0500000000000000/5"},
        {"by handle, one ZT_CHAR_PTR: word 5 is 80",
         [&](FamilySession &fs, void *r) {
             return mc_set_handle_bp_1(fs.hndl, (mc_set_rsp_t **)r, rsrc_handle(5), &s, 1);
         },
         SET_HANDLE,
         "set-handle code=0x8000001f len=96 area=0x50/8 handle=1.5.0.0.0 count=1 "
         "attrs=88:4e616d65/4/8/0000000008000000/6469736b"},
        {"class set, two attributes, one without a name: fixed part 104",
         [&](FamilySession &fs, void *r) {
             // Two attributes make the fixed part 80 + 24 = 104. Only "Size" takes name bytes, 104
             // to 108, so the class starts at 109; it ends at 113, rounded up to 120.
             return mc_class_set_bp_1(fs.hndl, (mc_class_set_rsp_t **)r, text("Cls"), two, 2);
         },
         CLASS_SET,
         "class-set code=0x4000020 len=120 area=0xffffffff/0 class=109:436c73 zeros=" + ZEROS16 +
             " count=2 attrs=104:53697a65/3/2/0500000000000000/5;none/9/2/0700000000000000/7"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new session for each row, so the captured lines belong to this row's call alone.
        FamilySession fs;
        void *rsp = nullptr;
        int rc = -1;
        const zt_uint32_t code = r.code;
        const auto lines = run_answered(
            fs, [&] { return r.call(fs, &rsp); },
            [&](zt_uint32_t id) { return group_json({set_json(code, id, ", \"class\": \"Cls\"")}); }, &rc);
        // Must stop the test here, because the next check indexes the second line.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(body_of(lines[1]), r.line);
        EXPECT_EQ(rc, 0) << errmsg();
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

TEST(Set, Records)
{
    FamilySession fs;
    mc_attribute_t one = int_attr("Size", 3, 5);
    // One resource: the failed attribute with its own error.
    mc_set_rsp_t *r = nullptr;
    int rc = -1;
    run_answered(
        fs, [&] { return mc_set_handle_bp_1(fs.hndl, &r, rsrc_handle(5), &one, 1); },
        [](zt_uint32_t id) {
            // The response carries two separate errors: 3 for the resource as a whole and 7 for
            // the one attribute. Neither becomes the call's return value, which stays 0; a caller
            // finds them only in the record.
            return group_json({set_json(SET_HANDLE, id, ", \"handle\": [1, 5, 0, 0, 0], \"error\": 3, "
                                                        "\"eattrs\": [{\"error\": 7, \"name\": \"Size\"}]")});
        },
        &rc);
    ASSERT_EQ(rc, 0) << errmsg();
    EXPECT_EQ(r->mc_error.mc_errnum, 3u);
    EXPECT_EQ(r->mc_rsrc_hndl.id.id1, 5u);
    ASSERT_EQ(r->mc_attr_count, 1u);
    EXPECT_STREQ(reinterpret_cast<char *>(r->mc_error_attrs[0].mc_at_name), "Size");
    EXPECT_EQ(r->mc_error_attrs[0].mc_error.mc_errnum, 7u);
    EXPECT_STREQ(reinterpret_cast<char *>(r->mc_error_attrs[0].mc_error.mc_error_msg), "not set");
    EXPECT_EQ(mc_free_response_1(r), 0);

    // By selection: three resources, three records in arrival order; none failed: null.
    zt_uint32_t n = 0;
    run_answered(
        fs, [&] { return mc_set_select_bp_1(fs.hndl, &r, &n, text("Cls"), nullptr, &one, 1); },
        [](zt_uint32_t id) {
            // All three share one command id and only the last has its flag set, so the call
            // gathers them into one array. The ids 3, 1, 2 are out of order so that a sorted
            // result would fail the checks below.
            return group_json({set_json(SET_SELECT, id, ", \"handle\": [1, 3, 0, 0, 0]", false),
                               set_json(SET_SELECT, id, ", \"handle\": [1, 1, 0, 0, 0], \"eattrs\": "
                                                        "[{\"error\": 7, \"name\": \"Size\"}]", false),
                               set_json(SET_SELECT, id, ", \"handle\": [1, 2, 0, 0, 0]")});
        },
        &rc);
    ASSERT_EQ(rc, 0) << errmsg();
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(r[0].mc_rsrc_hndl.id.id1, 3u);
    EXPECT_EQ(r[1].mc_rsrc_hndl.id.id1, 1u);
    EXPECT_EQ(r[2].mc_rsrc_hndl.id.id1, 2u);
    EXPECT_EQ(r[0].mc_error_attrs, nullptr);
    EXPECT_EQ(r[0].mc_attr_count, 0u);
    EXPECT_EQ(r[1].mc_attr_count, 1u);
    // One free for the array of three records, not one for each.
    EXPECT_EQ(mc_free_response_1(r), 0);

    // A class: its name and the failed attributes.
    mc_class_set_rsp_t *c = nullptr;
    run_answered(
        fs, [&] { return mc_class_set_bp_1(fs.hndl, &c, text("Cls"), &one, 1); },
        [](zt_uint32_t id) {
            // The second failed attribute has no name. It must still be counted and keep its
            // error, with a null name pointer for callers to test before use.
            return group_json({set_json(CLASS_SET, id, ", \"class\": \"Cls\", \"eattrs\": [{\"error\": 7, "
                                                       "\"name\": \"Size\"}, {\"error\": 8}]")});
        },
        &rc);
    ASSERT_EQ(rc, 0) << errmsg();
    EXPECT_STREQ(reinterpret_cast<char *>(c->mc_class_name), "Cls");
    ASSERT_EQ(c->mc_attr_count, 2u);
    EXPECT_EQ(c->mc_error_attrs[1].mc_at_name, nullptr);
    EXPECT_EQ(c->mc_error_attrs[1].mc_error.mc_errnum, 8u);
    EXPECT_EQ(mc_free_response_1(c), 0);

    // Callbacks: one record each.
    static std::vector<zt_uint32_t> seen;
    // The vector is static because the callback captures nothing and could not reach a local. It
    // therefore outlives the test body, and is emptied in case the test is repeated in one
    // process.
    seen.clear();
    run_answered(
        fs,
        [&] {
            // The callback form hands over each record by itself, and the callback frees it; the
            // id is copied out first.
            return mc_set_select_bc_1(fs.hndl, [](mc_sess_hndl_t, mc_set_rsp_t *x, void *) {
                seen.push_back(x->mc_rsrc_hndl.id.id1);
                mc_free_response_1(x);
            }, nullptr, text("Cls"), text(""), &one, 1);
        },
        [](zt_uint32_t id) {
            return group_json({set_json(SET_SELECT, id, ", \"handle\": [1, 8, 0, 0, 0]", false),
                               set_json(SET_SELECT, id, ", \"handle\": [1, 9, 0, 0, 0]")});
        },
        &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen, (std::vector<zt_uint32_t>{8, 9}));
}

// Responses that break the rules fail the session: error 1.
TEST(Set, ResponsesThatBreakTheRules)
{
    const std::string one = ", \"eattrs\": [{\"error\": 7, \"name\": \"Size\"}]";
    struct Row {
        const char *what;
        // Picks both the call and the response code, which have to agree, or the row would fail
        // for a reason other than its length.
        bool class_set;
        std::string extra;
    } rows[] = {
        {"100 bytes claiming one error attribute (88 + 24 = 112)", false, one + ", \"length\": 100"},
        // 88 + 24 x 0xAAAAAAAB wraps to 96 in 32 bits
        {"a count that wraps 32 bits", false, ", \"count\": 2863311531, \"length\": 96"},
        {"an 87-byte class set response", true, ", \"length\": 87"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row leaves its session failed, so the next one cannot reuse it.
        FamilySession fs;
        void *rsp = nullptr;
        int rc = -1;
        mc_attribute_t a = int_attr("Size", 3, 5);
        run_answered(
            fs,
            [&] {
                // Both calls take the address of the same untyped pointer, which must still be
                // null afterwards: a rejected response yields no partial record.
                return r.class_set ? mc_class_set_bp_1(fs.hndl, (mc_class_set_rsp_t **)&rsp, text("C"), &a, 1)
                                   : mc_set_handle_bp_1(fs.hndl, (mc_set_rsp_t **)&rsp, rsrc_handle(1), &a, 1);
            },
            [&](zt_uint32_t id) { return group_json({set_json(r.class_set ? CLASS_SET : SET_HANDLE, id, r.extra)}); },
            &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(rsp, nullptr);
        // The return code alone would not show that the session is lost as well; the flag is read
        // under the session's lock.
        EXPECT_TRUE(fs.locked([&] { return (fs.s->ses_flags & IMC_SES_FAILED) != 0; }));
    }
}

TEST(Set, OrderedGroupsAndArgumentChecks)
{
    FamilySession fs;
    mc_attribute_t a = int_attr("Size", 3, 5);
    mc_cmdgrp_hndl_t g = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &g), 0);
    mc_set_rsp_t *r = nullptr;
    zt_uint32_t n = 0;
    // Only there to make a valid argument: the one call that takes it is refused.
    auto cb = [](mc_sess_hndl_t, mc_class_set_rsp_t *x, void *) { mc_free_response_1(x); };
    // An ordered group refuses a class set outright, even as its first command.
    EXPECT_EQ(mc_class_set_ac_1(g, cb, nullptr, text("C"), &a, 1), 26);
    // The first command fixes the group's target. Resource 1 is accepted, resource 2 gets 27, and
    // resource 1 is accepted again, so a refusal neither changes the target nor spoils the group.
    EXPECT_EQ(mc_set_handle_ap_1(g, &r, rsrc_handle(1), &a, 1), 0);
    EXPECT_EQ(mc_set_handle_ap_1(g, &r, rsrc_handle(2), &a, 1), 27);
    EXPECT_EQ(mc_set_handle_ap_1(g, &r, rsrc_handle(1), &a, 1), 0);
    EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
    // A new group, since the target is fixed per group. For selections the target includes the
    // class: C twice is accepted, D with the same select string is not.
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &g), 0);
    EXPECT_EQ(mc_set_select_ap_1(g, &r, &n, text("C"), text("X>1"), &a, 1), 0);
    EXPECT_EQ(mc_set_select_ap_1(g, &r, &n, text("C"), text("X>1"), &a, 1), 0);
    EXPECT_EQ(mc_set_select_ap_1(g, &r, &n, text("D"), text("X>1"), &a, 1), 27);
    EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);

    // Refused before anything is built or sent.
    mc_attribute_t null_value = str_attr("Name", nullptr);
    EXPECT_EQ(mc_set_handle_bp_1(fs.hndl, &r, rsrc_handle(1), &null_value, 1), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"Name\", data type 8, is not valid.");
    // A null array with a count above zero is reported under the name "attributes" with data type
    // 0, there being no attribute to name.
    EXPECT_EQ(mc_set_handle_bp_1(fs.hndl, &r, rsrc_handle(1), nullptr, 2), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"attributes\", data type 0, is not valid.");
    // The smallest count whose fixed part overflows 32 bits: 56 + 24 x 178956969 = 4294967312,
    // which would wrap to 16. Only one attribute exists behind the pointer, so the count must be
    // refused before the array is read.
    EXPECT_EQ(mc_set_select_bp_1(fs.hndl, &r, &n, text("C"), nullptr, &a, 178956969), 24);
    EXPECT_EQ(mc_class_set_bp_1(fs.hndl, (mc_class_set_rsp_t **)&r, text("C"), &a, 178956969), 24);
    EXPECT_EQ(mc_set_select_bp_1(fs.hndl, &r, nullptr, text("C"), nullptr, &a, 1), 22);
    EXPECT_EQ(mc_set_handle_bp_1(fs.hndl, nullptr, rsrc_handle(1), &a, 1), 21);
    // Covers the cancelled groups too: their accepted commands were queued but never went out.
    EXPECT_TRUE(fs.nothing_sent());
    EXPECT_EQ(r, nullptr);
}

TEST(Set, AgainstDizpeer)
{
    node_setup({"unix"});
    // The script answers commands in order, three responses to the first and one to the second, so
    // the selection has to come before the class set.
    Peer peer({}, "answer 3\nanswer 1\n");
    mc_sess_hndl_t h = 0;
    ASSERT_EQ(mc_start_session_1(nullptr, 0, 0, &h), 0) << errmsg();
    mc_attribute_t s = str_attr("Name", "disk");
    mc_set_rsp_t *r = nullptr;
    zt_uint32_t n = 0;
    ASSERT_EQ(mc_set_select_bp_1(h, &r, &n, text("Cls"), text("X>1"), &s, 1), 0) << errmsg();
    ASSERT_EQ(n, 3u);
    for (zt_uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(r[i].mc_rsrc_hndl.id.id1, 42 + i);
    ASSERT_EQ(r[0].mc_attr_count, 1u);
    EXPECT_STREQ(reinterpret_cast<char *>(r[0].mc_error_attrs[0].mc_at_name), "Size");
    EXPECT_EQ(r[1].mc_error_attrs, nullptr);
    EXPECT_EQ(mc_free_response_1(r), 0);
    mc_class_set_rsp_t *c = nullptr;
    ASSERT_EQ(mc_class_set_bp_1(h, &c, text("Cls"), &s, 1), 0) << errmsg();
    EXPECT_STREQ(reinterpret_cast<char *>(c->mc_class_name), "Cls");
    EXPECT_EQ(c->mc_attr_count, 1u);
    EXPECT_EQ(mc_free_response_1(c), 0);
    EXPECT_EQ(mc_end_session_1(h), 0);
    // The same body as the string row of BuildTables, this time as received over a real socket.
    // The peer reports on its own time, hence the wait.
    EXPECT_TRUE(peer.wait_line("body=set-select code=0x8800001e len=104 area=0x50/8 class=97:436c73 select=93:583e31 "
                               "zeros=" + ZEROS12 + " count=1 attrs=88:4e616d65/4/8/0000000008000000/6469736b"));
    // Without a select string the class directly follows the name: 88 + 5 = 93, ending at 97 and
    // rounded up to 104.
    EXPECT_TRUE(peer.wait_line("body=class-set code=0x4000020 len=104 area=0x50/8 class=93:436c73"));
}
