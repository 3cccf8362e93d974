// A client's responsiveness checks on the settable clock, the client on a real socket
// pair and its init asking for the checks: each check due an interval after the init and
// after each answer, carrying the token it must be answered with; a silent client timed
// out at the limit, its providers told once and its group announcing it, its late answer
// dropped; a busy client's checks bypassed; interval and limit 0; what the init's types
// make; the jobs going with their client.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gs_client_wire.h>

#include <grsv_current_time.h>
#include <grsv_jobs.h>
#include <grsv_protocol_mgr.h>
#include <grsv_provider.h>
#include <grsv_responsiveness.h>
#include <grsv_supp_message.h>
#include <grsv_supplicant.h>

#include "grsv_pbs_double_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

using grsvtest::kMe;

bool has(const std::string &out, const std::string &what)
{
    return out.find(what) != std::string::npos;
}

size_t count(const std::string &out, const std::string &what)
{
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1))
        ++n;
    return n;
}

// One check as the client reads it (the client wire's decoder), or an announcement's
// summary.
struct Heard {
    uint16_t type = 0xFFFF;
    qgs_wire::responsiveness_request check;
    uint32_t summary = 0;
};

// A client of this process on a socket pair whose init asks for checks of the type,
// interval, limit and counter length; optionally the provider of a group led here alone.
class CheckedClient {
public:
    CheckedClient(uint32_t type, uint32_t interval, uint16_t limit, uint32_t counterLength = 4)
    {
        int fds[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
        peer = fds[1];
        fcntl(peer, F_SETFL, O_NONBLOCK);
        supplicant = new SSupplicant(fds[0], getuid(), getgid(), 1);
        init = goodInit(type, interval, limit, counterLength);
        Run(qgs_wire::QGS_INIT_MSG, *qgs_wire::encode(init));
        heard(); // the node number and limits
    }
    ~CheckedClient()
    {
        if (group != nullptr)
            grsvtest::releaseMembers(group->get());
        delete group;
        delete supplicant;
        close(peer);
    }
    CheckedClient(const CheckedClient &) = delete;
    CheckedClient &operator=(const CheckedClient &) = delete;

    static qgs_wire::init_msg goodInit(uint32_t type, uint32_t interval, uint16_t limit, uint32_t counterLength)
    {
        qgs_wire::init_msg m;
        m.pid = getpid();
        m.supp_version = 10;
        m.supp_euid = getuid();
        m.supp_egid = getgid();
        m.responsiveness.type = type;
        m.responsiveness.interval = interval;
        m.responsiveness.response_time_limit = limit;
        m.responsiveness.counter_length = counterLength;
        static const char cwd[] = "/";
        m.cwd = qgs_wire::Bytes(reinterpret_cast<const uint8_t *>(cwd), 1);
        return m;
    }

    // Provider 5 of group g1, which this daemon leads alone.
    SProvider *joinGroup()
    {
        group = new grsvtest::TestGroup("g1", grsvtest::attributesOf(GR_SV_BATCH_JOINS, 1, "g1"), {kMe});
        auto *p = new SProvider(supplicant, SProviderId(kMe, 5, 1, 4, 4), group->get());
        (*group)->AppendRealProvider(p, 1, 1, 0);
        return p;
    }

    // One request body, run as its job runs it.
    void Run(uint16_t type, const std::vector<uint8_t> &body)
    {
        auto *copy = new uint8_t[body.size()];
        memcpy(copy, body.data(), body.size());
        auto *job = new SSuppMessage(type, static_cast<int>(body.size()), copy, supplicant);
        job->main();
        delete job;
    }
    // The answer the client would send, with the token given.
    void answer(uint32_t sequence, uint32_t level, uint32_t rc)
    {
        qgs_wire::responsiveness_msg m;
        m.responsive_rc = rc;
        m.token = qgs_wire::protocol_token{sequence, level};
        Run(qgs_wire::QGS_RESPONSIVENESS_MSG, *qgs_wire::encode(m));
    }
    // The answer to a check heard.
    void answer(const Heard &h, uint32_t rc) { answer(h.check.token.sequence_number, h.check.token.group_state_level, rc); }

    // What the daemon wrote since the last call, one entry a notification.
    std::vector<Heard> heard()
    {
        if (supplicant->GetSuppSocket() != nullptr && supplicant->GetSuppSocket()->MustQueue())
            supplicant->GetSuppSocket()->HandleOutput();
        uint8_t buf[4096];
        for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;)
            pending.insert(pending.end(), buf, buf + n);
        std::vector<Heard> out;
        while (pending.size() >= 4) {
            const uint16_t type = grsvtest::u16(pending, 0), length = grsvtest::u16(pending, 2);
            if (pending.size() < 4u + length)
                break;
            const std::vector<uint8_t> body(pending.begin() + 4, pending.begin() + 4 + length);
            pending.erase(pending.begin(), pending.begin() + 4 + length);
            Heard h;
            h.type = type;
            if (type == GR_SV_RESPONSIVENESS_NOTIFICATION)
                EXPECT_TRUE(qgs_wire::decode(qgs_wire::Bytes(body.data(), body.size()), h.check));
            else if (type == GR_SV_ANNOUNCEMENT_NOTIFICATION)
                h.summary = grsvtest::u32(body, 8);
            out.push_back(h);
        }
        return out;
    }
    // The checks only.
    std::vector<Heard> checks()
    {
        std::vector<Heard> out;
        for (const Heard &h : heard())
            if (h.type == GR_SV_RESPONSIVENESS_NOTIFICATION)
                out.push_back(h);
        return out;
    }

    SResponsiveness *checker() const { return supplicant->GetResponsiveness(); }

    SSupplicant *supplicant = nullptr;
    grsvtest::TestGroup *group = nullptr;
    qgs_wire::init_msg init;
    int peer = -1;
    std::vector<uint8_t> pending;
};

class Responsiveness : public grsvtest::OnThePbsDouble {
protected:
    void SetUp() override
    {
        OnThePbsDouble::SetUp();
        grsvtest::registry();
        DelayedJob::dispatchAll();
    }
    // The dispatcher at seconds (and microseconds) after the start, its due jobs run
    // (twice: a job made due now by another runs too); the trace.
    std::string at(uint32_t seconds, uint32_t microseconds = 0)
    {
        return grsvtest::traced([&] {
            grsv_set_current_time(TimeClass(grsvtest::kNoon + seconds, microseconds));
            DelayedJob::dispatchAll();
            DelayedJob::dispatchAll();
        });
    }
};

std::string tokenOf(const Heard &h)
{
    return std::to_string(h.check.token.sequence_number) + "/" + std::to_string(h.check.token.group_state_level);
}

// Interval 10, limit 3, answered: each check 10 s after the init or the last answer, the
// first (1,1), then (2,2), each carrying what the init asked for; the result stays OK
// and nobody hears of it.
TEST_F(Responsiveness, ChecksComeAnIntervalAfterTheInitAndAfterEachAnswer)
{
    CheckedClient c(GR_SV_PING_RESPONSIVENESS, 10, 3, 4);
    c.joinGroup();
    at(9, 999999);
    EXPECT_TRUE(c.checks().empty());
    at(10);
    std::vector<Heard> got = c.checks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("1/1", tokenOf(got[0]));
    EXPECT_EQ(c.init.responsiveness, got[0].check.transfer);
    EXPECT_EQ(uint32_t(GR_SV_RESPONSIVENESS_NOTIFICATION), got[0].check.notification_type);
    // Answered 2 s later: the next one is due 10 s after the answer, not after the check.
    at(12);
    std::string out = grsvtest::traced([&] { c.answer(got[0], GR_SV_CALLBACK_OK); });
    EXPECT_FALSE(has(out, "Changed responsiveness status")) << out;
    at(21, 999999);
    EXPECT_TRUE(c.checks().empty());
    out = at(22);
    EXPECT_FALSE(has(out, "timed out")) << out;
    got = c.checks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("2/2", tokenOf(got[0]));
    c.answer(got[0], GR_SV_CALLBACK_OK);
    EXPECT_EQ(2, c.checker()->ChecksDone());
    EXPECT_EQ(2, c.checker()->ResponseGood());
    EXPECT_EQ(0, c.checker()->ResponseBad());
    EXPECT_EQ(GR_SV_CALLBACK_OK, c.checker()->LastResponse());
    EXPECT_EQ(0, (*c.group)->protocolManager->NumUnsent());
    for (const Heard &h : c.heard())
        EXPECT_NE(GR_SV_ANNOUNCEMENT_NOTIFICATION, h.type);
}

// A client that stops answering: timed out 3 s after the check, counted late and bad; its
// providers are told once and the group announces "no response"; its late answer is
// old; a second time-out tells nobody; an answer to a later check brings "response".
TEST_F(Responsiveness, ASilentClientIsTimedOutAndItsGroupToldOnce)
{
    CheckedClient c(GR_SV_PING_RESPONSIVENESS, 10, 3);
    c.joinGroup();
    at(10);
    const std::vector<Heard> first = c.checks();
    ASSERT_EQ(1u, first.size());
    std::string out = at(12, 999999);
    EXPECT_FALSE(has(out, "timed out")) << out;
    out = at(13);
    EXPECT_EQ(1u, count(out, "Supplicant responsiveness check timed out!")) << out;
    EXPECT_EQ(1u, count(out, "Changed responsiveness status to[Not OK] Number members/providers[1/1]")) << out;
    EXPECT_EQ(1, c.checker()->ResponseLate());
    EXPECT_EQ(1, c.checker()->ResponseBad());
    EXPECT_EQ(1, c.checker()->ChecksDone());
    EXPECT_EQ(GR_SV_CALLBACK_NOT_OK, c.checker()->LastResponse());
    std::vector<Heard> got = c.heard();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(GR_SV_ANNOUNCEMENT_NOTIFICATION, got[0].type);
    EXPECT_EQ(uint32_t(GR_SV_RESPONSIVENESS_NO_RESPONSE), got[0].summary);
    // The answer to the check that timed out comes late: old, nothing changes.
    out = grsvtest::traced([&] { c.answer(first[0], GR_SV_CALLBACK_OK); });
    EXPECT_TRUE(has(out, "Received old responsivesness message.")) << out;
    EXPECT_FALSE(has(out, "Changed responsiveness status")) << out;
    EXPECT_EQ(1, c.checker()->ChecksDone());
    EXPECT_EQ(GR_SV_CALLBACK_NOT_OK, c.checker()->LastResponse());
    // The next check is 10 s after the time-out; it times out too and tells nobody.
    at(22, 999999);
    EXPECT_TRUE(c.checks().empty());
    at(23);
    got = c.checks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("2/2", tokenOf(got[0]));
    out = at(26);
    EXPECT_TRUE(has(out, "Supplicant responsiveness check timed out!")) << out;
    EXPECT_FALSE(has(out, "Changed responsiveness status")) << out;
    EXPECT_TRUE(c.heard().empty());
    EXPECT_EQ(2, c.checker()->ResponseLate());
    // An answer to the next check: OK again, announced as a response.
    at(36);
    got = c.checks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("3/3", tokenOf(got[0]));
    out = grsvtest::traced([&] {
        c.answer(got[0], GR_SV_CALLBACK_OK);
        DelayedJob::dispatchAll();
        DelayedJob::dispatchAll();
    });
    EXPECT_EQ(1u, count(out, "Changed responsiveness status to[OK] Number members/providers[1/1]")) << out;
    got = c.heard();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(GR_SV_ANNOUNCEMENT_NOTIFICATION, got[0].type);
    EXPECT_EQ(uint32_t(GR_SV_RESPONSIVENESS_RESPONSE), got[0].summary);
    EXPECT_EQ(3, c.checker()->ChecksDone());
    EXPECT_EQ(1, c.checker()->ResponseGood());
    EXPECT_EQ(2, c.checker()->ResponseBad());
}

// Answers to the check awaited: the result's counting and whether it is a change; and
// answers that are not to it (another sequence, another level) are old and change
// nothing, the check still awaited.
TEST_F(Responsiveness, AnswersCountByTheirResultAndOnlyTheAwaitedTokenCounts)
{
    struct Row {
        const char *what;
        uint32_t sequence, level, rc;
        bool old;
        int good, bad;
        const char *changed; // the client's line, or none
    } rows[] = {
        {"ok", 1, 1, 1, false, 1, 0, nullptr},
        {"not ok", 1, 1, 0, false, 0, 1, "Changed responsiveness status to[Not OK]"},
        {"2 is good but a change", 1, 1, 2, false, 1, 0, "Changed responsiveness status to[Not OK]"},
        {"another sequence", 2, 1, 0, true, 0, 0, nullptr},
        {"another level", 1, 2, 0, true, 0, 0, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        at(0);
        CheckedClient c(GR_SV_COUNTER_RESPONSIVENESS, 10, 3);
        c.joinGroup();
        at(10);
        ASSERT_EQ(1u, c.checks().size());
        const std::string out = grsvtest::traced([&] { c.answer(r.sequence, r.level, r.rc); });
        EXPECT_EQ(r.old, has(out, "Received old responsivesness message.")) << out;
        EXPECT_EQ(r.changed != nullptr, has(out, r.changed != nullptr ? r.changed : "Changed responsiveness")) << out;
        EXPECT_EQ(r.good, c.checker()->ResponseGood());
        EXPECT_EQ(r.bad, c.checker()->ResponseBad());
        EXPECT_EQ(r.old ? 0 : 1, c.checker()->ChecksDone());
        // An old answer leaves the check awaited: it still times out at 13 s.
        const std::string later = at(13);
        EXPECT_EQ(r.old, has(later, "Supplicant responsiveness check timed out!")) << later;
        at(200);
    }
}

// A client one of whose providers votes in a protocol is busy: its due checks are
// counted done, bypassed and good, none is sent, and each comes again an interval
// later; once it is free (a surplus end of a protocol too), the next due check goes out
// with the first token.
TEST_F(Responsiveness, ABusyClientsChecksAreBypassed)
{
    CheckedClient c(GR_SV_PING_RESPONSIVENESS, 10, 3);
    c.joinGroup();
    c.supplicant->StartActiveProtocol();
    std::string out = at(10);
    EXPECT_TRUE(has(out, "Bypassing responsiveness check, supplicant is busy.")) << out;
    at(19);
    out = at(20);
    EXPECT_TRUE(has(out, "Bypassing responsiveness check, supplicant is busy.")) << out;
    EXPECT_TRUE(c.checks().empty());
    EXPECT_EQ(2, c.checker()->ChecksDone());
    EXPECT_EQ(2, c.checker()->ChecksBypassed());
    EXPECT_EQ(2, c.checker()->ResponseGood());
    EXPECT_EQ(GR_SV_CALLBACK_OK, c.checker()->LastResponse());
    c.supplicant->EndActiveProtocol();
    // An end without its start leaves the client free, not busy for good.
    EXPECT_EQ(0, c.supplicant->EndActiveProtocol());
    EXPECT_TRUE(c.supplicant->RunResponsiveness());
    out = at(25);
    EXPECT_FALSE(has(out, "timed out")) << out;
    at(30);
    const std::vector<Heard> got = c.checks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("1/1", tokenOf(got[0]));
}

// Interval 0: never a check. Limit 0: a check waits for its answer without end and the
// next comes only an interval after the answer.
TEST_F(Responsiveness, ZeroIntervalSendsNoneAndZeroLimitWaitsForTheAnswer)
{
    {
        CheckedClient c(GR_SV_PING_RESPONSIVENESS, 0, 3);
        ASSERT_NE(nullptr, c.checker());
        EXPECT_EQ(nullptr, c.checker()->ResponseTimer());
        for (uint32_t t : {1u, 10u, 100u, 100000u})
            at(t);
        EXPECT_TRUE(c.checks().empty());
        EXPECT_EQ(0, c.checker()->ChecksDone());
    }
    at(0);
    CheckedClient c(GR_SV_PING_RESPONSIVENESS, 10, 0);
    at(10);
    std::vector<Heard> got = c.checks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ(nullptr, c.checker()->ResponseTimeLimit());
    const std::string out = at(100000);
    EXPECT_FALSE(has(out, "timed out")) << out;
    EXPECT_TRUE(c.checks().empty());
    c.answer(got[0], GR_SV_CALLBACK_OK);
    at(100009);
    EXPECT_TRUE(c.checks().empty());
    at(100010);
    got = c.checks();
    ASSERT_EQ(1u, got.size());
    EXPECT_EQ("2/2", tokenOf(got[0]));
}

// What an init's responsiveness type makes: a checker for ping and counter, none for no
// checks or an unknown type (traced); a second init's checker is released at once and
// never checks; the answer of a client without a checker is traced and dropped.
TEST_F(Responsiveness, TheInitsTypeDecidesTheChecker)
{
    struct Row {
        uint32_t type;
        bool checker;
        const char *traced;
    } rows[] = {
        {GR_SV_NO_RESPONSIVENESS, false, nullptr},
        {GR_SV_PING_RESPONSIVENESS, true, "Created:"},
        {GR_SV_COUNTER_RESPONSIVENESS, true, "Created:"},
        {5, false, "Undefined responsiveness type[5] in supplicant message."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.type);
        at(0);
        CheckedClient *c = nullptr;
        const std::string out = grsvtest::traced([&] { c = new CheckedClient(r.type, 10, 3); });
        EXPECT_EQ(r.checker, c->checker() != nullptr);
        if (r.traced != nullptr) {
            EXPECT_TRUE(has(out, r.traced)) << out;
        }
        if (r.checker)
            EXPECT_EQ(static_cast<gr_sv_responsiveness_type_t>(r.type), c->checker()->Type());
        else
            EXPECT_TRUE(has(grsvtest::traced([&] { c->answer(1, 1, 1); }),
                            "Responsiveness message from supplicant but no responsivenss object."));
        // A second init asking for checks every second: released, never sends one.
        c->Run(qgs_wire::QGS_INIT_MSG, *qgs_wire::encode(CheckedClient::goodInit(GR_SV_PING_RESPONSIVENESS, 1, 1, 0)));
        at(5);
        EXPECT_TRUE(c->checks().empty());
        at(10);
        EXPECT_EQ(r.checker ? 1u : 0u, c->checks().size());
        delete c;
    }
}

// A client that goes while a check waits, or while the next is pending, takes its jobs
// with it: nothing falls due for it afterwards.
TEST_F(Responsiveness, TheJobsGoWithTheirClient)
{
    for (uint32_t goneAt : {5u, 11u}) {
        SCOPED_TRACE(goneAt);
        at(0);
        auto *c = new CheckedClient(GR_SV_PING_RESPONSIVENESS, 10, 3);
        at(goneAt);
        EXPECT_NE(nullptr, goneAt < 10 ? static_cast<void *>(c->checker()->ResponseTimer())
                                       : static_cast<void *>(c->checker()->ResponseTimeLimit()));
        delete c;
        const std::string out = at(100);
        EXPECT_FALSE(has(out, "Responsiveness check popped")) << out;
        EXPECT_FALSE(has(out, "timed out")) << out;
    }
}

// The trace writers.
TEST_F(Responsiveness, WritersNameTheTypeCountsAndResult)
{
    CheckedClient c(GR_SV_COUNTER_RESPONSIVENESS, 10, 3);
    at(10);
    at(13);
    const std::string data = grsvtest::traced([&] { c.checker()->WriteDataLevel(_traceStream, TRACE_ERROR); });
    EXPECT_TRUE(has(data, "Responsiveness information for Client: socketFd[")) << data;
    EXPECT_TRUE(has(data, "Type[2] interval[10] response time limit[3]")) << data;
    EXPECT_TRUE(has(data, "Checks done/bypassed[1/0] lastResponse[Not OK]")) << data;
    EXPECT_TRUE(has(data, "Results(good/bad/late)[0/1/1]")) << data;
    struct Row {
        int value;
        const char *text;
    } values[] = {{1, "OK"}, {0, "Not OK"}, {2, "Not OK"}, {-1, "Not OK"}};
    for (const Row &v : values)
        EXPECT_STREQ(v.text, SResponsiveness::WriteResponsivenessValue(v.value)) << v.value;
    const std::string type = grsvtest::traced([&] {
        _traceStream << TRACE_ERROR;
        c.checker()->WriteResponsivenessType(_traceStream);
        _traceStream << endl;
    });
    EXPECT_TRUE(has(type, " type[GR_SV_COUNTER_RESPONSIVENESS]")) << type;
    // The client's own description carries its checker's.
    const std::string client = grsvtest::traced([&] { c.supplicant->WriteDataLevel(_traceStream, TRACE_ERROR); });
    EXPECT_TRUE(has(client, "Results(good/bad/late)[0/1/1]")) << client;
}

} // namespace
