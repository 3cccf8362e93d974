// Recording changes and handing them out. A record is built whole in a Writer and only
// then appended to the recording buffer, so a failed recording leaves the buffer and
// the change flags as they were. The names block's counts and offsets are 16-bit: a
// change that does not fit is refused rather than cut short.
#include <errno.h>
#include <string.h>
#include <time.h>

#include <new>

#include <cu_error.h>

#include "vu_internal.h"

using namespace zt::vu;

namespace zt::vu {

namespace {

// A change that the buffer layout cannot carry.
int unfit(const char *caller, const std::string &table)
{
    return registry_error(SR_INVALID_OP, caller, table.c_str());
}

// Common header (length patched by finish) and the packed saved values; false when
// they hold nested structured data.
bool begin(Writer &w, uint32_t kind, uint32_t id, const zt_structured_data_t *saved, size_t &start)
{
    // The Writer may already hold earlier records, as in vu_bld_changes_1, so the record's place
    // is remembered as an offset. An offset also stays good when the Writer's bytes move as they
    // grow.
    start = w.size();
    bool nested = false;
    const uint64_t L = saved ? sd_size(saved, &nested) : 0;
    // Both refusals come before the first put. The limit also keeps the cast of L to 32 bits below
    // from losing anything.
    if (nested || L > 0xFFFF0000u)
        return false;
    RecordHeader h{0, kind, id, static_cast<uint32_t>(L)};
    w.put(&h, sizeof h);
    if (saved) {
        const size_t at = w.size();
        pack_sd(w, saved);
        // L comes from sd_size and the bytes from pack_sd. Whatever the packing leaves short of L
        // is filled with zeros, so the next part starts exactly where the header's length says.
        // The packing must not write more than L, or this unsigned difference would wrap.
        w.zeros(at + L - w.size());
    }
    return true;
}

// Closes the record that begin opened at start. It has to come after the last put of the record,
// because the length is taken from how far the Writer has grown since then.
bool finish(Writer &w, size_t start)
{
    const uint64_t length = w.size() - start;
    if (length > 0xFFFF0000u)
        return false;
    // The length is the first field of RecordHeader, so the record's own offset is also the place
    // to patch.
    w.set32(start, static_cast<uint32_t>(length));
    return true;
}

// Lays out the header, then one entry per column with the offset and type of its name, then the
// names with their terminators, padded by round_up4. Offsets count from the block's start: for
// "ID" and "Name" the first is area and the second area + 3. A false return can leave part of the
// block in w, so callers must drop the Writer.
bool write_names(Writer &w, char *const *names, const zt_data_type_t *types, uint32_t count,
                 uint32_t rows)
{
    if (count > kMax16 || rows > kMax16)
        return false;
    uint64_t names_size = 0;
    for (uint32_t j = 0; j < count; ++j)
        names_size += strlen(names[j]) + 1;
    names_size = round_up4(names_size);
    const uint64_t area = sizeof(NamesHeader) + 4ull * count;
    if (names_size > kMax16)
        return false;
    NamesHeader h{static_cast<uint16_t>(count), static_cast<uint16_t>(rows),
                  static_cast<uint16_t>(names_size), 0};
    w.put(&h, sizeof h);
    uint64_t at = area;
    for (uint32_t j = 0; j < count; ++j) {
        // names_size and the column area can each fit while their sum does not, so each offset is
        // checked before it is narrowed to 16 bits.
        if (at > kMax16)
            return false;
        NamesColumn c{static_cast<uint16_t>(at), static_cast<uint16_t>(types[j] & 0xFFFF)};
        w.put(&c, sizeof c);
        at += strlen(names[j]) + 1;
    }
    const size_t names_at = w.size();
    for (uint32_t j = 0; j < count; ++j)
        w.put(names[j], strlen(names[j]) + 1);
    w.zeros(names_at + names_size - w.size());
    return true;
}

// One values part: its length by the sizing rule, the values packed, the slack zero.
bool write_values(Writer &w, zt_value_t *const *values, const zt_data_type_t *types, uint32_t count)
{
    bool nested = false;
    // Starts at 4 because the length counts its own field as well as the values.
    uint64_t length = 4;
    for (uint32_t j = 0; j < count; ++j)
        length += value_size(types[j], *values[j], &nested);
    if (nested || length > 0xFFFF0000u)
        return false;
    // The offset of the length field, not of the first value, since length includes those 4 bytes
    // and the slack is measured from here.
    const size_t start = w.size();
    w.put32(static_cast<uint32_t>(length));
    for (uint32_t j = 0; j < count; ++j)
        pack_value(w, types[j], *values[j]);
    w.zeros(start + length - w.size());
    return true;
}

// Appends the key's type in 32 bits, then its packed value filled up to value_size. There is no
// length field and no size limit here; the finish call in record_row checks the record as a whole.
bool write_key(Writer &w, zt_data_type_t type, const zt_value_t &key)
{
    bool nested = false;
    const uint64_t size = value_size(type, key, &nested);
    if (nested)
        return false;
    w.put32(static_cast<uint32_t>(type));
    const size_t at = w.size();
    pack_value(w, type, key);
    w.zeros(at + size - w.size());
    return true;
}

bool columns_given(char **names, zt_value_t **values, zt_data_type_t *types, uint32_t count)
{
    // A count of zero is accepted even with null arrays, since the loops in write_names and
    // write_values then never touch them.
    if (count == 0)
        return true;
    if (!names || !values || !types)
        return false;
    for (uint32_t j = 0; j < count; ++j)
        if (!names[j] || !values[j])
            return false;
    return true;
}

// Releases the strings and other blocks that a row fetch left in the values. Only types flagged as
// pointers are touched, since ptr_char is an address only for those. Nulling it afterwards makes a
// second call on the same values harmless, as free ignores null.
void free_values(std::vector<zt_value_t> &values, const std::vector<zt_data_type_t> &types)
{
    for (size_t j = 0; j < values.size(); ++j)
        if (cu_dtc_has(types[j], CU_DTC_POINTER)) {
            free(values[j].ptr_char);
            values[j].ptr_char = nullptr;
        }
}

} // namespace

// Releases only what open obtained: a null metadata or zero handle means that step never
// succeeded. This lets write_table_record return or throw at any point without its own cleanup.
OpenTable::~OpenTable()
{
    if (metadata)
        sr_free_table_metadata(metadata);
    if (handle)
        sr_close_table(handle);
}

// Each failing call resets its own member, so the destructor does not release something never
// obtained. If only the metadata call fails, the handle stays set and the destructor closes it.
int OpenTable::open(sr_opaque_handle_t tree, const char *name)
{
    if (int rc = sr_open_table(tree, name, 1, &handle)) {
        handle = 0;
        return registry_error(rc, "sr_open_table", name);
    }
    if (int rc = sr_get_table_metadata(handle, 1, &metadata)) {
        metadata = nullptr;
        return registry_error(rc, "sr_get_table_metadata", name);
    }
    // Columns without definitions would make the loop in write_table_record read through null. A
    // table with no columns at all passes.
    if (!metadata->column_definitions && metadata->number_of_columns)
        return registry_error(SR_ALL_METADATA_INVALID, "sr_get_table_metadata", name);
    return 0;
}

// After the common header come the 32-bit size, the contents and zeros up to a multiple of 8: 13
// bytes get 3 zeros, 16 get none. The caller name in the error can be fixed, because
// vu_bld_changes_1 passes no saved values and begin cannot fail without them.
int write_file_record(Writer &w, uint32_t id, const std::vector<uint8_t> &contents,
                      const zt_structured_data_t *saved)
{
    size_t start;
    if (!begin(w, kReplaceFile, id, saved, start))
        return unfit("vu_replace_file_1", "");
    // Contents too large for 32 bits would lose their upper part in this cast, but the record is
    // then over the limit in finish and is refused.
    w.put32(static_cast<uint32_t>(contents.size()));
    w.put(contents.data(), contents.size());
    w.zeros((8 - contents.size() % 8) % 8);
    if (!finish(w, start))
        return no_memory(w.size());
    return 0;
}

// Copies a whole table into one record: a single names block carrying the row count, then one
// values part per row, in index order. Both vu_replace_table_1 and vu_bld_changes_1 use it, hence
// the caller's name as a parameter for errors.
int write_table_record(Writer &w, uint32_t id, const char *table, sr_opaque_handle_t tree,
                       const zt_structured_data_t *saved, const char *caller)
{
    OpenTable t;
    if (int rc = t.open(tree, table))
        return rc;
    std::vector<char *> names;
    std::vector<zt_data_type_t> types;
    for (uint32_t j = 0; j < t.metadata->number_of_columns; ++j) {
        const sr_column_t &c = t.metadata->column_definitions[j];
        // System columns are left out, so count can be smaller than number_of_columns and must be
        // the one used from here on.
        if (c.qualifier == SR_SYSTEM)
            continue;
        // The name pointers belong to the metadata, so t has to outlive every use of names.
        names.push_back(c.name);
        types.push_back(c.type);
    }
    const uint32_t rows = t.metadata->number_of_rows;
    const auto count = static_cast<uint32_t>(names.size());
    size_t start;
    if (!begin(w, kReplaceTable, id, saved, start) ||
        !write_names(w, names.data(), types.data(), count, rows))
        return unfit(caller, table);
    std::vector<zt_value_t> values(count);
    std::vector<zt_value_t *> pointers(count);
    // These addresses hold only while values keeps its size; the loop below refills the elements
    // but never resizes the vector.
    for (uint32_t j = 0; j < count; ++j)
        pointers[j] = &values[j];
    for (uint32_t i = 0; i < rows; ++i) {
        // Clears every value before the fetch, so nothing from the previous row can be packed or
        // freed as if it belonged to this one.
        std::fill(values.begin(), values.end(), zt_value_t{});
        int rc = sr_get_fields_by_index(t.handle, static_cast<int>(i), names.data(), pointers.data(), count);
        if (rc != 0) {
            free_values(values, types);
            return registry_error(rc, "sr_get_fields_by_index", table);
        }
        bool fits;
        // Growing the Writer can throw, and the fetched blocks are plain pointers that no
        // destructor frees. They are released here before the exception goes on to the bad_alloc
        // handler of record or vu_bld_changes_1.
        try {
            fits = write_values(w, pointers.data(), types.data(), count);
        } catch (...) {
            free_values(values, types);
            throw;
        }
        free_values(values, types);
        if (!fits)
            return unfit(caller, table);
    }
    if (!finish(w, start))
        return no_memory(w.size());
    return 0;
}

} // namespace zt::vu

namespace {

// The steps every recording function shares: the handle, the object and its type, the
// record built whole, then appended and the object flagged.
template <typename Build>
int record(vu_handle_t h, uint32_t id, uint32_t type, Build build)
{
    if (!h)
        return null_handle();
    const long i = h->find(id);
    // An unknown id and an id of the wrong type give the same error. The test for a negative index
    // has to come first, since i is then used as a subscript.
    if (i < 0 || h->image.entries[i].type != type)
        return bad_object(id);
    Writer w;
    // The exported functions are called through a C interface, so running out of memory is turned
    // into an error here instead of leaving as an exception.
    try {
        if (int rc = build(w, h->image.entries[i].path))
            return rc;
    } catch (const std::bad_alloc &) {
        no_memory(w.size());
        return -1;
    }
    if (!h->recording.append(w.bytes.data(), w.size())) {
        no_memory(w.size());
        return -1;
    }
    // Flagged only once the append has succeeded. vu_get_updates_1 relies on these flags both to
    // know that there is something to hand out and to list the changed objects.
    h->recording_flags.mark(static_cast<size_t>(i));
    return ok();
}

// Kinds 3 to 5: names block of one row, its values part, then what the kind adds.
template <typename Tail>
int record_row(vu_handle_t h, uint32_t id, uint32_t kind, const char *caller, char **names,
               zt_value_t **values, zt_data_type_t *types, uint32_t count,
               const zt_structured_data_t *saved, Tail tail)
{
    return record(h, id, VU_OBJ_TABLE, [&](Writer &w, const std::string &table) {
        if (!columns_given(names, values, types, count))
            return registry_error(SR_NULL_POINTER, caller, table.c_str());
        size_t start;
        // The order of these calls is the order of the parts in the record, and the first failure
        // stops the rest.
        if (!begin(w, kind, id, saved, start) || !write_names(w, names, types, count, 1) ||
            !write_values(w, values, types, count) || !tail(w))
            return unfit(caller, table);
        if (!finish(w, start))
            return no_memory(w.size());
        return 0;
    });
}

} // namespace

extern "C" {

ZT_EXPORT int vu_replace_file_1(vu_handle_t h, zt_uint32_t id, const char *contents_path,
                                zt_structured_data_t *saved)
{
    TraceCall trace(37, 38);
    return trace.done(record(h, id, VU_OBJ_FILE, [&](Writer &w, const std::string &) {
        if (!contents_path)
            return raise(VU_E_OPEN, M_OPEN, EFAULT, "");
        std::vector<uint8_t> contents;
        // The file is read during this call, so later edits to it do not alter the recorded
        // change.
        if (int rc = read_whole_file(contents_path, contents))
            return rc;
        return write_file_record(w, id, contents, saved);
    }));
}

ZT_EXPORT int vu_add_row_1(vu_handle_t h, zt_uint32_t id, char **column_names, zt_value_t **values,
                           zt_data_type_t *types, zt_uint32_t count, zt_structured_data_t *saved)
{
    TraceCall trace(39, 40);
    return trace.done(record_row(h, id, kAddRow, "vu_add_row_1", column_names, values, types, count,
                                 saved, [](Writer &) { return true; }));
}

ZT_EXPORT int vu_set_fields_by_key_1(vu_handle_t h, zt_uint32_t id, zt_value_t key,
                                     zt_data_type_t key_type, char **column_names,
                                     zt_value_t **values, zt_data_type_t *types,
                                     zt_uint32_t count, zt_structured_data_t *saved)
{
    TraceCall trace(41, 42);
    return trace.done(record_row(h, id, kSetByKey, "vu_set_fields_by_key_1", column_names, values,
                                 types, count, saved,
                                 [&](Writer &w) { return write_key(w, key_type, key); }));
}

ZT_EXPORT int vu_set_fields_by_index_1(vu_handle_t h, zt_uint32_t id, zt_uint32_t row_index,
                                       char **column_names, zt_value_t **values,
                                       zt_data_type_t *types, zt_uint32_t count,
                                       zt_structured_data_t *saved)
{
    TraceCall trace(43, 44);
    return trace.done(record_row(h, id, kSetByIndex, "vu_set_fields_by_index_1", column_names,
                                 values, types, count, saved, [&](Writer &w) {
                                     // The index goes into the record as the caller gave it; the
                                     // table is not opened here.
                                     w.put32(row_index);
                                     return true;
                                 }));
}

ZT_EXPORT int vu_delete_rows_1(vu_handle_t h, zt_uint32_t id, const char *selection,
                               zt_structured_data_t *saved)
{
    TraceCall trace(45, 46);
    return trace.done(record(h, id, VU_OBJ_TABLE, [&](Writer &w, const std::string &table) {
        size_t start;
        if (!begin(w, kDeleteRows, id, saved, start))
            return unfit("vu_delete_rows_1", table);
        // A null selection is recorded as an empty string, so the record always holds a terminated
        // text.
        const char *text = selection ? selection : "";
        w.put(text, strlen(text) + 1);
        w.pad4();
        if (!finish(w, start))
            return no_memory(w.size());
        return 0;
    }));
}

// The object changed is the one named by id; the rows come from table_name in the given tree, read
// at the time of the call.
ZT_EXPORT int vu_replace_table_1(vu_handle_t h, zt_uint32_t id, const char *table_name,
                                 sr_opaque_handle_t tree, zt_structured_data_t *saved)
{
    TraceCall trace(49, 50);
    return trace.done(record(h, id, VU_OBJ_TABLE, [&](Writer &w, const std::string &) {
        return write_table_record(w, id, table_name, tree, saved, "vu_replace_table_1");
    }));
}

// Changes gather in recording while pending holds the set being handed out. Until
// vu_clear_updates_1 is called, repeated calls return the same pending set, and newer changes wait
// in recording. The returned memory still belongs to the handle and must not be freed by the
// caller. With nothing recorded, the call succeeds with a null buffer and length 0.
ZT_EXPORT int vu_get_updates_1(vu_handle_t h, void **buffer, zt_uint32_t *length)
{
    if (info_on())
        trace_id(4);
    if (!h || !buffer || !length) {
        if (info_on())
            trace_id(6);
        return null_handle();
    }
    // The buffer and its flags must be swapped together, or the version list would not match the
    // records.
    if (h->pending_flags.count == 0) {
        h->recording.swap(h->pending);
        std::swap(h->recording_flags, h->pending_flags);
    }
    *buffer = nullptr;
    *length = 0;
    if (h->pending_flags.count != 0) {
        const uint32_t n = h->pending_flags.count;
        const uint32_t size = static_cast<uint32_t>(sizeof(VersionRecord) + sizeof(VersionItem) * n);
        // Room is reserved but the used size is not advanced, so a repeated call writes the
        // version record over the earlier one instead of adding another. On failure the pending
        // set is kept, and the next call tries again.
        if (!h->pending.grow(size)) {
            no_memory(size);
            if (info_on())
                trace_id(6);
            return -1;
        }
        const uint64_t t = static_cast<uint32_t>(time(nullptr));
        // The upper 32 bits are a counter and the lower 32 the current time. A version with
        // counter 5 becomes 6 with the new time, so it compares higher even if the clock has gone
        // back.
        auto next = [t](uint64_t v) { return (((v >> 32) + 1) << 32) | t; };
        uint8_t *at = h->pending.data() + h->pending.used();
        VersionRecord v{size, kVersionHeader, 0, 0, next(h->image.set_version), n};
        memcpy(at, &v, sizeof v);
        // Counts the items written, while i runs over all entries. The space was sized from the
        // flag count, so that count must equal the number of flags set.
        size_t k = 0;
        for (size_t i = 0; i < h->image.entries.size(); ++i) {
            if (!h->pending_flags.flag[i])
                continue;
            VersionItem item{h->image.entries[i].id, next(h->image.entries[i].version)};
            memcpy(at + sizeof v + sizeof item * k++, &item, sizeof item);
        }
        const uint32_t total = h->pending.used() + size;
        // The buffer's first field receives the full length, including the version record that
        // used() leaves out.
        memcpy(h->pending.data(), &total, sizeof total);
        *buffer = h->pending.data();
        *length = total;
    }
    if (info_on())
        trace_buffer(5, *buffer, *length);
    return ok();
}

ZT_EXPORT int vu_clear_updates_1(vu_handle_t h)
{
    if (info_on())
        trace_id(7);
    if (!h) {
        if (info_on())
            trace_id(9);
        return null_handle();
    }
    // Keeps the storage for reuse and drops everything after its header. Without storage there is
    // no header to keep.
    if (!h->pending.empty_storage())
        h->pending.set_used(sizeof(BufferHeader));
    // A count of zero is what lets the next vu_get_updates_1 swap in the changes recorded
    // meanwhile.
    h->pending_flags.reset(h->image.entries.size());
    if (info_on())
        trace_id(8);
    return ok();
}

// Builds full replacement records for the objects whose version is newer than the caller's, or for
// all of them when versions is null. Nothing in the handle's buffers or flags changes. The result
// is a separate malloc block that passes to the caller; on any error, or with nothing newer, it
// stays null with length 0.
ZT_EXPORT int vu_bld_changes_1(vu_handle_t h, const void *versions, sr_opaque_handle_t tree,
                               void **buffer, zt_uint32_t *length)
{
    TraceCall trace(47, 48);
    if (!h || !buffer || !length)
        return trace.done(null_handle());
    *buffer = nullptr;
    *length = 0;
    const size_t n = h->image.entries.size();
    std::vector<size_t> taken;
    try {
        if (!versions) {
            for (size_t i = 0; i < n; ++i)
                taken.push_back(i);
        } else {
            VersionsHeader vh;
            memcpy(&vh, versions, sizeof vh);
            // The length is tested first so that the subtraction cannot wrap. Dividing the
            // remaining bytes, rather than multiplying count, avoids overflow with a huge count.
            if (vh.length < sizeof vh || vh.count > (vh.length - sizeof vh) / sizeof(VersionItem))
                return trace.done(raise(VU_E_DECODE, M_DECODE, EINVAL, "unpack_values"));
            if (vh.set_version == h->image.set_version)
                return trace.done(ok());
            if (vh.set_version > h->image.set_version)
                return trace.done(raise(VU_E_HANDLE, M_VERSION_AHEAD,
                                        static_cast<unsigned long long>(vh.set_version),
                                        static_cast<unsigned long long>(h->image.set_version)));
            std::vector<uint8_t> seen(n, 0);
            const auto *items = static_cast<const uint8_t *>(versions) + sizeof vh;
            for (uint32_t k = 0; k < vh.count; ++k) {
                VersionItem item;
                memcpy(&item, items + sizeof item * k, sizeof item);
                const long i = h->find(item.id);
                // Ids not in the image are passed over, and seen keeps an id listed twice from
                // producing two records.
                if (i >= 0 && !seen[i] && h->image.entries[i].version > item.version) {
                    seen[i] = 1;
                    taken.push_back(static_cast<size_t>(i));
                }
            }
        }
        if (taken.empty())
            return trace.done(ok());

        Writer w;
        // The length is left at 0 and patched once the whole buffer has been built.
        BufferHeader bh{0, 0, 1, 0};
        w.put(&bh, sizeof bh);
        for (size_t i : taken) {
            const Entry &e = h->image.entries[i];
            int rc;
            if (e.type == VU_OBJ_FILE) {
                std::vector<uint8_t> contents;
                rc = read_whole_file(e.path.c_str(), contents);
                if (rc == 0)
                    rc = write_file_record(w, e.id, contents, nullptr);
            } else {
                rc = write_table_record(w, e.id, e.path.c_str(), tree, nullptr, "vu_bld_changes_1");
            }
            if (rc != 0)
                return trace.done(rc);
        }
        // The length field counts 12 bytes past the list; they are zero.
        const auto count = static_cast<uint32_t>(taken.size());
        // For 2 objects the length is 40 + 24 = 64. Unlike vu_get_updates_1, this writes the
        // current versions, not the next ones, since the records describe the present state.
        VersionRecord v{static_cast<uint32_t>(40 + 12 * static_cast<uint64_t>(count)), kVersionHeader,
                        0, 0, h->image.set_version, count};
        w.put(&v, sizeof v);
        for (size_t i : taken) {
            VersionItem item{h->image.entries[i].id, h->image.entries[i].version};
            w.put(&item, sizeof item);
        }
        w.zeros(12);
        if (w.size() > 0xFFFF0000u)
            return trace.done(no_memory(w.size()));
        w.set32(0, static_cast<uint32_t>(w.size()));
        // The Writer's bytes vanish on return, so the result is copied to a block of its own.
        auto *out = static_cast<uint8_t *>(malloc(w.size()));
        if (!out)
            return trace.done(no_memory(w.size()));
        memcpy(out, w.bytes.data(), w.size());
        *buffer = out;
        *length = static_cast<zt_uint32_t>(w.size());
        return trace.done(ok());
    } catch (const std::bad_alloc &) {
        // The Writer is out of scope here, so the size reported is 0.
        return trace.done(no_memory(0));
    }
}

} // extern "C"
