// dizcall's typed values: one NAME=VALUE word a value, VALUE written TYPE:TEXT, and their
// printed form. Types: i32 u32 i64 u64 f32 f64 str bin (hex digits) h (a handle in its six
// words, as dizcall prints it: W0,W1,W2,W3,W4,W5) none, each also as an array (i32[]:1,2;
// str[]:A=b,C=d; an empty text is an empty array), sd:{E;E;...} (structured data whose
// elements E are typed values) and sd[]:{...}|{...}. A backslash takes the next character
// as it is (\; \, \| \{ \} \\). The printed form of a value is its TEXT, so that what
// dizcall prints can be given back to it.
#pragma once

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <zt.h>

namespace dizcall {

// The blocks the parsed values point into; freed with the arena.
class Arena {
public:
    // An arena is neither copied nor assigned, because two of them holding the same pointers would
    // each free the blocks.
    Arena() = default;
    Arena(const Arena &) = delete;
    Arena &operator=(const Arena &) = delete;
    ~Arena()
    {
        for (void *p : blocks_)
            free(p);
    }
    // The block comes back zeroed and stays valid until the arena goes. A size of 0 still gets one
    // byte, and a failed allocation aborts, so callers use the result without testing it for null.
    void *alloc(size_t n)
    {
        void *p = calloc(1, n ? n : 1);
        if (!p)
            abort();
        blocks_.push_back(p);
        return p;
    }
    // The terminator is the last byte of the zeroed block, which memcpy leaves untouched.
    char *text(const std::string &s)
    {
        char *p = static_cast<char *>(alloc(s.size() + 1));
        memcpy(p, s.data(), s.size());
        return p;
    }

private:
    std::vector<void *> blocks_;
};

struct Value {
    // Still ZT_UNKNOWN when parseTyped finds no colon or no matching type word. When only the text
    // is bad the type is already set, so callers must go by the return value.
    zt_data_type_t type = ZT_UNKNOWN;
    zt_value_t value{};
};

// Splits text at sep outside braces, keeping backslash escapes for the parts' own reading.
inline std::vector<std::string> splitTop(const std::string &text, char sep)
{
    // There is one part more than there are splits, so an empty text gives one empty part. Callers
    // that want an empty list for an empty text must test for it first.
    std::vector<std::string> parts;
    std::string cur;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The escaped character is copied along with its backslash and not looked at, so it
        // neither splits nor changes the depth: "a\,b,c" at ',' gives "a\,b" and "c".
        if (c == '\\' && i + 1 < text.size()) {
            cur += c;
            cur += text[++i];
            continue;
        }
        if (c == '{')
            ++depth;
        else if (c == '}')
            --depth;
        // Separators inside braces belong to a nested value: "sd:{u32:1;u32:2};i32:3" at ';' gives
        // two parts, the first with its inner ';' intact.
        if (c == sep && depth == 0) {
            parts.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    parts.push_back(cur);
    return parts;
}

// Removes one level of escaping, so it must run once, on a text that will not be split again. A
// lone backslash at the end stays as it is.
inline std::string unescape(const std::string &s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size())
            ++i;
        out += s[i];
    }
    return out;
}

// Covers the separators and braces splitTop acts on, and the backslash itself. A colon needs no
// escape, since parseTyped cuts at the first one and leaves later ones in the text.
inline std::string escape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == ';' || c == ',' || c == '|' || c == '{' || c == '}')
            out += '\\';
        out += c;
    }
    return out;
}

// The six words of a handle: "W0,W1,W2,W3,W4,W5" (numbers in any C base).
inline bool parseHandle(const std::string &text, zt_resource_handle_t *h)
{
    const std::vector<std::string> w = splitTop(text, ',');
    if (w.size() != 6)
        return false;
    unsigned long v[6];
    for (int i = 0; i < 6; ++i) {
        char *end = nullptr;
        v[i] = strtoul(w[i].c_str(), &end, 0);
        // An empty word has to be refused by its own test: strtoul stops at its terminator, so
        // *end alone would pass it as 0.
        if (w[i].empty() || *end)
            return false;
    }
    // The first word is the low half of the header and the second the high half: 0x6001,0x0002
    // gives 0x00026001. The handle is written only once all six words have parsed.
    h->header = static_cast<zt_uint32_t>((v[0] & 0xffff) | ((v[1] & 0xffff) << 16));
    h->id.id1 = static_cast<zt_uint32_t>(v[2]);
    h->id.id2 = static_cast<zt_uint32_t>(v[3]);
    h->id.id3 = static_cast<zt_uint32_t>(v[4]);
    h->id.id4 = static_cast<zt_uint32_t>(v[5]);
    return true;
}

inline std::string handleText(const zt_resource_handle_t &h)
{
    // The longest text is two words of 6 characters, four of 10 and five commas, 57 in all, so it
    // fits with its terminator.
    char b[96];
    snprintf(b, sizeof b, "0x%04x,0x%04x,0x%08x,0x%08x,0x%08x,0x%08x", h.header & 0xffffu, h.header >> 16,
             h.id.id1, h.id.id2, h.id.id3, h.id.id4);
    return b;
}

struct TypeName {
    const char *name;
    zt_data_type_t scalar;
    zt_data_type_t array;
};
// The one table behind both reading and printing. A new row also needs a case in parseScalar and
// in scalarText. The row for none has no array type of its own and repeats ZT_NONE, which the
// lookups have to allow for.
inline const TypeName kTypes[] = {
    {"i32", ZT_INT32, ZT_INT32_ARRAY},      {"u32", ZT_UINT32, ZT_UINT32_ARRAY},
    {"i64", ZT_INT64, ZT_INT64_ARRAY},      {"u64", ZT_UINT64, ZT_UINT64_ARRAY},
    {"f32", ZT_FLOAT32, ZT_FLOAT32_ARRAY},  {"f64", ZT_FLOAT64, ZT_FLOAT64_ARRAY},
    {"str", ZT_CHAR_PTR, ZT_CHAR_PTR_ARRAY}, {"bin", ZT_BINARY_PTR, ZT_BINARY_PTR_ARRAY},
    {"h", ZT_RSRC_HANDLE_PTR, ZT_RSRC_HANDLE_PTR_ARRAY}, {"sd", ZT_SD_PTR, ZT_SD_PTR_ARRAY},
    {"none", ZT_NONE, ZT_NONE},
};

// Looks at the scalar column only, so an array type gives a null pointer, as an unknown type does.
inline const char *typeWord(zt_data_type_t t)
{
    for (const TypeName &n : kTypes) {
        if (n.scalar == t)
            return n.name;
    }
    return nullptr;
}

// Declared early because the parsers call each other: parseArray calls parseScalar, which for
// structured data calls parseTyped, which calls parseArray again.
bool parseScalar(Arena &arena, zt_data_type_t type, const std::string &text, zt_value_t *out);

// An array of the element type, its elements split at commas (sd: at '|').
inline bool parseArray(Arena &arena, zt_data_type_t elem, zt_data_type_t arrayType, const std::string &text,
                       zt_value_t *out)
{
    std::vector<std::string> parts;
    // Without this test an empty text would become one empty element, and "i32[]:" would then fail
    // as a bad number.
    if (!text.empty())
        parts = splitTop(text, arrayType == ZT_SD_PTR_ARRAY ? '|' : ',');
    // The elements lie in the same block, after the header: three of them take the offset of
    // elements plus three zt_value_t. Room for one is kept even when the count is 0.
    auto *a = static_cast<zt_array_t *>(arena.alloc(offsetof(zt_array_t, elements) +
                                                    sizeof(zt_value_t) * (parts.empty() ? 1 : parts.size())));
    a->element_count = static_cast<zt_uint32_t>(parts.size());
    for (size_t i = 0; i < parts.size(); ++i)
        if (!parseScalar(arena, elem, parts[i], &a->elements[i]))
            return false;
    out->ptr_array = a;
    return true;
}

// "TYPE:TEXT" into a value.
inline bool parseTyped(Arena &arena, const std::string &word, Value *v)
{
    // Only the first colon separates, so "str:a:b" is the text "a:b".
    const size_t colon = word.find(':');
    if (colon == std::string::npos)
        return false;
    std::string type = word.substr(0, colon);
    const std::string text = word.substr(colon + 1);
    bool array = false;
    if (type.size() > 2 && type.compare(type.size() - 2, 2, "[]") == 0) {
        array = true;
        type.resize(type.size() - 2);
    }
    for (const TypeName &n : kTypes) {
        // The array test refuses "none[]", which would otherwise match the row for none.
        if (type != n.name || (array && n.scalar == ZT_NONE))
            continue;
        if (array) {
            v->type = n.array;
            return parseArray(arena, n.scalar, n.array, text, &v->value);
        }
        v->type = n.scalar;
        return parseScalar(arena, n.scalar, text, &v->value);
    }
    return false;
}

inline bool parseScalar(Arena &arena, zt_data_type_t type, const std::string &raw, zt_value_t *out)
{
    // Clears the wide member first, so that a narrower one such as val_int32 leaves no old bytes
    // beside it.
    out->val_uint64 = 0;
    char *end = nullptr;
    // Structured data keeps its escapes for its elements. Unescaped here, "{str:a\;b}" would split
    // into two elements instead of one holding "a;b".
    const std::string text = type == ZT_SD_PTR ? raw : unescape(raw);
    switch (type) {
    case ZT_NONE:
        return true;
    case ZT_INT32:
        // Base 0 takes the C prefixes: 0x10 is 16 and 010 is 8. The test after it refuses an empty
        // text and anything left over, as in "5x".
        out->val_int32 = static_cast<zt_int32_t>(strtol(text.c_str(), &end, 0));
        return !text.empty() && !*end;
    case ZT_UINT32:
        out->val_uint32 = static_cast<zt_uint32_t>(strtoul(text.c_str(), &end, 0));
        return !text.empty() && !*end;
    case ZT_INT64:
        out->val_int64 = strtoll(text.c_str(), &end, 0);
        return !text.empty() && !*end;
    case ZT_UINT64:
        out->val_uint64 = strtoull(text.c_str(), &end, 0);
        return !text.empty() && !*end;
    case ZT_FLOAT32:
        out->val_float32 = strtof(text.c_str(), &end);
        return !text.empty() && !*end;
    case ZT_FLOAT64:
        out->val_float64 = strtod(text.c_str(), &end);
        return !text.empty() && !*end;
    case ZT_CHAR_PTR:
        out->ptr_char = arena.text(text);
        return true;
    case ZT_BINARY_PTR: {
        if (text.size() % 2)
            return false;
        // Two digits make a byte, so "0a1f" has length 2 and the bytes 0x0a and 0x1f. An empty
        // text gives a block of length 0, not a null pointer.
        auto *b = static_cast<zt_binary_t *>(arena.alloc(sizeof(zt_binary_t) + text.size() / 2));
        b->length = static_cast<zt_uint32_t>(text.size() / 2);
        for (size_t i = 0; i < b->length; ++i) {
            const std::string byte = text.substr(2 * i, 2);
            b->data[i] = static_cast<zt_uint8_t>(strtoul(byte.c_str(), &end, 16));
            if (*end)
                return false;
        }
        out->ptr_binary = b;
        return true;
    }
    case ZT_RSRC_HANDLE_PTR: {
        auto *h = static_cast<zt_resource_handle_t *>(arena.alloc(sizeof(zt_resource_handle_t)));
        out->ptr_rsrc_handle = h;
        return parseHandle(text, h);
    }
    case ZT_SD_PTR: {
        // The size test comes first because front and back need a non-empty string and the substr
        // below takes two characters off.
        if (raw.size() < 2 || raw.front() != '{' || raw.back() != '}')
            return false;
        const std::string inner = raw.substr(1, raw.size() - 2);
        std::vector<std::string> parts;
        if (!inner.empty())
            parts = splitTop(inner, ';');
        auto *sd = static_cast<zt_structured_data_t *>(
            arena.alloc(offsetof(zt_structured_data_t, elements) +
                        sizeof(zt_structured_data_element_t) * (parts.empty() ? 1 : parts.size())));
        sd->element_count = static_cast<zt_uint32_t>(parts.size());
        for (size_t i = 0; i < parts.size(); ++i) {
            Value e;
            // An element can be an array or structured data itself, so this recurses once for each
            // level of braces.
            if (!parseTyped(arena, parts[i], &e))
                return false;
            sd->elements[i].data_type = e.type;
            // Copies just the union. Blocks it points to belong to the same arena as sd, so they
            // live equally long.
            sd->elements[i].value = e.value;
        }
        out->ptr_sd = sd;
        return true;
    }
    default:
        return false;
    }
}

// Declared early because scalarText prints the elements of structured data through it, and it
// calls scalarText in turn.
std::string valueText(zt_data_type_t type, const zt_value_t &v);

inline std::string scalarText(zt_data_type_t type, const zt_value_t &v)
{
    char b[64];
    switch (type) {
    case ZT_NONE: return "";
    case ZT_INT32: snprintf(b, sizeof b, "%d", v.val_int32); return b;
    case ZT_UINT32: snprintf(b, sizeof b, "%u", v.val_uint32); return b;
    case ZT_INT64: snprintf(b, sizeof b, "%lld", static_cast<long long>(v.val_int64)); return b;
    case ZT_UINT64: snprintf(b, sizeof b, "%llu", static_cast<unsigned long long>(v.val_uint64)); return b;
    case ZT_FLOAT32: snprintf(b, sizeof b, "%g", static_cast<double>(v.val_float32)); return b;
    case ZT_FLOAT64: snprintf(b, sizeof b, "%g", v.val_float64); return b;
    case ZT_CHAR_PTR: return v.ptr_char ? escape(v.ptr_char) : "";
    case ZT_BINARY_PTR: {
        std::string s;
        // A null pointer ends the loop at once and prints as an empty text.
        for (zt_uint32_t i = 0; v.ptr_binary && i < v.ptr_binary->length; ++i) {
            // Always two digits, since the parser reads the text in pairs.
            snprintf(b, sizeof b, "%02x", v.ptr_binary->data[i]);
            s += b;
        }
        return s;
    }
    case ZT_RSRC_HANDLE_PTR: return v.ptr_rsrc_handle ? handleText(*v.ptr_rsrc_handle) : "";
    case ZT_SD_PTR: {
        std::string s = "{";
        for (zt_uint32_t i = 0; v.ptr_sd && i < v.ptr_sd->element_count; ++i) {
            const zt_structured_data_element_t &e = v.ptr_sd->elements[i];
            if (i)
                s += ';';
            s += valueText(e.data_type, e.value);
        }
        return s + "}";
    }
    default: return "";
    }
}

// The typed text of a value inside structured data ("u32:5"), or of an array element.
inline std::string valueText(zt_data_type_t type, const zt_value_t &v)
{
    // A scalar gives "u32:5" and an array "u32[]:1,2", with the type written once and not for each
    // element.
    for (const TypeName &n : kTypes) {
        if (n.scalar == type)
            return std::string(n.name) + ":" + scalarText(type, v);
        if (n.array == type && n.scalar != ZT_NONE)
            return std::string(n.name) + "[]:" +
                   [&] {
                       std::string s;
                       const zt_array_t *a = v.ptr_array;
                       for (zt_uint32_t i = 0; a && i < a->element_count; ++i) {
                           if (i)
                               s += type == ZT_SD_PTR_ARRAY ? '|' : ',';
                           s += scalarText(n.scalar, a->elements[i]);
                       }
                       return s;
                   }();
    }
    char b[32];
    // A type outside the table prints its number and no text. The colon is kept because printed
    // cuts there.
    snprintf(b, sizeof b, "type%d:", static_cast<int>(type));
    return b;
}

// The printed TEXT of a value (its typed text without the type).
inline std::string printed(zt_data_type_t type, const zt_value_t &v)
{
    const std::string t = valueText(type, v);
    // No type word contains a colon, so the first one ends the type and "str:a:b" prints as "a:b".
    return t.substr(t.find(':') + 1);
}

} // namespace dizcall
