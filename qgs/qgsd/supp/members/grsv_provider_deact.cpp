// A provider's deactivate script: when it runs (an expel's deactivate phase, or the
// client's failure in a group that deactivates on failure), the child that runs it as the
// client, and its end or time limit turned into the provider's vote.
//
// The script is exec'd directly, never through a shell, so no byte of a group name or an
// expel flag is interpreted. It runs as the user and group the client's socket peer had at
// connect (never an id the client states, never root for a non-root client), with the
// supplementary groups of that user, in the client's working directory, with nothing of
// the daemon's: standard descriptors on /dev/null, PATH alone, a process group of its
// own. The daemon never waits for it: the end arrives through the dispatcher's child
// reaping (SigDeactChild), the time limit as a delayed job on the dispatcher clock; a
// script still running then has its whole group ended, so none outlives its vote.
#include <grsv_provider.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <grsv_deact_child.h>
#include <grsv_delayed_vote.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_logfiles.h>
#include <grsv_supp_names.h>
#include <grsv_supplicant.h>
#include <grsv_trace.h>

// The script's time limit; voting is false where nobody waits for the script's outcome
// (a one-phase protocol), which the limit then only ends.
class DeactTimeLimitJob : public DelayedJob {
public:
    DeactTimeLimitJob(SProvider *p, SVProtocol *prot, unsigned long seconds, bool votes)
        : DelayedJob("DeactTimeLimit", seconds, 0, 0), provider(p), protocol(prot), voting(votes)
    {
    }
    void main() override { provider->deactivateTimeLimitPassed(voting ? protocol : nullptr); }

private:
    SProvider *provider;
    SVProtocol *protocol; // not owned
    bool voting;
};

class DeactScriptEnder;

// Watches the leader of a script's group for the ender: its end, reaped by the dispatcher
// (which deletes this record then), reaches the ender and no provider.
class DeactLeaderWatch : public TSigChildren {
public:
    DeactLeaderWatch(pid_t pid, DeactScriptEnder *e) : TSigChildren(pid), ender(e) {}
    void HandleStatus(int status, void *) override;
    DeactScriptEnder *ender; // null once the ender has gone
};

// Ends a script's process group: SIGTERM when due (unless sent already), then SIGKILL
// kDeactKillGrace s later to whatever of the group is left. The dispatcher owns it (it
// deletes it after its last main). A leader known to have ended before the SIGTERM is
// left alone, and after its end the SIGKILL goes only to a group that still has members
// (whose id, held by them, no new process can take).
class DeactScriptEnder : public DelayedJob {
public:
    DeactScriptEnder(pid_t group, unsigned long seconds, bool terminated)
        : DelayedJob("DeactScriptEnder", seconds, 0, 0), pgid(group), termSent(terminated),
          watch(new DeactLeaderWatch(group, this))
    {
    }
    ~DeactScriptEnder() override
    {
        if (watch != nullptr) {
            watch->ender = nullptr;
            delete watch;
        }
    }
    void LeaderEnded()
    {
        leaderEnded = true;
        watch = nullptr; // the dispatcher deletes it
    }
    void main() override
    {
        if (!termSent) {
            if (leaderEnded)
                return;
            _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script group [" << static_cast<long>(pgid)
                         << "] of a provider gone ran out of time: SIGTERM." << endl;
            kill(-pgid, SIGTERM);
            termSent = true;
            reschedule(SProvider::kDeactKillGrace, 0);
            return;
        }
        if (!leaderEnded || kill(-pgid, 0) == 0) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script group [" << static_cast<long>(pgid)
                         << "] outlived its SIGTERM: SIGKILL." << endl;
            kill(-pgid, SIGKILL);
        }
    }

private:
    pid_t pgid;
    bool termSent;
    bool leaderEnded = false;
    DeactLeaderWatch *watch; // owned until the dispatcher delivers the leader's end
};

void DeactLeaderWatch::HandleStatus(int status, void *)
{
    _traceStream << TRACE_FYI << GRSV_HERE << "Ended deactivate script [" << static_cast<long>(GetPid())
                 << "] finished with status [" << status << "]" << endl;
    if (ender != nullptr)
        ender->LeaderEnded();
}

namespace {

bool isFailureType(const SVProtocol *p)
{
    return p != nullptr && (p->GetType() == kProtFailureLeave || p->GetType() == kProtCastOut);
}

// Everything the child needs, made before the fork: after it only async-signal-safe
// calls run.
struct ChildPlan {
    std::vector<std::string> arguments;
    std::vector<char *> argv;
    std::vector<gid_t> groups;
    uid_t uid;
    gid_t gid;
    std::string directory;
    long maxDescriptor;
};

// The script's whole environment: none of the daemon's settings reach it.
char kScriptPath[] = "PATH=/usr/bin:/bin";
char *const kScriptEnvironment[] = {kScriptPath, nullptr};

// The supplementary groups of the uid's passwd entry with gid; just gid when the uid
// has none.
std::vector<gid_t> groupsOf(uid_t uid, gid_t gid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    while (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (found == nullptr)
        return {gid};
    int count = 32;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    while (getgrouplist(found->pw_name, gid, groups.data(), &count) < 0 && count > static_cast<int>(groups.size()))
        groups.resize(static_cast<size_t>(count));
    groups.resize(static_cast<size_t>(std::max(count, 0)));
    if (std::find(groups.begin(), groups.end(), gid) == groups.end())
        groups.push_back(gid);
    return groups;
}

// The exit codes of the child's steps: each is a bad exit to the provider.
enum : int {
    kChildPriority = 10,
    kChildGroup = 20,
    kChildUser = 30,
    kChildDirectory = 40,
    kChildExec = 50,
};

[[noreturn]] void runChild(const ChildPlan &plan)
{
    // Standard input, output and error on /dev/null, nothing else of the daemon's beyond 2.
    const int null = open("/dev/null", O_RDWR);
    if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0)
        _exit(kChildPriority);
    if (close_range(3, ~0U, 0) != 0)
        for (long fd = 3; fd < plan.maxDescriptor; ++fd)
            close(static_cast<int>(fd));
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP)
            sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A group of its own, which its time limit ends as a whole (the daemon sets it too,
    // so that it holds before either side goes on).
    if (setpgid(0, 0) != 0)
        _exit(kChildPriority);
    // Leave any fixed scheduling priority of the daemon.
    if (sched_getscheduler(0) != SCHED_OTHER) {
        sched_param normal{};
        if (sched_setscheduler(0, SCHED_OTHER, &normal) != 0)
            _exit(kChildPriority);
    }
    // Groups before the user: once the user is set they can no longer change.
    if (geteuid() == 0 && setgroups(plan.groups.size(), plan.groups.data()) != 0)
        _exit(kChildGroup);
    if (setresgid(plan.gid, plan.gid, plan.gid) != 0)
        _exit(kChildGroup);
    if (setresuid(plan.uid, plan.uid, plan.uid) != 0)
        _exit(kChildUser);
    if (plan.uid != 0 && (setuid(0) == 0 || geteuid() == 0 || getuid() == 0))
        _exit(kChildUser);
    if (chdir(plan.directory.c_str()) != 0)
        _exit(kChildDirectory);
    execve(plan.argv[0], plan.argv.data(), kScriptEnvironment);
    _exit(kChildExec);
}

} // namespace

// ---- the client's identity, proxy agents, requestors

void SProvider::copyClientIdentity()
{
    if (client == nullptr)
        return;
    // The script and directory the client's init stated; the user and group its socket's
    // peer has (an init stating others was refused).
    deactivate = client->GetDeactivateScript() != nullptr ? client->GetDeactivateScript()->GetText() : "";
    pid = client->GetPid();
    if (client->IsConnectedIDAvailable()) {
        uid = client->GetConnectedUid();
        gid = client->GetConnectedGid();
    }
    currDirectory = client->GetCurrDirectory() != nullptr ? client->GetCurrDirectory()->GetText() : "";
}

void SProvider::releaseDeactivateState()
{
    // A script still running keeps what is left of its limit (the whole default when the
    // limit job is another's), then is ended as if the provider were still there; its end
    // then reaches no provider. One that has ended already (its status not yet drained,
    // which WNOWAIT leaves to the dispatcher) needs nothing.
    siginfo_t ended{};
    if (deactivateChild != nullptr &&
        !(waitid(P_PID, static_cast<id_t>(deactivateChild->GetPid()), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          ended.si_pid == deactivateChild->GetPid())) {
        unsigned long left = kDeactDefaultLimit;
        if (const auto *limit = dynamic_cast<const DeactTimeLimitJob *>(timeLimitExceededCallBack)) {
            const TimeClass rest = limit->DueTime() - *DelayedJob::getCurrentTime();
            left = rest.sec + (rest.usec != 0 ? 1 : 0);
        }
        new DeactScriptEnder(deactivateChild->GetPid(), left, false);
    }
    delete deactivateChild;
    deactivateChild = nullptr;
    delete timeLimitExceededCallBack;
    timeLimitExceededCallBack = nullptr;
    for (DelayedJob *job : pendingVotes)
        delete job;
    pendingVotes.clear();
    // Neither a proxy agent nor its requestors keep a pointer to a provider that is gone.
    if (proxyAgent != nullptr && proxyAgent != this)
        for (int i = 0; i < proxyAgent->numberOfRequestors; ++i)
            if (proxyAgent->requestors[i] == this)
                proxyAgent->requestors[i] = nullptr;
    for (int i = 0; i < numberOfRequestors; ++i)
        if (requestors[i] != nullptr && requestors[i] != this && requestors[i]->proxyAgent == this)
            requestors[i]->proxyAgent = nullptr;
    SetRequestors(0, nullptr);
    proxyAgent = nullptr;
}

void SProvider::ChooseProxyAgents(const std::vector<SProvider *> &needing)
{
    // One agent per identity: a script decides the votes of its own user's providers only.
    const auto sameRun = [](const SProvider *a, const SProvider *b) {
        return a->uid == b->uid && a->gid == b->gid && a->deactivate == b->deactivate &&
               a->currDirectory == b->currDirectory;
    };
    std::vector<bool> placed(needing.size(), false);
    for (size_t i = 0; i < needing.size(); ++i) {
        if (placed[i])
            continue;
        std::vector<SProvider *> set{needing[i]};
        for (size_t j = i + 1; j < needing.size(); ++j)
            if (!placed[j] && sameRun(needing[i], needing[j])) {
                set.push_back(needing[j]);
                placed[j] = true;
            }
        if (set.size() < 2)
            continue;
        SProvider *agent = set.front();
        for (SProvider *p : set)
            p->SetProxyAgent(agent);
        auto *list = new SProvider *[set.size()];
        std::copy(set.begin(), set.end(), list);
        agent->SetRequestors(static_cast<int>(set.size()), list);
    }
}

Boolean SProvider::WasDeactivateScriptFired() const
{
    return numberOfDeactivateScriptFired > 0;
}

void SProvider::SetProxyAgent(SProvider *agent)
{
    proxyAgent = agent;
}

void SProvider::SetRequestors(int count, SProvider **providers)
{
    delete[] requestors;
    requestors = providers;
    numberOfRequestors = providers != nullptr ? count : 0;
}

// ---- failure protocols

void SProvider::PrepareDeactivateOnFailure(SVProtocol *failure)
{
    if (!IsLocalMember() || failure == nullptr)
        return;
    if (failure->GetThisPhase() != 1) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "This must be called at the first phase." << endl;
        ha_assert("_thisPhase == 1", __FILE__, __LINE__, __DATE__);
    }
    deactOnFailureRequired = 0;
    SetProxyAgent(nullptr);
    SetRequestors(0, nullptr);
    if (sGroup != nullptr) {
        if (!sGroup->DeactOnFailureAllowed()) {
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "Deactivate-On-Failure is not specified.  No deactivate script will be executed. " << endl;
        } else if (IsMemberSayingGoodbye()) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Provider said goodbye, no deactivate script will be executed."
                         << endl;
        } else if (IsMemberProcessFailed()) {
            deactOnFailureRequired = 1;
            _traceStream << TRACE_FYI << GRSV_HERE << "Local provider (" << providerId << ") process is failed. "
                         << "The deactivate script will be executed. " << endl;
        } else if (IsMemberBeingCastOut()) {
            if (IsLocalSupplicantAlreadyGone()) {
                deactOnFailureRequired = 1;
                _traceStream << TRACE_FYI << GRSV_HERE << "The provider is being castout and process is dead."
                             << "The deactivate script will be executed. " << endl;
            } else {
                _traceStream << TRACE_FYI << GRSV_HERE
                             << "Since the provider is being cast out but still alive, No deactivate-script will be "
                                "executed"
                             << endl;
            }
        }
    }
    deactivateScriptResult = failure->GetNumPhases() == 1 ? EDeactResultSuccessful : EDeactResultNotDone;
    deactivateScriptExitCode = 0;
}

void SProvider::DeactivateOnFailureStep(SVProtocol *failure)
{
    if (!IsLocalMember()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Attempting to deactivate script on failure non-local provider!"
                     << endl;
        ha_assert("IsLocalMember()", __FILE__, __LINE__, __DATE__);
    }
    if (!isFailureType(failure)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Given failure protocol [" << static_cast<const void *>(failure)
                     << "]is NULL, or not an failure protocol!" << endl;
        ha_assert("(NULL != _failure) && (SVProtocol::kProtFailureLeave == _type || SVProtocol::kProtCastOut == _type)", __FILE__, __LINE__, __DATE__);
    }
    if (!IsMemberProcessFailed() && !IsMemberBeingCastOut()) {
        _traceStream << TRACE_FYI << GRSV_HERE
                     << (IsMemberSayingGoodbye() ? "Bypassing deactivate script since provider said goodbye."
                                                 : "Local process failed due to node failure!!")
                     << endl;
        if (needVote) {
            _traceStream << TRACE_FYI << GRSV_HERE << "Voted Approved for the failed provider" << endl;
            VoteForTheProvider(SVote::kSuppVoteApprove, failure, 0, 0);
        }
        return;
    }
    if (!DeactivateOnFailureRequired()) {
        if (needVote) {
            _traceStream << TRACE_DEBUG << GRSV_HERE << "Voted Approved for the failed provider" << endl;
            VoteForTheProvider(SVote::kSuppVoteApprove, failure, 0, 0);
        }
        return;
    }
    if (failure->GetThisPhase() == 1) {
        if (numberOfDeactivateScriptFired == 0) {
            _traceStream << TRACE_FYI << GRSV_HERE << "DeactivateScript for the provider (" << providerId
                         << ") will be executed. " << endl;
            RunFailureDeactivateScript(failure);
        } else if (needVote) {
            _traceStream << TRACE_FYI << GRSV_HERE << "DeactivateScriptOnFailure for the provider (" << providerId
                         << ")  was already executed. " << "Vote APPROVE." << endl;
            VoteForTheProvider(SVote::kSuppVoteApprove, failure, 0, 0);
        }
        return;
    }
    if (!needVote)
        return;
    _traceStream << TRACE_FYI << GRSV_HERE << " Time to vote using the exit code of script" << endl;
    int value = SVote::kSuppVoteDeactTimeLimit;
    // A requestor's script is its proxy agent's run.
    const SProvider *runner = proxyAgent != nullptr ? proxyAgent : this;
    switch (runner->deactivateScriptResult) {
    case EDeactResultSuccessful: value = SVote::kSuppVoteApprove; break;
    case EDeactResultBadExitCode: value = SVote::kSuppVoteDeactBadExit; break;
    case EDeactResultTimedOut: break;
    default: _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script still outstanding!" << endl;
    }
    VoteForTheProvider(value, failure, 0, 0);
}

void SProvider::RunFailureDeactivateScript(SVProtocol *failure)
{
    if (failure == nullptr)
        return;
    if (failure->GetThisPhase() != 1) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "This should not be called at thisPhase ["
                     << failure->GetThisPhase() << "] for provider " << providerId << endl;
        ha_assert("_thisPhase == 1", __FILE__, __LINE__, __DATE__);
    }
    if (failure->GetNumPhases() == 1) {
        // Nobody waits for a one-phase protocol's script.
        RunTheDeactivateScript(failure, 1, 1, 1, 0);
        deactivateScriptResult = EDeactResultSuccessful;
        deactivateScriptExitCode = 0;
    } else {
        RunTheDeactivateScript(failure, 1, 1, 2, failure->GetTimeLimit());
    }
}

void SProvider::RunExpelDeactivateScript(SVProtocol *expel)
{
    if (expel == nullptr)
        return;
    RunTheDeactivateScript(expel, 1, 1, 1, 0);
    deactivateScriptResult = EDeactResultSuccessful;
    deactivateScriptExitCode = 0;
}

// ---- the run

std::vector<std::string> SProvider::DeactivateScriptArguments(SVProtocol *protocol, uint16_t timeLimit) const
{
    if (protocol == nullptr)
        return {};
    SGroup *g = protocol->GetGroup();
    if (g == nullptr) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Group name is NULL - is the group already deleted?" << endl;
        return {};
    }
    // The script gets the name as the client gave it (Name() is the trace's, escaped).
    const std::string groupName = g->groupName != nullptr
                                      ? std::string(g->groupName->GetText(), static_cast<size_t>(g->groupName->GetSize()))
                                      : std::string();
    std::vector<std::string> arguments{deactivate};
    if (isFailureType(protocol)) {
        // The client is gone: its pid means nothing any more.
        if (pid > 0)
            _traceStream << TRACE_ERROR << GRSV_HERE << "The provider process " << static_cast<long>(pid)
                         << " is still alive." << endl;
        arguments.push_back("0");
        arguments.push_back(std::to_string(timeLimit));
        arguments.push_back(groupName);
        arguments.push_back("providerdied");
        std::string list = std::to_string(providerId.instance);
        for (int i = 0; i < numberOfRequestors; ++i)
            if (requestors[i] != nullptr && requestors[i] != this)
                list += "," + std::to_string(requestors[i]->providerId.instance);
        arguments.push_back(list);
        return arguments;
    }
    arguments.push_back(std::to_string(static_cast<long>(pid)));
    arguments.push_back(std::to_string(timeLimit));
    arguments.push_back(groupName);
    if (const STSuppNames *flag = protocol->GetExpelFlag(); flag != nullptr && flag->GetSize() > 0) {
        const std::string bytes(flag->GetText(), static_cast<size_t>(flag->GetSize()));
        // Refused at the request; an argument could carry neither.
        if (bytes.find('\0') != std::string::npos || bytes.size() > kMaxDeactivateFlag) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "Deactivate flag of " << static_cast<int>(bytes.size())
                         << " bytes cannot be passed." << endl;
            return {};
        }
        arguments.push_back(bytes);
    }
    return arguments;
}

void SProvider::voteBadStart(SVProtocol *protocol)
{
    deactivateScriptResult = EDeactResultBadExitCode;
    deactivateScriptExitCode = 1;
    VoteForTheProvider(SVote::kSuppVoteDeactBadExit, protocol, 0, 0);
}

int SProvider::RunTheDeactivateScript(SVProtocol *protocol, uint16_t deactPhase, int thisPhase, uint16_t numPhases,
                                      uint16_t timeLimit)
{
    const bool failure = isFailureType(protocol);
    if (!failure && (protocol == nullptr || protocol->GetType() != kProtExpel)) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Given protocol [" << static_cast<const void *>(protocol)
                     << "]is NULL, " << "or not an expel, failure, or castout protocol!" << endl;
        ha_assert("(NULL != _protocol) && (SVProtocol::kProtExpel == _type || SVProtocol::kProtFailureLeave == _type || SVProtocol::kProtCastOut == _type)", __FILE__, __LINE__, __DATE__);
    }
    if (!failure && thisPhase != deactPhase) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Mismatch: thisPhase [" << thisPhase << "] deactPhase ["
                     << deactPhase << "] should not happen." << endl;
        ha_assert("_thisPhase == _deactPhase", __FILE__, __LINE__, __DATE__);
    }
    if (failure) {
        if (!DeactivateOnFailureRequired()) {
            _traceStream << TRACE_ERROR << GRSV_HERE
                         << "The deactivate script shouldn't be executed if the deactivate_execution is not required."
                         << endl;
            ha_assert("DeactivateOnFailureRequired()", __FILE__, __LINE__, __DATE__);
        }
        if (numberOfDeactivateScriptFired != 0) {
            _traceStream << TRACE_ERROR << GRSV_HERE << "The deactivate script is attempted to run twice. " << endl;
            ha_assert("number_of_deactivate_script_fired == 0", __FILE__, __LINE__, __DATE__);
        }
        ++numberOfDeactivateScriptFired;
        if (proxyAgent != nullptr && proxyAgent != this) {
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "I am not a proxy agent of the DeactivateOnFailure. Waiting for the proxy" << endl;
            return 0;
        }
        if (proxyAgent == this)
            _traceStream << TRACE_FYI << GRSV_HERE
                         << "I am a proxy agent of the DeactivateOnFailure, and will do all the job for others." << endl;
    }
    // Without the peer's identity there is nobody to run it as.
    if (deactivate.empty() || uid == static_cast<uid_t>(-1) || gid == static_cast<gid_t>(-1)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Non-zero deact phase [" << deactPhase
                     << "] but null path to deactivate script!" << endl;
        voteBadStart(protocol);
        return -1;
    }
    ChildPlan plan;
    plan.arguments = DeactivateScriptArguments(protocol, timeLimit);
    if (plan.arguments.empty()) {
        voteBadStart(protocol);
        return -1;
    }
    for (std::string &a : plan.arguments)
        plan.argv.push_back(a.data());
    plan.argv.push_back(nullptr);
    plan.uid = uid;
    plan.gid = gid;
    plan.groups = groupsOf(uid, gid);
    plan.directory = currDirectory.empty() ? "/" : currDirectory;
    plan.maxDescriptor = sysconf(_SC_OPEN_MAX) > 0 ? sysconf(_SC_OPEN_MAX) : 1024;

    _traceStream << TRACE_FYI << GRSV_HERE << "Deactivating provider [" << providerId << "]" << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "Preparing to fork deactivate script [" << Escaped(deactivate.c_str()) << "] in group ["
                 << Escaped(plan.arguments[3].c_str()) << "]" << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "DeactPhase/ThisPhase/NumPhases/TimeLimit [" << deactPhase << "/"
                 << thisPhase << "/" << numPhases << "/" << timeLimit << "]" << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "Pid/Uid/Gid/CurrDir [" << static_cast<long>(pid) << "/"
                 << static_cast<long>(uid) << "/" << static_cast<long>(gid) << "/" << Escaped(plan.directory.c_str()) << "]" << endl;
    if (!failure && plan.arguments.size() > 4)
        _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate flag [" << Escaped(plan.arguments[4].c_str()) << "]" << endl;
    else if (!failure)
        _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate flag is NULL." << endl;

    deactivateScriptResult = EDeactResultNotDone;
    deactivateScriptExitCode = 0;
    // Every signal held across the fork: one sent to the script's group before the child
    // has reset the daemon's handlers waits, and then acts as it would on the script.
    sigset_t all, held;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &held);
    grsv_log_flush(); // the child has no copy of the pass's lines to write again
    const pid_t child = fork();
    if (child == 0)
        runChild(plan);
    pthread_sigmask(SIG_SETMASK, &held, nullptr);
    if (child < 0) {
        const int e = errno;
        _traceStream << TRACE_ERROR << GRSV_HERE << "Error [" << strerror(e)
                     << "] forking deactivate script for provider [" << providerId << "]" << endl;
        voteBadStart(protocol);
        return -1;
    }
    // Also here, so that the group exists before any signal is sent to it (EACCES once the
    // child has exec'd, when its own call has done it).
    setpgid(child, child);
    delete deactivateChild; // an earlier run still watched ends unheard
    deactivateChild = new SigDeactChild(child, this);
    delete timeLimitExceededCallBack;
    // Without a limit the script still gets one: a protocol is never held by it for good.
    timeLimitExceededCallBack =
        new DeactTimeLimitJob(this, protocol, timeLimit != 0 ? timeLimit : kDeactDefaultLimit, numPhases > 1);
    return 0;
}

void SProvider::DeactivateScriptDone(int status, void *)
{
    deactivateChild = nullptr;
    deactivateScriptStatus = status;
    delete timeLimitExceededCallBack;
    timeLimitExceededCallBack = nullptr;
    // A script killed by a signal did not succeed.
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    if (deactivateScriptResult != EDeactResultNotDone) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script for [" << providerId
                     << "] completed too late, with status [" << code << "]" << endl;
        return;
    }
    _traceStream << TRACE_DEBUG << GRSV_HERE << "DeactivateScript finished." << endl;
    deactivateScriptExitCode = code;
    deactivateScriptResult = code == 0 ? EDeactResultSuccessful : EDeactResultBadExitCode;
    VoteForTheProvider(code == 0 ? SVote::kSuppVoteApprove : SVote::kSuppVoteDeactBadExit, GetVotingProtocol(), 0, 0);
}

void SProvider::EndWatchedDeactivateScript()
{
    if (deactivateChild == nullptr)
        return;
    const pid_t group = deactivateChild->GetPid();
    delete deactivateChild;
    deactivateChild = nullptr;
    _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate script [" << static_cast<long>(group) << "] of provider ["
                 << providerId << "] is waited for no more: its process group gets SIGTERM." << endl;
    kill(-group, SIGTERM);
    new DeactScriptEnder(group, kDeactKillGrace, true);
}

void SProvider::deactivateTimeLimitPassed(SVProtocol *protocol)
{
    // The dispatcher deletes the running job.
    timeLimitExceededCallBack = nullptr;
    // The script is ended whether or not a vote is still owed; its end reaches no provider.
    if (deactivateChild != nullptr) {
        EndWatchedDeactivateScript();
        if (deactivateScriptResult == EDeactResultNotDone)
            deactivateScriptResult = EDeactResultTimedOut;
    }
    if (!needVote || protocol == nullptr || protocol != votingProtocol) {
        _traceStream << TRACE_FYI << GRSV_HERE << "Deactivate time limit of " << providerId
                     << " passed with no vote owed." << endl;
        return;
    }
    deactivateScriptResult = EDeactResultTimedOut;
    VoteForTheProvider(SVote::kSuppVoteDeactTimeLimit, protocol, 0, 0);
}

// ---- votes

void SProvider::VoteForTheProvider(int value, SVProtocol *protocol, int remote, unsigned short voteNode)
{
    if (protocol == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "No protocol to vote in for " << providerId << "." << endl;
        return;
    }
    if (value < 0)
        _traceStream << TRACE_DEBUG << GRSV_HERE << "We are submitting a implicit vote due to the failure" << endl;
    // Registered on the next dispatch, while the provider still owes it (a remote one as the
    // node's vote); a job still pending goes with the provider.
    const auto v = static_cast<SVote::ESuppVoteValue>(value);
    SVote *vote = v < SVote::kSuppVoteNoneGiven
                      ? new SVote(protocol->GetProtocolToken(), &providerId, &v, 1)
                      : new SVote(protocol->GetProtocolToken(), v, SVote::kSuppVoteNoneGiven, 1, 0, nullptr, 0, nullptr);
    new SDelayedVote(this, vote, remote, remote != 0 ? voteNode : 0xFFFF, 0, nullptr);
    if (DeactivateOnFailureRequired() && proxyAgent == this) {
        _traceStream << TRACE_FYI << GRSV_HERE << "I am a proxy agent, and  will now vote for the others. " << endl;
        for (int i = 0; i < numberOfRequestors; ++i) {
            SProvider *r = requestors[i];
            if (r == nullptr || r == this)
                continue;
            _traceStream << TRACE_FYI << GRSV_HERE << "Proxy vote for " << r->providerId << endl;
            r->VoteForTheProvider(value, protocol, remote, voteNode);
        }
    }
}
