// The register, unregister and query-event functions on the test session: the commands
// as dizwire reads them, the ids registrations get, and the refusals of the registration
// state (a registration is registered only once its response was processed, is busy
// while an unregister sits in a group or a query event is outstanding).
#include <gtest/gtest.h>

#include "mc_reg_util.h"

using namespace mctest;

// The command bodies: the fixed part of 72 bytes with no names (the one slot 0), the
// strings in their order, a null re-arm expression none.
TEST(Register, CommandBodies)
{
    zt_char_t *two[] = {str("Ab"), nullptr};
    struct Row {
        const char *what;
        std::function<int(FamilySession &)> call;
        const char *line;
    } rows[] = {
        {"handle, no names",
         [](FamilySession &fs) {
             mc_reg_rsp_t *r;
             return mc_reg_event_handle_bp_2(fs.hndl, &r, 2, rsrc_handle(9), nullptr, 0, str("X>1"), str("X<1"),
                                             no_event, nullptr);
         },
         "register-handle code=0x40000004 len=80 area=0xffffffff/0 regid=0x0 handle=1.9.0.0.0 options=2 "
         "expr=72:583e31 rearm=76:583c31 count=0 slot68=0x0 names="},
        {"select, a name and a null name, no re-arm",
         [&](FamilySession &fs) {
             mc_reg_rsp_t *r;
             return mc_reg_event_select_bp_1(fs.hndl, &r, 4, str("C"), str("S"), two, 2, str("E"), nullptr,
                                             no_event_1, nullptr);
         },
         "register-select code=0x48000003 len=88 area=0xffffffff/0 regid=0x0 class=76:43 select=78:53 options=4 "
         "expr=83:45 rearm=none count=2 slot68=0x50 names=80:4162,none"},
        {"class",
         [](FamilySession &fs) {
             mc_reg_rsp_t *r;
             return mc_reg_class_event_bp_1(fs.hndl, &r, 0, str("IW"), nullptr, 0, str("E"), nullptr,
                                            no_class_event, nullptr);
         },
         "register-class code=0x44000005 len=80 area=0xffffffff/0 regid=0x0 class=72:4957 options=0 expr=75:45 "
         "rearm=none count=0 slot68=0x0 names="},
    };
    for (const Row &r : rows) {
        FamilySession fs;
        std::vector<std::string> lines;
        run_with(fs, [&] { return r.call(fs); },
                 [](const std::string &l) { return reg_rsp(field(l, "code"), line_id(l), field(l, "regid")); },
                 &lines);
        ASSERT_EQ(lines.size(), 2u) << r.what;
        EXPECT_EQ(body_of(lines[1]), r.line) << r.what;
    }
}

// Version 1 and 2 of one family send the same bytes.
TEST(Register, VersionsSendTheSameCommand)
{
    std::string sent[2];
    for (int v = 0; v < 2; ++v) {
        FamilySession fs;
        std::atomic<bool> done{false};
        std::thread t([&] {
            mc_reg_rsp_t *r = nullptr;
            zt_char_t *names[] = {str("N")};
            if (v == 0)
                mc_reg_event_select_bp_1(fs.hndl, &r, 1, str("C"), str("S"), names, 1, str("E"), str("R"),
                                         no_event_1, nullptr);
            else
                mc_reg_event_select_bp_2(fs.hndl, &r, 1, str("C"), str("S"), names, 1, str("E"), str("R"),
                                         no_event, nullptr);
            if (r != nullptr)
                mc_free_response_1(r);
            done = true;
        });
        for (int i = 0; i < 60000 && sent[v].empty(); ++i) {
            sent[v] = fs.take_sent();
            if (sent[v].empty())
                usleep(1000);
        }
        ASSERT_FALSE(sent[v].empty());
        const zt_uint32_t cmd_id = 0x00000000; // the first group's first command
        fs.answer(group_json({reg_rsp(0x48000003, cmd_id, 0)}));
        t.join();
    }
    EXPECT_EQ(sent[0], sent[1]);
}

// Registrations of one group share its registration group: a fresh session's first
// group gets 0, its registrations 0x00000000 and 0x00000001.
TEST(Register, IdsOfOneGroup)
{
    FamilySession fs;
    const mc_cmdgrp_hndl_t g = group(fs);
    mc_reg_rsp_t *r1 = nullptr, *r2 = nullptr;
    ASSERT_EQ(mc_reg_event_select_ap_2(g, &r1, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr, no_event, nullptr), 0);
    ASSERT_EQ(mc_reg_event_select_ap_2(g, &r2, 0, str("C"), str("T"), nullptr, 0, str("E"), nullptr, no_event, nullptr), 0);
    ASSERT_EQ(mc_send_cmd_grp_1(g, completed, nullptr), 0);
    const auto lines = fs.sent();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(field(lines[1], "regid"), 0x00000000u);
    EXPECT_EQ(field(lines[2], "regid"), 0x00000001u);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 1);
}

// The internal unregister, and the one sent for a live registration (its command id in
// word 2).
TEST(Register, UnregisterCommand)
{
    FamilySession fs;
    zt_uint8_t *cmd = nullptr;
    ASSERT_EQ(imc_unreg_event_create_ipcmd(fs.s, 0x00010002, &cmd), 0);
    zt_uint32_t w[8];
    memcpy(w, cmd, sizeof w);
    free(cmd);
    const zt_uint32_t want[8] = {32, 0x10000008, 0xFFFFFFFF, 0, 0x00010002, 0xFFFFFFFF, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(w[i], want[i]) << "word " << i;

    const mc_registration_id_t id = registered(fs);
    mc_unreg_rsp_t *u = nullptr;
    std::vector<std::string> lines;
    const int rc = run_with(
        fs, [&] { return mc_unreg_event_bp_1(fs.hndl, &u, id); },
        [&](const std::string &l) { return reg_rsp(0x10000008, line_id(l), id); }, &lines);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(body_of(lines[1]), "unregister code=0x10000008 len=32 area=0xffffffff/0 regid=0x0 words=0x20,0x10000008,0x" +
                                     [&] { char b[16]; snprintf(b, sizeof b, "%x", line_id(lines[1])); return std::string(b); }() +
                                     ",0x0,0x0,0xffffffff,0x0,0xffffffff");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->mc_registration_id, id);
    EXPECT_EQ(mc_free_response_1(u), 0);
    // Gone: its id names nothing, and its registration group left the session.
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, id), 15);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 0);
}

// The refusals of the registration state, each with nothing sent.
TEST(Register, Refusals)
{
    FamilySession fs;
    const mc_registration_id_t plain = registered(fs);
    const mc_registration_id_t of_class = registered(fs, true);
    mc_unreg_rsp_t *u = nullptr;
    mc_query_event_rsp_t *q = nullptr;
    mc_reg_rsp_t *r = nullptr;

    // Not yet answered: pending in an unsent group, and sent but unanswered.
    const mc_cmdgrp_hndl_t building = group(fs);
    ASSERT_EQ(mc_reg_event_select_ap_2(building, &r, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr, no_event,
                                       nullptr),
              0);
    const mc_registration_id_t pending = 2u << 16; // the third registration group's first
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, pending), 15) << "while its group is built";
    EXPECT_EQ(mc_query_event_ap_2(group(fs), &q, pending), 15);
    ASSERT_EQ(mc_send_cmd_grp_1(building, completed, nullptr), 0);
    EXPECT_EQ(fs.sent().size(), 2u);
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, pending), 15) << "sent, not answered";

    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, 0x00070007), 15) << "unknown";
    EXPECT_EQ(mc_query_event_ap_2(group(fs), &q, of_class), 49);

    // A query event outstanding: a second query and an unregister 46; the class check
    // comes first.
    const mc_cmdgrp_hndl_t querying = group(fs);
    ASSERT_EQ(mc_query_event_ap_2(querying, &q, plain), 0);
    EXPECT_EQ(mc_query_event_ap_2(group(fs), &q, plain), 46);
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, plain), 46);
    ASSERT_EQ(mc_cancel_cmd_grp_1(querying), 0);

    // An unregister unsent in one group: a second is 15 until that group is cancelled.
    const mc_cmdgrp_hndl_t first = group(fs);
    ASSERT_EQ(mc_unreg_event_ap_1(first, &u, plain), 0);
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, plain), 15);
    EXPECT_EQ(mc_query_event_ap_2(group(fs), &q, plain), 15);
    ASSERT_EQ(mc_cancel_cmd_grp_1(first), 0);
    const mc_cmdgrp_hndl_t second = group(fs);
    EXPECT_EQ(mc_unreg_event_ap_1(second, &u, plain), 0);
    // A class-event registration can be unregistered.
    EXPECT_EQ(mc_unreg_event_ap_1(second, &u, of_class), 0);

    // Register commands: not in an ordered group, not without an event callback.
    EXPECT_EQ(mc_reg_event_select_ap_2(group(fs, MC_CMD_GRP_OPTS_ORDERED), &r, 0, str("C"), str("S"), nullptr, 0,
                                       str("E"), nullptr, no_event, nullptr),
              26);
    EXPECT_EQ(mc_reg_event_select_ap_2(group(fs), &r, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr, nullptr,
                                       nullptr),
              20);
    EXPECT_TRUE(fs.nothing_sent());
}

namespace mctest {
extern const char cut_text[]; // the converter reports it as ending inside a character
extern std::atomic<int> cut_seen;
} // namespace mctest

// A class name the session's converter reports as ending inside a character: every
// register call that carries it gives 36 with the locale message, sends nothing and
// leaves no registration behind.
TEST(Register, ClassNameNotValidInLocale)
{
    using Call = std::function<int(FamilySession &)>;
    mc_reg_rsp_t *r = nullptr;
    std::string msg; // the calling thread's error message after the call
    struct Row {
        const char *what;
        bool blocking;
        Call call;
    } rows[] = {
        {"class, blocking", true,
         [&](FamilySession &fs) {
             return mc_reg_class_event_bp_1(fs.hndl, &r, 0, str(cut_text), nullptr, 0, str("E"), nullptr,
                                            no_class_event, nullptr);
         }},
        {"class, in a group", false,
         [&](FamilySession &fs) {
             const mc_cmdgrp_hndl_t g = group(fs);
             const int rc = mc_reg_class_event_ap_1(g, &r, 0, str(cut_text), nullptr, 0, str("E"), nullptr,
                                                    no_class_event, nullptr);
             msg = errmsg(); // before the cancel clears it
             EXPECT_EQ(mc_cancel_cmd_grp_1(g), 0);
             return rc;
         }},
        {"select, blocking", true,
         [&](FamilySession &fs) {
             return mc_reg_event_select_bp_2(fs.hndl, &r, 0, str(cut_text), str("S"), nullptr, 0, str("E"), nullptr,
                                             no_event, nullptr);
         }},
    };
    for (const Row &row : rows) {
        FamilySession fs;
        const int seen = cut_seen;
        int rc = -1;
        msg.clear();
        std::vector<std::string> lines;
        // A blocking call runs beside a reader of what it sends (and an answer to it), so a
        // wrongly sent command shows instead of hanging.
        auto call = [&] {
            rc = row.call(fs);
            if (msg.empty())
                msg = errmsg();
            return rc;
        };
        if (row.blocking)
            run_with(fs, call, [](const std::string &l) { return reg_rsp(field(l, "code"), line_id(l), field(l, "regid")); },
                     &lines);
        else
            call();
        EXPECT_EQ(rc, 36) << row.what;
        EXPECT_EQ(msg, "2610-636 A string was provided that is not valid in the current locale.") << row.what;
        EXPECT_GT(cut_seen - seen, 0) << row.what << ": the converter never saw the class name";
        EXPECT_TRUE(lines.empty()) << row.what << ": sent " << (lines.empty() ? "" : lines.back());
        EXPECT_TRUE(fs.nothing_sent()) << row.what;
        EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 0) << row.what << ": a registration stayed";
        // The session is still usable.
        EXPECT_NE(registered(fs, true), 0xFFFFFFFFu) << row.what;
    }
}

// A refused registration is gone; a cancelled group takes its registrations back.
TEST(Register, RefusedAndCancelled)
{
    FamilySession fs;
    mc_reg_rsp_t *rsp = nullptr;
    const int rc = run_with(
        fs,
        [&] {
            return mc_reg_event_select_bp_2(fs.hndl, &rsp, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr,
                                            no_event, nullptr);
        },
        [&](const std::string &l) { return reg_rsp(0x48000003, line_id(l), field(l, "regid"), 7); });
    ASSERT_EQ(rc, 0);
    ASSERT_NE(rsp, nullptr);
    EXPECT_EQ(rsp->mc_error.mc_errnum, 7);
    mc_unreg_rsp_t *u = nullptr;
    EXPECT_EQ(mc_unreg_event_ap_1(group(fs), &u, rsp->mc_registration_id), 15);
    EXPECT_EQ(mc_free_response_1(rsp), 0);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 0);

    const mc_cmdgrp_hndl_t g = group(fs);
    ASSERT_EQ(mc_reg_event_select_ap_2(g, &rsp, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr, no_event, nullptr), 0);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 1);
    ASSERT_EQ(mc_cancel_cmd_grp_1(g), 0);
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 0);
}

// The caller of a blocking register is cancelled after its command went out: the
// registration the daemon then grants is taken back with an unregister of its id, and
// the daemon's answer to that leaves the session healthy.
TEST(Register, ReleasedGroupUnregisters)
{
#if defined(__SANITIZE_ADDRESS__)
    // The forced unwind of a cancelled thread trips GCC 12's ASan runtime (see
    // Routing.CancelledWaiterLeavesGroupReleased); the plain build runs it.
    GTEST_SKIP() << "forced unwind of a cancelled thread under this ASan runtime";
#endif
    FamilySession fs;
    struct Arg {
        mc_sess_hndl_t h;
        mc_reg_rsp_t *rsp;
    } arg{fs.hndl, nullptr};
    pthread_t th;
    ASSERT_EQ(pthread_create(
                  &th, nullptr,
                  [](void *p) -> void * {
                      auto *a = static_cast<Arg *>(p);
                      mc_reg_event_select_bp_2(a->h, &a->rsp, 0, str("C"), str("S"), nullptr, 0, str("E"), nullptr,
                                               no_event, nullptr);
                      return nullptr;
                  },
                  &arg),
              0);
    const std::vector<std::string> reg = fs.sent();
    ASSERT_EQ(reg.size(), 2u);
    while (fs.locked([&] { return fs.s->ses_waiting_thread_cnt; }) == 0)
        usleep(1000);
    pthread_cancel(th);
    void *ret = nullptr;
    pthread_join(th, &ret);
    EXPECT_EQ(ret, PTHREAD_CANCELED);
    const mc_registration_id_t id = field(reg[1], "regid");

    fs.answer(group_json({reg_rsp(0x48000003, line_id(reg[1]), id)}));
    const std::vector<std::string> unreg = fs.sent();
    ASSERT_EQ(unreg.size(), 2u);
    EXPECT_EQ(field(unreg[1], "code"), 0x10000008u);
    EXPECT_EQ(field(unreg[1], "regid"), id);

    fs.answer(group_json({reg_rsp(0x10000008, line_id(unreg[1]), id)}));
    // Nobody waits for it: the reader takes it in at once.
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_flags; }), 0) << "the session failed";
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_reggrp_cnt; }), 0) << "the registration stayed";
    EXPECT_EQ(fs.locked([&] { return fs.s->ses_cmdgrp_active_cnt; }), 0);
    // Still usable: a new registration is made and answered.
    EXPECT_NE(registered(fs), 0xFFFFFFFFu);
}
