// The table library against the real DIZ daemon under the controller's master, on a node
// of its own: with the daemon running, a refreshed table is handed to it (request 261)
// and put in place by it, as the domain status then shows; a table unchanged is not
// rewritten; with the daemon stopped, the library puts the table in place itself.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <cu_error.h>
#include <di_api.h>

#include "dae_test_util.h"
#include "master_test_util.h"
#include "resmond_node.h"

#include <gtest/gtest.h>

namespace {

const std::string kTable = "/var/zt/cfg/ztdiz.mntbl";
const std::string kMarker = "/var/zt/cfg/ztdiz.isdd";
const zt_uint64_t kNode2 = 0x0000000100000002ULL;

// A SET of the managed node table holding node2 with the token; the library's code and,
// where it failed, its message.
std::string set_node2(const char *token)
{
    di_table_handle_t h;
    int rc = di_init_table_1(DI_TABLE_SET, &h);
    if (rc != 0)
        return "init " + std::to_string(rc);
    const char *names[] = {"node2"}, *addrs[] = {"10.250.0.2"};
    rc = di_mn_table_entry_1(h, kNode2, token, names, 1, addrs, 1);
    if (rc == 0)
        rc = di_refresh_table_1(h);
    std::string out = std::to_string(rc);
    if (rc > 0) {
        cu_error_t *err;
        cu_get_error_1(&err);
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg);
        out += std::string(" ") + (msg ? msg : "");
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(err);
    }
    di_free_table_1(h);
    return out;
}

// The table's sequence number as the library's dump prints it.
std::string dumped_sequence()
{
    di_table_handle_t h;
    if (di_init_table_1(DI_TABLE_DUMP, &h) != 0)
        return "";
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    di_mn_dump_table_1(h, out);
    fclose(out);
    di_free_table_1(h);
    const std::string dump(text, size);
    free(text);
    const std::string mark = "Current table sequence number = ";
    const size_t at = dump.find(mark);
    return at == std::string::npos ? dump : dump.substr(at + mark.size(), dump.find('\n', at) - at - mark.size());
}

// Temporary tables left beside the table ("ztdiz.mntbl.<pid>").
std::vector<std::string> left_behind()
{
    std::vector<std::string> out;
    if (DIR *d = opendir("/var/zt/cfg")) {
        while (dirent *e = readdir(d))
            if (strncmp(e->d_name, "ztdiz.mntbl.", 12) == 0)
                out.push_back(e->d_name);
        closedir(d);
    }
    return out;
}

std::string domain_status() { return mtest::cmd({"svcreq262", "-s", "ztdiz"}).out; }

TEST(DapiDaemon, TheDaemonPutsRefreshedTablesInPlace)
{
    mtest::prepare();
    for (const std::string &f : {kTable, kMarker})
        unlink(f.c_str());
    const pid_t master = mtest::start_master_as_init("/tmp/dapi_daemon.master.trace");
    ASSERT_GT(master, 0);
    const pid_t daemon = rsmtest::start_resmond();
    ASSERT_GT(daemon, 0);

    // The marker: empty, for root alone.
    ASSERT_EQ(di_set_dd_1(), 0);
    struct stat st;
    ASSERT_EQ(lstat(kMarker.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // With the daemon running the library leaves the new table under its temporary name
    // and asks the daemon to take it: the daemon renames it, and lists the node.
    EXPECT_EQ(set_node2("tok1"), "0");
    ASSERT_EQ(lstat(kTable.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_TRUE(left_behind().empty());
    EXPECT_EQ(dumped_sequence(), "1");
    std::string status = domain_status();
    EXPECT_NE(status.find("Management Domain Status: Managed Nodes"), std::string::npos) << status;
    EXPECT_NE(status.find("0x0000000100000002  0001  node2\n"), std::string::npos) << status;

    // The same SET again changes nothing; a new token is a new version.
    const std::string first = mtest::read_file(kTable);
    EXPECT_EQ(set_node2("tok1"), "0");
    EXPECT_EQ(mtest::read_file(kTable), first);
    EXPECT_EQ(set_node2("tok2"), "0");
    EXPECT_NE(mtest::read_file(kTable), first);
    EXPECT_EQ(dumped_sequence(), "2");
    EXPECT_TRUE(left_behind().empty());
    EXPECT_EQ(kill(daemon, 0), 0) << "the daemon ended";

    // The daemon stopped: the library puts the table in place itself, also while the
    // daemon, its stop answered, is still ending.
    EXPECT_EQ(mtest::cmd({"svcdown", "-s", "ztdiz"}).status, 0);
    EXPECT_EQ(set_node2("tok3"), "0");
    EXPECT_EQ(dumped_sequence(), "3");
    EXPECT_TRUE(left_behind().empty());

    // Started again, the daemon loads the table at its start.
    ASSERT_GT(rsmtest::start_resmond(), 0);
    status = domain_status();
    EXPECT_NE(status.find("0x0000000100000002  0001  node2\n"), std::string::npos) << status;

    kill(master, SIGTERM);
    EXPECT_TRUE(daetest::wait_gone(master, 60));
}

} // namespace
