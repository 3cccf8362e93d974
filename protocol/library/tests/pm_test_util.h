// Helpers of the protocol library's tests: running a reference script and reading its
// tab-separated lines, hex text, and client values described in a tiny language (see
// pmsg_values_ref.py) built into memory that the test owns.
#ifndef PM_TEST_UTIL_H
#define PM_TEST_UTIL_H

#include <gtest/gtest.h>

#include <zt_pmsg.h>

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace pmtest {

using Bytes = std::vector<unsigned char>;

// Runs `command` and returns its output split into lines of tab-separated fields.
inline std::vector<std::vector<std::string>> run_script(const std::string &command)
{
    std::vector<std::vector<std::string>> lines;
    FILE *f = popen(command.c_str(), "r");
    // A function that returns a value cannot use ASSERT, so the failure is recorded here and the
    // caller gets an empty list.
    EXPECT_NE(f, nullptr) << command;
    if (f == nullptr)
        return lines;
    std::string out;
    char buf[65536];
    size_t n;
    // The output is read to its end before pclose, so the script cannot be left waiting on a full
    // pipe. A nonzero exit status fails the test, but what was read is still parsed.
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(f), 0) << command;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> fields;
        size_t start = 0;
        // Empty fields are kept, so columns hold their positions: "a", tab, tab, "b" gives three
        // fields. The text after the last tab is added below, which means that even an empty line
        // has one field.
        for (size_t tab; (tab = line.find('\t', start)) != std::string::npos; start = tab + 1)
            fields.push_back(line.substr(start, tab - start));
        fields.push_back(line.substr(start));
        lines.push_back(fields);
    }
    return lines;
}

// Takes two digits at a time, so "0aff" gives the bytes 10 and 255. A last digit without a partner
// is ignored, and a pair that does not start with a hex digit makes stoul throw.
inline Bytes unhex(const std::string &hex)
{
    Bytes b;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return b;
}

// The inverse of unhex, in lower case: 0xe9 gives 14 and 9, hence "e9". Comparing such strings
// lets a failed check print the bytes.
inline std::string hex(const void *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        unsigned c = static_cast<const unsigned char *>(p)[i];
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}
inline std::string hex(const Bytes &b) { return hex(b.data(), b.size()); }

// Client values built from descriptions; the builder owns every block it makes.
class ClientBuilder {
public:
    // The union does not tell which member is in use, so the type has to travel beside it.
    struct Value {
        zt_data_type_t type;
        zt_value_t value;
    };

    // Parses one whole description. The helpers share the cursor `p` by reference and each leaves
    // it behind what it consumed. Pointers in the result lead into blocks of this builder and end
    // with it.
    Value parse(const std::string &text)
    {
        const char *p = text.c_str();
        Value v = value(p);
        EXPECT_EQ(*p, '\0') << "trailing text in " << text;
        return v;
    }

private:
    // Growth of the vector moves the owning pointers but not the blocks, so values handed out
    // earlier stay valid.
    std::vector<std::unique_ptr<unsigned char[]>> blocks_;

    // The trailing parentheses zero the block. Strings rely on this for their NUL, and structures
    // for the fields that are never set.
    unsigned char *block(size_t n)
    {
        blocks_.emplace_back(new unsigned char[n < 8 ? 8 : n]());
        return blocks_.back().get();
    }

    // Moves the cursor only on a match, so the caller can try one word after another from the same
    // place.
    static bool starts(const char *&p, const char *word)
    {
        size_t n = strlen(word);
        if (strncmp(p, word, n) != 0)
            return false;
        p += n;
        return true;
    }

    static Bytes hexrun(const char *&p)
    {
        const char *start = p;
        while (isxdigit(static_cast<unsigned char>(*p)))
            ++p;
        return unhex(std::string(start, p));
    }

    // strtoll stops at LLONG_MAX, so larger values are read again as unsigned and carried in the
    // same 64 bits: 18446744073709551615 comes back as -1, and the caller's cast to uint64_t
    // restores it.
    static long long number(const char *&p)
    {
        char *end;
        long long v = strtoll(p, &end, 10);
        if (*p != '-' && v == LLONG_MAX)
            v = static_cast<long long>(strtoull(p, &end, 10));
        p = end;
        return v;
    }

    // Expects the cursor just behind the opening parenthesis and leaves it behind the closing one.
    // The empty list needs its own test because the loop begins by parsing a value.
    std::vector<Value> list(const char *&p)
    {
        std::vector<Value> items;
        if (*p == ')') {
            ++p;
            return items;
        }
        for (;;) {
            items.push_back(value(p));
            // The character after an item is consumed in either case: a closing parenthesis ends
            // the list, and anything else counts as a separator.
            if (*p++ == ')')
                return items;
        }
    }

    // Recognises a value by its leading word and calls itself through list() for the contents of
    // structured data and arrays, so nested blocks are made before the block that points to them.
    Value value(const char *&p)
    {
        Value v{ZT_NONE, {}};
        // Clears all eight bytes, so a 32-bit scalar leaves the rest of the value zero.
        memset(&v.value, 0, sizeof v.value);
        struct Scalar {
            const char *word;
            zt_data_type_t type;
        };
        static const Scalar scalars[] = {{"i32:", ZT_INT32}, {"u32:", ZT_UINT32}, {"i64:", ZT_INT64},
                                         {"u64:", ZT_UINT64}, {"f32:", ZT_FLOAT32}, {"f64:", ZT_FLOAT64}};
        if (starts(p, "none"))
            return v;
        for (const Scalar &s : scalars) {
            if (starts(p, s.word)) {
                v.type = s.type;
                // Floats are written as the decimal number of their bit pattern: f32:1065353216 is
                // 0x3F800000, or 1.0. Negative integers wrap in the cast, so i32:-1 stores
                // 0xFFFFFFFF.
                long long n = number(p);
                if (s.type == ZT_INT32 || s.type == ZT_UINT32 || s.type == ZT_FLOAT32)
                    v.value.val_uint32 = static_cast<uint32_t>(n);
                else
                    v.value.val_uint64 = static_cast<uint64_t>(n);
                return v;
            }
        }
        if (starts(p, "str:")) {
            Bytes b = hexrun(p);
            // The extra byte stays zero and ends the string: str:6162 becomes "ab" and its NUL.
            unsigned char *q = block(b.size() + 1);
            if (!b.empty())
                memcpy(q, b.data(), b.size());
            v.type = ZT_CHAR_PTR;
            v.value.ptr_char = reinterpret_cast<char *>(q);
        } else if (starts(p, "bin:") || starts(p, "sbs:")) {
            // The cursor is already four characters past the start of the word, so this looks back
            // at its first letter. It has to happen before hexrun moves the cursor.
            bool sbs = p[-4] == 's';
            Bytes b = hexrun(p);
            // Both kinds share one layout, a 32-bit length and then the bytes: bin:0a0b holds the
            // length 2 followed by 0a 0b.
            unsigned char *q = block(4 + b.size());
            uint32_t n = static_cast<uint32_t>(b.size());
            memcpy(q, &n, 4);
            if (!b.empty())
                memcpy(q + 4, b.data(), b.size());
            v.type = sbs ? ZT_SBS_PTR : ZT_BINARY_PTR;
            v.value.ptr_binary = reinterpret_cast<zt_binary_t *>(q);
        } else if (starts(p, "rh:")) {
            auto *rh = reinterpret_cast<zt_resource_handle_t *>(block(sizeof(zt_resource_handle_t)));
            uint32_t w[5];
            // Five numbers have four dots between them, so nothing is skipped after the fifth.
            for (int i = 0; i < 5; ++i) {
                w[i] = static_cast<uint32_t>(number(p));
                if (i < 4)
                    ++p; // '.'
            }
            memcpy(rh, w, sizeof w);
            v.type = ZT_RSRC_HANDLE_PTR;
            v.value.ptr_rsrc_handle = rh;
        } else if (starts(p, "sd(")) {
            std::vector<Value> items = list(p);
            // Eight bytes come before the elements and each element takes 16, its type and its
            // value, so two elements need 40.
            auto *sd = reinterpret_cast<zt_structured_data_t *>(block(8 + 16 * items.size()));
            sd->element_count = static_cast<uint32_t>(items.size());
            for (size_t i = 0; i < items.size(); ++i) {
                sd->elements[i].data_type = items[i].type;
                sd->elements[i].value = items[i].value;
            }
            v.type = ZT_SD_PTR;
            v.value.ptr_sd = sd;
        } else if (*p == 'a') {
            ++p;
            // The number is the type of the array itself, not of its elements.
            v.type = static_cast<zt_data_type_t>(number(p));
            ++p; // '('
            std::vector<Value> items = list(p);
            // Elements are bare values of eight bytes, and the types parsed with them are dropped.
            // The text must therefore list elements that suit the array type, since nothing here
            // compares the two.
            auto *a = reinterpret_cast<zt_array_t *>(block(8 + 8 * items.size()));
            a->element_count = static_cast<uint32_t>(items.size());
            for (size_t i = 0; i < items.size(); ++i)
                a->elements[i] = items[i].value;
            v.value.ptr_array = a;
        } else {
            ADD_FAILURE() << "cannot parse " << p;
            // Jumping to the end keeps parse() from also reporting the unread rest as trailing
            // text.
            p += strlen(p);
        }
        return v;
    }
};

// True when two client values of one type hold the same contents; a mismatch is
// reported with its path.
inline bool same_value(zt_data_type_t t, const zt_value_t &a, const zt_value_t &b,
                       const std::string &path = "value")
{
    switch (t) {
    case ZT_NONE:
        return true;
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        // Floats are compared by their bits, so a NaN equals itself and 0.0 differs from -0.0.
        // EXPECT_EQ only reports, so the result is worked out again for the return.
        EXPECT_EQ(a.val_uint32, b.val_uint32) << path;
        return a.val_uint32 == b.val_uint32;
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        EXPECT_EQ(a.val_uint64, b.val_uint64) << path;
        return a.val_uint64 == b.val_uint64;
    case ZT_CHAR_PTR:
        EXPECT_STREQ(a.ptr_char, b.ptr_char) << path;
        // Neither string may be null here: EXPECT_STREQ accepts that, strcmp does not.
        return strcmp(a.ptr_char, b.ptr_char) == 0;
    case ZT_BINARY_PTR:
    case ZT_SBS_PTR: {
        uint32_t n = a.ptr_binary->length;
        // The lengths are compared first, so memcmp never reads past the shorter value.
        bool same = n == b.ptr_binary->length && memcmp(a.ptr_binary->data, b.ptr_binary->data, n) == 0;
        EXPECT_TRUE(same) << path;
        return same;
    }
    case ZT_RSRC_HANDLE_PTR: {
        bool same = memcmp(a.ptr_rsrc_handle, b.ptr_rsrc_handle, sizeof(zt_resource_handle_t)) == 0;
        EXPECT_TRUE(same) << path;
        return same;
    }
    case ZT_SD_PTR: {
        uint32_t n = a.ptr_sd->element_count;
        EXPECT_EQ(n, b.ptr_sd->element_count) << path;
        // With different counts the loop would run past the end of one side, so the comparison
        // stops here.
        if (n != b.ptr_sd->element_count)
            return false;
        bool same = true;
        for (uint32_t i = 0; i < n; ++i) {
            const auto &x = a.ptr_sd->elements[i], &y = b.ptr_sd->elements[i];
            EXPECT_EQ(x.data_type, y.data_type) << path << ".sd[" << i << "]";
            // The types must agree before the values are read, because both unions are read
            // through the type of `x`. After the first difference no further values are compared,
            // though the types still are.
            same = same && x.data_type == y.data_type &&
                   same_value(x.data_type, x.value, y.value, path + ".sd[" + std::to_string(i) + "]");
        }
        return same;
    }
    // Any type without a case above is taken for an array. The table gives the type of its
    // elements, and the recursion extends the path, for example to value.sd[1][0].
    default: {
        uint32_t n = a.ptr_array->element_count;
        EXPECT_EQ(n, b.ptr_array->element_count) << path;
        if (n != b.ptr_array->element_count)
            return false;
        bool same = true;
        auto et = static_cast<zt_data_type_t>(cu_dtc_base_types_1[t]);
        for (uint32_t i = 0; i < n; ++i)
            same = same && same_value(et, a.ptr_array->elements[i], b.ptr_array->elements[i],
                                      path + "[" + std::to_string(i) + "]");
        return same;
    }
    }
}

} // namespace pmtest

#endif // PM_TEST_UTIL_H
