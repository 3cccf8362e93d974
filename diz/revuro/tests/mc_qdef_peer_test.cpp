// The definition queries against dizpeer on a harnessed node: real sessions over the
// local socket, the commands as dizpeer's log reads them, definitions in either byte
// order through the session's reader and the protocol library's conversion, and the
// length rules failing the session.
#include <mc_api.h>

#include "mc_errmsg.h"
#include "mc_peer.h"

using namespace mctest;

namespace {

// The casts only fit the library's non-const parameters. The text is a string literal, which must
// not be written to, so use this for names that the call just reads.
zt_char_t *T(const char *s) { return reinterpret_cast<zt_char_t *>(const_cast<char *>(s)); }
// Copies the text, so the result stays valid after the response it came from is freed.
std::string S(const zt_char_t *s) { return s != nullptr ? reinterpret_cast<const char *>(s) : "(null)"; }

// One session against a dizpeer that answers the first command group with `descs`
// (a JSON list without blanks) in `order` ("" the client's), at protocol `protocol`.
template <class Check>
void against(const std::string &descs, const std::string &order, Check &&check, const char *protocol = "17")
{
    // The node and the peer have to be up before the session starts, since the start already talks
    // to the peer.
    node_setup({"unix"});
    // The fields of the script line are separated by blanks, which is why descs may hold none:
    // "qdef [...] big" for a big-endian answer, and no third field for the client's own order.
    Peer peer({"--version44", protocol}, "qdef " + descs + (order.empty() ? "" : " " + order) + "\n");
    mc_sess_hndl_t h = 0;
    // On failure this returns from against(), so check never runs with an unusable handle.
    ASSERT_EQ(mc_start_session_2(nullptr, 0, 0, &h), 0) << errmsg();
    // An ASSERT inside check leaves only the lambda, so the session is still ended below and the
    // peer is destroyed after that.
    check(h, peer);
    // Expected to be 0 for a failed session as well: the short definition tests come through here
    // too.
    EXPECT_EQ(mc_end_session_1(h), 0);
}

} // namespace

TEST(QdefPeer, ClassDefinitionInBothOrders)
{
    // 4660 is 0x1234, whose two bytes differ, so a missed conversion would show as 0x3412. The
    // seven counts differ from each other for a similar reason: a count read from the wrong place
    // cannot pass for the right one.
    const std::string descs = "[{\"kind\":\"qdef-class\",\"class\":\"Cls\",\"class_id\":4660,\"props\":2,"
                              "\"counts\":[1,2,3,4,5,6,7],\"mgrs\":[[\"RMa\",1,2],[\"RMb\",3,4]]}]";
    // The definition queries are the same at either protocol.
    for (const auto &[order, protocol] : {std::pair{"little", "17"}, {"big", "17"}, {"big", "16"}}) {
        // Names the order and protocol in a failure message, as the same checks run for all three
        // rows.
        SCOPED_TRACE(std::string(order) + " " + protocol);
        against(
            descs, order,
            [](mc_sess_hndl_t h, Peer &peer) {
                mc_qdef_rsrc_class_rsp_t *r = nullptr;
                zt_uint32_t n = 0;
                ASSERT_EQ(mc_qdef_resource_class_bp_1(h, &r, &n, MC_QDEF_OPTS_NODSCRP, T("Cls")), 0) << errmsg();
                // The command is checked as the peer logged it, which proves what was sent and not
                // just what came back. options=1 is the MC_QDEF_OPTS_NODSCRP passed above.
                EXPECT_TRUE(peer.wait_line("body=qdef-class code=0x10 len=48 area=0xffffffff/0 options=1 "
                                           "class=40:436c73"));
                // Stops here when no record came, before r is read.
                ASSERT_EQ(n, 1u);
                EXPECT_EQ(r->mc_class_id, 0x1234);
                EXPECT_EQ(r->mc_properties, MC_RSRC_CLASS_HAS_RSRC_INSTS);
                // The sixth of the counts 1 to 7 in the description.
                EXPECT_EQ(r->mc_class_action_count, 6u);
                // Must hold before the two managers are indexed.
                ASSERT_EQ(r->mc_rsrc_mgr_count, 2u);
                EXPECT_EQ(S(r->mc_rsrc_mgrs[0].mc_mgr_name), "RMa");
                EXPECT_EQ(S(r->mc_rsrc_mgrs[1].mc_mgr_name), "RMb");
                EXPECT_EQ(r->mc_rsrc_mgrs[1].mc_last_key, 4u);
                EXPECT_EQ(mc_free_response_1(r), 0);
            },
            protocol);
    }
}

TEST(QdefPeer, AttributeDefinitions)
{
    // A string's minimum and maximum are not read; an integer's are converted.
    against(
        "[{\"kind\":\"qdef-dattr\",\"dtype\":8,\"init\":\"x\",\"raw\":{\"112\":\"0100000002000000ffffffff07000000\"},"
        "\"flags\":0},{\"kind\":\"qdef-dattr\",\"dtype\":2,\"init\":1,\"min\":-5,\"max\":9}]",
        "", [](mc_sess_hndl_t h, Peer &peer) {
            // The null second name is a case of its own: it still counts, so the command carries
            // count=2 and its log line ends in "none".
            zt_char_t *names[] = {T("Size"), nullptr};
            mc_qdef_dattr_rsp_t *d = nullptr;
            zt_uint32_t n = 0;
            ASSERT_EQ(mc_qdef_d_attribute_bp_1(h, &d, &n, 0, T("C"), 1, names, 2), 0) << errmsg();
            // slot52=0x3c is 60, the offset at which the first name stands in names=60. With a
            // single name, as in the actions query further down, the same slot holds 0x38, which
            // is 56.
            EXPECT_TRUE(peer.wait_line("body=qdef-dattr code=0x12 len=72 area=0xffffffff/0 options=0 class=65:43 "
                                       "selector=1 word44=0 count=2 slot52=0x3c names=60:53697a65,none"));
            ASSERT_EQ(n, 2u);
            EXPECT_EQ(S(d[0].mc_init_value.ptr_char), "x");
            // The raw bytes in the description are not zero, so zeros here show that they were not
            // taken over. Reading val_uint64 checks all eight bytes and not just the low half.
            EXPECT_EQ(d[0].mc_min_value.val_uint64, 0u);
            EXPECT_EQ(d[0].mc_max_value.val_uint64, 0u);
            EXPECT_EQ(d[1].mc_init_value.val_int32, 1);
            // The negative minimum also checks that the sign survives.
            EXPECT_EQ(d[1].mc_min_value.val_int32, -5);
            EXPECT_EQ(d[1].mc_max_value.val_int32, 9);
            EXPECT_EQ(mc_free_response_1(d), 0);
        });
    // 104 bytes is the shortest length accepted for this kind; the test of short definitions below
    // sends 103 and expects failure.
    against("[{\"kind\":\"qdef-pattr\",\"dtype\":2,\"default\":-7,\"length\":104}]", "big",
            [](mc_sess_hndl_t h, Peer &) {
                mc_qdef_pattr_rsp_t *p = nullptr;
                zt_uint32_t n = 0;
                ASSERT_EQ(mc_qdef_p_attribute_bp_1(h, &p, &n, 0, T("C"), 0, nullptr, 0), 0) << errmsg();
                ASSERT_EQ(n, 1u);
                EXPECT_EQ(p->mc_data_type, ZT_INT32);
                EXPECT_EQ(p->mc_default_value.val_int32, -7) << "a 104-byte definition, converted from big-endian";
                EXPECT_EQ(mc_free_response_1(p), 0);
            });
}

TEST(QdefPeer, StructuredDataAndActions)
{
    against("[{\"kind\":\"qdef-actions\",\"class_id\":4660,\"actions\":[{\"name\":\"Stop\",\"varieties\":[[1,2]]}]}]",
            "big", [](mc_sess_hndl_t h, Peer &peer) {
                // One name asked for by selector 1, answered in big-endian order, so the class id
                // and the nested variety range both have to be converted.
                zt_char_t *names[] = {T("Stop")};
                mc_qdef_actions_rsp_t *a = nullptr;
                zt_uint32_t n = 0;
                ASSERT_EQ(mc_qdef_actions_bp_1(h, &a, &n, 0, T("C"), 1, names, 1), 0) << errmsg();
                EXPECT_TRUE(peer.wait_line("selector=1 word44=0 count=1 slot52=0x38 names=56:53746f70"));
                EXPECT_EQ(a->mc_class_id, 0x1234);
                ASSERT_EQ(a->mc_action_count, 1u);
                EXPECT_EQ(S(a->mc_actions[0].mc_action_name), "Stop");
                EXPECT_EQ(a->mc_actions[0].mc_variety_list[0].mc_last_variety, 2u);
                EXPECT_EQ(mc_free_response_1(a), 0);
            });
    against("[{\"kind\":\"qdef-sd\",\"id\":5,\"usage\":9,\"elements\":[[\"Force\",null,null,2,0]]}]", "",
            [](mc_sess_hndl_t h, Peer &) {
                mc_qdef_sd_rsp_t *s = nullptr;
                zt_uint32_t n = 0;
                // This query passes a usage and no ids, hence the null list with count 0.
                ASSERT_EQ(mc_qdef_sd_bp_1(h, &s, &n, 0, T("C"), MC_SD_USAGE_DEFINE_ARG, nullptr, 0), 0) << errmsg();
                EXPECT_EQ(S(s->mc_sd_elements[0].mc_element_name), "Force");
                EXPECT_EQ(s->mc_usage, MC_SD_USAGE_DEFINE_ARG);
                EXPECT_EQ(mc_free_response_1(s), 0);
            });
}

// Too short for its minimum or its counts: error 1, nothing handed out, and the session
// failed (its next call fails too).
TEST(QdefPeer, ShortDefinitionsFailTheSession)
{
    // The response types differ, so each row wraps its query behind void ** and casts inside. That
    // lets one loop run the same checks for all kinds.
    struct Row {
        const char *what, *descs;
        std::function<int(mc_sess_hndl_t, void **, zt_uint32_t *)> call;
    } rows[] = {
        {"127-byte class claiming one manager", "[{\"kind\":\"qdef-class\",\"count\":1,\"length\":127}]",
         [](mc_sess_hndl_t h, void **r, zt_uint32_t *n) {
             return mc_qdef_resource_class_bp_1(h, (mc_qdef_rsrc_class_rsp_t **)r, n, 0, T("C"));
         }},
        {"103-byte persistent attribute", "[{\"kind\":\"qdef-pattr\",\"length\":103}]",
         [](mc_sess_hndl_t h, void **r, zt_uint32_t *n) {
             return mc_qdef_p_attribute_bp_1(h, (mc_qdef_pattr_rsp_t **)r, n, 0, T("C"), 0, nullptr, 0);
         }},
        {"95-byte structured data claiming one element", "[{\"kind\":\"qdef-sd\",\"count\":1,\"length\":95}]",
         [](mc_sess_hndl_t h, void **r, zt_uint32_t *n) {
             return mc_qdef_sd_bp_1(h, (mc_qdef_sd_rsp_t **)r, n, 0, T("C"), 0, nullptr, 0);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        against(row.descs, "", [&](mc_sess_hndl_t h, Peer &) {
            void *r = nullptr;
            zt_uint32_t n = 0;
            // The peer does send a definition, but the client rejects it by its length, so the
            // error comes from the client's check.
            EXPECT_EQ(row.call(h, &r, &n), 1);
            EXPECT_EQ(r, nullptr);
            // Only a nonzero result is asked for here, since the point is that the session stays
            // failed and not which error it gives.
            EXPECT_NE(row.call(h, &r, &n), 0) << "the session failed";
            EXPECT_EQ(r, nullptr);
        });
    }
}

// The unsupported definition queries on a live session: 33, nothing sent or written.
TEST(QdefPeer, UnsupportedQueriesSendNothing)
{
    against("[{\"kind\":\"qdef-sd\"}]", "", [](mc_sess_hndl_t h, Peer &peer) {
        // Null response and count pointers are passed on purpose: the routine has to return 33
        // without using them.
        EXPECT_EQ(mc_qdef_err_inject_bc_1(h, nullptr, nullptr, 0, T("C")), 33);
        EXPECT_EQ(errmsg(), "2610-633 mc_qdef_err_inject_bc() is not a supported routine.");
        // A marker address that is compared but never dereferenced. Together with the 77 in n it
        // shows that the refused call leaves both outputs untouched, where null and 0 could also
        // be the result of a reset.
        auto *const mark = reinterpret_cast<mc_qdef_rsrc_deps_rsp_t *>(0x5A5A);
        mc_qdef_rsrc_deps_rsp_t *d = mark;
        zt_uint32_t n = 77;
        EXPECT_EQ(mc_qdef_dependencies_bp_1(h, &d, &n, T("C")), 33);
        EXPECT_EQ(d, mark);
        EXPECT_EQ(n, 77u);
        // A supported query afterwards is the first command the peer sees after the
        // handshake.
        mc_qdef_sd_rsp_t *s = nullptr;
        ASSERT_EQ(mc_qdef_sd_bp_1(h, &s, &n, 0, T("C"), 0, nullptr, 0), 0) << errmsg();
        EXPECT_EQ(mc_free_response_1(s), 0);
        // Waiting for this line first makes sure the log has reached the supported query, so that
        // a command sent by the refused calls would already be in lines() below.
        EXPECT_TRUE(peer.wait_line("body=qdef-sd"));
        for (const std::string &l : peer.lines()) {
            // rfind with position 0 can match only at the start, so this skips the log lines that
            // do not begin with "cmd ".
            if (l.rfind("cmd ", 0) != 0)
                continue;
            EXPECT_TRUE(Peer::field(l, "code") == "20" || std::stoi(Peer::field(l, "code")) <= 46) << l;
        }
    });
}
