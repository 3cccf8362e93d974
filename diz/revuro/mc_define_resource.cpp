// Define resource (code 26): a new resource of a class from persistent attribute values,
// and undefine resource (27): removal of the resource a handle names; both with optional
// structured data for the resource manager, each in the four variants with one record
// per response.
#include "mc_cmd_func.h"

namespace {

// Define: the anchor of the structured data at 32, the class name's offset at 40, the
// attribute count at 44, the attribute records from 48.
constexpr zt_uint32_t DEFINE_CODE = 0x0000001A, DEFINE_ANCHOR = 32, DEFINE_CLASS = 40, DEFINE_COUNT = 44,
                      DEFINE_ATTRS = 48;
// At the limit, 48 + 24 x 178956968 = 4294967280, just below 2^32; one more attribute would wrap
// the 32-bit sum round to 8.
constexpr zt_uint32_t MAX_ATTRS = 0xAAAAAA8; // 48 + 24 x count fits 32 bits
// Undefine: the handle at 32, 0 at 52, the anchor at 56, the value data area from 64.
constexpr zt_uint32_t UNDEFINE_CODE = 0x0000001B, UNDEFINE_HANDLE = 32, UNDEFINE_ANCHOR = 56, UNDEFINE_FIXED = 64;
// The response: error data at 32, the ordering handle at 56, the class name's offset at
// 76, the resource's handle at 80.
constexpr zt_uint32_t RSP_MINIMUM = 104, RSP_ORDER = 56, RSP_CLASS = 76, RSP_HANDLE = 80;
// Passed to both the sizing and the writing helper, so the two passes use the same label for the
// argument.
const char *const DATA = "data";

// Define and undefine records share their layout.
static_assert(sizeof(mc_define_rsrc_rsp_t) == sizeof(mc_undefine_rsrc_rsp_t) &&
                  offsetof(mc_define_rsrc_rsp_t, mc_class_name) == offsetof(mc_undefine_rsrc_rsp_t, mc_class_name) &&
                  offsetof(mc_define_rsrc_rsp_t, mc_rsrc_hndl) == offsetof(mc_undefine_rsrc_rsp_t, mc_rsrc_hndl),
              "one mapping for both records");

// Fills a define or an undefine record through the define type, which the assertion above permits.
// If the class name fails, the error part already built is released, so a failed call leaves
// nothing converted behind.
int map(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_define_rsrc_rsp_t *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    if (int rc = imc_bld_clnt_rsp_string(conv, rsp, imc_rsp_u32(rsp + RSP_CLASS), &r->mc_class_name)) {
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
        return rc;
    }
    // Copied byte for byte, without character conversion; memcpy also makes no demand on the
    // alignment of the response buffer.
    memcpy(&r->mc_rsrc_hndl, rsp + RSP_HANDLE, sizeof r->mc_rsrc_hndl);
    return 0;
}
// Releases both parts even if the first release fails, and returns the first nonzero code: 0 and 5
// give 5, 3 and 5 give 3.
int unmap(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<mc_define_rsrc_rsp_t *>(record);
    const int a = imc_free_clnt_rsp_error(rsp, &r->mc_error);
    const int b = imc_free_clnt_rsp_string(rsp, &r->mc_class_name);
    return a != 0 ? a : b;
}
// Adapts the typed trace function to the untyped record pointer that the map table works with.
void trace_define(const void *r) { imc_trace_mc_define_rsrc_rsp_t(static_cast<const mc_define_rsrc_rsp_t *>(r)); }
void trace_undefine(const void *r)
{
    imc_trace_mc_undefine_rsrc_rsp_t(static_cast<const mc_undefine_rsrc_rsp_t *>(r));
}
// Declared ahead because the two map tables need these addresses, while the family macros further
// down take the tables as arguments.
int define_free(imc_clnt_rsp_t *b);
int undefine_free(imc_clnt_rsp_t *b);

} // namespace

// Shares map and unmap with the undefine table; record type, trace function, free function, trace
// id and type name are its own.
const imc_rsp_map_t imc_define_rsp_map = {sizeof(mc_define_rsrc_rsp_t), RSP_MINIMUM, nullptr, map, unmap,
                                          trace_define, define_free, IMC_TR_CB_DEFINE_RESOURCE,
                                          "mc_define_rsrc_rsp_t"};
const imc_rsp_map_t imc_undefine_rsp_map = {sizeof(mc_undefine_rsrc_rsp_t), RSP_MINIMUM, nullptr, map, unmap,
                                            trace_undefine, undefine_free, IMC_TR_CB_UNDEFINE_RESOURCE,
                                            "mc_undefine_rsrc_rsp_t"};

namespace {

// Has to stand after the map tables and before the family tables, which take define_builder and
// define_trampoline from it.
IMC_RSP_FAMILY(define, mc_define_rsrc_rsp_t, imc_define_rsp_map, IMC_DELIVER_SINGLE)
IMC_RSP_FAMILY(undefine, mc_undefine_rsrc_rsp_t, imc_undefine_rsp_map, IMC_DELIVER_SINGLE)

const imc_family_t DEFINE = {IMC_TR_DEFINE_RESOURCE_1, IMC_DELIVER_SINGLE, define_builder, define_trampoline,
                             sizeof(mc_define_rsrc_rsp_t), RSP_ORDER, IMC_TARGET_NONE, 0, 0, false};
// Matches DEFINE in delivery, ordering handle offset and target; the trace id, builder, trampoline
// and record type differ.
const imc_family_t UNDEFINE = {IMC_TR_UNDEFINE_RESOURCE_1, IMC_DELIVER_SINGLE, undefine_builder,
                               undefine_trampoline, sizeof(mc_undefine_rsrc_rsp_t), RSP_ORDER, IMC_TARGET_NONE, 0,
                               0, false};

// Works in two passes: first every part is sized, then the buffer is allocated and the parts are
// written. A part added to one pass must be added to the other, or the buffer will not match its
// contents.
int build_define(cu_iconv_t conv, const zt_char_t *class_name, const mc_attribute_t *attrs, zt_uint32_t count,
                 const zt_structured_data_t *data, zt_uint8_t **out)
{
    // Must come before the size below is computed, because that multiplication relies on the
    // limit.
    if (count > MAX_ATTRS)
        return IMC_SET_ERROR(24);
    // A null array is accepted with a count of 0, which defines a resource without attribute
    // values.
    if (attrs == nullptr && count != 0)
        return IMC_SET_ERROR(29, "attributes", 0u);
    // Room for one attribute record is kept even when there are none: 0 or 1 attributes give 48 +
    // 24 = 72 bytes, 3 give 120.
    const zt_uint32_t fixed = DEFINE_ATTRS + IMC_PATTR_SIZE * (count > 0 ? count : 1);
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        zt_uint32_t values = 0, names = 0, sd = 0;
        if (!b.add(fixed))
            return 24;
        // Yields two totals, one for the value data and one for the names, because the two go into
        // different areas of the command.
        if (int rc = imc_bld_proto_cmd_attrs_info(b.factor, attrs, count, &values, &names))
            return rc;
        if (!b.add(values) || !b.add(names))
            return 24;
        if (int rc = imc_bld_proto_cmd_structured_data_info(b.factor, DATA, data, &sd))
            return rc;
        if (!b.add(sd) || !b.add_string(class_name))
            return 24;
        if (int rc = b.allocate(DEFINE_CODE, fixed, true))
            return rc;
        // Runs through both value writers: the structured data starts at 0 and the attribute
        // values continue where it stopped. Resetting it in between would make them overlap.
        zt_uint32_t used = 0;
        if (int rc = b.placed(imc_bld_proto_cmd_structured_data(conv, DATA, data, b.cmd, &used, DEFINE_ANCHOR)))
            return rc;
        if (int rc = b.placed(imc_bld_proto_cmd_attrs_value(conv, attrs, count, b.cmd, &used, DEFINE_ATTRS)))
            return rc;
        // Needs the final total, so it follows the last value writer and precedes the strings.
        b.value_area_done(used);
        // Writes the count and the attribute records; the cursor is handed over by address so that
        // the names advance it and the class name placed next lands behind them.
        if (int rc = b.placed(imc_bld_proto_cmd_attrs(conv, attrs, count, b.cmd, &b.cursor, DEFINE_COUNT,
                                                      DEFINE_ATTRS)))
            return rc;
        return b.place(class_name, DEFINE_CLASS);
    });
}

// Same two passes as build_define, but the command carries no strings, so nothing follows the
// value data.
int build_undefine(cu_iconv_t conv, const zt_resource_handle_t &handle, const zt_structured_data_t *data,
                   zt_uint8_t **out)
{
    return imc_build_cmd(conv, out, [&](ImcCmdBuf &b) {
        zt_uint32_t sd = 0;
        if (!b.add(UNDEFINE_FIXED))
            return 24;
        if (int rc = imc_bld_proto_cmd_structured_data_info(b.factor, DATA, data, &sd))
            return rc;
        if (!b.add(sd))
            return 24;
        if (int rc = b.allocate(UNDEFINE_CODE, UNDEFINE_FIXED, true))
            return rc;
        // The handle fills the bytes from 32 up to 52. The 0 at 52 is not written here.
        memcpy(b.cmd + UNDEFINE_HANDLE, &handle, sizeof handle);
        zt_uint32_t used = 0;
        if (int rc = b.placed(imc_bld_proto_cmd_structured_data(conv, DATA, data, b.cmd, &used, UNDEFINE_ANCHOR)))
            return rc;
        // Called even without structured data, when no value bytes may have been used.
        b.value_area_done(used);
        return 0;
    });
}

// Common body of the four define variants. arg2 is the response pointer or the callback, arg3 the
// callback argument or null, and hndl a session or a command group, as variant tells. The lambdas
// capture by reference, so they must not be kept beyond this call.
int define(int variant, zt_uint32_t hndl, void *arg2, void *arg3, zt_char_t *class_name, mc_attribute_t *attrs,
           zt_uint32_t count, zt_structured_data_t *data)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    const bool cb = variant == IMC_VAR_BC || variant == IMC_VAR_AC;
    return imc_cmd_function(
        DEFINE, c,
        [&](zt_uint32_t id) {
            // Seven slots are exactly what the callback variants fill; the pointer variants leave
            // out arg3 and use six. Another traced argument needs a larger array.
            imc_tr_item items[7];
            size_t n = 0;
            items[n++] = imc_tr_value(hndl);
            items[n++] = imc_tr_value(arg2);
            if (cb)
                items[n++] = imc_tr_value(arg3);
            items[n++] = imc_tr_value(class_name);
            items[n++] = imc_tr_value(attrs);
            items[n++] = imc_tr_value(count);
            items[n++] = imc_tr_value(data);
            imc_tr_data(id, items, n);
        },
        [&] {
            imc_trace_class(class_name);
            // Tracing runs on unchecked arguments, so a null array with a nonzero count has to be
            // skipped here; build_define is what rejects it.
            if (attrs != nullptr)
                imc_trace_mc_attribute_t_array(attrs, count);
            if (data != nullptr)
                imc_trace_zt_structured_data_t(data);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build_define(conv, class_name, attrs, count, data, cmd); });
}

// Undefine counterpart of define, with the same meaning of variant, arg2 and arg3. The handle is a
// reference to the exported function's own by-value copy, which lives until that function returns.
int undefine(int variant, zt_uint32_t hndl, void *arg2, void *arg3, const zt_resource_handle_t &handle,
             zt_structured_data_t *data)
{
    const imc_cmd_call_t c{variant, hndl, arg2, arg3, nullptr};
    const bool cb = variant == IMC_VAR_BC || variant == IMC_VAR_AC;
    return imc_cmd_function(
        UNDEFINE, c,
        [&](zt_uint32_t id) {
            // Five items with a callback argument, four without, in the order of the exported
            // parameters.
            if (cb)
                imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(arg3), imc_tr_value(handle),
                                 imc_tr_value(data)});
            else
                imc_tr_data(id, {imc_tr_value(hndl), imc_tr_value(arg2), imc_tr_value(handle), imc_tr_value(data)});
        },
        [&] {
            if (data != nullptr)
                imc_trace_zt_structured_data_t(data);
        },
        [&](cu_iconv_t conv, zt_uint8_t **cmd) { return build_undefine(conv, handle, data, cmd); });
}

// Lets a callback travel in the same untyped arg2 as a response pointer. The overloads accept just
// the two callback types, so passing an unrelated pointer does not compile.
void *fn(mc_def_rsrc_cb_t cb) { return reinterpret_cast<void *>(cb); }
void *fn(mc_undef_rsrc_cb_t cb) { return reinterpret_cast<void *>(cb); }

} // namespace

extern "C" {

// The exported functions fix the variant and pass everything else on unchecked. A variant constant
// that does not match the signature would make arg2 be taken for the wrong kind of pointer.
ZT_EXPORT int mc_define_resource_bp_1(mc_sess_hndl_t sess, mc_define_rsrc_rsp_t **response, zt_char_t *class_name,
                                      mc_attribute_t *attributes, zt_uint32_t attr_count, zt_structured_data_t *data)
{
    return define(IMC_VAR_BP, sess, response, nullptr, class_name, attributes, attr_count, data);
}
ZT_EXPORT int mc_define_resource_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_define_rsrc_rsp_t **response,
                                      zt_char_t *class_name, mc_attribute_t *attributes, zt_uint32_t attr_count,
                                      zt_structured_data_t *data)
{
    return define(IMC_VAR_AP, cmdgrp, response, nullptr, class_name, attributes, attr_count, data);
}
// The callback's type is lost from here on; the variant and the DEFINE table, with its own
// trampoline, are what still tie it to define records.
ZT_EXPORT int mc_define_resource_bc_1(mc_sess_hndl_t sess, mc_def_rsrc_cb_t callback, void *arg,
                                      zt_char_t *class_name, mc_attribute_t *attributes, zt_uint32_t attr_count,
                                      zt_structured_data_t *data)
{
    return define(IMC_VAR_BC, sess, fn(callback), arg, class_name, attributes, attr_count, data);
}
ZT_EXPORT int mc_define_resource_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_def_rsrc_cb_t callback, void *arg,
                                      zt_char_t *class_name, mc_attribute_t *attributes, zt_uint32_t attr_count,
                                      zt_structured_data_t *data)
{
    return define(IMC_VAR_AC, cmdgrp, fn(callback), arg, class_name, attributes, attr_count, data);
}

// Same pattern as the define exports, with the resource handle in place of class name and
// attributes.
ZT_EXPORT int mc_undefine_resource_bp_1(mc_sess_hndl_t sess, mc_undefine_rsrc_rsp_t **response,
                                        zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return undefine(IMC_VAR_BP, sess, response, nullptr, rsrc_hndl, data);
}
ZT_EXPORT int mc_undefine_resource_ap_1(mc_cmdgrp_hndl_t cmdgrp, mc_undefine_rsrc_rsp_t **response,
                                        zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return undefine(IMC_VAR_AP, cmdgrp, response, nullptr, rsrc_hndl, data);
}
ZT_EXPORT int mc_undefine_resource_bc_1(mc_sess_hndl_t sess, mc_undef_rsrc_cb_t callback, void *arg,
                                        zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return undefine(IMC_VAR_BC, sess, fn(callback), arg, rsrc_hndl, data);
}
// Passes the command group handle where _bc passes the session; both are plain 32-bit values to
// undefine, so the compiler would not notice a mix-up with the variant.
ZT_EXPORT int mc_undefine_resource_ac_1(mc_cmdgrp_hndl_t cmdgrp, mc_undef_rsrc_cb_t callback, void *arg,
                                        zt_resource_handle_t rsrc_hndl, zt_structured_data_t *data)
{
    return undefine(IMC_VAR_AC, cmdgrp, fn(callback), arg, rsrc_hndl, data);
}

} // extern "C"
