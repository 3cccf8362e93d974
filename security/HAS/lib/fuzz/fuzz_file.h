// The fuzz targets' private file: a name in a directory of their own, and the input
// written to it whole.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace zt_fuzz {

// A new directory under /tmp for this process, and `name` in it; both go when the
// process exits (the targets remove the file after each input, the directory stayed).
inline std::string private_file(const char *name)
{
    static char dir[] = "/tmp/zt_fuzz.XXXXXX";
    static std::string file;
    if (!file.empty() || mkdtemp(dir) == nullptr)
        abort(); // one private file a process
    file = std::string(dir) + "/" + name;
    atexit([] {
        unlink(file.c_str());
        rmdir(dir);
    });
    return file;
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
