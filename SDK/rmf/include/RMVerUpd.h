// rmf-area: verupd
// Versioned updates of a manager's files, registry tables and resource classes, over
// the versioned-update library. An RMVerUpd holds a set of objects; changes are first
// recorded (nothing is written), then a cycle applies them to temporary copies (each
// change's apply notification runs), commits them (the copies replace the objects, the
// set's and objects' versions rise and are written to "/var/zt/<cluster>/registry/
// <manager>[suffix].vu", the commit notifications run) or aborts them. Changes the
// framework records for classes and resources carry its change record (0x80808080 and
// the handle or class name, then the caller's elements); their notifications reach the
// class and resource control points, the tables' change monitors and the DIZ daemon.
// Every other change goes to the fifteen virtual notifications, which by default only
// trace. doUpdates runs one local cycle; a peer-domain extension overrides it and uses
// getUpdates, applyUpdates, commitUpdates, abortUpdates and clearUpdates across nodes.
//
// Failures throw the exceptions of RMExceptions.h (RMOperError naming the library call,
// "vu_add_row()" and so on). The object's lock is recursive and serialises whole cycles
// (RMVerUpdLock); notifications run on the cycle's thread with it held.
#ifndef KESTIV_RMF_RMVERUPD_H
#define KESTIV_RMF_RMVERUPD_H

#include <rm_api.h>
#include <sr_api.h>
#include <zt.h>

namespace kestiv_rmf {

class RMBaseTable;
class RMRccp;
class RMRmcp;
class RMTree;
struct RMClassDef;
struct RMColumn;
struct RMPersAttrDefs;
// The object's private records (the framework's versioned-update code only).
struct RMVerData;
struct RMVuObjectInfo;
struct RMVuClassInfo;
struct RMVuSavedValues;
struct RMVerUpdAccess;

// One object of a set: type 1 a plain file (pData: its path, a format with at most one
// "%s" for the cluster name), 2 a server table (pData: an RMTableDef), 255 a resource
// class (pData: its RMClassDef; its class and resource tables); id unique in the set.
struct RMVuObject {
    zt_uint32_t type;
    zt_uint32_t id;
    void *pData;
};

// A table object: its path below the mount point (beginning with "/") and columns.
struct RMTableDef {
    char *pTablePath;
    RMColumn *pColumns;
    zt_uint32_t numColumns;
};

class ZT_EXPORT RMVerUpd {
public:
    // Builds the set over the cluster's registry tree (RMRmcp::openClusterTree), creating
    // missing files (empty, mode 0600) and tables, and registers with rmcp. Throws
    // RMRmcpMissing, RMClusterNameMissing, RMObjectListMissing, RMInvalidObject (a type
    // other than 1, 2 and 255; a file format with a conversion other than one "%s"; a
    // class name without a dot or a class rmcp does not know), RMOperError ("open" with
    // the errno; "snprintf()" with ENAMETOOLONG when the version file's path does not fit
    // PATH_MAX; "vu_init()" and the callbacks' installation with the library's code);
    // a failure leaves no file or table it created and nothing registered.
    RMVerUpd(RMVuObject *objects, unsigned int count, RMRmcp *rmcp, const char *clusterName,
             const char *nameSuffix);

    // Virtual operations, in slot order.
    // Unregisters, ends the library context (dropping changes neither committed nor
    // aborted) and closes the cluster tree.
    virtual ~RMVerUpd();
    // One local cycle under the object's lock, the tree mounted for apply and commit:
    // get, apply, commit, clear. Nothing recorded: RMOperError "vu_apply_udpates()" with
    // 10. When the apply fails, the changes whose apply notifications succeeded in it
    // get their abort notifications, in buffer order, and the recorded changes are
    // cleared: the objects stay as they were.
    virtual void doUpdates();
    // The notifications of changes other than the framework's; arguments live for the
    // call only. The defaults trace.
    virtual void repFileApplied(const char *path, const void *contents, zt_uint32_t length,
                                zt_structured_data_t *userData);
    virtual void repFileCommitted(const char *path, const void *contents, zt_uint32_t length,
                                  zt_structured_data_t *userData);
    virtual void repFileAborted(const char *path, const void *contents, zt_uint32_t length,
                                zt_structured_data_t *userData);
    virtual void addRowApplied(const char *tablePath, char **names, zt_value_t **values,
                               zt_data_type_t *types, zt_uint32_t count,
                               zt_structured_data_t *userData);
    virtual void addRowCommitted(const char *tablePath, char **names, zt_value_t **values,
                                 zt_data_type_t *types, zt_uint32_t count,
                                 zt_structured_data_t *userData);
    virtual void addRowAborted(const char *tablePath, char **names, zt_value_t **values,
                               zt_data_type_t *types, zt_uint32_t count,
                               zt_structured_data_t *userData);
    virtual void delRowApplied(const char *tablePath, const char *selection,
                               zt_structured_data_t *userData);
    virtual void delRowCommitted(const char *tablePath, const char *selection,
                                 zt_structured_data_t *userData);
    virtual void delRowAborted(const char *tablePath, const char *selection,
                               zt_structured_data_t *userData);
    virtual void chgRowByKeyApplied(const char *tablePath, zt_value_t key,
                                    zt_data_type_t keyType, char **names, zt_value_t **values,
                                    zt_data_type_t *types, zt_uint32_t count,
                                    zt_structured_data_t *userData);
    virtual void chgRowByKeyCommitted(const char *tablePath, zt_value_t key,
                                      zt_data_type_t keyType, char **names,
                                      zt_value_t **values, zt_data_type_t *types,
                                      zt_uint32_t count, zt_structured_data_t *userData);
    virtual void chgRowByKeyAborted(const char *tablePath, zt_value_t key,
                                    zt_data_type_t keyType, char **names, zt_value_t **values,
                                    zt_data_type_t *types, zt_uint32_t count,
                                    zt_structured_data_t *userData);
    virtual void chgRowByIndexApplied(const char *tablePath, zt_uint32_t index, char **names,
                                      zt_value_t **values, zt_data_type_t *types,
                                      zt_uint32_t count, zt_structured_data_t *userData);
    virtual void chgRowByIndexCommitted(const char *tablePath, zt_uint32_t index, char **names,
                                        zt_value_t **values, zt_data_type_t *types,
                                        zt_uint32_t count, zt_structured_data_t *userData);
    virtual void chgRowByIndexAborted(const char *tablePath, zt_uint32_t index, char **names,
                                      zt_value_t **values, zt_data_type_t *types,
                                      zt_uint32_t count, zt_structured_data_t *userData);

    // The object's recursive lock.
    void lock();
    void unlock();
    RMTree *getTree();
    RMRmcp *getRmcp();
    char *getClusterName();
    // 1 when the set's cluster is the control point's (by name or id).
    int isCurrentCluster();
    // The first object of type whose name (expanded path, table path, class name)
    // equals name: 1 or its id; 0 when none. The class definition of a class object.
    int isObjectPresent(zt_uint32_t type, const char *name);
    zt_uint32_t getObjectId(zt_uint32_t type, const char *name);
    RMClassDef *getClassDef(const char *className);

    // Recording: one change each, written only when a cycle applies it, under the
    // object's lock (any thread; a recording made while a cycle runs goes to the next).
    // objectId is a class object's id for the resource and class forms (a null handle
    // records nothing; an id of no class object or an attribute id the class lacks:
    // RMOperError naming the library call with EINVAL), a library id for the others;
    // userData reaches the notifications. replaceTable takes the full registry path of
    // a table of the tree ("/Server/..."), read at once. Library failures: RMOperError
    // naming the call ("vu_add_row()", ...) with its code.
    void addResource(zt_uint32_t objectId, zt_resource_handle_t *handle,
                     rm_attribute_value_t *values, zt_uint32_t count,
                     zt_structured_data_t *userData);
    void delResource(zt_uint32_t objectId, zt_resource_handle_t *handle,
                     zt_structured_data_t *userData);
    void chgResource(zt_uint32_t objectId, zt_resource_handle_t *handle,
                     rm_attribute_value_t *values, zt_uint32_t count,
                     zt_structured_data_t *userData);
    void chgClass(zt_uint32_t objectId, rm_attribute_value_t *values, zt_uint32_t count,
                  zt_structured_data_t *userData);
    void addRow(zt_uint32_t objectId, char **names, zt_value_t **values, zt_data_type_t *types,
                zt_uint32_t count, zt_structured_data_t *userData);
    void deleteRows(zt_uint32_t objectId, const char *selection, zt_structured_data_t *userData);
    void setFieldsByKey(zt_uint32_t objectId, zt_value_t key, zt_data_type_t keyType,
                        char **names, zt_value_t **values, zt_data_type_t *types,
                        zt_uint32_t count, zt_structured_data_t *userData);
    void setFieldsByIndex(zt_uint32_t objectId, zt_uint32_t index, char **names,
                          zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                          zt_structured_data_t *userData);
    void replaceFile(zt_uint32_t objectId, const char *path, zt_structured_data_t *userData);
    void replaceTable(zt_uint32_t objectId, const char *tablePath,
                      zt_structured_data_t *userData);

    // The cycle. getUpdates hands out every change recorded so far (null and 0 when
    // none; the buffer is the context's until clearUpdates); applyUpdates works on any
    // buffer (a peer's too); exactly one of commitUpdates and abortUpdates follows a
    // successful apply; clearUpdates discards what getUpdates handed out. The caller
    // mounts the tree around apply and commit or abort.
    void getUpdates(void **buffer, zt_uint32_t *length);
    void applyUpdates(void *buffer);
    void commitUpdates(void *buffer);
    void abortUpdates();
    void clearUpdates();

    // Versions, and the change buffer that brings a peer with the given versions up to
    // the local ones (mounting the tree itself; null and 0 when the peer needs nothing;
    // the buffer is the caller's, released with free). A peer newer than this set:
    // RMOperError "vu_bld_changes()".
    void getCommittedVersion(zt_uint64_t *version);
    void getAppliedVersion(zt_uint64_t *version);
    void getObjectVersion(zt_uint32_t libraryId, zt_uint64_t *version);
    void getNumObjects(zt_uint32_t *count);
    void getVersions(void **buffer, zt_uint32_t *length);
    void bldChanges(void *versions, void **buffer, zt_uint32_t *length);

private:
    friend struct RMVerUpdAccess; // the library's callbacks
    RMVerUpd(const RMVerUpd &) = delete;
    RMVerUpd &operator=(const RMVerUpd &) = delete;
    RMVerData *pItsData;
};

// Holds a versioned-update object's lock for a scope.
class ZT_EXPORT RMVerUpdLock {
public:
    explicit RMVerUpdLock(RMVerUpd *verUpd);
    ~RMVerUpdLock();
    RMVerUpdLock(const RMVerUpdLock &) = delete;
    RMVerUpdLock &operator=(const RMVerUpdLock &) = delete;

private:
    RMVerUpd *pItsObj;
};

// rmf-area: notify
// The framework's handling of its own changes, over the object's private record: the
// object information by id, class name or class id; the change-monitored columns of a
// class and the values a resource had before its first change of the running cycle
// (found, freed); the resource table cache of a class dropped once per commit; the
// size of, and the building of, a notification's parameter block (one attribute entry
// per column, then the user data from element `first` on).
ZT_EXPORT RMVuObjectInfo *getObjectInfo(RMVerData *data, zt_uint32_t objectId);
ZT_EXPORT RMVuObjectInfo *getObjectInfo(RMVerData *data, const char *className);
ZT_EXPORT RMVuObjectInfo *getObjectInfo(RMVerData *data, unsigned short classId);
ZT_EXPORT RMVuClassInfo *findClassInfo(RMVerData *data, unsigned short classId);
ZT_EXPORT void freeClassInfo(RMVerData *data);
ZT_EXPORT RMVuSavedValues *findSavedValues(RMVerData *data, zt_resource_handle_t *handle);
ZT_EXPORT void freeSavedValues(RMVerData *data, zt_resource_handle_t *handle);
ZT_EXPORT void freeAllSavedValues(RMVerData *data);
ZT_EXPORT void invalidateCache(RMVerData *data, RMRccp *rccp);
ZT_EXPORT void saveOriginalValues(RMVerData *data, zt_resource_handle_t *handle,
                                  RMBaseTable *table, char **names, zt_uint32_t count);
ZT_EXPORT zt_uint32_t getCBLength(zt_uint32_t count, zt_structured_data_t *sd,
                                  zt_uint32_t first);
ZT_EXPORT void buildCBParms(void *buffer, char **names, zt_value_t **values,
                            zt_data_type_t *types, zt_uint32_t count, RMPersAttrDefs *defs,
                            zt_uint32_t defCount, zt_structured_data_t *sd, zt_uint32_t first,
                            rm_attribute_value_t **attributes,
                            zt_structured_data_t **userData);

// rmf-area: verupd
// The callbacks installed in the versioned-update library (arg: the object). An apply
// stub that fails makes its error the thread's current error and returns -1 (the apply
// fails); commit and abort stubs always return 0. The replaced-table ones do nothing
// and are not installed.
extern "C" {
ZT_EXPORT int stubRepFileApply(void *arg, const char *path, const void *contents,
                               zt_uint32_t size, zt_structured_data_t *saved);
ZT_EXPORT int stubRepFileCommit(void *arg, const char *path, const void *contents,
                                zt_uint32_t size, zt_structured_data_t *saved);
ZT_EXPORT int stubRepFileAbort(void *arg, const char *path, const void *contents,
                               zt_uint32_t size, zt_structured_data_t *saved);
ZT_EXPORT int stubAddRowApply(void *arg, const char *table, char **column_names,
                              zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                              zt_structured_data_t *saved);
ZT_EXPORT int stubAddRowCommit(void *arg, const char *table, char **column_names,
                               zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                               zt_structured_data_t *saved);
ZT_EXPORT int stubAddRowAbort(void *arg, const char *table, char **column_names,
                              zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                              zt_structured_data_t *saved);
ZT_EXPORT int stubDelRowApply(void *arg, const char *table, const char *selection,
                              zt_structured_data_t *saved);
ZT_EXPORT int stubDelRowCommit(void *arg, const char *table, const char *selection,
                               zt_structured_data_t *saved);
ZT_EXPORT int stubDelRowAbort(void *arg, const char *table, const char *selection,
                              zt_structured_data_t *saved);
ZT_EXPORT int stubChgRowKeyApply(void *arg, const char *table, zt_value_t key,
                                 zt_data_type_t key_type, char **column_names,
                                 zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                                 zt_structured_data_t *saved);
ZT_EXPORT int stubChgRowKeyCommit(void *arg, const char *table, zt_value_t key,
                                  zt_data_type_t key_type, char **column_names,
                                  zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                                  zt_structured_data_t *saved);
ZT_EXPORT int stubChgRowKeyAbort(void *arg, const char *table, zt_value_t key,
                                 zt_data_type_t key_type, char **column_names,
                                 zt_value_t **values, zt_data_type_t *types, zt_uint32_t count,
                                 zt_structured_data_t *saved);
ZT_EXPORT int stubChgRowNdxApply(void *arg, const char *table, zt_uint32_t row_index,
                                 char **column_names, zt_value_t **values,
                                 zt_data_type_t *types, zt_uint32_t count,
                                 zt_structured_data_t *saved);
ZT_EXPORT int stubChgRowNdxCommit(void *arg, const char *table, zt_uint32_t row_index,
                                  char **column_names, zt_value_t **values,
                                  zt_data_type_t *types, zt_uint32_t count,
                                  zt_structured_data_t *saved);
ZT_EXPORT int stubChgRowNdxAbort(void *arg, const char *table, zt_uint32_t row_index,
                                 char **column_names, zt_value_t **values,
                                 zt_data_type_t *types, zt_uint32_t count,
                                 zt_structured_data_t *saved);
ZT_EXPORT int stubRepTableApply(void *arg, sr_opaque_handle_t temporary_table,
                                zt_structured_data_t *saved);
ZT_EXPORT int stubRepTableCommit(void *arg, const char *table, zt_structured_data_t *saved);
ZT_EXPORT int stubRepTableAbort(void *arg, const char *table, zt_structured_data_t *saved);
} // extern "C"

} // namespace kestiv_rmf

#endif
