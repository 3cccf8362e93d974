// The library's error routines: every error is an object of the cluster utility library,
// either made the calling thread's current error (application threads) or packaged into
// a slot someone owns (the session threads, whose own error nobody reads, and the
// session's stored error). Each leaves a trace record of where it was made.
#include <stdarg.h>

#include "mc_sess_error.h"
#include "mc_trace.h"

namespace {

// Passes no slot to the trace call, since the error recorded here is the one just made current. It
// therefore runs on the same thread, straight after the cu_ call that set it.
void trace_set(const char *file, const char *version, int line)
{
    if (imc_tr_on(imc_tr_level(IMC_TR_ERRORS)))
        tr_record_error_1(IMC_TR_COMPONENT, IMC_TR_SET_ERROR, version, line, file, nullptr);
}

void trace_pkg(cu_error_t **slot, const char *file, const char *version, int line)
{
    if (imc_tr_on(imc_tr_level(IMC_TR_ERRORS)))
        tr_record_error_1(IMC_TR_COMPONENT, IMC_TR_PKG_ERROR, version, line, file, slot);
}

// Writes up to two records: the handle first, so that the error after it can be tied to its
// session, then the error itself.
void trace_sess(const imc_sess_error_t *ses, mc_sess_hndl_t hndl, const char *file,
                const char *version, int line)
{
    if (!imc_tr_on(imc_tr_level(IMC_TR_ERRORS)))
        return;
    imc_tr_data(IMC_TR_SESS_ERROR_HANDLE, {imc_tr_value(hndl)});
    // Never an empty slot: the trace library would fill it with a reference of its own.
    cu_error_t *err = ses->ses_error;
    // Null here when imc_sess_pset_error was given a null err; the handle record then stands
    // alone.
    if (err != nullptr)
        tr_record_error_1(IMC_TR_COMPONENT, IMC_TR_SESS_ERROR, version, line, file, &err);
}

// Reads ap to its end, so a caller may pass a started list to it only once and still has to call
// va_end itself.
int vset(const char *file, const char *version, int line, int errnum, const char *ffdc_id,
         const char *catalog, int set, int msgnum, const char *text, va_list ap)
{
    cu_vset_error_1(errnum, ffdc_id, catalog, set, msgnum, text, ap);
    trace_set(file, version, line);
    return errnum;
}

int vpkg(cu_error_t **slot, const char *file, const char *version, int line, int errnum,
         const char *ffdc_id, const char *catalog, int set, int msgnum, const char *text,
         va_list ap)
{
    cu_vpkg_error_1(slot, errnum, ffdc_id, catalog, set, msgnum, text, ap);
    // Comes after the packaging because the record is made from what the slot holds by then.
    trace_pkg(slot, file, version, line);
    return errnum;
}

} // namespace

const char *imc_msg_default(int msgnum)
{
    // Entry 0 is never used: 1 and 49 read the table, while 0, 50 and negative numbers give the
    // fallback text.
    return msgnum >= 1 && msgnum < MC_MSG_COUNT ? cu_mesgtbl_zt_mc_set[msgnum] : cu_badid_zt_mc_set;
}

int imc_set_error(const char *file, const char *version, int line, int errnum,
                  const char *ffdc_id, const char *catalog, int set, int msgnum,
                  const char *default_text, ...)
{
    va_list ap;
    va_start(ap, default_text);
    vset(file, version, line, errnum, ffdc_id, catalog, set, msgnum, default_text, ap);
    va_end(ap);
    return errnum;
}

int imc_pset_error(const char *file, const char *version, int line, cu_error_t *err)
{
    // The number comes back from the library, as the caller hands over only the object.
    const int errnum = cu_pset_error_1(err);
    trace_set(file, version, line);
    return errnum;
}

int imc_pkg_error(cu_error_t **slot, const char *file, const char *version, int line,
                  int errnum, const char *ffdc_id, const char *catalog, int set, int msgnum,
                  const char *default_text, ...)
{
    va_list ap;
    va_start(ap, default_text);
    vpkg(slot, file, version, line, errnum, ffdc_id, catalog, set, msgnum, default_text, ap);
    va_end(ap);
    return errnum;
}

int imc_pkg_or_set_error(cu_error_t **slot, const char *file, const char *version, int line,
                         int errnum, const char *ffdc_id, const char *catalog, int set,
                         int msgnum, const char *default_text, ...)
{
    va_list ap;
    va_start(ap, default_text);
    // Just one branch runs, so the argument list is read once whichever way the error goes.
    if (slot != nullptr)
        vpkg(slot, file, version, line, errnum, ffdc_id, catalog, set, msgnum, default_text, ap);
    else
        vset(file, version, line, errnum, ffdc_id, catalog, set, msgnum, default_text, ap);
    va_end(ap);
    return errnum;
}

int imc_set_no_error(const char *file, const char *version, int line)
{
    cu_set_no_error_1();
    // With no error object to record, the place goes out as plain data, and at the Info level; the
    // clearing above happens whether or not tracing is on.
    if (imc_tr_on(imc_tr_level(IMC_TR_INFO)))
        imc_tr_data(IMC_TR_NO_ERROR, {imc_tr_string(file), imc_tr_string(version), imc_tr_value(line)});
    return 0;
}

int imc_sess_set_error(imc_sess_error_t *ses, mc_sess_hndl_t hndl, const char *file,
                       const char *version, int line, int errnum, const char *ffdc_id,
                       const char *catalog, int set, int msgnum, const char *default_text, ...)
{
    cu_error_t *err = nullptr;
    va_list ap;
    va_start(ap, default_text);
    // Built into a local while the old error still exists, so inserts that point into the old
    // object can still be read.
    cu_vpkg_error_1(&err, errnum, ffdc_id, catalog, set, msgnum, default_text, ap);
    va_end(ap);
    cu_rel_error_1(ses->ses_error);
    ses->ses_error = err;
    trace_sess(ses, hndl, file, version, line);
    return errnum;
}

int imc_sess_pset_error(imc_sess_error_t *ses, mc_sess_hndl_t hndl, const char *file,
                        const char *version, int line, cu_error_t *err)
{
    // Compared first because the object may be the one already stored. With one reference held by
    // the session and one brought by the caller, releasing one leaves the stored pointer valid; a
    // different object simply takes the old one's place, its reference included.
    if (err != ses->ses_error) {
        cu_rel_error_1(ses->ses_error);
        ses->ses_error = err;
    } else {
        cu_rel_error_1(err); // the session holds this object already: one reference is enough
    }
    trace_sess(ses, hndl, file, version, line);
    // Reading err is still valid after a release above, because the session's own reference keeps
    // it alive. A null err gives 0.
    return err != nullptr ? err->cu_error_id : 0;
}

void imc_sess_dup_error(const imc_sess_error_t *ses, cu_error_t **cmdgrp_error)
{
    // The slot must hold null or a reference the group owns, never an uninitialised pointer, since
    // it is released before anything else is looked at.
    cu_rel_error_1(*cmdgrp_error);
    *cmdgrp_error = nullptr;
    // The group gets a reference of its own, so its error outlives a later replacement or release
    // of the session's.
    if (ses->ses_error != nullptr)
        cu_dup_error_1(ses->ses_error, cmdgrp_error);
}

void imc_sess_rel_error(imc_sess_error_t *ses)
{
    cu_rel_error_1(ses->ses_error);
    // Cleared so that a later set, duplicate or second release does not meet the released pointer.
    ses->ses_error = nullptr;
}
