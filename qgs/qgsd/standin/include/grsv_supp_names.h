// Names of the group layer (a stand-in: the group layer replaces it): a name text held
// by value, and a group's name with its length bounds.
#ifndef GRSV_SUPP_NAMES_H
#define GRSV_SUPP_NAMES_H

#include <grsv_values.h>

class STSuppNames : public GSTopObject {
public:
    STSuppNames();
    explicit STSuppNames(const char *text);
    STSuppNames(const STSuppNames &other);
    STSuppNames &operator=(const char *text);
    STSuppNames &operator=(const STSuppNames &other);
    Boolean operator==(const char *text) const;
    Boolean operator==(const STSuppNames &other) const;

    // The length of the bytes, no terminator counted.
    int GetSize() const;
    String GetStrValue() const { return strValue; }
    const char *GetText() const { return strValue.getText(); }
    // A new array with the text and its NUL; the caller frees it (delete[]).
    char *GetBytes() const;
    // The text without its NUL into buffer; the number of bytes written.
    int FlattenBytes(char *buffer) const;

protected:
    int length;
    String strValue;
};

class SGroupName : public STSuppNames {
public:
    SGroupName() = default;
    explicit SGroupName(const char *text) : STSuppNames(text) {}
    SGroupName &operator=(const char *text)
    {
        STSuppNames::operator=(text);
        return *this;
    }

    // A name of more than 16 characters is legal only at code levels of 2 and above.
    Boolean IsNameLengthLegal() const;

    int minLength = 1;
    int maxLength = 32;
};

TraceStream &operator<<(TraceStream &ts, const STSuppNames &n);

#endif
