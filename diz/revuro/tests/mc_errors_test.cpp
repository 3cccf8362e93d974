// The library's message set and error routines: every error number raised through
// imc_set_error against the texts written out by hand (the catalog "zt_mc.cat" and the
// built-in table both come from msg/zt_mc.msg, so each is checked), a catalog of our own
// found through NLSPATH, numbers outside the set, and the packaging and session forms.
#include <fstream>
#include <functional>
#include <iterator>

#include "mc_sess_error.h"
#include "mc_test_util.h"

using mctest::current_error;
using mctest::in_child;

namespace {

// Error n through the full routine, as every part of the library raises it.
#define RAISE(n, ...)                                                                        \
    imc_set_error("mc_errors_test.cpp", "1.7", 42, (n), nullptr, MC_MSG_CATALOG, MC_MSG_SET, \
                  (n), cu_mesgtbl_zt_mc_set[n] __VA_OPT__(, ) __VA_ARGS__)

// One message of the set. The raise is a function because each message takes its own number and
// types of inserts, which a plain table column could not hold.
struct Case {
    int number;
    std::function<int()> raise;
    const char *text; // with its inserts, without the newline every text ends with
};

// Rows run in message order, and message n carries the code 2610-(600 + n), so 33 is 2610-633.
// Inserts go through variable arguments, so their types and order have to fit the message: row 37
// passes a routine name, a number and a string, and they appear in that order in its text.
const Case cases[] = {
    {1, [] { return RAISE(1, "mc_sess_pipe.cpp", "1.1", 73); },
     "2610-601 A severe library or system error occurred in mc_sess_pipe.cpp, 1.1, at line 73."},
    {2, [] { return RAISE(2); }, "2610-602 A session could not be established with the DIZ subsystem."},
    {3, [] { return RAISE(3); }, "2610-603 The session with the DIZ subsystem has been interrupted."},
    {4, [] { return RAISE(4); }, "2610-604 The session with the DIZ subsystem has been ended."},
    {5, [] { return RAISE(5); }, "2610-605 The specified session handle is not valid."},
    {6, [] { return RAISE(6); }, "2610-606 The REVURO could not obtain a session descriptor."},
    {7, [] { return RAISE(7, 9); }, "2610-607 The specified file descriptor, 9, is not the session descriptor."},
    {8, [] { return RAISE(8); }, "2610-608 The specified command group handle is not valid."},
    {9, [] { return RAISE(9); }, "2610-609 The command group contains no commands."},
    {10, [] { return RAISE(10); },
     "2610-610 The command group has been sent, but the session ended before all responses could be received."},
    {11, [] { return RAISE(11); },
     "2610-611 The command group has been sent, but the session was interrupted before all responses could be "
     "received."},
    {12, [] { return RAISE(12); },
     "2610-612 The specified pointer does not point to a response or event notification."},
    {13, [] { return RAISE(13, 65535); },
     "2610-613 The session already contains the maximum number, 65535, of active command groups."},
    {14, [] { return RAISE(14, 65535); },
     "2610-614 The command group already contains the maximum number, 65535, of commands."},
    {15, [] { return RAISE(15); }, "2610-615 The specified event registration ID is not valid."},
    {16, [] { return RAISE(16); }, "2610-616 The specified option is not valid."},
    {17, [] { return RAISE(17); }, "2610-617 A descriptor has already been allocated to the specified session."},
    {18, [] { return RAISE(18); }, "2610-618 The REVURO could not allocate required memory to satisfy the request."},
    {19, [] { return RAISE(19); }, "2610-619 The REVURO could not allocate some required system resource."},
    {20, [] { return RAISE(20); }, "2610-620 The specified callback routine is not valid."},
    {21, [] { return RAISE(21); }, "2610-621 The specified response pointer is not valid."},
    {22, [] { return RAISE(22); }, "2610-622 The specified response count pointer is not valid."},
    {23, [] { return RAISE(23); }, "2610-623 The specified resource handle count is not greater than zero."},
    {24, [] { return RAISE(24); }, "2610-624 A command group has become too large."},
    {25, [] { return RAISE(25); },
     "2610-625 The REVURO could not allocate required memory; the session is unusable."},
    {26, [] { return RAISE(26); }, "2610-626 An attempt was made to add a command to an ordered command group."},
    {27, [] { return RAISE(27); },
     "2610-627 An attempt was made to add a command to an ordered command group targeted to a different resource, "
     "or set of resources."},
    {28, [] { return RAISE(28, "Size", 99u); }, "2610-628 The data type specified for \"Size\", 99, is not valid."},
    {29, [] { return RAISE(29, "data", 11u); },
     "2610-629 The pointer specified for \"data\", data type 11, is not valid."},
    {30, [] { return RAISE(30, "Layout"); },
     "2610-630 The value for \"Layout\" is a structured byte string whose length is not valid."},
    {31, [] { return RAISE(31, "data"); },
     "2610-631 \"data\" is structured data that includes a subtype that is not allowed."},
    {32, [] { return RAISE(32); }, "2610-632 The specified contact type is not valid."},
    {33, [] { return RAISE(33, "mc_define_constraint_bp"); },
     "2610-633 mc_define_constraint_bp() is not a supported routine."},
    {34, [] { return RAISE(34); }, "2610-634 Possible deadlock detected."},
    {35, [] { return RAISE(35); }, "2610-635 The specified contact point name is not valid."},
    {36, [] { return RAISE(36); }, "2610-636 A string was provided that is not valid in the current locale."},
    {37, [] { return RAISE(37, "sec_start", 5, "no key file"); },
     "2610-637 The security library routine sec_start() returned error 5: \"no key file\"."},
    {38, [] { return RAISE(38, "sec_authenticate", 7); },
     "2610-638 The security library routine sec_authenticate() returned error 7 to the DIZ daemon."},
    {39, [] { return RAISE(39); }, "2610-639 The user could not be authenticated by the DIZ subsystem."},
    {40, [] { return RAISE(40); }, "2610-640 The user is not authorized to use the DIZ subsystem."},
    {41, [] { return RAISE(41); }, "2610-641 The DIZ subsystem could not be authenticated by the REVURO."},
    {42, [] { return RAISE(42); },
     "2610-642 The version of the called REVURO routine is not compatible with the session."},
    {43, [] { return RAISE(43); }, "2610-643 The specified session scope is not currently supported."},
    {44, [] { return RAISE(44); }, "2610-644 More than one session scope was specified."},
    {45, [] { return RAISE(45); }, "2610-645 The specified session scope does not support the private option."},
    {46, [] { return RAISE(46); }, "2610-646 A query event command is active for the registration."},
    {47, [] { return RAISE(47, "mc_offline_ac_2", 16, 17); },
     "2610-647 mc_offline_ac_2() is not a supported routine for protocol version 16: protocol version 17 needed."},
    {48, [] { return RAISE(48, "mc_invoke_class_action_bp_2", 16); },
     "2610-648 mc_invoke_class_action_bp_2() is not a supported routine as called for protocol version 16."},
    {49, [] { return RAISE(49); }, "2610-649 The event registration ID specified a class event."},
};

TEST(Errors, EveryNumberIsItsMessageWithItsText)
{
    // Catches a row dropped from the table. It cannot tell a number listed twice from a complete
    // set, so a new message needs both its own row and a higher count here.
    ASSERT_EQ(std::size(cases), 49u);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        // The raising routine hands back the number it was given, which lets library code raise an
        // error and return it in one statement.
        EXPECT_EQ(c.raise(), c.number);
        // Read straight after the raise, because the next raise on this thread replaces the
        // current error.
        const mctest::Error e = current_error();
        EXPECT_EQ(e.number, c.number);
        // Catalog name, set and message number travel in the error object; together they identify
        // the message, so its text can be looked up in a catalog when a caller asks for it.
        EXPECT_EQ(e.catalog, "zt_mc.cat");
        EXPECT_EQ(e.set, 1);
        EXPECT_EQ(e.msgnum, c.number);
        // The table leaves out the closing newline, so it is added once here for both comparisons.
        // The formatted text stored in the object and the text obtained as a caller would get it
        // have to agree when no other catalog is in use.
        const std::string want = std::string(c.text) + "\n";
        EXPECT_EQ(e.formatted, want) << "the built-in default text";
        EXPECT_EQ(e.text, want) << "the message as a caller reads it";
        // This is the message before its inserts are filled in, so it is compared with the table's
        // own entry and not with the row's text.
        EXPECT_EQ(e.default_text, imc_msg_default(c.number));
    }
}

TEST(Errors, NumbersOutsideTheSetHaveTheBadIdText)
{
    // Slot 0 of the table is only a placeholder, so real messages start at 1 and 0 is treated
    // below as a number outside the set.
    EXPECT_STREQ(cu_mesgtbl_zt_mc_set[0], "Reserved: DO NOT USE!");
    EXPECT_STREQ(cu_badid_zt_mc_set, "Bad message id for message set zt_mc_set");
    // 0 and 50 lie directly beside the valid range of 1 to 49, where a bound wrong by one would
    // show; -1 and 1000 lie further out, and -1 would index in front of the table if it were used
    // unchecked.
    for (int n : {0, 50, -1, 1000}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(imc_msg_default(n), cu_badid_zt_mc_set);
        // An unknown number is still returned and stored unchanged; only its text falls back to
        // the bad-id string, which has no closing newline.
        EXPECT_EQ(IMC_SET_ERROR(n), n);
        const mctest::Error e = current_error();
        EXPECT_EQ(e.msgnum, n);
        EXPECT_EQ(e.text, cu_badid_zt_mc_set);
    }
}

TEST(Errors, ACatalogOnTheSearchPathGivesItsOwnText)
{
    // An altered copy of the message source, compiled with gencat into the build tree.
    mctest::TempDir dir(mctest::env("ZT_BINARY_DIR"));
    std::ifstream in(mctest::env("ZT_SOURCE_DIR") + "/diz/revuro/msg/zt_mc.msg");
    std::ofstream out(dir / "zt_mc.msg");
    std::string line;
    int replaced = 0;
    while (std::getline(in, line)) {
        // A prefix test: rfind with position 0 can match only at the start of the line, so a "33 "
        // further along in another message is left alone.
        if (line.rfind("33 ", 0) == 0) {
            // The doubled backslash writes a backslash and an n into the file, and gencat turns
            // these into the newline expected below. %1$s takes the first insert by position.
            line = "33 2610-633 Die Routine %1$s() wird nicht unterstuetzt.\\n";
            ++replaced;
        }
        out << line << '\n';
    }
    // Closing flushes the copy to disk; gencat runs as a separate process and would otherwise read
    // an incomplete file.
    out.close();
    ASSERT_EQ(replaced, 1);
    const std::string cmd = "gencat '" + (dir / "zt_mc.cat") + "' '" + (dir / "zt_mc.msg") + "'";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;

    // In NLSPATH %N stands for the catalog's name, so a lookup of zt_mc.cat leads to the file just
    // compiled in this directory.
    const std::string nlspath = dir.path() + "/%N";
    // Run in a child so that the changed NLSPATH does not reach the other tests. Each check
    // returns a number of its own, so the value compared with 0 tells which one failed.
    EXPECT_EQ(in_child([&] {
        setenv("NLSPATH", nlspath.c_str(), 1);
        IMC_SET_ERROR(33, "mc_inject_error_ac");
        const mctest::Error e = current_error();
        if (e.text != "2610-633 Die Routine mc_inject_error_ac() wird nicht unterstuetzt.\n")
            return 1;
        if (e.formatted != "2610-633 mc_inject_error_ac() is not a supported routine.\n")
            return 2; // the object still carries the built-in text
        IMC_SET_ERROR(34);
        // Message 34 was copied unaltered, so the replaced line must not have disturbed its
        // neighbour.
        if (current_error().text != "2610-634 Possible deadlock detected.\n")
            return 3;
        return 0;
    }),
              0);
}

TEST(Errors, PackagedErrorsLeaveTheThreadErrorAlone)
{
    // A known error is made current first, so that a packaging call which wrongly touched the
    // thread's error would show as something other than 5.
    IMC_SET_ERROR(5);
    cu_error_t *slot = nullptr;
    // The insert 12 has to stay with the packaged object, since its text is not read until the
    // object is made current further down.
    EXPECT_EQ(IMC_PKG_ERROR(&slot, 7, 12), 7);
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->cu_error_id, 7);
    EXPECT_EQ(slot->cu_msg_num, 7);
    EXPECT_EQ(current_error().number, 5);

    cu_error_t *second = nullptr;
    // The same macro serves both kinds of caller: with a slot it packages and leaves the current
    // error at 5, and with a null slot, as below, it sets the thread's error.
    EXPECT_EQ(IMC_PKG_OR_SET_ERROR(&second, 18), 18);
    EXPECT_EQ(current_error().number, 5);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->cu_error_id, 18);
    EXPECT_EQ(IMC_PKG_OR_SET_ERROR(nullptr, 19), 19);
    EXPECT_EQ(current_error().number, 19);

    // A kept error handed to a caller later, and a success clearing it.
    EXPECT_EQ(imc_pset_error(IMC_HERE, slot), 7);
    EXPECT_EQ(current_error().text, "2610-607 The specified file descriptor, 12, is not the session descriptor.\n");
    EXPECT_EQ(IMC_SET_NO_ERROR(), 0);
    EXPECT_EQ(current_error().number, 0);
    // The object was made current and then cleared in between, yet the test still has its own
    // reference to give back: making an error current does not take over the caller's.
    cu_rel_error_1(slot);
    cu_rel_error_1(second);
}

TEST(Errors, TheSessionKeepsOneErrorAndHandsOutCopies)
{
    // The error routines work on this small structure alone, so no session has to be started. It
    // begins with no error.
    imc_sess_error_t ses{nullptr};
    cu_error_t *group = nullptr;
    imc_sess_dup_error(&ses, &group);
    EXPECT_EQ(group, nullptr) << "no session error, no copy";

    EXPECT_EQ(IMC_SESS_SET_ERROR(&ses, 0x100, 3), 3);
    EXPECT_EQ(IMC_SESS_SET_ERROR(&ses, 0x100, 1, "mc_rdwr_commpath.cpp", "1.1", 9), 1); // replaces the first
    ASSERT_NE(ses.ses_error, nullptr);
    EXPECT_EQ(ses.ses_error->cu_error_id, 1);
    imc_sess_dup_error(&ses, &group);
    // The copy is the same object with one more reference, not a new one, which is why the
    // pointers are equal.
    EXPECT_EQ(group, ses.ses_error);
    imc_sess_dup_error(&ses, &group); // the group's copy is replaced, not leaked

    // A given object passes to the session; the thread's error is untouched.
    IMC_SET_ERROR(16);
    cu_error_t *given = nullptr;
    IMC_PKG_ERROR(&given, 25);
    // The session takes over the test's reference to the given object, so the test does not
    // release it; imc_sess_rel_error does so below. The error kept before it is dropped by the
    // session but lives on through the group's reference.
    EXPECT_EQ(imc_sess_pset_error(&ses, 0x100, IMC_HERE, given), 25);
    EXPECT_EQ(ses.ses_error, given);
    EXPECT_EQ(current_error().number, 16);
    EXPECT_EQ(group->cu_error_id, 1) << "the group keeps the error it copied";

    EXPECT_EQ(imc_pset_error(IMC_HERE, ses.ses_error), 25);
    EXPECT_EQ(current_error().text,
              "2610-625 The REVURO could not allocate required memory; the session is unusable.\n");
    // Released while the same object is the thread's current error, so the check of 25 below would
    // fail if the thread had only borrowed the session's reference.
    imc_sess_rel_error(&ses);
    EXPECT_EQ(ses.ses_error, nullptr);
    EXPECT_EQ(current_error().number, 25) << "the thread holds its own reference";
    // The group's is the one reference still left to the test, since the given object went to the
    // session.
    cu_rel_error_1(group);
}

} // namespace
