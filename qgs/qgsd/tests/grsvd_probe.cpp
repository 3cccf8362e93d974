// grsvd_probe: the daemon's start (grsvd_main) over the tests' settable clock, for the
// waits a test cannot sit through, and with the children a test asks for.
//   GRSV_PROBE_CLOCK=SECONDS  the clock stands at that time of day: from then on a wait
//                             with nothing to do passes at once (without it the probe
//                             runs on the system's clocks)
//   GRSV_PROBE_CHILDREN="path|path..."  at the first dispatch, a provider the probe makes, of
//                             this process's user each runs the executable at path as
//                             its deactivate script (an expel's); the probe
//                             waits until all have ended (without reaping them) and, in a
//                             later cycle, writes what each provider received:
//                             "probe: provider K status S exit code C result R", and
//                             "probe: child records N" before and after.
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <cu_test_clock.h>

#include <grsv_deact_child.h>
#include <grsv_dispatch.h>
#include <grsv_group.h>
#include <grsv_group_names.h>
#include <grsv_jobs.h>
#include <grsv_provider.h>
#include <grsv_trace.h>

#include "grsvd_main.h"

namespace {

std::unique_ptr<SGroup> probeGroup;
std::unique_ptr<SVProtocol> probeExpel;
std::vector<std::unique_ptr<SProvider>> providers;

void records_line()
{
    _traceStream << TRACE_FYI << "probe: child records " << gDispatchControl->NumberOfChildRecords() << endl;
}

class Report : public DelayedJob {
public:
    Report() : DelayedJob("ProbeReport", 0, 1000, 0) {}
    void main() override
    {
        for (size_t k = 0; k < providers.size(); ++k)
            _traceStream << TRACE_FYI << "probe: provider " << static_cast<int>(k) << " status "
                         << providers[k]->deactivateScriptStatus << " exit code "
                         << providers[k]->deactivateScriptExitCode << " result " << providers[k]->deactivateScriptResult
                         << endl;
        records_line();
    }
};

class Children : public DelayedJob {
public:
    explicit Children(std::string s) : DelayedJob("ProbeChildren", 0, 0, 0), scripts(std::move(s)) {}
    void main() override
    {
        std::vector<pid_t> pids;
        // The expel the scripts run for (one phase, no flag); kept to the end, where the
        // providers' records still name it.
        const SGroupName name("probe");
        probeGroup = std::make_unique<SGroup>(nullptr, &name, gkFALSE);
        probeExpel = std::make_unique<SVProtocol>(kProtExpel, probeGroup.get(), nullptr, nullptr);
        SVProtocol *expel = probeExpel.get();
        size_t at = 0;
        for (;;) {
            const size_t bar = scripts.find('|', at);
            providers.push_back(std::make_unique<SProvider>(1, static_cast<unsigned short>(providers.size())));
            SProvider *p = providers.back().get();
            p->deactivate = scripts.substr(at, bar == std::string::npos ? bar : bar - at);
            p->uid = getuid();
            p->gid = getgid();
            p->RunTheDeactivateScript(expel, 1, 1, 1, 0);
            if (p->deactivateChild != nullptr)
                pids.push_back(p->deactivateChild->GetPid());
            if (bar == std::string::npos)
                break;
            at = bar + 1;
        }
        records_line();
        // Every child ends before this cycle does; none is reaped here.
        for (pid_t pid : pids) {
            siginfo_t info;
            while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
            }
        }
        _traceStream << TRACE_FYI << "probe: children ended" << endl;
        new Report;
    }

private:
    std::string scripts;
};

} // namespace

int main(int argc, char **argv)
{
    if (const char *at = getenv("GRSV_PROBE_CLOCK"))
        tpsv_test_clock::set(strtoll(at, nullptr, 10), 0);
    if (const char *scripts = getenv("GRSV_PROBE_CHILDREN"))
        new Children(scripts);
    return grsvd_main(argc, argv);
}
