// Envelopes: the input as a received payload; an accepted envelope must pack back into the
// same bytes it was read from (its head and its body).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "cas_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > CAS_MAX_PAYLOAD)
        return 0;
    sec_buffer_desc in = {int32_t(size), const_cast<uint8_t *>(data)};
    cas_xdata_desc env = {};
    if (cas__unmarshal_xdata(&in, &env) == 0) {
        sec_buffer_desc out = {0, nullptr};
        if (cas__marshal_xdata(&env, &out) == 0) {
            const size_t used = CAS_HEADER_SIZE + size_t(env.xdata.length);
            if (size_t(out.length) != used || memcmp(out.value, data, used) != 0)
                abort();
            cas__safe_free(out.value, size_t(out.length));
        }
        cas__release_xdata(&env);
    }
    cu_set_no_error_1();
    return 0;
}
