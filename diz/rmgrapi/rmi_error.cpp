// Error conditions and the common error table. The routine keeps no state of its own:
// the thread's current error is per thread, the packaged error belongs to the caller, and
// an asynchronous error goes through the scheduler's queue. An out-of-memory error is
// never packaged, so that reporting it allocates nothing.
#include <stdarg.h>

#include "rmi_error.h"
#include "rmi_sched.h"
#include "rmi_trace.h"

// Turns a failure code into an error identifier and a message and, by the context's mode, sets it
// on the thread, packages it for the caller or schedules it as an asynchronous error. Codes that
// are not identifiers are first mapped by rmi_get_api_error_info. A static table beside this gives
// the default methods ready error blocks without an allocation; rmi_init_common_error_table must
// run before it is read. The identifier returned can differ from the code passed in.
RMI_SOURCE("diz/rmgrapi/rmi_error.cpp");

namespace {

rm_common_error_t rmi_comm_err_tbl[64];

constexpr int kLibraryFirst = 0x1000001, kLibraryLast = 0x100001d;
constexpr int kCommonFirst = 0x10000, kCommonLast = 0x10015;

// The thread's error, or a packaged one into *out; -1 when it cannot be made.
int make(cu_error_t **out, int id, int msgnum, const char *ffdc, const char *file, const char *version, int line,
         va_list inserts)
{
    const char *text = rmi_msg_default(msgnum);
    // An internal error has its own fixed inserts, the line, file and version, so the caller's
    // message number and inserts are ignored. Message 28 must keep taking these three in this
    // order.
    if (id == RM_ERR_INTERNAL) {
        const char *base = rmi_base_name(file);
        return out != nullptr ? cu_pkg_error_1(out, id, ffdc, RM_MSG_CATALOG, RM_MSG_SET, 28, rmi_msg_default(28), line,
                                               base, version)
                              : cu_set_error_1(id, ffdc, RM_MSG_CATALOG, RM_MSG_SET, 28, rmi_msg_default(28), line,
                                               base, version);
    }
    return out != nullptr ? cu_vpkg_error_1(out, id, ffdc, RM_MSG_CATALOG, RM_MSG_SET, msgnum, text, inserts)
                          : cu_vset_error_1(id, ffdc, RM_MSG_CATALOG, RM_MSG_SET, msgnum, text, inserts);
}

// What to return when the error could not be built: 0 and out of memory stay as they are, and any
// other identifier becomes RM_ERR_INTERNAL, since its own message is not there to go with it.
int after_failure(int id) { return id == 0 || id == RM_CERR_NO_MEMORY ? id : RM_ERR_INTERNAL; }

} // namespace

cu_error_t rmi_ECMDGRP;

int rmi_msg_of(int id)
{
    if (id == 0)
        return 0;
    if (id == RM_ERR_LOCALE_CATEGORY)
        return 51;
    // The upper bounds are exclusive. 0x1000001 gives message 22 and 0x100001c gives 49; in the
    // common range below, 0x10000 gives 1 and 0x10014 gives 21.
    if (id >= kLibraryFirst && id < kLibraryLast)
        return 21 + (id - 0x1000000);
    if (id == RM_CERR_ATTR_ID_2)
        return 7;
    if (id >= kCommonFirst && id < kCommonLast)
        return id - kCommonFirst + 1;
    return 28;
}

const char *rmi_msg_default(int msgnum)
{
    // Index 0 and numbers past the table yield the bad-identifier text, so the result can be used
    // without a range check.
    return msgnum >= 1 && msgnum < RM_MSG_COUNT ? cu_mesgtbl_zt_rm_set[msgnum] : cu_badid_zt_rm_set;
}

int rmi_get_api_error_info(int kind, int code, int *msgnum)
{
    int id = code;
    if (kind == RMI_CODE_POOL) {
        // Only 1 means out of memory; any other pool code, 0 included, becomes an internal error,
        // so this kind is for failures only.
        id = code == 1 ? RM_CERR_NO_MEMORY : RM_ERR_INTERNAL;
    } else if (kind == RMI_CODE_PMSG) {
        switch (code) {
        case 0: id = 0; break;
        case 1: id = RM_CERR_DATA_TYPE; break;
        case 2: id = RM_ERR_VALUE_POINTER; break;
        case 4: id = RM_ERR_SD_SUBTYPE; break;
        case 6: id = RM_CERR_NO_MEMORY; break;
        case 10: id = RM_ERR_LOCALE_CATEGORY; break;
        default: id = RM_ERR_INTERNAL; break;
        }
    }
    if (msgnum != nullptr)
        *msgnum = rmi_msg_of(id);
    return id;
}

int rmi_set_error_condition(int kind, rmi_err_ctx *ctx, unsigned flags, const char *file, const char *version,
                            int line, const char *ffdc, int code, int msgnum, ...)
{
    // Without a context nothing is reported and the code returns unmapped, as it does in
    // RMI_MODE_NONE.
    if (ctx == nullptr)
        return code;
    int id = code;
    // For a mapped kind the message number passed in is replaced by the one that belongs to the
    // identifier.
    if (kind != RMI_CODE_ID)
        id = rmi_get_api_error_info(kind, code, &msgnum);
    // A misuse the manager's own call would report is the library's fault when the
    // library made the call itself.
    if ((flags & RMI_EF_CALLER) && ctx->entry == 0 && id != 0 && id != RM_ERR_INTERNAL) {
        id = RM_ERR_INTERNAL;
        msgnum = 28;
    }
    const rm_async_error_level_t severity = (flags & RMI_EF_WARNING) ? RM_ASYNC_ERROR_WARNING : RM_ASYNC_ERROR_SEVERE;
    va_list inserts;
    va_start(inserts, msgnum);
    int made = 0;
    switch (ctx->mode) {
    case RMI_MODE_NONE:
        va_end(inserts);
        return code;
    case RMI_MODE_THREAD:
        if (id == 0) {
            cu_set_no_error_1();
        } else {
            made = make(nullptr, id, msgnum, ffdc, file, version, line, inserts);
            if (rmi_tr_on(RMI_TR_ERRORS))
                tr_record_error_1(RMI_TR_COMPONENT, RMI_TRC_ERROR, version, line, rmi_base_name(file), nullptr);
        }
        break;
    case RMI_MODE_PACKAGE:
    case RMI_MODE_ASYNC:
        // The old pointer is dropped without a release, so a context may be reused only after its
        // packaged error has been taken.
        ctx->packaged = nullptr;
        if (id != 0 && id != RM_CERR_NO_MEMORY)
            made = make(&ctx->packaged, id, msgnum, ffdc, file, version, line, inserts);
        if (made < 0) {
            cu_rel_error_1(ctx->packaged);
            ctx->packaged = nullptr;
        }
        if (ctx->mode == RMI_MODE_ASYNC) {
            if (rmi_tr_on(RMI_TR_ERRORS) && ctx->packaged != nullptr)
                tr_record_error_1(RMI_TR_COMPONENT, RMI_TRC_ERROR, version, line, rmi_base_name(file), &ctx->packaged);
            cu_error_t *error = ctx->packaged;
            // Cleared before the hand-over, so the context does not keep a pointer to an error the
            // scheduler now owns. The pointer may be null, as for out of memory; the identifier
            // then carries the report alone.
            ctx->packaged = nullptr;
            // The scheduler owns the error from here (an id of 0 reports nothing).
            if (id != 0)
                rmi_schedule_async_error(severity, made < 0 ? after_failure(id) : id, 0, error);
            else
                cu_rel_error_1(error);
        }
        break;
    default:
        // Widened through uint32_t so that a negative mode is not sign-extended: -1 is traced as
        // 0xffffffff.
        rmi_trace_internal(file, version, line, static_cast<uint64_t>(static_cast<uint32_t>(ctx->mode)));
        va_end(inserts);
        return code;
    }
    va_end(inserts);
    return made < 0 ? after_failure(id) : id;
}

void rmi_init_common_error_table(void)
{
    for (int i = 0; i < 64; ++i) {
        rm_common_error_t &e = rmi_comm_err_tbl[i];
        // Entries 0 to 20 agree with rmi_msg_of: entry 4 is 0x10004 with message 5. Entries 22 to
        // 63 are filler, so every index holds a usable error.
        e.rm_error_id = i <= 20 ? kCommonFirst + i : i == 21 ? RM_CERR_ATTR_ID_2 : RM_ERR_PARAMETER;
        e.rm_msg_num = i <= 20 ? i + 1 : i == 21 ? 7 : 32;
        e.rm_msg_cat = RM_MSG_CATALOG;
        e.rm_msg_set = RM_MSG_SET;
        e.rm_msg_default = rmi_msg_default(e.rm_msg_num);
    }
    rmi_ECMDGRP = cu_error_t{};
    rmi_ECMDGRP.cu_error_id = RM_CERR_PRIOR_FAILED;
    rmi_ECMDGRP.cu_msg_cat = const_cast<char *>(RM_MSG_CATALOG);
    rmi_ECMDGRP.cu_msg_set = RM_MSG_SET;
    rmi_ECMDGRP.cu_msg_num = 20;
    rmi_ECMDGRP.cu_msg_default = const_cast<char *>(rmi_msg_default(20));
}

const rm_common_error_t *rmi_common_error(int error_id)
{
    // The low 16 bits are the index: 0x10004 gives entry 4, and 0x1003E gives 62. Anything outside
    // the range gets entry 63, the parameter error, so the result is never null.
    return &rmi_comm_err_tbl[error_id >= kCommonFirst && error_id <= 0x1003E ? error_id & 0xFFFF : 63];
}

cu_error_t rmi_common_cu_error(int error_id)
{
    const rm_common_error_t *c = rmi_common_error(error_id);
    cu_error_t e{};
    e.cu_error_id = c->rm_error_id;
    e.cu_ffdc_id = const_cast<char *>("");
    // The casts only satisfy the structure's field types. The strings are shared with the table
    // and must not be changed or freed through the copy.
    e.cu_msg_cat = const_cast<char *>(c->rm_msg_cat);
    e.cu_msg_set = c->rm_msg_set;
    e.cu_msg_num = c->rm_msg_num;
    e.cu_msg_default = const_cast<char *>(c->rm_msg_default);
    return e;
}
