// The queued requests: copies of their arguments made when they are queued, the locks
// each needs, and what each does at commit. Copies of client values go through their
// protocol form into one block (SRTableDat::SetFieldValue), the same form the table
// stores, so what is applied at commit is exactly what the caller passed.
#include "sr_requests.h"

#include <algorithm>

#include "sr_internal.h"
#include "sr_tabledat_internal.h"

namespace sr_requests {

// ---- Plans ------------------------------------------------------------------------

void Plan::add(std::vector<Want> &list, const Want &want)
{
    // Keeps one entry per resource. Wanting a table in mode 1 and again in mode 2 leaves a single
    // entry in mode 2; the reverse order gives the same, as a mode is only ever raised.
    for (Want &w : list) {
        if (w.resource == want.resource) {
            w.mode = std::max(w.mode, want.mode);
            // A resource may first be wanted without a reference and later with one. The first
            // reference that comes is kept, and later ones don't replace it.
            if (!w.tree && want.tree)
                w.tree = want.tree;
            if (!w.table && want.table)
                w.table = want.table;
            return;
        }
    }
    list.push_back(want);
}

// A null tree adds nothing, so callers can pass on the result of a lookup unchecked. The same
// holds for tables below.
void Plan::tree(SRTree *tree, int mode, const SRReference<SRTree> &keep)
{
    if (tree)
        add(trees, {tree, mode, keep, SRReference<SRTable>()});
}

void Plan::table(SRTable *table, int mode, const SRReference<SRTable> &keep)
{
    if (table)
        add(tables, {table, mode, SRReference<SRTree>(), keep});
}

// Shares no code with IsTreeCode. Some numbers between belong to neither: 520 and 525 to 528 give
// false in both, so a false here does not mean that the code is a tree's.
bool IsTableCode(unsigned short code)
{
    return code == 513 || code == 514 || code == 517 || code == 518 || code == 519 || code == 521 ||
           (code >= 529 && code <= 533);
}

bool IsTreeCode(unsigned short code)
{
    return code == 515 || code == 516 || code == 522 || code == 523 || code == 524;
}

// ---- Owned arguments --------------------------------------------------------------

namespace {

// Null stays null, so a missing entry in the caller's array is still missing in the copy. The
// result comes from strdup and must go back through free.
char *copyText(const char *text)
{
    if (!text)
        return nullptr;
    char *copy = strdup(text);
    if (!copy)
        throw SRException(SR_CANNOT_MALLOC);
    return copy;
}

bool validType(zt_data_type_t type) { return SRTableDat::CheckFieldType(type) == 0; }

} // namespace

// given_ records whether there was an array at all, which an empty texts_ could not tell: a null
// array and an array of count 0 both leave no texts.
Texts::Texts(char **texts, unsigned int count) : given_(texts != nullptr)
{
    if (!texts)
        return;
    texts_.reserve(count);
    try {
        for (unsigned int i = 0; i < count; ++i)
            texts_.push_back(copyText(texts[i]));
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the texts copied
        // so far are freed here before the exception goes on.
        for (char *t : texts_)
            std::free(t);
        throw;
    }
}

Texts::~Texts()
{
    for (char *t : texts_)
        std::free(t);
}

// An unresolved value is marked present but nothing was ever copied into it, so there is nothing
// to free.
Value::~Value()
{
    if (present && !unresolved)
        SRTableDat::FreeField(type, value);
}

// Must be called at most once per Value, as it overwrites what is there without freeing it. A
// pointer type with a non-null pointer gets its own copy; a scalar, or a null pointer, is copied
// as the plain union.
void Value::copy(zt_data_type_t t, const zt_value_t &from)
{
    type = t;
    std::memset(&value, 0, sizeof value);
    if (sr_layout::isPointerType(type) && sr_layout::pointerOf(from))
        SRTableDat::SetFieldValue(type, &value, sr_layout::pointerOf(from), nullptr, 1);
    else
        value = from;
    // Set last, so that if the copy above throws, the destructor does not free a half-made value.
    present = true;
}

// Finds the type by which a client value must be read when it is copied. The table's present
// column comes first, then a column added by a queued request on the same table, then the type the
// caller gave. False means that none of them settles it, and the value must not be read.
bool QueuedType(SRTable *table, const char *column, zt_data_type_t given, const SRTransaction::Request *queued,
                zt_data_type_t &type)
{
    if (column && table->columnTypeImplementation(column, type) == 0)
        return true;
    // A column that an earlier request of this transaction adds.
    bool found = false;
    for (const SRTransaction::Request *r = queued; r && column; r = r->next) {
        auto *add = dynamic_cast<const AddColumnsRequest *>(r);
        if (add && r->resource == table && add->definitions().typeOf(column, type))
            found = true;
    }
    if (found)
        return true;
    if (validType(given)) {
        type = given;
        return true;
    }
    return false;
}

// Like QueuedType, the table's own key type wins over the caller's, but the queue is not searched:
// a key type that the table lacks can come only from the caller.
bool QueuedKeyType(SRTable *table, zt_data_type_t given, zt_data_type_t &type)
{
    if (table->keyTypeImplementation(type) == 0)
        return true;
    if (validType(given)) {
        type = given;
        return true;
    }
    return false;
}

// Run at commit, when the table's key type may differ from the one under which the key was copied.
// If the table reports no key type, its own code is returned.
int CheckKeyType(SRTable *table, zt_data_type_t type)
{
    zt_data_type_t now;
    if (int rc = table->keyTypeImplementation(now))
        return rc;
    return now == type ? 0 : SR_INVALID_COLUMN;
}

// Fills pointers_ and values_ in step, one entry each per input, so that index i means the same
// column in both. A null input stays a null pointer with a Value that is not present. The caller
// holds a read operation on the table while column types are looked up.
void Values::copy(SRTable *table, char **columns, zt_value_t **values, unsigned int count, zt_data_type_t *types,
                  const SRTransaction::Request *queued)
{
    if (!values)
        return;
    given_ = true;
    for (unsigned int i = 0; i < count; ++i) {
        // Held by unique_ptr so that the address put into pointers_ stays good when values_ grows
        // and moves its elements.
        auto value = std::make_unique<Value>();
        zt_value_t *pointer = nullptr;
        if (values[i]) {
            zt_data_type_t type = ZT_UNKNOWN;
            const char *column = columns ? columns[i] : nullptr;
            if (QueuedType(table, column, types ? types[i] : ZT_UNKNOWN, queued, type)) {
                value->copy(type, *values[i]);
                pointer = &value->value;
            } else {
                // The type is unknown, so the value can't be copied. Marking it both present and
                // unresolved keeps it apart from a null input, and check() turns it into
                // SR_NO_COLUMN.
                value->present = value->unresolved = true;
                pointer = &value->value; // never read: the request refuses at commit
            }
        }
        pointers_.push_back(pointer);
        values_.push_back(std::move(value));
    }
}

// Must run before the values are applied: they were copied under the type known when queued. If a
// column was then of type A and is now of type B, the union would be read wrongly, so
// SR_INVALID_COLUMN is returned. Null inputs have no type and are skipped.
int Values::check(SRTable *table, char **columns)
{
    for (size_t i = 0; i < values_.size(); ++i) {
        const Value &v = *values_[i];
        if (!v.present)
            continue;
        if (v.unresolved)
            return SR_NO_COLUMN;
        zt_data_type_t now;
        if (!columns || !columns[i] || table->columnTypeImplementation(columns[i], now) != 0)
            continue; // the operation itself refuses the unknown column
        if (now != v.type)
            return SR_INVALID_COLUMN;
    }
    return 0;
}

Definitions::Definitions(const sr_column_struct_t *definitions, unsigned int count)
    : given_(definitions != nullptr), count_(count)
{
    if (!definitions)
        return;
    definitions_.reserve(count);
    try {
        for (unsigned int i = 0; i < count; ++i) {
            const sr_column_struct_t &from = definitions[i];
            sr_column_struct_t d = from;
            // The struct copy still points at the caller's strings. These are cleared before the
            // entry is stored, so that release() after a failure never frees memory the caller
            // owns.
            d.name = nullptr;
            d.sd_defn = nullptr;
            // A pointer default is copied below; a bad type's default is never read.
            if (!validType(d.type) || sr_layout::isPointerType(d.type))
                std::memset(&d.default_value, 0, sizeof d.default_value);
            definitions_.push_back(d);
            sr_column_struct_t &copy = definitions_.back();
            copy.name = copyText(from.name);
            if (validType(d.type) && sr_layout::isPointerType(d.type) && sr_layout::pointerOf(from.default_value))
                SRTableDat::SetFieldValue(d.type, &copy.default_value, sr_layout::pointerOf(from.default_value),
                                          nullptr, 1);
            if (const sr_sd_def_struct_t *sd = from.sd_defn) {
                // The struct ends in an array of fields, so the size is the offset of that array
                // plus one element per field. With 0 fields this may be less than the struct
                // itself, and the larger size is taken.
                size_t bytes = offsetof(sr_sd_def_struct_t, fields) +
                               static_cast<size_t>(sd->number_of_fields) * sizeof(sr_typed_field_struct_t);
                // Zeroed memory matters: if copying the name of field 2 fails, the names from
                // there on are null and not garbage when release() frees the definition.
                auto *def = static_cast<sr_sd_def_struct_t *>(std::calloc(1, std::max(bytes, sizeof(sr_sd_def_struct_t))));
                if (!def)
                    throw SRException(SR_CANNOT_MALLOC);
                // Attached before the fields are filled, so that from here on release() owns it
                // whatever fails.
                copy.sd_defn = def;
                def->number_of_fields = sd->number_of_fields;
                for (zt_uint32_t f = 0; f < sd->number_of_fields; ++f) {
                    def->fields[f].type = sd->fields[f].type;
                    def->fields[f].field = copyText(sd->fields[f].field);
                }
            }
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the entries made so far are
        // released here.
        release();
        throw;
    }
}

Definitions::~Definitions() { release(); }

// Also runs on a partly built list, where names, defaults and aggregate definitions may still be
// null or zero. A default is freed only under a valid type, since the type says how to free it.
void Definitions::release()
{
    for (sr_column_struct_t &d : definitions_) {
        std::free(d.name);
        if (validType(d.type))
            SRTableDat::FreeField(d.type, d.default_value);
        SRTableDat::FreeAggregateInfo(d.sd_defn);
    }
    definitions_.clear();
}

// If a name is defined twice, the last definition decides.
bool Definitions::typeOf(const char *name, zt_data_type_t &type) const
{
    bool found = false;
    for (const sr_column_struct_t &d : definitions_) {
        if (d.name && std::strcmp(d.name, name) == 0) {
            type = d.type;
            found = true;
        }
    }
    // found is tested first, because without a match type may still be unset by the caller.
    return found && validType(type);
}

// ---- Table requests ---------------------------------------------------------------

TableRequest::TableRequest(SRTable *table, unsigned short code) : Request(table, code)
{
    // A table that belongs to a tree is held by reference for as long as the request lives, and
    // that reference goes into the plan. For a table without a tree keep_ stays empty.
    if (SRTree *tree = table->tree())
        keep_ = tree->cachedReferenceTo(table);
}

void TableRequest::tables(Plan &plan) { plan.table(table(), 2, keep_); }

AddRowRequest::AddRowRequest(SRTable *table, char **names, zt_value_t **values, unsigned int count,
                             zt_data_type_t *types, const SRTransaction::Request *queued)
    : TableRequest(table, SRTransaction::kAddRow), names_(names, count), count_(count)
{
    // Held while values_ looks up the column types, so that they can't change midway through the
    // copying.
    SRResource::ReadOperation read(table);
    values_.copy(table, names, values, count, types, queued);
}

int AddRowRequest::apply()
{
    if (int rc = values_.check(table(), names_.data()))
        return rc;
    return table()->addRowImplementation(names_.data(), values_.data(), count_, nullptr);
}

AddColumnsRequest::AddColumnsRequest(SRTable *table, sr_column_struct_t *definitions, unsigned int count)
    : TableRequest(table, SRTransaction::kAddColumns), definitions_(definitions, count)
{
}

int AddColumnsRequest::apply()
{
    return table()->addColumnsImplementation(definitions_.data(), definitions_.count());
}

SetFieldsRequest::SetFieldsRequest(SRTable *table, unsigned short code, const zt_value_t *key,
                                   zt_data_type_t keyType, int row, char **columns, unsigned int count,
                                   zt_value_t **values, zt_data_type_t *types, const SRTransaction::Request *queued)
    : TableRequest(table, code), row_(row), columns_(columns, count), count_(count)
{
    SRResource::ReadOperation read(table);
    if (key) {
        zt_data_type_t type;
        if (QueuedKeyType(table, keyType, type))
            key_.copy(type, *key);
        else
            key_.present = key_.unresolved = true;
    }
    values_.copy(table, columns, values, count, types, queued);
}

int SetFieldsRequest::apply()
{
    SRTable *t = table();
    if (key_.present) {
        if (key_.unresolved)
            return SR_KEY_NOT_ESTABLISHED;
        if (int rc = CheckKeyType(t, key_.type))
            return rc;
    }
    if (int rc = values_.check(t, columns_.data()))
        return rc;
    char **columns = columns_.data();
    zt_value_t **values = values_.data();
    switch (code) {
    case SRTransaction::kSetFieldByKey:
        // The single-field forms read element 0 themselves, so missing arrays are refused here.
        // The forms for several fields hand the arrays on as they are.
        if (!columns || !values)
            return SR_NULL_POINTER;
        // The value's type is passed as ZT_UNKNOWN because values_.check() above has already
        // compared it with the column.
        return t->setFieldByKeyImplementation(key_.value, columns[0], values[0], key_.type, ZT_UNKNOWN);
    case SRTransaction::kSetFieldByIndex:
        if (!columns || !values)
            return SR_NULL_POINTER;
        return t->setFieldByIndexImplementation(row_, columns[0], values[0], ZT_UNKNOWN);
    case SRTransaction::kSetFieldsByKey:
        return t->setFieldsByKeyImplementation(key_.value, columns, count_, values, key_.type, nullptr);
    default:
        return t->setFieldsByIndexImplementation(row_, columns, count_, values, nullptr);
    }
}

DefaultValueRequest::DefaultValueRequest(SRTable *table, const SRString &column, const zt_value_t &value,
                                         zt_data_type_t type, const SRTransaction::Request *queued)
    : TableRequest(table, SRTransaction::kSetColumnDefaultValue), column_(column)
{
    SRResource::ReadOperation read(table);
    zt_data_type_t t;
    if (QueuedType(table, column, type, queued, t))
        value_.copy(t, value);
    else
        value_.present = value_.unresolved = true;
}

int DefaultValueRequest::apply()
{
    if (value_.unresolved)
        return SR_NO_COLUMN;
    zt_data_type_t now;
    // An unknown column is not refused here but left to the operation below; only a column that
    // exists with another type is.
    if (table()->columnTypeImplementation(column_, now) == 0 && now != value_.type)
        return SR_INVALID_COLUMN;
    return table()->setColumnDefaultValueImplementation(column_, value_.value, value_.type);
}

ColumnNamesRequest::ColumnNamesRequest(SRTable *table, unsigned short code, char **names, unsigned int count)
    : TableRequest(table, code), names_(names, count), count_(count)
{
}

int ColumnNamesRequest::apply()
{
    // A rename uses the first two names, in the order given; any other code deletes all the names.
    if (code == SRTransaction::kChangeColumnName)
        return table()->changeColumnNameImplementation(names_.at(0), names_.at(1));
    return table()->deleteColumnsImplementation(names_.data(), count_);
}

// Takes over selection without copying it. It must come from malloc or its kin, as the destructor
// frees it, and the caller must not free it.
DeleteRowsRequest::DeleteRowsRequest(SRTable *table, char *selection)
    : TableRequest(table, SRTransaction::kDeleteRows), selection_(selection)
{
}

DeleteRowsRequest::~DeleteRowsRequest() { std::free(selection_); }

int DeleteRowsRequest::apply() { return table()->deleteRowsImplementation(selection_, nullptr); }

MergeRequest::MergeRequest(SRTable *table, SRReference<SRTable> target)
    : TableRequest(table, SRTransaction::kMergeTable), target_(target)
{
}

// The target is changed and wanted in mode 2, the source is only read and wanted in mode 1. If
// both are the same table, Plan::add merges them into one entry in mode 2.
void MergeRequest::tables(Plan &plan)
{
    plan.table(target_.object(), 2, target_);
    plan.table(table(), 1, keep_);
}

int MergeRequest::apply()
{
    // Only a local table has the data to merge into; a target of another kind, or one with no
    // data, gives SR_NO_TABLE.
    auto *target = dynamic_cast<SRLocalTable *>(target_.object());
    if (!target || !target->tableData())
        return SR_NO_TABLE;
    return table()->mergeTableImplementation(target->tableData());
}

// ---- Tree requests ----------------------------------------------------------------

TreeRequest::TreeRequest(SRTree *tree, unsigned short code, const SRString &path) : Request(tree, code), path_(path)
{
}

void TreeRequest::outerTrees(Plan &plan) { plan.tree(tree(), 2); }

// The path may lead through a mount into another tree, which is then wanted as well, with the
// reference that keeps it open. If it resolves to the request's own tree, the plan still holds one
// entry.
void TreeRequest::innerTrees(Plan &plan)
{
    sr_internal::Resolved r = sr_internal::Resolve(tree(), path_);
    plan.tree(r.tree, 2, r.keep);
}

DirectoryRequest::DirectoryRequest(SRTree *tree, unsigned short code, const SRString &path, int flag)
    : TreeRequest(tree, code, path), flag_(flag)
{
}

int DirectoryRequest::apply()
{
    if (code == SRTransaction::kCreateDirectory)
        return tree()->createDirectoryImplementation(path_, flag_);
    return tree()->deleteDirectoryImplementation(path_, flag_);
}

CreateTableRequest::CreateTableRequest(SRTree *tree, const SRString &path, sr_column_struct_t *definitions,
                                       unsigned int count)
    : TreeRequest(tree, SRTransaction::kCreateTable, path), definitions_(definitions, count)
{
}

int CreateTableRequest::apply()
{
    // A failure can reach the commit only as an exception, since 0 is returned whenever this call
    // comes back.
    tree()->createTableImplementation(path_, definitions_.data(), definitions_.count());
    return 0;
}

DeleteTableRequest::DeleteTableRequest(SRTree *tree, const SRString &path)
    : TreeRequest(tree, SRTransaction::kDeleteTable, path)
{
}

int DeleteTableRequest::apply() { return tree()->deleteTableImplementation(path_); }

} // namespace sr_requests
