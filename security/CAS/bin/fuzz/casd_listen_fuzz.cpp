// Request frames as the listen loop puts them together, from bytes in pieces of every
// size a peer may send them in: the first input byte chooses the piece size. A frame is
// whole exactly when its length word and that many bytes are in, never takes a byte past
// its end, and a length beyond the bound is refused before any allocation.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "casd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const size_t piece = size_t(data[0]) + 1;
    ++data;
    --size;
    zt::casd::cas__frame_t f;
    size_t at = 0;
    zt::casd::cas__frame_state st = zt::casd::cas__frame_state::more;
    while (at < size && st == zt::casd::cas__frame_state::more) {
        size_t used = 0;
        const size_t n = size - at < piece ? size - at : piece;
        st = zt::casd::cas__frame_take(&f, data + at, n, &used);
        if (used > n)
            abort();
        at += used;
    }
    if (size >= 4) {
        const uint32_t length = uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
        const bool fits = length <= CAS_MAX_PAYLOAD;
        const bool complete = fits && size >= 4 + size_t(length);
        if ((st == zt::casd::cas__frame_state::refused) != !fits)
            abort();
        if ((st == zt::casd::cas__frame_state::whole) != complete)
            abort();
        if (complete && (at != 4 + length || (length > 0 && memcmp(f.body.value, data + 4, length) != 0)))
            abort();
    }
    zt::casd::cas__frame_release(&f);
    return 0;
}
