// The active entry and watch list formats. Fields are parted by single blanks, `_`
// stands for an empty text; the environment and argument texts are written and read by
// their length, so they may hold blanks and newlines. Every number is range-checked
// against its field and every text cut to its field.
#include "lists.h"

#include <sys/un.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace svcm {

namespace {

// Writes the master's active entries and watch list as text and reads them back.
// ActiveReader::next reads one entry through parse, which moves the shared position p_ along with
// word, number and line_end; when parse fails, resync moves p_ to the next likely entry, so the
// caller can go on. Fields have no names in the text, so format_active and parse must keep the
// same order and line breaks. The watch list is simpler: a heading line and one line for each
// process, read with sscanf.
const char *or_blank(const char *s) { return *s ? s : "_"; }
// An empty file name is written as /dev/null and comes back as that, not as empty.
const char *or_null(const char *s) { return *s ? s : "/dev/null"; }

// Fills the field with zeros first and copies at most N - 1 bytes, so it always ends in a NUL:
// with N of 8, "abcdefghij" becomes "abcdefg". The size comes from the array type, so a plain
// pointer cannot be passed.
template <size_t N> void put(char (&dst)[N], const std::string &s, bool underscore_empty)
{
    memset(dst, 0, N);
    if (underscore_empty && s == "_")
        return;
    memcpy(dst, s.data(), std::min(s.size(), N - 1));
}

std::string fmt(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into 512 bytes on the stack first. vsnprintf returns the full length without the NUL, so
// 511 still fits and 512 takes the second pass into a string of the exact size.
std::string fmt(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    char small[512];
    int n = vsnprintf(small, sizeof small, format, ap);
    va_end(ap);
    if (n < 0)
        return "";
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The first vsnprintf has used up the argument list, so it must be started again.
    va_start(ap, format);
    vsnprintf(big.data(), big.size(), format, ap);
    va_end(ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

// Stops at the field's size, so a field filled to its last byte without a NUL is still read within
// its bounds.
std::string field(const char *p, size_t size) { return std::string(p, strnlen(p, size)); }

} // namespace

// The version line is written only for an entry with a start time. The temporary strings whose
// c_str() goes to fmt live until the end of each full statement, long enough for the call.
std::string format_active(const ActiveRecord &r)
{
    const svc_subsys_def &d = r.def;
    std::string s;
    if (r.has_start)
        s += fmt("%s %llu\n", "V01", r.starttime);
    s += fmt("%d %hd %hd %d %d %hd %hd %hd %hd %hd %s\n", r.pid, static_cast<short>(r.recount),
             static_cast<short>(r.state), r.stoptime, r.warntime, static_cast<short>(r.env.size()),
             static_cast<short>(r.args.size()), static_cast<short>(r.action), static_cast<short>(0),
             static_cast<short>(r.family), r.sun.empty() ? "_" : r.sun.c_str());
    // The length on the line before tells an empty text from a real "_": empty has length 0, the
    // other has length 1.
    s += (r.env.empty() ? std::string("_") : r.env) + "\n";
    s += (r.args.empty() ? std::string("_") : r.args) + "\n";
    s += fmt("%s %s\n", field(d.subsysname, sizeof d.subsysname).c_str(),
             or_blank(field(d.synonym, sizeof d.synonym).c_str()));
    s += fmt("%s\n", or_blank(field(d.cmdargs, sizeof d.cmdargs).c_str()));
    s += fmt("%s %d %d %s %s %s %hd %hd %hd %d %d %hd %hd %hd %hd %hd %s\n", field(d.path, sizeof d.path).c_str(),
             d.uid, d.auditid, or_null(field(d.standin, sizeof d.standin).c_str()),
             or_null(field(d.standout, sizeof d.standout).c_str()),
             or_null(field(d.standerr, sizeof d.standerr).c_str()), d.action, d.multi, d.contact, d.svrkey,
             d.svrmtype, d.priority, d.signorm, d.sigforce, d.display, d.waittime,
             or_blank(field(d.grpname, sizeof d.grpname).c_str()));
    return s;
}

// Skips blanks, tabs and newlines in front, so it can cross into the next line; where a line must
// end, parse checks with line_end. It stops on the delimiter without taking it and returns false
// only at the end of the text.
bool ActiveReader::word(std::string &out)
{
    while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\n'))
        ++p_;
    size_t b = p_;
    while (p_ < t_.size() && t_[p_] != ' ' && t_[p_] != '\t' && t_[p_] != '\n')
        ++p_;
    out.assign(t_.substr(b, p_ - b));
    return p_ > b;
}

// The whole word must be a decimal number within lo and hi: "12x" fails because strtoll stops at
// the x. On failure out is unchanged, but the word has been consumed.
bool ActiveReader::number(long long &out, long long lo, long long hi)
{
    std::string w;
    if (!word(w))
        return false;
    char *end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an old value would look like an
    // error.
    errno = 0;
    long long v = strtoll(w.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi)
        return false;
    out = v;
    return true;
}

// Takes one newline, and only if it is the very next character; a blank before it makes the check
// fail.
bool ActiveReader::line_end()
{
    if (p_ < t_.size() && t_[p_] == '\n') {
        ++p_;
        return true;
    }
    return false;
}

// Returns 1 for an entry, 0 at the end and -1 for one that cannot be read. After -1, rec may be
// partly filled, and p_ already stands where the next call should start.
int ActiveReader::next(ActiveRecord &rec)
{
    const size_t start = p_;
    size_t defs = std::string_view::npos;
    const int r = parse(rec, defs);
    if (r < 0)
        resync(start, defs);
    return r;
}

// After an entry that cannot be read. When its definition lines were reached, the entry
// ends three lines later: the fields that break an entry (a blank in a path or a name)
// never add a line. Otherwise, or when what follows is no entry, the next one is the
// next line that opens with the version word (entries without one are never taken
// over, so none is lost by skipping them).
void ActiveReader::resync(size_t start, size_t defs)
{
    // An entry opens with V01 or with a pid, so the first word must be V01 or digits alone: "1234"
    // passes, "/bin/sleep" does not.
    auto entry_here = [&](size_t at) {
        size_t end = at;
        while (end < t_.size() && t_[end] != ' ' && t_[end] != '\n')
            ++end;
        std::string_view w = t_.substr(at, end - at);
        return w == "V01" ||
               (!w.empty() && w.find_first_not_of("0123456789") == std::string_view::npos);
    };
    if (defs != std::string_view::npos) {
        size_t at = defs;
        for (int line = 0; line < 3 && at < t_.size(); ++line) {
            size_t nl = t_.find('\n', at);
            at = nl == std::string_view::npos ? t_.size() : nl + 1;
        }
        if (at >= t_.size() || entry_here(at)) {
            p_ = at;
            return;
        }
    }
    // From the entry's first word on, so that the search always moves forward.
    size_t first = start;
    while (first < t_.size() && (t_[first] == ' ' || t_[first] == '\t' || t_[first] == '\n'))
        ++first;
    // The search starts at the entry's own first word, past the newline before it, so it cannot
    // find the same V01 again. With no further match p_ goes to the end, and the next call returns
    // 0.
    size_t k = t_.find("\nV01 ", first);
    p_ = k == std::string_view::npos ? t_.size() : k + 1;
}

// defs stays unset until the definition lines are reached, which tells resync whether it can count
// lines. 0 is returned only when no word is left before the entry starts.
int ActiveReader::parse(ActiveRecord &rec, size_t &defs)
{
    rec = ActiveRecord{};
    std::string w;
    if (!word(w))
        return 0;
    long long v;
    constexpr long long S = 32767, I = 2147483647;
    // The range is checked before the cast, so lo and hi must fit the type of dst.
    auto num = [&](long long lo, long long hi, auto &dst) {
        if (!number(v, lo, hi))
            return false;
        dst = static_cast<std::remove_reference_t<decltype(dst)>>(v);
        return true;
    };
    if (w == "V01") {
        if (!number(v, 0, I * 1000) || !line_end())
            return -1;
        rec.has_start = true;
        rec.starttime = static_cast<unsigned long long>(v);
        if (!num(1, I, rec.pid))
            return -1;
    } else {
        char *end = nullptr;
        long pid = strtol(w.c_str(), &end, 10);
        if (*end != '\0' || pid <= 0 || pid > I)
            return -1;
        rec.pid = static_cast<int>(pid);
    }
    int envlen = 0, parmlen = 0, zero = 0;
    // The order is that of format_active's second line. The field written as 0 is read and
    // dropped, and the socket path must leave room for a NUL in sun_path.
    if (!num(-S - 1, S, rec.recount) || !num(-S - 1, S, rec.state) || !num(-I - 1, I, rec.stoptime) ||
        !num(-I - 1, I, rec.warntime) || !num(0, SVC_ARGMAX, envlen) || !num(0, SVC_ARGMAX, parmlen) ||
        !num(-S - 1, S, rec.action) || !num(-S - 1, S, zero) || !num(0, 1, rec.family) || !word(w) ||
        w.size() >= sizeof(sockaddr_un::sun_path))
        return -1;
    rec.sun = w == "_" ? "" : w;
    // The two texts: by their length when they have one, else the `_` word.
    for (auto [len, dst] : {std::pair{envlen, &rec.env}, std::pair{parmlen, &rec.args}}) {
        // Takes the newline of the line before, and nothing else, as the text may itself begin
        // with blanks. On the next round it also proves the length: after 7 bytes of "A=1 B=2" a
        // newline must follow.
        if (!line_end())
            return -1;
        if (len > 0) {
            // p_ never passes the end, so the subtraction cannot wrap around.
            if (t_.size() - p_ < static_cast<size_t>(len))
                return -1;
            dst->assign(t_.substr(p_, static_cast<size_t>(len)));
            p_ += static_cast<size_t>(len);
        } else if (!word(w) || w != "_") {
            return -1;
        }
    }
    svc_subsys_def &d = rec.def;
    if (!line_end())
        return -1;
    defs = p_;
    if (!word(w))
        return -1;
    put(d.subsysname, w, false);
    if (!word(w) || !line_end())
        return -1;
    put(d.synonym, w, true);
    // Line 6 is the argument text of the definition, blanks and all.
    size_t nl = t_.find('\n', p_);
    if (nl == std::string_view::npos)
        return -1;
    put(d.cmdargs, std::string(t_.substr(p_, nl - p_)), true);
    p_ = nl + 1;
    if (!word(w))
        return -1;
    put(d.path, w, false);
    if (!num(-I - 1, I, d.uid) || !num(-I - 1, I, d.auditid))
        return -1;
    // The loop variable is a plain pointer that has lost the array's size, so the copy is written
    // out here with SVC_CMDSZ in place of put.
    for (char *f : {d.standin, d.standout, d.standerr}) {
        if (!word(w))
            return -1;
        memset(f, 0, SVC_CMDSZ);
        memcpy(f, w.data(), std::min(w.size(), size_t(SVC_CMDSZ - 1)));
    }
    if (!num(-S - 1, S, d.action) || !num(-S - 1, S, d.multi) || !num(-S - 1, S, d.contact) ||
        !num(-I - 1, I, d.svrkey) || !num(-I - 1, I, d.svrmtype) || !num(-S - 1, S, d.priority) ||
        !num(-S - 1, S, d.signorm) || !num(-S - 1, S, d.sigforce) || !num(-S - 1, S, d.display) ||
        !num(-S - 1, S, d.waittime) || !word(w))
        return -1;
    put(d.grpname, w, true);
    // The last entry may end without a newline at the end of the text; anything else after the
    // group name, such as a second word, makes the entry unreadable.
    if (!line_end() && p_ < t_.size())
        return -1;
    return 1;
}

std::string format_watch_list(const WatchList &w)
{
    std::string s = fmt("%hd %hd %s\n", static_cast<short>(0), static_cast<short>(w.family), w.path.c_str());
    for (const auto &[pid, name] : w.procs)
        s += fmt("%d %s\n", pid, name.c_str());
    return s;
}

// Returns false only when the heading line is missing or malformed. A process line that cannot be
// read, or has a pid of 0 or less, ends the list, and the processes before it are kept.
bool parse_watch_list(std::string_view text, WatchList &w)
{
    w = WatchList{};
    std::string line;
    size_t p = 0;
    auto next_line = [&]() {
        if (p >= text.size())
            return false;
        size_t nl = text.find('\n', p);
        // A last line without a newline counts too; p then moves to the end of the text, so the
        // next call returns false.
        line.assign(text.substr(p, nl == std::string_view::npos ? std::string_view::npos : nl - p));
        p = nl == std::string_view::npos ? text.size() : nl + 1;
        return true;
    };
    char path[128];
    int zero, family;
    if (!next_line() || sscanf(line.c_str(), "%d %d %127s", &zero, &family, path) != 3)
        return false;
    w.family = family;
    w.path = path;
    while (next_line()) {
        int pid;
        char name[SVC_NAMESZ + 1];
        // The widths leave room for the NUL that sscanf adds, here as with 127 for the 128 bytes
        // of path; a longer name is cut at 30 characters.
        if (sscanf(line.c_str(), "%d %30s", &pid, name) != 2 || pid <= 0)
            break;
        w.procs.emplace_back(pid, name);
    }
    return true;
}

} // namespace svcm
