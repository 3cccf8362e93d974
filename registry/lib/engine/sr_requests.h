// The requests that the queuing operations of tables and trees make: each owns deep
// copies of its arguments (texts, client values, column definitions, the formatted
// selection), so nothing the caller passed needs to outlive the call. A value is copied
// as the type its column has when it is queued; at commit a column of another type
// refuses the request (419) rather than let the copy be read as that type.
//
// Every request also says which locks it needs (plan), so that the commit can take all of
// them, in the global order, before the first request runs.
#ifndef SR_REQUESTS_H
#define SR_REQUESTS_H

#include <memory>
#include <vector>

#include <SRTree.h>

namespace sr_requests {

// The locks a commit takes: trees and tables with their modes (1 read, 2 write).
class Plan {
public:
    struct Want {
        SRResource *resource;
        int mode;
        SRReference<SRTree> tree;   // keeps a tree alive, when the plan has a reference
        SRReference<SRTable> table; // the same for a table
    };
    void tree(SRTree *tree, int mode, const SRReference<SRTree> &keep = SRReference<SRTree>());
    void table(SRTable *table, int mode, const SRReference<SRTable> &keep = SRReference<SRTable>());
    std::vector<Want> trees;
    std::vector<Want> tables;

private:
    static void add(std::vector<Want> &list, const Want &want);
};

// Codes that change a table, and codes that change a tree.
bool IsTableCode(unsigned short code);
bool IsTreeCode(unsigned short code);

// The code of a caught exception; a cache miss (code 0) is no success.
inline int CodeOf(const SRException &e) { return e.code() != 0 ? e.code() : SR_NO_TABLE; }

// Queues the request that make(first queued request) returns, under the transaction's
// queue lock; 0, or the lock's code or the code of a copy that failed.
template <typename Make> int Queue(SRReference<SRTransaction> &transaction, Make make)
{
    if (!transaction)
        return SR_NULL_POINTER;
    int rc = transaction->lock();
    if (rc != 0)
        return rc;
    try {
        std::unique_ptr<SRTransaction::Request> request = make(transaction->firstRequest());
        rc = transaction->queueRequest(request.release());
    } catch (const SRException &e) {
        rc = CodeOf(e);
    } catch (const std::bad_alloc &) {
        rc = SR_CANNOT_MALLOC;
    }
    transaction->unlock();
    return rc;
}

// A request of this engine: it plans its locks in three steps. outerTrees: the trees it
// changes or reads as given (before mounts are resolved); innerTrees: with the nested
// trees locked, the mounted trees its paths lead to; tables: with every tree locked.
class Request : public SRTransaction::Request {
public:
    using SRTransaction::Request::Request;
    virtual void outerTrees(Plan &) {}
    virtual void innerTrees(Plan &) {}
    virtual void tables(Plan &) {}
};

// Texts owned by the request; data() is NULL when the caller gave no array.
class Texts {
public:
    Texts() = default;
    Texts(char **texts, unsigned int count);
    Texts(const Texts &) = delete;
    Texts &operator=(const Texts &) = delete;
    ~Texts();
    char **data() { return given_ ? texts_.data() : nullptr; }
    const char *at(unsigned int i) const { return texts_[i]; }
    size_t size() const { return texts_.size(); }

private:
    bool given_ = false;
    std::vector<char *> texts_;
};

// A copied client value: its type (the column's when queued) and the copy, one malloc'd
// block for a pointer type. Absent: the caller gave no value (NULL). Unresolved: its
// column was unknown, so it could not be copied.
struct Value {
    Value() = default;
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    ~Value();
    void copy(zt_data_type_t type, const zt_value_t &from);
    zt_data_type_t type = ZT_UNKNOWN;
    bool present = false;
    bool unresolved = false;
    zt_value_t value{};
};

// Values addressed by a pointer array, as the operations take them.
class Values {
public:
    Values() = default;
    Values(const Values &) = delete;
    Values &operator=(const Values &) = delete;
    // Copies values[i] (NULL stays NULL) for each column named by columns[i].
    void copy(SRTable *table, char **columns, zt_value_t **values, unsigned int count, zt_data_type_t *types,
              const SRTransaction::Request *queued);
    // 0 when every value still has its column's type; 419, or 410 for one whose column was
    // unknown.
    int check(SRTable *table, char **columns);
    zt_value_t **data() { return given_ ? pointers_.data() : nullptr; }

private:
    bool given_ = false;
    std::vector<std::unique_ptr<Value>> values_;
    std::vector<zt_value_t *> pointers_;
};

// Column definitions owned by the request.
class Definitions {
public:
    Definitions(const sr_column_struct_t *definitions, unsigned int count);
    Definitions(const Definitions &) = delete;
    Definitions &operator=(const Definitions &) = delete;
    ~Definitions();
    sr_column_struct_t *data() { return given_ ? definitions_.data() : nullptr; }
    unsigned int count() const { return count_; }
    // The type of a defined column (the last definition of that name); false for none.
    bool typeOf(const char *name, zt_data_type_t &type) const;

private:
    void release();
    bool given_ = false;
    unsigned int count_;
    std::vector<sr_column_struct_t> definitions_;
};

// The type a value for `column` of `table` is copied as: the column's now; for a column
// that does not exist yet, its type in an earlier request of the queue that adds it, or
// else the caller's `given` type. False when none is known. The caller holds the table's
// read lock (the copying requests take it once for all their values).
bool QueuedType(SRTable *table, const char *column, zt_data_type_t given, const SRTransaction::Request *queued,
                zt_data_type_t &type);
// The same for the key: the table's key column type, else the caller's.
bool QueuedKeyType(SRTable *table, zt_data_type_t given, zt_data_type_t &type);
// 0 when the key column still has `type`; else 419 (422 without a key column).
int CheckKeyType(SRTable *table, zt_data_type_t type);

// ---- Table requests. The resource is the table; a reference keeps it alive when its tree
// caches it.
class TableRequest : public Request {
public:
    TableRequest(SRTable *table, unsigned short code);
    void tables(Plan &plan) override;

protected:
    SRTable *table() const { return static_cast<SRTable *>(resource); }
    SRReference<SRTable> keep_;
};

class AddRowRequest : public TableRequest {
public:
    AddRowRequest(SRTable *table, char **names, zt_value_t **values, unsigned int count, zt_data_type_t *types,
                  const SRTransaction::Request *queued);
    int apply() override;

private:
    Texts names_;
    Values values_;
    unsigned int count_;
};

class AddColumnsRequest : public TableRequest {
public:
    AddColumnsRequest(SRTable *table, sr_column_struct_t *definitions, unsigned int count);
    int apply() override;
    const Definitions &definitions() const { return definitions_; }

private:
    Definitions definitions_;
};

class SetFieldsRequest : public TableRequest {
public:
    // By key (key not NULL) or by row index; one column (single set) or several.
    SetFieldsRequest(SRTable *table, unsigned short code, const zt_value_t *key, zt_data_type_t keyType, int row,
                     char **columns, unsigned int count, zt_value_t **values, zt_data_type_t *types,
                     const SRTransaction::Request *queued);
    int apply() override;

private:
    Value key_;
    int row_;
    Texts columns_;
    Values values_;
    unsigned int count_;
};

class DefaultValueRequest : public TableRequest {
public:
    DefaultValueRequest(SRTable *table, const SRString &column, const zt_value_t &value, zt_data_type_t type,
                        const SRTransaction::Request *queued);
    int apply() override;

private:
    SRString column_;
    Value value_;
};

class ColumnNamesRequest : public TableRequest {
public:
    // deleteColumns (names) or changeColumnName (two names).
    ColumnNamesRequest(SRTable *table, unsigned short code, char **names, unsigned int count);
    int apply() override;

private:
    Texts names_;
    unsigned int count_;
};

class DeleteRowsRequest : public TableRequest {
public:
    // The selection text formatted already (NULL: every row); owned.
    DeleteRowsRequest(SRTable *table, char *selection);
    ~DeleteRowsRequest() override;
    int apply() override;

private:
    char *selection_;
};

class MergeRequest : public TableRequest {
public:
    MergeRequest(SRTable *table, SRReference<SRTable> target);
    void tables(Plan &plan) override;
    int apply() override;

private:
    SRReference<SRTable> target_;
};

// ---- Tree requests. The resource is the transaction's tree; paths are absolute.
class TreeRequest : public Request {
public:
    TreeRequest(SRTree *tree, unsigned short code, const SRString &path);
    void outerTrees(Plan &plan) override;
    void innerTrees(Plan &plan) override;

protected:
    SRTree *tree() const { return static_cast<SRTree *>(resource); }
    SRString path_;
};

class DirectoryRequest : public TreeRequest {
public:
    // createDirectory (force) or deleteDirectory (recursive).
    DirectoryRequest(SRTree *tree, unsigned short code, const SRString &path, int flag);
    int apply() override;

private:
    int flag_;
};

class CreateTableRequest : public TreeRequest {
public:
    CreateTableRequest(SRTree *tree, const SRString &path, sr_column_struct_t *definitions, unsigned int count);
    int apply() override;

private:
    Definitions definitions_;
};

class DeleteTableRequest : public TreeRequest {
public:
    DeleteTableRequest(SRTree *tree, const SRString &path);
    int apply() override;
};

// A copy of the entry `from` of a source tree (copyResources), or of a table
// (copyTable), to the path `to` of the transaction's tree.
class CopyRequest : public Request {
public:
    CopyRequest(SRTree *tree, SRTree *source, const SRReference<SRTree> &keepSource, const SRString &from,
                const SRString &to, unsigned char move, unsigned char overwrite);
    CopyRequest(SRTree *tree, SRReference<SRTable> table, const SRString &to, unsigned char move,
                unsigned char overwrite);
    void outerTrees(Plan &plan) override;
    void innerTrees(Plan &plan) override;
    void tables(Plan &plan) override;
    int apply() override;

private:
    SRTree *tree() const { return static_cast<SRTree *>(resource); }
    SRTree *source_;
    SRReference<SRTree> keepSource_;
    SRReference<SRTable> table_; // copyTable
    SRString from_;
    SRString to_;
    unsigned char move_;
    unsigned char overwrite_;
};

// The locks a copy needs beyond its trees: every table of the source entry (read) and
// every existing table of the target that it may overwrite (write). The trees are locked.
void PlanCopy(SRLocalTree &source, const SRString &from, SRLocalTree &target, const SRString &to,
              unsigned char overwrite, Plan &plan);

} // namespace sr_requests

#endif // SR_REQUESTS_H
