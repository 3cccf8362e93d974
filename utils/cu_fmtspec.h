// The one scanner of printf-style conversion specifications that both the argument
// builder and the message formatter read formats with, so the two always agree on
// which arguments a format takes.
#ifndef CU_FMTSPEC_H
#define CU_FMTSPEC_H

#include <string_view>

#include <cu_error.h>

namespace cu_fmt {

enum class Part { none, digits, star };

struct Spec {
    const char *begin = nullptr; // the '%'
    const char *end = nullptr;   // one past the last character of the conversion
    int pos = 0;                 // argument position, 0 when none
    std::string_view flags;
    Part width = Part::none;
    int width_value = 0; // digits, or the '*' position (0 when none)
    Part prec = Part::none;
    int prec_value = 0;    // digits, or the '*' position (0 when none)
    std::string_view len;  // "", "h", "l", "ll" or "L"
    char conv = 0;         // 0 when it ends without a conversion character
    bool percent = false;  // "%%"

    bool positional_parts_agree(bool positional) const
    {
        if ((pos != 0) != positional)
            return false;
        if (width == Part::star && (width_value != 0) != positional)
            return false;
        if (prec == Part::star && (prec_value != 0) != positional)
            return false;
        return true;
    }
};

// Finds the next '%' at or after p; returns false at the end of the format.
bool next_spec(const char *p, Spec &spec);

// The argument kind of a length modifier and conversion, or -1 when the pair is invalid.
int kind_of(const Spec &spec);

} // namespace cu_fmt

#endif
