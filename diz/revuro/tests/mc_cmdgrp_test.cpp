// Command groups through the exported functions and the command functions' entry point:
// the option, delivery and limit rules in one table, the ordered-group rule with the
// bytes dizwire reads from the sent message.
#include <pthread.h>

#include "mc_cmdgrp_hndl.h"
#include "mc_test_session.h"
#include "mc_test_util.h"

using namespace mctest;

namespace {

// Every group opened here must later be sent or cancelled by the caller, since nothing closes it
// on return. A refused start only records a test failure, and the handle comes back as 0.
mc_cmdgrp_hndl_t start(TestSession &t, mc_cmd_grp_opts_t options = 0)
{
    mc_cmdgrp_hndl_t g = 0;
    EXPECT_EQ(mc_start_cmd_grp_1(t.hndl, options, &g), 0);
    return g;
}

// Takes the responses of commands whose answers no test looks at. It has static lifetime, so its
// address stays good for any group in any test. The link-failure test also uses that address as a
// placeholder element.
Recorder quiet;

// Without a command it adds a new test_command(). The offsets are byte positions in the command:
// for a select-string target, off1 is where the class offset is stored and off2 where the select
// offset is stored; for a resource target, off1 is where the handle itself begins. Kind 0 names no
// target, which an ordered group with a target refuses.
int add(mc_cmdgrp_hndl_t g, zt_uint8_t *cmd = nullptr, zt_uint32_t kind = 0, zt_uint32_t off1 = 0,
        zt_uint32_t off2 = 0)
{
    const imc_rsp_delivery_t d = callback_delivery(&quiet);
    return imc_add_client_cmd(g, cmd != nullptr ? cmd : test_command(), kind, off1, off2, &d, nullptr);
}

// Does nothing, but has to exist: a send with a null completion callback is refused with 20.
void complete_cb(mc_sess_hndl_t, int, void *) {}

// The access call returns with the group's mutex held, so the options are copied out first and the
// mutex is released here. Leaving it locked would block the next user of the group.
zt_uint32_t options_of(mc_cmdgrp_hndl_t h)
{
    imc_cmdgrp_t *g = nullptr;
    EXPECT_EQ(imc_access_cmdgrp_by_hndl(h, &g), 0);
    const zt_uint32_t o = g->cgp_options;
    pthread_mutex_unlock(&g->cgp_mutex);
    return o;
}

// Tries one hand-built delivery on a group of its own and returns the code of the add. The cancel
// must succeed whether or not the command was accepted, so a refused delivery has to leave the
// group intact.
int with_delivery(TestSession &t, zt_uint32_t kind, bool arg2, bool arg3)
{
    const mc_cmdgrp_hndl_t g = start(t);
    // Only the address of this variable matters, as a non-null pointer. Being static, it outlives
    // the call.
    static int target;
    imc_rsp_delivery_t d{};
    d.rd_kind = kind;
    // Kinds 0 and 1 get a builder and kind 2 a trampoline. Kind 5 gets neither, and its row
    // expects the general code 1, not one of the pointer codes.
    d.rd_builder = kind < 2 ? test_builder : nullptr;
    d.rd_trampoline = kind == 2 ? test_trampoline : nullptr;
    d.rd_record_size = TEST_RECORD_SIZE;
    // This is the response pointer whose absence gives 21. For kind 1 the other pointer is needed
    // too, and when both are null the answer is 22, so that check wins.
    d.rd_arg2 = arg2 ? &target : nullptr;
    d.rd_arg3 = arg3 ? &target : nullptr;
    const int rc = imc_add_client_cmd(g, test_command(), 0, 0, 0, &d, nullptr);
    EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
    return rc;
}

// The code that run returns is compared with expected. Side effects, such as untouched outputs or
// stored options, are checked inside run itself.
struct Rule {
    const char *what;
    int expected;
    std::function<int(TestSession &)> run;
};

TEST(CmdGrp, Rules)
{
    const Rule rules[] = {
        {"options 8", 16,
         [](TestSession &t) {
             // A recognisable value, so that a refused start which still wrote to the output would
             // be noticed.
             mc_cmdgrp_hndl_t g = 0x1234;
             const int rc = mc_start_cmd_grp_1(t.hndl, 8, &g);
             EXPECT_EQ(g, 0x1234u) << "nothing stored";
             return rc;
         }},
        {"options 2 stored as 3, sent as group flags 3", 0,
         [](TestSession &t) {
             const mc_cmdgrp_hndl_t g = start(t, MC_CMD_GRP_OPTS_NO_INTERLEAVE);
             EXPECT_EQ(options_of(g), 3u);
             // The word at 32 holds 40, where the class name starts (32 + two words of 4). The
             // word at 36 holds 0xFFFFFFFF for no select string. The explicit length 4 keeps the
             // terminating zero in the std::string.
             zt_uint8_t *cmd = test_command({40, 0xFFFFFFFF}, std::string("cls\0", 4));
             EXPECT_EQ(add(g, cmd, IMC_TARGET_SELECT, 32, 36), 0);
             const int rc = mc_send_cmd_grp_1(g, complete_cb, nullptr);
             const auto lines = t.read_sent();
             EXPECT_EQ(lines.at(0), "flags 3");
             return rc;
         }},
        {"an empty group is not sent, and its handle is spent", 8,
         [](TestSession &t) {
             const mc_cmdgrp_hndl_t g = start(t);
             // The refusal with 9 uses up the handle, so the second send gets 8, the code for an
             // unknown group.
             EXPECT_EQ(mc_send_cmd_grp_wait_1(g), 9);
             EXPECT_EQ(current_error().number, 9);
             return mc_send_cmd_grp_wait_1(g);
         }},
        {"cancelling a sent group", 8,
         [](TestSession &t) {
             const mc_cmdgrp_hndl_t g = start(t);
             EXPECT_EQ(add(g), 0);
             EXPECT_EQ(mc_send_cmd_grp_1(g, complete_cb, nullptr), 0);
             return mc_cancel_cmd_grp_1(g);
         }},
        {"kind 1 without both pointers", 22, [](TestSession &t) { return with_delivery(t, 1, false, false); }},
        {"kind 1 without the response pointer", 21, [](TestSession &t) { return with_delivery(t, 1, false, true); }},
        {"kind 0 without the response pointer", 21, [](TestSession &t) { return with_delivery(t, 0, false, false); }},
        {"kind 2 without a callback", 20, [](TestSession &t) { return with_delivery(t, 2, false, false); }},
        {"kind 5", 1, [](TestSession &t) { return with_delivery(t, 5, true, true); }},
        {"sending without a callback leaves the group usable", 0,
         [](TestSession &t) {
             const mc_cmdgrp_hndl_t g = start(t);
             EXPECT_EQ(add(g), 0);
             // Unlike sending an empty group, this refusal must not consume the handle: the add
             // and the cancel after it both still work.
             EXPECT_EQ(mc_send_cmd_grp_1(g, nullptr, nullptr), 20);
             EXPECT_EQ(add(g), 0);
             return mc_cancel_cmd_grp_1(g);
         }},
        {"the 65536th group of a session", 13,
         [](TestSession &t) {
             std::vector<mc_cmdgrp_hndl_t> groups;
             // All 65535 groups stay open at once, because the limit applies to open groups and
             // the cancels below bring the count down again.
             for (int i = 0; i < 65535; ++i)
                 groups.push_back(start(t));
             mc_cmdgrp_hndl_t g = 0;
             const int rc = mc_start_cmd_grp_1(t.hndl, 0, &g);
             // Taken before the cancels, so that the text examined belongs to the refused start.
             const Error e = current_error();
             EXPECT_NE(e.formatted.find("65535"), std::string::npos) << e.formatted;
             for (mc_cmdgrp_hndl_t h : groups)
                 EXPECT_EQ(mc_cancel_cmd_grp_1(h), 0);
             EXPECT_EQ(t.s->ses_cmdgrp_cnt, 0);
             return rc;
         }},
        {"the 65536th command of a group", 14,
         [](TestSession &t) {
             const mc_cmdgrp_hndl_t g = start(t);
             // An add that fails early returns -1, which no rule expects, so it cannot be mistaken
             // for the limit's own 14.
             for (int i = 0; i < 65535; ++i)
                 if (add(g) != 0)
                     return -1;
             const int rc = add(g);
             EXPECT_NE(current_error().formatted.find("65535"), std::string::npos);
             EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
             return rc;
         }},
        {"a group of an ended session can still be cancelled", 0,
         [](TestSession &t) {
             const mc_cmdgrp_hndl_t g = start(t);
             EXPECT_EQ(add(g), 0);
             // After the end, adding gives 4 but cancelling still succeeds, which lets a caller
             // clean up groups left over from a dead session.
             t.stop(IMC_SES_ENDED);
             EXPECT_EQ(add(g), 4);
             return mc_cancel_cmd_grp_1(g);
         }},
        {"a command on an unknown group", 8, [](TestSession &) { return add(0x7FFFFF01); }},
        {"an ordered select-string command shorter than its header", 1,
         [](TestSession &t) {
             const mc_cmdgrp_hndl_t g = start(t, MC_CMD_GRP_OPTS_ORDERED);
             // Both offsets are 0xFFFFFFFF, so there are no strings to find fault with. What is
             // refused is the length of 2, written over the first four bytes of the command.
             zt_uint8_t *cmd = test_command({0xFFFFFFFF, 0xFFFFFFFF});
             const zt_uint32_t length = 2;
             memcpy(cmd, &length, 4);
             const int rc = add(g, cmd, IMC_TARGET_SELECT, 32, 36);
             EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
             return rc;
         }},
    };
    for (const Rule &r : rules) {
        // A new session for each rule, since some rules stop the session or fill it to its limit.
        TestSession t;
        EXPECT_EQ(r.run(t), r.expected) << r.what;
    }
}

// ---- Ordered groups -----------------------------------------------------------------------------

// A select-string command: words select offset (at 32), class offset (at 36), a third
// word 7, then the select string and the class name last, as the families lay them out.
zt_uint8_t *select_command(const std::string &cls, const std::string &select)
{
    // Both terminators are added explicitly, because the offsets point at strings that must end
    // inside the command.
    const std::string tail = select + std::string(1, '\0') + cls + std::string(1, '\0');
    // The select string starts at 32 + 3 x 4 = 44. For "Name=='a'", nine characters and a zero,
    // the class name follows at 44 + 9 + 1 = 54.
    return test_command({44, zt_uint32_t(44 + select.size() + 1), 7}, tail);
}
int add_select(mc_cmdgrp_hndl_t g, const std::string &cls, const std::string &select)
{
    // The offsets go in as class first, select second, the reverse of their order in the command.
    return add(g, select_command(cls, select), IMC_TARGET_SELECT, 36, 32);
}
zt_uint8_t *rsrc_command(zt_uint32_t id1)
{
    // Five words from offset 32 form the 20-byte resource handle. Only the second varies, so two
    // commands with different id1 have different targets.
    return test_command({0x10, id1, 0, 0, 0});
}
int add_rsrc(mc_cmdgrp_hndl_t g, zt_uint32_t id1) { return add(g, rsrc_command(id1), IMC_TARGET_RSRC, 32); }

// The first accepted command fixes the group's target. Later ones must match it in both class and
// select string, or they get 27; a command with no target gets 26, and a malformed one gets 1.
// None of these refusals changes the target or the list of commands.
TEST(CmdGrp, OrderedSelectStringsRewritten)
{
    TestSession t;
    const mc_cmdgrp_hndl_t g = start(t, MC_CMD_GRP_OPTS_ORDERED);
    ASSERT_EQ(add_select(g, "QOR.Test", "Name=='a'"), 0);
    ASSERT_EQ(add_select(g, "QOR.Test", "Name=='a'"), 0);
    EXPECT_EQ(add_select(g, "QOR.Test", "Name=='b'"), 27);
    EXPECT_EQ(add_select(g, "QOR.Other", "Name=='a'"), 27);
    EXPECT_EQ(add(g), 26);
    EXPECT_EQ(add_rsrc(g, 1), 27);
    // Strings outside the command, or without their end, are the command function's fault.
    EXPECT_EQ(add(g, test_command({44, 200, 7}, "x"), IMC_TARGET_SELECT, 36, 32), 1);
    // Both offsets are inside the command, but 32 + 12 + 4 = 48 is already a multiple of 8, so no
    // padding zero follows "abcd" and the string never ends.
    EXPECT_EQ(add(g, test_command({44, 44, 7}, "abcd"), IMC_TARGET_SELECT, 36, 32), 1);
    // Here the place of the select offset is itself outside: 32 + 0x1000 = 4128 in a command of 64
    // bytes.
    EXPECT_EQ(add(g, select_command("QOR.Test", "Name=='a'"), IMC_TARGET_SELECT, 36, 32 + 0x1000), 1);
    // The strings and offsets are those of the accepted commands (44, and 44 + 9 + 1 = 54), so the
    // code word alone causes the refusal.
    EXPECT_EQ(add(g, test_command({44, 54, 7}, std::string("Name=='a'\0QOR.Test\0", 19), 0x00000040), IMC_TARGET_SELECT, 36, 32), 1)
        << "code word without bit 31";
    ASSERT_EQ(mc_send_cmd_grp_1(g, complete_cb, nullptr), 0);
    const auto lines = t.read_sent();
    // One line for the group's flags and one for each of the two accepted commands.
    ASSERT_EQ(lines.size(), 3u) << "the refused commands left nothing behind";
    EXPECT_EQ(lines[0], "flags 1");
    // The first as built: 32 + 12 + 10 + 9 = 63, padded to 64.
    EXPECT_EQ(lines[1], "64 0x80000040 0x0 0x2c 0x36 07000000" + hex(Bytes{'N', 'a', 'm', 'e', '=', '=', '\'', 'a', '\'',
                                                                             0, 'Q', 'O', 'R', '.', 'T', 'e', 's', 't', 0}) +
                            "00");
    // The second without its strings: 44 bytes used, padded with zeros to 48.
    EXPECT_EQ(lines[2], "48 0x80000040 0x1 0xffffffff 0xffffffff 0700000000000000");
}

TEST(CmdGrp, OrderedResourceTargets)
{
    TestSession t;
    const mc_cmdgrp_hndl_t g = start(t, MC_CMD_GRP_OPTS_STOP_ON_ERROR);
    // The stored 5 includes the ordered bit 1, so the target rule applies although the caller did
    // not ask for an ordered group by name.
    EXPECT_EQ(options_of(g), 5u);
    ASSERT_EQ(add_rsrc(g, 9), 0);
    ASSERT_EQ(add_rsrc(g, 9), 0);
    // The same kind of target with another id1 is refused, and so is another kind of target on the
    // next line, both with 27.
    EXPECT_EQ(add_rsrc(g, 10), 27);
    EXPECT_EQ(add_select(g, "QOR.Test", "x"), 27);
    // The handle would need bytes 32 to 52, but a single word ends at 36.
    EXPECT_EQ(add(g, test_command({0x10}), IMC_TARGET_RSRC, 32), 1) << "handle past the end";
    ASSERT_EQ(mc_send_cmd_grp_1(g, complete_cb, nullptr), 0);
    const auto lines = t.read_sent();
    ASSERT_EQ(lines.size(), 3u);
    // The length is 32 + 20 = 52, padded to 56. Unlike a repeated select string, the repeated
    // handle stays in the second command.
    EXPECT_EQ(lines[2], "56 0x80000040 0x1 0x10 0x9 00000000000000000000000000000000") << "kind 3 is sent unchanged";
}

// Segments of the command table cannot be had: the first command's link fails.
void *no_segment(size_t) { return nullptr; }

// The target is recorded for the first command, so a failure to link that command has to undo the
// record. Otherwise an empty group would hold later commands to the target of one it never took.
TEST(CmdGrp, FirstCommandThatFailsToLinkLeavesNoTarget)
{
    TestSession t;
    const mc_cmdgrp_hndl_t h = start(t, MC_CMD_GRP_OPTS_ORDERED);
    imc_cmdgrp_t *g = nullptr;
    ASSERT_EQ(imc_access_cmdgrp_by_hndl(h, &g), 0);
    // Fill the table's first segment with placeholders, so the next link must grow it.
    auto *const saved = ih_segment_alloc;
    // This replaces the allocator for the whole process, so it is put back right after the one add
    // that should fail, ahead of any ASSERT that could leave the test early.
    ih_segment_alloc = no_segment;
    std::vector<zt_uint32_t> held;
    // Adds until no slot is free and no new segment can be had. The indexes are kept so that
    // exactly these elements can be removed again.
    for (;;) {
        zt_uint32_t index;
        if (ih_add_elem(&g->cgp_cmd_table, &index, &quiet) != IH_OK)
            break;
        held.push_back(index);
    }
    // Released because the next add goes in through the handle, as the access that took the mutex
    // did.
    pthread_mutex_unlock(&g->cgp_mutex);
    EXPECT_NE(add_select(h, "QOR.Test", "Name=='a'"), 0);
    ih_segment_alloc = saved;
    ASSERT_EQ(imc_access_cmdgrp_by_hndl(h, &g), 0);
    EXPECT_EQ(g->cgp_ordered_target, nullptr) << "the failed first command's record is gone";
    // The placeholders point at a Recorder, so they must not stay in a table whose elements the
    // group takes for commands.
    for (zt_uint32_t index : held) {
        void *e;
        ih_rem_elem(&g->cgp_cmd_table, index, &e);
    }
    pthread_mutex_unlock(&g->cgp_mutex);
    // The next command is the first: its target, not the failed one's, rules.
    ASSERT_EQ(add_select(h, "QOR.Other", "Name=='b'"), 0);
    EXPECT_EQ(add_select(h, "QOR.Other", "Name=='b'"), 0);
    // This target is the one from the failed add. It is refused now because the group follows
    // "QOR.Other".
    EXPECT_EQ(add_select(h, "QOR.Test", "Name=='a'"), 27);
    EXPECT_EQ(mc_cancel_cmd_grp_1(h), 0);
}

// ---- Access -----------------------------------------------------------------------------------

TEST(CmdGrp, AccessFunctions)
{
    TestSession t(17);
    zt_int32_t api = 0, proto = 0;
    EXPECT_EQ(imc_access_sess_client_cmd_info(t.hndl, nullptr, &api, &proto), 0);
    EXPECT_EQ(api, 2);
    EXPECT_EQ(proto, 17);
    const mc_cmdgrp_hndl_t g = start(t);
    // Cleared so that the group's answer cannot pass on values left by the session's.
    api = proto = 0;
    EXPECT_EQ(imc_access_cmdgrp_client_cmd_info(g, nullptr, &api, &proto), 0);
    EXPECT_EQ(proto, 17);
    // An unknown group gives 8 and an unknown session 5, so the caller can tell which handle was
    // wrong.
    EXPECT_EQ(imc_access_cmdgrp_iconv_handle(0x7FFFFF01, nullptr), 8);
    EXPECT_EQ(imc_access_sess_iconv_handle(0x7FFFFF01, nullptr), 5);
    // An interrupted session answers 3, where an ended one answers 4. Both access functions report
    // it, through the group as well as directly, and the group can still be cancelled.
    t.stop(IMC_SES_INTERRUPTED);
    EXPECT_EQ(imc_access_cmdgrp_client_cmd_info(g, nullptr, &api, nullptr), 3);
    EXPECT_EQ(imc_access_sess_client_cmd_info(t.hndl, nullptr, nullptr, nullptr), 3);
    EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
}

} // namespace
