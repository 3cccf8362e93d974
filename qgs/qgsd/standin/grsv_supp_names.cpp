// Stand-in of the group layer's names: a String with its length.
#include <grsv_supp_names.h>

#include <string.h>

#include <grsv_codelevel.h>
#include <grsv_trace.h>

STSuppNames::STSuppNames() : GSTopObject("STSuppNames"), length(0) {}

STSuppNames::STSuppNames(const char *text) : GSTopObject("STSuppNames"), length(0), strValue(text)
{
    length = strValue.getLength();
}

STSuppNames::STSuppNames(const STSuppNames &other)
    : GSTopObject("STSuppNames"), length(other.length), strValue(other.strValue)
{
}

STSuppNames &STSuppNames::operator=(const char *text)
{
    strValue = text;
    length = strValue.getLength();
    return *this;
}

STSuppNames &STSuppNames::operator=(const STSuppNames &other)
{
    if (this != &other) {
        strValue = other.strValue;
        length = other.length;
    }
    return *this;
}

Boolean STSuppNames::operator==(const char *text) const
{
    return strValue == (text != nullptr ? text : "") ? gkTRUE : gkFALSE;
}

Boolean STSuppNames::operator==(const STSuppNames &other) const
{
    return strValue == other.strValue ? gkTRUE : gkFALSE;
}

int STSuppNames::GetSize() const
{
    return length;
}

// Level-1 daemons keep 16 bytes of a group name: a longer one would not match on them.
Boolean SGroupName::IsNameLengthLegal() const
{
    return GetSize() <= 16 || gCodeLevel.WeAreAtLeastThisLevel(CodeLevel::kBostrane) ? gkTRUE : gkFALSE;
}

char *STSuppNames::GetBytes() const
{
    char *out = new char[static_cast<size_t>(length) + 1];
    memcpy(out, strValue.getText(), static_cast<size_t>(length) + 1);
    return out;
}

int STSuppNames::FlattenBytes(char *buffer) const
{
    memcpy(buffer, strValue.getText(), static_cast<size_t>(length));
    return length;
}

TraceStream &operator<<(TraceStream &ts, const STSuppNames &n)
{
    return ts << n.GetText();
}
