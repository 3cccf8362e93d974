// Command pieces: what the command builders of every family put into a command buffer in
// protocol form (strings, attribute lists with values, structured data), each with one
// routine that sizes it before the buffer exists and one that writes it, and the mapping
// of the protocol message library's result codes to the library's errors.
//
// Command buffer regions: the 32-byte header, the family's fixed part, the value data
// area (header word 5 its offset, 0xFFFFFFFF for none; word 6 its length), the strings.
#pragma once

#include <stddef.h>
#include <string.h>

#include <cu_iconv.h>
#include <zt.h>

#include "mc_api.h"

constexpr zt_uint32_t IMC_NO_OFFSET = 0xFFFFFFFF;

// The stride and offsets the protocol library reads caller attributes by: this host's
// layout, not the 32-bit one.
constexpr zt_uint32_t IMC_ATTR_STRIDE = sizeof(mc_attribute_t);
constexpr zt_uint32_t IMC_ATTR_DTYPE_OFF = offsetof(mc_attribute_t, mc_at_dtype);
constexpr zt_uint32_t IMC_ATTR_VALUE_OFF = offsetof(mc_attribute_t, mc_at_value);
static_assert(IMC_ATTR_STRIDE == 24 && IMC_ATTR_DTYPE_OFF == 12 && IMC_ATTR_VALUE_OFF == 16,
              "mc_attribute_t on x86_64");
// The protocol attribute record: name, identifier, type, spare, the 8-byte value slot.
constexpr zt_uint32_t IMC_PATTR_SIZE = 24, IMC_PATTR_VALUE_OFF = 16;

inline zt_uint32_t imc_cmd_u32(const zt_uint8_t *p)
{
    zt_uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void imc_cmd_put(zt_uint8_t *p, zt_uint32_t v) { memcpy(p, &v, 4); }

// The protocol library's result code (of a size or build operation) as the library's
// error, made current: `name` and `dtype` are the message inserts.
int imc_pmsg_error(int pmsg_rc, const char *name, zt_uint32_t dtype);

// Writes one string field at `field` (an offset into cmd): converted at *cursor, which
// moves past its NUL. A null string writes 0xFFFFFFFF. `size` includes the NUL, 0 to
// measure. 36 invalid in the locale, 18 no room (the builder rebuilds), 1 otherwise.
int imc_bld_proto_cmd_string(cu_iconv_t conv, const zt_char_t *s, zt_uint32_t size, zt_uint8_t *cmd,
                             zt_uint8_t **cursor, zt_uint32_t field);

// Value data size and names size of an attribute list with expansion factor `factor`.
int imc_bld_proto_cmd_attrs_info(zt_uint16_t factor, const mc_attribute_t *attrs, zt_uint32_t count,
                                 zt_uint32_t *value_size, zt_uint32_t *names_size);
// The values of the list into the records at `first` (an offset into cmd) and the value
// data area of header words 5 and 6, from *used on.
int imc_bld_proto_cmd_attrs_value(cu_iconv_t conv, const mc_attribute_t *attrs, zt_uint32_t count,
                                  zt_uint8_t *cmd, zt_uint32_t *used, zt_uint32_t first);
// The count word at `count_field`, then each record's name, identifier and data type.
int imc_bld_proto_cmd_attrs(cu_iconv_t conv, const mc_attribute_t *attrs, zt_uint32_t count, zt_uint8_t *cmd,
                            zt_uint8_t **cursor, zt_uint32_t count_field, zt_uint32_t first);

// One structured-data argument: its value data size (0 for null), and its data written
// at *used of the value data area with its anchor at `anchor` (an offset into cmd).
int imc_bld_proto_cmd_structured_data_info(zt_uint16_t factor, const char *name, const zt_structured_data_t *sd,
                                           zt_uint32_t *size);
int imc_bld_proto_cmd_structured_data(cu_iconv_t conv, const char *name, const zt_structured_data_t *sd,
                                      zt_uint8_t *cmd, zt_uint32_t *used, zt_uint32_t anchor);
