// Multi-precision integers: the number blocks and their holders, the magnitude
// arithmetic (schoolbook products, Knuth's long division) and the conversions to and
// from machine words, bytes and text. Every operation computes into scratch words first
// and places the result last, so a holder may be the holder of an operand.
#include <climits>

#include "bn_internal.h"

namespace kryv::bn {

// ---- Magnitudes ------------------------------------------------------------------------

size_t norm(const uint32_t *a, size_t n)
{
    while (n && a[n - 1] == 0)
        --n;
    return n;
}

int cmp(const uint32_t *a, size_t la, const uint32_t *b, size_t lb)
{
    if (la != lb)
        return la < lb ? -1 : 1;
    for (size_t i = la; i-- > 0;)
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    return 0;
}

size_t add(uint32_t *r, const uint32_t *a, size_t la, const uint32_t *b, size_t lb)
{
    if (la < lb) {
        std::swap(a, b);
        std::swap(la, lb);
    }
    uint64_t c = 0;
    size_t i = 0;
    for (; i < lb; ++i) {
        c += uint64_t(a[i]) + b[i];
        r[i] = uint32_t(c);
        c >>= 32;
    }
    for (; i < la; ++i) {
        c += a[i];
        r[i] = uint32_t(c);
        c >>= 32;
    }
    r[la] = uint32_t(c);
    return c ? la + 1 : la;
}

size_t sub(uint32_t *r, const uint32_t *a, size_t la, const uint32_t *b, size_t lb)
{
    uint32_t borrow = 0;
    size_t i = 0;
    for (; i < lb; ++i) {
        const uint64_t t = uint64_t(a[i]) - b[i] - borrow;
        r[i] = uint32_t(t);
        borrow = uint32_t(t >> 63);
    }
    for (; i < la; ++i) {
        const uint64_t t = uint64_t(a[i]) - borrow;
        r[i] = uint32_t(t);
        borrow = uint32_t(t >> 63);
    }
    return norm(r, la);
}

size_t mul(uint32_t *r, const uint32_t *a, size_t la, const uint32_t *b, size_t lb)
{
    if (!la || !lb)
        return 0;
    std::memset(r, 0, (la + lb) * sizeof(uint32_t));
    for (size_t i = 0; i < la; ++i) {
        const uint64_t ai = a[i];
        uint64_t c = 0;
        for (size_t j = 0; j < lb; ++j) {
            c += ai * b[j] + r[i + j];
            r[i + j] = uint32_t(c);
            c >>= 32;
        }
        r[i + lb] = uint32_t(c);
    }
    return norm(r, la + lb);
}

// Each cross product once, doubled, plus the squares of the words.
size_t sqr(uint32_t *r, const uint32_t *a, size_t la)
{
    if (!la)
        return 0;
    const size_t n = 2 * la;
    std::memset(r, 0, n * sizeof(uint32_t));
    for (size_t i = 0; i + 1 < la; ++i) {
        const uint64_t ai = a[i];
        uint64_t c = 0;
        for (size_t j = i + 1; j < la; ++j) {
            c += ai * a[j] + r[i + j];
            r[i + j] = uint32_t(c);
            c >>= 32;
        }
        r[i + la] = uint32_t(c);
    }
    uint32_t top = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t w = r[i];
        r[i] = (w << 1) | top;
        top = w >> 31;
    }
    uint64_t c = 0;
    for (size_t i = 0; i < la; ++i) {
        const uint64_t s = uint64_t(a[i]) * a[i];
        c += uint64_t(r[2 * i]) + uint32_t(s);
        r[2 * i] = uint32_t(c);
        c >>= 32;
        c += uint64_t(r[2 * i + 1]) + (s >> 32);
        r[2 * i + 1] = uint32_t(c);
        c >>= 32;
    }
    return norm(r, n);
}

uint32_t div1(uint32_t *q, const uint32_t *a, size_t la, uint32_t d)
{
    uint64_t rem = 0;
    for (size_t i = la; i-- > 0;) {
        const uint64_t cur = (rem << 32) | a[i];
        q[i] = uint32_t(cur / d);
        rem = cur % d;
    }
    return uint32_t(rem);
}

uint32_t mod1(const uint32_t *a, size_t la, uint32_t d)
{
    uint64_t rem = 0;
    for (size_t i = la; i-- > 0;)
        rem = ((rem << 32) | a[i]) % d;
    return uint32_t(rem);
}

// Knuth's algorithm D (The Art of Computer Programming, 4.3.1).
bool divmod(const uint32_t *a, size_t la, const uint32_t *b, size_t lb, uint32_t *q,
            size_t *lq, uint32_t *r, size_t *lr)
{
    if (cmp(a, la, b, lb) < 0) {
        if (q)
            *lq = 0;
        if (r) {
            std::memmove(r, a, la * sizeof(uint32_t));
            *lr = la;
        }
        return true;
    }
    if (lb == 1) {
        Words tq(la);
        if (!tq.ok())
            return false;
        const uint32_t rem = div1(tq.get(), a, la, b[0]);
        if (q) {
            std::memcpy(q, tq.get(), la * sizeof(uint32_t));
            *lq = norm(q, la);
        }
        if (r) {
            r[0] = rem;
            *lr = rem ? 1 : 0;
        }
        return true;
    }
    Words un(la + 1), vn(lb), tq(la - lb + 1);
    if (!un.ok() || !vn.ok() || !tq.ok())
        return false;
    // Normalise so that the divisor's top bit is set.
    const int s = __builtin_clz(b[lb - 1]);
    for (size_t i = lb - 1; i > 0; --i)
        vn[i] = s ? (b[i] << s) | (b[i - 1] >> (32 - s)) : b[i];
    vn[0] = b[0] << s;
    un[la] = s ? a[la - 1] >> (32 - s) : 0;
    for (size_t i = la - 1; i > 0; --i)
        un[i] = s ? (a[i] << s) | (a[i - 1] >> (32 - s)) : a[i];
    un[0] = a[0] << s;

    const uint64_t top = vn[lb - 1], second = vn[lb - 2];
    for (size_t j = la - lb + 1; j-- > 0;) {
        const uint64_t num = (uint64_t(un[j + lb]) << 32) | un[j + lb - 1];
        uint64_t qhat = num / top, rhat = num % top;
        while (qhat >> 32 || qhat * second > ((rhat << 32) | un[j + lb - 2])) {
            --qhat;
            rhat += top;
            if (rhat >> 32)
                break;
        }
        // Multiply and subtract.
        uint64_t carry = 0;
        uint32_t borrow = 0;
        for (size_t i = 0; i < lb; ++i) {
            const uint64_t p = qhat * vn[i] + carry;
            carry = p >> 32;
            const uint64_t t = uint64_t(un[i + j]) - uint32_t(p) - borrow;
            un[i + j] = uint32_t(t);
            borrow = uint32_t(t >> 63);
        }
        const uint64_t t = uint64_t(un[j + lb]) - carry - borrow;
        un[j + lb] = uint32_t(t);
        if (t >> 63) {
            // The estimate was one too large: add the divisor back.
            --qhat;
            uint64_t c = 0;
            for (size_t i = 0; i < lb; ++i) {
                c += uint64_t(un[i + j]) + vn[i];
                un[i + j] = uint32_t(c);
                c >>= 32;
            }
            un[j + lb] += uint32_t(c);
        }
        tq[j] = uint32_t(qhat);
    }
    if (q) {
        std::memcpy(q, tq.get(), (la - lb + 1) * sizeof(uint32_t));
        *lq = norm(q, la - lb + 1);
    }
    if (r) {
        for (size_t i = 0; i < lb; ++i)
            r[i] = s ? (un[i] >> s) | (un[i + 1] << (32 - s)) : un[i];
        *lr = norm(r, lb);
    }
    return true;
}

size_t shl(uint32_t *r, const uint32_t *a, size_t la, size_t bits)
{
    if (!la)
        return 0;
    const size_t w = bits / 32;
    const unsigned s = bits % 32;
    r[la + w] = s ? a[la - 1] >> (32 - s) : 0;
    for (size_t i = la; i-- > 1;)
        r[i + w] = s ? (a[i] << s) | (a[i - 1] >> (32 - s)) : a[i];
    r[w] = a[0] << s;
    for (size_t i = 0; i < w; ++i)
        r[i] = 0;
    return norm(r, la + w + 1);
}

size_t shr(uint32_t *r, const uint32_t *a, size_t la, size_t bits)
{
    const size_t w = bits / 32;
    const unsigned s = bits % 32;
    if (w >= la)
        return 0;
    const size_t n = la - w;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t lo = a[i + w] >> s;
        const uint32_t hi = (s && i + w + 1 < la) ? a[i + w + 1] << (32 - s) : 0;
        r[i] = lo | hi;
    }
    return norm(r, n);
}

size_t bit_length(const uint32_t *a, size_t la)
{
    return la ? 32 * la - size_t(__builtin_clz(a[la - 1])) : 0;
}

// ---- Results ----------------------------------------------------------------------------

bn_t *alloc(size_t capacity)
{
    if (capacity > (SIZE_MAX / 4) - 3 || capacity > UINT32_MAX) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    auto *a = static_cast<bn_t *>(std::malloc((capacity + 3) * sizeof(uint32_t)));
    if (!a) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    a->capacity = uint32_t(capacity);
    a->sign = 0;
    a->length = 0;
    return a;
}

bn_t *emit(bn_t **holder, size_t capacity, uint32_t sign, const uint32_t *w, size_t len)
{
    bn_t *r = holder ? *holder : nullptr;
    if (!r || r->capacity < len) {
        r = alloc(capacity > len ? capacity : len);
        if (!r)
            return nullptr;
        if (holder) {
            bn_free(*holder);
            *holder = r;
        }
    }
    std::memmove(words(r), w, len * sizeof(uint32_t));
    r->length = uint32_t(len);
    r->sign = len ? sign : 0;
    return r;
}

bn_t *from_u64(bn_t **holder, uint64_t v)
{
    const uint32_t w[2] = {uint32_t(v), uint32_t(v >> 32)};
    return emit(holder, 2, 0, w, norm(w, 2));
}

} // namespace kryv::bn

using namespace kryv;
using namespace kryv::bn;

namespace {

// a + b with the sign of b inverted when `negate_b`.
bn_t *add_signed(const bn_t *a, const bn_t *b, bool negate_b, bn_t **result)
{
    const uint32_t sb = b->sign ^ (negate_b && b->length ? 1 : 0);
    const size_t la = a->length, lb = b->length;
    const size_t cap = (la > lb ? la : lb) + 1;
    Words r(cap);
    if (!r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    if (a->sign == sb) {
        const size_t n = add(r.get(), words(a), la, words(b), lb);
        return emit(result, cap, sb, r.get(), n);
    }
    const int c = cmp(words(a), la, words(b), lb);
    if (c == 0)
        return emit(result, cap, 0, r.get(), 0);
    const size_t n = c > 0 ? sub(r.get(), words(a), la, words(b), lb)
                           : sub(r.get(), words(b), lb, words(a), la);
    return emit(result, cap, c > 0 ? a->sign : sb, r.get(), n);
}

int digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// The largest power of `base` that fits in a word, and its exponent.
void chunk(uint32_t base, uint32_t &power, int &digits)
{
    power = base;
    digits = 1;
    while (uint64_t(power) * base <= UINT32_MAX) {
        power *= base;
        ++digits;
    }
}

} // namespace

extern "C" {

ZT_EXPORT bn_t *bn_new(bn_t **holder, int capacity)
{
    if (capacity < 0) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    bn_t *r = holder ? *holder : nullptr;
    if (r && r->capacity >= uint32_t(capacity)) {
        r->sign = 0;
        r->length = 0;
        return r;
    }
    r = alloc(size_t(capacity));
    if (r && holder) {
        bn_free(*holder);
        *holder = r;
    }
    return r;
}

ZT_EXPORT void bn_free(bn_t *a)
{
    if (!a)
        return;
    wipe(a, (size_t(a->capacity) + 3) * sizeof(uint32_t));
    std::free(a);
}

ZT_EXPORT bn_t *bn_clone(const bn_t *a)
{
    bn_t *r = alloc(a->capacity);
    if (!r)
        return nullptr;
    std::memcpy(r, a, (size_t(a->capacity) + 3) * sizeof(uint32_t));
    return r;
}

ZT_EXPORT int bn_compare(const bn_t *a, const bn_t *b)
{
    if (a->sign != b->sign)
        return a->sign ? -1 : 1;
    const int c = cmp(words(a), a->length, words(b), b->length);
    return a->sign ? -c : c;
}

ZT_EXPORT bn_t *bn_add(const bn_t *a, const bn_t *b, bn_t **result)
{
    return add_signed(a, b, false, result);
}

ZT_EXPORT bn_t *bn_subtract(const bn_t *a, const bn_t *b, bn_t **result)
{
    return add_signed(a, b, true, result);
}

ZT_EXPORT bn_t *bn_multiply(const bn_t *a, const bn_t *b, bn_t **result)
{
    const size_t la = a->length, lb = b->length, cap = la + lb;
    Words r(cap ? cap : 1);
    if (!r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const size_t n = a == b ? sqr(r.get(), words(a), la) : mul(r.get(), words(a), la, words(b), lb);
    return emit(result, cap, a->sign ^ b->sign, r.get(), n);
}

ZT_EXPORT int bn_karatsubaSquaring(void)
{
    return 0;
}

ZT_EXPORT bn_t *bn_divide(const bn_t *a, const bn_t *b, bn_t **quotient, bn_t **remainder)
{
    if (is_zero(b)) {
        fail(KRYV_ERR_DIVIDE_BY_ZERO);
        return nullptr;
    }
    if (quotient == remainder)
        quotient = nullptr; // one holder cannot take both results: keep the remainder
    const size_t la = a->length, lb = b->length;
    const size_t qcap = la >= lb ? la - lb + 1 : 1;
    Words q(qcap), r(lb);
    if (!q.ok() || !r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    size_t lq = 0, lr = 0;
    if (!divmod(words(a), la, words(b), lb, q.get(), &lq, r.get(), &lr)) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const uint32_t qs = a->sign ^ b->sign, rs = a->sign;
    if (!remainder)
        return emit(quotient, qcap, qs, q.get(), lq);
    // Both results: make sure both numbers exist before either holder changes.
    bn_t *rr = remainder ? *remainder : nullptr;
    Owned fresh_r;
    if (!rr || rr->capacity < lr) {
        fresh_r.p = alloc(lb);
        if (!fresh_r.p)
            return nullptr;
    }
    if (quotient && !emit(quotient, qcap, qs, q.get(), lq))
        return nullptr;
    if (fresh_r.p) {
        bn_free(*remainder);
        *remainder = fresh_r.release();
    }
    return emit(remainder, lb, rs, r.get(), lr);
}

ZT_EXPORT int bn_bitLength(const bn_t *a)
{
    return int(bit_length(words(a), a->length));
}

ZT_EXPORT int bn_lowestSetBit(const bn_t *a)
{
    for (uint32_t i = 0; i < a->length; ++i)
        if (a->word[i])
            return int(32 * i) + __builtin_ctz(a->word[i]);
    return -1;
}

ZT_EXPORT int bn_checkBit(const bn_t *a, int bit)
{
    return bit >= 0 && kryv::bn::bit(words(a), a->length, size_t(bit)) ? 1 : 0;
}

ZT_EXPORT bn_t *bn_setBit(bn_t *a, int bit, int value)
{
    if (bit < 0) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t w = size_t(bit) / 32;
    const uint32_t mask = 1u << (bit % 32);
    if (!value) {
        // Clearing a bit beyond the length changes nothing; clearing the top bit may
        // shorten the number.
        if (w < a->length) {
            a->word[w] &= ~mask;
            a->length = uint32_t(norm(words(a), a->length));
            if (!a->length)
                a->sign = 0;
        }
        return a;
    }
    if (w >= a->capacity) {
        bn_t *r = alloc(w + 1);
        if (!r)
            return nullptr;
        std::memcpy(r, a, (size_t(a->length) + 3) * sizeof(uint32_t));
        r->capacity = uint32_t(w + 1);
        bn_free(a);
        a = r;
    }
    for (size_t i = a->length; i <= w; ++i)
        a->word[i] = 0;
    if (w >= a->length)
        a->length = uint32_t(w + 1);
    a->word[w] |= mask;
    return a;
}

ZT_EXPORT bn_t *bn_shiftLeft(const bn_t *a, int bits, bn_t **result)
{
    if (bits < 0) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t cap = a->length + size_t(bits) / 32 + 1;
    Words r(cap);
    if (!r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const size_t n = shl(r.get(), words(a), a->length, size_t(bits));
    return emit(result, cap, a->sign, r.get(), n);
}

ZT_EXPORT bn_t *bn_shiftRight(const bn_t *a, int bits, bn_t **result)
{
    if (bits < 0) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t cap = a->length ? a->length : 1;
    Words r(cap);
    if (!r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const size_t n = shr(r.get(), words(a), a->length, size_t(bits));
    return emit(result, n ? n : 1, a->sign, r.get(), n);
}

ZT_EXPORT int bn_fromLong(bn_t *a, int32_t value, int kind)
{
    a->sign = 0;
    a->length = 0;
    if (a->capacity == 0)
        return 0;
    uint32_t mag = uint32_t(value);
    uint32_t sign = 0;
    if (kind == 0 && value < 0) {
        mag = 0u - mag;
        sign = 1;
    } else if (kind < 0) {
        sign = 1;
    }
    if (mag) {
        a->word[0] = mag;
        a->length = 1;
        a->sign = sign;
    }
    return int(a->sign);
}

ZT_EXPORT int32_t bn_toLong(const bn_t *a)
{
    if (!a->length)
        return 0;
    const uint32_t w = a->word[0];
    return int32_t(a->sign ? 0u - w : w);
}

ZT_EXPORT bn_t *bn_fromData(int kind, const unsigned char *bytes, int count, bn_t **result)
{
    if (count < 0 || (count && !bytes)) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const size_t n = size_t(count), cap = (n + 3) / 4;
    Words r(cap ? cap : 1);
    if (!r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const bool twos = kind == 0 && n && bytes[0] >= 0x80;
    for (size_t i = 0; i < cap; ++i)
        r[i] = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t pos = n - 1 - i; // byte i from the end
        r[i / 4] |= uint32_t(twos ? uint8_t(~bytes[pos]) : bytes[pos]) << (8 * (i % 4));
    }
    if (twos) { // the magnitude of a negative two's complement value is ~x + 1
        if (n % 4)
            r[cap - 1] &= (1u << (8 * (n % 4))) - 1;
        for (size_t i = 0; i < cap && ++r[i] == 0; ++i) {
        }
    }
    const size_t len = norm(r.get(), cap);
    return emit(result, cap, (twos || kind < 0) ? 1 : 0, r.get(), len);
}

ZT_EXPORT int bn_toData(const bn_t *a, unsigned char *buffer, int minLength, int kind)
{
    const size_t bits = bit_length(words(a), a->length);
    size_t n = kind ? (bits + 7) / 8 : (bits + 8) / 8;
    if (minLength > 0 && size_t(minLength) > n)
        n = size_t(minLength);
    for (size_t i = 0; i < n; ++i) {
        const size_t k = n - 1 - i; // byte k from the end
        buffer[i] = k / 4 < a->length ? uint8_t(a->word[k / 4] >> (8 * (k % 4))) : 0;
    }
    const bool negative = a->sign != 0;
    if ((negative && kind >= 0) || (!negative && kind < 0)) {
        unsigned carry = 1; // two's complement of the whole width: invert and add one
        for (size_t i = n; i-- > 0;) {
            const unsigned v = uint8_t(~buffer[i]) + carry;
            buffer[i] = uint8_t(v);
            carry = v >> 8;
        }
    }
    return int(n);
}

ZT_EXPORT char *bn_toString(const bn_t *a, int base, char *buffer)
{
    if (base < 2 || base > 16) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    static const char digits[] = "0123456789ABCDEF";
    const size_t len = a->length;
    // Digits needed: at most bits / log2(base) + 1; bits + 1 covers every base.
    const size_t room = bit_length(words(a), len) + 3;
    Buffer<char, 1200> text(room);
    Words work(len ? len : 1);
    if (!text.ok() || !work.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    size_t n = 0, wl = len;
    std::memcpy(work.get(), words(a), len * sizeof(uint32_t));
    uint32_t power;
    int per;
    chunk(uint32_t(base), power, per);
    while (wl) {
        uint32_t rem = div1(work.get(), work.get(), wl, power);
        wl = norm(work.get(), wl);
        for (int i = 0; i < per && (wl || rem); ++i) { // no zero digits above the top one
            text[n++] = digits[rem % uint32_t(base)];
            rem /= uint32_t(base);
        }
    }
    if (!n)
        text[n++] = '0';
    if (a->sign && len)
        text[n++] = '-';
    if (!buffer) {
        buffer = static_cast<char *>(std::malloc(n + 1));
        if (!buffer) {
            fail(KRYV_ERR_NO_MEMORY);
            return nullptr;
        }
    }
    for (size_t i = 0; i < n; ++i)
        buffer[i] = text[n - 1 - i];
    buffer[n] = '\0';
    return buffer;
}

ZT_EXPORT bn_t *bn_fromString(const char *text, int base, bn_t **result)
{
    if (!text || base < 2 || base > 16) {
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    const char *p = text;
    const uint32_t sign = *p == '-' ? 1 : 0;
    if (sign)
        ++p;
    for (const char *q = p; *q; ++q)
        if (digit_value(*q) >= base) {
            fail(KRYV_ERR_INVALID);
            return nullptr;
        }
    while (*p == '0')
        ++p;
    const size_t ndigits = std::strlen(p);
    if (!ndigits) { // empty, or no non-zero digit
        fail(KRYV_ERR_INVALID);
        return nullptr;
    }
    int bits_per = 1;
    while ((1 << bits_per) < base)
        ++bits_per;
    if (ndigits > (SIZE_MAX - 31) / size_t(bits_per)) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    const size_t cap = (ndigits * size_t(bits_per) + 31) / 32 + 1;
    Words r(cap);
    if (!r.ok()) {
        fail(KRYV_ERR_NO_MEMORY);
        return nullptr;
    }
    uint32_t power;
    int per;
    chunk(uint32_t(base), power, per);
    size_t len = 0;
    for (size_t i = 0; i < ndigits;) {
        // Take up to `per` digits at once: value = value * base^k + those digits.
        uint32_t mulby = 1, add_in = 0;
        for (int k = 0; k < per && i < ndigits; ++k, ++i) {
            mulby *= uint32_t(base);
            add_in = add_in * uint32_t(base) + uint32_t(digit_value(p[i]));
        }
        uint64_t c = add_in;
        for (size_t j = 0; j < len; ++j) {
            c += uint64_t(r[j]) * mulby;
            r[j] = uint32_t(c);
            c >>= 32;
        }
        if (c)
            r[len++] = uint32_t(c);
    }
    return emit(result, cap - 1, sign, r.get(), len);
}

} // extern "C"
