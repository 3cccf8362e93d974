// Encoding and checked decoding of class files (layout in vmq_file.h). The decoder
// trusts nothing: sizes are compared before any record is touched, every text field
// must end within its size, and object ids must be unique and below the next id.
#include "vmq_file.h"

#include <vmq.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

namespace vmq {

namespace {

// Building the value byte by byte works at any alignment and on any host. The casts come before
// the shifts because a byte of 0x80 or more moved up by 24 would overflow an int.
uint32_t le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void put_le32(std::string &out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Converts the numeric fields of one record between the host layout and the file's
// little-endian layout (the same operation both ways).
void swap_numbers(const Shape &s, uint8_t *rec)
{
    if constexpr (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__) {
        (void)s;
        (void)rec;
    } else {
        auto swap = [](uint8_t *p, size_t n) { std::reverse(p, p + n); };
        // The store's three ints at 0, 4 and 8 are not in s.fields and need their own pass.
        for (size_t off = 0; off < kStoreFields; off += 4)
            swap(rec + off, 4);
        for (const Field &f : s.fields)
            if (f.kind == VMQ_SHORT || f.kind == VMQ_LONG)
                swap(rec + f.offset, f.size);
    }
}

bool is_text(uint32_t kind) { return kind == VMQ_CHAR || kind == VMQ_METHOD; }

} // namespace

// Copied with memcpy because a field may start at any offset, and a direct int read there could be
// misaligned.
int32_t get32(const uint8_t *p)
{
    int32_t v;
    memcpy(&v, p, 4);
    return v;
}

int16_t get16(const uint8_t *p)
{
    int16_t v;
    memcpy(&v, p, 2);
    return v;
}

void put32(uint8_t *p, int32_t v) { memcpy(p, &v, 4); }

std::string check_shape(const Shape &s)
{
    if (s.recsize < kStoreFields || s.recsize > kMaxRecordSize)
        return "record size out of range";
    if (s.fields.empty() || s.fields.size() > kMaxFields)
        return "number of fields out of range";
    std::set<std::string> names;
    std::vector<std::pair<uint32_t, uint32_t>> spans;
    for (const Field &f : s.fields) {
        // Names with a leading underscore are kept for the store, which lets a criterion use _id
        // without ambiguity.
        if (f.name.empty() || f.name.size() > VMQ_NAME_MAX || f.name[0] == '_')
            return "bad field name";
        for (char c : f.name)
            if (!(isalnum(static_cast<unsigned char>(c)) || c == '_'))
                return "bad field name";
        if (!names.insert(f.name).second)
            return "field name used twice";
        if ((f.kind == VMQ_SHORT && f.size != 2) || (f.kind == VMQ_LONG && f.size != 4) ||
            (is_text(f.kind) && f.size < 1) ||
            !(f.kind == VMQ_SHORT || f.kind == VMQ_LONG || is_text(f.kind)))
            return "bad field kind or size";
        // The offset is compared first, so the subtraction cannot wrap; adding offset and size
        // instead could overflow 32 bits.
        if (f.offset < kStoreFields || f.offset > s.recsize || f.size > s.recsize - f.offset)
            return "field outside the record";
        spans.emplace_back(f.offset, f.offset + f.size);
    }
    // Once sorted by start, comparing neighbours is enough, since any overlap shows up in some
    // adjacent pair. Spans 12-22 and 20-24 collide; 12-42 and 42-44 only touch and pass.
    std::sort(spans.begin(), spans.end());
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].second)
            return "fields overlap";
    return "";
}

// out is emptied first and filled only after the last check, so a refused file never leaves half
// its records behind.
int parse(const Shape &s, const uint8_t *data, size_t len, Records &out)
{
    out = Records{};
    if (len < kHeaderSize || len > kMaxFileSize || memcmp(data, "VMQC", 4) != 0)
        return VMQ_ECORRUPT;
    if (le32(data + 4) != kVersion || le32(data + 8) != s.recsize ||
        le32(data + 12) != s.fields.size() || le32(data + 24) != 0 || le32(data + 28) != 0)
        return VMQ_ECORRUPT;
    const uint32_t count = le32(data + 16), next_id = le32(data + 20);
    const size_t table = s.fields.size() * kFieldSize;
    // Tested before the subtraction below, which would otherwise wrap to a huge body on a short
    // file.
    if (len - kHeaderSize < table)
        return VMQ_ECORRUPT;
    const size_t body = len - kHeaderSize - table;
    // Dividing avoids the overflow that count * recsize could have. For two records of 112 bytes
    // the body must be exactly 224. The shape must have passed check_shape, which rules out a
    // record size of 0.
    if (body % s.recsize != 0 || body / s.recsize != count)
        return VMQ_ECORRUPT;
    // Ids are signed 32-bit values and lie below next_id, so this bound keeps all of them
    // positive.
    if (next_id == 0 || next_id > 0x7fffffffu)
        return VMQ_ECORRUPT;
    const uint8_t *f = data + kHeaderSize;
    for (const Field &want : s.fields) {
        // The extra byte keeps the copy terminated even when the 32 bytes from the file hold no
        // NUL.
        char name[kFieldNameSize + 1] = {};
        memcpy(name, f, kFieldNameSize);
        if (memchr(f, '\0', kFieldNameSize) == nullptr || want.name != name ||
            le32(f + 32) != want.kind || le32(f + 36) != want.offset || le32(f + 40) != want.size)
            return VMQ_ECORRUPT;
        // Bytes after the name must be zero, as encode writes them.
        for (size_t i = strlen(name); i < kFieldNameSize; ++i)
            if (f[i] != 0)
                return VMQ_ECORRUPT;
        f += kFieldSize;
    }
    Records r;
    r.next_id = next_id;
    r.count = count;
    r.bytes.assign(f, f + body);
    std::set<int32_t> ids;
    for (size_t i = 0; i < count; ++i) {
        uint8_t *rec = r.at(i, s);
        // Must come before the id is read, which get32 takes in host order.
        swap_numbers(s, rec);
        const int32_t id = get32(rec);
        if (id <= 0 || static_cast<uint32_t>(id) >= next_id || !ids.insert(id).second)
            return VMQ_ECORRUPT;
        // matches() and callers that read these texts as C strings rely on finding a NUL inside
        // the field.
        for (const Field &fd : s.fields)
            if (is_text(fd.kind) && memchr(rec + fd.offset, '\0', fd.size) == nullptr)
                return VMQ_ECORRUPT;
    }
    out = std::move(r);
    return 0;
}

// Writes what parse reads, in the same order. r.count and the size of r.bytes have to agree,
// because the header takes the count and the loop copies that many records.
std::string encode(const Shape &s, const Records &r)
{
    std::string out;
    out.reserve(kHeaderSize + s.fields.size() * kFieldSize + r.bytes.size());
    out.append("VMQC", 4);
    put_le32(out, kVersion);
    put_le32(out, s.recsize);
    put_le32(out, static_cast<uint32_t>(s.fields.size()));
    put_le32(out, static_cast<uint32_t>(r.count));
    put_le32(out, r.next_id);
    put_le32(out, 0);
    put_le32(out, 0);
    for (const Field &f : s.fields) {
        std::string name = f.name;
        // Pads the name to its fixed 32 bytes; a name within the limit of check_shape leaves at
        // least one NUL.
        name.resize(kFieldNameSize, '\0');
        out += name;
        put_le32(out, f.kind);
        put_le32(out, f.offset);
        put_le32(out, f.size);
    }
    // Each record is converted in a copy, so the caller's records stay in host order.
    std::vector<uint8_t> rec(s.recsize);
    for (size_t i = 0; i < r.count; ++i) {
        memcpy(rec.data(), r.at(i, s), s.recsize);
        swap_numbers(s, rec.data());
        out.append(reinterpret_cast<const char *>(rec.data()), rec.size());
    }
    return out;
}

} // namespace vmq
