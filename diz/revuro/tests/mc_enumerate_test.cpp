// Enumerate in its four variants on the test session: the command bytes as dizwire reads
// them, records and callbacks from responses dizwire builds, the argument checks of the
// command machinery, and a response too short for its count.
#include <gtest/gtest.h>

#include "mc_family_util.h"

using namespace mctest;

namespace {

// An enumerate response with `handles` handles whose id1 words are 1, 2, ...
std::string enum_rsp(zt_uint32_t id, int handles, bool last, int base = 0, const char *extra = "")
{
    // The base keeps handles of different responses apart: base 10 with one handle gives id1 11.
    std::string h = "[";
    for (int i = 0; i < handles; ++i)
        h += std::string(i ? ", " : "") + "[1, " + std::to_string(base + i + 1) + ", 0, 0, 0]";
    // Flags 1 marks the last response to the command. The extra text goes in behind the flags, so
    // it has to start with its own comma, as in ", \"length\": 100".
    return "{\"kind\": \"enum\", \"cmd\": " + std::to_string(id) + ", \"handles\": " + h +
           "], \"class\": \"Cls\", \"flags\": " + (last ? "1" : "0") + extra + "}";
}

// Three responses to one command with 2, 0 and 1 handles, only the third marked last. The id is a
// parameter because each response has to name the command it answers.
std::function<std::string(zt_uint32_t)> counts_2_0_1 = [](zt_uint32_t id) {
    return group_json({enum_rsp(id, 2, false, 0), enum_rsp(id, 0, false), enum_rsp(id, 1, true, 10)});
};

} // namespace

TEST(Enumerate, CommandBytes)
{
    // The select string lies first, at offset 40, and the class name follows its terminator. In
    // the last row the select has 9 characters, so the class starts at 40 + 10 = 50 and ends at
    // 56. In the first row the class ends at 44 and the length is rounded up to 48. A null string
    // gives "none", while an empty select still takes one byte and moves the class to 41.
    struct Row {
        const char *class_name, *select, *line;
    } rows[] = {
        {"Cls", nullptr, "enumerate code=0x9 len=48 area=0xffffffff/0 class=40:436c73 select=none"},
        {"Cls", "", "enumerate code=0x9 len=48 area=0xffffffff/0 class=41:436c73 select=40:"},
        {nullptr, "Id>1", "enumerate code=0x9 len=48 area=0xffffffff/0 class=none select=40:49643e31"},
        {"IW.Fs", "Name==\"a\"", "enumerate code=0x9 len=56 area=0xffffffff/0 class=50:49572e4673 select=40:4e616d653d3d226122"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        FamilySession fs;
        mc_enumerate_rsp_t *rsp = nullptr;
        zt_uint32_t count = 0;
        int rc = -1;
        const auto lines = run_answered(
            fs,
            [&] {
                return mc_enumerate_resources_bp_1(fs.hndl, &rsp, &count, (zt_char_t *)r.class_name,
                                                   (zt_char_t *)r.select);
            },
            [](zt_uint32_t id) { return group_json({enum_rsp(id, 0, true)}); }, &rc);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(body_of(lines[1]), r.line);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

TEST(Enumerate, ThreeResponsesThreeRecordsInArrivalOrder)
{
    FamilySession fs;
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    int rc = -1;
    run_answered(
        fs, [&] { return mc_enumerate_resources_bp_1(fs.hndl, &rsp, &count, (zt_char_t *)"Cls", nullptr); },
        counts_2_0_1, &rc);
    // These two are ASSERTs because the lines below index three records of rsp.
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(count, 3u);
    EXPECT_EQ(rsp[0].mc_rsrc_handle_count, 2u);
    ASSERT_NE(rsp[0].mc_rsrc_handles, nullptr);
    EXPECT_EQ(rsp[0].mc_rsrc_handles[0].id.id1, 1u);
    EXPECT_EQ(rsp[0].mc_rsrc_handles[1].id.id1, 2u);
    EXPECT_EQ(rsp[1].mc_rsrc_handle_count, 0u);
    // A response without handles still gets its record, with a null handle pointer, so a caller
    // must go by the count.
    EXPECT_EQ(rsp[1].mc_rsrc_handles, nullptr);
    EXPECT_EQ(rsp[2].mc_rsrc_handle_count, 1u);
    EXPECT_EQ(rsp[2].mc_rsrc_handles[0].id.id1, 11u);
    for (zt_uint32_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(reinterpret_cast<char *>(rsp[i].mc_class_name), "Cls");
        EXPECT_EQ(rsp[i].mc_error.mc_errnum, 0u);
    }
    // One call on the array releases all three records; they are not freed one by one.
    EXPECT_EQ(mc_free_response_1(rsp), 0);
}

// The callback fills this under the mutex; the test reads it without the lock, after the blocking
// call has returned.
struct Seen {
    std::mutex m;
    std::vector<zt_uint32_t> counts;
    mc_sess_hndl_t sess = 0;
};

TEST(Enumerate, ThreeResponsesThreeCallbacks)
{
    FamilySession fs;
    Seen seen;
    auto cb = [](mc_sess_hndl_t s, mc_enumerate_rsp_t *r, void *arg) {
        auto *seen = static_cast<Seen *>(arg);
        {
            std::lock_guard<std::mutex> g(seen->m);
            seen->counts.push_back(r->mc_rsrc_handle_count);
            seen->sess = s;
        }
        // Each callback owns the response it is given, so it copies the count out first and then
        // frees it.
        EXPECT_EQ(mc_free_response_1(r), 0);
    };
    int rc = -1;
    run_answered(
        fs, [&] { return mc_enumerate_resources_bc_1(fs.hndl, cb, &seen, (zt_char_t *)"Cls", (zt_char_t *)""); },
        counts_2_0_1, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(seen.counts, (std::vector<zt_uint32_t>{2, 0, 1}));
    EXPECT_EQ(seen.sess, fs.hndl);
}

TEST(Enumerate, MachineryChecks)
{
    FamilySession fs;
    mc_enumerate_rsp_t *rsp = nullptr;
    zt_uint32_t count = 0;
    // The count pointer is checked after the build; the command goes with the failure.
    EXPECT_EQ(mc_enumerate_resources_bp_1(fs.hndl, &rsp, nullptr, (zt_char_t *)"Cls", nullptr), 22);
    // With both pointers null the answer is 22, not 21, so the count pointer is checked before the
    // response pointer.
    EXPECT_EQ(mc_enumerate_resources_bp_1(fs.hndl, nullptr, nullptr, (zt_char_t *)"Cls", nullptr), 22);
    EXPECT_EQ(mc_enumerate_resources_bc_1(fs.hndl, nullptr, nullptr, (zt_char_t *)"Cls", nullptr), 20);
    EXPECT_TRUE(fs.nothing_sent());
    // No ordered group takes an enumerate.
    mc_cmdgrp_hndl_t grp = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &grp), 0);
    auto cb = [](mc_sess_hndl_t, mc_enumerate_rsp_t *r, void *) { mc_free_response_1(r); };
    // Callback and class name are valid here, which leaves the ordered group as the reason for 26.
    EXPECT_EQ(mc_enumerate_resources_ac_1(grp, cb, nullptr, (zt_char_t *)"Cls", nullptr), 26);
    EXPECT_EQ(mc_enumerate_resources_ap_1(grp, &rsp, &count, (zt_char_t *)"Cls", nullptr), 26);
    // Neither refused add destroyed the group, so it can still be cancelled.
    EXPECT_EQ(mc_cancel_cmd_grp_1(grp), 0);
    // Handles that name nothing.
    EXPECT_EQ(mc_enumerate_resources_bp_1(0xFFFFFF00, &rsp, &count, (zt_char_t *)"Cls", nullptr), 5);
    // The same number gives 5 where a session handle is expected and 8 where a group handle is.
    EXPECT_EQ(mc_enumerate_resources_ap_1(0xFFFFFF00, &rsp, &count, (zt_char_t *)"Cls", nullptr), 8);
    EXPECT_EQ(rsp, nullptr);
}

// Responses too short for their counts fail the session (error 1); the check is made in
// 64 bits, so a count near 2^32 cannot wrap the needed length back below the response's.
TEST(Enumerate, ResponsesShorterThanTheirCountsFailTheSession)
{
    // Here handles is what the response really carries, and extra makes it claim something else.
    // One handle needs 84 + 20 = 104 bytes against a claimed 100. In the second row 20 x
    // 3435973837 = 68719476740, which is 2^36 + 4, so 32 bits would keep only 4 and arrive at 84 +
    // 4 = 88.
    struct Row {
        const char *what, *extra;
        int handles;
    } rows[] = {
        {"100 bytes claiming one handle (104 needed)", ", \"length\": 100", 1},
        {"84 + 20 x 0xCCCCCCCD wraps to 88 in 32 bits", ", \"count\": 3435973837", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FamilySession fs;
        mc_enumerate_rsp_t *rsp = nullptr;
        zt_uint32_t count = 0;
        int rc = -1;
        run_answered(
            fs, [&] { return mc_enumerate_resources_bp_1(fs.hndl, &rsp, &count, (zt_char_t *)"Cls", nullptr); },
            [&](zt_uint32_t id) { return group_json({enum_rsp(id, r.handles, true, 0, r.extra)}); }, &rc);
        EXPECT_EQ(rc, 1);
        EXPECT_TRUE(fs.locked([&] { return (fs.s->ses_flags & IMC_SES_FAILED) != 0; }));
        EXPECT_EQ(rsp, nullptr);
        // Nobody answers this call, so it has to fail by itself from the state the bad response
        // left behind.
        EXPECT_EQ(mc_enumerate_resources_bp_1(fs.hndl, &rsp, &count, (zt_char_t *)"Cls", nullptr), 1)
            << "the failed session's error";
    }
}
