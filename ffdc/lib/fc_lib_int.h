// Internal routines of libfaildata; not installed. White-box tests reach them through
// the static faildata_internal library.
#ifndef FC_LIB_INT_H
#define FC_LIB_INT_H

#include <stdarg.h>
#include <stdint.h>
#include <sys/types.h>

#include <cu_error.h>
#include <fc_stack.h>
#include <ffdc.h>

#include "fc_utils_int.h"

// ---- Messages ----------------------------------------------------------------------

// The default text of message `msgnum` of set 1.
const char *fc_lib_msg(int msgnum);
// Makes message `msgnum` of set 1 the current error with number fc_code; the variable
// arguments fill the message's positional conversions. Returns fc_code, or -1.
int fc_raise(int fc_code, int msgnum, ...);

// The conditions about the caller's resource and source position, which the writer and
// the system-log record note alike.
inline unsigned int fc_source_flags(const char *resource, const char *source_file,
                                    const char *version, const char *lpp_name, int line_pos)
{
    unsigned int f = 0;
    if (!fc_has_text(resource))
        f |= FC_EF_NO_RESOURCE;
    if (!fc_has_text(source_file))
        f |= FC_EF_NO_SOURCE_FILE;
    if (!fc_has_text(version))
        f |= FC_EF_NO_VERSION;
    if (!fc_has_text(lpp_name))
        f |= FC_EF_NO_PRODUCT;
    if (line_pos < 1)
        f |= FC_EF_NO_LINE;
    return f;
}

// ---- Environment -------------------------------------------------------------------

// Mask bits of fc_set_env_values.
#define FC_ENV_STACK 1
#define FC_ENV_ORIG 2
#define FC_ENV_PID 4
#define FC_ENV_ADDR 8
#define FC_ENV_PNAME 16

int fc_create_env(int debug_active, const char *debug_file, const char *proc_name,
                  pid_t mypid, int display_only);
int fc_inherit_env(int debug_active, const char *debug_file, const char *proc_name,
                   pid_t mypid, int display_only);
int fc_set_env_values(int debug_active, const char *debug_file, int which,
                      const char *proc_name, pid_t mypid, int display_only);

// True when name is a plain file name directly inside the stack directory.
bool fc_stack_name_ok(const char *name);

// Reads FFDCSTACK, FFDCPID and FFDCORIG and tests the stack file (see the writer).
int fc_get_env_info(int debug_active, const char *debug_file, char *stack_filename,
                    long *env_owner, long *env_orig);

// ---- Stack file --------------------------------------------------------------------

// One record before encoding; texts may be null where the record allows a substitute.
struct fc_stack_rec_in {
    const char *this_fid;  // null or empty: none
    const char *assoc_fid; // null or empty: none
    int32_t timestamp;
    const char *proc_name;
    int32_t my_pid;
    int32_t my_parent;
    int32_t my_thread;
    const char *source_file;
    const char *version;
    const char *lpp_name;
    int32_t line_pos;
    const char *msg_catalog;
    int32_t msg_set;
    int32_t msg_number;
    const char *default_msg;
    uint32_t pairs;
    const cu_error_arg_t *subparms;
    const char *detail_data;
};

// Appends record_data_size bytes at *offset of a FC_STACK_REC_MAX buffer; a text
// (can_truncate) is cut at the buffer's end. Returns 0, or FFDC_TRUNCATED when the
// item did not fit whole (then the record ends there).
int fc_add_to_stack_rec(unsigned char *buffer_start, size_t *buffer_rec_offset,
                        const void *record_data, size_t record_data_size, bool can_truncate);

// Encodes a record into stack_buffer (FC_STACK_REC_MAX bytes, zero on entry);
// *rec_size receives the bytes after the length word. Returns 0 or FFDC_TRUNCATED.
int fc_format_stack_rec(int debug_active, const char *debug_file,
                        const fc_stack_rec_in &rec, unsigned int error_flags,
                        unsigned char *stack_buffer, int32_t *rec_size);

// Reads and validates the version word and header of an open stack file.
int fc_get_stack_ctrl_info(int debug_active, const char *debug_file, int fildes,
                           fc_estack_v1_header_t *hbuf);

// Makes room for a record of rec_size space_needed, updating the header in memory.
int fc_clear_records(int debug_active, const char *debug_file, int fildes,
                     fc_estack_v1_header_t *ctrl_info, int32_t space_needed);

// Raw host-order images of the header and the version word.
void fc_put_stack_header(const fc_estack_v1_header_t &h, unsigned char out[20]);
void fc_get_stack_header(const unsigned char in[20], fc_estack_v1_header_t *h);

// ---- Writer and system log -----------------------------------------------------------

int fc_push_stack_main_1(pid_t caller_pid, fc_eid_t *fid, const char *assoc_fid,
                         const char *resource, const char *lpp_name, const char *source_file,
                         const char *version, int line_pos, void *reserved,
                         const char *detail_data, const char *detail_file,
                         const char *msg_catalog, int msg_set, int msg_number,
                         const char *default_msg, va_list ap);

// The length of the system-log text and of its pieces.
#define FC_SYSLOG_TEXT_MAX 992
#define FC_SYSLOG_MSG_MAX 946
#define FC_LOCATION_LEN 46

// Builds the system-log text of a record into text (FC_SYSLOG_TEXT_MAX + 1 bytes).
void fc_syslog_and_file_info(const char *this_fid, const char *assoc_fid,
                             zt_uint32_t template_id, const char *in_lpp,
                             const char *in_src_file, const char *in_sid_lvl, int in_line_pos,
                             char *text, const char *bsdmsg, va_list vargs,
                             const char *detail_file, unsigned int error_flags);

#endif
