// Online, offline and reset on the test session: the version checks before anything is
// built, version 1 unsupported, the bodies and their value data area as dizwire reads
// them, the record from a response dizwire builds, and the length rule.
#include <gtest/gtest.h>

#include "mc_family_util.h"

using namespace mctest;

namespace {


// Builds one resource response as JSON text. The handle is fixed with 42 as its second number,
// which the tests below look for as id1. The text in extra is pasted in just before the closing
// brace, so it has to start with a comma, as in ", \"error\": 5".
std::string rsrc_rsp(zt_uint32_t code, zt_uint32_t id, const char *extra = "")
{
    return "{\"kind\": \"rsrc\", \"code\": " + std::to_string(code) + ", \"cmd\": " + std::to_string(id) +
           ", \"handle\": [1, 42, 0, 0, 0], \"flags\": 1" + extra + "}";
}

// The callback owns the record it is handed, so even a callback with no interest in it has to free
// it.
void cb(mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *r, void *) { mc_free_response_1(r); }

// Every version-2 function once, on a session or a group of it.
std::vector<std::pair<const char *, std::function<int(mc_sess_hndl_t, mc_cmdgrp_hndl_t)>>> version2()
{
    // Static because the closures outlive this function: a [=] lambda does not copy a static, so
    // &r stays a valid, writable address in every entry.
    static mc_rsrc_hndl_rsp_t *r;
    const zt_resource_handle_t h = rsrc_handle(1);
    // Each entry accepts both handles and uses one: the b variants take the session, the a
    // variants the group. The name must match the function called, since the protocol check below
    // expects it in the message text.
    return {
        {"mc_online_bp_2", [=](auto s, auto) { return mc_online_bp_2(s, &r, h, nullptr, 0, nullptr); }},
        {"mc_online_ap_2", [=](auto, auto g) { return mc_online_ap_2(g, &r, h, nullptr, 0, nullptr); }},
        {"mc_online_bc_2", [=](auto s, auto) { return mc_online_bc_2(s, cb, nullptr, h, nullptr, 0, nullptr); }},
        {"mc_online_ac_2", [=](auto, auto g) { return mc_online_ac_2(g, cb, nullptr, h, nullptr, 0, nullptr); }},
        {"mc_offline_bp_2", [=](auto s, auto) { return mc_offline_bp_2(s, &r, 0, h, nullptr); }},
        {"mc_offline_ap_2", [=](auto, auto g) { return mc_offline_ap_2(g, &r, 0, h, nullptr); }},
        {"mc_offline_bc_2", [=](auto s, auto) { return mc_offline_bc_2(s, cb, nullptr, 0, h, nullptr); }},
        {"mc_offline_ac_2", [=](auto, auto g) { return mc_offline_ac_2(g, cb, nullptr, 0, h, nullptr); }},
        {"mc_reset_bp_2", [=](auto s, auto) { return mc_reset_bp_2(s, &r, h, nullptr); }},
        {"mc_reset_ap_2", [=](auto, auto g) { return mc_reset_ap_2(g, &r, h, nullptr); }},
        {"mc_reset_bc_2", [=](auto s, auto) { return mc_reset_bc_2(s, cb, nullptr, h, nullptr); }},
        {"mc_reset_ac_2", [=](auto, auto g) { return mc_reset_ac_2(g, cb, nullptr, h, nullptr); }},
    };
}

} // namespace

TEST(Online, VersionChecksComeFirst)
{
    // API version 1 (and protocol 16 as well): 42 before the protocol is looked at.
    {
        FamilySession fs("UTF-8", 16);
        // Only the API version is lowered. The protocol is still 16, which alone would give 47, so
        // getting 42 proves which check runs first.
        fs.s->ses_api_version = 1;
        mc_cmdgrp_hndl_t g = 0;
        ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, 0, &g), 0);
        for (auto &[name, call] : version2()) {
            SCOPED_TRACE(name);
            EXPECT_EQ(call(fs.hndl, g), 42);
            EXPECT_EQ(errmsg(), "2610-642 The version of the called REVURO routine is not compatible with the session.");
        }
        mc_cancel_cmd_grp_1(g);
        EXPECT_TRUE(fs.nothing_sent());
    }
    // Protocol 16: 47 naming the function.
    FamilySession fs("UTF-8", 16);
    mc_cmdgrp_hndl_t g = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, 0, &g), 0);
    for (auto &[name, call] : version2()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(fs.hndl, g), 47);
        EXPECT_EQ(errmsg(), std::string("2610-647 ") + name +
                                "() is not a supported routine for protocol version 16: protocol version 17 needed.");
    }
    EXPECT_TRUE(fs.nothing_sent());
    mc_cancel_cmd_grp_1(g);
}

TEST(Online, VersionOneIsNotSupported)
{
    // A marker that is never dereferenced: it only has to be recognisable at the end, to show that
    // the pointer was left alone.
    mc_rsrc_hndl_rsp_t *r = reinterpret_cast<mc_rsrc_hndl_rsp_t *>(0x1);
    const zt_resource_handle_t h = rsrc_handle(1);
    // The calls run while this list is being built, so by the time the loop reads the rows only
    // the last call's message could remain. That is why the loop compares return codes alone and
    // two calls are repeated below for their texts. Session and group handles are 0 and callbacks
    // null, so 33 has to come back without any valid argument.
    std::vector<std::pair<const char *, int>> rows = {
        {"mc_online_bp_1", mc_online_bp_1(0, &r, h, 5, nullptr)},
        {"mc_online_ap_1", mc_online_ap_1(0, &r, h, 5, nullptr)},
        {"mc_online_bc_1", mc_online_bc_1(0, nullptr, nullptr, h, 5, nullptr)},
        {"mc_online_ac_1", mc_online_ac_1(0, nullptr, nullptr, h, 5, nullptr)},
        {"mc_offline_bp_1", mc_offline_bp_1(0, &r, h, nullptr)},
        {"mc_offline_ap_1", mc_offline_ap_1(0, &r, h, nullptr)},
        {"mc_offline_bc_1", mc_offline_bc_1(0, nullptr, nullptr, h, nullptr)},
        {"mc_offline_ac_1", mc_offline_ac_1(0, nullptr, nullptr, h, nullptr)},
        {"mc_reset_bp_1", mc_reset_bp_1(0, &r, h, nullptr)},
        {"mc_reset_ap_1", mc_reset_ap_1(0, &r, h, nullptr)},
        {"mc_reset_bc_1", mc_reset_bc_1(0, nullptr, nullptr, h, nullptr)},
        {"mc_reset_ac_1", mc_reset_ac_1(0, nullptr, nullptr, h, nullptr)},
    };
    // Each message is the thread's error of its own call: check them one by one.
    for (auto &[name, rc] : rows)
        EXPECT_EQ(rc, 33) << name;
    EXPECT_EQ(mc_reset_ac_1(0, nullptr, nullptr, h, nullptr), 33);
    EXPECT_EQ(errmsg(), "2610-633 mc_reset_ac_1() is not a supported routine.");
    EXPECT_EQ(mc_online_bp_1(0, &r, h, 0, nullptr), 33);
    EXPECT_EQ(errmsg(), "2610-633 mc_online_bp_1() is not a supported routine.");
    EXPECT_EQ(r, reinterpret_cast<mc_rsrc_hndl_rsp_t *>(0x1)) << "the response pointer is not written";
}

TEST(Online, Bodies)
{
    // The null entry in the middle still counts as a node: it takes a slot, which reads back as
    // "none", but no string bytes.
    zt_char_t *nodes[] = {(zt_char_t *)"n1", nullptr, (zt_char_t *)"node3"};
    zt_structured_data_t sd{};
    sd.element_count = 1;
    sd.elements[0].data_type = ZT_CHAR_PTR;
    sd.elements[0].value.ptr_char = (zt_char_t *)"go";
    // Each row pairs a call with the command code its answer must carry and the exact line
    // expected for the command. Node slots of 4 bytes start at offset 68. With three nodes they
    // end at 80 (0x50), where "n1" goes with its NUL; "node3" follows at 83 and ends at 89, and
    // the length is rounded up to 96. With data and one node, the area takes 72 to 104, the name
    // starts at 104 (0x68) and ends at 107, and the length becomes 112.
    struct Row {
        const char *what;
        std::function<int(FamilySession &, mc_rsrc_hndl_rsp_t **)> call;
        zt_uint32_t code;
        const char *line;
    } rows[] = {
        {"online, no nodes, no data",
         [](FamilySession &fs, mc_rsrc_hndl_rsp_t **r) { return mc_online_bp_2(fs.hndl, r, rsrc_handle(7), nullptr, 0, nullptr); },
         0x80000035,
         "online code=0x80000035 len=72 area=0xffffffff/0 handle=1.7.0.0.0 word52=0 anchor=0xffffffff/0 count=0 "
         "slot68=0x0 nodes="},
        {"online, three nodes, one null",
         [&](FamilySession &fs, mc_rsrc_hndl_rsp_t **r) { return mc_online_bp_2(fs.hndl, r, rsrc_handle(7), nodes, 3, nullptr); },
         0x80000035,
         "online code=0x80000035 len=96 area=0xffffffff/0 handle=1.7.0.0.0 word52=0 anchor=0xffffffff/0 count=3 "
         "slot68=0x50 nodes=80:6e31,none,83:6e6f646533"},
        {"online, data and a node",
         [&](FamilySession &fs, mc_rsrc_hndl_rsp_t **r) { return mc_online_bp_2(fs.hndl, r, rsrc_handle(7), nodes, 1, &sd); },
         0x80000035,
         // the data: count and pad (8), one element (16), the string's 8
         "online code=0x80000035 len=112 area=0x48/32 handle=1.7.0.0.0 word52=0 anchor=0x0/32 count=1 "
         "slot68=0x68 nodes=104:6e31"},
        {"offline as failed",
         [](FamilySession &fs, mc_rsrc_hndl_rsp_t **r) {
             // The option shows up as word52=1, where the other rows have 0.
             return mc_offline_bp_2(fs.hndl, r, MC_OFFLINE_OPTS_FAILED, rsrc_handle(8), nullptr);
         },
         0x80000036, "offline code=0x80000036 len=64 area=0xffffffff/0 handle=1.8.0.0.0 word52=1 anchor=0xffffffff/0"},
        {"reset with data",
         [&](FamilySession &fs, mc_rsrc_hndl_rsp_t **r) { return mc_reset_bp_2(fs.hndl, r, rsrc_handle(9), &sd); },
         0x80000028, "reset code=0x80000028 len=96 area=0x40/32 handle=1.9.0.0.0 word52=0 anchor=0x0/32"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // A new session for each row keeps the sent lines to this row's command, so the count of
        // two below holds.
        FamilySession fs;
        mc_rsrc_hndl_rsp_t *rsp = nullptr;
        int rc = -1;
        const zt_uint32_t code = r.code;
        // The answer can only be written once the command's identifier is known, so it is given as
        // a function of that identifier. The call's own return code comes back through rc.
        const auto lines = run_answered(
            fs, [&] { return r.call(fs, &rsp); },
            [&](zt_uint32_t id) { return group_json({rsrc_rsp(code, id)}); }, &rc);
        // Has to stop the test on failure, because lines[1] is read next.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(body_of(lines[1]), r.line);
        ASSERT_EQ(rc, 0);
        // The commands name resources 7, 8 and 9, so 42 can only have come from the response.
        EXPECT_EQ(rsp->mc_rsrc_hndl.id.id1, 42u);
        EXPECT_EQ(rsp->mc_error.mc_errnum, 0u);
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

TEST(Online, ResponsesAndChecks)
{
    {
        FamilySession fs;
        mc_rsrc_hndl_rsp_t *rsp = nullptr;
        int rc = -1;
        // The response states a length of 79, which the library refuses: the call fails with 1 and
        // hands out no record.
        run_answered(
            fs, [&] { return mc_reset_bp_2(fs.hndl, &rsp, rsrc_handle(1), nullptr); },
            [](zt_uint32_t id) { return group_json({rsrc_rsp(0x80000028, id, ", \"length\": 79")}); }, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_EQ(rsp, nullptr);
    }
    {
        // The callback variant: the record reaches the callback.
        FamilySession fs;
        // Read only after run_answered returns, so the callback must have run before the blocking
        // call came back.
        zt_uint32_t seen = 0;
        // Captures nothing, as it must to convert to a plain function pointer; the result travels
        // through the argument pointer instead.
        auto record = [](mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *r, void *arg) {
            *static_cast<zt_uint32_t *>(arg) = r->mc_rsrc_hndl.id.id1;
            // Freed last, after the identifier has been copied out of the record.
            mc_free_response_1(r);
        };
        int rc = -1;
        // The answer carries error 5, yet the call returns 0: an error reported inside a response
        // does not make the call itself fail.
        run_answered(
            fs, [&] { return mc_offline_bc_2(fs.hndl, record, &seen, 0, rsrc_handle(1), nullptr); },
            [](zt_uint32_t id) { return group_json({rsrc_rsp(0x80000036, id, ", \"error\": 5")}); }, &rc);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(seen, 42u);
    }
    // Shared by all the refused calls below, so a single check after them covers every one.
    FamilySession fs;
    mc_rsrc_hndl_rsp_t *rsp = nullptr;
    // A null node array with nodes counted: refused, nothing sent.
    EXPECT_EQ(mc_online_bp_2(fs.hndl, &rsp, rsrc_handle(1), nullptr, 2, nullptr), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"node_names\", data type 19, is not valid.");
    zt_char_t *one[] = {(zt_char_t *)"n"};
    // With slots from offset 68, this count gives 68 + 4 * 0x3FFFFFEF = 0x100000000, one more than
    // 32 bits can hold. The array has a single entry, so the refusal has to come before the names
    // are walked.
    EXPECT_EQ(mc_online_bp_2(fs.hndl, &rsp, rsrc_handle(1), one, 0x3FFFFFEF, nullptr), 24);
    // A missing place for the response gives 21, a missing callback 20.
    EXPECT_EQ(mc_online_bp_2(fs.hndl, nullptr, rsrc_handle(1), nullptr, 0, nullptr), 21);
    EXPECT_EQ(mc_reset_bc_2(fs.hndl, nullptr, nullptr, rsrc_handle(1), nullptr), 20);
    // Structured data inside structured data.
    zt_structured_data_t inner{}, outer{};
    // The inner data is empty; the element's type alone is enough for the refusal.
    outer.element_count = 1;
    outer.elements[0].data_type = ZT_SD_PTR;
    outer.elements[0].value.ptr_sd = &inner;
    EXPECT_EQ(mc_reset_bp_2(fs.hndl, &rsp, rsrc_handle(1), &outer), 31);
    EXPECT_EQ(errmsg(), "2610-631 \"data\" is structured data that includes a subtype that is not allowed.");
    EXPECT_TRUE(fs.nothing_sent());
    // Still null after all the refusals, so none of them wrote to the response pointer.
    EXPECT_EQ(rsp, nullptr);
    // Ordered groups: resource targets at 32.
    mc_cmdgrp_hndl_t g = 0;
    // The first two commands differ in kind but both name resource 1, so the ordered group takes
    // them. The third names resource 2 and is refused with 27. The group can still be cancelled
    // normally after that.
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &g), 0);
    EXPECT_EQ(mc_online_ap_2(g, &rsp, rsrc_handle(1), nullptr, 0, nullptr), 0);
    EXPECT_EQ(mc_offline_ap_2(g, &rsp, 0, rsrc_handle(1), nullptr), 0);
    EXPECT_EQ(mc_reset_ap_2(g, &rsp, rsrc_handle(2), nullptr), 27);
    EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
}
