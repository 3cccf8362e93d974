// The typed formatter. One scanner reads a conversion; the signature check and the
// formatter both use it, so what is checked is exactly what is printed. Each
// conversion is printed by snprintf with a format rebuilt from its parts and one
// argument of the matching C type.
#include <tpsv_format.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace tpsv_fmt {

// Turns printf-style text and an array of tagged arguments into bounded output, and reduces such a
// text to a string with one class letter per argument. Both walks look for a '%', let scan() fill
// a Conv and go on at c.end; both take a star width, a star precision and then the value, so their
// argument numbers agree. On a bad conversion they differ: signature() refuses the whole text,
// format() copies the piece as it stands. The counter here is shared by all callers; fits() and
// star_value() raise it when an argument is missing or of another kind.
std::atomic<unsigned> mismatches{0};

namespace {

// Limits a width or precision: scan() refuses larger digits, star_value() clamps. At four digits
// each, the format rebuilt in format() has a known greatest length.
constexpr int kMaxField = 4096;
// Highest argument number and longest signature. Without it a text with "%60000$d" would make
// record() grow the string to that length.
constexpr int kMaxPos = 64;

// For the star fields -1 means no star, 0 the next argument and above 0 a numbered one, so
// presence is tested with >= 0 and numbering with != 0. end is set for an invalid conversion too,
// so a caller can step over it.
struct Conv {
    const char *begin = nullptr, *end = nullptr;
    bool percent = false; // %%
    bool valid = false;
    int pos = 0; // 0: not positional
    // Repeats are dropped and there are six different flags, so the zero-filled array keeps a NUL
    // at its end.
    char flags[8] = {};
    int width = -1, width_star = -1; // width digits, or star position (0: next)
    int prec = -1, prec_star = -1;
    // Groups conversions by the C type they are printed with: "%c" and "%hd" are 'i', "%ld" and
    // "%zu" are 'l', "%lld" is 'q'.
    char cls = 0; // 'i', 'l', 'q', 'd', 's', 'p', 'm' (no argument)
    int halves = 0; // h or hh on an integer conversion
    char conv = 0;
};

bool digit(char c)
{
    return c >= '0' && c <= '9';
}

const char *number(const char *p, int &v)
{
    v = 0;
    while (digit(*p)) {
        // Growth stops once v passes 65536, so the result is at most 655369: no int overflow, yet
        // still above both limits. The remaining digits are skipped.
        if (v <= kMaxField * 16)
            v = v * 10 + (*p - '0');
        ++p;
    }
    return p;
}

// Reads the conversion at p ('%'); c.end is past what was read.
void scan(const char *p, Conv &c)
{
    c = Conv{};
    c.begin = p++;
    if (*p == '%') {
        c.percent = c.valid = true;
        c.end = p + 1;
        return;
    }
    auto fail = [&](const char *at) {
        // Takes in the offending character, so the next search starts behind it, but not the NUL,
        // which would lead past the end of the text.
        c.end = *at != '\0' ? at + 1 : at;
        c.valid = false;
    };
    // Leading digits are an argument number only if '$' follows. Otherwise p stays put and "%08d"
    // is read again as flag 0 and width 8.
    if (digit(*p)) {
        int v;
        const char *q = number(p, v);
        if (*q == '$') {
            if (v == 0 || v > kMaxPos)
                return fail(q);
            c.pos = v;
            p = q + 1;
        }
    }
    size_t nf = 0;
    // The NUL test must come first: strchr finds the terminator too, and the loop would run on
    // past the text.
    while (*p != '\0' && strchr("-+ #0'", *p) != nullptr) {
        if (nf + 1 < sizeof c.flags && strchr(c.flags, *p) == nullptr)
            c.flags[nf++] = *p;
        ++p;
    }
    auto star = [&](int &slot) {
        ++p;
        slot = 0;
        if (digit(*p)) {
            int v;
            const char *q = number(p, v);
            // Digits after a star must be an argument number, so "%*5d" is invalid.
            if (*q != '$' || v == 0 || v > kMaxPos)
                return false;
            slot = v;
            p = q + 1;
        }
        return true;
    };
    if (*p == '*') {
        if (!star(c.width_star))
            return fail(p);
    } else if (digit(*p)) {
        p = number(p, c.width);
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            if (!star(c.prec_star))
                return fail(p);
        } else {
            // A dot without digits gives precision 0, as in C, which differs from the -1 of no
            // precision.
            p = number(p, c.prec);
        }
    }
    if (c.width > kMaxField || c.prec > kMaxField)
        return fail(p);
    int longs = 0, halves = 0;
    bool big = false, wide = false;
    for (;; ++p) {
        if (*p == 'l')
            ++longs;
        else if (*p == 'h')
            ++halves;
        else if (*p == 'q' || *p == 'L')
            big = true;
        else if (*p == 'j' || *p == 'z' || *p == 't')
            wide = true;
        else
            break;
    }
    c.conv = *p;
    switch (*p) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        if (halves > 2 || longs > 2 || (halves != 0 && (longs != 0 || big || wide)))
            return fail(p);
        c.cls = big || longs >= 2 ? 'q' : longs == 1 || wide ? 'l' : 'i';
        c.halves = halves;
        break;
    case 'c':
        if (longs != 0 || big || wide || halves != 0)
            return fail(p);
        c.cls = 'i';
        break;
    case 'e': case 'E': case 'f': case 'F': case 'g': case 'G': case 'a': case 'A':
        if (big || halves != 0 || wide || longs > 1)
            return fail(p);
        c.cls = 'd';
        break;
    case 's':
        if (longs != 0 || big || halves != 0 || wide)
            return fail(p);
        c.cls = 's';
        break;
    case 'p':
        c.cls = 'p';
        break;
    case 'm':
        c.cls = 'm';
        break;
    default: // %n, wide texts, anything else
        return fail(p);
    }
    c.end = p + 1;
    c.valid = true;
}

// Positions count from 1 and gaps hold '.': "%3$s" alone gives "..s". An argument used twice must
// keep its class, so "%1$d %1$s" fails.
bool record(std::string &sig, int pos, char cls)
{
    if (static_cast<size_t>(pos) > sig.size())
        sig.resize(static_cast<size_t>(pos), '.');
    char &slot = sig[static_cast<size_t>(pos) - 1];
    if (slot != '.' && slot != cls)
        return false;
    slot = cls;
    return true;
}

} // namespace

// "%-*.*f %s" gives "iids": width, precision, double, text. After a false return sig holds just
// what was recorded so far.
bool signature(const char *text, std::string &sig)
{
    sig.clear();
    int mode = 0; // 0 unknown, 1 positional, 2 plain
    int next = 1;
    for (const char *p = strchr(text, '%'); p != nullptr; p = strchr(p, '%')) {
        Conv c;
        scan(p, c);
        p = c.end;
        if (!c.valid)
            return false;
        // These take no argument, so they neither advance next nor settle the mode; format() skips
        // them before reading stars as well.
        if (c.percent || c.cls == 'm')
            continue;
        const bool positional = c.pos != 0;
        const int want = positional ? 1 : 2;
        if (mode != 0 && mode != want)
            return false;
        mode = want;
        for (int *star : {&c.width_star, &c.prec_star}) {
            if (*star < 0)
                continue;
            // Stars must be numbered exactly when the value is: "%1$*2$d" passes, "%1$*d" does
            // not.
            if ((*star != 0) != positional)
                return false;
            if (!record(sig, positional ? *star : next++, 'i'))
                return false;
        }
        if (!record(sig, positional ? c.pos : next++, c.cls))
            return false;
        // scan() limits numbered arguments; plain ones are counted here, and the 65th is refused.
        if (sig.size() > static_cast<size_t>(kMaxPos))
            return false;
    }
    return true;
}

namespace {

// Appends up to the room left; keeps the NUL.
struct Out {
    char *buf;
    // len leaves out the NUL and stays at most size - 1 for a nonzero size, so the room computed
    // in put() cannot wrap around.
    size_t size, len = 0;
    void put(const char *s, size_t n)
    {
        if (size == 0)
            return;
        const size_t room = size - 1 - len;
        if (n > room)
            n = room;
        memcpy(buf + len, s, n);
        len += n;
        buf[len] = '\0';
    }
    template <class T> void printf1(const char *f, T v)
    {
        if (size == 0 || len + 1 >= size)
            return;
        const int n = snprintf(buf + len, size - len, f, v);
        // snprintf returns the length it wanted, not what it wrote. With size 10, len 6 and n 8,
        // the sum 14 is cut to 9.
        if (n > 0)
            len = len + static_cast<size_t>(n) < size ? len + static_cast<size_t>(n) : size - 1;
    }
};

const Arg *pick(const Arg *args, int nargs, int index)
{
    return index >= 1 && index <= nargs ? &args[index - 1] : nullptr;
}

// Whether a may fill a conversion taking want: numbers convert between each other (a
// mismatch, counted) and a text may fill %p; anything else, or no argument, may not.
bool fits(const Arg *a, Kind want)
{
    if (a != nullptr && a->kind == want)
        return true;
    if (a != nullptr && want == Kind::Ptr && a->kind == Kind::Str)
        return true;
    mismatches.fetch_add(1, std::memory_order_relaxed);
    const bool number = [](Kind k) { return k == Kind::Int || k == Kind::Double; }(want);
    return a != nullptr && number && (a->kind == Kind::Int || a->kind == Kind::Double);
}

long long star_value(const Arg *a)
{
    if (a == nullptr || a->kind != Kind::Int) {
        mismatches.fetch_add(1, std::memory_order_relaxed);
        return 0;
    }
    // The clamp also makes it possible to negate a negative width without overflow.
    return a->i < -kMaxField ? -kMaxField : a->i > kMaxField ? kMaxField : a->i;
}

} // namespace

// Returns the bytes stored without the NUL; unlike snprintf it does not report the length a larger
// buffer would have needed.
size_t format(char *out, size_t size, const char *text, const Arg *args, int nargs)
{
    Out o{out, size};
    if (size > 0)
        out[0] = '\0';
    // Taken before any library call that may change errno, so %m reports the caller's error.
    const int saved_errno = errno;
    int next = 1;
    const char *p = text;
    while (*p != '\0') {
        const char *pc = strchr(p, '%');
        if (pc == nullptr) {
            o.put(p, strlen(p));
            break;
        }
        o.put(p, static_cast<size_t>(pc - p));
        Conv c;
        scan(pc, c);
        p = c.end;
        if (!c.valid) {
            // No argument is consumed here, so the plain conversions that follow still take theirs
            // from the same next.
            o.put(c.begin, static_cast<size_t>(c.end - c.begin));
            continue;
        }
        if (c.percent) {
            o.put("%", 1);
            continue;
        }
        if (c.cls == 'm') {
            const char *e = strerror(saved_errno);
            o.put(e, strlen(e));
            continue;
        }
        // Width and precision first, then the value (plain formats take them in order).
        long long width = c.width, prec = c.prec;
        if (c.width_star >= 0)
            width = star_value(pick(args, nargs, c.width_star != 0 ? c.width_star : next++));
        if (c.prec_star >= 0)
            prec = star_value(pick(args, nargs, c.prec_star != 0 ? c.prec_star : next++));
        const Arg *a = pick(args, nargs, c.pos != 0 ? c.pos : next++);
        // Longest case: '%', six flags, "-4096", ".4096", "ll", the conversion and the NUL make 21
        // bytes.
        char f[40];
        size_t n = 0;
        f[n++] = '%';
        for (const char *fl = c.flags; *fl != '\0'; ++fl)
            f[n++] = *fl;
        // A star value of -8 in "%*d" becomes "%-8d".
        if (width >= 0)
            n += static_cast<size_t>(snprintf(f + n, sizeof f - n, "%lld", width));
        else if (c.width_star >= 0) // a negative star width: left-justified
            n += static_cast<size_t>(snprintf(f + n, sizeof f - n, "-%lld", -width));
        // A negative star precision is left out, which in C means the same as none.
        if (prec >= 0)
            n += static_cast<size_t>(snprintf(f + n, sizeof f - n, ".%lld", prec));
        for (int h = 0; h < c.halves; ++h)
            f[n++] = 'h';
        switch (c.cls) {
        case 'l':
            f[n++] = 'l';
            break;
        case 'q':
            f[n++] = 'l';
            f[n++] = 'l';
            break;
        default:
            break;
        }
        f[n++] = c.conv;
        f[n] = '\0';
        const Kind want = c.cls == 'd' ? Kind::Double : c.cls == 's' ? Kind::Str : c.cls == 'p' ? Kind::Ptr : Kind::Int;
        // The argument numbers have already moved on, so a refused value does not shift the ones
        // after it.
        if (!fits(a, want)) {
            o.put("(?)", 3);
            continue;
        }
        switch (c.cls) {
        case 'i': case 'l': case 'q': {
            // The casts below must match the length letters put into f, since snprintf reads the
            // argument by them.
            const long long v = a->kind == Kind::Int ? a->i : static_cast<long long>(a->d);
            if (c.cls == 'i')
                o.printf1(f, static_cast<int>(v));
            else if (c.cls == 'l')
                o.printf1(f, static_cast<long>(v));
            else
                o.printf1(f, v);
            break;
        }
        case 'd':
            o.printf1(f, a->kind == Kind::Double ? a->d : static_cast<double>(a->i));
            break;
        case 's':
            o.printf1(f, a->s != nullptr ? a->s : "(null)");
            break;
        case 'p':
            o.printf1(f, a->kind == Kind::Ptr ? a->p : static_cast<const void *>(a->s));
            break;
        }
    }
    return o.len;
}

} // namespace tpsv_fmt
