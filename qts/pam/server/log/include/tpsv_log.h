// The daemon's two text logs. The service log (developers') gets every catalog message
// in its built-in text, trace lines, the prologue and dumps; the user log
// (administrators') gets the error messages in the catalog's text and messages 602 and
// 687. Both are named by their creation time, limited to max_log_length lines and then
// replaced by a fresh file, the old one kept as "<name>.bak".
//
// While the log thread runs (tpsv_logthread.h) every other thread hands its lines to it;
// otherwise the calling thread writes. Every routine here may be called from any thread.
//
// Catalog messages take their arguments typed (tpsv_format.h): all the conversions of
// the text, the program name and CurAdap first where the text begins "%1$s[%2$ld]: ":
//     print_error("read_machines", 15, progname, CurAdap, ffdc_id);
//     print_imsg(737, progname, CurAdap, signo);
#ifndef TPSV_LOG_H
#define TPSV_LOG_H

#include <stdio.h>
#include <sys/time.h>

#include <atomic>

#include <fc_codes.h>

#include <tpsv_format.h>

extern char servlogpath[108];
extern char userlogpath[108];
extern FILE *servlogstream; // stderr once the service log is open
extern FILE *userlogstream;

// Line accounting of each log: lines in the current file, lines whose write failed
// since the last good one, and the totals of the earlier files of this process.
extern std::atomic<int> servlines_in_log, userlines_in_log;
extern std::atomic<int> servlines_lost, userlines_lost;
extern std::atomic<int> servtotal_lines, usertotal_lines;
extern std::atomic<int> servtotal_lines_lost, usertotal_lines_lost;
extern int serv_log_wrap, user_log_wrap; // wrapping allowed
extern int serv_log_file_serial, user_log_file_serial;
// Lines per file before a wrap (5000; the machines list's TS_LogLength).
extern int max_log_length;

// The adaptive width of trace-line prefixes.
extern char prefix[50];
extern std::atomic<int> max_prefix, shorter_max_prefix, num_lines;

// What the logs tell the layers above them, each slot filled at start-up by the layer
// that hears it (tpsv_register_layers, tpsv_startup.h): the error log records a log that
// cannot be opened, or whose catalog is not the program's (TS_LOGFILE_ER with the log's
// path, as detected at file and line; *eid receives the entry's identifier). An empty
// slot hears nothing. Any thread.
struct log_listener {
    void (*logFileError)(const char *file, int line, const char *path, fc_eid_t *eid) = nullptr;
};
log_listener &tpsv_log_listener();

// Opens both logs and the catalog, as start-up does once: name is the log name, domain
// (with domain_flag 1) the domain, locale the message locale. HB_LOGDIR (else
// "/var/ha/log/") holds the logs. On a log that cannot be opened, or a catalog whose
// version differs from the built-in one, the process exits with status 1.
void log_open(const char *name, int domain_flag, const char *domain, const char *locale);

// Informational message n, when msglvl[n] <= print_info_level. (print_imsg_log_thread is
// the same call: every routine here takes the log thread's queue by itself whenever the
// thread runs and the caller is not it.)
template <class... A> void print_imsg(int n, A... args);
// Error message n, always; fn names the reporting routine.
template <class... A> void print_error(const char *fn, int n, A... args);

// A trace line in the service log: time stamp, " - ", the prefix and the text.
void ccst_printf(const char *fn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The same, only with informational output (-i); with an empty fn just the text.
// Always written at once by the caller.
void print_info_routine(const char *fn, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Line accounting after a write of n lines to a log: flush, count or count as lost,
// report earlier losses, and wrap the file when it is full.
void serv_lines_added(int n);
void user_lines_added(int n);
// Whether a log with wrapping allowed (flag) and lines lines is to wrap now.
bool log_need_wrap(int allowed, int lines);
// The prologues written at the top of every service and user log file.
void serv_top_of_log();
void user_top_of_log();

// The prefix of a trace line of fn: "(CurAdap) - fn() " padded (per-thread buffer).
const char *get_prefix(const char *fn);
// "MM/DD hh:mm:ss:" of the time of day.
void log_time_stamp(char out[32]);
// The lines of a catalog message as counted in the logs.
int lines_of_msg(int n);
// Sets msglvl of every message (0 always written, 1 with -i, 2 with -d); start-up calls
// it before anything is logged.
void print_level_init();

// Writes a whole formatted line to the service (1) or user (2) log: through the log
// thread when it runs and the caller is not it, else at once. Lines is the count it
// adds. The building block of the routines above.
void tpsv_log_line(int which, const char *text, int lines, bool error_line);

namespace tpsv_log_detail {
void imsg(int n, const tpsv_fmt::Arg *args, int nargs);
void error(const char *fn, int n, const tpsv_fmt::Arg *args, int nargs);
} // namespace tpsv_log_detail

template <class... A> void print_imsg(int n, A... args)
{
    const tpsv_fmt::Arg a[sizeof...(A) + 1] = {tpsv_fmt::make_arg(args)...};
    tpsv_log_detail::imsg(n, a, static_cast<int>(sizeof...(A)));
}

template <class... A> void print_imsg_log_thread(int n, A... args)
{
    print_imsg(n, args...);
}

template <class... A> void print_error(const char *fn, int n, A... args)
{
    const tpsv_fmt::Arg a[sizeof...(A) + 1] = {tpsv_fmt::make_arg(args)...};
    tpsv_log_detail::error(fn, n, a, static_cast<int>(sizeof...(A)));
}

#endif
