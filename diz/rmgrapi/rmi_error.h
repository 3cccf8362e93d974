// Every failure of the library goes through rmi_set_error_condition: it maps a library or
// common error id, a memory pool code or a protocol message library code to the library's
// error id, makes the error object (catalog "zt_rm.cat", set 1, the message's default
// text from the generated table) and delivers it as the caller's error context asks:
// not at all, as the thread's current error, packaged for the caller, or as an
// asynchronous error to the manager's AsyncError through the scheduler.
#pragma once

#include <stdint.h>

#include <cu_error.h>
#include <rm_api.h>

// Where a record or an error comes from: each source file names itself once.
#define RMI_VERSION "1.1"
#define RMI_SOURCE(path) static constexpr const char kRmiSource[] = path
#define RMI_HERE kRmiSource, RMI_VERSION, __LINE__

extern "C" {
extern const char *const cu_mesgtbl_zt_rm_set[RM_MSG_COUNT];
extern const char cu_badid_zt_rm_set[];
}

// How an error is delivered.
enum rmi_error_mode : int32_t {
    RMI_MODE_NONE = 0,    // not at all
    RMI_MODE_THREAD = 1,  // as the calling thread's current error (entry points, services)
    RMI_MODE_PACKAGE = 2, // packaged into the context
    RMI_MODE_ASYNC = 3,   // to the manager's AsyncError (the library's own threads)
};

// An error context, made by the caller on its stack.
struct rmi_err_ctx {
    int32_t mode;
    int32_t entry;         // 1: the context belongs to a call made by the manager
    int32_t unused;
    cu_error_t *packaged;  // mode 2: the error made (null for none and out of memory)
};
constexpr rmi_err_ctx rmi_ctx(rmi_error_mode mode, int32_t entry) { return {mode, entry, 0, nullptr}; }

// The kinds of code.
enum rmi_code_kind : int {
    RMI_CODE_ID = 0,   // a library or common error id
    RMI_CODE_POOL = 1, // a memory pool code: 1 out of memory, others internal
    RMI_CODE_PMSG = 2, // a protocol message library code
};

// Flags: the error concerns the manager's own call (an internal error when the library
// itself made the call); report as a warning (mode 3).
enum : unsigned { RMI_EF_CALLER = 1, RMI_EF_WARNING = 2 };

// Delivers the error described by kind and code with message msgnum and its inserts (the
// internal error always has line, file and version instead). Returns the library error
// id, or the given code for a null context and mode 0; when the object cannot be made,
// 0 and 0x10001 stay, any other id becomes 0x1000007.
int rmi_set_error_condition(int kind, rmi_err_ctx *ctx, unsigned flags, const char *file, const char *version,
                            int line, const char *ffdc, int code, int msgnum, ...);

// The library error id and message number of a memory pool (1) or protocol message
// library (2) code; other kinds are returned as they are, with their message.
int rmi_get_api_error_info(int kind, int code, int *msgnum);

// The message number of a library or common error id (0 for no error, 28 for an id
// outside both ranges), and the default text of a message number.
int rmi_msg_of(int id);
const char *rmi_msg_default(int msgnum);

// Fills the common error table and rmi_ECMDGRP (the one-time initialisation).
void rmi_init_common_error_table(void);

// The error of every command skipped because an earlier command of its group failed:
// 0x10013, message 20, no arguments. Its fields are read; it is never handed to the
// utility library's reference counting.
extern cu_error_t rmi_ECMDGRP;

// The usual shape: a library or common id with its own message and the inserts.
#define RMI_ERROR(ctx, flags, id, ...)                                                                      \
    rmi_set_error_condition(RMI_CODE_ID, (ctx), (flags), RMI_HERE, "", (id), rmi_msg_of(id), ##__VA_ARGS__)
#define RMI_INTERNAL(ctx) RMI_ERROR((ctx), 0, RM_ERR_INTERNAL)
// A failed system call: its name, the error number and an empty text.
#define RMI_SYSCALL(ctx, call, error) RMI_ERROR((ctx), 0, RM_ERR_SYSCALL, (call), (error), "")

// The entry of the common error table for error_id (entry 63 outside 0x10000-0x1003E).
const rm_common_error_t *rmi_common_error(int error_id);
// A common error as an error object of its own (no FFDC id, no arguments), for the
// answers the library and the default methods give; its texts are the table's.
cu_error_t rmi_common_cu_error(int error_id);
