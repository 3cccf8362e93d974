// ztsec.nodeinfo from outside: the text (with the newline the reader appends) into the
// two trees, which must hold keys in order and be freed whole whatever the outcome.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include <cu_error.h>

#include "idm_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    char *text = static_cast<char *>(malloc(size + 2));
    memcpy(text, data, size);
    text[size] = '\n';
    text[size + 1] = '\0';
    rst_tree_t names = {}, addresses = {};
    rst_init(&names, idm__cl_compare, idm__cl_cleanup);
    rst_init(&addresses, idm__cl_compare, idm__cl_cleanup);
    idm__clmap_parse(text, size + 1, &names, &addresses);
    for (rst_tree_t *t : {&names, &addresses}) {
        void **array = nullptr;
        zt_uint32_t n = 0;
        if (rst_array(t, &array, &n) != 0)
            abort();
        for (zt_uint32_t i = 1; i < n; ++i)
            if (idm__cl_compare(array[i - 1], array[i]) >= 0)
                abort();
        free(array);
        rst_clean(t);
    }
    free(text);
    // The thread's error object of a refusal would outlive the input.
    cu_set_no_error_1();
    return 0;
}
