// SRString: an owned heap copy of a text, with the number formats that the engine's
// file names rely on (unsigned values printed as signed decimals) and the byte-sum hash
// that picks a cache bucket.
#include "SRBase.h"

#include <cstdio>

namespace {

// A heap copy of `length` bytes plus a NUL; allocation failure ends in std::bad_alloc
// like every other allocation of the engine's C++ side.
char *copyText(const char *text, size_t length)
{
    char *copy = new char[length + 1];
    if (length)
        std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

template <typename... Args> char *formatted(const char *format, Args... args)
{
    char buffer[64];
    int n = std::snprintf(buffer, sizeof buffer, format, args...);
    if (n < 0)
        n = 0;
    if (static_cast<size_t>(n) >= sizeof buffer)
        n = sizeof buffer - 1;
    return copyText(buffer, static_cast<size_t>(n));
}

} // namespace

SRString::SRString() : text_(copyText("", 0)) {}
SRString::SRString(int value) : text_(formatted("%d", value)) {}
SRString::SRString(unsigned int value) : text_(formatted("%d", static_cast<int>(value))) {}
SRString::SRString(long long value) : text_(formatted("%lld", value)) {}
SRString::SRString(unsigned long long value) : text_(formatted("%lld", static_cast<long long>(value))) {}
SRString::SRString(float value) : text_(formatted("%g", static_cast<double>(value))) {}
SRString::SRString(double value) : text_(formatted("%lg", value)) {}
SRString::SRString(const char *text) : text_(copyText(text ? text : "", text ? std::strlen(text) : 0)) {}
SRString::SRString(const SRString &other) : text_(copyText(other.text_, std::strlen(other.text_))) {}

SRString::~SRString() { delete[] text_; }

void SRString::assign(const char *text, size_t length)
{
    char *copy = copyText(text, length);
    delete[] text_;
    text_ = copy;
}

SRString &SRString::operator=(const SRString &other)
{
    if (this != &other)
        assign(other.text_, std::strlen(other.text_));
    return *this;
}

SRString &SRString::operator=(const char *text)
{
    if (text != text_)
        assign(text ? text : "", text ? std::strlen(text) : 0);
    return *this;
}

int SRString::asInt() const
{
    int v = 0;
    std::sscanf(text_, "%d", &v);
    return v;
}

unsigned int SRString::asUint() const
{
    int v = 0;
    std::sscanf(text_, "%d", &v);
    return static_cast<unsigned int>(v);
}

long long SRString::asInt64() const
{
    long long v = 0;
    std::sscanf(text_, "%lld", &v);
    return v;
}

unsigned long long SRString::asUint64() const
{
    long long v = 0;
    std::sscanf(text_, "%lld", &v);
    return static_cast<unsigned long long>(v);
}

float SRString::asFloat() const
{
    float v = 0;
    std::sscanf(text_, "%f", &v);
    return v;
}

double SRString::asDouble() const
{
    double v = 0;
    std::sscanf(text_, "%lg", &v);
    return v;
}

unsigned int SRString::length() const { return static_cast<unsigned int>(std::strlen(text_)); }

unsigned int SRString::operator[](unsigned int i) const
{
    return i < length() ? static_cast<unsigned char>(text_[i]) : 0;
}

SRString SRString::operator+(const char *text) const
{
    SRString sum(*this);
    sum += text;
    return sum;
}

SRString SRString::operator+(const SRString &other) const { return *this + other.text_; }

SRString &SRString::operator+=(const char *text)
{
    if (!text)
        return *this;
    size_t a = std::strlen(text_), b = std::strlen(text);
    char *sum = new char[a + b + 1];
    std::memcpy(sum, text_, a);
    std::memcpy(sum + a, text, b + 1);
    delete[] text_;
    text_ = sum;
    return *this;
}

// The old text is read before it is freed, so a string may be appended to itself.
SRString &SRString::operator+=(const SRString &other) { return *this += other.text_; }

int SRString::operator==(const SRString &other) const { return std::strcmp(text_, other.text_) == 0; }
int SRString::operator==(const char *text) const { return std::strcmp(text_, text ? text : "") == 0; }
int SRString::operator!=(const SRString &other) const { return std::strcmp(text_, other.text_) != 0; }
int SRString::operator!=(const char *text) const { return std::strcmp(text_, text ? text : "") != 0; }

unsigned int SRString::hashValue() const
{
    unsigned int sum = 0;
    for (const char *p = text_; *p; ++p)
        sum += static_cast<unsigned char>(*p);
    return sum;
}

SRString *SRString::List(char **texts, unsigned int n)
{
    SRString *list = new SRString[n];
    for (unsigned int i = 0; i < n; ++i)
        list[i] = texts[i];
    return list;
}

SRString operator+(const char *text, const SRString &string)
{
    SRString sum(text);
    sum += string;
    return sum;
}

int operator==(const char *text, const SRString &string) { return string == text; }
int operator!=(const char *text, const SRString &string) { return string != text; }
