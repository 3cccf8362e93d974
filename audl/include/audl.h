/* libauditrec, the audit logging library: one call records a message of one of three
 * types. An informational message becomes an audit record of the library's own audit log
 * subsystem "AUDL" (the action AddRecord of class "QOR.AuditLog", sent through the DIZ
 * daemon); an error or a warning becomes an error-log record (fc_log_error_1). The
 * library provisions its subsystem and template (id 0) whenever it finds them missing.
 *
 * Between records an environment holds no DIZ session: audl_init opens one to find or
 * define the subsystem and ends it, and every informational record opens and ends its
 * own. Every operation returns an AUDLReturnCodes value; those that fail for a reason
 * of their own also leave an error object (cu_error.h) where they say so.
 *
 * Threads: an environment may be used from several threads at once; its records are
 * written one at a time (the environment's recursive _lock is held over each, and a
 * caller may hold it around a call of its own). Different environments are independent. */
#ifndef ZT_AUDL_H
#define ZT_AUDL_H

#include <nl_types.h>
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>

#include <cu_error.h>
#include <mc_api.h>
#include <zt.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum AUDLMessageTypes {
    AUDL_ALL_MSGS = -1, /* all three, where an operation allows it */
    AUDL_ERROR_MSG = 1,
    AUDL_WARNING_MSG = 2,
    AUDL_INFO_MSG = 4,
    AUDL_LAST_MESSAGE_TYPE_VAL = 4
} AUDLMessageTypes;

typedef enum AUDLReturnCodes {
    AUDL_SUCCESS = 0,
    AUDL_ALLOC_FAILURE = 1,
    AUDL_INVALID_ENV = 2,
    AUDL_INVALID_CATALOG = 3,
    AUDL_INVALID_MESSAGE_SET = 4,
    AUDL_INVALID_MESSAGE_ID = 5, /* never returned */
    AUDL_INVALID_COMP_ID = 6,
    AUDL_INVALID_LPP_ID = 7,
    AUDL_FFDC_ERROR = 8,
    AUDL_DIZ_CONN_ERROR = 9,
    AUDL_DIZ_PERM_DENIED = 10,
    AUDL_DIZ_ERROR = 11,
    AUDL_BAD_NODE_ID = 12,
    AUDL_BAD_DETAIL_DATA = 13,      /* never returned */
    AUDL_DETAIL_DATA_OVERSIZE = 14, /* never returned */
    AUDL_BAD_ORX_TEMP_ID = 15,      /* never returned */
    AUDL_INVALID_MSG_TYPE = 16,
    AUDL_INVALID_DEF_MSG = 17, /* never returned */
    AUDL_ERROR_LOG_NOT_ENABLED = 18,
    AUDL_MSG_TYPE_NOT_ENABLED = 19,
    AUDL_BAD_PARAMS = 20,
    AUDL_TRUE = 21,
    AUDL_FALSE = 22,
    AUDL_INTERNAL_ERROR = 23,
    AUDL_LAST_RETURN_CODE_VAL = 23
} AUDLReturnCodes;

/* An environment, made by audl_init and freed by audl_fini; its fields belong to the
 * library (read them for diagnosis only). _lock is recursive. */
typedef struct zt_audl {
    char *_compID;
    char *_messageCatalog;
    int _messageSet;
    mc_sess_hndl_t _diz_session;
    zt_resource_handle_t _auditlog_hndl;
    zt_uint8_t _auditlog_hndl_is_invalid;
    zt_uint32_t _auditlog_template_id;
    zt_uint64_t _nodeId;
    char *_lppName;
    zt_uint32_t _apiversion;
    unsigned long _msg_mask;
    cu_error_t *_pError;
    nl_catd _msg_catalog_hndl;
    zt_uint32_t _error_log_template_id;
    void *_detailed_data;
    size_t _detailed_data_size;
    pthread_mutex_t _lock;
} zt_audl_t;
typedef zt_audl_t *zt_audl_ptr;

/* Opens an environment: reads the node id (needs root: else 12), finds or defines the
 * subsystem "AUDL" and its template over a DIZ session of its own (9 when no session
 * starts or the audit log manager is not available, 10 permission denied, 11 another DIZ
 * failure, 23 more than one "AUDL"), then takes the identifiers (component and package
 * 0-15 characters: else 6 and 7; an empty one is fine), opens the catalog (3) and enables
 * every message type. On failure *env is null and the thread's current error, where the
 * failure has one, says why ("2653-803 QOR.HistLogRM connection error." for 9). */
ZT_EXPORT int audl_init(zt_audl_ptr *env, const char *compID, const char *lppID,
                        const char *catalog, int msgSet);
/* Closes an environment and frees it with everything it holds; 2 for one not valid. */
ZT_EXPORT int audl_fini(zt_audl_ptr env);

/* Records one message of type msgType (1, 2 or 4; else 16; a disabled type 19). Type 4:
 * the format is message msgNum of the environment's catalog and set, else defaultMsg,
 * filled with the inserts and cut to 511 bytes; the record goes over a DIZ session of
 * its own (9, 10, 11, 23 as for audl_init). Types 1 and 2: defaultMsg filled with the
 * inserts (1023 bytes) is written to the error log with the detail data of
 * audl_set_error_log_info (18 when there is none; 8 when the write fails). The library's
 * own error of a failed record is what audl_get_error then returns. */
ZT_EXPORT int audl_rec(zt_audl_ptr env, const char *fileName, int lineNum, const char *sccsID,
                       int msgType, int msgNum, const char *defaultMsg, ...);
ZT_EXPORT int audl_rec_v(zt_audl_ptr env, const char *fileName, int lineNum, const char *sccsID,
                         int msgType, int msgNum, const char *defaultMsg, va_list inserts);

/* The environment's catalog (opened for the current LC_MESSAGES locale; 3 when it does not
 * open), set (any value), component and package identifiers (6 and 7 as for audl_init). */
ZT_EXPORT int audl_set_message_catalog(zt_audl_ptr env, const char *catalog);
ZT_EXPORT int audl_set_message_set(zt_audl_ptr env, int msgSet);
ZT_EXPORT int audl_set_catalog_and_set(zt_audl_ptr env, const char *catalog, int msgSet);
ZT_EXPORT int audl_set_component_id(zt_audl_ptr env, const char *compID);
ZT_EXPORT int audl_set_lpp_id(zt_audl_ptr env, const char *lppID);

/* The error-log template and detail data (copied) for types 1 and 2; data without a size
 * or a size without data: 20. Template 0 turns error logging off. */
ZT_EXPORT int audl_set_error_log_info(zt_audl_ptr env, zt_uint32_t templateId,
                                      const void *detailedData, size_t detailedDataSize);

/* Enable or disable one type, or (-1) all of them; audl_is_enabled answers 21 or 22 for
 * one type and 16 for -1 or any other number. */
ZT_EXPORT int audl_enable_msgs(zt_audl_ptr env, int msgType);
ZT_EXPORT int audl_disable_msgs(zt_audl_ptr env, int msgType);
ZT_EXPORT int audl_is_enabled(zt_audl_ptr env, int msgType);

/* The last underlying error the library stored in the environment, or null (also for an
 * environment that is not valid); it stays the environment's: do not release it. */
ZT_EXPORT cu_error_t *audl_get_error(zt_audl_ptr env);

/* A trace entry of identifier `id` on the library's component "_AUD". */
ZT_EXPORT void recordID_f(const char *unused1, int unused2, int id);

#ifdef __cplusplus
}
#endif

#endif
