// The item syntax of a sensor command's output, read in one pass with three states (name,
// '=', value); any fault makes the whole text the String value, so nothing a command
// prints is ever an error. Numbers convert as the C library's strto* functions of the
// 32-bit platform do: Int32 and Uint32 saturate at their own range rather than wrap.
#include "sensor_output.h"

#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <limits>

namespace sensorrm {

// Must stay in ascending byte order, because idOfName searches it by bisection. kIdOfSorted runs
// parallel to it, so a new name needs its id at the same index there.
const char *const kSortedNames[kNameCount] = {"Float32", "Float64", "Int32",  "Int64",
                                              "Quantum", "String",  "Uint32", "Uint64"};

namespace {

constexpr int kIdOfSorted[kNameCount] = {kFloat32, kFloat64, kInt32, kInt64, kQuantum, kString, kUint32, kUint64};
constexpr size_t kMaxToken = 31;

bool space(char c)
{
    return isspace(static_cast<unsigned char>(c)) != 0;
}

// A number token as a C string (at most kMaxToken characters).
struct Token {
    // One byte beyond kMaxToken holds the terminator. The constructor checks no length: parseItems
    // refuses a longer token before it calls convert.
    char text[kMaxToken + 1];
    explicit Token(std::string_view t)
    {
        memcpy(text, t.data(), t.size());
        text[t.size()] = '\0';
    }
};

// Base 0 takes the radix from the prefix, so 0x10 gives 16 and 010 gives 8. The end pointer must
// have moved and reached the terminator, which refuses "12x". A magnitude beyond 64 bits is
// accepted at the limit strtoll returns.
bool wholeSigned(const char *t, long long *out)
{
    char *end = nullptr;
    errno = 0;
    *out = strtoll(t, &end, 0);
    return end != t && *end == '\0';
}

// strtoul of a platform whose unsigned long is 32 bits: a magnitude beyond it saturates,
// a negative one is negated modulo 2^32.
bool wholeUint32(const char *t, uint32_t *out)
{
    const bool negative = *t == '-';
    const char *digits = *t == '-' || *t == '+' ? t + 1 : t;
    // strtoull would itself skip blanks and take a sign, so without this test "--5" would pass as
    // a number once the first sign is stripped.
    if (*digits == '-' || *digits == '+' || *digits == '\0' || space(*digits))
        return false;
    char *end = nullptr;
    errno = 0;
    const unsigned long long m = strtoull(digits, &end, 0);
    if (end == digits || *end != '\0')
        return false;
    // The range test looks at the magnitude before the sign is applied: 4294967296 and -4294967296
    // both give 4294967295, while -1 becomes 0 - 1 modulo 2^32, also 4294967295, and -2 gives
    // 4294967294.
    if (errno == ERANGE || m > std::numeric_limits<uint32_t>::max())
        *out = std::numeric_limits<uint32_t>::max();
    else
        *out = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(m)) : static_cast<uint32_t>(m);
    return true;
}

bool convert(int id, std::string_view value, Items *items)
{
    const Token tok(value);
    const char *t = tok.text;
    char *end = nullptr;
    switch (id) {
    case kInt32: {
        long long v;
        if (!wholeSigned(t, &v))
            return false;
        // Parsed in 64 bits and then clamped, so 3000000000 is stored as 2147483647 instead of
        // wrapping to a negative number.
        items->i32 = static_cast<int32_t>(std::clamp<long long>(v, std::numeric_limits<int32_t>::min(),
                                                               std::numeric_limits<int32_t>::max()));
        return true;
    }
    case kUint32:
        return wholeUint32(t, &items->u32);
    case kInt64: {
        long long v;
        if (!wholeSigned(t, &v))
            return false;
        items->i64 = v;
        return true;
    }
    case kUint64: {
        if (space(*t))
            return false;
        errno = 0;
        const unsigned long long v = strtoull(t, &end, 0);
        if (end == t || *end != '\0')
            return false;
        items->u64 = v;
        return true;
    }
    // Takes both float kinds. parseItems handles String and Quantum itself, so neither id reaches
    // this branch.
    default: {
        const double d = strtod(t, &end);
        if (end == t || *end != '\0')
            return false;
        if (id == kFloat32)
            items->f32 = static_cast<float>(d);
        else
            items->f64 = d;
        return true;
    }
    }
}

} // namespace

int idOfName(std::string_view name)
{
    const auto at = std::lower_bound(std::begin(kSortedNames), std::end(kSortedNames), name,
                                     [](const char *a, std::string_view b) { return std::string_view(a) < b; });
    // lower_bound gives the first name not below the one sought, so equality must still be tested:
    // "Int" lands on "Int32" and is refused. Case counts.
    if (at == std::end(kSortedNames) || name != *at)
        return -1;
    return kIdOfSorted[at - std::begin(kSortedNames)];
}

// The String item in the result is a view into the caller's text, so that text must outlive the
// Items. A repeated item is accepted and its last value wins. Blank text yields no items and
// leaves ok false.
Items parseItems(std::string_view text)
{
    const size_t zero = text.find('\0');
    if (zero != std::string_view::npos)
        text = text.substr(0, zero);
    Items items;
    const size_t n = text.size();
    size_t at = 0;
    auto skip = [&] {
        while (at < n && space(text[at]))
            ++at;
    };
    for (;;) {
        skip();
        if (at == n)
            break;
        const size_t from = at;
        while (at < n && !space(text[at]) && text[at] != '=')
            ++at;
        const std::string_view name = text.substr(from, at - from);
        const int id = name.size() <= kMaxToken ? idOfName(name) : -1;
        if (id < 0)
            return Items{};
        // Quantum stands alone without a value. In "Quantum=1" the next pass starts at '=', reads
        // an empty name and rejects the whole text.
        if (id == kQuantum) {
            items.given |= 1u << kQuantum;
            continue;
        }
        skip();
        if (at == n || text[at] != '=')
            return Items{};
        ++at;
        skip();
        if (at == n)
            return Items{};
        if (id == kString) {
            const char quote = text[at];
            if (quote != '\'' && quote != '"')
                return Items{};
            const size_t start = ++at;
            // A backslash steps over the character after it, so an escaped quote does not end the
            // string. The backslash itself stays in the value. A trailing backslash can carry the
            // index past the end, hence the >= test that follows.
            while (at < n && text[at] != quote)
                at += text[at] == '\\' ? 2 : 1;
            if (at >= n)
                return Items{};
            items.string = text.substr(start, at - start);
            ++at;
        } else {
            const size_t start = at;
            while (at < n && !space(text[at]))
                ++at;
            if (at - start > kMaxToken || !convert(id, text.substr(start, at - start), &items))
                return Items{};
        }
        items.given |= 1u << id;
    }
    items.ok = items.given != 0;
    return items;
}

// Returns one bit per id that changed, and Quantum's whenever it was given. Without output only
// the exit value is compared. With Int32 stored as 16, a further "Int32=0x10" and the same status
// return 0.
unsigned updateValues(LastValues *v, uint32_t status, const char *out, size_t length, bool produced)
{
    unsigned mask = 0;
    if (produced && out) {
        const std::string_view text(out, strnlen(out, length));
        Items items = parseItems(text);
        if (!items.ok) {
            items = Items{};
            items.given = 1u << kString;
            items.string = text;
        }
        if (items.given & (1u << kString)) {
            const std::string_view stored = v->hasString ? std::string_view(v->string) : std::string_view();
            if (items.string != stored) {
                v->string.assign(items.string.data(), items.string.size());
                // An empty string counts as no value, so String='' on a fresh object compares
                // equal to the empty view above and reports no change.
                v->hasString = !v->string.empty();
                mask |= 1u << kString;
            }
        }
        if (items.given & (1u << kQuantum))
            mask |= 1u << kQuantum;
        auto take = [&](int id, auto &stored, auto value) {
            if ((items.given & (1u << id)) && !(stored == value)) {
                stored = value;
                mask |= 1u << id;
            }
        };
        take(kInt32, v->i32, items.i32);
        take(kUint32, v->u32, items.u32);
        take(kInt64, v->i64, items.i64);
        take(kUint64, v->u64, items.u64);
        take(kFloat32, v->f32, items.f32);
        take(kFloat64, v->f64, items.f64);
    }
    if (status != v->exitValue) {
        v->exitValue = status;
        mask |= 1u << kExitValue;
    }
    return mask;
}

// Growth is at least double: from nothing, a piece of 100 gives 256 and one of 300 gives 600; from
// 256, a piece of 600 gives 1456. The final max guarantees room for the terminator.
size_t OutputBuffer::grownCapacity(size_t capacity, size_t length, size_t piece)
{
    size_t c;
    if (capacity == 0)
        c = piece + 1 <= 256 ? 256 : 2 * piece;
    else
        c = piece <= 2 * capacity ? 2 * capacity : 2 * piece + capacity;
    return std::max(c, length + piece + 1);
}

// Bytes beyond the limit are counted as dropped and still return true; false means only that
// memory could not be had.
bool OutputBuffer::append(const char *piece, size_t length)
{
    const size_t room = itsLimit - itsLength;
    const size_t take = std::min(length, room);
    itsDropped += length - take;
    if (take == 0)
        return true;
    if (itsCapacity < itsLength + take + 1) {
        // With a limit of 100, a first piece of 64 asks for 256 and is cut to 101. The lower bound
        // cannot exceed the upper one, since take never exceeds room.
        const size_t want = std::clamp(grownCapacity(itsCapacity, itsLength, take), itsLength + take + 1, itsLimit + 1);
        char *grown = static_cast<char *>(realloc(itsData, want));
        // A failed realloc leaves the old block valid, so itsData is replaced only after this test
        // and the bytes already captured survive.
        if (!grown)
            return false;
        itsData = grown;
        itsCapacity = want;
    }
    memcpy(itsData + itsLength, piece, take);
    itsLength += take;
    itsData[itsLength] = '\0';
    return true;
}

void OutputBuffer::clear()
{
    free(itsData);
    itsData = nullptr;
    itsCapacity = itsLength = itsDropped = 0;
}

} // namespace sensorrm
