// A provider's deactivate script: the argument vectors, who runs it (the proxy agent once
// for all its requestors), what its end and its time limit vote, and the child itself as
// the client: as this process's user and, as root, as a user made for the test (the test
// host's /etc is the harness's own), with that user's groups and working directory.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <grsv_deact_child.h>
#include <grsv_client_values.h>
#include <grsv_current_time.h>
#include <grsv_group.h>
#include <grsv_group_attributes.h>
#include <grsv_jobs.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>

#include "grsv_deact_test.h"
#include "grsv_supp_client.h"
#include "grsv_test_util.h"

namespace {

// Drives a provider's deactivate script from its argument vector to the vote its end yields. The
// fixture hands out providers tied to one group and a scratch directory; a test gives one a
// VoteSink as its voting protocol, starts the script directly or through the failure step, then
// reaps the child and reads the votes the sink recorded. Votes travel as delayed jobs, so a test
// dispatches the jobs before it looks for one. The last two tests run a script that writes down
// its own user, groups, directory and arguments, and compare that record with the provider's
// fields.
constexpr NodeNum kMe = 1;
using V = SVote::ESuppVoteValue;
using Strings = std::vector<std::string>;

using deacttest::read_file;
using deacttest::VoteSink;
using deacttest::write_script;

class ProviderDeact : public ::testing::Test {
protected:
    void SetUp() override
    {
        grsvtest::fixed_time(0xFFFF);
        gMyNodeId = NodeId(kMe, 7);
        dir = deacttest::temp_dir("deact");
        ASSERT_FALSE(dir.empty());
    }
    // Providers go first, while their group still exists, then leftover children are killed and
    // reaped. Jobs still queued are run after that, before the scratch directory is removed.
    void TearDown() override
    {
        for (SProvider *p : pool)
            delete p;
        for (pid_t c : strays) {
            kill(c, SIGKILL);
            waitpid(c, nullptr, 0);
        }
        DelayedJob::dispatchAll();
        deacttest::drain_jobs(grsvtest::kNoon);
        system(("rm -rf " + dir).c_str());
    }
    // A local provider of this process's user whose client is gone.
    SProvider *provider(uint16_t instance, const std::string &script = "")
    {
        // With no client behind it, the provider gets its user, group and directory by hand; the
        // script is run from these fields. The pool owns the result, so a test that deletes a
        // provider itself must take it out of the pool first, or TearDown deletes it again.
        auto *p = new SProvider(nullptr, SProviderId(kMe, instance, 1, 3, 3), &group);
        p->deactivate = script;
        p->uid = getuid();
        p->gid = getgid();
        p->currDirectory = dir;
        pool.push_back(p);
        return p;
    }
    static void finish(SProvider *p) { deacttest::finish(p); }

    grsvtest::TestGroup made{"g1", new SGroupAttributes(GR_SV_BATCH_LEAVES | GR_SV_DEACTIVATE_ON_FAILURE, 2, 1,
                                                        SVote::kSuppVoteApprove, 0, 0, 0, "g1", nullptr, 1,
                                                        SGroupAttributes::kFlatSize, 1)};
    // Must stay declared after the group holder above: members are initialised in declaration
    // order, and this reference is bound by dereferencing that holder.
    SGroup &group = *made;
    std::string dir;
    std::vector<SProvider *> pool;
    // Process ids that TearDown kills and reaps, so that a test stopped by a failed assertion does
    // not leave its script running.
    std::vector<pid_t> strays;
};

TEST_F(ProviderDeact, ArgumentVectors)
{
    // Holds a separator, command substitutions, a glob, a redirection, quotes and a newline. The
    // row that uses it expects all of it back as a single element, byte for byte.
    const std::string shelly = "; touch pwned $(id) `id` | * > x \\ \" ' \n";
    const struct {
        ESVProtocolType type;
        std::vector<uint16_t> requestors; // with the provider (3) itself
        const char *flag;
        size_t flagSize;
        uint16_t limit;
        Strings expect;
        const char *why;
    } rows[] = {
        {kProtFailureLeave, {}, nullptr, 0, 0, {"/s", "0", "0", "g1", "providerdied", "3"}, "own instance only"},
        {kProtCastOut, {3, 7, 12}, nullptr, 0, 30, {"/s", "0", "30", "g1", "providerdied", "3,7,12"},
         "a proxy agent lists itself first, then each requestor"},
        {kProtFailureLeave, {7, 3, 12}, nullptr, 0, 0, {"/s", "0", "0", "g1", "providerdied", "3,7,12"},
         "the agent's place among its requestors does not repeat it"},
        {kProtExpel, {}, nullptr, 0, 5, {"/s", "4242", "5", "g1"}, "an expel without a flag ends at the group"},
        {kProtExpel, {}, "", 0, 5, {"/s", "4242", "5", "g1"}, "an empty flag is no flag"},
        {kProtExpel, {}, "hello", 5, 0, {"/s", "4242", "0", "g1", "hello"}, "an expel's flag"},
        {kProtExpel, {}, shelly.c_str(), shelly.size(), 0, {"/s", "4242", "0", "g1", shelly},
         "a flag a shell would interpret is passed verbatim"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        SProvider *p = provider(3, "/s");
        // The second argument shows this value: an expel names its live target, 4242 here, while
        // the failure and cast-out rows expect 0.
        p->pid = row.type == kProtExpel ? 4242 : 0;
        if (!row.requestors.empty()) {
            auto **list = new SProvider *[row.requestors.size()];
            // Instance 3 in a row stands for the provider itself, not for a second one with the
            // same number. For {7, 3, 12} the list holds the agent in its middle slot, and the
            // expected argument is still "3,7,12".
            for (size_t i = 0; i < row.requestors.size(); ++i)
                list[i] = row.requestors[i] == 3 ? p : provider(row.requestors[i]);
            p->SetRequestors(static_cast<int>(row.requestors.size()), list);
        }
        VoteSink protocol(row.type, &group, 1, 1, row.limit);
        if (row.flag != nullptr)
            protocol.flag = std::make_unique<STSuppNames>(row.flag);
        EXPECT_EQ(row.expect, p->DeactivateScriptArguments(&protocol, row.limit));
    }
    // A flag past the bound, and a protocol without a group, give nothing to run.
    SProvider *p = provider(3, "/s");
    VoteSink expel(kProtExpel, &group, 1, 1, 0);
    expel.flag = std::make_unique<STSuppNames>(std::string(SProvider::kMaxDeactivateFlag + 1, 'x').c_str());
    EXPECT_TRUE(p->DeactivateScriptArguments(&expel, 0).empty());
    // The bound is inclusive: a flag of exactly kMaxDeactivateFlag characters is accepted and
    // makes the fifth element, after script, process id, time limit and group name. One character
    // more empties the whole vector instead of shortening the flag.
    expel.flag = std::make_unique<STSuppNames>(std::string(SProvider::kMaxDeactivateFlag, 'x').c_str());
    EXPECT_EQ(5u, p->DeactivateScriptArguments(&expel, 0).size());
    VoteSink orphan(kProtExpel, nullptr, 1, 1, 0);
    EXPECT_TRUE(p->DeactivateScriptArguments(&orphan, 0).empty());
}

TEST_F(ProviderDeact, TheScriptsEndIsTheVote)
{
    write_script(dir + "/ok", "exit 0\n");
    write_script(dir + "/three", "exit 3\n");
    // The shell kills itself, so the wait status reports a signal and holds no exit code to
    // compare with 0.
    write_script(dir + "/killed", "kill -9 $$\n");
    const struct {
        std::string script;
        bool identity, directory;
        // Whether a process is forked at all. A script that cannot be exec'd or a missing
        // directory still yields a child, and the failure shows in how it ends; a missing identity
        // or path is refused before the fork.
        bool child;
        int vote;
        const char *why;
    } rows[] = {
        {dir + "/ok", true, true, true, SVote::kSuppVoteApprove, "exit 0 approves"},
        {dir + "/three", true, true, true, SVote::kSuppVoteDeactBadExit, "another exit code"},
        {dir + "/killed", true, true, true, SVote::kSuppVoteDeactBadExit, "a script killed by a signal"},
        {dir + "/none", true, true, true, SVote::kSuppVoteDeactBadExit, "a script that cannot be exec'd"},
        {dir + "/ok", true, false, true, SVote::kSuppVoteDeactBadExit, "a working directory that is not there"},
        {dir + "/ok", false, true, false, SVote::kSuppVoteDeactBadExit, "no peer identity: nothing runs"},
        {"", true, true, false, SVote::kSuppVoteDeactBadExit, "no script path"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        SProvider *p = provider(5, row.script);
        if (!row.identity)
            p->uid = static_cast<uid_t>(-1);
        if (!row.directory)
            p->currDirectory = dir + "/gone";
        VoteSink expel(kProtExpel, &group, 2, 2, 0);
        p->SetVotingProtocol(&expel);
        p->RunTheDeactivateScript(&expel, 2, 2, 2, 0);
        ASSERT_EQ(row.child, p->deactivateChild != nullptr);
        if (row.child) {
            EXPECT_TRUE(expel.votes.empty()) << "the vote waits for the script's end";
            finish(p);
        } else {
            // Without a child there is no end to wait for: the refusal has queued its vote as a
            // job, which this pass delivers.
            DelayedJob::dispatchAll();
        }
        // The first number is the provider's instance for a failing vote and 0 for an approval:
        // exit 3 gives {5, kSuppVoteDeactBadExit}, exit 0 gives {0, kSuppVoteApprove}.
        EXPECT_EQ((std::vector<VoteSink::Vote>{{row.vote == SVote::kSuppVoteApprove ? 0 : 5, row.vote}}), expel.votes);
        EXPECT_EQ(row.vote == SVote::kSuppVoteApprove ? SProvider::EDeactResultSuccessful
                                                       : SProvider::EDeactResultBadExitCode,
                  p->deactivateScriptResult);
        // A second vote for a provider that no longer owes one is dropped.
        p->VoteForTheProvider(SVote::kSuppVoteApprove, &expel, 0, 0);
        DelayedJob::dispatchAll();
        EXPECT_EQ(1u, expel.votes.size());
        // The provider lives on in the pool until TearDown while this protocol ends with the
        // loop's pass, so the tie between them is cut first.
        p->SetVotingProtocol(nullptr);
    }
}

TEST_F(ProviderDeact, TimeLimitVotesOnTheSettableClock)
{
    write_script(dir + "/slow", "sleep 60\n");
    SProvider *p = provider(4, dir + "/slow");
    p->SetMemberStatus(kMemberFailed);
    VoteSink failure(kProtFailureLeave, &group, 2, 1, 5);
    p->SetVotingProtocol(&failure);
    p->PrepareDeactivateOnFailure(&failure);
    ASSERT_TRUE(p->DeactivateOnFailureRequired());
    p->DeactivateOnFailureStep(&failure);
    ASSERT_NE(nullptr, p->deactivateChild);
    // Taken now because the provider drops its child record once the limit strikes, and the
    // process must still be waited for afterwards.
    const pid_t child = p->deactivateChild->GetPid();
    strays.push_back(child);
    EXPECT_TRUE(p->WasDeactivateScriptFired());
    // The settable clock outruns the fork: the script is let start first (under valgrind a
    // signal sent to a child not yet exec'd can be lost in the tool's own handling).
    const std::string cmdline = "/proc/" + std::to_string(child) + "/cmdline";
    // Until its exec the child shows the test's own command line, so the script's name appearing
    // there proves the exec has happened. The wait is bounded at 6000 rounds of 10 ms, about a
    // minute.
    for (int i = 0; i < 6000; ++i) {
        std::ifstream in(cmdline);
        const std::string argv((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (argv.find("/slow") != std::string::npos)
            break;
        usleep(10000);
    }

    // One microsecond short of the 5 second limit, where no vote may appear; the next setting,
    // exactly 5 seconds after noon, must bring it. Jobs are dispatched twice each time so that a
    // job queued during the first pass runs as well.
    grsv_set_current_time(TimeClass(grsvtest::kNoon + 4, 999999));
    DelayedJob::dispatchAll();
    DelayedJob::dispatchAll();
    EXPECT_TRUE(failure.votes.empty());
    grsv_set_current_time(TimeClass(grsvtest::kNoon + 5, 0));
    DelayedJob::dispatchAll();
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<VoteSink::Vote>{{4, SVote::kSuppVoteDeactTimeLimit}}), failure.votes);
    EXPECT_EQ(SProvider::EDeactResultTimedOut, p->deactivateScriptResult);
    EXPECT_EQ(nullptr, p->deactivateChild) << "its end reaches no provider";
    int w = 0;
    EXPECT_EQ(child, waitpid(child, &w, 0)) << "the script is ended with its limit";
    EXPECT_TRUE(WIFSIGNALED(w) && WTERMSIG(w) == SIGTERM) << w;
    // The next phase votes from the recorded outcome; none is owed any more.
    failure.SetThisPhase(2);
    p->DeactivateOnFailureStep(&failure);
    DelayedJob::dispatchAll();
    EXPECT_EQ(1u, failure.votes.size());
}

TEST_F(ProviderDeact, WhoseScriptRunsOnFailure)
{
    // A client connection still open, for the cast-out rows.
    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, fds));
    // The test's end stays open while the client lives (a closed one would fail it).
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fds[1]};
    SSupplicant client(fds[0], getuid(), getgid(), 1);
    client.HandleInitMessage(getpid(), nullptr, getuid(), getgid(), 10, nullptr, GR_SV_SOCKET_NO_SIGNAL);
    write_script(dir + "/ok", "exit 0\n");
    const struct {
        uint32_t status;
        bool clientAlive, groupAllows;
        bool required;
        const char *why;
    } rows[] = {
        {kMemberFailed, false, true, true, "the client process failed"},
        {kMemberFailed, false, false, false, "the group does not deactivate on failure"},
        {kMemberFailed | kMemberSaidGoodbye, false, true, false, "it said goodbye"},
        {kMemberBeingCastOut, false, true, true, "cast out, its client gone"},
        {kMemberBeingCastOut, true, true, false, "cast out, its client still there"},
        {kMemberNodeFailed, false, true, false, "its node failed"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        // The rows share the fixture's group, so its attributes are rewritten for each row and put
        // back after the loop.
        group.attributes->batchability =
            row.groupAllows ? GR_SV_BATCH_LEAVES | GR_SV_DEACTIVATE_ON_FAILURE : GR_SV_BATCH_LEAVES;
        auto *p = new SProvider(row.clientAlive ? &client : nullptr, SProviderId(kMe, 9, 1, 3, 3), &group);
        pool.push_back(p);
        p->deactivate = dir + "/ok";
        p->uid = getuid();
        p->gid = getgid();
        p->currDirectory = dir;
        p->SetMemberStatus(row.status);
        VoteSink failure(kProtFailureLeave, &group, 2, 1, 0);
        p->SetVotingProtocol(&failure);
        p->PrepareDeactivateOnFailure(&failure);
        EXPECT_EQ(row.required, static_cast<bool>(p->DeactivateOnFailureRequired()));
        // Called even where no script is required: the provider then still owes a vote and
        // approves at once. As a script with exit 0 yields the same approval, the checks on the
        // required and fired flags are what tell the two apart.
        p->DeactivateOnFailureStep(&failure);
        DelayedJob::dispatchAll();
        EXPECT_EQ(row.required, static_cast<bool>(p->WasDeactivateScriptFired()));
        if (row.required) {
            EXPECT_TRUE(failure.votes.empty());
            finish(p);
        }
        // A provider whose node failed owes no vote: its node's failure vote answers for it.
        if (row.status == kMemberNodeFailed)
            EXPECT_TRUE(failure.votes.empty());
        else
            EXPECT_EQ((std::vector<VoteSink::Vote>{{0, SVote::kSuppVoteApprove}}), failure.votes);
        p->SetVotingProtocol(nullptr);
        // Removed and deleted here rather than in TearDown, because the provider may point at the
        // client, which is a local of this test and is gone by then.
        pool.pop_back();
        delete p;
    }
    group.attributes->batchability = GR_SV_BATCH_LEAVES | GR_SV_DEACTIVATE_ON_FAILURE;
}

TEST_F(ProviderDeact, AProxyAgentRunsOnceAndVotesForAll)
{
    // Appending makes a second run visible as a second line, and exit code 4 gives the bad-exit
    // vote that all three providers must share.
    write_script(dir + "/args", "echo \"$@\" >> " + dir + "/out\nexit 4\n");
    std::vector<SProvider *> failed;
    VoteSink failure(kProtFailureLeave, &group, 2, 1, 0);
    for (uint16_t instance : {3, 7, 12}) {
        SProvider *p = provider(instance, dir + "/args");
        p->SetMemberStatus(kMemberFailed);
        p->SetVotingProtocol(&failure);
        p->PrepareDeactivateOnFailure(&failure);
        failed.push_back(p);
    }
    auto **list = new SProvider *[3];
    for (int i = 0; i < 3; ++i) {
        list[i] = failed[static_cast<size_t>(i)];
        // The agent is made its own agent too, and stands first in the list of requestors.
        failed[static_cast<size_t>(i)]->SetProxyAgent(failed[0]);
    }
    failed[0]->SetRequestors(3, list);
    for (SProvider *p : failed)
        p->DeactivateOnFailureStep(&failure);
    EXPECT_NE(nullptr, failed[0]->deactivateChild);
    EXPECT_EQ(nullptr, failed[1]->deactivateChild);
    EXPECT_EQ(nullptr, failed[2]->deactivateChild);
    EXPECT_TRUE(failed[2]->WasDeactivateScriptFired());
    DelayedJob::dispatchAll();
    EXPECT_TRUE(failure.votes.empty());
    finish(failed[0]);
    EXPECT_EQ("0 0 g1 providerdied 3,7,12\n", read_file(dir + "/out")) << "one run for all three";
    using W = VoteSink::Vote;
    EXPECT_EQ((std::vector<W>{{3, SVote::kSuppVoteDeactBadExit}, {7, SVote::kSuppVoteDeactBadExit},
                              {12, SVote::kSuppVoteDeactBadExit}}),
              failure.votes);
    // A later phase votes each one's outcome, the requestors' being their agent's run
    // (the requestors asked first, before the agent repeats its vote for them).
    failure.votes.clear();
    failure.SetThisPhase(2);
    for (SProvider *p : failed)
        p->SetVotingProtocol(&failure);
    // Asked in reverse, the votes must come as 12, 7, 3 and number exactly three, so the agent's
    // turn at the end must not vote a second time for the other two.
    for (auto p = failed.rbegin(); p != failed.rend(); ++p)
        (*p)->DeactivateOnFailureStep(&failure);
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<W>{{12, SVote::kSuppVoteDeactBadExit}, {7, SVote::kSuppVoteDeactBadExit},
                              {3, SVote::kSuppVoteDeactBadExit}}),
              failure.votes);
    // A requestor that goes first leaves no dangling entry behind.
    std::erase(pool, failed[1]);
    delete failed[1];
    // The slot is emptied rather than closed up, so code that walks the requestors must expect
    // null entries. The argument list skips it: 3, null, 12 becomes "3,12".
    EXPECT_EQ(nullptr, failed[0]->Requestors()[1]);
    EXPECT_EQ((Strings{dir + "/args", "0", "0", "g1", "providerdied", "3,12"}),
              failed[0]->DeactivateScriptArguments(&failure, 0));
}

// Runs an expel's script that records who ran it and where, and returns the record.
std::string run_recorder(SProvider *p, SGroup *group, const std::string &flag, const std::string &out)
{
    VoteSink expel(kProtExpel, group, 1, 1, 0);
    expel.flag = std::make_unique<STSuppNames>(flag.c_str());
    p->SetVotingProtocol(&expel);
    p->RunTheDeactivateScript(&expel, 1, 1, 1, 0);
    EXPECT_NE(nullptr, p->deactivateChild);
    // The expectation above does not stop the function, and gtest's fatal assertions cannot be
    // used in one that returns a value, hence the explicit way out before the pointer is used.
    if (p->deactivateChild == nullptr)
        return "";
    int w = 0;
    waitpid(p->deactivateChild->GetPid(), &w, 0);
    // The pointer is kept apart from the provider's field, since handling the status may clear
    // that field and the record still has to be deleted here.
    SigDeactChild *record = p->deactivateChild;
    record->HandleStatus(w, nullptr);
    delete record;
    DelayedJob::dispatchAll();
    EXPECT_EQ((std::vector<VoteSink::Vote>{{0, SVote::kSuppVoteApprove}}), expel.votes);
    p->SetVotingProtocol(nullptr);
    return read_file(out);
}

// The output name is relative, so the place where the file turns up shows the working directory as
// well as the pwd line does. Brackets around each argument make its borders visible, so a flag
// with spaces that had been split would show as several lines.
constexpr const char *kRecorder = "{ id -u; id -G; pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > out\n";

TEST_F(ProviderDeact, TheChildRunsAsTheClientInItsDirectory)
{
    write_script(dir + "/rec", kRecorder);
    SProvider *p = provider(6, dir + "/rec");
    p->pid = 321;
    const std::string flag = "a b; touch pwned";
    const std::string text = run_recorder(p, &group, flag, dir + "/out");
    std::ostringstream expect;
    expect << getuid() << "\n";
    // A reverse search limited to position 0 is a test for a prefix: the user id must be the very
    // first line.
    EXPECT_EQ(0u, text.rfind(expect.str(), 0)) << text;
    EXPECT_NE(std::string::npos, text.find("\n" + dir + "\n[321]\n[0]\n[g1]\n[" + flag + "]\n")) << text;
    EXPECT_NE(0, access((dir + "/pwned").c_str(), F_OK)) << "no byte of the flag was interpreted";
}

TEST_F(ProviderDeact, AsRootTheScriptRunsAsTheNonRootClient)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root inside the test host to make a user";
    // The test host's /etc is its own: the user and group vanish with it.
    ASSERT_EQ(0, system("groupadd -f ztdeactx && (id ztdeact >/dev/null 2>&1 || useradd -M -G ztdeactx ztdeact)"));
    const passwd *pw = getpwnam("ztdeact");
    ASSERT_NE(nullptr, pw);
    // The struct keyword is needed: inside the fixture the plain name means its member, which
    // hides the system type.
    const struct group *extra = getgrnam("ztdeactx");
    ASSERT_NE(nullptr, extra);
    const uid_t uid = pw->pw_uid;
    // Copied out at once, as the lookups return storage that later lookups may overwrite.
    const gid_t gid = pw->pw_gid, extraGid = extra->gr_gid;
    const std::string home = dir + "/client";
    ASSERT_EQ(0, mkdir(home.c_str(), 0700));
    ASSERT_EQ(0, chown(home.c_str(), uid, gid));
    write_script(home + "/rec", kRecorder);

    SProvider *p = provider(8, home + "/rec");
    p->uid = uid;
    p->gid = gid;
    p->currDirectory = home;
    const std::string text = run_recorder(p, &group, "hello", home + "/out");
    std::istringstream lines(text);
    std::string who, groups, where;
    std::getline(lines, who);
    std::getline(lines, groups);
    std::getline(lines, where);
    EXPECT_EQ(std::to_string(uid), who) << text;
    EXPECT_EQ(home, where);
    std::vector<std::string> ids;
    std::istringstream g(groups);
    for (std::string id; g >> id;)
        ids.push_back(id);
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), std::to_string(gid))) << groups;
    // The provider carries just a user id and a primary group id, so this membership can reach the
    // child only by a lookup of the user's groups.
    EXPECT_NE(ids.end(), std::find(ids.begin(), ids.end(), std::to_string(extraGid))) << "the user's own groups";
    // Whole ids are compared, so an id such as 1000 is not mistaken for group 0.
    EXPECT_EQ(ids.end(), std::find(ids.begin(), ids.end(), "0")) << "none of root's groups";
    EXPECT_NE(std::string::npos, text.find("[hello]"));
    struct stat st {};
    ASSERT_EQ(0, stat((home + "/out").c_str(), &st));
    EXPECT_EQ(uid, st.st_uid) << "the file is the client's, not root's";
}

} // namespace
