// The small values of the group services daemon grsvd: the root object with its guard
// against double deletion, times, the wrapping 16-bit sequence numbers with their absent
// value, node and group identities, and the owned string. All are plain values held by
// value, used from the daemon's one thread; their text forms appear in the trace log.
#ifndef GRSV_VALUES_H
#define GRSV_VALUES_H

#include <stdint.h>
#include <sys/time.h>

#include <iosfwd>

class TraceStream;

// The daemon's truth type: results are ints compared with these two.
typedef int Boolean;
inline constexpr Boolean gkTRUE = 1;
inline constexpr Boolean gkFALSE = 0;

// ---- the owned string -------------------------------------------------------------------

// A NUL-terminated heap copy and its length; never holds a null text once constructed.
class String {
public:
    // An owned copy; null gives the empty string.
    String(const char *text = nullptr);
    String(const String &other);
    // n blanks (none for a negative n).
    explicit String(int n);
    // The first n characters of text, copied as strncpy does and terminated at n (length
    // n, even when the text is shorter); null gives the empty string.
    String(const char *text, int n);
    ~String();

    String &operator=(const char *text);
    String &operator=(const String &other);

    bool operator==(const String &o) const;
    bool operator==(const char *o) const;
    bool operator!=(const String &o) const { return !(*this == o); }
    bool operator!=(const char *o) const { return !(*this == o); }

    // A new string of both texts (null counts as empty).
    String operator+(const String &o) const;
    String operator+(const char *o) const;

    const char *getText() const { return text; }
    const char *GetText() const { return text; }
    operator const char *() const { return text; }
    int getLength() const { return length; }
    int GetLength() const { return length; }

    static const String kNullString;

private:
    void assign(const char *source, int n);

    char *text = nullptr;
    int length = 0;
};

TraceStream &operator<<(TraceStream &ts, const String &s);

// A heap copy of text (delete[]), null for null.
char *newstring(const char *text);

// ---- the root object ------------------------------------------------------------------

// Root of most of the daemon's classes. While the object lives magic_number is its own
// address; its destructor leaves the complement, so a second destruction (or an object
// overwritten) is caught by verify_magic_number, which ends the daemon. Copies never take
// the other's name or magic number.
class GSTopObject {
public:
    explicit GSTopObject(const char *name);
    GSTopObject(const GSTopObject &other);
    GSTopObject &operator=(const GSTopObject &) { return *this; }
    ~GSTopObject();

    void SET_CLASSNAME(const char *name) { classname = name; }
    const char *GetClassName() const { return classname; }

    // Returns when the object is live; otherwise traces "An object <class> is being
    // deleted twice at <file>(<line>)." (with " Msg=" and msg) and ends the daemon
    // through ha_assert.
    void verify_magic_number(const char *msg, const char *file, int line) const;

private:
    const char *classname;
    uintptr_t magic_number;
};

// ---- times -------------------------------------------------------------------------------

// Seconds and microseconds, an absolute time (seconds since the epoch) or a duration. A
// time whose usec exceeds 1000000 is the null time.
class TimeClass : public GSTopObject {
public:
    TimeClass(unsigned long seconds, unsigned long microseconds);
    // The timeval's 64-bit seconds are cut to 32 bits explicitly.
    explicit TimeClass(const timeval *tv);
    TimeClass(const TimeClass &other);
    TimeClass &operator=(const TimeClass &other);
    ~TimeClass();

    // Lexicographic on (sec, usec), both unsigned; null times are not special.
    bool operator==(const TimeClass &o) const { return sec == o.sec && usec == o.usec; }
    bool operator!=(const TimeClass &o) const { return !(*this == o); }
    bool operator<(const TimeClass &o) const { return sec < o.sec || (sec == o.sec && usec < o.usec); }
    bool operator<=(const TimeClass &o) const { return !(o < *this); }
    bool operator>(const TimeClass &o) const { return o < *this; }
    bool operator>=(const TimeClass &o) const { return !(*this < o); }

    // Adds, carrying one second when the microseconds pass 999999.
    TimeClass &operator+=(const TimeClass &o);

    int isNull() const { return usec > 1000000; }
    void makeNull() { usec = 1000001; }
    void TCtotimeval(timeval *tv) const;

    // "NIL" for the null time; "(%dd %d:%d:%d)" with a day or more, else "(%d:%d:%d)".
    String StrValue() const;
    // The 15 characters of the C library's date text from its fifth on (month, day, time
    // of day, in local time).
    String Date() const;

    uint32_t sec;
    uint32_t usec;
};

// a - b, never negative: (0, 0) when a <= b, else with one microsecond borrow.
TimeClass operator-(const TimeClass &a, const TimeClass &b);
// a + b with a single carry.
TimeClass operator+(const TimeClass &a, const TimeClass &b);

std::ostream &operator<<(std::ostream &os, const TimeClass &t);
std::istream &operator>>(std::istream &is, TimeClass &t);
// Builds the text only while the line is being written.
TraceStream &operator<<(TraceStream &ts, const TimeClass &t);

// Writes the 15-character date text of seconds (see TimeClass::Date) into out (16 bytes,
// NUL-terminated). The trace's time stamp uses it too.
void grsv_date_text(uint32_t seconds, char out[16]);

// ---- sequence numbers ---------------------------------------------------------------------

// 0 to 65534, counted modulo 65535; 65535 is the absent value NaN ("Nil"). Arithmetic on
// the absent value is refused with an error line and leaves it absent.
class SequenceNum {
public:
    static constexpr unsigned short NaN = 0xFFFF;

    SequenceNum(unsigned short v) : value(v) {}
    SequenceNum &operator=(unsigned short v)
    {
        value = v;
        return *this;
    }

    void init() { value = 0; }
    void makeAbsent() { value = NaN; }
    bool isAbsent() const { return value == NaN; }
    unsigned short GetValue() const { return value; }

    SequenceNum &operator++();
    SequenceNum &operator--();
    SequenceNum operator+(unsigned short n) const;
    SequenceNum operator-(unsigned short n) const;
    SequenceNum operator+(const SequenceNum &o) const { return *this + o.value; }
    SequenceNum operator-(const SequenceNum &o) const { return *this - o.value; }

    bool operator==(const SequenceNum &o) const { return value == o.value; }
    bool operator!=(const SequenceNum &o) const { return value != o.value; }
    // 1 to 32767 steps ahead in the cycle; the absent value is below every present one.
    bool operator>(const SequenceNum &o) const;
    bool operator>=(const SequenceNum &o) const { return *this == o || *this > o; }
    bool operator<(const SequenceNum &o) const { return o > *this; }
    bool operator<=(const SequenceNum &o) const { return *this == o || o > *this; }

    // This value minus the other's, as plain integers, is at least 20001 and below 40000.
    Boolean magicValue(SequenceNum other) const;

    // "Nil" or the number in decimal.
    String ShowName() const;

private:
    unsigned short value;
};

std::ostream &operator<<(std::ostream &os, const SequenceNum &s);
std::istream &operator>>(std::istream &is, SequenceNum &s);
TraceStream &operator<<(TraceStream &ts, const SequenceNum &s);

// ---- identities ---------------------------------------------------------------------------

typedef unsigned short NodeNum;
typedef SequenceNum NodeIncarnation;
typedef unsigned short GroupNum;
typedef SequenceNum GroupIncarnation;

// A node and its incarnation, printed "3.Nil" or "3.17".
class NodeId {
public:
    // Node 0 until assigned; the incarnation absent.
    NodeId() : nodeNum(0), nodeIncarnation(SequenceNum::NaN) {}
    NodeId(NodeNum n) : nodeNum(n), nodeIncarnation(SequenceNum::NaN) {}
    NodeId(NodeNum n, NodeIncarnation inc) : nodeNum(n), nodeIncarnation(inc) {}

    const NodeNum &getNodeNum() const { return nodeNum; }
    bool operator==(const NodeId &o) const { return nodeNum == o.nodeNum && nodeIncarnation == o.nodeIncarnation; }
    bool operator!=(const NodeId &o) const { return !(*this == o); }
    String ShowName() const;

    NodeNum nodeNum;
    NodeIncarnation nodeIncarnation;
};

std::ostream &operator<<(std::ostream &os, const NodeId &n);
TraceStream &operator<<(TraceStream &ts, const NodeId &n);

// This daemon's node: number and incarnation, set by the start-up from its environment.
extern NodeId gMyNodeId;

// A group and its incarnation; group number NaN marks an unset id.
class GroupId {
public:
    static constexpr GroupNum NaN = 0xFFFF;

    GroupId() : groupNum(NaN), groupIncarnation(SequenceNum::NaN) {}

    GroupNum GetGroupNum() const { return groupNum; }
    bool IsNotSet() const { return groupNum == NaN; }
    bool operator==(const GroupId &o) const { return groupNum == o.groupNum && groupIncarnation == o.groupIncarnation; }
    bool operator!=(const GroupId &o) const { return !(*this == o); }

    GroupNum groupNum;
    GroupIncarnation groupIncarnation;
};

TraceStream &operator<<(TraceStream &ts, const GroupId &g);

// The kind of member a group is looked up for at the name server.
enum ELookup : int { kNoLookup = 0, kProvider = 1, kSubscriber = 2 };

// "ELookup(1):kProvider"; a value outside the three gives "ELookup(n):unknown".
TraceStream &operator<<(TraceStream &ts, ELookup l);

#endif
