// The deactivate script as the daemon's child: what it is handed (the user made here,
// gstest, its groups and directory, the arguments, an environment of PATH alone, no
// descriptor of the daemon's), how its time limit ends its whole process group on the
// settable clock, and whose script stands for whom when several providers fail at once.
// Hosted: the test host's /etc is the harness's own, so useradd makes users of this run only.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <grsv_children.h>
#include <grsv_client_values.h>
#include <grsv_current_time.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_jobs.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>

#include "grsv_deact_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

constexpr NodeNum kMe = 1;

using deacttest::read_file;
using deacttest::write_script;

// Phase 1 of a failure protocol, two phases by default.
struct VoteSink : deacttest::VoteSink {
    VoteSink(SGroup *g, uint16_t phases, uint16_t limit) : deacttest::VoteSink(kProtFailureLeave, g, phases, 1, limit) {}
};
using Votes = std::vector<VoteSink::Vote>;

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        out.push_back(l);
    return out;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Waits (real time, bounded) until pred holds; the bound only ends a broken run.
template <class F> bool eventually(F pred)
{
    for (int i = 0; i < 12000; ++i) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Nothing of the process group is left: pgrep finds none. Orphans of the group may be
// this process's to reap when it stands as the host's init.
bool group_gone(pid_t pgid)
{
    return eventually([pgid] {
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        return system(("pgrep -g " + std::to_string(pgid) + " >/dev/null").c_str()) != 0;
    });
}

struct User {
    uid_t uid;
    gid_t gid;
};

// A user of this host made for the test (once), with a supplementary group.
User make_user(const std::string &name)
{
    const std::string cmd = "groupadd -f " + name + "x && (id " + name + " >/dev/null 2>&1 || useradd -M -G " + name +
                            "x " + name + ")";
    EXPECT_EQ(0, system(cmd.c_str())) << cmd;
    const passwd *pw = getpwnam(name.c_str());
    if (pw == nullptr) {
        ADD_FAILURE() << "no user " << name;
        return {static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
    }
    return {pw->pw_uid, pw->pw_gid};
}

class DeactScript : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (geteuid() != 0)
            GTEST_SKIP() << "needs root inside the test host to make the users";
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        dir = deacttest::temp_dir("deactscript");
        ASSERT_FALSE(dir.empty());
        gstest = make_user("gstest");
    }
    void TearDown() override
    {
        for (SProvider *p : pool)
            delete p;
        deacttest::drain_jobs(grsvtest::kNoon);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        (void)!system(("rm -rf " + dir).c_str());
    }
    // A directory of the user's own for its scripts and their records.
    std::string home_of(const User &u, const std::string &name)
    {
        const std::string home = dir + "/" + name;
        mkdir(home.c_str(), 0700);
        (void)!chown(home.c_str(), u.uid, u.gid);
        return home;
    }
    // A local provider of the user whose client failed, in a deactivate-on-failure group.
    SProvider *failed(uint16_t instance, const User &u, const std::string &script, const std::string &home)
    {
        auto *p = new SProvider(nullptr, SProviderId(kMe, instance, 1, 3, 3), &group);
        p->deactivate = script;
        p->uid = u.uid;
        p->gid = u.gid;
        p->pid = 0;
        p->currDirectory = home;
        p->SetMemberStatus(kMemberFailed);
        pool.push_back(p);
        return p;
    }
    // Phase 1 of the failure protocol for the provider: prepared, then its step.
    static void phase_one(SProvider *p, VoteSink &failure)
    {
        p->SetVotingProtocol(&failure);
        p->PrepareDeactivateOnFailure(&failure);
        ASSERT_TRUE(p->DeactivateOnFailureRequired());
        p->DeactivateOnFailureStep(&failure);
    }
    static void finish(SProvider *p) { deacttest::finish(p); }
    static void at(uint32_t seconds, uint32_t micro = 0)
    {
        grsv_set_current_time(TimeClass(grsvtest::kNoon + seconds, micro));
        DelayedJob::dispatchAll();
        DelayedJob::dispatchAll();
    }

    grsvtest::TestGroup made{"g1", new SGroupAttributes(GR_SV_BATCH_LEAVES | GR_SV_DEACTIVATE_ON_FAILURE, 2, 1,
                                                        SVote::kSuppVoteApprove, 0, 0, 0, "g1", nullptr, 1,
                                                        SGroupAttributes::kFlatSize, 1)};
    SGroup &group = *made;
    std::string dir;
    User gstest{};
    std::vector<SProvider *> pool;
};

TEST_F(DeactScript, RunsAsTheClientWithNothingOfTheDaemons)
{
    const std::string home = home_of(gstest, "gs");
    write_script(home + "/rec",
                 "id -u >>out; id -G >>out; pwd >>out; echo \"$*\" >>out; echo env >>out; env | sort >>out\n"
                 "echo fds >>out; (ls -l /proc/$$/fd) >>out\n",
                 gstest.uid);
    // What the daemon holds that a script must never see: its settings in the
    // environment, a descriptor without close-on-exec, its own standard output.
    setenv("QGSD_SUPP_SOCK", "/var/zt/secret.sock", 1);
    setenv("QGSD_FREE_SOCKET", "9", 1);
    const int planted = open((dir + "/daemon-open").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_GE(planted, 0);
    ASSERT_EQ(200, dup2(planted, 200));
    close(planted);

    SProvider *p = failed(7, gstest, home + "/rec", home);
    VoteSink failure(&group, 2, 5);
    phase_one(p, failure);
    finish(p);
    close(200);
    unsetenv("QGSD_SUPP_SOCK");
    unsetenv("QGSD_FREE_SOCKET");
    EXPECT_EQ((Votes{{0, SVote::kSuppVoteApprove}}), failure.votes);

    const std::vector<std::string> out = lines_of(read_file(home + "/out"));
    ASSERT_GE(out.size(), 6u) << read_file(home + "/out");
    EXPECT_EQ(std::to_string(gstest.uid), out[0]);
    std::vector<std::string> groups;
    std::istringstream g(out[1]);
    for (std::string id; g >> id;)
        groups.push_back(id);
    EXPECT_NE(groups.end(), std::find(groups.begin(), groups.end(), std::to_string(gstest.gid))) << out[1];
    EXPECT_EQ(2u, groups.size()) << "the user's own group and its supplementary one: " << out[1];
    EXPECT_EQ(groups.end(), std::find(groups.begin(), groups.end(), "0")) << "none of root's groups";
    EXPECT_EQ(home, out[2]);
    EXPECT_EQ("0 5 g1 providerdied 7", out[3]);
    ASSERT_EQ("env", out[4]);
    size_t i = 5;
    std::vector<std::string> env;
    for (; i < out.size() && out[i] != "fds"; ++i)
        if (out[i].rfind("PWD=", 0) != 0) // the shell's own
            env.push_back(out[i]);
    EXPECT_EQ((std::vector<std::string>{"PATH=/usr/bin:/bin"}), env);
    // The shell's descriptors (listed from a subshell: a redirection of its own moves them):
    // 0 to 2 on /dev/null; any other is the shell's own (its
    // script, its saved input), never the daemon's.
    std::string std_fds;
    for (++i; i < out.size(); ++i) {
        const std::string &l = out[i];
        const size_t arrow = l.find(" -> ");
        if (arrow == std::string::npos)
            continue;
        const std::string target = l.substr(arrow + 4);
        std::istringstream words(l.substr(0, arrow));
        std::string fd;
        for (std::string w; words >> w;)
            fd = w;
        if (fd == "0" || fd == "1" || fd == "2")
            std_fds += fd + "->" + target + " ";
        else
            EXPECT_TRUE(target == "/dev/null" || target == home + "/rec") << "fd " << fd << " -> " << target;
    }
    EXPECT_EQ("0->/dev/null 1->/dev/null 2->/dev/null ", std_fds);
}

TEST_F(DeactScript, ATimedOutScriptsGroupIsEnded)
{
    const std::string home = home_of(gstest, "gs");
    // Each script forks a sleep into its group and says so; "deaf" ignores SIGTERM, as
    // its sleep does after it.
    write_script(home + "/sleep", "sleep 600 & echo $! >ready; wait\n", gstest.uid);
    write_script(home + "/deaf", "trap '' TERM; sleep 600 & echo $! >ready; wait\n", gstest.uid);
    const struct {
        const char *script;
        uint16_t limit;
        uint32_t votesAt;
        bool ignoresTerm;
        const char *why;
    } rows[] = {
        {"sleep", 5, 5, false, "the protocol's limit"},
        {"sleep", 0, SProvider::kDeactDefaultLimit, false, "no limit: the default one"},
        {"deaf", 5, 5, true, "a group deaf to SIGTERM gets SIGKILL 5 s later"},
    };
    uint32_t base = 0;
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        unlink((home + "/ready").c_str());
        at(base);
        SProvider *p = failed(4, gstest, home + "/" + row.script, home);
        VoteSink failure(&group, 2, row.limit);
        phase_one(p, failure);
        ASSERT_NE(nullptr, p->deactivateChild);
        const pid_t child = p->deactivateChild->GetPid();
        ASSERT_TRUE(eventually([&] { return exists(home + "/ready") && !read_file(home + "/ready").empty(); }));
        const pid_t sleeper = std::stoi(read_file(home + "/ready"));
        EXPECT_EQ(child, getpgid(sleeper)) << "the script's children share its group";

        at(base + row.votesAt - 1, 999999);
        EXPECT_TRUE(failure.votes.empty());
        EXPECT_EQ(0, kill(sleeper, 0));
        at(base + row.votesAt);
        EXPECT_EQ((Votes{{4, SVote::kSuppVoteDeactTimeLimit}}), failure.votes);
        EXPECT_EQ(SProvider::EDeactResultTimedOut, p->deactivateScriptResult);
        EXPECT_EQ(nullptr, p->deactivateChild) << "its end reaches no provider";
        if (!row.ignoresTerm) {
            // Before any SIGKILL: the SIGTERM reached the whole group, the script's own
            // child too (an orphan once the script went: the host's init reaps it).
            EXPECT_TRUE(eventually([&] { return kill(sleeper, 0) != 0; })) << "the script's child outlived the SIGTERM";
        } else {
            EXPECT_EQ(0, kill(-child, 0)) << "SIGTERM ignored: the group lives on";
            at(base + row.votesAt + SProvider::kDeactKillGrace - 1, 999999);
            EXPECT_EQ(0, kill(sleeper, 0));
        }
        at(base + row.votesAt + SProvider::kDeactKillGrace);
        int w = 0;
        EXPECT_EQ(child, waitpid(child, &w, 0));
        EXPECT_TRUE(WIFSIGNALED(w)) << w;
        EXPECT_EQ(row.ignoresTerm ? SIGKILL : SIGTERM, WIFSIGNALED(w) ? WTERMSIG(w) : 0);
        EXPECT_TRUE(group_gone(child)) << "pgrep -g " << child << " still finds some of the group";
        p->SetVotingProtocol(nullptr);
        base += row.votesAt + 100;
    }
}

TEST_F(DeactScript, AProviderGoneStillHasItsScriptEnded)
{
    const std::string home = home_of(gstest, "gs");
    write_script(home + "/sleep", "sleep 600 & echo $! >ready; wait\n", gstest.uid);
    SProvider *p = failed(4, gstest, home + "/sleep", home);
    VoteSink failure(&group, 2, 20);
    phase_one(p, failure);
    const pid_t child = p->deactivateChild->GetPid();
    ASSERT_TRUE(eventually([&] { return exists(home + "/ready") && !read_file(home + "/ready").empty(); }));
    at(8);
    std::erase(pool, p);
    p->SetVotingProtocol(nullptr);
    delete p;
    at(19, 999999);
    EXPECT_EQ(0, kill(-child, 0)) << "it keeps what was left of its limit";
    at(20);
    int w = 0;
    EXPECT_EQ(child, waitpid(child, &w, 0));
    EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == SIGTERM) << w;
    EXPECT_TRUE(group_gone(child));
}

TEST_F(DeactScript, ProxyAgentsPerIdentity)
{
    // Who stands for whom, by uid, gid, script and directory; a letter per provider in
    // order, the same letter for the same identity, the result the agent of each.
    struct Who {
        uid_t uid;
        gid_t gid;
        const char *script, *dir;
    };
    const Who a{1001, 1001, "/s", "/d"};
    const struct {
        std::vector<Who> providers;
        std::vector<int> agents; // index of each one's agent, -1 for none
        const char *why;
    } rows[] = {
        {{a, a}, {0, 0}, "one user: one agent for both"},
        {{a, {1002, 1002, "/s", "/d"}}, {-1, -1}, "two users: each its own"},
        {{a, {1001, 1002, "/s", "/d"}}, {-1, -1}, "another group id"},
        {{a, {1001, 1001, "/t", "/d"}}, {-1, -1}, "another script"},
        {{a, {1001, 1001, "/s", "/e"}}, {-1, -1}, "another directory"},
        {{a, {1002, 1002, "/s", "/d"}, a, {1002, 1002, "/s", "/d"}, {1003, 1003, "/s", "/d"}},
         {0, 1, 0, 1, -1},
         "interleaved: an agent per set, the first of it"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        std::vector<SProvider *> ps;
        for (size_t i = 0; i < row.providers.size(); ++i) {
            auto *p = new SProvider(nullptr, SProviderId(kMe, static_cast<uint16_t>(i + 1), 1, 3, 3), &group);
            p->uid = row.providers[i].uid;
            p->gid = row.providers[i].gid;
            p->deactivate = row.providers[i].script;
            p->currDirectory = row.providers[i].dir;
            ps.push_back(p);
        }
        SProvider::ChooseProxyAgents(ps);
        for (size_t i = 0; i < ps.size(); ++i) {
            const int want = row.agents[i];
            EXPECT_EQ(want < 0 ? nullptr : ps[static_cast<size_t>(want)], ps[i]->ProxyAgent()) << "provider " << i;
            // An agent's requestors: exactly those whose agent it is, itself first.
            std::vector<SProvider *> mine;
            for (size_t j = 0; j < ps.size(); ++j)
                if (row.agents[j] == static_cast<int>(i))
                    mine.push_back(ps[j]);
            const std::vector<SProvider *> got(ps[i]->Requestors(), ps[i]->Requestors() + ps[i]->NumberOfRequestors());
            EXPECT_EQ(mine, got) << "provider " << i;
        }
        for (SProvider *p : ps)
            delete p;
    }
}

TEST_F(DeactScript, OneRunPerUsersProviders)
{
    const User other = make_user("gstest2");
    const std::string h1 = home_of(gstest, "gs"), h2 = home_of(other, "gs2");
    const std::string rec = "echo \"$(id -u) $*\" >>out\n";
    write_script(h1 + "/rec", rec, gstest.uid);
    write_script(h2 + "/rec", rec, other.uid);
    // Instances 3 and 9 are gstest's, 5 the other user's, failed together.
    SProvider *p3 = failed(3, gstest, h1 + "/rec", h1);
    SProvider *p5 = failed(5, other, h2 + "/rec", h2);
    SProvider *p9 = failed(9, gstest, h1 + "/rec", h1);
    VoteSink failure(&group, 2, 0);
    for (SProvider *p : {p3, p5, p9}) {
        p->SetVotingProtocol(&failure);
        p->PrepareDeactivateOnFailure(&failure);
    }
    SProvider::ChooseProxyAgents({p3, p5, p9});
    for (SProvider *p : {p3, p5, p9})
        p->DeactivateOnFailureStep(&failure);
    EXPECT_EQ(nullptr, p9->deactivateChild) << "p3 runs for it";
    finish(p3);
    finish(p5);
    EXPECT_EQ(std::to_string(gstest.uid) + " 0 0 g1 providerdied 3,9\n", read_file(h1 + "/out"));
    EXPECT_EQ(std::to_string(other.uid) + " 0 0 g1 providerdied 5\n", read_file(h2 + "/out"))
        << "the other user's script decides its own provider only";
    EXPECT_EQ((Votes{{0, SVote::kSuppVoteApprove}, {0, SVote::kSuppVoteApprove}, {0, SVote::kSuppVoteApprove}}),
              failure.votes);
    for (SProvider *p : {p3, p5, p9})
        p->SetVotingProtocol(nullptr);
}

} // namespace
