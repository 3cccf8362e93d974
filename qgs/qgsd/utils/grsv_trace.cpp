// The trace stream: one preallocated line buffer that values are formatted into only
// while the line will be written, ended by EndLine, which picks the line's record and
// time stamp from its level, writes stamp, header and text with one write, and
// resets the label. The time stamp is the dispatcher's time (grsv_current_time), never a
// fresh reading, formatted once per second of it.
#include <grsv_trace.h>

#undef NDEBUG // the assertion routine is called below, whatever the build
#include <assert.h>
#include <errno.h>
#include <stdio.h>
#include <stdio_ext.h>
#include <string.h>
#include <unistd.h>

#include <charconv>
#include <istream>
#include <ostream>

#include <dae.h>
#include <cu_clock.h>

#include <grsv_current_time.h>
#include <grsv_logfiles.h>
#include <grsv_mark_file.h>
#include <grsv_reports.h>

const char *daemon_name = nullptr;

namespace {

constexpr int kLineBufferSize = 4096;
constexpr int kSplitAt = 4000; // a value that would bring the line this far starts a new one
constexpr uint32_t kTraceStreamInitted = 0xBEEFDEAD;
constexpr size_t kFunctionRoom = 512;                  // of a header's function name
constexpr size_t kHeaderRoom = 14 * 16 + 6 + kFunctionRoom + 2; // names, " : in ", name, ": "

// Set by its constructor once the stream's statics are built, cleared at their end: the
// size check runs only in between.
struct TraceStreamInitted {
    TraceStreamInitted() : initValue(kTraceStreamInitted) {}
    ~TraceStreamInitted() { initValue = 0; }
    uint32_t initValue;
};

// The line being built. length counts what was appended, even beyond the buffer, so that
// an overflow is seen at the line's end; the buffer itself never takes more than 4096.
char lineBuffer[kLineBufferSize + 1];
int lineLength = 0;

int disableTraceHeader = 0;
int executionOver = 0;
int maxBufferSize = 0;
const TraceBlock *currentFunction = nullptr;
int functionTraceCounter = 0;
TraceLevel saveSVCTraceLevel;
int nrecursive = 0;

// The time stamp of the current second of the dispatcher's time.
uint32_t stampSecond = 0;
bool stampValid = false;
char stampText[16];

const char *stamp()
{
    const uint32_t s = grsv_current_time().sec;
    if (!stampValid || s != stampSecond) {
        grsv_date_text(s, stampText);
        stampSecond = s;
        stampValid = true;
    }
    return stampText;
}

struct LevelName {
    uint32_t bit;
    const char *name;
    size_t length;
};
#define GRSV_LEVEL(b, n) {b, n, sizeof n - 1}
constexpr LevelName kLevelNames[] = {
    GRSV_LEVEL(0x0001, "TRACE_EMERG"),    GRSV_LEVEL(0x0002, "TRACE_ERROR"), GRSV_LEVEL(0x0004, "TRACE_WEIRD"),
    GRSV_LEVEL(0x0008, "TRACE_WARNING"),  GRSV_LEVEL(0x0010, "TRACE_FYI"),   GRSV_LEVEL(0x0020, "TRACE_BLOCK"),
    GRSV_LEVEL(0x0040, "TRACE_EVENT"),    GRSV_LEVEL(0x0080, "TRACE_MEMORY"), GRSV_LEVEL(0x0100, "TRACE_CALLBACK"),
    GRSV_LEVEL(0x0200, "TRACE_FSM"),      GRSV_LEVEL(0x0400, "TRACE_FSM_FYI"), GRSV_LEVEL(0x1000, "TRACE_DEBUG"),
    GRSV_LEVEL(0x2000, "TRACE_DEBUG2"),   GRSV_LEVEL(0x4000, "TRACE_DEBUG3"),
};
#undef GRSV_LEVEL

// " TRACE_X TRACE_Y : in " into b (room for every name); returns its length.
size_t level_names(uint32_t level, char *b)
{
    size_t n = 0;
    for (const LevelName &l : kLevelNames)
        if ((level & l.bit) != 0) {
            b[n++] = ' ';
            memcpy(b + n, l.name, l.length);
            n += l.length;
        }
    memcpy(b + n, " : in ", 6);
    return n + 6;
}

// Ends the daemon from inside the C library's assertion routine: the one place that
// reaches it.
[[noreturn]] void assertion_failure(const char *expression, const char *file, int line)
{
    __assert_fail(expression != nullptr ? expression : "", file != nullptr ? file : "",
                  static_cast<unsigned>(line > 0 ? line : 0), "void ha_assert(char *, char *, int, char *, char * = 0)");
}

TraceStreamInitted tsInitted;

} // namespace

TraceStream _traceStream;

// ---- identifiers, labels, positions ------------------------------------------------------------

void FFDCID::clear()
{
    memset(id, 0, sizeof id);
}

void FFDCID::set(const char *text)
{
    clear();
    if (text != nullptr)
        memcpy(id, text, strnlen(text, sizeof id - 1));
}

void FFDCID::set(const FFDCID *other)
{
    if (other == nullptr)
        clear();
    else if (other != this)
        memcpy(id, other->id, sizeof id);
}

bool FFDCID::IsEmpty() const
{
    return id[0] == 0 && id[1] == 0 && id[2] == 0 && id[3] == 0;
}

LineNumberAndFileName::LineNumberAndFileName(const char *date, unsigned line, const char *file, const char *revision)
    : lineNumber(line), fileName(file),
      sccsid(revision == nullptr || strcmp(revision, "%I%") == 0 ? date : revision)
{
}

// ---- the stream ------------------------------------------------------------------------------

TraceStream::TraceStream()
    : globalTraceLevel(0), currentTraceLevel(0), outputOn(0), outputToSVC(0), label(-2, nullptr)
{
}

void TraceStream::recomputeOutputOn()
{
    outputOn = (currentTraceLevel.level & globalTraceLevel.level) != 0 && executionOver == 0 ? 1 : 0;
}

TraceStream &TraceStream::operator<<(const TraceLevel &l)
{
    currentTraceLevel = l;
    recomputeOutputOn();
    return *this;
}

TraceStream &TraceStream::operator<<(const TraceLabel &l)
{
    label.label = l.label;
    label.refid.set(&l.refid);
    return *this;
}

TraceStream &TraceStream::operator<<(const LineNumberAndFileName &where)
{
    info = where;
    return *this;
}

void TraceStream::SetGlobalTraceLevel(TraceLevel l)
{
    globalTraceLevel = TraceLevel(l.level & ~TRACE_LONGLOG.level);
    recomputeOutputOn();
}

void TraceStream::StartSVCOutput()
{
    saveSVCTraceLevel = globalTraceLevel;
    if ((globalTraceLevel.level & TRACE_BLOCK.level) != 0)
        SetGlobalTraceLevel(TraceLevel(globalTraceLevel.level & ~TRACE_BLOCK.level));
    outputToSVC = 1;
}

void TraceStream::StopSVCOutput()
{
    outputToSVC = 0;
    SetGlobalTraceLevel(saveSVCTraceLevel);
}

int TraceStream::MaxBufferSize() const
{
    return maxBufferSize;
}

int TraceStream::get_ffdc_id(FFDCID *out) const
{
    static const char zero[sizeof last_ffdc_id.id] = {};
    if (memcmp(last_ffdc_id.id, zero, sizeof zero) == 0)
        return 0;
    if (out != nullptr)
        out->set(&last_ffdc_id);
    return 1;
}

void TraceStream::set_ffdc_id(const FFDCID *id)
{
    last_ffdc_id.set(id);
}

void TraceStream::reserve(int bytes)
{
    if (tsInitted.initValue == kTraceStreamInitted && lineLength + bytes >= kSplitAt)
        EndLine();
}

void TraceStream::append(const char *bytes, int n)
{
    if (n <= 0)
        return;
    const int stored = lineLength < kLineBufferSize ? lineLength : kLineBufferSize;
    const int room = kLineBufferSize - stored;
    memcpy(lineBuffer + stored, bytes, static_cast<size_t>(n < room ? n : room));
    lineLength += n;
}

// Integers reserve room for their longest text: 8 for a short, 12 for an int, 21 for a
// long; a character 4, a text 80, a pointer 18 ("0x" and 16 digits).
#define GRSV_APPEND_INTEGER(T, RESERVE)                                                            \
    TraceStream &TraceStream::operator<<(T v)                                                      \
    {                                                                                              \
        if (outputOn) {                                                                            \
            reserve(RESERVE);                                                                      \
            char b[24];                                                                            \
            const auto r = std::to_chars(b, b + sizeof b, v);                                      \
            append(b, static_cast<int>(r.ptr - b));                                                \
        }                                                                                          \
        return *this;                                                                              \
    }
GRSV_APPEND_INTEGER(short, 8)
GRSV_APPEND_INTEGER(unsigned short, 8)
GRSV_APPEND_INTEGER(int, 12)
GRSV_APPEND_INTEGER(unsigned int, 12)
GRSV_APPEND_INTEGER(long, 21)
GRSV_APPEND_INTEGER(unsigned long, 21)
#undef GRSV_APPEND_INTEGER

TraceStream &TraceStream::operator<<(char c)
{
    if (outputOn) {
        reserve(4);
        append(&c, 1);
    }
    return *this;
}

TraceStream &TraceStream::operator<<(const char *text)
{
    if (outputOn) {
        reserve(80);
        if (text == nullptr)
            text = "(null)";
        append(text, static_cast<int>(strlen(text)));
    }
    return *this;
}

namespace {

// Bytes a line may carry as they are.
bool printable(unsigned char c)
{
    return c >= 0x20 && c < 0x7F && c != '\\';
}

// Hands the escaped bytes to out in runs (each terminated, its length given), so that a
// long name costs few appends.
template <typename Out> void escape(const Escaped &e, Out out)
{
    char run[256];
    size_t used = 0;
    for (size_t i = 0; i < e.n; ++i) {
        if (used + 5 >= sizeof run) {
            run[used] = '\0';
            out(run, used);
            used = 0;
        }
        const unsigned char c = e.bytes[i];
        if (printable(c))
            run[used++] = static_cast<char>(c);
        else
            used += static_cast<size_t>(snprintf(run + used, sizeof run - used, "\\x%02x", c));
    }
    run[used] = '\0';
    out(run, used);
}

} // namespace

Escaped::Escaped(const char *text)
    : bytes(reinterpret_cast<const unsigned char *>(text != nullptr ? text : "(null)")),
      n(strlen(reinterpret_cast<const char *>(bytes)))
{
}

TraceStream &operator<<(TraceStream &ts, const Escaped &e)
{
    if (ts.OutputOn())
        escape(e, [&](const char *run, size_t) { ts << run; });
    return ts;
}

std::string EscapedText(const Escaped &e)
{
    std::string out;
    escape(e, [&](const char *run, size_t n) { out.append(run, n); });
    return out;
}

TraceStream &TraceStream::operator<<(const void *p)
{
    if (outputOn) {
        reserve(18);
        if (p == nullptr) {
            append("0", 1); // as an output stream shows it
        } else {
            char b[20] = "0x";
            const auto r = std::to_chars(b + 2, b + sizeof b, reinterpret_cast<uintptr_t>(p), 16);
            append(b, static_cast<int>(r.ptr - b));
        }
    }
    return *this;
}

TraceStream &TraceStream::operator<<(TraceStream &(*manipulator)(TraceStream &))
{
    if (outputOn)
        manipulator(*this);
    return *this;
}

TraceStream &endl(TraceStream &ts)
{
    ts.EndLine();
    return ts;
}

void TraceStream::writeHeaderAndText(bool stamped, bool long_log_too)
{
    // One system call a line and file at most: stamp, header and text gathered into one
    // block (a file takes one block faster than pieces). What others printed on standard
    // output and left buffered goes first, after the lines gathered before it.
    if (__fpending(stdout) != 0) {
        grsv_log_flush();
        fflush(stdout);
    }
    static char block[15 + kHeaderRoom + kLineBufferSize + 1];
    const char *fn = currentFunction != nullptr && currentFunction->Message() != nullptr ? currentFunction->Message()
                                                                                          : "main";
    size_t fn_length = strlen(fn);
    size_t n = 0;
    if (stamped) {
        memcpy(block, stamp(), 15);
        n = 15;
    }
    if (disableTraceHeader == 0) {
        n += level_names(currentTraceLevel.level, block + n);
        if (fn_length > kFunctionRoom)
            fn_length = kFunctionRoom; // a block's name is a function's: never near this
        memcpy(block + n, fn, fn_length);
        n += fn_length;
        memcpy(block + n, ": ", 2);
        n += 2;
    }
    memcpy(block + n, lineBuffer, static_cast<size_t>(lineLength));
    n += static_cast<size_t>(lineLength);
    block[n++] = '\n';
    // What tells of trouble is not kept waiting behind a pass: it may be the last line.
    constexpr uint32_t kUrgent = TRACE_EMERG.level | TRACE_ERROR.level | TRACE_WEIRD.level | TRACE_WARNING.level;
    grsv_log_write(block, n, long_log_too, (currentTraceLevel.level & kUrgent) != 0);
}

void TraceStream::EndLine()
{
    if (nrecursive != 0)
        return;
    nrecursive = 1;
    const int n = lineLength;
    if (n > kLineBufferSize) {
        char text[96];
        snprintf(text, sizeof text, "Overflowed TraceStream buffer.  Allowed[%d], have[%d].", kLineBufferSize, n);
        grsv_ffdclog(FFDC_ERROR, 3, &last_ffdc_id, nullptr, info.fileName, info.sccsid, info.lineNumber, text,
                     static_cast<int>(strlen(text)));
        // The overflowed line goes; the assertion's own line is then written.
        lineLength = 0;
        nrecursive = 0;
        label = TraceLabel(-2, nullptr);
        ha_assert(text, info.fileName, static_cast<int>(info.lineNumber), __DATE__, info.sccsid);
    }
    if (n > maxBufferSize)
        maxBufferSize = n;
    lineBuffer[n] = '\0';

    const uint32_t lvl = currentTraceLevel.level;
    if (label.label != -1)
        last_ffdc_id.clear();
    int event = -1;
    bool treated = true;
    if ((lvl & TRACE_EMERG.level) != 0) {
        event = FFDC_EMERG;
        if (label.label == -2)
            label.label = 4;
    } else if ((lvl & TRACE_ERROR.level) != 0) {
        event = FFDC_ERROR;
        if (label.label == -2)
            label.label = 4;
    } else if ((lvl & TRACE_WARNING.level) != 0) {
        event = FFDC_TRACE;
        if (label.label == -2)
            label.label = 5;
    } else if ((lvl & TRACE_WEIRD.level) != 0) {
        // written with a time stamp, never a record
    } else if ((lvl & (TRACE_FYI.level | TRACE_FSM.level)) != 0) {
        if (label.label >= 0)
            event = FFDC_STATE;
    } else {
        treated = false;
    }

    // The time stamp goes out with the header (below), after the record: a failure the
    // record reports on standard output then stands before the line, not inside it.
    if (event >= 0 && label.label >= 0) {
        grsv_log_flush(); // the record may print on standard output: the earlier lines first
        grsv_ffdclog(event, static_cast<int>(label.label), &last_ffdc_id, &label.refid, info.fileName, info.sccsid,
                     info.lineNumber, lineBuffer, n);
    }

    if (outputToSVC != 0) {
        dae_inform_puts(lineBuffer);
        dae_inform_puts("\n");
    } else {
        writeHeaderAndText(treated, (lvl & TRACE_LONGLOG.level) != 0);
    }
    lineLength = 0;
    label.label = -2;
    label.refid.clear();
    nrecursive = 0;
}

// ---- records ---------------------------------------------------------------------------------

void grsv_ffdclog(int event_type, int template_index, FFDCID *out, const FFDCID *assoc, const char *file,
                  const char *revision, unsigned line, const char *detail, int detail_length)
{
    if (template_index < 0 || template_index >= kGrsvErrorTemplates)
        return;
    const fc_err_tbl_t *row = &fc_errtbl_gr_sv[template_index];
    // The detail is the template's one 100-byte text field; a longer text keeps its first
    // 94 characters and ".....".
    char field[100] = {};
    int length = detail != nullptr && detail_length > 0 ? detail_length : 0;
    if (length > static_cast<int>(sizeof field)) {
        memcpy(field, detail, 94);
        memcpy(field + 94, ".....", 5);
    } else if (length > 0) {
        memcpy(field, detail, static_cast<size_t>(length));
    }
    char message[946];
    fc_mk_syslog_msg_1(row, field, sizeof field, message, sizeof message, reinterpret_cast<nl_catd>(-1));
    const char *associated = assoc != nullptr && !assoc->IsEmpty() ? assoc->id : nullptr;
    const int rc = fc_log_error_1(out != nullptr ? &out->id : nullptr, associated, daemon_name, "KESTIV", file, revision,
                                  static_cast<int>(line), nullptr, event_type, row->error_id, field, sizeof field,
                                  nullptr, "%s", message);
    if (rc != 0 && rc != 34 && rc != 38)
        fprintf(stdout, " FFDCLOG: fc_log_error() at file %s, line %u returned %d\n", file != nullptr ? file : "",
                line, rc);
}

void grsv_clear_ffdc_if_exist()
{
    _traceStream.set_ffdc_id(nullptr);
}

int grsv_send_ffdc_and_wait(int clear, int seconds)
{
    TraceBlock block(TRACE_BLOCK, "grsv_send_ffdc_and_wait(int)");
    FFDCID id;
    if (_traceStream.get_ffdc_id(&id) == 0)
        return 0;
    _traceStream << TRACE_FYI << TraceLabel(-1, nullptr) << " FFDC [" << id.id
                 << "] will be sent to clients" << endl;
    if (grsv_reports().ffdcToClients != nullptr)
        grsv_reports().ffdcToClients(&id);
    if (clear != 0)
        grsv_clear_ffdc_if_exist();
    if (seconds > 0) {
        grsv_log_flush();
        tpsv_sleep(static_cast<unsigned>(seconds));
    }
    _traceStream << TRACE_FYI << TraceLabel(-1, nullptr) << " FFDC [" << id.id
                 << "] was transmitted to the clients." << endl;
    return 0;
}

void traceStreamExitRoutine()
{
    executionOver = 1;
    _traceStream.outputOn = 0;
}

// ---- text forms ------------------------------------------------------------------------------

std::ostream &operator<<(std::ostream &os, const TraceLevel &l)
{
    for (const LevelName &n : kLevelNames)
        if ((l.level & n.bit) != 0)
            os << ' ' << n.name;
    return os << " :";
}

std::istream &operator>>(std::istream &is, TraceLevel &l)
{
    unsigned long v = 0;
    if (is >> v)
        l = TraceLevel(static_cast<uint32_t>(v));
    return is;
}

std::ostream &operator<<(std::ostream &os, const TraceStream &ts)
{
    return os << "{globalTraceLevel" << ts.GetGlobalTraceLevel() << ",currentTraceLevel" << ts.GetCurrentTraceLevel()
              << "}";
}

std::istream &operator>>(std::istream &is, TraceStream &ts)
{
    TraceLevel global, current;
    if (is >> global >> current) {
        ts.SetGlobalTraceLevel(global);
        ts << current;
    }
    return is;
}

// ---- function blocks -------------------------------------------------------------------------

namespace {

void indent_line(int depth, const char *word, const char *name)
{
    static const char kBlanks[] = "                                                                               "; // 79
    const int blanks = depth < 0 ? 0 : depth > 79 ? 79 : depth;
    disableTraceHeader = 1;
    _traceStream << (kBlanks + (79 - blanks)) << word << name << endl;
    disableTraceHeader = 0;
}

} // namespace

TraceBlock::TraceBlock(const char *name) : caller(currentFunction), message(name)
{
    _traceStream >> traceLevel;
    enter();
}

TraceBlock::TraceBlock(TraceLevel level, const char *name) : traceLevel(level), caller(currentFunction), message(name)
{
    TraceLevel previous;
    _traceStream >> previous;
    _traceStream << traceLevel;
    enter();
    if (caller != nullptr && caller->message == message)
        _traceStream << TRACE_FYI << ".. Recursive call to " << message << endl;
    _traceStream << previous;
}

void TraceBlock::enter()
{
    indent_line(functionTraceCounter, "Entering: ", message);
    ++functionTraceCounter;
    currentFunction = this;
}

TraceBlock::~TraceBlock()
{
    currentFunction = caller;
    TraceLevel previous;
    _traceStream >> previous;
    _traceStream << traceLevel;
    --functionTraceCounter;
    indent_line(functionTraceCounter, "Exiting:  ", message);
    _traceStream << previous;
}

const TraceBlock *TraceBlock::Current()
{
    return currentFunction;
}

std::ostream &operator<<(std::ostream &os, const TraceBlock *b)
{
    return os << (b != nullptr && b->Message() != nullptr ? b->Message() : "main");
}

// ---- the fatal assertion -----------------------------------------------------------------------

void ha_assert(const char *expression, const char *file, int line, const char *date, const char *revision)
{
    static int calls = 0;
    if (++calls == 1) {
        long label = 3; // GS_ASSERT_EM
        if (_traceStream.get_ffdc_id(nullptr) != 0) {
            grsv_send_ffdc_and_wait(1, 3);
            label = -1;
        }
        Make_MarkFile_To_Die();
        _traceStream << TRACE_EMERG << TraceLabel(label, nullptr)
                     << LineNumberAndFileName(date, static_cast<unsigned>(line > 0 ? line : 0), file, revision)
                     << "Failed assertion: " << (expression != nullptr ? expression : "") << "." << endl;
    }
    assertion_failure(expression, file, line);
}
