// One run of one action's command for one event: an audit record before the command
// starts, the command run as "root" through root's shell with "-c" and the action's Command
// as stored, in the event's RIRU environment plus the action's own variables, its standard
// error (and, when asked, its standard output) kept up to 2048 bytes a stream, and a second
// record with the exit status and what was kept. The daemon builds no shell line: the event
// reaches the command only through the environment.
#ifndef RIRU_RUNCOMMAND_H
#define RIRU_RUNCOMMAND_H

#include <sys/time.h>

#include <CCommand.h>
#include <zt.h>

namespace riru {

class Event;
struct Record;

// Where a run's audit records go: the condition class writes them to the audit log (each
// record's input is the structured data of an "AddRecord" action; the writer copies what
// it keeps). Called from the worker threads, several at once.
class ERAuditSink {
public:
    virtual ~ERAuditSink();
    virtual int makeAuditRecord(zt_structured_data_t *input) = 0;
};

class RunCommand : public kestiv_base::CCommand {
public:
    // The user the commands run as.
    static constexpr const char *kUser = "root";
    // The bytes kept of each captured stream.
    static constexpr int kOutputLimit = 2048;

    // sink may be null (no records). eventType, conditionName and eventResponseName are
    // the event's and must outlive the run; command and actionVars (a string array or
    // null) are copied. The environment is the event's current list (its strings, not
    // copied) followed by the action's variables, in order, and a null entry. capture:
    // CCOMMAND_CAPTURE_* bits. Throws kestiv_base::CNoMemory.
    RunCommand(ERAuditSink *sink, const char *eventType, const char *conditionName, const char *command,
               const char *eventResponseName, const struct timeval *eventTime, zt_uint32_t checkReturnCode,
               zt_int32_t expectedReturnCode, const zt_array_t *actionVars, Event *event, zt_uint32_t capture,
               unsigned int bufferSize);
    virtual ~RunCommand();

    // Runs the command to its end on the calling thread (a worker): the announcing record,
    // the command, then commandComplete. A failure of the runner (no command, a failed
    // user look-up, fork, pipe or wait) is traced and ends the run without a completion
    // record. Never throws.
    void startCommand();

    // Appends each piece of the captured streams to its buffer, as far as 2048 bytes go.
    void outputCapture(char *output, int outputLength, char *error, int errorLength) override;
    // The completion record for the exit status (templates 8 to 19).
    void commandComplete(int status) override;
    // Turns the exception into an error object, traces and releases it.
    void commandError(std::exception &error) override;

    Event *getEvent() const { return itsEvent; }
    char *const *getEnvironment() const { return itsEnv; }
    const char *getOutput() const { return itsStdout; }
    int getOutputLength() const { return itsStdoutLength; }
    const char *getError() const { return itsStderr; }
    int getErrorLength() const { return itsStderrLength; }

private:
    void head(Record &r, zt_uint32_t category, zt_uint32_t templateId) const;

    zt_uint32_t itsCapture;
    ERAuditSink *itsSink;
    const char *itsEventType;
    const char *itsConditionName;
    char *itsCommand;
    const char *itsEventResponseName;
    struct timeval itsEventTime;
    zt_uint32_t itsCheckReturnCode;
    zt_int32_t itsExpectedReturnCode;
    Event *itsEvent;
    char **itsEnv;
    zt_array_t *itsActionVars;
    char itsStdout[kOutputLimit + 1];
    zt_int32_t itsStdoutLength;
    char itsStderr[kOutputLimit + 1];
    zt_int32_t itsStderrLength;
};

// The template and category of a completion record, by the case (exposed for the tests).
struct CompletionKind {
    zt_uint32_t templateId;
    zt_uint32_t category;
};
CompletionKind completionKind(bool checks, bool matches, bool stdoutKept, bool stderrKept);

} // namespace riru

#endif
