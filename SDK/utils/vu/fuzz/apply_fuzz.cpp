// The apply reader of update buffers from peers: the input is an update buffer (its
// total length clamped to the input) checked and decoded whole, every record, names
// block, values part and value, as vu_apply_updates_1 reads it before applying
// anything. Any input must be refused or decoded without a crash, a leak, or a read
// outside the buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vu_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Aligned as a peer's buffer arrives (malloc'd), at least the 8-byte header.
    std::vector<uint32_t> words((std::max<size_t>(size, 8) + 3) / 4, 0);
    std::memcpy(words.data(), data, size);
    uint32_t total = words[0];
    if (total > size)
        total = static_cast<uint32_t>(size);
    words[0] = total;
    std::vector<std::unique_ptr<zt::vu::Change>> changes;
    zt::vu::DecodeError err;
    if (!zt::vu::parse_buffer(reinterpret_cast<uint8_t *>(words.data()), changes, err))
        return 0;
    // Walk what the callbacks would see.
    size_t sum = 0;
    for (auto &c : changes) {
        for (char *name : c->columns.names)
            sum += std::strlen(name);
        for (auto &v : c->row.values)
            sum += v.val_uint32;
        if (c->selection)
            sum += std::strlen(c->selection);
    }
    return static_cast<int>(sum & 0);
}
