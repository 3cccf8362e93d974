// The readers of the hardware library's replies (see hc_replies.h).
#include <string.h>

#include "hc_replies.h"

namespace hcp {

int queryCode(const unsigned char *reply, size_t size, const char **result)
{
    // An empty reply counts as code 0, so it reads as "off"; a first byte of 8 returns 8 with a
    // null result.
    const int code = size > 0 ? reply[0] : 0;
    *result = code == 0 ? "off" : code <= 7 ? "on" : nullptr;
    return code;
}

int connectKind(const unsigned char *reply, size_t size)
{
    return size > 0 ? reply[0] : 4;
}

bool replyText(const unsigned char *reply, size_t size, std::string *text)
{
    const void *end = memchr(reply, 0, size);
    // On this path *text keeps its earlier value.
    if (!end)
        return false;
    text->assign(reinterpret_cast<const char *>(reply), static_cast<const unsigned char *>(end) - reply);
    return true;
}

std::string decryptedText(char (&area)[kDecryptSize])
{
    // Bounds the string constructor's scan below: 256 nonzero bytes give 255 characters.
    area[kDecryptSize - 1] = '\0';
    return std::string(area);
}

} // namespace hcp
