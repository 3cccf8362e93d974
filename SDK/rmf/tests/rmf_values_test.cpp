// The value utilities against layouts worked out by hand: sizes of every form, a deep
// structured data value copied with a base, moved with memcpy and relocated, the
// relative form over the whole 64-bit slot, and the builders' single blocks.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <gtest/gtest.h>

#include <string>

#include <rmf.h>

using namespace kestiv_rmf;

namespace {

zt_value_t ptr(const void *p)
{
    zt_value_t v;
    v.val_uint64 = 0;
    v.ptr_char = static_cast<char *>(const_cast<void *>(p));
    return v;
}

zt_binary_t *binary(const char *bytes, zt_uint32_t n)
{
    auto b = static_cast<zt_binary_t *>(calloc(1, 4 + n + 4));
    b->length = n;
    memcpy(b->data, bytes, n);
    return b;
}

template <class T>
T *block(size_t bytes)
{
    return static_cast<T *>(calloc(1, bytes));
}

zt_array_t *array(zt_uint32_t n)
{
    auto a = block<zt_array_t>(8 + 8 * n + 8);
    a->element_count = n;
    return a;
}

zt_structured_data_t *sd(zt_uint32_t n)
{
    auto s = block<zt_structured_data_t>(8 + 16 * n + 16);
    s->element_count = n;
    return s;
}

int64_t slot64(const void *at)
{
    int64_t v;
    memcpy(&v, at, 8);
    return v;
}

// Deep equality of two values of one type.
bool sameValue(zt_data_type_t type, const zt_value_t &a, const zt_value_t &b)
{
    if (type >= ZT_INT32 && type <= ZT_FLOAT64)
        return a.val_uint64 == b.val_uint64;
    if (type < ZT_CHAR_PTR || type == ZT_SBS_PTR || type > ZT_SD_PTR_ARRAY)
        return true;
    if ((a.ptr_char == nullptr) != (b.ptr_char == nullptr))
        return false;
    if (a.ptr_char == nullptr)
        return true;
    switch (type) {
    case ZT_CHAR_PTR:
        return strcmp(a.ptr_char, b.ptr_char) == 0;
    case ZT_BINARY_PTR:
        return a.ptr_binary->length == b.ptr_binary->length &&
               memcmp(a.ptr_binary->data, b.ptr_binary->data, a.ptr_binary->length) == 0;
    case ZT_RSRC_HANDLE_PTR:
        return memcmp(a.ptr_rsrc_handle, b.ptr_rsrc_handle, 20) == 0;
    case ZT_SD_PTR: {
        if (a.ptr_sd->element_count != b.ptr_sd->element_count)
            return false;
        for (zt_uint32_t i = 0; i < a.ptr_sd->element_count; ++i) {
            const auto &x = a.ptr_sd->elements[i], &y = b.ptr_sd->elements[i];
            if (x.data_type != y.data_type || !sameValue(x.data_type, x.value, y.value))
                return false;
        }
        return true;
    }
    default: {
        if (a.ptr_array->element_count != b.ptr_array->element_count)
            return false;
        auto element = static_cast<zt_data_type_t>(cu_dtc_base_types_1[type]);
        for (zt_uint32_t i = 0; i < a.ptr_array->element_count; ++i)
            if (!sameValue(element, a.ptr_array->elements[i], b.ptr_array->elements[i]))
                return false;
        return true;
    }
    }
}

TEST(RmfValues, SizesOfEveryForm)
{
    zt_resource_handle_t h[3] = {{0x2001, {1, 2, 3, 4}}, {0x2002, {5, 6, 7, 8}}, {0x2003, {9, 9, 9, 9}}};
    zt_array_t *handles = array(4);
    handles->elements[0] = ptr(&h[0]);
    handles->elements[1] = ptr(nullptr);
    handles->elements[2] = ptr(&h[1]);
    handles->elements[3] = ptr(&h[2]);

    zt_array_t *strings = array(3);
    strings->elements[0] = ptr("a");
    strings->elements[2] = ptr("bcd");
    zt_binary_t *b1 = binary("x", 1), *b5 = binary("hello", 5);
    zt_array_t *binaries = array(2);
    binaries->elements[0] = ptr(b1);
    binaries->elements[1] = ptr(b5);
    zt_structured_data_t *s = sd(2);
    s->elements[0].data_type = ZT_CHAR_PTR;
    s->elements[0].value = ptr("ab");
    s->elements[1].data_type = ZT_INT32;
    zt_structured_data_t *one = sd(1);
    one->elements[0].data_type = ZT_INT32;
    zt_array_t *sds = array(2);
    sds->elements[0] = ptr(one);
    zt_array_t *ints = array(3), *empty = array(0);

    zt_value_t number;
    number.val_int64 = 42;
    const struct {
        const char *name;
        zt_data_type_t type;
        zt_value_t value;
        int size;
    } rows[] = {
        {"three handles and a null", ZT_RSRC_HANDLE_PTR_ARRAY, ptr(handles), 8 + 8 * 4 + 3 * 20},
        {"a string", ZT_CHAR_PTR, ptr("abc"), 4},
        {"a binary", ZT_BINARY_PTR, ptr(b5), 9},
        {"a handle", ZT_RSRC_HANDLE_PTR, ptr(&h[0]), 20},
        // header 8 + 2 elements, then "ab\0" rounded up to 8
        {"structured data", ZT_SD_PTR, ptr(s), 8 + 32 + 8},
        {"an int32 array", ZT_INT32_ARRAY, ptr(ints), 8 + 24},
        {"an empty numeric array", ZT_FLOAT64_ARRAY, ptr(empty), 8},
        // strings packed: 2 + 4
        {"strings with a null", ZT_CHAR_PTR_ARRAY, ptr(strings), 8 + 24 + 2 + 4},
        // binaries rounded up to 4: 5 -> 8, 9 -> 12
        {"binaries", ZT_BINARY_PTR_ARRAY, ptr(binaries), 8 + 16 + 8 + 12},
        // one structured data of one element (24) and a null
        {"structured data array", ZT_SD_PTR_ARRAY, ptr(sds), 8 + 16 + 24},
        {"a null string", ZT_CHAR_PTR, ptr(nullptr), 0},
        {"a number", ZT_INT64, number, 0},
        {"a structured byte string", ZT_SBS_PTR, ptr("abcd"), 0},
        {"no type", ZT_UNKNOWN, ptr("abcd"), 0},
        {"beyond the types", static_cast<zt_data_type_t>(23), ptr("abcd"), 0},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        zt_value_t v = r.value;
        EXPECT_EQ(RMSizeValue(r.type, &v, nullptr), r.size);
    }

    // The range spans the array and every handle, wherever they lie.
    RMAddrRange range = {reinterpret_cast<char *>(~uintptr_t{0}), nullptr};
    zt_value_t v = ptr(handles);
    RMSizeValue(ZT_RSRC_HANDLE_PTR_ARRAY, &v, &range);
    char *lo = std::min(reinterpret_cast<char *>(handles), reinterpret_cast<char *>(&h[0]));
    char *hi = std::max(reinterpret_cast<char *>(handles) + 40, reinterpret_cast<char *>(&h[3]));
    EXPECT_EQ(range.minAddr, lo);
    EXPECT_EQ(range.maxAddr, hi);
    RMAddrRange untouched = {reinterpret_cast<char *>(~uintptr_t{0}), nullptr};
    v = ptr(nullptr);
    RMSizeValue(ZT_CHAR_PTR, &v, &untouched);
    EXPECT_EQ(untouched.maxAddr, nullptr);

    for (void *p : {(void *)handles, (void *)strings, (void *)binaries, (void *)s, (void *)one,
                    (void *)sds, (void *)ints, (void *)empty, (void *)b1, (void *)b5})
        free(p);
}

// The deep value: structured data of a string, a 5-byte binary, a handle, an array of
// two structured data values (int32, string) and a null string. Its image, by hand:
//   0   header, 5 elements (88 bytes)
//   88  "hello\0" (6, to 96)      96  binary 5 (9, to 112)    112 handle (20, to 136)
//   136 array header + 2 slots (24): sd0 at 160 (40 + "x\0" at 200, to 208),
//       sd1 at 208 (40 + "yz\0" at 248, to 256); 120 bytes in all, to 256
//   null string: nothing; 256 bytes in all.
struct Deep {
    zt_binary_t *bin = binary("\x01\x02\x03\x04\x05", 5);
    zt_resource_handle_t handle = {0x6123, {0x11, 0x22, 0x33, 0x44}};
    zt_structured_data_t *sd0 = sd(2), *sd1 = sd(2), *top = sd(5);
    zt_array_t *arr = array(2);
    zt_value_t value;
    Deep()
    {
        sd0->elements[0].data_type = ZT_INT32;
        sd0->elements[0].value.val_int32 = -3;
        sd0->elements[1].data_type = ZT_CHAR_PTR;
        sd0->elements[1].value = ptr("x");
        sd1->elements[0].data_type = ZT_INT32;
        sd1->elements[0].value.val_int32 = 7;
        sd1->elements[1].data_type = ZT_CHAR_PTR;
        sd1->elements[1].value = ptr("yz");
        arr->elements[0] = ptr(sd0);
        arr->elements[1] = ptr(sd1);
        zt_data_type_t types[5] = {ZT_CHAR_PTR, ZT_BINARY_PTR, ZT_RSRC_HANDLE_PTR, ZT_SD_PTR_ARRAY,
                                   ZT_CHAR_PTR};
        zt_value_t values[5] = {ptr("hello"), ptr(bin), ptr(&handle), ptr(arr), ptr(nullptr)};
        for (int i = 0; i < 5; ++i) {
            top->elements[i].data_type = types[i];
            top->elements[i].value = values[i];
        }
        value = ptr(top);
    }
    ~Deep()
    {
        for (void *p : {(void *)bin, (void *)sd0, (void *)sd1, (void *)top, (void *)arr})
            free(p);
    }
};

TEST(RmfValues, DeepCopyWithABaseMovesAndRelocates)
{
    Deep d;
    ASSERT_EQ(RMSizeValue(ZT_SD_PTR, &d.value, nullptr), 256);
    auto buffer = static_cast<char *>(aligned_alloc(8, 256));
    memset(buffer, 0, 256);
    zt_value_t copy;
    char *p = buffer;
    RMCopyValue(ZT_SD_PTR, &d.value, &copy, &p, buffer);
    EXPECT_EQ(p - buffer, 256);
    EXPECT_EQ(copy.val_int64, 0) << "the value's own slot: its data at the base";
    // The slots of the image in relative form, where the layout puts them.
    const struct {
        size_t at;
        int64_t offset;
    } slots[] = {
        {8 + 8, 88},   {8 + 24, 96},  {8 + 40, 112}, {8 + 56, 136}, {8 + 72, -1},
        {136 + 8, 160}, {136 + 16, 208}, {160 + 8 + 16 + 8, 200}, {208 + 8 + 16 + 8, 248},
    };
    for (const auto &s : slots)
        EXPECT_EQ(slot64(buffer + s.at), s.offset) << "slot at " << s.at;
    EXPECT_STREQ(buffer + 88, "hello");
    EXPECT_EQ(memcmp(buffer + 112, &d.handle, 20), 0);
    EXPECT_STREQ(buffer + 248, "yz");

    // Moved as plain bytes to another 8-aligned place, then relocated there.
    auto moved = static_cast<char *>(aligned_alloc(8, 256));
    memcpy(moved, buffer, 256);
    memset(buffer, 0xAA, 256);
    zt_value_t there = copy;
    RMRelocValueRelToAbs(ZT_SD_PTR, &there, moved);
    EXPECT_EQ(there.ptr_char, moved);
    EXPECT_TRUE(sameValue(ZT_SD_PTR, there, d.value));
    EXPECT_EQ(there.ptr_sd->elements[4].value.ptr_char, nullptr) << "-1 relocates to null";
    // Every 8-byte slot of the image is aligned: read through the typed pointers.
    zt_array_t *a = there.ptr_sd->elements[3].value.ptr_array;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
    EXPECT_EQ(a->elements[1].ptr_sd->elements[0].value.val_int32, 7);
    free(buffer);
    free(moved);

    // Without a base: absolute pointers into the buffer, the same bytes used.
    buffer = static_cast<char *>(aligned_alloc(8, 256));
    p = buffer;
    RMCopyValue(ZT_SD_PTR, &d.value, &copy, &p, nullptr);
    EXPECT_EQ(p - buffer, 256);
    EXPECT_EQ(copy.ptr_char, buffer);
    EXPECT_TRUE(sameValue(ZT_SD_PTR, copy, d.value));
    EXPECT_EQ(copy.ptr_sd->elements[0].value.ptr_char, buffer + 88);
    free(buffer);
}

TEST(RmfValues, EmptyAndNullValuesCopyToNull)
{
    zt_array_t *empty = array(0);
    zt_value_t v = ptr(empty), out;
    EXPECT_EQ(RMSizeValue(ZT_INT32_ARRAY, &v, nullptr), 8);
    alignas(8) char buffer[16];
    char *p = buffer;
    out.val_int64 = 5;
    RMCopyValue(ZT_INT32_ARRAY, &v, &out, &p, nullptr);
    EXPECT_EQ(out.ptr_char, nullptr);
    EXPECT_EQ(p, buffer) << "nothing used";
    RMCopyValue(ZT_INT32_ARRAY, &v, &out, &p, buffer);
    EXPECT_EQ(out.val_int64, -1);
    EXPECT_EQ(p, buffer);
    v = ptr(nullptr);
    RMCopyValue(ZT_CHAR_PTR, &v, &out, &p, buffer);
    EXPECT_EQ(out.val_int64, -1);
    // A null element of a pointer array is -1 too, so that it relocates back to null.
    zt_array_t *strings = array(2);
    strings->elements[1] = ptr("q");
    v = ptr(strings);
    ASSERT_EQ(RMSizeValue(ZT_CHAR_PTR_ARRAY, &v, nullptr), 8 + 16 + 2);
    alignas(8) char image[32] = {};
    p = image;
    RMCopyValue(ZT_CHAR_PTR_ARRAY, &v, &out, &p, image);
    EXPECT_EQ(slot64(image + 8), -1);
    EXPECT_EQ(slot64(image + 16), 24);
    RMRelocValueRelToAbs(ZT_CHAR_PTR_ARRAY, &out, image);
    EXPECT_EQ(out.ptr_array->elements[0].ptr_char, nullptr);
    EXPECT_STREQ(out.ptr_array->elements[1].ptr_char, "q");
    // Numbers are copied as their 8 bytes, with or without a base.
    zt_value_t n;
    n.val_int64 = 0x0102030405060708;
    RMCopyValue(ZT_INT64, &n, &out, &p, image);
    EXPECT_EQ(out.val_int64, 0x0102030405060708);
    free(empty);
    free(strings);
}

TEST(RmfValues, RelocationReadsTheWholeSignedSlot)
{
    alignas(8) char base[8];
    const int64_t offsets[] = {8, int64_t{1} << 32 | 8, -16};
    for (int64_t off : offsets) {
        SCOPED_TRACE(off);
        zt_value_t v;
        v.val_int64 = off;
        RMRelocValueRelToAbs(ZT_CHAR_PTR, &v, base);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(v.ptr_char),
                  reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(off));
    }
    // Data whose own address is known: only what lies inside it moves.
    alignas(8) char image[64] = {};
    auto s = reinterpret_cast<zt_structured_data_t *>(image);
    s->element_count = 2;
    s->elements[0].data_type = ZT_CHAR_PTR;
    s->elements[0].value.val_int64 = 40;
    s->elements[1].data_type = ZT_INT32;
    s->elements[1].value.val_int64 = 40;
    strcpy(image + 40, "in");
    RMRelocDataRelToAbs(ZT_SD_PTR, image, image);
    EXPECT_STREQ(s->elements[0].value.ptr_char, "in");
    EXPECT_EQ(s->elements[1].value.val_int64, 40) << "a number is not a pointer";
}

TEST(RmfValues, BuildersMakeOneBlockLaidOutByHand)
{
    zt_array_t *f = RMMakeArrayImm(ZT_FLOAT32, 2, 1.5, 2.5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->element_count, 2u);
    float x[2];
    memcpy(&x[0], &f->elements[0], 4);
    memcpy(&x[1], &f->elements[1], 4);
    EXPECT_EQ(x[0], 1.5f);
    EXPECT_EQ(x[1], 2.5f);
    free(f);

    zt_array_t *i64 = RMMakeArrayImm(ZT_INT64, 2, zt_int64_t{-1}, zt_int64_t{1} << 40);
    EXPECT_EQ(i64->elements[0].val_int64, -1);
    EXPECT_EQ(i64->elements[1].val_int64, int64_t{1} << 40);
    free(i64);

    // Strings packed after the slots: "ab\0" at 32, "c\0" at 35.
    zt_array_t *s = RMMakeArrayImm(ZT_CHAR_PTR, 3, "ab", static_cast<char *>(nullptr), "c");
    auto base = reinterpret_cast<char *>(s);
    EXPECT_EQ(s->elements[0].ptr_char, base + 32);
    EXPECT_EQ(s->elements[1].ptr_char, nullptr);
    EXPECT_EQ(s->elements[2].ptr_char, base + 35);
    EXPECT_STREQ(s->elements[2].ptr_char, "c");
    free(s);

    // Binaries rounded up to 8: 9 bytes at 24, the next at 40.
    zt_binary_t *b = binary("12345", 5);
    zt_array_t *bins = RMMakeArrayImm(ZT_BINARY_PTR, 2, b, b);
    base = reinterpret_cast<char *>(bins);
    EXPECT_EQ(reinterpret_cast<char *>(bins->elements[0].ptr_binary), base + 24);
    EXPECT_EQ(reinterpret_cast<char *>(bins->elements[1].ptr_binary), base + 40);
    EXPECT_EQ(memcmp(bins->elements[1].ptr_binary->data, "12345", 5), 0);
    free(bins);

    // Structured data: element table (8 + 48), then "hi\0" rounded to 8, then the binary.
    zt_structured_data_t *d = RMMakeSdImm(3, ZT_CHAR_PTR, "hi", ZT_UINT32, 9u, ZT_BINARY_PTR, b);
    ASSERT_NE(d, nullptr);
    base = reinterpret_cast<char *>(d);
    EXPECT_EQ(d->element_count, 3u);
    EXPECT_EQ(d->elements[0].value.ptr_char, base + 56);
    EXPECT_EQ(d->elements[1].value.val_uint32, 9u);
    EXPECT_EQ(reinterpret_cast<char *>(d->elements[2].value.ptr_binary), base + 64);
    free(d);

    // Two structured data of (int32, string): header and slots 24, sd0 at 24 with "a" at
    // 64, sd1 at 72 with "bc" at 112.
    zt_array_t *sa = RMMakeSdArrayImm(2, 2, ZT_INT32, ZT_CHAR_PTR, 1, "a", 2, "bc");
    ASSERT_NE(sa, nullptr);
    base = reinterpret_cast<char *>(sa);
    EXPECT_EQ(reinterpret_cast<char *>(sa->elements[0].ptr_sd), base + 24);
    EXPECT_EQ(reinterpret_cast<char *>(sa->elements[1].ptr_sd), base + 72);
    EXPECT_EQ(sa->elements[1].ptr_sd->elements[0].value.val_int32, 2);
    EXPECT_EQ(sa->elements[1].ptr_sd->elements[1].value.ptr_char, base + 112);
    EXPECT_STREQ(sa->elements[1].ptr_sd->elements[1].value.ptr_char, "bc");
    free(sa);

    // From C arrays, by element type or array type.
    zt_int64_t wide[3] = {1, -2, 3};
    zt_array_t *w = RMMakeArray(ZT_INT64_ARRAY, 3, wide);
    EXPECT_EQ(w->elements[1].val_int64, -2);
    free(w);
    zt_uint32_t narrow[2] = {7, 0xFFFFFFFF};
    zt_array_t *n = RMMakeArray(ZT_UINT32, 2, narrow);
    EXPECT_EQ(n->elements[1].val_uint32, 0xFFFFFFFFu);
    free(n);
    const char *names[2] = {"one", "two"};
    zt_array_t *t = RMMakeArray(ZT_CHAR_PTR_ARRAY, 2, names);
    EXPECT_STREQ(t->elements[1].ptr_char, "two");
    EXPECT_EQ(t->elements[0].ptr_char, reinterpret_cast<char *>(t) + 24);
    free(t);
    free(b);
}

// An invalid type gives null before anything is allocated (the leak checkers of the
// sanitizer and valgrind builds see an allocation that was not handed out).
TEST(RmfValues, BuildersRefuseTypesOutOfRange)
{
    EXPECT_EQ(RMMakeSdImm(2, ZT_INT32, 1, ZT_UNKNOWN, 5), nullptr);
    EXPECT_EQ(RMMakeSdImm(1, 23, 5), nullptr);
    EXPECT_EQ(RMMakeSdArrayImm(1, 2, ZT_INT32, ZT_UNKNOWN, 1, 2), nullptr);
    EXPECT_EQ(RMMakeArrayImm(ZT_SBS_PTR, 1, "x"), nullptr);
    EXPECT_EQ(RMMakeArrayImm(ZT_INT32_ARRAY, 1, nullptr), nullptr);
    EXPECT_EQ(RMMakeArrayImm(ZT_NONE, 0), nullptr);
    EXPECT_EQ(RMMakeArray(ZT_SBS_PTR, 0, nullptr), nullptr);
    EXPECT_EQ(RMMakeArray(static_cast<zt_data_type_t>(40), 0, nullptr), nullptr);
}

} // namespace
