// The authentication daemon's error-log records: one builder per kind of record, each
// fixing the event type, the template and the description, packing its detail data
// (at most 100 bytes) and writing the record through fc_log_error_1. The builders report
// nothing of their own: they return the library's result, leave the calling thread's
// current error object as it was, and may run in any thread.
//
// Detail fields are appended without padding: a text field of width N is the text's first
// N bytes with zeros after it (no terminating zero when the text fills it), an integer
// field 4 bytes in this host's byte order, a raw field the bytes given. Key and credential
// bytes never go into a record.
#pragma once

#include <ffdc.h>
#include <zt.h>

namespace zt::casd {

constexpr int kDetailMax = 100;

struct febuf_s {
    unsigned char fe_buffer[kDetailMax];
    unsigned char *fe_pos;
};
using febuf_desc = febuf_s;
using febuf_t = febuf_s *;

void febuf_init(febuf_t buffer);
int febuf_len(febuf_t buffer);
// Appends length bytes of source, cut to the room still free.
void febuf_assign(const void *source, int length, febuf_t buffer);
// A text field of width bytes (a null text gives zeros), and a 4-byte integer field.
void febuf_text(const char *text, int width, febuf_t buffer);
void febuf_int(int value, febuf_t buffer);

// The failing routine and code of the current error, when it is one of the daemon's two
// parameter messages (catalog "ztcas.cat" set 1, message 26 or 44): routine (30 bytes),
// code (its second insert) and caller (30) are appended and returned; otherwise zeros,
// and the out arguments stay as they were.
void feb_get_interror_info(const char *caller, febuf_t buffer, char routine[31], int *code);
// The same with routine, parameter number and value (inserts 1 to 3), then the caller.
void feb_get_argerror_info(const char *caller, febuf_t buffer, char routine[31], int *parameter,
                           int *value);

// Tests see each record's template and detail bytes here before it is written.
extern void (*feb_detail_hook)(zt_uint32_t template_id, const unsigned char *detail, int length);

#define CASD_FEB_ARGS fc_eid_t *eid, const char *file, const char *version, int line

int feb_ERRID_CASD_UP_IN(CASD_FEB_ARGS);
int feb_ERRID_CASD_DN_IN(CASD_FEB_ARGS);
int feb_ERRID_CASD_INT_ER(CASD_FEB_ARGS, const char *caller);
int feb_ERRID_CASD_INT_ER_full(CASD_FEB_ARGS, const char *routine, int code, const char *caller);
int feb_ERRID_ARG_INT_ER(CASD_FEB_ARGS, const char *caller);
int feb_ERRID_KEYF_QCREA_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_PCREA_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_QLCK_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_PLCK_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_QSPC_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_PSPC_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_QDIR_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_PDIR_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_ACC_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_KEYF_STAT_ER(CASD_FEB_ARGS, const char *file_name, const char *routine, int code);
int feb_ERRID_KEYF_CFG_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_THL_CREAT_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_THL_ACC_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_THL_SPC_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_THL_DIR_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_HID_MEM_ERR(CASD_FEB_ARGS, const char *routine);
int feb_ERRID_I18N_MEM_ERR(CASD_FEB_ARGS, const char *routine);
int feb_ERRID_ZTS_MEM_ER(CASD_FEB_ARGS, const char *routine, int size);
int feb_ERRID_ZTS_ENV_ER(CASD_FEB_ARGS, const char *routine, const char *socket_dir,
                         const char *work_dir);
int feb_ERRID_ZTS_DCFG_ER(CASD_FEB_ARGS);
int feb_ERRID_ZTS_THRDI_ER(CASD_FEB_ARGS, const char *routine, const char *type_name,
                           const void *object, int length);
int feb_ERRID_ZTS_QUE_ER(CASD_FEB_ARGS, const char *routine, int size);
int feb_ERRID_ZTS_THRD_ER(CASD_FEB_ARGS, const char *routine, int code, const char *caller);
int feb_ERRID_ZTS_USVR_ER(CASD_FEB_ARGS, const char *file_name);
int feb_ERRID_ZTS_ISVR_ER(CASD_FEB_ARGS, const char *routine, int code);

// The free-text failure record: the formatted text (at most 98 characters, cut at its
// first line break) as detail and description; the new identifier's 42 characters go to
// *eid.
int cas__log_failure(fc_eid_t *eid, const char *assoc_eid, const char *file, int line,
                     const char *version, const char *format, ...)
    __attribute__((format(printf, 6, 7)));

} // namespace zt::casd

// The source location every builder takes: file, version and line of the call.
#define CASD_HERE __FILE_NAME__, "1.1", __LINE__
