// Whole-table operations over the stored rows: selection into a new transient table,
// with the expression evaluated on each row's slots in place and matching rows copied
// in stored form; and merging one table into another, compared and copied in stored
// form. Every check that can refuse a merge runs before its first change, and every
// column or row that cannot be added is reported.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "sr_tabledat_internal.h"

using namespace sr_layout;

namespace {

bool isNaN(zt_data_type_t type, const zt_value_t &v)
{
    return type == ZT_FLOAT32 ? std::isnan(v.val_float32) : std::isnan(v.val_float64);
}

// Whether two stored values of one type hold the same value: scalars, texts, binaries
// and handles by CompareFields (except that a NaN equals only a NaN, so that a change to
// or from one is seen); structured values, which CompareFields never finds equal, by
// their stored bytes.
bool sameStored(zt_data_type_t type, const SRTableDat::FieldRecord &a, const SRTableDat::FieldRecord &b)
{
    if (isFixedType(type) || type == ZT_CHAR_PTR || type == ZT_BINARY_PTR || type == ZT_RSRC_HANDLE_PTR) {
        zt_value_t x = a.comparable(), y = b.comparable();
        if ((type == ZT_FLOAT32 || type == ZT_FLOAT64) && (isNaN(type, x) || isNaN(type, y)))
            return isNaN(type, x) && isNaN(type, y);
        return SRTableDat::CompareFields(x, y, type) == 0;
    }
    unsigned int length = a.totalLength();
    return length == b.totalLength() && std::memcmp(a.value(), b.value(), length) == 0;
}

bool named(const char *column, char **names, unsigned int count)
{
    for (unsigned int i = 0; i < count; ++i)
        if (names[i] && std::strcmp(names[i], column) == 0)
            return true;
    return false;
}

} // namespace

int SRTableDat::select(char **names, unsigned int count, SRTableDat *&result, char *selection)
{
    result = nullptr;
    TableState st = state();
    std::unique_ptr<SRTableDat> chosen(
        new SRTableDat(SRString(""), SR_TRANSIENT, SRString(""), in_, out_, st.tableChangeCounter()));
    if (int rc = chosen->checkpoint(1, 0))
        return rc;

    const unsigned int columns = st.totalColumns();
    const bool all = !names || count == 0;
    unsigned int remaining = all ? 0 : count - (named(kRowChangeCounter, names, count) ? 1 : 0);
    std::vector<unsigned int> sources; // the source column of each result column after 0
    for (unsigned int c = 1; c < columns; ++c) {
        ColumnRecord column(this, c * kCol);
        bool asked = !all && named(column.name(), names, count);
        if (asked)
            --remaining;
        if (all || asked || column.qualifier() == SR_PRIMARY_KEY) {
            if (int rc = chosen->addColumn(&column))
                return rc;
            sources.push_back(c);
        }
    }
    // A name that is no column, or one given twice, is left over.
    if (remaining != 0)
        return SR_NO_COLUMN;

    Selection expression(this);
    if (selection)
        if (int rc = expression.prepare(selection))
            return rc;
    const unsigned int rows = st.totalRows();
    std::vector<zt_data_type_t> types(sources.size());
    for (size_t j = 0; j < sources.size(); ++j)
        types[j] = ColumnRecord(this, sources[j] * kCol).type();
    TableState made = chosen->state();
    SelectedEnd at{made.totalRows(), made.newRowOffset(), made.variableTotalBytes(), columns};
    for (unsigned int r = 0; r < rows; ++r) {
        bool match = true;
        if (selection)
            if (int rc = expression.matches(r, match))
                return rc;
        if (match)
            chosen->appendSelectedRow(this, r, sources, types, at);
    }
    made.totalRows(at.rows);
    made.newRowOffset(at.rowBytes);
    made.variableTotalBytes(at.variableBytes);
    if (int rc = chosen->synchronize())
        return rc;
    result = chosen.release();
    return 0;
}

// The result of a selection is new and receives the rows in key order: each one goes at
// the end, its slots and stored values copied as they are (the variable area grows in
// steps of at least 64 KiB). The result's counts are kept in `at` until the selection
// ends (SelectedEnd). Every source value is checked against its area first.
void SRTableDat::appendSelectedRow(SRTableDat *source, unsigned int r, const std::vector<unsigned int> &sources,
                                   const std::vector<zt_data_type_t> &types, SelectedEnd &at)
{
    const unsigned int columns = static_cast<unsigned int>(sources.size()) + 1;
    const unsigned long long rowBytes = static_cast<unsigned long long>(columns) * kSlotBytes;
    const unsigned long long end = static_cast<unsigned long long>(at.rowBytes) + rowBytes;
    const unsigned long long sourceRow = static_cast<unsigned long long>(r) * at.sourceColumns * kSlotBytes;
    SRMap *fromRows = source->rowsMap(), *from = source->variableMap(), *to = variableMap();
    if (end > 0xFFFFFFFFull || sourceRow > 0xFFFFFFFFull ||
        !fromRows->contains(static_cast<unsigned int>(sourceRow), at.sourceColumns * kSlotBytes))
        damaged();
    std::ptrdiff_t moved;
    if (!rowsMap()->contains(at.rowBytes, static_cast<unsigned int>(rowBytes)))
        if (int rc = rowsMap()->increase(moved, static_cast<unsigned int>(rowBytes * 64)))
            throw SRException(rc);
    const char *slot = fromRows->locate(static_cast<unsigned int>(sourceRow));
    rowsMap()->changing(at.rowBytes, static_cast<unsigned int>(rowBytes));
    char *row = rowsMap()->locate(at.rowBytes);
    std::memcpy(row, slot, kSlotBytes); // the row's change counter
    for (size_t j = 0; j < sources.size(); ++j) {
        const char *field = slot + sources[j] * kSlotBytes;
        char *into = row + (j + 1) * kSlotBytes;
        if (!isPointerType(types[j])) {
            std::memcpy(into, field, kSlotBytes);
            continue;
        }
        zt_uint32_t offset;
        std::memcpy(&offset, field, 4);
        const unsigned int length = storedLength(from, offset);
        const unsigned long long grown = static_cast<unsigned long long>(at.variableBytes) + length + 4;
        if (grown > 0xFFFFFFFFull)
            throw SRException(SR_CANNOT_MALLOC);
        if (!to->contains(at.variableBytes, length + 4)) {
            if (int rc = to->increase(moved, std::max<unsigned int>(length + 4, 65536u)))
                throw SRException(rc);
            row = rowsMap()->locate(at.rowBytes);
        }
        to->changing(at.variableBytes, length + 4);
        std::memcpy(to->locate(at.variableBytes), from->locate(offset), length + 4);
        zt_uint32_t stored[2] = {at.variableBytes, 0};
        std::memcpy(into, stored, kSlotBytes);
        at.variableBytes = static_cast<unsigned int>(grown);
    }
    at.rowBytes = static_cast<unsigned int>(end);
    ++at.rows;
}

int SRTableDat::mergeTable(SRTableDat *target)
{
    if (!target)
        return SR_NULL_POINTER;
    TableReorganizationControl control(target);
    TableState src = state(), dst = target->state();
    const unsigned int columns = src.totalColumns(), rows = src.totalRows();
    const unsigned int sourceKey = src.keyColumnIndex();

    // Every refusal first, so that a refused merge changes nothing.
    struct Column {
        unsigned int source;
        int target;
        zt_data_type_t type;
    };
    std::vector<Column> merged;
    bool adding = false;
    for (unsigned int c = 0; c < columns; ++c) {
        ColumnRecord column(this, c * kCol);
        int t = target->columnIndexByName(column.name());
        if (t >= 0) {
            ColumnRecord existing(target, static_cast<unsigned int>(t) * kCol);
            if (existing.type() != column.type() || existing.qualifier() != column.qualifier())
                return control.result = SR_DUPLICATE_COLUMN;
        } else if (column.qualifier() == SR_PRIMARY_KEY) {
            return control.result = SR_INVALID_COLUMN;
        } else {
            adding = true;
        }
        merged.push_back({c, t, column.type()});
    }
    if (rows > 0 && !src.keyColumnIsEstablished())
        return control.result = SR_KEY_NOT_ESTABLISHED;
    if (adding && !dst.keyColumnIsEstablished())
        return control.result = SR_KEY_EXPECTED;

    // Columns: defaults taken over (never those of "RowChangeCounter" and of the key),
    // missing columns added with their defaults in every target row.
    for (Column &m : merged) {
        ColumnRecord column(this, m.source * kCol);
        if (m.target < 0) {
            if (int rc = target->addColumn(&column))
                return control.result = rc;
            m.target = static_cast<int>(dst.totalColumns()) - 1;
            continue;
        }
        if (m.source == 0 || (src.keyColumnIsEstablished() && m.source == sourceKey))
            continue;
        unsigned int slot = static_cast<unsigned int>(m.target) * kCol + kColDefault;
        FieldRecord theirs(target, target->columnsMap(), m.type, slot, 0);
        FieldRecord ours = column.defaultValue();
        if (!sameStored(m.type, ours, theirs))
            theirs.value(ours.value(), target->in_, 1);
    }

    // Rows whose key the target lacks, with the target's change counter.
    const unsigned int rowBytes = columns * kSlotBytes;
    std::vector<bool> added(rows, false);
    for (unsigned int r = 0; r < rows; ++r) {
        RowRecord row(this, r * rowBytes);
        zt_value_t key = row.value(sourceKey).comparable();
        unsigned int index = 0;
        if (target->rowIndexForKey(key, index, 0) == 0)
            continue;
        std::vector<FieldSource> fields(dst.totalColumns(), FieldSource{FieldSource::kDefault, {}});
        for (const Column &m : merged)
            if (m.source != 0)
                fields[static_cast<unsigned int>(m.target)] = {FieldSource::kStored, row.value(m.source).comparable()};
        if (int rc = target->insertKeyedRow(key, false, fields.data(), 0, 0))
            return control.result = rc;
        added[r] = true;
    }

    // Fields that differ in rows of equal keys. The row's counter becomes the low 32 bits
    // of this table's change counter, as stored tables have always had it.
    zt_value_t counter;
    counter.val_uint64 = src.tableChangeCounter() & 0xFFFFFFFFull;
    const unsigned int targetRowBytes = dst.totalColumns() * kSlotBytes;
    for (unsigned int r = 0; r < rows; ++r) {
        if (added[r])
            continue;
        RowRecord row(this, r * rowBytes);
        unsigned int index = 0;
        if (target->rowIndexForKey(row.value(sourceKey).comparable(), index, kScanBelow) != 0)
            return control.result = SR_KEY_NOT_FOUND;
        RowRecord theirs(target, index * targetRowBytes);
        for (const Column &m : merged) {
            if (m.source == 0 || m.source == sourceKey)
                continue;
            FieldRecord field = theirs.value(static_cast<unsigned int>(m.target));
            FieldRecord ours = row.value(m.source);
            if (sameStored(m.type, ours, field))
                continue;
            field.value(ours.value(), target->in_, 1);
            theirs.value(0, ZT_UINT64, counter, target->in_, 0);
        }
    }
    return control.result = 0;
}
