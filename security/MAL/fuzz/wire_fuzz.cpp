// The buffers a peer sends: methods (81), context data blocks (82), identities (83) and
// sealed data (86), through the readers and through the server's routines that take
// them (reconciliation, and receipt by a service whose only mechanism cannot be loaded).
// The first byte of the input chooses the reader; every view must stay inside the bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include <cu_error.h>

#include "sec_internal.h"

namespace {

sec_token_t service = nullptr;
std::string scratch;

void remove_scratch()
{
    unlink((scratch + "/ztsec.cfg").c_str());
    rmdir(scratch.c_str());
}

void inside(const unsigned char *p, size_t n, const uint8_t *data, size_t size)
{
    if (n > 0 && (p < data || p + n > data + size))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char dir[] = "/tmp/secwirefuzzXXXXXX";
    if (mkdtemp(dir) == nullptr)
        return 0;
    scratch = dir;
    atexit(remove_scratch);
    const std::string config = scratch + "/ztsec.cfg";
    FILE *f = fopen(config.c_str(), "w");
    if (f != nullptr) {
        fprintf(f, "1 none 9 %s/none.so \n", dir);
        fclose(f);
    }
    setenv("ZT_SEC_CONFIG", config.c_str(), 1);
    sec_status_desc st;
    sec_start(&st, SEC_F_NO_MPM_START, &service);
    sec_buffer_desc methods = {};
    zt_uint32_t count;
    sec_get_auth_methods(&methods, &count); // reads the configuration for reconciling
    sec_release_buffer(&methods);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    sec_buffer_desc in = {zt_int32_t(size - 1), const_cast<uint8_t *>(data + 1)};
    const uint8_t *body = data + 1;
    const size_t n = size - 1;
    switch (data[0] % 5) {
    case 0: {
        zt_uint8_t version;
        const unsigned char *codes;
        zt_uint32_t count;
        if (sec__unpack_methods(&in, &version, &codes, &count) == 0)
            inside(codes, 4 * size_t(count), body, n);
        sec_buffer_desc out = {};
        sec_reconcile_auth_methods(&in, &out);
        sec_release_buffer(&out);
        break;
    }
    case 1: {
        sec_ccdb block;
        if (sec__unpack_ccdb(&in, &block) == 0)
            inside(block.data, block.length, body, n);
        sec_status_desc st;
        sec_token_t ctx = nullptr;
        sec_buffer_desc out = {};
        sec_receive_sec_context(&st, service, &in, &ctx, &out);
        sec_release_buffer(&out);
        sec_end_context(&st, ctx, nullptr);
        break;
    }
    case 2: {
        zt_uint32_t code;
        const unsigned char *id;
        size_t length;
        if (sec__unpack_identity(&in, &code, &id, &length) == 0)
            inside(id, length, body, n);
        sec_status_desc st;
        sec_login_as_user(&st, service, &in, nullptr, 0);
        break;
    }
    case 3: {
        zt_uint32_t code;
        const unsigned char *sealed;
        size_t length;
        if (sec__unpack_sealed(&in, &code, &sealed, &length) == 0)
            inside(sealed, length, body, n);
        break;
    }
    default: {
        // Two blocks in a row to one context: the second meets a context in its exchange.
        const size_t half = n / 2;
        sec_buffer_desc a = {zt_int32_t(half), const_cast<uint8_t *>(body)};
        sec_buffer_desc b = {zt_int32_t(n - half), const_cast<uint8_t *>(body + half)};
        sec_status_desc st;
        sec_token_t ctx = nullptr;
        sec_buffer_desc out = {};
        sec_receive_sec_context(&st, service, &a, &ctx, &out);
        sec_release_buffer(&out);
        if (ctx != nullptr)
            sec_receive_sec_context(&st, service, &b, &ctx, &out);
        sec_release_buffer(&out);
        sec_end_context(&st, ctx, nullptr);
        break;
    }
    }
    // The thread's error object of a refusal would outlive the input.
    cu_set_no_error_1();
    return 0;
}
