// The host resource manager's daemon object and control point. The control point is the
// skeleton's (its registry tree, the class factory table of the seven classes, the
// catalog) with what the classes share: one scheduler for their timed operations, the
// two code-set converters, and the DIZ daemon's mode, which it stores from the resource
// manager API's informational codes and tells the host class about.
#ifndef HOSTRM_HOSTRMRMCP_H
#define HOSTRM_HOSTRMRMCP_H

#include <atomic>
#include <shared_mutex>

#include <RMSchedule.h>
#include <cu_iconv.h>
#include <rm_skeleton.h>

#include "HostRMMessages.h"

namespace hostrm {

// The daemon's values: "QOR.SysResRM", "_HOD", 262144, 1048576, the default and full
// trace levels, one dispatch thread (startCallbackThread).
const rmsk::DaemonValues &daemonValues();

// The class factory table and its count (numberOfClasses = 7), in table order: the four
// device classes, "QOR.Host", "QOR.Program", "QOR.HostPublic".
extern const rmsk::ClassEntry resourceClasses[];
extern const unsigned int numberOfClasses;

class HostRMDaemon final : public kestiv_rmf::RMDaemon {
public:
    HostRMDaemon();
};

class HostRMRmcp final : public rmsk::Rmcp, public HostRMServices {
public:
    // (name, value) as the framework takes them ("QOR.SysResRM", 1). Opens the tree and
    // starts the scheduler; takes the process locale from the environment and opens both
    // converters for its code set (one that does not open stays null, and its
    // conversions answer 17). Throws what the framework and the scheduler throw.
    HostRMRmcp(const char *name, int value);
    // cleanup, then the converters closed.
    ~HostRMRmcp();

    // Traced. An informational code 0x1000 to 0x1007 stores its low four bits as the DIZ
    // daemon's mode and has the local host resource report ActiveMgtScopes (when the host
    // class is made and it is monitored); a severe error ends the process; the rest is
    // only traced.
    void asyncError(rm_async_error_level_t level, int code, cu_error_t *error) override;

    kestiv_rmf::RMSchedule *getScheduler() { return itsScheduler.load(); }
    zt_uint32_t getDizMode() override { return itsMode.load(); }
    void *addOperation(const char *name, kestiv_rmf::RMCallback *callback, void *arg, struct timespec *due) override;
    void removeOperation(void *handle) override;
    int convUtf8ToSys(const char *in, char **out) override;
    int convSysToUtf8(const char *in, char **out) override;
    // The scheduler stopped (a harvest that runs is waited for), then the framework's
    // cleanup (RM API stopped, class objects deleted) and the tree. Safe to repeat.
    void cleanup();

private:
    int convert(cu_iconv_t conv, const char *what, const char *in, char **out);

    std::shared_mutex itsSchedulerLock; // held shared while the scheduler is used
    std::atomic<kestiv_rmf::RMSchedule *> itsScheduler;
    cu_iconv_t itsToSys;
    cu_iconv_t itsToUtf8;
    std::atomic<zt_uint32_t> itsMode;
};

// main's steps: the daemon (with every signal a daemon thread must not take blocked in
// the calling thread before anything else starts, so that all later threads inherit the
// mask), the control point; no class is made in main.
class HostRMSteps final : public rmsk::DaemonSteps {
public:
    kestiv_rmf::RMDaemon *makeDaemon(const rmsk::DaemonValues &values) override;
    void deleteDaemon(kestiv_rmf::RMDaemon *daemon) override;
    rmsk::Rmcp *makeRmcp() override;
};

// Blocks, in the calling thread and replacing its mask, SIGHUP, SIGINT, SIGQUIT, SIGUSR1,
// SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, SIGURG, SIGXCPU, SIGXFSZ,
// SIGVTALRM, SIGPROF, SIGWINCH, SIGIO and SIGPWR.
void blockDaemonSignals();

} // namespace hostrm

#endif
