// The trace stream of grsvd: every diagnostic of the daemon is one line of
// _traceStream, built with << (level, optional label, source position, values) and ended
// by endl. A line is written only when its level shares a bit with the global level;
// error levels also make a first failure data capture record whose identifier stays
// pending until the next line. Lines go to the trace log (standard output until the log
// files are open), or to the controller's reply while a status report is asked for.
//
// Also here: the nested function blocks TraceBlock, which indent their entry and exit
// lines, and the daemon's fatal assertion ha_assert, used instead of assert.
//
// One thread: the stream is a process-wide singleton with no locks.
#ifndef GRSV_TRACE_H
#define GRSV_TRACE_H

#include <stddef.h>
#include <stdint.h>

#include <iosfwd>
#include <string>

#include <ffdc.h>

#include <grsv_values.h>

// ---- levels -------------------------------------------------------------------------------

// A bit mask of levels; a line may carry several.
struct TraceLevel {
    constexpr TraceLevel(uint32_t l = 0) : level(l) {}
    uint32_t level;
};
constexpr TraceLevel operator|(TraceLevel a, TraceLevel b) { return TraceLevel(a.level | b.level); }

inline constexpr TraceLevel TRACE_EMERG{0x0001};
inline constexpr TraceLevel TRACE_ERROR{0x0002};
inline constexpr TraceLevel TRACE_WEIRD{0x0004};
inline constexpr TraceLevel TRACE_WARNING{0x0008};
inline constexpr TraceLevel TRACE_FYI{0x0010};
inline constexpr TraceLevel TRACE_BLOCK{0x0020};
inline constexpr TraceLevel TRACE_EVENT{0x0040};
inline constexpr TraceLevel TRACE_MEMORY{0x0080};
inline constexpr TraceLevel TRACE_CALLBACK{0x0100};
inline constexpr TraceLevel TRACE_FSM{0x0200};
inline constexpr TraceLevel TRACE_FSM_FYI{0x0400};
// A property of a line, never of the global level: the line also goes to the long log.
inline constexpr TraceLevel TRACE_LONGLOG{0x0800};
inline constexpr TraceLevel TRACE_DEBUG{0x1000};
inline constexpr TraceLevel TRACE_DEBUG2{0x2000};
inline constexpr TraceLevel TRACE_DEBUG3{0x4000};

// For each set bit, a blank and its name (the long-log bit has none), then " :".
std::ostream &operator<<(std::ostream &os, const TraceLevel &l);
// Reads the level as an unsigned number.
std::istream &operator>>(std::istream &is, TraceLevel &l);

// ---- failure identifiers and labels --------------------------------------------------------

// A failure identifier: 42 characters and a NUL; empty means all zero.
struct FFDCID {
    FFDCID() { clear(); }
    FFDCID(const char *text) { set(text); }

    void clear();
    // Copies 43 bytes (a shorter text is zero-filled); null clears.
    void set(const char *text);
    void set(const FFDCID *other);
    // Looks at the first 4 bytes only.
    bool IsEmpty() const;
    operator const char *() const { return id; }

    char id[FC_EID_LEN + 1];
};
static_assert(sizeof(FFDCID) == 43, "a failure identifier is 43 bytes");

// Which record a line makes: -2 none chosen (after every line), -1 none and the pending
// identifier left alone, 0 to 17 a row of fc_errtbl_gr_sv. refid is an associated
// identifier the record refers to (empty for none).
struct TraceLabel {
    TraceLabel(long l, const FFDCID *ref) : label(l) { refid.set(ref); }
    TraceLabel(long l, const char *ref) : label(l) { refid.set(ref); }
    TraceLabel(long l, decltype(nullptr)) : label(l) {}

    long label;
    FFDCID refid;
};

// The error templates of the daemon (18 rows, every one with one 100-byte text detail).
inline constexpr int kGrsvErrorTemplates = 18;
extern const fc_err_tbl_t fc_errtbl_gr_sv[kGrsvErrorTemplates];

// The source position of a trace statement: feeds records, never written into the line.
// The build date stands in for a missing or unexpanded ("%I%") revision.
struct LineNumberAndFileName {
    LineNumberAndFileName() : lineNumber(0), fileName(nullptr), sccsid(nullptr) {}
    LineNumberAndFileName(const char *date, unsigned line, const char *file, const char *revision);

    unsigned lineNumber;
    const char *fileName;
    const char *sccsid;
};

// This statement's position.
#define GRSV_HERE LineNumberAndFileName(__DATE__, __LINE__, __FILE__, nullptr)

// ---- the stream ---------------------------------------------------------------------------

class TraceBlock;

class TraceStream {
public:
    TraceStream();
    TraceStream(const TraceStream &) = delete;
    TraceStream &operator=(const TraceStream &) = delete;

    // The level of the line being built; output is on when it shares a bit with the
    // global level and the process is not exiting.
    TraceStream &operator<<(const TraceLevel &l);
    TraceStream &operator>>(TraceLevel &l)
    {
        l = currentTraceLevel;
        return *this;
    }
    TraceStream &operator<<(const TraceLabel &l);
    TraceStream &operator<<(const LineNumberAndFileName &where);

    // Values are formatted only while output is on. Each reserves room first: when the
    // line would reach 4000 bytes with it, the line built so far is ended before it.
    TraceStream &operator<<(short v);
    TraceStream &operator<<(unsigned short v);
    TraceStream &operator<<(int v);
    TraceStream &operator<<(unsigned int v);
    TraceStream &operator<<(long v);
    TraceStream &operator<<(unsigned long v);
    TraceStream &operator<<(char c);
    TraceStream &operator<<(const char *text);
    TraceStream &operator<<(char *text) { return *this << static_cast<const char *>(text); }
    TraceStream &operator<<(const void *p);
    // A manipulator (endl), applied only while output is on.
    TraceStream &operator<<(TraceStream &(*manipulator)(TraceStream &));

    bool OutputOn() const { return outputOn != 0; }
    TraceLevel GetCurrentTraceLevel() const { return currentTraceLevel; }
    TraceLevel GetGlobalTraceLevel() const { return globalTraceLevel; }
    // The long-log bit is always cleared from the global level.
    void SetGlobalTraceLevel(TraceLevel l);

    // Lines go into the controller's reply (dae_inform_puts), not the logs, and
    // TRACE_BLOCK lines are suppressed until StopSVCOutput.
    void StartSVCOutput();
    void StopSVCOutput();
    // Lines go into the controller's reply now.
    bool SVCOutputOn() const { return outputToSVC != 0; }

    // The pending identifier: 0 when there is none; else 1, copied into *out when out is
    // not null.
    int get_ffdc_id(FFDCID *out) const;
    // Copies it in; null clears it.
    void set_ffdc_id(const FFDCID *id);

    // The largest line so far, in bytes.
    int MaxBufferSize() const;

    // Ends the line being built (what endl does).
    void EndLine();

private:
    friend class TraceBlock;
    friend void traceStreamExitRoutine();

    void reserve(int bytes);
    void append(const char *bytes, int n);
    void writeHeaderAndText(bool stamped, bool long_log_too);
    void recomputeOutputOn();

    TraceLevel globalTraceLevel;
    TraceLevel currentTraceLevel;
    uint16_t outputOn;
    uint16_t outputToSVC;
    LineNumberAndFileName info;
    TraceLabel label;
    FFDCID last_ffdc_id;
};

// The daemon's one stream.
extern TraceStream _traceStream;

// Ends the line.
TraceStream &endl(TraceStream &ts);

// The level shares a bit with the global level: callers skip building costly lines.
inline bool TRACEABLE(TraceLevel l)
{
    return (l.level & _traceStream.GetGlobalTraceLevel().level) != 0;
}

// Text from outside the daemon (a name or a value a client or a peer chose) as a trace
// line may hold it: every byte outside printable ASCII, and the backslash, as \xNN, so
// that the text can neither end the line nor begin a forged one. Escaped(text) takes the
// text up to its NUL ("(null)" for none), Escaped(bytes, n) n bytes, NUL or not.
struct Escaped {
    explicit Escaped(const char *text);
    Escaped(const void *bytes, size_t n) : bytes(static_cast<const unsigned char *>(bytes)), n(n) {}
    const unsigned char *bytes;
    size_t n;
};
TraceStream &operator<<(TraceStream &ts, const Escaped &e);
// The same escaped form as a string, for text formatted elsewhere (a catalog message).
std::string EscapedText(const Escaped &e);

// "{globalTraceLevel <names>,currentTraceLevel <names>}".
std::ostream &operator<<(std::ostream &os, const TraceStream &ts);
// Reads the global, then the current level.
std::istream &operator>>(std::istream &is, TraceStream &ts);

// Registered with atexit by the start-up: nothing is traced during exit.
void traceStreamExitRoutine();

// Clears the pending identifier.
void grsv_clear_ffdc_if_exist();

// When an identifier is pending: tells the connected clients, forgets it when clear is
// not 0, and sleeps seconds (through the clock seam) so that they can read it. Returns 0.
int grsv_send_ffdc_and_wait(int clear, int seconds);

// Writes one record of row template_index (0 to 17) through fc_log_error_1: resource
// daemon_name, product "KESTIV", the detail text cut to 94 characters and "....." when
// longer than 100; out receives the new identifier. A code other than 0, 34 and 38 is
// reported on standard output. An index outside the table makes no record.
void grsv_ffdclog(int event_type, int template_index, FFDCID *out, const FFDCID *assoc, const char *file,
                  const char *revision, unsigned line, const char *detail, int detail_length);

// The daemon's name from its command line (null until the start-up sets it).
extern const char *daemon_name;

// ---- function blocks -------------------------------------------------------------------------

// Lives on the stack of a traced function: its constructor writes "Entering: " and the
// name, its destructor "Exiting:  " and the name, each indented by the nesting depth and
// without the line header; the innermost block names the function in other lines'
// headers.
class TraceBlock {
public:
    // At the stream's current level.
    explicit TraceBlock(const char *name);
    // At the given level; the stream's level is restored afterwards. A block of the
    // very same name pointer as its caller writes ".. Recursive call to " and the name.
    TraceBlock(TraceLevel level, const char *name);
    ~TraceBlock();
    TraceBlock(const TraceBlock &) = delete;
    TraceBlock &operator=(const TraceBlock &) = delete;

    const char *Message() const { return message; }
    // The innermost live block, null at top level.
    static const TraceBlock *Current();

private:
    void enter();

    TraceLevel traceLevel;
    const TraceBlock *caller;
    const char *message;
};

std::ostream &operator<<(std::ostream &os, const TraceBlock *b);

// ---- the fatal assertion --------------------------------------------------------------------

// Ends the daemon. The first call sends a pending identifier to the clients (3 s), marks
// the daemon as died in the mark file and writes "Failed assertion: <expression>." at
// TRACE_EMERG (a GS_ASSERT_EM record when nothing was pending); every call then ends in
// the C library's assertion failure (SIGABRT). A call during the first only aborts.
[[noreturn]] void ha_assert(const char *expression, const char *file, int line, const char *date,
                            const char *revision = nullptr);

#define HA_ASSERT(cond)                                                                            \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ha_assert(#cond, __FILE__, __LINE__, __DATE__);                                        \
    } while (0)

#endif
