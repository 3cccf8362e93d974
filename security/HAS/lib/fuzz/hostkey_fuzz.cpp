// A host key file from outside: read back as a token under the shared lock. A length
// word that does not account for the file exactly must be refused.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <cu_error.h>

#include <ztsec_has.h>

#include "fuzz_file.h"

namespace {

std::string path;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    path = zt_fuzz::private_file("zt_has.pkf");
    setenv("ZTSEC_TESTING_PUBK_FILE", path.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    if (!zt_fuzz::write_input(path, data, size))
        return 0;
    sec_host_token_t token = nullptr;
    if (sec_get_localhost_token(2, &token) == 0) {
        if (token->length != static_cast<int>(size) - 4) // 12-byte header, 8-byte token words
            __builtin_trap();
        char *text = nullptr, *name = nullptr;
        if (sec_print_host_token(token, &text, &name) == 0) {
            free(text);
            free(name);
        }
        sec_release_host_token(&token);
    }
    unlink(path.c_str());
    cu_set_no_error_1(); // the error object a refusal left is the thread's, not a leak
    return 0;
}
