// The names of groups and members. A name is never empty: the absence of one is a
// placeholder text, and a name is null exactly when it equals that placeholder. Built
// from bytes and a length, a name keeps at most its class's longest length and stops at
// the first zero byte; built from a C string it keeps the whole string.
#ifndef GRSV_GROUP_NAMES_H
#define GRSV_GROUP_NAMES_H

#include <iosfwd>
#include <string>

#include <grsv_supp_names.h>

// What each kind of name has of its own: its longest length, its placeholder, its trace
// label and text before the bytes, the class tags of its four constructors, and its
// counters.
struct SGroupNameKind {
    static constexpr NameLen kMaxLength = 64;
    static constexpr const char *kNoName = "NoTgIvEn$";
    static constexpr const char *kLabel = "SGroupName";
    static constexpr const char *kDestructor = "~SGroupName";
    static constexpr const char *kBeforeBytes = " value: ";
    static constexpr const char *kTags[4] = {"SGroupName", "SGroupName", "SGroupName", "SGroupName"};
    static long &Constructed();
    static long &Destructed();
};
struct SMemberNameKind {
    static constexpr NameLen kMaxLength = 32;
    static constexpr const char *kNoName = "noNameGiven";
    static constexpr const char *kLabel = "SMemberName";
    static constexpr const char *kDestructor = "~SMemberName";
    static constexpr const char *kBeforeBytes = "";
    static constexpr const char *kTags[4] = {"SMemberName_1", "SMemberName_2", "SMemberName_3", "SMemberName_4"};
    static long &Constructed();
    static long &Destructed();
};

// The name of a kind: the limits 1 and Kind::kMaxLength, the placeholder Kind::kNoName.
template <typename Kind> class SBoundedName : public STSuppNames {
public:
    static constexpr NameLen fgMinLength = 1;
    static constexpr NameLen fgMaxLength = Kind::kMaxLength;
    static constexpr const char *fgNoName = Kind::kNoName;
    static constexpr NameLen fgNoNameLength = std::char_traits<char>::length(Kind::kNoName);

    // The null name.
    SBoundedName();
    // The first n bytes, n the smallest of len, the C-string length of bytes and the
    // longest length; the null name for null bytes or n 0.
    SBoundedName(const char *bytes, unsigned int len);
    // The whole C string; the null name for null or empty.
    explicit SBoundedName(const char *text);
    // A copy; the limits are the source's (the defaults when it is empty).
    SBoundedName(const SBoundedName &other);
    // The bytes and the source's limits.
    SBoundedName &operator=(const SBoundedName &other);
    // The default limits, then the whole C string; the null name for null or empty.
    SBoundedName &operator=(const char *text);
    ~SBoundedName() override;

    using STSuppNames::operator==;
    using STSuppNames::operator!=;

    void WriteData(TraceStream &ts) const override;
    // The next slot after STSuppNames's: the name is the placeholder.
    virtual Boolean IsNull() const;

    NameLen minLength;
    NameLen maxLength;

private:
    void setPlaceholder();
};

class SGroupName : public SBoundedName<SGroupNameKind> {
public:
    using SBoundedName::SBoundedName;
    SGroupName() = default;
    SGroupName(const SGroupName &) = default;
    SGroupName &operator=(const SGroupName &other)
    {
        SBoundedName::operator=(other);
        return *this;
    }
    SGroupName &operator=(const char *text)
    {
        SBoundedName::operator=(text);
        return *this;
    }

    // The name field of the old-layout daemon message, and the longest name a domain at
    // code level 1 takes.
    static constexpr NameLen fgMaxLength1 = 16;
    // The name field of the client's records: names from a client are cut to it.
    static constexpr NameLen fgMaxLength2 = 32;

    // The null name and names of at most 16 bytes always; a longer one only at a code
    // level above 1.
    Boolean IsNameLengthLegal() const;
};

class SMemberName : public SBoundedName<SMemberNameKind> {
public:
    using SBoundedName::SBoundedName;
    SMemberName() = default;
    SMemberName(const SMemberName &) = default;
    SMemberName &operator=(const SMemberName &other)
    {
        SBoundedName::operator=(other);
        return *this;
    }
    SMemberName &operator=(const char *text)
    {
        SBoundedName::operator=(text);
        return *this;
    }
};

extern template class SBoundedName<SGroupNameKind>;
extern template class SBoundedName<SMemberNameKind>;

// WriteData's text.
TraceStream &operator<<(TraceStream &ts, const SGroupName &n);
TraceStream &operator<<(TraceStream &ts, const SMemberName &n);
std::ostream &operator<<(std::ostream &os, const SGroupName &n);
std::ostream &operator<<(std::ostream &os, const SMemberName &n);

// The global counts the status output shows.
extern long numberOfGroupNamesConstructed;
extern long numberOfGroupNamesDestructed;
extern long numberOfMemberNamesConstructed;
extern long numberOfMemberNamesDestructed;

#endif
