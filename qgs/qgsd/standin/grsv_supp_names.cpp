// The counted byte string: every way of setting it goes through replace_string, which
// keeps exactly the bytes asked for and a zero byte after them.
#include <grsv_supp_names.h>

#include <stdio.h>
#include <string.h>

#include <grsv_supplicant.h>
#include <grsv_trace.h>

namespace {

// Bytes a trace line may carry as they are; the others go as \xNN, so that no name or
// value a client chose can end a line or forge the next.
bool printable(unsigned char c)
{
    return c >= 0x20 && c < 0x7F && c != '\\';
}

} // namespace

void WriteEscapedBytes(TraceStream &ts, const void *data, size_t n)
{
    const auto *bytes = static_cast<const unsigned char *>(data);
    char run[256];
    size_t used = 0;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = bytes[i];
        if (used + 5 >= sizeof run) {
            run[used] = '\0';
            ts << run;
            used = 0;
        }
        if (printable(c))
            run[used++] = static_cast<char>(c);
        else
            used += static_cast<size_t>(snprintf(run + used, sizeof run - used, "\\x%02X", c));
    }
    run[used] = '\0';
    ts << run;
}

STSuppNames::STSuppNames() : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    replace_string(nullptr, 0);
}

STSuppNames::STSuppNames(const char *bytes, int len) : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    replace_string(bytes, len);
}

STSuppNames::STSuppNames(const char *text) : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    replace_string(text, text != nullptr ? static_cast<int>(strlen(text)) : 0);
}

STSuppNames::STSuppNames(const STSuppNames &other) : GSTopObject("STSuppNames"), length(0), strValue(nullptr)
{
    replace_string(other.strValue, static_cast<int>(other.length));
}

STSuppNames &STSuppNames::operator=(const STSuppNames &other)
{
    if (this != &other)
        replace_string(other.strValue, static_cast<int>(other.length));
    return *this;
}

STSuppNames &STSuppNames::operator=(const char *text)
{
    replace_string(text, text != nullptr ? static_cast<int>(strlen(text)) : 0);
    return *this;
}

STSuppNames::~STSuppNames()
{
    verify_magic_number("~STSuppNames", __FILE__, __LINE__);
    delete[] strValue;
    strValue = nullptr;
}

void STSuppNames::replace_string(const char *source, int len)
{
    // The source may be this name's own bytes: copy before freeing.
    const NameLen n = source != nullptr && len > 0 ? static_cast<NameLen>(len) : 0;
    char *copy = new char[n + 1];
    if (n > 0)
        memcpy(copy, source, n);
    copy[n] = '\0';
    delete[] strValue;
    strValue = copy;
    length = n;
}

Boolean STSuppNames::operator==(const STSuppNames &other) const
{
    return length == other.length && memcmp(strValue, other.strValue, length) == 0 ? gkTRUE : gkFALSE;
}

Boolean STSuppNames::operator==(const char *text) const
{
    const size_t n = text != nullptr ? strlen(text) : 0;
    return n == length && (n == 0 || memcmp(strValue, text, n) == 0) ? gkTRUE : gkFALSE;
}

int STSuppNames::GetBytes(char **out) const
{
    *out = GetBytes();
    return static_cast<int>(length);
}

char *STSuppNames::GetBytes() const
{
    char *copy = new char[length + 1];
    memcpy(copy, strValue, length + 1);
    return copy;
}

int STSuppNames::FlattenBytes(char *out) const
{
    memcpy(out, strValue, length);
    return static_cast<int>(length);
}

uint8_t *STSuppNames::Flatten(int width, void *where) const
{
    auto *p = static_cast<uint8_t *>(where);
    if (width != 0)
        p = StoreIntegerCount(p, length, width);
    memcpy(p, strValue, length);
    return p + length;
}

int STSuppNames::GetSize() const
{
    return static_cast<int>(length);
}

void STSuppNames::WriteData(TraceStream &ts) const
{
    ts << "STSuppNames: length: " << static_cast<unsigned int>(length) << " value: ";
    WriteBytes(ts);
}

void STSuppNames::WriteDataLevel(TraceStream &ts, const TraceLevel &level) const
{
    TraceLevel before;
    ts >> before;
    ts << level;
    WriteData(ts);
    ts << before;
}

void STSuppNames::WriteBytes(TraceStream &ts) const
{
    WriteEscapedBytes(ts, strValue, length);
}

void STSuppNames::WriteValue(TraceStream &ts) const
{
    WriteValue(ts, 0);
}

void STSuppNames::WriteValue(TraceStream &ts, int limit) const
{
    const NameLen n = limit > 0 && static_cast<NameLen>(limit) < length ? static_cast<NameLen>(limit) : length;
    WriteEscapedBytes(ts, strValue, n);
}

TraceStream &operator<<(TraceStream &ts, const STSuppNames &n)
{
    n.WriteBytes(ts);
    return ts;
}
