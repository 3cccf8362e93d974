// Rows of a table: found by key (a binary search over the ordered rows, a scan of small
// tables), inserted at their key's place, read and written by key or by row index, and
// deleted by selection or by indices in one pass over the rows. A caller's text key is
// converted into the engine's code set before it is compared, so every comparison is
// between two texts of one code set. Every check of a call is made before its first
// change.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "sr_tabledat_internal.h"

using namespace sr_layout;

namespace {

// Rows have one width, eight bytes for each column, so row 4 of a table with 3 columns starts at
// 96. The offset must be computed again if a column is added.
unsigned int rowStart(SRTableDat *table, unsigned int row)
{
    return row * table->state().totalColumns() * SRTableDat::kSlotBytes;
}

} // namespace

// ---- Converted texts and selections -------------------------------------------------

namespace sr_layout {

ConvertedText::~ConvertedText()
{
    // Only a text that the converter allocated is freed; a borrowed one still belongs to the
    // caller.
    if (owned_)
        std::free(text_);
}

// Without a handle, or for a null text, the object only borrows the caller's pointer, which must
// then outlive it. Otherwise it owns the converted copy.
int ConvertedText::convert(cu_iconv *handle, const char *text)
{
    if (owned_)
        std::free(text_);
    // Reset before the conversion is tried, so that a failure leaves the object with the caller's
    // text and not with a pointer it has just freed.
    owned_ = false;
    text_ = const_cast<char *>(text);
    if (!handle || !text)
        return 0;
    unsigned int inLength = 0, outLength = 0;
    char *out = nullptr;
    // Never in place: the text is the caller's.
    int rc = cu_iconv_str_1(handle, 0, const_cast<char *>(text), &inLength, &out, &outLength);
    if (rc != 0)
        return rc;
    text_ = out;
    owned_ = true;
    return 0;
}

Selection::~Selection() { cu_free_expr_1(program_, 0); }

// Compiles the selection and sets up the lists that matches uses, so it has to succeed once before
// the first row is tested.
int Selection::prepare(const char *text)
{
    // matches hands the evaluator plain addresses of slots and values, bypassing the checks of
    // FieldRecord. The values of a persistent table are therefore verified before any row is
    // evaluated.
    if (table_->tableMaps()->isPersistent() && table_->verifyStoredValuesIfChanged() != 0)
        return sr_code::kInternal;
    ConvertedText converted;
    if (int rc = converted.convert(table_->inHandle(), text))
        return serviceFailure(rc);
    // The callback receives the address of this pointer and dereferences it twice, so the extra
    // level must stay.
    SRTableDat *self = table_;
    if (int rc = cu_comp_expr_1(converted.text(), 0, SRTableDat::ValidateColumnCallback, &self, &program_)) {
        // Cleared so that the destructor does not free something that a failed compilation left
        // behind.
        program_ = nullptr;
        return serviceFailure(rc);
    }
    const unsigned int columns = table_->state().totalColumns();
    for (unsigned int c = 0; c < columns; ++c) {
        zt_data_type_t type = SRTableDat::ColumnRecord(table_, c * kCol).type();
        // Structured values are remembered because matches may have to give the evaluator an
        // aligned copy of them.
        if (type == ZT_SD_PTR || (type >= ZT_INT32_ARRAY && type <= ZT_SD_PTR_ARRAY))
            structured_.push_back(c);
        overrides_.push_back({static_cast<zt_int32_t>(c), 0, nullptr});
    }
    // One buffer for each column, kept from row to row so that its memory can be used again.
    copies_.resize(columns);
    return 0;
}

int Selection::matches(unsigned int row, bool &match)
{
    const unsigned int columns = table_->state().totalColumns();
    const unsigned int start = row * columns * SRTableDat::kSlotBytes;
    const char *slots = table_->rowsMap()->locate(start);
    // A slot holds the offset of the length word, but the evaluator needs the data. Moving the
    // base by 4 corrects them all at once: a slot with 100 leads to the data at 104.
    const char *base = table_->variableMap()->locate(0) + 4;
    int flags = CU_EXPR_BASE_ADDR;
    for (unsigned int c : structured_) {
        SRTableDat::FieldRecord field = SRTableDat::RowRecord(table_, start).value(c);
        const char *data = field.value();
        cu_variable_override_t &o = overrides_[c];
        // A value can begin at any offset of the area, so its address may not be a multiple of 8.
        // Only then is a copy made; an aligned value is read where it lies.
        if (reinterpret_cast<std::uintptr_t>(data) % 8 == 0) {
            // Restores the plain entry, since an earlier row may have left the address of its copy
            // here.
            o = {static_cast<zt_int32_t>(c), 0, nullptr};
            continue;
        }
        std::vector<zt_uint64_t> &copy = copies_[c];
        // Rounded up to whole 8-byte words, which give the copy its alignment: 13 bytes take two
        // words, and the rest is zero.
        copy.assign((field.totalLength() + 7) / 8, 0);
        std::memcpy(copy.data(), data, field.totalLength());
        // The address stays good through the evaluation below, because the buffer is not touched
        // again before the next row.
        o = {-1, 0, copy.data()};
        flags |= CU_EXPR_OVERRIDES;
    }
    int truth = 0;
    int rc = flags & CU_EXPR_OVERRIDES
                 ? cu_exec_expr_1(program_, flags, slots, columns, &truth, base, overrides_.data())
                 : cu_exec_expr_1(program_, flags, slots, columns, &truth, base);
    // Set on failure too, so match never keeps a value from an earlier row.
    match = rc == 0 && truth != 0;
    // An element that this row's value lacks: the row does not match.
    if (rc == 0 || rc == 6 || rc == 7 || rc == 8)
        return 0;
    // Any other code is a real failure and ends the caller's loop, instead of passing for a row
    // that does not match.
    return serviceFailure(rc);
}

} // namespace sr_layout

int SRTableDat::ValidateColumnCallback(void *table, char *name, unsigned int, unsigned int element,
                                       cu_validate_data_t *out)
{
    try {
        SRTableDat *self = *static_cast<SRTableDat **>(table);
        // This element number means that name is a column of the table. Any other number is a
        // column index, and name is then looked up among the fields of that column's structure.
        if (element == 0xFFFFFFFFu) {
            ColumnRecord *record = nullptr;
            int index = self->columnIndexAndRecordByName(name, record);
            // The lookup hands over a record that must be deleted, so it is owned before the first
            // return.
            std::unique_ptr<ColumnRecord> hold(record);
            if (index < 0)
                return -1;
            out->type = record->type();
            out->id = static_cast<zt_uint32_t>(index);
            return 0;
        }
        if (element >= self->state().totalColumns())
            return -1;
        std::unique_ptr<sr_sd_def_struct_t, void (*)(sr_sd_def_struct_t *)> def(
            ColumnRecord(self, element * kCol).aggregateInfo(), FreeAggregateInfo);
        // The definition is null for a column that is not structured. The loop is then skipped and
        // the name is rejected.
        for (zt_uint32_t i = 0; def && i < def->number_of_fields; ++i) {
            if (std::strcmp(def->fields[i].field, name) == 0) {
                std::memcpy(&out->type, &def->fields[i].type, sizeof out->type); // as stored
                out->id = i;
                return 0;
            }
        }
        return -1;
    } catch (...) {
        return -1; // a damaged definition names nothing; nothing may unwind into the compiler
    }
}

// ---- Finding keys -----------------------------------------------------------------

int SRTableDat::rowIndexForKey(const zt_value_t &key, unsigned int &index, unsigned int linearLimit)
{
    TableState st = state();
    if (!st.keyColumnIsEstablished())
        return -1;
    const unsigned int n = st.totalRows(), keyColumn = st.keyColumnIndex();
    const zt_data_type_t type = ColumnRecord(this, keyColumn * kCol).type();
    if (n == 0) {
        index = 0;
        return 1;
    }
    // The key field of row r, read straight from its slot: the rows area is checked to
    // hold every row once, not at each step of the search.
    const unsigned long long rowBytes = static_cast<unsigned long long>(st.totalColumns()) * kSlotBytes;
    SRMap *rows = rowsMap();
    // The size is tested in 64 bits before it is narrowed for contains. The lambda below locates
    // slots without a check of its own and depends on this one.
    if (keyColumn >= st.totalColumns() || n * rowBytes > 0xFFFFFFFFull ||
        !rows->contains(0, static_cast<unsigned int>(n * rowBytes)))
        damaged();
    const bool fixed = isFixedType(type);
    auto keyOf = [&](unsigned int r) {
        const unsigned int slot = static_cast<unsigned int>(r * rowBytes) + keyColumn * kSlotBytes;
        if (fixed) {
            zt_value_t v;
            std::memcpy(&v, rows->locate(slot), sizeof v);
            return v;
        }
        // Pointer-typed keys go through comparable, so each stored value is bounds-checked before
        // it is compared. The addresses stay valid because nothing is stored during the search.
        return FieldRecord(this, rows, type, slot, 0).comparable();
    };
    // A scan looks at each row and does not depend on their order. A limit of 0 switches it off.
    if (n < linearLimit) {
        for (unsigned int r = 0; r < n; ++r) {
            if (CompareFields(key, keyOf(r), type) == 0) {
                index = r;
                return 0;
            }
        }
        // After a scan this is only the end of the table, not the place where the key belongs. A
        // caller that wants to insert must pass a limit of 0 to get the ordered position.
        index = n;
        return 1;
    }
    // Rows added in key order (a selection's result, a load) go after the last one.
    if (CompareFields(keyOf(n - 1), key, type) < 0) {
        index = n;
        return 1;
    }
    // Signed bounds: hi may fall below lo = 0.
    long long lo = 0, hi = static_cast<long long>(n) - 1;
    // Rows below lo have smaller keys and rows above hi have larger ones. Searching 25 in 10, 20,
    // 30 looks at 20, then at 30, and ends with lo = 2, the place before 30.
    while (lo <= hi) {
        long long mid = (lo + hi) / 2;
        int c = CompareFields(keyOf(static_cast<unsigned int>(mid)), key, type);
        if (c == 0) {
            index = static_cast<unsigned int>(mid);
            return 0;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    // The first row with a larger key. Inserting there keeps the rows in order, which the next
    // binary search relies on.
    index = static_cast<unsigned int>(lo);
    return 1;
}

// Prepares a client key for rowIndexForKey and returns the same three codes. With clientKey false
// the key is stored data and is compared as it is.
int SRTableDat::findKey(const zt_value_t &key, bool clientKey, unsigned int &index, unsigned int linearLimit)
{
    TableState st = state();
    if (!st.keyColumnIsEstablished())
        return -1;
    if (!clientKey)
        return rowIndexForKey(key, index, linearLimit);
    const zt_data_type_t type = ColumnRecord(this, st.keyColumnIndex() * kCol).type();
    zt_value_t k = key;
    // A null key is looked up as the empty value of its type, matching the way a null is stored.
    if (isPointerType(type) && !pointerOf(k))
        k = pointerValue(type, emptyValue(type));
    // Declared outside the branch because the key points into this text until the search below is
    // finished.
    ConvertedText text;
    if (type == ZT_CHAR_PTR) {
        // A failed conversion is thrown, since the service code could be mistaken for one of the
        // search results.
        if (int rc = text.convert(in_, k.ptr_char))
            throw SRException(serviceFailure(rc));
        k.ptr_char = text.text();
    }
    return rowIndexForKey(k, index, linearLimit);
}

// ---- Adding rows ------------------------------------------------------------------

int SRTableDat::insertKeyedRow(const zt_value_t &key, bool clientKey, const FieldSource *fields,
                               unsigned char useCounter, unsigned long long counter)
{
    // fields holds one entry for each column. Entry 0 is not read, because column 0 takes the
    // counter.
    unsigned int index = 0;
    // The limit of 0 forces the ordered search, so index is the place where the row has to go and
    // not merely the end of the table.
    int found = findKey(key, clientKey, index, 0);
    if (found == 0)
        return SR_DUPLICATE_KEY;
    if (found < 0)
        return SR_KEY_EXPECTED;
    // From here on the table has one more row whose slots hold old bytes. The code below therefore
    // writes each column with a nonzero mode.
    std::unique_ptr<RowRecord> row(insertRow(index));
    if (!row)
        return SR_CANNOT_MALLOC;
    const unsigned int columns = state().totalColumns();
    zt_value_t rowCounter;
    // The counter given by the caller, or the table's own when useCounter is 0.
    rowCounter.val_uint64 = useCounter ? counter : state().tableChangeCounter();
    row->value(0, ZT_UINT64, rowCounter, in_, 1);
    for (unsigned int c = 1; c < columns; ++c) {
        ColumnRecord column(this, c * kCol);
        const zt_data_type_t type = column.type();
        switch (fields[c].kind) {
        case FieldSource::kClient:
            row->value(c, type, fields[c].value, in_, 1);
            break;
        case FieldSource::kStored:
            // The value points to another table's stored data, already in the engine's code set,
            // so mode 3 copies it without conversion.
            row->value(c, type, fields[c].value, in_, 3);
            break;
        default:
            // The default's stored data (or its slot), copied within this table.
            row->value(c, type, pointerValue(ZT_CHAR_PTR, column.defaultValue().value()), in_, 2);
            break;
        }
    }
    return 0;
}

int SRTableDat::addRow(char **names, zt_value_t **values, unsigned int count, unsigned char useCounter,
                       unsigned long long counter)
{
    // Each return below also assigns its code to control.result, so that the control has it when
    // it goes out of scope. A new return must do the same.
    TableReorganizationControl control(this);
    TableState st = state();
    if (!names || !values)
        return control.result = SR_NULL_POINTER;
    if (count == 0)
        return control.result = SR_NO_COLUMN;
    if (!st.keyColumnIsEstablished())
        return control.result = SR_KEY_NOT_ESTABLISHED;
    // An unknown or null name is refused before any row is inserted. Naming column 0 is accepted,
    // but its value is not used: the loop below starts at 1.
    for (unsigned int i = 0; i < count; ++i)
        if (!names[i] || columnIndexByName(names[i]) < 0)
            return control.result = SR_NO_COLUMN;
    const unsigned int columns = st.totalColumns(), keyColumn = st.keyColumnIndex();
    std::vector<FieldSource> fields(columns, FieldSource{FieldSource::kDefault, {}});
    for (unsigned int c = 1; c < columns; ++c) {
        zt_value_t *given = nullptr;
        // A column that is not named, or whose value pointer is null, keeps kDefault and takes the
        // column's default value.
        if (respectiveFieldForColumnName(ColumnRecord(this, c * kCol).name(), names, values, count, given) && given)
            fields[c] = FieldSource{FieldSource::kClient, *given};
    }
    // The key column is the exception: its default is not accepted, and a missing or null key
    // value ends the call.
    if (fields[keyColumn].kind != FieldSource::kClient)
        return control.result = SR_KEY_EXPECTED;
    return control.result = insertKeyedRow(fields[keyColumn].value, true, fields.data(), useCounter, counter);
}

// One value for each column after column 0: client values through pointers, or
// another table's stored data.
int SRTableDat::addRowInOrder(zt_value_t **client, const zt_value_t *stored, unsigned char useCounter,
                              unsigned long long counter)
{
    TableReorganizationControl control(this);
    TableState st = state();
    if (!client && !stored)
        return control.result = SR_NULL_POINTER;
    // The position of a row follows from its key, so no row can be added until the key column is
    // established.
    if (!st.keyColumnIsEstablished())
        return control.result = SR_KEY_NOT_ESTABLISHED;
    const unsigned int columns = st.totalColumns();
    std::vector<FieldSource> fields(columns, FieldSource{FieldSource::kDefault, {}});
    for (unsigned int c = 1; c < columns; ++c) {
        // The arrays leave out column 0, so column 1 takes entry 0. Unlike the call by names, a
        // null pointer here is an error and does not select the default.
        if (client && !client[c - 1])
            return control.result = SR_NULL_POINTER;
        fields[c] = client ? FieldSource{FieldSource::kClient, *client[c - 1]}
                           : FieldSource{FieldSource::kStored, stored[c - 1]};
    }
    // The key is converted only when it comes from a client. Converting stored data again would
    // change its text and put the row in the wrong place.
    return control.result = insertKeyedRow(fields[st.keyColumnIndex()].value, client != nullptr, fields.data(),
                                           useCounter, counter);
}

// Client values, one pointer for each column after the first. The array's length is not passed, so
// it must hold one entry fewer than the table has columns.
int SRTableDat::addRow(zt_value_t **values, unsigned char useCounter, unsigned long long counter)
{
    if (!values)
        return SR_NULL_POINTER;
    return addRowInOrder(values, nullptr, useCounter, counter);
}

// The same order, but the values are stored data whose pointers have a length word in front of
// them. Client values must not be passed through this overload.
int SRTableDat::addRow(zt_value_t *values, unsigned char useCounter, unsigned long long counter)
{
    if (!values)
        return SR_NULL_POINTER;
    return addRowInOrder(nullptr, values, useCounter, counter);
}

// ---- Reading and writing fields -----------------------------------------------------

namespace {

// A missing array counts as null even when count is 0.
bool anyNull(zt_value_t **values, unsigned int count)
{
    if (!values)
        return true;
    for (unsigned int j = 0; j < count; ++j)
        if (!values[j])
            return true;
    return false;
}

} // namespace

int SRTableDat::resolveRow(const RowName &name, unsigned int &row)
{
    // A key takes precedence over the index. A table without a key column and a key that no row
    // has both come back as SR_KEY_NOT_FOUND. Only the row's number matters here, so small tables
    // may be scanned.
    if (name.key)
        return findKey(*name.key, true, row, kScanBelow) == 0 ? 0 : SR_KEY_NOT_FOUND;
    // The sign is tested first, because a negative index would turn into a large number in the
    // cast.
    if (name.index < 0 || static_cast<unsigned int>(name.index) >= state().totalRows())
        return SR_INVALID_ROW_INDEX;
    row = static_cast<unsigned int>(name.index);
    return 0;
}

// The column of every name, or the indices as given (each checked against the number
// of columns: InvalidRowFieldIndexException). Names are found by a search that starts
// after the previous match and wraps once around, so that names in column order are
// found in one pass. 207 or 410.
int SRTableDat::resolveColumns(const ColumnList &list, unsigned int count, std::vector<unsigned int> &columns)
{
    columns.assign(count, 0);
    // An empty list is valid even with a null array, so the pointer is checked only after this.
    if (count == 0)
        return 0;
    if (!(list.byName ? static_cast<void *>(list.names) : static_cast<void *>(list.indices)))
        return SR_NULL_POINTER;
    const unsigned int total = state().totalColumns();
    if (!list.byName) {
        for (unsigned int j = 0; j < count; ++j) {
            if (list.indices[j] >= total)
                throw InvalidRowFieldIndexException(static_cast<int>(list.indices[j]));
            columns[j] = list.indices[j];
        }
        return 0;
    }
    unsigned int start = 0;
    for (unsigned int j = 0; j < count; ++j) {
        bool found = false;
        for (unsigned int k = 0; list.names[j] && k < total && !found; ++k) {
            // With 5 columns and a start of 3 the search visits 3, 4, 0, 1 and 2. The remainder
            // also handles a start just past the last column. A name given twice is found again at
            // the end of the round.
            unsigned int c = (start + k) % total;
            if (std::strcmp(ColumnRecord(this, c * kCol).name(), list.names[j]) == 0) {
                columns[j] = c;
                start = c + 1;
                found = true;
            }
        }
        if (!found)
            return SR_NO_COLUMN;
    }
    return 0;
}

// The checks that open every read and write: the values (207), the row, the columns.
int SRTableDat::resolveFields(const RowName &name, const ColumnList &list, unsigned int count, zt_value_t **values,
                              unsigned int &row, std::vector<unsigned int> &columns)
{
    // The order of these checks decides which code a call with several errors returns.
    if (anyNull(values, count))
        return SR_NULL_POINTER;
    if (int rc = resolveRow(name, row))
        return rc;
    return resolveColumns(list, count, columns);
}

int SRTableDat::readRow(const RowName &name, const ColumnList &list, unsigned int count, zt_value_t **outs,
                        unsigned int *rowIndex)
{
    unsigned int row = 0;
    std::vector<unsigned int> columns;
    if (int rc = resolveFields(name, list, count, outs, row, columns))
        return rc;
    // Reported before the fields are read and only when the row and the columns were found;
    // otherwise the caller's variable is unchanged.
    if (rowIndex)
        *rowIndex = row;
    RowRecord record(this, rowStart(this, row));
    // Each text is converted through the table's out handle on its way to the caller.
    for (unsigned int j = 0; j < count; ++j)
        record.value(columns[j]).field(*outs[j], out_);
    return 0;
}

// Single writes store the value, then the row's counter; several-field writes the
// counter first. The key column and "RowChangeCounter" are never written.
int SRTableDat::writeRow(const RowName &name, const ColumnList &list, unsigned int count, zt_value_t **values,
                         unsigned char useCounter, unsigned int counter)
{
    unsigned int row = 0;
    std::vector<unsigned int> columns;
    if (int rc = resolveFields(name, list, count, values, row, columns))
        return rc;
    TableState st = state();
    // The whole list is checked before the first write. Changing a key in place would break the
    // row order that the binary search needs, so such a call is refused altogether.
    for (unsigned int c : columns)
        if (c == 0 || (st.keyColumnIsEstablished() && c == st.keyColumnIndex()))
            return SR_INVALID_COLUMN;
    // A count of 0 takes this path as well: no field is written, but the row still gets its new
    // counter.
    const bool counterFirst = count != 1;
    zt_value_t rowCounter;
    rowCounter.val_uint64 = useCounter ? counter : st.tableChangeCounter();
    // The record keeps the row's offset, so it remains usable while the writes below make the
    // variable area grow.
    RowRecord record(this, rowStart(this, row));
    if (counterFirst)
        record.value(0, ZT_UINT64, rowCounter, in_, 0);
    // Mode 0 treats the slots as existing, so a replaced value is rewritten in place or counted as
    // dead.
    for (unsigned int j = 0; j < count; ++j)
        record.value(columns[j], ColumnRecord(this, columns[j] * kCol).type(), *values[j], in_, 0);
    if (!counterFirst)
        record.value(0, ZT_UINT64, rowCounter, in_, 0);
    return 0;
}

// The list only borrows the array, which must live until the call that uses it returns.
SRTableDat::ColumnList SRTableDat::byName(char **names) { return {true, names, nullptr}; }
SRTableDat::ColumnList SRTableDat::byIndex(unsigned int *indices) { return {false, nullptr, indices}; }

int SRTableDat::getFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *out)
{
    // The address of this local pointer serves as a list of one name, so single-field calls share
    // the path of the others.
    char *name = column;
    return readRow({&key, 0}, byName(&name), 1, &out, nullptr);
}

int SRTableDat::getFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **outs)
{
    return readRow({&key, 0}, byName(columns), count, outs, nullptr);
}

int SRTableDat::getFieldByIndex(int row, const SRString &column, zt_value_t *out)
{
    char *name = column;
    return readRow({nullptr, row}, byName(&name), 1, &out, nullptr);
}

int SRTableDat::getFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **outs)
{
    return readRow({nullptr, row}, byName(columns), count, outs, nullptr);
}

int SRTableDat::setFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *value,
                              unsigned char useCounter, unsigned int counter)
{
    char *name = column;
    return writeRow({&key, 0}, byName(&name), 1, &value, useCounter, counter);
}

// Takes no counter, so the row is marked with the table's current change counter.
int SRTableDat::setFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **values)
{
    return writeRow({&key, 0}, byName(columns), count, values, 0, 0);
}

int SRTableDat::setFieldByIndex(int row, const SRString &column, zt_value_t *value, unsigned char useCounter,
                                unsigned int counter)
{
    char *name = column;
    return writeRow({nullptr, row}, byName(&name), 1, &value, useCounter, counter);
}

int SRTableDat::setFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **values)
{
    return writeRow({nullptr, row}, byName(columns), count, values, 0, 0);
}

// With column indices, one that is out of range throws InvalidRowFieldIndexException, whereas an
// unknown name gives a return code.
int SRTableDat::getFieldByKey(const zt_value_t &key, unsigned int column, zt_value_t *out)
{
    return readRow({&key, 0}, byIndex(&column), 1, &out, nullptr);
}

int SRTableDat::getFieldsByKey(const zt_value_t &key, unsigned int *columns, unsigned int count, zt_value_t **outs)
{
    return readRow({&key, 0}, byIndex(columns), count, outs, nullptr);
}

// rowIndex tells which row the key led to, so that later calls can use the index instead of
// searching again. It holds only until rows are added or deleted.
int SRTableDat::getFieldsByKey(const zt_value_t &key, unsigned int *columns, unsigned int count, zt_value_t **outs,
                               unsigned int &rowIndex)
{
    return readRow({&key, 0}, byIndex(columns), count, outs, &rowIndex);
}

int SRTableDat::getFieldByIndex(int row, unsigned int column, zt_value_t *out)
{
    return readRow({nullptr, row}, byIndex(&column), 1, &out, nullptr);
}

int SRTableDat::getFieldsByIndex(int row, unsigned int *columns, unsigned int count, zt_value_t **outs)
{
    return readRow({nullptr, row}, byIndex(columns), count, outs, nullptr);
}

int SRTableDat::setFieldByKey(const zt_value_t &key, unsigned int column, zt_value_t *value,
                              unsigned char useCounter, unsigned int counter)
{
    return writeRow({&key, 0}, byIndex(&column), 1, &value, useCounter, counter);
}

int SRTableDat::setFieldsByKey(const zt_value_t &key, unsigned int *columns, unsigned int count,
                               zt_value_t **values)
{
    return writeRow({&key, 0}, byIndex(columns), count, values, 0, 0);
}

int SRTableDat::setFieldByIndex(int row, unsigned int column, zt_value_t *value, unsigned char useCounter,
                                unsigned int counter)
{
    return writeRow({nullptr, row}, byIndex(&column), 1, &value, useCounter, counter);
}

int SRTableDat::setFieldsByIndex(int row, unsigned int *columns, unsigned int count, zt_value_t **values)
{
    return writeRow({nullptr, row}, byIndex(columns), count, values, 0, 0);
}

// ---- Deleting rows ----------------------------------------------------------------

int SRTableDat::deleteRows(char *selection)
{
    const unsigned int n = state().totalRows();
    // An empty table is reported before the selection is looked at, so even a malformed selection
    // gives SR_NO_DATA here.
    if (n == 0)
        return SR_NO_DATA;
    std::vector<unsigned int> doomed;
    doomed.reserve(n);
    // A null selection stands for all rows.
    if (!selection) {
        for (unsigned int r = 0; r < n; ++r)
            doomed.push_back(r);
    } else {
        Selection expression(this);
        if (int rc = expression.prepare(selection))
            return rc;
        // The rows are all tested before the first is deleted, so their numbers stay valid and a
        // failure midway changes nothing. The list comes out in ascending order.
        for (unsigned int r = 0; r < n; ++r) {
            bool match = false;
            if (int rc = expression.matches(r, match))
                return rc; // nothing deleted
            if (match)
                doomed.push_back(r);
        }
    }
    int rc = DeleteRows(this, doomed.data(), static_cast<unsigned int>(doomed.size()));
    // Also reached when no row matched, in which case DeleteRows returns before its own call.
    if (rc == 0)
        setRowsShrunk();
    return rc;
}

// Each index names the first row at or after it that is still there when its turn
// comes (the row it named at the call, or the one that followed a row already deleted):
// found with a next-remaining-row forest, so a long list costs no more than one pass.
int SRTableDat::DeleteRows(SRTableDat *table, unsigned int *indices, unsigned int count)
{
    TableReorganizationControl control(table);
    // An empty list succeeds, even with a null pointer.
    if (count == 0)
        return control.result = 0;
    if (!indices)
        return control.result = SR_NULL_POINTER;
    TableState st = table->state();
    const unsigned int n = st.totalRows(), columns = st.totalColumns();
    // Each entry leads towards the next row still present. Entry n is the end marker and means
    // that no row is left.
    std::vector<unsigned int> next(n + 1);
    for (unsigned int r = 0; r <= n; ++r)
        next[r] = r;
    auto remaining = [&](unsigned int r) {
        unsigned int root = r;
        while (next[root] != root)
            root = next[root];
        // The second pass points the visited entries straight at the result, which keeps later
        // lookups short.
        while (next[r] != root) {
            unsigned int up = next[r];
            next[r] = root;
            r = up;
        }
        return root;
    };
    std::vector<bool> doomed(n, false);
    for (unsigned int k = 0; k < count; ++k) {
        // With 5 rows and the indices 1, 1, 3, the first deletes row 1, the second moves on to row
        // 2, and the third deletes row 3. Rows 0 and 4 remain. An index with no row left at or
        // after it ends the call while the table is still unchanged.
        unsigned int r = indices[k] < n ? remaining(indices[k]) : n;
        if (r == n)
            return control.result = SR_INVALID_ROW_INDEX;
        doomed[r] = true;
        next[r] = r + 1;
    }

    std::vector<bool> pointer(columns);
    for (unsigned int c = 0; c < columns; ++c)
        pointer[c] = isPointerType(ColumnRecord(table, c * kCol).type());
    const unsigned int rowBytes = columns * kSlotBytes;
    // The deleted rows' stored values become dead; all read before the rows close up.
    unsigned long long dead = st.variableUnusedBytes();
    for (unsigned int r = 0; r < n; ++r)
        for (unsigned int c = 0; doomed[r] && c < columns; ++c)
            if (pointer[c])
                dead += RowRecord(table, r * rowBytes).value(c).totalLength() + 4;
    // Runs of remaining rows move down together.
    unsigned int kept = 0;
    // With rows 1 and 4 of six deleted, row 0 stays, rows 2 and 3 move to 1, and row 5 moves to 3.
    // The runs are handled from low to high and only move down, so no row is overwritten before it
    // has been moved.
    for (unsigned int r = 0; r < n;) {
        if (doomed[r]) {
            ++r;
            continue;
        }
        unsigned int start = r;
        while (r < n && !doomed[r])
            ++r;
        if (kept != start)
            table->rowsMap()->move(kept * rowBytes, start * rowBytes, (r - start) * rowBytes);
        // The remaining rows keep their relative order, so the table stays sorted by key without
        // another pass.
        kept += r - start;
    }
    st.variableUnusedBytes(static_cast<unsigned int>(std::min<unsigned long long>(dead, 0xFFFFFFFFull)));
    // The count and the end offset have to change together, because readers go by the count and
    // the next insertion by the offset.
    st.totalRows(kept);
    st.newRowOffset(kept * rowBytes);
    table->setRowsShrunk();
    return control.result = 0;
}
