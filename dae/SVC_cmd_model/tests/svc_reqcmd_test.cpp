// The request commands' options, command by command as their table gives them: what
// each accepts reaches the subsystem lookup, what it does not gets its usage text; and
// the argument limits, all checked before anything is sent (no master runs here).
#include <gtest/gtest.h>

#include <svcobj.h>

#include <string.h>

#include <string>

#include "svc_test_host.h"

namespace {

// The flags l and a tell whether the command was built to accept -l and -a.
struct Command {
    const char *name;
    bool l, a;
};

const Command kCommands[] = {
    {"gsmetagroups", false, false}, {"gsnameserv", false, false}, {"gsbcast", false, false},
    {"gsclients", true, false},     {"gsgroups", true, true},     {"gsvote", true, true},
    {"gscounts", false, false},     {"gsmigrate", true, true},    {"gsnameservc", false, false},
    {"gsvotec", true, true},        {"gslogsize", false, true},   {"gstracemask", false, true},
    {"gsstatus", true, true},       {"gsstatusc", true, false},   {"svcreq256", false, true},
    {"svcreq257", false, true},     {"svcreq259", false, false},  {"svcreq260", false, false},
    {"svcreq262", false, false},
};

// Builds the text that the command prints from its own format. For gsclients each line starts "
// gsclients [-h host] [-l]", with -l before -a where both are accepted.
std::string usage(const Command &c)
{
    std::string opts = std::string(c.l ? " [-l]" : "") + (c.a ? " [-a argument]" : "");
    std::string head = std::string("    ") + c.name + " [-h host]" + opts;
    return "Usage:\n" + head + " -g group_name\n" + head + " -s subsystem_name\n" + head + " -p subsystem_pid\n";
}

class ReqCmds : public ::testing::Test {
protected:
    // Runs once for the suite. The store is emptied and then holds only "demo", which is why
    // "ghost" and "nogroup" are sure to be unknown.
    static void SetUpTestSuite()
    {
        svctest::prepare_host();
        svctest::clear_store();
        SVCsubsys rec;
        // Fills the record with defaults first; the two fields set afterwards would be lost if the
        // order were reversed.
        defssys(&rec);
        strcpy(rec.subsysname, "demo");
        strcpy(rec.path, "/bin/sleep");
        ASSERT_EQ(0, addssys(&rec));
    }
};

TEST_F(ReqCmds, OptionsByTheTable)
{
    // Every case exits with 1, so only the output tells them apart: this message shows that the
    // options were accepted and the lookup was reached.
    const std::string unknown = "0513-085 The ghost Subsystem is not on file.\n";
    for (const Command &c : kCommands) {
        struct Case {
            std::vector<std::string> args;
            bool accepted;
        } cases[] = {
            {{"-s", "ghost"}, true},
            {{"-l", "-s", "ghost"}, c.l},
            {{"-a", "text", "-s", "ghost"}, c.a},
            {{"-h"}, false},
            {{}, false},
            {{"-s", "demo", "-g", "grp"}, false},
            {{"-s", "demo", "-p", "12"}, false},
            {{"-s", "demo", "extra"}, false},
            {{"-x", "-s", "demo"}, false},
            {{"-t", "tcpip"}, false},
        };
        for (Case &k : cases) {
            // The command name goes in front as the program to run, so the first option is at
            // index 1, and the case without options has no such entry.
            k.args.insert(k.args.begin(), c.name);
            svctest::Result r = svctest::run(k.args);
            EXPECT_EQ(1, r.status) << c.name;
            EXPECT_EQ(k.accepted ? unknown : usage(c), r.out) << c.name << " " << (k.args.size() > 1 ? k.args[1] : "");
        }
    }
}

TEST_F(ReqCmds, ArgumentLimits)
{
    for (const Command &c : kCommands) {
        if (!c.a)
            continue;
        // The body also holds the subreq before the text and a NUL after it, so 1962 letters are
        // already refused though they are fewer than 2000.
        svctest::Result r = svctest::run({c.name, "-s", "demo", "-a", std::string(1962, 'a')});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("0513-123 You may only pass 2000 bytes of information to the subsystem.\n", r.out) << c.name;
        // One letter over the limit of 2400. This is refused as a usage error, so the usage text
        // follows the message, unlike above.
        r = svctest::run({c.name, "-s", "demo", "-a", std::string(2401, 'a')});
        EXPECT_EQ(1, r.status);
        EXPECT_EQ("0513-112 The argument to the subsystem is too long. Only 2400 bytes are allowed.\n" + usage(c),
                  r.out)
            << c.name;
    }
}

TEST_F(ReqCmds, GroupWithoutMembers)
{
    svctest::Result r = svctest::run({"gsstatus", "-g", "nogroup"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("0513-086 The nogroup Group is not on file.\n", r.out);
    // gscounts does not accept -l, so the usage text appears and the unknown group is not
    // reported.
    r = svctest::run({"gscounts", "-g", "nogroup", "-l"});
    EXPECT_EQ(1, r.status);
    EXPECT_EQ(0u, r.out.find("Usage:\n    gscounts"));
}

} // namespace
