// Diffie-Hellman parameters (a safe prime and a generator of the whole group), key
// pairs and key agreement over parameter strings of kinds '0', '1' and '2'. Without a
// random source the 512- and 1024-bit sizes take the built-in primes with generator 7.
#include "kryv_pk.h"

using namespace kryv;
using namespace kryv::bn;
using namespace kryv::pk;

namespace {

constexpr int kMinBits = 32; // the safe prime search needs (p - 1) / 2 above 8171
// The size in bits is stored in two bytes of the parameter string, so 65535 is the largest value
// that fits.
constexpr int kMaxBits = 65535;

// The built-in primes: all bytes 0xff but the last few.
void builtin_prime(unsigned char *p, size_t bytes)
{
    std::memset(p, 0xff, bytes);
    // Only 64 and 128 may be passed as the size: anything but 64 takes the branch with the fixed
    // indexes 125 to 127.
    if (bytes == 64) {
        p[62] = 0x6b;
        p[63] = 0x1b;
    } else {
        p[125] = 0xef;
        p[126] = 0x51;
        p[127] = 0x27;
    }
}

// B is the length of p in bytes. The stored pointer refers into the caller's string and owns
// nothing, so that string must outlive this object.
struct Params {
    size_t bits = 0, B = 0;
    Owned p, g;
    const unsigned char *stored = nullptr; // kind '0': the private value after g
};

// Reads a parameter string; false with -5 for an unknown kind, -7 without memory.
bool parse(const unsigned char *s, Params &out)
{
    if (!s || (s[0] != '0' && s[0] != '1' && s[0] != '2')) {
        fail(KRYV_ERR_INVALID);
        return false;
    }
    out.bits = size_bits(s);
    out.B = bytes_of(out.bits);
    // Three header bytes come before p, and g follows with its own length byte. For 1024 bits B is
    // 128, so the length byte of g is at 131, a one-byte g at 132 and a stored private value from
    // 133.
    const unsigned char *g = s + 3 + out.B;
    if (!read_field(out.p, s + 3, out.B) || !read_prefixed(out.g, g))
        return false;
    if (is_zero(out.p.get())) {
        fail(KRYV_ERR_INVALID);
        return false;
    }
    if (s[0] == '0')
        out.stored = g + 1 + g[0];
    return true;
}

} // namespace

extern "C" {

ZT_EXPORT unsigned char *Kryv_dhParams(int bits, unsigned char *buffer,
                                       Kryv_randomSource_t source)
{
    const bool builtin = !source && (bits == 512 || bits == 1024);
    if (bits < kMinBits || bits > kMaxBits || (!source && !builtin)) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t nbits = size_t(bits), B = bytes_of(nbits);
    // The 5 extra bytes are the three header bytes, the length byte of g and g itself, so 512 bits
    // take 69 bytes. A caller's buffer must hold as much.
    unsigned char *out = buffer ? buffer : static_cast<unsigned char *>(std::malloc(B + 5));
    if (!out) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    out[0] = '2';
    out[1] = uint8_t(nbits >> 8);
    out[2] = uint8_t(nbits);
    out[3 + B] = 1;
    if (builtin) {
        builtin_prime(out + 3, B);
        out[4 + B] = 7;
        return out;
    }
    auto failed = [&]() -> unsigned char * {
        if (!buffer)
            std::free(out);
        return nullptr;
    };
    Owned limit(bn_new(nullptr, int(nbits / 32 + 1))), x, p, q, g, r;
    if (!limit.get())
        return failed();
    // The limit is 2^nbits. Setting bit 512 needs a 17th 32-bit word, hence the + 1 above.
    limit.p = bn_setBit(limit.p, int(nbits), 1);
    for (;;) {
        if (!bn_random(limit.get(), source, x.holder()))
            return failed();
        // The top bit gives the starting value its full size and bit 0 makes it odd.
        for (size_t b : {nbits - 1, size_t(0)}) {
            bn_t *t = bn_setBit(x.get(), int(b), 1);
            if (!t)
                return failed();
            x.p = t;
        }
        if (!bn_findPrime(x.get(), limit.get(), default_test(nbits), 1, source, p.holder()))
            return failed();
        // Zero means that no prime was found from this start, which is no error: a new one is
        // drawn.
        if (is_zero(p.get()))
            continue;
        if (!bn_shiftRight(p.get(), 1, q.holder()))
            return failed();
        // The first g of 8 to 255 that generates the whole group: g^2 != 1, g^q != 1.
        int found = 0;
        Owned two;
        if (!from_u64(two.holder(), 2))
            return failed();
        // With p = 2q + 1 an element has order 1, 2, q or 2q, so passing both tests leaves only
        // 2q. For p = 23 and q = 11, 8 and 9 give 1 when raised to 11, while 10 gives 22 and is
        // taken.
        for (int cand = 8; cand <= 255 && !found; ++cand) {
            if (!from_u64(g.holder(), uint64_t(cand)) || !bn_power(g.get(), two.get(), p.get(), r.holder()))
                return failed();
            if (is_one(r.get()))
                continue;
            if (!bn_power(g.get(), q.get(), p.get(), r.holder()))
                return failed();
            if (!is_one(r.get()))
                found = cand;
        }
        if (!found)
            continue;
        write_field(p.get(), out + 3, B);
        out[4 + B] = uint8_t(found);
        return out;
    }
}

ZT_EXPORT int Kryv_dhKey(const unsigned char *params, unsigned char *privateValue,
                         unsigned char *publicValue, Kryv_randomSource_t source)
{
    Params pa;
    if (!parse(params, pa))
        return 0;
    if (!source || !privateValue || !publicValue) {
        fail(KRYV_ERR_INVALID);
        return 0;
    }
    Owned x, y;
    if (!bn_random(pa.p.get(), source, x.holder()) ||
        !bn_power(pa.g.get(), x.get(), pa.p.get(), y.holder()))
        return 0;
    // Both buffers are written only once the power has succeeded, so a failed call leaves them as
    // they were. Each must hold B bytes.
    write_field(x.get(), privateValue, pa.B);
    write_field(y.get(), publicValue, pa.B);
    return int(pa.B);
}

ZT_EXPORT int Kryv_dh(const unsigned char *params, const unsigned char *privateValue,
                      const unsigned char *peerPublicValue, unsigned char *output)
{
    Params pa;
    if (!parse(params, pa))
        return 0;
    // Only kind '0' strings carry a private value; for the other kinds the pointer stays null and
    // the check below rejects the call.
    if (!privateValue)
        privateValue = pa.stored;
    if (!privateValue || !peerPublicValue || !output) {
        fail(KRYV_ERR_INVALID);
        return 0;
    }
    Owned x, y, z;
    if (!read_field(x, privateValue, pa.B) || !read_field(y, peerPublicValue, pa.B) ||
        !bn_power(y.get(), x.get(), pa.p.get(), z.holder()))
        return 0;
    write_field(z.get(), output, pa.B);
    return int(pa.B);
}

} // extern "C"
