// One protocol response from outside, in a buffer of exactly its length, through one of
// the client response builders. Byte 0 picks the builder (low 4 bits) and the converter
// (bit 4: ISO-8859-1, whose conversions often outgrow the text in place, else UTF-8
// unchanged); for valid values byte 1 is the definition's data type. The rest is the
// response: the reader guarantees its length word and at least 56 bytes; the offset and
// count of the sub-records are its words at 56 and 60 (the error record's data sits at
// 32). The record is built in a client response block, released through its twin by the
// block's free routine, and the block freed by mc_free_response_1: a builder and its
// twin that disagree abort. Selectors 12 to 15 are the command families' mappings
// (enumerate, resource query, class query, online/offline/reset): the response goes
// through the family's response builder and the block through its free routine, which
// must release a block the builder accepted without complaint. Bits 5 to 7 of byte 0 add
// 16 each to the selector, the same way: 16 to 21 are the definition queries (class,
// persistent and dynamic attributes, structured data, valid values, actions), 32 to 41
// define, undefine, refresh, set, class set, the resource action and the four class
// actions (handle validation shares online's row), 48 to 53 the registration families
// (registration, unregister and query-event responses through their builders; version-2,
// version-1 and class event notifications through their trampolines, whose callback
// frees the record).
#include <stdlib.h>
#include <string.h>

#include <cu_iconv.h>

#include "mc_clnt_rsp.h"
#include "mc_cmd_func.h"
#include "mc_qdef.h"

namespace {

enum Builder {
    ERROR, ATTRS, MGRS, SBS, ELEMS, VVALS, ACTIONS, INJECTIONS, EATTRS, CTRLLOG, SDLIST, VARIETIES,
    ENUMERATE, QUERY, CLASS_QUERY, RSRC_HNDL, BUILDERS
};

// A family's builder over the one response, then the block freed by its free routine.
void family_row(const imc_rsp_map_t &m, bool array, cu_iconv_t conv, imc_pmsg_rsp_link_t *link)
{
    imc_clnt_rsp_t *b = nullptr;
    if (imc_create_clnt_rsp(&b, m.record_size, link) != 0) {
        imc_free_pmsg_rsp(link);
        return;
    }
    void *records = nullptr;
    zt_uint32_t count = 0;
    const int rc = imc_cmd_builder(m, array ? IMC_DELIVER_ARRAY : IMC_DELIVER_SINGLE, conv, b, &records,
                                   array ? &count : nullptr);
    if (rc == 0 && (records != b->crb_array || (array && count != 1)))
        __builtin_trap();
    if (imc_free_clnt_rsp(b) != 0 && rc == 0)
        __builtin_trap(); // what the mapping made, the free routine must release
}

void family(int builder, cu_iconv_t conv, imc_pmsg_rsp_link_t *link)
{
    const imc_rsp_map_t *rows[] = {&imc_enumerate_rsp_map, &imc_query_rsp_map, &imc_class_query_rsp_map,
                                   &imc_rsrc_hndl_rsp_map};
    family_row(*rows[builder - ENUMERATE], builder == ENUMERATE || builder == QUERY, conv, link);
}

// ---- Definition queries (selectors from 16); define, undefine, refresh, set, actions (from 32) ----
struct FamilySelector {
    const imc_rsp_map_t *map;
    bool array;
};
constexpr int QDEF_FIRST = 16;
const FamilySelector QDEF_ROWS[] = {
    {&imc_qdef_rsrc_class_rsp_map, true}, {&imc_qdef_pattr_rsp_map, true},      {&imc_qdef_dattr_rsp_map, true},
    {&imc_qdef_sd_rsp_map, true},         {&imc_qdef_valid_vals_rsp_map, true}, {&imc_qdef_actions_rsp_map, true},
};
constexpr int SET_ACTION_FIRST = 32;
const FamilySelector SET_ACTION_ROWS[] = {
    {&imc_define_rsp_map, false},           {&imc_undefine_rsp_map, false},
    {&imc_refresh_rsp_map, true},           {&imc_set_rsp_map, true},
    {&imc_class_set_rsp_map, false},        {&imc_action_rsp_map, true},
    {&imc_class_action_52_2_rsp_map, true}, {&imc_class_action_34_2_rsp_map, true},
    {&imc_class_action_52_1_rsp_map, true}, {&imc_class_action_34_1_rsp_map, true},
};
template <size_t N> const FamilySelector *row_of(const FamilySelector (&rows)[N], int first, int selector)
{
    const int k = selector - first;
    return k >= 0 && k < int(N) ? &rows[k] : nullptr;
}
const FamilySelector *family_selector(int selector)
{
    if (const FamilySelector *r = row_of(QDEF_ROWS, QDEF_FIRST, selector))
        return r;
    return row_of(SET_ACTION_ROWS, SET_ACTION_FIRST, selector);
}

// ---- Registrations ---------------------------------------------------------------------------

enum Registration { REG, UNREG, QUERY_EVENT, EVENT_2, EVENT_1, CLASS_EVENT, REGISTRATIONS };
constexpr int REGISTRATION_FIRST = 48;

template <class Rec> void free_event(mc_sess_hndl_t, Rec *record, void *)
{
    if (mc_free_response_1(record) != 0)
        __builtin_trap(); // what the mapping made, the free routine must release
}

void registration(int which, cu_iconv_t conv, imc_pmsg_rsp_link_t *link)
{
    if (which <= QUERY_EVENT) {
        const imc_rsp_map_t *rows[] = {&imc_reg_rsp_map, &imc_unreg_rsp_map, &imc_query_event_rsp_map};
        const imc_rsp_map_t &m = *rows[which];
        imc_clnt_rsp_t *b = nullptr;
        if (imc_create_clnt_rsp(&b, m.record_size, link) != 0) {
            imc_free_pmsg_rsp(link);
            return;
        }
        void *record = nullptr;
        const int rc = imc_cmd_builder(m, IMC_DELIVER_SINGLE, conv, b, &record, nullptr);
        if (rc == 0 && record != b->crb_array)
            __builtin_trap();
        if (imc_free_clnt_rsp(b) != 0 && rc == 0)
            __builtin_trap();
        return;
    }
    const zt_uint32_t sizes[] = {sizeof(mc_event_2_t), sizeof(mc_event_1_t), sizeof(mc_class_event_t)};
    imc_clnt_rsp_t *b = nullptr;
    if (imc_create_clnt_rsp(&b, sizes[which - EVENT_2], link) != 0) {
        imc_free_pmsg_rsp(link);
        return;
    }
    // On a mapping failure the trampoline frees the block itself.
    if (which == EVENT_2)
        imc_event_2_trampoline(conv, 0, b, reinterpret_cast<void *>(free_event<mc_event_2_t>), nullptr);
    else if (which == EVENT_1)
        imc_event_1_trampoline(conv, 0, b, reinterpret_cast<void *>(free_event<mc_event_1_t>), nullptr);
    else
        imc_class_event_trampoline(conv, 0, b, reinterpret_cast<void *>(free_event<mc_class_event_t>), nullptr);
}

struct Record {
    int builder;
    zt_data_type_t dtype;
    bool built;
    mc_errnum_t error;
    void *array;
    zt_uint32_t count;
};

cu_iconv_t converter(bool latin1)
{
    static cu_iconv_t utf8 = [] {
        cu_iconv_t c = nullptr;
        cu_iconv_open_1("UTF-8", CU_ICONV_FROM_UTF8 | CU_ICONV_PASS_UTF8, &c);
        return c;
    }();
    static cu_iconv_t iso = [] {
        cu_iconv_t c = nullptr;
        cu_iconv_open_1("ISO-8859-1", CU_ICONV_FROM_UTF8, &c);
        return c;
    }();
    return latin1 ? iso : utf8;
}

template <class T> T **as(void **p) { return reinterpret_cast<T **>(p); }

int build(Record &r, cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t n)
{
    switch (r.builder) {
    case ERROR:
        return imc_bld_clnt_rsp_error(conv, rsp, 32, &r.error);
    case ATTRS:
        return imc_bld_clnt_rsp_attrs(conv, rsp, at, n, as<mc_attribute_t>(&r.array), &r.count);
    case MGRS:
        return imc_bld_clnt_rsp_rsrc_mgrs(conv, rsp, at, n, as<mc_rsrc_mgr_t>(&r.array), &r.count);
    case SBS:
        return imc_bld_clnt_rsp_def_sbs_fields(conv, rsp, at, n, as<mc_sbs_field_t>(&r.array), &r.count);
    case ELEMS:
        return imc_bld_clnt_rsp_def_sd_elems(conv, rsp, at, n, as<mc_sd_element_t>(&r.array), &r.count);
    case VVALS:
        return imc_bld_clnt_rsp_valid_values(conv, rsp, at, n, r.dtype, as<mc_valid_value_t>(&r.array), &r.count);
    case ACTIONS:
        return imc_bld_clnt_rsp_def_actions(conv, rsp, at, n, as<mc_action_t>(&r.array), &r.count);
    case INJECTIONS:
        return imc_bld_clnt_rsp_def_error_injections(conv, rsp, at, n, as<mc_error_injection_t>(&r.array), &r.count);
    case EATTRS:
        return imc_bld_clnt_rsp_error_attrs(conv, rsp, at, n, as<mc_error_attr_t>(&r.array), &r.count);
    case CTRLLOG:
        return imc_bld_clnt_rsp_ctrl_log_entries(conv, rsp, at, n, as<mc_control_log_entry_t>(&r.array), &r.count);
    case SDLIST:
        return imc_bld_clnt_rsp_sd_pointer_array(conv, rsp, at, n, as<zt_structured_data_t *>(&r.array), &r.count);
    default:
        return imc_bld_clnt_rsp_variety_list(rsp, at, n, as<mc_variety_t>(&r.array), &r.count);
    }
}

int twin(Record &r, zt_uint8_t *rsp)
{
    switch (r.builder) {
    case ERROR:
        return imc_free_clnt_rsp_error(rsp, &r.error);
    case ATTRS:
        return imc_free_clnt_rsp_attrs(rsp, as<mc_attribute_t>(&r.array), r.count);
    case MGRS:
        return imc_free_clnt_rsp_rsrc_mgrs(rsp, as<mc_rsrc_mgr_t>(&r.array), r.count);
    case SBS:
        return imc_free_clnt_rsp_def_sbs_fields(rsp, as<mc_sbs_field_t>(&r.array), r.count);
    case ELEMS:
        return imc_free_clnt_rsp_def_sd_elems(rsp, as<mc_sd_element_t>(&r.array), r.count);
    case VVALS:
        return imc_free_clnt_rsp_valid_values(rsp, r.dtype, as<mc_valid_value_t>(&r.array), r.count);
    case ACTIONS:
        return imc_free_clnt_rsp_def_actions(rsp, as<mc_action_t>(&r.array), r.count);
    case INJECTIONS:
        return imc_free_clnt_rsp_def_error_injections(rsp, as<mc_error_injection_t>(&r.array), r.count);
    case EATTRS:
        return imc_free_clnt_rsp_error_attrs(rsp, as<mc_error_attr_t>(&r.array), r.count);
    case CTRLLOG:
        return imc_free_clnt_rsp_ctrl_log_entries(rsp, as<mc_control_log_entry_t>(&r.array), r.count);
    case SDLIST:
        return imc_free_clnt_rsp_sd_pointer_array(rsp, as<zt_structured_data_t *>(&r.array), r.count);
    default:
        return imc_free_clnt_rsp_variety_list(rsp, as<mc_variety_t>(&r.array), r.count);
    }
}

// The block's free routine: the record's twin, then the response, as a family's does.
int free_routine(imc_clnt_rsp_t *b)
{
    Record &r = *imc_clnt_rsp_records<Record>(b);
    imc_pmsg_rsp_link_t *link = imc_clnt_rsp_first(b);
    if (r.built && twin(r, link->prl_msg) != 0)
        __builtin_trap(); // what the builder made, its twin must release
    imc_list_remove(&link->prl_prime_link);
    imc_free_pmsg_rsp(link);
    return 0;
}

zt_uint32_t word(const zt_uint8_t *p) { return imc_rsp_u32(p); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int builder = (data[0] & 0x0F) | (data[0] >> 5) << 4;
    static_assert(BUILDERS == 16, "one selector per low-nibble value");
    const bool latin1 = data[0] & 0x10;
    ++data;
    --size;
    zt_data_type_t dtype = ZT_UNKNOWN;
    if (builder == VVALS) {
        if (size < 1)
            return 0;
        dtype = static_cast<zt_data_type_t>(data[0] % ZT_DATA_TYPE_COUNT);
        ++data;
        --size;
    }
    const bool of_registration = builder >= REGISTRATION_FIRST && builder < REGISTRATION_FIRST + REGISTRATIONS;
    // The routing passes a registration-related response of 36 bytes on to its builder.
    if (size < (of_registration ? 36u : 64u) || size > 0xFFFFFFFF)
        return 0;
    auto *rsp = static_cast<zt_uint8_t *>(malloc(size));
    memcpy(rsp, data, size);
    const zt_uint32_t length = zt_uint32_t(size);
    memcpy(rsp, &length, 4);

    auto *link = static_cast<imc_pmsg_rsp_link_t *>(calloc(1, sizeof(imc_pmsg_rsp_link_t)));
    link->prl_flags = IMC_PRL_ALLOCATED;
    link->prl_msg = rsp;
    if (of_registration) {
        registration(builder - REGISTRATION_FIRST, converter(latin1), link);
        return 0;
    }
    if (builder >= BUILDERS) {
        if (const FamilySelector *row = family_selector(builder))
            family_row(*row->map, row->array, converter(latin1), link);
        else
            imc_free_pmsg_rsp(link);
        return 0;
    }
    if (builder >= ENUMERATE) {
        family(builder, converter(latin1), link);
        return 0;
    }
    imc_clnt_rsp_t *b = nullptr;
    if (imc_create_clnt_rsp(&b, sizeof(Record), link) != 0) {
        imc_free_pmsg_rsp(link);
        return 0;
    }
    b->crb_free_routine = free_routine;
    Record &r = *imc_clnt_rsp_records<Record>(b);
    r.builder = builder;
    r.dtype = dtype;
    r.built = build(r, converter(latin1), rsp, word(rsp + 56), word(rsp + 60)) == 0;
    if (mc_free_response_1(&r) != 0)
        __builtin_trap();
    return 0;
}
