// Messages of the other byte order from outside, in an allocation of exactly their size.
// Byte 0 picks what the rest is: a command group, a response group (each response then
// converted), or a locale-information block to read. Prefix and length words are set so
// that conversion gets past them; after that every offset and count is the input's.
#include <zt_pmsg.h>

#include <langinfo.h>
#include <locale.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

void put_be(unsigned char *p, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, 4);
}

uint32_t host(const unsigned char *p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void group(unsigned char *m, uint32_t size, bool commands)
{
    put_be(m, size);
    m[5] = ZT_PMSG_BIG_ENDIAN;
    m[6] = ZT_PMSG_PROTO_DIZCP;
    int required;
    if (zt_pmsg_cnv_required_1(m, &required) != 0 || zt_pmsg_convert_dizcp_hdr_1(m, 0) != 0)
        return;
    if (commands) {
        zt_pmsg_convert_dizcp_commands_1(m);
        return;
    }
    // The receiver takes each response's size from the offsets and hands the response
    // over only when it holds the 56 bytes of its header and error data.
    auto count = static_cast<int32_t>(host(m + 24));
    for (int32_t i = 0; i < count && 28 + 4 * uint64_t(i) + 4 <= size; ++i) {
        uint32_t off = host(m + 28 + 4 * i);
        if (off > size || size - off < 56)
            continue;
        uint32_t stated = __builtin_bswap32(host(m + off));
        if (stated > size - off)
            put_be(m + off, size - off);
        zt_pmsg_convert_dizcp_response_1(m + off);
    }
}

void locale_block(unsigned char *b, uint32_t size)
{
    if (size < 4)
        return;
    if (host(b) > size) {
        memcpy(b, &size, 4); // the reader trusts the stated length; the receiver bounds it
    }
    const char *s;
    for (int c : {LC_COLLATE, LC_CTYPE, LC_MESSAGES, LC_MONETARY, LC_NUMERIC, LC_TIME})
        zt_pmsg_get_locale_1(b, c, &s);
    zt_pmsg_get_langinfo_1(b, RADIXCHAR, &s);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 + 28 || size > 262144)
        return 0;
    uint32_t n = static_cast<uint32_t>(size - 1);
    std::unique_ptr<unsigned char[]> m(new unsigned char[n]);
    memcpy(m.get(), data + 1, n);
    switch (data[0] % 3) {
    case 0:
        group(m.get(), n, true);
        break;
    case 1:
        group(m.get(), n, false);
        break;
    default:
        locale_block(m.get(), n);
        break;
    }
    return 0;
}
