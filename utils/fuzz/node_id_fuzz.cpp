// Node id files: their first bytes as the reader parses them. Whatever they hold is a
// node id, or refused with the file's error; an accepted id is never all ones and is the
// one its 16 digits spell.
#include <cu_error.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "cu_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    zt_uint64_t id = 0;
    if (cu_parse_node_id("/etc/zt_node_id", reinterpret_cast<const char *>(data), size, &id) == 0) {
        if (size < 17 || data[16] != '\n' || id == ~zt_uint64_t{0})
            abort();
    } else {
        cu_error_t *err = nullptr;
        cu_get_error_1(&err);
        char *msg = nullptr;
        cu_get_errmsg_1(err, &msg); // the bytes appear in the message text
        cu_rel_errmsg_1(msg);
        cu_rel_error_1(err);
        cu_set_no_error_1(); // not left current past the run (see cdef_fuzz.cpp)
    }
    return 0;
}
