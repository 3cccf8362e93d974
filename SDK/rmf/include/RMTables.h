// rmf-area: tables
// The table objects of a registry tree (RMTree.h). RMBaseTable is one open registry
// table with its reader-writer table lock, its metadata, field access by key or row
// index, selection, row addition and deletion, and the match-set change monitors;
// RMTable reads and writes the registry directly (server, local and result tables);
// RMCachedTable keeps an in-memory copy of a server table's rows (those matching its
// selection string), reads from it without touching the server table, and writes
// through: the copy first, then the server table (mounting for the write), so both
// agree after each successful write; a failed server write drops the copy, and the
// next access reloads the server's rows.
//
// Values are zt_value_t with a zt_data_type_t. Pointer values read from a table are new
// allocations of the caller (one free each); values handed to a write are only read
// during the call. Failures throw the exceptions of RMExceptions.h: registry failures
// RMOperError naming the registry call ("sr_get_fields_by_key", ...), misuse
// RMInternalError (message 26: no open table, 29: a bad lock mode, 31: unlock without a
// hold), RMTablesLockedShared (exclusive asked while holding shared). Every operation
// releases what it took before an exception leaves it.
//
// Threads: reads hold the table lock shared, writes and monitor operations exclusive;
// a thread's holds nest (shared in shared, anything in its own exclusive). Tables are
// made and deleted only by their tree (RMTree::closeTable); a table must not be closed
// for the last time while another thread still uses it.
#ifndef KESTIV_RMF_RMTABLES_H
#define KESTIV_RMF_RMTABLES_H

#include <stdarg.h>

#include <cu_expr.h>
#include <rm_api.h>
#include <RMTree.h>
#include <zt.h>

namespace kestiv_rmf {

// A table's metadata as getMetadata hands it out (one reference; give it back with
// freeMetadata). Column names and defaults point into the registry's metadata and live
// as long as the object; column_definitions is null unless all metadata was asked for.
struct RMTableMetadata {
    char *name;
    zt_int32_t number_of_rows;
    zt_int32_t number_columns;
    zt_int64_t table_change_counter;
    zt_int32_t properties;
    RMColumn *column_definitions;
};

// Where a table's change monitors report: the row's key and the match-set changes of
// one write, on the writing thread, while it holds the table exclusive.
typedef void (*RMChangeCallback)(void *token, zt_value_t *key, rm_match_set_change_t *changes,
                                 unsigned int count);

class ZT_EXPORT RMBaseTable {
protected:
    // Fill the cache when it is empty (cached tables only; the base does nothing).
    virtual void reloadCache();
    // Before a field write by key or by index: capture the row's current values of the
    // monitored columns; 1 when the write concerns one of them.
    virtual int checkChangeByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                 unsigned int n);
    virtual int checkChangeByIndex(unsigned int index, char **names, unsigned int n);
    // After such a write: evaluate the monitors and report; null values only discard
    // what was captured.
    virtual int evaluateChange(zt_value_t **values, unsigned int n);
    // After a row was added: evaluate the add-watching monitors and report.
    virtual int evaluateAdd(char **names, zt_value_t **values, unsigned int n);

public:
    // Reads the registry's metadata again (with the columns when bAll) and returns it
    // with one reference for the caller; it stays valid after the table loads newer.
    virtual RMTableMetadata *getMetadata(int bAll);
    // Drops one reference; null is ignored.
    virtual void freeMetadata(RMTableMetadata *metadata);
    // A new result table of the chosen columns (null names: all) of the rows matching
    // selection, whose markers ($B, $D, $F, $I, $L, $RH, $S, $UI, $UL) each take one
    // argument of their type (see expandSelectParms). Close it with RMTree::closeTable.
    virtual RMTable *select(char **names, unsigned int n, const char *selection, ...);
    // Fields of the row with that key (keyType the key column's type), each into the
    // place values[i] points at; the V form takes n (name, zt_value_t *) pairs.
    virtual void getFieldByKey(zt_value_t key, zt_data_type_t keyType, const char *name,
                               zt_value_t *value);
    virtual void getFieldsByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                zt_value_t **values, unsigned int n);
    virtual void getFieldsByKeyV(zt_value_t key, zt_data_type_t keyType, unsigned int n, ...);
    // The same for the row at a row index (0 the first).
    virtual void getFieldByIndex(int index, const char *name, zt_value_t *value);
    virtual void getFieldsByIndex(int index, char **names, zt_value_t **values, unsigned int n);
    virtual void getFieldsByIndexV(int index, unsigned int n, ...);
    // Writes fields of the row with that key; the V form takes n (name, zt_value_t *,
    // zt_data_type_t) triples. Cached tables write through.
    virtual void setFieldByKey(zt_value_t key, zt_data_type_t keyType, const char *name,
                               zt_value_t *value, zt_data_type_t type);
    virtual void setFieldsByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                zt_value_t **values, zt_data_type_t *types, unsigned int n);
    virtual void setFieldsByKeyV(zt_value_t key, zt_data_type_t keyType, unsigned int n, ...);
    // The same for the row at a row index.
    virtual void setFieldByIndex(unsigned int index, const char *name, zt_value_t *value,
                                 zt_data_type_t type);
    virtual void setFieldsByIndex(int index, char **names, zt_value_t **values,
                                  zt_data_type_t *types, unsigned int n);
    virtual void setFieldsByIndexV(int index, unsigned int n, ...);
    // Adds a row; columns not named take their defaults. The V form takes triples.
    virtual void addRow(char **names, zt_value_t **values, zt_data_type_t *types,
                        unsigned int n);
    virtual void addRowV(unsigned int n, ...);
    // Deletes the rows matching selection (markers as for select); not reported to the
    // change monitors.
    virtual void deleteRows(const char *selection, ...);
    // Change monitors: one selection per match-set id, evaluated on every change of the
    // rows through this object; changes of match state go to the change callback.
    virtual void addChangeMonitor(const char *selection, zt_uint64_t id,
                                  rm_match_set_monitor_opts_t opts);
    virtual void removeChangeMonitor(zt_uint64_t id);
    virtual void setChangeCallback(RMChangeCallback cb, void *token);
    // Report the match changes of a row changed, or added, by other means (versioned
    // updates), given its old values.
    virtual void procCMChangeByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                                   zt_value_t *oldValues, unsigned int n);
    virtual void procCMAddRow(char **names, zt_value_t **values, unsigned int n);
    // The columns the change-watching monitors reference: two new arrays (free each)
    // and their length.
    virtual void getCMAttrNames(char ***names, zt_data_type_t **types, unsigned int *count);

    // The name (with its leading "/"), tree, kind, registry handle (0 while not open)
    // and open mode.
    char *getTableName();
    RMTree *getTree();
    RMTableType_t getType();
    sr_opaque_handle_t getHandle();
    unsigned int getMode();

protected:
    // The tree constructs and deletes tables (RMTree::closeTable): a name of null makes
    // a result table without a path. Throws RMOperError naming the failing call.
    RMBaseTable(RMTree *tree, const char *name, unsigned int mode, RMTableType_t type,
                sr_opaque_handle_t handle);
    ~RMBaseTable();
    RMBaseTable(const RMBaseTable &) = delete;
    RMBaseTable &operator=(const RMBaseTable &) = delete;

    // The table lock: RM_LOCK_SHARED or RM_LOCK_EXCLUSIVE, nested per thread; unlock
    // releases one level.
    void lock(RMLockMode_t mode);
    void unlock();
    // The table's recursive mutex (bookkeeping and cache fill).
    void mutexLock();
    void mutexUnlock();
    void *getDataPtr();
    // A column's type, ZT_UNKNOWN for no such column.
    zt_data_type_t getDataType(const char *column);
    // Reads the registry's metadata (all: with the columns) as the table's current one.
    void loadMetadata(int all);

private:
    friend class RMTree;
    struct RMBaseTableData;
    RMBaseTableData *pItsData;
};

// A table read and written directly: a server table (holding one mount of its tree
// while open), a local table, or a result table of select.
class ZT_EXPORT RMTable final : public RMBaseTable {
protected:
    friend class RMTree;
    friend class RMBaseTable;
    friend class RMCachedTable;
    // With handle 0 opens "/Server" + name (a server table mounts the tree first):
    // RMNoTable when it does not exist, RMOperError ("sr_open_table") otherwise. With a
    // handle, adopts it (and the creator's mount).
    RMTable(RMTree *tree, const char *name, unsigned int mode, RMTableType_t type,
            sr_opaque_handle_t handle);
    ~RMTable();
};

// The cached view of a server table (see the file's head).
class ZT_EXPORT RMCachedTable final : public RMBaseTable {
protected:
    void reloadCache() override;

public:
    RMTableMetadata *getMetadata(int bAll) override;
    void setFieldsByKey(zt_value_t key, zt_data_type_t keyType, char **names,
                        zt_value_t **values, zt_data_type_t *types, unsigned int n) override;
    void setFieldsByIndex(int index, char **names, zt_value_t **values, zt_data_type_t *types,
                          unsigned int n) override;
    void addRow(char **names, zt_value_t **values, zt_data_type_t *types,
                unsigned int n) override;
    void deleteRows(const char *selection, ...) override;

    // Drops the copy when bForce is 1 or it holds unwritten changes; the next access
    // refills it from the server table.
    void invalidateCache(unsigned int bForce);

protected:
    friend class RMTree;
    RMCachedTable(RMTree *tree, const char *serverTableName, unsigned int mode,
                  const char *selection);
    ~RMCachedTable();
    // Transaction hooks; transactions are never started (RMTree).
    void begin();
    void commit();
    void cancel();

private:
    struct RMCachedTableData;
    RMCachedTableData *pItsData;
};

// The growing buffer of expandSelectParms.
struct bufInfo {
    char *pBuffer;
    zt_int32_t lenBuffer; // allocated
    zt_int32_t index;     // used
};

// Replaces each marker of string by the text of the next argument of *args: "$B"
// (zt_binary_t *) as "\"0x<hex>\"", "$D" and "$F" (double) "%f", "$I" "%d", "$L"
// "%lld", "$RH" (zt_resource_handle_t *) as the quoted handle text, "$S" (char *) as the
// quoted string with '"' and '\\' escaped, "$UI" "0x%08x", "$UL" "0x%016llx". "$$", "$"
// before any other character and a final "$" stay as written. Without markers
// *expanded is string itself; otherwise a new string (free it). RMOperError "realloc".
ZT_EXPORT void expandSelectParms(const char *string, va_list *args, char **expanded);
// Appends lenSrc bytes of src to the buffer, growing it (from 1024 bytes, doubling) to
// hold them and room more. RMOperError "realloc".
ZT_EXPORT void allocBuffer(bufInfo *buffer, const char *src, int lenSrc, int room);
// The name resolver of the change monitors' expressions (cu_comp_expr_1): token is the
// monitor being compiled; a column name resolves to its type and index (and marks the
// column as referenced), a field of a structured-data column to its type and index.
ZT_EXPORT int RMResolveNameCB(void *token, char *name, unsigned int length,
                              unsigned int parentId, cu_validate_data_t *result);

} // namespace kestiv_rmf

#endif
