// A trusted host list from outside: the bytes become a private list file, whose records
// are read one by one, searched, and changed (store and delete). Any content must be
// refused as corrupted or handled without a crash, leak or read beyond the file.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <cu_error.h>

#include <ztsec_has_int.h>

#include "fuzz_file.h"

namespace {

std::string path;
sec_host_token_t token = nullptr;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    path = zt_fuzz::private_file("zt_has.thl");
    setenv("ZTSEC_TESTING_THL_FILE", path.c_str(), 1);
    unsigned char key[69] = {0x12, 0x02, 0x00};
    sec_create_host_token("nodeB", sizeof key, key, SEC_HOSTID_RSA512, &token);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    if (!zt_fuzz::write_input(path, data, size))
        return 0;

    int fd = open(path.c_str(), O_RDONLY);
    for (int i = 0; fd >= 0 && i < 10000; ++i) {
        sec_thl_entry_t *entry = nullptr;
        int length = 0;
        if (sec__read_entry_from_thl(fd, &entry, &length) != 0 || entry == nullptr)
            break;
        sec_host_token_t t = nullptr;
        if (entry->thl_length != 0 && sec__create_token_from_entry(entry, &t) == 0)
            sec_release_host_token(&t);
        sec__free_thl_entry(&entry);
    }
    if (fd >= 0)
        close(fd);
    sec_host_token_t found = nullptr;
    if (sec_get_host_token("nodeA", &found) == 0)
        sec_release_host_token(&found);
    sec_store_host_token("nodeB", token);
    sec_delete_host_token("nodeA");
    unlink(path.c_str());
    cu_set_no_error_1(); // the error object a refusal left is the thread's, not a leak
    return 0;
}
