// Tables as the rest of the system sees them: a named resource of one tree with one
// reader/writer lock. Each public operation runs its implementation under the guards of
// SRBase.h, so a change is locked, checkpointed and then committed when it succeeds or
// rolled back when it fails; each change also has a form that takes a transaction and
// queues a request instead of acting (SRTransaction.h).
//
// SRLocalTable is the table of a local tree and owns its table data (SRTableDat.h);
// SRUnnamedTable is the in-memory result table of a selection, named by a process-wide
// counter ("1", "2", ...; never beginning with "/", unlike the absolute paths of the
// tables that are entries of a tree).
//
// Thread safety: every public operation may be called from any thread; the table's lock
// orders them (and, for a persistent table, orders processes through its ".lock" file).
// Failures: write operations return the registry code of a failed implementation (the
// change then rolled back) and throw SRException when a guard fails (400 for a table
// marked deleted); read operations return the implementation's code and throw guard
// failures; select reports every failure by SRException.
#ifndef SR_TABLE_H
#define SR_TABLE_H

#include <SRLock.h>
#include <SRTableDat.h>

class SRTree;
class SRTransaction;

class ZT_EXPORT SRTable : public SRResource {
public:
    // The table `name` of `tree` (not owned), guarded by `lock` (owned, deleted with the
    // table).
    SRTable(const SRString &name, SRTree *tree, SRRWLock *lock);
    ~SRTable() override;

    // 400 for a table marked deleted, else the lock's (waiting without limit).
    int lockRead() override;
    int lockWrite(unsigned char flag) override;
    int unlockRead() override;
    int unlockWrite() override;

    // ---- Implementations, called under the caller's locks (by the public operations
    // below and by transactions at commit). Codes as SRTableDat's.
    virtual int dump() = 0;
    // A new buffer (release it with deleteFlattenBuffer) holding the flat form; NULL for
    // a table without data.
    virtual char *flatten() = 0;
    // Replaces the contents (and the name, when not NULL) by a flat form and commits;
    // frees the buffer when freeBuffer is set. The caller holds the write lock.
    virtual void unflatten(char *buffer, char *name, unsigned char freeBuffer) = 0;
    virtual int addRowImplementation(char **names, zt_value_t **values, unsigned int count, zt_data_type_t *types) = 0;
    virtual int setColumnDefaultValueImplementation(const SRString &column, const zt_value_t &value,
                                                    zt_data_type_t type) = 0;
    virtual int changeColumnNameImplementation(const SRString &column, const SRString &newName) = 0;
    virtual int addColumnsImplementation(sr_column_struct_t *definitions, unsigned int count) = 0;
    virtual int deleteColumnsImplementation(char **names, unsigned int count) = 0;
    virtual int getTableMetadataImplementation(int allMetadata, sr_table_metadata_t **out) = 0;
    virtual int getFieldByKeyImplementation(const zt_value_t &key, const SRString &column, zt_value_t *out,
                                            zt_data_type_t keyType) = 0;
    virtual int getFieldsByKeyImplementation(const zt_value_t &key, char **columns, unsigned int count,
                                             zt_value_t **outs, zt_data_type_t keyType) = 0;
    virtual int getFieldByIndexImplementation(int row, const SRString &column, zt_value_t *out) = 0;
    virtual int getFieldsByIndexImplementation(int row, char **columns, unsigned int count, zt_value_t **outs) = 0;
    virtual int setFieldByKeyImplementation(const zt_value_t &key, const SRString &column, zt_value_t *value,
                                            zt_data_type_t keyType, zt_data_type_t type) = 0;
    virtual int setFieldsByKeyImplementation(const zt_value_t &key, char **columns, unsigned int count,
                                             zt_value_t **values, zt_data_type_t keyType, zt_data_type_t *types) = 0;
    virtual int setFieldByIndexImplementation(int row, const SRString &column, zt_value_t *value,
                                              zt_data_type_t type) = 0;
    virtual int setFieldsByIndexImplementation(int row, char **columns, unsigned int count, zt_value_t **values,
                                               zt_data_type_t *types) = 0;
    // `args` is the address of a va_list (va_list ap; ... &ap) positioned at the first
    // argument of the selection's conversions (SelectPrintF); NULL when there is none.
    virtual SRReference<SRTable> selectImplementation(char **columns, unsigned int count, char *selection,
                                                      void *args) = 0;
    virtual int deleteRowsImplementation(char *selection, void *args) = 0;
    // Merges this table into the target's data.
    virtual int mergeTableImplementation(SRTableDat *target) = 0;
    // The type of a column now (0), or 410 when there is none: how a queued request
    // copies its values. The caller holds at least the read lock.
    virtual int columnTypeImplementation(const SRString &column, zt_data_type_t &type) = 0;
    // The key column's type (0), or 422 for a table without one; as above.
    virtual int keyTypeImplementation(zt_data_type_t &type) = 0;

    // ---- Public operations without a transaction. The "types" and "keyType" arguments
    // are accepted and not used: values are always read with the column's own type.
    // Values handed out for pointer types are malloc'd for the caller
    // (SRTableDat::FreeField).
    int addRow(char **names, zt_value_t **values, unsigned int count, zt_data_type_t *types);
    int setColumnDefaultValue(const SRString &column, const zt_value_t &value, zt_data_type_t type);
    int changeColumnName(const SRString &column, const SRString &newName);
    int addColumns(sr_column_struct_t *definitions, unsigned int count);
    int deleteColumns(char **names, unsigned int count);
    int getTableMetadata(int allMetadata, sr_table_metadata_t **out);
    int getFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *out, zt_data_type_t keyType);
    int getFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **outs,
                       zt_data_type_t keyType);
    int getFieldByIndex(int row, const SRString &column, zt_value_t *out);
    int getFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **outs);
    int setFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *value, zt_data_type_t keyType,
                      zt_data_type_t type);
    int setFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **values,
                       zt_data_type_t keyType, zt_data_type_t *types);
    int setFieldByIndex(int row, const SRString &column, zt_value_t *value, zt_data_type_t type);
    int setFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **values, zt_data_type_t *types);
    // A new unnamed table of the chosen columns (NULL or 0: all) of the rows for which
    // the selection holds (NULL: all); the text is built by SelectPrintF from the
    // arguments that follow. The caller owns the only reference.
    SRReference<SRTable> select(char **columns, unsigned int count, char *selection, ...);
    SRReference<SRTable> selectVaList(char **columns, unsigned int count, char *selection, void *args);
    int deleteRows(char *selection, ...);
    int deleteRowsVaList(char *selection, void *args);
    // Merges THIS table into `target`: the target receives this table's missing columns,
    // its rows and its differing fields; this table does not change. Locks, in one
    // global order: both trees for reading, this table for reading, the target for
    // writing (a table merged into itself is locked once, for writing).
    int mergeTable(SRReference<SRTable> target);

    // ---- The same with a transaction: the request is queued, with copies of every
    // argument (names, values, definitions, keys, and the selection text formatted from
    // its arguments now), and runs when the transaction commits. 0 when queued; else the
    // code of the transaction's lock, of a selection text that cannot be formatted (552,
    // 27) or of a value that cannot be copied. A value is copied as its column's type at
    // this moment (the given type for a column that does not exist yet); at commit a
    // column of another type refuses the request with 419, an unknown one with 410.
    int addRow(SRReference<SRTransaction> transaction, char **names, zt_value_t **values, unsigned int count,
               zt_data_type_t *types);
    int setColumnDefaultValue(SRReference<SRTransaction> transaction, const SRString &column,
                              const zt_value_t &value, zt_data_type_t type);
    int changeColumnName(SRReference<SRTransaction> transaction, const SRString &column, const SRString &newName);
    int addColumns(SRReference<SRTransaction> transaction, sr_column_struct_t *definitions, unsigned int count);
    int deleteColumns(SRReference<SRTransaction> transaction, char **names, unsigned int count);
    int setFieldByKey(SRReference<SRTransaction> transaction, const zt_value_t &key, const SRString &column,
                      zt_value_t *value, zt_data_type_t keyType, zt_data_type_t type);
    int setFieldsByKey(SRReference<SRTransaction> transaction, const zt_value_t &key, char **columns,
                       unsigned int count, zt_value_t **values, zt_data_type_t keyType, zt_data_type_t *types);
    int setFieldByIndex(SRReference<SRTransaction> transaction, int row, const SRString &column, zt_value_t *value,
                        zt_data_type_t type);
    int setFieldsByIndex(SRReference<SRTransaction> transaction, int row, char **columns, unsigned int count,
                         zt_value_t **values, zt_data_type_t *types);
    int deleteRows(SRReference<SRTransaction> transaction, char *selection, ...);
    int deleteRowsVaList(SRReference<SRTransaction> transaction, char *selection, void *args);
    int mergeTable(SRReference<SRTransaction> transaction, SRReference<SRTable> target);

    static void FreeTableMetadata(sr_table_metadata_t *metadata);
    // Frees a buffer from flatten (NULL accepted).
    static void deleteFlattenBuffer(char *buffer);

    // Builds a selection text from `format` and the arguments at `args` (the address of
    // a va_list): $I int, $L long long, $UI unsigned, $UL unsigned long long, $D and $F
    // double ("%-g", "%-f"), $S a text quoted as one string constant (double quotes and
    // backslashes escaped), $B a zt_binary_t * as "0x..." in quotes, $RH a resource
    // handle in quotes; letters in either case. 0 and *result a malloc'd text the caller
    // frees; 552 for any other conversion or a format ending in "$"; 27 without memory.
    // Uses no shared state.
    static int SelectPrintF(char **result, char *format, void *args);
    // Nonzero for 1 to 255 characters: a letter, then letters, digits and "_".
    static int isValidColumnName(char *name);

    // The tree that holds the table; NULL once that tree is gone.
    SRTree *tree() const;
    // The key by which tables are ordered when several are locked: the tree's order key
    // and the table's name.
    SRString lockOrderKey() const;

protected:
    friend class SRTree;
    SRTree *tree_;
    SRRWLock *lock_;

private:
    void forgetTree();
};

// The table of a local tree, on its own table data.
class ZT_EXPORT SRLocalTable : public SRTable {
public:
    // lockPath: the lock file (malloc'd, owned by the lock; NULL for none). data is owned.
    SRLocalTable(const SRString &name, SRTree *tree, SRTableDat *data, char *lockPath);
    ~SRLocalTable() override;

    // As SRTable's; a read lock of a persistent table also maps the generation committed
    // last (and releases it with unlockRead).
    int lockRead() override;
    int lockWrite(unsigned char flag) override;
    int unlockRead() override;
    int unlockWrite() override;
    // The table data's checkpoint (change counter + 1), synchronize and recover.
    int checkpoint() override;
    int synchronize() override;
    int recover() override;
    // Marks the table and its data deleted: a persistent table's files go with its last
    // reference.
    void markDeleted() override;
    // Exchanges file sets (data and lock file) with another table; the caller holds
    // both write locks.
    void exchangeFiles(SRLocalTable &other);
    // Another process put another file set in place of this table's (and marked this
    // one replaced): the table takes the set its entry names now, base (NULL: the entry
    // is gone), so that its handles go on. An entry still naming this set means the
    // installer failed before its commit: the stale mark is cleared. The caller holds
    // the tree's lock, so that no install runs meanwhile; lockPath is owned as in the
    // constructor. 0 or a code.
    int followFiles(const SRString *base, char *lockPath, cu_iconv *in, cu_iconv *out);
    // Whether the table's file set is marked replaced.
    bool filesReplaced() const;

    int dump() override;
    char *flatten() override;
    void unflatten(char *buffer, char *name, unsigned char freeBuffer) override;
    int addRowImplementation(char **names, zt_value_t **values, unsigned int count, zt_data_type_t *types) override;
    int setColumnDefaultValueImplementation(const SRString &column, const zt_value_t &value,
                                            zt_data_type_t type) override;
    int changeColumnNameImplementation(const SRString &column, const SRString &newName) override;
    int addColumnsImplementation(sr_column_struct_t *definitions, unsigned int count) override;
    int deleteColumnsImplementation(char **names, unsigned int count) override;
    int getTableMetadataImplementation(int allMetadata, sr_table_metadata_t **out) override;
    int getFieldByKeyImplementation(const zt_value_t &key, const SRString &column, zt_value_t *out,
                                    zt_data_type_t keyType) override;
    int getFieldsByKeyImplementation(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **outs,
                                     zt_data_type_t keyType) override;
    int getFieldByIndexImplementation(int row, const SRString &column, zt_value_t *out) override;
    int getFieldsByIndexImplementation(int row, char **columns, unsigned int count, zt_value_t **outs) override;
    int setFieldByKeyImplementation(const zt_value_t &key, const SRString &column, zt_value_t *value,
                                    zt_data_type_t keyType, zt_data_type_t type) override;
    int setFieldsByKeyImplementation(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **values,
                                     zt_data_type_t keyType, zt_data_type_t *types) override;
    int setFieldByIndexImplementation(int row, const SRString &column, zt_value_t *value,
                                      zt_data_type_t type) override;
    int setFieldsByIndexImplementation(int row, char **columns, unsigned int count, zt_value_t **values,
                                       zt_data_type_t *types) override;
    SRReference<SRTable> selectImplementation(char **columns, unsigned int count, char *selection,
                                              void *args) override;
    int deleteRowsImplementation(char *selection, void *args) override;
    int mergeTableImplementation(SRTableDat *target) override;
    int columnTypeImplementation(const SRString &column, zt_data_type_t &type) override;
    int keyTypeImplementation(zt_data_type_t &type) override;

    // Replaces the contents by a flat form inside a change the caller has begun (write
    // lock and checkpoint held), keeping the table's name; the change commits or rolls
    // back with the caller's. 400 without table data.
    int replaceContents(const char *buffer);
    // The same with the contents of source (held for reading), which keeps them.
    int replaceContentsWith(SRLocalTable &source);

    // The table data (NULL allowed); valid while the table lives.
    SRTableDat *tableData() const { return data_; }

private:
    // Has the tree bring the table to the file set its entry names (followFiles).
    int followEntry();

    SRTableDat *data_;
    unsigned char writeHeldForRead_;
};

// The in-memory result of a selection, in no directory and no cache; it lives as long
// as the references the selection returned.
class ZT_EXPORT SRUnnamedTable : public SRLocalTable {
public:
    SRUnnamedTable(SRTree *tree, SRTableDat *data);
    ~SRUnnamedTable() override;

    // The next name of the process-wide counter ("1" first); any thread.
    static SRString GetCurrentName();
};

#endif // SR_TABLE_H
