// The classification tables of the data type codes and the shared empty values.
#include <zt.h>

extern "C" {

const zt_uint16_t cu_dtc_table_1[ZT_DATA_TYPE_COUNT] = {
    0x0000, // ZT_UNKNOWN
    0x0002, // ZT_NONE
    0x0023, 0x0023, 0x0023, 0x0023, 0x0023, 0x0023, // numeric scalars
    0x000F, 0x000F, 0x000F, // string, binary, resource handle
    0x0007,                 // structured data
    0x000C,                 // structured byte string
    0x001F, 0x001F, 0x001F, 0x001F, 0x001F, 0x001F, // numeric arrays
    0x0017, 0x0017, 0x0017, 0x0017,                 // arrays of pointer types
};

const zt_int32_t cu_dtc_base_types_1[ZT_DATA_TYPE_COUNT] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    ZT_INT32, ZT_UINT32, ZT_INT64, ZT_UINT64, ZT_FLOAT32, ZT_FLOAT64,
    ZT_CHAR_PTR, ZT_BINARY_PTR, ZT_RSRC_HANDLE_PTR, ZT_SD_PTR,
};

namespace {
const zt_binary_t empty_binary = {0, {0}};
const zt_sbs_t empty_sbs = {0, {0}};
const zt_structured_data_t empty_sd = {0, 0, {}};
const zt_array_t empty_array = {0, 0, {}};
const zt_resource_handle_t invalid_handle = {0xFFFF3FFFu, {0, 0, 0, 0}};
} // namespace

const zt_char_t *cu_ptr_empty_char_1 = "";
const zt_binary_t *cu_ptr_empty_binary_1 = &empty_binary;
const zt_sbs_t *cu_ptr_empty_sbs_1 = &empty_sbs;
const zt_structured_data_t *cu_ptr_empty_sd_1 = &empty_sd;
const zt_array_t *cu_ptr_empty_array_1 = &empty_array;
const zt_resource_handle_t *cu_ptr_invld_rsrc_hndl_1 = &invalid_handle;

const zt_int64_t cu_int64_max = INT64_MAX;
const zt_int64_t cu_int64_min = INT64_MIN;
const zt_uint64_t cu_uint64_max = UINT64_MAX;

} // extern "C"
