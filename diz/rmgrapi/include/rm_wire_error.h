// The error record of the daemon-RM protocol from and to a cu_error_t, for both sides.
// Its arguments travel as 12-byte elements {u32 type, 8-byte value} that are converted
// one by one, never cast: an int in the first 4 bytes; a long in 4 bytes as type 1 when
// it fits 32 bits, else as type 2 in all 8 (this host's long does not fit the record's
// 4); long long and double in all 8; a string as the offset of its text; a pointer as
// type 6 with value 0, since an address means nothing in the other process. A record
// that is read is checked whole against the bytes of its packet first: its arguments,
// every string offset with its NUL, and the argument types.
#ifndef RM_WIRE_ERROR_H
#define RM_WIRE_ERROR_H

#include <limits.h>
#include <string.h>

#include <cu_error.h>

#include "rm_wire.h"

namespace rm_wire_detail {

inline const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

// The strings written after the record, in order: catalog, failure id, default text,
// then the string arguments.
template <class F> void for_each_string(const cu_error_t *err, F f)
{
    f(or_empty(err->cu_msg_cat));
    f(or_empty(err->cu_ffdc_id));
    f(or_empty(err->cu_msg_default));
    for (uint32_t i = 0; i < err->cu_arg_cnt && err->cu_args != nullptr; ++i)
        if (err->cu_args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR)
            f(or_empty(err->cu_args[i].cu_arg_value.cu_arg_char_str));
}

inline bool text_inside(const uint8_t *packet, size_t length, uint32_t at)
{
    return at < length && memchr(packet + at, 0, length - at) != nullptr;
}

} // namespace rm_wire_detail

// The bytes the record of err takes with its strings (err not null, its id not 0).
inline uint64_t rm_error_record_size(const cu_error_t *err)
{
    uint64_t n = rm_error_record_len(err->cu_args != nullptr ? err->cu_arg_cnt : 0);
    rm_wire_detail::for_each_string(err, [&n](const char *s) { n += strlen(s) + 1; });
    return n;
}

// Writes the record of err at `at`, its strings right after it; `base` is the offset of
// `at` from the start of its packet (or from the area whose offsets the packet's builder
// adjusts later). Returns the bytes written, 0 when room is too small (nothing written)
// or the offsets would not fit 32 bits.
inline uint32_t rm_put_error_record(uint8_t *at, size_t room, uint32_t base, const cu_error_t *err)
{
    const uint64_t size = rm_error_record_size(err);
    if (size > room || uint64_t{base} + size > UINT32_MAX)
        return 0;
    const uint32_t count = err->cu_args != nullptr ? err->cu_arg_cnt : 0;
    const uint32_t fixed = rm_error_record_len(count);
    memset(at, 0, fixed);
    uint32_t end = fixed;
    auto put_string = [&](const char *s) {
        const uint32_t off = base + end;
        const size_t n = strlen(s) + 1;
        memcpy(at + end, s, n);
        end += static_cast<uint32_t>(n);
        return off;
    };
    rm_error_record r{};
    r.id = err->cu_error_id;
    r.set = err->cu_msg_set;
    r.msgnum = err->cu_msg_num;
    r.count = static_cast<uint16_t>(count);
    r.catalog = put_string(rm_wire_detail::or_empty(err->cu_msg_cat));
    r.ffdc = put_string(rm_wire_detail::or_empty(err->cu_ffdc_id));
    r.text = put_string(rm_wire_detail::or_empty(err->cu_msg_default));
    memcpy(at, &r, sizeof r);
    for (uint32_t i = 0; i < count; ++i) {
        const cu_error_arg_t &a = err->cu_args[i];
        rm_error_arg w{static_cast<uint32_t>(a.cu_arg_type), {0, 0}};
        switch (a.cu_arg_type) {
        case CU_ERROR_ARG_INT: {
            const int32_t v = a.cu_arg_value.cu_arg_int;
            memcpy(w.value, &v, 4);
            break;
        }
        case CU_ERROR_ARG_LONG: {
            const long v = a.cu_arg_value.cu_arg_long;
            if (v >= INT32_MIN && v <= INT32_MAX) {
                const int32_t narrow = static_cast<int32_t>(v);
                memcpy(w.value, &narrow, 4);
            } else {
                const int64_t wide = v;
                w.type = CU_ERROR_ARG_LONG_LONG;
                memcpy(w.value, &wide, 8);
            }
            break;
        }
        case CU_ERROR_ARG_LONG_LONG: {
            const int64_t v = a.cu_arg_value.cu_arg_long_long;
            memcpy(w.value, &v, 8);
            break;
        }
        case CU_ERROR_ARG_DOUBLE: {
            const double v = a.cu_arg_value.cu_arg_double;
            memcpy(w.value, &v, 8);
            break;
        }
        case CU_ERROR_ARG_CHAR_STR: w.value[0] = put_string(rm_wire_detail::or_empty(a.cu_arg_value.cu_arg_char_str)); break;
        default: break; // a pointer, the reserved type or an unknown one: a zero value
        }
        memcpy(at + sizeof(rm_error_record) + sizeof(rm_error_arg) * i, &w, sizeof w);
    }
    return end;
}

// A record read from a packet: its fields, the strings as addresses in the packet (null
// for none) and its arguments in cu_error_arg_t form, ready for cu_apkg_error_1.
struct rm_error_view {
    int32_t id;
    const char *ffdc;
    const char *catalog;
    int32_t set;
    int32_t msgnum;
    const char *text;
    uint32_t count;
    cu_error_arg_t *args; // null when count is 0
};

// The argument count of the record at `at` of [packet, packet + length), or -1 when
// even its fixed part is not inside.
inline int64_t rm_error_record_args(const uint8_t *packet, size_t length, uint32_t at)
{
    if (uint64_t{at} + sizeof(rm_error_record) > length)
        return -1;
    rm_error_record r;
    memcpy(&r, packet + at, sizeof r);
    return r.count;
}

// Reads the record at `at`; args has room for its count (it may be the record's own
// argument bytes, packet + at + 32: each element is read whole before it is written).
// False, with nothing of args written, for a record that does not lie whole inside the
// packet, an error id of 0, a string that runs past the packet or an argument of type
// 4 or unknown.
inline bool rm_read_error_record(const uint8_t *packet, size_t length, uint32_t at, rm_error_view *view,
                                 cu_error_arg_t *args)
{
    const int64_t count = rm_error_record_args(packet, length, at);
    if (count < 0 || uint64_t{at} + rm_error_record_len(static_cast<uint32_t>(count)) > length)
        return false;
    rm_error_record r;
    memcpy(&r, packet + at, sizeof r);
    if (r.id == 0)
        return false;
    const uint32_t strings[3] = {r.ffdc, r.catalog, r.text};
    for (uint32_t s : strings)
        if (s != RM_NONE && !rm_wire_detail::text_inside(packet, length, s))
            return false;
    const uint8_t *elements = packet + at + sizeof r;
    for (int64_t i = 0; i < count; ++i) {
        rm_error_arg w;
        memcpy(&w, elements + sizeof w * i, sizeof w);
        const bool known = w.type <= CU_ERROR_ARG_DOUBLE || w.type == CU_ERROR_ARG_CHAR_STR || w.type == CU_ERROR_ARG_VOID_PTR;
        if (!known || (w.type == CU_ERROR_ARG_CHAR_STR && !rm_wire_detail::text_inside(packet, length, w.value[0])))
            return false;
    }
    for (int64_t i = 0; i < count; ++i) {
        rm_error_arg w;
        memcpy(&w, elements + sizeof w * i, sizeof w);
        cu_error_arg_t a;
        memset(&a, 0, sizeof a);
        a.cu_arg_type = static_cast<cu_error_arg_type_t>(w.type);
        switch (w.type) {
        case CU_ERROR_ARG_INT: {
            int32_t v;
            memcpy(&v, w.value, 4);
            a.cu_arg_value.cu_arg_int = v;
            break;
        }
        case CU_ERROR_ARG_LONG: {
            int32_t v;
            memcpy(&v, w.value, 4);
            a.cu_arg_value.cu_arg_long = v;
            break;
        }
        case CU_ERROR_ARG_LONG_LONG: {
            int64_t v;
            memcpy(&v, w.value, 8);
            a.cu_arg_value.cu_arg_long_long = v;
            break;
        }
        case CU_ERROR_ARG_DOUBLE: {
            double v;
            memcpy(&v, w.value, 8);
            a.cu_arg_value.cu_arg_double = v;
            break;
        }
        case CU_ERROR_ARG_CHAR_STR:
            a.cu_arg_value.cu_arg_char_str = const_cast<char *>(reinterpret_cast<const char *>(packet + w.value[0]));
            break;
        default: a.cu_arg_value.cu_arg_void_ptr = nullptr; break;
        }
        memcpy(&args[i], &a, sizeof a);
    }
    auto str = [packet](uint32_t off) { return off == RM_NONE ? nullptr : reinterpret_cast<const char *>(packet + off); };
    *view = {r.id, str(r.ffdc), str(r.catalog), r.set, r.msgnum, str(r.text), static_cast<uint32_t>(count),
             count > 0 ? args : nullptr};
    return true;
}

#endif
