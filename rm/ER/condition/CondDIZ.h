// The condition class's DIZ client calls: the few libmonclient calls it makes (sessions,
// their dispatch, event registration, the class and attribute definition queries), behind
// one table of operations. The daemon uses the library (libraryDIZ); a test hands the class
// a table of its own that records the calls and answers them, so that the registration
// rules can be checked without a DIZ daemon.
#ifndef RIRU_CONDDIZ_H
#define RIRU_CONDDIZ_H

#include <mc_api.h>

namespace riru {

// Each operation has the meaning, arguments and results of the library call of the same
// name (mc_api.h): 0 when the call ran (errors of the command in the response's
// mc_errnum_t), else the library's error number with the calling thread's current error
// set and nothing handed out. Responses are released with freeResponse. Any thread.
class CondDIZ {
public:
    virtual ~CondDIZ();
    // mc_start_session_2 with no contact points (the local DIZ daemon) and one scope bit.
    virtual int startSession(mc_session_opts_t scope, mc_sess_hndl_t *session) = 0;
    virtual int endSession(mc_sess_hndl_t session) = 0;
    // mc_dispatch_1 with MC_DISPATCH_OPTS_ASSIGN: runs the session's callbacks until it
    // stops (4 ended by this process, 3 interrupted, ...).
    virtual int dispatch(mc_sess_hndl_t session) = 0;
    virtual int regEvent(mc_sess_hndl_t session, mc_reg_rsp_t **response, mc_reg_opts_t options,
                         char *className, char *selection, char **returnAttrs, zt_uint32_t attrCount,
                         char *expression, char *rearmExpression, mc_event_cb_2_t callback, void *arg) = 0;
    virtual int unregEvent(mc_sess_hndl_t session, mc_unreg_rsp_t **response, mc_registration_id_t id) = 0;
    virtual int queryEvent(mc_sess_hndl_t session, mc_query_event_rsp_t **response, mc_registration_id_t id) = 0;
    virtual int qdefClass(mc_sess_hndl_t session, mc_qdef_rsrc_class_rsp_t **response, zt_uint32_t *count,
                          mc_qdef_opts_t options, char *className) = 0;
    virtual int qdefPattr(mc_sess_hndl_t session, mc_qdef_pattr_rsp_t **response, zt_uint32_t *count,
                          mc_qdef_opts_t options, char *className, char **names, zt_uint32_t nameCount) = 0;
    virtual int qdefDattr(mc_sess_hndl_t session, mc_qdef_dattr_rsp_t **response, zt_uint32_t *count,
                          mc_qdef_opts_t options, char *className, char **names, zt_uint32_t nameCount) = 0;
    // Frees a response, a response array or an event record handed out by the calls above
    // or delivered to an event callback.
    virtual void freeResponse(void *response) = 0;
};

// The table over libmonclient; one for the process, never deleted.
CondDIZ &libraryDIZ();

// Where the class's timed work runs (the retries of a lost local session): the daemon's
// scheduler thread; a test gives one whose clock it moves itself.
class CondScheduler {
public:
    virtual ~CondScheduler();
    // Runs fn(arg) once, seconds from now, on the scheduler's thread. Throws what the
    // scheduler throws (RMOperError).
    virtual void after(unsigned int seconds, void (*fn)(void *), void *arg) = 0;
};

// A scheduler over the framework's (kestiv_rmf::RMSchedule, started at construction,
// stopped and joined by the destructor: an operation not yet due is dropped).
CondScheduler *newDaemonScheduler();

} // namespace riru

#endif
