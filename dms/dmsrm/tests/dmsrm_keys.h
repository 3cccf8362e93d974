// Host keys for the node authentication tests: new host identifier tokens (public keys) and
// a public host key file as the host-based authentication library lays it out (three words
// in host order: marker and version, method, key length; then the key).
#pragma once

#include <stddef.h>

#include <fstream>
#include <string>
#include <vector>

#include <ztsec_has.h>

namespace dmstest {

inline std::string hex(const void *p, size_t n)
{
    static const char d[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<const unsigned char *>(p)[i];
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

// A new RSA-512 public token's bytes (none when generation fails).
inline std::vector<unsigned char> newToken()
{
    sec_host_token_t a = nullptr, b = nullptr;
    std::vector<unsigned char> out;
    if (sec_generate_rsa_localhost_token(0x2001, &a, &b) == 0)
        out.assign(static_cast<unsigned char *>(b->value), static_cast<unsigned char *>(b->value) + b->length);
    sec_release_host_token(&a);
    sec_release_host_token(&b);
    return out;
}

// Writes token as the public host key file at path; false when it cannot be written.
inline bool writePublicKeyFile(const std::string &path, const std::vector<unsigned char> &token)
{
    if (token.size() <= 8)
        return false;
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    const zt_uint32_t head[3] = {0xc5ec0001u, 0x2001u, static_cast<zt_uint32_t>(token.size() - 8)};
    f.write(reinterpret_cast<const char *>(head), sizeof head);
    f.write(reinterpret_cast<const char *>(token.data()) + 8, static_cast<std::streamsize>(token.size() - 8));
    return static_cast<bool>(f);
}

} // namespace dmstest
