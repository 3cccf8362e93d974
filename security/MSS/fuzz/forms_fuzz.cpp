// Bytes from the network: a marshalled typed key, an encrypted message form and a
// signature, each given to the routine that reads it, under fixed keys of every type.
// Any input must be refused or read without a crash, leak or overlong loop.
#include <stdint.h>

#include <cu_error.h>

#include "fuzz_keys.h"

namespace {

sec_key_desc keys[6];

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    for (int i = 0; i < 6; ++i)
        keys[i] = mss_fuzz::key_of(mss_fuzz::kTypes[i]);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536 || size == 0)
        return 0;
    unsigned char *copy = new unsigned char[size];
    memcpy(copy, data, size);
    sec_buffer_desc in = {static_cast<zt_int32_t>(size), copy};

    sec_key_desc key = {};
    if (sec_unmarshal_typed_key(&in, &key) == 0) {
        sec_buffer_desc again = {};
        if (sec_marshal_typed_key(&key, &again) == 0 &&
            (again.length != in.length || memcmp(again.value, copy, size) != 0))
            __builtin_trap(); // a key read back must marshal to the same bytes
        mss__release_buffer(&again);
        sec_buffer_desc sig = {};
        sec_sign_message(&key, &in, &sig);
        mss__release_buffer(&sig);
        sec_release_typed_key(&key);
    }

    unsigned char message[] = "a message of the cluster";
    sec_buffer_desc msg = {static_cast<zt_int32_t>(sizeof message), message};
    for (sec_key_desc &k : keys) {
        sec_buffer_desc out = {};
        if (k.type == SEC_KT_AES256_MD5)
            mss_aes256_decrypt_message(&k, &in, &out);
        else if (k.type == SEC_KT_RSA512_SHA || k.type == SEC_KT_RSA1024_SHA)
            mss_rsa_decrypt_message(&k, &in, &out);
        else
            mss_des_decrypt_message(&k, &in, &out);
        mss__release_buffer(&out);
        sec_verify_message(&k, &msg, &in);
    }

    int length = 0;
    sec_host_token_desc *parsed = nullptr;
    if (sec_parse_host_token(&in, &length, &parsed) == 0)
        sec_release_parsed_token(&parsed);
    delete[] copy;
    cu_set_no_error_1(); // the error object a refusal left is the thread's, not a leak
    return 0;
}
