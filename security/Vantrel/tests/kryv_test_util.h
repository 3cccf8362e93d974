// Small helpers for the tests of the cryptographic primitives: hex text, reproducible
// random bytes and a counting random byte source.
#ifndef KRYV_TEST_UTIL_H
#define KRYV_TEST_UTIL_H

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

inline std::string hex(const unsigned char *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

inline std::string hex(const Bytes &b)
{
    return hex(b.data(), b.size());
}

inline Bytes unhex(const std::string &s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        b.push_back(static_cast<unsigned char>(std::stoi(s.substr(i, 2), nullptr, 16)));
    return b;
}

inline Bytes random_bytes(std::mt19937_64 &rng, size_t n)
{
    Bytes b(n);
    for (auto &c : b)
        c = static_cast<unsigned char>(rng());
    return b;
}

// A random byte source for the library: reproducible, and it counts its calls.
struct TestSource {
    static inline std::mt19937_64 rng{12345};
    static inline uint64_t calls = 0;
    static unsigned char next()
    {
        ++calls;
        return static_cast<unsigned char>(rng() >> 56);
    }
    static void reseed(uint64_t s)
    {
        rng.seed(s);
        calls = 0;
    }
};

#endif
