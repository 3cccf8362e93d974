// Inside the versioned-update library: the update context, the growable buffers with
// their change flags, error raising, tracing, and the value codec shared by the
// recording side (packing) and the apply side (bounded decoding).
#pragma once

#include <stdarg.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include <vu_api.h>

#include "vu_format.h"

namespace zt::vu {

// ---- Errors ------------------------------------------------------------------------
// Message numbers of the set: n is 2641-(199 + n).
enum Msg {
    M_TRACE = 1, M_OBJECT = 2, M_ALLOC = 3, M_HANDLE = 4, M_VERSION_PATH = 5, M_OPEN = 6,
    M_STAT = 7, M_READ = 8, M_INCOMPATIBLE = 9, M_WRITE = 10, M_UNKNOWN_ID = 11,
    M_NO_BUFFER = 12, M_RENAME = 13, M_REGISTRY = 14, M_DECODE = 15, M_VERSION_AHEAD = 16,
    M_APPLY_CB = 17, M_COMMIT_CB = 18, M_CALLBACK_ID = 19,
};

// Sets the thread's error (catalog "zt_vu.cat", set 1, message msgnum with its default
// text and the inserts) and returns err.
int raise(int err, int msgnum, ...);
int no_memory(uint64_t bytes);
int registry_error(int code, const char *function, const char *table);
int bad_object(uint32_t id);
int null_handle();
// Success: clears the thread's error and returns 0.
int ok();

// ---- Tracing -----------------------------------------------------------------------
extern "C" unsigned char vu_detail[2];
inline bool info_on() { return vu_detail[1] != 0; }
int register_trace(); // once per process; 0, 35 or the trace library's error
void trace_id(uint32_t id);
void trace_int(uint32_t id, int64_t value);
void trace_text(uint32_t id, const char *text);
void trace_buffer(uint32_t id, const void *buffer, uint32_t length);

// Entry and exit records of one exported function; the exit record carries the result.
class TraceCall {
public:
    TraceCall(uint32_t entry, uint32_t exit) : exit_(exit) { if (info_on()) trace_id(entry); }
    int done(int result) { if (info_on()) trace_int(exit_, result); return result; }
private:
    uint32_t exit_;
};

// ---- Buffers -----------------------------------------------------------------------
// malloc'd storage (vu_bld_changes_1 hands it to the caller, who frees it), growing to
// multiples of 4096 bytes; a new storage starts with the buffer header.
class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer &) = delete;
    Buffer &operator=(const Buffer &) = delete;
    ~Buffer() { free(data_); }
    void swap(Buffer &other);
    // Room for `bytes` more; false when the storage cannot grow.
    bool grow(uint64_t bytes);
    bool append(const void *bytes, size_t n);
    uint8_t *data() { return data_; }
    uint32_t used() const { return used_; }
    void set_used(uint32_t used) { used_ = used; }
    bool empty_storage() const { return data_ == nullptr; }
    uint8_t *release() { uint8_t *p = data_; data_ = nullptr; capacity_ = used_ = 0; return p; }
private:
    uint8_t *data_ = nullptr;
    uint32_t capacity_ = 0;
    uint32_t used_ = 0;
};

// Which objects (by image index) have a recorded change.
struct Flags {
    uint32_t count = 0;
    std::vector<uint8_t> flag;
    void reset(size_t objects) { count = 0; flag.assign(objects, 0); }
    void mark(size_t i) { if (!flag[i]) { flag[i] = 1; ++count; } }
};

// ---- Codec -------------------------------------------------------------------------
// Bytes being written, with zeroes wherever the layout leaves a byte unset.
class Writer {
public:
    std::vector<uint8_t> bytes;
    size_t size() const { return bytes.size(); }
    void put(const void *p, size_t n);
    void put32(uint32_t v) { put(&v, 4); }
    void put16(uint16_t v) { put(&v, 2); }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void pad4() { zeros((4 - bytes.size() % 4) % 4); }
    void set32(size_t at, uint32_t v);
};

// Size of a value by the sizing rule; 0 for types that pack nothing. Sets *nested when
// the value holds structured data inside structured data, which is not packed.
uint64_t value_size(zt_data_type_t type, const zt_value_t &value, bool *nested);
uint64_t sd_size(const zt_structured_data_t *sd, bool *nested);
void pack_value(Writer &w, zt_data_type_t type, const zt_value_t &value);
void pack_sd(Writer &w, const zt_structured_data_t *sd);

// One decoding failure: the code and the routine ("unpack_values" or "unpack_sd").
struct DecodeError {
    int code = 0;
    const char *routine = "unpack_values";
};

// Blocks allocated while decoding (arrays and structured data), freed together.
class Owned {
public:
    Owned() = default;
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
    ~Owned() { clear(); }
    void *alloc(size_t bytes);
    void clear();
private:
    std::vector<void *> blocks_;
};

// A bounded view of bytes; every read checks the remaining length first.
class Reader {
public:
    Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
    size_t left() const { return n_ - pos_; }
    size_t pos() const { return pos_; }
    const uint8_t *here() const { return p_ + pos_; }
    bool get(void *out, size_t n);
    bool get32(uint32_t &v) { return get(&v, 4); }
    bool skip(size_t n);
private:
    const uint8_t *p_;
    size_t n_;
    size_t pos_ = 0;
};

bool unpack_value(Reader &r, uint32_t type, zt_value_t &out, Owned &owned, DecodeError &err,
                  bool in_sd);
bool unpack_sd(Reader &r, zt_structured_data_t **out, Owned &owned, DecodeError &err);

// Columns of a names block; the names point into the buffer.
struct Columns {
    std::vector<char *> names;
    std::vector<zt_data_type_t> types;
    uint32_t rows = 0;
};

// One row decoded: values in column order and the pointers the registry takes.
struct Row {
    std::vector<zt_value_t> values;
    std::vector<zt_value_t *> pointers;
    Owned owned;
};

// One change record of an update buffer, checked whole and decoded.
struct Change {
    uint32_t kind = 0;
    uint32_t id = 0;
    uint32_t offset = 0; // of the record in the buffer
    long object = -1;    // index in the version image, once found
    zt_structured_data_t *saved = nullptr;
    Owned saved_owned;
    Columns columns;
    Row row;                       // kinds 3 to 5
    uint32_t rows_offset = 0;      // kind 2: the first values part, from the buffer start
    uint32_t rows_end = 0;         // kind 2: end of the record
    zt_data_type_t key_type = ZT_UNKNOWN;
    zt_value_t key{};
    Owned key_owned;
    uint32_t row_index = 0;
    const char *selection = nullptr;
    const uint8_t *contents = nullptr;
    uint32_t size = 0;
    // kind 7
    uint64_t set_version = 0;
    std::vector<std::pair<uint32_t, uint64_t>> versions;
};

// Checks and decodes every record of an update buffer whose total length is its first
// word (the caller guarantees that many readable bytes). False with err on the first
// record that breaks the layout; nothing is left allocated then.
bool parse_buffer(const uint8_t *buffer, std::vector<std::unique_ptr<Change>> &out,
                  DecodeError &err);
// Decodes one values part of a kind 2 record at `offset` into row; the new offset.
bool unpack_row(const uint8_t *buffer, uint32_t &offset, uint32_t end, const Columns &columns,
                Row &row, DecodeError &err);

// ---- Context -----------------------------------------------------------------------
struct Entry {
    uint32_t id = 0;
    uint16_t type = 0;
    uint64_t version = 0;
    std::string path;
};

// The version image in memory and its serialised form.
struct Image {
    uint64_t set_version = 0;
    std::vector<Entry> entries;
    std::vector<uint8_t> serialise() const;
};
// Reads a version file's bytes. False when they count as absent (short, or entries and
// paths that do not lie inside the bytes).
bool parse_image(const uint8_t *bytes, size_t size, Image &out);

struct Callback {
    vu_callback_t fn = nullptr;
    void *arg = nullptr;
};
enum Phase { kApply = 0, kCommit = 1, kAbort = 2 };

} // namespace zt::vu

struct vu_context {
    std::string version_path;
    int fd = -1;
    zt::vu::Image image;
    zt::vu::Buffer recording, pending;
    zt::vu::Flags recording_flags, pending_flags;
    std::vector<uint8_t> versions;
    std::vector<uint64_t> applied;
    uint64_t applied_set = 0;
    zt::vu::Callback callbacks[3][7];
    const uint8_t *applied_buffer = nullptr;
    std::vector<std::unique_ptr<zt::vu::Change>> applied_changes;

    ~vu_context();
    // Index of the first entry with this id, or -1.
    long find(uint32_t id) const;
};

namespace zt::vu {
// Discards temporary copies after an interrupted or failed update (see vu_init_1). A
// copy whose object is missing takes its place only with adopt_lone (the rule
// for a set that has been committed before).
void settle_copies(vu_context *ctx, sr_opaque_handle_t tree, bool adopt_lone = true);

// A commit's intent record (vu_intent.cpp): the new version image and the objects
// whose copies the commit moves into place.
struct IntentItem {
    uint32_t id = 0;
    uint16_t type = 0;
    bool moved = false;
    uint64_t version = 0;
};
struct Intent {
    uint64_t set_version = 0;
    std::vector<IntentItem> entries;
};
std::vector<uint8_t> serialise_intent(const Intent &intent);
// False for bytes that are not one whole record.
bool parse_intent(const uint8_t *bytes, size_t size, Intent &out);
// Writes the record whole beside the version file; 0 or the error raised.
int write_intent(vu_context *ctx, const Intent &intent);
void remove_intent(vu_context *ctx);
// Puts the table at path + "__tmp" in place of the table at path in one durable
// commit (the entry pointed at the copy's files, or where the tree cannot, its contents
// copied and the copy deleted after). Idempotent until the copy is gone, so a commit
// cut short anywhere is finished by doing it again. 0 or the error raised.
int install_table_copy(sr_opaque_handle_t tree, const std::string &path);
// Finishes a commit that a record left behind: moves the copies still waiting, writes
// the version file with the record's image and removes the record. 0 (also when there
// is none) or the error raised; the record stays then.
int roll_forward(vu_context *ctx, sr_opaque_handle_t tree);
// Rewrites the version file through "<path>.tmp" and a rename; 0 or the error raised.
int write_version_file(vu_context *ctx);
// Creates (replacing whatever is there) a file with exactly these bytes, fsync'd; 0 or
// the error raised (6 open, 9 write).
int write_whole_file(const std::string &path, const void *bytes, size_t n, int *fd_out);
// fsync of a path's directory; errno or 0.
int sync_directory_of(const std::string &path);
// Reads a whole regular file (errors 6, 7, 13 with the path).
int read_whole_file(const char *path, std::vector<uint8_t> &out);
// A table opened (mode 1) with its metadata and every column definition; closed and
// freed on every way out.
struct OpenTable {
    sr_opaque_handle_t handle = 0;
    sr_table_metadata_t *metadata = nullptr;
    OpenTable() = default;
    OpenTable(const OpenTable &) = delete;
    OpenTable &operator=(const OpenTable &) = delete;
    ~OpenTable();
    // 0, or error 12 naming the failed registry function and the table.
    int open(sr_opaque_handle_t tree, const char *name);
};
// A kind 2 record of the table's current rows, appended to w (error 12 on failure).
int write_table_record(Writer &w, uint32_t id, const char *table, sr_opaque_handle_t tree,
                       const zt_structured_data_t *saved, const char *caller);
int write_file_record(Writer &w, uint32_t id, const std::vector<uint8_t> &contents,
                      const zt_structured_data_t *saved);
} // namespace zt::vu
