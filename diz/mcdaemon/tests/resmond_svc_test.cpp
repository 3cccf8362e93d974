// resmond under the controller's master on a node of its own, started as tools/run
// --resmond starts it: its directories, its lock, the newest core file kept, the
// requests ("diztrace", the long status, "diztimes", an unknown code, refresh), a second
// copy that cannot take the lock, the stops (a request, SIGTERM), a start as a user
// other than root, and its class database (written by dizcdb) with the definition
// files, as the master, the system log, the trace and the version file see them.
#include <regex>
#include <signal.h>
#include <sys/time.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"
#include "resmond_test_util.h"

#include <dirent.h>

#include <gtest/gtest.h>
#include <rm_def.h>
#include <svcctl.h>

namespace {

const std::string kMasterTrace = "/tmp/resmond_svc.master.trace";
const std::string kDizsvcreq = "/usr/lib/zt-test/dizsvcreq";
const std::string kCdb = "/var/zt/IW/cfg/mc.cdb";
const std::string kRunDir = "/var/zt/IW/run/mc";
const std::string kTrace = "/var/zt/IW/log/mc/trace";
const std::string kTestRM = "ResourceManager\n\tClassKey=1\n\tStartCommand=/usr/lib/zt-test/testrm\n"
                            "\tStopCommand=/bin/true\n\tStartTime=30\n";

void write_def(const std::string &text)
{
    mkdir("/usr/sbin/kestiv/cfg", 0755);
    mkdir(diz_rmdef_dir, 0755);
    const std::string path = std::string(diz_rmdef_dir) + "/TestRM.mdef";
    if (text.empty()) {
        unlink(path.c_str());
        return;
    }
    daetest::write_file(path, text);
    chmod(path.c_str(), 0644);
}

// The core files in the run directory, removed with `remove`.
int core_files(bool remove = false)
{
    int found = 0;
    if (DIR *d = opendir(kRunDir.c_str())) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "core", 4) == 0) {
                ++found;
                if (remove)
                    unlink((kRunDir + "/" + e->d_name).c_str());
            }
        closedir(d);
    }
    return found;
}

std::string records(ZtLogListener &l)
{
    std::string all;
    for (const std::string &r : l.drain())
        all += r + "\n";
    return all;
}

class ResmondSvc : public ::testing::Test {
protected:
    void SetUp() override
    {
        chmod("/dev/log", 0666); // as the system's: every user may log
        mtest::prepare();
        unlink(kMasterTrace.c_str());
        master_ = mtest::start_master_as_init(kMasterTrace.c_str());
        ASSERT_GT(master_, 0) << "the master did not start";
    }
    void TearDown() override
    {
        if (master_ > 0) {
            kill(master_, SIGTERM);
            EXPECT_TRUE(daetest::wait_gone(master_, 60));
        }
    }
    // tools/run --resmond; the daemon's pid once it answers a long status (its loop runs).
    pid_t start() { return rsmtest::start_resmond(); }
    // The wait status the master saw for the subsystem's process, once it ended.
    int ended(const std::string &name, pid_t pid, int ms = 15000)
    {
        const std::string mark = name + " (pid " + std::to_string(pid) + ") ended, wait status ";
        int status = -1;
        mtest::eventually([&] {
            const std::string t = mtest::read_file(kMasterTrace);
            const size_t at = t.find(mark);
            if (at == std::string::npos)
                return false;
            status = std::stoi(t.substr(at + mark.size()));
            return true;
        }, ms);
        return status;
    }
    // How often the master gave up starting ztdiz again (its respawn limit exceeded).
    static size_t given_up()
    {
        const std::string t = mtest::read_file(kMasterTrace);
        size_t n = 0;
        for (size_t at = t.find("0513-020 The ztdiz"); at != std::string::npos; at = t.find("0513-020 The ztdiz", at + 1))
            n += 1;
        return n;
    }
    ZtLogListener log_;
    pid_t master_ = -1;
};

TEST_F(ResmondSvc, UnderTheMaster)
{
    // A fresh node: the daemon makes its directories and takes its lock.
    pid_t pid = start();
    ASSERT_GT(pid, 0);
    const std::string started = records(log_);
    EXPECT_NE(started.find("RESMOND_INFO_0_ST The daemon is started."), std::string::npos) << started;
    for (const auto &[dir, mode] : std::vector<std::pair<std::string, unsigned>>{
             {"lck/mc", 0755}, {"soc/mc", 0755}, {"log/mc", 0755}, {"run/mc", 0750}}) {
        struct stat st;
        ASSERT_EQ(stat(("/var/zt/IW/" + dir).c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 07777, mode) << dir;
    }
    const mtest::Result locks = mtest::cmd({"/usr/bin/lslocks", "-n", "-o", "COMMAND,PID,TYPE,MODE,PATH"});
    EXPECT_TRUE(std::regex_search(locks.out, std::regex("resmond +" + std::to_string(pid) +
                                                        " +POSIX +WRITE +/var/zt/IW/lck/mc/resmond\n")))
        << locks.out;

    // Three core files of earlier runs: at the next start only the newest stays, as
    // core.last.
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_EQ(ended("ztdiz", pid), 0);
    const struct {
        const char *name;
        time_t mtime;
    } cores[] = {{"core", 2000}, {"core.a", 1000}, {"core.b", 3000}};
    for (const auto &c : cores) {
        const std::string path = std::string("/var/zt/IW/run/mc/") + c.name;
        daetest::write_file(path, c.name);
        const timeval t[2] = {{c.mtime, 0}, {c.mtime, 0}};
        ASSERT_EQ(utimes(path.c_str(), t), 0);
    }
    pid = start();
    ASSERT_GT(pid, 0);
    EXPECT_EQ(daetest::read_file("/var/zt/IW/run/mc/core.last"), "core.b");
    for (const char *gone : {"core", "core.a", "core.b"})
        EXPECT_NE(access((std::string("/var/zt/IW/run/mc/") + gone).c_str(), F_OK), 0) << gone;

    // diztrace: the first setting is applied, the second refused by name.
    mtest::Result r = mtest::cmd({"svcreq256", "-s", "ztdiz", "-a", "cci=3,sched=x"});
    EXPECT_EQ(r.out, "diztrace: the \"sched=x\" trace flag is invalid\n");
    EXPECT_EQ(r.status, 1);
    r = mtest::cmd({"svcreq256", "-s", "ztdiz", "-a", ""});
    EXPECT_EQ(r.out, "diztrace: the -a flag must be specified with this command\n");

    // The long status: 26 trace levels four to a line, then further on the 89 counters.
    r = mtest::cmd({"svcls", "-l", "-s", "ztdiz"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::vector<std::string> v = mtest::lines(r.out);
    auto at = std::find(v.begin(), v.end(), "Trace flags set:");
    ASSERT_NE(at, v.end()) << r.out;
    std::vector<std::pair<std::string, int>> levels;
    for (auto l = at + 1; l != v.end() && levels.size() < 26; ++l) {
        EXPECT_TRUE(l->size() == 72 || (levels.size() == 24 && l->size() == 36)) << "[" << *l << "]";
        for (size_t i = 0; i + 18 <= l->size(); i += 18) {
            std::smatch m;
            const std::string entry = l->substr(i, 18);
            ASSERT_TRUE(std::regex_match(entry, m, std::regex(R"( *([a-z_]+) = (\d+) *)"))) << entry;
            levels.emplace_back(m[1], std::stoi(m[2]));
        }
    }
    ASSERT_EQ(levels.size(), 26u);
    const std::vector<std::pair<std::string, int>> first = {{"cci", 3}, {"config", 1}, {"cmdproc", 0}, {"dcfg", 1}};
    EXPECT_EQ(std::vector(levels.begin(), levels.begin() + 4), first);
    EXPECT_EQ(levels.back(), std::make_pair(std::string("sri"), 0));
    at = std::find(v.begin(), v.end(), "Internal Daemon Counters");
    ASSERT_NE(at, v.end()) << r.out;
    std::vector<std::string> labels;
    static const std::regex counters(R"(    (.{16}) = +\d+(?:  (.{16}) = +\d+)?)");
    for (auto l = at + 1; l != v.end() && labels.size() < 89; ++l) {
        std::smatch c;
        ASSERT_TRUE(std::regex_match(*l, c, counters)) << *l;
        for (int i : {1, 2})
            if (c[i].matched)
                labels.push_back(c[i]);
    }
    ASSERT_EQ(labels.size(), 89u);
    EXPECT_EQ(labels.front(), "GS init attempts");
    EXPECT_EQ(labels[3], "writev() stream ");
    EXPECT_EQ(labels.back(), "Deq sec response");

    // diztimes: b freezes, e reports the time between.
    r = mtest::cmd({kDizsvcreq, "other", "258", "-t", "b"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    r = mtest::cmd({kDizsvcreq, "other", "258", "-t", "e"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("^Daemon Resource Utilization Last Interval\n"
                                                    " +User: +[0-9.]+ seconds +[0-9.]+%\n"
                                                    " +System: +[0-9.]+ seconds +[0-9.]+%\n"
                                                    " +User\\+System: +[0-9.]+ seconds +[0-9.]+%\n"
                                                    "Daemon Resource Utilization Total\n")))
        << r.out;
    r = mtest::cmd({kDizsvcreq, "other", "263"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("0513-129"), std::string::npos) << "not supported: " << r.out;
    r = mtest::cmd({kDizsvcreq, "refresh"});
    EXPECT_EQ(r.status, 0) << r.out;

    // A second copy waits for the lock 15 times a quarter second apart, then ends with 1.
    ASSERT_EQ(mtest::cmd({"svcadd", "-s", "ztdiz2", "-p", "/usr/sbin/kestiv/bin/resmond", "-u", "root", "-K", "-i",
                          "/dev/null", "-o", "/dev/null", "-e", "/dev/null"})
                  .status,
              0);
    timeval t0, t1;
    gettimeofday(&t0, nullptr);
    const mtest::Result up = mtest::cmd({"svcup", "-s", "ztdiz2"});
    ASSERT_EQ(up.status, 0) << up.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(up.out, m, std::regex(R"(Subsystem PID is (\d+))"))) << up.out;
    EXPECT_EQ(ended("ztdiz2", std::stoi(m[1])), 1 << 8) << "exit status 1";
    gettimeofday(&t1, nullptr);
    const double took = (t1.tv_sec - t0.tv_sec) + (t1.tv_usec - t0.tv_usec) / 1e6;
    printf("the second copy ended after %.2f s\n", took);
    EXPECT_GE(took, 3.5) << "15 waits of 250 ms";
    EXPECT_EQ(kill(pid, 0), 0) << "the first runs on";

    // A normal stop: the record says 1, the master sees status 0.
    records(log_);
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_EQ(ended("ztdiz", pid), 0);
    EXPECT_NE(records(log_).find("RESMOND_INFO_1_ST The daemon is stopped. Number of command that stopped the "
                                 "daemon 1 "),
              std::string::npos);
}

TEST_F(ResmondSvc, SigtermAndAnotherUser)
{
    const pid_t pid = start();
    ASSERT_GT(pid, 0);
    records(log_);
    kill(pid, SIGTERM);
    EXPECT_EQ(ended("ztdiz", pid), 0);
    EXPECT_NE(records(log_).find("Number of command that stopped the daemon 3 "), std::string::npos);

    ASSERT_EQ(mtest::cmd({"svcadd", "-s", "ztdizn", "-p", "/usr/sbin/kestiv/bin/resmond", "-u", "nobody", "-K",
                          "-i", "/dev/null", "-o", "/dev/null", "-e", "/dev/null"})
                  .status,
              0);
    const mtest::Result up = mtest::cmd({"svcup", "-s", "ztdizn"});
    std::smatch m;
    ASSERT_TRUE(std::regex_search(up.out, m, std::regex(R"(Subsystem PID is (\d+))"))) << up.out;
    EXPECT_EQ(ended("ztdizn", std::stoi(m[1])), 1 << 8) << "exit status 1";
    const std::string got = records(log_);
    EXPECT_NE(got.find("RESMOND_2610_102_ER Cannot execute with the current user ID. The user ID under which the "
                       "DIZ daemon was executed 65534"),
              std::string::npos)
        << got;
}

// The database as an installation makes it: test.json written as class definition files
// by dizcdb and assembled by classdbgen. The daemon loads it and writes the version that
// dizcdb reads from it; TestRM, the only manager, is numbered 0.
TEST_F(ResmondSvc, AssembledClassDatabase)
{
    ASSERT_EQ(mtest::cmd({"/bin/mkdir", "-p", "/var/zt/IW/cfg"}).status, 0);
    ASSERT_EQ(mtest::cmd({"/usr/lib/zt-test/dizcdb", "mkcdef", "/usr/lib/zt-test/cdb/test.json", "/tmp/rmdefs",
                          "/tmp/classids.map"})
                  .status,
              0);
    ASSERT_EQ(mtest::cmd({"/usr/bin/env", "DIZ_CLASSDBGEN_INPUT_DIRECTORY=/tmp/rmdefs",
                          "DIZ_CLASSDBGEN_OUTPUT_DIRECTORY=/var/zt/IW/cfg", "DIZ_CLASSDBGEN_OUTPUT_FILENAME=mc.cdb",
                          "/usr/sbin/kestiv/bin/classdbgen", "/tmp/classids.map"})
                  .status,
              0);
    write_def(kTestRM);
    pid_t pid = start();
    ASSERT_GT(pid, 0);
    const std::string version = mtest::cmd({"/usr/lib/zt-test/dizcdb", "version", kCdb}).out;
    ASSERT_FALSE(version.empty());
    daetest::write_file("/tmp/mc.cdb_vers.expected", version);
    EXPECT_EQ(mtest::cmd({"/usr/bin/cmp", "/var/zt/IW/cfg/mc.cdb_vers", "/tmp/mc.cdb_vers.expected"}).status, 0)
        << daetest::read_file("/var/zt/IW/cfg/mc.cdb_vers");
    const std::string status = mtest::cmd({"svcls", "-l", "-s", "ztdiz"}).out;
    EXPECT_TRUE(std::regex_search(status, std::regex("\nTestRM +1 +0 +-1 +-1\n"))) << status;
    EXPECT_NE(mtest::cmd({"traceview", kTrace}).out.find("Class TestClass mapped to RM TestRM"), std::string::npos);
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_EQ(ended("ztdiz", pid), 0);
}

TEST_F(ResmondSvc, ClassDatabase)
{
    ASSERT_EQ(mtest::cmd({"/bin/mkdir", "-p", "/var/zt/IW/cfg"}).status, 0);
    // test.json written by dizcdb, TestRM's definition with class key 1: the version file
    // holds dizcdb's version, the manager is listed with its key.
    ASSERT_EQ(rsmtest::write_test_cdb(kCdb), 0);
    write_def(kTestRM);
    pid_t pid = start();
    ASSERT_GT(pid, 0);
    const std::string version = mtest::cmd({"/usr/lib/zt-test/dizcdb", "version", kCdb}).out;
    ASSERT_FALSE(version.empty());
    const std::string vers_file = "/var/zt/IW/cfg/mc.cdb_vers";
    daetest::write_file("/tmp/mc.cdb_vers.expected", version);
    EXPECT_EQ(mtest::cmd({"/usr/bin/cmp", vers_file, "/tmp/mc.cdb_vers.expected"}).status, 0)
        << daetest::read_file(vers_file);
    struct stat st;
    ASSERT_EQ(stat(vers_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    std::string status = mtest::cmd({"svcls", "-l", "-s", "ztdiz"}).out;
    EXPECT_TRUE(std::regex_search(status, std::regex("\nTestRM +1 +1 +-1 +-1\n"))) << status;
    EXPECT_NE(status.find("\t" + version), std::string::npos) << "the long status's version";
    EXPECT_NE(mtest::cmd({"traceview", kTrace}).out.find("Class TestClass mapped to RM TestRM"), std::string::npos);
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_EQ(ended("ztdiz", pid), 0);

    // Each run below under its own trace file.
    const struct {
        const char *why;
        const char *def;
        const char *edit;
        const char *listed;        // the manager's line in the long status
        const char *traced;        // in the "config" trace
        const char *not_traced;
        const char *record;        // on the system log
    } runs[] = {
        {"without a definition file: class key 0, TestClass stays unbound", "", "", "\nTestRM +0 +1 +-1 +-1\n",
         "Load resource manager TestRM, ID=1, ClassKey=0", "mapped to RM", nullptr},
        {"AutoStart whose condition's file is missing is cleared",
         "\tProperties=AutoStart\n\tStartCondition=/var/zt/cfg/no.such.file\n", "", "\nTestRM +1 +1 ",
         "AutoStart cleared, no file /var/zt/cfg/no.such.file", "Properties=0x2", nullptr},
        {"a manager named ../x: loaded without a definition", "-", "d['managers'].append({'id': 2, 'name': '../x'})",
         "\n\\.\\./x +0 +2 +-1 +-1\n", "Cannot load resource manager ../x", nullptr,
         "RESMOND_2610_107_ER Error in a Resource Manager definition file. Error number 2 "},
    };
    for (const auto &r : runs) {
        write_def(r.def[0] == '-' ? kTestRM : r.def[0] != '\0' ? kTestRM + r.def : "");
        ASSERT_EQ(rsmtest::write_test_cdb(kCdb, r.edit), 0) << r.why;
        unlink(kTrace.c_str());
        records(log_);
        pid = start();
        ASSERT_GT(pid, 0) << r.why;
        status = mtest::cmd({"svcls", "-l", "-s", "ztdiz"}).out;
        EXPECT_TRUE(std::regex_search(status, std::regex(r.listed))) << r.why << "\n" << status;
        const std::string trace = mtest::cmd({"traceview", kTrace}).out;
        EXPECT_NE(trace.find(r.traced), std::string::npos) << r.why << "\n" << trace;
        if (r.not_traced != nullptr) {
            EXPECT_EQ(trace.find(r.not_traced), std::string::npos) << r.why << "\n" << trace;
        }
        if (r.record != nullptr) {
            EXPECT_NE(records(log_).find(r.record), std::string::npos) << r.why;
        }
        EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
        EXPECT_EQ(ended("ztdiz", pid), 0) << r.why;
    }

    // Only the time of assembly changed: the same database, the same version.
    write_def(kTestRM);
    ASSERT_EQ(rsmtest::write_test_cdb(kCdb), 0);
    std::string image = daetest::read_file(kCdb);
    image[16] ^= 0x5A;
    image[22] ^= 0x5A;
    daetest::write_file(kCdb, image);
    pid = start();
    ASSERT_GT(pid, 0) << "words 4 and 5 take no part in the checksum";
    EXPECT_EQ(daetest::read_file(vers_file), version);
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_EQ(ended("ztdiz", pid), 0);

    // A damaged database is recorded and ends the daemon with 0, leaving no core file, and
    // so does each start again by the controller, until it gives up.
    const struct {
        const char *why;
        const char *edit;
        int flip;                  // a byte of the file to change after writing, or -1
    } damaged[] = {
        {"one byte changed in a section", "", 1000},
        {"a class name beyond its string area", "d['classes'][0]['override'] = {'u32@8': 0x40000}", -1},
        {"an attribute count past its section", "d['classes'][0]['override'] = {'u16@172': 40000}", -1},
    };
    core_files(true);
    for (const auto &d : damaged) {
        ASSERT_EQ(rsmtest::write_test_cdb(kCdb, d.edit), 0) << d.why;
        if (d.flip >= 0) {
            image = daetest::read_file(kCdb);
            image[static_cast<size_t>(d.flip)] ^= 0x01;
            daetest::write_file(kCdb, image);
        }
        records(log_);
        const size_t gave_up = given_up();
        const mtest::Result up = mtest::cmd({"svcup", "-s", "ztdiz"});
        std::smatch m;
        ASSERT_TRUE(std::regex_search(up.out, m, std::regex(R"(Subsystem PID is (\d+))"))) << up.out;
        EXPECT_EQ(ended("ztdiz", std::stoi(m[1])), 0) << d.why << ": exit status 0";
        // ztdiz is defined to be started again when it ends unasked: each new daemon
        // finds the same damage and ends the same way until the master gives up.
        EXPECT_TRUE(mtest::eventually([&] { return given_up() > gave_up; }, 15000)) << d.why;
        const std::string got = records(log_);
        EXPECT_NE(got.find("RESMOND_2610_105_ER Error in the Configuration Database. Configuration Database " + kCdb),
                  std::string::npos)
            << d.why << "\n" << got;
        EXPECT_EQ(got.find("RESMOND_2610_101_ER"), std::string::npos) << d.why << ": no internal error";
        EXPECT_EQ(core_files(), 0) << d.why;
    }
}

} // namespace
