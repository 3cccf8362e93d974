// Internal helpers shared by the cryptographic primitives: error reporting, byte order,
// processor feature checks and the magnitude routines beneath the bn_ functions.
#ifndef KRYV_INTERNAL_H
#define KRYV_INTERNAL_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <vantrel.h>

namespace kryv {

// Kryv_errno is one variable for all threads; a relaxed atomic store keeps concurrent
// failures from being a data race without making the callers' plain reads wrong.
inline void fail(int code)
{
    __atomic_store_n(&Kryv_errno, code, __ATOMIC_RELAXED);
}

inline uint32_t load_be32(const unsigned char *p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline void store_be32(unsigned char *p, uint32_t v)
{
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

inline uint32_t load_le32(const unsigned char *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4); // x86 is little-endian; memcpy keeps unaligned reads defined
    return v;
}

inline void store_le32(unsigned char *p, uint32_t v)
{
    std::memcpy(p, &v, 4);
}

inline uint32_t rotl(uint32_t v, int n)
{
    return (v << n) | (v >> ((32 - n) & 31));
}

inline uint32_t rotr(uint32_t v, int n)
{
    return (v >> n) | (v << ((32 - n) & 31));
}

// Processor features, probed once.
bool cpu_has_aesni();
bool cpu_has_shani();
bool cpu_has_adx(); // MULX (BMI2) and ADCX/ADOX
bool cpu_has_avx2();

// Wipes memory the compiler must not consider dead.
void wipe(void *p, size_t n);

// A buffer of N or fewer elements on the stack, of more on the heap. ok() is false when
// the heap allocation failed. The contents are wiped when it goes.
template <class T, size_t Inline> class Buffer {
public:
    explicit Buffer(size_t n)
    {
        if (n <= Inline) {
            p_ = inline_;
        } else {
            heap_ = static_cast<T *>(std::malloc(n * sizeof(T)));
            p_ = heap_;
        }
        n_ = p_ ? n : 0;
    }
    ~Buffer()
    {
        if (p_)
            wipe(p_, n_ * sizeof(T));
        std::free(heap_);
    }
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    bool ok() const { return p_ != nullptr; }
    T *get() { return p_; }
    T &operator[](size_t i) { return p_[i]; }

private:
    T inline_[Inline];
    T *heap_ = nullptr;
    T *p_ = nullptr;
    size_t n_ = 0;
};

// Room on the stack for the working numbers of keys up to 4096 bits.
using Words = Buffer<uint32_t, 288>;

} // namespace kryv

// Makes the primitives ignore the processor's AES, SHA, MULX and ADX instructions (for the
// tests and the benchmark that compare the portable code with the fast paths); not
// thread-safe.
void kryv_portable_only(bool on);

// Fixed-point logarithm of the true random generator, about 1000 * log2(x).
uint32_t kryv_log2_fixed(uint32_t x);

#endif
