// A helper of the commands that call the failure data library: the error number the
// library left in the calling thread's current error object.
#ifndef FC_CMD_LIB_H
#define FC_CMD_LIB_H

#include <cu_error.h>

namespace fccmd {

// The number of the current error object (-1 when there is none to read) and, in
// *last_int, its last integer argument (unchanged when it has none). The thread's
// error is cleared afterwards.
inline int library_error(int *last_int = nullptr)
{
    cu_error_t *err = nullptr;
    cu_get_error_1(&err);
    int id = -1;
    if (err != nullptr) {
        id = err->cu_error_id;
        for (unsigned i = 0; last_int != nullptr && i < err->cu_arg_cnt; ++i)
            if (err->cu_args[i].cu_arg_type == CU_ERROR_ARG_INT)
                *last_int = err->cu_args[i].cu_arg_value.cu_arg_int;
    }
    cu_rel_error_1(err);
    cu_set_no_error_1();
    return id;
}

} // namespace fccmd

#endif
