// ztsec.cfg from outside: any bytes must parse into a priority-ordered list or be refused
// with 21, without a crash, a leak or a read past their end.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>

#include "sec_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > SEC_CFG_MAX_SIZE)
        return 0;
    // The library reads the file into memory of its own size plus a NUL.
    char *text = static_cast<char *>(calloc(1, size + 1));
    if (text == nullptr)
        return 0;
    memcpy(text, data, size);
    sec_config_record *list = nullptr;
    zt_uint32_t count = 0;
    if (sec__parse_config(text, size, &list, &count) == 0) {
        zt_uint32_t n = 0;
        zt_uint32_t last = 0;
        for (sec_config_record *r = list; r != nullptr; r = r->next, ++n) {
            if (n > 0 && r->priority <= last)
                abort();
            last = r->priority;
        }
        if (n != count)
            abort();
    }
    sec__free_config(list);
    free(text);
    // The thread's error object of a refusal would outlive the input.
    cu_set_no_error_1();
    return 0;
}
