// What every primitive shares: the release text, the process-wide error code, the
// public exponent constants and the processor feature probes behind the fast paths.
#include <cpuid.h>

#include "kryv_internal.h"

// Defined without ZT_EXPORT: the declarations in vantrel.h carry it.
extern "C" {
const char Kryv_RELEASE[] = "Kryv 1.01 (Nov00B)";
int Kryv_errno = 0;
const unsigned char Kryv_RSA_PUB_EXP_3[2] = {0x01, 0x03};
const unsigned char Kryv_RSA_PUB_EXP_FERMAT4[4] = {0x03, 0x01, 0x00, 0x01};
}

namespace kryv {

namespace {

struct Features {
    bool aesni = false;
    bool shani = false;
    bool adx = false;
    bool avx2 = false;
    Features()
    {
        unsigned a, b, c, d;
        // Both fast paths also use the SSSE3 byte shuffle and SSE4.1 lane extraction.
        bool sse = false;
        if (__get_cpuid(1, &a, &b, &c, &d)) {
            sse = (c & bit_SSSE3) && (c & bit_SSE4_1);
            aesni = sse && (c & bit_AES);
        }
        if (__get_cpuid_count(7, 0, &a, &b, &c, &d)) {
            shani = sse && (b & bit_SHA);
            adx = (b & bit_BMI2) && (b & bit_ADX);
        }
        // AVX2 also needs the system to keep the upper halves of the registers.
        if (__get_cpuid(1, &a, &b, &c, &d) && (c & bit_OSXSAVE) && (c & bit_AVX)) {
            unsigned lo, hi;
            __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
            if ((lo & 6) == 6 && __get_cpuid_count(7, 0, &a, &b, &c, &d))
                avx2 = b & bit_AVX2;
        }
    }
};

const Features &features()
{
    static const Features f;
    return f;
}

bool portable_only = false;

} // namespace

bool cpu_has_aesni()
{
    return !portable_only && features().aesni;
}

bool cpu_has_shani()
{
    return !portable_only && features().shani;
}

bool cpu_has_adx()
{
    return !portable_only && features().adx;
}

bool cpu_has_avx2()
{
    return !portable_only && features().avx2;
}

void wipe(void *p, size_t n)
{
    explicit_bzero(p, n);
}

} // namespace kryv

void kryv_portable_only(bool on)
{
    kryv::portable_only = on;
}
