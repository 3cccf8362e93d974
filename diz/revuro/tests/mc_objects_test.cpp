// The library's records: identifiers handed out lowest first and bounded at 65535 per
// table, the link refusals, the session's state check, destruction with every
// precondition (a broken one aborts), the frees that must not free, and the two
// tear-downs of an ended session with everything it can still hold queued. Leaks and
// double frees show under valgrind (mc_objects_test_valgrind) and the sanitizers.
#include <functional>

#include "indexed_heap.h"
#include "mc_cmdgrp_msg.h"
#include "mc_objects_util.h"
#include "mc_sess_hndl.h"
#include "mc_test_util.h"

using namespace mctest;

namespace {

int current_number() { return current_error().number; }

// Takes the session mutex itself, so it is called without it. The group returned carries the
// session's reference, a count of 1.
imc_reggrp_t *linked_reggrp(imc_sess_t *s)
{
    imc_reggrp_t *r = nullptr;
    EXPECT_EQ(imc_create_reggrp(&r), 0);
    lock(&s->ses_mutex);
    EXPECT_EQ(imc_link_reggrp(s, r), 0);
    unlock(&s->ses_mutex);
    return r;
}

// Links a new registration to a group that already has an id. The caller has to unlink it before
// destroying it, or let the tear-down of its group do both.
imc_reg_t *linked_reg(imc_reggrp_t *rgp, bool class_event = false)
{
    imc_event_delivery_t ed{};
    ed.ed_record_size = sizeof(mc_event_2_t);
    ed.ed_handle_offset = 60;
    imc_reg_t *reg = nullptr;
    EXPECT_EQ(imc_create_reg(class_event, &ed, &reg), 0);
    // A node on the stack is enough: linking uses it to reach the command buffer, whose word 4
    // receives the id, and the buffer is freed before this function returns.
    imc_pmsg_cmd_t node{};
    // The code must have the register bit set; a plain code such as 9 is refused.
    node.pmc_cmd = command_buffer(40, 0x48000003);
    EXPECT_EQ(imc_link_reg(rgp, reg, &node), 0);
    zt_uint32_t word4;
    memcpy(&word4, node.pmc_cmd + 16, 4);
    EXPECT_EQ(word4, imc_reg_id(reg)) << "the registration id goes into word 4 of its command";
    free(node.pmc_cmd);
    return reg;
}

// ---- The session's state ----------------------------------------------------------------

TEST(CheckSessOk, FlagsDecideAndAHeldErrorWins)
{
    // Stands for the error a failed session holds. Its number, 25, differs from those of the other
    // states, so the result tells which one won.
    cu_error_t *held = nullptr;
    cu_pkg_error_1(&held, 25, nullptr, MC_MSG_CATALOG, MC_MSG_SET, 25, "held %1$s", "text");
    // Failed comes before ended, and ended before interrupted: with all three flags the result is
    // the held error's 25, with the last two it is 4.
    struct Case {
        zt_int32_t flags;
        int result;
    } cases[] = {
        {0, 0},
        {IMC_SES_INTERRUPTED, 3},
        {IMC_SES_ENDED, 4},
        {IMC_SES_ENDED | IMC_SES_INTERRUPTED, 4},
        {IMC_SES_FAILED, 25},
        {IMC_SES_FAILED | IMC_SES_ENDED | IMC_SES_INTERRUPTED, 25},
    };
    for (const Case &c : cases) {
        // Cleared for every case, or the number left by the case before could pass for this one's.
        cu_set_no_error_1();
        EXPECT_EQ(imc_check_sess_ok(c.flags, held), c.result) << c.flags;
        EXPECT_EQ(current_number(), c.result) << c.flags;
    }
    cu_error_t *now = nullptr;
    imc_check_sess_ok(IMC_SES_FAILED, held);
    // Hands out a reference of its own, released below apart from the one in held. Comparing the
    // pointers shows that no copy was made.
    cu_get_error_1(&now);
    EXPECT_EQ(now, held) << "the session's own object becomes current";
    cu_rel_error_1(now);
    EXPECT_EQ(imc_check_sess_ok(IMC_SES_FAILED, nullptr), 1) << "failed without an error held";
    cu_rel_error_1(held);
}

// ---- Identifiers ------------------------------------------------------------------------

TEST(Identifiers, A65536thGroupIsRefusedAfter65535Linked)
{
    imc_sess_t *s = new_session();
    std::vector<imc_cmdgrp_t *> groups;
    // The ids run from 0 to 65534, so 0xFFFF is not given to a group; it is the low half of the id
    // in a group's notices.
    for (zt_uint32_t i = 0; i < 65535; ++i) {
        imc_cmdgrp_t *g = new_group(s);
        ASSERT_EQ(g->cgp_cmdgrp_id, i);
        groups.push_back(g);
    }
    EXPECT_EQ(s->ses_cmdgrp_cnt, 65535);
    EXPECT_EQ(s->ses_refcnt, 65535) << "a reference per linked group";
    imc_cmdgrp_t *last = nullptr;
    // Created here rather than with new_group, because its link is expected to fail.
    ASSERT_EQ(imc_create_cmdgrp(&last), 0);
    cu_set_no_error_1();
    EXPECT_EQ(imc_link_cmdgrp(s, last), 1);
    EXPECT_EQ(current_number(), 1);
    // The refused group is as it was when created, without an id or a reference, and so it can be
    // destroyed without being unlinked.
    EXPECT_EQ(last->cgp_cmdgrp_id, IMC_NO_ID);
    EXPECT_EQ(last->cgp_refcnt, 0);
    EXPECT_EQ(s->ses_cmdgrp_cnt, 65535);
    imc_destroy_cmdgrp(last);
    for (imc_cmdgrp_t *g : groups)
        unlink_and_destroy(s, g);
    EXPECT_EQ(s->ses_refcnt, 0);
    imc_destroy_sess(s);
}

TEST(Identifiers, TheLowestFreeIdComesBackInEveryTable)
{
    imc_sess_t *s = new_session();
    // Command groups.
    imc_cmdgrp_t *g[3] = {new_group(s), new_group(s), new_group(s)};
    // Ids 1 and 2 are still in use, so a counter that merely went on would give 3 to the next
    // group.
    unlink_and_destroy(s, g[0]);
    imc_cmdgrp_t *again = new_group(s);
    EXPECT_EQ(again->cgp_cmdgrp_id, 0u) << "after group 0 is unlinked the next group gets 0";
    // A notice has the group's id in the upper 16 bits and 0xFFFF where a response has its
    // command's number: 0x0000FFFF for group 0, 0x0001FFFF for group 1.
    EXPECT_EQ(imc_prl_id(&again->cgp_rsp_link), 0x0000FFFFu) << "the notices carry the group's id";
    // Now 1 and 2 are both free, and the next group must get the lower one.
    unlink_and_destroy(s, g[2]);
    unlink_and_destroy(s, g[1]);
    imc_cmdgrp_t *next = new_group(s);
    EXPECT_EQ(next->cgp_cmdgrp_id, 1u);
    EXPECT_EQ(imc_prl_id(&next->cgp_orphans_rsp_link), 0x0001FFFFu);
    unlink_and_destroy(s, next);
    unlink_and_destroy(s, again);

    // Registration groups and registrations.
    imc_reggrp_t *r0 = linked_reggrp(s), *r1 = linked_reggrp(s);
    EXPECT_EQ(r1->rgp_reggrp_id, 1u);
    // A registration's id is its group's id in the upper half and its own number in the lower, so
    // the first two in group 1 are 0x00010000 and 0x00010001.
    imc_reg_t *a = linked_reg(r1), *b = linked_reg(r1);
    EXPECT_EQ(imc_reg_id(a), 0x00010000u);
    EXPECT_EQ(imc_reg_id(b), 0x00010001u);
    imc_unlink_reg(r1, a);
    EXPECT_EQ(imc_reg_id(a), 0xFFFFFFFFu);
    imc_destroy_reg(a);
    imc_reg_t *c = linked_reg(r1);
    EXPECT_EQ(imc_reg_id(c), 0x00010000u);
    lock(&s->ses_mutex);
    imc_unlink_reggrp(s, r0);
    // r1 leaves the session with b and c still linked to it; the two are unlinked further down,
    // before r1 itself is destroyed.
    imc_unlink_reggrp(s, r1);
    unlock(&s->ses_mutex);
    imc_destroy_reggrp(r0);
    // Ids 0 and 1 are both free in the session although the record of r1 still exists: the unlink
    // gives the id back, not the destruction.
    imc_reggrp_t *r2 = linked_reggrp(s);
    EXPECT_EQ(r2->rgp_reggrp_id, 0u);
    for (imc_reg_t *reg : {b, c}) {
        imc_unlink_reg(r1, reg);
        imc_destroy_reg(reg);
    }
    imc_destroy_reggrp(r1);
    lock(&s->ses_mutex);
    imc_unlink_reggrp(s, r2);
    unlock(&s->ses_mutex);
    imc_destroy_reggrp(r2);
    imc_destroy_sess(s);
}

// ---- Links refused ----------------------------------------------------------------------

TEST(Links, RefusedWithError1AndNothingChanged)
{
    // The cases share one group, so each puts back what it changes there. The command and its node
    // are new for every case and are destroyed after it.
    struct Case {
        const char *why;
        std::function<int(imc_cmdgrp_t *g, imc_cmd_t *cmd, imc_pmsg_cmd_t *node)> link;
    } cases[] = {
        {"a command for a group that is not linked",
         [](imc_cmdgrp_t *, imc_cmd_t *cmd, imc_pmsg_cmd_t *node) {
             imc_cmdgrp_t *unlinked = new_group(nullptr);
             const int rc = imc_link_cmd(unlinked, cmd, node);
             imc_destroy_cmdgrp(unlinked);
             return rc;
         }},
        {"a command without a buffer",
         [](imc_cmdgrp_t *g, imc_cmd_t *cmd, imc_pmsg_cmd_t *node) {
             // Freed before the pointer is cleared, since nothing could reach the buffer
             // afterwards.
             free(node->pmc_cmd);
             node->pmc_cmd = nullptr;
             return imc_link_cmd(g, cmd, node);
         }},
        {"a command buffer off an 8-byte boundary",
         [](imc_cmdgrp_t *g, imc_cmd_t *cmd, imc_pmsg_cmd_t *node) {
             // The true start is restored before returning, because the buffer can only be freed
             // through the pointer it was allocated with.
             zt_uint8_t *aligned = node->pmc_cmd;
             node->pmc_cmd = aligned + 4;
             const int rc = imc_link_cmd(g, cmd, node);
             node->pmc_cmd = aligned;
             return rc;
         }},
        {"a command for a group already sent",
         [](imc_cmdgrp_t *g, imc_cmd_t *cmd, imc_pmsg_cmd_t *node) {
             // A group without a message looks like one that has been sent, since sending moves
             // the message to the session's queue.
             imc_pmsg_cmdgrp_t *pmsg = g->cgp_pmsg;
             g->cgp_pmsg = nullptr;
             const int rc = imc_link_cmd(g, cmd, node);
             g->cgp_pmsg = pmsg;
             return rc;
         }},
        {"a registration without the register bit",
         [](imc_cmdgrp_t *, imc_cmd_t *, imc_pmsg_cmd_t *node) {
             imc_reggrp_t *rgp = nullptr;
             imc_create_reggrp(&rgp);
             // With an id in place, the missing register bit is the one reason left for a refusal.
             rgp->rgp_reggrp_id = 0; // as if linked
             imc_event_delivery_t ed{};
             imc_reg_t *reg = nullptr;
             imc_create_reg(false, &ed, &reg);
             const int rc = imc_link_reg(rgp, reg, node); // the buffer's code is 9
             imc_destroy_reg(reg);
             rgp->rgp_reggrp_id = IMC_NO_ID;
             imc_destroy_reggrp(rgp);
             return rc;
         }},
        {"a registration in a registration group that is not linked",
         [](imc_cmdgrp_t *, imc_cmd_t *, imc_pmsg_cmd_t *node) {
             imc_reggrp_t *rgp = nullptr;
             imc_create_reggrp(&rgp);
             imc_event_delivery_t ed{};
             imc_reg_t *reg = nullptr;
             imc_create_reg(false, &ed, &reg);
             // Word 1 of the command is its code. With the register bit there, the refusal must
             // come from the group having no id.
             memcpy(node->pmc_cmd + 4, &IMC_CODE_REGISTER, 4);
             const int rc = imc_link_reg(rgp, reg, node);
             imc_destroy_reg(reg);
             imc_destroy_reggrp(rgp);
             return rc;
         }},
    };
    imc_sess_t *s = new_session();
    imc_cmdgrp_t *g = new_group(s);
    for (const Case &c : cases) {
        imc_cmd_t *cmd = nullptr;
        imc_pmsg_cmd_t *node = nullptr;
        const imc_rsp_delivery_t d = delivery(true);
        ASSERT_EQ(imc_create_cmd(&d, &cmd, &node), 0);
        node->pmc_cmd = command_buffer(40, 9);
        cu_set_no_error_1();
        EXPECT_EQ(c.link(g, cmd, node), 1) << c.why;
        EXPECT_EQ(current_number(), 1) << c.why;
        EXPECT_EQ(cmd->cmd_cmdmem_id, IMC_NO_ID) << c.why;
        EXPECT_FALSE(imc_on_list(&node->pmc_link)) << c.why;
        // The refused command still belongs to the caller, so it is destroyed together with its
        // node. Had it been linked, the node would hang on the group's message.
        imc_destroy_cmd(cmd, node);
    }
    // All six refusals have gone through by now, and neither count may have moved, not even for
    // the one that hid the message.
    EXPECT_EQ(g->cgp_cmd_cnt, 0u);
    EXPECT_EQ(g->cgp_collect_cmd_cnt, 0);
    unlink_and_destroy(s, g);
    imc_destroy_sess(s);
}

TEST(Links, CommandsAreNumberedInOrderAndCollectorsCounted)
{
    // Word 7 of a command is set to all ones at protocol 17 and stays 0 at 16, so the version
    // matters for the last check of the loop below.
    imc_sess_t *s = new_session(17);
    // Takes id 0, so that h gets 1 and the upper half of the command ids can be told from an unset
    // one.
    imc_cmdgrp_t *g = new_group(s); // id 0
    imc_cmdgrp_t *h = new_group(s);
    ASSERT_EQ(h->cgp_cmdgrp_id, 1u);
    std::vector<zt_uint8_t *> bufs;
    for (int i = 0; i < 3; ++i) {
        bufs.push_back(command_buffer(40, 9));
        // The second command does not collect its responses, which leaves two of the three to be
        // counted.
        imc_cmd_t *cmd = add_command(h, bufs.back(), i != 1);
        EXPECT_EQ(cmd->cmd_cmdmem_id, zt_uint32_t(i));
    }
    EXPECT_EQ(h->cgp_cmd_cnt, 3u);
    EXPECT_EQ(h->cgp_collect_cmd_cnt, 2);
    // The buffers now belong to the group's message but stay readable until h is destroyed.
    // Linking has written the ids 0x00010000, 0x00010001 and 0x00010002 into word 2.
    for (int i = 0; i < 3; ++i) {
        zt_uint32_t w[8];
        memcpy(w, bufs[i], sizeof w);
        EXPECT_EQ(w[2], 0x00010000u | zt_uint32_t(i));
        EXPECT_EQ(w[7], 0xFFFFFFFFu) << "linked at protocol 17";
    }
    unlink_and_destroy(s, h);
    unlink_and_destroy(s, g);
    imc_destroy_sess(s);
}

// ---- Destruction ------------------------------------------------------------------------

TEST(Destruction, ASessionThatNeverSentAnythingGoesWithEveryCount0)
{
    imc_sess_t *s = new_session();
    mc_sess_hndl_t h = 0;
    ASSERT_EQ(imc_create_sess_hndl(&h, s), 0);
    imc_cmdgrp_t *g = new_group(s);
    unlink_and_destroy(s, g);
    imc_reggrp_t *r = linked_reggrp(s);
    lock(&s->ses_mutex);
    imc_unlink_reggrp(s, r);
    unlock(&s->ses_mutex);
    imc_destroy_reggrp(r);
    imc_sess_t *found = nullptr;
    // Returns with the session mutex held, which is why an unlock without a lock follows.
    ASSERT_EQ(imc_disable_sess_hndl(h, &found), 0);
    unlock(&s->ses_mutex);
    // Copied before the session is destroyed, with all references made above given back: the
    // group's, the registration group's and the handle's.
    const zt_int32_t counts[] = {s->ses_refcnt, s->ses_comm_refcnt, s->ses_cmdgrp_cnt, s->ses_cmdgrp_active_cnt,
                                 s->ses_reggrp_cnt, s->ses_events_active_cnt, s->ses_recv_queue_cnt,
                                 s->ses_recv_queue_only_cnt, s->ses_dispatching_thread_cnt,
                                 s->ses_waiting_thread_cnt, s->ses_send_queue_cnt};
    for (zt_int32_t c : counts)
        EXPECT_EQ(c, 0);
    EXPECT_TRUE(imc_list_empty(&s->ses_send_queue) && imc_list_empty(&s->ses_recv_queue));
    imc_destroy_sess(s);
    // Only the handle's value is used here; the record behind s is gone.
    EXPECT_EQ(imc_access_sess_by_hndl(h, &found), 5) << "the handle went with the record";
}

TEST(DestructionDeathTest, AnyReferenceLeftAborts)
{
    // In this style the child process starts the test program anew and runs this test up to the
    // statement that must die, rather than going on from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        // Matched as a pattern against what the dying process writes to stderr, so an abort over
        // another invariant fails the case.
        const char *left; // the invariant named in the message
        std::function<void()> destroy;
    } cases[] = {
        {"ses_refcnt == 0", [] { auto *s = new_session(); ++s->ses_refcnt; imc_destroy_sess(s); }},
        {"ses_cmdgrp_cnt == 0", [] {
             auto *s = new_session();
             new_group(s);
             // A linked group counts in both ses_refcnt and ses_cmdgrp_cnt. Taking its reference
             // back lets the first check pass, so that the second is the one to abort.
             --s->ses_refcnt;
             imc_destroy_sess(s);
         }},
        {"ses_waiting_thread_cnt == 0", [] { auto *s = new_session(); s->ses_waiting_thread_cnt = 1; imc_destroy_sess(s); }},
        {"ses_security == nullptr", [] {
             auto *s = new_session();
             // Any pointer that is not null does; the check compares it with nullptr.
             s->ses_security = reinterpret_cast<imc_sec_block_t *>(s);
             imc_destroy_sess(s);
         }},
        {"ses_pipe_exists", [] { auto *s = new_session(); imc_ses_pipe_create(&s->ses_pipe); imc_destroy_sess(s); }},
        {"cgp_session == nullptr", [] {
             auto *s = new_session();
             auto *g = new_group(s);
             // The reference and the id are cleared by hand, leaving the session pointer as the
             // only trace of the link.
             --g->cgp_refcnt;
             g->cgp_cmdgrp_id = IMC_NO_ID;
             imc_destroy_cmdgrp(g);
         }},
        {"cgp_cmdgrp_hndl == IMC_NO_HANDLE", [] {
             auto *g = new_group(nullptr);
             g->cgp_cmdgrp_hndl = 0x100;
             imc_destroy_cmdgrp(g);
         }},
        {"IMC_CGP_ACTIVE", [] {
             auto *g = new_group(nullptr);
             g->cgp_state = IMC_CGP_ACTIVE;
             imc_destroy_cmdgrp(g);
         }},
        {"cmd_cmdmem_id == IMC_NO_ID", [] {
             auto *s = new_session();
             auto *g = new_group(s);
             // No node is passed, as it is still on the list of the group's message. The command's
             // id alone has to stop the destruction.
             imc_destroy_cmd(add_command(g, command_buffer(32, 9)), nullptr);
         }},
        {"rgp_refcnt == 0", [] {
             auto *s = new_session();
             imc_destroy_reggrp(linked_reggrp(s));
         }},
        {"reg_regmem_id == IMC_NO_ID", [] {
             auto *s = new_session();
             imc_destroy_reg(linked_reg(linked_reggrp(s)));
         }},
        {"cgp_magic == IMC_CMDGRP_MAGIC", [] {
             auto *g = new_group(nullptr);
             // The magic of another record type, as when a pointer to the wrong kind of record is
             // passed.
             g->cgp_magic = IMC_CMD_MAGIC;
             imc_destroy_cmdgrp(g);
         }},
    };
    // destroy runs in the child process, so the records it leaves broken vanish with that process.
    for (const Case &c : cases)
        EXPECT_DEATH(c.destroy(), c.left) << c.left;
}

TEST(Frees, NoticesAndQueuedResponsesAreNotFreed)
{
    imc_sess_t *s = new_session();
    imc_cmdgrp_t *g = new_group(s);
    // The group's end notice is embedded in it: freeing it frees nothing.
    imc_free_pmsg_rsp(&g->cgp_rsp_link);
    imc_free_pmsg_rsp(&g->cgp_orphans_rsp_link);
    EXPECT_EQ(g->cgp_magic, IMC_CMDGRP_MAGIC);
    // A received response still on the session queue stays whole.
    imc_pmsg_rsp_link_t *l = received(g->cgp_cmdgrp_id << 16);
    // Puts the response on the session's queue and raises three counts, which are lowered by hand
    // below.
    queue_response(s, g, l);
    zt_uint8_t *msg = l->prl_msg;
    imc_free_pmsg_rsp(l);
    EXPECT_EQ(l->prl_msg, msg);
    EXPECT_TRUE(imc_on_list(&l->prl_prime_link));
    EXPECT_EQ(s->ses_recv_queue_cnt, 1);
    // Taken off, it is freed with its message (a second free would show here).
    imc_list_remove(&l->prl_prime_link);
    // Taking the entry off the list changes no count, so the session's two and the group's own are
    // brought back in step here. Once off the list, the response is free to go.
    --s->ses_recv_queue_cnt;
    --s->ses_recv_queue_only_cnt;
    --g->cgp_ses_recv_queue_cnt;
    imc_free_pmsg_rsp(l);
    // A node still on its container's list, a container on the send queue: nothing.
    add_command(g, command_buffer(32, 9));
    imc_pmsg_cmd_t *node = IMC_RECORD(g->cgp_pmsg->pmg_cmds.link_fwd_p, imc_pmsg_cmd_t, pmc_link);
    imc_free_pmsg_cmd(node);
    EXPECT_TRUE(imc_on_list(&node->pmc_link));
    // The session mutex stays held until after the tear-down, which needs it. The group's is
    // released right after the send, because the tear-down destroys the group and its mutex.
    lock(&s->ses_mutex);
    lock(&g->cgp_mutex);
    ASSERT_EQ(imc_send_cmdgrp(s, g, nullptr, nullptr), 0);
    unlock(&g->cgp_mutex);
    imc_pmsg_cmdgrp_t *pmsg = IMC_RECORD(s->ses_send_queue.link_fwd_p, imc_pmsg_cmdgrp_t, pmg_send_link);
    imc_free_pmsg_cmdgrp(pmsg);
    // The message is still first on the queue, so the free left it alone.
    EXPECT_EQ(s->ses_send_queue.link_fwd_p, &pmsg->pmg_send_link);
    // The sent group goes with the session's tear-down; the message with the session.
    imc_unlink_destroy_sess_active_cmdgrps(s);
    EXPECT_EQ(s->ses_cmdgrp_cnt, 0);
    // The message does not go with its group: destroying the session is what frees it, and one
    // left on the send queue is allowed there.
    EXPECT_EQ(s->ses_send_queue_cnt, 1);
    unlock(&s->ses_mutex);
    imc_destroy_sess(s);
}

TEST(RegistrationGroups, DestroyedThroughTheSessionWhileAGroupHoldsOne)
{
    imc_sess_t *s = new_session();
    imc_cmdgrp_t *g = new_group(s);
    imc_reggrp_t *rgp = linked_reggrp(s);
    imc_reg_t *reg = linked_reg(rgp);
    // Done by hand: the pointer and the count belong together, one reference for the session and
    // one for the group.
    g->cgp_reggrp = rgp;
    ++rgp->rgp_refcnt;
    ASSERT_EQ(rgp->rgp_refcnt, 2);

    lock(&s->ses_mutex);
    // Drops the session's reference, from 2 to 1. The record loses its id but stays whole, with
    // its registration still linked.
    imc_unlink_destroy_sess_reggrps(s);
    unlock(&s->ses_mutex);
    EXPECT_EQ(s->ses_reggrp_cnt, 0) << "the session let go";
    EXPECT_EQ(rgp->rgp_magic, IMC_REGGRP_MAGIC) << "the group's reference keeps it";
    EXPECT_EQ(rgp->rgp_refcnt, 1);
    EXPECT_EQ(rgp->rgp_reggrp_id, IMC_NO_ID);
    EXPECT_EQ(reg->reg_magic, IMC_REG_MAGIC);

    // The group lets go: the registration group and its registration are freed (a leak
    // or a second free would show).
    lock(&s->ses_mutex);
    lock(&g->cgp_mutex);
    // Needs both mutexes, the session's first. It drops the last reference, from 1 to 0, so
    // neither rgp nor reg may be touched after it.
    imc_unlink_destroy_cmdgrp_reggrp(s, g);
    EXPECT_EQ(g->cgp_reggrp, nullptr);
    unlock(&g->cgp_mutex);
    unlock(&s->ses_mutex);
    unlink_and_destroy(s, g);
    imc_destroy_sess(s);
}

TEST(RegistrationGroups, ASentGroupLetsGoAndTheSessionKeepsIt)
{
    imc_sess_t *s = new_session();
    imc_cmdgrp_t *g = new_group(s);
    imc_reggrp_t *rgp = linked_reggrp(s);
    g->cgp_reggrp = rgp;
    ++rgp->rgp_refcnt;
    // Gives back the group's reference and clears the pointer. Nothing is freed, since the session
    // still holds the other one.
    imc_disassociate_cmdgrp_reggrp(g);
    EXPECT_EQ(g->cgp_reggrp, nullptr);
    EXPECT_EQ(rgp->rgp_refcnt, 1);
    EXPECT_EQ(s->ses_reggrp_cnt, 1);
    lock(&s->ses_mutex);
    // Now the session's reference is the last, and the registration group is freed with it.
    imc_unlink_destroy_sess_reggrps(s);
    unlock(&s->ses_mutex);
    unlink_and_destroy(s, g);
    imc_destroy_sess(s);
}

// ---- Tear-down of an ended session ------------------------------------------------------

TEST(TearDown, EverythingQueuedGoesAndEveryCountReaches0)
{
    imc_sess_t *s = new_session();
    // Two sent groups: one a thread waits for, one nobody does; one group still built.
    imc_cmdgrp_t *waited = new_group(s), *async = new_group(s), *building = new_group(s);
    for (imc_cmdgrp_t *g : {waited, async, building}) {
        // Command 0 collects its responses and command 1 does not; the collected response and the
        // orphaned resource below rely on this order.
        add_command(g, command_buffer(40, 9), true);
        add_command(g, command_buffer(32, 10));
    }
    waited->cgp_state |= IMC_CGP_WAITED;
    lock(&s->ses_mutex);
    // building is left out: it keeps its message and does not become active.
    for (imc_cmdgrp_t *g : {waited, async}) {
        lock(&g->cgp_mutex);
        ASSERT_EQ(imc_send_cmdgrp(s, g, nullptr, nullptr), 0);
        unlock(&g->cgp_mutex);
    }
    unlock(&s->ses_mutex);
    ASSERT_EQ(s->ses_cmdgrp_active_cnt, 2);

    // Responses queued for both, the waited group's end notice on its own queue, an
    // orphaned resource with two pending responses, a collected response.
    for (imc_cmdgrp_t *g : {waited, async, waited})
        queue_response(s, g, received(g->cgp_cmdgrp_id << 16));
    // A group's own queue runs through the second link and the session's through the prime link,
    // so one entry can be on both.
    imc_list_append(&waited->cgp_recv_queue, &waited->cgp_rsp_link.prl_secnd_link);
    ++waited->cgp_recv_queue_cnt;
    // Both responses are for command 1 of the group. async got id 1 as the second group of the
    // session, so their id is 1 << 16 | 1 = 0x00010001.
    orphan(&async->cgp_rsrc_hndl_tree, &async->cgp_orphans, &async->cgp_rsrc_hndl_cnt,
           &async->cgp_rsrc_hndl_orphan_cnt, 7, {received(async->cgp_cmdgrp_id << 16 | 1),
                                                 received(async->cgp_cmdgrp_id << 16 | 1)});
    void *first = nullptr;
    // Looks up command 0, the one that collects, by its number in the group's table.
    ih_get_elem(&waited->cgp_cmd_table, 0, &first);
    imc_pmsg_rsp_link_t *collected = received(waited->cgp_cmdgrp_id << 16);
    imc_list_append(&static_cast<imc_cmd_t *>(first)->cmd_rsp_list, &collected->prl_prime_link);
    ++static_cast<imc_cmd_t *>(first)->cmd_rsp_cnt;

    // A registration group of the waited group with two registrations: queued events, an
    // orphaned resource of events, its orphan notice queued, a held unregister response.
    imc_reggrp_t *rgp = linked_reggrp(s);
    waited->cgp_reggrp = rgp;
    ++rgp->rgp_refcnt;
    imc_reg_t *r1 = linked_reg(rgp), *r2 = linked_reg(rgp, true);
    // A second registration group of nobody's.
    imc_reggrp_t *lone = linked_reggrp(s);
    linked_reg(lone);
    lock(&s->ses_mutex);
    for (imc_reg_t *r : {r1, r2, r1})
        queue_event(s, r, received(imc_reg_id(r), IMC_PRL_EVENT));
    orphan(&r2->reg_rsrc_hndl_tree, &r2->reg_orphans, &r2->reg_rsrc_hndl_cnt, &r2->reg_rsrc_hndl_orphan_cnt, 9,
           {received(imc_reg_id(r2), IMC_PRL_EVENT)});
    // orphan is not given the session, so the session's count of active events is raised here for
    // the one event it holds.
    ++s->ses_events_active_cnt;
    // This notice is part of r1 and not an allocation of its own: the tear-down has to take it off
    // the queue before r1 is freed, and must not free it by itself.
    imc_list_append(&s->ses_recv_queue, &r1->reg_orphans_rsp_link.prl_prime_link);
    ++s->ses_recv_queue_cnt;
    ++s->ses_recv_queue_only_cnt;
    // On no list at all: the registration's pointer is the only way to it.
    r2->reg_unreg_rsp = received(imc_reg_id(r2));
    // A stale event of a registration gone.
    imc_pmsg_rsp_link_t *stale = received(0x00070001, IMC_PRL_EVENT | IMC_PRL_EVENT_STALE);
    // Its id means registration 1 of group 7, while the session has only groups 0 and 1. No
    // registration can lead the tear-down to it, so it has to be found on the session's queue.
    imc_list_append(&s->ses_recv_queue, &stale->prl_prime_link);
    ++s->ses_recv_queue_cnt;
    ++s->ses_recv_queue_only_cnt;
    ++s->ses_events_active_cnt;

    // The session ended: its active groups go first, then (its references gone) the rest.
    s->ses_flags |= IMC_SES_ENDED;
    // Destroys waited and async with what they hold. The registration group of waited loses both
    // of its references here, but lone belongs to no command group and stays.
    imc_unlink_destroy_sess_active_cmdgrps(s);
    EXPECT_EQ(s->ses_cmdgrp_active_cnt, 0);
    EXPECT_EQ(s->ses_cmdgrp_cnt, 1) << "the group still being built stays";
    EXPECT_EQ(s->ses_reggrp_cnt, 1) << "the waited group's registration group went with it";
    EXPECT_EQ(s->ses_recv_queue_cnt, 1) << "only the stale event is left";
    EXPECT_EQ(s->ses_recv_queue_only_cnt, 1);
    EXPECT_EQ(s->ses_events_active_cnt, 1);
    // Released because unlink_and_destroy is called without it, then taken again for the second
    // tear-down.
    unlock(&s->ses_mutex);
    unlink_and_destroy(s, building);
    lock(&s->ses_mutex);
    // Frees lone and also clears the stale event off the queue, as the counts below show.
    imc_unlink_destroy_sess_reggrps(s);
    unlock(&s->ses_mutex);
    for (zt_int32_t c : {s->ses_refcnt, s->ses_reggrp_cnt, s->ses_events_active_cnt, s->ses_recv_queue_cnt,
                         s->ses_recv_queue_only_cnt})
        EXPECT_EQ(c, 0);
    EXPECT_TRUE(imc_list_empty(&s->ses_recv_queue));
    EXPECT_EQ(s->ses_send_queue_cnt, 2) << "the two messages the writer never took";
    imc_destroy_sess(s);
}

// ---- Creation that fails ----------------------------------------------------------------

TEST(Creation, AHeapThatCannotStartLeavesNothing)
{
    // The hook is shared by the whole program, so the real allocator must be put back before any
    // other test creates a record.
    auto *const saved = ih_segment_alloc;
    ih_segment_alloc = [](size_t) -> void * { return nullptr; };
    // Null from the start, so the checks below show that a failed creation hands out no half-made
    // record.
    imc_sess_t *s = nullptr;
    imc_cmdgrp_t *g = nullptr;
    imc_reggrp_t *r = nullptr;
    EXPECT_EQ(imc_create_sess(&s), 1);
    EXPECT_EQ(current_number(), 1);
    EXPECT_EQ(imc_create_cmdgrp(&g), 1);
    EXPECT_EQ(imc_create_reggrp(&r), 1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(g, nullptr);
    EXPECT_EQ(r, nullptr);
    ih_segment_alloc = saved;
    // The error names this file in a string argument, which valgrind cannot see through
    // the packed argument record once nothing else points at it: clear it before exit.
    cu_set_no_error_1();
}

} // namespace
