// The definition commands and svclockid as installed, on a harnessed host with no
// master running: their messages, exit codes, what they store and their audit lines.
#include <gtest/gtest.h>

#include <svcobj.h>

#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include <string>

#include "svc_test_host.h"

namespace {

using svctest::run;

// Gives each test an emptied store and no old trace file. Commands started through cmd() log their
// audit lines to trace_, while a plain run() does not set that variable, so a test that checks an
// audit line has to use cmd().
class Cmds : public ::testing::Test {
protected:
    // Called by gtest once, before the first test of the suite; what has to be fresh for each test
    // belongs in SetUp.
    static void SetUpTestSuite() { svctest::prepare_host(); }
    void SetUp() override
    {
        // Most tests add a subsystem named demo, so one left over from an earlier test would turn
        // an expected add into a refusal.
        svctest::clear_store();
        // The process id keeps parallel test processes apart, but tests within one process share
        // the name. Hence the unlink, without which an audit line from an earlier test could
        // satisfy a later search.
        trace_ = "/tmp/svc_cmds_trace." + std::to_string(getpid());
        unlink(trace_.c_str());
        env_ = {"SVC_TRACE_FILE=" + trace_};
    }
    svctest::Result cmd(std::vector<std::string> argv) { return run(argv, env_); }
    std::string listing() { return run({"svcls", "-S"}).out; }
    std::string trace_;
    std::vector<std::string> env_;
};

TEST_F(Cmds, AddOnceRefuseTwice)
{
    // The values differ from the defaults so that the record shows them arriving: -S has to give
    // contact 2, and the name root has to be stored as uid 0.
    const std::vector<std::string> add = {"svcadd", "-s", "demo", "-p", "/bin/sleep", "-u", "root", "-a", "300",
                                          "-S", "-n", "15", "-f", "9", "-G", "grp"};
    svctest::Result r = cmd(add);
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("0513-071 The demo Subsystem has been added.\n", r.out);
    EXPECT_EQ("", r.err);
    SVCsubsys rec;
    // The record is read back through the library, so the check does not rest on the command's own
    // success message.
    ASSERT_EQ(0, getssys("demo", &rec));
    EXPECT_STREQ("300", rec.cmdargs);
    EXPECT_EQ(2, rec.contact);
    EXPECT_EQ(15, rec.signorm);
    EXPECT_EQ(9, rec.sigforce);
    EXPECT_EQ(0, rec.uid);
    EXPECT_STREQ("grp", rec.grpname);
    EXPECT_EQ(2, rec.action) << "the defaults stay where no option speaks";
    EXPECT_STREQ("/dev/console", rec.standout);

    // The very same arguments again: now the name is taken. The refusal is expected in out, where
    // the success message also went.
    r = cmd(add);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-075 The new subsystem name is already on file.\n", r.out);

    std::string audit = svctest::read_file(trace_);
    // The search starts at "]: " because the text before it is not compared. An add is expected to
    // log the defaults too, such as priority=20, not just the options given.
    EXPECT_NE(std::string::npos,
              audit.find("]: AUDIT SVC_Addssys: demo subsysname=demo synonym= cmdargs=300 path=/bin/sleep uid=0 "
                         "auditid=0 standin=/dev/console standout=/dev/console standerr=/dev/console action=2 "
                         "multi=0 contact=2 svrkey=0 svrmtype=0 priority=20 signorm=15 sigforce=9 display=1 "
                         "waittime=20 grpname=grp Result=0\n"))
        << audit;
}

TEST_F(Cmds, AddRefusals)
{
    const std::string usage = "0513-069 Usage: svcadd -s subsystem_name \n";
    // What is wrong comes first, then the usage; a value with a message of its own shows
    // only that message.
    auto said = [&](const std::string &why) { return "svcadd: " + why + "\n" + usage; };
    // Left non-const because the loop below puts the command name in front of each argument list.
    struct Case {
        std::vector<std::string> args;
        std::string out; // the start of what is shown
    } cases[] = {
        {{"-s", "demo", "-p", "/bin/sleep"}, said("-u userid is missing (svcadd needs -s, -p and -u)")},
        {{"-s", "demo", "-u", "root"}, said("-p subsystem_path is missing (svcadd needs -s, -p and -u)")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-S", "-n", "15"}, said("-S, -n and -f go together")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-x"}, said("-x is not an option")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-R", "-O"}, said("-R and -O exclude each other")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-I", "5"}, said("-I and -m go together")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-I", "5", "-m", "1", "-K"},
         said("at most one of -I, -S and -K")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "extra"},
         said("'extra' is no option (each value follows its option)")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-S", "-n", "abc", "-f", "9"}, said("-n abc: not a number")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-w", "99999"}, said("-w 99999: out of range (0 to 32767)")},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-s", "again"}, said("-s is given twice")},
        {{"-s", "demo", "-p"}, said("-p takes a value")},
        {{"--help"}, usage},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "nosuchuser"}, "0513-140 The specified user id"},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-E", "40"}, "0513-117 Invalid Subsystem priority"},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-I", "5", "-m", "0"}, "0513-118 Invalid Subsystem"},
        {{"-s", std::string(30, 'n'), "-p", "/bin/sleep", "-u", "root"}, "0513-102 The subsystem_name is too"},
        {{"-s", "demo", "-t", std::string(30, 't'), "-p", "/bin/sleep", "-u", "root"}, "0513-103 The synonym_name"},
        {{"-s", "demo", "-p", std::string(200, 'p'), "-u", "root"}, "0513-105 The subsystem_path is too long"},
        {{"-s", "demo", "-p", "/bin/sleep", "-u", "root", "-S", "-n", "99", "-f", "9"},
         "0513-089 The stop normal signal"},
    };
    for (Case &c : cases) {
        c.args.insert(c.args.begin(), "svcadd");
        svctest::Result r = cmd(c.args);
        EXPECT_EQ(1, r.status) << c.args.back();
        // A result of 0 means the output starts with the expected text; absent text gives npos and
        // fails too. For rows built with said(), this also proves the order: "svcadd: -x is not an
        // option", then the first usage line.
        EXPECT_EQ(0u, r.out.find(c.out)) << r.out;
    }
    // With a null record this call just asks whether the name exists, and -9084 is the answer for
    // a name not on file. One check after the loop covers the rows that use the name demo.
    EXPECT_EQ(-9084, getssys("demo", nullptr)) << "nothing was stored";
}

// What the master's list of running subsystems writes as one word (or, for the
// arguments, one line) may not hold a separator: such a subsystem would start, but a
// restarted master could not take it over.
TEST_F(Cmds, SeparatorsTheListCannotKeep)
{
    const std::vector<std::string> base = {"-s", "demo", "-p", "/bin/sleep", "-u", "root"};
    const struct {
        char option;
        std::string value;
        // A blank is expected as it is, a control character as \x and two hex digits: a tab
        // becomes \x09, a newline \x0A, a carriage return \x0D.
        std::string shown; // as the message shows the value
        std::string field;
    } cases[] = {
        {'s', "de mo", "de mo", "subsystem_name"},
        {'t', "two\twords", "two\\x09words", "synonym_name"},
        {'p', "/opt/my prog", "/opt/my prog", "subsystem_path"},
        {'i', "/tmp/in put", "/tmp/in put", "stdin"},
        {'o', "/tmp/out\nput", "/tmp/out\\x0Aput", "stdout"},
        {'e', "/tmp/err\rx", "/tmp/err\\x0Dx", "stderr"},
        {'G', "my group", "my group", "group_name"},
        {'a', "-x\n-y", "-x\\x0A-y", "command_arguments"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> argv = {"svcadd"};
        argv.insert(argv.end(), base.begin(), base.end());
        // With svcadd at index 0, the name is at 2 and the path at 4. These two are replaced in
        // place, since svcadd refuses an option given twice; the others are not in base and can be
        // appended.
        if (c.option == 's')
            argv[2] = c.value;
        else if (c.option == 'p')
            argv[4] = c.value;
        else
            argv.insert(argv.end(), {std::string("-") + c.option, c.value});
        svctest::Result r = cmd(argv);
        EXPECT_EQ(1, r.status) << c.field;
        // For the tab case the start must read: The synonym_name (-t "two\x09words") holds. What
        // follows, the kind of separator, is left out because it differs between rows.
        EXPECT_EQ(0u, r.out.find("The " + c.field + " (-" + c.option + " \"" + c.shown + "\") holds ")) << r.out;
        // In the -s row the bad value is itself the name, so the lookup has to use that value;
        // looking for demo would prove nothing there.
        EXPECT_EQ(-9084, getssys(c.option == 's' ? c.value.c_str() : "demo", nullptr)) << c.field;
    }
    // Blanks between the arguments are what they are for.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "demo", "-p", "/bin/sleep", "-u", "root", "-a", "300 'a b'"}).status);
    svctest::Result r = cmd({"svcchange", "-s", "demo", "-o", "/tmp/a b"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.out.find("The stdout (-o \"/tmp/a b\") holds a blank")) << r.out;
    SVCsubsys rec;
    ASSERT_EQ(0, getssys("demo", &rec));
    EXPECT_STREQ("/dev/console", rec.standout) << "nothing was changed";

    // A definition stored before the check existed: a change of another field names it,
    // and one that mends it goes through.
    strcpy(rec.standerr, "/tmp/old err");
    // The bad value is written straight to the store, because the commands would refuse it. The
    // class is closed and the store released before the next command runs in its own process.
    ASSERT_EQ(0, svc_vmq_init());
    ASSERT_EQ(0, vmq_open_class(&SVCsubsys_CLASS));
    ASSERT_GE(vmq_change_obj(&SVCsubsys_CLASS, &rec), 0);
    vmq_close_class(&SVCsubsys_CLASS);
    svc_vmq_terminate(1);
    // Only the wait time is named here, yet the old stderr value stops the change: the check
    // covers the whole resulting record, not just the fields given.
    r = cmd({"svcchange", "-s", "demo", "-w", "5"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.out.find("The stderr (-e \"/tmp/old err\") holds a blank")) << r.out;
    // Both options go in one command, so the record is judged after the two are applied. The wait
    // time of 5 read below shows that the rest of the change was stored as well.
    r = cmd({"svcchange", "-s", "demo", "-w", "5", "-e", "/tmp/old.err"});
    EXPECT_EQ(0, r.status) << r.out;
    ASSERT_EQ(0, getssys("demo", &rec));
    EXPECT_EQ(5, rec.waittime);

    // The library refuses it too, whoever calls it.
    SVCsubsys lib;
    // The struct has no initializer, so its defaults must be filled in before the test's own
    // values are copied over them.
    defssys(&lib);
    strcpy(lib.subsysname, "libdemo");
    strcpy(lib.path, "/bin/sleep");
    strcpy(lib.grpname, "a b");
    EXPECT_EQ(-9007, addssys(&lib));
    // The library reports the record's member name, grpname, where the command's message says
    // group_name for the same field.
    EXPECT_STREQ("grpname", svc_unkeepable_field(&lib));
    EXPECT_EQ(-9084, getssys("libdemo", nullptr));
}

TEST_F(Cmds, ChangeRenamesAndNotifyFollows)
{
    ASSERT_EQ(0, cmd({"svcadd", "-s", "demo", "-p", "/bin/sleep", "-u", "root", "-G", "grp"}).status);
    // This second subsystem exists for the collisions below: its name taken and its synonym syn
    // are both in use when demo tries to take them.
    ASSERT_EQ(0, cmd({"svcadd", "-s", "taken", "-t", "syn", "-p", "/bin/true", "-u", "0"}).status);
    ASSERT_EQ(0, svc_vmq_init());
    ASSERT_EQ(0, vmq_open_class(&SVCnotify_CLASS));
    // Zeroed first, so that members not set here are empty. The notify record carries the
    // subsystem's name, which is what the rename further down has to follow.
    SVCnotify n = {};
    strcpy(n.notifyname, "demo");
    strcpy(n.notifymethod, "/usr/bin/logger demo ended");
    ASSERT_GT(vmq_add_obj(&SVCnotify_CLASS, &n), 0);
    vmq_close_class(&SVCnotify_CLASS);
    svc_vmq_terminate(1);

    svctest::Result r = cmd({"svcchange", "-s", "demo"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.out.find("svcchange: nothing to change: give an option besides -s\n"
                             "0513-074 Usage: svcchange -s old_subsystem_name \n"))
        << r.out;
    r = cmd({"svcchange", "-s", "ghost", "-w", "5"});
    EXPECT_EQ("0513-062 The ghost Subsystem must exist to complete this command.\n", r.out);
    // In svcchange a second -s is the new name, so here it is legal to give it twice, unlike -w
    // below or -s in svcadd.
    r = cmd({"svcchange", "-s", "demo", "-s", "taken"});
    EXPECT_EQ("0513-075 The new subsystem name is already on file.\n", r.out);
    r = cmd({"svcchange", "-s", "demo", "-t", "syn"});
    EXPECT_EQ("0513-076 The new synonym_name is already on file.\n", r.out);
    r = cmd({"svcchange", "-s", "demo", "-w", "5", "-w", "6"});
    EXPECT_EQ(1, r.status) << "an option given twice";
    EXPECT_EQ(0u, r.out.find("svcchange: -w is given twice\n0513-074 Usage: ")) << r.out;

    r = cmd({"svcchange", "-s", "demo", "-s", "renamed", "-R", "-E", "30"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("0513-077 Subsystem has been changed.\n", r.out);
    SVCsubsys rec;
    // After a rename the old name has to be gone, otherwise the change would have made a copy.
    EXPECT_EQ(-9084, getssys("demo", &rec));
    ASSERT_EQ(0, getssys("renamed", &rec));
    EXPECT_EQ(1, rec.action);
    EXPECT_EQ(30, rec.priority);
    EXPECT_STREQ("grp", rec.grpname) << "fields not named stay";
    EXPECT_EQ("#notifyname:notifymethod:\nrenamed:/usr/bin/logger demo ended:\n", run({"svcls", "-N"}).out);
    // The audit line of a change starts with the old name and lists just the fields that were
    // given, whereas that of an add lists the full record.
    EXPECT_NE(std::string::npos,
              svctest::read_file(trace_).find("]: AUDIT SVC_Svcchange: demo subsysname=renamed action=1 "
                                              "priority=30 Result=0\n"));

    // The contact options carry the contact: signals void the queue key.
    r = cmd({"svcchange", "-s", "renamed", "-S", "-n", "15", "-f", "9"});
    EXPECT_EQ(0, r.status) << r.out;
    ASSERT_EQ(0, getssys("renamed", &rec));
    EXPECT_EQ(2, rec.contact);
    r = cmd({"svcchange", "-s", "renamed", "-I", "77", "-m", "3"});
    ASSERT_EQ(0, getssys("renamed", &rec));
    EXPECT_EQ(1, rec.contact);
    EXPECT_EQ(77, rec.svrkey);
    // The step before had set this to 15, so 0 shows that moving to a message queue clears the
    // stop signal.
    EXPECT_EQ(0, rec.signorm);
}

TEST_F(Cmds, DeleteServers)
{
    svctest::Result r = cmd({"svcdelserver", "-t", "nosuch"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-084 There were no records that matched your request.\n", r.out);
    r = cmd({"svcdelserver"});
    EXPECT_EQ("0513-080 Usage: svcdelserver -t subserver_type\n", r.out);
    // Two types in one call are expected to give the usage text instead of deleting either of
    // them.
    r = cmd({"svcdelserver", "-t", "a", "-t", "b"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.out.find("0513-080"));
    r = cmd({"svcdelserver", "-t", std::string(30, 't')});
    EXPECT_EQ(0u, r.out.find("0513-101 The subserver_type is too long."));

    ASSERT_EQ(0, svc_vmq_init());
    ASSERT_EQ(0, vmq_open_class(&SVCsubsvr_CLASS));
    // Two records share the type tcpip, so the single delete below has to remove both and leave
    // other alone. The code is left at zero, which is the 0 in the listing "other:demo:0:".
    for (const char *t : {"tcpip", "tcpip", "other"}) {
        SVCsubsvr s = {};
        strcpy(s.sub_type, t);
        strcpy(s.subsysname, "demo");
        ASSERT_GT(vmq_add_obj(&SVCsubsvr_CLASS, &s), 0);
    }
    vmq_close_class(&SVCsubsvr_CLASS);
    svc_vmq_terminate(1);
    r = cmd({"svcdelserver", "-t", "tcpip"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("0513-081 Subserver type has been removed.\n", r.out);
    EXPECT_EQ("#sub_type:subsysname:sub_code:\nother:demo:0:\n", run({"svcls", "-T"}).out);
    EXPECT_NE(std::string::npos, svctest::read_file(trace_).find("]: AUDIT SVC_Delserver: tcpip Result=0\n"));
}

TEST_F(Cmds, LockId)
{
    const std::string file = "/tmp/svc_lockid." + std::to_string(getpid());
    unlink(file.c_str());
    svctest::Result r = run({"svclockid"}, {"SVC_SEM_ID=" + file});
    // Status 2 also shows that the key could be made, since a failing ftok would have ended with
    // 1.
    EXPECT_EQ(2, r.status) << "no master, no semaphore";
    // svclockid looks for the semaphore before it touches the file, so a failed lookup must leave
    // neither the named file nor the default one behind.
    EXPECT_NE(0, access(file.c_str(), F_OK)) << "and no file";
    EXPECT_NE(0, access("/var/adm/SVCLockID", F_OK));
    // A set under the master's key that others may change is nobody's lock.
    key_t key = ftok(SVC_LOCK_KEY_PATH, SVC_LOCK_KEY_ID);
    // IPC_EXCL makes the call fail if a set already exists under the key, so success proves that
    // this one is the test's own. Mode 0666 is what lets other users change it.
    const int foreign = semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    ASSERT_GE(foreign, 0);
    r = run({"svclockid"}, {"SVC_SEM_ID=" + file});
    EXPECT_EQ(2, r.status) << "a set anyone could have made";
    EXPECT_NE(0, access(file.c_str(), F_OK));
    // Removed so that the lock taken next does not meet this set under the same key.
    semctl(foreign, 0, IPC_RMID);

    // The test process takes the master's lock itself, so svclockid finds a proper set although no
    // master runs.
    ASSERT_EQ(0, lock_svcmaster(0));
    const int id = semget(key, 1, 0);
    // Old content shows that the file is replaced: svclockid unlinks it and then creates it with
    // O_EXCL, so "stale" must not survive.
    svctest::write_file(file, "stale\n");
    r = run({"svclockid"}, {"SVC_SEM_ID=" + file});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::to_string(id) + "\n", svctest::read_file(file));
    // With no file named by the variable, svclockid falls back to its default path.
    r = run({"svclockid"}, {"SVC_SEM_ID"});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ(std::to_string(id) + "\n", svctest::read_file("/var/adm/SVCLockID"));
    // Never written through a link.
    unlink(file.c_str());
    // The link takes the place of a directory inside the path, not of the file itself, so each
    // part of the path has to be checked and not just the last.
    symlink("/tmp/svc_lockid_target", (file + ".d").c_str());
    r = run({"svclockid"}, {"SVC_SEM_ID=" + file + ".d/x"});
    EXPECT_EQ(3, r.status);
    unlink((file + ".d").c_str());
    // The lock belongs to this process and would last into later tests that expect no master.
    unlock_svcmaster();
}

// A command's messages come from the catalog of the locale that the environment names
// for messages (LC_ALL, else LC_MESSAGES, else LANG), and from the built-in texts in the
// C locale when no catalog of its own is installed.
TEST_F(Cmds, MessagesInTheLocaleTheEnvironmentNames)
{
    const char *locales = getenv("ZT_TEST_LOCALES");
    ASSERT_NE(nullptr, locales);
    const std::string locale = "zh_CN.GB18030", dir = "/usr/share/locale/" + locale + "/LC_MESSAGES";
    // The compiled locale has to be installed as well as the catalog, because a command can only
    // switch to a locale that the system can load.
    ASSERT_EQ(0, system(("mkdir -p /usr/lib/locale " + dir + " && cp -r " + locales + "/" + locale +
                         " /usr/lib/locale/")
                            .c_str()));
    // Set 3, message 39 is the usage text of svcls, shown as 0513-039 when it comes from the
    // built-in texts.
    svctest::write_file("/tmp/svc_zh.msg", "$quote \"\n$set 3\n39 \"Translated usage of %1$s\\n\"\n");
    ASSERT_EQ(0, system(("gencat " + dir + "/svc.cat /tmp/svc_zh.msg").c_str()));
    const std::string translated = "Translated usage", builtin = "0513-039 Usage: svcls";
    // Each row sets the variables in order of precedence. In the third, LC_ALL wins over two C
    // values; in the fifth, C.UTF-8 has no catalog, and the text must be the built-in one, not
    // that of LANG.
    const struct {
        std::vector<std::string> env;
        std::string want;
    } cases[] = {
        {{"LC_ALL", "LC_MESSAGES", "LANG=" + locale}, translated},
        {{"LC_ALL", "LC_MESSAGES=" + locale, "LANG=C"}, translated},
        {{"LC_ALL=" + locale, "LC_MESSAGES=C", "LANG=C"}, translated},
        {{"LC_ALL=C", "LC_MESSAGES=" + locale, "LANG=" + locale}, builtin},
        {{"LC_ALL", "LC_MESSAGES=C.UTF-8", "LANG=" + locale}, builtin},
        {{"LC_ALL", "LC_MESSAGES", "LANG=POSIX"}, builtin},
        {{"LC_ALL", "LC_MESSAGES", "LANG"}, builtin},
    };
    for (const auto &c : cases) {
        // An unknown option is the shortest way to a message from the catalog: it ends in the
        // usage text and needs no master.
        svctest::Result r = run({"svcls", "-x"}, c.env);
        EXPECT_EQ(1, r.status);
        EXPECT_EQ(0u, r.out.find(c.want)) << c.env[0] << " " << c.env[1] << " " << c.env[2] << ": " << r.out;
    }
    // The catalog was put in a system directory and would otherwise outlast this test.
    unlink((dir + "/svc.cat").c_str());
}

TEST_F(Cmds, ListingsAndUsage)
{
    ASSERT_EQ(0, cmd({"svcadd", "-s", "demo", "-p", "/bin/sleep", "-u", "root", "-t", "dm"}).status);
    svctest::Result r = run({"svcls", "-S", "-s", "demo"});
    EXPECT_EQ(0, r.status);
    // The leading newline ties the match to the start of a record after the header line. The empty
    // field after dm is the arguments, and the two zeros are the user and audit ids.
    EXPECT_NE(std::string::npos, r.out.find("\ndemo:dm::/bin/sleep:0:0:"));
    // With a single subsystem stored, listing it by name and listing all must give the same text.
    EXPECT_EQ(r.out, run({"svcls", "-S"}).out);
    EXPECT_EQ(0u, run({"svcls", "-S", "-d"}).out.find("#subsysname:"));
    // These requests have to fail without a master's help. The row with -l and -g is refused
    // because svcls sets svc_forbid_long_group before it parses its options.
    for (const auto &c : std::vector<std::pair<std::vector<std::string>, std::string>>{
             {{"svcls", "-x"}, "0513-039 Usage: svcls"},
             {{"svcls", "-S", "-T"}, "0513-039 Usage: svcls"},
             {{"svcls", "-l", "-g", "grp"}, "0513-039 Usage: svcls"},
             {{"svcup"}, "0513-038 Usage: svcup"},
             {{"svcup", "-s", "demo", "-g", "grp"}, "0513-038 Usage: svcup"},
             {{"svcdown", "-f", "-c", "-s", "demo"}, "0513-040 Usage: svcdown"},
             {{"svcdown", "-R", "-s", "demo"}, "0513-040 Usage: svcdown"},
             {{"svcdown", "-s", "ghost"}, "0513-085 The ghost Subsystem is not on file.\n"},
             {{"svcup", "-s", "demo", "-a", std::string(2401, 'a')}, "0513-112 The argument to the subsystem"},
         }) {
        r = run(c.first);
        EXPECT_EQ(1, r.status) << c.first[1];
        EXPECT_EQ(0u, r.out.find(c.second)) << r.out;
    }
}

} // namespace
