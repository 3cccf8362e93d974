// What the definition queries share: the named definition query body (commands 17, 18,
// 20, 21 and 22: options, class name, a selector word and a list of names), the one call
// every definition query makes, and the queries the interface offers but no daemon
// answers (error 33, traced, nothing checked or written).
//
// Named definition query body (offsets from the command's first byte):
//   32 u32 options   36 u32 class name offset (0xFFFFFFFF none)   40 u32 selector
//   44 u32 0         48 u32 name count   52 u32 per name, in order (one slot for 0 or 1
//   names; 0xFFFFFFFF a null name, 0 the empty slot); then the names, then the class name
#pragma once

#include "mc_cmd_func.h"

constexpr zt_uint32_t IMC_QDEF_OPTIONS_AT = 32, IMC_QDEF_CLASS_AT = 36, IMC_QDEF_SELECTOR_AT = 40,
                      IMC_QDEF_COUNT_AT = 48, IMC_QDEF_NAMES_AT = 52;
// Above this count the fixed part no longer fits in 32 bits.
constexpr zt_uint32_t IMC_QDEF_MAX_NAMES = 0x3FFFFFF2;

// The first failure of releases that all run (a braced list runs them in order).
inline int imc_first_rc(std::initializer_list<int> rcs)
{
    for (int rc : rcs)
        if (rc != 0)
            return rc;
    return 0;
}

// The data type word at `at` of a definition: false (error 1 made current) unless it
// names a data type, so that no other value is ever held in a zt_data_type_t.
inline bool imc_qdef_data_type(const zt_uint8_t *rsp, zt_uint32_t at, zt_data_type_t *out)
{
    const zt_uint32_t word = imc_rsp_u32(rsp + at);
    if (word >= ZT_DATA_TYPE_COUNT) {
        IMC_INTERNAL_ERROR();
        return false;
    }
    *out = static_cast<zt_data_type_t>(word);
    return true;
}

// The arguments of a definition query after the variant's three.
struct imc_qdef_args_t {
    mc_qdef_opts_t options;
    const zt_char_t *class_name;
    zt_uint32_t selector;
    zt_char_t **names;
    zt_uint32_t count;
    const char *names_arg; // the argument's name, for error 29
};

// The named definition query with its code word: 24 for a count above the limit, 29
// for a null array with names counted (both before anything is allocated), else the
// errors of imc_build_cmd.
int imc_bld_qdef_named_cmd(cu_iconv_t conv, zt_uint32_t code_word, const imc_qdef_args_t &a, zt_uint8_t **out);

// The mapping rows of the six families (their response builders and free routines).
extern const imc_rsp_map_t imc_qdef_rsrc_class_rsp_map;
extern const imc_rsp_map_t imc_qdef_pattr_rsp_map;
extern const imc_rsp_map_t imc_qdef_dattr_rsp_map;
extern const imc_rsp_map_t imc_qdef_sd_rsp_map;
extern const imc_rsp_map_t imc_qdef_valid_vals_rsp_map;
extern const imc_rsp_map_t imc_qdef_actions_rsp_map;

// How a query formats its selector and names at the highest trace detail.
struct imc_qdef_detail_t {
    void (*selector)(zt_uint32_t value); // null: the selector is not formatted
    void (*names)(zt_char_t *const *names, zt_uint32_t count);
};

// A named definition query in one variant (arg2 and arg3 the response and count
// pointers, or the callback and its argument).
int imc_qdef_named_call(const imc_family_t &f, zt_uint32_t code_word, const imc_qdef_detail_t &detail, int variant,
                        zt_uint32_t hndl, void *arg2, void *arg3, const imc_qdef_args_t &a);

// ---- Routines that are not supported --------------------------------------------------

// The arguments an unsupported routine records in its entry trace, after the variant's.
struct imc_unsupported_t {
    zt_uint32_t trace;   // E of the variant
    const char *routine; // the insert of error 33: the name without its version
    zt_uint32_t hndl;
    const void *arg2, *arg3;  // response and count pointers, or callback and argument
    const imc_tr_item *items; // the further arguments
    size_t item_count;
    // _bp only: the caller's response and count variables, whose (unchanged) contents
    // the exit record shows.
    void *const *bp_response;
    const zt_uint32_t *bp_count;
};

// Entry trace, error 33, exit trace; detail() formats the arguments at level 8.
template <class Detail> int imc_unsupported(const imc_unsupported_t &u, Detail &&detail)
{
    const tr_detail_level_t level = imc_tr_api_entry(u.trace, [&](zt_uint32_t id) {
        imc_tr_item items[16];
        size_t n = 0;
        items[n++] = imc_tr_value(u.hndl);
        items[n++] = imc_tr_value(u.arg2);
        items[n++] = imc_tr_value(u.arg3);
        for (size_t i = 0; i < u.item_count && n < 16; ++i)
            items[n++] = u.items[i];
        imc_tr_data(id, items, n);
    });
    if (level == 8)
        detail();
    const int rc = IMC_SET_ERROR(33, u.routine);
    imc_tr_api_exit(u.trace, [&](zt_uint32_t id) {
        if (u.bp_response == nullptr || u.bp_count == nullptr) {
            imc_tr_data(id, {imc_tr_value(rc)});
            return;
        }
        const void *held = *u.bp_response;
        const zt_uint32_t n = *u.bp_count;
        imc_tr_data(id, {imc_tr_value(rc), imc_tr_value(held), imc_tr_value(n)});
    });
    return rc;
}
