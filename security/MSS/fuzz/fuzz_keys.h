// Fixed keys of every type for the fuzz targets. The RSA keys are public keys over an
// all-ones modulus: the primitive only raises blocks to the exponent, which is all the
// readers of outside bytes need.
#pragma once

#include <string.h>

#include <ztmss.h>

namespace mss_fuzz {

inline sec_key_desc key_of(zt_uint32_t type)
{
    static unsigned char value[300];
    int length = 0;
    switch (type) {
    case SEC_KT_DES_CBC:
    case SEC_KT_DES_MD5:
        length = 8;
        break;
    case SEC_KT_3DES_MD5:
        length = 24;
        break;
    case SEC_KT_AES256_MD5:
        length = 32;
        break;
    default: {
        const int bits = type == SEC_KT_RSA512_SHA ? 512 : 1024, k = bits / 8;
        value[0] = 0x12;
        value[1] = static_cast<unsigned char>(bits >> 8);
        value[2] = 0;
        memset(value + 3, 0xFF, static_cast<size_t>(k));
        value[3 + k] = 1;
        value[4 + k] = 3;
        length = k + 5;
    }
    }
    if (length <= 32)
        for (int i = 0; i < length; ++i)
            value[i] = static_cast<unsigned char>(0x13 * (i + 1));
    // Marshal and unmarshal: the key gets its schedule the library's own way.
    unsigned char m[12 + 300] = {};
    const zt_uint32_t words[] = {type, 0, static_cast<zt_uint32_t>(length)};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            m[4 * i + j] = static_cast<unsigned char>(words[i] >> (24 - 8 * j));
    memcpy(m + 12, value, static_cast<size_t>(length));
    sec_buffer_desc in = {12 + length, m};
    sec_key_desc key = {};
    sec_unmarshal_typed_key(&in, &key);
    return key;
}

inline const zt_uint32_t kTypes[] = {SEC_KT_DES_CBC,    SEC_KT_DES_MD5,    SEC_KT_3DES_MD5,
                                     SEC_KT_AES256_MD5, SEC_KT_RSA512_SHA, SEC_KT_RSA1024_SHA};

} // namespace mss_fuzz
