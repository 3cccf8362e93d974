// fdclean on a harnessed node: removal by failure identifier, by name and by age, the
// keep options and the conflict between keeping and removing, names that try to leave
// the two directories, links that point out of them, and the exit codes.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include <cu_error.h>
#include <ffdc.h>

#include "cmd_test_util.h"

namespace {

const std::string stacks = "/var/adm/ffdc/stacks/", dumps = "/var/adm/ffdc/dumps/";

class Clean : public ::testing::Test {
protected:
    void SetUp() override
    {
        fctest::unset_ffdc_env();
        for (const std::string &d : {stacks, dumps})
            for (const std::string &f : list(d))
                unlink((d + f).c_str());
    }
    void TearDown() override { cu_set_no_error_1(); }

    static std::vector<std::string> list(const std::string &dir)
    {
        std::vector<std::string> names;
        if (DIR *d = opendir(dir.c_str())) {
            while (struct dirent *e = readdir(d))
                if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                    names.push_back(e->d_name);
            closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // A file of the given age in days.
    static void make(const std::string &path, int days_old = 0)
    {
        fctest::write_file(path, "x");
        struct timespec t[2];
        clock_gettime(CLOCK_REALTIME, &t[0]);
        t[0].tv_sec -= static_cast<time_t>(days_old) * 86400 + (days_old ? 60 : 0);
        t[1] = t[0];
        utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW);
    }
    // A stack of this process holding one record; returns the record's identifier.
    static std::string pushed(const char *name)
    {
        fctest::unset_ffdc_env();
        EXPECT_EQ(FC_SUCCESS, fc_init_main_1(FC_STACK_CREAT, name, getpid(), 0));
        fc_eid_t id = {};
        fc_push_stack_1(&id, nullptr, "res", "lpp", "file.c", "1.0", 1, nullptr, "details",
                        nullptr, "cat", 1, 1, "incident");
        cu_set_no_error_1();
        return id;
    }
    static cmdtest::Result clean(std::vector<std::string> args)
    {
        args.insert(args.begin(), "fdclean");
        return cmdtest::run(args);
    }
};

TEST_F(Clean, ByIdentifierNameAndAge)
{
    const std::string id = pushed("one");
    const std::string one = fctest::exists(getenv("FFDCSTACK")) ? getenv("FFDCSTACK") : "";
    ASSERT_FALSE(one.empty());
    make(stacks + "named");
    make(dumps + "dump.1");
    make(dumps + "dump.2");

    cmdtest::Result r = clean({"-f", id});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(fctest::exists(one));
    // A bare name and a full name in the directory are one file.
    r = clean({"-s", "named," + stacks + "named", "-d", "dump.1"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ(std::vector<std::string>{}, list(stacks));
    EXPECT_EQ(std::vector<std::string>{"dump.2"}, list(dumps));

    make(stacks + "old", 10);
    make(stacks + "kept", 10);
    make(stacks + "young", 2);
    make(dumps + "old", 10);
    mkdir((dumps + "olddir").c_str(), 0755);
    r = clean({"-t", "5", "-S", "kept"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_EQ((std::vector<std::string>{"kept", "young"}), list(stacks));
    EXPECT_EQ((std::vector<std::string>{"dump.2", "olddir"}), list(dumps));
    // Zero days: every regular file not kept.
    r = clean({"-t", "0", "-S", "kept"});
    EXPECT_EQ((std::vector<std::string>{"kept"}), list(stacks));
    EXPECT_EQ((std::vector<std::string>{"olddir"}), list(dumps));
    rmdir((dumps + "olddir").c_str());
}

TEST_F(Clean, NothingOutsideTheDirectoriesIsReached)
{
    make("/tmp/x");
    make("/var/adm/ffdc/x");
    mkdir((dumps + "tmp").c_str(), 0755);
    make(dumps + "tmp/x");
    // Names that lead elsewhere are refused before anything is removed.
    for (const std::string &name : std::vector<std::string>{"../../../tmp/x", "/tmp/x", "tmp/x",
                                                           "..", "../x", dumps + "../x",
                                                           dumps + "tmp/x"}) {
        make(dumps + "victim");
        cmdtest::Result r = clean({"-d", "victim," + name});
        EXPECT_EQ(11, r.status) << name;
        EXPECT_NE(std::string::npos, r.err.find("2615-958")) << name;
        EXPECT_TRUE(fctest::exists(dumps + "victim")) << name;
    }
    EXPECT_TRUE(fctest::exists("/tmp/x"));
    EXPECT_TRUE(fctest::exists("/var/adm/ffdc/x"));
    EXPECT_TRUE(fctest::exists(dumps + "tmp/x"));

    // A link in a directory is removed as itself, never its target.
    symlink("/tmp/x", (dumps + "link").c_str());
    symlink("/tmp/x", (stacks + "agelink").c_str());
    cmdtest::Result r = clean({"-d", "link", "-t", "0"});
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_FALSE(fctest::exists(dumps + "link"));
    EXPECT_TRUE(fctest::exists(stacks + "agelink")); // age selects regular files only
    EXPECT_TRUE(fctest::exists("/tmp/x"));
    unlink((stacks + "agelink").c_str());
    unlink((dumps + "tmp/x").c_str());
    rmdir((dumps + "tmp").c_str());

    // A removal that fails is reported.
    mkdir((dumps + "adir").c_str(), 0755);
    r = clean({"-d", "adir"});
    EXPECT_EQ(20, r.status);
    EXPECT_NE(std::string::npos, r.err.find("2615-959")) << r.err;
    rmdir((dumps + "adir").c_str());
}

TEST_F(Clean, KeepAndRemoveTheSameFileRemovesNothing)
{
    const std::string id = pushed("conflict");
    const std::string stack = getenv("FFDCSTACK");
    const std::string name = stack.substr(stack.rfind('/') + 1);
    make(dumps + "d1");
    cmdtest::Result r = clean({"-s", name, "-F", id, "-d", "d1"});
    EXPECT_EQ(28, r.status);
    EXPECT_NE(std::string::npos, r.err.find("2615-955"));
    EXPECT_TRUE(fctest::exists(stack));
    EXPECT_TRUE(fctest::exists(dumps + "d1"));
    // Keep options alone remove nothing; an identifier of another node is passed over.
    r = clean({"-F", id, "-D", "d1", "-S", "nothing"});
    EXPECT_EQ(0, r.status);
    std::string remote = id;
    remote.replace(17, 6, "8.../."); // the address field of 10.0.0.1 and 0
    r = clean({"-f", remote + "," + id.substr(0, 41)});
    EXPECT_EQ(0, r.status);
    EXPECT_EQ("", r.err);
    EXPECT_TRUE(fctest::exists(stack));
}

TEST_F(Clean, OptionChecksAndDirectories)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *err;
    } cases[] = {
        {{}, 10, "2615-951"},
        {{"stack.file"}, 10, "2615-951"}, // a name but no option: nothing would be removed
        {{"--", "stack.file"}, 10, "2615-951"},
        {{"-S", "a", "-S", "b"}, 26, "'S' option"},
        {{"-s", "a", "-s", "b"}, 26, "'s' option"},
        {{"-t", "1x"}, 11, "2615-954"},
        {{"-q"}, 12, "2615-952"},
        {{"-h"}, 2, ""},
    };
    for (const Case &c : cases) {
        cmdtest::Result r = clean(c.args);
        EXPECT_EQ(c.status, r.status) << c.err;
        EXPECT_NE(std::string::npos, r.err.find(c.err)) << r.err;
        EXPECT_EQ(0u, r.out.find("fdclean: Usage Information:")) << c.err;
    }
    rename("/var/adm/ffdc/dumps", "/var/adm/ffdc/dumps.away");
    cmdtest::Result r = clean({"-t", "0"});
    EXPECT_EQ(19, r.status);
    EXPECT_NE(std::string::npos, r.err.find("/var/adm/ffdc/dumps\n")) << r.err;
    // A link standing for the directory is not followed.
    symlink("/var/adm/ffdc/dumps.away", "/var/adm/ffdc/dumps");
    make("/var/adm/ffdc/dumps.away/file");
    r = clean({"-t", "0"});
    EXPECT_EQ(19, r.status);
    EXPECT_TRUE(fctest::exists("/var/adm/ffdc/dumps.away/file"));
    unlink("/var/adm/ffdc/dumps.away/file");
    unlink("/var/adm/ffdc/dumps");
    rename("/var/adm/ffdc/dumps.away", "/var/adm/ffdc/dumps");
}

} // namespace
