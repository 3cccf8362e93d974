// Releasing client records: the blocks (mc_free_response_1 and the library's own two
// entry points share one routine) and the twin of every builder. A block is looked up
// in the set of live blocks before its memory is touched, so a pointer the library never
// handed out, or one freed already, is refused with 12 instead of being read. Once a
// block is found it is released whole, even when its list or its family's free routine
// turns out broken: such a block could never be freed again otherwise. The set is split
// by address over shards of their own locks, so that threads handing out and freeing
// records at once (every event callback does both) seldom meet on one lock.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>
#include <mutex>
#include <new>
#include <unordered_set>

#include <zt_pmsg.h>

#include "mc_clnt_rsp.h"
#include "mc_trace.h"

namespace {

struct Shard {
    alignas(64) std::mutex mutex;
    std::unordered_set<const void *> arrays;
};
constexpr size_t kShards = 64;

Shard &registry(const void *array)
{
    static Shard *shards = new Shard[kShards]; // never destroyed: blocks may be freed during exit
    // Arrays lie at least 16 bytes apart; the multiply spreads neighbours over the shards.
    const uint64_t h = (uint64_t(reinterpret_cast<uintptr_t>(array)) >> 4) * 0x9E3779B97F4A7C15ull;
    return shards[h >> 58];
}

// Releases a block taken out of the registry: its records (through the family's free
// routine), every protocol response still on its list, the block. False when the block
// was not whole; it is freed all the same.
bool release(imc_clnt_rsp_t *b)
{
    bool whole = b->crb_magic == IMC_CLNT_RSP_MAGIC;
    b->crb_magic = 0;
    // A list that does not hold the count is not walked by the family's routine, which
    // pairs records with responses by that count.
    if (imc_list_length(&b->crb_rsp_list) != b->crb_rsp_cnt)
        whole = false;
    else if (b->crb_free_routine != nullptr && b->crb_free_routine(b) != 0)
        whole = false;
    while (imc_link_t *l = imc_list_take_first(&b->crb_rsp_list))
        imc_free_pmsg_rsp(IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link));
    memset(b, 0, sizeof *b);
    free(b);
    return whole;
}

// The block behind a records pointer, out of the registry; null when it is none.
imc_clnt_rsp_t *take(const void *records)
{
    return records != nullptr ? imc_clnt_rsp_withdraw(records) : nullptr;
}

bool outside(const zt_uint8_t *rsp, const void *p) { return p != nullptr && !imc_rsp_inside(rsp, p); }

template <class T> void free_if_outside(const zt_uint8_t *rsp, T **p)
{
    if (outside(rsp, *p)) {
        free(*p);
        *p = nullptr;
    }
}

// The first failure of a twin wins; the release goes on.
struct FirstError {
    int rc = 0;
    void operator()(int r)
    {
        if (rc == 0)
            rc = r;
    }
};

int strings(zt_uint8_t *rsp, std::initializer_list<zt_char_t **> fields)
{
    for (zt_char_t **f : fields)
        imc_free_clnt_rsp_string(rsp, f);
    return 0;
}

// Releases the first `count` records of an array, then the array itself.
template <class T, class Release> int release_array(zt_uint8_t *rsp, T **array, zt_uint32_t count, Release &&rec)
{
    FirstError err;
    if (*array != nullptr)
        for (zt_uint32_t i = 0; i < count; ++i)
            err(rec((*array)[i]));
    free_if_outside(rsp, array);
    *array = nullptr;
    return err.rc;
}

int value_failure(int rc) { return rc == ZT_PMSG_NO_MEMORY ? IMC_SET_ERROR(25) : IMC_SET_ERROR(12); }

} // namespace

bool imc_clnt_rsp_enroll(imc_clnt_rsp_t *block)
{
    Shard &r = registry(block->crb_array);
    try {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.arrays.insert(block->crb_array);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

imc_clnt_rsp_t *imc_clnt_rsp_withdraw(const void *records)
{
    Shard &r = registry(records);
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.arrays.erase(records) == 0)
            return nullptr;
    }
    imc_clnt_rsp_t *b;
    memcpy(&b, static_cast<const zt_uint8_t *>(records) - sizeof b, sizeof b);
    return b;
}

extern "C" ZT_EXPORT int mc_free_response_1(void *response)
{
    imc_tr_api_entry(IMC_TR_FREE_RESPONSE_1, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(response)}); });
    imc_clnt_rsp_t *b = take(response);
    const int rc = b != nullptr && release(b) ? IMC_SET_NO_ERROR() : IMC_SET_ERROR(12);
    imc_tr_api_exit(IMC_TR_FREE_RESPONSE_1, [&](zt_uint32_t id) { imc_tr_data(id, {imc_tr_value(rc)}); });
    return rc;
}

int imc_free_clnt_rsp(imc_clnt_rsp_t *block)
{
    if (block == nullptr)
        return 0;
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    imc_clnt_rsp_t *b = take(block->crb_array);
    const bool whole = b == block && release(b);
    cu_pset_error_1(err);
    cu_rel_error_1(err);
    return whole ? 0 : 12;
}

int imc_free_internal_response(void *records)
{
    imc_clnt_rsp_t *b = take(records);
    if (b == nullptr)
        return IMC_INTERNAL_ERROR();
    return release(b) ? 0 : IMC_SET_ERROR(12);
}

// ---- Twins ------------------------------------------------------------------------------

int imc_free_clnt_rsp_string(zt_uint8_t *rsp, zt_char_t **s)
{
    free_if_outside(rsp, s);
    return 0;
}

int imc_free_clnt_rsp_value(zt_uint8_t *rsp, zt_data_type_t type, zt_value_t *value)
{
    if (type == ZT_UNKNOWN)
        return 0;
    zt_uint8_t *base;
    zt_uint32_t length;
    if (!imc_rsp_value_area(rsp, &base, &length))
        return IMC_SET_ERROR(12);
    const int rc = zt_pmsg_free_client_value_1(0, type, value, base, length);
    return rc == 0 ? 0 : value_failure(rc);
}

int imc_free_clnt_rsp_error_args(zt_uint8_t *rsp, cu_error_arg_t **args, zt_uint32_t count)
{
    if (*args != nullptr)
        for (zt_uint32_t i = 0; i < count; ++i) {
            cu_error_arg_t &a = (*args)[i];
            if (a.cu_arg_type != CU_ERROR_ARG_CHAR_STR)
                continue;
            char *s;
            memcpy(&s, reinterpret_cast<zt_uint8_t *>(&a) + offsetof(cu_error_arg_t, cu_arg_value), sizeof s);
            if (outside(rsp, s))
                free(s);
        }
    free_if_outside(rsp, args);
    *args = nullptr;
    return 0;
}

int imc_free_clnt_rsp_error(zt_uint8_t *rsp, mc_errnum_t *err)
{
    if (outside(rsp, err->mc_error_msg))
        cu_rel_errmsg_1(err->mc_error_msg); // made by cu_fmt_errmsg_1
    imc_free_clnt_rsp_error_args(rsp, &err->mc_args, err->mc_arg_count);
    *err = {}; // the failure identifier lies in the response
    return 0;
}

int imc_free_clnt_rsp_attrs(zt_uint8_t *rsp, mc_attribute_t **array, zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_attribute_t &a) {
        const int rc = imc_free_clnt_rsp_value(rsp, a.mc_at_dtype, &a.mc_at_value);
        imc_free_clnt_rsp_string(rsp, &a.mc_at_name);
        return rc;
    });
}

int imc_free_clnt_rsp_rsrc_mgrs(zt_uint8_t *rsp, mc_rsrc_mgr_t **array, zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_rsrc_mgr_t &m) { return strings(rsp, {&m.mc_mgr_name}); });
}

int imc_free_clnt_rsp_def_sbs_fields(zt_uint8_t *rsp, mc_sbs_field_t **array, zt_uint32_t count)
{
    // The minimum and maximum are scalars: nothing of theirs to release.
    return release_array(rsp, array, count, [&](mc_sbs_field_t &f) {
        return strings(rsp, {&f.mc_field_name, &f.mc_display_name, &f.mc_description});
    });
}

int imc_free_clnt_rsp_def_sd_elems(zt_uint8_t *rsp, mc_sd_element_t **array, zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_sd_element_t &e) {
        return strings(rsp, {&e.mc_element_name, &e.mc_display_name, &e.mc_description});
    });
}

int imc_free_clnt_rsp_valid_values(zt_uint8_t *rsp, zt_data_type_t def_type, mc_valid_value_t **array,
                                   zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_valid_value_t &v) {
        const zt_data_type_t t = imc_valid_value_type(def_type, v.mc_sd_element_data_type);
        FirstError err;
        err(imc_free_clnt_rsp_value(rsp, t, &v.mc_low_value));
        if (imc_valid_value_has_high(t))
            err(imc_free_clnt_rsp_value(rsp, t, &v.mc_high_value));
        imc_free_clnt_rsp_string(rsp, &v.mc_label);
        return err.rc;
    });
}

int imc_free_clnt_rsp_variety_list(zt_uint8_t *rsp, mc_variety_t **list, zt_uint32_t)
{
    free_if_outside(rsp, list);
    *list = nullptr;
    return 0;
}

int imc_free_clnt_rsp_def_actions(zt_uint8_t *rsp, mc_action_t **array, zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_action_t &a) {
        imc_free_clnt_rsp_variety_list(rsp, &a.mc_variety_list, a.mc_variety_count);
        return strings(rsp, {&a.mc_action_name, &a.mc_display_name, &a.mc_description, &a.mc_confirm_prompt});
    });
}

int imc_free_clnt_rsp_def_error_injections(zt_uint8_t *rsp, mc_error_injection_t **array, zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_error_injection_t &e) {
        imc_free_clnt_rsp_variety_list(rsp, &e.mc_variety_list, e.mc_variety_count);
        return strings(rsp, {&e.mc_error_name, &e.mc_display_name, &e.mc_description});
    });
}

int imc_free_clnt_rsp_error_attrs(zt_uint8_t *rsp, mc_error_attr_t **array, zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_error_attr_t &a) {
        imc_free_clnt_rsp_error(rsp, &a.mc_error);
        return strings(rsp, {&a.mc_at_name});
    });
}

int imc_free_clnt_rsp_ctrl_log_entries(zt_uint8_t *rsp, mc_control_log_entry_t **array, zt_uint32_t count)
{
    return release_array(rsp, array, count, [&](mc_control_log_entry_t &e) {
        return imc_free_clnt_rsp_error(rsp, &e.mc_log_error);
    });
}

int imc_free_clnt_rsp_sd_pointer_array(zt_uint8_t *rsp, zt_structured_data_t ***array, zt_uint32_t count)
{
    zt_uint8_t *base = rsp;
    zt_uint32_t length = 0;
    const bool area = imc_rsp_value_area(rsp, &base, &length);
    return release_array(rsp, array, count, [&](zt_structured_data_t *&sd) {
        if (sd == nullptr)
            return 0;
        if (!area)
            return IMC_SET_ERROR(12);
        const int rc = zt_pmsg_free_client_sd_1(&sd, base, length);
        return rc == 0 ? 0 : value_failure(rc);
    });
}
