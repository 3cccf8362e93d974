// logquery's and logpurge's work apart from DIZ: catalog texts, the dates of a selection
// string, quoting, and the two ways of showing a record. Widths are display widths of
// the multi-byte text, and a text is cut only between characters.
#include "logcmd.h"

#include <errno.h>
#include <inttypes.h>
#include <langinfo.h>
#include <locale.h>
#include <nl_types.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include <cu_error.h>
#include <cu_locale.h>

extern "C" {
// The size here must stay equal to kMessageCount, which is the bound msg() tests before it indexes
// the table.
extern const char *const cu_mesgtbl_AuditCmd_set[23];
extern const char cu_badid_AuditCmd_set[];
}

namespace logcmd {

namespace {

constexpr int kSet = 4;
constexpr int kMessageCount = 23;
// The value -1 is what a failed open returns, so "not opened" and "could not be opened" look alike
// and both make msg() use the built-in texts.
nl_catd catalog = reinterpret_cast<nl_catd>(-1);
// Set even when the open fails, so a missing catalog is looked for once and not on every call;
// closeCatalog() clears it.
bool opened = false;

// Indexed by column id, so the order must follow enum Column: kTime takes message 14, kNodeName
// message 22.
const int kHeadingMsg[kColumns] = {14, 16, 17, 19, 15, 18, 22};

// The characters of s, each with its byte length and display width.
struct Glyph {
    size_t bytes;
    int width;
};

std::vector<Glyph> glyphs(const std::string &s)
{
    std::vector<Glyph> g;
    mbstate_t st{};
    size_t at = 0;
    while (at < s.size()) {
        wchar_t wc;
        size_t n = mbrtowc(&wc, s.data() + at, s.size() - at, &st);
        int w = 1;
        // Invalid, incomplete and null characters all advance by one byte; without this the loop
        // would jump by a huge n or, on a null byte, never end. The state is reset because it is
        // unspecified after an error.
        if (n == static_cast<size_t>(-1) || n == static_cast<size_t>(-2) || n == 0) {
            n = 1; // a byte that is no character counts as one column
            st = mbstate_t{};
        } else {
            w = wcwidth(wc);
            // wcwidth gives -1 for unprintable characters, which would make the sums in cut() and
            // displayWidth() shrink.
            if (w < 0)
                w = 1;
        }
        g.push_back({n, w});
        at += n;
    }
    return g;
}

// s cut to at most `width` columns, between characters.
std::string cut(const std::string &s, int width)
{
    size_t bytes = 0;
    int used = 0;
    for (const Glyph &g : glyphs(s)) {
        // A two-column character that would straddle the limit is left out, so the result can be
        // one column short of width. Zero-width marks after the last character that fits are kept.
        if (used + g.width > width)
            break;
        used += g.width;
        bytes += g.bytes;
    }
    return s.substr(0, bytes);
}

std::string spaces(int n)
{
    return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string();
}

std::string padRight(const std::string &s, int width)
{
    // A text already wider than width comes back whole, since spaces() turns a negative count into
    // nothing.
    return s + spaces(width - displayWidth(s));
}

// The result has at least one line, even for an empty text, and tabular() relies on that when it
// takes lines[0]. "a\nb\n" gives "a" and "b".
std::vector<std::string> splitLines(const std::string &s)
{
    std::vector<std::string> v;
    size_t at = 0;
    for (;;) {
        const size_t nl = s.find('\n', at);
        if (nl == std::string::npos) {
            v.push_back(s.substr(at));
            break;
        }
        v.push_back(s.substr(at, nl - at));
        at = nl + 1;
    }
    // A message's closing newline ends its last line; it opens no empty one.
    if (v.size() > 1 && v.back().empty())
        v.pop_back();
    return v;
}

std::string localTime(time_t secs)
{
    struct tm tm;
    char buf[128];
    if (localtime_r(&secs, &tm) == nullptr || strftime(buf, sizeof buf, "%x %X", &tm) == 0)
        return "";
    return buf;
}

std::string hex64(zt_int64_t v)
{
    // Two characters of prefix, 16 digits and the terminator need 19 bytes. A negative value
    // prints as its two's complement, so the length is 18 for every value.
    char buf[24];
    snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

bool wellFormed(const zt_structured_data_t *r)
{
    // The other functions read elements 0 to 5 by position and by union member without looking
    // again, so this test has to come before them. The count may be exactly 6, which means a
    // message without inserts.
    if (r == nullptr || r->element_count < 6)
        return false;
    const zt_data_type_t want[6] = {ZT_INT64, ZT_CHAR_PTR, ZT_INT64, ZT_UINT32, ZT_UINT32, ZT_CHAR_PTR};
    for (int i = 0; i < 6; ++i)
        if (r->elements[i].data_type != want[i])
            return false;
    return r->elements[5].value.ptr_char != nullptr;
}

std::string str(const zt_structured_data_element_t &e)
{
    return e.value.ptr_char ? e.value.ptr_char : "";
}

// The record's message: its format filled with the elements after it.
std::string message(const zt_structured_data_t *r)
{
    char *m = nullptr;
    cu_fmt_msg_1(r->elements[5].value.ptr_char, r->elements + 6, r->element_count - 6, &m);
    std::string s = m ? m : "";
    // The formatted text is copied into s first, because this call releases it.
    cu_rel_errmsg_1(m);
    return s;
}

} // namespace

const char *const kFieldNames[kColumns] = {"Time",       "Subsystem", "SequenceNumber", "Category",
                                           "TemplateId", "Message",   "NodeName"};

void openCatalog()
{
    if (opened)
        return;
    opened = true;
    // With a null argument setlocale only reports the current setting, so the program must have
    // set its locale before this call.
    const char *locale = setlocale(LC_MESSAGES, nullptr);
    do {
        // errno is cleared so that a leftover EINTR cannot make a failed open repeat forever.
        errno = 0;
        catalog = cu_catopen_1(locale ? locale : "C", "QOR.HistLogRM.cat", NL_CAT_LOCALE);
    } while (catalog == reinterpret_cast<nl_catd>(-1) && errno == EINTR);
}

void closeCatalog()
{
    if (catalog != reinterpret_cast<nl_catd>(-1))
        while (catclose(catalog) != 0 && errno == EINTR) {
        }
    catalog = reinterpret_cast<nl_catd>(-1);
    opened = false;
}

const char *msg(int n)
{
    // A number outside 0 to 22 gets the bad-id text instead of a read past the table.
    const char *def = n >= 0 && n < kMessageCount ? cu_mesgtbl_AuditCmd_set[n] : cu_badid_AuditCmd_set;
    if (def == nullptr)
        def = "Missing message in catalog.\n";
    if (catalog == reinterpret_cast<nl_catd>(-1))
        return def;
    const char *t;
    do {
        errno = 0;
        // catgets returns def itself when it fails, so getting def back with EINTR means an
        // interrupted read, which is tried again. The pointer may lead into the open catalog, so a
        // text needed after closeCatalog() must be copied, as the Display constructor does.
        t = catgets(catalog, kSet, n, def);
    } while (t == def && errno == EINTR);
    return t;
}

std::string quoted(const std::string &value)
{
    std::string q;
    for (char c : value) {
        if (c == '\'' || c == '"' || c == '\\')
            q += '\\';
        q += c;
    }
    return q;
}

int columnOf(const std::string &name)
{
    for (int i = 0; i < kColumns; ++i)
        if (name == kFieldNames[i])
            return i;
    // Display uses column ids as array indexes, so a caller must turn -1 away before building a
    // column list.
    return -1;
}

// The numbers are Column ids. The message (5) stands last in each list, which lets the table show
// it uncut; the full lists add the template id (4) and the sequence number (2).
std::vector<int> defaultColumns(bool domain, bool full)
{
    if (domain)
        return full ? std::vector<int>{6, 0, 1, 3, 4, 2, 5} : std::vector<int>{6, 0, 1, 3, 5};
    return full ? std::vector<int>{0, 1, 3, 4, 2, 5} : std::vector<int>{0, 1, 3, 5};
}

int displayWidth(const std::string &s)
{
    int w = 0;
    for (const Glyph &g : glyphs(s))
        w += g.width;
    return w;
}

int convertSelect(const std::string &in, const struct tm &now, std::string *out, int *message)
{
    std::string o;
    *message = 0;
    bool inQuotes = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '\\' && i + 1 < in.size()) {
            // The byte after a backslash is copied as it stands: an escaped quote neither
            // opens nor closes, and a doubled backslash escapes only itself.
            o += c;
            o += in[++i];
            continue;
        }
        if (c == '"') {
            inQuotes = !inQuotes;
            o += c;
            continue;
        }
        if (inQuotes || c != '#') {
            o += c;
            continue;
        }
        size_t at = i + 1;
        const bool relative = at < in.size() && in[at] == '-';
        if (relative)
            ++at;
        size_t digits = 0;
        while (at + digits < in.size() && digits < 12 && in[at + digits] >= '0' && in[at + digits] <= '9')
            ++digits;
        // Digits come in pairs, so an odd count is refused. Ten is refused too: after the eight of
        // MMddhhmm the year needs all four digits, and two would be half a year.
        if (digits == 0 || digits % 2 != 0 || digits == 10) {
            *message = kEvenDigits;
            return 5;
        }
        // Reads len digits at pos within the run, or returns false and leaves *v alone when the
        // run ends sooner. The month needs no such check, since at least two digits are present
        // here.
        auto field = [&](size_t pos, size_t len, int *v) {
            if (pos + len > digits)
                return false;
            *v = 0;
            for (size_t k = 0; k < len; ++k)
                *v = *v * 10 + (in[at + pos + k] - '0');
            return true;
        };
        int month = 0, day = 0, hour = 0, minute = 0, year = 0;
        field(0, 2, &month);
        const bool hasDay = field(2, 2, &day), hasHour = field(4, 2, &hour), hasMinute = field(6, 2, &minute),
                   hasYear = field(8, 4, &year);
        // Starting from now supplies whatever the digits leave out: an absolute date without a
        // year falls in the current year, and a relative one keeps the fields it does not name.
        struct tm t = now;
        t.tm_sec = 0;
        // A negative value makes mktime work out whether daylight saving applies on the resulting
        // date, rather than reusing the state of now.
        t.tm_isdst = -1;
        // "#-0001" goes back no months and one day and keeps the hour and minute of now.
        if (relative) {
            t.tm_mon -= month;
            if (hasDay)
                t.tm_mday -= day;
            if (hasHour)
                t.tm_hour -= hour;
            if (hasMinute)
                t.tm_min -= minute;
            if (hasYear)
                t.tm_year -= year;
        } else {
            // "#0102" becomes 2 January at 00:00: tm_mon counts from 0, and fields not given take
            // their lowest value.
            t.tm_mon = month - 1;
            t.tm_mday = hasDay ? day : 1;
            t.tm_hour = hasHour ? hour : 0;
            t.tm_min = hasMinute ? minute : 0;
            if (hasYear)
                t.tm_year = year - 1900;
        }
        // Checked before mktime, which would normalise such fields instead of refusing them: month
        // 13 gives tm_mon 12 and ends here with kBadTime.
        if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 0 || t.tm_mday > 31 || t.tm_hour < 0 || t.tm_hour > 23 ||
            t.tm_min < 0 || t.tm_min > 59 || t.tm_year < 0) {
            *message = kBadTime;
            return 5;
        }
        errno = 0;
        const time_t secs = mktime(&t);
        // -1 is also the valid time one second before the epoch, so only a changed errno marks a
        // failure.
        if (secs == static_cast<time_t>(-1) && errno != 0) {
            *message = kBadTime;
            return 5;
        }
        // The stored times are in microseconds, so second 1 is written as 0x00000000000f4240.
        o += hex64(static_cast<zt_int64_t>(secs) * 1000000);
        // Leaves i on the last digit; the loop's own increment then moves to the byte after the
        // date.
        i = at + digits - 1;
    }
    // Reached with *message still 0, so the caller gets status 5 without a text to print, and *out
    // is not written.
    if (o.find_first_not_of(" \t\n\v\f\r") == std::string::npos)
        return 5;
    *out = o;
    return 0;
}

Display::Display(const std::vector<int> &columns, bool longOutput, bool headings, time_t now, int nodeWidth)
    : columns_(columns), long_(longOutput), headings_wanted_(headings)
{
    // These two texts must be loaded before the loop, which measures them for the category column.
    // All headings are copied here as well, so the catalog should be open before a Display is
    // built.
    info_ = msg(kInfo);
    error_ = msg(kError);
    for (size_t i = 0; i < columns_.size(); ++i) {
        const int id = columns_[i];
        const std::string h = msg(kHeadingMsg[id]);
        const int hw = displayWidth(h);
        int w = hw;
        switch (id) {
        case kTime: w = std::max(hw, displayWidth(localTime(now))); break;
        case kSubsystem: w = std::max(hw, 8); break;
        case kSequence: w = std::max(hw, 18); break;
        case kCategory: w = std::max({hw, displayWidth(info_), displayWidth(error_)}); break;
        case kTemplate: w = std::max(hw, 3); break;
        // A message in the last column has nothing to its right to keep aligned, so it gets a
        // nominal 4096 and tabular() prints it uncut; elsewhere it is held to 80 columns.
        case kMessage: w = i + 1 == columns_.size() ? 4096 : 80; break;
        case kNodeName: w = std::max(hw, nodeWidth); break;
        }
        headings_.push_back(h);
        headingWidths_.push_back(hw);
        widths_.push_back(w);
        maxHeading_ = std::max(maxHeading_, hw);
    }
}

std::string Display::headingLine() const
{
    std::string line;
    // The last heading is not padded, so the line has no trailing blanks.
    for (size_t i = 0; i < columns_.size(); ++i)
        line += i + 1 < columns_.size() ? padRight(headings_[i], widths_[i]) + " " : headings_[i];
    return line + "\n";
}

std::string Display::closing() const
{
    // Once show() has succeeded the headings are already out, and this returns an empty string.
    return headings_wanted_ && !long_ && none_shown_ ? headingLine() : std::string();
}

bool Display::show(const zt_structured_data_t *record, const std::string &nodeName, std::string *out,
                   int insertCount, const std::vector<DetailField> &detail)
{
    // A refused record leaves *out and none_shown_ untouched, so the headings still wait for the
    // first record that can be shown.
    if (!wellFormed(record))
        return false;
    const std::string m = message(record);
    *out += long_ ? longForm(record, m, nodeName, insertCount, detail) : tabular(record, m, nodeName);
    // Cleared only after the call above, because tabular() reads it to decide whether the headings
    // go first.
    none_shown_ = false;
    return true;
}

std::string Display::tabular(const zt_structured_data_t *r, const std::string &message, const std::string &node)
{
    std::string row;
    if (none_shown_ && headings_wanted_)
        row += headingLine();
    const std::vector<std::string> lines = splitLines(message);
    int messageStart = 0, at = 0;
    bool messageLast = false;
    for (size_t i = 0; i < columns_.size(); ++i) {
        // A reference, so that a width changed for the node column holds for the rows that follow.
        int &w = widths_[i];
        std::string cell;
        char buf[64];
        switch (columns_[i]) {
        case kTime: cell = padRight(localTime(static_cast<time_t>(r->elements[0].value.val_int64 / 1000000)), w); break;
        case kSubsystem: {
            const std::string s = cut(str(r->elements[1]), w);
            // Right-aligned: the padding goes in front of the name.
            cell = spaces(w - displayWidth(s)) + s;
            break;
        }
        case kSequence: cell = hex64(r->elements[2].value.val_int64); break;
        case kCategory: cell = padRight(r->elements[3].value.val_uint32 == 0 ? info_ : error_, w); break;
        case kTemplate:
            // Argument 2 serves as both width and precision, so the id is filled with zeros: 7 in
            // a column of 3 prints as 007.
            snprintf(buf, sizeof buf, "%1$*2$.*2$d", static_cast<int>(r->elements[4].value.val_uint32), w);
            cell = buf;
            break;
        case kMessage:
            messageStart = at;
            messageLast = i + 1 == columns_.size();
            cell = messageLast ? lines[0] : padRight(cut(lines[0], 80), 80);
            break;
        case kNodeName:
            // Only the first record shown may widen this column; later names are cut to w - 1
            // columns, which leaves a blank at the end of the cell.
            if (!node_widened_) {
                w = std::max(w, displayWidth(node) + 1);
                node_widened_ = true;
            }
            cell = padRight(cut(node, w - 1), w);
            break;
        }
        row += cell + " ";
        // Counts the column width plus the blank after it, so messageStart is the offset where the
        // message column begins.
        at += w + 1;
    }
    row += "\n";
    // Further message lines are indented to the message column; the other columns stay blank
    // beside them.
    for (size_t k = 1; k < lines.size(); ++k)
        row += spaces(messageStart) + (messageLast ? lines[k] : cut(lines[k], 80)) + "\n";
    return row;
}

std::string Display::longForm(const zt_structured_data_t *r, const std::string &message, const std::string &node,
                              int insertCount, const std::vector<DetailField> &detail) const
{
    // Template field names can be longer than the headings, so both are measured to line up the
    // equals signs.
    int w = maxHeading_;
    for (const DetailField &d : detail)
        w = std::max(w, displayWidth(d.name));
    std::string out;
    auto field = [&](const std::string &label, const std::string &value) {
        out += label + spaces(w - displayWidth(label) + 1) + "= ";
        const std::vector<std::string> lines = splitLines(value);
        // Lines after the first start under the equals sign, w + 1 columns in.
        for (size_t k = 0; k < lines.size(); ++k)
            out += (k ? spaces(w + 1) : std::string()) + lines[k] + "\n";
    };
    for (size_t i = 0; i < columns_.size(); ++i) {
        std::string v;
        switch (columns_[i]) {
        case kTime: {
            const zt_int64_t us = r->elements[0].value.val_int64;
            char buf[16];
            // The remainder is brought into 0 to 999999, so it fits six digits and the buffer:
            // 1500000 shows second 1 followed by 500000.
            snprintf(buf, sizeof buf, " %.6u", static_cast<unsigned>(((us % 1000000) + 1000000) % 1000000));
            v = localTime(static_cast<time_t>(us / 1000000)) + buf;
            break;
        }
        case kSubsystem: v = str(r->elements[1]); break;
        case kSequence: v = hex64(r->elements[2].value.val_int64); break;
        case kCategory: v = r->elements[3].value.val_uint32 == 0 ? info_ : error_; break;
        case kTemplate: v = std::to_string(r->elements[4].value.val_uint32); break;
        case kMessage: v = message; break;
        case kNodeName: v = node; break;
        }
        field(headings_[i], v);
    }
    for (size_t k = 0; k < detail.size(); ++k) {
        if (detail[k].type != ZT_CHAR_PTR)
            continue;
        // Detail values follow the six common elements and the message's inserts: with two
        // inserts, the detail field at index 1 is element 9. k counts skipped fields too, because
        // they still occupy a position.
        const size_t pos = 6 + static_cast<size_t>(insertCount) + k;
        std::string v;
        // A negative insertCount, a record that is too short or an element of another type gives
        // an empty value; the label is printed all the same.
        if (insertCount >= 0 && pos < r->element_count && r->elements[pos].data_type == ZT_CHAR_PTR)
            v = str(r->elements[pos]);
        field(detail[k].name, v);
    }
    // The extra newline puts an empty line between records.
    return out + "\n";
}

} // namespace logcmd
