// The error routines through which every part of the library makes, packages and keeps
// error objects, and the session's error slot. Error n of the library is always message
// n of set 1 of "zt_mc.cat" with entry n of cu_mesgtbl_zt_mc_set as its default text;
// the IMC_* shorthands below fill those in. Each routine also records where the error
// was made (file, version text, line) in the trace (component "_MCA", category
// "Errors"; "Info" for imc_set_no_error).
#pragma once

#include <cu_error.h>

#include "mc_internal.h"

// The default text of message msgnum: its table entry, or cu_badid_zt_mc_set outside
// 1 to 49.
const char *imc_msg_default(int msgnum);

// Makes a new error object the calling thread's current error (cu_vset_error_1) and
// returns errnum. The default text's conversions decide which arguments are read.
int imc_set_error(const char *file, const char *version, int line, int errnum,
                  const char *ffdc_id, const char *catalog, int set, int msgnum,
                  const char *default_text, ...);
// Makes err (kept earlier: a session's, a response's) the thread's current error, adding
// a reference; returns its error number.
int imc_pset_error(const char *file, const char *version, int line, cu_error_t *err);
// Builds a new error object into *slot (which the caller owns and releases) without
// touching the thread's current error; for threads whose own error nobody reads.
int imc_pkg_error(cu_error_t **slot, const char *file, const char *version, int line,
                  int errnum, const char *ffdc_id, const char *catalog, int set, int msgnum,
                  const char *default_text, ...);
// imc_pkg_error when slot is not null, else imc_set_error.
int imc_pkg_or_set_error(cu_error_t **slot, const char *file, const char *version, int line,
                         int errnum, const char *ffdc_id, const char *catalog, int set,
                         int msgnum, const char *default_text, ...);
// Clears the thread's error at the end of a successful call; returns 0.
int imc_set_no_error(const char *file, const char *version, int line);

// A session's stored error: handed to every later caller of a failed session. Zero (no
// error) when the session is made; owned by the session, which releases it with
// imc_sess_rel_error when it is destroyed. Callers hold the session mutex.
struct imc_sess_error_t {
    cu_error_t *ses_error;
};

// Replaces the session's error with a new one (the old one released) and returns errnum;
// traces the session's handle and the error. The caller also marks the session failed.
int imc_sess_set_error(imc_sess_error_t *ses, mc_sess_hndl_t hndl, const char *file,
                       const char *version, int line, int errnum, const char *ffdc_id,
                       const char *catalog, int set, int msgnum, const char *default_text, ...);
// The same with a given object, whose reference passes to the session; returns its number.
int imc_sess_pset_error(imc_sess_error_t *ses, mc_sess_hndl_t hndl, const char *file,
                        const char *version, int line, cu_error_t *err);
// Replaces *cmdgrp_error (released) by a new reference to the session's error, or null
// when the session has none.
void imc_sess_dup_error(const imc_sess_error_t *ses, cu_error_t **cmdgrp_error);
// Releases the session's error; the slot is empty afterwards.
void imc_sess_rel_error(imc_sess_error_t *ses);

// Error n of the library's own set, with its inserts.
#define IMC_SET_ERROR(n, ...)                                                                 \
    imc_set_error(IMC_HERE, (n), nullptr, MC_MSG_CATALOG, MC_MSG_SET, (n),                    \
                  imc_msg_default(n) __VA_OPT__(, ) __VA_ARGS__)
#define IMC_PKG_ERROR(slot, n, ...)                                                           \
    imc_pkg_error((slot), IMC_HERE, (n), nullptr, MC_MSG_CATALOG, MC_MSG_SET, (n),            \
                  imc_msg_default(n) __VA_OPT__(, ) __VA_ARGS__)
#define IMC_PKG_OR_SET_ERROR(slot, n, ...)                                                    \
    imc_pkg_or_set_error((slot), IMC_HERE, (n), nullptr, MC_MSG_CATALOG, MC_MSG_SET, (n),     \
                         imc_msg_default(n) __VA_OPT__(, ) __VA_ARGS__)
#define IMC_SESS_SET_ERROR(ses, hndl, n, ...)                                                 \
    imc_sess_set_error((ses), (hndl), IMC_HERE, (n), nullptr, MC_MSG_CATALOG, MC_MSG_SET,     \
                       (n), imc_msg_default(n) __VA_OPT__(, ) __VA_ARGS__)
// Error 1 (2610-601), naming the place it was found.
#define IMC_INTERNAL_ERROR() IMC_SET_ERROR(1, __FILE_NAME__, IMC_SRC_VERSION, __LINE__)
#define IMC_SET_NO_ERROR() imc_set_no_error(IMC_HERE)
