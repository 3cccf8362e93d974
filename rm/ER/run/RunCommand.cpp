// A response command run. The two audit records are structured data of the "AddRecord"
// input form: the time, the category, the template and 1, then the template's fields.
#include <stdlib.h>
#include <string.h>

#include <CException.h>
#include <rmf.h>
#include <rm_skeleton.h>

#include "Event.h"
#include "RunCommand.h"

namespace riru {

namespace {

enum : unsigned int { kTraceRun = 220, kTraceRunError = 221, kTraceComplete = 222 };

zt_int64_t microsNow()
{
    struct timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<zt_int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

zt_int64_t micros(const struct timeval &t)
{
    return static_cast<zt_int64_t>(t.tv_sec) * 1000000 + t.tv_usec;
}

} // namespace

// Structured data of up to 13 elements on the stack: the records are built and handed to
// the sink, which copies what it keeps.
struct Record {
    zt_uint32_t element_count = 0;
    zt_uint32_t pad = 0;
    zt_structured_data_element_t elements[13];
    void add(zt_data_type_t type, zt_value_t v)
    {
        elements[element_count].data_type = type;
        elements[element_count].pad = 0;
        elements[element_count].value = v;
        ++element_count;
    }
    void i64(zt_int64_t x)
    {
        zt_value_t v;
        v.val_int64 = x;
        add(ZT_INT64, v);
    }
    void u32(zt_uint32_t x)
    {
        zt_value_t v;
        v.val_uint64 = 0;
        v.val_uint32 = x;
        add(ZT_UINT32, v);
    }
    void i32(zt_int32_t x)
    {
        zt_value_t v;
        v.val_uint64 = 0;
        v.val_int32 = x;
        add(ZT_INT32, v);
    }
    void str(const char *s)
    {
        zt_value_t v;
        v.ptr_char = const_cast<char *>(s ? s : "");
        add(ZT_CHAR_PTR, v);
    }
    zt_structured_data_t *sd() { return reinterpret_cast<zt_structured_data_t *>(this); }
};
static_assert(offsetof(Record, elements) == offsetof(zt_structured_data_t, elements), "record layout");

namespace {

char *copyText(const char *s)
{
    char *d = strdup(s ? s : "");
    if (!d)
        throw kestiv_base::CNoMemory();
    return d;
}

} // namespace

ERAuditSink::~ERAuditSink() = default;

CompletionKind completionKind(bool checks, bool matches, bool out, bool err)
{
    const unsigned int both = (out ? 1u : 0u) + (err ? 2u : 0u); // 0 none, 1 out, 2 err, 3 both
    if (!checks) {
        static const zt_uint32_t t[] = {8, 11, 12, 13};
        return {t[both], 0};
    }
    if (matches) {
        static const zt_uint32_t t[] = {9, 14, 15, 16};
        return {t[both], 0};
    }
    static const zt_uint32_t t[] = {10, 17, 18, 19};
    return {t[both], 1};
}

RunCommand::RunCommand(ERAuditSink *sink, const char *eventType, const char *conditionName, const char *command,
                       const char *eventResponseName, const struct timeval *eventTime, zt_uint32_t checkReturnCode,
                       zt_int32_t expectedReturnCode, const zt_array_t *actionVars, Event *event,
                       zt_uint32_t capture, unsigned int bufferSize)
    : CCommand(bufferSize), itsCapture(capture), itsSink(sink), itsEventType(eventType),
      itsConditionName(conditionName), itsCommand(nullptr), itsEventResponseName(eventResponseName),
      itsEventTime(*eventTime), itsCheckReturnCode(checkReturnCode), itsExpectedReturnCode(expectedReturnCode),
      itsEvent(event), itsEnv(nullptr), itsActionVars(nullptr), itsStdoutLength(0), itsStderrLength(0)
{
    itsStdout[0] = itsStderr[0] = '\0';
    try {
        itsCommand = copyText(command);
        // The action's variables in one block: the array, then copies of its strings.
        itsActionVars = RIruCopyStrings(actionVars);
        const zt_uint32_t n = itsActionVars->element_count;
        const zt_int32_t own = event ? event->getEnvCount() : 0;
        itsEnv = static_cast<char **>(calloc(static_cast<size_t>(own) + n + 1, sizeof(char *)));
        if (!itsEnv)
            throw kestiv_base::CNoMemory();
        for (zt_int32_t i = 0; i < own; ++i)
            itsEnv[i] = event->getEnvList()[i];
        for (zt_uint32_t i = 0; i < n; ++i)
            itsEnv[own + static_cast<zt_int32_t>(i)] = itsActionVars->elements[i].ptr_char;
    } catch (...) {
        free(itsCommand);
        free(itsActionVars);
        free(itsEnv);
        throw;
    }
}

RunCommand::~RunCommand()
{
    free(itsCommand);
    free(itsActionVars);
    free(itsEnv);
}

// Elements 0 to 8 of both records: the time now, category, template and 1, then the event
// type, the condition name, the event's time, the command and the response's name.
void RunCommand::head(Record &r, zt_uint32_t category, zt_uint32_t templateId) const
{
    r.i64(microsNow());
    r.u32(category);
    r.u32(templateId);
    r.u32(1);
    r.str(itsEventType);
    r.str(itsConditionName);
    r.i64(micros(itsEventTime));
    r.str(itsCommand);
    r.str(itsEventResponseName);
}

void RunCommand::startCommand()
{
    rmsk::traceText(kTraceRun, "startCommand %s: %s", itsEventResponseName ? itsEventResponseName : "",
                    itsCommand);
    if (itsSink) {
        Record r;
        head(r, 0, 7);
        itsSink->makeAuditRecord(r.sd());
    }
    try {
        int status = 255;
        // An empty Command is no command: the runner refuses it like a missing one.
        runUserCommandWait(*itsCommand ? itsCommand : nullptr, itsEnv, kUser, &status, itsCapture);
        commandComplete(status);
    } catch (std::exception &e) {
        commandError(e);
    } catch (...) {
        rmsk::traceText(kTraceRunError, "startCommand: unknown exception");
    }
}

void RunCommand::outputCapture(char *output, int outputLength, char *error, int errorLength)
{
    auto keep = [](char *buffer, zt_int32_t &held, const char *piece, int length) {
        if (!piece || length <= 0 || held >= kOutputLimit)
            return;
        const int room = kOutputLimit - held;
        const int n = length < room ? length : room;
        memcpy(buffer + held, piece, static_cast<size_t>(n));
        held += n;
        buffer[held] = '\0';
    };
    if (itsCapture & kestiv_base::CCOMMAND_CAPTURE_STDOUT)
        keep(itsStdout, itsStdoutLength, output, outputLength);
    if (itsCapture & kestiv_base::CCOMMAND_CAPTURE_STDERR)
        keep(itsStderr, itsStderrLength, error, errorLength);
}

void RunCommand::commandComplete(int status)
{
    const bool checks = itsCheckReturnCode != 0;
    const bool matches = status == itsExpectedReturnCode;
    const bool out = itsStdoutLength > 0, err = itsStderrLength > 0;
    const CompletionKind kind = completionKind(checks, matches, out, err);
    rmsk::traceText(kTraceComplete, "commandComplete %s: status %d template %u", itsCommand, status,
                    kind.templateId);
    if (!itsSink)
        return;
    Record r;
    head(r, kind.category, kind.templateId);
    r.i32(status);
    if (checks && !matches)
        r.i32(itsExpectedReturnCode);
    if (out)
        r.str(itsStdout);
    if (err)
        r.str(itsStderr);
    itsSink->makeAuditRecord(r.sd());
}

void RunCommand::commandError(std::exception &error)
{
    cu_error_t *err = kestiv_rmf::RMMapExceptionToError(error);
    rmsk::traceError(kTraceRunError, "startCommand", __LINE__, __FILE__, err);
    rmsk::traceText(kTraceRunError, "startCommand %s: %s", itsCommand, error.what());
    cu_rel_error_1(err);
}

} // namespace riru
