// The true random generator (8-byte batches from the kernel's generator; where that is not
// to be had, the jitter of the processor-time clock hashed with MD5 into batches worth 96
// estimated bits) and the pseudo-random generator that stretches a 32-byte pool with MD5.
// The kernel comes first because sampling the clock's jitter is slow exactly when the
// machine is busy: the process clock then moves with every other thread of the process,
// the samples carry no estimated entropy and a batch ran to its sample limit, seconds
// each.
#include <sys/random.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "kryv_internal.h"

using namespace kryv;

namespace {

// T[i] = round(1000 * log2(1 + i / 64)).
constexpr uint16_t kLogTable[64] = {
    0,   22,  44,  66,  87,  109, 129, 150, 170, 190, 209, 229, 248, 267, 285, 304,
    322, 340, 358, 375, 392, 409, 426, 443, 459, 476, 492, 508, 524, 539, 555, 570,
    585, 600, 615, 629, 644, 658, 672, 687, 700, 714, 728, 741, 755, 768, 781, 794,
    807, 820, 833, 845, 858, 870, 883, 895, 907, 919, 931, 943, 954, 966, 977, 989};

// A batch of clock samples that has not reached its entropy estimate after this many
// samples ends all the same: a clock without jitter would otherwise keep it sampling
// for ever.
constexpr uint32_t kMaxSamples = 1u << 14;

// The kernel's random bytes into buf; false when neither getrandom nor /dev/urandom
// can give them (the batch then comes from the clock).
bool kernel_random(unsigned char *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        const ssize_t r = getrandom(buf + got, n - got, 0);
        if (r > 0) {
            got += size_t(r);
        } else if (r < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    if (got == n)
        return true;
    const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    while (got < n) {
        const ssize_t r = read(fd, buf + got, n - got);
        if (r > 0)
            got += size_t(r);
        else if (!(r < 0 && errno == EINTR))
            break;
    }
    close(fd);
    return got == n;
}

// One sample: the number of clock reads that return the same value before it moves on,
// at least 1. A measurement whose clock moves at once is repeated, but not for ever:
// when threads of the process keep its processor clock moving at every read, the
// sample is taken as 1 (it then carries no estimated entropy). 0 when the clock is not
// available.
constexpr int kMaxDiscards = 16;

uint32_t sample()
{
    clock_t t0 = clock();
    if (t0 == clock_t(-1))
        return 0;
    for (int tries = 0; tries < kMaxDiscards; ++tries) {
        uint32_t count = 0;
        clock_t t;
        while ((t = clock()) == t0)
            ++count;
        if (count)
            return count;
        t0 = t; // the clock moved at once: measure again from its new value
    }
    return 1;
}

void fold_md5(Kryv_trng_t *st)
{
    unsigned char d[16];
    Kryv_md5(nullptr, st->sbuf, sizeof st->sbuf, d);
    for (int i = 0; i < 16; ++i)
        st->accu[i % 8] ^= d[i];
    wipe(d, sizeof d);
}

// One batch from the clock's jitter alone.
void gather_jitter(Kryv_trng_t *st)
{
    std::memset(st->accu, 0, sizeof st->accu);
    std::memset(st->syms, 0, sizeof st->syms);
    int pos = 255, toggle = 0;
    uint32_t last = 0, n = 0;
    bool counted = false; // the first sample is not counted
    bool clock_ok = true;
    for (;;) {
        const uint32_t d = sample();
        if (!d) {
            clock_ok = false;
            break;
        }
        st->sbuf[pos] = uint8_t((st->sbuf[pos] << 4) | (d & 15));
        pos -= toggle;
        toggle ^= 1;
        if (d != last + 1 && last != d + 1)
            last = d;
        if (counted)
            ++st->syms[last % 16];
        if (pos < 0) {
            fold_md5(st);
            pos += 256;
            counted = false;
        } else {
            counted = true;
        }
        ++n;
        if (n < st->nsam && n < kMaxSamples)
            continue;
        // About 1000 times the entropy in bits of the counted samples.
        uint64_t h = 0;
        const uint32_t ln = kryv_log2_fixed(n);
        for (uint32_t c : st->syms)
            h += uint64_t(c) * (ln - kryv_log2_fixed(c));
        if (h) {
            const uint64_t v = uint64_t(96000) * n / h;
            st->nsam = uint32_t(v < (1u << 31) ? v : (1u << 31));
            if (v <= n)
                break;
        }
        if (n >= kMaxSamples)
            break;
        st->nsam = h > n ? st->nsam + 3 : n + 32;
        counted = false;
    }
    if (clock_ok)
        fold_md5(st);
}

void gather(Kryv_trng_t *st)
{
    if (!kernel_random(st->accu, sizeof st->accu))
        gather_jitter(st);
    st->bytes = 8;
}

uint32_t cpu_seconds()
{
    const clock_t c = clock();
    return c == clock_t(-1) ? 0 : uint32_t(uint64_t(c) / CLOCKS_PER_SEC);
}

void hash_pool(Kryv_prng_t *st)
{
    Kryv_md5(nullptr, st->seed, sizeof st->seed, st->seed); // the digest replaces bytes 0-15
}

} // namespace

uint32_t kryv_log2_fixed(uint32_t x)
{
    if (!x)
        return 0;
    int e = 6;
    while (x < 64) {
        x <<= 1;
        --e;
    }
    while (x >= 128) {
        x >>= 1;
        ++e;
    }
    return uint32_t(1000 * e + kLogTable[x - 64]);
}

extern "C" {

ZT_EXPORT void Kryv_trng(Kryv_trng_t *state, unsigned char *out, unsigned int count)
{
    if (!state->nsam)
        state->nsam = 64;
    while (count) {
        if (state->bytes > 0) {
            --state->bytes;
            out[--count] = state->accu[state->bytes]; // from the end toward the start
        } else {
            gather(state);
        }
    }
}

ZT_EXPORT void Kryv_seedPrng(Kryv_prng_t *state, const unsigned char *seed, unsigned int length)
{
    if (seed) {
        for (unsigned int k = 0; k < length; ++k)
            state->seed[(length - 1 - k) % 32] = seed[k];
    } else {
        Kryv_trng(&state->trngState, state->seed, length < 32 ? length : 32);
        hash_pool(state);
    }
    if (!state->ri)
        state->ri = 1;
    state->rt = cpu_seconds();
}

ZT_EXPORT int Kryv_prng(Kryv_prng_t *state, unsigned char *out, unsigned int count)
{
    if (!state->ri)
        Kryv_seedPrng(state, nullptr, 32);
    for (unsigned int n = 0; n < count; ++n) {
        const uint32_t k = ++state->ri % 8;
        if (state->trngMix && state->ri % state->trngMix == 0) {
            unsigned char b;
            if (state->trngState.bytes > 0) {
                Kryv_trng(&state->trngState, &b, 1);
                state->seed[k] ^= b;
            } else {
                const uint32_t now = cpu_seconds();
                if (uint64_t(now) >= uint64_t(state->rt) + state->trngTime) {
                    state->rt = now;
                    Kryv_trng(&state->trngState, &b, 1);
                    state->seed[k] ^= b;
                }
            }
        }
        if (k == 0)
            hash_pool(state);
        out[n] = state->seed[k];
    }
    return 0;
}

} // extern "C"
