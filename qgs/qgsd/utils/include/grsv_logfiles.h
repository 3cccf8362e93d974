// The trace log files of grsvd: the trace log takes every written trace line, the long
// log (the trace log's path and ".long") only the lines whose level carries the long-log
// bit. Each is bounded by a number of lines: a full file becomes its ".bak" (replacing
// the older one) and a fresh file starts, whose first lines, written at the next
// dispatch, are the status listing of TopOfTheLog. Lines that cannot be written are
// counted and reported as failure records (one for the first and every thousandth, one
// "Lost" record once writing works again); while a fresh file cannot be made the lines
// go on into the one still open. The trace log is descriptor 1, so whatever the process
// prints on standard output lands in it too.
//
// The files are made only in a directory that passes zt::check_daemon_directory; a
// file found at a log's path or backup path is replaced only when it is a regular file
// of the daemon's own user (anything else, a link included, is never followed, removed
// or written). One thread.
#ifndef GRSV_LOGFILES_H
#define GRSV_LOGFILES_H

#include <stddef.h>

#include <grsv_jobs.h>

// Lines per file: configured (never below 5000) and in use (a multiple of it).
inline constexpr int kMinLogLines = 5000;

// Makes both files at start-up: sizeText (QGSD_LOGSIZE, null for the default) is the
// configured number of lines, path the trace log's. A null path ends the daemon
// ("NULL != logfname"); a file that cannot be made ends it with exit status 3 after a
// GS_ERROR_ER record sent to the clients and the died mark.
void createBothLogFile(const char *sizeText, const char *path);

// Configured lines := lines (at least 5000); lines in use := factor (1 when not
// positive) times that (at least 5000). Returns the configured number before.
int ChangeLogFileLength(int lines, int factor);
int GetLogFileLength();
int GetWorkLogFileLength();

// Whether the files were made (from then on lines go to them).
bool grsv_logging_to_file();

// The file part of ending a trace line: bytes (stamp, header, text and newline) to the
// trace log, and to the long log when longToo; then the write-failure and rotation
// checks. Before the files exist, to standard output. While lines are gathered, a line
// that is not urgent waits with them; an urgent one goes out at once, after them.
void grsv_log_write(const char *bytes, size_t n, bool longToo, bool urgent);

// Lines gathered or not: the dispatcher gathers the lines of each pass, so that a pass
// costs one write a file, not one a line (at a busy name server the writes were a sixth
// of its processor). Ending the gathering writes what was gathered.
void grsv_log_gather(bool on);
// Whether lines are gathered. A controller request stops the gathering while it runs:
// its requester may read the log as soon as the reply came.
bool grsv_log_gathering();
// Writes what was gathered (before the dispatcher waits, a sleep, a fork, the exit).
void grsv_log_flush();

// The status listing at the top of the trace log.
void TopOfTheLog();

// Writes the listing of a fresh file at the next dispatch: for the trace log TopOfTheLog,
// for the long log the clients' group memberships.
class TopOfTheLogCallback : public DelayedJob {
public:
    explicit TopOfTheLogCallback(int longLog);
    void main() override;

private:
    int hilite;
};

#endif
