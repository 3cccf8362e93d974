// The topology table of a local tree: one row per directory entry (the root, each
// directory, table and mount point), keyed by the entry's absolute path. Rows lie in
// byte order of their paths, so everything below a directory D follows D's row as one
// run (interleaved at most with paths that extend D's by characters other than "/"):
// listings and subtree walks are one scan from D's row on.
//
// Columns (index, name, type, qualifier, default):
//   1 "path"            ZT_CHAR_PTR         SR_PRIMARY_KEY  ""
//   2 "type"            ZT_UINT32           SR_STANDARD     1 (SR_TABLE)
//   3 "acls"            ZT_UINT32           SR_STANDARD     0
//   4 "persistentPath"  ZT_CHAR_PTR         SR_STANDARD     ""   (a table's file base)
//   5 "id"              ZT_RSRC_HANDLE_PTR  SR_STANDARD     20 zero bytes
//
// No lock of its own: the owning tree holds its lock around every call. Paths given
// here are in the caller's code set and converted into the engine's before they are
// compared (SRException c | 0x80000000 for one that cannot be converted); listings and
// entries come back in the caller's code set. SRException -1 for a damaged row.
#ifndef SR_TOPOLOGY_TABLE_H
#define SR_TOPOLOGY_TABLE_H

#include <string>
#include <vector>

#include <SRTableDat.h>

class ZT_EXPORT SRTopologyTable : public SRTableDat {
public:
    static const char *const ColumnNames[5];
    static const unsigned int ColumnIndices[5];

    // One entry as a value: both texts are owned copies (never NULL). The set mask tells
    // which fields were set since the last clear: 0x02 type, 0x04 acls, 0x08
    // persistentPath, 0x10 id.
    class ZT_EXPORT Entry {
    public:
        static constexpr unsigned int kType = 0x02, kAcls = 0x04, kPersistentPath = 0x08, kId = 0x10;

        Entry(); // "", SR_TABLE, 0, "", id zero, mask 0
        Entry(const char *path, sr_entry_t type, unsigned int acls, const char *persistentPath);
        Entry(const char *path, sr_entry_t type, unsigned int acls, const char *persistentPath,
              zt_resource_handle_t id);
        // A NULL id gets a new handle from the engine's generator of table handles.
        Entry(const char *path, sr_entry_t type, unsigned int acls, const char *persistentPath,
              zt_resource_handle_t *id);
        Entry(const Entry &other);
        Entry &operator=(const Entry &other);
        virtual ~Entry();

        void setPath(const char *path); // no mask bit
        void setType(sr_entry_t type);
        void setAcls(unsigned int acls);
        void setPersistentPath(const char *path);
        void setId(const zt_resource_handle_t *id);
        void setAll() { mask_ = 0xFFFFFFFFu; }
        void unsetAll() { mask_ = 0; }
        void unsetType() { mask_ &= ~kType; }
        void unsetAcls() { mask_ &= ~kAcls; }
        void unsetPersistentPath() { mask_ &= ~kPersistentPath; }
        void unsetId() { mask_ &= ~kId; }

        const char *path() const { return path_; }
        sr_entry_t type() const { return type_; }
        unsigned int acls() const { return acls_; }
        const char *persistentPath() const { return persistentPath_; }
        const zt_resource_handle_t &id() const { return id_; }
        unsigned int mask() const { return mask_; }

    private:
        friend class SRTopologyTable;
        void commonConstructor(const char *path, const char *persistentPath);

        char *path_;
        sr_entry_t type_;
        unsigned int acls_;
        char *persistentPath_;
        zt_resource_handle_t id_;
        mutable unsigned int mask_; // cleared by addEntry
    };

    // A walk over the rows from one path on, while their paths begin with a prefix. The
    // row count is taken when it is made: it is valid while the table has that many rows.
    // Getters throw SRException (408 past the last row, -1 for a damaged row).
    class ZT_EXPORT Iterator {
    public:
        Iterator(SRTopologyTable *table, const SRString &prefix);
        Iterator(const Iterator &other);
        virtual ~Iterator();

        // A non-empty s replaces the prefix; then the row of the prefix becomes current.
        // True when it exists (false: the current row is where it would be).
        bool first(const SRString &s);
        // The next row; true while it exists and its path begins with the prefix.
        bool operator++(int);

        unsigned int currentRow() const { return current_; }
        // The current row's texts in the engine's code set, in the mapped area: valid
        // until the table next changes or re-maps.
        const char *getPath();
        const char *getPersistentPath();
        sr_entry_t getType();
        unsigned int getAcls();
        void getId(zt_resource_handle_t &id);
        // The current row as an entry, texts in the caller's code set; getEntry() returns
        // a new one that the caller deletes.
        void getEntry(Entry &entry);
        Entry *getEntry();

    private:
        SRTableDat::FieldRecord field(unsigned int column);
        void setPrefix(const SRString &prefix);

        unsigned int current_;
        unsigned int count_;
        SRString prefix_; // in the engine's code set
        SRTopologyTable *table_;
    };

    // Opens the topology table at path; SRException for a table that cannot be opened or
    // does not have the five columns (-1).
    SRTopologyTable(const SRString &path, cu_iconv *in, cu_iconv *out);
    // Creates one (named path, change counter 0) with its five columns, committed;
    // SRException when it cannot be made (a persistent one's files are then removed).
    SRTopologyTable(const SRString &path, sr_storage_t storage, cu_iconv *in, cu_iconv *out);
    // The same, named `name`, with its file set at `base` (a persistent tree makes its
    // topology table aside and renames it into place when it is whole).
    SRTopologyTable(const SRString &name, sr_storage_t storage, const SRString &base, cu_iconv *in, cu_iconv *out);
    ~SRTopologyTable() override;

    int checkpoint(unsigned int delta, unsigned char absolute) override;
    // A change that altered no entry is cancelled instead of committed: nothing is
    // written or synced for it.
    int synchronize() override;
    int recover() override;

    // Adds the five columns in one call; the column addition's code.
    int defineColumns();

    // Adds the entry's row with the table change counter; 0 (the entry's mask cleared),
    // 406 when the path exists, or the row addition's code.
    int addEntry(const Entry &entry);
    // True with out's fields filled when a row has that path; false, out unchanged.
    bool locateEntry(const char *path, Entry &out);
    // Moves the one row from one path to another: 212 when from does not exist, the row
    // addition's code (406: to exists), the deletion's code (201: from has entries
    // below it; nothing changed then), 25 for the root.
    int renameEntry(const char *from, const char *to);
    // Deletes path's row and, when recursive, every row below it; the root row is never
    // deleted. 212 (200 with mustBeDirectory) when there is no such entry, 200 when
    // mustBeDirectory and it is no directory, 201 when entries lie below it and neither
    // recursive nor force is set (nothing deleted); with force alone only its row goes.
    int deleteEntry(const char *path, unsigned int recursive, unsigned char force, unsigned char mustBeDirectory);
    // Deletes the row of the entry's path; 405 when there is none.
    int deleteEntry(Entry &entry);
    // Lists a directory: its direct children in row order and, when recursive, then for
    // each child directory in that order an SR_DIRECTORY_CONTAINER entry with its path
    // followed by that directory's own recursive listing. Every entry carries `storage`.
    // out->list (malloc) and each name (malloc) are the caller's. 200 when path is no
    // directory, 207 for a NULL out, c | 0x80000000 for a name that cannot be converted.
    int listDirectory(const char *path, sr_directory_list_t *out, sr_storage_t storage, unsigned int recursive);
    // The same listing written into results from index count on (count advanced);
    // results must have room for what listDirectory would return.
    void listDirectoryResults(const char *path, sr_entry_metadata_t *results, unsigned int &count,
                              sr_storage_t storage, unsigned int recursive);

    // A persistent table's file name from its handle: header and the four id words as
    // signed decimals joined by "." (4294967295 is "-1"); empty for NULL.
    static SRString PersistentNameFromResourceId(const zt_resource_handle_t *id);
    // pointers[i] = &values[i] for the five columns.
    static void setupFieldsArray(zt_value_t **pointers, zt_value_t *values);
    // Frees the path, persistentPath and id of five values read from a row.
    static void FreeVariableLengthFieldValues(zt_value_t *values);

private:
    bool modified_ = true; // an entry was changed since the last checkpoint
    struct Listed {
        std::string path; // in the engine's code set
        sr_entry_t type;
    };
    void checkColumns();
    // Field `column` of a row, checked to be of its column's type (SRException -1 if not,
    // 408 for a row past the last).
    FieldRecord topologyField(unsigned int row, unsigned int column);
    const char *pathAt(unsigned int row) { return topologyField(row, 1).comparable().ptr_char; }
    sr_entry_t typeAt(unsigned int row);
    // The row of a path in the engine's code set (0), or nonzero.
    int rowOfStoredPath(const char *path, unsigned int &row);
    int collect(const char *path, unsigned int recursive, std::vector<Listed> &listed);
    void addListed(const std::vector<Listed> &listed, sr_entry_metadata_t *results, sr_storage_t storage);
};

#endif // SR_TOPOLOGY_TABLE_H
