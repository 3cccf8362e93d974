// The data of one registry table: its four areas (state, columns, rows, variable) laid
// out byte by byte, which is both the on-disk format of a persistent table and the flat
// form in which a table is copied; the views through which every table operation reads
// and writes them; construction, columns and metadata; rows found by key, added, read,
// written and deleted; selection and merging; compaction, commit and the dump.
//
// Area layout (integers in host byte order, no padding, no headers; sizes in the state):
//   state     one StateLayout record (below)
//   columns   totalColumns records of 280 bytes (ColumnLayout); column 0 is always
//             "RowChangeCounter" (ZT_UINT64, SR_SYSTEM)
//   rows      totalRows rows of totalColumns 8-byte field slots, in key order; field i
//             belongs to column i, field 0 is the row change counter
//   variable  stored values: u32 L, then L bytes of the value's protocol form (a
//             multiple of 8). A pointer-typed slot holds the u32 offset of its value.
//
// A table has no lock of its own: its owner's SRRWLock is held around every call,
// exclusively for changes, at least shared for reads. A change runs checkpoint, the
// changes, then synchronize (commit) or recover (roll back). Failures are returned as
// registry codes or thrown as SRException, as each operation says.
#ifndef SR_TABLE_DAT_H
#define SR_TABLE_DAT_H

#include <cstddef>
#include <iosfwd>
#include <mutex>
#include <vector>

#include <cu_expr.h>
#include <cu_iconv.h>
#include <SRTableMaps.h>

// Byte layouts of the state area and of a column record.
#pragma pack(push, 1)
struct SRStateLayout {
    zt_uint32_t stateTotalBytes;      // 0   355: state bytes carried by the flat form
    zt_uint32_t stateUnusedBytes;     // 4   0
    zt_uint32_t totalColumns;         // 8
    zt_uint32_t totalRows;            // 12
    zt_uint64_t tableChangeCounter;   // 16
    zt_uint32_t variableTotalBytes;   // 24  end of the used variable area
    zt_uint32_t variableUnusedBytes;  // 28  dead bytes below it
    zt_uint32_t rowChangeCounterColumnIndex; // 32 always 0
    zt_uint32_t keyColumnIndex;       // 36
    zt_uint8_t keyColumnIsEstablished; // 40
    zt_uint32_t newColumnOffset;      // 41  totalColumns * 280
    zt_uint32_t newRowOffset;         // 45  totalRows * totalColumns * 8
    zt_uint8_t commitOperationIsInProgress; // 49
    zt_uint32_t version;              // 50  0
    zt_uint8_t reserved[46];          // 54  never written
    char tableName[256];              // 100 NUL-terminated, at most 255 characters
};
struct SRColumnLayout {
    char name[256];                // 0
    zt_uint32_t type;              // 256 zt_data_type_t, 2..22
    zt_uint32_t qualifier;         // 260 sr_qualifier_t, 1..3
    zt_uint8_t defaultValue[8];    // 264 a field slot of the column's type
    zt_uint8_t structureDefinition[8]; // 272 a ZT_BINARY_PTR slot: the aggregate information
};
#pragma pack(pop)
static_assert(sizeof(SRStateLayout) == 356);
static_assert(offsetof(SRStateLayout, tableChangeCounter) == 16);
static_assert(offsetof(SRStateLayout, keyColumnIsEstablished) == 40);
static_assert(offsetof(SRStateLayout, newColumnOffset) == 41);
static_assert(offsetof(SRStateLayout, newRowOffset) == 45);
static_assert(offsetof(SRStateLayout, commitOperationIsInProgress) == 49);
static_assert(offsetof(SRStateLayout, version) == 50);
static_assert(offsetof(SRStateLayout, tableName) == 100);
static_assert(sizeof(SRColumnLayout) == 280);
static_assert(offsetof(SRColumnLayout, type) == 256);
static_assert(offsetof(SRColumnLayout, defaultValue) == 264);
static_assert(offsetof(SRColumnLayout, structureDefinition) == 272);

class ZT_EXPORT SRTableDat {
public:
    static constexpr unsigned int kColumnBytes = sizeof(SRColumnLayout);
    static constexpr unsigned int kSlotBytes = 8;
    static constexpr unsigned int kStateTotalBytes = 355;
    static constexpr unsigned int kMaxNameLength = 255;
    static constexpr const char *kRowChangeCounter = "RowChangeCounter";

    // The state area. Getters read the field's bytes (memcpy: several are unaligned);
    // setters write exactly those bytes and return 0, or the code of a map that cannot
    // grow.
    class ZT_EXPORT TableState {
    public:
        explicit TableState(SRMap *stateMap) : map_(stateMap) {}
        zt_uint32_t stateTotalBytes() const;
        zt_uint32_t stateUnusedBytes() const;
        zt_uint32_t totalColumns() const;
        zt_uint32_t totalRows() const;
        zt_uint64_t tableChangeCounter() const;
        zt_uint32_t variableTotalBytes() const;
        zt_uint32_t variableUnusedBytes() const;
        zt_uint32_t rowChangeCounterColumnIndex() const;
        zt_uint32_t keyColumnIndex() const;
        zt_uint8_t keyColumnIsEstablished() const;
        zt_uint32_t newColumnOffset() const;
        zt_uint32_t newRowOffset() const;
        zt_uint32_t version() const;
        bool commitOperationIsInProgress() const;
        // A copy of the name, cut at the end of its field when it lacks a terminator.
        SRString tableName() const;

        int stateTotalBytes(zt_uint32_t v);
        int stateUnusedBytes(zt_uint32_t v);
        int totalColumns(zt_uint32_t v);
        int totalRows(zt_uint32_t v);
        int tableChangeCounter(zt_uint64_t v);
        int variableTotalBytes(zt_uint32_t v);
        int variableUnusedBytes(zt_uint32_t v);
        int rowChangeCounterColumnIndex(zt_uint32_t v);
        int keyColumnIndex(zt_uint32_t v);
        int keyColumnIsEstablished(zt_uint8_t v);
        int newColumnOffset(zt_uint32_t v);
        int newRowOffset(zt_uint32_t v);
        int version(zt_uint32_t v);
        int beginCommitOperation();
        int endCommitOperation();
        // Writes the name with its NUL; 1183 for more than 255 characters (nothing written).
        int tableName(const char *name);

    private:
        zt_uint32_t get32(size_t offset) const;
        int set32(size_t offset, zt_uint32_t v);
        int setBytes(size_t offset, const void *data, unsigned int length);
        SRMap *map_;
    };

    // One field slot (in a column record or a row) of a given type. A new slot (of a
    // pointer type) has never held an offset: nothing is read from it and no old value
    // is counted dead. Stored values are read with their bounds checked against the
    // variable area (SRException -1 for a value that does not fit).
    class ZT_EXPORT FieldRecord {
    public:
        FieldRecord(SRTableDat *table, SRMap *owner, zt_data_type_t type, unsigned int slotOffset,
                    unsigned char newSlot);
        virtual ~FieldRecord();

        // 0 for a new slot, 8 for a fixed type, else the stored value's L.
        unsigned int totalLength() const;
        // NULL for a new slot; the slot for a fixed type; else the stored value's data.
        // Valid until an area moves.
        const char *value() const;
        // A newly malloc'd client value (the caller frees it, SRTableDat::FreeField);
        // text converted with `out`. NULL for a new slot.
        zt_value_t *field(cu_iconv *out) const;
        void field(zt_value_t &result, cu_iconv *out) const;
        // For ordering stored values with CompareFields: a fixed type's 8 bytes, or a
        // pointer to the stored data after checking that its text ends within it, its
        // binary fits or its resource handle is whole. SRException -1 when it does not.
        zt_value_t comparable() const;

        // Stores data: with raw set, stored data of some table (its u32 length in the 4
        // bytes before it); data inside this table's variable area is copied within it;
        // anything else is a client pointer (NULL: the type's empty value), converted
        // with `in`. A value that grew is appended to the variable area, one that did not
        // is rewritten in place. Result: the offset where it was appended, else 0.
        // Throws SRException (a map that cannot grow; a protocol failure as its code
        // with bits 12-31 set).
        unsigned int value(const void *data, cu_iconv *in, unsigned char raw);
        // Stores a client value: a pointer type's pointer with value(p, in, flag); a fixed
        // type with flag 3 from the 8 bytes its pointer addresses, otherwise its own 8.
        unsigned int value(const zt_value_t &value, cu_iconv *in, unsigned char flag);

        unsigned int slotOffset() const { return slot_; }
        zt_data_type_t type() const { return type_; }

    private:
        unsigned int place(const char *data, unsigned int size, bool dataInArea, unsigned int dataOffset);
        unsigned int storedOffset() const;

        bool newSlot_;
        unsigned int slot_;
        zt_data_type_t type_;
        SRMap *owner_;
        SRTableDat *table_;
    };

    // One column record at a byte offset of the columns area.
    class ZT_EXPORT ColumnRecord {
    public:
        ColumnRecord(SRTableDat *table, unsigned int start);
        virtual ~ColumnRecord();

        // The name in the mapped area; valid until the columns area moves.
        const char *name() const;
        zt_data_type_t type() const;
        sr_qualifier_t qualifier() const;
        FieldRecord defaultValue() const;
        unsigned int valueAsOffset() const;
        void valueAsOffset(unsigned int offset);
        unsigned int aggregateInfoAsOffset() const;
        void aggregateInfoAsOffset(unsigned int offset);

        // The caller guarantees at most 255 characters.
        void name(const char *name);
        void type(zt_data_type_t type);
        void qualifier(sr_qualifier_t qualifier);
        // mode 0 replaces the default with a client value; 1 fills a new column's default
        // from a client value; 3 fills it from another table's stored form (value's
        // pointer addresses the stored data, or a fixed type's 8 slot bytes).
        int defaultValue(const zt_value_t &value, cu_iconv *in, unsigned char mode);

        // For ZT_SD_PTR and ZT_SD_PTR_ARRAY columns a new definition (free it with
        // SRTableDat::FreeAggregateInfo); NULL for the others. SRException -1 when the
        // stored definition is malformed.
        sr_sd_def_struct_t *aggregateInfo() const;
        // Stores def (NULL: no fields) as the column's definition, in a new slot when
        // newColumn is set.
        int aggregateInfo(const sr_sd_def_struct_t *def, cu_iconv *in, unsigned char newColumn);

        // Fills a definition (name a strdup, the default a client value in one block
        // converted with `out`, sd_defn from aggregateInfo, properties 0).
        void column(sr_column_struct_t &definition, cu_iconv *out) const;

        void start(unsigned int start) { start_ = start; }
        unsigned int start() const { return start_; }

    private:
        unsigned int start_;
        SRTableDat *table_;
    };

    // A field index not below the number of columns.
    class ZT_EXPORT InvalidRowFieldIndexException {
    public:
        explicit InvalidRowFieldIndexException(int index) : index_(index) {}
        virtual ~InvalidRowFieldIndexException();
        int index() const { return index_; }

    private:
        int index_;
    };

    // One row at a byte offset of the rows area.
    class ZT_EXPORT RowRecord {
    public:
        RowRecord(SRTableDat *table, unsigned int start);
        virtual ~RowRecord();

        // Field i, typed by column i; InvalidRowFieldIndexException for i out of range.
        FieldRecord value(unsigned int i) const;
        unsigned int valueAsOffset(unsigned int i) const;
        void valueAsOffset(unsigned int i, unsigned int offset);
        // Stores into field i. mode 0 replaces an existing field with a client value; 1
        // fills a new field from a client value; 2 fills it from stored data of this
        // table; 3 from stored data of another table. In modes 2 and 3 a pointer type's
        // value holds the address of the stored data (its length word before it) and a
        // fixed type's value holds the address of its 8 slot bytes (mode 2) or is the
        // value itself (mode 3).
        int value(unsigned int i, zt_data_type_t type, const zt_value_t &value, cu_iconv *in,
                  unsigned char mode);

        void start(unsigned int start) { start_ = start; }
        unsigned int start() const { return start_; }

    private:
        void checkIndex(unsigned int i) const;
        unsigned int start_;
        SRTableDat *table_;
    };

    // Iterators take the count when made; the record they return is theirs and is gone
    // after the last step (which returns NULL).
    class ZT_EXPORT ColumnIterator {
    public:
        explicit ColumnIterator(SRTableDat *table);
        virtual ~ColumnIterator();
        ColumnRecord *first();
        ColumnRecord *operator++(int);
        unsigned int count() const { return index_; }

    private:
        SRTableDat *table_;
        ColumnRecord *record_;
        unsigned int total_;
        unsigned int index_;
    };

    class ZT_EXPORT RowIterator {
    public:
        explicit RowIterator(SRTableDat *table);
        virtual ~RowIterator();
        RowRecord *first();
        RowRecord *operator++(int);
        unsigned int count() const { return index_; }

    private:
        SRTableDat *table_;
        RowRecord *record_;
        unsigned int total_;
        unsigned int index_;
    };

    // Suspends compaction for its scope; at its end, when result is 0 and it is the
    // outermost one, the compaction check runs once.
    class ZT_EXPORT TableReorganizationControl {
    public:
        explicit TableReorganizationControl(SRTableDat *table);
        virtual ~TableReorganizationControl() noexcept(false);
        TableReorganizationControl(const TableReorganizationControl &) = delete;
        TableReorganizationControl &operator=(const TableReorganizationControl &) = delete;
        int result;

    private:
        SRTableDat *table_;
        int uncaught_;
    };

    // A new transient table, empty name, change counter 0.
    SRTableDat(cu_iconv *in, cu_iconv *out);
    // A new table with its "RowChangeCounter" column, committed: persistent at `path`
    // for SR_PERSISTENT, else transient. A name of more than 255 characters is not
    // stored (the name is empty). Throws SRException.
    SRTableDat(const SRString &name, sr_storage_t storage, const SRString &path, cu_iconv *in, cu_iconv *out,
               unsigned long long changeCounter);
    // Opens the persistent table at `path`: maps its valid generation and checks the
    // whole layout (SRException -1 for a damaged table, or the file set's code).
    SRTableDat(const SRString &path, cu_iconv *in, cu_iconv *out);
    // Removes the files of a table marked deleted; releases both handles.
    virtual ~SRTableDat();
    SRTableDat(const SRTableDat &) = delete;
    SRTableDat &operator=(const SRTableDat &) = delete;

    // Begins a change: the file set's copy, then the change counter set (absolute) or
    // advanced by delta. 0, or the file set's code (nothing changed).
    virtual int checkpoint(unsigned int delta, unsigned char absolute);
    // Commits the change; a failure is returned and the table shows the state before the
    // change again.
    virtual int synchronize();
    // Abandons the change: the table shows the state before it.
    virtual int recover();

    // For a reader under the table's read lock: maps the committed generation (seeing
    // what other processes committed) and checks the state and column records when they
    // changed. Every successful call is paired with releaseCurrentMaps() when the read
    // lock is released: until then no mapping the reader may use is unmapped.
    // 0, the file set's code, -1 for a damaged table, or SRTableMaps::kFilesReplaced (unless
    // ignored) when the set is marked replaced.
    int obtainCurrentMaps(bool ignoreReplaced = false);
    void releaseCurrentMaps();
    // Checks every stored value of the table (defaults and fields) against its type's
    // stored form: 0, or -1. Needed before stored values are read without bounds, as an
    // expression evaluation over the stored rows does.
    int verifyStoredValues();
    // The same, skipped while the committed state is the one last found sound.
    int verifyStoredValuesIfChanged();
    // A persistent table's files go when the table data is destroyed.
    void markDeleted();

    SRString getName() const;
    int setName(const char *name); // 0, also when a too long name is refused
    sr_storage_t getStorage() const { return storage_; }
    unsigned int getNumberOfColumns() const;
    unsigned int getNumberOfRows() const;
    int setTableChangeCounter(unsigned long long counter);
    const SRString &path() const { return path_; }

    // Column look-up by exact name; records are new objects the caller deletes.
    ColumnRecord *columnRecordByName(const SRString &name);
    int columnIndexByName(const SRString &name);
    int columnIndexAndRecordByName(const SRString &name, ColumnRecord *&record);
    zt_data_type_t columnTypeByName(const SRString &name);
    int getColumnType(const SRString &name, zt_data_type_t &type);          // 0 or 1127
    int getColumnQualifier(const SRString &name, sr_qualifier_t &qualifier); // 0 or 1129
    // 0 and a malloc'd client value (FreeField(type, value*)), or 1131 and NULL.
    int getColumnDefaultValue(const SRString &name, zt_value_t *&value);

    // Column changes; registry codes (0 = success), see the source for each check.
    int setColumnDefaultValue(const SRString &name, const zt_value_t &value);
    int changeColumnName(const SRString &oldName, const SRString &newName);
    int addColumns(const sr_column_struct_t *definitions, unsigned int count, unsigned char userColumns);
    // Appends a copy of another table's column (default and definition in stored form);
    // existing rows get its default.
    int addColumn(ColumnRecord *source);
    int deleteColumns(char **names, unsigned int count);

    // 0 and metadata to free with FreeTableMetadata; 207 for a NULL out pointer.
    int getTableMetadata(int withColumns, sr_table_metadata_t **metadata);

    // ---- Rows. They lie in ascending order of the key column (CompareFields of its
    // type); a key is unique and never rewritten in place; field 0 of a row is the change
    // counter of the last change that touched it. Values cross as client values of the
    // column's own type (no type is taken from the caller); text goes in through the in
    // handle and comes out through the out handle. A key given by a caller is converted
    // with the in handle before it is compared, so keys are compared in the engine's code
    // set whatever the caller's. Results are registry codes; SRException from the value
    // and map layers passes through (a key whose text cannot be converted: the
    // conversion's code with bit 31 set). A failed change may leave part of itself in the
    // write generation: the caller's guard rolls it back.

    // The row whose key equals `key` (compared as given, i.e. in stored form). 0 with its
    // index; 1 when there is none, with index the place the key belongs at when the
    // table has linearLimit rows or more (binary search), else the number of rows; -1 and
    // index unchanged when the table has no key column.
    int rowIndexForKey(const zt_value_t &key, unsigned int &index, unsigned int linearLimit);

    // Adding a row at its key's place; its counter is `counter` when useCounter is set,
    // else the table change counter. By column names: columns not named (or named with a
    // NULL value) get their defaults, a value for "RowChangeCounter" is ignored; 207, 410
    // (no names, or an unknown one), 422 (no key column), 404 (no key value), 406 (the key
    // exists), 27 (the rows area cannot grow).
    int addRow(char **names, zt_value_t **values, unsigned int count, unsigned char useCounter,
               unsigned long long counter);
    // One client value per column after column 0, in column order (values[i - 1] for
    // column i), none NULL.
    int addRow(zt_value_t **values, unsigned char useCounter, unsigned long long counter);
    // One value per column after column 0 holding another table's stored data: a pointer
    // type's pointer addresses the data (its u32 length in the 4 bytes before it), a fixed
    // type's 8 bytes are the value. Copied as they are.
    int addRow(zt_value_t *values, unsigned char useCounter, unsigned long long counter);

    // Deletes the rows for which `selection` (in the caller's code set; NULL: every row)
    // holds. 411 for a table without rows; the code c of a failed conversion, compilation
    // or evaluation as c | 0x80000000, with nothing deleted. A row whose value lacks an
    // array or structured-data element that the expression addresses does not match.
    int deleteRows(char *selection);
    // Deletes the rows at `indices`, each naming the row it named at the call (an index
    // that repeats one already deleted names the row that followed it). 408 when an index
    // names no row, with nothing deleted; 207 for NULL indices with a count.
    static int DeleteRows(SRTableDat *table, unsigned int *indices, unsigned int count);

    // Reading and writing by key (405 when no row has it, or the table has no key) or by
    // row index (the position in key order; 408 out of range), by column name (410 for
    // an unknown one). A read fills the caller's value; a pointer type's value then points
    // at one malloc'd block (FreeField). Writes refuse the key column and
    // "RowChangeCounter" with 419 and then set the row's counter: the given 32-bit counter
    // when useCounter is set, else the table change counter. The several-field forms
    // look the names up first, in one pass when they come in column order, and touch
    // nothing when one fails; 207 for NULL arrays or a NULL element.
    int getFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *out);
    int getFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **outs);
    int getFieldByIndex(int row, const SRString &column, zt_value_t *out);
    int getFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **outs);
    int setFieldByKey(const zt_value_t &key, const SRString &column, zt_value_t *value, unsigned char useCounter,
                      unsigned int counter);
    int setFieldsByKey(const zt_value_t &key, char **columns, unsigned int count, zt_value_t **values);
    int setFieldByIndex(int row, const SRString &column, zt_value_t *value, unsigned char useCounter,
                        unsigned int counter);
    int setFieldsByIndex(int row, char **columns, unsigned int count, zt_value_t **values);

    // The same by column index; an index not below the number of columns throws
    // InvalidRowFieldIndexException before anything is read or written.
    int getFieldByKey(const zt_value_t &key, unsigned int column, zt_value_t *out);
    int getFieldsByKey(const zt_value_t &key, unsigned int *columns, unsigned int count, zt_value_t **outs);
    int getFieldsByKey(const zt_value_t &key, unsigned int *columns, unsigned int count, zt_value_t **outs,
                       unsigned int &rowIndex);
    int getFieldByIndex(int row, unsigned int column, zt_value_t *out);
    int getFieldsByIndex(int row, unsigned int *columns, unsigned int count, zt_value_t **outs);
    int setFieldByKey(const zt_value_t &key, unsigned int column, zt_value_t *value, unsigned char useCounter,
                      unsigned int counter);
    int setFieldsByKey(const zt_value_t &key, unsigned int *columns, unsigned int count, zt_value_t **values);
    int setFieldByIndex(int row, unsigned int column, zt_value_t *value, unsigned char useCounter,
                        unsigned int counter);
    int setFieldsByIndex(int row, unsigned int *columns, unsigned int count, zt_value_t **values);

    // The expression compiler's name callback (cu_validate_callback): `table` is the
    // address of a pointer to the table. A plain name is a column (its index and type); a
    // name after "." is a field of the structured-data column whose index is `element`
    // (its position and type). 0, or -1 for an unknown name.
    static int ValidateColumnCallback(void *table, char *name, unsigned int length, unsigned int element,
                                      cu_validate_data_t *out);

    // ---- Whole tables.

    // A new transient table (the caller deletes it) of the chosen columns (NULL or 0: all;
    // the key column always) and the rows for which `selection` holds (NULL: all), each
    // with its row change counter; its change counter is this table's plus one. The
    // expression is evaluated on the stored rows in place. 410 for a name that is no
    // column or is given twice; c | 0x80000000 for a failure c of the expression; the
    // code of a column or row that cannot be added. result is NULL on every failure.
    int select(char **names, unsigned int count, SRTableDat *&result, char *selection);
    // Merges this table into target: columns it lacks are added (existing rows get their
    // defaults), differing defaults are taken over (not those of the key column and
    // "RowChangeCounter"), rows whose key it lacks are added with its table change
    // counter, and differing fields of rows with equal keys are overwritten, the row's
    // counter then being the low 32 bits of this table's change counter. Values are
    // compared and copied in stored form. 402 for a column of the same name with another
    // type or qualifier, 419 for a key column the target lacks, 422 for rows without a key
    // column, 404 when columns would go to a target without a key: all found before
    // anything changes. A later failure (a column or row that cannot be added) is
    // returned and leaves the change for the target's guard to roll back.
    int mergeTable(SRTableDat *target);

    static void FreeTableMetadata(sr_table_metadata_t *metadata);
    static void FreeColumnMetadata(sr_column_struct_t *columns, unsigned int count);
    static void FreeAggregateInfo(sr_sd_def_struct_t *definition);
    static void FreeField(zt_data_type_t type, zt_value_t &value);
    static void FreeField(zt_data_type_t type, zt_value_t *value);

    // 0 for column types 2..22, 35 otherwise.
    static int CheckFieldType(zt_data_type_t type);
    // 1 to 255 characters: a letter, then letters, digits and "_" (current locale).
    static int IsValidColumnName(const char *name);

    // Primitives that make room: a new record (the caller deletes it) or NULL when the
    // area cannot grow. insertRow moves the rows from index on up by one row and leaves
    // the new row's slots for the caller to fill (modes 1 to 3).
    ColumnRecord *appendColumn();
    RowRecord *insertRow(unsigned int index);
    ColumnIterator *columnIterator() { return new ColumnIterator(this); }
    RowIterator *rowIterator() { return new RowIterator(this); }

    // Builds a client value into out from stored data (copyClient 0; its length in the 4
    // bytes before it) or from a client value (copyClient 1), converting text with
    // handle; pointer types get one malloc'd block. SRException 419 for ZT_SBS_PTR and
    // types outside 2..22; a protocol failure as its code with bits 12-31 set.
    static void SetFieldValue(zt_data_type_t type, zt_value_t *out, const void *data, cu_iconv *handle,
                              unsigned char copyClient);
    // Orders two client values of one type: negative, 0, positive.
    static int CompareFields(const zt_value_t &a, const zt_value_t &b, zt_data_type_t type);

    // Compaction of the variable area when at least half of its used part is dead and
    // compaction is not suspended.
    static void ReorganizeIfNecessary(SRTableDat *table);
    void reorganize();

    // The flat form: u32 S, C, R, V, then the first S bytes of the state area (S is at
    // least the whole state record, so a name of 255 characters keeps its NUL), C of the
    // columns, R of the rows and V of the variable area.
    static size_t Sizeof(SRTableDat *table);
    static char *Flatten(SRTableDat *table, char *buffer);
    // Replaces the table's contents (and its name when name is not NULL) and commits;
    // SRException when the change cannot be begun or committed.
    static char *Unflatten(SRTableDat *table, const char *buffer, const char *name);
    // The same inside a change the caller has begun (checkpoint) and ends; the end of the
    // flat form. SRException when an area cannot grow.
    static char *Replace(SRTableDat *table, const char *buffer, const char *name);
    // Replace with the flat form of source (another table, held for reading), without
    // making that form.
    static void ReplaceWith(SRTableDat *table, SRTableDat *source, const char *name);

    // The table in readable form; 0.
    int dump(std::ostream &out);
    static const char *ColumnTypeAsString(zt_data_type_t type);
    static const char *ColumnQualifierAsString(sr_qualifier_t qualifier);

    // The areas and handles, for the views and the table layer.
    SRMap *stateMap() const { return maps_->stateMap(); }
    SRMap *columnsMap() const { return maps_->columnsMap(); }
    SRMap *rowsMap() const { return maps_->rowsMap(); }
    SRMap *variableMap() const { return maps_->variableMap(); }
    SRTableMaps *tableMaps() const { return maps_; }
    TableState state() const { return TableState(maps_->stateMap()); }
    cu_iconv *inHandle() const { return in_; }
    cu_iconv *outHandle() const { return out_; }
    bool reorganizationAllowed() const { return suspended_ == 0; }
    // True when the out handle gives every 7-bit character back unchanged: a stored text
    // of such characters is then read without it.
    bool readsAsciiUnconverted() const { return asciiUnconverted_; }
    void setRowsShrunk() { rowsShrunk_ = true; }

protected:
    // The row of a key; a client key (text in the caller's code set) is converted first.
    // As rowIndexForKey.
    int findKey(const zt_value_t &key, bool clientKey, unsigned int &index, unsigned int linearLimit);

private:
    friend class TableReorganizationControl;
    // What every replacement ends with: the name's NUL kept, the name set when given.
    static void endReplace(SRTableDat *table, const char *name);

    void commonConstructor(cu_iconv *in, cu_iconv *out);
    void constructPersistent(const SRString &path);
    void constructTransient();
    void initializeNewTable(const char *name, unsigned long long changeCounter);
    void destroy();
    int widenRows(unsigned int added);
    int checkLayout();
    int verifyIfChanged();
    bool recordedSizesFit();
    void forgetVerifiedValues();
    struct SelectedEnd {
        unsigned int rows, rowBytes, variableBytes, sourceColumns;
    };
    void appendSelectedRow(SRTableDat *source, unsigned int row, const std::vector<unsigned int> &sources,
                           const std::vector<zt_data_type_t> &types, SelectedEnd &at);
    int keyOrSystemColumn(const SRString &name);

    // Rows: a value to store into one field of a new row.
    struct FieldSource {
        enum Kind { kDefault, kClient, kStored } kind;
        zt_value_t value;
    };
    int insertKeyedRow(const zt_value_t &key, bool clientKey, const FieldSource *fields, unsigned char useCounter,
                       unsigned long long counter);
    int addRowInOrder(zt_value_t **client, const zt_value_t *stored, unsigned char useCounter,
                      unsigned long long counter);
    // Columns named by name or by index, and a row named by its key (when key is set) or
    // by its index.
    struct ColumnList {
        bool byName;
        char **names;
        unsigned int *indices;
    };
    static ColumnList byName(char **names);
    static ColumnList byIndex(unsigned int *indices);
    struct RowName {
        const zt_value_t *key;
        int index;
    };
    int resolveRow(const RowName &name, unsigned int &row);
    int resolveColumns(const ColumnList &list, unsigned int count, std::vector<unsigned int> &columns);
    int resolveFields(const RowName &name, const ColumnList &list, unsigned int count, zt_value_t **values,
                      unsigned int &row, std::vector<unsigned int> &columns);
    int readRow(const RowName &name, const ColumnList &list, unsigned int count, zt_value_t **outs,
                unsigned int *rowIndex);
    int writeRow(const RowName &name, const ColumnList &list, unsigned int count, zt_value_t **values,
                 unsigned char useCounter, unsigned int counter);
    void dumpFieldValue(std::ostream &out, const FieldRecord &field);

    int suspended_; // open TableReorganizationControls; compaction runs only at 0
    bool initializing_; // a new table's first change, before it has a layout
    SRString path_;
    sr_storage_t storage_;
    bool deleted_;
    bool columnsShrunk_;
    bool rowsShrunk_;
    unsigned int compactedSize_;
    cu_iconv *in_;
    cu_iconv *out_;
    bool asciiUnconverted_;
    SRTableMaps *maps_;

    // What the last layout check saw; a reader checks again when any of it changed.
    std::mutex verifyMutex_;
    struct Seen {
        unsigned char key;
        unsigned int sizes[4];
        unsigned long long counter;
        bool valid;
    } seen_, valuesSeen_;
};

// The value given for a column in a row's name or index list: true with values[i] at
// the first matching position i, else false with NULL.
ZT_EXPORT bool respectiveFieldForColumnName(const SRString &column, char **names, zt_value_t **values,
                                            unsigned int count, zt_value_t *&value);
ZT_EXPORT bool respectiveFieldForColumnIndex(unsigned int column, unsigned int *indices, zt_value_t **values,
                                             unsigned int count, zt_value_t *&value);

#endif // SR_TABLE_DAT_H
