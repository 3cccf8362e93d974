// The versioned-update object's private record and what its stubs hand to the
// framework's handling of its own changes (the class and resource notifications).
#pragma once

#include <pthread.h>

#include <RMVerUpd.h>
#include <vu_api.h>

namespace kestiv_rmf {

class RMCachedTable;

// One object of the set as the library sees it, with the attribute ids the framework's
// handling needs for a class object (0xffff where the class has no such attribute).
struct RMVuObjectInfo {
    zt_uint32_t type;
    zt_uint32_t id;
    void *pData; // RMClassDef (class), RMTableDef (table) or the expanded path (file)
    unsigned short classId;
    zt_int32_t resHandleAttrId;
    zt_int32_t classConfigChangedId;
    zt_int32_t classChangedAttrsId;
    zt_int32_t classResDefinedId;
    zt_int32_t classResUndefinedId;
    zt_int32_t resConfigChangedId;
    zt_int32_t resChangedAttrsId;
};

// A class that had a resource change applied in the running cycle: its
// change-monitored columns (as the resource table names them; both arrays owned).
struct RMVuClassInfo {
    RMVuClassInfo *pNext;
    unsigned short classId;
    zt_uint32_t numAttrs;
    char **ppAttrNames;
    zt_data_type_t *pAttrTypes;
};

// The change-monitored values a resource had before its first change of the running
// cycle, in its class information's column order, in the node's own allocation; the
// pointed-to data of pointer types is the node's.
struct RMVuSavedValues {
    RMVuSavedValues *pNext;
    zt_resource_handle_t handle;
    zt_value_t *pValues;
};

struct RMVerData {
    vu_handle_t vuHandle;
    pthread_mutex_t mutex;
    RMTree *pTree;
    RMRmcp *pRmcp;
    RMVuObjectInfo *pObjInfo;
    char *pClusterName;
    zt_uint32_t numObjects;
    RMVuClassInfo *pClassInfo;
    RMVuSavedValues *pSavedValues;
    RMCachedTable **ppCachedTables;
    zt_uint32_t numCachedTables;
    zt_uint32_t maxCachedTables;
    // While the local cycle applies: the changes whose apply notification succeeded,
    // copied, so that a failed apply can give exactly them their aborts.
    bool collectApplied;
    void *pApplied;
};

// The stubs' view of an object.
struct RMVerUpdAccess {
    static RMVerData *data(RMVerUpd *v) { return v->pItsData; }
};

} // namespace kestiv_rmf

namespace rmfi {

enum class VuKind { AddRow, DeleteRows, ChgByKey, ChgByIndex };
enum class VuPhase { Apply, Commit, Abort };

// One framework change as the library hands it to a stub.
struct VuChange {
    VuKind kind;
    const char *table;
    zt_value_t key;
    zt_data_type_t keyType;
    zt_uint32_t index;
    char **names;
    zt_value_t **values;
    zt_data_type_t *types;
    zt_uint32_t count;
    const char *selection;
    zt_structured_data_t *sd;
};

// The framework's handling of one of its own changes in a phase. An apply failure
// throws (the stub fails the apply); commit and abort never throw.
void frameworkChange(kestiv_rmf::RMVerUpd *object, kestiv_rmf::RMVerData *data, VuPhase phase,
                     const VuChange &change);
// Drops what that handling keeps within a cycle: the saved values and class information
// (after a failed apply, a commit or an abort) and, after a commit, the list of tables
// whose caches it dropped.
void frameworkCycleEnd(kestiv_rmf::RMVerData *data, bool afterCommit);

// Whether a change's structured data is the framework's change record.
bool isFrameworkChange(const zt_structured_data_t *sd);

// The applied changes of the local cycle (RMVerUpdStubs.cpp): the abort handling of
// each, in buffer order, then the list is emptied; or only emptied.
void abortApplied(kestiv_rmf::RMVerUpd *object, kestiv_rmf::RMVerData *data);
void dropApplied(kestiv_rmf::RMVerData *data);

} // namespace rmfi
