// The command-function pattern every DIZ command family is built on, written once: the
// four variants (_bp, _ap, _bc, _ac), the delivery record, the converter duplicate, the
// command buffer sized with the nominal expansion factor and rebuilt once with the
// maximum, shrunk to its used length; and on the response side the builder of delivery
// kinds 0 and 1, the callback trampoline and the free routine. A family is a row: its
// command builder, its mapping of one protocol response to one client record, and the
// release of what that mapping allocated.
#pragma once

#include <stdlib.h>
#include <string.h>

#include "mc_bld_proto_cmd.h"
#include "mc_clnt_rsp.h"
#include "mc_cmdgrp.h"
#include "mc_sess_error.h"
#include "mc_trace.h"

enum imc_variant : int { IMC_VAR_BP = 0, IMC_VAR_AP = 1, IMC_VAR_BC = 2, IMC_VAR_AC = 3 };
constexpr zt_uint32_t IMC_CMD_HEADER = 32;

// ---- Building a command ------------------------------------------------------------------

// One attempt at a command with one expansion factor: sizing, then the buffer, then the
// pieces. A placement that ran short of room marks the attempt so the driver rebuilds.
class ImcCmdBuf {
public:
    ImcCmdBuf(cu_iconv_t conv, zt_uint16_t factor) : conv(conv), factor(factor != 0 ? factor : 1) {}
    ~ImcCmdBuf() { free(cmd); }
    ImcCmdBuf(const ImcCmdBuf &) = delete;
    ImcCmdBuf &operator=(const ImcCmdBuf &) = delete;

    // Sizing: false (error 24 current) when the 32-bit size would wrap.
    bool add(zt_uint64_t amount);
    bool add_string(const zt_char_t *s);
    // Rounds the size to 8, allocates and zeroes, writes the header; the cursor starts
    // after the fixed part. With `value_area` header word 5 is the fixed length and word
    // 6 the rest, else 0xFFFFFFFF and 0.
    int allocate(zt_uint32_t code_word, zt_uint32_t fixed, bool value_area);
    // After the values: an unused area is none, a used one its used length; the strings
    // follow it.
    void value_area_done(zt_uint32_t used);
    int place(const zt_char_t *s, zt_uint32_t field);
    // A result of a value placement: error 18 means a rebuild with the maximum factor.
    int placed(int rc)
    {
        if (rc == 18)
            short_of_room = true;
        return rc;
    }
    // Shrinks to the used length and hands the buffer over.
    int finish(zt_uint8_t **out);

    cu_iconv_t conv;
    zt_uint16_t factor;
    zt_uint32_t size = 0;
    zt_uint32_t fixed = 0;
    zt_uint8_t *cmd = nullptr;
    zt_uint8_t *cursor = nullptr;
    bool short_of_room = false;
};

// The factors of a converter (1 and 1 without one).
zt_uint16_t imc_cmd_nominal(cu_iconv_t conv);
zt_uint16_t imc_cmd_maximum(cu_iconv_t conv);
void imc_cmd_trace_built(const zt_uint8_t *cmd);

// Runs body(ImcCmdBuf &) with the nominal factor and, when a placement ran short, once
// more with the maximum; equal factors make that shortage error 1.
template <class Body> int imc_build_cmd(cu_iconv_t conv, zt_uint8_t **out, Body &&body)
{
    zt_uint16_t factor = imc_cmd_nominal(conv);
    const zt_uint16_t maximum = imc_cmd_maximum(conv);
    for (;;) {
        ImcCmdBuf b(conv, factor);
        const int rc = body(b);
        if (rc == 0) {
            if (int frc = b.finish(out))
                return frc;
            imc_cmd_trace_built(*out);
            return 0;
        }
        if (!b.short_of_room)
            return rc;
        if (factor >= maximum)
            return IMC_INTERNAL_ERROR();
        factor = maximum;
    }
}

// ---- The command function --------------------------------------------------------------

struct imc_family_t {
    zt_uint32_t trace;               // E of the _bp variant
    zt_uint32_t kind;                // of _bp and _ap: single or array
    imc_rsp_builder_t builder;       // _bp, _ap
    imc_rsp_trampoline_t trampoline; // _bc, _ac
    zt_uint32_t record_size;
    zt_uint32_t handle_offset;
    zt_uint32_t target, target_off1, target_off2; // in an ordered group (_ap, _ac)
    bool needs_v2;                   // session of API version 2 and protocol 17
};

struct imc_cmd_call_t {
    int variant;
    zt_uint32_t hndl;  // session or command group
    void *arg2, *arg3; // response and count pointers, or callback and its argument
    const char *name;  // the function's full name, for error 47
    const imc_event_delivery_t *event = nullptr; // a register command's
};

int imc_cmd_access(const imc_family_t &f, const imc_cmd_call_t &c, cu_iconv_t *conv);
int imc_cmd_hand_over(const imc_family_t &f, const imc_cmd_call_t &c, zt_uint8_t *cmd);
void imc_cmd_trace_exit(const imc_family_t &f, const imc_cmd_call_t &c, int rc);

// Every command function: delivery, trace, converter, build, hand-over, trace.
// entry(id) writes the entry data record of the arguments, detail() formats them at the
// highest trace detail, build(cu_iconv_t, zt_uint8_t **) builds the command.
template <class Entry, class Detail, class Build>
int imc_cmd_function(const imc_family_t &f, const imc_cmd_call_t &c, Entry &&entry, Detail &&detail,
                     Build &&build)
{
    if (imc_tr_api_entry(f.trace + 4 * zt_uint32_t(c.variant), entry) == 8)
        detail();
    cu_iconv_t conv = nullptr;
    int rc = imc_cmd_access(f, c, &conv);
    if (rc == 0) {
        zt_uint8_t *cmd = nullptr;
        rc = build(conv, &cmd);
        cu_iconv_close_1(conv);
        if (rc == 0)
            rc = imc_cmd_hand_over(f, c, cmd);
    }
    imc_cmd_trace_exit(f, c, rc);
    return rc;
}

// ---- Responses -------------------------------------------------------------------------

struct imc_rsp_map_t {
    zt_uint32_t record_size;
    zt_uint32_t minimum; // bytes a response holds at least
    // The bytes its counts need (64-bit, so that no count wraps the sum); null: minimum.
    zt_uint64_t (*needed)(const zt_uint8_t *rsp);
    int (*map)(cu_iconv_t conv, zt_uint8_t *rsp, void *record);
    int (*unmap)(zt_uint8_t *rsp, void *record);
    void (*trace)(const void *record);
    imc_clnt_rsp_free_t free_routine;
    zt_uint32_t cb_trace;  // C of the family's callback trace point
    const char *type_name; // of the record, in the trace of what is handed over
};

// The family's records of every response of the block (its free routine installed first).
int imc_cmd_records(const imc_rsp_map_t &m, cu_iconv_t conv, imc_clnt_rsp_t *block);
// Response builder of kinds 0 and 1: the records, then the array or the record stored.
// On failure nothing is stored; the block is the caller's to free.
int imc_cmd_builder(const imc_rsp_map_t &m, zt_uint32_t kind, cu_iconv_t conv, imc_clnt_rsp_t *block,
                    void *response, void *count);
// The free routine: each record's allocations released, 12 for a broken block.
int imc_cmd_free(const imc_rsp_map_t &m, imc_clnt_rsp_t *block);
// The trampoline's frame around the caller's callback; the block is freed on failure.
int imc_cmd_trampoline_build(const imc_rsp_map_t &m, cu_iconv_t conv, imc_clnt_rsp_t *block, void **record);
// Before (true) or after the caller's callback.
void imc_cmd_trace_callback(const imc_rsp_map_t &m, bool before, void *cb, mc_sess_hndl_t sess, void *record,
                            void *arg);

template <class Rec>
int imc_cmd_trampoline(const imc_rsp_map_t &m, cu_iconv_t conv, mc_sess_hndl_t sess, imc_clnt_rsp_t *block,
                       void *callback, void *arg)
{
    void *record = nullptr;
    if (int rc = imc_cmd_trampoline_build(m, conv, block, &record))
        return rc;
    auto cb = reinterpret_cast<void (*)(mc_sess_hndl_t, Rec *, void *)>(callback);
    imc_cmd_trace_callback(m, true, callback, sess, record, arg);
    cb(sess, static_cast<Rec *>(record), arg);
    imc_cmd_trace_callback(m, false, callback, sess, record, arg);
    return 0;
}

// ---- Records of one list ------------------------------------------------------------------
// Many response records are the error data at 32, a head (the resource handle, or the class
// name) and one list of sub-records. Mapped in that order, a failure releasing what was built
// before it; released in the same order, giving the first failure. `List` and `Count` are the
// record's members, `Build`/`Free` the list's builder and its release twin.

// Where the head, the list's count and the list stand in the response.
struct imc_list_rsp {
    zt_uint32_t head, count, list;
};

template <class M> struct imc_record_of;
template <class R, class T> struct imc_record_of<T R::*> {
    using type = R;
};

template <imc_list_rsp L, auto List, auto Count, auto Build>
int imc_build_list(cu_iconv_t conv, zt_uint8_t *rsp, typename imc_record_of<decltype(List)>::type *r)
{
    return Build(conv, rsp, L.list, imc_rsp_u32(rsp + L.count), &(r->*List), &(r->*Count));
}

template <imc_list_rsp L, auto List, auto Count, auto Build>
int imc_map_handle_list(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<typename imc_record_of<decltype(List)>::type *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    memcpy(&r->mc_rsrc_hndl, rsp + L.head, sizeof r->mc_rsrc_hndl);
    if (int rc = imc_build_list<L, List, Count, Build>(conv, rsp, r)) {
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
        return rc;
    }
    return 0;
}

template <auto List, auto Count, auto Free> int imc_unmap_handle_list(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<typename imc_record_of<decltype(List)>::type *>(record);
    const int a = imc_free_clnt_rsp_error(rsp, &r->mc_error);
    const int b = Free(rsp, &(r->*List), r->*Count);
    return a != 0 ? a : b;
}

template <imc_list_rsp L, auto List, auto Count, auto Build>
int imc_map_class_list(cu_iconv_t conv, zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<typename imc_record_of<decltype(List)>::type *>(record);
    if (int rc = imc_bld_clnt_rsp_error(conv, rsp, 32, &r->mc_error))
        return rc;
    int rc = imc_bld_clnt_rsp_string(conv, rsp, imc_rsp_u32(rsp + L.head), &r->mc_class_name);
    if (rc == 0) {
        rc = imc_build_list<L, List, Count, Build>(conv, rsp, r);
        if (rc != 0)
            imc_free_clnt_rsp_string(rsp, &r->mc_class_name);
    }
    if (rc != 0)
        imc_free_clnt_rsp_error(rsp, &r->mc_error);
    return rc;
}

template <auto List, auto Count, auto Free> int imc_unmap_class_list(zt_uint8_t *rsp, void *record)
{
    auto *r = static_cast<typename imc_record_of<decltype(List)>::type *>(record);
    const int a = imc_free_clnt_rsp_error(rsp, &r->mc_error);
    const int b = imc_free_clnt_rsp_string(rsp, &r->mc_class_name);
    const int c = Free(rsp, &(r->*List), r->*Count);
    return a != 0 ? a : b != 0 ? b : c;
}

// A family's four internal routines from its mapping row.
#define IMC_RSP_FAMILY(prefix, Rec, map_row, kind)                                                           \
    int prefix##_free(imc_clnt_rsp_t *b) { return imc_cmd_free(map_row, b); }                                \
    int prefix##_builder(cu_iconv_t conv, imc_clnt_rsp_t *b, void *response, void *count)                    \
    {                                                                                                         \
        return imc_cmd_builder(map_row, kind, conv, b, response, count);                                      \
    }                                                                                                         \
    int prefix##_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg)        \
    {                                                                                                         \
        return imc_cmd_trampoline<Rec>(map_row, conv, s, b, cb, arg);                                         \
    }

// The mapping rows of the families (their builders and free routines are these rows).
extern const imc_rsp_map_t imc_enumerate_rsp_map;
extern const imc_rsp_map_t imc_query_rsp_map;
extern const imc_rsp_map_t imc_class_query_rsp_map;
extern const imc_rsp_map_t imc_rsrc_hndl_rsp_map; // online, offline, reset
// Handle validation uses the online row; define, undefine, refresh, set, actions.
extern const imc_rsp_map_t imc_define_rsp_map;
extern const imc_rsp_map_t imc_undefine_rsp_map;
extern const imc_rsp_map_t imc_refresh_rsp_map;
extern const imc_rsp_map_t imc_set_rsp_map;
extern const imc_rsp_map_t imc_class_set_rsp_map;
extern const imc_rsp_map_t imc_action_rsp_map;
// Class actions by response command and record version.
extern const imc_rsp_map_t imc_class_action_52_2_rsp_map;
extern const imc_rsp_map_t imc_class_action_34_2_rsp_map;
extern const imc_rsp_map_t imc_class_action_52_1_rsp_map;
extern const imc_rsp_map_t imc_class_action_34_1_rsp_map;
extern const imc_rsp_map_t imc_reg_rsp_map;
extern const imc_rsp_map_t imc_unreg_rsp_map;
extern const imc_rsp_map_t imc_query_event_rsp_map;

// The event trampolines of the register families: version-2 and version-1 resource
// events, class events.
int imc_event_2_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg);
int imc_event_1_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg);
int imc_class_event_trampoline(cu_iconv_t conv, mc_sess_hndl_t s, imc_clnt_rsp_t *b, void *cb, void *arg);
