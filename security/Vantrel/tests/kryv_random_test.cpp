// The true and pseudo random generators. This program puts its own clock(), getrandom()
// and open() of /dev/urandom in front of the C library's (the library objects are linked
// into it), so that the kernel's bytes can be chosen or refused and the clock's jitter,
// which serves when the kernel gives nothing, replayed exactly. The pseudo-random output
// is checked against a model of the pool built on OpenSSL's MD5.
#include <gtest/gtest.h>
#include <openssl/md5.h>
#include <sys/syscall.h>

#include <fcntl.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>
#include <unistd.h>

#include "kryv_internal.h"
#include "kryv_test_util.h"

namespace fake {
bool clock_on = false;
clock_t now = 0;
uint32_t reads_left = 0;
uint32_t fixed_gap = 0; // non-zero: the clock moves every fixed_gap reads exactly
std::mt19937 gaps;
uint64_t clock_reads = 0;

enum class Kernel { Real, Pattern, Fail } kernel = Kernel::Real;
unsigned char pattern = 0;
int kernel_calls = 0;
bool urandom_fails = false; // open("/dev/urandom") fails too

void start_clock(uint32_t seed, uint32_t gap = 0)
{
    clock_on = true;
    now = 1000;
    reads_left = 0;
    fixed_gap = gap;
    gaps.seed(seed);
    clock_reads = 0;
}

struct Reset {
    ~Reset()
    {
        clock_on = false;
        kernel = Kernel::Real;
        kernel_calls = 0;
        urandom_fails = false;
    }
};
} // namespace fake

extern "C" clock_t clock(void) noexcept
{
    if (!fake::clock_on) {
        timespec ts;
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return clock_t(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
    }
    ++fake::clock_reads;
    if (fake::reads_left == 0) {
        ++fake::now;
        fake::reads_left = fake::fixed_gap ? fake::fixed_gap : 1 + fake::gaps() % 23;
    }
    --fake::reads_left;
    return fake::now;
}

extern "C" ssize_t getrandom(void *buf, size_t n, unsigned int flags)
{
    ++fake::kernel_calls;
    switch (fake::kernel) {
    case fake::Kernel::Pattern:
        std::memset(buf, fake::pattern, n);
        return ssize_t(n);
    case fake::Kernel::Fail:
        errno = ENOSYS;
        return -1;
    default:
        return syscall(SYS_getrandom, buf, n, flags);
    }
}

extern "C" int open(const char *path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = mode_t(va_arg(ap, int));
        va_end(ap);
    }
    if (fake::urandom_fails && std::strcmp(path, "/dev/urandom") == 0) {
        errno = ENOENT;
        return -1;
    }
    return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

namespace {

TEST(TrueRandom, FixedPointLogarithm)
{
    struct Case {
        uint32_t x, want;
    } cases[] = {{0, 0}, {1, 0}, {64, 6000}, {100, 6644}, {1000, 9966}, {65, 6022},
                 {127, 6989}, {128, 7000}, {3, 1585}, {1u << 20, 20000}};
    for (const auto &c : cases)
        EXPECT_EQ(kryv_log2_fixed(c.x), c.want) << c.x;
    // Against the real logarithm: the table keeps six bits below the leading one.
    std::mt19937 rng(3);
    for (int i = 0; i < 2000; ++i) {
        const uint32_t x = 1 + rng() % 5000000;
        EXPECT_NEAR(double(kryv_log2_fixed(x)), 1000 * std::log2(double(x)), 23.0) << x;
    }
}

TEST(TrueRandom, HandsOutTheAccumulatorFromTheEnd)
{
    fake::Reset reset;
    fake::start_clock(7);
    fake::kernel = fake::Kernel::Fail;
    fake::urandom_fails = true;
    Kryv_trng_t st = {};
    unsigned char out[8] = {};
    Kryv_trng(&st, out, 3);
    EXPECT_EQ(st.bytes, 5u);
    EXPECT_NE(st.nsam, 0u);
    EXPECT_EQ(out[2], st.accu[7]);
    EXPECT_EQ(out[1], st.accu[6]);
    EXPECT_EQ(out[0], st.accu[5]);
    const uint64_t reads = fake::clock_reads;
    unsigned char more[5];
    Kryv_trng(&st, more, 5);
    EXPECT_EQ(fake::clock_reads, reads) << "the buffered bytes need no sampling";
    EXPECT_EQ(st.bytes, 0u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(more[i], st.accu[i]);
}

// Every batch is 8 bytes of the kernel's generator, drawn at once: the clock is not read,
// so that a busy machine (whose process clock moves with every other thread) costs
// nothing. On the same replayed clock the output moves by exactly the kernel's bytes.
TEST(TrueRandom, BatchesComeFromTheKernelWithoutTheClock)
{
    fake::Reset reset;
    Bytes runs[2];
    for (int r = 0; r < 2; ++r) {
        fake::start_clock(11);
        fake::kernel = fake::Kernel::Pattern;
        fake::pattern = r ? 0x5a : 0x00;
        fake::kernel_calls = 0;
        Kryv_trng_t st = {};
        runs[r].resize(40);
        Kryv_trng(&st, runs[r].data(), 40);
        EXPECT_EQ(fake::kernel_calls, 5) << "one draw per 8-byte batch";
        EXPECT_EQ(fake::clock_reads, 0u) << "no jitter sampled beside the kernel's bytes";
    }
    for (size_t i = 0; i < 40; ++i)
        EXPECT_EQ(runs[0][i] ^ runs[1][i], 0x5a) << "byte " << i;
    EXPECT_EQ(runs[0], Bytes(40, 0x00));

    // The real kernel, from several threads at once (the case that made batches take
    // seconds): every thread's bytes differ from the others'.
    fake::kernel = fake::Kernel::Real;
    std::vector<Bytes> out(8, Bytes(64));
    std::vector<std::thread> threads;
    for (auto &o : out)
        threads.emplace_back([&o] {
            Kryv_trng_t st = {};
            Kryv_trng(&st, o.data(), unsigned(o.size()));
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(std::set<Bytes>(out.begin(), out.end()).size(), out.size());
}

// Without the kernel's generator (neither getrandom nor /dev/urandom) the batches come
// from the clock's jitter: the same replayed clock gives the same bytes, another clock
// other bytes.
TEST(TrueRandom, WithoutTheKernelTheClockServes)
{
    fake::Reset reset;
    fake::kernel = fake::Kernel::Fail;
    fake::urandom_fails = true;
    Bytes runs[3];
    for (int r = 0; r < 3; ++r) {
        fake::start_clock(r == 2 ? 12 : 11);
        Kryv_trng_t st = {};
        runs[r].resize(24);
        Kryv_trng(&st, runs[r].data(), 24);
        EXPECT_GT(fake::clock_reads, 64u) << "the batches were sampled";
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_NE(runs[0], runs[2]);
    EXPECT_NE(runs[0], Bytes(24, 0));

    // getrandom refused but /dev/urandom there: the kernel's bytes all the same.
    fake::urandom_fails = false;
    fake::start_clock(11);
    Kryv_trng_t st = {};
    Bytes out(16);
    Kryv_trng(&st, out.data(), 16);
    EXPECT_EQ(fake::clock_reads, 0u);
}

// A clock without jitter gives every sample the same symbol, so the entropy estimate
// never rises; the batch still ends.
TEST(TrueRandom, ClockWithoutJitterStillEnds)
{
    fake::Reset reset;
    fake::start_clock(0, 5);
    fake::kernel = fake::Kernel::Fail;
    fake::urandom_fails = true;
    Kryv_trng_t st = {};
    unsigned char out[8];
    Kryv_trng(&st, out, 8);
    EXPECT_EQ(st.bytes, 0u);
}

TEST(TrueRandom, RealClockOutputLooksRandom)
{
    Kryv_trng_t st = {};
    Bytes out(128);
    Kryv_trng(&st, out.data(), unsigned(out.size()));
    std::set<unsigned char> seen(out.begin(), out.end());
    EXPECT_GT(seen.size(), 70u); // about 100 distinct values are expected of 128 bytes
    Bytes second(16);
    Kryv_trng(&st, second.data(), 16);
    EXPECT_NE(Bytes(out.begin(), out.begin() + 16), second);
}

// ---- Pseudo-random generator -------------------------------------------------------------

// The pool model: each output byte advances ri; at ri mod 8 = 0 the first 16 pool bytes
// become the MD5 digest of all 32; the byte handed out is pool[ri mod 8].
Bytes model(Bytes pool, uint32_t ri, size_t count)
{
    Bytes out;
    for (size_t i = 0; i < count; ++i) {
        const uint32_t k = ++ri % 8;
        if (k == 0)
            MD5(pool.data(), 32, pool.data());
        out.push_back(pool[k]);
    }
    return out;
}

TEST(PseudoRandom, SeededWithoutMixingIsItsModel)
{
    std::mt19937_64 rng(21);
    const Bytes seed = random_bytes(rng, 32);
    Kryv_prng_t st = {};
    Kryv_seedPrng(&st, seed.data(), 32);
    EXPECT_EQ(st.ri, 1u);
    Bytes pool(32);
    for (size_t k = 0; k < 32; ++k)
        pool[31 - k] = seed[k];
    EXPECT_EQ(Bytes(st.seed, st.seed + 32), pool);
    Bytes out(200);
    EXPECT_EQ(Kryv_prng(&st, out.data(), 200), 0);
    EXPECT_EQ(out, model(pool, 1, 200));
    EXPECT_EQ(st.ri, 201u);

    // Re-seeding keeps ri and replaces the bytes given.
    Kryv_seedPrng(&st, seed.data(), 4);
    EXPECT_EQ(st.ri, 201u);
    EXPECT_EQ(st.seed[0], seed[3]);
    EXPECT_EQ(st.seed[3], seed[0]);
}

TEST(PseudoRandom, LongSeedKeepsItsLast32Bytes)
{
    Bytes seed(40);
    for (size_t i = 0; i < 40; ++i)
        seed[i] = uint8_t(i);
    Kryv_prng_t st = {};
    Kryv_seedPrng(&st, seed.data(), 40);
    EXPECT_EQ(st.seed[0], 39);
    EXPECT_EQ(st.seed[31], 8);
    for (size_t pos = 0; pos < 32; ++pos)
        EXPECT_EQ(st.seed[pos], uint8_t(39 - pos));
}

TEST(PseudoRandom, MixingFollowsTheRateAndTheTime)
{
    fake::Reset reset;
    fake::start_clock(5);
    std::mt19937_64 rng(22);
    const Bytes seed = random_bytes(rng, 32);
    Bytes pool(32);
    for (size_t k = 0; k < 32; ++k)
        pool[31 - k] = seed[k];

    // Mixing every byte, but true-random bytes only every 1000 processor seconds: the
    // state has none buffered, so nothing is mixed before then.
    Kryv_prng_t st = {};
    st.trngMix = 1;
    st.trngTime = 1000;
    Kryv_seedPrng(&st, seed.data(), 32);
    Bytes out(64);
    Kryv_prng(&st, out.data(), 64);
    EXPECT_EQ(out, model(pool, 1, 64));

    // Once the time has come, a batch is drawn and its bytes go into the pool.
    fake::now += clock_t(1000) * CLOCKS_PER_SEC;
    Bytes later(64);
    Kryv_prng(&st, later.data(), 64);
    const Bytes unmixed = model(pool, 1, 128);
    EXPECT_NE(later, Bytes(unmixed.begin() + 64, unmixed.end()));
    EXPECT_EQ(st.rt, uint32_t(fake::now / CLOCKS_PER_SEC));

    // Without seeding the first call seeds from the true random generator.
    Kryv_prng_t fresh = {};
    Bytes a(16);
    Kryv_prng(&fresh, a.data(), 16);
    EXPECT_EQ(fresh.ri, 17u);
}

} // namespace
