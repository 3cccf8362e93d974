// Typed values with owned storage for the audit log tests, and their text in the form
// auditlog.py prints fields (json.dumps: strings quoted, binaries and handles as quoted
// hex, arrays as lists), so a value the daemon or the file layer read back and a value
// the independent reader decoded compare as text.
#pragma once

#include <stdio.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <zt.h>

namespace audittest {

// Values come back as raw pointers into blocks the arena owns, so they are valid only while the
// arena lives, and nothing outside it frees them.
class Arena {
public:
    void *take(size_t n)
    {
        // The empty parentheses zero the block, and the 8 spare bytes give a request for 0 bytes
        // real storage too. When the vector grows it moves the unique_ptrs and not the blocks, so
        // pointers handed out earlier stay valid.
        blocks.emplace_back(new unsigned char[n + 8]());
        return blocks.back().get();
    }
    zt_value_t str(const char *s)
    {
        zt_value_t v;
        // A null s leaves a null pointer in the value; show prints that as "", the same as an
        // empty string.
        v.val_uint64 = 0;
        if (s) {
            v.ptr_char = static_cast<char *>(take(strlen(s) + 1));
            strcpy(v.ptr_char, s);
        }
        return v;
    }
    zt_value_t bin(const std::vector<unsigned char> &bytes)
    {
        zt_value_t v;
        // The 4 bytes are the length field in front of the data: three bytes of content ask for 7.
        auto *b = static_cast<zt_binary_t *>(take(4 + bytes.size()));
        b->length = static_cast<zt_uint32_t>(bytes.size());
        // An empty vector may return a null data(), which memcpy must not be given.
        if (!bytes.empty())
            memcpy(b->data, bytes.data(), bytes.size());
        v.ptr_binary = b;
        return v;
    }
    zt_value_t handle(unsigned char fill)
    {
        zt_value_t v;
        auto *h = static_cast<zt_resource_handle_t *>(take(20));
        memset(h, fill, 20);
        v.ptr_rsrc_handle = h;
        return v;
    }
    zt_value_t array(const std::vector<zt_value_t> &elements)
    {
        zt_value_t v;
        // 8 bytes for the count and its padding, then 8 for each element: three elements ask for
        // 32. Elements are copied as they are, so a string in the array still points to its own
        // block.
        auto *a = static_cast<zt_array_t *>(take(8 + 8 * elements.size()));
        a->element_count = static_cast<zt_uint32_t>(elements.size());
        for (size_t i = 0; i < elements.size(); ++i)
            a->elements[i] = elements[i];
        v.ptr_array = a;
        return v;
    }

private:
    std::vector<std::unique_ptr<unsigned char[]>> blocks;
};

inline zt_value_t i32(zt_int32_t x)
{
    zt_value_t v;
    // The 32-bit member covers half of the union; clearing all 64 bits first keeps the other half
    // from being indeterminate.
    v.val_uint64 = 0;
    v.val_int32 = x;
    return v;
}
inline zt_value_t u32(zt_uint32_t x)
{
    zt_value_t v;
    v.val_uint64 = 0;
    v.val_uint32 = x;
    return v;
}
inline zt_value_t i64(zt_int64_t x)
{
    zt_value_t v;
    v.val_int64 = x;
    return v;
}
inline zt_value_t u64(zt_uint64_t x)
{
    zt_value_t v;
    v.val_uint64 = x;
    return v;
}
inline zt_value_t f32(float x)
{
    zt_value_t v;
    v.val_uint64 = 0;
    v.val_float32 = x;
    return v;
}
inline zt_value_t f64(double x)
{
    zt_value_t v;
    v.val_float64 = x;
    return v;
}
inline zt_value_t none()
{
    zt_value_t v;
    v.val_uint64 = 0;
    return v;
}

inline std::string hex(const unsigned char *p, size_t n)
{
    std::string s = "\"";
    // Room for two hex digits and the terminating null.
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s + "\"";
}

inline std::string number(double d)
{
    char b[40];
    // 17 significant digits are enough to tell any two doubles apart.
    snprintf(b, sizeof b, "%.17g", d);
    std::string s = b;
    // A whole number gets a fraction, so 3 becomes "3.0", while 1e+20 already has its "e" and
    // stays as it is.
    if (s.find_first_of(".e") == std::string::npos)
        s += ".0";
    return s;
}

// The text of a value of one type, as auditlog.py prints a decoded field (a missing
// string as "", a missing binary as "", a missing array as []).
inline std::string show(zt_data_type_t t, const zt_value_t &v)
{
    auto scalar = [](zt_data_type_t base, const zt_value_t &x) -> std::string {
        switch (base) {
        case ZT_INT32:
            return std::to_string(x.val_int32);
        case ZT_UINT32:
            return std::to_string(x.val_uint32);
        case ZT_INT64:
            return std::to_string(x.val_int64);
        case ZT_UINT64:
            return std::to_string(x.val_uint64);
        case ZT_FLOAT32:
            // The float is widened exactly, so 0.1f prints as 0.10000000149011612.
            return number(x.val_float32);
        default:
            return number(x.val_float64);
        }
    };
    auto one = [&](zt_data_type_t base, const zt_value_t &x) -> std::string {
        if (base == ZT_CHAR_PTR)
            return std::string("\"") + (x.ptr_char ? x.ptr_char : "") + "\"";
        if (base == ZT_BINARY_PTR)
            return x.ptr_binary ? hex(x.ptr_binary->data, x.ptr_binary->length) : "\"\"";
        // A null handle prints as 20 zero bytes, not as "".
        if (base == ZT_RSRC_HANDLE_PTR) {
            static const unsigned char zeros[20] = {};
            return hex(x.ptr_rsrc_handle ? reinterpret_cast<const unsigned char *>(x.ptr_rsrc_handle) : zeros, 20);
        }
        return scalar(base, x);
    };
    if (t < ZT_INT32_ARRAY)
        return one(t, v);
    // Element types are found by distance: ZT_INT32_ARRAY gives ZT_INT32, and the next array type
    // gives the type after ZT_INT32. This needs both runs of the enumeration in the same order.
    const auto base = static_cast<zt_data_type_t>(t - ZT_INT32_ARRAY + ZT_INT32);
    std::string s = "[";
    const zt_uint32_t n = v.ptr_array ? v.ptr_array->element_count : 0;
    for (zt_uint32_t k = 0; k < n; ++k)
        s += (k ? ", " : "") + one(base, v.ptr_array->elements[k]);
    return s + "]";
}

} // namespace audittest
