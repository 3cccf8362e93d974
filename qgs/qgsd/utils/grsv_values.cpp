// The basic values. Sequence numbers count modulo 65535, not 65536, so that 65535 stays
// free for the absent value; their order is that of a cycle: a is after b when it lies 1
// to 32767 steps ahead.
#include <grsv_values.h>

#include <stdio.h>
#include <string.h>
#include <time.h>

#include <istream>
#include <ostream>

#include <grsv_trace.h>

// ---- String ----------------------------------------------------------------------------------

const String String::kNullString;

// Gives the object a new buffer of n + 1 bytes, so it always ends in a NUL. The length becomes n
// even if the source is shorter: assign("ab", 5) stores two letters and four NULs with length 5.
// Constructors come through here as well, so on entry the old pointer must be null or an array
// this object owns, and n must not be negative.
void String::assign(const char *source, int n)
{
    // As strncpy: what the source has of the n characters, NULs after it.
    char *fresh = new char[static_cast<size_t>(n) + 1];
    const size_t have = source != nullptr ? strnlen(source, static_cast<size_t>(n)) : 0;
    if (have > 0)
        memcpy(fresh, source, have);
    memset(fresh + have, 0, static_cast<size_t>(n) + 1 - have);
    // Freed only now, so a failed allocation above leaves the old text and length as they were.
    delete[] text;
    text = fresh;
    length = n;
}

// Null stays null instead of becoming an empty text. The caller owns the copy and must release it
// with delete[].
char *newstring(const char *text)
{
    if (text == nullptr)
        return nullptr;
    const size_t n = strlen(text) + 1;
    char *copy = new char[n];
    memcpy(copy, text, n);
    return copy;
}

String::String(const char *t)
{
    assign(t, t != nullptr ? static_cast<int>(strlen(t)) : 0);
}

// Passing the stored length, not strlen, keeps NUL padding in the copy.
String::String(const String &other)
{
    assign(other.text, other.length);
}

// The number is a count of blanks, not a value to print; negative counts as zero. Concatenation
// uses this as a way to get a terminated buffer of the right size.
String::String(int n)
{
    const int blanks = n > 0 ? n : 0;
    text = new char[static_cast<size_t>(blanks) + 1];
    memset(text, ' ', static_cast<size_t>(blanks));
    text[blanks] = '\0';
    length = blanks;
}

String::String(const char *t, int n)
{
    if (t == nullptr || n <= 0)
        assign(nullptr, 0);
    else
        assign(t, n);
}

String::~String()
{
    delete[] text;
}

String &String::operator=(const char *t)
{
    // The source may lie inside our own text: assign copies before it frees.
    assign(t, t != nullptr ? static_cast<int>(strlen(t)) : 0);
    return *this;
}

String &String::operator=(const String &other)
{
    if (this != &other)
        assign(other.text, other.length);
    return *this;
}

// Compares up to the first NUL, so padding and stored lengths play no part: String("ab", 5) equals
// "ab".
bool String::operator==(const String &o) const
{
    return strcmp(text, o.text) == 0;
}

bool String::operator==(const char *o) const
{
    return strcmp(text, o != nullptr ? o : "") == 0;
}

String String::operator+(const String &o) const
{
    return *this + o.text;
}

// Measures with strlen, so padding on the left side is dropped: "ab" padded to 5 plus "c" gives
// "abc" of length 3. The terminator is the one the constructor wrote behind the blanks.
String String::operator+(const char *o) const
{
    const size_t a = strlen(text), b = o != nullptr ? strlen(o) : 0;
    String sum(static_cast<int>(a + b));
    memcpy(sum.text, text, a);
    if (b > 0)
        memcpy(sum.text + a, o, b);
    return sum;
}

TraceStream &operator<<(TraceStream &ts, const String &s)
{
    // Strings carry names (of groups, from clients and peers): never a line's end.
    return ts << Escaped(s.getText());
}

// ---- GSTopObject -----------------------------------------------------------------------------

GSTopObject::GSTopObject(const char *name) : classname(name), magic_number(reinterpret_cast<uintptr_t>(this)) {}

// The number is the object's own address, so it must not be copied: the other object's value would
// fail the check here.
GSTopObject::GSTopObject(const GSTopObject &other)
    : classname(other.classname), magic_number(reinterpret_cast<uintptr_t>(this))
{
}

// The check must come before the store, which replaces the address by its complement so that a
// second destruction finds a mismatch.
GSTopObject::~GSTopObject()
{
    verify_magic_number("~GSTopObject", __FILE__, __LINE__);
    // A volatile store: the compiler may drop plain stores into an object whose life
    // ends here, and this one is what the next destruction must find.
    *const_cast<volatile uintptr_t *>(&magic_number) = ~reinterpret_cast<uintptr_t>(this);
}

// Returns only if the number still equals the object's address. Otherwise the error line, with
// label 4, asks for a record before ha_assert, which sends an existing record to the clients
// instead of making its own, and ends the process.
void GSTopObject::verify_magic_number(const char *msg, const char *file, int line) const
{
    if (magic_number == reinterpret_cast<uintptr_t>(this))
        return;
    char text[512];
    snprintf(text, sizeof text, "An object %s is being deleted twice at %s(%d).", classname != nullptr ? classname : "",
             file != nullptr ? file : "", line);
    const char *why = msg != nullptr ? msg : "";
    _traceStream << TRACE_FYI << GRSV_HERE << text << " Msg=" << why << endl;
    _traceStream << TRACE_ERROR << TraceLabel(4, nullptr) << GRSV_HERE << text << " Msg=" << why
                 << endl;
    ha_assert("!\"Double deletion of an object\"", __FILE__, __LINE__, __DATE__);
}

// ---- TimeClass -------------------------------------------------------------------------------

TimeClass::TimeClass(unsigned long seconds, unsigned long microseconds)
    : GSTopObject("TimeClass_1"), sec(static_cast<uint32_t>(seconds)), usec(static_cast<uint32_t>(microseconds))
{
}

TimeClass::TimeClass(const timeval *tv)
    : GSTopObject("TimeClass_2"), sec(static_cast<uint32_t>(tv->tv_sec)), usec(static_cast<uint32_t>(tv->tv_usec))
{
}

TimeClass::TimeClass(const TimeClass &other) : GSTopObject("TimeClass_3"), sec(other.sec), usec(other.usec) {}

// The base is left out on purpose of identity: class name and magic number belong to the object,
// not to the time it holds.
TimeClass &TimeClass::operator=(const TimeClass &other)
{
    sec = other.sec;
    usec = other.usec;
    return *this;
}

TimeClass::~TimeClass()
{
    verify_magic_number("~TimeClass", __FILE__, __LINE__);
}

// Carries at most one second, so both microsecond parts must be below 1000000: 1.7 s plus 2.6 s
// gives 1300000 microseconds, which becomes 4 s and 300000.
TimeClass &TimeClass::operator+=(const TimeClass &o)
{
    sec += o.sec;
    usec += o.usec;
    if (usec > 999999) {
        usec -= 1000000;
        ++sec;
    }
    return *this;
}

void TimeClass::TCtotimeval(timeval *tv) const
{
    tv->tv_sec = static_cast<time_t>(sec);
    tv->tv_usec = static_cast<suseconds_t>(usec);
}

// Shows an elapsed time without leading zeros or microseconds: 90061 seconds gives (1d 1:1:1).
String TimeClass::StrValue() const
{
    if (isNull())
        return String("NIL");
    const unsigned days = sec / 86400, hours = (sec / 3600) % 24, minutes = (sec / 60) % 60, seconds = sec % 60;
    char b[64];
    if (days != 0)
        snprintf(b, sizeof b, "(%ud %u:%u:%u)", days, hours, minutes, seconds);
    else
        snprintf(b, sizeof b, "(%u:%u:%u)", hours, minutes, seconds);
    return String(b);
}

// Fills exactly 15 characters and a NUL, as in "Mar  7 04:05:09", in local time. The trace header
// copies 15 bytes unseen, so the failure text is padded to the same width.
void grsv_date_text(uint32_t seconds, char out[16])
{
    // The C library's date text in the C locale, from its fifth character: month, day
    // (three wide), time of day.
    static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t t = static_cast<time_t>(seconds);
    tm lt;
    if (localtime_r(&t, &lt) == nullptr || lt.tm_mon < 0 || lt.tm_mon > 11) {
        snprintf(out, 16, "%-15s", "???");
        return;
    }
    snprintf(out, 16, "%.3s%3d %.2d:%.2d:%.2d", kMonths[lt.tm_mon], lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

String TimeClass::Date() const
{
    char b[16];
    grsv_date_text(sec, b);
    return String(b);
}

// Never goes below zero: an earlier or equal a gives 0. Otherwise a second is borrowed when
// needed: 5.2 s minus 3.7 s gives 5 - 3 - 1 = 1 s and 200000 + 1000000 - 700000 = 500000
// microseconds.
TimeClass operator-(const TimeClass &a, const TimeClass &b)
{
    if (a <= b)
        return TimeClass(0, 0);
    if (a.usec < b.usec)
        return TimeClass(a.sec - b.sec - 1, a.usec + 1000000 - b.usec);
    return TimeClass(a.sec - b.sec, a.usec - b.usec);
}

TimeClass operator+(const TimeClass &a, const TimeClass &b)
{
    TimeClass sum(a.sec, a.usec);
    sum += b;
    return sum;
}

std::ostream &operator<<(std::ostream &os, const TimeClass &t)
{
    return os << t.StrValue().getText();
}

// Expects two plain numbers, not the text the output operator writes. The target changes only when
// both were read.
std::istream &operator>>(std::istream &is, TimeClass &t)
{
    unsigned long s = 0, us = 0;
    if (is >> s >> us) {
        t.sec = static_cast<uint32_t>(s);
        t.usec = static_cast<uint32_t>(us);
    }
    return is;
}

TraceStream &operator<<(TraceStream &ts, const TimeClass &t)
{
    // Spares building the text when the line will not be written.
    if (ts.OutputOn())
        ts << t.StrValue();
    return ts;
}

// ---- SequenceNum -----------------------------------------------------------------------------

namespace {
constexpr unsigned kCycle = 0xFFFF; // the count of valid numbers
}

// Steps from 65534 to 0, so counting never produces the absent value. An absent number stays
// absent and only an error line is traced.
SequenceNum &SequenceNum::operator++()
{
    if (isAbsent())
        _traceStream << TRACE_ERROR << GRSV_HERE << "SequenceNum::operator++: Incrementing Nil not allowed" << endl;
    else
        value = static_cast<unsigned short>((value + 1u) % kCycle);
    return *this;
}

SequenceNum &SequenceNum::operator--()
{
    if (isAbsent())
        _traceStream << TRACE_ERROR << GRSV_HERE << "SequenceNum::operator--: Decrementing Nil not allowed" << endl;
    else
        value = value == 0 ? static_cast<unsigned short>(kCycle - 1) : static_cast<unsigned short>(value - 1);
    // From 0 the step back leads to 65534.
    return *this;
}

SequenceNum SequenceNum::operator+(unsigned short n) const
{
    if (isAbsent()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "SequenceNum::operator+: Adding to Nil not allowed" << endl;
        return *this;
    }
    // The sum is formed in unsigned, so it cannot overflow a short: 65530 + 10 = 65540, which
    // gives 5.
    return SequenceNum(static_cast<unsigned short>((value + static_cast<unsigned>(n)) % kCycle));
}

SequenceNum SequenceNum::operator-(unsigned short n) const
{
    if (isAbsent()) {
        _traceStream << TRACE_ERROR << GRSV_HERE << "SequenceNum::operator-: Subtracting from Nil not allowed" << endl;
        return *this;
    }
    // Adding the cycle first keeps the difference from going negative: 3 - 10 becomes 65528.
    return SequenceNum(static_cast<unsigned short>((value + kCycle - n) % kCycle));
}

bool SequenceNum::operator>(const SequenceNum &o) const
{
    if (isAbsent())
        return false;
    if (o.isAbsent())
        return true;
    // The left side is the steps ahead minus one, so equal numbers give 65534 and fail. For 2
    // against 65533 it is 3, so 2 is after. Different numbers are ordered in exactly one
    // direction, but the order is not transitive: 30000 is after 0 and 60000 after 30000, yet 0 is
    // after 60000. Do not sort by it.
    return (value + (kCycle - 1) - o.value) % kCycle <= 32766u;
}

// Uses the plain signed difference, without the cycle, and is true from 20001 to 39999. It depends
// on direction: 30000 against 5000 is true, the reverse false.
Boolean SequenceNum::magicValue(SequenceNum other) const
{
    const int d = static_cast<int>(value) - static_cast<int>(other.value);
    return d >= 20001 && d < 40000 ? gkTRUE : gkFALSE;
}

String SequenceNum::ShowName() const
{
    if (isAbsent())
        return String("Nil");
    char b[8];
    snprintf(b, sizeof b, "%u", static_cast<unsigned>(value));
    return String(b);
}

std::ostream &operator<<(std::ostream &os, const SequenceNum &s)
{
    if (s.isAbsent())
        return os << "Nil";
    return os << static_cast<unsigned>(s.GetValue());
}

// Accepts digits only; on other text, or a number above 65535, the stream fails and s keeps its
// value.
std::istream &operator>>(std::istream &is, SequenceNum &s)
{
    unsigned short v = 0;
    if (is >> v)
        s = v;
    return is;
}

TraceStream &operator<<(TraceStream &ts, const SequenceNum &s)
{
    if (s.isAbsent())
        return ts << "Nil";
    return ts << static_cast<unsigned>(s.GetValue());
}

// ---- identities ------------------------------------------------------------------------------

NodeId gMyNodeId;

// Gives for example "3.17", or "3.Nil" when the incarnation is absent.
String NodeId::ShowName() const
{
    char b[8];
    snprintf(b, sizeof b, "%u.", static_cast<unsigned>(nodeNum));
    return String(b) + nodeIncarnation.ShowName();
}

std::ostream &operator<<(std::ostream &os, const NodeId &n)
{
    return os << static_cast<unsigned>(n.nodeNum) << '.' << n.nodeIncarnation;
}

TraceStream &operator<<(TraceStream &ts, const NodeId &n)
{
    return ts << static_cast<unsigned>(n.nodeNum) << '.' << n.nodeIncarnation;
}

TraceStream &operator<<(TraceStream &ts, const GroupId &g)
{
    return ts << static_cast<unsigned>(g.groupNum) << '.' << g.groupIncarnation;
}

TraceStream &operator<<(TraceStream &ts, ELookup l)
{
    // The order must follow the enumerators' values 0 to 2; the range test below keeps other
    // values from indexing past the table, so 7 shows as "ELookup(7):unknown".
    static const char *const names[] = {"kNoLookup", "kProvider", "kSubscriber"};
    const int v = static_cast<int>(l);
    return ts << "ELookup(" << v << "):" << (v >= 0 && v <= 2 ? names[v] : "unknown");
}
