// The four buffers the two ends of a connection exchange, all big-endian:
//   methods   0 81 | 1 version | 2 codes, 4 bytes each            (2 + 4n bytes)
//   context   0 82 | 1 version | 2 mechanism code | version 2: 6 sequence, 7 flags | data
//   identity  0 83 | 1 version | 2 mechanism code | the mechanism's client identifier
//   sealed    0 86 | 1 version | 2 mechanism code | the mechanism's protected data
// The readers check every length against the bytes received before they use it and hand
// back views into the buffer; the writers make new buffers of exactly the bytes written.
#include <stdlib.h>
#include <string.h>

#include "sec_internal.h"

namespace {

constexpr size_t kMechHeader = 6;   // kind, version, mechanism code
constexpr size_t kCcdbHeader2 = 8;  // and the sequence number and flags of version 2
constexpr zt_uint8_t kMethodsVersion = 1;
constexpr zt_uint8_t kIdentityVersion = 2;

// The buffer's bytes when it has any; a negative length counts as none.
bool bytes_of(sec_buffer_t buf, const unsigned char **p, size_t *n)
{
    if (buf == nullptr || buf->value == nullptr || buf->length <= 0)
        return false;
    *p = static_cast<const unsigned char *>(buf->value);
    *n = size_t(buf->length);
    return true;
}

int bad_buffer()
{
    return sec__raise(SEC_S_BUFFER_ERR, SM_BUFFER);
}

int bad_version()
{
    return sec__raise(SEC_S_VERSION_ERR, SM_VERSION);
}

// A new buffer of n bytes (a sec_buffer_t length is 32 bits: larger is refused).
unsigned char *new_buffer(size_t n, sec_buffer_t out)
{
    if (n > 0x7fffffff)
        return nullptr;
    unsigned char *p = static_cast<unsigned char *>(malloc(n));
    if (p != nullptr) {
        out->length = zt_int32_t(n);
        out->value = p;
    }
    return p;
}

int pack_mech(zt_uint8_t kind, zt_uint8_t version, zt_uint32_t mech_code, const void *data,
              size_t length, sec_buffer_t out)
{
    unsigned char *p = new_buffer(kMechHeader + length, out);
    if (p == nullptr)
        return sec__no_memory(nullptr);
    p[0] = kind;
    p[1] = version;
    sec__store_be32(p + 2, mech_code);
    if (length > 0)
        memcpy(p + kMechHeader, data, length);
    return 0;
}

} // namespace

int sec__unpack_methods(sec_buffer_t buf, zt_uint8_t *version, const unsigned char **codes,
                        zt_uint32_t *count)
{
    const unsigned char *p;
    size_t n;
    if (!bytes_of(buf, &p, &n) || p[0] != SEC_BUF_METHODS || n < 2)
        return bad_buffer();
    if (p[1] > 2)
        return bad_version();
    if ((n - 2) % 4 != 0)
        return bad_buffer();
    *version = p[1];
    *codes = p + 2;
    *count = zt_uint32_t((n - 2) / 4);
    return 0;
}

int sec__unpack_ccdb(sec_buffer_t buf, sec_ccdb *block)
{
    const unsigned char *p;
    size_t n;
    if (!bytes_of(buf, &p, &n) || p[0] != SEC_BUF_CONTEXT || n < 2)
        return bad_buffer();
    if (p[1] > 2)
        return bad_version();
    const size_t header = p[1] == 2 ? kCcdbHeader2 : kMechHeader;
    if (n < header)
        return bad_buffer();
    block->version = p[1];
    block->mech_code = sec__load_be32(p + 2);
    block->seq = header == kCcdbHeader2 ? p[6] : 0;
    block->flags = header == kCcdbHeader2 ? p[7] : 0;
    block->data = p + header;
    block->length = n - header;
    return 0;
}

int sec__unpack_identity(sec_buffer_t buf, zt_uint32_t *mech_code, const unsigned char **id,
                         size_t *length)
{
    const unsigned char *p;
    size_t n;
    if (!bytes_of(buf, &p, &n) || n < kMechHeader || p[0] != SEC_BUF_IDENTITY || p[1] < 1 ||
        p[1] > 2)
        return bad_buffer();
    *mech_code = sec__load_be32(p + 2);
    *id = p + kMechHeader;
    *length = n - kMechHeader;
    return 0;
}

int sec__unpack_sealed(sec_buffer_t buf, zt_uint32_t *mech_code, const unsigned char **data,
                       size_t *length)
{
    const unsigned char *p;
    size_t n;
    if (!bytes_of(buf, &p, &n) || n < kMechHeader || p[0] != SEC_BUF_SEALED)
        return bad_buffer();
    *mech_code = sec__load_be32(p + 2);
    *data = p + kMechHeader;
    *length = n - kMechHeader;
    return 0;
}

int sec__pack_methods(const zt_uint32_t *codes, zt_uint32_t count, sec_buffer_t out)
{
    unsigned char *p = new_buffer(2 + 4 * size_t(count), out);
    if (p == nullptr)
        return sec__no_memory(nullptr);
    p[0] = SEC_BUF_METHODS;
    p[1] = kMethodsVersion;
    for (zt_uint32_t i = 0; i < count; ++i)
        sec__store_be32(p + 2 + 4 * i, codes[i]);
    return 0;
}

int sec__pack_ccdb(zt_uint16_t version, zt_uint32_t mech_code, zt_uint8_t seq,
                   zt_uint8_t flags, const void *data, size_t length, sec_buffer_t out)
{
    const zt_uint8_t v = zt_uint8_t(version);
    const size_t header = v >= 2 ? kCcdbHeader2 : kMechHeader;
    unsigned char *p = new_buffer(header + length, out);
    if (p == nullptr)
        return sec__no_memory(nullptr);
    p[0] = SEC_BUF_CONTEXT;
    p[1] = v;
    sec__store_be32(p + 2, mech_code);
    if (header == kCcdbHeader2) {
        p[6] = seq;
        p[7] = flags;
    }
    if (length > 0)
        memcpy(p + header, data, length);
    return 0;
}

int sec__pack_identity(zt_uint32_t mech_code, const void *id, size_t length, sec_buffer_t out)
{
    return pack_mech(SEC_BUF_IDENTITY, kIdentityVersion, mech_code, id, length, out);
}

int sec__pack_sealed(zt_uint16_t version, zt_uint32_t mech_code, const void *data,
                     size_t length, sec_buffer_t out)
{
    return pack_mech(SEC_BUF_SEALED, zt_uint8_t(version), mech_code, data, length, out);
}
