// Formatting of catalog texts with typed arguments. A catalog text is data, possibly
// from a translated file: its conversions are read here and each is filled from an
// argument whose C++ type was recorded at the call, so a text that asks for the wrong
// kind or number of arguments prints a "(?)" in that place instead of reading memory it
// was not given. Integers of any width satisfy any integer conversion (the value is
// converted as a cast would); %n is never honoured.
#ifndef TPSV_FORMAT_H
#define TPSV_FORMAT_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <string>
#include <type_traits>

namespace tpsv_fmt {

enum class Kind : uint8_t { Int, Double, Str, Ptr };

struct Arg {
    Kind kind;
    union {
        long long i;
        double d;
        const char *s;
        const void *p;
    };
};

template <class T> Arg make_arg(T v)
{
    Arg a;
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, const char *> || std::is_same_v<U, char *>) {
        a.kind = Kind::Str;
        a.s = v;
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        a.kind = Kind::Str;
        a.s = nullptr;
    } else if constexpr (std::is_pointer_v<U>) {
        a.kind = Kind::Ptr;
        a.p = static_cast<const void *>(v);
    } else if constexpr (std::is_enum_v<U>) {
        a.kind = Kind::Int;
        a.i = static_cast<long long>(v);
    } else if constexpr (std::is_integral_v<U>) {
        a.kind = Kind::Int;
        a.i = static_cast<long long>(v);
    } else {
        static_assert(std::is_floating_point_v<U>, "a message argument must be a number, a text or a pointer");
        a.kind = Kind::Double;
        a.d = static_cast<double>(v);
    }
    return a;
}

// The conversions of text as a signature: one letter per argument position 1..N ('i'
// int, 'l' long, 'q' long long, 'd' double, 's' text, 'p' pointer, '.' a position no
// conversion uses). False when the conversions do not parse: mixed positional and
// plain conversions, a position used with two kinds, an unknown conversion, %n, a
// width or precision above 4096, a position above 64.
bool signature(const char *text, std::string &sig);

// Formats text with the arguments into out (size bytes, always NUL-terminated when size
// > 0); returns the length written. Conversions that do not parse are copied as text.
size_t format(char *out, size_t size, const char *text, const Arg *args, int nargs);

// Conversions filled with "(?)" (or converted from another kind) since the start: a
// fault of a call site or of a text. Tests look at it.
extern std::atomic<unsigned> mismatches;

} // namespace tpsv_fmt

#endif
