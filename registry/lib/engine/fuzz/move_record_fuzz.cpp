// The pending-moves record reader: any input is one whole record or refused, without a
// crash; a record that is read writes back to the same bytes.
#include <cstdint>
#include <cstdlib>

#include "sr_move_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<sr_moves::Move> moves;
    if (sr_moves::Decode(data, size, moves) && sr_moves::Encode(moves) != std::vector<uint8_t>(data, data + size))
        abort();
    return 0;
}
