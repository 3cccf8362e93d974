// Resource and class actions: the command chosen by the protocol version, the API-version
// checks of the class actions, the bodies as dizwire reads them, the records with their
// results, the length and code-word rules and the ordered-group rules on the test
// session; then sessions against dizpeer at protocol 16 and 17.
#include <gtest/gtest.h>

#include "mc_family_util.h"
#include "mc_peer.h"

using namespace mctest;

namespace {

// The suffix is the protocol version that uses the code word. The low bits hold the command number
// by which the tests below call it: 0x22 is command 34 and 0x34 is command 52.
constexpr zt_uint32_t ACTION_16 = 0x80000021, ACTION_17 = 0x80000033, CLASS_16 = 0x04000022, CLASS_17 = 0x04000034;

// `extra` is pasted in before the closing brace, so it must start with a comma. `last` sets the
// flag that ends the command's responses; an answer of several records passes false for the
// earlier ones.
std::string action_json(zt_uint32_t code, zt_uint32_t id, const std::string &extra = "", bool last = true)
{
    return "{\"kind\": \"action\", \"code\": " + std::to_string(code) + ", \"cmd\": " + std::to_string(id) +
           ", \"flags\": " + (last ? "1" : "0") + ", \"class\": \"Cls\"" + extra + "}";
}
// Two results: {ZT_INT32 5, ZT_CHAR_PTR "out"} and a null one.
const std::string TWO_RESULTS = ", \"results\": [[[2, 5], [8, \"out\"]], null]";

// The API takes non-const text, so the const of the literal is cast away; this holds only as long
// as the callee does not write to it.
zt_char_t *text(const char *s) { return reinterpret_cast<zt_char_t *>(const_cast<char *>(s)); }

template <class R> void drop(mc_sess_hndl_t, R *r, void *) { mc_free_response_1(r); }

// Cuts from "code=" up to the next space but leaves that space, so "action code=0x80000033
// len=104" becomes "action  len=104" with two spaces. A line without "code=" makes erase throw.
std::string without_code(std::string line)
{
    const size_t at = line.find("code=");
    return line.erase(at, line.find(' ', at) - at);
}

// Two hex digits a byte, so 16 zero bytes.
const std::string ZEROS16(32, '0');

} // namespace

// The same body on either protocol, only the code word differs.
TEST(Action, ResourceActionByProtocol)
{
    zt_structured_data_t sd{};
    sd.element_count = 1;
    sd.elements[0].data_type = ZT_UINT32;
    sd.elements[0].value.val_uint32 = 77;
    // Holds the body sent without input, one entry per protocol with the code word cut out,
    // indexed by proto - 16.
    std::string body[2];
    for (int proto : {16, 17}) {
        SCOPED_TRACE(proto);
        FamilySession fs("UTF-8", proto);
        for (const zt_structured_data_t *input : {(const zt_structured_data_t *)nullptr, (const zt_structured_data_t *)&sd}) {
            mc_action_rsp_t *r = nullptr;
            zt_uint32_t n = 0;
            int rc = -1;
            const zt_uint32_t code = proto == 16 ? ACTION_16 : ACTION_17;
            const auto lines = run_answered(
                fs,
                [&] {
                    return mc_invoke_action_bp_1(fs.hndl, &r, &n, rsrc_handle(5), text("go"),
                                                 const_cast<zt_structured_data_t *>(input));
                },
                [&](zt_uint32_t id) { return group_json({action_json(code, id, TWO_RESULTS)}); }, &rc);
            // Must stop the test here, because lines[1] is read next.
            ASSERT_EQ(lines.size(), 2u);
            ASSERT_EQ(rc, 0) << errmsg();
            const std::string line = body_of(lines[1]);
            if (input == nullptr) {
                // Without input the text follows the 72-byte fixed part directly: "go" and its
                // terminator end at 75, rounded up to 80. An absent area or input is written as
                // offset 0xffffffff with length 0.
                EXPECT_EQ(line, std::string("action code=") + (proto == 16 ? "0x80000021" : "0x80000033") +
                                    " len=80 area=0xffffffff/0 handle=1.5.0.0.0 action=72:676f anchor=0xffffffff/0 "
                                    "input=none word64=0 word68=0");
                body[proto - 16] = without_code(line);
            } else {
                // With input the 24-byte data area comes first, at 0x48 = 72, and pushes the
                // action name to 96; 96 + 3 = 99 rounds up to 104. The anchor's offset 0 counts
                // from the start of the area.
                EXPECT_EQ(without_code(line), "action  len=104 area=0x48/24 handle=1.5.0.0.0 action=96:676f "
                                              "anchor=0x0/24 input=[3:77] word64=0 word68=0");
            }
            ASSERT_EQ(n, 1u);
            // A null result still counts: two results are reported, and the second is a null entry
            // in mc_data.
            ASSERT_EQ(r->mc_count, 2u);
            ASSERT_NE(r->mc_data[0], nullptr);
            EXPECT_EQ(r->mc_data[0]->element_count, 2u);
            EXPECT_EQ(r->mc_data[0]->elements[0].value.val_int32, 5);
            EXPECT_STREQ(reinterpret_cast<char *>(r->mc_data[0]->elements[1].value.ptr_char), "out");
            EXPECT_EQ(r->mc_data[1], nullptr);
            EXPECT_EQ(mc_free_response_1(r), 0);
        }
    }
    // Equal once the code word is gone, so the protocol changes nothing else in the body.
    EXPECT_EQ(body[0], body[1]);
}

// The class actions: API version both ways, then the protocol chooses the command.
TEST(Action, ClassActionVersions)
{
    mc_class_action_rsp_2_t *r2 = nullptr;
    mc_class_action_rsp_1_t *r1 = nullptr;
    zt_uint32_t n = 0;
    zt_char_t *nodes[] = {text("n1"), nullptr, text("node3")};
    {
        FamilySession fs("UTF-8", 17);
        // The version is set directly in the session record, so one session can play both kinds of
        // client.
        fs.s->ses_api_version = 1;
        EXPECT_EQ(mc_invoke_class_action_bp_2(fs.hndl, &r2, &n, text("C"), text("go"), nullptr, 0, nullptr), 42);
        EXPECT_EQ(errmsg(), "2610-642 The version of the called REVURO routine is not compatible with the session.");
        mc_cmdgrp_hndl_t g = 0;
        ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, 0, &g), 0);
        // The version check also applies to the group variant with a callback: the call itself
        // returns 42, and the group is then cancelled.
        EXPECT_EQ(mc_invoke_class_action_ac_2(g, drop<mc_class_action_rsp_2_t>, nullptr, text("C"), text("go"),
                                              nodes, 3, nullptr), 42);
        mc_cancel_cmd_grp_1(g);
        // The reverse case: a version 1 routine on a version 2 session is refused with the same
        // code.
        fs.s->ses_api_version = 2;
        EXPECT_EQ(mc_invoke_class_action_bp_1(fs.hndl, &r1, &n, text("C"), text("go"), nullptr), 42);
        EXPECT_TRUE(fs.nothing_sent());
    }
    {
        FamilySession fs("UTF-8", 16);
        // Node names are what makes this fail: the first row below makes the same call on protocol
        // 16 without nodes and succeeds with command 34.
        EXPECT_EQ(mc_invoke_class_action_bp_2(fs.hndl, &r2, &n, text("C"), text("go"), nodes, 2, nullptr), 48);
        EXPECT_EQ(errmsg(), "2610-648 mc_invoke_class_action_bp_2() is not a supported routine as called for "
                            "protocol version 16.");
        // Above 17 no command is chosen, and the call ends with error 1 before anything is sent.
        fs.s->ses_protocol_version = 18;
        EXPECT_EQ(mc_invoke_class_action_bp_2(fs.hndl, &r2, &n, text("C"), text("go"), nullptr, 0, nullptr), 1);
        EXPECT_TRUE(fs.nothing_sent());
    }
    struct Row {
        const char *what;
        int proto, api;
        // The response goes through void ** so that rows for both record versions share one
        // signature; r.api tells later which type it really is.
        std::function<int(FamilySession &, void **, zt_uint32_t *)> call;
        zt_uint32_t code;
        std::string line;
    } rows[] = {
        {"version 2 on protocol 16, no nodes: command 34", 16, 2,
         [](FamilySession &fs, void **r, zt_uint32_t *n) {
             // The fixed part is 64 bytes: the action name takes 64 to 66, the class name 67 to
             // 70, and 71 rounds up to 72.
             return mc_invoke_class_action_bp_2(fs.hndl, (mc_class_action_rsp_2_t **)r, n, text("Cls"), text("go"),
                                                nullptr, 0, nullptr);
         },
         CLASS_16,
         "class-action code=0x4000022 len=72 area=0xffffffff/0 class=67:436c73 zeros=" + ZEROS16 +
             " action=64:676f anchor=0xffffffff/0 input=none"},
        {"version 1 on protocol 17: command 52, count 0, one zero word at 68", 17, 1,
         [](FamilySession &fs, void **r, zt_uint32_t *n) {
             // A version 1 call has no node list, yet command 52 still carries a count of 0 and
             // one zero word at 68, so the texts start at 72.
             return mc_invoke_class_action_bp_1(fs.hndl, (mc_class_action_rsp_1_t **)r, n, text("Cls"), text("go"),
                                                nullptr);
         },
         CLASS_17,
         "class-action code=0x4000034 len=80 area=0xffffffff/0 class=75:436c73 zeros=" + ZEROS16 +
             " action=72:676f anchor=0xffffffff/0 input=none count=0 slot68=0x0 nodes="},
        {"version 2 on protocol 17, three nodes, one null: fixed part 80", 17, 2,
         [&](FamilySession &fs, void **r, zt_uint32_t *n) {
             // One offset per node from 68 on makes the fixed part 68 + 3 x 4 = 80. The action
             // name follows at 80, the class name at 83, "n1" at 87 (0x57) and "node3" at 90,
             // ending at 96. The null node keeps its slot but takes no text.
             return mc_invoke_class_action_bp_2(fs.hndl, (mc_class_action_rsp_2_t **)r, n, text("Cls"), text("go"),
                                                nodes, 3, nullptr);
         },
         CLASS_17,
         "class-action code=0x4000034 len=96 area=0xffffffff/0 class=83:436c73 zeros=" + ZEROS16 +
             " action=80:676f anchor=0xffffffff/0 input=none count=3 slot68=0x57 nodes=87:6e31,none,90:6e6f646533"},
        {"version 1 on protocol 16: command 34", 16, 1,
         [](FamilySession &fs, void **r, zt_uint32_t *n) {
             // The expected line equals that of version 2 without nodes: the API version changes
             // the record returned, not the command.
             return mc_invoke_class_action_bp_1(fs.hndl, (mc_class_action_rsp_1_t **)r, n, text("Cls"), text("go"),
                                                nullptr);
         },
         CLASS_16,
         "class-action code=0x4000022 len=72 area=0xffffffff/0 class=67:436c73 zeros=" + ZEROS16 +
             " action=64:676f anchor=0xffffffff/0 input=none"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FamilySession fs("UTF-8", r.proto);
        fs.s->ses_api_version = r.api;
        void *rsp = nullptr;
        zt_uint32_t count = 0;
        int rc = -1;
        const zt_uint32_t code = r.code;
        const auto lines = run_answered(
            fs, [&] { return r.call(fs, &rsp, &count); },
            [&](zt_uint32_t id) {
                // Two responses to one command: the first is not the last and has an empty result
                // list, the second ends the answer. Both name a node, even for command 34, so that
                // the check below can show the name being ignored there.
                return group_json({action_json(code, id, ", \"node\": \"node1\", \"results\": []", false),
                                   action_json(code, id, ", \"node\": \"node2\"" + TWO_RESULTS)});
            },
            &rc);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(body_of(lines[1]), r.line);
        ASSERT_EQ(rc, 0) << errmsg();
        ASSERT_EQ(count, 2u);
        // The records of either version begin alike.
        auto *first = static_cast<mc_class_action_rsp_1_t *>(rsp);
        // The step to the second record must use the type that was really returned, since a
        // version 2 record also holds a node name; indexing it as version 1 could land inside the
        // first record.
        auto *second = r.api == 2 ? reinterpret_cast<mc_class_action_rsp_1_t *>(&static_cast<mc_class_action_rsp_2_t *>(rsp)[1])
                                  : &first[1];
        EXPECT_STREQ(reinterpret_cast<char *>(first->mc_class_name), "Cls");
        EXPECT_EQ(first->mc_data, nullptr) << "a result count of 0";
        EXPECT_EQ(first->mc_count, 0u);
        EXPECT_EQ(second->mc_count, 2u);
        if (r.api == 2) {
            auto *v2 = static_cast<mc_class_action_rsp_2_t *>(rsp);
            if (code == CLASS_17) {
                EXPECT_STREQ(reinterpret_cast<char *>(v2[1].mc_node_name), "node2");
            } else {
                EXPECT_EQ(v2[1].mc_node_name, nullptr) << "a command 34 response names no node";
            }
        }
        // A single call frees the whole array, with its records and their results.
        EXPECT_EQ(mc_free_response_1(rsp), 0);
    }
}

// Responses that break the rules fail the session: error 1.
TEST(Action, ResponsesThatBreakTheRules)
{
    struct Row {
        const char *what;
        int proto;
        bool class_action;
        // Extra JSON fields that override what the peer program would otherwise write, such as a
        // wrong length or a count with no results behind it.
        std::string answer;
    } rows[] = {
        {"a 90-byte action response", 17, false, ", \"length\": 90"},
        {"a result count past the end", 17, false, ", \"count\": 2"},
        // 88 + 8 x 0x20000001 wraps to 96 in 32 bits
        {"a count that wraps 32 bits", 17, false, ", \"count\": 536870913"},
        {"a class action answered with the other command's code word", 17, true, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        FamilySession fs("UTF-8", r.proto);
        void *rsp = nullptr;
        zt_uint32_t n = 0;
        int rc = -1;
        run_answered(
            fs,
            [&] {
                // The class action goes out as command 52 on protocol 17, but is answered with
                // CLASS_16; the resource actions get the right code word and a broken body.
                return r.class_action
                           ? mc_invoke_class_action_bp_2(fs.hndl, (mc_class_action_rsp_2_t **)&rsp, &n, text("C"),
                                                         text("go"), nullptr, 0, nullptr)
                           : mc_invoke_action_bp_1(fs.hndl, (mc_action_rsp_t **)&rsp, &n, rsrc_handle(1), text("go"),
                                                   nullptr);
            },
            [&](zt_uint32_t id) { return group_json({action_json(r.class_action ? CLASS_16 : ACTION_17, id, r.answer)}); },
            &rc);
        EXPECT_EQ(rc, 1);
        // The caller's pointer stays null, so there is nothing to free after a failed session.
        EXPECT_EQ(rsp, nullptr);
        // The flags are read with the session locked, as other threads may still be working with
        // the session.
        EXPECT_TRUE(fs.locked([&] { return (fs.s->ses_flags & IMC_SES_FAILED) != 0; }));
    }
    // A resource action takes either code word, whatever was sent.
    FamilySession fs("UTF-8", 17);
    mc_action_rsp_t *a = nullptr;
    zt_uint32_t n = 0;
    int rc = -1;
    // Unlike the class action above, a resource action sent on protocol 17 and answered with
    // ACTION_16 succeeds.
    run_answered(fs, [&] { return mc_invoke_action_bp_1(fs.hndl, &a, &n, rsrc_handle(1), text("go"), nullptr); },
                 [](zt_uint32_t id) { return group_json({action_json(ACTION_16, id)}); }, &rc);
    EXPECT_EQ(rc, 0) << errmsg();
    EXPECT_EQ(a->mc_data, nullptr);
    EXPECT_EQ(mc_free_response_1(a), 0);
}

// Each refused call returns its own code and leaves the session usable, so one session serves the
// whole test. The calls before the cancel concern ordered groups, those after it the arguments.
TEST(Action, OrderedGroupsAndArgumentChecks)
{
    FamilySession fs("UTF-8", 17);
    mc_cmdgrp_hndl_t g = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(fs.hndl, MC_CMD_GRP_OPTS_ORDERED, &g), 0);
    mc_action_rsp_t *a = nullptr;
    mc_class_action_rsp_2_t *c = nullptr;
    zt_uint32_t n = 0;
    // A class action names no single resource to order by, and an ordered group refuses it with
    // 26. The group stays usable afterwards.
    EXPECT_EQ(mc_invoke_class_action_ap_2(g, &c, &n, text("C"), text("go"), nullptr, 0, nullptr), 26);
    // The first accepted action ties the group to its resource; the next one names another
    // resource and gets 27.
    EXPECT_EQ(mc_invoke_action_ap_1(g, &a, &n, rsrc_handle(1), text("go"), nullptr), 0);
    EXPECT_EQ(mc_invoke_action_ap_1(g, &a, &n, rsrc_handle(2), text("go"), nullptr), 27);
    // Cancelling drops the accepted action unsent, which the nothing_sent check at the end relies
    // on.
    EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);

    // A null node array is an error only with a nonzero count; the rows above pass null with 0.
    EXPECT_EQ(mc_invoke_class_action_bp_2(fs.hndl, &c, &n, text("C"), text("go"), nullptr, 2, nullptr), 29);
    EXPECT_EQ(errmsg(), "2610-629 The pointer specified for \"node_names\", data type 19, is not valid.");
    zt_char_t *one[] = {text("n")};
    // 68 + 4 x 1073741807 is exactly 2^32, so the fixed part alone no longer fits 32 bits. The
    // count has to be refused before the nodes are read, because the array has just one entry.
    EXPECT_EQ(mc_invoke_class_action_bp_2(fs.hndl, &c, &n, text("C"), text("go"), one, 1073741807, nullptr), 24);
    zt_structured_data_t inner{}, outer{};
    outer.element_count = 1;
    // Structured data nested inside structured data is refused with 31, and the message names the
    // action, not the element.
    outer.elements[0].data_type = ZT_SD_PTR;
    outer.elements[0].value.ptr_sd = &inner;
    EXPECT_EQ(mc_invoke_action_bp_1(fs.hndl, &a, &n, rsrc_handle(1), text("go"), &outer), 31);
    EXPECT_EQ(errmsg(), "2610-631 \"go\" is structured data that includes a subtype that is not allowed.");
    EXPECT_EQ(mc_invoke_action_bp_1(fs.hndl, &a, nullptr, rsrc_handle(1), text("go"), nullptr), 22);
    EXPECT_TRUE(fs.nothing_sent());
    // Neither the refused calls nor the cancelled one wrote to the response pointers.
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(c, nullptr);
}

// Real sessions: the resource action at protocol 16 and 17, the class action of version 2
// with node names at 17.
TEST(Action, AgainstDizpeer)
{
    for (int proto : {16, 17}) {
        SCOPED_TRACE(proto);
        node_setup({"unix"});
        // The script answers the first command with 2 responses and the second with 3, which are
        // the counts checked below. At protocol 16 the second answer is not used, as the class
        // action is refused.
        Peer peer({"--version44", std::to_string(proto)}, "answer 2\nanswer 3\n");
        mc_sess_hndl_t h = 0;
        ASSERT_EQ(mc_start_session_2(nullptr, 0, 0, &h), 0) << errmsg();
        mc_action_rsp_t *a = nullptr;
        zt_uint32_t n = 0;
        ASSERT_EQ(mc_invoke_action_bp_1(h, &a, &n, rsrc_handle(5), text("go"), nullptr), 0) << errmsg();
        ASSERT_EQ(n, 2u);
        EXPECT_EQ(a[1].mc_rsrc_hndl.id.id1, 43u);
        ASSERT_EQ(a[1].mc_count, 2u);
        EXPECT_EQ(a[1].mc_data[0]->elements[0].value.val_int32, 1);
        EXPECT_EQ(a[1].mc_data[1], nullptr);
        EXPECT_EQ(mc_free_response_1(a), 0);
        // The same layout as in ResourceActionByProtocol, here as the peer received it; the text
        // breaks off before the rest of the line.
        EXPECT_TRUE(peer.wait_line(std::string("body=action code=") + (proto == 16 ? "0x80000021" : "0x80000033") +
                                   " len=80 area=0xffffffff/0 handle=1.5.0.0.0 action=72:676f"));
        zt_char_t *nodes[] = {text("node1"), text("node2")};
        mc_class_action_rsp_2_t *c = nullptr;
        const int rc = mc_invoke_class_action_bp_2(h, &c, &n, text("Cls"), text("go"), nodes, 2, nullptr);
        // Protocol 16 has no command that carries node names, so the call returns 48 and leaves no
        // response to free.
        if (proto == 16) {
            EXPECT_EQ(rc, 48);
        } else {
            ASSERT_EQ(rc, 0) << errmsg();
            ASSERT_EQ(n, 3u);
            EXPECT_STREQ(reinterpret_cast<char *>(c[2].mc_node_name), "node3");
            EXPECT_STREQ(reinterpret_cast<char *>(c[0].mc_class_name), "Cls");
            EXPECT_EQ(mc_free_response_1(c), 0);
            // Two nodes make the fixed part 68 + 8 = 76, which is not rounded: the action name
            // starts at 76 and the class name at 79. The node names take 83 to 94, and 95 rounds
            // up to 96.
            EXPECT_TRUE(peer.wait_line("body=class-action code=0x4000034 len=96 area=0xffffffff/0 class=79:436c73"));
        }
        EXPECT_EQ(mc_end_session_1(h), 0);
    }
}
