// A typed key file from outside: the bytes are written to a private file, which is then
// read whole and by version, added to and deleted from. Any content must be refused as
// corrupted or handled, without a crash, leak or read beyond the file.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <cu_error.h>

#include "../../HAS/lib/fuzz/fuzz_file.h"
#include "fuzz_keys.h"

namespace {

std::string path;
sec_key_desc des;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    path = zt_fuzz::private_file("keys");
    des = mss_fuzz::key_of(SEC_KT_DES_MD5);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    if (!zt_fuzz::write_input(path, data, size))
        return 0;

    sec_key_desc key = {};
    if (sec_read_typed_key(path.c_str(), -1, &key) == 0)
        sec_release_typed_key(&key);
    int bytes = 0;
    sec_key_t active = nullptr;
    if (sec_read_typed_keyfile(path.c_str(), nullptr, &bytes, &active) == 0 && bytes > 0 &&
        bytes <= 1 << 20) {
        auto *keys = static_cast<sec_key_desc *>(calloc(1, static_cast<size_t>(bytes)));
        const int all = bytes;
        if (sec_read_typed_keyfile(path.c_str(), keys, &bytes, &active) == 0 && active != keys)
            __builtin_trap();
        for (size_t i = 0; i < static_cast<size_t>(all) / sizeof(sec_key_desc); ++i)
            sec_release_typed_key(&keys[i]);
        free(keys);
    }
    des.version = -1;
    sec_write_typed_key(path.c_str(), &des);
    sec_delete_typed_key(path.c_str(), 1, SEC_KT_DES_MD5, 0);
    unlink(path.c_str());
    cu_set_no_error_1(); // the error object a refusal left is the thread's, not a leak
    return 0;
}
