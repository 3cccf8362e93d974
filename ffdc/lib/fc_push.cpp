// The error stack writer: one incident becomes one record in the stack file of the
// caller's environment, and the caller gets the record's identifier. The file is
// created, whole with its header, by the first push; every write holds a process
// mutex (threads) and the whole-file lock (processes) from the header read to the
// header write-back, and writes only into a stack file of the caller's own.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <mutex>

#include "fc_lib_int.h"

namespace {

std::mutex stack_mutex;

// The head of a new stack: the version word and an empty ring, everything behind it
// zero. The file gets its name only with this head, so every push finds it whole.
bool write_empty_stack(int fd, int size)
{
    unsigned char head[4 + sizeof(fc_estack_v1_header_t)] = {};
    fc_estack_v1_header_t h = {};
    h.records_start = h.write_pos = h.earliest_rec = FC_STACK_RECORDS_START;
    h.file_size = size;
    fc_put_stack_header(h, head + 4);
    return fc_write_all(fd, head, sizeof head);
}

unsigned int fc_ps_check_parms(const char *resource, const char *detail_data,
                               const char *detail_file, const char *in_src_file,
                               int in_line_pos, const char *in_sid_lvl, const char *in_lpp,
                               const char *catalog, int msgset, int msgnum,
                               const char *dft_msg, const fc_eid_t *fid)
{
    unsigned int f = 0;
    if (!fc_has_text(dft_msg))
        f |= FC_EF_NO_DEFAULT_MSG;
    if (!fc_has_text(catalog))
        f |= FC_EF_NO_CATALOG;
    if (msgset < 0)
        f |= FC_EF_NO_SET;
    if (msgnum < 0)
        f |= FC_EF_NO_NUMBER;
    f |= fc_source_flags(resource, in_src_file, in_sid_lvl, in_lpp, in_line_pos);
    if (!fc_has_text(detail_data) && !fc_has_text(detail_file))
        f |= FC_EF_NO_DETAILS;
    if (fc_has_text(detail_data) && fc_has_text(detail_file))
        f |= FC_EF_BOTH_DETAILS;
    if (fid == nullptr)
        f |= FC_EF_NO_EID_PTR;
    return f;
}

// The last condition that applies decides the code and the message.
int fc_ps_set_retcode(const char *detail_file, const char *dump_dir, unsigned int f)
{
    static const char me[] = "fc_push_stack";
    const bool msg_info = f & (FC_EF_NO_CATALOG | FC_EF_NO_SET | FC_EF_NO_NUMBER);
    const bool no_default = f & FC_EF_NO_DEFAULT_MSG;
    int row = 0;
    if (f & FC_EF_NO_RESOURCE)
        row = 1;
    if (no_default)
        row = 2;
    if (msg_info && !no_default)
        row = 3;
    if (f & (FC_EF_NO_SOURCE_FILE | FC_EF_NO_VERSION | FC_EF_NO_PRODUCT | FC_EF_NO_LINE))
        row = 4;
    if (msg_info && no_default)
        row = 5;
    if (f & FC_EF_NO_DETAILS)
        row = 6;
    if (f & FC_EF_NO_EID_PTR)
        row = 7;
    if (f & FC_EF_NO_EID)
        row = 8;
    if (f & FC_EF_TRUNCATED)
        row = 9;
    if (f & FC_EF_BOTH_DETAILS)
        row = 10;
    if (f & FC_EF_COPY_FAILED)
        row = 11;
    switch (row) {
    case 1: return fc_raise(FC_NO_RESOURCE, 2, me);
    case 2: return fc_raise(FC_NO_DEFAULT_MSG, 15, me);
    case 3: return fc_raise(FC_NO_MSG_INFO, 14, me);
    case 4: return fc_raise(FC_NO_SOURCE_INFO, 3, me);
    case 5: return fc_raise(FC_NO_SOURCE_INFO, 16, me);
    case 6: return fc_raise(FC_NO_DETAILS, 6, me);
    case 7: return fc_raise(FC_EID_INV, 9, me);
    case 8: return fc_raise(FC_NO_UNIQUE_EID, 10, me);
    case 9: return fc_raise(FC_REC_TRUNCATED, 18, FC_STACK_REC_MAX);
    case 10: return fc_raise(FC_DETAIL_BOTH, 8, me);
    case 11: return fc_raise(FC_COPY_FAILED, 4, me, detail_file ? detail_file : "", dump_dir);
    default: return cu_set_no_error_1();
    }
}

} // namespace

int fc_get_env_info(int debug_active, const char *debug_file, char *stack_filename,
                    long *env_owner, long *env_orig)
{
    static const char me[] = "fc_get_env_info";
    if (stack_filename == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM3);
    if (env_owner == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM4);
    if (env_orig == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_PARAM5);
    const char *stack = getenv("FFDCSTACK");
    const char *owner = getenv("FFDCPID");
    const char *orig = getenv("FFDCORIG");
    if (stack == nullptr || owner == nullptr || orig == nullptr)
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_ENV);
    // The variable comes from outside: only a plain name inside the stack directory
    // is ever opened or created.
    if (!fc_stack_name_ok(stack) || strlen(stack) > FC_PATH_BUF - 1) {
        fc_trace(debug_active, debug_file, me, "FFDCSTACK is not a file of %s\n", FC_STACK_DIR);
        return fc_trace_ret(debug_active, debug_file, me, FFDC_INV_ENV);
    }
    *env_owner = strtol(owner, nullptr, 10);
    *env_orig = strtol(orig, nullptr, 10);
    int rc = fc_test_for_file(debug_active, debug_file, stack);
    struct stat st;
    if (rc == FFDC_SUCCESS && (lstat(stack, &st) != 0 || !S_ISREG(st.st_mode)))
        rc = FFDC_FILE_ACCESS;
    if (rc == FFDC_SUCCESS || rc == FFDC_FILE_MISSING || rc == FFDC_FILE_ACCESS ||
        rc == FFDC_IS_DIR)
        memcpy(stack_filename, stack, strlen(stack) + 1);
    return fc_trace_ret(debug_active, debug_file, me, rc);
}

int fc_push_stack_main_1(pid_t caller_pid, fc_eid_t *fid, const char *assoc_fid,
                         const char *resource, const char *lpp_name, const char *source_file,
                         const char *version, int line_pos, void *, const char *detail_data,
                         const char *detail_file, const char *msg_catalog, int msg_set,
                         int msg_number, const char *default_msg, va_list ap)
{
    static const char me[] = "fc_push_stack_main_1";
    char dfile[FC_PATH_BUF];
    const int dbg = fc_debug_start(dfile);
    fc_trace(dbg, dfile, me,
             "Called with these params:\n caller_pid: %d\n assoc_fid: %s\n resource: %s\n"
             " lpp_name: %s\n source_file: %s\n version: %s\n line_pos: %d\n",
             static_cast<int>(caller_pid), assoc_fid ? assoc_fid : "NULL",
             resource ? resource : "NULL", lpp_name ? lpp_name : "NULL",
             source_file ? source_file : "NULL", version ? version : "NULL", line_pos);
    fc_trace(dbg, dfile, me, " detail_data: %s\n detail_file: %s\n msg_catalog: %s\n"
             " msg_set: %d\n msg_number: %d\n default_msg: %s\n",
             detail_data ? detail_data : "NULL", detail_file ? detail_file : "NULL",
             msg_catalog ? msg_catalog : "NULL", msg_set, msg_number,
             default_msg ? default_msg : "NULL");

    int rc = fc_test_stack_main_1(caller_pid);
    if (rc != 0)
        return rc;

    char stack[FC_PATH_BUF] = "";
    long owner = 0, orig = 0;
    rc = fc_get_env_info(dbg, dfile, stack, &owner, &orig);
    switch (rc) {
    case FFDC_SUCCESS:
    case FFDC_FILE_MISSING: break;
    case FFDC_INV_ENV: return fc_raise(FC_ENV_CORRUPT, 25);
    case FFDC_FILE_ACCESS: return fc_raise(FC_STACK_ACCESS, 33, stack);
    case FFDC_IS_DIR: return fc_raise(FC_STACK_IS_DIR, 34, stack, FC_STACK_DIR);
    case FFDC_DIR_MISSING:
    case FFDC_DIR_ACCESS: return fc_raise(FC_DIR_ACCESS, 29, FC_STACK_DIR);
    case FFDC_INV_PARAM3: return fc_raise(FC_UNEXPECTED, 30, "fc_push_stack_1");
    default: return fc_raise(FC_UNEXPECTED, 30, "fc_get_env_info");
    }

    std::unique_lock<std::mutex> guard(stack_mutex);
    int fd = -1;
    // Every failure from here on ends with the lock released and the file closed.
    auto fail = [&](int code, int msgnum, auto... args) {
        if (fd >= 0) {
            fc_unlock_whole_file(fd);
            close(fd);
        }
        guard.unlock();
        return fc_raise(code, msgnum, args...);
    };

    if (rc == FFDC_FILE_MISSING) {
        rc = fc_reserve_file(dbg, dfile, stack, FC_STACK_SIZE, FC_STACK_MIN_SIZE,
                             write_empty_stack, nullptr);
        switch (rc) {
        case FFDC_SUCCESS: break; // made now, or by another process of the tree meanwhile
        case FFDC_LOCK: return fail(FC_STACK_LOCK, 37, stack);
        case FFDC_NO_SPACE: return fail(FC_NO_SPACE, 36, FC_STACK_DIR, FC_STACK_MIN_SIZE);
        case FFDC_NO_CREATE: return fail(FC_STACK_ACCESS, 35, stack);
        case FFDC_DIR_STALE:
        case FFDC_DIR_MISSING:
        case FFDC_DIR_ACCESS: return fail(FC_DIR_ACCESS, 29, FC_STACK_DIR);
        case FFDC_INV_PARAM3: return fail(FC_UNEXPECTED, 30, "fc_push_stack_1");
        default: return fail(FC_UNEXPECTED, 30, "fc_allocate_file");
        }
    }
    // The stack directory is shared: a file that another user made in advance under the
    // stack's name is never written, whatever it holds.
    fd = fc_open_own_file(stack);
    if (fd < 0) {
        if (errno == EPERM || errno == ELOOP)
            return fail(FC_STACK_ACCESS, 35, stack);
        return fail(FC_STACK_ACCESS, 38, stack, errno);
    }
    if (!fc_lock_whole_file(fd))
        return fail(FC_STACK_LOCK, 37, stack);

    unsigned int flags = fc_ps_check_parms(resource, detail_data, detail_file, source_file,
                                           line_pos, version, lpp_name, msg_catalog, msg_set,
                                           msg_number, default_msg, fid);
    if (caller_pid != owner)
        return fail(FC_ENV_CORRUPT, 25);

    const char *pname = getenv("FFDCPNAME");
    const int32_t thread = static_cast<int32_t>(gettid());
    const int32_t parent = orig == owner ? 0 : static_cast<int32_t>(getppid());

    char dump[FC_PATH_BUF];
    const char *details = detail_data;
    if (fc_has_text(detail_file) && !(flags & FC_EF_BOTH_DETAILS)) {
        snprintf(dump, sizeof dump, "%s", detail_file);
        if (fc_make_dump_file_copy(dbg, dfile, detail_file, dump) != FFDC_SUCCESS)
            flags |= FC_EF_COPY_FAILED;
        details = dump;
    }

    cu_error_arg_t *args = nullptr;
    unsigned int count = 0;
    if (fc_has_text(default_msg)) {
        va_list copy;
        va_copy(copy, ap);
        if (cu_set_error_args_1(default_msg, copy, &args, &count) != 0) {
            args = nullptr;
            count = 0;
        }
        va_end(copy);
    }

    fc_eid_t id = {};
    time_t stamp = 0;
    if (fc_generate_eid_2(dbg, dfile, stack, 0, -1, -1, &stamp, id) != FFDC_SUCCESS) {
        flags |= FC_EF_NO_EID;
        id[0] = '\0';
        stamp = time(nullptr);
    }

    fc_stack_rec_in rec{};
    rec.this_fid = id;
    rec.assoc_fid = assoc_fid;
    rec.timestamp = static_cast<int32_t>(stamp);
    rec.proc_name = pname;
    rec.my_pid = static_cast<int32_t>(owner);
    rec.my_parent = parent;
    rec.my_thread = thread;
    rec.source_file = source_file;
    rec.version = version;
    rec.lpp_name = lpp_name;
    rec.line_pos = line_pos;
    rec.msg_catalog = msg_catalog;
    rec.msg_set = msg_set;
    rec.msg_number = msg_number;
    rec.default_msg = default_msg;
    rec.pairs = count;
    rec.subparms = args;
    rec.detail_data = details;
    unsigned char buf[FC_STACK_REC_MAX] = {};
    int32_t rec_size = 0;
    if (fc_format_stack_rec(dbg, dfile, rec, flags, buf, &rec_size) == FFDC_TRUNCATED)
        flags |= FC_EF_TRUNCATED;
    cu_rel_error_args_1(args, count);

    fc_estack_v1_header_t h;
    rc = fc_get_stack_ctrl_info(dbg, dfile, fd, &h);
    if (rc == FFDC_FILE_CORRUPT)
        return fail(FC_STACK_CORRUPT, 41, stack, "fc_get_stack_ctrl_info");
    if (rc != FFDC_SUCCESS && rc != FFDC_UNSUPPORTED)
        return fail(FC_UNEXPECTED, 30, "fc_get_stack_ctrl_info");
    rc = fc_clear_records(dbg, dfile, fd, &h, rec_size);
    if (rc == FFDC_FILE_CORRUPT)
        return fail(FC_STACK_CORRUPT, 41, stack, "fc_clear_records");
    if (rc != FFDC_SUCCESS)
        return fail(FC_UNEXPECTED, 30, "fc_clear_records");

    if (lseek(fd, h.write_pos, SEEK_SET) != h.write_pos)
        return fail(FC_IO_FAILED, 43, stack, h.write_pos, errno);
    if (!fc_write_all(fd, buf, static_cast<size_t>(rec_size) + 4))
        return fail(FC_IO_FAILED, 42, stack, errno);
    h.write_pos += rec_size + 4;
    unsigned char head[sizeof h];
    fc_put_stack_header(h, head);
    if (lseek(fd, 4, SEEK_SET) != 4)
        return fail(FC_IO_FAILED, 43, stack, 4, errno);
    if (!fc_write_all(fd, head, sizeof head))
        return fail(FC_IO_FAILED, 39, stack, errno);

    fc_unlock_whole_file(fd);
    close(fd);
    guard.unlock();

    if (id[0] != '\0') {
        if (fid != nullptr)
            memcpy(*fid, id, sizeof id);
        else
            flags |= FC_EF_NO_EID_PTR;
    } else if (fid != nullptr) {
        memset(*fid, 0, sizeof(fc_eid_t));
    }
    fc_trace(dbg, dfile, me, "Recorded %d bytes with identifier %s\n", rec_size + 4,
             id[0] ? id : "(none)");
    return fc_ps_set_retcode(detail_file, FC_DUMP_DIR, flags);
}

extern "C" ZT_EXPORT int fc_push_stack_1(fc_eid_t *fid, const char *assoc_fid,
                                         const char *resource, const char *lpp_name,
                                         const char *source_file, const char *version,
                                         int line_pos, void *reserved, const char *detail_data,
                                         const char *detail_file, const char *msg_catalog,
                                         int msg_set, int msg_number, const char *default_msg,
                                         ...)
{
    va_list ap;
    va_start(ap, default_msg);
    int rc = fc_push_stack_main_1(getpid(), fid, assoc_fid, resource, lpp_name, source_file,
                                  version, line_pos, reserved, detail_data, detail_file,
                                  msg_catalog, msg_set, msg_number, default_msg, ap);
    va_end(ap);
    return rc;
}

extern "C" ZT_EXPORT int fc_push_stack_cmd_1(fc_eid_t *fid, const char *assoc_fid,
                                             const char *resource, const char *lpp_name,
                                             const char *source_file, const char *version,
                                             int line_pos, void *reserved,
                                             const char *detail_data, const char *detail_file,
                                             const char *msg_catalog, int msg_set,
                                             int msg_number, const char *default_msg, ...)
{
    va_list ap;
    va_start(ap, default_msg);
    int rc = fc_push_stack_main_1(getppid(), fid, assoc_fid, resource, lpp_name, source_file,
                                  version, line_pos, reserved, detail_data, detail_file,
                                  msg_catalog, msg_set, msg_number, default_msg, ap);
    va_end(ap);
    return rc;
}
