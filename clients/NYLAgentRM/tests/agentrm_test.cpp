// QOR.MgmtClientRMd on a harnessed node: its control point in process (the factory
// table's refusal), then the daemon started by rmnode under the real DIZ daemon, an
// error object's text recorded through the audit log manager and read back with
// logquery, and an edit of the DIZ daemon's access control file with refreshdiz that
// lets a user of the node define what it could not before.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <audl.h>
#include <cu_error.h>

#include "ACLFile.h"
#include "NYLAgentRMMessages.h"
#include "NYLAgentRMRmcp.h"
#include "er_daemon_node.h"
#include "er_node.h"

namespace {

std::string sh(const std::string &command)
{
    return ertest::run({"sh", "-c", command}).out;
}

std::string messageOf(cu_error_t *e)
{
    char *m = nullptr;
    cu_get_errmsg_1(e, &m);
    std::string s = m ? m : "";
    cu_rel_errmsg_1(m);
    return s;
}

// Runs first, before any DIZ daemon: the control point built in this process.
TEST(AgentControlPoint, OnlyItsOwnClassIsMade)
{
    ASSERT_EQ(ertest::node_setup("/tmp/agentrm_test.trace"), 0);
    ASSERT_EQ(ertest::fresh_tree(), 0);
    nylagent::bindErrors();
    auto *rmcp = new nylagent::NYLAgentRMRmcp("QOR.MgmtClientRM", 1);
    for (const char *name : {"QOR.Host", "QOR.managementserver", ""}) {
        SCOPED_TRACE(name);
        cu_error_t *err = nullptr;
        EXPECT_EQ(rmcp->createRCCP(const_cast<char *>(name), &err), nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_EQ(static_cast<unsigned>(err->cu_error_id), 0x10007u);
        EXPECT_EQ(messageOf(err),
                  std::string("2652-003 Class name ") + name + " is not recognized by this resource manager.\n");
        cu_rel_error_1(err);
    }
    cu_error_t *err = nullptr;
    EXPECT_NE(rmcp->createRCCP(const_cast<char *>("QOR.ManagementServer"), &err), nullptr);
    delete rmcp;
}

class Agent : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        unlink("/var/zt/cfg/ztdiz.acls");
        // The in-process test's class database lacks the test stage's TestClass: tools/run
        // assembles the node's own.
        unlink("/var/zt/IW/cfg/mc.cdb");
        const ertest::Run up =
            ertest::run({ertest::kRmnode, "up", "QOR.ManagementServer", "QOR.AuditLog", "TestClass"});
        ASSERT_EQ(up.status, 0) << up.out;
    }
    static void TearDownTestSuite() { ertest::run({ertest::kRmnode, "down"}); }
};

TEST_F(Agent, RunsUnderTheDizDaemon)
{
    EXPECT_GT(ertest::activePid("QOR.MgmtClientRM"), 0);
    const ertest::Run r = ertest::dizcall({"enumerate", "QOR.ManagementServer"});
    EXPECT_EQ(ertest::first(r.out, "error"), "0") << r.out;
    EXPECT_TRUE(ertest::lines(r.out, "handle").empty()) << r.out;
}

TEST_F(Agent, AnErrorTextIsRecordedAsItStands)
{
    zt_audl_ptr env = nullptr;
    ASSERT_EQ(audl_init(&env, "_CSD", "agent", "QOR.MgmtClientRM.cat", 1), AUDL_SUCCESS);
    const char *texts[] = {"100% done %s %n", "%1$s%%%d"};
    for (const char *text : texts) {
        SCOPED_TRACE(text);
        cu_error_t *err = nullptr;
        cu_pkg_error_1(&err, 0x18000, nullptr, nullptr, 0, 0, "%s", text);
        ASSERT_NE(err, nullptr);
        ASSERT_EQ(messageOf(err), text);
        EXPECT_EQ(audl_rec_cu_error(env, err, __FILE__, __LINE__, "1.1", AUDL_INFO_MSG), AUDL_SUCCESS);
        cu_rel_error_1(err);
        const std::string out = sh("/usr/sbin/kestiv/bin/logquery -S AUDL 2>&1");
        EXPECT_NE(out.find(text), std::string::npos) << out;
        printf("logquery -S AUDL:\n%s", out.c_str());
    }
    audl_fini(env);
}

TEST_F(Agent, AnAclEditAndARefreshLetAUserDefine)
{
    ASSERT_EQ(system("id ztu >/dev/null 2>&1 || useradd -M ztu"), 0);
    const std::string define =
        "setpriv --reuid ztu --regid ztu --clear-groups /usr/lib/zt-test/dizcall define TestClass Name=str:";
    const ertest::Run before = ertest::run({"sh", "-c", define + "by-ztu-1"});
    EXPECT_NE(ertest::first(before.out, "error"), "0") << before.out;
    printf("ztu's define before the edit:\n%s", before.out.c_str());

    ACLFile acl; // the node's /var/zt/cfg/ztdiz.acls
    StanzaEntry e;
    e.init("ztu@LOCALHOST", ACLFile::BOTH, ACLFile::READ_WRITE, "");
    ASSERT_EQ(acl.AddOrUpdateEntries("TestClass", &e, 1), 0);
    // The missing file was filled from the installed template, then the stanza appended.
    std::ifstream in("/var/zt/cfg/ztdiz.acls");
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("# The DIZ daemon's access control file", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("TestClass\n\t                 ztu@LOCALHOST\t* rw\n"), std::string::npos) << text.str();
    struct stat st;
    ASSERT_EQ(stat("/var/zt/cfg/ztdiz.acls", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);

    ASSERT_EQ(refreshdiz(), 0);
    const bool passed = ertest::eventually([&] {
        return ertest::first(ertest::run({"sh", "-c", define + "by-ztu-2"}).out, "error") == "0";
    }, 20000);
    EXPECT_TRUE(passed);

    // Taking the entry back and refreshing refuses the user again.
    const char *id = "ztu@LOCALHOST";
    ASSERT_EQ(acl.DeleteEntries("TestClass", &id, 1), 0);
    ASSERT_EQ(refreshdiz(), 0);
    const bool refused = ertest::eventually([&] {
        return ertest::first(ertest::run({"sh", "-c", define + "by-ztu-3"}).out, "error") != "0";
    }, 20000);
    EXPECT_TRUE(refused);
}

} // namespace
