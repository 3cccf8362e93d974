// Group and member names: their limits, the placeholder of a null name, and the rule of
// the code level on long group names.
#include <grsv_group_names.h>

#include <string.h>

#include <ostream>
#include <string>

#include <grsv_codelevel.h>
#include <grsv_trace.h>

// Holds a group name class and a member name class over the shared base STSuppNames, each carrying
// its own copy of the length limits. Building from bytes goes through setFrom, which cuts the name
// to the class maximum, while building from text goes through the text assignment. Input that is
// null or empty, or bytes shorter than the minimum, ends up as the placeholder fgNoName, which
// IsNull later recognises by content. The four counters are shared by all instances and move in
// the constructors and destructors alone, so constructed minus destructed gives the names alive.
long numberOfGroupNamesConstructed = 0;
long numberOfGroupNamesDestructed = 0;
long numberOfMemberNamesConstructed = 0;
long numberOfMemberNamesDestructed = 0;

namespace {

// The bytes a name built from bytes and a length keeps: up to the first zero byte, never
// past len nor past longest.
NameLen keptLength(const char *bytes, unsigned int len, NameLen longest)
{
    if (bytes == nullptr)
        return 0;
    // strnlen stops at len, so the bytes need no terminator: "ab" followed by a zero in a 20-byte
    // field gives 2.
    const size_t n = strnlen(bytes, len);
    // The comparison is made before narrowing to NameLen, so an oversized length is clamped and
    // cannot wrap: 300 bytes against a limit of 16 give 16.
    return n > longest ? longest : static_cast<NameLen>(n);
}

template <typename Name> void writeName(TraceStream &ts, const char *kind, const Name &n, const char *beforeValue)
{
    // The casts make the limits print as numbers whatever integer type NameLen is. The text in
    // beforeValue is the one difference in layout between the two classes.
    ts << kind << ": (min/max)length: (" << static_cast<unsigned int>(n.minLength) << "/"
       << static_cast<unsigned int>(n.maxLength) << ")" << n.GetSize() << beforeValue;
    n.WriteBytes(ts);
}

} // namespace

// ---- SGroupName

SGroupName::SGroupName() : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SGroupName");
    ++numberOfGroupNamesConstructed;
    replace_string(fgNoName, fgNoNameLength);
}

SGroupName::SGroupName(const char *bytes, unsigned int len) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SGroupName");
    ++numberOfGroupNamesConstructed;
    setFrom(bytes, len);
}

SGroupName::SGroupName(const char *text) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SGroupName");
    ++numberOfGroupNamesConstructed;
    *this = text;
}

SGroupName::SGroupName(const SGroupName &other)
    : STSuppNames(other), minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SGroupName");
    ++numberOfGroupNamesConstructed;
    // An empty source does not pass on its limits; the copy then keeps the class defaults set in
    // the initialiser list. The assignment below takes the limits over in either case.
    if (other.GetSize() > 0) {
        minLength = other.minLength;
        maxLength = other.maxLength;
    }
}

SGroupName &SGroupName::operator=(const SGroupName &other)
{
    if (this == &other)
        return *this;
    STSuppNames::operator=(other);
    minLength = other.minLength;
    maxLength = other.maxLength;
    return *this;
}

SGroupName &SGroupName::operator=(const char *text)
{
    // An earlier copy may have brought in another name's limits, so new text starts again from the
    // class defaults.
    minLength = fgMinLength;
    maxLength = fgMaxLength;
    if (text == nullptr || text[0] == '\0')
        replace_string(fgNoName, fgNoNameLength);
    else
        replace_string(text, static_cast<int>(strlen(text)));
    return *this;
}

SGroupName::~SGroupName()
{
    verify_magic_number("~SGroupName", __FILE__, __LINE__);
    ++numberOfGroupNamesDestructed;
}

void SGroupName::setFrom(const char *bytes, unsigned int len)
{
    // The cut uses the class limit fgMaxLength, not the instance's maxLength. Null bytes count as
    // length 0.
    const NameLen n = keptLength(bytes, len, fgMaxLength);
    if (n < fgMinLength)
        replace_string(fgNoName, fgNoNameLength);
    else
        replace_string(bytes, static_cast<int>(n));
}

Boolean SGroupName::IsNull() const
{
    // The test is on content: a name given the placeholder's own text counts as null too.
    return *this == fgNoName;
}

Boolean SGroupName::IsNameLengthLegal() const
{
    // Up to fgMaxLength1 a name is legal at every code level; a longer one only while gCodeLevel
    // supports long names. The placeholder is accepted whatever its length.
    if (IsNull() || static_cast<NameLen>(GetSize()) <= fgMaxLength1)
        return gkTRUE;
    return gCodeLevel.LongGroupNamesSupported();
}

void SGroupName::WriteData(TraceStream &ts) const
{
    writeName(ts, "SGroupName", *this, " value: ");
}

// ---- SMemberName

SMemberName::SMemberName() : minLength(fgMinLength), maxLength(fgMaxLength)
{
    // The suffixes _1 to _4 tell which of the constructors built the object.
    SET_CLASSNAME("SMemberName_1");
    ++numberOfMemberNamesConstructed;
    replace_string(fgNoName, fgNoNameLength);
}

SMemberName::SMemberName(const char *bytes, unsigned int len) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SMemberName_2");
    ++numberOfMemberNamesConstructed;
    setFrom(bytes, len);
}

SMemberName::SMemberName(const char *text) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SMemberName_3");
    ++numberOfMemberNamesConstructed;
    *this = text;
}

SMemberName::SMemberName(const SMemberName &other)
    : STSuppNames(other), minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME("SMemberName_4");
    ++numberOfMemberNamesConstructed;
    // As with group names, an empty source leaves the copy with the class default limits.
    if (other.GetSize() > 0) {
        minLength = other.minLength;
        maxLength = other.maxLength;
    }
}

SMemberName &SMemberName::operator=(const SMemberName &other)
{
    if (this == &other)
        return *this;
    STSuppNames::operator=(other);
    minLength = other.minLength;
    maxLength = other.maxLength;
    return *this;
}

SMemberName &SMemberName::operator=(const char *text)
{
    minLength = fgMinLength;
    maxLength = fgMaxLength;
    // Null is tested first because strlen below must not be given a null pointer.
    if (text == nullptr || text[0] == '\0')
        replace_string(fgNoName, fgNoNameLength);
    else
        replace_string(text, static_cast<int>(strlen(text)));
    return *this;
}

SMemberName::~SMemberName()
{
    verify_magic_number("~SMemberName", __FILE__, __LINE__);
    ++numberOfMemberNamesDestructed;
}

void SMemberName::setFrom(const char *bytes, unsigned int len)
{
    const NameLen n = keptLength(bytes, len, fgMaxLength);
    // Too short a name is replaced as a whole by the placeholder; nothing of the given bytes is
    // kept.
    if (n < fgMinLength)
        replace_string(fgNoName, fgNoNameLength);
    else
        replace_string(bytes, static_cast<int>(n));
}

Boolean SMemberName::IsNull() const
{
    return *this == fgNoName;
}

void SMemberName::WriteData(TraceStream &ts) const
{
    writeName(ts, "SMemberName", *this, "");
}

// ---- the stream operators

TraceStream &operator<<(TraceStream &ts, const SGroupName &n)
{
    n.WriteData(ts);
    return ts;
}

TraceStream &operator<<(TraceStream &ts, const SMemberName &n)
{
    n.WriteData(ts);
    return ts;
}

std::ostream &operator<<(std::ostream &os, const SGroupName &n)
{
    // The string is built from pointer and size, so the output does not depend on a terminating
    // zero.
    return os << "SGroupName: (min/max)length: (" << n.minLength << "/" << n.maxLength << ")" << n.GetSize()
              << " value: " << std::string(n.GetText(), static_cast<size_t>(n.GetSize()));
}

std::ostream &operator<<(std::ostream &os, const SMemberName &n)
{
    // No separator stands between size and value: the name abc ends the line as 3abc.
    return os << "SMemberName: (min/max)length: (" << n.minLength << "/" << n.maxLength << ")" << n.GetSize()
              << std::string(n.GetText(), static_cast<size_t>(n.GetSize()));
}
