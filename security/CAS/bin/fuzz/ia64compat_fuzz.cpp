// The compatibility daemon's area as the shim reads it: the input is the whole segment
// (its first slot and its data), read into a small and a large buffer. Offsets and lengths
// that point outside the segment must be refused, never followed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <ia64compat.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    std::vector<unsigned char> area(data, data + size);
    shm_base = area.empty() ? nullptr : area.data();
    shm_size = area.size();
    ia64compat_give_up_ms = 0;
    int32_t length = 0;
    char small[40], large[2048];
    int rc = 0, err = 0;
    ia64compat_shm_read(0, &rc, &err, 2, static_cast<void *>(&length), sizeof length,
                        static_cast<void *>(small), sizeof small);
    ia64compat_shm_read(0, &rc, &err, 8, static_cast<void *>(&length), sizeof length,
                        static_cast<void *>(large), sizeof large, nullptr, size_t(0),
                        static_cast<void *>(small), sizeof small, static_cast<void *>(small),
                        size_t(1), static_cast<void *>(large), size_t(7), nullptr, size_t(9),
                        static_cast<void *>(small), sizeof small);
    shm_base = nullptr;
    shm_size = 0;
    return 0;
}
