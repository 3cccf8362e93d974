// Client values of every data type for the table tests, built by hand in the layouts of
// zt.h, a deep comparison of two client values that follows every pointer, column
// definitions, and a table's dump without the addresses that differ between runs.
#pragma once

#include <cmath>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include <SRTableDat.h>

namespace srtest {

// Type and qualifier go in as numbers, so that a C caller's values outside the
// enumerations can be given.
inline sr_column_struct_t column(const char *name, zt_uint32_t type, zt_uint32_t qualifier = SR_STANDARD,
                                 zt_value_t def = zt_value_t{}, sr_sd_def_struct_t *sd = nullptr)
{
    sr_column_struct_t c;
    // Clears padding and any member not set below, so two definitions built from the same
    // arguments don't differ in stray bytes.
    std::memset(&c, 0, sizeof c);
    // The name is not copied, so the caller's string must outlive the returned definition; the
    // same goes for sd.
    c.name = const_cast<char *>(name);
    // Copying the four bytes puts a number outside the enumeration into the field unchanged,
    // without a conversion to the enumeration type.
    std::memcpy(&c.type, &type, 4);
    std::memcpy(&c.qualifier, &qualifier, 4);
    c.default_value = def;
    c.sd_defn = sd;
    return c;
}

// A structured-data definition with fields a (ZT_INT32) and b (ZT_CHAR_PTR).
struct SdDef {
    SdDef()
    {
        // One zeroed block holds the header and both trailing fields: the size is the offset of
        // fields plus two entries, so a third field needs a larger count here as well as in
        // number_of_fields.
        def = static_cast<sr_sd_def_struct_t *>(
            std::calloc(1, offsetof(sr_sd_def_struct_t, fields) + 2 * sizeof(sr_typed_field_struct_t)));
        def->number_of_fields = 2;
        def->fields[0] = {ZT_INT32, const_cast<char *>("a")};
        def->fields[1] = {ZT_CHAR_PTR, const_cast<char *>("b")};
    }
    // The destructor frees def, so a copy would free the same block twice.
    SdDef(const SdDef &) = delete;
    SdDef &operator=(const SdDef &) = delete;
    ~SdDef() { std::free(def); }
    sr_sd_def_struct_t *def;
};

inline zt_value_t u64(zt_uint64_t v)
{
    zt_value_t x;
    x.val_uint64 = v;
    return x;
}

// Only four bytes carry the number; the rest of the union is zeroed first so that copies of the
// whole value are the same from run to run.
inline zt_value_t i32(zt_int32_t v)
{
    zt_value_t x;
    std::memset(&x, 0, sizeof x);
    x.val_int32 = v;
    return x;
}

// Stores the pointer's own bytes, so it can be read back through whichever pointer member fits the
// column type. What it points to is not copied and must outlive the value.
inline zt_value_t ptr(const void *p)
{
    zt_value_t x;
    std::memset(&x, 0, sizeof x);
    std::memcpy(&x, &p, sizeof p);
    return x;
}

// The dump, with the addresses of its hex dumps (which differ between runs) left out.
inline std::string dumpOf(SRTableDat &t)
{
    std::ostringstream out;
    t.dump(out);
    std::string text = out.str();
    std::string kept;
    std::istringstream lines(text);
    // A line such as "0x7f10 41 42" is kept as " 41 42": the cut starts at the first space, which
    // stays. A line beginning with "0x" must contain a space, or substr throws.
    for (std::string line; std::getline(lines, line);)
        kept += (line.rfind("0x", 0) == 0 ? line.substr(line.find(' ')) : line) + "\n";
    return kept;
}

// Owns the blocks that the values it makes point to.
class Values {
public:
    // The extra byte takes in the terminating zero.
    char *text(const std::string &s) { return store(s.c_str(), s.size() + 1); }
    zt_binary_t *binary(const std::string &bytes)
    {
        // The block starts with a 4-byte length that counts only the bytes after it: "bin" gives
        // the length 3, then the three bytes.
        std::string block(4, '\0');
        zt_uint32_t n = static_cast<zt_uint32_t>(bytes.size());
        std::memcpy(block.data(), &n, 4);
        block += bytes;
        return reinterpret_cast<zt_binary_t *>(store(block.data(), std::max<size_t>(block.size(), 8)));
    }
    zt_resource_handle_t *handle(zt_uint32_t header, zt_uint32_t a, zt_uint32_t b, zt_uint32_t c, zt_uint32_t d)
    {
        zt_resource_handle_t h{header, {a, b, c, d}};
        return reinterpret_cast<zt_resource_handle_t *>(store(&h, sizeof h));
    }
    zt_sbs_t *sbs(const std::string &fields)
    {
        std::string block(4, '\0');
        // This length is signed, unlike the one in binary(), and likewise leaves out its own four
        // bytes.
        zt_int32_t n = static_cast<zt_int32_t>(fields.size());
        std::memcpy(block.data(), &n, 4);
        block += fields;
        return reinterpret_cast<zt_sbs_t *>(store(block.data(), std::max<size_t>(block.size(), 8)));
    }
    struct Element {
        zt_data_type_t type;
        zt_value_t value;
    };
    zt_structured_data_t *sd(const std::vector<Element> &elements)
    {
        // The layout is an 8-byte header with the count in its first four bytes, then 16 bytes per
        // element: type at +0, value at +8. Element 1 thus has its type at 24 and its value at 32.
        // An empty list still gets room for one zeroed element.
        std::vector<char> block(8 + 16 * std::max<size_t>(elements.size(), 1), 0);
        zt_uint32_t n = static_cast<zt_uint32_t>(elements.size());
        std::memcpy(block.data(), &n, 4);
        for (size_t i = 0; i < elements.size(); ++i) {
            std::memcpy(block.data() + 8 + 16 * i, &elements[i].type, 4);
            std::memcpy(block.data() + 16 + 16 * i, &elements[i].value, 8);
        }
        return reinterpret_cast<zt_structured_data_t *>(store(block.data(), block.size()));
    }
    zt_array_t *array(const std::vector<zt_value_t> &elements)
    {
        // Values follow the 8-byte header directly, 8 bytes each, so three elements take 32 bytes.
        // No element type is stored; a reader must know it from the column.
        std::vector<char> block(8 + 8 * std::max<size_t>(elements.size(), 1), 0);
        zt_uint32_t n = static_cast<zt_uint32_t>(elements.size());
        std::memcpy(block.data(), &n, 4);
        for (size_t i = 0; i < elements.size(); ++i)
            std::memcpy(block.data() + 8 + 8 * i, &elements[i], 8);
        return reinterpret_cast<zt_array_t *>(store(block.data(), block.size()));
    }

    // One value of each column type 2..22, none of them empty.
    zt_value_t sample(zt_data_type_t type, int variant = 0)
    {
        zt_value_t v;
        std::memset(&v, 0, sizeof v);
        std::string tag = std::to_string(variant);
        switch (type) {
        case ZT_INT32: v.val_int32 = -123456 - variant; break;
        case ZT_UINT32: v.val_uint32 = 4000000000u + static_cast<unsigned>(variant); break;
        case ZT_INT64: v.val_int64 = -(1ll << 40) - variant; break;
        case ZT_UINT64: v.val_uint64 = (1ull << 63) + static_cast<unsigned>(variant); break;
        case ZT_FLOAT32: v.val_float32 = 1.25f + static_cast<float>(variant); break;
        case ZT_FLOAT64: v.val_float64 = -2.5e300 + variant; break;
        case ZT_CHAR_PTR: v.ptr_char = text("text " + tag); break;
        // The explicit length 4 keeps the leading zero byte, at which a plain C string would end;
        // the variant's digits follow it.
        case ZT_BINARY_PTR: v.ptr_binary = binary(std::string("\0\1\2\xff", 4) + tag); break;
        case ZT_RSRC_HANDLE_PTR: v.ptr_rsrc_handle = handle(0x10002, 1, 2, 3, static_cast<unsigned>(variant)); break;
        case ZT_SD_PTR: v.ptr_sd = structured(variant); break;
        // The length is given because the bytes include a zero. The variant is not used, so each
        // call yields equal contents.
        case ZT_SBS_PTR: v.ptr_sbs = sbs(std::string("\3\0\2\1abc", 7)); break;
        case ZT_SD_PTR_ARRAY: {
            zt_value_t a, b;
            a.ptr_sd = structured(variant);
            b.ptr_sd = structured(variant + 1);
            v.ptr_array = array({a, b});
            break;
        }
        default: {
            // The table is indexed by type without a range check, so only array types belong here.
            zt_data_type_t base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
            // Offsets 0, 7 and 9 set the elements apart, so a swapped or repeated one shows: for
            // ZT_UINT32 and variant 0 they are 4000000000, 4000000007 and 4000000009.
            v.ptr_array = array({sample(base, variant), sample(base, variant + 7), sample(base, variant + 9)});
            break;
        }
        }
        return v;
    }

private:
    // Covers a number, three kinds of pointer and a nested array in one value, so a deep copy or
    // comparison has to follow pointers two levels down. Only the number and the text depend on
    // the variant.
    zt_structured_data_t *structured(int variant)
    {
        zt_value_t i, s, b, h, a;
        i.val_int32 = 42 + variant;
        s.ptr_char = text("field " + std::to_string(variant));
        b.ptr_binary = binary("bin");
        h.ptr_rsrc_handle = handle(7, 8, 9, 10, 11);
        a.ptr_array = array({sample(ZT_UINT32, 1), sample(ZT_UINT32, 2)});
        return sd({{ZT_INT32, i}, {ZT_CHAR_PTR, s}, {ZT_BINARY_PTR, b}, {ZT_RSRC_HANDLE_PTR, h}, {ZT_UINT32_ARRAY, a}});
    }
    char *store(const void *data, size_t size)
    {
        // Each block has its own buffer, and appending to the deque moves no earlier one, so
        // pointers already handed out stay valid until the Values object is destroyed. Eight zero
        // bytes follow the data.
        blocks_.emplace_back(size + 8, '\0');
        std::memcpy(blocks_.back().data(), data, size);
        return blocks_.back().data();
    }
    std::deque<std::vector<char>> blocks_;
};

// Deep equality of two client values of one type; `why` names the first difference.
inline bool sameValue(zt_data_type_t type, const zt_value_t &a, const zt_value_t &b, std::string &why)
{
    // Returns false so that it can end an || chain. The message is built before why is
    // overwritten, so nested calls add their prefix to the inner text, as in "sd element 4: array
    // element 1: 32-bit value". When the values are equal, why is left as it was.
    auto differ = [&](const std::string &what) {
        why = what;
        return false;
    };
    switch (type) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_FLOAT32:
        // Floats are compared by their bits: a NaN equals the same NaN, while 0.0 and -0.0 differ.
        return a.val_uint32 == b.val_uint32 || differ("32-bit value");
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT64:
        return a.val_uint64 == b.val_uint64 || differ("64-bit value");
    case ZT_CHAR_PTR:
        return std::strcmp(a.ptr_char, b.ptr_char) == 0 || differ(std::string("text ") + a.ptr_char + " / " + b.ptr_char);
    case ZT_BINARY_PTR:
        // Lengths are compared first, so memcmp reads no further than either block's stated
        // length.
        return (a.ptr_binary->length == b.ptr_binary->length &&
                std::memcmp(a.ptr_binary->data, b.ptr_binary->data, a.ptr_binary->length) == 0) ||
               differ("binary");
    case ZT_RSRC_HANDLE_PTR:
        return std::memcmp(a.ptr_rsrc_handle, b.ptr_rsrc_handle, sizeof(zt_resource_handle_t)) == 0 ||
               differ("resource handle");
    case ZT_SBS_PTR:
        return (a.ptr_sbs->length == b.ptr_sbs->length &&
                std::memcmp(a.ptr_sbs->fields, b.ptr_sbs->fields, static_cast<size_t>(a.ptr_sbs->length)) == 0) ||
               differ("sbs");
    case ZT_SD_PTR: {
        if (a.ptr_sd->element_count != b.ptr_sd->element_count)
            return differ("sd count");
        for (zt_uint32_t i = 0; i < a.ptr_sd->element_count; ++i) {
            const auto &x = a.ptr_sd->elements[i], &y = b.ptr_sd->elements[i];
            // The types must agree before the recursion, which reads both unions through the one
            // type it is given.
            if (x.data_type != y.data_type)
                return differ("sd element type");
            if (!sameValue(x.data_type, x.value, y.value, why))
                return differ("sd element " + std::to_string(i) + ": " + why);
        }
        return true;
    }
    // Every type not listed above is taken for an array, and its elements are compared as the base
    // type found in the table. The counts must match first, since the loop runs to a's count and
    // indexes b with it.
    default: {
        if (a.ptr_array->element_count != b.ptr_array->element_count)
            return differ("array count");
        zt_data_type_t base = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
        for (zt_uint32_t i = 0; i < a.ptr_array->element_count; ++i)
            if (!sameValue(base, a.ptr_array->elements[i], b.ptr_array->elements[i], why))
                return differ("array element " + std::to_string(i) + ": " + why);
        return true;
    }
    }
}

} // namespace srtest
