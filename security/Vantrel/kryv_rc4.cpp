// RC4: the published key schedule and output loop over a 258-byte state (the
// permutation, then the indexes i and j), so consecutive calls continue the key stream.
// The output loop keeps the indexes in registers and XORs eight key-stream bytes at once.
#include "kryv_internal.h"

using namespace kryv;

extern "C" {

ZT_EXPORT unsigned char *Kryv_rc4Key(const unsigned char *key, unsigned int keyLength,
                                     unsigned char *state)
{
    // A key of no bytes has no key-scheduling loop to run (and no modulus for it).
    if (keyLength == 0 || !key) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    if (!state) {
        state = static_cast<unsigned char *>(std::malloc(KRYV_RC4_STATE_SIZE));
        if (!state) {
            fail(KRYV_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    for (int i = 0; i < 256; ++i)
        state[i] = uint8_t(i);
    unsigned j = 0, k = 0;
    for (int i = 0; i < 256; ++i) {
        j = (j + state[i] + key[k]) & 0xff;
        if (++k == keyLength)
            k = 0;
        const uint8_t t = state[i];
        state[i] = state[j];
        state[j] = t;
    }
    state[256] = 0;
    state[257] = 0;
    return state;
}

ZT_EXPORT void Kryv_rc4(unsigned char *state, const unsigned char *in, unsigned char *out,
                        unsigned int length)
{
    if (length == 0)
        return;
    unsigned char *s = state;
    unsigned i = state[256], j = state[257];
    auto next = [&]() -> uint64_t {
        i = (i + 1) & 0xff;
        const unsigned si = s[i];
        j = (j + si) & 0xff;
        const unsigned sj = s[j];
        s[i] = uint8_t(sj);
        s[j] = uint8_t(si);
        return s[(si + sj) & 0xff];
    };
    size_t n = 0;
    for (; n + 8 <= length; n += 8) {
        uint64_t ks = next();
        ks |= next() << 8;
        ks |= next() << 16;
        ks |= next() << 24;
        ks |= next() << 32;
        ks |= next() << 40;
        ks |= next() << 48;
        ks |= next() << 56;
        uint64_t v;
        std::memcpy(&v, in + n, 8);
        v ^= ks;
        std::memcpy(out + n, &v, 8);
    }
    for (; n < length; ++n)
        out[n] = uint8_t(in[n] ^ next());
    state[256] = uint8_t(i);
    state[257] = uint8_t(j);
}

} // extern "C"
