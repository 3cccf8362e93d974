// The runner of external commands. One command at a time per object: as the daemon's
// own user, split into words and executed directly, or as a named user through that
// user's shell with the environment a login would give it. Standard output and error
// are captured through pipes, converted from the command's code set to UTF-8 (a
// character cut between two reads is carried over to the next) and handed piece by
// piece to outputCapture. A run either blocks its caller until the command ends or runs
// on the object's own thread, which reports the end through commandComplete or
// commandError.
//
// The command's process starts with every signal at its default action and none
// blocked, and it is a child that only its runner waits for: a daemon's own reaper of
// ended children (waitpid for any child, or SIGCHLD ignored) never takes its status, and
// it sends the daemon no SIGCHLD. Everything the child needs is prepared before it is
// made, so between its creation and exec it makes only system calls.
#ifndef KESTIV_BASE_CCOMMAND_H
#define KESTIV_BASE_CCOMMAND_H

#include <exception>

#include <CRunnable.h>
#include <zt.h>

namespace kestiv_base {

// Capture flags: bit 0 standard output, bit 1 standard error.
enum : unsigned int {
    CCOMMAND_CAPTURE_STDOUT = 1,
    CCOMMAND_CAPTURE_STDERR = 2,
};

// Completion codes that the runner itself sets. A command ended by signal N completes
// with 128 + N, never 0.
enum : int {
    CCOMMAND_PREPARE_FAILED = 253, // the command's process could not set up its descriptors
    CCOMMAND_NO_HOME = 254,        // the user's home directory cannot be entered
    CCOMMAND_CANNOT_RUN = 255,     // no command word, exec failed, or the identity could not be taken
};

class ZT_EXPORT CCommand : public CRunnable {
public:
    // bufferSize: bytes read from a pipe at a time (at least 64 are used). Throws
    // CNoMemory, CPthreadMutexError or CPthreadCondError.
    explicit CCommand(unsigned int bufferSize);
    // Ends a run that is still busy: the command gets SIGKILL, capturing is given up
    // after two seconds and a run on the object's thread is cancelled after seven; it
    // never waits longer. A waiting run of another thread that does not end by then is
    // abandoned with the object's state (left allocated, so that thread cannot touch
    // freed memory). Not to be called from the object's own commandComplete or
    // commandError.
    ~CCommand();

    // Runs: command is required (CCommandInvalid without); env is a list of NAME=VALUE
    // texts ending in a null entry, or null; capture is the CCOMMAND_CAPTURE_* bits (0:
    // the command runs with standard input, output and error closed). All throw
    // CCommandRunning while a run is busy and leave that run alone.
    //
    // As the daemon's user: the command is split into words (white space separates;
    // ' or " quote a stretch up to the same character, or to the end; no escapes), the
    // first executed (searched along PATH when it has no "/") with the daemon's
    // environment plus env. The waiting form stores the completion code (may be null).
    // Throws CNoMemory, CPipeError, CForkError, CWaitpidError with the error number.
    void runCommandWait(const char *command, char *const *env, int *completion,
                        unsigned int capture);
    void runCommand(const char *command, char *const *env, unsigned int capture);
    // As the named user, in a new process group: the user's groups and identity, the
    // home directory as working directory, and the user's shell (or /bin/sh) given
    // "-c command", with the environment of /etc/environment, PATH (when that file set
    // none) ":/usr/ucb:/bin:/usr/bin", HOME, SHELL, LOGNAME and USER from the user
    // database, then env. A missing user name, or one unknown to the user database,
    // throws CCommandNoUserName; a failing user database CGetpwnamError.
    void runUserCommandWait(const char *command, char *const *env, const char *user,
                            int *completion, unsigned int capture);
    void runUserCommand(const char *command, char *const *env, const char *user,
                        unsigned int capture);

    // Waits for the busy run to end and stores its completion code: 0; -1 at once (code
    // untouched) when nothing is busy. Any thread may call it.
    int waitCompletion(int *completion);
    int isComplete(); // 1 when no run is busy
    void lock();      // the object's mutex (CPthreadMutexError on failure)
    void unlock();

    // Signals to the busy run's command: SIGSTOP, SIGINT, SIGCONT, SIGCONT (quit sends
    // what continue sends) and SIGKILL. Nothing when no command process exists.
    void stopCommand();
    void interruptCommand();
    void continueCommand();
    void quitCommand();
    void killCommand();
    // signal to the busy run's command and, for a run as a named user, to every process
    // of the command's group (what it started and left behind too). False when no
    // command process exists.
    bool signalCommandGroup(int signal);
    // For runs as a named user: the run ends with the command, and what the command left
    // in its group gets SIGTERM; while that still holds the output pipes, SIGKILL graceMs
    // later, and the capture ends soon after that even when a process outside the group
    // still holds the pipes. Negative (the default): the capture lasts until the pipes
    // close, whoever holds them, and nothing left behind is signalled.
    void setLeftoverGrace(int graceMs);

    // For derived classes; the defaults do nothing. They run on the thread that runs
    // the command. outputCapture gets each captured piece in UTF-8, both texts ending in
    // a NUL; a length of 0 means no new text on that stream.
    virtual void outputCapture(char *output, int outputLength, char *error, int errorLength);
    // After a run on the object's thread ended: its completion code; or the exception
    // that made it fail (commandComplete is then not called).
    virtual void commandComplete(int completion);
    virtual void commandError(std::exception &error);

    void *run(void *arg) override;

    // Clears the busy flag and wakes waitCompletion; force 0 leaves a run that the
    // object's thread owns alone. For the cancellation clean-ups.
    void resetBusy(int force);

protected:
    // For derived classes that hand text to a command in its code set: opens the
    // converter from UTF-8 to codeset (cu_iconv_open_1's result: 0 or its error code),
    // then converts a NUL-terminated UTF-8 text into a new text that the caller frees
    // with free() (cu_iconv_str_1's result; 17 when no converter is open).
    int iconvOpenU2S(const char *codeset);
    int iconvStr(const char *text, char **converted);

private:
    struct Data;
    Data *pItsData;

    void setBusy();
    void startRun(const char *command, char *const *env, const char *user, int *completion,
                  unsigned int capture, bool wait);
    void copyParms(const char *command, char *const *env, const char *user);
    void doCommand();
    void readPipe();
    void signalCommand(int signal, unsigned int before, unsigned int after);

    friend void stub_doCommandCleanup(void *command);
    friend void stub_readPipeCleanup(void *command);
};

// Clean-ups of a run, given the object: cancel_parent clears the busy flag unless the
// object's thread owns the run, cancel_child always; stub_doCommandCleanup closes the
// pipes and the converter and ends and collects a command still running;
// stub_readPipeCleanup frees the conversion buffers.
ZT_EXPORT void cancel_parent(void *command);
ZT_EXPORT void cancel_child(void *command);
ZT_EXPORT void stub_doCommandCleanup(void *command);
ZT_EXPORT void stub_readPipeCleanup(void *command);

} // namespace kestiv_base

#endif
