// The error-log records of the daemon. Every builder packs its detail buffer and hands
// it to one writer, which keeps the calling thread's current error object across
// fc_log_error_1 (the library sets its own), so a builder can be called between raising
// an error and returning it.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include <cu_error.h>

#include "casd_errlog.h"

namespace zt::casd {

// Builds the daemon's error-log records and writes them through the cluster library. A builder
// lays out its detail fields in a febuf_desc on its own stack and passes template, buffer and
// description to log_record; vlog_record then shows the detail to feb_detail_hook, fills in the
// description and calls fc_log_error_1. Two builders first read the thread's current error to name
// the failing routine, so they must run while that error is still current. cas__log_failure takes
// its own path to the library with free text. The hook is shared by all threads and read without a
// lock, so it is to be set before other threads log.
void (*feb_detail_hook)(zt_uint32_t, const unsigned char *, int) = nullptr;

namespace {

constexpr const char *kResource = "authd";
constexpr const char *kProduct = "kestiv.core.sec";

// The common end of the template builders. The va_list is consumed by the one vsnprintf here and
// stays the caller's to end. A null detail is allowed and makes a record without detail data.
int vlog_record(fc_eid_t *eid, const char *file, const char *version, int line, int type,
           zt_uint32_t template_id, febuf_t detail, const char *description, va_list inserts)
{
    const unsigned char *bytes = detail ? detail->fe_buffer : nullptr;
    const int length = detail ? febuf_len(detail) : 0;
    // Runs before the write, so the hook sees a record even when fc_log_error_1 then fails. A
    // record without detail shows it a null pointer and length 0.
    if (feb_detail_hook != nullptr)
        feb_detail_hook(template_id, bytes, length);
    // The error has to be taken before the library call can replace it. What cu_get_error_1 hands
    // out must be released again, which happens after the error is put back.
    cu_error_t *saved = nullptr;
    cu_get_error_1(&saved);
    char text[1024];
    // A description that grows beyond 1023 characters is cut here. The detail bytes are not
    // affected by that.
    vsnprintf(text, sizeof text, description, inserts);
    // The description is filled here, so the record's message is data and never a format.
    const int rc = fc_log_error_1(eid, nullptr, kResource, kProduct, file, version, line,
                                  nullptr, type, template_id, bytes, length, nullptr, "%s",
                                  text);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
    return rc;
}

// The attribute needs a separate declaration because a function definition cannot carry it in this
// position. 8 and 9 are the places of description and of the first insert, so the compiler can
// check each literal description against its inserts.
int log_record(fc_eid_t *eid, const char *file, const char *version, int line, int type,
          zt_uint32_t template_id, febuf_t detail, const char *description, ...)
    __attribute__((format(printf, 8, 9)));
int log_record(fc_eid_t *eid, const char *file, const char *version, int line, int type,
          zt_uint32_t template_id, febuf_t detail, const char *description, ...)
{
    va_list ap;
    va_start(ap, description);
    const int rc = vlog_record(eid, file, version, line, type, template_id, detail, description, ap);
    va_end(ap);
    return rc;
}

// The records whose only detail and insert is one text field.
int one_text(CASD_FEB_ARGS, zt_uint32_t template_id, int width, const char *text,
             const char *description)
{
    // The detail field has a fixed width while the message gets the whole text: with width 60, a
    // 70-character path keeps its first 60 bytes in the detail and is still printed in full. A
    // null text gives a field of zeros and an empty insert, since %s must not be handed a null
    // pointer.
    febuf_desc b;
    febuf_init(&b);
    febuf_text(text, width, &b);
    return log_record(eid, file, version, line, FFDC_ERROR, template_id, &b, description,
                 text ? text : "");
}

// The records of a text field (30) and an integer field: MEM and QUE print the integer
// first, ISVR the text.
int text_int(CASD_FEB_ARGS, zt_uint32_t template_id, const char *text, int value,
             bool value_first, const char *description)
{
    // The detail is 34 bytes with the text first, whichever order the message prints them in, so
    // value_first has no effect on the layout.
    febuf_desc b;
    febuf_init(&b);
    febuf_text(text, 30, &b);
    febuf_int(value, &b);
    const char *t = text ? text : "";
    // The two calls differ in the order and type of the inserts and must match the description:
    // true needs %x and then %s, false needs %s and then %d. The description is no literal here,
    // so the compiler cannot check this.
    return value_first ? log_record(eid, file, version, line, FFDC_ERROR, template_id, &b,
                                    description, unsigned(value), t)
                       : log_record(eid, file, version, line, FFDC_ERROR, template_id, &b,
                                    description, t, value);
}

// A current error of "ztcas.cat", set 1, message 26 or 44, with its first three inserts.
bool parameter_error(char routine[31], int *second, int *third)
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    // The order of these tests matters: the error and its catalog name are checked for null before
    // they are read, and the count of at least 3 is what lets the memcpy below take three
    // arguments.
    bool match = err != nullptr && err->cu_msg_cat != nullptr &&
                 strcmp(err->cu_msg_cat, "ztcas.cat") == 0 && err->cu_msg_set == 1 &&
                 (err->cu_msg_num == 26 || err->cu_msg_num == 44) && err->cu_arg_cnt >= 3;
    if (match) {
        cu_error_arg_t a[3];
        memcpy(a, err->cu_args, sizeof a);
        // A union member may be read only as the type it was stored with, so all three types are
        // checked first. On a mismatch the outputs stay unwritten and the result is false.
        match = a[0].cu_arg_type == CU_ERROR_ARG_CHAR_STR && a[1].cu_arg_type == CU_ERROR_ARG_INT &&
                a[2].cu_arg_type == CU_ERROR_ARG_INT;
        if (match) {
            // The name is copied, at most 30 characters and a terminating zero, because the string
            // belongs to the error object that is released below.
            snprintf(routine, 31, "%s", a[0].cu_arg_value.cu_arg_char_str
                                            ? a[0].cu_arg_value.cu_arg_char_str : "");
            *second = a[1].cu_arg_value.cu_arg_int;
            *third = a[2].cu_arg_value.cu_arg_int;
        }
    }
    cu_rel_error_1(err);
    return match;
}

} // namespace

// fe_pos points into the structure itself, so an initialised buffer must not be copied: the copy's
// position would still point into the original. The zero fill matters too, as it is what
// febuf_assign leaves in a field whose source is null.
void febuf_init(febuf_t buffer)
{
    memset(buffer->fe_buffer, 0, sizeof buffer->fe_buffer);
    buffer->fe_pos = buffer->fe_buffer;
}

int febuf_len(febuf_t buffer) { return int(buffer->fe_pos - buffer->fe_buffer); }

// The length is clamped at both ends: a negative one counts as 0 and a long one is cut to the room
// left. With 94 bytes used, a 30-byte field keeps its first 6 bytes and later fields add nothing.
void febuf_assign(const void *source, int length, febuf_t buffer)
{
    const int room = kDetailMax - febuf_len(buffer);
    const int n = std::min(std::max(length, 0), room);
    if (n > 0 && source != nullptr)
        memcpy(buffer->fe_pos, source, size_t(n));
    // The position moves even when the source was null, so the fields after it keep their offsets.
    buffer->fe_pos += n;
}

void febuf_text(const char *text, int width, febuf_t buffer)
{
    // The field is put together in a zeroed array, which supplies the padding: "stat" at width 30
    // becomes 4 bytes and 26 zeros. strnlen looks at no more than width bytes, and the width
    // counts bytes, so a multi-byte character can be cut at the end.
    char field[kDetailMax] = {};
    width = std::min(std::max(width, 0), kDetailMax);
    if (text != nullptr)
        memcpy(field, text, strnlen(text, size_t(width)));
    febuf_assign(field, width, buffer);
}

void febuf_int(int value, febuf_t buffer) { febuf_assign(&value, 4, buffer); }

// Both branches append the same layout, 30 + 4 + 30 = 64 bytes, so the caller's name is at offset
// 34 of an empty buffer with or without a matching error. The outputs are written on a match
// alone, so the builder has to give them values first.
void feb_get_interror_info(const char *caller, febuf_t buffer, char routine[31], int *code)
{
    char found[31] = "";
    int second = 0, third = 0;
    if (parameter_error(found, &second, &third)) {
        febuf_text(found, 30, buffer);
        febuf_int(second, buffer);
        memcpy(routine, found, sizeof found);
        *code = second;
    } else {
        febuf_text(nullptr, 30, buffer);
        febuf_int(0, buffer);
    }
    febuf_text(caller, 30, buffer);
}

// The layout is 30 + 4 + 4 + 30 = 68 bytes in both branches, with the caller's name at offset 38.
// As above, the outputs need values before the call.
void feb_get_argerror_info(const char *caller, febuf_t buffer, char routine[31], int *parameter,
                           int *value)
{
    char found[31] = "";
    int second = 0, third = 0;
    if (parameter_error(found, &second, &third)) {
        febuf_text(found, 30, buffer);
        febuf_int(second, buffer);
        febuf_int(third, buffer);
        memcpy(routine, found, sizeof found);
        *parameter = second;
        *value = third;
    } else {
        febuf_text(nullptr, 30, buffer);
        febuf_int(0, buffer);
        febuf_int(0, buffer);
    }
    febuf_text(caller, 30, buffer);
}

// Start and stop are logged as FFDC_STATE, not as FFDC_ERROR, and carry no detail data.
int feb_ERRID_CASD_UP_IN(CASD_FEB_ARGS)
{
    return log_record(eid, file, version, line, FFDC_STATE, 0x532f32bf, nullptr, "authd Daemon Started");
}

int feb_ERRID_CASD_DN_IN(CASD_FEB_ARGS)
{
    return log_record(eid, file, version, line, FFDC_STATE, 0xcffb2385, nullptr, "authd Daemon Stopped");
}

// Shared by the two builders of template 0x1492448d; both must pass routine, code and caller in
// this order and with these types.
static const char kIntDesc[] = "authd Daemon Internal Failure, Terminating: Failing routine %s, "
                               "Failure code from routine %d, Caller of failing routine %s";

// Takes the failing routine and its code from the thread's current error. Without a matching
// message the record is still written, with an empty routine, code 0 and the caller's name.
int feb_ERRID_CASD_INT_ER(CASD_FEB_ARGS, const char *caller)
{
    febuf_desc b;
    febuf_init(&b);
    char routine[31] = "";
    int code = 0;
    feb_get_interror_info(caller, &b, routine, &code);
    return log_record(eid, file, version, line, FFDC_ERROR, 0x1492448d, &b, kIntDesc, routine, code,
                 caller ? caller : "");
}

// For failures that left no such message, for example a system call that failed with errno: the
// caller supplies routine and code. The detail has the same fields and widths as above, so the
// template keeps one layout.
int feb_ERRID_CASD_INT_ER_full(CASD_FEB_ARGS, const char *routine, int code, const char *caller)
{
    febuf_desc b;
    febuf_init(&b);
    febuf_text(routine, 30, &b);
    febuf_int(code, &b);
    febuf_text(caller, 30, &b);
    return log_record(eid, file, version, line, FFDC_ERROR, 0x1492448d, &b, kIntDesc,
                 routine ? routine : "", code, caller ? caller : "");
}

int feb_ERRID_ARG_INT_ER(CASD_FEB_ARGS, const char *caller)
{
    febuf_desc b;
    febuf_init(&b);
    char routine[31] = "";
    int parameter = 0, value = 0;
    feb_get_argerror_info(caller, &b, routine, &parameter, &value);
    // The value is printed in hexadecimal, so a parameter of -1 shows as 0xffffffff.
    return log_record(eid, file, version, line, FFDC_ERROR, 0x9989b3c6, &b,
                 "authd Daemon Internal Failure, Terminating: Failing routine %s, Positional "
                 "paramter in error %d, Value 0x%x, Caller of failing routine %s",
                 routine, parameter, unsigned(value), caller ? caller : "");
}

// The detail takes 94 bytes: path at 0, routine at 60, code at 90. The routine is found in the
// detail alone, as the message prints just the path and the code.
int feb_ERRID_KEYF_STAT_ER(CASD_FEB_ARGS, const char *f, const char *routine, int code)
{
    febuf_desc b;
    febuf_init(&b);
    febuf_text(f, 60, &b);
    febuf_text(routine, 30, &b);
    febuf_int(code, &b);
    return log_record(eid, file, version, line, FFDC_ERROR, 0xf413f2aa, &b,
                 "authd Daemon failure, unexpected failure in stat() of file %s (error code %d) "
                 "- The operating system may need additional memory resources",
                 f ? f : "", code);
}

// The size is kept as a 4-byte integer in the detail and printed as unsigned hexadecimal, so 4096
// reads 0x1000.
int feb_ERRID_ZTS_MEM_ER(CASD_FEB_ARGS, const char *routine, int size)
{
    return text_int(eid, file, version, line, 0x12600e3f, routine, size, true,
                    "authd Daemon Failure, unable to allocate 0x%x bytes of memory in routine "
                    "%s - retry this operation at a later time, identify processes using large "
                    "amounts of memory and consider terminating them.");
}

int feb_ERRID_ZTS_ENV_ER(CASD_FEB_ARGS, const char *routine, const char *socket_dir,
                         const char *work_dir)
{
    // Three fields of 30 bytes take 90 of the 100. Longer directory names are cut in the detail
    // but not in the inserts.
    febuf_desc b;
    febuf_init(&b);
    febuf_text(routine, 30, &b);
    febuf_text(socket_dir, 30, &b);
    febuf_text(work_dir, 30, &b);
    return log_record(eid, file, version, line, FFDC_ERROR, 0x2655a6ab, &b,
                 "authd Initialization Failure, incorrect execution environment detected by "
                 "routine %s - cannot find or create socket directory %s, or cannot change to "
                 "working directory %s, or cannot submit to Service Controller control.",
                 routine ? routine : "", socket_dir ? socket_dir : "", work_dir ? work_dir : "");
}

int feb_ERRID_ZTS_DCFG_ER(CASD_FEB_ARGS)
{
    return log_record(eid, file, version, line, FFDC_ERROR, 0xc12a41c7, nullptr,
                 "authd Demon Initialization Failure, error in configuration file - file does "
                 "not exist, cannot be accessed, or the contents of the file are incorrect. "
                 "Verify that the file exists and the contents are correct.");
}

int feb_ERRID_ZTS_THRDI_ER(CASD_FEB_ARGS, const char *routine, const char *type_name,
                           const void *object, int length)
{
    febuf_desc b;
    febuf_init(&b);
    febuf_text(routine, 25, &b);
    febuf_text(type_name, 25, &b);
    // The raw object comes last because its field is only as long as the bytes given. The cap of
    // 44 keeps the total at 25 + 25 + 44 = 94 bytes. The object must be readable for that many
    // bytes; a null object with a positive length leaves zeros.
    febuf_assign(object, std::min(std::max(length, 0), 44), &b);
    return log_record(eid, file, version, line, FFDC_ERROR, 0x816334e0, &b,
                 "authd Daemon Initialization Failure, thread initialization failure in %s - "
                 "Contact the cluster software service provider and report this failure "
                 "condition.",
                 routine ? routine : "");
}

int feb_ERRID_ZTS_QUE_ER(CASD_FEB_ARGS, const char *routine, int size)
{
    return text_int(eid, file, version, line, 0x3e408659, routine, size, true,
                    "authd Daemon Failure, unable to allocate 0x%x bytes of memory for internal "
                    "queue in routine %s - retry this operation at a later time, identify "
                    "processes using large amounts of memory and consider terminating them.");
}

int feb_ERRID_ZTS_THRD_ER(CASD_FEB_ARGS, const char *routine, int code, const char *caller)
{
    // The detail runs routine, code, caller, but the message names the caller first, so the
    // inserts below are in a different order from the fields.
    febuf_desc b;
    febuf_init(&b);
    febuf_text(routine, 30, &b);
    febuf_int(code, &b);
    febuf_text(caller, 30, &b);
    return log_record(eid, file, version, line, FFDC_ERROR, 0x1397bfcd, &b,
                 "authd Daemon Initialization Failure, cannot create or detatch from thread in "
                 "%s - %s return code %d. The daemon may be reaching a per-process or system "
                 "thread limit. Reduce thread limits in the authd configuration file. Consider "
                 "reducing thread usage by other processes.",
                 caller ? caller : "", routine ? routine : "", code);
}

// Passing false puts the text first and prints the value as a signed decimal, so a result of -1
// reads as -1.
int feb_ERRID_ZTS_ISVR_ER(CASD_FEB_ARGS, const char *routine, int code)
{
    return text_int(eid, file, version, line, 0xf24ac57d, routine, code, false,
                    "authd Daemon Initialization Failure, cannot set up Internet Domain Socket "
                    "server - %s returned %d.");
}

// The records whose only detail and insert is one text field.
#define CASD_ONE_TEXT(name, template_id, width, description)                            \
    int name(CASD_FEB_ARGS, const char *text)                                          \
    {                                                                                   \
        return one_text(eid, file, version, line, template_id, width, text, description); \
    }

// Each use expands to a whole builder that hands the caller's location on to one_text unchanged.
// The description must hold exactly one %s for the text. The width sets the detail field alone: 60
// bytes in these records, 30 in the I18N one.
CASD_ONE_TEXT(feb_ERRID_KEYF_QCREA_ER, 0xfae1dee9, 60,
              "authd Daemon unable to create private key file %s - verify that directory "
              "exists and has correct permissions")
CASD_ONE_TEXT(feb_ERRID_KEYF_PCREA_ER, 0x7a717e8e, 60,
              "authd Daemon unable to create public key file %s - verify that directory "
              "exists and has correct permissions")
CASD_ONE_TEXT(feb_ERRID_KEYF_QLCK_ER, 0xddf09299, 60,
              "authd Daemon unable to lock private key file %s - verify that file is not "
              "locked by system management applications, delete and recreate the file "
              "ONLY if the problem cannot be identified and cleared.")
CASD_ONE_TEXT(feb_ERRID_KEYF_PLCK_ER, 0x2ff038ff, 60,
              "authd Daemon unable to lock public key file %s - verify that file is not "
              "locked by system management applications, delete and recreate the file "
              "ONLY if the problem cannot be identified and cleared.")
CASD_ONE_TEXT(feb_ERRID_KEYF_QSPC_ER, 0xcccbc792, 60,
              "authd Daemon cannot create privaate key file %s, no space in file system - "
              "remove obsolete files or extend the file system space")
CASD_ONE_TEXT(feb_ERRID_KEYF_PSPC_ER, 0x3ecb6df4, 60,
              "authd Daemon cannot create public key file %s, no space in file system - "
              "remove obsolete files or extend the file system space")
CASD_ONE_TEXT(feb_ERRID_KEYF_QDIR_ER, 0x90c248ec, 60,
              "authd Daemon unable to create private key file %s because of directory "
              "access failure - verify existence and permissions on the directory")
CASD_ONE_TEXT(feb_ERRID_KEYF_PDIR_ER, 0x62c2e28a, 60,
              "authd Daemon unable to create public key file %s because of directory "
              "access failure - verify existence and permissions on the directory")
CASD_ONE_TEXT(feb_ERRID_KEYF_ACC_ER, 0x579093ba, 60,
              "authd Daemon cannot access key file %s, file may be removed or access to "
              "file or directory restricted - verify that file exists, recreate file if "
              "necessary, verify permissions on the file and directory")
CASD_ONE_TEXT(feb_ERRID_KEYF_CFG_ER, 0x579093ba, 60,
              "authd Daemon Configuration Failure, key file %s not present - recreate "
              "public and private key files for this system, verify that the file was not "
              "intentionally removed, monitor the file for removal attempts")
CASD_ONE_TEXT(feb_ERRID_THL_CREAT_ER, 0xb9331914, 60,
              "authd Initialization Failure, cannot created trusted host list file %s - "
              "verify that the directory exists and has correct permissions")
CASD_ONE_TEXT(feb_ERRID_THL_ACC_ER, 0xcce04164, 60,
              "authd Daemon cannot access trusted host list file %s, file may be removed "
              "or access to file or directory restricted - verify that file exists, "
              "recreate file if necessary, verify permissions on the file and directory")
CASD_ONE_TEXT(feb_ERRID_THL_SPC_ER, 0xe1f010c4, 60,
              "authd Daemon cannot create trusted host list file %s, no space in file "
              "system - remove obsolete files or extend the file system space")
CASD_ONE_TEXT(feb_ERRID_THL_DIR_ER, 0xbdf99fba, 60,
              "authd Daemon unable to create trusted host list file %s because of "
              "directory access failure - verify existence and permissions on the "
              "directory")
CASD_ONE_TEXT(feb_ERRID_HID_MEM_ERR, 0xe7878d86, 60,
              "authd Daemon Failure, Unable to create a host identifier in routine %s - "
              "memory may not be available, retry request at a later time, identify "
              "processes using large amounts of memory and consider terminating them")
CASD_ONE_TEXT(feb_ERRID_I18N_MEM_ERR, 0x533fe735, 30,
              "authd Daemon Failure, unable to construct internationalization control "
              "information in routine %s - memory may be temporarily unavailable, or the "
              "process may be using a locale that does not support internationalization.")
CASD_ONE_TEXT(feb_ERRID_ZTS_USVR_ER, 0xa10c52d4, 60,
              "authd Daemon Initialization Failure, cannot set up Unix Domain Socket "
              "server. Check permissions on the directory for file %s, and verify that this "
              "file is not being removed explicitly by another system user.")

#undef CASD_ONE_TEXT

int cas__log_failure(fc_eid_t *eid, const char *assoc_eid, const char *file, int line,
                     const char *version, const char *format, ...)
{
    char text[kDetailMax] = {};
    va_list ap;
    va_start(ap, format);
    // The size passed is 99, so at most 98 characters and a terminating zero are written and the
    // text always fits the detail.
    vsnprintf(text, kDetailMax - 1, format, ap);
    va_end(ap);
    // Without a line break strcspn returns the text's length, and this just rewrites the
    // terminating zero. The length is taken afterwards, so "a\nb" is logged as the single byte
    // "a".
    text[strcspn(text, "\n")] = '\0';
    const int length = int(strlen(text));
    if (feb_detail_hook != nullptr)
        feb_detail_hook(0x82c05000, reinterpret_cast<const unsigned char *>(text), length);
    // The library fills a local identifier, which is what allows the caller to pass a null eid.
    fc_eid_t local = {};
    cu_error_t *saved = nullptr;
    // The same saving and restoring as in vlog_record. The call here is separate because it passes
    // assoc_eid, where vlog_record passes null.
    cu_get_error_1(&saved);
    const int rc = fc_log_error_1(&local, assoc_eid, kResource, kProduct, file, version, line,
                                  nullptr, FFDC_ERROR, 0x82c05000, text, length, nullptr,
                                  "KESTIV ZtSec Daemon Failure - %s", text);
    cu_pset_error_1(saved);
    cu_rel_error_1(saved);
    // The identifier is copied whatever rc is, so rc has to be checked before it is used. The zero
    // goes to index 42, after the 42 characters.
    if (eid != nullptr) {
        memcpy(*eid, local, 42);
        (*eid)[42] = '\0';
    }
    return rc;
}

} // namespace zt::casd
