// The topology table: a tree's directory entries as rows keyed by absolute path. Since
// rows lie in byte order of their paths, a directory's entries follow its own row, and
// every listing or subtree walk is a scan from that row while the paths keep its
// prefix; the direct children are the rows that extend "D/" by a name without "/".
// Recursive listings use an explicit stack, so that no path depth can exhaust the
// thread's stack.
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>

#include <SRTopologyTable.h>

#include "sr_internal.h"
#include "sr_tabledat_internal.h"

using namespace sr_layout;

// These arrays, kTypes and the zt_value_t arrays below share one order, so a change to one must be
// made in the others. Position i is table column i + 1, because column 0 is the table's own
// "RowChangeCounter": "acls" is at position 2 and is column 3.
const char *const SRTopologyTable::ColumnNames[5] = {"path", "type", "acls", "persistentPath", "id"};
const unsigned int SRTopologyTable::ColumnIndices[5] = {1, 2, 3, 4, 5};

namespace {

constexpr unsigned int kColumns = 6; // "RowChangeCounter" and the five
const zt_data_type_t kTypes[5] = {ZT_CHAR_PTR, ZT_UINT32, ZT_UINT32, ZT_CHAR_PTR, ZT_RSRC_HANDLE_PTR};

// Null is stored as "", so an Entry's texts are never null once it is built. The copy comes from
// strdup and has to be released with free, not delete.
char *copyText(const char *text)
{
    char *copy = strdup(text ? text : "");
    if (!copy)
        throw SRException(SR_CANNOT_MALLOC);
    return copy;
}

// Stored numbers past SR_REGISTRY, the highest value accepted here, become SR_UNKNOWN_ENTRY, so a
// strange row is still listed instead of yielding an invalid enum value.
sr_entry_t asEntry(zt_uint32_t v) { return v <= SR_REGISTRY ? static_cast<sr_entry_t>(v) : SR_UNKNOWN_ENTRY; }

// A malloc'd copy of text converted with `out` (none: copied as it is).
char *callerText(cu_iconv *out, const char *text)
{
    if (!out)
        return copyText(text);
    unsigned int inLength = 0, outLength = 0;
    char *converted = nullptr;
    if (int rc = cu_iconv_str_1(out, 0, const_cast<char *>(text), &inLength, &converted, &outLength))
        throw SRException(serviceFailure(rc));
    return converted;
}

// The rows below directory `path` begin with this.
std::string below(const std::string &path) { return path.size() == 1 ? path : path + "/"; }

bool startsWith(const char *text, const std::string &prefix)
{
    return std::strncmp(text, prefix.c_str(), prefix.size()) == 0;
}

} // namespace

namespace sr_internal {

// Builds the id from the process id and a microsecond count that never repeats within the process.
// Returns -1 only for a null handle.
int CreateResourceHandle(zt_resource_handle_t *handle)
{
    if (!handle)
        return -1;
    static std::mutex mutex;
    static long long last = 0;
    struct timeval now;
    gettimeofday(&now, nullptr);
    long long micros = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec;
    {
        std::lock_guard<std::mutex> hold(mutex);
        // Two calls in one microsecond, or a clock set back, would otherwise give equal ids. If
        // both calls read 5000000, the first gets id3 = 5, id4 = 0 and the second id3 = 5, id4 =
        // 1.
        if (micros <= last)
            micros = last + 1;
        last = micros;
    }
    handle->header = static_cast<zt_uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
    handle->id.id1 = 0;
    handle->id.id2 = static_cast<zt_uint32_t>(getpid());
    handle->id.id3 = static_cast<zt_uint32_t>(micros / 1000000);
    handle->id.id4 = static_cast<zt_uint32_t>(micros % 1000000);
    return 0;
}

} // namespace sr_internal

// ---- Entry ------------------------------------------------------------------------

SRTopologyTable::Entry::Entry() : Entry("", SR_TABLE, 0, "") {}

// The pointers start as null and commonConstructor fills them. mask_ starts at 0, since no field
// has been changed through a setter yet.
SRTopologyTable::Entry::Entry(const char *path, sr_entry_t type, unsigned int acls, const char *persistentPath)
    : path_(nullptr), type_(type), acls_(acls), persistentPath_(nullptr), id_{}, mask_(0)
{
    commonConstructor(path, persistentPath);
}

SRTopologyTable::Entry::Entry(const char *path, sr_entry_t type, unsigned int acls, const char *persistentPath,
                              zt_resource_handle_t id)
    : Entry(path, type, acls, persistentPath)
{
    id_ = id;
}

// Differs from the constructor above for a null id: the entry then gets a newly generated handle.
SRTopologyTable::Entry::Entry(const char *path, sr_entry_t type, unsigned int acls, const char *persistentPath,
                              zt_resource_handle_t *id)
    : Entry(path, type, acls, persistentPath)
{
    if (id)
        id_ = *id;
    else
        sr_internal::CreateResourceHandle(&id_);
}

SRTopologyTable::Entry::Entry(const Entry &other)
    : path_(nullptr), type_(other.type_), acls_(other.acls_), persistentPath_(nullptr), id_(other.id_),
      mask_(other.mask_)
{
    commonConstructor(other.path_, other.persistentPath_);
}

SRTopologyTable::Entry &SRTopologyTable::Entry::operator=(const Entry &other)
{
    if (this != &other) {
        // Both copies exist before anything is freed, so a failed allocation leaves this entry
        // unchanged. The first is held by a unique_ptr because making the second can throw.
        std::unique_ptr<char, void (*)(void *)> path(copyText(other.path_), std::free);
        char *persistentPath = copyText(other.persistentPath_);
        std::free(path_);
        std::free(persistentPath_);
        path_ = path.release();
        persistentPath_ = persistentPath;
        type_ = other.type_;
        acls_ = other.acls_;
        id_ = other.id_;
        mask_ = other.mask_;
    }
    return *this;
}

SRTopologyTable::Entry::~Entry()
{
    std::free(path_);
    std::free(persistentPath_);
}

void SRTopologyTable::Entry::commonConstructor(const char *path, const char *persistentPath)
{
    path_ = copyText(path);
    try {
        persistentPath_ = copyText(persistentPath);
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the first copy
        // has to be freed here.
        std::free(path_);
        throw;
    }
}

void SRTopologyTable::Entry::setPath(const char *path)
{
    // Copying before freeing keeps the old path if memory runs out, and lets the argument point
    // into path_ itself. Unlike the other setters, this one leaves mask_ alone.
    char *copy = copyText(path);
    std::free(path_);
    path_ = copy;
}

void SRTopologyTable::Entry::setType(sr_entry_t type)
{
    // The mask_ bit records that the setter was called, even if the value is the same as before;
    // addEntry clears the bits again.
    type_ = type;
    mask_ |= kType;
}

void SRTopologyTable::Entry::setAcls(unsigned int acls)
{
    acls_ = acls;
    mask_ |= kAcls;
}

void SRTopologyTable::Entry::setPersistentPath(const char *path)
{
    char *copy = copyText(path);
    std::free(persistentPath_);
    persistentPath_ = copy;
    mask_ |= kPersistentPath;
}

void SRTopologyTable::Entry::setId(const zt_resource_handle_t *id)
{
    // A null id leaves id_ as it was, but the kId bit is set either way.
    if (id)
        id_ = *id;
    mask_ |= kId;
}

// ---- Iterator ---------------------------------------------------------------------

SRTopologyTable::Iterator::Iterator(SRTopologyTable *table, const SRString &prefix)
    : current_(0), count_(table->state().totalRows()), table_(table)
{
    // An iterator stands on row 0 until first() has been called, whatever its prefix. count_ is
    // the number of rows at construction and does not follow later additions or deletions.
    setPrefix(prefix);
}

SRTopologyTable::Iterator::Iterator(const Iterator &other) = default;

SRTopologyTable::Iterator::~Iterator() = default;

void SRTopologyTable::Iterator::setPrefix(const SRString &prefix)
{
    // The prefix is brought into the table's code set, because it is compared byte by byte with
    // stored paths.
    ConvertedText converted;
    if (int rc = converted.convert(table_->inHandle(), prefix))
        throw SRException(serviceFailure(rc));
    prefix_ = converted.text();
}

bool SRTopologyTable::Iterator::first(const SRString &s)
{
    // An empty argument keeps the prefix given earlier, which is how deleteEntry uses it.
    if (s.length() != 0)
        setPrefix(s);
    unsigned int row = 0;
    // This looks for a row whose path is the whole prefix, not for the first row that begins with
    // it. When false is returned, current_ is not a position to read from.
    bool found = table_->rowOfStoredPath(prefix_, row) == 0;
    current_ = row;
    return found;
}

// Moves on first and then tells whether the new row still has the prefix, despite the postfix
// form. The test is on text, not on path components: with prefix "/a" the rows "/a-b" and "/ab"
// pass too, so callers must filter for real descendants.
bool SRTopologyTable::Iterator::operator++(int)
{
    ++current_;
    // Has to come before getPath(), which throws once current_ has reached count_.
    if (current_ >= count_)
        return false;
    return std::strncmp(getPath(), prefix_, prefix_.length()) == 0;
}

SRTableDat::FieldRecord SRTopologyTable::Iterator::field(unsigned int column)
{
    if (current_ >= count_)
        throw SRException(SR_INVALID_ROW_INDEX);
    return table_->topologyField(current_, column);
}

// The two path getters return text in the table's code set; getEntry is the one that converts it
// for the caller.
const char *SRTopologyTable::Iterator::getPath() { return field(1).comparable().ptr_char; }
const char *SRTopologyTable::Iterator::getPersistentPath() { return field(4).comparable().ptr_char; }
sr_entry_t SRTopologyTable::Iterator::getType() { return asEntry(field(2).comparable().val_uint32); }
unsigned int SRTopologyTable::Iterator::getAcls() { return field(3).comparable().val_uint32; }

void SRTopologyTable::Iterator::getId(zt_resource_handle_t &id)
{
    std::memcpy(&id, field(5).comparable().ptr_rsrc_handle, sizeof id);
}

void SRTopologyTable::Iterator::getEntry(Entry &entry)
{
    // The texts and the id are fetched before the entry's old texts are freed, so a failed
    // conversion leaves the entry as it was.
    std::unique_ptr<char, void (*)(void *)> path(callerText(table_->outHandle(), getPath()), std::free);
    std::unique_ptr<char, void (*)(void *)> persistent(callerText(table_->outHandle(), getPersistentPath()),
                                                       std::free);
    zt_resource_handle_t id;
    getId(id);
    std::free(entry.path_);
    std::free(entry.persistentPath_);
    entry.path_ = path.release();
    entry.persistentPath_ = persistent.release();
    entry.type_ = getType();
    entry.acls_ = getAcls();
    entry.id_ = id;
}

SRTopologyTable::Entry *SRTopologyTable::Iterator::getEntry()
{
    // The caller owns the returned Entry and must delete it; the unique_ptr releases it if filling
    // it throws.
    auto entry = std::make_unique<Entry>();
    getEntry(*entry);
    return entry.release();
}

// ---- The table --------------------------------------------------------------------

SRTopologyTable::SRTopologyTable(const SRString &path, cu_iconv *in, cu_iconv *out) : SRTableDat(path, in, out)
{
    checkColumns();
}

SRTopologyTable::SRTopologyTable(const SRString &path, sr_storage_t storage, cu_iconv *in, cu_iconv *out)
    : SRTopologyTable(path, storage, path, in, out)
{
}

SRTopologyTable::SRTopologyTable(const SRString &name, sr_storage_t storage, const SRString &base, cu_iconv *in,
                                 cu_iconv *out)
    : SRTableDat(name, storage, base, in, out, 0)
{
    // The columns are added as one change under a checkpoint, which is rolled back if
    // defineColumns fails or throws.
    int rc = checkpoint(0, 0);
    if (rc == 0) {
        try {
            rc = defineColumns();
        } catch (...) {
            recover();
            markDeleted();
            throw;
        }
        // The comma expression rolls back but keeps the code from defineColumns, so the result of
        // recover() does not hide the first failure.
        rc = rc == 0 ? synchronize() : (recover(), rc);
    }
    if (rc != 0) {
        markDeleted(); // a table without its columns would be refused when opened
        throw SRException(rc);
    }
}

SRTopologyTable::~SRTopologyTable() = default;

int SRTopologyTable::checkpoint(unsigned int delta, unsigned char absolute)
{
    int rc = SRTableDat::checkpoint(delta, absolute);
    // Only a checkpoint that succeeded starts a new change, so a failed one does not clear the
    // flag of a change already under way.
    if (rc == 0)
        modified_ = false;
    return rc;
}

int SRTopologyTable::synchronize()
{
    // With nothing modified since the checkpoint, ending it by recover() loses nothing. Every
    // method that changes rows must therefore set modified_ first, or its change would be rolled
    // back here instead of committed.
    if (!modified_)
        return SRTableDat::recover();
    return SRTableDat::synchronize();
}

int SRTopologyTable::recover() { return SRTableDat::recover(); }

int SRTopologyTable::defineColumns()
{
    // Without this the constructor's synchronize() would take the recover() path and drop the new
    // columns.
    modified_ = true;
    zt_resource_handle_t none{};
    sr_column_struct_t defs[5];
    // Zeroing also supplies the default of "acls", which is not set below.
    std::memset(defs, 0, sizeof defs);
    for (unsigned int i = 0; i < 5; ++i) {
        defs[i].name = const_cast<char *>(ColumnNames[i]);
        defs[i].type = kTypes[i];
        defs[i].qualifier = i == 0 ? SR_PRIMARY_KEY : SR_STANDARD;
    }
    defs[0].default_value.ptr_char = const_cast<char *>("");
    defs[1].default_value.val_uint32 = SR_TABLE;
    defs[3].default_value.ptr_char = const_cast<char *>("");
    defs[4].default_value.ptr_rsrc_handle = &none;
    return addColumns(defs, 5, 1);
}

// The five columns as this class made them; anything else is a damaged or foreign table.
void SRTopologyTable::checkColumns()
{
    // Six columns are expected, the counter and the five, with the key on column 1, "path".
    // Searches and scans by path depend on that key.
    TableState st = state();
    if (st.totalColumns() != kColumns || !st.keyColumnIsEstablished() || st.keyColumnIndex() != 1)
        damaged();
    for (unsigned int i = 0; i < 5; ++i) {
        ColumnRecord column(this, ColumnIndices[i] * kCol);
        if (std::strcmp(column.name(), ColumnNames[i]) != 0 || column.type() != kTypes[i])
            damaged();
    }
}

// Takes columns 1 to 5 only: column 0 would index kTypes before its start. The row count is read
// afresh, so a row that has gone since an iterator took its count is refused.
SRTableDat::FieldRecord SRTopologyTable::topologyField(unsigned int row, unsigned int column)
{
    TableState st = state();
    if (row >= st.totalRows())
        throw SRException(SR_INVALID_ROW_INDEX);
    // Another process may have committed anything since the table was opened.
    if (st.totalColumns() != kColumns)
        damaged();
    // The offset counts whole rows of six slots, so row 2 begins at slot 12.
    FieldRecord field = RowRecord(this, row * kColumns * kSlotBytes).value(column);
    // The callers read a fixed member of the value union, so the stored type has to match before
    // the field is handed out.
    if (field.type() != kTypes[column - 1])
        damaged();
    return field;
}

sr_entry_t SRTopologyTable::typeAt(unsigned int row) { return asEntry(topologyField(row, 2).comparable().val_uint32); }

int SRTopologyTable::rowOfStoredPath(const char *path, unsigned int &row)
{
    // The path must be in the table's code set already; collect and Iterator convert theirs before
    // calling this.
    zt_value_t key = pointerValue(ZT_CHAR_PTR, path);
    return findKey(key, false, row, kScanBelow);
}

int SRTopologyTable::addEntry(const Entry &entry)
{
    modified_ = true;
    if (state().totalColumns() != kColumns)
        damaged();
    zt_value_t values[5];
    zt_value_t *fields[5];
    std::memset(values, 0, sizeof values);
    setupFieldsArray(fields, values);
    // The values borrow the entry's memory and are not to be passed to
    // FreeVariableLengthFieldValues, which would free texts the entry still owns.
    values[0].ptr_char = entry.path_;
    values[1].val_uint32 = rawEnum(entry.type_);
    values[2].val_uint32 = entry.acls_;
    values[3].ptr_char = entry.persistentPath_;
    values[4].ptr_rsrc_handle = const_cast<zt_resource_handle_t *>(&entry.id_);
    if (int rc = addRow(fields, 0, 0))
        return rc;
    // The bits are cleared only once the row has been added; after a failure the entry still shows
    // its changes.
    entry.mask_ = 0;
    return 0;
}

bool SRTopologyTable::locateEntry(const char *path, Entry &out)
{
    unsigned int row = 0;
    zt_value_t key = pointerValue(ZT_CHAR_PTR, path);
    if (findKey(key, true, row, kScanBelow) != 0)
        return false;
    zt_value_t values[5];
    zt_value_t *fields[5];
    // Zeroed before Release exists, so that an early return hands it null pointers and not stack
    // garbage.
    std::memset(values, 0, sizeof values);
    setupFieldsArray(fields, values);
    // Frees the fetched texts and handle on every way out, including a throw from copyText or
    // checkColumns.
    struct Release {
        zt_value_t *values;
        ~Release() { FreeVariableLengthFieldValues(values); }
    } release{values};
    unsigned int columns[5];
    std::memcpy(columns, ColumnIndices, sizeof columns);
    checkColumns();
    if (getFieldsByIndex(static_cast<int>(row), columns, 5, fields) != 0)
        return false;
    out.setPath(values[0].ptr_char);
    // The members are written directly and not through the setters, so reading an entry does not
    // mark its fields as changed.
    char *persistentPath = copyText(values[3].ptr_char);
    std::free(out.persistentPath_);
    out.persistentPath_ = persistentPath;
    out.type_ = asEntry(values[1].val_uint32);
    out.acls_ = values[2].val_uint32;
    std::memcpy(&out.id_, values[4].ptr_rsrc_handle, sizeof out.id_);
    return true;
}

int SRTopologyTable::renameEntry(const char *from, const char *to)
{
    Entry entry;
    if (!locateEntry(from, entry))
        return SR_NO_ENTRY;
    // The root's row is never deleted, so it cannot move.
    if (std::strcmp(entry.path(), "/") == 0)
        return SR_ILLEGAL_OPERATION;
    entry.setPath(to);
    // The new row is added before the old one is deleted, so a failure to add leaves the table
    // with the old entry.
    if (int rc = addEntry(entry))
        return rc;
    // Neither recursive nor forced, so a directory with entries is refused: renaming "/a" while
    // "/a/x" exists gives SR_DIRECTORY_NOT_EMPTY. The row just added for the new path is then
    // removed, and the first failure is the one reported.
    int rc = deleteEntry(from, 0, 0, 0);
    if (rc != 0)
        deleteEntry(to, 0, 0, 0);
    return rc;
}

int SRTopologyTable::deleteEntry(const char *path, unsigned int recursive, unsigned char force,
                                 unsigned char mustBeDirectory)
{
    modified_ = true;
    Iterator it(this, path);
    if (!it.first(""))
        return mustBeDirectory ? SR_NO_DIRECTORY : SR_NO_ENTRY;
    if (mustBeDirectory && it.getType() != SR_DIRECTORY)
        return SR_NO_DIRECTORY;
    // Copied, because the iterator moves on while both strings are still needed.
    const std::string self = it.getPath(), descendants = below(self);
    std::vector<unsigned int> rows;
    // The root's own row always stays; a recursive delete of "/" removes only what lies below it.
    if (self != "/")
        rows.push_back(it.currentRow());
    // The scan serves two purposes: collecting descendants, or finding one that forbids the
    // delete. With force and without recursive it is skipped, and only the entry's own row is
    // deleted.
    if (recursive || !force) {
        while (it++) {
            // Skip, do not stop: '-' sorts before '/', so "/a-b" lies between "/a" and "/a/x".
            // Deleting "/a" recursively must pass over the first and still reach the second.
            if (!startsWith(it.getPath(), descendants))
                continue;
            if (!recursive)
                return SR_DIRECTORY_NOT_EMPTY;
            rows.push_back(it.currentRow());
        }
    }
    // Rows are deleted together after the scan, so the row numbers stay valid while they are
    // collected. For an empty root the count is 0.
    return DeleteRows(this, rows.data(), static_cast<unsigned int>(rows.size()));
}

// Only the entry's path is used. Exactly that row goes, with no check for rows below it.
int SRTopologyTable::deleteEntry(Entry &entry)
{
    modified_ = true;
    unsigned int row = 0;
    zt_value_t key = pointerValue(ZT_CHAR_PTR, entry.path_);
    if (findKey(key, true, row, kScanBelow) != 0)
        return SR_KEY_NOT_FOUND;
    return DeleteRows(this, &row, 1);
}

// The listing in the engine's code set: a directory's direct children, then (recursive)
// for each child directory its container marker and its own listing, depth first.
int SRTopologyTable::collect(const char *path, unsigned int recursive, std::vector<Listed> &listed)
{
    ConvertedText key;
    if (int rc = key.convert(inHandle(), path))
        return serviceFailure(rc);
    unsigned int row = 0;
    // The order matters: typeAt may only be asked once the search has set row.
    if (!key.text() || rowOfStoredPath(key.text(), row) != 0 || typeAt(row) != SR_DIRECTORY)
        return SR_NO_DIRECTORY;
    const unsigned int rows = state().totalRows();
    // Appends the direct children of the directory at dirRow; returns its directories.
    auto children = [&](unsigned int dirRow) {
        std::vector<std::string> directories;
        const std::string dir = pathAt(dirRow), inside = below(dir);
        for (unsigned int r = dirRow + 1; r < rows; ++r) {
            const char *p = pathAt(r);
            if (!startsWith(p, dir))
                break; // past the directory's run of rows
            // For "/a" with rows "/a-b", "/a/x", "/a/x/y" and "/ab", only "/a/x" is listed: the
            // first and last lack "/a/", and the third has a further "/".
            if (!startsWith(p, inside) || std::strchr(p + inside.size(), '/'))
                continue;
            sr_entry_t type = typeAt(r);
            listed.push_back({p, type});
            if (type == SR_DIRECTORY)
                directories.push_back(p);
        }
        return directories;
    };
    // One directory being worked through: its child directories and the index of the next to
    // expand.
    struct Level {
        std::vector<std::string> directories;
        size_t next;
    };
    // A damaged table can hold a path twice or answer a search with another row: each
    // row is expanded once and only under its own path, so the walk ends within the rows.
    std::vector<bool> expanded(rows, false);
    if (row < rows)
        expanded[row] = true;
    std::vector<Level> stack;
    stack.push_back({children(row), 0});
    // Without recursive the loop does not run and the first level is the result. With it, a root
    // holding directory "/a", "/a/x" and "/b" lists "/a", "/b", the marker for "/a", then "/a/x".
    while (recursive && !stack.empty()) {
        Level &top = stack.back();
        if (top.next == top.directories.size()) {
            stack.pop_back();
            continue;
        }
        // Copied and counted before the push_back below, which may move the stack's storage and
        // leave top dangling.
        std::string dir = top.directories[top.next++];
        listed.push_back({dir, SR_DIRECTORY_CONTAINER});
        unsigned int dirRow = 0;
        if (rowOfStoredPath(dir.c_str(), dirRow) != 0 || dirRow >= rows || expanded[dirRow])
            continue;
        const char *stored = pathAt(dirRow);
        if (stored && dir == stored) {
            expanded[dirRow] = true;
            stack.push_back({children(dirRow), 0});
        }
    }
    return 0;
}

void SRTopologyTable::addListed(const std::vector<Listed> &listed, sr_entry_metadata_t *results,
                                sr_storage_t storage)
{
    // Counts the finished results, so that on a failure exactly those names are freed. The
    // caller's array must have room for all of listed.
    size_t done = 0;
    try {
        for (; done < listed.size(); ++done)
            results[done] = {callerText(outHandle(), listed[done].path.c_str()), listed[done].type, storage};
    } catch (...) {
        for (size_t i = 0; i < done; ++i) {
            std::free(results[i].name);
            results[i].name = nullptr;
        }
        throw;
    }
}

int SRTopologyTable::listDirectory(const char *path, sr_directory_list_t *out, sr_storage_t storage,
                                   unsigned int recursive)
{
    if (!out)
        return SR_NULL_POINTER;
    std::vector<Listed> listed;
    if (int rc = collect(path, recursive, listed))
        return rc;
    // At least one element is requested, since calloc may return null for zero and an empty
    // directory would look like lack of memory.
    auto *list = static_cast<sr_entry_metadata_t *>(std::calloc(listed.empty() ? 1 : listed.size(),
                                                                sizeof(sr_entry_metadata_t)));
    if (!list)
        return SR_CANNOT_MALLOC;
    try {
        addListed(listed, list, storage);
    } catch (const SRException &e) {
        std::free(list);
        return e.code();
    }
    // The output is written only on success. The caller then owns the array and each name in it,
    // all from malloc-family calls.
    out->length = static_cast<zt_uint32_t>(listed.size());
    out->list = list;
    return 0;
}

void SRTopologyTable::listDirectoryResults(const char *path, sr_entry_metadata_t *results, unsigned int &count,
                                           sr_storage_t storage, unsigned int recursive)
{
    std::vector<Listed> listed;
    // A failure is silent here: results and count stay as they were, so listings from several
    // tables can be gathered in one array.
    if (collect(path, recursive, listed) != 0)
        return;
    addListed(listed, results + count, storage);
    count += static_cast<unsigned int>(listed.size());
}

SRString SRTopologyTable::PersistentNameFromResourceId(const zt_resource_handle_t *id)
{
    if (!id)
        return SRString();
    return SRString(id->header) + "." + SRString(id->id.id1) + "." + SRString(id->id.id2) + "." +
           SRString(id->id.id3) + "." + SRString(id->id.id4);
}

// The pointers refer into the caller's values array and are valid only as long as it is; both need
// five elements.
void SRTopologyTable::setupFieldsArray(zt_value_t **pointers, zt_value_t *values)
{
    for (unsigned int i = 0; i < 5; ++i)
        pointers[i] = &values[i];
}

void SRTopologyTable::FreeVariableLengthFieldValues(zt_value_t *values)
{
    // Only the two texts and the handle are separate memory; type and acls lie in the value
    // itself.
    FreeField(ZT_CHAR_PTR, values[0]);
    FreeField(ZT_CHAR_PTR, values[3]);
    FreeField(ZT_RSRC_HANDLE_PTR, values[4]);
}
