// Envelopes, labelled fields and the two nested blocks. Every writer goes through make_room
// (so no field is written where the buffer has no room) and every reader is handed the end
// of its body or block and checks each length against it before it looks at the value.
#include <stdlib.h>
#include <string.h>

#include <string>

#include "cas_internal.h"

using namespace zt::cas;

namespace {

constexpr uint16_t kErrBase = 0xCEB0;
constexpr uint16_t kErrId = 0xCEB1, kErrFfdc = 0xCEB2, kErrCat = 0xCEB3, kErrSet = 0xCEB4,
                   kErrNum = 0xCEB5, kErrDefault = 0xCEB6, kErrCount = 0xCEB7,
                   kArgInt = 0xCEB8, kArgLong = 0xCEB9, kArgLongLong = 0xCEBA,
                   kArgDouble = 0xCEBB, kArgString = 0xCEBC, kArgPointer = 0xCEBD;
constexpr uint16_t kKeyBase = 0xCEA0, kKeyType = 0xCEA1, kKeyBytes = 0xCEA2;

bool bad_cursor(const unsigned char *const *cursor, const unsigned char *end)
{
    return cursor == nullptr || *cursor == nullptr || end == nullptr || *cursor > end;
}

// The value length at *cursor, checked against the end: 0 and *length, or 4 (2651-104).
int value_length(const unsigned char *p, const unsigned char *end, uint32_t *length,
                 const char *routine)
{
    if (end - p < 4 || load_be32(p) > size_t(end - p - 4))
        return raise_naming(CAS_S_ARGS, M_TRUNCATED, routine);
    *length = load_be32(p);
    return 0;
}

// Opens the field at *cursor for a reader: the cursor and the outputs (outputs_given) are
// checked, and the value's length n against the end.
int value_at(const unsigned char *const *cursor, const unsigned char *end, bool outputs_given,
             const char *routine, uint32_t *n)
{
    if (bad_cursor(cursor, end) || !outputs_given)
        return bad_param(CAS_S_ARGS, routine, outputs_given ? 1 : 3, cursor);
    return value_length(*cursor, end, n, routine);
}

// The same for a fixed-size value, whose length must be size.
int fixed_value_at(const unsigned char *const *cursor, const unsigned char *end,
                   bool outputs_given, uint32_t size, const char *routine)
{
    uint32_t n = 0;
    if (int rc = value_at(cursor, end, outputs_given, routine, &n); rc != 0)
        return rc;
    return n == size ? 0 : raise_naming(CAS_S_ARGS, M_CORRUPT, routine);
}

} // namespace

namespace zt::cas {

int make_room(size_t needed, size_t extra, int grow, zt_uint32_t *size, unsigned char **start,
              unsigned char **cursor, const char *routine)
{
    if (size == nullptr || start == nullptr || *start == nullptr || cursor == nullptr ||
        *cursor < *start || *cursor > *start + *size)
        return bad_param(CAS_S_INTERNAL, routine, 4, static_cast<const void *>(start));
    const size_t used = size_t(*cursor - *start);
    if (needed <= *size - used)
        return 0;
    if (!grow)
        return internal("make_room", CAS_S_INTERNAL, routine);
    size_t want = size_t(*size) + extra;
    if (want < used + needed)
        want = used + needed;
    if (want > UINT32_MAX)
        return no_memory(routine, want);
    auto *bigger = static_cast<unsigned char *>(calloc(1, want));
    if (bigger == nullptr)
        return no_memory(routine, want);
    memcpy(bigger, *start, used);
    cas__safe_free(*start, *size);
    *start = bigger;
    *cursor = bigger + used;
    *size = zt_uint32_t(want);
    return 0;
}

Body::Body(zt_uint32_t initial, const char *routine)
    : routine_(routine), size_(initial),
      start_(static_cast<unsigned char *>(calloc(1, initial ? initial : 1))), cursor_(start_)
{
    if (start_ == nullptr)
        status_ = no_memory(routine, initial);
}

Body::~Body() { cas__safe_free(start_, size_); }

int Body::fixed(size_t bytes)
{
    if (status_ == 0)
        status_ = make_room(bytes, bytes, 1, &size_, &start_, &cursor_, routine_);
    return status_;
}

int Body::u32(uint16_t label, uint32_t value)
{
    if (fixed(10) == 0)
        status_ = cas__marshal_32int(label, value, &cursor_);
    return status_;
}

int Body::u64(uint16_t label, uint64_t value)
{
    if (fixed(14) == 0)
        status_ = cas__marshal_64int(label, uint32_t(value), uint32_t(value >> 32), &cursor_);
    return status_;
}

int Body::string(uint16_t label, const char *text)
{
    if (status_ == 0)
        status_ = cas__marshal_string(label, text, 1, &size_, &start_, &cursor_);
    return status_;
}

int Body::text(uint16_t label, const sec_buffer_desc &text)
{
    if (text.value == nullptr || text.length <= 0)
        return string(label, nullptr);
    const auto *s = static_cast<const char *>(text.value);
    if (memchr(s, '\0', size_t(text.length)) != nullptr)
        return string(label, s);
    // A member whose length does not take in its NUL: the text is its bytes.
    const std::string copy(s, size_t(text.length));
    return string(label, copy.c_str());
}

int Body::bytes(uint16_t label, const sec_buffer_desc &bytes)
{
    if (status_ == 0)
        status_ = cas__marshal_bytestream(label, bytes.value,
                                          bytes.length > 0 ? zt_uint32_t(bytes.length) : 0, 1,
                                          &size_, &start_, &cursor_);
    return status_;
}

int Body::errblock(uint16_t label, const cu_error_t *error)
{
    if (status_ == 0)
        status_ = cas__marshal_errblock(label, error, 1, &size_, &start_, &cursor_);
    return status_;
}

int Body::seckey(uint16_t label, const hba_key_desc &key)
{
    if (status_ == 0)
        status_ = cas__marshal_seckey(label, &key, 1, &size_, &start_, &cursor_);
    return status_;
}

int Body::end(uint16_t label)
{
    if (fixed(2) == 0)
        status_ = hba__marshal_endlabel(label, &cursor_);
    return status_;
}

int Body::take(sec_buffer_t out)
{
    if (status_ != 0)
        return status_;
    const size_t used = size_t(cursor_ - start_);
    if (used == 0) {
        out->length = 0;
        out->value = nullptr;
        return 0;
    }
    // The caller gets exactly the written bytes; the spare room is wiped with the rest.
    auto *exact = static_cast<unsigned char *>(malloc(used));
    if (exact == nullptr)
        return status_ = no_memory(routine_, used);
    memcpy(exact, start_, used);
    out->length = int32_t(used);
    out->value = exact;
    return 0;
}

int Seen::once(uint16_t label, const char *routine)
{
    const unsigned index = unsigned(label) - base_ - 1;
    if (index >= 64)
        return 0;
    if (bits_ & (uint64_t(1) << index))
        return raise_naming(CAS_S_ARGS, M_REPEATED, routine);
    bits_ |= uint64_t(1) << index;
    return 0;
}

} // namespace zt::cas

extern "C" {

// ---- Envelope -----------------------------------------------------------------------

ZT_EXPORT int cas__marshal_xdata(cas_xdata_t envelope, sec_buffer_t out)
{
    if (envelope == nullptr)
        return 0;
    const int32_t body = envelope->xdata.length;
    if (out == nullptr || body < 0 || (body > 0 && envelope->xdata.value == nullptr))
        return raise(CAS_S_ARGS, M_BAD_ARG, "cas__marshal_xdata");
    if (uint32_t(body) > CAS_MAX_PAYLOAD - CAS_HEADER_SIZE)
        return raise_naming(CAS_S_ARGS, M_TRUNCATED, "cas__marshal_xdata");
    const size_t total = CAS_HEADER_SIZE + size_t(body);
    auto *wire = static_cast<unsigned char *>(malloc(total));
    if (wire == nullptr)
        return no_memory("cas__marshal_xdata", total);
    const cas_header_desc &h = envelope->header;
    const uint32_t words[9] = {h.hdr_magic,     h.hdr_version,   h.hdr_service,
                               h.hdr_msgtype,   h.hdr_rcode,     h.hdr_reserved1,
                               h.hdr_reserved2, h.hdr_reserved3, uint32_t(body)};
    for (int i = 0; i < 9; ++i)
        store_be32(wire + 4 * i, words[i]);
    if (body > 0)
        memcpy(wire + CAS_HEADER_SIZE, envelope->xdata.value, size_t(body));
    out->length = int32_t(total);
    out->value = wire;
    return 0;
}

ZT_EXPORT int cas__unmarshal_xdata(sec_buffer_t in, cas_xdata_t out)
{
    if (in == nullptr)
        return 0;
    if (out == nullptr || in->length <= 0 || in->value == nullptr)
        return raise(CAS_S_ARGS, M_BAD_ARG, "cas__unmarshal_xdata");
    const auto *wire = static_cast<const unsigned char *>(in->value);
    const size_t length = size_t(in->length);
    if (length < CAS_HEADER_SIZE || load_be32(wire + 32) > length - CAS_HEADER_SIZE)
        return raise(CAS_S_SHORT, M_BAD_BUFFER, "cas__unmarshal_xdata()");
    const uint32_t body = load_be32(wire + 32);
    void *copy = nullptr;
    if (body > 0) {
        copy = malloc(body);
        if (copy == nullptr)
            return no_memory("cas__unmarshal_xdata", body);
        memcpy(copy, wire + CAS_HEADER_SIZE, body);
    }
    cas_header_desc &h = out->header;
    uint32_t *words[8] = {&h.hdr_magic,   &h.hdr_version,   &h.hdr_service,   &h.hdr_msgtype,
                          &h.hdr_rcode,   &h.hdr_reserved1, &h.hdr_reserved2, &h.hdr_reserved3};
    for (int i = 0; i < 8; ++i)
        *words[i] = load_be32(wire + 4 * i);
    out->xdata.length = int32_t(body);
    out->xdata.value = copy;
    return 0;
}

ZT_EXPORT int cas__release_xdata(cas_xdata_t envelope)
{
    if (envelope != nullptr) {
        cas__safe_free(envelope->xdata.value,
                       envelope->xdata.length > 0 ? size_t(envelope->xdata.length) : 0);
        memset(envelope, 0, sizeof *envelope);
    }
    return 0;
}

// ---- Primitives ---------------------------------------------------------------------

#define CAS_NEED(routine, first, second)                                                  \
    do {                                                                                   \
        if ((first) == nullptr)                                                            \
            return bad_param(CAS_S_INTERNAL, routine, 1, static_cast<const void *>(first)); \
        if ((second) == nullptr)                                                           \
            return bad_param(CAS_S_INTERNAL, routine, 2, static_cast<const void *>(second)); \
    } while (0)

ZT_EXPORT int cas__encode_16int(const zt_uint16_t *value, void *wire)
{
    CAS_NEED("cas__encode_16int", value, wire);
    store_be16(static_cast<unsigned char *>(wire), *value);
    return 0;
}

ZT_EXPORT int cas__unencode_16int(const void *wire, zt_uint16_t *value)
{
    CAS_NEED("cas__unencode_16int", wire, value);
    *value = load_be16(static_cast<const unsigned char *>(wire));
    return 0;
}

ZT_EXPORT int cas__encode_32int(const zt_uint32_t *value, void *wire)
{
    CAS_NEED("cas__encode_32int", value, wire);
    store_be32(static_cast<unsigned char *>(wire), *value);
    return 0;
}

ZT_EXPORT int cas__unencode_32int(const void *wire, zt_uint32_t *value)
{
    CAS_NEED("cas__unencode_32int", wire, value);
    *value = load_be32(static_cast<const unsigned char *>(wire));
    return 0;
}

ZT_EXPORT int cas__encode_64int(const zt_uint64_t *value, void *high, void *low)
{
    CAS_NEED("cas__encode_64int", value, high);
    if (low == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__encode_64int", 3, low);
    store_be32(static_cast<unsigned char *>(high), uint32_t(*value >> 32));
    store_be32(static_cast<unsigned char *>(low), uint32_t(*value));
    return 0;
}

ZT_EXPORT int cas__unencode_64int(const void *high, const void *low, zt_uint64_t *value)
{
    CAS_NEED("cas__unencode_64int", high, low);
    if (value == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__unencode_64int", 3, value);
    *value = uint64_t(load_be32(static_cast<const unsigned char *>(high))) << 32 |
             load_be32(static_cast<const unsigned char *>(low));
    return 0;
}

ZT_EXPORT int cas__encode_32flt(const float *value, void *wire)
{
    CAS_NEED("cas__encode_32flt", value, wire);
    uint32_t bits;
    memcpy(&bits, value, 4);
    store_be32(static_cast<unsigned char *>(wire), bits);
    return 0;
}

ZT_EXPORT int cas__unencode_32flt(const void *wire, float *value)
{
    CAS_NEED("cas__unencode_32flt", wire, value);
    const uint32_t bits = load_be32(static_cast<const unsigned char *>(wire));
    memcpy(value, &bits, 4);
    return 0;
}

ZT_EXPORT int cas__encode_64flt(const double *value, void *first, void *second)
{
    CAS_NEED("cas__encode_64flt", value, first);
    if (second == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__encode_64flt", 3, second);
    uint32_t halves[2];
    memcpy(halves, value, 8);
    store_be32(static_cast<unsigned char *>(first), halves[0]);
    store_be32(static_cast<unsigned char *>(second), halves[1]);
    return 0;
}

ZT_EXPORT int cas__unencode_64flt(const void *first, const void *second, double *value)
{
    CAS_NEED("cas__unencode_64flt", first, second);
    if (value == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__unencode_64flt", 3, value);
    const uint32_t halves[2] = {load_be32(static_cast<const unsigned char *>(first)),
                                load_be32(static_cast<const unsigned char *>(second))};
    memcpy(value, halves, 8);
    return 0;
}

ZT_EXPORT int cas__encode_string(const char *string, sec_buffer_t out)
{
    CAS_NEED("cas__encode_string", string, out);
    const size_t length = strlen(string) + 1;
    if (length > CAS_MAX_PAYLOAD)
        return raise_naming(CAS_S_ARGS, M_TRUNCATED, "cas__encode_string");
    char *utf8 = nullptr;
    zt_uint32_t utf8_length = 0;
    const int rc = cas__conv_str_to_utf8(string, zt_uint32_t(length), &utf8, &utf8_length);
    if (rc != 0)
        return rc;
    out->length = int32_t(utf8_length);
    out->value = utf8;
    return 0;
}

ZT_EXPORT int cas__unencode_string(const void *utf8, zt_uint32_t length, char **out)
{
    CAS_NEED("cas__unencode_string", utf8, out);
    // The text must end in its one NUL: nothing after it, and no early end.
    if (length == 0 || memchr(utf8, '\0', length) != static_cast<const char *>(utf8) + length - 1)
        return raise_naming(CAS_S_ARGS, M_CORRUPT, "cas__unencode_string");
    zt_uint32_t out_length = 0;
    return cas__conv_utf8_to_str(static_cast<const char *>(utf8), length, out, &out_length);
}

ZT_EXPORT int cas__encode_bytestream(const void *bytes, zt_uint32_t length, sec_buffer_t out)
{
    CAS_NEED("cas__encode_bytestream", bytes, out);
    if (length == 0 || length > INT32_MAX)
        return bad_param(CAS_S_INTERNAL, "cas__encode_bytestream", 2, uint64_t(length));
    void *copy = malloc(length);
    if (copy == nullptr)
        return no_memory("cas__encode_bytestream", length);
    memcpy(copy, bytes, length);
    out->length = int32_t(length);
    out->value = copy;
    return 0;
}

ZT_EXPORT int cas__unencode_bytestream(const void *bytes, zt_uint32_t length, sec_buffer_t out)
{
    return cas__encode_bytestream(bytes, length, out);
}

// ---- Writers ------------------------------------------------------------------------

ZT_EXPORT int cas__marshal_32int(zt_uint16_t label, zt_uint32_t value, unsigned char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__marshal_32int", 3, cursor);
    unsigned char *p = *cursor;
    store_be16(p, label);
    store_be32(p + 2, 4);
    store_be32(p + 6, value);
    *cursor = p + 10;
    return 0;
}

ZT_EXPORT int cas__marshal_64int(zt_uint16_t label, zt_uint32_t low, zt_uint32_t high,
                                 unsigned char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__marshal_64int", 4, cursor);
    unsigned char *p = *cursor;
    store_be16(p, label);
    store_be32(p + 2, 8);
    store_be32(p + 6, high);
    store_be32(p + 10, low);
    *cursor = p + 14;
    return 0;
}

ZT_EXPORT int cas__marshal_bytestream(zt_uint16_t label, const void *bytes, zt_uint32_t length,
                                      int grow, zt_uint32_t *size, unsigned char **start,
                                      unsigned char **cursor)
{
    static const char routine[] = "cas__marshal_bytestream";
    if (bytes != nullptr && length == 0)
        return bad_param(CAS_S_INTERNAL, routine, 3, uint64_t(length));
    const zt_uint32_t n = bytes != nullptr ? length : 0;
    const int rc = make_room(6 + size_t(n), n, grow, size, start, cursor, routine);
    if (rc != 0)
        return rc;
    unsigned char *p = *cursor;
    store_be16(p, label);
    store_be32(p + 2, n);
    if (n > 0)
        memcpy(p + 6, bytes, n);
    *cursor = p + 6 + n;
    return 0;
}

ZT_EXPORT int cas__marshal_string(zt_uint16_t label, const char *string, int grow,
                                  zt_uint32_t *size, unsigned char **start,
                                  unsigned char **cursor)
{
    sec_buffer_desc utf8 = {0, nullptr};
    if (string != nullptr) {
        const int rc = cas__encode_string(string, &utf8);
        if (rc != 0)
            return rc;
    }
    const int rc = cas__marshal_bytestream(label, utf8.value, zt_uint32_t(utf8.length), grow,
                                           size, start, cursor);
    cas__safe_free(utf8.value, size_t(utf8.length));
    return rc;
}

ZT_EXPORT int cas__marshal_errblock(zt_uint16_t label, const cu_error_t *error, int grow,
                                    zt_uint32_t *size, unsigned char **start,
                                    unsigned char **cursor)
{
    sec_buffer_desc block = {0, nullptr};
    int rc = cas__encode_errblock(error, &block);
    if (rc == 0)
        rc = cas__marshal_bytestream(label, block.value, zt_uint32_t(block.length), grow, size,
                                     start, cursor);
    cas__safe_free(block.value, size_t(block.length));
    return rc;
}

ZT_EXPORT int cas__marshal_seckey(zt_uint16_t label, const hba_key_desc *key, int grow,
                                  zt_uint32_t *size, unsigned char **start,
                                  unsigned char **cursor)
{
    sec_buffer_desc block = {0, nullptr};
    int rc = cas__encode_seckey(key, &block);
    if (rc == 0)
        rc = cas__marshal_bytestream(label, block.value, zt_uint32_t(block.length), grow, size,
                                     start, cursor);
    cas__safe_free(block.value, size_t(block.length));
    return rc;
}

ZT_EXPORT int hba__marshal_endlabel(zt_uint16_t label, unsigned char **cursor)
{
    if (cursor == nullptr || *cursor == nullptr)
        return bad_param(CAS_S_INTERNAL, "hba__marshal_endlabel", 2, cursor);
    store_be16(*cursor, label);
    *cursor += 2;
    return 0;
}

// ---- Blocks -------------------------------------------------------------------------

ZT_EXPORT int cas__encode_errblock(const cu_error_t *error, sec_buffer_t out)
{
    if (out == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__encode_errblock", 2, out);
    out->length = 0;
    out->value = nullptr;
    if (error == nullptr)
        return 0;
    Body b(96, "cas__encode_errblock");
    b.u32(kErrId, uint32_t(error->cu_error_id));
    b.string(kErrFfdc, error->cu_ffdc_id);
    b.string(kErrCat, error->cu_msg_cat);
    b.u32(kErrSet, uint32_t(error->cu_msg_set));
    b.u32(kErrNum, uint32_t(error->cu_msg_num));
    b.string(kErrDefault, error->cu_msg_default);
    const unsigned count = error->cu_args != nullptr ? error->cu_arg_cnt : 0;
    b.u32(kErrCount, count);
    for (unsigned i = 0; i < count; ++i) {
        cu_error_arg_t a;
        memcpy(&a, &error->cu_args[i], sizeof a);
        switch (a.cu_arg_type) {
        case CU_ERROR_ARG_INT: b.u32(kArgInt, uint32_t(a.cu_arg_value.cu_arg_int)); break;
        case CU_ERROR_ARG_LONG: b.u32(kArgLong, uint32_t(a.cu_arg_value.cu_arg_long)); break;
        case CU_ERROR_ARG_LONG_LONG:
            b.u64(kArgLongLong, uint64_t(a.cu_arg_value.cu_arg_long_long));
            break;
        case CU_ERROR_ARG_DOUBLE: b.u64(kArgDouble, 0); break;
        case CU_ERROR_ARG_CHAR_STR: b.string(kArgString, a.cu_arg_value.cu_arg_char_str); break;
        case CU_ERROR_ARG_VOID_PTR: b.u32(kArgPointer, 0); break;
        default: break; // no field, but counted
        }
    }
    return b.take(out);
}

ZT_EXPORT int cas__encode_seckey(const hba_key_desc *key, sec_buffer_t out)
{
    if (out == nullptr)
        return bad_param(CAS_S_INTERNAL, "cas__encode_seckey", 2, out);
    out->length = 0;
    out->value = nullptr;
    if (key == nullptr)
        return 0;
    Body b(32, "cas__encode_seckey");
    b.u32(kKeyType, key->key_type);
    b.bytes(kKeyBytes, key->key_secret);
    return b.take(out);
}

// ---- Readers ------------------------------------------------------------------------

ZT_EXPORT int cas__unmarshal_32int(const unsigned char **cursor, const unsigned char *end,
                                   zt_uint32_t *value)
{
    if (int rc = fixed_value_at(cursor, end, value != nullptr, 4, "cas__unmarshal_32int"); rc != 0)
        return rc;
    *value = load_be32(*cursor + 4);
    *cursor += 8;
    return 0;
}

ZT_EXPORT int cas__unmarshal_64int(const unsigned char **cursor, const unsigned char *end,
                                   zt_uint64_t *value)
{
    if (int rc = fixed_value_at(cursor, end, value != nullptr, 8, "cas__unmarshal_64int"); rc != 0)
        return rc;
    *value = uint64_t(load_be32(*cursor + 4)) << 32 | load_be32(*cursor + 8);
    *cursor += 12;
    return 0;
}

ZT_EXPORT int cas__unmarshal_string(const unsigned char **cursor, const unsigned char *end,
                                    zt_uint32_t *length, char **string)
{
    static const char routine[] = "cas__unmarshal_string";
    if (length == nullptr || string == nullptr)
        return bad_param(CAS_S_ARGS, routine, 3, length);
    *length = 0;
    *string = nullptr;
    uint32_t n = 0;
    if (int rc = value_at(cursor, end, true, routine, &n); rc != 0)
        return rc;
    if (n > 0) {
        if (int rc = cas__unencode_string(*cursor + 4, n, string); rc != 0)
            return rc;
        *length = zt_uint32_t(strlen(*string) + 1);
    }
    *cursor += 4 + n;
    return 0;
}

ZT_EXPORT int cas__unmarshal_bytestream(const unsigned char **cursor, const unsigned char *end,
                                        zt_uint32_t *length, void **bytes)
{
    static const char routine[] = "cas__unmarshal_bytestream";
    if (length == nullptr || bytes == nullptr)
        return bad_param(CAS_S_ARGS, routine, 3, length);
    *length = 0;
    *bytes = nullptr;
    uint32_t n = 0;
    if (int rc = value_at(cursor, end, true, routine, &n); rc != 0)
        return rc;
    if (n > 0) {
        sec_buffer_desc copy = {0, nullptr};
        if (int rc = cas__encode_bytestream(*cursor + 4, n, &copy); rc != 0)
            return rc;
        *bytes = copy.value;
        *length = n;
    }
    *cursor += 4 + n;
    return 0;
}

ZT_EXPORT int cas__unmarshal_errblock(const unsigned char **cursor, const unsigned char *end,
                                      zt_uint32_t *length, cu_error_t **error)
{
    static const char routine[] = "cas__unmarshal_errblock";
    if (length == nullptr || error == nullptr)
        return bad_param(CAS_S_ARGS, routine, 3, length);
    *length = 0;
    *error = nullptr;
    uint32_t n = 0;
    if (int rc = value_at(cursor, end, true, routine, &n); rc != 0)
        return rc;
    const unsigned char *block = *cursor + 4;

    uint32_t id = 0, set = 0, num = 0, count = 0, next = 0;
    char *ffdc = nullptr, *cat = nullptr, *text = nullptr;
    cu_error_arg_t *args = nullptr;
    Seen seen(kErrBase);
    auto string_field = [&](const unsigned char **p, char **to) {
        zt_uint32_t ignored = 0;
        return cas__unmarshal_string(p, block + n, &ignored, to);
    };
    int rc = walk_fields(block, block + n, kErrBase, kErrBase, routine,
                         [&](uint16_t label, const unsigned char **p) -> int {
        if (label >= kErrId && label <= kErrCount) {
            if (int r = seen.once(label, routine); r != 0)
                return r;
        }
        switch (label) {
        case kErrId: return cas__unmarshal_32int(p, block + n, &id);
        case kErrFfdc: return string_field(p, &ffdc);
        case kErrCat: return string_field(p, &cat);
        case kErrSet: return cas__unmarshal_32int(p, block + n, &set);
        case kErrNum: return cas__unmarshal_32int(p, block + n, &num);
        case kErrDefault: return string_field(p, &text);
        case kErrCount: {
            if (int r = cas__unmarshal_32int(p, block + n, &count); r != 0)
                return r;
            // Every argument but the reserved kinds needs a field of 6 bytes or more, so a
            // count beyond the block's length is no error object this block can carry.
            if (count > n)
                return raise_naming(CAS_S_ARGS, M_CORRUPT, routine);
            if (count > 0) {
                args = static_cast<cu_error_arg_t *>(calloc(count, sizeof(cu_error_arg_t)));
                if (args == nullptr)
                    return no_memory(routine, uint64_t(count) * sizeof(cu_error_arg_t));
            }
            return 0;
        }
        case kArgInt: case kArgLong: case kArgLongLong:
        case kArgDouble: case kArgString: case kArgPointer: {
            if (next >= count)
                return raise_naming(CAS_S_ARGS, M_ARG_COUNT, routine);
            cu_error_arg_t a = {};
            uint32_t v32 = 0;
            uint64_t v64 = 0;
            int r = 0;
            switch (label) {
            case kArgInt:
                a.cu_arg_type = CU_ERROR_ARG_INT;
                r = cas__unmarshal_32int(p, block + n, &v32);
                a.cu_arg_value.cu_arg_int = int32_t(v32);
                break;
            case kArgLong:
                a.cu_arg_type = CU_ERROR_ARG_LONG;
                r = cas__unmarshal_32int(p, block + n, &v32);
                a.cu_arg_value.cu_arg_long = int32_t(v32); // a 32-bit long on the wire
                break;
            case kArgLongLong:
                a.cu_arg_type = CU_ERROR_ARG_LONG_LONG;
                r = cas__unmarshal_64int(p, block + n, &v64);
                a.cu_arg_value.cu_arg_long_long = int64_t(v64);
                break;
            case kArgDouble:
                a.cu_arg_type = CU_ERROR_ARG_DOUBLE;
                r = cas__unmarshal_64int(p, block + n, &v64); // the value does not travel
                a.cu_arg_value.cu_arg_double = 0.0;
                break;
            case kArgString: {
                a.cu_arg_type = CU_ERROR_ARG_CHAR_STR;
                char *s = nullptr;
                r = string_field(p, &s);
                argument_string(s);
                a.cu_arg_value.cu_arg_char_str = s;
                break;
            }
            default:
                a.cu_arg_type = CU_ERROR_ARG_VOID_PTR;
                r = cas__unmarshal_32int(p, block + n, &v32);
                a.cu_arg_value.cu_arg_void_ptr = nullptr; // no address travels
                break;
            }
            memcpy(&args[next++], &a, sizeof a);
            return r;
        }
        default: return kUnknown;
        }
    });
    if (rc == 0) {
        cu_error_t *err = assemble_error(int32_t(id), ffdc, cat, int32_t(set), int32_t(num), text,
                                         args, count);
        args = nullptr; // taken over, or freed by the failed assembly
        if (err == nullptr)
            rc = raise(CAS_S_INTERNAL, M_INTERNAL, "cu_apkg_errpr", -1, routine);
        else {
            *error = err;
            *length = n;
            *cursor = block + n;
        }
    }
    cu_rel_error_args_1(args, count);
    free(ffdc);
    free(cat);
    free(text);
    return rc;
}

ZT_EXPORT int cas__unmarshal_seckey(const unsigned char **cursor, const unsigned char *end,
                                    zt_uint32_t *length, hba_key_t *key)
{
    static const char routine[] = "cas__unmarshal_seckey";
    if (length == nullptr || key == nullptr)
        return bad_param(CAS_S_ARGS, routine, 3, length);
    *length = 0;
    *key = nullptr;
    uint32_t n = 0;
    if (int rc = value_at(cursor, end, true, routine, &n); rc != 0)
        return rc;
    const unsigned char *block = *cursor + 4;
    auto *record = static_cast<hba_key_t>(calloc(1, sizeof(hba_key_desc)));
    if (record == nullptr)
        return no_memory(routine, sizeof(hba_key_desc));
    Seen seen(kKeyBase);
    const int rc = walk_fields(block, block + n, kKeyBase, kKeyBase, routine,
                               [&](uint16_t label, const unsigned char **p) -> int {
        if (label != kKeyType && label != kKeyBytes)
            return kUnknown;
        if (int r = seen.once(label, routine); r != 0)
            return r;
        if (label == kKeyType)
            return cas__unmarshal_32int(p, block + n, &record->key_type);
        zt_uint32_t bytes = 0;
        const int r = cas__unmarshal_bytestream(p, block + n, &bytes, &record->key_secret.value);
        record->key_secret.length = int32_t(bytes);
        return r;
    });
    if (rc != 0) {
        hba__release_key(record);
        return rc;
    }
    *key = record;
    *length = zt_uint32_t(sizeof(hba_key_desc)) + zt_uint32_t(record->key_secret.length);
    *cursor = block + n;
    return 0;
}

ZT_EXPORT void hba__release_key(hba_key_t key)
{
    if (key == nullptr)
        return;
    cas__safe_free(key->key_secret.value,
                   key->key_secret.length > 0 ? size_t(key->key_secret.length) : 0);
    cas__safe_free(key, sizeof *key);
}

} // extern "C"
