// Keys for the daemon's tests: typed key files written through libmsgsec from fixed key
// values (so that a signature can be recomputed by OpenSSL beside the test), taking a
// file into use as start-up does, and security off again.
#ifndef TPSV_SEC_FIXTURE_H
#define TPSV_SEC_FIXTURE_H

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <tpsv_refresh.h>
#include <tpsv_security.h>

#include <ztmss.h>

namespace tpsvtest {

struct TestKey {
    uint32_t type;
    int version;
    std::string value; // raw key bytes
};

// Fixed key values: a DES key of odd parity, an AES-256 key.
inline TestKey des_key(int version)
{
    return {SEC_KT_DES_CBC, version, std::string("\x01\x23\x45\x67\x89\xab\xcd\xef", 8)};
}
inline TestKey aes_key(int version, char fill = 'k')
{
    std::string v(32, fill);
    for (int i = 0; i < 32; ++i)
        v[i] = static_cast<char>(v[i] + i);
    return {SEC_KT_AES256_MD5, version, v};
}

// The key as a libmsgsec record (with its schedule); release with sec_release_typed_key.
inline bool make_key(const TestKey &k, sec_key_desc &out)
{
    std::string m;
    const auto be = [&](uint32_t w) {
        for (int s = 24; s >= 0; s -= 8)
            m.push_back(static_cast<char>(w >> s));
    };
    be(k.type);
    be(static_cast<uint32_t>(k.version));
    be(static_cast<uint32_t>(k.value.size()));
    m += k.value;
    sec_buffer_desc b = {static_cast<int32_t>(m.size()), m.data()};
    memset(&out, 0, sizeof out);
    return sec_unmarshal_typed_key(&b, &out) == 0;
}

// Appends the keys to the typed key file at path (created 0600 when missing); the last
// one written is the active one. False when libmsgsec refuses one.
inline bool write_keys(const std::string &path, const std::vector<TestKey> &keys)
{
    for (const TestKey &k : keys) {
        sec_key_desc d;
        if (!make_key(k, d))
            return false;
        const int rc = sec_write_typed_key(path.c_str(), &d);
        sec_release_typed_key(&d);
        if (rc != 0)
            return false;
    }
    return true;
}

// Security off, no keys, as before start-up.
inline void security_off()
{
    sec_release_typed_key(&currentSecStatus.key);
    sec_release_typed_key(&previousSecStatus.key);
    for (sec_key_desc &k : secKeyCache.keyCache)
        sec_release_typed_key(&k);
    memset(&currentSecStatus, 0, sizeof currentSecStatus);
    memset(&previousSecStatus, 0, sizeof previousSecStatus);
    secKeyCache.keyCacheCount = 0;
    secEvent = SEC_EVENT_NONE;
    // A start-up without security takes the cleared state into use.
    tsRealm = TS_REALM_WOLQ;
    secStatus(0, 0);
}

// Takes the key file into use as start-up does, in the realm.
inline void security_on(const std::string &path, int realm)
{
    security_off();
    tsRealm = realm;
    setenv("HB_ZTKF_PATH", path.c_str(), 1);
    secStatus(0, 1);
}

inline std::string hex(const void *bytes, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<const unsigned char *>(bytes)[i];
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

} // namespace tpsvtest

#endif
