// Variable values for the evaluation tests, described once and laid out in both value
// forms: the client form (zt_value_t slots with pointers into storage this object
// keeps) and the protocol form (8-byte slots whose pointer types hold offsets from a
// base, arrays and structured data whose elements hold offsets from their own start).
// The protocol form is laid out on 8-byte boundaries, or on 4-byte boundaries that are
// not 8-byte ones, which is all that messages and stored values promise.
#ifndef EXPR_VALUES_H
#define EXPR_VALUES_H

#include <string.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <zt.h>
#include <zt_pmsg_value.h>

namespace expr_test {

// One value of any type the evaluator reads.
struct V {
    zt_data_type_t type = ZT_INT32;
    bool null = false;            // a null string, binary, handle, array or structured data
    unsigned char num[8] = {};    // numbers in their natural width
    std::string bytes;            // string characters, binary bytes
    zt_resource_handle_t handle{};
    std::vector<V> items;         // array elements or structured-data fields

    template <class T> static V number(zt_data_type_t t, T v)
    {
        V x;
        x.type = t;
        memcpy(x.num, &v, sizeof v);
        return x;
    }
};

inline V i32(zt_int32_t v) { return V::number(ZT_INT32, v); }
inline V u32(zt_uint32_t v) { return V::number(ZT_UINT32, v); }
inline V i64(zt_int64_t v) { return V::number(ZT_INT64, v); }
inline V u64(zt_uint64_t v) { return V::number(ZT_UINT64, v); }
inline V f32(float v) { return V::number(ZT_FLOAT32, v); }
inline V f64(double v) { return V::number(ZT_FLOAT64, v); }
inline V str(const std::string &s)
{
    V x;
    x.type = ZT_CHAR_PTR;
    x.bytes = s;
    return x;
}
inline V bin(const std::string &b)
{
    V x;
    x.type = ZT_BINARY_PTR;
    x.bytes = b;
    return x;
}
inline V hnd(zt_uint32_t header, zt_uint32_t a, zt_uint32_t b, zt_uint32_t c, zt_uint32_t d)
{
    V x;
    x.type = ZT_RSRC_HANDLE_PTR;
    x.handle = {header, {a, b, c, d}};
    return x;
}
inline V null_of(zt_data_type_t t)
{
    V x;
    x.type = t;
    x.null = true;
    return x;
}
inline V arr(zt_data_type_t t, std::vector<V> items)
{
    V x;
    x.type = t;
    x.items = std::move(items);
    return x;
}
inline V sd(std::vector<V> fields) { return arr(ZT_SD_PTR, std::move(fields)); }

// Where the protocol form lies: its slots and every datum on 8-byte boundaries, or all
// of them 4 bytes past one.
enum class Placement { aligned, off8 };

// The values of one row in both forms; slot k holds the value of variable id k.
class Row {
public:
    explicit Row(const std::vector<std::pair<zt_uint32_t, V>> &vars, Placement at = Placement::aligned)
        : lead_(at == Placement::off8 ? 4 : 0)
    {
        zt_uint32_t n = 0;
        for (auto &p : vars)
            n = p.first + 1 > n ? p.first + 1 : n;
        client_.assign(n, zt_value_t{});
        pmsg_.assign(lead_ + size_t{8} * n, 0);
        data_.assign(8, 0); // offset 0 of the protocol data is never a value
        for (auto &p : vars) {
            client_[p.first] = client_value(p.second);
            zt_pmsg_value_t slot = top_slot(p.second);
            memcpy(&pmsg_[lead_ + size_t{8} * p.first], &slot, 8);
        }
    }
    // Moving keeps every pointer valid: the data live in heap blocks that move along.
    Row(Row &&) = default;
    Row &operator=(Row &&) = default;
    Row(const Row &) = delete;
    Row &operator=(const Row &) = delete;

    const zt_value_t *client() const { return client_.data(); }
    const void *pmsg() const { return pmsg_.data() + lead_; }
    const void *base() const { return data_.data(); }
    unsigned int count() const { return static_cast<unsigned int>(client_.size()); }

private:
    static bool is_ptr(zt_data_type_t t) { return t >= ZT_CHAR_PTR; }

    // ---- Client form: data blocks kept in owned storage.
    void *keep(size_t n)
    {
        blocks_.emplace_back(new unsigned char[n + 8]());
        return blocks_.back().get();
    }
    zt_value_t client_value(const V &v)
    {
        zt_value_t out{};
        if (!is_ptr(v.type)) {
            memcpy(&out, v.num, 8);
            return out;
        }
        if (v.null)
            return out;
        void *p = client_data(v);
        memcpy(&out, &p, sizeof p);
        return out;
    }
    void *client_data(const V &v)
    {
        switch (v.type) {
        case ZT_CHAR_PTR: {
            auto *p = static_cast<char *>(keep(v.bytes.size() + 1));
            memcpy(p, v.bytes.data(), v.bytes.size());
            return p;
        }
        case ZT_BINARY_PTR: {
            auto *b = static_cast<zt_binary_t *>(keep(4 + v.bytes.size()));
            b->length = static_cast<zt_uint32_t>(v.bytes.size());
            memcpy(b->data, v.bytes.data(), v.bytes.size());
            return b;
        }
        case ZT_RSRC_HANDLE_PTR: {
            auto *h = static_cast<zt_resource_handle_t *>(keep(sizeof(zt_resource_handle_t)));
            *h = v.handle;
            return h;
        }
        case ZT_SD_PTR: {
            auto *s = static_cast<zt_structured_data_t *>(keep(8 + 16 * v.items.size()));
            s->element_count = static_cast<zt_uint32_t>(v.items.size());
            for (size_t k = 0; k < v.items.size(); ++k) {
                s->elements[k].data_type = v.items[k].type;
                s->elements[k].value = client_value(v.items[k]);
            }
            return s;
        }
        default: {
            auto *a = static_cast<zt_array_t *>(keep(8 + 8 * v.items.size()));
            a->element_count = static_cast<zt_uint32_t>(v.items.size());
            for (size_t k = 0; k < v.items.size(); ++k)
                a->elements[k] = client_value(v.items[k]);
            return a;
        }
        }
    }

    // ---- Protocol form: the data of a value as bytes whose inner offsets count from
    // the first byte of that data.
    static void pad8(std::vector<unsigned char> &b) { b.resize((b.size() + 7) & ~size_t{7}, 0); }
    static void put32(std::vector<unsigned char> &b, size_t at, zt_uint32_t v) { memcpy(&b[at], &v, 4); }
    static std::vector<unsigned char> pmsg_data(const V &v)
    {
        std::vector<unsigned char> b;
        switch (v.type) {
        case ZT_CHAR_PTR:
            b.assign(v.bytes.begin(), v.bytes.end());
            b.push_back(0);
            break;
        case ZT_BINARY_PTR:
            b.assign(4, 0);
            put32(b, 0, static_cast<zt_uint32_t>(v.bytes.size()));
            b.insert(b.end(), v.bytes.begin(), v.bytes.end());
            break;
        case ZT_RSRC_HANDLE_PTR:
            b.resize(sizeof v.handle);
            memcpy(b.data(), &v.handle, sizeof v.handle);
            break;
        default: {
            // Arrays: 8-byte slots; structured data: 16-byte elements {type, pad, slot}.
            bool is_sd = v.type == ZT_SD_PTR;
            size_t width = is_sd ? 16 : 8, n = v.items.size();
            b.assign(8 + width * n, 0);
            put32(b, 0, static_cast<zt_uint32_t>(n));
            for (size_t k = 0; k < n; ++k) {
                const V &e = v.items[k];
                size_t slot = 8 + width * k + (is_sd ? 8 : 0);
                if (is_sd)
                    put32(b, 8 + width * k, e.type);
                if (!is_ptr(e.type)) {
                    memcpy(&b[slot], e.num, 8);
                } else if (!e.null) {
                    pad8(b);
                    size_t off = b.size();
                    std::vector<unsigned char> d = pmsg_data(e);
                    b.insert(b.end(), d.begin(), d.end());
                    put32(b, slot, static_cast<zt_uint32_t>(off));
                    put32(b, slot + 4, static_cast<zt_uint32_t>(d.size()));
                } // an absent element keeps offset 0
            }
            break;
        }
        }
        pad8(b);
        return b;
    }
    zt_pmsg_value_t top_slot(const V &v)
    {
        zt_pmsg_value_t s{};
        if (!is_ptr(v.type)) {
            memcpy(&s, v.num, 8);
            return s;
        }
        if (v.null) {
            s.val_anchor = {ZT_PMSG_NULL_OFFSET, 0};
            return s;
        }
        std::vector<unsigned char> d = pmsg_data(v);
        pad8(data_);
        data_.resize(data_.size() + lead_, 0); // the data start 16-byte aligned
        size_t off = data_.size();
        data_.insert(data_.end(), d.begin(), d.end());
        s.val_anchor = {static_cast<zt_uint32_t>(off), static_cast<zt_uint32_t>(d.size())};
        return s;
    }

    size_t lead_; // bytes before the slots and each top-level datum: 0 or 4
    std::vector<zt_value_t> client_;
    std::vector<unsigned char> pmsg_;
    std::vector<unsigned char> data_;
    std::deque<std::unique_ptr<unsigned char[]>> blocks_;
};

} // namespace expr_test

#endif
