// Tables: every public operation is one implementation run under the table's guards, and
// every change has a form that queues a request with copies of its arguments. Also the
// printf-style building of selection texts, whose $S quoting keeps a caller's text one
// string constant of the selection language whatever it holds.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>

#include <SRTransaction.h>
#include <SRTree.h>

#include "sr_internal.h"
#include "sr_requests.h"
#include "sr_tabledat_internal.h"

namespace {

int codeOf(const SRException &e) { return sr_requests::CodeOf(e); }

// A write operation: the implementation under a write guard bound to its result, an
// SRException inside it taken as its code.
template <typename F> int writeOperation(SRTable *table, F f)
{
    // The result is declared ahead of the guard that is bound to it, so it is still alive when the
    // guard is destroyed; locals go in reverse order. Swapping the two lines would leave the guard
    // referring to a dead variable.
    int result = 0;
    SRResource::WriteOperationRC guard(table, result);
    try {
        result = f();
    } catch (const SRException &e) {
        result = codeOf(e);
    }
    return result;
}

// Runs f under a read guard and passes on whatever it returns, a code or a table reference. Unlike
// writeOperation it catches nothing, so an SRException reaches the caller; selectImplementation
// depends on that, as its return type has no room for a code.
template <typename F> auto readOperation(SRTable *table, F f)
{
    SRResource::ReadOperation guard(table);
    return f();
}

// Gives the table data of a local table, or null when the table is null or of another class.
// mergeTable turns a null into SR_NO_TABLE, since merging works on the data of both sides
// directly.
SRTableDat *dataOf(SRTable *table)
{
    auto *local = dynamic_cast<SRLocalTable *>(table);
    return local ? local->tableData() : nullptr;
}

} // namespace

// ---- SRTable ----------------------------------------------------------------------

SRTable::SRTable(const SRString &name, SRTree *tree, SRRWLock *lock) : SRResource(name), tree_(tree), lock_(lock)
{
    // A constructor that throws never gets its destructor run, so when adopt fails the lock must
    // be deleted here. A table may also have no tree, and then nothing is registered.
    if (tree_) {
        try {
            tree_->adopt(this);
        } catch (...) {
            delete lock_;
            throw;
        }
    }
}

SRTable::~SRTable()
{
    {
        // The mutex keeps the link from changing between the test and the release. It is a plain
        // std::mutex and release runs while it is held, so release must not call back into tree()
        // of this table, which locks the same mutex.
        std::lock_guard<std::mutex> hold(sr_internal::TreeLinkMutex());
        if (tree_)
            tree_->release(this);
    }
    delete lock_;
}

// Reads the link under the mutex that the destructor also takes. Do not call it with that mutex
// already held, because a std::mutex cannot be locked twice by one thread.
SRTree *SRTable::tree() const
{
    std::lock_guard<std::mutex> hold(sr_internal::TreeLinkMutex());
    return tree_;
}

// Takes no mutex itself, unlike tree() and the destructor, so keeping other users of the link out
// is up to the caller.
void SRTable::forgetTree() { tree_ = nullptr; }

// The tree's key comes first, then a newline and the table's name: a tree key of "a" and a table
// "t" give "a\nt", and a table without a tree gives "\nt". Tables of one tree therefore share a
// prefix and differ by name.
SRString SRTable::lockOrderKey() const
{
    SRTree *t = tree();
    return (t ? SRString(t->lockOrderKey()) : SRString()) + "\n" + name();
}

// A table marked deleted is refused before its lock is touched, so a nonzero code from here means
// there is nothing to unlock. The unlock methods make no such test, so a holder can still let go
// of a table that was marked deleted in the meantime.
int SRTable::lockRead() { return isMarkedDeleted() ? SR_NO_TABLE : lock_->lockRead(1, 0); }
int SRTable::lockWrite(unsigned char) { return isMarkedDeleted() ? SR_NO_TABLE : lock_->lockWrite(1, 0); }
int SRTable::unlockRead() { return lock_->unlockRead(); }
int SRTable::unlockWrite() { return lock_->unlockWrite(); }

int SRTable::addRow(char **names, zt_value_t **values, unsigned int count, zt_data_type_t *types)
{
    return writeOperation(this, [&] { return addRowImplementation(names, values, count, types); });
}

int SRTable::setColumnDefaultValue(const SRString &column, const zt_value_t &value, zt_data_type_t type)
{
    return writeOperation(this, [&] { return setColumnDefaultValueImplementation(column, value, type); });
}

int SRTable::changeColumnName(const SRString &column, const SRString &newName)
{
    return writeOperation(this, [&] { return changeColumnNameImplementation(column, newName); });
}

int SRTable::addColumns(sr_column_struct_t *definitions, unsigned int count)
{
    return writeOperation(this, [&] { return addColumnsImplementation(definitions, count); });
}

int SRTable::deleteColumns(char **names, unsigned int count)
{
    return writeOperation(this, [&] { return deleteColumnsImplementation(names, count); });
}

int SRTable::getTableMetadata(int allMetadata, sr_table_metadata_t **out)
{
    return readOperation(this, [&] { return getTableMetadataImplementation(allMetadata, out); });
}

int SRTable::getFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *out, zt_data_type_t keyType)
{
    return readOperation(this, [&] { return getFieldByKeyImplementation(key, column, out, keyType); });
}

int SRTable::getFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **outs,
                            zt_data_type_t keyType)
{
    return readOperation(this, [&] { return getFieldsByKeyImplementation(key, columns, count, outs, keyType); });
}

int SRTable::getFieldByIndex(int row, const SRString &column, zt_value_t *out)
{
    return readOperation(this, [&] { return getFieldByIndexImplementation(row, column, out); });
}

int SRTable::getFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **outs)
{
    return readOperation(this, [&] { return getFieldsByIndexImplementation(row, columns, count, outs); });
}

int SRTable::setFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *value, zt_data_type_t keyType,
                           zt_data_type_t type)
{
    return writeOperation(this, [&] { return setFieldByKeyImplementation(key, column, value, keyType, type); });
}

int SRTable::setFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **values,
                            zt_data_type_t keyType, zt_data_type_t *types)
{
    return writeOperation(
        this, [&] { return setFieldsByKeyImplementation(key, columns, count, values, keyType, types); });
}

int SRTable::setFieldByIndex(int row, const SRString &column, zt_value_t *value, zt_data_type_t type)
{
    return writeOperation(this, [&] { return setFieldByIndexImplementation(row, column, value, type); });
}

int SRTable::setFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **values,
                              zt_data_type_t *types)
{
    return writeOperation(this, [&] { return setFieldsByIndexImplementation(row, columns, count, values, types); });
}

SRReference<SRTable> SRTable::select(char **columns, unsigned int count, char *selection, ...)
{
    va_list args;
    // The address of the va_list travels as a void pointer and SelectPrintF casts it back to
    // va_list *, so callers of the VaList forms must pass a pointer to their list and not the list
    // itself.
    va_start(args, selection);
    try {
        SRReference<SRTable> result = selectVaList(columns, count, selection, &args);
        va_end(args);
        return result;
    } catch (...) {
        // va_start must be paired with va_end on every way out of this function, so the exception
        // path ends the list before rethrowing.
        va_end(args);
        throw;
    }
}

SRReference<SRTable> SRTable::selectVaList(char **columns, unsigned int count, char *selection, void *args)
{
    return readOperation(this, [&] { return selectImplementation(columns, count, selection, args); });
}

int SRTable::deleteRows(char *selection, ...)
{
    va_list args;
    va_start(args, selection);
    int rc;
    try {
        rc = deleteRowsVaList(selection, &args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    return rc;
}

int SRTable::deleteRowsVaList(char *selection, void *args)
{
    return writeOperation(this, [&] { return deleteRowsImplementation(selection, args); });
}

// Merges this table into the target, so this table is the source and is read while the target is
// written. Locks go from the outside in: first the trees, then the two tables, with both levels
// taken in a fixed order.
int SRTable::mergeTable(SRReference<SRTable> target)
{
    if (!target)
        return SR_NO_TABLE;
    SRTableDat *targetData = dataOf(target.object());
    // Both trees for reading, each once, in the global order.
    SRTree *trees[2] = {tree(), target->tree()};
    // Two tables of one tree need that tree's guard once, so the second slot is cleared. A null
    // slot also stands for a table without a tree, and null slots are skipped below.
    if (trees[1] == trees[0])
        trees[1] = nullptr;
    else if (trees[0] && trees[1] && sr_internal::LockOrderBefore(trees[1], trees[0]))
        std::swap(trees[0], trees[1]);
    // Declared before the table guards, so they are destroyed after them and the trees stay
    // read-locked until both tables are released.
    std::optional<ReadOperation> firstTree, secondTree;
    if (trees[0])
        firstTree.emplace(trees[0]);
    if (trees[1])
        secondTree.emplace(trees[1]);
    int result = 0;
    // A table merged with itself gets a single write guard, since the other branch would ask for a
    // read and a write lock on the same table.
    if (target.object() == this) {
        result = writeOperation(this, [&] { return targetData ? mergeTableImplementation(targetData) : SR_NO_TABLE; });
    } else {
        std::optional<ReadOperation> source;
        std::optional<WriteOperationRC> write;
        // Without a common order, merging A into B while another thread merges B into A could
        // leave each holding one table and waiting for the other. Whichever table sorts first is
        // locked first, whether it is read or written.
        if (sr_internal::LockOrderBefore(this, target.object())) {
            source.emplace(this);
            write.emplace(target.object(), result);
        } else {
            write.emplace(target.object(), result);
            source.emplace(this);
        }
        try {
            result = targetData ? mergeTableImplementation(targetData) : SR_NO_TABLE;
        } catch (const SRException &e) {
            result = codeOf(e);
        }
        write.reset(); // commits or rolls back the target before the source is released
    }
    return result;
}

// ---- Transaction forms --------------------------------------------------------------

using namespace sr_requests;

// The returned code is that of queueing the request; no row is added by this call. The lambda
// merely builds the request, and the other transaction forms follow the same pattern.
int SRTable::addRow(SRReference<SRTransaction> transaction, char **names, zt_value_t **values, unsigned int count,
                    zt_data_type_t *types)
{
    return Queue(transaction, [&](const SRTransaction::Request *queued) {
        return std::make_unique<AddRowRequest>(this, names, values, count, types, queued);
    });
}

int SRTable::setColumnDefaultValue(SRReference<SRTransaction> transaction, const SRString &column,
                                   const zt_value_t &value, zt_data_type_t type)
{
    return Queue(transaction, [&](const SRTransaction::Request *queued) {
        return std::make_unique<DefaultValueRequest>(this, column, value, type, queued);
    });
}

int SRTable::changeColumnName(SRReference<SRTransaction> transaction, const SRString &column,
                              const SRString &newName)
{
    // The position carries the meaning: the present name is at 0 and the new one at 1.
    // deleteColumns uses the same request class with a plain list of names, and the kind constant
    // tells the two apart.
    char *names[2] = {column, newName};
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<ColumnNamesRequest>(this, SRTransaction::kChangeColumnName, names, 2);
    });
}

int SRTable::addColumns(SRReference<SRTransaction> transaction, sr_column_struct_t *definitions,
                        unsigned int count)
{
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<AddColumnsRequest>(this, definitions, count);
    });
}

int SRTable::deleteColumns(SRReference<SRTransaction> transaction, char **names, unsigned int count)
{
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<ColumnNamesRequest>(this, SRTransaction::kDeleteColumns, names, count);
    });
}

int SRTable::setFieldByKey(SRReference<SRTransaction> transaction, const zt_value_t &key, const SRString &column,
                           zt_value_t *value, zt_data_type_t keyType, zt_data_type_t type)
{
    // One-element arrays let the single-field form share SetFieldsRequest with the many-field
    // form. They live on this stack frame, so the request has to copy what it needs from them.
    char *columns[1] = {column};
    zt_value_t *values[1] = {value};
    zt_data_type_t types[1] = {type};
    return Queue(transaction, [&](const SRTransaction::Request *queued) {
        return std::make_unique<SetFieldsRequest>(this, SRTransaction::kSetFieldByKey, &key, keyType, 0, columns, 1,
                                                  values, types, queued);
    });
}

int SRTable::setFieldsByKey(SRReference<SRTransaction> transaction, const zt_value_t &key, char **columns,
                            unsigned int count, zt_value_t **values, zt_data_type_t keyType, zt_data_type_t *types)
{
    return Queue(transaction, [&](const SRTransaction::Request *queued) {
        return std::make_unique<SetFieldsRequest>(this, SRTransaction::kSetFieldsByKey, &key, keyType, 0, columns,
                                                  count, values, types, queued);
    });
}

int SRTable::setFieldByIndex(SRReference<SRTransaction> transaction, int row, const SRString &column,
                             zt_value_t *value, zt_data_type_t type)
{
    char *columns[1] = {column};
    zt_value_t *values[1] = {value};
    zt_data_type_t types[1] = {type};
    // Forms that address a row by index pass a null key with ZT_UNKNOWN as its type; the forms by
    // key pass the key's address and a row of 0.
    return Queue(transaction, [&](const SRTransaction::Request *queued) {
        return std::make_unique<SetFieldsRequest>(this, SRTransaction::kSetFieldByIndex, nullptr, ZT_UNKNOWN, row,
                                                  columns, 1, values, types, queued);
    });
}

int SRTable::setFieldsByIndex(SRReference<SRTransaction> transaction, int row, char **columns, unsigned int count,
                              zt_value_t **values, zt_data_type_t *types)
{
    return Queue(transaction, [&](const SRTransaction::Request *queued) {
        return std::make_unique<SetFieldsRequest>(this, SRTransaction::kSetFieldsByIndex, nullptr, ZT_UNKNOWN, row,
                                                  columns, count, values, types, queued);
    });
}

int SRTable::deleteRows(SRReference<SRTransaction> transaction, char *selection, ...)
{
    va_list args;
    va_start(args, selection);
    int rc = deleteRowsVaList(transaction, selection, &args);
    va_end(args);
    return rc;
}

int SRTable::deleteRowsVaList(SRReference<SRTransaction> transaction, char *selection, void *args)
{
    // The text is formatted now: the arguments end with this call.
    char *text = nullptr;
    // With arguments the selection is a format, and without them it is copied as it stands, so a
    // "$" in it is not converted. A null selection leaves the text null. Either way the text is
    // malloc'd memory, which std::free below can release.
    if (selection && args) {
        if (int rc = SelectPrintF(&text, selection, args))
            return rc;
    } else if (selection) {
        text = strdup(selection);
        if (!text)
            return SR_CANNOT_MALLOC;
    }
    int rc = Queue(transaction, [&](const SRTransaction::Request *) {
        auto request = std::make_unique<DeleteRowsRequest>(this, text);
        text = nullptr; // the request owns it now
        return request;
    });
    // Frees the text when Queue returned without running the builder. Once the request has taken
    // it the pointer is null and this call does nothing.
    std::free(text);
    return rc;
}

int SRTable::mergeTable(SRReference<SRTransaction> transaction, SRReference<SRTable> target)
{
    return Queue(transaction, [&](const SRTransaction::Request *) {
        return std::make_unique<MergeRequest>(this, target);
    });
}

// ---- Other members ----------------------------------------------------------------

void SRTable::FreeTableMetadata(sr_table_metadata_t *metadata) { SRTableDat::FreeTableMetadata(metadata); }

// Matches the new char[] in SRLocalTable::flatten; a buffer from malloc must not be passed here.
void SRTable::deleteFlattenBuffer(char *buffer) { delete[] buffer; }

int SRTable::isValidColumnName(char *name) { return SRTableDat::IsValidColumnName(name); }

namespace {

// Also the size of the first buffer in SelectPrintF, so a text of up to 4095 bytes and its
// terminator never needs a realloc.
constexpr unsigned int kStep = 4096;

// Appends length bytes of source at the cursor, growing the buffer in steps of 4096
// bytes (the cursor follows a moved buffer); 0 or 27.
int append_buffer_to_result(unsigned int *used, unsigned int *size, unsigned int length, char **buffer,
                            char **cursor, const char *source)
{
    // The sum is made in 64 bits so that it cannot wrap. With a size of 4096, 4086 bytes used and
    // 10 more to add, the text just fits; with 4090 used the sum is 4100 and the buffer grows to
    // 8192.
    if (static_cast<unsigned long long>(*used) + length > *size) {
        unsigned long long grown = *size;
        while (grown < static_cast<unsigned long long>(*used) + length)
            grown += kStep;
        // The size is kept in an unsigned int, so a larger buffer could not be recorded and is
        // refused like a failed allocation.
        if (grown > 0xFFFFFFFFull)
            return SR_CANNOT_MALLOC;
        char *moved = static_cast<char *>(std::realloc(*buffer, static_cast<size_t>(grown)));
        // A failed realloc leaves the old block valid, and *buffer still points to it, so the
        // caller can free it.
        if (!moved)
            return SR_CANNOT_MALLOC;
        *buffer = moved;
        *cursor = moved + *used;
        *size = static_cast<unsigned int>(grown);
    }
    if (length)
        std::memcpy(*cursor, source, length);
    *used += length;
    *cursor += length;
    return 0;
}

// Converts the ASCII letters a to z and leaves other characters alone, whatever the locale. The
// conversion letters after "$" may thus be written in either case.
int upper(char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }

} // namespace

// Builds the selection text from the format and the caller's argument list. On success *result is
// a malloc'd string that the caller releases with std::free; on failure it stays null. A null
// format counts as an empty one and gives an empty string.
int SRTable::SelectPrintF(char **result, char *format, void *args)
{
    if (!result)
        return SR_NULL_POINTER;
    *result = nullptr;
    unsigned int used = 0, size = kStep;
    char *buffer = static_cast<char *>(std::malloc(size));
    if (!buffer)
        return SR_CANNOT_MALLOC;
    char *cursor = buffer;
    int rc = 0;
    // The first error sticks: once rc is set, later appends do nothing, so the cases below can
    // append several pieces without testing after each one. The loop stops on the same rc.
    auto append = [&](const char *text, size_t length) {
        if (rc == 0)
            rc = append_buffer_to_result(&used, &size, static_cast<unsigned int>(length), &buffer, &cursor, text);
    };
    auto appendf = [&](const char *fmt, auto value) {
        char piece[64];
        int n = std::snprintf(piece, sizeof piece, fmt, value);
        if (n < 0)
            return;
        // snprintf returns the length without the terminator, so 63 characters still fit in the 64
        // bytes and 64 do not. Integers stay well below that, but 1e100 through $F takes 108
        // characters and goes through the vector.
        if (static_cast<size_t>(n) < sizeof piece) {
            append(piece, static_cast<size_t>(n));
            return;
        }
        std::vector<char> big(static_cast<size_t>(n) + 1);
        std::snprintf(big.data(), big.size(), fmt, value);
        append(big.data(), static_cast<size_t>(n));
    };
    const char *p = format ? format : "";
    while (*p && rc == 0) {
        if (*p != '$') {
            append(p++, 1);
            continue;
        }
        // "$" and one or two letters; without arguments there is nothing to convert.
        int c = upper(p[1]);
        // The second letter is read only if the first is not the terminator, so a format that ends
        // in "$" is never read past its end.
        int d = c ? upper(p[2]) : 0;
        bool two = c == 'U' || c == 'R';
        // There is no escape for a literal dollar sign: "$$" is an unknown conversion and fails
        // with SR_SE_INVALID_TYPE_VARIABLE. A dollar sign can still come in through the text given
        // to $S, since converted text is not scanned again.
        bool known = c == 'I' || c == 'L' || c == 'D' || c == 'F' || c == 'S' || c == 'B' ||
                     (c == 'U' && (d == 'I' || d == 'L')) || (c == 'R' && d == 'H');
        if (!args || !known) {
            rc = SR_SE_INVALID_TYPE_VARIABLE;
            break;
        }
        // This is a reference to the caller's own list, so each va_arg moves that list forward.
        // After the call it is used up and cannot be formatted a second time.
        va_list &ap = *static_cast<va_list *>(args);
        // Steps over the "$" and its letters before converting: three characters for $UI, $UL and
        // $RH, two for the rest.
        p += two ? 3 : 2;
        switch (c) {
        case 'I':
            appendf("%-d", va_arg(ap, int));
            break;
        case 'L':
            appendf("%-lld", va_arg(ap, long long));
            break;
        case 'U':
            if (d == 'I')
                appendf("%-u", va_arg(ap, unsigned int));
            else
                appendf("%-llu", va_arg(ap, unsigned long long));
            break;
        case 'D':
            // %g keeps six significant digits, so 1234567.0 becomes 1.23457e+06 here, whereas $F
            // writes 1234567.000000. A float argument also arrives as a double, because variadic
            // calls promote it.
            appendf("%-g", va_arg(ap, double));
            break;
        case 'F':
            appendf("%-f", va_arg(ap, double));
            break;
        case 'S': {
            // One string constant, whatever the text holds.
            const char *text = va_arg(ap, const char *);
            append("\"", 1);
            // A quote or backslash gets a backslash before it, so a"b\c is written as "a\"b\\c".
            // Without that, a quote in the text would end the constant and the remainder would be
            // read as part of the selection. A null pointer gives the empty constant "".
            for (const char *t = text ? text : ""; *t; ++t) {
                if (*t == '"' || *t == '\\')
                    append("\\", 1);
                append(t, 1);
            }
            append("\"", 1);
            break;
        }
        case 'B': {
            const zt_binary_t *b = va_arg(ap, const zt_binary_t *);
            // Bytes are written as two hex digits each inside one string constant, so 0a and ff
            // give "0x0aff". A null pointer or a length of 0 gives "0x".
            append("\"0x", 3);
            zt_uint32_t length = b ? b->length : 0;
            for (zt_uint32_t i = 0; i < length; ++i)
                appendf("%.2x", static_cast<unsigned int>(b->data[i]));
            append("\"", 1);
            break;
        }
        case 'R': {
            const zt_resource_handle_t *h = va_arg(ap, const zt_resource_handle_t *);
            zt_resource_handle_t none{};
            if (!h)
                h = &none;
            char piece[64];
            // The low half of the header comes first: 0x00020001 is written as 0x0001 0x0002. The
            // fixed widths add up to 59 characters with the quotes and spaces, so the 64-byte
            // piece holds them. A null handle is written as all zeros.
            int n = std::snprintf(piece, sizeof piece, "\"0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x\"",
                                  h->header & 0xFFFFu, h->header >> 16, h->id.id1, h->id.id2, h->id.id3, h->id.id4);
            append(piece, static_cast<size_t>(n));
            break;
        }
        default:
            break;
        }
    }
    if (rc == 0) {
        const char nul = 0;
        rc = append_buffer_to_result(&used, &size, 1, &buffer, &cursor, &nul);
        --used; // the terminator is not counted
    }
    // The buffer has not been handed out yet, so it is freed here and *result keeps the null it
    // was given at the start.
    if (rc != 0) {
        std::free(buffer);
        return rc;
    }
    *result = buffer;
    return 0;
}

// ---- SRLocalTable -----------------------------------------------------------------

namespace {

// The lock of a new local table; the data goes with a failed construction.
SRRWLock *newLock(char *lockPath, SRTableDat *data)
{
    try {
        return new SRRWLock(lockPath);
    } catch (...) {
        delete data;
        throw;
    }
}

} // namespace

// The lock is created while the base class is being initialized, before data_ is set and while no
// destructor of this class could run. That is why newLock is given the data and deletes it on
// failure.
SRLocalTable::SRLocalTable(const SRString &name, SRTree *tree, SRTableDat *data, char *lockPath)
    : SRTable(name, tree, newLock(lockPath, data)), data_(data), writeHeldForRead_(0)
{
}

SRLocalTable::~SRLocalTable() { delete data_; }

namespace {
// A set can be replaced again while a table follows its entry; past this many turns the
// table reads what it holds and a writer gives up.
constexpr int kFollowTurns = 4;
} // namespace

// Takes the read lock and, for a table with a lock file, the current maps as well. If the files
// turn out to be replaced, it lets go, follows the tree's entry to the new set and starts again. A
// return of 0 means the lock is held and unlockRead must follow; any other code means it is not.
int SRLocalTable::lockRead()
{
    for (int turn = 0;; ++turn) {
        if (isMarkedDeleted())
            return SR_NO_TABLE;
        int rc = lock_->lockRead(1, 0);
        // A failed lock is reported as it is. Without a lock file or without data there are no
        // maps to bring up to date, and the lock alone is enough.
        if (rc != 0 || !lock_->hasLockFile() || !data_)
            return rc;
        // The generation another process committed last, held until unlockRead.
        rc = data_->obtainCurrentMaps(turn == kFollowTurns);
        if (rc == 0)
            return 0;
        // The lock must be dropped before following, because followFiles takes the write lock of
        // this same table and would wait for our own read lock.
        lock_->unlockRead();
        if (rc != SRTableMaps::kFilesReplaced)
            return rc;
        // Following can return 0 without having changed anything, for instance when the table has
        // no local tree. The loop then simply tries again, and on the turn numbered 4 the true
        // argument to obtainCurrentMaps ends the search.
        if ((rc = followEntry()) != 0)
            return rc;
    }
}

// A write never goes to a replaced set: with the write lock held no install of this set
// runs, so the mark seen now is final until the lock is released.
int SRLocalTable::lockWrite(unsigned char flag)
{
    for (int turn = 0;; ++turn) {
        int rc = SRTable::lockWrite(flag);
        if (rc != 0)
            return rc;
        if (!lock_->hasLockFile() || !data_ || !filesReplaced()) {
            // Stored once the lock is held, so the lock protects it. A nonzero flag says that this
            // write lock stands in for a read lock, and unlockRead then releases it as a write
            // lock.
            writeHeldForRead_ = flag;
            return 0;
        }
        lock_->unlockWrite();
        // Turns 0 to 3 may each follow once; if the set is replaced again on turn 4, the write is
        // refused. The lock is already released here, as it is for any nonzero return.
        if (turn == kFollowTurns)
            return SR_FILE_WRITE_ERROR;
        if ((rc = followEntry()) != 0)
            return rc;
    }
}

bool SRLocalTable::filesReplaced() const { return data_ && data_->tableMaps()->replaced(); }

// Only a local tree can lead to the new files. With another kind of tree, or none, there is
// nothing to follow and that counts as success.
int SRLocalTable::followEntry()
{
    auto *tree = dynamic_cast<SRLocalTree *>(tree_);
    return tree ? tree->followReplacedFiles(*this) : 0;
}

// Moves the table to the file set at base, or clears the mark if it is there already. It takes the
// table's write lock itself, so the caller must hold no lock on the table. The path is freed here
// only when the new lock cannot be constructed.
int SRLocalTable::followFiles(const SRString *base, char *lockPath, cu_iconv *in, cu_iconv *out)
{
    std::unique_ptr<SRRWLock> fresh;
    try {
        fresh.reset(new SRRWLock(lockPath));
    } catch (...) {
        free(lockPath);
        throw;
    }
    int rc = lock_->lockWrite(1, 0);
    if (rc != 0)
        return rc;
    // Another thread may have followed meanwhile.
    if (!filesReplaced() || !base) {
        lock_->unlockWrite();
        return 0;
    }
    // The entry still names the set this table has open, so there is nothing to reopen and
    // removing the mark makes it usable again.
    if (*base == data_->path()) {
        rc = data_->tableMaps()->markReplaced(false);
        lock_->unlockWrite();
        return rc;
    }
    std::unique_ptr<SRTableDat> data;
    // The new set is locked before it is opened, so no writer that takes this lock can change it
    // during the load, and the lock is already held when it passes to this table.
    rc = fresh->lockWrite(1, 0);
    if (rc == 0) {
        try {
            data.reset(new SRTableDat(*base, in, out));
        } catch (const SRException &e) {
            rc = codeOf(e);
        }
        if (rc == 0) {
            // The new set's lock, held, goes to this table; the old one's to `fresh`.
            std::unique_ptr<SRTableDat> old(data_);
            data_ = data.release();
            lock_->exchangeFile(*fresh);
        }
        // After the exchange this releases the old set's lock, and the unlock below releases the
        // new one. Without an exchange each object releases the file it started with.
        fresh->unlockWrite();
    }
    lock_->unlockWrite();
    return rc;
}

int SRLocalTable::unlockRead()
{
    // lockWrite was called on behalf of a reader, so no maps were obtained and it is the write
    // lock that has to go.
    if (writeHeldForRead_)
        return unlockWrite();
    // The same condition as in lockRead, so maps are released exactly where they were obtained,
    // and before the lock that covers them.
    if (lock_->hasLockFile() && data_)
        data_->releaseCurrentMaps();
    return lock_->unlockRead();
}

int SRLocalTable::unlockWrite()
{
    // Cleared while the lock is still held. Once it is released another thread may take it and set
    // its own flag, which a later clearing would wipe out.
    writeHeldForRead_ = 0;
    return lock_->unlockWrite();
}

// This and the two calls below go straight to the data without taking a guard, so any locking is
// left to the caller.
int SRLocalTable::checkpoint() { return data_ ? data_->checkpoint(1, 0) : SR_NO_TABLE; }
int SRLocalTable::synchronize() { return data_ ? data_->synchronize() : SR_NO_TABLE; }
int SRLocalTable::recover() { return data_ ? data_->recover() : SR_NO_TABLE; }

void SRLocalTable::markDeleted()
{
    // Both levels are marked: the resource, so that later lock calls return SR_NO_TABLE, and the
    // data, when there is any.
    SRResource::markDeleted();
    if (data_)
        data_->markDeleted();
}

// Data and lock file move together, so that each table's lock goes on covering the set its data
// belongs to. Names and tree links stay where they are. Nothing is locked here, so the caller must
// keep both tables from being used meanwhile.
void SRLocalTable::exchangeFiles(SRLocalTable &other)
{
    std::swap(data_, other.data_);
    lock_->exchangeFile(*other.lock_);
}

int SRLocalTable::dump()
{
    ReadOperation guard(this);
    if (!data_)
        return SR_NO_TABLE;
    int rc = data_->dump(std::cout);
    std::cout.flush();
    return rc;
}

char *SRLocalTable::flatten()
{
    if (!data_)
        return nullptr;
    // The unique_ptr frees the buffer if Flatten throws. On success it passes to the caller, who
    // gives it back through deleteFlattenBuffer.
    std::unique_ptr<char[]> buffer(new char[SRTableDat::Sizeof(data_)]);
    SRTableDat::Flatten(data_, buffer.get());
    return buffer.release();
}

void SRLocalTable::unflatten(char *buffer, char *name, unsigned char freeBuffer)
{
    if (!data_ || !buffer)
        return;
    // With freeBuffer set, the buffer is deleted on leaving this function, even by an exception,
    // so it must come from new char[], as flatten makes it.
    std::unique_ptr<char[]> owned(freeBuffer ? buffer : nullptr);
    SRTableDat::Unflatten(data_, buffer, name);
}

int SRLocalTable::replaceContents(const char *buffer)
{
    if (!data_)
        return SR_NO_TABLE;
    // Replace gives no code to pass on, so a failure can show only as an exception. The table's
    // own name is handed over along with the buffer.
    SRTableDat::Replace(data_, buffer, name());
    return 0;
}

int SRLocalTable::replaceContentsWith(SRLocalTable &source)
{
    if (!data_ || !source.data_)
        return SR_NO_TABLE;
    SRTableDat::ReplaceWith(data_, source.data_, name());
    return 0;
}

// Every implementation needs the table data; a table without it has no table.
#define SR_WITH_DATA(call) (data_ ? (call) : SR_NO_TABLE)

// The types array is unnamed because it has no effect on a local table, and the same holds for the
// key and value types in the methods below. SR_WITH_DATA evaluates its call only when data_ is
// set, so the data is never reached through a null pointer.
int SRLocalTable::addRowImplementation(char **names, zt_value_t **values, unsigned int count, zt_data_type_t *)
{
    return SR_WITH_DATA(data_->addRow(names, values, count, 0, 0));
}

int SRLocalTable::setColumnDefaultValueImplementation(const SRString &column, const zt_value_t &value,
                                                      zt_data_type_t)
{
    return SR_WITH_DATA(data_->setColumnDefaultValue(column, value));
}

int SRLocalTable::changeColumnNameImplementation(const SRString &column, const SRString &newName)
{
    return SR_WITH_DATA(data_->changeColumnName(column, newName));
}

int SRLocalTable::addColumnsImplementation(sr_column_struct_t *definitions, unsigned int count)
{
    return SR_WITH_DATA(data_->addColumns(definitions, count, 1));
}

int SRLocalTable::deleteColumnsImplementation(char **names, unsigned int count)
{
    return SR_WITH_DATA(data_->deleteColumns(names, count));
}

int SRLocalTable::getTableMetadataImplementation(int allMetadata, sr_table_metadata_t **out)
{
    return SR_WITH_DATA(data_->getTableMetadata(allMetadata, out));
}

int SRLocalTable::getFieldByKeyImplementation(const zt_value_t &key, const SRString &column, zt_value_t *out,
                                              zt_data_type_t)
{
    return SR_WITH_DATA(data_->getFieldByKey(key, column, out));
}

int SRLocalTable::getFieldsByKeyImplementation(const zt_value_t &key, char **columns, unsigned int count,
                                               zt_value_t **outs, zt_data_type_t)
{
    return SR_WITH_DATA(data_->getFieldsByKey(key, columns, count, outs));
}

int SRLocalTable::getFieldByIndexImplementation(int row, const SRString &column, zt_value_t *out)
{
    return SR_WITH_DATA(data_->getFieldByIndex(row, column, out));
}

int SRLocalTable::getFieldsByIndexImplementation(int row, char **columns, unsigned int count, zt_value_t **outs)
{
    return SR_WITH_DATA(data_->getFieldsByIndex(row, columns, count, outs));
}

int SRLocalTable::setFieldByKeyImplementation(const zt_value_t &key, const SRString &column, zt_value_t *value,
                                              zt_data_type_t, zt_data_type_t)
{
    return SR_WITH_DATA(data_->setFieldByKey(key, column, value, 0, 0));
}

int SRLocalTable::setFieldsByKeyImplementation(const zt_value_t &key, char **columns, unsigned int count,
                                               zt_value_t **values, zt_data_type_t, zt_data_type_t *)
{
    return SR_WITH_DATA(data_->setFieldsByKey(key, columns, count, values));
}

int SRLocalTable::setFieldByIndexImplementation(int row, const SRString &column, zt_value_t *value,
                                                zt_data_type_t)
{
    return SR_WITH_DATA(data_->setFieldByIndex(row, column, value, 0, 0));
}

int SRLocalTable::setFieldsByIndexImplementation(int row, char **columns, unsigned int count, zt_value_t **values,
                                                 zt_data_type_t *)
{
    return SR_WITH_DATA(data_->setFieldsByIndex(row, columns, count, values));
}

namespace {

// The selection text: built from its arguments, or (without arguments) taken as it is.
// 0 with text (NULL for no selection; malloc'd when built), or the build's code.
int selectionText(char *selection, void *args, char *&text, bool &built)
{
    // The flag tells the caller who owns the text: true means it was built here and must be freed,
    // false means it is still the caller's selection or null. A failed build leaves the text null
    // and the flag false.
    text = selection;
    built = false;
    if (!selection || !args)
        return 0;
    int rc = SRTable::SelectPrintF(&text, selection, args);
    built = rc == 0;
    return rc;
}

} // namespace

SRReference<SRTable> SRLocalTable::selectImplementation(char **columns, unsigned int count, char *selection,
                                                        void *args)
{
    if (!data_)
        throw SRException(SR_NO_TABLE);
    char *text;
    bool built;
    if (int rc = selectionText(selection, args, text, built))
        throw SRException(rc);
    // Only a text built here is owned. Freeing the caller's own selection would release memory
    // that does not belong to this method.
    std::unique_ptr<char, void (*)(void *)> owned(built ? text : nullptr, std::free);
    SRTableDat *result = nullptr;
    int rc = data_->select(columns, count, result, text);
    if (rc != 0) {
        // The result is passed by reference and may have been set before the failure. Deleting it
        // is harmless when it is still null.
        delete result;
        throw SRException(rc);
    }
    // The new table takes over the result data and joins the tree of the table it was selected
    // from. tree() fetches the link under its mutex.
    return SRReference<SRTable>(new SRUnnamedTable(tree(), result));
}

int SRLocalTable::deleteRowsImplementation(char *selection, void *args)
{
    if (!data_)
        return SR_NO_TABLE;
    char *text;
    bool built;
    if (int rc = selectionText(selection, args, text, built))
        return rc;
    std::unique_ptr<char, void (*)(void *)> owned(built ? text : nullptr, std::free);
    return data_->deleteRows(text);
}

// The target's data is changed here without any locking; mergeTable has already taken the target
// for writing and this table for reading.
int SRLocalTable::mergeTableImplementation(SRTableDat *target)
{
    if (!data_ || !target)
        return SR_NO_TABLE;
    return data_->mergeTable(target);
}

int SRLocalTable::columnTypeImplementation(const SRString &column, zt_data_type_t &type)
{
    if (!data_)
        return SR_NO_TABLE;
    // Whatever nonzero code the lookup gives is reported as SR_NO_COLUMN.
    return data_->getColumnType(column, type) == 0 ? 0 : SR_NO_COLUMN;
}

int SRLocalTable::keyTypeImplementation(zt_data_type_t &type)
{
    if (!data_)
        return SR_NO_TABLE;
    SRTableDat::TableState st = data_->state();
    // The index is checked against the number of columns before it is turned into a byte offset,
    // so no record past the last column is read. Index 2, for example, starts at 2 * kColumnBytes
    // and needs at least three columns.
    if (!st.keyColumnIsEstablished() || st.keyColumnIndex() >= st.totalColumns())
        return SR_KEY_NOT_ESTABLISHED;
    type = SRTableDat::ColumnRecord(data_, st.keyColumnIndex() * SRTableDat::kColumnBytes).type();
    return 0;
}

// ---- SRUnnamedTable -----------------------------------------------------------------

SRUnnamedTable::SRUnnamedTable(SRTree *tree, SRTableDat *data) : SRLocalTable(GetCurrentName(), tree, data, nullptr)
{
}

SRUnnamedTable::~SRUnnamedTable() = default;

// Numbers the unnamed tables from 1 within this process, so that no two of them get the same name.
SRString SRUnnamedTable::GetCurrentName()
{
    static SRLock counterLock;
    static unsigned long long counter = 0;
    counterLock.lock();
    // The new value is copied while the lock is held. Reading the counter after the unlock could
    // pick up another thread's increment and give two tables one name.
    unsigned long long n = ++counter;
    counterLock.unlock();
    return SRString(n);
}
