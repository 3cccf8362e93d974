// The type classification tables and the shared empty values.
#include <gtest/gtest.h>

#include <zt.h>

namespace {

// Compares the type tables, the composite layouts and the shared constants with literal values, so
// that an accidental change to a code, a size or a constant fails here.
struct TypeCase {
    zt_data_type_t type;
    zt_uint16_t bits;
    zt_int32_t base;
};

// Expected values written out from the table of type codes, not computed.
const TypeCase kTypes[] = {
    {ZT_UNKNOWN, 0x00, 0},          {ZT_NONE, 0x02, 0},
    {ZT_INT32, 0x23, 0},            {ZT_UINT32, 0x23, 0},
    {ZT_INT64, 0x23, 0},            {ZT_UINT64, 0x23, 0},
    {ZT_FLOAT32, 0x23, 0},          {ZT_FLOAT64, 0x23, 0},
    {ZT_CHAR_PTR, 0x0F, 0},         {ZT_BINARY_PTR, 0x0F, 0},
    {ZT_RSRC_HANDLE_PTR, 0x0F, 0},  {ZT_SD_PTR, 0x07, 0},
    {ZT_SBS_PTR, 0x0C, 0},          {ZT_INT32_ARRAY, 0x1F, 2},
    {ZT_UINT32_ARRAY, 0x1F, 3},     {ZT_INT64_ARRAY, 0x1F, 4},
    {ZT_UINT64_ARRAY, 0x1F, 5},     {ZT_FLOAT32_ARRAY, 0x1F, 6},
    {ZT_FLOAT64_ARRAY, 0x1F, 7},    {ZT_CHAR_PTR_ARRAY, 0x17, 8},
    {ZT_BINARY_PTR_ARRAY, 0x17, 9}, {ZT_RSRC_HANDLE_PTR_ARRAY, 0x17, 10},
    {ZT_SD_PTR_ARRAY, 0x17, 11},
};

TEST(DataTypes, TablesClassifyEveryCode)
{
    // The type code is the index into both tables. For an array type the base is the code of its
    // element type, and for the other types it is 0.
    for (const TypeCase &c : kTypes) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(cu_dtc_table_1[c.type], c.bits);
        EXPECT_EQ(cu_dtc_base_types_1[c.type], c.base);
    }
    // A mask of 0 asks for no bits, so these two can be false only because the code is out of
    // range; 22 is the last valid one.
    EXPECT_FALSE(cu_dtc_has(23, 0));
    EXPECT_FALSE(cu_dtc_has(0xFFFFFFFFu, 0));
    // All requested bits must be present: 0x0C holds both, while 0x07 in the next check lacks the
    // flat one.
    EXPECT_TRUE(cu_dtc_has(ZT_SBS_PTR, CU_DTC_POINTER | CU_DTC_FLAT));
    EXPECT_FALSE(cu_dtc_has(ZT_SD_PTR, CU_DTC_FLAT));
}

TEST(DataTypes, CompositeSizes)
{
    // Element slots are full 8-byte values whatever the element type.
    EXPECT_EQ(offsetof(zt_array_t, elements) + 3 * sizeof(zt_value_t), 32u);
    // An element pairs a type code with an 8-byte value and takes 16 bytes, so two of them after
    // the 8-byte start give 40.
    EXPECT_EQ(offsetof(zt_structured_data_t, elements) + 2 * sizeof(zt_structured_data_element_t),
              40u);
}

TEST(DataTypes, SharedEmptyValues)
{
    EXPECT_STREQ(cu_ptr_empty_char_1, "");
    EXPECT_EQ(cu_ptr_empty_binary_1->length, 0u);
    EXPECT_EQ(cu_ptr_empty_sbs_1->length, 0);
    EXPECT_EQ(cu_ptr_empty_sd_1->element_count, 0u);
    EXPECT_EQ(cu_ptr_empty_array_1->element_count, 0u);
    EXPECT_EQ(cu_ptr_invld_rsrc_hndl_1->header, 0xFFFF3FFFu);
    // The OR is 0 only if all four parts are 0.
    EXPECT_EQ(cu_ptr_invld_rsrc_hndl_1->id.id1 | cu_ptr_invld_rsrc_hndl_1->id.id2 |
                  cu_ptr_invld_rsrc_hndl_1->id.id3 | cu_ptr_invld_rsrc_hndl_1->id.id4,
              0u);
    EXPECT_EQ(cu_int64_max, 0x7FFFFFFFFFFFFFFFLL);
    // Compared as unsigned because 0x8000000000000000 does not fit a signed 64-bit literal.
    EXPECT_EQ(static_cast<zt_uint64_t>(cu_int64_min), 0x8000000000000000ULL);
    EXPECT_EQ(cu_uint64_max, 0xFFFFFFFFFFFFFFFFULL);
}

} // namespace
