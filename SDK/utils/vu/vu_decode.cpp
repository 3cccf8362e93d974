// Reading an update buffer that came from a peer: every record is checked whole before
// anything is applied. A record must lie inside the buffer's total length and be at
// least its 16-byte header; its saved values, names block, values parts, key and
// selection must lie inside the record. Lengths are multiples of 4, as every writer
// makes them, so pointers into the buffer keep the alignment of what they point to.
#include <errno.h>
#include <string.h>

#include "vu_internal.h"

namespace zt::vu {

namespace {

// Always returns false, so each check can report malformed input and leave in one statement.
bool bad(DecodeError &err)
{
    err.code = EINVAL;
    err.routine = "unpack_values";
    return false;
}

// The names block at `offset` (inside [.., end)); offset moves past it.
bool read_names(const uint8_t *buffer, uint32_t &offset, uint32_t end, Columns &columns,
                DecodeError &err)
{
    // The block is a header, one NamesColumn per column, then the name text. Callers must pass
    // offset no greater than end, or the unsigned subtraction would wrap.
    NamesHeader h;
    if (end - offset < sizeof h)
        return bad(err);
    memcpy(&h, buffer + offset, sizeof h);
    // Both sums are 64-bit so that large counts cannot wrap past the check against the bytes left.
    // With 2 columns, area is the header plus 8, and names must start at or after it.
    const uint64_t area = sizeof h + 4ull * h.columns;
    const uint64_t size = area + h.names_size;
    if (size > end - offset)
        return bad(err);
    // Resized only after the size check, so the column count is already limited by what the record
    // holds.
    columns.names.resize(h.columns);
    columns.types.resize(h.columns);
    columns.rows = h.rows;
    for (uint32_t j = 0; j < h.columns; ++j) {
        NamesColumn c;
        memcpy(&c, buffer + offset + sizeof h + 4ull * j, sizeof c);
        // Codes beyond the data types cannot be held as one, nor mean anything here.
        if (c.name_offset < area || c.name_offset >= size || c.type > ZT_DATA_TYPE_MAX)
            return bad(err);
        const auto *name = buffer + offset + c.name_offset;
        // The terminator must lie within this block, so a name cannot run on into the rows. The
        // stored pointer refers to the buffer, which must outlive the Columns.
        if (!memchr(name, 0, size - c.name_offset))
            return bad(err);
        columns.names[j] = const_cast<char *>(reinterpret_cast<const char *>(name));
        columns.types[j] = static_cast<zt_data_type_t>(c.type);
    }
    offset += static_cast<uint32_t>(size);
    return true;
}

bool read_saved(const uint8_t *buffer, uint32_t at, uint32_t length, Change &c, DecodeError &err)
{
    if (length == 0)
        return true;
    // The reader is limited to the saved part, so its decoding cannot stray into what follows.
    // Unused bytes at its end are ignored, as the caller steps by the stated length.
    Reader r(buffer + at, length);
    return unpack_sd(r, &c.saved, c.saved_owned, err);
}

// Relies on parse_buffer having checked h.length against the header size and the buffer total, so
// neither end nor the subtractions from h.length can wrap.
bool read_record(const uint8_t *buffer, uint32_t offset, const RecordHeader &h, Change &c,
                 DecodeError &err)
{
    const uint32_t end = offset + h.length;
    c.kind = h.kind;
    c.id = h.id;
    c.offset = offset;
    // Handled before the saved values are looked at, because this kind has its own layout, read
    // again from the start of the record.
    if (h.kind == kVersionHeader) {
        VersionRecord v;
        if (h.length < sizeof v)
            return bad(err);
        memcpy(&v, buffer + offset, sizeof v);
        // Dividing the space left, rather than multiplying the count, avoids overflow and bounds
        // the resize below.
        if (v.count > (h.length - sizeof v) / sizeof(VersionItem))
            return bad(err);
        c.set_version = v.set_version;
        c.versions.resize(v.count);
        for (uint32_t k = 0; k < v.count; ++k) {
            VersionItem item;
            memcpy(&item, buffer + offset + sizeof v + sizeof item * k, sizeof item);
            c.versions[k] = {uint32_t{item.id}, uint64_t{item.version}};
        }
        return true;
    }
    // The range test depends on the kinds being numbered in sequence. A record outside it still
    // succeeds, and its Change carries only kind, id and offset.
    if (h.kind < kReplaceFile || h.kind > kDeleteRows)
        return true; // not ours: stepped over
    if (h.saved_length > h.length - sizeof h || h.saved_length % 4)
        return bad(err);
    uint32_t at = offset + static_cast<uint32_t>(sizeof h);
    if (!read_saved(buffer, at, h.saved_length, c, err))
        return false;
    at += h.saved_length;
    switch (h.kind) {
    case kReplaceFile: {
        uint32_t size;
        if (end - at < 4)
            return bad(err);
        memcpy(&size, buffer + at, 4);
        // With 12 bytes left, the size word takes 4 and size may be at most 8. The contents are
        // not copied; they stay in the buffer.
        if (size > end - at - 4)
            return bad(err);
        c.contents = buffer + at + 4;
        c.size = size;
        return true;
    }
    case kReplaceTable: {
        if (!read_names(buffer, at, end, c.columns, err))
            return false;
        // Must be noted before the loop, since unpack_row advances at past each row.
        c.rows_offset = at;
        c.rows_end = end;
        // Every row is checked now; apply decodes them again one at a time.
        Row scratch;
        for (uint32_t i = 0; i < c.columns.rows; ++i)
            if (!unpack_row(buffer, at, end, c.columns, scratch, err))
                return false;
        return true;
    }
    case kAddRow:
    case kSetByKey:
    case kSetByIndex: {
        if (!read_names(buffer, at, end, c.columns, err) ||
            !unpack_row(buffer, at, end, c.columns, c.row, err))
            return false;
        // The row comes first; what picks the target row follows it, either a plain index or a
        // type word and a key value. kAddRow has neither.
        if (h.kind == kSetByIndex) {
            if (end - at < 4)
                return bad(err);
            memcpy(&c.row_index, buffer + at, 4);
        } else if (h.kind == kSetByKey) {
            Reader r(buffer + at, end - at);
            uint32_t type;
            if (!r.get32(type) || type > ZT_DATA_TYPE_MAX)
                return bad(err);
            c.key_type = static_cast<zt_data_type_t>(type);
            if (!unpack_value(r, type, c.key, c.key_owned, err, false))
                return false;
        }
        return true;
    }
    case kDeleteRows: {
        const auto *text = buffer + at;
        // An empty selection area is refused along with an unterminated one, so selection always
        // points to a string that ends inside the record.
        if (at >= end || !memchr(text, 0, end - at))
            return bad(err);
        c.selection = reinterpret_cast<const char *>(text);
        return true;
    }
    }
    return true;
}

} // namespace

// Row memory is reused: clearing owned at the start drops what the previous call decoded into the
// same Row. offset moves only on success.
bool unpack_row(const uint8_t *buffer, uint32_t &offset, uint32_t end, const Columns &columns,
                Row &row, DecodeError &err)
{
    row.owned.clear();
    uint32_t length;
    if (end - offset < 4)
        return bad(err);
    memcpy(&length, buffer + offset, 4);
    // The length counts its own 4 bytes, so 4 is the smallest value and means no value bytes at
    // all.
    if (length < 4 || length % 4 || length > end - offset)
        return bad(err);
    Reader r(buffer + offset + 4, length - 4);
    const size_t n = columns.types.size();
    // Sized fully before the loop takes addresses of its elements, because later growth would move
    // them and leave row.pointers dangling.
    row.values.assign(n, zt_value_t{});
    row.pointers.resize(n);
    for (size_t j = 0; j < n; ++j) {
        if (!unpack_value(r, columns.types[j], row.values[j], row.owned, err, false))
            return false;
        row.pointers[j] = &row.values[j];
    }
    // Steps by the stated length, not by what was read. An int32 and an empty string are sized 4 +
    // 4 + 8 = 16 but decode from 12, and the next row starts at 16.
    offset += length;
    return true;
}

// All or nothing: on failure out is left empty, so no caller sees the records that preceded a bad
// one. The buffer must stay alive as long as the changes, which point into it.
bool parse_buffer(const uint8_t *buffer, std::vector<std::unique_ptr<Change>> &out,
                  DecodeError &err)
{
    out.clear();
    if (reinterpret_cast<uintptr_t>(buffer) % 4)
        return bad(err);
    uint32_t total;
    memcpy(&total, buffer, sizeof total);
    uint32_t offset = sizeof(BufferHeader);
    try {
        while (offset < total) {
            RecordHeader h;
            if (total - offset < sizeof h)
                return out.clear(), bad(err);
            memcpy(&h, buffer + offset, sizeof h);
            // The minimum length also guarantees that the loop advances, and the upper limit keeps
            // offset from passing total.
            if (h.length < sizeof h || h.length > total - offset || h.length % 4)
                return out.clear(), bad(err);
            auto c = std::make_unique<Change>();
            if (!read_record(buffer, offset, h, *c, err))
                return out.clear(), false;
            out.push_back(std::move(c));
            offset += h.length;
        }
    } catch (const std::bad_alloc &) {
        // Memory failure in the containers is reported with the same -1 that a failed owned.alloc
        // gives.
        out.clear();
        err.code = -1;
        err.routine = "unpack_values";
        return false;
    }
    return true;
}

} // namespace zt::vu
