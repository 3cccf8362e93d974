// Client response records: the block that carries the records handed to the caller
// together with the protocol responses they were built from, the builders that turn a
// response's error data and sub-records into client records, and the release twin of
// each builder.
//
// The client response block (one allocation; R the record size):
//
//   0   u64  magic 0x524D434172737063 while live
//   8   2 pointers  completion links (used while a group's completion collects blocks)
//   24  2 pointers  list of the protocol responses (response links, by their prime link)
//   40  u32  number of protocol responses
//   48  pointer  the family's free routine
//   56  pointer  the record array
//   ... the pointer right before the array leads back to offset 0
//   R x k  the record array, zero-filled; k the fewest record slots that hold the 64
//          bytes above and the back pointer (R = 48: the array at 96, the back pointer
//          at 88; R = 64: 128 and 120)
//
// The caller only ever sees the array's address. Live blocks are also kept in a set of
// their array addresses, so that mc_free_response_1 recognises a pointer the library
// never handed out (or one already freed) without reading the memory it points to.
//
// Responses as read (offsets from the response's first byte, host byte order):
//
//   error data (20 bytes, at 32 and inside error attributes and control log entries):
//     u32 error number (0: the rest is not read), u32 offset of the failure identifier,
//     u32 offset of the message format, u32 offset of the arguments, u32 their count;
//     an argument is 16 bytes: u32 type, u32 spare, 8 bytes of value (32 bits for INT,
//     LONG and VOID_PTR, 64 for LONG_LONG and DOUBLE, a string offset for CHAR_STR)
//   attribute (24): u32 name, u32 identifier, u32 data type, u32 spare, 8-byte value
//   resource manager (12): u32 name, u32 first key, u32 last key
//   field definition (40): u32 name, display name, description, u32 field type, 8-byte
//     minimum, 8-byte maximum, u8 serial number, 7 spare
//   element definition (20): u32 name, display name, description, u32 type, u32 index
//   valid value (32): 8-byte low, 8-byte high, u32 label, u32 element index, u32
//     element type, u32 spare
//   action (40): u32 properties, u32 name, display name, description, confirm prompt,
//     u32 identifier, u32 variety list, u32 variety count, u32 timeout, u32 permissions
//   error injection (32): u32 properties, u32 name, display name, description, u32
//     identifier, u32 variety list, u32 variety count, u32 permissions
//   error attribute (24): error data, u32 attribute name
//   control log entry (32): error data, u32 entry type, u32 timestamp, u32 spare
//   variety (8): u32 first, u32 last
//   structured-data list: 8-byte protocol values, anchors into the value data area
//
// Strings are offsets (0xFFFFFFFF none) to NUL-terminated text inside the response;
// values anchor into the value data area of words 5 and 6 (offsets 20 and 24).
//
// Every offset and count is checked against the response's length in 64-bit arithmetic
// before anything is allocated, and a string must end inside the response: so a count
// chosen to wrap a 32-bit product, or text that runs off the end, is error 1. Only the
// variety list is used where it lies (its client form is its protocol form); every other
// sub-record is larger in its client form on this host (its offsets become 8-byte
// pointers) and is built into an allocated array. The twins tell what was allocated from
// what lies in the response by address. Values are built by the protocol message library,
// structured data and arrays where they lie (their slots become client pointers), so the
// values of one array of records must anchor apart: overlapping ones are error 1.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <cu_iconv.h>

#include "mc_objects.h"

constexpr zt_uint64_t IMC_CLNT_RSP_MAGIC = 0x524D434172737063;

typedef int (*imc_clnt_rsp_free_t)(imc_clnt_rsp_t *block);

struct imc_clnt_rsp_t {
    zt_uint64_t crb_magic;
    imc_link_t crb_complete_link;
    imc_link_t crb_rsp_list;
    zt_uint32_t crb_rsp_cnt;
    imc_clnt_rsp_free_t crb_free_routine;
    void *crb_array;
};
static_assert(sizeof(imc_clnt_rsp_t) == 64, "block header");
static_assert(offsetof(imc_clnt_rsp_t, crb_rsp_list) == 24 && offsetof(imc_clnt_rsp_t, crb_rsp_cnt) == 40 &&
                  offsetof(imc_clnt_rsp_t, crb_free_routine) == 48 && offsetof(imc_clnt_rsp_t, crb_array) == 56,
              "block header fields");

// Where the record array of a block of `record_size` records starts.
constexpr zt_uint64_t imc_clnt_rsp_array_offset(zt_uint64_t record_size)
{
    return (sizeof(imc_clnt_rsp_t) + sizeof(void *) + record_size - 1) / record_size * record_size;
}
static_assert(imc_clnt_rsp_array_offset(48) == 96 && imc_clnt_rsp_array_offset(64) == 128 &&
                  imc_clnt_rsp_array_offset(40) == 80 && imc_clnt_rsp_array_offset(72) == 72,
              "array offsets");

template <class T> T *imc_clnt_rsp_records(imc_clnt_rsp_t *block) { return static_cast<T *>(block->crb_array); }

// The protocol responses of a block, in arrival order.
inline imc_pmsg_rsp_link_t *imc_clnt_rsp_first(imc_clnt_rsp_t *block)
{
    imc_link_t *l = imc_list_first(&block->crb_rsp_list);
    return l != nullptr ? IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link) : nullptr;
}
inline imc_pmsg_rsp_link_t *imc_clnt_rsp_next(imc_clnt_rsp_t *block, imc_pmsg_rsp_link_t *rsp)
{
    imc_link_t *l = rsp->prl_prime_link.link_fwd_p;
    return l != &block->crb_rsp_list ? IMC_RECORD(l, imc_pmsg_rsp_link_t, prl_prime_link) : nullptr;
}

// ---- Reading a response ------------------------------------------------------------------
// A response's bytes in host order; its length is its first word, and the buffer holds
// that many bytes (at least 56: the reader checks).

inline zt_uint32_t imc_rsp_u32(const zt_uint8_t *p)
{
    zt_uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline zt_uint32_t imc_rsp_length(const zt_uint8_t *rsp) { return imc_rsp_u32(rsp); }
// True when `size` bytes from `at` lie inside the response (64-bit: no product wraps).
inline bool imc_rsp_fits(const zt_uint8_t *rsp, zt_uint64_t at, zt_uint64_t size)
{
    return at + size <= imc_rsp_length(rsp);
}
// True when p points into the response: the twins leave such pointers alone.
inline bool imc_rsp_inside(const zt_uint8_t *rsp, const void *p)
{
    const uintptr_t a = reinterpret_cast<uintptr_t>(rsp), q = reinterpret_cast<uintptr_t>(p);
    return q >= a && q - a < imc_rsp_length(rsp);
}
// The value data area of words 5 and 6 (offset 0xFFFFFFFF: none, an empty area): false
// when it does not lie inside the response.
bool imc_rsp_value_area(zt_uint8_t *rsp, zt_uint8_t **base, zt_uint32_t *length);

// The live blocks, by their array's address: a block is enrolled when it is made (false
// without memory) and withdrawn when it is freed (null for an address that is not a
// live block's).
bool imc_clnt_rsp_enroll(imc_clnt_rsp_t *block);
imc_clnt_rsp_t *imc_clnt_rsp_withdraw(const void *records);

// Every allocation of the blocks and builders goes through this (calloc): a test
// replaces it to count allocations or make them fail.
extern void *(*imc_clnt_rsp_calloc)(size_t count, size_t size);

// ---- Blocks -----------------------------------------------------------------------------

// A block of one record holding the one response (taken off nothing: the link must be
// on no list). 1 for a record size of 0 or a missing response, 25 without memory.
int imc_create_clnt_rsp(imc_clnt_rsp_t **out, zt_uint32_t record_size, imc_pmsg_rsp_link_t *rsp);
// A block of `count` records; every response of `list` moves to the block, in order.
// 1 for a record size of 0 or a count below 1, 25 without memory.
int imc_create_clnt_rsp_list(imc_clnt_rsp_t **out, zt_uint32_t record_size, zt_uint32_t count, imc_link_t *list);
// Frees a block on the library's own failure paths: the thread's current error stays
// as it was. 0, or 12 when the block was not whole (it is freed all the same).
int imc_free_clnt_rsp(imc_clnt_rsp_t *block);
// Frees a response the library asked for itself: 0; 1 for null or a pointer that is not
// a response; 12 as for mc_free_response_1.
int imc_free_internal_response(void *records);

// ---- Builders ---------------------------------------------------------------------------
// Each takes the converter for incoming text (protocol to client) and the response (its
// length is its first word), and returns 0 or an error number made current: 1 for
// anything that lies outside the response or breaks its rules, 25 when memory runs out.
// On failure nothing is left allocated and the outputs are as on entry (arrays: null and
// 0 when the failure came after they were started).

// The error record from the error data at `at`. Number 0 gives all zeros; the failure
// identifier points into the response; a message that converted in place and has no
// arguments points into it, any other is formatted with its arguments (cu_fmt_errmsg_1)
// into a new text.
int imc_bld_clnt_rsp_error(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, mc_errnum_t *out);
// `count` arguments at `at`: an allocated array of 12-byte cu_error_arg_t (null for 0).
// LONG is sign-extended to this host's long, VOID_PTR zero-extended; RESERVED and types
// above VOID_PTR are 1.
int imc_bld_clnt_rsp_error_args(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                cu_error_arg_t **args, zt_uint32_t *n);
// The text at `at` in the client code set: the text in the response itself when the
// converter leaves it as it is (UTF-8 passed through, 7-bit text in an ASCII-compatible
// code set), else a new string; the response is never written. 0xFFFFFFFF gives null.
int imc_bld_clnt_rsp_string(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_char_t **out);
// The protocol value at `at` of data type `type` (0 leaves *out untouched).
int imc_bld_clnt_rsp_value(cu_iconv_t conv, zt_uint8_t *rsp, zt_data_type_t type, zt_uint32_t at, zt_value_t *out);

// Arrays of `count` sub-records at `at` (count 0: null and 0, nothing read). The
// outputs are written only on success. Data types read into the records' enumerated
// fields (attribute, element, valid-value and field types) must be members of their
// enumeration, else error 1.
int imc_bld_clnt_rsp_attrs(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                           mc_attribute_t **out, zt_uint32_t *n);
int imc_bld_clnt_rsp_rsrc_mgrs(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                               mc_rsrc_mgr_t **out, zt_uint32_t *n);
// Minimum and maximum become ZT_INT32 values for ZT_SF_INT32 fields and ZT_FLOAT32 ones
// for ZT_SF_FLOAT32; zero for the others.
int imc_bld_clnt_rsp_def_sbs_fields(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                    mc_sbs_field_t **out, zt_uint32_t *n);
int imc_bld_clnt_rsp_def_sd_elems(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                  mc_sd_element_t **out, zt_uint32_t *n);
// The values' type is the definition's, or for structured-data definitions the element's;
// an array type stands for its element type. The high value is built for the numeric
// scalars only. The builder and its release both ask these two, so they cannot disagree
// about which values a record holds.
inline zt_data_type_t imc_valid_value_type(zt_data_type_t def_type, zt_data_type_t element_type)
{
    zt_data_type_t t = def_type == ZT_SD_PTR || def_type == ZT_SD_PTR_ARRAY ? element_type : def_type;
    if (cu_dtc_has(t, CU_DTC_ARRAY))
        t = static_cast<zt_data_type_t>(cu_dtc_base_types_1[t]);
    return t;
}
inline bool imc_valid_value_has_high(zt_data_type_t value_type) { return cu_dtc_has(value_type, CU_DTC_NUMERIC); }
int imc_bld_clnt_rsp_valid_values(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                  zt_data_type_t def_type, mc_valid_value_t **out, zt_uint32_t *n);
int imc_bld_clnt_rsp_def_actions(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                 mc_action_t **out, zt_uint32_t *n);
int imc_bld_clnt_rsp_def_error_injections(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                          mc_error_injection_t **out, zt_uint32_t *n);
int imc_bld_clnt_rsp_error_attrs(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                 mc_error_attr_t **out, zt_uint32_t *n);
int imc_bld_clnt_rsp_ctrl_log_entries(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                      mc_control_log_entry_t **out, zt_uint32_t *n);
// Pointers to structured data (null for a null anchor), an allocated array.
int imc_bld_clnt_rsp_sd_pointer_array(cu_iconv_t conv, zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count,
                                      zt_structured_data_t ***out, zt_uint32_t *n);
// The varieties where they lie in the response (4-byte aligned); nothing is converted.
int imc_bld_clnt_rsp_variety_list(zt_uint8_t *rsp, zt_uint32_t at, zt_uint32_t count, mc_variety_t **out,
                                  zt_uint32_t *n);

// ---- Release twins ----------------------------------------------------------------------
// Each undoes exactly what its builder allocated, given the same response: pointers
// outside the response are freed and set to null, pointers into it are left alone; an
// array twin releases the first `count` records and then the array. A twin goes on past
// a failure and returns the first: 25 when a value could not be released for want of
// memory, 12 for any other failure (made current).

int imc_free_clnt_rsp_error(zt_uint8_t *rsp, mc_errnum_t *err);
int imc_free_clnt_rsp_error_args(zt_uint8_t *rsp, cu_error_arg_t **args, zt_uint32_t count);
int imc_free_clnt_rsp_string(zt_uint8_t *rsp, zt_char_t **s);
int imc_free_clnt_rsp_value(zt_uint8_t *rsp, zt_data_type_t type, zt_value_t *value);
int imc_free_clnt_rsp_attrs(zt_uint8_t *rsp, mc_attribute_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_rsrc_mgrs(zt_uint8_t *rsp, mc_rsrc_mgr_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_def_sbs_fields(zt_uint8_t *rsp, mc_sbs_field_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_def_sd_elems(zt_uint8_t *rsp, mc_sd_element_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_valid_values(zt_uint8_t *rsp, zt_data_type_t def_type, mc_valid_value_t **array,
                                   zt_uint32_t count);
int imc_free_clnt_rsp_def_actions(zt_uint8_t *rsp, mc_action_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_def_error_injections(zt_uint8_t *rsp, mc_error_injection_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_error_attrs(zt_uint8_t *rsp, mc_error_attr_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_ctrl_log_entries(zt_uint8_t *rsp, mc_control_log_entry_t **array, zt_uint32_t count);
int imc_free_clnt_rsp_sd_pointer_array(zt_uint8_t *rsp, zt_structured_data_t ***array, zt_uint32_t count);
int imc_free_clnt_rsp_variety_list(zt_uint8_t *rsp, mc_variety_t **list, zt_uint32_t count);

// ---- Layout compatibility ---------------------------------------------------------------
// 1 where a client sub-record is built in place in the response, 0 where it is
// allocated: on this host only the varieties share their layout.
extern "C" {
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_error_args_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_attrs_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_mgrs_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_def_sbs_field_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_def_sd_elems_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_valid_values_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_def_actions_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_def_error_injections_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_error_attrs_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_ctrl_log_entries_compat;
ZT_EXPORT extern const zt_uint32_t imc_pmsg_clnt_variety_compat;
}
