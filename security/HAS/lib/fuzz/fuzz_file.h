// The fuzz targets' private file: a name in a directory of their own, and the input
// written to it whole.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

namespace zt_fuzz {

// A new directory under /tmp for this process, and `name` in it.
inline std::string private_file(const char *name)
{
    char dir[] = "/tmp/zt_fuzz.XXXXXX";
    if (mkdtemp(dir) == nullptr)
        abort();
    return std::string(dir) + "/" + name;
}

inline bool write_input(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool whole = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && whole;
}

} // namespace zt_fuzz
