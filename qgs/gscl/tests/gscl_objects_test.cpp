// Providers and waiting threads against a one-node daemon (gspeer gsd serve, in the
// harness): joins, leaves in one and in two phases, votes, and what a waiting thread
// gets in each state of an object's bookkeeping.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <gscl.h>

using namespace kestiv_gscl_V1;
namespace g = kestiv_gscl;

namespace {

const char *const kSocket = "/x/sock.p1";

// gspeer gsd serving one client; its output in a file of its own.
class Daemon {
public:
    Daemon()
    {
        static int count = 0;
        log_ = "/tmp/gsd." + std::to_string(getpid()) + "." + std::to_string(++count) + ".log";
        close(open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
        pid_ = fork();
        if (pid_ == 0) {
            const int fd = open(log_.c_str(), O_WRONLY | O_TRUNC);
            dup2(fd, 1);
            dup2(fd, 2);
            execlp("python3", "python3", "/usr/lib/zt-test/gspeer", "gsd", "--socket", kSocket, "--clients",
                   "/var/ha/soc/grsv.clients.p1", "--timeout", "100", "serve", static_cast<char *>(nullptr));
            _exit(127);
        }
    }
    ~Daemon()
    {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string output() const
    {
        std::ifstream f(log_);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // A guard against a hang, not a bound on time.
    bool wait_for(const std::string &text) const
    {
        for (int i = 0; i < 6000; ++i) {
            if (output().find(text) != std::string::npos)
                return true;
            usleep(10000);
        }
        return false;
    }

private:
    std::string log_;
    pid_t pid_;
};

// A provider that notes each callback and, in approvedCb, lingers a moment so that a
// waiter woken before the callback has returned would see it unfinished.
class Probe : public GSProvider {
public:
    Probe(const char *group, short instance, int phases = 1) : GSProvider(group, instance)
    {
        gr_sv_group_attributes_t a;
        getGroupAttributes(&a);
        a.gs_num_phases = phases > 1 ? GR_SV_N_PHASE : GR_SV_1_PHASE;
        setGroupAttributes(&a);
    }
    void nPhaseCb(gr_sv_n_phase_notification_t *n) override { note("nphase", n->gs_protocol_type); }
    void approvedCb(gr_sv_approved_notification_t *n) override
    {
        usleep(100000);
        note("approved", n->gs_protocol_type);
    }
    void rejectedCb(gr_sv_rejected_notification_t *n) override { note("rejected", n->gs_protocol_type); }
    // Whether the callbacks came to see `event` n times (a guard against a hang).
    bool saw(const std::string &event, size_t n)
    {
        for (int i = 0; i < 6000; ++i) {
            {
                std::lock_guard<std::mutex> l(m_);
                if (size_t(std::count(events_.begin(), events_.end(), event)) >= n)
                    return true;
            }
            usleep(10000);
        }
        return false;
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> l(m_);
        return events_;
    }

private:
    void note(const char *what, int protocol)
    {
        std::lock_guard<std::mutex> l(m_);
        events_.push_back(std::string(what) + " " + std::to_string(protocol));
    }
    std::mutex m_;
    std::vector<std::string> events_;
};

struct Waited {
    g::GSWaitForRC rc;
    int type;
    int protocol;
};

Waited wait_on(GSClient &c, int seconds = 60, int trigger = g::GS_TRIGGER_AFTER_CALLBACK)
{
    struct timespec ts;
    gr_sv_notification_type_t type = GR_SV_APPROVED_NOTIFICATION;
    gr_sv_notification_summary_t s{};
    const g::GSWaitForRC rc = c.waitForNotification(trigger, GSGetAbsTime(&ts, seconds), &type, &s);
    return {rc, static_cast<int>(type), static_cast<int>(s.gs_protocol_type)};
}

class Objects : public ::testing::Test {
protected:
    void SetUp() override
    {
        mkdir("/x", 0755);
        setenv("QGSD_SUPP_SOCK", "/x/sock.", 1);
        setenv("HA_SYSPAR_NAME", "p1", 1);
        ASSERT_TRUE(daemon_.wait_for("listening"));
        ASSERT_EQ(ctl_.initialize(), GR_SV_OK);
        ASSERT_EQ(pipe(stop_), 0);
        dispatcher_ = std::thread([this] {
            for (;;) {
                pollfd p[2] = {{ctl_.getGSDescriptor(), POLLIN, 0}, {stop_[0], POLLIN, 0}};
                poll(p, 2, -1);
                if (p[1].revents)
                    return;
                if (ctl_.dispatch(GR_SV_NON_BLOCKING) != GR_SV_OK)
                    return;
            }
        });
    }
    void TearDown() override
    {
        if (!dispatcher_.joinable())
            return;
        if (write(stop_[1], "x", 1) != 1)
            ADD_FAILURE() << "the dispatching thread could not be stopped";
        dispatcher_.join();
        close(stop_[0]);
        close(stop_[1]);
    }
    // A joined provider: the join's notices answered, each n-phase with an approve.
    void join(Probe &p)
    {
        ASSERT_EQ(p.joinGroup(), GR_SV_OK);
        for (;;) {
            const Waited w = wait_on(p);
            ASSERT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
            if (w.type == GR_SV_APPROVED_NOTIFICATION)
                break;
            ASSERT_EQ(w.type, GR_SV_N_PHASE_NOTIFICATION);
            ASSERT_EQ(p.vote(GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE), GR_SV_OK);
        }
        ASSERT_EQ(p.getClientState(), g::GS_IAM_JOINED);
    }

    Daemon daemon_;
    GSController ctl_;
    int stop_[2] = {-1, -1};
    std::thread dispatcher_;
};

TEST_F(Objects, JoinIsWaitedForUntilApprovedCbReturned)
{
    Probe p("g3", 5);
    EXPECT_STREQ(p.getLocalName(), "g3_5");
    ASSERT_EQ(p.joinGroup(), GR_SV_OK);
    const Waited w = wait_on(p);
    EXPECT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
    EXPECT_EQ(w.type, GR_SV_APPROVED_NOTIFICATION);
    EXPECT_EQ(w.protocol, GR_SV_JOIN);
    EXPECT_EQ(p.events(), std::vector<std::string>{"approved 1"}) << "woken before approvedCb returned";
    GSMembershipList m;
    ASSERT_TRUE(p.getMembers(&m));
    ASSERT_EQ(m.count(), 1);
    EXPECT_EQ(m.at(0).gs_provider_id, p.getId().gs_provider_id);
    EXPECT_STREQ(static_cast<char *>(getTraceIdStr(p)), "Prov[g3,Id=5/1,T=0]");
    EXPECT_TRUE(daemon_.wait_for("got JOIN token=0"));
}

// Its own leave: the provider stays a member until the final notice, and only an
// approved one ends its membership. A leaving provider does not vote; the other member
// of the group does, when there is one.
TEST_F(Objects, OwnLeave)
{
    struct Case {
        const char *what;
        int phases;
        std::vector<gr_sv_vote_value_t> other; // the other member's votes, none: alone
        int final_type;
        g::GSClientState after;
        const char *last_event;
    };
    const Case cases[] = {
        {"one phase, alone", 1, {}, GR_SV_APPROVED_NOTIFICATION, g::GS_IAM_IDLE, "approved 3"},
        {"two phases, alone", 2, {}, GR_SV_APPROVED_NOTIFICATION, g::GS_IAM_IDLE, "approved 3"},
        {"two phases, continued then approved", 2, {GR_SV_VOTE_CONTINUE, GR_SV_VOTE_APPROVE},
         GR_SV_APPROVED_NOTIFICATION, g::GS_IAM_IDLE, "approved 3"},
        {"two phases, rejected", 2, {GR_SV_VOTE_REJECT}, GR_SV_REJECTED_NOTIFICATION, g::GS_IAM_JOINED,
         "rejected 3"},
    };
    short instance = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string group = "lv" + std::to_string(instance);
        Probe p(group.c_str(), instance++, c.phases);
        join(p);
        std::unique_ptr<Probe> other;
        if (!c.other.empty()) {
            other = std::make_unique<Probe>(group.c_str(), instance++, c.phases);
            ASSERT_EQ(other->joinGroup(), GR_SV_OK);
            // The first member approves the second's join, phase by phase.
            for (;;) {
                const Waited w = wait_on(*other);
                ASSERT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
                if (w.type == GR_SV_APPROVED_NOTIFICATION)
                    break;
                ASSERT_EQ(other->vote(GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE), GR_SV_OK);
                ASSERT_EQ(p.vote(GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE), GR_SV_OK);
            }
            ASSERT_EQ(p.getMemberCount(), 2);
        }
        ASSERT_EQ(p.leaveGroup(0u, c.phases > 1 ? GR_SV_N_PHASE : GR_SV_1_PHASE, 0), GR_SV_OK);
        Waited w = wait_on(p);
        if (c.phases > 1) {
            size_t seen = 0;
            for (gr_sv_vote_value_t v : c.other) {
                ASSERT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
                ASSERT_EQ(w.type, GR_SV_N_PHASE_NOTIFICATION);
                EXPECT_EQ(w.protocol, GR_SV_LEAVE);
                EXPECT_EQ(p.getClientState(), g::GS_IAM_JOINED) << "idle at an n-phase notice of its leave";
                // The other member's notice of the phase (not its own request: nothing
                // wakes its waiters) comes after the leaver's.
                ++seen;
                ASSERT_TRUE(other->saw("nphase 3", seen));
                ASSERT_EQ(other->vote(v, GR_SV_VOTE_APPROVE), GR_SV_OK);
                w = wait_on(p);
            }
            // Alone: the n-phase notice without a voter, the approval right after it (a
            // waiter that comes after both gets the approval).
            if (c.other.empty() && w.type == GR_SV_N_PHASE_NOTIFICATION)
                w = wait_on(p);
            EXPECT_TRUE(p.saw("nphase 3", 1));
        }
        EXPECT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
        EXPECT_EQ(w.type, c.final_type);
        EXPECT_EQ(w.protocol, GR_SV_LEAVE);
        EXPECT_EQ(p.getClientState(), c.after);
        ASSERT_FALSE(p.events().empty());
        EXPECT_EQ(p.events().back(), c.last_event);
        // A member still sees the group; a provider that left sees nobody.
        EXPECT_EQ(p.getMemberCount(), c.after == g::GS_IAM_JOINED ? 2 : 0);
        if (c.after == g::GS_IAM_JOINED) {
            // Still a member for the procedural library too: it may leave again.
            ASSERT_EQ(p.leaveGroup(0u, GR_SV_1_PHASE, 0), GR_SV_OK);
            w = wait_on(p);
            EXPECT_EQ(w.type, GR_SV_APPROVED_NOTIFICATION);
            EXPECT_EQ(p.getClientState(), g::GS_IAM_IDLE);
            ASSERT_TRUE(other->saw("approved 3", 1));
        }
        if (other) {
            // Its notice of the end comes after the leaver's: an object goes only once
            // nothing is delivered to it.
            EXPECT_TRUE(other->saw(c.after == g::GS_IAM_JOINED ? "rejected 3" : "approved 3", 1));
            EXPECT_EQ(other->goodbyeGroup(), GR_SV_OK);
        }
    }
}

// A proposal's call held until the dispatching thread has delivered the notice that
// answers it (the daemon quicker than the caller, as under load): the record of the
// request must not erase that notice, or its waiter hangs. (A join's call runs under the
// controller's write lock, which the delivery waits for, so only a proposal's can be held.)
Probe *g_held_probe = nullptr;
decltype(&::gr_sv_leave) g_real_leave = nullptr;
gr_sv_rc_t held_leave(gr_sv_token_t t, gr_sv_proposal_info_t *p)
{
    const gr_sv_rc_t rc = g_real_leave(t, p);
    if (rc == GR_SV_OK && !g_held_probe->saw("approved 3", 1))
        ADD_FAILURE() << "no approval while the call was held";
    return rc;
}

TEST_F(Objects, NoticeDeliveredBeforeTheRequestReturns)
{
    GSAPIRtnCollection_t *api = GSAPIRtns;
    ASSERT_NE(api, nullptr);
    Probe p("held", 1, 2);
    join(p);
    // Alone in the group: its two-phase leave is approved at once.
    g_held_probe = &p;
    g_real_leave = api->gr_sv_leave;
    api->gr_sv_leave = held_leave;
    const gr_sv_rc_t rc = p.leaveGroup(0u, GR_SV_N_PHASE, 0);
    api->gr_sv_leave = g_real_leave;
    ASSERT_EQ(rc, GR_SV_OK);
    const Waited w = wait_on(p);
    EXPECT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
    EXPECT_EQ(w.type, GR_SV_APPROVED_NOTIFICATION);
    EXPECT_EQ(w.protocol, GR_SV_LEAVE);
}

// What a waiting thread gets, by the object's bookkeeping.
TEST_F(Objects, Waiting)
{
    struct timespec ts;
    {
        SCOPED_TRACE("nothing requested yet: at once, the outputs -1");
        Probe p("w0", 1);
        gr_sv_notification_type_t type = GR_SV_APPROVED_NOTIFICATION;
        gr_sv_notification_summary_t s{};
        s.gs_summary_code = GR_SV_EXPLICIT_REJECT;
        EXPECT_EQ(p.waitForNotification(g::GS_TRIGGER_AFTER_CALLBACK, nullptr, &type, &s), g::GS_WAITFOR_NOT_REQUESTED);
        EXPECT_EQ(type, -1);
        EXPECT_EQ(s.gs_notification_type, -1);
        EXPECT_EQ(s.gs_protocol_type, -1);
        EXPECT_EQ(s.gs_summary_code, GR_SV_EXPLICIT_REJECT) << "the other fields are the caller's";
    }
    {
        SCOPED_TRACE("unsupported triggers: at once, without a limit");
        Probe p("w1", 1);
        join(p);
        for (int trigger : {int(g::GS_TRIGGER_BEFORE_CALLBACK), int(g::GS_TRIGGER_BEFORE_AFTER_CALLBACK),
                            g::GS_TRIGGER_AFTER_CALLBACK | g::GS_RESPOND_TO_ANY_CALLBACKS})
            EXPECT_EQ(p.waitForNotification(trigger), g::GS_WAITFOR_NOT_SUPPORTED) << trigger;
        SCOPED_TRACE("a time-out already past, nothing pending");
        gr_sv_notification_type_t type = GR_SV_APPROVED_NOTIFICATION;
        EXPECT_EQ(p.waitForNotification(g::GS_TRIGGER_AFTER_CALLBACK, GSGetAbsTime(&ts, 0), &type),
                  g::GS_WAITFOR_PENDING);
        EXPECT_EQ(type, -1);
        EXPECT_EQ(p.goodbyeGroup(), GR_SV_OK);
        SCOPED_TRACE("after the goodbye: not a member, at once");
        EXPECT_EQ(p.waitForNotification(g::GS_TRIGGER_AFTER_CALLBACK), g::GS_WAITFOR_NOT_A_MEMBER);
    }
    {
        SCOPED_TRACE("an n-phase notice nobody waited for satisfies a waiter that comes late");
        Probe p("w3", 1, 2);
        ASSERT_EQ(p.joinGroup(), GR_SV_OK);
        ASSERT_TRUE(p.saw("nphase 1", 1));
        usleep(200000); // most often the notice is recorded by now
        Waited w = wait_on(p);
        EXPECT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
        EXPECT_EQ(w.type, GR_SV_N_PHASE_NOTIFICATION);
        ASSERT_EQ(p.vote(GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE), GR_SV_OK);
        w = wait_on(p);
        EXPECT_EQ(w.type, GR_SV_APPROVED_NOTIFICATION);
        EXPECT_EQ(p.goodbyeGroup(), GR_SV_OK);
    }
    {
        SCOPED_TRACE("after the vote, a new waiter gets the next notice, not the voted n-phase one");
        Probe p("w2", 1, 2);
        ASSERT_EQ(p.joinGroup(), GR_SV_OK);
        ASSERT_TRUE(p.saw("nphase 1", 1));
        usleep(200000); // most often the notice is recorded by now, with nobody waiting
        ASSERT_EQ(p.vote(GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE), GR_SV_OK);
        const Waited w = wait_on(p);
        EXPECT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
        EXPECT_EQ(w.type, GR_SV_APPROVED_NOTIFICATION);
        EXPECT_EQ(w.protocol, GR_SV_JOIN);
        EXPECT_EQ(p.goodbyeGroup(), GR_SV_OK);
    }
}

// Four threads hold the object's four blocks; a fifth gets none until they are freed,
// so the n-phase notice that satisfies the four passes it by and it gets the next.
TEST_F(Objects, FifthWaiterWaitsForAFreeBlock)
{
    Probe p("w5", 1);
    join(p);
    std::vector<Waited> got(5);
    std::vector<std::thread> waiters;
    std::mutex m;
    int done = 0;
    for (int i = 0; i < 5; ++i)
        waiters.emplace_back([&, i] {
            const Waited w = wait_on(p, 60);
            std::lock_guard<std::mutex> l(m);
            got[i] = w;
            ++done;
        });
    auto finished = [&] {
        std::lock_guard<std::mutex> l(m);
        return done;
    };
    // The waiters settle before the change starts; its n-phase notice needs a vote
    // before anything follows it.
    usleep(1000000);
    GSStateValue value;
    char text[] = "v1";
    gr_sv_state_value_t v{2, text};
    value = &v;
    ASSERT_EQ(p.changeStateValue(value, GR_SV_N_PHASE, 0), GR_SV_OK);
    for (int i = 0; i < 6000 && finished() < 4; ++i)
        usleep(10000);
    ASSERT_EQ(finished(), 4) << "the n-phase notice did not end four waits";
    usleep(200000);
    EXPECT_EQ(finished(), 4) << "a fifth waiter was satisfied by the n-phase notice";
    ASSERT_EQ(p.vote(GR_SV_VOTE_APPROVE, GR_SV_VOTE_APPROVE), GR_SV_OK);
    for (auto &t : waiters)
        t.join();
    int nphase = 0, approved = 0;
    for (const Waited &w : got) {
        EXPECT_EQ(w.rc, g::GS_WAITFOR_RECEIVED);
        EXPECT_EQ(w.protocol, GR_SV_STATE_VALUE_CHANGE);
        nphase += w.type == GR_SV_N_PHASE_NOTIFICATION;
        approved += w.type == GR_SV_APPROVED_NOTIFICATION;
    }
    EXPECT_EQ(nphase, 4);
    EXPECT_EQ(approved, 1);
    EXPECT_EQ(p.goodbyeGroup(), GR_SV_OK);
}

} // namespace
