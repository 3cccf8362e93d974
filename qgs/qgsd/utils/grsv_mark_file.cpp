// The mark file and the process environment. The mark is written to "<path>.tmp",
// synced and renamed over the path, so that the file always holds a whole mark.
#include <grsv_mark_file.h>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <cu_clock.h>
#include <zt_safefile.h>

#include <grsv_files.h>
#include <grsv_reports.h>
#include <grsv_trace.h>

namespace {

// The last mark written by Make_MarkFile or read by Read_MarkFile. The state matters later:
// Make_MarkFile_To_Die takes it as the state of the died mark, so both functions must keep it in
// step with the file.
EMarkEvent markLastEvent = kMarkNoEvent;
EMarkState markLastState = kMarkNotLNN_NS;
bool markMade = false;
std::string markPath;
// Tells a path already fetched from one not yet asked for. Make_MarkFile_To_Die tests it too, so
// that it can do without the environment once the path is known.
bool markPathRead = false;

// Asks the environment on the first call only; a later change of QGSD_MARKFILE has no effect. The
// reference stays valid because the string is a static one.
const std::string &mark_path()
{
    if (!markPathRead) {
        const char *p = getenv("QGSD_MARKFILE");
        if (p == nullptr)
            ha_assert("!\"QGSD_MARKFILE not specified.\"", __FILE__, __LINE__, __DATE__);
        markPath = p;
        markPathRead = true;
    }
    return markPath;
}

// True only when the new mark is in place under its final name. On a failure at an earlier step
// the old mark stays as it was, since all writing goes to the ".tmp" file.
bool write_mark(const std::string &path, const char *line, size_t n)
{
    if (!grsv_ours_or_absent(path))
        return false;
    const std::string tmp = path + ".tmp";
    const int fd = grsv_make_fresh(tmp, 0664);
    if (fd < 0)
        return false;
    // A short write counts as a failure. The fsync has to come before the rename: otherwise a
    // crash could leave the final name pointing at a file whose bytes never reached the disk.
    bool ok = write(fd, line, n) == static_cast<ssize_t>(n) && fsync(fd) == 0;
    // The close stands first in the condition so that it runs even when ok is already false; with
    // the operands swapped, a failed write would leak the descriptor.
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

// Takes an int because a number out of a damaged mark file reaches it as well: Read_MarkFile
// passes -1 for an event that does not fit, which gives "Undefined EMarkEvent". The position in
// the table is the number printed, so 3 gives "kMarkDiedEvent".
const char *event_name(int e)
{
    static const char *const names[] = {"kMarkNoEvent", "kMarkStartEvent", "kMarkChangeEvent", "kMarkDiedEvent"};
    return e >= 0 && e <= 3 ? names[e] : "Undefined EMarkEvent";
}

const char *state_name(int s)
{
    // Ordered by number like the event names; a new state needs its name at its own position and a
    // higher bound in the test below.
    static const char *const names[] = {"kMarkNotLNN_NS",       "kMarkLowestNumberedNode", "kMarkNameServer",
                                        "kMarkLNNandNameServer", "kMarkRecoverAscending",   "kMarkRecoverAscend"};
    return s >= 0 && s <= 5 ? names[s] : "Undefined EMarkState";
}

long now_seconds()
{
    timeval tv = {0, 0};
    GET_TIME_OF_DAY(tv);
    return static_cast<long>(tv.tv_sec);
}

} // namespace

TraceStream &operator<<(TraceStream &ts, EMarkEvent e)
{
    return ts << "EMarkEvent(" << static_cast<int>(e) << "):" << event_name(static_cast<int>(e));
}

TraceStream &operator<<(TraceStream &ts, EMarkState s)
{
    return ts << "EMarkState(" << static_cast<int>(s) << "):" << state_name(static_cast<int>(s));
}

// Writes event, state, seconds and incarnation on one line, for example "3 2 1000 7".
// Read_MarkFile scans the four in this order, so the two formats must change together.
void Make_MarkFile(EMarkEvent event, EMarkState state)
{
    TraceBlock block(TRACE_BLOCK, "Make_MarkFile");
    const SequenceNum incarnation = gMyNodeId.nodeIncarnation;
    const std::string &path = mark_path();
    char line[80];
    // The longest line is two ints of 11 characters, a long of 20, an unsigned of 10, three blanks
    // and the newline: 56 characters, so 80 bytes hold it and n is the true length.
    const int n = snprintf(line, sizeof line, "%d %d %ld %u\n", static_cast<int>(event), static_cast<int>(state),
                           now_seconds(), static_cast<unsigned>(incarnation.GetValue()));
    // On failure the remembered event and state stay unchanged and still describe the last mark
    // that was written or read.
    if (!write_mark(path, line, static_cast<size_t>(n))) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot make mark file [" << path.c_str() << "]." << endl;
        return;
    }
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "We create a mark: " << event << " with " << state
                 << " in [" << incarnation << "] incarnation (size ["
                 << (grsv_reports().configuredNodes != nullptr ? grsv_reports().configuredNodes() : 0) << "])."
                 << endl;
    markLastEvent = event;
    markLastState = state;
    markMade = true;
}

void Make_MarkFile_To_Die()
{
    _traceStream << (TRACE_FYI | TRACE_LONGLOG) << GRSV_HERE << "I'm dieing and marking my last breath. " << endl;
    // The died mark is made on the way out, often from the fatal assertion: a missing
    // path must not become the reason the daemon gives for its end.
    if (!markPathRead && getenv("QGSD_MARKFILE") == nullptr) {
        _traceStream << TRACE_FYI << TraceLabel(-1, nullptr) << GRSV_HERE
                     << "QGSD_MARKFILE not specified: no died mark is made." << endl;
        return;
    }
    // The state is carried over from the last mark, so the next run learns what the daemon was
    // when it ended. If no mark was written or read before, it is kMarkNotLNN_NS.
    Make_MarkFile(kMarkDiedEvent, markLastState);
}

// Returns 1 with all three results filled, or 0 with none of them touched, so a caller must test
// the return value before using them.
int Read_MarkFile(EMarkEvent *event, EMarkState *state, int *secondsDown)
{
    TraceBlock block(TRACE_BLOCK, "Read_MarkFile");
    const std::string &path = mark_path();
    const int fd = zt::open_regular_for_read(path.c_str(), true);
    char text[128] = "";
    // Starting at -1 sends a failed open and a failed read down the same branch. An empty file
    // gives 0, passes that test and is turned away below, because no number is scanned from it.
    ssize_t got = -1;
    if (fd >= 0) {
        // One byte is held back for the terminator that sscanf needs.
        got = read(fd, text, sizeof text - 1);
        close(fd);
    }
    if (got < 0) {
        _traceStream << TRACE_FYI << GRSV_HERE << "MarkFile(" << path.c_str() << ") not found "
                     << "or failed to read" << endl;
        return 0;
    }
    text[got] = '\0';
    // The -1 stays in each number sscanf does not reach: a file holding "3 2" leaves when and inc
    // at -1 and is rejected by fits.
    long e = -1, s = -1, inc = -1, when = -1;
    sscanf(text, "%ld %ld %ld %ld", &e, &s, &when, &inc);
    // A number that is missing (or negative, or beyond an int) makes the mark invalid.
    const auto fits = [](long v) { return v >= 0 && v <= 0x7FFFFFFF; };
    if (!fits(e) || !fits(s) || !fits(when) || !fits(inc)) {
        _traceStream << TRACE_FYI << GRSV_HERE << "The content of Markfile(" << path.c_str()
                     << ") is invalid: event=" << static_cast<EMarkEvent>(fits(e) ? e : -1)
                     << " reason=" << static_cast<EMarkState>(fits(s) ? s : -1) << " incar=" << inc
                     << " when=" << when << endl;
        return 0;
    }
    markLastEvent = static_cast<EMarkEvent>(e);
    markLastState = static_cast<EMarkState>(s);
    *event = markLastEvent;
    *state = markLastState;
    // Only a died mark tells when the daemon went down; after another event the answer is 0. With
    // when=1000 and a clock at 1090 it is 90; a clock set back to 990 would give -10, which
    // becomes 0.
    long down = 0;
    if (e == kMarkDiedEvent) {
        down = now_seconds() - when;
        down = down > 0x7FFFFFFF ? 0x7FFFFFFF : down < 0 ? 0 : down;
    }
    *secondsDown = static_cast<int>(down);
    _traceStream << TRACE_FYI << GRSV_HERE << "The previous Markfile(" << path.c_str() << ") says:" << *event
                 << " reason=" << *state << " incar=" << inc << " when=" << when << " how_long=" << down << endl;
    return 1;
}

void Move_To_Rundir()
{
    TraceBlock block(TRACE_BLOCK, "Move_To_Rundir(void)");
    const char *dir = getenv("QGSD_RUN_DIR");
    if (dir == nullptr)
        ha_assert("!\"QGSD_RUN_DIR not specified.\"", __FILE__, __LINE__, __DATE__);
    _traceStream << TRACE_DEBUG << GRSV_HERE << "runDirectory = " << dir << endl;
    // Whoever may write the run directory could plant what the daemon finds there.
    const std::string why = zt::check_daemon_directory(dir);
    if (!why.empty()) {
        _traceStream << TRACE_ERROR << TraceLabel(2, nullptr) << GRSV_HERE << "Run directory [" << dir << "] "
                     << why.c_str() << "." << endl;
        ha_assert("!\"QGSD_RUN_DIR not usable.\"", __FILE__, __LINE__, __DATE__);
    }
    if (chdir(dir) != 0) {
        // Copied at once, because the trace output may change errno before strerror gets it.
        const int e = errno;
        _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot change to run directory [" << dir << "] error["
                     << strerror(e) << "]" << endl;
    }
}

int get_sched_pri(pid_t pid)
{
    sched_param p = {};
    return sched_getparam(pid, &p) == 0 ? p.sched_priority : -1;
}

// A priority above 0 is set under the given policy. Zero or less puts the process back under
// SCHED_OTHER, for which Linux accepts priority 0 only; that is why p stays zeroed there.
int set_sched_pri(pid_t pid, int priority, int policy)
{
    sched_param p = {};
    if (priority > 0) {
        p.sched_priority = priority;
        return sched_setscheduler(pid, policy, &p);
    }
    return sched_setscheduler(pid, SCHED_OTHER, &p);
}

void Establish_Resource_Limits()
{
    TraceBlock block(TRACE_BLOCK, "Establish_Resource_Limits(void)");
    const char *setting = getenv("QGSD_FIXED_PRIORITY");
    if (setting == nullptr) {
        _traceStream << TRACE_FYI << GRSV_HERE << "QGSD_FIXED_PRIORITY not set; setpri not called" << endl;
        return;
    }
    const pid_t me = getpid();
    // Read before the change, since the old value is needed for the success line and is gone
    // afterwards.
    const int old = get_sched_pri(me);
    const long v = strtol(setting, nullptr, 10);
    // Clamped so that the cast cannot wrap: "3000000000" becomes 2147483647, which the kernel
    // refuses, instead of a negative number that would select SCHED_OTHER. Text without a leading
    // number gives 0 and so SCHED_OTHER.
    const int want = v > 0x7FFFFFFF ? 0x7FFFFFFF : v < -0x7FFFFFFF ? -0x7FFFFFFF : static_cast<int>(v);
    if (set_sched_pri(me, want, SCHED_RR) != 0) {
        const int e = errno;
        _traceStream << TRACE_ERROR << GRSV_HERE << "Cannot set priority to [" << want << "] error[" << strerror(e)
                     << "] for pid [" << static_cast<long>(me) << "]" << endl;
        return;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Successfully modified priority from [" << old << "] to [" << want
                 << "] for pid [" << static_cast<long>(me) << "]" << endl;
}
