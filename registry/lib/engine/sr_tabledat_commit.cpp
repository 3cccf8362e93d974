// What a table does with its areas as a whole: compaction of the variable area once at
// least half of it is dead, the change protocol (checkpoint, synchronize, recover) over
// the file set, the reader's view of the committed generation, the flat form in which a
// table's contents are copied, and the dump. A failed commit is returned and the table
// shows the state before the change; it is never taken as success.
#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "sr_internal.h"
#include "sr_tabledat_internal.h"

using namespace sr_layout;

// ---- Compaction -------------------------------------------------------------------

SRTableDat::TableReorganizationControl::TableReorganizationControl(SRTableDat *table)
    : result(0), table_(table), uncaught_(std::uncaught_exceptions())
{
    ++table_->suspended_;
}

SRTableDat::TableReorganizationControl::~TableReorganizationControl() noexcept(false)
{
    --table_->suspended_;
    if (result == 0 && table_->suspended_ == 0 && std::uncaught_exceptions() <= uncaught_)
        ReorganizeIfNecessary(table_);
}

void SRTableDat::ReorganizeIfNecessary(SRTableDat *table)
{
    if (table->suspended_ != 0)
        return;
    TableState st = table->state();
    zt_uint32_t dead = st.variableUnusedBytes();
    if (dead != 0 && dead >= st.variableTotalBytes() / 2)
        table->reorganize();
}

// Copies every live value (column defaults and definitions first, then the rows' values
// row by row) to the start of the area. Everything is read and copied before anything
// is written, so a failure leaves the table as it was.
void SRTableDat::reorganize()
{
    TableState st = state();
    const unsigned int columns = st.totalColumns(), rows = st.totalRows();
    SRMap *variable = variableMap();
    std::vector<zt_data_type_t> types(columns);
    for (unsigned int c = 0; c < columns; ++c)
        types[c] = ColumnRecord(this, c * kCol).type();

    struct Live {
        SRMap *owner;
        unsigned int slot;
        unsigned int from;
        unsigned int bytes; // the length word and the data
    };
    std::vector<Live> live;
    unsigned long long total = 0;
    auto keep = [&](SRMap *owner, unsigned int slot) {
        unsigned int from = get32(owner, slot);
        unsigned int bytes = storedLength(variable, from) + 4;
        live.push_back({owner, slot, from, bytes});
        total += bytes;
    };
    for (unsigned int c = 0; c < columns; ++c) {
        if (!isPointerType(types[c]))
            continue;
        keep(columnsMap(), c * kCol + kColDefault);
        keep(columnsMap(), c * kCol + kColStructure);
    }
    for (unsigned int r = 0; r < rows; ++r)
        for (unsigned int c = 0; c < columns; ++c)
            if (isPointerType(types[c]))
                keep(rowsMap(), (r * columns + c) * kSlotBytes);
    if (total > 0xFFFFFFFFull)
        damaged();

    std::vector<char> buffer(static_cast<size_t>(total));
    std::vector<unsigned int> placed(live.size());
    unsigned int at = 0;
    for (size_t i = 0; i < live.size(); ++i) {
        std::memcpy(buffer.data() + at, variable->locate(live[i].from), live[i].bytes);
        placed[i] = at;
        at += live[i].bytes;
    }
    put(variable, 0, buffer.data(), at);
    for (size_t i = 0; i < live.size(); ++i)
        put32(live[i].owner, live[i].slot, placed[i]);
    st.variableTotalBytes(at);
    st.variableUnusedBytes(0);
    compactedSize_ = at;
}

// ---- The change protocol ----------------------------------------------------------

int SRTableDat::checkpoint(unsigned int delta, unsigned char absolute)
{
    forgetVerifiedValues();
    int rc;
    // A full disk while the other generation is brought to size is this change's failure,
    // returned like every other.
    try {
        rc = maps_->beginWrite();
    } catch (const SRException &e) {
        rc = e.code();
    }
    if (rc != 0)
        return rc;
    // The generation now written may hold what another process committed since this one
    // last looked: its layout is checked before anything is changed in it. A new table is
    // laid out by its first change.
    if (!initializing_) {
        rc = verifyIfChanged();
        if (rc != 0) {
            maps_->cancelWrite();
            return rc;
        }
    }
    columnsShrunk_ = rowsShrunk_ = false;
    compactedSize_ = 0;
    TableState st = state();
    st.tableChangeCounter(absolute ? delta : st.tableChangeCounter() + delta);
    return 0;
}

int SRTableDat::synchronize()
{
    TableState st = state();
    st.beginCommitOperation();
    unsigned long long columns = st.totalColumns(), rows = st.totalRows();
    unsigned int columnBytes = columnsShrunk_ ? static_cast<unsigned int>(columns * kCol) : 0;
    unsigned int rowBytes = rowsShrunk_ ? static_cast<unsigned int>(columns * rows * kSlotBytes) : 0;
    // The flag is down again before the pages go to the files: a committed generation
    // never records a commit in progress, and nothing writes a generation once the key
    // names it.
    st.endCommitOperation();
    int rc;
    try {
        rc = maps_->commitWrite(0, columnBytes, rowBytes, compactedSize_);
    } catch (const SRException &e) {
        rc = e.code();
    }
    if (rc != 0) {
        // Not committed: show the state before the change again.
        maps_->cancelWrite();
        return rc;
    }
    return 0;
}

int SRTableDat::recover() { return maps_->cancelWrite(); }

int SRTableDat::obtainCurrentMaps(bool ignoreReplaced)
{
    // Taken as mapped when the key has not moved and what the state records fits the
    // mappings; otherwise every area is looked at again (another process may have grown
    // or cut a file).
    int rc = maps_->pinRead(true, ignoreReplaced);
    if (rc != 0)
        return rc;
    if (!recordedSizesFit()) {
        maps_->unpinRead();
        rc = maps_->pinRead(false, ignoreReplaced);
        if (rc != 0)
            return rc;
    }
    rc = verifyIfChanged();
    if (rc != 0)
        maps_->unpinRead();
    return rc;
}

void SRTableDat::releaseCurrentMaps() { maps_->unpinRead(); }

bool SRTableDat::recordedSizesFit()
{
    if (!stateMap()->contains(0, sizeof(SRStateLayout)))
        return false;
    TableState st = state();
    unsigned long long columns = st.totalColumns(), rows = st.totalRows();
    return columnsMap()->totalBytes() >= columns * kCol && rowsMap()->totalBytes() >= rows * columns * kSlotBytes &&
           variableMap()->totalBytes() >= st.variableTotalBytes();
}

void SRTableDat::markDeleted()
{
    if (storage_ != SR_PERSISTENT || !maps_->isPersistent())
        return;
    deleted_ = true;
    maps_->markDeleted();
}

// ---- The flat form ----------------------------------------------------------------

namespace {

struct FlatSizes {
    zt_uint32_t state, columns, rows, variable;
};

// The state record is carried whole even where stateTotalBytes says 355, so that a name
// of 255 characters keeps its NUL.
FlatSizes flatSizes(SRTableDat *table)
{
    SRTableDat::TableState st = table->state();
    FlatSizes s;
    s.state = std::min<zt_uint32_t>(std::max<zt_uint32_t>(st.stateTotalBytes(), sizeof(SRStateLayout)),
                                    table->stateMap()->totalBytes());
    s.columns = st.totalColumns() * SRTableDat::kColumnBytes;
    s.rows = st.totalRows() * st.totalColumns() * SRTableDat::kSlotBytes;
    s.variable = st.variableTotalBytes();
    if (!table->columnsMap()->contains(0, s.columns) || !table->rowsMap()->contains(0, s.rows) ||
        !table->variableMap()->contains(0, s.variable))
        damaged();
    return s;
}

} // namespace

size_t SRTableDat::Sizeof(SRTableDat *table)
{
    FlatSizes s = flatSizes(table);
    return 16 + static_cast<size_t>(s.state) + s.columns + s.rows + s.variable;
}

char *SRTableDat::Flatten(SRTableDat *table, char *buffer)
{
    FlatSizes s = flatSizes(table);
    std::memcpy(buffer, &s, 16);
    char *p = buffer + 16;
    const std::pair<SRMap *, zt_uint32_t> parts[] = {
        {table->stateMap(), s.state}, {table->columnsMap(), s.columns}, {table->rowsMap(), s.rows},
        {table->variableMap(), s.variable}};
    for (const auto &[map, bytes] : parts) {
        if (bytes)
            std::memcpy(p, map->locate(0), bytes);
        p += bytes;
    }
    return p;
}

char *SRTableDat::Replace(SRTableDat *table, const char *buffer, const char *name)
{
    FlatSizes s;
    std::memcpy(&s, buffer, 16);
    const char *p = buffer + 16;
    const std::pair<SRMap *, zt_uint32_t> parts[] = {
        {table->stateMap(), s.state}, {table->columnsMap(), s.columns}, {table->rowsMap(), s.rows},
        {table->variableMap(), s.variable}};
    for (const auto &[map, bytes] : parts) {
        put(map, 0, p, bytes);
        p += bytes;
    }
    endReplace(table, name);
    return const_cast<char *>(p);
}

void SRTableDat::ReplaceWith(SRTableDat *table, SRTableDat *source, const char *name)
{
    // The very bytes Flatten would carry, taken from the source's areas directly; the
    // areas end as Replace leaves them.
    FlatSizes s = flatSizes(source);
    const std::pair<SRMap *, SRMap *> parts[] = {{table->stateMap(), source->stateMap()},
                                                 {table->columnsMap(), source->columnsMap()},
                                                 {table->rowsMap(), source->rowsMap()},
                                                 {table->variableMap(), source->variableMap()}};
    const zt_uint32_t sizes[] = {s.state, s.columns, s.rows, s.variable};
    for (size_t i = 0; i < 4; ++i) {
        // A file-backed area takes them in its file at once: written once, not copied in
        // memory first and written again at the commit.
        auto *file = dynamic_cast<SRPersistentMap *>(parts[i].first);
        if (!file) {
            put(parts[i].first, 0, parts[i].second->locate(0), sizes[i]);
        } else if (int rc = file->setThrough(0, parts[i].second->locate(0), sizes[i])) {
            throw SRException(rc);
        }
    }
    endReplace(table, name);
}

void SRTableDat::endReplace(SRTableDat *table, const char *name)
{
    const char nul = 0;
    put(table->stateMap(), kStateName + kMaxNameLength, &nul, 1);
    if (name)
        table->setName(name);
}

char *SRTableDat::Unflatten(SRTableDat *table, const char *buffer, const char *name)
{
    // Writing the areas outside a begun change would write the valid generation.
    int rc = table->checkpoint(1, 0);
    if (rc != 0)
        throw SRException(rc);
    char *end;
    try {
        end = Replace(table, buffer, name);
    } catch (...) {
        table->recover();
        throw;
    }
    rc = table->synchronize();
    if (rc != 0)
        throw SRException(rc);
    return end;
}

// ---- The dump ---------------------------------------------------------------------

const char *SRTableDat::ColumnTypeAsString(zt_data_type_t type)
{
    static const char *const names[] = {
        "ZT_UNKNOWN", "ZT_NONE", "ZT_INT32", "ZT_UINT32", "ZT_INT64", "ZT_UINT64", "ZT_FLOAT32", "ZT_FLOAT64",
        "ZT_CHAR_PTR", "ZT_BINARY_PTR", "ZT_RSRC_HANDLE_PTR", "ZT_SD_PTR", "ZT_UNKNOWN", "ZT_INT32_ARRAY",
        "ZT_UINT32_ARRAY", "ZT_INT64_ARRAY", "ZT_UINT64_ARRAY", "ZT_FLOAT32_ARRAY", "ZT_FLOAT64_ARRAY",
        "ZT_CHAR_PTR_ARRAY", "ZT_BINARY_PTR_ARRAY", "ZT_RSRC_HANDLE_PTR_ARRAY", "ZT_SD_PTR_ARRAY"};
    return type >= ZT_INT32 && type <= ZT_SD_PTR_ARRAY ? names[type] : "ZT_UNKNOWN";
}

const char *SRTableDat::ColumnQualifierAsString(sr_qualifier_t qualifier)
{
    switch (qualifier) {
    case SR_STANDARD:
        return "SR_STANDARD";
    case SR_SYSTEM:
        return "SR_SYSTEM";
    case SR_PRIMARY_KEY:
        return "SR_PRIMARY_KEY";
    default:
        return "UNKNOWN";
    }
}

void SRTableDat::dumpFieldValue(std::ostream &out, const FieldRecord &field)
{
    zt_value_t v;
    const char *data = field.value();
    switch (field.type()) {
    case ZT_INT32:
    case ZT_UINT32:
    case ZT_INT64:
    case ZT_UINT64:
    case ZT_FLOAT32:
    case ZT_FLOAT64:
        std::memcpy(&v, data, sizeof v);
        break;
    default:
        break;
    }
    switch (field.type()) {
    case ZT_INT32:
        out << v.val_int32;
        return;
    case ZT_UINT32:
        out << v.val_uint32;
        return;
    case ZT_INT64:
        out << v.val_int64;
        return;
    case ZT_UINT64:
        out << v.val_uint64;
        return;
    case ZT_FLOAT32:
        out << v.val_float32;
        return;
    case ZT_FLOAT64:
        out << v.val_float64;
        return;
    case ZT_CHAR_PTR:
        out << std::string(data, strnlen(data, field.totalLength()));
        return;
    default:
        out << "length(" << field.totalLength() << ") data:\n"
            << sr_internal::FormatStorage(data, field.totalLength(), 16);
        return;
    }
}

int SRTableDat::dump(std::ostream &out)
{
    TableState st = state();
    const unsigned int columns = st.totalColumns(), rows = st.totalRows();
    out << "Name(" << static_cast<char *>(st.tableName()) << ")\n"
        << "TotalRows(" << rows << ")\n"
        << "TotalColumns(" << columns << ")\n"
        << "ChangeCounter(" << st.tableChangeCounter() << ")\n"
        << "Column Metadata:\n";
    for (unsigned int c = 0; c < columns; ++c) {
        ColumnRecord column(this, c * kCol);
        out << "Column(" << c << ") :\n"
            << "  name          : " << column.name() << "\n"
            << "  type          : " << ColumnTypeAsString(column.type()) << "\n"
            << "  qualifier     : " << ColumnQualifierAsString(column.qualifier()) << "\n";
        sr_sd_def_struct_t *def = column.aggregateInfo();
        out << "  sd_defn       : " << (def ? def->number_of_fields : 0) << "\n";
        for (zt_uint32_t i = 0; def && i < def->number_of_fields; ++i)
            out << "    Field(" << i << "): type(" << ColumnTypeAsString(def->fields[i].type) << ") name("
                << def->fields[i].field << ")\n";
        FreeAggregateInfo(def);
        out << "  default_value : ";
        dumpFieldValue(out, column.defaultValue());
        out << "\n";
    }
    out << "Fields by row:\n";
    for (unsigned int r = 0; r < rows; ++r) {
        RowRecord row(this, r * columns * kSlotBytes);
        out << "Row(" << r << ") : \n";
        for (unsigned int c = 0; c < columns; ++c) {
            out << "  Field(" << c << ") ";
            dumpFieldValue(out, row.value(c));
            out << "\n";
        }
    }
    return 0;
}
