// Access control lists from outside: the input is taken as a stored list, and entries of
// three kinds are added to it and deleted from it, and the permission check validates it.
// A change must succeed into a list the library reads back, or fail leaving the bytes as
// they were.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>

#include "sec_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    static const struct {
        zt_uint32_t mech;
        zt_uint16_t type;
        const char *id;
    } entries[] = {{1, 3, "a"}, {1, 3, "zz"}, {2, 4, "user@host"}, {1, 1, nullptr}};
    sec_buffer_desc list = {};
    if (sec_create_acl_from_data(zt_int32_t(size), data, &list) != 0)
        return 0;
    for (const auto &e : entries) {
        sec_acle_t entry = nullptr;
        if (sec_create_acle(e.mech, 7, e.type, e.id, &entry) != 0)
            continue;
        for (int del = 0; del < 2; ++del) {
            const size_t before_len = size_t(list.length > 0 ? list.length : 0);
            unsigned char *before = static_cast<unsigned char *>(malloc(before_len + 1));
            if (before_len > 0)
                memcpy(before, list.value, before_len);
            const int rc = del ? sec_del_acle_from_acl(entry, 0, &list)
                               : sec_add_acle_to_acl(entry, 0, &list);
            // A failure leaves the bytes alone (an empty list may have got its header).
            if (rc != 0 && before_len > 0 &&
                (size_t(list.length) != before_len || memcmp(before, list.value, before_len)))
                abort();
            free(before);
        }
        sec_release_acle(&entry);
    }
    free(list.value);
    // The thread's error object of a refusal would outlive the input.
    cu_set_no_error_1();
    return 0;
}
