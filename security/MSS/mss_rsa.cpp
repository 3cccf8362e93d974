// The private RSA operation's schedule: a private key carries only n and d, so its
// Chinese-remainder form (p, q, d mod p-1, d mod q-1, q^-1 mod p), with the primes
// recovered once from e * d - 1 (e is 3) by the primitives, becomes the key's schedule.
// It does the same transformation about three times faster, in constant time; a key
// without it is used as it is.
#include <stdlib.h>
#include <string.h>

#include "mss_internal.h"

namespace zt::mss {

bool rsa_crt_schedule(const unsigned char *value, int length, sec_key_schedule_t *out)
{
    const int bits = value[1] << 8 | value[2], k = (bits + 7) / 8, half = (bits / 2 + 7) / 8;
    if (value[0] != KRYV_RSA_PRIVATE_KEY || length != 2 * k + 3 || bits % 16 != 0)
        return false;
    // Checked by the primitives against the public transform before it is returned.
    unsigned char *crt = Kryv_rsaCrtKey(value, Kryv_RSA_PUB_EXP_3, nullptr);
    if (crt == nullptr)
        return false;
    out->length = 3 + 5 * half;
    out->bytes = crt;
    return true;
}

} // namespace zt::mss
