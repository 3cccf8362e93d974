// Building client records from protocol responses. Every builder first checks that what
// it is about to read lies inside the response, with sizes computed in 64 bits, and only
// then allocates; the array builders then fill a zeroed array record by record, and on
// the first failure release, through their twins, the records done so far and the
// failing one (whose unfilled pointers are still null), keeping the failure as the
// thread's error.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>
#include <cu_error.h>
#include <zt_pmsg.h>

#include "mc_clnt_rsp.h"

extern "C" {
const zt_uint32_t imc_pmsg_clnt_error_args_compat = 0;
const zt_uint32_t imc_pmsg_clnt_attrs_compat = 0;
const zt_uint32_t imc_pmsg_clnt_mgrs_compat = 0;
const zt_uint32_t imc_pmsg_clnt_def_sbs_field_compat = 0;
const zt_uint32_t imc_pmsg_clnt_def_sd_elems_compat = 0;
const zt_uint32_t imc_pmsg_clnt_valid_values_compat = 0;
const zt_uint32_t imc_pmsg_clnt_def_actions_compat = 0;
const zt_uint32_t imc_pmsg_clnt_def_error_injections_compat = 0;
const zt_uint32_t imc_pmsg_clnt_error_attrs_compat = 0;
const zt_uint32_t imc_pmsg_clnt_ctrl_log_entries_compat = 0;
const zt_uint32_t imc_pmsg_clnt_variety_compat = 1;
}

void *(*imc_clnt_rsp_calloc)(size_t count, size_t size) = calloc;

// The client forms that cannot share the protocol layout on this host.
static_assert(sizeof(mc_rsrc_mgr_t) > 12 && sizeof(mc_sd_element_t) > 20 && sizeof(mc_action_t) > 40 &&
                  sizeof(mc_error_injection_t) > 32 && sizeof(mc_error_attr_t) > 24 && sizeof(mc_errnum_t) > 20,
              "client sub-records larger than their protocol forms");
static_assert(sizeof(mc_variety_t) == 8 && offsetof(mc_variety_t, mc_last_variety) == 4,
              "a variety is its protocol form");

namespace {

constexpr zt_uint32_t NONE = 0xFFFFFFFF;
constexpr zt_uint32_t ERROR_DATA = 20, ARGUMENT = 16, ATTRIBUTE = 24, RSRC_MGR = 12, SBS_FIELD = 40,
                      SD_ELEMENT = 20, VALID_VALUE = 32, ACTION = 40, ERROR_INJECTION = 32,
                      ERROR_ATTR = 24, CTRL_LOG_ENTRY = 32, VARIETY = 8, PVALUE = 8;

zt_uint32_t u32_at(const zt_uint8_t *rsp, zt_uint32_t at) { return imc_rsp_u32(rsp + at); }

// Failures of a builder: the error made current, returned as it is.
int malformed() { return IMC_INTERNAL_ERROR(); }
int no_memory() { return IMC_SET_ERROR(25); }

// Runs a release while keeping the thread's current error (the failure being reported).
template <class F> void release_keeping_error(F &&release)
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    release();
    cu_pset_error_1(err);
    cu_rel_error_1(err);
}

// The frame of every array builder: the range checked, a zeroed array, one record at a
// time; on a failure the records 0 to i released by the twin.
// `check`, run once the range is known to be inside, may refuse the records before
// anything is allocated.
int no_check() { return 0; }

template <class T, class Build, class Twin, class Check = int (*)()>
int build_array(zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count, zt_uint32_t size, T **out, zt_uint32_t *n,
                Build &&build, Twin &&twin, Check &&check = no_check)
{
    if (count == 0) {
        *out = nullptr;
        *n = 0;
        return 0;
    }
    if (at == NONE || !imc_rsp_fits(rsp, at, zt_uint64_t(count) * size))
        return malformed();
    if (int rc = check())
        return rc;
    T *array = static_cast<T *>(imc_clnt_rsp_calloc(count, sizeof(T)));
    if (array == nullptr)
        return no_memory();
    for (zt_uint32_t i = 0; i < count; ++i) {
        if (int rc = build(array[i], at + i * size)) {
            release_keeping_error([&] { twin(rsp, &array, i + 1); });
            return rc;
        }
    }
    *out = array;
    *n = count;
    return 0;
}

// A data type read from a response, for a field of the enumeration's type.
bool data_type(zt_uint32_t value, zt_data_type_t *out)
{
    if (value > ZT_DATA_TYPE_MAX)
        return false;
    *out = static_cast<zt_data_type_t>(value);
    return true;
}

// The three strings that most definitions begin with.
int strings(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, std::initializer_list<zt_char_t **> fields)
{
    for (zt_char_t **f : fields) {
        if (int rc = imc_bld_clnt_rsp_string(conv, rsp, u32_at(rsp, at), f))
            return rc;
        at += 4;
    }
    return 0;
}

// True when the converter leaves this text as it is (and so, converting in place, writes
// nothing): it passes UTF-8 through, or the text is 7-bit in an ASCII-compatible code set.
bool unchanged_by(cu_iconv_t conv, const zt_uint8_t *text, size_t n)
{
    if (conv == nullptr)
        return false;
    if (conv->cui_iconv_flags & CU_ICONV_PASS_UTF8)
        return true;
    if (!(conv->cui_codeset_flags & CU_CODESET_ASCII_COMPATIBLE))
        return false;
    for (size_t i = 0; i < n; ++i)
        if (text[i] >= 0x80)
            return false;
    return true;
}

// Values that anchor into the value data area: pieces of structured data and arrays are
// turned into client values where they lie, so two values whose data overlap would see
// each other's pieces rewritten (and release them twice). `extent` gives the anchored
// range of record i's value (false: it has none); every range must be apart from every
// other. Checked before any value is built.
template <class Extent> int values_apart(zt_uint32_t count, Extent &&extent)
{
    try {
        std::vector<std::pair<zt_uint64_t, zt_uint64_t>> ranges;
        for (zt_uint32_t i = 0; i < count; ++i)
            extent(i, ranges);
        std::sort(ranges.begin(), ranges.end());
        for (size_t i = 1; i < ranges.size(); ++i)
            if (ranges[i].first < ranges[i - 1].first + ranges[i - 1].second)
                return malformed();
        return 0;
    } catch (const std::bad_alloc &) {
        return no_memory();
    }
}

// The anchored range of the protocol value at `at` when its type points into the area.
void anchored(const zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t type,
              std::vector<std::pair<zt_uint64_t, zt_uint64_t>> &ranges)
{
    if (type > ZT_DATA_TYPE_MAX || !cu_dtc_has(type, CU_DTC_POINTER))
        return;
    const zt_uint32_t off = u32_at(rsp, at), len = u32_at(rsp, at + 4);
    if (off != NONE && len != 0)
        ranges.emplace_back(off, len);
}

// The type the values of a valid-value record have, when it is one.
bool valid_value_type(zt_data_type_t def_type, zt_data_type_t element_type, zt_data_type_t *out)
{
    *out = imc_valid_value_type(def_type, element_type);
    return *out <= ZT_DATA_TYPE_MAX;
}

} // namespace

bool imc_rsp_value_area(zt_uint8_t *rsp, zt_uint8_t **base, zt_uint32_t *length)
{
    if (!imc_rsp_fits(rsp, 0, 28))
        return false;
    const zt_uint32_t off = u32_at(rsp, 20), len = u32_at(rsp, 24);
    if (off == NONE) {
        *base = rsp;
        *length = 0;
        return true;
    }
    if (!imc_rsp_fits(rsp, off, len))
        return false;
    *base = rsp + off;
    *length = len;
    return true;
}

// ---- Blocks -----------------------------------------------------------------------------

namespace {

int make_block(imc_clnt_rsp_t **out, zt_uint32_t record_size, zt_uint32_t count)
{
    if (record_size == 0 || count < 1)
        return malformed();
    const zt_uint64_t offset = imc_clnt_rsp_array_offset(record_size);
    if (count > (SIZE_MAX - offset) / record_size)
        return no_memory();
    auto *raw = static_cast<zt_uint8_t *>(imc_clnt_rsp_calloc(1, offset + zt_uint64_t(record_size) * count));
    if (raw == nullptr)
        return no_memory();
    auto *b = reinterpret_cast<imc_clnt_rsp_t *>(raw);
    b->crb_magic = IMC_CLNT_RSP_MAGIC;
    imc_list_init(&b->crb_rsp_list);
    b->crb_array = raw + offset;
    memcpy(raw + offset - sizeof b, &b, sizeof b);
    if (!imc_clnt_rsp_enroll(b)) {
        free(raw);
        return no_memory();
    }
    *out = b;
    return 0;
}

} // namespace

int imc_create_clnt_rsp(imc_clnt_rsp_t **out, zt_uint32_t record_size, imc_pmsg_rsp_link_t *rsp)
{
    if (rsp == nullptr || imc_on_list(&rsp->prl_prime_link))
        return malformed();
    imc_clnt_rsp_t *b = nullptr;
    if (int rc = make_block(&b, record_size, 1))
        return rc;
    // The caller's now: no longer what the session holds unread.
    imc_unread_give_back(rsp);
    imc_list_append(&b->crb_rsp_list, &rsp->prl_prime_link);
    b->crb_rsp_cnt = 1;
    *out = b;
    return 0;
}

int imc_create_clnt_rsp_list(imc_clnt_rsp_t **out, zt_uint32_t record_size, zt_uint32_t count, imc_link_t *list)
{
    imc_clnt_rsp_t *b = nullptr;
    if (int rc = make_block(&b, record_size, count))
        return rc;
    for (imc_link_t *l = list->link_fwd_p; l != list; l = l->link_fwd_p)
        imc_unread_give_back(IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link));
    imc_list_splice(&b->crb_rsp_list, list);
    b->crb_rsp_cnt = count;
    *out = b;
    return 0;
}

// ---- Strings, values, errors ------------------------------------------------------------

int imc_bld_clnt_rsp_string(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_char_t **out)
{
    if (at == NONE) {
        *out = nullptr;
        return 0;
    }
    const zt_uint32_t length = imc_rsp_length(rsp);
    if (at >= length)
        return malformed();
    const auto *nul = static_cast<const zt_uint8_t *>(memchr(rsp + at, 0, length - at));
    if (nul == nullptr) // text running off the end of the response
        return malformed();
    unsigned int in_length = unsigned(nul - (rsp + at)) + 1;
    char *result = nullptr;
    unsigned int out_length = 0;
    // Converted text goes to a new string, never over the response: bytes of the response
    // that a hostile daemon made a string and a value share would otherwise be rewritten
    // under a value already built there.
    const int in_place = unchanged_by(conv, rsp + at, in_length - 1);
    const int rc =
        cu_iconv_str_1(conv, in_place, reinterpret_cast<char *>(rsp + at), &in_length, &result, &out_length);
    if (rc == CU_ICONV_NO_MEMORY)
        return no_memory();
    if (rc != 0)
        return malformed();
    *out = result;
    return 0;
}

int imc_bld_clnt_rsp_value(cu_iconv_t conv, zt_uint8_t *rsp, zt_data_type_t type, zt_uint32_t at, zt_value_t *out)
{
    if (type == ZT_UNKNOWN)
        return 0;
    zt_uint8_t *base;
    zt_uint32_t length;
    if (!imc_rsp_fits(rsp, at, PVALUE) || !imc_rsp_value_area(rsp, &base, &length))
        return malformed();
    zt_pmsg_value_t slot;
    memcpy(&slot, rsp + at, sizeof slot);
    zt_value_t v;
    memset(&v, 0, sizeof v);
    const int rc = zt_pmsg_build_conv_client_value_1(conv, 0, type, &v, &slot, base, length);
    if (rc == ZT_PMSG_NO_MEMORY)
        return no_memory();
    if (rc != 0)
        return malformed();
    *out = v;
    return 0;
}

int imc_bld_clnt_rsp_error_args(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                cu_error_arg_t **args, zt_uint32_t *n)
{
    if (count == 0) {
        *args = nullptr;
        *n = 0;
        return 0;
    }
    if (at == NONE || !imc_rsp_fits(rsp, at, zt_uint64_t(count) * ARGUMENT))
        return malformed();
    auto *a = static_cast<cu_error_arg_t *>(imc_clnt_rsp_calloc(count, sizeof(cu_error_arg_t)));
    if (a == nullptr)
        return no_memory();
    for (zt_uint32_t i = 0; i < count; ++i) {
        const zt_uint8_t *p = rsp + at + i * ARGUMENT;
        const zt_uint32_t type = imc_rsp_u32(p);
        cu_error_arg_value_t v;
        memset(&v, 0, sizeof v);
        int rc = 0;
        switch (type) {
        case CU_ERROR_ARG_INT:
            v.cu_arg_int = zt_int32_t(imc_rsp_u32(p + 8));
            break;
        case CU_ERROR_ARG_LONG: // 32 bits on the wire, this host's long here
            v.cu_arg_long = long(zt_int32_t(imc_rsp_u32(p + 8)));
            break;
        case CU_ERROR_ARG_VOID_PTR:
            v.cu_arg_void_ptr = reinterpret_cast<void *>(uintptr_t(imc_rsp_u32(p + 8)));
            break;
        case CU_ERROR_ARG_LONG_LONG:
        case CU_ERROR_ARG_DOUBLE:
            memcpy(&v, p + 8, 8);
            break;
        case CU_ERROR_ARG_CHAR_STR: {
            zt_char_t *s = nullptr;
            rc = imc_bld_clnt_rsp_string(conv, rsp, imc_rsp_u32(p + 8), &s);
            if (rc == 0 && s == nullptr)
                rc = malformed();
            v.cu_arg_char_str = s;
            break;
        }
        default: // CU_ERROR_ARG_RESERVED and anything unknown
            rc = malformed();
            break;
        }
        if (rc != 0) {
            release_keeping_error([&] { imc_free_clnt_rsp_error_args(rsp, &a, i); });
            return rc;
        }
        a[i].cu_arg_type = static_cast<cu_error_arg_type_t>(type);
        memcpy(reinterpret_cast<zt_uint8_t *>(&a[i]) + offsetof(cu_error_arg_t, cu_arg_value), &v, sizeof v);
    }
    *args = a;
    *n = count;
    return 0;
}

int imc_bld_clnt_rsp_error(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, mc_errnum_t *out)
{
    if (!imc_rsp_fits(rsp, at, ERROR_DATA))
        return malformed();
    mc_errnum_t e{};
    e.mc_errnum = u32_at(rsp, at);
    if (e.mc_errnum == 0) {
        *out = e;
        return 0;
    }
    const zt_uint32_t ffdc = u32_at(rsp, at + 4), msg_at = u32_at(rsp, at + 8), args_at = u32_at(rsp, at + 12),
                      nargs = u32_at(rsp, at + 16);
    // Every range first, so that a broken count is refused before anything is allocated.
    if (nargs != 0 && (args_at == NONE || !imc_rsp_fits(rsp, args_at, zt_uint64_t(nargs) * ARGUMENT)))
        return malformed();
    if (ffdc != NONE) {
        const zt_uint32_t length = imc_rsp_length(rsp);
        if (ffdc >= length || memchr(rsp + ffdc, 0, length - ffdc) == nullptr)
            return malformed();
        e.mc_ffdc_id = reinterpret_cast<zt_char_t *>(rsp + ffdc);
    }
    zt_char_t *msg = nullptr;
    if (int rc = imc_bld_clnt_rsp_string(conv, rsp, msg_at, &msg))
        return rc;
    const bool allocated = msg != nullptr && !imc_rsp_inside(rsp, msg);
    if (int rc = imc_bld_clnt_rsp_error_args(conv, rsp, args_at, nargs, &e.mc_args, &e.mc_arg_count)) {
        if (allocated)
            free(msg);
        return rc;
    }
    if (msg != nullptr && (allocated || e.mc_arg_count > 0)) {
        // The daemon's format with its arguments, as the utility library checks formats:
        // a specification that does not match its argument is copied, not obeyed.
        char *text = nullptr;
        cu_fmt_errmsg_1(msg, e.mc_args, e.mc_arg_count, &text);
        e.mc_error_msg = text;
        if (allocated)
            free(msg);
    } else {
        e.mc_error_msg = msg;
    }
    *out = e;
    return 0;
}

// ---- Arrays of sub-records --------------------------------------------------------------

int imc_bld_clnt_rsp_attrs(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                           mc_attribute_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, ATTRIBUTE, out, n,
        [&](mc_attribute_t &a, zt_uint32_t p) {
            a.mc_at_id = diz_attribute_id_t(u32_at(rsp, p + 4));
            zt_data_type_t type;
            if (!data_type(u32_at(rsp, p + 8), &type))
                return malformed();
            if (int rc = imc_bld_clnt_rsp_value(conv, rsp, type, p + 16, &a.mc_at_value))
                return rc; // the type stays 0: nothing to release
            a.mc_at_dtype = type;
            return imc_bld_clnt_rsp_string(conv, rsp, u32_at(rsp, p), &a.mc_at_name);
        },
        imc_free_clnt_rsp_attrs,
        [&] {
            return values_apart(count, [&](zt_uint32_t i, auto &ranges) {
                anchored(rsp, at + i * ATTRIBUTE + 16, u32_at(rsp, at + i * ATTRIBUTE + 8), ranges);
            });
        });
}

int imc_bld_clnt_rsp_rsrc_mgrs(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                               mc_rsrc_mgr_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, RSRC_MGR, out, n,
        [&](mc_rsrc_mgr_t &m, zt_uint32_t p) {
            m.mc_first_key = u32_at(rsp, p + 4);
            m.mc_last_key = u32_at(rsp, p + 8);
            return imc_bld_clnt_rsp_string(conv, rsp, u32_at(rsp, p), &m.mc_mgr_name);
        },
        imc_free_clnt_rsp_rsrc_mgrs);
}

int imc_bld_clnt_rsp_def_sbs_fields(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                    mc_sbs_field_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, SBS_FIELD, out, n,
        [&](mc_sbs_field_t &f, zt_uint32_t p) {
            const zt_uint32_t ftype = u32_at(rsp, p + 12);
            if (ftype > ZT_SF_BINARY)
                return malformed();
            f.mc_field_data_type = static_cast<zt_sbs_field_data_type_t>(ftype);
            f.mc_SBS_serial_number = zt_int8_t(rsp[p + 32]);
            if (int rc = strings(conv, rsp, p, {&f.mc_field_name, &f.mc_display_name, &f.mc_description}))
                return rc;
            const zt_data_type_t vtype = ftype == ZT_SF_INT32 ? ZT_INT32 : ftype == ZT_SF_FLOAT32 ? ZT_FLOAT32 : ZT_UNKNOWN;
            if (int rc = imc_bld_clnt_rsp_value(conv, rsp, vtype, p + 16, &f.mc_min_value))
                return rc;
            return imc_bld_clnt_rsp_value(conv, rsp, vtype, p + 24, &f.mc_max_value);
        },
        imc_free_clnt_rsp_def_sbs_fields);
}

int imc_bld_clnt_rsp_def_sd_elems(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                  mc_sd_element_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, SD_ELEMENT, out, n,
        [&](mc_sd_element_t &e, zt_uint32_t p) {
            if (!data_type(u32_at(rsp, p + 12), &e.mc_element_data_type))
                return malformed();
            e.mc_element_index = u32_at(rsp, p + 16);
            return strings(conv, rsp, p, {&e.mc_element_name, &e.mc_display_name, &e.mc_description});
        },
        imc_free_clnt_rsp_def_sd_elems);
}

int imc_bld_clnt_rsp_valid_values(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                  zt_data_type_t def_type, mc_valid_value_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, VALID_VALUE, out, n,
        [&](mc_valid_value_t &v, zt_uint32_t p) {
            zt_data_type_t vtype;
            if (!data_type(u32_at(rsp, p + 24), &v.mc_sd_element_data_type) ||
                !valid_value_type(def_type, v.mc_sd_element_data_type, &vtype))
                return malformed();
            v.mc_sd_element_index = u32_at(rsp, p + 20);
            if (int rc = imc_bld_clnt_rsp_value(conv, rsp, vtype, p, &v.mc_low_value))
                return rc;
            if (imc_valid_value_has_high(vtype)) {
                if (int rc = imc_bld_clnt_rsp_value(conv, rsp, vtype, p + 8, &v.mc_high_value))
                    return rc;
            }
            return imc_bld_clnt_rsp_string(conv, rsp, u32_at(rsp, p + 16), &v.mc_label);
        },
        [def_type](zt_uint8_t *r, mc_valid_value_t **a, zt_uint32_t k) {
            return imc_free_clnt_rsp_valid_values(r, def_type, a, k);
        },
        [&] {
            // Only the low value can point into the area: high values are numeric.
            return values_apart(count, [&](zt_uint32_t i, auto &ranges) {
                const zt_uint32_t p = at + i * VALID_VALUE;
                zt_data_type_t element, vtype;
                if (data_type(u32_at(rsp, p + 24), &element) && valid_value_type(def_type, element, &vtype))
                    anchored(rsp, p, vtype, ranges);
            });
        });
}

int imc_bld_clnt_rsp_def_actions(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                 mc_action_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, ACTION, out, n,
        [&](mc_action_t &a, zt_uint32_t p) {
            a.mc_properties = u32_at(rsp, p);
            a.mc_action_id = diz_action_id_t(u32_at(rsp, p + 20));
            a.mc_timeout = u32_at(rsp, p + 32);
            a.mc_permissions = u32_at(rsp, p + 36);
            if (int rc = imc_bld_clnt_rsp_variety_list(rsp, u32_at(rsp, p + 24), u32_at(rsp, p + 28),
                                                       &a.mc_variety_list, &a.mc_variety_count))
                return rc;
            return strings(conv, rsp, p + 4,
                           {&a.mc_action_name, &a.mc_display_name, &a.mc_description, &a.mc_confirm_prompt});
        },
        imc_free_clnt_rsp_def_actions);
}

int imc_bld_clnt_rsp_def_error_injections(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                          mc_error_injection_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, ERROR_INJECTION, out, n,
        [&](mc_error_injection_t &e, zt_uint32_t p) {
            e.mc_properties = u32_at(rsp, p);
            e.mc_error_id = diz_error_id_t(u32_at(rsp, p + 16));
            e.mc_permissions = u32_at(rsp, p + 28);
            if (int rc = imc_bld_clnt_rsp_variety_list(rsp, u32_at(rsp, p + 20), u32_at(rsp, p + 24),
                                                       &e.mc_variety_list, &e.mc_variety_count))
                return rc;
            return strings(conv, rsp, p + 4, {&e.mc_error_name, &e.mc_display_name, &e.mc_description});
        },
        imc_free_clnt_rsp_def_error_injections);
}

int imc_bld_clnt_rsp_error_attrs(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                 mc_error_attr_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, ERROR_ATTR, out, n,
        [&](mc_error_attr_t &a, zt_uint32_t p) {
            if (int rc = imc_bld_clnt_rsp_error(conv, rsp, p, &a.mc_error))
                return rc;
            return imc_bld_clnt_rsp_string(conv, rsp, u32_at(rsp, p + 20), &a.mc_at_name);
        },
        imc_free_clnt_rsp_error_attrs);
}

int imc_bld_clnt_rsp_ctrl_log_entries(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                      mc_control_log_entry_t **out, zt_uint32_t *n)
{
    return build_array(
        rsp, at, count, CTRL_LOG_ENTRY, out, n,
        [&](mc_control_log_entry_t &e, zt_uint32_t p) {
            e.mc_log_entry_type = u32_at(rsp, p + 20);
            e.mc_log_timestamp = time_t(u32_at(rsp, p + 24));
            return imc_bld_clnt_rsp_error(conv, rsp, p, &e.mc_log_error);
        },
        imc_free_clnt_rsp_ctrl_log_entries);
}

int imc_bld_clnt_rsp_sd_pointer_array(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                      zt_structured_data_t ***out, zt_uint32_t *n)
{
    zt_uint8_t *base;
    zt_uint32_t length;
    if (count != 0 && !imc_rsp_value_area(rsp, &base, &length))
        return malformed();
    return build_array(
        rsp, at, count, PVALUE, out, n,
        [&](zt_structured_data_t *&sd, zt_uint32_t p) {
            zt_pmsg_value_t slot;
            memcpy(&slot, rsp + p, sizeof slot);
            const int rc = zt_pmsg_build_conv_client_sd_1(conv, &sd, &slot, base, length);
            if (rc == ZT_PMSG_NO_MEMORY)
                return no_memory();
            return rc == 0 ? 0 : malformed();
        },
        imc_free_clnt_rsp_sd_pointer_array,
        [&] {
            return values_apart(count, [&](zt_uint32_t i, auto &ranges) { anchored(rsp, at + i * PVALUE, ZT_SD_PTR, ranges); });
        });
}

int imc_bld_clnt_rsp_variety_list(zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count, mc_variety_t **out,
                                  zt_uint32_t *n)
{
    if (count == 0) {
        *out = nullptr;
        *n = 0;
        return 0;
    }
    if (at == NONE || at % alignof(mc_variety_t) != 0 || !imc_rsp_fits(rsp, at, zt_uint64_t(count) * VARIETY))
        return malformed();
    *out = reinterpret_cast<mc_variety_t *>(rsp + at);
    *n = count;
    return 0;
}
