// The release files' version readers: each scans only the bytes it is given.
#include <string.h>

#include "HostDistro.h"

namespace hostrm {

const DistroEntry distroList[] = {
    {"/etc/redhat-release", 1, "Red Hat"},       {"/etc/SuSE-release", 2, "SuSE"},
    {"/etc/turbolinux-release", 3, "turbolinux"}, {"/etc/mandrake-release", 6, "Mandrake"},
    {"/etc/debian_version", 5, "Debian"},         {"/etc/system.cnf", 4, "Caldera"},
};
const int distroListCount = 6;

namespace {

constexpr const char kUnknown[] = "Unknown";

bool space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

// The word at p (up to white space or end), cut to maxLength.
std::string wordAt(const char *p, const char *end, size_t maxLength)
{
    const char *s = p;
    while (p < end && !space(*p) && *p != '\0')
        ++p;
    const size_t n = static_cast<size_t>(p - s);
    return std::string(s, n < maxLength ? n : maxLength);
}

// Lines as fgets with a 128-byte buffer gives them: at most 127 bytes each.
template <class Fn>
void eachLine(const char *text, size_t length, Fn fn)
{
    const char *p = text, *end = text + length;
    while (p < end) {
        const char *lineEnd = p;
        while (lineEnd < end && lineEnd - p < 127 && *lineEnd != '\n')
            ++lineEnd;
        if (!fn(p, lineEnd))
            return;
        p = lineEnd < end && *lineEnd == '\n' ? lineEnd + 1 : lineEnd;
    }
}

std::string redhat(const char *text, size_t length, size_t maxLength)
{
    std::string version = kUnknown;
    eachLine(text, length, [&](const char *p, const char *end) {
        for (const char *q = p; q < end && *q != '\0'; ++q) {
            if (digit(*q) && (q == p || space(q[-1]))) {
                version = wordAt(q, end, maxLength);
                break;
            }
        }
        return false; // the first line only
    });
    return version;
}

std::string suse(const char *text, size_t length, size_t maxLength)
{
    std::string version = kUnknown;
    eachLine(text, length, [&](const char *p, const char *end) {
        while (p < end && space(*p))
            ++p;
        if (end - p < 7 || memcmp(p, "VERSION", 7) != 0)
            return true;
        p += 7;
        while (p < end && space(*p))
            ++p;
        if (p < end && *p == '=') {
            ++p;
            while (p < end && space(*p))
                ++p;
            if (p < end && digit(*p))
                version = wordAt(p, end, maxLength);
        }
        return false; // the first VERSION line ends it, with a value or not
    });
    return version;
}

std::string debian(const char *text, size_t length, size_t maxLength)
{
    const char *p = text, *end = text + length;
    while (p < end && space(*p))
        ++p;
    if (p >= end || *p == '\0')
        return std::string(); // as "%8s" leaves the buffer: empty
    return wordAt(p, end, maxLength < 8 ? maxLength : 8);
}

} // namespace

std::string distroVersion(int id, const char *text, size_t length, size_t maxLength)
{
    switch (id) {
    case 1: return redhat(text, length, maxLength);
    case 2: return suse(text, length, maxLength);
    case 5: return debian(text, length, maxLength);
    default: return kUnknown;
    }
}

} // namespace hostrm
