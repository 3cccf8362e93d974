// The ECB and CBC block modes shared by the portable block ciphers: each block is read
// completely before its result is written, so input and output may be one buffer, and
// the last ciphertext block goes back into the initial vector.
#ifndef KRYV_MODES_H
#define KRYV_MODES_H

#include <cstring>

#include "kryv_internal.h"

namespace kryv {

constexpr size_t kMaxBlock = 32;

// `cipher(in, out)` transforms one block of `bs` bytes in the direction wanted; `in`
// and `out` never alias inside it. A null `out` computes only the chaining value.
template <class Cipher>
void run_blocks(bool decrypt, size_t bs, unsigned char *iv, const unsigned char *in,
                unsigned char *out, size_t length, Cipher &&cipher)
{
    unsigned char chain[kMaxBlock], buf[kMaxBlock], res[kMaxBlock];
    if (!iv) {
        if (!out)
            return;
        for (size_t i = 0; i < length; i += bs) {
            std::memcpy(buf, in + i, bs);
            cipher(buf, out + i);
        }
        return;
    }
    std::memcpy(chain, iv, bs);
    for (size_t i = 0; i < length; i += bs) {
        if (!decrypt) {
            for (size_t k = 0; k < bs; ++k)
                buf[k] = in[i + k] ^ chain[k];
            cipher(buf, chain);
            if (out)
                std::memcpy(out + i, chain, bs);
        } else {
            std::memcpy(buf, in + i, bs);
            if (out) {
                cipher(buf, res);
                for (size_t k = 0; k < bs; ++k)
                    out[i + k] = res[k] ^ chain[k];
            }
            std::memcpy(chain, buf, bs);
        }
    }
    std::memcpy(iv, chain, bs);
    wipe(buf, sizeof buf);
    wipe(res, sizeof res);
}

} // namespace kryv

#endif
