// The counted byte strings: every way of setting one goes through replace_string, which
// keeps exactly the bytes asked for and a zero byte after them; the value classes cut
// what they are given to their limits first.
#include <grsv_supp_names.h>

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <memory>
#include <ostream>

#include <grsv_supplicant.h>
#include <grsv_trace.h>

// Implements a length-counted byte string that owns its buffer, and two value classes built on it
// that add length limits. Constructors and assignments choose the bytes and the length, then hand
// both to replace_string, which swaps the buffer and length together. The readers rely on that
// pairing: a length of 0 may come with a null buffer, so they test the length before touching the
// bytes. Output takes two routes, escaped text up to the first zero byte, or a hex and character
// dump of the counted bytes. The counters below rise in constructors and destructors, and a
// derived object is counted once in its own pair and once in the base pair.
long numberOfSTSuppNamesConstructed = 0;
long numberOfSTSuppNamesDestructed = 0;
long numberOfStateValuesConstructed = 0;
long numberOfStateValuesDestructed = 0;
long numberOfProvMsgsConstructed = 0;
long numberOfProvMsgsDestructed = 0;

namespace {

// Compares at full unsigned int width, before replace_string stores the length as a NameLen. With
// a limit of 256, a len of 300 gives 256 and a len of 10 stays 10.
unsigned int cut(unsigned int len, NameLen limit)
{
    return len > limit ? limit : len;
}

// A value assigned from a longer one keeps its limit: say what was cut.
void traceCut(const char *what, NameLen had, NameLen limit)
{
    _traceStream << TRACE_ERROR << TraceLabel(-1, nullptr) << GRSV_HERE << what << ": a value of " << had
                 << " bytes cut to " << limit << endl;
}

} // namespace

void WriteEscapedBytes(TraceStream &ts, const void *data, size_t n)
{
    ts << Escaped(data, n);
}

// ---- STSuppNames

STSuppNames::STSuppNames() : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    ++numberOfSTSuppNamesConstructed;
}

// A null bytes pointer gives an empty value whatever len says, because replace_string then ignores
// len. The fields start as null and 0 since replace_string deletes the old buffer, and deleting
// null does nothing.
STSuppNames::STSuppNames(const char *bytes, unsigned int len)
    : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    ++numberOfSTSuppNamesConstructed;
    replace_string(bytes, len);
}

STSuppNames::STSuppNames(const char *text) : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    ++numberOfSTSuppNamesConstructed;
    replace_string(text, text != nullptr ? static_cast<unsigned int>(strlen(text)) : 0);
}

STSuppNames::STSuppNames(const STSuppNames &other) : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    ++numberOfSTSuppNamesConstructed;
    replace_string(other.strValue, other.length);
}

// Copies the bytes into a buffer of its own, so the two objects never share storage and each
// destructor frees only its own.
STSuppNames &STSuppNames::operator=(const STSuppNames &other)
{
    if (this != &other)
        replace_string(other.strValue, other.length);
    return *this;
}

STSuppNames &STSuppNames::operator=(const char *text)
{
    replace_string(text, text != nullptr ? static_cast<unsigned int>(strlen(text)) : 0);
    return *this;
}

STSuppNames::~STSuppNames()
{
    verify_magic_number("~STSuppNames", __FILE__, __LINE__);
    ++numberOfSTSuppNamesDestructed;
    delete[] strValue;
    strValue = nullptr;
}

// A null source leaves strValue null and length 0. A non-null source with len 0 still allocates
// one byte, so strValue then points to an empty C string. The source must hold at least len
// readable bytes; zero bytes among them are copied like any other.
void STSuppNames::replace_string(const char *source, unsigned int len)
{
    // The source may be this value's own bytes: copy before freeing.
    char *copy = nullptr;
    const NameLen n = source != nullptr ? len : 0;
    if (source != nullptr) {
        copy = new char[n + 1];
        if (n > 0)
            memcpy(copy, source, n);
        // The terminator lies outside length, so C string functions can read the buffer while
        // comparisons and flattening leave it out.
        copy[n] = '\0';
    }
    // Comes after the allocation and the copy: if new throws, the old value is still whole.
    delete[] strValue;
    strValue = copy;
    length = n;
}

Boolean STSuppNames::operator==(const STSuppNames &other) const
{
    // The length test comes before memcmp because strValue may be null when length is 0. A null
    // buffer and an allocated empty one therefore compare equal.
    return length == other.length && (length == 0 || memcmp(strValue, other.strValue, length) == 0) ? gkTRUE
                                                                                                     : gkFALSE;
}

Boolean STSuppNames::operator==(const char *text) const
{
    // Null text counts as empty. A value with a zero byte inside never equals a text, since strlen
    // stops at the first zero: the four bytes a, b, 0, c differ from "ab" by length, 4 against 2.
    const size_t n = text != nullptr ? strlen(text) : 0;
    return n == length && (n == 0 || memcmp(strValue, text, n) == 0) ? gkTRUE : gkFALSE;
}

// Stores a new copy in *out, which the caller must release with delete[], and returns its length.
// For an empty value *out becomes null and the result is 0. The cast selects the non-const
// overload, which changes nothing in the object.
int STSuppNames::GetBytes(char **out) const
{
    *out = const_cast<STSuppNames *>(this)->GetBytes();
    return static_cast<int>(length);
}

// The caller owns the array and frees it with delete[]. An empty value gives null rather than an
// empty string, so check before using the result as text.
char *STSuppNames::GetBytes()
{
    if (length == 0)
        return nullptr;
    char *copy = new char[length + 1];
    memcpy(copy, strValue, length);
    copy[length] = '\0';
    return copy;
}

// Writes exactly length bytes and no terminator; out must have room for GetSize() bytes.
int STSuppNames::FlattenBytes(char *out) const
{
    if (length > 0)
        memcpy(out, strValue, length);
    return static_cast<int>(length);
}

// Writes the count in the given width, then the bytes, without a terminator. Width 0 leaves the
// count out, so a 5-byte value then returns where + 5. The result points just past the last byte
// written, ready for the next item.
uint8_t *STSuppNames::Flatten(int width, void *where) const
{
    auto *p = static_cast<uint8_t *>(where);
    if (width != 0)
        p = StoreIntegerCount(p, length, width);
    if (length > 0)
        memcpy(p, strValue, length);
    return p + length;
}

int STSuppNames::GetSize() const
{
    return static_cast<int>(length);
}

void STSuppNames::WriteData(TraceStream &ts) const
{
    ts << "SuppName: length: " << static_cast<unsigned int>(length);
    WriteBytes(ts);
}

void STSuppNames::WriteDataLevel(TraceStream &ts, const TraceLevel &level) const
{
    // The stream's level is read before it is changed, so that it can be put back once the data is
    // written.
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteData(ts);
    ts << before;
}

void STSuppNames::WriteText(TraceStream &ts) const
{
    // Up to the first zero byte, as the text it stands for.
    WriteEscapedBytes(ts, GetText(), length > 0 ? strnlen(strValue, length) : 0);
}

void STSuppNames::WriteBytes(TraceStream &ts) const
{
    if (length > 0) {
        ts << " value: \n";
        WriteText(ts);
    }
    ts << endl;
}

void STSuppNames::WriteValue(TraceStream &ts) const
{
    WriteValue(ts, static_cast<int>(length));
}

// Dumps the first n bytes twice, as hex groups and then as characters. An n above length is
// lowered to it, and zero or less writes just a line end, so strValue is not read when the value
// is empty.
void STSuppNames::WriteValue(TraceStream &ts, int n) const
{
    if (n > static_cast<int>(length))
        n = static_cast<int>(length);
    if (n <= 0) {
        ts << endl;
        return;
    }
    const auto *bytes = reinterpret_cast<const unsigned char *>(strValue);
    // Three characters a full group, two a byte, and 4 spare to cover a last partial group. For n
    // = 5 that is 3 + 10 + 4 = 17, while the two groups need 6 + 10 = 16; the terminator has its
    // own byte in the allocation.
    const size_t room = static_cast<size_t>(n) / 4 * 3 + static_cast<size_t>(n) * 2 + 4;
    std::unique_ptr<char[]> work(new char[room + 1]);
    // Each group of up to four: "0x", two digits a byte, one blank.
    size_t at = 0;
    // The bytes 01 02 03 04 05 come out as "0x01020304 0x05 ".
    for (int i = 0; i < n; i += 4) {
        at += static_cast<size_t>(snprintf(work.get() + at, room + 1 - at, "0x"));
        for (int j = i; j < i + 4 && j < n; ++j)
            at += static_cast<size_t>(snprintf(work.get() + at, room + 1 - at, "%02x", bytes[j]));
        at += static_cast<size_t>(snprintf(work.get() + at, room + 1 - at, " "));
    }
    ts << " value:\n" << work.get() << endl;
    // Reuses the hex buffer, which is possible only because the hex line has already been
    // streamed. The n characters and the terminator fit, as room is more than twice n.
    for (int i = 0; i < n; ++i)
        work[static_cast<size_t>(i)] = isprint(bytes[i]) && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
    work[static_cast<size_t>(n)] = '\0';
    ts << work.get() << endl;
}

// ---- SStateValue

const char SStateValue::fgPrimordial[SStateValue::fgPrimordialLength] = {0, 0, 0, 0};

// A state value made without bytes is not empty: it holds the fgPrimordialLength zero bytes of
// fgPrimordial, so its length is 4.
SStateValue::SStateValue() : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SStateValue");
    ++numberOfStateValuesConstructed;
    replace_string(fgPrimordial, fgPrimordialLength);
}

SStateValue::SStateValue(const char *bytes, unsigned int len) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SStateValue");
    ++numberOfStateValuesConstructed;
    if (bytes == nullptr || len == 0)
        replace_string(fgPrimordial, fgPrimordialLength);
    else
        replace_string(bytes, cut(len, maxLength));
}

// Unlike the char constructor, null bytes or a len of zero or less leave the value empty instead
// of primordial. A len above fgMaxLength raises this object's limit to the provider message's, and
// copies carry that limit on.
SStateValue::SStateValue(const uint8_t *bytes, int len) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SStateValue");
    ++numberOfStateValuesConstructed;
    const unsigned int n = bytes != nullptr && len > 0 ? static_cast<unsigned int>(len) : 0;
    if (n > fgMaxLength)
        maxLength = SProviderMessage::fgMaxLength;
    replace_string(n > 0 ? reinterpret_cast<const char *>(bytes) : nullptr, n);
}

SStateValue::SStateValue(const char *text) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SStateValue");
    ++numberOfStateValuesConstructed;
    *this = text;
}

SStateValue::SStateValue(const SStateValue &other)
    : STSuppNames(), minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SStateValue");
    ++numberOfStateValuesConstructed;
    // An empty source yields the primordial value with the default limits; the source's own limits
    // are not taken over.
    if (other.length == 0) {
        replace_string(fgPrimordial, fgPrimordialLength);
        return;
    }
    minLength = other.minLength;
    maxLength = other.maxLength;
    replace_string(other.strValue, other.length);
}

SStateValue::~SStateValue()
{
    ++numberOfStateValuesDestructed;
}

// Takes the source's limits along with its bytes, so no cut is needed. An empty source leaves this
// value empty, where the copy constructor would store the primordial bytes.
SStateValue &SStateValue::operator=(const SStateValue &other)
{
    minLength = other.minLength;
    maxLength = other.maxLength;
    if (this != &other)
        replace_string(other.length > 0 ? other.strValue : nullptr, other.length);
    return *this;
}

// Goes back to the default limits before cutting, so a limit raised earlier does not carry over.
// Null or empty text stores the primordial value, and a long text is cut without a trace line.
SStateValue &SStateValue::operator=(const char *text)
{
    minLength = fgMinLength;
    maxLength = fgMaxLength;
    if (text == nullptr || text[0] == '\0')
        replace_string(fgPrimordial, fgPrimordialLength);
    else
        replace_string(text, cut(static_cast<unsigned int>(strlen(text)), maxLength));
    return *this;
}

// Accepts any counted string, so the source may exceed the limit; the cut is traced here. An empty
// source makes this value empty, not primordial.
SStateValue &SStateValue::operator=(const STSuppNames &other)
{
    minLength = fgMinLength;
    maxLength = fgMaxLength;
    if (this == &other)
        return *this;
    const unsigned int had = static_cast<unsigned int>(other.GetSize());
    if (had > maxLength)
        traceCut("SStateValue", had, maxLength);
    replace_string(had > 0 ? other.GetText() : nullptr, cut(had, maxLength));
    return *this;
}

void SStateValue::WriteData(TraceStream &ts) const
{
    ts << "Group state value: [min/max lengths (" << static_cast<unsigned int>(minLength) << "/"
       << static_cast<unsigned int>(maxLength) << ")] actual length[" << static_cast<unsigned int>(length) << "] ";
    WriteValue(ts);
}

// ---- SProviderMessage

SProviderMessage::SProviderMessage() : maxLength(fgMaxLength)
{
    SET_CLASSNAME("SProviderMessage");
    ++numberOfProvMsgsConstructed;
}

// Null bytes or a zero len leave the message empty, with no buffer allocated; there is no
// primordial value as in SStateValue.
SProviderMessage::SProviderMessage(const void *bytes, unsigned int len) : maxLength(fgMaxLength)
{
    SET_CLASSNAME("SProviderMessage");
    ++numberOfProvMsgsConstructed;
    if (bytes != nullptr && len > 0)
        replace_string(static_cast<const char *>(bytes), cut(len, maxLength));
}

SProviderMessage::SProviderMessage(const char *text) : maxLength(fgMaxLength)
{
    SET_CLASSNAME("SProviderMessage");
    ++numberOfProvMsgsConstructed;
    if (text != nullptr && text[0] != '\0')
        replace_string(text, cut(static_cast<unsigned int>(strlen(text)), maxLength));
}

SProviderMessage::SProviderMessage(const SProviderMessage &other) : STSuppNames(other), maxLength(other.maxLength)
{
    SET_CLASSNAME("SProviderMessage");
    ++numberOfProvMsgsConstructed;
}

SProviderMessage::~SProviderMessage()
{
    ++numberOfProvMsgsDestructed;
}

SProviderMessage &SProviderMessage::operator=(const SProviderMessage &other)
{
    maxLength = other.maxLength;
    if (this != &other)
        replace_string(other.length > 0 ? other.strValue : nullptr, other.length);
    return *this;
}

// Resets the limit to fgMaxLength, which the assignment from STSuppNames does not do. Empty text
// is passed on as null, so no buffer is kept for it.
SProviderMessage &SProviderMessage::operator=(const char *text)
{
    maxLength = fgMaxLength;
    replace_string(text != nullptr && text[0] != '\0' ? text : nullptr,
                   text != nullptr ? cut(static_cast<unsigned int>(strlen(text)), maxLength) : 0);
    return *this;
}

SProviderMessage &SProviderMessage::operator=(const STSuppNames &other)
{
    if (this == &other)
        return *this;
    const unsigned int had = static_cast<unsigned int>(other.GetSize());
    // Measured against the limit this object currently holds, which may have come from another
    // message by copy or assignment.
    if (had > maxLength)
        traceCut("SProviderMessage", had, maxLength);
    replace_string(had > 0 ? other.GetText() : nullptr, cut(had, maxLength));
    return *this;
}

void SProviderMessage::WriteData(TraceStream &ts) const
{
    // Only the dump is limited to kPrintLength; the line still reports the full length beside the
    // printed one.
    const NameLen p = length < kPrintLength ? length : kPrintLength;
    ts << "Provider message: [max length (" << static_cast<unsigned int>(maxLength) << ")] actual length["
       << static_cast<unsigned int>(length) << "] printLength[" << static_cast<unsigned int>(p) << "]:";
    WriteValue(ts, static_cast<int>(p));
}

// ---- the stream operators

TraceStream &operator<<(TraceStream &ts, const STSuppNames &n)
{
    n.WriteText(ts);
    return ts;
}

TraceStream &operator<<(TraceStream &ts, const SStateValue &v)
{
    v.WriteData(ts);
    return ts;
}

TraceStream &operator<<(TraceStream &ts, const SProviderMessage &m)
{
    m.WriteData(ts);
    return ts;
}

namespace {

// The description goes to the daemon's trace stream. Nothing is written to os, which is returned
// only so that << can be chained.
std::ostream &toTrace(std::ostream &os, const STSuppNames &n)
{
    _traceStream << GRSV_HERE;
    n.WriteData(_traceStream);
    return os;
}

} // namespace

std::ostream &operator<<(std::ostream &os, const STSuppNames &n)
{
    return toTrace(os, n);
}

std::ostream &operator<<(std::ostream &os, const SStateValue &v)
{
    return toTrace(os, v);
}

std::ostream &operator<<(std::ostream &os, const SProviderMessage &m)
{
    return toTrace(os, m);
}
