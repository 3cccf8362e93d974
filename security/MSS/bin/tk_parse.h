// The command-line readers of typedkeys, apart so that a fuzz target can drive them: the
// key type names, decimal versions and hexadecimal key values.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace zt::typedkeys {

struct KeyType {
    const char *name; // as listed, lower case
    uint32_t code;
    const char *digest;
    const char *cipher;
};

constexpr size_t kMaxKeyBytes = 1024;

// The type of a name of letters, digits and "_" in any case, or null.
const KeyType *type_by_name(const char *name);
// The type of a code, or null.
const KeyType *type_by_code(uint32_t code);
// A version of decimal digits only that fits an int: true and *version.
bool parse_version(const char *text, int *version);
// Hexadecimal digits, two a byte, into out (kMaxKeyBytes bytes): 0 and *length, 1 for an
// empty text, a character that is no digit or an odd count, 2 for more than
// kMaxKeyBytes bytes.
int parse_hex(const char *text, unsigned char *out, size_t *length);

} // namespace zt::typedkeys
