// hwcreds' readers of entry bytes and entry names.
#include <string.h>

#include "hwcreds_entry.h"

namespace zt::hwcreds {

// Works on bytes and names alone, without opening a file: one function narrows an entry to its
// user id by successive cuts, the other judges a name character by character.
std::string user_of(const char *bytes, size_t length)
{
    if (length > 499)
        length = 499;
    const char *end = static_cast<const char *>(memchr(bytes, '\n', length));
    size_t line = end ? static_cast<size_t>(end - bytes) : length;
    // Each search covers only what the last cut left: "root x" and a line feed give 6, then 4.
    const char *blank = static_cast<const char *>(memchr(bytes, ' ', line));
    if (blank != nullptr)
        line = static_cast<size_t>(blank - bytes);
    const char *nul = static_cast<const char *>(memchr(bytes, '\0', line));
    if (nul != nullptr)
        line = static_cast<size_t>(nul - bytes);
    return std::string(bytes, line);
}

bool usable_name(const char *name)
{
    const size_t n = strlen(name);
    // Refusing a leading "." shuts out "..", and also the key file and the temporary files, whose
    // names begin with one.
    if (n == 0 || n > 255 || name[0] == '.')
        return false;
    for (size_t i = 0; i < n; ++i) {
        const char c = name[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-'))
            return false;
    }
    return true;
}

} // namespace zt::hwcreds
