// The invariants of one output: what parses as items names something and points into the
// text; what does not is the String whole (up to a zero byte); a second run of the same
// output changes nothing but a Quantum; the capture buffer keeps exactly the prefix that
// fits its bound, whatever the pieces.
#include "sensor_output_feed.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "sensor_output.h"

namespace sensorrm {

void feedSensorOutput(const char *text, size_t length)
{
    const std::string_view all(text, length);
    const std::string_view cut = all.substr(0, strnlen(text, length));
    const Items items = parseItems(all);
    if (items.ok != (items.given != 0))
        abort();
    if ((items.given & (1u << kString)) &&
        (items.string.data() < cut.data() || items.string.data() + items.string.size() > cut.data() + cut.size()))
        abort();
    LastValues v;
    updateValues(&v, 1, text, length, length > 0);
    if (!items.ok && length > 0 && v.string != cut)
        abort();
    if (updateValues(&v, 1, text, length, length > 0) & ~(1u << kQuantum))
        abort();

    // Pieces of 1 to 64 bytes (by each piece's first byte) into a buffer of 100 bytes.
    OutputBuffer b(100);
    size_t at = 0;
    while (at < length) {
        const size_t n = std::min<size_t>(length - at, 1 + static_cast<unsigned char>(text[at]) % 64);
        if (!b.append(text + at, n))
            abort();
        at += n;
    }
    const size_t kept = std::min<size_t>(length, 100);
    if (b.length() != kept || b.dropped() != length - kept || (kept && memcmp(b.data(), text, kept) != 0) ||
        (kept && b.data()[kept] != '\0') || b.capacity() > 101)
        abort();
}

} // namespace sensorrm
