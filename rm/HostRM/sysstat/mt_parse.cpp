// The system metrics parsers: each walks its text once with a cursor that never passes
// the given length, so that any bytes (a kernel's text, a crafted one) give figures or
// nothing, never a read outside them.
#include <locale.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <utmp.h>

#include "mt_parse.h"

namespace mtparse {

namespace {

// Turns raw kernel text and utmp bytes into counters, and keeps the network device state between
// calls. The line parsers run a lambda on each line through eachLine, split the line with a Cursor
// and convert its digits with unsignedOf. In NetDevState, load() brings the text and the column
// map up to date before count, list or refresh walk the lines. list hands out the identities made
// by entryOf, and refresh takes one back to find the same device by name. The assertion ties
// struct utmp to the 384-byte part buffer of UtmpScan.
static_assert(sizeof(struct utmp) == 384, "utmp records are 384 bytes here");

pthread_once_t g_cLocaleOnce = PTHREAD_ONCE_INIT;
// Set once, by the first parseLoadavg call; it stays null if newlocale fails, and strtod in the
// process's locale is then used.
locale_t g_cLocale = static_cast<locale_t>(nullptr);

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// A cursor over one line [p, end).
struct Cursor {
    const char *p;
    const char *end;
    void skipBlanks()
    {
        while (p < end && blank(*p))
            ++p;
    }
    // The next token (run of non-blanks), empty at the end.
    void token(const char **start, size_t *length)
    {
        skipBlanks();
        *start = p;
        while (p < end && !blank(*p))
            ++p;
        *length = static_cast<size_t>(p - *start);
    }
};

// A token's leading unsigned decimal number (saturating at 2^64 - 1); false when it does
// not start with a digit.
bool unsignedOf(const char *s, size_t n, uint64_t *out)
{
    if (n == 0 || s[0] < '0' || s[0] > '9')
        return false;
    uint64_t v = 0;
    // Stops at the first non-digit, so "12kB" gives 12.
    for (size_t i = 0; i < n && s[i] >= '0' && s[i] <= '9'; ++i) {
        const uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Tests before multiplying, since the product could wrap. With v = 1844674407370955161, a
        // digit 5 still fits and gives exactly 2^64 - 1, while a digit 6 saturates. Once
        // saturated, v stays there for any further digit.
        v = v > (UINT64_MAX - d) / 10 ? UINT64_MAX : v * 10 + d;
    }
    *out = v;
    return true;
}

bool isWord(const char *s, size_t n, const char *word)
{
    // The length is compared first, so memcmp stays inside both strings and "cpu0" does not pass
    // for "cpu".
    return n == strlen(word) && memcmp(s, word, n) == 0;
}

// Calls fn(cursor over the line) for each line of the text.
template <class Fn>
void eachLine(const char *text, size_t len, Fn fn)
{
    const char *p = text, *end = text + len;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        // A last line without a newline is still handed over, and an empty line arrives as an
        // empty cursor.
        const char *lineEnd = nl ? nl : end;
        Cursor c{p, lineEnd};
        // A return inside fn ends only that line's work; the walk goes on with the next line.
        fn(c);
        p = nl ? nl + 1 : end;
    }
}

// Up to max unsigned numbers from the cursor; how many were read.
size_t numbers(Cursor &c, uint64_t *out, size_t max)
{
    size_t n = 0;
    while (n < max) {
        const char *s;
        size_t len;
        c.token(&s, &len);
        // At the line's end the token is empty, which unsignedOf refuses, so a short line ends the
        // loop as a non-number does. out[n] is then left as it was.
        if (!unsignedOf(s, len, &out[n]))
            break;
        ++n;
    }
    return n;
}

} // namespace

unsigned parseStat(const char *text, size_t len, mt_procstat *out)
{
    unsigned found = 0;
    eachLine(text, len, [&](Cursor &c) {
        const char *s;
        size_t n;
        c.token(&s, &n);
        // Zeroed for each line, so that iowait, irq and softirq count as 0 when the line stops
        // after idle.
        uint64_t v[7] = {};
        if (isWord(s, n, "cpu")) {
            // user nice system idle iowait irq softirq: older kernels stop after idle.
            if (numbers(c, v, 7) < 4)
                return;
            // "cpu 100 5 30 900 20 1 2" gives user 105, kernel 33 (30 + 1 + 2), idle 900 and wait
            // 20.
            out->cpu.user = v[0] + v[1];
            out->cpu.kernel = v[2] + v[5] + v[6];
            out->cpu.idle = v[3];
            out->cpu.wait = v[4];
            found |= kFoundCpu;
        } else if (isWord(s, n, "page")) {
            // Both numbers must be there before either is stored, so a pair is never half updated.
            if (numbers(c, v, 2) < 2)
                return;
            out->pagein = v[0];
            out->pageout = v[1];
            found |= kFoundPage;
        } else if (isWord(s, n, "swap")) {
            if (numbers(c, v, 2) < 2)
                return;
            out->swapin = v[0];
            out->swapout = v[1];
            found |= kFoundSwap;
        }
    });
    return found;
}

int64_t statBootTime(const char *text, size_t len)
{
    int64_t boot = -1;
    eachLine(text, len, [&](Cursor &c) {
        const char *s;
        size_t n;
        c.token(&s, &n);
        uint64_t v = 0;
        // The first usable btime line wins, because boot is no longer negative after it. The upper
        // bound keeps the cast from producing a negative time that would read as "none".
        if (boot < 0 && isWord(s, n, "btime") && numbers(c, &v, 1) == 1 && v <= static_cast<uint64_t>(INT64_MAX))
            boot = static_cast<int64_t>(v);
    });
    return boot;
}

unsigned parseVmstat(const char *text, size_t len, long pageSize, mt_procstat *out)
{
    // 4096-byte pages give 4. A page size under 1024 gives 1, which keeps the divisions below from
    // dividing by zero.
    const uint64_t kibPerPage = pageSize >= 1024 ? static_cast<uint64_t>(pageSize) / 1024 : 1;
    uint64_t v[4] = {};
    unsigned seen = 0;
    static const char *const names[4] = {"pgpgin", "pgpgout", "pswpin", "pswpout"};
    eachLine(text, len, [&](Cursor &c) {
        const char *s;
        size_t n;
        c.token(&s, &n);
        for (unsigned i = 0; i < 4; ++i) {
            // Bit i of seen is set only when the name came with a number; a repeated name
            // overwrites the earlier value.
            if (isWord(s, n, names[i]) && numbers(c, &v[i], 1) == 1)
                seen |= 1u << i;
        }
    });
    unsigned found = 0;
    // 3 is the bits of pgpgin and pgpgout, 12 those of pswpin and pswpout. With one of a pair
    // missing, out keeps both old values.
    if ((seen & 3) == 3) {
        // With 4096-byte pages, a pgpgin of 8000 KiB becomes 2000 pages. The pswp counters below
        // are stored undivided.
        out->pagein = v[0] / kibPerPage;
        out->pageout = v[1] / kibPerPage;
        found |= kFoundPage;
    }
    if ((seen & 12) == 12) {
        out->swapin = v[2];
        out->swapout = v[3];
        found |= kFoundSwap;
    }
    return found;
}

int parseLoadavg(const char *text, size_t len, double avg[3])
{
    // "%lf %lf %lf" over a bounded copy (the text need not end in a NUL), in the C
    // locale whatever the process's: the kernel writes a decimal point.
    pthread_once(&g_cLocaleOnce, [] { g_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr)); });
    char buf[129];
    // At most 128 bytes are copied, leaving room for the NUL that strtod needs to stop at.
    const size_t n = len < sizeof buf - 1 ? len : sizeof buf - 1;
    memcpy(buf, text, n);
    buf[n] = '\0';
    const char *p = buf;
    int got = 0;
    for (; got < 3; ++got) {
        char *end = nullptr;
        const double v = g_cLocale ? strtod_l(p, &end, g_cLocale) : strtod(p, &end);
        // An unmoved end means that no number was converted. strtod skips leading white space
        // itself, so p can go straight from one number to the next.
        if (end == p)
            break;
        avg[got] = v;
        p = end;
    }
    return got == 3 ? 3 : -1;
}

void UtmpScan::record(const unsigned char *r)
{
    struct utmp u;
    // Copied into an aligned struct, since r may point at any offset of the fed bytes.
    memcpy(&u, r, sizeof u);
    if (u.ut_type == BOOT_TIME)
        boot = static_cast<int64_t>(u.ut_tv.tv_sec);
    else if (u.ut_type == USER_PROCESS && u.ut_user[0] != '\0')
        ++users;
}

void UtmpScan::feed(const void *bytes, size_t n)
{
    const unsigned char *p = static_cast<const unsigned char *>(bytes);
    const size_t size = sizeof(struct utmp);
    // Completes the record left over from the last call first. Feeding 500 bytes handles one
    // record and keeps 116; a following 300 bytes give 268 to finish that record and leave 32.
    if (itsPartLength > 0) {
        const size_t take = n < size - itsPartLength ? n : size - itsPartLength;
        memcpy(itsPart + itsPartLength, p, take);
        itsPartLength += take;
        p += take;
        n -= take;
        // Still incomplete: returning here keeps the copy below from overwriting the bytes
        // gathered so far.
        if (itsPartLength < size)
            return;
        record(itsPart);
        itsPartLength = 0;
    }
    for (; n >= size; p += size, n -= size)
        record(p);
    // n is below 384 here, so the rest fits itsPart.
    memcpy(itsPart, p, n);
    itsPartLength = n;
}

// ---- /proc/net/dev ----

size_t netHeaderLength(const char *text, size_t len)
{
    const char *colon = static_cast<const char *>(memchr(text, ':', len));
    if (!colon)
        return len;
    // Looks back from the colon for the start of its line; p[-1] is read only while p is past
    // text.
    for (const char *p = colon; p > text; --p) {
        if (p[-1] == '\n')
            return static_cast<size_t>(p - text);
    }
    return 0;
}

bool parseNetHeader(const char *text, size_t headerLength, NetColumns *columns)
{
    *columns = NetColumns{};
    const char *end = text + headerLength;
    const char *nl = static_cast<const char *>(memchr(text, '\n', headerLength));
    if (!nl)
        return false;
    const char *line = nl + 1;
    const char *lineEnd = static_cast<const char *>(memchr(line, '\n', static_cast<size_t>(end - line)));
    if (!lineEnd)
        lineEnd = end;
    // When the header ends with its first line, the range searched is empty and no bar is found.
    const char *bar = static_cast<const char *>(memchr(line, '|', static_cast<size_t>(lineEnd - line)));
    if (!bar)
        return false;
    static const struct {
        const char *label;
        unsigned char code;
    } receive[] = {{"bytes", 1}, {"packets", 2}, {"errs", 3}, {"drop", 4}, {"fifo", 0},
                   {"frame", 0}, {"compressed", 0}, {"multicast", 0}},
      transmit[] = {{"bytes", 5}, {"packets", 6}, {"errs", 7}, {"drop", 8}, {"fifo", 9},
                    {"colls", 0}, {"carrier", 0}, {"compressed", 0}};
    bool inTransmit = false;
    int column = 0;
    const char *p = bar + 1;
    // The limit of 16 is the size of the code array.
    while (p < lineEnd && column < 16) {
        if (*p == '|') {
            inTransmit = true;
            ++p;
            continue;
        }
        if (blank(*p) || *p == '\r') {
            ++p;
            continue;
        }
        const char *s = p;
        while (p < lineEnd && !blank(*p) && *p != '|' && *p != '\r')
            ++p;
        const size_t n = static_cast<size_t>(p - s);
        unsigned char code = 0;
        // The same label means different counters on each side of the bar: "bytes" is 1 for
        // receive and 5 for transmit.
        const auto *labels = inTransmit ? transmit : receive;
        for (size_t i = 0; i < 8; ++i) {
            if (isWord(s, n, labels[i].label))
                code = labels[i].code;
        }
        // An unknown label still takes up a column with code 0, so that the later codes stay lined
        // up with the numbers of the device lines.
        columns->code[column] = code;
        // With eight receive labels followed by bytes, packets, errs, drop and fifo, the last used
        // column is 12 and maxTokens becomes 13.
        if (code != 0)
            columns->maxTokens = column + 1;
        ++column;
    }
    return true;
}

int nextNetLine(const char *text, size_t len, size_t *pos, NetLine *line)
{
    const char *end = text + len;
    // A position past the text is treated as its end.
    const char *p = text + (*pos < len ? *pos : len);
    while (p < end && *p == '\n')
        ++p;
    if (p >= end) {
        *pos = len;
        return 0;
    }
    while (p < end && blank(*p))
        ++p;
    const char *name = p;
    while (p < end && *p != ':' && *p != '\n')
        ++p;
    // *pos is not moved for a malformed line, so another call would meet the same line; callers
    // must stop at -1.
    if (p >= end || *p != ':')
        return -1;
    line->name = name;
    line->nameLength = static_cast<size_t>(p - name);
    line->columns = p + 1;
    const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
    line->end = nl ? nl : end;
    *pos = nl ? static_cast<size_t>(nl + 1 - text) : len;
    return 1;
}

int countNetLines(const char *text, size_t len, size_t pos)
{
    int n = 0;
    const char *p = text + (pos < len ? pos : len), *end = text + len;
    while (p < end) {
        const char *nl = static_cast<const char *>(memchr(p, '\n', static_cast<size_t>(end - p)));
        const char *lineEnd = nl ? nl : end;
        // Looks only at the length of the line: one without a ':' is counted here, while
        // nextNetLine refuses it.
        if (lineEnd > p)
            ++n;
        p = nl ? nl + 1 : end;
    }
    return n;
}

void parseNetColumns(const NetLine &line, const NetColumns &columns, mt_nddstat *r)
{
    // Indexed by column code; the null at 0 is never followed, as code 0 is skipped below.
    zt_int64_t *const field[10] = {nullptr, &r->ibytes, &r->ipackets, &r->ierrors, &r->ipackets_drop,
                                   &r->obytes, &r->opackets, &r->oerrors, &r->opackets_drop, &r->xmit_fifo};
    Cursor c{line.columns, line.end};
    for (int col = 0; col < columns.maxTokens && col < 16; ++col) {
        const char *s;
        size_t n;
        c.token(&s, &n);
        // A line with fewer columns than the map leaves the remaining counters as they were.
        if (n == 0)
            break;
        const unsigned code = columns.code[col];
        // The token has already been consumed, so skipping it keeps col in step with the line.
        if (code == 0 || code > 9)
            continue;
        bool negative = false;
        if (s[0] == '-' || s[0] == '+') {
            // "-5" is read as 5 and then negated modulo 2^64, which stores -5.
            negative = s[0] == '-';
            ++s;
            --n;
        }
        uint64_t v = 0;
        if (!unsignedOf(s, n, &v))
            v = 0;
        *field[code] = static_cast<zt_int64_t>(negative ? 0 - v : v);
    }
}

void NetDevState::reset()
{
    free(itsText);
    itsText = nullptr;
    itsLength = 0;
    itsReadAt = 0;
    itsHeaderDone = false;
    itsColumns = NetColumns{};
    while (NetEntry *e = itsEntries) {
        // The next pointer is taken before the entry that holds it is freed.
        itsEntries = e->next;
        free(e);
    }
    // Identities of the old list must never name a new device.
    ++itsGeneration;
    // Restarting at 1 repeats no identity, because the generation in the upper half has just
    // changed.
    itsNextEntry = 1;
}

int NetDevState::load()
{
    const int64_t now = itsNow(itsCtx);
    // A clock that went back also forces a read, or the old text could be kept for much longer
    // than a second.
    if (!itsText || now - itsReadAt >= 1000000000LL || now < itsReadAt) {
        char *text = nullptr;
        size_t length = 0;
        // itsReadAt is left alone too, so the next call after a failed read tries again at once.
        if (itsRead(itsCtx, &text, &length) != 0)
            return -1; // the old text stays
        free(itsText);
        itsText = text;
        itsLength = length;
        itsReadAt = now;
    }
    if (!itsHeaderDone) {
        // Without a usable header the map is empty, and list then gives records whose counters are
        // all 0.
        parseNetHeader(itsText, netHeaderLength(itsText, itsLength), &itsColumns);
        itsHeaderDone = true;
    }
    return 0;
}

NetEntry *NetDevState::entryOf(const char *name, size_t length)
{
    // Leaves the last byte of name[32] as the NUL from calloc. Names that agree in their first 31
    // bytes share one entry.
    if (length > 31)
        length = 31;
    for (NetEntry *e = itsEntries; e; e = e->next) {
        if (e->length == length && memcmp(e->name, name, length) == 0)
            return e;
    }
    NetEntry *e = static_cast<NetEntry *>(calloc(1, sizeof(NetEntry)));
    if (!e)
        return nullptr;
    memcpy(e->name, name, length);
    e->length = length;
    // The first identity is 1 << 32 | 1 = 4294967297; after one reset it is 2 << 32 | 1 =
    // 8589934593.
    e->id = static_cast<uint64_t>(itsGeneration) << 32 | itsNextEntry++;
    e->next = itsEntries;
    itsEntries = e;
    return e;
}

int NetDevState::count(int *count)
{
    if (load() != 0)
        return -1;
    *count = countNetLines(itsText, itsLength, netHeaderLength(itsText, itsLength));
    return 0;
}

int NetDevState::list(mt_nddstat *records, int maxRecords, int *count)
{
    if (load() != 0)
        return -1;
    size_t pos = netHeaderLength(itsText, itsLength);
    int seen = 0;
    int rc = 0;
    NetLine line;
    for (;;) {
        const int got = nextNetLine(itsText, itsLength, &pos, &line);
        if (got == 0)
            break;
        // A malformed line and a failed allocation both end the list with -1; the records filled
        // before it stay filled.
        const NetEntry *e = got > 0 ? entryOf(line.name, line.nameLength) : nullptr;
        if (!e) {
            rc = -1;
            break;
        }
        // Devices beyond maxRecords, or all of them when records is null, are still given an entry
        // and counted, so *count can exceed the number of records written.
        if (seen < maxRecords && records) {
            mt_nddstat *r = &records[seen];
            memset(r, 0, sizeof *r);
            memcpy(r->name, e->name, e->length);
            r->handle = e->id;
            parseNetColumns(line, itsColumns, r);
        }
        ++seen;
    }
    *count = seen;
    return rc;
}

int NetDevState::refresh(mt_nddstat *record, uint64_t handle)
{
    if (handle == 0)
        return -1;
    if (load() != 0)
        return -1;
    const NetEntry *e = itsEntries;
    while (e && e->id != handle)
        e = e->next;
    if (!e)
        return 0; // a device of an older list, or none
    size_t pos = netHeaderLength(itsText, itsLength);
    NetLine line;
    for (;;) {
        const int got = nextNetLine(itsText, itsLength, &pos, &line);
        // 0 means that the device is known but no longer in the text; the record is then
        // untouched, as for an unknown handle.
        if (got <= 0)
            return got;
        // Cut to 31 as in entryOf, or a longer name would never match its own entry.
        const size_t n = line.nameLength < 31 ? line.nameLength : 31;
        if (n != e->length || memcmp(line.name, e->name, n) != 0)
            continue;
        // Only the name is cleared, unlike in list: counters that the line does not supply keep
        // their previous values.
        memset(record->name, 0, sizeof record->name);
        memcpy(record->name, e->name, n);
        record->handle = handle;
        parseNetColumns(line, itsColumns, record);
        return 0;
    }
}

} // namespace mtparse
