// The command families against dizpeer on a harnessed node: real sessions over the
// local socket, the commands as dizpeer's log describes them (dizwire), responses in
// either byte order, and the version checks against the protocol the daemon agreed.
#include <mc_api.h>

#include "mc_errmsg.h"
#include "mc_peer.h"
#include "mc_wire_util.h"

using namespace mctest;

namespace {

// Any version other than 2 starts the session through mc_start_session_1. A failed start is
// recorded without ending the test, so the caller still goes on with the returned handle.
mc_sess_hndl_t start(int version = 2)
{
    mc_sess_hndl_t h = 0;
    EXPECT_EQ(version == 2 ? mc_start_session_2(nullptr, 0, 0, &h) : mc_start_session_1(nullptr, 0, 0, &h), 0)
        << errmsg();
    return h;
}


} // namespace

TEST(FamilyPeer, EnumerateThreeResponses)
{
    for (const char *order : {"little", "big"}) {
        SCOPED_TRACE(order);
        node_setup({"unix"});
        // One script line for each enumeration below, the blocking call and then the callback one.
        // Node and peer are made anew for each byte order.
        Peer peer({}, std::string("enum 2,0,1 ") + order + "\nenum 2,0,1 " + order + "\n");
        const mc_sess_hndl_t h = start();
        mc_enumerate_rsp_t *rsp = nullptr;
        zt_uint32_t count = 0;
        ASSERT_EQ(mc_enumerate_resources_bp_1(h, &rsp, &count, (zt_char_t *)"Cls", nullptr), 0) << errmsg();
        ASSERT_EQ(count, 3u);
        EXPECT_EQ(rsp[0].mc_rsrc_handle_count, 2u);
        // Ids run on across the responses: 1 and 2 in the first, none in the empty second, so the
        // third begins at 3.
        EXPECT_EQ(rsp[0].mc_rsrc_handles[1].id.id1, 2u);
        EXPECT_EQ(rsp[0].mc_rsrc_handles[1].header, 1u);
        EXPECT_EQ(rsp[1].mc_rsrc_handles, nullptr);
        EXPECT_EQ(rsp[2].mc_rsrc_handles[0].id.id1, 3u);
        EXPECT_STREQ(reinterpret_cast<char *>(rsp[2].mc_class_name), "Cls");
        EXPECT_EQ(mc_free_response_1(rsp), 0);
        EXPECT_TRUE(peer.wait_line("body=enumerate code=0x9 len=48 area=0xffffffff/0 class=40:436c73 select=none"));

        // The callback captures nothing, so it reaches the vector through static storage. That
        // outlives a pass of the loop, hence the clear before the big-endian pass.
        static std::vector<zt_uint32_t> seen;
        seen.clear();
        auto cb = [](mc_sess_hndl_t, mc_enumerate_rsp_t *r, void *) {
            seen.push_back(r->mc_rsrc_handle_count);
            mc_free_response_1(r);
        };
        ASSERT_EQ(mc_enumerate_resources_bc_1(h, cb, nullptr, (zt_char_t *)"Cls", (zt_char_t *)""), 0);
        // Read without waiting, so this relies on every callback having run before the call
        // returned.
        EXPECT_EQ(seen, (std::vector<zt_uint32_t>{2, 0, 1}));
        EXPECT_EQ(mc_end_session_1(h), 0);
    }
}

TEST(FamilyPeer, QueryEveryDataType)
{
    node_setup({"unix"});
    Peer peer({}, "query 1\nquery-error\n");
    const mc_sess_hndl_t h = start();
    zt_char_t *names[] = {(zt_char_t *)"t2", (zt_char_t *)"t8", (zt_char_t *)"t11"};
    mc_query_rsp_t *rsp = nullptr;
    ASSERT_EQ(mc_query_p_handle_bp_1(h, &rsp, rsrc_handle(5), names, 3), 0) << errmsg();
    // Three 4-byte name offsets from byte 60 put the first string at 72 (0x48). "t2" and its
    // terminator take 3 bytes, so "t8" is at 75 and "t11" at 78, ending at 82; the length is
    // rounded up to 88.
    EXPECT_TRUE(peer.wait_line("body=query-handle code=0x8000000c len=88 area=0xffffffff/0 handle=1.5.0.0.0 word52=0 "
                         "count=3 slot60=0x48 names=72:7432,75:7438,78:743131"));
    ASSERT_EQ(rsp->mc_attr_count, 21u);
    // The 21 attributes carry data types 2 to 22 in order, so index 6 below is type 8, whose value
    // is read through ptr_char.
    for (zt_uint32_t i = 0; i < 21; ++i)
        EXPECT_EQ(rsp->mc_attrs[i].mc_at_dtype, zt_data_type_t(i + 2));
    EXPECT_STREQ(reinterpret_cast<char *>(rsp->mc_attrs[6].mc_at_value.ptr_char), "text");
    EXPECT_EQ(mc_free_response_1(rsp), 0);
    // Error data in a response is the record's error, not the call's.
    mc_class_query_rsp_t *c = nullptr;
    ASSERT_EQ(mc_class_query_d_bp_1(h, &c, (zt_char_t *)"Cls", nullptr, 0), 0);
    EXPECT_EQ(c->mc_error.mc_errnum, 5u);
    EXPECT_STREQ(reinterpret_cast<char *>(c->mc_error.mc_error_msg), "no such attribute");
    EXPECT_EQ(mc_free_response_1(c), 0);
    EXPECT_EQ(mc_end_session_1(h), 0);
}

TEST(FamilyPeer, OnlineAndTheProtocolVersion)
{
    {
        node_setup({"unix"});
        Peer peer({}, "rsrc 1\n");
        const mc_sess_hndl_t h = start();
        mc_rsrc_hndl_rsp_t *rsp = nullptr;
        ASSERT_EQ(mc_online_bp_2(h, &rsp, rsrc_handle(7), nullptr, 0, nullptr), 0) << errmsg();
        EXPECT_EQ(rsp->mc_rsrc_hndl.id.id1, 42u);
        EXPECT_EQ(mc_free_response_1(rsp), 0);
        EXPECT_TRUE(peer.wait_line("body=online code=0x80000035 len=72 area=0xffffffff/0 handle=1.7.0.0.0 word52=0 "
                             "anchor=0xffffffff/0 count=0 slot68=0x0 nodes="));
        // A count of 2 with null pointers is refused with 29 before a command goes out; the log
        // count below proves it.
        EXPECT_EQ(mc_online_bp_2(h, &rsp, rsrc_handle(7), nullptr, 2, nullptr), 29);
        EXPECT_EQ(mc_end_session_1(h), 0);
        size_t onlines = 0;
        for (const std::string &l : peer.lines())
            onlines += l.find("body=online") != std::string::npos;
        EXPECT_EQ(onlines, 1u) << "the refused call sent nothing";
    }
    // The first peer ended with its block. This one agrees protocol version 16, one short of what
    // the calls below need.
    node_setup({"unix"});
    Peer peer({"--version44", "16"});
    const mc_sess_hndl_t h = start();
    mc_rsrc_hndl_rsp_t *rsp = nullptr;
    EXPECT_EQ(mc_online_bp_2(h, &rsp, rsrc_handle(7), nullptr, 0, nullptr), 47);
    EXPECT_EQ(errmsg(), "2610-647 mc_online_bp_2() is not a supported routine for protocol version 16: protocol "
                        "version 17 needed.");
    mc_cmdgrp_hndl_t g = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(h, 0, &g), 0);
    // The version check applies already when a command is added to a group, so the group is
    // cancelled instead of sent and the empty callback has nothing to do.
    EXPECT_EQ(mc_offline_ac_2(g, [](mc_sess_hndl_t, mc_rsrc_hndl_rsp_t *, void *) {}, nullptr, 0, rsrc_handle(7), nullptr),
              47);
    EXPECT_EQ(errmsg(), "2610-647 mc_offline_ac_2() is not a supported routine for protocol version 16: protocol "
                        "version 17 needed.");
    mc_cancel_cmd_grp_1(g);
    EXPECT_EQ(mc_end_session_1(h), 0);
    const mc_sess_hndl_t h1 = start(1);
    EXPECT_EQ(mc_reset_bp_2(h1, &rsp, rsrc_handle(7), nullptr), 42) << "API version before the protocol";
    // Refused with 33, not 47, even in a version 1 session: the message names no protocol version
    // that would help.
    EXPECT_EQ(mc_online_bp_1(h1, &rsp, rsrc_handle(7), 0, nullptr), 33);
    EXPECT_EQ(errmsg(), "2610-633 mc_online_bp_1() is not a supported routine.");
    EXPECT_EQ(mc_end_session_1(h1), 0);
}
