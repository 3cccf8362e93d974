// Table data construction, columns and metadata. A new table is created committed, with
// its "RowChangeCounter" column; an existing one is opened and checked. Every column
// change is checked first and either works or is refused with its code: duplicate and
// over-long names, and columns added to tables that have rows (the rows are widened
// with the new column's default).
#include <cctype>
#include <memory>
#include <vector>

#include "sr_files.h"
#include "sr_tabledat_internal.h"

using namespace sr_layout;

namespace {
// Starting sizes in bytes of the four areas. Transient and persistent tables begin with the same
// ones.
constexpr unsigned int kInitialState = 400, kInitialColumns = 2800, kInitialRows = 800, kInitialVariable = 10000;
} // namespace

// ---- Construction -----------------------------------------------------------------

void SRTableDat::commonConstructor(cu_iconv *in, cu_iconv *out)
{
    // Every member is set before the constructors enter their try blocks, with the pointers null,
    // so destroy() can run after a failure at any later point and releases only what was really
    // obtained.
    suspended_ = 0;
    initializing_ = false;
    storage_ = SR_TRANSIENT;
    deleted_ = false;
    columnsShrunk_ = rowsShrunk_ = false;
    compactedSize_ = 0;
    in_ = out_ = nullptr;
    maps_ = nullptr;
    seen_ = Seen{};
    valuesSeen_ = Seen{};
    // The table keeps its own converter handles, which destroy() closes. A null argument leaves
    // the member null, and destroy() then skips it.
    if (in)
        cu_iconv_dup_1(in, &in_);
    if (out)
        cu_iconv_dup_1(out, &out_);
    // True when output text in plain ASCII comes out unchanged. Without an output converter that
    // holds at once; with one it is tested below on every character from 1 to 127.
    asciiUnconverted_ = !out_;
    if (out_) {
        // Character c goes to probe[c - 1], so 'A' (65) lands in probe[64], and the NUL in
        // probe[127] ends the string. A conversion that fails or yields no text counts as changing
        // ASCII.
        char probe[128];
        for (int c = 1; c < 128; ++c)
            probe[c - 1] = static_cast<char>(c);
        probe[127] = 0;
        ConvertedText converted;
        asciiUnconverted_ = converted.convert(out_, probe) == 0 && converted.text() &&
                            std::strcmp(converted.text(), probe) == 0;
    }
}

// Used for new and existing tables alike: the SRTableMaps constructor creates a lock or key file
// that is missing and accepts one that is there.
void SRTableDat::constructPersistent(const SRString &path)
{
    path_ = path;
    maps_ = new SRTableMaps(kInitialState, kInitialColumns, kInitialRows, kInitialVariable, path);
    // Every commit moves the change counter in the state's first page: see checkpoint.
    maps_->lookWithoutTimes();
}

void SRTableDat::constructTransient()
{
    maps_ = new SRTableMaps(kInitialState, kInitialColumns, kInitialRows, kInitialVariable);
}

// What the constructors leave behind when they fail.
void SRTableDat::destroy()
{
    // The pointers are nulled after release, so a second call does nothing. Deleting maps_ also
    // closes the key descriptors it still holds.
    delete maps_;
    maps_ = nullptr;
    if (in_)
        cu_iconv_close_1(in_);
    if (out_)
        cu_iconv_close_1(out_);
    in_ = out_ = nullptr;
}

// Makes an unnamed table in memory. C++ does not run the destructor of an object whose constructor
// throws, so the catch block has to call destroy() itself, here and in the other two constructors.
SRTableDat::SRTableDat(cu_iconv *in, cu_iconv *out)
{
    commonConstructor(in, out);
    try {
        constructTransient();
        initializeNewTable("", 0);
    } catch (...) {
        destroy();
        throw;
    }
}

SRTableDat::SRTableDat(const SRString &name, sr_storage_t storage, const SRString &path, cu_iconv *in,
                       cu_iconv *out, unsigned long long changeCounter)
{
    commonConstructor(in, out);
    storage_ = storage;
    // A new table that cannot be made leaves no file set behind, unless the files were
    // there before (then they are someone else's).
    const bool fresh = storage != SR_PERSISTENT || !sr_files::exists(path + ".key");
    // The test for existing files has to come before this block: constructPersistent creates the
    // key file, so a later look would find one for a new table too.
    try {
        if (storage == SR_PERSISTENT)
            constructPersistent(path);
        else
            constructTransient();
        initializeNewTable(name, changeCounter);
    } catch (...) {
        // The maps go first, so that their descriptors are closed before the file set is removed
        // by path.
        destroy();
        if (storage == SR_PERSISTENT && fresh)
            sr_files::removeFileSet(path);
        throw;
    }
}

SRTableDat::SRTableDat(const SRString &path, cu_iconv *in, cu_iconv *out)
{
    commonConstructor(in, out);
    storage_ = SR_PERSISTENT;
    // The steps build on each other: beginRead maps the generation the key names, checkLayout
    // looks at what is mapped, and the stored values are verified only once the layout has passed.
    // The first non-zero code skips the rest and is thrown.
    try {
        constructPersistent(path);
        int rc = maps_->beginRead();
        if (rc == 0)
            rc = checkLayout();
        if (rc == 0)
            rc = verifyStoredValues();
        if (rc != 0)
            throw SRException(rc);
    } catch (...) {
        destroy();
        throw;
    }
}

SRTableDat::~SRTableDat() { destroy(); }

// Runs as one change: checkpoint opens it, the state fields and the counter column are filled in,
// and synchronize ends it. A failure while filling goes through recover() before it is thrown.
void SRTableDat::initializeNewTable(const char *name, unsigned long long changeCounter)
{
    // The flag covers the checkpoint call alone and is cleared before the result is tested, so a
    // returned error does not leave it set.
    initializing_ = true;
    int rc = checkpoint(0, 1);
    initializing_ = false;
    if (rc != 0)
        throw SRException(rc);
    try {
        TableState st = state();
        st.stateTotalBytes(kStateTotalBytes);
        st.stateUnusedBytes(0);
        st.totalColumns(0);
        st.totalRows(0);
        st.tableChangeCounter(changeCounter);
        st.rowChangeCounterColumnIndex(0);
        st.keyColumnIndex(0);
        // A name that does not fit is not stored; the field still holds a valid name.
        if (st.tableName(name) != 0)
            st.tableName("");
        st.keyColumnIsEstablished(0);
        // With both offsets and both totals at zero, the column added below becomes column 0,
        // which agrees with the rowChangeCounterColumnIndex of 0 stored above.
        st.newColumnOffset(0);
        st.newRowOffset(0);
        st.variableTotalBytes(0);
        st.variableUnusedBytes(0);
        st.version(0);

        // Zeroing the whole struct gives the counter a default of 0 and no aggregate definition.
        // The const_cast is only needed because the struct's name field is not const.
        sr_column_struct_t counter;
        std::memset(&counter, 0, sizeof counter);
        counter.name = const_cast<char *>(kRowChangeCounter);
        counter.type = ZT_UINT64;
        counter.qualifier = SR_SYSTEM;
        // Passing 0 for userColumns lifts two rules of addColumns that this column would break:
        // that a key must come with the first columns, and that the SR_SYSTEM qualifier and the
        // reserved name are refused.
        rc = addColumns(&counter, 1, 0);
    } catch (...) {
        recover();
        throw;
    }
    if (rc != 0) {
        recover();
        throw SRException(rc);
    }
    rc = synchronize();
    if (rc != 0)
        throw SRException(rc);
}

// ---- Accessors --------------------------------------------------------------------

SRString SRTableDat::getName() const { return state().tableName(); }

int SRTableDat::setName(const char *name)
{
    state().tableName(name);
    return 0;
}

unsigned int SRTableDat::getNumberOfColumns() const { return state().totalColumns(); }
unsigned int SRTableDat::getNumberOfRows() const { return state().totalRows(); }

int SRTableDat::setTableChangeCounter(unsigned long long counter)
{
    state().tableChangeCounter(counter);
    return 0;
}

// ---- Column look-up ---------------------------------------------------------------

int SRTableDat::columnIndexAndRecordByName(const SRString &name, ColumnRecord *&record)
{
    // A linear search by exact name, in which record i starts at byte i * kCol. On a match the
    // caller owns the new ColumnRecord and must delete it; otherwise the record is null and the
    // result is -1.
    record = nullptr;
    unsigned int n = state().totalColumns();
    for (unsigned int i = 0; i < n; ++i) {
        if (std::strcmp(ColumnRecord(this, i * kCol).name(), name) == 0) {
            record = new ColumnRecord(this, i * kCol);
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The look-up allocates a record even though only the index is wanted, so it is deleted here;
// deleting null after a miss is harmless.
int SRTableDat::columnIndexByName(const SRString &name)
{
    ColumnRecord *record = nullptr;
    int index = columnIndexAndRecordByName(name, record);
    delete record;
    return index;
}

// The caller owns the returned record; null means that there is no such column.
SRTableDat::ColumnRecord *SRTableDat::columnRecordByName(const SRString &name)
{
    ColumnRecord *record = nullptr;
    columnIndexAndRecordByName(name, record);
    return record;
}

int SRTableDat::getColumnType(const SRString &name, zt_data_type_t &type)
{
    // The out parameter is set in either case: an unknown name gives ZT_UNKNOWN together with the
    // error code.
    std::unique_ptr<ColumnRecord> record(columnRecordByName(name));
    type = record ? record->type() : ZT_UNKNOWN;
    return record ? 0 : sr_code::kNoColumnType;
}

int SRTableDat::getColumnQualifier(const SRString &name, sr_qualifier_t &qualifier)
{
    std::unique_ptr<ColumnRecord> record(columnRecordByName(name));
    qualifier = record ? record->qualifier() : SR_UNKNOWN_QUALIFIER;
    return record ? 0 : sr_code::kNoColumnQualifier;
}

int SRTableDat::getColumnDefaultValue(const SRString &name, zt_value_t *&value)
{
    // Cleared before the look-up, so the caller finds null rather than an old pointer when the
    // column does not exist.
    value = nullptr;
    std::unique_ptr<ColumnRecord> record(columnRecordByName(name));
    if (!record)
        return sr_code::kNoColumnDefault;
    value = record->defaultValue().field(out_);
    return 0;
}

// ---- Column checks ----------------------------------------------------------------

int SRTableDat::CheckFieldType(zt_data_type_t type)
{
    // A range test that relies on the enum's order: ZT_INT32 has to stay the lowest column type
    // and ZT_SD_PTR_ARRAY the highest.
    return type >= ZT_INT32 && type <= ZT_SD_PTR_ARRAY ? 0 : sr_code::kBadColumnType;
}

// Returns 1 for valid and 0 for invalid, the reverse of the result codes used by CheckFieldType. A
// letter must come first, then letters, digits or underscores: "a_1" passes, while "_a", "1a" and
// "a b" do not. Null is invalid too.
int SRTableDat::IsValidColumnName(const char *name)
{
    if (!name)
        return 0;
    size_t length = std::strlen(name);
    if (length < 1 || length > kMaxNameLength || !std::isalpha(static_cast<unsigned char>(name[0])))
        return 0;
    for (size_t i = 1; i < length; ++i) {
        // The character functions are undefined for negative values, which a plain char above 127
        // can be, hence the cast.
        unsigned char c = static_cast<unsigned char>(name[i]);
        if (std::isspace(c) || !(std::isalnum(c) || c == '_'))
            return 0;
    }
    return 1;
}

// 25 for the names that may not be changed: "RowChangeCounter" and the key column (the
// column at the key index, which is column 0 while the table has no key).
int SRTableDat::keyOrSystemColumn(const SRString &name)
{
    if (name == kRowChangeCounter)
        return SR_ILLEGAL_OPERATION;
    unsigned int key = state().keyColumnIndex();
    // The bound is tested first, because a table without columns has a key index of 0 but no
    // record to read there.
    if (key < state().totalColumns() && name == ColumnRecord(this, key * kCol).name())
        return SR_ILLEGAL_OPERATION;
    return 0;
}

// ---- Column changes ---------------------------------------------------------------

int SRTableDat::setColumnDefaultValue(const SRString &name, const zt_value_t &value)
{
    if (int rc = keyOrSystemColumn(name))
        return rc;
    std::unique_ptr<ColumnRecord> record(columnRecordByName(name));
    if (!record)
        return SR_NO_COLUMN;
    return record->defaultValue(value, in_, 0);
}

int SRTableDat::changeColumnName(const SRString &oldName, const SRString &newName)
{
    if (int rc = keyOrSystemColumn(oldName))
        return rc;
    // The new name is checked before the old column is looked up. Renaming a column to its present
    // name is therefore an illegal operation, and so is a taken new name when the old column does
    // not exist.
    if (columnIndexByName(newName) >= 0)
        return SR_ILLEGAL_OPERATION;
    std::unique_ptr<ColumnRecord> record(columnRecordByName(oldName));
    if (!record)
        return SR_NO_COLUMN;
    // The name field holds 255 characters and its NUL; an empty name names nothing.
    if (newName.length() == 0 || newName.length() > kMaxNameLength)
        return SR_INVALID_COLUMN;
    record->name(newName);
    return 0;
}

int SRTableDat::addColumns(const sr_column_struct_t *definitions, unsigned int count, unsigned char userColumns)
{
    // The guard lives until the function is left and learns the outcome through control.result, so
    // every return below assigns it. A new return path has to do the same.
    TableReorganizationControl control(this);
    TableState st = state();
    if (!definitions)
        return control.result = SR_NULL_POINTER;
    if (count == 0)
        return control.result = SR_NO_COLUMN;
    // All types are checked before the first column is appended, so a bad type anywhere in the
    // list is refused with nothing changed.
    for (unsigned int i = 0; i < count; ++i)
        if (int rc = CheckFieldType(asType(rawEnum(definitions[i].type))))
            return control.result = rc;
    // The first user columns must bring the primary key with them. It may stand anywhere in the
    // list, and once a key is established later calls need none.
    if (!st.keyColumnIsEstablished() && userColumns) {
        bool key = false;
        for (unsigned int i = 0; i < count; ++i)
            key = key || rawEnum(definitions[i].qualifier) == SR_PRIMARY_KEY;
        if (!key)
            return control.result = SR_KEY_EXPECTED;
    }
    unsigned int added = 0;
    int rc = 0;
    // Definitions are checked and appended one by one, and the loop stops at the first bad one.
    // Those before it are already in the table by then and are counted in added.
    for (unsigned int i = 0; i < count && rc == 0; ++i) {
        const sr_column_struct_t &d = definitions[i];
        const zt_data_type_t type = asType(rawEnum(d.type));
        const zt_uint32_t qualifier = rawEnum(d.qualifier);
        bool structured = isStructuredType(type);
        if ((structured && !d.sd_defn) || qualifier < SR_STANDARD || qualifier > SR_PRIMARY_KEY ||
            (userColumns && (qualifier == SR_SYSTEM || (d.name && std::strcmp(d.name, kRowChangeCounter) == 0))) ||
            !IsValidColumnName(d.name)) {
            rc = SR_INVALID_COLUMN;
            break;
        }
        // This also catches a name given twice in the same call, since the earlier definition has
        // been appended and named by now.
        if (columnIndexByName(d.name) >= 0) {
            rc = SR_DUPLICATE_COLUMN;
            break;
        }
        if (qualifier == SR_PRIMARY_KEY) {
            if (structured) {
                rc = SR_INVALID_COLUMN;
                break;
            }
            // The flag is set as soon as a key column is appended, so a second key in the same
            // list ends here as well.
            if (st.keyColumnIsEstablished()) {
                rc = SR_DUPLICATE_KEY;
                break;
            }
        }
        std::unique_ptr<ColumnRecord> record(appendColumn());
        if (!record) {
            rc = SR_CANNOT_MALLOC;
            break;
        }
        ++added;
        if (qualifier == SR_PRIMARY_KEY) {
            // start() is the record's byte offset, so dividing by kCol gives the column index: an
            // offset of 2 * kCol means column 2.
            st.keyColumnIndex(record->start() / kCol);
            st.keyColumnIsEstablished(1);
        }
        record->name(d.name);
        record->type(type);
        record->qualifier(asQualifier(qualifier));
        record->defaultValue(d.default_value, in_, 1);
        record->aggregateInfo(structured ? d.sd_defn : nullptr, in_, 1);
    }
    // Rows get the columns that were appended, also when a later definition failed, so
    // that the table stays consistent until its guard decides.
    if (added > 0) {
        // The error of a bad definition takes precedence; the result of widening is reported only
        // when the loop itself succeeded.
        int widened = widenRows(added);
        if (rc == 0)
            rc = widened;
    }
    return control.result = rc;
}

// Gives every row the last `added` columns, filled with their defaults (a stored copy of
// its own for every pointer-typed default). Rows are moved from the last to the first.
int SRTableDat::widenRows(unsigned int added)
{
    TableState st = state();
    unsigned int rows = st.totalRows();
    if (rows == 0)
        return 0;
    // The new column records must be in place already: this total includes them, and their
    // defaults are read from them below.
    unsigned int columns = st.totalColumns();
    // Worked out in 64 bits because the offsets stored in the state are 32 bits wide. With 8-byte
    // slots, 2 new columns and 3 rows need 48 more bytes; an end beyond 0xFFFFFFFF is refused
    // before anything is changed.
    unsigned long long grow = static_cast<unsigned long long>(added) * rows * kSlotBytes;
    unsigned long long end = static_cast<unsigned long long>(st.newRowOffset()) + grow;
    if (end > 0xFFFFFFFFull)
        return SR_CANNOT_MALLOC;
    if (!rowsMap()->contains(st.newRowOffset(), static_cast<unsigned int>(grow))) {
        std::ptrdiff_t moved;
        if (rowsMap()->increase(moved, static_cast<unsigned int>(grow)) != 0)
            return SR_CANNOT_MALLOC;
    }
    st.newRowOffset(static_cast<unsigned int>(end));
    const unsigned int oldWidth = (columns - added) * kSlotBytes, newWidth = columns * kSlotBytes;
    // With 3 rows going from 2 to 3 columns, the widths are 16 and 24. Row 2 gets its default at
    // 64 and moves from 32 to 48; row 1 gets its default at 40 and moves from 16 to 24; row 0 gets
    // its default at 16. Going upwards would overwrite rows not yet moved.
    for (unsigned int r = rows; r-- > 0;) {
        RowRecord row(this, r * newWidth);
        // The defaults can be written before the row's old slots are moved: the new slots start at
        // r * newWidth + oldWidth, which is never below the old row's end at r * oldWidth +
        // oldWidth.
        for (unsigned int c = columns - added; c < columns; ++c) {
            ColumnRecord column(this, c * kCol);
            FieldRecord def = column.defaultValue();
            // Mode 2: the default's stored data (or its slot) in this table.
            zt_value_t source = pointerValue(ZT_CHAR_PTR, def.value());
            row.value(c, column.type(), source, in_, 2);
        }
        // Row 0 starts at offset 0 in both layouts and stays where it is.
        if (r > 0)
            rowsMap()->move(r * newWidth, r * oldWidth, oldWidth);
    }
    return 0;
}

int SRTableDat::addColumn(ColumnRecord *source)
{
    TableReorganizationControl control(this);
    TableState st = state();
    sr_qualifier_t qualifier = source->qualifier();
    zt_data_type_t type = source->type();
    // A bad type is reported here as SR_INVALID_COLUMN, whereas addColumns returns the code of
    // CheckFieldType. Nor does this method ask for a key to be present first.
    if (CheckFieldType(type) != 0 || qualifier < SR_STANDARD || qualifier > SR_PRIMARY_KEY)
        return control.result = SR_INVALID_COLUMN;
    if (columnIndexByName(source->name()) >= 0)
        return control.result = SR_DUPLICATE_COLUMN;
    if (qualifier == SR_PRIMARY_KEY) {
        if (isStructuredType(type))
            return control.result = SR_INVALID_COLUMN;
        if (st.keyColumnIsEstablished())
            return control.result = SR_DUPLICATE_KEY;
    }
    // Read what is to be copied before anything can move the source's areas (the source
    // may be this table).
    std::unique_ptr<sr_sd_def_struct_t, void (*)(sr_sd_def_struct_t *)> def(source->aggregateInfo(),
                                                                          FreeAggregateInfo);
    std::string name = source->name();
    FieldRecord sourceDefault = source->defaultValue();
    std::vector<char> defaultCopy; // a stored value with its length word, or 8 slot bytes
    {
        const char *data = sourceDefault.value();
        // A pointer-typed value is stored with a 4-byte length word just before its data. For a
        // total length of 10, 14 bytes are copied from data - 4, and the data then begins at
        // defaultCopy[4].
        unsigned int length = isPointerType(type) ? sourceDefault.totalLength() + 4 : kSlotBytes;
        const char *from = isPointerType(type) ? data - 4 : data;
        defaultCopy.assign(from, from + length);
    }
    std::unique_ptr<ColumnRecord> record(appendColumn());
    if (!record)
        return control.result = SR_CANNOT_MALLOC;
    if (qualifier == SR_PRIMARY_KEY) {
        st.keyColumnIndex(record->start() / kCol);
        st.keyColumnIsEstablished(1);
    }
    record->name(name.c_str());
    record->type(type);
    record->qualifier(qualifier);
    // For a pointer type this points past the copied length word, which stays in the 4 bytes
    // before it, as in the stored form. For other types it points at the copied slot bytes.
    zt_value_t stored = pointerValue(ZT_CHAR_PTR, isPointerType(type) ? defaultCopy.data() + 4 : defaultCopy.data());
    record->defaultValue(stored, in_, 3);
    record->aggregateInfo(def.get(), in_, 1);
    // Comes last because widenRows fills existing rows from the default just stored in the new
    // record.
    return control.result = widenRows(1);
}

int SRTableDat::deleteColumns(char **names, unsigned int count)
{
    TableReorganizationControl control(this);
    if (!names)
        return control.result = SR_NULL_POINTER;
    if (count == 0)
        return control.result = SR_NO_COLUMN;
    TableState st = state();
    // Taken before any change: the loops below walk the old layout and need the old counts, even
    // after the state has been updated.
    const unsigned int columns = st.totalColumns(), rows = st.totalRows();
    const unsigned int key = st.keyColumnIndex();
    // Each column once, however often it is named; every name checked before any change.
    std::vector<bool> doomed(columns, false);
    std::vector<unsigned int> order;
    for (unsigned int i = 0; i < count; ++i) {
        if (!names[i] || std::strcmp(names[i], kRowChangeCounter) == 0)
            return control.result = SR_INVALID_COLUMN;
        int index = columnIndexByName(names[i]);
        // The key column cannot be deleted. The negative index is tested first, as the cast would
        // turn it into a large number.
        if (index < 0 || static_cast<unsigned int>(index) == key)
            return control.result = SR_INVALID_COLUMN;
        if (!doomed[index]) {
            doomed[index] = true;
            order.push_back(static_cast<unsigned int>(index));
        }
    }
    std::vector<zt_data_type_t> types(columns);
    for (unsigned int c = 0; c < columns; ++c)
        types[c] = ColumnRecord(this, c * kCol).type();

    // The rows, closed up: the slots of deleted columns are dropped (their values dead).
    unsigned long long dead = st.variableUnusedBytes();
    // The offset for the next kept slot. With 2 rows of 3 columns and column 1 deleted, slots 8
    // and 32 are dropped, 16 moves to 8, 24 to 16 and 40 to 24, and written ends at 32. It never
    // passes slot, so no slot is overwritten before it is read.
    unsigned int written = 0;
    for (unsigned long long k = 0; k < static_cast<unsigned long long>(rows) * columns; ++k) {
        unsigned int c = static_cast<unsigned int>(k % columns);
        unsigned int slot = static_cast<unsigned int>(k * kSlotBytes);
        if (doomed[c]) {
            // The 4 added bytes are the value's length word. The bytes themselves stay in the
            // variable area and are only counted as unused.
            if (isPointerType(types[c]))
                dead += FieldRecord(this, rowsMap(), types[c], slot, 0).totalLength() + 4;
            continue;
        }
        if (written != slot)
            rowsMap()->move(written, slot, kSlotBytes);
        written += kSlotBytes;
    }
    unsigned int removed = static_cast<unsigned int>(order.size());
    st.newRowOffset(st.newRowOffset() - removed * rows * kSlotBytes);

    // The column records, in the order given.
    unsigned int present = columns;
    unsigned int newKey = key;
    for (size_t i = 0; i < order.size(); ++i) {
        // Each index refers to the records as they stand after the deletions so far. With columns
        // 2 and 4 to delete, removing 2 shifts the later ones down, so the inner loop below turns
        // 4 into 3.
        unsigned int index = order[i];
        ColumnRecord record(this, index * kCol);
        if (isPointerType(record.type()))
            dead += record.defaultValue().totalLength() + 4;
        // Closes the gap by moving the records behind it down by one; the last record has none
        // behind it. With 5 present and index 2, two records move.
        if (index + 1 < present)
            columnsMap()->move(index * kCol, (index + 1) * kCol, (present - index - 1) * kCol);
        --present;
        // A key behind the deleted column moves down with its record: key 3 becomes 2 when column
        // 1 goes. Without an established key the index is left alone.
        if (st.keyColumnIsEstablished() && index < newKey)
            --newKey;
        for (size_t j = i + 1; j < order.size(); ++j)
            if (order[j] > index)
                --order[j];
    }
    // The stored counter has 32 bits, so a larger sum is held at the maximum instead of wrapping
    // round to a small number.
    if (dead > 0xFFFFFFFFull)
        dead = 0xFFFFFFFFull;
    st.variableUnusedBytes(static_cast<unsigned int>(dead));
    st.keyColumnIndex(newKey);
    st.totalColumns(columns - removed);
    st.newColumnOffset(st.newColumnOffset() - removed * kCol);
    columnsShrunk_ = true;
    return control.result = 0;
}

// ---- Metadata ---------------------------------------------------------------------

int SRTableDat::getTableMetadata(int withColumns, sr_table_metadata_t **metadata)
{
    if (!metadata)
        return SR_NULL_POINTER;
    TableState st = state();
    auto *m = static_cast<sr_table_metadata_t *>(std::calloc(1, sizeof(sr_table_metadata_t)));
    if (!m)
        return SR_CANNOT_MALLOC;
    // Frees the partly built result on every early return. This works because calloc left the
    // pointers null and the freeing functions accept null. The caller's pointer is set only on
    // success.
    std::unique_ptr<sr_table_metadata_t, void (*)(sr_table_metadata_t *)> hold(m, FreeTableMetadata);
    m->name = strdup(st.tableName());
    if (!m->name)
        return SR_CANNOT_MALLOC;
    m->number_of_rows = st.totalRows();
    m->number_of_columns = st.totalColumns();
    m->table_change_counter = st.tableChangeCounter();
    m->properties = 0;
    if (withColumns) {
        // At least one element is requested, since calloc may return null for a size of zero and
        // that would look like a lack of memory.
        m->column_definitions = static_cast<sr_column_struct_t *>(
            std::calloc(m->number_of_columns ? m->number_of_columns : 1, sizeof(sr_column_struct_t)));
        if (!m->column_definitions)
            return SR_CANNOT_MALLOC;
        for (unsigned int c = 0; c < m->number_of_columns; ++c)
            ColumnRecord(this, c * kCol).column(m->column_definitions[c], out_);
    }
    *metadata = hold.release();
    return 0;
}

void SRTableDat::FreeTableMetadata(sr_table_metadata_t *metadata)
{
    if (!metadata)
        return;
    if (metadata->column_definitions) {
        // The column count bounds the freeing loop, so it must still be the one the array was
        // allocated with.
        FreeColumnMetadata(metadata->column_definitions, metadata->number_of_columns);
        std::free(metadata->column_definitions);
    }
    std::free(metadata->name);
    std::free(metadata);
}

// Frees what the entries point to but not the array, which belongs to the caller. Names and
// definitions are nulled, so a repeated call does no harm.
void SRTableDat::FreeColumnMetadata(sr_column_struct_t *columns, unsigned int count)
{
    if (!columns)
        return;
    for (unsigned int i = 0; i < count; ++i) {
        std::free(columns[i].name);
        columns[i].name = nullptr;
        FreeField(columns[i].type, columns[i].default_value);
        FreeAggregateInfo(columns[i].sd_defn);
        columns[i].sd_defn = nullptr;
    }
}

void SRTableDat::FreeAggregateInfo(sr_sd_def_struct_t *definition)
{
    if (!definition)
        return;
    // Each field's name is an allocation of its own and has to go before the block that holds the
    // pointers to it.
    for (zt_uint32_t i = 0; i < definition->number_of_fields; ++i)
        std::free(definition->fields[i].field);
    std::free(definition);
}

void SRTableDat::FreeField(zt_data_type_t type, zt_value_t &value)
{
    // Only pointer-typed values own memory. ZT_SBS_PTR is the exception: it is neither freed nor
    // cleared here. Zeroing the others keeps a second call from freeing them again.
    if (isPointerType(type) && type != ZT_SBS_PTR) {
        std::free(const_cast<void *>(pointerOf(value)));
        std::memset(&value, 0, sizeof value);
    }
}

// Frees the value struct as well as its contents, so it is only for values that were themselves
// allocated with malloc or calloc.
void SRTableDat::FreeField(zt_data_type_t type, zt_value_t *value)
{
    if (!value)
        return;
    FreeField(type, *value);
    std::free(value);
}

// ---- Row building helpers ---------------------------------------------------------

bool respectiveFieldForColumnName(const SRString &column, char **names, zt_value_t **values, unsigned int count,
                                  zt_value_t *&value)
{
    // The first match wins and null names are skipped. The return value tells a column that was
    // named with a null value (true) from one that was not named (false), as value is null in both
    // cases.
    for (unsigned int i = 0; i < count; ++i) {
        if (names[i] && column == names[i]) {
            value = values[i];
            return true;
        }
    }
    value = nullptr;
    return false;
}

bool respectiveFieldForColumnIndex(unsigned int column, unsigned int *indices, zt_value_t **values,
                                   unsigned int count, zt_value_t *&value)
{
    // Works like the look-up by name: the first entry for the column wins. Both arrays must hold
    // count entries.
    for (unsigned int i = 0; i < count; ++i) {
        if (indices[i] == column) {
            value = values[i];
            return true;
        }
    }
    value = nullptr;
    return false;
}
