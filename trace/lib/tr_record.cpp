// The record writers: check what needs no lock, claim record space from the ring under
// the lock, then fill the body at its fixed offsets without it (a body of a few words
// under it) and publish the type last. They allocate nothing (the formatted writers format into 1024 bytes of their
// own stack before they claim) and return bare error numbers.
#include <cstdio>
#include <cstring>

#include "../tr_file.h"
#include "tr_internal.h"

namespace tr {

namespace {

// Turns the arguments of the C calls into trace records. claim() is handed a function that
// receives the largest record size allowed and answers with an error or a wanted size; a Claimed
// without a record ends the call with claim()'s result. Strings, data blocks and longer value
// lists are cut to what fits, while an error record is not cut. Once the body is filled, publish()
// gets the component, trace id and type, so the body must be complete by then. kNoTraceId goes in
// where a call takes no trace id.
constexpr uint32_t kNoTraceId = 0xFFFFFFFF;

// The variadic forms hand their arguments to the va_list form: `call` uses `ap`.
#define TR_FORWARD_VA(last, call)                                                          \
    va_list ap;                                                                            \
    va_start(ap, last);                                                                    \
    int rc = call;                                                                         \
    va_end(ap);                                                                            \
    return rc
// Sizes the arrays on the stack, so a count has to be checked against it before it is used as an
// index.
constexpr unsigned kMaxStrings = 32;
constexpr int kMaxBlocks = 16;
// Sixteen blocks of this length, each with its length word, come to 16 * 1048580 = 16777280 bytes,
// so a 32-bit size cannot wrap.
constexpr int kMaxBlockLength = 1048576;

bool bad_component(const char *c)
{
    return !c || !*c;
}

// Counts the strings that fit a record of at most max bytes (40 up to the text, then
// the strings with their NULs); 27 for a null or empty string met on the way.
int fit_strings(const char *const *strs, size_t *lens, unsigned count, uint32_t max,
                unsigned *taken, uint32_t *total)
{
    // Sixty-four bits wide, since the strings' lengths have no bound and a 32-bit sum could wrap
    // to below max.
    uint64_t size = 40;
    *taken = 0;
    *total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!strs[i] || !*strs[i])
            return 27;
        lens[i] = std::strlen(strs[i]) + 1;
        // Example with max 48 and the strings "ab", "cde" and "fg": 40 + 3 = 43, then 47, then 50
        // is too much, so two are taken and total is 7. Strings behind the cut are not looked at,
        // so a null among them is no error.
        if (size + lens[i] > max)
            break;
        size += lens[i];
        ++*taken;
    }
    *total = static_cast<uint32_t>(size - 40);
    return 0;
}

// Measures the strings before the claim, so that strlen normally runs outside the lock. The copy
// uses the lengths found then, so the strings must not change until the call returns.
int record_strings(const char *component, uint32_t trace_id, const char *const *strs,
                   unsigned count)
{
    if (bad_component(component))
        return 2;
    if (count < 1 || count > kMaxStrings)
        return 34;
    size_t lens[kMaxStrings];
    unsigned taken;
    uint32_t total;
    uint32_t seen_max = state().max_record.load(std::memory_order_relaxed);
    if (int e = fit_strings(strs, lens, count, seen_max, &taken, &total); e != 0)
        return e;
    Claimed c;
    int rc = claim(
        [&](uint32_t max) -> Wanted {
            // The maximum may have changed since the unlocked read. The cut is then worked out
            // anew, as the old one could exceed the new limit.
            if (max != seen_max)
                if (int e = fit_strings(strs, lens, count, max, &taken, &total); e != 0)
                    return {e, 0};
            // Seven text bytes give 47, rounded up to a record of 48; total itself stays 7.
            return {0, trf::round4(40 + total)};
        },
        c);
    if (!c.record)
        return rc;
    // Stores the number taken, not count, so that a reader walks only strings that are present.
    trf::put32(c.record + 32, taken);
    trf::put32(c.record + 36, total);
    unsigned char *p = c.record + 40;
    for (unsigned i = 0; i < taken; ++i) {
        std::memcpy(p, strs[i], lens[i]);
        p += lens[i];
    }
    publish(c, component, trace_id, trf::kStrings);
    return 0;
}

// Formats into the stack buffer first, so that vsnprintf does not run under the lock, and stores
// the result as a record of one string. The text may be cut twice: to the buffer, then to the
// largest record.
int record_vfmt(const char *component, uint32_t trace_id, const char *format, va_list ap)
{
    if (bad_component(component))
        return 2;
    if (!format || !*format)
        return 33;
    // A maximum of 0 ends the call with success before the costly formatting. This read takes no
    // lock and is only a shortcut; the size is settled with the maximum that claim() passes in.
    if (state().max_record.load(std::memory_order_relaxed) == 0)
        return 0;
    char buf[1024];
    // A formatting failure counts as an empty text.
    const int n = vsnprintf(buf, sizeof buf, format, ap);
    // text counts the NUL. vsnprintf returns the length before any cut, so 5 gives 6, 2000 gives
    // 1023 + 1 = 1024, and 0 or a negative result gives 1, a lone NUL.
    uint32_t text = n <= 0 ? 1 : static_cast<uint32_t>(std::min<int>(n, sizeof buf - 1)) + 1;
    Claimed c;
    int rc = claim(
        [&](uint32_t max) -> Wanted {
            uint32_t size = trf::round4(text + 40);
            // With text 1024 and max 512, the size of 1064 drops to 512 and text to 472, which is
            // 471 characters and the NUL.
            if (size > max) {
                size = max;
                text = size - 40;
            }
            return {0, size};
        },
        c);
    if (!c.record)
        return rc;
    trf::put32(c.record + 32, 1);
    trf::put32(c.record + 36, text);
    std::memcpy(c.record + 40, buf, text - 1);
    // Written separately, because a text cut to the record has no NUL at that place in buf.
    c.record[40 + text - 1] = '\0';
    publish(c, component, trace_id, trf::kStrings);
    return 0;
}

// Bodies of at most this many value bytes are filled under the lock.
constexpr uint32_t kFewBytes = 16;

// A few values of one width, filled under the lock.
template <class T>
int record_few(const char *component, uint32_t trace_id, const T *values, uint32_t n)
{
    if (bad_component(component))
        return 2;
    // Three 32-bit values take 36 + 12 = 48 bytes. The maximum is ignored and nothing is cut, as
    // the callers pass at most 16 bytes of values.
    return claim_filled([&](uint32_t) { return Wanted{0, 36 + n * static_cast<uint32_t>(sizeof(T))}; },
                        [&](unsigned char *r) {
                            trf::put32(r + 32, n);
                            std::memcpy(r + 36, values, n * sizeof(T));
                        },
                        component, trace_id, sizeof(T) == 4 ? trf::kValues32 : trf::kValues64);
}

// Values of one width from any source: next() yields them in order.
template <class T, class Next>
int record_values(const char *component, uint32_t trace_id, unsigned count, Next &&next)
{
    if (bad_component(component))
        return 2;
    // Up to four 32-bit or two 64-bit values, and also none at all, go the short way. They are
    // drawn from next() beforehand, so that no argument is fetched under the lock.
    if (count <= kFewBytes / sizeof(T)) {
        T few[kFewBytes / sizeof(T)];
        for (unsigned i = 0; i < count; ++i)
            few[i] = next();
        return record_few(component, trace_id, few, count);
    }
    uint32_t n = 0;
    Claimed c;
    int rc = claim(
        [&](uint32_t max) -> Wanted {
            // For 64-bit values and a max of 100, (100 - 36) / 8 = 8, so of ten values the first
            // eight are kept.
            n = std::min<uint32_t>(count, (max - 36) / sizeof(T));
            return {0, 36 + n * static_cast<uint32_t>(sizeof(T))};
        },
        c);
    if (!c.record)
        return rc;
    trf::put32(c.record + 32, n);
    for (uint32_t i = 0; i < n; ++i) {
        // Offset 36 is not a multiple of 8, so a 64-bit value may lie misaligned and is copied
        // bytewise. next() runs n times, which leaves the values behind the cut unread.
        T v = next();
        std::memcpy(c.record + 36 + i * sizeof(T), &v, sizeof(T));
    }
    publish(c, component, trace_id, sizeof(T) == 4 ? trf::kValues32 : trf::kValues64);
    return 0;
}

// Serves the calls with a fixed number of values. It goes straight to record_few, so a list has to
// stay within kFewBytes.
template <class T>
int record_array(const char *component, uint32_t trace_id, std::initializer_list<T> values)
{
    return record_few(component, trace_id, values.begin(), static_cast<uint32_t>(values.size()));
}

} // namespace

} // namespace tr

using namespace tr;

extern "C" {

ZT_EXPORT int tr_record_id_1(const char *component, zt_uint32_t trace_id)
{
    if (bad_component(component))
        return 2;
    // The record is the head alone, so the fill function has nothing to do.
    return claim_filled([](uint32_t) { return Wanted{0, trf::kHeadSize}; }, [](unsigned char *) {},
                        component, trace_id, trf::kIdOnly);
}

ZT_EXPORT int tr_record_strings_v_1(const char *component, zt_uint32_t trace_id,
                                    unsigned int count, va_list strings)
{
    const char *strs[kMaxStrings];
    // The arguments are fetched only if count fits the array. Otherwise strs stays unset, and
    // record_strings refuses the call before it looks at it.
    if (count >= 1 && count <= kMaxStrings)
        for (unsigned i = 0; i < count; ++i)
            strs[i] = va_arg(strings, const char *);
    return record_strings(component, trace_id, strs, count);
}

ZT_EXPORT int tr_record_strings_1(const char *component, zt_uint32_t trace_id,
                                  unsigned int count, ...)
{
    // The macro declares ap and rc and also returns, so it has to be the whole body of the
    // function.
    TR_FORWARD_VA(count, tr_record_strings_v_1(component, trace_id, count, ap));
}

ZT_EXPORT int tr_record_string_1(const char *component, const char *string)
{
    // The parameter's address serves as an array of one. A null or empty string comes back as 27
    // from fit_strings.
    return record_strings(component, kNoTraceId, &string, 1);
}

ZT_EXPORT int tr_record_vfmt_string_1(const char *component, zt_uint32_t trace_id,
                                      const char *format, va_list args)
{
    // vsnprintf draws from args, so its value is indeterminate afterwards; the caller still has to
    // call va_end on it.
    return record_vfmt(component, trace_id, format, args);
}

ZT_EXPORT int tr_record_fmt_string_1(const char *component, zt_uint32_t trace_id,
                                     const char *format, ...)
{
    TR_FORWARD_VA(format, record_vfmt(component, trace_id, format, ap));
}

ZT_EXPORT int tr_record_vprintf_1(const char *component, const char *format, va_list args)
{
    return record_vfmt(component, kNoTraceId, format, args);
}

ZT_EXPORT int tr_record_printf_1(const char *component, const char *format, ...)
{
    TR_FORWARD_VA(format, record_vfmt(component, kNoTraceId, format, ap));
}

// Reads the pairs of pointer and length into arrays, sizes them within the claim and copies them
// after it. A count of 0 or less reads no pairs and asks for a bare 36 bytes.
ZT_EXPORT int tr_record_data_v_1(const char *component, zt_uint32_t trace_id, int count,
                                 va_list blocks)
{
    if (bad_component(component))
        return 2;
    if (count > kMaxBlocks)
        return 29;
    const void *addr[kMaxBlocks];
    int len[kMaxBlocks];
    for (int i = 0; i < count; ++i) {
        addr[i] = va_arg(blocks, const void *);
        len[i] = va_arg(blocks, int);
    }
    uint32_t size = 36;
    int taken = 0;
    Claimed c;
    int rc = claim(
        [&](uint32_t max) -> Wanted {
            for (int i = 0; i < count; ++i) {
                // Blocks are checked in order up to the first that does not fit, so a null pointer
                // or bad length behind that one goes unreported.
                if (!addr[i])
                    return {30, 0};
                if (len[i] < 1 || len[i] > kMaxBlockLength)
                    return {31, 0};
                uint32_t step = 4 + trf::round4(static_cast<uint32_t>(len[i]));
                // A block costs its length word and its bytes rounded up to 4, so lengths 5 and 8
                // both cost 12. With max 50 the first brings size to 48 and the second would make
                // it 60, so one is taken.
                if (uint64_t{size} + step > max)
                    break;
                size += step;
                ++taken;
            }
            return {0, size};
        },
        c);
    if (!c.record)
        return rc;
    // A count of 0 or less is stored as given, -1 as 0xFFFFFFFF; otherwise the blocks really taken
    // are counted.
    trf::put32(c.record + 32, static_cast<uint32_t>(count < 1 ? count : taken));
    unsigned char *p = c.record + 36;
    for (int i = 0; i < taken; ++i) {
        trf::put32(p, static_cast<uint32_t>(len[i]));
        std::memcpy(p + 4, addr[i], static_cast<size_t>(len[i]));
        // Must be the same step as in the size sum, so that the next length word starts at a
        // multiple of 4 and the last block ends within the claimed size.
        p += 4 + trf::round4(static_cast<uint32_t>(len[i]));
    }
    publish(c, component, trace_id, trf::kDataBlocks);
    return 0;
}

ZT_EXPORT int tr_record_data_1(const char *component, zt_uint32_t trace_id, int count, ...)
{
    TR_FORWARD_VA(count, tr_record_data_v_1(component, trace_id, count, ap));
}

ZT_EXPORT int tr_record_values_32_v_1(const char *component, zt_uint32_t trace_id,
                                      unsigned int count, va_list values)
{
    // The lambda holds values by reference, so that each call moves on to the next argument.
    return record_values<uint32_t>(component, trace_id, count,
                                   [&] { return va_arg(values, uint32_t); });
}

ZT_EXPORT int tr_record_values_32_1(const char *component, zt_uint32_t trace_id,
                                    unsigned int count, ...)
{
    TR_FORWARD_VA(count, tr_record_values_32_v_1(component, trace_id, count, ap));
}

ZT_EXPORT int tr_record_values_64_v_1(const char *component, zt_uint32_t trace_id,
                                      unsigned int count, va_list values)
{
    // The arguments must really be 64 bits wide; a plain int passed through the ellipsis would be
    // fetched with the wrong type.
    return record_values<uint64_t>(component, trace_id, count,
                                   [&] { return va_arg(values, uint64_t); });
}

ZT_EXPORT int tr_record_values_64_1(const char *component, zt_uint32_t trace_id,
                                    unsigned int count, ...)
{
    TR_FORWARD_VA(count, tr_record_values_64_v_1(component, trace_id, count, ap));
}

ZT_EXPORT int tr_record_int32_1(const char *component, zt_uint32_t trace_id, zt_int32_t v)
{
    // The cast keeps the bits, so -1 is stored as 0xFFFFFFFF. The record type is the same as for
    // unsigned values, so the sign is not recorded.
    return record_array<uint32_t>(component, trace_id, {static_cast<uint32_t>(v)});
}
ZT_EXPORT int tr_record_uint32_1(const char *component, zt_uint32_t trace_id, zt_uint32_t v)
{
    return record_array<uint32_t>(component, trace_id, {v});
}
ZT_EXPORT int tr_record_int32_2_1(const char *component, zt_uint32_t trace_id, zt_int32_t v1,
                                  zt_int32_t v2)
{
    return record_array<uint32_t>(component, trace_id,
                                  {static_cast<uint32_t>(v1), static_cast<uint32_t>(v2)});
}
ZT_EXPORT int tr_record_uint32_2_1(const char *component, zt_uint32_t trace_id,
                                   zt_uint32_t v1, zt_uint32_t v2)
{
    return record_array<uint32_t>(component, trace_id, {v1, v2});
}
ZT_EXPORT int tr_record_int64_1(const char *component, zt_uint32_t trace_id, zt_int64_t v)
{
    return record_array<uint64_t>(component, trace_id, {static_cast<uint64_t>(v)});
}
ZT_EXPORT int tr_record_uint64_1(const char *component, zt_uint32_t trace_id, zt_uint64_t v)
{
    return record_array<uint64_t>(component, trace_id, {v});
}
ZT_EXPORT int tr_record_int64_2_1(const char *component, zt_uint32_t trace_id, zt_int64_t v1,
                                  zt_int64_t v2)
{
    return record_array<uint64_t>(component, trace_id,
                                  {static_cast<uint64_t>(v1), static_cast<uint64_t>(v2)});
}
ZT_EXPORT int tr_record_uint64_2_1(const char *component, zt_uint32_t trace_id,
                                   zt_uint64_t v1, zt_uint64_t v2)
{
    // Two 64-bit values are 16 bytes, exactly the limit of kFewBytes, and make a record of 52
    // bytes.
    return record_array<uint64_t>(component, trace_id, {v1, v2});
}

// Records the caller's error or a fetched one in two passes: the first adds up the size, the
// second fills the fixed fields, the argument table and the strings behind it, which the fields
// refer to by offset. The error must not change between the passes.
ZT_EXPORT int tr_record_error_1(const char *component, zt_uint32_t trace_id,
                                const char *function, int line, const char *file,
                                cu_error_t **error)
{
    if (bad_component(component))
        return 2;
    cu_error_t *err = nullptr;
    bool fetched = false;
    // A null error and a pointer to a null error both lead to a fetch; they part again at the end,
    // where the fetched error is handed over or released.
    if (error && *error) {
        err = *error;
    } else {
        cu_get_error_1(&err);
        fetched = true;
    }
    int rc = 0;
    // No error object, or one whose id is 0, writes no record and returns 0.
    if (err && err->cu_error_id != 0) {
        // A null argument array counts as no arguments, whatever cu_arg_cnt says.
        const unsigned argc = err->cu_args ? err->cu_arg_cnt : 0;
        const char *strings[5] = {function, file, err->cu_ffdc_id, err->cu_msg_cat,
                                  err->cu_msg_default};
        // The sum must cover the same strings as the place() calls below, NULs included, or those
        // would write past the claimed space.
        uint64_t size = trf::kErrArgs + uint64_t{trf::kErrArgSize} * argc;
        for (const char *str : strings)
            if (str)
                size += std::strlen(str) + 1;
        for (unsigned i = 0; i < argc; ++i) {
            const cu_error_arg_t &a = err->cu_args[i];
            if (a.cu_arg_type == CU_ERROR_ARG_CHAR_STR && a.cu_arg_value.cu_arg_char_str)
                size += std::strlen(a.cu_arg_value.cu_arg_char_str) + 1;
        }
        size = (size + 3) & ~uint64_t{3};
        Claimed c;
        // An error too big for a record asks for 0 bytes instead of being cut, so the cast to 32
        // bits is applied only to a size within max.
        rc = claim(
            [&](uint32_t max) -> Wanted { return {0, size <= max ? static_cast<uint32_t>(size) : 0}; },
            c);
        if (unsigned char *r = c.record) {
            // With two arguments and the function "f", the name lands at kErrArgs + 2 *
            // kErrArgSize and the file name 2 bytes further on.
            uint32_t off = trf::kErrArgs + trf::kErrArgSize * argc;
            // Appends a string after the arguments; its offset, or 0 when absent.
            auto place = [&](const char *str) -> uint32_t {
                if (!str)
                    return 0;
                size_t n = std::strlen(str) + 1;
                std::memcpy(r + off, str, n);
                uint32_t at = off;
                off += static_cast<uint32_t>(n);
                return at;
            };
            trf::put32(r + trf::kErrId, static_cast<uint32_t>(err->cu_error_id));
            trf::put32(r + trf::kErrLine, static_cast<uint32_t>(line));
            trf::put32(r + trf::kErrFunction, place(function));
            trf::put32(r + trf::kErrFile, place(file));
            trf::put32(r + trf::kErrFfdcId, place(err->cu_ffdc_id));
            trf::put32(r + trf::kErrMsgSet, static_cast<uint32_t>(err->cu_msg_set));
            trf::put32(r + trf::kErrMsgNum, static_cast<uint32_t>(err->cu_msg_num));
            trf::put32(r + trf::kErrMsgCat, place(err->cu_msg_cat));
            trf::put32(r + trf::kErrMsgDefault, place(err->cu_msg_default));
            trf::put32(r + trf::kErrArgCount, argc);
            for (unsigned i = 0; i < argc; ++i) {
                const cu_error_arg_t &a = err->cu_args[i];
                unsigned char *slot = r + trf::kErrArgs + trf::kErrArgSize * i;
                trf::put32(slot, static_cast<uint32_t>(a.cu_arg_type));
                // A string argument is stored as the offset of its copy, because its pointer would
                // mean nothing to a reader in another process. Other types keep the first 8 bytes
                // of the value as they are.
                if (a.cu_arg_type == CU_ERROR_ARG_CHAR_STR)
                    trf::put32(slot + 4, place(a.cu_arg_value.cu_arg_char_str));
                else
                    std::memcpy(slot + 4, &a.cu_arg_value, 8);
            }
            publish(c, component, trace_id, trf::kError);
        }
    }
    // Has to wait until here, since the record's strings were copied out of err. A fetched error
    // passes to the caller if error is not null and is released otherwise; one the caller brought
    // along is left alone.
    if (fetched) {
        if (error)
            *error = err;
        else
            cu_rel_error_1(err);
    }
    return rc;
}

} // extern "C"
