// Idle and slow connections against the running daemon: they are read by the listen loop
// alone, so they never hold a worker; beyond 32 pending connections of one user the rest
// are closed at once (root has no such bound) and a log record says so; and meanwhile
// the clients of another user and root keep getting their answers.
#include <future>
#include <memory>

#include <gtest/gtest.h>

#include "authd_test_util.h"

using namespace castest;

namespace {

const char kQuick[] = "HBA_KEYGEN_METHOD = RSA512\n";

TEST(Flood, SilentAndSlowConnectionsLeaveTheWorkersToEveryoneElse)
{
    fresh_host();
    LogRecords records;
    const std::string silent = test_user("casidle"), client = test_user("casclient");
    Daemon d(kQuick);
    ASSERT_TRUE(d.ready());

    Crowd idle(silent, 300, false);
    std::vector<std::unique_ptr<Crowd>> slow;
    for (int u = 0; u < 4; ++u)
        slow.push_back(std::make_unique<Crowd>(test_user("casslow" + std::to_string(u)), 12, true));
    // The 33rd and later connections of the silent user are closed at once.
    ASSERT_TRUE(eventually([&] { return idle.open() == 32; })) << idle.open();
    for (auto &c : slow)
        EXPECT_EQ(c->open(), 12);

    // Every answer comes well within the 60 s frame bound that the idle connections
    // would each have held a worker for (ten workers, 300 of them: half an hour).
    auto clients = [&](const std::string &prefix) {
        std::vector<std::future<std::pair<std::string, int64_t>>> runs;
        for (int i = 0; i < 8; ++i)
            runs.push_back(std::async(std::launch::async, [&] {
                const int64_t start = now_ms();
                std::string out;
                for (int k = 0; k < 5; ++k)
                    out += run(prefix + CAS_HELPER " cais setu").out;
                return std::make_pair(out, now_ms() - start);
            }));
        const std::string expected = [] {
            std::string e;
            for (int k = 0; k < 5; ++k)
                e += "rc=100 rcode=0 body=0 rep_rcode=-1 error=2651-013 Service 0x63616973 is not "
                     "supported by authd.\n";
            return e;
        }();
        for (auto &r : runs) {
            const auto [out, ms] = r.get();
            EXPECT_EQ(out, expected) << prefix;
            EXPECT_LT(ms, 30000) << prefix;
        }
    };
    clients(as_user(client));
    clients("");

    // The silent ones are still held (their frame bound is not over), not served.
    EXPECT_EQ(idle.open(), 32);
    ASSERT_TRUE(eventually([&] { return records.holds("connections refused"); }));
    const passwd *pw = getpwnam(silent.c_str());
    ASSERT_NE(pw, nullptr);
    EXPECT_TRUE(records.holds("uid " + std::to_string(pw->pw_uid) + " had 32 pending")) << records.text();
    EXPECT_EQ(d.stop(), 0);
}

// Root's connections are not bounded per user; all of them are answered once whole.
TEST(Flood, RootIsNotBoundedPerUser)
{
    fresh_host();
    Daemon d(kQuick);
    ASSERT_TRUE(d.ready());
    std::vector<std::unique_ptr<Idle>> held;
    for (int i = 0; i < 40; ++i)
        held.push_back(std::make_unique<Idle>());
    EXPECT_TRUE(socket_answers());
    int closed = 0;
    for (auto &h : held)
        closed += h->closed_unanswered(100);
    EXPECT_EQ(closed, 0);
    EXPECT_EQ(d.stop(), 0);
    for (auto &h : held)
        closed += h->closed_unanswered();
    EXPECT_EQ(closed, 40) << "the stop closes what the listen loop holds";
}

} // namespace
