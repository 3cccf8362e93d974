// Raising the host-based authentication library's messages (catalog "zthas.cat", set 1)
// as the calling thread's current error. The default texts are generated from the
// catalog source into cu_mesgtbl_zthas_msg.
#include <stdarg.h>

#include <cu_error.h>

#include "has_cpp.h"

extern "C" {
extern const char *const cu_mesgtbl_zthas_msg[zt::has::kMsgCount];
extern const char cu_badid_zthas_msg[];
}

namespace zt::has {

int raise_from(const char *catalog, const char *const *table, int count, const char *bad_id,
               int code, int msgnum, va_list inserts)
{
    const char *text = (msgnum >= 1 && msgnum < count) ? table[msgnum] : bad_id;
    cu_vset_error_1(code, nullptr, catalog, 1, msgnum, text, inserts);
    return code;
}

int raise(int code, int msgnum, ...)
{
    va_list ap;
    va_start(ap, msgnum);
    raise_from("zthas.cat", cu_mesgtbl_zthas_msg, kMsgCount, cu_badid_zthas_msg, code, msgnum,
               ap);
    va_end(ap);
    return code;
}

int bad_param(int code, const char *routine, int position, uint64_t value)
{
    return raise(code, M_BAD_PARAM, routine, position, static_cast<unsigned int>(value));
}

int internal(const char *call, int result, const char *routine)
{
    return raise(SEC_S_INTERNAL_ERR, M_INTERNAL, call, result, routine);
}

int no_memory(const char *routine, uint64_t size)
{
    return raise(SEC_S_MEMORY_ERR, M_NO_MEMORY, routine, static_cast<int>(size));
}

} // namespace zt::has
