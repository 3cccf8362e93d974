// The daemon base. The start-up library calls plain stub functions, which reach the one
// registered daemon object; the loop waits on the controller socket and on a wake-up
// pipe. A stop request's operation runs on the loop thread and ends the loop at its
// next turn; a SIGTERM only notes its signal and writes to the pipe (all that is safe
// in a signal handler), and the loop then calls stopCancel in its own thread.
#include <CDaemon.h>
#include <CException.h>
#include <CTraceComponent.h>

#include <dae.h>
#include <tr_trace.h>

#include "working_space.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestiv_base {

namespace {

// Trace records of "_SDK", "Info" category at level 1.
enum : unsigned int {
    kCatInfo = 1,
    kCatExceptions = 2,
    kTrInit = 7,
    kTrStopNormal = 9,
    kTrStopForce = 10,
    kTrStopCancel = 11,
    kTrTraceOn = 12,
    kTrTraceOnLong = 13,
    kTrTraceOff = 14,
    kTrRefresh = 15,
    kTrStatus = 16,
    kTrOther = 17,
    kTrOtherTrace = 18,
    kTrWaitFailed = 85,
    kTrTimedOut = 86,
};

constexpr size_t kPathMax = 4095;
constexpr int kNoSpaceForTraceFile = 35;
// The master (1) or any parent but inetd (4).
constexpr dae_parent_t kPermittedParents = 1 | 4;

std::atomic<CDaemon *> g_daemon{nullptr};

std::string traceFileName(const std::string &logDir)
{
    if (logDir.size() + 7 > kPathMax)
        throw CPathTooLong();
    return logDir + (!logDir.empty() && logDir.back() == '/' ? "" : "/") + "trace";
}

void setTraceFile(const std::string &logDir)
{
    const std::string name = traceFileName(logDir);
    if (int rc = tr_set_filename_1(name.c_str()); rc != 0 && rc != kNoSpaceForTraceFile)
        throw CException(rc);
}

std::string copyOf(const std::string &s)
{
    try {
        return s;
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
}

} // namespace

struct CDaemon::Data {
    std::atomic<int> exitCode{0};
    std::atomic<int> stopFlag{0};
    pthread_t loopThread{};
    int initialised = 0;
    long workingSpaceLimit = 0;
    CTraceComponent *trace = nullptr;
    unsigned int traceSize = 0;
    std::string normalSpec;
    std::string detailedSpec;
    dae_req_sock_t handlers = {};
    int controllerSocket = -1;
    dae_parent_t parents = 0;
    int wake[2] = {-1, -1};            // written by setExitCode and the SIGTERM handler
    std::atomic<int> pendingCancel{0}; // the signal of a stop-cancel not yet handled

    void wakeLoop()
    {
        if (wake[1] >= 0) {
            const int saved = errno;
            char c = 0;
            (void)!write(wake[1], &c, 1); // a full pipe is awake enough
            errno = saved;
        }
    }
    void closeWake()
    {
        for (int &fd : wake) {
            if (fd >= 0)
                close(fd);
            fd = -1;
        }
    }
    // Undoes what a failed init made.
    void release()
    {
        normalSpec.clear();
        detailedSpec.clear();
        if (trace)
            CTraceManager::deleteComponent(trace);
        trace = nullptr;
        closeWake();
    }
};

CDaemon::CDaemon() : pItsData(nullptr)
{
    try {
        pItsData = new Data;
    } catch (const std::bad_alloc &) {
        throw CNoMemory();
    }
    const char *debug = std::getenv("DAE_DEBUG");
    if (debug && std::strcmp(debug, "stop") == 0)
        dae_pause_for_debugger();
}

CDaemon::~CDaemon()
{
    Data &d = *pItsData;
    d.initialised = 0;
    CDaemon *self = this;
    g_daemon.compare_exchange_strong(self, nullptr);
    d.release();
    delete pItsData;
}

void CDaemon::init(const std::string &runDir, const std::string &logDir, unsigned int traceSize,
                   long workingSpaceLimit, const std::string &normalTraceSpec,
                   const std::string &detailedTraceSpec)
{
    Data &d = *pItsData;
    if (d.initialised)
        throw CException("CDaemon::init: already initialised", 1, __LINE__, __FILE__, d.trace,
                         0, kCatExceptions, 1);
    struct stat st;
    if (runDir.empty() || stat(runDir.c_str(), &st) != 0)
        throw CNoRuntimeDir();
    if (chdir(runDir.c_str()) != 0)
        throw CBadCd(errno);
    d.exitCode = 0;
    d.stopFlag = 0;
    d.pendingCancel = 0;
    d.release();
    d.controllerSocket = -1;
    d.workingSpaceLimit = workingSpaceLimit;
    d.traceSize = traceSize;
    cu_error_t *startupError = nullptr;
    try {
        ManageWorkingSpace(runDir, logDir, workingSpaceLimit, traceSize);
        setTraceFile(logDir);
        if (int rc = tr_set_size_1(traceSize); rc != 0 && rc != kNoSpaceForTraceFile)
            throw CTraceLibError(rc);
        d.normalSpec = copyOf(normalTraceSpec);
        d.detailedSpec = copyOf(detailedTraceSpec);
        tr_set_trace_levels_1(d.normalSpec.c_str());
        d.trace = CTraceManager::newComponent("_SDK", nullptr, 0);
        d.trace->recordId(kCatInfo, 1, kTrInit);

        d.handlers = {stubStopNormal, stubStopForce,  stubStopCancel, stubTraceOn,
                      stubTraceOff,   stubRefresh,    stubGetStatus,  stubOtherRequest};
        d.controllerSocket = -1; // any descriptor number
        dae_init_SVC_sock(&d.controllerSocket, &d.handlers, 0);
        dae_init_keep_files_open(1);
        dae_init_keep_files_open(4);
        d.parents = kPermittedParents;
        g_daemon = this;
        const pid_t before = getpid();
        dae_error_detail_t detail = {};
        if (int rc = dae_init(&d.parents, &detail); rc != 0) {
            // The exception can say no more than its code: the thread's current error
            // carries the detail, as the daemons print it (made current again below,
            // after the clean-up's trace calls have cleared it).
            cu_pkg_error_1(&startupError, rc, nullptr, nullptr, 0, 0,
                           "%s: \"%s\", detected in %s,%s at line %d", detail.dae_routine,
                           detail.dae_error_string, detail.dae_filename,
                           detail.dae_fileversion, detail.dae_fileline);
            cu_pset_error_1(startupError);
            throw CException("dae_init", rc, __LINE__, __FILE__, d.trace, 0, kCatExceptions, 1);
        }
        if (getpid() != before) {
            // dae_init detached into a child, which inherits no trace file.
            setTraceFile(logDir);
            tr_set_size_1(traceSize);
        }
        if (chdir(runDir.c_str()) != 0)
            throw CBadCd(errno);
        umask(022);
        if (pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw CException("pipe2", errno, __LINE__, __FILE__, d.trace, 0, kCatExceptions, 1);
    } catch (...) {
        d.release();
        if (startupError) {
            cu_pset_error_1(startupError);
            cu_rel_error_1(startupError);
        }
        throw;
    }
    d.initialised = 1;
    if (d.pendingCancel)
        d.wakeLoop();
}

int CDaemon::ManageWorkingSpace(const std::string &runDir, const std::string &logDir,
                                long workingSpaceLimit, unsigned int traceSize)
{
    return detail::manageWorkingSpace(runDir, logDir, workingSpaceLimit, traceSize);
}

int CDaemon::handleSVC(int timeoutMicros)
{
    Data &d = *pItsData;
    if (!d.initialised) {
        CTraceComponent *trace = CTraceManager::newComponent("_SDK", nullptr, 0);
        CException e("CDaemon::handleSVC", 1, __LINE__, __FILE__, trace, 0, kCatExceptions, 1);
        CTraceManager::deleteComponent(trace);
        throw e;
    }
    d.loopThread = pthread_self();
    timespec deadline = {};
    if (timeoutMicros != 0) {
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMicros / 1000000;
        deadline.tv_nsec += static_cast<long>(timeoutMicros % 1000000) * 1000;
        if (deadline.tv_nsec >= 1000000000) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000;
        }
    }
    for (bool first = true;; first = false) {
        if (int signal = d.pendingCancel.exchange(0); signal != 0)
            stopCancel(signal);
        if (d.stopFlag)
            return d.exitCode;
        timespec left = {};
        timespec *wait = nullptr;
        if (timeoutMicros != 0) {
            timespec now;
            clock_gettime(CLOCK_MONOTONIC, &now);
            left.tv_sec = deadline.tv_sec - now.tv_sec;
            left.tv_nsec = deadline.tv_nsec - now.tv_nsec;
            if (left.tv_nsec < 0) {
                left.tv_sec -= 1;
                left.tv_nsec += 1000000000;
            }
            if (left.tv_sec < 0) {
                if (!first) {
                    d.trace->recordId(kCatInfo, 1, kTrTimedOut);
                    errno = ETIME;
                    return -1;
                }
                left = {}; // one look at the socket
            }
            wait = &left;
        }
        // Without a controller (another parent started the daemon) only the time-out
        // and a stop end the wait.
        pollfd fds[2] = {{d.wake[0], POLLIN, 0}, {d.controllerSocket, POLLIN, 0}};
        const nfds_t count = d.controllerSocket >= 0 ? 2 : 1;
        int rc = ppoll(fds, count, wait, nullptr);
        if (rc < 0) {
            int error = errno;
            d.trace->recordData(kCatInfo, 1, kTrWaitFailed, 2, &rc, 4, &error, 4);
            if (error != EINTR) {
                errno = error;
                return -1;
            }
            continue;
        }
        if (fds[0].revents & POLLIN) {
            char buf[64];
            while (read(d.wake[0], buf, sizeof buf) > 0) {
            }
        }
        if (count == 2 && (fds[1].revents & (POLLIN | POLLERR | POLLHUP)))
            doRequest();
    }
}

void CDaemon::doRequest()
{
    dae_SVC_req();
}

void CDaemon::setExitCode(int exitCode)
{
    pItsData->exitCode = exitCode;
    pItsData->stopFlag = 1;
    pItsData->wakeLoop();
}

void CDaemon::stopExecution(int status)
{
    std::exit(status);
}

void CDaemon::stopNormal()
{
    pItsData->trace->recordId(kCatInfo, 1, kTrStopNormal);
    setExitCode(0);
}

void CDaemon::stopForce()
{
    pItsData->trace->recordId(kCatInfo, 1, kTrStopForce);
    setExitCode(0);
}

void CDaemon::stopCancel(int)
{
    // Called on the loop thread (the SIGTERM handler only notes the signal); from any
    // other thread setExitCode wakes the loop.
    pItsData->trace->recordId(kCatInfo, 1, kTrStopCancel);
    setExitCode(0);
}

void CDaemon::traceOn(int longTrace)
{
    Data &d = *pItsData;
    if (longTrace > 0) {
        d.trace->recordId(kCatInfo, 1, kTrTraceOnLong);
        tr_set_trace_levels_1(d.detailedSpec.c_str());
    } else {
        d.trace->recordId(kCatInfo, 1, kTrTraceOn);
        tr_set_trace_levels_1(d.normalSpec.c_str());
    }
}

void CDaemon::traceOff()
{
    pItsData->trace->recordId(kCatInfo, 1, kTrTraceOff);
    tr_set_trace_levels_1("*:*=0");
}

void CDaemon::refresh()
{
    pItsData->trace->recordId(kCatInfo, 1, kTrRefresh);
}

void CDaemon::getStatus()
{
    pItsData->trace->recordId(kCatInfo, 1, kTrStatus);
}

int CDaemon::otherRequest(short code, short, short, const void *data, int length)
{
    Data &d = *pItsData;
    d.trace->recordInt32(kCatInfo, 1, kTrOther, code);
    if (code != 1001 && code != 1002)
        return 0;
    // The data is NUL-terminated by the library; the length bounds it all the same.
    const char *text = static_cast<const char *>(data);
    const std::string arg = text && length > 0 ? std::string(text, strnlen(text, static_cast<size_t>(length))) : std::string();
    if (code == 1002)
        return debugControl(arg);
    if (!arg.empty())
        d.trace->recordString(kCatInfo, 1, kTrOtherTrace, arg.c_str());
    return traceDetail(arg);
}

int CDaemon::traceDetail(const std::string &traceSpec)
{
    tr_set_trace_levels_1(traceSpec.c_str());
    return 0;
}

int CDaemon::debugControl(const std::string &)
{
    return 0;
}

int CDaemon::printString(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int rc = dae_inform_vprintf(format, ap);
    va_end(ap);
    return rc;
}

int CDaemon::printShortStatus()
{
    return dae_status_short();
}

void CDaemon::switchDirectories(const std::string &runDir, const std::string &logDir)
{
    struct stat st;
    if (runDir.empty() || logDir.empty() || stat(runDir.c_str(), &st) != 0 ||
        stat(logDir.c_str(), &st) != 0)
        throw CInvalidParameter();
    ManageWorkingSpace(runDir, logDir, pItsData->workingSpaceLimit, pItsData->traceSize);
    setTraceFile(logDir);
    if (chdir(runDir.c_str()) != 0)
        throw CBadCd(errno);
}

// ---- The handler table -----------------------------------------------------------------

void stubStopNormal()
{
    if (CDaemon *d = g_daemon.load())
        d->stopNormal();
}

void stubStopForce()
{
    if (CDaemon *d = g_daemon.load())
        d->stopForce();
}

void stubStopCancel(int signal)
{
    // In a signal handler: note the signal and wake the loop, nothing more.
    if (CDaemon *d = g_daemon.load()) {
        d->pItsData->pendingCancel = signal;
        d->pItsData->wakeLoop();
    }
}

void stubTraceOn(int longTrace)
{
    if (CDaemon *d = g_daemon.load())
        d->traceOn(longTrace);
}

void stubTraceOff()
{
    if (CDaemon *d = g_daemon.load())
        d->traceOff();
}

void stubRefresh()
{
    if (CDaemon *d = g_daemon.load())
        d->refresh();
}

void stubGetStatus()
{
    if (CDaemon *d = g_daemon.load())
        d->getStatus();
}

int stubOtherRequest(int code, int parm1, int parm2, char *data, int length)
{
    // The library widened the packet's 16-bit fields; narrowing gives them back.
    if (CDaemon *d = g_daemon.load())
        return d->otherRequest(static_cast<short>(code), static_cast<short>(parm1),
                               static_cast<short>(parm2), data, length);
    return 0;
}

} // namespace kestiv_base
