// Scanner of printf-style conversion specifications (see cu_fmtspec.h).
#include "cu_fmtspec.h"

#include <string.h>

namespace cu_fmt {
namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Reads decimal digits; values beyond any sensible position or width are held at a
// ceiling that no argument list or text area can reach.
const char *read_number(const char *p, int &value)
{
    constexpr int ceiling = 1 << 24;
    value = 0;
    while (is_digit(*p)) {
        if (value < ceiling)
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (value > ceiling)
        value = ceiling;
    return p;
}

// '*' optionally followed by digits and '$'; returns the position (0 when none, -1 for
// the invalid position 0) and advances past what it used.
const char *read_star(const char *p, int &position)
{
    position = 0;
    if (is_digit(*p)) {
        int v;
        const char *q = read_number(p, v);
        if (*q == '$') {
            position = v == 0 ? -1 : v;
            return q + 1;
        }
    }
    return p;
}

} // namespace

bool next_spec(const char *p, Spec &s)
{
    s = Spec{};
    p = strchr(p, '%');
    if (p == nullptr)
        return false;
    s.begin = p++;
    if (*p == '%') {
        s.percent = true;
        s.end = p + 1;
        return true;
    }
    if (is_digit(*p)) {
        int v;
        const char *q = read_number(p, v);
        if (*q == '$') {
            s.pos = v == 0 ? -1 : v;
            p = q + 1;
        }
    }
    const char *flags = p;
    while (*p != '\0' && strchr(" #'+-0", *p) != nullptr)
        ++p;
    s.flags = std::string_view(flags, static_cast<size_t>(p - flags));
    if (is_digit(*p)) {
        s.width = Part::digits;
        p = read_number(p, s.width_value);
    } else if (*p == '*') {
        s.width = Part::star;
        p = read_star(p + 1, s.width_value);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            s.prec = Part::star;
            p = read_star(p + 1, s.prec_value);
        } else {
            s.prec = Part::digits;
            p = read_number(p, s.prec_value);
        }
    }
    const char *len = p;
    if (p[0] == 'l' && p[1] == 'l')
        p += 2;
    else if (*p == 'h' || *p == 'l' || *p == 'L')
        ++p;
    s.len = std::string_view(len, static_cast<size_t>(p - len));
    if (*p != '\0' && strchr("diouxXfeEgGcCsSpnt", *p) != nullptr)
        s.conv = *p++;
    s.end = p;
    return true;
}

int kind_of(const Spec &s)
{
    const std::string_view l = s.len;
    switch (s.conv) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (l.empty() || l == "h")
            return CU_ERROR_ARG_INT;
        if (l == "l")
            return CU_ERROR_ARG_LONG;
        if (l == "ll")
            return CU_ERROR_ARG_LONG_LONG;
        return -1;
    case 'e': case 'E': case 'f': case 'g': case 'G':
        return (l.empty() || l == "l") ? CU_ERROR_ARG_DOUBLE : -1;
    case 'c':
        return l.empty() ? CU_ERROR_ARG_INT : -1;
    case 's':
        return l.empty() ? CU_ERROR_ARG_CHAR_STR : -1;
    case 'p':
        return l.empty() ? CU_ERROR_ARG_VOID_PTR : -1;
    case 't':
        return CU_ERROR_ARG_LONG_LONG;
    default: // C, S, n and a missing conversion
        return -1;
    }
}

} // namespace cu_fmt
