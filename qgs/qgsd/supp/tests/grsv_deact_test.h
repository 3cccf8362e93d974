// What the deactivate-script tests share: a protocol that records the votes registered
// with it, the script files they write and read, and a child's end handed to its
// provider as the dispatcher's reaping does.
#ifndef GRSV_DEACT_TEST_H
#define GRSV_DEACT_TEST_H

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <grsv_deact_child.h>
#include <grsv_current_time.h>
#include <grsv_jobs.h>
#include <grsv_protocol.h>
#include <grsv_provider.h>
#include <grsv_supp_names.h>
#include <grsv_vote.h>

namespace deacttest {

class VoteSink : public SVProtocol {
public:
    VoteSink(ESVProtocolType t, SGroup *g, uint16_t phases, uint16_t phase, uint16_t limit)
        : SVProtocol(t, g, nullptr, nullptr)
    {
        SetNumPhases(phases);
        SetThisPhase(phase);
        SetTimeLimit(limit);
    }
    void RegisterVoteValue(SVSuppMember *voter, SVote::ESuppVoteValue vote, SStateValue *, SStateValue *) override
    {
        votes.push_back({voter->GetProviderId()->instance, vote});
    }
    // A provider's vote comes as the vote it made: a failure names the provider, a normal
    // vote nobody (recorded as 0).
    void RegisterVoteValue(const SVote &vote) override
    {
        if (vote.FailuresIncluded())
            votes.push_back({vote.FailingProviders()[0].instance, vote.FailingReasons()[0]});
        else
            votes.push_back({0, vote.GetVoteResult()});
    }
    void RegisterVoteValue(NodeNum node, const SVote &merged) override
    {
        remote.push_back({node, merged.FailuresIncluded() ? merged.FailingReasons()[0] : merged.GetVoteResult()});
    }
    STSuppNames *GetExpelFlag() const override { return flag.get(); }

    struct Vote {
        int who;
        int value;
        bool operator==(const Vote &o) const { return who == o.who && value == o.value; }
    };
    std::vector<Vote> votes, remote;
    std::unique_ptr<STSuppNames> flag;
};

inline std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// An executable shell script, given to owner (unchanged by default).
inline void write_script(const std::string &path, const std::string &body, uid_t owner = static_cast<uid_t>(-1))
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    (void)!chown(path.c_str(), owner, static_cast<gid_t>(-1));
}

// A fresh directory under /tmp (0755: the scripts' users may enter it), "" on failure.
inline std::string temp_dir(const std::string &prefix)
{
    std::string templ = "/tmp/" + prefix + ".XXXXXX";
    if (mkdtemp(templ.data()) == nullptr)
        return "";
    chmod(templ.c_str(), 0755);
    return templ;
}

// Waits for the provider's child and hands its end over as the dispatcher does, then
// runs the due jobs (the votes).
inline void finish(SProvider *p)
{
    ASSERT_NE(nullptr, p->deactivateChild);
    int w = 0;
    ASSERT_EQ(p->deactivateChild->GetPid(), waitpid(p->deactivateChild->GetPid(), &w, 0));
    SigDeactChild *record = p->deactivateChild;
    record->HandleStatus(w, nullptr);
    delete record;
    DelayedJob::dispatchAll();
}

// Runs every job still pending (a script's limit, an ender of its group with its SIGKILL
// 5 s after its SIGTERM) by setting the dispatcher's clock far ahead, so that none
// outlives the test.
inline void drain_jobs(uint32_t from)
{
    for (uint32_t later : {100000u, 100000u + 2 * static_cast<uint32_t>(SProvider::kDeactKillGrace)}) {
        grsv_set_current_time(TimeClass(from + later, 0));
        DelayedJob::dispatchAll();
    }
}

} // namespace deacttest

#endif
