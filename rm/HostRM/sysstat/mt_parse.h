// The system metrics library's parsers and its /proc/net/dev state, apart from the files
// they read, so that tests and the fuzz target feed them texts (static library
// sysstat_parse, linked into libsysstat; not installed). Every parser takes a text and
// its length, reads nothing past it and needs no terminating NUL; none uses the C++
// runtime (libsysstat links only the C and threads libraries).
#ifndef MT_PARSE_H
#define MT_PARSE_H

#include <stddef.h>
#include <stdint.h>

#include "sysstat.h"

namespace mtparse {

// ---- /proc/stat and /proc/vmstat ----

// What a parse found.
enum : unsigned { kFoundCpu = 1, kFoundPage = 2, kFoundSwap = 4 };

// The "cpu" line (user nice system idle iowait irq softirq ...; at least the first four)
// into out->cpu as sysstat.h forms it, and the "page" and "swap" lines into the paging
// counters; what the text does not carry keeps its value. Lines are split at blanks and
// tabs; a first token other than exactly "cpu", "page" or "swap" (cpu0, intr, ...) is
// passed over.
unsigned parseStat(const char *text, size_t len, mt_procstat *out);
// The "btime" line's seconds since the epoch, -1 when the text has none.
int64_t statBootTime(const char *text, size_t len);
// /proc/vmstat's pgpgin and pgpgout (KiB, turned into pages of pageSize bytes) and pswpin
// and pswpout into the paging counters: kFoundPage when both pgpg lines were there,
// kFoundSwap when both pswp lines were.
unsigned parseVmstat(const char *text, size_t len, long pageSize, mt_procstat *out);

// ---- /proc/loadavg ----

// The three leading decimal numbers: 3, or -1 when fewer could be read (avg then holds
// those that were).
int parseLoadavg(const char *text, size_t len, double avg[3]);

// ---- utmp ----

// The records of a utmp file fed in pieces of any size (a record may span two): a boot
// record (type 2) sets the boot time (a later one wins), a user process record (type 7)
// with a user name counts one user.
struct UtmpScan {
    uint32_t users = 0;
    int64_t boot = 0;
    void feed(const void *bytes, size_t n);

private:
    void record(const unsigned char *r);
    unsigned char itsPart[384] = {};
    size_t itsPartLength = 0;
};

// ---- /proc/net/dev ----

// The column map of the second header line: code of column n (0: not read; 1..9 go to
// ibytes, ipackets, ierrors, ipackets_drop, obytes, opackets, oerrors, opackets_drop,
// xmit_fifo) and how many columns are read (one past the last used).
struct NetColumns {
    unsigned char code[16] = {};
    int maxTokens = 0;
};

// Where the device lines start: just past the newline that precedes the text's first
// ':' (0 when none does; len when the text has no ':').
size_t netHeaderLength(const char *text, size_t len);
// The column map from the header's second line (the labels after its first '|', the
// receive group up to the next '|', the transmit group after it, each label matched by
// its whole text); false, with an empty map, when the header has no such line.
bool parseNetHeader(const char *text, size_t headerLength, NetColumns *columns);

// One device line: its name (leading blanks skipped) and its columns, up to the line's end.
struct NetLine {
    const char *name = nullptr;
    size_t nameLength = 0;
    const char *columns = nullptr;
    const char *end = nullptr;
};
// The next non-empty line from *pos: 1 with the line (and *pos past it), 0 at the end, -1
// for a malformed line (a newline or the end before ':').
int nextNetLine(const char *text, size_t len, size_t *pos, NetLine *line);
// The non-empty lines from pos to the end.
int countNetLines(const char *text, size_t len, size_t pos);
// The line's columns into the record's counters (a token is parsed as a decimal number,
// kept whole modulo 2^64); the name and the handle are not touched.
void parseNetColumns(const NetLine &line, const NetColumns &columns, mt_nddstat *record);

// The /proc/net/dev state of the library: the text (read again only when a second has
// passed since it was read), the column map (parsed once, until reset) and the device
// list (each name once, with an identity of its own for good, until reset). Not locked:
// the library's mutex guards it. Plain memory (malloc) only: the library uses no C++
// runtime, so its state is constant-initialised and needs no constructor.
struct NetEntry {
    NetEntry *next;
    uint64_t id;
    size_t length;
    char name[32];
};

class NetDevState {
public:
    // read: the whole file into a malloc'd *text of *length bytes (the old one freed by
    // the state), 0 or -1 (then nothing is handed over); now: a monotonic clock in
    // nanoseconds. Both with ctx.
    typedef int (*Reader)(void *ctx, char **text, size_t *length);
    typedef int64_t (*Clock)(void *ctx);
    constexpr NetDevState(Reader read, Clock now, void *ctx) : itsRead(read), itsNow(now), itsCtx(ctx) {}
    ~NetDevState() { reset(); }
    NetDevState(const NetDevState &) = delete;
    NetDevState &operator=(const NetDevState &) = delete;

    int count(int *count);
    int list(mt_nddstat *records, int maxRecords, int *count);
    int refresh(mt_nddstat *record, uint64_t handle);
    // Back to the initial state: text, map and list freed; identities handed out before
    // name no device any more.
    void reset();

private:
    int load();
    // The device of a name (made when new, at the head of the list): null when no memory.
    NetEntry *entryOf(const char *name, size_t length);

    Reader itsRead;
    Clock itsNow;
    void *itsCtx;
    char *itsText = nullptr;
    size_t itsLength = 0;
    int64_t itsReadAt = 0;
    bool itsHeaderDone = false;
    NetColumns itsColumns{};
    NetEntry *itsEntries = nullptr;
    uint32_t itsGeneration = 1;
    uint32_t itsNextEntry = 1;
};

} // namespace mtparse

#endif
