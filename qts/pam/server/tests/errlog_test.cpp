// Error-log entries as the harness's private /dev/log receives them and as fddecode
// reads their identifiers back: the event type's priority, the template's label and
// description, the detail fields as packed, the results that are and are not reported,
// the numbered dump files, and the record of a failed internal check.
#include <gtest/gtest.h>

#include <zt_log_listener.h>

#include <tpsv_assert.h>
#include <tpsv_client.h>
#include <tpsv_errlog.h>
#include <tpsv_globals.h>
#include <tpsv_log.h>

#include <cu_error.h>

#include "client_records.h"
#include "doubles.h"
#include "tpsv_test_util.h"

using tpsvtest::read_file;
using tpsvtest::TempDir;

namespace {

std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char b[512];
        while (fgets(b, sizeof b, p) != nullptr)
            out += b;
        pclose(p);
    }
    return out;
}

class ErrorLog : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(fc_init_1(FC_LOG), 0);
        setenv("FFDCPNAME", "tpsvd", 1); // the library names its dump copies by it
        cu_set_no_error_1();
        strcpy(service_name, "tpsv");
        listener.drain();
    }
    std::string only_record()
    {
        const auto got = listener.drain();
        EXPECT_EQ(got.size(), 1u);
        return got.empty() ? "" : got[0];
    }
    ZtLogListener listener;
    fc_eid_t eid = {};
};

TEST_F(ErrorLog, StartEntryAtTheStatePriorityWithItsDetails)
{
    char by[10] = "SVC", log[45] = "/var/ha/log/tpsv.03.090507.C", run_dir[45] = "/var/ha/run/tpsv";
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_START_ST, FFDC_STATE, &eid, nullptr, 3, 10, by, 45, log, 45,
                 run_dir);
    ASSERT_EQ(strlen(eid), 42u);
    const std::string r = only_record();
    EXPECT_EQ(r.rfind("<29>", 0), 0u) << r; // the daemon facility, notice
    for (const char *want : {" tpsv[", "TS_START_ST", "Velkaro daemon started",
                             "Velkaro daemon started by: SVC Velkaro daemon log file location "
                             "/var/ha/log/tpsv.03.090507.C Velkaro daemon run directory /var/ha/run/tpsv",
                             "kestiv,errlog_test.cpp,1.1"})
        EXPECT_NE(r.find(want), std::string::npos) << want << "\n" << r;
    EXPECT_NE(r.find(std::string("Error ID: ") + eid), std::string::npos);
    const std::string decoded = run(std::string("/usr/sbin/kestiv/bin/fddecode ") + eid);
    EXPECT_NE(decoded.find("syslog facility: daemon\n"), std::string::npos) << decoded;
    EXPECT_NE(decoded.find("syslog priority: notice\n"), std::string::npos) << decoded;
}

TEST_F(ErrorLog, DetailFieldsLieOneAfterTheOtherEachItsLength)
{
    const struct {
        const char *text; // into the 10-byte field
        int number;       // the 4-byte field after it
        const char *shown;
    } cases[] = {
        {"eth0", 17, "The adapter type eth0 The duplicated node number 17"},
        {"abcdefghij", 2048, "The adapter type abcdefghij The duplicated node number 2048"}, // fills it
        {"", -1, "The duplicated node number -1"},
    };
    for (const auto &c : cases) {
        char field[10] = {};
        memcpy(field, c.text, strnlen(c.text, sizeof field));
        print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_QVNODEDUP_ER, FFDC_ERROR, &eid, nullptr, 2, 10, field, 4,
                     &c.number);
        const std::string r = only_record();
        EXPECT_EQ(r.rfind("<27>", 0), 0u);
        EXPECT_NE(r.find(c.shown), std::string::npos) << r;
    }
    // Fields beyond 100 bytes are dropped, not written past the buffer.
    char big[100];
    memset(big, 'x', sizeof big);
    const int n = 5;
    print_errlog(__FILE_NAME__, __LINE__, "1.1", TS_LONGLINE_ER, FFDC_ERROR, &eid, nullptr, 2, 100, big, 4, &n);
    EXPECT_NE(only_record().find("configuration file " + std::string(100, 'x')), std::string::npos);
}

TEST_F(ErrorLog, OnlyRealFailuresAreReported)
{
    TempDir d;
    const int status = tpsvtest::in_child([&] {
        setenv("HB_LOGDIR", d.path.c_str(), 1);
        log_open("tpsv", 0, "", "C");
        fc_init_1(FC_LOG);
        fc_eid_t id;
        print_errlog(__FILE_NAME__, 111, "1.1", TS_NODENUM_ER, FFDC_ERROR, &id, nullptr, 0); // no detail: 36
        service_name[0] = '\0';
        const int v = 1;
        print_errlog(__FILE_NAME__, 222, "1.1", TS_LATEHB_PE, FFDC_PERF, &id, nullptr, 1, 4, &v); // no resource
        return 0;
    });
    ASSERT_EQ(status, 0);
    listener.drain();
    std::string service;
    for (const std::string &f : d.files())
        if (f.find(".C") == std::string::npos)
            service = read_file(d.path + "/" + f);
    EXPECT_EQ(service.find("Line 111 call to fc_log_error"), std::string::npos) << service;
    EXPECT_NE(service.find("tpsvd[0]: File errlog_test.cpp, Line 222 call to fc_log_error returned 28\n"),
              std::string::npos) << service;
}

TEST_F(ErrorLog, DumpFilesKeepTenNumberedCopies)
{
    TempDir d;
    for (int i = 0; i < 11; ++i) {
        char path[100];
        snprintf(path, sizeof path, "%s/dump_file", d.path.c_str());
        tpsvtest::write_file(path, "    3    7\n");
        print_errlog_with_dumpfile(__FILE_NAME__, __LINE__, "1.1", TS_NODEDOWN_EM, FFDC_ERROR, &eid, nullptr, path);
        EXPECT_EQ(std::string(path), d.path + "/dump_file." + std::to_string(i % 10));
        EXPECT_EQ(read_file(path), "    3    7\n"); // kept
        const std::string r = only_record();
        EXPECT_NE(r.find("TS_NODEDOWN_EM Remote nodes down"), std::string::npos) << r;
        // The library's copy is named by the second: it goes, so that the next entry of
        // this second can be copied too.
        const size_t at = r.find("Details File: /var/adm/ffdc/dumps/");
        ASSERT_NE(at, std::string::npos) << r;
        const std::string copy = r.substr(at + 14, r.find(":::", at) - at - 14);
        EXPECT_EQ(read_file(copy), "    3    7\n");
        unlink(copy.c_str());
    }
    EXPECT_EQ(d.files().size(), 10u);
    // No dump file at all: an entry without details, nothing reported.
    print_errlog_with_dumpfile(__FILE_NAME__, __LINE__, "1.1", TS_NODEUP_ST, FFDC_STATE, &eid, nullptr, nullptr);
    EXPECT_EQ(only_record().rfind("<29>", 0), 0u);
}

TEST_F(ErrorLog, ADumpFileTheLibraryCouldNotCopyIsRemoved)
{
    // The library's dump directory made a plain file: the copy fails.
    const char *dumps = "/var/adm/ffdc/dumps";
    mkdir("/var/adm/ffdc", 0755);
    const bool had = access(dumps, F_OK) == 0;
    if (had) {
        ASSERT_EQ(rename(dumps, "/var/adm/ffdc/dumps.away"), 0);
    }
    tpsvtest::write_file(dumps, "");
    TempDir d;
    char path[100];
    snprintf(path, sizeof path, "%s/dump_file", d.path.c_str());
    tpsvtest::write_file(path, "    9\n");
    print_errlog_with_dumpfile(__FILE_NAME__, __LINE__, "1.1", TS_NODEDOWN_EM, FFDC_ERROR, &eid, nullptr, path);
    EXPECT_TRUE(d.files().empty());
    listener.drain();
    unlink(dumps);
    if (had)
        rename("/var/adm/ffdc/dumps.away", dumps);
}

TEST_F(ErrorLog, AFailedCheckRecordsItsEntryAndTellsTheClients)
{
    strcpy(RUNDIR, "/var/ha/run/tpsv.dom");
    tpsv_assert_pause_seconds = 0;
    // A client with a configuration subscription: the identifier reaches it as an
    // HB_FFDC_ID record (kind 12 at 0, ffdc_id at 60, 104 bytes: no body).
    mon_client_entry *client = tpsvrec::new_client();
    mon_subscription_entry *config = create_subscription_entry(client->first_subscription, "Hb_Config_Group");
    create_interest_entry(mon_config_update, config, Hb_Config_Update);
    tpsv_assert_errlog("tpsv_misc.cpp", 147);
    const std::vector<std::string> records = client->Csock->take_kept();
    delete_client_entry(client);
    const std::string r = only_record();
    EXPECT_NE(r.find("TS_ASSERT_EM Velkaro daemon exit abnormally Core file location /var/ha/run/tpsv.dom"),
              std::string::npos) << r;
    EXPECT_NE(r.find(" tpsv["), std::string::npos);
    EXPECT_NE(r.find("kestiv,tpsv_misc.cpp,1.1,147"), std::string::npos) << r;
    ASSERT_EQ(records.size(), 1u);
    const std::string &sent = records[0];
    ASSERT_EQ(sent.size(), 104u);
    EXPECT_EQ(sent[0], 12);
    const std::string id(sent.c_str() + 60);
    EXPECT_EQ(id.size(), 42u);
    EXPECT_EQ(std::string(sent.c_str() + 24), "Hb_Config_Group");
    EXPECT_NE(r.find("Error ID: " + id), std::string::npos);
}

TEST_F(ErrorLog, AFailedCheckStopsTheProcessAfterItsRecord)
{
    tpsv_assert_pause_seconds = 0;
    tpsv_set_assert_errlog(tpsv_assert_errlog); // as pm_main registers it
    const int status = tpsvtest::in_child([] {
        TPSV_ASSERT(1 + 1 == 3);
        return 0;
    });
    EXPECT_EQ(status, 128 + SIGABRT);
    EXPECT_NE(only_record().find("TS_ASSERT_EM"), std::string::npos);
}

} // namespace
