// The split of a command line into the argument list of the filter variable "args".
#include <cstdlib>
#include <cstring>

#include "ProgramScan.h"

namespace hostrm {

zt_array_t *splitProcArgs(const char *buf, size_t len)
{
    size_t count = 0;
    for (size_t i = 0; i < len;) {
        const void *nul = memchr(buf + i, 0, len - i);
        size_t end = nul ? static_cast<size_t>(static_cast<const char *>(nul) - buf) : len;
        ++count;
        i = end + 1;
    }
    size_t head = __builtin_offsetof(zt_array_t, elements) + sizeof(zt_value_t) * (count ? count : 1);
    // Each string and its NUL: at most len bytes and one NUL a string.
    auto *block = static_cast<char *>(malloc(head + len + count + 1));
    if (!block)
        return nullptr;
    auto *array = reinterpret_cast<zt_array_t *>(block);
    array->element_count = static_cast<zt_uint32_t>(count);
    array->pad = 0;
    char *out = block + head;
    size_t n = 0;
    for (size_t i = 0; i < len;) {
        const void *nul = memchr(buf + i, 0, len - i);
        size_t end = nul ? static_cast<size_t>(static_cast<const char *>(nul) - buf) : len;
        memcpy(out, buf + i, end - i);
        out[end - i] = '\0';
        array->elements[n++].ptr_char = out;
        out += end - i + 1;
        i = end + 1;
    }
    return array;
}

} // namespace hostrm
