// The daemon's two reporting channels and its assertion. Significant events go to the
// system's error log through the failure data library, each a row of the error table
// fc_errtbl_resmond with typed detail data; operational messages are lines of the
// default log, which is the daemon's standard error. Every text comes from the catalog
// zt_diz.cat, with built-in defaults when it cannot be opened. An internal error is
// recorded and ends the daemon, with a core file once start-up has set that up.
#ifndef RESMOND_LOG_H
#define RESMOND_LOG_H

#include <nl_types.h>
#include <stdint.h>
#include <time.h>

#include <ffdc.h>

#include "resmond_src.h"

// Rows of fc_errtbl_resmond.
enum rsm_errtbl_row {
    RSM_INFO_0_ST = 0,  // started
    RSM_INFO_1_ST = 1,  // stopped (detail: 1 normal, 2 forced, 3 SIGTERM)
    RSM_INFO_2_ST = 2,  // the default log changed
    RSM_ER_100 = 3,     // incorrect command argument
    RSM_ER_101 = 4,     // internal error
    RSM_ER_102 = 5,     // not root
    RSM_ER_103 = 6,     // system call error
    RSM_ER_104 = 7,
    RSM_ER_105 = 8,
    RSM_ER_106 = 9,
    RSM_ER_107 = 10,
    RSM_ER_108 = 11,    // default log
    RSM_ER_109 = 12,    // run directory
    RSM_ER_110 = 13,    // lock file
    RSM_ER_111 = 14,
    RSM_ER_112 = 15,
    RSM_ER_113 = 16,
    RSM_ER_114 = 17,
    RSM_ER_115 = 18,    // message trace file
    RSM_ER_116 = 19,    // trace error
    RSM_ER_117 = 20,
    RSM_ER_118 = 21,
    RSM_ERRTBL_ROWS = 22,
};
extern const fc_err_tbl_t fc_errtbl_resmond[RSM_ERRTBL_ROWS];

// Records row with detail data (the details' values, concatenated at their lengths).
void log_error(int row, const char *source, int line, const char *revision, int event_type, const void *detail,
               int detail_length, const char *detail_file);
// Row 6 with {errno, the call's name cut to 15 characters}; the caller decides what next.
void log_syscall_err(const char *source, int line, const char *revision, const char *call, int error);
// Row 19 with {result, text cut to 79 characters}.
void log_trace_err(const char *source, int line, const char *revision, int result, const char *text);
// Row 4 with {value1, value2, text cut to 79 characters or "no data"}, then
// resmond_exit(1): abort and a core file after start-up.
[[noreturn]] void log_assert(const char *source, int line, const char *revision, uint32_t value1,
                             uint32_t value2, const char *text);
// A record of row with the values of its details in order: an unsigned for a number, a
// const char * for a text (cut to its field, NUL-padded). Rows 0 to 2 are state records,
// the others error records.
void rsm_record(int row, const char *source, int line, ...);

#define LOG_ASSERT(v1, v2, text) log_assert(kRsmSource, __LINE__, RSM_REVISION, (v1), (v2), (text))
#define LOG_SYSCALL(call, err) log_syscall_err(kRsmSource, __LINE__, RSM_REVISION, (call), (err))
#define LOG_TRACE_ERR(rc, text) log_trace_err(kRsmSource, __LINE__, RSM_REVISION, (rc), (text))
#define RSM_RECORD(row, ...) rsm_record((row), kRsmSource, __LINE__, ##__VA_ARGS__)

// One line of the default log: the prefix "source/line/revision  " and set 3's message
// number with its arguments, in the catalog's language. destination is always 2.
void log_err(int destination, const char *source, int line, const char *revision, int message, ...);
#define LOG_ERR(message, ...) log_err(2, kRsmSource, __LINE__, RSM_REVISION, (message), ##__VA_ARGS__)
// Message 42 for a failed load: the call, errno and its text, the name, no more text.
void log_load_error(const char *call, const char *name);
// A flood of one message never fills the default log: a line that repeats one its place
// (source, line and message) wrote in the last RSM_LOG_REPEAT_SECONDS is counted instead
// of written, as is any line of a place that wrote four different ones in that time; the
// place's next line after it ends with the count ("[after N more lines like it in S s
// not written]"). log_flush_repeats, from the housekeeping, writes the counts no later
// line came to carry ("... [N lines like this one in S s not written]"). The clock is
// monotonic seconds; a test sets its own, and log_reset_repeats forgets every place.
constexpr long RSM_LOG_REPEAT_SECONDS = 60;
void log_flush_repeats();
void log_reset_repeats();
extern time_t (*rsm_log_clock)();

// The default log /var/zt/<cluster>/log/mc/default as standard error (failures end the
// daemon as its start-up says), and its rotation at 262144 bytes to default.last.
void log_open_default();
void log_test_default();
constexpr long RSM_LOG_ROTATE_SIZE = 262144;
extern int stderr_is_default;
// The rename of the rotation (a test puts a failing one in).
extern int (*rsm_log_rename)(const char *from, const char *to);

// The catalog (set 2 the error table's texts, set 3 the daemon's messages).
extern nl_catd daemon_catd;
void cat_open_cat();
void cat_close_cat();
// Formats set 3's message number (the catalog's text, else the built-in default; any
// number outside 1 to 181 is the "bad message id" text).
void cat_get_infomsg(char *buffer, size_t size, int message, ...);
void cat_vget_infomsg(char *buffer, size_t size, int message, va_list args);
// The format of set 3's message number.
const char *cat_get_format(int message);
// A catalog in a client's locale (its UTF-8 form), or (nl_catd)-1; also -1 unless both
// names are plain ([A-Za-z0-9_.@-], no "..", below 256 characters).
nl_catd cat_open_loc_cat(const char *locale, const char *catalog);

constexpr int RSM_MESSAGE_COUNT = 182;
extern "C" const char *const cu_mesgtbl_resmond_set[RSM_MESSAGE_COUNT];
extern "C" const char cu_badid_resmond_set[];

#endif
