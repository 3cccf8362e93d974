// The failure data environment: creating, inheriting and testing it, the variables it
// leaves, its messages, and a process tree (a child started through exec) that
// records into one stack file with its parent.
#include <gtest/gtest.h>

#include <regex>

#include <ffdc.h>

#include "fc_lib_test_util.h"
#include "stack_reader.h"

namespace {

// Drives the environment calls from inside the test process and checks them by what they leave
// behind: the FFDC variables, read back through env(), the calling thread's current error, and the
// stack file. The variables belong to the process and outlast a test, so the fixture clears them,
// and the error, on both sides of each test. Where an environment of another process is needed,
// the tests overwrite the variables by hand. The last test starts a real child that inherits them
// through exec, and then reads the shared stack file record by record.
std::string env(const char *name)
{
    // A null from getenv must not reach the std::string constructor. The marker also keeps an
    // unset variable apart from one that is set but empty.
    const char *v = getenv(name);
    return v != nullptr ? v : "(unset)";
}

// Takes the name from the kernel, which keeps at most 15 characters of it, so a long test program
// name is expected in its shortened form. The file ends in a newline, which is cut off here.
std::string my_comm()
{
    std::string c = fctest::read_file("/proc/self/comm");
    return c.substr(0, c.find('\n'));
}

class EnvTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        // The error outlives the call that set it. Without this, a check for id 0 could see the
        // error of an earlier test.
        cu_set_no_error_1();
    }
    void TearDown() override
    {
        fctest::unset_ffdc_env();
        cu_set_no_error_1();
    }
};

TEST_F(EnvTest, CreateSetsAllFiveVariables)
{
    // The name is given as a path, but just its last component, mydaemon, appears in FFDCSTACK and
    // FFDCPNAME.
    ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, "/opt/zt/bin/mydaemon", getpid(), 0));
    EXPECT_EQ(0, fctest::current_error().id);
    const std::string pid = std::to_string(getpid());
    static const std::regex stack("/var/adm/ffdc/stacks/mydaemon\\.([0-9]+)\\.[0-9]{8}\\.[0-9]{6}");
    std::smatch m;
    const std::string s = env("FFDCSTACK");
    // m keeps iterators into s, so s has to be a named string that lives until m[1] has been read.
    ASSERT_TRUE(std::regex_match(s, m, stack)) << s;
    EXPECT_EQ(pid, m[1]);
    EXPECT_EQ(pid, env("FFDCORIG"));
    EXPECT_EQ(pid, env("FFDCPID"));
    // These 25 characters become the tail of each identifier: 17 characters in front of them make
    // the full 42.
    EXPECT_EQ(25u, env("FFDCADDR").size());
    EXPECT_EQ("mydaemon", env("FFDCPNAME"));
    EXPECT_FALSE(fctest::exists(s)) << "the first record creates the file";
    EXPECT_EQ(FC_SUCCESS, fc_test_stack_1());

    // A second create in the same process finds its own environment.
    EXPECT_EQ(FC_ENV_EXIST, fc_init_1(FC_STACK_CREAT));
    fctest::Error e = fctest::current_error();
    EXPECT_EQ(FC_ENV_EXIST, e.id);
    EXPECT_EQ(0u, e.text.find("2615-005")) << e.text;
}

TEST_F(EnvTest, WithoutANameTheCommandNameIsUsed)
{
    ASSERT_EQ(FC_SUCCESS, fc_init_1(FC_STACK_CREAT));
    EXPECT_EQ(my_comm(), env("FFDCPNAME"));
    EXPECT_EQ(0u, env("FFDCSTACK").find("/var/adm/ffdc/stacks/" + my_comm() + "."));
}

TEST_F(EnvTest, OptionCodesAndLogOnly)
{
    struct Case {
        int option;
        int rc;
        const char *text;
    } cases[] = {
        {3, FC_INHERIT_INV, "2615-003 libfaildata.a Error: Options FC_STACK_CREATE and "
                            "FC_STACK_INHERIT cannot be combined\n\t as options to the "
                            "fc_init_main routine."},
        {4, FC_UNKNOWN_OPTION, "2615-001 libfaildata.a Error: The parameter passed"},
        {FC_STACK_INHERIT, FC_NO_FC_ENVIR, "2615-004 "},
    };
    // Nothing is cleared between the rows, so each refused call must leave the variables alone. A
    // leftover from one row would change the answer of the next.
    for (const Case &c : cases) {
        EXPECT_EQ(c.rc, fc_init_1(c.option)) << c.option;
        fctest::Error e = fctest::current_error();
        EXPECT_EQ(c.rc, e.id);
        // Position 0 makes this a prefix test, so a row may give just the message number or as
        // much of the text as matters.
        EXPECT_EQ(0u, e.text.find(c.text)) << e.text;
        EXPECT_EQ("(unset)", env("FFDCPNAME"));
    }

    // FC_LOG sets the address and the name but no stack variables, so the stack test that follows
    // still reports no environment.
    ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_LOG, "logger", getpid(), 0));
    EXPECT_EQ(25u, env("FFDCADDR").size());
    EXPECT_EQ("logger", env("FFDCPNAME"));
    EXPECT_EQ("(unset)", env("FFDCSTACK"));
    EXPECT_EQ(FC_NO_FC_ENVIR, fc_test_stack_1()) << "log-only is no stack environment";
    EXPECT_EQ(0u, fctest::current_error().text.find("libfaildata.a Status: An FFDC "
                                                    "Environment does not exist"));

    // A process that does not exist has no process table entry to name it by.
    EXPECT_EQ(FC_ENV_FAILED, fc_init_main_1(FC_LOG, nullptr, 0x7ffffff0, 0));
    // The null name forces a lookup by process id. 0x7ffffff0 lies far above 4194304, the highest
    // limit Linux allows for process ids, so the lookup cannot hit a running process.
    EXPECT_EQ(0u, fctest::current_error().text.find("2615-008"));
}

TEST_F(EnvTest, DisabledStacksLeaveOnlyTheLogPart)
{
    setenv("FFDCSDISABLE", "", 1);
    // The create reports its own code but still does the logging half, leaving the same two
    // variables as FC_LOG does.
    EXPECT_EQ(FC_STACK_DISABLED, fc_init_main_1(FC_STACK_CREAT, "d", getpid(), 0));
    EXPECT_EQ(0u, fctest::current_error().text.find("2615-025"));
    EXPECT_EQ("(unset)", env("FFDCSTACK"));
    EXPECT_EQ("(unset)", env("FFDCORIG"));
    EXPECT_EQ("(unset)", env("FFDCPID"));
    EXPECT_EQ(25u, env("FFDCADDR").size());
    EXPECT_EQ("d", env("FFDCPNAME"));
}

TEST_F(EnvTest, InconsistentVariablesAreCorrupt)
{
    // FFDCORIG is the one left out. The other four alone do not make an environment.
    setenv("FFDCSTACK", "/var/adm/ffdc/stacks/x.1.20240101.000000", 1);
    setenv("FFDCPID", "1", 1);
    setenv("FFDCADDR", "........................:", 1);
    setenv("FFDCPNAME", "x", 1);
    // Both options give the same answer, and the second pass relies on the first having left the
    // variables as they were.
    for (int option : {FC_STACK_CREAT, FC_STACK_INHERIT}) {
        EXPECT_EQ(FC_ENV_CORRUPT, fc_init_1(option)) << option;
        EXPECT_EQ(0u, fctest::current_error().text.find("2615-006"));
    }
    EXPECT_EQ(FC_ENV_CORRUPT, fc_test_stack_1());

    // The rows of the test, in order: the first that matches decides.
    struct Case {
        // A null pointer means unset. The address or the name alone is no corruption, since they
        // are the logging half, but once a stack, originator or process variable is there, all
        // five must be.
        const char *stack, *orig, *pid, *addr, *pname;
        int rc;
    } cases[] = {
        {"s", nullptr, "1", "a", "p", FC_ENV_CORRUPT},
        {nullptr, "1", nullptr, nullptr, nullptr, FC_ENV_CORRUPT},
        {"s", "1", "", "a", "p", FC_ENV_CORRUPT}, // empty counts as not set
        {nullptr, nullptr, nullptr, "a", nullptr, FC_NO_FC_ENVIR},
        {"s", "1", "1", nullptr, "p", FC_ENV_CORRUPT},
        {nullptr, nullptr, nullptr, nullptr, "p", FC_NO_FC_ENVIR},
        {"s", "1", "1", "a", nullptr, FC_ENV_CORRUPT},
        {nullptr, nullptr, nullptr, nullptr, nullptr, FC_NO_FC_ENVIR},
        {"s", "1", "1", "a", "p", FC_NO_FC_ENVIR}, // owned by process 1, not this one
    };
    for (const Case &c : cases) {
        const char *names[] = {"FFDCSTACK", "FFDCORIG", "FFDCPID", "FFDCADDR", "FFDCPNAME"};
        const char *values[] = {c.stack, c.orig, c.pid, c.addr, c.pname};
        // All five are set or unset for each row, so nothing of the previous row survives. names
        // and values must stay in the same order.
        for (int i = 0; i < 5; ++i) {
            if (values[i])
                setenv(names[i], values[i], 1);
            else
                unsetenv(names[i]);
        }
        EXPECT_EQ(c.rc, fc_test_stack_1());
    }
}

TEST_F(EnvTest, AnAncestorsEnvironmentIsInheritedInstead)
{
    ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, "ancestor", getpid(), 0));
    const std::string stack = env("FFDCSTACK");
    // As a descendant sees it: the variables of another owner.
    setenv("FFDCPID", "1", 1);
    EXPECT_EQ(FC_NO_FC_ENVIR, fc_test_stack_1()) << "not taken over yet";
    // Ownership is decided by FFDCPID. It holds 1 here, so a create takes the existing environment
    // over instead of starting a second stack. The code returned is not FC_SUCCESS, and an error
    // object is set although the call worked.
    EXPECT_EQ(FC_INHERIT_SUCCESS, fc_init_main_1(FC_STACK_CREAT, "heir", getpid(), 0));
    fctest::Error e = fctest::current_error();
    EXPECT_EQ(FC_INHERIT_SUCCESS, e.id);
    EXPECT_EQ("FFDC Environment inherited from a previously established environment\n", e.text);
    EXPECT_EQ(stack, env("FFDCSTACK"));
    EXPECT_EQ(std::to_string(getpid()), env("FFDCPID"));
    // FFDCORIG already held this process id from the first create, whereas FFDCPID held 1 and had
    // to be rewritten.
    EXPECT_EQ(std::to_string(getpid()), env("FFDCORIG"));
    EXPECT_EQ("heir", env("FFDCPNAME"));
    EXPECT_EQ(FC_SUCCESS, fc_test_stack_1());
    // FFDCPID now names this process, so a further attempt finds its own environment.
    EXPECT_EQ(FC_ENV_EXIST, fc_init_1(FC_STACK_INHERIT));
}

TEST_F(EnvTest, DisplayOnlyPrintsAndChangesNothing)
{
    int rc = -1;
    // The result is checked after capture returns. Inside the lambda, standard output is
    // redirected, and a failure message would land in the captured text.
    std::string out = fctest::capture(1, [&] {
        rc = fc_init_main_1(FC_STACK_CREAT, "shown", getpid(), 1);
    });
    EXPECT_EQ(FC_SUCCESS, rc);
    // The whole output has to match, so the order of the five lines counts and no other output is
    // allowed.
    static const std::regex lines("FFDCSTACK=/var/adm/ffdc/stacks/shown\\.[0-9]+\\.[0-9]{8}\\.[0-9]{6}\n"
                                  "FFDCORIG=[0-9]+\nFFDCPID=[0-9]+\nFFDCADDR=.{25}\nFFDCPNAME=shown\n");
    EXPECT_TRUE(std::regex_match(out, lines)) << out;
    for (const char *v : {"FFDCSTACK", "FFDCORIG", "FFDCPID", "FFDCADDR", "FFDCPNAME"})
        EXPECT_EQ("(unset)", env(v)) << v;
}

TEST_F(EnvTest, TakenStackNameSetsNothing)
{
    // Every name the next few seconds could give is taken already.
    const time_t now = time(nullptr);
    std::vector<std::string> taken;
    // The stack name holds the second at which the call runs. Five names allow for a slow run, and
    // adding to time_t carries over correctly: from 12:30:58 they run to 12:31:02.
    for (int i = 0; i < 5; ++i) {
        time_t t = now + i;
        struct tm tm;
        localtime_r(&t, &tm);
        char name[128];
        strftime(name, sizeof name, "%Y%m%d.%H%M%S", &tm);
        taken.push_back(std::string(FC_STACK_DIR) + "/taken." + std::to_string(getpid()) + "." +
                        name);
        fctest::write_file(taken.back(), "");
    }
    EXPECT_EQ(FC_STACK_EXIST, fc_init_main_1(FC_STACK_CREAT, "taken", getpid(), 0));
    fctest::Error e = fctest::current_error();
    EXPECT_EQ(0u, e.text.find("2615-009"));
    EXPECT_NE(std::string::npos, e.text.find("in the /var/adm/ffdc/stacks directory"))
        << "the catalog text gets its argument: " << e.text;
    for (const char *v : {"FFDCSTACK", "FFDCORIG", "FFDCPID", "FFDCADDR", "FFDCPNAME"})
        EXPECT_EQ("(unset)", env(v)) << v;
    for (const std::string &t : taken)
        unlink(t.c_str());
}

TEST_F(EnvTest, ChildThroughExecRecordsIntoTheParentsStack)
{
    // Sets the variables in this process, from where each child started below inherits them.
    ASSERT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, "family", getpid(), 0));
    const std::string stack = env("FFDCSTACK");

    // A child that did not take the environment over has none of its own.
    EXPECT_EQ("15\n", fctest::run_program(FC_ENV_CHILD, {"test"}));

    const std::string child = fctest::run_program(FC_ENV_CHILD, {"inherit-push", "hello"});
    // The child prints its init code, its push code and the identifier: 1 for an inherited
    // environment, 0 for a stored record, then 7 and 41 more characters, 42 in all.
    static const std::regex line("1 0 (7.{41})\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(child, m, line)) << child;
    const std::string child_id = m[1];

    fc_eid_t id = {};
    // Passing the child's identifier links the two records. It comes back below as assoc_fid.
    ASSERT_EQ(FC_SUCCESS,
              fc_push_stack_1(&id, child_id.c_str(), "parent", "zt_tests", "fc_env_test.cpp",
                              "1.2", __LINE__, nullptr, "parent details", nullptr, "ffdc.cat",
                              1, 3, "parent says %1$s", "bye"));

    // One stack file of the environment's name and full size holds both records.
    const std::string name = stack.substr(stack.rfind('/') + 1);
    EXPECT_EQ(name + "\n", fctest::run_program("/bin/sh", {"-c", "ls /var/adm/ffdc/stacks | grep '^family\\.'"}));
    const std::string bytes = fctest::read_file(stack);
    // The file has this size with just two small records in it, so its size says nothing about how
    // much is used.
    ASSERT_EQ(16384u, bytes.size());
    fctest::Stack s = fctest::read_stack(bytes);
    ASSERT_EQ("", s.error);
    ASSERT_EQ(2u, s.records.size());
    // run_program waits for the child to end, so the child's record is surely the first.
    const fctest::StackRecord &c = s.records[0], &p = s.records[1];
    EXPECT_EQ(24u, c.offset);
    EXPECT_EQ(child_id, c.this_fid);
    EXPECT_EQ("fc_env_child", c.proc_name);
    EXPECT_NE(getpid(), c.pid);
    EXPECT_EQ(getpid(), c.parent) << "a descendant records its parent";
    EXPECT_EQ(c.pid, c.thread) << "the main thread's kernel id is the process id";
    EXPECT_EQ("child says %1$s", c.default_msg);
    ASSERT_EQ(1, c.pairs);
    EXPECT_EQ("hello", c.args[0].text);
    EXPECT_EQ("child details", c.detail);
    EXPECT_TRUE(c.complete);

    EXPECT_EQ(std::string(id), p.this_fid);
    EXPECT_EQ(child_id, p.assoc_fid);
    EXPECT_EQ("family", p.proc_name);
    EXPECT_EQ(getpid(), p.pid);
    EXPECT_EQ(0, p.parent) << "the creator has no parent in its tree";
    EXPECT_EQ("parent details", p.detail);
    // Records lie back to back, and rec_size leaves out 4 bytes of each. With a rec_size of 400,
    // the record at 24 would be followed by one at 24 + 4 + 400 = 428.
    EXPECT_EQ(c.offset + 4 + c.rec_size, p.offset);
    // The write position is the first byte after the newest record.
    EXPECT_EQ(static_cast<int32_t>(p.offset + 4 + p.rec_size), s.write_pos);
    EXPECT_EQ(24, s.earliest_rec);
    EXPECT_EQ(0u, s.wrapped_word);

    // A command run by this process records on its behalf.
    const std::string cmd = fctest::run_program(FC_ENV_CHILD, {"cmd-push", "from a script"});
    // The leading 0 is the child's untouched init value, as cmd-push takes no environment over.
    ASSERT_EQ(0u, cmd.find("0 0 7")) << cmd;
    // Reading again replaces s.records, to which c and p refer, so neither may be used from here
    // on.
    s = fctest::read_stack(fctest::read_file(stack));
    ASSERT_EQ(3u, s.records.size());
    EXPECT_EQ(getpid(), s.records[2].pid) << "recorded as the script's record";
    EXPECT_EQ("from a script", s.records[2].args[0].text);
}

} // namespace
