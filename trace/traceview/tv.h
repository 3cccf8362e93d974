// traceview's parts and the state they share: the files being read (one reading thread
// and one record queue each), the output engine, the templates, the catalogs and the
// messages.
#ifndef TV_H
#define TV_H

#include <nl_types.h>
#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include <zt.h>

#include "../tr_file.h"

// The built-in texts of the message set, exported like the library's tables.
extern "C" {
ZT_EXPORT extern const char *const cu_mesgtbl_traceview_set[69];
ZT_EXPORT extern const char cu_badid_traceview_set[];
}

namespace tv {

constexpr int kMsgCount = 69;

// ---- messages (set 2 of "zt_tr.cat") -----------------------------------------------------

// The text of message n: the catalog's when it asks for the same arguments as the
// built-in one, else the built-in one.
const char *msg(int n);
// Standard error, as it stands.
void msg_err(int n, ...);
// Standard error as one line of at most 127 characters: the text, then strerror(err).
void msg_sys(int n, int err, ...);
// Standard output through the output engine.
void msg_out(int n, ...);

// ---- catalogs ---------------------------------------------------------------------------

// Opens the message catalog called `name` (a plain file name: none with '/', "." or ".."
// is taken) in the system's catalog directories: the absolute NLSPATH templates or the
// default ones for the messages locale, then the C locale's. A catalog is opened only
// when it is a regular file, and never blocks. (nl_catd)-1 when there is none.
nl_catd open_catalog(const std::string &name);
// Message num of set `set` in catalog `name` (cached; main thread only), or fallback.
std::string catalog_text(const std::string &name, int set, int num, const std::string &fallback);

// ---- time -----------------------------------------------------------------------------

struct Time {
    uint32_t sec = 0;
    uint32_t nsec = 0;
    bool operator<(const Time &o) const { return sec != o.sec ? sec < o.sec : nsec < o.nsec; }
    bool operator>(const Time &o) const { return o < *this; }
};
// A record's time stamp converted with a time basis (16 bytes as in the file).
Time record_time(const unsigned char *record, const unsigned char basis[16]);

// ---- files ----------------------------------------------------------------------------

enum class Start { All, FromCount, AfterOldest, BeforeNewestCount, BeforeNewestTime, AtTime };

struct StartRule {
    Start mode = Start::All;
    uint32_t count = 0; // records (FromCount, BeforeNewestCount) or seconds
    Time time;          // AtTime
};

struct Nest {
    uint16_t depth = 0;
    bool entry_pending = false;
    bool blank_pending = false;
};

using Record = std::vector<unsigned char>;

struct ReportFile {
    std::string path;
    int index = 0;
    int fd = -1;
    unsigned char *map = nullptr;
    uint32_t length = 0;
    uint32_t first_record = trf::kFirstRecord;
    uint32_t max_record = 0; // longest record the file's writer can make
    size_t queue_budget = 0; // bytes queued before records are dropped
    bool is64 = false;
    unsigned char basis[16] = {}; // main thread: the time basis of the next record printed

    // Reading thread only.
    uint32_t position = 0;
    uint32_t claim = 0;
    unsigned char reader_basis[16] = {};
    uint32_t last_sequence = 0; // of the last record queued
    uint64_t stepped = 0;       // bytes of split remainders stepped over in a row
    bool any_queued = false;
    bool gap_pending = false; // records were lost before the next one queued
    bool attached = false;
    uint32_t unfinished_at = 0;    // position of a record being written with newer ones after it
    uint64_t unfinished_since = 0; // when it was first met there (CLOCK_MONOTONIC ns)
    bool unfinished_waited = false; // a read of the file at rest waited once already

    // Shared between the reading thread and the main thread, under queue_lock.
    std::mutex queue_lock;
    std::deque<Record> queue;
    size_t queued_bytes = 0;
    bool overflow = false;

    std::atomic<bool> done{false};
    std::atomic<bool> idle{false};
    std::atomic<bool> stop{false};
    pthread_t thread{};
    bool has_thread = false;

    // Main thread only.
    Time newest_printed;
    bool printed_any = false;
    std::unordered_map<uint32_t, Nest> nests;
};

// ---- output engine -----------------------------------------------------------------------

// Everything for standard output. The main thread prints; a reading thread that reports
// an error flushes what is buffered first, so every operation takes the engine's lock,
// and the main thread holds it (hold()) across each record it prints. Control
// characters other than tab and newline, in records or anywhere else, come out escaped
// as \xHH, so no record can send a terminal an escape sequence.
class Output {
  public:
    std::unique_lock<std::recursive_mutex> hold() { return std::unique_lock(lock_); }
    // Where flushed bytes go; -1 drops them.
    void set_fd(int fd) { fd_ = fd; }
    // Plain output outside records (usage, file descriptions, messages).
    void text(const char *s, size_t n);
    void text(const std::string &s) { text(s.data(), s.size()); }
    // Starts a record of f: ends an open line and prints the record header; the body
    // characters follow.
    void begin_record(ReportFile &f, const unsigned char *record, int files);
    void put(char c);
    void put(const char *s, size_t n);
    void put(const std::string &s) { put(s.data(), s.size()); }
    // Formats into 4096 bytes (at most 4095 characters), then feeds the engine.
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void vprintf(const char *fmt, va_list ap);
    void end_record();
    void flush();
    bool in_record() const { return nest_ != nullptr; }

  private:
    void raw(char c);
    void emit(char c);
    void body_char(char c);
    void open_body();
    void flush_locked();
    enum class Phase { Marker, Held, Indent, Body };
    std::recursive_mutex lock_;
    int fd_ = 1;
    bool lead_c2_ = false; // a 0xC2 byte waits: it may begin a C1 control character
    std::string buf_;
    size_t column_ = 0;
    Nest *nest_ = nullptr;
    Phase phase_ = Phase::Body;
    char held_ = 0;
    size_t indent_base_ = 0;
    size_t indent_ = 0;
};

// ---- templates and formatting ---------------------------------------------------------------

// One parameter as cut from record data: bytes, or missing.
struct Param {
    const unsigned char *data = nullptr;
    size_t size = 0;
    bool present = false;
};

struct Format; // a parsed template format (tv_template.cpp)

class Templates {
  public:
    Templates();
    ~Templates();
    // The format for a record of component comp (4 bytes) with trace id and block id
    // (-1 for the record's own format); null when there is none or with raw.
    const Format *find(const char comp[4], uint32_t trace_id, int block);
    std::string path;
    bool raw = false;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

int format_parameters(const Format &f);
// Cuts the packed parameter list of f out of data; *used is the bytes taken.
std::vector<Param> packed_params(const Format &f, const unsigned char *data, size_t size,
                                 bool is64, size_t *used);
// Prints f with its parameters and a final newline.
void apply_format(const Format &f, const std::vector<Param> &params, bool is64, Output &out,
                  bool newline = true);
void hex_dump(const unsigned char *data, size_t size, Output &out);

// ---- the command's state ------------------------------------------------------------------

struct Anchor {
    std::vector<std::unique_ptr<ReportFile>> files; // in command-line order
    FILE *err = stderr; // where messages to standard error go
    bool wait_for_writer = true; // a reader attaching gives a parked writer 50 ms
    bool follow = false, brief = false, raw = false;
    std::string fields = "tic";
    StartRule start;
    std::string program;
    Templates templates;
    Output out;
    pthread_t main_thread{};
    // Wakes the main thread when a queue, a done or an idle flag changes.
    std::mutex wake_lock;
    std::condition_variable wake;
};

Anchor &anchor();

// Opens, locks, maps and checks a file, prints its description and starts its reading
// thread; null (after its message) on failure.
std::unique_ptr<ReportFile> open_report_file(const std::string &path, int index);
// The header test of a mapped file (map and length set); on success the file's first
// record, largest record, queue budget, time basis and width are taken from it.
bool check_header(ReportFile &f);
// What a reading thread does: attaches, then queues the records from the start point
// on, until the end of the records (without -f) or until told to stop.
void read_records(ReportFile &f);
// Makes the pages of a trace file that was cut short under traceview readable again (as
// zeros, which the readers take for a damaged file) instead of raising SIGBUS on them.
// For the SIGBUS handler: true when addr lay in a trace file's mapping.
bool survive_truncation(void *addr);
// Stops the reading thread, detaches, sets the file's times, unmaps and closes.
void close_report_file(ReportFile &f);
// Detaches from every file and closes them, for a fatal signal: async-signal-safe.
void fault_detach();

// Formats one queued record of f.
void format_record(ReportFile &f, const Record &r);

} // namespace tv

#endif
