// kill -9 of QOR.HistLogRMd at random moments while a client streams AddRecord, twenty
// times: after each kill the controller starts it again, and then every record whose
// AddRecord was answered is listed exactly once, no record is listed twice, sequence
// numbers only grow (each record's above every earlier one's), and auditlog.py finds the
// chain sound.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "audit_node.h"

namespace {

using audittest::Answer;
using audittest::Client;

const char *kSubsystem = audittest::kSubsystem;

TEST(AuditLogKill, EveryAnsweredRecordOutlivesAKill)
{
    const ertest::Run up = ertest::run({ertest::kRmnode, "up", "QOR.AuditLog", "QOR.AuditLogTemplate"});
    ASSERT_EQ(up.status, 0) << up.out;
    const ertest::Run ss = ertest::dizcall({"define", "QOR.AuditLog", "Name=str:K", "MessageCatalog=str:x.cat",
                                            "MessageSet=u32:1", "DescriptionId=u32:1", "MaxSize=u32:64"});
    const std::string handle = ertest::first(ss.out, "handle");
    ASSERT_FALSE(handle.empty()) << ss.out;
    const ertest::Run tp = ertest::dizcall(
        {"define", "QOR.AuditLogTemplate", "Subsystem=str:K", "TemplateId=u32:1", "FormatMessageId=u32:1",
         "FormatMessageText=str:%s", "FieldDefinitions=sd[]:{str:Tag;u32:8;u32:0;str:Tag;u32:0;str:Tag;u32:0}"});
    ASSERT_EQ(ertest::first(tp.out, "error"), "0") << tp.out;

    std::random_device device;
    const unsigned int seed = device();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::set<std::string> answered;
    int64_t time = 1;
    int64_t highestSeen = 0;
    const std::regex recordText(R"(^\{i64:-?\d+;str:K;i64:(\d+);u32:0;u32:1;str:%s;str:(r\d+-\w+)\}$)");
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const pid_t pid = ertest::activePid(kSubsystem);
        ASSERT_GT(pid, 0);
        std::atomic<bool> stop{false};
        std::thread stream([&] {
            Client c;
            for (int n = 0; c.ok && !stop.load(); ++n) {
                const std::string tag = "r" + std::to_string(round) + "-" + std::to_string(n);
                const Answer a = c.action(handle, "AddRecord",
                                          "sd:{i64:" + std::to_string(time++) + ";u32:0;u32:1;u32:0;str:" + tag + "}");
                if (a.error != 0)
                    break; // the kill: this one may or may not have been written
                answered.insert(tag);
            }
        });
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(2000, 120000)(random)));
        ASSERT_EQ(kill(pid, SIGKILL), 0);
        stream.join();
        stop = true;
        // The controller starts it again (twice within its wait time; after that the test
        // does); it announces itself and the DIZ daemon connects back.
        ASSERT_TRUE(ertest::eventually([&] {
            const pid_t now = ertest::activePid(kSubsystem);
            if (now > 0 && now != pid)
                return true;
            if (ertest::run({"/usr/sbin/kestiv/bin/svcls", "-s", kSubsystem}).out.find("inoperative") !=
                std::string::npos)
                ertest::run({"/usr/sbin/kestiv/bin/svcup", "-s", kSubsystem});
            return false;
        }));
        ASSERT_TRUE(audittest::answering());
        Answer all;
        ASSERT_TRUE(ertest::eventually([&] {
            all = Client().action(handle, "GetRecords", "sd:{str:;u32:0}");
            return all.error == 0;
        })) << all.message;
        std::map<std::string, int> listed;
        int64_t previous = 0;
        for (const std::string &r : all.results) {
            std::smatch m;
            ASSERT_TRUE(std::regex_match(r, m, recordText)) << r;
            const int64_t seq = std::stoll(m[1]);
            EXPECT_GT(seq, previous) << "sequence numbers grow in time order";
            previous = seq;
            ++listed[m[2]];
        }
        for (const auto &[tag, times] : listed)
            EXPECT_EQ(times, 1) << tag << " listed more than once";
        for (const std::string &tag : answered)
            EXPECT_EQ(listed.count(tag), 1u) << tag << " was answered and is gone";
        EXPECT_GE(previous, highestSeen) << "no sequence number taken back";
        highestSeen = previous;
        const ertest::Run check = audittest::auditlogPy({"check", audittest::kLog, "--schema", "{\"0/1\": [\"ZT_CHAR_PTR\"]}"});
        EXPECT_EQ(check.out, "sound\n");
        // The next record takes a number above every one seen.
        const Answer next = Client().action(handle, "AddRecord",
                                            "sd:{i64:" + std::to_string(time++) + ";u32:0;u32:1;u32:0;str:r" +
                                                std::to_string(round) + "-next}");
        ASSERT_EQ(next.error, 0u) << next.message;
        answered.insert("r" + std::to_string(round) + "-next");
        const Answer last = Client().action(handle, "GetRecords", "sd:{str:SequenceNumber > " +
                                                                      std::to_string(previous) + ";u32:0}");
        EXPECT_EQ(last.results.size(), 1u);
    }
    // How many starts found the log unsound and rebuilt it (the trace, as far as it
    // reaches back): shown, not asserted, since where a kill lands is chance.
    const ertest::Run trace = ertest::run({"sh", "-c", "/usr/sbin/kestiv/bin/traceview /var/zt/IW/log/mc/QOR.HistLogRM/trace* | grep -c 'recoverLog:'"});
    printf("starts that rebuilt the log: %s", trace.out.c_str());
    ertest::run({ertest::kRmnode, "down"});
}

} // namespace
