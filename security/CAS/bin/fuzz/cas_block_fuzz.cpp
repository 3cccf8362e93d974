// Labelled fields and the nested blocks: the first input byte chooses the reader (32-bit,
// 64-bit, string, byte string, error block, key block), the rest is the field after its
// label. A reader must stay inside the bytes and leave its cursor inside them.
#include <stdint.h>
#include <stdlib.h>

#include "cas_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > CAS_MAX_PAYLOAD)
        return 0;
    const unsigned char *start = data + 1, *end = data + size, *cursor = start;
    zt_uint32_t v32 = 0, length = 0;
    zt_uint64_t v64 = 0;
    int rc = 0;
    switch (data[0] % 6) {
    case 0: rc = cas__unmarshal_32int(&cursor, end, &v32); break;
    case 1: rc = cas__unmarshal_64int(&cursor, end, &v64); break;
    case 2: {
        char *s = nullptr;
        rc = cas__unmarshal_string(&cursor, end, &length, &s);
        free(s);
        break;
    }
    case 3: {
        void *b = nullptr;
        rc = cas__unmarshal_bytestream(&cursor, end, &length, &b);
        cas__safe_free(b, length);
        break;
    }
    case 4: {
        cu_error_t *err = nullptr;
        rc = cas__unmarshal_errblock(&cursor, end, &length, &err);
        if (rc == 0) {
            // A decoded object must encode again.
            sec_buffer_desc again = {0, nullptr};
            if (cas__encode_errblock(err, &again) == 0)
                cas__safe_free(again.value, size_t(again.length));
        }
        cu_rel_error_1(err);
        break;
    }
    default: {
        hba_key_t key = nullptr;
        rc = cas__unmarshal_seckey(&cursor, end, &length, &key);
        hba__release_key(key);
        break;
    }
    }
    if (cursor < start || cursor > end || (rc == 0 && cursor < start + 4))
        abort();
    cu_set_no_error_1();
    return 0;
}
