// Command pieces: strings, attribute lists, values and structured data in protocol form,
// converted straight into their place in the command buffer.
#include "mc_bld_proto_cmd.h"

#include <zt_pmsg.h>

#include "mc_sess_error.h"

namespace {

const char *insert_name(const char *name) { return name != nullptr ? name : ""; }

// 32-bit sums of the sizing: false (error 24 made current) when one would wrap.
bool add_size(zt_uint32_t *total, zt_uint64_t amount)
{
    if (amount > zt_uint64_t(~*total)) {
        IMC_SET_ERROR(24);
        return false;
    }
    *total += zt_uint32_t(amount);
    return true;
}

} // namespace

int imc_pmsg_error(int pmsg_rc, const char *name, zt_uint32_t dtype)
{
    const unsigned type = dtype;
    switch (pmsg_rc) {
    case ZT_PMSG_BAD_DATA_TYPE:
        return IMC_SET_ERROR(28, insert_name(name), type);
    case ZT_PMSG_NULL_POINTER:
        return IMC_SET_ERROR(29, insert_name(name), type);
    case ZT_PMSG_NEGATIVE_SBS:
        return IMC_SET_ERROR(30, insert_name(name));
    case ZT_PMSG_NOT_IN_SD:
        return IMC_SET_ERROR(31, insert_name(name));
    case ZT_PMSG_NO_ROOM:
        return IMC_SET_ERROR(18);
    case ZT_PMSG_INVALID_STRING:
        return IMC_SET_ERROR(36);
    default:
        return IMC_INTERNAL_ERROR();
    }
}

int imc_bld_proto_cmd_string(cu_iconv_t conv, const zt_char_t *s, zt_uint32_t size, zt_uint8_t *cmd,
                             zt_uint8_t **cursor, zt_uint32_t field)
{
    if (s == nullptr) {
        imc_cmd_put(cmd + field, IMC_NO_OFFSET);
        return 0;
    }
    const zt_uint32_t length = imc_cmd_u32(cmd);
    const zt_uint64_t at = zt_uint64_t(*cursor - cmd);
    if (at > length)
        return IMC_INTERNAL_ERROR();
    unsigned int space = unsigned(length - at);
    unsigned int in_length = size;
    if (conv == nullptr) { // no converter: the text is already in the protocol code set
        const size_t n = in_length != 0 ? in_length : strlen(reinterpret_cast<const char *>(s)) + 1;
        if (n > space)
            return IMC_SET_ERROR(18);
        memcpy(*cursor, s, n);
        imc_cmd_put(cmd + field, zt_uint32_t(at));
        *cursor += n;
        return 0;
    }
    char *out = reinterpret_cast<char *>(*cursor);
    const int rc = cu_iconv_str_1(conv, 0, const_cast<char *>(reinterpret_cast<const char *>(s)), &in_length,
                                  &out, &space);
    switch (rc) {
    case CU_ICONV_OK:
        if (out != reinterpret_cast<char *>(*cursor) || space > length - at)
            return IMC_INTERNAL_ERROR();
        imc_cmd_put(cmd + field, zt_uint32_t(at));
        *cursor += space;
        return 0;
    case CU_ICONV_INCOMPLETE:
        return IMC_SET_ERROR(36);
    case CU_ICONV_NO_ROOM:
        return IMC_SET_ERROR(18);
    default:
        return IMC_INTERNAL_ERROR();
    }
}

int imc_bld_proto_cmd_attrs_info(zt_uint16_t factor, const mc_attribute_t *attrs, zt_uint32_t count,
                                 zt_uint32_t *value_size, zt_uint32_t *names_size)
{
    *value_size = *names_size = 0;
    if (count == 0)
        return 0;
    zt_uint32_t names = 0;
    for (zt_uint32_t i = 0; i < count; ++i)
        if (attrs[i].mc_at_name != nullptr &&
            !add_size(&names, zt_uint64_t(factor) * strlen(reinterpret_cast<const char *>(attrs[i].mc_at_name)) + 1))
            return 24;
    zt_uint32_t size = 0, done = 0;
    const int rc = zt_pmsg_size_conv_protocol_values_1(factor, 0, ZT_UNKNOWN, count, attrs, IMC_ATTR_STRIDE,
                                                       IMC_ATTR_VALUE_OFF, IMC_ATTR_DTYPE_OFF, &size, &done);
    if (rc != 0) {
        if (done >= count)
            return IMC_INTERNAL_ERROR();
        return rc == ZT_PMSG_NO_ROOM ? IMC_SET_ERROR(24)
                                     : imc_pmsg_error(rc, reinterpret_cast<const char *>(attrs[done].mc_at_name),
                                                      attrs[done].mc_at_dtype);
    }
    *value_size = size;
    *names_size = names;
    return 0;
}

int imc_bld_proto_cmd_attrs_value(cu_iconv_t conv, const mc_attribute_t *attrs, zt_uint32_t count,
                                  zt_uint8_t *cmd, zt_uint32_t *used, zt_uint32_t first)
{
    if (count == 0)
        return 0;
    const zt_uint32_t area = imc_cmd_u32(cmd + 20), area_len = imc_cmd_u32(cmd + 24);
    if (area == IMC_NO_OFFSET || zt_uint64_t(area) + area_len > imc_cmd_u32(cmd))
        return IMC_INTERNAL_ERROR();
    zt_uint32_t done = 0;
    const int rc = zt_pmsg_build_conv_protocol_values_1(
        conv, 0, ZT_UNKNOWN, count, attrs, IMC_ATTR_STRIDE, IMC_ATTR_VALUE_OFF, IMC_ATTR_DTYPE_OFF, cmd + first,
        IMC_PATTR_SIZE, IMC_PATTR_VALUE_OFF, cmd + area, area_len, used, &done);
    if (rc == 0)
        return 0;
    if (done >= count)
        return IMC_INTERNAL_ERROR();
    return imc_pmsg_error(rc, reinterpret_cast<const char *>(attrs[done].mc_at_name), attrs[done].mc_at_dtype);
}

int imc_bld_proto_cmd_attrs(cu_iconv_t conv, const mc_attribute_t *attrs, zt_uint32_t count, zt_uint8_t *cmd,
                            zt_uint8_t **cursor, zt_uint32_t count_field, zt_uint32_t first)
{
    imc_cmd_put(cmd + count_field, count);
    for (zt_uint32_t i = 0; i < count; ++i) {
        const zt_uint32_t rec = first + i * IMC_PATTR_SIZE;
        if (int rc = imc_bld_proto_cmd_string(conv, attrs[i].mc_at_name, 0, cmd, cursor, rec))
            return rc;
        imc_cmd_put(cmd + rec + 4, attrs[i].mc_at_id);
        imc_cmd_put(cmd + rec + 8, attrs[i].mc_at_dtype);
    }
    return 0;
}

int imc_bld_proto_cmd_structured_data_info(zt_uint16_t factor, const char *name, const zt_structured_data_t *sd,
                                           zt_uint32_t *size)
{
    *size = 0;
    if (sd == nullptr)
        return 0;
    const int rc = zt_pmsg_size_conv_protocol_sd_1(factor, sd, size);
    if (rc == ZT_PMSG_NO_ROOM)
        return IMC_SET_ERROR(24);
    return rc != 0 ? imc_pmsg_error(rc, name, ZT_SD_PTR) : 0;
}

int imc_bld_proto_cmd_structured_data(cu_iconv_t conv, const char *name, const zt_structured_data_t *sd,
                                      zt_uint8_t *cmd, zt_uint32_t *used, zt_uint32_t anchor)
{
    const zt_uint32_t area = imc_cmd_u32(cmd + 20), area_len = imc_cmd_u32(cmd + 24);
    zt_pmsg_value_t slot{};
    int rc;
    if (sd == nullptr) {
        rc = zt_pmsg_build_conv_protocol_sd_1(conv, nullptr, &slot, nullptr, 0, used);
    } else {
        if (area == IMC_NO_OFFSET || zt_uint64_t(area) + area_len > imc_cmd_u32(cmd))
            return IMC_INTERNAL_ERROR();
        rc = zt_pmsg_build_conv_protocol_sd_1(conv, sd, &slot, cmd + area, area_len, used);
    }
    memcpy(cmd + anchor, &slot, sizeof slot);
    return rc != 0 ? imc_pmsg_error(rc, name, ZT_SD_PTR) : 0;
}
