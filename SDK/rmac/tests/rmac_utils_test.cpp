// Deep copies worked out by hand on this host's layouts: a 24-byte attribute entry,
// 16-byte structured-data elements, 8-byte array slots, every front part aligned to 8
// (a 5-byte binary takes 16), strings packed at the back. Each copy is checked to fill
// exactly its block, to own everything it points to, and to keep nulls null.
#include <stdarg.h>
#include <string.h>

#include <gtest/gtest.h>

#include <rmac.h>

namespace {

static_assert(sizeof(mc_attribute_t) == 24);

// Whether p lies inside the block [start, start + size).
bool inside(const void *p, const void *start, zt_int32_t size)
{
    auto c = static_cast<const char *>(p), s = static_cast<const char *>(start);
    return c >= s && c < s + size;
}

zt_structured_data_t *viaArgs(unsigned int count, ...)
{
    va_list ap;
    va_start(ap, count);
    zt_structured_data_t *sd = RMACUtilsV1::allocAndCopySd(count, &ap);
    va_end(ap);
    return sd;
}

struct OneElement {
    zt_uint32_t count = 1, pad = 0;
    zt_structured_data_element_t e{};
};

TEST(RmacUtils, StringElementGoesToTheBack)
{
    OneElement src;
    src.e.data_type = ZT_CHAR_PTR;
    char abc[] = "abc";
    src.e.value.ptr_char = abc;
    auto sd = reinterpret_cast<zt_structured_data_t *>(&src);
    ASSERT_EQ(RMACUtilsV1::sizeSd(sd), 28);
    zt_structured_data_t *copy = RMACUtilsV1::allocAndCopySd(sd);
    auto block = reinterpret_cast<char *>(copy);
    EXPECT_EQ(copy->element_count, 1u);
    EXPECT_EQ(reinterpret_cast<char *>(&copy->elements[0]), block + 8);
    EXPECT_EQ(copy->elements[0].data_type, ZT_CHAR_PTR);
    EXPECT_EQ(copy->elements[0].value.ptr_char, block + 24) << "the last 4 bytes";
    EXPECT_STREQ(copy->elements[0].value.ptr_char, "abc");
    abc[0] = 'x';
    EXPECT_STREQ(copy->elements[0].value.ptr_char, "abc");
    delete[] block;
}

TEST(RmacUtils, BinaryAndHandleAreCopiedToTheFront)
{
    alignas(8) unsigned char bin[16] = {};
    auto b = reinterpret_cast<zt_binary_t *>(bin);
    b->length = 5;
    memcpy(b->data, "\x01\x02\x03\x04\x05\xEE\xEE", 7); // bytes beyond the length are not copied
    zt_value_t v{};
    v.ptr_binary = b;
    EXPECT_EQ(RMACUtilsV1::sizeZtValue(ZT_BINARY_PTR, &v), 16);
    alignas(8) unsigned char block[16];
    memset(block, 0xAB, sizeof block);
    void *front = block, *back = block + sizeof block;
    zt_value_t out{};
    RMACUtilsV1::copyZtValue(ZT_BINARY_PTR, &v, &out, &front, &back);
    EXPECT_EQ(static_cast<void *>(out.ptr_binary), static_cast<void *>(block));
    EXPECT_EQ(front, static_cast<void *>(block + 16));
    EXPECT_EQ(memcmp(block, bin, 9), 0) << "length word and 5 bytes";
    for (int i = 9; i < 16; ++i)
        EXPECT_EQ(block[i], 0xAB) << "byte " << i << " stays unwritten";

    zt_resource_handle_t h{0x1234, {1, 2, 3, 4}};
    v.ptr_rsrc_handle = &h;
    EXPECT_EQ(RMACUtilsV1::sizeZtValue(ZT_RSRC_HANDLE_PTR, &v), 24);
    OneElement src;
    src.e.data_type = ZT_RSRC_HANDLE_PTR;
    src.e.value.ptr_rsrc_handle = &h;
    zt_structured_data_t *copy = RMACUtilsV1::allocAndCopySd(reinterpret_cast<zt_structured_data_t *>(&src));
    h.id.id1 = 99;
    const zt_resource_handle_t *c = copy->elements[0].value.ptr_rsrc_handle;
    EXPECT_TRUE(inside(c, copy, 48));
    EXPECT_EQ(c->header, 0x1234u);
    EXPECT_EQ(c->id.id1, 1u) << "the copy keeps the value of the time of copying";
    EXPECT_EQ(c->id.id4, 4u);
    delete[] reinterpret_cast<char *>(copy);
}

// Every pointer type, null in the source: null in the copy, and the sizes count the
// type's minimum.
TEST(RmacUtils, NullsCopyAsNulls)
{
    const struct {
        zt_data_type_t type;
        zt_int32_t size;
    } rows[] = {{ZT_CHAR_PTR, 1},       {ZT_BINARY_PTR, 8},       {ZT_RSRC_HANDLE_PTR, 24},
                {ZT_SD_PTR, 8},         {ZT_SBS_PTR, 0},          {ZT_INT32_ARRAY, 8},
                {ZT_CHAR_PTR_ARRAY, 8}, {ZT_BINARY_PTR_ARRAY, 8}, {ZT_RSRC_HANDLE_PTR_ARRAY, 8},
                {ZT_SD_PTR_ARRAY, 8}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.type);
        mc_attribute_t attr{nullptr, 7, row.type, {}};
        attr.mc_at_value.ptr_char = nullptr;
        EXPECT_EQ(RMACUtilsV1::sizeZtValue(row.type, &attr.mc_at_value), row.size);
        mc_attribute_t *copy = RMACUtilsV1::allocAndCopyAttrList(&attr, 1);
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->mc_at_name, nullptr);
        EXPECT_EQ(copy->mc_at_id, 7);
        EXPECT_EQ(copy->mc_at_dtype, row.type);
        EXPECT_EQ(copy->mc_at_value.ptr_char, nullptr);
        delete[] reinterpret_cast<char *>(copy);
    }
    EXPECT_EQ(RMACUtilsV1::allocAndCopyAttrList(nullptr, 0), nullptr);
    EXPECT_EQ(RMACUtilsV1::allocAndCopySd(nullptr), nullptr);
    EXPECT_EQ(viaArgs(0), nullptr);
}

// An attribute list of a string array (one null element), a handle array and nested
// structured data: sizes by hand, the copy fills its block and owns what it points to.
TEST(RmacUtils, AttributeListIsOneSelfContainedBlock)
{
    char a[] = "alpha";
    alignas(8) unsigned char strings[8 + 2 * 8];
    auto sa = reinterpret_cast<zt_array_t *>(strings);
    sa->element_count = 2;
    sa->elements[0].ptr_char = nullptr;
    sa->elements[1].ptr_char = a;
    zt_resource_handle_t h{1, {5, 6, 7, 8}};
    alignas(8) unsigned char handles[8 + 8];
    auto ha = reinterpret_cast<zt_array_t *>(handles);
    ha->element_count = 1;
    ha->elements[0].ptr_rsrc_handle = &h;
    OneElement inner;
    inner.e.data_type = ZT_INT64;
    inner.e.value.val_int64 = -5;
    char n1[] = "Names", n2[] = "Handles", n3[] = "Sd";
    mc_attribute_t list[3] = {{n1, 1, ZT_CHAR_PTR_ARRAY, {}}, {n2, 2, ZT_RSRC_HANDLE_PTR_ARRAY, {}},
                              {n3, 3, ZT_SD_PTR, {}}};
    list[0].mc_at_value.ptr_array = sa;
    list[1].mc_at_value.ptr_array = ha;
    list[2].mc_at_value.ptr_sd = reinterpret_cast<zt_structured_data_t *>(&inner);
    // entries 72; names 6 + 8 + 3; strings array 8 + 16 + 1 + 6; handles 8 + 8 + 24; sd 24
    const zt_int32_t size = RMACUtilsV1::sizeAttrList(list, 3);
    ASSERT_EQ(size, 72 + 17 + 31 + 40 + 24);
    mc_attribute_t *copy = RMACUtilsV1::allocAndCopyAttrList(list, 3);
    a[0] = 'X';
    h.id.id1 = 0;
    inner.e.value.val_int64 = 0;
    EXPECT_STREQ(copy[0].mc_at_name, "Names");
    EXPECT_STREQ(copy[2].mc_at_name, "Sd");
    EXPECT_TRUE(inside(copy[0].mc_at_name, copy, size));
    const zt_array_t *cs = copy[0].mc_at_value.ptr_array;
    EXPECT_EQ(reinterpret_cast<const char *>(cs), reinterpret_cast<char *>(copy) + 72);
    EXPECT_EQ(cs->element_count, 2u);
    EXPECT_EQ(cs->elements[0].ptr_char, nullptr);
    EXPECT_STREQ(cs->elements[1].ptr_char, "alpha");
    const zt_array_t *ch = copy[1].mc_at_value.ptr_array;
    EXPECT_TRUE(inside(ch->elements[0].ptr_rsrc_handle, copy, size));
    EXPECT_EQ(ch->elements[0].ptr_rsrc_handle->id.id1, 5u);
    EXPECT_EQ(copy[2].mc_at_value.ptr_sd->elements[0].value.val_int64, -5);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(copy[2].mc_at_value.ptr_sd) % 8, 0u);
    delete[] reinterpret_cast<char *>(copy);
}

TEST(RmacUtils, StructuredDataFromArguments)
{
    char s[] = "text";
    zt_structured_data_t *sd = viaArgs(4, ZT_INT64, static_cast<zt_int64_t>(-1) << 40, ZT_FLOAT32,
                                       1.5f, ZT_UINT32, 7u, ZT_CHAR_PTR, s);
    ASSERT_NE(sd, nullptr);
    ASSERT_EQ(sd->element_count, 4u);
    EXPECT_EQ(sd->elements[0].data_type, ZT_INT64);
    EXPECT_EQ(sd->elements[0].value.val_int64, static_cast<zt_int64_t>(-1) << 40);
    EXPECT_EQ(sd->elements[1].data_type, ZT_FLOAT32);
    EXPECT_EQ(sd->elements[1].value.val_float32, 1.5f);
    EXPECT_EQ(sd->elements[2].value.val_uint32, 7u);
    s[0] = 'X';
    EXPECT_STREQ(sd->elements[3].value.ptr_char, "text") << "copied deeply";
    delete[] reinterpret_cast<char *>(sd);
}

} // namespace
