// Encoding and bounded decoding of the pending-moves record (sr_move_record.h): every
// length is checked against the bytes left before it is used, and the checksum against
// the whole record, so a torn or foreign file is never taken for a list of moves.
#include "sr_move_record.h"

#include <cstring>

#include <zt_safefile.h>

namespace sr_moves {

namespace {

void put32(std::vector<uint8_t> &out, uint32_t v)
{
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

uint32_t get32(const uint8_t *p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

std::vector<uint8_t> Encode(const std::vector<Move> &moves)
{
    std::vector<uint8_t> out;
    put32(out, kMagic);
    put32(out, 0); // the length, once known
    put32(out, static_cast<uint32_t>(moves.size()));
    for (const Move &m : moves) {
        for (const std::string *text : {&m.from, &m.fromSet, &m.to, &m.toSet}) {
            if (text->size() > 0xFFFF)
                return {};
            uint16_t n = static_cast<uint16_t>(text->size());
            uint8_t b[2];
            std::memcpy(b, &n, 2);
            out.insert(out.end(), b, b + 2);
            out.insert(out.end(), text->begin(), text->end());
        }
    }
    const uint32_t length = static_cast<uint32_t>(out.size() + 4);
    std::memcpy(out.data() + 4, &length, 4);
    put32(out, zt::fnv1a32(out.data(), out.size()));
    return out;
}

bool Decode(const uint8_t *bytes, size_t size, std::vector<Move> &out)
{
    out.clear();
    if (size < 16 || get32(bytes) != kMagic || get32(bytes + 4) != size ||
        get32(bytes + size - 4) != zt::fnv1a32(bytes, size - 4))
        return false;
    const uint32_t count = get32(bytes + 8);
    size_t at = 12;
    const size_t end = size - 4;
    // Each item takes at least its four length words.
    if (count > (end - at) / 8)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        Move m;
        for (std::string *text : {&m.from, &m.fromSet, &m.to, &m.toSet}) {
            if (end - at < 2)
                return false;
            uint16_t n;
            std::memcpy(&n, bytes + at, 2);
            at += 2;
            if (end - at < n)
                return false;
            text->assign(reinterpret_cast<const char *>(bytes + at), n);
            at += n;
        }
        out.push_back(std::move(m));
    }
    return at == end;
}

} // namespace sr_moves
