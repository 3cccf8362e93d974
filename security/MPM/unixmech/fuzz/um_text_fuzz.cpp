// The unix mechanism's readers of text from outside: IDENT replies from a peer host and
// the service table "unix.map". The first byte chooses the reader.
#include <stdint.h>
#include <stdlib.h>

#include "um_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const size_t n = size - 1;
    if (data[0] & 1) {
        char *user = nullptr;
        if (um__parse_ident_reply(text, n, 6193, 23, &user) == 0 && user == nullptr)
            abort();
        free(user);
        return 0;
    }
    mpm_cfg_entry_t *entries = nullptr;
    zt_uint32_t count = 0;
    if (um__parse_config(text, n, &entries, &count) == 0)
        for (zt_uint32_t i = 0; i < count; ++i)
            if (entries[i].def == nullptr || entries[i].def[0] == '\0')
                abort();
    um__free_config(entries, count);
    return 0;
}
