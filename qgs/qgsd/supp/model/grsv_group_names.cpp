// Group and member names: their limits, the placeholder of a null name, and the rule of
// the code level on long group names. Both kinds are one template over what each has of
// its own.
#include <grsv_group_names.h>

#include <string.h>

#include <ostream>
#include <string>

#include <grsv_codelevel.h>
#include <grsv_trace.h>

// Holds a group or member name with its length limits, and puts a placeholder where the text given
// is null or empty. One template does the work, while a kind class supplies the tags, labels and
// counters that differ. Each constructor adds to the kind's constructed count and the destructor
// to its destructed count; assignment touches neither, so the difference is the number of live
// names. The legality check on group names also depends on the code level.
long numberOfGroupNamesConstructed = 0;
long numberOfGroupNamesDestructed = 0;
long numberOfMemberNamesConstructed = 0;
long numberOfMemberNamesDestructed = 0;

long &SGroupNameKind::Constructed() { return numberOfGroupNamesConstructed; }
long &SGroupNameKind::Destructed() { return numberOfGroupNamesDestructed; }
long &SMemberNameKind::Constructed() { return numberOfMemberNamesConstructed; }
long &SMemberNameKind::Destructed() { return numberOfMemberNamesDestructed; }

template <typename Kind> void SBoundedName<Kind>::setPlaceholder()
{
    replace_string(fgNoName, fgNoNameLength);
}

template <typename Kind> SBoundedName<Kind>::SBoundedName() : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME(Kind::kTags[0]);
    ++Kind::Constructed();
    setPlaceholder();
}

template <typename Kind>
SBoundedName<Kind>::SBoundedName(const char *bytes, unsigned int len) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME(Kind::kTags[1]);
    ++Kind::Constructed();
    // Up to the first zero byte, never past len nor past the longest length.
    const size_t n = bytes != nullptr ? strnlen(bytes, len) : 0;
    // The comparison is made in size_t, before the cast, so a count too large for NameLen is cut
    // to fgMaxLength instead of wrapping. The bytes "ab", a zero, "cd" with len 5 give n = 2.
    const NameLen kept = n > fgMaxLength ? fgMaxLength : static_cast<NameLen>(n);
    if (kept < fgMinLength)
        setPlaceholder();
    else
        replace_string(bytes, kept);
}

template <typename Kind>
SBoundedName<Kind>::SBoundedName(const char *text) : minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME(Kind::kTags[2]);
    ++Kind::Constructed();
    *this = text;
}

template <typename Kind>
SBoundedName<Kind>::SBoundedName(const SBoundedName &other)
    : STSuppNames(other), minLength(fgMinLength), maxLength(fgMaxLength)
{
    SET_CLASSNAME(Kind::kTags[3]);
    ++Kind::Constructed();
    // A copy of an empty name keeps the class limits set above, whereas assignment takes the
    // other's limits whatever its size.
    if (other.GetSize() > 0) {
        minLength = other.minLength;
        maxLength = other.maxLength;
    }
}

template <typename Kind> SBoundedName<Kind> &SBoundedName<Kind>::operator=(const SBoundedName &other)
{
    if (this == &other)
        return *this;
    STSuppNames::operator=(other);
    minLength = other.minLength;
    maxLength = other.maxLength;
    return *this;
}

template <typename Kind> SBoundedName<Kind> &SBoundedName<Kind>::operator=(const char *text)
{
    // An earlier assignment from another name may have brought other limits, so the class limits
    // are put back along with the new text.
    minLength = fgMinLength;
    maxLength = fgMaxLength;
    if (text == nullptr || text[0] == '\0')
        setPlaceholder();
    else
        replace_string(text, static_cast<NameLen>(strlen(text)));
    return *this;
}

template <typename Kind> SBoundedName<Kind>::~SBoundedName()
{
    verify_magic_number(Kind::kDestructor, __FILE__, __LINE__);
    ++Kind::Destructed();
}

template <typename Kind> Boolean SBoundedName<Kind>::IsNull() const
{
    // Nullness is a comparison with the placeholder, not a flag, so a name given the placeholder's
    // own text counts as null too.
    return *this == fgNoName;
}

template <typename Kind> void SBoundedName<Kind>::WriteData(TraceStream &ts) const
{
    ts << Kind::kLabel << ": (min/max)length: (" << static_cast<unsigned int>(minLength) << "/"
       << static_cast<unsigned int>(maxLength) << ")" << GetSize() << Kind::kBeforeBytes;
    WriteText(ts);
}

// The template's bodies are in this file, so other files can link only to the kinds instantiated
// here; a further kind needs its own line.
template class SBoundedName<SGroupNameKind>;
template class SBoundedName<SMemberNameKind>;

Boolean SGroupName::IsNameLengthLegal() const
{
    // A null or short name is legal without asking the code level. On a false answer
    // EstablishMetaGroup leaves the group not inserted.
    if (IsNull() || static_cast<NameLen>(GetSize()) <= fgMaxLength1)
        return gkTRUE;
    return gCodeLevel.LongGroupNamesSupported();
}

// ---- the stream operators

namespace {

template <typename Kind> std::ostream &write(std::ostream &os, const SBoundedName<Kind> &n)
{
    return os << Kind::kLabel << ": (min/max)length: (" << n.minLength << "/" << n.maxLength << ")" << n.GetSize()
              << Kind::kBeforeBytes << EscapedText(Escaped(n.GetText(), static_cast<size_t>(n.GetSize())));
}

} // namespace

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
    return write(os, n);
}

std::ostream &operator<<(std::ostream &os, const SMemberName &n)
{
    return write(os, n);
}
