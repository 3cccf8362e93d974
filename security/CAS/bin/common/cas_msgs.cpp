// Raising the messages of "ztcas.cat" (set 1) as the calling thread's current error. The
// default texts are generated from the catalog source into cu_mesgtbl_ztcas_msg. Objects
// whose arguments no conversion of their text names, and decoded error blocks, are
// assembled here: the library's constructors take their arguments from the text's
// conversions, so the object is made empty and given its parts, which it then owns.
#include <stdlib.h>
#include <string.h>

#include "cas_internal.h"

#if defined(__SANITIZE_ADDRESS__)
#define CAS_LSAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CAS_LSAN 1
#endif
#endif
#ifdef CAS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

extern "C" {
extern const char *const cu_mesgtbl_ztcas_msg[zt::cas::kMsgCount];
extern const char cu_badid_ztcas_msg[];
}

namespace zt::cas {

int io_timeout_ms = CAS_IO_SECONDS * 1000;

const char *default_text(int msgnum)
{
    return (msgnum >= 1 && msgnum < kMsgCount) ? cu_mesgtbl_ztcas_msg[msgnum] : cu_badid_ztcas_msg;
}

void argument_string(const void *p)
{
#ifdef CAS_LSAN
    if (p != nullptr)
        __lsan_ignore_object(p);
#else
    (void)p;
#endif
}

int vraise(int code, int msgnum, va_list inserts)
{
    cu_vset_error_1(code, nullptr, kCatalog, 1, msgnum, default_text(msgnum), inserts);
    return code;
}

int raise(int code, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    vraise(code, msgnum, ap);
    va_end(ap);
    return code;
}

cu_error_t *assemble_error(int number, const char *ffdc_id, const char *catalog, int set,
                           int msgnum, const char *text, cu_error_arg_t *args,
                           unsigned int count)
{
    cu_error_t *err = nullptr;
    // An object built from an empty text owns copies of the identifier and catalog and
    // holds no arguments; its text and argument array are then replaced, in the same
    // allocator the library frees them with.
    if (cu_pkg_error_1(&err, number, ffdc_id, catalog, set, msgnum, "") != number ||
        err == cu_internal_error) {
        cu_rel_error_args_1(args, count);
        return nullptr;
    }
    char *copy = nullptr;
    if (text != nullptr && (copy = strdup(text)) == nullptr) {
        cu_rel_error_1(err);
        cu_rel_error_args_1(args, count);
        return nullptr;
    }
    free(err->cu_msg_default);
    err->cu_msg_default = copy;
    err->cu_args = args;
    err->cu_arg_cnt = args != nullptr ? count : 0;
    return err;
}

int raise_naming(int code, int msgnum, const char *routine)
{
    auto *args = static_cast<cu_error_arg_t *>(calloc(1, sizeof(cu_error_arg_t)));
    char *name = routine != nullptr ? strdup(routine) : nullptr;
    cu_error_t *err = nullptr;
    if (args != nullptr && (name != nullptr || routine == nullptr)) {
        args[0].cu_arg_type = CU_ERROR_ARG_CHAR_STR;
        args[0].cu_arg_value.cu_arg_char_str = name;
        argument_string(name);
        err = assemble_error(code, nullptr, kCatalog, 1, msgnum, default_text(msgnum), args, 1);
    } else {
        free(args);
        free(name);
    }
    if (err == nullptr)
        return raise(code, msgnum); // still the right message, without its argument
    cu_pset_error_1(err);
    cu_rel_error_1(err);
    return code;
}

int bad_param(int code, const char *routine, int position, uint64_t value)
{
    return raise(code, M_PARAM, routine, position, static_cast<unsigned int>(value));
}

int no_memory(const char *routine, uint64_t size)
{
    return raise(CAS_S_MEMORY, M_ALLOC, routine, static_cast<int>(size));
}

int internal(const char *call, int result, const char *routine)
{
    return raise(CAS_S_INTERNAL, M_INTERNAL, call, result, routine);
}

int socket_error(const char *call, int error)
{
    return raise(CAS_S_SOCKET, M_SOCKET, call, error);
}

} // namespace zt::cas
