// A stand-in of the outside decryption library libdecrypt.so of the hardware library,
// for the tests only: pw_decrypt undoes the hardware credentials' encryption, DES under the
// typed key of the credentials directory (its ".key", or the key file that text names).
// The plaintext is written into out, at most 255 bytes and a zero; 0, or the message
// security library's code with out left empty.
#include <string.h>

#include <ztmss.h>

extern "C" __attribute__((visibility("default"))) int pw_decrypt(const char *text, char *out,
                                                                 const unsigned char *in, int count)
{
    out[0] = '\0';
    if (count <= 0)
        return 4;
    const char *keyFile = text && *text ? text : "/etc/opt/nyl/system_config/.key";
    sec_key_desc key{};
    if (int rc = sec_read_typed_key(keyFile, -1, &key); rc != 0)
        return rc;
    sec_buffer_desc encrypted{count, const_cast<unsigned char *>(in)};
    sec_buffer_desc plain{0, nullptr};
    const int rc = mss_des_decrypt_message(&key, &encrypted, &plain);
    if (rc == 0) {
        const size_t n = plain.length < 255 ? static_cast<size_t>(plain.length) : 255;
        memcpy(out, plain.value, n);
        out[n] = '\0';
        memset(plain.value, 0, static_cast<size_t>(plain.length));
        mss__release_buffer(&plain);
    }
    sec_release_typed_key(&key);
    return rc;
}
