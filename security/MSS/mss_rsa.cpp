// The private RSA operation's schedule: a private key carries only n and d, so its
// Chinese-remainder form (p, q, d mod p-1, d mod q-1, q^-1 mod p), with the primes
// recovered once from e * d - 1 (e is 3) by the primitives, becomes the key's schedule.
// It does the same transformation about three times faster, in constant time; a key
// without it is used as it is. The primitives' blinded schedules of the last few such
// forms used are kept here, found by their bytes, so that every private operation is
// blinded and no key's constants are made twice.
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <mutex>
#include <vector>

#include "mss_internal.h"

namespace {

struct Blinded {
    std::vector<unsigned char> crt; // the form it was made from (wiped when it goes)
    Kryv_rsaSchedule_t *schedule = nullptr;
    ~Blinded()
    {
        explicit_bzero(crt.data(), crt.size());
        Kryv_rsaFreeSchedule(schedule);
    }
};

constexpr size_t kKept = 8;
std::mutex kept_mutex;
std::vector<std::shared_ptr<Blinded>> kept; // the most recently used first

bool same_bytes(const std::vector<unsigned char> &a, const unsigned char *b, size_t n)
{
    if (a.size() != n)
        return false;
    unsigned char d = 0; // every byte compared: the forms are secret
    for (size_t i = 0; i < n; ++i)
        d |= a[i] ^ b[i];
    return d == 0;
}

std::shared_ptr<Blinded> blinded_for(const unsigned char *crt, size_t n)
{
    std::lock_guard<std::mutex> hold(kept_mutex);
    for (size_t i = 0; i < kept.size(); ++i) {
        if (same_bytes(kept[i]->crt, crt, n)) {
            std::shared_ptr<Blinded> b = kept[i];
            kept.erase(kept.begin() + long(i));
            kept.insert(kept.begin(), b);
            return b;
        }
    }
    auto b = std::make_shared<Blinded>();
    b->crt.assign(crt, crt + n);
    b->schedule = Kryv_rsaMakeSchedule(crt, Kryv_RSA_PUB_EXP_3);
    if (b->schedule == nullptr)
        return nullptr;
    kept.insert(kept.begin(), b);
    if (kept.size() > kKept)
        kept.pop_back();
    return b;
}

} // namespace

namespace zt::mss {

int rsa_private_crt(const unsigned char *crt, size_t length, unsigned char *block)
{
    const std::shared_ptr<Blinded> b = blinded_for(crt, length);
    return b ? Kryv_rsaPrivate(b->schedule, block) : Kryv_rsa(crt, block);
}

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
