// What a peer sends the unix mechanism: context data blocks (as client and as server
// read them) and protected messages, read and then checked and unprotected under a
// session key. The first byte chooses the reader; every view must stay inside the bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <cu_error.h>
#include <ztmss.h>

#include "um_internal.h"

namespace {

void inside(const unsigned char *p, size_t n, const uint8_t *data, size_t size)
{
    if (n > 0 && (p < data || p + n > data + size))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const uint8_t kind = data[0] % 3;
    ++data;
    --size;
    if (kind < 2) {
        um_ccd ccd;
        if (um__read_ccd(data, size, kind == 0, &ccd) == 0)
            inside(ccd.data, ccd.length, data, size);
        return 0;
    }
    um_protected pm;
    if (um__read_protected(data, size, &pm) == 0) {
        inside(pm.message, pm.message_length, data, size);
        inside(pm.signature, pm.signature_length, data, size);
    }
    // The same bytes through the entry point, under a key with integrity and privacy.
    static const unsigned char key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
    mpm_ctx_token_s c = {};
    c.magic = UM_CTX_MAGIC;
    c.state = UM_CTX_MADE | UM_CTX_INET | UM_CTX_AUTH;
    c.cryptState = UM_CRYPT_INTEGRITY | UM_CRYPT_PRIVACY;
    c.skey = sec_key_desc{SEC_KT_DES_MD5, -1, 8, malloc(8), nullptr};
    memcpy(c.skey.value, key, 8);
    mss__compute_des_schedule(&c.skey);
    zt_uint32_t minor = 0;
    sec_buffer_desc in = {zt_int32_t(size), const_cast<uint8_t *>(data)}, out = {0, nullptr};
    mpm_process_data(&minor, &c, &in, &out);
    mpm_release_buffer(&minor, &out);
    um__release_key(&c.skey);
    cu_set_no_error_1();
    return 0;
}
