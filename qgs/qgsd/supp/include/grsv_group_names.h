// The names of groups and members. A name is never empty: the absence of one is a
// placeholder text, and a name is null exactly when it equals that placeholder. Built
// from bytes and a length, a name keeps at most its class's longest length and stops at
// the first zero byte; built from a C string it keeps the whole string.
#ifndef GRSV_GROUP_NAMES_H
#define GRSV_GROUP_NAMES_H

#include <iosfwd>

#include <grsv_supp_names.h>

class SGroupName : public STSuppNames {
public:
    static constexpr NameLen fgMinLength = 1;
    // The name field of the new-layout daemon message.
    static constexpr NameLen fgMaxLength = 64;
    // The name field of the old-layout daemon message, and the longest name a domain at
    // code level 1 takes.
    static constexpr NameLen fgMaxLength1 = 16;
    // The name field of the client's records: names from a client are cut to it.
    static constexpr NameLen fgMaxLength2 = 32;
    static constexpr const char *fgNoName = "NoTgIvEn$";
    static constexpr NameLen fgNoNameLength = 9;

    // The null name.
    SGroupName();
    // The first n bytes, n the smallest of len, the C-string length of bytes and 64; the
    // null name for null bytes or n 0.
    SGroupName(const char *bytes, unsigned int len);
    // The whole C string; the null name for null or empty.
    explicit SGroupName(const char *text);
    SGroupName(const SGroupName &other);
    SGroupName &operator=(const SGroupName &other);
    SGroupName &operator=(const char *text);
    ~SGroupName() override;

    using STSuppNames::operator==;
    using STSuppNames::operator!=;

    void WriteData(TraceStream &ts) const override;
    // The next slot after STSuppNames's: the name is the placeholder.
    virtual Boolean IsNull() const;

    // The null name and names of at most 16 bytes always; a longer one only at a code
    // level above 1.
    Boolean IsNameLengthLegal() const;

    NameLen minLength;
    NameLen maxLength;

private:
    void setFrom(const char *bytes, unsigned int len);
};

class SMemberName : public STSuppNames {
public:
    static constexpr NameLen fgMinLength = 1;
    static constexpr NameLen fgMaxLength = 32;
    static constexpr const char *fgNoName = "noNameGiven";
    static constexpr NameLen fgNoNameLength = 11;

    SMemberName();
    SMemberName(const char *bytes, unsigned int len);
    explicit SMemberName(const char *text);
    SMemberName(const SMemberName &other);
    SMemberName &operator=(const SMemberName &other);
    SMemberName &operator=(const char *text);
    ~SMemberName() override;

    using STSuppNames::operator==;
    using STSuppNames::operator!=;

    void WriteData(TraceStream &ts) const override;
    virtual Boolean IsNull() const;

    NameLen minLength;
    NameLen maxLength;

private:
    void setFrom(const char *bytes, unsigned int len);
};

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
