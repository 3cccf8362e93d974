// Handle validation, define, undefine and refresh: the bodies as dizwire reads them, the
// records from responses dizwire builds, the length rules and the argument checks on the
// test session; the integrity check that is not supported; then a session against
// dizpeer answering each command.
#include <gtest/gtest.h>

#include "mc_family_util.h"
#include "mc_peer.h"

using namespace mctest;

namespace {

// The id must be that of the command being answered. Flags 1 marks the last response to it and 0
// says that more follow. The extra text goes inside the object after other members, so it has to
// begin with a comma.
std::string rsp_json(const char *kind, zt_uint32_t code, zt_uint32_t id, const std::string &extra = "",
                     bool last = true)
{
    return std::string("{\"kind\": \"") + kind + "\", \"code\": " + std::to_string(code) +
           ", \"cmd\": " + std::to_string(id) + ", \"flags\": " + (last ? "1" : "0") + extra + "}";
}

// The cast drops const from string literals, so this is only for arguments that the library reads
// and does not write.
zt_char_t *text(const char *s) { return reinterpret_cast<zt_char_t *>(const_cast<char *>(s)); }

// The id 3 has no meaning of its own, but it shows up in the expected bodies: in
// "53697a65/3/2/..." it follows the name.
mc_attribute_t int_attr(const char *name, zt_int32_t v)
{
    mc_attribute_t a{};
    a.mc_at_name = text(name);
    a.mc_at_id = 3;
    a.mc_at_dtype = ZT_INT32;
    a.mc_at_value.val_int32 = v;
    return a;
}

// A response callback owns the record it is given and must free it, which is all this one does.
template <class R> void drop(mc_sess_hndl_t, R *r, void *) { mc_free_response_1(r); }

} // namespace

// The bytes of each command as the daemon reads them.
TEST(Define, BuildTables)
{
    mc_attribute_t one = int_attr("Size", 5);
    mc_attribute_t str{};
    str.mc_at_name = text("Name");
    str.mc_at_id = 4;
    str.mc_at_dtype = ZT_CHAR_PTR;
    str.mc_at_value.ptr_char = text("disk");
    zt_structured_data_t sd{};
    sd.element_count = 1;
    sd.elements[0].data_type = ZT_UINT32;
    sd.elements[0].value.val_uint32 = 77;
    zt_resource_handle_t two[] = {rsrc_handle(5), rsrc_handle(6)};
    // Each function returns another record type, so call takes the address of the response pointer
    // as void * and casts it. The one pointer can then be freed the same way for every row.
    struct Row {
        const char *what;
        std::function<int(FamilySession &, void *)> call;
        const char *line;
    } rows[] = {
        {"define, no attributes, no data",
         [](FamilySession &fs, void *r) {
             // The class name is at 72 even with count 0, the same offset as the first name when
             // there is one attribute. "Cls" and its zero end at 76, rounded up to 80.
             return mc_define_resource_bp_1(fs.hndl, (mc_define_rsrc_rsp_t **)r, text("Cls"), nullptr, 0, nullptr);
         },
         "define code=0x1a len=80 area=0xffffffff/0 anchor=0xffffffff/0 data=none class=72:436c73 count=0 attrs="},
        {"define, one ZT_INT32: the value in the slot at 64, the name at 72, then the class",
         [&](FamilySession &fs, void *r) {
             // "Size" and its zero take 72 to 77, then the class name ends at 81, which rounds up
             // to 88. The integer travels in its slot, so there is no area.
             return mc_define_resource_bp_1(fs.hndl, (mc_define_rsrc_rsp_t **)r, text("Cls"), &one, 1, nullptr);
         },
         "define code=0x1a len=88 area=0xffffffff/0 anchor=0xffffffff/0 data=none class=77:436c73 count=1 "
         "attrs=72:53697a65/3/2/0500000000000000/5"},
        {"define, a string and data: the data first in the area, then the string",
         [&](FamilySession &fs, void *r) {
             // The area is 24 + 8 = 32 bytes, so the name starts at 72 + 32 = 104, the class at
             // 109, and the end at 113 rounds up to 120. The slot of the string holds 0x18 and 8,
             // its offset in the area and its padded length.
             return mc_define_resource_bp_1(fs.hndl, (mc_define_rsrc_rsp_t **)r, text("Cls"), &str, 1, &sd);
         },
         // the area from 72: the data (8 + 16) at 0, "disk" (8) at 24; the name at 104
         "define code=0x1a len=120 area=0x48/32 anchor=0x0/24 data=[3:77] class=109:436c73 count=1 "
         "attrs=104:4e616d65/4/8/1800000008000000/6469736b"},
        {"undefine, no data: 64 bytes",
         [](FamilySession &fs, void *r) {
             return mc_undefine_resource_bp_1(fs.hndl, (mc_undefine_rsrc_rsp_t **)r, rsrc_handle(9), nullptr);
         },
         "undefine code=0x1b len=64 area=0xffffffff/0 handle=1.9.0.0.0 word52=0 anchor=0xffffffff/0 data=none"},
        {"undefine, data",
         [&](FamilySession &fs, void *r) {
             // The 24 bytes of data follow the fixed 64, which gives 88. The area offset 0x40
             // counts from the start of the command, the anchor's 0x0 from the start of the area.
             return mc_undefine_resource_bp_1(fs.hndl, (mc_undefine_rsrc_rsp_t **)r, rsrc_handle(9), &sd);
         },
         "undefine code=0x1b len=88 area=0x40/24 handle=1.9.0.0.0 word52=0 anchor=0x0/24 data=[3:77]"},
        {"validate, one handle: 56 bytes",
         [&](FamilySession &fs, void *r) {
             static zt_uint32_t n;
             return mc_validate_rsrc_hndl_bp_1(fs.hndl, (mc_rsrc_hndl_rsp_t **)r, &n, two, 1);
         },
         "validate code=0x19 len=56 area=0xffffffff/0 count=1 handles=1.5.0.0.0"},
        {"validate, two handles: 76 rounded to 80",
         [&](FamilySession &fs, void *r) {
             // Handles start at 36 and take 20 bytes each: 36 + 20 = 56 needs no padding, 36 + 40
             // = 76 does.
             static zt_uint32_t n;
             return mc_validate_rsrc_hndl_bp_1(fs.hndl, (mc_rsrc_hndl_rsp_t **)r, &n, two, 2);
         },
         "validate code=0x19 len=80 area=0xffffffff/0 count=2 handles=1.5.0.0.0,1.6.0.0.0"},
        {"refresh",
         [](FamilySession &fs, void *r) {
             // "IW.Fs" with its zero takes 40 to 46, rounded up to 48.
             static zt_uint32_t n;
             return mc_refresh_config_bp_1(fs.hndl, (mc_class_name_rsp_t **)r, &n, text("IW.Fs"));
         },
         "refresh code=0x1c len=48 area=0xffffffff/0 class=40:49572e4673 word36=0"},
        {"refresh, a null class name",
         [](FamilySession &fs, void *r) {
             // A null class name is valid here: the command is just its fixed 40 bytes, and the
             // body reports no class.
             static zt_uint32_t n;
             return mc_refresh_config_bp_1(fs.hndl, (mc_class_name_rsp_t **)r, &n, nullptr);
         },
         "refresh code=0x1c len=40 area=0xffffffff/0 class=none word36=0"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FamilySession fs;
        void *rsp = nullptr;
        int rc = -1;
        const std::string line = r.line;
        // The call runs while the lambda builds the answer from the id of the command it sent.
        // What comes back is the sent message, with the group's flags in lines[0] and the command
        // in lines[1].
        const auto lines = run_answered(
            fs, [&] { return r.call(fs, &rsp); },
            [&](zt_uint32_t id) {
                const char *kind = line.rfind("refresh", 0) == 0 ? "refresh" : line.rfind("validate", 0) == 0 ? "rsrc" : "define";
                // An undefine is answered with the record shape of a define, so only the code
                // separates the two. The expected line decides both: rfind(x, 0) == 0 tests
                // whether it begins with x.
                const zt_uint32_t code = line.rfind("refresh", 0) == 0 ? 0x1C : line.rfind("validate", 0) == 0 ? 0x19 : line.rfind("undefine", 0) == 0 ? 0x1B : 0x1A;
                return group_json({rsp_json(kind, code, id, ", \"class\": \"Cls\"")});
            },
            &rc);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(body_of(lines[1]), r.line);
        EXPECT_EQ(rc, 0) << errmsg();
        // Every row must deliver a record that can be freed, including those whose count or
        // contents are not looked at.
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

// What is refused, and when: validate's count before the session is looked at, the
// arguments before anything is built.
TEST(Define, ArgumentChecks)
{
    FamilySession fs;
    zt_resource_handle_t three[] = {rsrc_handle(1), rsrc_handle(2), rsrc_handle(3)};
    mc_rsrc_hndl_rsp_t *v = nullptr;
    zt_uint32_t n = 0;
    // The handle names no session, which would give 5, but the zero count is found first and gives
    // 23. The callback variant below keeps the same order.
    EXPECT_EQ(mc_validate_rsrc_hndl_bp_1(0xFFFFFF00, &v, &n, three, 0), 23) << "before the session";
    EXPECT_EQ(errmsg(), "2610-623 The specified resource handle count is not greater than zero.");
    EXPECT_EQ(mc_validate_rsrc_hndl_ac_1(0xFFFFFF00, drop<mc_rsrc_hndl_rsp_t>, nullptr, nullptr, 0), 23);
    // Built, then the session refused: 5.
    EXPECT_EQ(mc_validate_rsrc_hndl_bp_1(0xFFFFFF00, &v, &n, three, 3), 5);
    // 0xCCCCCCB is 214748363, and 36 + 20 x 214748363 is exactly 2^32, so a 32-bit length would
    // become 0. It has to be refused before copying, because the array holds only three handles.
    EXPECT_EQ(mc_validate_rsrc_hndl_bp_1(0xFFFFFF00, &v, &n, three, 0xCCCCCCB), 24) << "36 + 20 x count wraps";
    EXPECT_EQ(mc_validate_rsrc_hndl_bp_1(fs.hndl, &v, &n, nullptr, 2), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"rsrc_hndls\", data type 21, is not valid.");

    mc_define_rsrc_rsp_t *d = nullptr;
    // A null array is refused only when the count says there is something in it; with count 0 it
    // is accepted, as the first row of the body table shows.
    EXPECT_EQ(mc_define_resource_bp_1(fs.hndl, &d, text("C"), nullptr, 2, nullptr), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"attributes\", data type 0, is not valid.");
    mc_attribute_t a = int_attr("A", 1);
    // The same guard for attributes: the count would overflow the length, and only one attribute
    // is really there to read.
    EXPECT_EQ(mc_define_resource_bp_1(fs.hndl, &d, text("C"), &a, 0xAAAAAA9, nullptr), 24);
    // Structured data nested in structured data is not allowed as "data". Define and undefine both
    // refuse it with 31, even though the inner one is empty.
    zt_structured_data_t inner{}, outer{};
    outer.element_count = 1;
    outer.elements[0].data_type = ZT_SD_PTR;
    outer.elements[0].value.ptr_sd = &inner;
    EXPECT_EQ(mc_define_resource_bp_1(fs.hndl, &d, text("C"), &a, 1, &outer), 31);
    EXPECT_EQ(errmsg(), "2610-631 \"data\" is structured data that includes a subtype that is not allowed.");
    mc_undefine_rsrc_rsp_t *u = nullptr;
    EXPECT_EQ(mc_undefine_resource_bp_1(fs.hndl, &u, rsrc_handle(1), &outer), 31);
    // A string attribute whose value pointer is null. The message names the attribute, "Name",
    // where the earlier ones name the argument, so the caller learns which entry is wrong.
    mc_attribute_t bad{};
    bad.mc_at_name = text("Name");
    bad.mc_at_dtype = ZT_CHAR_PTR;
    EXPECT_EQ(mc_define_resource_bp_1(fs.hndl, &d, text("C"), &bad, 1, nullptr), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"Name\", data type 8, is not valid.");
    EXPECT_TRUE(fs.nothing_sent());
    // The outputs started as null and must still be null, so a caller who frees or tests them
    // after a refusal sees no half-made record.
    EXPECT_EQ(d, nullptr);
    EXPECT_EQ(u, nullptr);
    EXPECT_EQ(v, nullptr);
}

// The four exchanges share one session, one after the other, which also shows that an error inside
// a record does not fail the session.
TEST(Define, Records)
{
    FamilySession fs;
    // Define: the class name and the handle at 80, not the ordering one at 56.
    mc_define_rsrc_rsp_t *d = nullptr;
    // Starts at -1 so that a call which never stored its result cannot pass for a success.
    int rc = -1;
    run_answered(
        fs, [&] { return mc_define_resource_bp_1(fs.hndl, &d, text("Cls"), nullptr, 0, nullptr); },
        [](zt_uint32_t id) {
            return group_json({rsp_json("define", 0x1A, id,
                                        ", \"class\": \"Disk\", \"handle\": [1, 42, 0, 0, 7], "
                                        "\"ordering\": [1, 9, 0, 0, 0]")});
        },
        &rc);
    ASSERT_EQ(rc, 0) << errmsg();
    EXPECT_STREQ(reinterpret_cast<char *>(d->mc_class_name), "Disk");
    // The ordering handle in the answer carries 9 as id1, so reading the wrong one of the two
    // would show 9 here, not 42.
    EXPECT_EQ(d->mc_rsrc_hndl.id.id1, 42u);
    EXPECT_EQ(d->mc_rsrc_hndl.id.id4, 7u);
    EXPECT_EQ(d->mc_error.mc_errnum, 0u);
    EXPECT_EQ(mc_free_response_1(d), 0);

    // Refresh: three responses, an array in arrival order; three callbacks.
    mc_class_name_rsp_t *c = nullptr;
    zt_uint32_t n = 0;
    // Only the third response is marked last. The second carries an error and no class name, to
    // check that one bad entry does not shift or end the list.
    auto three = [](zt_uint32_t id) {
        return group_json({rsp_json("refresh", 0x1C, id, ", \"class\": \"A\"", false),
                           rsp_json("refresh", 0x1C, id, ", \"error\": 4", false),
                           rsp_json("refresh", 0x1C, id, ", \"class\": \"C\"")});
    };
    run_answered(fs, [&] { return mc_refresh_config_bp_1(fs.hndl, &c, &n, text("Cls")); }, three, &rc);
    ASSERT_EQ(rc, 0) << errmsg();
    ASSERT_EQ(n, 3u);
    EXPECT_STREQ(reinterpret_cast<char *>(c[0].mc_class_name), "A");
    // No class name was sent, so the field is null and the caller must test it before use.
    EXPECT_EQ(c[1].mc_class_name, nullptr);
    EXPECT_EQ(c[1].mc_error.mc_errnum, 4u);
    EXPECT_STREQ(reinterpret_cast<char *>(c[1].mc_error.mc_error_msg), "daemon says no");
    EXPECT_STREQ(reinterpret_cast<char *>(c[2].mc_class_name), "C");
    // One free releases the whole array with its strings; the elements are not freed one by one.
    EXPECT_EQ(mc_free_response_1(c), 0);
    // Static because the callback has to be a plain function pointer, so its lambda cannot
    // capture. It is cleared first in case the test runs more than once in the process.
    static std::vector<std::string> seen;
    seen.clear();
    auto cb = [](mc_sess_hndl_t, mc_class_name_rsp_t *r, void *) {
        // The name is copied into a std::string before the record is freed on the next line. "-"
        // marks a record without a name, so the order check can see it.
        seen.push_back(r->mc_class_name != nullptr ? reinterpret_cast<char *>(r->mc_class_name) : "-");
        mc_free_response_1(r);
    };
    run_answered(fs, [&] { return mc_refresh_config_bc_1(fs.hndl, cb, nullptr, text("Cls")); }, three, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "-", "C"}));

    // Validate: one record per response, each its handle.
    zt_resource_handle_t two[] = {rsrc_handle(5), rsrc_handle(6)};
    mc_rsrc_hndl_rsp_t *v = nullptr;
    run_answered(
        fs, [&] { return mc_validate_rsrc_hndl_bp_1(fs.hndl, &v, &n, two, 2); },
        [](zt_uint32_t id) {
            return group_json({rsp_json("rsrc", 0x19, id, ", \"handle\": [1, 5, 0, 0, 0]", false),
                               rsp_json("rsrc", 0x19, id, ", \"handle\": [1, 6, 0, 0, 0], \"error\": 9")});
        },
        &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(v[0].mc_rsrc_hndl.id.id1, 5u);
    EXPECT_EQ(v[1].mc_rsrc_hndl.id.id1, 6u);
    // An error in a response does not remove its handle, so the caller can tell which resource the
    // error 9 belongs to.
    EXPECT_EQ(v[1].mc_error.mc_errnum, 9u);
    EXPECT_EQ(mc_free_response_1(v), 0);
}

// Responses that break the rules fail the session: error 1.
TEST(Define, ResponsesThatBreakTheRules)
{
    struct Row {
        const char *what;
        std::function<std::string(zt_uint32_t)> answer;
    } rows[] = {
        {"a 103-byte define response",
         [](zt_uint32_t id) { return group_json({rsp_json("define", 0x1A, id, ", \"length\": 103")}); }},
        {"a define answered twice",
         [](zt_uint32_t id) {
             // The first answer is marked as not the last, so a second follows. A define takes
             // exactly one response, and the call fails without handing out the record that came
             // first.
             return group_json({rsp_json("define", 0x1A, id, "", false), rsp_json("define", 0x1A, id, "")});
         }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row leaves its session failed, so the next one needs a new session.
        FamilySession fs;
        mc_define_rsrc_rsp_t *d = nullptr;
        int rc = -1;
        run_answered(fs, [&] { return mc_define_resource_bp_1(fs.hndl, &d, text("Cls"), nullptr, 0, nullptr); },
                     r.answer, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(d, nullptr);
        // The flags are read under the session's lock, as other threads may change them.
        EXPECT_TRUE(fs.locked([&] { return (fs.s->ses_flags & IMC_SES_FAILED) != 0; }));
    }
    // 104 bytes is enough.
    FamilySession fs;
    mc_undefine_rsrc_rsp_t *u = nullptr;
    int rc = -1;
    // The exact lower limit, one byte more than the refused 103. An undefine is used, so the limit
    // is shown for that command as well.
    run_answered(fs, [&] { return mc_undefine_resource_bp_1(fs.hndl, &u, rsrc_handle(1), nullptr); },
                 [](zt_uint32_t id) { return group_json({rsp_json("define", 0x1B, id, ", \"length\": 104")}); }, &rc);
    EXPECT_EQ(rc, 0) << errmsg();
    EXPECT_EQ(mc_free_response_1(u), 0);
}

// The integrity check is offered but not supported: 33 naming the variant without its
// version, on any handle, nothing sent.
TEST(Define, IntegrityCheckIsNotSupported)
{
    FamilySession fs;
    // A made-up address that is never followed. It and the 7 below are compared at the end, to
    // show that the outputs were not written.
    mc_integrity_chk_rsp_t *r = reinterpret_cast<mc_integrity_chk_rsp_t *>(uintptr_t(0x5A5A5A50));
    zt_uint32_t n = 7;
    const struct {
        const char *name;
        std::function<int()> call;
    } rows[] = {
        {"mc_do_integrity_check_bp", [&] { return mc_do_integrity_check_bp_1(fs.hndl, &r, &n, 0, 0, text("C")); }},
        {"mc_do_integrity_check_ap", [&] { return mc_do_integrity_check_ap_1(12345, &r, &n, 1, 1, nullptr); }},
        {"mc_do_integrity_check_bc",
         [&] { return mc_do_integrity_check_bc_1(fs.hndl, drop<mc_integrity_chk_rsp_t>, nullptr, 0, 0, text("C")); }},
        {"mc_do_integrity_check_ac",
         [&] { return mc_do_integrity_check_ac_1(0xFFFFFF00, nullptr, nullptr, 0, 0, nullptr); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.call(), 33);
        EXPECT_EQ(errmsg(), std::string("2610-633 ") + row.name + "() is not a supported routine.");
    }
    EXPECT_EQ(r, reinterpret_cast<mc_integrity_chk_rsp_t *>(uintptr_t(0x5A5A5A50)));
    EXPECT_EQ(n, 7u);
    EXPECT_TRUE(fs.nothing_sent());
}

// A real session: dizpeer reads each command and answers it.
TEST(Define, AgainstDizpeer)
{
    node_setup({"unix"});
    // One script line per command, in the order the test sends them: two responses for validate,
    // one each for define and undefine, three for refresh. Changing the order of the calls means
    // changing the script.
    Peer peer({}, "answer 2\nanswer 1\nanswer 1\nanswer 3\n");
    mc_sess_hndl_t h = 0;
    // No contacts are given, so the session goes over the local socket on which the peer listens.
    ASSERT_EQ(mc_start_session_2(nullptr, 0, 0, &h), 0) << errmsg();
    zt_resource_handle_t two[] = {rsrc_handle(5), rsrc_handle(6)};
    mc_rsrc_hndl_rsp_t *v = nullptr;
    zt_uint32_t n = 0;
    ASSERT_EQ(mc_validate_rsrc_hndl_bp_1(h, &v, &n, two, 2), 0) << errmsg();
    ASSERT_EQ(n, 2u);
    EXPECT_EQ(v[0].mc_rsrc_hndl.id.id1, 5u);
    EXPECT_EQ(v[1].mc_rsrc_hndl.id.id1, 6u);
    EXPECT_EQ(mc_free_response_1(v), 0);

    mc_attribute_t a = int_attr("Size", 5);
    mc_define_rsrc_rsp_t *d = nullptr;
    ASSERT_EQ(mc_define_resource_bp_1(h, &d, text("Cls"), &a, 1, nullptr), 0) << errmsg();
    // The handle with id1 42 comes from the peer's answer. The undefine below names the same
    // handle and expects it back.
    EXPECT_EQ(d->mc_rsrc_hndl.id.id1, 42u);
    EXPECT_STREQ(reinterpret_cast<char *>(d->mc_class_name), "Cls");
    EXPECT_EQ(mc_free_response_1(d), 0);

    mc_undefine_rsrc_rsp_t *u = nullptr;
    ASSERT_EQ(mc_undefine_resource_bp_1(h, &u, rsrc_handle(42), nullptr), 0) << errmsg();
    EXPECT_EQ(u->mc_rsrc_hndl.id.id1, 42u);
    EXPECT_EQ(mc_free_response_1(u), 0);

    static int called;
    // Reset by hand because a static is initialised only once, even if the test is repeated.
    called = 0;
    ASSERT_EQ(mc_refresh_config_bc_1(h, [](mc_sess_hndl_t, mc_class_name_rsp_t *r, void *) {
        // Counts only records whose class name came through as "Cls", so three empty records would
        // not satisfy the check below. The callback captures nothing and so converts to a function
        // pointer.
        called += r->mc_class_name != nullptr && strcmp(reinterpret_cast<char *>(r->mc_class_name), "Cls") == 0;
        mc_free_response_1(r);
    }, nullptr, text("Cls")), 0);
    // All three callbacks have run by the time the call returns, so no waiting is needed here.
    EXPECT_EQ(called, 3);
    EXPECT_EQ(mc_end_session_1(h), 0);
    EXPECT_TRUE(peer.wait_line("body=validate code=0x19 len=80 area=0xffffffff/0 count=2 handles=1.5.0.0.0,1.6.0.0.0"));
    EXPECT_TRUE(peer.wait_line("body=define code=0x1a len=88 area=0xffffffff/0 anchor=0xffffffff/0 data=none "
                               "class=77:436c73 count=1 attrs=72:53697a65/3/2/0500000000000000/5"));
    // Only the start of the line is given, so the handle and the data are left unchecked here; the
    // body table covers them.
    EXPECT_TRUE(peer.wait_line("body=undefine code=0x1b len=64 "));
    // "Cls" and its zero end at 44, rounded up to 48, the same length as for the longer name in
    // the table.
    EXPECT_TRUE(peer.wait_line("body=refresh code=0x1c len=48 area=0xffffffff/0 class=40:436c73 word36=0"));
}
