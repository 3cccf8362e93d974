// The daemon base of the class-based daemons. init gives a daemon its run and log
// directories, its trace file, the upkeep of old trace and core files and its place
// under the service controller (through the daemon start-up library); handleSVC then
// waits for controller requests and turns each into a call of one virtual operation,
// whose defaults make a usable daemon by themselves.
//
// One CDaemon serves a process: init registers it in a process-wide pointer through
// which the start-up library's handlers reach it. handleSVC, the request operations and
// printString/printShortStatus run on one thread, the loop thread. A SIGTERM (the
// controller's stop-cancel) may arrive on any thread: it only notes the signal and wakes
// the loop, which calls stopCancel itself.
#ifndef KESTIV_BASE_CDAEMON_H
#define KESTIV_BASE_CDAEMON_H

#include <string>

#include <zt.h>

namespace kestiv_base {

class ZT_EXPORT CDaemon {
public:
    // With DAE_DEBUG set to exactly "stop", waits until the process receives SIGCONT
    // (so that a debugger can attach). Throws CNoMemory.
    CDaemon();
    // Forgets the daemon: later controller requests do nothing. Not virtual: a daemon
    // is destroyed through its own class.
    ~CDaemon();
    CDaemon(const CDaemon &) = delete;
    CDaemon &operator=(const CDaemon &) = delete;

    // Changes to runDir, tidies both directories (old traces and cores within
    // workingSpaceLimit bytes, room kept for a trace of traceSize bytes), makes
    // <logDir>/trace the trace file of traceSize bytes, applies the normal trace
    // specification, and joins the controller (the master or any parent but inetd;
    // inherited descriptors stay open). Afterwards the run directory is current and the
    // file creation mask is 022. Throws CNoRuntimeDir, CBadCd, CPathTooLong, CException
    // (trace file name; "dae_init", with the thread's current error describing the
    // failure detail), CTraceLibError (trace file size), CNoMemory and what the
    // directory listings throw; nothing that init made stays behind.
    void init(const std::string &runDir, const std::string &logDir, unsigned int traceSize,
              long workingSpaceLimit, const std::string &normalTraceSpec,
              const std::string &detailedTraceSpec);

    // The request loop: returns the exit code once a stop was requested; -1 with errno
    // ETIME after timeoutMicros (0: no limit) without a stop, having looked for a
    // request at least once; -1 with the wait's errno when waiting fails. Throws
    // CException (code 1) before a successful init.
    virtual int handleSVC(int timeoutMicros);

    // The operations that the requests reach; each default writes its trace record.
    virtual void stopNormal();           // exit code 0
    virtual void stopForce();            // exit code 0
    virtual void stopCancel(int signal); // exit code 0 (SIGTERM)
    virtual void traceOn(int longTrace); // >0: the detailed specification, else normal
    virtual void traceOff();             // every category of every component to 0
    virtual void refresh();
    virtual void getStatus();
    // Numbered requests (256 and above) with the request's data, NUL-terminated (null
    // and 0 when it has none). 1001: traceDetail of the data; 1002: debugControl of
    // the data; others: 0. A nonzero result makes the reply an error.
    virtual int otherRequest(short code, short parm1, short parm2, const void *data,
                             int length);
    virtual int traceDetail(const std::string &traceSpec); // applies it; 0
    virtual int debugControl(const std::string &text);     // 0

    // Handles one pending controller request.
    void doRequest();
    // Text for the requester of the request being answered: its result, -1 when none
    // is being answered. For use in the request operations.
    static int printString(const char *format, ...) __attribute__((format(printf, 1, 2)));
    // Puts the controller's short status of the daemon into the long status being
    // built: its result, -1 when none is being built.
    static int printShortStatus();
    // Stores the exit code and asks the loop to return it at its next turn (from any
    // thread; async-signal-safe).
    void setExitCode(int exitCode);
    // Moves the daemon to new run and log directories: tidies them, moves the trace
    // file and changes to the run directory. Throws CInvalidParameter (a directory
    // missing), CPathTooLong, CException (trace file name), CBadCd; nothing is undone
    // when a later step fails.
    void switchDirectories(const std::string &runDir, const std::string &logDir);

private:
    void stopExecution(int status);
    int ManageWorkingSpace(const std::string &runDir, const std::string &logDir,
                           long workingSpaceLimit, unsigned int traceSize);
    friend void stubStopCancel(int signal);

    struct Data;
    Data *pItsData;
};

// The entries of the handler table given to the start-up library: each calls the
// operation of the same name on the registered daemon, and does nothing (stubOtherRequest
// returns 0) when none is registered. stubStopCancel is the SIGTERM handler.
ZT_EXPORT void stubStopNormal();
ZT_EXPORT void stubStopForce();
ZT_EXPORT void stubStopCancel(int signal);
ZT_EXPORT void stubTraceOn(int longTrace);
ZT_EXPORT void stubTraceOff();
ZT_EXPORT void stubRefresh();
ZT_EXPORT void stubGetStatus();
ZT_EXPORT int stubOtherRequest(int code, int parm1, int parm2, char *data, int length);

} // namespace kestiv_base

#endif
