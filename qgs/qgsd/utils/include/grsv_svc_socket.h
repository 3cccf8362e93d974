// The controller link of grsvd: its end of the service controller's socket, set up
// through the daemon start-up library, and the callbacks the library calls for each
// request (stops, trace on and off, refresh, long status, and the group-services
// requests 776 to 787, 998 and 999). The callbacks answer through the library's reply
// streams, or, for the status displays, through the trace stream switched to the reply.
// It also holds the process-wide stop request that ends the dispatcher's loop, and sets
// the global trace level.
//
// Request data is read within the length the library hands over, NUL or not. A locale
// named by a request reaches setlocale and catopen only when grsv_locale_name_ok accepts
// it. One thread: every callback runs inside HandleInput, on the dispatcher's thread.
#ifndef GRSV_SVC_SOCKET_H
#define GRSV_SVC_SOCKET_H

#include <stddef.h>

#include <grsv_dispatch.h>

// True while the daemon still waits for the topology daemon at start-up (the signal
// handling and the long status read it; the topology client clears it).
extern int waitingForTpsv;

class SVCSocket : public QgsTSocket {
public:
    static constexpr int noStopRequested = 0, voluntaryStopRequested = 1, forceStopRequested = 2,
                         cancelStopRequested = 3;

    // Joins the controller (or, from a shell, starts as a daemon of its own): the library
    // takes the exclusive lock of path and projectId, so a second daemon fails; then the
    // run directory and the fixed priority. 0, or 1000 plus the library's code after two
    // error lines.
    static int InitSVC(int restarts, int traceLevel, const char *path, int projectId);

    // The controller socket: registered with the dispatcher, closed by the destructor.
    SVCSocket(int descriptor, int restarts);
    ~SVCSocket() override;

    // One request: the library reads it and calls the callback.
    void HandleInput() override;
    // A pause of the start-up, before the dispatcher runs: waits the seconds (on the
    // clock seam), then serves a request the controller sent meanwhile and the signals
    // recorded; a stop asked for ends the daemon there ("SVC has told us to stop.", the
    // died mark, exit 0). Without a controller link only the wait and the signals.
    static void PauseServing(unsigned seconds);
    // "SVCSocket[socketFd: N]".
    void WriteData(TraceStream &ts) override;

    static int StopLevel() { return stopRequested; }
    static Boolean StopConditionSet() { return stopRequested != noStopRequested; }
    static Boolean VoluntaryStopConditionSet() { return stopRequested == voluntaryStopRequested; }
    static Boolean ForceStopConditionSet() { return stopRequested == forceStopRequested; }
    static Boolean CancelStopConditionSet() { return stopRequested == cancelStopRequested; }
    static Boolean AmIStartedBySVC() { return started_by_SVC; }

    // The global trace level; setting it writes "New TraceLevel=0x..." and returns it.
    static int GlobalTraceSetting();
    static int SetGlobalTracing(int level);

    // A normal stop: the line (a GS_STOP_ST record); the loop ends after its cycle.
    static void StopNormal();
    // Forced (exit 6) and cancel (exit 7) stops end the process at once, after the died mark.
    static void StopForced();
    static void StopCancel(int signal);
    // Records the stop level of a signal and writes its stop line ("Received signal[NAME]. "
    // and text).
    static void StopByOtherSignal(int level, const char *signalName, const char *text);

    static void TraceBegin(int longTrace);
    static void TraceEnd();
    static void Refresh();
    static void LongStatus();
    static void LocaleSpecificLongStatus(const char *locale);
    static void CanonicalLongStatus();
    // The group-services requests; always 0. data holds length bytes (no NUL needed).
    static int OtherReq(int code, int first, int second, char *data, int length);
    // The request's name for the trace ("GRSV_MG", ..., "Invalid request.").
    static const char *WriteSVCRequest(short code);

    // Leading blanks, tabs, newlines and carriage returns skipped; "0x" or "0X" then
    // hexadecimal, else decimal (what does not parse counts 0; too large saturates).
    static long HexStrToLong(const char *text);

    static SVCSocket *theSVCSocket;
    static int theSVCSocketFd;

private:
    static int stopRequested;
    static Boolean started_by_SVC;
};

#endif
