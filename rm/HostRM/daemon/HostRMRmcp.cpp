// The host resource manager's daemon object, control point and start steps: the class
// factory table, the scheduler the classes share (used under a shared lock, so that the
// control point can take it away before the classes go), the converters and the DIZ
// daemon's mode.
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <mutex>
#include <new>

#include <cu_rsrc_hndl.h>
#include <rmf.h>

#include "HostPublicRccp.h"
#include "HostRMRmcp.h"
#include "HostRccp.h"
#include "NetDeviceRccp.h"
#include "ProgramRccp.h"

using namespace kestiv_rmf;

namespace hostrm {

namespace {

// Trace record ids of this file; they stay apart from the host class's, which run from 300 to 305.
enum : unsigned int { kTraceConvOpen = 340, kTraceConv = 341, kTraceAsync = 342, kTraceSched = 343 };

// The dynamic attribute id of ActiveMgtScopes, which is its index in the host class's kDyn table,
// the last of 53 entries. A row added or removed before it there must change this number too, or
// asyncError reports another attribute.
constexpr zt_uint32_t kActiveMgtScopes = 52;

// The four device factories make the same class, NetDeviceRccp; they differ in the two tree paths
// and the short text they pass.
rmsk::Rccp *initATMDevice(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new NetDeviceRccp(name, type, rmcp, "/QOR/ATMDevice/Resources", "/QOR/ATMDevice/Class", "atm");
}
rmsk::Rccp *initEthernetDevice(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new NetDeviceRccp(name, type, rmcp, "/QOR/EthernetDevice/Resources", "/QOR/EthernetDevice/Class", "eth");
}
rmsk::Rccp *initFDDIDevice(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new NetDeviceRccp(name, type, rmcp, "/QOR/FDDIDevice/Resources", "/QOR/FDDIDevice/Class", "fi");
}
rmsk::Rccp *initTokenRingDevice(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new NetDeviceRccp(name, type, rmcp, "/QOR/TokenRingDevice/Resources", "/QOR/TokenRingDevice/Class",
                             "tr");
}
rmsk::Rccp *initHost(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new HostRccp(name, type, rmcp);
}
rmsk::Rccp *initProgram(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new ProgramRccp(name, type, rmcp);
}
rmsk::Rccp *initHostPublic(const char *name, rm_object_type type, rmsk::Rmcp *rmcp)
{
    return new HostPublicRccp(name, type, rmcp);
}

// Filled by position, so the order must follow rmsk::DaemonValues. This one object feeds runMain
// (through daemonValues), the daemon's base constructor and the control point's name.
const rmsk::DaemonValues kDaemon = {
    "QOR.SysResRM", "_HOD", 262144, 1048576, "*:Errors=255,_RMF:Info=2,_HOD:Info=1,_SRA:*=255,_SDK:*=255",
    "*:*=255",      1,      true,
};

// The resource of the host class whose handle names this node, reserved; null when none.
RMRcp *localHost(RMRmcp *rmcp)
{
    // No class is made in main, so a mode code can arrive before the host class is there; the
    // caller then has nothing to report.
    RMRccp *host = rmcp->findRccpByName("QOR.Host");
    if (!host)
        return nullptr;
    struct Find {
        zt_uint64_t node;
        RMRcp *found;
    } find = {rmcp->getNodeId(), nullptr};
    // The callback returns 1 to go on to the next resource and 0 to stop the walk at the match.
    host->enumerateRcps(
        [](void *arg, RMRcp *rcp, int) {
            auto *f = static_cast<Find *>(arg);
            if (cu_get_resource_node_id_1(rcp->getResourceHandle()) != f->node)
                return 1;
            // Reserved inside the walk, so the object cannot go away between being found and being
            // used. The caller owes one unreserve.
            rcp->reserve();
            f->found = rcp;
            return 0;
        },
        &find);
    return find.found;
}

} // namespace

const rmsk::ClassEntry resourceClasses[] = {
    {"QOR.ATMDevice", initATMDevice},   {"QOR.EthernetDevice", initEthernetDevice},
    {"QOR.FDDIDevice", initFDDIDevice}, {"QOR.TokenRingDevice", initTokenRingDevice},
    {"QOR.Host", initHost},             {"QOR.Program", initProgram},
    {"QOR.HostPublic", initHostPublic},
};
// The header declares the table without a size, so users depend on this count; it must change with
// the rows above.
const unsigned int numberOfClasses = 7;

const rmsk::DaemonValues &daemonValues()
{
    return kDaemon;
}

void blockDaemonSignals()
{
    sigset_t set;
    sigemptyset(&set);
    // SIGTERM is not in the list, so it stays deliverable.
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU,
                  SIGURG, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGWINCH, SIGIO, SIGPWR})
        sigaddset(&set, s);
    // SIG_SETMASK replaces the mask instead of adding to it: a signal that was blocked before and
    // is not listed becomes unblocked here.
    pthread_sigmask(SIG_SETMASK, &set, nullptr);
}

HostRMDaemon::HostRMDaemon()
    : RMDaemon(kDaemon.rmName, kDaemon.traceFileSize, kDaemon.workSpace, kDaemon.traceLevels, kDaemon.traceOnLevels,
               0)
{
}

HostRMRmcp::HostRMRmcp(const char *name, int value)
    : rmsk::Rmcp(name, value, resourceClasses, numberOfClasses, &catalog(), {0x10007, 8}), itsScheduler(nullptr),
      itsToSys(nullptr), itsToUtf8(nullptr), itsMode(0)
{
    itsScheduler.store(new RMSchedule());
    // Must come before nl_langinfo: until the locale is taken from the environment, CODESET names
    // the code set of the "C" locale, and both converters would be opened for that one.
    setlocale(LC_ALL, "");
    const char *codeset = nl_langinfo(CODESET);
    int rc = cu_iconv_open_1(codeset, 4, &itsToUtf8);
    // A null converter is the mark that convert and the destructor test, so a failed open must not
    // leave another value here. The daemon goes on without conversion.
    if (rc != 0)
        itsToUtf8 = nullptr;
    rmsk::traceText(kTraceConvOpen, "cu_iconv_open_1 %s to UTF-8: %d", codeset, rc);
    rc = cu_iconv_open_1(codeset, 5, &itsToSys);
    if (rc != 0)
        itsToSys = nullptr;
    rmsk::traceText(kTraceConvOpen, "cu_iconv_open_1 UTF-8 to %s: %d", codeset, rc);
}

HostRMRmcp::~HostRMRmcp()
{
    // Before the converters are closed: a harvest still running on the scheduler compares host
    // names through them.
    cleanup();
    if (itsToSys)
        cu_iconv_close_1(itsToSys);
    if (itsToUtf8)
        cu_iconv_close_1(itsToUtf8);
}

void HostRMRmcp::cleanup()
{
    // The scheduler goes first: a harvest it runs touches a host resource object, which
    // the framework's cleanup deletes. Once it is taken away nothing is scheduled.
    RMSchedule *s = nullptr;
    {
        // Taken exclusively, this waits for calls of addOperation and removeOperation in progress;
        // later ones find null. On a repeated cleanup the exchange yields null.
        std::unique_lock<std::shared_mutex> g(itsSchedulerLock);
        s = itsScheduler.exchange(nullptr);
    }
    // Deleted outside the lock. The deletion waits for a running harvest, and that harvest may
    // call addOperation, which needs the shared lock; holding the exclusive one here would block
    // both.
    deleteExact(s);
    rmsk::Rmcp::cleanup();
}

// Answers null both when the scheduler is gone and when it threw. HostRcp keeps that null as
// "nothing scheduled", so it needs no other error path.
void *HostRMRmcp::addOperation(const char *name, RMCallback *callback, void *arg, struct timespec *due)
{
    std::shared_lock<std::shared_mutex> g(itsSchedulerLock);
    RMSchedule *s = itsScheduler.load();
    if (!s)
        return nullptr;
    try {
        return s->addOperation(name, callback, arg, due);
    } catch (const std::exception &e) {
        cu_error_t *err = RMMapExceptionToError(e);
        rmsk::traceError(kTraceSched, "addOperation", __LINE__, __FILE__, err);
        cu_rel_error_1(err);
        return nullptr;
    }
}

// After cleanup this does nothing. Host resources deleted by the framework's cleanup still come
// here with handles of a scheduler that no longer exists, and those must not be passed on.
void HostRMRmcp::removeOperation(void *handle)
{
    std::shared_lock<std::shared_mutex> g(itsSchedulerLock);
    if (RMSchedule *s = itsScheduler.load())
        s->removeOperation(handle);
}

// Shared body of the two conversions. *out is null unless the result is 0; on success the caller
// owns the text and releases it with free. A null input is converted as an empty text.
int HostRMRmcp::convert(cu_iconv_t conv, const char *what, const char *in, char **out)
{
    *out = nullptr;
    if (!conv)
        return CU_ICONV_INVALID;
    // Only the traced copy is cut to 255 characters; the conversion below takes the whole input.
    char text[256];
    snprintf(text, sizeof text, "%s: %s", what, in ? in : "");
    rmsk::traceText(kTraceConv, "%s", text);
    unsigned int inLength = 0, outLength = 0;
    char *result = nullptr;
    const int rc = cu_iconv_str_1(conv, 0, const_cast<char *>(in ? in : ""), &inLength, &result, &outLength);
    if (rc == 0)
        *out = result;
    rmsk::traceText(kTraceConv, "%s: %d", what, rc);
    return rc;
}

int HostRMRmcp::convUtf8ToSys(const char *in, char **out)
{
    return convert(itsToSys, "convUtf8ToSys", in, out);
}

int HostRMRmcp::convSysToUtf8(const char *in, char **out)
{
    return convert(itsToUtf8, "convSysToUtf8", in, out);
}

void HostRMRmcp::asyncError(rm_async_error_level_t level, int code, cu_error_t *error)
{
    rmsk::traceText(kTraceAsync, "asyncError level %d code 0x%x", static_cast<int>(level), code);
    if (level == RM_ASYNC_INFORMATION && code >= 0x1000 && code <= 0x1007) {
        // The mode is stored before the report, because the report computes ActiveMgtScopes from
        // getDizMode. Code 0x1003 gives mode 3, which the host class reports as 1 + 2 + 4 = 7.
        itsMode.store(static_cast<zt_uint32_t>(code) & 0xf);
        if (RMRcp *host = localHost(this)) {
            int id = static_cast<int>(kActiveMgtScopes);
            // With a null response the value goes out as a notification, and the resource drops
            // the id when nobody monitors it.
            host->reportDynAttributeValues(&id, 1, nullptr);
            host->unreserve();
        }
        return;
    }
    if (level == RM_ASYNC_ERROR_SEVERE) {
        rmsk::traceError(kTraceAsync, "asyncError", __LINE__, __FILE__, error);
        rmsk::endProcess();
    }
}

// Lack of memory leaves as an RMOperError, the framework's own error type. The argument is not
// used, since the daemon's constructor reads kDaemon itself.
RMDaemon *HostRMSteps::makeDaemon(const rmsk::DaemonValues &)
{
    HostRMDaemon *d = nullptr;
    try {
        d = new HostRMDaemon;
    } catch (const std::bad_alloc &) {
        d = nullptr;
    }
    if (!d)
        throw RMOperError(__func__, __LINE__, __FILE__, "new HostRMDaemon", 0);
    // Before the control point starts any thread: all of them inherit the mask.
    blockDaemonSignals();
    return d;
}

void HostRMSteps::deleteDaemon(RMDaemon *daemon)
{
    // The cast relies on the pointer having come from makeDaemon, which makes no other type.
    delete static_cast<HostRMDaemon *>(daemon);
}

rmsk::Rmcp *HostRMSteps::makeRmcp()
{
    // Only bad_alloc is translated; what the framework or the scheduler throws passes through
    // unchanged.
    try {
        return new HostRMRmcp(kDaemon.rmName, 1);
    } catch (const std::bad_alloc &) {
        throw RMOperError(__func__, __LINE__, __FILE__, "new HostRMRmcp", 0);
    }
}

} // namespace hostrm
