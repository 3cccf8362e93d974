// typedkeys' readers of the command line's key types, versions and values.
#include <ctype.h>
#include <limits.h>
#include <string.h>
#include <strings.h>

#include <ztsec_types.h>

#include "tk_parse.h"

namespace zt::typedkeys {

namespace {

// Turns the texts of the command line into table entries, numbers and bytes, and refuses a text as
// a whole instead of taking its valid start. Both type lookups return pointers into this constant
// table, so callers compare and keep them without freeing anything.
constexpr KeyType kTypes[] = {
    {"des_cbc", SEC_KT_DES_CBC, "CBC", "DES"},
    {"des_md5", SEC_KT_DES_MD5, "MD5", "DES"},
    {"3des_md5", SEC_KT_3DES_MD5, "MD5", "3DES"},
    {"aes256_md5", SEC_KT_AES256_MD5, "MD5", "AES 256-bit"},
    {"rsa512_sha", SEC_KT_RSA512_SHA, "SHA", "RSA 512-bit"},
    {"rsa1024_sha", SEC_KT_RSA1024_SHA, "SHA", "RSA 1024-bit"},
};

int hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

const KeyType *type_by_name(const char *name)
{
    for (const char *p = name; *p; ++p)
        if (!isalnum(static_cast<unsigned char>(*p)) && *p != '_')
            return nullptr;
    for (const KeyType &t : kTypes)
        if (strcasecmp(t.name, name) == 0)
            return &t;
    return nullptr;
}

const KeyType *type_by_code(uint32_t code)
{
    for (const KeyType &t : kTypes)
        if (t.code == code)
            return &t;
    return nullptr;
}

bool parse_version(const char *text, int *version)
{
    if (*text == '\0')
        return false;
    long long v = 0;
    for (const char *p = text; *p; ++p) {
        // A sign is refused too, so -1, which the library reads as "active" or "next", cannot be
        // typed as a version.
        if (*p < '0' || *p > '9')
            return false;
        v = v * 10 + (*p - '0');
        // Tested after each digit, so v cannot overflow however long the text is: 2147483648 is
        // refused at its tenth digit.
        if (v > INT_MAX)
            return false;
    }
    *version = static_cast<int>(v);
    return true;
}

int parse_hex(const char *text, unsigned char *out, size_t *length)
{
    size_t digits = 0;
    for (const char *p = text; *p; ++p, ++digits)
        if (hex_value(static_cast<unsigned char>(*p)) < 0)
            return 1;
    if (digits == 0 || digits % 2 != 0)
        return 1;
    // All refusals come before the first write, so out and *length are then unchanged.
    if (digits / 2 > kMaxKeyBytes)
        return 2;
    // Each character has passed hex_value above, so no -1 gets in here: "1f" gives 1 << 4 | 15 =
    // 31.
    for (size_t i = 0; i < digits / 2; ++i)
        out[i] = static_cast<unsigned char>(hex_value(static_cast<unsigned char>(text[2 * i])) << 4 |
                                            hex_value(static_cast<unsigned char>(text[2 * i + 1])));
    *length = digits / 2;
    return 0;
}

} // namespace zt::typedkeys
