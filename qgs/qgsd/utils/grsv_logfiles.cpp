// The log files. Each is a descriptor (the trace log's is descriptor 1) written with one
// write(2) a line, except while lines are gathered: the listing at a fresh file's top,
// and the lines of one dispatcher pass, each written a block at a time; a write that
// fails counts as a lost line. Rotation renames the full file to its ".bak" and opens a
// fresh one at the path; until that works the old descriptor (now the ".bak") keeps
// taking lines, and every line end tries again.
#include <grsv_logfiles.h>

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <grsv_exit.h>
#include <grsv_files.h>
#include <grsv_mark_file.h>
#include <grsv_reports.h>
#include <grsv_trace.h>

namespace {

// The state bits a stream shows: a write that failed is "bad", an open that failed "fail".
constexpr int kBadBit = 1;
constexpr int kFailBit = 4;

struct LogFile {
    std::string path, backup;
    int fd = -1;
    int lineCounter = 0;
    int lostLines = 0;
    int needToOpenLogfile = 0; // failed attempts to make the fresh file; 0: not waiting
    bool doingTop = false;     // the listing is being written: no rotation test
    // The listing's lines, gathered and written a block at a time: a listing of thousands
    // of groups written a line a call held the daemon's loop for a tenth of a second.
    std::string gathered;
    int gatheredLines = 0;
    bool open() const { return fd >= 0; }
};

LogFile traceLog, longLog;
int logBaseSize = kMinLogLines;
int logWorkSize = kMinLogLines;
bool loggingToFile = false;
bool gatheringPass = false;

void flush_gathered(LogFile &f);

// Makes fd the file's descriptor (for the trace log, descriptor 1).
void install(LogFile &f, int fd)
{
    if (f.fd >= 0)
        flush_gathered(f); // they belong to the file being left
    if (&f == &traceLog) {
        fflush(stdout);
        dup3(fd, STDOUT_FILENO, O_CLOEXEC);
        close(fd);
        fd = STDOUT_FILENO;
    } else if (f.fd >= 0) {
        close(f.fd);
    }
    f.fd = fd;
}

bool write_all(int fd, const char *bytes, size_t n)
{
    while (n > 0) {
        const ssize_t w = write(fd, bytes, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (w == 0) {
            errno = ENOSPC;
            return false;
        }
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// " ERROR <state> We (<node>.<incarnation>) could not open <what>: <path>."
std::string open_failure_text(int state, const char *what, const std::string &path)
{
    char head[64];
    snprintf(head, sizeof head, " ERROR %d We (%u.", state, static_cast<unsigned>(gMyNodeId.nodeNum));
    return head + std::string(gMyNodeId.nodeIncarnation.ShowName().getText()) + ") could not open " + what + ": " +
           path + ".";
}

// A record whose identifier becomes the pending one (what the clients are told).
void record_pending(int templateIndex, const std::string &detail)
{
    FFDCID id;
    grsv_ffdclog(FFDC_ERROR, templateIndex, &id, nullptr, __FILE__, __DATE__, __LINE__, detail.c_str(),
                 static_cast<int>(detail.size()));
    _traceStream.set_ffdc_id(&id);
}

// A record of its own: the pending identifier stays as it is.
void record_aside(const char *detail)
{
    FFDCID id;
    grsv_ffdclog(FFDC_ERROR, 5, &id, nullptr, __FILE__, __DATE__, __LINE__, detail, static_cast<int>(strlen(detail)));
}

void check_lost_lines(LogFile &f, bool written, int error)
{
    char text[600];
    if (!written) {
        ++f.lostLines;
        if (f.lostLines == 1 || f.lostLines % 1000 == 0) {
            snprintf(text, sizeof text,
                     "ERROR writing to log file %s (rdstate=%d errno=%d[%s] lost=%d). Check filesystem.",
                     f.path.c_str(), kBadBit, error, strerror(error), f.lostLines);
            record_aside(text);
        }
    } else if (f.lostLines > 0) {
        snprintf(text, sizeof text, "Lost %d lines to log file %s.  Writing to log now.", f.lostLines,
                 f.path.c_str());
        record_aside(text);
        f.lostLines = 0;
    }
}

constexpr size_t kGatherBytes = 64 * 1024;

// The gathered lines go out; a failed write loses each of them.
void flush_gathered(LogFile &f)
{
    if (f.gathered.empty())
        return;
    const bool written = write_all(f.fd, f.gathered.data(), f.gathered.size());
    const int error = errno;
    for (int i = 0; i < (written ? 1 : f.gatheredLines); ++i)
        check_lost_lines(f, written, error);
    f.gathered.clear();
    f.gatheredLines = 0;
}

void gather(LogFile &f, const char *bytes, size_t n)
{
    f.gathered.append(bytes, n);
    ++f.gatheredLines;
    if (f.gathered.size() >= kGatherBytes)
        flush_gathered(f);
}

void write_to(LogFile &f, const char *bytes, size_t n, bool urgent)
{
    // The listing at a fresh file's top is not counted: once it outgrew a file (thousands
    // of groups), every line after it would start a file and a listing again.
    if (f.doingTop) {
        gather(f, bytes, n);
        return;
    }
    if (gatheringPass && !urgent) {
        gather(f, bytes, n);
        ++f.lineCounter;
        return;
    }
    flush_gathered(f);
    const bool written = write_all(f.fd, bytes, n);
    const int error = errno;
    ++f.lineCounter;
    check_lost_lines(f, written, error);
}

// The listing is over: its last lines go out, and lines are written one a call again.
void end_top(LogFile &f)
{
    if (f.open())
        flush_gathered(f);
    f.doingTop = false;
}

void check_logged_size(LogFile &f, int isLong)
{
    if (!loggingToFile || !f.open() || f.doingTop)
        return;
    if (f.needToOpenLogfile == 0) {
        if (f.lineCounter < logWorkSize)
            return;
        f.lineCounter = 0;
        // The full file becomes the backup in one step (replacing the older backup, if
        // it is ours); when that cannot be done the file goes on.
        if (!grsv_ours_or_absent(f.backup) || rename(f.path.c_str(), f.backup.c_str()) != 0)
            return;
    }
    const int fd = grsv_make_fresh(f.path, kGrsvLogMode);
    if (fd >= 0) {
        install(f, fd);
        f.needToOpenLogfile = 0;
        f.lineCounter = 0;
        new TopOfTheLogCallback(isLong);
        return;
    }
    // Lines go on into the old file, now the backup.
    if (++f.needToOpenLogfile % 1000 == 1)
        record_pending(4, open_failure_text(kFailBit, "new log file", f.path));
}

// One file at start-up; a failure ends the daemon.
void createLogFile(LogFile &f, const char *sizeText, const char *path, const std::string &suffix)
{
    if (sizeText != nullptr) {
        char *end = nullptr;
        errno = 0;
        const long v = strtol(sizeText, &end, 10);
        if (end != sizeText)
            logBaseSize = v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
    }
    ChangeLogFileLength(logBaseSize, 1);
    if (path == nullptr)
        ha_assert("NULL != logfname", __FILE__, __LINE__, __DATE__);
    f.path = path + suffix;
    f.backup = f.path + ".bak";
    loggingToFile = true;
    if (f.open())
        install(f, -1);
    // The log of the daemon's last run becomes the backup rather than being emptied: the
    // controller starts the daemon again after it ended, and why it ended is in there.
    grsv_keep_as_backup(f.path, f.backup);
    const int fd = grsv_make_fresh(f.path, kGrsvLogMode);
    if (fd >= 0) {
        install(f, fd);
        return;
    }
    const std::string text = open_failure_text(kFailBit, "log file", f.path);
    record_pending(4, text);
    _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << text.c_str() << endl;
    grsv_send_ffdc_and_wait(1, 3);
    Make_MarkFile_To_Die();
    exit(kExitOnCannotOpenLogFile);
}

} // namespace

void createBothLogFile(const char *sizeText, const char *path)
{
    if (path == nullptr)
        ha_assert("NULL != logfname", __FILE__, __LINE__, __DATE__);
    createLogFile(traceLog, sizeText, path, "");
    createLogFile(longLog, sizeText, path, ".long");
}

int ChangeLogFileLength(int lines, int factor)
{
    const int previous = logBaseSize;
    logBaseSize = lines < kMinLogLines ? kMinLogLines : lines;
    const long long work = static_cast<long long>(factor > 0 ? factor : 1) * logBaseSize;
    logWorkSize = work > INT_MAX ? INT_MAX : work < kMinLogLines ? kMinLogLines : static_cast<int>(work);
    return previous;
}

int GetLogFileLength()
{
    return logBaseSize;
}

int GetWorkLogFileLength()
{
    return logWorkSize;
}

bool grsv_logging_to_file()
{
    return loggingToFile && traceLog.open();
}

void grsv_log_write(const char *bytes, size_t n, bool longToo, bool urgent)
{
    if (!traceLog.open()) {
        write_all(STDOUT_FILENO, bytes, n);
        return;
    }
    write_to(traceLog, bytes, n, urgent);
    if (longToo && longLog.open())
        write_to(longLog, bytes, n, urgent);
    check_logged_size(traceLog, 0);
    if (longToo || longLog.needToOpenLogfile > 0)
        check_logged_size(longLog, 1);
}

void grsv_log_gather(bool on)
{
    static bool flushAtExit = false;
    if (on && !flushAtExit)
        flushAtExit = atexit(grsv_log_flush) == 0; // an exit inside a pass loses none
    if (!on)
        grsv_log_flush();
    gatheringPass = on;
}

bool grsv_log_gathering() { return gatheringPass; }

void grsv_log_flush()
{
    for (LogFile *f : {&traceLog, &longLog})
        if (f->open())
            flush_gathered(*f);
}

void TopOfTheLog()
{
    traceLog.doingTop = true;
    const GRSVReports &r = grsv_reports();
    if (r.nsStatus != nullptr)
        r.nsStatus();
    if (r.metaGroups != nullptr)
        r.metaGroups();
    if (r.clientsReady != nullptr && r.clientsReady() && r.displayGroups != nullptr && r.displayObjectCounts != nullptr) {
        r.displayGroups(2, nullptr, 0);
        r.displayObjectCounts();
    } else {
        _traceStream << TRACE_FYI << GRSV_HERE << "Not yet any supplicant data to display." << endl;
    }
    _traceStream << TRACE_FYI << GRSV_HERE << "Largest traceStream buffer size so far [" << _traceStream.MaxBufferSize()
                 << "] (largest allowed [" << 4096 << "])" << endl;
    _traceStream << TRACE_FYI << GRSV_HERE << "The maximum BaseLogLines per a logfile is " << logBaseSize
                 << ". The current working UsedLogLines per a logfile is " << logWorkSize << endl;
    end_top(traceLog);
}

TopOfTheLogCallback::TopOfTheLogCallback(int longLog) : DelayedJob("TopOfTheLogCallback", 0, 0, 0), hilite(longLog)
{
}

void TopOfTheLogCallback::main()
{
    if (hilite != 0) {
        longLog.doingTop = true;
        if (grsv_reports().displayGroupMemberships != nullptr)
            grsv_reports().displayGroupMemberships();
        end_top(longLog);
    } else {
        TopOfTheLog();
    }
}
